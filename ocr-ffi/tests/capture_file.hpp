// A capture of the test data folder as a host hands it over: BGRA rows, opaque.
#pragma once

#include <stb/stb_image.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_captures {

// There is no stride field: rows are packed, so callers pass width * 4.
struct Capture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bgra;
};

inline Capture load(const std::string& name) {
  const std::string path = std::string(QUORVEL_TEST_DATA) + "/" + name;
  int w = 0, h = 0, n = 0;
  // Asking for 4 channels gives RGBA whatever the file stores; n receives the file's own count and
  // is not used. The pointer frees the pixels even if a later allocation throws.
  std::unique_ptr<stbi_uc, void (*)(void*)> rgba(stbi_load(path.c_str(), &w, &h, &n, 4),
                                                 stbi_image_free);
  if (!rgba)
    throw std::runtime_error(path + ": " + stbi_failure_reason());
  Capture c{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h) * 4)};
  for (std::size_t i = 0; i < c.bgra.size(); i += 4) {
    // Red and blue change places.
    c.bgra[i] = rgba.get()[i + 2];
    c.bgra[i + 1] = rgba.get()[i + 1];
    c.bgra[i + 2] = rgba.get()[i];
    c.bgra[i + 3] = 255;
  }
  return c;
}

} // namespace test_captures
