// A capture's planes drawn in code: background everywhere, ink where only the brightness rises,
// plain areas where the background rises with it.
#pragma once

#include "frame.hpp"

#include <cstddef>
#include <cstdint>

namespace ocr::test {

struct Scene {
  PlaneSet planes;

  Scene(std::size_t width, std::size_t height, std::uint8_t background = 30,
        std::uint8_t threshold = 40) {
    planes.brightness = GrayImage(width, height, background);
    planes.background = GrayImage(width, height, background);
    planes.threshold = threshold;
  }

  Scene& ink(std::size_t x, std::size_t y, std::size_t w, std::size_t h, std::uint8_t value) {
    for (std::size_t r = y; r < y + h; ++r)
      for (std::size_t c = x; c < x + w; ++c)
        planes.brightness.at(c, r) = value;
    return *this;
  }

  Scene& plain(std::size_t x, std::size_t y, std::size_t w, std::size_t h, std::uint8_t value) {
    for (std::size_t r = y; r < y + h; ++r)
      for (std::size_t c = x; c < x + w; ++c) {
        planes.brightness.at(c, r) = value;
        planes.background.at(c, r) = value;
      }
    return *this;
  }
};

} // namespace ocr::test
