// The choice of the templates: per style and label, the renderings that best cover all the
// others, in the shape of the built-in table.
#pragma once

#include "corpus.hpp"

#include "classify.hpp"

#include <vector>

namespace modelgen {

// The template of a rendering: its first frame variant times 127, rounded; its box aspect
// rounded to three decimals.
ocr::ModelEntry template_of(const Sample& sample);

// A template whose rounded grid keeps the table's length and mean, and whose aspect a glyph has.
bool well_rounded(const ocr::ModelEntry& entry);

// The table: ordered by style, then '#', '0' ... '9', each group in the count of the shape.
// No rendering of the pool comes near a wrong reading, and nothing of `pairs` (touching pairs,
// pieces of glyphs) near being read as one glyph.
std::vector<ocr::ModelEntry> select_table(const Corpus& pool, const Corpus& pairs,
                                          unsigned threads);

} // namespace modelgen
