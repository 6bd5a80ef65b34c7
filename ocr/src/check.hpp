// Invariant failures: the only errors that end a reading. They carry fixed message pieces with
// numbers inserted and the place of the failed check; the C boundary turns them into -2.
#pragma once

#include <charconv>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ocr {

// std::source_location is missing from clang 14 with libstdc++, so the place is taken with the
// builtins that g++, clang and MSVC all provide.
struct SourceLocation {
  const char* file = "";
  std::uint32_t line = 0;

  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          int line = __builtin_LINE()) noexcept {
    return {file, static_cast<std::uint32_t>(line)};
  }
};

class InvariantFailure : public std::exception {
public:
  InvariantFailure(std::string message, SourceLocation where)
      : message_(std::move(message)), where_(where) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  SourceLocation where() const noexcept { return where_; }

private:
  std::string message_;
  SourceLocation where_;
};

// Text pieces and numbers, without streams: they would pull much of the C++ runtime into the
// library for messages that are never shown.
inline void append_piece(std::string& out, std::string_view text) { out += text; }

template <typename Number>
requires std::is_arithmetic_v<Number>
void append_piece(std::string& out, Number number) {
  char digits[64];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, error == std::errc{} ? end : digits);
}

template <typename... Pieces> std::string join_pieces(const Pieces&... pieces) {
  std::string out;
  (append_piece(out, pieces), ...);
  return out;
}

template <typename... Pieces>
[[noreturn]] void fail_invariant(SourceLocation where, const Pieces&... pieces) {
  throw InvariantFailure(join_pieces(pieces...), where);
}

// check(condition, "piece", number, "piece", ...): the message is only assembled on failure.
// A class template with a deduction guide lets the source location follow a parameter pack.
template <typename... Pieces> struct check {
  explicit check(bool ok, const Pieces&... pieces,
                 SourceLocation where = SourceLocation::current()) {
    if (!ok) [[unlikely]]
      fail_invariant(where, pieces...);
  }
};
template <typename... Pieces> check(bool, const Pieces&...) -> check<Pieces...>;

// Index check shared by the stages: the pieces name the index and the length it must stay below.
inline void check_index(std::size_t index, std::size_t length,
                        SourceLocation where = SourceLocation::current()) {
  if (index >= length) [[unlikely]]
    fail_invariant(where, "индекс ", index, " вне границ длины ", length);
}

} // namespace ocr
