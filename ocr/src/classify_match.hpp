// The kernels of the whole-glyph match, one per instruction set. Each lives in its own
// translation unit, compiled for its instruction set only there, so the interface is plain
// pointers and counts: no inline function of a shared header is instantiated in those units,
// where the linker could pick a copy built for a wider instruction set.
#pragma once

#include "classify.hpp"

#include <cstddef>
#include <cstdint>

namespace ocr::match_kernels {

// scores[e] = the largest dot product of entry e's 150 weights with any of the vector_count
// vectors of 150 values (no_match when there is none). Sums are taken modulo 2^32 on every path:
// exact for well-formed tables, and identical on all paths beyond them. Each returns its own
// path.
MatchPath scalar(const std::int16_t* const* vectors, std::size_t vector_count,
                 const ModelEntry* entries, std::size_t entry_count, std::int32_t* scores);
MatchPath sse2(const std::int16_t* const* vectors, std::size_t vector_count,
               const ModelEntry* entries, std::size_t entry_count, std::int32_t* scores);
MatchPath avx2(const std::int16_t* const* vectors, std::size_t vector_count,
               const ModelEntry* entries, std::size_t entry_count, std::int32_t* scores);

// The weights of entry e, reached without std::array's member functions; internal linkage keeps
// each unit's copy to itself.
static inline const std::int16_t* entry_weights(const ModelEntry* entries, std::size_t e) {
  return reinterpret_cast<const std::int16_t*>(reinterpret_cast<const unsigned char*>(entries) +
                                               e * sizeof(ModelEntry) +
                                               offsetof(ModelEntry, weights));
}

} // namespace ocr::match_kernels
