/*
 * Checks the functions that decide whether bright or faint surroundings could hide a glyph next to
 * a reading. The cases paint a small plane set through Scene, measure the reading's ink with
 * reading_ink and pass it to zone_is_blind, which looks along the rows to the right, or to
 * disc_is_blind, which looks around a point. The calculations effective_background, ink_stats,
 * surround_levels and squared_distance are pinned separately, mainly at the values where their
 * answers change. Boxes include all four edges, while Scene takes a corner with a width and a
 * height.
 */
#include "blind.hpp"

#include "scene.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ocr {
namespace {

using test::Scene;

// The levels in the zone and disc cases, such as 130 passing and 150 being blind, go with these
// margins and the scene's ink of 200; changing either can shift which cases sit at a limit.
constexpr std::int32_t blind_margin = 20;
constexpr std::int32_t ink_margin = 30;

TEST(EffectiveBackground, LiftsFlatPixelsNearBrightSurrounds) {
  // The two levels differ so that each limit can be traced to its own one: 139 misses the lower
  // limit of 160 - 20 = 140, and 176 exceeds the upper limit of 150 + 25 = 175.
  const SurroundLevels levels{150, 160}; // rightmost, highest
  struct Case {
    std::string name;
    std::int32_t e, g;
    std::optional<SurroundLevels> levels;
    std::int32_t expected;
  };
  const std::vector<Case> cases = {
      // round(0.3 * 150) + 85 = 130, min with 150, max with 150 - 40.
      {"flat pixel between the levels", 150, 150, levels, 130},
      {"e - g of exactly 25 still lifts", 175, 150, levels, 135},
      {"e - g of 26 keeps the background", 176, 150, levels, 150},
      {"darker than its background", 100, 150, levels, 130},
      {"background at highest - 20", 140, 140, levels, 127}, // round(0.3 * 140) + 85
      {"background at highest - 21", 139, 139, levels, 139},
      {"background above rightmost + 25", 176, 176, levels, 176},
      {"no levels", 150, 150, std::nullopt, 150},
      {"rounding half away from zero", 135, 135, SurroundLevels{150, 150},
       126}, // 0.3 * 135 = 40.5 -> 41
      {"the brightness minus threshold can win", 150, 150, SurroundLevels{150, 150}, 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The third argument, 40, is subtracted from e to give a floor for the lifted value: with e =
    // 175 and g = 150 the formula gives 130, but 175 - 40 = 135 wins. Without a lift, as for e =
    // 176, g comes back unchanged.
    EXPECT_EQ(effective_background(c.e, c.g, 40, c.levels), c.expected);
  }
}

TEST(InkStats, TakesTheLowerMedianAndTheFaintestGlyphPeak) {
  Scene scene(20, 10, 30);
  // The faint stroke at column 8 lies in the reading box but in no glyph box: its two pixels of
  // 100 enter the median, yet do not lower the faintest peak from 180.
  scene.ink(2, 2, 1, 4, 200).ink(5, 2, 1, 4, 180).ink(8, 2, 1, 2, 100);
  const Box reading{0, 0, 19, 9};
  const Box glyphs[] = {{2, 2, 2, 5}, {5, 2, 5, 5}, {12, 2, 13, 5}}; // the last holds no ink
  // Ink values: 100 x2, 180 x4, 200 x4 -> sorted index (10 - 1) / 2 = 4 is 180.
  EXPECT_EQ(ink_stats(scene.planes, reading, glyphs), (InkStats{180, 180}));

  // Both figures are needed for a result. In the first two calls the reading has ink but no glyph
  // box supplies a peak; in the last the glyphs have ink, but columns 15 to 19 of the reading box
  // have none.
  const Box inkless_glyphs[] = {{12, 2, 13, 5}};
  EXPECT_EQ(ink_stats(scene.planes, reading, inkless_glyphs), std::nullopt);
  EXPECT_EQ(ink_stats(scene.planes, reading, {}), std::nullopt);
  EXPECT_EQ(ink_stats(scene.planes, Box{15, 0, 19, 9}, glyphs), std::nullopt);
}

// One glyph of ink 220 in rows 10..19 over a background of glyph_background, with plain bands of
// brightness band in rows 6, 7, 22 and 23.
Scene banded_glyph(std::uint8_t band, std::uint8_t glyph_background) {
  // Rows 8, 9, 20 and 21 keep the scene's 30, which leaves a gap of two rows between the glyph and
  // each band.
  Scene scene(30, 30, 30);
  scene.plain(8, 10, 8, 10, glyph_background).ink(10, 10, 2, 10, 220);
  scene.plain(8, 6, 8, 2, band).plain(8, 22, 8, 2, band);
  return scene;
}

TEST(SurroundLevels, CountsOnlyBrightSurroundsWellAboveTheBackground) {
  const Box glyph[] = {{10, 10, 11, 19}};
  struct Case {
    std::string name;
    std::uint8_t band, glyph_background;
    std::optional<SurroundLevels> expected;
  };
  // Each limit is met from both sides. A band of 119 fails although it is far above the 30 behind
  // the glyph, and 134 over 120 fails although it is bright enough, so both conditions must hold.
  const std::vector<Case> cases = {
      {"quartile 120 counts", 120, 30, SurroundLevels{120, 120}},
      {"quartile 119 is not bright", 119, 30, std::nullopt},
      {"middle difference of exactly 15", 135, 120, SurroundLevels{135, 135}},
      {"middle difference of 14", 134, 120, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene scene = banded_glyph(c.band, c.glyph_background);
    EXPECT_EQ(surround_levels(scene.planes, glyph), c.expected);
  }
}

TEST(SurroundLevels, SkipsGlyphsWithoutPlainBandsAndKeepsTheRightmostGlyphsLevel) {
  Scene scene = banded_glyph(150, 30);
  // Bands of all ink contribute nothing.
  Scene inked = banded_glyph(150, 30);
  // This ink covers both bands completely, so the glyph has no plain surround to measure and
  // yields no level at all.
  inked.ink(8, 6, 8, 2, 255).ink(8, 22, 8, 2, 255);
  const Box glyph[] = {{10, 10, 11, 19}};
  EXPECT_EQ(surround_levels(inked.planes, glyph), std::nullopt);

  // A second, brighter-banded glyph to the left: highest follows it, rightmost does not.
  scene.plain(0, 6, 6, 2, 200).plain(0, 22, 6, 2, 200).ink(2, 10, 2, 10, 250);
  // The right-hand glyph is listed first, so the expected 150 follows from its column and not from
  // its place in the list.
  const Box glyphs[] = {{10, 10, 11, 19}, {2, 10, 3, 19}};
  EXPECT_EQ(surround_levels(scene.planes, glyphs), (SurroundLevels{150, 200}));
  // A glyph box at the plane's top edge: its upper bands lie outside and are skipped.
  const Box top_glyph[] = {{10, 0, 11, 3}};
  Scene top(30, 30, 30);
  // The band on rows 6 and 7 is two rows below the glyph, as in banded_glyph. One usable band is
  // enough to give a level.
  top.ink(10, 0, 2, 4, 220).plain(8, 6, 8, 2, 150);
  EXPECT_EQ(surround_levels(top.planes, top_glyph), (SurroundLevels{150, 150}));
}

// A reading of two glyphs (ink 200) on a dark background, with room to its right.
Scene reading_scene() {
  Scene scene(60, 30, 30);
  scene.ink(10, 10, 2, 10, 200).ink(16, 10, 2, 10, 200);
  return scene;
}
constexpr Box reading_box{10, 10, 17, 19};
constexpr Box reading_glyphs[] = {{10, 10, 11, 19}, {16, 10, 17, 19}};

TEST(ZoneIsBlind, LooksAlongTheReadingsRowsUpToItsReach) {
  struct Case {
    std::string name;
    std::function<void(Scene&)> draw;
    std::size_t reach;
    bool blind;
  };
  // The reach is an absolute column, not a width: the panel starts at column 30, so 40 sees it and
  // 29 stops just short. The rows examined extend one beyond the reading, so below a box ending at
  // row 19 a panel on row 20 counts and one on row 21 does not. A reach of 5, left of the box,
  // leaves nothing to examine even with the whole plane at 150.
  const std::vector<Case> cases = {
      {"clean zone", [](Scene&) {}, 40, false},
      {"bright panel inside the reach", [](Scene& s) { s.plain(30, 5, 10, 20, 150); }, 40, true},
      {"bright panel beyond the reach", [](Scene& s) { s.plain(30, 5, 10, 20, 150); }, 29, false},
      {"bright panel one row below the reading", [](Scene& s) { s.plain(25, 20, 5, 1, 150); }, 40,
       true},
      {"bright panel two rows below the reading", [](Scene& s) { s.plain(25, 21, 5, 5, 150); }, 40,
       false},
      {"panel just too dim to hide the glyphs", [](Scene& s) { s.plain(25, 12, 1, 3, 130); }, 40,
       false},
      {"ink on it, faint against its background",
       [](Scene& s) { s.plain(25, 12, 1, 3, 130).ink(25, 12, 1, 3, 175); }, 40, true},
      {"plain ink on the dark background", [](Scene& s) { s.ink(25, 12, 1, 3, 80); }, 40, false},
      {"reach left of the reading",
       [](Scene& s) { s.plain(0, 0, 60, 30, 150).ink(10, 10, 2, 10, 255); }, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case because draw changes it. The ink is measured after drawing, so
    // whatever is painted over the glyphs enters the reading's own measurement too.
    Scene scene = reading_scene();
    c.draw(scene);
    EXPECT_EQ(zone_is_blind(scene.planes, reading_box, c.reach,
                            reading_ink(scene.planes, reading_box, reading_glyphs), blind_margin,
                            ink_margin),
              c.blind);
  }
}

TEST(BlindTests, AnswerYesWhenTheReadingHasNoInk) {
  const Scene scene(60, 30, 30);
  // A uniform plane gives no ink to compare the surroundings with, so nothing shows that a
  // neighbouring glyph would be visible, and both checks answer blind.
  const ReadingInk ink = reading_ink(scene.planes, reading_box, reading_glyphs);
  EXPECT_TRUE(zone_is_blind(scene.planes, reading_box, 40, ink, blind_margin, ink_margin));
  EXPECT_TRUE(disc_is_blind(scene.planes, 5, 5, 100, ink, blind_margin, false));
}

TEST(DiscIsBlind, LooksOnlyWithinTheDistanceOfTheReading) {
  struct Case {
    std::string name;
    std::function<void(Scene&)> draw;
    std::int64_t px, py;
    std::uint64_t d2;
    bool far;
    bool blind;
  };
  auto bright_pixel = [](std::size_t x, std::size_t y, std::uint8_t v) {
    // Captures by value, because the returned lambda runs after the parameters of bright_pixel are
    // gone.
    return [=](Scene& s) { s.plain(x, y, 1, 1, v); };
  };
  // d2 is a squared radius and its edge counts. Around (40, 15) with 25, the pixel (45, 15) is
  // exactly 25 away and is seen, while (46, 15) gives 36 and (44, 19) gives 16 + 16 = 32. The last
  // case measures d2 from the point to the reading's corner at (10, 10), so the disc takes in (0,
  // 0) although its centre is far off the plane.
  const std::vector<Case> cases = {
      {"point on the reading examines only its pixel", bright_pixel(13, 15, 150), 12, 15, 0, false,
       false},
      {"bright pixel under the point", bright_pixel(12, 15, 150), 12, 15, 0, false, true},
      {"bright pixel at the disc's edge", bright_pixel(45, 15, 150), 40, 15, 25, false, true},
      {"bright pixel just outside the disc", bright_pixel(46, 15, 150), 40, 15, 25, false, false},
      {"bright pixel in the corner of the square", bright_pixel(44, 19, 150), 40, 15, 25, false,
       false},
      {"far: a level of 75 is blind against a peak capped at 130", bright_pixel(40, 15, 75), 40, 15,
       4, true, true},
      {"near: the same level is not", bright_pixel(40, 15, 75), 40, 15, 4, false, false},
      {"point far outside the plane", bright_pixel(0, 0, 150), -1000000000, -1000000000,
       squared_distance(1000000010, 1000000010), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene = reading_scene();
    c.draw(scene);
    EXPECT_EQ(disc_is_blind(scene.planes, c.px, c.py, c.d2,
                            reading_ink(scene.planes, reading_box, reading_glyphs), blind_margin,
                            c.far),
              c.blind);
  }
}

TEST(SquaredDistance, SaturatesInsteadOfOverflowing) {
  EXPECT_EQ(squared_distance(3, -4), 25u);
  // 2^32 - 1 is the largest offset whose square still fits in 64 bits, so it must come back exact.
  EXPECT_EQ(squared_distance(-(std::int64_t{1} << 32) + 1, 0), 0xFFFFFFFE00000001u);
  EXPECT_EQ(squared_distance(std::int64_t{1} << 32, 0), UINT64_MAX);
  EXPECT_EQ(squared_distance(std::int64_t{1} << 31, std::int64_t{1} << 31), std::uint64_t{1} << 63);
  // Each square fits by itself here but their sum does not, so the addition has to saturate as
  // well as the multiplication.
  EXPECT_EQ(squared_distance(0xFFFFFFFF, 0xFFFFFFFF), UINT64_MAX);
}

} // namespace
} // namespace ocr
