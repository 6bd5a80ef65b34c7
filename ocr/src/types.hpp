// Shared value types of the recognition core: planes, the mask, boxes, rectangles, failure kinds.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace ocr {

// A one-byte plane of the clipped region, row-major with no gap between rows.
struct GrayImage {
  std::vector<std::uint8_t> bytes;
  std::size_t width = 0;
  std::size_t height = 0;

  GrayImage() = default;
  GrayImage(std::size_t w, std::size_t h, std::uint8_t fill = 0)
      : bytes(w * h, fill), width(w), height(h) {}

  std::uint8_t at(std::size_t x, std::size_t y) const { return bytes[y * width + x]; }
  std::uint8_t& at(std::size_t x, std::size_t y) { return bytes[y * width + x]; }
  bool operator==(const GrayImage&) const = default;
};

// Appends n bytes to `bytes`, made a block at a time by make(first, count, out) into a small
// buffer: a vector grows only by values it writes first, and a plane that is written whole needs
// no zero fill before it (reserve the n bytes first, so that it grows once).
template <typename Make>
void append_blocks(std::vector<std::uint8_t>& bytes, std::size_t n, Make make) {
  std::array<std::uint8_t, 4096> block;
  for (std::size_t first = 0; first < n; first += block.size()) {
    const std::size_t count = std::min(block.size(), n - first);
    make(first, count, block.data());
    bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(count));
  }
}

// A machine word as a signed 64-bit value, for differences of plane coordinates that may be
// negative (coordinates stay below 2^17).
inline std::int64_t signed_word(std::size_t value) { return static_cast<std::int64_t>(value); }

// Toward zero into a machine word: negative values and NaN give 0, values beyond the largest word
// the largest word.
inline std::size_t truncate_to_word(float value) {
  constexpr std::size_t largest = std::numeric_limits<std::size_t>::max();
  if (!(value > 0.0f))
    return 0;
  if (value >= static_cast<float>(largest))
    return largest;
  return static_cast<std::size_t>(value);
}

// 1 where the ink plane exceeds the threshold, else 0; laid out like the planes.
using Mask = std::vector<std::uint8_t>;

// An inclusive box in plane coordinates.
struct Box {
  std::size_t x0 = 0;
  std::size_t y0 = 0;
  std::size_t x1 = 0;
  std::size_t y1 = 0;
  bool operator==(const Box&) const = default;
};

// The region of interest and the box of a reading, at the boundary.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const Rect&) const = default;
};

// Why a candidate reading cannot be trusted; the answer carries the value + 1.
enum class FailureKind : std::uint8_t {
  TooSmall = 0,
  Contested = 1,
  Inconsistent = 2,
  TooLong = 3,
  NoDigits = 4,
  AtEdge = 5,
  CapturesDisagree = 6,
};

} // namespace ocr
