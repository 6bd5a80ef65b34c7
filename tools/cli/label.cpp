#include "label.hpp"

#include "explain.hpp"
#include "label_page.hpp"
#include "learn.hpp"
#include "reading.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvel::cli {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using json = nlohmann::ordered_json;

namespace {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

bool is_capture_file(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".png" || extension == ".bmp" || extension == ".jpg" || extension == ".jpeg";
}

const char* content_type_of(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".png")
    return "image/png";
  if (extension == ".bmp")
    return "image/bmp";
  return "image/jpeg";
}

// Whether `inner` (canonical) lies in `folder` (canonical).
bool lies_in(const fs::path& inner, const fs::path& folder) {
  const auto [end, _] = std::mismatch(folder.begin(), folder.end(), inner.begin(), inner.end());
  return end == folder.end();
}

// Whether the file, or a folder between `root` and it, is a link of Windows (a symbolic link or a
// junction): the C++ library there does not resolve them, so such a capture is left out.
bool passes_windows_link([[maybe_unused]] const fs::path& root,
                         [[maybe_unused]] const fs::path& file) {
#ifdef _WIN32
  for (fs::path at = file; at != root && at.has_relative_path(); at = at.parent_path()) {
    const DWORD attributes = GetFileAttributesW(at.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      return true;
  }
#endif
  return false;
}

const char* outcome_name(learn::Outcome outcome) {
  switch (outcome) {
  case learn::Outcome::read:
    return "read";
  case learn::Outcome::refused:
    return "refused";
  case learn::Outcome::wrong:
    return "wrong";
  case learn::Outcome::not_found:
    break;
  }
  return "not_found";
}

json coverage_json(const std::vector<learn::SizeCoverage>& coverage) {
  json sizes = json::array();
  for (const learn::SizeCoverage& c : coverage)
    sizes.push_back({{"sign", {c.sign_width, c.sign_height}},
                     {"digit_height", c.digit_height},
                     {"shown", std::string(c.shown.begin(), c.shown.end())},
                     {"missing", std::string(c.missing.begin(), c.missing.end())},
                     {"labels", c.ids}});
  return sizes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error(path.string() + ": cannot open");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<std::int32_t> to_int(std::string_view text) {
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// The query's fields, decoded; nothing when one is malformed.
std::optional<std::map<std::string, std::string>> parse_query(std::string_view query) {
  std::map<std::string, std::string> fields;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    const auto key = percent_decode(pair.substr(0, eq));
    const auto value =
        percent_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!key || !value)
      return std::nullopt;
    fields[*key] = *value;
  }
  return fields;
}

bool is_digits(const std::string& text) {
  return !text.empty() && text.size() <= 6 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class LabelServer {
public:
  explicit LabelServer(const LabelOptions& options)
      : folder_(fs::canonical(options.folder)),
        labels_path_(options.labels.empty() ? folder_ / "labels.jsonl"
                                            : fs::absolute(options.labels)),
        library_(options.library.empty() ? std::nullopt : std::optional<fs::path>(options.library)),
        captures_(list_captures(folder_)) {
    if (fs::exists(labels_path_))
      load_labels();
  }

  const fs::path& labels_path() const { return labels_path_; }
  std::size_t capture_count() const { return captures_.size(); }

  Response handle(const Request& request, std::uint16_t port) {
    try {
      return route(request, port);
    } catch (const std::exception& error) {
      return reply(request, http::status::internal_server_error, json{{"error", error.what()}});
    }
  }

private:
  Response route(const Request& request, std::uint16_t port) {
    // A page of another site must not reach the captures through the browser: only this
    // address, by name or number, and no request sent from another origin's page.
    const std::string host(request[http::field::host]);
    const std::string port_text = std::to_string(port);
    if (host != "127.0.0.1:" + port_text && host != "localhost:" + port_text)
      return text(request, http::status::forbidden, "forbidden");
    const auto origin = request.find(http::field::origin);
    if (origin != request.end() && std::string(origin->value()) != "http://" + host)
      return text(request, http::status::forbidden, "forbidden");

    const std::string_view target(request.target().data(), request.target().size());
    const std::size_t question = target.find('?');
    const auto path = percent_decode(target.substr(0, question));
    const auto query = parse_query(
        question == std::string_view::npos ? std::string_view{} : target.substr(question + 1));
    if (!path || !query)
      return text(request, http::status::bad_request, "malformed request");

    const bool get = request.method() == http::verb::get;
    if (get && *path == "/")
      return page(request, label_page_html, "text/html; charset=utf-8");
    if (get && *path == "/label.js")
      return page(request, label_page_js, "text/javascript; charset=utf-8");
    if (get && *path == "/label.css")
      return page(request, label_page_css, "text/css; charset=utf-8");
    if (get && path->starts_with("/captures/"))
      return capture_file(request, path->substr(10));
    if (get && *path == "/api/captures")
      return reply(request, http::status::ok, state());
    if (get && *path == "/api/explain")
      return explain_at(request, *query);
    // Changes come as JSON only: a form of another site cannot send it without asking first.
    if (request.method() == http::verb::post &&
        request[http::field::content_type] == "application/json") {
      if (*path == "/api/label")
        return set_label(request);
      if (*path == "/api/learn")
        return learn_labels(request);
    }
    return text(request, http::status::not_found, "not found");
  }

  static Response text(const Request& request, http::status status, std::string body) {
    Response response{status, request.version()};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::move(body);
    return response;
  }

  static Response reply(const Request& request, http::status status, const json& body) {
    Response response{status, request.version()};
    response.set(http::field::content_type, "application/json");
    response.set(http::field::cache_control, "no-store");
    response.body() = body.dump();
    return response;
  }

  static Response page(const Request& request, std::string_view body, const char* type) {
    Response response{http::status::ok, request.version()};
    response.set(http::field::content_type, type);
    response.body() = std::string(body);
    return response;
  }

  // Only a listed capture is served, whatever the path names.
  Response capture_file(const Request& request, const std::string& id) {
    const auto found = captures_.find(id);
    if (found == captures_.end())
      return text(request, http::status::not_found, "not found");
    Response response{http::status::ok, request.version()};
    response.set(http::field::content_type, content_type_of(found->second));
    response.set(http::field::cache_control, "max-age=3600");
    response.body() = read_file(found->second);
    return response;
  }

  ReadRequest request_for(const std::string& id, std::array<std::int32_t, 2> point) const {
    ReadRequest request;
    request.captures = {captures_.at(id).string()};
    request.point = point;
    return request;
  }

  Response explain_at(const Request& request, const std::map<std::string, std::string>& query) {
    const auto id = query.find("id");
    const auto x = query.find("x");
    const auto y = query.find("y");
    if (id == query.end() || x == query.end() || y == query.end() || !to_int(x->second) ||
        !to_int(y->second))
      return text(request, http::status::bad_request, "explain needs id, x and y");
    if (!captures_.contains(id->second))
      return text(request, http::status::not_found, "not found");
    const ReadRequest read = request_for(id->second, {*to_int(x->second), *to_int(y->second)});
    const auto table = current_table();
    const ExplainedReading reading = table ? explain(read, ocr::Classifier{*table}) : explain(read);
    json body = explanation_json(reading);
    // The digits as the built-in table reads them (it has read nothing wrong on any set): the
    // page offers them as the label, whichever table it shows.
    body["digits"] = to_json(read, read_captures(read))["digits"];
    body["table"] = table ? "learned" : "built-in";
    body["capture"] = id->second;
    body.erase("captures");
    body["width"] = reading.image.width;
    body["height"] = reading.image.height;
    return reply(request, http::status::ok, body);
  }

  Response set_label(const Request& request) {
    const json body = json::parse(request.body(), nullptr, false);
    if (!body.is_object() || !body.contains("id") || !body["id"].is_string())
      return text(request, http::status::bad_request, "a label needs the capture's id");
    const std::string id = body["id"];
    if (!captures_.contains(id))
      return text(request, http::status::not_found, "not found");
    std::lock_guard lock(mutex_);
    const json digits = body.value("digits", json(""));
    if (digits == "") {
      labels_.erase(id);
    } else {
      const json point = body.value("point", json());
      if (!digits.is_string() || !is_digits(digits.get<std::string>()) || !point.is_array() ||
          point.size() != 2 || !point[0].is_number_integer() || !point[1].is_number_integer())
        return text(request, http::status::bad_request, "a label is a point and 1 to 6 digits");
      const std::array<std::int32_t, 2> at{point[0].get<std::int32_t>(),
                                           point[1].get<std::int32_t>()};
      auto [label, added] = labels_.try_emplace(id);
      if (added) {
        label->second.id = id;
        label->second.request = request_for(id, at);
      } else if (label->second.request.point != at) {
        // A box given for another point need not be this number's.
        label->second.request.point = at;
        label->second.box.reset();
      }
      label->second.digits = digits.get<std::string>();
    }
    save_labels();
    return reply(request, http::status::ok, state_locked());
  }

  std::shared_ptr<const std::vector<ocr::ModelEntry>> current_table() {
    std::lock_guard lock(mutex_);
    return learned_;
  }

  // Learns from the labels, reads each with the learned table, and writes the tuned library
  // beside the labels file when no label is read wrong; the page then shows the learned table.
  Response learn_labels(const Request& request) {
    std::vector<learn::Label> labels;
    {
      std::lock_guard lock(mutex_);
      labels = all_labels();
      save_labels();
    }
    if (labels.empty())
      return text(request, http::status::bad_request, "no labels to learn from yet");
    const learn::LearnReport report = learn::learn(labels);
    json body;
    std::size_t read = 0, refused = 0, wrong = 0, not_found = 0;
    json outcomes = json::array();
    for (const learn::LabelOutcome& o : report.outcomes) {
      read += o.outcome == learn::Outcome::read;
      refused += o.outcome == learn::Outcome::refused;
      wrong += o.outcome == learn::Outcome::wrong;
      not_found += o.outcome == learn::Outcome::not_found;
      const auto label = std::find_if(labels.begin(), labels.end(),
                                      [&](const learn::Label& l) { return l.id == o.id; });
      outcomes.push_back({{"id", o.id},
                          {"digits", label != labels.end() ? label->digits : ""},
                          {"outcome", outcome_name(o.outcome)},
                          {"text", learn::outcome_in_words(o)}});
    }
    json left_out = json::array();
    for (const learn::LeftOut& l : report.left_out)
      left_out.push_back({{"id", l.id},
                          {"glyph", l.label == 0 ? json(nullptr) : json(std::string(1, l.label))},
                          {"why", l.why}});
    std::string written;
    std::string summary = std::to_string(read) + " read, " + std::to_string(refused) +
                          " refused, " + std::to_string(wrong) + " wrong, " +
                          std::to_string(not_found) + " not found of " +
                          std::to_string(labels.size()) + " labels; " +
                          std::to_string(report.glyphs) + " glyphs learned. ";
    if (!report.guard_passed || report.table.empty()) {
      summary += report.table.empty() ? "No glyph could be learned: no library written."
                                      : "A label is read wrong: no library written.";
    } else if (!library_) {
      summary += "No library beside the tool: start the page with --library LIB to write the "
                 "tuned copy.";
    } else {
      const fs::path out = labels_path_.parent_path() / library_->filename();
      learn::write_tuned_library(*library_, out, report.table);
      written = out.string();
      summary += "The tuned library:";
    }
    if (report.guard_passed && !report.table.empty()) {
      std::lock_guard lock(mutex_);
      learned_ = std::make_shared<const std::vector<ocr::ModelEntry>>(report.table);
    }
    body["summary"] = summary;
    body["read"] = read;
    body["refused"] = refused;
    body["wrong"] = wrong;
    body["not_found"] = not_found;
    body["guard_passed"] = report.guard_passed;
    body["labels_file"] = labels_path_.string();
    body["written"] = written.empty() ? json(nullptr) : json(written);
    body["labels"] = std::move(outcomes);
    body["left_out"] = std::move(left_out);
    body["coverage"] = coverage_json(report.coverage);
    return reply(request, http::status::ok, body);
  }

  json state() {
    std::lock_guard lock(mutex_);
    return state_locked();
  }

  json state_locked() const {
    json captures = json::array();
    for (const auto& [id, path] : captures_) {
      json capture{{"id", id}};
      const auto label = labels_.find(id);
      if (label != labels_.end())
        capture["label"] = {{"point", label->second.request.point},
                            {"digits", label->second.digits}};
      captures.push_back(std::move(capture));
    }
    return {{"folder", folder_.string()},
            {"labels_file", labels_path_.string()},
            {"library", library_ ? json(library_->string()) : json(nullptr)},
            {"table", learned_ ? "learned" : "built-in"},
            {"captures", std::move(captures)}};
  }

  // The labels of one capture of this folder are the page's to show and change; the others
  // (captures elsewhere, several captures) are kept as they stand and written back, so that the
  // page never loses a label it does not show.
  void load_labels() {
    for (learn::Label& label : learn::load_labels(labels_path_)) {
      std::error_code error;
      const fs::path capture = fs::canonical(label.request.captures.front(), error);
      const auto listed = std::find_if(captures_.begin(), captures_.end(),
                                       [&](const auto& c) { return c.second == capture; });
      if (!error && label.request.captures.size() == 1 && listed != captures_.end() &&
          !labels_.contains(listed->first)) {
        label.id = listed->first;
        labels_[listed->first] = std::move(label);
      } else {
        kept_.push_back(std::move(label));
      }
    }
  }

  std::vector<learn::Label> all_labels() const {
    std::vector<learn::Label> labels = kept_;
    for (const auto& [id, label] : labels_)
      labels.push_back(label);
    return labels;
  }

  // Written beside and then moved over the labels file: a crash while writing leaves the old one.
  void save_labels() const {
    fs::path temporary = labels_path_;
    temporary += ".tmp";
    learn::save_labels(temporary, all_labels());
    fs::rename(temporary, labels_path_);
  }

  fs::path folder_;
  fs::path labels_path_;
  std::optional<fs::path> library_;
  std::map<std::string, fs::path> captures_;
  std::mutex mutex_;
  std::map<std::string, learn::Label> labels_; // by capture id
  std::vector<learn::Label> kept_;
  // The table learned last, once no label was read wrong with it; the page's readings use it.
  std::shared_ptr<const std::vector<ocr::ModelEntry>> learned_;
};

void serve_connection(tcp::socket socket, LabelServer& server, std::uint16_t port) {
  beast::error_code error;
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    http::read(socket, buffer, parser, error);
    if (error)
      break;
    const Request request = parser.release();
    Response response = server.handle(request, port);
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    http::write(socket, response, error);
    if (error || !response.keep_alive())
      break;
  }
  socket.shutdown(tcp::socket::shutdown_send, error);
}

} // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    unsigned value = 0;
    if (i + 2 >= text.size())
      return std::nullopt;
    const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (error != std::errc{} || end != text.data() + i + 3 || value == 0)
      return std::nullopt;
    decoded += static_cast<char>(value);
    i += 2;
  }
  return decoded;
}

std::map<std::string, fs::path> list_captures(const fs::path& folder) {
  const fs::path root = fs::canonical(folder);
  std::map<std::string, fs::path> captures;
  for (auto entry =
           fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
       entry != fs::recursive_directory_iterator(); ++entry) {
    std::error_code error;
    if (!entry->is_regular_file(error) || !is_capture_file(entry->path()))
      continue;
    const fs::path real = fs::canonical(entry->path(), error);
    if (error || !lies_in(real, root) || passes_windows_link(root, entry->path()))
      continue;
    captures.emplace(fs::relative(entry->path(), root).generic_string(), real);
  }
  return captures;
}

void serve_label_page(const LabelOptions& options) {
  if (!fs::is_directory(options.folder))
    throw std::runtime_error(options.folder.string() + ": not a folder");
  LabelServer server(options);
  asio::io_context context;
  tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), options.port});
  const std::uint16_t port = acceptor.local_endpoint().port();
  std::cout << "serving " << server.capture_count() << " captures of " << options.folder.string()
            << ", labels in " << server.labels_path().string() << "\nopen http://127.0.0.1:" << port
            << "/" << std::endl;
  for (;;) {
    tcp::socket socket(context);
    acceptor.accept(socket);
    // One thread per connection: the browser keeps several open while it loads the pictures.
    std::thread(serve_connection, std::move(socket), std::ref(server), port).detach();
  }
}

} // namespace quorvel::cli
