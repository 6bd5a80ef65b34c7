// Plane queries: ink tests, ink peaks, brightest ink pixels and band values over a capture's
// planes, as the blind-spot tests and the ring check ask them.
#pragma once

#include "check.hpp"
#include "types.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ocr {

// The planes the final choice queries, attached to assembly's result by the pipeline.
struct PlaneSet {
  GrayImage brightness;
  GrayImage background;
  std::uint8_t threshold = 0;
};

struct InkPixel {
  std::size_t x = 0;
  std::size_t y = 0;
  std::uint8_t value = 0;
  bool operator==(const InkPixel&) const = default;
};

// Value at (x, y), the index checked against the plane's own length. Inline: the blind-spot
// scans and the ink queries call it for every pixel they pass.
inline std::uint8_t pixel(const GrayImage& plane, std::size_t x, std::size_t y,
                          SourceLocation where = SourceLocation::current()) {
  const std::size_t index = y * plane.width + x;
  if (index >= plane.bytes.size()) [[unlikely]]
    fail_invariant(where, "точка ", x, ",", y, ": индекс ", index, " вне плоскости длины ",
                   plane.bytes.size());
  return plane.bytes[index];
}

// Brightness minus background, saturating at 0, is above the threshold: the pixel is in the mask.
inline bool is_ink(const PlaneSet& planes, std::size_t x, std::size_t y) {
  const int brightness = pixel(planes.brightness, x, y);
  const int background = pixel(planes.background, x, y);
  return std::max(brightness - background, 0) > planes.threshold;
}

// The box cut to the plane's last column and row; nothing when no pixel remains.
std::optional<Box> clip_box(const PlaneSet& planes, const Box& box);

// Calls visit(x, y, brightness) for the ink pixels of the clipped box, row by row from the top,
// each row from the left.
template <typename Visit>
void for_each_ink_pixel(const PlaneSet& planes, const Box& box, Visit visit) {
  const std::optional<Box> clipped = clip_box(planes, box);
  if (!clipped)
    return;
  for (std::size_t y = clipped->y0; y <= clipped->y1; ++y)
    for (std::size_t x = clipped->x0; x <= clipped->x1; ++x)
      if (is_ink(planes, x, y))
        visit(x, y, pixel(planes.brightness, x, y));
}

// The greatest brightness among the ink pixels of the box.
std::optional<std::uint8_t> ink_peak(const PlaneSet& planes, const Box& box);

// The brightest ink pixel of the box; of equal maxima the last in row-major order.
std::optional<InkPixel> brightest_ink_pixel(const PlaneSet& planes, const Box& box);

// The brightness of every ink pixel of the box, in row-major order.
std::vector<std::uint8_t> ink_brightness(const PlaneSet& planes, const Box& box);

// The brightness of the plain (non-ink) pixels of the listed rows, columns x0 to x1, in row-list
// order; rows outside the plane are skipped.
std::vector<std::uint8_t> band_values(const PlaneSet& planes, std::span<const std::int64_t> rows,
                                      std::size_t x0, std::size_t x1);

} // namespace ocr
