// One reading through the library's C interface, and its outcome in words and as JSON.
#pragma once

#include "capture.hpp"

#include "quorvel_ocr.h"
#include "types.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::cli {

struct ReadRequest {
  std::vector<std::string> captures;
  std::array<std::int32_t, 2> point{};
  std::optional<std::array<std::int32_t, 4>> region; // x, y, width, height; whole capture if absent
  std::int32_t reference_height = 0;
};

struct ReadResult {
  std::int32_t return_code = 0;
  QuorvelOcrAnswer answer{};
};

// Hands every line of a JSON-lines file that is not blank to `take`, with its number from 1;
// throws std::runtime_error ("FILE: cannot open the WHAT") when the file cannot be read.
void for_each_line(const std::filesystem::path& file, const std::string& what,
                   const std::function<void(const std::string& line, std::size_t number)>& take);

// The request of one manifest line ({"captures": [...], "point": [x, y], "region": [...],
// "reference_height": n}), capture paths relative to `folder`; throws nlohmann::json::exception
// when a field is missing or of the wrong type.
ReadRequest request_from_json(const nlohmann::json& entry, const std::string& folder);

// Loads the request's one to eight captures, which must share one size (the library's interface
// takes one width and height for all); throws std::runtime_error on bad input.
std::vector<CaptureImage> load_captures(const ReadRequest& request);

// Loads the captures (load_captures) and reads them; throws std::runtime_error on bad input.
ReadResult read_captures(const ReadRequest& request);

// The failure of an answer's error_code (1 to 7) in words: "too small", ..., "captures disagree".
const char* failure_name(std::uint32_t error_code);

// The same for a failure kind inside the library (the error code less one).
const char* failure_name(ocr::FailureKind kind);

// "#48213 at 120,40 24x14", "no reading", "refused: captures disagree", ...
std::string describe(const ReadResult& result);

// Every field of the answer, the return code and the outcome in words.
nlohmann::ordered_json to_json(const ReadRequest& request, const ReadResult& result);

// "X,Y" or "X,Y,W,H": exactly N decimal integers; throws std::invalid_argument otherwise.
template <std::size_t N> std::array<std::int32_t, N> parse_numbers(const std::string& text);

} // namespace quorvel::cli
