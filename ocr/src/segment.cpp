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
  std::size_t set_pixels = 0;
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* __restrict source = mask.data() + y * width;
    std::uint8_t* __restrict target = work.data() + (y + 1) * padded_width + 1;
    std::uint32_t row_pixels = 0;
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t set = source[x] != 0 ? 1 : 0;
      target[x] = set;
      row_pixels += set;
    }
    set_pixels += row_pixels;
  }

  // Neighbours in the order the blob's pixels are pushed: offsets in the padded copy, and the
  // same steps on packed points (row << 16 | column; modular, used only for set cells, which
  // are never on the border).
  const std::ptrdiff_t pw = static_cast<std::ptrdiff_t>(padded_width);
  const std::ptrdiff_t neighbour_offsets[8] = {-pw - 1, -pw, -pw + 1, -1, 1, pw - 1, pw, pw + 1};
  constexpr std::uint32_t up = 0u - 0x10000u;
  constexpr std::uint32_t down = 0x10000u;
  constexpr std::uint32_t neighbour_steps[8] = {up - 1, up,       up + 1, 0u - 1,
                                                1,      down - 1, down,   down + 1};

  // Every pixel is pushed at most once, so the stack never holds more than the set pixels. A
  // neighbour is written to the top unconditionally and kept only when set: the branches of a
  // flood fill are unpredictable.
  std::vector<std::uint32_t> stack(set_pixels + 1);
  std::uint32_t* const points = stack.data();
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = work.data() + (y + 1) * padded_width + 1;
    for (std::size_t x = 0; x < width; ++x) {
      // Most of a mask is clear: skip 32 clear bytes at a time, else eight.
      if (x + 32 <= width) {
        std::uint64_t words[4];
        std::memcpy(words, row + x, sizeof words);
        if ((words[0] | words[1] | words[2] | words[3]) == 0) {
          x += 31;
          continue;
        }
      }
      if (x + 8 <= width) {
        std::uint64_t eight;
        std::memcpy(&eight, row + x, sizeof eight);
        if (eight == 0) {
          x += 7;
          continue;
        }
      }
      if (row[x] == 0)
        continue;
      row[x] = 0;
      std::size_t top = 0;
      points[top++] = pack_point(x, y);
      Component blob{std::numeric_limits<std::size_t>::max(),
                     std::numeric_limits<std::size_t>::max(), 0, 0, 0};
      while (top != 0) {
        const std::uint32_t point = points[--top];
        const std::size_t px = point & 0xFFFFu;
        const std::size_t py = point >> 16;
        blob.x0 = std::min(blob.x0, px);
        blob.y0 = std::min(blob.y0, py);
        blob.x1 = std::max(blob.x1, px);
        blob.y1 = std::max(blob.y1, py);
        ++blob.pixels;
        const std::size_t centre = (py + 1) * padded_width + px + 1;
        check_index(centre + padded_width + 1, work.size());
        // All eight cells are read before any is cleared, so the reads do not wait on stores.
        std::uint8_t* const at = work.data() + centre;
        std::uint8_t set[8];
        for (int n = 0; n < 8; ++n)
          set[n] = at[neighbour_offsets[n]];
        for (int n = 0; n < 8; ++n) {
          check_index(top, stack.size());
          points[top] = point + neighbour_steps[n];
          top += set[n];
        }
        for (int n = 0; n < 8; ++n)
          at[neighbour_offsets[n]] = 0;
      }
      if (blob.pixels >= min_blob_pixels && blob.height() <= max_height)
        blobs.push_back(blob);
    }
  }
  return blobs;
}

} // namespace ocr
