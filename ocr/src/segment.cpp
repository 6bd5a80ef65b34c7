// Connected components: runs of set bytes per row, joined to the touching runs of the row above
// with a union-find whose roots are always the earliest run of their blob.
#include "segment.hpp"

#include "check.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace ocr {

namespace {

constexpr std::size_t max_side = 65536;
constexpr std::size_t min_blob_pixels = 4;

// A run of set bytes in one row, columns x0 ... x1. Until the blobs are numbered, `link` is the
// index of an earlier run of the same blob, or the run's own index at a blob's root; after, it is
// the blob's number.
struct Run {
  std::uint16_t x0;
  std::uint16_t x1;
  std::uint32_t link;
};

// Bit i is set when bytes[i] is non-zero, for eight bytes.
std::uint64_t set_bytes_of_eight(const std::uint8_t* bytes) {
  std::uint64_t word = 0;
  for (unsigned i = 0; i < 8; ++i)
    word |= std::uint64_t{bytes[i]} << (8 * i);
  // Bit 7 of each byte becomes "the byte is non-zero" (no carry crosses a byte), and the eight
  // bits are gathered into the top byte by one multiplication.
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr std::uint64_t high = 0x8080808080808080ull;
  const std::uint64_t nonzero = (((word & low7) + low7) | word) & high;
  return (nonzero * 0x0002040810204081ull) >> 56;
}

// Bit i is set when row[i] is non-zero, for n <= 64 bytes.
std::uint64_t set_bytes(const std::uint8_t* row, std::size_t n) {
  std::uint64_t bits = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    bits |= set_bytes_of_eight(row + i) << i;
  for (; i < n; ++i)
    bits |= std::uint64_t{row[i] != 0} << i;
  return bits;
}

// Most of a mask is clear: 64 clear bytes are skipped with one test.
bool all_clear(const std::uint8_t* row) {
  std::uint8_t any = 0;
  for (unsigned i = 0; i < 64; ++i)
    any |= row[i];
  return any == 0;
}

void append_runs(const std::uint8_t* row, std::size_t width, std::vector<Run>& runs) {
  bool open = false;
  std::size_t start = 0;
  const auto close = [&](std::size_t last) {
    runs.push_back(Run{static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(last),
                       static_cast<std::uint32_t>(runs.size())});
  };
  for (std::size_t base = 0; base < width; base += 64) {
    const std::size_t n = std::min<std::size_t>(64, width - base);
    if (!open && n == 64 && all_clear(row + base))
      continue;
    // Past the row's end the bits are clear, so a run open there closes at the last byte.
    const std::uint64_t bits = set_bytes(row + base, n);
    std::size_t at = 0;
    while (true) {
      const std::uint64_t ahead = (open ? ~bits : bits) >> at;
      if (ahead == 0)
        break;
      at += static_cast<std::size_t>(std::countr_zero(ahead));
      if (open)
        close(base + at - 1);
      else
        start = base + at;
      open = !open;
    }
  }
  if (open)
    close(width - 1);
}

std::uint32_t root_of(std::vector<Run>& runs, std::uint32_t run) {
  while (runs[run].link != run) {
    runs[run].link = runs[runs[run].link].link; // halve the path: links only point backwards
    run = runs[run].link;
  }
  return run;
}

void join(std::vector<Run>& runs, std::uint32_t a, std::uint32_t b) {
  const std::uint32_t ra = root_of(runs, a);
  const std::uint32_t rb = root_of(runs, b);
  if (ra < rb)
    runs[rb].link = ra;
  else if (rb < ra)
    runs[ra].link = rb;
}

// A blob's box and pixels as its runs are added, top row first.
struct Extent {
  std::uint16_t x0, x1, y0, y1;
  std::uint64_t pixels = 0;
};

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

  // Runs in raster order; row y holds runs[row_start[y] ... row_start[y + 1] - 1]. A run is at
  // least one set byte and is followed by a clear one, so there are at most half the bytes (plus
  // one per row): the indices fit 32 bits.
  std::vector<Run> runs;
  std::vector<std::uint32_t> row_start(height + 1, 0);
  for (std::size_t y = 0; y < height; ++y) {
    const std::size_t first = runs.size();
    append_runs(mask.data() + y * width, width, runs);
    row_start[y + 1] = static_cast<std::uint32_t>(runs.size());
    if (y == 0)
      continue;
    // 8-connected: runs touch when their columns overlap or meet at a corner.
    std::size_t above = row_start[y - 1];
    const std::size_t above_end = row_start[y];
    for (std::size_t r = first; r < runs.size(); ++r) {
      const std::size_t x0 = runs[r].x0, x1 = runs[r].x1;
      while (above < above_end && std::size_t{runs[above].x1} + 1 < x0)
        ++above;
      for (std::size_t a = above; a < above_end && runs[a].x0 <= x1 + 1; ++a)
        join(runs, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(a));
    }
  }

  // Blobs numbered in the order of their roots, their first runs in raster order: a run's link
  // points to an earlier run, already numbered.
  std::uint32_t count = 0;
  for (std::uint32_t r = 0; r < runs.size(); ++r)
    runs[r].link = runs[r].link == r ? count++ : runs[runs[r].link].link;

  std::vector<Extent> extents(count);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t r = row_start[y]; r < row_start[y + 1]; ++r) {
      const Run& run = runs[r];
      check_index(run.link, extents.size());
      Extent& e = extents[run.link];
      if (e.pixels == 0) {
        e = Extent{run.x0, run.x1, static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(y)};
      } else {
        e.x0 = std::min(e.x0, run.x0);
        e.x1 = std::max(e.x1, run.x1);
        e.y1 = static_cast<std::uint16_t>(y);
      }
      e.pixels += std::size_t{run.x1} - run.x0 + 1;
    }
  }
  for (const Extent& e : extents) {
    const Component blob{e.x0, e.y0, e.x1, e.y1, e.pixels};
    if (blob.pixels >= min_blob_pixels && blob.height() <= max_height)
      blobs.push_back(blob);
  }
  return blobs;
}

} // namespace ocr
