// labels: chunk engine
//
// What the wiki step costs, counted in records walked and views opened.
#include <gtest/gtest.h>
#include <notes_standin.h>

#include <string>
#include <vector>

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

}  // namespace
