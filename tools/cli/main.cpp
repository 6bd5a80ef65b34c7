// quorvel-ocr: reads numbers from capture files on the command line.
//   quorvel-ocr read CAPTURE... --point X,Y [--region X,Y,W,H] [--reference-height N] [--json]
//   quorvel-ocr batch MANIFEST|DIR [--point X,Y] [...] [-o OUT.jsonl] [--jobs N]
//   quorvel-ocr explain CAPTURE... --point X,Y [--region X,Y,W,H] [-o OVERLAY.png] [--json]
//     (without --json: the outcome, the deciding rule in words and its id)
#include "explain.hpp"
#include "reading.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>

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
  const std::vector<ReadRequest> requests = batch_requests(options);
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

} // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Reads the printed number \"#\" + 1 to 6 digits nearest a point of screen captures."};
  app.require_subcommand(1);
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

  CLI11_PARSE(app, argc, argv);
  try {
    if (*read)
      return run_read(options);
    if (*explain_view)
      return run_explain(options);
    return run_batch(options);
  } catch (const std::exception& error) {
    std::cerr << "quorvel-ocr: " << error.what() << "\n";
    return 2;
  }
}
