// A table learned from a host's own labelled captures: the number's glyphs are cut from each
// capture as the reader sees them, and the templates of the style the captures show are chosen
// from them; what the captures do not show keeps the built-in table's templates.
#pragma once

#include "corpus.hpp"

#include "classify.hpp"
#include "reading.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace modelgen {

// One line of a manifest: the call as `quorvel-ocr batch` reads it (captures relative to the
// manifest, point, region, reference height), the digits the number shows, and optionally the
// number's box in the capture (x0, y0, x1, y1, inclusive).
struct LabelledCapture {
  std::string id;
  quorvel::cli::ReadRequest request;
  std::string digits;
  std::optional<std::array<std::int32_t, 4>> box;
};

// Reads JSON lines; "digits" or "expect": {"digits"} labels a line; a line without digits or
// with anything but 1 to 6 digits is an error naming the line.
std::vector<LabelledCapture> load_manifest(const std::filesystem::path& manifest);

// The glyphs of one labelled capture, '#' first, in its style; or why it cannot be learned from.
struct CutNumber {
  std::vector<Sample> glyphs;
  std::string left_out; // empty when the glyphs are usable
};

// Cuts the number from one capture of the line: the components of the reader's ink map inside
// the box or, without a box, the run of components on the point's row that starts with the
// glyph most like a '#' and holds the point's glyph. Touching glyphs are cut at thin columns,
// choosing among the cuts by how well the classifier finds each piece's label in it. A capture
// whose number does not come out as one piece per glyph is left out with the reason.
CutNumber cut_number(const LabelledCapture& line, std::size_t capture, std::uint16_t number,
                     const ocr::Classifier& classifier);

// The table: for each style and label, the cut glyphs that cover the others best, as many as
// the built-in table holds; groups without a cut glyph keep the built-in templates. A built-in
// template that scores a cut glyph of another label within reach of its own is replaced.
std::vector<ocr::ModelEntry> learn_table(const std::vector<Sample>& glyphs);

// The digits the glyphs show at each size of the captures. Hinting draws every size anew, so a
// digit the captures show at one size only is read at another only as far as that glyph, or the
// built-in templates, fit it there: the sizes without a digit tell the host what to label next.
// A size is the '#' box and the digits' median height of a number.
struct SizeCoverage {
  std::size_t sign_width = 0;
  std::size_t sign_height = 0;
  std::size_t digit_height = 0;
  std::vector<std::uint16_t> numbers; // the lines' indices, in order
  std::set<char> shown;
};
std::vector<SizeCoverage> coverage_by_size(const std::vector<Sample>& glyphs);

// What reading the lines with a table gave: read right, read wrong, refused or not found.
struct LearnTally {
  std::size_t read = 0;
  std::size_t wrong = 0;
  std::size_t not_read = 0;
  std::vector<std::string> wrong_ids;
  // Per number not read: its id and why ("nothing found" or the failure's name).
  std::vector<std::string> not_read_ids;
};
LearnTally read_lines(const std::vector<LabelledCapture>& lines,
                      std::span<const ocr::ModelEntry> table);

} // namespace modelgen
