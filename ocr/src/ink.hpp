// The ink map: the background under thin bright strokes, by an opening by reconstruction, the
// ink above it, its threshold and the mask of the ink above the threshold.
#pragma once

#include "types.hpp"
#include "vector_path.hpp"

#include <cstddef>
#include <cstdint>

namespace ocr {

enum class FilterMode { Minimum, Maximum };

// The instruction sets of the reconstruction's sweeps. The scalar path is the reference; the
// others give the same planes.
using InkPath = VectorPath;

// Square minimum or maximum of side 2 * (k / 2) + 1, cut to the plane near its edges.
GrayImage square_filter(const GrayImage& plane, std::size_t kernel_size, FilterMode mode);

// The opening of the brightness plane by a k x k square, reconstructed by 4-connected dilation
// under the brightness plane. Every pixel is at most the brightness pixel.
GrayImage background_plane(const GrayImage& brightness, std::size_t kernel_size);
// The same on a given path, for tests and benchmarks; an unavailable path is an invariant failure.
GrayImage background_plane_with(const GrayImage& brightness, std::size_t kernel_size, InkPath path);

// Otsu's threshold on the ink plane, never below 40.
std::uint8_t otsu_threshold(const GrayImage& ink);

// Brightness minus background, floored at 0.
GrayImage ink_plane(const GrayImage& brightness, const GrayImage& background);

// 1 where the ink exceeds the threshold (strictly), else 0.
Mask ink_mask(const GrayImage& ink, std::uint8_t threshold);

// What the reading takes from the ink map: the ink plane, its threshold and the mask.
struct InkMap {
  GrayImage ink;
  std::uint8_t threshold = 0;
  Mask mask;
};

// The bytes a brightness plane holds while the ink map lays a zero border around it in place: a
// plane built with this capacity is never copied.
std::size_t ink_map_capacity(std::size_t width, std::size_t height);

// The ink map of the brightness plane, which serves as the reconstruction's padded mask in its
// own memory (copied only when its capacity is short of ink_map_capacity) and is the same again
// on return. The ink plane takes the background's memory.
InkMap ink_map(GrayImage& brightness, std::size_t kernel_size);

// The background again, as brightness minus ink (the background never exceeds the brightness),
// in the memory of `storage`: the mask's, once nothing needs it.
GrayImage background_under(const GrayImage& brightness, const GrayImage& ink,
                           std::vector<std::uint8_t> storage);

// Whether the opening with this kernel takes the strokes inside `inside` (plane coordinates) for
// background: a fifth of their core, the pixels at least 60 % of the way from the box's darkest
// tenth to its brightest, keeps less than half its contrast once the background is taken away.
// Strokes as wide as the kernel vanish by intent; what is left of them is no glyph. For tools that
// ask why a number was lost: the reading never calls it.
bool strokes_wider_than_kernel(const GrayImage& brightness, const Rect& inside,
                               std::size_t kernel_size);

} // namespace ocr
