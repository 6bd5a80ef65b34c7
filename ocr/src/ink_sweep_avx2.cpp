// The reconstruction's sweeps with 256-bit vectors: thirty-two pixels of a row per step. This unit
// alone is compiled for AVX2 and only runs when the processor offers it.
#include "ink_sweep.hpp"

#if defined(__x86_64__) || defined(_M_X64) || defined(_M_AMD64)

#include <immintrin.h>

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

// Bytes moved K lanes up across the whole register, zeros shifted in at lane 0.
template <int K> __m256i up(__m256i v) {
  const __m256i low_half_up = _mm256_permute2x128_si256(v, v, 0x08); // (0, low half)
  if constexpr (K == 16)
    return low_half_up;
  else
    return _mm256_alignr_epi8(v, low_half_up, 16 - K);
}

// Bytes moved K lanes down, zeros shifted in at lane 31.
template <int K> __m256i down(__m256i v) {
  const __m256i high_half_down = _mm256_permute2x128_si256(v, v, 0x81); // (high half, 0)
  if constexpr (K == 16)
    return high_half_down;
  else
    return _mm256_alignr_epi8(high_half_down, v, K);
}

template <int K> Clamps step_upward(const Clamps& c) {
  const __m256i moved_ones = up<K>(_mm256_set1_epi8(-1));
  return after(c, up<K>(c.lo),
               _mm256_or_si256(up<K>(c.hi), _mm256_xor_si256(moved_ones, _mm256_set1_epi8(-1))));
}

template <int K> Clamps step_downward(const Clamps& c) {
  const __m256i moved_ones = down<K>(_mm256_set1_epi8(-1));
  return after(c, down<K>(c.lo),
               _mm256_or_si256(down<K>(c.hi), _mm256_xor_si256(moved_ones, _mm256_set1_epi8(-1))));
}

// Lane i becomes the composition of the clamps of lanes 0 ... i, lane 0 first.
Clamps prefix_upward(Clamps c) {
  c = step_upward<1>(c);
  c = step_upward<2>(c);
  c = step_upward<4>(c);
  c = step_upward<8>(c);
  return step_upward<16>(c);
}

// Lane i becomes the composition of the clamps of lanes 31 ... i, lane 31 first.
Clamps prefix_downward(Clamps c) {
  c = step_downward<1>(c);
  c = step_downward<2>(c);
  c = step_downward<4>(c);
  c = step_downward<8>(c);
  return step_downward<16>(c);
}

__m256i broadcast_last(__m256i v) {
  return _mm256_broadcastb_epi8(_mm_srli_si128(_mm256_extracti128_si256(v, 1), 15));
}

__m256i broadcast_first(__m256i v) { return _mm256_broadcastb_epi8(_mm256_castsi256_si128(v)); }

std::uint8_t step(std::uint8_t mask, std::uint8_t a, std::uint8_t b, std::uint8_t carry) {
  const std::uint8_t m = a > b ? a : b;
  const std::uint8_t raised = m > carry ? m : carry;
  return raised < mask ? raised : mask;
}

} // namespace

void ink_sweep::forward_avx2(std::uint8_t* here, const std::uint8_t* above,
                             const std::uint8_t* mask, std::size_t width) {
  __m256i carry = _mm256_setzero_si256(); // here[x - 1] in every lane; the border is 0
  std::size_t x = 1;
  for (; x + 32 <= width + 1; x += 32) {
    const __m256i m = load(mask + x);
    const __m256i a = _mm256_max_epu8(load(here + x), load(above + x));
    const Clamps c = prefix_upward({_mm256_min_epu8(a, m), m});
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(here + x), apply(c, carry));
    carry = apply({broadcast_last(c.lo), broadcast_last(c.hi)}, carry);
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
    const Clamps c = prefix_downward({_mm256_min_epu8(a, m), m});
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(here + start), apply(c, carry));
    carry = apply({broadcast_first(c.lo), broadcast_first(c.hi)}, carry);
  }
  std::uint8_t right = here[x + 1];
  for (; x >= 1; --x) {
    right = step(mask[x], here[x], below[x], right);
    here[x] = right;
  }
}

} // namespace ocr

#endif
