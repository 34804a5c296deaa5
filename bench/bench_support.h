// What the benchmark programs share: the corpus text they are built from,
// the peak memory of one case, and the note a case works on.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/foundation/corpus_items.h"
#include "corvel/cd_records.h"
#include "corvel/session.h"
#include "notes_standin.h"
#include "scratch_note.h"
#include "test_env.h"

namespace bench {

// The printable ASCII words of a text record's characters. ASCII keeps the
// text byte for byte the same in LMBCS, UTF-8 and HTML; characters that
// would mark up Markdown or HTML are dropped (a run of them becomes one
// blank) so that every renderer gets the same plain words.
inline std::string PlainWords(const char *text, size_t length) {
  std::string words;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c >= 'a' && c <= 'z') words.push_back(c);
    else if (c >= 'A' && c <= 'Z') words.push_back(c);
    else if (c >= '0' && c <= '9') words.push_back(c);
    else if (std::strchr(" .,;:?!()'-/", c) != nullptr && c != '\0') words.push_back(c);
    else if (!words.empty() && words.back() != ' ') words.push_back(' ');
  }
  return words;
}

// Calls visit(header, record) for each record of an item value that walks.
template <typename Visit>
void ForEachRecord(const std::string &value, Visit visit) {
  size_t at = 0;
  corvel::CDRecordHeader header;
  while (corvel::ReadCDHeader(value.data() + at, value.size() - at, &header) && header.length >= 2 &&
         header.length <= value.size() - at) {
    visit(header, value.data() + at);
    at += header.length + (header.length & 1);
  }
}

// The words of the text records of every corpus item, one string per record
// that has at least eight characters of them.
inline std::vector<std::string> CorpusTexts() {
  std::vector<std::string> texts;
  const std::string dir = record_test::CorpusCdDir();
  if (dir.empty()) return texts;
  for (const record_test::CorpusItem &item : record_test::LoadCorpusItems(dir)) {
    ForEachRecord(item.records, [&](const corvel::CDRecordHeader &header, const char *record) {
      if (header.signature != CDTEXT || header.length <= 8) return;
      const std::string words = PlainWords(record + 8, header.length - 8);
      size_t start = words.find_first_not_of(" .,;:?!-/");
      if (start != std::string::npos && words.size() - start >= 8) texts.push_back(words.substr(start));
    });
  }
  return texts;
}

// A paragraph of the synthetic documents: its words and which of them are
// emphasised (every seventh word bold, every eleventh italic).
struct Paragraph {
  std::vector<std::string> runs;  // alternating plain and emphasised runs
  std::vector<int> emphasis;      // per run: 0 plain, 1 bold, 2 italic
};

// Paragraphs of about 300 bytes of corpus text until `bytes` of text.
inline std::vector<Paragraph> BuildParagraphs(const std::vector<std::string> &texts, size_t bytes) {
  std::vector<Paragraph> paragraphs;
  if (texts.empty()) return paragraphs;
  size_t total = 0, source = 0, word = 0;
  Paragraph current;
  size_t currentSize = 0;
  std::string words = texts[0];
  size_t at = 0;
  while (total < bytes) {
    if (at >= words.size()) {
      source = (source + 1) % texts.size();
      words = texts[source];
      at = 0;
      continue;
    }
    size_t end = words.find(' ', at);
    if (end == std::string::npos) end = words.size();
    std::string w = words.substr(at, end - at);
    at = end + 1;
    if (w.empty()) continue;
    ++word;
    const int kind = word % 7 == 0 ? 1 : word % 11 == 0 ? 2 : 0;
    if (current.runs.empty() || current.emphasis.back() != kind || kind != 0) {
      if (!current.runs.empty()) current.runs.back() += ' ';
      current.runs.push_back(w);
      current.emphasis.push_back(kind);
    } else {
      current.runs.back() += ' ' + w;
    }
    currentSize += w.size() + 1;
    total += w.size() + 1;
    if (currentSize >= 300) {
      paragraphs.push_back(std::move(current));
      current = Paragraph();
      currentSize = 0;
    }
  }
  if (!current.runs.empty()) paragraphs.push_back(std::move(current));
  return paragraphs;
}

// Peak memory of one case: the high-water mark of the resident size is reset
// before the case (Linux: /proc/self/clear_refs) and read after it; the
// counter is the rise above what the process held before.
class PeakMemory {
 public:
  PeakMemory() {
    // Freed heap pages would otherwise be reused without raising the mark.
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    base_ = Read("VmRSS:");
  }
  // Kilobytes above the resident size at construction.
  double RiseKB() const {
    const long peak = Read("VmHWM:");
    return peak > base_ ? static_cast<double>(peak - base_) : 0.0;
  }
  static long Read(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return 0;
  }

 private:
  long base_ = 0;
};

inline void ReportMemory(benchmark::State &state, const PeakMemory &peak, size_t inputBytes) {
  const double kb = peak.RiseKB();
  state.counters["peak_MB"] = kb / 1024.0;
  state.counters["peak_x_input"] = inputBytes != 0 ? kb * 1024.0 / static_cast<double>(inputBytes) : 0.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(inputBytes));
}

}  // namespace bench

// The main() of a benchmark program: the data directory is removed at the end.
#define VORTAN_BENCHMARK_MAIN()                                    \
  int main(int argc, char **argv) {                                \
    ::benchmark::Initialize(&argc, argv);                          \
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
    ::benchmark::RunSpecifiedBenchmarks();                         \
    ::benchmark::Shutdown();                                       \
    vortan_test::RemoveTestData();                                 \
    return 0;                                                      \
  }
