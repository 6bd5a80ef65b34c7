// What the explain view's parts share: the verdict on a glyph, the words for outcomes, and the
// advice the view asks for.
#pragma once

#include "explain.hpp"

#include <string>

namespace quorvel::cli {

// A glyph as the view colours and lists it.
enum class GlyphVerdict { Accepted, TooClose, Unread };
GlyphVerdict verdict_of(const ocr::GlyphGuess& guess);
// "accepted", "too close to runner-up", "unread".
const char* verdict_name(GlyphVerdict verdict);

// A candidate's verdict: "read #482", or its failure's words.
std::string verdict_of(const ocr::Candidate& c);
bool same_box(const ocr::Candidate& a, const ocr::Candidate& b);

// An outcome as `read` prints it.
std::string outcome_in_words(const ocr::ReadOutcome& outcome);
bool captures_disagree(const ExplainedReading& r);

// Fills r.advice (and r.no_advice) for the refusal of the traced capture.
void advise(ExplainedReading& r, const ImageView& view, const ReadRequest& request);

} // namespace quorvel::cli
