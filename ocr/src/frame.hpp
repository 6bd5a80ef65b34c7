// Plane queries: what the final choice may ask of one capture's planes.
#pragma once

#include "types.hpp"

#include <cstdint>

namespace ocr {

// The planes the final choice queries, attached to assembly's result by the pipeline.
struct PlaneSet {
  GrayImage brightness;
  GrayImage background;
  std::uint8_t threshold = 0;
};

} // namespace ocr
