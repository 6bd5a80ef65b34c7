// The reading of one capture: ink map, threshold, mask, components, splitting, assembly and
// the final choice, in this order.
#include "read.hpp"

#include "blind.hpp"
#include "check.hpp"
#include "ink.hpp"
#include "segment.hpp"
#include "split.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ocr {

void check_plane_limits(std::size_t width, std::size_t height) {
  constexpr std::uint64_t padded_limit = std::uint64_t{1} << 32;
  constexpr std::size_t max_side = 65536;
  constexpr std::uint64_t max_pixels = std::uint64_t{1} << 28;
  if (width == 0 || height == 0)
    return;
  const std::uint64_t w = width, h = height;
  check((w + 2) * (h + 2) < padded_limit, "вырезка ", width, "×", height,
        ": индекс точки не помещается в u32");
  check(width <= max_side && height <= max_side, "маска ", width, "×", height,
        ": точка не помещается в u32");
  check(w * h <= max_pixels, "вырезка ", width, "×", height, ": больше ", max_pixels, " точек");
}

const char* failure_kind_name(FailureKind kind) {
  switch (kind) {
  case FailureKind::TooSmall:
    return "too small";
  case FailureKind::Contested:
    return "contested";
  case FailureKind::Inconsistent:
    return "inconsistent";
  case FailureKind::TooLong:
    return "too long";
  case FailureKind::NoDigits:
    return "no digits";
  case FailureKind::AtEdge:
    return "at edge";
  case FailureKind::CapturesDisagree:
    return "captures disagree";
  }
  return "unknown failure";
}

namespace {

// Margins and factors of the final choice.
constexpr std::int32_t blind_margin = 20;
constexpr std::int32_t ink_margin = 30;
constexpr float reach_factor = 1.2f;
constexpr float far_rows_factor = 0.3f;

// The plane the ring check reads: the capture's brightness, held by the choice; a choice built
// without planes (assembly on its own) gives an empty one.
const GrayImage& brightness_of(const ChoiceInput& input) {
  static const GrayImage none;
  return input.planes ? input.planes->brightness : none;
}

struct Point {
  std::int64_t x;
  std::int64_t y;
};

template <typename Boxed> std::int64_t row_offset(const Boxed& box, Point p) {
  return std::max({signed_word(box.y0) - p.y, p.y - signed_word(box.y1), std::int64_t{0}});
}

template <typename Boxed> std::int64_t column_offset(const Boxed& box, Point p) {
  return std::max({signed_word(box.x0) - p.x, p.x - signed_word(box.x1), std::int64_t{0}});
}

template <typename Boxed> std::uint64_t distance_to(const Boxed& box, Point p) {
  return squared_distance(column_offset(box, p), row_offset(box, p));
}

// Four times the squared distance from the box centre to the point.
template <typename Boxed> std::uint64_t centre_key(const Boxed& box, Point p) {
  return squared_distance(signed_word(box.x0) + signed_word(box.x1) - 2 * p.x,
                          signed_word(box.y0) + signed_word(box.y1) - 2 * p.y);
}

template <typename Boxed> bool within_rows(const Boxed& box, Point p) {
  return signed_word(box.y0) <= p.y && p.y <= signed_word(box.y1);
}

template <typename Boxed> bool centre_on_rows(const Boxed& box, const Candidate& e) {
  return 2 * e.y0 <= box.y0 + box.y1 && box.y0 + box.y1 <= 2 * e.y1;
}

Candidate contested(std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1,
                    std::size_t size, std::size_t reach, std::uint8_t narrow) {
  return Candidate{FailureKind::Contested, x0, y0, x1, y1, size, reach, narrow};
}

Candidate contested_over(const Candidate& e, std::size_t reach) {
  return contested(e.x0, e.y0, e.x1, e.y1, e.size, reach, e.narrow);
}

// The components inside E's box at least half as tall as its size.
std::vector<Box> glyph_boxes_of(const Candidate& e, std::span<const Component> components) {
  std::vector<Box> boxes;
  boxes.reserve(4);
  for (const Component& c : components)
    if (e.x0 <= c.x0 && c.x1 <= e.x1 && e.y0 <= c.y0 && c.y1 <= e.y1 && e.size <= 2 * c.height())
      boxes.push_back(box_of(c));
  return boxes;
}

// The row competitors: row candidates, with accepted readings' rows merged in at their row
// positions when the ring check finds their glyphs doubtful.
std::vector<const Candidate*> row_competitors(const ChoiceInput& input, std::size_t nearest,
                                              bool outside_rows, std::uint64_t limit, Point p) {
  std::vector<const Candidate*> list;
  list.reserve(input.rows.size());
  const std::vector<RingAlternative>& alternatives = input.ring_alternatives;
  std::size_t next = 0;
  for (std::size_t k = 0; k <= input.rows.size(); ++k) {
    while (next < alternatives.size()) {
      const RingAlternative& alternative = alternatives[next];
      if (alternative.index == nearest) {
        ++next;
        continue;
      }
      // One at another row position waits; one whose position has passed blocks the walk.
      if (alternative.row_position != k)
        break;
      ++next;
      const Candidate& a = alternative.alternative;
      if ((outside_rows || within_rows(a, p)) && distance_to(a, p) <= limit && input.ring_check &&
          (*input.ring_check)(brightness_of(input), alternative.glyphs, alternative.text,
                              alternative.style))
        list.push_back(&a);
    }
    if (k < input.rows.size())
      list.push_back(&input.rows[k]);
  }
  return list;
}

} // namespace

bool point_far_from(const Candidate& e, std::int64_t point_x, std::int64_t point_y) {
  const Point p{point_x, point_y};
  const float size = static_cast<float>(e.size);
  const float widened = std::ceil(reach_factor * size);
  const auto w = widened > 0.0f ? static_cast<std::uint64_t>(widened) : std::uint64_t{0};
  return static_cast<float>(row_offset(e, p)) > far_rows_factor * size ||
         p.x < signed_word(e.x0) - signed_word(e.size) ||
         p.x > signed_word(e.x1) + static_cast<std::int64_t>(w);
}

namespace {

// What the final choice keeps, if anything, and the rule that decided it.
struct Choice {
  std::optional<Candidate> chosen;
  Decision why;
};

// The candidate's place in the sequence primary-then-secondary.
const Candidate& candidate_at(const ChoiceInput& input, std::size_t i) {
  return i < input.primary.size() ? input.primary[i] : input.secondary[i - input.primary.size()];
}

// The nearest candidate by (squared distance, centre key); earliest among equals. There is one.
std::size_t nearest_candidate(const ChoiceInput& input, Point p) {
  const std::size_t total = input.primary.size() + input.secondary.size();
  std::size_t nearest = 0;
  std::pair<std::uint64_t, std::uint64_t> best{distance_to(candidate_at(input, 0), p),
                                               centre_key(candidate_at(input, 0), p)};
  for (std::size_t i = 1; i < total; ++i) {
    const std::pair<std::uint64_t, std::uint64_t> key{distance_to(candidate_at(input, i), p),
                                                      centre_key(candidate_at(input, i), p)};
    if (key < best) {
      best = key;
      nearest = i;
    }
  }
  return nearest;
}

// The ring check over the nearest candidate's glyphs, when it has a ring alternative.
std::optional<Choice> ring_over_nearest(const ChoiceInput& input, std::size_t nearest,
                                        const Candidate& e, bool measured) {
  if (!input.ring_check)
    return std::nullopt;
  for (const RingAlternative& alternative : input.ring_alternatives) {
    if (alternative.index != nearest)
      continue;
    if (!(*input.ring_check)(brightness_of(input), alternative.glyphs, alternative.text,
                             alternative.style))
      return std::nullopt;
    Choice ringed{contested_over(e, e.reach), decided(measured, Rule::Ring)};
    if (measured)
      for (const Component& c : alternative.glyphs)
        ringed.why.glyphs.push_back(box_of(c));
    return ringed;
  }
  return std::nullopt;
}

// The nearest candidate's own failure, with the rule assembly recorded for it when it did.
Choice own_failure(const ChoiceInput& input, std::size_t nearest, const Candidate& e,
                   bool measured) {
  if (nearest >= input.primary.size())
    return {e, decided(measured, Rule::GlyphWithoutSign, {box_of(e)})};
  return {e, nearest < input.reasons.size() ? input.reasons[nearest] : Decision{}};
}

// Blind spots: where digits as bright as the reading's could not be seen.
std::optional<Choice> blind_spot(const PlaneSet& planes, std::span<const Component> components,
                                 const Candidate& e, Point p, bool measured) {
  const Box box{e.x0, e.y0, e.x1, e.y1};
  std::vector<Box> glyphs = glyph_boxes_of(e, components);
  const ReadingInk ink = reading_ink(planes, box, glyphs);
  if (zone_is_blind(planes, box, e.reach, ink, blind_margin, ink_margin)) {
    Choice blind{contested_over(e, e.x1),
                 decided(measured, Rule::BlindPixels, {},
                         {{Value::Reach, static_cast<float>(e.reach)},
                          {Value::BlindMargin, static_cast<float>(blind_margin)},
                          {Value::InkMargin, static_cast<float>(ink_margin)}})};
    if (measured)
      blind.why.glyphs = std::move(glyphs);
    return blind;
  }
  const bool far = point_far_from(e, p.x, p.y);
  if (!disc_is_blind(planes, p.x, p.y, distance_to(e, p), ink, blind_margin, far))
    return std::nullopt;
  const auto x = static_cast<std::size_t>(std::max<std::int64_t>(p.x, 0));
  const auto y = static_cast<std::size_t>(std::max<std::int64_t>(p.y, 0));
  Choice blind{
      contested(x, y, x, y, e.size, x, e.narrow),
      decided(measured, Rule::BlindNearPoint, {},
              {{Value::DistanceToReading, std::sqrt(static_cast<float>(distance_to(e, p)))},
               {Value::BlindMargin, static_cast<float>(blind_margin)}})};
  if (measured)
    blind.why.glyphs = std::move(glyphs);
  return blind;
}

// Competitors at least as near as E take its place: the nearest, the earliest among equals.
std::optional<Choice> nearer_competitor(const ChoiceInput& input, std::size_t nearest,
                                        const Candidate& e, Point p, bool measured) {
  const std::uint64_t limit = distance_to(e, p);
  const bool outside_rows = !within_rows(e, p);
  const std::vector<const Candidate*> rows =
      row_competitors(input, nearest, outside_rows, limit, p);
  const Candidate* winner = nullptr;
  std::uint64_t winner_distance = 0;
  auto weigh = [&](const Candidate& c) {
    if (!(outside_rows || within_rows(c, p)))
      return;
    const std::uint64_t d = distance_to(c, p);
    if (d <= limit && (winner == nullptr || d < winner_distance)) {
      winner = &c;
      winner_distance = d;
    }
  };
  for (const Candidate& c : input.off_line)
    if (!centre_on_rows(c, e))
      weigh(c);
  for (const Candidate* c : rows)
    weigh(*c);
  if (winner == nullptr)
    return std::nullopt;
  Choice taken{*winner,
               decided(measured, Rule::CompetitorNearer, {},
                       {{Value::CompetitorDistance, std::sqrt(static_cast<float>(winner_distance))},
                        {Value::ReadingDistance, std::sqrt(static_cast<float>(limit))}})};
  if (measured)
    for (const Component& c : input.components)
      if (winner->x0 <= c.x0 && c.x1 <= winner->x1 && winner->y0 <= c.y0 && c.y1 <= winner->y1)
        taken.why.glyphs.push_back(box_of(c));
  return taken;
}

// Whether component c counts as a stray mark beside reading E, wherever it lies.
bool stray_candidate(const Component& c, const Candidate& e, Point p, float reach_limit) {
  const bool other_line = !centre_on_rows(c, e) && (c.y1 < e.y0 || c.y0 > e.y1);
  if (other_line)
    return !(within_rows(e, p) && !within_rows(c, p));
  if (c.x0 < e.x0 || e.narrow != 0) {
    const bool inside = e.x0 <= c.x0 && c.x1 <= e.x1 && e.y0 <= c.y0 && c.y1 <= e.y1;
    return !(e.narrow == 1 && inside);
  }
  return static_cast<float>(c.x1) > reach_limit;
}

// Stray marks: unexplained components at least as near as E.
std::optional<Choice> stray_mark(std::span<const Component> components, const Candidate& e, Point p,
                                 bool measured) {
  const std::uint64_t limit = distance_to(e, p);
  const float reach_limit = static_cast<float>(e.size) * reach_factor + static_cast<float>(e.x1);
  const Component* stray = nullptr;
  std::uint64_t stray_distance = 0;
  for (const Component& c : components) {
    if (!stray_candidate(c, e, p, reach_limit))
      continue;
    const std::uint64_t d = distance_to(c, p);
    if (d <= limit && (stray == nullptr || d < stray_distance)) {
      stray = &c;
      stray_distance = d;
    }
  }
  if (stray == nullptr)
    return std::nullopt;
  return Choice{
      contested(stray->x0, stray->y0, stray->x1, stray->y1, stray->height(), stray->x1, 0),
      decided(measured, Rule::StrayMark, {box_of(*stray)},
              {{Value::MarkDistance, std::sqrt(static_cast<float>(stray_distance))},
               {Value::ReadingDistance, std::sqrt(static_cast<float>(limit))}})};
}

// The final choice, its steps in their order.
Choice choose(const ChoiceInput& input, Point p, bool measured) {
  if (input.primary.empty() && input.secondary.empty())
    return {std::nullopt, decided(measured, Rule::NothingFound)};
  const std::size_t nearest = nearest_candidate(input, p);
  const Candidate& e = candidate_at(input, nearest);
  if (std::optional<Choice> ringed = ring_over_nearest(input, nearest, e, measured))
    return std::move(*ringed);
  if (std::holds_alternative<FailureKind>(e.outcome))
    return own_failure(input, nearest, e, measured);
  std::optional<Choice> doubted;
  if (input.planes)
    doubted = blind_spot(*input.planes, input.components, e, p, measured);
  if (!doubted)
    doubted = nearer_competitor(input, nearest, e, p, measured);
  if (!doubted)
    doubted = stray_mark(input.components, e, p, measured);
  if (doubted)
    return std::move(*doubted);
  if (measured && nearest < input.reasons.size())
    return {e, input.reasons[nearest]};
  return {e, decided(measured, Rule::Read, {box_of(e)})};
}

} // namespace

std::optional<Candidate> choose_reading(const ChoiceInput& input, std::int64_t point_x,
                                        std::int64_t point_y, Decision* why) {
  Choice choice = choose(input, Point{point_x, point_y}, why != nullptr);
  if (why != nullptr)
    *why = std::move(choice.why);
  return std::move(choice.chosen);
}

ReadOutcome read_plane(GrayImage brightness, std::size_t kernel_size, const Classifier& classifier,
                       std::int64_t point_x, std::int64_t point_y, ReadTrace* trace) {
  const std::size_t width = brightness.width;
  const std::size_t height = brightness.height;

  // Three whole planes for the whole call: the brightness, the ink (in the background's memory)
  // and the mask, whose memory takes the background back once splitting is done.
  auto [ink, threshold, mask] = ink_map(brightness, kernel_size);

  std::vector<Component> components = find_components(mask, width, height, height);
  if (trace != nullptr) {
    trace->kernel_size = kernel_size;
    trace->threshold = threshold;
    trace->components = components;
  }
  // A trace shows every guess as it is; a reading needs of a guess that cannot be accepted only
  // that it cannot.
  std::vector<GlyphCandidate> glyphs =
      split_components(ink, mask, std::move(components), classifier,
                       trace != nullptr ? Unsure::exact : Unsure::screened);
  GrayImage background = background_under(brightness, ink, std::move(mask));
  if (trace != nullptr)
    trace->glyphs = glyphs;

  // The ink plane moves into the ring check, as it is no longer needed otherwise.
  RingCheck ring = make_ring_check(std::move(ink), classifier, threshold);
  ChoiceInput input = assemble(width, height, std::move(glyphs), std::move(ring), trace != nullptr);
  input.planes = PlaneSet{std::move(brightness), std::move(background), threshold};

  const std::optional<Candidate> chosen =
      choose_reading(input, point_x, point_y, trace != nullptr ? &trace->decision : nullptr);
  if (trace != nullptr) {
    trace->primary = input.primary;
    trace->secondary = input.secondary;
    trace->rows = input.rows;
    trace->off_line = input.off_line;
    trace->chosen = chosen;
    trace->reasons = std::move(input.reasons);
  }
  if (!chosen)
    return NoReading{};
  if (const FailureKind* failure = std::get_if<FailureKind>(&chosen->outcome))
    return *failure;

  const Candidate& found = *chosen;
  check(found.x1 >= found.x0 && found.y1 >= found.y0, "рамка чтения ", found.x0, ",", found.y0, "–",
        found.x1, ",", found.y1, " перевёрнута");
  Reading reading;
  reading.text = std::get<std::string>(found.outcome);
  reading.box = Rect{static_cast<std::int32_t>(found.x0), static_cast<std::int32_t>(found.y0),
                     static_cast<std::int32_t>(found.x1 - found.x0 + 1),
                     static_cast<std::int32_t>(found.y1 - found.y0 + 1)};
  reading.size = static_cast<std::int32_t>(static_cast<std::uint32_t>(found.size));
  return reading;
}

} // namespace ocr
