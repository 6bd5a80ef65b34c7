// The background estimate on small planes, checked against its defining properties: never above
// the brightness, and a fixed point of the geodesic dilation under it; every sweep path gives the
// plane of the scalar one.
#include "ink.hpp"

#include "input.hpp"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  // Wide enough for several 32-byte vectors and their tails.
  const auto width = static_cast<std::size_t>(in.in_range(0, 100));
  const auto height = static_cast<std::size_t>(in.in_range(0, 48));
  const std::size_t kernel = static_cast<std::size_t>(in.in_range(0, 3)) * 2 + 3;
  ocr::GrayImage plane(width, height);
  fuzz::fill_from(plane.bytes, in.rest());

  const ocr::GrayImage background = ocr::background_plane_with(plane, kernel, ocr::InkPath::scalar);
  if (background.width != width || background.height != height)
    std::abort();
  for (const ocr::InkPath path : {ocr::InkPath::sse2, ocr::InkPath::avx2})
    if (ocr::vector_path_available(path) &&
        !(ocr::background_plane_with(plane, kernel, path) == background))
      std::abort();
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t b = background.at(x, y);
      if (b > plane.at(x, y))
        std::abort();
      // One more dilation step under the brightness changes nothing.
      std::uint8_t m = b;
      if (x > 0)
        m = std::max(m, background.at(x - 1, y));
      if (x + 1 < width)
        m = std::max(m, background.at(x + 1, y));
      if (y > 0)
        m = std::max(m, background.at(x, y - 1));
      if (y + 1 < height)
        m = std::max(m, background.at(x, y + 1));
      if (std::min(m, plane.at(x, y)) != b)
        std::abort();
    }
  return 0;
}
