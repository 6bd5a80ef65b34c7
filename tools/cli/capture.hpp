// Capture files for the command-line tool: decoded with stb_image (PNG, BMP, JPEG, ...; grey,
// RGB and RGBA) into the BGRA layout the library reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::cli {

struct CaptureImage {
  std::string path;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> bgra; // rows of width * 4 bytes, no padding
};

// Throws std::runtime_error with a message that names the file.
CaptureImage load_capture(const std::string& path);

// Writes BGRA pixels as a PNG; throws std::runtime_error on failure.
void save_png(const std::string& path, std::int32_t width, std::int32_t height,
              const std::vector<std::uint8_t>& bgra);

} // namespace quorvel::cli
