// The reconstruction's sweeps with 128-bit vectors: sixteen pixels of a row per step.
#include "ink_sweep.hpp"

#if defined(__x86_64__) || defined(_M_X64) || defined(_M_AMD64)

#include <emmintrin.h>
#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace ocr {
namespace {

// A pixel's step is the clamp v -> min(hi, max(lo, v)) with lo = min(a, m), hi = m, where a is
// the larger of the pixel and its neighbour across rows and m the mask. Running g after f gives
// the clamp (g(lo_f), g(hi_f)).
struct Clamps {
  __m128i lo;
  __m128i hi;
};

__m128i load(const std::uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

__m128i apply(const Clamps& c, __m128i v) { return _mm_min_epu8(c.hi, _mm_max_epu8(c.lo, v)); }

// The clamps of earlier pixels arrive shifted by k lanes; lanes with nothing before them receive
// the identity (0, 255).
Clamps after(const Clamps& c, __m128i earlier_lo, __m128i earlier_hi) {
  return {apply(c, earlier_lo), apply(c, earlier_hi)};
}

template <int K> Clamps step_upward(const Clamps& c) {
  const __m128i none_before = _mm_srli_si128(_mm_set1_epi8(-1), 16 - K);
  return after(c, _mm_slli_si128(c.lo, K), _mm_or_si128(_mm_slli_si128(c.hi, K), none_before));
}

template <int K> Clamps step_downward(const Clamps& c) {
  const __m128i none_after = _mm_slli_si128(_mm_set1_epi8(-1), 16 - K);
  return after(c, _mm_srli_si128(c.lo, K), _mm_or_si128(_mm_srli_si128(c.hi, K), none_after));
}

// Lane i becomes the composition of the clamps of lanes 0 ... i, lane 0 first.
Clamps prefix_upward(Clamps c) {
  c = step_upward<1>(c);
  c = step_upward<2>(c);
  c = step_upward<4>(c);
  return step_upward<8>(c);
}

// Lane i becomes the composition of the clamps of lanes 15 ... i, lane 15 first.
Clamps prefix_downward(Clamps c) {
  c = step_downward<1>(c);
  c = step_downward<2>(c);
  c = step_downward<4>(c);
  return step_downward<8>(c);
}

__m128i broadcast_last(__m128i v) {
  v = _mm_unpackhi_epi8(v, v);
  v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 3, 3, 3));
  return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
}

__m128i broadcast_first(__m128i v) {
  v = _mm_unpacklo_epi8(v, v);
  v = _mm_shufflelo_epi16(v, 0);
  return _mm_shuffle_epi32(v, 0);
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

void ink_sweep::forward_sse2(std::uint8_t* here, const std::uint8_t* above,
                             const std::uint8_t* mask, std::size_t width) {
  __m128i carry = _mm_setzero_si128(); // here[x - 1] in every lane; the border is 0
  std::size_t x = 1;
  for (; x + 16 <= width + 1; x += 16) {
    const __m128i m = load(mask + x);
    const __m128i a = _mm_max_epu8(load(here + x), load(above + x));
    const __m128i lo = _mm_min_epu8(a, m);
    // Where every pixel already reaches its mask, the pixels are the mask whatever comes before:
    // flat background, most of a screen, needs no prefix.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(lo, m)) == 0xffff) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(here + x), m);
      carry = _mm_set1_epi8(static_cast<char>(mask[x + 15]));
      continue;
    }
    const Clamps c = prefix_upward({lo, m});
    _mm_storeu_si128(reinterpret_cast<__m128i*>(here + x), apply(c, carry));
    // The next carry depends on this one through two operations only.
    carry = apply({broadcast_last(c.lo), broadcast_last(c.hi)}, carry);
  }
  std::uint8_t left = here[x - 1];
  for (; x <= width; ++x) {
    left = step(mask[x], here[x], above[x], left);
    here[x] = left;
  }
}

void ink_sweep::backward_sse2(std::uint8_t* here, const std::uint8_t* below,
                              const std::uint8_t* mask, std::size_t width) {
  __m128i carry = _mm_setzero_si128(); // here[x + 1] in every lane; the border is 0
  std::size_t x = width;               // the last pixel not yet swept
  for (; x >= 16; x -= 16) {
    const std::size_t start = x - 15;
    const __m128i m = load(mask + start);
    const __m128i a = _mm_max_epu8(load(here + start), load(below + start));
    const __m128i lo = _mm_min_epu8(a, m);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(lo, m)) == 0xffff) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(here + start), m);
      carry = _mm_set1_epi8(static_cast<char>(mask[start]));
      continue;
    }
    const Clamps c = prefix_downward({lo, m});
    _mm_storeu_si128(reinterpret_cast<__m128i*>(here + start), apply(c, carry));
    carry = apply({broadcast_first(c.lo), broadcast_first(c.hi)}, carry);
  }
  std::uint8_t right = here[x + 1];
  for (; x >= 1; --x) {
    right = step(mask[x], here[x], below[x], right);
    here[x] = right;
  }
}

std::size_t ink_sweep::seeds_sse2(const std::uint8_t* here, const std::uint8_t* below,
                                  const std::uint8_t* mask, const std::uint8_t* mask_below,
                                  std::size_t width, std::uint32_t row, std::uint32_t* seeds) {
  // a >= b for unsigned bytes where max(a, b) == a.
  const auto at_least = [](__m128i a, __m128i b) { return _mm_cmpeq_epi8(_mm_max_epu8(a, b), a); };
  std::size_t count = 0;
  std::size_t x = 1;
  for (; x + 16 <= width + 1; x += 16) {
    const __m128i value = load(here + x);
    const __m128i down = load(below + x);
    const __m128i next = load(here + x + 1);
    const __m128i down_held =
        _mm_or_si128(at_least(down, value), at_least(down, load(mask_below + x)));
    const __m128i next_held =
        _mm_or_si128(at_least(next, value), at_least(next, load(mask + x + 1)));
    auto raising =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(down_held, next_held))) ^
        0xFFFFu;
    for (; raising != 0; raising &= raising - 1)
      seeds[count++] = row + static_cast<std::uint32_t>(x) + lowest_bit(raising);
  }
  // The last pixels, fewer than a vector, as the portable kernel finds them.
  const std::size_t before = x - 1;
  return count + seeds_scalar(here + before, below + before, mask + before, mask_below + before,
                              width - before, row + static_cast<std::uint32_t>(before),
                              seeds + count);
}

} // namespace ocr

#endif
