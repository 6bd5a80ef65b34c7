// Ring detection: per glyph row, the brightest ink is compared with the ink of the other glyphs
// at the same height; digits are then cut down to ink of ordinary brightness and read again.
#include "ring.hpp"

#include "check.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace ocr {

namespace {

// A row whose ink is brighter than its reference by more than this is a ring.
constexpr std::int32_t bright_row = 40;
// The recut keeps ink from this far below to this far above the row's reference.
constexpr std::int32_t keep_below = 35;
constexpr std::int32_t keep_above = 20;
// Another class read this well and this far ahead of the text's digit overturns it.
constexpr float other_class = 0.7f;
constexpr float other_lead = 0.06f;

struct LookAlike {
  std::uint8_t style;
  std::uint8_t digit;
  std::uint8_t look_alike;
  std::size_t start_row;
  std::size_t end_row;
};
constexpr LookAlike look_alikes[] = {{0, '8', '6', 0, 8}, {1, '6', '5', 5, 12}};

// The recut of a glyph: its ink of ordinary brightness, largest connected part only, on a
// plane with one column of margin on each side where the capture allows.
struct RecutGlyph {
  GrayImage plane;
  Component box;
};

struct RowSummary {
  bool has_ink = false;
  std::uint8_t top = 0;
};

struct RowReference {
  bool found = false;
  std::int32_t value = 0;
};

struct GlyphAnalysis {
  std::vector<std::uint8_t> mask; // w x h, 1 for ink pixels
  std::vector<RowSummary> rows;
  std::vector<RowReference> references;
};

bool usable(const GrayImage& brightness, const GrayImage& ink, std::span<const Component> glyphs) {
  const std::size_t w = brightness.width;
  const std::size_t h = brightness.height;
  if (ink.width != w || ink.height != h || brightness.bytes.size() != w * h ||
      ink.bytes.size() != brightness.bytes.size())
    return false;
  return std::all_of(glyphs.begin(), glyphs.end(), [&](const Component& g) {
    return g.x0 <= g.x1 && g.x1 < w && g.y0 <= g.y1 && g.y1 < h;
  });
}

std::vector<GlyphAnalysis> analyse(const GrayImage& brightness, const GrayImage& ink,
                                   std::uint8_t threshold, std::span<const Component> glyphs) {
  std::vector<GlyphAnalysis> analysis(glyphs.size());
  for (std::size_t g = 0; g < glyphs.size(); ++g) {
    const Component& box = glyphs[g];
    GlyphAnalysis& a = analysis[g];
    const std::size_t w = box.width(), h = box.height();
    a.mask.assign(w * h, 0);
    a.rows.assign(h, RowSummary{});
    a.references.assign(h, RowReference{});
    for (std::size_t r = 0; r < h; ++r)
      for (std::size_t c = 0; c < w; ++c) {
        const std::size_t i = (box.y0 + r) * ink.width + box.x0 + c;
        if (ink.bytes[i] <= threshold)
          continue;
        a.mask[r * w + c] = 1;
        a.rows[r].top =
            a.rows[r].has_ink ? std::max(a.rows[r].top, brightness.bytes[i]) : brightness.bytes[i];
        a.rows[r].has_ink = true;
      }
  }
  if (glyphs.empty())
    return analysis;

  // Each glyph row's reference: the upper quartile of the other glyphs' row tops within one row.
  std::size_t top_row = std::numeric_limits<std::size_t>::max(), bottom_row = 0;
  for (const Component& g : glyphs) {
    top_row = std::min(top_row, g.y0);
    bottom_row = std::max(bottom_row, g.y1);
  }
  std::vector<std::pair<std::uint8_t, std::size_t>> entries; // (top, glyph number)
  std::vector<std::uint8_t> others;
  for (std::size_t u = top_row; u <= bottom_row; ++u) {
    entries.clear();
    for (std::size_t g = 0; g < glyphs.size(); ++g)
      for (std::size_t v = u > 0 ? u - 1 : 0; v <= u + 1; ++v)
        if (v >= glyphs[g].y0 && v <= glyphs[g].y1 && analysis[g].rows[v - glyphs[g].y0].has_ink)
          entries.emplace_back(analysis[g].rows[v - glyphs[g].y0].top, g);
    std::sort(entries.begin(), entries.end());
    for (std::size_t g = 0; g < glyphs.size(); ++g) {
      if (u < glyphs[g].y0 || u > glyphs[g].y1)
        continue;
      others.clear();
      for (const auto& [top, owner] : entries)
        if (owner != g)
          others.push_back(top);
      if (others.empty())
        continue;
      const std::size_t index = 3 * others.size() / 4;
      check_index(index, others.size());
      analysis[g].references[u - glyphs[g].y0] = RowReference{true, others[index]};
    }
  }
  return analysis;
}

// Ink of ordinary brightness for its row, largest 8-connected part, copied from the ink plane.
std::optional<RecutGlyph> recut(const GrayImage& brightness, const GrayImage& ink,
                                const Component& box, const GlyphAnalysis& a) {
  const std::size_t w = box.width(), h = box.height();
  std::vector<std::uint8_t> keep(w * h, 0);
  bool any = false;
  for (std::size_t r = 0; r < h; ++r) {
    if (!a.references[r].found)
      continue;
    const std::int32_t reference = a.references[r].value;
    for (std::size_t c = 0; c < w; ++c) {
      const std::int32_t value = brightness.bytes[(box.y0 + r) * brightness.width + box.x0 + c];
      if (a.mask[r * w + c] != 0 && reference - keep_below <= value &&
          value <= reference + keep_above) {
        keep[r * w + c] = 1;
        any = true;
      }
    }
  }
  if (!any)
    return std::nullopt;

  // The largest 8-connected part of the keep map; the first found among equals.
  std::vector<std::uint32_t> label(w * h, 0);
  std::vector<std::size_t> stack;
  std::uint32_t best_label = 0, next_label = 0;
  std::size_t best_size = 0;
  for (std::size_t seed = 0; seed < w * h; ++seed) {
    if (keep[seed] == 0 || label[seed] != 0)
      continue;
    ++next_label;
    std::size_t size = 0;
    label[seed] = next_label;
    stack.push_back(seed);
    while (!stack.empty()) {
      const std::size_t p = stack.back();
      stack.pop_back();
      ++size;
      const std::size_t pr = p / w, pc = p % w;
      for (std::size_t r = pr > 0 ? pr - 1 : 0; r <= std::min(h - 1, pr + 1); ++r)
        for (std::size_t c = pc > 0 ? pc - 1 : 0; c <= std::min(w - 1, pc + 1); ++c) {
          const std::size_t q = r * w + c;
          if (keep[q] != 0 && label[q] == 0) {
            label[q] = next_label;
            stack.push_back(q);
          }
        }
    }
    if (size > best_size) {
      best_size = size;
      best_label = next_label;
    }
  }

  const std::size_t left = box.x0 > 0 ? box.x0 - 1 : 0;
  const std::size_t right = std::min(brightness.width - 1, box.x1 + 1);
  const std::size_t shift = box.x0 - left;
  RecutGlyph glyph{GrayImage(right - left + 1, h),
                   Component{shift, 0, box.x1 - left, h - 1, box.pixels}};
  for (std::size_t r = 0; r < h; ++r)
    for (std::size_t c = 0; c < w; ++c)
      if (label[r * w + c] == best_label)
        glyph.plane.at(c + shift, r) = ink.bytes[(box.y0 + r) * ink.width + box.x0 + c];
  return glyph;
}

} // namespace

bool ring_check(const GrayImage& brightness, const GrayImage& ink, std::uint8_t threshold,
                std::span<const Component> glyphs, std::string_view text, std::uint8_t style,
                const RingScorer& scorer) {
  if (!usable(brightness, ink, glyphs))
    return true;
  const std::vector<GlyphAnalysis> analysis = analyse(brightness, ink, threshold, glyphs);

  // Bright rows, for every glyph before any recut.
  for (const GlyphAnalysis& a : analysis) {
    std::int32_t brightest = std::numeric_limits<std::int32_t>::min();
    for (std::size_t r = 0; r < a.rows.size(); ++r)
      if (a.rows[r].has_ink && a.references[r].found)
        brightest = std::max(brightest, a.rows[r].top - a.references[r].value);
    if (brightest > bright_row)
      return true;
  }

  // Digits read again without their brightest ink.
  for (std::size_t j = 0; j < glyphs.size() && j < text.size(); ++j) {
    const auto digit = static_cast<std::uint8_t>(text[j]);
    if (digit < '0' || digit > '9')
      continue;
    const std::optional<RecutGlyph> glyph = recut(brightness, ink, glyphs[j], analysis[j]);
    if (!glyph)
      continue;
    const ClassScores scores = scorer.class_scores(glyph->plane, glyph->box, style);
    if (scores.present != 0) {
      const float own = scores.scores[digit - '0'];
      float other = no_score;
      for (std::size_t k = 0; k < scores.scores.size(); ++k)
        if (k != static_cast<std::size_t>(digit - '0') && scores.scores[k] > other)
          other = scores.scores[k];
      if (other >= other_class && other - own >= other_lead)
        return true;
    }
    for (const LookAlike& pair : look_alikes) {
      if (pair.style != style || pair.digit != digit)
        continue;
      const std::optional<float> contrast =
          scorer.pair_contrast(glyph->plane, glyph->box, style, pair.digit, pair.look_alike,
                               pair.start_row, pair.end_row);
      if (contrast && *contrast < 0.0f)
        return true;
    }
  }
  return false;
}

bool ring_check(const GrayImage& brightness, const GrayImage& ink, const Classifier& classifier,
                std::uint8_t threshold, std::span<const Component> glyphs, std::string_view text,
                std::uint8_t style) {
  const RingScorer scorer{
      [&](const GrayImage& plane, const Component& box, std::uint8_t s) {
        return classifier.class_scores(plane, box, s);
      },
      [&](const GrayImage& plane, const Component& box, std::uint8_t s, std::uint8_t first,
          std::uint8_t second, std::size_t start_row, std::size_t end_row) {
        return classifier.pair_contrast(plane, box, s, first, second, start_row, end_row);
      }};
  return ring_check(brightness, ink, threshold, glyphs, text, style, scorer);
}

RingCheck make_ring_check(GrayImage ink, Classifier classifier, std::uint8_t threshold) {
  return [ink = std::move(ink), classifier, threshold](const GrayImage& brightness,
                                                       std::span<const Component> glyphs,
                                                       std::string_view text, std::uint8_t style) {
    return ring_check(brightness, ink, classifier, threshold, glyphs, text, style);
  };
}

} // namespace ocr
