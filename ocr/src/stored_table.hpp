// The built-in table as the library file carries it: a header and the entries in one fixed byte
// layout, little-endian and without padding on every platform, so that a tool can find the table
// in a built library (by its magic, then its header and checksum) and write another table of the
// same shape into a copy. The library checks header and checksum before the table's first use.
#pragma once

#include "classify.hpp"
#include "model.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ocr {

static_assert(std::endian::native == std::endian::little,
              "the stored table is laid out little-endian, as the compiler writes it here");

// Entries of the built-in table's shape.
inline constexpr std::size_t model_entries = [] {
  std::size_t count = 0;
  for (const auto& style : model_shape)
    for (const ModelShape& group : style)
      count += group.count;
  return count;
}();

struct StoredEntry {
  std::uint32_t aspect_bits; // the aspect's IEEE single-precision bits
  std::array<std::int16_t, 150> weights;
  std::uint8_t label;
  std::uint8_t style;
  std::array<std::uint8_t, 2> zero;
};

struct StoredHeader {
  std::array<char, 16> magic;
  std::uint32_t version;
  std::uint32_t entry_count;
  std::uint32_t entry_size;
  std::uint32_t checksum; // CRC-32 (as zlib's crc32) of the entries' bytes
};

struct StoredTable {
  StoredHeader header;
  std::array<StoredEntry, model_entries> entries;
};

static_assert(sizeof(StoredEntry) == 308 && offsetof(StoredEntry, weights) == 4 &&
              offsetof(StoredEntry, label) == 304 && offsetof(StoredEntry, zero) == 306);
static_assert(sizeof(StoredHeader) == 32 && offsetof(StoredHeader, checksum) == 28);
static_assert(sizeof(StoredTable) == sizeof(StoredHeader) + model_entries * sizeof(StoredEntry));

inline constexpr std::array<char, 16> stored_table_magic = {'q', 'u', 'o', 'r', 'v', 'e', 'l', ':',
                                                            'o', 'c', 'r', 't', 'a', 'b', 'l', 'e'};
inline constexpr std::uint32_t stored_table_version = 1;

std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// The table in the stored layout, its checksum in the header; throws std::invalid_argument when
// it is not of the built-in table's shape.
StoredTable store_table(std::span<const ModelEntry> table);

// The entries of a stored table whose header and checksum hold (`bytes` starts at the magic);
// nothing otherwise.
std::optional<std::vector<ModelEntry>> load_stored_table(std::span<const std::uint8_t> bytes);

// The library's own stored table, in model.cpp.
extern const StoredTable builtin_table;

} // namespace ocr
