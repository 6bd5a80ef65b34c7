// The library boundary behind the exported functions: capture preparation, agreement between
// captures and the encoding of the answer.
#pragma once

#include "quorvel_ocr.h"

#include "classify.hpp"
#include "read.hpp"
#include "types.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quorvel {

// One borrowed BGRA capture; the pixels are only read.
struct ImageView {
  std::span<const std::uint8_t> bytes; // (height - 1) * stride + width * 4 readable bytes
  std::size_t stride = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The part of the region inside a width x height capture, or nothing.
std::optional<ocr::Rect> clamp_region(const ocr::Rect& region, std::int32_t width,
                                      std::int32_t height);

// Kernel size of the ink map (5, 7 or 9) for a reference height (0: the capture height).
std::size_t kernel_size(std::int32_t reference_height, std::int32_t capture_height);

// The brightness plane of a region inside the capture: the largest colour byte of each pixel.
ocr::GrayImage brightness_plane(const ImageView& view, const ocr::Rect& inside);

// Whether the opening with this kernel takes the strokes of a number for background
// (ocr::strokes_wider_than_kernel), for the number's box in capture coordinates read in the plane
// of `plane` (a region inside the capture), with the margin around the box the opening sees.
// False when the box lies outside the plane.
bool strokes_wider_than_kernel(const ImageView& view, const ocr::Rect& plane,
                               const ocr::Rect& number, std::size_t kernel_size);

// The smallest reference height whose kernel is at least `kernel` pixels wide (the inverse of
// kernel_size); nothing when no reference height gives so wide a kernel.
std::optional<std::int32_t> reference_height_for_kernel(std::size_t kernel);

// Reads one capture; a trace, when given, records what the reading went through.
ocr::ReadOutcome read_capture(const ImageView& view, const ocr::Rect& region, std::int32_t point_x,
                              std::int32_t point_y, std::int32_t reference_height,
                              const ocr::Classifier& classifier, ocr::ReadTrace* trace = nullptr);

// How far apart another capture's reading lies from the first's, as the agreement between
// captures measures it: the larger offset between the box centres on either axis in whole pixels
// (a half pixel rounded up), and the most it may be, the size of the first reading.
struct CentreOffset {
  std::int64_t offset = 0;
  std::int64_t limit = 0;
};
CentreOffset centre_offset(const ocr::Reading& first, const ocr::Reading& other);

// Whether another capture's outcome confirms the first capture's reading.
bool readings_agree(const ocr::ReadOutcome& first, const ocr::ReadOutcome& other);

// The first capture's reading, once every further capture of the same size reads the same text
// near the same place; each capture is read with read_one.
template <typename ReadOne>
ocr::ReadOutcome agree_over_captures(std::span<const ImageView> views, ReadOne&& read_one) {
  if (views.empty())
    return ocr::NoReading{};
  ocr::ReadOutcome first = read_one(views[0]);
  if (!std::holds_alternative<ocr::Reading>(first))
    return first;
  for (const ImageView& view : views.subspan(1)) {
    if (view.width != views[0].width || view.height != views[0].height)
      return ocr::FailureKind::CapturesDisagree;
  }
  for (const ImageView& view : views.subspan(1)) {
    if (!readings_agree(first, read_one(view)))
      return ocr::FailureKind::CapturesDisagree;
  }
  return first;
}

ocr::ReadOutcome read_captures(std::span<const ImageView> views, const ocr::Rect& region,
                               std::int32_t point_x, std::int32_t point_y,
                               std::int32_t reference_height, const ocr::Classifier& classifier);

QuorvelOcrAnswer encode_answer(const ocr::ReadOutcome& outcome);

} // namespace quorvel
