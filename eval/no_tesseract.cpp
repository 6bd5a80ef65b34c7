// Builds without Tesseract compare nothing.
#include "readers.hpp"

namespace quorvel::eval {

std::unique_ptr<Reader> make_tesseract_reader(const TesseractOptions&) { return nullptr; }

} // namespace quorvel::eval
