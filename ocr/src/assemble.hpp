// Assembly: chains of digits from every recognised '#', and what the final choice weighs.
#pragma once

#include "decision.hpp"
#include "frame.hpp"
#include "ring.hpp"
#include "segment.hpp"
#include "split.hpp"
#include "types.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ocr {

// One candidate reading: its text, or why it cannot be read.
struct Candidate {
  std::variant<std::string, FailureKind> outcome;
  std::size_t x0 = 0;
  std::size_t y0 = 0;
  std::size_t x1 = 0;
  std::size_t y1 = 0;
  std::size_t size = 0;
  std::size_t reach = 0;
  std::uint8_t narrow = 0;
};

// An accepted reading paired with the row around its seed, for the ring check.
struct RingAlternative {
  std::vector<Component> glyphs;
  std::string text;
  Candidate alternative;
  std::size_t index = 0;
  std::size_t row_position = 0;
  std::uint8_t style = 0;
};

struct ChoiceInput {
  std::vector<Candidate> primary;
  std::vector<Candidate> secondary;
  std::vector<Candidate> rows;
  std::vector<Candidate> off_line;
  std::vector<Component> components;
  std::vector<RingAlternative> ring_alternatives;
  std::optional<PlaneSet> planes;
  std::optional<RingCheck> ring_check;
  // Why each primary candidate was judged as it was; filled only when assembly is asked to.
  std::vector<Decision> reasons;
};

// A guess that is present with confidence at least 0.8, whatever its margin.
bool is_recognised(const GlyphGuess& guess);

// Whether the walk takes a guess as a digit where its box fits the seed's line: a digit accepted,
// or a six or eight settled on its upper rows with confidence at least 0.8.
bool walk_reads_digit(const GlyphGuess& guess);

// How a chain walk ended: naturally, or stopped by the follower at `stop` under a rule of the
// walk (with the glyphs and values it looked at when the walk was measured).
struct ChainEnd {
  std::optional<Decision> stopped;
  std::size_t stop = 0;
};

// The digits taken to the right of one seed ('#'), and why the walk ended.
struct Chain {
  GlyphCandidate seed;
  std::string text;
  // The seed's box first, then one per digit.
  std::vector<Component> glyphs;
  std::size_t min_top = 0;
  std::size_t max_bottom = 0;
  // Empty, or the two dots of a closing colon.
  std::vector<Component> colon;
  bool mixed = false;
  ChainEnd end;
  // The glyph candidates right of the seed on its rows, in sorted order.
  std::vector<GlyphCandidate> followers;

  std::size_t height() const { return seed.box.height(); }
  bool wide() const { return seed.guess.style == 1; }
  const Component& last() const;
};

// Walks from a seed over the sorted glyph candidates of the capture; `measured` records the
// glyphs and values of the rule that stopped it.
Chain walk_chain(const GlyphCandidate& seed, std::span<const GlyphCandidate> glyphs,
                 bool measured = false);

// What the verdict measures of a chain, shared with the test of the marks to its right.
struct ChainMeasures {
  float hf = 0.0f;
  // Marks at least this tall are tall.
  float min_height = 0.0f;
  std::size_t median_top = 0;
  std::size_t median_bottom = 0;
  // Row tolerance of alignment with the median rows.
  std::size_t align = 1;
  // How far right of the last glyph a gap still continues the reading.
  float gap_tolerance = 0.0f;
  std::size_t reach = 0;
};

ChainMeasures measure_chain(const Chain& chain);

// The marks right of the chain on its median rows, in sorted order.
std::vector<GlyphCandidate> right_marks(const Chain& chain, const ChainMeasures& measures,
                                        std::span<const GlyphCandidate> glyphs);

// An unread mark of a digit's size on the rows of box b, or a descender's amount below them.
bool unread_digit_like(const GlyphCandidate& mark, const Component& b, float size);

// The decisions below name their rule always, and the glyphs and values it looked at when
// `measured`.

// Whether the marks right of a naturally ended chain continue it: the blocking mark's decision,
// or nothing. `marks` is not empty.
std::optional<Decision> right_context_blocked(const Chain& chain, const ChainMeasures& measures,
                                              std::span<const GlyphCandidate> marks,
                                              bool measured = false);

// Alignment, spacing, neighbours, length and style, in this order: the check that failed, or
// nothing when the chain is accepted.
std::optional<Decision> check_chain(const Chain& chain, std::span<const GlyphCandidate> glyphs,
                                    std::size_t width, std::size_t height, bool measured = false);

// A chain's candidate reading and the rule that decided it.
struct JudgedChain {
  // Its text, or the failure of the first rule that refuses it.
  Candidate candidate;
  // Rule::Read with the chain's glyphs, or the refusing rule.
  Decision why;
};

// Size and edge, then what stopped the walk, the marks to the right, and check_chain.
JudgedChain judge_chain(const Chain& chain, std::span<const GlyphCandidate> glyphs,
                        std::size_t width, std::size_t height, bool measured = false);

// What the reading's rules say of a number given by its glyph boxes alone.
struct BoxesVerdict {
  // Rule::Read when the rules admit what the walk took.
  Decision decision;
  // The digits the walk took: fewer than given when it ended inside the number.
  std::string text;
};

// The walk and the verdict of assembly on a number's glyph boxes ('#' first, then one per digit,
// left to right), each read as its label with full confidence in the '#''s style (1 wide, 0
// narrow), with `unread` marks beside them that the classifier has no guess for (a closing
// colon's dots), in a plane of the given size. For tools that ask which rule refuses a number
// however the table reads its glyphs; the reading itself never calls it.
BoxesVerdict judge_boxes(std::span<const Component> boxes, std::string_view digits,
                         std::uint8_t style, std::span<const Component> unread, std::size_t width,
                         std::size_t height);

// Glyph boxes grown sideways from a start box.
struct Row {
  std::vector<std::size_t> heights;
  std::size_t x0 = 0;
  std::size_t y0 = 0;
  std::size_t x1 = 0;
  std::size_t y1 = 0;
};

// The tall components centred on the start box's rows, not excluded, that join it across gaps
// of at most 0.3 of its height; the start box is always a member.
Row gather_row(const Component& start, std::span<const Component> tall,
               std::span<const Component> excluded);

// The tall boxes ordered by their centre rows, so that the boxes centred on a start's rows are one
// range found by bisection, and which of them chains use: assembly gathers a row around every
// seed and every unused glyph, and a screen holds thousands of tall boxes. `tall` must outlive it.
class TallBoxes {
public:
  TallBoxes(std::span<const Component> tall, std::span<const Component> used);

  // gather_row(start, tall, excluded) with excluded the used boxes that are not in `kept`.
  Row gather(const Component& start, std::span<const Component> kept) const;

private:
  static std::size_t centre(const Component& c) { return c.y0 + c.y1; }

  std::span<const Component> tall_;
  std::vector<std::size_t> by_centre_;
  std::vector<bool> used_;
};

// Candidate readings from every seed, and the rows and glyphs no reading explains.
// With `record_reasons`, input.reasons holds one decision per primary candidate.
ChoiceInput assemble(std::size_t width, std::size_t height, std::vector<GlyphCandidate> glyphs,
                     std::optional<RingCheck> ring_check, bool record_reasons = false);

} // namespace ocr
