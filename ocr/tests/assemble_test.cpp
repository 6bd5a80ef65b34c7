// Assembly over hand-placed glyph candidates: chain walk, verdict, acceptance checks and rows.
#include "assemble.hpp"

#include "check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace ocr {
namespace {

// The style is a plain byte in each guess. The cases below show what hangs on it: behind a seed 20
// rows high a wide style takes glyphs up to 24 rows and may end at a colon, while a narrow one
// takes up to 27 rows and treats the dots as Contested.
constexpr std::uint8_t narrow_style = 0;
constexpr std::uint8_t wide_style = 1;

// Glyph candidates placed by hand: each glyph is read confidently unless a modifier says
// otherwise; modifiers change the glyph placed last.
class Page {
public:
  // The style goes into the guess of each glyph placed later through glyph(); a page therefore
  // mixes styles only where style() changes a single glyph afterwards.
  explicit Page(std::uint8_t style = wide_style) : style_(style) {}

  // Width and height must be at least 1, because the box is inclusive and its far corner is x + w
  // - 1: glyph('5', 27, 20, 12, 20) covers columns 27..38 and rows 20..39. The last box field is
  // the area, here as if the whole rectangle were ink.
  Page& glyph(char label, std::size_t x, std::size_t y, std::size_t w, std::size_t h) {
    GlyphCandidate g;
    g.box = Component{x, y, x + w - 1, y + h - 1, w * h};
    // Confidence and margin lie well above the 0.8 and 0.06 at which a '#' still counts as a seed,
    // and state 0 means neither settled (1) nor without a guess (2). Cases lower these values one
    // at a time through read() and state().
    g.guess = GlyphGuess{0.95f, 0.2f, static_cast<std::uint8_t>(label), style_, 0};
    glyphs_.push_back(g);
    return *this;
  }
  Page& hash(std::size_t x, std::size_t y, std::size_t w, std::size_t h) {
    return glyph('#', x, y, w, h);
  }
  // A blob the classifier has no guess for.
  Page& mark(std::size_t x, std::size_t y, std::size_t w, std::size_t h) {
    glyph('?', x, y, w, h);
    // The whole guess is replaced, so the '?' and the page's style go with it. The JudgeBoxes test
    // depends on a default guess having state 2, since that is how it tells marks from read
    // glyphs.
    glyphs_.back().guess = GlyphGuess{};
    return *this;
  }
  // Digits of one width on the rows of the glyph placed last, gap columns apart.
  Page& digits(std::string_view text, std::size_t width, std::size_t gap) {
    for (char c : text) {
      // The last box is fetched anew on each turn, so each digit stands behind the one just
      // placed: after a '#' on 10..23, width 12 and gap 3 give 27..38, then 42..53. A glyph must
      // already be on the page, as back() of an empty vector is undefined.
      const Component last = glyphs_.back().box;
      glyph(c, last.x1 + 1 + gap, last.y0, width, last.height());
    }
    return *this;
  }
  // Digits with their own widths and the gaps in front of each.
  Page& run(std::string_view text, std::vector<std::size_t> widths, std::vector<std::size_t> gaps) {
    // Both lists need an entry for each character, since they are indexed without a check. gaps[0]
    // is the space between the glyph placed before the run, usually the '#', and the first digit.
    for (std::size_t i = 0; i < text.size(); ++i) {
      const Component last = glyphs_.back().box;
      glyph(text[i], last.x1 + 1 + gaps[i], last.y0, widths[i], last.height());
    }
    return *this;
  }
  Page& read(float confidence, float margin) {
    glyphs_.back().guess.confidence = confidence;
    glyphs_.back().guess.margin = margin;
    return *this;
  }
  Page& state(std::uint8_t state) {
    glyphs_.back().guess.state = state;
    return *this;
  }
  Page& style(std::uint8_t style) {
    glyphs_.back().guess.style = style;
    return *this;
  }

  std::vector<GlyphCandidate> sorted() const {
    // Sorting a copy leaves the placing order intact for glyphs() and for modifiers, which act on
    // the last glyph placed. The walk and the verdict are handed this left-to-right order; equal
    // left edges go from top to bottom, and the stable sort keeps placing order for glyphs that
    // share a corner.
    std::vector<GlyphCandidate> glyphs = glyphs_;
    std::stable_sort(glyphs.begin(), glyphs.end(), [](const auto& a, const auto& b) {
      return a.box.x0 != b.box.x0 ? a.box.x0 < b.box.x0 : a.box.y0 < b.box.y0;
    });
    return glyphs;
  }
  // The first '#' placed.
  const GlyphCandidate& seed() const {
    // The page must hold a '#', because the result of the search is dereferenced unchecked. The
    // reference points into the page's own vector, so it is lost when another glyph is placed or
    // the page goes away.
    return *std::find_if(glyphs_.begin(), glyphs_.end(),
                         [](const GlyphCandidate& g) { return g.guess.label == '#'; });
  }
  // Glyphs in placing order, which assemble() receives as they are; tests that expect sorted
  // components rely on assembly to do the ordering.
  const std::vector<GlyphCandidate>& glyphs() const { return glyphs_; }

private:
  std::vector<GlyphCandidate> glyphs_;
  std::uint8_t style_;
};

// The usual line: a wide '#' 20 rows high, then digits 12 wide, 3 columns apart.
Page line(std::string_view text, std::uint8_t style = wide_style) {
  // The modifiers return a reference to the page, so they are applied to a named local and the
  // local is returned.
  Page page(style);
  page.hash(10, 20, 14, 20).digits(text, 12, 3);
  return page;
}

std::string kind_name(FailureKind kind) {
  // There is no default label, so a compiler that warns about unhandled enumerators points here
  // when a kind is added. The "?" after the switch is reached only by a value outside the
  // enumeration.
  switch (kind) {
  case FailureKind::TooSmall:
    return "TooSmall";
  case FailureKind::Contested:
    return "Contested";
  case FailureKind::Inconsistent:
    return "Inconsistent";
  case FailureKind::TooLong:
    return "TooLong";
  case FailureKind::NoDigits:
    return "NoDigits";
  case FailureKind::AtEdge:
    return "AtEdge";
  case FailureKind::CapturesDisagree:
    return "CapturesDisagree";
  }
  return "?";
}

std::string outcome_of(const Candidate& c) {
  // An outcome holds either the accepted text, with its '#', or a failure kind. Asking for the
  // text first means the std::get below is reached only when no text is there.
  if (const std::string* text = std::get_if<std::string>(&c.outcome))
    return *text;
  return kind_name(std::get<FailureKind>(c.outcome));
}

std::string describe(const Candidate& c) {
  return outcome_of(c) + " @" + std::to_string(c.x0) + "," + std::to_string(c.y0) + "-" +
         std::to_string(c.x1) + "," + std::to_string(c.y1);
}

std::vector<std::string> describe(const std::vector<Candidate>& candidates) {
  std::vector<std::string> out;
  for (const Candidate& c : candidates)
    out.push_back(describe(c));
  return out;
}

// The digits taken, how the walk ended, and whether a colon closed it.
std::string describe(const Chain& chain) {
  // The '#' is added here because a chain's text holds the digits alone, whereas the outcome of a
  // candidate already starts with one.
  std::string out = "#" + chain.text + " ";
  // An empty `stopped` means that the walk ran out of fitting glyphs by itself. Otherwise it names
  // the rule that stopped it, which is reduced to its failure kind so that cases need not spell
  // out rules.
  out += chain.end.stopped ? kind_name(failure_of(chain.end.stopped->rule)) : "natural";
  if (!chain.colon.empty())
    out += " colon";
  return out;
}

Chain walk(const Page& page) { return walk_chain(page.seed(), page.sorted()); }

// The verdict; every case also checks that measuring it changes nothing but the measures: the
// same candidate and rule, and glyphs and values only when measured.
Candidate judge(const Page& page, std::size_t width = 200, std::size_t height = 80) {
  // Walk and verdict are both run twice, first with measuring left at its default and then with it
  // switched on for both, so a measure that influenced a decision in either stage would show up as
  // a difference.
  const JudgedChain plain = judge_chain(walk(page), page.sorted(), width, height);
  const JudgedChain measured =
      judge_chain(walk_chain(page.seed(), page.sorted(), true), page.sorted(), width, height, true);
  EXPECT_EQ(plain.candidate.outcome, measured.candidate.outcome);
  EXPECT_EQ(box_of(plain.candidate), box_of(measured.candidate));
  EXPECT_EQ(plain.why.rule, measured.why.rule);
  // An unmeasured verdict must carry no trace data at all, while a measured one must record glyphs
  // or values, also when the number was accepted.
  EXPECT_TRUE(plain.why.glyphs.empty() && plain.why.values.empty());
  EXPECT_FALSE(measured.why.glyphs.empty() && measured.why.values.empty())
      << rule_name(measured.why.rule);
  // The checks above are EXPECTs because googletest's ASSERT macros need a function returning
  // void. A mismatch is thus reported under the caller's SCOPED_TRACE, and the case still goes on
  // to compare its verdict.
  return plain.candidate;
}

std::string check(const Page& page, std::size_t width = 200, std::size_t height = 80) {
  // Only the acceptance checks run here, without the rest of judge_chain, so a case sees the check
  // it is about. They get the chain as the walk left it, even if the walk was stopped.
  const std::optional<Decision> failure = check_chain(walk(page), page.sorted(), width, height);
  return failure ? kind_name(failure_of(failure->rule)) : "accepted";
}

// The check that failed, as the trace names it, with the measures it recorded.
Decision why_checked(const Page& page) {
  // An accepted page gives no decision; the default one put in its place has Rule::None, which the
  // typeface test turns into an empty trace. The plane is fixed at 200 x 80, so pages given to
  // this helper have to fit it.
  return check_chain(walk(page), page.sorted(), 200, 80, true).value_or(Decision{});
}

std::string measures(const Decision& decision) {
  // Values are cut to whole numbers by the cast, so a limit of 6.4 would be listed as 6. Tests
  // that need the exact measures compare the Decision itself.
  std::string out = rule_name(decision.rule);
  for (const Measure& m : decision.values)
    out.append(" ")
        .append(value_name(m.what))
        .append("=")
        .append(std::to_string(static_cast<int>(m.value)));
  return out;
}

ChoiceInput assemble_page(const Page& page, bool with_ring_check, std::size_t width = 200,
                          std::size_t height = 80) {
  std::optional<RingCheck> ring;
  if (with_ring_check)
    ring = [](const GrayImage&, std::span<const Component>, std::string_view, std::uint8_t) {
      return false;
    };
  // The glyphs go in unsorted, in placing order, unlike the sorted list that walk() and judge()
  // pass.
  return assemble(width, height, page.glyphs(), std::move(ring));
}

// ---------------------------------------------------------------------------------------------
// The chain walk

TEST(ChainWalk, TakesFittingDigitsAndStopsAtWhatDoesNotBelong) {
  // The usual line: seed at columns 10..23 on rows 20..39; digit i at 27 + 15 i, 12 wide.
  struct Case {
    std::string name;
    Page page;
    std::string walked;
  };
  // A comparison with NaN is false, so a NaN confidence fails a test of the form "at least the
  // limit" and the glyph must count as not confident.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The two speck cases turn on sorting: the speck at column 30 comes between the '2' at 27 and
  // the '3' at 42, so the walk meets it while the '2' is its last digit, and a recognised one
  // leaves "#2". In the height cases the digit stays centred within half a row of the seed's
  // middle, 29.5, so that height alone decides. For the gaps, the '2' ends at column 38: a start
  // at 45 leaves 6 free columns, which is 0.3 x 20, and a start at 46 leaves 7.
  const std::vector<Case> cases = {
      {"three digits", line("234"), "#234 natural"},
      {"a digit starting on the last box's right column",
       Page().hash(10, 20, 14, 20).glyph('5', 23, 20, 12, 20), "# Contested"},
      {"an unread speck inside the last digit is skipped", line("23").mark(30, 25, 3, 3),
       "#23 natural"},
      {"a recognised speck inside the last digit", line("23").glyph('1', 30, 25, 3, 3),
       "#2 Contested"},
      {"wide seed: 24 rows fit", Page().hash(10, 20, 14, 20).glyph('5', 27, 18, 12, 24),
       "#5 natural"},
      {"wide seed: 25 rows do not", Page().hash(10, 20, 14, 20).glyph('5', 27, 18, 12, 25),
       "# Inconsistent"},
      {"narrow seed: 27 rows fit",
       Page(narrow_style).hash(10, 20, 14, 20).glyph('5', 27, 16, 12, 27), "#5 natural"},
      {"narrow seed: 28 rows do not",
       Page(narrow_style).hash(10, 20, 14, 20).glyph('5', 27, 16, 12, 28), "# Inconsistent"},
      {"15 rows never fit", Page(narrow_style).hash(10, 20, 14, 20).glyph('5', 27, 22, 12, 15),
       "# Inconsistent"},
      {"a confident '#' after the digits", line("23").hash(57, 20, 14, 20), "#23 Inconsistent"},
      {"a confident '7' six rows too low", line("2").glyph('7', 42, 26, 12, 20), "#2 Inconsistent"},
      {"a six settled on its upper rows",
       line("2").glyph('6', 42, 20, 12, 20).read(0.85f, 0.03f).state(1), "#26 natural"},
      {"a settled six read with confidence 0.75",
       line("2").glyph('6', 42, 20, 12, 20).read(0.75f, 0.03f).state(1), "#2 Contested"},
      {"the same six without the settling", line("2").glyph('6', 42, 20, 12, 20).read(0.85f, 0.03f),
       "#2 Contested"},
      {"a digit read with a NaN confidence", line("2").glyph('6', 42, 20, 12, 20).read(nan, 0.2f),
       "#2 Contested"},
      {"narrow seed: an unread mark", line("2", narrow_style).mark(42, 20, 12, 20), "#2 Contested"},
      {"a gap of 6 columns (0.3 of the height) is crossed",
       line("2").glyph('3', 45, 20, 12, 20).digits("4", 12, 3), "#234 natural"},
      {"a gap of 7 columns ends the walk though digits follow",
       line("2").glyph('3', 46, 20, 12, 20).digits("4", 12, 3), "#2 natural"},
  };
  // SCOPED_TRACE adds the case's name to each failure reported inside the loop body, which is what
  // identifies a row of the table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(walk(c.page)), c.walked);
  }
}

TEST(ChainWalk, TakesAColonOfTwoSmallDotsBehindAWideSeed) {
  // The last digit covers columns 42..53 and rows 20..39; dots 4 x 4 start at column 56.
  struct Case {
    std::string name;
    Page page;
    std::string walked;
  };
  // The good colon has its dots on rows 26..29 and 36..39, the lower one ending on the digits'
  // last row. With the lower dot at 33 it ends on row 36 and misses the baseline. The colon ends
  // at column 59, so a glyph at 66 leaves 6 free columns, still within 0.3 x 20, and one at 67
  // leaves 7. A colon that fails any of these conditions stops the walk as Contested, so the
  // digits before it are not simply accepted.
  const std::vector<Case> cases = {
      {"upper dot 6 rows below the top, lower dot on the bottom row",
       line("23").mark(56, 26, 4, 4).mark(56, 36, 4, 4), "#23 natural colon"},
      {"upper dot 11 rows below the top (more than half the height)",
       line("23").mark(56, 31, 4, 4).mark(56, 36, 4, 4), "#23 Contested"},
      {"neither dot on the baseline", line("23").mark(56, 26, 4, 4).mark(56, 33, 4, 4),
       "#23 Contested"},
      {"dots of different sizes", line("23").mark(56, 26, 6, 6).mark(56, 36, 4, 4),
       "#23 Contested"},
      {"a single dot", line("23").mark(56, 36, 4, 4), "#23 Contested"},
      {"a glyph within 0.3 of the height right of the colon",
       line("23").mark(56, 26, 4, 4).mark(56, 36, 4, 4).glyph('1', 66, 20, 3, 20), "#23 Contested"},
      {"a glyph just beyond that",
       line("23").mark(56, 26, 4, 4).mark(56, 36, 4, 4).glyph('1', 67, 20, 3, 20),
       "#23 natural colon"},
      {"dots behind a narrow seed", line("23", narrow_style).mark(56, 26, 4, 4).mark(56, 36, 4, 4),
       "#23 Contested"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(walk(c.page)), c.walked);
  }
}

// ---------------------------------------------------------------------------------------------
// The verdict

TEST(ChainVerdict, FailsSmallSeedsAndChainsAtThePlaneEdge) {
  struct Case {
    std::string name;
    Page page;
    std::size_t width, height;
    std::string verdict;
    std::size_t reach;
  };
  // With one digit the reach is its right edge plus 1.2 times the seed's height, rounded up: 22 +
  // 10 for 8 rows (9.6), 22 + 11 for 9 rows (10.8) and 38 + 24 for 20 rows. The first two cases
  // both touch the bottom row, 59, yet the smaller is TooSmall, so size is decided before the
  // edge. In the third the box grows to the second '#', while the reach stays 32, measured from
  // the digit.
  const std::vector<Case> cases = {
      {"8 rows high at the bottom edge", Page().hash(10, 52, 6, 8).digits("5", 5, 2), 200, 60,
       "TooSmall @10,52-22,59", 32},
      {"9 rows high at the bottom edge", Page().hash(10, 51, 6, 9).digits("5", 5, 2), 200, 60,
       "AtEdge @10,51-22,59", 33},
      {"TooSmall is widened by the glyph that stopped the walk",
       Page().hash(10, 20, 6, 8).digits("5", 5, 2).hash(24, 18, 6, 8), 200, 60,
       "TooSmall @10,18-29,27", 32},
      {"touching the top row", Page().hash(10, 0, 14, 20).digits("5", 12, 3), 200, 60,
       "AtEdge @10,0-38,19", 62},
      {"reach 90 + 12 in a plane 100 wide", Page().hash(74, 20, 7, 10).digits("5", 7, 3), 100, 60,
       "AtEdge @74,20-90,29", 102},
      {"the same in a plane 104 wide", Page().hash(74, 20, 7, 10).digits("5", 7, 3), 104, 60,
       "#5 @74,20-90,29", 102},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The plane's size comes from the case, because the edge verdicts depend on it: a reach of 102
    // fails in a plane 100 wide and passes in one 104 wide.
    const Candidate candidate = judge(c.page, c.width, c.height);
    EXPECT_EQ(describe(candidate), c.verdict);
    EXPECT_EQ(candidate.reach, c.reach);
  }
}

TEST(ChainVerdict, MeasuresTheReachOfSixDigitsFromTheLastDigitsLeftEdge) {
  // hf = 12: digits 8 wide, 2 apart, at columns 22, 32, ...; a narrow last '1' at 72..74.
  auto six = [] {
    // The page is built anew on each call, so a case can append its own blocking digit without
    // changing another case. Six digits are the most a number may have, hence a different look to
    // the right than after five.
    return Page().hash(10, 20, 10, 12).run("234561", {8, 8, 8, 8, 8, 3}, {2, 2, 2, 2, 2, 2});
  };
  auto five = [] {
    return Page().hash(10, 20, 10, 12).run("23451", {8, 8, 8, 8, 3}, {2, 2, 2, 2, 2});
  };
  struct Case {
    std::string name;
    Page page;
    std::string verdict;
    std::size_t reach;
  };
  // After six digits the last '1' covers 72..74, so a digit at 84 leaves 9 free columns and
  // blocks, while one at 85 leaves 10 and does not. After five the '1' covers 62..64 and the full
  // 1.2 x 12 = 14.4 applies: a digit at 75 leaves 10 columns and still blocks, and the reach is 64
  // + 15 = 79. With digits 12 wide the last one ends at 103, and 103 + 15 gives 118.
  const std::vector<Case> cases = {
      {"six digits: reach = last x0 + 12", six(), "#234561 @10,20-74,31", 84},
      {"a digit 9 columns after the '1' (G = 9) blocks", six().glyph('5', 84, 20, 8, 12),
       "Contested @10,20-91,31", 84},
      {"a digit 10 columns after it does not", six().glyph('5', 85, 20, 8, 12),
       "#234561 @10,20-74,31", 84},
      {"six digits as wide as the seed is high: G = 1.2 x 12",
       Page().hash(10, 20, 10, 12).run("234567", {12, 12, 12, 12, 12, 12}, {2, 2, 2, 2, 2, 2}),
       "#234567 @10,20-103,31", 118},
      {"five digits: G = 1.2 x 12, so 10 columns still block", five().glyph('5', 75, 20, 8, 12),
       "Contested @10,20-82,31", 79},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Candidate candidate = judge(c.page);
    EXPECT_EQ(describe(candidate), c.verdict);
    EXPECT_EQ(candidate.reach, c.reach);
  }
}

TEST(ChainVerdict, MarksThatContinueTheChainBlockIt) {
  // hf = 10: digits 7 wide and 2 apart at 19..25 and 28..34; walk gap limit 3, G = 12.
  auto short_line = [](std::uint8_t style) {
    // The seed covers columns 10..16. Its height of 10 gives the limits used below: 0.3 x 10 = 3
    // free columns for the walk and 1.2 x 10 = 12 for marks that can still block.
    Page page(style);
    page.hash(10, 20, 7, 10).digits("23", 7, 2);
    return page;
  };
  struct Case {
    std::string name;
    Page page;
    std::string verdict;
  };
  // A mark at column 39 leaves 4 free columns after the '3', which ends at 34: too far for the
  // walk, so that ends naturally, but near enough for the blocking check. One at 65 leaves 30 and
  // is out of range. In the case of a speck with a blob beside it, the box ends at column 40, the
  // speck's right edge, and not at the blob's 49, so the verdict covers the first mark of the
  // pair.
  const std::vector<Case> cases = {
      {"narrow: an unread blob 5 columns right (g0 = 4) is blocked and covered",
       short_line(narrow_style).mark(39, 20, 7, 10), "Contested @10,20-45,29"},
      {"narrow: the same blob 2 columns right stops the walk, same outcome",
       short_line(narrow_style).mark(36, 20, 7, 10), "Contested @10,20-42,29"},
      {"wide: a recognised digit at g0 = 4 passes as a continuation but blocks as tall",
       short_line(wide_style).glyph('3', 39, 20, 7, 10), "Contested @10,20-45,29"},
      {"wide: a recognised digit 30 columns away never blocks",
       short_line(wide_style).glyph('3', 65, 20, 7, 10), "#23 @10,20-34,29"},
      {"wide: an unread digit-sized blob in line at g0 = 4 blocks",
       short_line(wide_style).mark(39, 20, 7, 10), "Contested @10,20-45,29"},
      {"wide: an unread speck on the baseline at g0 = 4 blocks",
       short_line(wide_style).mark(39, 27, 2, 3), "Contested @10,20-40,29"},
      {"narrow: a speck off both lines, then an unread blob in line beside it",
       short_line(narrow_style).mark(39, 23, 2, 3).mark(43, 20, 7, 10), "Contested @10,20-40,29"},
      {"wide: a speck off both lines, then a digit-like blob on the baseline only",
       short_line(wide_style).mark(39, 23, 2, 3).mark(43, 22, 7, 8), "#23 @10,20-34,29"},
      {"wide: an unread speck off both lines at g0 = 4 does not",
       short_line(wide_style).mark(39, 23, 2, 3), "#23 @10,20-34,29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(judge(c.page)), c.verdict);
  }
}

TEST(ChainVerdict, AColonEndedChainIsBlockedOnlyByRecognisedMarks) {
  // hf = 20: last digit 42..53, colon at 56..59; the colon's crowding zone ends at column 66.
  auto colon = [] { return line("23").mark(56, 26, 4, 4).mark(56, 36, 4, 4); };
  struct Case {
    std::string name;
    Page page;
    std::string verdict;
  };
  // The mark at column 70 leaves 16 free columns after the last digit, which is within 1.2 x 20 =
  // 24, so without a colon an unread blob there blocks. Behind a colon the same blob is let
  // through, and a recognised digit in its place still blocks.
  const std::vector<Case> cases = {
      {"the colon is not part of the box", colon(), "#23 @10,20-53,39"},
      {"an unread blob in line after the colon", colon().mark(70, 20, 12, 20), "#23 @10,20-53,39"},
      {"the same blob without the colon", line("23").mark(70, 20, 12, 20),
       "Contested @10,20-81,39"},
      {"a recognised digit in line after the colon", colon().glyph('3', 70, 20, 12, 20),
       "Contested @10,20-81,39"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(judge(c.page)), c.verdict);
  }
}

TEST(ChainVerdict, AShortRecognisedMarkOnTheBaselineOfAnUnreadGroupBelongsToIt) {
  // A blob sitting 5 rows low (a descender's amount) 10 columns after the last digit, neither
  // top- nor bottom-aligned, then a short recognised mark right behind it.
  auto descender = [] { return line("23").mark(64, 25, 12, 20); };
  struct Case {
    std::string name;
    Page page;
    std::string verdict;
  };
  // The blob covers columns 64..75 and rows 25..44. A mark on rows 34..39 ends on the digits' last
  // row, counts with the blob and leaves the number readable. On rows 28..33 it does not, and the
  // verdict then covers the blob, to 75,44, but not the mark itself.
  const std::vector<Case> cases = {
      {"the mark on the digits' baseline", descender().glyph('1', 78, 34, 3, 6),
       "#23 @10,20-53,39"},
      {"the mark above the baseline", descender().glyph('1', 78, 28, 3, 6),
       "Contested @10,20-75,44"},
      {"the blob alone", descender(), "#23 @10,20-53,39"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(judge(c.page)), c.verdict);
  }
}

TEST(UnreadDigitLike, TakesUnreadMarksOfADigitsSizeOnItsRowsOrADescenderLower) {
  // The reference digit has the place of the last one in line("23"), with its centre between rows
  // 29 and 30.
  const Component last{42, 20, 53, 39, 240};
  struct Case {
    std::string name;
    Page page;
    bool digit_like;
  };
  // Size limits follow the height of 20 handed over below: at least 0.6 x 20 = 12 rows, and more
  // than 4 columns, as 0.25 x 20 is 5. A glyph read with confidence 0.7 counts as unread here, so
  // a label alone does not make it recognised.
  const std::vector<Case> cases = {
      {"same rows", Page().mark(60, 20, 12, 20), true},
      {"recognised", Page().glyph('3', 60, 20, 12, 20), false},
      {"read but not recognised", Page().glyph('3', 60, 20, 12, 20).read(0.7f, 0.2f), true},
      {"11 rows high (below 0.6 of 20)", Page().mark(60, 24, 12, 11), false},
      {"12 rows high", Page().mark(60, 24, 12, 12), true},
      {"4 columns wide (below 0.25 of 20)", Page().mark(60, 20, 4, 20), false},
      {"centre 5 rows low, descender amounts", Page().mark(60, 25, 12, 20), true},
      {"centre 10 rows low", Page().mark(60, 30, 12, 20), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each page holds one glyph, so index 0 is the mark under test and neither a seed nor a walk
    // is needed.
    EXPECT_EQ(unread_digit_like(c.page.glyphs()[0], last, 20.0f), c.digit_like);
  }
}

// ---------------------------------------------------------------------------------------------
// The acceptance checks

TEST(AcceptanceChecks, DigitsShareTheRowsOfTheSeed) {
  // The seed and the digits '2' and '4' stay on the rows from 20 on, and only the '3' between them
  // moves, so a refusal can come only from its shift. Gaps are 2 columns throughout.
  auto three = [](std::size_t h, std::size_t shifted_top) {
    Page page;
    page.hash(10, 20, 10, h).digits("2", 7, 2);
    page.glyph('3', 31, shifted_top, 7, h).glyph('4', 40, 20, 7, h);
    return page;
  };
  // Takes the digit's inclusive top and bottom rows, to be read against the seed's 20 and 39; the
  // number of rows is therefore bottom - top + 1.
  auto one = [](std::uint8_t style, std::size_t top, std::size_t bottom) {
    Page page(style);
    page.hash(10, 20, 14, 20).glyph('5', 27, top, 12, bottom - top + 1);
    return page;
  };
  struct Case {
    std::string name;
    Page page;
    std::string verdict;
  };
  // For glyphs 9 rows high no shift is allowed, for 10 rows a shift of one row is. In the third
  // case the odd digit covers rows 21..28 and still ends on the others' last row, so a top that
  // differs is enough to refuse. With a single digit the limits are lopsided: behind a wide seed
  // the top may be one row higher but not lower, and behind a narrow seed the bottom may be two
  // rows lower but not one higher.
  const std::vector<Case> cases = {
      {"h = 9, all on the same rows", three(9, 20), "accepted"},
      {"h = 9, one digit a row lower", three(9, 21), "Contested"},
      {"h = 9, one digit's top a row lower",
       Page().hash(10, 20, 10, 9).run("234", {7, 7, 7}, {2, 2, 2}).glyph('5', 49, 21, 7, 8),
       "Contested"},
      {"h = 10, one digit a row lower", three(10, 21), "accepted"},
      {"h = 10, one digit two rows lower", three(10, 22), "Contested"},
      {"one digit, wide: same rows", one(wide_style, 20, 39), "accepted"},
      {"one digit, wide: bottom a row lower", one(wide_style, 20, 40), "accepted"},
      {"one digit, wide: bottom two rows lower", one(wide_style, 20, 41), "Contested"},
      {"one digit, wide: bottom a row higher", one(wide_style, 20, 38), "accepted"},
      {"one digit, narrow: bottom a row higher", one(narrow_style, 20, 38), "Contested"},
      {"one digit, narrow: bottom two rows lower", one(narrow_style, 20, 41), "accepted"},
      {"one digit: top a row below the seed's", one(wide_style, 21, 39), "Contested"},
      {"one digit, wide: top a row above the seed's", one(wide_style, 19, 39), "accepted"},
      {"one digit, wide: top two rows above", one(wide_style, 18, 39), "Contested"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.page), c.verdict);
  }
}

TEST(AcceptanceChecks, DigitsHaveTheWidthsAndSpacingOfOneTypeface) {
  // Digits 2 7 1 8 behind a wide seed: W = 8, median gap 3.
  auto digits = [](std::vector<std::size_t> widths, std::vector<std::size_t> gaps) {
    Page page;
    page.hash(10, 20, 14, 20).run("2718", widths, gaps);
    return page;
  };
  // A number made only of '1's has no other digit to set a usual width or gap against; here even
  // one column over the median gap is refused.
  auto ones = [](std::vector<std::size_t> gaps) {
    Page page(narrow_style);
    page.hash(10, 20, 14, 20).run("111", {4, 4, 4}, gaps);
    return page;
  };
  struct Case {
    std::string name;
    Page page;
    std::string verdict;
    // The rule and measures the trace records; empty when accepted.
    std::string why = "";
  };
  // The widths 8, 8, 5, 8 have the median 8, which allows 6..10 for an ordinary digit and at most
  // 6 for a '1'. The gap allowed depends on where it stands: with a median of 3, the first gap and
  // the one before a '1' may be 4, and the one before the '7' may be 5. Smaller gaps pass.
  const std::vector<Case> cases = {
      {"even", digits({8, 8, 5, 8}, {3, 3, 3, 3}), "accepted"},
      {"'1' 6 wide", digits({8, 8, 6, 8}, {3, 3, 3, 3}), "accepted"},
      {"'1' 7 wide", digits({8, 8, 7, 8}, {3, 3, 3, 3}), "Contested",
       "one_as_wide_as_digits width=7 median_width=8 limit=6"},
      {"'7' 6 wide", digits({8, 6, 5, 8}, {3, 3, 3, 3}), "accepted"},
      {"'7' 5 wide", digits({8, 5, 5, 8}, {3, 3, 3, 3}), "Contested",
       "digit_width_off width=5 median_width=8 low_limit=6 high_limit=10"},
      {"'8' 10 wide", digits({8, 8, 5, 10}, {3, 3, 3, 3}), "accepted"},
      {"'8' 11 wide", digits({8, 8, 5, 11}, {3, 3, 3, 3}), "Contested",
       "digit_width_off width=11 median_width=8 low_limit=6 high_limit=10"},
      {"first gap 1 over the median", digits({8, 8, 5, 8}, {4, 3, 3, 3}), "accepted"},
      {"first gap 2 over the median", digits({8, 8, 5, 8}, {5, 3, 3, 3}), "Contested",
       "gap_inside_number gap=5 median_gap=3 limit=4"},
      {"gap before '7' 2 over", digits({8, 8, 5, 8}, {3, 5, 3, 3}), "accepted"},
      {"gap before '7' 3 over", digits({8, 8, 5, 8}, {3, 6, 3, 3}), "Contested",
       "gap_inside_number gap=6 median_gap=3 limit=5"},
      {"gap before '1' 1 over", digits({8, 8, 5, 8}, {3, 3, 4, 3}), "accepted"},
      {"gap before '1' 2 over", digits({8, 8, 5, 8}, {3, 3, 5, 3}), "Contested",
       "gap_inside_number gap=5 median_gap=3 limit=4"},
      {"a smaller gap is never a fault", digits({8, 8, 5, 8}, {3, 3, 1, 3}), "accepted"},
      {"1 1 1 narrow, even", ones({3, 3, 3}), "accepted"},
      {"1 1 1 narrow, one gap 1 over", ones({3, 4, 3}), "Contested",
       "gap_inside_number gap=4 median_gap=3 limit=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.page), c.verdict);
    const Decision why = why_checked(c.page);
    // The expected text also fixes the order of the measures, so reordering what a rule records
    // breaks these cases although the verdict stays the same.
    EXPECT_EQ(why.rule == Rule::None ? "" : measures(why), c.why);
  }
}

TEST(AcceptanceChecks, NothingIsGluedToTheGlyphs) {
  // hf = 20; the seed at 50..63, digits at 67..78 and 82..93, all on rows 20..39.
  auto far_line = [] { return Page().hash(50, 20, 14, 20).digits("23", 12, 3); };
  struct Case {
    std::string name;
    Page page;
    std::string verdict;
  };
  // Specks on rows 15..17 and 42..44 leave two free rows each side of the digit: one alone is
  // harmless, both together are refused. A rule on the glyphs' rows ending at column 47, just
  // before the seed at 50, is refused at 40 columns and passes at 19, less than the seed's 20
  // rows. Strokes above the digit both end on row 17; 16 rows are refused, 12 pass, unless a cap
  // on rows 2..4 sits over them.
  const std::vector<Case> cases = {
      {"nothing around", far_line(), "accepted"},
      {"specks just above and just below a digit", far_line().mark(70, 15, 4, 3).mark(70, 42, 4, 3),
       "Contested"},
      {"a speck just above only", far_line().mark(70, 15, 4, 3), "accepted"},
      {"a rule 40 x 2 on the rows, ending left of the seed", far_line().mark(8, 30, 40, 2),
       "Contested"},
      {"the same rule a row above the glyphs", far_line().mark(55, 18, 40, 2), "accepted"},
      {"a rule narrower than the seed is high", far_line().mark(29, 30, 19, 2), "accepted"},
      {"a full-height stroke standing on a digit", far_line().mark(70, 2, 3, 16), "Contested"},
      {"a slender stroke above a digit", far_line().mark(70, 6, 3, 12), "accepted"},
      {"the slender stroke capped from above", far_line().mark(70, 6, 3, 12).mark(69, 2, 6, 3),
       "Contested"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.page), c.verdict);
  }
}

TEST(AcceptanceChecks, CountsTheDigitsAndComparesTheirStyles) {
  struct Case {
    std::string name;
    Page page;
    std::string verdict;
  };
  // In the last case style() changes only the '3', the glyph placed last, so a wide '#' and '2'
  // are followed by a single narrow digit.
  const std::vector<Case> cases = {
      {"no digit", Page().hash(10, 20, 14, 20), "NoDigits"},
      {"six digits", line("234567"), "accepted"},
      {"seven digits", line("2345678"), "TooLong"},
      {"a narrow digit behind a wide seed", line("2").digits("3", 12, 3).style(narrow_style),
       "Inconsistent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.page), c.verdict);
  }
  // Six digits must also pass the full verdict, where reach and blocking marks count too. The last
  // digit starts at 27 + 5 x 15 = 102 and ends at 113.
  EXPECT_EQ(describe(judge(line("234567"))), "#234567 @10,20-113,39");
}

// ---------------------------------------------------------------------------------------------
// The verdict on glyph boxes alone, as tools ask it

// Reading the boxes as their labels must give the decision assembly records for the same glyphs,
// so a tool that asks which rule refuses a number sees the reading's own.
TEST(JudgeBoxes, DecidesAsAssemblyDoesOnTheSameGlyphs) {
  // The plane's width is part of the case because the edge case needs a narrow plane: its last
  // digit ends at 53, the reach is 53 + 24 = 77, and the plane is 70 wide.
  struct Case {
    std::string name;
    Page page;
    std::size_t width;
    const char* rule;
    const char* text;
  };
  // The text holds the digits taken before the refusal. In the third case the '8' is 26 rows high,
  // over the 24 allowed behind a wide seed, and in the fourth it stands 8 columns away, over the 6
  // the walk crosses; both end with "4". Refusals that come after the walk keep the whole number.
  const std::vector<Case> cases = {
      {"even digits", line("482"), 200, "read", "482"},
      {"a '1' as wide as the digits", line("412"), 200, "one_as_wide_as_digits", "412"},
      {"a digit taller than the '#'",
       Page().hash(10, 20, 14, 20).digits("4", 12, 3).glyph('8', 41, 14, 12, 26), 200,
       "confident_glyph_off_line", "4"},
      {"a gap wider than the walk's", Page().hash(10, 20, 14, 20).run("48", {12, 12}, {3, 8}), 200,
       "marks_right_of_number", "4"},
      {"a colon behind a narrow '#'",
       line("48", narrow_style).mark(55, 25, 3, 3).mark(55, 36, 3, 3), 200, "unread_mark_in_number",
       "48"},
      {"a colon behind a wide '#'", line("48").mark(55, 25, 3, 3).mark(55, 36, 3, 3), 200, "read",
       "48"},
      {"the reach past the plane's edge", line("48"), 70, "region_edge", "48"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Component> boxes, unread;
    std::string digits;
    // The pages place the '#' first, so going through them in placing order puts its box in front
    // and the digits' boxes in the order of their characters. Marks go to a list of their own, as
    // they have no label to pass on.
    for (const GlyphCandidate& g : c.page.glyphs()) {
      if (g.guess.state == 2) {
        unread.push_back(g.box);
        continue;
      }
      boxes.push_back(g.box);
      // The '#' gives a box but no character, which leaves one box more than digits, the count
      // judge_boxes insists on.
      if (g.guess.label != '#')
        digits.push_back(static_cast<char>(g.guess.label));
    }
    const BoxesVerdict verdict =
        judge_boxes(boxes, digits, c.page.seed().guess.style, unread, c.width, 80);
    // Wrapping the expected name in std::string makes this compare characters and not the
    // addresses of two literals.
    EXPECT_EQ(rule_name(verdict.decision.rule), std::string(c.rule));
    EXPECT_EQ(verdict.text, c.text);
    // The same glyphs read with the full confidence the boxes are given.
    std::vector<GlyphCandidate> glyphs = c.page.glyphs();
    // Raising confidence and margin to 1 removes the difference between the two inputs: boxes come
    // without any reading quality, and the recorded measures have to agree exactly further down.
    // Marks keep their state and stay unread.
    for (GlyphCandidate& g : glyphs)
      if (g.guess.state != 2)
        g.guess.confidence = g.guess.margin = 1.0f;
    // The last argument asks for the reasons. A page with one '#' has one chain and so one reason,
    // and the ASSERT that follows guards the access to element 0.
    const ChoiceInput input = assemble(c.width, 80, glyphs, std::nullopt, true);
    ASSERT_EQ(input.reasons.size(), 1u);
    // Comparing the text first gives a readable message when rule or measures differ; the
    // comparison of the decisions after it also covers what the text leaves out, such as
    // fractions.
    EXPECT_EQ(measures(verdict.decision), measures(input.reasons[0]));
    EXPECT_EQ(verdict.decision, input.reasons[0]);
  }
  // A box for each digit and one for the '#', nothing else.
  const std::vector<Component> one_box{Component{10, 20, 23, 39, 0}};
  EXPECT_THROW(judge_boxes(one_box, "4", wide_style, {}, 200, 80), InvariantFailure);
  // The second refusal is about the characters: '#' is passed where a digit is expected.
  EXPECT_THROW(judge_boxes(walk(line("4")).glyphs, "#", wide_style, {}, 200, 80), InvariantFailure);
}

// ---------------------------------------------------------------------------------------------
// Rows

TEST(GatherRow, GrowsSidewaysAcrossGapsOfAtMostThreeTenthsOfTheHeight) {
  // The start is 20 rows high, so gaps of up to 6 columns are crossed. It ends at column 61: a box
  // at 68 leaves 6 free columns and one at 69 leaves 7.
  const Component start{50, 20, 61, 39, 240};
  auto box = [](std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1) {
    return Component{x0, y0, x1, y1, (x1 - x0 + 1) * (y1 - y0 + 1)};
  };
  struct Case {
    std::string name;
    Component start;
    std::vector<Component> tall, excluded;
    // One height for each member in the order of the tall list, with the start's own at the end
    // when that list does not contain it.
    std::vector<std::size_t> heights;
    std::string row;
  };
  // In the third case the box at 20..32 is 17 columns from the start and comes within reach only
  // after 37..43 has joined. The centre cases compare doubled rows: 35 + 54 = 89 is beyond 2 x 39
  // = 78 and stays out, while 30 + 48 = 78 just belongs. A start 8 rows high crosses 2.4 columns,
  // and the box at 58 leaves 2 after column 55.
  const std::vector<Case> cases = {
      {"gap 6 joins", start, {start, box(68, 20, 75, 39)}, {}, {20, 20}, "50,20-75,39"},
      {"gap 7 does not", start, {start, box(69, 20, 75, 39)}, {}, {20}, "50,20-61,39"},
      {"a later pass takes what an earlier member brought near",
       start,
       {box(20, 20, 32, 39), box(37, 20, 43, 39), start},
       {},
       {20, 20, 20},
       "20,20-61,39"},
      {"excluded boxes are never taken",
       start,
       {start, box(68, 20, 75, 39)},
       {box(68, 20, 75, 39)},
       {20},
       "50,20-61,39"},
      {"a centre below the start's rows",
       start,
       {start, box(68, 35, 75, 54)},
       {},
       {20},
       "50,20-61,39"},
      {"a centre on the start's last row",
       start,
       {start, box(68, 30, 75, 48)},
       {},
       {20, 19},
       "50,20-75,48"},
      {"a start 8 rows high is appended after what it gathers",
       box(50, 20, 55, 27),
       {box(58, 19, 63, 28)},
       {},
       {10, 8},
       "50,19-63,28"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Row row = gather_row(c.start, c.tall, c.excluded);
    EXPECT_EQ(row.heights, c.heights);
    EXPECT_EQ(std::to_string(row.x0) + "," + std::to_string(row.y0) + "-" + std::to_string(row.x1) +
                  "," + std::to_string(row.y1),
              c.row);
  }
}

// Rows grown the plain way: every eligible box in the tall list's order, pass after pass.
Row row_grown_plainly(const Component& start, const std::vector<Component>& tall,
                      const std::vector<Component>& excluded) {
  // The limit comes from the start alone and stays fixed while the row grows, so a tall member
  // does not widen the gaps that may be crossed.
  const float limit = 0.3f * static_cast<float>(start.height());
  std::vector<const Component*> eligible;
  // The sum y0 + y1 is twice a box's centre, so comparing it with doubled rows keeps half rows
  // exact in integers. Exclusion goes by value: a box equal to an excluded one is left out however
  // often it is listed.
  for (const Component& c : tall)
    if (2 * start.y0 <= c.y0 + c.y1 && c.y0 + c.y1 <= 2 * start.y1 &&
        std::find(excluded.begin(), excluded.end(), c) == excluded.end())
      eligible.push_back(&c);
  std::vector<bool> taken(eligible.size(), false);
  std::size_t a = start.x0, z = start.x1;
  // A box passed over early in the list may come into reach once the span has grown, so passes
  // repeat until one takes nothing. Each earlier pass takes at least one box, which bounds their
  // number.
  for (bool grew = true; grew;) {
    grew = false;
    for (std::size_t i = 0; i < eligible.size(); ++i) {
      const Component& c = *eligible[i];
      // The gaps are computed in float because the unsigned difference would wrap whenever a box
      // starts left of the span's end. Boxes overlapping the span have negative gaps and join; for
      // a box on one side the other side's test holds by itself, so both together mean near enough
      // on either side.
      if (!taken[i] && static_cast<float>(c.x0) - static_cast<float>(z) - 1.0f <= limit &&
          static_cast<float>(a) - static_cast<float>(c.x1) - 1.0f <= limit) {
        taken[i] = grew = true;
        // The span grows at once, so boxes later in the same pass are already measured against it.
        // Taking minimum and maximum keeps a box lying inside from shrinking it.
        a = std::min(a, c.x0);
        z = std::max(z, c.x1);
      }
    }
  }
  Row row;
  // Starting at the largest value lets the first member set the left and top edges through
  // std::min.
  row.x0 = row.y0 = std::numeric_limits<std::size_t>::max();
  bool has_start = false;
  const auto add = [&](const Component& m) {
    row.heights.push_back(m.height());
    row.x0 = std::min(row.x0, m.x0);
    row.y0 = std::min(row.y0, m.y0);
    row.x1 = std::max(row.x1, m.x1);
    row.y1 = std::max(row.y1, m.y1);
  };
  // Members are added in list order and not in the order they were taken, since the heights are
  // compared as a sequence. The start is recognised by value, and if it was excluded or never
  // listed it is added last, so a row is never empty.
  for (std::size_t i = 0; i < eligible.size(); ++i)
    if (taken[i]) {
      add(*eligible[i]);
      has_start = has_start || *eligible[i] == start;
    }
  if (!has_start)
    add(start);
  return row;
}

TEST(GatherRow, TheIndexedRowsAreTheRowsGrownPlainly) {
  // Boxes scattered over a few text lines, some repeated, some used by chains; rows grown from
  // boxes of the list and from boxes that are not in it, with and without kept boxes.
  std::mt19937 random(1812);
  // The generator has a fixed seed, so a failing trial comes back when the test is run again, and
  // the trace below names it. Each trial makes 8 starts x 2 exclusion sets x 2 ways of gathering,
  // 32 rows in all.
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<Component> tall;
    const std::size_t count = 1 + random() % 60;
    for (std::size_t i = 0; i < count; ++i) {
      // About one box in ten repeats an earlier one, to cover lists with equal boxes; each copy
      // that joins a row must add its own height.
      if (!tall.empty() && random() % 10 == 0) {
        tall.push_back(tall[random() % tall.size()]);
        continue;
      }
      // Lines are 20 rows apart with tops moved by 0..11 and heights of 8..27, so boxes of
      // neighbouring lines overlap and the test on centres has real choices to make.
      const std::size_t x0 = random() % 400, y0 = 20 * (random() % 5) + random() % 12;
      const std::size_t w = 2 + random() % 14, h = 8 + random() % 20;
      tall.push_back(Component{x0, y0, x0 + w - 1, y0 + h - 1, w * h});
    }
    // About a third of the boxes count as used and half of those are kept. Kept boxes are a subset
    // of the used ones and are let back into a row.
    std::vector<Component> used, kept;
    for (const Component& c : tall)
      if (random() % 3 == 0) {
        used.push_back(c);
        if (random() % 2 == 0)
          kept.push_back(c);
      }
    // One index serves all 16 queries of a trial, so a query that disturbed the index would show
    // in a later one.
    const TallBoxes index(tall, used);
    for (int s = 0; s < 8; ++s) {
      // Even rounds start from a listed box, which may itself be a used one. Odd rounds draw only
      // a top left corner here; the zeros are placeholders that the next statement replaces with a
      // box 2..11 wide and 8..27 high.
      const Component start = s % 2 == 0 ? tall[random() % tall.size()]
                                         : Component{random() % 400, random() % 100, 0, 0, 1};
      const Component from = s % 2 == 0
                                 ? start
                                 : Component{start.x0, start.y0, start.x0 + 1 + random() % 10,
                                             start.y0 + 7 + random() % 20, 1};
      for (const bool with_kept : {false, true}) {
        // The plain versions know nothing of kept boxes, so they get the used ones minus the kept,
        // again matched by value. The index has to reach the same row from the full used list and
        // the kept span.
        std::vector<Component> excluded;
        for (const Component& u : used)
          if (!with_kept || std::find(kept.begin(), kept.end(), u) == kept.end())
            excluded.push_back(u);
        SCOPED_TRACE("trial " + std::to_string(trial) + " start " + std::to_string(s) +
                     (with_kept ? " kept" : ""));
        const Row expected = row_grown_plainly(from, tall, excluded);
        for (const Row& row : {index.gather(from, with_kept ? std::span<const Component>(kept)
                                                            : std::span<const Component>()),
                               gather_row(from, tall, excluded)}) {
          ASSERT_EQ(row.heights, expected.heights);
          ASSERT_EQ(std::make_tuple(row.x0, row.y0, row.x1, row.y1),
                    std::make_tuple(expected.x0, expected.y0, expected.x1, expected.y1));
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The driver

TEST(Assemble, PassesTheRingCheckThroughWhenThereAreNoGlyphs) {
  // An empty page is valid input: all lists come back empty, no planes are set, and the ring check
  // is still handed on.
  const ChoiceInput input = assemble_page(Page(), true);
  EXPECT_TRUE(input.primary.empty());
  EXPECT_TRUE(input.secondary.empty());
  EXPECT_TRUE(input.rows.empty());
  EXPECT_TRUE(input.off_line.empty());
  EXPECT_TRUE(input.components.empty());
  EXPECT_TRUE(input.ring_alternatives.empty());
  EXPECT_FALSE(input.planes.has_value());
  EXPECT_TRUE(input.ring_check.has_value());
}

TEST(Assemble, SeedsAreConfidentlyAcceptedHashSigns) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string name;
    float confidence, margin;
    std::uint8_t state;
    char label;
    bool seed, secondary;
  };
  // The first case sits on both limits and is a seed. A '#' with enough confidence but too small
  // or NaN a margin is still recognised, so it turns up as a secondary candidate; at 0.79 or a NaN
  // confidence it is neither. State 2 overrides good numbers.
  const std::vector<Case> cases = {
      {"confidence 0.8, margin 0.06", 0.8f, 0.06f, 0, '#', true, false},
      {"confidence 0.79", 0.79f, 0.2f, 0, '#', false, false},
      {"confidence 0.9, margin 0.05", 0.9f, 0.05f, 0, '#', false, true},
      {"margin NaN", 0.9f, nan, 0, '#', false, true},
      {"confidence NaN", nan, 0.2f, 0, '#', false, false},
      {"no guess", 0.95f, 0.2f, 2, '#', false, false},
      {"a digit", 0.95f, 0.2f, 0, '5', false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChoiceInput input = assemble_page(
        Page().glyph(c.label, 10, 20, 14, 20).read(c.confidence, c.margin).state(c.state), true);
    EXPECT_EQ(input.primary.size(), c.seed ? 1u : 0u);
    EXPECT_EQ(describe(input.secondary), c.secondary
                                             ? std::vector<std::string>{"Contested @10,20-23,39"}
                                             : std::vector<std::string>{});
    // Whatever the reading, the glyph's box stays among the components, so nothing on the page is
    // lost from the result.
    EXPECT_EQ(input.components.size(), 1u);
  }
}

TEST(Assemble, ListsRecognisedGlyphsNoChainTookAsSecondaryCandidates) {
  Page page;
  // The glyphs are placed out of order to show the sorting, and read() lowers only the '3', the
  // last one placed, which therefore appears as a component but not as a candidate.
  page.glyph('7', 60, 20, 12, 20)
      .glyph('5', 40, 20, 12, 20)
      .glyph('3', 80, 20, 12, 20)
      .read(0.5f, 0.2f);
  const ChoiceInput input = assemble_page(page, true);
  EXPECT_TRUE(input.primary.empty());
  EXPECT_TRUE(input.rows.empty());
  EXPECT_TRUE(input.ring_alternatives.empty());
  EXPECT_EQ(describe(input.secondary),
            (std::vector<std::string>{"Contested @40,20-51,39", "Contested @60,20-71,39"}));
  ASSERT_EQ(input.secondary.size(), 2u);
  // For a lone glyph the size is its height, 20, and the reach is just its right edge, 51, with
  // nothing added as for a chain.
  EXPECT_EQ(input.secondary[0].size, 20u);
  EXPECT_EQ(input.secondary[0].reach, 51u);
  EXPECT_EQ(input.secondary[0].narrow, 0);
  // The components come in sorted order.
  ASSERT_EQ(input.components.size(), 3u);
  EXPECT_EQ(input.components[0].x0, 40u);
  EXPECT_EQ(input.components[2].x0, 80u);
}

TEST(Assemble, ADigitSharedByTwoChainsIsNeverASecondaryCandidate) {
  Page page;
  // Both '#' end at column 23 and take the same '5' three columns further on. The second box
  // reaches row 40 because its seed stands a row lower while the digit starts at row 20.
  page.hash(10, 20, 14, 20).hash(12, 21, 12, 20).glyph('5', 27, 20, 12, 20);
  const ChoiceInput input = assemble_page(page, false);
  EXPECT_EQ(describe(input.primary),
            (std::vector<std::string>{"#5 @10,20-38,39", "#5 @12,20-38,40"}));
  EXPECT_TRUE(input.secondary.empty());
}

TEST(Assemble, RowCandidatesAndRingAlternativesListEveryChainInSeedOrder) {
  // Three lines: accepted, rejected (no digit), accepted.
  Page page;
  page.hash(10, 10, 14, 20).digits("23", 12, 3);
  page.hash(10, 50, 14, 20);
  page.hash(10, 90, 14, 20).digits("34", 12, 3);

  // The third line ends on row 109, so the plane has to be higher than the default 80 for it to be
  // accepted.
  const ChoiceInput with_ring = assemble_page(page, true, 200, 130);
  EXPECT_EQ(
      describe(with_ring.primary),
      (std::vector<std::string>{"#23 @10,10-53,29", "NoDigits @10,50-23,69", "#34 @10,90-53,109"}));
  EXPECT_EQ(describe(with_ring.rows), (std::vector<std::string>{"Contested @10,50-23,69"}));
  ASSERT_EQ(with_ring.ring_alternatives.size(), 2u);
  const RingAlternative& first = with_ring.ring_alternatives[0];
  const RingAlternative& second = with_ring.ring_alternatives[1];
  // `index` is the chain's place among the primary candidates, 0 and 2 here. `row_position` says
  // where the alternative belongs among the rows: before the rejected chain's row for the first
  // and behind it for the second, which keeps seed order if it is inserted.
  EXPECT_EQ(first.index, 0u);
  EXPECT_EQ(first.row_position, 0u);
  EXPECT_EQ(first.text, "#23");
  EXPECT_EQ(first.glyphs.size(), 3u);
  EXPECT_EQ(first.style, wide_style);
  EXPECT_EQ(describe(first.alternative), "Contested @10,10-53,29");
  EXPECT_EQ(second.index, 2u);
  EXPECT_EQ(second.row_position, 1u);
  EXPECT_EQ(second.text, "#34");
  EXPECT_EQ(describe(second.alternative), "Contested @10,90-53,109");
  // The primary candidate keeps its own text.
  EXPECT_EQ(outcome_of(with_ring.primary[0]), "#23");

  // Without a ring check no alternatives are prepared, and the rejected chain's row must come out
  // the same.
  const ChoiceInput without_ring = assemble_page(page, false, 200, 130);
  EXPECT_TRUE(without_ring.ring_alternatives.empty());
  EXPECT_EQ(describe(without_ring.rows), (std::vector<std::string>{"Contested @10,50-23,69"}));
}

TEST(Assemble, ARejectedChainsRowTakesUnusedGlyphsButNotAnotherChains) {
  // An unread blob, '#5' stopped by a second '#', and '#7' behind it on the same line.
  Page page;
  page.mark(2, 20, 6, 20).hash(10, 20, 14, 20).digits("5", 12, 3);
  page.hash(42, 20, 14, 20).digits("7", 12, 3);
  const ChoiceInput input = assemble_page(page, true);
  EXPECT_EQ(describe(input.primary),
            (std::vector<std::string>{"Inconsistent @10,20-55,39", "#7 @42,20-70,39"}));
  // The row runs from the blob at column 2 to the '5' ending at 38. The second '#' at 42 is only 3
  // columns further, within the 6 allowed, but belongs to another chain and stays out. The primary
  // box above does reach 55, as it covers the '#' that stopped the walk.
  EXPECT_EQ(describe(input.rows), (std::vector<std::string>{"Contested @2,20-38,39"}));
  ASSERT_EQ(input.ring_alternatives.size(), 1u);
  EXPECT_EQ(input.ring_alternatives[0].index, 1u);
  EXPECT_EQ(input.ring_alternatives[0].row_position, 1u);
  EXPECT_EQ(describe(input.ring_alternatives[0].alternative), "Contested @42,20-70,39");
  EXPECT_TRUE(input.secondary.empty());
  EXPECT_TRUE(input.off_line.empty());
}

TEST(Assemble, OffLineRowsNeedMostMembersNearTheGlyphsHeight) {
  // A recognised '5' that no '#' introduces, and unread neighbours 3 columns apart.
  struct Case {
    std::string name;
    Page page;
    std::vector<std::string> off_line;
  };
  // With a height of 20, neighbours need 0.8 x 20 = 16 rows, and those of 15 miss it. Two good
  // ones out of three are most of them and give a row, one out of three is not, and a glyph
  // without neighbours gives none.
  const std::vector<Case> cases = {
      {"alone", Page().glyph('5', 50, 20, 12, 20), {}},
      {"three neighbours, one below 0.8 of its height",
       Page()
           .glyph('5', 50, 20, 12, 20)
           .mark(65, 20, 12, 20)
           .mark(80, 20, 12, 20)
           .mark(95, 22, 12, 15),
       {"Contested @50,20-106,39"}},
      {"three neighbours, two below 0.8 of its height",
       Page()
           .glyph('5', 50, 20, 12, 20)
           .mark(65, 20, 12, 20)
           .mark(80, 22, 12, 15)
           .mark(95, 22, 12, 15),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChoiceInput input = assemble_page(c.page, true);
    EXPECT_EQ(describe(input.off_line), c.off_line);
    // The '5' stays a secondary candidate with its own box in each case, whether or not its row is
    // listed as well.
    EXPECT_EQ(describe(input.secondary), std::vector<std::string>{"Contested @50,20-61,39"});
  }
}

} // namespace
} // namespace ocr
