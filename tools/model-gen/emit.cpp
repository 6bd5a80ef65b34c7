// Writing the table as C++.
#include "emit.hpp"

#include <cstdio>

namespace modelgen {

std::string model_source(std::span<const ocr::ModelEntry> table, const std::string& how) {
  std::string out;
  out += "// " + how + "\n";
  out += "// Do not edit: scripts/gen-model makes it again, byte for byte.\n";
  out += "// clang-format off\n";
  out += "#include \"model.hpp\"\n\nnamespace ocr {\nnamespace {\n\n";
  out +=
      "// Ordered by style (0 narrow, 1 wide), then '#', '0' ... '9'. Each entry: aspect, the 15\n";
  out += "// rows of 10 weights, label, style.\n";
  out += "constexpr ModelEntry table[] = {\n";
  char text[64];
  for (const ocr::ModelEntry& entry : table) {
    std::snprintf(text, sizeof text, "    {%.3ff, {{\n", static_cast<double>(entry.aspect));
    out += text;
    for (std::size_t row = 0; row < 15; ++row) {
      out += "        ";
      for (std::size_t column = 0; column < 10; ++column) {
        std::snprintf(text, sizeof text, "%4d,", entry.weights[row * 10 + column]);
        out += text;
      }
      out += "\n";
    }
    std::snprintf(text, sizeof text, "    }}, '%c', %u},\n", entry.label, entry.style);
    out += text;
  }
  out += "};\n\n} // namespace\n\n";
  out += "std::span<const ModelEntry> builtin_model() { return table; }\n\n";
  out += "} // namespace ocr\n";
  return out;
}

} // namespace modelgen
