/*
 * Exercises find_components, which turns a byte mask into boxes with inclusive corners and a pixel
 * count. Small masks drawn as text are compared with boxes worked out by hand, while random masks
 * are compared with a simple flood fill that applies the same size and height limits. The
 * remaining tests build masks directly to probe the height limit, byte values, one very long blob
 * and the largest sides. Whole vectors are compared, so the order of the blobs matters too.
 */
#include "segment.hpp"

#include "check.hpp"
#include "types.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace ocr {
namespace {

// A mask drawn as text: '#' is set, anything else is clear.
struct DrawnMask {
  Mask bytes;
  std::size_t width = 0;
  std::size_t height = 0;
};

// The width comes from the first row alone, so all rows must be equally long; otherwise the byte
// count would not match width times height.
DrawnMask draw(const std::vector<std::string>& rows) {
  DrawnMask mask;
  mask.height = rows.size();
  mask.width = rows.empty() ? 0 : rows[0].size();
  for (const std::string& row : rows)
    for (char c : row)
      mask.bytes.push_back(c == '#' ? 1 : 0);
  return mask;
}

// The default height limit exceeds every drawing here, so blobs are dropped for their height only
// when a test passes its own limit.
std::vector<Component> components_of(const std::vector<std::string>& rows,
                                     std::size_t max_height = 1000) {
  const DrawnMask mask = draw(rows);
  return find_components(mask.bytes, mask.width, mask.height, max_height);
}

TEST(FindComponents, LabelsEightConnectedBlobsAboveTheSizeLimit) {
  struct Case {
    std::string name;
    std::vector<std::string> rows;
    std::vector<Component> expected;
  };
  // Expected values read x0, y0, x1, y1, pixels. In the overlapping case the clear cells at
  // columns 3 to 5 of row 3 keep the outer blob (11 pixels) apart from the inner one (6), though
  // their boxes intersect.
  const std::vector<Case> cases = {
      {"empty mask", {"....", "...."}, {}},
      {"three in a row are dropped", {"###.", "...."}, {}},
      {"four in a row are kept", {"####", "...."}, {{0, 0, 3, 0, 4}}},
      {"diagonal touch joins", {"##..", "..##"}, {{0, 0, 3, 1, 4}}},
      {"touching every edge", {"#..#", "####", "#..#"}, {{0, 0, 3, 2, 8}}},
      {"overlapping boxes stay apart, in raster order of their first pixel",
       {"#####.", "#...#.", "#.#.#.", "#.#...", "#.####"},
       {{0, 0, 4, 4, 11}, {2, 2, 5, 4, 6}}},
      {"raster order follows the top-most, then left-most pixel",
       {"......##", "##....##", "##......"},
       {{6, 0, 7, 1, 4}, {0, 1, 1, 2, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(components_of(c.rows), c.expected);
  }
}

// Blobs written out plainly: a flood fill from every unvisited set pixel in raster order.
std::vector<Component> flood_filled(const Mask& mask, std::size_t width, std::size_t height,
                                    std::size_t max_height) {
  std::vector<bool> seen(mask.size(), false);
  std::vector<Component> blobs;
  for (std::size_t start = 0; start < mask.size(); ++start) {
    if (mask[start] == 0 || seen[start])
      continue;
    // y0 is final here: raster order reaches a blob first on its top row. x0 is not, since lower
    // rows may extend further left.
    Component blob{start % width, start / width, start % width, start / width, 0};
    std::vector<std::size_t> todo = {start};
    seen[start] = true;
    while (!todo.empty()) {
      const std::size_t at = todo.back();
      todo.pop_back();
      const std::size_t x = at % width, y = at / width;
      blob.x0 = std::min(blob.x0, x);
      blob.x1 = std::max(blob.x1, x);
      blob.y1 = std::max(blob.y1, y);
      ++blob.pixels;
      // The bounds are clamped before stepping out, because y - 1 would wrap around at 0 for an
      // unsigned type.
      for (std::size_t ny = y == 0 ? 0 : y - 1; ny <= std::min(y + 1, height - 1); ++ny)
        for (std::size_t nx = x == 0 ? 0 : x - 1; nx <= std::min(x + 1, width - 1); ++nx) {
          const std::size_t next = ny * width + nx;
          // Marking a pixel when it is queued, not when it is taken out, keeps it from being
          // queued twice and counted twice.
          if (mask[next] != 0 && !seen[next]) {
            seen[next] = true;
            todo.push_back(next);
          }
        }
    }
    // The limits apply only after the whole blob is filled, so a rejected blob's pixels stay seen
    // and cannot start another one.
    if (blob.pixels >= 4 && blob.height() <= max_height)
      blobs.push_back(blob);
  }
  return blobs;
}

TEST(FindComponents, AgreesWithAPlainFloodFillOnRandomMasks) {
  // Widths across the 64-column words the rows are scanned in, densities from sparse specks to
  // nearly full, runs of set bytes so that strokes and long touching runs occur.
  std::mt19937 random(20261218);
  for (int trial = 0; trial < 600; ++trial) {
    const std::size_t width = 1 + random() % 200;
    const std::size_t height = 1 + random() % 40;
    const double density = std::uniform_real_distribution<double>(0.02, 0.95)(random);
    const std::size_t longest = 1 + random() % 12;
    Mask mask(width * height, 0);
    // Runs are laid over the flat mask and may continue into the next row; the inner loop advances
    // the position and cuts the last run at the end.
    for (std::size_t at = 0; at < mask.size();) {
      const std::size_t length = 1 + random() % longest;
      const bool set = std::uniform_real_distribution<double>(0, 1)(random) < density;
      for (std::size_t i = 0; i < length && at < mask.size(); ++i, ++at)
        mask[at] = set ? static_cast<std::uint8_t>(1 + random() % 255) : 0;
    }
    // Ranges from 1 to height + 2, so some limits can drop blobs and others exceed the mask
    // itself.
    const std::size_t max_height = 1 + random() % (height + 2);
    SCOPED_TRACE("trial " + std::to_string(trial) + ": " + std::to_string(width) + "×" +
                 std::to_string(height));
    ASSERT_EQ(find_components(mask, width, height, max_height),
              flood_filled(mask, width, height, max_height));
  }
}

TEST(FindComponents, DropsBlobsTallerThanTheLimit) {
  // The left blob is 4 rows tall and the right one 5, which shows that a height equal to the limit
  // is kept.
  const std::vector<std::string> rows = {"#..#", "#..#", "#..#", "#..#", "...#"};
  EXPECT_EQ(components_of(rows, 4), (std::vector<Component>{{0, 0, 0, 3, 4}}));
  EXPECT_EQ(components_of(rows, 5).size(), 2u);
}

TEST(FindComponents, AnyNonZeroByteCountsAsSet) {
  // Exactly four bytes are set, the smallest size kept, so overlooking any one of them would lose
  // the blob.
  const Mask mask = {0, 7, 255, 1, 2, 0};
  EXPECT_EQ(find_components(mask, 6, 1, 1), (std::vector<Component>{{1, 0, 4, 0, 4}}));
}

TEST(FindComponents, FollowsLongWindingBlobsWithoutRecursion) {
  // A serpentine through a 401 x 401 mask: one blob of about 80000 pixels.
  const std::size_t side = 401;
  Mask mask(side * side, 0);
  for (std::size_t y = 0; y < side; y += 2)
    for (std::size_t x = 0; x < side; ++x)
      mask[y * side + x] = 1;
  // Single pixels join the full rows alternately at the right end (y = 1) and the left end (y =
  // 3), forming one path.
  for (std::size_t y = 1; y < side; y += 2)
    mask[y * side + ((y / 2) % 2 == 0 ? side - 1 : 0)] = 1;
  const std::vector<Component> blobs = find_components(mask, side, side, side);
  ASSERT_EQ(blobs.size(), 1u);
  // 201 full even rows of 401 pixels plus 200 joining pixels make 80801.
  EXPECT_EQ(blobs[0], (Component{0, 0, side - 1, side - 1, 201 * side + 200}));
}

TEST(FindComponents, ChecksItsLimitsWithTheirMessages) {
  struct Case {
    std::string name;
    std::size_t width, height, length;
    std::string message;
  };
  // The first two masks have the length their sides call for, so only the side limit can refuse
  // them.
  const std::vector<Case> cases = {
      {"width 65537", 65537, 1, 65537, "маска 65537×1: точка не помещается в u32"},
      {"height 65537", 1, 65537, 65537, "маска 1×65537: точка не помещается в u32"},
      {"length differs", 4, 3, 11, "маска 4×3 обязана иметь длину 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mask mask(c.length, 0);
    try {
      find_components(mask, c.width, c.height, c.height);
      ADD_FAILURE() << "no invariant failure";
    } catch (const InvariantFailure& failure) {
      EXPECT_EQ(failure.message(), c.message);
    }
  }
}

// The same bytes serve as one row and as one column, with the blob ending at index 65535, the last
// one a side of 65536 allows.
TEST(FindComponents, AcceptsSidesOf65536) {
  Mask mask(65536, 0);
  for (std::size_t x = 65530; x < 65536; ++x)
    mask[x] = 1;
  EXPECT_EQ(find_components(mask, 65536, 1, 1), (std::vector<Component>{{65530, 0, 65535, 0, 6}}));
  EXPECT_EQ(find_components(mask, 1, 65536, 65536),
            (std::vector<Component>{{0, 65530, 0, 65535, 6}}));
}

} // namespace
} // namespace ocr
