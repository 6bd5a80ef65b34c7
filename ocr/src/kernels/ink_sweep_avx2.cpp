// The reconstruction's sweeps with 256-bit vectors: thirty-two pixels of a row per step. This unit
// alone is compiled for AVX2 and only runs when the processor offers it.
#include "ink_sweep.hpp"

#if defined(__x86_64__) || defined(_M_X64) || defined(_M_AMD64)

#include <immintrin.h>
#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace ocr {
namespace {

// The clamps of the pixels as in the 128-bit unit: v -> min(hi, max(lo, v)).
struct Clamps {
  __m256i lo;
  __m256i hi;
};

__m256i load(const std::uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

__m256i apply(const Clamps& c, __m256i v) {
  return _mm256_min_epu8(c.hi, _mm256_max_epu8(c.lo, v));
}

Clamps after(const Clamps& c, __m256i earlier_lo, __m256i earlier_hi) {
  return {apply(c, earlier_lo), apply(c, earlier_hi)};
}

// The prefix is taken within each 128-bit half, where byte shifts cost one instruction; the
// halves are then joined through the carry: the low half's composed clamp, broadcast, carries the
// value into the high half. Lanes with nothing before them in their half receive the identity
// (0, 255).
template <int K> Clamps step_upward(const Clamps& c) {
  const __m256i none_before = _mm256_bsrli_epi128(_mm256_set1_epi8(-1), 16 - K);
  return after(c, _mm256_bslli_epi128(c.lo, K),
               _mm256_or_si256(_mm256_bslli_epi128(c.hi, K), none_before));
}

template <int K> Clamps step_downward(const Clamps& c) {
  const __m256i none_after = _mm256_bslli_epi128(_mm256_set1_epi8(-1), 16 - K);
  return after(c, _mm256_bsrli_epi128(c.lo, K),
               _mm256_or_si256(_mm256_bsrli_epi128(c.hi, K), none_after));
}

// In each half, byte i becomes the composition of the clamps of bytes 0 ... i of that half.
Clamps prefix_upward(Clamps c) {
  c = step_upward<1>(c);
  c = step_upward<2>(c);
  c = step_upward<4>(c);
  return step_upward<8>(c);
}

// In each half, byte i becomes the composition of the clamps of bytes 15 ... i of that half.
Clamps prefix_downward(Clamps c) {
  c = step_downward<1>(c);
  c = step_downward<2>(c);
  c = step_downward<4>(c);
  return step_downward<8>(c);
}

// Byte `at` of each half, in every byte of the whole register: the low half's (Half = 0x00) or
// the high half's (0x11).
template <int Half> __m256i broadcast(__m256i v, __m256i at) {
  const __m256i within = _mm256_shuffle_epi8(v, at);
  return _mm256_permute2x128_si256(within, within, Half);
}

// The pixels of a vector from the carry entering its first half: the first half takes the
// carry, the second the carry through the first half's clamp; returns the carry leaving the
// vector. `first` and `second` are the whole-half clamps in the order the sweep meets them.
__m256i join(const Clamps& c, const Clamps& first, const Clamps& second, __m256i carry,
             int second_is_high, __m256i& out) {
  const __m256i middle = apply(first, carry);
  const __m256i entering = second_is_high ? _mm256_blend_epi32(carry, middle, 0xf0)
                                          : _mm256_blend_epi32(middle, carry, 0xf0);
  out = apply(c, entering);
  return apply(second, middle);
}

std::uint8_t step(std::uint8_t mask, std::uint8_t a, std::uint8_t b, std::uint8_t carry) {
  const std::uint8_t m = a > b ? a : b;
  const std::uint8_t raised = m > carry ? m : carry;
  return raised < mask ? raised : mask;
}

// Plain code here rather than the standard library's inline templates, which this unit would
// compile for its instruction set and the linker might then choose for every other unit.
std::uint32_t lowest_bit(std::uint32_t bits) {
#if defined(_MSC_VER)
  unsigned long index = 0;
  _BitScanForward(&index, bits);
  return static_cast<std::uint32_t>(index);
#else
  return static_cast<std::uint32_t>(__builtin_ctz(bits));
#endif
}

} // namespace

void ink_sweep::forward_avx2(std::uint8_t* here, const std::uint8_t* above,
                             const std::uint8_t* mask, std::size_t width) {
  __m256i carry = _mm256_setzero_si256(); // here[x - 1] in every lane; the border is 0
  std::size_t x = 1;
  for (; x + 32 <= width + 1; x += 32) {
    const __m256i m = load(mask + x);
    const __m256i a = _mm256_max_epu8(load(here + x), load(above + x));
    const __m256i lo = _mm256_min_epu8(a, m);
    // Where every pixel already reaches its mask, the pixels are the mask whatever comes before:
    // flat background, most of a screen, needs no prefix.
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, m)) == -1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(here + x), m);
      carry = _mm256_set1_epi8(static_cast<char>(mask[x + 31]));
      continue;
    }
    const Clamps c = prefix_upward({lo, m});
    const __m256i last = _mm256_set1_epi8(15);
    const Clamps low{broadcast<0x00>(c.lo, last), broadcast<0x00>(c.hi, last)};
    const Clamps high{broadcast<0x11>(c.lo, last), broadcast<0x11>(c.hi, last)};
    __m256i out;
    carry = join(c, low, high, carry, 1, out);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(here + x), out);
  }
  std::uint8_t left = here[x - 1];
  for (; x <= width; ++x) {
    left = step(mask[x], here[x], above[x], left);
    here[x] = left;
  }
}

void ink_sweep::backward_avx2(std::uint8_t* here, const std::uint8_t* below,
                              const std::uint8_t* mask, std::size_t width) {
  __m256i carry = _mm256_setzero_si256(); // here[x + 1] in every lane; the border is 0
  std::size_t x = width;
  for (; x >= 32; x -= 32) {
    const std::size_t start = x - 31;
    const __m256i m = load(mask + start);
    const __m256i a = _mm256_max_epu8(load(here + start), load(below + start));
    const __m256i lo = _mm256_min_epu8(a, m);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, m)) == -1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(here + start), m);
      carry = _mm256_set1_epi8(static_cast<char>(mask[start]));
      continue;
    }
    const Clamps c = prefix_downward({lo, m});
    const __m256i first = _mm256_setzero_si256();
    const Clamps low{broadcast<0x00>(c.lo, first), broadcast<0x00>(c.hi, first)};
    const Clamps high{broadcast<0x11>(c.lo, first), broadcast<0x11>(c.hi, first)};
    __m256i out;
    carry = join(c, high, low, carry, 0, out);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(here + start), out);
  }
  std::uint8_t right = here[x + 1];
  for (; x >= 1; --x) {
    right = step(mask[x], here[x], below[x], right);
    here[x] = right;
  }
}

std::size_t ink_sweep::seeds_avx2(const std::uint8_t* here, const std::uint8_t* below,
                                  const std::uint8_t* mask, const std::uint8_t* mask_below,
                                  std::size_t width, std::uint32_t row, std::uint32_t* seeds) {
  // a >= b for unsigned bytes where max(a, b) == a.
  const auto at_least = [](__m256i a, __m256i b) {
    return _mm256_cmpeq_epi8(_mm256_max_epu8(a, b), a);
  };
  std::size_t count = 0;
  std::size_t x = 1;
  for (; x + 32 <= width + 1; x += 32) {
    const __m256i value = load(here + x);
    const __m256i down = load(below + x);
    const __m256i next = load(here + x + 1);
    const __m256i down_held =
        _mm256_or_si256(at_least(down, value), at_least(down, load(mask_below + x)));
    const __m256i next_held =
        _mm256_or_si256(at_least(next, value), at_least(next, load(mask + x + 1)));
    auto raising =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(down_held, next_held))) ^
        0xFFFFFFFFu;
    for (; raising != 0; raising &= raising - 1)
      seeds[count++] = row + static_cast<std::uint32_t>(x) + lowest_bit(raising);
  }
  // The last pixels, fewer than a vector, as the portable kernel finds them.
  const std::size_t before = x - 1;
  return count + seeds_scalar(here + before, below + before, mask + before, mask_below + before,
                              width - before, row + static_cast<std::uint32_t>(before),
                              seeds + count);
}

namespace {

struct Lower {
  static __m256i vector(__m256i a, __m256i b) { return _mm256_min_epu8(a, b); }
  static std::uint8_t byte(std::uint8_t a, std::uint8_t b) { return a < b ? a : b; }
};
struct Higher {
  static __m256i vector(__m256i a, __m256i b) { return _mm256_max_epu8(a, b); }
  static std::uint8_t byte(std::uint8_t a, std::uint8_t b) { return a > b ? a : b; }
};

template <std::size_t Count, typename Op>
void window_of(const std::uint8_t* const* sources, std::uint8_t* target, std::size_t width) {
  // A local copy keeps the pointers in registers: the stores could alias the caller's array.
  const std::uint8_t* from[Count];
  for (std::size_t i = 0; i < Count; ++i)
    from[i] = sources[i];
  const auto block = [&](std::size_t at) {
    __m256i value = load(from[0] + at);
    for (std::size_t i = 1; i < Count; ++i)
      value = Op::vector(value, load(from[i] + at));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + at), value);
  };
  std::size_t x = 0;
  for (; x + 32 <= width; x += 32)
    block(x);
  // The last values of a row of 32 or more are the last 32 again, some of them written twice
  // with the same value (the target is none of the sources).
  if (x < width && width >= 32) {
    block(width - 32);
    return;
  }
  for (; x < width; ++x) {
    std::uint8_t value = from[0][x];
    for (std::size_t i = 1; i < Count; ++i)
      value = Op::byte(value, from[i][x]);
    target[x] = value;
  }
}

template <typename Op>
void window_of_count(const std::uint8_t* const* sources, std::size_t count, std::uint8_t* target,
                     std::size_t width) {
  switch (count) {
  case 1:
    return window_of<1, Op>(sources, target, width);
  case 3:
    return window_of<3, Op>(sources, target, width);
  case 5:
    return window_of<5, Op>(sources, target, width);
  case 7:
    return window_of<7, Op>(sources, target, width);
  default:
    return window_of<9, Op>(sources, target, width);
  }
}

} // namespace

void ink_sweep::window_minimum_avx2(const std::uint8_t* const* sources, std::size_t count,
                                    std::uint8_t* target, std::size_t width) {
  window_of_count<Lower>(sources, count, target, width);
}

void ink_sweep::window_maximum_avx2(const std::uint8_t* const* sources, std::size_t count,
                                    std::uint8_t* target, std::size_t width) {
  window_of_count<Higher>(sources, count, target, width);
}

} // namespace ocr

#endif
