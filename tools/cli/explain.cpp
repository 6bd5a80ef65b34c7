// The trace of one reading, as JSON and as a picture: the capture enlarged so that small text
// shows, each glyph and each reading from a '#' marked with a number where the number fits, the
// list of what the numbers stand for beside it (label, confidence, margin, style, verdict), a
// legend of the colours, and the outcome with the step that decided it above. With several
// captures the outcome is the one the library's agreement between captures gives, and where they
// disagree the reason names the capture that differs.
#include "explain.hpp"

#include "lib.hpp"
#include "split.hpp"

#include <stb/stb_easy_font.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <variant>

namespace quorvel::cli {

namespace {

struct Colour {
  std::uint8_t b, g, r;
};
constexpr Colour background_colour{28, 24, 22};
constexpr Colour panel_colour{44, 38, 34};
constexpr Colour heading_colour{200, 200, 200};
constexpr Colour text_colour{235, 235, 235};
constexpr Colour region_colour{255, 140, 40};
constexpr Colour component_colour{120, 120, 120};
constexpr Colour accepted_colour{60, 220, 60};
constexpr Colour doubtful_colour{0, 190, 255};
constexpr Colour unread_colour{80, 80, 255};
constexpr Colour reading_colour{0, 240, 255};
constexpr Colour failed_colour{60, 60, 255};
constexpr Colour row_colour{230, 80, 230};
constexpr Colour chosen_colour{255, 255, 255};
constexpr Colour point_colour{0, 0, 255};
constexpr Colour decided_colour{255, 255, 0};
constexpr Colour advice_colour{120, 255, 160};

enum class GlyphVerdict { Accepted, TooClose, Unread };

GlyphVerdict verdict_of(const ocr::GlyphGuess& guess) {
  if (ocr::accept_guess(guess))
    return GlyphVerdict::Accepted;
  return guess.state != 2 && guess.confidence >= 0.8f ? GlyphVerdict::TooClose
                                                      : GlyphVerdict::Unread;
}

const char* verdict_name(GlyphVerdict verdict) {
  switch (verdict) {
  case GlyphVerdict::Accepted:
    return "accepted";
  case GlyphVerdict::TooClose:
    return "too close to runner-up";
  case GlyphVerdict::Unread:
    break;
  }
  return "unread";
}

Colour colour_of(GlyphVerdict verdict) {
  switch (verdict) {
  case GlyphVerdict::Accepted:
    return accepted_colour;
  case GlyphVerdict::TooClose:
    return doubtful_colour;
  case GlyphVerdict::Unread:
    break;
  }
  return unread_colour;
}

// "1,2,3,4"
std::string joined(const std::vector<std::int32_t>& values) {
  std::string text;
  for (std::int32_t v : values) {
    if (!text.empty())
      text += ',';
    text += std::to_string(v);
  }
  return text;
}

std::string fixed2(float value) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
  return text;
}

// Rounded for JSON, so that 0.95f prints as 0.95 rather than 0.949999988079071.
double rounded(float value) { return std::round(static_cast<double>(value) * 1e4) / 1e4; }

std::string verdict_of(const ocr::Candidate& c) {
  if (const auto* text = std::get_if<std::string>(&c.outcome))
    return "read " + *text;
  return failure_name(std::get<ocr::FailureKind>(c.outcome));
}

bool same_box(const ocr::Candidate& a, const ocr::Candidate& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// Rows top to bottom (a glyph joins the row whose first glyph spans its centre), left to right.
std::vector<std::size_t> reading_order(const std::vector<ocr::GlyphCandidate>& glyphs) {
  std::vector<std::size_t> by_top(glyphs.size());
  for (std::size_t i = 0; i < by_top.size(); ++i)
    by_top[i] = i;
  std::stable_sort(by_top.begin(), by_top.end(), [&](std::size_t a, std::size_t b) {
    return glyphs[a].box.y0 < glyphs[b].box.y0;
  });
  std::vector<std::vector<std::size_t>> rows;
  for (std::size_t i : by_top) {
    const std::size_t centre = (glyphs[i].box.y0 + glyphs[i].box.y1) / 2;
    auto row = std::find_if(rows.begin(), rows.end(), [&](const std::vector<std::size_t>& r) {
      const ocr::Component& first = glyphs[r.front()].box;
      return first.y0 <= centre && centre <= first.y1;
    });
    if (row == rows.end())
      rows.push_back({i});
    else
      row->push_back(i);
  }
  std::vector<std::size_t> order;
  for (std::vector<std::size_t>& row : rows) {
    std::stable_sort(row.begin(), row.end(), [&](std::size_t a, std::size_t b) {
      return glyphs[a].box.x0 < glyphs[b].box.x0;
    });
    order.insert(order.end(), row.begin(), row.end());
  }
  return order;
}

struct Rectangle {
  int x0, y0, x1, y1; // inclusive
  bool overlaps(const Rectangle& o) const {
    return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1;
  }
};

class Canvas {
public:
  Canvas(int width, int height)
      : width_(width), height_(height),
        pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 255) {
    fill({0, 0, width - 1, height - 1}, background_colour);
  }

  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }

  // Drawing stays inside `clip` (the whole canvas unless set).
  void set_clip(Rectangle clip) { clip_ = clip; }
  void clear_clip() { clip_.reset(); }

  void fill(Rectangle r, Colour c) {
    Rectangle limit{0, 0, width_ - 1, height_ - 1};
    if (clip_)
      limit = {std::max(limit.x0, clip_->x0), std::max(limit.y0, clip_->y0),
               std::min(limit.x1, clip_->x1), std::min(limit.y1, clip_->y1)};
    for (int y = std::max(limit.y0, r.y0); y <= std::min(limit.y1, r.y1); ++y)
      for (int x = std::max(limit.x0, r.x0); x <= std::min(limit.x1, r.x1); ++x) {
        std::uint8_t* p = at(x, y);
        p[0] = c.b, p[1] = c.g, p[2] = c.r;
      }
  }

  void outline(Rectangle r, Colour c, int thick) {
    fill({r.x0, r.y0, r.x1, r.y0 + thick - 1}, c);
    fill({r.x0, r.y1 - thick + 1, r.x1, r.y1}, c);
    fill({r.x0, r.y0, r.x0 + thick - 1, r.y1}, c);
    fill({r.x1 - thick + 1, r.y0, r.x1, r.y1}, c);
  }

  void copy_pixel(int x, int y, const std::uint8_t* bgra, int dim_percent) {
    std::uint8_t* p = at(x, y);
    for (int c = 0; c < 3; ++c)
      p[c] = static_cast<std::uint8_t>(bgra[c] * dim_percent / 100);
  }

  static int text_width(const std::string& text, int size) {
    std::string copy = text;
    return stb_easy_font_width(copy.data()) * size;
  }
  static int line_height(int size) { return 12 * size; }

  // Text from a small built-in vector font, `size` canvas pixels per font unit.
  void text(int x, int y, const std::string& text, Colour c, int size) {
    // 64 bytes a quad, at most 16 quads a character.
    std::vector<char> buffer((text.size() + 1) * 16 * 64);
    std::string copy = text;
    const int quads = stb_easy_font_print(0, 0, copy.data(), nullptr, buffer.data(),
                                          static_cast<int>(buffer.size()));
    const float* v = reinterpret_cast<const float*>(buffer.data());
    for (int q = 0; q < quads; ++q) {
      const float* quad = v + q * 16; // four vertices of x, y, z, colour
      fill({x + static_cast<int>(quad[0]) * size, y + static_cast<int>(quad[1]) * size,
            x + static_cast<int>(quad[8]) * size - 1, y + static_cast<int>(quad[9]) * size - 1},
           c);
    }
  }

private:
  std::uint8_t* at(int x, int y) {
    return pixels_.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                             static_cast<std::size_t>(x)) *
                                4;
  }
  int width_, height_;
  std::vector<std::uint8_t> pixels_;
  std::optional<Rectangle> clip_;
};

// Words wrapped to lines of at most `width` canvas pixels.
std::vector<std::string> wrap(const std::string& text, int width, int size) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos)
      end = text.size();
    const std::string word = text.substr(at, end - at);
    const std::string longer = line.empty() ? word : line + " " + word;
    if (!line.empty() && Canvas::text_width(longer, size) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = longer;
    }
    at = end + 1;
  }
  if (!line.empty())
    lines.push_back(line);
  return lines;
}

// One line of the list: cells at fixed columns.
struct ListLine {
  std::vector<std::string> cells;
  Colour colour;
};

// "R1", "R2", ... (appended rather than concatenated: GCC 12 warns falsely on "R" + string).
std::string reading_tag(std::size_t n) { return std::string("R").append(std::to_string(n + 1)); }

constexpr int text_size = 2;
constexpr int margin = 12;
constexpr std::size_t listed_glyphs = 40;

// The trace of a reading of the capture with this region and point, as the reading itself decides.
ocr::ReadTrace read_again(const ImageView& view, const std::array<std::int32_t, 4>& region,
                          const std::array<std::int32_t, 2>& point, std::int32_t reference_height) {
  ocr::ReadTrace trace;
  read_capture(view, ocr::Rect{region[0], region[1], region[2], region[3]}, point[0], point[1],
               reference_height, ocr::builtin_classifier(), &trace);
  return trace;
}

// The rule that refuses a reading of the capture with this region, as the reading itself decides.
ocr::Rule rule_with_region(const ImageView& view, const std::array<std::int32_t, 4>& region,
                           const ReadRequest& request) {
  return read_again(view, region, request.point, request.reference_height).decision.rule;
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
    if (rule_with_region(view, region, request) == ocr::Rule::RegionEdge)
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
    last_rule = rule_with_region(view, region, request);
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
  const ocr::ReadTrace again = read_again(view, r.region, point, request.reference_height);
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
    const ocr::ReadTrace again = read_again(view, region, point, *height);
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

// An outcome as `read` prints it.
std::string outcome_in_words(const ocr::ReadOutcome& outcome) {
  return describe(ReadResult{0, encode_answer(outcome)});
}

bool captures_disagree(const ExplainedReading& r) {
  return r.result.answer.status == QUORVEL_OCR_FAILED &&
         r.result.answer.error_code == QUORVEL_OCR_CAPTURES_DISAGREE;
}

// What one capture read, as a clause: "reads #48203 at 121,34 91x16", "is refused (contested)".
std::string what_it_read(const ocr::ReadOutcome& outcome) {
  if (std::holds_alternative<ocr::Reading>(outcome))
    return "reads " + outcome_in_words(outcome);
  if (const auto* failure = std::get_if<ocr::FailureKind>(&outcome))
    return std::string("is refused (") + failure_name(*failure) + ")";
  return "reads no number";
}

// The capture the agreement stopped at (the last one it read) against the first, and how far
// apart they read the same text.
std::string disagreement_in_words(const ExplainedReading& r) {
  // load_captures gives captures of one size, so the agreement stopped at a capture it read.
  const CaptureOutcome& first = r.captures.front();
  const CaptureOutcome& other = r.captures.back();
  auto named = [](std::size_t number, const CaptureOutcome& c) {
    return "capture " + std::to_string(number) + " (" + c.path + ")";
  };
  const std::string found = named(r.captures.size(), other) + " " + what_it_read(other.outcome) +
                            ", where " + named(1, first) + " " + what_it_read(first.outcome);
  if (r.apart)
    return found + ": the centres of their boxes are " + std::to_string(r.apart->offset) +
           " px apart on the axis where they differ most, more than the " +
           std::to_string(r.apart->limit) +
           " px the captures may differ by (the height of the first reading's '#')";
  return found + ": every capture must read the same number near the same place";
}

} // namespace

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

ExplainedReading explain(const ReadRequest& request) {
  ExplainedReading r;
  std::vector<CaptureImage> images = load_captures(request);
  r.point = request.point;
  r.region = request.region.value_or(
      std::array<std::int32_t, 4>{0, 0, images.front().width, images.front().height});
  r.reference_height = request.reference_height;
  auto view_of = [](const CaptureImage& image) {
    return ImageView{image.bgra, static_cast<std::size_t>(image.width) * 4, image.width,
                     image.height};
  };
  std::vector<ImageView> views;
  for (const CaptureImage& image : images)
    views.push_back(view_of(image));
  // The outcome `read` gives, from the library's own agreement between captures, which reads the
  // captures in order; the first is traced.
  const ocr::ReadOutcome outcome =
      agree_over_captures(std::span<const ImageView>(views), [&](const ImageView& capture) {
        ocr::ReadOutcome read =
            read_capture(capture, ocr::Rect{r.region[0], r.region[1], r.region[2], r.region[3]},
                         request.point[0], request.point[1], request.reference_height,
                         ocr::builtin_classifier(), r.captures.empty() ? &r.trace : nullptr);
        r.captures.push_back({images[r.captures.size()].path, read});
        return read;
      });
  r.image = std::move(images.front());
  r.result.answer = encode_answer(outcome);
  r.glyph_order = reading_order(r.trace.glyphs);
  if (captures_disagree(r)) {
    const auto* first = std::get_if<ocr::Reading>(&r.captures.front().outcome);
    const auto* other = std::get_if<ocr::Reading>(&r.captures.back().outcome);
    if (first != nullptr && other != nullptr && first->text == other->text)
      r.apart = centre_offset(*first, *other);
    // The captures themselves differ, whatever the call: nothing to advise.
    r.explanation = {describe(r.result), disagreement_in_words(r), "captures_disagree"};
    return r;
  }
  const ImageView view = view_of(r.image);
  r.explanation = {describe(r.result), ocr::in_words(r.trace.decision),
                   ocr::rule_name(r.trace.decision.rule)};
  for (const ocr::Box& b : r.trace.decision.glyphs)
    for (std::size_t n = 0; n < r.glyph_order.size(); ++n) {
      const ocr::Component& g = r.trace.glyphs[r.glyph_order[n]].box;
      if (g.x0 == b.x0 && g.y0 == b.y0 && g.x1 == b.x1 && g.y1 == b.y1 &&
          std::find(r.decided_glyphs.begin(), r.decided_glyphs.end(), n + 1) ==
              r.decided_glyphs.end())
        r.decided_glyphs.push_back(n + 1);
    }
  advise_region(r, view, request);
  advise_inside_border(r, view, request);
  advise_point(r, view, request);
  advise_reference_height(r, view, request);
  if (!r.decided_glyphs.empty() && r.trace.decision.rule != ocr::Rule::Read) {
    std::string list;
    for (std::size_t n : r.decided_glyphs)
      list += (list.empty() ? "" : ", ") + std::to_string(n);
    r.explanation.reason += (r.decided_glyphs.size() == 1 ? " (glyph " : " (glyphs ") + list + ")";
  }
  return r;
}

nlohmann::ordered_json explanation_json(const ExplainedReading& r) {
  const ocr::ReadTrace& t = r.trace;
  auto box = [&](std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1) {
    return nlohmann::ordered_json::array({x0 + t.left, y0 + t.top, x1 - x0 + 1, y1 - y0 + 1});
  };
  auto candidate = [&](const ocr::Candidate& c) {
    nlohmann::ordered_json json;
    json["box"] = box(c.x0, c.y0, c.x1, c.y1);
    const auto* text = std::get_if<std::string>(&c.outcome);
    json["text"] = text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    json["verdict"] = text ? "read" : failure_name(std::get<ocr::FailureKind>(c.outcome));
    json["size"] = c.size;
    json["chosen"] =
        t.chosen.has_value() && same_box(*t.chosen, c) && t.chosen->outcome == c.outcome;
    return json;
  };

  nlohmann::ordered_json json;
  json["capture"] = r.image.path;
  json["point"] = r.point;
  json["region"] = r.region;
  json["reference_height"] = r.reference_height;
  const QuorvelOcrAnswer& a = r.result.answer;
  json["outcome"] = r.explanation.outcome;
  json["status"] = a.status;
  json["error_code"] = a.error_code;
  json["error"] = a.status == QUORVEL_OCR_FAILED
                      ? nlohmann::ordered_json(failure_name(a.error_code))
                      : nlohmann::ordered_json(nullptr);
  json["box"] = a.status == QUORVEL_OCR_DIGITS_READ
                    ? nlohmann::ordered_json::array({a.box_x, a.box_y, a.box_width, a.box_height})
                    : nlohmann::ordered_json(nullptr);
  json["captures"] = nlohmann::ordered_json::array();
  for (const CaptureOutcome& c : r.captures) {
    const auto* reading = std::get_if<ocr::Reading>(&c.outcome);
    nlohmann::ordered_json capture;
    capture["capture"] = c.path;
    capture["outcome"] = outcome_in_words(c.outcome);
    capture["text"] =
        reading ? nlohmann::ordered_json(reading->text) : nlohmann::ordered_json(nullptr);
    capture["box"] = reading
                         ? nlohmann::ordered_json::array({reading->box.x, reading->box.y,
                                                          reading->box.width, reading->box.height})
                         : nlohmann::ordered_json(nullptr);
    json["captures"].push_back(capture);
  }
  // A disagreement is decided by the agreement between captures, after the first capture's own
  // reading: explain's own step and rule, with the agreement's measures.
  const bool disagree = captures_disagree(r);
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  if (disagree && r.apart) {
    values["centre_offset"] = r.apart->offset;
    values["limit"] = r.apart->limit;
  }
  if (!disagree)
    for (const ocr::Measure& m : t.decision.values)
      values[ocr::value_name(m.what)] = rounded(m.value);
  json["decided"] = {{"step", disagree ? "agreement" : ocr::rule_info(t.decision.rule).step},
                     {"rule", r.explanation.rule},
                     {"reason", r.explanation.reason},
                     {"values", values},
                     {"glyphs", r.decided_glyphs},
                     {"host_call", !disagree && ocr::rule_info(t.decision.rule).host_call}};
  json["advice"] = nlohmann::ordered_json::array();
  for (const Advice& advice : r.advice)
    json["advice"].push_back(
        {{"parameter", advice.parameter},
         {"value", advice.value.size() == 1 ? nlohmann::ordered_json(advice.value.front())
                                            : nlohmann::ordered_json(advice.value)},
         {"why", advice.why}});
  if (!r.no_advice.empty())
    json["no_advice"] = r.no_advice;
  json["plane"] = {
      {"x", t.left}, {"y", t.top}, {"kernel_size", t.kernel_size}, {"threshold", t.threshold}};

  json["glyphs"] = nlohmann::ordered_json::array();
  for (std::size_t n = 0; n < r.glyph_order.size(); ++n) {
    const ocr::GlyphCandidate& g = t.glyphs[r.glyph_order[n]];
    const bool present = g.guess.state != 2;
    nlohmann::ordered_json glyph;
    glyph["number"] = n + 1;
    glyph["box"] = box(g.box.x0, g.box.y0, g.box.x1, g.box.y1);
    glyph["label"] = present
                         ? nlohmann::ordered_json(std::string(1, static_cast<char>(g.guess.label)))
                         : nlohmann::ordered_json(nullptr);
    glyph["confidence"] = present ? nlohmann::ordered_json(rounded(g.guess.confidence))
                                  : nlohmann::ordered_json(nullptr);
    glyph["margin"] =
        present ? nlohmann::ordered_json(rounded(g.guess.margin)) : nlohmann::ordered_json(nullptr);
    glyph["style"] = present ? nlohmann::ordered_json(g.guess.style == 0 ? "narrow" : "wide")
                             : nlohmann::ordered_json(nullptr);
    glyph["settled_on_upper_rows"] = g.guess.state == 1;
    glyph["accepted"] = verdict_of(g.guess) == GlyphVerdict::Accepted;
    glyph["verdict"] = verdict_name(verdict_of(g.guess));
    json["glyphs"].push_back(glyph);
  }

  json["readings"] = nlohmann::ordered_json::array();
  for (std::size_t n = 0; n < t.primary.size(); ++n) {
    nlohmann::ordered_json reading;
    reading["number"] = n + 1;
    reading.update(candidate(t.primary[n]));
    json["readings"].push_back(reading);
  }
  json["unread"] = nlohmann::ordered_json::array();
  const std::pair<const char*, const std::vector<ocr::Candidate>*> unread[] = {
      {"row", &t.rows}, {"off_line", &t.off_line}, {"secondary", &t.secondary}};
  for (const auto& [kind, list] : unread)
    for (const ocr::Candidate& c : *list) {
      nlohmann::ordered_json mark;
      mark["kind"] = kind;
      mark.update(candidate(c));
      json["unread"].push_back(mark);
    }
  json["chosen"] = t.chosen ? candidate(*t.chosen) : nlohmann::ordered_json(nullptr);
  json["components"] = nlohmann::ordered_json::array();
  for (const ocr::Component& c : t.components)
    json["components"].push_back({{"box", box(c.x0, c.y0, c.x1, c.y1)}, {"pixels", c.pixels}});
  return json;
}

void draw_explanation(const ExplainedReading& r, const std::string& picture_path) {
  const ocr::ReadTrace& t = r.trace;
  const CaptureImage& image = r.image;

  // Scale: glyphs about 48 pixels high (nearest-neighbour, 1 to 8 times), measured on the chosen
  // number where there is one, else on the median glyph. The view shows at most 1200 x 800
  // canvas pixels: a larger capture is cut to a window around the number (else the point) rather
  // than shrunk, so that small text stays legible.
  std::vector<std::size_t> heights;
  for (const ocr::GlyphCandidate& g : t.glyphs)
    heights.push_back(g.box.height());
  std::sort(heights.begin(), heights.end());
  const std::size_t glyph_height = t.chosen          ? t.chosen->size
                                   : heights.empty() ? 0
                                                     : heights[heights.size() / 2];
  constexpr int max_view_width = 1200, max_view_height = 800;
  const int scale =
      glyph_height == 0
          ? std::clamp(480 / std::max(image.width, image.height), 1, 8)
          : std::clamp(static_cast<int>(std::lround(48.0 / static_cast<double>(glyph_height))), 1,
                       8);
  const int window_width = std::min(image.width, max_view_width / scale);
  const int window_height = std::min(image.height, max_view_height / scale);
  int centre_x = r.point[0], centre_y = r.point[1];
  if (t.chosen) {
    centre_x = static_cast<int>(t.left + (t.chosen->x0 + t.chosen->x1) / 2);
    centre_y = static_cast<int>(t.top + (t.chosen->y0 + t.chosen->y1) / 2);
  }
  const int window_x = std::clamp(centre_x - window_width / 2, 0, image.width - window_width);
  const int window_y = std::clamp(centre_y - window_height / 2, 0, image.height - window_height);
  const bool cut = window_width < image.width || window_height < image.height;

  auto in_view = [&](std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1) {
    return static_cast<int>(x1 + t.left) >= window_x &&
           static_cast<int>(x0 + t.left) < window_x + window_width &&
           static_cast<int>(y1 + t.top) >= window_y &&
           static_cast<int>(y0 + t.top) < window_y + window_height;
  };

  // The list beside the view.
  std::vector<ListLine> lines;
  lines.push_back({{"readings from a '#'"}, heading_colour});
  if (t.primary.empty())
    lines.push_back({{"", "none"}, text_colour});
  for (std::size_t n = 0; n < t.primary.size(); ++n) {
    const ocr::Candidate& c = t.primary[n];
    const bool chosen = t.chosen && same_box(*t.chosen, c) && t.chosen->outcome == c.outcome;
    const bool seen = in_view(c.x0, c.y0, c.x1, c.y1);
    lines.push_back(
        {{reading_tag(n),
          verdict_of(c) + (chosen ? "  (chosen)" : "") + (seen ? "" : "  (outside the view)")},
         std::holds_alternative<std::string>(c.outcome) ? reading_colour : failed_colour});
  }
  if (t.chosen && std::none_of(t.primary.begin(), t.primary.end(), [&](const ocr::Candidate& c) {
        return same_box(*t.chosen, c) && t.chosen->outcome == c.outcome;
      }))
    lines.push_back({{"", "chosen instead: " + verdict_of(*t.chosen) + " (white)"}, chosen_colour});
  const std::size_t unread_count = t.rows.size() + t.off_line.size() + t.secondary.size();
  if (unread_count > 0)
    lines.push_back(
        {{"", std::to_string(unread_count) + " unread row(s) or mark(s) (magenta)"}, row_colour});
  lines.push_back({{}, text_colour});

  // Glyphs in the view, the nearest to the point first when there are too many to list.
  std::vector<std::size_t> numbers; // 0-based places in glyph_order
  for (std::size_t n = 0; n < r.glyph_order.size(); ++n)
    if (const ocr::Component& b = t.glyphs[r.glyph_order[n]].box; in_view(b.x0, b.y0, b.x1, b.y1))
      numbers.push_back(n);
  const std::size_t in_view_count = numbers.size();
  if (numbers.size() > listed_glyphs) {
    auto distance = [&](std::size_t n) {
      const ocr::Component& b = t.glyphs[r.glyph_order[n]].box;
      const double dx =
          static_cast<double>(b.x0 + b.x1) / 2 + static_cast<double>(t.left) - r.point[0];
      const double dy =
          static_cast<double>(b.y0 + b.y1) / 2 + static_cast<double>(t.top) - r.point[1];
      return dx * dx + dy * dy;
    };
    std::stable_sort(numbers.begin(), numbers.end(),
                     [&](std::size_t a, std::size_t b) { return distance(a) < distance(b); });
    numbers.resize(listed_glyphs);
    std::sort(numbers.begin(), numbers.end());
  }
  lines.push_back({{"glyph", "label", "conf.", "margin", "style", "verdict"}, heading_colour});
  if (numbers.empty())
    lines.push_back({{"", "none"}, text_colour});
  const bool rule_refused = t.decision.rule != ocr::Rule::Read;
  for (std::size_t n : numbers) {
    const ocr::GlyphGuess& guess = t.glyphs[r.glyph_order[n]].guess;
    const GlyphVerdict verdict = verdict_of(guess);
    // The glyphs the deciding rule looked at are named in the list too, for captures where the
    // picture has no room for their numbers.
    const bool decided = rule_refused && std::find(r.decided_glyphs.begin(), r.decided_glyphs.end(),
                                                   n + 1) != r.decided_glyphs.end();
    const std::string mark = decided ? "  (rule)" : "";
    if (guess.state == 2)
      lines.push_back(
          {{std::to_string(n + 1), "?", "", "", "", "no guess" + mark}, colour_of(verdict)});
    else
      lines.push_back({{std::to_string(n + 1), std::string(1, static_cast<char>(guess.label)),
                        fixed2(guess.confidence), fixed2(guess.margin),
                        guess.style == 0 ? "narrow" : "wide", verdict_name(verdict) + mark},
                       colour_of(verdict)});
  }
  if (in_view_count > numbers.size())
    lines.push_back({{"", std::to_string(in_view_count - numbers.size()) +
                              " more, farther from the point: see --json"},
                     heading_colour});
  if (r.glyph_order.size() > in_view_count)
    lines.push_back({{"", std::to_string(r.glyph_order.size() - in_view_count) +
                              " outside the view: see --json"},
                     heading_colour});

  // Columns of the list: as wide as their widest cell (a heading alone spans the line).
  std::vector<int> column_widths;
  for (const ListLine& line : lines)
    if (line.cells.size() > 1)
      for (std::size_t c = 0; c < line.cells.size(); ++c) {
        if (column_widths.size() <= c)
          column_widths.push_back(0);
        if (c + 1 < line.cells.size() || line.cells.size() == 6)
          column_widths[c] =
              std::max(column_widths[c], Canvas::text_width(line.cells[c], text_size));
      }
  const int gap = 8 * text_size;
  int list_width = 0;
  for (const ListLine& line : lines) {
    int x = 0;
    for (std::size_t c = 0; c < line.cells.size(); ++c) {
      const bool last = c + 1 == line.cells.size();
      const int w = last || line.cells.size() == 1 ? Canvas::text_width(line.cells[c], text_size)
                                                   : column_widths[c];
      list_width = std::max(list_width, x + w);
      x += w + gap;
    }
  }

  // Legend under the view, two columns.
  struct LegendEntry {
    const char* text;
    Colour colour;
    int thick;
  };
  const LegendEntry legend[] = {
      {"glyph accepted", accepted_colour, 1},
      {"glyph confident, too close to runner-up", doubtful_colour, 1},
      {"glyph not read", unread_colour, 1},
      {"ink component", component_colour, 1},
      {"reading from a '#' (R1, ...)", reading_colour, 3},
      {"refused reading", failed_colour, 3},
      {"unread row or mark", row_colour, 2},
      {"the chosen candidate", chosen_colour, 3},
      {"what the deciding rule looked at", decided_colour, 2},
      {"region of interest", region_colour, 1},
      {"advised region or point", advice_colour, 2},
      {"the point (cross)", point_colour, 0},
  };
  const int swatch = 14 * text_size, legend_line = Canvas::line_height(text_size) + 4;
  int legend_column = 0;
  for (const LegendEntry& entry : legend)
    legend_column =
        std::max(legend_column, swatch + 6 + Canvas::text_width(entry.text, text_size) + 16);
  const int legend_rows = static_cast<int>((std::size(legend) + 1) / 2);

  const int view_width = window_width * scale, view_height = window_height * scale;
  const int left_width = std::max(view_width, 2 * legend_column);
  const int canvas_width = margin + left_width + 2 * margin + list_width + margin;

  // Header: the outcome and the deciding step, wrapped to the width.
  std::vector<std::string> reason =
      wrap(r.explanation.reason, canvas_width - 2 * margin, text_size);
  for (const Advice& a : r.advice)
    for (const std::string& line :
         wrap("advice: " + a.parameter + " " + joined(a.value) + " (" + a.why + ")",
              canvas_width - 2 * margin, text_size))
      reason.push_back(line);
  if (!r.no_advice.empty())
    for (const std::string& line :
         wrap("no advice: " + r.no_advice, canvas_width - 2 * margin, text_size))
      reason.push_back(line);
  std::string shown = cut ? "view: capture pixels " + std::to_string(window_x) + "," +
                                std::to_string(window_y) + " " + std::to_string(window_width) +
                                "x" + std::to_string(window_height) + " of " +
                                std::to_string(image.width) + "x" + std::to_string(image.height)
                          : "";
  shown += (shown.empty() ? "" : ", ") + std::string("enlarged ") + std::to_string(scale) + "x";
  if (r.captures.size() > 1)
    shown =
        "the trace of capture 1 of the " + std::to_string(r.captures.size()) + " read; " + shown;
  const int header_height = margin + Canvas::line_height(3) +
                            static_cast<int>(reason.size() + 1) * Canvas::line_height(text_size) +
                            margin;
  const int list_height =
      static_cast<int>(lines.size()) * (Canvas::line_height(text_size) + 2) + 2 * margin;
  const int left_height = view_height + margin + legend_rows * legend_line + margin;
  const int canvas_height = header_height + std::max(left_height, list_height) + margin;
  Canvas canvas(canvas_width, canvas_height);

  int y = margin;
  canvas.text(margin, y, r.explanation.outcome, chosen_colour, 3);
  y += Canvas::line_height(3);
  for (const std::string& line : reason) {
    canvas.text(margin, y, line, text_colour, text_size);
    y += Canvas::line_height(text_size);
  }
  canvas.text(margin, y, shown, heading_colour, text_size);

  // The view: the capture dimmed so that the marks stand out.
  const int vx = margin, vy = header_height;
  for (int py = 0; py < view_height; ++py)
    for (int px = 0; px < view_width; ++px) {
      const std::size_t sx = static_cast<std::size_t>(window_x + px / scale);
      const std::size_t sy = static_cast<std::size_t>(window_y + py / scale);
      canvas.copy_pixel(vx + px, vy + py,
                        image.bgra.data() + (sy * static_cast<std::size_t>(image.width) + sx) * 4,
                        60);
    }
  const Rectangle view_rect{vx, vy, vx + view_width - 1, vy + view_height - 1};
  // Capture pixels x0..x1, y0..y1 as canvas pixels, with `out` pixels of room around them.
  auto to_canvas = [&](std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                       int out) {
    return Rectangle{vx + static_cast<int>(x0 - window_x) * scale - out,
                     vy + static_cast<int>(y0 - window_y) * scale - out,
                     vx + static_cast<int>(x1 + 1 - window_x) * scale - 1 + out,
                     vy + static_cast<int>(y1 + 1 - window_y) * scale - 1 + out};
  };
  auto plane_box = [&](std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1, int out) {
    return to_canvas(static_cast<std::int64_t>(x0 + t.left), static_cast<std::int64_t>(y0 + t.top),
                     static_cast<std::int64_t>(x1 + t.left), static_cast<std::int64_t>(y1 + t.top),
                     out);
  };

  canvas.set_clip(view_rect);
  if (const auto inside = clamp_region({r.region[0], r.region[1], r.region[2], r.region[3]},
                                       image.width, image.height))
    canvas.outline(to_canvas(inside->x, inside->y, inside->x + inside->width - 1,
                             inside->y + inside->height - 1, 1),
                   region_colour, 1);
  for (const Advice& a : r.advice)
    if (a.value.size() == 4)
      canvas.outline(to_canvas(a.value[0], a.value[1], a.value[0] + a.value[2] - 1,
                               a.value[1] + a.value[3] - 1, 1),
                     advice_colour, 2);
  for (const ocr::Component& c : t.components)
    canvas.outline(plane_box(c.x0, c.y0, c.x1, c.y1, 1), component_colour, 1);
  for (const ocr::GlyphCandidate& g : t.glyphs)
    canvas.outline(plane_box(g.box.x0, g.box.y0, g.box.x1, g.box.y1, 1),
                   colour_of(verdict_of(g.guess)), std::max(1, scale / 3));
  for (const auto* list : {&t.rows, &t.off_line, &t.secondary})
    for (const ocr::Candidate& c : *list)
      canvas.outline(plane_box(c.x0, c.y0, c.x1, c.y1, 3), row_colour, 2);
  for (const ocr::Candidate& c : t.primary)
    canvas.outline(plane_box(c.x0, c.y0, c.x1, c.y1, 5),
                   std::holds_alternative<std::string>(c.outcome) ? reading_colour : failed_colour,
                   3);
  if (t.chosen)
    canvas.outline(plane_box(t.chosen->x0, t.chosen->y0, t.chosen->x1, t.chosen->y1, 9),
                   chosen_colour, 3);
  if (t.decision.rule != ocr::Rule::Read)
    for (const ocr::Box& b : t.decision.glyphs)
      canvas.outline(plane_box(b.x0, b.y0, b.x1, b.y1, 2), decided_colour, std::max(2, scale / 2));
  const int px = vx + (r.point[0] - window_x) * scale + scale / 2;
  const int py = vy + (r.point[1] - window_y) * scale + scale / 2;
  const int arm = 4 + 2 * scale;
  auto cross = [&](int cx, int cy, Colour colour) {
    canvas.fill({cx - arm, cy - 1, cx + arm, cy + 1}, colour);
    canvas.fill({cx - 1, cy - arm, cx + 1, cy + arm}, colour);
  };
  cross(px, py, point_colour);
  for (const Advice& a : r.advice)
    if (a.value.size() == 2)
      cross(vx + (a.value[0] - window_x) * scale + scale / 2,
            vy + (a.value[1] - window_y) * scale + scale / 2, advice_colour);

  // Numbers beside their glyphs and readings, only where they overlap no other number and no
  // other glyph: above the box, else below it; the list names them all.
  std::vector<Rectangle> taken;
  for (const ocr::GlyphCandidate& g : t.glyphs)
    taken.push_back(plane_box(g.box.x0, g.box.y0, g.box.x1, g.box.y1, 0));
  auto place_tag = [&](const std::string& text, Rectangle box, Colour colour, std::size_t own) {
    const int w = Canvas::text_width(text, text_size) + 4;
    const int h = Canvas::line_height(text_size) - 2;
    const int centre = (box.x0 + box.x1) / 2;
    const int left = centre - w / 2;
    const Rectangle tries[] = {
        {left, box.y0 - h - 2, left + w - 1, box.y0 - 3},         // above
        {left, box.y1 + 3, left + w - 1, box.y1 + h + 2},         // below
        {box.x0, box.y0 - h - 2, box.x0 + w - 1, box.y0 - 3},     // above, from the left edge
        {box.x1 - w + 1, box.y1 + 3, box.x1, box.y1 + h + 2},     // below, to the right edge
        {left, box.y0 - 2 * h - 4, left + w - 1, box.y0 - h - 5}, // a line higher
        {left, box.y1 + h + 5, left + w - 1, box.y1 + 2 * h + 4}, // a line lower
    };
    for (const Rectangle& tag : tries) {
      const bool inside = tag.x0 >= view_rect.x0 && tag.x1 <= view_rect.x1 &&
                          tag.y0 >= view_rect.y0 && tag.y1 <= view_rect.y1;
      bool free = inside;
      for (std::size_t i = 0; free && i < taken.size(); ++i)
        free = i == own || !tag.overlaps(taken[i]);
      if (!free)
        continue;
      canvas.fill(tag, {0, 0, 0});
      canvas.text(tag.x0 + 2, tag.y0 + 1, text, colour, text_size);
      taken.push_back(tag);
      return;
    }
  };
  for (std::size_t n = 0; n < t.primary.size(); ++n) {
    const ocr::Candidate& c = t.primary[n];
    place_tag(reading_tag(n), plane_box(c.x0, c.y0, c.x1, c.y1, 5),
              std::holds_alternative<std::string>(c.outcome) ? reading_colour : failed_colour,
              taken.size());
  }
  for (std::size_t n : numbers) {
    const std::size_t index = r.glyph_order[n];
    const ocr::GlyphCandidate& g = t.glyphs[index];
    place_tag(std::to_string(n + 1), plane_box(g.box.x0, g.box.y0, g.box.x1, g.box.y1, 1),
              colour_of(verdict_of(g.guess)), index);
  }
  canvas.clear_clip();

  // The legend.
  for (std::size_t i = 0; i < std::size(legend); ++i) {
    const int lx = vx + static_cast<int>(i % 2) * legend_column;
    const int ly = vy + view_height + margin + static_cast<int>(i / 2) * legend_line;
    const LegendEntry& entry = legend[i];
    const Rectangle sample{lx, ly, lx + swatch - 1, ly + Canvas::line_height(text_size) - 8};
    if (entry.thick == 0) {
      const int cx = (sample.x0 + sample.x1) / 2, cy = (sample.y0 + sample.y1) / 2;
      canvas.fill({sample.x0, cy - 1, sample.x1, cy + 1}, entry.colour);
      canvas.fill({cx - 1, sample.y0, cx + 1, sample.y1}, entry.colour);
    } else {
      canvas.outline(sample, entry.colour, entry.thick + 1);
    }
    canvas.text(lx + swatch + 6, ly, entry.text, text_colour, text_size);
  }

  // The list.
  const int lx = margin + left_width + 2 * margin;
  canvas.fill({lx - margin, header_height - margin / 2, canvas_width - 1, canvas_height - 1},
              panel_colour);
  int ly = header_height + margin / 2;
  for (const ListLine& line : lines) {
    int x = lx;
    for (std::size_t c = 0; c < line.cells.size(); ++c) {
      canvas.text(x, ly, line.cells[c], line.colour, text_size);
      x += (line.cells.size() == 1 ? 0 : column_widths[c]) + gap;
    }
    ly += Canvas::line_height(text_size) + 2;
  }
  save_png(picture_path, canvas.width(), canvas.height(), canvas.pixels());
}

} // namespace quorvel::cli
