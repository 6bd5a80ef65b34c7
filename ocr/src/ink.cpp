// The ink map: square filters, the opening and its reconstruction by dilation; the ink plane,
// its threshold and the mask.
#include "ink.hpp"

#include "check.hpp"
#include "kernels/ink_sweep.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace ocr {

namespace {

using WindowKernel = void (*)(const std::uint8_t* const*, std::size_t, std::uint8_t*, std::size_t);

struct MinimumOp {
  static constexpr std::uint8_t neutral = 255;
#if defined(QUORVEL_X86_64_PATHS)
  static constexpr WindowKernel avx2 = ink_sweep::window_minimum_avx2;
#endif
  std::uint8_t operator()(std::uint8_t a, std::uint8_t b) const { return a < b ? a : b; }
};
struct MaximumOp {
  static constexpr std::uint8_t neutral = 0;
#if defined(QUORVEL_X86_64_PATHS)
  static constexpr WindowKernel avx2 = ink_sweep::window_maximum_avx2;
#endif
  std::uint8_t operator()(std::uint8_t a, std::uint8_t b) const { return a > b ? a : b; }
};

using RowSweep = void (*)(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::size_t);
using RowSeeds = std::size_t (*)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                                 const std::uint8_t*, std::size_t, std::uint32_t, std::uint32_t*);

// The row kernels of one path: the sweeps in both directions and the search for seeds.
struct Sweeps {
  RowSweep forward;
  RowSweep backward;
  RowSeeds seeds;
};

Sweeps sweeps_of(InkPath path) {
  switch (path) {
#if defined(QUORVEL_X86_64_PATHS)
  case InkPath::sse2:
    return {ink_sweep::forward_sse2, ink_sweep::backward_sse2, ink_sweep::seeds_sse2};
  case InkPath::avx2:
    return {ink_sweep::forward_avx2, ink_sweep::backward_avx2, ink_sweep::seeds_avx2};
#endif
  default:
    return {ink_sweep::forward_scalar, ink_sweep::backward_scalar, ink_sweep::seeds_scalar};
  }
}

// One row of a sweep: the row before it taken in along the sweep's direction, then, when both
// ways, the row swept back the other way on its own (the row serving as its own neighbour row).
void sweep_row(RowSweep along, RowSweep back, bool both_ways, std::uint8_t* here,
               const std::uint8_t* before, const std::uint8_t* mask, std::size_t width) {
  along(here, before, mask, width);
  if (both_ways)
    back(here, here, mask, width);
}

constexpr std::uint64_t padded_limit = std::uint64_t{1} << 32;

// Faint ink at or below this value never reaches the mask, whatever the histogram says.
constexpr std::uint8_t lowest_threshold = 40;

// After the first pair of sweeps, one way along the rows, the queue may raise one pixel in
// first_queue_share of the plane; after later pairs, both ways along the rows, one in
// queue_share. Past that it gives way to another pair; after sweep_pairs pairs it runs to the
// end.
constexpr std::size_t first_queue_share = 256;
// More seeds than one pixel in first_seeds_share after the first pair skip its queue.
constexpr std::size_t first_seeds_share = 1024;
constexpr std::size_t queue_share = 4;
constexpr std::size_t sweep_pairs = 4;

// Reconstruction by 4-connected dilation of the marker J under the mask I, both padded with a
// zero border, by the hybrid method: a raster and an anti-raster sweep, then a queue of the
// pixels that can still raise a neighbour.
//
// On a textured plane the queue's scattered accesses cost many times a sweep's: one seed can
// raise thousands of pixels along winding paths. A text-like plane is done after one plain pair
// and a short queue; when the queue grows long instead, it is left for pairs that sweep each row
// both ways after taking the row before it, so that a sweep follows every path that does not
// turn back against its direction of rows. That is sound at any point: every step only raises
// pixels towards the reconstruction, and after any anti-raster sweep the only pixels that can still
// raise a neighbour are those that the seeds below find. The reconstruction is unique, so the order
// changes only the time.
void reconstruct(std::vector<std::uint8_t>& J, const std::vector<std::uint8_t>& I,
                 std::size_t width, std::size_t height, InkPath path) {
  const std::size_t pw = width + 2;
  const std::size_t ph = height + 2;
  check(J.size() == pw * ph && I.size() == pw * ph, "реконструкция: плоскости ", J.size(), " и ",
        I.size(), " обязаны иметь длину ", pw * ph);

  std::uint8_t* j = J.data();
  const std::uint8_t* in = I.data();

  const auto [forward, backward, find_seeds] = sweeps_of(path);
  std::vector<std::uint32_t> queue;
  // Past this the queue gives way to the sweeps, except after the last pair.
  queue.reserve(width * height / queue_share + width);
  std::vector<std::uint32_t> row_seeds(width);
  // Positions in the queue are interior, so all four neighbours lie inside the padded plane.
  const std::size_t first_interior = pw + 1;
  const std::size_t last_interior = height * pw + width;
  const std::size_t offsets[4] = {std::size_t{0} - 1, 1, std::size_t{0} - pw, pw};

  for (std::size_t pair = 1;; ++pair) {
    queue.clear();
    for (std::size_t y = 1; y <= height; ++y)
      sweep_row(forward, backward, pair > 1, j + y * pw, j + (y - 1) * pw, in + y * pw, width);
    for (std::size_t y = height; y >= 1; --y) {
      const std::size_t row = y * pw;
      sweep_row(backward, forward, pair > 1, j + row, j + row + pw, in + row, width);
      // A pixel is queued when its lower or right neighbour could still be raised by it.
      const std::size_t found = find_seeds(j + row, j + row + pw, in + row, in + row + pw, width,
                                           static_cast<std::uint32_t>(row), row_seeds.data());
      queue.insert(queue.end(), row_seeds.begin(),
                   row_seeds.begin() + static_cast<std::ptrdiff_t>(found));
    }

    // Many seeds after the plain pair foretell a long queue: the sweeps both ways go first.
    if (pair == 1 && queue.size() * first_seeds_share > width * height)
      continue;
    const std::size_t share = pair == 1 ? first_queue_share : queue_share;
    const std::size_t limit = pair < sweep_pairs ? queue.size() + width * height / share
                                                 : std::numeric_limits<std::size_t>::max();
    std::size_t head = 0;
    for (; head < queue.size() && queue.size() <= limit; ++head) {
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
    if (head == queue.size())
      return;
  }
}

// The radii that the window passes below are unrolled for; larger radii take a loop per offset.
constexpr std::size_t unrolled_radius = 4;

// target[x] = op of rows[i][x + i * Shift] over i = 0 ... 2R in one pass: along a row (Shift 1,
// all rows the same) or down the columns (Shift 0, one row per offset). The window is read in
// registers, never stored and read back; Shift is a constant so that the loop is vectorised.
template <std::size_t R, std::size_t Shift, typename Op>
void window(const std::uint8_t* const* rows, std::uint8_t* __restrict target, std::size_t width,
            Op op) {
  // Byte stores may alias anything, the caller's array of pointers too; a local copy lets the
  // compiler keep the pointers in registers and vectorise the loop.
  std::array<const std::uint8_t*, 2 * R + 1> from;
  for (std::size_t i = 0; i <= 2 * R; ++i)
    from[i] = rows[i] + i * Shift;
  for (std::size_t x = 0; x < width; ++x) {
    std::uint8_t value = from[0][x];
    for (std::size_t i = 1; i <= 2 * R; ++i)
      value = op(value, from[i][x]);
    target[x] = value;
  }
}

template <std::size_t Shift, typename Op>
void window_of_radius(std::size_t radius, const std::uint8_t* const* rows,
                      std::uint8_t* __restrict target, std::size_t width, Op op, InkPath path) {
#if defined(QUORVEL_X86_64_PATHS)
  if (path == InkPath::avx2) {
    std::array<const std::uint8_t*, 2 * unrolled_radius + 1> from;
    for (std::size_t i = 0; i <= 2 * radius; ++i)
      from[i] = rows[i] + i * Shift;
    return Op::avx2(from.data(), 2 * radius + 1, target, width);
  }
#else
  (void)path;
#endif
  switch (radius) {
  case 0:
    return window<0, Shift>(rows, target, width, op);
  case 1:
    return window<1, Shift>(rows, target, width, op);
  case 2:
    return window<2, Shift>(rows, target, width, op);
  case 3:
    return window<3, Shift>(rows, target, width, op);
  default:
    return window<unrolled_radius, Shift>(rows, target, width, op);
  }
}

// Window op of radius r along one row, the window cut to the row: the row is laid between r
// neutral values on either side (255 for the minimum, 0 for the maximum), which no window op
// can take, so every window has 2r + 1 values.
template <typename Op>
void row_filter(const std::uint8_t* __restrict source, std::uint8_t* __restrict target,
                std::size_t width, std::size_t radius, Op op, std::vector<std::uint8_t>& laid,
                InkPath path) {
  if (radius > unrolled_radius) {
    std::copy_n(source, width, target);
    const std::size_t reach = std::min(width - 1, radius);
    for (std::size_t f = 1; f <= reach; ++f) {
      for (std::size_t x = 0; x + f < width; ++x)
        target[x] = op(target[x], source[x + f]);
      for (std::size_t x = f; x < width; ++x)
        target[x] = op(target[x], source[x - f]);
    }
    return;
  }
  std::array<const std::uint8_t*, 2 * unrolled_radius + 1> rows;
  if (width > 2 * radius) {
    // Every window of the middle lies inside the row, which the pass reads in place; the r
    // windows at either end are cut to the row.
    const std::uint8_t* const row = source;
    rows.fill(row);
    window_of_radius<1>(radius, rows.data(), target + radius, width - 2 * radius, op, path);
    // The window of column x < r is the row's first x + r + 1 values: one more at each step.
    std::uint8_t head = source[0];
    std::uint8_t tail = source[width - 1];
    for (std::size_t i = 1; i < radius; ++i) {
      head = op(head, source[i]);
      tail = op(tail, source[width - 1 - i]);
    }
    for (std::size_t x = 0; x < radius; ++x) {
      head = op(head, source[x + radius]);
      tail = op(tail, source[width - 1 - x - radius]);
      target[x] = head;
      target[width - 1 - x] = tail;
    }
    return;
  }
  // Only the borders need the neutral value: the row itself overwrites the middle.
  laid.resize(width + 2 * radius);
  std::fill_n(laid.begin(), radius, Op::neutral);
  std::copy_n(source, width, laid.begin() + static_cast<std::ptrdiff_t>(radius));
  std::fill_n(laid.begin() + static_cast<std::ptrdiff_t>(radius + width), radius, Op::neutral);
  rows.fill(laid.data());
  window_of_radius<1>(radius, rows.data(), target, width, op, path);
}

// Element-wise op of rows centre - r ... centre + r of a ring of rows (row i in slot i % slots),
// the window cut to rows 0 ... height - 1: rows outside are a row of neutral values.
template <typename Op>
void column_filter(const std::vector<std::uint8_t>& ring, std::size_t slots, std::size_t centre,
                   std::size_t radius, std::size_t height, std::uint8_t* __restrict target,
                   std::size_t width, Op op, const std::vector<std::uint8_t>& neutral,
                   InkPath path) {
  const std::size_t first = centre >= radius ? centre - radius : 0;
  const std::size_t last = std::min(height - 1, centre + radius);
  if (radius > unrolled_radius) {
    std::copy_n(ring.data() + (first % slots) * width, width, target);
    for (std::size_t i = first + 1; i <= last; ++i) {
      const std::uint8_t* __restrict source = ring.data() + (i % slots) * width;
      for (std::size_t x = 0; x < width; ++x)
        target[x] = op(target[x], source[x]);
    }
    return;
  }
  std::array<const std::uint8_t*, 2 * unrolled_radius + 1> rows;
  rows.fill(neutral.data());
  for (std::size_t i = first; i <= last; ++i)
    rows[i + radius - centre] = ring.data() + (i % slots) * width;
  window_of_radius<0>(radius, rows.data(), target, width, op, path);
}

// The opening (square minimum, then square maximum) of a non-empty plane, as a plane padded
// with a zero border. The four separable passes run as one pipeline over the rows: each input
// row is filtered along the row, minimum rows are combined down the columns as soon as their
// window is complete, and so on, so that only 2 (2r + 1) rows are held and each output row is
// written once, straight into the padded layout.
std::vector<std::uint8_t> padded_opening(const GrayImage& plane, std::size_t radius, InkPath path) {
  const std::size_t width = plane.width;
  const std::size_t height = plane.height;
  const std::size_t pw = width + 2;
  const std::size_t slots = 2 * radius + 1;
  std::vector<std::uint8_t> minima(slots * width);
  std::vector<std::uint8_t> maxima(slots * width);
  std::vector<std::uint8_t> eroded(width);
  std::vector<std::uint8_t> opened(width);
  std::vector<std::uint8_t> laid;
  const std::vector<std::uint8_t> neutral_minimum(width, MinimumOp::neutral);
  const std::vector<std::uint8_t> neutral_maximum(width, MaximumOp::neutral);
  std::vector<std::uint8_t> padded;
  padded.reserve(pw * (height + 2));
  padded.insert(padded.end(), pw, 0);
  // Step t filters input row t, erodes row t - r and opens row t - 2r, each when it exists.
  for (std::size_t t = 0; t < height + 2 * radius; ++t) {
    if (t < height)
      row_filter(plane.bytes.data() + t * width, minima.data() + (t % slots) * width, width, radius,
                 MinimumOp{}, laid, path);
    if (t >= radius && t - radius < height) {
      const std::size_t e = t - radius;
      column_filter(minima, slots, e, radius, height, eroded.data(), width, MinimumOp{},
                    neutral_minimum, path);
      row_filter(eroded.data(), maxima.data() + (e % slots) * width, width, radius, MaximumOp{},
                 laid, path);
    }
    if (t >= 2 * radius) {
      const std::size_t m = t - 2 * radius;
      column_filter(maxima, slots, m, radius, height, opened.data(), width, MaximumOp{},
                    neutral_maximum, path);
      padded.push_back(0);
      padded.insert(padded.end(), opened.begin(), opened.end());
      padded.push_back(0);
    }
  }
  padded.insert(padded.end(), pw, 0);
  return padded;
}

// One square filter on its own: every row along the row, then every row down the columns, with
// the same window passes as the opening (the whole plane serves as the ring of rows).
template <typename Op>
GrayImage square_filter_with(const GrayImage& plane, std::size_t radius, InkPath path) {
  const std::size_t width = plane.width;
  const std::size_t height = plane.height;
  check(plane.bytes.size() == width * height, "плоскость ", width, "×", height,
        " обязана иметь длину ", width * height);
  GrayImage across(width, height);
  std::vector<std::uint8_t> laid;
  for (std::size_t y = 0; y < height; ++y)
    row_filter(plane.bytes.data() + y * width, across.bytes.data() + y * width, width, radius, Op{},
               laid, path);
  GrayImage result(width, height);
  const std::vector<std::uint8_t> neutral(width, Op::neutral);
  for (std::size_t y = 0; y < height; ++y)
    column_filter(across.bytes, height, y, radius, height, result.bytes.data() + y * width, width,
                  Op{}, neutral, path);
  return result;
}

// b = a - b, floored at 0, element by element, in place: the loop is vectorised knowing that
// each value is read before it is written.
void subtract_floored(const std::uint8_t* a, std::uint8_t* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    b[i] = a[i] > b[i] ? static_cast<std::uint8_t>(a[i] - b[i]) : std::uint8_t{0};
}

// The plane a - b, floored at 0, in the memory of `storage` (its contents do not matter), each
// byte written once with no zero fill before.
GrayImage floored_difference(const GrayImage& a, const GrayImage& b,
                             std::vector<std::uint8_t> storage) {
  check(b.width == a.width && b.height == a.height && b.bytes.size() == a.bytes.size(),
        "плоскость ", b.width, "×", b.height, " обязана совпадать с яркостью ", a.width, "×",
        a.height);
  GrayImage difference;
  difference.width = a.width;
  difference.height = a.height;
  difference.bytes = std::move(storage);
  difference.bytes.clear();
  difference.bytes.reserve(a.bytes.size());
  append_blocks(difference.bytes, a.bytes.size(),
                [&](std::size_t first, std::size_t count, std::uint8_t* out) {
                  std::copy_n(b.bytes.data() + first, count, out);
                  subtract_floored(a.bytes.data() + first, out, count);
                });
  return difference;
}

// Lays the rows of a width x height plane out with a zero border, in place: the plane's bytes
// grow to (width + 2) x (height + 2), taken from their capacity when it has room.
void add_border(std::vector<std::uint8_t>& bytes, std::size_t width, std::size_t height) {
  const std::size_t pw = width + 2;
  bytes.resize(pw * (height + 2));
  // From the last row up, each row moves to a place after its own, past every row before it.
  for (std::size_t y = height; y-- > 0;) {
    std::uint8_t* row = bytes.data() + (y + 1) * pw;
    std::memmove(row + 1, bytes.data() + y * width, width);
    row[0] = 0;
    row[width + 1] = 0;
  }
  std::fill_n(bytes.data(), pw, std::uint8_t{0});
  std::fill_n(bytes.data() + (height + 1) * pw, pw, std::uint8_t{0});
}

// The inverse of add_border: the rows move to the front, each to a place before its own.
void remove_border(std::vector<std::uint8_t>& bytes, std::size_t width, std::size_t height) {
  const std::size_t pw = width + 2;
  for (std::size_t y = 0; y < height; ++y)
    std::memmove(bytes.data() + y * width, bytes.data() + (y + 1) * pw + 1, width);
  bytes.resize(width * height);
}

// The background of the brightness plane, which serves as the reconstruction's padded mask in
// its own memory and is the same again on return. The background takes the padded marker's
// memory: the call allocates one plane for both.
GrayImage background_in_place(GrayImage& brightness, std::size_t kernel_size, InkPath path) {
  check(vector_path_available(path), "путь реконструкции ", static_cast<unsigned>(path),
        " недоступен");
  const std::size_t width = brightness.width;
  const std::size_t height = brightness.height;
  // The limit depends on the sizes alone; checking it before the filters spares a plane of
  // gigabytes their work when the reconstruction would be refused anyway.
  const std::uint64_t padded_size =
      (static_cast<std::uint64_t>(width) + 2) * (static_cast<std::uint64_t>(height) + 2);
  check(width == 0 || height == 0 || padded_size < padded_limit, "вырезка ", width, "×", height,
        ": индекс точки не помещается в u32");

  if (width == 0 || height == 0)
    return brightness;
  check(brightness.bytes.size() == width * height, "плоскость ", width, "×", height,
        " обязана иметь длину ", width * height);

  std::vector<std::uint8_t> J = padded_opening(brightness, kernel_size / 2, path);
  add_border(brightness.bytes, width, height);
  reconstruct(J, brightness.bytes, width, height, path);
  remove_border(brightness.bytes, width, height);
  remove_border(J, width, height);
  GrayImage background;
  background.width = width;
  background.height = height;
  background.bytes = std::move(J);
  return background;
}

} // namespace

void ink_sweep::forward_scalar(std::uint8_t* here, const std::uint8_t* above,
                               const std::uint8_t* mask, std::size_t width) {
  std::uint8_t left = 0; // the border column
  for (std::size_t x = 1; x <= width; ++x) {
    left = std::min(mask[x], std::max(std::max(here[x], above[x]), left));
    here[x] = left;
  }
}

void ink_sweep::backward_scalar(std::uint8_t* here, const std::uint8_t* below,
                                const std::uint8_t* mask, std::size_t width) {
  std::uint8_t right = 0; // the border column
  for (std::size_t x = width; x >= 1; --x) {
    right = std::min(mask[x], std::max(std::max(here[x], below[x]), right));
    here[x] = right;
  }
}

std::size_t ink_sweep::seeds_scalar(const std::uint8_t* here, const std::uint8_t* below,
                                    const std::uint8_t* mask, const std::uint8_t* mask_below,
                                    std::size_t width, std::uint32_t row, std::uint32_t* seeds) {
  std::size_t count = 0;
  for (std::size_t x = 1; x <= width; ++x)
    if (below[x] < std::min(here[x], mask_below[x]) || here[x + 1] < std::min(here[x], mask[x + 1]))
      seeds[count++] = row + static_cast<std::uint32_t>(x);
  return count;
}

GrayImage square_filter(const GrayImage& plane, std::size_t kernel_size, FilterMode mode) {
  if (plane.width == 0 || plane.height == 0)
    return plane;
  const std::size_t radius = kernel_size / 2;
  if (mode == FilterMode::Minimum)
    return square_filter_with<MinimumOp>(plane, radius, detected_vector_path());
  return square_filter_with<MaximumOp>(plane, radius, detected_vector_path());
}

GrayImage background_plane(const GrayImage& brightness, std::size_t kernel_size) {
  return background_plane_with(brightness, kernel_size, detected_vector_path());
}

GrayImage background_plane_with(const GrayImage& brightness, std::size_t kernel_size,
                                InkPath path) {
  GrayImage padded;
  padded.bytes.reserve(ink_map_capacity(brightness.width, brightness.height));
  padded.bytes.assign(brightness.bytes.begin(), brightness.bytes.end());
  padded.width = brightness.width;
  padded.height = brightness.height;
  return background_in_place(padded, kernel_size, path);
}

std::size_t ink_map_capacity(std::size_t width, std::size_t height) {
  return (width + 2) * (height + 2);
}

InkMap ink_map(GrayImage& brightness, std::size_t kernel_size) {
  InkMap map;
  // The background's plane becomes the ink plane: the background never exceeds the brightness,
  // so the pipeline gets it back from the two once the mask's memory is free.
  map.ink = background_in_place(brightness, kernel_size, detected_vector_path());
  subtract_floored(brightness.bytes.data(), map.ink.bytes.data(), brightness.bytes.size());
  map.threshold = otsu_threshold(map.ink);
  map.mask = ink_mask(map.ink, map.threshold);
  return map;
}

GrayImage background_under(const GrayImage& brightness, const GrayImage& ink,
                           std::vector<std::uint8_t> storage) {
  return floored_difference(brightness, ink, std::move(storage));
}

std::uint8_t otsu_threshold(const GrayImage& ink) {
  const std::uint64_t n = ink.bytes.size();
  if (n == 0)
    return 255;
  // Most ink values are 0: runs of sixteen zeros are counted at once, and elsewhere four
  // partial histograms keep consecutive increments of one counter from waiting on each other.
  std::array<std::array<std::uint64_t, 256>, 4> partial{};
  const std::uint8_t* values = ink.bytes.data();
  std::size_t i = 0;
  for (; i + 16 <= ink.bytes.size(); i += 16) {
    std::uint64_t words[2];
    std::memcpy(words, values + i, sizeof words);
    if ((words[0] | words[1]) == 0) {
      partial[0][0] += 16;
      continue;
    }
    for (std::size_t j = i; j < i + 16; j += 4) {
      ++partial[0][values[j]];
      ++partial[1][values[j + 1]];
      ++partial[2][values[j + 2]];
      ++partial[3][values[j + 3]];
    }
  }
  for (; i + 4 <= ink.bytes.size(); i += 4) {
    ++partial[0][values[i]];
    ++partial[1][values[i + 1]];
    ++partial[2][values[i + 2]];
    ++partial[3][values[i + 3]];
  }
  for (; i < ink.bytes.size(); ++i)
    ++partial[0][values[i]];
  std::array<std::uint64_t, 256> count{};
  for (std::size_t v = 0; v < 256; ++v)
    count[v] = partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];

  double total = 0.0;
  for (std::size_t v = 0; v < 256; ++v)
    total += static_cast<double>(v) * static_cast<double>(count[v]);

  double best = -1.0;
  std::size_t t = 0;
  std::uint64_t w0 = 0;
  double s0 = 0.0;
  for (std::size_t v = 0; v < 256; ++v) {
    w0 += count[v];
    if (w0 == 0)
      continue;
    const std::uint64_t w1 = n - w0;
    if (w1 == 0)
      break;
    s0 += static_cast<double>(v) * static_cast<double>(count[v]);
    const double m0 = s0 / static_cast<double>(w0);
    const double m1 = (total - s0) / static_cast<double>(w1);
    const double d = m0 - m1;
    const double sigma = ((static_cast<double>(w1) * static_cast<double>(w0)) * d) * d;
    if (sigma > best) {
      best = sigma;
      t = v;
    }
  }
  return t > lowest_threshold ? static_cast<std::uint8_t>(t) : lowest_threshold;
}

GrayImage ink_plane(const GrayImage& brightness, const GrayImage& background) {
  return floored_difference(brightness, background, {});
}

Mask ink_mask(const GrayImage& ink, std::uint8_t threshold) {
  Mask mask;
  mask.reserve(ink.bytes.size());
  append_blocks(mask, ink.bytes.size(),
                [&](std::size_t first, std::size_t count, std::uint8_t* out) {
                  const std::uint8_t* in = ink.bytes.data() + first;
                  for (std::size_t i = 0; i < count; ++i)
                    out[i] = in[i] > threshold ? 1 : 0;
                });
  return mask;
}

bool strokes_wider_than_kernel(const GrayImage& brightness, const Rect& inside,
                               std::size_t kernel_size) {
  check(inside.x >= 0 && inside.y >= 0 && inside.width >= 0 && inside.height >= 0 &&
            static_cast<std::size_t>(inside.x) + static_cast<std::size_t>(inside.width) <=
                brightness.width &&
            static_cast<std::size_t>(inside.y) + static_cast<std::size_t>(inside.height) <=
                brightness.height,
        "рамка штрихов вне плоскости");
  const GrayImage background = background_plane(brightness, kernel_size);
  const auto x0 = static_cast<std::size_t>(inside.x);
  const auto y0 = static_cast<std::size_t>(inside.y);
  const std::size_t x1 = x0 + static_cast<std::size_t>(inside.width);
  const std::size_t y1 = y0 + static_cast<std::size_t>(inside.height);
  std::vector<std::uint8_t> values;
  for (std::size_t y = y0; y < y1; ++y)
    for (std::size_t x = x0; x < x1; ++x)
      values.push_back(brightness.at(x, y));
  if (values.empty())
    return false;
  std::sort(values.begin(), values.end());
  const int floor = values[values.size() / 10];
  const int peak = values.back();
  // Too little contrast for strokes at all.
  if (peak - floor < 16)
    return false;
  std::size_t core = 0, lost = 0;
  for (std::size_t y = y0; y < y1; ++y)
    for (std::size_t x = x0; x < x1; ++x) {
      const int b = brightness.at(x, y);
      if (10 * (b - floor) < 6 * (peak - floor))
        continue;
      ++core;
      lost += 2 * (b - background.at(x, y)) < b - floor;
    }
  return 5 * lost > core;
}

} // namespace ocr
