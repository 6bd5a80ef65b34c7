// The decision trace on real renderings: a traced reading answers exactly as an untraced one,
// and names the rule that decided it.
#include "lib.hpp"

#include "capture_file.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using test_captures::Capture;
using test_captures::load;

float value_of(const ocr::Decision& decision, const std::string& name) {
  const std::optional<ocr::Value> what = ocr::value_named(name);
  const std::optional<float> v = what ? decision.value(*what) : std::nullopt;
  if (!v)
    ADD_FAILURE() << "no value " << name;
  return v.value_or(0.0f);
}

TEST(Trace, AnswersAsTheUntracedReadingAndNamesTheDecidingRule) {
  struct Case {
    std::string file;
    int point_x, point_y;
    ocr::Rect region; // width 0: the whole capture
    std::string rule;
  };
  const std::vector<Case> cases = {
      {"read-7205.png", 30, 30, {}, "read"},
      {"read-colon.png", 70, 30, {}, "read"},
      {"too-long.png", 30, 30, {}, "too_long"},
      {"no-digits.png", 30, 30, {}, "no_digits"},
      {"at-edge.png", 30, 30, {}, "region_edge"},
      {"too-small.png", 15, 20, {}, "too_small"},
      {"inconsistent.png", 15, 20, {}, "sign_after_digits"},
      // The '1' with a foot serif stands farther from the '2' than a digit may follow.
      {"contested.png", 120, 40, {}, "marks_right_of_number"},
      {"read-7205.png", 30, 30, {120, 0, 80, 60}, "nothing_found"},
      // The region ends four columns after the last digit: the room the reading needs is cut.
      {"read-7205.png", 30, 30, {0, 0, 100, 60}, "region_edge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.rule);
    const Capture capture = load(c.file);
    const ImageView view{capture.bgra, static_cast<std::size_t>(capture.width) * 4, capture.width,
                         capture.height};
    const ocr::Rect region =
        c.region.width > 0 ? c.region : ocr::Rect{0, 0, capture.width, capture.height};
    const QuorvelOcrAnswer untraced = encode_answer(
        read_capture(view, region, c.point_x, c.point_y, 0, ocr::builtin_classifier()));
    ocr::ReadTrace trace;
    const QuorvelOcrAnswer traced = encode_answer(
        read_capture(view, region, c.point_x, c.point_y, 0, ocr::builtin_classifier(), &trace));
    EXPECT_EQ(std::memcmp(&untraced, &traced, sizeof untraced), 0);
    EXPECT_EQ(ocr::rule_name(trace.decision.rule), c.rule);
    EXPECT_EQ(trace.reasons.size(), trace.primary.size());
    if (c.rule != "nothing_found") {
      EXPECT_FALSE(trace.decision.glyphs.empty());
    }
  }
}

TEST(Trace, GivesTheMeasuresOfTheBrokenLimit) {
  const Capture capture = load("contested.png");
  const ImageView view{capture.bgra, static_cast<std::size_t>(capture.width) * 4, capture.width,
                       capture.height};
  ocr::ReadTrace trace;
  read_capture(view, {0, 0, capture.width, capture.height}, 120, 40, 0, ocr::builtin_classifier(),
               &trace);
  ASSERT_EQ(trace.decision.rule, ocr::Rule::MarksRightOfNumber);
  // The last digit read and the mark after it, which the walk did not take but which is near
  // enough to continue the number.
  ASSERT_EQ(trace.decision.glyphs.size(), 2u);
  EXPECT_LT(trace.decision.glyphs[0].x1, trace.decision.glyphs[1].x0);
  EXPECT_GT(value_of(trace.decision, "gap"), value_of(trace.decision, "walk_gap_limit"));
  EXPECT_LE(value_of(trace.decision, "gap"), value_of(trace.decision, "gap_limit"));

  const Capture number = load("read-7205.png");
  const ImageView number_view{number.bgra, static_cast<std::size_t>(number.width) * 4, number.width,
                              number.height};
  ocr::ReadTrace edge;
  read_capture(number_view, {0, 0, 100, 60}, 30, 30, 0, ocr::builtin_classifier(), &edge);
  ASSERT_EQ(edge.decision.rule, ocr::Rule::RegionEdge);
  EXPECT_EQ(value_of(edge.decision, "room_right"), 4.0f);
  EXPECT_GT(value_of(edge.decision, "room_right_needed"), 4.0f);
}

} // namespace
} // namespace quorvel
