#include "ring.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ocr {
namespace {

// Brightness and ink planes of glyphs drawn on a background of 30: ink = brightness - 30.
struct Glyphs {
  GrayImage brightness;
  GrayImage ink;
  Glyphs(std::size_t w, std::size_t h) : brightness(w, h, 30), ink(w, h, 0) {}
  Glyphs& draw(std::size_t x, std::size_t y, std::size_t w, std::size_t h, std::uint8_t value) {
    for (std::size_t r = y; r < y + h; ++r)
      for (std::size_t c = x; c < x + w; ++c) {
        brightness.at(c, r) = value;
        ink.at(c, r) = static_cast<std::uint8_t>(value - 30);
      }
    return *this;
  }
};

constexpr std::uint8_t threshold = 40;

// Records what the check asked; answers with fixed scores and contrast.
struct Recorder {
  ClassScores scores{};
  std::optional<float> contrast;
  std::vector<GrayImage> scored;
  std::vector<std::string> contrasts; // "style first second start end"
  RingScorer scorer() {
    return RingScorer{
        [this](const GrayImage& plane, const Component&, std::uint8_t) {
          scored.push_back(plane);
          return scores;
        },
        [this](const GrayImage&, const Component&, std::uint8_t style, std::uint8_t first,
               std::uint8_t second, std::size_t start, std::size_t end) {
          contrasts.push_back(std::to_string(style) + " " + char(first) + " " + char(second) + " " +
                              std::to_string(start) + " " + std::to_string(end));
          return contrast;
        }};
  }
};

// Three glyphs side by side on rows 2..11; the middle one may carry a brighter row.
Glyphs three_glyphs(std::uint8_t middle_row_top) {
  Glyphs g(30, 14);
  g.draw(2, 2, 4, 10, 200).draw(10, 2, 4, 10, 200).draw(18, 2, 4, 10, 200);
  g.draw(10, 6, 4, 1, middle_row_top);
  return g;
}
const std::vector<Component> three_boxes = {
    {2, 2, 5, 11, 40}, {10, 2, 13, 11, 40}, {18, 2, 21, 11, 40}};

TEST(RingCheck, UnusableGeometryIsARing) {
  Glyphs g = three_glyphs(200);
  Recorder recorder;
  std::vector<Component> beyond = three_boxes;
  beyond[2].x1 = 30; // one column past the plane
  EXPECT_TRUE(ring_check(g.brightness, g.ink, threshold, beyond, "#12", 1, recorder.scorer()));
  Glyphs narrower = g;
  narrower.ink = GrayImage(29, 14);
  EXPECT_TRUE(ring_check(narrower.brightness, narrower.ink, threshold, three_boxes, "#12", 1,
                         recorder.scorer()));
  EXPECT_TRUE(recorder.scored.empty());
  EXPECT_FALSE(ring_check(g.brightness, g.ink, threshold, {}, "", 1, recorder.scorer()));
}

TEST(RingCheck, ARowBrighterThanItsNeighboursByMoreThan40IsARing) {
  struct Case {
    std::string name;
    std::uint8_t middle_top;
    bool ring;
  };
  const std::vector<Case> cases = {
      {"even ink", 200, false}, {"40 brighter", 240, false}, {"41 brighter", 241, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Glyphs g = three_glyphs(c.middle_top);
    Recorder recorder;
    // No digit in the text: only the bright-row test speaks.
    EXPECT_EQ(ring_check(g.brightness, g.ink, threshold, three_boxes, "#::", 1, recorder.scorer()),
              c.ring);
  }
}

TEST(RingCheck, GlyphsOnOtherRowsGiveNoReference) {
  Glyphs g(30, 30);
  g.draw(2, 2, 4, 8, 200).draw(10, 11, 4, 8, 250); // rows 2..9 and 11..18: two rows apart
  Recorder recorder;
  const std::vector<Component> boxes = {{2, 2, 5, 9, 32}, {10, 11, 13, 18, 32}};
  EXPECT_FALSE(ring_check(g.brightness, g.ink, threshold, boxes, "#1", 1, recorder.scorer()));
  EXPECT_TRUE(recorder.scored.empty()); // no reference, so nothing is kept by the recut
  // One row closer and the brighter glyph is compared.
  g.draw(10, 10, 4, 1, 250);
  const std::vector<Component> touching = {{2, 2, 5, 9, 32}, {10, 10, 13, 18, 36}};
  EXPECT_TRUE(ring_check(g.brightness, g.ink, threshold, touching, "#1", 1, recorder.scorer()));
}

TEST(RingCheck, RecutKeepsOrdinaryInkFromTheInkPlaneWithAMarginColumn) {
  // The middle glyph holds one pixel 30 brighter than its row reference (still no bright row)
  // and one pixel far too dim to keep.
  Glyphs g = three_glyphs(200);
  g.draw(11, 4, 1, 1, 230).draw(12, 8, 1, 1, 160);
  Recorder recorder;
  recorder.scores.present = 0;
  EXPECT_FALSE(ring_check(g.brightness, g.ink, threshold, three_boxes, "#5", 1, recorder.scorer()));
  ASSERT_EQ(recorder.scored.size(), 1u); // the '#' glyph is passed over
  const GrayImage& recut = recorder.scored[0];
  EXPECT_EQ(recut.width, 6u); // columns 9..14
  EXPECT_EQ(recut.height, 10u);
  EXPECT_EQ(recut.at(0, 0), 0);   // the margin column
  EXPECT_EQ(recut.at(1, 0), 170); // ink-plane value of an ordinary pixel
  EXPECT_EQ(recut.at(2, 2), 0);   // 230 is more than 20 above the reference
  EXPECT_EQ(recut.at(3, 6), 0);   // 160 is more than 35 below it
  EXPECT_EQ(recut.at(3, 5), 170);
}

TEST(RingCheck, ADigitReadAsAnotherClassWithoutItsBrightInkIsARing) {
  struct Case {
    std::string name;
    float own, other;
    bool ring;
  };
  const std::vector<Case> cases = {
      {"other at 0.7 and 0.06 ahead", 0.64f, 0.7f, true},
      {"other just below 0.7", 0.5f, 0.6999f, false},
      {"other ahead by less than 0.06", 0.66f, 0.7f, false},
      {"own digit best", 0.9f, 0.8f, false},
      {"own score NaN", std::nanf(""), 0.9f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Glyphs g = three_glyphs(200);
    Recorder recorder;
    recorder.scores.present = 1;
    recorder.scores.scores.fill(no_score);
    recorder.scores.scores[3] = c.own;    // the text's digit '3'
    recorder.scores.scores[10] = c.other; // '#' counts among the other classes
    EXPECT_EQ(ring_check(g.brightness, g.ink, threshold, three_boxes, "#33", 1, recorder.scorer()),
              c.ring);
  }
}

TEST(RingCheck, AsksForTheLookAlikeOnlyOfEightsInNarrowAndSixesInWideGlyphs) {
  struct Case {
    std::string text;
    std::uint8_t style;
    std::vector<std::string> asked;
  };
  const std::vector<Case> cases = {
      {"#88", 0, {"0 8 6 0 8", "0 8 6 0 8"}},
      {"#66", 0, {}},
      {"#66", 1, {"1 6 5 5 12", "1 6 5 5 12"}},
      {"#88", 1, {}},
      {"#8", 0, {"0 8 6 0 8"}}, // a text shorter than the glyphs leaves the last one out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " style " + std::to_string(c.style));
    Glyphs g = three_glyphs(200);
    Recorder recorder;
    recorder.contrast = 0.0f;
    EXPECT_FALSE(ring_check(g.brightness, g.ink, threshold, three_boxes, c.text, c.style,
                            recorder.scorer()));
    EXPECT_EQ(recorder.contrasts, c.asked);
  }
  Glyphs g = three_glyphs(200);
  Recorder recorder;
  recorder.contrast = -0.01f;
  EXPECT_TRUE(ring_check(g.brightness, g.ink, threshold, three_boxes, "#8", 0, recorder.scorer()));
}

} // namespace
} // namespace ocr
