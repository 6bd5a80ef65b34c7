// Learning a table from labelled captures, on captures drawn here in a small dot-matrix face,
// the kind of face an application may embed and no font file on the host holds.
#include "learn.hpp"

#include "model.hpp"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace modelgen {
namespace {

// 5 x 7 cells per character, one string per row.
const std::array<std::string, 7>& cells(char c) {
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
  return face[c == '#' ? 0 : static_cast<std::size_t>(c - '0' + 1)];
}

struct Drawn {
  std::filesystem::path file;
  std::array<std::int32_t, 4> box; // x0, y0, x1, y1
};

// Draws light text at (x, y) on a dark capture, each cell `scale` pixels, glyphs `gap` pixels
// apart, with `bridges` joined, and writes it as a PNG.
Drawn draw(const std::filesystem::path& file, const std::string& text, int scale, int gap,
           bool bridges, int x = 40, int y = 30) {
  const int width = 320, height = 120;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width * height * 3), 20);
  // Set proportionally, as UI faces are: each glyph from its first inked column to its last,
  // then `gap` pixels.
  int pen = x;
  std::vector<std::pair<int, int>> edges; // first and last inked column of each glyph
  std::vector<int> starts;
  for (const char c : text) {
    starts.push_back(pen);
    const auto& rows = cells(c);
    int first = 5, last = -1;
    for (const std::string& row : rows)
      for (int k = 0; k < 5; ++k)
        if (row[static_cast<std::size_t>(k)] == '#') {
          first = std::min(first, k);
          last = std::max(last, k);
        }
    for (int r = 0; r < 7; ++r)
      for (int k = first; k <= last; ++k)
        if (rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)] == '#')
          for (int dy = 0; dy < scale; ++dy)
            for (int dx = 0; dx < scale; ++dx) {
              const auto at = static_cast<std::size_t>(
                  ((y + r * scale + dy) * width + pen + (k - first) * scale + dx) * 3);
              rgb[at] = rgb[at + 1] = rgb[at + 2] = 230;
            }
    pen += (last - first + 1) * scale + gap;
    edges.push_back({first, last});
  }
  // Touching glyphs: a link of `gap` pixels, one cell high, where two neighbours both have ink
  // at their facing edges, lowest row first (as a foot serif or a fringe joins glyphs).
  for (std::size_t i = 0; bridges && i + 1 < text.size(); ++i) {
    const auto& left = cells(text[i]);
    const auto& right = cells(text[i + 1]);
    for (int r = 6; r >= 0; --r) {
      const auto row = static_cast<std::size_t>(r);
      if (left[row][static_cast<std::size_t>(edges[i].second)] != '#' ||
          right[row][static_cast<std::size_t>(edges[i + 1].first)] != '#')
        continue;
      for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < gap; ++dx) {
          const auto at = static_cast<std::size_t>(
              ((y + r * scale + dy) * width + starts[i + 1] - gap + dx) * 3);
          rgb[at] = rgb[at + 1] = rgb[at + 2] = 230;
        }
      break;
    }
  }
  if (stbi_write_png(file.string().c_str(), width, height, 3, rgb.data(), width * 3) == 0)
    throw std::runtime_error("cannot write " + file.string());
  return {file, {x, y, pen - gap - 1, y + 7 * scale - 1}};
}

class Learn : public ::testing::Test {
protected:
  std::filesystem::path dir;
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("learn-test-" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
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
      const std::string file = name + "-" + std::to_string(i) + ".png";
      const Drawn drawn = draw(dir / file, "#" + digits[i], scale, 2, touching);
      out << "{\"id\": \"n" << i << "\", \"captures\": [\"" << file << "\"], \"point\": ["
          << drawn.box[0] + 6 << ", " << (drawn.box[1] + drawn.box[3]) / 2
          << "], \"reference_height\": 1080, \"digits\": \"" << digits[i] << "\"";
      if (boxes)
        out << ", \"box\": [" << drawn.box[0] << ", " << drawn.box[1] << ", " << drawn.box[2]
            << ", " << drawn.box[3] << "]";
      out << "}\n";
    }
    return path;
  }

  // The glyphs of every line, cut as the built-in table sees them.
  static std::vector<Sample> glyphs_of(const std::vector<LabelledCapture>& lines) {
    std::vector<Sample> glyphs;
    for (std::size_t n = 0; n < lines.size(); ++n) {
      CutNumber cut =
          cut_number(lines[n], 0, static_cast<std::uint16_t>(n), ocr::builtin_classifier());
      EXPECT_EQ(cut.left_out, "") << lines[n].id;
      for (Sample& glyph : cut.glyphs)
        glyphs.push_back(std::move(glyph));
    }
    return glyphs;
  }
};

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
  };
  for (const auto& c : cases) {
    const std::filesystem::path path = dir / "bad.jsonl";
    std::ofstream(path) << "\n" << c.line << "\n";
    try {
      load_manifest(path);
      ADD_FAILURE() << c.line << " was taken";
    } catch (const std::runtime_error& failure) {
      const std::string what = failure.what();
      EXPECT_NE(what.find("bad.jsonl:2: "), std::string::npos) << what;
      EXPECT_NE(what.find(c.fault), std::string::npos) << what;
    }
  }
  std::ofstream(dir / "good.jsonl")
      << R"({"captures": ["a.png"], "point": [1, 2], "expect": {"digits": "042"}})"
      << "\n";
  const auto lines = load_manifest(dir / "good.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].digits, "042");
  EXPECT_EQ(lines[0].request.captures[0], (dir / "a.png").string());
  EXPECT_FALSE(lines[0].request.region);
}

TEST_F(Learn, CutsTheNumberByBoxOrPointAndCutsTouchingGlyphsApart) {
  const ocr::Classifier builtin = ocr::builtin_classifier();
  for (const bool boxes : {true, false}) {
    for (const bool touching : {false, true}) {
      SCOPED_TRACE(std::string(boxes ? "box" : "point") + (touching ? ", touching" : ""));
      const auto lines = load_manifest(manifest("cut.jsonl", {"4096", "17"}, touching, boxes));
      for (std::size_t n = 0; n < lines.size(); ++n) {
        const CutNumber cut = cut_number(lines[n], 0, static_cast<std::uint16_t>(n), builtin);
        if (touching && !boxes) {
          // Without a box a run of touching glyphs is not searched for pieces.
          EXPECT_FALSE(cut.left_out.empty());
          continue;
        }
        ASSERT_EQ(cut.left_out, "");
        const std::string text = "#" + lines[n].digits;
        ASSERT_EQ(cut.glyphs.size(), text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
          EXPECT_EQ(cut.glyphs[i].label, static_cast<std::uint8_t>(text[i]));
          // Every piece is one glyph (5 cells of 2 px at most), with at most the link to its
          // neighbour.
          EXPECT_LE(cut.glyphs[i].glyph.box.width(), 10u + (touching ? 2u : 0u));
          EXPECT_EQ(cut.glyphs[i].style, cut.glyphs[0].style);
        }
      }
    }
  }
}

TEST_F(Learn, ABoxHoldingOtherInkIsLeftOutWithTheReason) {
  auto lines = load_manifest(manifest("wrong.jsonl", {"58"}, false, true));
  lines[0].digits = "5"; // the capture shows two digits
  const CutNumber cut = cut_number(lines[0], 0, 0, ocr::builtin_classifier());
  EXPECT_TRUE(cut.glyphs.empty());
  EXPECT_NE(cut.left_out.find("not '#' and 1 digits"), std::string::npos) << cut.left_out;
}

TEST_F(Learn, TheLearnedTableReadsTheFaceItWasLearnedFromAndKeepsTheShape) {
  const std::vector<std::string> training = {"1234", "5678", "9012", "3456", "7890", "24680"};
  const auto lines = load_manifest(manifest("train.jsonl", training, false, true));
  const std::vector<Sample> glyphs = glyphs_of(lines);
  const std::vector<ocr::ModelEntry> table = learn_table(glyphs);
  const std::span<const ocr::ModelEntry> builtin = ocr::builtin_model();
  ASSERT_EQ(table.size(), builtin.size());
  for (std::size_t e = 0; e < table.size(); ++e) {
    EXPECT_EQ(table[e].style, builtin[e].style) << e;
    EXPECT_EQ(table[e].label, builtin[e].label) << e;
  }
  // The style the captures do not show keeps away from every learned glyph by aspect, so that no
  // glyph of the face can be read in it.
  for (const ocr::ModelEntry& entry : table)
    for (const Sample& glyph : glyphs)
      if (entry.style != glyph.style) {
        EXPECT_FALSE(ocr::aspect_matches(ocr::box_aspect(glyph.glyph.box), entry.aspect))
            << "aspect " << entry.aspect << " of a '" << entry.label << "' in style "
            << int{entry.style};
      }

  const LearnTally own = read_lines(lines, table);
  EXPECT_EQ(own.wrong, 0u);
  EXPECT_EQ(own.read, lines.size()) << ::testing::PrintToString(own.not_read_ids);
  // Numbers it never saw, in the same face.
  const auto others =
      load_manifest(manifest("other.jsonl", {"8031", "60", "952", "47", "13579"}, false, true));
  const LearnTally learned = read_lines(others, table);
  EXPECT_EQ(learned.wrong, 0u);
  EXPECT_EQ(learned.read, others.size()) << ::testing::PrintToString(learned.not_read_ids);
}

TEST_F(Learn, CoverageNamesTheDigitsEachSizeDoesNotShow) {
  std::vector<LabelledCapture> lines =
      load_manifest(manifest("small.jsonl", {"12", "345"}, false, true));
  for (LabelledCapture& line : load_manifest(manifest("large.jsonl", {"16"}, false, true, 3)))
    lines.push_back(std::move(line));
  const std::vector<Sample> glyphs = glyphs_of(lines);
  const std::vector<SizeCoverage> sizes = coverage_by_size(glyphs);
  ASSERT_EQ(sizes.size(), 2u);
  // The face's digits are 7 cells high, its '#' 6: 14 and 21 px, 12 and 18.
  EXPECT_EQ(sizes[0].digit_height, 14u);
  EXPECT_EQ(sizes[0].sign_height, 12u);
  EXPECT_EQ(sizes[0].numbers, (std::vector<std::uint16_t>{0, 1}));
  EXPECT_EQ(sizes[0].shown, (std::set<char>{'1', '2', '3', '4', '5'}));
  EXPECT_EQ(sizes[1].digit_height, 21u);
  EXPECT_EQ(sizes[1].numbers, (std::vector<std::uint16_t>{2}));
  EXPECT_EQ(sizes[1].shown, (std::set<char>{'1', '6'}));
}

TEST(LearnTable, WithoutGlyphsThereIsNothingToLearn) {
  EXPECT_THROW(learn_table({}), std::runtime_error);
}

} // namespace
} // namespace modelgen
