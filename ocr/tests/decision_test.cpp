/*
 * Checks that the rule and value tables agree with their enumerations, and that a Decision turns
 * into the expected words. The table tests walk the entries and look each one up again by its key.
 * The word tests build a Decision by hand, pass it to in_words and compare the text, including
 * decisions that lack a value.
 */
#include "decision.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace ocr;

// Every value at once, all equal to `v`: each rule's words then take one branch of each choice.
Decision with_every_value(Rule rule, float v) {
  Decision d{rule, {}, {}};
  // MarkDistance is taken as the last enumerator here and in the name test below, so a value added
  // after it would go unchecked.
  for (std::size_t i = 0; i <= static_cast<std::size_t>(Value::MarkDistance); ++i)
    d.values.push_back({static_cast<Value>(i), v});
  return d;
}

TEST(RuleTable, GivesEveryRuleItsOwnIdAndWordsThatNameOnlyKnownValues) {
  std::set<std::string> ids;
  for (const RuleInfo& info : rule_table()) {
    SCOPED_TRACE(info.id);
    // Comparing addresses shows that the lookup lands on this very entry, which also rules out two
    // entries for one rule.
    EXPECT_EQ(&rule_info(info.rule), &info);
    EXPECT_TRUE(ids.insert(info.id).second);
    EXPECT_STRNE(info.step, "");
    for (float v : {0.0f, 3.0f}) {
      const std::string words = in_words(with_every_value(info.rule, v));
      EXPECT_FALSE(words.empty());
      EXPECT_EQ(words.find_first_of("?{}|"), std::string::npos) << words;
    }
  }
}

TEST(RuleTable, NamesEveryValueOnceAndFindsItByItsName) {
  for (std::size_t i = 0; i <= static_cast<std::size_t>(Value::MarkDistance); ++i) {
    const auto what = static_cast<Value>(i);
    SCOPED_TRACE(value_name(what));
    // Two values sharing a name would make this fail for at least one of them, so the round trip
    // also proves the names distinct.
    EXPECT_EQ(value_named(value_name(what)), what);
  }
  EXPECT_FALSE(value_named("no_such_value"));
}

TEST(RuleWords, PutTheDecisionsValuesInAndMarkWhatIsMissing) {
  const Decision small{Rule::TooSmall, {}, {{Value::SignHeight, 7.0f}, {Value::Limit, 9.0f}}};
  EXPECT_EQ(in_words(small), "the '#' is 7 px high; it must be at least 9 px");
  // The allowed maximum is left out, so a question mark takes its place.
  const Decision gap{Rule::GapInsideNumber, {}, {{Value::Gap, 4.5f}, {Value::MedianGap, 2.0f}}};
  EXPECT_EQ(in_words(gap), "a gap of 4.5 px inside the number, median gap 2 px; at most ? px");
  EXPECT_EQ(in_words(Decision{Rule::NoDigits, {}, {}}), "no digit follows the '#'");
  // A choice of words by a value: above zero, else the other words (also when it is missing).
  const Decision inside{Rule::UnreadMarkInNumber, {}, {{Value::Overlap, 3.0f}}};
  EXPECT_NE(in_words(inside).find("reaching back over the last glyph taken (3 px of overlap)"),
            std::string::npos);
  const Decision after{Rule::UnreadMarkInNumber, {}, {{Value::Gap, 2.0f}, {Value::GapLimit, 4.8f}}};
  EXPECT_NE(in_words(after).find("2 px after the last glyph taken (within 4.8 px)"),
            std::string::npos);
}
