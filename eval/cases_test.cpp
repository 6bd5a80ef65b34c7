// The verdicts the evaluation and its regression slice rest on.
#include "cases.hpp"

#include <gtest/gtest.h>

namespace quorvel::eval {
namespace {

Expectation digits(const char* d) { return {Expectation::Kind::digits, d, 0}; }
Expectation nothing() { return {Expectation::Kind::nothing, "", 0}; }
Expectation code(std::uint32_t c) { return {Expectation::Kind::code, "", c}; }
Answer read(const char* d) { return {1, 0, d, 0, -1, ""}; }
Answer failed(std::uint32_t c) { return {2, c, "", 0, -1, ""}; }
Answer none() { return {}; }

TEST(Judge, CountsOnlyOtherDigitsOrAnyDigitsWhereNoneMayBeReadAsWrong) {
  struct Case {
    const char* name;
    Expectation expect;
    Answer answer;
    bool has_codes;
    Verdict verdict;
  };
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
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge(c.expect, c.answer, c.has_codes), c.verdict);
  }
}

} // namespace
} // namespace quorvel::eval
