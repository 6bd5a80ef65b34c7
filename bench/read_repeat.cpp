// One benchmark capture read over and over as a whole process, for timing two builds against
// each other from outside (whole-process time, e.g. /usr/bin/time or hyperfine):
//   read_repeat DIR NAME COUNT
// DIR as written by eval/make_corpus.py --bench DIR; the capture is decoded once, then read
// COUNT times over the whole frame. Prints the last answer, so that two builds can be compared.
#include "capture.hpp"
#include "quorvel_ocr.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DIR NAME COUNT\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::string wanted = argv[2];
  const long count = std::strtol(argv[3], nullptr, 10);
  std::ifstream in(dir / "bench.json");
  if (!in || count < 1) {
    std::fprintf(stderr, "%s: cannot open, or COUNT below 1\n", (dir / "bench.json").c_str());
    return 2;
  }
  for (const auto& entry : nlohmann::json::parse(in)) {
    if (entry.at("name").get<std::string>() != wanted)
      continue;
    const auto image =
        quorvel::cli::load_capture((dir / entry.at("file").get<std::string>()).string());
    const std::uint8_t* pixels = image.bgra.data();
    const auto ref = entry.at("reference_height").get<std::int32_t>();
    const auto x = entry.at("point").at(0).get<std::int32_t>();
    const auto y = entry.at("point").at(1).get<std::int32_t>();
    QuorvelOcrAnswer answer{};
    std::int32_t rc = 0;
    for (long i = 0; i < count; ++i)
      rc = quorvel_ocr_read(&pixels, 1, image.width, image.height, image.width * 4, ref, 0, 0,
                            image.width, image.height, x, y, &answer);
    std::string digits;
    for (std::uint32_t i = 0; i < answer.digit_count && i < 6; ++i)
      digits += static_cast<char>(answer.digits[i]);
    std::printf("%s: rc %d status %u error %u #%s at %d,%d %dx%d\n", wanted.c_str(), rc,
                answer.status, answer.error_code, digits.c_str(), answer.box_x, answer.box_y,
                answer.box_width, answer.box_height);
    return 0;
  }
  std::fprintf(stderr, "%s: no capture named %s\n", (dir / "bench.json").c_str(), wanted.c_str());
  return 2;
}
