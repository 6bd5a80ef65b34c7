// Instruction counts of one whole reading per benchmark capture, for comparisons between commits
// that machine noise does not blur. Run under
//   valgrind --tool=callgrind --collect-atstart=no read_count DIR
// Each capture is read once untraced (one-time initialisation), then once with collection on,
// dumped under the capture's name. Outside valgrind it just reads.
#include "capture.hpp"
#include "quorvel_ocr.h"

#include <valgrind/callgrind.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR (as written by eval/make_corpus.py --bench DIR)\n",
                 argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::ifstream in(dir / "bench.json");
  if (!in) {
    std::fprintf(stderr, "%s: cannot open\n", (dir / "bench.json").c_str());
    return 2;
  }
  for (const auto& entry : nlohmann::json::parse(in)) {
    const auto name = entry.at("name").get<std::string>();
    const auto image =
        quorvel::cli::load_capture((dir / entry.at("file").get<std::string>()).string());
    const std::uint8_t* pixels = image.bgra.data();
    const auto ref = entry.at("reference_height").get<std::int32_t>();
    const auto x = entry.at("point").at(0).get<std::int32_t>();
    const auto y = entry.at("point").at(1).get<std::int32_t>();
    QuorvelOcrAnswer answer{};
    auto read = [&] {
      return quorvel_ocr_read(&pixels, 1, image.width, image.height, image.width * 4, ref, 0, 0,
                              image.width, image.height, x, y, &answer);
    };
    read();
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    const std::int32_t rc = read();
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(name.c_str());
    std::printf("%s %dx%d: rc %d status %u\n", name.c_str(), image.width, image.height, rc,
                answer.status);
  }
  return 0;
}
