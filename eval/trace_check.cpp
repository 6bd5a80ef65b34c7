/*
 * Reads each image of each case twice through read_capture, first with a null trace and then with
 * a fresh ReadTrace, and encodes both outcomes. One differing pair is enough to report the case,
 * and its id is added once, after all its images have been read.
 */
#include "trace_check.hpp"

#include "lib.hpp"

#include <cstring>

namespace quorvel::eval {

std::vector<std::string> cases_the_trace_changes(std::span<const LoadedCase> cases) {
  std::vector<std::string> changed;
  for (const LoadedCase& c : cases) {
    const Case& source = *c.source;
    const ocr::Rect region{source.region[0], source.region[1], source.region[2], source.region[3]};
    bool same = true;
    for (const cli::CaptureImage& image : c.images) {
      const ImageView view{image.bgra, static_cast<std::size_t>(image.width) * 4, image.width,
                           image.height};
      auto answer = [&](ocr::ReadTrace* trace) {
        return encode_answer(read_capture(view, region, source.point[0], source.point[1],
                                          source.reference_height, ocr::builtin_classifier(),
                                          trace));
      };
      ocr::ReadTrace trace;
      const QuorvelOcrAnswer untraced = answer(nullptr);
      const QuorvelOcrAnswer traced = answer(&trace);
      // QuorvelOcrAnswer has no padding, since its asserted offsets fill all 48 bytes, so memcmp
      // compares only real fields.
      same = same && std::memcmp(&untraced, &traced, sizeof untraced) == 0;
    }
    if (!same)
      changed.push_back(source.id);
  }
  return changed;
}

} // namespace quorvel::eval
