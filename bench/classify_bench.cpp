// Classification of one glyph box against a table of 261 templates in the shape of the built-in
// one, on each matching path; and the bare whole-table match of five frame variants. Figures
// are microseconds per call. The place checks take their templates from a cache of this table
// prepared in advance, as the built-in table takes them from the process-wide cache.
#include "classify.hpp"
#include "glyph.hpp"
#include "glyphs.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const std::vector<ocr::ModelEntry>& table() {
  static const std::vector<ocr::ModelEntry> entries = ocr::test::full_size_table();
  return entries;
}

const ocr::PlaceCache& places() {
  static const ocr::PlaceCache cache(table());
  return cache;
}

// The eleven glyphs drawn at one height on an ink plane, each about half as wide as high.
struct Glyphs {
  ocr::GrayImage plane;
  std::vector<ocr::Component> boxes;
};

Glyphs glyphs_of_height(std::size_t h) {
  const std::size_t w = (h * 11 + 10) / 20;
  Glyphs glyphs{ocr::GrayImage(11 * (w + 6) + 6, h + 8, 3), {}};
  std::size_t x = 6;
  for (const std::uint8_t label : ocr::test::table_labels) {
    glyphs.boxes.push_back(ocr::test::stamp_glyph(glyphs.plane, x, 4, w, h, label, 190));
    x += w + 6;
  }
  return glyphs;
}

const char* name_of(ocr::MatchPath path) {
  switch (path) {
  case ocr::MatchPath::scalar:
    return "scalar";
  case ocr::MatchPath::sse2:
    return "sse2";
  case ocr::MatchPath::avx2:
    return "avx2";
  }
  return "?";
}

// Each call classifies the next of the eleven glyphs, so the figure is their mean.
void classify_glyphs(benchmark::State& state, ocr::MatchPath path) {
  if (!ocr::vector_path_available(path)) {
    state.SkipWithError("this processor cannot run the path");
    return;
  }
  const Glyphs glyphs = glyphs_of_height(static_cast<std::size_t>(state.range(0)));
  const ocr::Classifier classifier{table()};
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ocr::classify_with(classifier, glyphs.plane, glyphs.boxes[next], path, &places()));
    next = next + 1 == glyphs.boxes.size() ? 0 : next + 1;
  }
}

void match_table(benchmark::State& state, ocr::MatchPath path) {
  if (!ocr::vector_path_available(path)) {
    state.SkipWithError("this processor cannot run the path");
    return;
  }
  const Glyphs glyphs = glyphs_of_height(24);
  const std::vector<ocr::QuantisedVector> vectors =
      ocr::quantise_features(ocr::glyph_features(glyphs.plane, glyphs.boxes[5]));
  std::vector<std::int32_t> scores(table().size());
  for (auto _ : state) {
    ocr::match_scores(vectors, table(), scores, path);
    benchmark::DoNotOptimize(scores.data());
    benchmark::ClobberMemory();
  }
}

const bool registered = [] {
  for (const ocr::MatchPath path :
       {ocr::MatchPath::scalar, ocr::MatchPath::sse2, ocr::MatchPath::avx2}) {
    benchmark::RegisterBenchmark((std::string("classify/") + name_of(path)).c_str(),
                                 classify_glyphs, path)
        ->ArgName("height")
        ->Arg(10)
        ->Arg(16)
        ->Arg(24)
        ->Arg(40)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("match/") + name_of(path)).c_str(), match_table, path)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

} // namespace
