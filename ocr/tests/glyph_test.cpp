/*
 * Checks how a glyph's box becomes feature vectors. sample_rows picks the rows, row_band_sums adds
 * them up per band and column, cell_grid averages columns into cells for one frame, and
 * normalise_vector centres and scales the grid. glyph_features does all this for each frame
 * variant that fits the plane, and the tests rebuild its result from the separate steps and demand
 * equal floats, on every vector path the machine offers. The remaining tests pin down the single
 * steps, the invariance to brightness and contrast, and the failures. Random planes come from
 * fixed seeds, so a failing round can be repeated.
 */
#include "glyph.hpp"

#include "check.hpp"
#include "planes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ocr {
namespace {

float length_of(const FeatureVector& v) {
  // Summing in double keeps rounding here well below the 1e-5 tolerance that the unit length is
  // checked against.
  double squares = 0.0;
  for (const float x : v)
    squares += static_cast<double>(x) * x;
  return static_cast<float>(std::sqrt(squares));
}

TEST(GlyphFeatures, KeepsTheFrameVariantsThatStayInsideThePlane) {
  struct Case {
    std::string name;
    std::size_t width;
    std::size_t x0, x1;
    std::vector<std::size_t> variants;
  };
  // The variants listed are indices into frame_variants, in the order their vectors must come out.
  // Variants 1 and 2 each narrow the frame by a column, so a one column box loses both. Variant 3
  // reaches one column further left and variant 4 one further right, so each is lost at that edge.
  // For the box at column 20 of a plane 20 wide, even the frame narrowed on the right fails, as it
  // would run from 20 to 19.
  const std::vector<Case> cases = {
      {"box inside the plane", 20, 5, 12, {0, 1, 2, 3, 4}},
      {"box at the left edge", 20, 0, 7, {0, 1, 2, 4}},
      {"box at the right edge", 20, 12, 19, {0, 1, 2, 3}},
      {"box as wide as the plane", 8, 0, 7, {0, 1, 2}},
      {"two columns still narrow to one", 20, 5, 6, {0, 1, 2, 3, 4}},
      {"one column", 20, 5, 5, {0, 3, 4}},
      {"one column at the left edge", 20, 0, 0, {0, 4}},
      {"one column at the right edge", 20, 19, 19, {0, 3}},
      {"one column plane", 1, 0, 0, {0}},
      {"box just right of the plane", 20, 20, 20, {}},
  };
  // The same pixels with two more random columns on either side: a kept variant must give the
  // grid of its frame there, with columns read from anywhere in the wider plane.
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GrayImage padded = test::random_plane(c.width + 4, 9, rng);
    GrayImage plane(c.width, 9);
    for (std::size_t y = 0; y < 9; ++y)
      for (std::size_t x = 0; x < c.width; ++x)
        plane.at(x, y) = padded.at(x + 2, y);
    const Component box{c.x0, 1, c.x1, 7, 0};
    // The sums start at padded column 0, so box columns are shifted by 2 below to match the
    // margin. The rows need no shift, since padding is only at the sides.
    const auto sums = row_band_sums(padded, sample_rows(box), 0, padded.width - 1);
    const GlyphFeatures kept = glyph_features(plane, box);
    ASSERT_EQ(kept.size(), c.variants.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const FrameVariant variant = frame_variants[c.variants[i]];
      // The offset is added as a signed int because it can be negative; the margin of 2 keeps the
      // result at or above zero before it turns back into an index.
      FeatureVector expected =
          cell_grid(sums, 0, static_cast<std::size_t>(static_cast<int>(c.x0 + 2) + variant.left),
                    static_cast<std::size_t>(static_cast<int>(c.x1 + 2) + variant.right));
      normalise_vector(expected);
      EXPECT_EQ(kept[i], expected) << "vector " << i;
    }
  }
}

// The features of a box as the straightforward steps give them: band sums, cell grids and
// normalise_vector, one frame at a time.
GlyphFeatures reference_features(const GrayImage& plane, const Component& box) {
  // The sums cover one column more on either side, as far as the plane allows, because the widened
  // frames read there. Testing x0 first avoids 0 - 1 wrapping to a huge index.
  const std::size_t first = box.x0 > 0 ? box.x0 - 1 : 0;
  const std::size_t last = std::min(plane.width - 1, box.x1 + 1);
  const auto sums = row_band_sums(plane, sample_rows(box), first, last);
  GlyphFeatures expected;
  for (const FrameVariant& variant : frame_variants) {
    // Signed arithmetic lets a frame left of the plane show up as -1 and be skipped. The test for
    // right < left drops the narrowed frames of a one column box.
    const auto left = static_cast<std::int64_t>(box.x0) + variant.left;
    const auto right = static_cast<std::int64_t>(box.x1) + variant.right;
    if (left < 0 || right < left || right >= static_cast<std::int64_t>(plane.width))
      continue;
    expected.push_back(
        cell_grid(sums, first, static_cast<std::size_t>(left), static_cast<std::size_t>(right)));
    normalise_vector(expected.back());
  }
  return expected;
}

TEST(GlyphFeatures, EqualTheCellGridsOfEveryKeptFrameOnRandomBoxes) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    const GrayImage plane = test::random_plane(1 + rng() % 60, 1 + rng() % 50, rng);
    const std::size_t x0 = rng() % plane.width, y0 = rng() % plane.height;
    // The far corner is drawn from what remains of the plane, so x1 stays within x0 ... width - 1.
    // As x0 is below the width, the modulus is at least 1.
    const Component box{x0, y0, x0 + rng() % (plane.width - x0), y0 + rng() % (plane.height - y0),
                        0};
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(glyph_features(plane, box), reference_features(plane, box));
  }
}

TEST(GlyphFeatures, EveryPathGivesTheReferenceFeaturesForBoxesOfAnyWidth) {
  // Widths around the vector path's blocks of eight columns and around the columns it keeps on
  // the stack; boxes that touch an edge of the plane, so that the last block of columns would
  // read past the plane's last byte, and boxes of one column.
  struct Case {
    std::string name;
    std::size_t width, height;
  };
  const std::vector<Case> cases = {{"one column plane", 1, 9},
                                   {"seven columns", 7, 20},
                                   {"eight columns", 8, 3},
                                   {"nine columns", 9, 31},
                                   {"seventeen columns", 17, 16},
                                   {"glyph sized", 40, 45},
                                   {"just inside the stack", 126, 12},
                                   {"just past the stack", 129, 12},
                                   {"wide", 300, 7}};
  std::mt19937 rng(23);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GrayImage plane = test::random_plane(c.width, c.height, rng);
    const auto pick = [&](std::size_t below) { return static_cast<std::size_t>(rng() % below); };
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      std::size_t x0 = pick(c.width), x1 = x0 + pick(c.width - x0);
      std::size_t y0 = pick(c.height), y1 = y0 + pick(c.height - y0);
      // Three rounds in four force a shape that random corners seldom hit; the fourth keeps the
      // box as drawn. Each override leaves x0 <= x1 and y0 <= y1, since the drawn corners already
      // lie inside the plane.
      switch (round % 4) {
      case 0: // the bottom right corner
        x1 = c.width - 1;
        y1 = c.height - 1;
        break;
      case 1: // the left edge
        x0 = 0;
        break;
      case 2: // one column
        x1 = x0;
        break;
      default:
        break;
      }
      const Component box{x0, y0, x1, y1, 0};
      const GlyphFeatures expected = reference_features(plane, box);
      // Paths the processor lacks are skipped, since running their instructions could crash the
      // test. The others must match the reference to the last bit, so a vector path may not add
      // floats in an order that rounds differently.
      for (const VectorPath path : {VectorPath::scalar, VectorPath::sse2, VectorPath::avx2})
        if (vector_path_available(path)) {
          ASSERT_EQ(glyph_features_with(plane, box, path), expected)
              << "path " << static_cast<int>(path) << ", box " << x0 << "," << y0 << " - " << x1
              << "," << y1;
        }
    }
  }
}

TEST(GlyphFeatures, VectorsAreCentredUnitGridsOrZeroForAFlatRegion) {
  std::mt19937 rng(3);
  const GrayImage noise = test::random_plane(30, 30, rng);
  for (const FeatureVector& v : glyph_features(noise, Component{4, 3, 17, 25, 0})) {
    double sum = 0.0;
    for (const float x : v)
      sum += x;
    EXPECT_NEAR(sum, 0.0, 1e-4);
    EXPECT_NEAR(length_of(v), 1.0f, 1e-5f);
  }
  for (const int flat : {0, 77, 255}) {
    SCOPED_TRACE(flat);
    // The widest frames read columns 3 to 18, so the fill below stops at column 2, and the rows
    // from 27 on lie under the box's last row, 25. Filling column 3 as well would make the frame
    // widened to the left uneven. A flat frame must give exact zeros, as its length of zero cannot
    // be divided by.
    GrayImage plane(30, 30, static_cast<std::uint8_t>(flat));
    // Pixels outside the box and its neighbouring columns do not matter.
    test::fill_rect(plane, 0, 0, 3, 30, 9);
    test::fill_rect(plane, 0, 27, 30, 3, 9);
    const GlyphFeatures features = glyph_features(plane, Component{4, 3, 17, 25, 0});
    ASSERT_EQ(features.size(), 5u);
    for (const FeatureVector& v : features)
      EXPECT_EQ(v, FeatureVector{});
  }
}

TEST(GlyphFeatures, IgnoresBrightnessOffsetAndContrast) {
  // A glyph of middling ink on a grey background, kept inside 40 ... 120 so that both changes
  // stay in the byte range.
  GrayImage plane(24, 30, 40);
  // The three strokes together span columns 5 to 16 and rows 4 to 23, which is exactly the box
  // below.
  test::fill_rect(plane, 5, 4, 3, 20, 120);
  test::fill_rect(plane, 5, 4, 12, 3, 100);
  test::fill_rect(plane, 14, 12, 3, 12, 90);
  const Component box{5, 4, 16, 23, 0};
  const GlyphFeatures original = glyph_features(plane, box);
  ASSERT_EQ(original.size(), 5u);

  struct Change {
    std::string name;
    int offset;
    int factor;
  };
  // Subtracting the mean removes an offset and dividing by the length removes a factor. The
  // strongest change maps 40 ... 120 to 90 ... 250, still within a byte; a pixel of 128 doubled
  // would wrap to 0 and spoil the comparison.
  for (const Change& change : {Change{"brighter by 50", 50, 1}, Change{"twice the contrast", 0, 2},
                               Change{"both", 10, 2}}) {
    SCOPED_TRACE(change.name);
    GrayImage changed = plane;
    for (auto& byte : changed.bytes)
      byte = static_cast<std::uint8_t>(byte * change.factor + change.offset);
    const GlyphFeatures features = glyph_features(changed, box);
    ASSERT_EQ(features.size(), original.size());
    for (std::size_t v = 0; v < features.size(); ++v) {
      // Without this, vectors cleared to zero on both sides would agree and the test would prove
      // nothing.
      EXPECT_GT(length_of(features[v]), 0.5f);
      for (std::size_t i = 0; i < grid_size; ++i)
        EXPECT_NEAR(features[v][i], original[v][i], 1e-5f) << "vector " << v << " element " << i;
    }
  }
}

TEST(GlyphFeatures, SampleRowsSpreadFourPerBandOverTheBox) {
  struct Case {
    std::string name;
    std::size_t y0, height;
    // The row of sample 4k + j relative to y0.
    std::size_t (*row)(std::size_t k, std::size_t j);
  };
  // Low boxes repeat rows and taller ones spread the four samples of a band. With thirty rows,
  // samples 12 to 15 belong to band 3 and read rows 6, 6, 7 and 7.
  const std::vector<Case> cases = {
      {"one row", 6, 1, [](std::size_t, std::size_t) -> std::size_t { return 0; }},
      {"three rows: five bands per row", 6, 3,
       [](std::size_t k, std::size_t) -> std::size_t { return k / 5; }},
      {"fifteen rows: one row per band", 2, 15,
       [](std::size_t k, std::size_t) -> std::size_t { return k; }},
      {"thirty rows: two rows per band", 0, 30,
       [](std::size_t k, std::size_t j) -> std::size_t { return 2 * k + j / 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = sample_rows(Component{0, c.y0, 0, c.y0 + c.height - 1, 0});
    for (std::size_t i = 0; i < rows.size(); ++i)
      EXPECT_EQ(rows[i], c.y0 + c.row(i / 4, i % 4)) << "sample " << i;
  }
}

TEST(GlyphFeatures, CellsAreMeansOfTheSampleColumnsOfTheirBand) {
  // Every column holds its own value, so a cell's mean tells which columns it sampled.
  struct Case {
    std::string name;
    std::size_t x0, width;
    float (*cell)(std::size_t c); // the mean of the sampled columns, relative to x0
  };
  // Column x holds 100 + x. In the twenty column case with x0 = 3, cell 4 samples columns 11 and
  // 12, whose values 111 and 112 average 111.5, that is 103 + 8.5. The expected means are whole
  // numbers or halves, which floats hold exactly, so plain equality works.
  const std::vector<Case> cases = {
      {"ten columns: column x0 + c four times", 3, 10,
       [](std::size_t c) { return static_cast<float>(c); }},
      {"twenty columns: two columns twice each", 3, 20,
       [](std::size_t c) { return static_cast<float>(2 * c) + 0.5f; }},
      {"five columns: each read by two bands", 0, 5,
       [](std::size_t c) { return static_cast<float>(c / 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GrayImage plane(40, 12);
    for (std::size_t y = 0; y < plane.height; ++y)
      for (std::size_t x = 0; x < plane.width; ++x)
        plane.at(x, y) = static_cast<std::uint8_t>(100 + x);
    const Component box{c.x0, 1, c.x0 + c.width - 1, 10, 0};
    // Starting the sums one column before the box, where there is one, makes the test notice if
    // cell_grid ignores its offset argument.
    const std::size_t first = c.x0 > 0 ? c.x0 - 1 : 0;
    const std::size_t last = box.x1 + 1;
    const auto sums = row_band_sums(plane, sample_rows(box), first, last);
    const FeatureVector cells = cell_grid(sums, first, box.x0, box.x1);
    for (std::size_t k = 0; k < grid_rows; ++k)
      for (std::size_t col = 0; col < grid_columns; ++col)
        EXPECT_EQ(cells[k * grid_columns + col], static_cast<float>(100 + c.x0) + c.cell(col))
            << "cell " << k << ", " << col;
  }
}

TEST(GlyphFeatures, FailsForBoxesOutsideThePlaneData) {
  const GrayImage plane(10, 10, 50);
  struct Case {
    std::string name;
    Component box;
  };
  // These boxes must throw, unlike frames that merely do not fit, which are left out quietly. Row
  // 2^62 times the width of 10 exceeds 64 bits, so a bounds check on the wrapped product could
  // miss it. The last box is reversed by more than widening a frame by one column can mend.
  for (const Case& c : {Case{"rows below the plane", {2, 5, 6, 12, 0}},
                        Case{"rows far beyond any address", {2, 5, 6, std::size_t{1} << 62, 0}},
                        Case{"left edge three past the right edge", {7, 2, 4, 8, 0}}}) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(glyph_features(plane, c.box), InvariantFailure);
  }
}

TEST(NormaliseVector, CentresAndScalesOrClearsAFlatVector) {
  std::vector<float> values = {1.0f, 2.0f, 3.0f, 6.0f};
  normalise_vector(values);
  // Mean 3, deviations -2, -1, 0, 3, length sqrt(14).
  const float length = std::sqrt(14.0f);
  EXPECT_EQ(values, (std::vector<float>{-2.0f / length, -1.0f / length, 0.0f, 3.0f / length}));

  // The last element is one float step above 5, about 4.8e-7. Scaling such a vector to unit length
  // would blow rounding noise up into a full-strength pattern, so it has to be cleared like a
  // truly flat one.
  std::vector<float> nearly_flat = {5.0f, 5.0f, 5.0f, 5.0000005f};
  normalise_vector(nearly_flat);
  EXPECT_EQ(nearly_flat, (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));
}

} // namespace
} // namespace ocr
