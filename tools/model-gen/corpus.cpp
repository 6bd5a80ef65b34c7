// Rendering the pool and the measurement sets.
#include "corpus.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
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

// Pixel sizes per em of the pool: every size of the smallest text, where hinting draws each
// size differently, every even size of small text, where a pixel more or less changes a glyph's
// look, then sparser up to 60 px.
bool pool_size(std::size_t em) {
  return em <= 16 || (em <= 24 ? em % 2 == 0
                               : em == 28 || em == 32 || em == 38 || em == 46 || em == 56);
}

// Small text is what screens show most, and where a template fits few renderings: up to 16 px
// per em a rendering weighs three times, up to 24 px twice, in the choice.
std::uint32_t size_weight(std::size_t em) { return em <= 16 ? 3 : em <= 24 ? 2 : 1; }

Corpus render_face(const Face& face, std::uint16_t face_number, Sizes sizes,
                   std::span<const RenderStyle> all_styles, std::size_t styles_per_size) {
  Corpus corpus;
  Renderer renderer(face);
  // Text drawn without smoothing has two levels whatever its colours, so in the pool one binary
  // rendering stands for all: it is drawn at every size, where hinting shapes each size anew,
  // and the turns go round the other styles. The measurement sets keep their turns.
  std::vector<RenderStyle> styles;
  std::optional<RenderStyle> binary;
  for (const RenderStyle& style : all_styles) {
    if (sizes != Sizes::pool || style.smoothing != Smoothing::none)
      styles.push_back(style);
    else if (!binary)
      binary = style;
  }
  const double ratio = renderer.digit_height_ratio();
  const auto first = static_cast<std::size_t>(std::ceil(9.0 / ratio));
  const auto last = std::min<std::size_t>(60, static_cast<std::size_t>(std::floor(44.0 / ratio)));
  for (const std::uint8_t label : labels) {
    if (!renderer.has(label))
      continue;
    const std::size_t l = label_index(label);
    std::size_t turn = l;
    for (std::size_t em = first; em <= last; ++em) {
      if ((sizes == Sizes::pool && !pool_size(em)) || (sizes == Sizes::unused && pool_size(em)) ||
          (sizes == Sizes::odd && em % 2 == 0))
        continue;
      // A few of the render styles at each size, in turn, so that all of them meet every size
      // and label over the faces.
      const std::size_t count = std::min(styles_per_size, styles.size());
      for (std::size_t s = 0; s < count + (binary ? 1 : 0); ++s) {
        const RenderStyle& style =
            s == count ? *binary : styles[(turn + face_number * 5 + s) % styles.size()];
        const auto plane = renderer.render(label, em, 1.0, style);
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
        ++turn;
        if (glyph.seen == Seen::faded) {
          ++corpus.faded[l];
        } else if (glyph.seen == Seen::broken) {
          ++corpus.broken[l];
        } else {
          corpus.samples.push_back({label, face.style, face_number, static_cast<std::uint16_t>(em),
                                    std::move(glyph), size_weight(em), false, face.k});
        }
      }
    }
  }
  return corpus;
}

// Renders each face with `render_one(face index)` on one of `threads` workers; the corpora in the
// faces' order.
template <typename RenderOne>
std::vector<Corpus> render_per_face(std::span<const Face> faces, unsigned threads,
                                    RenderOne render_one) {
  std::vector<Corpus> per_face(faces.size());
  std::vector<std::thread> workers;
  threads = std::max(1u, threads);
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (std::size_t f = t; f < faces.size(); f += threads)
        per_face[f] = render_one(f);
    });
  for (std::thread& worker : workers)
    worker.join();
  return per_face;
}

Corpus joined(std::vector<Corpus> per_face) {
  Corpus all;
  for (Corpus& corpus : per_face)
    for (Sample& sample : corpus.samples)
      all.samples.push_back(std::move(sample));
  return all;
}

} // namespace

Corpus render_corpus(std::span<const Face> faces, Sizes sizes, std::span<const RenderStyle> styles,
                     std::size_t styles_per_size, unsigned threads) {
  std::vector<Corpus> per_face = render_per_face(faces, threads, [&](std::size_t f) {
    return render_face(faces[f], static_cast<std::uint16_t>(f), sizes, styles, styles_per_size);
  });
  Corpus all;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    Corpus& corpus = per_face[f];
    // A face of which some label never forms one glyph the reader can see is left out whole:
    // its numbers could not be read, and half a face would tilt the choice.
    std::array<bool, 11> seen{};
    for (const Sample& sample : corpus.samples)
      seen[label_index(sample.label)] = true;
    const auto missing = std::find(seen.begin(), seen.end(), false);
    if (missing != seen.end()) {
      std::fprintf(stderr,
                   "model-gen: face %s left out: no rendering of '%c' forms one glyph the reader "
                   "sees\n",
                   faces[f].path.c_str(), labels[static_cast<std::size_t>(missing - seen.begin())]);
      continue;
    }
    for (Sample& sample : corpus.samples)
      all.samples.push_back(std::move(sample));
    for (std::size_t l = 0; l < labels.size(); ++l) {
      all.broken[l] += corpus.broken[l];
      all.faded[l] += corpus.faded[l];
    }
  }
  return all;
}

namespace {

// What the guards draw: the pool's sizes up to 32 px per em, from the first at which the face's
// digits are 9 px high.
std::vector<std::size_t> guard_sizes(Renderer& renderer) {
  const auto first = static_cast<std::size_t>(std::ceil(9.0 / renderer.digit_height_ratio()));
  std::vector<std::size_t> sizes;
  for (std::size_t em = first; em <= 32; ++em)
    if (pool_size(em))
      sizes.push_back(em);
  return sizes;
}

} // namespace

Corpus render_touching_pairs(std::span<const Face> faces, std::span<const RenderStyle> styles,
                             unsigned threads) {
  return joined(render_per_face(faces, threads, [&](std::size_t f) {
    Corpus corpus;
    Renderer renderer(faces[f]);
    std::size_t turn = f * 7;
    for (const std::size_t em : guard_sizes(renderer)) {
      for (const std::uint8_t a : labels)
        for (const std::uint8_t b : labels) {
          if (b == '#')
            continue;
          const char text[] = {static_cast<char>(a), static_cast<char>(b), 0};
          for (const long tracking : {0L, -32L}) {
            const RenderStyle& style = styles[turn++ % styles.size()];
            std::vector<ocr::Component> chars;
            const auto plane =
                renderer.render_text(text, em, style, style.offset_x, em / 4 + 6, chars, tracking);
            if (!plane || chars[0].pixels == 0 || chars[1].pixels == 0)
              continue;
            ReadGlyph glyph = read_glyph(*plane, 5, style.look.background);
            if (glyph.seen != Seen::whole)
              continue;
            corpus.samples.push_back({0, faces[f].style, static_cast<std::uint16_t>(f),
                                      static_cast<std::uint16_t>(em), std::move(glyph)});
          }
        }
    }
    return corpus;
  }));
}

Corpus render_glyph_pieces(std::span<const Face> faces, std::span<const RenderStyle> styles,
                           unsigned threads) {
  return joined(render_per_face(faces, threads, [&](std::size_t f) {
    Corpus corpus;
    Renderer renderer(faces[f]);
    for (const std::size_t em : guard_sizes(renderer)) {
      for (const std::uint8_t label : labels)
        for (const RenderStyle& style : styles) {
          const auto plane = renderer.render(label, em, 1.0, style);
          if (!plane)
            continue;
          for (ReadGlyph& piece : read_pieces(*plane, 5))
            corpus.samples.push_back({0, faces[f].style, static_cast<std::uint16_t>(f),
                                      static_cast<std::uint16_t>(em), std::move(piece)});
        }
    }
    return corpus;
  }));
}

std::vector<RenderStyle> template_render_styles() {
  // Light text on dark backgrounds of several levels, blended on the stored values as most
  // screens do and in linear light as some toolkits do; hinted and unhinted; pen positions in
  // thirds of a pixel. Then text as the Windows text API draws it, fully hinted on whole pixels:
  // grey, without smoothing and in sub-pixel stripes; and sub-pixel text at fractional pen
  // positions, as browsers draw it.
  const Look looks[] = {Look{24, 235, false}, Look{40, 200, true}, Look{0, 255, false},
                        Look{70, 230, false}, Look{30, 170, true}, Look{55, 255, true}};
  std::vector<RenderStyle> styles;
  for (const Look look : looks)
    for (const Hinting hinting : {Hinting::light, Hinting::none})
      for (const long offset : {0L, 21L, 43L})
        styles.push_back({hinting, offset, hinting == Hinting::none ? offset : 0L, look});
  for (const Look look : looks)
    for (const Smoothing smoothing : {Smoothing::grey, Smoothing::none, Smoothing::subpixel})
      styles.push_back({Hinting::full, 0L, 0L, look, smoothing});
  for (const Look look : looks)
    for (const long offset : {0L, 32L})
      styles.push_back({Hinting::light, offset, 0L, look, Smoothing::subpixel});
  return styles;
}

std::vector<RenderStyle> evaluation_render_styles() {
  std::vector<RenderStyle> styles;
  for (const Look look : {Look{16, 255, false}, Look{50, 180, true}}) {
    for (const Hinting hinting : {Hinting::light, Hinting::none})
      for (const long offset : {11L, 32L})
        styles.push_back({hinting, offset, hinting == Hinting::none ? offset : 0L, look});
    for (const Smoothing smoothing : {Smoothing::grey, Smoothing::none, Smoothing::subpixel})
      styles.push_back({Hinting::full, 0L, 0L, look, smoothing});
    styles.push_back({Hinting::light, 11L, 0L, look, Smoothing::subpixel});
  }
  return styles;
}

} // namespace modelgen
