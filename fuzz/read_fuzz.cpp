// The exported reading with arguments and captures derived from the input. Each capture lives in
// its own allocation of exactly the documented length, so any read beyond it is caught.
#include "quorvel_ocr.h"

#include "input.hpp"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Mostly small values near the capture, sometimes anything at all.
std::int32_t coordinate(fuzz::Input& in) {
  // One kind value in eight takes an arbitrary 32-bit number, which exercises the clipping of
  // regions. Exhausted input gives kind 0 and then coordinate 0.
  const auto kind = in.take<std::uint8_t>();
  if (kind % 8 == 0)
    return in.take<std::int32_t>();
  return static_cast<std::int32_t>(in.in_range(-8, 80));
}

// Aborts directly, so the checks also work in builds that define NDEBUG.
void require(bool condition) {
  if (!condition)
    std::abort();
}

// Holds a completed reading to the header's rules for each status; a status outside the three
// aborts.
void check_answer(const QuorvelOcrAnswer& a, std::int32_t width, std::int32_t height) {
  for (unsigned char byte : a.reserved)
    require(byte == 0);
  switch (a.status) {
  case QUORVEL_OCR_NO_READING:
    require(a.error_code == 0 && a.digit_count == 0 && a.box_width == 0);
    break;
  case QUORVEL_OCR_DIGITS_READ:
    require(a.error_code == 0 && a.digit_count >= 1 && a.digit_count <= 6);
    // Used entries must be digits and the rest zero, so stale values behind digit_count are
    // caught.
    for (std::uint32_t i = 0; i < 6; ++i)
      require(i < a.digit_count ? a.digits[i] >= '0' && a.digits[i] <= '9' : a.digits[i] == 0);
    require(a.box_x >= 0 && a.box_y >= 0 && a.box_width > 0 && a.box_height > 0);
    // Summed in 64 bits, so a wrong box cannot overflow the check itself.
    require(static_cast<std::int64_t>(a.box_x) + a.box_width <= width);
    require(static_cast<std::int64_t>(a.box_y) + a.box_height <= height);
    break;
  case QUORVEL_OCR_FAILED:
    require(a.error_code >= 1 && a.error_code <= 7 && a.digit_count == 0 && a.box_width == 0);
    break;
  default:
    require(false);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  // The ranges reach just past what the library accepts: counts 0 and 9 and sizes -1 and 0 must be
  // rejected.
  const auto count = static_cast<std::int32_t>(in.in_range(0, 9));
  const auto width = static_cast<std::int32_t>(in.in_range(-1, 96));
  const auto height = static_cast<std::int32_t>(in.in_range(-1, 96));
  const std::int32_t stride_extra = static_cast<std::int32_t>(in.in_range(-1, 9));
  // With width 10 the stride runs from 39, one byte short and rejected, over 40, tightly packed,
  // to 49, which leaves rows unaligned.
  const std::int32_t stride = width > 0 ? width * 4 + stride_extra : stride_extra;
  const std::int32_t reference_height =
      in.take<std::uint8_t>() % 4 == 0 ? in.take<std::int32_t>() : 0;
  // Braced initialisers are evaluated left to right, so the same input always gives the same
  // region.
  const std::int32_t region[4] = {coordinate(in), coordinate(in), coordinate(in), coordinate(in)};
  const std::int32_t point[2] = {coordinate(in), coordinate(in)};
  const bool null_capture = in.take<std::uint8_t>() == 0xFF;

  // Only the documented length is allocated, and only for calls that are not rejected.
  const bool valid = count >= 1 && count <= 8 && width > 0 && height > 0 && stride >= width * 4 &&
                     reference_height >= 0 && !null_capture;
  std::vector<std::vector<std::uint8_t>> captures;
  std::vector<const std::uint8_t*> pointers;
  if (valid) {
    // The last row carries no stride padding: width 10, height 2 and stride 49 give 49 + 40 = 89
    // bytes.
    const std::size_t length =
        static_cast<std::size_t>(height - 1) * static_cast<std::size_t>(stride) +
        static_cast<std::size_t>(width) * 4;
    for (std::int32_t i = 0; i < count; ++i) {
      captures.emplace_back(length);
      // Capture i starts i bytes further into the input, so captures can differ; the min keeps the
      // offset inside a short input.
      fuzz::fill_from(captures.back(),
                      in.rest().subspan(std::min(in.rest().size(), static_cast<std::size_t>(i))));
      // The pointer stays valid when captures grows, because moving an inner vector keeps its
      // buffer.
      pointers.push_back(captures.back().data());
    }
  } else {
    // Nine entries cover the largest count. These calls must be rejected before any pixel is read,
    // so the buffer's length does not matter.
    pointers.assign(9, null_capture ? nullptr : data);
  }

  QuorvelOcrAnswer answer;
  // A nonzero pattern shows whether the call really writes the answer, including the zeros it
  // promises on rejection.
  std::memset(&answer, 0xA5, sizeof answer);
  const std::int32_t rc =
      quorvel_ocr_read(pointers.data(), count, width, height, stride, reference_height, region[0],
                       region[1], region[2], region[3], point[0], point[1], &answer);
  // Rejected arguments must give exactly -1, and valid ones 0 or -2, the code for an internal
  // failure.
  require(rc == (valid ? 0 : -1) || (valid && rc == -2));
  if (rc != 0) {
    const QuorvelOcrAnswer zero{};
    require(std::memcmp(&answer, &zero, sizeof answer) == 0);
    return 0;
  }
  check_answer(answer, width, height);
  return 0;
}
