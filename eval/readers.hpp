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

struct TesseractOptions {
  int page_mode = 7;        // Tesseract's page segmentation mode: 7 one line, 11 sparse text
  float window_ems = 14;    // the crop reaches this many ems left and right of the point
  float window_rows = 1.6f; // ... and this many ems above and below it
  float target_em = 40;     // upscale (or downscale) so that the text is this many pixels per em
};

// Null when this build has no Tesseract.
std::unique_ptr<Reader> make_tesseract_reader(const TesseractOptions& options);

} // namespace quorvel::eval
