// Connected components: 8-connected blobs of the mask, as boxes with pixel counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ocr {

// An 8-connected blob: inclusive box in plane coordinates and its number of mask pixels.
// Two glyphs are the same when all five words are equal.
struct Component {
  std::size_t x0 = 0;
  std::size_t y0 = 0;
  std::size_t x1 = 0;
  std::size_t y1 = 0;
  std::size_t pixels = 0;

  std::size_t width() const { return x1 - x0 + 1; }
  std::size_t height() const { return y1 - y0 + 1; }
  bool operator==(const Component&) const = default;
};

// Blobs of at least 4 pixels and at most max_height rows, in the raster order of their first
// pixel. Any non-zero mask byte is set. Both sides are limited to 65536 (points are packed
// into 32 bits).
std::vector<Component> find_components(std::span<const std::uint8_t> mask, std::size_t width,
                                       std::size_t height, std::size_t max_height);

} // namespace ocr
