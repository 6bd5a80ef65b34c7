// Peak heap memory of one reading through the exported function: every allocation of the
// process is counted, and the peak of live bytes during the call is reported beside its time.
// Captures: 1920 x 1080 BGRA, "ui" (flat panels and a gradient) and "noisy" content.
#include "quorvel_ocr.h"

#include "planes.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Bytes requested and not yet released, without the headers, and the highest value that sum has
// reached since peak was last set.
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

// The returned pointer lies 16 bytes into the block, which keeps the 16-byte alignment malloc
// gives on common 64-bit platforms; a header of just sizeof(std::size_t) would lose it.
void* counted_allocation(std::size_t size) {
  // A header keeps the size for the release.
  void* block = std::malloc(size + 16);
  if (block == nullptr)
    throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  const std::size_t now = live.fetch_add(size) + size;
  std::size_t seen = peak.load();
  // A failed exchange reloads seen with the current peak, so the loop ends once this thread has
  // stored now or another thread has recorded at least as much.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return static_cast<char*>(block) + 16;
}

// Takes only pointers from counted_allocation: it steps back 16 bytes to find both the size and
// the address malloc returned.
void counted_release(void* pointer) {
  if (pointer == nullptr)
    return;
  void* block = static_cast<char*>(pointer) - 16;
  live.fetch_sub(*static_cast<std::size_t*>(block));
  std::free(block);
}

} // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* pointer) noexcept { counted_release(pointer); }
void operator delete[](void* pointer) noexcept { counted_release(pointer); }
// The sized forms ignore their size, because the header already holds it.
void operator delete(void* pointer, std::size_t) noexcept { counted_release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { counted_release(pointer); }

namespace {

constexpr std::int32_t width = 1920;
constexpr std::int32_t height = 1080;

std::vector<std::uint8_t> bgra_capture(bool noisy) {
  const ocr::GrayImage plane =
      ocr::test::text_like_plane(width, height, 42, noisy, noisy ? 400 : 1500);
  std::vector<std::uint8_t> bgra(plane.bytes.size() * 4);
  for (std::size_t i = 0; i < plane.bytes.size(); ++i) {
    bgra[4 * i] = bgra[4 * i + 1] = bgra[4 * i + 2] = plane.bytes[i];
    bgra[4 * i + 3] = 255;
  }
  return bgra;
}

void BM_ReadPeakMemory(benchmark::State& state) {
  const std::vector<std::uint8_t> capture = bgra_capture(state.range(0) != 0);
  const std::uint8_t* captures[] = {capture.data()};
  std::size_t worst = 0;
  for (auto _ : state) {
    const std::size_t before = live.load();
    // Peak restarts from what is live now, so the capture itself is left out: 8 MB live before and
    // a peak of 20 MB count as 12 MB. The largest difference over the iterations is reported.
    peak.store(before);
    QuorvelOcrAnswer answer;
    benchmark::DoNotOptimize(quorvel_ocr_read(captures, 1, width, height, width * 4, 0, 0, 0, width,
                                              height, width / 2, height / 2, &answer));
    worst = std::max(worst, peak.load() - before);
  }
  state.counters["peak_MB"] = static_cast<double>(worst) / (1024.0 * 1024.0);
  state.counters["ns/pixel"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * width * height,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ReadPeakMemory)->Arg(0)->Arg(1)->ArgName("noisy")->Unit(benchmark::kMillisecond);

} // namespace
