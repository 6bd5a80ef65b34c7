// A copy of a built library that carries another table: the stored table is found in the file
// by its magic and taken only where its header and checksum hold, so that nothing else in the
// file can be mistaken for it; the copy differs from the library in the table's bytes alone.
#include "learn.hpp"

#include "stored_table.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

namespace quorvel::learn {

namespace {

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot open the library " + path.string());
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad())
    throw std::runtime_error("cannot read the library " + path.string());
  return bytes;
}

} // namespace

void write_tuned_library(const std::filesystem::path& library, const std::filesystem::path& out,
                         std::span<const ocr::ModelEntry> table) {
  std::error_code same_error;
  if (std::filesystem::exists(out) && std::filesystem::equivalent(library, out, same_error))
    throw std::runtime_error(out.string() + " is the library itself: the tuned copy must be "
                                            "written to another file");
  std::vector<std::uint8_t> bytes = read_file(library);
  const auto& magic = ocr::stored_table_magic;
  const std::boyer_moore_horspool_searcher searcher(magic.begin(), magic.end());
  std::vector<std::size_t> tables;
  for (auto at = bytes.begin();;) {
    const auto found = std::search(at, bytes.end(), searcher);
    if (found == bytes.end())
      break;
    const auto offset = static_cast<std::size_t>(found - bytes.begin());
    if (ocr::load_stored_table(std::span(bytes).subspan(offset)))
      tables.push_back(offset);
    at = found + 1;
  }
  if (tables.empty())
    throw std::runtime_error(library.string() +
                             " holds no template table that this tool can replace: is it "
                             "quorvel_ocr_ffi of this version?");
  if (tables.size() > 1)
    throw std::runtime_error(library.string() + " holds " + std::to_string(tables.size()) +
                             " template tables; which one the library reads is not known");
  ocr::StoredTable stored;
  try {
    stored = ocr::store_table(table);
  } catch (const std::invalid_argument&) {
    throw std::runtime_error("the table has " + std::to_string(table.size()) +
                             " entries, not the " + std::to_string(ocr::model_entries) +
                             " of the library's table");
  }
  std::memcpy(bytes.data() + tables.front(), &stored, sizeof stored);
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file.flush())
    throw std::runtime_error("cannot write " + out.string());
}

} // namespace quorvel::learn
