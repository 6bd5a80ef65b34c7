// The reading of one capture: ink map, threshold, mask, components, splitting, assembly and
// the final choice, in this order.
#include "read.hpp"

#include "check.hpp"
#include "ink.hpp"
#include "segment.hpp"
#include "split.hpp"

#include <array>
#include <utility>

namespace ocr {

namespace {

// Faint ink at or below this value never reaches the mask, whatever the histogram says.
constexpr std::uint8_t lowest_threshold = 40;

} // namespace

std::uint8_t otsu_threshold(const GrayImage& ink) {
  const std::uint64_t n = ink.bytes.size();
  if (n == 0)
    return 255;
  // Most ink values are 0: four partial histograms keep consecutive increments of one counter
  // from waiting on each other.
  std::array<std::array<std::uint64_t, 256>, 4> partial{};
  const std::uint8_t* values = ink.bytes.data();
  std::size_t i = 0;
  for (; i + 4 <= ink.bytes.size(); i += 4) {
    ++partial[0][values[i]];
    ++partial[1][values[i + 1]];
    ++partial[2][values[i + 2]];
    ++partial[3][values[i + 3]];
  }
  for (; i < ink.bytes.size(); ++i)
    ++partial[0][values[i]];
  std::array<std::uint64_t, 256> count{};
  for (std::size_t v = 0; v < 256; ++v)
    count[v] = partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];

  double total = 0.0;
  for (std::size_t v = 0; v < 256; ++v)
    total += static_cast<double>(v) * static_cast<double>(count[v]);

  double best = -1.0;
  std::size_t t = 0;
  std::uint64_t w0 = 0;
  double s0 = 0.0;
  for (std::size_t v = 0; v < 256; ++v) {
    w0 += count[v];
    if (w0 == 0)
      continue;
    const std::uint64_t w1 = n - w0;
    if (w1 == 0)
      break;
    s0 += static_cast<double>(v) * static_cast<double>(count[v]);
    const double m0 = s0 / static_cast<double>(w0);
    const double m1 = (total - s0) / static_cast<double>(w1);
    const double d = m0 - m1;
    const double sigma = ((static_cast<double>(w1) * static_cast<double>(w0)) * d) * d;
    if (sigma > best) {
      best = sigma;
      t = v;
    }
  }
  return t > lowest_threshold ? static_cast<std::uint8_t>(t) : lowest_threshold;
}

GrayImage ink_plane(const GrayImage& brightness, const GrayImage& background) {
  check(background.width == brightness.width && background.height == brightness.height &&
            background.bytes.size() == brightness.bytes.size(),
        "фон ", background.width, "×", background.height, " обязан совпадать с яркостью ",
        brightness.width, "×", brightness.height);
  GrayImage ink(brightness.width, brightness.height);
  const std::size_t n = brightness.bytes.size();
  const std::uint8_t* b = brightness.bytes.data();
  const std::uint8_t* g = background.bytes.data();
  std::uint8_t* out = ink.bytes.data();
  for (std::size_t i = 0; i < n; ++i)
    out[i] = b[i] > g[i] ? static_cast<std::uint8_t>(b[i] - g[i]) : std::uint8_t{0};
  return ink;
}

Mask ink_mask(const GrayImage& ink, std::uint8_t threshold) {
  Mask mask(ink.bytes.size());
  const std::size_t n = ink.bytes.size();
  const std::uint8_t* in = ink.bytes.data();
  std::uint8_t* out = mask.data();
  for (std::size_t i = 0; i < n; ++i)
    out[i] = in[i] > threshold ? 1 : 0;
  return mask;
}

// Not built yet: the final choice finds nothing until assembly offers candidate readings.
std::optional<Candidate> choose_reading(const ChoiceInput& /*input*/, std::int64_t /*point_x*/,
                                        std::int64_t /*point_y*/) {
  return std::nullopt;
}

ReadOutcome read_plane(const GrayImage& brightness, std::size_t kernel_size,
                       const Classifier& classifier, std::int64_t point_x, std::int64_t point_y) {
  const std::size_t width = brightness.width;
  const std::size_t height = brightness.height;

  GrayImage background = background_plane(brightness, kernel_size);
  GrayImage ink = ink_plane(brightness, background);
  const std::uint8_t threshold = otsu_threshold(ink);
  Mask mask = ink_mask(ink, threshold);

  std::vector<Component> components = find_components(mask, width, height, height);
  std::vector<GlyphCandidate> glyphs =
      split_components(ink, mask, std::move(components), classifier);
  mask = Mask{};

  // The ring check keeps its own copies; the ink plane moves into it as it is no longer needed.
  RingCheck ring(brightness, std::move(ink), classifier, threshold);
  ChoiceInput input = assemble(width, height, std::move(glyphs), std::move(ring));
  input.planes = PlaneSet{brightness, std::move(background), threshold};

  const std::optional<Candidate> chosen = choose_reading(input, point_x, point_y);
  if (!chosen)
    return NoReading{};
  if (const FailureKind* failure = std::get_if<FailureKind>(&chosen->outcome))
    return *failure;

  const Candidate& found = *chosen;
  check(found.x1 >= found.x0 && found.y1 >= found.y0, "рамка чтения ", found.x0, ",", found.y0,
        "–", found.x1, ",", found.y1, " перевёрнута");
  Reading reading;
  reading.text = std::get<std::string>(found.outcome);
  reading.box = Rect{static_cast<std::int32_t>(found.x0), static_cast<std::int32_t>(found.y0),
                     static_cast<std::int32_t>(found.x1 - found.x0 + 1),
                     static_cast<std::int32_t>(found.y1 - found.y0 + 1)};
  reading.size = static_cast<std::int32_t>(static_cast<std::uint32_t>(found.size));
  return reading;
}

} // namespace ocr
