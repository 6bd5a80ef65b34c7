// Connected components: a raster scan with an explicit stack over a zero-bordered copy.
#include "segment.hpp"

#include "check.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ocr {

namespace {

constexpr std::size_t max_side = 65536;
constexpr std::size_t min_blob_pixels = 4;

// Points are row << 16 | column in unpadded coordinates; a side of 65536 still fits.
std::uint32_t pack_point(std::size_t x, std::size_t y) {
  return static_cast<std::uint32_t>((y << 16) | x);
}

} // namespace

std::vector<Component> find_components(std::span<const std::uint8_t> mask, std::size_t width,
                                       std::size_t height, std::size_t max_height) {
  check(mask.size() == width * height, "маска ", width, "×", height, " обязана иметь длину ",
        width * height);
  check(width <= max_side && height <= max_side, "маска ", width, "×", height,
        ": точка не помещается в u32");

  std::vector<Component> blobs;
  if (width == 0 || height == 0)
    return blobs;

  const std::size_t padded_width = width + 2;
  std::vector<std::uint8_t> work(padded_width * (height + 2), 0);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* source = mask.data() + y * width;
    std::uint8_t* target = work.data() + (y + 1) * padded_width + 1;
    for (std::size_t x = 0; x < width; ++x)
      target[x] = source[x] != 0 ? 1 : 0;
  }

  // Neighbour offsets in the padded copy, in the order the blob's pixels are pushed.
  const std::ptrdiff_t pw = static_cast<std::ptrdiff_t>(padded_width);
  const std::ptrdiff_t neighbour_offsets[8] = {-pw - 1, -pw, -pw + 1, -1, 1, pw - 1, pw, pw + 1};
  const std::int32_t neighbour_dx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
  const std::int32_t neighbour_dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};

  std::vector<std::uint32_t> stack;
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = work.data() + (y + 1) * padded_width + 1;
    for (std::size_t x = 0; x < width; ++x) {
      if (row[x] == 0)
        continue;
      row[x] = 0;
      stack.push_back(pack_point(x, y));
      Component blob{std::numeric_limits<std::size_t>::max(),
                     std::numeric_limits<std::size_t>::max(), 0, 0, 0};
      while (!stack.empty()) {
        const std::uint32_t point = stack.back();
        stack.pop_back();
        const std::size_t px = point & 0xFFFFu;
        const std::size_t py = point >> 16;
        blob.x0 = std::min(blob.x0, px);
        blob.y0 = std::min(blob.y0, py);
        blob.x1 = std::max(blob.x1, px);
        blob.y1 = std::max(blob.y1, py);
        ++blob.pixels;
        const std::size_t centre = (py + 1) * padded_width + px + 1;
        check_index(centre + padded_width + 1, work.size());
        for (int n = 0; n < 8; ++n) {
          std::uint8_t& cell =
              work[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(centre) +
                                            neighbour_offsets[n])];
          if (cell == 0)
            continue;
          // A set cell is never on the zero border, so its unpadded coordinates are valid.
          cell = 0;
          stack.push_back(
              pack_point(static_cast<std::size_t>(static_cast<std::int64_t>(px) + neighbour_dx[n]),
                         static_cast<std::size_t>(static_cast<std::int64_t>(py) + neighbour_dy[n])));
        }
      }
      if (blob.pixels >= min_blob_pixels && blob.height() <= max_height)
        blobs.push_back(blob);
    }
  }
  return blobs;
}

} // namespace ocr
