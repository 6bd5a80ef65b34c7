/*
 * Turns a request, built from a JSON manifest entry or by the caller, into one call of the
 * library's C interface and puts the answer into words or JSON. Captures are loaded and checked
 * for count and equal size first, because the call takes a single width, height and row length for
 * all of them. The result keeps the return code beside the answer, and the reporting code looks at
 * the return code before it trusts the answer's status. Small parsers for number lists and
 * line-based files serve the same tool.
 */
#include "reading.hpp"

#include "read.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace quorvel::cli {

namespace {

// Stops after six digits even when digit_count is larger; the entries are character codes, so they
// are appended unconverted.
std::string digits_of(const QuorvelOcrAnswer& answer) {
  std::string digits;
  for (std::uint32_t i = 0; i < answer.digit_count && i < 6; ++i)
    digits += static_cast<char>(answer.digits[i]);
  return digits;
}

} // namespace

const char* failure_name(std::uint32_t code) {
  // The range test must come before the subtraction: code 0 is unsigned and would wrap to
  // 4294967295 instead of naming a kind.
  if (code < QUORVEL_OCR_TOO_SMALL || code > QUORVEL_OCR_CAPTURES_DISAGREE)
    return "unknown failure";
  return ocr::failure_kind_name(static_cast<ocr::FailureKind>(code - 1));
}

const char* failure_name(ocr::FailureKind kind) { return ocr::failure_kind_name(kind); }

template <std::size_t N> std::array<std::int32_t, N> parse_numbers(const std::string& text) {
  std::array<std::int32_t, N> values{};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < N; ++i) {
    // from_chars skips no blanks and accepts no plus sign, so "3, 4" fails at the second number. A
    // value too large for 32 bits is reported as an error too.
    const auto [next, error] = std::from_chars(at, end, values[i]);
    // Each number but the last must be followed by a comma; next is compared with end before it is
    // dereferenced. For "3,4" the first pass stops at the comma and the second starts at the 4.
    if (error != std::errc{} || (i + 1 < N && (next == end || *next != ',')))
      throw std::invalid_argument("\"" + text + "\" is not " + std::to_string(N) +
                                  " comma-separated integers");
    at = i + 1 < N ? next + 1 : next;
  }
  // Catches leftovers after the last number, such as "3,4,5" or "3,4x" when two are wanted.
  if (at != end)
    throw std::invalid_argument("\"" + text + "\" is not " + std::to_string(N) +
                                " comma-separated integers");
  return values;
}
// The template's body is visible only here, so other sources can link just the sizes instantiated
// below; a new size needs its own line.
template std::array<std::int32_t, 2> parse_numbers<2>(const std::string&);
template std::array<std::int32_t, 4> parse_numbers<4>(const std::string&);

void for_each_line(const std::filesystem::path& file, const std::string& what,
                   const std::function<void(const std::string& line, std::size_t number)>& take) {
  std::ifstream in(file);
  if (!in)
    throw std::runtime_error(file.string() + ": cannot open the " + what);
  std::string line;
  // Blank lines are skipped but still counted, so the number matches the line in the file. The
  // string is reused for the next line, so a callback that keeps the text must copy it.
  for (std::size_t number = 1; std::getline(in, line); ++number)
    if (line.find_first_not_of(" \t\r") != std::string::npos)
      take(line, number);
}

ReadRequest request_from_json(const nlohmann::json& entry, const std::string& folder) {
  ReadRequest request;
  // Joining with an absolute capture path drops the folder, so such paths pass through unchanged.
  for (const std::string& capture : entry.at("captures").get<std::vector<std::string>>())
    request.captures.push_back((std::filesystem::path(folder) / capture).string());
  request.point = entry.at("point").get<std::array<std::int32_t, 2>>();
  if (entry.contains("region"))
    request.region = entry.at("region").get<std::array<std::int32_t, 4>>();
  request.reference_height = entry.value("reference_height", 0);
  return request;
}

std::vector<CaptureImage> load_captures(const ReadRequest& request) {
  if (request.captures.empty() || request.captures.size() > 8)
    throw std::runtime_error("give one to eight captures");
  std::vector<CaptureImage> images;
  for (const std::string& path : request.captures) {
    images.push_back(load_capture(path));
    // Compared after each load, so the first capture of a different size ends the loop before
    // later ones are read.
    if (images.back().width != images.front().width ||
        images.back().height != images.front().height)
      throw std::runtime_error(path + " is " + std::to_string(images.back().width) + "x" +
                               std::to_string(images.back().height) + ", but " +
                               images.front().path + " is " + std::to_string(images.front().width) +
                               "x" + std::to_string(images.front().height));
  }
  return images;
}

ReadResult read_captures(const ReadRequest& request) {
  const std::vector<CaptureImage> images = load_captures(request);
  // These pointers borrow the pixel buffers of the images, which must stay alive and unmoved until
  // the call returns.
  std::vector<const std::uint8_t*> pointers;
  for (const CaptureImage& image : images)
    pointers.push_back(image.bgra.data());
  const CaptureImage& first = images.front();
  const std::array<std::int32_t, 4> region =
      request.region.value_or(std::array<std::int32_t, 4>{0, 0, first.width, first.height});
  ReadResult result;
  // The row length is in bytes, four per BGRA pixel: a capture 1920 wide gives 7680.
  result.return_code = quorvel_ocr_read(
      pointers.data(), static_cast<std::int32_t>(pointers.size()), first.width, first.height,
      first.width * 4, request.reference_height, region[0], region[1], region[2], region[3],
      request.point[0], request.point[1], &result.answer);
  return result;
}

std::string describe(const ReadResult& result) {
  const QuorvelOcrAnswer& a = result.answer;
  // Return codes are tested before the status, so a failed call is reported as an error whatever
  // the answer holds.
  if (result.return_code == -1)
    return "error: the library rejected the arguments";
  if (result.return_code == -2)
    return "error: an internal failure ended the reading";
  switch (a.status) {
  case QUORVEL_OCR_DIGITS_READ: {
    std::string text = "#";
    text.append(digits_of(a)).append(" at ").append(std::to_string(a.box_x)).append(",");
    text.append(std::to_string(a.box_y)).append(" ").append(std::to_string(a.box_width));
    return text.append("x").append(std::to_string(a.box_height));
  }
  case QUORVEL_OCR_FAILED:
    return std::string("refused: ") + failure_name(a.error_code);
  default:
    return "no reading";
  }
}

nlohmann::ordered_json to_json(const ReadRequest& request, const ReadResult& result) {
  const QuorvelOcrAnswer& a = result.answer;
  nlohmann::ordered_json json;
  json["captures"] = request.captures;
  json["point"] = request.point;
  json["return_code"] = result.return_code;
  json["status"] = a.status;
  json["error_code"] = a.error_code;
  // Null unless the status is a failure, while error_code above is written in every case.
  json["error"] = a.status == QUORVEL_OCR_FAILED
                      ? nlohmann::ordered_json(failure_name(a.error_code))
                      : nlohmann::ordered_json(nullptr);
  json["box_x"] = a.box_x;
  json["box_y"] = a.box_y;
  json["box_width"] = a.box_width;
  json["box_height"] = a.box_height;
  json["digit_count"] = a.digit_count;
  json["digits"] = digits_of(a);
  json["outcome"] = describe(result);
  return json;
}

} // namespace quorvel::cli
