// Programs that link the engine may run one session per thread. Each thread
// here imports a page into a document of its own database, renders it, edits
// it with chunks, commits it and renders it again, over and over; half of
// them read colour words as the web client does, half as the platform does.
// Every thread must get exactly what one thread alone gets: no state of one
// session's walk, writer or import may reach another's. Built with
// ThreadSanitizer, the same test finds the races themselves.
// labels: chunk concurrent engine generate import output
#include <gtest/gtest.h>
#include <notes_standin.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../process/engine_records.h"
#include "corvel/database_helpers.h"
#include "corvel/link_generators.h"
#include "corvel/memory_tracker.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "gif_resource.h"

namespace {

constexpr char kImportOptions[] = "VortEditor='FCKeditor' CreateRTItem='Yes' Overwrite='Yes' ForceSave='No'";

// Paragraphs, each followed by a table (the writer decides from the record
// before a table whether the table needs a paragraph of its own), some
// without a paragraph element of their own, a coloured word and a picture.
std::string Page() {
  const std::string base64 = vortan_test::BuiltInIconBase64();
  std::string html = "<html><body><p>Start <img src='data:image/gif;base64," + base64 + "'></p>";
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    html += i % 2 == 0 ? "<p>Paragraph " + n + " <font color='green'>green</font></p>" : "text " + n;
    html += "<table border=1><tr><td>a" + n + "</td><td><b>b</b>" + n + "</td></tr><tr><td colspan=2>c</td></tr>"
            "</table>";
  }
  return html + "<p>End</p></body></html>";
}

std::string Joined(const std::vector<std::string> &values) {
  std::string all;
  for (const std::string &value : values) all += value;
  return all;
}

// Every occurrence of `from` in text replaced by `to`.
void ReplaceAll(std::string *text, const std::string &from, const std::string &to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

// The HTML of the item's whole body, or a note of the failure. The addresses
// of its pictures name the database and the note, which differ from one
// document to the next: they are written as DB and UNID.
std::string Rendering(ZarnoRTItem &item, const std::string &path) {
  std::unique_ptr<ZarnoRTChunk> all(item.DefineChunk("Everything"));
  if (all == nullptr) return "no chunk";
  char *text = all->GenerateHTML("", "HTML", nullptr, 0, nullptr, nullptr);
  if (text == nullptr) return "no rendering";
  std::string html(text);
  ZarnoDeallocate(item.session, text);
  NotesOid oid = {};
  NotesGetNoteInfo(item.noteHandle, NOTES_INFO_OID, &oid);
  char unid[40];
  std::snprintf(unid, sizeof unid, "%.8x%.8x%.8x%.8x", static_cast<unsigned>(oid.unid.fileHigh),
                static_cast<unsigned>(oid.unid.fileLow), static_cast<unsigned>(oid.unid.noteHigh),
                static_cast<unsigned>(oid.unid.noteLow));
  ReplaceAll(&html, "/" + path + "/", "/DB/");
  ReplaceAll(&html, unid, "UNID");
  return html;
}

// One document's life in its own session: what was stored and rendered
// after each step, or the step that failed.
std::string OneDocument(NotesHandle db, const std::string &path, const std::string &page, const char *preference) {
  LSXLsiSession session;
  NotesHandle note = 0;
  if (NotesCreateNote(db, &note) != 0) return "note not created";
  std::string result;
  {
    ZarnoRTItem blank(&session);
    if (blank.CreateBackend(note, "Body", 1) != 0 || blank.CreateBlankRichTextItem() != 0 || blank.Commit() != 0) {
      result = "blank item not stored";
    }
  }
  if (result.empty() && NotesSetTextItem(note, "BodyWeb", page.data(), static_cast<uint16_t>(page.size())) != 0) {
    result = "page not posted";
  }
  if (result.empty()) {
    ZarnoRTItem item(&session);
    if (item.ConnectBackend(note, "Body", 1) != 0) {
      result = "not connected";
    } else {
      item.SetPropertyText("ClientPreference", preference, static_cast<uint16_t>(std::strlen(preference)));
      const ZarnoStatus imported = item.ConvertFromHTMLBackend(nullptr, "BodyWeb", kImportOptions, 0, nullptr, 0);
      const ZarnoStatus committed = item.Commit();
      result += "import " + std::to_string(imported) + " " + std::to_string(committed) + "\n";
      result += Joined(engine_test::ValuesOf(note, "Body")) + "\n" + Rendering(item, path) + "\n";
      {
        std::unique_ptr<ZarnoRTChunk> paragraph(item.DefineChunk("Paragraph 3"));
        std::unique_ptr<ZarnoRTChunk> all(item.DefineChunk("Everything"));
        std::unique_ptr<ZarnoRTChunk> table(item.DefineChunk("Table 2"));
        if (paragraph == nullptr || all == nullptr || table == nullptr) {
          result += "chunks not defined\n";
        } else {
          result += "edits " + std::to_string(paragraph->ChangeFont("Green Bold", nullptr, 0));
          result += " " + std::to_string(table->SetText("Row 1", "first row", 0, "Green"));
          result += " " + std::to_string(all->AppendTable(2, 3, 0, nullptr, nullptr));
          result += " " + std::to_string(all->AppendText("after the table", 0, "Green"));
          result += " " + std::to_string(item.Commit()) + "\n";
        }
      }
      // Paragraphs found by their number: each look-up is a walk that
      // matches its clause on the records before the one it reads.
      for (int n = 1; n <= 61; n += 3) {
        const std::string definition = "Paragraph " + std::to_string(n);
        std::unique_ptr<ZarnoRTChunk> chunk(item.DefineChunk(definition.c_str()));
        char text[256] = {};
        if (chunk != nullptr) chunk->GetText("", text, sizeof text, 1, "|");
        result += definition + ": " + text + "\n";
      }
      result += Joined(engine_test::ValuesOf(note, "Body")) + "\n" + Rendering(item, path);
    }
  }
  NotesCloseNote(note);
  return result;
}

// Where two results part, with some of each around it.
std::string FirstDifference(const std::string &got, const std::string &expected) {
  size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  const size_t from = at > 40 ? at - 40 : 0;
  return "at byte " + std::to_string(at) + ": got \"" + got.substr(from, 120) + "\", alone \"" +
         expected.substr(from, 120) + "\"";
}

// The documents of one thread, in a database of its own. With `start`, the
// documents wait until every thread has its database.
std::vector<std::string> Documents(const std::string &path, const std::string &page, const char *preference,
                                   int count, std::latch *start = nullptr) {
  std::vector<std::string> results;
  NotesHandle db = 0;
  const bool opened = NotesStandInCreateDatabase(path.c_str(), "Threads") == 0 &&
                      NotesOpenDatabase(path.c_str(), &db) == 0;
  if (start != nullptr) start->arrive_and_wait();
  if (!opened) return {"database not opened"};
  for (int i = 0; i < count; ++i) results.push_back(OneDocument(db, path, page, preference));
  NotesCloseDatabase(db);
  return results;
}

TEST(SessionsInThreads, GiveWhatOneThreadGives) {
  constexpr const char *kPreferences[] = {"Web", "Notes"};
  constexpr int kThreads = 6;
  constexpr int kDocuments = 8;
  const std::string page = Page();

  std::string alone[2];
  for (int p = 0; p < 2; ++p) {
    const std::vector<std::string> one = Documents("alone" + std::to_string(p) + ".nsf", page, kPreferences[p], 1);
    ASSERT_EQ(one.size(), 1u) << one[0];
    alone[p] = one[0];
    ASSERT_EQ(alone[p].rfind("import 0 0\n", 0), 0u) << alone[p].substr(0, 200);
    ASSERT_NE(alone[p].find("edits 0 0 0 0 0\n"), std::string::npos);
  }
  // The two colour schemes read the colour word differently: a thread that
  // took the other's would show.
  ASSERT_NE(alone[0], alone[1]);

  std::vector<std::vector<std::string>> results(kThreads);
  std::vector<std::thread> threads;
  std::latch start(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      results[t] = Documents("thread" + std::to_string(t) + ".nsf", page, kPreferences[t % 2], kDocuments, &start);
    });
  }
  for (std::thread &thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(results[t].size(), static_cast<size_t>(kDocuments)) << "thread " << t << ": " << results[t][0];
    for (int d = 0; d < kDocuments; ++d) {
      EXPECT_TRUE(results[t][d] == alone[t % 2])
          << "thread " << t << ", document " << d << " differs from what one thread alone gets "
          << FirstDifference(results[t][d], alone[t % 2]);
    }
  }
}

// The ids a collecting selection leaves are read by its caller after the
// call: another thread's selection in between must not replace them.
TEST(SessionsInThreads, EachThreadReadsItsOwnSelection) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 300;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  std::latch start(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string path = "selection" + std::to_string(t) + ".nsf";
      NotesHandle db = 0;
      std::vector<uint32_t> expected;
      if (NotesStandInCreateDatabase(path.c_str(), "Selection") == 0 && NotesOpenDatabase(path.c_str(), &db) == 0) {
        // As many documents as the thread's number and one more, all selected.
        for (int i = 0; i <= t; ++i) {
          NotesHandle note = 0;
          if (NotesCreateNote(db, &note) != 0) break;
          NotesSetTextItem(note, "Form", "Doc", 0xFFFF);
          NotesUpdateNote(note, 0);
          NotesNoteId id = 0;
          NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
          expected.push_back(id);
          NotesCloseNote(note);
        }
      }
      std::sort(expected.begin(), expected.end());
      start.arrive_and_wait();
      if (db == 0 || expected.size() != static_cast<size_t>(t + 1)) {
        failures[t] = "database not made";
        return;
      }
      LSXLsiSession session;
      for (int round = 0; round < kRounds && failures[t].empty(); ++round) {
        NotesHandle table = 0;
        if (ViewSelection(&session, db, "SELECT Form = \"Doc\"", nullptr, &table, 1) != 0) {
          failures[t] = "selection failed";
          break;
        }
        NotesFreeMemory(table);
        const corvel::SelectionIdList &list = corvel::SelectionIds();
        std::vector<uint32_t> got(list.ids, list.ids + list.count);
        std::sort(got.begin(), got.end());
        if (got != expected) failures[t] = "round " + std::to_string(round) + ": another thread's ids";
      }
      corvel::ReleaseSelectionIds();
      NotesCloseDatabase(db);
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

// A document whose page repeats `word`, imported and written as MIME part
// items in a session of its own: "" when the message holds its own text and
// no other thread's word, else what went wrong.
std::string OneMessage(NotesHandle db, const std::string &word, int threads) {
  LSXLsiSession session;
  NotesHandle note = 0;
  if (NotesCreateNote(db, &note) != 0) return "note not created";
  std::string failure;
  {
    ZarnoRTItem blank(&session);
    if (blank.CreateBackend(note, "Body", 1) != 0 || blank.CreateBlankRichTextItem() != 0 || blank.Commit() != 0)
      failure = "blank item not stored";
  }
  std::string page = "<html><body>";
  for (int i = 0; i < 200; ++i) page += "<p>" + word + " paragraph " + std::to_string(i) + "</p>";
  page += "</body></html>";
  if (failure.empty() && NotesSetTextItem(note, "BodyWeb", page.data(), static_cast<uint16_t>(page.size())) != 0)
    failure = "page not posted";
  if (failure.empty()) {
    ZarnoRTItem item(&session);
    if (item.ConnectBackend(note, "Body", 1) != 0) {
      failure = "not connected";
    } else {
      item.ConvertFromHTMLBackend(nullptr, "BodyWeb", kImportOptions, 0, nullptr, 0);
      item.Commit();
      item.ConvertToMIME("BodyMime", nullptr, nullptr, "HTML", "Overwrite=Yes", 0, "", 0, nullptr);
      std::string message;
      for (const std::string &value : engine_test::ValuesOf(note, "BodyMime")) message += value;
      if (item.lastStatus != 0) failure = "status " + std::to_string(item.lastStatus);
      if (failure.empty() && message.find(word + " paragraph 199") == std::string::npos) failure = "own text missing";
      for (int t = 0; t < threads; ++t) {
        const std::string other = "word" + std::to_string(t) + " ";
        if (word + " " != other && message.find(other) != std::string::npos) failure += " another thread's text";
      }
    }
  }
  NotesCloseNote(note);
  return failure;
}

// Messages written in threads at once: the files that hold a message's
// parts while it is written are each session's own.
TEST(SessionsInThreads, MessagesAreEachSessionsOwn) {
  constexpr int kThreads = 4;
  constexpr int kDocuments = 40;
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  std::latch start(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string path = "messages" + std::to_string(t) + ".nsf";
      NotesHandle db = 0;
      const bool opened = NotesStandInCreateDatabase(path.c_str(), "Messages") == 0 &&
                          NotesOpenDatabase(path.c_str(), &db) == 0;
      start.arrive_and_wait();
      if (!opened) {
        failures[t].push_back("database not opened");
        return;
      }
      for (int d = 0; d < kDocuments; ++d) {
        const std::string failure = OneMessage(db, "word" + std::to_string(t), kThreads);
        if (!failure.empty()) failures[t].push_back("document " + std::to_string(d) + ": " + failure);
      }
      NotesCloseDatabase(db);
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(failures[t].empty()) << "thread " << t << ": " << failures[t].size() << " failed, first "
                                     << failures[t][0];
  }
}

}  // namespace
