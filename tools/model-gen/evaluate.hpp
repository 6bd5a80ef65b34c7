// How a table reads a set of rendered glyphs: accepted with the right label, refused, or
// accepted with a wrong label, per label, with the confusion matrix.
#pragma once

#include "corpus.hpp"

#include "classify.hpp"

#include <array>
#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace modelgen {

// confusion[true label][accepted label], both in the order of `labels`; column 11 counts the
// refusals.
struct Tally {
  std::array<std::array<std::size_t, 12>, 11> confusion{};
  std::array<std::size_t, 11> broken{};
  std::array<std::size_t, 11> faded{};
  // Per face (index in the faces measured): glyphs accepted with the right label, and those of
  // them read in the face's own style.
  std::vector<std::size_t> face_right;
  std::vector<std::size_t> face_own_style;

  std::size_t glyphs(std::size_t l) const;
  std::size_t right(std::size_t l) const { return confusion[l][l]; }
  std::size_t refused(std::size_t l) const { return confusion[l][11]; }
  std::size_t wrong(std::size_t l) const;
};

// The guess the reader accepts: confidence at least 0.8 and margin at least 0.06.
bool accepted(const ocr::GlyphGuess& guess);

// Classifies every sample with the table (its place templates prepared in `places`). Wrong
// acceptances are listed on stderr with `name` when `list_wrong` is set.
Tally evaluate(std::span<const ocr::ModelEntry> table, const ocr::PlaceCache& places,
               const Corpus& corpus, std::span<const Face> faces, const std::string& name,
               bool list_wrong, unsigned threads);

// The tally as Markdown: per label, then the confusion matrix.
void print_tally(std::ostream& out, const Tally& tally);

// Style agreement as Markdown: per face, the share of its glyphs accepted with the right label
// that are read in the face's own style (a number mixing styles is refused by the reader).
void print_styles(std::ostream& out, const Tally& tally, std::span<const Face> faces);

} // namespace modelgen
