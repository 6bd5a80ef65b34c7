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

// Two dots of a colon, 3 by 3, one on the baseline of the glyph row and one above it, `gap`
// columns after the last box.
std::vector<Component> colon_after(const std::vector<Component>& boxes, std::size_t gap) {
  const std::size_t x = boxes.back().x1 + 1 + gap;
  return {Component{x, 14, x + 2, 16, 9}, Component{x, 21, x + 2, 23, 9}};
}

// The core's walk and verdict on the glyph boxes alone, in the diagnosis's words.
TEST(Geometry, NamesTheRuleThatRefusesANumber) {
  struct Case {
    const char* name;
    std::vector<Component> boxes;
    const char* digits;
    bool wide;
    std::vector<Component> colon;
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
  auto overlapping = [] {
    auto b = row_of({12, 8, 8}, 2);
    b[2].x0 -= 3; // starts inside the digit before it
    return b;
  };
  auto off_rows = [] {
    auto b = row_of({12, 8, 8, 8}, 2);
    b[2].y0 += 2; // its top two rows below the other digits' on a '#' 14 high
    return b;
  };
  auto one_in_a_digits_cell = [] {
    auto b = row_of({12, 8, 4, 8, 8, 8}, 2);
    for (std::size_t i = 2; i < b.size(); ++i) {
      const std::size_t shift = i == 2 ? 2 : 4; // two more columns on each side of the '1'
      b[i].x0 += shift;
      b[i].x1 += shift;
    }
    return b;
  };
  auto small = [] {
    auto b = row_of({6, 4, 4}, 1);
    for (Component& c : b)
      c.y0 = 16; // 8 rows
    return b;
  };
  const Case cases[] = {
      {"even digits", row_of({12, 8, 8, 8}, 2), "482", true, {}, 200, nullptr},
      {"a narrow '1'", row_of({12, 8, 4, 8}, 2), "412", true, {}, 200, nullptr},
      {"a '1' as wide as its neighbours",
       row_of({12, 8, 7, 8}, 2),
       "412",
       true,
       {},
       200,
       "'1' as wide as the digits"},
      {"a '1' one pixel narrower passes a narrow '#'",
       row_of({12, 8, 7, 8}, 2),
       "412",
       false,
       {},
       200,
       nullptr},
      {"a '1' in a digit's cell",
       one_in_a_digits_cell(),
       "41288",
       true,
       {},
       200,
       "'1' spaced like the digits"},
      {"a gap of 5 over a '#' 14 high ends the walk",
       row_of({12, 8, 8}, 5),
       "48",
       true,
       {},
       200,
       "gap inside the number"},
      {"a gap of 20 ends the walk with nothing after it to block",
       row_of({12, 8, 8}, 20),
       "48",
       true,
       {},
       200,
       "gap inside the number"},
      {"a digit taller than the '#'",
       taller_last(),
       "48",
       true,
       {},
       200,
       "digit height off the '#'"},
      {"a digit that starts inside the one before",
       overlapping(),
       "48",
       true,
       {},
       200,
       "glyphs overlap"},
      {"a single digit lower than the '#'", low_single(), "4", true, {}, 200, "single digit rows"},
      {"digits off the common rows", off_rows(), "482", true, {}, 200, "digit rows differ"},
      {"a digit wider than the others",
       row_of({12, 8, 12, 8}, 2),
       "482",
       true,
       {},
       200,
       "digit widths differ"},
      {"a '#' under the smallest height", small(), "48", true, {}, 200, "too small"},
      {"a colon behind a narrow '#'", row_of({12, 8, 8}, 2), "48", false,
       colon_after(row_of({12, 8, 8}, 2), 1), 200, "colon behind a narrow '#'"},
      {"a colon behind a wide '#'", row_of({12, 8, 8}, 2), "48", true,
       colon_after(row_of({12, 8, 8}, 2), 1), 200, nullptr},
      {"the reach beyond the region", row_of({12, 8, 8}, 2), "48", true, {}, 55, "region edge"},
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

// The words for a gap the checks refuse depend on whether a '1' borders it: the '1''s spacing.
TEST(Geometry, AGapBesideAOneIsTheOnesSpacing) {
  const std::vector<Component> boxes = row_of({12, 8, 4, 8, 8}, 2);
  struct Case {
    const char* digits;
    std::size_t right; // the box after the gap
    const char* cause;
  };
  const Case cases[] = {
      {"4128", 2, "'1' spaced like the digits"}, // the gap in front of the '1'
      {"4128", 3, "'1' spaced like the digits"}, // the gap after it
      {"4128", 4, "digit gaps differ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.right);
    const ocr::Decision gap{ocr::Rule::GapInsideNumber,
                            {ocr::box_of(boxes[c.right - 1]), ocr::box_of(boxes[c.right])},
                            {}};
    const auto loss = refused_by_rule(gap, boxes, c.digits);
    ASSERT_TRUE(loss);
    EXPECT_EQ(loss->cause, c.cause);
  }
  EXPECT_EQ(refused_by_rule({ocr::Rule::MixedStyles, {}, {}}, boxes, "4128")->blame, Blame::table);
  EXPECT_EQ(refused_by_rule({ocr::Rule::SpeckReadAsGlyph, {}, {}}, boxes, "4128")->cause,
            "speck read as a glyph");
  // The final choice's rules are named from its own step, not here.
  EXPECT_FALSE(refused_by_rule({ocr::Rule::Ring, {}, {}}, boxes, "4128"));
}

// A dark 160 x 64 capture to draw light pixels on.
struct DarkCapture {
  cli::CaptureImage image;
  explicit DarkCapture(const char* name)
      : image{name, 160, 64, std::vector<std::uint8_t>(160 * 64 * 4, 30)} {}
  void light(std::int32_t x, std::int32_t y) {
    for (std::size_t c = 0; c < 3; ++c)
      image.bgra[(static_cast<std::size_t>(y) * 160 + static_cast<std::size_t>(x)) * 4 + c] = 230;
  }
};

// A dark capture with light hollow boxes (strokes 2 wide) of the given heights, 10 wide, 6 apart,
// their bottoms on row 40, from column 20.
LoadedCase boxes_capture(const Case& source, std::vector<std::int32_t> heights) {
  DarkCapture capture("boxes");
  std::int32_t x0 = 20;
  for (const std::int32_t h : heights) {
    for (std::int32_t y = 41 - h; y < 41; ++y)
      for (std::int32_t x = x0; x < x0 + 10; ++x)
        if (y < 43 - h || y > 38 || x < x0 + 2 || x >= x0 + 8)
          capture.light(x, y);
    x0 += 16;
  }
  return LoadedCase{&source, {capture.image}};
}

// The number "#12" on the whole of a dark capture, its box recorded, the point on it.
Case number_case(std::int32_t point_x, std::int32_t point_y, std::array<std::int64_t, 4> box) {
  Case source;
  source.point = {point_x, point_y};
  source.region = {0, 0, 160, 64};
  source.reference_height = 1080;
  source.expect = {Expectation::Kind::digits, "12", 0};
  source.box = box;
  return source;
}

TEST(HashHeight, IsTheFirstGlyphInTheNumbersBox) {
  Case source = number_case(40, 34, {19, 20, 70, 40});
  EXPECT_EQ(hash_height(boxes_capture(source, {11, 16, 16})), 11u);
  EXPECT_EQ(hash_height(boxes_capture(source, {16, 11, 11})), 16u);
  // Nothing inside the box, or no box: no height.
  source.box = std::array<std::int64_t, 4>{100, 20, 150, 40};
  EXPECT_FALSE(hash_height(boxes_capture(source, {11, 16, 16})));
  source.box.reset();
  EXPECT_FALSE(hash_height(boxes_capture(source, {11, 16, 16})));
}

// Three light 'Z's 8 wide and 16 high, strokes 2 wide, on a dark capture from column 20, bottoms
// on row 40: every column of a 'Z' carries about the same ink. `bridged`: 3 columns apart,
// joined by a bar one row high; otherwise side by side, their bars running into each other.
LoadedCase joined_capture(const Case& source, bool bridged) {
  DarkCapture capture("joined");
  const std::int32_t step = bridged ? 11 : 8;
  for (std::int32_t b = 0; b < 3; ++b) {
    const std::int32_t x0 = 20 + b * step;
    for (std::int32_t x = x0; x < x0 + 8; ++x)
      for (const std::int32_t y : {25, 26, 39, 40})
        capture.light(x, y);
    for (std::int32_t y = 27; y < 39; ++y) {
      const std::int32_t x = x0 + 6 - (y - 27) * 6 / 11;
      capture.light(x, y);
      capture.light(x + 1, y);
    }
  }
  if (bridged)
    for (std::int32_t x = 20; x < 20 + 2 * step + 8; ++x)
      capture.light(x, 33);
  return LoadedCase{&source, {capture.image}};
}

// Glyphs no table lets the reader cut apart are the splitter's rule; glyphs it could cut, had
// the table read their pieces, stay the table's.
TEST(Diagnose, GlyphsJoinedByHeavyInkAreSplittingsRule) {
  const Case source = number_case(23, 32, {19, 24, 62, 41});
  const Loss side_by_side = diagnose(joined_capture(source, false));
  EXPECT_EQ(side_by_side.cause, "glyphs joined past cutting");
  EXPECT_EQ(side_by_side.blame, Blame::rule);
  EXPECT_EQ(diagnose(joined_capture(source, true)).blame, Blame::table);
}

} // namespace
} // namespace quorvel::eval
