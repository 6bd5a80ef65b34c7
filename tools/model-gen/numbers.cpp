// Whole numbers read through the reading pipeline.
#include "numbers.hpp"

#include "ink.hpp"
#include "read.hpp"
#include "split.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <map>
#include <sstream>
#include <string_view>
#include <thread>

namespace modelgen {

// Draws whole numbers, each led by a '#', reads them through the reading pipeline with a given
// table, and sorts what became of them into fates. number_cases fixes what is drawn, read_numbers
// spreads the cases over threads by face and merges the outcomes once the threads are done, and
// print_numbers writes the tally as Markdown. A case and a tally know a face only by its index, so
// all three must be given the same faces in the same order. On request, the glyphs that cost a
// number its reading are cut out as labelled samples for another round of choosing a table.
const char* fate_name(Fate fate) {
  switch (fate) {
  case Fate::read:
    return "read";
  case Fate::wrong:
    return "WRONG";
  case Fate::hash_unread:
    return "'#' unread";
  case Fate::digit_unread:
    return "digit unread";
  case Fate::styles_mixed:
    return "styles mixed";
  case Fate::rule:
    return "rule";
  case Fate::unseen:
    return "not one glyph each";
  }
  // Reached only by a value outside the cases above; with no default label, a compiler can warn
  // about a Fate that was given no name.
  return "?";
}

// Fate::wrong is not among these, so code that wants wrong readings too, such as the mining in
// read_number and admitted, has to test for it as well.
bool table_fate(Fate fate) {
  return fate == Fate::hash_unread || fate == Fate::digit_unread || fate == Fate::styles_mixed;
}

// Sums by_face because every outcome is counted there exactly once; by_hash_height leaves out
// numbers whose '#' was not measured.
std::size_t NumberTally::total(Fate fate) const {
  std::size_t sum = 0;
  for (const auto& counts : by_face)
    sum += counts[static_cast<std::size_t>(fate)];
  return sum;
}

std::size_t NumberTally::numbers() const {
  std::size_t sum = 0;
  for (const auto& counts : by_face)
    for (const std::size_t count : counts)
      sum += count;
  return sum;
}

namespace {

// Pixel sizes per em and the kernel the reader would use for them: text of 11 to 40 px on a
// 1080-line screen (kernel 5), and larger text on 1440 and 2160 lines (kernels 7 and 9).
struct SizeAt {
  std::uint16_t em;
  std::uint8_t kernel;
};
// Apart from 13 and 14, which stand in both lists, the measuring sizes are ones the training
// numbers do not use.
constexpr SizeAt training_sizes[] = {{12, 5}, {13, 5}, {14, 5}, {15, 5}, {16, 5}, {18, 5},
                                     {20, 5}, {22, 5}, {24, 5}, {28, 5}, {32, 5}, {36, 5},
                                     {40, 5}, {44, 7}, {50, 7}, {56, 9}, {60, 9}};
constexpr SizeAt measuring_sizes[] = {{11, 5}, {13, 5}, {14, 5}, {17, 5}, {19, 5},
                                      {21, 5}, {23, 5}, {26, 5}, {30, 5}, {34, 5},
                                      {38, 5}, {42, 7}, {47, 7}, {53, 9}, {58, 9}};

// A fixed sequence of digits (a linear congruential generator), the same on every machine.
struct Digits {
  std::uint64_t state;
  char next() {
    // The unsigned state wraps modulo 2^64 by design. The digit comes from the upper 31 bits,
    // since the low bits of such a generator repeat after short periods.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<char>('0' + (state >> 33) % 10);
  }
};

} // namespace

// For each face, goes through the sizes and makes per_size numbers at each. `styles` must not be
// empty, as its size is used as a divisor.
std::vector<NumberCase> number_cases(std::span<const Face> faces, NumberSizes sizes,
                                     std::span<const RenderStyle> styles, std::size_t per_size) {
  std::vector<NumberCase> cases;
  const std::span<const SizeAt> at = sizes == NumberSizes::training
                                         ? std::span<const SizeAt>(training_sizes)
                                         : std::span<const SizeAt>(measuring_sizes);
  for (std::size_t f = 0; f < faces.size(); ++f) {
    Renderer renderer(faces[f]);
    // Sizes whose digits are at least 9 px high: smaller ones the reader refuses as too small.
    const double ratio = renderer.digit_height_ratio();
    // Counts on across the sizes of one face, so styles, pen positions and lengths keep cycling
    // instead of starting over at each size.
    std::size_t n = 0;
    // The seed differs by face and by set, so training and measuring draw different digits: face 2
    // starts from 15839 for training and from 15840 for measuring.
    Digits digits{f * 7919 + (sizes == NumberSizes::training ? 1 : 2)};
    for (const SizeAt size : at) {
      // With a ratio of 0.7, 12 px per em gives 8.4 and is skipped, while 13 gives 9.1 and stays.
      if (static_cast<double>(size.em) * ratio < 9.0)
        continue;
      for (std::size_t i = 0; i < per_size; ++i, ++n) {
        NumberCase c;
        c.face = static_cast<std::uint16_t>(f);
        c.em = size.em;
        c.kernel = size.kernel;
        // The style changes with every number, the pen position only after a full pass through the
        // styles: with 10 styles, n = 23 takes style 3 and offset 2 * 16 = 32.
        c.style = styles[n % styles.size()];
        // Pen positions of a quarter pixel apart, independent of the render style's.
        c.style.offset_x = static_cast<long>((n / styles.size()) % 4) * 16;
        // Lengths run from 1 to 6 and start over. The digits are kept as text, so leading zeros
        // stand and must be read too.
        const std::size_t length = n % 6 + 1;
        for (std::size_t d = 0; d < length; ++d)
          c.digits += digits.next();
        cases.push_back(std::move(c));
      }
    }
  }
  return cases;
}

namespace {

// `rule` is filled only for Fate::rule. A hash_height of 0 means that the '#' was not measured,
// and keeps the number out of the height table.
struct Outcome {
  Fate fate = Fate::rule;
  std::string rule;
  std::size_t hash_height = 0; // ink rows of the '#' (coverage at least one half)
};

// The bands index by_hash_height and must agree with the row names in print_numbers: 12 falls in
// band 0, 13 and 20 in band 1, 21 in band 2.
std::size_t height_band(std::size_t hash_height) {
  return hash_height <= 12 ? 0 : hash_height <= 20 ? 1 : 2;
}

// Reads one number; fills `mined` with the glyphs that lost it to the table.
Outcome read_number(Renderer& renderer, const ocr::Classifier& classifier, const Face& face,
                    const NumberCase& c, std::vector<Sample>* mined) {
  const std::string text = "#" + c.digits;
  std::vector<ocr::Component> chars;
  const auto plane = renderer.render_text(text, c.em, c.style, c.style.offset_x,
                                          static_cast<std::size_t>(c.em) + 6, chars);
  // If nothing was rendered or a character has no ink, the reader is not run, and the height stays
  // 0.
  if (!plane || std::any_of(chars.begin(), chars.end(),
                            [](const ocr::Component& b) { return b.pixels == 0; }))
    return {Fate::unseen, "", 0};
  const std::size_t hash_height = chars.front().height();
  // The box around all the characters; only its edges are used, so its pixel count is left at 0.
  ocr::Component ink = chars.front();
  for (const ocr::Component& b : chars)
    ink = ocr::Component{std::min(ink.x0, b.x0), std::min(ink.y0, b.y0), std::max(ink.x1, b.x1),
                         std::max(ink.y1, b.y1), 0};
  ocr::ReadTrace trace;
  const auto px = static_cast<std::int64_t>((ink.x0 + ink.x1) / 2);
  const auto py = static_cast<std::int64_t>((ink.y0 + ink.y1) / 2);
  const ocr::ReadOutcome outcome = ocr::read_plane(*plane, c.kernel, classifier, px, py, &trace);
  // Only the exact text, '#' included, counts as read. Any other reading goes on and becomes
  // Fate::wrong below.
  if (const auto* reading = std::get_if<ocr::Reading>(&outcome))
    if (reading->text == text)
      return {Fate::read, "", hash_height};

  // The glyph candidates inside the number's ink, one pixel of slack, left to right.
  std::vector<const ocr::GlyphCandidate*> inside;
  // The slack is added to one side of each comparison rather than subtracted, so an edge at 0
  // needs no special case. With ink starting at 10, a box starting at 9 is taken and one at 8 is
  // not.
  for (const ocr::GlyphCandidate& g : trace.glyphs)
    if (g.box.x0 + 1 >= ink.x0 && g.box.x1 <= ink.x1 + 1 && g.box.y0 + 1 >= ink.y0 &&
        g.box.y1 <= ink.y1 + 1)
      inside.push_back(&g);
  // These pointers lead into trace.glyphs, which must stay unchanged until the mining below is
  // done.
  std::sort(inside.begin(), inside.end(), [](const auto* a, const auto* b) {
    return std::pair{a->box.x0, a->box.y0} < std::pair{b->box.x0, b->box.y0};
  });
  Outcome result;
  result.hash_height = hash_height;
  if (const auto* reading = std::get_if<ocr::Reading>(&outcome)) {
    result.fate = Fate::wrong;
    std::fprintf(stderr, "wrong number: '%s' read as '%s' in %s at %u px/em\n", text.c_str(),
                 reading->text.c_str(), face.path.c_str(), static_cast<unsigned>(c.em));
  } else {
    // Labels are only told apart as '#' or not, so a digit accepted as another digit still counts
    // here. For "#4096" with the '#' and three digits accepted, digits is 3, less than 4, and the
    // fate is digit_unread.
    std::size_t hashes = 0, digits = 0;
    bool narrow = false, wide = false;
    for (const ocr::GlyphCandidate* g : inside)
      if (const auto accepted = ocr::accept_guess(g->guess)) {
        (accepted->label == '#' ? hashes : digits) += 1;
        (accepted->style == 0 ? narrow : wide) = true;
      }
    // The first test that holds decides, so the order matters: a number with too few candidates is
    // not charged to the table, and the rules are named only when '#', digits and style all give
    // no cause.
    if (inside.size() < text.size())
      result.fate = Fate::unseen;
    else if (hashes == 0)
      result.fate = Fate::hash_unread;
    else if (digits < c.digits.size())
      result.fate = Fate::digit_unread;
    else if (narrow && wide)
      result.fate = Fate::styles_mixed;
    else
      result.fate = Fate::rule;
    if (result.fate == Fate::rule) {
      const ocr::RuleInfo& decided = ocr::rule_info(trace.decision.rule);
      result.rule = decided.step;
      // This step covers several kinds of failure, so the kind is appended and read_numbers counts
      // each as a reason of its own.
      if (decided.step == std::string_view("candidate_failure") && trace.chosen)
        if (const auto* kind = std::get_if<ocr::FailureKind>(&trace.chosen->outcome))
          result.rule += std::string(": ") + ocr::failure_kind_name(*kind);
    }
  }
  // Numbers lost to a rule or to unseen glyphs yield no samples.
  if (mined && (result.fate == Fate::wrong || table_fate(result.fate))) {
    const ocr::GrayImage back = ocr::background_plane(*plane, c.kernel);
    const ocr::GrayImage ink_plane = ocr::ink_plane(*plane, back);
    for (std::size_t i = 0; i < text.size(); ++i) {
      // The glyph candidate of this character: its box within a pixel of the character's ink.
      auto near = [](std::size_t a, std::size_t b) { return a + 1 >= b && b + 1 >= a; };
      // All four edges must fit, so a candidate that joins two characters or holds only part of
      // one is not stored under this character's label.
      const auto found =
          std::find_if(inside.begin(), inside.end(), [&](const ocr::GlyphCandidate* g) {
            return near(g->box.x0, chars[i].x0) && near(g->box.x1, chars[i].x1) &&
                   near(g->box.y0, chars[i].y0) && near(g->box.y1, chars[i].y1);
          });
      if (found == inside.end())
        continue;
      const ocr::GlyphCandidate& g = **found;
      const auto label = static_cast<std::uint8_t>(text[i]);
      const auto accepted = ocr::accept_guess(g.guess);
      // Glyphs read in the other style are left to the style costs of the choice: weighing
      // them up in their own group does not keep the other style from drawing them.
      if (accepted && accepted->label == label)
        continue;
      // The crop takes two columns on either side and one row above and below. A glyph without
      // that room is skipped, which also keeps the subtractions for left and top from going below
      // 0.
      if (g.box.x0 < 2 || g.box.y0 < 1 || g.box.x1 + 2 >= ink_plane.width ||
          g.box.y1 + 1 >= ink_plane.height)
        continue;
      Sample sample;
      sample.label = label;
      sample.style = face.style;
      sample.face = c.face;
      sample.em = c.em;
      // A box over x 10 to 17 and y 5 to 16 gives a 12 by 14 crop from (8, 4), in which the box
      // lies at x 2 to 9 and y 1 to 12.
      const std::size_t left = g.box.x0 - 2, top = g.box.y0 - 1;
      sample.glyph.crop = ocr::GrayImage(g.box.width() + 4, g.box.height() + 2);
      for (std::size_t y = 0; y < sample.glyph.crop.height; ++y)
        for (std::size_t x = 0; x < sample.glyph.crop.width; ++x)
          sample.glyph.crop.at(x, y) = ink_plane.at(left + x, top + y);
      sample.glyph.box =
          ocr::Component{2, 1, 2 + g.box.width() - 1, 1 + g.box.height() - 1, g.box.pixels};
      sample.glyph.seen = Seen::whole;
      sample.cut_from_number = true;
      mined->push_back(std::move(sample));
    }
  }
  return result;
}

} // namespace

// Each case's face must be an index into `faces`. Samples are appended to `mined` without clearing
// it; with null, none are cut.
NumberTally read_numbers(std::span<const ocr::ModelEntry> table, std::span<const Face> faces,
                         std::span<const NumberCase> cases, unsigned threads,
                         std::vector<Sample>* mined) {
  const ocr::Classifier classifier{table};
  threads = std::max(1u, threads);
  // Work is divided by face, each face's cases in their order, so that the result does not
  // depend on the number of threads.
  std::vector<std::vector<std::size_t>> by_face(faces.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    by_face[cases[i].face].push_back(i);
  std::vector<std::vector<Outcome>> outcomes(faces.size());
  std::vector<std::vector<Sample>> found(faces.size());
  std::vector<std::thread> workers;
  // Worker t takes faces t, t + threads and so on: with 2 threads and 5 faces, 0, 2, 4 and 1, 3.
  // Each face's renderer and result vectors belong to one worker, and the outer vectors are sized
  // beforehand, so no lock is needed.
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (std::size_t f = t; f < faces.size(); f += threads) {
        if (by_face[f].empty())
          continue;
        Renderer renderer(faces[f]);
        for (const std::size_t i : by_face[f])
          outcomes[f].push_back(
              read_number(renderer, classifier, faces[f], cases[i], mined ? &found[f] : nullptr));
      }
    });
  for (std::thread& worker : workers)
    worker.join();
  NumberTally tally;
  tally.by_face.assign(faces.size(), {});
  tally.rules.assign(faces.size(), {});
  for (std::size_t f = 0; f < faces.size(); ++f) {
    // An ordered map, so the reasons come out sorted by name.
    std::map<std::string, std::size_t> rules;
    for (std::size_t k = 0; k < outcomes[f].size(); ++k) {
      // outcomes[f][k] belongs to cases[by_face[f][k]], because the worker appended the outcomes
      // in that order.
      const Outcome& o = outcomes[f][k];
      const auto fate = static_cast<std::size_t>(o.fate);
      ++tally.by_face[f][fate];
      ++tally.by_smoothing[static_cast<std::size_t>(cases[by_face[f][k]].style.smoothing)][fate];
      if (o.hash_height > 0)
        ++tally.by_hash_height[height_band(o.hash_height)][fate];
      if (o.fate == Fate::rule)
        ++rules[o.rule];
    }
    tally.rules[f].assign(rules.begin(), rules.end());
    if (mined)
      for (Sample& sample : found[f])
        mined->push_back(std::move(sample));
  }
  return tally;
}

// Leaves out rule and unseen. With 80 read, 1 wrong, 9 lost to the table, 6 rule and 4 unseen, it
// gives 90, and 80 of 90 is printed as 88.9 %.
std::size_t admitted(const FateCounts& counts) {
  std::size_t sum = 0;
  for (std::size_t k = 0; k < fate_count; ++k) {
    const auto fate = static_cast<Fate>(k);
    if (fate == Fate::read || fate == Fate::wrong || table_fate(fate))
      sum += counts[k];
  }
  return sum;
}

namespace {

std::string percent(std::size_t part, std::size_t whole) {
  if (whole == 0)
    return "–";
  std::ostringstream text;
  text << std::fixed << std::setprecision(1)
       << 100.0 * static_cast<double>(part) / static_cast<double>(whole) << " %";
  return text.str();
}

// One row's cells after its name: numbers, read, wrong, the losses, read of the admitted.
std::string fate_cells(const FateCounts& n) {
  std::size_t numbers = 0;
  for (const std::size_t count : n)
    numbers += count;
  auto at = [&](Fate fate) { return n[static_cast<std::size_t>(fate)]; };
  const std::size_t table = at(Fate::hash_unread) + at(Fate::digit_unread) + at(Fate::styles_mixed);
  std::ostringstream row;
  row << numbers << " | " << percent(at(Fate::read), numbers) << " | " << at(Fate::wrong) << " | "
      << at(Fate::hash_unread) << " | " << at(Fate::digit_unread) << " | "
      << at(Fate::styles_mixed) << " | " << percent(table, numbers) << " | " << at(Fate::rule)
      << " | " << at(Fate::unseen) << " | " << admitted(n) << " | "
      << percent(at(Fate::read), admitted(n));
  return row.str();
}

// The header, the alignment row and fate_cells must keep the same eleven columns in the same
// order.
constexpr const char* fate_header =
    "numbers | read | wrong | '#' unread | digit unread | styles mixed | lost to the table | "
    "rules | not one glyph each | rules admit | read of the admitted";
constexpr const char* fate_rule = "--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:";

} // namespace

// Faces without any number get no row. The second and third tables split the same numbers by
// smoothing and by '#' height.
void print_numbers(std::ostream& out, const NumberTally& tally, std::span<const Face> faces) {
  out << "| face | style | '1' / '0' | " << fate_header << " | the rules' reasons |\n"
      << "|---|--:|--:|" << fate_rule << "|---|\n";
  FateCounts all{};
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const FateCounts& n = tally.by_face[f];
    std::size_t numbers = 0;
    for (std::size_t k = 0; k < fate_count; ++k) {
      numbers += n[k];
      all[k] += n[k];
    }
    if (numbers == 0)
      continue;
    std::string name = faces[f].path;
    // Without a '/' the search gives npos, and npos + 1 wraps to 0, so the whole path is kept.
    name = name.substr(name.find_last_of('/') + 1);
    std::string reasons;
    for (const auto& [rule, count] : tally.rules[f])
      reasons += (reasons.empty() ? "" : ", ") + rule + " " + std::to_string(count);
    out << "| " << name << " | " << int{faces[f].style} << " | " << std::fixed
        << std::setprecision(2) << faces[f].one_ratio << " | " << fate_cells(n) << " | "
        << reasons << " |\n";
  }
  out << "| all | | | " << fate_cells(all) << " | |\n\n";
  out << "| smoothing | " << fate_header << " |\n|---|" << fate_rule << "|\n";
  // Indexed by the numeric value of the style's smoothing, so the names must follow the order of
  // that enumeration.
  const char* smoothing[] = {"grey", "none", "sub-pixel"};
  for (std::size_t k = 0; k < 3; ++k)
    out << "| " << smoothing[k] << " | " << fate_cells(tally.by_smoothing[k]) << " |\n";
  out << "\n| '#' height | " << fate_header << " |\n|---|" << fate_rule << "|\n";
  const char* heights[] = {"9–12 px", "13–20 px", "21 px and more"};
  for (std::size_t k = 0; k < 3; ++k)
    out << "| " << heights[k] << " | " << fate_cells(tally.by_hash_height[k]) << " |\n";
  out << "\n";
}

} // namespace modelgen
