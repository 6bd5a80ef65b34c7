/*
 * Checks the pixel queries that separate ink from background. Each test paints a small Scene,
 * whose planes hold brightness and background side by side, and hands those planes to the queries.
 * Box corners and column ranges are inclusive and get clipped to the plane, so a range wholly
 * outside gives an empty result, while planes that disagree in size throw.
 */
#include "frame.hpp"

#include "scene.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ocr {
namespace {

using test::Scene;

TEST(IsInk, NeedsBrightnessAboveBackgroundByMoreThanTheThreshold) {
  Scene scene(4, 1, 100, 40);
  // With background 100 and threshold 40, 140 is not enough and 141 is. The 60 guards the sign: 60
  // - 100 kept in a byte would wrap to 216 and pass as ink.
  scene.planes.brightness.bytes = {140, 141, 60, 255};
  EXPECT_FALSE(is_ink(scene.planes, 0, 0)); // exactly the threshold
  EXPECT_TRUE(is_ink(scene.planes, 1, 0));
  EXPECT_FALSE(is_ink(scene.planes, 2, 0)); // darker than the background
  EXPECT_TRUE(is_ink(scene.planes, 3, 0));
}

TEST(InkQueries, WalkTheClippedBoxInRowMajorOrder) {
  // 6 x 4 plane; ink values laid out so that ties and plain bright pixels matter.
  Scene scene(6, 4, 30);
  scene.ink(1, 0, 1, 1, 150).ink(4, 1, 1, 1, 200).ink(2, 2, 1, 1, 200).ink(5, 3, 1, 1, 120);
  scene.plain(0, 3, 1, 1, 250); // bright, but background: never ink

  struct Case {
    std::string name;
    Box box;
    std::optional<std::uint8_t> peak;
    std::optional<InkPixel> brightest;
    std::vector<std::uint8_t> values;
  };
  // A box without ink gives nullopt, not a peak of 0. Between the two pixels of 200, (2, 2) beats
  // (4, 1) although it lies further left, because its row is visited later.
  const std::vector<Case> cases = {
      {"whole plane: the later of two equal maxima wins",
       {0, 0, 5, 3},
       200,
       InkPixel{2, 2, 200},
       {150, 200, 200, 120}},
      {"box reaching past the plane is clipped",
       {4, 1, 100, 100},
       200,
       InkPixel{4, 1, 200},
       {200, 120}},
      {"x0 beyond the last column", {6, 0, 9, 3}, std::nullopt, std::nullopt, {}},
      {"y0 beyond the last row", {0, 4, 5, 9}, std::nullopt, std::nullopt, {}},
      {"only a bright plain pixel", {0, 3, 0, 3}, std::nullopt, std::nullopt, {}},
      {"a single row, tie broken to the right", {0, 1, 5, 2}, 200, InkPixel{2, 2, 200}, {200, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ink_peak(scene.planes, c.box), c.peak);
    EXPECT_EQ(brightest_ink_pixel(scene.planes, c.box), c.brightest);
    EXPECT_EQ(ink_brightness(scene.planes, c.box), c.values);
  }
}

TEST(BandValues, TakesPlainPixelsOfTheListedRowsInListOrder) {
  Scene scene(5, 3, 30);
  // The ink goes on after the plain fill of row 2 and covers columns 1 and 2, which leaves 90 at
  // columns 0, 3 and 4 only.
  scene.plain(0, 0, 5, 1, 60).plain(0, 2, 5, 1, 90).ink(1, 2, 2, 1, 200);
  scene.ink(0, 1, 5, 1, 220); // the middle row is all ink

  struct Case {
    std::string name;
    std::vector<std::int64_t> rows;
    std::size_t x0, x1;
    std::vector<std::uint8_t> values;
  };
  const std::vector<Case> cases = {
      {"rows in the order given, ink skipped", {2, 0}, 0, 4, {90, 90, 90, 60, 60, 60, 60, 60}},
      {"rows outside the plane skipped", {-1, 3, 0}, 3, 4, {60, 60}},
      {"a row of ink gives nothing", {1}, 0, 4, {}},
      {"columns clipped to the plane", {0}, 3, 100, {60, 60}},
      {"columns beyond the plane", {0}, 5, 9, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(band_values(scene.planes, c.rows, c.x0, c.x1), c.values);
  }
}

TEST(PlaneQueries, EmptyPlanesYieldNothing) {
  const Scene scene(0, 0);
  // With inclusive corners this box still asks for pixel (0, 0), which a 0 x 0 plane does not
  // have.
  EXPECT_EQ(ink_peak(scene.planes, Box{0, 0, 0, 0}), std::nullopt);
  EXPECT_TRUE(ink_brightness(scene.planes, Box{0, 0, 5, 5}).empty());
  const std::int64_t rows[] = {0};
  EXPECT_TRUE(band_values(scene.planes, rows, 0, 3).empty());
}

TEST(PlaneQueries, PlanesOfDifferentSizesAreAnInvariantFailure) {
  Scene scene(4, 4);
  // The box fits the 4 x 4 brightness but not the 2 x 2 background, so reading both at the same
  // coordinates would leave the smaller plane.
  scene.planes.background = GrayImage(2, 2, 0);
  EXPECT_THROW(ink_peak(scene.planes, Box{0, 0, 3, 3}), InvariantFailure);
}

} // namespace
} // namespace ocr
