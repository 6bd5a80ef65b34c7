// Stable identifiers of the rules, as tools and traces print them.
#include "decision.hpp"

namespace ocr {

const char* rule_name(Rule rule) {
  switch (rule) {
  case Rule::None:
    return "none";
  case Rule::SpeckReadAsGlyph:
    return "speck_read_as_glyph";
  case Rule::DigitOverlapsPrevious:
    return "digit_overlaps_previous";
  case Rule::ConfidentGlyphOffLine:
    return "confident_glyph_off_line";
  case Rule::SignAfterDigits:
    return "sign_after_digits";
  case Rule::UnreadMarkInNumber:
    return "unread_mark_in_number";
  case Rule::TooSmall:
    return "too_small";
  case Rule::RegionEdge:
    return "region_edge";
  case Rule::MarksRightOfNumber:
    return "marks_right_of_number";
  case Rule::DigitsOffCommonRows:
    return "digits_off_common_rows";
  case Rule::DigitOffSignRows:
    return "digit_off_sign_rows";
  case Rule::OneAsWideAsDigits:
    return "one_as_wide_as_digits";
  case Rule::DigitWidthOff:
    return "digit_width_off";
  case Rule::GapInsideNumber:
    return "gap_inside_number";
  case Rule::MarksAboveAndBelow:
    return "marks_above_and_below";
  case Rule::StrokeIntoGlyph:
    return "stroke_into_glyph";
  case Rule::LineBesideGlyph:
    return "line_beside_glyph";
  case Rule::NoDigits:
    return "no_digits";
  case Rule::TooLong:
    return "too_long";
  case Rule::MixedStyles:
    return "mixed_styles";
  case Rule::NothingFound:
    return "nothing_found";
  case Rule::Read:
    return "read";
  case Rule::GlyphWithoutSign:
    return "glyph_without_sign";
  case Rule::Ring:
    return "ring";
  case Rule::BlindPixels:
    return "blind_pixels";
  case Rule::BlindNearPoint:
    return "blind_near_point";
  case Rule::CompetitorNearer:
    return "competitor_nearer";
  case Rule::StrayMark:
    return "stray_mark";
  }
  return "";
}

} // namespace ocr
