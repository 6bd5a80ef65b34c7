// Plane queries over one capture's brightness and background planes.
#include "frame.hpp"

#include <algorithm>

namespace ocr {

// Collects ink or background brightness from a box or a list of rows. The box queries share the
// walk of for_each_ink_pixel, which clips the box first, so a box outside the plane gives an empty
// result. Clipping looks at the brightness plane alone, so the background plane must cover the
// same pixels.
std::optional<Box> clip_box(const PlaneSet& planes, const Box& box) {
  // An empty plane has no pixel to offer, not even (0, 0).
  if (planes.brightness.width == 0 || planes.brightness.height == 0)
    return std::nullopt;
  // Neither size is zero here, so subtracting one cannot wrap.
  const Box clipped{box.x0, box.y0, std::min(box.x1, planes.brightness.width - 1),
                    std::min(box.y1, planes.brightness.height - 1)};
  if (clipped.x0 > clipped.x1 || clipped.y0 > clipped.y1)
    return std::nullopt;
  return clipped;
}

std::optional<std::uint8_t> ink_peak(const PlaneSet& planes, const Box& box) {
  std::optional<std::uint8_t> peak;
  for_each_ink_pixel(planes, box, [&](std::size_t, std::size_t, std::uint8_t value) {
    if (!peak || value > *peak)
      peak = value;
  });
  return peak;
}

std::optional<InkPixel> brightest_ink_pixel(const PlaneSet& planes, const Box& box) {
  std::optional<InkPixel> brightest;
  for_each_ink_pixel(planes, box, [&](std::size_t x, std::size_t y, std::uint8_t value) {
    // With 200 at (3, 1) and again at (1, 2), the later (1, 2) is kept; a strict comparison would
    // keep the first.
    if (!brightest || value >= brightest->value)
      brightest = InkPixel{x, y, value};
  });
  return brightest;
}

std::vector<std::uint8_t> ink_brightness(const PlaneSet& planes, const Box& box) {
  std::vector<std::uint8_t> values;
  for_each_ink_pixel(
      planes, box, [&](std::size_t, std::size_t, std::uint8_t value) { values.push_back(value); });
  return values;
}

std::vector<std::uint8_t> band_values(const PlaneSet& planes, std::span<const std::int64_t> rows,
                                      std::size_t x0, std::size_t x1) {
  std::vector<std::uint8_t> values;
  const std::size_t width = planes.brightness.width;
  const auto height = static_cast<std::int64_t>(planes.brightness.height);
  if (width == 0)
    return values;
  const std::size_t last = std::min(x1, width - 1);
  for (const std::int64_t row : rows) {
    // Tested while still signed: -1 cast to an unsigned index would become huge.
    if (row < 0 || row >= height)
      continue;
    const auto y = static_cast<std::size_t>(row);
    for (std::size_t x = x0; x <= last; ++x)
      if (!is_ink(planes, x, y))
        values.push_back(pixel(planes.brightness, x, y));
  }
  return values;
}

} // namespace ocr
