// Glyph normalisation: a box on a plane becomes 15 x 10 feature grids, one per frame variant.
#pragma once

#include "segment.hpp"
#include "types.hpp"
#include "vector_path.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ocr {

inline constexpr std::size_t grid_rows = 15;
inline constexpr std::size_t grid_columns = 10;
inline constexpr std::size_t grid_size = grid_rows * grid_columns;

// One grid: element row * 10 + column, row 0 at the top of the box; mean 0 and length 1, or all
// zero for a flat box.
using FeatureVector = std::array<float, grid_size>;

// One vector per kept frame variant, in the order of the variant table; 0 to 5 vectors.
using GlyphFeatures = std::vector<FeatureVector>;

// The frame variants move the box's left or right edge by one pixel, so that a box one column
// too wide or too narrow still meets the templates; its rows never change.
struct FrameVariant {
  int left = 0;
  int right = 0;
};
inline constexpr std::array<FrameVariant, 5> frame_variants = {
    {{0, 0}, {1, 0}, {0, -1}, {-1, 0}, {0, 1}}};

// The features of the box (inclusive bounds; the pixel count is not read). Every plane read is
// bounds-checked against the plane's bytes.
GlyphFeatures glyph_features(const GrayImage& plane, const Component& box);
// glyph_features on a chosen path, for tests and benchmarks: the scalar path is the portable code,
// every vector path the 128-bit one. All paths give the same features.
GlyphFeatures glyph_features_with(const GrayImage& plane, const Component& box, VectorPath path);

// The steps of glyph_features, in calling order.

// Band k of the 15 reads sample rows 4k ... 4k + 3.
std::array<std::size_t, 60> sample_rows(const Component& box);

// For every band k and column x of first ... last: the sum of the band's four sample rows at x,
// band-major (entry k * (last - first + 1) + x - first).
std::vector<std::uint32_t> row_band_sums(const GrayImage& plane,
                                         const std::array<std::size_t, 60>& rows, std::size_t first,
                                         std::size_t last);

// The 150 cell means of the frame left ... right (inclusive), before normalisation.
FeatureVector cell_grid(std::span<const std::uint32_t> sums, std::size_t first, std::size_t left,
                        std::size_t right);

// Centres the values on their mean and scales them to unit length; a flat vector (length below
// 0.000001) becomes all zero. Single precision, sums in index order.
void normalise_vector(std::span<float> values);
// normalise_vector on each of several vectors of one length, with the same results; faster.
void normalise_vectors(std::span<const std::span<float>> vectors);

} // namespace ocr
