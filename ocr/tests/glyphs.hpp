// Glyphs drawn in code and template tables made from them, for the classifier's tests and
// benchmarks.
#pragma once

#include "classify.hpp"
#include "glyph.hpp"
#include "model.hpp"
#include "segment.hpp"
#include "types.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ocr::test {

// A 5 x 7 pixel font for '0' ... '9' and '#'.
inline const std::array<std::string_view, 7>& font_rows(std::uint8_t label) {
  static const std::array<std::array<std::string_view, 7>, 11> font = {{
      {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}, // 0
      {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}, // 1
      {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}, // 2
      {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}, // 3
      {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}, // 4
      {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}, // 5
      {".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."}, // 6
      {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}, // 7
      {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}, // 8
      {".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."}, // 9
      {".#.#.", ".#.#.", "#####", ".#.#.", "#####", ".#.#.", ".#.#."}, // #
  }};
  return font[label == '#' ? 10 : static_cast<std::size_t>(label - '0')];
}

// Draws the glyph scaled to w x h pixels with its top-left corner at (x, y); returns its box.
inline Component stamp_glyph(GrayImage& plane, std::size_t x, std::size_t y, std::size_t w,
                             std::size_t h, std::uint8_t label, std::uint8_t ink = 200) {
  const auto& rows = font_rows(label);
  for (std::size_t r = 0; r < h; ++r)
    for (std::size_t c = 0; c < w; ++c)
      if (rows[r * 7 / h][c * 5 / w] == '#')
        plane.at(x + c, y + r) = ink;
  return Component{x, y, x + w - 1, y + h - 1, w * h};
}

// A template made from the first frame variant of a glyph box.
inline ModelEntry entry_from_box(const GrayImage& plane, const Component& box, std::uint8_t label,
                                 std::uint8_t style) {
  const GlyphFeatures features = glyph_features(plane, box);
  ModelEntry entry;
  entry.aspect = box_aspect(box);
  for (std::size_t i = 0; i < grid_size; ++i)
    entry.weights[i] = static_cast<std::int16_t>(std::lround(features.at(0)[i] * 127.0f));
  entry.label = label;
  entry.style = style;
  return entry;
}

// A template of the glyph drawn w x h on a dark plane with a margin.
inline ModelEntry glyph_entry(std::uint8_t label, std::uint8_t style, std::size_t w,
                              std::size_t h) {
  GrayImage plane(w + 4, h + 4);
  const Component box = stamp_glyph(plane, 2, 2, w, h, label);
  return entry_from_box(plane, box, label, style);
}

inline constexpr std::array<std::uint8_t, 11> table_labels = {'#', '0', '1', '2', '3', '4',
                                                              '5', '6', '7', '8', '9'};

// One template per label and style, ordered by style, then '#', '0', ... '9': style 0 drawn
// 10 x 21 pixels, style 1 drawn 15 x 21.
inline std::vector<ModelEntry> font_table() {
  std::vector<ModelEntry> table;
  for (std::uint8_t style = 0; style < 2; ++style)
    for (const std::uint8_t label : table_labels)
      table.push_back(glyph_entry(label, style, style == 0 ? 10 : 15, 21));
  return table;
}

// 261 templates in the shape of the built-in table: per style and label the same count and
// aspect range, the weights drawn from the font at sizes that vary along the count.
inline std::vector<ModelEntry> full_size_table() {
  std::vector<ModelEntry> table;
  for (std::uint8_t style = 0; style < 2; ++style)
    for (std::size_t l = 0; l < table_labels.size(); ++l) {
      const ModelShape& shape = model_shape[style][l];
      for (std::size_t i = 0; i < shape.count; ++i) {
        const float aspect = shape.low + (shape.high - shape.low) * static_cast<float>(i) /
                                             static_cast<float>(shape.count - 1);
        const std::size_t h = 14 + 2 * i;
        const auto w = static_cast<std::size_t>(std::lround(aspect * static_cast<float>(h)));
        ModelEntry entry = glyph_entry(table_labels[l], style, w < 1 ? 1 : w, h);
        entry.aspect = std::round(aspect * 1000.0f) / 1000.0f;
        table.push_back(entry);
      }
    }
  return table;
}

} // namespace ocr::test
