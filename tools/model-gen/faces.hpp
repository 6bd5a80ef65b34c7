// The faces the generator renders: those the templates are made from, and those kept apart to
// measure how the table reads faces it has never seen. Both lists are text files beside the
// generator, one face a line: the Debian package that ships it and the file's path.
#pragma once

#include "model.hpp"
#include "sample.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace modelgen {

struct Face {
  std::string path;
  // Uniform horizontal scale: 1 for a face as it is drawn; the stand-in of an empty style is
  // scaled out of the reach of the real glyphs.
  float k = 1.0f;
  // 0 narrow glyphs, 1 wide glyphs: decided from the face's digits.
  std::uint8_t style = 1;
  // Median ink aspect of the digits other than '1' at 100 px per em, and the width of its '1'
  // over that of its '0'.
  float digit_aspect = 0.0f;
  float one_ratio = 0.0f;
};

// A face whose digits (other than '1') are narrower than this goes to the narrow style.
using quorvel::learn::narrow_below;

// Reads a face list ("package path" lines; '#' starts a comment). Paths are taken as they are.
std::vector<std::string> read_face_list(const std::string& file);

// Opens every path, measures its digits and decides its style. A face that cannot be opened,
// lacks the '#' or a digit, is reported on stderr with its path and left out.
std::vector<Face> load_faces(std::span<const std::string> paths);

// When one style has no face (a table for a host's own faces), the faces of the other style
// stand in for it, scaled horizontally so far that their aspects never meet a real glyph of
// theirs in the classifier's aspect test.
std::vector<Face> with_stand_ins(std::vector<Face> faces);

// The table's labels and shape, as the core defines them.
inline constexpr const auto& labels = ocr::model_labels;
using Shape = ocr::ModelShape;
inline constexpr const auto& table_shape = ocr::model_shape;

} // namespace modelgen
