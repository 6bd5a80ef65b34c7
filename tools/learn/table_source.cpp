// Writing the table as C++: the stored table (stored_table.hpp) as constant data, one entry's
// weights in 15 rows of 10.
#include "learn.hpp"

#include "stored_table.hpp"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace quorvel::learn {

namespace {

std::string table_source(std::span<const ocr::ModelEntry> table, const std::string& how) {
  const ocr::StoredTable stored = ocr::store_table(table);
  std::string out;
  out += "// " + how + "\n";
  out += "// Do not edit: it is written again, byte for byte, from the table it holds.\n";
  out += "// clang-format off\n";
  out += "#include \"stored_table.hpp\"\n\nnamespace ocr {\n\n";
  out +=
      "// The header (magic, format version, entries, entry size, CRC-32 of the entries), then\n";
  out += "// the entries ordered by style (0 narrow, 1 wide), then '#', '0' ... '9'. Each entry: "
         "the\n";
  out += "// aspect's IEEE bits, the 15 rows of 10 weights, label, style.\n";
  out += "const StoredTable builtin_table = {\n    {{";
  char text[64];
  for (std::size_t i = 0; i < stored.header.magic.size(); ++i) {
    std::snprintf(text, sizeof text, "%s'%c'", i == 0 ? "" : ", ", stored.header.magic[i]);
    out += text;
  }
  std::snprintf(text, sizeof text, "}, %u, %u, %u, 0x%08x},\n    {{\n", stored.header.version,
                stored.header.entry_count, stored.header.entry_size, stored.header.checksum);
  out += text;
  for (std::size_t e = 0; e < stored.entries.size(); ++e) {
    const ocr::StoredEntry& entry = stored.entries[e];
    std::snprintf(text, sizeof text, "    {0x%08x, {{ // %.3f\n", entry.aspect_bits,
                  static_cast<double>(table[e].aspect));
    out += text;
    for (std::size_t row = 0; row < 15; ++row) {
      out += "        ";
      for (std::size_t column = 0; column < 10; ++column) {
        std::snprintf(text, sizeof text, "%4d,", entry.weights[row * 10 + column]);
        out += text;
      }
      out += "\n";
    }
    std::snprintf(text, sizeof text, "    }}, '%c', %u, {0, 0}},\n", entry.label, entry.style);
    out += text;
  }
  out += "    }}};\n\n} // namespace ocr\n";
  return out;
}

} // namespace

void write_table_source(const std::filesystem::path& out, std::span<const ocr::ModelEntry> table,
                        const std::string& how) {
  const std::string source = table_source(table, how);
  std::ofstream file(out, std::ios::binary);
  file << source;
  if (!file.flush())
    throw std::runtime_error("cannot write " + out.string());
}

} // namespace quorvel::learn
