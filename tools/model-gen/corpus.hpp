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

using quorvel::learn::Sample;

// Which pixel sizes of a face to render, from digits 9 px high to 60 px per em: templates come
// from the pool's sizes (every size up to 16 px, then even ones and sparser), the others measure
// the template faces, and the odd ones the faces held out.
enum class Sizes : std::uint8_t { pool, unused, odd };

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

// Two characters set as the face sets them, or half a pixel closer, whose ink the reader
// sees as one component: '#' or a digit followed by a digit, at the pool's sizes up to 32 px per
// em, one render style per pair and size in turn. No template may accept such a pair as one
// glyph, or a number whose glyphs touch would be read short. Their label is 0.
Corpus render_touching_pairs(std::span<const Face> faces, std::span<const RenderStyle> styles,
                             unsigned threads);

// The pieces of glyphs that the reader sees inside the glyph's largest component (the dot inside
// a dotted zero), in every render style at the pool's sizes up to 32 px per em. No
// template may accept one as a glyph, or the piece joins a number as a glyph of its own (of the
// other style, as a stand-in's template took the dot). Their label is 0.
Corpus render_glyph_pieces(std::span<const Face> faces, std::span<const RenderStyle> styles,
                           unsigned threads);

// The render styles of the template pool and, different from them, of the measurements.
std::vector<RenderStyle> template_render_styles();
std::vector<RenderStyle> evaluation_render_styles();

std::size_t label_index(std::uint8_t label);

} // namespace modelgen
