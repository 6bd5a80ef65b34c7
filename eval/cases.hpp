// Evaluation cases: the manifest the corpus generator writes, what a reader answered, and the
// verdict on that answer.
#pragma once

#include "capture.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::eval {

// What a reader must answer.
struct Expectation {
  enum class Kind { digits, nothing, code };
  Kind kind = Kind::nothing;
  std::string digits;     // with Kind::digits
  std::uint32_t code = 0; // with Kind::code: the failure code (1 to 7)
};

struct Case {
  std::string id;
  std::string category;
  std::vector<std::string> captures; // absolute paths
  std::array<std::int32_t, 2> point{};
  std::array<std::int32_t, 4> region{}; // x, y, width, height
  std::int32_t reference_height = 0;
  std::int32_t text_px = 0; // the font size the number was drawn at, pixels per em
  Expectation expect;
  std::string note;
  std::optional<std::array<std::int64_t, 4>> box; // the number's box x0, y0, x1, y1
  std::string after;          // the text that follows the number on its line (": Ready", " closed")
  std::string face;           // the font face the number was drawn in ("" when not recorded)
  std::string family;         // ... and its family
  bool held_out = false;      // a family kept out of the template table
  std::string background;     // flat, gradient, texture, image, ...
  double face_one_ratio = -1; // ink width of the face's '1' over its '0' (-1: not measured)
  std::string smoothing;      // how the text was smoothed: none, grayscale, cleartype ("": not
                              // recorded)
  std::optional<bool> binary; // the number drawn without smoothing whatever was asked (gasp)
  std::int32_t hash_px = -1;  // the ink height of the number's '#' as drawn (-1: not recorded)
  // The digits of a number drawn whole in a case that must read nothing because its region cuts
  // the number ("": none recorded).
  std::string drawn;
};

// One line of cases.jsonl per case; capture paths are relative to the manifest.
std::vector<Case> load_cases(const std::filesystem::path& manifest);

// A reader's answer: status 0 nothing, 1 digits, 2 failure with a code (readers without codes
// answer 0 or 1).
struct Answer {
  std::uint32_t status = 0;
  std::uint32_t code = 0;
  std::string digits;
  double seconds = 0;    // the time of the whole call
  float confidence = -1; // the reader's own confidence, where it has one
  std::string raw;       // what the reader saw, where it says more than its answer
};

enum class Verdict { correct, refused, wrong };

// What a reader must answer once the host has changed its call as explain advises: a number
// that only the case's region hid (drawn) may then be read, and only as drawn.
Expectation expectation_after_advice(const Case& c);

// Wrong: digits other than the expected ones, or any digits where nothing may be read. A reader
// without failure codes is correct on a Kind::code case when it reads nothing.
Verdict judge(const Expectation& expect, const Answer& answer, bool reader_has_codes);

// Every capture of a case, loaded once and kept for all readers.
struct LoadedCase {
  const Case* source = nullptr;
  std::vector<cli::CaptureImage> images;
};

} // namespace quorvel::eval
