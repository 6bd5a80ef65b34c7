// Assembly: candidate readings from the glyph candidates of one capture.
#include "assemble.hpp"

#include <algorithm>

namespace ocr {

// Chains, rows and secondary candidates are not built yet: assembly only hands on the
// components and the ring check, so no candidate reading is offered.
ChoiceInput assemble(std::size_t /*width*/, std::size_t /*height*/,
                     std::vector<GlyphCandidate> glyphs, std::optional<RingCheck> ring_check) {
  std::stable_sort(glyphs.begin(), glyphs.end(), [](const auto& a, const auto& b) {
    return a.box.x0 != b.box.x0 ? a.box.x0 < b.box.x0 : a.box.y0 < b.box.y0;
  });
  ChoiceInput input;
  input.components.reserve(glyphs.size());
  for (const GlyphCandidate& glyph : glyphs)
    input.components.push_back(glyph.box);
  input.ring_check = std::move(ring_check);
  return input;
}

} // namespace ocr
