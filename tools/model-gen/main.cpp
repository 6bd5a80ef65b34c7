// model-gen: makes the built-in template table from FreeType renderings of the template faces,
// chosen so that whole numbers set in those faces are read, and measures a table on faces and
// sizes it was not made from.
//
//   model-gen generate FILE [--faces FONT...] [--threads N] [--report]
//       write the table's source to FILE; with --faces, from the given font files alone
//   model-gen report [--faces FONT...] [--threads N] [--list-wrong]
//       measure the built-in table (Markdown)
//
// Tables learned from a host's labelled captures are made by `quorvel-ocr learn`.
#include "corpus.hpp"
#include "evaluate.hpp"
#include "numbers.hpp"
#include "select.hpp"

#include "learn.hpp"
#include "model.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#ifndef MODELGEN_DIR
#error "MODELGEN_DIR names the folder of the face lists"
#endif

namespace {

using namespace modelgen;

struct Options {
  std::string command;
  std::string file;
  std::vector<std::string> faces; // --faces: a host's own font files
  unsigned threads = 2;
  bool report = false;
  bool list_wrong = false;
};

int usage() {
  std::fprintf(stderr, "usage: model-gen generate FILE [--faces FONT...] [--threads N] [--report]\n"
                       "       model-gen report [--faces FONT...] [--threads N] [--list-wrong]\n");
  return 2;
}

// Rounds of choosing the table, reading the training numbers with it, and weighing up the
// glyphs that lost a number to the table; the table that reads the most numbers is kept. For
// the built-in table further rounds read no more numbers (5869, 5802 and 5842 of 12054 in three
// rounds) and cost minutes, so it takes one; a host's few faces take three.
constexpr int number_rounds = 1;
constexpr int own_face_rounds = 3;
// How much a glyph that lost a number weighs in the choice, against 1 for a pool rendering.
constexpr std::uint32_t mined_weight = 3;
// Numbers per face and size.
constexpr std::size_t training_numbers = 6;
constexpr std::size_t measuring_numbers = 6;
// Render styles of the pool at each size and label.
constexpr std::size_t styles_per_size = 10;

std::vector<Face> template_faces(const Options& options) {
  const std::vector<std::string> paths =
      options.faces.empty() ? read_face_list(std::string(MODELGEN_DIR) + "/faces.txt")
                            : options.faces;
  std::vector<Face> faces = load_faces(paths);
  if (faces.empty())
    throw std::runtime_error("no usable face is left");
  for (const Face& face : faces)
    std::fprintf(stderr, "face %s: digits %.3f wide for their height, style %u\n",
                 face.path.c_str(), static_cast<double>(face.digit_aspect), face.style);
  return faces;
}

std::vector<Face> held_out_faces() {
  const std::vector<std::string> paths =
      read_face_list(std::string(MODELGEN_DIR) + "/held-out.txt");
  return load_faces(paths);
}

// The faces as they are drawn, without the stand-ins of an empty style.
std::vector<Face> real_faces(std::span<const Face> faces) {
  std::vector<Face> real;
  for (const Face& face : faces)
    if (face.k == 1.0f)
      real.push_back(face);
  return real;
}

// Numbers read, with a wrong one outweighing any number of them.
long long number_score(const NumberTally& tally) {
  return static_cast<long long>(tally.total(Fate::read)) -
         1000000LL * static_cast<long long>(tally.total(Fate::wrong));
}

std::vector<ocr::ModelEntry> generate(const Options& options) {
  const std::vector<Face> faces = with_stand_ins(template_faces(options));
  // A table for a host's own few faces can afford every render style at every size, and more
  // numbers.
  const bool own_faces = !options.faces.empty();
  Corpus pool =
      render_corpus(faces, Sizes::pool, template_render_styles(),
                    own_faces ? template_render_styles().size() : styles_per_size, options.threads);
  if (pool.samples.empty())
    throw std::runtime_error("no usable face is left");
  const std::vector<Face> real = real_faces(faces);
  // A stand-in of an empty style only fills the table's shape and is never drawn on a screen:
  // its touching pairs, far narrower than any glyph pair of a real face, would only take its own
  // templates out round after round.
  Corpus pairs = render_touching_pairs(real, template_render_styles(), options.threads);
  const std::size_t touching = pairs.samples.size();
  // A host's own faces can afford a guard against the pieces of their glyphs too.
  if (own_faces)
    for (Sample& piece :
         render_glyph_pieces(real, template_render_styles(), options.threads).samples)
      pairs.samples.push_back(std::move(piece));
  std::fprintf(stderr, "pool: %zu renderings, %zu touching pairs, %zu pieces\n",
               pool.samples.size(), touching, pairs.samples.size() - touching);
  const std::vector<RenderStyle> styles = template_render_styles();
  const std::vector<NumberCase> cases = number_cases(
      real, NumberSizes::training, styles, own_faces ? 4 * training_numbers : training_numbers);
  std::vector<ocr::ModelEntry> best;
  long long best_score = 0;
  const int rounds = own_faces ? own_face_rounds : number_rounds;
  for (int round = 0; round < rounds; ++round) {
    std::vector<ocr::ModelEntry> table = select_table(pool, pairs, options.threads);
    // The glyphs that lost numbers are cut out only when another round will weigh them.
    std::vector<Sample> mined;
    const bool last = round + 1 == rounds;
    const NumberTally tally =
        read_numbers(table, real, cases, options.threads, last ? nullptr : &mined);
    const long long score = number_score(tally);
    std::fprintf(stderr,
                 "numbers round %d: %zu of %zu read, %zu wrong, lost to the table %zu ('#' %zu, "
                 "digit %zu, styles %zu); %zu glyphs weighed up\n",
                 round, tally.total(Fate::read), tally.numbers(), tally.total(Fate::wrong),
                 tally.total(Fate::hash_unread) + tally.total(Fate::digit_unread) +
                     tally.total(Fate::styles_mixed),
                 tally.total(Fate::hash_unread), tally.total(Fate::digit_unread),
                 tally.total(Fate::styles_mixed), mined.size());
    if (best.empty() || score > best_score) {
      best = std::move(table);
      best_score = score;
    }
    for (Sample& sample : mined) {
      sample.weight = mined_weight;
      pool.samples.push_back(std::move(sample));
    }
  }
  if (best_score < 0)
    throw std::runtime_error("every table read a training number wrong");
  return best;
}

// Measures the table; returns how many numbers it read wrong.
std::size_t report(std::span<const ocr::ModelEntry> table, const Options& options) {
  std::size_t wrong = 0;
  const ocr::PlaceCache places(table);
  const std::vector<Face> faces = template_faces(options);
  const std::vector<RenderStyle> styles = evaluation_render_styles();
  if (options.faces.empty()) {
    const std::vector<Face> held_out = held_out_faces();
    std::cout << "### Whole numbers, held-out faces\n\n";
    const NumberTally numbers = read_numbers(
        table, held_out, number_cases(held_out, NumberSizes::measuring, styles, measuring_numbers),
        options.threads, nullptr);
    wrong += numbers.total(Fate::wrong);
    print_numbers(std::cout, numbers, held_out);
    std::cout << "### Glyphs, held-out faces\n\n";
    const Corpus glyphs =
        render_corpus(held_out, Sizes::odd, styles, styles.size(), options.threads);
    const Tally tally =
        evaluate(table, places, glyphs, held_out, "held-out", options.list_wrong, options.threads);
    print_tally(std::cout, tally);
    print_styles(std::cout, tally, held_out);
  }
  std::cout << "### Whole numbers, template faces at other sizes and looks\n\n";
  const NumberTally numbers = read_numbers(
      table, faces, number_cases(faces, NumberSizes::measuring, styles, measuring_numbers),
      options.threads, nullptr);
  wrong += numbers.total(Fate::wrong);
  print_numbers(std::cout, numbers, faces);
  std::cout << "### Glyphs, template faces at unused sizes\n\n";
  const Corpus unused = render_corpus(faces, Sizes::unused, styles, 2, options.threads);
  const Tally tally =
      evaluate(table, places, unused, faces, "template faces", options.list_wrong, options.threads);
  print_tally(std::cout, tally);
  print_styles(std::cout, tally, faces);
  return wrong;
}

// A table that reads a number wrong fails its measurement, as it fails its generation.
int report_status(std::size_t wrong) {
  if (wrong == 0)
    return 0;
  std::fprintf(stderr, "model-gen: the table reads %zu numbers wrong\n", wrong);
  return 1;
}

int run(const Options& options) {
  if (options.command == "generate") {
    const std::vector<ocr::ModelEntry> table = generate(options);
    const std::string how = "Built-in template table: made by tools/model-gen from FreeType " +
                            freetype_version() + " renderings of the template faces.";
    quorvel::learn::write_table_source(options.file, table, how);
    return options.report ? report_status(report(table, options)) : 0;
  }
  if (options.command == "report")
    return report_status(report(ocr::builtin_model(), options));
  return usage();
}

} // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<std::string> args(argv + 1, argv + argc);
  bool in_faces = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--threads" && i + 1 < args.size()) {
      options.threads = static_cast<unsigned>(std::stoul(args[++i]));
      in_faces = false;
    } else if (args[i] == "--report") {
      options.report = true;
      in_faces = false;
    } else if (args[i] == "--list-wrong") {
      options.list_wrong = true;
      in_faces = false;
    } else if (args[i] == "--faces") {
      in_faces = true;
    } else if (in_faces) {
      options.faces.push_back(args[i]);
    } else if (options.command.empty()) {
      options.command = args[i];
    } else if (options.file.empty()) {
      options.file = args[i];
    } else {
      return usage();
    }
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
