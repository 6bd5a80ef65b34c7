// The exported functions: argument checks, containment of internal failures, preparation of
// each capture, agreement between captures and the encoding of the answer.
#include "lib.hpp"

#include "check.hpp"
#include "ink.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

namespace {

constexpr std::int32_t abi_version = 1;
constexpr std::size_t max_captures = 8;
constexpr std::size_t max_digits = 6;

// Sums of 32-bit coordinates are taken in 64 bits so that a region reaching past 2^31 is still
// clipped, never wrapped.
std::int64_t wide(std::int32_t value) { return value; }

} // namespace

std::optional<ocr::Rect> clamp_region(const ocr::Rect& region, std::int32_t width,
                                      std::int32_t height) {
  const std::int64_t left = std::max<std::int64_t>(region.x, 0);
  const std::int64_t top = std::max<std::int64_t>(region.y, 0);
  const std::int64_t right = std::min(wide(region.x) + region.width, wide(width));
  const std::int64_t bottom = std::min(wide(region.y) + region.height, wide(height));
  if (right - left <= 0 || bottom - top <= 0)
    return std::nullopt;
  // Inside the capture, so every value fits 32 bits.
  return ocr::Rect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                   static_cast<std::int32_t>(right - left),
                   static_cast<std::int32_t>(bottom - top)};
}

namespace {

// The kernel of the ink map for reference heights up to each bound, the last without bound.
struct KernelBand {
  std::int32_t up_to;
  std::size_t kernel;
};
constexpr KernelBand kernel_bands[] = {
    {1200, 5}, {1800, 7}, {std::numeric_limits<std::int32_t>::max(), 9}};

} // namespace

std::size_t kernel_size(std::int32_t reference_height, std::int32_t capture_height) {
  const std::int32_t h = reference_height > 0 ? reference_height : capture_height;
  for (const KernelBand& band : kernel_bands)
    if (h <= band.up_to)
      return band.kernel;
  return kernel_bands[std::size(kernel_bands) - 1].kernel;
}

std::optional<std::int32_t> reference_height_for_kernel(std::size_t kernel) {
  // Each band begins one row above the bound of the band before it; the last band has no bound,
  // so nothing is computed past it.
  for (std::size_t i = 0; i < std::size(kernel_bands); ++i)
    if (kernel_bands[i].kernel >= kernel)
      return i == 0 ? 1 : kernel_bands[i - 1].up_to + 1;
  return std::nullopt;
}

ocr::GrayImage brightness_plane(const ImageView& view, const ocr::Rect& inside) {
  const auto w = static_cast<std::size_t>(inside.width);
  const auto h = static_cast<std::size_t>(inside.height);
  const auto left = static_cast<std::size_t>(inside.x);
  const auto top = static_cast<std::size_t>(inside.y);
  ocr::GrayImage plane;
  plane.width = w;
  plane.height = h;
  // Room for the border that the ink map lays around the plane in place; every byte is written
  // once, with no zero fill before.
  plane.bytes.reserve(ocr::ink_map_capacity(w, h));
  for (std::size_t r = 0; r < h; ++r) {
    const std::size_t start = (top + r) * view.stride + left * 4;
    ocr::check(start + w * 4 <= view.bytes.size(), "строка ", top + r, " снимка выходит за ",
               view.bytes.size(), " байт");
    const std::uint8_t* row = view.bytes.data() + start;
    ocr::append_blocks(plane.bytes, w,
                       [&](std::size_t first, std::size_t count, std::uint8_t* out) {
                         const std::uint8_t* pixel = row + first * 4;
                         for (std::size_t c = 0; c < count; ++c, pixel += 4)
                           out[c] = std::max({pixel[0], pixel[1], pixel[2]});
                       });
  }
  return plane;
}

bool strokes_wider_than_kernel(const ImageView& view, const ocr::Rect& plane,
                               const ocr::Rect& number, std::size_t kernel_size) {
  const std::optional<ocr::Rect> inside = clamp_region(plane, view.width, view.height);
  if (!inside)
    return false;
  // The number's box grown by `grow` on every side, as far as it lies inside the plane; capture
  // coordinates.
  auto within_plane = [&](std::int64_t grow) -> std::optional<ocr::Rect> {
    const std::int64_t x0 = std::max(wide(number.x) - grow, wide(inside->x));
    const std::int64_t y0 = std::max(wide(number.y) - grow, wide(inside->y));
    const std::int64_t x1 =
        std::min(wide(number.x) + number.width + grow, wide(inside->x) + inside->width);
    const std::int64_t y1 =
        std::min(wide(number.y) + number.height + grow, wide(inside->y) + inside->height);
    if (x1 <= x0 || y1 <= y0)
      return std::nullopt;
    // Inside the plane, so every value fits 32 bits.
    return ocr::Rect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                     static_cast<std::int32_t>(x1 - x0), static_cast<std::int32_t>(y1 - y0)};
  };
  const std::optional<ocr::Rect> box = within_plane(0);
  // The opening sees a kernel beyond a pixel: a margin of two leaves the box the background the
  // reading's whole plane gives it.
  const std::optional<ocr::Rect> crop = within_plane(2 * static_cast<std::int64_t>(kernel_size));
  if (!box || !crop)
    return false;
  const ocr::Rect in_crop{box->x - crop->x, box->y - crop->y, box->width, box->height};
  return ocr::strokes_wider_than_kernel(brightness_plane(view, *crop), in_crop, kernel_size);
}

ocr::ReadOutcome read_capture(const ImageView& view, const ocr::Rect& region, std::int32_t point_x,
                              std::int32_t point_y, std::int32_t reference_height,
                              const ocr::Classifier& classifier, ocr::ReadTrace* trace) {
  const std::optional<ocr::Rect> inside = clamp_region(region, view.width, view.height);
  if (!inside)
    return ocr::NoReading{};
  const std::size_t k = kernel_size(reference_height, view.height);
  // A region the reading cannot take fails before its planes are allocated.
  ocr::check_plane_limits(static_cast<std::size_t>(inside->width),
                          static_cast<std::size_t>(inside->height));
  ocr::GrayImage brightness = brightness_plane(view, *inside);
  if (trace != nullptr) {
    trace->left = static_cast<std::size_t>(inside->x);
    trace->top = static_cast<std::size_t>(inside->y);
  }
  ocr::ReadOutcome outcome =
      ocr::read_plane(std::move(brightness), k, classifier, wide(point_x) - inside->x,
                      wide(point_y) - inside->y, trace);
  if (auto* reading = std::get_if<ocr::Reading>(&outcome)) {
    reading->box.x = static_cast<std::int32_t>(wide(reading->box.x) + inside->x);
    reading->box.y = static_cast<std::int32_t>(wide(reading->box.y) + inside->y);
  }
  return outcome;
}

CentreOffset centre_offset(const ocr::Reading& first, const ocr::Reading& other) {
  // Twice the offset between the box centres, in 64 bits.
  const std::int64_t dx =
      (2 * wide(other.box.x) + other.box.width) - (2 * wide(first.box.x) + first.box.width);
  const std::int64_t dy =
      (2 * wide(other.box.y) + other.box.height) - (2 * wide(first.box.y) + first.box.height);
  const std::int64_t m = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
  return {(m + 1) / 2, first.size};
}

bool readings_agree(const ocr::ReadOutcome& first, const ocr::ReadOutcome& other) {
  const auto* a = std::get_if<ocr::Reading>(&first);
  const auto* b = std::get_if<ocr::Reading>(&other);
  if (a == nullptr || b == nullptr || a->size <= 0)
    return false;
  if (a->text != b->text)
    return false;
  const CentreOffset apart = centre_offset(*a, *b);
  return apart.offset <= apart.limit;
}

ocr::ReadOutcome read_captures(std::span<const ImageView> views, const ocr::Rect& region,
                               std::int32_t point_x, std::int32_t point_y,
                               std::int32_t reference_height, const ocr::Classifier& classifier) {
  return agree_over_captures(views, [&](const ImageView& view) {
    return read_capture(view, region, point_x, point_y, reference_height, classifier);
  });
}

QuorvelOcrAnswer encode_answer(const ocr::ReadOutcome& outcome) {
  QuorvelOcrAnswer answer{};
  if (const auto* failure = std::get_if<ocr::FailureKind>(&outcome)) {
    answer.status = QUORVEL_OCR_FAILED;
    answer.error_code = static_cast<std::uint32_t>(*failure) + 1;
  } else if (const auto* reading = std::get_if<ocr::Reading>(&outcome)) {
    answer.status = QUORVEL_OCR_DIGITS_READ;
    answer.box_x = reading->box.x;
    answer.box_y = reading->box.y;
    answer.box_width = reading->box.width;
    answer.box_height = reading->box.height;
    // Bytes that are not ASCII digits (the '#', a colon, UTF-8 continuation bytes) are skipped.
    for (const char c : reading->text) {
      if (answer.digit_count == max_digits)
        break;
      if (c >= '0' && c <= '9')
        answer.digits[answer.digit_count++] = static_cast<std::uint16_t>(c);
    }
  }
  return answer;
}

} // namespace quorvel

extern "C" {

QUORVEL_OCR_API std::int32_t QUORVEL_OCR_CALL quorvel_ocr_abi(void) { return quorvel::abi_version; }

QUORVEL_OCR_API std::int32_t QUORVEL_OCR_CALL quorvel_ocr_answer_size(void) {
  return static_cast<std::int32_t>(sizeof(QuorvelOcrAnswer));
}

QUORVEL_OCR_API std::int32_t QUORVEL_OCR_CALL quorvel_ocr_read(
    const std::uint8_t* const* captures, std::int32_t count, std::int32_t width,
    std::int32_t height, std::int32_t stride, std::int32_t reference_height, std::int32_t region_x,
    std::int32_t region_y, std::int32_t region_width, std::int32_t region_height,
    std::int32_t point_x, std::int32_t point_y, QuorvelOcrAnswer* answer) {
  if (answer == nullptr)
    return -1;
  std::memset(answer, 0, sizeof *answer);
  if (captures == nullptr || width <= 0 || height <= 0 || stride < 0 || reference_height < 0 ||
      count < 1 || static_cast<std::size_t>(count) > quorvel::max_captures ||
      static_cast<std::uint64_t>(width) * 4 > static_cast<std::uint64_t>(stride))
    return -1;
  for (std::int32_t i = 0; i < count; ++i) {
    if (captures[i] == nullptr)
      return -1;
  }

  try {
    const std::uint64_t length =
        (static_cast<std::uint64_t>(height) - 1) * static_cast<std::uint64_t>(stride) +
        static_cast<std::uint64_t>(width) * 4;
    std::vector<quorvel::ImageView> views;
    views.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
      views.push_back({{captures[i], static_cast<std::size_t>(length)},
                       static_cast<std::size_t>(stride),
                       width,
                       height});
    const ocr::ReadOutcome outcome =
        quorvel::read_captures(views, {region_x, region_y, region_width, region_height}, point_x,
                               point_y, reference_height, ocr::builtin_classifier());
    *answer = quorvel::encode_answer(outcome);
    return 0;
  } catch (...) {
    // Invariant failures, exhausted memory and anything else end the call here; nothing of
    // them reaches the host.
    std::memset(answer, 0, sizeof *answer);
    return -2;
  }
}

} // extern "C"
