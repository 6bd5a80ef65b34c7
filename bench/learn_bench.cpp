// Learning a table from labelled captures, as `quorvel-ocr learn` does it: loading and cutting
// every capture, learning the table and reading every label with it. The labels files (drawn by
// tools/learn/draw_labels.py, scripts/bench makes 20 and 500) are the arguments.
#include "learn.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

void learn_labels(benchmark::State& state, const std::string& file) {
  const std::vector<quorvel::learn::Label> labels = quorvel::learn::load_labels(file);
  for (auto _ : state) {
    const quorvel::learn::LearnReport report = quorvel::learn::learn(labels);
    benchmark::DoNotOptimize(report.table.data());
  }
  state.counters["labels"] = static_cast<double>(labels.size());
}

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string file = argv[i];
    benchmark::RegisterBenchmark(
        ("learn/" + std::filesystem::path(file).parent_path().filename().string()).c_str(),
        learn_labels, file)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
