// FreeType rendering and the reader's view of the rendered glyph.
#include "render.hpp"

#include "ink.hpp"
#include "read.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_LCD_FILTER_H

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace modelgen {

// Turns characters of one font face into brightness planes and tells what the reader's
// segmentation makes of such a plane. The constructor opens the face; coverage() and render_text()
// set its size and transform, render each glyph into the face's single slot and copy it out before
// the next load overwrites it. blend() then maps coverage to brightness. The measuring methods
// build on coverage() at 100 pixels per em, while read_glyph() and read_pieces() take a finished
// plane and need no face. Size, transform and slot are shared state of the face, so calls on one
// Renderer must not overlap.
struct Renderer::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
};

Renderer::Renderer(const Face& face) : impl_(std::make_unique<Impl>()), k_(face.k) {
  if (FT_Init_FreeType(&impl_->library) != 0)
    throw std::runtime_error("FreeType does not start");
  if (FT_New_Face(impl_->library, face.path.c_str(), 0, &impl_->face) != 0) {
    // The destructor does not run when the constructor throws, so the library is released by hand
    // here.
    FT_Done_FreeType(impl_->library);
    throw std::runtime_error(std::string("cannot open ") + face.path +
                             " (scripts/gen-model installs the font packages)");
  }
  // The filter spreads each sub-pixel's coverage over its neighbours, as screens' sub-pixel text
  // is filtered against colour fringes.
  FT_Library_SetLcdFilter(impl_->library, FT_LCD_FILTER_DEFAULT);
}

// The face goes first: closing the library destroys the faces it still holds, and FT_Done_Face
// would then touch freed memory.
Renderer::~Renderer() {
  FT_Done_Face(impl_->face);
  FT_Done_FreeType(impl_->library);
}

// Index 0 is FreeType's missing glyph; coverage() and render_text() use the same test.
bool Renderer::has(std::uint8_t label) const { return FT_Get_Char_Index(impl_->face, label) != 0; }

namespace {

// Hinting is decided before smoothing: with none or light the load target is the same for all
// smoothings, and only full hinting picks the target by smoothing.
FT_Int32 load_flags(Hinting hinting, Smoothing smoothing) {
  if (hinting == Hinting::none)
    return FT_LOAD_NO_HINTING;
  if (hinting == Hinting::light)
    return FT_LOAD_TARGET_LIGHT;
  switch (smoothing) {
  case Smoothing::none:
    return FT_LOAD_TARGET_MONO;
  case Smoothing::subpixel:
    return FT_LOAD_TARGET_LCD;
  case Smoothing::grey:
    break;
  }
  return FT_LOAD_TARGET_NORMAL;
}

// Depends on smoothing alone, so the bitmap's format follows it whatever the hinting.
FT_Render_Mode render_mode(Smoothing smoothing) {
  switch (smoothing) {
  case Smoothing::none:
    return FT_RENDER_MODE_MONO;
  case Smoothing::subpixel:
    return FT_RENDER_MODE_LCD;
  case Smoothing::grey:
    break;
  }
  return FT_RENDER_MODE_NORMAL;
}

// The rendered glyph of the slot as one coverage byte per pixel: a binary pixel is 0 or 255, and
// of three sub-pixels the most covered one counts, as the brightest colour byte of light text on
// a dark ground comes from it.
ocr::GrayImage slot_coverage(const FT_Bitmap& bitmap) {
  // The width of an LCD bitmap counts sub-pixels: 39 across make 13 pixels.
  const std::size_t across = bitmap.pixel_mode == FT_PIXEL_MODE_LCD ? 3 : 1;
  ocr::GrayImage cover(bitmap.width / across, bitmap.rows);
  for (std::size_t y = 0; y < cover.height; ++y) {
    // Rows are pitch bytes apart, which can be more than the width because of padding, so the
    // width must not be used to step.
    const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
    for (std::size_t x = 0; x < cover.width; ++x) {
      if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        // Mono rows pack eight pixels into a byte, the leftmost in the highest bit: x = 10 reads
        // bit 5 of byte 1.
        cover.at(x, y) = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
      } else {
        // Sub-pixels of 30, 200 and 90 give 200; a grey pixel has one value and keeps it.
        std::uint8_t most = 0;
        for (std::size_t s = 0; s < across; ++s)
          most = std::max(most, row[x * across + s]);
        cover.at(x, y) = most;
      }
    }
  }
  return cover;
}

// Loads and renders the glyph into the face's slot.
void render_slot(FT_Face face, FT_UInt index, Hinting hinting, Smoothing smoothing) {
  if (FT_Load_Glyph(face, index, load_flags(hinting, smoothing)) != 0 ||
      FT_Render_Glyph(face->glyph, render_mode(smoothing)) != 0)
    throw std::runtime_error("FreeType cannot render the glyph");
}

} // namespace

// Gives nothing when the face lacks the character, but an empty image for a blank one such as a
// space, so callers check the size as well. The size is set anew on each call, so calls with
// different sizes can follow in any order.
std::optional<ocr::GrayImage> Renderer::coverage(std::uint8_t label, std::size_t em, double scale,
                                                 Hinting hinting, long offset_x, long offset_y,
                                                 Smoothing smoothing) {
  FT_Face face = impl_->face;
  const FT_UInt index = FT_Get_Char_Index(face, label);
  if (index == 0)
    return std::nullopt;
  // FreeType takes sizes in 1/64 point, and at 72 dpi a point is a pixel: em 13 asks for 832. k_
  // and scale stretch the width only.
  const double height = static_cast<double>(em) * 64.0;
  const auto width = static_cast<FT_F26Dot6>(std::lround(height * static_cast<double>(k_) * scale));
  if (FT_Set_Char_Size(face, width, static_cast<FT_F26Dot6>(height), 72, 72) != 0)
    throw std::runtime_error("FreeType refuses the size");
  FT_Vector delta{offset_x, offset_y};
  // The transform stays on the face and takes effect when a glyph is loaded, so it is set before
  // render_slot() and cleared afterwards.
  FT_Set_Transform(face, nullptr, &delta);
  render_slot(face, index, hinting, smoothing);
  FT_Set_Transform(face, nullptr, nullptr);
  return slot_coverage(face->glyph->bitmap);
}

namespace {

// Bounds of the pixels with at least half coverage: width and height, 0 when there are none.
std::pair<std::size_t, std::size_t> ink_extent(const ocr::GrayImage& cover) {
  // The minima start at the far edges and the maxima at 0, so the first ink pixel sets all four.
  std::size_t x0 = cover.width, y0 = cover.height, x1 = 0, y1 = 0;
  bool any = false;
  for (std::size_t y = 0; y < cover.height; ++y)
    for (std::size_t x = 0; x < cover.width; ++x)
      if (cover.at(x, y) >= 128) {
        any = true;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  // Both ends are inclusive: columns 3 to 9 are 7 wide. Without ink the minima still exceed the
  // maxima and the subtraction would wrap.
  return any ? std::pair{x1 - x0 + 1, y1 - y0 + 1} : std::pair<std::size_t, std::size_t>{0, 0};
}

} // namespace

// At 100 pixels per em the rows of ink are hundredths of the em: 73 rows give 0.73. Hinting is off
// because it would move the edges to whole rows.
double Renderer::digit_height_ratio() {
  const auto cover = coverage('0', 100, 1.0, Hinting::none, 0, 0);
  if (!cover)
    throw std::runtime_error("face without '0'");
  return static_cast<double>(ink_extent(*cover).second) / 100.0;
}

double Renderer::ink_width(std::uint8_t label) {
  const auto cover = coverage(label, 100, 1.0, Hinting::none, 0, 0);
  return cover ? static_cast<double>(ink_extent(*cover).first) : 0.0;
}

// A missing character and one without half-covered pixels both give 0.0, which also avoids
// dividing by a height of zero.
double Renderer::aspect(std::uint8_t label, double scale) {
  const auto cover = coverage(label, 100, scale, Hinting::none, 0, 0);
  if (!cover)
    return 0.0;
  const auto [w, h] = ink_extent(*cover);
  return h == 0 ? 0.0 : static_cast<double>(w) / static_cast<double>(h);
}

namespace {

// Coverage above 1, which render_text() can pass where glyphs overlap, is capped. With background
// 20, text 230 and half coverage, direct blending gives 125 and linear light 163.
std::uint8_t blend(double coverage, const Look& look) {
  const double bg = look.background;
  const double fg = look.text;
  const double a = std::min(coverage, 1.0);
  // Square roots are correctly rounded everywhere, so linear light blending with gamma 2
  // gives the same bytes on every machine.
  const double value =
      look.linear_light ? std::sqrt(bg * bg + (fg * fg - bg * bg) * a) : bg + (fg - bg) * a;
  return static_cast<std::uint8_t>(std::lround(value));
}

} // namespace

std::optional<ocr::GrayImage> Renderer::render(std::uint8_t label, std::size_t em, double scale,
                                               const RenderStyle& style) {
  const auto cover =
      coverage(label, em, scale, style.hinting, style.offset_x, style.offset_y, style.smoothing);
  if (!cover || cover->width == 0 || cover->height == 0)
    return std::nullopt;
  // Room for the ink map's kernel and the frame variants on every side.
  const std::size_t margin = 6 + em / 4;
  // The plane starts as plain background, the same value blend() gives for zero coverage, so the
  // margin meets the glyph without an edge.
  ocr::GrayImage plane(cover->width + 2 * margin, cover->height + 2 * margin,
                       style.look.background);
  for (std::size_t y = 0; y < cover->height; ++y)
    for (std::size_t x = 0; x < cover->width; ++x)
      plane.at(x + margin, y + margin) = blend(cover->at(x, y) / 255.0, style.look);
  return plane;
}

// Works in two passes: the first walks a pen along the text and keeps each glyph's coverage and
// place, the second sizes the plane by their bounds and draws them. One missing character gives
// nothing for the whole line. The horizontal shift comes from pen_x; style.offset_x is not read.
std::optional<ocr::GrayImage> Renderer::render_text(std::string_view text, std::size_t em,
                                                    const RenderStyle& style, long pen_x,
                                                    std::size_t margin,
                                                    std::vector<ocr::Component>& ink,
                                                    long tracking) {
  FT_Face face = impl_->face;
  const double height = static_cast<double>(em) * 64.0;
  const auto width = static_cast<FT_F26Dot6>(std::lround(height * static_cast<double>(k_)));
  if (FT_Set_Char_Size(face, width, static_cast<FT_F26Dot6>(height), 72, 72) != 0)
    throw std::runtime_error("FreeType refuses the size");
  // Fully hinted text is set on whole pixels, as the Windows text API sets it.
  const bool whole_pixels = style.hinting == Hinting::full;
  struct Placed {
    ocr::GrayImage cover;
    long left = 0; // pixels, relative to the origin of the line
    long top = 0;  // pixels above the baseline
  };
  std::vector<Placed> placed;
  long pen = pen_x; // 1/64 pixel
  FT_UInt previous = 0;
  for (const char c : text) {
    const FT_UInt index = FT_Get_Char_Index(face, static_cast<unsigned char>(c));
    if (index == 0)
      return std::nullopt;
    // Kerning belongs to a pair, so the first character has none. It is added before the pen is
    // rounded, so whole-pixel text rounds the kerned position.
    if (previous != 0 && FT_HAS_KERNING(face)) {
      FT_Vector kern{0, 0};
      FT_Get_Kerning(face, previous, index, FT_KERNING_UNFITTED, &kern);
      pen += kern.x;
    }
    previous = index;
    // The fraction of the pen position shifts the outline; the whole pixels place the bitmap.
    if (whole_pixels)
      pen = (pen + 32) / 64 * 64;
    // Integer division truncates towards zero, so a negative pen is rounded down by hand: -10
    // gives whole = -1 and a shift of 54. The shift thus stays within 0 to 63.
    const long whole = pen >= 0 ? pen / 64 : -((-pen + 63) / 64);
    FT_Vector delta{pen - whole * 64, whole_pixels ? 0 : style.offset_y};
    FT_Set_Transform(face, nullptr, &delta);
    render_slot(face, index, style.hinting, style.smoothing);
    const FT_GlyphSlot slot = face->glyph;
    Placed p;
    p.cover = slot_coverage(slot->bitmap);
    p.left = whole + slot->bitmap_left;
    p.top = slot->bitmap_top;
    // Blank characters are kept too, so that `ink` has one entry per character in the order of the
    // text.
    placed.push_back(std::move(p));
    pen += slot->advance.x + tracking;
  }
  FT_Set_Transform(face, nullptr, nullptr);
  long x_min = 0, x_max = 0, top_max = 0, bottom_min = 0;
  bool any = false;
  for (const Placed& p : placed) {
    if (p.cover.width == 0 || p.cover.height == 0)
      continue;
    // Right and bottom lie one past the last pixel, so the plane's size below needs no + 1.
    // Heights count upwards from the baseline, hence the subtraction for the bottom.
    const long right = p.left + static_cast<long>(p.cover.width);
    const long bottom = p.top - static_cast<long>(p.cover.height);
    x_min = any ? std::min(x_min, p.left) : p.left;
    x_max = any ? std::max(x_max, right) : right;
    top_max = any ? std::max(top_max, p.top) : p.top;
    bottom_min = any ? std::min(bottom_min, bottom) : bottom;
    any = true;
  }
  if (!any)
    return std::nullopt;
  const auto m = static_cast<long>(margin);
  const auto plane_width = static_cast<std::size_t>(x_max - x_min + 2 * m);
  const auto plane_height = static_cast<std::size_t>(top_max - bottom_min + 2 * m);
  // Coverage adds up where glyphs touch, as a rasteriser's would, up to full.
  std::vector<std::uint16_t> sum(plane_width * plane_height, 0);
  // Each box starts inside out, with its minima at the plane's far edges, so the first ink pixel
  // sets it. A character without ink keeps these bounds and pixels = 0.
  ink.assign(placed.size(), ocr::Component{plane_width, plane_height, 0, 0, 0});
  for (std::size_t g = 0; g < placed.size(); ++g) {
    const Placed& p = placed[g];
    ocr::Component& box = ink[g];
    const auto ox = static_cast<std::size_t>(p.left - x_min + m);
    // FreeType measures up from the baseline while rows count down: with top_max 11, p.top 8 and
    // margin 4 the bitmap starts at row 7.
    const auto oy = static_cast<std::size_t>(top_max - p.top + m);
    for (std::size_t y = 0; y < p.cover.height; ++y)
      for (std::size_t x = 0; x < p.cover.width; ++x) {
        const std::uint8_t c = p.cover.at(x, y);
        sum[(oy + y) * plane_width + ox + x] += c;
        // The box follows the glyph's own coverage, not the sum, so an overlapping neighbour does
        // not widen it.
        if (c >= 128) {
          box.x0 = std::min(box.x0, ox + x);
          box.x1 = std::max(box.x1, ox + x);
          box.y0 = std::min(box.y0, oy + y);
          box.y1 = std::max(box.y1, oy + y);
          ++box.pixels;
        }
      }
  }
  ocr::GrayImage plane(plane_width, plane_height);
  for (std::size_t i = 0; i < sum.size(); ++i)
    plane.bytes[i] = blend(static_cast<double>(sum[i]) / 255.0, style.look);
  return plane;
}

namespace {

using quorvel::learn::cut_glyph;

// Shared by read_pieces() and read_glyph(), so both split a plane by the same threshold, taken
// from the plane itself.
std::vector<ocr::Component> ink_components(const ocr::GrayImage& ink) {
  const ocr::Mask mask = ocr::ink_mask(ink, ocr::otsu_threshold(ink));
  return ocr::find_components(mask, ink.width, ink.height, ink.height);
}

} // namespace

std::vector<ReadGlyph> read_pieces(const ocr::GrayImage& brightness, std::size_t kernel_size) {
  const ocr::GrayImage ink =
      ocr::ink_plane(brightness, ocr::background_plane(brightness, kernel_size));
  std::vector<ocr::Component> parts = ink_components(ink);
  if (parts.size() < 2)
    return {};
  // Brings the largest component to the front, where it stands for the glyph; the rest are
  // measured against its box.
  std::sort(parts.begin(), parts.end(),
            [](const ocr::Component& a, const ocr::Component& b) { return a.pixels > b.pixels; });
  const ocr::Component& glyph = parts.front();
  std::vector<ReadGlyph> pieces;
  for (std::size_t p = 1; p < parts.size(); ++p) {
    const ocr::Component& piece = parts[p];
    // The comparisons are strict on all four sides: a piece that reaches the outermost row or
    // column of the glyph's box is left out.
    if (piece.height() >= min_piece_height && glyph.x0 < piece.x0 && piece.x1 < glyph.x1 &&
        glyph.y0 < piece.y0 && piece.y1 < glyph.y1)
      pieces.push_back(cut_glyph(ink, piece));
  }
  return pieces;
}

// Cuts the glyph only after three tests: enough ink survives, there is exactly one component, and
// it reaches all strong pixels. No pixel may be darker than `background`, as the differences are
// summed unsigned and would wrap.
ReadGlyph read_glyph(const ocr::GrayImage& brightness, std::size_t kernel_size,
                     std::uint8_t background) {
  ReadGlyph result;
  const ocr::GrayImage back = ocr::background_plane(brightness, kernel_size);
  const ocr::GrayImage ink = ocr::ink_plane(brightness, back);
  std::uint64_t drawn = 0, inked = 0;
  for (std::size_t i = 0; i < brightness.bytes.size(); ++i) {
    drawn += static_cast<std::uint64_t>(brightness.bytes[i] - background);
    inked += ink.bytes[i];
  }
  // Tests inked / drawn < 0.85 in whole numbers: of 1000 drawn, 849 is faded and 850 passes.
  if (inked * 20 < drawn * 17) {
    result.seen = Seen::faded;
    return result;
  }
  const std::vector<ocr::Component> parts = ink_components(ink);
  if (parts.size() != 1)
    return result;
  const ocr::Component& box = parts.front();
  // The reader drops specks: an unsmoothed glyph at a small size can fall into a stroke and a
  // speck, and the stroke alone is one component. A glyph is whole only when its component
  // reaches, within a pixel, every pixel drawn at half the glyph's contrast or more.
  int peak = 0;
  for (const std::uint8_t value : brightness.bytes)
    peak = std::max(peak, value - background);
  // With a peak of 210, pixels from 105 above the background count. The 1 is added to x and y, not
  // taken from the box, since unsigned bounds of 0 would wrap. For x0 = 10, column 9 is near
  // enough and column 8 is not.
  for (std::size_t y = 0; y < brightness.height; ++y)
    for (std::size_t x = 0; x < brightness.width; ++x)
      if (2 * (brightness.at(x, y) - background) >= peak && peak > 0 &&
          (x + 1 < box.x0 || x > box.x1 + 1 || y + 1 < box.y0 || y > box.y1 + 1))
        return result;
  return cut_glyph(ink, box);
}

// Asks the library at run time through an instance of its own, so no face is needed; a failed
// start gives "?" and does not throw.
std::string freetype_version() {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0)
    return "?";
  FT_Int major = 0, minor = 0, patch = 0;
  FT_Library_Version(library, &major, &minor, &patch);
  FT_Done_FreeType(library);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

} // namespace modelgen
