// A table learned from a host's own labelled captures: the number's glyphs are cut from each
// capture as the reader sees them, and the templates of the style the captures show are chosen
// from them; what the captures do not show keeps the built-in table's templates. The learned
// table is written into a copy of the library file (no compiler needed) or as the table's source.
#pragma once

#include "sample.hpp"

#include "classify.hpp"
#include "reading.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace quorvel::learn {

// One line of a labels file: the call as `quorvel-ocr batch` reads it (captures relative to the
// labels file, point, optional region and reference height), the digits the number shows, and
// optionally the number's box in the capture.
struct Label {
  std::string id;
  quorvel::cli::ReadRequest request;
  std::string digits;
  std::optional<std::array<std::int32_t, 4>> box; // x, y, width, height
  std::size_t line = 0;                           // in its labels file, from 1
};

// Reads JSON lines; "digits" or "expect": {"digits"} labels a line. A line without digits, with
// anything but 1 to 6 digits, or with a box that is not [x, y, width, height] of positive size
// is an error naming the file and the line.
std::vector<Label> load_labels(const std::filesystem::path& file);

// Writes the labels as JSON lines that load_labels reads back; captures are written relative to
// the labels file's folder.
void save_labels(const std::filesystem::path& file, std::span<const Label> labels);

// What reading one label's captures with a table gave.
enum class Outcome : std::uint8_t { read, refused, not_found, wrong };
struct LabelOutcome {
  std::string id;
  Outcome outcome = Outcome::not_found;
  std::string failure; // refused: the failure's name ("too small", ...)
  std::string rule;    // refused: the rule that decided, as the first capture's trace has it
  std::string text;    // read or wrong: the text read ("#4096")
};

// "read #4096", "WRONG: read #4098", "refused: contested (rule)" or "nothing found".
std::string outcome_in_words(const LabelOutcome& outcome);

// A glyph the learning left out, or a whole capture (`glyph` empty).
struct LeftOut {
  std::string id;
  std::string capture;
  std::optional<std::size_t> glyph; // index in "#" + digits
  char label = 0;                   // that glyph's label
  std::string why;
};

// The digits the learned glyphs show at each size of the captures. Hinting draws every size
// anew, so a digit the captures show at one size only is read at another only as far as that
// glyph, or the built-in templates, fit it there: the sizes without a digit tell the host what
// to label next. A size is the '#' box and the digits' median height of a number; numbers
// without a whole '#' or digit have no size.
struct SizeCoverage {
  std::size_t sign_width = 0;
  std::size_t sign_height = 0;
  std::size_t digit_height = 0;
  std::vector<std::string> ids; // the labels of that size, in order
  std::set<char> shown;
  std::set<char> missing;
};

struct LearnReport {
  // The learned table, in the built-in table's shape; empty when no glyph could be learned.
  std::vector<ocr::ModelEntry> table;
  // No label, nor any label checked, is read wrong with the table: only then is it to be used.
  bool guard_passed = false;
  std::vector<LabelOutcome> outcomes;       // per label
  std::vector<LabelOutcome> check_outcomes; // per label checked
  std::vector<LeftOut> left_out;
  std::vector<SizeCoverage> coverage;
  std::size_t captures = 0; // of the labels
  std::size_t glyphs = 0;   // learned from
};

// Learns the table from the labels and reads every label and every label of `check` with it.
// Throws std::runtime_error when a capture cannot be loaded or a box lies outside its capture.
LearnReport learn(std::span<const Label> labels, std::span<const Label> check = {});

// Reads every label with the table.
std::vector<LabelOutcome> read_labels(std::span<const Label> labels,
                                      std::span<const ocr::ModelEntry> table);

// Writes to `out` a copy of the library file `library` that carries `table` instead of its own;
// `library` is never changed. Throws std::runtime_error, with a message naming the file, when the
// library holds no table of this format (or more than one) or the table is not of its shape.
void write_tuned_library(const std::filesystem::path& library, const std::filesystem::path& out,
                         std::span<const ocr::ModelEntry> table);

// Writes the table's source (what ocr/src/table/model.cpp holds), for a build from source with
// -DQUORVEL_MODEL_SOURCE; `how` is its first line's account of how the table was made.
void write_table_source(const std::filesystem::path& out, std::span<const ocr::ModelEntry> table,
                        const std::string& how = "Template table learned from labelled captures.");

// --- The steps, for the table generator and the tests ---

// The glyphs of one labelled capture, '#' first, in its style; those left out, with the reason
// (a capture left out whole has one entry without a glyph index).
struct CutNumber {
  std::vector<Sample> glyphs;
  std::vector<LeftOut> left_out;
  // The style was told by the number's whole digits (other than '1'), not guessed from its '#'.
  bool style_from_digits = false;
};

// Cuts the number from one capture of the label: the components of the reader's ink map inside
// the box or, without a box, the run of components on the point's row that starts with the glyph
// most like a '#' and holds the point's glyph. Touching glyphs are cut at thin columns, choosing
// among the cuts by how well the classifier finds each piece's label in it. Where the box's ink
// does not come out one piece per glyph, the pieces that stand alone where a glyph's place is
// are learned and the others left out with the reason. `number` tags the glyphs' `face`.
CutNumber cut_number(const Label& label, std::size_t capture, std::uint16_t number,
                     const ocr::Classifier& classifier);

// The table: for each style and label, the cut glyphs that cover the others best, as many as the
// built-in table holds; groups without a cut glyph keep the built-in templates. A built-in
// template that scores a cut glyph of another label within reach of its own is replaced.
std::vector<ocr::ModelEntry> learn_table(const std::vector<Sample>& glyphs);

// The coverage of the glyphs; `ids` names the labels by their `face` tag.
std::vector<SizeCoverage> coverage_by_size(const std::vector<Sample>& glyphs,
                                           std::span<const Label> labels);

} // namespace quorvel::learn
