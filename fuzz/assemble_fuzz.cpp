// Assembly of arbitrary glyph candidate lists: every list yields a well-formed set of
// candidates, and a candidate reading's text is "#" and one to six digits inside the plane.
#include "assemble.hpp"

#include "input.hpp"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  // Both sizes start at 1, so width - 1 and height - 1 below cannot wrap.
  const auto width = static_cast<std::size_t>(in.in_range(1, 200));
  const auto height = static_cast<std::size_t>(in.in_range(1, 80));
  const auto count = static_cast<std::size_t>(in.in_range(0, 24));
  static constexpr char labels[] = "#0123456789";
  std::vector<ocr::GlyphCandidate> glyphs;
  for (std::size_t i = 0; i < count; ++i) {
    ocr::GlyphCandidate g;
    g.box.x0 = static_cast<std::size_t>(in.in_range(0, static_cast<std::int64_t>(width) - 1));
    g.box.y0 = static_cast<std::size_t>(in.in_range(0, static_cast<std::int64_t>(height) - 1));
    g.box.x1 = g.box.x0 + static_cast<std::size_t>(in.in_range(0, 30));
    g.box.y1 = g.box.y0 + static_cast<std::size_t>(in.in_range(0, 40));
    // Corners are inclusive. As x0 is at most width - 1, clamping never puts x1 left of it: with
    // width 10, x0 = 9 and 30 added, 39 becomes 9, a box one pixel wide.
    g.box.x1 = std::min(g.box.x1, width - 1);
    g.box.y1 = std::min(g.box.y1, height - 1);
    // Drawn independently of the box, so a one-pixel box may claim 400 pixels.
    g.box.pixels = static_cast<std::size_t>(in.in_range(4, 400));
    g.guess.confidence = static_cast<float>(in.in_range(0, 110)) / 100.0f;
    g.guess.margin = static_cast<float>(in.in_range(0, 40)) / 100.0f;
    // Index 10 is the last digit, so the string's terminating zero is never a label.
    g.guess.label = static_cast<std::uint8_t>(labels[in.in_range(0, 10)]);
    g.guess.style = static_cast<std::uint8_t>(in.in_range(0, 1));
    g.guess.state = static_cast<std::uint8_t>(in.in_range(0, 2));
    glyphs.push_back(g);
  }
  // Exhausted input yields 0, which is even, so short inputs run with a ring check.
  const bool with_ring = in.take<std::uint8_t>() % 2 == 0;
  std::optional<ocr::RingCheck> ring;
  if (with_ring)
    ring = [](const ocr::GrayImage&, std::span<const ocr::Component>, std::string_view, std::uint8_t) { return false; };

  const ocr::ChoiceInput input = ocr::assemble(width, height, glyphs, std::move(ring));
  // The box rule holds for all four lists, but a text outcome is accepted only in primary.
  for (const auto* list : {&input.primary, &input.secondary, &input.rows, &input.off_line})
    for (const ocr::Candidate& c : *list) {
      if (c.x0 > c.x1 || c.y0 > c.y1 || c.x1 >= width || c.y1 >= height)
        std::abort();
      if (const auto* text = std::get_if<std::string>(&c.outcome)) {
        // Two to seven characters are the '#' and one to six digits: "#123456" passes, a lone "#"
        // aborts.
        if (list != &input.primary || text->size() < 2 || text->size() > 7 || (*text)[0] != '#')
          std::abort();
        for (std::size_t i = 1; i < text->size(); ++i)
          if ((*text)[i] < '0' || (*text)[i] > '9')
            std::abort();
      }
    }
  // Each glyph must give one component, even when it ends up in no reading. The ring check is
  // compared with with_ring because ring itself has been moved from.
  if (input.components.size() != glyphs.size() || input.ring_check.has_value() != with_ring)
    std::abort();
  // An index must name an existing primary candidate, while row_position may equal the number of
  // rows: with three rows, 3 passes and 4 aborts.
  for (const ocr::RingAlternative& a : input.ring_alternatives)
    if (a.index >= input.primary.size() || a.row_position > input.rows.size())
      std::abort();
  return 0;
}
