#include "diagnose.hpp"

#include "assemble.hpp"
#include "ink.hpp"
#include "lib.hpp"
#include "split.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quorvel::eval {

namespace {

using ocr::Component;
using ocr::GlyphCandidate;

Loss table(const char* cause) { return {cause, Blame::table}; }
Loss rule(const char* cause) { return {cause, Blame::rule}; }
Loss other(const char* cause) { return {cause, Blame::other}; }

// Brightness differences below this within a number's box leave it under any threshold that
// the background beside it allows.
constexpr int faint_contrast = 24;

template <typename T> T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

} // namespace

// What the rules of the reading refuse in a number whose glyph boxes ('#' first, then one per
// digit) are these, for a '#' of the given style, whatever the glyphs are recognised as: the
// size, the region's edge, the walk's gap and fit tolerances, a colon behind a narrow '#', and
// the rows, widths and gaps of the acceptance checks.
std::optional<Loss> refused_by_geometry(const std::vector<Component>& boxes,
                                        const std::string& digits, bool wide, bool colon_follows,
                                        std::size_t plane_width, std::size_t plane_height) {
  const Component& seed = boxes.front();
  const Component& last = boxes.back();
  const std::size_t h = seed.height();
  const float hf = static_cast<float>(h);
  if (h < 9)
    return rule("too small");

  std::size_t reach = last.x1 + static_cast<std::size_t>(std::ceil(1.2f * hf));
  if (digits.size() == 6 && hf > static_cast<float>(last.width()))
    reach = std::max(last.x0 + h, last.x1);
  for (const Component& b : boxes)
    if (b.y0 == 0 || b.y1 + 1 >= plane_height || b.x1 + 1 >= plane_width)
      return rule("region edge");
  if (reach + 1 >= plane_width)
    return rule("region edge");

  const float rise = wide ? 0.2f * hf : 0.35f * hf;
  for (std::size_t i = 1; i < boxes.size(); ++i) {
    const Component& p = boxes[i];
    const Component& previous = boxes[i - 1];
    if (static_cast<float>(p.x0) - static_cast<float>(previous.x1) - 1 > 0.3f * hf)
      return rule("gap inside the number");
    if (p.x0 <= previous.x1)
      return rule("glyphs overlap");
    const float d = static_cast<float>(p.height()) - hf;
    const float c =
        std::fabs(static_cast<float>(p.y0 + p.y1) - static_cast<float>(seed.y0 + seed.y1)) * 0.5f;
    if (d > rise || d < -0.2f * hf || c > 0.2f * hf)
      return rule("digit height off the '#'");
  }
  if (colon_follows && !wide)
    return rule("colon behind a narrow '#'");

  // The rows, widths and gaps of the acceptance checks.
  const std::int64_t f = wide ? 1 : 0;
  const std::int64_t t = h >= 10 ? 1 : 0;
  const std::size_t n = digits.size();
  if (n >= 2) {
    std::vector<std::size_t> tops, bottoms;
    for (std::size_t i = 1; i <= n; ++i) {
      tops.push_back(boxes[i].y0);
      bottoms.push_back(boxes[i].y1);
    }
    const std::int64_t mt = ocr::signed_word(median(tops));
    const std::int64_t mb = ocr::signed_word(median(bottoms));
    for (std::size_t i = 1; i <= n; ++i)
      if (std::abs(ocr::signed_word(boxes[i].y0) - mt) > t ||
          std::abs(ocr::signed_word(boxes[i].y1) - mb) > t)
        return rule("digit rows differ");
  } else if (n == 1) {
    const std::int64_t s = wide ? 1 : 2;
    const std::int64_t bottom = ocr::signed_word(boxes[1].y1) - ocr::signed_word(seed.y1);
    const std::int64_t top = ocr::signed_word(seed.y0) - ocr::signed_word(boxes[1].y0);
    if (bottom < -f || bottom > s || top < 0 || top > s)
      return rule("single digit rows");
  }
  std::vector<std::int64_t> widths, gaps;
  for (std::size_t i = 0; i < n; ++i) {
    if (digits[i] != '1')
      widths.push_back(ocr::signed_word(boxes[i + 1].width()));
    gaps.push_back(ocr::signed_word(boxes[i + 1].x0) - ocr::signed_word(boxes[i].x1) - 1);
  }
  if (n == 0)
    return std::nullopt;
  const std::optional<std::int64_t> w =
      widths.empty() ? std::nullopt : std::optional<std::int64_t>(median(widths));
  const std::int64_t gm = median(gaps);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t width = ocr::signed_word(boxes[i + 1].width());
    const std::int64_t e = gaps[i] - gm;
    if (digits[i] == '1') {
      if (w && width - *w > -1 - f)
        return rule("'1' as wide as the digits");
      if (e > f)
        return rule("'1' spaced like the digits");
    } else {
      if (w && (width - *w < -1 - f || width - *w > 1 + f))
        return rule("digit widths differ");
      if (e > (i == 0 ? 1 : 1 + f))
        // A gap that grows after a narrow '1' set in a digit's cell is the '1''s spacing.
        return rule(i > 0 && digits[i - 1] == '1' ? "'1' spaced like the digits"
                                                  : "digit gaps differ");
    }
  }
  return std::nullopt;
}

namespace {

bool inside(const Component& b, std::int64_t x0, std::int64_t y0, std::int64_t x1,
            std::int64_t y1) {
  return ocr::signed_word(b.x0) >= x0 && ocr::signed_word(b.x1) <= x1 &&
         ocr::signed_word(b.y0) >= y0 && ocr::signed_word(b.y1) <= y1;
}

bool same_box(const Component& a, const Component& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// The recorded box (x0, y0, x1, y1) grown by `margin` on every side, as far as it lies inside
// the plane; capture coordinates.
std::optional<ocr::Rect> box_in_plane(const std::array<std::int64_t, 4>& box, std::int64_t margin,
                                      const ocr::Rect& plane) {
  const auto narrow = [](std::int64_t value) { return static_cast<std::int32_t>(value); };
  const ocr::Rect grown{narrow(box[0] - margin - plane.x), narrow(box[1] - margin - plane.y),
                        narrow(box[2] - box[0] + 1 + 2 * margin),
                        narrow(box[3] - box[1] + 1 + 2 * margin)};
  std::optional<ocr::Rect> part = clamp_region(grown, plane.width, plane.height);
  if (part) {
    part->x += plane.x;
    part->y += plane.y;
  }
  return part;
}

// The glyph candidates inside the number's box (one pixel of slack), in plane coordinates, left
// to right, without specks and colon dots: those under half the height of the tallest. Some faces
// draw a '#' under half as high as their digits: the first glyph stays unless it is under a third.
std::vector<const GlyphCandidate*> number_glyphs(const ocr::ReadTrace& trace,
                                                 const std::array<std::int64_t, 4>& box) {
  const auto left = ocr::signed_word(trace.left);
  const auto top = ocr::signed_word(trace.top);
  const auto [bx0, by0, bx1, by1] = box;
  const std::int64_t x0 = bx0 - left - 1, y0 = by0 - top - 1, x1 = bx1 - left + 1,
                     y1 = by1 - top + 1;
  std::vector<const GlyphCandidate*> glyphs;
  std::size_t tallest = 0;
  for (const GlyphCandidate& g : trace.glyphs)
    if (inside(g.box, x0, y0, x1, y1)) {
      glyphs.push_back(&g);
      tallest = std::max(tallest, g.box.height());
    }
  std::sort(glyphs.begin(), glyphs.end(),
            [](const GlyphCandidate* a, const GlyphCandidate* b) { return a->box.x0 < b->box.x0; });
  const GlyphCandidate* first = glyphs.empty() ? nullptr : glyphs.front();
  std::erase_if(glyphs, [&](const GlyphCandidate* g) {
    const std::size_t share = g == first ? 3 : 2;
    return share * g->box.height() < tallest;
  });
  return glyphs;
}

// The traced reading of a case's first capture.
ocr::ReadTrace traced_reading(const LoadedCase& c, ocr::ReadOutcome* outcome) {
  const Case& source = *c.source;
  const cli::CaptureImage& image = c.images.front();
  const ImageView view{image.bgra, static_cast<std::size_t>(image.width) * 4, image.width,
                       image.height};
  ocr::ReadTrace trace;
  const ocr::ReadOutcome result = read_capture(
      view, ocr::Rect{source.region[0], source.region[1], source.region[2], source.region[3]},
      source.point[0], source.point[1], source.reference_height, ocr::builtin_classifier(), &trace);
  if (outcome)
    *outcome = result;
  return trace;
}

} // namespace

std::optional<std::size_t> hash_height(const LoadedCase& c) {
  if (!c.source->box)
    return std::nullopt;
  const ocr::ReadTrace trace = traced_reading(c, nullptr);
  const std::vector<const GlyphCandidate*> glyphs = number_glyphs(trace, *c.source->box);
  if (glyphs.empty())
    return std::nullopt;
  return glyphs.front()->box.height();
}

bool strokes_wider_than_kernel(const ocr::GrayImage& brightness, const Component& inside,
                               std::size_t kernel_size) {
  const ocr::GrayImage background = ocr::background_plane(brightness, kernel_size);
  std::vector<std::uint8_t> values;
  for (std::size_t y = inside.y0; y <= inside.y1; ++y)
    for (std::size_t x = inside.x0; x <= inside.x1; ++x)
      values.push_back(brightness.at(x, y));
  if (values.empty())
    return false;
  std::sort(values.begin(), values.end());
  const int floor = values[values.size() / 10];
  const int peak = values.back();
  if (peak - floor < 16)
    return false;
  std::size_t core = 0, lost = 0;
  for (std::size_t y = inside.y0; y <= inside.y1; ++y)
    for (std::size_t x = inside.x0; x <= inside.x1; ++x) {
      const int b = brightness.at(x, y);
      if (10 * (b - floor) < 6 * (peak - floor))
        continue;
      ++core;
      lost += 2 * (b - background.at(x, y)) < b - floor;
    }
  return 5 * lost > core;
}

const char* blame_name(Blame blame) {
  return blame == Blame::table ? "table" : blame == Blame::rule ? "rule" : "other";
}

Loss diagnose(const LoadedCase& c) {
  const Case& source = *c.source;
  const cli::CaptureImage& image = c.images.front();
  const ImageView view{image.bgra, static_cast<std::size_t>(image.width) * 4, image.width,
                       image.height};
  const ocr::Rect region{source.region[0], source.region[1], source.region[2], source.region[3]};
  ocr::ReadOutcome outcome;
  const ocr::ReadTrace trace = traced_reading(c, &outcome);
  const std::string& digits = source.expect.digits;
  if (const auto* reading = std::get_if<ocr::Reading>(&outcome))
    if (c.images.size() > 1 && reading->text == "#" + digits)
      return rule("captures disagree");
  const std::optional<ocr::Rect> plane = clamp_region(region, image.width, image.height);
  if (!plane)
    return rule("region edge");
  if (!source.box || source.expect.kind != Expectation::Kind::digits)
    return other("no box recorded");
  const auto plane_width = static_cast<std::size_t>(plane->width);
  const auto plane_height = static_cast<std::size_t>(plane->height);

  const auto left = ocr::signed_word(trace.left);
  const auto top = ocr::signed_word(trace.top);
  const std::int64_t x1 = (*source.box)[2] - left + 1;
  std::vector<const GlyphCandidate*> glyphs = number_glyphs(trace, *source.box);
  const bool colon_follows = !source.after.empty() && source.after.front() == ':';

  auto accepted_as = [](const GlyphCandidate& g, char label) -> bool {
    const auto guess = ocr::accept_guess(g.guess);
    if (guess)
      return guess->label == label;
    // The walk also takes a six or eight settled on its upper rows.
    return g.guess.state == 1 && g.guess.confidence >= 0.8f && g.guess.label == label &&
           label != '#';
  };

  // Strokes the ink map takes for background leave no glyph to recognise: a rule, not the table.
  // Measured once, on the number's box with a margin the opening can see.
  const std::optional<ocr::Rect> number_box = box_in_plane(*source.box, 0, *plane);
  std::optional<bool> strokes_measured;
  auto strokes_lost = [&] {
    if (!strokes_measured) {
      const std::optional<ocr::Rect> crop =
          box_in_plane(*source.box, 2 * ocr::signed_word(trace.kernel_size), *plane);
      strokes_measured = false;
      if (crop && number_box) {
        const auto at = [](std::int32_t value) { return static_cast<std::size_t>(value); };
        const Component number{at(number_box->x - crop->x), at(number_box->y - crop->y),
                               at(number_box->x - crop->x + number_box->width - 1),
                               at(number_box->y - crop->y + number_box->height - 1), 0};
        strokes_measured =
            strokes_wider_than_kernel(brightness_plane(view, *crop), number, trace.kernel_size);
      }
    }
    return *strokes_measured;
  };

  // Nothing inside the number's box: strokes the ink map took for background, or ink too faint
  // for the threshold.
  if (glyphs.empty()) {
    if (strokes_lost())
      return rule("strokes wider than the kernel");
    if (number_box) {
      const ocr::GrayImage pixels = brightness_plane(view, *number_box);
      const auto [low, high] = std::minmax_element(pixels.bytes.begin(), pixels.bytes.end());
      if (*high - *low < faint_contrast)
        return rule("too faint");
    }
    return other("no glyph inside the box");
  }

  // Recognition, where the table decides: every glyph read as its label.
  auto recognition_failure = [&]() -> std::optional<Loss> {
    if (glyphs.size() == digits.size() + 1) {
      if (!accepted_as(*glyphs.front(), '#'))
        return table("'#' not recognised");
      for (std::size_t i = 0; i < digits.size(); ++i)
        if (!accepted_as(*glyphs[i + 1], digits[i]))
          return table("digit not recognised");
      return std::nullopt;
    }
    std::size_t hashes = 0, read = 0;
    for (const GlyphCandidate* g : glyphs) {
      const auto guess = ocr::accept_guess(g->guess);
      hashes += guess && guess->label == '#';
      read += guess && guess->label != '#';
    }
    if (hashes == 0)
      return table("'#' not recognised");
    if (read < digits.size())
      return table("digit not recognised");
    return std::nullopt;
  };
  auto recognised = [&]() -> std::optional<Loss> {
    std::optional<Loss> loss = recognition_failure();
    if (loss && strokes_lost())
      return rule("strokes wider than the kernel");
    return loss;
  };
  // Glyphs that touch are cut apart with the classifier's help: their boxes are only as good as
  // the table, so recognition is judged first.
  const bool cut_apart = std::any_of(glyphs.begin(), glyphs.end(), [&](const GlyphCandidate* g) {
    return std::none_of(trace.components.begin(), trace.components.end(),
                        [&](const Component& k) { return same_box(k, g->box); });
  });
  // A '#' of its own under the smallest height is refused whatever the glyphs are read as.
  const bool whole_first =
      std::any_of(trace.components.begin(), trace.components.end(),
                  [&](const Component& k) { return same_box(k, glyphs.front()->box); });
  if (whole_first && glyphs.front()->box.height() < 9)
    return rule("too small");
  if (cut_apart)
    if (auto loss = recognised())
      return *loss;
  if (glyphs.size() == digits.size() + 1) {
    std::vector<Component> boxes;
    for (const GlyphCandidate* g : glyphs)
      boxes.push_back(g->box);
    const auto hash = ocr::accept_guess(glyphs.front()->guess);
    if (hash && hash->label == '#') {
      if (auto loss = refused_by_geometry(boxes, digits, hash->style == 1, colon_follows,
                                          plane_width, plane_height))
        return *loss;
    } else {
      // Refused whichever style the table gives the '#'.
      auto as_wide =
          refused_by_geometry(boxes, digits, true, colon_follows, plane_width, plane_height);
      auto as_narrow =
          refused_by_geometry(boxes, digits, false, colon_follows, plane_width, plane_height);
      if (as_wide && as_narrow)
        return *as_wide;
    }
  }
  if (!cut_apart)
    if (auto loss = recognised())
      return *loss;

  // The chain from the number's '#', as assembly walks and judges it; recognition has found it.
  const auto seed = std::find_if(glyphs.begin(), glyphs.end(),
                                 [&](const GlyphCandidate* g) { return accepted_as(*g, '#'); });
  if (seed == glyphs.end())
    throw std::logic_error("the number's glyphs were recognised without a '#'");
  const ocr::Chain chain = ocr::walk_chain(**seed, trace.glyphs);
  const ocr::Candidate candidate = ocr::judge_chain(chain, trace.glyphs, plane_width, plane_height);
  if (const auto* failure = std::get_if<ocr::FailureKind>(&candidate.outcome)) {
    if (*failure == ocr::FailureKind::TooSmall)
      return rule("too small");
    if (*failure == ocr::FailureKind::AtEdge)
      return rule("region edge");
    if (chain.end.stopped) {
      // Where the recorded box takes in the closing colon, the walk stops at the colon inside
      // it, right of every digit.
      const bool at_colon = colon_follows && chain.text == digits &&
                            chain.end.stop < chain.followers.size() &&
                            chain.followers[chain.end.stop].box.x0 > chain.glyphs.back().x1;
      if (at_colon || (chain.end.stop < chain.followers.size() &&
                       ocr::signed_word(chain.followers[chain.end.stop].box.x0) > x1 - 1))
        return !colon_follows ? rule("marks right of the number")
               : chain.wide() ? rule("colon refused")
                              : rule("colon behind a narrow '#'");
      return other("walk stopped inside the number");
    }
    if (chain.text.size() < digits.size())
      return rule("gap inside the number");
    const ocr::ChainMeasures measures = ocr::measure_chain(chain);
    const std::vector<GlyphCandidate> marks = ocr::right_marks(chain, measures, trace.glyphs);
    if (!marks.empty() && ocr::right_context_blocked(chain, measures, marks))
      return rule("marks right of the number");
    if (chain.text == digits)
      if (auto loss = refused_by_geometry(chain.glyphs, digits, chain.wide(), false, plane_width,
                                          plane_height))
        return *loss;
    if (*failure == ocr::FailureKind::Inconsistent && chain.mixed)
      return table("styles mixed");
    if (*failure == ocr::FailureKind::Contested)
      return rule("glued neighbours");
    return other("chain refused otherwise");
  }
  if (std::get<std::string>(candidate.outcome) != "#" + digits)
    return other("chain reads another number");

  // The chain is a reading: the final choice refused it.
  switch (trace.decided) {
  case ocr::ChoiceStep::RingOverNearest:
    return rule("ring");
  case ocr::ChoiceStep::BlindZone:
    return rule("blind pixels beside the number");
  case ocr::ChoiceStep::BlindDisc: {
    // The far flag of the final choice, for the reading's own box.
    const std::int64_t px = source.point[0] - left, py = source.point[1] - top;
    const std::int64_t size = ocr::signed_word(candidate.size);
    const std::int64_t dy = std::max<std::int64_t>(
        {ocr::signed_word(candidate.y0) - py, py - ocr::signed_word(candidate.y1), 0});
    const auto w = static_cast<std::int64_t>(std::ceil(1.2f * static_cast<float>(size)));
    const bool far = static_cast<float>(dy) > 0.3f * static_cast<float>(size) ||
                     px < ocr::signed_word(candidate.x0) - size ||
                     px > ocr::signed_word(candidate.x1) + w;
    return rule(far ? "point off the number's rows" : "blind pixels near the point");
  }
  case ocr::ChoiceStep::Competitor:
    return rule("a nearer row or glyph");
  case ocr::ChoiceStep::StrayMark:
    return rule("stray mark");
  case ocr::ChoiceStep::CandidateFailure:
  case ocr::ChoiceStep::Nearest:
    return rule("another candidate nearer the point");
  case ocr::ChoiceStep::NothingFound:
    break;
  }
  return other("no candidate");
}

} // namespace quorvel::eval
