// The causes the diagnosis gives from the geometry of a number's glyphs alone.
#include "diagnose.hpp"

#include <gtest/gtest.h>

namespace quorvel::eval {
namespace {

using ocr::Component;

// Glyph boxes 14 rows high from row 10, each `width` wide, `gap` columns apart, starting at x 10.
std::vector<Component> row_of(std::vector<std::size_t> widths, std::size_t gap) {
  std::vector<Component> boxes;
  std::size_t x = 10;
  for (std::size_t w : widths) {
    boxes.push_back(Component{x, 10, x + w - 1, 23, w * 14});
    x += w + gap;
  }
  return boxes;
}

TEST(Geometry, NamesTheRuleThatRefusesANumber) {
  struct Case {
    const char* name;
    std::vector<Component> boxes;
    const char* digits;
    bool wide;
    bool colon;
    std::size_t plane_width;
    const char* cause; // nullptr: admitted
  };
  auto taller_last = [] {
    auto b = row_of({12, 8, 8}, 2);
    b.back().y0 = 6; // 18 rows against the '#''s 14
    return b;
  };
  auto low_single = [] {
    auto b = row_of({12, 8}, 2);
    b[1].y0 += 2; // the digit's top below the '#''s
    b[1].y1 += 2;
    return b;
  };
  const Case cases[] = {
      {"even digits", row_of({12, 8, 8, 8}, 2), "482", true, false, 200, nullptr},
      {"a narrow '1'", row_of({12, 8, 4, 8}, 2), "412", true, false, 200, nullptr},
      {"a '1' as wide as its neighbours", row_of({12, 8, 7, 8}, 2), "412", true, false, 200,
       "'1' as wide as the digits"},
      {"a '1' one pixel narrower passes a narrow '#'", row_of({12, 8, 7, 8}, 2), "412", false,
       false, 200, nullptr},
      {"a gap of 5 over a '#' 14 high ends the walk", row_of({12, 8, 8}, 5), "48", true, false, 200,
       "gap inside the number"},
      {"a digit taller than the '#'", taller_last(), "48", true, false, 200,
       "digit height off the '#'"},
      {"a single digit lower than the '#'", low_single(), "4", true, false, 200,
       "single digit rows"},
      {"a colon behind a narrow '#'", row_of({12, 8, 8}, 2), "48", false, true, 200,
       "colon behind a narrow '#'"},
      {"a colon behind a wide '#'", row_of({12, 8, 8}, 2), "48", true, true, 200, nullptr},
      {"the reach beyond the region", row_of({12, 8, 8}, 2), "48", true, false, 55, "region edge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto loss = refused_by_geometry(c.boxes, c.digits, c.wide, c.colon, c.plane_width, 100);
    if (c.cause == nullptr) {
      EXPECT_FALSE(loss) << loss->cause;
    } else {
      ASSERT_TRUE(loss);
      EXPECT_EQ(loss->cause, c.cause);
      EXPECT_EQ(loss->blame, Blame::rule);
    }
  }
}

// Bright bars `stroke` columns wide on a dark plane, 20 rows high, with 30 columns of margin.
ocr::GrayImage bars(std::size_t stroke) {
  ocr::GrayImage plane(120, 80, 30);
  for (const std::size_t x0 : {std::size_t{30}, std::size_t{60}})
    for (std::size_t y = 30; y < 50; ++y)
      for (std::size_t x = x0; x < x0 + stroke; ++x)
        plane.at(x, y) = 200;
  return plane;
}

TEST(Strokes, TheKernelDecidesWhetherTheInkMapKeepsThem) {
  const Component number{28, 28, 90, 52, 0};
  EXPECT_FALSE(strokes_wider_than_kernel(bars(2), number, 5));
  EXPECT_FALSE(strokes_wider_than_kernel(bars(4), number, 5));
  EXPECT_TRUE(strokes_wider_than_kernel(bars(5), number, 5));
  EXPECT_TRUE(strokes_wider_than_kernel(bars(12), number, 9));
  EXPECT_FALSE(strokes_wider_than_kernel(bars(8), number, 9));
  EXPECT_FALSE(strokes_wider_than_kernel(ocr::GrayImage(120, 80, 30), number, 5)); // no text
}

} // namespace
} // namespace quorvel::eval
