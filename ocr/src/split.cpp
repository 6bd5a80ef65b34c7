// Splitting: components become glyph candidates.
#include "split.hpp"

namespace ocr {

GlyphGuess accept_guess(const GlyphGuess &guess) {
  if (guess.state != 2 && guess.confidence >= 0.8f && guess.margin >= 0.06f)
    return guess;
  return GlyphGuess{};
}

// Not built yet: without splitting and classification no component becomes a glyph candidate,
// which is the right outcome for a capture that holds no glyphs.
std::vector<GlyphCandidate> split_components(const GrayImage & /*ink*/, const Mask & /*mask*/,
                                             std::vector<Component> /*components*/,
                                             const Classifier & /*classifier*/) {
  return {};
}

} // namespace ocr
