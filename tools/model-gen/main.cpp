// model-gen: makes the built-in template table from FreeType renderings of the template faces,
// and measures a table on faces and sizes it was not made from.
//
//   model-gen generate FILE [--threads N] [--report]   write the table's source to FILE
//   model-gen report [--threads N] [--list-wrong]      measure the built-in table (Markdown)
#include "corpus.hpp"
#include "emit.hpp"
#include "evaluate.hpp"
#include "select.hpp"

#include "model.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace modelgen;

struct Options {
  std::string command;
  std::string file;
  unsigned threads = 2;
  bool report = false;
  bool list_wrong = false;
};

int usage() {
  std::fprintf(stderr, "usage: model-gen generate FILE [--threads N] [--report]\n"
                       "       model-gen report [--threads N] [--list-wrong]\n");
  return 2;
}

void report(std::span<const ocr::ModelEntry> table, const Options& options) {
  const ocr::PlaceCache places(table);
  std::cout << "Held-out faces (never in the table), glyph heights 9 to 40:\n\n";
  const Corpus held_out = render_corpus(evaluation_faces, Sizes::all, evaluation_render_styles(),
                                        false, options.threads);
  const Tally held_out_tally = evaluate(table, places, held_out, evaluation_faces, "held-out",
                                        options.list_wrong, options.threads);
  print_tally(std::cout, held_out_tally);
  std::cout << "Style agreement of the held-out faces:\n\n";
  print_styles(std::cout, held_out_tally, evaluation_faces);
  std::cout << "Template faces at the sizes the templates were not made from (odd pixels per "
               "em):\n\n";
  const Corpus unused =
      render_corpus(template_faces, Sizes::odd, evaluation_render_styles(), true, options.threads);
  const Tally unused_tally = evaluate(table, places, unused, template_faces, "template faces",
                                      options.list_wrong, options.threads);
  print_tally(std::cout, unused_tally);
  std::cout << "Style agreement of the template faces at unused sizes:\n\n";
  print_styles(std::cout, unused_tally, template_faces);
}

int run(const Options& options) {
  if (options.command == "generate") {
    const Corpus pool =
        render_corpus(template_faces, Sizes::even, template_render_styles(), true, options.threads);
    std::fprintf(stderr, "pool: %zu renderings\n", pool.samples.size());
    const std::vector<ocr::ModelEntry> table = select_table(pool, options.threads);
    const std::string how = "Built-in template table: made by tools/model-gen from FreeType " +
                            freetype_version() + " renderings of the template faces.";
    std::ofstream out(options.file, std::ios::binary);
    out << model_source(table, how);
    if (!out.flush())
      throw std::runtime_error("cannot write " + options.file);
    if (options.report)
      report(table, options);
    return 0;
  }
  if (options.command == "report") {
    report(ocr::builtin_model(), options);
    return 0;
  }
  return usage();
}

} // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--threads" && i + 1 < args.size())
      options.threads = static_cast<unsigned>(std::stoul(args[++i]));
    else if (args[i] == "--report")
      options.report = true;
    else if (args[i] == "--list-wrong")
      options.list_wrong = true;
    else if (options.command.empty())
      options.command = args[i];
    else if (options.file.empty())
      options.file = args[i];
    else
      return usage();
  }
  if (options.command == "generate" && options.file.empty())
    return usage();
  try {
    return run(options);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "model-gen: %s\n", failure.what());
    return 1;
  }
}
