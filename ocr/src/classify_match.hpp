// The kernels of the whole-glyph match, one per instruction set. Each lives in its own
// translation unit, compiled for its instruction set only there, so the interface is plain
// pointers and counts: no inline function of a shared header is instantiated in those units,
// where the linker could pick a copy built for a wider instruction set.
#pragma once

#include "classify.hpp"

#include <cstddef>
#include <cstdint>

namespace ocr::match_kernels {

// scores[i] = the largest dot product of the 150 weights of entry `listed ? listed[i] : i` with
// any of the vector_count vectors of 150 values (no_match when there is none), for i < count.
// Sums are taken modulo 2^32 on every path: exact for well-formed tables, and identical on all
// paths beyond them. Each returns its own path.
MatchPath scalar(const std::int16_t* const* vectors, std::size_t vector_count,
                 const ModelEntry* entries, const std::uint16_t* listed, std::size_t count,
                 std::int32_t* scores);
MatchPath sse2(const std::int16_t* const* vectors, std::size_t vector_count,
               const ModelEntry* entries, const std::uint16_t* listed, std::size_t count,
               std::int32_t* scores);
MatchPath avx2(const std::int16_t* const* vectors, std::size_t vector_count,
               const ModelEntry* entries, const std::uint16_t* listed, std::size_t count,
               std::int32_t* scores);

// The weights of entry e, reached without std::array's member functions; internal linkage keeps
// each unit's copy to itself.
static inline const std::int16_t* entry_weights(const ModelEntry* entries, std::size_t e) {
  return reinterpret_cast<const std::int16_t*>(reinterpret_cast<const unsigned char*>(entries) +
                                               e * sizeof(ModelEntry) +
                                               offsetof(ModelEntry, weights));
}

// The projection of each vector onto a basis of bound_directions directions, exactly:
// coords[v * bound_directions + k] = sum over i of basis[(i / 2) * 2 * bound_directions + 2 * k
// + i % 2] * vectors[v][i]. The basis is stored by pairs of points, so that one 16-bit
// multiply-add takes two points of one direction. squares[v] = the sum of the squares of vector
// v's 150 values, exactly.
void project_scalar(const std::int16_t* const* vectors, std::size_t vector_count,
                    const std::int16_t* basis, std::int32_t* coords, std::int64_t* squares);
void project_sse2(const std::int16_t* const* vectors, std::size_t vector_count,
                  const std::int16_t* basis, std::int32_t* coords, std::int64_t* squares);
void project_avx2(const std::int16_t* const* vectors, std::size_t vector_count,
                  const std::int16_t* basis, std::int32_t* coords, std::int64_t* squares);

// The bounds of entries 0 ... 8 * blocks - 1. For entry e = 8 * b + lane and vector v, with
// the integer sum s = sum over k of frame_coords[v * bound_directions + k] * entry_coords[b *
// 8 * bound_directions + (k / 2) * 16 + lane * 2 + k % 2]:
//   x(v) = float(s) + frame_residual[v] * entry_residual[e]
//   bounds[e] = (max over v of x(v)) * scale + slack * entry_slack[e] + entry_offset[e]
// each operation rounded in single precision in this order, the maximum keeping the earlier
// value on ties; at least one vector. Every path gives the same bits.
struct BoundInputs {
  const std::int16_t* frame_coords;
  const float* frame_residual;
  std::size_t vector_count;
  const std::int16_t* entry_coords;
  const float* entry_residual;
  const float* entry_slack;
  const float* entry_offset;
  std::size_t blocks;
  float scale;
  float slack;
};
void bound_scalar(const BoundInputs& in, float* bounds);
void bound_sse2(const BoundInputs& in, float* bounds);
void bound_avx2(const BoundInputs& in, float* bounds);

} // namespace ocr::match_kernels
