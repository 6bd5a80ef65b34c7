// A case the library did not read, with what explain advises applied to it.
#include "advice.hpp"

#include <gtest/gtest.h>

namespace quorvel::eval {
namespace {

Case example(const char* file, std::array<std::int32_t, 2> point,
             std::array<std::int32_t, 4> region, std::int32_t reference_height) {
  Case c;
  c.id = file;
  c.captures = {std::string(QUORVEL_EXAMPLES_DIR) + "/" + file};
  c.point = point;
  c.region = region;
  c.reference_height = reference_height;
  return c;
}

TEST(Advice, ChangesOnlyTheParametersExplainAdvises) {
  // A region that ends just after the number: a larger region, the rest as it was.
  const Case edge = example("capture.png", {120, 40}, {0, 0, 215, 80}, 0);
  const std::optional<Advised> region = advise(edge);
  ASSERT_TRUE(region);
  EXPECT_EQ(region->parameters, std::vector<std::string>{"region"});
  EXPECT_GT(region->changed.region[2], 215);
  EXPECT_EQ(region->changed.point, edge.point);
  EXPECT_EQ(region->changed.reference_height, 0);

  // Strokes as wide as the kernel: the reference height of a wider one.
  const Case strokes = example("wide-strokes.png", {85, 24}, {0, 0, 200, 80}, 1440);
  const std::optional<Advised> height = advise(strokes);
  ASSERT_TRUE(height);
  EXPECT_EQ(height->parameters, std::vector<std::string>{"reference_height"});
  EXPECT_EQ(height->changed.reference_height, 1801);
  EXPECT_EQ(height->changed.region, strokes.region);
  EXPECT_EQ(parameters_text({"region", "point"}), "region + point");

  // A refusal the host did not cause: nothing to change.
  EXPECT_FALSE(advise(example("refused.png", {120, 40}, {0, 0, 320, 120}, 0)));
}

} // namespace
} // namespace quorvel::eval
