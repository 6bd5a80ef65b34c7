/*
 * Checks the steps that separate text from its background against slow versions written straight
 * from the definitions, and against small planes with results worked out by hand. Data runs from
 * brightness to a background plane, then to ink (brightness minus background), an Otsu threshold
 * and a mask; ink_map is held to the results of those steps run one by one. The brute-force
 * functions give the reference for the window filter and the background. Vector kernels are
 * compared with the scalar path or with a definition, and only where the machine has them. Random
 * planes come from generators with fixed seeds.
 */
#include "ink.hpp"
#include "kernels/ink_sweep.hpp"

#include "check.hpp"
#include "planes.hpp"
#include "read.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ocr {
namespace {

// Window minimum or maximum taken the slow way, the window cut to the plane.
GrayImage brute_square_filter(const GrayImage& plane, std::size_t k, FilterMode mode) {
  // Coordinates are signed so that y - r and x - r can go below zero at the edges and be clamped
  // there instead of wrapping.
  const auto r = static_cast<std::int64_t>(k / 2);
  GrayImage out = plane;
  const auto w = static_cast<std::int64_t>(plane.width);
  const auto h = static_cast<std::int64_t>(plane.height);
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      // The start value is the neutral one, 255 for a minimum and 0 for a maximum. The cut window
      // still holds the pixel itself, so a real value replaces it.
      std::uint8_t v = mode == FilterMode::Minimum ? 255 : 0;
      for (std::int64_t yy = std::max<std::int64_t>(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
        for (std::int64_t xx = std::max<std::int64_t>(0, x - r); xx <= std::min(w - 1, x + r);
             ++xx) {
          const std::uint8_t s =
              plane.at(static_cast<std::size_t>(xx), static_cast<std::size_t>(yy));
          v = mode == FilterMode::Minimum ? std::min(v, s) : std::max(v, s);
        }
      out.at(static_cast<std::size_t>(x), static_cast<std::size_t>(y)) = v;
    }
  return out;
}

// Geodesic dilation with 4 neighbours, repeated over the whole plane until nothing changes.
GrayImage brute_background(const GrayImage& brightness, std::size_t k) {
  // Minimum then maximum removes bright shapes that the k x k window does not fit into. The result
  // is nowhere above the brightness, because each window whose minimum reaches a pixel also
  // contains that pixel. The loop below can therefore only raise values, up to the brightness, and
  // must end.
  GrayImage j = brute_square_filter(brute_square_filter(brightness, k, FilterMode::Minimum), k,
                                    FilterMode::Maximum);
  bool changed = true;
  while (changed) {
    changed = false;
    // Neighbours are read from j and results go to next, so one round moves a value by one pixel
    // in each direction and the scan order has no influence.
    GrayImage next = j;
    for (std::size_t y = 0; y < j.height; ++y)
      for (std::size_t x = 0; x < j.width; ++x) {
        std::uint8_t m = j.at(x, y);
        if (x > 0)
          m = std::max(m, j.at(x - 1, y));
        if (x + 1 < j.width)
          m = std::max(m, j.at(x + 1, y));
        if (y > 0)
          m = std::max(m, j.at(x, y - 1));
        if (y + 1 < j.height)
          m = std::max(m, j.at(x, y + 1));
        // The brightness caps what a neighbour passes on: a dark pixel stops the spread, while a
        // path of equally bright pixels carries it all the way.
        m = std::min(m, brightness.at(x, y));
        if (m != next.at(x, y)) {
          next.at(x, y) = m;
          changed = true;
        }
      }
    j = std::move(next);
  }
  return j;
}

TEST(SquareFilter, MatchesTheWindowTakenTheSlowWay) {
  std::mt19937 rng(11);
  // Several planes are smaller than the window. With k = 11 the radius is 5, so on the 2 x 3 plane
  // each window is cut to the whole plane.
  const std::vector<std::pair<std::size_t, std::size_t>> sizes = {{1, 1}, {1, 9},  {9, 1},  {2, 3},
                                                                  {5, 5}, {13, 7}, {31, 17}};
  // 1 and 3 reach the smallest windows, 11 the radius past the unrolled ones.
  for (const auto& [w, h] : sizes)
    for (std::size_t k : {1u, 3u, 5u, 7u, 9u, 11u})
      for (FilterMode mode : {FilterMode::Minimum, FilterMode::Maximum}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " k=" + std::to_string(k));
        const GrayImage plane = test::random_plane(w, h, rng);
        EXPECT_EQ(square_filter(plane, k, mode), brute_square_filter(plane, k, mode));
      }
}

TEST(SquareFilter, RadiusIsHalfTheKernelRoundedDown) {
  for (std::size_t k : {5u, 7u, 9u}) {
    SCOPED_TRACE(k);
    GrayImage plane(21, 1, 0);
    plane.at(10, 0) = 200;
    const GrayImage spread = square_filter(plane, k, FilterMode::Maximum);
    // For k = 5 the radius is 2, so the single bright pixel at column 10 fills columns 8 to 12;
    // for k = 9 it fills 6 to 14.
    const std::size_t r = k / 2;
    for (std::size_t x = 0; x < 21; ++x)
      EXPECT_EQ(spread.at(x, 0), (x + r >= 10 && x <= 10 + r) ? 200 : 0) << "x=" << x;
  }
}

TEST(SquareFilter, WidthOneChangesOnlyAcrossRows) {
  GrayImage column(1, 7, 10);
  column.at(0, 3) = 90;
  // Radius 2 carries the 90 in row 3 to rows 1 to 5. Across the columns the window is cut to the
  // one that exists.
  const GrayImage spread = square_filter(column, 5, FilterMode::Maximum);
  EXPECT_EQ(spread.bytes, (std::vector<std::uint8_t>{10, 90, 90, 90, 90, 90, 10}));
}

TEST(BackgroundPlane, KeepsThinStrokesAsInkAndWideShapesAsBackground) {
  struct Case {
    std::string name;
    GrayImage plane;
    std::size_t k;
    GrayImage expected_ink;
  };
  GrayImage line(40, 40, 20);
  // Three columns are narrower than the 5-wide window, so the minimum erases the line and the
  // background stays at 20 under it. The ink is then 200 - 20 = 180.
  test::fill_rect(line, 18, 5, 3, 30, 200);
  GrayImage line_ink(40, 40, 0);
  test::fill_rect(line_ink, 18, 5, 3, 30, 180);

  GrayImage joined = line;
  // The line ends at column 20 and the square starts at column 21, so they are direct neighbours.
  // The square survives the minimum, and reconstruction runs from it back into the line at 200,
  // which leaves no ink in either.
  test::fill_rect(joined, 21, 10, 20, 20, 200); // the line touches a wide square

  GrayImage single(1, 1, 77);
  const std::vector<Case> cases = {
      {"constant plane", GrayImage(17, 9, 120), 5, GrayImage(17, 9, 0)},
      {"3-pixel line on dark, k=5", line, 5, line_ink},
      {"line joined to a 20x20 square of its brightness", joined, 5, GrayImage(40, 40, 0)},
      {"1 x 1 plane", single, 9, GrayImage(1, 1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GrayImage background = background_plane(c.plane, c.k);
    EXPECT_EQ(ink_plane(c.plane, background), c.expected_ink);
  }
}

TEST(BackgroundPlane, EqualsRepeatedGeodesicDilationOnRandomPlanes) {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<std::size_t> side(1, 24);
  for (int round = 0; round < 120; ++round) {
    const std::size_t w = side(rng), h = side(rng);
    // Mix noise with flat areas so that reconstruction has long paths to follow.
    GrayImage plane = test::random_plane(w, h, rng);
    // Even rounds get a flat band across the full width. The height is at least one row because h
    // / 3 is zero for planes of one or two rows.
    if (round % 2 == 0)
      test::fill_rect(plane, 0, h / 3, w, std::max<std::size_t>(1, h / 3), 140);
    // 3 and 11 reach the smallest window and the radius past the unrolled ones.
    for (std::size_t k : {3u, 5u, 7u, 9u, 11u}) {
      SCOPED_TRACE("round " + std::to_string(round) + " " + std::to_string(w) + "x" +
                   std::to_string(h) + " k=" + std::to_string(k));
      const GrayImage background = background_plane(plane, k);
      ASSERT_EQ(background, brute_background(plane, k));
      // This holds the reference to the rule as well: the comparison above would still pass if
      // both planes rose above the brightness in the same way.
      for (std::size_t i = 0; i < plane.bytes.size(); ++i)
        ASSERT_LE(background.bytes[i], plane.bytes[i]);
    }
  }
}

TEST(BackgroundPlane, EqualsRepeatedGeodesicDilationOnTextLikeContent) {
  const GrayImage plane = test::text_like_plane(120, 80, 5);
  for (std::size_t k : {5u, 7u, 9u}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(background_plane(plane, k), brute_background(plane, k));
  }
}

// Planes with few levels and long runs give long chains of clamps along the rows, which the
// vector sweeps carry from one vector to the next; widths around 16 and 32 reach their tails.
GrayImage levelled_plane(std::size_t w, std::size_t h, std::mt19937& rng) {
  GrayImage plane(w, h);
  std::uniform_int_distribution<int> level(0, 4);
  std::uniform_int_distribution<int> run(1, 40);
  std::uint8_t value = 0;
  int left = 0;
  for (auto& byte : plane.bytes) {
    // The first byte draws a value because left starts at zero. The byte that draws is not counted
    // in left, so a drawn run of n covers n + 1 bytes, 2 to 41 in all. Runs carry on over the end
    // of a row, and two equal draws in a row make a longer one.
    if (left-- == 0) {
      value = static_cast<std::uint8_t>(level(rng) * 60);
      left = run(rng);
    }
    byte = value;
  }
  return plane;
}

TEST(BackgroundPlane, EveryPathGivesTheScalarPlane) {
  std::mt19937 rng(77);
  std::vector<GrayImage> planes;
  for (std::size_t w : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 48u, 63u, 64u, 65u, 97u})
    for (std::size_t h : {1u, 3u, 20u}) {
      planes.push_back(test::random_plane(w, h, rng));
      planes.push_back(levelled_plane(w, h, rng));
    }
  planes.push_back(test::text_like_plane(333, 161, 9, true, 300));
  planes.push_back(test::text_like_plane(333, 161, 10, false, 600));
  std::size_t paths = 0;
  for (const InkPath path : {InkPath::sse2, InkPath::avx2}) {
    if (!vector_path_available(path))
      continue;
    ++paths;
    for (const GrayImage& plane : planes)
      for (std::size_t k : {5u, 7u, 9u}) {
        SCOPED_TRACE("path " + std::to_string(static_cast<int>(path)) + " " +
                     std::to_string(plane.width) + "x" + std::to_string(plane.height) +
                     " k=" + std::to_string(k));
        ASSERT_EQ(background_plane_with(plane, k, path),
                  background_plane_with(plane, k, InkPath::scalar));
      }
  }
  // Without any vector path the loop above compares nothing, so the test reports itself as skipped
  // rather than passed.
  if (paths == 0)
    GTEST_SKIP() << "no vector ink path on this machine";
}

// The pixels that can still raise a neighbour after the anti-raster sweep, by their definition.
std::vector<std::uint32_t> seeds_by_definition(const std::vector<std::uint8_t>& here,
                                               const std::vector<std::uint8_t>& below,
                                               const std::vector<std::uint8_t>& mask,
                                               const std::vector<std::uint8_t>& mask_below,
                                               std::uint32_t row) {
  // The anti-raster sweep goes from the last pixel to the first, so the neighbours below and to
  // the right were settled before this one. A pixel is a seed if one of them is lower than it and
  // also below its own mask, since only then can it still rise. Column 0 and the last column are
  // border: they are read as neighbours but are not seeds themselves. The result holds row + x in
  // ascending x.
  std::vector<std::uint32_t> seeds;
  for (std::size_t x = 1; x + 1 < here.size(); ++x)
    if ((below[x] < here[x] && below[x] < mask_below[x]) ||
        (here[x + 1] < here[x] && here[x + 1] < mask[x + 1]))
      seeds.push_back(row + static_cast<std::uint32_t>(x));
  return seeds;
}

TEST(ReconstructionSeeds, EveryPathFindsThePixelsOfTheDefinition) {
  using Kernel = std::size_t (*)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                                 const std::uint8_t*, std::size_t, std::uint32_t, std::uint32_t*);
  // The scalar kernel needs no availability check, so this test has something to compare on any
  // machine.
  std::vector<std::pair<std::string, Kernel>> kernels = {{"scalar", ink_sweep::seeds_scalar}};
  if (vector_path_available(InkPath::sse2))
    kernels.emplace_back("sse2", ink_sweep::seeds_sse2);
  if (vector_path_available(InkPath::avx2))
    kernels.emplace_back("avx2", ink_sweep::seeds_avx2);
  std::mt19937 rng(7);
  // Few distinct values, so that equal neighbours, which raise nothing, are common.
  for (const int levels : {3, 256})
    for (const std::size_t width : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 64u, 65u, 100u}) {
      std::uniform_int_distribution<int> value(0, levels - 1);
      // Two extra cells hold the border columns. They get random values too, so the last inner
      // pixel can become a seed through its right neighbour in the border.
      auto row_of = [&] {
        std::vector<std::uint8_t> row(width + 2);
        for (std::uint8_t& v : row)
          v = static_cast<std::uint8_t>(value(rng));
        return row;
      };
      const auto here = row_of(), below = row_of(), mask = row_of(), mask_below = row_of();
      const std::uint32_t row = 1000;
      const std::vector<std::uint32_t> expected =
          seeds_by_definition(here, below, mask, mask_below, row);
      for (const auto& [name, kernel] : kernels) {
        SCOPED_TRACE(name + " width " + std::to_string(width) + " levels " +
                     std::to_string(levels));
        // There is at most one seed per inner pixel, so width entries are enough. The kernel
        // writes into the buffer while the argument of resize is evaluated; only then is the
        // vector cut to the returned count. The comparison covers order as well as content.
        std::vector<std::uint32_t> found(width);
        found.resize(kernel(here.data(), below.data(), mask.data(), mask_below.data(), width, row,
                            found.data()));
        EXPECT_EQ(found, expected);
      }
    }
}

// Bright bars `stroke` columns wide on a dark plane, 20 rows high, with 30 columns of margin.
GrayImage bars(std::size_t stroke) {
  GrayImage plane(120, 80, 30);
  for (const std::size_t x0 : {std::size_t{30}, std::size_t{60}})
    for (std::size_t y = 30; y < 50; ++y)
      for (std::size_t x = x0; x < x0 + stroke; ++x)
        plane.at(x, y) = 200;
  return plane;
}

TEST(Strokes, TheKernelDecidesWhetherTheInkMapKeepsThem) {
  const Rect number{28, 28, 63, 25};
  // The limit includes the kernel size itself. A bar 4 columns wide cannot hold a 5-wide window
  // and stays ink, but in a bar of 5 the centre column survives the minimum and reconstruction
  // turns the whole bar into background. The same holds for kernel 9 with bars of 8 and 12.
  EXPECT_FALSE(strokes_wider_than_kernel(bars(2), number, 5));
  EXPECT_FALSE(strokes_wider_than_kernel(bars(4), number, 5));
  EXPECT_TRUE(strokes_wider_than_kernel(bars(5), number, 5));
  EXPECT_TRUE(strokes_wider_than_kernel(bars(12), number, 9));
  EXPECT_FALSE(strokes_wider_than_kernel(bars(8), number, 9));
  EXPECT_FALSE(strokes_wider_than_kernel(GrayImage(120, 80, 30), number, 5)); // no text
}

TEST(BackgroundPlane, RefusesPlanesWhosePaddedIndexOverflows32Bits) {
  // The limit is checked from the sizes before any pixel is touched, so the plane's bytes are
  // left out: (65534 + 2) x (65534 + 2) is 2^32, the first padded size that does not fit.
  struct Case {
    std::size_t width, height;
    const char* message;
  };
  // For a single row the padded size is (1431655764 + 2) x (1 + 2) = 4294967298, just past 2^32; a
  // plane one column narrower gives 2^32 - 1. The messages say that the pixel index of the crop
  // does not fit in u32, and they are compared word for word.
  const Case cases[] = {
      {65534, 65534, "вырезка 65534×65534: индекс точки не помещается в u32"},
      {1431655764, 1, "вырезка 1431655764×1: индекс точки не помещается в u32"},
  };
  for (const Case& c : cases) {
    GrayImage plane;
    plane.width = c.width;
    plane.height = c.height;
    try {
      background_plane(plane, 5);
      ADD_FAILURE() << "no invariant failure for " << c.width << "x" << c.height;
    } catch (const InvariantFailure& failure) {
      EXPECT_EQ(failure.message(), c.message);
    }
  }
}

GrayImage plane_of(std::vector<std::uint8_t> values) {
  GrayImage plane;
  // The size has to be read before the vector is moved into the plane.
  plane.width = values.size();
  plane.height = 1;
  plane.bytes = std::move(values);
  return plane;
}

std::vector<std::uint8_t>
repeated(std::initializer_list<std::pair<std::uint8_t, std::size_t>> runs) {
  std::vector<std::uint8_t> values;
  // Each pair is a value and then its count, while insert takes the count first: {0, 95}, {200, 5}
  // becomes 95 zeros followed by five bytes of 200.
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
  // With 60 zeros, 20 at 90 and 20 at 250, splitting after 0 gives a between-class variance of 0.6
  // x 0.4 x 170² = 6936, and splitting after 90 gives 0.8 x 0.2 x 227.5² = 8281, so 90 wins. For
  // 100 and 220 each boundary from 100 to 219 splits alike and the first is kept. Results under 40
  // are raised to 40, which leaves ink at 30 out of the mask. The empty plane gives 255, a value
  // no byte exceeds.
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
  // The threshold here is 100, which is itself the value of the darker group. A comparison that
  // let equal values through would set all six pixels.
  EXPECT_EQ(ink_mask(two_levels, otsu_threshold(two_levels)), (Mask{0, 0, 0, 1, 1, 1}));
}

TEST(InkPlane, IsBrightnessMinusBackgroundFlooredAtZero) {
  const GrayImage brightness = plane_of({10, 200, 50, 0, 255});
  const GrayImage background = plane_of({20, 100, 50, 0, 0});
  // The first pixel is darker than its background: 10 - 20 has to give 0, not wrap round to 246.
  EXPECT_EQ(ink_plane(brightness, background).bytes,
            (std::vector<std::uint8_t>{0, 100, 0, 0, 255}));
}

TEST(InkMap, GivesTheStagesOwnResultsAndLeavesTheBrightnessAsItWas) {
  struct Case {
    std::string name;
    GrayImage plane;
    std::size_t k;
    bool room; // built with the capacity for its border, as the boundary builds it
  };
  std::mt19937 rng(31);
  const std::vector<Case> cases = {
      {"text with room", test::text_like_plane(97, 61, 3), 5, true},
      {"text without room (copied)", test::text_like_plane(97, 61, 3), 7, false},
      {"noisy texture", test::text_like_plane(64, 64, 4, true, 80), 9, true},
      {"one column", test::random_plane(1, 40, rng), 5, true},
      {"one row", test::random_plane(40, 1, rng), 5, true},
      {"one pixel", GrayImage(1, 1, 200), 5, true},
      {"empty", GrayImage(0, 0), 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GrayImage brightness;
    brightness.width = c.plane.width;
    brightness.height = c.plane.height;
    if (c.room)
      brightness.bytes.reserve(ink_map_capacity(c.plane.width, c.plane.height));
    // The bytes are assigned into the reserved buffer because copying the whole plane would not
    // carry its spare capacity along.
    brightness.bytes.assign(c.plane.bytes.begin(), c.plane.bytes.end());

    const std::uint8_t* const memory = brightness.bytes.data();
    const InkMap map = ink_map(brightness, c.k);
    // The brightness must read as before even when its own buffer was used for the padding, since
    // it is needed again below.
    EXPECT_EQ(brightness, c.plane);
    if (c.room) {
      EXPECT_EQ(brightness.bytes.data(), memory); // padded in place, not copied
    }
    // The separate steps run on the untouched plane of the case, so a change ink_map left in
    // brightness could not slip into the expected values.
    const GrayImage background = background_plane(c.plane, c.k);
    const GrayImage ink = ink_plane(c.plane, background);
    EXPECT_EQ(map.ink, ink);
    EXPECT_EQ(map.threshold, otsu_threshold(ink));
    EXPECT_EQ(map.mask, ink_mask(ink, otsu_threshold(ink)));
    // The background is nowhere above the brightness, so subtracting the ink from the brightness
    // gives it back exactly, for example 200 - 180 = 20. The function gets its own copy of the
    // mask.
    EXPECT_EQ(background_under(brightness, map.ink, Mask(map.mask)), background);
  }
}

} // namespace
} // namespace ocr
