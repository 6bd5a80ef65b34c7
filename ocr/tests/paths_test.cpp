// Every vector path against the scalar reference on real renderings: the background of each
// capture, and the guess for every box that splitting would classify first (each component).
#include "classify.hpp"
#include "ink.hpp"
#include "model.hpp"
#include "read.hpp"
#include "segment.hpp"
#include "split.hpp"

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

// The ink plane and mask of a capture as the reading makes them with kernel 5.
struct InkAndMask {
  GrayImage ink;
  Mask mask;
};

InkAndMask ink_and_mask(const GrayImage& brightness) {
  GrayImage ink = ink_plane(brightness, background_plane_with(brightness, 5, InkPath::scalar));
  Mask mask = ink_mask(ink, otsu_threshold(ink));
  return {std::move(ink), std::move(mask)};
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
    const auto [ink, mask] = ink_and_mask(brightness);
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

// Components of a capture with the pieces splitting would try: halves and thirds of each.
std::vector<Component> components_and_pieces(const GrayImage& ink, const Mask& mask) {
  std::vector<Component> boxes;
  for (const Component& component : find_components(mask, ink.width, ink.height, ink.height)) {
    boxes.push_back(component);
    const std::size_t w = component.x1 - component.x0;
    for (const std::size_t cut : {w / 3, w / 2, 2 * w / 3})
      if (cut > 0) {
        Component left = component;
        left.x1 = component.x0 + cut - 1;
        Component right = component;
        right.x0 = component.x0 + cut;
        boxes.push_back(left);
        boxes.push_back(right);
      }
  }
  return boxes;
}

// Splitting and assembly ask of a guess below 0.8 only that it is below. The screened guess is
// classify's own wherever the confidence could reach 0.8; elsewhere it keeps the state, stays
// below 0.8 and never below the exact confidence. The same on every path.
TEST(ScreenedClassification, KeepsWhatTheReadingAsksOfEveryGuessOnRealCaptures) {
  const Classifier classifier = builtin_classifier();
  std::size_t screened = 0, same = 0;
  for (const auto& [name, brightness] : real_captures()) {
    SCOPED_TRACE(name);
    const auto [ink, mask] = ink_and_mask(brightness);
    for (const Component& box : components_and_pieces(ink, mask)) {
      const GlyphGuess exact = classify_with(classifier, ink, box, MatchPath::scalar);
      const GlyphGuess reference = classify_screened_with(classifier, ink, box, MatchPath::scalar);
      for (const MatchPath path : {MatchPath::sse2, MatchPath::avx2})
        if (vector_path_available(path)) {
          ASSERT_TRUE(same_guess(classify_screened_with(classifier, ink, box, path), reference))
              << "match path " << static_cast<int>(path);
        }
      if (same_guess(reference, exact)) {
        ++same;
        continue;
      }
      SCOPED_TRACE(std::to_string(box.x0) + "," + std::to_string(box.y0) + " … " +
                   std::to_string(box.x1) + "," + std::to_string(box.y1));
      ++screened;
      ASSERT_EQ(exact.state, 0);
      ASSERT_EQ(reference.state, 0);
      EXPECT_LT(exact.confidence, 0.8f);
      EXPECT_LT(reference.confidence, 0.8f);
      EXPECT_GE(reference.confidence, exact.confidence);
      EXPECT_EQ(reference.margin, 0.0f);
    }
  }
  EXPECT_GT(screened, 100u);
  EXPECT_GT(same, 100u);
}

// Screened guesses leave splitting as it is: the same glyph candidates, and of every guess the
// same state, the same answer to "confident?" and to "accepted?", and the exact guess wherever it
// is confident.
TEST(ScreenedClassification, SplitsEveryRealCaptureAsExactGuessesDo) {
  const Classifier classifier = builtin_classifier();
  std::size_t glyphs = 0;
  for (const auto& [name, brightness] : real_captures()) {
    SCOPED_TRACE(name);
    const auto [ink, mask] = ink_and_mask(brightness);
    const std::vector<Component> components =
        find_components(mask, ink.width, ink.height, ink.height);
    const auto exact = split_components(ink, mask, components, classifier, Unsure::exact);
    const auto screened = split_components(ink, mask, components, classifier, Unsure::screened);
    ASSERT_EQ(screened.size(), exact.size());
    for (std::size_t i = 0; i < exact.size(); ++i) {
      const GlyphGuess& a = exact[i].guess;
      const GlyphGuess& b = screened[i].guess;
      ASSERT_EQ(screened[i].box, exact[i].box) << i;
      ASSERT_EQ(b.state, a.state) << i;
      if (a.state == 2)
        continue;
      ASSERT_EQ(b.confidence >= 0.8f, a.confidence >= 0.8f) << i;
      ASSERT_EQ(accept_guess(b).has_value(), accept_guess(a).has_value()) << i;
      if (a.confidence >= 0.8f) {
        ASSERT_TRUE(same_guess(b, a)) << i;
      }
    }
    glyphs += exact.size();
  }
  EXPECT_GT(glyphs, 100u);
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
    const auto [ink, mask] = ink_and_mask(brightness);
    for (const Component& box : components_and_pieces(ink, mask))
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
  EXPECT_GT(boxes, 500u);
}

} // namespace
} // namespace ocr
