// quorvel-ocr: reads numbers from capture files on the command line.
//   quorvel-ocr --version
//   quorvel-ocr read CAPTURE... --point X,Y [--region X,Y,W,H] [--reference-height N] [--json]
//   quorvel-ocr batch MANIFEST|DIR [--point X,Y] [...] [-o OUT.jsonl] [--jobs N]
//                     [--first N] [--count N]
//   quorvel-ocr explain CAPTURE... --point X,Y [--region X,Y,W,H] [-o OVERLAY.png] [--json]
//     (without --json: the outcome, the deciding rule in words and its id)
//   quorvel-ocr learn LABELS.jsonl -o OUT [--library LIB] [--check LABELS.jsonl] [--table FILE.cpp]
//   quorvel-ocr label FOLDER [--port N] [--labels FILE] [--library LIB]
#include "explain.hpp"
#include "label.hpp"
#include "learn.hpp"
#include "reading.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace fs = std::filesystem;
using namespace quorvel::cli;

namespace {

struct Options {
  std::vector<std::string> captures;
  std::string point;
  std::string region;
  std::int32_t reference_height = 0;
  bool json = false;
  std::string batch_input;
  std::string output;
  unsigned jobs = 0;
  std::size_t first = 0;
  std::optional<std::size_t> count;
  std::string labels;  // learn
  std::string library; // learn --library
  std::string check;   // learn --check
  std::string table;   // learn --table
};

ReadRequest request_from(const Options& options, std::vector<std::string> captures) {
  ReadRequest request;
  request.captures = std::move(captures);
  request.point = parse_numbers<2>(options.point);
  if (!options.region.empty())
    request.region = parse_numbers<4>(options.region);
  request.reference_height = options.reference_height;
  return request;
}

// One request per manifest line ({"captures": [...], "point": [x, y], "region": [...],
// "reference_height": n}), paths relative to the manifest; or one per image in a folder.
std::vector<ReadRequest> batch_requests(const Options& options) {
  std::vector<ReadRequest> requests;
  const fs::path input = options.batch_input;
  if (fs::is_directory(input)) {
    if (options.point.empty())
      throw std::runtime_error("a folder needs --point for its captures");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(input)) {
      std::string extension = entry.path().extension().string();
      std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
      if (entry.is_regular_file() && (extension == ".png" || extension == ".bmp" ||
                                      extension == ".jpg" || extension == ".jpeg"))
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files)
      requests.push_back(request_from(options, {file.string()}));
    return requests;
  }
  for_each_line(input, "manifest", [&](const std::string& line, std::size_t number) {
    try {
      requests.push_back(
          request_from_json(nlohmann::json::parse(line), input.parent_path().string()));
    } catch (const nlohmann::json::exception& error) {
      throw std::runtime_error(input.string() + " line " + std::to_string(number) + ": " +
                               error.what());
    }
  });
  return requests;
}

int run_read(const Options& options) {
  const ReadRequest request = request_from(options, options.captures);
  const ReadResult result = read_captures(request);
  if (options.json)
    std::cout << to_json(request, result).dump() << "\n";
  else
    std::cout << describe(result) << "\n";
  return result.return_code == 0 ? 0 : 3;
}

int run_explain(const Options& options) {
  const ReadRequest request = request_from(options, options.captures);
  const ExplainedReading reading = explain(request);
  if (!options.output.empty())
    draw_explanation(reading, options.output);
  if (options.json)
    std::cout << explanation_json(reading).dump() << "\n";
  else
    std::cout << reading.explanation.outcome << "\n"
              << reading.explanation.reason << "\n"
              << "rule: " << reading.explanation.rule << "\n";
  return 0;
}

int run_batch(const Options& options) {
  std::vector<ReadRequest> requests = batch_requests(options);
  // One part of the batch, for spreading it over processes or machines (python -m quorvel_ocr
  // batch): its lines are those the whole batch writes for these entries.
  requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                          options.first, requests.size())));
  if (options.count && *options.count < requests.size())
    requests.resize(*options.count);
  std::vector<std::string> lines(requests.size());
  std::atomic<std::size_t> next{0}, done{0};
  std::atomic<bool> failed_call{false};
  const bool show_progress = isatty(STDERR_FILENO) != 0;
  std::mutex progress;
  auto draw_progress = [&](std::size_t finished) {
    constexpr std::size_t bar = 30;
    const std::size_t filled = requests.empty() ? bar : finished * bar / requests.size();
    std::lock_guard lock(progress);
    std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                 std::string(bar - filled, ' ').c_str(), finished, requests.size());
    std::fflush(stderr);
  };

  // Calls are independent: a pool of workers takes the requests one by one.
  auto work = [&] {
    for (std::size_t i = next++; i < requests.size(); i = next++) {
      nlohmann::ordered_json json;
      try {
        const ReadResult result = read_captures(requests[i]);
        json = to_json(requests[i], result);
        failed_call = failed_call || result.return_code != 0;
      } catch (const std::exception& error) {
        json["captures"] = requests[i].captures;
        json["error"] = error.what();
        failed_call = true;
      }
      lines[i] = json.dump();
      const std::size_t finished = ++done;
      if (show_progress)
        draw_progress(finished);
    }
  };
  const unsigned jobs =
      options.jobs > 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < jobs; ++j)
    workers.emplace_back(work);
  for (std::thread& worker : workers)
    worker.join();
  if (show_progress)
    std::fprintf(stderr, "\n");

  std::ofstream file;
  if (!options.output.empty()) {
    file.open(options.output);
    if (!file)
      throw std::runtime_error(options.output + ": cannot write");
  }
  std::ostream& out = options.output.empty() ? std::cout : file;
  for (const std::string& line : lines)
    out << line << "\n";
  return failed_call ? 3 : 0;
}

// The library a tuned copy is made of when none is given: the one beside the tool, as the
// Windows archive ships them.
#ifdef _WIN32
constexpr const char* library_name = "quorvel_ocr_ffi.dll";
fs::path tool_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0)
      return {};
    if (length < path.size()) {
      path.resize(length);
      return fs::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}
#else
constexpr const char* library_name = "libquorvel_ocr_ffi.so";
fs::path tool_folder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path{} : self.parent_path();
}
#endif

std::optional<fs::path> library_beside_tool() {
  const fs::path folder = tool_folder();
  if (!folder.empty() && fs::is_regular_file(folder / library_name))
    return folder / library_name;
  return std::nullopt;
}

fs::path library_to_tune(const Options& options) {
  if (!options.library.empty())
    return options.library;
  if (const auto beside = library_beside_tool())
    return *beside;
  throw std::runtime_error("no " + std::string(library_name) + " beside the tool (in " +
                           tool_folder().string() +
                           "): pass --library with the library to make a tuned copy of");
}

// Prints each label's outcome; returns how many were read wrong.
std::size_t print_outcomes(const char* title,
                           std::span<const quorvel::learn::LabelOutcome> outcomes) {
  std::size_t counts[4] = {};
  std::cout << title << "\n";
  for (const quorvel::learn::LabelOutcome& outcome : outcomes) {
    ++counts[static_cast<std::size_t>(outcome.outcome)];
    std::cout << "  " << outcome.id << ": " << quorvel::learn::outcome_in_words(outcome) << "\n";
  }
  std::cout << "  " << outcomes.size() << " labels: " << counts[0] << " read, " << counts[1]
            << " refused, " << counts[2] << " nothing found, " << counts[3] << " wrong\n\n";
  return counts[3];
}

int run_learn(const Options& options) {
  if (options.output.empty() && options.table.empty())
    throw std::runtime_error("learn writes a tuned copy of the library (-o OUT), the table's "
                             "source (--table FILE.cpp) or both");
  // The library is found before the learning, so that a wrong path costs no time.
  const fs::path library = options.output.empty() ? fs::path{} : library_to_tune(options);
  const std::vector<quorvel::learn::Label> labels = quorvel::learn::load_labels(options.labels);
  const std::vector<quorvel::learn::Label> check = options.check.empty()
                                                       ? std::vector<quorvel::learn::Label>{}
                                                       : quorvel::learn::load_labels(options.check);
  const quorvel::learn::LearnReport report = quorvel::learn::learn(labels, check);

  std::cout << "learned " << report.glyphs << " glyphs from " << report.captures << " captures of "
            << labels.size() << " labels\n\n";
  if (!report.left_out.empty()) {
    std::cout << "left out\n";
    for (const quorvel::learn::LeftOut& left : report.left_out) {
      std::cout << "  " << left.id << ", " << left.capture << ": ";
      if (left.glyph)
        std::cout << "'" << left.label << "' (glyph " << *left.glyph << "): ";
      std::cout << left.why << "\n";
    }
    std::cout << "\n";
  }
  if (report.table.empty())
    throw std::runtime_error("no glyph could be learned from " + options.labels +
                             "; nothing written");
  // Hinting draws every size anew: a digit a size does not show is read there only as far as
  // its glyphs of other sizes fit, so these are the numbers to label next.
  std::cout << "size ('#' box, digits' height): labels; digits shown; digits not shown\n";
  for (const quorvel::learn::SizeCoverage& size : report.coverage) {
    std::cout << "  " << size.sign_width << "x" << size.sign_height << " px, " << size.digit_height
              << " px: " << size.ids.size() << "; "
              << std::string(size.shown.begin(), size.shown.end()) << "; "
              << (size.missing.empty() ? "-"
                                       : std::string(size.missing.begin(), size.missing.end()))
              << "\n";
  }
  std::cout << "\n";
  std::size_t wrong = print_outcomes("the labels, read with the learned table", report.outcomes);
  if (!check.empty())
    wrong +=
        print_outcomes("the labels checked, read with the learned table", report.check_outcomes);
  if (!report.guard_passed)
    throw std::runtime_error("the learned table reads " + std::to_string(wrong) +
                             " labelled numbers wrong (a wrong label?); nothing written");
  if (!options.table.empty()) {
    quorvel::learn::write_table_source(options.table, report.table,
                                       "Template table learned by quorvel-ocr learn from " +
                                           fs::path(options.labels).filename().string() + ".");
    std::cout << "table source written to " << options.table << "\n";
  }
  if (!options.output.empty()) {
    quorvel::learn::write_tuned_library(library, options.output, report.table);
    std::cout << "tuned copy of " << library.string() << " written to " << options.output << "\n";
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Reads the printed number \"#\" + 1 to 6 digits nearest a point of screen captures."};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("quorvel-ocr ") + QUORVEL_VERSION);
  // The same options on every system: on Windows, CLI11 would otherwise take "/..." for an option,
  // and an absolute path given with slashes would be lost.
  app.allow_windows_style_options(false);
  Options options;

  CLI::App* read =
      app.add_subcommand("read", "read the number nearest a point of one to eight captures");
  read->add_option("captures", options.captures, "capture files (PNG, BMP, JPEG) of the same size")
      ->required()
      ->check(CLI::ExistingFile);
  read->add_option("--point", options.point, "the point of interest, X,Y")->required();
  read->add_option("--region", options.region, "the region of interest, X,Y,W,H (default: all)");
  read->add_option("--reference-height", options.reference_height,
                   "reference height for the stroke width (default: the capture height)");
  read->add_flag("--json", options.json, "print one JSON object with every answer field");

  CLI::App* batch = app.add_subcommand("batch", "read many captures on all cores, JSON Lines out");
  batch
      ->add_option("input", options.batch_input,
                   "a manifest (JSON Lines: captures, point, region, reference_height) or a "
                   "folder of captures")
      ->required()
      ->check(CLI::ExistingPath);
  batch->add_option("--point", options.point, "the point for every capture of a folder, X,Y");
  batch->add_option("--region", options.region, "the region for every capture of a folder");
  batch->add_option("--reference-height", options.reference_height, "reference height");
  batch->add_option("-o,--output", options.output, "write the JSON Lines here (default: stdout)");
  batch->add_option("--jobs", options.jobs, "worker threads (default: one per core)");
  batch->add_option("--first", options.first, "read from this entry on (default 0, the first)");
  batch->add_option("--count", options.count, "read at most this many entries (default: all)");

  CLI::App* explain_view =
      app.add_subcommand("explain", "draw what the reading saw and why it answered as it did");
  explain_view
      ->add_option("captures", options.captures,
                   "one to eight capture files of the same size; the picture shows the first")
      ->required()
      ->check(CLI::ExistingFile);
  explain_view->add_option("--point", options.point, "the point of interest, X,Y")->required();
  explain_view->add_option("--region", options.region, "the region of interest, X,Y,W,H");
  explain_view->add_option("--reference-height", options.reference_height, "reference height");
  explain_view->add_option("-o,--output", options.output, "the annotated picture (PNG)");
  explain_view->add_flag("--json", options.json,
                         "print the trace as JSON: glyphs, readings from each '#', the deciding "
                         "step");

  CLI::App* learn = app.add_subcommand(
      "learn", "learn the template table from labelled captures and write a tuned copy of the "
               "library that carries it");
  learn
      ->add_option("labels", options.labels,
                   "the labels (JSON Lines: captures, point, digits, optional box [x, y, width, "
                   "height], region, reference_height)")
      ->required()
      ->check(CLI::ExistingFile);
  learn->add_option("-o,--output", options.output,
                    "write the tuned copy of the library here (the library is never changed)");
  learn
      ->add_option("--library", options.library,
                   std::string("the library to make the copy of (default: ") + library_name +
                       " beside the tool)")
      ->check(CLI::ExistingFile);
  learn
      ->add_option("--check", options.check,
                   "more labels to read with the learned table: one read wrong writes nothing")
      ->check(CLI::ExistingFile);
  learn->add_option("--table", options.table,
                    "also write the table's source, for a build with -DQUORVEL_MODEL_SOURCE");

  LabelOptions label_options;
  std::string label_folder, labels_file, library;
  CLI::App* label = app.add_subcommand(
      "label", "serve a page on 127.0.0.1 to label the captures of a folder and learn from them");
  label->add_option("folder", label_folder, "the folder of captures (PNG, BMP, JPEG)")
      ->required()
      ->check(CLI::ExistingDirectory);
  label->add_option("--port", label_options.port, "the port (default: a free one)");
  label->add_option("--labels", labels_file, "the labels file (default: FOLDER/labels.jsonl)");
  label
      ->add_option("--library", library,
                   std::string("the library to make the tuned copy of (default: ") + library_name +
                       " beside the tool)")
      ->check(CLI::ExistingFile);

  CLI11_PARSE(app, argc, argv);
  try {
    if (*read)
      return run_read(options);
    if (*learn)
      return run_learn(options);
    if (*explain_view)
      return run_explain(options);
    if (*label) {
      label_options.folder = label_folder;
      label_options.labels = labels_file;
      label_options.library =
          library.empty() ? library_beside_tool().value_or(fs::path{}) : fs::path(library);
      serve_label_page(label_options);
      return 0;
    }
    return run_batch(options);
  } catch (const std::exception& error) {
    std::cerr << "quorvel-ocr: " << error.what() << "\n";
    return 2;
  }
}
