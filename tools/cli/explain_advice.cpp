// Advice for the host: a change to its own call (region, point or reference height) that lifts a
// refusal the call caused, each checked by reading again with it.
#include "explain.hpp"
#include "explain_parts.hpp"

#include "lib.hpp"

#include <algorithm>
#include <stdexcept>
#include <variant>

namespace quorvel::cli {

namespace {

// The trace of a reading of the capture with this region and point, as the reading itself decides.
ocr::ReadTrace read_again(const ImageView& view, const std::array<std::int32_t, 4>& region,
                          const std::array<std::int32_t, 2>& point, std::int32_t reference_height,
                          const ocr::Classifier& classifier) {
  ocr::ReadTrace trace;
  read_capture(view, ocr::Rect{region[0], region[1], region[2], region[3]}, point[0], point[1],
               reference_height, classifier, &trace);
  return trace;
}

// The rule that refuses a reading of the capture with this region, as the reading itself decides.
ocr::Rule rule_with_region(const ImageView& view, const std::array<std::int32_t, 4>& region,
                           const ReadRequest& request, const ocr::Classifier& classifier) {
  return read_again(view, region, request.point, request.reference_height, classifier)
      .decision.rule;
}

// For a number refused at the region's edge: the host's region grown (never shrunk) so that the
// number has the rows above and below it and the columns after it that the reading needs, clipped
// to the capture; read again, and grown by the number's height once more while the edge still
// refuses it. Nothing when the capture itself ends too close to the number.
void advise_region(ExplainedReading& r, const ImageView& view, const ReadRequest& request) {
  const ocr::ReadTrace& t = r.trace;
  const ocr::Decision& d = t.decision;
  if (d.rule != ocr::Rule::RegionEdge || d.glyphs.empty() || !t.chosen)
    return;
  const auto inside = clamp_region({r.region[0], r.region[1], r.region[2], r.region[3]},
                                   r.image.width, r.image.height);
  if (!inside)
    return;
  // The number in capture coordinates, its last glyph, and the room it needs after that glyph.
  const auto left = static_cast<std::int64_t>(t.left), top = static_cast<std::int64_t>(t.top);
  const std::int64_t x0 = left + static_cast<std::int64_t>(t.chosen->x0);
  const std::int64_t y0 = top + static_cast<std::int64_t>(t.chosen->y0);
  const std::int64_t y1 = top + static_cast<std::int64_t>(t.chosen->y1);
  const std::int64_t last_x1 = left + static_cast<std::int64_t>(d.glyphs.back().x1);
  const auto needed =
      static_cast<std::int64_t>(d.value(ocr::Value::RoomRightNeeded).value_or(0.0f));
  const std::int64_t size = static_cast<std::int64_t>(t.chosen->size);
  const std::int64_t width = r.image.width, height = r.image.height;
  if (last_x1 + needed > width - 1 || y0 < 1 || y1 + 1 > height - 1) {
    r.no_advice =
        "the capture itself ends too close to the number: " + std::to_string(width - 1 - last_x1) +
        " px after it (" + std::to_string(needed) + " needed), " + std::to_string(y0) +
        " px above, " + std::to_string(height - 1 - y1) + " px below; no region can give it more";
    return;
  }
  for (std::int64_t grow = 0; grow <= 2 * size; grow += size) {
    const std::int64_t a = std::max<std::int64_t>(0, std::min<std::int64_t>(inside->x, x0 - grow));
    const std::int64_t b =
        std::max<std::int64_t>(0, std::min<std::int64_t>(inside->y, y0 - 1 - grow));
    const std::int64_t c = std::min(
        width - 1, std::max<std::int64_t>(inside->x + inside->width - 1, last_x1 + needed + grow));
    const std::int64_t e =
        std::min(height - 1, std::max<std::int64_t>(inside->y + inside->height - 1, y1 + 1 + grow));
    const std::array<std::int32_t, 4> region{
        static_cast<std::int32_t>(a), static_cast<std::int32_t>(b),
        static_cast<std::int32_t>(c - a + 1), static_cast<std::int32_t>(e - b + 1)};
    if (rule_with_region(view, region, request, r.classifier) == ocr::Rule::RegionEdge)
      continue;
    r.advice.push_back({"region",
                        {region.begin(), region.end()},
                        "the reading needs " + std::to_string(needed) +
                            " px after the number and a row above and below it; the region gave " +
                            std::to_string(inside->x + inside->width - 1 - last_x1) +
                            " px after it, " + std::to_string(y0 - inside->y) + " above and " +
                            std::to_string(inside->y + inside->height - 1 - y1) + " below"});
    return;
  }
  r.no_advice = "no region inside the capture lets the number clear the edge test";
}

// The mark that stopped the walk of reading `n` when its box holds, with room on every side, the
// reading's '#' and the last glyph the walk took: the outline of a panel the number sits in,
// read as one component around it. (The reading's own box is widened over the mark.)
std::optional<ocr::Box> enclosing_mark(const ocr::ReadTrace& t, std::size_t n) {
  if (n >= t.reasons.size() || n >= t.primary.size())
    return std::nullopt;
  const ocr::Decision& d = t.reasons[n];
  if (d.rule != ocr::Rule::UnreadMarkInNumber || d.glyphs.size() != 2)
    return std::nullopt;
  const ocr::Box& last = d.glyphs[0];
  const ocr::Box& mark = d.glyphs[1];
  if (mark.x0 < t.primary[n].x0 && mark.y0 < last.y0 && mark.x1 > last.x1 && mark.y1 > last.y1)
    return mark;
  return std::nullopt;
}

// For a refusal where the point lies inside the outline of a panel that stopped a reading: the
// region inside that outline, found by moving its edges inwards a pixel at a time (a border is a
// few pixels thick at most) and reading again, until the same rules no longer refuse. Nothing,
// and why, when the inside gives the number too little room.
void advise_inside_border(ExplainedReading& r, const ImageView& view, const ReadRequest& request) {
  const ocr::ReadTrace& t = r.trace;
  // A number refused at the region's edge is advised on by the edge test's own advice.
  if (r.result.answer.status != QUORVEL_OCR_FAILED || t.decision.rule == ocr::Rule::RegionEdge)
    return;
  const auto left = static_cast<std::int64_t>(t.left), top = static_cast<std::int64_t>(t.top);
  const std::int64_t px = r.point[0] - left, py = r.point[1] - top;
  // The smallest such outline around the point (the panel the point is in), else the outline
  // that stopped the reading that decided the answer.
  std::optional<ocr::Box> panel;
  std::size_t size = 0;
  bool around_point = false;
  auto area = [](const ocr::Box& b) { return (b.x1 - b.x0 + 1) * (b.y1 - b.y0 + 1); };
  for (std::size_t n = 0; n < t.primary.size(); ++n) {
    const std::optional<ocr::Box> mark = enclosing_mark(t, n);
    if (!mark)
      continue;
    const bool holds_point =
        px >= static_cast<std::int64_t>(mark->x0) && px <= static_cast<std::int64_t>(mark->x1) &&
        py >= static_cast<std::int64_t>(mark->y0) && py <= static_cast<std::int64_t>(mark->y1);
    const bool decided = t.reasons[n] == t.decision;
    if (holds_point ? (!around_point || area(*mark) < area(*panel)) : (decided && !panel)) {
      panel = mark;
      size = t.primary[n].size;
      around_point = holds_point;
    }
  }
  if (!panel)
    return;
  const std::string outline = "the outline around the number, " +
                              std::to_string(panel->x1 - panel->x0 + 1) + "x" +
                              std::to_string(panel->y1 - panel->y0 + 1) + " px at " +
                              std::to_string(left + static_cast<std::int64_t>(panel->x0)) + "," +
                              std::to_string(top + static_cast<std::int64_t>(panel->y0)) +
                              " (the border of the panel it sits in)";
  const ocr::Rule refused_by = t.decision.rule;
  ocr::Rule last_rule = refused_by;
  // The first inset at which the number is read, else the first at which neither the border nor
  // the region's edge refuses it any more (then another of the reading's rules does).
  std::optional<std::array<std::int32_t, 4>> lifted;
  ocr::Rule lifted_rule = ocr::Rule::None;
  for (std::size_t inset = 1; inset <= std::max<std::size_t>(1, size / 4); ++inset) {
    const std::int64_t x0 = left + static_cast<std::int64_t>(panel->x0 + inset);
    const std::int64_t y0 = top + static_cast<std::int64_t>(panel->y0 + inset);
    const std::int64_t x1 =
        left + static_cast<std::int64_t>(panel->x1) - static_cast<std::int64_t>(inset);
    const std::int64_t y1 =
        top + static_cast<std::int64_t>(panel->y1) - static_cast<std::int64_t>(inset);
    if (x1 <= x0 || y1 <= y0)
      break;
    const std::array<std::int32_t, 4> region{
        static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
        static_cast<std::int32_t>(x1 - x0 + 1), static_cast<std::int32_t>(y1 - y0 + 1)};
    last_rule = rule_with_region(view, region, request, r.classifier);
    // The border must be gone from the reading, and the inside must leave the number its room.
    if (last_rule == refused_by || last_rule == ocr::Rule::UnreadMarkInNumber ||
        last_rule == ocr::Rule::RegionEdge || last_rule == ocr::Rule::NothingFound)
      continue;
    if (!lifted || last_rule == ocr::Rule::Read) {
      lifted = region;
      lifted_rule = last_rule;
    }
    if (last_rule == ocr::Rule::Read)
      break;
  }
  if (!lifted) {
    r.no_advice = "inside " + outline + " the reading is refused all the same (" +
                  ocr::rule_name(last_rule) + ")";
    return;
  }
  std::string why = outline +
                    " is read as a mark inside the number and stops it; the region inside the "
                    "border leaves it out";
  if (lifted_rule != ocr::Rule::Read)
    why += std::string(" (read with it, the number is refused by another rule: ") +
           ocr::rule_name(lifted_rule) + ")";
  r.advice.push_back({"region", {lifted->begin(), lifted->end()}, why});
}

// For a reading refused because bright background near the point could hide another number,
// when the point lies above or below the rows of the number the reading found nearest (the rule
// records that number's glyphs), less than two of its heights away, over its columns or less
// than a height beside them, and nothing else as near: a point on that number, kept only when
// reading again with it reads that number.
void advise_point(ExplainedReading& r, const ImageView& view, const ReadRequest& request) {
  const ocr::ReadTrace& t = r.trace;
  const ocr::Decision& d = t.decision;
  if (d.rule != ocr::Rule::BlindNearPoint || d.glyphs.empty())
    return;
  ocr::Box glyphs = d.glyphs.front();
  for (const ocr::Box& b : d.glyphs)
    glyphs = {std::min(glyphs.x0, b.x0), std::min(glyphs.y0, b.y0), std::max(glyphs.x1, b.x1),
              std::max(glyphs.y1, b.y1)};
  const auto nearest =
      std::find_if(t.primary.begin(), t.primary.end(), [&](const ocr::Candidate& c) {
        return std::holds_alternative<std::string>(c.outcome) && c.x0 <= glyphs.x0 &&
               glyphs.x1 <= c.x1 && c.y0 <= glyphs.y0 && glyphs.y1 <= c.y1;
      });
  if (nearest == t.primary.end())
    return;
  const auto left = static_cast<std::int64_t>(t.left), top = static_cast<std::int64_t>(t.top);
  const std::int64_t x0 = left + static_cast<std::int64_t>(nearest->x0);
  const std::int64_t x1 = left + static_cast<std::int64_t>(nearest->x1);
  const std::int64_t y0 = top + static_cast<std::int64_t>(nearest->y0);
  const std::int64_t y1 = top + static_cast<std::int64_t>(nearest->y1);
  const std::int64_t px = r.point[0], py = r.point[1];
  const std::int64_t off_rows = std::max(y0 - py, py - y1);
  // Farther away the host may mean something else there, which the bright background hides.
  const auto size = static_cast<std::int64_t>(nearest->size);
  if (px < x0 - size || px > x1 + size || off_rows <= 0 || off_rows > 2 * size)
    return;
  // Anything else at least as near the point, read or not, may be what the host means.
  auto squared_distance = [&](const ocr::Candidate& c) {
    const std::int64_t dx =
        std::max<std::int64_t>({left + static_cast<std::int64_t>(c.x0) - px,
                                px - left - static_cast<std::int64_t>(c.x1), 0});
    const std::int64_t dy = std::max<std::int64_t>({top + static_cast<std::int64_t>(c.y0) - py,
                                                    py - top - static_cast<std::int64_t>(c.y1), 0});
    return dx * dx + dy * dy;
  };
  const std::int64_t number_distance = squared_distance(*nearest);
  for (const auto* list : {&t.primary, &t.secondary, &t.rows, &t.off_line})
    for (const ocr::Candidate& c : *list)
      if (&c != &*nearest && squared_distance(c) <= number_distance)
        return;
  const std::array<std::int32_t, 2> point{static_cast<std::int32_t>((x0 + x1) / 2),
                                          static_cast<std::int32_t>((y0 + y1) / 2)};
  const ocr::ReadTrace again = read_again(view, r.region, point, request.reference_height, r.classifier);
  if (again.decision.rule != ocr::Rule::Read || !again.chosen ||
      again.chosen->outcome != nearest->outcome || !same_box(*again.chosen, *nearest))
    return;
  r.advice.push_back({"point",
                      {point[0], point[1]},
                      "the point is " + std::to_string(off_rows) + " px " +
                          (py < y0 ? "above" : "below") + " the rows of the number nearest it (" +
                          std::to_string(y0) + " to " + std::to_string(y1) +
                          "), where bright background could hide another; a point on the number "
                          "reads it"});
}

// For a number left unread because its strokes are as wide as the ink map's kernel, so that the
// opening takes them for background: the lowest reference height whose kernel is wider, tried
// from the next wider kernel up. Kept only when reading again with it reads a number whose strokes
// the present kernel takes for background, so it never names a height the same rule would refuse.
// Nothing when the kernel is already the widest.
void advise_reference_height(ExplainedReading& r, const ImageView& view,
                             const ReadRequest& request) {
  if (r.result.answer.status == QUORVEL_OCR_DIGITS_READ)
    return;
  const std::size_t kernel = r.trace.kernel_size;
  // The call as advised so far: the number may also be refused at the region's edge.
  ReadRequest advised = request;
  advised.region = r.region;
  std::string with;
  for (const Advice& a : r.advice) {
    apply(a, advised);
    with += (with.empty() ? " (with the " : " and the ") + a.parameter;
  }
  if (!with.empty())
    with += " advised above)";
  const std::array<std::int32_t, 4>& region = *advised.region;
  const std::array<std::int32_t, 2>& point = advised.point;
  for (std::size_t wider = kernel + 1;; ++wider) {
    const std::optional<std::int32_t> height = reference_height_for_kernel(wider);
    if (!height)
      return;
    wider = kernel_size(*height, r.image.height);
    const ocr::ReadTrace again = read_again(view, region, point, *height, r.classifier);
    if (again.decision.rule != ocr::Rule::Read || !again.chosen)
      continue;
    const ocr::Candidate& c = *again.chosen;
    const ocr::Rect number{
        static_cast<std::int32_t>(again.left + c.x0), static_cast<std::int32_t>(again.top + c.y0),
        static_cast<std::int32_t>(c.x1 - c.x0 + 1), static_cast<std::int32_t>(c.y1 - c.y0 + 1)};
    if (!strokes_wider_than_kernel(view, {region[0], region[1], region[2], region[3]}, number,
                                   kernel))
      continue;
    const std::string given =
        request.reference_height > 0
            ? "the reference height " + std::to_string(request.reference_height)
            : "the capture's height " + std::to_string(r.image.height);
    r.advice.push_back(
        {"reference_height",
         {*height},
         "the strokes of the number at " + std::to_string(number.x) + "," +
             std::to_string(number.y) + " are as wide as the ink map's kernel of " +
             std::to_string(kernel) + " px that " + given +
             " gives, and the ink map takes them for background; a reference height of at "
             "least " +
             std::to_string(*height) + " gives a kernel of " + std::to_string(wider) +
             " px, with which the number is read" + with});
    return;
  }
}

} // namespace

void advise(ExplainedReading& r, const ImageView& view, const ReadRequest& request) {
  advise_region(r, view, request);
  advise_inside_border(r, view, request);
  advise_point(r, view, request);
  advise_reference_height(r, view, request);
}

void apply(const Advice& advice, ReadRequest& request) {
  const std::vector<std::int32_t>& v = advice.value;
  if (advice.parameter == "region" && v.size() == 4)
    request.region = std::array<std::int32_t, 4>{v[0], v[1], v[2], v[3]};
  else if (advice.parameter == "point" && v.size() == 2)
    request.point = {v[0], v[1]};
  else if (advice.parameter == "reference_height" && v.size() == 1)
    request.reference_height = v[0];
  else
    throw std::runtime_error("an advice of an unknown parameter: " + advice.parameter);
}

} // namespace quorvel::cli
