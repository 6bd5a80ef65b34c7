// Why this library did not read a number it should have: one cause per lost number, from the trace
// of a reading of the first capture and the geometry of the number's glyphs.
#pragma once

#include "cases.hpp"

#include "decision.hpp"
#include "segment.hpp"
#include "types.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::eval {

// Who lost a number: the template table (a glyph not recognised, styles mixed), a rule of the
// reading that refuses such numbers by intent, or neither that the diagnosis can tell.
enum class Blame { table, rule, other };

const char* blame_name(Blame blame);

struct Loss {
  std::string cause; // one of a fixed list: "'#' not recognised", "'1' as wide as the digits", ...
  Blame blame = Blame::other;
};

// The diagnosis's words for the rule of the walk, the verdict or the acceptance checks that
// refused a chain whose glyph boxes ('#' first, then one per digit) and digits are these; the
// identifiers are the core's own (ocr::Rule), mapped in one table.
// Nothing for a rule that is none of those (a reading, the final choice's rules).
std::optional<Loss> refused_by_rule(const ocr::Decision& decision,
                                    const std::vector<ocr::Component>& boxes,
                                    const std::string& digits);

// What the rules refuse in a number whose glyph boxes ('#' first, then one per digit) are these,
// for a '#' of the given style (wide or narrow), however the glyphs are recognised, with the dots
// of a closing colon after it (none when nothing follows): the core's walk and verdict on these
// glyphs alone (ocr::judge_boxes), in the diagnosis's words; a walk that ends before the last
// digit is a gap inside the number. Nothing when they admit it.
std::optional<Loss> refused_by_geometry(const std::vector<ocr::Component>& boxes,
                                        const std::string& digits, bool wide,
                                        const std::vector<ocr::Component>& colon,
                                        std::size_t plane_width, std::size_t plane_height);

// The number's glyphs are the glyph candidates inside the box the set recorded for it. The causes
// are tried in this order: no glyph at all (strokes the ink map took for background, ink too
// faint); what the geometry of the glyphs alone refuses (a '#' of its own under the smallest
// height, the region's edge, the walk's and the acceptance checks' rows, widths and gaps, a
// colon behind a narrow '#'); recognition ('#', digits, styles), unless the ink map took part of
// the strokes for background; then the chain's verdict and the final choice (marks right of the
// number or a colon inside its box, glued neighbours, the ring, blind pixels, the far point,
// competitors, stray marks) and the agreement of several captures.
Loss diagnose(const LoadedCase& c);

// The height in pixels of the number's first glyph (its '#') as the reading sees it: the first of
// the glyph candidates the diagnosis takes for the number's (inside the recorded box), from a
// traced reading of the first capture. Nothing without a box or a glyph inside it.
std::optional<std::size_t> hash_height(const LoadedCase& c);

} // namespace quorvel::eval
