// Benchmark captures read over and over in one process, for what a host pays per call: the wall
// time of each call (best and median) and the minor page faults per call (getrusage), and for
// timing two builds against each other as whole processes in turn:
//   read_repeat DIR NAME COUNT [--fresh]   NAME a capture of DIR/bench.json, or "all" in turn
// DIR as written by eval/make_corpus.py --bench DIR; a capture is decoded once, read once for the
// one-time initialisation, then read COUNT times over the whole frame. Prints per capture the
// last answer, so that two builds can be compared, and the figures of the COUNT calls.
//
// glibc keeps the memory of large blocks once one has been released (its threshold for taking
// them from the system grows), so after the first call a reading mostly reuses pages it already
// has: few faults. Windows takes blocks of this size from the system's virtual memory on every
// allocation and returns them on release, zeroed again when asked for next. --fresh makes glibc
// do the same for blocks of 512 KiB and more, so that the faults a host on Windows pays show.
#include "whole_frame.hpp"

#include <nlohmann/json.hpp>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void read_repeatedly(const std::filesystem::path& dir, const nlohmann::json& entry, long count) {
  bench::WholeFrame frame(dir, entry);
  std::int32_t rc = frame.read();
  std::vector<double> ms(static_cast<std::size_t>(count));
  const long faults_before = minor_faults();
  for (double& each : ms) {
    const auto start = std::chrono::steady_clock::now();
    rc = frame.read();
    each =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  const double faults = static_cast<double>(minor_faults() - faults_before);
  std::sort(ms.begin(), ms.end());
  const QuorvelOcrAnswer& answer = frame.answer;
  std::string digits;
  for (std::uint32_t i = 0; i < answer.digit_count && i < 6; ++i)
    digits += static_cast<char>(answer.digits[i]);
  std::printf("%s: rc %d status %u error %u #%s at %d,%d %dx%d | %ld calls: best %.3f ms, median "
              "%.3f ms, %.0f minor page faults per call\n",
              frame.name.c_str(), rc, answer.status, answer.error_code, digits.c_str(),
              answer.box_x, answer.box_y, answer.box_width, answer.box_height, count, ms.front(),
              ms[ms.size() / 2], faults / static_cast<double>(count));
}

} // namespace

int main(int argc, char** argv) {
  const bool fresh = argc == 5 && std::string(argv[4]) == "--fresh";
  if (argc != 4 && !fresh) {
    std::fprintf(stderr, "usage: %s DIR NAME|all COUNT [--fresh]\n", argv[0]);
    return 2;
  }
  // Windows' heap hands blocks from about 512 KiB straight to and from virtual memory.
  if (fresh)
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);
  const std::filesystem::path dir = argv[1];
  const std::string wanted = argv[2];
  const long count = std::strtol(argv[3], nullptr, 10);
  std::ifstream in(dir / "bench.json");
  if (!in || count < 1) {
    std::fprintf(stderr, "%s: cannot open, or COUNT below 1\n", (dir / "bench.json").c_str());
    return 2;
  }
  bool found = false;
  for (const auto& entry : nlohmann::json::parse(in)) {
    if (wanted != "all" && entry.at("name").get<std::string>() != wanted)
      continue;
    read_repeatedly(dir, entry, count);
    found = true;
  }
  if (!found) {
    std::fprintf(stderr, "%s: no capture named %s\n", (dir / "bench.json").c_str(), wanted.c_str());
    return 2;
  }
  return 0;
}
