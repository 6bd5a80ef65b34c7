// Instruction counts of one whole reading per benchmark capture, for comparisons between commits
// that machine noise does not blur. Run under
//   valgrind --tool=callgrind --collect-atstart=no read_count DIR
// Each capture is read once untraced (one-time initialisation), then once with collection on,
// dumped under the capture's name. Outside valgrind it just reads.
#include "whole_frame.hpp"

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
    bench::WholeFrame frame(dir, entry);
    frame.read();
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    const std::int32_t rc = frame.read();
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(frame.name.c_str());
    std::printf("%s %dx%d: rc %d status %u\n", frame.name.c_str(), frame.image.width,
                frame.image.height, rc, frame.answer.status);
  }
  return 0;
}
