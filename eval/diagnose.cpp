#include "diagnose.hpp"

#include "lib.hpp"
#include "reading.hpp"
#include "split.hpp"

#include <algorithm>

namespace quorvel::eval {

namespace {

const char* step_name(ocr::ChoiceStep step) {
  switch (step) {
  case ocr::ChoiceStep::NothingFound:
    return "no candidate";
  case ocr::ChoiceStep::Nearest:
    return "read";
  case ocr::ChoiceStep::CandidateFailure:
    return "chain failure";
  case ocr::ChoiceStep::RingOverNearest:
    return "ring check";
  case ocr::ChoiceStep::BlindZone:
    return "blind zone";
  case ocr::ChoiceStep::BlindDisc:
    return "blind disc";
  case ocr::ChoiceStep::Competitor:
    return "competitor";
  case ocr::ChoiceStep::StrayMark:
    return "stray mark";
  }
  return "?";
}

} // namespace

std::string diagnose(const LoadedCase& c) {
  const Case& source = *c.source;
  const cli::CaptureImage& image = c.images.front();
  const ImageView view{image.bgra, static_cast<std::size_t>(image.width) * 4, image.width,
                       image.height};
  ocr::ReadTrace trace;
  const ocr::ReadOutcome outcome = read_capture(
      view, ocr::Rect{source.region[0], source.region[1], source.region[2], source.region[3]},
      source.point[0], source.point[1], source.reference_height, ocr::builtin_classifier(), &trace);

  bool styles_mix = false;
  if (source.box && source.expect.kind == Expectation::Kind::digits) {
    // Glyph candidates inside the number's box (one pixel of slack), in capture coordinates.
    const auto [bx0, by0, bx1, by1] = *source.box;
    std::size_t hashes = 0, digits = 0, unread = 0;
    bool narrow = false, wide = false;
    for (const ocr::GlyphCandidate& g : trace.glyphs) {
      const auto x0 = static_cast<std::int64_t>(g.box.x0 + trace.left);
      const auto x1 = static_cast<std::int64_t>(g.box.x1 + trace.left);
      const auto y0 = static_cast<std::int64_t>(g.box.y0 + trace.top);
      const auto y1 = static_cast<std::int64_t>(g.box.y1 + trace.top);
      if (x0 < bx0 - 1 || x1 > bx1 + 1 || y0 < by0 - 1 || y1 > by1 + 1)
        continue;
      const auto accepted = ocr::accept_guess(g.guess);
      if (accepted) {
        narrow = narrow || accepted->style == 0;
        wide = wide || accepted->style == 1;
      }
      if (!accepted)
        ++unread;
      else if (accepted->label == '#')
        ++hashes;
      else
        ++digits;
    }
    if (hashes == 0)
      return "'#' not recognised";
    if (digits < source.expect.digits.size())
      return "digit not recognised";
    styles_mix = narrow && wide;
  }
  std::string reason = step_name(trace.decided);
  if (trace.decided == ocr::ChoiceStep::CandidateFailure && trace.chosen)
    if (const auto* kind = std::get_if<ocr::FailureKind>(&trace.chosen->outcome))
      reason += std::string(": ") + cli::failure_name(*kind) + (styles_mix ? " (styles mix)" : "");
  if (std::holds_alternative<ocr::Reading>(outcome) && c.images.size() > 1)
    reason = "captures disagree";
  return reason;
}

} // namespace quorvel::eval
