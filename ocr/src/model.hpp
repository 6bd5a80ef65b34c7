// The built-in template table.
#pragma once

#include "classify.hpp"

#include <span>

namespace ocr {

std::span<const ModelEntry> builtin_model();

} // namespace ocr
