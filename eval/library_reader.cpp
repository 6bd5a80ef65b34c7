// This library, called through its C interface exactly as a host calls it.
#include "readers.hpp"

#include "quorvel_ocr.h"

#include <chrono>
#include <stdexcept>
#include <vector>

namespace quorvel::eval {

namespace {

// Times one call of the C entry point per case and turns the returned struct into the harness's
// Answer. Construction compares the ABI number and the answer's size with the header, so read can
// rely on a matching layout. The captures of a case go in together, with the first one's width and
// height standing for the rest, so a case needs at least one capture and equal sizes.
class LibraryReader final : public Reader {
public:
  LibraryReader() {
    if (quorvel_ocr_abi() != QUORVEL_OCR_ABI ||
        quorvel_ocr_answer_size() != static_cast<std::int32_t>(sizeof(QuorvelOcrAnswer)))
      throw std::runtime_error("the library has another interface than its header");
  }

  std::string name() const override { return "quorvel_ocr"; }
  bool has_codes() const override { return true; }

  Answer read(const LoadedCase& c) override {
    std::vector<const std::uint8_t*> pixels;
    for (const auto& image : c.images)
      pixels.push_back(image.bgra.data());
    const auto& first = c.images.front();
    const Case& source = *c.source;
    QuorvelOcrAnswer answer{};
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t rc = quorvel_ocr_read(
        pixels.data(), static_cast<std::int32_t>(pixels.size()), first.width, first.height,
        first.width * 4, source.reference_height, source.region[0], source.region[1], source.region[2],
        source.region[3], source.point[0], source.point[1], &answer);
    const auto stop = std::chrono::steady_clock::now();
    // A non-zero return is a failed call, not a refusal: it ends the run, while refusals arrive
    // through status and error_code.
    if (rc != 0)
      throw std::runtime_error(source.id + ": quorvel_ocr_read returned " + std::to_string(rc));
    Answer result;
    result.seconds = std::chrono::duration<double>(stop - start).count();
    result.status = answer.status;
    result.code = answer.error_code;
    for (std::uint32_t i = 0; i < answer.digit_count && i < 6; ++i)
      result.digits.push_back(static_cast<char>(answer.digits[i]));
    return result;
  }
};

} // namespace

std::unique_ptr<Reader> make_library_reader() { return std::make_unique<LibraryReader>(); }

} // namespace quorvel::eval
