// Splitting: components become glyph candidates; touching glyphs are cut apart where little ink
// crosses them, as long as the classifier reads every piece with confidence.
#pragma once

#include "classify.hpp"
#include "segment.hpp"
#include "types.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace ocr {

// A piece of the mask and the classifier's guess for exactly that box.
struct GlyphCandidate {
  Component box;
  GlyphGuess guess;
};

// The guess when it is present, confident (>= 0.8) and clear of the runner-up (margin >= 0.06).
std::optional<GlyphGuess> accept_guess(const GlyphGuess& guess);

// The classifications one component may cost, its pieces included.
inline constexpr std::uint32_t classification_budget = 64;

// What a box is read as; the splitter asks it once per box it considers.
using GlyphReader = std::function<GlyphGuess(const Component& box)>;

// A box that stays whole with its guess (possibly absent), or pieces that were all accepted with
// the lowest of their confidences.
struct SplitResult {
  bool whole = true;
  GlyphGuess guess;
  std::vector<GlyphCandidate> pieces;
  float score = 0.0f;
};

// Columns where the box may be cut, thinnest ink first, then nearest the centre, then leftmost.
std::vector<std::size_t> cut_candidates(const GrayImage& ink, const Mask& mask,
                                        const Component& box);

// The mask pixels left and right of column x within the box, as two boxes; nothing when a side
// holds none.
std::optional<std::pair<Component, Component>> cut_at(const Mask& mask, std::size_t width,
                                                      const Component& box, std::size_t x);

// Splits one box, sharing the budget of classifications with every piece it makes.
SplitResult split_component(const GrayImage& ink, const Mask& mask, const Component& box,
                            const GlyphReader& read, std::uint32_t& budget);

// Glyph candidates of all components, sorted by (x0, y0).
std::vector<GlyphCandidate> split_components(const GrayImage& ink, const Mask& mask,
                                             std::vector<Component> components,
                                             const GlyphReader& read);

// With the classifier: the guesses of boxes that cannot reach the acceptance level are exact, or
// screened (classify_screened), which changes no decision of splitting or assembly.
std::vector<GlyphCandidate> split_components(const GrayImage& ink, const Mask& mask,
                                             std::vector<Component> components,
                                             const Classifier& classifier, Unsure unsure);

} // namespace ocr
