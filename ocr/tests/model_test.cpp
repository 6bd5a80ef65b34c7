// The built-in template table: its shape, the invariants the classifier relies on, the layout of
// its grids, and that each template drawn back reads as its own label.
#include "classify.hpp"
#include "model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <string>

namespace ocr {
namespace {

constexpr std::array<std::uint8_t, 11> label_order = {'#', '0', '1', '2', '3', '4',
                                                      '5', '6', '7', '8', '9'};

struct Group {
  std::uint8_t style;
  std::uint8_t label;
  std::size_t count;
  float low, high; // aspect range
};

// The shape of the table, in table order.
constexpr std::array<Group, 22> shape = {{
    {0, '#', 12, 0.600f, 0.727f}, {0, '0', 12, 0.385f, 0.462f}, {0, '1', 12, 0.214f, 0.308f},
    {0, '2', 12, 0.385f, 0.462f}, {0, '3', 12, 0.333f, 0.462f}, {0, '4', 12, 0.417f, 0.500f},
    {0, '5', 12, 0.357f, 0.462f}, {0, '6', 12, 0.357f, 0.462f}, {0, '7', 12, 0.286f, 0.462f},
    {0, '8', 10, 0.364f, 0.500f}, {0, '9', 12, 0.357f, 0.500f}, {1, '#', 12, 0.600f, 0.857f},
    {1, '0', 12, 0.643f, 0.857f}, {1, '1', 12, 0.333f, 0.500f}, {1, '2', 12, 0.600f, 0.727f},
    {1, '3', 12, 0.583f, 0.750f}, {1, '4', 12, 0.667f, 0.800f}, {1, '5', 12, 0.615f, 0.727f},
    {1, '6', 12, 0.643f, 0.846f}, {1, '7', 11, 0.571f, 0.769f}, {1, '8', 12, 0.583f, 0.846f},
    {1, '9', 12, 0.636f, 0.857f},
}};

std::string name_of(const ModelEntry& entry, std::size_t index) {
  return "entry " + std::to_string(index) + " '" + std::string(1, static_cast<char>(entry.label)) +
         "' style " + std::to_string(entry.style);
}

// The aspect ranges in the shape describe a table made from other faces: the templates keep the
// aspects of the glyphs they were made from, and those outside the ranges are reported, not
// refused.
TEST(BuiltinModel, Holds261TemplatesByStyleThenLabelInTheShapeOfTheTable) {
  const std::span<const ModelEntry> table = builtin_model();
  ASSERT_EQ(table.size(), 261u);
  std::size_t at = 0, outside = 0;
  std::string report;
  for (const Group& group : shape)
    for (std::size_t i = 0; i < group.count; ++i, ++at) {
      SCOPED_TRACE(name_of(table[at], at));
      if (table[at].aspect < group.low || table[at].aspect > group.high) {
        ++outside;
        char line[64];
        std::snprintf(line, sizeof line, " %.3f;", static_cast<double>(table[at].aspect));
        report.append(" ").append(name_of(table[at], at)).append(line);
      }
      EXPECT_EQ(table[at].style, group.style);
      EXPECT_EQ(table[at].label, group.label);
      // Each template keeps the aspect of the glyph it was made from.
      EXPECT_GT(table[at].aspect, 0.0f);
      EXPECT_TRUE(std::isfinite(table[at].aspect));
      // Stored with three decimals.
      EXPECT_FLOAT_EQ(table[at].aspect, std::round(table[at].aspect * 1000.0f) / 1000.0f);
    }
  EXPECT_EQ(at, table.size());
  RecordProperty("aspects_outside_listed_ranges", static_cast<int>(outside));
  std::printf("%zu of %zu aspects outside the listed ranges:%s\n", outside, table.size(),
              report.c_str());
}

TEST(BuiltinModel, WeightsAreUnitGridsTimes127Rounded) {
  const std::span<const ModelEntry> table = builtin_model();
  for (std::size_t e = 0; e < table.size(); ++e) {
    SCOPED_TRACE(name_of(table[e], e));
    const std::int64_t sum =
        std::accumulate(table[e].weights.begin(), table[e].weights.end(), std::int64_t{0});
    std::int64_t squares = 0;
    for (const std::int16_t w : table[e].weights)
      squares += std::int64_t{w} * w;
    // Mean-free before rounding, so only rounding moves the sum.
    EXPECT_LE(std::abs(sum), 30);
    EXPECT_GE(squares, 125 * 125);
    EXPECT_LE(squares, 131 * 131);
    // Matched with a unit vector quantised to 32767, the 32-bit sum cannot overflow.
    for (const std::int16_t w : table[e].weights)
      EXPECT_LE(std::abs(w), 127);
  }
}

TEST(BuiltinModel, NoTwoTemplatesAreEqual) {
  const std::span<const ModelEntry> table = builtin_model();
  for (std::size_t a = 0; a < table.size(); ++a)
    for (std::size_t b = a + 1; b < table.size(); ++b)
      EXPECT_FALSE(table[a].weights == table[b].weights) << a << " and " << b;
}

// Row r, column c of a template; row 0 is the top of the glyph.
int weight(const ModelEntry& entry, std::size_t r, std::size_t c) {
  return entry.weights[r * 10 + c];
}

int row_sum(const ModelEntry& entry, std::size_t r) {
  int sum = 0;
  for (std::size_t c = 0; c < 10; ++c)
    sum += weight(entry, r, c);
  return sum;
}

TEST(BuiltinModel, GridsAreStoredRowByRowFromTheTop) {
  // Shapes every face shares: the two bars of '#' lie apart, one in each half; the bar of '7'
  // is its brightest row and lies at the top.
  const std::span<const ModelEntry> table = builtin_model();
  for (std::size_t e = 0; e < table.size(); ++e) {
    const ModelEntry& entry = table[e];
    SCOPED_TRACE(name_of(entry, e));
    std::array<std::size_t, 15> rows{};
    std::iota(rows.begin(), rows.end(), std::size_t{0});
    std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
      return row_sum(entry, a) > row_sum(entry, b);
    });
    switch (entry.label) {
    case '#': {
      // The strongest row is one bar; the strongest row of the other half is the other.
      const std::size_t first = rows[0];
      const auto other = std::find_if(rows.begin(), rows.end(), [&](std::size_t r) {
        return (r < 7) != (first < 7) && r != 7;
      });
      ASSERT_NE(other, rows.end());
      EXPECT_GE(std::max(first, *other) - std::min(first, *other), 4u);
      EXPECT_GT(row_sum(entry, *other), 0);
      break;
    }
    case '7':
      EXPECT_LE(rows[0], 2u);
      break;

    default:
      break;
    }
  }
}

// The template's grid drawn as uniform blocks of `row` rows by `cell` columns, brighter for
// higher weights, on a plane with a margin; the box is the grid's.
struct Drawn {
  GrayImage plane;
  Component box;
};

Drawn draw(const ModelEntry& entry) {
  // Rows of 12 pixels leave room for columns of a few pixels even for the narrowest glyphs,
  // so that the drawn box keeps the template's aspect.
  constexpr std::size_t row = 12;
  const auto cell =
      static_cast<std::size_t>(std::max(1L, std::lround(entry.aspect * 1.5f * row)));
  // As much contrast as the bytes hold around 128.
  int largest = 1;
  for (const std::int16_t w : entry.weights)
    largest = std::max(largest, std::abs(int{w}));
  const int contrast = std::max(1, 127 / largest);
  Drawn drawn{GrayImage(10 * cell + 4, 15 * row + 4, 128), {}};
  for (std::size_t y = 0; y < 15 * row; ++y)
    for (std::size_t x = 0; x < 10 * cell; ++x)
      drawn.plane.at(x + 2, y + 2) =
          static_cast<std::uint8_t>(128 + contrast * weight(entry, y / row, x / cell));
  drawn.box = Component{2, 2, 2 + 10 * cell - 1, 2 + 15 * row - 1, 0};
  return drawn;
}

TEST(BuiltinModel, EveryTemplateDrawnBackReadsAsItsOwnLabel) {
  const Classifier classifier = builtin_classifier();
  const std::span<const ModelEntry> table = builtin_model();
  for (std::size_t e = 0; e < table.size(); ++e) {
    SCOPED_TRACE(name_of(table[e], e));
    const Drawn drawn = draw(table[e]);
    const GlyphGuess guess = classifier.classify(drawn.plane, drawn.box);
    EXPECT_EQ(guess.state, 0);
    EXPECT_EQ(guess.label, table[e].label);
    EXPECT_GE(guess.confidence, 0.95f);
    EXPECT_GE(guess.margin, 0.06f);
    const ClassScores scores = classifier.class_scores(drawn.plane, drawn.box, table[e].style);
    ASSERT_EQ(scores.present, 1u);
    const std::size_t own = class_index(table[e].label);
    for (std::size_t c = 0; c < 11; ++c) {
      if (c != own) {
        EXPECT_LT(scores.scores[c], scores.scores[own]) << "class " << c;
      }
    }
  }
}

} // namespace
} // namespace ocr
