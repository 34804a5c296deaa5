// The chunk methods that visit every instance of a target, beside one walk
// of the same item: the wiki step (WikiMatching, as a browser save with
// WikiView= runs it) on a page of ordinary links, of texts opening a wiki
// link they never close, and of wiki names (half of them naming a document
// of the view, half composing one), and GetCount and GetLastTarget over a
// body of tables. The peer is the least any of them can cost: one walk of
// the item (the existence test of its last instance). Each case reports the
// records the session's walks visited per call.
#include <notes_standin.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../tests/process/engine_records.h"
#include "bench_support.h"
#include "corvel/body_context.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"

namespace {

// A database with a page listed under "Home" in the view "Wiki", and a note
// whose "Body" the cases fill.
class WikiDatabase {
 public:
  WikiDatabase() {
    static int counter = 0;
    path_ = "walks" + std::to_string(++counter) + ".nsf";
    if (NotesStandInCreateDatabase(path_.c_str(), "Walks") != 0 || NotesOpenDatabase(path_.c_str(), &db_) != 0) {
      return;
    }
    NotesHandle page = 0;
    if (NotesCreateNote(db_, &page) == 0) {
      NotesSetTextItem(page, "Form", "Page", 0xFFFF);
      NotesSetTextItem(page, "Subject", "Home", 0xFFFF);
      NotesUpdateNote(page, 0);
      NotesCloseNote(page);
    }
    NotesHandle view = 0;
    if (NotesCreateNote(db_, &view) == 0) {
      NotesSetTextItem(view, "$TITLE", "Wiki", 0xFFFF);
      NotesSetTextItem(view, "$Flags", "", 0);
      NotesSetTextItem(view, "$Formula", "SELECT Form = \"Page\"", 0xFFFF);
      NotesAppendTextListEntry(view, "$KeyColumns", "Subject", 7, 1);
      uint16_t viewClass = NOTES_CLASS_VIEW;
      NotesSetNoteInfo(view, NOTES_INFO_CLASS, &viewClass);
      NotesUpdateNote(view, 0);
      NotesCloseNote(view);
    }
    NotesCreateNote(db_, &note_);
  }
  ~WikiDatabase() {
    if (note_ != 0) NotesCloseNote(note_);
    if (db_ != 0) NotesCloseDatabase(db_);
  }
  WikiDatabase(const WikiDatabase &) = delete;
  WikiDatabase &operator=(const WikiDatabase &) = delete;
  bool usable() const { return note_ != 0; }
  NotesHandle note() const { return note_; }
  const std::string &path() const { return path_; }
  // A new, empty note in place of the last (see ScratchNote::Renew).
  void Renew() {
    if (note_ != 0) NotesCloseNote(note_);
    note_ = 0;
    NotesCreateNote(db_, &note_);
  }

 private:
  std::string path_;
  NotesHandle db_ = 0;
  NotesHandle note_ = 0;
};

std::string OrdinaryLinks(int n) {
  std::string html = "<p>";
  for (int i = 0; i < n; ++i) {
    html += "<a href=\"http://x.example/" + std::to_string(i) + "\">link " + std::to_string(i) + "</a> and ";
  }
  return html + "</p>";
}

std::string UnclosedTexts(int n) {
  std::string html = "<p>";
  for (int i = 0; i < n; ++i) html += "<b>((open " + std::to_string(i) + "</b> and ";
  return html + "</p>";
}

std::string WikiNames(int n) {
  std::string html = "<p>";
  for (int i = 0; i < n; ++i) html += i % 2 == 0 ? "((Home)) and " : "((Missing " + std::to_string(i) + ")) and ";
  return html + "</p>";
}

// The records stored as the note's "Body", and an item of the session on it.
std::unique_ptr<ZarnoRTItem> Stored(LSXLsiSession *session, NotesHandle note,
                                    const std::vector<engine_test::Bytes> &records) {
  engine_test::RecordList list(records);
  BodyContext *body = list.body();
  body->note = note;
  body->itemName = "Body";
  auto item = std::make_unique<ZarnoRTItem>(session);
  if (corvel::ReplaceBodyItems(body, 0) != 0 || item->ConnectBackend(note, "Body", 0) != 0) return nullptr;
  return item;
}

// The page imported into the note's "Body" through an item of the session.
std::unique_ptr<ZarnoRTItem> Imported(LSXLsiSession *session, NotesHandle note, const std::string &html) {
  std::unique_ptr<ZarnoRTItem> item = Stored(session, note, {engine_test::Paragraph(), engine_test::Text("")});
  if (item == nullptr) return nullptr;
  std::unique_ptr<ZarnoRTChunk> chunk(item->DefineChunk("Everything"));
  if (chunk == nullptr || chunk->AppendHTML("Inline", html.c_str(), "") != 0 || item->Commit() != 0) return nullptr;
  return item;
}

// The page imported into the database's note, or null with the case skipped.
std::unique_ptr<ZarnoRTItem> PageOrSkip(benchmark::State &state, const WikiDatabase &db, LSXLsiSession *session,
                                        const std::string &html) {
  std::unique_ptr<ZarnoRTItem> item = db.usable() ? Imported(session, db.note(), html) : nullptr;
  if (item == nullptr) state.SkipWithError("cannot store the page");
  return item;
}

// The records the session's walks visited per call since `walked`.
void ReportWalked(benchmark::State &state, const LSXLsiSession &session, uint64_t walked) {
  state.counters["records_walked"] =
      static_cast<double>(session.data->recordsWalked - walked) / static_cast<double>(state.iterations());
}

// The existence test of the page's last instance of the target: one walk.
void ReportOneWalk(benchmark::State &state, LSXLsiSession *session, ZarnoRTItem *item, const char *target) {
  std::unique_ptr<ZarnoRTChunk> everything(item->DefineChunk("Everything"));
  const int count = everything != nullptr ? everything->GetCount(target) : 0;
  std::unique_ptr<ZarnoRTChunk> last(item->DefineChunk((std::string(target) + " " + std::to_string(count)).c_str()));
  if (last == nullptr) {
    state.SkipWithError("cannot define the last instance");
    return;
  }
  const uint64_t walked = session->data->recordsWalked;
  for (auto _ : state) benchmark::DoNotOptimize(last->Exists());
  ReportWalked(state, *session, walked);
}

// The wiki step on a page that it leaves as it was (no wiki names).
void WikiStepOn(benchmark::State &state, std::string (*page)(int)) {
  WikiDatabase db;
  LSXLsiSession session;
  std::unique_ptr<ZarnoRTItem> item = PageOrSkip(state, db, &session, page(static_cast<int>(state.range(0))));
  if (item == nullptr) return;
  std::unique_ptr<ZarnoRTChunk> chunk(item->DefineChunk("Everything"));
  const uint64_t walked = session.data->recordsWalked;
  for (auto _ : state) {
    if (chunk->WikiMatching("", db.path().c_str(), "Wiki", "Subject", nullptr, "") != 0) {
      state.SkipWithError("the wiki step failed");
      break;
    }
  }
  ReportWalked(state, session, walked);
}

void BM_VortanWikiOrdinaryLinks(benchmark::State &state) { WikiStepOn(state, OrdinaryLinks); }
void BM_VortanWikiUnclosedTexts(benchmark::State &state) { WikiStepOn(state, UnclosedTexts); }

// The first wiki step on a page of wiki names: every name a link or a
// hotspot (the page stored again, untimed, before each step), on an item of
// the names alone or after `range(1)` KB of text in records of 16 KB. Each
// change of the step rewrites the whole item: a run stops changing targets
// once it has spent its budget (see wiki_links.cpp), the counters say how
// many names it left as text.
void BM_VortanWikiNames(benchmark::State &state) {
  WikiDatabase db;
  LSXLsiSession session;
  const std::string html = WikiNames(static_cast<int>(state.range(0)));
  std::vector<engine_test::Bytes> records = {engine_test::Paragraph()};
  for (int64_t kb = 0; kb < state.range(1); kb += 16) records.push_back(engine_test::Text(std::string(16384, 'x')));
  records.push_back(engine_test::Text(""));
  uint64_t walked = 0;
  uint64_t written = 0;
  uint64_t bytes = 0;
  size_t left = 0;
  for (auto _ : state) {
    state.PauseTiming();
    db.Renew();
    std::unique_ptr<ZarnoRTItem> item = db.usable() ? Stored(&session, db.note(), records) : nullptr;
    std::unique_ptr<ZarnoRTChunk> chunk(item != nullptr ? item->DefineChunk("Everything") : nullptr);
    if (chunk == nullptr || chunk->AppendHTML("Inline", html.c_str(), "") != 0 || item->Commit() != 0) {
      state.SkipWithError("cannot store the page");
      break;
    }
    const uint64_t before[3] = {session.data->recordsWalked, session.data->recordsWritten,
                                session.data->bytesWritten};
    state.ResumeTiming();
    if (chunk->WikiMatching("", db.path().c_str(), "Wiki", "Subject", nullptr, "") != 0) {
      state.SkipWithError("the wiki step failed");
      break;
    }
    state.PauseTiming();
    walked += session.data->recordsWalked - before[0];
    written += session.data->recordsWritten - before[1];
    bytes += session.data->bytesWritten - before[2];
    left = static_cast<size_t>(std::max<int16_t>(chunk->GetCount("Text starts '(('"), 0));
    chunk.reset();
    item.reset();
    state.ResumeTiming();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["records_walked"] = static_cast<double>(walked) / runs;
  state.counters["records_written"] = static_cast<double>(written) / runs;
  state.counters["bytes_written"] = static_cast<double>(bytes) / runs;
  state.counters["names_left"] = static_cast<double>(left);
}

void BM_OneWalkOfTheLinks(benchmark::State &state) {
  WikiDatabase db;
  LSXLsiSession session;
  std::unique_ptr<ZarnoRTItem> item = PageOrSkip(state, db, &session, OrdinaryLinks(static_cast<int>(state.range(0))));
  if (item == nullptr) return;
  ReportOneWalk(state, &session, item.get(), "Hyperlink");
}

// A body of `tables` one-cell tables after a paragraph of text.
std::vector<engine_test::Bytes> Tables(int tables) {
  using namespace engine_test;
  std::vector<Bytes> records = {Definition(1), Reference(1), Text("start")};
  for (int i = 0; i < tables; ++i) {
    for (const Bytes &record : {TableBegin(), Cell(0, 0), Text("cell"), TableEnd()}) records.push_back(record);
  }
  return records;
}

// The note's "Body" of `range(0)` tables, or null with the case skipped.
std::unique_ptr<ZarnoRTItem> TablesOrSkip(benchmark::State &state, LSXLsiSession *session, NotesHandle note) {
  std::unique_ptr<ZarnoRTItem> item = Stored(session, note, Tables(static_cast<int>(state.range(0))));
  if (item == nullptr) state.SkipWithError("cannot store the tables");
  return item;
}

void TablesCase(benchmark::State &state, bool last) {
  vortan_test::ScratchNote note;
  LSXLsiSession session;
  std::unique_ptr<ZarnoRTItem> item = TablesOrSkip(state, &session, note.note());
  if (item == nullptr) return;
  std::unique_ptr<ZarnoRTChunk> everything(item->DefineChunk("Everything"));
  const uint64_t walked = session.data->recordsWalked;
  for (auto _ : state) {
    if (last) {
      std::unique_ptr<ZarnoRTChunk> high(item->DefineChunk("Table 65535"));
      benchmark::DoNotOptimize(high->GetLastTarget(0));
    } else {
      benchmark::DoNotOptimize(everything->GetCount("Table"));
    }
  }
  ReportWalked(state, session, walked);
}

void BM_VortanGetCountTables(benchmark::State &state) { TablesCase(state, false); }
void BM_VortanGetLastTargetFrom65535(benchmark::State &state) { TablesCase(state, true); }

void BM_OneWalkOfTheTables(benchmark::State &state) {
  vortan_test::ScratchNote note;
  LSXLsiSession session;
  std::unique_ptr<ZarnoRTItem> item = TablesOrSkip(state, &session, note.note());
  if (item == nullptr) return;
  ReportOneWalk(state, &session, item.get(), "Table");
}

}  // namespace

BENCHMARK(BM_VortanWikiOrdinaryLinks)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VortanWikiUnclosedTexts)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VortanWikiNames)
    ->Args({250, 0})
    ->Args({500, 0})
    ->Args({1000, 0})
    ->Args({2000, 0})
    ->Args({16000, 0})
    ->Args({100, 4096})
    ->Args({1000, 4096})
    ->Args({100, 16384})
    ->Args({300, 16384})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneWalkOfTheLinks)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VortanGetCountTables)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VortanGetLastTargetFrom65535)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneWalkOfTheTables)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);

VORTAN_BENCHMARK_MAIN();
