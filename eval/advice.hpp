// A case read again with what explain advises on the host's own parameters for its first capture,
// applied once: the region, the point and the reference height as a host would change them.
#pragma once

#include "cases.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorvel::eval {

struct Advised {
  // The parameters the advice changes, in the order explain gives them: "region", "point",
  // "reference_height".
  std::vector<std::string> parameters;
  // The case with the advice applied.
  Case changed;
};

// Nothing when explain advises nothing for the case's first capture.
std::optional<Advised> advise(const Case& c);

// "region", "region + point", ...: the parameters an advice changes.
std::string parameters_text(const std::vector<std::string>& parameters);

} // namespace quorvel::eval
