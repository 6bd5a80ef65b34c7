#include "segment.hpp"

#include "check.hpp"
#include "types.hpp"

#include <gtest/gtest.h>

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

DrawnMask draw(const std::vector<std::string>& rows) {
  DrawnMask mask;
  mask.height = rows.size();
  mask.width = rows.empty() ? 0 : rows[0].size();
  for (const std::string& row : rows)
    for (char c : row)
      mask.bytes.push_back(c == '#' ? 1 : 0);
  return mask;
}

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

TEST(FindComponents, DropsBlobsTallerThanTheLimit) {
  const std::vector<std::string> rows = {"#..#", "#..#", "#..#", "#..#", "...#"};
  EXPECT_EQ(components_of(rows, 4), (std::vector<Component>{{0, 0, 0, 3, 4}}));
  EXPECT_EQ(components_of(rows, 5).size(), 2u);
}

TEST(FindComponents, AnyNonZeroByteCountsAsSet) {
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
  for (std::size_t y = 1; y < side; y += 2)
    mask[y * side + ((y / 2) % 2 == 0 ? side - 1 : 0)] = 1;
  const std::vector<Component> blobs = find_components(mask, side, side, side);
  ASSERT_EQ(blobs.size(), 1u);
  EXPECT_EQ(blobs[0], (Component{0, 0, side - 1, side - 1, 201 * side + 200}));
}

TEST(FindComponents, ChecksItsLimitsWithTheirMessages) {
  struct Case {
    std::string name;
    std::size_t width, height, length;
    std::string message;
  };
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
