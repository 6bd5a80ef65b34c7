// Blind-spot tests: where bright background could hide digits as bright as the reading's.
#pragma once

#include "frame.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace ocr {

struct InkStats {
  std::int32_t median_ink = 0;
  std::int32_t min_peak = 0;
  bool operator==(const InkStats&) const = default;
};

struct SurroundLevels {
  std::int32_t rightmost_level = 0;
  std::int32_t highest_level = 0;
  bool operator==(const SurroundLevels&) const = default;
};

// Lower median of the reading's ink brightness and the faintest glyph peak.
std::optional<InkStats> ink_stats(const PlaneSet& planes, const Box& reading,
                                  std::span<const Box> glyphs);

// How bright the plain pixels in bands just above and below the glyphs are, when they are
// markedly brighter than the background estimate.
std::optional<SurroundLevels> surround_levels(const PlaneSet& planes, std::span<const Box> glyphs);

// The background level that digits must stand out from at one pixel.
std::int32_t effective_background(std::int32_t brightness, std::int32_t background,
                                  std::int32_t threshold,
                                  const std::optional<SurroundLevels>& levels);

// What both blind-spot tests ask of one reading's ink, found once for the two: its statistics
// and, when there are any, its surround levels.
struct ReadingInk {
  std::optional<InkStats> stats;
  std::optional<SurroundLevels> levels;
};
ReadingInk reading_ink(const PlaneSet& planes, const Box& reading, std::span<const Box> glyphs);

// A blind pixel on the reading's rows between its left edge and its reach, or ink there too
// faint against its background.
bool zone_is_blind(const PlaneSet& planes, const Box& reading, std::size_t reach,
                   const ReadingInk& ink, std::int32_t blind_margin, std::int32_t ink_margin);

// A blind pixel closer to the point than the reading (squared distance at most d²).
bool disc_is_blind(const PlaneSet& planes, std::int64_t px, std::int64_t py,
                   std::uint64_t squared_distance, const ReadingInk& ink, std::int32_t blind_margin,
                   bool far);

// dx² + dy², saturating instead of overflowing for points far outside the plane.
std::uint64_t squared_distance(std::int64_t dx, std::int64_t dy);

} // namespace ocr
