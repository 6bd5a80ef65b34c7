#include "read.hpp"

#include "check.hpp"
#include "planes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ocr {
namespace {

GrayImage plane_of(std::vector<std::uint8_t> values) {
  GrayImage plane;
  plane.width = values.size();
  plane.height = 1;
  plane.bytes = std::move(values);
  return plane;
}

std::vector<std::uint8_t>
repeated(std::initializer_list<std::pair<std::uint8_t, std::size_t>> runs) {
  std::vector<std::uint8_t> values;
  for (const auto& [value, count] : runs)
    values.insert(values.end(), count, value);
  return values;
}

TEST(OtsuThreshold, FollowsTheHistogramAndNeverFallsBelowForty) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> ink;
    std::uint8_t threshold;
  };
  const std::vector<Case> cases = {
      {"all zero", repeated({{0, 100}}), 40},
      {"zero and a few at 200", repeated({{0, 95}, {200, 5}}), 40},
      {"100 and 220 in equal numbers keep the first boundary", repeated({{100, 50}, {220, 50}}),
       100},
      {"faint ink at 30", repeated({{0, 50}, {30, 50}}), 40},
      {"one value only", repeated({{170, 10}}), 40},
      {"three levels split at the larger gap", repeated({{0, 60}, {90, 20}, {250, 20}}), 90},
      {"long runs of zero, not aligned to sixteen",
       repeated({{0, 601}, {90, 101}, {0, 37}, {90, 100}, {250, 200}}), 90},
      {"empty plane", {}, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(otsu_threshold(plane_of(c.ink)), c.threshold);
  }
}

TEST(InkMask, SetsExactlyThePixelsStrictlyAboveTheThreshold) {
  const GrayImage ink = plane_of({0, 30, 40, 41, 100, 200, 220, 255});
  EXPECT_EQ(ink_mask(ink, 40), (Mask{0, 0, 0, 1, 1, 1, 1, 1}));
  EXPECT_EQ(ink_mask(ink, 100), (Mask{0, 0, 0, 0, 0, 1, 1, 1}));
  const GrayImage two_levels = plane_of(repeated({{100, 3}, {220, 3}}));
  EXPECT_EQ(ink_mask(two_levels, otsu_threshold(two_levels)), (Mask{0, 0, 0, 1, 1, 1}));
}

TEST(InkPlane, IsBrightnessMinusBackgroundFlooredAtZero) {
  const GrayImage brightness = plane_of({10, 200, 50, 0, 255});
  const GrayImage background = plane_of({20, 100, 50, 0, 0});
  EXPECT_EQ(ink_plane(brightness, background).bytes,
            (std::vector<std::uint8_t>{0, 100, 0, 0, 255}));
}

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
