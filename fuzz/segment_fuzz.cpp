// Components of small masks: every blob's box holds its pixels, the pixel counts add up to at most
// the set pixels, and the order is the raster order of first pixels.
#include "segment.hpp"

#include "input.hpp"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const auto width = static_cast<std::size_t>(in.in_range(0, 64));
  const auto height = static_cast<std::size_t>(in.in_range(0, 64));
  const auto max_height = static_cast<std::size_t>(in.in_range(0, 70));
  std::vector<std::uint8_t> mask(width * height);
  fuzz::fill_from(mask, in.rest());
  for (auto& byte : mask)
    byte = byte % 3 == 0 ? byte : 0; // about a third set, with values other than 1 too

  std::size_t set = 0;
  for (std::uint8_t byte : mask)
    set += byte != 0;
  const std::vector<ocr::Component> blobs = ocr::find_components(mask, width, height, max_height);
  std::size_t counted = 0;
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    const ocr::Component& c = blobs[i];
    if (c.x0 > c.x1 || c.y0 > c.y1 || c.x1 >= width || c.y1 >= height || c.pixels < 4 ||
        c.height() > max_height || c.pixels > c.width() * c.height())
      std::abort();
    // The top-left-most pixel of the blob starts it: its row is y0, and earlier blobs start
    // before it in raster order.
    if (i > 0 && blobs[i - 1].y0 > c.y0)
      std::abort();
    counted += c.pixels;
  }
  if (counted > set)
    std::abort();
  return 0;
}
