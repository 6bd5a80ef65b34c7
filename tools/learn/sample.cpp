// Glyphs and their templates.
#include "sample.hpp"

#include "glyph.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace quorvel::learn {

ReadGlyph cut_glyph(const ocr::GrayImage& ink, const ocr::Component& box) {
  ReadGlyph glyph;
  // The coordinates are unsigned, so a box near the edge is clamped before subtracting: x0 = 1
  // gives 0, not a huge number.
  const std::size_t left = box.x0 >= 2 ? box.x0 - 2 : 0;
  const std::size_t top = box.y0 >= 1 ? box.y0 - 1 : 0;
  // x1 and y1 are the last column and row inside the box, hence the + 1 in the crop's size.
  const std::size_t right = std::min(box.x1 + 2, ink.width - 1);
  const std::size_t bottom = std::min(box.y1 + 1, ink.height - 1);
  glyph.crop = ocr::GrayImage(right - left + 1, bottom - top + 1);
  for (std::size_t y = 0; y < glyph.crop.height; ++y)
    for (std::size_t x = 0; x < glyph.crop.width; ++x)
      glyph.crop.at(x, y) = ink.at(left + x, top + y);
  // Moved into the crop's coordinates: x0 = 10 gives left = 8 and a new x0 of 2.
  glyph.box = ocr::Component{box.x0 - left, box.y0 - top, box.x1 - left, box.y1 - top, box.pixels};
  glyph.seen = Seen::whole;
  return glyph;
}

ocr::ModelEntry template_of(const Sample& sample) {
  const ocr::GlyphFeatures features = ocr::glyph_features(sample.glyph.crop, sample.glyph.box);
  if (features.empty())
    throw std::logic_error("a glyph without frame variant");
  ocr::ModelEntry entry;
  // A feature of 0.25 becomes 31.75 and is stored as 32.
  for (std::size_t i = 0; i < ocr::grid_size; ++i)
    entry.weights[i] = static_cast<std::int16_t>(std::lround(features[0][i] * 127.0f));
  // The aspect as the table's source prints it, so that a table in memory equals the compiled
  // one.
  char text[32];
  // A box aspect of 10 / 14 is kept as 0.714.
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ocr::box_aspect(sample.glyph.box)));
  entry.aspect = std::strtof(text, nullptr);
  entry.label = sample.label;
  entry.style = sample.style;
  return entry;
}

bool rounds_well(const ocr::ModelEntry& entry) {
  std::int64_t sum = 0, squares = 0;
  for (const std::int16_t w : entry.weights) {
    sum += w;
    squares += std::int64_t{w} * w;
  }
  // Compares squared lengths, so no root is needed: the length must lie between 125 and 131.
  return std::abs(sum) <= 30 && squares >= 125 * 125 && squares <= 131 * 131;
}

bool well_rounded(const ocr::ModelEntry& entry) {
  return rounds_well(entry) && entry.aspect <= max_template_aspect;
}

} // namespace quorvel::learn
