// The ink map: square filters, the opening and its reconstruction by dilation.
#include "ink.hpp"

#include "check.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ocr {

namespace {

template <typename Op>
GrayImage square_filter_with(const GrayImage& plane, std::size_t radius, Op op) {
  const std::size_t width = plane.width;
  const std::size_t height = plane.height;
  check(plane.bytes.size() == width * height, "плоскость ", width, "×", height,
        " обязана иметь длину ", width * height);

  // Horizontal pass: each offset f spreads values f columns both ways, so after all offsets
  // every pixel holds op over its row window; cost 2r per pixel.
  GrayImage across = plane;
  const std::size_t horizontal_reach = std::min(width - 1, radius);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* __restrict source = plane.bytes.data() + y * width;
    std::uint8_t* __restrict target = across.bytes.data() + y * width;
    // The two directions run as separate loops so that each reads only the source row and
    // vectorises; op is commutative and associative, so the order of combination is free.
    for (std::size_t f = 1; f <= horizontal_reach; ++f) {
      for (std::size_t x = 0; x + f < width; ++x)
        target[x] = op(target[x], source[x + f]);
      for (std::size_t x = f; x < width; ++x)
        target[x] = op(target[x], source[x - f]);
    }
  }

  // Vertical pass: combine whole rows of the horizontal result; cost 2r + 1 per pixel.
  GrayImage result = across;
  for (std::size_t i = 0; i < height; ++i) {
    std::uint8_t* target = result.bytes.data() + i * width;
    const std::size_t first = i >= radius ? i - radius : 0;
    const std::size_t last = std::min(height - 1, i + radius);
    for (std::size_t j = first; j <= last; ++j) {
      if (j == i)
        continue;
      const std::uint8_t* source = across.bytes.data() + j * width;
      for (std::size_t x = 0; x < width; ++x)
        target[x] = op(target[x], source[x]);
    }
  }
  return result;
}

struct MinimumOp {
  std::uint8_t operator()(std::uint8_t a, std::uint8_t b) const { return a < b ? a : b; }
};
struct MaximumOp {
  std::uint8_t operator()(std::uint8_t a, std::uint8_t b) const { return a > b ? a : b; }
};

// Calls visit(x) for every non-zero byte in [first, end); the flags of a row are mostly zero, so
// eight of them are tested at once.
template <typename Visit>
void for_each_set_byte(const std::uint8_t* bytes, std::size_t first, std::size_t end, Visit visit) {
  std::size_t x = first;
  for (; x + 8 <= end; x += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + x, sizeof word);
    if (word == 0)
      continue;
    for (std::size_t i = x; i < x + 8; ++i)
      if (bytes[i] != 0)
        visit(i);
  }
  for (; x < end; ++x)
    if (bytes[x] != 0)
      visit(x);
}

constexpr std::uint64_t padded_limit = std::uint64_t{1} << 32;

// Reconstruction by 4-connected dilation of the marker J under the mask I, both padded with a
// zero border, by the hybrid method: one raster and one anti-raster sweep, then a queue of the
// pixels that can still raise a neighbour.
void reconstruct(std::vector<std::uint8_t>& J, const std::vector<std::uint8_t>& I,
                 std::size_t width, std::size_t height) {
  const std::size_t pw = width + 2;
  const std::size_t ph = height + 2;
  check(J.size() == pw * ph && I.size() == pw * ph, "реконструкция: плоскости ", J.size(), " и ",
        I.size(), " обязаны иметь длину ", pw * ph);

  std::uint8_t* j = J.data();
  const std::uint8_t* in = I.data();

  // Each sweep first takes the maximum with the row swept before (a vectorisable pass), then
  // runs the serial part along the row.
  std::vector<std::uint8_t> row_maximum(pw);
  std::uint8_t* __restrict up = row_maximum.data();
  for (std::size_t y = 1; y <= height; ++y) {
    const std::size_t row = y * pw;
    const std::uint8_t* __restrict above = j + row - pw;
    const std::uint8_t* __restrict here = j + row;
    for (std::size_t x = 1; x <= width; ++x)
      up[x] = std::max(here[x], above[x]);
    std::uint8_t left = 0; // the border column
    for (std::size_t x = 1; x <= width; ++x) {
      left = std::min(in[row + x], std::max(up[x], left));
      j[row + x] = left;
    }
  }

  std::vector<std::uint32_t> queue;
  queue.reserve(width * height);
  std::vector<std::uint8_t> can_raise(pw);
  std::uint8_t* __restrict flag = can_raise.data();
  for (std::size_t y = height; y >= 1; --y) {
    const std::size_t row = y * pw;
    const std::uint8_t* __restrict below = j + row + pw;
    const std::uint8_t* __restrict here = j + row;
    for (std::size_t x = 1; x <= width; ++x)
      up[x] = std::max(here[x], below[x]);
    std::uint8_t right = 0;
    for (std::size_t x = width; x >= 1; --x) {
      right = std::min(in[row + x], std::max(up[x], right));
      j[row + x] = right;
    }
    // A pixel is queued when its lower or right neighbour could still be raised by it.
    const std::uint8_t* __restrict in_here = in + row;
    const std::uint8_t* __restrict in_below = in + row + pw;
    for (std::size_t x = 1; x <= width; ++x) {
      const std::uint8_t value = here[x];
      const bool lower = (below[x] < value) & (below[x] < in_below[x]);
      const bool after = (here[x + 1] < value) & (here[x + 1] < in_here[x + 1]);
      flag[x] = static_cast<std::uint8_t>(lower | after);
    }
    for_each_set_byte(flag, 1, width + 1,
                      [&](std::size_t x) { queue.push_back(static_cast<std::uint32_t>(row + x)); });
  }

  // Positions in the queue are interior, so all four neighbours lie inside the padded plane.
  const std::size_t first_interior = pw + 1;
  const std::size_t last_interior = height * pw + width;
  const std::size_t offsets[4] = {std::size_t{0} - 1, 1, std::size_t{0} - pw, pw};
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::size_t p = queue[head];
    check(p >= first_interior && p <= last_interior, "реконструкция: точка очереди ", p,
          " вне плоскости ", pw, "×", ph);
    const std::uint8_t value = j[p];
    for (const std::size_t offset : offsets) {
      const std::size_t q = p + offset; // wraps to p - 1 or p - pw for the first and third
      const std::uint8_t raised = std::min(in[q], value);
      if (raised > j[q]) {
        j[q] = raised;
        queue.push_back(static_cast<std::uint32_t>(q));
      }
    }
  }
}

} // namespace

GrayImage square_filter(const GrayImage& plane, std::size_t kernel_size, FilterMode mode) {
  if (plane.width == 0 || plane.height == 0)
    return plane;
  const std::size_t radius = kernel_size / 2;
  if (mode == FilterMode::Minimum)
    return square_filter_with(plane, radius, MinimumOp{});
  return square_filter_with(plane, radius, MaximumOp{});
}

GrayImage background_plane(const GrayImage& brightness, std::size_t kernel_size) {
  const std::size_t width = brightness.width;
  const std::size_t height = brightness.height;
  // The limit depends on the sizes alone; checking it before the filters spares a plane of
  // gigabytes their work when the reconstruction would be refused anyway.
  const std::uint64_t padded_size =
      (static_cast<std::uint64_t>(width) + 2) * (static_cast<std::uint64_t>(height) + 2);
  check(width == 0 || height == 0 || padded_size < padded_limit, "вырезка ", width, "×", height,
        ": индекс точки не помещается в u32");

  GrayImage marker = square_filter(square_filter(brightness, kernel_size, FilterMode::Minimum),
                                   kernel_size, FilterMode::Maximum);
  if (width == 0 || height == 0)
    return marker;

  const std::size_t pw = width + 2;
  std::vector<std::uint8_t> J(static_cast<std::size_t>(padded_size), 0);
  std::vector<std::uint8_t> I(static_cast<std::size_t>(padded_size), 0);
  for (std::size_t y = 0; y < height; ++y) {
    std::copy_n(marker.bytes.data() + y * width, width, J.data() + (y + 1) * pw + 1);
    std::copy_n(brightness.bytes.data() + y * width, width, I.data() + (y + 1) * pw + 1);
  }

  reconstruct(J, I, width, height);

  for (std::size_t y = 0; y < height; ++y)
    std::copy_n(J.data() + (y + 1) * pw + 1, width, marker.bytes.data() + y * width);
  return marker;
}

} // namespace ocr
