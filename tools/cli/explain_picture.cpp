// The explain view as a picture: the capture enlarged so that small text shows, each glyph and
// each reading from a '#' marked with a number where the number fits, the list of what the
// numbers stand for beside it (label, confidence, margin, style, verdict), a legend of the
// colours, and the outcome with the rule that decided it above.
#include "explain.hpp"
#include "explain_parts.hpp"

#include "lib.hpp"

#include <stb/stb_easy_font.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <variant>

namespace quorvel::cli {

namespace {

// Channels are in the byte order of the pixel buffer, blue first: {0, 0, 255} is red, not blue.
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

// Unread leaves the switch and shares the final return, so a value outside the enumerators also
// gets a colour.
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
    // The comma goes before each value but the first, so there is no trailing comma and an empty
    // list gives an empty string.
    if (!text.empty())
      text += ',';
    text += std::to_string(v);
  }
  return text;
}

std::string fixed2(float value) {
  // snprintf cuts the text to fit the 16 bytes, terminator included, so an overlong value is
  // shortened rather than overrun. 0.956 becomes "0.96".
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
  return text;
}

struct Rectangle {
  int x0, y0, x1, y1; // inclusive
  // As both ends are inclusive, sharing one row or column of pixels counts as overlap: 0..4 meets
  // 4..8 but not 5..8.
  bool overlaps(const Rectangle& o) const {
    return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1;
  }
};

// A BGRA image with four bytes a pixel. Boxes, crosses, tags and text all end in fill(), which
// does the clipping; copy_pixel() is the one drawing method that writes without it.
class Canvas {
public:
  // Every byte starts at 255 and the drawing methods write only the first three channels, so alpha
  // stays opaque throughout.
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

  // Draws the part of r that lies within both the canvas and the clip. Callers may pass rectangles
  // that are partly or wholly outside; where nothing is left, or the corners are reversed, the
  // loops do not run.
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

  // The four strips grow inward from r, so thickness never reaches past r. Room between a mark and
  // what it surrounds has to be added to r beforehand, as to_canvas does with `out`.
  void outline(Rectangle r, Colour c, int thick) {
    fill({r.x0, r.y0, r.x1, r.y0 + thick - 1}, c);
    fill({r.x0, r.y1 - thick + 1, r.x1, r.y1}, c);
    fill({r.x0, r.y0, r.x0 + thick - 1, r.y1}, c);
    fill({r.x1 - thick + 1, r.y0, r.x1, r.y1}, c);
  }

  // Neither the clip nor the canvas size is checked, so the caller must keep x and y inside. The
  // product is taken as int before dividing: 200 at 60 percent gives 120.
  void copy_pixel(int x, int y, const std::uint8_t* bgra, int dim_percent) {
    std::uint8_t* p = at(x, y);
    for (int c = 0; c < 3; ++c)
      p[c] = static_cast<std::uint8_t>(bgra[c] * dim_percent / 100);
  }

  static int text_width(const std::string& text, int size) {
    // stb_easy_font takes a non-const char pointer, hence the copy. Its width is in font units and
    // is scaled here just as text() scales the glyphs, so measured and drawn widths agree.
    std::string copy = text;
    return stb_easy_font_width(copy.data()) * size;
  }
  // Layout heights are built from this value and the drawing loops advance by it, so both change
  // together. Size 2 gives 24 pixels and size 3 gives 36.
  static int line_height(int size) { return 12 * size; }

  // Text from a small built-in vector font, `size` canvas pixels per font unit.
  void text(int x, int y, const std::string& text, Colour c, int size) {
    // 64 bytes a quad, at most 16 quads a character.
    std::vector<char> buffer((text.size() + 1) * 16 * 64);
    std::string copy = text;
    // The string is laid out at the origin in font units; position and size are applied per quad
    // below. The buffer length is passed along, which stops the library from writing past its end.
    const int quads = stb_easy_font_print(0, 0, copy.data(), nullptr, buffer.data(),
                                          static_cast<int>(buffer.size()));
    const float* v = reinterpret_cast<const float*>(buffer.data());
    for (int q = 0; q < quads; ++q) {
      // A vertex is three floats and a four-byte colour, the space of four floats, so a quad spans
      // 16. Elements 0 and 1 are the first corner, 8 and 9 the opposite one.
      const float* quad = v + q * 16; // four vertices of x, y, z, colour
      // The far corner is exclusive in font units, so one pixel is taken off for the inclusive
      // fill: at size 2, units 3 to 4 cover pixels 6 and 7. Whole-number scaling keeps
      // neighbouring quads free of gaps.
      fill({x + static_cast<int>(quad[0]) * size, y + static_cast<int>(quad[1]) * size,
            x + static_cast<int>(quad[8]) * size - 1, y + static_cast<int>(quad[9]) * size - 1},
           c);
    }
  }

private:
  // Rows are stored top to bottom without padding. There is no range check; fill() limits its
  // coordinates first and copy_pixel() relies on its caller.
  std::uint8_t* at(int x, int y) {
    return pixels_.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                             static_cast<std::size_t>(x)) *
                                4;
  }
  int width_, height_;
  std::vector<std::uint8_t> pixels_;
  // Empty means that only the canvas edges limit drawing.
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
    // A line breaks only when it already holds something, so a word wider than `width` gets a line
    // of its own and runs over instead of looping or being split.
    if (!line.empty() && Canvas::text_width(longer, size) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = longer;
    }
    // Steps over the space. After the last word this lands one past the text's size, which ends
    // the loop.
    at = end + 1;
  }
  // Adds the unfinished last line; an empty text therefore gives no lines at all.
  if (!line.empty())
    lines.push_back(line);
  return lines;
}

// One line of the list: cells at fixed columns.
struct ListLine {
  // The number of cells picks the layout: none is a blank line, one is a heading that ignores the
  // columns, two is a reading or a note, six is a glyph row.
  std::vector<std::string> cells;
  Colour colour;
};

// "R1", "R2", ... (appended rather than concatenated: GCC 12 warns falsely on "R" + string).
std::string reading_tag(std::size_t n) { return std::string("R").append(std::to_string(n + 1)); }

constexpr int text_size = 2;
constexpr int margin = 12;
constexpr std::size_t listed_glyphs = 40;

} // namespace

// Works in two passes, because the canvas cannot be resized: first the scale, window, list, legend
// and header are measured, then the canvas is made and painted in layers, later ones over earlier
// ones. Any size used in the second pass must match what the first pass reserved.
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
  // Sorted for the median taken below; for an even count that is the upper of the two middle
  // heights, so 4 heights give the third.
  std::sort(heights.begin(), heights.end());
  const std::size_t glyph_height = t.chosen          ? t.chosen->size
                                   : heights.empty() ? 0
                                                     : heights[heights.size() / 2];
  constexpr int max_view_width = 1200, max_view_height = 800;
  // Glyphs 12 pixels high give 48 / 12 = 4, and those 100 high round to 0 and are raised to 1.
  // With no height to go by, the longer side is used, which also avoids dividing by zero: a 100 x
  // 60 capture gives 480 / 100 = 4.
  const int scale =
      glyph_height == 0
          ? std::clamp(480 / std::max(image.width, image.height), 1, 8)
          : std::clamp(static_cast<int>(std::lround(48.0 / static_cast<double>(glyph_height))), 1,
                       8);
  // Counted in capture pixels, so the window shrinks as the scale grows: at scale 8 it is at most
  // 150 wide and 100 high.
  const int window_width = std::min(image.width, max_view_width / scale);
  const int window_height = std::min(image.height, max_view_height / scale);
  int centre_x = r.point[0], centre_y = r.point[1];
  if (t.chosen) {
    // Candidate boxes are relative to the plane, while r.point is in capture pixels; adding t.left
    // and t.top brings the centre into the same coordinates.
    centre_x = static_cast<int>(t.left + (t.chosen->x0 + t.chosen->x1) / 2);
    centre_y = static_cast<int>(t.top + (t.chosen->y0 + t.chosen->y1) / 2);
  }
  // Slides the window back inside the capture near an edge. For a capture 1000 wide, a window of
  // 300 and a centre at 950, the start of 800 becomes 700. The upper limit cannot be negative, as
  // the window is never wider than the capture.
  const int window_x = std::clamp(centre_x - window_width / 2, 0, image.width - window_width);
  const int window_y = std::clamp(centre_y - window_height / 2, 0, image.height - window_height);
  const bool cut = window_width < image.width || window_height < image.height;

  // A box counts as in view when any part of it touches the window, so one cut by the edge is
  // still listed.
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
  // The chosen candidate need not be among the primary readings. Then no line above carries
  // "(chosen)", and this extra line names it instead.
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
  // Taken before the list is shortened; the "more" and "outside the view" lines below are worked
  // out from it.
  const std::size_t in_view_count = numbers.size();
  if (numbers.size() > listed_glyphs) {
    auto distance = [&](std::size_t n) {
      const ocr::Component& b = t.glyphs[r.glyph_order[n]].box;
      const double dx =
          static_cast<double>(b.x0 + b.x1) / 2 + static_cast<double>(t.left) - r.point[0];
      const double dy =
          static_cast<double>(b.y0 + b.y1) / 2 + static_cast<double>(t.top) - r.point[1];
      // The squared distance is enough, since only the order is compared.
      return dx * dx + dy * dy;
    };
    // Being stable, the sort leaves glyphs at equal distance in reading order, so the same input
    // always keeps the same ones.
    std::stable_sort(numbers.begin(), numbers.end(),
                     [&](std::size_t a, std::size_t b) { return distance(a) < distance(b); });
    numbers.resize(listed_glyphs);
    // Distance only picks which glyphs to keep; the list itself goes back to reading order.
    std::sort(numbers.begin(), numbers.end());
  }
  lines.push_back({{"glyph", "label", "conf.", "margin", "style", "verdict"}, heading_colour});
  if (numbers.empty())
    lines.push_back({{"", "none"}, text_colour});
  // When the traced capture was read, no rule refused it, so its decided glyphs are neither marked
  // in the list nor outlined in the view.
  const bool rule_refused = t.decision.rule != ocr::Rule::Read;
  for (std::size_t n : numbers) {
    const ocr::GlyphGuess& guess = t.glyphs[r.glyph_order[n]].guess;
    const GlyphVerdict verdict = verdict_of(guess);
    // The glyphs the deciding rule looked at are named in the list too, for captures where the
    // picture has no room for their numbers.
    const bool decided = rule_refused && std::find(r.decided_glyphs.begin(), r.decided_glyphs.end(),
                                                   n + 1) != r.decided_glyphs.end();
    const std::string mark = decided ? "  (rule)" : "";
    if (guess.state == ocr::guess_state::absent)
      lines.push_back(
          {{std::to_string(n + 1), "?", "", "", "", "no guess" + mark}, colour_of(verdict)});
    else
      lines.push_back({{std::to_string(n + 1), std::string(1, static_cast<char>(guess.label)),
                        fixed2(guess.confidence), fixed2(guess.margin),
                        guess.style == 0 ? "narrow" : "wide", verdict_name(verdict) + mark},
                       colour_of(verdict)});
  }
  // With 57 glyphs in view and 40 listed, this line says 17 more.
  if (in_view_count > numbers.size())
    lines.push_back({{"", std::to_string(in_view_count - numbers.size()) +
                              " more, farther from the point: see --json"},
                     heading_colour});
  // Together with the line above, this accounts for every glyph in glyph_order that has no row of
  // its own.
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
        // The last cell of a shorter line has nothing to its right, so it does not widen its
        // column. Otherwise a long reading verdict or note in the second cell would push the glyph
        // table's columns after "label" far to the right.
        if (c + 1 < line.cells.size() || line.cells.size() == 6)
          column_widths[c] =
              std::max(column_widths[c], Canvas::text_width(line.cells[c], text_size));
      }
  const int gap = 8 * text_size;
  int list_width = 0;
  // Walks the cells with the same steps as the drawing loop at the end, but counts a last cell at
  // its real width, so a long note widens the panel without widening its column. A change to
  // either loop needs the same change in the other.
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
    // Zero stands for a cross instead of an outline; the legend loop tests for it.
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
  // Rounds up so that an odd entry still gets a row: 12 entries need 6 rows, and 13 would need 7.
  const int legend_rows = static_cast<int>((std::size(legend) + 1) / 2);

  const int view_width = window_width * scale, view_height = window_height * scale;
  // For a small capture the two legend columns are wider than the view; taking the larger keeps
  // the legend out of the list panel.
  const int left_width = std::max(view_width, 2 * legend_column);
  const int canvas_width = margin + left_width + 2 * margin + list_width + margin;

  // Header: the outcome and the deciding step, wrapped to the width.
  std::vector<std::string> reason =
      wrap(r.explanation.reason, canvas_width - 2 * margin, text_size);
  // Advice and the no-advice text join the reason's lines here, before the header height is
  // computed from their number.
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
  // The separator is needed only when the cut window was described first; the scale is stated in
  // either case.
  shown += (shown.empty() ? "" : ", ") + std::string("enlarged ") + std::to_string(scale) + "x";
  if (r.captures.size() > 1)
    shown =
        "the trace of capture 1 of the " + std::to_string(r.captures.size()) + " read; " + shown;
  // The extra line is for `shown`, drawn below the reason. Three reason lines give 12 + 36 + 4 *
  // 24 + 12 = 156 pixels.
  const int header_height = margin + Canvas::line_height(3) +
                            static_cast<int>(reason.size() + 1) * Canvas::line_height(text_size) +
                            margin;
  const int list_height =
      static_cast<int>(lines.size()) * (Canvas::line_height(text_size) + 2) + 2 * margin;
  const int left_height = view_height + margin + legend_rows * legend_line + margin;
  // The list and the view stand side by side, so the taller of the two sets the height and neither
  // is cut off.
  const int canvas_height = header_height + std::max(left_height, list_height) + margin;
  Canvas canvas(canvas_width, canvas_height);

  // The steps of y repeat the sum in header_height; a line added here without being counted there
  // would run into the view.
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
      // Integer division repeats each capture pixel over a scale by scale block: at scale 4, px 0
      // to 3 all read the window's first column.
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
    // The far edge is the start of the next capture pixel minus one, so the whole enlarged pixel
    // is covered. With vx 12, window_x 0, scale 4 and out 1, capture columns 2..3 become 19..28.
    // Signed arithmetic lets a box left of or above the window go negative, for the clip to cut.
    return Rectangle{vx + static_cast<int>(x0 - window_x) * scale - out,
                     vy + static_cast<int>(y0 - window_y) * scale - out,
                     vx + static_cast<int>(x1 + 1 - window_x) * scale - 1 + out,
                     vy + static_cast<int>(y1 + 1 - window_y) * scale - 1 + out};
  };
  auto plane_box = [&](std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1, int out) {
    // The plane offset is added here and nowhere else in drawing; coordinates already in capture
    // pixels, such as the region and the advice, go to to_canvas directly.
    return to_canvas(static_cast<std::int64_t>(x0 + t.left), static_cast<std::int64_t>(y0 + t.top),
                     static_cast<std::int64_t>(x1 + t.left), static_cast<std::int64_t>(y1 + t.top),
                     out);
  };

  // From here to clear_clip() nothing can spill into the header, legend or list, even when a box
  // reaches beyond the window.
  canvas.set_clip(view_rect);
  // No outline is drawn when clamp_region returns nothing.
  if (const auto inside = clamp_region({r.region[0], r.region[1], r.region[2], r.region[3]},
                                       image.width, image.height))
    canvas.outline(to_canvas(inside->x, inside->y, inside->x + inside->width - 1,
                             inside->y + inside->height - 1, 1),
                   region_colour, 1);
  // The number of values tells what can be drawn: four are x, y, width, height and get an outline
  // here, two are a point and get a cross below. Advice of another length appears only in the
  // header.
  for (const Advice& a : r.advice)
    if (a.value.size() == 4)
      canvas.outline(to_canvas(a.value[0], a.value[1], a.value[0] + a.value[2] - 1,
                               a.value[1] + a.value[3] - 1, 1),
                     advice_colour, 2);
  // Components come first, so that where outlines coincide the glyph's verdict colour covers the
  // grey.
  for (const ocr::Component& c : t.components)
    canvas.outline(plane_box(c.x0, c.y0, c.x1, c.y1, 1), component_colour, 1);
  for (const ocr::GlyphCandidate& g : t.glyphs)
    canvas.outline(plane_box(g.box.x0, g.box.y0, g.box.x1, g.box.y1, 1),
                   colour_of(verdict_of(g.guess)), std::max(1, scale / 3));
  for (const auto* list : {&t.rows, &t.off_line, &t.secondary})
    for (const ocr::Candidate& c : *list)
      canvas.outline(plane_box(c.x0, c.y0, c.x1, c.y1, 3), row_colour, 2);
  // Outlines grow inward, so the different amounts of room nest the rings: a reading takes the
  // pixels 5 to 3 away from its box and the chosen one 9 to 7, so both stay visible around the
  // same number.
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
  // Half a scale moves from the corner of the enlarged pixel to its middle: at scale 4 the cross
  // is centred 2 pixels in.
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
  // These go in first and in the order of t.glyphs, so a glyph's index there is also its index in
  // `taken`. place_tag's `own` depends on that; nothing may be pushed before them.
  for (const ocr::GlyphCandidate& g : t.glyphs)
    taken.push_back(plane_box(g.box.x0, g.box.y0, g.box.x1, g.box.y1, 0));
  // Tries the places in order and draws at the first that lies wholly in the view and overlaps
  // nothing in `taken` except the entry `own`. If none fits, nothing is drawn.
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
      // A glyph's own box is skipped, since its tag may touch it; every other box or earlier tag
      // rules the place out.
      for (std::size_t i = 0; free && i < taken.size(); ++i)
        free = i == own || !tag.overlaps(taken[i]);
      if (!free)
        continue;
      canvas.fill(tag, {0, 0, 0});
      canvas.text(tag.x0 + 2, tag.y0 + 1, text, colour, text_size);
      // Later tags must now avoid this one, so the order of the calls decides who gets the room.
      taken.push_back(tag);
      return;
    }
  };
  // Readings are placed before glyph numbers and so have first claim on the space. Passing
  // taken.size() as `own` matches no index, so a reading's tag has to avoid every glyph box, its
  // own digits included.
  for (std::size_t n = 0; n < t.primary.size(); ++n) {
    const ocr::Candidate& c = t.primary[n];
    place_tag(reading_tag(n), plane_box(c.x0, c.y0, c.x1, c.y1, 5),
              std::holds_alternative<std::string>(c.outcome) ? reading_colour : failed_colour,
              taken.size());
  }
  for (std::size_t n : numbers) {
    // The tag shows n + 1, the place in reading order, but `own` has to be the index into
    // t.glyphs.
    const std::size_t index = r.glyph_order[n];
    const ocr::GlyphCandidate& g = t.glyphs[index];
    place_tag(std::to_string(n + 1), plane_box(g.box.x0, g.box.y0, g.box.x1, g.box.y1, 1),
              colour_of(verdict_of(g.guess)), index);
  }
  // The legend and list lie outside view_rect and would be cut away if the clip stayed set.
  canvas.clear_clip();

  // The legend.
  for (std::size_t i = 0; i < std::size(legend); ++i) {
    // Entries fill the rows from left to right: entry 5 goes to the second column of the third
    // row.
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
      // A last cell wider than its column does no harm here, as nothing follows it on the line.
      x += (line.cells.size() == 1 ? 0 : column_widths[c]) + gap;
    }
    // The 2 pixels between lines are counted in list_height too, and the two must stay equal.
    ly += Canvas::line_height(text_size) + 2;
  }
  save_png(picture_path, canvas.width(), canvas.height(), canvas.pixels());
}

} // namespace quorvel::cli
