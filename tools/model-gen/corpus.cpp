// Rendering the pool and the measurement sets.
#include "corpus.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace modelgen {

std::size_t label_index(std::uint8_t label) {
  const auto* at = std::find(labels.begin(), labels.end(), label);
  if (at == labels.end())
    throw std::logic_error("label outside the table");
  return static_cast<std::size_t>(at - labels.begin());
}

namespace {

// Horizontal scale that moves an aspect outside [low, high] a fifth of the range inside it.
double fitting_scale(double aspect, const Shape& shape) {
  if (aspect <= 0.0)
    return 1.0;
  const double low = shape.low, high = shape.high;
  if (aspect >= low && aspect <= high)
    return 1.0;
  const double inset = (high - low) * 0.2;
  return std::clamp(aspect, low + inset, high - inset) / aspect;
}

Corpus render_face(const Face& face, std::uint16_t face_number, Sizes sizes,
                   std::span<const RenderStyle> styles, bool fit_aspects) {
  Corpus corpus;
  Renderer renderer(face);
  const double ratio = renderer.digit_height_ratio();
  const auto first = static_cast<std::size_t>(std::ceil(9.0 / ratio));
  const auto last = static_cast<std::size_t>(std::floor(40.0 / ratio));
  for (const std::uint8_t label : labels) {
    if (!renderer.has(label))
      continue;
    const std::size_t l = label_index(label);
    const double scale =
        fit_aspects ? fitting_scale(renderer.aspect(label, 1.0), table_shape[face.style][l]) : 1.0;
    for (std::size_t em = first; em <= last; ++em) {
      if ((sizes == Sizes::even && em % 2 != 0) || (sizes == Sizes::odd && em % 2 == 0))
        continue;
      for (const RenderStyle& style : styles) {
        const auto plane = renderer.render(label, em, scale, style);
        if (!plane)
          continue;
        // The reader's kernel grows with the reference height; the smallest kernel that keeps
        // the strokes stands for the captures where such a glyph size is read.
        ReadGlyph glyph;
        for (const std::size_t kernel : {5u, 7u, 9u}) {
          glyph = read_glyph(*plane, kernel, style.look.background);
          if (glyph.seen != Seen::faded)
            break;
        }
        if (glyph.seen == Seen::faded) {
          ++corpus.faded[l];
        } else if (glyph.seen == Seen::broken) {
          ++corpus.broken[l];
        } else {
          corpus.samples.push_back(
              {label, face.style, face_number, static_cast<std::uint16_t>(em), std::move(glyph)});
        }
      }
    }
  }
  return corpus;
}

} // namespace

Corpus render_corpus(std::span<const Face> faces, Sizes sizes, std::span<const RenderStyle> styles,
                     bool fit_aspects, unsigned threads) {
  std::vector<Corpus> per_face(faces.size());
  std::vector<std::thread> workers;
  threads = std::max(1u, threads);
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (std::size_t f = t; f < faces.size(); f += threads)
        per_face[f] =
            render_face(faces[f], static_cast<std::uint16_t>(f), sizes, styles, fit_aspects);
    });
  for (std::thread& worker : workers)
    worker.join();
  Corpus all;
  for (Corpus& corpus : per_face) {
    for (Sample& sample : corpus.samples)
      all.samples.push_back(std::move(sample));
    for (std::size_t l = 0; l < labels.size(); ++l) {
      all.broken[l] += corpus.broken[l];
      all.faded[l] += corpus.faded[l];
    }
  }
  return all;
}

std::vector<RenderStyle> template_render_styles() {
  std::vector<RenderStyle> styles;
  for (const Look look : {Look{24, 235, false}, Look{40, 200, true}})
    for (const Hinting hinting : {Hinting::light, Hinting::none})
      for (const long offset : {0L, 21L, 43L})
        styles.push_back({hinting, offset, hinting == Hinting::none ? offset : 0L, look});
  return styles;
}

std::vector<RenderStyle> evaluation_render_styles() {
  std::vector<RenderStyle> styles;
  for (const Look look : {Look{16, 255, false}, Look{50, 180, true}})
    for (const Hinting hinting : {Hinting::light, Hinting::none})
      for (const long offset : {11L, 32L})
        styles.push_back({hinting, offset, hinting == Hinting::none ? offset : 0L, look});
  return styles;
}

} // namespace modelgen
