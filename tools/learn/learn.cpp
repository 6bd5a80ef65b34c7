// Learning a table from labelled captures.
#include "learn.hpp"

#include "decision.hpp"
#include "glyph.hpp"
#include "ink.hpp"
#include "lib.hpp"
#include "model.hpp"
#include "read.hpp"
#include "segment.hpp"
#include "split.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <stdexcept>

namespace quorvel::learn {

namespace {

// A template of another label that scores a learned glyph within this of the glyph's own best
// template could take its reading; one of its own label in the other style within
// `style_reach` could mix the number's styles.
constexpr float rival_reach = 0.06f;
constexpr float style_reach = 0.02f;
// Replacing dangerous built-in templates stops after this many passes; the reading of the
// training numbers judges what is left.
constexpr int guard_passes = 8;

quorvel::ImageView view_of(const quorvel::cli::CaptureImage& capture) {
  return {capture.bgra, static_cast<std::size_t>(capture.width) * 4, capture.width, capture.height};
}

ocr::Rect region_of(const Label& line, const quorvel::cli::CaptureImage& capture) {
  if (const auto& region = line.request.region)
    return {(*region)[0], (*region)[1], (*region)[2], (*region)[3]};
  return {0, 0, capture.width, capture.height};
}

std::int64_t gap_between(const ocr::Component& left, const ocr::Component& right) {
  return static_cast<std::int64_t>(right.x0) - static_cast<std::int64_t>(left.x1) - 1;
}

bool rows_overlap(const ocr::Component& a, const ocr::Component& b) {
  const std::size_t top = std::max(a.y0, b.y0), bottom = std::min(a.y1, b.y1);
  return top <= bottom && 2 * (bottom - top + 1) >= std::min(a.height(), b.height());
}

// The run of components on the point's row: the '#' is the glyph the built-in table finds most
// like one, among those that leave room for the digits and reach the point's glyph.
std::optional<std::vector<ocr::Component>> run_at_point(const std::vector<ocr::Component>& parts,
                                                        const ocr::GrayImage& ink, std::int64_t px,
                                                        std::int64_t py, std::size_t glyphs,
                                                        std::string& why) {
  const ocr::Component* nearest = nullptr;
  std::int64_t best = 0;
  for (const ocr::Component& part : parts) {
    if (part.height() < 5)
      continue;
    const std::int64_t dx = std::max<std::int64_t>(
        {static_cast<std::int64_t>(part.x0) - px, px - static_cast<std::int64_t>(part.x1), 0});
    const std::int64_t dy = std::max<std::int64_t>(
        {static_cast<std::int64_t>(part.y0) - py, py - static_cast<std::int64_t>(part.y1), 0});
    if (nearest == nullptr || dx * dx + dy * dy < best) {
      nearest = &part;
      best = dx * dx + dy * dy;
    }
  }
  if (nearest == nullptr) {
    why = "no glyph near the point";
    return std::nullopt;
  }
  std::vector<ocr::Component> row;
  for (const ocr::Component& part : parts)
    if (rows_overlap(part, *nearest))
      row.push_back(part);
  std::sort(row.begin(), row.end(),
            [](const ocr::Component& a, const ocr::Component& b) { return a.x0 < b.x0; });
  const auto at = static_cast<std::size_t>(std::find_if(row.begin(), row.end(),
                                                        [&](const ocr::Component& c) {
                                                          return c.x0 == nearest->x0 &&
                                                                 c.y0 == nearest->y0 &&
                                                                 c.x1 == nearest->x1;
                                                        }) -
                                           row.begin());
  const ocr::Classifier builtin = ocr::builtin_classifier();
  std::optional<std::size_t> start;
  float start_score = 0.0f;
  for (std::size_t first = at + 1 >= glyphs ? at + 1 - glyphs : 0;
       first <= at && first + glyphs <= row.size(); ++first) {
    // The glyphs of a number lie closer together than a glyph's height.
    bool close = true;
    for (std::size_t i = first + 1; i < first + glyphs; ++i)
      close = close &&
              gap_between(row[i - 1], row[i]) <= static_cast<std::int64_t>(row[first].height());
    if (!close)
      continue;
    float score = ocr::no_score;
    for (const std::uint8_t style : {std::uint8_t{0}, std::uint8_t{1}}) {
      const ocr::ClassScores scores = builtin.class_scores(ink, row[first], style);
      if (scores.present != 0)
        score = std::max(score, scores.scores[ocr::class_index('#')]);
    }
    if (!start || score > start_score) {
      start = first;
      start_score = score;
    }
  }
  if (!start) {
    why = "no run of " + std::to_string(glyphs) + " glyphs on the point's row holds the point";
    return std::nullopt;
  }
  return std::vector<ocr::Component>(row.begin() + static_cast<std::ptrdiff_t>(*start),
                                     row.begin() + static_cast<std::ptrdiff_t>(*start + glyphs));
}

float label_fit(const ocr::GrayImage& ink, const ocr::Component& box, std::uint8_t label,
                const ocr::Classifier& classifier) {
  float best = -1.0f;
  for (const std::uint8_t style : {std::uint8_t{0}, std::uint8_t{1}}) {
    const ocr::ClassScores scores = classifier.class_scores(ink, box, style);
    if (scores.present != 0)
      best = std::max(best, scores.scores[ocr::class_index(label)]);
  }
  return best;
}

// Touching glyphs cut apart as the reader cuts them, at thin columns: the widest piece for its
// height is cut first, at the column among the reader's first three whose pieces, once the run
// has as many pieces as the number has glyphs, fit their labels best.
std::vector<ocr::Component> cut_touching(const ocr::GrayImage& ink, const ocr::Mask& mask,
                                         std::vector<ocr::Component> run, const std::string& text,
                                         const ocr::Classifier& classifier) {
  while (run.size() < text.size()) {
    std::size_t widest = 0;
    for (std::size_t i = 1; i < run.size(); ++i)
      if (run[i].width() * run[widest].height() > run[widest].width() * run[i].height())
        widest = i;
    const ocr::Component box = run[widest];
    if (static_cast<float>(box.height()) * 0.45f > static_cast<float>(box.width()))
      break;
    const std::vector<std::size_t> columns = ocr::cut_candidates(ink, mask, box);
    std::optional<std::vector<ocr::Component>> best;
    float best_fit = 0.0f;
    for (std::size_t c = 0; c < columns.size() && c < 3; ++c) {
      const auto halves = ocr::cut_at(mask, ink.width, box, columns[c]);
      if (!halves)
        continue;
      std::vector<ocr::Component> next = run;
      next[widest] = halves->first;
      next.insert(next.begin() + static_cast<std::ptrdiff_t>(widest) + 1, halves->second);
      float fit = 0.0f;
      if (next.size() == text.size()) {
        fit = 2.0f;
        for (std::size_t i = 0; i < next.size(); ++i)
          fit = std::min(fit,
                         label_fit(ink, next[i], static_cast<std::uint8_t>(text[i]), classifier));
      }
      if (!best || fit > best_fit) {
        best = std::move(next);
        best_fit = fit;
      }
    }
    if (!best)
      break;
    run = std::move(*best);
  }
  return run;
}

std::vector<ocr::QuantisedVector> vectors_of(const Sample& sample) {
  return ocr::quantise_features(ocr::glyph_features(sample.glyph.crop, sample.glyph.box));
}

std::span<const ocr::ModelEntry> builtin_group(std::uint8_t style, std::uint8_t label) {
  const std::span<const ocr::ModelEntry> table = ocr::builtin_model();
  std::size_t first = table.size(), count = 0;
  for (std::size_t e = 0; e < table.size(); ++e)
    if (table[e].style == style && table[e].label == label) {
      first = std::min(first, e);
      ++count;
    }
  return table.subspan(first == table.size() ? 0 : first, count);
}

// A glyph's template; a binary glyph's grid has many equal cells that round the same way, so
// that its sum strays from 0 and its length from 127 in large steps. Its rounding is evened out
// (the cells nearest a half first) to a sum of 0, then its length brought into the table's range
// by moving the largest cell of each sign apart or together, which keeps the sum.
std::optional<ocr::ModelEntry> learned_template(const Sample& sample) {
  ocr::ModelEntry entry = template_of(sample);
  if (well_rounded(entry))
    return entry;
  const ocr::GlyphFeatures features = ocr::glyph_features(sample.glyph.crop, sample.glyph.box);
  std::int64_t sum = 0;
  for (const std::int16_t w : entry.weights)
    sum += w;
  std::vector<std::pair<float, std::size_t>> residuals;
  for (std::size_t i = 0; i < ocr::grid_size; ++i) {
    const float residual = static_cast<float>(entry.weights[i]) - features[0][i] * 127.0f;
    residuals.emplace_back(sum > 0 ? -residual : residual, i);
  }
  std::sort(residuals.begin(), residuals.end());
  for (std::size_t k = 0; k < residuals.size() && sum != 0; ++k) {
    const std::int16_t step = sum > 0 ? -1 : 1;
    entry.weights[residuals[k].second] =
        static_cast<std::int16_t>(entry.weights[residuals[k].second] + step);
    sum += step;
  }
  auto squares = [&] {
    std::int64_t total = 0;
    for (const std::int16_t w : entry.weights)
      total += std::int64_t{w} * w;
    return total;
  };
  for (int step = 0; step < 64 && (squares() < 126 * 126 || squares() > 130 * 130); ++step) {
    const bool longer = squares() < 126 * 126;
    // Cells are visited from the largest of each sign so that the shape changes least.
    std::size_t top = 0, bottom = 0;
    for (std::size_t i = 1; i < ocr::grid_size; ++i) {
      if (entry.weights[i] > entry.weights[top])
        top = i;
      if (entry.weights[i] < entry.weights[bottom])
        bottom = i;
    }
    if (entry.weights[top] <= 0 || entry.weights[bottom] >= 0)
      break;
    entry.weights[top] = static_cast<std::int16_t>(entry.weights[top] + (longer ? 1 : -1));
    entry.weights[bottom] = static_cast<std::int16_t>(entry.weights[bottom] + (longer ? -1 : 1));
  }
  if (well_rounded(entry))
    return entry;
  return std::nullopt;
}

// Greedy cover: the templates, among the glyphs' own and their mean, that raise the glyphs'
// best scores most, up to `count`.
std::vector<ocr::ModelEntry> cover(const std::vector<const Sample*>& group, std::size_t count) {
  std::vector<ocr::ModelEntry> candidates;
  for (const Sample* sample : group) {
    const std::optional<ocr::ModelEntry> entry = learned_template(*sample);
    if (entry && std::none_of(candidates.begin(), candidates.end(), [&](const auto& c) {
          return c.aspect == entry->aspect && c.weights == entry->weights;
        }))
      candidates.push_back(*entry);
  }
  std::vector<std::vector<ocr::QuantisedVector>> vectors;
  std::vector<float> aspects;
  for (const Sample* sample : group) {
    vectors.push_back(vectors_of(*sample));
    aspects.push_back(ocr::box_aspect(sample->glyph.box));
  }
  const ocr::MatchPath path = ocr::detected_vector_path();
  std::vector<std::vector<float>> value(candidates.size(), std::vector<float>(group.size(), 0.0f));
  std::vector<std::int32_t> scores(candidates.size());
  for (std::size_t i = 0; i < group.size(); ++i) {
    ocr::match_scores(vectors[i], candidates, scores, path);
    for (std::size_t j = 0; j < candidates.size(); ++j)
      if (ocr::aspect_matches(aspects[i], candidates[j].aspect))
        value[j][i] = std::clamp(ocr::normalised_score(scores[j]), 0.0f, 1.0f);
  }
  std::vector<ocr::ModelEntry> chosen;
  std::vector<float> best(group.size(), 0.0f);
  std::vector<bool> taken(candidates.size(), false);
  while (chosen.size() < count) {
    std::optional<std::size_t> pick;
    double pick_gain = 0.0;
    for (std::size_t j = 0; j < candidates.size(); ++j) {
      if (taken[j])
        continue;
      double gain = 0.0;
      for (std::size_t i = 0; i < group.size(); ++i)
        gain += std::max(0.0f, value[j][i] - best[i]);
      if (!pick || gain > pick_gain) {
        pick = j;
        pick_gain = gain;
      }
    }
    if (!pick || (pick_gain <= 0.0 && !chosen.empty()))
      break;
    taken[*pick] = true;
    chosen.push_back(candidates[*pick]);
    for (std::size_t i = 0; i < group.size(); ++i)
      best[i] = std::max(best[i], value[*pick][i]);
  }
  return chosen;
}

// Captures of one style leave the other to the built-in templates. Those are kept away from the
// learned glyphs by aspect, as a host's own faces keep a stand-in style away: narrower, or wider,
// than every learned glyph by more than the aspect test's factor of e^0.45 ~ 1.57 (1.6, with
// room for the table's three decimals). Otherwise a built-in template of the other style can
// read a glyph the captures did not show better than the learned ones do, and its number is
// refused for mixing styles.
void keep_empty_style_away(std::vector<ocr::ModelEntry>& table, const std::vector<Sample>& glyphs) {
  bool shown[2] = {false, false};
  float lowest = std::numeric_limits<float>::max(), highest = 0.0f;
  for (const Sample& sample : glyphs) {
    shown[sample.style] = true;
    lowest = std::min(lowest, ocr::box_aspect(sample.glyph.box));
    highest = std::max(highest, ocr::box_aspect(sample.glyph.box));
  }
  if (shown[0] == shown[1])
    return;
  const std::uint8_t empty = shown[0] ? 1 : 0;
  constexpr float apart = 1.6f;
  const float narrow_enough = std::max(0.001f, std::floor(lowest / apart * 1000.0f) / 1000.0f);
  const float wide_enough = std::ceil(highest * apart * 1000.0f) / 1000.0f;
  for (ocr::ModelEntry& entry : table)
    if (entry.style == empty)
      entry.aspect =
          empty == 0 ? std::min(entry.aspect, narrow_enough) : std::max(entry.aspect, wide_enough);
}

std::string box_fault(const std::array<std::int32_t, 4>& box, const std::string& what) {
  return "box [" + std::to_string(box[0]) + ", " + std::to_string(box[1]) + ", " +
         std::to_string(box[2]) + ", " + std::to_string(box[3]) + "] " + what +
         ": a box is [x, y, width, height], as explain --json and the answer give it, not the "
         "corners [x0, y0, x1, y1]";
}

// A box is checked against its capture's size when the capture is loaded: the labels file alone
// does not tell it.
void check_box_inside(const Label& label, const quorvel::cli::CaptureImage& capture) {
  const auto& box = *label.box;
  if (box[0] < 0 || box[1] < 0 || std::int64_t{box[0]} + box[2] > std::int64_t{capture.width} ||
      std::int64_t{box[1]} + box[3] > std::int64_t{capture.height})
    throw std::runtime_error("line " + std::to_string(label.line) + " (" + label.id + "): " +
                             box_fault(box, "reaches outside the capture " + capture.path + " (" +
                                                std::to_string(capture.width) + "x" +
                                                std::to_string(capture.height) + ")"));
}

// Places the box's pieces of ink on the number's glyphs, one piece per glyph where it can. Pieces
// whose columns overlap belong to one glyph (a glyph drawn in pieces, one above the other). With
// fewer such groups than glyphs, the widest group for its height holds the joined glyphs: the
// groups before it are the first glyphs, those after it the last. A glyph in several pieces, or
// joined with another, gets no place and the reason; the reason for the whole capture is
// returned when the pieces cannot be placed at all.
std::optional<std::string> place_pieces(const std::vector<ocr::Component>& run,
                                        const std::string& text,
                                        std::vector<std::optional<ocr::Component>>& places,
                                        std::vector<std::string>& why_not) {
  const std::string shape = "'#' and " + std::to_string(text.size() - 1) + " digits";
  if (run.empty())
    return "the box holds no ink";
  struct Group {
    ocr::Component box;
    std::size_t pieces = 1;
  };
  std::vector<Group> groups;
  for (const ocr::Component& part : run) {
    if (!groups.empty() && part.x0 <= groups.back().box.x1) {
      ocr::Component& box = groups.back().box;
      box = {std::min(box.x0, part.x0), std::min(box.y0, part.y0), std::max(box.x1, part.x1),
             std::max(box.y1, part.y1), box.pixels + part.pixels};
      ++groups.back().pieces;
    } else {
      groups.push_back({part});
    }
  }
  if (groups.size() > text.size())
    return "the box holds " + std::to_string(groups.size()) +
           " pieces of ink side by side, more than " + shape;
  const std::size_t joined = text.size() - groups.size();
  std::size_t joined_at = groups.size();
  if (joined > 0) {
    if (groups.size() == 1)
      return "the box holds one piece of ink, not " + shape + " one by one";
    std::size_t widest = 0;
    for (std::size_t g = 1; g < groups.size(); ++g)
      if (groups[g].box.width() * groups[widest].box.height() >
          groups[widest].box.width() * groups[g].box.height())
        widest = g;
    // The joined glyphs must be clearly wider than one glyph, or which are joined is a guess.
    std::vector<std::size_t> widths;
    for (std::size_t g = 0; g < groups.size(); ++g)
      if (g != widest)
        widths.push_back(groups[g].box.width());
    std::sort(widths.begin(), widths.end());
    if (2 * groups[widest].box.width() < 3 * widths[widths.size() / 2])
      return "the box holds " + std::to_string(groups.size()) + " pieces of ink, not " + shape +
             ", and none is wide enough to hold the joined glyphs";
    joined_at = widest;
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::size_t glyph = g <= joined_at ? g : g + joined;
    if (g == joined_at) {
      for (std::size_t k = 0; k <= joined; ++k)
        why_not[glyph + k] = "joined with its neighbour in one piece of ink";
    } else if (groups[g].pieces > 1) {
      why_not[glyph] = "drawn in " + std::to_string(groups[g].pieces) + " pieces of ink";
    } else {
      places[glyph] = groups[g].box;
    }
  }
  return std::nullopt;
}

} // namespace

std::vector<Label> load_labels(const std::filesystem::path& file) {
  std::vector<Label> labels;
  quorvel::cli::for_each_line(
      file, "labels file", [&](const std::string& text, std::size_t number) {
        try {
          const nlohmann::json entry = nlohmann::json::parse(text);
          Label label;
          label.line = number;
          label.id = entry.value("id", "line " + std::to_string(number));
          label.request = quorvel::cli::request_from_json(entry, file.parent_path().string());
          if (label.request.captures.empty() || label.request.captures.size() > 8)
            throw std::runtime_error("give one to eight captures");
          if (entry.contains("digits"))
            label.digits = entry.at("digits").get<std::string>();
          else if (entry.contains("expect") && entry.at("expect").contains("digits"))
            label.digits = entry.at("expect").at("digits").get<std::string>();
          else
            throw std::runtime_error("no \"digits\": say which number the captures show");
          if (label.digits.empty() || label.digits.size() > 6 ||
              !std::all_of(label.digits.begin(), label.digits.end(),
                           [](char c) { return c >= '0' && c <= '9'; }))
            throw std::runtime_error("\"digits\" must be 1 to 6 digits, not \"" + label.digits +
                                     "\"");
          if (entry.contains("box")) {
            const nlohmann::json& given = entry.at("box");
            if (!given.is_array() || given.size() != 4 ||
                !std::all_of(given.begin(), given.end(),
                             [](const nlohmann::json& v) { return v.is_number_integer(); }))
              throw std::runtime_error(
                  "\"box\" must be [x, y, width, height], four integers, not " + given.dump());
            const auto box = given.get<std::array<std::int32_t, 4>>();
            if (box[2] <= 0 || box[3] <= 0)
              throw std::runtime_error(box_fault(box, "has no width or no height"));
            label.box = box;
          }
          labels.push_back(std::move(label));
        } catch (const std::exception& failure) {
          throw std::runtime_error(file.string() + ":" + std::to_string(number) + ": " +
                                   failure.what());
        }
      });
  return labels;
}

std::string outcome_in_words(const LabelOutcome& outcome) {
  switch (outcome.outcome) {
  case Outcome::read:
    return "read " + outcome.text;
  case Outcome::wrong:
    return "WRONG: read " + outcome.text;
  case Outcome::refused:
    return "refused: " + outcome.failure + " (" + outcome.rule + ")";
  case Outcome::not_found:
    break;
  }
  return "nothing found";
}

void save_labels(const std::filesystem::path& file, std::span<const Label> labels) {
  const std::filesystem::path folder = std::filesystem::absolute(file).parent_path();
  std::string text;
  for (const Label& label : labels) {
    nlohmann::ordered_json entry;
    entry["id"] = label.id;
    nlohmann::ordered_json captures = nlohmann::ordered_json::array();
    for (const std::string& capture : label.request.captures) {
      // A capture on another drive than the labels file keeps its whole path.
      const std::filesystem::path whole = std::filesystem::absolute(capture);
      const std::filesystem::path relative = whole.lexically_relative(folder);
      captures.push_back((relative.empty() ? whole : relative).generic_string());
    }
    entry["captures"] = captures;
    entry["point"] = label.request.point;
    if (label.request.region)
      entry["region"] = *label.request.region;
    if (label.request.reference_height != 0)
      entry["reference_height"] = label.request.reference_height;
    entry["digits"] = label.digits;
    if (label.box)
      entry["box"] = *label.box;
    text += entry.dump() + "\n";
  }
  std::ofstream out(file, std::ios::binary);
  out << text;
  if (!out.flush())
    throw std::runtime_error("cannot write " + file.string());
}

CutNumber cut_number(const Label& label, std::size_t capture_index, std::uint16_t number,
                     const ocr::Classifier& classifier) {
  CutNumber cut;
  const std::string& path = label.request.captures.at(capture_index);
  const auto leave_out = [&](std::string why) {
    cut.left_out.push_back({label.id, path, std::nullopt, 0, std::move(why)});
    return cut;
  };
  const quorvel::cli::CaptureImage capture = quorvel::cli::load_capture(path);
  if (label.box)
    check_box_inside(label, capture);
  const std::optional<ocr::Rect> inside =
      quorvel::clamp_region(region_of(label, capture), capture.width, capture.height);
  if (!inside)
    return leave_out("the region lies outside the capture");
  const ocr::GrayImage brightness = quorvel::brightness_plane(view_of(capture), *inside);
  const std::size_t kernel = quorvel::kernel_size(label.request.reference_height, capture.height);
  const ocr::GrayImage ink = ocr::ink_plane(brightness, ocr::background_plane(brightness, kernel));
  const ocr::Mask mask = ocr::ink_mask(ink, ocr::otsu_threshold(ink));
  const std::vector<ocr::Component> parts =
      ocr::find_components(mask, ink.width, ink.height, ink.height);
  const std::string text = "#" + label.digits;

  // Per glyph of the number, its piece of ink where it comes out whole.
  std::vector<std::optional<ocr::Component>> places(text.size());
  std::vector<std::string> why_not(text.size());
  if (label.box) {
    const std::int64_t x0 = (*label.box)[0] - inside->x, y0 = (*label.box)[1] - inside->y;
    const std::int64_t x1 = x0 + (*label.box)[2] - 1, y1 = y0 + (*label.box)[3] - 1;
    std::vector<ocr::Component> run;
    for (const ocr::Component& part : parts)
      if (static_cast<std::int64_t>(part.x1) >= x0 && static_cast<std::int64_t>(part.x0) <= x1 &&
          static_cast<std::int64_t>(part.y1) >= y0 && static_cast<std::int64_t>(part.y0) <= y1)
        run.push_back(part);
    std::sort(run.begin(), run.end(),
              [](const ocr::Component& a, const ocr::Component& b) { return a.x0 < b.x0; });
    if (run.size() < text.size())
      run = cut_touching(ink, mask, std::move(run), text, classifier);
    if (const std::optional<std::string> why = place_pieces(run, text, places, why_not))
      return leave_out(*why);
  } else {
    std::string why;
    auto found = run_at_point(parts, ink, label.request.point[0] - inside->x,
                              label.request.point[1] - inside->y, text.size(), why);
    if (!found)
      return leave_out(why);
    for (std::size_t i = 1; i < found->size(); ++i)
      if ((*found)[i].x0 <= (*found)[i - 1].x1)
        return leave_out("two glyphs of the number overlap");
    for (std::size_t i = 0; i < text.size(); ++i)
      places[i] = (*found)[i];
  }

  // The style from the shapes: digits (other than '1') narrower than the built-in table's gap
  // between its styles are narrow.
  std::vector<float> aspects;
  for (std::size_t i = 1; i < text.size(); ++i)
    if (places[i] && text[i] != '1')
      aspects.push_back(ocr::box_aspect(*places[i]));
  cut.style_from_digits = !aspects.empty();
  if (aspects.empty() && places[0])
    aspects.push_back(ocr::box_aspect(*places[0]) * 0.7f); // a '#' is wider than its digits
  if (aspects.empty())
    return leave_out("no glyph of the number comes out whole to tell its style");
  std::sort(aspects.begin(), aspects.end());
  const std::uint8_t style = aspects[aspects.size() / 2] < narrow_below ? 0 : 1;

  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!places[i]) {
      cut.left_out.push_back({label.id, path, i, text[i], why_not[i]});
      continue;
    }
    Sample sample;
    sample.label = static_cast<std::uint8_t>(text[i]);
    sample.style = style;
    sample.face = number;
    sample.em = static_cast<std::uint16_t>(places[i]->height());
    sample.glyph = cut_glyph(ink, *places[i]);
    cut.glyphs.push_back(std::move(sample));
  }
  return cut;
}

std::vector<ocr::ModelEntry> learn_table(const std::vector<Sample>& glyphs) {
  if (glyphs.empty())
    throw std::runtime_error("no glyph to learn from");
  std::vector<ocr::ModelEntry> table;
  std::vector<bool> learned; // per entry: made from the captures
  for (std::uint8_t style = 0; style < 2; ++style)
    for (std::size_t l = 0; l < ocr::model_labels.size(); ++l) {
      const std::size_t count = ocr::model_shape[style][l].count;
      std::vector<const Sample*> group;
      for (const Sample& sample : glyphs)
        if (sample.style == style && sample.label == ocr::model_labels[l])
          group.push_back(&sample);
      std::vector<ocr::ModelEntry> own =
          group.empty() ? std::vector<ocr::ModelEntry>{} : cover(group, count);
      const std::span<const ocr::ModelEntry> builtin = builtin_group(style, ocr::model_labels[l]);
      for (std::size_t k = 0; k < count; ++k) {
        learned.push_back(k < own.size());
        table.push_back(k < own.size() ? own[k] : builtin[(k - own.size()) % builtin.size()]);
      }
    }
  keep_empty_style_away(table, glyphs);

  // Built-in templates must not come near reading a learned glyph as another label or in the
  // other style: each one that does is replaced by a copy of a template of its own group that
  // does not, while there is one.
  std::vector<std::vector<ocr::QuantisedVector>> vectors;
  for (const Sample& sample : glyphs)
    vectors.push_back(vectors_of(sample));
  const ocr::MatchPath path = ocr::detected_vector_path();
  std::vector<std::int32_t> scores(table.size());
  for (int pass = 0; pass < guard_passes; ++pass) {
    std::vector<bool> danger(table.size(), false);
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      ocr::match_scores(vectors[i], table, scores, path);
      const float aspect = ocr::box_aspect(glyphs[i].glyph.box);
      float own = ocr::no_score;
      for (std::size_t e = 0; e < table.size(); ++e)
        if (table[e].label == glyphs[i].label && table[e].style == glyphs[i].style &&
            ocr::aspect_matches(aspect, table[e].aspect))
          own = std::max(own, ocr::normalised_score(scores[e]));
      for (std::size_t e = 0; e < table.size(); ++e) {
        if (learned[e] || !ocr::aspect_matches(aspect, table[e].aspect))
          continue;
        const float score = ocr::normalised_score(scores[e]);
        if ((table[e].label != glyphs[i].label && score >= own - rival_reach) ||
            (table[e].label == glyphs[i].label && table[e].style != glyphs[i].style &&
             score >= own - style_reach))
          danger[e] = true;
      }
    }
    if (std::none_of(danger.begin(), danger.end(), [](bool d) { return d; }))
      break;
    for (std::size_t first = 0; first < table.size();) {
      std::size_t end = first;
      while (end < table.size() && table[end].style == table[first].style &&
             table[end].label == table[first].label)
        ++end;
      std::optional<std::size_t> safe;
      for (std::size_t e = first; e < end && !safe; ++e)
        if (!danger[e])
          safe = e;
      for (std::size_t e = first; e < end && safe; ++e)
        if (danger[e]) {
          table[e] = table[*safe];
          learned[e] = learned[*safe];
        }
      first = end;
    }
  }
  return table;
}

std::vector<SizeCoverage> coverage_by_size(const std::vector<Sample>& glyphs,
                                           std::span<const Label> labels) {
  // A number's size as its glyphs show it: the '#' box and the digits' median height. The
  // captures of one label are one number.
  std::map<std::uint16_t, std::vector<const Sample*>> numbers;
  for (const Sample& sample : glyphs)
    numbers[sample.face].push_back(&sample);
  std::map<std::array<std::size_t, 3>, SizeCoverage> sizes;
  for (const auto& [number, samples] : numbers) {
    const Sample* sign = nullptr;
    std::vector<std::size_t> heights;
    for (const Sample* sample : samples) {
      if (sample->label == '#')
        sign = sample;
      else
        heights.push_back(sample->glyph.box.height());
    }
    if (sign == nullptr || heights.empty())
      continue;
    std::sort(heights.begin(), heights.end());
    const std::array<std::size_t, 3> key = {sign->glyph.box.width(), sign->glyph.box.height(),
                                            heights[heights.size() / 2]};
    SizeCoverage& size = sizes[key];
    size.sign_width = key[0];
    size.sign_height = key[1];
    size.digit_height = key[2];
    const std::string& id = labels[number].id;
    if (size.ids.empty() || size.ids.back() != id)
      size.ids.push_back(id);
    for (const Sample* sample : samples)
      if (sample->label != '#')
        size.shown.insert(static_cast<char>(sample->label));
  }
  std::vector<SizeCoverage> result;
  for (auto& [key, size] : sizes) {
    for (char digit = '0'; digit <= '9'; ++digit)
      if (size.shown.count(digit) == 0)
        size.missing.insert(digit);
    result.push_back(std::move(size));
  }
  return result;
}

std::vector<LabelOutcome> read_labels(std::span<const Label> labels,
                                      std::span<const ocr::ModelEntry> table) {
  std::vector<LabelOutcome> outcomes;
  const ocr::Classifier classifier{table};
  for (const Label& label : labels) {
    LabelOutcome outcome;
    outcome.id = label.id;
    const std::vector<quorvel::cli::CaptureImage> captures =
        quorvel::cli::load_captures(label.request);
    std::vector<quorvel::ImageView> views;
    for (const quorvel::cli::CaptureImage& capture : captures)
      views.push_back(view_of(capture));
    const ocr::Rect region = region_of(label, captures.front());
    const auto [px, py] = label.request.point;
    const std::int32_t reference_height = label.request.reference_height;
    const ocr::ReadOutcome read =
        quorvel::read_captures(views, region, px, py, reference_height, classifier);
    if (const auto* reading = std::get_if<ocr::Reading>(&read)) {
      outcome.text = reading->text;
      outcome.outcome = reading->text == "#" + label.digits ? Outcome::read : Outcome::wrong;
    } else if (const auto* failure = std::get_if<ocr::FailureKind>(&read)) {
      outcome.outcome = Outcome::refused;
      outcome.failure = quorvel::cli::failure_name(*failure);
      // The rule that decided, as the first capture's trace records it.
      ocr::ReadTrace trace;
      quorvel::read_capture(views.front(), region, px, py, reference_height, classifier, &trace);
      outcome.rule = ocr::rule_name(trace.decision.rule);
    } else {
      outcome.outcome = Outcome::not_found;
    }
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

namespace {

struct CutGlyphs {
  std::vector<Sample> glyphs;
  std::size_t usable = 0; // captures of which a glyph was learned
  std::vector<LeftOut> left_out;
};

// A number whose digits did not come out whole (or are all '1') guesses its style from its '#'
// alone; a '#' learned into the wrong style would bring both styles into the table and its
// numbers would be refused for mixing them. Such numbers take the style that most numbers whose
// digits told it have, where there are any.
CutGlyphs cut_all(std::span<const Label> labels, const ocr::Classifier& classifier) {
  CutGlyphs cut;
  std::vector<bool> guessed; // per glyph: its style came from its '#'
  std::size_t told[2] = {0, 0};
  for (std::size_t n = 0; n < labels.size(); ++n)
    for (std::size_t c = 0; c < labels[n].request.captures.size(); ++c) {
      CutNumber number = cut_number(labels[n], c, static_cast<std::uint16_t>(n), classifier);
      for (LeftOut& left : number.left_out)
        cut.left_out.push_back(std::move(left));
      if (number.glyphs.empty())
        continue;
      ++cut.usable;
      if (number.style_from_digits)
        ++told[number.glyphs.front().style];
      for (Sample& glyph : number.glyphs) {
        cut.glyphs.push_back(std::move(glyph));
        guessed.push_back(!number.style_from_digits);
      }
    }
  if (told[0] + told[1] > 0) {
    const std::uint8_t style = told[1] >= told[0] ? 1 : 0;
    for (std::size_t i = 0; i < cut.glyphs.size(); ++i)
      if (guessed[i])
        cut.glyphs[i].style = style;
  }
  return cut;
}

bool none_wrong(const std::vector<LabelOutcome>& outcomes) {
  return std::none_of(outcomes.begin(), outcomes.end(),
                      [](const LabelOutcome& o) { return o.outcome == Outcome::wrong; });
}

} // namespace

// Touching glyphs are cut twice: first judged by the built-in table, then by the table learned
// from the first cut, which knows the captures' glyphs.
LearnReport learn(std::span<const Label> labels, std::span<const Label> check) {
  if (labels.size() > std::numeric_limits<std::uint16_t>::max())
    throw std::runtime_error("more than 65535 labels");
  LearnReport report;
  for (const Label& label : labels)
    report.captures += label.request.captures.size();
  CutGlyphs cut = cut_all(labels, ocr::builtin_classifier());
  if (!cut.glyphs.empty()) {
    const std::vector<ocr::ModelEntry> draft = learn_table(cut.glyphs);
    CutGlyphs again = cut_all(labels, ocr::Classifier{draft});
    if (again.glyphs.size() >= cut.glyphs.size())
      cut = std::move(again);
  }
  report.left_out = std::move(cut.left_out);
  report.glyphs = cut.glyphs.size();
  if (cut.glyphs.empty())
    return report;
  report.table = learn_table(cut.glyphs);
  report.coverage = coverage_by_size(cut.glyphs, labels);
  report.outcomes = read_labels(labels, report.table);
  report.check_outcomes = read_labels(check, report.table);
  report.guard_passed = none_wrong(report.outcomes) && none_wrong(report.check_outcomes);
  return report;
}

} // namespace quorvel::learn
