// Why the reading decided as it did: the rule that settled a candidate or the final answer, the
// glyphs it looked at and the measures it compared. Recorded only when a caller asks for it.
#pragma once

#include "frame.hpp"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace ocr {

// Each rule that can settle a candidate or the final choice, named after the check that makes it.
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

// Stable identifiers for tools and traces: "too_small", "region_edge", "one_as_wide_as_digits", ...
const char* rule_name(Rule rule);

// One measured value or limit, in the unit the rule compares (pixels unless named otherwise).
struct Measure {
  const char* name = "";
  float value = 0.0f;
  bool operator==(const Measure&) const = default;
};

struct Decision {
  Rule rule = Rule::None;
  // Boxes of the glyphs or marks the rule looked at, in plane coordinates.
  std::vector<Box> glyphs;
  std::vector<Measure> values;
  bool operator==(const Decision&) const = default;
};

// The box of a glyph, mark or candidate, as a decision records it.
template <typename Boxed> Box box_of(const Boxed& b) { return Box{b.x0, b.y0, b.x1, b.y1}; }

// Writes the decision when one is asked for; a no-op otherwise.
inline void record(Decision* why, Rule rule, std::initializer_list<Box> glyphs = {},
                   std::initializer_list<Measure> values = {}) {
  if (why != nullptr)
    *why = Decision{rule, glyphs, values};
}

} // namespace ocr
