// The built-in template table. It is still empty: the generated table replaces this file, and
// until then every box reads as no guess.
#include "model.hpp"

namespace ocr {

std::span<const ModelEntry> builtin_model() { return {}; }

} // namespace ocr
