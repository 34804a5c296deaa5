// Rich text to HTML against two Markdown renderers on the same words and
// emphasis: GenerateHTML of an item held in memory, md4c's md_html and
// cmark's cmark_markdown_to_html. Two kinds of content: bodies built of the
// corpus's words (1, 10 and 100 times 50 KB of paragraphs with bold and
// italic runs), and the corpus's items themselves, every one of them in
// turn until 1 MB or 10 MB of records (the "Corpus" cases). The larger
// bodies are stored as several items of one name, as the platform stores
// rich text above its item size.
//
// And the MIME message in the item form of a short body with one attachment
// of 32 MB (the "MimeAttachment" cases): the attachment is read once to
// choose the boundaries, so its bytes decide what that choice keeps. Its
// lines are ordinary text (0), short lines that begin as the delimiters do
// (1, "--=_" and a number), lines that begin as the message's delimiters do
// without being one (2), delimiters of the message numbered 1 to 1,000 over
// and over (3), and delimiters each with a number of its own past a billion
// (4).
#include <cmark.h>
#include <md4c-html.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../tests/process/engine_records.h"
#include "bench_support.h"
#include "corvel/bytes.h"
#include "corvel/memory_tracker.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"

namespace {

constexpr size_t kBodyBytes = 50 * 1024;
// Records per stored item stay well below the 64 KB an item value holds.
constexpr size_t kItemBytes = 48 * 1024;

struct Content {
  std::vector<std::string> items;  // item values, type word first
  size_t recordBytes = 0;
  std::string markdown;
};

const Content &ContentOf(int times) {
  static std::map<int, Content> cache;
  auto found = cache.find(times);
  if (found != cache.end()) return found->second;
  Content &content = cache[times];
  static const std::vector<std::string> texts = bench::CorpusTexts();
  const std::vector<bench::Paragraph> paragraphs = bench::BuildParagraphs(texts, kBodyBytes * times);
  std::vector<engine_test::Bytes> records = {engine_test::Definition(1)};
  size_t pending = records[0].size();
  auto flush = [&]() {
    content.items.push_back(engine_test::ItemValue(records));
    content.recordBytes += content.items.back().size() - 2;
    records.clear();
    pending = 0;
  };
  for (const bench::Paragraph &paragraph : paragraphs) {
    std::vector<engine_test::Bytes> own = {engine_test::Paragraph(), engine_test::Reference(1)};
    for (size_t i = 0; i < paragraph.runs.size(); ++i) {
      const int kind = paragraph.emphasis[i];
      own.push_back(engine_test::Text(paragraph.runs[i], 1, static_cast<uint8_t>(kind)));
      std::string run = paragraph.runs[i];
      if (kind != 0) {
        const size_t end = run.find_last_not_of(' ');
        const std::string mark = kind == 1 ? "**" : "*";
        run = mark + run.substr(0, end + 1) + mark + run.substr(end + 1);
      }
      content.markdown += run;
    }
    content.markdown += "\n\n";
    size_t ownBytes = 0;
    for (const engine_test::Bytes &r : own) ownBytes += r.size() + (r.size() & 1);
    if (pending + ownBytes > kItemBytes) flush();
    for (engine_test::Bytes &r : own) records.push_back(std::move(r));
    pending += ownBytes;
  }
  if (!records.empty()) flush();
  return content;
}

// Every corpus item's records in turn (all of each item, so that its
// definitions, tables and pictures come along) until `bytes` of records,
// packed into item values at record boundaries. The Markdown holds the
// words of the text records: a paragraph for each paragraph record, a run
// in bold or italic where the record's font is.
Content CorpusContentOf(size_t bytes) {
  Content content;
  const std::string dir = record_test::CorpusCdDir();
  if (dir.empty()) return content;
  const std::vector<record_test::CorpusItem> corpus = record_test::LoadCorpusItems(dir);
  if (corpus.empty()) return content;
  std::string value(2, '\0');
  corvel::WriteU16(value.data(), 0, NOTES_TYPE_COMPOSITE);
  auto flush = [&]() {
    if (value.size() <= 2) return;
    content.items.push_back(value);
    content.recordBytes += value.size() - 2;
    value.resize(2);
  };
  for (size_t next = 0; content.recordBytes + value.size() < bytes; next = (next + 1) % corpus.size()) {
    bench::ForEachRecord(corpus[next].records, [&](const corvel::CDRecordHeader &header, const char *record) {
      const size_t padded = header.length + (header.length & 1);
      if (value.size() + padded > kItemBytes + 16 * 1024) flush();
      value.append(record, padded);
      if (value.size() >= kItemBytes) flush();
      if (header.signature == CDPARAGRAPH) {
        if (!content.markdown.empty() && content.markdown.back() != '\n') content.markdown += "\n\n";
        return;
      }
      if (header.signature != CDTEXT || header.length <= 8) return;
      std::string words = bench::PlainWords(record + 8, header.length - 8);
      const uint8_t attributes = static_cast<uint8_t>(record[4 + corvel::FontIdLayout::kAttributes]);
      const size_t first = words.find_first_not_of(' ');
      const size_t last = words.find_last_not_of(' ');
      if ((attributes & 3) != 0 && first != std::string::npos) {
        const std::string mark = (attributes & 1) != 0 ? "**" : "*";
        words = words.substr(0, first) + mark + words.substr(first, last + 1 - first) + mark + words.substr(last + 1);
      }
      content.markdown += words;
    });
  }
  flush();
  return content;
}

const Content &CorpusContent(int megabytes) {
  static std::map<int, Content> cache;
  auto found = cache.find(megabytes);
  if (found != cache.end()) return found->second;
  return cache[megabytes] = CorpusContentOf(static_cast<size_t>(megabytes) << 20);
}

// Stores `values` as the note's Body and connects an item to it; null, with
// the benchmark skipped, when either fails.
std::unique_ptr<ZarnoRTItem> BodyItem(benchmark::State &state, LSXLsiSession *session, NotesHandle note,
                                      const std::vector<std::string> &values) {
  for (const std::string &value : values) {
    if (NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_COMPOSITE, value.data() + 2,
                        static_cast<uint32_t>(value.size() - 2)) != 0) {
      state.SkipWithError("cannot store the body");
      return nullptr;
    }
  }
  auto item = std::make_unique<ZarnoRTItem>(session);
  if (item->ConnectBackend(note, "Body", 0) != 0) {
    state.SkipWithError("cannot connect");
    return nullptr;
  }
  return item;
}

void RunGenerateHTML(benchmark::State &state, const Content &content) {
  if (content.items.empty()) {
    state.SkipWithError("corpus absent");
    return;
  }
  vortan_test::ScratchNote note;
  LSXLsiSession session;
  auto item = BodyItem(state, &session, note.note(), content.items);
  if (item == nullptr) return;
  std::unique_ptr<ZarnoRTChunk> chunk(item->DefineChunk("Everything"));
  size_t outputBytes = 0;
  bench::PeakMemory peak;
  for (auto _ : state) {
    char *html = chunk->GenerateHTML("", "HTML", nullptr, 0, nullptr, nullptr);
    if (html == nullptr) {
      state.SkipWithError("no output");
      break;
    }
    outputBytes = std::strlen(html);
    ZarnoDeallocate(&session, html);
  }
  bench::ReportMemory(state, peak, content.recordBytes);
  state.counters["input_KB"] = static_cast<double>(content.recordBytes) / 1024.0;
  state.counters["output_KB"] = static_cast<double>(outputBytes) / 1024.0;
  chunk.reset();
  item.reset();
}

void BM_VortanGenerateHTML(benchmark::State &state) {
  RunGenerateHTML(state, ContentOf(static_cast<int>(state.range(0))));
}

void BM_VortanGenerateHTMLCorpus(benchmark::State &state) {
  RunGenerateHTML(state, CorpusContent(static_cast<int>(state.range(0))));
}

// The attachment's lines, each ended by CR LF, until `bytes`: 64 bytes
// each, but the short lines of kind 1.
std::string AttachmentLines(int kind, const std::string &token, size_t bytes) {
  static const char *const kLevelNames[] = {"mixed", "related", "alternative"};
  std::string text;
  text.reserve(bytes + 64);
  char line[128];
  for (uint64_t n = 0; text.size() < bytes; ++n) {
    const char *level = kLevelNames[n % 3];
    const unsigned long long number = kind == 3 ? n % 1000 + 1 : kind == 4 ? 1000000000 + n : n;
    if (kind == 0)
      std::snprintf(line, sizeof line, "A line of the attached report, one of many, number %010llu", number);
    else if (kind == 1)
      std::snprintf(line, sizeof line, "--=_%llu", number % 1000);
    else if (kind == 2)
      std::snprintf(line, sizeof line, "--=_%s %s not a delimiter %llu", level, token.c_str(), number);
    else
      std::snprintf(line, sizeof line, "--=_%s %s-%llu_=", level, token.c_str(), number);
    std::string padded(line);
    if (kind != 1) padded.resize(62, ' ');
    text += padded + "\r\n";
  }
  return text;
}

void BM_VortanMimeAttachment(benchmark::State &state) {
  constexpr size_t kAttachmentBytes = size_t{32} << 20;
  vortan_test::ScratchNote note;
  NotesOid oid{};
  NotesGetNoteInfo(note.note(), NOTES_INFO_OID, &oid);
  char token[20];
  std::snprintf(token, sizeof token, "%08X%08X", oid.unid.noteHigh, oid.unid.noteLow);
  {
    const std::string folder = vortan_test::MakeTempFolder("mimebench");
    const std::string path = folder + "/report.txt";
    if (!vortan_test::WriteFile(path, AttachmentLines(static_cast<int>(state.range(0)), token, kAttachmentBytes)) ||
        NotesAttachFile(note.note(), "$FILE", 5, path.c_str(), "report.txt", 0) != 0) {
      state.SkipWithError("cannot attach the file");
      return;
    }
    std::remove(path.c_str());
  }
  // A file hotspot naming the attachment puts it in the message.
  const std::string name = "report.txt";
  engine_test::Bytes hotspot = engine_test::HotspotBegin(4);
  hotspot.resize(corvel::CDHotspotBeginLayout::kData + name.size() + 2, 0);
  corvel::WriteU16(hotspot.data(), 2, static_cast<uint16_t>(hotspot.size()));
  corvel::WriteU16(hotspot.data(), corvel::CDHotspotBeginLayout::kDataLength, static_cast<uint16_t>(name.size() + 1));
  std::memcpy(hotspot.data() + corvel::CDHotspotBeginLayout::kData, name.c_str(), name.size());
  const std::string value = engine_test::ItemValue({engine_test::Definition(1), engine_test::Reference(1),
                                                    engine_test::Text("See the report."), hotspot,
                                                    engine_test::HotspotEnd()});
  LSXLsiSession session;
  auto item = BodyItem(state, &session, note.note(), {value});
  if (item == nullptr) return;
  bench::PeakMemory peak;
  for (auto _ : state) {
    item->ConvertToMIME("BodyMime", nullptr, nullptr, "HTML", "Overwrite=Yes", 0, "", 0, nullptr);
    if (item->lastStatus != 0) {
      state.SkipWithError("the message was not written");
      break;
    }
  }
  bench::ReportMemory(state, peak, kAttachmentBytes);
  item.reset();
}

void CollectOutput(const MD_CHAR *text, MD_SIZE size, void *userdata) {
  static_cast<std::string *>(userdata)->append(text, size);
}

void RunMd4c(benchmark::State &state, const Content &content) {
  std::string html;
  bench::PeakMemory peak;
  for (auto _ : state) {
    html.clear();
    html.shrink_to_fit();
    md_html(content.markdown.data(), static_cast<MD_SIZE>(content.markdown.size()), CollectOutput, &html, 0, 0);
    benchmark::DoNotOptimize(html.data());
  }
  bench::ReportMemory(state, peak, content.markdown.size());
  state.counters["input_KB"] = static_cast<double>(content.markdown.size()) / 1024.0;
  state.counters["output_KB"] = static_cast<double>(html.size()) / 1024.0;
}

void RunCmark(benchmark::State &state, const Content &content) {
  size_t outputBytes = 0;
  bench::PeakMemory peak;
  for (auto _ : state) {
    char *html = cmark_markdown_to_html(content.markdown.data(), content.markdown.size(), CMARK_OPT_DEFAULT);
    outputBytes = std::strlen(html);
    std::free(html);
  }
  bench::ReportMemory(state, peak, content.markdown.size());
  state.counters["input_KB"] = static_cast<double>(content.markdown.size()) / 1024.0;
  state.counters["output_KB"] = static_cast<double>(outputBytes) / 1024.0;
}

void BM_Md4cHTML(benchmark::State &state) { RunMd4c(state, ContentOf(static_cast<int>(state.range(0)))); }
void BM_Md4cHTMLCorpus(benchmark::State &state) { RunMd4c(state, CorpusContent(static_cast<int>(state.range(0)))); }
void BM_CmarkHTML(benchmark::State &state) { RunCmark(state, ContentOf(static_cast<int>(state.range(0)))); }
void BM_CmarkHTMLCorpus(benchmark::State &state) { RunCmark(state, CorpusContent(static_cast<int>(state.range(0)))); }

}  // namespace

BENCHMARK(BM_VortanGenerateHTML)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md4cHTML)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmarkHTML)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
// The corpus's items: 1 MB and 10 MB of records.
BENCHMARK(BM_VortanGenerateHTMLCorpus)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md4cHTMLCorpus)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmarkHTMLCorpus)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// The attachment of ordinary lines, of lines that look like delimiters, of
// delimiters with repeated numbers, and of delimiters with numbers of their own.
BENCHMARK(BM_VortanMimeAttachment)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(3);

VORTAN_BENCHMARK_MAIN();
