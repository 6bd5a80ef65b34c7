// The generated source file of the built-in table.
#pragma once

#include "classify.hpp"

#include <span>
#include <string>

namespace modelgen {

// The source of ocr/src/model.cpp for the table; `how` is the header line's account of how it
// was made.
std::string model_source(std::span<const ocr::ModelEntry> table, const std::string& how);

} // namespace modelgen
