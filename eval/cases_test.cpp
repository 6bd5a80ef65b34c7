// The verdicts the evaluation and its regression slice rest on.
#include "cases.hpp"

#include <gtest/gtest.h>

namespace quorvel::eval {
namespace {

// The helpers down to none() fill their structs by position, so they depend on the member order in
// Expectation and Answer; a reordered member would shift these values.
Expectation digits(const char* d) { return {Expectation::Kind::digits, d, 0}; }
Expectation nothing() { return {Expectation::Kind::nothing, "", 0}; }
Expectation code(std::uint32_t c) { return {Expectation::Kind::code, "", c}; }
Answer read(const char* d) { return {1, 0, d, 0, -1, ""}; }
Answer failed(std::uint32_t c) { return {2, c, "", 0, -1, ""}; }
// Relies on Answer's defaults, where status 0 means nothing was read.
Answer none() { return {}; }

TEST(Judge, CountsOnlyOtherDigitsOrAnyDigitsWhereNoneMayBeReadAsWrong) {
  // Hides quorvel::eval::Case within this test; here a case is one row of the verdict table.
  struct Case {
    const char* name;
    Expectation expect;
    Answer answer;
    bool has_codes;
    Verdict verdict;
  };
  // Rows run by expected kind: digits, nothing, then code. They pin the line between refused and
  // wrong: "471" for "4711" is wrong because judge compares whole strings, while failed(2) for the
  // same number is only refused.
  const Case cases[] = {
      {"the digits", digits("4711"), read("4711"), true, Verdict::correct},
      {"other digits", digits("4711"), read("4717"), true, Verdict::wrong},
      {"a prefix of the digits", digits("4711"), read("471"), true, Verdict::wrong},
      {"no reading where digits are due", digits("4711"), none(), true, Verdict::refused},
      {"a failure where digits are due", digits("4711"), failed(2), true, Verdict::refused},
      {"nothing where nothing may be read", nothing(), none(), true, Verdict::correct},
      {"a failure where nothing may be read", nothing(), failed(6), true, Verdict::correct},
      {"digits where nothing may be read", nothing(), read("12"), true, Verdict::wrong},
      {"the due code", code(4), failed(4), true, Verdict::correct},
      {"another code", code(4), failed(2), true, Verdict::refused},
      {"no reading where a code is due", code(4), none(), true, Verdict::refused},
      {"digits where a code is due", code(7), read("12"), true, Verdict::wrong},
      {"a reader without codes reads nothing", code(7), none(), false, Verdict::correct},
      {"a reader without codes reads digits", code(4), read("1234567"), false, Verdict::wrong},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge(c.expect, c.answer, c.has_codes), c.verdict);
  }
}

// After the advice, a capture whose region alone hid its number may read that number, and only
// that one; every other case keeps what it must answer.
TEST(Judge, AfterAdviceReadsTheNumberTheRegionCutAsDrawnOnly) {
  // Expects nothing but has a drawn number, the one combination expectation_after_advice rewrites:
  // it becomes digits "4711". The two cases below each lack one half of that condition and must
  // come back unchanged.
  quorvel::eval::Case cut;
  cut.expect = nothing();
  cut.drawn = "4711";
  quorvel::eval::Case plain_negative;
  plain_negative.expect = nothing();
  quorvel::eval::Case number;
  number.expect = digits("815");
  number.drawn = "4711"; // a drawn number never replaces the digits a case must read
  struct Row {
    const char* name;
    const quorvel::eval::Case* source;
    Answer answer;
    Verdict verdict;
  };
  // The failed(6) row shows the effect of the rewrite: judged against the original expectation of
  // nothing it would be correct, but once "4711" is expected the same failure is refused.
  const Row rows[] = {
      {"the cut number as drawn", &cut, read("4711"), Verdict::correct},
      {"the cut number read otherwise", &cut, read("471"), Verdict::wrong},
      {"the cut number still refused", &cut, failed(6), Verdict::refused},
      {"digits where no number is drawn", &plain_negative, read("4711"), Verdict::wrong},
      {"nothing where no number is drawn", &plain_negative, none(), Verdict::correct},
      {"a number case keeps its digits", &number, read("4711"), Verdict::wrong},
      {"a number case read", &number, read("815"), Verdict::correct},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The reader is declared to have codes, though that has no influence here: judge consults the
    // flag only for Kind::code, which none of these cases expects.
    EXPECT_EQ(judge(expectation_after_advice(*r.source), r.answer, true), r.verdict);
  }
}

} // namespace
} // namespace quorvel::eval
