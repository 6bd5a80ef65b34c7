// Blind-spot tests over one capture's planes.
#include "blind.hpp"

#include "check.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace ocr {

namespace {

// Surrounds at or below this brightness are not bright enough to hide digits.
constexpr std::int32_t bright_surround = 119;
// The surround must exceed the background estimate by this much, at the middle glyph.
constexpr std::int32_t surround_lift = 15;
// With the point far from the reading, glyph peaks above this are not required of hidden digits.
constexpr std::int32_t far_peak_cap = 130;

template <typename T> T sorted_at(std::vector<T> values, std::size_t index) {
  check_index(index, values.size());
  std::sort(values.begin(), values.end());
  return values[index];
}

bool is_blind(const PlaneSet& planes, std::size_t x, std::size_t y, std::int32_t blind_margin,
              std::int32_t min_peak, const std::optional<SurroundLevels>& levels) {
  const std::int32_t threshold = planes.threshold;
  const std::int32_t level = effective_background(
      pixel(planes.brightness, x, y), pixel(planes.background, x, y), threshold, levels);
  return threshold + blind_margin + level >= min_peak;
}

std::uint64_t square(std::int64_t d) {
  const std::uint64_t magnitude =
      d < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d);
  if (magnitude > std::numeric_limits<std::uint32_t>::max())
    return std::numeric_limits<std::uint64_t>::max();
  return magnitude * magnitude;
}

} // namespace

std::uint64_t squared_distance(std::int64_t dx, std::int64_t dy) {
  const std::uint64_t a = square(dx);
  const std::uint64_t b = square(dy);
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::optional<InkStats> ink_stats(const PlaneSet& planes, const Box& reading,
                                  std::span<const Box> glyphs) {
  std::vector<std::uint8_t> ink = ink_brightness(planes, reading);
  if (ink.empty() || glyphs.empty())
    return std::nullopt;
  const std::size_t lower_median = (ink.size() - 1) / 2;
  const std::int32_t median = sorted_at(std::move(ink), lower_median);

  std::optional<std::int32_t> min_peak;
  for (const Box& glyph : glyphs) {
    const std::optional<std::uint8_t> peak = ink_peak(planes, glyph);
    if (peak && (!min_peak || *peak < *min_peak))
      min_peak = *peak;
  }
  if (!min_peak)
    return std::nullopt;
  return InkStats{median, *min_peak};
}

std::optional<SurroundLevels> surround_levels(const PlaneSet& planes, std::span<const Box> glyphs) {
  std::vector<std::int32_t> differences;
  SurroundLevels levels;
  std::size_t rightmost_x1 = 0;
  for (const Box& glyph : glyphs) {
    const std::optional<InkPixel> brightest = brightest_ink_pixel(planes, glyph);
    if (!brightest)
      continue;
    const auto y0 = static_cast<std::int64_t>(glyph.y0);
    const auto y1 = static_cast<std::int64_t>(glyph.y1);
    const std::int64_t rows[] = {y0 - 4, y0 - 3, y1 + 3, y1 + 4};
    std::vector<std::uint8_t> band = band_values(planes, rows, glyph.x0, glyph.x1);
    if (band.empty())
      continue;
    const std::size_t lower_quartile = band.size() / 4;
    const std::int32_t q = sorted_at(std::move(band), lower_quartile);
    if (q <= bright_surround)
      continue;
    differences.push_back(q - pixel(planes.background, brightest->x, brightest->y));
    if (differences.size() == 1 || q > levels.highest_level)
      levels.highest_level = q;
    if (differences.size() == 1 || glyph.x1 > rightmost_x1) {
      levels.rightmost_level = q;
      rightmost_x1 = glyph.x1;
    }
  }
  if (differences.empty())
    return std::nullopt;
  const std::size_t middle = differences.size() / 2;
  if (sorted_at(std::move(differences), middle) < surround_lift)
    return std::nullopt;
  return levels;
}

std::int32_t effective_background(std::int32_t brightness, std::int32_t background,
                                  std::int32_t threshold,
                                  const std::optional<SurroundLevels>& levels) {
  if (brightness - background <= 25 && levels && background >= levels->highest_level - 20 &&
      background <= levels->rightmost_level + 25) {
    const auto lifted =
        static_cast<std::int32_t>(std::round(0.3f * static_cast<float>(background)));
    return std::max(brightness - threshold, std::min(lifted + 85, background));
  }
  return background;
}

ReadingInk reading_ink(const PlaneSet& planes, const Box& reading, std::span<const Box> glyphs) {
  ReadingInk ink;
  ink.stats = ink_stats(planes, reading, glyphs);
  if (ink.stats)
    ink.levels = surround_levels(planes, glyphs);
  return ink;
}

bool zone_is_blind(const PlaneSet& planes, const Box& reading, std::size_t reach,
                   const ReadingInk& ink, std::int32_t blind_margin, std::int32_t ink_margin) {
  const std::optional<InkStats>& stats = ink.stats;
  if (!stats)
    return true;
  const std::optional<SurroundLevels>& levels = ink.levels;

  const std::size_t width = planes.brightness.width;
  const std::size_t height = planes.brightness.height;
  if (width == 0 || height == 0)
    return false;
  const std::size_t last_column = std::min(width - 1, reach);
  const std::size_t first_row = reading.y0 > 0 ? reading.y0 - 1 : 0;
  const std::size_t last_row = std::min(height - 1, reading.y1 + 1);
  const std::int32_t threshold = planes.threshold;
  for (std::size_t y = first_row; y <= last_row; ++y)
    for (std::size_t x = reading.x0; x <= last_column; ++x) {
      if (is_blind(planes, x, y, blind_margin, stats->min_peak, levels))
        return true;
      if (is_ink(planes, x, y) &&
          pixel(planes.background, x, y) + ink_margin + threshold >= stats->median_ink)
        return true;
    }
  return false;
}

bool disc_is_blind(const PlaneSet& planes, std::int64_t px, std::int64_t py,
                   std::uint64_t squared_distance_limit, const ReadingInk& ink,
                   std::int32_t blind_margin, bool far) {
  if (!ink.stats)
    return true;
  std::int32_t min_peak = ink.stats->min_peak;
  std::optional<SurroundLevels> levels;
  if (far)
    min_peak = std::min(min_peak, far_peak_cap);
  else
    levels = ink.levels;

  const auto r =
      static_cast<std::int64_t>(std::ceil(std::sqrt(static_cast<double>(squared_distance_limit))));
  const auto width = static_cast<std::int64_t>(planes.brightness.width);
  const auto height = static_cast<std::int64_t>(planes.brightness.height);
  // The point may lie far outside the plane: r and the point stay below 2^33 in magnitude.
  const std::int64_t first_row = std::max<std::int64_t>(py - r, 0);
  const std::int64_t last_row = std::min(py + r, height - 1);
  const std::int64_t first_column = std::max<std::int64_t>(px - r, 0);
  const std::int64_t last_column = std::min(px + r, width - 1);
  for (std::int64_t y = first_row; y <= last_row; ++y)
    for (std::int64_t x = first_column; x <= last_column; ++x) {
      if (squared_distance(x - px, y - py) > squared_distance_limit)
        continue;
      if (is_blind(planes, static_cast<std::size_t>(x), static_cast<std::size_t>(y), blind_margin,
                   min_peak, levels))
        return true;
    }
  return false;
}

} // namespace ocr
