// Classification of arbitrary boxes on small ink planes with the built-in table: every matching
// path gives the same guess, matching only the templates the bounds leave gives the guess of
// matching every template, a screened guess keeps what the reading asks of it, and a guess is well
// formed.
#include "classify.hpp"
#include "model.hpp"

#include "input.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool same(const ocr::GlyphGuess& a, const ocr::GlyphGuess& b) {
  if (a.state != b.state)
    return false;
  if (a.state == 2)
    return true;
  return std::memcmp(&a.confidence, &b.confidence, sizeof a.confidence) == 0 &&
         std::memcmp(&a.margin, &b.margin, sizeof a.margin) == 0 && a.label == b.label &&
         a.style == b.style;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const auto width = static_cast<std::size_t>(in.in_range(1, 40));
  const auto height = static_cast<std::size_t>(in.in_range(1, 48));
  ocr::Component box;
  box.x0 = static_cast<std::size_t>(in.in_range(0, static_cast<std::int64_t>(width) - 1));
  box.y0 = static_cast<std::size_t>(in.in_range(0, static_cast<std::int64_t>(height) - 1));
  box.x1 = static_cast<std::size_t>(
      in.in_range(static_cast<std::int64_t>(box.x0), static_cast<std::int64_t>(width) - 1));
  box.y1 = static_cast<std::size_t>(
      in.in_range(static_cast<std::int64_t>(box.y0), static_cast<std::int64_t>(height) - 1));
  box.pixels = box.width() * box.height();
  ocr::GrayImage plane(width, height);
  fuzz::fill_from(plane.bytes, in.rest());

  const ocr::Classifier classifier = ocr::builtin_classifier();
  const ocr::GlyphGuess scalar = ocr::classify_with(classifier, plane, box, ocr::MatchPath::scalar);
  for (const ocr::MatchPath path : {ocr::MatchPath::sse2, ocr::MatchPath::avx2})
    if (ocr::vector_path_available(path) &&
        !same(scalar, ocr::classify_with(classifier, plane, box, path)))
      std::abort();
  if (!same(scalar, classifier.classify(plane, box)))
    std::abort();
  // A copy of the table has no prepared bounds: every template is matched.
  static const std::vector<ocr::ModelEntry> copy(ocr::builtin_model().begin(),
                                                 ocr::builtin_model().end());
  if (!same(scalar, ocr::classify_with(ocr::Classifier{copy}, plane, box, ocr::MatchPath::scalar)))
    std::abort();
  // The screened guess is the exact one, or says as it does that the glyph is unsure: state 0
  // and a confidence below 0.8, never below the exact confidence.
  const ocr::GlyphGuess screened = ocr::classify_screened(classifier, plane, box);
  if (!same(scalar, screened) &&
      !(scalar.state == 0 && screened.state == 0 && scalar.confidence < 0.8f &&
        screened.confidence < 0.8f && screened.confidence >= scalar.confidence))
    std::abort();
  if (scalar.state > 2)
    std::abort();
  if (scalar.state != 2) {
    const bool label_ok = scalar.label == '#' || (scalar.label >= '0' && scalar.label <= '9');
    if (!label_ok || scalar.style > 1 || !(scalar.confidence <= 2.0f) || std::isnan(scalar.margin))
      std::abort();
  }
  return 0;
}
