// Why the reading decided as it did: the rules that can settle a candidate or the final answer,
// in one table with their stable ids and words, and the decision a trace records: the rule, the
// glyphs it looked at and the values it compared. Measures are recorded only when a caller asks.
#pragma once

#include "types.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ocr {

// Each rule that can settle a candidate or the final choice, named after the check that makes it.
// The order is the order of the table in decision.cpp.
enum class Rule : std::uint8_t {
  None,
  // The walk from the '#' over the glyphs to its right.
  SpeckReadAsGlyph,      // a speck inside the last glyph reads as a glyph of its own
  DigitOverlapsPrevious, // a digit on the line starts inside the previous glyph
  ConfidentGlyphOffLine, // an accepted digit off the seed's line ends the number
  SignAfterDigits,       // an accepted '#' among the glyphs the walk reaches
  UnreadMarkInNumber,    // an unread or doubtful mark within the gap, no closing colon
  // The verdict on a chain.
  TooSmall,           // the '#' is shorter than the smallest readable glyph
  RegionEdge,         // a glyph touches the region's edge, or the room after the number is cut
  MarksRightOfNumber, // marks close after the last digit could continue the number
  // The acceptance checks of a chain.
  DigitsOffCommonRows, // a digit's top or bottom strays from the digits' median rows
  DigitOffSignRows,    // a single digit does not sit on the rows of its '#'
  OneAsWideAsDigits,   // a '1' is not narrower than the other digits
  DigitWidthOff,       // a digit is narrower or wider than the others
  GapInsideNumber,     // a gap between glyphs is wider than the median gap allows
  MarksAboveAndBelow,  // marks glued above and below a glyph make it part of something larger
  StrokeIntoGlyph,     // a stroke reaches into a glyph from above or below
  LineBesideGlyph,     // a rule or long line runs beside a glyph
  NoDigits,            // no digit follows the '#'
  TooLong,             // seven digits or more
  MixedStyles,         // narrow and wide digits in one number
  // The final choice.
  NothingFound,     // no candidate at all
  Read,             // the nearest candidate stood every test
  GlyphWithoutSign, // the nearest candidate is a read glyph that no '#' introduces
  Ring,             // the ring check doubts the nearest reading's glyphs
  BlindPixels,      // bright background on the reading's rows could hide further digits
  BlindNearPoint,   // bright background nearer the point could hide another reading
  CompetitorNearer, // an unread row at least as near the point takes the reading's place
  StrayMark,        // an unexplained mark at least as near the point
};

// What a rule measured or compared against, in the unit the rule compares (pixels unless named
// otherwise). The order is the order of the names in decision.cpp.
enum class Value : std::uint8_t {
  Gap,
  GapLimit,
  WalkGapLimit,
  Confidence,
  ConfidenceLimit,
  Overlap,
  Height,
  SignHeight,
  RiseLimit,
  FallLimit,
  CentreOffset,
  CentreLimit,
  RoomAbove,
  RoomBelow,
  RoomRight,
  RoomRightNeeded,
  Top,
  MedianTop,
  Bottom,
  MedianBottom,
  Tolerance,
  BottomBelowSign,
  BottomLowLimit,
  TopAboveSign,
  Limit,
  LowLimit,
  HighLimit,
  Width,
  MedianWidth,
  MedianGap,
  StrokeWidth,
  StrokeHeight,
  LineWidth,
  LineHeight,
  Digits,
  Reach,
  BlindMargin,
  InkMargin,
  DistanceToReading,
  CompetitorDistance,
  ReadingDistance,
  MarkDistance,
};

// Stable identifiers of the values for tools and traces: "gap", "gap_limit", "sign_height", ...
const char* value_name(Value value);
// The value of that name; nothing for a name no rule measures.
std::optional<Value> value_named(std::string_view name);

// One row of the table of rules.
struct RuleInfo {
  Rule rule;
  // Stable identifier for tools and traces: "too_small", "region_edge", ...
  const char* id;
  // The step of the final choice that reports the rule: "nearest", "candidate_failure", "ring",
  // "blind_zone", "blind_disc", "competitor", "stray_mark", "nothing_found".
  const char* step;
  // What a candidate it refuses carries; nothing for the rules that refuse no candidate of their
  // own (the answer is then that of the chosen candidate, if any).
  std::optional<FailureKind> failure;
  // Whether the host's own call (its region, point or reference height) can bring the rule about,
  // so that a call changed by advice may lift it.
  bool host_call;
  // A short cause, as the evaluation counts refusals by it.
  const char* cause;
  // The rule in words; "{name}" stands for the value of that name, and "{name?these|those}" for
  // these words where the value is above 0, else those.
  const char* words;
};

const RuleInfo& rule_info(Rule rule);
// Every rule but None, in the order of the enumeration.
std::span<const RuleInfo> rule_table();

// rule_info(rule).id.
const char* rule_name(Rule rule);

// One measured value or limit.
struct Measure {
  Value what = Value::Gap;
  float value = 0.0f;
  bool operator==(const Measure&) const = default;
};

struct Decision {
  Rule rule = Rule::None;
  // Boxes of the glyphs or marks the rule looked at, in plane coordinates.
  std::vector<Box> glyphs;
  std::vector<Measure> values;
  bool operator==(const Decision&) const = default;

  // The value the rule recorded under that name, if it did.
  std::optional<float> value(Value what) const;
};

// The failure a rule gives the candidate it refuses; an invariant failure for a rule that
// refuses none (Read, NothingFound, CompetitorNearer).
FailureKind failure_of(Rule rule);

// A check's decision: the rule always; the glyphs and values it looked at only when `measured`,
// so that a reading nobody traces allocates nothing for them.
inline Decision decided(bool measured, Rule rule, std::initializer_list<Box> glyphs = {},
                        std::initializer_list<Measure> values = {}) {
  if (!measured)
    return Decision{rule, {}, {}};
  return Decision{rule, glyphs, values};
}

// The rule's words with the decision's values put in: "the '#' is 7 px high; it must be at
// least 9 px". A value the decision lacks prints as "?".
std::string in_words(const Decision& decision);

// The box of a glyph, mark or candidate, as a decision records it.
template <typename Boxed> Box box_of(const Boxed& b) { return Box{b.x0, b.y0, b.x1, b.y1}; }

} // namespace ocr
