// Every vector path against the scalar reference on real renderings: the background of each
// capture, and the guess for every box that splitting would classify first (each component).
#include "classify.hpp"
#include "ink.hpp"
#include "model.hpp"
#include "read.hpp"
#include "segment.hpp"

#include <stb/stb_image.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ocr {
namespace {

// The brightness plane (largest colour byte) of every capture in the test data folders.
std::vector<std::pair<std::string, GrayImage>> real_captures() {
  std::vector<std::pair<std::string, GrayImage>> planes;
  for (const char* folder : {QUORVEL_CAPTURES, QUORVEL_EXAMPLES}) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".png")
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      int w = 0, h = 0, n = 0;
      std::unique_ptr<stbi_uc, void (*)(void*)> rgba(stbi_load(file.c_str(), &w, &h, &n, 4),
                                                     stbi_image_free);
      if (!rgba)
        throw std::runtime_error(file.string() + ": " + stbi_failure_reason());
      GrayImage plane(static_cast<std::size_t>(w), static_cast<std::size_t>(h));
      for (std::size_t i = 0; i < plane.bytes.size(); ++i) {
        const stbi_uc* p = rgba.get() + 4 * i;
        plane.bytes[i] = std::max({p[0], p[1], p[2]});
      }
      planes.emplace_back(file.filename().string(), std::move(plane));
    }
  }
  return planes;
}

bool same_guess(const GlyphGuess& a, const GlyphGuess& b) {
  return std::memcmp(&a.confidence, &b.confidence, sizeof a.confidence) == 0 &&
         std::memcmp(&a.margin, &b.margin, sizeof a.margin) == 0 && a.label == b.label &&
         a.style == b.style && a.state == b.state;
}

TEST(VectorPaths, GiveTheScalarBackgroundAndGuessesOnRealCaptures) {
  const auto captures = real_captures();
  ASSERT_GE(captures.size(), 10u);
  const Classifier classifier = builtin_classifier();
  std::size_t boxes = 0;
  for (const auto& [name, brightness] : captures) {
    SCOPED_TRACE(name);
    for (const std::size_t k : {5u, 7u, 9u}) {
      const GrayImage reference = background_plane_with(brightness, k, InkPath::scalar);
      for (const InkPath path : {InkPath::sse2, InkPath::avx2}) {
        if (vector_path_available(path)) {
          ASSERT_EQ(background_plane_with(brightness, k, path), reference)
              << "ink path " << static_cast<int>(path) << ", k = " << k;
        }
      }
    }
    const GrayImage ink =
        ink_plane(brightness, background_plane_with(brightness, 5, InkPath::scalar));
    const Mask mask = ink_mask(ink, otsu_threshold(ink));
    for (const Component& box : find_components(mask, ink.width, ink.height, ink.height)) {
      const GlyphGuess reference = classify_with(classifier, ink, box, MatchPath::scalar);
      for (const MatchPath path : {MatchPath::sse2, MatchPath::avx2}) {
        if (vector_path_available(path)) {
          ASSERT_TRUE(same_guess(classify_with(classifier, ink, box, path), reference))
              << "match path " << static_cast<int>(path) << ", box " << box.x0 << "," << box.y0;
        }
      }
      ++boxes;
    }
  }
  EXPECT_GT(boxes, 50u);
}

// Only the templates whose bound could change the guess are matched for the built-in table; a
// copy of it has no prepared bounds and is matched whole. Every component of the real captures,
// and the pieces splitting would try (halves and thirds of each), on every path.
TEST(BoundedMatching, GivesTheGuessesOfMatchingEveryTemplateOnRealCaptures) {
  const std::span<const ModelEntry> builtin = builtin_model();
  const std::vector<ModelEntry> copy(builtin.begin(), builtin.end());
  const Classifier bounded = builtin_classifier();
  const Classifier whole{copy};
  std::size_t boxes = 0;
  for (const auto& [name, brightness] : real_captures()) {
    SCOPED_TRACE(name);
    const GrayImage ink =
        ink_plane(brightness, background_plane_with(brightness, 5, InkPath::scalar));
    const Mask mask = ink_mask(ink, otsu_threshold(ink));
    for (const Component& component : find_components(mask, ink.width, ink.height, ink.height)) {
      std::vector<Component> pieces = {component};
      const std::size_t w = component.x1 - component.x0;
      for (const std::size_t cut : {w / 3, w / 2, 2 * w / 3})
        if (cut > 0) {
          Component left = component;
          left.x1 = component.x0 + cut - 1;
          Component right = component;
          right.x0 = component.x0 + cut;
          pieces.push_back(left);
          pieces.push_back(right);
        }
      for (const Component& box : pieces)
        for (const MatchPath path : {MatchPath::scalar, MatchPath::sse2, MatchPath::avx2}) {
          if (!vector_path_available(path))
            continue;
          const GlyphGuess reference = classify_with(whole, ink, box, path);
          ASSERT_TRUE(same_guess(classify_with(bounded, ink, box, path), reference))
              << "match path " << static_cast<int>(path) << ", box " << box.x0 << "," << box.y0
              << " … " << box.x1 << "," << box.y1;
          ++boxes;
        }
    }
  }
  EXPECT_GT(boxes, 500u);
}

} // namespace
} // namespace ocr
