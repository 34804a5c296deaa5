// HTML to rich text against libtidy's own parse and repair on the same page
// (and gumbo's parse, a second peer, on the real pages): AppendHTML of an
// inline page, ConvertFromHTMLBackend of a note's HTML field, and
// tidyParseString + tidyCleanAndRepair alone. Three kinds of page:
// article-like pages of 10 KB to 10 MB made of the corpus text (headings,
// paragraphs with emphasis and links, lists); the corpus's own documents
// one after another until 100 KB, 1 MB or 10 MB, the HTML parts of its
// mail apart from its other documents ("Mail" and "Documents" cases); and
// a page of one million empty paragraphs. The call's fixed cost is the
// import of "<p>x</p>".
#include <gumbo.h>
#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../tests/import/corpus_documents.h"
#include "../tests/process/engine_records.h"
#include "bench_support.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"

namespace {

std::string ArticlePageOf(size_t bytes) {
  std::string page;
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

enum PageKind : int64_t { kArticle = 0, kMail = 1, kDocuments = 2, kEmptyParagraphs = 3, kSmallest = 4 };

// The corpus's mail parts or its other documents, each whole, one after
// another until the page holds `bytes`.
std::string CorpusPageOf(PageKind kind, size_t bytes) {
  static const std::vector<vortan_test::CorpusDocument> documents = vortan_test::CorpusHtmlDocuments();
  std::vector<const std::string *> chosen;
  for (const vortan_test::CorpusDocument &document : documents) {
    const bool mail = document.name.rfind("mime/", 0) == 0;
    if (mail == (kind == kMail) && !document.html.empty()) chosen.push_back(&document.html);
  }
  std::string page;
  if (chosen.empty()) return page;
  for (size_t next = 0; page.size() < bytes; next = (next + 1) % chosen.size()) {
    page += *chosen[next];
    page += '\n';
  }
  // The engine and libtidy read the page up to its first NUL; gumbo would
  // read past it.
  page.erase(std::remove(page.begin(), page.end(), '\0'), page.end());
  return page;
}

// The page of a kind and size, built once; empty without the corpus.
const std::string &PageOf(PageKind kind, size_t bytes) {
  static std::map<std::pair<int64_t, size_t>, std::string> cache;
  const auto key = std::make_pair(static_cast<int64_t>(kind), bytes);
  auto found = cache.find(key);
  if (found != cache.end()) return found->second;
  std::string &page = cache[key];
  switch (kind) {
    case kArticle:
      page = ArticlePageOf(bytes);
      break;
    case kMail:
    case kDocuments:
      page = CorpusPageOf(kind, bytes);
      break;
    case kEmptyParagraphs:
      page = "<html><body>\n";
      for (size_t n = 0; n < bytes; ++n) page += "<p></p>";
      page += "\n</body></html>\n";
      break;
    case kSmallest:
      page = "<p>x</p>";
      break;
  }
  return page;
}

const std::string kBlankBody = engine_test::ItemValue({engine_test::Definition(1), engine_test::Reference(1)});

// The page of the case's size (first argument) and kind (second); NULL (the
// case skipped) without the corpus.
const std::string *PageFor(benchmark::State &state) {
  const PageKind kind = static_cast<PageKind>(state.range(1));
  const std::string &page = PageOf(kind, static_cast<size_t>(state.range(0)));
  if (!page.empty()) return &page;
  state.SkipWithError("corpus absent");
  return nullptr;
}

bool StoreBlankBody(NotesHandle note) {
  return NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_COMPOSITE, kBlankBody.data() + 2,
                         static_cast<uint32_t>(kBlankBody.size() - 2)) == 0;
}

// The body's values stored in the note as its items, or the blank body when
// null; false when there are none or one is refused.
bool StoreBody(NotesHandle note, const std::vector<std::string> *values) {
  if (values == nullptr) return StoreBlankBody(note);
  if (values->empty()) return false;
  for (const std::string &value : *values) {
    if (NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_COMPOSITE, value.data() + 2,
                        static_cast<uint32_t>(value.size() - 2)) != 0) {
      return false;
    }
  }
  return true;
}

// The values of a body of `paragraphs` short paragraphs, as the import
// stores them, made once.
const std::vector<std::string> &LongBody(size_t paragraphs) {
  static std::map<size_t, std::vector<std::string>> cache;
  auto found = cache.find(paragraphs);
  if (found != cache.end()) return found->second;
  std::vector<std::string> &values = cache[paragraphs];
  vortan_test::ScratchNote note;
  LSXLsiSession session;
  auto item = std::make_unique<ZarnoRTItem>(&session);
  if (StoreBlankBody(note.note()) && item->ConnectBackend(note.note(), "Body", 0) == 0) {
    std::unique_ptr<ZarnoRTChunk> chunk(item->DefineChunk("Everything"));
    std::string page;
    for (size_t n = 0; n < paragraphs; ++n) page += "<p>x</p>";
    if (chunk != nullptr && chunk->AppendHTML("Inline", page.c_str(), "") == 0) {
      chunk.reset();
      item.reset();
      values = engine_test::ValuesOf(note.note(), "Body");
    }
  }
  return values;
}

// The page appended to an item holding `body` (the blank body when null).
void AppendHTMLCase(benchmark::State &state, const std::string &page, const std::vector<std::string> *body) {
  vortan_test::ScratchNote note;
  bench::PeakMemory peak;
  for (auto _ : state) {
    state.PauseTiming();
    {
      // The platform keeps deleted values until the note is closed: a fresh
      // note for every call, or the peak would count every earlier call's body.
      note.Renew();
      LSXLsiSession session;
      auto item = std::make_unique<ZarnoRTItem>(&session);
      std::unique_ptr<ZarnoRTChunk> chunk;
      if (StoreBody(note.note(), body) && item->ConnectBackend(note.note(), "Body", 0) == 0) {
        chunk.reset(item->DefineChunk("Everything"));
      }
      // A skipped case's timer stays paused.
      if (chunk == nullptr) {
        state.SkipWithError("cannot connect");
        break;
      }
      state.ResumeTiming();
      const ZarnoStatus status = chunk->AppendHTML("Inline", page.c_str(), "");
      state.PauseTiming();
      if (status != 0) {
        state.SkipWithError("import failed");
        break;
      }
      chunk.reset();
      item.reset();
    }
    state.ResumeTiming();
  }
  bench::ReportMemory(state, peak, page.size());
}

void BM_VortanAppendHTML(benchmark::State &state) {
  const std::string *wanted = PageFor(state);
  if (wanted != nullptr) AppendHTMLCase(state, *wanted, nullptr);
}

// 100 KB of mail appended to an item of range(0) paragraphs: the import's
// own work does not grow with the item (the rewrite copies the item's
// records once). Below 65,535 paragraphs: an item that has used up every
// paragraph-definition id takes only styles it already holds.
void BM_VortanAppendHTMLToLongItem(benchmark::State &state) {
  const std::string &page = PageOf(kMail, 100 << 10);
  if (page.empty()) {
    state.SkipWithError("corpus absent");
    return;
  }
  AppendHTMLCase(state, page, &LongBody(static_cast<size_t>(state.range(0))));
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
  const std::string *wanted = PageFor(state);
  if (wanted == nullptr) return;
  const std::string &page = *wanted;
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

void BM_GumboParse(benchmark::State &state) {
  const std::string *wanted = PageFor(state);
  if (wanted == nullptr) return;
  const std::string &page = *wanted;
  bench::PeakMemory peak;
  for (auto _ : state) {
    GumboOutput *output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
    benchmark::DoNotOptimize(output->root);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
  bench::ReportMemory(state, peak, page.size());
}

// Sizes of the real pages, each for the mail and the other documents.
void RealPages(benchmark::internal::Benchmark *b) {
  for (int64_t kind : {kMail, kDocuments}) {
    for (int64_t bytes : {int64_t{100} << 10, int64_t{1} << 20, int64_t{10} << 20}) b->Args({bytes, kind});
  }
  b->Args({100000, kEmptyParagraphs});
  b->Args({1000000, kEmptyParagraphs});
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

#define PAGE_SIZES                                                                                    \
  ->Args({10 << 10, kArticle})->Args({100 << 10, kArticle})->Args({1 << 20, kArticle})->Args({10 << 20, kArticle}) \
      ->Unit(benchmark::kMillisecond)
BENCHMARK(BM_VortanAppendHTML) PAGE_SIZES;
// The HTML field is read as one text item: pages above an item's size are
// cut, so only the page that fits is timed.
BENCHMARK(BM_VortanConvertFromHTMLBackend)->Args({10 << 10, kArticle})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TidyParseRepair) PAGE_SIZES;
BENCHMARK(BM_VortanAppendHTML)->Name("BM_VortanAppendHTMLReal")->Apply(RealPages);
BENCHMARK(BM_TidyParseRepair)->Name("BM_TidyParseRepairReal")->Apply(RealPages);
BENCHMARK(BM_GumboParse)->Name("BM_GumboParseReal")->Apply(RealPages);
BENCHMARK(BM_VortanAppendHTMLToLongItem)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
// The fixed cost of one call.
BENCHMARK(BM_VortanAppendHTML)->Name("BM_VortanAppendHTMLSmallest")->Args({0, kSmallest})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TidyParseRepair)->Name("BM_TidyParseRepairSmallest")->Args({0, kSmallest})->Unit(benchmark::kMicrosecond);

VORTAN_BENCHMARK_MAIN();
