/*
 * Pins down when a plane yields no reading and which plane sizes are refused. The first test runs
 * read_plane with a default-constructed Classifier at three values of k, and each call must give
 * NoReading. The second passes bare sizes to check_plane_limits, which either returns or throws
 * InvariantFailure with an exact message.
 */
#include "read.hpp"

#include "check.hpp"
#include "planes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ocr {
namespace {

TEST(ReadPlane, FindsNothingOnPlanesWithoutGlyphs) {
  struct Case {
    std::string name;
    GrayImage plane;
    std::int64_t px, py;
  };
  GrayImage strokes(60, 40, 30);
  test::fill_rect(strokes, 10, 5, 3, 20, 220);
  test::fill_rect(strokes, 30, 5, 2, 25, 220);
  const std::vector<Case> cases = {
      {"constant plane", GrayImage(32, 24, 90), 5, 5},
      {"1 x 1 plane", GrayImage(1, 1, 255), 0, 0},
      {"strokes, point outside the plane", strokes, -1000, 1 << 20},
      {"text-like content", test::text_like_plane(200, 120, 7), 100, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t k : {5u, 7u, 9u}) {
      const ReadOutcome outcome = read_plane(c.plane, k, Classifier{}, c.px, c.py);
      EXPECT_TRUE(std::holds_alternative<NoReading>(outcome));
    }
  }
}

} // namespace
} // namespace ocr

namespace ocr {
namespace {

TEST(PlaneLimits, RefuseWhatTheStagesCannotTakeBeforeAllocating) {
  struct Case {
    std::size_t width, height;
    const char* message; // empty when accepted
  };
  // 16384×16384 is exactly 268435456 points and passes; one more column makes 268451840 and is
  // refused.
  const Case cases[] = {
      {0, 0, ""},
      {65536, 1, ""},
      {16384, 16384, ""},
      {65537, 1, "маска 65537×1: точка не помещается в u32"},
      {1, 65537, "маска 1×65537: точка не помещается в u32"},
      {65534, 65534, "вырезка 65534×65534: индекс точки не помещается в u32"},
      {16385, 16384, "вырезка 16385×16384: больше 268435456 точек"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // The message decides both outcomes: returning where a refusal is expected fails the first
    // comparison, throwing for an accepted size fails the second.
    try {
      check_plane_limits(c.width, c.height);
      EXPECT_STREQ(c.message, "");
    } catch (const InvariantFailure& failure) {
      EXPECT_EQ(failure.message(), c.message);
    }
  }
}

} // namespace
} // namespace ocr
