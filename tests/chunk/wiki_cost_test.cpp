// labels: chunk engine foundation generate
//
// What the wiki step costs, counted in records walked and views opened.
#include <gtest/gtest.h>
#include <notes_standin.h>

#include <set>
#include <string>
#include <vector>

#include "chunk/wiki_formula.h"
#include "corvel/buffer_search.h"
#include "chunk_fixture.h"

namespace {

using namespace engine_test;

class WikiCost : public chunk_test::ChunkOnNote {
 protected:
  // A page document listed under "Home" in the view "Wiki".
  void MakeWikiView() {
    NotesHandle page = 0;
    ASSERT_EQ(NotesCreateNote(db_, &page), 0);
    ASSERT_EQ(NotesSetTextItem(page, "Form", "Page", 0xFFFF), 0);
    ASSERT_EQ(NotesSetTextItem(page, "Subject", "Home", 0xFFFF), 0);
    ASSERT_EQ(NotesUpdateNote(page, 0), 0);
    NotesCloseNote(page);
    MakeView(db_, "Wiki", "SELECT Form = \"Page\"", "Subject");
  }
  // The page imported into "Body", and a chunk of all of it.
  ZarnoRTChunk *Page(const std::string &html) {
    ZarnoRTChunk *chunk = Connect({Paragraph(), Text("")}, "Everything");
    EXPECT_EQ(chunk->AppendHTML("Inline", html.c_str(), ""), 0);
    EXPECT_EQ(item_->Commit(), 0);
    return Define("Everything");
  }
  uint64_t Walked() const { return session_.data->recordsWalked; }
  // The work as the wiki step's budget counts it.
  uint64_t Work() const {
    const SessionData *data = session_.data;
    return data->recordsWalked + data->recordsWritten + data->bytesWritten / corvel::kWikiBytesPerWork;
  }
  // A fresh database and note for the next page.
  void Renew() {
    TearDown();
    SetUp();
  }
};

// `n` pieces of a page, each made by `piece` from its number.
std::string Repeated(int n, std::string (*piece)(int)) {
  std::string html = "<p>";
  for (int i = 0; i < n; ++i) html += piece(i);
  return html + "</p>";
}

std::string OrdinaryLink(int i) {
  return "<a href=\"http://x.example/" + std::to_string(i) + "\">link " + std::to_string(i) + "</a> and ";
}
std::string UnclosedText(int i) { return "<b>((open " + std::to_string(i) + "</b> and "; }
std::string LinkAndUnclosedText(int i) { return OrdinaryLink(i) + UnclosedText(i); }
std::string WikiName(int i) { return i % 2 == 0 ? "((Home)) and " : "((Missing " + std::to_string(i) + ")) and "; }

// A browser save of a page of ordinary links, or of texts opening a wiki
// link they never close, is passed over in records walked in proportion to
// the page: twice the page, about twice the records (finding each link again
// from the start of the item walked the square of the links). The page
// comes out of the step as it went in.
TEST_F(WikiCost, PagesWithoutWikiLinksCostWalksInProportion) {
  const struct {
    const char *name;
    std::string (*piece)(int);
  } cases[] = {{"ordinary links", OrdinaryLink}, {"unclosed wiki texts", UnclosedText}, {"both", LinkAndUnclosedText}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t walked[2] = {};
    size_t records[2] = {};
    for (int size = 0; size < 2; ++size) {
      Renew();
      MakeWikiView();
      ZarnoRTChunk *chunk = Page(Repeated(150 << size, c.piece));
      const std::vector<std::string> before = Body();
      records[size] = RecordsOf(before).size();
      const uint64_t start = Walked();
      ASSERT_EQ(chunk->WikiMatching("", path_.c_str(), "Wiki", "Subject", nullptr, ""), 0);
      walked[size] = Walked() - start;
      EXPECT_EQ(Body(), before);
    }
    EXPECT_LE(walked[1], walked[0] * 5 / 2) << walked[0] << " then " << walked[1];
    EXPECT_LE(walked[1], 16 * records[1]) << records[1] << " records";
  }
}

// The names of one run are looked up in one opening of the view, however
// many there are; the links are those each look-up gives.
TEST_F(WikiCost, OneRunOpensTheViewOnce) {
  for (const int n : {1, 60}) {
    SCOPED_TRACE(n);
    Renew();
    MakeWikiView();
    ZarnoRTChunk *chunk = Page(Repeated(n, WikiName));
    const uint64_t opened = NotesStandInViewOpens();
    ASSERT_EQ(chunk->WikiMatching("", path_.c_str(), "Wiki", "Subject", nullptr, ""), 0);
    EXPECT_EQ(NotesStandInViewOpens() - opened, 1u);
    EXPECT_EQ(session_.data->cachedView, 0u);
    size_t doclinks = 0;
    size_t composing = 0;
    for (const Record &record : RecordsOf(Body())) {
      doclinks += record.signature == CDHOTSPOTBEGIN && record.Word(4) == 11;
      composing += record.signature == CDHOTSPOTBEGIN && record.Word(4) == 2;
    }
    EXPECT_EQ(doclinks, static_cast<size_t>((n + 1) / 2));
    EXPECT_EQ(composing, static_cast<size_t>(n / 2));
  }
}

// The log lines written while it lives.
class LogLines {
 public:
  LogLines() { NotesStandInSetLogSink(Collect, &lines_); }
  ~LogLines() { NotesStandInSetLogSink(nullptr, nullptr); }
  LogLines(const LogLines &) = delete;
  LogLines &operator=(const LogLines &) = delete;
  std::vector<std::string> Starting(const std::string &prefix) const {
    std::vector<std::string> found;
    for (const std::string &line : lines_) {
      if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    }
    return found;
  }

 private:
  static void Collect(void *context, const char *line) {
    static_cast<std::vector<std::string> *>(context)->emplace_back(line);
  }
  std::vector<std::string> lines_;
};

std::string MissingName(int i) { return "((Missing " + std::to_string(i) + ")) and "; }

// Every change of the wiki step rewrites the whole item, so a page of many
// names on a large item cost the names times the item (minutes for a page a
// browser posts in a few seconds). A run now stops composing once that step
// has spent its budget of work: it changes no target after (the names left
// stay as their source text, nothing is lost), succeeds, and logs how many
// it left. A second run turns back every link the first composed (its own
// budget is twice as large) and composes the same names again: here the
// second save gives the same item as the first. A page of a few hundred names on
// an item of its own is resolved in full, as before.
TEST_F(WikiCost, RunsStopChangingTargetsAtTheirBudget) {
  const struct {
    int names;
    int textKB;  // text before the names, in records of 16 KB
    bool whole;  // every name resolved
  } cases[] = {{300, 0, true}, {200, 16384, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.names);
    Renew();
    MakeWikiView();
    // The text in items of 48 KB, as the platform holds a large field.
    std::vector<Bytes> records = {Paragraph()};
    for (int kb = 0, texts = 0; kb < c.textKB; kb += 16) {
      records.push_back(Text(std::string(16384, 'x')));
      if (++texts % 3 == 0) {
        ASSERT_TRUE(StoreField("Body", records));
        records.clear();
      }
    }
    records.push_back(Text(""));
    ZarnoRTChunk *page = Connect(records, "Everything");
    ASSERT_EQ(page->AppendHTML("Inline", Repeated(c.names, MissingName).c_str(), ""), 0);
    ASSERT_EQ(item_->Commit(), 0);
    ZarnoRTChunk *chunk = Define("Everything");
    uint64_t itemWork = 0;  // what one rewrite of the item costs, at least
    for (const Record &record : RecordsOf(Body())) itemWork += 1 + record.bytes.size() / corvel::kWikiBytesPerWork;

    std::vector<std::string> first;
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      LogLines log;
      const uint64_t start = Work();
      ASSERT_EQ(chunk->WikiMatching("", path_.c_str(), "Wiki", "Subject", nullptr, ""), 0);
      // The budgets of the steps that change targets (the first run has no
      // link to turn back) and one more target each (a few rewrites), and
      // the walks of the steps that are one walk whatever the page.
      const uint64_t budgets = corvel::kWikiWorkBudget + (run == 2 ? corvel::kWikiUndoBudget : 0);
      EXPECT_LE(Work() - start, budgets + 16 * itemWork) << itemWork << " a rewrite";
      std::set<std::string> texts;
      size_t composing = 0;
      for (const Record &record : RecordsOf(Body())) {
        if (record.Text().compare(0, 2, "((") == 0) texts.insert(record.Text());
        composing += record.signature == CDHOTSPOTBEGIN && record.Word(4) == 2;
      }
      // Each name either composes its page or is left as it was posted.
      EXPECT_EQ(composing + texts.size(), static_cast<size_t>(c.names));
      const std::vector<std::string> logged = log.Starting("CORVEL: WikiMatching");
      if (run == 1) first = Body();
      EXPECT_EQ(Body(), first) << "a second save of the page gives another item";
      if (c.whole) {
        EXPECT_TRUE(texts.empty());
        EXPECT_TRUE(logged.empty());
        continue;
      }
      // Names are composed from the top of the page: the last are left.
      ASSERT_GT(texts.size(), 0u);
      ASSERT_LT(texts.size(), static_cast<size_t>(c.names));
      for (int i = c.names - static_cast<int>(texts.size()); i < c.names; ++i) {
        EXPECT_EQ(texts.count("((Missing " + std::to_string(i) + "))"), 1u) << i;
      }
      // The count of targets left: the names left as text.
      ASSERT_EQ(logged.size(), 1u);
      const size_t colon = logged[0].find(": ", 8);
      ASSERT_NE(colon, std::string::npos) << logged[0];
      EXPECT_EQ(std::stoul(logged[0].substr(colon + 2)), texts.size()) << logged[0];
    }
  }
}

// Highlighting every match of a pattern in a text prepares the text for the
// search once: a new search of the rest of the text after each match
// measured it again, the square of the matches in one text record (the
// highlight of a page of thousands of wiki names held the wiki step for
// seconds). Each match is still highlighted on its own.
TEST_F(WikiCost, HighlightsPrepareEachTextOnce) {
  for (const int names : {500, 2000}) {
    SCOPED_TRACE(names);
    Renew();
    std::string text;
    for (int i = 0; i < names; ++i) text += "((Missing " + std::to_string(i) + ")) and ";
    ZarnoRTChunk *chunk = Connect({Paragraph(), Text(text)}, "Everything");
    chunk->textWildcards = 1;
    const uint64_t before = corvel::BufferSearchBytesPrepared();
    ASSERT_EQ(chunk->HighlightText("((*))", 5), 0);
    EXPECT_LE(corvel::BufferSearchBytesPrepared() - before, 2 * text.size());
    size_t highlighted = 0;
    for (const std::string &piece : TextsOf(RecordsOf(Body()))) {
      if (piece.compare(0, 2, "((") == 0) {
        EXPECT_EQ(piece, "((Missing " + std::to_string(highlighted) + "))");
        ++highlighted;
      }
    }
    EXPECT_EQ(highlighted, static_cast<size_t>(names));
  }
}

}  // namespace
