/*
 * Moves pictures between image files and memory, swapping red and blue in both directions because
 * stb_image works in RGBA order.
 */
#include "capture.hpp"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

namespace quorvel::cli {

CaptureImage load_capture(const std::string& path) {
  int width = 0, height = 0, channels = 0;
  // The 4 makes stb_image expand grey and RGB files to four channels, so the copy can step by 4
  // bytes.
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load(path.c_str(), &width, &height, &channels, 4), stbi_image_free);
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    throw std::runtime_error(path + ": cannot read the image (" +
                             (reason ? reason : "unknown reason") + ")");
  }
  // Keeps a row's width * 4 bytes within int32_t: at most 536870911 pixels across.
  if (width <= 0 || height <= 0 || width > std::numeric_limits<std::int32_t>::max() / 4)
    throw std::runtime_error(path + ": the image is empty or too large");
  CaptureImage image{path, width, height, {}};
  // Widened before multiplying, since 50000 x 50000 overflows a 32-bit int.
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  image.bgra.resize(count * 4);
  const stbi_uc* rgba = pixels.get();
  for (std::size_t i = 0; i < count; ++i) {
    image.bgra[4 * i + 0] = rgba[4 * i + 2];
    image.bgra[4 * i + 1] = rgba[4 * i + 1];
    image.bgra[4 * i + 2] = rgba[4 * i + 0];
    image.bgra[4 * i + 3] = rgba[4 * i + 3];
  }
  return image;
}

// bgra must hold width * height * 4 bytes, the amount the encoder reads.
void save_png(const std::string& path, std::int32_t width, std::int32_t height,
              const std::vector<std::uint8_t>& bgra) {
  std::vector<std::uint8_t> rgba(bgra.size());
  // With an empty buffer, size() - 3 would wrap around; i + 3 does not.
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    rgba[i + 0] = bgra[i + 2];
    rgba[i + 1] = bgra[i + 1];
    rgba[i + 2] = bgra[i + 0];
    rgba[i + 3] = bgra[i + 3];
  }
  if (stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4) == 0)
    throw std::runtime_error(path + ": cannot write the picture");
}

} // namespace quorvel::cli
