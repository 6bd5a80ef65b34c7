// Learning a table from labelled captures, on captures drawn here in a small dot-matrix face,
// the kind of face an application may embed and no font file on the host holds.
#include "learn.hpp"

#include "model.hpp"
#include "stored_table.hpp"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::learn {
namespace {

// 5 x 7 cells per character, one string per row.
const std::array<std::string, 7>& cells(char c) {
  // Built once, on the first call, and shared afterwards. The '#' comes first and the digits
  // follow in order, and the index computed below depends on that order.
  static const std::array<std::array<std::string, 7>, 11> face = {{
      {" # # ", "#####", " # # ", " # # ", "#####", " # # ", "     "}, // '#'
      {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}, // '0'
      {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}, // '1'
      {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}, // '2'
      {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}, // '3'
      {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}, // '4'
      {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}, // '5'
      {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}, // '6'
      {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}, // '7'
      {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}, // '8'
      {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}, // '9'
  }};
  // A digit sits one place after its value because '#' takes place 0: '4' gives 4 + 1 = 5. Only
  // '#' and '0' to '9' may be passed, since the index is not checked and another character would
  // reach outside the face.
  return face[c == '#' ? 0 : static_cast<std::size_t>(c - '0' + 1)];
}

// What a test needs to describe a capture to the code under test: where the PNG lies and the
// rectangle around the whole text, '#' included.
struct Drawn {
  std::filesystem::path file;
  std::array<std::int32_t, 4> box; // x, y, width, height
};

// Draws light text at (x, y) on a dark capture, each cell `scale` pixels, glyphs `gap` pixels
// apart, with `bridges` joined, and writes it as a PNG. Glyph `broken` (an index in `text`) is
// drawn without its middle row: an '8' or a '3' comes out in two pieces, one above the other.
Drawn draw(const std::filesystem::path& file, const std::string& text, int scale, int gap,
           bool bridges, int x = 40, int y = 30, std::size_t broken = std::string::npos) {
  // Nothing below clips to this size, so position, scale and text must be chosen to keep every
  // cell inside it.
  const int width = 320, height = 120;
  // Every channel starts at 20 and ink is written as 230, so the capture holds two grey levels and
  // no soft edges.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width * height * 3), 20);
  // Set proportionally, as UI faces are: each glyph from its first inked column to its last,
  // then `gap` pixels.
  int pen = x;
  std::vector<std::pair<int, int>> edges; // first and last inked column of each glyph
  // Left pixel of each glyph. Its size less one is also the index of the glyph being drawn, which
  // is how `broken` is recognised below.
  std::vector<int> starts;
  for (const char c : text) {
    starts.push_back(pen);
    const auto& rows = cells(c);
    // Both start outside the cell range, so the first inked cell sets them. The '1' ends with
    // first 1 and last 3, which makes it 3 cells wide rather than 5.
    int first = 5, last = -1;
    for (const std::string& row : rows)
      for (int k = 0; k < 5; ++k)
        if (row[static_cast<std::size_t>(k)] == '#') {
          first = std::min(first, k);
          last = std::max(last, k);
        }
    for (int r = 0; r < 7; ++r)
      for (int k = first; k <= last; ++k)
        if (rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)] == '#' &&
            (starts.size() - 1 != broken || r != 3))
          for (int dy = 0; dy < scale; ++dy)
            for (int dx = 0; dx < scale; ++dx) {
              // Three bytes per pixel, rows from the top. Subtracting `first` puts the glyph's
              // leftmost ink exactly at the pen.
              const auto at = static_cast<std::size_t>(
                  ((y + r * scale + dy) * width + pen + (k - first) * scale + dx) * 3);
              rgb[at] = rgb[at + 1] = rgb[at + 2] = 230;
            }
    // At scale 2 and gap 2 a '1' moves the pen by 3 * 2 + 2 = 8 pixels and a '#' by 5 * 2 + 2 =
    // 12.
    pen += (last - first + 1) * scale + gap;
    edges.push_back({first, last});
  }
  // Touching glyphs: a link of `gap` pixels, one cell high, where two neighbours both have ink
  // at their facing edges, lowest row first (as a foot serif or a fringe joins glyphs).
  for (std::size_t i = 0; bridges && i + 1 < text.size(); ++i) {
    const auto& left = cells(text[i]);
    const auto& right = cells(text[i + 1]);
    // A pair with no common row stays apart: in "17" the '1' reaches its last column only in the
    // foot row and the '7' its first column only in the top row. The '#' and the '1' before it do
    // meet, in row 1.
    for (int r = 6; r >= 0; --r) {
      const auto row = static_cast<std::size_t>(r);
      if (left[row][static_cast<std::size_t>(edges[i].second)] != '#' ||
          right[row][static_cast<std::size_t>(edges[i + 1].first)] != '#')
        continue;
      for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < gap; ++dx) {
          // The link fills the `gap` columns that end just before the right glyph starts, so it
          // touches both glyphs and covers neither.
          const auto at = static_cast<std::size_t>(
              ((y + r * scale + dy) * width + starts[i + 1] - gap + dx) * 3);
          rgb[at] = rgb[at + 1] = rgb[at + 2] = 230;
        }
      // One link per pair is enough to make the two glyphs a single piece of ink.
      break;
    }
  }
  // stb returns 0 on failure. Throwing here keeps a test from going on with a capture that was not
  // written. The last argument is the length of a row in bytes.
  if (stbi_write_png(file.string().c_str(), width, height, 3, rgb.data(), width * 3) == 0)
    throw std::runtime_error("cannot write " + file.string());
  // The pen stands one gap past the last glyph, so that gap is taken off. "#12" at scale 2 and gap
  // 2 moves the pen by 12 + 8 + 12 = 32, which gives a box 30 wide and 14 high.
  return {file, {x, y, pen - gap - x, 7 * scale}};
}

// Gives each test a directory of its own, named after the test, so that captures and manifests of
// different tests do not overwrite each other. The helpers write manifests there and cut the
// labelled numbers back out of them.
class Learn : public ::testing::Test {
protected:
  std::filesystem::path dir;
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("learn-test-" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A run that was stopped may have left files behind, and a test that checks that a file does
    // not exist would trip over them.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // One manifest line per number; with `boxes`, each line gives the number's box.
  std::filesystem::path manifest(const std::string& name, const std::vector<std::string>& digits,
                                 bool touching, bool boxes, int scale = 2) {
    const std::filesystem::path path = dir / name;
    std::ofstream out(path);
    for (std::size_t i = 0; i < digits.size(); ++i) {
      // The manifest's name is part of the capture's name, so two manifests in one test keep
      // separate captures. The ids do not have this: they start again at n0 in each manifest.
      const std::string file = name + "-" + std::to_string(i) + ".png";
      // `digits` comes without the sign. The '#' is added only in the drawing, as the "digits"
      // field of a label leaves it out too.
      const Drawn drawn = draw(dir / file, "#" + digits[i], scale, 2, touching);
      // The point lies 6 pixels into the box at half its height, which is within the '#': for the
      // default position and scale 2 it is (46, 37).
      out << "{\"id\": \"n" << i << "\", \"captures\": [\"" << file << "\"], \"point\": ["
          << drawn.box[0] + 6 << ", " << drawn.box[1] + drawn.box[3] / 2
          << "], \"reference_height\": 1080, \"digits\": \"" << digits[i] << "\"";
      if (boxes)
        out << ", \"box\": [" << drawn.box[0] << ", " << drawn.box[1] << ", " << drawn.box[2]
            << ", " << drawn.box[3] << "]";
      out << "}\n";
    }
    return path;
  }

  // The glyphs of every line, cut as the built-in table sees them.
  static std::vector<Sample> glyphs_of(const std::vector<Label>& lines) {
    std::vector<Sample> glyphs;
    for (std::size_t n = 0; n < lines.size(); ++n) {
      // The index of the line goes along with its glyphs, so each sample can be traced back to its
      // label in `lines`.
      CutNumber cut =
          cut_number(lines[n], 0, static_cast<std::uint16_t>(n), ocr::builtin_classifier());
      // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
      // this function returns one.
      EXPECT_TRUE(cut.left_out.empty()) << lines[n].id;
      for (Sample& glyph : cut.glyphs)
        glyphs.push_back(std::move(glyph));
    }
    return glyphs;
  }
};

// Each faulty line must be refused with a message that gives both the place and the reason, so
// that a long manifest can be corrected by hand.
TEST_F(Learn, ManifestLinesNameTheirFault) {
  const struct {
    const char* line;
    const char* fault;
  } cases[] = {
      {R"({"captures": ["a.png"], "point": [1, 2]})", "no \"digits\""},
      {R"({"captures": ["a.png"], "point": [1, 2], "digits": "12a"})", "1 to 6 digits"},
      {R"({"captures": ["a.png"], "point": [1, 2], "digits": "1234567"})", "1 to 6 digits"},
      {R"({"captures": [], "point": [1, 2], "digits": "12"})", "one to eight captures"},
      {R"({"captures": ["a.png"], "digits": "12"})", "point"},
      {R"(not json)", "parse"},
      {R"({"captures": ["a.png"], "point": [1, 2], "digits": "12", "box": [5, 6, 0, 8]})",
       "box [5, 6, 0, 8] has no width or no height: a box is [x, y, width, height]"},
      {R"({"captures": ["a.png"], "point": [1, 2], "digits": "12", "box": [5, 6, 7]})",
       "\"box\" must be [x, y, width, height]"},
  };
  for (const auto& c : cases) {
    const std::filesystem::path path = dir / "bad.jsonl";
    std::ofstream(path) << "\n" << c.line << "\n";
    try {
      load_labels(path);
      // Records the failure without ending the test, so the remaining cases are still tried.
      ADD_FAILURE() << c.line << " was taken";
    } catch (const std::runtime_error& failure) {
      const std::string what = failure.what();
      EXPECT_NE(what.find("bad.jsonl:2: "), std::string::npos) << what;
      EXPECT_NE(what.find(c.fault), std::string::npos) << what;
    }
  }
  // Digits may also stand inside "expect". They stay text, so the leading zero of "042" survives,
  // and the relative capture is taken from the manifest's directory. No a.png is drawn here:
  // loading must not need the image.
  std::ofstream(dir / "good.jsonl")
      << R"({"captures": ["a.png"], "point": [1, 2], "expect": {"digits": "042"}})"
      << "\n";
  const auto lines = load_labels(dir / "good.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].digits, "042");
  EXPECT_EQ(lines[0].request.captures[0], (dir / "a.png").string());
  EXPECT_FALSE(lines[0].request.region);
}

// Runs the four combinations of box or point with separate or touching glyphs. Three of them must
// give one glyph per character; touching glyphs without a box must be reported as left out.
TEST_F(Learn, CutsTheNumberByBoxOrPointAndCutsTouchingGlyphsApart) {
  const ocr::Classifier builtin = ocr::builtin_classifier();
  for (const bool boxes : {true, false}) {
    for (const bool touching : {false, true}) {
      SCOPED_TRACE(std::string(boxes ? "box" : "point") + (touching ? ", touching" : ""));
      const auto lines = load_labels(manifest("cut.jsonl", {"4096", "17"}, touching, boxes));
      for (std::size_t n = 0; n < lines.size(); ++n) {
        const CutNumber cut = cut_number(lines[n], 0, static_cast<std::uint16_t>(n), builtin);
        if (touching && !boxes) {
          // Without a box a run of touching glyphs is not searched for pieces.
          EXPECT_FALSE(cut.left_out.empty());
          continue;
        }
        ASSERT_TRUE(cut.left_out.empty()) << cut.left_out[0].why;
        const std::string text = "#" + lines[n].digits;
        // Must stop the test on a mismatch, since the loop below indexes the glyphs by position in
        // the text.
        ASSERT_EQ(cut.glyphs.size(), text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
          EXPECT_EQ(cut.glyphs[i].label, static_cast<std::uint8_t>(text[i]));
          // Every piece is one glyph (5 cells of 2 px at most), with at most the link to its
          // neighbour.
          EXPECT_LE(cut.glyphs[i].glyph.box.width(), 10u + (touching ? 2u : 0u));
          // The style belongs to the number as a whole, so its glyphs may not differ in it.
          EXPECT_EQ(cut.glyphs[i].style, cut.glyphs[0].style);
        }
      }
    }
  }
}

TEST_F(Learn, AGlyphInTwoPiecesIsLeftOutAndTheOthersAreLearned) {
  // '#4386' with its '3' (glyph 2) drawn in two pieces, one above the other.
  const Drawn drawn = draw(dir / "broken.png", "#4386", 2, 2, false, 40, 30, 2);
  std::ofstream(dir / "broken.jsonl")
      << R"({"id": "b", "captures": ["broken.png"], "point": [46, 37], "digits": "4386", "box": [)"
      << drawn.box[0] << ", " << drawn.box[1] << ", " << drawn.box[2] << ", " << drawn.box[3]
      << "]}\n";
  const auto labels = load_labels(dir / "broken.jsonl");
  const CutNumber cut = cut_number(labels[0], 0, 0, ocr::builtin_classifier());
  std::string learned;
  for (const Sample& glyph : cut.glyphs)
    learned += static_cast<char>(glyph.label);
  EXPECT_EQ(learned, "#486");
  ASSERT_EQ(cut.left_out.size(), 1u);
  // The index counts the '#' as 0, so the '3' of "#4386" is 2, the same number that was passed to
  // `draw`.
  EXPECT_EQ(cut.left_out[0].glyph, std::optional<std::size_t>{2});
  EXPECT_EQ(cut.left_out[0].label, '3');
  EXPECT_EQ(cut.left_out[0].why, "drawn in 2 pieces of ink");
  EXPECT_EQ(cut.left_out[0].id, "b");
}

TEST_F(Learn, ABoxHoldingOtherInkIsLeftOutWithTheReason) {
  auto lines = load_labels(manifest("wrong.jsonl", {"58"}, false, true));
  // The box still spans "#58" while the label now accounts for two glyphs only. Cutting anyway
  // could give a glyph the wrong character, so the whole number must be dropped.
  lines[0].digits = "5"; // the capture shows two digits
  const CutNumber cut = cut_number(lines[0], 0, 0, ocr::builtin_classifier());
  EXPECT_TRUE(cut.glyphs.empty());
  ASSERT_EQ(cut.left_out.size(), 1u);
  // No glyph is named, because the reason concerns the number and not one character of it.
  EXPECT_FALSE(cut.left_out[0].glyph);
  EXPECT_NE(cut.left_out[0].why.find("more than '#' and 1 digits"), std::string::npos)
      << cut.left_out[0].why;
}

TEST_F(Learn, ABoxOutsideItsCaptureNamesItsLine) {
  std::ofstream(dir / "corners.jsonl")
      << R"({"captures": ["a.png"], "point": [50, 40], "digits": "12"})"
      << "\n"
      << R"({"captures": ["a.png"], "point": [50, 40], "digits": "12", "box": [250, 100, 290, 114]})"
      << "\n";
  draw(dir / "a.png", "#12", 2, 2, false);
  // Loading accepts the box, as its width and height are positive. The mistake shows only once
  // `learn` has the capture's size to compare with.
  const auto labels = load_labels(dir / "corners.jsonl");
  try {
    learn(labels);
    ADD_FAILURE() << "a box reaching outside the capture was taken";
  } catch (const std::runtime_error& failure) {
    const std::string what = failure.what();
    EXPECT_NE(what.find("line 2 (line 2): box [250, 100, 290, 114] reaches outside the capture"),
              std::string::npos)
        << what;
  }
}

TEST_F(Learn, LabelsAreSavedRelativeToTheirFileAndReadBack) {
  // Saving one directory below the captures forces the paths to be rewritten: they must gain a
  // "../" to still lead to the same files.
  std::filesystem::create_directories(dir / "img");
  const auto lines = load_labels(manifest("orig.jsonl", {"4096", "17"}, false, true));
  std::vector<Label> labels = lines;
  // One label now has a box and no region, the other a region and no box, so both optional fields
  // are checked present and absent.
  labels[1].request.region = std::array<std::int32_t, 4>{0, 0, 300, 100};
  labels[1].box.reset();
  save_labels(dir / "img" / "saved.jsonl", labels);
  std::ifstream in(dir / "img" / "saved.jsonl");
  const std::string first((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(first.find(R"("captures":["../orig.jsonl-0.png"])"), std::string::npos) << first;
  const auto back = load_labels(dir / "img" / "saved.jsonl");
  ASSERT_EQ(back.size(), labels.size());
  for (std::size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(back[i].id, labels[i].id);
    EXPECT_EQ(back[i].digits, labels[i].digits);
    EXPECT_EQ(back[i].box, labels[i].box);
    EXPECT_EQ(back[i].request.point, labels[i].request.point);
    EXPECT_EQ(back[i].request.region, labels[i].request.region);
    EXPECT_EQ(back[i].request.reference_height, labels[i].request.reference_height);
    // The two paths are spelled differently, one of them through "..", so they are compared after
    // resolving.
    EXPECT_EQ(std::filesystem::canonical(back[i].request.captures[0]),
              std::filesystem::canonical(labels[i].request.captures[0]));
    // Holds only if saving writes one line per label, in order and with no empty lines.
    EXPECT_EQ(back[i].line, i + 1);
  }
}

TEST_F(Learn, TheLearnedTableReadsTheFaceItWasLearnedFromAndKeepsTheShape) {
  // Together these show all ten digits, several of them more than once. The check numbers below
  // use the same digits in combinations that do not occur here.
  const std::vector<std::string> training = {"1234", "5678", "9012", "3456", "7890", "24680"};
  const auto lines = load_labels(manifest("train.jsonl", training, false, true));
  const auto others =
      load_labels(manifest("other.jsonl", {"8031", "60", "952", "47", "13579"}, false, true));
  const LearnReport report = learn(lines, others);
  const std::vector<ocr::ModelEntry>& table = report.table;
  const std::span<const ocr::ModelEntry> builtin = ocr::builtin_model();
  ASSERT_EQ(table.size(), builtin.size());
  // The order of styles and labels must match entry by entry, not just the count.
  for (std::size_t e = 0; e < table.size(); ++e) {
    EXPECT_EQ(table[e].style, builtin[e].style) << e;
    EXPECT_EQ(table[e].label, builtin[e].label) << e;
  }
  EXPECT_TRUE(report.left_out.empty());
  EXPECT_EQ(report.captures, training.size());
  // Five numbers of four digits and one of five, each with its '#': 5 * 5 + 6 = 31. The 21 glyphs
  // of the check numbers are not among them, so those numbers are only read, not learned from.
  EXPECT_EQ(report.glyphs, 6u * 5u + 1u);
  // The style the captures do not show keeps away from every learned glyph by aspect, so that no
  // glyph of the face can be read in it.
  const std::vector<Sample> glyphs = glyphs_of(lines);
  for (const ocr::ModelEntry& entry : table)
    for (const Sample& glyph : glyphs)
      if (entry.style != glyph.style) {
        EXPECT_FALSE(ocr::aspect_matches(ocr::box_aspect(glyph.glyph.box), entry.aspect))
            << "aspect " << entry.aspect << " of a '" << entry.label << "' in style "
            << int{entry.style};
      }
  // Its own numbers and numbers it never saw, in the same face, are read.
  EXPECT_TRUE(report.guard_passed);
  // Each label must have an outcome, or the loop below could pass by looking at too few.
  ASSERT_EQ(report.outcomes.size(), lines.size());
  ASSERT_EQ(report.check_outcomes.size(), others.size());
  for (const auto* outcomes : {&report.outcomes, &report.check_outcomes})
    for (const LabelOutcome& outcome : *outcomes) {
      EXPECT_EQ(outcome.outcome, Outcome::read)
          << outcome.id << ": " << outcome.failure << " " << outcome.rule << " " << outcome.text;
      EXPECT_EQ(outcome.text.substr(0, 1), "#");
    }
  // The built-in table reads few of them, none wrong, and says why it refuses the others.
  std::size_t refused = 0;
  for (const LabelOutcome& outcome : read_labels(others, builtin)) {
    EXPECT_NE(outcome.outcome, Outcome::wrong) << outcome.id;
    if (outcome.outcome == Outcome::refused) {
      ++refused;
      EXPECT_FALSE(outcome.failure.empty() || outcome.rule.empty()) << outcome.id;
    }
  }
  // Without at least one refusal the check on the reasons above would have tested nothing.
  EXPECT_GT(refused, 0u);
}

TEST_F(Learn, AWrongLabelFailsTheGuard) {
  auto lines =
      load_labels(manifest("train.jsonl", {"1234", "5678", "9012", "3456", "7890"}, false, true));
  const auto mislabelled = load_labels(manifest("check.jsonl", {"2468"}, false, true));
  std::vector<Label> check = mislabelled;
  // The capture shows #2468. The learned table should read it as drawn, so the disagreement comes
  // from the label and must count as wrong, not as refused.
  check[0].digits = "2469";
  const LearnReport report = learn(lines, check);
  // The training labels are correct, so this shows that a check label alone can fail the guard.
  EXPECT_FALSE(report.guard_passed);
  ASSERT_EQ(report.check_outcomes.size(), 1u);
  EXPECT_EQ(report.check_outcomes[0].outcome, Outcome::wrong);
  EXPECT_EQ(report.check_outcomes[0].text, "#2468");
}

TEST_F(Learn, CoverageNamesTheDigitsEachSizeDoesNotShow) {
  std::vector<Label> lines = load_labels(manifest("small.jsonl", {"12", "345"}, false, true));
  // Scale 3 gives a second size of the same face. Its only label is again called n0, which must
  // not merge it with the n0 of the small size.
  for (Label& line : load_labels(manifest("large.jsonl", {"16"}, false, true, 3)))
    lines.push_back(std::move(line));
  // The same `lines` goes to both calls, because the glyphs refer to their labels by index.
  const std::vector<Sample> glyphs = glyphs_of(lines);
  const std::vector<SizeCoverage> sizes = coverage_by_size(glyphs, lines);
  ASSERT_EQ(sizes.size(), 2u);
  // The face's digits are 7 cells high, its '#' 6: 14 and 21 px, 12 and 18.
  EXPECT_EQ(sizes[0].digit_height, 14u);
  EXPECT_EQ(sizes[0].sign_height, 12u);
  EXPECT_EQ(sizes[0].ids, (std::vector<std::string>{"n0", "n1"}));
  // The digits of both small numbers are pooled: "12" and "345" share one size.
  EXPECT_EQ(sizes[0].shown, (std::set<char>{'1', '2', '3', '4', '5'}));
  EXPECT_EQ(sizes[0].missing, (std::set<char>{'0', '6', '7', '8', '9'}));
  EXPECT_EQ(sizes[1].digit_height, 21u);
  EXPECT_EQ(sizes[1].ids, (std::vector<std::string>{"n0"}));
  EXPECT_EQ(sizes[1].shown, (std::set<char>{'1', '6'}));
}

TEST(LearnTable, WithoutGlyphsThereIsNothingToLearn) {
  EXPECT_THROW(learn_table({}), std::runtime_error);
}

// A stand-in for a library file: the built-in table's stored bytes between other bytes, one of
// them a stray copy of the magic.
std::vector<std::uint8_t> library_bytes(const ocr::StoredTable& stored) {
  // Offset 333 is odd on purpose of the layout used here: the table must be found at any byte, not
  // only at aligned ones. The tests below repeat this number, so it has to change in all of them
  // together.
  std::vector<std::uint8_t> bytes(1000, 0x5a);
  std::copy(ocr::stored_table_magic.begin(), ocr::stored_table_magic.end(), bytes.begin() + 100);
  const auto* table = reinterpret_cast<const std::uint8_t*>(&stored);
  bytes.insert(bytes.begin() + 333, table, table + sizeof stored);
  return bytes;
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // caller goes on to read them.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(Learn, ATunedCopyDiffersFromTheLibraryInItsTableAlone) {
  const std::span<const ocr::ModelEntry> builtin = ocr::builtin_model();
  const std::vector<std::uint8_t> original = library_bytes(ocr::store_table(builtin));
  write_bytes(dir / "lib.so", original);
  std::vector<ocr::ModelEntry> tuned(builtin.begin(), builtin.end());
  // One weight and one aspect in distant entries are changed, so a copy that carried over only
  // part of the table would be noticed.
  tuned[5].weights[7] = static_cast<std::int16_t>(tuned[5].weights[7] + 1);
  tuned[200].aspect = 0.5f;
  write_tuned_library(dir / "lib.so", dir / "tuned.so", tuned);
  EXPECT_EQ(read_bytes(dir / "lib.so"), original);
  const std::vector<std::uint8_t> copy = read_bytes(dir / "tuned.so");
  ASSERT_EQ(copy.size(), original.size());
  for (std::size_t i = 0; i < copy.size(); ++i) {
    // Only bytes from 333 up to the end of the stored table may differ; the filler and the stray
    // magic before it must come through untouched.
    if (i < 333 || i >= 333 + sizeof(ocr::StoredTable)) {
      ASSERT_EQ(copy[i], original[i]) << i;
    }
  }
  const auto stored = ocr::load_stored_table(std::span(copy).subspan(333));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at(5).weights, tuned[5].weights);
  EXPECT_EQ(stored->at(200).aspect, 0.5f);

  // What cannot be tuned is said, and nothing is written.
  std::vector<std::uint8_t> broken = original;
  broken[333 + sizeof(ocr::StoredHeader) + 10] ^= 1; // an entry's byte: the checksum fails
  write_bytes(dir / "broken.so", broken);
  std::vector<std::uint8_t> twice = original;
  const std::vector<std::uint8_t> again = library_bytes(ocr::store_table(builtin));
  // Both halves hold a table with a valid checksum, so there is no telling which one counts, and
  // the tool must refuse rather than pick.
  twice.insert(twice.end(), again.begin(), again.end());
  write_bytes(dir / "twice.so", twice);
  // The last case reaches the library through an extra "." in its path, so comparing the two paths
  // as text would miss that they are one file.
  const struct {
    std::filesystem::path library;
    std::filesystem::path out;
    std::size_t entries;
    const char* fault;
  } cases[] = {
      {dir / "broken.so", dir / "x.so", builtin.size(), "holds no template table"},
      {dir / "twice.so", dir / "x.so", builtin.size(), "holds 2 template tables"},
      {dir / "missing.so", dir / "x.so", builtin.size(), "cannot open the library"},
      {dir / "lib.so", dir / "x.so", 10, "the table has 10 entries, not the 261"},
      {dir / "lib.so", dir / "." / "lib.so", builtin.size(), "is the library itself"},
  };
  for (const auto& c : cases) {
    try {
      write_tuned_library(c.library, c.out,
                          std::span<const ocr::ModelEntry>(tuned).first(c.entries));
      ADD_FAILURE() << c.library << " was tuned";
    } catch (const std::runtime_error& failure) {
      EXPECT_NE(std::string(failure.what()).find(c.fault), std::string::npos) << failure.what();
    }
    // The cases share x.so as their target, so a file left by any of them would show here.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.so")) << c.library;
  }
  // Checked once more after the failures, above all the one where the output was the library
  // itself.
  EXPECT_EQ(read_bytes(dir / "lib.so"), original);
}

TEST_F(Learn, TheTableSourceIsTheBuiltInTablesSource) {
  write_table_source(dir / "model.cpp", ocr::builtin_model(), "first line");
  std::ifstream written(dir / "model.cpp"), source(QUORVEL_MODEL_SOURCE_FILE);
  std::string a, b;
  // The first line depends on the text passed in, so it is taken off both files and the rest is
  // compared character for character.
  std::getline(written, a);
  std::getline(source, b);
  EXPECT_EQ(a, "// first line");
  const std::string rest_written((std::istreambuf_iterator<char>(written)),
                                 std::istreambuf_iterator<char>());
  const std::string rest_source((std::istreambuf_iterator<char>(source)),
                                std::istreambuf_iterator<char>());
  // A source that could not be opened would also give an empty text, and two empty texts would
  // compare equal.
  EXPECT_FALSE(rest_source.empty());
  EXPECT_EQ(rest_written, rest_source);
}

} // namespace
} // namespace quorvel::learn
