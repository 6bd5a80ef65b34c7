// Whole-glyph matching with 128-bit integer vectors: 16-bit multiply-add, 8 lanes.
#include "classify_match.hpp"

#if defined(__x86_64__) || defined(_M_X64) || defined(_M_AMD64)

#include <emmintrin.h>

#include <cstring>

namespace ocr {
namespace {

__m128i load(const std::int16_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

std::int32_t horizontal_sum(__m128i sum) {
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(sum);
}

// 150 = 18 * 8 + 6: the last six values are read as the eight at 142 ... 149 with the two
// already counted cleared on the vector's side, so no read leaves either array.
std::int32_t dot(const std::int16_t* vector, const std::int16_t* weights) {
  __m128i sum = _mm_setzero_si128();
  for (std::size_t i = 0; i < 144; i += 8)
    sum = _mm_add_epi32(sum, _mm_madd_epi16(load(vector + i), load(weights + i)));
  const __m128i tail = _mm_setr_epi16(0, 0, -1, -1, -1, -1, -1, -1);
  sum = _mm_add_epi32(sum,
                      _mm_madd_epi16(_mm_and_si128(load(vector + 142), tail), load(weights + 142)));
  return horizontal_sum(sum);
}

// The four totals of four accumulators, in one value: a transposition by unpacking.
__m128i four_sums(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

std::int32_t largest(__m128i four, std::int32_t fifth) {
  alignas(16) std::int32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), four);
  std::int32_t best = fifth;
  for (const std::int32_t lane : lanes)
    best = lane > best ? lane : best;
  return best;
}

// One vector block against the blocks of two templates.
void accumulate(__m128i& a, __m128i& b, __m128i f, __m128i x0, __m128i x1) {
  a = _mm_add_epi32(a, _mm_madd_epi16(f, x0));
  b = _mm_add_epi32(b, _mm_madd_epi16(f, x1));
}

// Two templates against exactly five vectors: ten accumulators, the weights of each block
// loaded once for five vectors and each vector block once for both templates; one vector block
// is loaded at a time so that everything stays in registers. `tails` holds the five vectors'
// last blocks, already masked.
void two_by_five(const std::int16_t* const* vectors, const __m128i* tails, const std::int16_t* w0,
                 const std::int16_t* w1, std::int32_t* scores) {
  __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0, a4 = a0;
  __m128i b0 = a0, b1 = a0, b2 = a0, b3 = a0, b4 = a0;
  const std::int16_t *v0 = vectors[0], *v1 = vectors[1], *v2 = vectors[2], *v3 = vectors[3],
                     *v4 = vectors[4];
  for (std::size_t at = 0; at < 144; at += 8) {
    const __m128i x0 = load(w0 + at);
    const __m128i x1 = load(w1 + at);
    accumulate(a0, b0, load(v0 + at), x0, x1);
    accumulate(a1, b1, load(v1 + at), x0, x1);
    accumulate(a2, b2, load(v2 + at), x0, x1);
    accumulate(a3, b3, load(v3 + at), x0, x1);
    accumulate(a4, b4, load(v4 + at), x0, x1);
  }
  const __m128i x0 = load(w0 + 142);
  const __m128i x1 = load(w1 + 142);
  accumulate(a0, b0, tails[0], x0, x1);
  accumulate(a1, b1, tails[1], x0, x1);
  accumulate(a2, b2, tails[2], x0, x1);
  accumulate(a3, b3, tails[3], x0, x1);
  accumulate(a4, b4, tails[4], x0, x1);
  scores[0] = largest(four_sums(a0, a1, a2, a3), horizontal_sum(a4));
  scores[1] = largest(four_sums(b0, b1, b2, b3), horizontal_sum(b4));
}

} // namespace

MatchPath match_kernels::sse2(const std::int16_t* const* vectors, std::size_t vector_count,
                              const ModelEntry* entries, const std::uint16_t* listed,
                              std::size_t count, std::int32_t* scores) {
  const auto at = [&](std::size_t i) {
    return entry_weights(entries, listed != nullptr ? listed[i] : i);
  };
  std::size_t e = 0;
  // A box inside the plane usually keeps all five frame variants.
  if (vector_count == 5) {
    const __m128i mask = _mm_setr_epi16(0, 0, -1, -1, -1, -1, -1, -1);
    __m128i tails[5];
    for (std::size_t v = 0; v < 5; ++v)
      tails[v] = _mm_and_si128(load(vectors[v] + 142), mask);
    for (; e + 2 <= count; e += 2)
      two_by_five(vectors, tails, at(e), at(e + 1), scores + e);
  }
  for (; e < count; ++e) {
    const std::int16_t* weights = at(e);
    std::int32_t best = no_match;
    for (std::size_t v = 0; v < vector_count; ++v) {
      const std::int32_t score = dot(vectors[v], weights);
      best = score > best ? score : best;
    }
    scores[e] = best;
  }
  return MatchPath::sse2;
}

namespace {

__m128i pair_of(const std::int16_t* at) {
  std::int32_t pair;
  std::memcpy(&pair, at, sizeof pair);
  return _mm_set1_epi32(pair);
}

// The float lanes of four entries for one frame, finished as the scalar kernel finishes them.
__m128 frame_value(__m128i sum, float residual, const float* entry_residual) {
  return _mm_add_ps(_mm_cvtepi32_ps(sum),
                    _mm_mul_ps(_mm_set1_ps(residual), _mm_loadu_ps(entry_residual)));
}

void finish(const match_kernels::BoundInputs& in, std::size_t at, __m128 best, float* bounds) {
  __m128 bound = _mm_mul_ps(best, _mm_set1_ps(in.scale));
  bound = _mm_add_ps(bound, _mm_mul_ps(_mm_set1_ps(in.slack), _mm_loadu_ps(in.entry_slack + at)));
  _mm_storeu_ps(bounds + at, _mm_add_ps(bound, _mm_loadu_ps(in.entry_offset + at)));
}

} // namespace

void match_kernels::project_sse2(const std::int16_t* const* vectors, std::size_t vector_count,
                                 const std::int16_t* basis, std::int32_t* coords,
                                 std::int64_t* squares) {
  for (std::size_t v = 0; v < vector_count; ++v) {
    // Each multiply-add of a value pair with itself is at most 2^31, exact as an unsigned 32-bit
    // number, and widened to 64 bits before it is added.
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    const auto add = [&](__m128i values) {
      const __m128i pairs = _mm_madd_epi16(values, values);
      sum = _mm_add_epi64(sum, _mm_unpacklo_epi32(pairs, zero));
      sum = _mm_add_epi64(sum, _mm_unpackhi_epi32(pairs, zero));
    };
    for (std::size_t i = 0; i < 144; i += 8)
      add(load(vectors[v] + i));
    add(_mm_and_si128(load(vectors[v] + 142), _mm_setr_epi16(0, 0, -1, -1, -1, -1, -1, -1)));
    alignas(16) std::int64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
    squares[v] = lanes[0] + lanes[1];
  }
  constexpr std::size_t lanes = bound_directions / 4;
  for (std::size_t v = 0; v < vector_count; ++v) {
    __m128i sums[lanes];
    for (__m128i& sum : sums)
      sum = _mm_setzero_si128();
    for (std::size_t p = 0; p < 75; ++p) {
      const __m128i pair = pair_of(vectors[v] + 2 * p);
      const std::int16_t* row = basis + p * 2 * bound_directions;
      for (std::size_t j = 0; j < lanes; ++j)
        sums[j] = _mm_add_epi32(sums[j], _mm_madd_epi16(pair, load(row + 8 * j)));
    }
    for (std::size_t j = 0; j < lanes; ++j)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(coords + v * bound_directions + 4 * j), sums[j]);
  }
}

void match_kernels::bound_sse2(const BoundInputs& in, float* bounds) {
  constexpr std::size_t pairs = bound_directions / 2;
  // A block of eight entries as two halves of four: each frame's coordinate pair is broadcast
  // once for both.
  for (std::size_t b = 0; b < in.blocks; ++b) {
    const std::int16_t* c = in.entry_coords + b * 8 * bound_directions;
    __m128 best0 = _mm_setzero_ps(), best1 = best0;
    for (std::size_t v = 0; v < in.vector_count; ++v) {
      __m128i s0 = _mm_setzero_si128(), s1 = s0;
      const std::int16_t* frame = in.frame_coords + v * bound_directions;
      for (std::size_t j = 0; j < pairs; ++j) {
        const __m128i f = pair_of(frame + 2 * j);
        s0 = _mm_add_epi32(s0, _mm_madd_epi16(f, load(c + 16 * j)));
        s1 = _mm_add_epi32(s1, _mm_madd_epi16(f, load(c + 16 * j + 8)));
      }
      const __m128 x0 = frame_value(s0, in.frame_residual[v], in.entry_residual + b * 8);
      const __m128 x1 = frame_value(s1, in.frame_residual[v], in.entry_residual + b * 8 + 4);
      best0 = v == 0 ? x0 : _mm_max_ps(x0, best0);
      best1 = v == 0 ? x1 : _mm_max_ps(x1, best1);
    }
    finish(in, b * 8, best0, bounds);
    finish(in, b * 8 + 4, best1, bounds);
  }
}

} // namespace ocr

#endif
