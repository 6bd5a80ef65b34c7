// Assembly over hand-placed glyph candidates: chain walk, verdict, acceptance checks and rows.
#include "assemble.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace ocr {
namespace {

constexpr std::uint8_t narrow_style = 0;
constexpr std::uint8_t wide_style = 1;

// Glyph candidates placed by hand: each glyph is read confidently unless a modifier says
// otherwise; modifiers change the glyph placed last.
class Page {
public:
  explicit Page(std::uint8_t style = wide_style) : style_(style) {}

  Page &glyph(char label, std::size_t x, std::size_t y, std::size_t w, std::size_t h) {
    GlyphCandidate g;
    g.box = Component{x, y, x + w - 1, y + h - 1, w * h};
    g.guess = GlyphGuess{0.95f, 0.2f, static_cast<std::uint8_t>(label), style_, 0};
    glyphs_.push_back(g);
    return *this;
  }
  Page &hash(std::size_t x, std::size_t y, std::size_t w, std::size_t h) {
    return glyph('#', x, y, w, h);
  }
  // A blob the classifier has no guess for.
  Page &mark(std::size_t x, std::size_t y, std::size_t w, std::size_t h) {
    glyph('?', x, y, w, h);
    glyphs_.back().guess = GlyphGuess{};
    return *this;
  }
  // Digits of one width on the rows of the glyph placed last, gap columns apart.
  Page &digits(std::string_view text, std::size_t width, std::size_t gap) {
    for (char c : text) {
      const Component last = glyphs_.back().box;
      glyph(c, last.x1 + 1 + gap, last.y0, width, last.height());
    }
    return *this;
  }
  // Digits with their own widths and the gaps in front of each.
  Page &run(std::string_view text, std::vector<std::size_t> widths, std::vector<std::size_t> gaps) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const Component last = glyphs_.back().box;
      glyph(text[i], last.x1 + 1 + gaps[i], last.y0, widths[i], last.height());
    }
    return *this;
  }
  Page &read(float confidence, float margin) {
    glyphs_.back().guess.confidence = confidence;
    glyphs_.back().guess.margin = margin;
    return *this;
  }
  Page &state(std::uint8_t state) {
    glyphs_.back().guess.state = state;
    return *this;
  }
  Page &style(std::uint8_t style) {
    glyphs_.back().guess.style = style;
    return *this;
  }

  std::vector<GlyphCandidate> sorted() const {
    std::vector<GlyphCandidate> glyphs = glyphs_;
    std::stable_sort(glyphs.begin(), glyphs.end(), [](const auto &a, const auto &b) {
      return a.box.x0 != b.box.x0 ? a.box.x0 < b.box.x0 : a.box.y0 < b.box.y0;
    });
    return glyphs;
  }
  // The first '#' placed.
  const GlyphCandidate &seed() const {
    return *std::find_if(glyphs_.begin(), glyphs_.end(),
                         [](const GlyphCandidate &g) { return g.guess.label == '#'; });
  }
  const std::vector<GlyphCandidate> &glyphs() const { return glyphs_; }

private:
  std::vector<GlyphCandidate> glyphs_;
  std::uint8_t style_;
};

// The usual line: a wide '#' 20 rows high, then digits 12 wide, 3 columns apart.
Page line(std::string_view text, std::uint8_t style = wide_style) {
  Page page(style);
  page.hash(10, 20, 14, 20).digits(text, 12, 3);
  return page;
}

std::string kind_name(FailureKind kind) {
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

// The digits taken, how the walk ended, and whether a colon closed it.
std::string describe(const Chain &chain) {
  std::string out = "#" + chain.text + " ";
  out += chain.end.stopped ? kind_name(*chain.end.stopped) : "natural";
  if (!chain.colon.empty())
    out += " colon";
  return out;
}

Chain walk(const Page &page) { return walk_chain(page.seed(), page.sorted()); }

// ---------------------------------------------------------------------------------------------
// The chain walk

TEST(ChainWalk, TakesFittingDigitsAndStopsAtWhatDoesNotBelong) {
  // The usual line: seed at columns 10..23 on rows 20..39; digit i at 27 + 15 i, 12 wide.
  struct Case {
    std::string name;
    Page page;
    std::string walked;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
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
  for (const Case &c : cases) {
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
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(walk(c.page)), c.walked);
  }
}

} // namespace
} // namespace ocr
