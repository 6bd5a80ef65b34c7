// The whole reading and each of its stages on UI screen captures with real text, and the whole
// reading over a series of region sizes on one 3840 x 2160 screen. Captures come from the
// corpus generator (eval/make_corpus.py --bench DIR), named by DIR/bench.json:
//   read_bench --captures=DIR [benchmark options]
// Figures are per call, with ns/pixel of the region read.
#include "lib.hpp"
#include "whole_frame.hpp"

#include "ink.hpp"
#include "read.hpp"
#include "ring.hpp"
#include "segment.hpp"
#include "split.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using BenchCapture = bench::WholeFrame;

// Filled by load before register_benchmarks runs. The registered benchmarks keep references and
// pointers to its elements, so it must not grow after that.
std::vector<BenchCapture>& captures() {
  static std::vector<BenchCapture> all;
  return all;
}

void load(const std::filesystem::path& dir) {
  std::ifstream in(dir / "bench.json");
  if (!in)
    throw std::runtime_error((dir / "bench.json").string() + ": cannot open");
  for (const auto& entry : nlohmann::json::parse(in))
    captures().emplace_back(dir, entry);
}

void per_pixel(benchmark::State& state, double pixels) {
  // An inverted rate is elapsed time divided by the count: 10 iterations over 2,000,000 pixels in
  // 0.1 s give 5 ns per pixel.
  state.counters["ns/pixel"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * pixels,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A region of w x h centred on the capture's point, moved inside the capture.
std::array<std::int32_t, 4> centred(const BenchCapture& c, std::int32_t w, std::int32_t h) {
  // The size is limited first so that the upper bounds of the clamps below cannot be negative.
  // With a capture 1920 wide, w 600 and the point at x 1800, the centred start 1500 is moved back
  // to 1320, and the region ends at the right edge.
  w = std::min(w, c.image.width);
  h = std::min(h, c.image.height);
  const std::int32_t x = std::clamp(c.point_x - w / 2, 0, c.image.width - w);
  const std::int32_t y = std::clamp(c.point_y - h / 2, 0, c.image.height - h);
  return {x, y, w, h};
}

// The region alone varies between benchmarks: the point, the reference height and the full image
// with its stride of four bytes per pixel stay those of the capture.
void read_region(benchmark::State& state, const BenchCapture& c,
                 const std::array<std::int32_t, 4>& region) {
  const std::uint8_t* pixels = c.image.bgra.data();
  QuorvelOcrAnswer answer{};
  for (auto _ : state) {
    const std::int32_t rc = quorvel_ocr_read(
        &pixels, 1, c.image.width, c.image.height, c.image.width * 4, c.reference_height, region[0],
        region[1], region[2], region[3], c.point_x, c.point_y, &answer);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(answer);
  }
  // The status is that of the last iteration; it shows beside the time whether the region gave the
  // same outcome as the others.
  state.counters["status"] = answer.status;
  per_pixel(state, static_cast<double>(region[2]) * region[3]);
}

// The planes and intermediate results of one whole capture, for the stage benchmarks.
struct Stages {
  ocr::GrayImage brightness;
  std::size_t k = 0;
  ocr::GrayImage background;
  ocr::GrayImage ink;
  std::uint8_t threshold = 0;
  ocr::Mask mask;
  std::vector<ocr::Component> components;
  std::vector<ocr::GlyphCandidate> glyphs;
  ocr::ChoiceInput input;

  // Runs the stages in order over the full frame, each on the results of those before it, so the
  // assignments cannot be reordered. A stage benchmark then times one step on inputs prepared
  // here.
  explicit Stages(const BenchCapture& c) {
    const quorvel::ImageView view{c.image.bgra, static_cast<std::size_t>(c.image.width) * 4,
                                  c.image.width, c.image.height};
    brightness = quorvel::brightness_plane(view, ocr::Rect{0, 0, c.image.width, c.image.height});
    k = quorvel::kernel_size(c.reference_height, c.image.height);
    background = ocr::background_plane(brightness, k);
    ink = ocr::ink_plane(brightness, background);
    threshold = ocr::otsu_threshold(ink);
    mask = ocr::ink_mask(ink, threshold);
    components = ocr::find_components(mask, brightness.width, brightness.height, brightness.height);
    glyphs = ocr::split_components(ink, mask, components, ocr::builtin_classifier(),
                                   ocr::Unsure::screened);
    // The ring check gets the same ink plane, classifier and threshold that produced the glyphs.
    input = ocr::assemble(brightness.width, brightness.height, glyphs,
                          ocr::make_ring_check(ink, ocr::builtin_classifier(), threshold));
    input.planes = ocr::PlaneSet{brightness, background, threshold};
  }
};

// Builds the stages of a capture on first request and keeps them for the benchmarks that follow,
// so a run filtered to a few captures prepares only those. The unique_ptr keeps each Stages at a
// fixed address even if the cache is resized. Nothing here locks, so it is meant for one thread.
const Stages& stages_of(std::size_t index) {
  static std::vector<std::unique_ptr<Stages>> cache;
  if (cache.size() < captures().size())
    cache.resize(captures().size());
  if (!cache[index])
    cache[index] = std::make_unique<Stages>(captures()[index]);
  return *cache[index];
}

void register_benchmarks() {
  for (std::size_t i = 0; i < captures().size(); ++i) {
    const BenchCapture& c = captures()[i];
    const double pixels = static_cast<double>(c.image.width) * c.image.height;
    if (c.image.width > 1920)
      continue; // the 4K screen serves the series of region sizes
    // These lambdas run only after this function has returned. Capturing c by reference still
    // works because it refers to an element of captures(), not to a local.
    benchmark::RegisterBenchmark(("Read/" + c.name + "/whole").c_str(), [&c](benchmark::State& s) {
      read_region(s, c, {0, 0, c.image.width, c.image.height});
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        ("Read/" + c.name + "/row-600x80").c_str(),
        [&c](benchmark::State& s) { read_region(s, c, centred(c, 600, 80)); })
        ->Unit(benchmark::kMicrosecond);

    // Registers one stage under the capture's name. The inner lambda copies i, pixels and body,
    // since it outlives this loop pass; stage itself captures by reference but is called only
    // within the pass.
    auto stage = [&](const char* name, auto body) {
      benchmark::RegisterBenchmark(("Stage/" + c.name + "/" + name).c_str(),
                                   [i, pixels, body](benchmark::State& s) {
                                     // Fetched before the timed loop, so preparing the earlier
                                     // stages is not counted in this one.
                                     const Stages& st = stages_of(i);
                                     for (auto _ : s)
                                       body(st);
                                     per_pixel(s, pixels);
                                   })
          ->Unit(benchmark::kMicrosecond);
    };
    // Starts from the BGRA pixels of the capture, which Stages does not keep.
    stage("1-brightness", [&c](const Stages&) {
      const quorvel::ImageView view{c.image.bgra, static_cast<std::size_t>(c.image.width) * 4,
                                    c.image.width, c.image.height};
      benchmark::DoNotOptimize(
          quorvel::brightness_plane(view, ocr::Rect{0, 0, c.image.width, c.image.height}));
    });
    // The ink map as the reading makes it, on a copy of the brightness plane with the room the
    // boundary gives it (the copy, one pass, is counted with the stage).
    stage("2-ink-map", [](const Stages& st) {
      ocr::GrayImage brightness;
      brightness.width = st.brightness.width;
      brightness.height = st.brightness.height;
      // Reserving before the assign leaves the spare capacity in place: the assign fits in it and
      // does not reallocate.
      brightness.bytes.reserve(ocr::ink_map_capacity(brightness.width, brightness.height));
      brightness.bytes.assign(st.brightness.bytes.begin(), st.brightness.bytes.end());
      benchmark::DoNotOptimize(ocr::ink_map(brightness, st.k));
    });
    stage("3-components", [](const Stages& st) {
      benchmark::DoNotOptimize(ocr::find_components(st.mask, st.brightness.width,
                                                    st.brightness.height, st.brightness.height));
    });
    stage("4-split-classify", [](const Stages& st) {
      benchmark::DoNotOptimize(ocr::split_components(
          st.ink, st.mask, st.components, ocr::builtin_classifier(), ocr::Unsure::screened));
    });
    // How many boxes splitting classifies, how many of them it had classified before within the
    // same component, and what one classification costs on this capture: `classify` itself, and
    // as the reading asks (a guess that cannot be accepted only screened).
    for (const ocr::Unsure unsure : {ocr::Unsure::exact, ocr::Unsure::screened}) {
      const std::string name =
          (unsure == ocr::Unsure::exact ? "Classify/" : "ClassifyInReading/") + c.name;
      benchmark::RegisterBenchmark(name.c_str(), [i, unsure](benchmark::State& s) {
        const Stages& st = stages_of(i);
        std::size_t calls = 0;
        std::size_t repeats = 0;
        std::vector<ocr::Component> seen;
        const ocr::Classifier classifier = ocr::builtin_classifier();
        for (auto _ : s) {
          // Reset on every iteration, so the counters report one pass over the capture and not a
          // sum that grows with the iteration count.
          calls = 0;
          repeats = 0;
          for (const ocr::Component& component : st.components) {
            // Cleared per component, so a box counts as repeated only within its own component.
            // Boxes A, B, A give three calls and one repeat.
            seen.clear();
            // Components are passed one at a time so that seen can be cleared between them. The
            // callback stands in for the classifier: it counts the box, then passes on the real
            // classification, so splitting takes its usual course.
            benchmark::DoNotOptimize(
                ocr::split_components(st.ink, st.mask, {component}, [&](const ocr::Component& box) {
                  ++calls;
                  if (std::find(seen.begin(), seen.end(), box) != seen.end())
                    ++repeats;
                  else
                    seen.push_back(box);
                  return unsure == ocr::Unsure::exact
                             ? classifier.classify(st.ink, box)
                             : ocr::classify_screened(classifier, st.ink, box);
                }));
          }
        }
        s.counters["calls"] = static_cast<double>(calls);
        s.counters["repeated"] = static_cast<double>(repeats);
        // The whole pass divided by its classifications, so splitting and the search in seen are
        // included: 100 iterations of 50 calls in 10 ms give 2 us per call.
        s.counters["time/call"] =
            benchmark::Counter(static_cast<double>(s.iterations()) * static_cast<double>(calls),
                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
      })->Unit(benchmark::kMicrosecond);
    }
    stage("5-assemble", [](const Stages& st) {
      benchmark::DoNotOptimize(
          ocr::assemble(st.brightness.width, st.brightness.height, st.glyphs,
                        ocr::make_ring_check(st.ink, ocr::builtin_classifier(), st.threshold)));
    });
    // Needs the capture as well as its stages, because the choice depends on the point.
    stage("6-choice", [&c](const Stages& st) {
      benchmark::DoNotOptimize(ocr::choose_reading(st.input, c.point_x, c.point_y));
    });
  }

  // Regions from 100 x 50 to 3840 x 2160 around the number of the largest screen.
  const BenchCapture* screen = nullptr;
  // The comparison is strict, so the first of several equally wide captures is kept.
  for (const BenchCapture& c : captures())
    if (!screen || c.image.width > screen->image.width)
      screen = &c;
  if (screen == nullptr)
    return;
  const std::array<std::array<std::int32_t, 2>, 9> sizes{{{100, 50},
                                                          {200, 100},
                                                          {400, 200},
                                                          {800, 450},
                                                          {1280, 720},
                                                          {1920, 1080},
                                                          {2560, 1440},
                                                          {3200, 1800},
                                                          {3840, 2160}}};
  for (const auto& [w, h] : sizes) {
    // centred cuts a region to the screen, while the benchmark name keeps the nominal size. On a
    // screen of 2560 x 1440 the last three entries would all read the whole frame.
    const auto region = centred(*screen, w, h);
    benchmark::RegisterBenchmark(
        ("Scaling/" + std::to_string(w) + "x" + std::to_string(h)).c_str(),
        [screen, region](benchmark::State& s) { read_region(s, *screen, region); })
        ->Unit(benchmark::kMicrosecond);
  }
}

} // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::vector<char*> rest;
  // Starts at 0 so that the program name stays first in rest, where benchmark::Initialize expects
  // it. The captures option is taken out here and the remaining arguments go to the library.
  for (int i = 0; i < argc; ++i) {
    // 11 is the length of "--captures=". With an empty value dir stays empty and the usage text is
    // printed; if the option is repeated, the last one counts.
    if (std::strncmp(argv[i], "--captures=", 11) == 0)
      dir = argv[i] + 11;
    else
      rest.push_back(argv[i]);
  }
  if (dir.empty()) {
    std::fprintf(stderr,
                 "usage: %s --captures=DIR [benchmark options]\n"
                 "  DIR as written by eval/make_corpus.py --bench DIR\n",
                 argv[0]);
    return 2;
  }
  // A missing or malformed bench.json, or an entry that lacks a field, ends the run with a message
  // and status 2 before anything is registered.
  try {
    load(dir);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  // Must follow load, because the names, the regions and the number of benchmarks come from the
  // loaded captures.
  register_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
