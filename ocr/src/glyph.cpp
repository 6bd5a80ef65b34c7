// Glyph normalisation: a box on a plane becomes 15 x 10 feature grids, one per frame variant.
// Sample positions are single precision in a fixed order of operations, because the features
// feed scores that are compared with fixed thresholds.
#include "glyph.hpp"

#include "check.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#endif

namespace ocr {
namespace {

constexpr std::size_t bands = grid_rows;
constexpr std::size_t samples_per_band = 4;

// Toward zero into a machine word: negative values give 0, values beyond the largest word the
// largest word.
std::size_t truncate_to_word(float value) {
  constexpr std::size_t largest = std::numeric_limits<std::size_t>::max();
  if (!(value > 0.0f))
    return 0;
  if (value >= static_cast<float>(largest))
    return largest;
  return static_cast<std::size_t>(value);
}

// An edge moved by -1, 0 or +1; nothing when it would leave the range of machine words.
std::optional<std::size_t> moved_edge(std::size_t edge, int change) {
  if (change < 0)
    return edge == 0 ? std::nullopt : std::optional<std::size_t>(edge - 1);
  if (change > 0)
    return edge == std::numeric_limits<std::size_t>::max() ? std::nullopt
                                                           : std::optional<std::size_t>(edge + 1);
  return edge;
}

} // namespace

std::array<std::size_t, 60> sample_rows(const Component& box) {
  const float height = static_cast<float>(box.y1 - box.y0 + 1);
  const float top = static_cast<float>(box.y0);
  std::array<std::size_t, 60> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t k = i / samples_per_band;
    const std::size_t j = i % samples_per_band;
    float position = static_cast<float>(j) + 0.5f;
    position = position * 0.25f;
    position = position + static_cast<float>(k);
    position = position * height;
    position = position / 15.0f;
    position = position + top;
    rows[i] = std::min(box.y1, truncate_to_word(position));
  }
  return rows;
}

std::vector<std::uint32_t> row_band_sums(const GrayImage& plane,
                                         const std::array<std::size_t, 60>& rows, std::size_t first,
                                         std::size_t last) {
  check(first <= last, "пустой диапазон столбцов ", first, " … ", last);
  const std::size_t span = last - first + 1;
  const std::size_t length = plane.bytes.size();
  std::vector<std::uint32_t> sums(bands * span, 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t y = rows[i];
    // The last byte of the row's range must lie in the plane; y * width must not wrap first.
    const bool addressable =
        plane.width == 0 || y <= (std::numeric_limits<std::size_t>::max() - last) / plane.width;
    check(addressable, "строка ", y, " вне данных плоскости длины ", length);
    const std::size_t start = y * plane.width + first;
    check_index(start + (span - 1), length);
    const std::uint8_t* row = plane.bytes.data() + start;
    std::uint32_t* band = sums.data() + (i / samples_per_band) * span;
    for (std::size_t x = 0; x < span; ++x)
      band[x] += row[x];
  }
  return sums;
}

namespace {

// The 40 sample columns of a frame (left, right), as offsets into the widened range.
// cell_grid, the reference, takes the scalar positions; the features take the vector ones,
// which the tests compare with it.
std::array<std::size_t, grid_columns * 4> sample_columns(std::size_t first, std::size_t span,
                                                         std::size_t left, std::size_t right,
                                                         bool vector = true) {
  const float width = static_cast<float>(right - left + 1);
  const float origin = static_cast<float>(left);
  std::array<std::size_t, grid_columns * 4> columns{};
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
  // Four positions at a time, with the same single-precision operations in the same order.
  // Every position is positive and below right + 1, so below 2^31 the conversion toward zero of
  // 32-bit integers is the truncation.
  if (vector && right < (std::size_t{1} << 30)) {
    alignas(16) static constexpr std::array<float, grid_columns* 4> fractions = [] {
      std::array<float, grid_columns * 4> f{};
      for (std::size_t c = 0; c < grid_columns; ++c)
        for (std::size_t j = 0; j < 4; ++j)
          f[c * 4 + j] = static_cast<float>(c) + (static_cast<float>(j) + 0.5f) / 4.0f;
      return f;
    }();
    const __m128 w = _mm_set1_ps(width);
    const __m128 o = _mm_set1_ps(origin);
    const __m128 ten = _mm_set1_ps(10.0f);
    for (std::size_t i = 0; i < columns.size(); i += 4) {
      const __m128 position =
          _mm_add_ps(_mm_div_ps(_mm_mul_ps(_mm_load_ps(fractions.data() + i), w), ten), o);
      alignas(16) std::int32_t x[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(x), _mm_cvttps_epi32(position));
      for (std::size_t lane = 0; lane < 4; ++lane)
        columns[i + lane] = std::min(right, static_cast<std::size_t>(x[lane]));
    }
  } else
#endif
    for (std::size_t c = 0; c < grid_columns; ++c)
      for (std::size_t j = 0; j < 4; ++j) {
        const float f = static_cast<float>(c) + (static_cast<float>(j) + 0.5f) / 4.0f;
        float position = f * width;
        position = position / 10.0f;
        position = position + origin;
        columns[c * 4 + j] = std::min(right, truncate_to_word(position));
      }
  // Checked after the loop, which then has no exit; a failure reports the first bad column.
  const auto [lowest, highest] = std::minmax_element(columns.begin(), columns.end());
  if (*lowest < first || *highest - first >= span)
    for (const std::size_t x : columns) {
      check(x >= first, "столбец ", x, " левее диапазона ", first);
      check_index(x - first, span);
    }
  for (std::size_t& x : columns)
    x -= first;
  return columns;
}

// The band sums turned column by column, 16 values a column (15 bands and a zero), so that the
// cells of a column band add four contiguous columns for all bands at once.
constexpr std::size_t column_stride = 16;

std::vector<std::uint32_t> column_major(std::span<const std::uint32_t> sums, std::size_t span) {
  std::vector<std::uint32_t> columns(span * column_stride, 0);
  for (std::size_t k = 0; k < bands; ++k)
    for (std::size_t x = 0; x < span; ++x)
      columns[x * column_stride + k] = sums[k * span + x];
  return columns;
}

// cell_grid from the column-major sums; the integer sums and so the cells are the same.
FeatureVector cells_by_columns(const std::vector<std::uint32_t>& columns, std::size_t first,
                               std::size_t left, std::size_t right) {
  const std::size_t span = columns.size() / column_stride;
  const std::array<std::size_t, grid_columns* 4> at = sample_columns(first, span, left, right);
  FeatureVector cells{};
  for (std::size_t c = 0; c < grid_columns; ++c) {
    const std::uint32_t* __restrict a = columns.data() + at[c * 4] * column_stride;
    const std::uint32_t* __restrict b = columns.data() + at[c * 4 + 1] * column_stride;
    const std::uint32_t* __restrict d = columns.data() + at[c * 4 + 2] * column_stride;
    const std::uint32_t* __restrict e = columns.data() + at[c * 4 + 3] * column_stride;
    std::array<std::uint32_t, column_stride> sum;
    for (std::size_t k = 0; k < column_stride; ++k)
      sum[k] = a[k] + b[k] + d[k] + e[k];
    for (std::size_t k = 0; k < bands; ++k)
      cells[k * grid_columns + c] = static_cast<float>(sum[k]) * 0.0625f;
  }
  return cells;
}

} // namespace

FeatureVector cell_grid(std::span<const std::uint32_t> sums, std::size_t first, std::size_t left,
                        std::size_t right) {
  const std::size_t span = sums.size() / bands;
  const std::array<std::size_t, grid_columns* 4> columns =
      sample_columns(first, span, left, right, false);
  FeatureVector cells{};
  for (std::size_t k = 0; k < bands; ++k) {
    const std::uint32_t* band = sums.data() + k * span;
    for (std::size_t c = 0; c < grid_columns; ++c) {
      const std::size_t* at = columns.data() + c * 4;
      const std::uint32_t sum = band[at[0]] + band[at[1]] + band[at[2]] + band[at[3]];
      cells[k * grid_columns + c] = static_cast<float>(sum) * 0.0625f;
    }
  }
  return cells;
}

namespace {

// Up to five vectors of n values (the frame variants of a box) in one pass. The sums of each vector
// still run in index order from -0.0; sharing the loop only lets the additions of different vectors
// overlap, because one vector's additions depend on each other. Missing lanes repeat the last
// vector and are read only.
constexpr std::size_t lanes = 5;

void normalise_group(std::span<const std::span<float>> vectors, std::size_t n) {
  std::array<const float*, lanes> in{};
  for (std::size_t lane = 0; lane < lanes; ++lane)
    in[lane] = vectors[std::min(lane, vectors.size() - 1)].data();
  std::array<float, lanes> sum;
  sum.fill(-0.0f);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t lane = 0; lane < lanes; ++lane)
      sum[lane] += in[lane][i];
  std::array<float, lanes> mean{};
  for (std::size_t lane = 0; lane < lanes; ++lane)
    mean[lane] = sum[lane] / static_cast<float>(n);
  std::array<float, lanes> squares;
  squares.fill(-0.0f);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      const float centred = in[lane][i] - mean[lane];
      squares[lane] += centred * centred;
    }
  for (std::size_t lane = 0; lane < vectors.size(); ++lane) {
    const std::span<float> values = vectors[lane];
    const float length = std::sqrt(squares[lane]);
    if (length < 0.000001f)
      std::fill(values.begin(), values.end(), 0.0f);
    else
      for (float& v : values)
        v = (v - mean[lane]) / length;
  }
}

} // namespace

void normalise_vectors(std::span<const std::span<float>> vectors) {
  for (std::size_t start = 0; start < vectors.size(); start += lanes) {
    const std::span<const std::span<float>> group =
        vectors.subspan(start, std::min(lanes, vectors.size() - start));
    const std::size_t n = group[0].size();
    for (const std::span<float> vector : group)
      check(vector.size() == n, "векторы разной длины ", vector.size(), " и ", n);
    normalise_group(group, n);
  }
}

void normalise_vector(std::span<float> values) {
  normalise_vectors(std::span<const std::span<float>>(&values, 1));
}

GlyphFeatures glyph_features(const GrayImage& plane, const Component& box) {
  const std::array<std::size_t, 60> rows = sample_rows(box);
  // One column either side of the box serves the variants that widen it.
  const std::size_t first = box.x0 > 0 ? box.x0 - 1 : 0;
  const std::size_t last = std::min(
      plane.width - 1, box.x1 == std::numeric_limits<std::size_t>::max() ? box.x1 : box.x1 + 1);
  const std::vector<std::uint32_t> columns =
      column_major(row_band_sums(plane, rows, first, last), last - first + 1);

  GlyphFeatures features;
  // Room for every variant at once: a box inside the plane keeps all five.
  features.reserve(frame_variants.size());
  for (const FrameVariant& variant : frame_variants) {
    const std::optional<std::size_t> left = moved_edge(box.x0, variant.left);
    const std::optional<std::size_t> right = moved_edge(box.x1, variant.right);
    if (!left || !right || *right < *left || *right >= plane.width)
      continue;
    features.push_back(cells_by_columns(columns, first, *left, *right));
  }
  check(features.size() <= frame_variants.size(), "вариантов рамки не больше ",
        frame_variants.size());
  std::array<std::span<float>, frame_variants.size()> vectors;
  for (std::size_t v = 0; v < features.size(); ++v)
    vectors[v] = features[v];
  normalise_vectors(std::span(vectors).first(features.size()));
  return features;
}

} // namespace ocr
