// The choice of the templates: per style and label, the renderings that best cover all the
// others, in the shape of the built-in table.
#pragma once

#include "corpus.hpp"
#include "sample.hpp"

#include "classify.hpp"

#include <vector>

namespace modelgen {

using quorvel::learn::max_template_aspect;
using quorvel::learn::rounds_well;
using quorvel::learn::template_of;
using quorvel::learn::well_rounded;

// The table: ordered by style, then '#', '0' ... '9', each group in the count of the shape.
// No rendering of the pool comes near a wrong reading, and nothing of `pairs` (touching pairs,
// pieces of glyphs) near being read as one glyph.
std::vector<ocr::ModelEntry> select_table(const Corpus& pool, const Corpus& pairs,
                                          unsigned threads);

} // namespace modelgen
