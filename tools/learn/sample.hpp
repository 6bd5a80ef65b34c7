// The glyphs a table is chosen from, as the reader sees them, and the template each gives: what
// the table generator (renderings of font files) and the learning from captures share.
#pragma once

#include "classify.hpp"
#include "segment.hpp"
#include "types.hpp"

#include <cstdint>

namespace quorvel::learn {

// What the reader sees of one glyph.
enum class Seen : std::uint8_t {
  whole,  // one component holds the glyph
  broken, // the mask holds several pieces, or none
  faded,  // the ink map takes the glyph for background (strokes wider than the kernel)
};

struct ReadGlyph {
  Seen seen = Seen::broken;
  // The ink plane cut to the box and two columns and one row around it, and the box in it.
  ocr::GrayImage crop;
  ocr::Component box;
};

struct Sample {
  std::uint8_t label = 0;
  // The style of the face it was rendered from, or of the number it was cut from.
  std::uint8_t style = 0;
  // The face it was rendered from, or the label it was cut from.
  std::uint16_t face = 0;
  std::uint16_t em = 0;
  ReadGlyph glyph;
  // How much the selection weighs it: more for a glyph that lost a whole number.
  std::uint32_t weight = 1;
  // Cut from a number the table lost rather than rendered alone.
  bool cut_from_number = false;
  // How much wider than the face draws it: a stand-in of an empty style is drawn squeezed or
  // widened.
  float widened = 1.0f;
};

// Digits (other than '1') narrower than this, width over height, are of the narrow style:
// condensed and narrow faces; every face of ordinary or wide proportions, at any weight, is of
// the wide one.
inline constexpr float narrow_below = 0.5f;

// The ink plane cut to a component's box and two columns and one row around it (where the plane
// has them), as the reader hands a glyph to the classifier.
ReadGlyph cut_glyph(const ocr::GrayImage& ink, const ocr::Component& box);

// The template of a glyph: its first frame variant times 127, rounded; its box aspect rounded to
// three decimals.
ocr::ModelEntry template_of(const Sample& sample);

// Rounding to integers leaves a template's length near 127 and its sum near 0; a grid whose many
// equal background cells all round the same way strays further, and is not taken.
bool rounds_well(const ocr::ModelEntry& entry);

// No digit or '#' of a face is much wider than high: a wider template would come from a piece of
// a glyph, and would let the reader's aspect test admit boxes of any width up to twice it.
inline constexpr float max_template_aspect = 1.25f;

// A template that rounds well and whose aspect a glyph has.
bool well_rounded(const ocr::ModelEntry& entry);

} // namespace quorvel::learn
