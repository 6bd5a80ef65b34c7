// Ring detection: do a reading's glyphs carry ink markedly brighter than their neighbours'?
#pragma once

#include "classify.hpp"
#include "segment.hpp"
#include "types.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace ocr {

// true when the glyphs of the reading (seed first, then its digits) show a ring.
bool ring_check(const GrayImage& brightness, const GrayImage& ink, const Classifier& classifier,
                std::uint8_t threshold, std::span<const Component> glyphs, std::string_view text,
                std::uint8_t style);

// The ring check bound to one capture's planes; built by the pipeline, called by the final
// choice any number of times.
class RingCheck {
public:
  RingCheck(GrayImage brightness, GrayImage ink, Classifier classifier, std::uint8_t threshold)
      : brightness_(std::move(brightness)), ink_(std::move(ink)), classifier_(classifier),
        threshold_(threshold) {}

  bool operator()(std::span<const Component> glyphs, std::string_view text,
                  std::uint8_t style) const {
    return ring_check(brightness_, ink_, classifier_, threshold_, glyphs, text, style);
  }

private:
  GrayImage brightness_;
  GrayImage ink_;
  Classifier classifier_;
  std::uint8_t threshold_;
};

} // namespace ocr
