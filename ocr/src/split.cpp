// Splitting: components become glyph candidates.
#include "split.hpp"

namespace ocr {

// Not built yet: without splitting and classification no component becomes a glyph candidate,
// which is the right outcome for a capture that holds no glyphs.
std::vector<GlyphCandidate> split_components(const GrayImage& /*ink*/, const Mask& /*mask*/,
                                             std::vector<Component> /*components*/,
                                             const Classifier& /*classifier*/) {
  return {};
}

} // namespace ocr
