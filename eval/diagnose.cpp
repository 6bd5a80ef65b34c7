#include "diagnose.hpp"

#include "assemble.hpp"
#include "ink.hpp"
#include "lib.hpp"
#include "split.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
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

// Whether a digit next to the gap in front of the digit with box `right` is a '1'.
bool one_beside_gap(const std::vector<Component>& boxes, const std::string& digits,
                    const ocr::Box& right) {
  for (std::size_t i = 1; i < boxes.size() && i <= digits.size(); ++i)
    if (ocr::box_of(boxes[i]) == right)
      return digits[i - 1] == '1' || (i >= 2 && digits[i - 2] == '1');
  return false;
}

} // namespace

std::optional<Loss> refused_by_rule(const ocr::Decision& decision,
                                    const std::vector<Component>& boxes,
                                    const std::string& digits) {
  if (decision.rule == ocr::Rule::GapInsideNumber && decision.glyphs.size() == 2 &&
      one_beside_gap(boxes, digits, decision.glyphs[1]))
    return rule("'1' spaced like the digits");
  // The rules of the walk, the verdict and the acceptance checks, in the table's words; mixed
  // styles are the table's fault, not the rule's.
  const ocr::RuleInfo& info = ocr::rule_info(decision.rule);
  if (decision.rule == ocr::Rule::MixedStyles)
    return table(info.cause);
  if (std::string_view(info.step) != "candidate_failure" ||
      decision.rule == ocr::Rule::GlyphWithoutSign)
    return std::nullopt;
  return rule(info.cause);
}

std::optional<Loss> refused_by_geometry(const std::vector<Component>& boxes,
                                        const std::string& digits, bool wide,
                                        const std::vector<Component>& colon,
                                        std::size_t plane_width, std::size_t plane_height) {
  const ocr::BoxesVerdict verdict =
      ocr::judge_boxes(boxes, digits, wide ? 1 : 0, colon, plane_width, plane_height);
  const ocr::Rule decided = verdict.decision.rule;
  // The size, the region's edge and what stopped the walk decide before what the walk took is
  // judged; otherwise a walk that took fewer digits ended at a gap inside the number.
  const bool before_checks =
      decided == ocr::Rule::TooSmall || decided == ocr::Rule::RegionEdge ||
      decided == ocr::Rule::SpeckReadAsGlyph || decided == ocr::Rule::DigitOverlapsPrevious ||
      decided == ocr::Rule::ConfidentGlyphOffLine || decided == ocr::Rule::SignAfterDigits ||
      decided == ocr::Rule::UnreadMarkInNumber;
  if (verdict.text.size() < digits.size() && !before_checks)
    return rule("gap inside the number");
  if (decided == ocr::Rule::Read)
    return std::nullopt;
  // The only unread marks here are the colon's dots.
  if (decided == ocr::Rule::UnreadMarkInNumber)
    return rule(wide ? "colon refused" : "colon behind a narrow '#'");
  return refused_by_rule(verdict.decision, boxes, digits);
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

// The recorded box (x0, y0, x1, y1), as far as it lies inside the plane; capture coordinates.
std::optional<ocr::Rect> box_in_plane(const std::array<std::int64_t, 4>& box,
                                      const ocr::Rect& plane) {
  const auto narrow = [](std::int64_t value) { return static_cast<std::int32_t>(value); };
  const ocr::Rect inside{narrow(box[0] - plane.x), narrow(box[1] - plane.y),
                         narrow(box[2] - box[0] + 1), narrow(box[3] - box[1] + 1)};
  std::optional<ocr::Rect> part = clamp_region(inside, plane.width, plane.height);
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

// The dots of a colon that closes the number: the first two glyph candidates after its last
// glyph and less than a '#' height away, on the number's rows, under half its height.
std::vector<Component> colon_dots(const ocr::ReadTrace& trace,
                                  const std::vector<Component>& boxes) {
  const Component& last = boxes.back();
  const std::size_t h = boxes.front().height();
  std::size_t top = last.y0, bottom = last.y1;
  for (const Component& b : boxes) {
    top = std::min(top, b.y0);
    bottom = std::max(bottom, b.y1);
  }
  std::vector<Component> dots;
  for (const GlyphCandidate& g : trace.glyphs)
    if (g.box.x0 > last.x1 && g.box.x0 <= last.x1 + h && g.box.y0 >= top && g.box.y1 <= bottom &&
        2 * g.box.height() < h)
      dots.push_back(g.box);
  std::sort(dots.begin(), dots.end(),
            [](const Component& a, const Component& b) { return a.x0 < b.x0; });
  if (dots.size() > 2)
    dots.resize(2);
  return dots;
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

// Glyphs joined by more ink than splitting ever cuts through: the splitter cuts only at columns
// that carry little of the box's ink, so no table makes the reader see them apart. The best a
// table can do is to accept every box narrow enough for one glyph and none wider; when even
// such a reader leaves a component inside the number in fewer pieces than the glyphs it must
// hold, the loss is splitting's rule.
bool joined_beyond_cutting(const std::vector<const GlyphCandidate*>& glyphs, std::size_t expected,
                           const ocr::ReadTrace& trace, const ImageView& view,
                           const ocr::Rect& plane) {
  std::vector<const Component*> joined;
  std::size_t others = 0;
  for (const GlyphCandidate* g : glyphs) {
    const bool whole = std::any_of(trace.components.begin(), trace.components.end(),
                                   [&](const Component& k) { return same_box(k, g->box); });
    if (whole && !ocr::accept_guess(g->guess) && g->box.width() > g->box.height())
      joined.push_back(&g->box);
    else
      ++others;
  }
  if (joined.empty() || others >= expected)
    return false;
  const ocr::GrayImage brightness = brightness_plane(view, plane);
  const ocr::GrayImage ink =
      ocr::ink_plane(brightness, ocr::background_plane(brightness, trace.kernel_size));
  const ocr::Mask mask = ocr::ink_mask(ink, trace.threshold);
  const ocr::GlyphReader one_glyph = [](const Component& box) {
    ocr::GlyphGuess guess;
    if (box.width() <= box.height())
      guess = ocr::GlyphGuess{1.0f, 1.0f, '0', 1, 0};
    return guess;
  };
  std::size_t pieces = others;
  for (const Component* box : joined) {
    std::uint32_t budget = ocr::classification_budget;
    const ocr::SplitResult split = ocr::split_component(ink, mask, *box, one_glyph, budget);
    pieces += split.whole ? 1 : split.pieces.size();
  }
  return pieces < expected;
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

  // A '#' as the seeds are taken; a digit as the walk takes it.
  auto accepted_as = [](const GlyphCandidate& g, char label) -> bool {
    if (label != '#')
      return ocr::walk_reads_digit(g.guess) && g.guess.label == label;
    const auto guess = ocr::accept_guess(g.guess);
    return guess && guess->label == '#';
  };

  // Strokes the ink map takes for background leave no glyph to recognise: a rule, not the table.
  // Measured once.
  const std::optional<ocr::Rect> number_box = box_in_plane(*source.box, *plane);
  std::optional<bool> strokes_measured;
  auto strokes_lost = [&] {
    if (!strokes_measured)
      strokes_measured =
          number_box && strokes_wider_than_kernel(view, *plane, *number_box, trace.kernel_size);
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
    if (glyphs.size() < digits.size() + 1 &&
        joined_beyond_cutting(glyphs, digits.size() + 1, trace, view, *plane))
      return rule("glyphs joined past cutting");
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
  if (whole_first) {
    const std::vector<Component> alone{glyphs.front()->box};
    const ocr::BoxesVerdict verdict = ocr::judge_boxes(alone, "", 1, {}, plane_width, plane_height);
    if (verdict.decision.rule == ocr::Rule::TooSmall)
      return rule("too small");
  }
  if (cut_apart)
    if (auto loss = recognised())
      return *loss;
  if (glyphs.size() == digits.size() + 1) {
    std::vector<Component> boxes;
    for (const GlyphCandidate* g : glyphs)
      boxes.push_back(g->box);
    const std::vector<Component> colon =
        colon_follows ? colon_dots(trace, boxes) : std::vector<Component>{};
    const auto hash = ocr::accept_guess(glyphs.front()->guess);
    if (hash && hash->label == '#') {
      if (auto loss = refused_by_geometry(boxes, digits, hash->style == 1, colon, plane_width,
                                          plane_height))
        return *loss;
    } else {
      // Refused whichever style the table gives the '#'.
      auto as_wide = refused_by_geometry(boxes, digits, true, colon, plane_width, plane_height);
      auto as_narrow = refused_by_geometry(boxes, digits, false, colon, plane_width, plane_height);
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
  const ocr::Chain chain = ocr::walk_chain(**seed, trace.glyphs, true);
  const auto [candidate, why] =
      ocr::judge_chain(chain, trace.glyphs, plane_width, plane_height, true);
  if (std::holds_alternative<ocr::FailureKind>(candidate.outcome)) {
    if (why.rule == ocr::Rule::TooSmall || why.rule == ocr::Rule::RegionEdge)
      return *refused_by_rule(why, chain.glyphs, chain.text);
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
      // Inside the number: the walk's own rule.
      if (auto loss = refused_by_rule(why, chain.glyphs, chain.text))
        return *loss;
      return other("walk stopped inside the number");
    }
    if (chain.text.size() < digits.size())
      return rule("gap inside the number");
    if (auto loss = refused_by_rule(why, chain.glyphs, chain.text))
      return *loss;
    return other("chain refused otherwise");
  }
  if (std::get<std::string>(candidate.outcome) != "#" + digits)
    return other("chain reads another number");

  // The chain is a reading: the final choice refused it.
  const ocr::Rule decided = trace.decision.rule;
  if (decided == ocr::Rule::NothingFound)
    return other("no candidate");
  // The final choice's own far test, for the reading's own box.
  if (decided == ocr::Rule::BlindNearPoint &&
      ocr::point_far_from(candidate, source.point[0] - left, source.point[1] - top))
    return rule("point off the number's rows");
  if (decided == ocr::Rule::Ring || decided == ocr::Rule::BlindPixels ||
      decided == ocr::Rule::BlindNearPoint || decided == ocr::Rule::CompetitorNearer ||
      decided == ocr::Rule::StrayMark)
    return rule(ocr::rule_info(decided).cause);
  // The final choice took another candidate as it is.
  return rule("another candidate nearer the point");
}

} // namespace quorvel::eval
