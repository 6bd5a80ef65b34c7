// The stored table's layout, its checksum, and the built-in table read from it once.
#include "stored_table.hpp"

#include "check.hpp"

#include <cstring>
#include <stdexcept>

namespace ocr {

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  static constexpr std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> values{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      values[i] = c;
    }
    return values;
  }();
  std::uint32_t crc = 0xffffffffu;
  for (const std::uint8_t byte : bytes)
    crc = table[(crc ^ byte) & 0xffu] ^ (crc >> 8);
  return crc ^ 0xffffffffu;
}

namespace {

std::span<const std::uint8_t> entry_bytes(const StoredTable& stored) {
  return {reinterpret_cast<const std::uint8_t*>(stored.entries.data()), sizeof(stored.entries)};
}

} // namespace

StoredTable store_table(std::span<const ModelEntry> table) {
  if (table.size() != model_entries)
    throw std::invalid_argument("a table not of the built-in table's shape");
  StoredTable stored{};
  for (std::size_t e = 0; e < table.size(); ++e) {
    StoredEntry& entry = stored.entries[e];
    entry.aspect_bits = std::bit_cast<std::uint32_t>(table[e].aspect);
    entry.weights = table[e].weights;
    entry.label = table[e].label;
    entry.style = table[e].style;
  }
  stored.header = {stored_table_magic, stored_table_version,
                   static_cast<std::uint32_t>(model_entries),
                   static_cast<std::uint32_t>(sizeof(StoredEntry)), crc32(entry_bytes(stored))};
  return stored;
}

std::optional<std::vector<ModelEntry>> load_stored_table(std::span<const std::uint8_t> bytes) {
  // Read piece by piece: a whole stored table would take 80 KiB of a host thread's stack.
  StoredHeader header;
  if (bytes.size() < sizeof(StoredTable))
    return std::nullopt;
  std::memcpy(&header, bytes.data(), sizeof header);
  const std::span<const std::uint8_t> entries =
      bytes.subspan(sizeof header, sizeof(StoredTable) - sizeof header);
  if (header.magic != stored_table_magic || header.version != stored_table_version ||
      header.entry_count != model_entries || header.entry_size != sizeof(StoredEntry) ||
      header.checksum != crc32(entries))
    return std::nullopt;
  std::vector<ModelEntry> table(model_entries);
  for (std::size_t e = 0; e < model_entries; ++e) {
    StoredEntry entry;
    std::memcpy(&entry, entries.data() + e * sizeof entry, sizeof entry);
    table[e].aspect = std::bit_cast<float>(entry.aspect_bits);
    table[e].weights = entry.weights;
    table[e].label = entry.label;
    table[e].style = entry.style;
  }
  return table;
}

namespace {

// The built-in table, or nothing when the stored one does not hold.
struct BuiltinModel {
  std::optional<std::vector<ModelEntry>> table;
};

BuiltinModel load_builtin_model() {
  // Copied through a volatile view: the bytes are those of the file the library was loaded
  // from, which a tool may have written after the compiler saw the constants, so no check on
  // them may be folded away.
  std::vector<std::uint8_t> bytes(sizeof(StoredTable));
  const auto* stored = reinterpret_cast<const volatile std::uint8_t*>(&builtin_table);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = stored[i];
  return {load_stored_table(bytes)};
}

} // namespace

std::span<const ModelEntry> builtin_model() {
  const BuiltinModel& model = built_once<BuiltinModel>(load_builtin_model);
  check(model.table.has_value(), "встроенная таблица шаблонов повреждена: заголовок или "
                                 "контрольная сумма не сходятся");
  return *model.table;
}

} // namespace ocr
