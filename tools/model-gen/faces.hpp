// The faces the generator renders: those the templates are made from, and those kept apart to
// measure how the table reads faces it has never seen.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace modelgen {

struct Face {
  const char* path;
  // Uniform horizontal scale that brings the face's digits into the aspects of its style.
  float k;
  // 0 narrow glyphs, 1 wide glyphs.
  std::uint8_t style;
};

// Template faces. NotoSans-ExtraCondensedLight (fonts-noto-extra, about 330 MB) is left out: the
// other narrow faces cover the style without it.
inline constexpr std::array<Face, 22> template_faces = {{
    {"/usr/share/fonts/truetype/adf/SwitzeraADF-LightCond.otf", 1.00f, 0},
    {"/usr/share/fonts/truetype/adf/SwitzeraADF-DmBdCond.otf", 0.96f, 0},
    {"/usr/share/fonts/truetype/adf/SwitzeraADF-BoldCond.otf", 0.76f, 0},
    {"/usr/share/fonts/truetype/adf/SwitzeraADF-Cond.otf", 0.81f, 0},
    {"/usr/share/fonts/truetype/opendin/OSP-DIN.ttf", 1.00f, 0},
    {"/usr/share/fonts/opentype/bebas-neue/BebasNeue-Regular.otf", 0.92f, 0},
    {"/usr/share/fonts/truetype/open-sans/OpenSans-CondLight.ttf", 0.94f, 0},
    {"/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Regular.ttf", 0.77f, 0},
    {"/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyreheroscn-regular.otf", 0.76f, 0},
    {"/usr/share/fonts/truetype/adf/GilliusADF-Cond.otf", 0.83f, 0},
    {"/usr/share/fonts/opentype/play/Play-Bold.otf", 1.00f, 1},
    {"/usr/share/fonts/opentype/play/Play-Regular.otf", 1.00f, 1},
    {"/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Bold.ttf", 1.00f, 1},
    {"/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Black.ttf", 1.00f, 1},
    {"/usr/share/fonts/opentype/league-spartan/LeagueSpartan-SemiBold.otf", 1.00f, 1},
    {"/usr/share/fonts/opentype/inter/Inter-SemiBold.otf", 1.00f, 1},
    {"/usr/share/fonts/opentype/inter/Inter-Medium.otf", 1.00f, 1},
    {"/usr/share/fonts/opentype/sora/Sora-Regular.otf", 1.00f, 1},
    {"/usr/share/fonts/opentype/jura/Jura-Bold.otf", 1.00f, 1},
    {"/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyreheros-bold.otf", 1.00f, 1},
    {"/usr/share/fonts/truetype/adf/SwitzeraADF-Bold.otf", 1.00f, 1},
    {"/usr/share/fonts/opentype/mplus/Mplus1-Regular.otf", 0.93f, 1},
}};

// Evaluation faces, never in the table. The narrow faces are scaled into the narrow style.
inline constexpr std::array<Face, 11> evaluation_faces = {{
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 1.00f, 1},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 1.00f, 1},
    {"/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf", 0.73f, 0},
    {"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf", 1.00f, 1},
    {"/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf", 1.00f, 1},
    {"/usr/share/fonts/truetype/liberation/LiberationSansNarrow-Regular.ttf", 0.77f, 0},
    {"/usr/share/fonts/truetype/lato/Lato-Regular.ttf", 1.00f, 1},
    {"/usr/share/fonts/truetype/lato/Lato-Bold.ttf", 1.00f, 1},
    {"/usr/share/fonts/truetype/paratype/PTS55F.ttf", 1.00f, 1},
    {"/usr/share/fonts/truetype/paratype/PTS75F.ttf", 1.00f, 1},
    {"/usr/share/fonts/truetype/paratype/PTN57F.ttf", 0.85f, 0},
}};

inline constexpr std::array<std::uint8_t, 11> labels = {'#', '0', '1', '2', '3', '4',
                                                        '5', '6', '7', '8', '9'};

// Shape of the table: templates per style and label (in the order of `labels`), and the aspect
// range the templates keep to.
struct Shape {
  std::size_t count;
  float low;
  float high;
};
inline constexpr std::array<std::array<Shape, 11>, 2> table_shape = {{
    {{{12, 0.600f, 0.727f},
      {12, 0.385f, 0.462f},
      {12, 0.214f, 0.308f},
      {12, 0.385f, 0.462f},
      {12, 0.333f, 0.462f},
      {12, 0.417f, 0.500f},
      {12, 0.357f, 0.462f},
      {12, 0.357f, 0.462f},
      {12, 0.286f, 0.462f},
      {10, 0.364f, 0.500f},
      {12, 0.357f, 0.500f}}},
    {{{12, 0.600f, 0.857f},
      {12, 0.643f, 0.857f},
      {12, 0.333f, 0.500f},
      {12, 0.600f, 0.727f},
      {12, 0.583f, 0.750f},
      {12, 0.667f, 0.800f},
      {12, 0.615f, 0.727f},
      {12, 0.643f, 0.846f},
      {11, 0.571f, 0.769f},
      {12, 0.583f, 0.846f},
      {12, 0.636f, 0.857f}}},
}};

} // namespace modelgen
