// quorvel-eval: reads every case of an evaluation corpus with this library (and Tesseract, when
// asked) and prints, per category, how many answers were correct, refused and wrong, the
// refusal codes and the time per call.
//   quorvel-eval CASES.jsonl [--tesseract] [--results OUT.jsonl] [--markdown OUT.md]
//                [--fail-on-wrong] [--check-trace]
#include "advice.hpp"
#include "cases.hpp"
#include "diagnose.hpp"
#include "readers.hpp"
#include "trace_check.hpp"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

using namespace quorvel::eval;

namespace {

// Runs the evaluation from corpus to exit status. main loads the cases, has each reader answer
// them in turn, judges every answer and folds it into a Tally per category; for the library it
// also stores a diagnosis of each number not read correctly and one repeated reading with the
// advised changes. The helpers then turn these runs into Markdown tables, while wrong readings go
// to stderr at once. Results are matched by case index throughout, and the library's run must come
// first, since the loss and advice tables and the exit status take run 0 for it.
struct Tally {
  std::size_t cases = 0;
  std::size_t must_read = 0;  // cases with Kind::digits
  std::size_t read_right = 0; // ... of which read correctly
  std::size_t correct = 0;
  std::size_t refused = 0;
  std::size_t wrong = 0;
  std::map<std::uint32_t, std::size_t> codes; // failure code (0: no reading) -> count
  std::vector<double> seconds;

  // The comparisons add 0 or 1, so one verdict raises one of correct, refused and wrong.
  // read_right is kept apart from correct because a case without a number can be answered
  // correctly too.
  void add(const Case& c, const Answer& answer, Verdict verdict) {
    ++cases;
    if (c.expect.kind == Expectation::Kind::digits) {
      ++must_read;
      read_right += verdict == Verdict::correct;
    }
    correct += verdict == Verdict::correct;
    refused += verdict == Verdict::refused;
    wrong += verdict == Verdict::wrong;
    // Status 1 is a reading and has no code to count. Status 2 files under its own code, whatever
    // else under 0, so a stale code beside another status is ignored.
    if (answer.status != 1)
      ++codes[answer.status == 2 ? answer.code : 0];
    seconds.push_back(answer.seconds);
  }
};

double median(std::vector<double> values);

// The element at index n * q of the ascending sort (the median at q = 0.5).
double quantile(std::vector<double> values, double q) {
  // Without this, size() - 1 below would wrap around and index far outside the vector.
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  // The index is cut down, not interpolated: 4 values at q = 0.5 give index 2, the upper of the
  // middle two, and 10 values at 0.95 give 9, the largest. The clamp on the next line matters at q
  // = 1, where the index would equal the size.
  const auto index = static_cast<std::size_t>(static_cast<double>(values.size()) * q);
  return values[std::min(index, values.size() - 1)];
}

double median(std::vector<double> values) { return quantile(std::move(values), 0.5); }

// Under 10 ms three decimals are kept, from there on one: 0.0042 s becomes "4.200" and 0.0123 s
// becomes "12.3". The threshold is in seconds, the printed value in milliseconds.
std::string milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, seconds < 0.01 ? "%.3f" : "%.1f", seconds * 1000);
  return text;
}

const char* code_name(std::uint32_t code) {
  static const char* names[] = {"none",     "too small", "contested", "inconsistent",
                                "too long", "no digits", "at edge",   "disagree"};
  // The bound must equal the number of names above; a new code needs its name at its own index and
  // a larger bound, or it prints as "?".
  return code < 8 ? names[code] : "?";
}

std::string codes_text(const Tally& t, bool has_codes) {
  if (!has_codes)
    return "";
  // The map yields the codes in ascending order, not by count: three cases under 0 and one under 2
  // give "none 3, contested 1".
  std::string text;
  for (const auto& [code, count] : t.codes)
    text += (text.empty() ? "" : ", ") + std::string(code_name(code)) + " " + std::to_string(count);
  return text;
}

std::string table(const std::string& reader, bool has_codes, const std::vector<std::string>& order,
                  const std::map<std::string, Tally>& by, const Tally& all) {
  std::ostringstream out;
  out << "| " << reader
      << " | cases | correct | refused | WRONG | not read (no reading / code) | median ms | p95 ms "
         "|\n"
      << "|---|---:|---:|---:|---:|---|---:|---:|\n";
  auto row = [&](const std::string& name, const Tally& t) {
    out << "| " << name << " | " << t.cases << " | " << t.correct << " | " << t.refused << " | "
        << t.wrong << " | " << codes_text(t, has_codes) << " | "
        << milliseconds(quantile(t.seconds, 0.5)) << " | "
        << milliseconds(quantile(t.seconds, 0.95)) << " |\n";
  };
  // at() throws on a category without a Tally. main fills the order and the tallies from the same
  // cases, so each name listed here has one.
  for (const auto& category : order)
    row(category, by.at(category));
  row("**all**", all);
  return out.str();
}

const char* verdict_name(Verdict v) {
  return v == Verdict::correct ? "correct" : v == Verdict::refused ? "refused" : "WRONG";
}

// A case this library did not read, read again once with what explain advises.
struct AfterAdvice {
  std::vector<std::string> parameters;
  Answer answer;
  Verdict verdict = Verdict::refused;
};

// One reader's pass over the corpus. answers, losses and after_advice hold one entry per loaded
// case, in the same order, with an empty optional where there is nothing to tell; skipping an
// entry would shift the later ones onto the wrong cases.
struct Run {
  std::string name;
  bool has_codes = false;
  std::map<std::string, Tally> by_category;
  Tally all;
  std::vector<Answer> answers;
  std::vector<std::optional<Loss>>
      losses; // why a number that had to be read was not (this library)
  std::vector<std::optional<AfterAdvice>> after_advice; // this library, where explain advised
  std::size_t wrong_after_advice() const {
    return static_cast<std::size_t>(
        std::count_if(after_advice.begin(), after_advice.end(),
                      [](const auto& after) { return after && after->verdict == Verdict::wrong; }));
  }
};

std::string percent(std::size_t part, std::size_t whole) {
  char text[16];
  // Rounded to whole percents, so 121 of 156 gives "78 %". An empty whole prints "0 %" instead of
  // dividing by zero.
  std::snprintf(text, sizeof text, "%.0f %%",
                whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
  return text;
}

// "cause 3, cause 1" by falling count.
std::string counted(const std::map<std::string, std::size_t>& counts) {
  // The copy starts in name order, and the stable sort keeps that order among equal counts, so the
  // text is the same from run to run.
  std::vector<std::pair<std::string, std::size_t>> sorted(counts.begin(), counts.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string text;
  for (const auto& [name, count] : sorted)
    text += (text.empty() ? "" : ", ") + name + " " + std::to_string(count);
  return text;
}

// The band of the '#' height a number falls in: the height of its first glyph as the reading
// sees it, else the height the set recorded, else unmeasured.
const char* const height_bands[] = {"under 9 px", "9-12 px", "13-16 px", "17 px and more",
                                    "not measured"};
// Returns an index into height_bands, so the two must change together. A measured height wins over
// the recorded one, and a negative recorded height means there is none. The edges: 8 gives 0, 9
// and 12 give 1, 13 and 16 give 2, 17 gives 3.
std::size_t height_band(std::optional<std::size_t> measured, std::int32_t recorded) {
  const std::int64_t h = measured ? static_cast<std::int64_t>(*measured) : recorded;
  if (h < 0)
    return 4;
  return h < 9 ? 0 : h <= 12 ? 1 : h <= 16 ? 2 : 3;
}

// The numbers of a group, read and lost by blame and cause.
struct Group {
  // read counts the first run's correct answers, theirs the second run's; theirs stays 0 when only
  // the library ran.
  std::size_t numbers = 0, read = 0, theirs = 0;
  std::map<Blame, std::size_t> blame;
  std::map<std::string, std::size_t> rule_causes, table_causes, other_causes;
  // One entry per number, not per face, so the median taken from it leans towards the faces with
  // more numbers.
  std::vector<double> one_ratios;
  // Overwritten by each number added, so it has a meaning just for groups whose numbers agree on
  // it. The family table is the one that prints it.
  bool held_out = false;
  std::set<std::string> faces;
  std::size_t with_one = 0, one_lost = 0; // numbers with a '1', and those lost to the '1' tests

  // The count() test keeps at() from throwing for a blame that no number of the group was lost to.
  std::size_t lost_to(Blame b) const { return blame.count(b) ? blame.at(b) : 0; }
  // The numbers the rules admit: read, or lost to the table or to no cause the diagnosis names.
  std::size_t admitted() const { return numbers - lost_to(Blame::rule); }
};

// "121 of 156 (78 %)": the numbers read of those the rules admit.
std::string read_of_admitted(const Group& g) {
  const std::string counts = std::to_string(g.read) + " of " + std::to_string(g.admitted());
  // With nothing admitted a share would mislead, so "0 of 0" stands without a percentage.
  return g.admitted() == 0 ? counts : counts + " (" + percent(g.read, g.admitted()) + ")";
}

// One row a group: the numbers the rules admit, how many of them are read, and where the table
// and the unnamed causes lose the others.
std::string admitted_table(const std::string& head, const std::vector<std::string>& order,
                           const std::map<std::string, Group>& groups) {
  std::ostringstream out;
  out << "| " << head
      << " | numbers | rules admit | read ÷ admitted | lost: table | lost: other | table causes "
         "|\n|---|--:|--:|--:|--:|--:|---|\n";
  // Names without a group, or with an empty one, get no row, so callers may list each row that
  // could occur and leave the choice to this test.
  for (const auto& name : order) {
    const auto found = groups.find(name);
    if (found == groups.end() || found->second.numbers == 0)
      continue;
    const Group& g = found->second;
    out << "| " << name << " | " << g.numbers << " | " << g.admitted() << " ("
        << percent(g.admitted(), g.numbers) << ") | " << read_of_admitted(g) << " | "
        << g.lost_to(Blame::table) << " | " << g.lost_to(Blame::other) << " | "
        << counted(g.table_causes)
        << (g.other_causes.empty() ? "" : "; other: " + counted(g.other_causes)) << " |\n";
  }
  return out.str() + "\n";
}

// Every lost number by cause: overall, per category and per face family, with the share of the
// numbers the rules admit at all (those not lost to a rule) and how many of those are read; the
// same measure for the template families and the held-out families apart, per '#' height and,
// where the set records it, per smoothing mode.
std::string loss_tables(const std::vector<LoadedCase>& loaded, const std::vector<Run>& runs,
                        const std::vector<std::optional<std::size_t>>& hash_heights) {
  // The first loop files each number that had to be read under several groupings at once; the
  // tables after it are printed from these maps alone. Sums across different groupings therefore
  // count the same number more than once.
  std::map<std::string, Group> by_category, by_family, by_held, by_band, by_smoothing;
  std::vector<std::string> category_order;
  std::map<std::string, std::pair<Blame, std::size_t>> causes;
  // Per cause: the numbers explain advised on, and those read after the advice.
  std::map<std::string, std::pair<std::size_t, std::size_t>> advised;
  // The same number drawn in several smoothing modes: its id without the mode, then per mode
  // whether it was read and whether the rules admit it.
  std::map<std::string, std::map<std::string, std::pair<bool, bool>>> across_modes;
  Group all;
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    const Case& c = *loaded[i].source;
    if (c.expect.kind != Expectation::Kind::digits)
      continue;
    // The last argument is the reader's has_codes: true for the library in run 0, false for
    // Tesseract in run 1. It has to match what main passed for the same answer, or the tables
    // would disagree with the tallies.
    const bool read = judge(c.expect, runs[0].answers[i], true) == Verdict::correct;
    const bool theirs =
        runs.size() > 1 && judge(c.expect, runs[1].answers[i], false) == Verdict::correct;
    const std::optional<Loss>& loss = runs[0].losses[i];
    // Keeps categories in the order the corpus first names them, which the map would replace by
    // alphabetical order.
    if (std::find(category_order.begin(), category_order.end(), c.category) == category_order.end())
      category_order.push_back(c.category);
    const bool has_one = c.expect.digits.find('1') != std::string::npos;
    // operator[] creates a group on first use, and pointers to std::map elements survive later
    // insertions, so the entries added below do not invalidate these. The two by_held names are
    // spelled again where that table is printed and must stay identical.
    std::vector<Group*> groups = {
        &by_category[c.category], &by_family[c.family.empty() ? "?" : c.family], &all,
        &by_held[c.held_out ? "held-out families" : "the other families (template and others)"],
        &by_band[height_bands[height_band(hash_heights[i], c.hash_px)]]};
    // A number with a recorded mode joins the mode's own group, its height part and, where the set
    // says what was drawn, the binary or smoothed part. The rows of the smoothing table overlap
    // for this reason and must not be added up.
    if (!c.smoothing.empty()) {
      groups.push_back(&by_smoothing[c.smoothing]);
      if (c.binary)
        groups.push_back(
            &by_smoothing[c.smoothing + (*c.binary ? ", drawn binary" : ", smoothed")]);
      // Bands 0 and 1 are the heights up to 12 px, so moving the edges in height_band also changes
      // what this label has to say.
      const bool small = height_band(hash_heights[i], c.hash_px) <= 1;
      groups.push_back(
          &by_smoothing[c.smoothing + (small ? ", '#' up to 12 px" : ", '#' 13 px and more")]);
      const std::string suffix = "-" + c.smoothing;
      // Cuts the mode off the id so that drawings of one number share a key: "n7-none" and
      // "n7-cleartype" both become "n7". An id without the suffix, or made of nothing else, is
      // kept whole.
      const std::string number = c.id.size() > suffix.size() && c.id.ends_with(suffix)
                                     ? c.id.substr(0, c.id.size() - suffix.size())
                                     : c.id;
      // The pair is read, then admitted. A number that was read has no loss and so counts as
      // admitted; a lost one does unless a rule is blamed.
      across_modes[number][c.smoothing] = {read, !loss || loss->blame != Blame::rule};
    }
    for (Group* g : groups) {
      ++g->numbers;
      g->read += read;
      g->theirs += theirs;
      g->held_out = c.held_out;
      if (!c.face.empty())
        g->faces.insert(c.face);
      // A negative ratio marks a face without one and is left out, as it would pull the median
      // down.
      if (c.face_one_ratio >= 0)
        g->one_ratios.push_back(c.face_one_ratio);
      g->with_one += has_one;
      if (loss) {
        ++g->blame[loss->blame];
        // Binds a reference to one of the group's three maps, so the increment below lands in the
        // group itself; a copy would lose it.
        auto& counts = loss->blame == Blame::table  ? g->table_causes
                       : loss->blame == Blame::rule ? g->rule_causes
                                                    : g->other_causes;
        ++counts[loss->cause];
        // rfind from position 0 is a prefix test: it matches causes such as "'1' as wide as the
        // digits". The column of losses to the '1' tests depends on this wording, so rewording
        // those causes in the diagnosis empties it.
        g->one_lost += loss->cause.rfind("'1'", 0) == 0;
      }
    }
    if (loss) {
      // A cause is shown with a single blame, the last one seen, so the table supposes that one
      // cause text goes with one blame.
      causes[loss->cause].first = loss->blame;
      ++causes[loss->cause].second;
      if (const auto& after = runs[0].after_advice[i]) {
        ++advised[loss->cause].first;
        advised[loss->cause].second += after->verdict == Verdict::correct;
      }
    }
  }
  std::ostringstream out;
  // A corpus without numbers to read gets no loss tables at all. The return also guarantees that
  // at least one category and one family exist below.
  if (all.numbers == 0)
    return "";
  const std::size_t lost = all.numbers - all.read;
  out << "| numbers not read, by cause | blamed on | numbers | share of the lost | advised | read "
         "after advice |\n"
         "|---|---|--:|--:|--:|--:|\n";
  std::vector<std::pair<std::string, std::pair<Blame, std::size_t>>> sorted(causes.begin(),
                                                                            causes.end());
  // Groups the causes by blame in the enum's order, then by falling count. Equal counts stay in
  // the map's alphabetical order because the sort is stable.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return a.second.first != b.second.first ? a.second.first < b.second.first
                                            : a.second.second > b.second.second;
  });
  std::size_t all_advised = 0, all_read_after = 0;
  for (const auto& [cause, entry] : sorted) {
    // operator[] adds a pair of zeros for a cause that advice was never given on, so such rows
    // print 0 and 0.
    const auto [with_advice, read_after] = advised[cause];
    all_advised += with_advice;
    all_read_after += read_after;
    out << "| " << cause << " | " << blame_name(entry.first) << " | " << entry.second << " | "
        << percent(entry.second, lost) << " | " << with_advice << " | " << read_after << " |\n";
  }
  out << "| **all lost** | | " << lost << " | | " << all_advised << " | " << all_read_after
      << " |\n\n";

  // Builds the cells from the number count to the read share, shared by the category and family
  // tables. Both headings must list these columns in the same order; the Tesseract cell comes last
  // and appears just when there is a second run.
  auto row_cells = [&](const Group& g) {
    std::ostringstream cells;
    const std::size_t table = g.lost_to(Blame::table);
    const std::size_t rule = g.lost_to(Blame::rule);
    const std::size_t other = g.lost_to(Blame::other);
    cells << g.numbers << " | " << g.read << " (" << percent(g.read, g.numbers) << ") | " << table
          << " | " << rule << " | " << other << " | " << percent(g.numbers - rule, g.numbers)
          << " | " << read_of_admitted(g);
    if (runs.size() > 1)
      cells << " | " << g.theirs;
    return cells.str();
  };
  // The heading and the rule line gain their extra column under the same condition as the cell in
  // row_cells. If one of the three differs, the Markdown table no longer lines up.
  const std::string tesseract_head = runs.size() > 1 ? " | Tesseract read" : "";
  const std::string tesseract_rule = runs.size() > 1 ? "--:|" : "";
  out << "| category | numbers | read | lost: table | lost: rule | lost: other | rules admit | "
         "read ÷ admitted"
      << tesseract_head << " | table causes | rule causes |\n|---|--:|--:|--:|--:|--:|--:|--:|"
      << tesseract_rule << "---|---|\n";
  for (const auto& category : category_order) {
    const Group& g = by_category[category];
    out << "| " << category << " | " << row_cells(g) << " | " << counted(g.table_causes) << " | "
        << counted(g.rule_causes) << (g.other_causes.empty() ? "" : ", " + counted(g.other_causes))
        << " |\n";
  }
  out << "| **all** | " << row_cells(all) << " | " << counted(all.table_causes) << " | "
      << counted(all.rule_causes)
      << (all.other_causes.empty() ? "" : ", " + counted(all.other_causes)) << " |\n\n";

  // With a single family this table would repeat the totals. Numbers without a family share the
  // name "?", which counts as a family here.
  if (by_family.size() > 1) {
    // Families by the share the rules admit, then by name.
    std::vector<std::pair<std::string, const Group*>> families;
    for (const auto& [name, g] : by_family)
      families.emplace_back(name, &g);
    // A family's group is created only when a number is added to it, so the divisor is at least 1.
    auto admitted = [](const Group& g) {
      const std::size_t rule = g.blame.count(Blame::rule) ? g.blame.at(Blame::rule) : 0;
      return static_cast<double>(g.numbers - rule) / static_cast<double>(g.numbers);
    };
    // The families arrive in name order from the map, and the stable sort keeps it where the
    // shares are equal.
    std::stable_sort(families.begin(), families.end(), [&](const auto& a, const auto& b) {
      return admitted(*a.second) > admitted(*b.second);
    });
    out << "| face family (held-out: **H**) | faces | '1' ink ÷ '0' ink | numbers | read | lost: "
           "table | lost: rule | lost: other | rules admit | read ÷ admitted"
        << tesseract_head
        << " | numbers with a '1': lost to the '1' tests | rule causes |\n"
           "|---|---|--:|--:|--:|--:|--:|--:|--:|--:|"
        << tesseract_rule << "--:|---|\n";
    for (const auto& [name, g] : families) {
      std::string faces;
      for (const auto& face : g->faces)
        faces += (faces.empty() ? "" : ", ") + face;
      char ratio[32] = "";
      // The text stays empty, leaving a blank cell, when no face of the family has a recorded
      // ratio.
      if (!g->one_ratios.empty())
        std::snprintf(ratio, sizeof ratio, "%.2f", median(g->one_ratios));
      out << "| " << name << (g->held_out ? " **H**" : "") << " | " << faces << " | " << ratio
          << " | " << row_cells(*g) << " | " << g->one_lost << " of " << g->with_one << " | "
          << counted(g->rule_causes) << " |\n";
    }
    out << "\n";
  }

  // Numbers read of those the rules admit: the template families and the held-out families
  // apart, per '#' height and per smoothing mode.
  out << "Numbers read ÷ numbers the rules admit: " << read_of_admitted(all) << ".\n\n";
  out << admitted_table("families",
                        {"the other families (template and others)", "held-out families"}, by_held);
  out << admitted_table("'#' height (first glyph in the box)",
                        std::vector<std::string>(std::begin(height_bands), std::end(height_bands)),
                        by_band);
  if (!by_smoothing.empty()) {
    // Each mode, split by what was drawn where the mode was not always honoured (grayscale
    // that a face's gasp table turns off at small sizes), and by the '#' height.
    std::vector<std::string> order;
    // Fixes the row order. A corpus mode with another name is still collected in by_smoothing but
    // gets no row until it is listed here.
    for (const std::string mode : {"none", "grayscale", "cleartype"}) {
      order.push_back(mode);
      // The split by what was drawn is listed when the mode has both kinds. The height parts below
      // need no such test, since admitted_table drops those without numbers.
      if (by_smoothing.count(mode + ", drawn binary") && by_smoothing.count(mode + ", smoothed"))
        for (const char* part : {", drawn binary", ", smoothed"})
          order.push_back(mode + part);
      for (const char* part : {", '#' up to 12 px", ", '#' 13 px and more"})
        order.push_back(mode + part);
    }
    out << admitted_table("smoothing", order, by_smoothing);
    // The same numbers in every mode they were drawn in.
    std::size_t complete = 0, all_read = 0, none_read = 0, all_admitted = 0, admitted_all_read = 0;
    std::size_t modes = 0;
    // Finds the largest number of modes that any one number was drawn in. The next loop compares
    // just the numbers that reach it: with three as the maximum, one drawn in two modes is left
    // out, so the counts rest on complete sets.
    for (const auto& [number, per_mode] : across_modes)
      modes = std::max(modes, per_mode.size());
    for (const auto& [number, per_mode] : across_modes) {
      if (per_mode.size() != modes)
        continue;
      ++complete;
      // The two "every" flags start true and fall on the first mode that fails; any_read starts
      // false and rises on the first reading. A number admitted in three modes but read in two
      // adds to all_admitted and to none of the other three sums.
      bool every_read = true, any_read = false, every_admitted = true;
      for (const auto& [mode, verdict] : per_mode) {
        every_read = every_read && verdict.first;
        any_read = any_read || verdict.first;
        every_admitted = every_admitted && verdict.second;
      }
      all_read += every_read;
      none_read += !any_read;
      all_admitted += every_admitted;
      admitted_all_read += every_admitted && every_read;
    }
    out << "The same " << complete << " numbers in all " << modes << " modes: read in every mode "
        << all_read << ", in none " << none_read << "; the rules admit " << all_admitted
        << " in every mode, and " << admitted_all_read << " of those are read in every mode.\n\n";
  }
  return out.str();
}

// The cases this library did not read that explain advised on, read again once with the advice,
// by the parameters it changes: numbers read correctly after it, still not read, and wrong
// readings (of numbers and of captures that hold none), which count as wrong whatever else.
// A capture whose region alone cut its number holds that number once the region is widened:
// read as drawn it is counted apart, never among the set's numbers read.
std::string advice_table(const std::vector<LoadedCase>& loaded, const Run& run) {
  // For a number, read, not_read and wrong follow the verdict after the advice. A capture without
  // a number adds to negatives, to cut_read if its drawn number was then read, and to wrong if it
  // was misread.
  struct Row {
    std::size_t numbers = 0, read = 0, not_read = 0, negatives = 0, cut_read = 0, wrong = 0;
  };
  std::map<std::string, Row> rows;
  Row all;
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    const std::optional<AfterAdvice>& after = run.after_advice[i];
    if (!after)
      continue;
    const bool number = loaded[i].source->expect.kind == Expectation::Kind::digits;
    // Each case is added twice, to the row of its parameters and to the total, so the total needs
    // no second pass. Advice that changes the same parameters shares a row through the text made
    // from them.
    for (Row* row : {&rows[parameters_text(after->parameters)], &all}) {
      row->numbers += number;
      row->negatives += !number;
      row->read += after->verdict == Verdict::correct && number;
      row->not_read += after->verdict == Verdict::refused && number;
      // The verdict was made against the expectation after advice, so a capture whose own
      // expectation is no number can be correct by showing one. The drawn text limits this column
      // to captures where a number was cut.
      row->cut_read +=
          !number && !loaded[i].source->drawn.empty() && after->verdict == Verdict::correct;
      row->wrong += after->verdict == Verdict::wrong;
    }
  }
  std::ostringstream out;
  out << "| advice applied once | numbers advised | read after advice | still not read | "
         "captures without a number advised | of those, a number the region cut read as drawn | "
         "WRONG after advice |\n|---|--:|--:|--:|--:|--:|--:|\n";
  auto line = [&](const std::string& name, const Row& r) {
    out << "| " << name << " | " << r.numbers << " | " << r.read << " ("
        << percent(r.read, r.numbers) << ") | " << r.not_read << " | " << r.negatives << " | "
        << r.cut_read << " | " << r.wrong << " |\n";
  };
  for (const auto& [name, row] : rows)
    line(name, row);
  line("**all**", all);
  out << "\n";
  // Names each wrong reading below the table with the advice that led to it, since the rows above
  // give only counts.
  for (std::size_t i = 0; i < loaded.size(); ++i)
    if (const std::optional<AfterAdvice>& after = run.after_advice[i];
        after && after->verdict == Verdict::wrong)
      out << "- WRONG after advice: " << loaded[i].source->id << " read '" << after->answer.digits
          << "' with the advised " << parameters_text(after->parameters) << " ("
          << loaded[i].source->note << ")\n";
  return out.str() + "\n";
}

} // namespace

// Exit status: 0 when no requested check fails, 1 for wrong readings under a --fail-on flag or an
// answer the trace changed, 2 when an exception ends the run. Errors in the arguments leave
// earlier through the parser.
int main(int argc, char** argv) {
  CLI::App app{"Reads an evaluation corpus and reports correct, refused and wrong answers"};
  std::string manifest;
  bool with_tesseract = false;
  bool fail_on_wrong = false;
  std::string results_path;
  std::string markdown_path;
  TesseractOptions tesseract;
  app.add_option("cases", manifest, "cases.jsonl of the corpus")
      ->required()
      ->check(CLI::ExistingFile);
  app.add_flag("--tesseract", with_tesseract, "read every case with Tesseract too");
  app.add_option("--tesseract-psm", tesseract.page_mode, "Tesseract's page segmentation mode");
  app.add_option("--tesseract-window", tesseract.window_ems,
                 "the crop reaches this many ems left and right of the point");
  app.add_option("--tesseract-rows", tesseract.window_rows,
                 "the crop reaches this many ems above and below the point");
  app.add_option("--tesseract-em", tesseract.target_em, "text size Tesseract is given, px/em");
  app.add_option("--results", results_path, "write every answer here, one JSON line a case");
  app.add_option("--markdown", markdown_path, "write the tables here as Markdown");
  app.add_flag("--fail-on-wrong", fail_on_wrong, "exit with status 1 on any wrong reading");
  bool fail_on_wrong_after_advice = false;
  app.add_flag("--fail-on-wrong-after-advice", fail_on_wrong_after_advice,
               "exit with status 1 on any wrong reading after explain's advice was applied once");
  bool check_trace = false;
  app.add_flag("--check-trace", check_trace,
               "read every capture with and without the decision trace too; exit with status 1 "
               "if any answer differs");
  // The macro returns from main by itself on bad arguments and on --help, so nothing below runs
  // then.
  CLI11_PARSE(app, argc, argv);

  try {
    // Each LoadedCase points into this vector. It must outlive loaded and must not grow or be
    // reordered after the loop below, hence const and declared first.
    const std::vector<Case> cases = load_cases(manifest);
    std::vector<LoadedCase> loaded;
    std::vector<std::string> order;
    for (const Case& c : cases) {
      LoadedCase l{&c, {}};
      for (const auto& path : c.captures)
        l.images.push_back(quorvel::cli::load_capture(path));
      loaded.push_back(std::move(l));
      if (std::find(order.begin(), order.end(), c.category) == order.end())
        order.push_back(c.category);
    }
    // The warm-up reading takes loaded.front(), which needs at least one case.
    if (loaded.empty())
      throw std::runtime_error("no cases");
    std::vector<std::string> traced_otherwise;
    // Done before any timed reading. The differing ids are printed now, but they affect the exit
    // status only at the very end, so the full report still appears.
    if (check_trace) {
      traced_otherwise = cases_the_trace_changes(loaded);
      for (const std::string& id : traced_otherwise)
        std::cerr << "TRACE CHANGES THE ANSWER " << id << "\n";
      std::cerr << "decision trace: " << loaded.size() - traced_otherwise.size() << " of "
                << loaded.size() << " cases answer the same with and without it\n";
    }

    std::vector<std::unique_ptr<Reader>> readers;
    // The library goes in first because later code takes runs[0] and runs.front() for it.
    readers.push_back(make_library_reader());
    if (with_tesseract) {
      auto reader = make_tesseract_reader(tesseract);
      // A null reader stands for a build without Tesseract. Throwing ends the run with status 2
      // instead of silently leaving out the comparison that was asked for.
      if (!reader)
        throw std::runtime_error("this build has no Tesseract");
      readers.push_back(std::move(reader));
    }

    std::vector<Run> runs;
    for (auto& reader : readers) {
      Run run{reader->name(), reader->has_codes(), {}, {}, {}, {}, {}};
      reader->read(loaded.front()); // warm-up: one-time initialisation is not a call's cost
      for (const LoadedCase& l : loaded) {
        const Answer answer = reader->read(l);
        const Verdict verdict = judge(l.source->expect, answer, reader->has_codes());
        run.by_category[l.source->category].add(*l.source, answer, verdict);
        run.all.add(*l.source, answer, verdict);
        run.answers.push_back(answer);
        // Diagnosed for the library alone, and for numbers it misread as well as those it refused.
        // Other cases push an empty optional to keep the index in step.
        run.losses.push_back(reader->has_codes() &&
                                     l.source->expect.kind == Expectation::Kind::digits &&
                                     verdict != Verdict::correct
                                 ? std::optional<Loss>(diagnose(l))
                                 : std::nullopt);
        if (verdict == Verdict::wrong)
          std::cerr << run.name << " WRONG " << l.source->id << ": read '" << answer.digits << "' ("
                    << l.source->note << ")\n";
        // What the host would do next: change what explain advises, once, and read again.
        std::optional<AfterAdvice> after;
        // Advice is sought for the library's cases without a reading, with or without a number in
        // them. A wrong reading has status 1 and gets none, as a host could not tell it from a
        // right one.
        if (reader->has_codes() && answer.status != 1)
          if (const std::optional<Advised> advised = advise(*l.source)) {
            // Holds a pointer into advised, which lives until the end of this if; the repeated
            // reading uses the same images with the changed case. Its time and verdict stay out of
            // the tallies.
            const LoadedCase changed{&advised->changed, l.images};
            const Answer again = reader->read(changed);
            // Judged against the expectation after advice instead of the case's own, because a
            // changed region may now hold a number that the original one cut.
            after =
                AfterAdvice{advised->parameters, again,
                            judge(expectation_after_advice(*l.source), again, reader->has_codes())};
            if (after->verdict == Verdict::wrong)
              std::cerr << run.name << " WRONG AFTER ADVICE " << l.source->id << ": read '"
                        << again.digits << "' with the advised "
                        << parameters_text(advised->parameters) << " (" << l.source->note << ")\n";
          }
        run.after_advice.push_back(std::move(after));
      }
      runs.push_back(std::move(run));
    }

    std::ostringstream report;
    for (const Run& run : runs) {
      report << table(run.name, run.has_codes, order, run.by_category, run.all) << "\n";
      const Tally& a = run.all;
      char line[200];
      std::snprintf(line, sizeof line,
                    "%s: %zu of %zu numbers read correctly (%.1f %%), %zu wrong in %zu cases.\n\n",
                    run.name.c_str(), a.read_right, a.must_read,
                    a.must_read ? 100.0 * static_cast<double>(a.read_right) /
                                      static_cast<double>(a.must_read)
                                : 0.0,
                    a.wrong, a.cases);
      report << line;
    }
    // The '#' height of every number that must be read, as the reading sees it.
    std::vector<std::optional<std::size_t>> hash_heights(loaded.size());
    for (std::size_t i = 0; i < loaded.size(); ++i)
      if (loaded[i].source->expect.kind == Expectation::Kind::digits)
        hash_heights[i] = hash_height(loaded[i]);
    report << loss_tables(loaded, runs, hash_heights);
    report << advice_table(loaded, runs.front());
    // The speed comparison and the confidence floors need Tesseract's answers, which exist only as
    // a second run.
    if (runs.size() == 2) {
      const double ours = quantile(runs[0].all.seconds, 0.5);
      const double theirs = quantile(runs[1].all.seconds, 0.5);
      char line[160];
      std::snprintf(
          line, sizeof line, "Median time per call: %s ms against %s ms, %.0f times faster.\n",
          milliseconds(ours).c_str(), milliseconds(theirs).c_str(), ours > 0 ? theirs / ours : 0.0);
      report << line;
      // Tesseract with a confidence floor, as a careful user might add: what it costs in reads.
      for (const float floor : {80.0f, 90.0f}) {
        std::size_t right = 0, wrong = 0, must = 0;
        for (std::size_t i = 0; i < loaded.size(); ++i) {
          // Works on a copy so that the stored answer stays as read for the JSON lines and for the
          // next floor. A reading of confidence 85 is kept at 80, while at 90 it is replaced by a
          // default Answer and judged anew.
          Answer a = runs[1].answers[i];
          if (a.status == 1 && a.confidence < floor)
            a = Answer{};
          const Verdict v = judge(loaded[i].source->expect, a, false);
          const bool must_read = loaded[i].source->expect.kind == Expectation::Kind::digits;
          must += must_read;
          right += must_read && v == Verdict::correct;
          wrong += v == Verdict::wrong;
        }
        std::snprintf(line, sizeof line,
                      "Tesseract keeping only words of confidence >= %.0f: %zu of %zu read "
                      "correctly, %zu wrong.\n",
                      static_cast<double>(floor), right, must, wrong);
        report << line;
      }
    }
    std::cout << report.str();
    if (!markdown_path.empty()) {
      std::ofstream out(markdown_path);
      out << report.str();
    }
    if (!results_path.empty()) {
      std::ofstream out(results_path);
      for (std::size_t i = 0; i < loaded.size(); ++i) {
        nlohmann::ordered_json line;
        line["id"] = loaded[i].source->id;
        // lost_to and blame appear just on lines with a diagnosis, and after_advice just where
        // advice was applied, so whoever parses the file must treat these keys as optional.
        if (const auto& loss = runs[0].losses[i]) {
          line["lost_to"] = loss->cause;
          line["blame"] = blame_name(loss->blame);
        }
        if (const auto& after = runs[0].after_advice[i])
          line["after_advice"] = {{"advice", after->parameters},
                                  {"status", after->answer.status},
                                  {"code", after->answer.code},
                                  {"digits", after->answer.digits},
                                  {"verdict", verdict_name(after->verdict)}};
        for (const Run& run : runs) {
          const Answer& a = run.answers[i];
          // The key comes from has_codes, not from the reader's name. A further reader with the
          // same flag would overwrite the earlier entry on the line.
          line[run.has_codes ? "library" : "tesseract"] = {
              {"status", a.status},
              {"code", a.code},
              {"digits", a.digits},
              {"ms", a.seconds * 1000},
              {"confidence", a.confidence},
              {"raw", a.raw},
              {"verdict", verdict_name(judge(loaded[i].source->expect, a, run.has_codes))}};
        }
        out << line.dump() << "\n";
      }
    }
    // Reported whenever it happens; it changes the exit status only with
    // --fail-on-wrong-after-advice.
    if (runs.front().wrong_after_advice() > 0)
      std::cerr << runs.front().wrong_after_advice() << " WRONG READINGS AFTER ADVICE\n";
    // Looks at the library's run alone: Tesseract's wrong readings are printed but do not fail the
    // program.
    if (fail_on_wrong && runs.front().all.wrong > 0) {
      std::cerr << runs.front().all.wrong << " wrong readings\n";
      return 1;
    }
    if (fail_on_wrong_after_advice && runs.front().wrong_after_advice() > 0)
      return 1;
    // The list is empty unless --check-trace was given and found a difference, so that flag needs
    // no separate test here.
    return traced_otherwise.empty() ? 0 : 1;
  } catch (const std::exception& error) {
    // Reached by a failed load, an empty corpus or a failed library call. The report is printed
    // after the readings, so an exception during them leaves no tables.
    std::cerr << "quorvel-eval: " << error.what() << "\n";
    return 2;
  }
}
