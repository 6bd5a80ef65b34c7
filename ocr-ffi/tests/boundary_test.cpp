/*
 * Checks the steps behind the exported functions one at a time: clipping the region, choosing the
 * kernel, building the brightness plane, comparing captures and encoding the answer. Most tests
 * walk a table of named cases, and the expected values sit on both sides of each threshold. The
 * agreement between captures runs on outcomes scripted in advance, so its order of reading and its
 * early stops can be checked without pixels or a classifier. Coordinates near the ends of the
 * 32-bit range recur because sums and doubled centres must be formed in a wider type.
 */
#include "lib.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using ocr::FailureKind;
using ocr::NoReading;
using ocr::Reading;
using ocr::ReadOutcome;
using ocr::Rect;

TEST(ClampRegion, KeepsThePartInsideTheCapture) {
  struct Case {
    std::string name;
    Rect region;
    std::optional<Rect> expected;
  };
  // The capture is 100 x 80 and the far edges are exclusive: x = -50 with width 50 ends at 0 and
  // so holds no pixel. For x = 50 with width INT_MAX, a 32-bit sum would turn negative and lose
  // the region; the right result is the 50 columns up to the edge.
  const std::vector<Case> cases = {
      {"inside", {10, 20, 30, 40}, Rect{10, 20, 30, 40}},
      {"negative origin, reaching past the capture", {-5, -7, 500, 500}, Rect{0, 0, 100, 80}},
      {"entirely left", {-50, 10, 50, 10}, std::nullopt},
      {"entirely above", {10, -30, 10, 30}, std::nullopt},
      {"starting at the right edge", {100, 0, 5, 5}, std::nullopt},
      {"zero width", {10, 10, 0, 5}, std::nullopt},
      {"negative height", {10, 10, 5, -5}, std::nullopt},
      {"x + width passes 2^31", {50, 10, INT_MAX, 5}, Rect{50, 10, 50, 5}},
      {"y + height passes 2^31", {0, 70, 4, INT_MAX}, Rect{0, 70, 4, 10}},
      {"most negative origin with the largest size",
       {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clamp_region(c.region, 100, 80), c.expected);
  }
}

TEST(KernelSize, FollowsTheReferenceHeightOrTheCaptureHeight) {
  struct Case {
    std::int32_t reference, capture;
    std::size_t k;
  };
  // A reference of 0 falls back to the capture height; otherwise the capture height has no say, so
  // 1440 gives 7 even for a capture of 3000 rows. The kernel is 5 up to 1200, 7 up to 1800 and 9
  // above that.
  const Case cases[] = {
      {0, 1080, 5},   {0, 1200, 5},    {0, 1201, 7},    {0, 2160, 9},
      {1440, 100, 7}, {1440, 3000, 7}, {1200, 5000, 5}, {1201, 100, 7},
      {1800, 100, 7}, {1801, 100, 9},  {1, 4000, 5},    {INT_MAX, 1, 9},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kernel_size(c.reference, c.capture), c.k)
        << "reference " << c.reference << ", capture " << c.capture;
}

// The inverse gives the lowest reference height of each kernel: one row less gives a narrower
// kernel, and no reference height gives one wider than 9.
TEST(KernelSize, TheLowestReferenceHeightOfAKernelIsItsInverse) {
  struct Case {
    std::size_t k;
    std::optional<std::int32_t> reference;
  };
  // Sizes that no height yields are rounded up to the next kernel: 6 needs the 7 that starts at
  // 1201. 3 is already met by the smallest kernel, so the lowest height, 1, is enough.
  const Case cases[] = {{3, 1}, {5, 1}, {6, 1201}, {7, 1201}, {9, 1801}, {11, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    EXPECT_EQ(reference_height_for_kernel(c.k), c.reference);
  }
  for (const std::size_t k : {std::size_t{7}, std::size_t{9}}) {
    // For 7 this is 1201, and 1200 must give 5; for 9 it is 1801, and 1800 must give 7. The
    // capture height of 1 has no influence, as both references are above 0.
    const std::int32_t lowest = *reference_height_for_kernel(k);
    EXPECT_EQ(kernel_size(lowest, 1), k);
    EXPECT_LT(kernel_size(lowest - 1, 1), k);
  }
}

TEST(BrightnessPlane, TakesTheLargestColourByteAndIgnoresAlpha) {
  // Two rows of three pixels with a gap of 4 bytes between rows.
  const std::vector<std::uint8_t> pixels = {
      10, 200, 30, 255, /**/ 0, 0,   0,       255, /**/ 90, 5, 7,      0, /**/ 1, 2,
      3,  4,   0,  0,   0,      255, /**/ 40, 41,  42,      0, /**/ 7, 7, 99,     1,
  };
  // A stride of 16 is 12 bytes of pixels plus the gap of 4. The buffer ends after the second row's
  // pixels: 16 + 12 = 28 bytes.
  const ImageView view{pixels, 16, 3, 2};
  EXPECT_EQ(brightness_plane(view, Rect{0, 0, 3, 2}).bytes,
            (std::vector<std::uint8_t>{200, 0, 90, 0, 42, 99}));
  // The region's first pixel is at byte 1 * 16 + 1 * 4 = 20, the one holding 40, 41, 42. An offset
  // that left out the gap would land on another pixel.
  EXPECT_EQ(brightness_plane(view, Rect{1, 1, 2, 1}).bytes, (std::vector<std::uint8_t>{42, 99}));
}

Reading reading(std::string text, Rect box, std::int32_t size) {
  return Reading{std::move(text), box, size};
}

TEST(ReadingsAgree, ComparesTextAndDoubledCentres) {
  struct Case {
    std::string name;
    ReadOutcome first, other;
    bool agree;
  };
  // Doubled centres (2 * x + width) avoid half pixels. This box has 40 on the x axis; moved by 2
  // it has 44, and the difference of 4 is within twice the size of 2. Moved by 3 the difference is
  // 6, which is too much. Only the first reading's size sets the limit, and it must be positive:
  // with size 0 even an identical box is refused.
  const Rect base{10, 10, 20, 12};
  const std::vector<Case> cases = {
      {"same box", reading("#12", base, 2), reading("#12", base, 2), true},
      {"shifted by 2, size 2", reading("#12", base, 2), reading("#12", {12, 10, 20, 12}, 9), true},
      {"shifted by 3, size 2", reading("#12", base, 2), reading("#12", {13, 10, 20, 12}, 9), false},
      {"shifted down by 3, size 3", reading("#12", base, 3), reading("#12", {10, 13, 20, 12}, 0),
       true},
      {"wider by 4, size 2", reading("#12", base, 2), reading("#12", {10, 10, 24, 12}, 2), true},
      {"wider by 4, size 1", reading("#12", base, 1), reading("#12", {10, 10, 24, 12}, 2), false},
      {"other text", reading("#12", base, 5), reading("#13", base, 5), false},
      {"longer text", reading("#12", base, 5), reading("#123", base, 5), false},
      {"first size 0", reading("#12", base, 0), reading("#12", base, 5), false},
      {"first size negative", reading("#12", base, -1), reading("#12", base, 5), false},
      {"other not a reading", reading("#12", base, 5), NoReading{}, false},
      {"other failed", reading("#12", base, 5), FailureKind::Contested, false},
      {"first not a reading", NoReading{}, reading("#12", base, 5), false},
      {"doubled centres 2^33 apart do not wrap into agreement",
       reading("#1", {INT_MIN, 0, 0, 1}, 5), reading("#1", {INT_MAX, 0, 2, 1}, 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readings_agree(c.first, c.other), c.agree);
  }
}

// The measures the agreement compares, as explain reports them.
TEST(CentreOffset, IsTheLargerCentreShiftRoundedUpAgainstTheFirstSize) {
  struct Case {
    std::string name;
    Rect first, other;
    std::int64_t offset;
  };
  const Rect base{10, 10, 20, 12};
  // Widening the box by 3 moves its centre by 1.5 pixels, reported as 2. In the last case the
  // doubled centres are -2^32 and 2^32, so the offset is 2^32, which would wrap to 0 in 32 bits.
  const std::vector<Case> cases = {
      {"same box", base, base, 0},
      {"shifted left by 3", base, {7, 10, 20, 12}, 3},
      {"shifted down by 2 and right by 5: the larger axis", base, {15, 12, 20, 12}, 5},
      {"wider by 3: the half pixel rounded up", base, {10, 10, 23, 12}, 2},
      {"doubled centres 2^33 apart", {INT_MIN, 0, 0, 1}, {INT_MAX, 0, 2, 1}, 4294967296},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CentreOffset apart = centre_offset(reading("#1", c.first, 7), reading("#1", c.other, 3));
    EXPECT_EQ(apart.offset, c.offset);
    // The limit is the first reading's size of 7; the other's size of 3 must not enter into it.
    EXPECT_EQ(apart.limit, 7);
  }
}

// Captures whose outcomes are given in advance; records which ones were read.
struct ScriptedReader {
  std::vector<ReadOutcome> outcomes;
  // Indices in the order of the calls, so a test can also prove that a capture was not read.
  std::vector<std::size_t> read;
  std::vector<ImageView> views;

  // Each view carries its index in the stride: 4, 8, 12 and so on. All are 10 x 10 to pass the
  // size check, and their bytes are empty because the scripted reader never looks at pixels.
  explicit ScriptedReader(std::vector<ReadOutcome> scripted) : outcomes(std::move(scripted)) {
    for (std::size_t i = 0; i < outcomes.size(); ++i)
      views.push_back(ImageView{{}, 4 * (i + 1), 10, 10}); // stride tells the captures apart
  }
  ReadOutcome run() {
    return agree_over_captures(std::span<const ImageView>(views), [this](const ImageView& v) {
      // Undoes the constructor's encoding: a stride of 12 gives index 2.
      const std::size_t index = v.stride / 4 - 1;
      read.push_back(index);
      return outcomes[index];
    });
  }
};

TEST(ReadCaptures, ReturnsTheFirstReadingOnlyWhenEveryCaptureAgrees) {
  // Size 0 could never pass the agreement test, so this reading shows that a lone capture skips
  // it.
  const Reading first = reading("#42", {0, 0, 10, 8}, 0);
  // One pixel to the right and of another size, yet within the limit of 4 set by the first
  // reading. Being distinguishable, it shows that the first reading is returned and not a later
  // one.
  const Reading near = reading("#42", {1, 0, 10, 8}, 6);
  const Reading sized = reading("#42", {0, 0, 10, 8}, 4);
  struct Case {
    std::string name;
    std::vector<ReadOutcome> outcomes;
    ReadOutcome expected;
    std::vector<std::size_t> read;
  };
  const std::vector<Case> cases = {
      {"one capture: no agreement test, even with size 0", {first}, first, {0}},
      {"first with no reading ends it", {NoReading{}, sized}, NoReading{}, {0}},
      {"first failure ends it", {FailureKind::TooLong, sized}, FailureKind::TooLong, {0}},
      {"later capture without a reading disagrees",
       {sized, sized, NoReading{}},
       FailureKind::CapturesDisagree,
       {0, 1, 2}},
      {"first disagreement stops the reading",
       {sized, reading("#43", {0, 0, 10, 8}, 4), sized},
       FailureKind::CapturesDisagree,
       {0, 1}},
      {"all agree: the first reading is kept", {sized, near, near}, sized, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReader reader(c.outcomes);
    EXPECT_EQ(reader.run(), c.expected);
    EXPECT_EQ(reader.read, c.read);
  }
}

TEST(ReadCaptures, CapturesOfAnotherSizeDisagreeWithoutBeingRead) {
  ScriptedReader reader({reading("#1", {0, 0, 4, 4}, 4), reading("#1", {0, 0, 4, 4}, 4)});
  reader.views[1].height = 11;
  EXPECT_EQ(reader.run(), ReadOutcome{FailureKind::CapturesDisagree});
  // The first capture is read before the sizes are compared; the second is turned down on its size
  // alone, although its scripted text and box match.
  EXPECT_EQ(reader.read, std::vector<std::size_t>{0});
}

TEST(ReadCaptures, WithoutCapturesThereIsNoReading) {
  // A default classifier is enough, since with no captures there is nothing to classify.
  EXPECT_EQ(read_captures({}, Rect{0, 0, 10, 10}, 0, 0, 0, ocr::Classifier{}),
            ReadOutcome{NoReading{}});
}

TEST(EncodeAnswer, WritesEachOutcomeIntoTheRecord) {
  struct Case {
    std::string name;
    ReadOutcome outcome;
    std::uint32_t status, error_code;
    std::vector<std::uint16_t> digits;
  };
  // Only digits are copied, as character codes, so "#9:8°7" becomes 9, 8, 7 with no gaps; the
  // degree sign is two bytes, and both are skipped. That literal is split before the 7 because the
  // hex escape would otherwise take it in. More than six digits are cut off here without an error.
  const std::vector<Case> cases = {
      {"no reading", NoReading{}, 0, 0, {}},
      {"TooSmall is code 1", FailureKind::TooSmall, 2, 1, {}},
      {"CapturesDisagree is code 7", FailureKind::CapturesDisagree, 2, 7, {}},
      {"the '#' is skipped", reading("#1234", {3, 4, 50, 12}, 12), 1, 0, {0x31, 0x32, 0x33, 0x34}},
      {"only six digits are kept",
       reading("#12345678", {3, 4, 50, 12}, 12),
       1,
       0,
       {0x31, 0x32, 0x33, 0x34, 0x35, 0x36}},
      {"other characters leave no gap",
       reading("#9:8\xC2\xB0"
               "7",
               {3, 4, 50, 12}, 12),
       1,
       0,
       {0x39, 0x38, 0x37}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QuorvelOcrAnswer answer = encode_answer(c.outcome);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.error_code, c.error_code);
    ASSERT_EQ(answer.digit_count, c.digits.size());
    // Checks all six slots, since those past digit_count must be zero and not leftovers.
    for (std::size_t i = 0; i < 6; ++i)
      EXPECT_EQ(answer.digits[i], i < c.digits.size() ? c.digits[i] : 0) << "digit " << i;
    // The box is filled in only for a successful reading; both other outcomes leave it at zero.
    const bool read = c.status == 1;
    EXPECT_EQ(answer.box_x, read ? 3 : 0);
    EXPECT_EQ(answer.box_y, read ? 4 : 0);
    EXPECT_EQ(answer.box_width, read ? 50 : 0);
    EXPECT_EQ(answer.box_height, read ? 12 : 0);
    for (std::uint8_t byte : answer.reserved)
      EXPECT_EQ(byte, 0);
  }
}

} // namespace
} // namespace quorvel
