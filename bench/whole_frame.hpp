// One benchmark capture of DIR/bench.json (eval/make_corpus.py --bench DIR), decoded, and its
// reading through the exported function over the whole frame, as a host reading a screen.
#pragma once

#include "capture.hpp"
#include "quorvel_ocr.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

namespace bench {

struct WholeFrame {
  std::string name;
  quorvel::cli::CaptureImage image;
  std::int32_t reference_height = 0;
  std::int32_t point_x = 0;
  std::int32_t point_y = 0;
  QuorvelOcrAnswer answer{};

  WholeFrame(const std::filesystem::path& dir, const nlohmann::json& entry)
      : name(entry.at("name").get<std::string>()),
        image(quorvel::cli::load_capture((dir / entry.at("file").get<std::string>()).string())),
        reference_height(entry.at("reference_height").get<std::int32_t>()),
        point_x(entry.at("point").at(0).get<std::int32_t>()),
        point_y(entry.at("point").at(1).get<std::int32_t>()) {}

  // One call; the answer is kept in `answer`.
  std::int32_t read() {
    const std::uint8_t* pixels = image.bgra.data();
    return quorvel_ocr_read(&pixels, 1, image.width, image.height, image.width * 4,
                            reference_height, 0, 0, image.width, image.height, point_x, point_y,
                            &answer);
  }
};

} // namespace bench
