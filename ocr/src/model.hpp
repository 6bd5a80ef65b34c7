// The built-in template table.
#pragma once

#include "classify.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ocr {

// The built-in table, read from the stored table (stored_table.hpp) on first use; an invariant
// failure when the stored table's header or checksum does not hold.
std::span<const ModelEntry> builtin_model();

// The labels of the table in its order within each style.
inline constexpr std::array<std::uint8_t, 11> model_labels = {'#', '0', '1', '2', '3', '4',
                                                              '5', '6', '7', '8', '9'};

// The shape of the built-in table: templates per style and label (in the order of
// `model_labels`), and the aspect range the templates keep to.
struct ModelShape {
  std::size_t count;
  float low;
  float high;
};
inline constexpr std::array<std::array<ModelShape, 11>, 2> model_shape = {{
    {{{12, 0.600f, 0.727f},
      {12, 0.385f, 0.462f},
      {12, 0.214f, 0.308f},
      {12, 0.385f, 0.462f},
      {12, 0.333f, 0.462f},
      {12, 0.417f, 0.500f},
      {12, 0.357f, 0.462f},
      {12, 0.357f, 0.462f},
      {12, 0.286f, 0.462f},
      {10, 0.364f, 0.500f},
      {12, 0.357f, 0.500f}}},
    {{{12, 0.600f, 0.857f},
      {12, 0.643f, 0.857f},
      {12, 0.333f, 0.500f},
      {12, 0.600f, 0.727f},
      {12, 0.583f, 0.750f},
      {12, 0.667f, 0.800f},
      {12, 0.615f, 0.727f},
      {12, 0.643f, 0.846f},
      {11, 0.571f, 0.769f},
      {12, 0.583f, 0.846f},
      {12, 0.636f, 0.857f}}},
}};

} // namespace ocr
