// Whole-glyph matching: the portable scalar kernels, which are the reference for the vector ones,
// the call of the kernel of a chosen path, and the bounds of every template's score that let a
// classification match only the templates that could still change its guess.
#include "classify_match.hpp"

#include "check.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace ocr {
namespace {

static_assert(sizeof(QuantisedVector) == 150 * sizeof(std::int16_t));
static_assert(bound_directions % 8 == 0, "the bound kernels take eight directions at a time");

std::int32_t dot(const std::int16_t* vector, const std::int16_t* weights) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 150; ++i)
    sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(vector[i]) * weights[i]);
  return static_cast<std::int32_t>(sum);
}

// A box has at most five frame variants: their starts stay on the stack.
class VectorStarts {
public:
  explicit VectorStarts(std::span<const QuantisedVector> vectors) : count_(vectors.size()) {
    if (vectors.size() > few_.size())
      many_.resize(vectors.size());
    for (std::size_t v = 0; v < vectors.size(); ++v)
      data()[v] = vectors[v].data();
  }
  const std::int16_t** data() { return count_ > few_.size() ? many_.data() : few_.data(); }
  std::size_t size() const { return count_; }

private:
  std::array<const std::int16_t*, 5> few_{};
  std::vector<const std::int16_t*> many_;
  std::size_t count_;
};

MatchPath run_match(std::span<const QuantisedVector> vectors, std::span<const ModelEntry> entries,
                    const std::uint16_t* listed, std::span<std::int32_t> scores, MatchPath path) {
  check(vector_path_available(path), "путь сравнения ", static_cast<unsigned>(path), " недоступен");
  VectorStarts starts(vectors);
  const auto run = [&](auto kernel) {
    return kernel(starts.data(), starts.size(), entries.data(), listed, scores.size(),
                  scores.data());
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

} // namespace

MatchPath match_kernels::scalar(const std::int16_t* const* vectors, std::size_t vector_count,
                                const ModelEntry* entries, const std::uint16_t* listed,
                                std::size_t count, std::int32_t* scores) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::int16_t* weights = entry_weights(entries, listed != nullptr ? listed[i] : i);
    std::int32_t best = no_match;
    for (std::size_t v = 0; v < vector_count; ++v) {
      const std::int32_t score = dot(vectors[v], weights);
      if (score > best)
        best = score;
    }
    scores[i] = best;
  }
  return MatchPath::scalar;
}

MatchPath match_scores(std::span<const QuantisedVector> vectors,
                       std::span<const ModelEntry> entries, std::span<std::int32_t> scores,
                       MatchPath path) {
  check(scores.size() == entries.size(), "оценок ", scores.size(), " на ", entries.size(),
        " шаблонов");
  return run_match(vectors, entries, nullptr, scores, path);
}

void match_listed(std::span<const QuantisedVector> vectors, std::span<const ModelEntry> entries,
                  std::span<const std::uint16_t> listed, std::span<std::int32_t> scores,
                  MatchPath path) {
  check(scores.size() == listed.size(), "оценок ", scores.size(), " на ", listed.size(),
        " шаблонов");
  for (const std::uint16_t e : listed)
    check_index(e, entries.size());
  run_match(vectors, entries, listed.data(), scores, path);
}

std::int32_t match_score(std::span<const QuantisedVector> vectors, const ModelEntry& entry) {
  std::int32_t score = no_match;
  match_scores(vectors, std::span<const ModelEntry>(&entry, 1), std::span<std::int32_t>(&score, 1),
               detected_vector_path());
  return score;
}

// --- Bounds of the match ---

void match_kernels::project_scalar(const std::int16_t* const* vectors, std::size_t vector_count,
                                   const std::int16_t* basis, std::int32_t* coords,
                                   std::int64_t* squares) {
  for (std::size_t v = 0; v < vector_count; ++v) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < 150; ++i)
      sum += static_cast<std::int32_t>(vectors[v][i]) * vectors[v][i];
    squares[v] = sum;
  }
  for (std::size_t v = 0; v < vector_count; ++v)
    for (std::size_t k = 0; k < bound_directions; ++k) {
      std::uint32_t sum = 0;
      for (std::size_t i = 0; i < 150; ++i)
        sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(vectors[v][i]) *
                                          basis[(i / 2) * 2 * bound_directions + 2 * k + i % 2]);
      coords[v * bound_directions + k] = static_cast<std::int32_t>(sum);
    }
}

void match_kernels::bound_scalar(const BoundInputs& in, float* bounds) {
  for (std::size_t b = 0; b < in.blocks; ++b)
    for (std::size_t lane = 0; lane < 8; ++lane) {
      const std::size_t e = b * 8 + lane;
      const std::int16_t* coords = in.entry_coords + b * 8 * bound_directions;
      float best = 0.0f;
      for (std::size_t v = 0; v < in.vector_count; ++v) {
        std::uint32_t sum = 0;
        for (std::size_t k = 0; k < bound_directions; ++k)
          sum += static_cast<std::uint32_t>(
              static_cast<std::int32_t>(in.frame_coords[v * bound_directions + k]) *
              coords[(k / 2) * 16 + lane * 2 + k % 2]);
        float x = static_cast<float>(static_cast<std::int32_t>(sum));
        x = x + in.frame_residual[v] * in.entry_residual[e];
        best = v == 0 || x > best ? x : best;
      }
      float bound = best * in.scale;
      bound = bound + in.slack * in.entry_slack[e];
      bounds[e] = bound + in.entry_offset[e];
    }
}

namespace {

// The smallest float not below x.
float float_at_least(double x) {
  const float f = static_cast<float>(x);
  return static_cast<double>(f) >= x ? f : std::nextafter(f, std::numeric_limits<float>::max());
}

double norm(std::span<const double> v) {
  double sum = 0.0;
  for (const double x : v)
    sum += x * x;
  return std::sqrt(sum);
}

double dot(std::span<const double> a, std::span<const double> b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i)
    sum += a[i] * b[i];
  return sum;
}

// u less its part along the unit vector d.
void remove_along(std::vector<double>& u, std::span<const double> d) {
  const double along = dot(u, d);
  for (std::size_t i = 0; i < u.size(); ++i)
    u[i] -= along * d[i];
}

// The vectors made orthonormal in order (twice, for accuracy); a vector left shorter than
// `negligible` by those before it is dropped.
std::vector<std::vector<double>> orthonormal(std::vector<std::vector<double>> vectors,
                                             double negligible) {
  std::vector<std::vector<double>> kept;
  for (std::vector<double>& u : vectors) {
    const double before = norm(u);
    for (int pass = 0; pass < 2; ++pass)
      for (const std::vector<double>& d : kept)
        remove_along(u, d);
    const double length = norm(u);
    if (!(length > negligible && length > 1e-8 * before))
      continue;
    for (double& x : u)
      x /= length;
    kept.push_back(std::move(u));
  }
  return kept;
}

// The basis is stored as integers over 2^14, the frames' coordinates over 2^15: both fit 16 bits.
constexpr double basis_unit = 16384.0;
// Longest quantised vector the bounds take (a unit vector quantised is about 32767 long) and the
// longest template: then every score stays far below 2^24, where distinct integer scores have
// distinct normalised scores.
constexpr double longest_vector = 40000.0;
constexpr double longest_template = 256.0;
// Covers the single-precision rounding of the bound kernels and of the stored values.
constexpr double rounding_allowance = 1e-5;

} // namespace

MatchBounds::MatchBounds(std::span<const ModelEntry> table) : entries_(table.size()) {
  if (table.empty() || table.size() > std::numeric_limits<std::uint16_t>::max())
    return;
  constexpr std::size_t n = grid_size;
  std::vector<std::vector<double>> weights(table.size(), std::vector<double>(n));
  double longest = 0.0;
  for (std::size_t e = 0; e < table.size(); ++e) {
    for (std::size_t i = 0; i < n; ++i)
      weights[e][i] = table[e].weights[i];
    longest = std::max(longest, norm(weights[e]));
  }
  if (!(longest > 0.0 && longest <= longest_template))
    return;

  // Directions: the leading principal directions of the templates, which describe every
  // template best on average for their number. Found by subspace iteration from templates spread
  // over the table: three rounds come close enough, and any basis gives valid bounds.
  // The second moments, one template at a time so that every row is added to in order.
  std::vector<double> moments(n * n, 0.0);
  for (const std::vector<double>& w : weights)
    for (std::size_t i = 0; i < n; ++i) {
      double* row = moments.data() + i * n;
      for (std::size_t j = 0; j <= i; ++j)
        row[j] += w[i] * w[j];
    }
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      moments[i * n + j] = moments[j * n + i];
  std::vector<std::vector<double>> directions;
  for (std::size_t k = 0; k < bound_directions && k < table.size(); ++k) {
    const std::size_t spread = bound_directions > 1 ? bound_directions - 1 : 1;
    directions.push_back(weights[k * (table.size() - 1) / spread]);
  }
  for (int round = 0; round <= 3; ++round) {
    if (round > 0)
      for (std::vector<double>& d : directions) {
        std::vector<double> moved(n, 0.0);
        for (std::size_t i = 0; i < n; ++i)
          moved[i] = dot(std::span(moments).subspan(i * n, n), d);
        d = std::move(moved);
      }
    directions = orthonormal(std::move(directions), 1e-9 * longest);
  }
  // The rounds lose directions whose share of the moments is tiny (templates alike but for a few
  // cells): the templates worst described so far fill the basis up, so that a small table is
  // described whole.
  if (directions.size() < bound_directions) {
    std::vector<std::vector<double>> residuals = weights;
    for (std::vector<double>& r : residuals)
      for (const std::vector<double>& d : directions)
        remove_along(r, d);
    while (directions.size() < bound_directions) {
      std::size_t worst = 0;
      double worst_length = 0.0;
      for (std::size_t e = 0; e < residuals.size(); ++e)
        if (const double length = norm(residuals[e]); length > worst_length) {
          worst = e;
          worst_length = length;
        }
      const std::size_t before = directions.size();
      directions.push_back(residuals[worst]);
      directions = orthonormal(std::move(directions), 1e-9 * longest);
      if (directions.size() == before)
        break;
      for (std::vector<double>& r : residuals)
        remove_along(r, directions.back());
    }
  }
  const std::size_t used = directions.size();

  // The basis in integers; from here on the directions are exactly these integers over 2^14,
  // which are orthonormal only nearly. Their Gram matrix is exact in double precision (products
  // below 2^28, 150 of them).
  basis_.assign(75 * 2 * bound_directions, 0);
  std::vector<std::vector<double>> basis(used, std::vector<double>(n));
  for (std::size_t k = 0; k < used; ++k)
    for (std::size_t i = 0; i < n; ++i) {
      const double q = std::round(directions[k][i] * basis_unit);
      basis_[(i / 2) * 2 * bound_directions + 2 * k + i % 2] = static_cast<std::int16_t>(q);
      basis[k][i] = q / basis_unit;
    }
  std::vector<std::vector<double>> gram(used, std::vector<double>(used));
  for (std::size_t j = 0; j < used; ++j)
    for (std::size_t k = 0; k < used; ++k)
      gram[j][k] = dot(basis[j], basis[k]);
  // Gershgorin: every eigenvalue lies within a row's off-diagonal sum of its diagonal.
  double largest = 0.0;
  double smallest = std::numeric_limits<double>::max();
  for (std::size_t j = 0; j < used; ++j) {
    double off = 0.0;
    for (std::size_t k = 0; k < used; ++k)
      if (k != j)
        off += std::abs(gram[j][k]);
    largest = std::max(largest, gram[j][j] + off);
    smallest = std::min(smallest, gram[j][j] - off);
  }
  if (used > 0 && !(smallest > 0.5))
    return;
  largest_eigenvalue_ = used > 0 ? largest * (1.0 + 1e-12) : 1.0;

  // Each template's coordinates: least squares on the basis (Cholesky of the Gram matrix), so
  // that what is left is orthogonal to every direction.
  std::vector<std::vector<double>> chol(used, std::vector<double>(used, 0.0));
  for (std::size_t j = 0; j < used; ++j)
    for (std::size_t k = 0; k <= j; ++k) {
      double sum = gram[j][k];
      for (std::size_t m = 0; m < k; ++m)
        sum -= chol[j][m] * chol[k][m];
      chol[j][k] = j == k ? std::sqrt(sum) : sum / chol[k][k];
    }
  std::vector<std::vector<double>> coords(table.size(), std::vector<double>(used));
  std::vector<double> left(table.size());
  double largest_coord = 0.0;
  for (std::size_t e = 0; e < table.size(); ++e) {
    std::vector<double> y(used);
    for (std::size_t j = 0; j < used; ++j) {
      double sum = dot(basis[j], weights[e]);
      for (std::size_t m = 0; m < j; ++m)
        sum -= chol[j][m] * y[m];
      y[j] = sum / chol[j][j];
    }
    for (std::size_t j = used; j-- > 0;) {
      double sum = y[j];
      for (std::size_t m = j + 1; m < used; ++m)
        sum -= chol[m][j] * coords[e][m];
      coords[e][j] = sum / chol[j][j];
    }
    std::vector<double> rest = weights[e];
    for (std::size_t j = 0; j < used; ++j)
      for (std::size_t i = 0; i < n; ++i)
        rest[i] -= coords[e][j] * basis[j][i];
    left[e] = norm(rest);
    for (const double c : coords[e])
      largest_coord = std::max(largest_coord, std::abs(c));
  }
  // The coordinates in integers: a power of two that keeps the largest within 16 bits.
  coord_scale_ = 1.0;
  while (largest_coord * coord_scale_ * 2.0 <= 32767.0 && coord_scale_ < 65536.0)
    coord_scale_ *= 2.0;

  const std::size_t blocks = (table.size() + 7) / 8;
  entry_coords_.assign(blocks * 8 * bound_directions, 0);
  entry_residual_.assign(blocks * 8, 0.0f);
  entry_slack_.assign(blocks * 8, 0.0f);
  // Places past the table bound nothing: no score reaches minus infinity, no aspect matches NaN.
  entry_offset_.assign(blocks * 8, -std::numeric_limits<float>::infinity());
  aspects_.assign(blocks * 8, std::numeric_limits<float>::quiet_NaN());
  labels_.assign(blocks * 8, 0);
  for (std::size_t e = 0; e < table.size(); ++e) {
    aspects_[e] = table[e].aspect;
    labels_[e] = table[e].label;
  }
  const double directions_root = std::sqrt(static_cast<double>(used));
  longest_quantised_coords_ = 0.0;
  for (std::size_t e = 0; e < table.size(); ++e) {
    const std::size_t b = e / 8;
    const std::size_t lane = e % 8;
    double quantised_length = 0.0;
    double coords_sum = 0.0;
    for (std::size_t k = 0; k < used; ++k) {
      const double q = std::round(coords[e][k] * coord_scale_);
      entry_coords_[b * 8 * bound_directions + (k / 2) * 16 + lane * 2 + k % 2] =
          static_cast<std::int16_t>(q);
      quantised_length += q * q;
      coords_sum += std::abs(coords[e][k]);
    }
    longest_quantised_coords_ = std::max(longest_quantised_coords_, std::sqrt(quantised_length));
    // What is left after the basis, a little longer than measured: the least-squares rest is
    // orthogonal to the basis only to double precision, which the allowance covers.
    entry_residual_[e] = float_at_least(left[e] * (1.0 + 1e-9) + 1e-9 * longest);
    // Rounding the frame's coordinates to half units and the template's to 1/coord_scale_: the
    // part that grows with the vector's length goes with the call's slack, the rest is fixed.
    entry_slack_[e] =
        float_at_least(rounding_allowance * (norm(coords[e]) + norm(weights[e])) +
                       directions_root * std::sqrt(largest_eigenvalue_) / (2.0 * coord_scale_));
    entry_offset_[e] =
        float_at_least(coords_sum + static_cast<double>(used) / (2.0 * coord_scale_) + 1.0);
  }
  usable_ = true;
}

bool MatchBounds::bound(std::span<const QuantisedVector> vectors, std::span<float> bounds,
                        MatchPath path) const {
  check(bounds.size() == padded_size(), "границ ", bounds.size(), " на ", padded_size(), " мест");
  check(vector_path_available(path), "путь сравнения ", static_cast<unsigned>(path), " недоступен");
  if (!usable_ || vectors.empty() || vectors.size() > frame_variants.size())
    return false;
  VectorStarts starts(vectors);
  std::array<std::int32_t, frame_variants.size() * bound_directions> projected{};
  std::array<std::int64_t, frame_variants.size()> squares{};
  switch (path) {
#if defined(QUORVEL_X86_64_PATHS)
  case MatchPath::sse2:
    match_kernels::project_sse2(starts.data(), starts.size(), basis_.data(), projected.data(),
                                squares.data());
    break;
  case MatchPath::avx2:
    match_kernels::project_avx2(starts.data(), starts.size(), basis_.data(), projected.data(),
                                squares.data());
    break;
#endif
  default:
    match_kernels::project_scalar(starts.data(), starts.size(), basis_.data(), projected.data(),
                                  squares.data());
  }

  // Per frame: its coordinates over 2^15, rounded to 16 bits (within half a unit), and what is
  // left of it after the basis, in the kernel's units (coord_scale_ / 2 per score unit).
  std::array<std::int16_t, frame_variants.size() * bound_directions> coords{};
  std::array<float, frame_variants.size()> residual{};
  double longest = 0.0;
  for (std::size_t v = 0; v < vectors.size(); ++v) {
    const double length = std::sqrt(static_cast<double>(squares[v]));
    if (!(length <= longest_vector))
      return false;
    longest = std::max(longest, length);
    std::int64_t along = 0; // sum of squared coordinates, in units of 2^-28
    std::int64_t halves = 0;
    for (std::size_t k = 0; k < bound_directions; ++k) {
      const std::int32_t a = projected[v * bound_directions + k];
      along += static_cast<std::int64_t>(a) * a;
      const std::int32_t half =
          static_cast<std::int32_t>((static_cast<std::int64_t>(a) + 16384) >> 15);
      coords[v * bound_directions + k] = static_cast<std::int16_t>(half);
      halves += static_cast<std::int64_t>(half) * half;
    }
    // The integer sums of the kernel stay within 32 bits by Cauchy-Schwarz.
    if (!(std::sqrt(static_cast<double>(halves)) * longest_quantised_coords_ < 1073741824.0))
      return false;
    // The part of the vector outside the basis is at most this long: the basis' Gram matrix has
    // no eigenvalue above largest_eigenvalue_. The small addition covers rounding.
    const double squared = static_cast<double>(squares[v]);
    const double left_squared =
        std::max(0.0, squared - static_cast<double>(along) / (basis_unit * basis_unit) /
                                    largest_eigenvalue_) +
        1e-9 * squared;
    residual[v] = float_at_least(std::sqrt(left_squared) * (1.0 + 1e-9) * coord_scale_ / 2.0);
  }
  const match_kernels::BoundInputs in{
      coords.data(),          residual.data(),        vectors.size(),
      entry_coords_.data(),   entry_residual_.data(), entry_slack_.data(),
      entry_offset_.data(),   bounds.size() / 8,      static_cast<float>(2.0 / coord_scale_),
      float_at_least(longest)};
  switch (path) {
#if defined(QUORVEL_X86_64_PATHS)
  case MatchPath::sse2:
    match_kernels::bound_sse2(in, bounds.data());
    break;
  case MatchPath::avx2:
    match_kernels::bound_avx2(in, bounds.data());
    break;
#endif
  default:
    match_kernels::bound_scalar(in, bounds.data());
  }
  return true;
}

} // namespace ocr
