// Whole numbers as text is set — '#' and 1 to 6 digits with the face's advances and kerning —
// read through the whole reading pipeline: what a table is chosen for and measured by.
#pragma once

#include "corpus.hpp"

#include "classify.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace modelgen {

// One number on one plane: the face, its size, the ink map's kernel (5, 7 or 9, as the reference
// height of the capture chooses it), how it is drawn, and its digits.
struct NumberCase {
  std::uint16_t face = 0;
  std::uint16_t em = 0;
  std::uint8_t kernel = 5;
  RenderStyle style{};
  std::string digits;
};

// What became of a number. The table can mend the first three losses; the reading's own rules
// refuse the rest by intent.
enum class Fate : std::uint8_t {
  read,
  wrong,
  hash_unread,  // the '#' not recognised
  digit_unread, // a digit not recognised
  styles_mixed, // every glyph recognised, in both styles
  rule,         // refused by a rule of the reading (spacing, rows, context, ...)
  unseen,       // the ink map or the components never show the glyphs one by one
};
inline constexpr std::size_t fate_count = 7;
const char* fate_name(Fate fate);
bool table_fate(Fate fate);

// The number cases of a set of faces: `sizes` pixel sizes per em with their kernels, every face
// in the render styles, digits drawn from a fixed sequence so that every digit occurs in every
// position; `per_size` numbers per face and size.
enum class NumberSizes : std::uint8_t { training, measuring };
std::vector<NumberCase> number_cases(std::span<const Face> faces, NumberSizes sizes,
                                     std::span<const RenderStyle> styles, std::size_t per_size);

using FateCounts = std::array<std::size_t, fate_count>;

struct NumberTally {
  // Per face: how many numbers met each fate.
  std::vector<FateCounts> by_face;
  // The same over all faces, by how the text was smoothed (grey, none, sub-pixel) and by the
  // height of the '#' (9 to 12 px, 13 to 20, larger).
  std::array<FateCounts, 3> by_smoothing{};
  std::array<FateCounts, 3> by_hash_height{};
  // Per face and rule: why the rules refused (the step of the final choice or the chain's
  // failure).
  std::vector<std::vector<std::pair<std::string, std::size_t>>> rules;
  std::size_t total(Fate fate) const;
  std::size_t numbers() const;
};

// Reads every case with the table. With `mined`, the glyphs that lost a number to the table
// (unread, or read wrong) are cut from the
// number's ink plane and added as samples of their label and their face's style.
NumberTally read_numbers(std::span<const ocr::ModelEntry> table, std::span<const Face> faces,
                         std::span<const NumberCase> cases, unsigned threads,
                         std::vector<Sample>* mined);

// Numbers the rules admit: those read (right or wrong) and those lost to the table.
std::size_t admitted(const FateCounts& counts);

// Per face: numbers, read, wrong, each loss, the share of the admitted read; then the totals,
// and the totals by smoothing and by the '#''s height. Markdown.
void print_numbers(std::ostream& out, const NumberTally& tally, std::span<const Face> faces);

} // namespace modelgen
