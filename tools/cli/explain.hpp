// The explain view: what the reading of one capture saw and why it answered as it did, as an
// annotated picture and as JSON; with several captures, also where they disagree.
#pragma once

#include "reading.hpp"

#include "lib.hpp"
#include "read.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::cli {

struct Explanation {
  std::string outcome; // as `read` prints it
  std::string reason;  // which rule decided, in words with its measures
  std::string rule;    // its stable id: "region_edge", ..., or "captures_disagree"
};

// A change to the host's own call that lifts a refusal it caused, checked by reading again.
struct Advice {
  std::string parameter;             // "region", "point" or "reference_height"
  std::vector<std::int32_t> value{}; // x, y, width, height of a region; x, y of a point; a height
  std::string why;
};

// The request as the host would change it by the advice; throws std::runtime_error for an advice
// of another parameter or value size.
void apply(const Advice& advice, ReadRequest& request);

// What one capture of the request read on its own.
struct CaptureOutcome {
  std::string path;
  ocr::ReadOutcome outcome;
};

// The trace of one reading of the request's first capture, and the outcome of all its captures
// as the library's agreement between captures decides it.
struct ExplainedReading {
  CaptureImage image; // the first capture
  std::array<std::int32_t, 2> point{};
  std::array<std::int32_t, 4> region{};
  std::int32_t reference_height = 0;
  ocr::ReadTrace trace;
  // The captures the agreement read, in order: it stops at the first that disagrees with the first.
  std::vector<CaptureOutcome> captures;
  // Where that capture read the first capture's text too far away: the agreement's own measures.
  std::optional<CentreOffset> apart;
  ReadResult result;
  Explanation explanation;
  // trace.glyphs indices in reading order (rows top to bottom, left to right in a row); a glyph's
  // number in the picture and in the JSON is its place here, from 1.
  std::vector<std::size_t> glyph_order;
  // The glyph numbers of what the deciding rule looked at.
  std::vector<std::size_t> decided_glyphs;
  std::vector<Advice> advice;
  // Why no advice is given where the rule is one the host's call may cause; empty otherwise.
  std::string no_advice;
  // The table the reading, and every reading again for an advice, used.
  ocr::Classifier classifier = ocr::builtin_classifier();
};

// The built-in table's reading by default; a learned table's where the labelling page has one.
ExplainedReading explain(const ReadRequest& request,
                         const ocr::Classifier& classifier = ocr::builtin_classifier());

// Every glyph (box, label, confidence, margin, style, accepted), every reading started at a '#'
// with its verdict, the unread rows and marks, the chosen candidate and the deciding step.
nlohmann::ordered_json explanation_json(const ExplainedReading& reading);

// The capture enlarged with numbered marks, a list of what they are beside it, and a legend.
void draw_explanation(const ExplainedReading& reading, const std::string& picture_path);

} // namespace quorvel::cli
