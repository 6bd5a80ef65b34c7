// Why this library did not read a number it should have: the first stage that lost it, from the
// trace of a reading of the first capture.
#pragma once

#include "cases.hpp"

#include <string>

namespace quorvel::eval {

// "'#' not recognised", "digit not recognised", "chain: contested", "choice: stray mark", ...
// The number's glyphs are those inside the box the corpus recorded for it.
std::string diagnose(const LoadedCase& c);

} // namespace quorvel::eval
