// HTML to rich text against libtidy's own parse and repair on the same page:
// AppendHTML of an inline page, ConvertFromHTMLBackend of a note's HTML
// field, and tidyParseString + tidyCleanAndRepair alone. Pages of 10 KB to
// 10 MB are article-like (headings, paragraphs with emphasis and links,
// lists) and made of the corpus text.
#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../tests/process/engine_records.h"
#include "bench_support.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"

namespace {

const std::string &PageOf(size_t bytes) {
  static std::map<size_t, std::string> cache;
  auto found = cache.find(bytes);
  if (found != cache.end()) return found->second;
  std::string &page = cache[bytes];
  static const std::vector<std::string> texts = bench::CorpusTexts();
  // The markup adds about a quarter to the text.
  const std::vector<bench::Paragraph> paragraphs = bench::BuildParagraphs(texts, bytes * 4 / 5);
  if (paragraphs.empty()) return page;
  page = "<!DOCTYPE html>\n<html><head><title>Article</title></head><body>\n";
  size_t n = 0;
  for (const bench::Paragraph &paragraph : paragraphs) {
    if (page.size() >= bytes) break;
    ++n;
    if (n % 12 == 1) page += "<h2>" + paragraph.runs[0] + "</h2>\n";
    const bool listItem = n % 12 >= 8;
    if (n % 12 == 8) page += "<ul>\n";
    page += listItem ? "<li>" : "<p>";
    for (size_t i = 0; i < paragraph.runs.size(); ++i) {
      const std::string &run = paragraph.runs[i];
      switch (paragraph.emphasis[i]) {
        case 1:
          page += "<b>" + run + "</b>";
          break;
        case 2:
          page += i % 3 == 0 ? "<a href=\"http://example.com/" + std::to_string(n) + "\">" + run + "</a>"
                             : "<i>" + run + "</i>";
          break;
        default:
          page += run;
      }
    }
    page += listItem ? "</li>\n" : "</p>\n";
    if (n % 12 == 11) page += "</ul>\n";
  }
  if (n % 12 >= 8) page += "</ul>\n";
  page += "</body></html>\n";
  return page;
}

const std::string kBlankBody = engine_test::ItemValue({engine_test::Definition(1), engine_test::Reference(1)});

// The page of the case's size; NULL (the case skipped) without the corpus.
const std::string *PageFor(benchmark::State &state) {
  const std::string &page = PageOf(static_cast<size_t>(state.range(0)));
  if (!page.empty()) return &page;
  state.SkipWithError("corpus absent");
  return nullptr;
}

bool StoreBlankBody(NotesHandle note) {
  return NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_COMPOSITE, kBlankBody.data() + 2,
                         static_cast<uint32_t>(kBlankBody.size() - 2)) == 0;
}

void BM_VortanAppendHTML(benchmark::State &state) {
  const std::string *wanted = PageFor(state);
  if (wanted == nullptr) return;
  const std::string &page = *wanted;
  bench::PeakMemory peak;
  for (auto _ : state) {
    state.PauseTiming();
    {
      vortan_test::ScratchNote note;
      LSXLsiSession session;
      auto item = std::make_unique<ZarnoRTItem>(&session);
      std::unique_ptr<ZarnoRTChunk> chunk;
      if (StoreBlankBody(note.note()) && item->ConnectBackend(note.note(), "Body", 0) == 0)
        chunk.reset(item->DefineChunk("Everything"));
      if (chunk == nullptr) {
        state.SkipWithError("cannot connect");
        state.ResumeTiming();
        break;
      }
      state.ResumeTiming();
      const ZarnoStatus status = chunk->AppendHTML("Inline", page.c_str(), "");
      state.PauseTiming();
      if (status != 0) state.SkipWithError("import failed");
      chunk.reset();
      item.reset();
    }
    state.ResumeTiming();
  }
  bench::ReportMemory(state, peak, page.size());
}

void BM_VortanConvertFromHTMLBackend(benchmark::State &state) {
  const std::string *wanted = PageFor(state);
  if (wanted == nullptr) return;
  const std::string &page = *wanted;
  vortan_test::ScratchNote note;
  if (NotesSetTextItem(note.note(), "BodyHTML", page.data(), static_cast<uint16_t>(page.size())) != 0) {
    state.SkipWithError("cannot store the HTML field");
    return;
  }
  LSXLsiSession session;
  auto item = std::make_unique<ZarnoRTItem>(&session);
  if (!StoreBlankBody(note.note()) || item->ConnectBackend(note.note(), "Body", 0) != 0) {
    state.SkipWithError("cannot connect");
    return;
  }
  bench::PeakMemory peak;
  for (auto _ : state) {
    if (item->ConvertFromHTMLBackend(nullptr, "BodyHTML", "", 0, nullptr, 0) != 0) {
      state.SkipWithError("import failed");
      break;
    }
  }
  bench::ReportMemory(state, peak, page.size());
  item.reset();
}

void BM_TidyParseRepair(benchmark::State &state) {
  const std::string &page = PageOf(static_cast<size_t>(state.range(0)));
  bench::PeakMemory peak;
  for (auto _ : state) {
    TidyDoc tidy = tidyCreate();
    TidyBuffer errors;
    tidyBufInit(&errors);
    tidySetErrorBuffer(tidy, &errors);
    tidyOptSetBool(tidy, TidyQuiet, yes);
    tidySetInCharEncoding(tidy, "utf8");
    tidyParseString(tidy, page.c_str());
    tidyCleanAndRepair(tidy);
    benchmark::DoNotOptimize(tidyGetRoot(tidy));
    tidyBufFree(&errors);
    tidyRelease(tidy);
  }
  bench::ReportMemory(state, peak, page.size());
}

}  // namespace

#define PAGE_SIZES ->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_VortanAppendHTML) PAGE_SIZES;
// The HTML field is read as one text item: pages above an item's size are
// cut, so only the page that fits is timed.
BENCHMARK(BM_VortanConvertFromHTMLBackend)->Arg(10 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TidyParseRepair) PAGE_SIZES;

VORTAN_BENCHMARK_MAIN();
