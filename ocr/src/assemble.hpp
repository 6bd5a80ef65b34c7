// Assembly: chains of digits from every recognised '#', and what the final choice weighs.
#pragma once

#include "frame.hpp"
#include "ring.hpp"
#include "segment.hpp"
#include "split.hpp"
#include "types.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ocr {

// One candidate reading: its text, or why it cannot be read.
struct Candidate {
  std::variant<std::string, FailureKind> outcome;
  std::size_t x0 = 0;
  std::size_t y0 = 0;
  std::size_t x1 = 0;
  std::size_t y1 = 0;
  std::size_t size = 0;
  std::size_t reach = 0;
  std::uint8_t narrow = 0;
};

// An accepted reading paired with the row around its seed, for the ring check.
struct RingAlternative {
  std::vector<Component> glyphs;
  std::string text;
  Candidate alternative;
  std::size_t index = 0;
  std::size_t row_position = 0;
  std::uint8_t style = 0;
};

struct ChoiceInput {
  std::vector<Candidate> primary;
  std::vector<Candidate> secondary;
  std::vector<Candidate> rows;
  std::vector<Candidate> off_line;
  std::vector<Component> components;
  std::vector<RingAlternative> ring_alternatives;
  std::optional<PlaneSet> planes;
  std::optional<RingCheck> ring_check;
};

ChoiceInput assemble(std::size_t width, std::size_t height, std::vector<GlyphCandidate> glyphs,
                     std::optional<RingCheck> ring_check);

} // namespace ocr
