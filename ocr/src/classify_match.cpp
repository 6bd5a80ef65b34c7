// Whole-glyph matching: the portable scalar kernel, which is the reference for the vector ones,
// and the call of the kernel of a chosen path.
#include "classify_match.hpp"

#include "check.hpp"

#include <array>
#include <vector>

namespace ocr {
namespace {

static_assert(sizeof(QuantisedVector) == 150 * sizeof(std::int16_t));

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

MatchPath match_scores(std::span<const QuantisedVector> vectors,
                       std::span<const ModelEntry> entries, std::span<std::int32_t> scores,
                       MatchPath path) {
  check(scores.size() == entries.size(), "оценок ", scores.size(), " на ", entries.size(),
        " шаблонов");
  check(vector_path_available(path), "путь сравнения ", static_cast<unsigned>(path), " недоступен");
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
               detected_vector_path());
  return score;
}

} // namespace ocr
