// Glyphs rendered with FreeType as a screen shows them, light on dark and anti-aliased, and read
// through the reader's own ink map, threshold and components.
#pragma once

#include "faces.hpp"
#include "sample.hpp"

#include "segment.hpp"
#include "types.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modelgen {

// Light hinting moves outlines only vertically; full hinting runs the face's own instructions
// (or its format's hinter), as the Windows text API does, and snaps the pen to whole pixels.
enum class Hinting : std::uint8_t { light, none, full };

// How coverage becomes pixels: grey levels; none at all (every pixel ink or background, as small
// UI text is drawn with smoothing off); or sub-pixel stripes, of which the brightness plane
// (the brightest colour byte) keeps the most covered one.
enum class Smoothing : std::uint8_t { grey, none, subpixel };

// Text and background brightness, and whether the coverage is blended in linear light (gamma 2)
// or directly on the stored values.
struct Look {
  std::uint8_t background;
  std::uint8_t text;
  bool linear_light;
};

// One way of rendering a glyph; the pen offset is in 1/64 pixel.
struct RenderStyle {
  Hinting hinting;
  long offset_x;
  long offset_y;
  Look look;
  Smoothing smoothing = Smoothing::grey;
};

// A loaded face; one per thread.
class Renderer {
public:
  explicit Renderer(const Face& face);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  bool has(std::uint8_t label) const;
  // Ink height of '0' over the em size, from an unhinted rendering at 100 pixels per em.
  double digit_height_ratio();
  // Ink width over ink height of the label at 100 pixels per em (coverage at least one half),
  // with the face's horizontal scale times `scale`.
  double aspect(std::uint8_t label, double scale);
  // The label on a dark plane with a margin around it; nothing when the face lacks it.
  std::optional<ocr::GrayImage> render(std::uint8_t label, std::size_t em, double scale,
                                       const RenderStyle& style);
  // Set a pixel size; coverage bitmap of the label (1 byte per pixel), without blending.
  std::optional<ocr::GrayImage> coverage(std::uint8_t label, std::size_t em, double scale,
                                         Hinting hinting, long offset_x, long offset_y,
                                         Smoothing smoothing = Smoothing::grey);
  // Ink width of the label at 100 pixels per em (coverage at least one half).
  double ink_width(std::uint8_t label);
  // A line of text set as text is set: the face's advances and kerning from a pen at
  // `pen_x` (1/64 pixel), light on dark as `style` says, with `margin` pixels around the ink.
  // `ink` receives the bounds of the ink (coverage at least one half) of each character in the
  // plane; a character without such ink gets pixels = 0. `tracking` (1/64 pixel) is added to
  // every advance: negative, it sets the glyphs closer than the face does.
  std::optional<ocr::GrayImage> render_text(std::string_view text, std::size_t em,
                                            const RenderStyle& style, long pen_x,
                                            std::size_t margin, std::vector<ocr::Component>& ink,
                                            long tracking = 0);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  float k_;
};

using quorvel::learn::ReadGlyph;
using quorvel::learn::Seen;

// Runs the brightness plane through the reader's background estimate with the kernel size, the
// ink plane, the threshold, the mask and the components.
ReadGlyph read_glyph(const ocr::GrayImage& brightness, std::size_t kernel_size,
                     std::uint8_t background);

// The components of one rendered glyph inside the box of its largest, each as the reader sees
// it: the dot inside a dotted zero. Pieces under `min_piece_height` rows are left out, and so are
// those beside the glyph (specks an unsmoothed glyph dropped at its edge, which are too small
// for any number's rows and read as nothing but a thin '1').
constexpr std::size_t min_piece_height = 3;
std::vector<ReadGlyph> read_pieces(const ocr::GrayImage& brightness, std::size_t kernel_size);

std::string freetype_version();

} // namespace modelgen
