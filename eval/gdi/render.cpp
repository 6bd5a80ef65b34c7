// gdi_render: draws text with the Windows text API (GDI) into 32-bit DIB sections, as a Windows
// desktop program draws its UI, and writes each capture as raw BGRA with the boxes of the number
// it shows. Cross-built with MinGW-w64 and run under Wine by eval/make_gdi_corpus.py.
//
//   gdi_render JOBS.txt
//
// JOBS.txt, one command a line, fields separated by tabs:
//   font     PATH                         loads a font file for this process (AddFontResourceEx,
//                                         FR_PRIVATE)
//   capture  OUT W H QUALITY BACKGROUND R0 G0 B0 R1 G1 B1
//                                         starts a capture of W x H pixels; QUALITY is none
//                                         (NONANTIALIASED_QUALITY), grayscale (ANTIALIASED_QUALITY)
//                                         or cleartype (CLEARTYPE_QUALITY); BACKGROUND is flat
//                                         (R0 G0 B0), vertical or horizontal (a linear gradient
//                                         from R0 G0 B0 at the top or left to R1 G1 B1)
//   text     FACE WEIGHT EM R G B X BASELINE PREFIX NUMBER
//                                         draws PREFIX followed by NUMBER (UTF-8; NUMBER may be
//                                         empty) with one ExtTextOut call, in FACE at WEIGHT with
//                                         a character height (em) of EM pixels (lfHeight = -EM),
//                                         its baseline at BASELINE, starting at X
//   end                                   writes the capture to OUT (W * H * 4 bytes, top row
//                                         first, B G R X)
//
// stdout first gets "smoothing ENABLED TYPE ORIENTATION CONTRAST", the system's font smoothing
// settings (SystemParametersInfo); then, for every text with a NUMBER, one line
//   number OUT X0 Y0 X1 Y1 FX0 FY0 FX1 FY1 HY0 HY1 PARTIAL COLOURED FACE WEIGHT
// the number's ink box (any coverage; right and bottom exclusive), the ink box of its first
// glyph (any coverage), the rows of that glyph covered at least half (its ink height), the
// number's pixels covered in part and those whose channels differ (drawn white on black), and
// the face and weight GDI selected. Each capture ends with a line "done OUT". Errors go to stderr
// and end the program with status 1.
#define WIN32_LEAN_AND_MEAN
#define UNICODE
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::wstring wide(const std::string& text) {
  if (text.empty())
    return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& text) {
  if (text.empty())
    return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos)
      return fields;
    start = tab + 1;
  }
}

int integer(const std::string& field) {
  std::size_t used = 0;
  const int value = std::stoi(field, &used);
  if (used != field.size())
    throw std::runtime_error("not an integer: " + field);
  return value;
}

BYTE quality_of(const std::string& name) {
  if (name == "none")
    return NONANTIALIASED_QUALITY;
  if (name == "grayscale")
    return ANTIALIASED_QUALITY;
  if (name == "cleartype")
    return CLEARTYPE_QUALITY;
  throw std::runtime_error("unknown quality: " + name);
}

// A 32-bit top-down DIB section selected into a memory DC of its own.
class Surface {
public:
  Surface(int width, int height) : width_(width), height_(height) {
    dc_ = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dc_ || !bitmap_ || !bits)
      throw std::runtime_error("cannot create a DIB section");
    pixels_ = static_cast<std::uint8_t*>(bits);
    old_ = SelectObject(dc_, bitmap_);
    SetBkMode(dc_, TRANSPARENT);
    SetTextAlign(dc_, TA_BASELINE | TA_LEFT | TA_NOUPDATECP);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  ~Surface() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  int width() const { return width_; }
  int height() const { return height_; }
  std::uint8_t* pixel(int x, int y) {
    return pixels_ + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                      static_cast<std::size_t>(x)) *
                         4;
  }
  void fill(int r, int g, int b) {
    GdiFlush();
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x)
        set(x, y, r, g, b);
  }
  void gradient(bool vertical, const int from[3], const int to[3]) {
    GdiFlush();
    const int span = std::max(1, (vertical ? height_ : width_) - 1);
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) {
        const int t = vertical ? y : x;
        int c[3];
        for (int i = 0; i < 3; ++i)
          c[i] = (from[i] * (span - t) + to[i] * t + span / 2) / span;
        set(x, y, c[0], c[1], c[2]);
      }
  }
  const std::uint8_t* bytes() {
    GdiFlush();
    return pixels_;
  }

private:
  void set(int x, int y, int r, int g, int b) {
    std::uint8_t* p = pixel(x, y);
    p[0] = static_cast<std::uint8_t>(b);
    p[1] = static_cast<std::uint8_t>(g);
    p[2] = static_cast<std::uint8_t>(r);
    p[3] = 0;
  }
  int width_, height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  std::uint8_t* pixels_ = nullptr;
};

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // right and bottom exclusive; empty when x1 <= x0
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// The box of the pixels from column `from` on whose brightest channel reaches `floor` on a black
// surface.
Box ink_box(Surface& s, int floor, int from) {
  const std::uint8_t* bytes = s.bytes();
  Box box{s.width(), s.height(), 0, 0};
  for (int y = 0; y < s.height(); ++y)
    for (int x = from; x < s.width(); ++x) {
      const std::uint8_t* p = bytes + (static_cast<std::size_t>(y) * s.width() + x) * 4;
      if (std::max({p[0], p[1], p[2]}) >= floor) {
        box.x0 = std::min(box.x0, x);
        box.y0 = std::min(box.y0, y);
        box.x1 = std::max(box.x1, x + 1);
        box.y1 = std::max(box.y1, y + 1);
      }
    }
  return box;
}

class Font {
public:
  Font(const std::string& face, int weight, int em, BYTE quality) {
    const std::wstring name = wide(face);
    font_ =
        CreateFontW(-em, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_ONLY_PRECIS,
                    CLIP_DEFAULT_PRECIS, quality, DEFAULT_PITCH | FF_DONTCARE, name.c_str());
    if (!font_)
      throw std::runtime_error("CreateFont failed for " + face);
  }
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  ~Font() { DeleteObject(font_); }
  HFONT handle() const { return font_; }

private:
  HFONT font_ = nullptr;
};

void draw(Surface& s, const Font& font, COLORREF colour, int x, int baseline,
          const std::wstring& text) {
  if (text.empty())
    return;
  const HGDIOBJ old = SelectObject(s.dc(), font.handle());
  SetTextColor(s.dc(), colour);
  if (!ExtTextOutW(s.dc(), x, baseline, 0, nullptr, text.c_str(), static_cast<UINT>(text.size()),
                   nullptr))
    throw std::runtime_error("ExtTextOut failed");
  SelectObject(s.dc(), old);
}

// The number's boxes without knowing where GDI puts its glyphs: the whole text, the text up
// to the number and the text up to the number's first glyph are drawn white on black, each in a
// surface of its own; the number's ink is what lies right of the ink of the text before it. GDI
// places each glyph by the advances of those before it, so the shorter texts put their glyphs
// where the whole text does (checked: left of the cut, the whole text's ink is the prefix's).
void measure_number(Surface& capture, const Font& font, int x, int baseline,
                    const std::wstring& prefix, const std::wstring& digits,
                    const std::string& out) {
  const int w = capture.width(), h = capture.height();
  Surface whole(w, h), before(w, h), first(w, h);
  for (Surface* s : {&whole, &before, &first})
    s->fill(0, 0, 0);
  draw(whole, font, RGB(255, 255, 255), x, baseline, prefix + digits);
  draw(before, font, RGB(255, 255, 255), x, baseline, prefix);
  draw(first, font, RGB(255, 255, 255), x, baseline, prefix + digits.substr(0, 1));
  const Box prefix_ink = ink_box(before, 1, 0);
  const int cut = prefix.empty() || prefix_ink.empty() ? 0 : prefix_ink.x1;
  const std::uint8_t* a = whole.bytes();
  const std::uint8_t* b = before.bytes();
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < cut; ++i) {
      const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                              static_cast<std::size_t>(i)) *
                             4;
      if (a[at] != b[at] || a[at + 1] != b[at + 1] || a[at + 2] != b[at + 2])
        throw std::runtime_error("the number's ink reaches into the text before it");
    }
  const Box number = ink_box(whole, 1, cut);
  const Box glyph = ink_box(first, 1, cut);
  const Box half = ink_box(first, 128, cut);
  if (number.empty() || glyph.empty() || half.empty())
    throw std::runtime_error("the number left no ink");
  // How the number is smoothed: pixels covered in part (grey), and pixels whose channels differ
  // (the coloured fringes of ClearType).
  long partial = 0, coloured = 0;
  for (int y = number.y0; y < number.y1; ++y)
    for (int i = number.x0; i < number.x1; ++i) {
      const std::uint8_t* p = a + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                   static_cast<std::size_t>(i)) *
                                      4;
      const int low = std::min({p[0], p[1], p[2]}), high = std::max({p[0], p[1], p[2]});
      partial += high > 0 && low < 255;
      coloured += high != low;
    }
  const HGDIOBJ old = SelectObject(whole.dc(), font.handle());
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(whole.dc(), LF_FACESIZE, face);
  TEXTMETRICW metrics{};
  GetTextMetricsW(whole.dc(), &metrics);
  SelectObject(whole.dc(), old);
  std::printf("number\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%ld\t%ld\t%s\t%ld\n",
              out.c_str(), number.x0, number.y0, number.x1, number.y1, glyph.x0, glyph.y0, glyph.x1,
              glyph.y1, half.y0, half.y1, partial, coloured, narrow(face).c_str(),
              metrics.tmWeight);
}

void write_raw(const std::string& path, Surface& s) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(s.bytes()),
            static_cast<std::streamsize>(s.width()) * s.height() * 4);
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

void run(std::istream& jobs) {
  std::string line;
  std::string out;
  BYTE quality = 0;
  std::unique_ptr<Surface> capture;
  std::size_t number = 0;
  while (std::getline(jobs, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty())
      continue;
    const std::vector<std::string> f = split(line);
    try {
      if (f[0] == "font") {
        if (f.size() != 2)
          throw std::runtime_error("font PATH");
        if (AddFontResourceExW(wide(f[1]).c_str(), FR_PRIVATE, nullptr) == 0)
          throw std::runtime_error("AddFontResourceEx failed for " + f[1]);
      } else if (f[0] == "capture") {
        if (f.size() != 12)
          throw std::runtime_error("capture OUT W H QUALITY BACKGROUND R0 G0 B0 R1 G1 B1");
        out = f[1];
        capture = std::make_unique<Surface>(integer(f[2]), integer(f[3]));
        quality = quality_of(f[4]);
        const int from[3] = {integer(f[6]), integer(f[7]), integer(f[8])};
        const int to[3] = {integer(f[9]), integer(f[10]), integer(f[11])};
        if (f[5] == "flat")
          capture->fill(from[0], from[1], from[2]);
        else if (f[5] == "vertical" || f[5] == "horizontal")
          capture->gradient(f[5] == "vertical", from, to);
        else
          throw std::runtime_error("unknown background: " + f[5]);
      } else if (f[0] == "text") {
        if (f.size() != 11)
          throw std::runtime_error("text FACE WEIGHT EM R G B X BASELINE PREFIX NUMBER");
        if (!capture)
          throw std::runtime_error("text outside a capture");
        const Font font(f[1], integer(f[2]), integer(f[3]), quality);
        const COLORREF colour = RGB(integer(f[4]), integer(f[5]), integer(f[6]));
        const int x = integer(f[7]), baseline = integer(f[8]);
        const std::wstring prefix = wide(f[9]), digits = wide(f[10]);
        // One call for the whole text, as a program draws a label.
        draw(*capture, font, colour, x, baseline, prefix + digits);
        if (!digits.empty())
          measure_number(*capture, font, x, baseline, prefix, digits, out);
      } else if (f[0] == "end") {
        if (!capture)
          throw std::runtime_error("end outside a capture");
        write_raw(out, *capture);
        capture.reset();
        std::printf("done\t%s\n", out.c_str());
        std::fflush(stdout);
      } else {
        throw std::runtime_error("unknown command: " + f[0]);
      }
    } catch (const std::exception& error) {
      throw std::runtime_error("line " + std::to_string(number) + ": " + error.what());
    }
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gdi_render JOBS.txt\n");
    return 2;
  }
  try {
    // user32 first: Wine reads the font smoothing settings (the ClearType orientation among
    // them) through the system parameters, which only a process with user32 has.
    UINT type = 0, orientation = 0, contrast = 0;
    BOOL smoothing = FALSE;
    SystemParametersInfoW(SPI_GETFONTSMOOTHING, 0, &smoothing, 0);
    SystemParametersInfoW(SPI_GETFONTSMOOTHINGTYPE, 0, &type, 0);
    SystemParametersInfoW(SPI_GETFONTSMOOTHINGORIENTATION, 0, &orientation, 0);
    SystemParametersInfoW(SPI_GETFONTSMOOTHINGCONTRAST, 0, &contrast, 0);
    std::printf("smoothing\t%d\t%u\t%u\t%u\n", smoothing, type, orientation, contrast);
    std::ifstream jobs(argv[1]);
    if (!jobs)
      throw std::runtime_error(std::string("cannot open ") + argv[1]);
    run(jobs);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "gdi_render: %s\n", error.what());
    return 1;
  }
}
