// Splitting: components become glyph candidates, touching glyphs cut apart.
#pragma once

#include "classify.hpp"
#include "segment.hpp"
#include "types.hpp"

#include <vector>

namespace ocr {

// A piece of the mask and the classifier's guess for exactly that box.
struct GlyphCandidate {
  Component box;
  GlyphGuess guess;
};

// The guess itself when it is present with confidence at least 0.8 and margin at least 0.06,
// otherwise no guess (state 2). A NaN fails both thresholds.
GlyphGuess accept_guess(const GlyphGuess &guess);

// Glyph candidates sorted by (x0, y0).
std::vector<GlyphCandidate> split_components(const GrayImage &ink, const Mask &mask,
                                             std::vector<Component> components,
                                             const Classifier &classifier);

} // namespace ocr
