// Tesseract, given its fair best for this task: the region cropped to a window around the point,
// grey (brightest channel, as light text may be coloured), inverted to dark on light, scaled to
// the text size its models like, a white margin, the page segmentation that did best (sparse
// text; one line is an option), the characters "#0123456789:" only, and the word nearest the
// point. Several captures must all give the same
// reading.
#include "readers.hpp"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>

namespace quorvel::eval {

namespace {

// Leptonica counts references to a Pix, so this gives up one reference rather than always freeing
// the pixels. pixDestroy also nulls the pointer it is given, here just the by-value parameter.
struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// One recognised word; distance is in pixels of the scaled and framed picture, and zero when the
// point lies inside the word's box.
struct Token {
  std::string text;
  float confidence = 0;
  double distance = 0;
};

// Holds one engine for its whole life, so the model is loaded before any timing starts. Each
// reading changes the engine's state, so calls on one reader must not overlap.
class TesseractReader final : public Reader {
public:
  explicit TesseractReader(const TesseractOptions& options) : options_(options) {
    if (api_.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
      throw std::runtime_error("Tesseract cannot load its English model");
    api_.SetVariable("tessedit_char_whitelist", "#0123456789:");
    api_.SetVariable("debug_file", "/dev/null");
    api_.SetPageSegMode(static_cast<tesseract::PageSegMode>(options.page_mode));
  }
  ~TesseractReader() override { api_.End(); }

  std::string name() const override {
    return "tesseract " + std::string(tesseract::TessBaseAPI::Version());
  }
  bool has_codes() const override { return false; }

  Answer read(const LoadedCase& c) override {
    // The clock covers cropping, scaling and recognition for every capture that gets processed.
    const auto start = std::chrono::steady_clock::now();
    Answer answer;
    std::optional<std::string> agreed;
    // Tells "no capture yet" apart from "the last capture gave no number", since agreed is empty
    // in both cases.
    bool first = true;
    float confidence = 100;
    for (const auto& image : c.images) {
      const std::optional<Token> token = nearest_token(image, *c.source);
      std::optional<std::string> digits;
      if (token) {
        // The raw text is kept even when it fails the pattern below, so a rejected reading can
        // still be inspected.
        answer.raw += (answer.raw.empty() ? "" : " | ") + token->text;
        std::smatch match;
        if (std::regex_match(token->text, match, number_))
          digits = match[1].str();
        // The answer is only as confident as its weakest capture.
        confidence = std::min(confidence, token->confidence);
      }
      // An empty optional differs from any number, so a later capture without a reading breaks
      // agreement just as "12" against "13" does. Once agreed is empty, the remaining captures are
      // skipped.
      if (first)
        agreed = digits;
      else if (agreed != digits)
        agreed.reset();
      first = false;
      if (!agreed)
        break;
    }
    const auto stop = std::chrono::steady_clock::now();
    answer.seconds = std::chrono::duration<double>(stop - start).count();
    // Without agreement, or with no captures, status, digits and confidence keep their defaults.
    if (agreed) {
      answer.status = 1;
      answer.digits = *agreed;
      answer.confidence = confidence;
    }
    return answer;
  }

private:
  std::optional<Token> nearest_token(const cli::CaptureImage& image, const Case& source) {
    // The crop: the region, narrowed to a window around the point.
    const float em = static_cast<float>(source.text_px);
    const int half_w = static_cast<int>(options_.window_ems * em);
    const int half_h = static_cast<int>(options_.window_rows * em);
    // The region is x, y, width, height; x1 and y1 are exclusive. With 16 px text and the default
    // options the window reaches 160 px sideways and 32 px up and down, before clipping to region
    // and image.
    const int x0 = std::max({0, source.region[0], source.point[0] - half_w});
    const int y0 = std::max({0, source.region[1], source.point[1] - half_h});
    const int x1 = std::min({image.width, source.region[0] + source.region[2], source.point[0] + half_w});
    const int y1 =
        std::min({image.height, source.region[1] + source.region[3], source.point[1] + half_h});
    // Also catches negative sizes, when the point lies far outside the region, and a zero em,
    // which would otherwise be a divisor below.
    if (x1 - x0 < 2 || y1 - y0 < 2)
      return std::nullopt;

    PixPtr grey(pixCreate(x1 - x0, y1 - y0, 8));
    l_uint32* data = pixGetData(grey.get());
    const int wpl = pixGetWpl(grey.get());
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* pixel =
          image.bgra.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                               static_cast<std::size_t>(x0)) *
                                  4;
      l_uint32* line = data + (y - y0) * wpl;
      // The macro takes care of Leptonica's byte order within 32-bit words. The fourth byte of
      // each pixel is ignored.
      for (int x = x0; x < x1; ++x, pixel += 4)
        SET_DATA_BYTE(line, x - x0, 255 - std::max({pixel[0], pixel[1], pixel[2]}));
    }
    // For example, 16 px text gives 40 / 16 = 2.5, while 8 px text would give 5 and is held at 4.
    const float scale = std::clamp(options_.target_em / em, 0.6f, 4.0f);
    // Within 5% of full size, resampling is skipped and the clone shares grey's pixels under a
    // second reference.
    PixPtr scaled(std::abs(scale - 1.0f) < 0.05f ? pixClone(grey.get())
                                                 : pixScale(grey.get(), scale, scale));
    constexpr int margin = 12;
    PixPtr framed(pixAddBorder(scaled.get(), margin, 255));
    api_.SetImage(framed.get());
    api_.SetSourceResolution(300);
    if (api_.Recognize(nullptr) != 0)
      return std::nullopt;

    // Point in the coordinates of the framed picture.
    const double px = (source.point[0] - x0) * static_cast<double>(scale) + margin;
    // The same steps as the picture: at scale 2.5, a point 32 px below the crop's top lands at 32
    // * 2.5 + 12 = 92.
    const double py = (source.point[1] - y0) * static_cast<double>(scale) + margin;
    std::optional<Token> best;
    std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
    if (!it)
      return std::nullopt;
    // A continue here jumps to the loop condition, so skipped words still advance the iterator.
    do {
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
      if (!text || text[0] == '\0')
        continue;
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom))
        continue;
      // Zero between the box's edges, otherwise the gap to the nearer one: a box from 100 to 150
      // is 10 away from px = 160.
      const double dx = std::max({0.0, left - px, px - right});
      const double dy = std::max({0.0, top - py, py - bottom});
      const double distance = std::hypot(dx, dy);
      // The strict comparison keeps the earlier word on a tie.
      if (!best || distance < best->distance)
        best = Token{text.get(), it->Confidence(tesseract::RIL_WORD), distance};
    } while (it->Next(tesseract::RIL_WORD));
    // The iterator refers to results owned by the engine, so it goes before Clear; best holds its
    // own copy of the text.
    it.reset();
    api_.Clear();
    return best;
  }

  TesseractOptions options_;
  tesseract::TessBaseAPI api_;
  // Must match the whole word: "#123:" yields "123", while "123" and "#1234567" are rejected.
  const std::regex number_{"#([0-9]{1,6}):?"};
};

} // namespace

// Does not return null; a model that fails to load surfaces as the constructor's exception.
std::unique_ptr<Reader> make_tesseract_reader(const TesseractOptions& options) {
  return std::make_unique<TesseractReader>(options);
}

} // namespace quorvel::eval
