// The final choice over hand-made candidate lists.
#include "read.hpp"

#include "scene.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ocr {
namespace {

// Builds a successful candidate. The right edge also serves as its reach, so no zone beyond the
// box is examined unless a test widens it. The size is passed apart from the box because the
// allowance for stray marks is measured in sizes.
Candidate reading(std::string text, std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1,
                  std::size_t size, std::uint8_t narrow = 0) {
  return Candidate{std::move(text), x0, y0, x1, y1, size, x1, narrow};
}

// A record that holds a failure instead of a text. Its size is the height of the box, with 1 added
// because both edge rows belong to it: rows 10 to 19 give 10.
Candidate contested_row(std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1) {
  return Candidate{FailureKind::Contested, x0, y0, x1, y1, y1 - y0 + 1, x1, 0};
}

float value_of(const Decision& decision, Value what) {
  const std::optional<float> v = decision.value(what);
  // ADD_FAILURE marks the test as failed without leaving it, so a missing value is reported and
  // the 0 merely lets the caller's comparison go on.
  if (!v)
    ADD_FAILURE() << "no value " << value_name(what);
  return v.value_or(0.0f);
}

// The rule that decided the choice, as its step names it.
std::string step_of(const ChoiceInput& input, std::int64_t px, std::int64_t py) {
  Decision why;
  // The choice is made afresh to fill the Decision, so a ring check in the input runs again; one
  // that records its calls would log them a second time.
  choose_reading(input, px, py, &why);
  return rule_info(why.rule).step;
}

// Flattens outcome and box into one string, so that a single comparison covers both and a mismatch
// is readable. A failure shows as the number of its FailureKind: in the expected values, 1 is
// Contested and 3 is TooLong.
std::string describe(const std::optional<Candidate>& c) {
  if (!c)
    return "nothing";
  std::string out =
      std::holds_alternative<std::string>(c->outcome)
          ? std::get<std::string>(c->outcome)
          : "failure " + std::to_string(static_cast<int>(std::get<FailureKind>(c->outcome)));
  return out + " @" + std::to_string(c->x0) + "," + std::to_string(c->y0) + "-" +
         std::to_string(c->x1) + "," + std::to_string(c->y1);
}

TEST(ChooseReading, FindsNothingWithoutCandidates) {
  ChoiceInput input;
  // The point (5, 5) lies inside this row, yet nothing is returned: a row can take the place of a
  // chosen candidate but cannot be the result when there is none.
  input.rows.push_back(contested_row(0, 0, 10, 10));
  EXPECT_EQ(describe(choose_reading(input, 5, 5)), "nothing");
}

TEST(ChooseReading, TakesTheNearestCandidateWithItsTieBreaks) {
  struct Case {
    std::string name;
    std::vector<Candidate> primary, secondary;
    std::int64_t px, py;
    std::string chosen;
  };
  // Distance to the box decides first: from column 25 the first box is 16 away and the second 5.
  // With the point inside both, the centres decide: 24 is 4 from the centre at 20 but 1 from the
  // one at 25. After that, list order does. A failed candidate takes part like a reading, and its
  // failure becomes the result. At -2^33 a squared offset is 2^66, beyond 64 bits; #1 is expected
  // there, being both nearer and earlier.
  const std::vector<Case> cases = {
      {"nearest box",
       {reading("#1", 0, 0, 9, 9, 10), reading("#2", 30, 0, 39, 9, 10)},
       {},
       25,
       5,
       "#2 @30,0-39,9"},
      {"point inside both: nearer centre wins",
       {reading("#1", 0, 0, 40, 9, 10), reading("#2", 20, 0, 30, 9, 10)},
       {},
       24,
       5,
       "#2 @20,0-30,9"},
      {"equal keys: primary before secondary",
       {reading("#1", 0, 0, 9, 9, 10)},
       {contested_row(0, 0, 9, 9)},
       5,
       5,
       "#1 @0,0-9,9"},
      {"equal keys: earlier within an array",
       {reading("#1", 0, 0, 9, 9, 10), reading("#2", 0, 0, 9, 9, 10)},
       {},
       5,
       5,
       "#1 @0,0-9,9"},
      {"a failed nearest candidate is passed on",
       {reading("#1", 0, 0, 9, 9, 10), Candidate{FailureKind::TooLong, 20, 0, 29, 9, 10, 29, 0}},
       {},
       25,
       5,
       "failure 3 @20,0-29,9"},
      {"a secondary record nearer than the reading",
       {reading("#1", 0, 0, 9, 9, 10)},
       {contested_row(12, 0, 14, 9)},
       13,
       5,
       "failure 1 @12,0-14,9"},
      {"point far outside the plane",
       {reading("#1", 0, 0, 9, 9, 10), reading("#2", 0, 20, 9, 29, 10)},
       {},
       -(std::int64_t{1} << 33),
       -(std::int64_t{1} << 33),
       "#1 @0,0-9,9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChoiceInput input;
    input.primary = c.primary;
    input.secondary = c.secondary;
    EXPECT_EQ(describe(choose_reading(input, c.px, c.py)), c.chosen);
  }
}

TEST(ChooseReading, CompetitorsAtLeastAsNearTakeThePlace) {
  // The reading on rows 10..19; the point on its rows unless a case says otherwise.
  struct Case {
    std::string name;
    std::vector<Candidate> off_line, rows;
    std::int64_t px, py;
    std::string chosen;
  };
  // From (45, 15) the reading is 6 away, so a row starting at column 60, 15 away, loses. With the
  // point on rows 10 to 19 the off-line records lose, one of them even though it contains the
  // point. From (35, 40) the reading is 21 away, the boxes ending at row 30 are 10 away and the
  // one ending at row 32 is 8 away, so that one wins. In the last case both competitors are 10
  // away and the off-line one is kept.
  const std::vector<Case> cases = {
      {"a row as near as the reading wins the tie",
       {},
       {contested_row(40, 10, 49, 19)},
       45,
       15,
       "failure 1 @40,10-49,19"},
      {"a farther row does not", {}, {contested_row(60, 10, 69, 19)}, 45, 15, "#12 @30,10-39,19"},
      {"another line never wins while the point is on the reading's rows",
       {contested_row(30, 0, 39, 8)},
       {},
       35,
       15,
       "#12 @30,10-39,19"},
      {"an off-line record whose centre is on the reading's rows is left out",
       {contested_row(42, 12, 44, 17)},
       {},
       43,
       15,
       "#12 @30,10-39,19"},
      {"point above both: the nearer other line wins",
       {contested_row(30, 0, 39, 8)},
       {},
       35,
       2,
       "failure 1 @30,0-39,8"},
      {"the nearest of several eligible competitors",
       {contested_row(28, 21, 41, 30)},
       {contested_row(28, 21, 41, 30), contested_row(29, 22, 40, 32)},
       35,
       40,
       "failure 1 @29,22-40,32"},
      {"equally near: off-line before rows",
       {contested_row(28, 21, 41, 30)},
       {contested_row(29, 21, 40, 30)},
       35,
       40,
       "failure 1 @28,21-41,30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChoiceInput input;
    input.primary = {reading("#12", 30, 10, 39, 19, 10)};
    input.off_line = c.off_line;
    input.rows = c.rows;
    Decision why;
    EXPECT_EQ(describe(choose_reading(input, c.px, c.py, &why)), c.chosen);
    // The only primary candidate is a successful reading, so a failure here can come only from a
    // competitor, and the prefix tells which rule must have decided.
    if (c.chosen.starts_with("failure")) {
      EXPECT_EQ(why.rule, Rule::CompetitorNearer);
      // Not strictly less, because a competitor at the same distance as the reading takes its
      // place.
      EXPECT_LE(value_of(why, Value::CompetitorDistance), value_of(why, Value::ReadingDistance));
    } else {
      EXPECT_EQ(why.rule, Rule::Read);
    }
  }
}

TEST(ChooseReading, StrayComponentsAsNearMakeItContested) {
  struct Case {
    std::string name;
    std::uint8_t narrow;
    Component stray;
    std::int64_t px, py;
    std::string chosen;
  };
  // Reading 30..39 x 10..19, size 10: the reach limit is 39 + 12 = 51.
  const std::vector<Case> cases = {
      {"wide: a mark right of the reading within 1.2 sizes is ignored",
       0,
       {45, 11, 51, 18, 20},
       60,
       15,
       "#12 @30,10-39,19"},
      {"wide: one reaching beyond counts",
       0,
       {45, 11, 52, 18, 20},
       60,
       15,
       "failure 1 @45,11-52,18"},
      {"wide: one left of the reading counts",
       0,
       {20, 11, 25, 18, 20},
       22,
       15,
       "failure 1 @20,11-25,18"},
      {"wide: a stray farther than the reading is ignored",
       0,
       {0, 11, 5, 18, 20},
       35,
       15,
       "#12 @30,10-39,19"},
      {"narrow: a mark inside the box is ignored",
       1,
       {32, 11, 34, 18, 20},
       33,
       15,
       "#12 @30,10-39,19"},
      {"narrow: a mark crossing the box edge counts",
       1,
       {38, 11, 42, 18, 20},
       39,
       15,
       "failure 1 @38,11-42,18"},
      {"another line counts with the point off the reading's rows",
       0,
       {30, 30, 39, 35, 20},
       35,
       32,
       "failure 1 @30,30-39,35"},
      {"another line is ignored with the point on the reading's rows",
       0,
       {30, 21, 39, 25, 20},
       35,
       19,
       "#12 @30,10-39,19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChoiceInput input;
    input.primary = {reading("#12", 30, 10, 39, 19, 10, c.narrow)};
    // The first two components are the reading's own glyphs, together spanning exactly its box,
    // and must not be taken for strays.
    input.components = {{30, 10, 33, 19, 30}, {35, 10, 39, 19, 30}, c.stray};
    EXPECT_EQ(describe(choose_reading(input, c.px, c.py)), c.chosen);
    EXPECT_EQ(step_of(input, c.px, c.py),
              c.chosen.starts_with("failure") ? "stray_mark" : "nearest");
    Decision why;
    choose_reading(input, c.px, c.py, &why);
    if (c.chosen.starts_with("failure")) {
      EXPECT_EQ(why.rule, Rule::StrayMark);
      // The decision has to name the stray alone, without the reading's glyphs, so that the
      // reported box is the mark that caused the doubt.
      EXPECT_EQ(why.glyphs, (std::vector<Box>{{c.stray.x0, c.stray.y0, c.stray.x1, c.stray.y1}}));
      EXPECT_LE(value_of(why, Value::MarkDistance), value_of(why, Value::ReadingDistance));
    } else {
      EXPECT_EQ(why.rule, Rule::Read);
    }
  }
}

TEST(ChooseReading, AsksTheRingCheckAboutTheNearestReadingAndTheMergedRows) {
  const std::vector<Component> glyphs = {{30, 10, 33, 19, 30}, {35, 10, 39, 19, 30}};
  auto make_input = [&](bool ring_answer, std::vector<std::string>* asked) {
    ChoiceInput input;
    input.primary = {reading("#1", 30, 10, 39, 19, 10), reading("#2", 60, 10, 69, 19, 10)};
    input.rows = {contested_row(100, 10, 109, 19)};
    // Each alternative's row is wider than the box of the reading it names, so the expected
    // strings show which path decided: a ringed nearest reading fails at its own box, 30 to 39 for
    // #1, while an alternative that wins as a competitor shows its row, 28 to 45.
    input.ring_alternatives = {
        RingAlternative{glyphs, "#1", contested_row(28, 10, 45, 19), 0, 0, 1},
        RingAlternative{glyphs, "#2", contested_row(58, 10, 75, 19), 1, 1, 1},
    };
    // The answer is copied but asked is kept as a pointer, so the vector must outlive the returned
    // input.
    input.ring_check = [ring_answer, asked](const GrayImage&, std::span<const Component>,
                                            std::string_view text, std::uint8_t) {
      asked->emplace_back(text);
      return ring_answer;
    };
    return input;
  };

  std::vector<std::string> asked;
  EXPECT_EQ(describe(choose_reading(make_input(true, &asked), 35, 15)), "failure 1 @30,10-39,19");
  // The point lies inside #1, so a ring over it settles the choice and #2 is not asked about.
  EXPECT_EQ(asked, std::vector<std::string>{"#1"});

  // No ring over the nearest: the other reading's row is asked only when it is as near.
  asked.clear();
  EXPECT_EQ(describe(choose_reading(make_input(false, &asked), 35, 15)), "#1 @30,10-39,19");
  EXPECT_EQ(asked, std::vector<std::string>{"#1"});
  asked.clear();
  EXPECT_EQ(describe(choose_reading(make_input(false, &asked), 65, 15)), "#2 @60,10-69,19");
  EXPECT_EQ(asked, std::vector<std::string>{"#2"});

  // A ringed row of another reading, as near as the chosen one, takes its place.
  ChoiceInput input = make_input(false, &asked);
  // From column 52, #2 is nearest at 8, but the ringed row of #1 ends at 45, only 7 away, and
  // takes the place. From 56 that row is 11 away against 4. From 47, #1 is itself nearest, 8
  // against 13, so the ring makes it fail at its own box. This check records nothing, so the
  // repeated runs through step_of do no harm.
  input.ring_check = [](const GrayImage&, std::span<const Component>, std::string_view text,
                        std::uint8_t) { return text == "#1"; };
  EXPECT_EQ(describe(choose_reading(input, 52, 15)), "failure 1 @28,10-45,19");
  EXPECT_EQ(describe(choose_reading(input, 56, 15)), "#2 @60,10-69,19"); // the row is farther
  EXPECT_EQ(describe(choose_reading(input, 47, 15)), "failure 1 @30,10-39,19"); // #1
  EXPECT_EQ(step_of(input, 47, 15), "ring");
  EXPECT_EQ(step_of(input, 52, 15), "competitor");

  // Without a ring check, neither the nearest is doubted nor do alternatives join.
  input.ring_check.reset();
  EXPECT_EQ(describe(choose_reading(input, 52, 15)), "#2 @60,10-69,19");
  EXPECT_EQ(describe(choose_reading(input, 47, 15)), "#1 @30,10-39,19");
}

TEST(ChooseReading, MergesRingAlternativesAtTheirRowPositionsOnly) {
  ChoiceInput input;
  input.primary = {reading("#1", 0, 10, 9, 19, 10)};
  // Both rows are too far right to win; they only provide the positions that the merge counts
  // through.
  input.rows = {contested_row(200, 10, 209, 19), contested_row(300, 10, 309, 19)};
  // Stored out of order: "X" waits for row position 1; "Y" (position 0) has then passed, so it
  // and everything after it is never taken.
  input.ring_alternatives = {
      RingAlternative{{}, "X", contested_row(0, 10, 12, 19), 1, 1, 1},
      RingAlternative{{}, "Y", contested_row(1, 10, 11, 19), 2, 0, 1},
      RingAlternative{{}, "Z", contested_row(2, 10, 10, 19), 3, 2, 1},
  };
  std::vector<std::string> asked;
  input.ring_check = [&asked](const GrayImage&, std::span<const Component>, std::string_view text,
                              std::uint8_t) {
    asked.emplace_back(text);
    return true;
  };
  // The boxes of all three alternatives contain the point (5, 15), as does #1, so X wins a tie at
  // distance 0. With X alone in asked, it is clear that Y and Z were not consulted.
  EXPECT_EQ(describe(choose_reading(input, 5, 15)), "failure 1 @0,10-12,19");
  EXPECT_EQ(asked, std::vector<std::string>{"X"});
}

TEST(ChooseReading, BlindSpotsMakeItContested) {
  // Two glyphs of ink 200 on a dark plane form the reading #12 on rows 10..19.
  auto make_input = [](const test::Scene& scene) {
    ChoiceInput input;
    input.primary = {reading("#12", 10, 10, 17, 19, 10)};
    // Extends the zone to column 40. Left at the right edge, 17, it would end before the panel
    // that starts at column 30.
    input.primary[0].reach = 40;
    input.components = {{10, 10, 11, 19, 20}, {16, 10, 17, 19, 20}};
    input.planes = scene.planes;
    return input;
  };
  test::Scene clean(60, 40, 30);
  clean.ink(10, 10, 2, 10, 200).ink(16, 10, 2, 10, 200);
  EXPECT_EQ(describe(choose_reading(make_input(clean), 14, 15)), "#12 @10,10-17,19");

  test::Scene zone = clean;
  // Columns 30 to 37 on the reading's rows are within its reach. The point is inside the reading,
  // so its disc covers a single pixel and only the zone check can meet this panel; the failure
  // then keeps the reading's box.
  zone.plain(30, 8, 8, 14, 160);
  EXPECT_EQ(describe(choose_reading(make_input(zone), 14, 15)), "failure 1 @10,10-17,19");

  test::Scene disc = clean;
  // Rows 30 to 37 are below the rows that the zone check examines. The point at row 36 is 17 below
  // the reading, so a disc of that radius around it takes in the panel.
  disc.plain(10, 30, 8, 8, 160); // below the reading, between it and the point
  const std::optional<Candidate> chosen = choose_reading(make_input(disc), 14, 36);
  // A blind disc is reported at the point, as a box of one pixel whose reach is the point's
  // column, and not at the reading's box.
  EXPECT_EQ(describe(chosen), "failure 1 @14,36-14,36");
  EXPECT_EQ(chosen->reach, 14u);

  EXPECT_EQ(step_of(make_input(zone), 14, 15), "blind_zone");
  EXPECT_EQ(step_of(make_input(disc), 14, 36), "blind_disc");
  EXPECT_EQ(step_of(make_input(clean), 14, 15), "nearest");

  // Without the plane set the same capture is not doubted.
  ChoiceInput no_planes = make_input(disc);
  // Resetting the planes switches the blind checks off, while the candidates and components stay,
  // so the same point now yields the nearest reading.
  no_planes.planes.reset();
  EXPECT_EQ(describe(choose_reading(no_planes, 14, 36)), "#12 @10,10-17,19");
}

} // namespace
} // namespace ocr
