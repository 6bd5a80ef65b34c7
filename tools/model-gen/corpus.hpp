// Sets of rendered glyphs as the reader sees them: the pool the templates are chosen from and the
// sets the table is measured on.
#pragma once

#include "faces.hpp"
#include "render.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace modelgen {

struct Sample {
  std::uint8_t label = 0;
  // The style of the face it was rendered from.
  std::uint8_t style = 0;
  std::uint16_t face = 0;
  std::uint16_t em = 0;
  ReadGlyph glyph;
  // How much the selection weighs it: more for a glyph that lost a whole number.
  std::uint32_t weight = 1;
  // Cut from a number the table lost rather than rendered alone.
  bool cut_from_number = false;
};

// Which pixel sizes of a face to render, from digits 9 px high to 60 px per em: templates come
// from even sizes, and the odd ones measure the template faces.
enum class Sizes : std::uint8_t { even, odd, all };

struct Corpus {
  std::vector<Sample> samples;
  // Renderings the reader cannot see as one glyph, per label (index of `labels`).
  std::array<std::size_t, 11> broken{};
  std::array<std::size_t, 11> faded{};
};

// Renders every label of every face at the sizes, in `styles_per_size` of the render styles at
// each size (taken in turn). Faces are spread over `threads` threads; the result does not
// depend on their number.
Corpus render_corpus(std::span<const Face> faces, Sizes sizes, std::span<const RenderStyle> styles,
                     std::size_t styles_per_size, unsigned threads);

// The render styles of the template pool and, different from them, of the measurements.
std::vector<RenderStyle> template_render_styles();
std::vector<RenderStyle> evaluation_render_styles();

std::size_t label_index(std::uint8_t label);

} // namespace modelgen
