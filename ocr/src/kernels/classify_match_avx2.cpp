// Whole-glyph matching with 256-bit integer vectors: 16-bit multiply-add, 16 lanes. This unit
// alone is compiled for AVX2 and only runs when the processor offers it; it calls no inline
// function of a shared header (see classify_match.hpp).
#include "classify_match.hpp"

#if defined(__x86_64__) || defined(_M_X64) || defined(_M_AMD64)

#include <immintrin.h>

#include <cstring>

namespace ocr {
namespace {

// Scores vectors of 150 16-bit values against templates of the same length, keeping for each
// template the largest dot product over the vectors, and computes a float bound per entry from
// short coordinate lists. The exact path runs pairs of templates through a kernel for five vectors
// and leaves other cases to a single dot product. The bound path has two separate halves: one
// projects vectors onto a basis and sums their squares, the other combines frame and entry
// coordinates with residuals, slacks and offsets. The first writes 32-bit coordinates and the
// second reads 16-bit ones, so the output cannot be passed on directly. No state is kept between
// calls.
constexpr std::size_t full_blocks = 9; // 150 = 9 * 16 + 6
constexpr std::size_t tail_start = 134;

__m256i load(const std::int16_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The last six values are read as the sixteen at 134 ... 149, with the ten already counted
// cleared on the vector's side.
__m256i tail_mask() {
  // Lanes 0 to 9 are positions 134 to 143, which the ninth block (128 to 143) has already added;
  // lanes 10 to 15 are positions 144 to 149. Reading back from 134 keeps the load inside the 150
  // values.
  return _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1);
}

std::int32_t horizontal_sum(__m256i v) {
  // Folds eight lanes to four, then two, then one; the total ends in lane 0. The additions wrap at
  // 32 bits, so the full sum has to fit.
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(s);
}

// The four totals of four accumulators, in one 128-bit value.
__m128i four_sums(__m256i a, __m256i b, __m256i c, __m256i d) {
  // The horizontal add works within each 128-bit half, so after two rounds each half of t holds
  // partial sums in the order a, b, c, d. Adding the halves completes all four totals without
  // changing that order.
  const __m256i t = _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
  return _mm_add_epi32(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
}

std::int32_t largest(__m128i four, std::int32_t fifth) {
  // The first shuffle swaps the 64-bit halves and the second swaps neighbours, so lane 0 has met
  // all four values. The comparison is signed, so negative scores order correctly.
  four = _mm_max_epi32(four, _mm_shuffle_epi32(four, _MM_SHUFFLE(1, 0, 3, 2)));
  four = _mm_max_epi32(four, _mm_shuffle_epi32(four, _MM_SHUFFLE(2, 3, 0, 1)));
  const std::int32_t best = _mm_cvtsi128_si32(four);
  return fifth > best ? fifth : best;
}

// One vector block against the blocks of two templates.
void accumulate(__m256i& a, __m256i& b, __m256i f, __m256i x0, __m256i x1) {
  // The multiply-add turns sixteen 16-bit products into eight 32-bit sums of neighbouring pairs,
  // which is why the accumulators have 32-bit lanes.
  a = _mm256_add_epi32(a, _mm256_madd_epi16(f, x0));
  b = _mm256_add_epi32(b, _mm256_madd_epi16(f, x1));
}

// Two templates against exactly five vectors: ten accumulators, the weights of each block
// loaded once for five vectors and each vector block once for both templates; one vector block
// is loaded at a time so that everything stays in registers. `tails` holds the five vectors'
// last blocks, already masked.
void two_by_five(const std::int16_t* const* vectors, const __m256i* tails, const std::int16_t* w0,
                 const std::int16_t* w1, std::int32_t* scores) {
  // Ten accumulators, two weight blocks, one vector block and one product need fourteen of the
  // sixteen vector registers. Holding a second vector block and its product at once would use up
  // the rest.
  __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0, a4 = a0;
  __m256i b0 = a0, b1 = a0, b2 = a0, b3 = a0, b4 = a0;
  const std::int16_t *v0 = vectors[0], *v1 = vectors[1], *v2 = vectors[2], *v3 = vectors[3],
                     *v4 = vectors[4];
  for (std::size_t at = 0; at < full_blocks * 16; at += 16) {
    const __m256i x0 = load(w0 + at);
    const __m256i x1 = load(w1 + at);
    accumulate(a0, b0, load(v0 + at), x0, x1);
    accumulate(a1, b1, load(v1 + at), x0, x1);
    accumulate(a2, b2, load(v2 + at), x0, x1);
    accumulate(a3, b3, load(v3 + at), x0, x1);
    accumulate(a4, b4, load(v4 + at), x0, x1);
  }
  // The weights need no mask: the cleared lanes in the tails make the products for positions 134
  // to 143 zero.
  const __m256i x0 = load(w0 + tail_start);
  const __m256i x1 = load(w1 + tail_start);
  accumulate(a0, b0, tails[0], x0, x1);
  accumulate(a1, b1, tails[1], x0, x1);
  accumulate(a2, b2, tails[2], x0, x1);
  accumulate(a3, b3, tails[3], x0, x1);
  accumulate(a4, b4, tails[4], x0, x1);
  // Four totals come from one reduction and the fifth is reduced alone. The score is the best of
  // the five vectors, without saying which vector gave it.
  scores[0] = largest(four_sums(a0, a1, a2, a3), horizontal_sum(a4));
  scores[1] = largest(four_sums(b0, b1, b2, b3), horizontal_sum(b4));
}

std::int32_t dot(const std::int16_t* vector, const std::int16_t* weights) {
  __m256i sum = _mm256_setzero_si256();
  for (std::size_t block = 0; block < full_blocks; ++block)
    sum = _mm256_add_epi32(
        sum, _mm256_madd_epi16(load(vector + block * 16), load(weights + block * 16)));
  // Masking one factor is enough to keep the overlapping ten positions from counting twice.
  const __m256i f = _mm256_and_si256(load(vector + tail_start), tail_mask());
  sum = _mm256_add_epi32(sum, _mm256_madd_epi16(f, load(weights + tail_start)));
  return horizontal_sum(sum);
}

} // namespace

MatchPath match_kernels::avx2(const std::int16_t* const* vectors, std::size_t vector_count,
                              const ModelEntry* entries, const std::uint16_t* listed,
                              std::size_t count, std::int32_t* scores) {
  // Without a list, position i is entry i; with one, it is entry listed[i]. Scores are stored by
  // position in either case, not by entry number.
  const auto at = [&](std::size_t i) {
    return entry_weights(entries, listed != nullptr ? listed[i] : i);
  };
  std::size_t e = 0;
  // A box inside the plane usually keeps all five frame variants.
  if (vector_count == 5) {
    __m256i tails[5];
    // Masked once here because the tails depend only on the vectors and serve every template pair.
    for (std::size_t v = 0; v < 5; ++v)
      tails[v] = _mm256_and_si256(load(vectors[v] + tail_start), tail_mask());
    // With seven templates this handles positions 0 to 5 and leaves e at 6, so the loop below
    // scores the last one. With a vector count other than five, that loop starts from 0.
    for (; e + 2 <= count; e += 2)
      two_by_five(vectors, tails, at(e), at(e + 1), scores + e);
  }
  for (; e < count; ++e) {
    const std::int16_t* weights = at(e);
    // With no vectors the score stays at no_match.
    std::int32_t best = no_match;
    for (std::size_t v = 0; v < vector_count; ++v) {
      const std::int32_t score = dot(vectors[v], weights);
      best = score > best ? score : best;
    }
    scores[e] = best;
  }
  return MatchPath::avx2;
}

namespace {

__m256i pair_of(const std::int16_t* at) {
  std::int32_t pair;
  // The copy reads two 16-bit values as one 32-bit unit without an alignment or aliasing demand.
  // Broadcasting it repeats the pair in order across all eight 32-bit lanes, ready for a
  // multiply-add.
  std::memcpy(&pair, at, sizeof pair);
  return _mm256_set1_epi32(pair);
}

// The float lanes of one block of eight entries for one frame, finished as the scalar kernel
// finishes them.
__m256 frame_value(__m256i sum, float residual, const float* entry_residual) {
  // Multiplication and addition stay separate steps, each with its own rounding; a fused operation
  // rounds once and could differ in the last bits.
  return _mm256_add_ps(_mm256_cvtepi32_ps(sum),
                       _mm256_mul_ps(_mm256_set1_ps(residual), _mm256_loadu_ps(entry_residual)));
}

void finish(const match_kernels::BoundInputs& in, std::size_t b, __m256 best, float* bounds) {
  // Computes best * scale + slack * entry_slack + entry_offset, added in that order. Float
  // addition is not associative, so regrouping the terms could change the result. Block b covers
  // entries 8b to 8b + 7.
  __m256 bound = _mm256_mul_ps(best, _mm256_set1_ps(in.scale));
  bound = _mm256_add_ps(
      bound, _mm256_mul_ps(_mm256_set1_ps(in.slack), _mm256_loadu_ps(in.entry_slack + b * 8)));
  _mm256_storeu_ps(bounds + b * 8, _mm256_add_ps(bound, _mm256_loadu_ps(in.entry_offset + b * 8)));
}

} // namespace

void match_kernels::project_avx2(const std::int16_t* const* vectors, std::size_t vector_count,
                                 const std::int16_t* basis, std::int32_t* coords,
                                 std::int64_t* squares) {
  for (std::size_t v = 0; v < vector_count; ++v) {
    // Each multiply-add of a value pair with itself is at most 2^31, exact as an unsigned 32-bit
    // number, and widened to 64 bits before it is added.
    const __m256i zero = _mm256_setzero_si256();
    __m256i sum = zero;
    const auto add = [&](__m256i values) {
      const __m256i pairs = _mm256_madd_epi16(values, values);
      // Interleaving with zero widens without sign extension, so a pair sum of 2^31 stays
      // positive. The unpacking changes the lane order, which does not matter because only the
      // total is used.
      sum = _mm256_add_epi64(sum, _mm256_unpacklo_epi32(pairs, zero));
      sum = _mm256_add_epi64(sum, _mm256_unpackhi_epi32(pairs, zero));
    };
    for (std::size_t block = 0; block < full_blocks; ++block)
      add(load(vectors[v] + block * 16));
    add(_mm256_and_si256(load(vectors[v] + tail_start), tail_mask()));
    alignas(32) std::int64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sum);
    squares[v] = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }
  // Eight 32-bit sums fit one register, so bound_directions has to be a multiple of 8 for this
  // division to cover every direction.
  constexpr std::size_t lanes = bound_directions / 8;
  for (std::size_t v = 0; v < vector_count; ++v) {
    __m256i sums[lanes];
    for (__m256i& sum : sums)
      sum = _mm256_setzero_si256();
    // The 150 values form 75 pairs, so this pass needs no masked tail.
    for (std::size_t p = 0; p < 75; ++p) {
      const __m256i pair = pair_of(vectors[v] + 2 * p);
      // The basis is interleaved: each row holds two weights per direction, for the two values of
      // pair p. For p = 3, values 6 and 7 meet the row at 6 * bound_directions, and direction d
      // adds value 6 times row[2d] plus value 7 times row[2d + 1].
      const std::int16_t* row = basis + p * 2 * bound_directions;
      for (std::size_t j = 0; j < lanes; ++j)
        sums[j] = _mm256_add_epi32(sums[j], _mm256_madd_epi16(pair, load(row + 16 * j)));
    }
    for (std::size_t j = 0; j < lanes; ++j)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(coords + v * bound_directions + 8 * j),
                          sums[j]);
  }
}

void match_kernels::bound_avx2(const BoundInputs& in, float* bounds) {
  // Coordinates are also consumed in pairs, so bound_directions has to be even.
  constexpr std::size_t pairs = bound_directions / 2;
  std::size_t b = 0;
  // Four blocks at a time: each frame's coordinate pair is broadcast once for 32 entries.
  for (; b + 4 <= in.blocks; b += 4) {
    // A block stores eight entries interleaved by coordinate pair: sixteen values per pair j, two
    // for each entry. One load at 16 * j therefore feeds all eight entries, and a block spans 8 *
    // bound_directions values.
    const std::int16_t* c0 = in.entry_coords + b * 8 * bound_directions;
    const std::int16_t* c1 = c0 + 8 * bound_directions;
    const std::int16_t* c2 = c1 + 8 * bound_directions;
    const std::int16_t* c3 = c2 + 8 * bound_directions;
    __m256 best0 = _mm256_setzero_ps(), best1 = best0, best2 = best0, best3 = best0;
    for (std::size_t v = 0; v < in.vector_count; ++v) {
      __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
      const std::int16_t* frame = in.frame_coords + v * bound_directions;
      for (std::size_t j = 0; j < pairs; ++j) {
        const __m256i f = pair_of(frame + 2 * j);
        s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(f, load(c0 + 16 * j)));
        s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(f, load(c1 + 16 * j)));
        s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(f, load(c2 + 16 * j)));
        s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(f, load(c3 + 16 * j)));
      }
      const float residual = in.frame_residual[v];
      const __m256 x0 = frame_value(s0, residual, in.entry_residual + b * 8);
      const __m256 x1 = frame_value(s1, residual, in.entry_residual + b * 8 + 8);
      const __m256 x2 = frame_value(s2, residual, in.entry_residual + b * 8 + 16);
      const __m256 x3 = frame_value(s3, residual, in.entry_residual + b * 8 + 24);
      // The first frame replaces the initial zero instead of being compared with it; otherwise a
      // negative value would be lifted to 0. The zero remains only when there are no frames. From
      // then on the larger value wins per entry, and the earlier one stays when the comparison is
      // not strictly greater.
      best0 = v == 0 ? x0 : _mm256_max_ps(x0, best0);
      best1 = v == 0 ? x1 : _mm256_max_ps(x1, best1);
      best2 = v == 0 ? x2 : _mm256_max_ps(x2, best2);
      best3 = v == 0 ? x3 : _mm256_max_ps(x3, best3);
    }
    finish(in, b, best0, bounds);
    finish(in, b + 1, best1, bounds);
    finish(in, b + 2, best2, bounds);
    finish(in, b + 3, best3, bounds);
  }
  // Takes up to one pair of the blocks left over: eleven blocks run as 4 + 4 + 2 + 1. Each width
  // does the same arithmetic per block, so the grouping does not affect the bounds.
  for (; b + 2 <= in.blocks; b += 2) {
    const std::int16_t* c0 = in.entry_coords + b * 8 * bound_directions;
    const std::int16_t* c1 = c0 + 8 * bound_directions;
    __m256 best0 = _mm256_setzero_ps(), best1 = best0;
    for (std::size_t v = 0; v < in.vector_count; ++v) {
      __m256i s0 = _mm256_setzero_si256(), s1 = s0;
      const std::int16_t* frame = in.frame_coords + v * bound_directions;
      for (std::size_t j = 0; j < pairs; ++j) {
        const __m256i f = pair_of(frame + 2 * j);
        s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(f, load(c0 + 16 * j)));
        s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(f, load(c1 + 16 * j)));
      }
      const __m256 x0 = frame_value(s0, in.frame_residual[v], in.entry_residual + b * 8);
      const __m256 x1 = frame_value(s1, in.frame_residual[v], in.entry_residual + b * 8 + 8);
      best0 = v == 0 ? x0 : _mm256_max_ps(x0, best0);
      best1 = v == 0 ? x1 : _mm256_max_ps(x1, best1);
    }
    finish(in, b, best0, bounds);
    finish(in, b + 1, best1, bounds);
  }
  // At most one block is left here. It is still a full eight entries wide, so the entry arrays and
  // bounds need room for blocks * 8 values even if fewer entries are in use.
  for (; b < in.blocks; ++b) {
    const std::int16_t* c0 = in.entry_coords + b * 8 * bound_directions;
    __m256 best = _mm256_setzero_ps();
    for (std::size_t v = 0; v < in.vector_count; ++v) {
      __m256i s = _mm256_setzero_si256();
      const std::int16_t* frame = in.frame_coords + v * bound_directions;
      for (std::size_t j = 0; j < pairs; ++j)
        s = _mm256_add_epi32(s, _mm256_madd_epi16(pair_of(frame + 2 * j), load(c0 + 16 * j)));
      const __m256 x = frame_value(s, in.frame_residual[v], in.entry_residual + b * 8);
      best = v == 0 ? x : _mm256_max_ps(x, best);
    }
    finish(in, b, best, bounds);
  }
}

} // namespace ocr

#endif
