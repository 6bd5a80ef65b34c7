// Real renderings through the exported function, as a host reads them: each capture shows one
// outcome (see data/README.md).
#include "quorvel_ocr.h"

#include "capture_file.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using test_captures::Capture;
using test_captures::load;

struct Case {
  std::string name;
  std::vector<std::string> files;
  // The point handed to the reader, in capture coordinates like the region.
  int point_x, point_y;
  std::vector<int> region; // x, y, w, h; empty for the whole capture
  std::uint32_t status, error_code;
  std::string digits;
};

// Loads the case's files and reads them in one call with reference height 0, so the kernel follows
// the capture height. The return code comes back through rc and should be checked before the
// answer is used.
QuorvelOcrAnswer read(const Case& c, int& rc) {
  std::vector<Capture> captures;
  std::vector<const std::uint8_t*> pointers;
  for (const std::string& file : c.files)
    captures.push_back(load(file));
  // Pointers are gathered only after the last load, when the vector of captures has stopped
  // growing.
  for (const Capture& capture : captures)
    pointers.push_back(capture.bgra.data());
  // The call takes one size for all captures, so the files of a case must share the dimensions of
  // the first.
  const Capture& first = captures.front();
  const std::vector<int> region =
      c.region.empty() ? std::vector<int>{0, 0, first.width, first.height} : c.region;
  QuorvelOcrAnswer answer;
  rc = quorvel_ocr_read(pointers.data(), static_cast<std::int32_t>(pointers.size()), first.width,
                        first.height, first.width * 4, 0, region[0], region[1], region[2],
                        region[3], c.point_x, c.point_y, &answer);
  return answer;
}

std::string digits_of(const QuorvelOcrAnswer& a) {
  std::string digits;
  // Digits are stored as character codes, so narrowing each one gives the printable character;
  // only the first digit_count slots count.
  for (std::uint32_t i = 0; i < a.digit_count; ++i)
    digits += static_cast<char>(a.digits[i]);
  return digits;
}

TEST(Captures, EachRenderingGivesItsOutcome) {
  // Two cases reuse the same picture with a smaller region. The number spans roughly x = 20 to 96,
  // so a region ending at 80 cuts through it and gives the edge error, while one starting at 120
  // misses it entirely and gives status 0, which is no error.
  const std::vector<Case> cases = {
      {"a number", {"read-7205.png"}, 30, 30, {}, 1, 0, "7205"},
      {"a number after a word, closed by a colon", {"read-colon.png"}, 70, 30, {}, 1, 0, "48203"},
      {"two agreeing captures, one shifted a pixel",
       {"read-7205.png", "read-7205-jitter.png"},
       30,
       30,
       {},
       1,
       0,
       "7205"},
      {"two captures of different numbers",
       {"read-7205.png", "read-7206.png"},
       30,
       30,
       {},
       2,
       QUORVEL_OCR_CAPTURES_DISAGREE,
       ""},
      {"seven digits", {"too-long.png"}, 30, 30, {}, 2, QUORVEL_OCR_TOO_LONG, ""},
      {"a '#' without digits", {"no-digits.png"}, 30, 30, {}, 2, QUORVEL_OCR_NO_DIGITS, ""},
      {"a number into the right edge", {"at-edge.png"}, 30, 30, {}, 2, QUORVEL_OCR_AT_EDGE, ""},
      {"a region that cuts the number",
       {"read-7205.png"},
       30,
       30,
       {0, 0, 80, 60},
       2,
       QUORVEL_OCR_AT_EDGE,
       ""},
      {"a '#' under 9 pixels", {"too-small.png"}, 15, 20, {}, 2, QUORVEL_OCR_TOO_SMALL, ""},
      {"a '#' right after the digits", {"inconsistent.png"}, 15, 20, {}, 2, QUORVEL_OCR_INCONSISTENT, ""},
      {"a '1' too far after the '2', near enough to go on", {"contested.png"}, 120, 40, {}, 2, QUORVEL_OCR_CONTESTED, ""},
      {"a region beside the number", {"read-7205.png"}, 30, 30, {120, 0, 80, 60}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A value that the tests expect from no call, so a return code left unset can't pass for
    // success.
    int rc = -9;
    const QuorvelOcrAnswer answer = read(c, rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.error_code, c.error_code);
    EXPECT_EQ(digits_of(answer), c.digits);
  }
}

TEST(Captures, TheBoxIsInCaptureCoordinatesWhateverTheRegion) {
  // "#7205" is drawn from x = 20 with its baseline at y = 38, about 16 pixels high.
  for (const std::vector<int>& region : {std::vector<int>{}, std::vector<int>{10, 10, 150, 40},
                                         std::vector<int>{-50, -50, 500, 500}}) {
    // The three regions are the whole capture, one starting at (10, 10), and one that is larger
    // than the capture and gets clipped.
    int rc = -9;
    const QuorvelOcrAnswer a = read({"", {"read-7205.png"}, 30, 30, region, 1, 0, ""}, rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(a.status, 1u);
    // With the region at (10, 10), a box left in region coordinates would have x near 11, well
    // outside 21 plus or minus 2. The tolerances leave room for soft glyph edges.
    EXPECT_NEAR(a.box_x, 21, 2);
    // Tests the bottom edge, which rests on the baseline, and not the top.
    EXPECT_NEAR(a.box_y + a.box_height, 38, 2);
    EXPECT_NEAR(a.box_height, 16, 2);
    EXPECT_NEAR(a.box_width, 75, 4);
  }
}

} // namespace
