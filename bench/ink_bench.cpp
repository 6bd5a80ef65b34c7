// The image conditioning of one 1920 x 1080 capture: background estimate, ink plane with
// threshold and mask, and components, for each kernel size. Figures are per pixel.
#include "ink.hpp"
#include "planes.hpp"
#include "read.hpp"
#include "segment.hpp"

#include <benchmark/benchmark.h>

namespace {

constexpr std::size_t width = 1920;
constexpr std::size_t height = 1080;

const ocr::GrayImage& capture() {
  static const ocr::GrayImage plane = ocr::test::text_like_plane(width, height, 42);
  return plane;
}

void per_pixel(benchmark::State& state) {
  state.counters["ns/pixel"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * width * height,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BackgroundPlane(benchmark::State& state) {
  const auto k = static_cast<std::size_t>(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(ocr::background_plane(capture(), k));
  per_pixel(state);
}

void BM_InkThresholdMask(benchmark::State& state) {
  const auto k = static_cast<std::size_t>(state.range(0));
  const ocr::GrayImage background = ocr::background_plane(capture(), k);
  for (auto _ : state) {
    const ocr::GrayImage ink = ocr::ink_plane(capture(), background);
    benchmark::DoNotOptimize(ocr::ink_mask(ink, ocr::otsu_threshold(ink)));
  }
  per_pixel(state);
}

void BM_FindComponents(benchmark::State& state) {
  const auto k = static_cast<std::size_t>(state.range(0));
  const ocr::GrayImage ink = ocr::ink_plane(capture(), ocr::background_plane(capture(), k));
  const ocr::Mask mask = ocr::ink_mask(ink, ocr::otsu_threshold(ink));
  for (auto _ : state)
    benchmark::DoNotOptimize(ocr::find_components(mask, width, height, height));
  per_pixel(state);
}

void BM_AllConditioning(benchmark::State& state) {
  const auto k = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    const ocr::GrayImage background = ocr::background_plane(capture(), k);
    const ocr::GrayImage ink = ocr::ink_plane(capture(), background);
    const ocr::Mask mask = ocr::ink_mask(ink, ocr::otsu_threshold(ink));
    benchmark::DoNotOptimize(ocr::find_components(mask, width, height, height));
  }
  per_pixel(state);
}

BENCHMARK(BM_BackgroundPlane)->Arg(5)->Arg(7)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InkThresholdMask)->Arg(5)->Arg(7)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindComponents)->Arg(5)->Arg(7)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllConditioning)->Arg(5)->Arg(7)->Arg(9)->Unit(benchmark::kMillisecond);

} // namespace
