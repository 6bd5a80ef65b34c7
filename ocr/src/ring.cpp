// Ring detection.
#include "ring.hpp"

#include <utility>

namespace ocr {

// Not built yet: no reading reaches the ring check until assembly exists, and without the
// check no ring is found.
bool ring_check(const GrayImage& /*brightness*/, const GrayImage& /*ink*/,
                const Classifier& /*classifier*/, std::uint8_t /*threshold*/,
                std::span<const Component> /*glyphs*/, std::string_view /*text*/,
                std::uint8_t /*style*/) {
  return false;
}

RingCheck make_ring_check(GrayImage brightness, GrayImage ink, Classifier classifier,
                          std::uint8_t threshold) {
  return [brightness = std::move(brightness), ink = std::move(ink), classifier,
          threshold](std::span<const Component> glyphs, std::string_view text, std::uint8_t style) {
    return ring_check(brightness, ink, classifier, threshold, glyphs, text, style);
  };
}

} // namespace ocr
