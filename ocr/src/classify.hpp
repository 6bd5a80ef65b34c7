// The classifier: what a box on a plane shows, asked of a table of glyph templates. Holds the
// whole-glyph matching, the place discrimination of look-alike digits on a band of rows, and the
// classification with its confidence and margin.
#pragma once

#include "glyph.hpp"
#include "segment.hpp"
#include "types.hpp"
#include "vector_path.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace ocr {

// One template of the model table: a unit 15 x 10 grid scaled by 127.
struct ModelEntry {
  float aspect = 0.0f;
  std::array<std::int16_t, 150> weights{};
  std::uint8_t label = 0;
  std::uint8_t style = 0;
};

// The classifier's answer for a box. state: 0 ordinary, 1 a six or eight settled on its upper
// rows, 2 no guess (the other fields are then not set).
// What a guess's state says: an ordinary guess; a six or eight that its upper rows settle although
// its whole-glyph margin did not; no guess at all (no template of a compatible aspect).
namespace guess_state {
constexpr std::uint8_t ordinary = 0;
constexpr std::uint8_t settled_on_upper_rows = 1;
constexpr std::uint8_t absent = 2;
} // namespace guess_state

struct GlyphGuess {
  float confidence = 0.0f;
  float margin = 0.0f;
  std::uint8_t label = 0;
  std::uint8_t style = 0;
  std::uint8_t state = guess_state::absent;
};

// The best normalised score of every class within one style; scores are not set when the box
// has no frame variant (present 0).
struct ClassScores {
  std::uint32_t present = 0;
  std::array<float, 11> scores{};
};

// Normalised score of a class that no template scored.
inline constexpr float no_score = -std::numeric_limits<float>::max();
// Integer match score with no feature vector to match.
inline constexpr std::int32_t no_match = std::numeric_limits<std::int32_t>::min();

// Grid rows start_row ... end_row - 1: the band on which two look-alike digits differ.
struct DiffPlace {
  std::size_t start_row = 0;
  std::size_t end_row = 0;
  bool operator==(const DiffPlace&) const = default;
};

// A reference to a template table plus its three operations; owns nothing and may be shared by
// concurrent calls.
struct Classifier {
  std::span<const ModelEntry> entries;

  // The best label of the box with its confidence and margin.
  GlyphGuess classify(const GrayImage& plane, const Component& box) const;
  // The best score of every class among the templates of one style.
  ClassScores class_scores(const GrayImage& plane, const Component& box, std::uint8_t style) const;
  // How much better the box fits `first` than `second` on grid rows start_row ... end_row - 1;
  // absent without a frame variant or for an invalid band.
  std::optional<float> pair_contrast(const GrayImage& plane, const Component& box,
                                     std::uint8_t style, std::uint8_t first, std::uint8_t second,
                                     std::size_t start_row, std::size_t end_row) const;
};

// The classifier over the built-in table.
Classifier builtin_classifier();

// --- Whole-glyph matching ---

// The ways of computing the integer match; all give identical scores.
using MatchPath = VectorPath;

using QuantisedVector = std::array<std::int16_t, 150>;

// Width over height of the box, in single precision.
float box_aspect(const Component& box);
// The box and the template agree in aspect within a factor of e^0.45 either way.
bool aspect_matches(float box_aspect, float entry_aspect);
// v * 32767 rounded to the nearest integer, halves away from zero.
std::int16_t quantise_value(float value);
std::vector<QuantisedVector> quantise_features(const GlyphFeatures& features);
// The largest dot product of the entry's weights with any vector; no_match without vectors.
std::int32_t match_score(std::span<const QuantisedVector> vectors, const ModelEntry& entry);
// match_score of every entry on the given path (which must be available). Returns the path
// that did the work, so that a test can see which one ran.
MatchPath match_scores(std::span<const QuantisedVector> vectors,
                       std::span<const ModelEntry> entries, std::span<std::int32_t> scores,
                       MatchPath path);
// match_score of the listed entries only: scores[i] for entries[listed[i]].
void match_listed(std::span<const QuantisedVector> vectors, std::span<const ModelEntry> entries,
                  std::span<const std::uint16_t> listed, std::span<std::int32_t> scores,
                  MatchPath path);

// Directions of the bounds' basis, a multiple of eight.
inline constexpr std::size_t bound_directions = 32;

// Upper bounds of every template's match score, cheap enough to compute for the whole table so
// that only the templates whose bound could still change a guess are matched exactly. A score is
// its dot product with the frame's coordinates on a few directions that describe the templates
// well, plus at most the product of what the basis leaves of the frame and of the template
// (Cauchy-Schwarz), plus allowances for rounding. Built once per table.
class MatchBounds {
public:
  explicit MatchBounds(std::span<const ModelEntry> table);
  // False for a table the bounds cannot describe exactly (empty, too long, or templates far
  // longer than a unit grid scaled by 127): such a table is matched whole.
  bool usable() const { return usable_; }
  // The table's size rounded up to a multiple of eight: the bounds are made eight at a time.
  std::size_t padded_size() const { return (entries_ + 7) / 8 * 8; }
  // bounds[e] >= match_score(vectors, table[e]) for every entry, true as real numbers, in a span
  // of padded_size() values (those past the table mean nothing). False,
  // with nothing written, when the table is not usable or the vectors are none, more than five
  // or far longer than quantised unit vectors. Every path gives the same bounds.
  bool bound(std::span<const QuantisedVector> vectors, std::span<float> bounds,
             MatchPath path) const;

  // Every entry's aspect and label in padded_size() places, for scans of the bounds; past the
  // table, aspects are NaN and labels 0.
  std::span<const float> aspects() const { return aspects_; }
  std::span<const std::int32_t> labels() const { return labels_; }

private:
  std::size_t entries_ = 0;
  std::vector<float> aspects_;
  std::vector<std::int32_t> labels_;
  std::vector<std::int16_t> basis_;
  std::vector<std::int16_t> entry_coords_;
  std::vector<float> entry_residual_;
  std::vector<float> entry_slack_;
  std::vector<float> entry_offset_;
  double largest_eigenvalue_ = 1.0;
  double coord_scale_ = 1.0;
  double longest_quantised_coords_ = 0.0;
  bool usable_ = false;
};

// Integer score over the score of a perfect match; no_match becomes no_score.
float normalised_score(std::int32_t score);
// '0' ... '9' give 0 ... 9, '#' gives 10; any other label is an invariant failure.
std::size_t class_index(std::uint8_t label);

// --- Place discrimination ---

// For every feature vector: its elements of the place, renormalised.
using PartVectors = std::vector<std::vector<float>>;

// The templates of one label and style cut to one place and renormalised, in blocks of four
// templates: template t, point p at (t / 4) * 4 * dim + p * 4 + t % 4. Unused lanes are 0.
struct PartTemplates {
  std::vector<float> values;
  std::size_t count = 0;
  std::size_t dim = 0;
};

PartVectors part_vectors(const GlyphFeatures& features, DiffPlace place);
PartTemplates part_templates(std::span<const ModelEntry> table, std::uint8_t label,
                             std::uint8_t style, DiffPlace place);
// The largest dot product of any part vector with any template; no_score when either is empty.
float place_score(const PartVectors& parts, const PartTemplates& templates);
// place_score for label a minus place_score for label b. The built-in table takes its templates
// from the place cache, any other table builds them for the call.
float contrast(const PartVectors& parts, std::span<const ModelEntry> table, std::uint8_t a,
               std::uint8_t b, std::uint8_t style, DiffPlace place);

// What a table's classification prepares once: the cut templates for the places that
// classification and the ring check use, for labels '0' ... '9' (index 2 * digit + style) and '#'
// (20 + style), and the bounds of its match scores.
class PlaceCache {
public:
  static constexpr std::array<DiffPlace, 4> places = {{{0, 8}, {7, 15}, {5, 10}, {5, 12}}};

  explicit PlaceCache(std::span<const ModelEntry> table);
  // Nothing for a place or style the cache does not hold; an invariant failure for a label
  // outside '0' ... '9' and '#'.
  const PartTemplates* find(std::uint8_t label, std::uint8_t style, DiffPlace place) const;
  // The bounds of the table's match scores.
  const MatchBounds& bounds() const { return bounds_; }

private:
  std::array<std::array<PartTemplates, 22>, 4> sets_;
  MatchBounds bounds_;
};

// The process-wide cache of the built-in table, built on first use.
const PlaceCache& builtin_place_cache();

// One value per distinct `build` type, built by the first caller while concurrent callers wait;
// a build that throws leaves it unbuilt and the next caller builds it again.
template <typename T, typename Build> const T& built_once(Build build) {
  static const T value = build();
  return value;
}

// --- Classification ---

// The place that separates two look-alike labels, in either order.
std::optional<DiffPlace> find_pair_place(std::uint8_t a, std::uint8_t b);
// As find_pair_place, with an invariant failure for a pair that has no place.
DiffPlace pair_place(std::uint8_t a, std::uint8_t b);

// Contrast of label over other on a place, for a glyph in the given style.
using ContrastSource =
    std::function<float(std::uint8_t label, std::uint8_t other, std::uint8_t style, DiffPlace)>;

// The guess from the compatibility of every entry and its match score: top entry, runner-up,
// margin, then the pair and confusable checks asking `contrast`. At least one entry must be
// compatible.
GlyphGuess guess_from_scores(std::span<const ModelEntry> table,
                             std::span<const std::uint8_t> compatible,
                             std::span<const std::int32_t> scores, const ContrastSource& contrast);

// classify and class_scores with a chosen matching path, for tests and benchmarks. `places`, when
// given, holds the cut templates of the classifier's table prepared in advance, as the built-in
// table has them in its cache; without it the built-in table uses its cache and any other table
// builds them per call.
GlyphGuess classify_with(const Classifier& classifier, const GrayImage& plane, const Component& box,
                         MatchPath path, const PlaceCache* places = nullptr);
ClassScores class_scores_with(const Classifier& classifier, const GrayImage& plane,
                              const Component& box, std::uint8_t style, MatchPath path);

// What a guess below the acceptance level of 0.8 says: its exact values (`exact`), or only that it
// is below the level (`screened`).
enum class Unsure { exact, screened };

// classify for readers that ask of a guess below 0.8 only that it is below (splitting and
// assembly): where the bounds show that no aspect-compatible template can score 0.8, no template
// is matched and the guess says just that: state 0, margin 0, confidence the largest compatible
// bound normalised (below 0.8 and never below the exact confidence), label and style of the
// compatible template of that bound. Every other box gets the guess of classify.
GlyphGuess classify_screened(const Classifier& classifier, const GrayImage& plane,
                             const Component& box);
GlyphGuess classify_screened_with(const Classifier& classifier, const GrayImage& plane,
                                  const Component& box, MatchPath path);

} // namespace ocr
