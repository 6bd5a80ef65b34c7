// Small helpers that draw test planes in code.
#pragma once

#include "types.hpp"

#include <cstddef>
#include <cstdint>
#include <random>

namespace ocr::test {

inline void fill_rect(GrayImage& plane, std::size_t x, std::size_t y, std::size_t w, std::size_t h,
                      std::uint8_t value) {
  for (std::size_t r = y; r < y + h && r < plane.height; ++r)
    for (std::size_t c = x; c < x + w && c < plane.width; ++c)
      plane.at(c, r) = value;
}

inline GrayImage random_plane(std::size_t w, std::size_t h, std::mt19937& rng) {
  GrayImage plane(w, h);
  std::uniform_int_distribution<int> value(0, 255);
  for (auto& byte : plane.bytes)
    byte = static_cast<std::uint8_t>(value(rng));
  return plane;
}

// Text-like content: a dark background with a horizontal gradient, a few wide bright panels and
// thin bright strokes of glyph size, one glyph per glyph_area pixels. With noise, every pixel
// also varies by up to 7 levels, as in a textured or compressed capture.
inline GrayImage text_like_plane(std::size_t w, std::size_t h, std::uint32_t seed,
                                 bool noise = true, std::size_t glyph_area = 400) {
  std::mt19937 rng(seed);
  GrayImage plane(w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      plane.at(x, y) =
          static_cast<std::uint8_t>(20 + (x * 30) / (w ? w : 1) + (noise ? rng() % 8 : 0));
  std::uniform_int_distribution<std::size_t> px(0, w > 40 ? w - 40 : 0);
  std::uniform_int_distribution<std::size_t> py(0, h > 40 ? h - 40 : 0);
  for (int panel = 0; panel < 6; ++panel)
    fill_rect(plane, px(rng), py(rng), 30 + rng() % 200, 20 + rng() % 100,
              static_cast<std::uint8_t>(60 + rng() % 40));
  const std::size_t glyphs = w * h / glyph_area;
  for (std::size_t g = 0; g < glyphs; ++g) {
    const std::size_t x = px(rng), y = py(rng);
    const std::size_t gh = 10 + rng() % 20, gw = gh / 2 + 1;
    const std::uint8_t ink = static_cast<std::uint8_t>(170 + rng() % 80);
    fill_rect(plane, x, y, 2, gh, ink);
    fill_rect(plane, x + gw, y, 2, gh, ink);
    fill_rect(plane, x, y + gh / 2, gw, 2, ink);
    fill_rect(plane, x, y, gw, 2, ink);
  }
  return plane;
}

} // namespace ocr::test
