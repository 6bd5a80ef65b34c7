// The row kernels of the ink map, one per instruction set: the reconstruction's two sweeps and
// its seeds, and the opening's window passes. Each vector kernel
// lives in its own translation unit, compiled for its instruction set only there, so this header
// declares plain functions and defines no inline code that such a unit could instantiate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ocr::ink_sweep {

// One row of the raster sweep over a padded plane: for x = 1 ... width in order,
//   here[x] = min(mask[x], max(here[x], above[x], here[x - 1])),
// where here[0] is the zero border. A row's dependency on its left neighbour is a chain of
// clamps v -> min(m, max(a, v)); clamps compose into clamps, so the vector kernels take the
// prefix of the chain in a logarithmic number of steps per vector and carry only one value from
// vector to vector.
void forward_scalar(std::uint8_t* here, const std::uint8_t* above, const std::uint8_t* mask,
                    std::size_t width);
void forward_sse2(std::uint8_t* here, const std::uint8_t* above, const std::uint8_t* mask,
                  std::size_t width);
void forward_avx2(std::uint8_t* here, const std::uint8_t* above, const std::uint8_t* mask,
                  std::size_t width);

// One row of the anti-raster sweep: for x = width ... 1 in order,
//   here[x] = min(mask[x], max(here[x], below[x], here[x + 1])),
// where here[width + 1] is the zero border.
void backward_scalar(std::uint8_t* here, const std::uint8_t* below, const std::uint8_t* mask,
                     std::size_t width);
void backward_sse2(std::uint8_t* here, const std::uint8_t* below, const std::uint8_t* mask,
                   std::size_t width);
void backward_avx2(std::uint8_t* here, const std::uint8_t* below, const std::uint8_t* mask,
                   std::size_t width);

// The pixels of a row, after the anti-raster sweep, that can still raise their lower or right
// neighbour: x = 1 ... width where
//   below[x] < min(here[x], mask_below[x])  or  here[x + 1] < min(here[x], mask[x + 1]).
// Writes row + x for each, in increasing x, to `seeds` (room for width) and returns how many.
std::size_t seeds_scalar(const std::uint8_t* here, const std::uint8_t* below,
                         const std::uint8_t* mask, const std::uint8_t* mask_below,
                         std::size_t width, std::uint32_t row, std::uint32_t* seeds);
std::size_t seeds_sse2(const std::uint8_t* here, const std::uint8_t* below,
                       const std::uint8_t* mask, const std::uint8_t* mask_below, std::size_t width,
                       std::uint32_t row, std::uint32_t* seeds);
std::size_t seeds_avx2(const std::uint8_t* here, const std::uint8_t* below,
                       const std::uint8_t* mask, const std::uint8_t* mask_below, std::size_t width,
                       std::uint32_t row, std::uint32_t* seeds);

// target[x] = the minimum (or maximum) of sources[i][x] over i = 0 ... count - 1, for x = 0 ...
// width - 1; count is odd, 1 to 9. The baseline build's window passes are vectorised by the
// compiler; only the AVX2 path has a kernel of its own.
void window_minimum_avx2(const std::uint8_t* const* sources, std::size_t count,
                         std::uint8_t* target, std::size_t width);
void window_maximum_avx2(const std::uint8_t* const* sources, std::size_t count,
                         std::uint8_t* target, std::size_t width);

} // namespace ocr::ink_sweep
