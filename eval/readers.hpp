// The readers under evaluation: this library through its C interface, and Tesseract as a
// competent user would drive it for the same task.
#pragma once

#include "cases.hpp"

#include <memory>
#include <string>

namespace quorvel::eval {

class Reader {
public:
  virtual ~Reader() = default;
  virtual std::string name() const = 0;
  virtual bool has_codes() const = 0;
  // Reads one case; Answer::seconds holds the time of the reading alone (no file decoding).
  virtual Answer read(const LoadedCase& c) = 0;
};

std::unique_ptr<Reader> make_library_reader();

// The defaults did best on the corpus: sparse text (11) read 206 of 348 numbers with 33 wrong,
// one line (7) in a crop of one em above and below the point 175 with 61 wrong, a block (6) 189
// with 48 wrong; wider or taller crops changed little.
struct TesseractOptions {
  int page_mode = 11;    // Tesseract's page segmentation mode: 7 one line, 11 sparse text
  float window_ems = 10; // the crop reaches this many ems left and right of the point
  float window_rows = 2; // ... and this many ems above and below it
  float target_em = 40;  // upscale (or downscale) so that the text is this many pixels per em
};

// Null when this build has no Tesseract.
std::unique_ptr<Reader> make_tesseract_reader(const TesseractOptions& options);

} // namespace quorvel::eval
