// The image conditioning of one 1920 x 1080 capture: background estimate, ink plane with
// threshold and mask, and components, for each kernel size. Figures are per pixel. Two
// captures: "ui" (flat panels and a gradient, a glyph per 1500 pixels) and "noisy" (every pixel
// varies by up to 7 levels, a glyph per 400 pixels), the hard case for the reconstruction.
#include "ink.hpp"
#include "planes.hpp"
#include "read.hpp"
#include "segment.hpp"

#include <benchmark/benchmark.h>

namespace {

constexpr std::size_t width = 1920;
constexpr std::size_t height = 1080;

const ocr::GrayImage& capture(const benchmark::State& state) {
  static const ocr::GrayImage ui = ocr::test::text_like_plane(width, height, 42, false, 1500);
  static const ocr::GrayImage noisy = ocr::test::text_like_plane(width, height, 42, true, 400);
  return state.range(1) == 0 ? ui : noisy;
}

void per_pixel(benchmark::State& state) {
  state.counters["ns/pixel"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * width * height,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BackgroundPlane(benchmark::State& state) {
  const auto k = static_cast<std::size_t>(state.range(0));
  const auto path = static_cast<ocr::InkPath>(state.range(2));
  if (!ocr::vector_path_available(path)) {
    state.SkipWithError("path not available on this processor");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(ocr::background_plane_with(capture(state), k, path));
  per_pixel(state);
}

void BM_InkThresholdMask(benchmark::State& state) {
  const auto k = static_cast<std::size_t>(state.range(0));
  const ocr::GrayImage background = ocr::background_plane(capture(state), k);
  for (auto _ : state) {
    const ocr::GrayImage ink = ocr::ink_plane(capture(state), background);
    benchmark::DoNotOptimize(ocr::ink_mask(ink, ocr::otsu_threshold(ink)));
  }
  per_pixel(state);
}

void BM_FindComponents(benchmark::State& state) {
  const auto k = static_cast<std::size_t>(state.range(0));
  const ocr::GrayImage ink =
      ocr::ink_plane(capture(state), ocr::background_plane(capture(state), k));
  const ocr::Mask mask = ocr::ink_mask(ink, ocr::otsu_threshold(ink));
  for (auto _ : state)
    benchmark::DoNotOptimize(ocr::find_components(mask, width, height, height));
  per_pixel(state);
}

void BM_AllConditioning(benchmark::State& state) {
  const auto k = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    const ocr::GrayImage background = ocr::background_plane(capture(state), k);
    const ocr::GrayImage ink = ocr::ink_plane(capture(state), background);
    const ocr::Mask mask = ocr::ink_mask(ink, ocr::otsu_threshold(ink));
    benchmark::DoNotOptimize(ocr::find_components(mask, width, height, height));
  }
  per_pixel(state);
}

// path: 0 scalar, 1 SSE2, 2 AVX2.
BENCHMARK(BM_BackgroundPlane)
    ->ArgsProduct({{5, 7, 9}, {0, 1}, {0, 1, 2}})
    ->ArgNames({"k", "noisy", "path"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InkThresholdMask)
    ->ArgsProduct({{5, 7, 9}, {0, 1}})
    ->ArgNames({"k", "noisy"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindComponents)
    ->ArgsProduct({{5, 7, 9}, {0, 1}})
    ->ArgNames({"k", "noisy"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllConditioning)
    ->ArgsProduct({{5, 7, 9}, {0, 1}})
    ->ArgNames({"k", "noisy"})
    ->Unit(benchmark::kMillisecond);

} // namespace
