// Measuring a table on rendered glyphs.
#include "evaluate.hpp"

#include <cstdio>
#include <iomanip>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace modelgen {

// Classifies rendered samples on several threads, counts each guess in a matrix of true against
// accepted labels, and prints the counts as Markdown. `evaluate` gives each worker a Tally of its
// own and adds them up after the join; `accepted` decides whether a guess lands in a label's
// column or in the refusals. The Tally methods derive their numbers from one matrix row, and the
// print functions build on them. The broken and faded counts come straight from the corpus and
// were never classified, so they are not part of `glyphs`.
std::size_t Tally::glyphs(std::size_t l) const {
  return std::accumulate(confusion[l].begin(), confusion[l].end(), std::size_t{0});
}

// Column `l` is at most 10 and refusals sit in column 11, so the two never overlap and the
// subtraction cannot go below zero: 100 glyphs, 90 right and 7 refused leave 3 wrong.
std::size_t Tally::wrong(std::size_t l) const { return glyphs(l) - right(l) - refused(l); }

// Both limits are inclusive, and a guess in state 2 is refused however good its scores are.
bool accepted(const ocr::GlyphGuess& guess) {
  return guess.state != 2 && guess.confidence >= 0.8f && guess.margin >= 0.06f;
}

// `faces` must be the span the corpus was rendered from, since `sample.face` indexes it. Every
// sample needs a label from `labels`: `label_index` throws on the 0 of the guard sets, and an
// exception leaving a worker thread ends the program.
Tally evaluate(std::span<const ocr::ModelEntry> table, const ocr::PlaceCache& places,
               const Corpus& corpus, std::span<const Face> faces, const std::string& name,
               bool list_wrong, unsigned threads) {
  const ocr::Classifier classifier{table};
  const ocr::MatchPath path = ocr::detected_vector_path();
  threads = std::max(1u, threads);
  // One Tally per worker lets the threads count without a lock.
  std::vector<Tally> parts(threads);
  for (Tally& part : parts) {
    part.face_right.assign(faces.size(), 0);
    part.face_own_style.assign(faces.size(), 0);
  }
  std::vector<std::vector<std::string>> wrongs(threads);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      // Workers stride through the samples: with 4 threads, worker 1 takes samples 1, 5, 9 and so
      // on, so no sample is counted twice.
      for (std::size_t s = t; s < corpus.samples.size(); s += threads) {
        const Sample& sample = corpus.samples[s];
        const ocr::GlyphGuess guess =
            ocr::classify_with(classifier, sample.glyph.crop, sample.glyph.box, path, &places);
        const std::size_t l = label_index(sample.label);
        const std::size_t column = accepted(guess) ? label_index(guess.label) : 11;
        ++parts[t].confusion[l][column];
        if (column == l) {
          ++parts[t].face_right[sample.face];
          // A right label read in the other style still counts as right; only the own-style count
          // misses it.
          if (guess.style == faces[sample.face].style)
            ++parts[t].face_own_style[sample.face];
        }
        if (list_wrong && column != 11 && column != l) {
          char line[400];
          std::snprintf(line, sizeof line,
                        "%s: '%c' read as '%c' (style %u, confidence %.3f, margin %.3f) from %s "
                        "at %u px/em, box %zux%zu",
                        name.c_str(), sample.label, guess.label, guess.style,
                        static_cast<double>(guess.confidence), static_cast<double>(guess.margin),
                        faces[sample.face].path.c_str(), sample.em, sample.glyph.box.width(),
                        sample.glyph.box.height());
          // Kept per worker and printed after the join, so the order of the listing depends on the
          // thread count while the tally does not.
          wrongs[t].emplace_back(line);
        }
      }
    });
  for (std::thread& worker : workers)
    worker.join();
  Tally tally;
  tally.broken = corpus.broken;
  tally.faded = corpus.faded;
  tally.face_right.assign(faces.size(), 0);
  tally.face_own_style.assign(faces.size(), 0);
  for (const Tally& part : parts) {
    for (std::size_t f = 0; f < faces.size(); ++f) {
      tally.face_right[f] += part.face_right[f];
      tally.face_own_style[f] += part.face_own_style[f];
    }
    for (std::size_t l = 0; l < 11; ++l)
      for (std::size_t c = 0; c < 12; ++c)
        tally.confusion[l][c] += part.confusion[l][c];
  }
  for (const auto& lines : wrongs)
    for (const std::string& line : lines)
      std::fprintf(stderr, "%s\n", line.c_str());
  return tally;
}

namespace {

std::string percent(std::size_t part, std::size_t whole) {
  // A label without glyphs gets a dash instead of a division by zero; 1 of 8 gives "12.5 %".
  if (whole == 0)
    return "–";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f %%",
                100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

} // namespace

void print_tally(std::ostream& out, const Tally& tally) {
  out << "| label | glyphs | accepted right | refused | accepted wrong | not one component | "
         "faded by the ink map |\n";
  out << "|---|--:|--:|--:|--:|--:|--:|\n";
  std::size_t glyphs = 0, right = 0, refused = 0, wrong = 0, broken = 0, faded = 0;
  for (std::size_t l = 0; l < 11; ++l) {
    out << "| `" << labels[l] << "` | " << tally.glyphs(l) << " | "
        << percent(tally.right(l), tally.glyphs(l)) << " | "
        << percent(tally.refused(l), tally.glyphs(l)) << " | " << tally.wrong(l) << " | "
        << tally.broken[l] << " | " << tally.faded[l] << " |\n";
    glyphs += tally.glyphs(l);
    right += tally.right(l);
    refused += tally.refused(l);
    wrong += tally.wrong(l);
    broken += tally.broken[l];
    faded += tally.faded[l];
  }
  // The shares come from the summed counts, not from averaging the rows: 10 of 10 and 45 of 90
  // give 55.0 %, not 75.0 %.
  out << "| all | " << glyphs << " | " << percent(right, glyphs) << " | "
      << percent(refused, glyphs) << " | " << wrong << " | " << broken << " | " << faded
      << " |\n\n";
  out << "Confusion (rows: the rendered label; columns: the accepted label, or refused):\n\n";
  out << "| |";
  for (const std::uint8_t label : labels)
    out << " `" << label << "` |";
  out << " refused |\n|---|";
  for (std::size_t c = 0; c < 12; ++c)
    out << "--:|";
  out << "\n";
  for (std::size_t l = 0; l < 11; ++l) {
    out << "| `" << labels[l] << "` |";
    for (std::size_t c = 0; c < 12; ++c)
      out << " " << tally.confusion[l][c] << " |";
    out << "\n";
  }
  out << "\n";
}

void print_styles(std::ostream& out, const Tally& tally, std::span<const Face> faces) {
  out << "| face | style | accepted right | in its own style |\n|---|--:|--:|--:|\n";
  std::size_t right = 0, own = 0;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    std::string name = faces[f].path;
    // Without a slash `find_last_of` returns npos, which plus 1 wraps to 0 and keeps the whole
    // name.
    name = name.substr(name.find_last_of('/') + 1);
    // The style is an 8-bit integer, which a stream would print as a character; `int` makes it 0
    // or 1.
    out << "| " << name << " | " << int{faces[f].style} << " | " << tally.face_right[f] << " | "
        << percent(tally.face_own_style[f], tally.face_right[f]) << " |\n";
    right += tally.face_right[f];
    own += tally.face_own_style[f];
  }
  out << "| all | | " << right << " | " << percent(own, right) << " |\n\n";
}

} // namespace modelgen
