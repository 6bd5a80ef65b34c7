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

// Fails as the stages would for a plane they cannot take, before any plane is allocated: the
// padded index of the reconstruction, the packed points of the components, and the memory a
// reading may take (a plane of at most 2^28 pixels, about 16384 x 16384).
void check_plane_limits(std::size_t width, std::size_t height);

// A failure in words: "too small", "contested", "inconsistent", "too long", "no digits",
// "at edge", "captures disagree".
const char* failure_kind_name(FailureKind kind);

// Whether the point is far from candidate E for the final choice's blind disc: more than 0.3 of
// E's size off its rows, more than its size left of it, or past 1.2 of its size after it.
bool point_far_from(const Candidate& e, std::int64_t point_x, std::int64_t point_y);

// The candidate nearest the point, once doubted; nothing when nothing is found. The rule that
// decided it, with its glyphs and measures, is written to `why` when given (a candidate's own
// failure as input.reasons holds it, when assembly recorded them).
std::optional<Candidate> choose_reading(const ChoiceInput& input, std::int64_t point_x,
                                        std::int64_t point_y, Decision* why = nullptr);

// What one reading went through, for tools that show it: filled only when asked for.
struct ReadTrace {
  std::size_t left = 0; // the plane's place in the capture
  std::size_t top = 0;
  std::size_t kernel_size = 0;
  std::uint8_t threshold = 0;
  std::vector<Component> components;
  std::vector<GlyphCandidate> glyphs;
  std::vector<Candidate> primary;
  std::vector<Candidate> secondary;
  std::vector<Candidate> rows;
  std::vector<Candidate> off_line;
  std::optional<Candidate> chosen;
  // One per primary candidate: the rule that judged it.
  std::vector<Decision> reasons;
  // The rule that decided the answer; rule_info(decision.rule).step names the final choice's step.
  Decision decision;
};

// Reads one brightness plane; the point is relative to the plane and may lie outside it. The
// plane is taken by value: a caller that moves it in spares a copy, as the plane then goes on
// to the final choice.
ReadOutcome read_plane(GrayImage brightness, std::size_t kernel_size, const Classifier& classifier,
                       std::int64_t point_x, std::int64_t point_y, ReadTrace* trace = nullptr);

} // namespace ocr
