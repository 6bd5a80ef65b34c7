// The reading of one capture: the stages in their fixed order, and the final choice.
#pragma once

#include "assemble.hpp"
#include "classify.hpp"
#include "types.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace ocr {

// A successful reading: "#" and the digits, the box, and the height of its '#' glyph.
struct Reading {
  std::string text;
  Rect box;
  std::int32_t size = 0;
  bool operator==(const Reading&) const = default;
};

struct NoReading {
  bool operator==(const NoReading&) const = default;
};

using ReadOutcome = std::variant<NoReading, Reading, FailureKind>;

// Otsu's threshold on the ink plane, never below 40.
std::uint8_t otsu_threshold(const GrayImage& ink);

// Brightness minus background, floored at 0.
GrayImage ink_plane(const GrayImage& brightness, const GrayImage& background);

// 1 where the ink exceeds the threshold (strictly), else 0.
Mask ink_mask(const GrayImage& ink, std::uint8_t threshold);

// The candidate nearest the point, once doubted; nothing when nothing is found.
std::optional<Candidate> choose_reading(const ChoiceInput& input, std::int64_t point_x,
                                        std::int64_t point_y);

// Reads one brightness plane; the point is relative to the plane and may lie outside it.
ReadOutcome read_plane(const GrayImage& brightness, std::size_t kernel_size,
                       const Classifier& classifier, std::int64_t point_x, std::int64_t point_y);

} // namespace ocr
