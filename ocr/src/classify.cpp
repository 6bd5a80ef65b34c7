// The classifier: whole-glyph matching against a template table, the place discrimination of
// look-alike digits, and the classification of a box with its confidence and margin.
#include "classify.hpp"

#include "check.hpp"
#include "model.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#endif

namespace ocr {
namespace {

// A template matched with itself scores about 32767 * 127.
constexpr float perfect_match = 4161409.0f;

// Acceptance levels of a guess; a failing place check pushes the margin below the second.
constexpr float sure_confidence = 0.8f;
constexpr float clear_margin = 0.06f;

bool same_table(std::span<const ModelEntry> a, std::span<const ModelEntry> b) {
  return a.data() == b.data() && a.size() == b.size();
}

std::uint8_t class_label(std::size_t index) {
  return index == 10 ? std::uint8_t{'#'} : static_cast<std::uint8_t>('0' + index);
}

// Confusable digits of a guess, in the order they are checked.
std::span<const std::uint8_t> confusables(std::uint8_t label) {
  static constexpr std::uint8_t zero[] = {'6', '9', '8'};
  static constexpr std::uint8_t six[] = {'8', '0'};
  static constexpr std::uint8_t eight[] = {'6', '9', '0'};
  static constexpr std::uint8_t nine[] = {'8', '0'};
  switch (label) {
  case '0':
    return zero;
  case '6':
    return six;
  case '8':
    return eight;
  case '9':
    return nine;
  default:
    return {};
  }
}

// A contrast below the threshold lowers the margin to contrast - (threshold - 0.06), below the
// acceptance level. A six over an eight in the narrow style needs the larger lead.
float place_threshold(std::uint8_t label, std::uint8_t other, std::uint8_t style) {
  return label == '6' && other == '8' && style == 0 ? 0.1f : 0.06f;
}

} // namespace

// --- Whole-glyph matching ---

float box_aspect(const Component& box) {
  return static_cast<float>(box.x1 - box.x0 + 1) / static_cast<float>(box.y1 - box.y0 + 1);
}

namespace {

// |ln c| <= 0.45 with a correctly rounded single-precision logarithm holds for exactly the
// floats c in [0x1.467734p-1, 0x1.917ce8p+0] (found by evaluating the logarithm at every float
// near the two ends in exact arithmetic). Comparing with these ends gives that answer on every
// machine, whatever its C runtime's logf does in the last bit; a NaN fails both comparisons.
constexpr float lowest_aspect_ratio = 0x1.467734p-1f;  // 0.63762820
constexpr float highest_aspect_ratio = 0x1.917ce8p+0f; // 1.5683122, the single nearest to e^0.45

} // namespace

bool aspect_matches(float box_aspect, float entry_aspect) {
  const float c = box_aspect / entry_aspect;
  return c >= lowest_aspect_ratio && c <= highest_aspect_ratio;
}

std::int16_t quantise_value(float value) {
  const float t = value * 32767.0f;
  const auto q = static_cast<std::int32_t>(t);
  const float d = t - static_cast<float>(q);
  // Written without branches so that the loop over a vector can use vector instructions.
  const std::int32_t rounded = q + (d >= 0.5f ? 1 : 0) - (d <= -0.5f ? 1 : 0);
  return static_cast<std::int16_t>(rounded);
}

namespace {

void quantise_into(const GlyphFeatures& features, std::span<QuantisedVector> quantised) {
  for (std::size_t v = 0; v < features.size(); ++v) {
    std::size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
    // quantise_value four at a time, with the same operations; a feature's magnitude is at most
    // about 1, so every rounded value fits 16 bits and the saturating pack changes nothing.
    const __m128 scale = _mm_set1_ps(32767.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 minus_half = _mm_set1_ps(-0.5f);
    for (; i + 4 <= grid_size; i += 4) {
      const __m128 t = _mm_mul_ps(_mm_loadu_ps(features[v].data() + i), scale);
      const __m128i q = _mm_cvttps_epi32(t);
      const __m128 d = _mm_sub_ps(t, _mm_cvtepi32_ps(q));
      // A true comparison is -1: subtracting it adds one.
      const __m128i rounded =
          _mm_add_epi32(_mm_sub_epi32(q, _mm_castps_si128(_mm_cmpge_ps(d, half))),
                        _mm_castps_si128(_mm_cmple_ps(d, minus_half)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(quantised[v].data() + i),
                       _mm_packs_epi32(rounded, rounded));
    }
#endif
    for (; i < grid_size; ++i)
      quantised[v][i] = quantise_value(features[v][i]);
  }
}

// The quantised frames of one box, kept on the stack: a box has at most five.
struct QuantisedFrames {
  std::array<QuantisedVector, frame_variants.size()> vectors;
  std::size_t count = 0;

  explicit QuantisedFrames(const GlyphFeatures& features) : count(features.size()) {
    check(count <= vectors.size(), "вариантов рамки не больше ", vectors.size());
    quantise_into(features, std::span(vectors).first(count));
  }
  std::span<const QuantisedVector> view() const { return std::span(vectors).first(count); }
};

// One value per template for one call: on the stack for tables of the built-in table's size, on
// the heap for larger ones. Not initialised: every user writes each value first.
template <typename T> class PerEntry {
public:
  explicit PerEntry(std::size_t n) : size_(n) {
    if (n > few_.size())
      many_.resize(n);
  }
  PerEntry(const PerEntry&) = delete;
  PerEntry& operator=(const PerEntry&) = delete;
  std::span<T> view() {
    return size_ > few_.size() ? std::span<T>(many_) : std::span(few_).first(size_);
  }

private:
  std::array<T, 512> few_;
  std::vector<T> many_;
  std::size_t size_;
};

} // namespace

std::vector<QuantisedVector> quantise_features(const GlyphFeatures& features) {
  std::vector<QuantisedVector> quantised(features.size());
  quantise_into(features, quantised);
  return quantised;
}

float normalised_score(std::int32_t score) {
  return score == no_match ? no_score : static_cast<float>(score) / perfect_match;
}

std::size_t class_index(std::uint8_t label) {
  if (label == '#')
    return 10;
  check(label >= '0' && label <= '9', "метка ", static_cast<unsigned>(label), " вне 11 классов");
  return static_cast<std::size_t>(label - '0');
}

ClassScores class_scores_with(const Classifier& classifier, const GrayImage& plane,
                              const Component& box, std::uint8_t style, MatchPath path) {
  ClassScores result;
  const GlyphFeatures features = glyph_features_with(plane, box, path);
  if (features.empty())
    return result;
  const QuantisedFrames quantised(features);
  const float aspect = box_aspect(box);
  std::array<std::int32_t, 11> best;
  best.fill(no_match);
  const std::span<const ModelEntry> table = classifier.entries;
  PerEntry<std::int32_t> entry_scores(table.size());
  for (std::size_t start = 0; start < table.size();) {
    std::size_t end = start;
    while (end < table.size() && table[end].style == table[start].style)
      ++end;
    if (table[start].style == style) {
      // The run is matched as a whole; only its aspect-compatible entries count.
      const std::span<const ModelEntry> run = table.subspan(start, end - start);
      const std::span<std::int32_t> scores = entry_scores.view().subspan(start, run.size());
      match_scores(quantised.view(), run, scores, path);
      for (std::size_t e = 0; e < run.size(); ++e) {
        if (!aspect_matches(aspect, run[e].aspect))
          continue;
        std::int32_t& slot = best[class_index(run[e].label)];
        slot = std::max(slot, scores[e]);
      }
    }
    start = end;
  }
  result.present = 1;
  for (std::size_t c = 0; c < best.size(); ++c)
    result.scores[c] = normalised_score(best[c]);
  return result;
}

// --- Place discrimination ---

namespace {

// The elements start ... end - 1 of the place within a 150-value grid.
struct ElementRange {
  std::size_t start = 0;
  std::size_t end = 0;
};

ElementRange place_elements(DiffPlace place) {
  check(place.start_row <= place.end_row && place.end_row <= grid_rows, "строки места различия ",
        place.start_row, " … ", place.end_row, " вне сетки из ", grid_rows, " строк");
  return {place.start_row * grid_columns, place.end_row * grid_columns};
}

} // namespace

PartVectors part_vectors(const GlyphFeatures& features, DiffPlace place) {
  const ElementRange range = place_elements(place);
  PartVectors parts;
  parts.reserve(features.size());
  std::vector<std::span<float>> views;
  for (const FeatureVector& vector : features) {
    const std::span<const float> elements =
        std::span(vector).subspan(range.start, range.end - range.start);
    views.push_back(parts.emplace_back(elements.begin(), elements.end()));
  }
  normalise_vectors(views);
  return parts;
}

PartTemplates part_templates(std::span<const ModelEntry> table, std::uint8_t label,
                             std::uint8_t style, DiffPlace place) {
  const ElementRange range = place_elements(place);
  PartTemplates templates;
  templates.dim = range.end - range.start;
  std::vector<std::vector<float>> cuts;
  for (const ModelEntry& entry : table) {
    if (entry.label != label || entry.style != style)
      continue;
    std::vector<float>& cut = cuts.emplace_back(templates.dim);
    for (std::size_t p = 0; p < templates.dim; ++p)
      cut[p] = static_cast<float>(entry.weights[range.start + p]);
  }
  const std::vector<std::span<float>> views(cuts.begin(), cuts.end());
  normalise_vectors(views);
  templates.count = cuts.size();
  templates.values.assign(4 * templates.dim * ((templates.count + 3) / 4), 0.0f);
  for (std::size_t t = 0; t < templates.count; ++t) {
    float* block = templates.values.data() + (t / 4) * 4 * templates.dim;
    for (std::size_t p = 0; p < templates.dim; ++p)
      block[p * 4 + t % 4] = cuts[t][p];
  }
  return templates;
}

namespace {

using Lanes = std::array<float, 4>;

// A maximum that never takes a NaN: the comparison fails and the previous value stays.
void keep_larger(float& best, float candidate) {
  if (candidate > best)
    best = candidate;
}

// Part vectors handled in one pass over a block: a box keeps up to five frame variants.
constexpr std::size_t part_group = 5;

// The lane sums of one block of templates for a group of part vectors, which share the loop so
// that their sums overlap; each lane sum still runs in point order from -0.0, a product then an
// addition. The 128-bit path is part of every x86-64 processor and gives the same sums.
void block_sums(const std::array<const float*, part_group>& in, const float* block, std::size_t dim,
                std::array<Lanes, part_group>& sums) {
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
  __m128 s0 = _mm_set1_ps(-0.0f), s1 = s0, s2 = s0, s3 = s0, s4 = s0;
  for (std::size_t p = 0; p < dim; ++p) {
    const __m128 t = _mm_loadu_ps(block + p * 4);
    s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_set1_ps(in[0][p]), t));
    s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_set1_ps(in[1][p]), t));
    s2 = _mm_add_ps(s2, _mm_mul_ps(_mm_set1_ps(in[2][p]), t));
    s3 = _mm_add_ps(s3, _mm_mul_ps(_mm_set1_ps(in[3][p]), t));
    s4 = _mm_add_ps(s4, _mm_mul_ps(_mm_set1_ps(in[4][p]), t));
  }
  _mm_storeu_ps(sums[0].data(), s0);
  _mm_storeu_ps(sums[1].data(), s1);
  _mm_storeu_ps(sums[2].data(), s2);
  _mm_storeu_ps(sums[3].data(), s3);
  _mm_storeu_ps(sums[4].data(), s4);
#else
  for (Lanes& lanes : sums)
    lanes.fill(-0.0f);
  for (std::size_t p = 0; p < dim; ++p)
    for (std::size_t v = 0; v < part_group; ++v)
      for (std::size_t lane = 0; lane < 4; ++lane)
        sums[v][lane] += in[v][p] * block[p * 4 + lane];
#endif
}

// The lane maxima of one block over up to five part vectors; missing ones repeat the last and
// are not counted.
void block_maxima(std::span<const std::vector<float>> parts, const float* block, std::size_t dim,
                  Lanes& maxima) {
  std::array<const float*, part_group> in{};
  for (std::size_t v = 0; v < part_group; ++v)
    in[v] = parts[std::min(v, parts.size() - 1)].data();
  std::array<Lanes, part_group> sums{};
  block_sums(in, block, dim, sums);
  for (std::size_t v = 0; v < parts.size(); ++v)
    for (std::size_t lane = 0; lane < 4; ++lane)
      keep_larger(maxima[lane], sums[v][lane]);
}

} // namespace

float place_score(const PartVectors& parts, const PartTemplates& templates) {
  const std::size_t dim = templates.dim;
  const std::size_t blocks = (templates.count + 3) / 4;
  bool fits = templates.values.size() == 4 * dim * blocks;
  for (const std::vector<float>& part : parts)
    fits = fits && part.size() >= dim;
  check(fits, "части короче места различия");
  if (templates.count == 0)
    return no_score;
  float best = no_score;
  for (std::size_t b = 0; b < blocks; ++b) {
    const float* block = templates.values.data() + b * 4 * dim;
    Lanes maxima = {no_score, no_score, no_score, no_score};
    for (std::size_t start = 0; start < parts.size(); start += part_group)
      block_maxima(std::span(parts).subspan(start, std::min(part_group, parts.size() - start)),
                   block, dim, maxima);
    // Lanes past the last template hold zeros and must not win over negative real sums.
    const std::size_t lanes = std::min<std::size_t>(4, templates.count - 4 * b);
    for (std::size_t lane = 0; lane < lanes; ++lane)
      keep_larger(best, maxima[lane]);
  }
  return best;
}

PlaceCache::PlaceCache(std::span<const ModelEntry> table) : bounds_(table) {
  for (std::size_t place = 0; place < places.size(); ++place)
    for (std::size_t g = 0; g < 22; ++g) {
      const std::uint8_t label =
          g >= 20 ? std::uint8_t{'#'} : static_cast<std::uint8_t>('0' + g / 2);
      sets_[place][g] =
          part_templates(table, label, static_cast<std::uint8_t>(g % 2), places[place]);
    }
}

const PartTemplates* PlaceCache::find(std::uint8_t label, std::uint8_t style,
                                      DiffPlace place) const {
  std::size_t set = places.size();
  for (std::size_t i = 0; i < places.size(); ++i)
    if (places[i] == place)
      set = i;
  // Other styles would alias the index of another label; they are looked up like any table.
  if (set == places.size() || style > 1)
    return nullptr;
  // class_index rejects every label outside the eleven classes, also those whose byte
  // arithmetic would land inside the 22 sets (':' would read as '#').
  const std::size_t index = 2 * class_index(label) + style;
  check_index(index, 22);
  return &sets_[set][index];
}

const PlaceCache& builtin_place_cache() {
  return built_once<PlaceCache>([] { return PlaceCache(builtin_model()); });
}

namespace {

// Contrast with the templates from `cache` where it holds them, else built for this call.
float contrast_from(const PartVectors& parts, std::span<const ModelEntry> table, std::uint8_t a,
                    std::uint8_t b, std::uint8_t style, DiffPlace place, const PlaceCache* cache) {
  const auto score = [&](std::uint8_t label) {
    if (cache != nullptr)
      if (const PartTemplates* cached = cache->find(label, style, place))
        return place_score(parts, *cached);
    return place_score(parts, part_templates(table, label, style, place));
  };
  const float first = score(a);
  const float second = score(b);
  return first - second;
}

} // namespace

float contrast(const PartVectors& parts, std::span<const ModelEntry> table, std::uint8_t a,
               std::uint8_t b, std::uint8_t style, DiffPlace place) {
  // Only the built-in table reads the process-wide cache.
  const PlaceCache* cache = same_table(table, builtin_model()) ? &builtin_place_cache() : nullptr;
  return contrast_from(parts, table, a, b, style, place, cache);
}

std::optional<float> Classifier::pair_contrast(const GrayImage& plane, const Component& box,
                                               std::uint8_t style, std::uint8_t first,
                                               std::uint8_t second, std::size_t start_row,
                                               std::size_t end_row) const {
  const GlyphFeatures features = glyph_features(plane, box);
  if (features.empty() || !(start_row < end_row && end_row < 16))
    return std::nullopt;
  const DiffPlace place{start_row, end_row};
  return contrast(part_vectors(features, place), entries, first, second, style, place);
}

// --- Classification ---

std::optional<DiffPlace> find_pair_place(std::uint8_t a, std::uint8_t b) {
  const std::uint8_t lo = std::min(a, b);
  const std::uint8_t hi = std::max(a, b);
  struct Pair {
    std::uint8_t lo, hi;
    DiffPlace place;
  };
  static constexpr std::array<Pair, 5> pairs = {{{'0', '6', {0, 8}},
                                                 {'0', '8', {5, 10}},
                                                 {'0', '9', {7, 15}},
                                                 {'6', '8', {0, 8}},
                                                 {'8', '9', {7, 15}}}};
  for (const Pair& pair : pairs)
    if (pair.lo == lo && pair.hi == hi)
      return pair.place;
  return std::nullopt;
}

DiffPlace pair_place(std::uint8_t a, std::uint8_t b) {
  const std::optional<DiffPlace> place = find_pair_place(a, b);
  check(place.has_value(), "пара");
  return *place;
}

namespace {

// Where the scores stand: the top compatible entry and every class's best score.
struct Standing {
  std::size_t top = 0;
  std::int32_t top_score = no_match;
  std::array<std::int32_t, 11> best{};
};

// Every class's best score, for the rare guess that asks for the third class: the scores as they
// stand or, when only some templates were matched, all of them.
using ClassBests = std::function<std::array<std::int32_t, 11>()>;

// The guess from where the scores stand: margin, then the pair and confusable checks.
GlyphGuess settle(std::span<const ModelEntry> table, const Standing& standing,
                  const ContrastSource& contrast, const ClassBests& all_bests) {
  const std::array<std::int32_t, 11>& best = standing.best;
  GlyphGuess guess;
  guess.confidence = normalised_score(standing.top_score);
  guess.label = table[standing.top].label;
  guess.style = table[standing.top].style;
  guess.state = guess_state::ordinary;
  const std::size_t own = class_index(guess.label);

  // Runner-up: the strictly best other class, ties to the lower index; the top's own class
  // when no other class scored.
  std::size_t runner_up = own;
  float r = no_score;
  for (std::size_t c = 0; c < best.size(); ++c)
    if (c != own && normalised_score(best[c]) > r) {
      runner_up = c;
      r = normalised_score(best[c]);
    }
  const auto third = [&] {
    const std::array<std::int32_t, 11> every = all_bests();
    float value = no_score;
    for (std::size_t c = 0; c < every.size(); ++c)
      if (c != own && c != runner_up)
        value = std::max(value, normalised_score(every[c]));
    return value;
  };
  const std::uint8_t runner_label = class_label(runner_up);
  guess.margin = r == no_score ? 1.0f : guess.confidence - r;

  if (!(guess.confidence >= sure_confidence))
    return guess;

  // The runner-up may be a look-alike that differs only on one band of rows.
  if (const std::optional<DiffPlace> place = find_pair_place(guess.label, runner_label)) {
    const float d = contrast(guess.label, runner_label, guess.style, *place);
    if (guess.margin < clear_margin) {
      // A six or eight that the whole glyph could not settle, settled by its upper rows.
      const bool six_eight =
          std::min(guess.label, runner_label) == '6' && std::max(guess.label, runner_label) == '8';
      if (six_eight) {
        const float third_score = third();
        const bool third_far =
            third_score == no_score || guess.confidence - third_score >= clear_margin;
        if (third_far && d >= 0.1f)
          guess.state = guess_state::settled_on_upper_rows;
      }
      return guess;
    }
    const float threshold = place_threshold(guess.label, runner_label, guess.style);
    if (d < threshold)
      guess.margin = d - (-0.06f + threshold);
  }

  if (!(guess.margin >= clear_margin))
    return guess;
  for (const std::uint8_t other : confusables(guess.label)) {
    if (other == runner_label)
      continue;
    const float d = contrast(guess.label, other, guess.style, pair_place(guess.label, other));
    const float threshold = place_threshold(guess.label, other, guess.style);
    if (d < threshold)
      guess.margin = d - (-0.06f + threshold);
    if (guess.margin < clear_margin)
      break;
  }
  return guess;
}

} // namespace

GlyphGuess guess_from_scores(std::span<const ModelEntry> table,
                             std::span<const std::uint8_t> compatible,
                             std::span<const std::int32_t> scores, const ContrastSource& contrast) {
  check(compatible.size() == table.size() && scores.size() == table.size(), "оценок ",
        scores.size(), " на ", table.size(), " шаблонов");
  std::array<std::int32_t, 11> best;
  best.fill(no_match);
  std::optional<std::size_t> top;
  // Entries of one class usually follow each other: their maximum is kept in a register and
  // stored when the class changes, instead of a load and a store per entry.
  std::size_t run_class = best.size();
  std::int32_t run_best = no_match;
  // A run is also one label, so the class is looked up once per run.
  std::uint16_t run_label = 256; // no label: the first entry starts a run
  for (std::size_t e = 0; e < table.size(); ++e) {
    if (table[e].label != run_label) {
      run_label = table[e].label;
      const std::size_t c = class_index(table[e].label);
      if (run_class < best.size())
        best[run_class] = std::max(best[run_class], run_best);
      run_class = c;
      run_best = scores[e];
    } else {
      run_best = std::max(run_best, scores[e]);
    }
    if (!compatible[e])
      continue;
    // Ties keep the earlier entry.
    if (!top ||
        (scores[e] > scores[*top] && normalised_score(scores[e]) > normalised_score(scores[*top])))
      top = e;
  }
  if (run_class < best.size())
    best[run_class] = std::max(best[run_class], run_best);
  check(top.has_value(), "нет совместимого шаблона");
  const Standing standing{*top, scores[*top], best};
  return settle(table, standing, contrast, [&] { return best; });
}

namespace {

// Contrasts for one glyph, with the part vectors of each pair place cut at most once and only
// when a check needs them.
struct LazyContrast {
  std::span<const ModelEntry> table;
  const PlaceCache* places;
  const GlyphFeatures& features;
  std::array<std::optional<PartVectors>, 3> cut;

  float operator()(std::uint8_t label, std::uint8_t other, std::uint8_t style, DiffPlace place) {
    static constexpr std::array<DiffPlace, 3> pair_places = {{{0, 8}, {7, 15}, {5, 10}}};
    std::size_t slot = 0;
    while (slot < pair_places.size() && pair_places[slot] != place)
      ++slot;
    check_index(slot, pair_places.size());
    if (!cut[slot])
      cut[slot] = part_vectors(features, place);
    if (places != nullptr)
      return contrast_from(*cut[slot], table, label, other, style, place, places);
    return contrast(*cut[slot], table, label, other, style, place);
  }
};

} // namespace

namespace {

// The guess from matching every template.
GlyphGuess whole_guess(std::span<const ModelEntry> table, float aspect,
                       const QuantisedFrames& quantised, MatchPath path,
                       LazyContrast& contrast_of) {
  PerEntry<std::uint8_t> compatible_entries(table.size());
  const std::span<std::uint8_t> compatible = compatible_entries.view();
  for (std::size_t e = 0; e < table.size(); ++e)
    compatible[e] = aspect_matches(aspect, table[e].aspect) ? 1 : 0;
  PerEntry<std::int32_t> entry_scores(table.size());
  const std::span<std::int32_t> scores = entry_scores.view();
  match_scores(quantised.view(), table, scores, path);
  return guess_from_scores(table, compatible, scores, std::ref(contrast_of));
}

// Scans of a table's bounds in its padded places, four at a time where SSE2 is at hand; the
// places past the table bound minus infinity and match no aspect.
constexpr float minus_infinity = -std::numeric_limits<float>::infinity();

// Marks the places whose aspect matches the box's with all bits set, the others with none;
// true when any matches. Four at a time with the division and comparisons of aspect_matches.
bool mark_compatible(std::span<const float> aspects, float aspect, std::span<std::uint32_t> fits) {
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
  const __m128 box = _mm_set1_ps(aspect);
  const __m128 lowest = _mm_set1_ps(lowest_aspect_ratio);
  const __m128 highest = _mm_set1_ps(highest_aspect_ratio);
  __m128 any = _mm_setzero_ps();
  for (std::size_t e = 0; e < aspects.size(); e += 4) {
    const __m128 c = _mm_div_ps(box, _mm_loadu_ps(aspects.data() + e));
    const __m128 marks = _mm_and_ps(_mm_cmpge_ps(c, lowest), _mm_cmple_ps(c, highest));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(fits.data() + e), _mm_castps_si128(marks));
    any = _mm_or_ps(any, marks);
  }
  return _mm_movemask_ps(any) != 0;
#else
  bool any = false;
  for (std::size_t e = 0; e < aspects.size(); ++e) {
    fits[e] = aspect_matches(aspect, aspects[e]) ? ~std::uint32_t{0} : 0;
    any = any || fits[e] != 0;
  }
  return any;
#endif
}

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
// The largest bound of the places a mask admits; `admitted(e)` gives the mask of places e ... e
// + 3.
template <typename Admitted>
float largest_admitted_bound(std::span<const float> bounds, Admitted admitted) {
  const __m128 none = _mm_set1_ps(minus_infinity);
  __m128 best = none;
  for (std::size_t e = 0; e < bounds.size(); e += 4) {
    const __m128 mask = admitted(e);
    const __m128 b = _mm_loadu_ps(bounds.data() + e);
    best = _mm_max_ps(best, _mm_or_ps(_mm_and_ps(mask, b), _mm_andnot_ps(mask, none)));
  }
  best = _mm_max_ps(best, _mm_shuffle_ps(best, best, _MM_SHUFFLE(1, 0, 3, 2)));
  best = _mm_max_ps(best, _mm_shuffle_ps(best, best, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtss_f32(best);
}
#else
// The largest bound of the places `admitted(e)` accepts.
template <typename Admitted>
float largest_admitted_bound(std::span<const float> bounds, Admitted admitted) {
  float best = minus_infinity;
  for (std::size_t e = 0; e < bounds.size(); ++e)
    if (admitted(e))
      best = std::max(best, bounds[e]);
  return best;
}
#endif

// The largest bound of the marked places.
float largest_marked_bound(std::span<const float> bounds, std::span<const std::uint32_t> fits) {
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
  return largest_admitted_bound(bounds, [&](std::size_t e) {
    return _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fits.data() + e)));
  });
#else
  return largest_admitted_bound(bounds, [&](std::size_t e) { return fits[e] != 0; });
#endif
}

// The largest bound of the entries of any other label than `own`.
float largest_other_bound(std::span<const float> bounds, std::span<const std::int32_t> labels,
                          std::int32_t own) {
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
  const __m128i label = _mm_set1_epi32(own);
  const __m128i all = _mm_set1_epi32(-1);
  return largest_admitted_bound(bounds, [&](std::size_t e) {
    const __m128i same = _mm_cmpeq_epi32(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(labels.data() + e)), label);
    return _mm_castsi128_ps(_mm_xor_si128(same, all));
  });
#else
  return largest_admitted_bound(bounds, [&](std::size_t e) { return labels[e] != own; });
#endif
}

// The first place that `wanted` accepts among those whose bound reaches `floor`, asking in order;
// the bounds' size if none. With `floor` the largest bound that `wanted` admits, that is the first
// such place of the largest bound.
template <typename Wanted>
std::size_t first_reaching(std::span<const float> bounds, float floor, Wanted wanted) {
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
  const __m128 at_least = _mm_set1_ps(floor);
  for (std::size_t e = 0; e < bounds.size(); e += 4) {
    auto hits = static_cast<unsigned>(
        _mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(bounds.data() + e), at_least)));
    for (; hits != 0; hits &= hits - 1)
      if (const std::size_t at = e + static_cast<std::size_t>(std::countr_zero(hits)); wanted(at))
        return at;
  }
#else
  for (std::size_t e = 0; e < bounds.size(); ++e)
    if (bounds[e] >= floor && wanted(e))
      return e;
#endif
  return bounds.size();
}

// visit(e) for every place whose bound reaches `floor`, in order; few do.
template <typename Visit>
void for_each_reaching(std::span<const float> bounds, float floor, Visit visit) {
  first_reaching(bounds, floor, [&](std::size_t e) {
    visit(e);
    return false;
  });
}

// The guess from exact scores of only the templates that could change it. Any template whose
// bound is below a score already matched scores below it (the bound holds as real numbers and
// the scores are integers), and distinct integer scores of a usable table have distinct
// normalised scores: so the top compatible entry, the runner-up class and its best score come
// out as matching every template gives them. The third class is asked for rarely; then every
// template is matched.
class BoundedGuess {
public:
  BoundedGuess(std::span<const ModelEntry> table, const MatchBounds& prepared,
               std::span<const std::uint32_t> fits, std::span<const float> bounds,
               std::span<const QuantisedVector> vectors, MatchPath path)
      : table_(table), fits_(fits), labels_(prepared.labels()), bounds_(bounds), vectors_(vectors),
        path_(path), score_storage_(table.size()), listed_storage_(table.size()),
        listed_score_storage_(table.size()), matched_storage_(table.size()) {
    const std::span<std::int32_t> scores = score_storage_.view();
    std::fill(scores.begin(), scores.end(), unmatched);
  }

  // `seed`: a compatible entry of the largest bound.
  GlyphGuess guess(std::size_t seed, const ContrastSource& contrast) {
    const std::span<std::int32_t> scores = score_storage_.view();
    // The top: seeded by a compatible entry of the largest bound, then every compatible entry
    // whose bound reaches the seed's score.
    match({static_cast<std::uint16_t>(seed)});
    begin_list();
    for_each_reaching(bounds_, static_cast<float>(scores[seed]), [&](std::size_t e) {
      if (scores[e] == unmatched && fits_[e] != 0)
        list(e);
    });
    match_list();
    Standing standing;
    standing.top = seed;
    for (const std::uint16_t e : matched())
      if (fits_[e] != 0 && (scores[e] > scores[standing.top] ||
                            (scores[e] == scores[standing.top] && e < standing.top)))
        standing.top = e;
    standing.top_score = scores[standing.top];

    // The runner-up: seeded by another label's entry of the largest bound, then every entry of
    // another label whose bound reaches the best score of another label matched so far.
    const std::int32_t own = table_[standing.top].label;
    const float other_bound = largest_other_bound(bounds_, labels_, own);
    if (other_bound > minus_infinity) {
      const std::size_t other_seed =
          first_reaching(bounds_, other_bound, [&](std::size_t e) { return labels_[e] != own; });
      if (scores[other_seed] == unmatched)
        match({static_cast<std::uint16_t>(other_seed)});
      std::int32_t runner = scores[other_seed];
      for (const std::uint16_t e : matched())
        if (labels_[e] != own)
          runner = std::max(runner, scores[e]);
      begin_list();
      for_each_reaching(bounds_, static_cast<float>(runner), [&](std::size_t e) {
        if (scores[e] == unmatched && labels_[e] != own)
          list(e);
      });
      match_list();
    }
    standing.best = class_bests();
    return settle(table_, standing, contrast, [&] {
      begin_list();
      for (std::size_t e = 0; e < table_.size(); ++e)
        if (scores[e] == unmatched)
          list(e);
      match_list();
      return class_bests();
    });
  }

private:
  // Marks a score not yet matched; no match score equals it, since a usable table's scores stay
  // far within 2^24.
  static constexpr std::int32_t unmatched = std::numeric_limits<std::int32_t>::max();

  void match(std::initializer_list<std::uint16_t> entries) {
    begin_list();
    for (const std::uint16_t e : entries)
      list(e);
    match_list();
  }
  std::span<const std::uint16_t> matched() { return matched_storage_.view().first(matched_count_); }
  void begin_list() { listed_count_ = 0; }
  void list(std::size_t e) {
    listed_storage_.view()[listed_count_++] = static_cast<std::uint16_t>(e);
  }
  void match_list() {
    if (listed_count_ == 0)
      return;
    const std::span<const std::uint16_t> listed = listed_storage_.view().first(listed_count_);
    const std::span<std::int32_t> out = listed_score_storage_.view().first(listed_count_);
    match_listed(vectors_, table_, listed, out, path_);
    const std::span<std::int32_t> scores = score_storage_.view();
    for (std::size_t i = 0; i < listed.size(); ++i) {
      scores[listed[i]] = out[i];
      matched_storage_.view()[matched_count_++] = listed[i];
    }
  }
  std::array<std::int32_t, 11> class_bests() {
    std::array<std::int32_t, 11> best;
    best.fill(no_match);
    const std::span<const std::int32_t> scores = score_storage_.view();
    for (const std::uint16_t e : matched()) {
      std::int32_t& slot = best[class_index(table_[e].label)];
      slot = std::max(slot, scores[e]);
    }
    return best;
  }

  std::span<const ModelEntry> table_;
  std::span<const std::uint32_t> fits_;
  std::span<const std::int32_t> labels_;
  std::span<const float> bounds_;
  std::span<const QuantisedVector> vectors_;
  MatchPath path_;
  PerEntry<std::int32_t> score_storage_;
  PerEntry<std::uint16_t> listed_storage_;
  PerEntry<std::int32_t> listed_score_storage_;
  std::size_t listed_count_ = 0;
  PerEntry<std::uint16_t> matched_storage_;
  std::size_t matched_count_ = 0;
};

} // namespace

namespace {

GlyphGuess classify_on(const Classifier& classifier, const GrayImage& plane, const Component& box,
                       MatchPath path, const PlaceCache* places, Unsure unsure) {
  const std::span<const ModelEntry> table = classifier.entries;
  const float aspect = box_aspect(box);
  // The built-in table's bounds are in its place cache; any other table is matched whole unless
  // its cache is given.
  const PlaceCache* prepared =
      places != nullptr ? places
                        : (same_table(table, builtin_model()) ? &builtin_place_cache() : nullptr);
  if (prepared != nullptr && prepared->bounds().usable()) {
    const MatchBounds& bounds = prepared->bounds();
    PerEntry<std::uint32_t> fits(bounds.padded_size());
    if (!mark_compatible(bounds.aspects(), aspect, fits.view()))
      return GlyphGuess{};
    const GlyphFeatures features = glyph_features_with(plane, box, path);
    const QuantisedFrames quantised(features);
    LazyContrast contrast_of{table, places, features, {}};
    PerEntry<float> bound_values(bounds.padded_size());
    if (bounds.bound(quantised.view(), bound_values.view(), path)) {
      const std::span<const float> bounded = bound_values.view();
      const std::span<const std::uint32_t> marks = fits.view();
      const float largest = largest_marked_bound(bounded, marks);
      const std::size_t seed =
          first_reaching(bounded, largest, [&](std::size_t e) { return marks[e] != 0; });
      check(seed < table.size(), "нет совместимого шаблона");
      // Every compatible score is at most `largest`, so the confidence is at most `reachable`
      // (division is monotonic).
      const float reachable = largest / perfect_match;
      if (unsure == Unsure::screened && reachable < sure_confidence)
        return GlyphGuess{reachable, 0.0f, table[seed].label, table[seed].style, 0};
      return BoundedGuess(table, bounds, marks, bounded, quantised.view(), path)
          .guess(seed, std::ref(contrast_of));
    }
    return whole_guess(table, aspect, quantised, path, contrast_of);
  }

  if (std::none_of(table.begin(), table.end(),
                   [&](const ModelEntry& entry) { return aspect_matches(aspect, entry.aspect); }))
    return GlyphGuess{};
  const GlyphFeatures features = glyph_features_with(plane, box, path);
  const QuantisedFrames quantised(features);
  LazyContrast contrast_of{table, places, features, {}};
  return whole_guess(table, aspect, quantised, path, contrast_of);
}

} // namespace

GlyphGuess classify_with(const Classifier& classifier, const GrayImage& plane, const Component& box,
                         MatchPath path, const PlaceCache* places) {
  return classify_on(classifier, plane, box, path, places, Unsure::exact);
}

GlyphGuess classify_screened_with(const Classifier& classifier, const GrayImage& plane,
                                  const Component& box, MatchPath path) {
  return classify_on(classifier, plane, box, path, nullptr, Unsure::screened);
}

GlyphGuess Classifier::classify(const GrayImage& plane, const Component& box) const {
  return classify_with(*this, plane, box, detected_vector_path());
}

GlyphGuess classify_screened(const Classifier& classifier, const GrayImage& plane,
                             const Component& box) {
  return classify_screened_with(classifier, plane, box, detected_vector_path());
}

ClassScores Classifier::class_scores(const GrayImage& plane, const Component& box,
                                     std::uint8_t style) const {
  return class_scores_with(*this, plane, box, style, detected_vector_path());
}

Classifier builtin_classifier() { return Classifier{builtin_model()}; }

} // namespace ocr
