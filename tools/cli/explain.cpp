// Draws the trace of one reading over an enlarged copy of the capture: the region, the point,
// every component, each glyph candidate with its label and confidence (green accepted, amber
// recognised but not clear of its runner-up, red unread), the candidate readings from each '#'
// (yellow, or red with the reason they failed), unread rows and records (magenta), and the
// outcome with the step that decided it.
#include "explain.hpp"

#include "lib.hpp"
#include "split.hpp"

#include <stb/stb_easy_font.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <variant>

namespace quorvel::cli {

namespace {

struct Colour {
  std::uint8_t b, g, r;
};
constexpr Colour region_colour{255, 140, 40};
constexpr Colour component_colour{120, 120, 120};
constexpr Colour accepted_colour{60, 220, 60};
constexpr Colour doubtful_colour{0, 190, 255};
constexpr Colour unread_colour{60, 60, 240};
constexpr Colour reading_colour{0, 240, 255};
constexpr Colour failed_colour{40, 40, 255};
constexpr Colour row_colour{230, 80, 230};
constexpr Colour chosen_colour{255, 255, 255};
constexpr Colour point_colour{0, 0, 255};

// An enlarged copy of the capture with a band below it for the outcome.
class Canvas {
public:
  Canvas(const CaptureImage& image, int scale, int band)
      : width_(image.width * scale), height_(image.height * scale + band), scale_(scale),
        pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4, 0) {
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) {
        std::uint8_t* p = at(x, y);
        if (y < image.height * scale) {
          const std::uint8_t* s = image.bgra.data() + (static_cast<std::size_t>(y / scale) *
                                                           static_cast<std::size_t>(image.width) +
                                                       static_cast<std::size_t>(x / scale)) *
                                                          4;
          // Dimmed, so that the annotations stand out.
          for (int c = 0; c < 3; ++c)
            p[c] = static_cast<std::uint8_t>(s[c] * 3 / 5);
        } else {
          p[0] = p[1] = p[2] = 24;
        }
        p[3] = 255;
      }
  }

  int scale() const { return scale_; }
  // Letters are drawn twice their design size on enlarged captures.
  int text_size = 1;
  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }

  void fill(int x0, int y0, int x1, int y1, Colour c) {
    for (int y = std::max(0, y0); y <= std::min(height_ - 1, y1); ++y)
      for (int x = std::max(0, x0); x <= std::min(width_ - 1, x1); ++x) {
        std::uint8_t* p = at(x, y);
        p[0] = c.b, p[1] = c.g, p[2] = c.r;
      }
  }

  // The outline of capture pixels x0..x1, y0..y1 (inclusive), drawn just outside them.
  void box(std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1, Colour c,
           int thick = 1) {
    const int l = static_cast<int>(x0) * scale_ - thick, t = static_cast<int>(y0) * scale_ - thick;
    const int r = static_cast<int>(x1 + 1) * scale_ + thick - 1;
    const int b = static_cast<int>(y1 + 1) * scale_ + thick - 1;
    fill(l, t, r, t + thick - 1, c);
    fill(l, b - thick + 1, r, b, c);
    fill(l, t, l + thick - 1, b, c);
    fill(r - thick + 1, t, r, b, c);
  }

  // Text in canvas pixels, from a small built-in vector font.
  void text(int x, int y, const std::string& text, Colour c) {
    std::vector<char> buffer(text.size() * 300 + 64);
    std::string copy = text;
    const int quads = stb_easy_font_print(0, 0, copy.data(), nullptr, buffer.data(),
                                          static_cast<int>(buffer.size()));
    const float* v = reinterpret_cast<const float*>(buffer.data());
    for (int q = 0; q < quads; ++q) {
      const float* quad = v + q * 16; // four vertices of x, y, z, colour
      const int qx0 = x + static_cast<int>(quad[0]) * text_size;
      const int qy0 = y + static_cast<int>(quad[1]) * text_size;
      const int qx1 = x + static_cast<int>(quad[8]) * text_size - 1;
      const int qy1 = y + static_cast<int>(quad[9]) * text_size - 1;
      fill(qx0, qy0, qx1, qy1, c);
    }
  }

private:
  std::uint8_t* at(int x, int y) {
    return pixels_.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                             static_cast<std::size_t>(x)) *
                                4;
  }
  int width_, height_, scale_;
  std::vector<std::uint8_t> pixels_;
};

std::string reason_of(ocr::ChoiceStep step, const std::optional<ocr::Candidate>& chosen) {
  switch (step) {
  case ocr::ChoiceStep::NothingFound:
    return "no '#' was read with confidence";
  case ocr::ChoiceStep::Nearest:
    return "the nearest reading passed every check";
  case ocr::ChoiceStep::CandidateFailure:
    return std::string("the nearest reading failed in assembly: ") +
           failure_name(std::get<ocr::FailureKind>(chosen->outcome));
  case ocr::ChoiceStep::RingOverNearest:
    return "ring: a glyph carries ink much brighter than its neighbours', or reads as another "
           "digit without it";
  case ocr::ChoiceStep::BlindZone:
    return "blind zone: bright background on the reading's rows could hide further digits";
  case ocr::ChoiceStep::BlindDisc:
    return "blind spot: bright background nearer the point could hide another reading";
  case ocr::ChoiceStep::Competitor:
    return "an unread row or mark at least as near the point takes the reading's place";
  case ocr::ChoiceStep::StrayMark:
    return "an unexplained mark at least as near the point as the reading";
  }
  return "";
}

std::string confidence_text(float value) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
  return text;
}

} // namespace

Explanation explain(const ReadRequest& request, const std::string& picture_path) {
  const CaptureImage image = load_capture(request.captures.at(0));
  const std::array<std::int32_t, 4> region =
      request.region.value_or(std::array<std::int32_t, 4>{0, 0, image.width, image.height});
  const ImageView view{image.bgra, static_cast<std::size_t>(image.width) * 4, image.width,
                       image.height};
  ocr::ReadTrace trace;
  const ocr::ReadOutcome outcome =
      read_capture(view, ocr::Rect{region[0], region[1], region[2], region[3]}, request.point[0],
                   request.point[1], request.reference_height, ocr::builtin_classifier(), &trace);

  ReadResult result;
  result.answer = encode_answer(outcome);
  Explanation explanation{describe(result), reason_of(trace.decided, trace.chosen)};

  const int scale = image.width <= 480 ? 4 : image.width <= 960 ? 2 : 1;
  Canvas canvas(image, scale, 44);
  canvas.text_size = scale >= 2 ? 2 : 1;
  const std::size_t dx = trace.left, dy = trace.top;
  auto box = [&](std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1, Colour c,
                 int thick = 1) { canvas.box(x0 + dx, y0 + dy, x1 + dx, y1 + dy, c, thick); };

  if (const auto inside =
          clamp_region({region[0], region[1], region[2], region[3]}, image.width, image.height))
    canvas.box(static_cast<std::size_t>(inside->x), static_cast<std::size_t>(inside->y),
               static_cast<std::size_t>(inside->x + inside->width - 1),
               static_cast<std::size_t>(inside->y + inside->height - 1), region_colour);
  for (const ocr::Component& c : trace.components)
    box(c.x0, c.y0, c.x1, c.y1, component_colour);
  for (const ocr::GlyphCandidate& g : trace.glyphs) {
    const bool present = g.guess.state != 2;
    const Colour colour = ocr::accept_guess(g.guess)              ? accepted_colour
                          : present && g.guess.confidence >= 0.8f ? doubtful_colour
                                                                  : unread_colour;
    box(g.box.x0, g.box.y0, g.box.x1, g.box.y1, colour);
    const std::string label = present ? std::string(1, static_cast<char>(g.guess.label)) + " " +
                                            confidence_text(g.guess.confidence)
                                      : "?";
    canvas.text(static_cast<int>(g.box.x0 + dx) * scale,
                static_cast<int>(g.box.y1 + dy + 1) * scale + 3, label, colour);
  }
  for (const auto* list : {&trace.rows, &trace.off_line, &trace.secondary})
    for (const ocr::Candidate& c : *list)
      box(c.x0, c.y0, c.x1, c.y1, row_colour);
  for (const ocr::Candidate& c : trace.primary) {
    const bool read = std::holds_alternative<std::string>(c.outcome);
    box(c.x0, c.y0, c.x1, c.y1, read ? reading_colour : failed_colour, 2);
    const std::string label = read ? std::get<std::string>(c.outcome)
                                   : failure_name(std::get<ocr::FailureKind>(c.outcome));
    canvas.text(static_cast<int>(c.x0 + dx) * scale,
                static_cast<int>(c.y0 + dy) * scale - 10 * canvas.text_size - 4, label,
                read ? reading_colour : failed_colour);
  }
  if (trace.chosen)
    box(trace.chosen->x0, trace.chosen->y0, trace.chosen->x1, trace.chosen->y1, chosen_colour, 3);

  const int px = request.point[0] * scale + scale / 2, py = request.point[1] * scale + scale / 2;
  canvas.fill(px - 6, py - 1, px + 6, py + 1, point_colour);
  canvas.fill(px - 1, py - 6, px + 1, py + 6, point_colour);

  const int band = canvas.height() - 44;
  canvas.text_size = 1;
  canvas.text(6, band + 8, explanation.outcome, chosen_colour);
  canvas.text(6, band + 26, explanation.reason, {200, 200, 200});
  save_png(picture_path, canvas.width(), canvas.height(), canvas.pixels());
  return explanation;
}

} // namespace quorvel::cli
