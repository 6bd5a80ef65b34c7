// Reads typed values off the front of a fuzzer's input; past the end everything is zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace fuzz {

class Input {
public:
  Input(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  template <typename T> T take() {
    T value{};
    const std::size_t n = std::min(sizeof value, bytes_.size());
    std::memcpy(&value, bytes_.data(), n);
    bytes_ = bytes_.subspan(n);
    return value;
  }

  // A value in [low, high].
  std::int64_t in_range(std::int64_t low, std::int64_t high) {
    const auto span = static_cast<std::uint64_t>(high - low) + 1;
    return low + static_cast<std::int64_t>(take<std::uint32_t>() % span);
  }

  std::span<const std::uint8_t> rest() const { return bytes_; }

private:
  std::span<const std::uint8_t> bytes_;
};

// Fills a buffer by cycling through the given bytes (zeros when there are none).
inline void fill_from(std::span<std::uint8_t> target, std::span<const std::uint8_t> source) {
  for (std::size_t i = 0; i < target.size(); ++i)
    target[i] = source.empty() ? 0 : source[i % source.size()];
}

} // namespace fuzz
