// The classifier: operations over a template table.
#include "classify.hpp"

#include "model.hpp"

namespace ocr {

Classifier builtin_classifier() { return Classifier{builtin_model()}; }

} // namespace ocr
