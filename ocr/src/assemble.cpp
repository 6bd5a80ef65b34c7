// Assembly: chains of digits from every confidently read '#', the verdict on each, and the rows
// and single glyphs that no reading explains.
#include "assemble.hpp"

#include "check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace ocr {

namespace {

constexpr std::size_t largest_word = std::numeric_limits<std::size_t>::max();

// Glyphs shorter than this are too small to be read as a reading or a row member.
constexpr std::size_t min_glyph_height = 9;

float single(std::size_t value) { return static_cast<float>(value); }
float single(std::int64_t value) { return static_cast<float>(value); }

std::size_t add_saturated(std::size_t a, std::size_t b) {
  return a > largest_word - b ? largest_word : a + b;
}

// index + 1 >= extent, without overflowing at the largest word.
bool reaches_end(std::size_t index, std::size_t extent) {
  return extent == 0 || index >= extent - 1;
}

bool accepted(const GlyphGuess& guess) { return accept_guess(guess).has_value(); }
bool is_digit(std::uint8_t label) { return label >= '0' && label <= '9'; }

bool contains(std::span<const Component> list, const Component& box) {
  return std::find(list.begin(), list.end(), box) != list.end();
}

bool shares_columns(const Component& a, const Component& b) { return a.x0 <= b.x1 && b.x0 <= a.x1; }

bool in_range(std::int64_t value, std::int64_t low, std::int64_t high) {
  return low <= value && value <= high;
}

// Element n/2 of the ascending sort; the list is never empty.
template <typename Value> Value median(std::vector<Value> values) {
  check(!values.empty(), "медиана пустого списка");
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Left to right, then top to bottom: the order the walk meets the glyphs in.
void sort_in_reading_order(std::vector<GlyphCandidate>& glyphs) {
  std::stable_sort(glyphs.begin(), glyphs.end(), [](const auto& a, const auto& b) {
    return a.box.x0 != b.box.x0 ? a.box.x0 < b.box.x0 : a.box.y0 < b.box.y0;
  });
}

// Half the distance between the vertical centres of two boxes, in single precision.
float centre_offset(const Component& a, const Component& b) {
  return std::fabs(single(a.y0 + a.y1) - single(b.y0 + b.y1)) * 0.5f;
}

// Tolerances of the walk, measured against the seed.
struct WalkLimits {
  float hf;
  float gap;
  float rise;
  float fall;
  float centre;
};

WalkLimits walk_limits(const Chain& chain) {
  const float hf = single(chain.height());
  return {hf, 0.3f * hf, (chain.wide() ? 0.2f : 0.35f) * hf, -0.2f * hf, 0.2f * hf};
}

// A colon dot: at most 0.35 of the seed height either way and roughly square.
bool is_dot(const Component& box, float hf) {
  const float w = single(box.width());
  const float h = single(box.height());
  return w <= 0.35f * hf && h <= 0.35f * hf && h <= 1.6f * w && w <= 1.6f * h;
}

bool on_baseline(const Component& box, const Component& last) {
  return in_range(signed_word(box.y1), signed_word(last.y1) - 1, signed_word(last.y1));
}

// Whether p and the follower after it form a colon that closes the chain. Reached only for a
// wide seed with p unread and clear of the last box.
bool takes_colon(Chain& chain, const WalkLimits& limits, std::size_t i,
                 std::span<const GlyphCandidate> glyphs) {
  const std::vector<GlyphCandidate>& followers = chain.followers;
  if (i + 1 >= followers.size())
    return false;
  const Component& p = followers[i].box;
  const GlyphCandidate& q_glyph = followers[i + 1];
  const Component& q = q_glyph.box;
  const Component last = chain.last();
  if (is_recognised(q_glyph.guess) || q.x0 <= last.x1)
    return false;

  const float hf = limits.hf;
  const Component* lower = nullptr;
  const Component* upper = nullptr;
  if (is_dot(p, hf) && on_baseline(p, last)) {
    lower = &p;
    upper = &q;
  } else if (is_dot(q, hf) && on_baseline(q, last)) {
    lower = &q;
    upper = &p;
  } else {
    return false;
  }
  if (!is_dot(*upper, hf) ||
      std::abs(signed_word(upper->width()) - signed_word(lower->width())) > 1 ||
      std::abs(signed_word(upper->height()) - signed_word(lower->height())) > 1)
    return false;

  const float top = single(upper->y0) - single(last.y0);
  if (!(0.15f * hf <= top && top <= 0.5f * hf) || !(upper->y1 < lower->y0) ||
      std::abs(signed_word(upper->x0 + upper->x1) - signed_word(lower->x0 + lower->x1)) > 2)
    return false;

  const std::size_t start = std::min(p.x0, q.x0);
  if (!(single(start - last.x1 - 1) <= 0.2f * hf))
    return false;

  // Anything close behind the colon on the chain's rows could be a digit it would cut off.
  const std::size_t right =
      add_saturated(add_saturated(std::max(p.x1, q.x1), truncate_to_word(limits.gap)), 1);
  for (const GlyphCandidate& glyph : glyphs) {
    const Component& m = glyph.box;
    if (m == p || m == q)
      continue;
    if (m.x0 <= right && m.x1 > last.x1 && m.x1 + 1 >= start && m.y0 <= chain.max_bottom &&
        m.y1 >= chain.min_top)
      return false;
  }
  chain.colon = {p, q};
  return true;
}

// One step of the walk over follower i: the rule that stops the chain, or none when the follower
// was taken or skipped (i advanced) or the walk ended (done set).
struct Step {
  std::optional<Decision> stop;
  bool done = false;
};

Step walk_step(Chain& chain, const WalkLimits& limits, std::size_t& i,
               std::span<const GlyphCandidate> glyphs, bool measured) {
  const std::vector<GlyphCandidate>& followers = chain.followers;
  if (i >= followers.size())
    return {std::nullopt, true};
  const GlyphCandidate& follower = followers[i];
  const Component& p = follower.box;
  const GlyphGuess& guess = follower.guess;
  const Component last = chain.last();
  const bool narrow = !chain.wide();

  const float gap = single(p.x0) - single(last.x1) - 1.0f;
  if (gap > limits.gap)
    return {std::nullopt, true};
  auto stop = [&](Rule rule, std::initializer_list<Measure> values) -> Step {
    return {decided(measured, rule, {box_of(last), box_of(p)}, values), false};
  };
  auto unread_mark = [&]() {
    return stop(Rule::UnreadMarkInNumber,
                {{Value::Gap, gap},
                 {Value::GapLimit, limits.gap},
                 {Value::Confidence, guess.state == guess_state::absent ? 0.0f : guess.confidence},
                 {Value::Overlap, p.x0 <= last.x1 ? single(last.x1 - p.x0 + 1) : 0.0f}});
  };

  // A speck inside the last glyph is part of it unless it reads as a glyph of its own.
  if (p.x0 >= last.x0 && p.x1 <= last.x1 && p.y0 >= last.y0 && p.y1 <= last.y1) {
    if (is_recognised(guess))
      return stop(Rule::SpeckReadAsGlyph,
                  {{Value::Confidence, guess.confidence}, {Value::ConfidenceLimit, 0.8f}});
    ++i;
    return {};
  }

  auto colon_or_contested = [&]() -> Step {
    if (takes_colon(chain, limits, i, glyphs)) {
      i += 2;
      return {std::nullopt, true};
    }
    return unread_mark();
  };

  if (guess.state == guess_state::absent) {
    if (narrow || p.x0 <= last.x1)
      return unread_mark();
    return colon_or_contested();
  }

  if (walk_reads_digit(guess)) {
    const float rise = single(p.height()) - limits.hf;
    const bool fits = rise <= limits.rise && rise >= limits.fall &&
                      centre_offset(p, chain.seed.box) <= limits.centre;
    if (fits) {
      if (p.x0 <= last.x1)
        return stop(Rule::DigitOverlapsPrevious, {{Value::Overlap, single(last.x1 - p.x0 + 1)}});
      chain.text.push_back(static_cast<char>(guess.label));
      chain.glyphs.push_back(p);
      chain.min_top = std::min(chain.min_top, p.y0);
      chain.max_bottom = std::max(chain.max_bottom, p.y1);
      if (guess.style != chain.seed.guess.style)
        chain.mixed = true;
      ++i;
      return {};
    }
  }

  // A '#', or a digit that is not confident enough or does not fit the seed's line.
  if (accepted(guess) && !is_digit(guess.label))
    return stop(Rule::SignAfterDigits, {{Value::Gap, gap}});
  if (accepted(guess))
    return stop(Rule::ConfidentGlyphOffLine,
                {{Value::Height, single(p.height())},
                 {Value::SignHeight, limits.hf},
                 {Value::RiseLimit, limits.rise},
                 {Value::FallLimit, limits.fall},
                 {Value::CentreOffset, centre_offset(p, chain.seed.box)},
                 {Value::CentreLimit, limits.centre}});
  if (narrow || guess.confidence >= 0.8f || p.x0 <= last.x1)
    return unread_mark();
  return colon_or_contested();
}

} // namespace

bool is_recognised(const GlyphGuess& guess) {
  return guess.state != guess_state::absent && guess.confidence >= 0.8f;
}

bool walk_reads_digit(const GlyphGuess& guess) {
  return is_digit(guess.label) &&
         (accepted(guess) ||
          (guess.state == guess_state::settled_on_upper_rows && guess.confidence >= 0.8f));
}

const Component& Chain::last() const {
  check(!glyphs.empty(), "цепочка без знака решётки");
  return glyphs.back();
}

Chain walk_chain(const GlyphCandidate& seed, std::span<const GlyphCandidate> glyphs,
                 bool measured) {
  Chain chain;
  chain.seed = seed;
  chain.glyphs.push_back(seed.box);
  chain.min_top = seed.box.y0;
  chain.max_bottom = seed.box.y1;
  for (const GlyphCandidate& glyph : glyphs) {
    const Component& g = glyph.box;
    if (g != seed.box && g.x1 > seed.box.x1 && g.y0 <= seed.box.y1 && g.y1 >= seed.box.y0)
      chain.followers.push_back(glyph);
  }

  const WalkLimits limits = walk_limits(chain);
  std::size_t i = 0;
  for (;;) {
    Step step = walk_step(chain, limits, i, glyphs, measured);
    if (step.stop) {
      chain.end = ChainEnd{std::move(step.stop), i};
      break;
    }
    if (step.done) {
      chain.end = ChainEnd{std::nullopt, i};
      break;
    }
  }
  return chain;
}

ChainMeasures measure_chain(const Chain& chain) {
  ChainMeasures m;
  const std::size_t h = chain.height();
  m.hf = single(h);
  const std::span<const Component> digits = std::span(chain.glyphs).subspan(1);
  const std::span<const Component> rows = digits.empty() ? std::span(chain.glyphs) : digits;

  std::vector<std::size_t> tops, bottoms, heights;
  for (const Component& b : rows) {
    tops.push_back(b.y0);
    bottoms.push_back(b.y1);
    heights.push_back(b.height());
  }
  m.median_top = median(tops);
  m.median_bottom = median(bottoms);
  m.min_height = !chain.wide() || digits.empty()
                     ? 0.8f * m.hf
                     : 0.8f * std::max(m.hf, single(median(std::move(heights))));
  m.align = std::max<std::size_t>(1, h / 10);

  const Component& last = chain.last();
  if (chain.text.size() == 6 && m.hf > single(last.width())) {
    // A narrow last digit of a full reading: what may follow is measured from its left edge,
    // as if it were as wide as the seed is high.
    m.gap_tolerance = single(last.x0) + m.hf - single(last.x1) - 1.0f;
    m.reach = std::max(add_saturated(last.x0, h), last.x1);
  } else {
    m.gap_tolerance = 1.2f * m.hf;
    m.reach = add_saturated(last.x1, truncate_to_word(std::ceil(1.2f * m.hf)));
  }
  return m;
}

std::vector<GlyphCandidate> right_marks(const Chain& chain, const ChainMeasures& measures,
                                        std::span<const GlyphCandidate> glyphs) {
  std::size_t right = chain.last().x1;
  for (const Component& piece : chain.colon)
    right = std::max(right, piece.x1);
  std::vector<GlyphCandidate> marks;
  for (const GlyphCandidate& glyph : glyphs)
    if (glyph.box.x0 > right && glyph.box.y0 <= measures.median_bottom &&
        glyph.box.y1 >= measures.median_top)
      marks.push_back(glyph);
  return marks;
}

bool unread_digit_like(const GlyphCandidate& mark, const Component& b, float size) {
  const Component& m = mark.box;
  if (is_recognised(mark.guess) || !(single(m.height()) >= 0.6f * size) ||
      !(single(m.width()) >= 0.25f * size))
    return false;
  if (centre_offset(m, b) <= 0.2f * size)
    return true;
  // A descender: lower than b by part of a glyph.
  const float drop_top = single(m.y0) - single(b.y0);
  const float drop_bottom = single(m.y1) - single(b.y1);
  return 0.15f * size <= drop_top && drop_top <= 0.45f * size && 0.1f * size <= drop_bottom &&
         drop_bottom <= 0.5f * size;
}

std::optional<Decision> right_context_blocked(const Chain& chain, const ChainMeasures& measures,
                                              std::span<const GlyphCandidate> marks,
                                              bool measured) {
  check(!marks.empty(), "нет меток справа от цепочки");
  const Component& last = chain.last();
  const float hf = measures.hf;
  const bool narrow = !chain.wide();
  const bool colon = !chain.colon.empty();
  auto top_aligned = [&](const Component& m) {
    return std::abs(signed_word(m.y0) - signed_word(measures.median_top)) <=
           signed_word(measures.align);
  };
  auto bottom_aligned = [&](const Component& m) {
    return std::abs(signed_word(m.y1) - signed_word(measures.median_bottom)) <=
           signed_word(measures.align);
  };
  auto tall = [&](const Component& m) { return single(m.height()) >= measures.min_height; };
  auto unread = [&](const GlyphCandidate& m) { return unread_digit_like(m, last, hf); };
  auto blocks = [&](const GlyphCandidate& m, float gap) -> std::optional<Decision> {
    return decided(
        measured, Rule::MarksRightOfNumber, {box_of(last), box_of(m.box)},
        {{Value::Gap, gap},
         {Value::WalkGapLimit, walk_limits(chain).gap},
         {Value::GapLimit, measures.gap_tolerance},
         {Value::Height, single(m.box.height())},
         {Value::SignHeight, hf},
         {Value::Confidence, m.guess.state == guess_state::absent ? 0.0f : m.guess.confidence}});
  };
  // A mark in line with the digits, read as their continuation.
  auto continues = [&](const GlyphCandidate& m, float gap) {
    const bool recognised = is_recognised(m.guess);
    return gap < 0.35f * hf || narrow || !(unread(m) || recognised) ||
           (top_aligned(m.box) && bottom_aligned(m.box) && !recognised);
  };

  const GlyphCandidate& first = marks[0];
  const float g0 = single(first.box.x0) - single(last.x1) - 1.0f;
  if (g0 > measures.gap_tolerance)
    return std::nullopt;
  const bool examined = !colon && (top_aligned(first.box) || bottom_aligned(first.box));
  if (examined && continues(first, g0))
    return blocks(first, g0);
  if (is_recognised(first.guess)) {
    if (tall(first.box) || accepted(first.guess) || first.guess.label == '#')
      return blocks(first, g0);
  }

  std::size_t right = first.box.x1;
  bool group_unread = unread(first);
  bool continuation_seen = examined;
  for (const GlyphCandidate& mark : marks.subspan(1)) {
    const Component& m = mark.box;
    const float to_group = single(m.x0) - single(right) - 1.0f;
    const float to_chain = single(m.x0) - single(last.x1) - 1.0f;
    const bool joins = to_group <= 0.3f * hf;
    if (!joins && to_chain > measures.gap_tolerance)
      return std::nullopt;
    bool joined_unread = group_unread;
    if (!joins) {
      joined_unread = false;
      group_unread = unread(mark);
    }
    if (!continuation_seen && !colon && (top_aligned(m) || bottom_aligned(m)) && !joined_unread) {
      const bool recognised = is_recognised(mark.guess);
      if (to_chain < 0.35f * hf || narrow || !(unread(mark) || recognised))
        return blocks(mark, to_chain);
      continuation_seen = true;
      if (top_aligned(m) && bottom_aligned(m) && !recognised)
        return blocks(mark, to_chain);
    }
    if (is_recognised(mark.guess)) {
      // A short recognised mark on the baseline of an unread group is part of that group.
      if (tall(m) || !(bottom_aligned(m) && group_unread))
        return blocks(mark, to_chain);
    }
    right = std::max(right, m.x1);
  }
  return std::nullopt;
}

namespace {

// What the acceptance checks share of one chain.
struct ChainShape {
  const Chain& chain;
  // The seed's box, then one per digit.
  std::span<const Component> boxes;
  std::span<const Component> digits;
  // The seed's height; 1 for a wide chain, else 0; the row tolerance, 1 from a height of 10.
  std::int64_t h, f, t;
  bool measured;
};

// Common rows: the digits' tops and bottoms close to their medians.
std::optional<Decision> check_common_rows(const ChainShape& s) {
  std::vector<std::size_t> tops, bottoms;
  for (const Component& d : s.digits) {
    tops.push_back(d.y0);
    bottoms.push_back(d.y1);
  }
  const std::int64_t mt = signed_word(median(std::move(tops)));
  const std::int64_t mb = signed_word(median(std::move(bottoms)));
  for (const Component& d : s.digits)
    if (std::abs(signed_word(d.y0) - mt) > s.t || std::abs(signed_word(d.y1) - mb) > s.t)
      return decided(s.measured, Rule::DigitsOffCommonRows, {box_of(d)},
                     {{Value::Top, single(d.y0)},
                      {Value::MedianTop, single(mt)},
                      {Value::Bottom, single(d.y1)},
                      {Value::MedianBottom, single(mb)},
                      {Value::Tolerance, single(s.t)}});
  return std::nullopt;
}

// A single digit on the rows of its '#'.
std::optional<Decision> check_sign_rows(const ChainShape& s) {
  const std::int64_t limit = s.chain.wide() ? 1 : 2;
  const Component& seed = s.chain.seed.box;
  const Component& d = s.digits[0];
  if (in_range(signed_word(d.y1) - signed_word(seed.y1), -s.f, limit) &&
      in_range(signed_word(seed.y0) - signed_word(d.y0), 0, limit))
    return std::nullopt;
  return decided(s.measured, Rule::DigitOffSignRows, {box_of(seed), box_of(d)},
                 {{Value::BottomBelowSign, single(signed_word(d.y1) - signed_word(seed.y1))},
                  {Value::BottomLowLimit, single(-s.f)},
                  {Value::TopAboveSign, single(signed_word(seed.y0) - signed_word(d.y0))},
                  {Value::Limit, single(limit)}});
}

// Spacing and widths: a '1' narrower than the other digits, gaps close to the median.
std::optional<Decision> check_widths_and_gaps(const ChainShape& s) {
  const std::string& text = s.chain.text;
  std::vector<std::int64_t> widths, gaps;
  for (std::size_t i = 0; i < s.digits.size(); ++i) {
    if (text[i] != '1')
      widths.push_back(signed_word(s.digits[i].width()));
    gaps.push_back(signed_word(s.boxes[i + 1].x0) - signed_word(s.boxes[i].x1) - 1);
  }
  // The median width of the digits other than '1', when there are any.
  const bool w = !widths.empty();
  const std::int64_t wm = w ? median(std::move(widths)) : 0;
  const std::int64_t gm = median(gaps);
  const std::int64_t f = s.f;
  for (std::size_t i = 0; i < s.digits.size(); ++i) {
    const Component& digit = s.digits[i];
    const std::int64_t spread = w ? signed_word(digit.width()) - wm : 0;
    const std::int64_t gap_limit = text[i] == '1' ? f : (i == 0 ? 1 : 1 + f);
    if (text[i] == '1' && w && spread > -1 - f)
      return decided(s.measured, Rule::OneAsWideAsDigits, {box_of(digit)},
                     {{Value::Width, single(digit.width())},
                      {Value::MedianWidth, single(wm)},
                      {Value::Limit, single(wm - 1 - f)}});
    if (text[i] != '1' && w && (spread < -1 - f || spread > 1 + f))
      return decided(s.measured, Rule::DigitWidthOff, {box_of(digit)},
                     {{Value::Width, single(digit.width())},
                      {Value::MedianWidth, single(wm)},
                      {Value::LowLimit, single(wm - 1 - f)},
                      {Value::HighLimit, single(wm + 1 + f)}});
    if (gaps[i] - gm > gap_limit)
      return decided(s.measured, Rule::GapInsideNumber, {box_of(s.boxes[i]), box_of(digit)},
                     {{Value::Gap, single(gaps[i])},
                      {Value::MedianGap, single(gm)},
                      {Value::Limit, single(gm + gap_limit)}});
  }
  return std::nullopt;
}

bool ends_above(const Component& m, const Component& b) {
  return in_range(signed_word(m.y1), signed_word(b.y0) - 3, signed_word(b.y0) - 1);
}

bool starts_below(const Component& m, const Component& b) {
  return in_range(signed_word(m.y0), signed_word(b.y1) + 1, signed_word(b.y1) + 3);
}

// Sandwich: marks glued above and below a glyph make it a piece of something larger.
std::optional<Decision> check_marks_above_and_below(const ChainShape& s,
                                                    std::span<const Component* const> others) {
  for (const Component& b : s.boxes) {
    bool above = false, below = false;
    for (const Component* m : others) {
      if (!shares_columns(*m, b))
        continue;
      above = above || ends_above(*m, b);
      below = below || starts_below(*m, b);
    }
    if (above && below)
      return decided(s.measured, Rule::MarksAboveAndBelow, {box_of(b)});
  }
  return std::nullopt;
}

// Neighbours: strokes that reach into a glyph from above or below, rules beside it.
std::optional<Decision> check_neighbours(const ChainShape& s,
                                         std::span<const Component* const> others,
                                         std::size_t width, std::size_t height) {
  const std::int64_t h = s.h;
  const std::int64_t quarter = h / 4;
  for (const Component* mark : others) {
    const Component& m = *mark;
    const std::int64_t w = signed_word(m.width());
    const std::int64_t v = signed_word(m.height());
    const std::int64_t top = signed_word(m.y0);
    const bool slender = 2 * v >= h && w <= quarter && 5 * v < 4 * h;
    auto capped = [&](bool from_above) {
      for (const Component* other : others)
        if (*other != m && shares_columns(*other, m) &&
            (from_above ? ends_above(*other, m) : starts_below(*other, m)))
          return true;
      return false;
    };
    const bool shaped =
        top == 0 ? !(w > quarter && v < 4 * w)
                 : (w <= quarter || (v >= 4 * w && (v >= 2 * h || reaches_end(m.y1, height))));
    const bool line_like =
        m.x0 > 0 ? !(v > quarter && ((w < 2 * h && !reaches_end(m.x1, width)) || w < 4 * v))
                 : !(v > quarter && w < 4 * v);
    for (const Component& b : s.boxes) {
      const bool above = ends_above(m, b);
      const bool below = starts_below(m, b);
      const bool strong =
          slender ? (above && capped(true)) || (below && capped(false)) : 5 * v >= 4 * h;
      if (strong && shaped && shares_columns(m, b) && (above || below))
        return decided(s.measured, Rule::StrokeIntoGlyph, {box_of(b), box_of(m)},
                       {{Value::StrokeWidth, single(w)},
                        {Value::StrokeHeight, single(v)},
                        {Value::SignHeight, single(h)}});
      const bool beside =
          in_range(signed_word(m.x1), signed_word(b.x0) - 3, signed_word(b.x0) - 1) ||
          in_range(signed_word(m.x0), signed_word(b.x1) + 1, signed_word(b.x1) + 3);
      if (line_like && m.y1 >= b.y0 && m.y0 <= b.y1 && w >= h && beside)
        return decided(s.measured, Rule::LineBesideGlyph, {box_of(b), box_of(m)},
                       {{Value::LineWidth, single(w)},
                        {Value::LineHeight, single(v)},
                        {Value::SignHeight, single(h)}});
    }
  }
  return std::nullopt;
}

// Length and style: some digit, at most six, all of the seed's style.
std::optional<Decision> check_length_and_style(const ChainShape& s) {
  if (s.digits.empty())
    return decided(s.measured, Rule::NoDigits, {box_of(s.chain.seed.box)});
  std::optional<Decision> found;
  if (s.digits.size() >= 7)
    found = decided(s.measured, Rule::TooLong, {},
                    {{Value::Digits, single(s.digits.size())}, {Value::Limit, 6.0f}});
  else if (s.chain.mixed)
    found = decided(s.measured, Rule::MixedStyles);
  if (found && s.measured)
    for (const Component& d : s.digits)
      found->glyphs.push_back(box_of(d));
  return found;
}

} // namespace

std::optional<Decision> check_chain(const Chain& chain, std::span<const GlyphCandidate> glyphs,
                                    std::size_t width, std::size_t height, bool measured) {
  const std::span<const Component> boxes = chain.glyphs;
  const std::span<const Component> digits = boxes.subspan(1);
  check(digits.size() == chain.text.size(), "цифр ", digits.size(), " при длине текста ",
        chain.text.size());
  const std::int64_t h = signed_word(chain.height());
  const ChainShape shape{chain, boxes, digits, h, chain.wide() ? 1 : 0, h >= 10 ? 1 : 0, measured};

  std::optional<Decision> found = digits.size() >= 2   ? check_common_rows(shape)
                                  : digits.size() == 1 ? check_sign_rows(shape)
                                                       : std::nullopt;
  if (!found && !digits.empty())
    found = check_widths_and_gaps(shape);
  if (found)
    return found;

  std::vector<const Component*> others;
  for (const GlyphCandidate& glyph : glyphs)
    if (!contains(boxes, glyph.box))
      others.push_back(&glyph.box);
  if ((found = check_marks_above_and_below(shape, others)))
    return found;
  if ((found = check_neighbours(shape, others, width, height)))
    return found;
  return check_length_and_style(shape);
}

namespace {

// The glyph of the chain at the top, bottom or right edge of the plane, if any.
const Component* glyph_at_edge(const Chain& chain, std::size_t width, std::size_t height) {
  for (const std::vector<Component>* list : {&chain.glyphs, &chain.colon})
    for (const Component& b : *list)
      if (b.y0 == 0 || reaches_end(b.y1, height) || reaches_end(b.x1, width))
        return &b;
  return nullptr;
}

// The size and the region's edge, which decide before anything the walk or the marks found.
std::optional<Decision> check_size_and_edge(const Chain& chain, const ChainMeasures& measures,
                                            std::size_t width, std::size_t height, bool measured) {
  if (chain.height() < min_glyph_height)
    return decided(
        measured, Rule::TooSmall, {box_of(chain.seed.box)},
        {{Value::SignHeight, single(chain.height())}, {Value::Limit, single(min_glyph_height)}});
  const Component* edge = glyph_at_edge(chain, width, height);
  if (edge == nullptr && !reaches_end(measures.reach, width))
    return std::nullopt;
  // The room is counted in pixels between a glyph and the plane's last row or column; the
  // reading needs at least one on every side it touches, and the reach to end before the last
  // column. The glyph at the edge first, then the last glyph, which the room on the right is
  // measured from (the same box when they are one).
  const Component& last = chain.last();
  const Component& b = edge != nullptr ? *edge : last;
  Decision found =
      decided(measured, Rule::RegionEdge, {box_of(b)},
              {{Value::RoomAbove, single(b.y0)},
               {Value::RoomBelow, single(height - 1 - b.y1)},
               {Value::RoomRight, single(width - 1 - last.x1)},
               {Value::RoomRightNeeded, single(std::max(measures.reach, last.x1) - last.x1 + 1)}});
  if (measured && b != last)
    found.glyphs.push_back(box_of(last));
  return found;
}

} // namespace

JudgedChain judge_chain(const Chain& chain, std::span<const GlyphCandidate> glyphs,
                        std::size_t width, std::size_t height, bool measured) {
  const ChainMeasures measures = measure_chain(chain);
  const std::vector<GlyphCandidate> marks = right_marks(chain, measures, glyphs);
  // What blocked the chain is only the verdict when nothing before it in the order below decides.
  std::optional<Decision> blocked;
  if (!chain.end.stopped && !marks.empty())
    blocked = right_context_blocked(chain, measures, marks, measured);

  const Component& last = chain.last();
  JudgedChain judged{Candidate{FailureKind::Contested, chain.seed.box.x0, chain.min_top, last.x1,
                               chain.max_bottom, chain.height(), measures.reach,
                               static_cast<std::uint8_t>(chain.wide() ? 0 : 1)},
                     {}};
  std::optional<Decision> failure = check_size_and_edge(chain, measures, width, height, measured);
  if (!failure)
    failure = chain.end.stopped ? chain.end.stopped : blocked;
  // Only here can no mark have ended the chain, so what check_chain fails is never widened.
  if (!failure)
    failure = check_chain(chain, glyphs, width, height, measured);

  if (!failure) {
    judged.why = decided(measured, Rule::Read);
    if (measured)
      for (const Component& b : chain.glyphs)
        judged.why.glyphs.push_back(box_of(b));
    judged.candidate.outcome = "#" + chain.text;
    return judged;
  }
  judged.candidate.outcome = failure_of(failure->rule);
  judged.why = std::move(*failure);

  // A rejected chain's box covers the mark that ended it, so the final choice sees it there.
  const Component* widen = nullptr;
  if (!chain.end.stopped && blocked)
    widen = &marks[0].box;
  else if (chain.end.stopped && chain.end.stop < chain.followers.size())
    widen = &chain.followers[chain.end.stop].box;
  if (widen != nullptr) {
    Candidate& candidate = judged.candidate;
    candidate.x1 = std::max(candidate.x1, widen->x1);
    candidate.y0 = std::min(candidate.y0, widen->y0);
    candidate.y1 = std::max(candidate.y1, widen->y1);
  }
  return judged;
}

BoxesVerdict judge_boxes(std::span<const Component> boxes, std::string_view digits,
                         std::uint8_t style, std::span<const Component> unread, std::size_t width,
                         std::size_t height) {
  check(boxes.size() == digits.size() + 1, "рамок ", boxes.size(), " при ", digits.size(),
        " цифрах");
  auto read_as = [&](char label) {
    return GlyphGuess{1.0f, 1.0f, static_cast<std::uint8_t>(label), style, 0};
  };
  std::vector<GlyphCandidate> glyphs;
  glyphs.push_back(GlyphCandidate{boxes[0], read_as('#')});
  for (std::size_t i = 0; i < digits.size(); ++i) {
    check(is_digit(static_cast<std::uint8_t>(digits[i])), "не цифра в номере");
    glyphs.push_back(GlyphCandidate{boxes[i + 1], read_as(digits[i])});
  }
  for (const Component& mark : unread)
    glyphs.push_back(GlyphCandidate{mark, GlyphGuess{}});
  const GlyphCandidate seed = glyphs.front();
  sort_in_reading_order(glyphs);

  const Chain chain = walk_chain(seed, glyphs, true);
  return BoxesVerdict{judge_chain(chain, glyphs, width, height, true).why, chain.text};
}

namespace {

// The row grown from `start` over the eligible boxes (in the order of the tall list). A box joins
// when its gaps to the row's span are within the limit; the span only grows, so the boxes taken
// are the same in whatever order they are tried: passes alternate along the columns and against
// them, so that a row reaches its far end in a pass or two.
Row grow_row(const Component& start, std::span<const Component* const> eligible) {
  const float limit = 0.3f * single(start.height());
  std::vector<std::size_t> along(eligible.size());
  for (std::size_t i = 0; i < along.size(); ++i)
    along[i] = i;
  std::stable_sort(along.begin(), along.end(),
                   [&](std::size_t l, std::size_t r) { return eligible[l]->x0 < eligible[r]->x0; });

  std::vector<bool> taken(eligible.size(), false);
  std::size_t a = start.x0;
  std::size_t z = start.x1;
  const auto take = [&](std::size_t i) {
    const Component& c = *eligible[i];
    if (taken[i] || !(single(c.x0) - single(z) - 1.0f <= limit) ||
        !(single(a) - single(c.x1) - 1.0f <= limit))
      return false;
    taken[i] = true;
    a = std::min(a, c.x0);
    z = std::max(z, c.x1);
    return true;
  };
  for (bool grew = true, forward = true; grew; forward = !forward) {
    grew = false;
    for (std::size_t k = 0; k < along.size(); ++k)
      grew = take(along[forward ? k : along.size() - 1 - k]) || grew;
  }

  std::vector<const Component*> members;
  for (std::size_t i = 0; i < eligible.size(); ++i)
    if (taken[i])
      members.push_back(eligible[i]);
  if (std::none_of(members.begin(), members.end(), [&](const Component* m) { return *m == start; }))
    members.push_back(&start);

  Row row;
  row.x0 = row.y0 = largest_word;
  for (const Component* m : members) {
    row.heights.push_back(m->height());
    row.x0 = std::min(row.x0, m->x0);
    row.y0 = std::min(row.y0, m->y0);
    row.x1 = std::max(row.x1, m->x1);
    row.y1 = std::max(row.y1, m->y1);
  }
  return row;
}

} // namespace

Row gather_row(const Component& start, std::span<const Component> tall,
               std::span<const Component> excluded) {
  return TallBoxes(tall, excluded).gather(start, {});
}

TallBoxes::TallBoxes(std::span<const Component> tall, std::span<const Component> used)
    : tall_(tall), by_centre_(tall.size()), used_(tall.size()) {
  for (std::size_t i = 0; i < tall.size(); ++i) {
    by_centre_[i] = i;
    used_[i] = contains(used, tall[i]);
  }
  std::stable_sort(by_centre_.begin(), by_centre_.end(), [&](std::size_t l, std::size_t r) {
    return centre(tall_[l]) < centre(tall_[r]);
  });
}

Row TallBoxes::gather(const Component& start, std::span<const Component> kept) const {
  const auto first = std::partition_point(by_centre_.begin(), by_centre_.end(), [&](std::size_t i) {
    return centre(tall_[i]) < 2 * start.y0;
  });
  std::vector<std::size_t> band;
  for (auto at = first; at != by_centre_.end() && centre(tall_[*at]) <= 2 * start.y1; ++at)
    if (!used_[*at] || contains(kept, tall_[*at]))
      band.push_back(*at);
  // Back in the order of the tall list, which the row's heights keep.
  std::sort(band.begin(), band.end());
  std::vector<const Component*> eligible;
  eligible.reserve(band.size());
  for (const std::size_t i : band)
    eligible.push_back(&tall_[i]);
  return grow_row(start, eligible);
}

namespace {

// A row or a single glyph that no reading explains.
Candidate unexplained(std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1) {
  return Candidate{FailureKind::Contested, x0, y0, x1, y1, y1 - y0 + 1, x1, 0};
}

Candidate unexplained(const Row& row) { return unexplained(row.x0, row.y0, row.x1, row.y1); }

} // namespace

ChoiceInput assemble(std::size_t width, std::size_t height, std::vector<GlyphCandidate> glyphs,
                     std::optional<RingCheck> ring_check, bool record_reasons) {
  sort_in_reading_order(glyphs);
  ChoiceInput input;

  // Chains: one from every seed, accepted or not; their glyph boxes are the groups.
  std::vector<Chain> chains;
  for (const GlyphCandidate& glyph : glyphs) {
    if (glyph.guess.label != '#' || !accepted(glyph.guess))
      continue;
    Chain chain = walk_chain(glyph, glyphs, record_reasons);
    JudgedChain judged = judge_chain(chain, glyphs, width, height, record_reasons);
    input.primary.push_back(std::move(judged.candidate));
    if (record_reasons)
      input.reasons.push_back(std::move(judged.why));
    chain.followers = {};
    chains.push_back(std::move(chain));
  }
  auto rejected = [&](std::size_t i) {
    return std::holds_alternative<FailureKind>(input.primary[i].outcome);
  };

  std::vector<Component> used;
  for (const Chain& chain : chains)
    used.insert(used.end(), chain.glyphs.begin(), chain.glyphs.end());
  std::vector<Component> unused;
  std::vector<Component> tall;
  for (const GlyphCandidate& glyph : glyphs) {
    if (is_recognised(glyph.guess) && !contains(used, glyph.box))
      unused.push_back(glyph.box);
    if (glyph.box.height() >= min_glyph_height)
      tall.push_back(glyph.box);
  }

  const TallBoxes tall_boxes(tall, used);

  // Rows around seeds: a rejected chain's row is something the point may have meant; an
  // accepted chain's row is what its reading becomes if the ring check doubts its glyphs.
  std::vector<std::optional<Candidate>> alternatives(chains.size());
  for (std::size_t i = 0; i < chains.size(); ++i) {
    if (!ring_check && !rejected(i))
      continue;
    const Candidate record = unexplained(tall_boxes.gather(chains[i].seed.box, chains[i].glyphs));
    if (rejected(i))
      input.rows.push_back(record);
    else
      alternatives[i] = record;
  }

  // Off-line rows: recognised glyphs no '#' introduces, in a row of mostly full-height members.
  for (const Component& u : unused) {
    const Row row = tall_boxes.gather(u, {});
    const float full = 0.8f * single(u.height());
    const std::size_t k = static_cast<std::size_t>(std::count_if(
        row.heights.begin(), row.heights.end(), [&](std::size_t h) { return single(h) >= full; }));
    if (row.heights.size() >= 2 && 4 * k >= 3 * row.heights.size())
      input.off_line.push_back(unexplained(row));
  }

  for (const Component& u : unused)
    input.secondary.push_back(unexplained(u.x0, u.y0, u.x1, u.y1));

  // Ring alternatives, with the number of row candidates that come before each.
  std::size_t row_position = 0;
  for (std::size_t i = 0; i < chains.size(); ++i) {
    if (rejected(i)) {
      ++row_position;
      continue;
    }
    if (!alternatives[i])
      continue;
    input.ring_alternatives.push_back(RingAlternative{
        std::move(chains[i].glyphs), std::get<std::string>(input.primary[i].outcome),
        std::move(*alternatives[i]), i, row_position, chains[i].seed.guess.style});
  }

  input.components.reserve(glyphs.size());
  for (const GlyphCandidate& glyph : glyphs)
    input.components.push_back(glyph.box);
  input.ring_check = std::move(ring_check);
  return input;
}

} // namespace ocr
