// The table of rules: each rule's id, the step that reports it, the failure it gives, whether the
// host's call can bring it about, and its words; and the names of the values the rules measure.
#include "decision.hpp"

#include "check.hpp"

#include <cstdio>

namespace ocr {

namespace {

// Turns a rule or a measured value into its stable names and turns a decision into a sentence. The
// enumerators serve directly as array indices, so both constant tables must keep their
// enumeration's order. For the sentence, in_words picks the rule's template and put_in copies it,
// resolving each placeholder through value_named and then Decision::value, and calling itself for
// the chosen branch of a conditional. The tables are constant and shared by all the functions
// here, which keep no other state between calls.
constexpr FailureKind contested = FailureKind::Contested;
constexpr FailureKind inconsistent = FailureKind::Inconsistent;
// The step id shared by the rows from SpeckReadAsGlyph to MixedStyles and by GlyphWithoutSign; the
// other rows spell out their own.
constexpr const char* refused = "candidate_failure";

// One row per rule, in the order of the enumeration (checked below).
constexpr RuleInfo rules[] = {
    {Rule::None, "none", "", std::nullopt, false, "", ""},
    {Rule::SpeckReadAsGlyph, "speck_read_as_glyph", refused, contested, false,
     "speck read as a glyph",
     "a speck inside the last glyph reads as a glyph of its own (confidence {confidence}, at least "
     "{confidence_limit})"},
    {Rule::DigitOverlapsPrevious, "digit_overlaps_previous", refused, contested, false,
     "glyphs overlap", "a digit starts inside the glyph before it ({overlap} px of overlap)"},
    {Rule::ConfidentGlyphOffLine, "confident_glyph_off_line", refused, inconsistent, false,
     "digit height off the '#'",
     "a confidently read glyph after the number is off its line: {height} px high beside a "
     "{sign_height} px '#' (it may differ by {fall_limit} to {rise_limit} px), its centre "
     "{centre_offset} px off the '#''s (at most {centre_limit} px)"},
    {Rule::SignAfterDigits, "sign_after_digits", refused, inconsistent, false,
     "'#' among the digits", "a confidently read '#' {gap} px after the digits"},
    {Rule::UnreadMarkInNumber, "unread_mark_in_number", refused, contested, true,
     "unread mark inside the number",
     "an unread or doubtful mark (confidence {confidence}) {overlap?reaching back over the last "
     "glyph taken ({overlap} px of overlap)|{gap} px after the last glyph taken (within "
     "{gap_limit} "
     "px)} stops the number: it is neither a digit read with confidence nor a closing colon"},
    {Rule::TooSmall, "too_small", refused, FailureKind::TooSmall, false, "too small",
     "the '#' is {sign_height} px high; it must be at least {limit} px"},
    {Rule::RegionEdge, "region_edge", refused, FailureKind::AtEdge, true, "region edge",
     "{room_above?{room_below?region edge: {room_right} px of room after the number, the reading "
     "needs {room_right_needed} px|a glyph touches the region's top or bottom edge ({room_above} "
     "px above, {room_below} px below; at least 1 px each)}|a glyph touches the region's top or "
     "bottom edge ({room_above} px above, {room_below} px below; at least 1 px each)}"},
    {Rule::MarksRightOfNumber, "marks_right_of_number", refused, contested, false,
     "marks right of the number",
     "a mark {gap} px after the last digit, beyond the {walk_gap_limit} px a digit may follow but "
     "within {gap_limit} px, {height} px high beside a {sign_height} px '#', could continue the "
     "number"},
    {Rule::DigitsOffCommonRows, "digits_off_common_rows", refused, contested, false,
     "digit rows differ",
     "a digit's rows {top} to {bottom} stray from the digits' median rows {median_top} to "
     "{median_bottom} by more than {tolerance} px"},
    {Rule::DigitOffSignRows, "digit_off_sign_rows", refused, contested, false, "single digit rows",
     "the single digit does not sit on the '#''s rows: bottom {bottom_below_sign} px below the "
     "'#''s (from {bottom_low_limit} to {limit}), top {top_above_sign} px above it (0 to {limit})"},
    {Rule::OneAsWideAsDigits, "one_as_wide_as_digits", refused, contested, false,
     "'1' as wide as the digits",
     "'1' {width} px wide, median digit width {median_width} px; a '1' must be at most {limit} px"},
    {Rule::DigitWidthOff, "digit_width_off", refused, contested, false, "digit widths differ",
     "a digit {width} px wide, median digit width {median_width} px; a digit must be {low_limit} "
     "to {high_limit} px"},
    {Rule::GapInsideNumber, "gap_inside_number", refused, contested, false, "digit gaps differ",
     "a gap of {gap} px inside the number, median gap {median_gap} px; at most {limit} px"},
    {Rule::MarksAboveAndBelow, "marks_above_and_below", refused, contested, false,
     "glued neighbours", "marks glued above and below a glyph make it part of something larger"},
    {Rule::StrokeIntoGlyph, "stroke_into_glyph", refused, contested, false, "glued neighbours",
     "a stroke {stroke_width} x {stroke_height} px reaches into a glyph from above or below"},
    {Rule::LineBesideGlyph, "line_beside_glyph", refused, contested, false, "glued neighbours",
     "a line {line_width} x {line_height} px runs beside a glyph"},
    {Rule::NoDigits, "no_digits", refused, FailureKind::NoDigits, false, "no digits",
     "no digit follows the '#'"},
    {Rule::TooLong, "too_long", refused, FailureKind::TooLong, false, "too long",
     "{digits} digits; a number has at most {limit}"},
    {Rule::MixedStyles, "mixed_styles", refused, inconsistent, false, "styles mixed",
     "narrow and wide digits in one number"},
    {Rule::NothingFound, "nothing_found", "nothing_found", std::nullopt, true, "no candidate",
     "no '#' was read with confidence"},
    {Rule::Read, "read", "nearest", std::nullopt, false, "",
     "the nearest reading passed every check"},
    {Rule::GlyphWithoutSign, "glyph_without_sign", refused, contested, false, "glyph without a '#'",
     "the nearest candidate is a glyph read without a confidently read '#' before it"},
    {Rule::Ring, "ring", "ring", contested, false, "ring",
     "ring: a glyph carries ink much brighter than its neighbours', or reads as another digit "
     "without it"},
    {Rule::BlindPixels, "blind_pixels", "blind_zone", contested, false,
     "blind pixels beside the number",
     "blind zone: bright background on the reading's rows could hide further digits"},
    {Rule::BlindNearPoint, "blind_near_point", "blind_disc", contested, true,
     "blind pixels near the point",
     "blind spot: bright background nearer the point could hide another reading"},
    {Rule::CompetitorNearer, "competitor_nearer", "competitor", std::nullopt, false,
     "a nearer row or glyph",
     "an unread row or mark {competitor_distance} px from the point (the reading "
     "{reading_distance} px) takes the reading's place"},
    {Rule::StrayMark, "stray_mark", "stray_mark", contested, false, "stray mark",
     "an unexplained mark {mark_distance} px from the point (the reading {reading_distance} px)"},
};

// Runs at compile time, comparing each row's own rule with its position. Two swapped rows would
// otherwise give each rule the other's id, failure and words.
constexpr bool in_enumeration_order() {
  for (std::size_t i = 0; i < std::size(rules); ++i)
    if (static_cast<std::size_t>(rules[i].rule) != i)
      return false;
  // The loop sees only the rows that exist, so a missing last row needs this count. StrayMark has
  // to be the last enumerator: a rule added after it, with its row, fails the assertion until this
  // line names the new one.
  return static_cast<std::size_t>(Rule::StrayMark) + 1 == std::size(rules);
}
// A broken order stops the build, which is what lets rule_info index without searching.
static_assert(in_enumeration_order(), "the table of rules follows the enumeration");

// By the enumeration's order.
constexpr const char* value_names[] = {
    "gap",
    "gap_limit",
    "walk_gap_limit",
    "confidence",
    "confidence_limit",
    "overlap",
    "height",
    "sign_height",
    "rise_limit",
    "fall_limit",
    "centre_offset",
    "centre_limit",
    "room_above",
    "room_below",
    "room_right",
    "room_right_needed",
    "top",
    "median_top",
    "bottom",
    "median_bottom",
    "tolerance",
    "bottom_below_sign",
    "bottom_low_limit",
    "top_above_sign",
    "limit",
    "low_limit",
    "high_limit",
    "width",
    "median_width",
    "median_gap",
    "stroke_width",
    "stroke_height",
    "line_width",
    "line_height",
    "digits",
    "reach",
    "blind_margin",
    "ink_margin",
    "distance_to_reading",
    "competitor_distance",
    "reading_distance",
    "mark_distance",
};
// Only the count is compared. Swapped names still compile, so a new Value needs its name inserted
// at the same position as in the enumeration.
static_assert(static_cast<std::size_t>(Value::MarkDistance) + 1 == std::size(value_names),
              "a name for every value");

// A measure printed without trailing zeros: "9", "7.2".
std::string number(float value) {
  // Four significant digits need at most ten characters for a float, as in "-1.235e+04", plus the
  // terminator.
  char text[32];
  // The precision counts significant digits, not decimals: 0.98765 gives "0.9877", 120 gives
  // "120", and 12346 switches to "1.235e+04".
  std::snprintf(text, sizeof text, "%.4g", static_cast<double>(value));
  return text;
}

} // namespace

// Finds the row by position, with no search. The reference points into the constant table, so it
// stays valid after the call.
const RuleInfo& rule_info(Rule rule) {
  const auto index = static_cast<std::size_t>(rule);
  // A number cast to Rule can lie past the last row; it has to be stopped before the array is
  // indexed.
  check(index < std::size(rules), "правило ", index, " вне таблицы");
  return rules[index];
}

// Leaving out row 0 shifts the positions by one: element i of the span describes the rule numbered
// i + 1, so a Rule must not be used as an index into it.
std::span<const RuleInfo> rule_table() { return std::span<const RuleInfo>(rules).subspan(1); }

// Rule::None is accepted too and gives "none".
const char* rule_name(Rule rule) { return rule_info(rule).id; }

// Rule::None has no failure either, so it ends in the check below just as Read does.
FailureKind failure_of(Rule rule) {
  const std::optional<FailureKind>& failure = rule_info(rule).failure;
  // Reading an empty optional is undefined, so the check comes before the dereference.
  check(failure.has_value(), "правило ", static_cast<int>(rule), " не отвергает кандидата");
  return *failure;
}

// The inverse of value_named: the position in the array is the enumerator's number.
const char* value_name(Value value) {
  const auto index = static_cast<std::size_t>(value);
  check(index < std::size(value_names), "величина ", index, " вне таблицы");
  return value_names[index];
}

// Compares whole names, case included, so "gap" does not match "gap_limit". put_in calls this for
// each placeholder it meets; the scan is linear over a short list.
std::optional<Value> value_named(std::string_view name) {
  for (std::size_t i = 0; i < std::size(value_names); ++i)
    if (name == value_names[i])
      return static_cast<Value>(i);
  // An unknown name is an ordinary result here, not an invariant failure; put_in then prints "?"
  // for it.
  return std::nullopt;
}

// The first measure with that name wins if it was recorded twice. An empty result means not
// recorded, which differs from a recorded 0: in_words prints "?" for the one and "0" for the
// other.
std::optional<float> Decision::value(Value what_) const {
  for (const Measure& m : values)
    if (m.what == what_)
      return m.value;
  return std::nullopt;
}

namespace {

// The end of the placeholder opened at `open`, nested ones included; npos when it is not closed.
std::size_t closing(std::string_view words, std::size_t open) {
  // `open` must be the position of a '{'. That first character lifts the depth to 1; from any
  // other character the depth would still be 0 and the search would end at once.
  int depth = 0;
  for (std::size_t i = open; i < words.size(); ++i) {
    // For "{a?{b}|c}" from 0, the depth reaches 2 at index 3, falls to 1 at 5 and to 0 at 8, so 8
    // is returned rather than the inner brace.
    depth += words[i] == '{' ? 1 : words[i] == '}' ? -1 : 0;
    if (depth == 0)
      return i;
  }
  return std::string_view::npos;
}

// The first `stop` character of `words` outside nested placeholders; npos when there is none.
std::size_t top_level(std::string_view words, char stop) {
  // In "a?{b?x|y}|z" the '|' between x and y is at depth 1 and is passed over; the one before z is
  // found. The nested conditional in the words of RegionEdge depends on this.
  int depth = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (depth == 0 && words[i] == stop)
      return i;
    depth += words[i] == '{' ? 1 : words[i] == '}' ? -1 : 0;
  }
  return std::string_view::npos;
}

// Only appends to `out`, so nested calls continue the same sentence in place.
void put_in(std::string_view words, const Decision& decision, std::string& out) {
  std::size_t at = 0;
  while (at < words.size()) {
    const std::size_t open = words.find('{', at);
    // No opening brace and an unclosed one both end as npos, and the rest of the words is then
    // copied as it stands, brace included.
    const std::size_t close = open == std::string_view::npos ? open : closing(words, open);
    if (close == std::string_view::npos) {
      out.append(words.substr(at));
      return;
    }
    out.append(words.substr(at, open - at));
    const std::string_view inside = words.substr(open + 1, close - open - 1);
    const std::size_t question = top_level(inside, '?');
    // Without a '?', `question` is npos and substr takes the whole content as the name.
    const std::optional<Value> named = value_named(inside.substr(0, question));
    // An unknown name and a value the decision lacks both become an empty optional, treated alike
    // from here on.
    const std::optional<float> v = named ? decision.value(*named) : std::nullopt;
    if (question == std::string_view::npos) {
      out.append(v ? number(*v) : "?");
    } else {
      // {name?words when the value is above zero|words otherwise}
      const std::string_view branches = inside.substr(question + 1);
      // Without a top-level '|', the first branch takes all the words and the second is empty, so
      // the placeholder can vanish from the sentence.
      const std::size_t bar = top_level(branches, '|');
      const std::string_view above = branches.substr(0, bar);
      const std::string_view otherwise =
          bar == std::string_view::npos ? std::string_view() : branches.substr(bar + 1);
      // A missing, zero or negative value takes the second branch. For UnreadMarkInNumber, an
      // overlap of 3 gives "reaching back over the last glyph taken (3 px of overlap)", while 0
      // gives the words about the gap.
      put_in(v && *v > 0.0f ? above : otherwise, decision, out);
    }
    // Continues after the whole placeholder, so inserted text is never scanned again.
    at = close + 1;
  }
}

} // namespace

// Works on unmeasured decisions too: TooLong then reads "? digits; a number has at most ?".
// Rule::None gives an empty string.
std::string in_words(const Decision& decision) {
  std::string out;
  put_in(rule_info(decision.rule).words, decision, out);
  return out;
}

} // namespace ocr
