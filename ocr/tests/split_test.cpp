#include "split.hpp"

#include "glyphs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace ocr {
namespace {

GlyphGuess guess(float confidence, float margin, char label = '5') {
  return GlyphGuess{confidence, margin, static_cast<std::uint8_t>(label), 1, 0};
}
const GlyphGuess no_guess{};

// Ink and mask drawn together: each set pixel has the given ink value.
struct Drawing {
  GrayImage ink;
  Mask mask;
  Drawing(std::size_t w, std::size_t h) : ink(w, h), mask(w * h, 0) {}
  Drawing& set(std::size_t x, std::size_t y, std::size_t w, std::size_t h, std::uint8_t value) {
    for (std::size_t r = y; r < y + h; ++r)
      for (std::size_t c = x; c < x + w; ++c) {
        ink.at(c, r) = value;
        mask[r * ink.width + c] = 1;
      }
    return *this;
  }
};

// A reader that answers by box columns (x0, x1) and counts its calls.
struct ScriptedReader {
  std::map<std::pair<std::size_t, std::size_t>, GlyphGuess> answers;
  std::vector<Component> asked;
  GlyphReader reader() {
    return [this](const Component& box) {
      asked.push_back(box);
      const auto found = answers.find({box.x0, box.x1});
      return found == answers.end() ? no_guess : found->second;
    };
  }
};

TEST(AcceptGuess, NeedsConfidenceAndMarginOfAPresentGuess) {
  EXPECT_TRUE(accept_guess(guess(0.8f, 0.06f)));
  EXPECT_FALSE(accept_guess(guess(0.79f, 0.5f)));
  EXPECT_FALSE(accept_guess(guess(0.9f, 0.059f)));
  EXPECT_FALSE(accept_guess(guess(std::nanf(""), 0.5f)));
  EXPECT_FALSE(accept_guess(guess(0.9f, std::nanf(""))));
  EXPECT_FALSE(accept_guess(GlyphGuess{0.95f, 0.5f, '1', 0, 2}));
}

TEST(CutCandidates, KeepThinColumnsAwayFromTheEdgesInOrder) {
  struct Case {
    std::string name;
    Drawing drawing;
    Component box;
    std::vector<std::size_t> columns;
  };
  // Two heavy end columns joined by one row of ink: every inner column is thin.
  auto bars = [](std::size_t w, std::size_t h) {
    Drawing d(w, h);
    return d.set(0, 0, 1, h, 100).set(w - 1, 0, 1, h, 100).set(0, h / 2, w, 1, 100);
  };
  // Two heavy strokes with a thin bridge between them: columns 4..7 carry 1 row of ink.
  Drawing bridge(12, 10);
  bridge.set(0, 0, 4, 10, 200).set(8, 0, 4, 10, 200).set(4, 5, 4, 1, 200);
  // Equal thin sums at 4 and 7 (equally far from the centre 5.5), and at 5 and 6.
  Drawing ties(12, 10);
  ties.set(0, 0, 4, 10, 200).set(8, 0, 4, 10, 200).set(4, 5, 4, 1, 200).set(5, 2, 2, 1, 200);
  const std::vector<Case> cases = {
      {"6 rows: e = 3, width 6 has no room", bars(6, 6), {0, 0, 5, 5, 36}, {}},
      {"6 rows: width 7 offers its middle column", bars(7, 6), {0, 0, 6, 5, 42}, {3}},
      {"20 rows: e = 4, width 8 has no room", bars(8, 20), {0, 0, 7, 19, 160}, {}},
      {"20 rows: width 9 offers its middle column", bars(9, 20), {0, 0, 8, 19, 180}, {4}},
      {"5 rows are too few", bars(12, 5), {0, 0, 11, 4, 60}, {}},
      {"thin bridge, nearest the centre first", bridge, {0, 0, 11, 9, 84}, {5, 6, 4, 7}},
      {"lighter columns before nearer ones", ties, {0, 0, 11, 9, 86}, {4, 7, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cut_candidates(c.drawing.ink, c.drawing.mask, c.box), c.columns);
  }
}

TEST(CutAt, PiecesTakeEveryMaskPixelOfTheirRectangles) {
  Drawing d(10, 6);
  d.set(1, 1, 2, 4, 100).set(6, 0, 3, 2, 100).set(4, 3, 1, 1, 100);
  const Component box{0, 0, 9, 5, 0};
  using Pair = std::pair<Component, Component>;
  EXPECT_EQ(cut_at(d.mask, 10, box, 4), (Pair{{1, 1, 2, 4, 8}, {6, 0, 8, 1, 6}}));
  EXPECT_EQ(cut_at(d.mask, 10, box, 5), (Pair{{1, 1, 4, 4, 9}, {6, 0, 8, 1, 6}}));
  EXPECT_EQ(cut_at(d.mask, 10, box, 0), std::nullopt); // nothing left of it
  EXPECT_EQ(cut_at(d.mask, 10, box, 9), std::nullopt); // nothing right of it
  EXPECT_EQ(cut_at(d.mask, 10, box, 1), std::nullopt); // the left side holds no pixel
}

// A component 30 wide and 10 high whose thinnest columns are 10, 20 and 15 (in that order).
Drawing three_cuts() {
  Drawing d(30, 10);
  d.set(0, 0, 30, 10, 100);
  for (std::size_t x : {10u, 15u, 20u})
    d.set(x, 0, 1, 10, 0).set(x, 4, 1, 1, 100);
  for (std::size_t r = 0; r < 10; ++r) // clear the cut columns apart from a bridge pixel
    for (std::size_t x : {10u, 15u, 20u})
      d.mask[r * 30 + x] = r == 4 ? 1 : 0;
  d.set(15, 4, 1, 2, 100); // column 15 carries two pixels: it comes after 10 and 20 by sum
  return d;
}

TEST(SplitComponent, KeepsConfidentOrNarrowBoxesWhole) {
  Drawing wide = three_cuts();
  const Component box{0, 0, 29, 9, 290};
  struct Case {
    std::string name;
    Component box;
    GlyphGuess whole_guess;
    bool whole;
    std::size_t reads;
  };
  const std::vector<Case> cases = {
      {"accepted whole: one candidate, no cut", box, guess(0.9f, 0.1f), false, 1},
      {"confident but close to the runner-up stays whole", box, guess(0.85f, 0.03f), true, 1},
      {"10 x 30 is never cut", {0, 0, 9, 29, 300}, guess(0.5f, 0.5f), true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drawing tall(10, 30);
    tall.set(0, 0, 10, 30, 100).set(5, 0, 1, 30, 0);
    const Drawing& d = c.box.y1 == 29 ? tall : wide;
    ScriptedReader reader;
    reader.answers[{c.box.x0, c.box.x1}] = c.whole_guess;
    std::uint32_t budget = 64;
    const SplitResult result = split_component(d.ink, d.mask, c.box, reader.reader(), budget);
    EXPECT_EQ(result.whole, c.whole);
    EXPECT_EQ(reader.asked.size(), c.reads);
    if (!c.whole) {
      ASSERT_EQ(result.pieces.size(), 1u);
      EXPECT_EQ(result.pieces[0].box, c.box);
      EXPECT_FLOAT_EQ(result.score, c.whole_guess.confidence);
    }
  }
}

TEST(SplitComponent, TakesTheCutWhoseWeakestPieceIsBest) {
  const Drawing d = three_cuts();
  const Component box{0, 0, 29, 9, 0};
  ASSERT_EQ(cut_candidates(d.ink, d.mask, box), (std::vector<std::size_t>{10, 20, 15}));
  ScriptedReader reader;
  // Cut at 10: 0.9 and 0.82 (score 0.82); at 20: 0.85 and 0.88 (0.85); at 15: 0.85 and 0.95
  // (exactly 0.85, which does not replace the earlier equal score).
  reader.answers[{0, 9}] = guess(0.9f, 0.1f, '1');
  reader.answers[{11, 29}] = guess(0.82f, 0.1f, '2');
  reader.answers[{0, 19}] = guess(0.85f, 0.1f, '3');
  reader.answers[{21, 29}] = guess(0.88f, 0.1f, '4');
  reader.answers[{0, 14}] = guess(0.85f, 0.1f, '5');
  reader.answers[{16, 29}] = guess(0.95f, 0.1f, '6');
  std::uint32_t budget = 64;
  const SplitResult result = split_component(d.ink, d.mask, box, reader.reader(), budget);
  ASSERT_FALSE(result.whole);
  EXPECT_FLOAT_EQ(result.score, 0.85f);
  ASSERT_EQ(result.pieces.size(), 2u);
  EXPECT_EQ(result.pieces[0].guess.label, '3');
  EXPECT_EQ(result.pieces[1].guess.label, '4');
  EXPECT_EQ(budget, 64u - 7u);
}

TEST(SplitComponent, FailedCutsLeaveTheWholeBoxWithItsOwnGuess) {
  const Drawing d = three_cuts();
  const Component box{0, 0, 29, 9, 0};
  ScriptedReader reader;
  reader.answers[{0, 29}] = guess(0.4f, 0.3f, '8');
  reader.answers[{0, 9}] = guess(0.9f, 0.1f); // its right-hand partners are never accepted
  std::uint32_t budget = 64;
  const SplitResult result = split_component(d.ink, d.mask, box, reader.reader(), budget);
  EXPECT_TRUE(result.whole);
  EXPECT_EQ(result.guess.label, '8');
  EXPECT_FLOAT_EQ(result.guess.confidence, 0.4f);
}

TEST(SplitComponent, ABudgetOf64ClassificationsBoundsTheRecursion) {
  // A long bar of thin-bridged cells that no reader accepts: every cut is tried until the
  // budget runs out.
  Drawing d(200, 10);
  d.set(0, 0, 200, 10, 100);
  for (std::size_t x = 5; x < 200; x += 6)
    for (std::size_t r = 0; r < 10; ++r)
      d.mask[r * 200 + x] = r == 4 ? 1 : 0;
  ScriptedReader reader;
  const std::vector<GlyphCandidate> glyphs =
      split_components(d.ink, d.mask, {Component{0, 0, 199, 9, 0}}, reader.reader());
  EXPECT_EQ(reader.asked.size(), 64u);
  ASSERT_EQ(glyphs.size(), 1u);
  EXPECT_EQ(glyphs[0].guess.state, 2);
}

TEST(SplitComponents, SortsByLeftEdgeThenTopKeepingProductionOrder) {
  Drawing d(30, 20);
  d.set(7, 0, 2, 8, 100).set(5, 10, 2, 8, 100).set(20, 0, 2, 8, 100).set(20, 10, 2, 8, 100);
  ScriptedReader reader;
  const std::vector<Component> components = {
      {7, 0, 8, 7, 16}, {20, 10, 21, 17, 16}, {5, 10, 6, 17, 16}, {20, 0, 21, 7, 16}};
  const std::vector<GlyphCandidate> glyphs =
      split_components(d.ink, d.mask, components, reader.reader());
  std::vector<std::pair<std::size_t, std::size_t>> order;
  for (const GlyphCandidate& g : glyphs)
    order.emplace_back(g.box.x0, g.box.y0);
  EXPECT_EQ(order,
            (std::vector<std::pair<std::size_t, std::size_t>>{{5, 10}, {7, 0}, {20, 0}, {20, 10}}));
}

// The built-in classifier remembers the guesses of the boxes it met within a component; answers
// must be those of classifying every box afresh, also for marks inside a frame, whose boxes lie
// inside the frame's component, and for touching glyphs whose cuts meet the same pieces again.
TEST(SplitComponents, RememberedGuessesAreThoseOfClassifyingAgain) {
  GrayImage ink(160, 60, 0);
  for (std::size_t x = 0; x < 160; ++x)
    ink.at(x, 1) = ink.at(x, 58) = 200;
  for (std::size_t y = 1; y < 59; ++y)
    ink.at(2, y) = ink.at(157, y) = 200;
  const std::string_view text = "#1234567890";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto label = static_cast<std::uint8_t>(text[i]);
    test::stamp_glyph(ink, 8 + 12 * i, 8, 10, 16, label);  // apart
    test::stamp_glyph(ink, 8 + 10 * i, 34, 10, 16, label); // touching their neighbours
  }
  Mask mask(ink.bytes.size(), 0);
  for (std::size_t i = 0; i < mask.size(); ++i)
    mask[i] = ink.bytes[i] > 40 ? 1 : 0;
  const std::vector<Component> components = find_components(mask, ink.width, ink.height, 60);
  ASSERT_GT(components.size(), 2u);
  ASSERT_EQ(components.front().x1 - components.front().x0 + 1, 160u); // the frame comes first

  const Classifier classifier = builtin_classifier();
  std::vector<Component> asked;
  const std::vector<GlyphCandidate> afresh =
      split_components(ink, mask, components, [&](const Component& box) {
        asked.push_back(box);
        return classifier.classify(ink, box);
      });
  const std::vector<GlyphCandidate> remembered =
      split_components(ink, mask, components, classifier, Unsure::exact);
  ASSERT_EQ(remembered.size(), afresh.size());
  // Some boxes were met again, so remembered guesses were used.
  std::vector<Component> distinct = asked;
  std::sort(distinct.begin(), distinct.end(), [](const Component& a, const Component& b) {
    return std::tie(a.x0, a.y0, a.x1, a.y1, a.pixels) < std::tie(b.x0, b.y0, b.x1, b.y1, b.pixels);
  });
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_LT(distinct.size(), asked.size());
  for (std::size_t i = 0; i < afresh.size(); ++i) {
    SCOPED_TRACE(i);
    const GlyphGuess& a = afresh[i].guess;
    const GlyphGuess& b = remembered[i].guess;
    EXPECT_EQ(afresh[i].box, remembered[i].box);
    EXPECT_EQ(std::tie(a.label, a.style, a.state), std::tie(b.label, b.style, b.state));
    if (a.state != 2) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(a.confidence),
                std::bit_cast<std::uint32_t>(b.confidence));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(a.margin), std::bit_cast<std::uint32_t>(b.margin));
    }
  }
}

// Splitting as written out plainly: every box's cut columns and pieces from scanning the box
// itself. The splitter reads one profile of the component for all of them; marks inside a frame
// put set pixels of other components above and below the pieces' rows.
SplitResult split_by_scanning(const Drawing& d, const Component& box, const GlyphReader& read,
                              std::uint32_t& budget) {
  if (budget == 0)
    return SplitResult{};
  --budget;
  const GlyphGuess g = read(box);
  if (accept_guess(g))
    return SplitResult{false, g, {GlyphCandidate{box, g}}, g.confidence};
  const SplitResult whole{true, g, {}, 0.0f};
  if ((g.state != 2 && g.confidence >= 0.8f) ||
      static_cast<float>(box.height()) * 0.45f > static_cast<float>(box.width()))
    return whole;
  const std::vector<std::size_t> columns = cut_candidates(d.ink, d.mask, box);
  std::optional<SplitResult> best;
  for (std::size_t i = 0; i < std::min<std::size_t>(columns.size(), 3); ++i) {
    const auto pieces = cut_at(d.mask, d.ink.width, box, columns[i]);
    if (!pieces)
      continue;
    SplitResult left = split_by_scanning(d, pieces->first, read, budget);
    if (left.whole)
      continue;
    SplitResult right = split_by_scanning(d, pieces->second, read, budget);
    if (right.whole)
      continue;
    const float score = std::min(left.score, right.score);
    if (!best || score > best->score) {
      left.pieces.insert(left.pieces.end(), right.pieces.begin(), right.pieces.end());
      left.score = score;
      best = std::move(left);
    }
  }
  return best ? std::move(*best) : whole;
}

TEST(SplitComponent, OneProfileOfTheComponentCutsAsScanningEveryBox) {
  std::uint32_t state = 12345;
  auto next = [&](std::size_t below) -> std::size_t {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % below;
  };
  int cut_rounds = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const std::size_t w = 20 + next(60), h = 8 + next(20);
    Drawing d(w, h);
    // A frame around marks of random sizes and ink, some touching.
    if (round % 2 == 0)
      d.set(0, 0, w, 1, 90).set(0, h - 1, w, 1, 90).set(0, 0, 1, h, 90).set(w - 1, 0, 1, h, 90);
    for (std::size_t m = 0, marks = 3 + next(12); m < marks; ++m) {
      const std::size_t mw = 1 + next(6), mh = 1 + next(h - 2);
      d.set(1 + next(w - mw - 1), 1 + next(h - mh - 1), mw, mh,
            static_cast<std::uint8_t>(40 + next(200)));
    }
    // A reader that accepts some boxes and not others, the same way for both splitters.
    const GlyphReader read = [&](const Component& box) {
      const std::size_t key = box.x0 * 7 + box.x1 * 13 + box.y0 * 17 + box.y1 * 29 + box.pixels;
      return key % 3 == 0 ? guess(0.85f + static_cast<float>(key % 10) * 0.01f, 0.1f)
                          : guess(0.3f, 0.3f);
    };
    const Component box{0, 0, w - 1, h - 1, 0};
    std::uint32_t budget = 64, scanning_budget = 64;
    const SplitResult split = split_component(d.ink, d.mask, box, read, budget);
    const SplitResult scanned = split_by_scanning(d, box, read, scanning_budget);
    EXPECT_EQ(split.whole, scanned.whole);
    EXPECT_EQ(split.score, scanned.score);
    EXPECT_EQ(budget, scanning_budget);
    ASSERT_EQ(split.pieces.size(), scanned.pieces.size());
    for (std::size_t i = 0; i < split.pieces.size(); ++i)
      EXPECT_EQ(split.pieces[i].box, scanned.pieces[i].box) << i;
    cut_rounds += split.pieces.size() > 1 ? 1 : 0;
  }
  // The drawings are cut often enough to compare the pieces of cuts within cuts.
  EXPECT_GT(cut_rounds, 30) << cut_rounds;
}

} // namespace
} // namespace ocr
