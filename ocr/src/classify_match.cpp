// Whole-glyph matching: the portable scalar kernel, which is the reference for the vector ones,
// and the choice of the kernel by processor detection.
#include "classify_match.hpp"

#include "check.hpp"

#include <array>
#include <vector>

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_AMD64))
#include <intrin.h>
#endif

namespace ocr {
namespace {

static_assert(sizeof(QuantisedVector) == 150 * sizeof(std::int16_t));

// The processor and the operating system both support 256-bit integer vectors.
bool processor_has_avx2() {
#if !defined(QUORVEL_X86_64_PATHS)
  return false;
#elif defined(_MSC_VER)
  int info[4] = {};
  __cpuid(info, 0);
  if (info[0] < 7)
    return false;
  __cpuid(info, 1);
  const bool osxsave = (info[2] & (1 << 27)) != 0;
  const bool avx = (info[2] & (1 << 28)) != 0;
  // The operating system saves the SSE and AVX register state.
  if (!osxsave || !avx || (_xgetbv(0) & 6) != 6)
    return false;
  __cpuidex(info, 7, 0);
  return (info[1] & (1 << 5)) != 0;
#else
  // libgcc and compiler-rt also check that the operating system saves the AVX state.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#endif
}

MatchPath detect_match_path() {
  if (processor_has_avx2())
    return MatchPath::avx2;
#if defined(QUORVEL_X86_64_PATHS)
  return MatchPath::sse2;
#else
  return MatchPath::scalar;
#endif
}

std::int32_t dot(const std::int16_t* vector, const std::int16_t* weights) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 150; ++i)
    sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(vector[i]) * weights[i]);
  return static_cast<std::int32_t>(sum);
}

} // namespace

MatchPath match_kernels::scalar(const std::int16_t* const* vectors, std::size_t vector_count,
                                const ModelEntry* entries, std::size_t entry_count,
                                std::int32_t* scores) {
  for (std::size_t e = 0; e < entry_count; ++e) {
    const std::int16_t* weights = entry_weights(entries, e);
    std::int32_t best = no_match;
    for (std::size_t v = 0; v < vector_count; ++v) {
      const std::int32_t score = dot(vectors[v], weights);
      if (score > best)
        best = score;
    }
    scores[e] = best;
  }
  return MatchPath::scalar;
}

bool match_path_available(MatchPath path) {
  switch (path) {
  case MatchPath::scalar:
    return true;
  case MatchPath::sse2:
#if defined(QUORVEL_X86_64_PATHS)
    return true;
#else
    return false;
#endif
  case MatchPath::avx2:
    return detected_match_path() == MatchPath::avx2;
  }
  return false;
}

MatchPath detected_match_path() {
  static const MatchPath detected = detect_match_path();
  return detected;
}

MatchPath match_scores(std::span<const QuantisedVector> vectors,
                       std::span<const ModelEntry> entries, std::span<std::int32_t> scores,
                       MatchPath path) {
  check(scores.size() == entries.size(), "оценок ", scores.size(), " на ", entries.size(),
        " шаблонов");
  check(match_path_available(path), "путь сравнения ", static_cast<unsigned>(path), " недоступен");
  // A box has at most five frame variants: their starts stay on the stack.
  std::array<const std::int16_t*, 5> few{};
  std::vector<const std::int16_t*> many;
  const std::int16_t** starts = few.data();
  if (vectors.size() > few.size()) {
    many.resize(vectors.size());
    starts = many.data();
  }
  for (std::size_t v = 0; v < vectors.size(); ++v)
    starts[v] = vectors[v].data();
  const auto run = [&](auto kernel) {
    return kernel(starts, vectors.size(), entries.data(), entries.size(), scores.data());
  };
  switch (path) {
#if defined(QUORVEL_X86_64_PATHS)
  case MatchPath::sse2:
    return run(match_kernels::sse2);
  case MatchPath::avx2:
    return run(match_kernels::avx2);
#endif
  default:
    return run(match_kernels::scalar);
  }
}

std::int32_t match_score(std::span<const QuantisedVector> vectors, const ModelEntry& entry) {
  std::int32_t score = no_match;
  match_scores(vectors, std::span<const ModelEntry>(&entry, 1), std::span<std::int32_t>(&score, 1),
               detected_match_path());
  return score;
}

} // namespace ocr
