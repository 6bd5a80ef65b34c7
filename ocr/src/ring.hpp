// Ring detection: do a reading's glyphs carry ink markedly brighter than their neighbours'?
#pragma once

#include "classify.hpp"
#include "segment.hpp"
#include "types.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace ocr {

// true when the glyphs of the reading (seed first, then its digits) show a ring.
bool ring_check(const GrayImage& brightness, const GrayImage& ink, const Classifier& classifier,
                std::uint8_t threshold, std::span<const Component> glyphs, std::string_view text,
                std::uint8_t style);

// The ring check bound to one capture's planes: built by the pipeline, kept uncalled by
// assembly, and asked by the final choice any number of times.
using RingCheck = std::function<bool(std::span<const Component> glyphs, std::string_view text,
                                     std::uint8_t style)>;

// A ring check that owns its copies of the brightness and ink planes.
RingCheck make_ring_check(GrayImage brightness, GrayImage ink, Classifier classifier,
                          std::uint8_t threshold);

} // namespace ocr
