// Selection of the templates: facility location per style and label (greedy, then improved by
// swaps), repeated while renderings of one label come close to being read as another.
#include "select.hpp"

#include "glyph.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>

namespace modelgen {

namespace {

// A match counts up to this score: beyond it a glyph is covered, and the choice turns to the
// glyphs that are not.
constexpr float covered = 0.95f;

// A rendering is in danger when the classifier reads it as another label with a confidence of
// at least `danger_score` and a margin of at least `danger_margin`: short of the acceptance
// levels of 0.8 and 0.06, so that sizes and faces between the rendered ones stay clear of a
// wrong reading.
constexpr float danger_score = 0.72f;
constexpr float danger_margin = 0.0f;

// A touching pair is in danger closer to the acceptance levels than a glyph: at the glyphs'
// levels the guard took out the best templates of '7' and '8' round after round, as many pairs
// of narrow digits resemble them a little, and the choice did not settle in 30 rounds.
constexpr float pair_danger_score = 0.76f;
constexpr float pair_danger_margin = 0.03f;

// How many times a rendering in danger is weighted up in its own label before the template of
// the other label that endangers it is taken out of the choice.
constexpr int weight_ups = 2;
constexpr std::uint32_t weight_up = 8;
constexpr int repair_rounds = 60;

// Among hinted glyphs 7 px wide some renderings of '5' and '6', or '6' and '8', differ in a few
// pixels, and the guard at the levels above passes them from one label to the other round after
// round. After `strict_rounds` a rendering is in danger only at the touching pairs' levels, which
// still lie short of acceptance.
constexpr int strict_rounds = 30;

// One style per face: a rendering whose best template of its own label and style scores `own`
// is read in the other style when a template of the same label in the other style scores more.
// Before the guard, each group is chosen `style_passes` times more, each template paying for
// every rendering of the other style that it scores within a slack of that rendering's `own`,
// times a rate, in the units of the coverage. The narrow style gives way: its templates pay
// `narrow_cost` within `narrow_slack`, for the '#' too, since most faces are of ordinary width
// and a narrow template that draws one of their glyphs costs a whole number. The wide style pays
// `style_cost` within `style_slack`, not for its '#' (with a cost on it the '#' of condensed
// faces came out wide and their numbers mixed the styles more often).
constexpr int style_passes = 3;
constexpr float style_slack = 0.02f;
constexpr std::uint64_t style_cost = 4;
constexpr float narrow_slack = 0.05f;
constexpr std::uint64_t narrow_cost = 16;

// What a template gains for a glyph it lets the reader accept (in the units of the coverage:
// ten-thousandths of a score).
constexpr std::uint32_t accept_bonus = 3000;

// Each chosen template is drawn once to the mean of the renderings it covers best with at
// least this score; the means join the candidates, and the later choices take them or not.
constexpr bool draw_means = true;
constexpr float mean_from = 0.80f;

// Candidates per group at most.
constexpr std::size_t max_candidates = 2000;

struct Group {
  std::uint8_t style = 0;
  std::size_t label = 0; // index in `labels`
  std::size_t count = 0;
  std::vector<std::size_t> samples;            // indices in the pool
  std::vector<ocr::QuantisedVector> quantised; // features of all samples, 5 per sample at most
  std::vector<std::size_t> first_vector;       // per sample, its first vector in `quantised`
  std::vector<ocr::ModelEntry> candidates;
  std::vector<std::uint32_t> weight; // per sample
  std::vector<bool> banned;          // per candidate
  std::vector<std::size_t> chosen;
  bool dirty = true;
  // Per sample, the best score of the templates of its own style and label in the last table
  // (normalised, up to `covered`); empty before the first table.
  std::vector<float> own;
  // Per sample, the best score of the last table's templates of the other labels, in either
  // style and whatever their aspect, as the classifier's margin counts it; empty before the
  // first table.
  std::vector<float> rival;
};

Group make_group(const Corpus& pool, std::uint8_t style, std::size_t l) {
  Group group;
  group.style = style;
  group.label = l;
  const Shape& shape = table_shape[style][l];
  group.count = shape.count;
  std::map<std::pair<float, std::array<std::int16_t, 150>>, std::size_t> seen;
  for (std::size_t s = 0; s < pool.samples.size(); ++s) {
    const Sample& sample = pool.samples[s];
    if (sample.style != style || sample.label != labels[l])
      continue;
    group.samples.push_back(s);
    group.first_vector.push_back(group.quantised.size());
    for (const ocr::QuantisedVector& v :
         ocr::quantise_features(ocr::glyph_features(sample.glyph.crop, sample.glyph.box)))
      group.quantised.push_back(v);
    group.weight.push_back(sample.weight);
    // Candidates: the distinct templates, each with the aspect it was measured with.
    // A stand-in widened to fill an empty style is a whole glyph as wide as it was made.
    ocr::ModelEntry entry = template_of(sample);
    if (!rounds_well(entry) || entry.aspect > max_template_aspect * std::max(1.0f, sample.widened))
      continue;
    if (seen.emplace(std::pair{entry.aspect, entry.weights}, group.candidates.size()).second)
      group.candidates.push_back(entry);
  }
  group.first_vector.push_back(group.quantised.size());
  // The choice weighs every candidate against every sample: past `max_candidates`, an even
  // spread of them (the pool's order: face, label, size, render style) stands for the rest.
  if (group.candidates.size() > max_candidates) {
    std::vector<ocr::ModelEntry> spread;
    for (std::size_t j = 0; j < max_candidates; ++j)
      spread.push_back(group.candidates[j * group.candidates.size() / max_candidates]);
    group.candidates = std::move(spread);
  }
  group.banned.assign(group.candidates.size(), false);
  if (group.candidates.size() < group.count)
    throw std::runtime_error("too few candidates for label " +
                             std::string(1, static_cast<char>(labels[l])) + " style " +
                             std::to_string(style));
  return group;
}

// Facility location: value[j * glyphs + i] is how well candidate j covers sample i (its score
// in ten-thousandths, up to `covered`, times the sample's weight); banned candidates are never
// chosen. Integer sums keep the choice exact and independent of the order of additions.
void choose(Group& group, const Group& other, const Corpus& pool) {
  const std::size_t n = group.candidates.size();
  const std::size_t glyphs = group.samples.size();
  std::vector<std::uint32_t> value(glyphs * n);
  std::vector<std::int32_t> scores(n);
  const ocr::MatchPath path = ocr::detected_vector_path();
  // What each candidate costs: the renderings of the same label in the other style that it
  // would draw to its style.
  std::vector<std::uint64_t> cost(n, 0);
  // The narrow style gives way to the wide one, '#' included: most faces are of ordinary width,
  // and a narrow template that draws one of their glyphs costs a whole number. The wide style
  // pays less, and not for its '#'.
  const bool narrow = group.style == 0;
  const bool costed = narrow || labels[group.label] != '#';
  const float slack = narrow ? narrow_slack : style_slack;
  const std::uint64_t rate = narrow ? narrow_cost : style_cost;
  for (std::size_t i = 0; costed && i < other.own.size(); ++i) {
    const std::span<const ocr::QuantisedVector> vectors(
        other.quantised.data() + other.first_vector[i],
        other.first_vector[i + 1] - other.first_vector[i]);
    ocr::match_scores(vectors, group.candidates, scores, path);
    const float aspect = ocr::box_aspect(pool.samples[other.samples[i]].glyph.box);
    for (std::size_t j = 0; j < n; ++j) {
      if (!ocr::aspect_matches(aspect, group.candidates[j].aspect))
        continue;
      const float over = ocr::normalised_score(scores[j]) - other.own[i] + slack;
      if (over > 0.0f)
        cost[j] += rate * pool.samples[other.samples[i]].weight *
                   static_cast<std::uint64_t>(std::lround(over * 10000.0f));
    }
  }
  for (std::size_t i = 0; i < glyphs; ++i) {
    const std::span<const ocr::QuantisedVector> vectors(
        group.quantised.data() + group.first_vector[i],
        group.first_vector[i + 1] - group.first_vector[i]);
    ocr::match_scores(vectors, group.candidates, scores, path);
    const float aspect = ocr::box_aspect(pool.samples[group.samples[i]].glyph.box);
    for (std::size_t j = 0; j < n; ++j) {
      if (group.banned[j] || !ocr::aspect_matches(aspect, group.candidates[j].aspect))
        continue;
      const float raw = ocr::normalised_score(scores[j]);
      const float score = std::clamp(raw, 0.0f, covered);
      // A template that lets the reader accept the glyph, against the other labels of the
      // last table, is worth more than its score alone.
      const bool accepts = !group.rival.empty() && raw >= 0.8f && raw - group.rival[i] >= 0.06f;
      value[j * glyphs + i] =
          group.weight[i] * (static_cast<std::uint32_t>(std::lround(score * 10000.0f)) +
                             (accepts ? accept_bonus : 0u));
    }
  }
  // A repeated choice starts from the previous one without its banned templates.
  std::vector<std::size_t> chosen;
  for (const std::size_t j : group.chosen)
    if (!group.banned[j])
      chosen.push_back(j);
  const bool repeated = !group.chosen.empty();
  auto usable = [&](std::size_t j) {
    return !group.banned[j] && std::find(chosen.begin(), chosen.end(), j) == chosen.end();
  };
  std::vector<std::uint32_t> best(glyphs, 0);
  for (const std::size_t j : chosen)
    for (std::size_t i = 0; i < glyphs; ++i)
      best[i] = std::max(best[i], value[j * glyphs + i]);
  for (std::size_t round = chosen.size(); round < group.count; ++round) {
    std::size_t pick = n;
    std::int64_t pick_gain = 0;
    for (std::size_t j = 0; j < n; ++j) {
      if (!usable(j))
        continue;
      const std::uint32_t* column = value.data() + j * glyphs;
      std::uint64_t covered_gain = 0;
      for (std::size_t i = 0; i < glyphs; ++i)
        covered_gain += column[i] > best[i] ? column[i] - best[i] : 0;
      const std::int64_t gain =
          static_cast<std::int64_t>(covered_gain) - static_cast<std::int64_t>(cost[j]);
      if (pick == n || gain > pick_gain) {
        pick_gain = gain;
        pick = j;
      }
    }
    if (pick == n)
      throw std::runtime_error("every candidate of a label is banned");
    chosen.push_back(pick);
    for (std::size_t i = 0; i < glyphs; ++i)
      best[i] = std::max(best[i], value[pick * glyphs + i]);
  }
  // Swaps: each template in turn is replaced by the candidate that covers most together with
  // the others, until no swap gains; a repeated choice only mends what its bans changed.
  std::vector<std::uint32_t> others(glyphs);
  for (int pass = 0; pass < (repeated ? 1 : 3); ++pass) {
    bool changed = false;
    for (std::size_t t = 0; t < chosen.size(); ++t) {
      std::fill(others.begin(), others.end(), 0u);
      for (std::size_t u = 0; u < chosen.size(); ++u)
        if (u != t)
          for (std::size_t i = 0; i < glyphs; ++i)
            others[i] = std::max(others[i], value[chosen[u] * glyphs + i]);
      auto total_with = [&](std::size_t j) {
        const std::uint32_t* column = value.data() + j * glyphs;
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < glyphs; ++i)
          total += std::max(others[i], column[i]);
        return static_cast<std::int64_t>(total) - static_cast<std::int64_t>(cost[j]);
      };
      std::size_t pick = chosen[t];
      std::int64_t pick_total = total_with(pick);
      for (std::size_t j = 0; j < n; ++j) {
        if (!usable(j))
          continue;
        const std::int64_t total = total_with(j);
        if (total > pick_total) {
          pick_total = total;
          pick = j;
        }
      }
      if (pick != chosen[t]) {
        chosen[t] = pick;
        changed = true;
      }
    }
    if (!changed)
      break;
  }
  std::sort(chosen.begin(), chosen.end(), [&](std::size_t a, std::size_t b) {
    return std::pair{group.candidates[a].aspect, a} < std::pair{group.candidates[b].aspect, b};
  });
  group.chosen = chosen;
  group.dirty = false;
}

// A template between its renderings covers them better than any one of them: the mean of the
// first feature grids of the renderings each chosen template covers best, at its aspect.
void add_means(Group& group, const Corpus& pool) {
  const ocr::MatchPath path = ocr::detected_vector_path();
  std::vector<ocr::ModelEntry> chosen;
  for (const std::size_t j : group.chosen)
    chosen.push_back(group.candidates[j]);
  std::vector<std::array<double, ocr::grid_size>> sums(chosen.size());
  for (auto& sum : sums)
    sum.fill(0.0);
  std::vector<std::size_t> members(chosen.size(), 0);
  std::vector<std::int32_t> scores(chosen.size());
  for (std::size_t i = 0; i < group.samples.size(); ++i) {
    const Sample& sample = pool.samples[group.samples[i]];
    const std::span<const ocr::QuantisedVector> vectors(
        group.quantised.data() + group.first_vector[i],
        group.first_vector[i + 1] - group.first_vector[i]);
    ocr::match_scores(vectors, chosen, scores, path);
    const float aspect = ocr::box_aspect(sample.glyph.box);
    std::size_t best = chosen.size();
    for (std::size_t t = 0; t < chosen.size(); ++t)
      if (ocr::aspect_matches(aspect, chosen[t].aspect) &&
          ocr::normalised_score(scores[t]) >= mean_from &&
          (best == chosen.size() || scores[t] > scores[best]))
        best = t;
    if (best == chosen.size())
      continue;
    const ocr::GlyphFeatures features = ocr::glyph_features(sample.glyph.crop, sample.glyph.box);
    for (std::size_t k = 0; k < ocr::grid_size; ++k)
      sums[best][k] += static_cast<double>(features[0][k]);
    ++members[best];
  }
  for (std::size_t t = 0; t < chosen.size(); ++t) {
    if (members[t] < 2)
      continue;
    double mean = 0.0, length = 0.0;
    for (const double v : sums[t])
      mean += v;
    mean /= static_cast<double>(ocr::grid_size);
    for (const double v : sums[t])
      length += (v - mean) * (v - mean);
    length = std::sqrt(length);
    if (length == 0.0)
      continue;
    ocr::ModelEntry entry = chosen[t];
    for (std::size_t k = 0; k < ocr::grid_size; ++k)
      entry.weights[k] =
          static_cast<std::int16_t>(std::lround((sums[t][k] - mean) / length * 127.0));
    // The mean keeps the aspect of the candidate it was drawn for, which was admitted with it.
    if (!rounds_well(entry))
      continue;
    group.candidates.push_back(entry);
    group.banned.push_back(false);
  }
  group.dirty = true;
}

// The entry classify takes for a glyph of this aspect: the first best score among the entries
// whose aspect fits; `table.size()` when none fits.
std::size_t top_entry(std::span<const ocr::ModelEntry> table, std::span<const std::int32_t> scores,
                      float aspect) {
  std::size_t top = table.size();
  for (std::size_t e = 0; e < table.size(); ++e)
    if (ocr::aspect_matches(aspect, table[e].aspect) &&
        (top == table.size() || scores[e] > scores[top]))
      top = e;
  return top;
}

// A rendering close to a wrong reading and the template that brings it there.
struct Danger {
  std::size_t group;  // of the rendering
  std::size_t sample; // index in that group
  std::size_t entry;  // index of the endangering template in the table
};

std::vector<Danger> find_dangers(const std::vector<Group>& groups,
                                 const std::vector<ocr::ModelEntry>& table, const Corpus& pool,
                                 float min_score, float min_margin, unsigned threads) {
  const ocr::PlaceCache places(table);
  const ocr::Classifier classifier{table};
  const ocr::MatchPath path = ocr::detected_vector_path();
  std::vector<std::pair<std::size_t, std::size_t>> all;
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (std::size_t i = 0; i < groups[g].samples.size(); ++i)
      all.emplace_back(g, i);
  std::vector<std::vector<Danger>> found(threads);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      std::vector<std::int32_t> scores(table.size());
      for (std::size_t a = t; a < all.size(); a += threads) {
        const auto [g, i] = all[a];
        const Group& group = groups[g];
        const Sample& sample = pool.samples[group.samples[i]];
        // Glyphs cut from numbers only weigh in the choice: the guard keeps to the renderings,
        // and the numbers themselves are read again, where a wrong one disqualifies the table.
        // A stand-in of an empty style is never drawn on a screen: its squeezed '0' may look
        // like any '1' (the real glyphs stay guarded against the stand-ins' templates).
        if (sample.cut_from_number || sample.widened != 1.0f)
          continue;
        const ocr::GlyphGuess guess =
            ocr::classify_with(classifier, sample.glyph.crop, sample.glyph.box, path, &places);
        if (guess.state == 2 || guess.label == sample.label || guess.confidence < min_score ||
            guess.margin < min_margin)
          continue;
        // The top entry, found as classify finds it: the first best compatible score.
        const std::span<const ocr::QuantisedVector> vectors(
            group.quantised.data() + group.first_vector[i],
            group.first_vector[i + 1] - group.first_vector[i]);
        ocr::match_scores(vectors, table, scores, path);
        const std::size_t top = top_entry(table, scores, ocr::box_aspect(sample.glyph.box));
        found[t].push_back({g, i, top});
      }
    });
  for (std::thread& worker : workers)
    worker.join();
  std::vector<Danger> dangers;
  for (const auto& part : found)
    dangers.insert(dangers.end(), part.begin(), part.end());
  std::sort(dangers.begin(), dangers.end(), [](const Danger& a, const Danger& b) {
    return std::pair{a.group, a.sample} < std::pair{b.group, b.sample};
  });
  for (const Danger& danger : dangers) {
    const Sample& sample = pool.samples[groups[danger.group].samples[danger.sample]];
    std::fprintf(stderr, "  '%c' style %u face %u em %u box %zux%zu near '%c'\n", sample.label,
                 sample.style, sample.face, sample.em, sample.glyph.box.width(),
                 sample.glyph.box.height(), table[danger.entry].label);
  }
  return dangers;
}

// The templates that bring a touching pair (or a piece of a glyph) near being read as one glyph:
// the top entry of each one in danger, found as classify finds it.
std::vector<std::size_t> find_pair_dangers(const std::vector<ocr::ModelEntry>& table,
                                           const Corpus& pairs, unsigned threads) {
  const ocr::PlaceCache places(table);
  const ocr::Classifier classifier{table};
  const ocr::MatchPath path = ocr::detected_vector_path();
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> found(threads);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      std::vector<std::int32_t> scores(table.size());
      for (std::size_t p = t; p < pairs.samples.size(); p += threads) {
        const ReadGlyph& glyph = pairs.samples[p].glyph;
        const ocr::GlyphGuess guess =
            ocr::classify_with(classifier, glyph.crop, glyph.box, path, &places);
        if (guess.state == 2 || guess.confidence < pair_danger_score ||
            guess.margin < pair_danger_margin)
          continue;
        const std::vector<ocr::QuantisedVector> vectors =
            ocr::quantise_features(ocr::glyph_features(glyph.crop, glyph.box));
        ocr::match_scores(vectors, table, scores, path);
        const std::size_t top = top_entry(table, scores, ocr::box_aspect(glyph.box));
        if (top < table.size())
          found[t].emplace_back(p, top);
      }
    });
  for (std::thread& worker : workers)
    worker.join();
  std::vector<std::pair<std::size_t, std::size_t>> all;
  for (const auto& part : found)
    all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  std::vector<std::size_t> entries;
  for (const auto& [p, entry] : all) {
    const Sample& pair = pairs.samples[p];
    std::fprintf(stderr, "  touching pair or piece face %u em %u box %zux%zu near '%c'\n",
                 pair.face, pair.em, pair.glyph.box.width(), pair.glyph.box.height(),
                 table[entry].label);
    entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  return entries;
}

// The group of the same label in the other style: groups are ordered by style, then label.
std::size_t other_group(const std::vector<Group>& groups, std::size_t g) {
  const std::size_t half = groups.size() / 2;
  return g < half ? g + half : g - half;
}

// Sets `own` of every sample: the best score, up to `covered`, of the table's templates of its
// style and label that fit its aspect (0 when none fits); and its `rival`.
void measure_own(std::vector<Group>& groups, const std::vector<ocr::ModelEntry>& table,
                 const Corpus& pool, unsigned threads) {
  const ocr::MatchPath path = ocr::detected_vector_path();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      std::vector<std::int32_t> scores(table.size());
      for (std::size_t g = t; g < groups.size(); g += threads) {
        Group& group = groups[g];
        group.own.assign(group.samples.size(), 0.0f);
        group.rival.assign(group.samples.size(), -1.0f);
        for (std::size_t i = 0; i < group.samples.size(); ++i) {
          const std::span<const ocr::QuantisedVector> vectors(
              group.quantised.data() + group.first_vector[i],
              group.first_vector[i + 1] - group.first_vector[i]);
          ocr::match_scores(vectors, table, scores, path);
          const float aspect = ocr::box_aspect(pool.samples[group.samples[i]].glyph.box);
          float rival = -1.0f;
          for (std::size_t e = 0; e < table.size(); ++e) {
            if (table[e].label != labels[group.label])
              rival = std::max(rival, ocr::normalised_score(scores[e]));
            else if (table[e].style == group.style && ocr::aspect_matches(aspect, table[e].aspect))
              group.own[i] =
                  std::max(group.own[i], std::min(covered, ocr::normalised_score(scores[e])));
          }
          group.rival[i] = rival;
        }
      }
    });
  for (std::thread& worker : workers)
    worker.join();
}

void choose_dirty(std::vector<Group>& groups, const Corpus& pool, unsigned threads) {
  std::vector<std::size_t> dirty;
  for (std::size_t g = 0; g < groups.size(); ++g)
    if (groups[g].dirty)
      dirty.push_back(g);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (std::size_t d = t; d < dirty.size(); d += threads)
        choose(groups[dirty[d]], groups[other_group(groups, dirty[d])], pool);
    });
  for (std::thread& worker : workers)
    worker.join();
}

std::vector<ocr::ModelEntry>
assemble_table(const std::vector<Group>& groups,
               std::vector<std::pair<std::size_t, std::size_t>>& from) {
  std::vector<ocr::ModelEntry> table;
  from.clear();
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (const std::size_t j : groups[g].chosen) {
      table.push_back(groups[g].candidates[j]);
      from.emplace_back(g, j);
    }
  return table;
}

} // namespace

std::vector<ocr::ModelEntry> select_table(const Corpus& pool, const Corpus& pairs,
                                          unsigned threads) {
  threads = std::max(1u, threads);
  std::vector<Group> groups;
  for (std::uint8_t style = 0; style < 2; ++style)
    for (std::size_t l = 0; l < labels.size(); ++l)
      groups.push_back(make_group(pool, style, l));
  std::vector<std::vector<int>> strikes(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g)
    strikes[g].assign(groups[g].samples.size(), 0);

  std::vector<std::pair<std::size_t, std::size_t>> from;
  std::vector<ocr::ModelEntry> table;
  choose_dirty(groups, pool, threads);
  if (draw_means) {
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
      workers.emplace_back([&, t] {
        for (std::size_t g = t; g < groups.size(); g += threads)
          add_means(groups[g], pool);
      });
    for (std::thread& worker : workers)
      worker.join();
  }
  for (int pass = 0; pass < style_passes; ++pass) {
    measure_own(groups, assemble_table(groups, from), pool, threads);
    for (Group& group : groups) {
      group.chosen.clear();
      group.dirty = true;
    }
    choose_dirty(groups, pool, threads);
  }
  for (int round = 0;; ++round) {
    choose_dirty(groups, pool, threads);
    table = assemble_table(groups, from);
    const bool strict = round < strict_rounds;
    const std::vector<Danger> dangers =
        find_dangers(groups, table, pool, strict ? danger_score : pair_danger_score,
                     strict ? danger_margin : pair_danger_margin, threads);
    // A pair has no group of its own to weigh up: the template that draws it is taken out.
    const std::vector<std::size_t> pair_dangers = find_pair_dangers(table, pairs, threads);
    std::fprintf(stderr, "round %d: %zu renderings in danger, %zu templates draw touching pairs\n",
                 round, dangers.size(), pair_dangers.size());
    if (dangers.empty() && pair_dangers.empty())
      break;
    for (const std::size_t entry : pair_dangers) {
      const auto [g, j] = from[entry];
      groups[g].banned[j] = true;
      groups[g].dirty = true;
    }
    if (round == repair_rounds)
      throw std::runtime_error("renderings stay in danger of a wrong reading");
    for (const Danger& danger : dangers) {
      Group& own = groups[danger.group];
      int& strike = strikes[danger.group][danger.sample];
      if (strike < weight_ups) {
        own.weight[danger.sample] *= weight_up;
        own.dirty = true;
      } else {
        const auto [g, j] = from[danger.entry];
        groups[g].banned[j] = true;
        groups[g].dirty = true;
      }
      ++strike;
    }
  }
  for (const Group& group : groups)
    std::fprintf(
        stderr, "style %u '%c': %zu renderings, %zu candidates, %zu banned\n", group.style,
        labels[group.label], group.samples.size(), group.candidates.size(),
        static_cast<std::size_t>(std::count(group.banned.begin(), group.banned.end(), true)));
  return table;
}

} // namespace modelgen
