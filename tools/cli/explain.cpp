// The explain view's words: what the reading of a request's captures gave and why, the glyphs in
// reading order, and the deciding rule in the words of the library's table of rules. The advice,
// the JSON and the picture are in explain_advice.cpp, explain_json.cpp and explain_picture.cpp.
#include "explain.hpp"
#include "explain_parts.hpp"

#include "lib.hpp"
#include "split.hpp"

#include <algorithm>
#include <variant>

namespace quorvel::cli {

namespace {

// Rows top to bottom (a glyph joins the row whose first glyph spans its centre), left to right.
std::vector<std::size_t> reading_order(const std::vector<ocr::GlyphCandidate>& glyphs) {
  std::vector<std::size_t> by_top(glyphs.size());
  for (std::size_t i = 0; i < by_top.size(); ++i)
    by_top[i] = i;
  std::stable_sort(by_top.begin(), by_top.end(), [&](std::size_t a, std::size_t b) {
    return glyphs[a].box.y0 < glyphs[b].box.y0;
  });
  std::vector<std::vector<std::size_t>> rows;
  for (std::size_t i : by_top) {
    const std::size_t centre = (glyphs[i].box.y0 + glyphs[i].box.y1) / 2;
    auto row = std::find_if(rows.begin(), rows.end(), [&](const std::vector<std::size_t>& r) {
      const ocr::Component& first = glyphs[r.front()].box;
      return first.y0 <= centre && centre <= first.y1;
    });
    if (row == rows.end())
      rows.push_back({i});
    else
      row->push_back(i);
  }
  std::vector<std::size_t> order;
  for (std::vector<std::size_t>& row : rows) {
    std::stable_sort(row.begin(), row.end(), [&](std::size_t a, std::size_t b) {
      return glyphs[a].box.x0 < glyphs[b].box.x0;
    });
    order.insert(order.end(), row.begin(), row.end());
  }
  return order;
}

// What one capture read, as a clause: "reads #48203 at 121,34 91x16", "is refused (contested)".
std::string what_it_read(const ocr::ReadOutcome& outcome) {
  if (std::holds_alternative<ocr::Reading>(outcome))
    return "reads " + outcome_in_words(outcome);
  if (const auto* failure = std::get_if<ocr::FailureKind>(&outcome))
    return std::string("is refused (") + failure_name(*failure) + ")";
  return "reads no number";
}

// The capture the agreement stopped at (the last one it read) against the first, and how far
// apart they read the same text.
std::string disagreement_in_words(const ExplainedReading& r) {
  // load_captures gives captures of one size, so the agreement stopped at a capture it read.
  const CaptureOutcome& first = r.captures.front();
  const CaptureOutcome& other = r.captures.back();
  auto named = [](std::size_t number, const CaptureOutcome& c) {
    return "capture " + std::to_string(number) + " (" + c.path + ")";
  };
  const std::string found = named(r.captures.size(), other) + " " + what_it_read(other.outcome) +
                            ", where " + named(1, first) + " " + what_it_read(first.outcome);
  if (r.apart)
    return found + ": the centres of their boxes are " + std::to_string(r.apart->offset) +
           " px apart on the axis where they differ most, more than the " +
           std::to_string(r.apart->limit) +
           " px the captures may differ by (the height of the first reading's '#')";
  return found + ": every capture must read the same number near the same place";
}

} // namespace

GlyphVerdict verdict_of(const ocr::GlyphGuess& guess) {
  if (ocr::accept_guess(guess))
    return GlyphVerdict::Accepted;
  return guess.state != ocr::guess_state::absent && guess.confidence >= 0.8f
             ? GlyphVerdict::TooClose
             : GlyphVerdict::Unread;
}

const char* verdict_name(GlyphVerdict verdict) {
  switch (verdict) {
  case GlyphVerdict::Accepted:
    return "accepted";
  case GlyphVerdict::TooClose:
    return "too close to runner-up";
  case GlyphVerdict::Unread:
    break;
  }
  return "unread";
}

std::string verdict_of(const ocr::Candidate& c) {
  if (const auto* text = std::get_if<std::string>(&c.outcome))
    return "read " + *text;
  return failure_name(std::get<ocr::FailureKind>(c.outcome));
}

bool same_box(const ocr::Candidate& a, const ocr::Candidate& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// An outcome as `read` prints it.
std::string outcome_in_words(const ocr::ReadOutcome& outcome) {
  return describe(ReadResult{0, encode_answer(outcome)});
}

bool captures_disagree(const ExplainedReading& r) {
  return r.result.answer.status == QUORVEL_OCR_FAILED &&
         r.result.answer.error_code == QUORVEL_OCR_CAPTURES_DISAGREE;
}

ExplainedReading explain(const ReadRequest& request, const ocr::Classifier& classifier) {
  ExplainedReading r;
  r.classifier = classifier;
  std::vector<CaptureImage> images = load_captures(request);
  r.point = request.point;
  r.region = request.region.value_or(
      std::array<std::int32_t, 4>{0, 0, images.front().width, images.front().height});
  r.reference_height = request.reference_height;
  auto view_of = [](const CaptureImage& image) {
    return ImageView{image.bgra, static_cast<std::size_t>(image.width) * 4, image.width,
                     image.height};
  };
  std::vector<ImageView> views;
  for (const CaptureImage& image : images)
    views.push_back(view_of(image));
  // The outcome `read` gives, from the library's own agreement between captures, which reads the
  // captures in order; the first is traced.
  const ocr::ReadOutcome outcome =
      agree_over_captures(std::span<const ImageView>(views), [&](const ImageView& capture) {
        ocr::ReadOutcome read =
            read_capture(capture, ocr::Rect{r.region[0], r.region[1], r.region[2], r.region[3]},
                         request.point[0], request.point[1], request.reference_height, r.classifier,
                         r.captures.empty() ? &r.trace : nullptr);
        r.captures.push_back({images[r.captures.size()].path, read});
        return read;
      });
  r.image = std::move(images.front());
  r.result.answer = encode_answer(outcome);
  r.glyph_order = reading_order(r.trace.glyphs);
  if (captures_disagree(r)) {
    const auto* first = std::get_if<ocr::Reading>(&r.captures.front().outcome);
    const auto* other = std::get_if<ocr::Reading>(&r.captures.back().outcome);
    if (first != nullptr && other != nullptr && first->text == other->text)
      r.apart = centre_offset(*first, *other);
    // The captures themselves differ, whatever the call: nothing to advise.
    r.explanation = {describe(r.result), disagreement_in_words(r), "captures_disagree"};
    return r;
  }
  const ImageView view = view_of(r.image);
  r.explanation = {describe(r.result), ocr::in_words(r.trace.decision),
                   ocr::rule_name(r.trace.decision.rule)};
  for (const ocr::Box& b : r.trace.decision.glyphs)
    for (std::size_t n = 0; n < r.glyph_order.size(); ++n) {
      const ocr::Component& g = r.trace.glyphs[r.glyph_order[n]].box;
      if (g.x0 == b.x0 && g.y0 == b.y0 && g.x1 == b.x1 && g.y1 == b.y1 &&
          std::find(r.decided_glyphs.begin(), r.decided_glyphs.end(), n + 1) ==
              r.decided_glyphs.end())
        r.decided_glyphs.push_back(n + 1);
    }
  advise(r, view, request);
  if (!r.decided_glyphs.empty() && r.trace.decision.rule != ocr::Rule::Read) {
    std::string list;
    for (std::size_t n : r.decided_glyphs)
      list += (list.empty() ? "" : ", ") + std::to_string(n);
    r.explanation.reason += (r.decided_glyphs.size() == 1 ? " (glyph " : " (glyphs ") + list + ")";
  }
  return r;
}

} // namespace quorvel::cli
