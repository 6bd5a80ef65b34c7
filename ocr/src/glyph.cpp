// Glyph normalisation: a box on a plane becomes 15 x 10 feature grids, one per frame variant.
// Sample positions are single precision in a fixed order of operations, because the features
// feed scores that are compared with fixed thresholds.
#include "glyph.hpp"

#include "check.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#endif

namespace ocr {
namespace {

constexpr std::size_t bands = grid_rows;
constexpr std::size_t samples_per_band = 4;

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

namespace {

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)

// Four sample positions fraction * extent / parts + origin, truncated and capped at `highest`,
// with the single-precision operations of the scalar code in the same order. The caller keeps
// every position and `highest` below 2^30, so that the conversion of 32-bit integers toward zero
// is the truncation.
__m128i sample_positions(__m128 fraction, __m128 extent, __m128 parts, __m128 origin,
                         __m128i highest) {
  const __m128i x =
      _mm_cvttps_epi32(_mm_add_ps(_mm_div_ps(_mm_mul_ps(fraction, extent), parts), origin));
  const __m128i above = _mm_cmpgt_epi32(x, highest);
  return _mm_or_si128(_mm_and_si128(above, highest), _mm_andnot_si128(above, x));
}

// Four non-negative 32-bit values widened to machine words.
void store_words(std::size_t* out, __m128i values) {
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(values, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2), _mm_unpackhi_epi32(values, zero));
}

#endif

// sample_rows four rows at a time where the box allows it, with the same rows.
std::array<std::size_t, 60> sample_rows_with(const Component& box, bool vector) {
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
  // Every position is at least y0 and below y1 + 1.
  if (vector && box.y0 <= box.y1 && box.y1 < (std::size_t{1} << 30)) {
    alignas(16) static constexpr std::array<float, 60> fractions = [] {
      std::array<float, 60> f{};
      for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = (static_cast<float>(i % samples_per_band) + 0.5f) * 0.25f +
               static_cast<float>(i / samples_per_band);
      return f;
    }();
    const __m128 height = _mm_set1_ps(static_cast<float>(box.y1 - box.y0 + 1));
    const __m128 top = _mm_set1_ps(static_cast<float>(box.y0));
    const __m128 fifteen = _mm_set1_ps(15.0f);
    const __m128i bottom = _mm_set1_epi32(static_cast<std::int32_t>(box.y1));
    std::array<std::size_t, 60> rows;
    for (std::size_t i = 0; i < rows.size(); i += 4)
      store_words(rows.data() + i, sample_positions(_mm_load_ps(fractions.data() + i), height,
                                                    fifteen, top, bottom));
    return rows;
  }
#else
  (void)vector;
#endif
  return sample_rows(box);
}

// Whether y * width + last can be computed without wrapping.
bool row_addressable(const GrayImage& plane, std::size_t y, std::size_t last) {
  return plane.width == 0 || y <= (std::numeric_limits<std::size_t>::max() - last) / plane.width;
}

// Whether sample row y's columns ... last lie in the plane's bytes.
bool row_in_plane(const GrayImage& plane, std::size_t y, std::size_t last) {
  return row_addressable(plane, y, last) && y * plane.width + last < plane.bytes.size();
}

// The offset of sample row y's columns first ... last in the plane's bytes; an invariant failure
// when the last of them lies outside the bytes.
std::size_t row_start(const GrayImage& plane, std::size_t y, std::size_t first, std::size_t last) {
  const std::size_t length = plane.bytes.size();
  // y * width must not wrap before the range is checked.
  check(row_addressable(plane, y, last), "строка ", y, " вне данных плоскости длины ", length);
  const std::size_t start = y * plane.width + first;
  check_index(start + (last - first), length);
  return start;
}

} // namespace

std::vector<std::uint32_t> row_band_sums(const GrayImage& plane,
                                         const std::array<std::size_t, 60>& rows, std::size_t first,
                                         std::size_t last) {
  check(first <= last, "пустой диапазон столбцов ", first, " … ", last);
  const std::size_t span = last - first + 1;
  std::vector<std::uint32_t> sums(bands * span, 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::uint8_t* row = plane.bytes.data() + row_start(plane, rows[i], first, last);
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
  // Four positions at a time. Every position is at least left and below right + 1; the offsets
  // from first are checked in the lanes and stored only when all lie in the span.
  if (vector && first <= left && right < (std::size_t{1} << 30)) {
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
    const __m128i highest = _mm_set1_epi32(static_cast<std::int32_t>(right));
    const __m128i base = _mm_set1_epi32(static_cast<std::int32_t>(first));
    const __m128i limit = _mm_set1_epi32(static_cast<std::int32_t>(
        std::min<std::size_t>(span, std::numeric_limits<std::int32_t>::max())));
    __m128i inside = _mm_set1_epi32(-1);
    __m128i offsets[grid_columns];
    for (std::size_t i = 0; i < columns.size(); i += 4) {
      const __m128i offset = _mm_sub_epi32(
          sample_positions(_mm_load_ps(fractions.data() + i), w, ten, o, highest), base);
      inside = _mm_and_si128(inside, _mm_cmpgt_epi32(limit, offset));
      offsets[i / 4] = offset;
    }
    if (_mm_movemask_epi8(inside) == 0xffff) {
      for (std::size_t i = 0; i < columns.size(); i += 4)
        store_words(columns.data() + i, offsets[i / 4]);
      return columns;
    }
    // A column outside the span: the scalar positions below report it.
  }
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
// cells of a column add four contiguous columns for all bands at once. A band sum is at most
// 4 * 255 and a cell's sum at most 16 * 255, so 16 bits hold both.
constexpr std::size_t column_stride = 16;
// The vector path fills eight columns at a time.
constexpr std::size_t column_block = 8;
// Boxes up to this many columns (with their neighbours) keep their sums on the stack.
constexpr std::size_t inline_columns = 128;

using SampleRowStarts = std::array<const std::uint8_t*, bands * samples_per_band>;

void fill_columns_scalar(const SampleRowStarts& rows, std::size_t span, std::uint16_t* columns) {
  for (std::size_t x = 0; x < span; ++x) {
    std::uint16_t* column = columns + x * column_stride;
    for (std::size_t k = 0; k < bands; ++k) {
      const std::uint8_t* const* band = rows.data() + k * samples_per_band;
      column[k] = static_cast<std::uint16_t>(band[0][x] + band[1][x] + band[2][x] + band[3][x]);
    }
    column[bands] = 0;
  }
}

// Every cell of the frame whose sample columns are `at` (offsets into the columns), row-major,
// and the integer sum of all 150 cells' sums.
std::uint32_t cells_scalar(const std::uint16_t* columns,
                           const std::array<std::size_t, grid_columns * 4>& at,
                           FeatureVector& cells) {
  std::uint32_t total = 0;
  for (std::size_t c = 0; c < grid_columns; ++c) {
    const std::uint16_t* a = columns + at[c * 4] * column_stride;
    const std::uint16_t* b = columns + at[c * 4 + 1] * column_stride;
    const std::uint16_t* d = columns + at[c * 4 + 2] * column_stride;
    const std::uint16_t* e = columns + at[c * 4 + 3] * column_stride;
    for (std::size_t k = 0; k < bands; ++k) {
      const auto sum = static_cast<std::uint32_t>(a[k] + b[k] + d[k] + e[k]);
      cells[k * grid_columns + c] = static_cast<float>(sum) * 0.0625f;
      total += sum;
    }
  }
  return total;
}

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)

// Rows become columns: in[r] holds row r's eight 16-bit values, out[c] column c's.
void transpose_8x8(const __m128i* in, __m128i* out) {
  const __m128i t0 = _mm_unpacklo_epi16(in[0], in[1]), t1 = _mm_unpackhi_epi16(in[0], in[1]);
  const __m128i t2 = _mm_unpacklo_epi16(in[2], in[3]), t3 = _mm_unpackhi_epi16(in[2], in[3]);
  const __m128i t4 = _mm_unpacklo_epi16(in[4], in[5]), t5 = _mm_unpackhi_epi16(in[4], in[5]);
  const __m128i t6 = _mm_unpacklo_epi16(in[6], in[7]), t7 = _mm_unpackhi_epi16(in[6], in[7]);
  const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
  const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
  const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
  const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
  out[0] = _mm_unpacklo_epi64(u0, u4);
  out[1] = _mm_unpackhi_epi64(u0, u4);
  out[2] = _mm_unpacklo_epi64(u1, u5);
  out[3] = _mm_unpackhi_epi64(u1, u5);
  out[4] = _mm_unpacklo_epi64(u2, u6);
  out[5] = _mm_unpackhi_epi64(u2, u6);
  out[6] = _mm_unpacklo_epi64(u3, u7);
  out[7] = _mm_unpackhi_epi64(u3, u7);
}

// Eight bytes widened to 16 bits; near the end of the plane only the bytes that exist are read
// and the rest are zero.
template <bool near_end> __m128i load_eight(const std::uint8_t* at, const std::uint8_t* end) {
  __m128i bytes;
  if (!near_end || end - at >= 8) {
    bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
  } else {
    std::array<std::uint8_t, 8> tail{};
    std::memcpy(tail.data(), at, static_cast<std::size_t>(end - at));
    bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tail.data()));
  }
  return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}

// Eight columns from x: the band sums of all bands, turned into columns. Columns past the span
// receive values that are never read.
template <bool near_end>
void fill_block_sse2(const SampleRowStarts& rows, std::size_t x, const std::uint8_t* end,
                     std::uint16_t* columns) {
  __m128i band_sums[2 * 8];
  for (std::size_t k = 0; k < bands; ++k) {
    const std::uint8_t* const* band = rows.data() + k * samples_per_band;
    band_sums[k] = _mm_add_epi16(_mm_add_epi16(load_eight<near_end>(band[0] + x, end),
                                               load_eight<near_end>(band[1] + x, end)),
                                 _mm_add_epi16(load_eight<near_end>(band[2] + x, end),
                                               load_eight<near_end>(band[3] + x, end)));
  }
  band_sums[bands] = _mm_setzero_si128();
  for (std::size_t half = 0; half < 2; ++half) {
    __m128i out[8];
    transpose_8x8(band_sums + half * 8, out);
    for (std::size_t c = 0; c < 8; ++c)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(columns + (x + c) * column_stride + half * 8),
                       out[c]);
  }
}

// fill_columns_scalar eight columns at a time; `columns` has room for the span rounded up to
// whole blocks.
void fill_columns_sse2(const SampleRowStarts& rows, std::size_t span, const std::uint8_t* end,
                       std::uint16_t* columns) {
  // A block may read up to seven bytes past the span; only blocks that could pass the end of the
  // plane take the careful loads. Every row starts before the end.
  const auto room = static_cast<std::size_t>(end - *std::max_element(rows.begin(), rows.end()));
  for (std::size_t x = 0; x < span; x += column_block) {
    if (x + column_block <= room)
      fill_block_sse2<false>(rows, x, end, columns);
    else
      fill_block_sse2<true>(rows, x, end, columns);
  }
}

// cells_scalar with four columns of cells (two for the last group) turned into rows at a time.
std::uint32_t cells_sse2(const std::uint16_t* columns,
                         const std::array<std::size_t, grid_columns * 4>& at,
                         FeatureVector& cells) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(1);
  const __m128 sixteenth = _mm_set1_ps(0.0625f);
  __m128i total = zero;
  for (std::size_t group = 0; group < grid_columns; group += 4) {
    const std::size_t count = std::min<std::size_t>(4, grid_columns - group);
    // by_column[j][g]: bands 4g ... 4g + 3 of column group + j.
    __m128 by_column[4][4];
    for (std::size_t j = 0; j < 4; ++j) {
      if (j >= count) {
        std::fill_n(by_column[j], 4, _mm_setzero_ps());
        continue;
      }
      const std::size_t c = group + j;
      const auto load = [&](std::size_t sample, std::size_t half) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(
            columns + at[c * 4 + sample] * column_stride + half * 8));
      };
      // At most 4 * 4 * 255 per lane: no 16-bit sum overflows.
      const __m128i low = _mm_add_epi16(_mm_add_epi16(load(0, 0), load(1, 0)),
                                        _mm_add_epi16(load(2, 0), load(3, 0)));
      const __m128i high = _mm_add_epi16(_mm_add_epi16(load(0, 1), load(1, 1)),
                                         _mm_add_epi16(load(2, 1), load(3, 1)));
      total = _mm_add_epi32(total, _mm_madd_epi16(_mm_add_epi16(low, high), ones));
      const auto cells_of = [&](__m128i sums) {
        return _mm_mul_ps(_mm_cvtepi32_ps(sums), sixteenth);
      };
      by_column[j][0] = cells_of(_mm_unpacklo_epi16(low, zero));
      by_column[j][1] = cells_of(_mm_unpackhi_epi16(low, zero));
      by_column[j][2] = cells_of(_mm_unpacklo_epi16(high, zero));
      by_column[j][3] = cells_of(_mm_unpackhi_epi16(high, zero));
    }
    for (std::size_t g = 0; g < 4; ++g) {
      __m128 r0 = by_column[0][g], r1 = by_column[1][g], r2 = by_column[2][g], r3 = by_column[3][g];
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      const __m128 rows[4] = {r0, r1, r2, r3};
      for (std::size_t r = 0; r < 4 && 4 * g + r < bands; ++r) {
        float* out = cells.data() + (4 * g + r) * grid_columns + group;
        if (count == 4)
          _mm_storeu_ps(out, rows[r]);
        else
          _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_castps_si128(rows[r]));
      }
    }
  }
  alignas(16) std::array<std::uint32_t, 4> lanes;
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes.data()), total);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

#endif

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

// The last step of normalise_vector: the values centred and divided by their length, or all zero
// when the length (the root of `squares`) is too small.
void scale_to_unit_length(std::span<float> values, float mean, float squares) {
  const float length = std::sqrt(squares);
  if (length < 0.000001f)
    std::fill(values.begin(), values.end(), 0.0f);
  else
    for (float& value : values)
      value = (value - mean) / length;
}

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
  for (std::size_t lane = 0; lane < vectors.size(); ++lane)
    scale_to_unit_length(vectors[lane], mean[lane], squares[lane]);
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

namespace {

// normalise_vector on the kept frames of a box, whose means are known exactly beforehand. The
// sums of squares still run in index order from -0.0; the vector path takes four frames in the
// lanes of one register.
void centre_and_scale(std::span<FeatureVector> vectors,
                      const std::array<float, frame_variants.size()>& means, bool vector) {
  std::array<float, frame_variants.size()> squares;
  squares.fill(-0.0f);
  std::size_t scalar_from = 0;
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
  if (vector && vectors.size() > 1) {
    // Missing lanes repeat the last frame and are read only.
    std::array<const float*, 4> in{};
    std::array<float, 4> lane_means{};
    for (std::size_t lane = 0; lane < 4; ++lane) {
      const std::size_t v = std::min(lane, vectors.size() - 1);
      in[lane] = vectors[v].data();
      lane_means[lane] = means[v];
    }
    const __m128 mean = _mm_loadu_ps(lane_means.data());
    __m128 sum = _mm_set1_ps(-0.0f);
    const auto add_square = [&](__m128 values) {
      const __m128 centred = _mm_sub_ps(values, mean);
      sum = _mm_add_ps(sum, _mm_mul_ps(centred, centred));
    };
    std::size_t i = 0;
    for (; i + 4 <= grid_size; i += 4) {
      // Four elements of each frame, turned so that a register holds one element of all four.
      __m128 e0 = _mm_loadu_ps(in[0] + i), e1 = _mm_loadu_ps(in[1] + i),
             e2 = _mm_loadu_ps(in[2] + i), e3 = _mm_loadu_ps(in[3] + i);
      _MM_TRANSPOSE4_PS(e0, e1, e2, e3);
      add_square(e0);
      add_square(e1);
      add_square(e2);
      add_square(e3);
    }
    for (; i < grid_size; ++i)
      add_square(_mm_setr_ps(in[0][i], in[1][i], in[2][i], in[3][i]));
    std::array<float, 4> frames;
    _mm_storeu_ps(frames.data(), sum);
    std::copy(frames.begin(), frames.end(), squares.begin());
    scalar_from = std::min<std::size_t>(4, vectors.size());
  }
#else
  (void)vector;
#endif
  for (std::size_t v = scalar_from; v < vectors.size(); ++v)
    for (const float value : vectors[v]) {
      const float centred = value - means[v];
      squares[v] += centred * centred;
    }
  for (std::size_t v = 0; v < vectors.size(); ++v)
    scale_to_unit_length(vectors[v], means[v], squares[v]);
}

} // namespace

GlyphFeatures glyph_features_with(const GrayImage& plane, const Component& box, VectorPath path) {
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
  const bool vector = path != VectorPath::scalar;
#else
  const bool vector = false;
  (void)path;
#endif
  const std::array<std::size_t, 60> rows = sample_rows_with(box, vector);
  // One column either side of the box serves the variants that widen it.
  const std::size_t first = box.x0 > 0 ? box.x0 - 1 : 0;
  const std::size_t last = std::min(
      plane.width - 1, box.x1 == std::numeric_limits<std::size_t>::max() ? box.x1 : box.x1 + 1);
  check(first <= last, "пустой диапазон столбцов ", first, " … ", last);
  const std::size_t span = last - first + 1;
  SampleRowStarts starts;
  // The rows of a box inside the plane are checked through the largest, whose range ends last;
  // otherwise every row in order, so that the failure names the first row outside.
  if (row_in_plane(plane, *std::max_element(rows.begin(), rows.end()), last))
    for (std::size_t i = 0; i < rows.size(); ++i)
      starts[i] = plane.bytes.data() + rows[i] * plane.width + first;
  else
    for (std::size_t i = 0; i < rows.size(); ++i)
      starts[i] = plane.bytes.data() + row_start(plane, rows[i], first, last);

  // The span is at most the plane's length, so rounding it up to whole blocks cannot wrap.
  const std::size_t room = (span + column_block - 1) / column_block * column_block;
  std::array<std::uint16_t, inline_columns * column_stride> inline_columns_sums;
  std::vector<std::uint16_t> wide_columns_sums;
  std::uint16_t* columns = inline_columns_sums.data();
  if (room > inline_columns) {
    wide_columns_sums.resize(room * column_stride);
    columns = wide_columns_sums.data();
  }
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
  if (vector)
    fill_columns_sse2(starts, span, plane.bytes.data() + plane.bytes.size(), columns);
  else
#endif
    fill_columns_scalar(starts, span, columns);

  GlyphFeatures features;
  // Room for every variant at once: a box inside the plane keeps all five.
  features.reserve(frame_variants.size());
  std::array<float, frame_variants.size()> means{};
  for (const FrameVariant& variant : frame_variants) {
    const std::optional<std::size_t> left = moved_edge(box.x0, variant.left);
    const std::optional<std::size_t> right = moved_edge(box.x1, variant.right);
    if (!left || !right || *right < *left || *right >= plane.width)
      continue;
    const std::array<std::size_t, grid_columns* 4> at =
        sample_columns(first, span, *left, *right, vector);
    FeatureVector& cells = features.emplace_back();
    std::uint32_t total = 0;
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
    if (vector)
      total = cells_sse2(columns, at, cells);
    else
#endif
      total = cells_scalar(columns, at, cells);
    // The cells are multiples of 1/16 below 256: every partial sum of the 150 in index order is
    // exact in single precision, so the mean from the integer sum is the one normalise_vector
    // takes.
    means[features.size() - 1] =
        static_cast<float>(total) * 0.0625f / static_cast<float>(grid_size);
  }
  check(features.size() <= frame_variants.size(), "вариантов рамки не больше ",
        frame_variants.size());
  centre_and_scale(features, means, vector);
  return features;
}

GlyphFeatures glyph_features(const GrayImage& plane, const Component& box) {
  return glyph_features_with(plane, box, detected_vector_path());
}

} // namespace ocr
