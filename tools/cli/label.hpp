// The labelling page: a local web server that shows the captures of a folder, what the reader sees
// at a clicked point, keeps the host's labels in a labels file and learns from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::cli {

struct LabelOptions {
  std::filesystem::path folder;
  std::uint16_t port = 0;        // 0: a free one
  std::filesystem::path labels;  // default: labels.jsonl in the folder
  std::filesystem::path library; // the library to tune; none: Learn writes no tuned copy
};

// The captures of a folder (PNG, BMP, JPEG, in its subfolders too), by id: the path relative to
// the folder with '/' between its parts. A file, or a link, whose real place is outside the
// folder is not one of them.
std::map<std::string, std::filesystem::path> list_captures(const std::filesystem::path& folder);

// "%2e%2E/x" → "../x"; nothing for a malformed or NUL escape.
std::optional<std::string> percent_decode(std::string_view text);

// Serves the page on 127.0.0.1 until the process ends; prints the address it listens on first.
// Throws std::runtime_error when the folder is not one or the port cannot be taken.
void serve_label_page(const LabelOptions& options);

} // namespace quorvel::cli
