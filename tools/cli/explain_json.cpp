// The explain view as JSON: the request, the outcome, the deciding step and rule with its values
// and glyphs, the advice, and every glyph, reading and unread mark of the traced capture.
#include "explain.hpp"
#include "explain_parts.hpp"

#include "lib.hpp"

#include <cmath>
#include <variant>

namespace quorvel::cli {

namespace {

// Rounded for JSON, so that 0.95f prints as 0.95 rather than 0.949999988079071.
double rounded(float value) { return std::round(static_cast<double>(value) * 1e4) / 1e4; }

// A plane box as the capture's x, y, width, height.
nlohmann::ordered_json box_json(const ocr::ReadTrace& t, std::size_t x0, std::size_t y0,
                                std::size_t x1, std::size_t y1) {
  // Corners are inclusive, so a side is the difference plus one: with t.left 100, x0 3 and x1 7
  // give x 103 and width 5. The arithmetic is unsigned, so x1 must not be below x0, nor y1 below
  // y0.
  return nlohmann::ordered_json::array({x0 + t.left, y0 + t.top, x1 - x0 + 1, y1 - y0 + 1});
}

// Every glyph in reading order, numbered from 1, with its guess and verdict.
nlohmann::ordered_json glyphs_json(const ExplainedReading& r) {
  const ocr::ReadTrace& t = r.trace;
  nlohmann::ordered_json glyphs = nlohmann::ordered_json::array();
  // glyph_order holds indexes into t.glyphs, and n is the place in that order. The number n + 1 is
  // the one the picture prints and the one decided_glyphs refers to, so the three must keep
  // counting alike.
  for (std::size_t n = 0; n < r.glyph_order.size(); ++n) {
    const ocr::GlyphCandidate& g = t.glyphs[r.glyph_order[n]];
    // An absent guess turns label, confidence, margin and style into null. The keys stay, so every
    // glyph object has the same shape.
    const bool present = g.guess.state != ocr::guess_state::absent;
    nlohmann::ordered_json glyph;
    glyph["number"] = n + 1;
    glyph["box"] = box_json(t, g.box.x0, g.box.y0, g.box.x1, g.box.y1);
    glyph["label"] = present
                         ? nlohmann::ordered_json(std::string(1, static_cast<char>(g.guess.label)))
                         : nlohmann::ordered_json(nullptr);
    glyph["confidence"] = present ? nlohmann::ordered_json(rounded(g.guess.confidence))
                                  : nlohmann::ordered_json(nullptr);
    glyph["margin"] =
        present ? nlohmann::ordered_json(rounded(g.guess.margin)) : nlohmann::ordered_json(nullptr);
    glyph["style"] = present ? nlohmann::ordered_json(g.guess.style == 0 ? "narrow" : "wide")
                             : nlohmann::ordered_json(nullptr);
    // This tells a guess settled on the upper rows from other guesses; it is separate from the
    // verdict, which verdict_of works out from the whole guess.
    glyph["settled_on_upper_rows"] = g.guess.state == ocr::guess_state::settled_on_upper_rows;
    glyph["accepted"] = verdict_of(g.guess) == GlyphVerdict::Accepted;
    glyph["verdict"] = verdict_name(verdict_of(g.guess));
    glyphs.push_back(glyph);
  }

  return glyphs;
}

} // namespace

// Builds one ordered_json object, which keeps keys in the order they are first assigned, so moving
// a statement here moves its key in the output.
nlohmann::ordered_json explanation_json(const ExplainedReading& r) {
  const ocr::ReadTrace& t = r.trace;
  auto box = [&](std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1) {
    return box_json(t, x0, y0, x1, y1);
  };
  // Shared by the readings, the unread marks and the chosen entry, so all three carry the same
  // keys. An outcome that holds no string is taken to hold a FailureKind; std::get would throw on
  // anything else.
  auto candidate = [&](const ocr::Candidate& c) {
    nlohmann::ordered_json json;
    json["box"] = box(c.x0, c.y0, c.x1, c.y1);
    const auto* text = std::get_if<std::string>(&c.outcome);
    json["text"] = text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    json["verdict"] = text ? "read" : failure_name(std::get<ocr::FailureKind>(c.outcome));
    json["size"] = c.size;
    // The trace holds the chosen candidate as a value of its own, so it is recognised by equal box
    // and equal outcome. The outcome matters where two candidates cover the same box but read
    // differently.
    json["chosen"] =
        t.chosen.has_value() && same_box(*t.chosen, c) && t.chosen->outcome == c.outcome;
    return json;
  };

  nlohmann::ordered_json json;
  json["capture"] = r.image.path;
  json["point"] = r.point;
  json["region"] = r.region;
  json["reference_height"] = r.reference_height;
  const QuorvelOcrAnswer& a = r.result.answer;
  json["outcome"] = r.explanation.outcome;
  json["status"] = a.status;
  json["error_code"] = a.error_code;
  // The numeric error_code above is written whatever the status; its words appear only for a
  // failed answer and are null otherwise.
  json["error"] = a.status == QUORVEL_OCR_FAILED
                      ? nlohmann::ordered_json(failure_name(a.error_code))
                      : nlohmann::ordered_json(nullptr);
  // The answer's box is written only when digits were read. It already is x, y, width, height, so
  // it does not go through box_json and gets no plane offset.
  json["box"] = a.status == QUORVEL_OCR_DIGITS_READ
                    ? nlohmann::ordered_json::array({a.box_x, a.box_y, a.box_width, a.box_height})
                    : nlohmann::ordered_json(nullptr);
  json["captures"] = nlohmann::ordered_json::array();
  for (const CaptureOutcome& c : r.captures) {
    // get_if yields null when this capture ended in something other than a reading; text and box
    // then become null while the outcome words are still written.
    const auto* reading = std::get_if<ocr::Reading>(&c.outcome);
    nlohmann::ordered_json capture;
    capture["capture"] = c.path;
    capture["outcome"] = outcome_in_words(c.outcome);
    capture["text"] =
        reading ? nlohmann::ordered_json(reading->text) : nlohmann::ordered_json(nullptr);
    capture["box"] = reading
                         ? nlohmann::ordered_json::array({reading->box.x, reading->box.y,
                                                          reading->box.width, reading->box.height})
                         : nlohmann::ordered_json(nullptr);
    json["captures"].push_back(capture);
  }
  // A disagreement is decided by the agreement between captures, after the first capture's own
  // reading: explain's own step and rule, with the agreement's measures.
  const bool disagree = captures_disagree(r);
  // Started as an object so that a decision without measures prints as {} rather than null.
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  // When the captures disagree but r.apart is empty, values stays {}; the traced capture's own
  // measures are not put in its place, since they did not decide the outcome.
  if (disagree && r.apart) {
    values["centre_offset"] = r.apart->offset;
    values["limit"] = r.apart->limit;
  }
  // Without a disagreement the measures come from the traced decision, keyed by name, so a second
  // measure with the same name would replace the first.
  if (!disagree)
    for (const ocr::Measure& m : t.decision.values)
      values[ocr::value_name(m.what)] = rounded(m.value);
  // nlohmann reads a braced list of pairs that each start with a string as an object. On a
  // disagreement the step is "agreement" and host_call is false, whatever rule the traced capture
  // ended on.
  json["decided"] = {{"step", disagree ? "agreement" : ocr::rule_info(t.decision.rule).step},
                     {"rule", r.explanation.rule},
                     {"reason", r.explanation.reason},
                     {"values", values},
                     {"glyphs", r.decided_glyphs},
                     {"host_call", !disagree && ocr::rule_info(t.decision.rule).host_call}};
  json["advice"] = nlohmann::ordered_json::array();
  // A single value is written as a bare number and several as an array: {48} becomes 48, {10, 20}
  // becomes [10, 20]. Readers of the JSON must accept both.
  for (const Advice& advice : r.advice)
    json["advice"].push_back(
        {{"parameter", advice.parameter},
         {"value", advice.value.size() == 1 ? nlohmann::ordered_json(advice.value.front())
                                            : nlohmann::ordered_json(advice.value)},
         {"why", advice.why}});
  // Unlike the null fields elsewhere, this key is left out altogether when there is no such text.
  if (!r.no_advice.empty())
    json["no_advice"] = r.no_advice;
  // x and y are the offsets box_json has already added to the boxes in this output, so a reader
  // must not add them again.
  json["plane"] = {
      {"x", t.left}, {"y", t.top}, {"kernel_size", t.kernel_size}, {"threshold", t.threshold}};

  json["glyphs"] = glyphs_json(r);
  json["readings"] = nlohmann::ordered_json::array();
  for (std::size_t n = 0; n < t.primary.size(); ++n) {
    nlohmann::ordered_json reading;
    reading["number"] = n + 1;
    // update() merges the candidate's keys after "number", which therefore stays first.
    reading.update(candidate(t.primary[n]));
    json["readings"].push_back(reading);
  }
  json["unread"] = nlohmann::ordered_json::array();
  // Pointers keep the three lists from being copied; the string beside each becomes the mark's
  // "kind" and is then the only trace of which list it came from.
  const std::pair<const char*, const std::vector<ocr::Candidate>*> unread[] = {
      {"row", &t.rows}, {"off_line", &t.off_line}, {"secondary", &t.secondary}};
  for (const auto& [kind, list] : unread)
    for (const ocr::Candidate& c : *list) {
      nlohmann::ordered_json mark;
      mark["kind"] = kind;
      mark.update(candidate(c));
      json["unread"].push_back(mark);
    }
  json["chosen"] = t.chosen ? candidate(*t.chosen) : nlohmann::ordered_json(nullptr);
  json["components"] = nlohmann::ordered_json::array();
  for (const ocr::Component& c : t.components)
    json["components"].push_back({{"box", box(c.x0, c.y0, c.x1, c.y1)}, {"pixels", c.pixels}});
  return json;
}

} // namespace quorvel::cli
