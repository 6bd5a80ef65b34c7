// Ring detection: do a reading's glyphs carry ink markedly brighter than their neighbours', or
// read as another digit once that ink is taken away?
#pragma once

#include "classify.hpp"
#include "segment.hpp"
#include "types.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace ocr {

// The classifier's answers the ring check asks for; the built-in check asks a Classifier.
struct RingScorer {
  std::function<ClassScores(const GrayImage& plane, const Component& box, std::uint8_t style)>
      class_scores;
  std::function<std::optional<float>(const GrayImage& plane, const Component& box,
                                     std::uint8_t style, std::uint8_t first, std::uint8_t second,
                                     std::size_t start_row, std::size_t end_row)>
      pair_contrast;
};

// true when the glyphs of the reading (text byte j belongs to glyph j) show a ring, or when
// they do not fit the planes.
bool ring_check(const GrayImage& brightness, const GrayImage& ink, std::uint8_t threshold,
                std::span<const Component> glyphs, std::string_view text, std::uint8_t style,
                const RingScorer& scorer);

bool ring_check(const GrayImage& brightness, const GrayImage& ink, const Classifier& classifier,
                std::uint8_t threshold, std::span<const Component> glyphs, std::string_view text,
                std::uint8_t style);

// The ring check bound to one capture's ink plane: built by the pipeline, kept uncalled by
// assembly, and asked by the final choice any number of times, with the capture's brightness
// plane that the choice holds (so that the plane is not kept twice).
using RingCheck =
    std::function<bool(const GrayImage& brightness, std::span<const Component> glyphs,
                       std::string_view text, std::uint8_t style)>;

// A ring check that owns the ink plane.
RingCheck make_ring_check(GrayImage ink, Classifier classifier, std::uint8_t threshold);

} // namespace ocr
