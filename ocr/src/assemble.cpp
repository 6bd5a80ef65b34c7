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

float single(std::size_t value) { return static_cast<float>(value); }
std::int64_t signed_word(std::size_t value) { return static_cast<std::int64_t>(value); }

// A non-negative float as a machine word: negative and NaN give 0, too large the largest word.
std::size_t to_word(float value) {
  if (!(value > 0.0f))
    return 0;
  if (value >= 18446744073709551616.0f)
    return largest_word;
  return static_cast<std::size_t>(value);
}

std::size_t add_saturated(std::size_t a, std::size_t b) {
  return a > largest_word - b ? largest_word : a + b;
}

bool accepted(const GlyphGuess &guess) { return accept_guess(guess).state != 2; }
bool is_digit(std::uint8_t label) { return label >= '0' && label <= '9'; }

bool in_range(std::int64_t value, std::int64_t low, std::int64_t high) {
  return low <= value && value <= high;
}

// Half the distance between the vertical centres of two boxes, in single precision.
float centre_offset(const Component &a, const Component &b) {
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

WalkLimits walk_limits(const Chain &chain) {
  const float hf = single(chain.height());
  return {hf, 0.3f * hf, (chain.wide() ? 0.2f : 0.35f) * hf, -0.2f * hf, 0.2f * hf};
}

// A colon dot: at most 0.35 of the seed height either way and roughly square.
bool is_dot(const Component &box, float hf) {
  const float w = single(box.width());
  const float h = single(box.height());
  return w <= 0.35f * hf && h <= 0.35f * hf && h <= 1.6f * w && w <= 1.6f * h;
}

bool on_baseline(const Component &box, const Component &last) {
  return in_range(signed_word(box.y1), signed_word(last.y1) - 1, signed_word(last.y1));
}

// Whether p and the follower after it form a colon that closes the chain. Reached only for a
// wide seed with p unread and clear of the last box.
bool takes_colon(Chain &chain, const WalkLimits &limits, std::size_t i,
                 std::span<const GlyphCandidate> glyphs) {
  const std::vector<GlyphCandidate> &followers = chain.followers;
  if (i + 1 >= followers.size())
    return false;
  const Component &p = followers[i].box;
  const GlyphCandidate &q_glyph = followers[i + 1];
  const Component &q = q_glyph.box;
  const Component last = chain.last();
  if (is_recognised(q_glyph.guess) || q.x0 <= last.x1)
    return false;

  const float hf = limits.hf;
  const Component *lower = nullptr;
  const Component *upper = nullptr;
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
      add_saturated(add_saturated(std::max(p.x1, q.x1), to_word(limits.gap)), 1);
  for (const GlyphCandidate &glyph : glyphs) {
    const Component &m = glyph.box;
    if (m == p || m == q)
      continue;
    if (m.x0 <= right && m.x1 > last.x1 && m.x1 + 1 >= start && m.y0 <= chain.max_bottom &&
        m.y1 >= chain.min_top)
      return false;
  }
  chain.colon = {p, q};
  return true;
}

// One step of the walk over follower i: the failure that stops the chain, or none when the
// follower was taken or skipped (i advanced) or the walk ended (done set).
struct Step {
  std::optional<FailureKind> stop;
  bool done = false;
};

Step walk_step(Chain &chain, const WalkLimits &limits, std::size_t &i,
               std::span<const GlyphCandidate> glyphs) {
  const std::vector<GlyphCandidate> &followers = chain.followers;
  if (i >= followers.size())
    return {std::nullopt, true};
  const GlyphCandidate &follower = followers[i];
  const Component &p = follower.box;
  const GlyphGuess &guess = follower.guess;
  const Component last = chain.last();
  const bool narrow = !chain.wide();

  if (single(p.x0) - single(last.x1) - 1.0f > limits.gap)
    return {std::nullopt, true};

  // A speck inside the last glyph is part of it unless it reads as a glyph of its own.
  if (p.x0 >= last.x0 && p.x1 <= last.x1 && p.y0 >= last.y0 && p.y1 <= last.y1) {
    if (is_recognised(guess))
      return {FailureKind::Contested, false};
    ++i;
    return {};
  }

  auto colon_or_contested = [&]() -> Step {
    if (takes_colon(chain, limits, i, glyphs)) {
      i += 2;
      return {std::nullopt, true};
    }
    return {FailureKind::Contested, false};
  };

  if (guess.state == 2) {
    if (narrow || p.x0 <= last.x1)
      return {FailureKind::Contested, false};
    return colon_or_contested();
  }

  const bool digit_candidate =
      is_digit(guess.label) && (accepted(guess) || (guess.state == 1 && guess.confidence >= 0.8f));
  if (digit_candidate) {
    const float rise = single(p.height()) - limits.hf;
    const bool fits = rise <= limits.rise && rise >= limits.fall &&
                      centre_offset(p, chain.seed.box) <= limits.centre;
    if (fits) {
      if (p.x0 <= last.x1)
        return {FailureKind::Contested, false};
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
  if (accepted(guess))
    return {FailureKind::Inconsistent, false};
  if (narrow || guess.confidence >= 0.8f || p.x0 <= last.x1)
    return {FailureKind::Contested, false};
  return colon_or_contested();
}

} // namespace

bool is_recognised(const GlyphGuess &guess) { return guess.state != 2 && guess.confidence >= 0.8f; }

const Component &Chain::last() const {
  check(!glyphs.empty(), "цепочка без знака решётки");
  return glyphs.back();
}

Chain walk_chain(const GlyphCandidate &seed, std::span<const GlyphCandidate> glyphs) {
  Chain chain;
  chain.seed = seed;
  chain.glyphs.push_back(seed.box);
  chain.min_top = seed.box.y0;
  chain.max_bottom = seed.box.y1;
  for (const GlyphCandidate &glyph : glyphs) {
    const Component &g = glyph.box;
    if (g != seed.box && g.x1 > seed.box.x1 && g.y0 <= seed.box.y1 && g.y1 >= seed.box.y0)
      chain.followers.push_back(glyph);
  }

  const WalkLimits limits = walk_limits(chain);
  std::size_t i = 0;
  for (;;) {
    const Step step = walk_step(chain, limits, i, glyphs);
    if (step.stop) {
      chain.end = ChainEnd{step.stop, i};
      break;
    }
    if (step.done) {
      chain.end = ChainEnd{std::nullopt, i};
      break;
    }
  }
  return chain;
}

// The driver does not walk chains yet: it only hands on the components and the ring check, so
// no candidate reading is offered.
ChoiceInput assemble(std::size_t /*width*/, std::size_t /*height*/,
                     std::vector<GlyphCandidate> glyphs, std::optional<RingCheck> ring_check) {
  std::stable_sort(glyphs.begin(), glyphs.end(), [](const auto &a, const auto &b) {
    return a.box.x0 != b.box.x0 ? a.box.x0 < b.box.x0 : a.box.y0 < b.box.y0;
  });
  ChoiceInput input;
  input.components.reserve(glyphs.size());
  for (const GlyphCandidate &glyph : glyphs)
    input.components.push_back(glyph.box);
  input.ring_check = std::move(ring_check);
  return input;
}

} // namespace ocr
