// Face lists and the style of each face.
#include "faces.hpp"

#include "render.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace modelgen {

// Turns a face list into measured faces, each with a style. The paths read here go to
// `load_faces`, which measures every face through a Renderer and drops those that fail;
// `with_stand_ins` then fills a style left empty with scaled copies. In a list, text from '#' on
// is cut, blank lines are skipped, and a line with a single field throws.
std::vector<std::string> read_face_list(const std::string& file) {
  std::ifstream in(file);
  if (!in)
    throw std::runtime_error("cannot read the face list " + file);
  std::vector<std::string> paths;
  std::string line;
  while (std::getline(in, line)) {
    line.erase(std::find(line.begin(), line.end(), '#'), line.end());
    std::istringstream fields(line);
    std::string package, path;
    if (!(fields >> package))
      continue;
    if (!(fields >> path))
      throw std::runtime_error("face list " + file + ": a line without a path: " + line);
    paths.push_back(path);
  }
  return paths;
}

std::vector<Face> load_faces(std::span<const std::string> paths) {
  std::vector<Face> faces;
  for (const std::string& path : paths) {
    Face face{path, 1.0f, 1, 0.0f, 0.0f};
    try {
      Renderer renderer(face);
      std::vector<double> aspects;
      for (const std::uint8_t label : labels) {
        if (!renderer.has(label))
          throw std::runtime_error(std::string("it has no '") + static_cast<char>(label) + "'");
        // Checked for presence above, but kept out of the median, which leaves nine digits.
        if (label == '#' || label == '1')
          continue;
        const double aspect = renderer.aspect(label, 1.0);
        if (aspect <= 0.0)
          throw std::runtime_error(std::string("its '") + static_cast<char>(label) +
                                   "' draws no ink");
        aspects.push_back(aspect);
      }
      std::sort(aspects.begin(), aspects.end());
      // With nine sorted values, index 9 / 2 = 4 is the true median.
      face.digit_aspect = static_cast<float>(aspects[aspects.size() / 2]);
      // A face exactly at the limit is wide.
      face.style = face.digit_aspect < narrow_below ? 0 : 1;
      const double zero = renderer.ink_width('0'), one = renderer.ink_width('1');
      face.one_ratio = zero > 0.0 ? static_cast<float>(one / zero) : 0.0f;
    } catch (const std::exception& failure) {
      // One bad face does not stop the others, but the result can be shorter than `paths`, so
      // indices in the two need not match.
      std::fprintf(stderr, "model-gen: face %s left out: %s\n", path.c_str(), failure.what());
      continue;
    }
    faces.push_back(std::move(face));
  }
  return faces;
}

std::vector<Face> with_stand_ins(std::vector<Face> faces) {
  bool has[2] = {false, false};
  for (const Face& face : faces)
    has[face.style] = true;
  if (has[0] == has[1])
    return faces;
  // Far narrower, or wider: further apart than the aspect test's factor of e^0.45 ~ 1.57, with
  // room for the rounding of small glyphs.
  const std::uint8_t missing = has[0] ? 1 : 0;
  // The factors are reciprocal, each a 2.5-fold change: at 0.4 a digit aspect of 0.60 becomes
  // 0.24.
  const float k = missing == 0 ? 0.4f : 2.5f;
  const std::size_t real = faces.size();
  for (std::size_t f = 0; f < real; ++f) {
    Face stand_in = faces[f];
    stand_in.k = k;
    stand_in.style = missing;
    stand_in.digit_aspect *= k;
    faces.push_back(std::move(stand_in));
  }
  return faces;
}

} // namespace modelgen
