// The generator's renderings: smoothing modes and whole-pixel text.
#include "render.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace modelgen {
namespace {

// Checks renderings of installed fonts: the coverage levels of each smoothing, the width of
// sub-pixel glyphs, the pen's snapping under full hinting, and the pieces found inside a zero. The
// tests open their own Renderers from absolute font paths, so a missing font makes the constructor
// throw and the test fail.
const Face dejavu{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 1.0f, 1, 0.0f, 0.0f};

// The distinct values of a plane, whatever their number and place.
std::set<std::uint8_t> levels(const ocr::GrayImage& image) {
  return {image.bytes.begin(), image.bytes.end()};
}

TEST(Rendering, SmoothingDecidesTheCoverageLevels) {
  Renderer renderer(dejavu);
  struct Case {
    const char* name;
    Hinting hinting;
    Smoothing smoothing;
    bool binary;
  };
  const Case cases[] = {
      {"grey, light hinting", Hinting::light, Smoothing::grey, false},
      {"grey, full hinting", Hinting::full, Smoothing::grey, false},
      {"no smoothing", Hinting::full, Smoothing::none, true},
      {"sub-pixel", Hinting::full, Smoothing::subpixel, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char glyph : {'#', '0', '8'}) {
      const auto label = static_cast<std::uint8_t>(glyph);
      const auto cover = renderer.coverage(label, 13, 1.0, c.hinting, 0, 0, c.smoothing);
      ASSERT_TRUE(cover);
      const std::set<std::uint8_t> seen = levels(*cover);
      EXPECT_TRUE(seen.count(255) == 1 || !c.binary);
      // Equality demands both values, so an empty bitmap or a solid block fails as well. The
      // smoothed cases need at least one level in between.
      if (c.binary)
        EXPECT_EQ(seen, (std::set<std::uint8_t>{0, 255}));
      else
        EXPECT_GT(seen.size(), 2u);
    }
  }
}

TEST(Rendering, SubpixelGlyphsAreAsWideAsGreyOnes) {
  // Three sub-pixels make one pixel: a glyph three times as wide would be read as another.
  Renderer renderer(dejavu);
  const auto grey = renderer.coverage('0', 20, 1.0, Hinting::light, 0, 0, Smoothing::grey);
  const auto striped = renderer.coverage('0', 20, 1.0, Hinting::light, 0, 0, Smoothing::subpixel);
  ASSERT_TRUE(grey && striped);
  // Two pixels of leeway allow for the LCD filter, which spreads coverage sideways; unmerged
  // sub-pixels would go far beyond it. The filter does not work across rows, so the heights must
  // be equal.
  EXPECT_LE(striped->width, grey->width + 2);
  EXPECT_GE(striped->width + 2, grey->width);
  EXPECT_EQ(striped->height, grey->height);
}

TEST(Rendering, FullyHintedTextIsSetOnWholePixels) {
  Renderer renderer(dejavu);
  for (const Smoothing smoothing : {Smoothing::grey, Smoothing::none, Smoothing::subpixel}) {
    const RenderStyle style{Hinting::full, 0, 0, Look{20, 230, false}, smoothing};
    std::vector<ocr::Component> at_zero, at_quarter;
    const auto a = renderer.render_text("#1207", 14, style, 0, 4, at_zero);
    // A pen of 16/64 is rounded to (16 + 32) / 64 = 0, the same pixel as the pen at 0, so every
    // byte must match.
    const auto b = renderer.render_text("#1207", 14, style, 16, 4, at_quarter);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->bytes, b->bytes);
  }
  // Light hinting keeps the quarter pixel.
  const RenderStyle light{Hinting::light, 0, 0, Look{20, 230, false}, Smoothing::grey};
  std::vector<ocr::Component> ink;
  // Here the pen is not rounded, so the outline shifts by 16/64 and its edge pixels change.
  EXPECT_NE(renderer.render_text("#1207", 14, light, 0, 4, ink)->bytes,
            renderer.render_text("#1207", 14, light, 16, 4, ink)->bytes);
}

// The guard of a host's own faces keeps templates off the pieces of its glyphs: a dotted zero's
// dot is one, a plain zero has none.
TEST(Rendering, PiecesAreTheComponentsBesideAGlyphsLargest) {
  const Face hack{"/usr/share/fonts/truetype/hack/Hack-Regular.ttf", 1.0f, 1, 0.0f, 0.0f};
  const RenderStyle style{Hinting::full, 0, 0, Look{20, 230, false}, Smoothing::grey};
  for (const std::size_t em : {16u, 24u}) {
    SCOPED_TRACE(em);
    const auto dotted = Renderer(hack).render('0', em, 1.0, style);
    const auto plain = Renderer(dejavu).render('0', em, 1.0, style);
    ASSERT_TRUE(dotted && plain);
    const std::vector<ReadGlyph> dot = read_pieces(*dotted, 5);
    // Stops the test on any other count, since dot[0] is read next.
    ASSERT_EQ(dot.size(), 1u);
    // At em 16 the piece may have at most 7 rows, which tells the dot from the zero around it.
    EXPECT_LT(dot[0].box.height() * 2, em);
    EXPECT_GE(dot[0].box.height(), min_piece_height);
    EXPECT_TRUE(read_pieces(*plain, 5).empty());
  }
}

} // namespace
} // namespace modelgen
