// The library as a host sees it: only the exported functions and the public header.
#include "quorvel_ocr.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One BGRA capture with every pixel set to the same colour.
struct Capture {
  // Stride is in bytes, so a row without padding needs width * 4 of them.
  std::int32_t width, height, stride;
  std::vector<std::uint8_t> bytes;

  // The buffer holds stride * height bytes, so even the last row has its full padding. Both
  // factors are widened before the product, which keeps large captures out of 32-bit arithmetic.
  Capture(std::int32_t w, std::int32_t h, std::int32_t s, std::uint8_t grey = 40)
      : width(w), height(h), stride(s),
        bytes(static_cast<std::size_t>(s) * static_cast<std::size_t>(h), grey) {}
};

// One argument list for quorvel_ocr_read in a form that can be copied and altered. The tests fill
// it by position: captures, count, width, height, stride, reference height, then the region's x,
// y, width and height, then the point. It borrows the pixel pointers, so the buffers must outlive
// run().
struct Call {
  const std::uint8_t* const* captures;
  std::int32_t count, width, height, stride, reference_height;
  std::int32_t region_x, region_y, region_width, region_height, point_x, point_y;

  std::int32_t run(QuorvelOcrAnswer* answer) const {
    return quorvel_ocr_read(captures, count, width, height, stride, reference_height, region_x,
                            region_y, region_width, region_height, point_x, point_y, answer);
  }
};

// Compares the raw bytes of the whole record, so reserved fields count as well as the named ones.
bool all_zero(const QuorvelOcrAnswer& answer) {
  std::array<unsigned char, sizeof answer> bytes{};
  std::memcpy(bytes.data(), &answer, sizeof answer);
  for (unsigned char b : bytes)
    if (b != 0)
      return false;
  return true;
}

// Fills the record with a nonzero pattern, so a later all-zero check passes only if the library
// itself cleared every byte.
QuorvelOcrAnswer dirty_answer() {
  QuorvelOcrAnswer answer;
  std::memset(&answer, 0x5A, sizeof answer);
  return answer;
}

TEST(Interface, ReportsVersionAndAnswerSize) {
  EXPECT_EQ(quorvel_ocr_abi(), 1);
  EXPECT_EQ(quorvel_ocr_answer_size(), 48);
}

TEST(Arguments, RejectedCallsReturnMinusOneWithAZeroAnswer) {
  const Capture capture(16, 8, 64);
  const std::uint8_t* one[] = {capture.bytes.data()};
  const std::uint8_t* nine[9] = {};
  // All nine pointers are usable, which leaves the count as the only ground for rejecting that
  // case.
  for (auto& p : nine)
    p = capture.bytes.data();
  const std::uint8_t* with_null[] = {capture.bytes.data(), nullptr};
  // The valid baseline: 16 pixels * 4 bytes gives exactly the stride of 64. Each case below spoils
  // it in one respect, so a rejection can be put down to that change.
  const Call good{one, 1, 16, 8, 64, 0, 0, 0, 16, 8, 4, 4};

  struct Case {
    std::string name;
    Call call;
  };
  // Works on a copy of the baseline, so no change leaks into the next case.
  auto with = [&](auto change) {
    Call c = good;
    change(c);
    return c;
  };
  const std::vector<Case> cases = {
      {"captures null", with([](Call& c) { c.captures = nullptr; })},
      {"count 0", with([](Call& c) { c.count = 0; })},
      {"count 9", with([&](Call& c) { c.captures = nine, c.count = 9; })},
      {"count negative", with([](Call& c) { c.count = -1; })},
      {"width 0", with([](Call& c) { c.width = 0; })},
      {"height negative", with([](Call& c) { c.height = -3; })},
      {"stride negative", with([](Call& c) { c.stride = -64; })},
      {"stride one byte short of the row", with([](Call& c) { c.stride = 63, c.width = 16; })},
      {"width x 4 beyond 32 bits", with([](Call& c) { c.width = INT_MAX, c.stride = INT_MAX; })},
      {"reference height -1", with([](Call& c) { c.reference_height = -1; })},
      {"a null capture among them", with([&](Call& c) { c.captures = with_null, c.count = 2; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuorvelOcrAnswer answer = dirty_answer();
    EXPECT_EQ(c.call.run(&answer), -1);
    // A rejected call still has to clear the caller's record; a host that overlooks the return
    // code then finds status 0 and no digits.
    EXPECT_TRUE(all_zero(answer));
  }
}

TEST(Arguments, NullAnswerIsRejectedWhateverTheOtherArguments) {
  const Capture capture(4, 4, 16);
  const std::uint8_t* one[] = {capture.bytes.data()};
  // Every other argument is valid here, so the null answer alone must cause the -1. The next call
  // spoils nearly everything else too and must give the same code.
  EXPECT_EQ((Call{one, 1, 4, 4, 16, 0, 0, 0, 4, 4, 0, 0}.run(nullptr)), -1);
  EXPECT_EQ((Call{nullptr, 0, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0}.run(nullptr)), -1);
}

TEST(Arguments, AcceptedCallsRunAndWriteTheAnswer) {
  const Capture tight(16, 8, 64);
  const Capture tall(3, 1200, 12);
  const std::uint8_t* tight_one[] = {tight.bytes.data()};
  const std::uint8_t* tight_eight[8];
  for (auto& p : tight_eight)
    p = tight.bytes.data();
  const std::uint8_t* tall_one[] = {tall.bytes.data()};

  struct Case {
    std::string name;
    Call call;
  };
  // Regions and points outside the capture are valid arguments: the region is clipped, and an
  // empty remainder means no number, not an error. For example, origin -10 with size 20 leaves
  // columns 0 to 9 and all 8 rows, while INT_MIN + INT_MAX ends at -1, left of the capture.
  const std::vector<Case> cases = {
      {"stride equal to width x 4", {tight_one, 1, 16, 8, 64, 0, 0, 0, 16, 8, 4, 4}},
      {"eight captures", {tight_eight, 8, 16, 8, 64, 0, 0, 0, 16, 8, 4, 4}},
      {"reference height 0", {tall_one, 1, 3, 1200, 12, 0, 0, 0, 3, 1200, 1, 600}},
      {"reference height 2160", {tall_one, 1, 3, 1200, 12, 2160, 0, 0, 3, 1200, 1, 600}},
      {"region missing the capture", {tight_one, 1, 16, 8, 64, 0, 100, 100, 5, 5, 4, 4}},
      {"region with negative origin", {tight_one, 1, 16, 8, 64, 0, -10, -10, 20, 20, 4, 4}},
      {"region reaching past 2^31", {tight_one, 1, 16, 8, 64, 0, 4, 2, INT_MAX, INT_MAX, 4, 4}},
      {"region and point at the extremes",
       {tight_one, 1, 16, 8, 64, 0, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MIN, INT_MAX}},
      {"point far outside", {tight_one, 1, 16, 8, 64, 0, 0, 0, 16, 8, INT_MIN, INT_MIN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuorvelOcrAnswer answer = dirty_answer();
    EXPECT_EQ(c.call.run(&answer), 0);
    // A uniform capture holds no number.
    EXPECT_TRUE(all_zero(answer));
  }
}

TEST(Containment, ARegionWiderThan65536EndsInMinusTwoWithAZeroAnswer) {
  // One column more than the widest region that can be read. A single row keeps the buffer at
  // 262148 bytes, so the width and not the amount of memory decides the result.
  const Capture wide(65537, 1, 65537 * 4);
  const std::uint8_t* one[] = {wide.bytes.data()};
  QuorvelOcrAnswer answer = dirty_answer();
  EXPECT_EQ((Call{one, 1, 65537, 1, 65537 * 4, 0, 0, 0, 65537, 1, 0, 0}.run(&answer)), -2);
  EXPECT_TRUE(all_zero(answer));

  // The same capture with the region kept to 65536 columns reads normally.
  answer = dirty_answer();
  // Starting at column 1, the 65536 columns end exactly at the capture's right edge. The limit
  // therefore applies to the region and not to the capture around it.
  EXPECT_EQ((Call{one, 1, 65537, 1, 65537 * 4, 0, 1, 0, 65536, 1, 0, 0}.run(&answer)), 0);
  EXPECT_TRUE(all_zero(answer));
}

} // namespace

#if defined(__linux__)
#include <sys/mman.h>

namespace {

// A capture as large as the side limits allow, backed by pages that are never committed: the
// library must refuse the region before it touches them or allocates its planes.
TEST(Containment, RegionsTooLargeForAReadingFailBeforeTakingMemory) {
  struct Case {
    std::int32_t width, height;
  };
  // None of these sides exceeds 65536, the width accepted in the test above, so the refusal has to
  // come from the area. Even 20000 x 20000 is 400 million pixels.
  for (const Case c : {Case{65536, 65531}, Case{65536, 65535}, Case{20000, 20000}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // The first factor is widened before multiplying because the product passes 32 bits: 65536 * 4
    // * 65535 is close to 16 GiB.
    const std::size_t length =
        static_cast<std::size_t>(c.width) * 4 * static_cast<std::size_t>(c.height);
    void* pixels =
        mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // Stops the test when the address space can't be reserved, before the failed mapping is passed
    // on as a capture.
    ASSERT_NE(pixels, MAP_FAILED);
    const std::uint8_t* one[] = {static_cast<const std::uint8_t*>(pixels)};
    QuorvelOcrAnswer answer = dirty_answer();
    EXPECT_EQ((Call{one, 1, c.width, c.height, c.width * 4, 0, 0, 0, c.width, c.height, 0, 0}.run(
                  &answer)),
              -2);
    EXPECT_TRUE(all_zero(answer));
    // The checks above are EXPECTs, which carry on after a failure, so the mapping is released in
    // each round.
    munmap(pixels, length);
  }
}

} // namespace
#endif

namespace {

// Arguments at their limits and captures of every extreme: each call returns a documented code
// and a well-formed answer.
TEST(HostileArguments, ExtremeCapturesAnswerWithDocumentedCodes) {
  struct Case {
    std::string name;
    std::int32_t width, height, stride;
    std::vector<std::uint8_t> fill; // one value per capture; several captures when longer
  };
  const std::vector<Case> cases = {
      {"1 x 1", 1, 1, 4, {255}},
      {"all white", 320, 200, 1280, {255}},
      {"all black", 320, 200, 1280, {0}},
      {"one row with the largest stride", 64, 1, INT_MAX, {200}},
      {"eight captures, each different", 64, 48, 256, {0, 30, 60, 90, 120, 150, 180, 210}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the documented length is readable behind each capture.
    const std::size_t length =
        static_cast<std::size_t>(c.height - 1) * static_cast<std::size_t>(c.stride) +
        static_cast<std::size_t>(c.width) * 4;
    std::vector<std::vector<std::uint8_t>> buffers;
    // These pointers stay valid while buffers grows: moving an inner vector hands over its heap
    // block without relocating the bytes.
    std::vector<const std::uint8_t*> pointers;
    for (std::size_t i = 0; i < c.fill.size(); ++i) {
      buffers.emplace_back(length, c.fill[i]);
      // Stripes that differ per capture, so that no two read alike.
      for (std::size_t b = 0; b < length; b += 4 * (7 + i))
        buffers.back()[b] = static_cast<std::uint8_t>(255 - c.fill[i]);
      pointers.push_back(buffers.back().data());
    }
    // The points are the first pixel, the extremes of the integer range, and the spot just past
    // the bottom right corner.
    for (const auto& [px, py] :
         {std::pair{0, 0}, std::pair{INT_MIN, INT_MAX}, std::pair{c.width, c.height}}) {
      QuorvelOcrAnswer answer = dirty_answer();
      const std::int32_t rc = Call{pointers.data(),
                                   static_cast<std::int32_t>(pointers.size()),
                                   c.width,
                                   c.height,
                                   c.stride,
                                   0,
                                   0,
                                   0,
                                   c.width,
                                   c.height,
                                   px,
                                   py}
                                  .run(&answer);
      // A reading that fails still returns 0; the failure is reported through status 2 and a
      // nonzero error code, and the two must come together.
      ASSERT_EQ(rc, 0);
      EXPECT_LE(answer.status, 2u);
      EXPECT_EQ(answer.status == 2, answer.error_code != 0);
      EXPECT_LE(answer.digit_count, 6u);
    }
  }
}

} // namespace
