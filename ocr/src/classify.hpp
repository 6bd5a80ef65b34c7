// The classifier: what a box on a plane shows, asked of a table of glyph templates.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace ocr {

// One template of the model table: a unit 15 x 10 grid scaled by 127.
struct ModelEntry {
  float aspect = 0.0f;
  std::array<std::int16_t, 150> weights{};
  std::uint8_t label = 0;
  std::uint8_t style = 0;
};

// The classifier's answer for a box. state: 0 ordinary, 1 a six or eight settled on its upper
// rows, 2 no guess (the other fields are then not set).
struct GlyphGuess {
  float confidence = 0.0f;
  float margin = 0.0f;
  std::uint8_t label = 0;
  std::uint8_t style = 0;
  std::uint8_t state = 2;
};

// A reference to a template table; owns nothing and may be shared by concurrent calls.
struct Classifier {
  std::span<const ModelEntry> entries;
};

// The classifier over the built-in table.
Classifier builtin_classifier();

} // namespace ocr
