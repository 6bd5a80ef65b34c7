/*
 * Tests glyph classification mostly by computing each result a second, slower way and requiring
 * the fast code to agree, often to the last bit. Helpers draw glyphs on small grey planes or make
 * random vectors, quantise their features and hand them with a template table to the matching
 * kernels; brute_match and brute_place_score supply expected values. The tests climb from raw
 * integer scores through pruning bounds, aspect and rounding rules to class scores, contrasts
 * between two labels on a band of grid rows, the cache of templates cut to such bands, and whole
 * guesses. Vector kernels are compared only where the machine offers them.
 */
#include "classify.hpp"

#include "check.hpp"
#include "glyph.hpp"
#include "glyphs.hpp"
#include "model.hpp"
#include "planes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ocr {
namespace {

// Holds paths whether or not this machine can run them, so that TheChosenPathIsTheOneThatRuns can
// also request those that must be refused.
constexpr std::array<MatchPath, 3> all_paths = {MatchPath::scalar, MatchPath::sse2,
                                                MatchPath::avx2};

const char* path_name(MatchPath path) {
  // With no default label, a compiler that warns about unhandled enumerators points here when
  // MatchPath grows. The return after the switch covers any other value, for which falling off the
  // end would be undefined.
  switch (path) {
  case MatchPath::scalar:
    return "scalar";
  case MatchPath::sse2:
    return "sse2";
  case MatchPath::avx2:
    return "avx2";
  }
  return "?";
}

// Loops over this list pass silently over an instruction set the machine lacks, so a green run
// says nothing about that path. The scalar path is used as the reference without asking, so it has
// to be available everywhere.
std::vector<MatchPath> available_paths() {
  std::vector<MatchPath> paths;
  for (const MatchPath path : all_paths)
    if (vector_path_available(path))
      paths.push_back(path);
  return paths;
}

// The match taken the slow way: 64-bit sums, reduced to 32 bits as every path reduces them.
std::vector<std::int32_t> brute_match(std::span<const QuantisedVector> vectors,
                                      std::span<const ModelEntry> entries) {
  std::vector<std::int32_t> scores;
  for (const ModelEntry& entry : entries) {
    // Starting from no_match makes an empty vector list give no_match for each entry. Otherwise
    // the score is the entry's best sum over the vectors.
    std::int32_t best = no_match;
    for (const QuantisedVector& vector : vectors) {
      // 150 products of at most 2^30 stay near 1.6e11, far inside 64 bits, so nothing is lost
      // before the reduction.
      std::int64_t sum = 0;
      for (std::size_t i = 0; i < 150; ++i)
        sum += std::int64_t{vector[i]} * entry.weights[i];
      // The unsigned cast keeps the sum modulo 2^32 and the signed one reads those bits as two's
      // complement, so 2^31 becomes -2^31. Each sum wraps before it enters the maximum; taking the
      // maximum first could pick another winner once sums overflow.
      best = std::max(best, static_cast<std::int32_t>(static_cast<std::uint32_t>(sum)));
    }
    scores.push_back(best);
  }
  return scores;
}

// Exact equality is fair even for overflowing sums: addition modulo 2^32 gives the same result in
// whatever order a kernel adds its lanes.
void expect_every_path_matches(std::span<const QuantisedVector> vectors,
                               std::span<const ModelEntry> entries) {
  const std::vector<std::int32_t> expected = brute_match(vectors, entries);
  for (const MatchPath path : available_paths()) {
    SCOPED_TRACE(path_name(path));
    // The filler makes a slot that a kernel left unwritten, such as the last of an odd number of
    // entries, show up as a mismatch.
    std::vector<std::int32_t> scores(entries.size(), 12345);
    match_scores(vectors, entries, scores, path);
    EXPECT_EQ(scores, expected);
  }
}

TEST(MatchPaths, EveryAvailablePathGivesTheScoresOfTheSlowSum) {
  // Values over the whole 16-bit range, so that sums leave the 32-bit range too; the vector
  // count around five and the entry count around even and odd exercise every kernel branch.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> value(-32768, 32767);
  const auto random_vector = [&] {
    QuantisedVector v;
    for (auto& x : v)
      x = static_cast<std::int16_t>(value(rng));
    return v;
  };
  // Zero vectors and zero entries are valid calls, not errors: the first must give no_match for
  // each entry, the second an empty result.
  for (const std::size_t vector_count : {0u, 1u, 2u, 4u, 5u, 6u, 9u})
    for (const std::size_t entry_count : {0u, 1u, 2u, 3u, 8u, 261u}) {
      SCOPED_TRACE(std::to_string(vector_count) + " vectors, " + std::to_string(entry_count) +
                   " entries");
      std::vector<QuantisedVector> vectors(vector_count);
      for (auto& v : vectors)
        v = random_vector();
      std::vector<ModelEntry> entries(entry_count);
      for (auto& e : entries)
        e.weights = random_vector();
      expect_every_path_matches(vectors, entries);
    }

  // A vector of extremes in every lane, where the pairwise products alone reach 2^31.
  QuantisedVector extreme;
  // Against the template of -32768 each product is 2^30, and two neighbours add up to 2^31, one
  // more than a signed 32-bit lane holds. The whole sum is 150 * 2^30 = 37 * 2^32 + 2^31, so it
  // wraps to -2^31. The template of ones gives -32768 * 150 = -4915200 and needs no wrap.
  extreme.fill(-32768);
  std::vector<ModelEntry> entries(3);
  entries[0].weights.fill(-32768);
  entries[1].weights.fill(32767);
  entries[2].weights.fill(1);
  const std::vector<QuantisedVector> vectors(5, extreme);
  expect_every_path_matches(vectors, entries);
}

// Compares the kernels on features of drawn glyphs, then whole guesses. Confidence and margin may
// be compared as exact floats because they start from integer scores that are equal on each path.
TEST(MatchPaths, EveryAvailablePathGivesTheSameScoresOnDrawnGlyphs) {
  const std::vector<ModelEntry> table = test::full_size_table();
  GrayImage plane(400, 60, 10);
  std::vector<Component> boxes;
  std::size_t x = 2;
  for (const std::uint8_t label : test::table_labels) {
    // Heights stay between 10 and 40 and so fit the 60 rows from row 3 down. The first glyph has x
    // = 2, h = 12, w = 7; the next starts at x = 13 with h = 23, w = 12.
    const std::size_t h = 10 + (x % 31);
    const std::size_t w = h / 2 + 1;
    boxes.push_back(test::stamp_glyph(plane, x, 3, w, h, label));
    x += w + 4;
  }
  boxes.push_back(Component{0, 0, 0, 59, 0}); // at the left edge: four variants
  for (const Component& box : boxes) {
    const std::vector<QuantisedVector> vectors = quantise_features(glyph_features(plane, box));
    expect_every_path_matches(vectors, table);
    const Classifier classifier{table};
    const GlyphGuess reference = classify_with(classifier, plane, box, MatchPath::scalar);
    for (const MatchPath path : available_paths()) {
      const GlyphGuess guess = classify_with(classifier, plane, box, path);
      EXPECT_EQ(guess.confidence, reference.confidence) << path_name(path);
      EXPECT_EQ(guess.margin, reference.margin) << path_name(path);
      EXPECT_EQ(guess.label, reference.label) << path_name(path);
    }
  }
}

// Quantised unit vectors the way glyph features give them, from random values.
std::vector<QuantisedVector> random_unit_vectors(std::mt19937& rng, std::size_t count) {
  // Normal components divided by the vector's length give directions spread evenly over the unit
  // sphere, where uniform components would favour the corners of the cube.
  std::normal_distribution<float> value(0.0f, 1.0f);
  GlyphFeatures features(count);
  for (FeatureVector& f : features) {
    float squares = 0.0f;
    for (float& x : f) {
      x = value(rng);
      squares += x * x;
    }
    for (float& x : f)
      x /= std::sqrt(squares);
  }
  return quantise_features(features);
}

// The vectors a classification meets and those hardest for the bounds: drawn glyphs of every
// label at several sizes (some at the plane's edge, with fewer frame variants), random unit
// vectors, and each template itself as a unit vector, which the basis describes almost whole.
std::vector<std::vector<QuantisedVector>> bound_cases(std::span<const ModelEntry> table) {
  std::vector<std::vector<QuantisedVector>> cases;
  for (const std::size_t h : {8u, 11u, 16u, 23u, 34u})
    for (const std::uint8_t label : test::table_labels) {
      GrayImage plane(h + 6, h + 6, 12);
      // Even heights are drawn into the plane's corner, odd ones three pixels in. The width is
      // 0.55 of the height, rounded: h = 11 gives (121 + 10) / 20 = 6.
      const std::size_t at = h % 2 == 0 ? 0 : 3;
      const Component box = test::stamp_glyph(plane, at, at, (h * 11 + 10) / 20, h, label, 180);
      std::vector<QuantisedVector> vectors = quantise_features(glyph_features(plane, box));
      // An empty list is left out because bound refuses it, which would fail the assertion in the
      // test that walks these cases.
      if (!vectors.empty())
        cases.push_back(std::move(vectors));
    }
  std::mt19937 rng(5);
  // Counts stop at five because bound refuses six vectors. Eight draws for each count make 40
  // cases.
  for (const std::size_t count : {1u, 2u, 3u, 4u, 5u})
    for (int i = 0; i < 8; ++i)
      cases.push_back(random_unit_vectors(rng, count));
  // Each chosen template is scaled to length one from its integer weights, so it needs at least
  // one nonzero weight. Matched with itself it comes close to a perfect score, where an
  // underestimating bound would do the most harm.
  for (std::size_t e = 0; e < table.size(); e += 3) {
    GlyphFeatures own(1);
    double squares = 0.0;
    for (const std::int16_t w : table[e].weights)
      squares += static_cast<double>(w) * w;
    for (std::size_t i = 0; i < grid_size; ++i)
      own[0][i] = static_cast<float>(table[e].weights[i] / std::sqrt(squares));
    cases.push_back(quantise_features(own));
  }
  return cases;
}

// Pruning depends on both properties: a bound below the true score could discard the winning
// template, and bounds that differ between paths could make guesses depend on the machine.
TEST(MatchBounds, NeverBelowTheScoreAndTheSameOnEveryPath) {
  const std::vector<ModelEntry> drawn = test::full_size_table();
  for (const std::span<const ModelEntry> table :
       {builtin_model(), std::span<const ModelEntry>(drawn)}) {
    const MatchBounds bounds(table);
    ASSERT_TRUE(bounds.usable());
    std::size_t tight = 0;
    for (const std::vector<QuantisedVector>& vectors : bound_cases(table)) {
      const std::vector<std::int32_t> scores = brute_match(vectors, table);
      // The output buffer has to hold padded_size() floats, not table.size(). Only the leading
      // table.size() values belong to entries, and only those are checked.
      std::vector<float> reference(bounds.padded_size());
      ASSERT_TRUE(bounds.bound(vectors, reference, MatchPath::scalar));
      for (std::size_t e = 0; e < table.size(); ++e) {
        // Double holds each float and each 32-bit integer exactly. Comparing in float could round
        // the score and hide or invent a small violation.
        ASSERT_GE(static_cast<double>(reference[e]), static_cast<double>(scores[e]))
            << "entry " << e;
        // Within a fifth of a perfect match: loose bounds would prune nothing.
        tight += reference[e] - static_cast<float>(scores[e]) < 0.2f * 4161409.0f ? 1u : 0u;
      }
      for (const MatchPath path : available_paths()) {
        // The filler exposes slots the kernel did not write. memcmp asks for equal bits, which is
        // stricter than ==, as that takes 0.0 and -0.0 for the same.
        std::vector<float> values(bounds.padded_size(), -1.0f);
        ASSERT_TRUE(bounds.bound(vectors, values, path));
        ASSERT_EQ(0, std::memcmp(values.data(), reference.data(), table.size() * sizeof(float)))
            << path_name(path);
      }
    }
    // Asks for more than 40 tight bounds per entry on average over the cases. Tight means less
    // than about 832282 raw units above the score, a fifth of 127 * 32767 = 4161409.
    EXPECT_GT(tight, table.size() * 40);
  }
}

// Bounds can be refused for the table, through usable(), or for the vectors, through the result of
// bound, so a caller has to look at both. Refusal costs only speed: the guess must stay the same.
TEST(MatchBounds, WhatTheyCannotDescribeExactlyIsMatchedWhole) {
  // Templates far longer than unit grids scaled by 127: their sums could leave the range where
  // every integer score has its own normalised score.
  std::vector<ModelEntry> long_templates = test::full_size_table();
  // The factor keeps the weights inside 16 bits: in a template of length about 127 no weight is
  // much above 127, and 127 * 40 = 5080.
  for (ModelEntry& entry : long_templates)
    for (std::int16_t& w : entry.weights)
      w = static_cast<std::int16_t>(w * 40);
  const MatchBounds unusable(long_templates);
  EXPECT_FALSE(unusable.usable());
  // Five zero vectors are neither too many nor too long, so this refusal is about the table.
  const std::vector<QuantisedVector> five(5, QuantisedVector{});
  std::vector<float> values(unusable.padded_size());
  EXPECT_FALSE(unusable.bound(five, values, MatchPath::scalar));
  EXPECT_FALSE(MatchBounds(std::span<const ModelEntry>{}).usable());

  const MatchBounds bounds(builtin_model());
  std::vector<float> out(bounds.padded_size());
  // A usable table still refuses some input: no vectors at all, vectors filled with 32767, which
  // are about 12 times as long as a unit vector, and more than five vectors.
  EXPECT_FALSE(bounds.bound({}, out, MatchPath::scalar));
  QuantisedVector loud;
  loud.fill(32767);
  EXPECT_FALSE(bounds.bound(std::vector<QuantisedVector>(5, loud), out, MatchPath::scalar));
  EXPECT_FALSE(
      bounds.bound(std::vector<QuantisedVector>(6, QuantisedVector{}), out, MatchPath::scalar));

  // Such a table still classifies, by matching every template.
  const Classifier classifier{long_templates};
  const PlaceCache cache(long_templates);
  GrayImage plane(30, 30, 5);
  const Component box = test::stamp_glyph(plane, 3, 3, 11, 20, '4', 170);
  // This call carries a cache whose bounds are unusable, the next carries none. Both must come
  // down to matching each template, so the floats are compared exactly.
  const GlyphGuess cached = classify_with(classifier, plane, box, detected_vector_path(), &cache);
  const GlyphGuess whole = classify_with(classifier, plane, box, detected_vector_path());
  EXPECT_EQ(cached.label, '4');
  EXPECT_EQ(cached.label, whole.label);
  EXPECT_EQ(cached.confidence, whole.confidence);
  EXPECT_EQ(cached.margin, whole.margin);
}

// A six whose whole glyph cannot settle it against an eight that differs only in its upper rows,
// where the settlement asks how far the third class is. With bounds, a third class close below the
// eight is left unmatched until the settlement asks for it.
TEST(MatchBounds, ASixSettledOnItsUpperRowsAsMatchingEveryTemplate) {
  GrayImage plane(20, 28, 0);
  const Component box = test::stamp_glyph(plane, 4, 4, 11, 20, '6', 200);
  const ModelEntry six = test::entry_from_box(plane, box, '6', 0);
  // Copies the six and adds a fixed amount to cells numbered row * 10 + column. Cells 9 and 19 end
  // rows 0 and 1, inside the upper rows 0 to 7; 139 and 149 end rows 13 and 14, outside them. All
  // other cells are shared, which keeps the labels close on the whole glyph.
  const auto varied = [&](std::uint8_t label, std::initializer_list<std::size_t> cells, int by) {
    ModelEntry entry = six;
    entry.label = label;
    for (const std::size_t i : cells)
      entry.weights[i] = static_cast<std::int16_t>(entry.weights[i] + by);
    return entry;
  };
  const ModelEntry eight = varied('8', {9, 19}, 36);        // upper right
  const ModelEntry near_five = varied('5', {139, 149}, 82); // lower right, just below the eight
  const ModelEntry one = test::glyph_entry('1', 0, 6, 20);
  struct Case {
    std::vector<ModelEntry> table;
    std::uint8_t state;
  };
  // State 1 means that the upper rows settled the close pair, state 0 that they did not. The five
  // adds a third class close behind, so the same glyph goes from 1 to 0.
  for (const Case& c : {Case{{six, eight, one}, 1}, Case{{six, eight, one, near_five}, 0}}) {
    SCOPED_TRACE(c.table.size());
    const Classifier classifier{c.table};
    const PlaceCache cache(c.table);
    // With unusable bounds each template would be matched anyway, and the comparison below would
    // prove nothing.
    ASSERT_TRUE(cache.bounds().usable());
    const GlyphGuess whole = classify_with(classifier, plane, box, MatchPath::scalar);
    ASSERT_EQ(whole.label, '6');
    ASSERT_EQ(whole.state, c.state);
    for (const MatchPath path : available_paths()) {
      // In the second case, a run that settled the six without first matching the five left out by
      // its bound would report state 1 here.
      const GlyphGuess bounded = classify_with(classifier, plane, box, path, &cache);
      EXPECT_EQ(bounded.state, whole.state) << path_name(path);
      EXPECT_EQ(bounded.label, whole.label) << path_name(path);
      EXPECT_EQ(bounded.confidence, whole.confidence) << path_name(path);
      EXPECT_EQ(bounded.margin, whole.margin) << path_name(path);
    }
  }
}

// Slot i of the output belongs to listed[i], not to the entry's place in the table. The list need
// be neither sorted nor unique.
TEST(MatchPaths, ListedEntriesScoreAsTheWholeTable) {
  const std::span<const ModelEntry> table = builtin_model();
  std::mt19937 rng(3);
  const std::vector<QuantisedVector> vectors = random_unit_vectors(rng, 5);
  const std::vector<std::int32_t> all = brute_match(vectors, table);
  // Repeats, odd counts and the last entry, in no order.
  const std::vector<std::uint16_t> listed = {260, 3, 3, 0, 77, 12, 199};
  for (const MatchPath path : available_paths()) {
    std::vector<std::int32_t> scores(listed.size(), 12345);
    match_listed(vectors, table, listed, scores, path);
    for (std::size_t i = 0; i < listed.size(); ++i)
      EXPECT_EQ(scores[i], all[listed[i]]) << path_name(path) << " entry " << listed[i];
  }
  // The last index of the built-in table is 260, so 261 is the first one past it and has to throw,
  // not read beyond the table.
  std::vector<std::int32_t> one(1);
  EXPECT_THROW(
      match_listed(vectors, table, std::vector<std::uint16_t>{261}, one, MatchPath::scalar),
      InvariantFailure);
}

// match_scores returns the path it ran, which shows that a request is not quietly served by
// another one. A path the machine lacks throws, so callers must ask vector_path_available first or
// take detected_vector_path.
TEST(MatchPaths, TheChosenPathIsTheOneThatRuns) {
  const std::vector<QuantisedVector> vectors(5);
  const std::vector<ModelEntry> entries(4);
  std::vector<std::int32_t> scores(entries.size());
  for (const MatchPath path : all_paths) {
    SCOPED_TRACE(path_name(path));
    if (vector_path_available(path))
      EXPECT_EQ(match_scores(vectors, entries, scores, path), path);
    else
      EXPECT_THROW(match_scores(vectors, entries, scores, path), InvariantFailure);
  }
  EXPECT_TRUE(vector_path_available(detected_vector_path()));
#if defined(__x86_64__) || defined(_M_X64)
  // SSE2 belongs to the x86-64 baseline, so a 64-bit build must find it and never settle for
  // scalar.
  EXPECT_TRUE(vector_path_available(MatchPath::sse2));
  EXPECT_NE(detected_vector_path(), MatchPath::scalar);
#endif
  if (vector_path_available(MatchPath::avx2)) {
    EXPECT_EQ(detected_vector_path(), MatchPath::avx2);
  }
}

TEST(AspectMatches, AcceptsRatiosWithinAFactorOfEToThePower045) {
  struct Case {
    float ratio;
    bool matches;
  };
  for (const Case c : {Case{1.0f, true}, Case{1.5f, true}, Case{1.0f / 1.5f, true},
                       Case{1.6f, false}, Case{1.0f / 1.6f, false}, Case{2.0f, false}}) {
    SCOPED_TRACE(c.ratio);
    EXPECT_EQ(aspect_matches(0.5f * c.ratio, 0.5f), c.matches);
  }
  // The ends are the last floats whose correctly rounded logarithm is within 0.45.
  const float lowest = 0x1.467734p-1f, highest = 0x1.917ce8p+0f;
  // nextafter moves one float outwards, so each pair pins its boundary to a single float. NaN must
  // be refused too; a condition written as "not outside the range" would let it through.
  EXPECT_TRUE(aspect_matches(lowest, 1.0f));
  EXPECT_FALSE(aspect_matches(std::nextafter(lowest, 0.0f), 1.0f));
  EXPECT_TRUE(aspect_matches(highest, 1.0f));
  EXPECT_FALSE(aspect_matches(std::nextafter(highest, 2.0f), 1.0f));
  EXPECT_FALSE(aspect_matches(std::nanf(""), 1.0f));
  // Near both boundaries the answer agrees with this machine's logarithm.
  for (const float boundary : {1.568312f, 1.0f / 1.568312f})
    for (int step = -2000; step <= 2000; ++step) {
      // Relative steps of 1e-7 are close to the spacing of floats here, so the 4001 ratios cover
      // about 0.02 percent on either side almost float by float.
      const float ratio = boundary * (1.0f + static_cast<float>(step) * 1e-7f);
      EXPECT_EQ(aspect_matches(ratio, 1.0f), std::fabs(std::log(ratio)) <= 0.45f) << ratio;
    }
}

// The halves tell this rounding from others: 0.5 * 32767 = 16383.5 would truncate to 16383, and
// adding a half and taking the floor would turn -16383.5 into -16383. The rule is symmetric about
// zero, so -1.0 gives -32767, not -32768.
TEST(QuantiseValue, RoundsHalvesAwayFromZero) {
  struct Case {
    float value; // times 32767
    std::int16_t expected;
  };
  for (const Case c : {Case{0.5f, 16384},   // 16383.5
                       Case{-0.5f, -16384}, // -16383.5
                       Case{0.2f, 6553},    // 6553.4
                       Case{-0.2f, -6553},  // -6553.4
                       Case{0.25f, 8192},   // 8191.75
                       Case{1.0f, 32767},   //
                       Case{-1.0f, -32767}, //
                       Case{0.0f, 0}}) {    //
    SCOPED_TRACE(c.value);
    EXPECT_EQ(quantise_value(c.value), c.expected);
    // Whole vectors are quantised several values at a time: every place, the last ones too.
    GlyphFeatures features(1);
    features[0].fill(c.value);
    const std::vector<QuantisedVector> quantised = quantise_features(features);
    for (const std::int16_t q : quantised.at(0))
      ASSERT_EQ(q, c.expected);
  }
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  GlyphFeatures features(5);
  for (FeatureVector& f : features)
    for (float& x : f)
      x = value(rng);
  // Differing values reveal a result written to the wrong place, which a vector filled with one
  // value cannot.
  const std::vector<QuantisedVector> quantised = quantise_features(features);
  for (std::size_t v = 0; v < features.size(); ++v)
    for (std::size_t i = 0; i < grid_size; ++i)
      ASSERT_EQ(quantised[v][i], quantise_value(features[v][i])) << v << " " << i;
}

// A box whose 15 x 10 cells are uniform blocks of cw x ch pixels holding 128 + weight.
Component draw_template(GrayImage& plane, const ModelEntry& entry, std::size_t cw, std::size_t ch) {
  // Replaces the caller's plane. Three pixels of grey 128 surround the box, whose edges are
  // inclusive: cw = 2, ch = 3 gives a 26 x 51 plane and a box over columns 3 to 22 and rows 3 to
  // 47, so 20 x 45. Weights have to lie within -128 ... 127, or the grey value would wrap in its
  // byte.
  plane = GrayImage(10 * cw + 6, 15 * ch + 6, 128);
  for (std::size_t k = 0; k < 15; ++k)
    for (std::size_t c = 0; c < 10; ++c)
      test::fill_rect(plane, 3 + c * cw, 3 + k * ch, cw, ch,
                      static_cast<std::uint8_t>(128 + entry.weights[k * 10 + c]));
  return Component{3, 3, 2 + 10 * cw, 2 + 15 * ch, 0};
}

TEST(ClassScores, ADrawnTemplateScoresAboutOneForItsOwnClass) {
  // Template aspects equal to the drawn boxes: 20 x 45 for style 0, 30 x 45 for style 1.
  std::vector<ModelEntry> table = test::font_table();
  // A template is scored only if its aspect fits the box, so each style gets the width over height
  // of the boxes drawn for it.
  for (ModelEntry& entry : table)
    entry.aspect = entry.style == 0 ? 20.0f / 45.0f : 30.0f / 45.0f;
  const Classifier classifier{table};
  for (const ModelEntry& entry : table) {
    SCOPED_TRACE(std::string(1, static_cast<char>(entry.label)) + " style " +
                 std::to_string(entry.style));
    GrayImage plane;
    const Component box = draw_template(plane, entry, entry.style == 0 ? 2 : 3, 3);
    const ClassScores scores = classifier.class_scores(plane, box, entry.style);
    ASSERT_EQ(scores.present, 1u);
    const std::size_t own = class_index(entry.label);
    // A perfect match scores the template's length over 127.
    double squares = 0.0;
    for (const std::int16_t w : entry.weights)
      squares += w * w;
    // Integer weights put a template's length slightly off 127, so the expected score is computed
    // from the weights, not taken as 1.
    EXPECT_NEAR(scores.scores[own], std::sqrt(squares) / 127.0, 0.01);
    for (std::size_t c = 0; c < 11; ++c)
      if (c != own) {
        EXPECT_LT(scores.scores[c], scores.scores[own] - 0.05f) << "class " << c;
      }
  }
}

// Expected scores come from match_score, one entry at a time, and classes without a template of
// the style stay at no_score. Style 2 has no template at all, yet present is 1, because that flag
// depends on the glyph having feature vectors and not on the table.
TEST(ClassScores, LooksOnlyAtTemplatesOfTheRequestedStyle) {
  // Runs of both styles interleave; every template fits the box's aspect.
  std::vector<ModelEntry> table = {
      test::glyph_entry('1', 0, 10, 20), test::glyph_entry('7', 1, 10, 20),
      test::glyph_entry('3', 0, 10, 20), test::glyph_entry('#', 1, 10, 20)};
  GrayImage plane(20, 30);
  const Component box = test::stamp_glyph(plane, 4, 4, 10, 20, '3');
  const std::vector<QuantisedVector> vectors = quantise_features(glyph_features(plane, box));
  const Classifier classifier{table};
  struct Case {
    std::uint8_t style;
    std::vector<std::size_t> scored; // entries of the style
  };
  for (const Case& c : {Case{0, {0, 2}}, Case{1, {1, 3}}, Case{2, {}}}) {
    SCOPED_TRACE(static_cast<int>(c.style));
    std::array<float, 11> expected;
    expected.fill(no_score);
    for (const std::size_t e : c.scored)
      expected[class_index(table[e].label)] = normalised_score(match_score(vectors, table[e]));
    const ClassScores scores = classifier.class_scores(plane, box, c.style);
    EXPECT_EQ(scores.present, 1u);
    EXPECT_EQ(scores.scores, expected);
  }
}

// Separates three answers that a caller must not mix up: no_score for a class without a fitting
// template, 0.0 for a box that was compared but holds no contrast, and present = 0 for a box
// without feature vectors.
TEST(ClassScores, AnswersForBoxesWithoutAnyMatchableTemplate) {
  const std::vector<ModelEntry> table = test::font_table(); // aspects 0.48 and 0.71
  const Classifier classifier{table};
  GrayImage plane(60, 30, 40);
  std::array<float, 11> all_absent;
  all_absent.fill(no_score);

  // Aspect 2.0 fits no template.
  const ClassScores wide = classifier.class_scores(plane, Component{5, 5, 44, 24, 0}, 0);
  EXPECT_EQ(wide.present, 1u);
  EXPECT_EQ(wide.scores, all_absent);

  // A flat box fits every class with a zero score.
  const ClassScores flat = classifier.class_scores(plane, Component{5, 5, 14, 24, 0}, 0);
  // The box is 10 x 20 on uniform grey. Its aspect 0.5 fits the 0.48 templates, so zero here is a
  // computed score and differs from no_score.
  EXPECT_EQ(flat.present, 1u);
  for (const float score : flat.scores)
    EXPECT_EQ(score, 0.0f);

  // A box just right of the plane has no frame variant.
  EXPECT_EQ(classifier.class_scores(plane, Component{60, 5, 60, 24, 0}, 0).present, 0u);
}

TEST(ClassScores, FailsForALabelOutsideTheElevenClasses) {
  GrayImage plane(30, 30);
  const Component box = test::stamp_glyph(plane, 4, 4, 10, 21, '2');
  // '/' and ':' are the characters directly before '0' and after '9', so a label check that is off
  // by one shows up.
  for (const char label : {'A', ':', '/', '\0'}) {
    SCOPED_TRACE(static_cast<int>(label));
    std::vector<ModelEntry> table = test::font_table();
    table[3].label = static_cast<std::uint8_t>(label);
    const Classifier classifier{table};
    // Asking for the altered entry's own style makes sure that the call reaches it. One bad label
    // breaks the call even though the glyph is a plain two.
    EXPECT_THROW(classifier.class_scores(plane, box, table[3].style), InvariantFailure);
    EXPECT_THROW(classifier.classify(plane, box), InvariantFailure);
  }
}

// --- Place discrimination ---

TEST(PairContrast, AbsentForAnInvalidPlaceOrWithoutAGlyph) {
  const std::vector<ModelEntry> table = test::font_table();
  const Classifier classifier{table};
  GrayImage plane(30, 30);
  const Component box = test::stamp_glyph(plane, 4, 4, 10, 21, '6');
  struct Case {
    std::size_t start_row, end_row;
    bool present;
  };
  // A place is a half-open range of grid rows with start_row < end_row and end_row <= 15. So 0 ...
  // 15 is the whole grid and 14 ... 15 its last row, while 3 ... 3 is empty and 15 ... 16 lies
  // beyond the grid.
  for (const Case c :
       {Case{3, 3, false}, Case{5, 2, false}, Case{0, 16, false}, Case{15, 16, false},
        Case{0, 15, true}, Case{0, 8, true}, Case{14, 15, true}}) {
    SCOPED_TRACE(std::to_string(c.start_row) + " ... " + std::to_string(c.end_row));
    EXPECT_EQ(classifier.pair_contrast(plane, box, 0, '6', '8', c.start_row, c.end_row).has_value(),
              c.present);
  }
  // The place is valid, but the box lies in column 30 of a plane 30 wide, so there is nothing to
  // compare.
  EXPECT_FALSE(
      classifier.pair_contrast(plane, Component{30, 4, 30, 24, 0}, 0, '6', '8', 0, 8).has_value());
}

// The contrast is signed in favour of the first label, so swapping the labels must give the exact
// negative. For floats that is a fair demand, since a - b and b - a differ only in sign.
TEST(PairContrast, FavoursTheDrawnDigitOnItsPlace) {
  const std::vector<ModelEntry> table = test::font_table();
  const Classifier classifier{table};
  GrayImage plane(30, 30);
  const Component six = test::stamp_glyph(plane, 4, 4, 10, 21, '6');
  const std::optional<float> d = classifier.pair_contrast(plane, six, 0, '6', '8', 0, 8);
  ASSERT_TRUE(d.has_value());
  EXPECT_GT(*d, 0.1f);
  EXPECT_EQ(classifier.pair_contrast(plane, six, 0, '8', '6', 0, 8), -*d);
}

// A template's cut of the place, renormalised, and its dot product with a part, the slow way.
float brute_place_score(const PartVectors& parts, std::span<const ModelEntry> table,
                        std::uint8_t label, std::uint8_t style, DiffPlace place) {
  // Stays no_score if no template has this label and style, or if there are no parts.
  float best = no_score;
  for (const ModelEntry& entry : table) {
    if (entry.label != label || entry.style != style)
      continue;
    // Rows 0 ... 8 cover cells 0 to 79. Normalising has to follow the cut: a band of a template is
    // shorter than the whole, and one with small weights there would otherwise score low for its
    // length alone.
    std::vector<float> cut;
    for (std::size_t i = place.start_row * 10; i < place.end_row * 10; ++i)
      cut.push_back(static_cast<float>(entry.weights[i]));
    normalise_vector(cut);
    for (const std::vector<float>& part : parts) {
      // Negative zero is the true neutral start: -0.0 + x is x even for x = -0.0, which +0.0 would
      // turn into +0.0. Products are added in index order because float addition is not
      // associative and the result is compared exactly with place_score.
      float sum = -0.0f;
      for (std::size_t p = 0; p < cut.size(); ++p)
        sum += part[p] * cut[p];
      best = std::max(best, sum);
    }
  }
  return best;
}

// Templates are stored in groups of four lanes. Counts of 1, 3, 4, 5 and 10 leave 3, 1, 0, 3 and 2
// lanes unused, and an unused lane sums to zero, which would beat the negative scores if it
// entered the maximum.
TEST(PlaceScore, IsTheBestTemplateAndPaddedLanesNeverWin) {
  // Templates of the inverted glyph: every real sum is negative, the padded lanes hold zeros.
  GrayImage plane(30, 30, 200);
  const Component box{4, 4, 13, 24, 0};
  test::stamp_glyph(plane, 4, 4, 10, 21, '8', 0);
  GrayImage inverted = plane;
  for (auto& byte : inverted.bytes)
    byte = static_cast<std::uint8_t>(255 - byte);
  const PartVectors parts = part_vectors(glyph_features(plane, box), DiffPlace{0, 8});
  for (const std::size_t count : {1u, 3u, 4u, 5u, 10u}) {
    SCOPED_TRACE(count);
    std::vector<ModelEntry> table;
    for (std::size_t t = 0; t < count; ++t) {
      GrayImage shifted = inverted;
      // A column one pixel wide, with its own position and grey value, makes each template
      // different, so a wrong pick can change the score.
      test::fill_rect(shifted, 4 + t % 10, 4, 1, 21, static_cast<std::uint8_t>(60 + t));
      table.push_back(test::entry_from_box(shifted, box, '8', 0));
    }
    table.push_back(test::glyph_entry('8', 1, 10, 21)); // another style: not in the set
    const PartTemplates templates = part_templates(table, '8', 0, DiffPlace{0, 8});
    EXPECT_EQ(templates.count, count);
    EXPECT_EQ(templates.dim, 80u);
    // Five templates take 4 * 80 * 2 = 640 values: two groups, with 3 * 80 of the values as
    // padding.
    EXPECT_EQ(templates.values.size(), 4 * 80 * ((count + 3) / 4));
    const float score = place_score(parts, templates);
    EXPECT_LT(score, 0.0f);
    EXPECT_EQ(score, brute_place_score(parts, table, '8', 0, DiffPlace{0, 8}));
  }
}

// Eight rows of ten cells make 80 values, so a part of 79 would be read one past its end if
// place_score did not check the length first.
TEST(PlaceScore, FailsForPartsShorterThanThePlace) {
  const PartTemplates templates =
      part_templates(test::font_table(), '6', 0, DiffPlace{0, 8}); // dim 80
  const PartVectors short_parts = {std::vector<float>(79, 0.1f)};
  try {
    place_score(short_parts, templates);
    FAIL() << "no invariant failure";
  } catch (const InvariantFailure& failure) {
    EXPECT_EQ(failure.message(), "части короче места различия");
  }
  // One value fewer makes the array disagree with count and dim, and that has to be caught before
  // a full group is read.
  PartTemplates torn = templates;
  torn.values.pop_back();
  EXPECT_THROW(place_score(PartVectors{std::vector<float>(80, 0.1f)}, torn), InvariantFailure);
}

// A part of zeros scores 0 against both labels, so neither is favoured. If only one label has
// templates, the result is the largest finite float, signed in its favour; if neither has, as for
// eight against nine here, it is 0.
TEST(Contrast, FlatBandsAreEvenAndMissingLabelsDominate) {
  const std::vector<ModelEntry> table = test::font_table();
  const DiffPlace upper{0, 8};
  const PartVectors flat = {std::vector<float>(80, 0.0f)};
  EXPECT_EQ(contrast(flat, table, '6', '8', 0, upper), 0.0f);

  GrayImage plane(30, 30);
  const Component box = test::stamp_glyph(plane, 4, 4, 10, 21, '6');
  const PartVectors parts = part_vectors(glyph_features(plane, box), upper);
  std::vector<ModelEntry> only_six;
  for (const ModelEntry& entry : table)
    if (entry.label == '6')
      only_six.push_back(entry);
  EXPECT_EQ(contrast(parts, only_six, '6', '8', 0, upper), std::numeric_limits<float>::max());
  EXPECT_EQ(contrast(parts, only_six, '8', '6', 0, upper), -std::numeric_limits<float>::max());
  EXPECT_EQ(contrast(parts, only_six, '8', '9', 0, upper), 0.0f);
}

// Compares each cached set with a fresh part_templates of the same table, value by value, so a
// contrast starts from the same floats whether the cache is used or not.
TEST(PlaceCache, HoldsTheCutTemplatesOfEveryLabelStyleAndPlace) {
  const std::vector<ModelEntry> table = test::full_size_table();
  const PlaceCache cache(table);
  for (const DiffPlace place : PlaceCache::places)
    for (const std::uint8_t label : test::table_labels)
      for (std::uint8_t style = 0; style < 2; ++style) {
        SCOPED_TRACE(std::string(1, static_cast<char>(label)) + " style " + std::to_string(style) +
                     " rows " + std::to_string(place.start_row));
        const PartTemplates* cached = cache.find(label, style, place);
        // A null result means that the cache does not hold the set, so callers have to test for it
        // before use.
        ASSERT_NE(cached, nullptr);
        const PartTemplates built = part_templates(table, label, style, place);
        // Requires at least ten templates per label and style, so the equalities below cannot be
        // met by two empty sets.
        EXPECT_GT(built.count, 9u);
        EXPECT_EQ(cached->count, built.count);
        EXPECT_EQ(cached->dim, built.dim);
        EXPECT_EQ(cached->values, built.values);
      }
  // Places and styles the cache does not hold are built per call.
  EXPECT_EQ(cache.find('6', 0, DiffPlace{0, 15}), nullptr);
  // An unknown style is an ordinary miss even though the place is held, unlike the labels below,
  // which throw.
  EXPECT_EQ(cache.find('0', 2, DiffPlace{0, 8}), nullptr);
  // Labels outside the eleven classes break an invariant.
  for (const char label : {'A', ':', ' '})
    EXPECT_THROW(cache.find(static_cast<std::uint8_t>(label), 0, DiffPlace{0, 8}), InvariantFailure)
        << label;
}

TEST(PlaceCache, BuiltInTableAndACopyOfItGiveTheSameAnswers) {
  // The built-in table reads the cache, its copy builds its templates per call.
  const std::span<const ModelEntry> builtin = builtin_model();
  const std::vector<ModelEntry> copy(builtin.begin(), builtin.end());
  const Classifier original = builtin_classifier();
  const Classifier copied{copy};
  GrayImage plane(60, 40);
  const Component narrow = test::stamp_glyph(plane, 4, 4, 12, 28, '8');
  const Component wide = test::stamp_glyph(plane, 24, 4, 20, 28, '6');
  for (const Component& box : {narrow, wide})
    for (std::uint8_t style = 0; style < 2; ++style) {
      for (const DiffPlace place : PlaceCache::places)
        EXPECT_EQ(
            original.pair_contrast(plane, box, style, '8', '6', place.start_row, place.end_row),
            copied.pair_contrast(plane, box, style, '8', '6', place.start_row, place.end_row));
      const GlyphGuess a = original.classify(plane, box);
      const GlyphGuess b = copied.classify(plane, box);
      EXPECT_EQ(a.state, b.state);
      // State 2 means that there is no guess, so label and margin say nothing then.
      if (a.state != 2) {
        EXPECT_EQ(a.label, b.label);
        EXPECT_EQ(a.margin, b.margin);
      }
    }
}

// The cache changes two things at once: where the cut templates come from, and whether bounds may
// leave templates unmatched. Neither may show in any field of the guess.
TEST(PlaceCache, ClassifyGivesTheSameGuessesWithTemplatesCachedOrBuiltPerCall) {
  const std::vector<ModelEntry> table = test::full_size_table();
  const PlaceCache cache(table);
  const Classifier classifier{table};
  for (const std::size_t h : {12u, 20u, 31u})
    for (const std::uint8_t label : test::table_labels) {
      SCOPED_TRACE(std::string(1, static_cast<char>(label)) + " " + std::to_string(h) + " high");
      GrayImage plane(h + 10, h + 10, 5);
      const Component box = test::stamp_glyph(plane, 4, 4, (h * 11 + 10) / 20, h, label, 170);
      const GlyphGuess cached =
          classify_with(classifier, plane, box, detected_vector_path(), &cache);
      const GlyphGuess built = classify_with(classifier, plane, box, detected_vector_path());
      EXPECT_EQ(cached.state, built.state);
      EXPECT_EQ(cached.label, built.label);
      EXPECT_EQ(cached.style, built.style);
      EXPECT_EQ(cached.confidence, built.confidence);
      EXPECT_EQ(cached.margin, built.margin);
    }
}

TEST(BuiltOnce, TwoThreadsAskingFirstBuildItOnce) {
  std::atomic<int> builds = 0;
  std::atomic<int> waiting = 2;
  const auto use = [&] {
    // Each thread counts down and spins until the other has arrived, so both enter built_once
    // almost together. yield lets the other one run on a single core.
    --waiting;
    while (waiting > 0)
      std::this_thread::yield();
    // The address is returned because equal values would not prove that both threads got the same
    // object. Both run the same lambda. The next test also stores an int, so the stored value has
    // to depend on the type of the callable as well.
    return &built_once<int>([&] {
      ++builds;
      // Holds the build open so that the second caller arrives in the middle of it. That caller
      // has to wait, neither building again nor reading an unfinished value.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return 42;
    });
  };
  const int* first = nullptr;
  const int* second = nullptr;
  std::thread a([&] { first = use(); });
  std::thread b([&] { second = use(); });
  // Joining orders the threads' writes to first and second before the reads below, so these plain
  // pointers need no atomics.
  a.join();
  b.join();
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(first, second);
  EXPECT_EQ(*first, 42);

  // The process-wide cache itself is one object for every thread.
  const PlaceCache* cache_a = nullptr;
  const PlaceCache* cache_b = nullptr;
  std::thread c([&] { cache_a = &builtin_place_cache(); });
  std::thread d([&] { cache_b = &builtin_place_cache(); });
  c.join();
  d.join();
  EXPECT_EQ(cache_a, cache_b);
}

// An exception must not count as a finished build. The first call raises builds to 1 and throws,
// the second runs the builder again and stores 2, and the third returns that 2 without running it,
// so the count ends at 2.
TEST(BuiltOnce, AFailedBuildLeavesItUnbuiltForTheNextCaller) {
  int builds = 0;
  const auto build = [&] {
    if (++builds == 1)
      throw std::runtime_error("first build fails");
    return builds;
  };
  EXPECT_THROW(built_once<int>(build), std::runtime_error);
  EXPECT_EQ(built_once<int>(build), 2);
  EXPECT_EQ(built_once<int>(build), 2);
  EXPECT_EQ(builds, 2);
}

// --- Classification ---

struct ContrastCall {
  // One question to the contrast source: how far label beats other in this style on these rows.
  // The order of the two matters because a contrast is signed.
  std::uint8_t label, other, style;
  DiffPlace place;
  bool operator==(const ContrastCall&) const = default;
};

// Lets gtest print a call when a list differs. Labels are bytes meant to appear as characters, but
// the style is cast to int, as 0 or 1 would print as a control character.
std::ostream& operator<<(std::ostream& out, const ContrastCall& call) {
  return out << call.label << " over " << call.other << " style " << int{call.style} << " rows "
             << call.place.start_row << " ... " << call.place.end_row;
}

// One row of an invented table. An entry that is not compatible cannot win, whatever its score,
// but it still counts as a rival when the margin is taken.
struct Scored {
  std::uint8_t label;
  std::uint8_t style;
  float score; // normalised; no_score for none
  bool compatible = true;
};

// One scenario for guess_from_scores. The expected guess is written as confidence, margin, label,
// style, state. The calls are listed in the order they must be made, so a check that has to be
// skipped fails the case if it is asked for.
struct DecisionCase {
  std::string name;
  std::vector<Scored> entries;
  // Keyed by the label and then its rival. The default of 0.5 clears each threshold in these
  // cases, so a case needs to list only the contrasts that matter to it.
  std::map<std::pair<std::uint8_t, std::uint8_t>, float> contrasts; // others give 0.5
  GlyphGuess expected;
  std::vector<ContrastCall> calls;
};

// The end row is excluded, so these are rows 0 to 7, 7 to 14 and 5 to 9. In the cases below six
// and eight are told apart on the upper rows, eight and nine on the lower, eight and zero on the
// middle ones.
constexpr DiffPlace upper{0, 8};
constexpr DiffPlace lower{7, 15};
constexpr DiffPlace middle{5, 10};

// Drives the decision with invented scores and contrasts, without an image, so each rule can be
// met alone. The best compatible entry wins, and its margin is the lead over the best entry of
// another label. From 0.8 on, a label with place checks is then contrasted with the runner-up and
// its other confusables until a check fails or the pair proves too close.
TEST(GuessFromScores, FollowsTheClassificationRules) {
  // A failed check sets the margin to the contrast less the part of its threshold above 0.06. The
  // narrow six needs 0.1, so 0.08 gives 0.08 - 0.04 = 0.04 and 0.09 gives 0.05; zero over nine at
  // 0.01 gives 0.01. A lead as small as 0.03 is handled differently: state becomes 1 only between
  // six and eight, with a contrast of at least 0.1 and the third class far off. With 0.85 leading,
  // a third at 0.4 settles it and one at 0.8 does not.
  const std::vector<DecisionCase> cases = {
      {"margin is the lead over the best other class",
       {{'1', 0, 0.95f}, {'7', 0, 0.7f}, {'1', 0, 0.9f}},
       {},
       {0.95f, 0.25f, '1', 0, 0},
       {}},
      {"an incompatible template of another class can be the runner-up",
       {{'1', 0, 0.9f}, {'7', 0, 0.95f, false}},
       {},
       {0.9f, -0.05f, '1', 0, 0},
       {}},
      {"an incompatible template is never the guess",
       {{'4', 1, 0.99f, false}, {'4', 0, 0.85f}, {'2', 0, 0.6f}},
       {},
       {0.85f, 0.25f, '4', 0, 0},
       {}},
      {"the earlier of two equal entries wins",
       {{'3', 1, 0.9f}, {'5', 0, 0.9f}},
       {},
       {0.9f, 0.0f, '3', 1, 0},
       {}},
      {"no other class scored: margin 1", {{'2', 0, 0.85f}}, {}, {0.85f, 1.0f, '2', 0, 0}, {}},
      {"a seven has no place checks",
       {{'7', 0, 0.9f}, {'1', 0, 0.8f}},
       {},
       {0.9f, 0.1f, '7', 0, 0},
       {}},
      {"below 0.8 nothing is checked",
       {{'6', 0, 0.79f}, {'8', 0, 0.5f}},
       {{{'6', '8'}, 0.0f}},
       {0.79f, 0.29f, '6', 0, 0},
       {}},
      {"six over eight in the narrow style needs 0.1 and stops the checks",
       {{'6', 0, 0.9f}, {'8', 0, 0.7f}},
       {{{'6', '8'}, 0.08f}},
       {0.9f, 0.04f, '6', 0, 0},
       {{'6', '8', 0, upper}}},
      {"six over eight in the wide style needs 0.06, then zero is checked",
       {{'6', 1, 0.9f}, {'8', 1, 0.7f}},
       {{{'6', '8'}, 0.08f}},
       {0.9f, 0.2f, '6', 1, 0},
       {{'6', '8', 1, upper}, {'6', '0', 1, upper}}},
      {"eight over six needs only 0.06",
       {{'8', 0, 0.9f}, {'6', 0, 0.7f}},
       {{{'8', '6'}, 0.08f}},
       {0.9f, 0.2f, '8', 0, 0},
       {{'8', '6', 0, upper}, {'8', '9', 0, lower}, {'8', '0', 0, middle}}},
      {"a close six or eight settled by its upper rows",
       {{'8', 0, 0.85f}, {'6', 0, 0.82f}, {'3', 0, 0.4f}},
       {{{'8', '6'}, 0.12f}},
       {0.85f, 0.03f, '8', 0, 1},
       {{'8', '6', 0, upper}}},
      {"no third class at all also settles it",
       {{'6', 1, 0.85f}, {'8', 1, 0.84f}},
       {{{'6', '8'}, 0.1f}},
       {0.85f, 0.01f, '6', 1, 1},
       {{'6', '8', 1, upper}}},
      {"upper rows that do not favour it clearly leave it unsettled",
       {{'8', 0, 0.85f}, {'6', 0, 0.82f}, {'3', 0, 0.4f}},
       {{{'8', '6'}, 0.09f}},
       {0.85f, 0.03f, '8', 0, 0},
       {{'8', '6', 0, upper}}},
      {"a third class close behind leaves it unsettled",
       {{'8', 0, 0.85f}, {'6', 0, 0.82f}, {'3', 0, 0.8f}},
       {{{'8', '6'}, 0.3f}},
       {0.85f, 0.03f, '8', 0, 0},
       {{'8', '6', 0, upper}}},
      {"a close pair other than six and eight stays unsettled, without further checks",
       {{'0', 0, 0.9f}, {'9', 0, 0.87f}},
       {{{'0', '9'}, 0.5f}},
       {0.9f, 0.03f, '0', 0, 0},
       {{'0', '9', 0, lower}}},
      {"a zero whose runner-up is a one meets every confusable in order",
       {{'0', 0, 0.9f}, {'1', 0, 0.7f}},
       {},
       {0.9f, 0.2f, '0', 0, 0},
       {{'0', '6', 0, upper}, {'0', '9', 0, lower}, {'0', '8', 0, middle}}},
      {"a failing confusable check lowers the margin and stops the rest",
       {{'0', 0, 0.9f}, {'1', 0, 0.7f}},
       {{{'0', '9'}, 0.01f}},
       {0.9f, 0.01f, '0', 0, 0},
       {{'0', '6', 0, upper}, {'0', '9', 0, lower}}},
      {"the narrow six needs 0.1 over an eight among its confusables too",
       {{'6', 0, 0.9f}, {'5', 0, 0.6f}},
       {{{'6', '8'}, 0.09f}},
       {0.9f, 0.05f, '6', 0, 0},
       {{'6', '8', 0, upper}}},
      {"the runner-up is not checked again as a confusable",
       {{'9', 0, 0.9f}, {'8', 0, 0.8f}},
       {{{'9', '8'}, 0.07f}},
       {0.9f, 0.1f, '9', 0, 0},
       {{'9', '8', 0, lower}, {'9', '0', 0, lower}}},
      {"without a frame variant the first compatible entry is named, unscored",
       {{'5', 0, no_score, false}, {'#', 1, no_score}, {'3', 0, no_score}},
       {},
       {no_score, 1.0f, '#', 1, 0},
       {}},
  };

  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ModelEntry> table;
    std::vector<std::uint8_t> compatible;
    std::vector<std::int32_t> scores;
    for (const Scored& s : c.entries) {
      ModelEntry entry;
      entry.label = s.label;
      entry.style = s.style;
      table.push_back(entry);
      compatible.push_back(s.compatible ? 1 : 0);
      // Turns the readable score back into raw units, where 127 * 32767 = 4161409 is a perfect
      // match: 0.9 becomes 3745268. Rounding shifts the normalised score by about 1.2e-7 at most,
      // well inside the tolerance of 1e-6 below. no_score is a marker and maps to no_match without
      // scaling.
      scores.push_back(s.score == no_score
                           ? no_match
                           : static_cast<std::int32_t>(std::lround(s.score * 4161409.0)));
    }
    std::vector<ContrastCall> calls;
    // Logs each question before answering it from the case's map, so calls holds the full
    // sequence, including questions answered by the default.
    const ContrastSource contrast_of = [&](std::uint8_t label, std::uint8_t other,
                                           std::uint8_t style, DiffPlace place) {
      calls.push_back({label, other, style, place});
      const auto found = c.contrasts.find({label, other});
      return found == c.contrasts.end() ? 0.5f : found->second;
    };
    const GlyphGuess guess = guess_from_scores(table, compatible, scores, contrast_of);
    EXPECT_EQ(guess.label, c.expected.label);
    EXPECT_EQ(guess.style, c.expected.style);
    EXPECT_EQ(guess.state, c.expected.state);
    EXPECT_NEAR(guess.confidence, c.expected.confidence, 1e-6f);
    EXPECT_NEAR(guess.margin, c.expected.margin, 1e-6f);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(Classify, ReadsDrawnGlyphsOfBothStyles) {
  const std::vector<ModelEntry> table = test::font_table();
  const Classifier classifier{table};
  for (const std::size_t w : {15u, 21u})
    for (const std::uint8_t label : test::table_labels) {
      SCOPED_TRACE(std::string(1, static_cast<char>(label)) + " " + std::to_string(w) + " wide");
      // Another size and ink than the templates were drawn with.
      const std::size_t h = 30;
      GrayImage plane(w + 10, h + 10, 20);
      const Component box = test::stamp_glyph(plane, 5, 5, w, h, label, 180);
      const GlyphGuess guess = classifier.classify(plane, box);
      EXPECT_EQ(guess.state, 0);
      EXPECT_EQ(guess.label, label);
      // Both styles of the table are the same drawing stretched: their scores tie, and the
      // earlier, narrow template wins.
      EXPECT_EQ(guess.style, 0);
      EXPECT_GT(guess.confidence, 0.9f);
      EXPECT_GT(guess.margin, 0.0f);
    }
}

// A template's twin must not become its runner-up: rivals come from other classes only, or each
// margin here would fall to 0.
TEST(Classify, ATableOfEveryTemplateTwiceGivesTheGuessesAndScoresOfTheTableOnce) {
  // Twice the full-size table is more templates than a call keeps on the stack; the repeated
  // templates tie with the originals, so nothing may change.
  const std::vector<ModelEntry> once = test::full_size_table();
  std::vector<ModelEntry> twice;
  for (const ModelEntry& entry : once) {
    // The twin directly follows its original, so the order of labels and styles is kept and a tie
    // still goes to the same one.
    twice.push_back(entry);
    twice.push_back(entry);
  }
  ASSERT_GT(twice.size(), 512u);
  for (const std::size_t h : {14u, 27u})
    for (const std::uint8_t label : test::table_labels) {
      SCOPED_TRACE(std::string(1, static_cast<char>(label)) + " " + std::to_string(h) + " high");
      GrayImage plane(h + 10, h + 10, 5);
      const Component box = test::stamp_glyph(plane, 4, 4, (h * 11 + 10) / 20, h, label, 170);
      const GlyphGuess a = Classifier{once}.classify(plane, box);
      const GlyphGuess b = Classifier{twice}.classify(plane, box);
      ASSERT_EQ(a.state, b.state);
      // Two missing guesses would agree trivially, so each glyph has to get an answer.
      ASSERT_NE(a.state, 2);
      EXPECT_EQ(a.label, b.label);
      EXPECT_EQ(a.style, b.style);
      EXPECT_EQ(a.confidence, b.confidence);
      EXPECT_EQ(a.margin, b.margin);
      // A class score is the maximum over the templates of the class, which a duplicate cannot
      // move.
      for (std::uint8_t style = 0; style < 2; ++style) {
        const ClassScores x = Classifier{once}.class_scores(plane, box, style);
        const ClassScores y = Classifier{twice}.class_scores(plane, box, style);
        EXPECT_EQ(x.present, y.present);
        EXPECT_EQ(x.scores, y.scores);
      }
    }
}

// State 2 reports that no entry is compatible. For the built-in table ln(2.0 / 0.857) = 0.85, well
// past the limit of 0.45.
TEST(Classify, NoGuessWhenNoTemplateFitsTheAspect) {
  const std::vector<ModelEntry> table = test::font_table(); // aspects 0.48 and 0.71
  GrayImage plane(50, 30);
  const Component wide = test::stamp_glyph(plane, 2, 2, 40, 20, '0'); // aspect 2.0
  EXPECT_EQ(Classifier{table}.classify(plane, wide).state, 2);
  // No built-in template is wider than 0.857, so 2.0 lies beyond every one of them as well.
  EXPECT_EQ(builtin_classifier().classify(plane, wide).state, 2);
}

TEST(Classify, ABoxWithoutFrameVariantIsNamedButUnscored) {
  const std::vector<ModelEntry> table = test::font_table();
  GrayImage plane(30, 30);
  // Right of the plane, so no frame variant is kept; aspect 4/9 fits the style 0 templates.
  const Component box{30, 0, 33, 8, 0};
  // The box is 4 x 9: against 0.48 the logarithm is 0.08 and fits, against 0.71 it is 0.47 and
  // does not. The state is 0 as for an ordinary guess, so a caller has to recognise this case by
  // the confidence of no_score. The margin is 1 because no other class has a score.
  const GlyphGuess guess = Classifier{table}.classify(plane, box);
  EXPECT_EQ(guess.state, 0);
  EXPECT_EQ(guess.label, '#');
  EXPECT_EQ(guess.style, 0);
  EXPECT_EQ(guess.confidence, no_score);
  EXPECT_EQ(guess.margin, 1.0f);
}

} // namespace
} // namespace ocr
