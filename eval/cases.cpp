/*
 * Turns a line-based JSON manifest into evaluation cases and grades a reader's answers against
 * them. Loading is all or nothing: the first bad line throws, so a caller never gets a partial
 * list. Grading is stateless: judge takes an expectation, either the case's own or the one
 * expectation_after_advice derives from it, and compares it with one answer.
 */
#include "cases.hpp"

#include "reading.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace quorvel::eval {

std::vector<Case> load_cases(const std::filesystem::path& manifest) {
  std::vector<Case> cases;
  cli::for_each_line(manifest, "cases", [&](const std::string& line, std::size_t number) {
    try {
      const nlohmann::json entry = nlohmann::json::parse(line);
      Case c;
      c.id = entry.at("id").get<std::string>();
      c.category = entry.at("category").get<std::string>();
      for (const auto& file : entry.at("captures"))
        c.captures.push_back((manifest.parent_path() / file.get<std::string>()).string());
      c.point = entry.at("point").get<std::array<std::int32_t, 2>>();
      c.region = entry.at("region").get<std::array<std::int32_t, 4>>();
      c.reference_height = entry.at("reference_height").get<std::int32_t>();
      c.text_px = entry.at("text_px").get<std::int32_t>();
      // A default stands in only for a missing key; a key present with null or another type throws
      // and rejects the line.
      c.note = entry.value("note", "");
      c.after = entry.value("after", "");
      c.face = entry.value("face", "");
      // Falls back to the face just read, so face has to be assigned first.
      c.family = entry.value("family", c.face);
      c.held_out = entry.value("held_out", false);
      c.background = entry.value("background", "");
      c.face_one_ratio = entry.value("face_one_ratio", -1.0);
      c.smoothing = entry.value("smoothing", "");
      if (entry.contains("binary"))
        c.binary = entry.at("binary").get<bool>();
      c.hash_px = entry.value("hash_px", -1);
      c.drawn = entry.value("drawn", "");
      if (entry.contains("box")) {
        // The generator writes the right and bottom bounds exclusive.
        auto b = entry.at("box").get<std::array<std::int64_t, 4>>();
        // Inclusive bounds are what the diagnosis computes with: 10 to 50 exclusive becomes 10 to
        // 49, and 49 - 10 + 1 gives back the width of 40.
        b[2] -= 1;
        b[3] -= 1;
        c.box = b;
      }
      const auto& expect = entry.at("expect");
      // The first match wins: digits beats code, and code beats nothing. An entry holding only
      // "nothing": false matches none and is rejected.
      if (expect.contains("digits")) {
        c.expect.kind = Expectation::Kind::digits;
        c.expect.digits = expect.at("digits").get<std::string>();
      } else if (expect.contains("code")) {
        c.expect.kind = Expectation::Kind::code;
        c.expect.code = expect.at("code").get<std::uint32_t>();
      } else if (expect.value("nothing", false)) {
        c.expect.kind = Expectation::Kind::nothing;
      } else {
        throw std::runtime_error("the expectation is none of digits, code or nothing");
      }
      // The diagnosis takes the first capture's image unchecked, so a case without captures must
      // not get past loading.
      if (c.captures.empty())
        throw std::runtime_error("no captures");
      cases.push_back(std::move(c));
    } catch (const std::exception& error) {
      // Also catches the two throws above, so they too carry the manifest path and line number.
      throw std::runtime_error(manifest.string() + ":" + std::to_string(number) + ": " +
                               error.what());
    }
  });
  return cases;
}

Expectation expectation_after_advice(const Case& c) {
  if (c.expect.kind == Expectation::Kind::nothing && !c.drawn.empty())
    return {Expectation::Kind::digits, c.drawn};
  return c.expect;
}

Verdict judge(const Expectation& expect, const Answer& answer, bool reader_has_codes) {
  switch (expect.kind) {
  case Expectation::Kind::digits:
    if (answer.status != 1)
      return Verdict::refused;
    return answer.digits == expect.digits ? Verdict::correct : Verdict::wrong;
  case Expectation::Kind::nothing:
    return answer.status == 1 ? Verdict::wrong : Verdict::correct;
  case Expectation::Kind::code:
    if (answer.status == 1)
      return Verdict::wrong;
    if (!reader_has_codes)
      return Verdict::correct;
    // A different code, or status 0, counts as refused rather than wrong, because no false number
    // was reported.
    return answer.status == 2 && answer.code == expect.code ? Verdict::correct : Verdict::refused;
  }
  return Verdict::wrong;
}

} // namespace quorvel::eval
