// Splitting: each component is read whole; one that is not read with confidence and is wide
// enough for two glyphs is cut at up to three thin columns, recursively, and the cut whose
// weakest piece is read most confidently wins.
#include "split.hpp"

#include "check.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace ocr {

namespace {

constexpr float accepted_confidence = 0.8f;
constexpr float accepted_margin = 0.06f;
constexpr std::size_t cuts_tried = 3;
// A box narrower than this share of its height cannot hold two glyphs side by side.
constexpr float two_glyph_width = 0.45f;
// Cuts stay this share of the height (at least min_edge columns) away from either edge.
constexpr float edge_share = 0.2f;
constexpr std::size_t min_edge = 3;
constexpr std::size_t min_cut_height = 6;
// A column is thin enough to cut when its ink is at most this share of the heaviest column's.
constexpr float thin_column = 0.35f;

void check_box(const Component& box, std::size_t width, std::size_t height, std::size_t length) {
  check(box.x0 <= box.x1 && box.y0 <= box.y1 && box.x1 < width && box.y1 < height &&
            width * height == length,
        "рамка ", box.x0, ",", box.y0, "–", box.x1, ",", box.y1, " вне плоскости ", width, "×",
        height);
}

// The set mask pixels of a box, column by column: how many, their first and last row, and the
// ink under them. Splitting cuts a component recursively, and every piece's rows hold all the
// set pixels of its columns within the component's rows (a piece is their bounding box), so one
// profile of the component serves every piece: a piece's columns read in it give exactly what
// scanning the piece's rows would, without reading its area again for every cut tried.
struct ColumnProfile {
  struct Column {
    std::uint32_t count = 0;
    std::uint32_t ink = 0;
    std::size_t top = std::numeric_limits<std::size_t>::max();
    std::size_t bottom = 0;
  };
  std::size_t x0 = 0;
  std::vector<Column> columns;
};

// The ink sums stay 0 without an ink plane (a cut needs only the mask).
ColumnProfile profile_of(const Mask& mask, std::size_t plane_width, const Component& box,
                         const GrayImage* ink) {
  check_box(box, plane_width, plane_width == 0 ? 0 : mask.size() / plane_width, mask.size());
  if (ink)
    check(mask.size() == ink->bytes.size(), "маска длины ", mask.size(), " при плоскости длины ",
          ink->bytes.size());
  ColumnProfile profile{box.x0, std::vector<ColumnProfile::Column>(box.x1 - box.x0 + 1)};
  for (std::size_t y = box.y0; y <= box.y1; ++y) {
    const std::uint8_t* set = mask.data() + y * plane_width + box.x0;
    const std::uint8_t* value = ink ? ink->bytes.data() + y * plane_width + box.x0 : nullptr;
    const std::size_t width = profile.columns.size();
    for (std::size_t c = 0; c < width; ++c) {
      // A frame's box is mostly clear inside: eight clear bytes are passed at once.
      if (c + 8 <= width) {
        std::uint64_t eight;
        std::memcpy(&eight, set + c, sizeof eight);
        if (eight == 0) {
          c += 7;
          continue;
        }
      }
      if (set[c] != 0) {
        ColumnProfile::Column& column = profile.columns[c];
        ++column.count;
        if (value)
          column.ink += value[c];
        column.top = std::min(column.top, y);
        column.bottom = y;
      }
    }
  }
  return profile;
}

// Bounding box and count of the set mask pixels in columns first..last.
std::optional<Component> piece(const ColumnProfile& profile, std::size_t first, std::size_t last) {
  Component found{std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max(),
                  0, 0, 0};
  for (std::size_t x = first; x <= last; ++x) {
    const ColumnProfile::Column& column = profile.columns[x - profile.x0];
    if (column.count == 0)
      continue;
    found.x0 = std::min(found.x0, x);
    found.x1 = x;
    found.y0 = std::min(found.y0, column.top);
    found.y1 = std::max(found.y1, column.bottom);
    found.pixels += column.count;
  }
  if (found.pixels == 0)
    return std::nullopt;
  return found;
}

} // namespace

std::optional<GlyphGuess> accept_guess(const GlyphGuess& guess) {
  if (guess.state != guess_state::absent && guess.confidence >= accepted_confidence &&
      guess.margin >= accepted_margin)
    return guess;
  return std::nullopt;
}

namespace {

// Whether a box is high and wide enough to be cut, and how far from its edges.
std::optional<std::size_t> cut_edge(const Component& box) {
  const std::size_t height = box.y1 - box.y0 + 1;
  const float margin = std::ceil(static_cast<float>(height) * edge_share);
  const std::size_t edge = std::max(static_cast<std::size_t>(margin), min_edge);
  const std::size_t width = box.x1 - box.x0 + 1;
  if (height < min_cut_height || width <= 2 * edge)
    return std::nullopt;
  return edge;
}

std::vector<std::size_t> thin_columns(const ColumnProfile& profile, const Component& box,
                                      std::size_t edge) {
  const ColumnProfile::Column* columns_of_box = profile.columns.data() + (box.x0 - profile.x0);
  std::uint32_t heaviest_sum = 0;
  for (std::size_t c = 0; c < box.x1 - box.x0 + 1; ++c)
    heaviest_sum = std::max(heaviest_sum, columns_of_box[c].ink);
  const float heaviest = static_cast<float>(heaviest_sum);

  struct Cut {
    std::uint32_t sum;
    std::size_t distance; // twice the distance from the centre
    std::size_t x;
  };
  std::vector<Cut> cuts;
  for (std::size_t x = box.x0 + edge; x <= box.x1 - edge; ++x) {
    const std::uint32_t sum = columns_of_box[x - box.x0].ink;
    if (heaviest * thin_column >= static_cast<float>(sum)) {
      const std::size_t doubled = 2 * x;
      const std::size_t ends = box.x0 + box.x1;
      cuts.push_back({sum, doubled > ends ? doubled - ends : ends - doubled, x});
    }
  }
  std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) {
    return std::tie(a.sum, a.distance, a.x) < std::tie(b.sum, b.distance, b.x);
  });
  std::vector<std::size_t> columns;
  columns.reserve(cuts.size());
  for (const Cut& cut : cuts)
    columns.push_back(cut.x);
  return columns;
}

std::optional<std::pair<Component, Component>> cut_profile_at(const ColumnProfile& profile,
                                                              const Component& box, std::size_t x) {
  if (x <= box.x0 || x + 1 > box.x1)
    return std::nullopt;
  std::optional<Component> left = piece(profile, box.x0, x - 1);
  if (!left)
    return std::nullopt;
  std::optional<Component> right = piece(profile, x + 1, box.x1);
  if (!right)
    return std::nullopt;
  return std::pair{*left, *right};
}

// The profile of the component being split, made when a cut is first tried in it.
class ComponentProfile {
public:
  ComponentProfile(const GrayImage& ink, const Mask& mask, const Component& component)
      : ink_(ink), mask_(mask), component_(component) {}
  const ColumnProfile& get() {
    if (!made_)
      made_ = profile_of(mask_, ink_.width, component_, &ink_);
    return *made_;
  }

private:
  const GrayImage& ink_;
  const Mask& mask_;
  const Component& component_;
  std::optional<ColumnProfile> made_;
};

// Splits a box of the component whose profile is given.
SplitResult split_within(ComponentProfile& profile, const Component& box, const GlyphReader& read,
                         std::uint32_t& budget) {
  if (budget == 0)
    return SplitResult{}; // whole, no guess
  --budget;

  const GlyphGuess guess = read(box);
  if (accept_guess(guess))
    return SplitResult{false, guess, {GlyphCandidate{box, guess}}, guess.confidence};
  const SplitResult whole{true, guess, {}, 0.0f};
  // Confident but too close to the runner-up: cutting would not make it clearer.
  if (guess.state != guess_state::absent && guess.confidence >= accepted_confidence)
    return whole;
  const auto width = static_cast<float>(box.x1 - box.x0 + 1);
  const auto height = static_cast<float>(box.y1 - box.y0 + 1);
  if (height * two_glyph_width > width)
    return whole;

  const std::optional<std::size_t> edge = cut_edge(box);
  if (!edge)
    return whole;
  const ColumnProfile& columns_of_component = profile.get();
  const std::vector<std::size_t> columns = thin_columns(columns_of_component, box, *edge);
  std::optional<SplitResult> best;
  for (std::size_t i = 0; i < std::min(columns.size(), cuts_tried); ++i) {
    const auto pieces = cut_profile_at(columns_of_component, box, columns[i]);
    if (!pieces)
      continue;
    SplitResult left = split_within(profile, pieces->first, read, budget);
    if (left.whole)
      continue;
    SplitResult right = split_within(profile, pieces->second, read, budget);
    if (right.whole)
      continue;
    const float score = std::min(left.score, right.score);
    if (!best || score > best->score) {
      left.pieces.insert(left.pieces.end(), right.pieces.begin(), right.pieces.end());
      left.score = score;
      best = std::move(left);
    }
  }
  return best ? std::move(*best) : whole;
}

} // namespace

std::vector<std::size_t> cut_candidates(const GrayImage& ink, const Mask& mask,
                                        const Component& box) {
  const std::optional<std::size_t> edge = cut_edge(box);
  if (!edge)
    return {};
  check_box(box, ink.width, ink.height, ink.bytes.size());
  return thin_columns(profile_of(mask, ink.width, box, &ink), box, *edge);
}

std::optional<std::pair<Component, Component>> cut_at(const Mask& mask, std::size_t width,
                                                      const Component& box, std::size_t x) {
  if (box.y0 > box.y1 || width == 0)
    return std::nullopt;
  check_box(box, width, mask.size() / width, mask.size());
  if (x <= box.x0 || x + 1 > box.x1)
    return std::nullopt;
  return cut_profile_at(profile_of(mask, width, box, nullptr), box, x);
}

SplitResult split_component(const GrayImage& ink, const Mask& mask, const Component& box,
                            const GlyphReader& read, std::uint32_t& budget) {
  ComponentProfile profile(ink, mask, box);
  return split_within(profile, box, read, budget);
}

namespace {

// Glyph candidates of all components, sorted by (x0, y0); begin() is called before each
// component's first classification.
template <typename Begin>
std::vector<GlyphCandidate> split_each(const GrayImage& ink, const Mask& mask,
                                       const std::vector<Component>& components,
                                       const GlyphReader& read, Begin begin) {
  std::vector<GlyphCandidate> glyphs;
  glyphs.reserve(components.size());
  for (const Component& component : components) {
    begin();
    std::uint32_t budget = classification_budget;
    SplitResult result = split_component(ink, mask, component, read, budget);
    if (result.whole)
      glyphs.push_back(GlyphCandidate{component, result.guess});
    else
      glyphs.insert(glyphs.end(), result.pieces.begin(), result.pieces.end());
  }
  std::stable_sort(glyphs.begin(), glyphs.end(),
                   [](const GlyphCandidate& a, const GlyphCandidate& b) {
                     return a.box.x0 != b.box.x0 ? a.box.x0 < b.box.x0 : a.box.y0 < b.box.y0;
                   });
  return glyphs;
}

} // namespace

std::vector<GlyphCandidate> split_components(const GrayImage& ink, const Mask& mask,
                                             std::vector<Component> components,
                                             const GlyphReader& read) {
  return split_each(ink, mask, components, read, [] {});
}

std::vector<GlyphCandidate> split_components(const GrayImage& ink, const Mask& mask,
                                             std::vector<Component> components,
                                             const Classifier& classifier, Unsure unsure) {
  // Cuts at neighbouring columns often make the same piece (an empty column between them), and
  // a guess depends on the plane and the box alone: a box met again within a component takes
  // the guess it had, while the budget still counts the classification. The guesses are kept
  // for one component only, so a lookup scans at most its budget of boxes however many
  // components lie inside one another (marks inside a panel's frame).
  std::vector<GlyphCandidate> seen;
  seen.reserve(classification_budget);
  const GlyphReader read = [&](const Component& box) {
    for (const GlyphCandidate& earlier : seen)
      if (earlier.box == box)
        return earlier.guess;
    const GlyphGuess guess = unsure == Unsure::screened ? classify_screened(classifier, ink, box)
                                                        : classifier.classify(ink, box);
    seen.push_back(GlyphCandidate{box, guess});
    return guess;
  };
  return split_each(ink, mask, components, read, [&] { seen.clear(); });
}

} // namespace ocr
