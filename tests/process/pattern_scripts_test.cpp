// labels: matching chunk foundation
// Regular-expression and keyword matching on text in other scripts (items
// hold LMBCS, where most characters take two or three bytes), and the work
// budget of a regular-expression run.
#include <gtest/gtest.h>
#include <notes_standin.h>

#include <algorithm>
#include <string>
#include <vector>

#include "corvel/chunk_tables.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/status.h"
#include "stored_item.h"

namespace {

using namespace engine_test;

std::string Joined(const std::vector<Record> &records) {
  std::string all;
  for (const std::string &text : TextsOf(records)) all += text;
  return all;
}

// The addresses of the URL hotspots of a body, in order.
std::vector<std::string> Urls(const std::vector<Record> &records) {
  std::vector<std::string> urls;
  for (const Record &record : records) {
    if (record.signature != CDHOTSPOTBEGIN || record.Word(4) != 11) continue;
    const std::string data = record.bytes.substr(12, record.Word(10));
    urls.push_back(data.substr(0, data.find('\0')));
  }
  return urls;
}

class PatternScripts : public StoredItemTest {
 protected:
  ZarnoRTChunk *Item(const std::vector<Bytes> &records) { return Connect(records, "Everything"); }
  ZarnoRTChunk *Item(const std::string &utf8) { return Item({Paragraph(), Text(Lmbcs(utf8))}); }
};

TEST_F(PatternScripts, ExpressionsMatchWholeCharactersOfEveryScript) {
  struct Case {
    const char *name;
    const char *expression;  // UTF-8, as a document's expression is typed
    const char *linkTemplate;
    uint16_t code;
    const char *text;
    const char *joined;             // the item's text afterwards
    std::vector<std::string> urls;  // the links' addresses
  } cases[] = {
      {"Cyrillic after a letter", "d.", "<$0>", kRegexReplace, "idж ok", "i<dж> ok", {}},
      {"Greek", "λ.", "<$0>", kRegexReplace, "αλφα", "α<λφ>α", {}},
      {"accented Latin", "caf.", "[$0]", kRegexReplace, "un café noir", "un [café] noir", {}},
      {"words of every script", "\\w+", "<$0>", kRegexReplace, "жук и λόγος", "<жук> <и> <λόγος>", {}},
      {"a class of Cyrillic letters", "[а-я]+", "#", kRegexReplace, "Ящик ёж", "Я# ё#", {}},
      {"empty matches between multi-byte characters", "ж?", "[$0]", kRegexReplace, "aжλж", "a[ж]λ[ж]", {}},
      {"a Cyrillic group in an address", "ticket-(.)", "https://t/$1", kRegexLink, "see ticket-ж now",
       "see ticket-ж now", {"https://t/%D0%B6"}},
      {"accented and Greek groups", "(\\S+)@(\\S+)", "https://t/$1?h=$2", kRegexLink, "é@λ",
       "é@λ", {"https://t/%C3%A9?h=%CE%BB"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZarnoRTChunk *chunk = Item(c.text);
    ASSERT_EQ(chunk->RegexLink(Lmbcs(c.expression).c_str(), Lmbcs(c.linkTemplate).c_str(), "", c.code), 0);
    const std::vector<Record> body = Body();
    EXPECT_EQ(Joined(body), Lmbcs(c.joined));
    EXPECT_EQ(Urls(body), c.urls);
    TearDown();
    SetUp();
  }
}

std::string g_shown;
NotesStatus Show(const char *text, uint16_t) {
  g_shown = text;
  return 0;
}

TEST_F(PatternScripts, ACompileErrorNamesItsPlaceInTheExpression) {
  ZarnoRTChunk *chunk = Item("café");
  const NotesMessageRoutine previous = NotesStandInSetMessageRoutine(Show);
  // The expression ends after its fifth LMBCS byte (sixth UTF-8 byte) with
  // a group left open.
  EXPECT_EQ(chunk->RegexLink(Lmbcs("café(").c_str(), "x", "", kRegexReplace), corvel::kStatusArgument);
  NotesStandInSetMessageRoutine(previous);
  EXPECT_NE(g_shown.find("offset 5:"), std::string::npos) << g_shown;
}

// Paragraphs of eighteen a's and "!": "(a+)+$" tries every way of splitting
// the a's before it fails at the "!", about a quarter of a million steps at
// each place.
std::string Catastrophic(int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += std::string(18, 'a') + "!";
  return text;
}

TEST_F(PatternScripts, ARunStopsWhenItsStepsAreSpentAndLeavesTheItem) {
  std::vector<Bytes> paragraphs;
  for (int i = 0; i < 1000; ++i) {
    paragraphs.push_back(Paragraph());
    paragraphs.push_back(Text(Catastrophic(1)));
  }
  struct Case {
    const char *name;
    std::vector<Bytes> records;
  } cases[] = {
      {"over a thousand records", paragraphs},
      {"inside one record", {Paragraph(), Text(Catastrophic(1000))}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZarnoRTChunk *chunk = Item(c.records);
    const std::vector<std::string> before = Values();
    EXPECT_EQ(chunk->RegexLink("(a+)+$", "https://t/$1", "", kRegexLink), corvel::kStatusMatchLimit);
    EXPECT_TRUE(Values() == before);
    TearDown();
    SetUp();
  }
  // A few such paragraphs stay within the budget.
  ZarnoRTChunk *chunk = Item({Paragraph(), Text(Catastrophic(3)), Paragraph(), Text("aa")});
  EXPECT_EQ(chunk->RegexLink("(a+)+$", "https://t/$1", "", kRegexLink), 0);
  EXPECT_EQ(Urls(Body()), std::vector<std::string>{"https://t/aa"});
}

std::string Repeated(const std::string &piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Patterns whose single steps scan far into a record, from every place of
// it: in steps each run is well inside the budget, in the bytes its steps
// scan far beyond it. A plain pattern over the same text is not refused.
TEST_F(PatternScripts, ARunStopsWhenTheBytesItsStepsScanAreSpent) {
  const std::string toTheEnd = std::string(60000, 'a') + "Y";
  const std::string brokenRuns = Repeated(std::string(29999, 'a') + "b", 2) + "Y";
  const std::string farReference =
      std::string(20000, 'a') + "b" + std::string(19999, 'a') + "x" + std::string(20000, 'y');
  const std::string longCluster = Lmbcs("a" + Repeated("\u0301", 20000) + "Y");
  struct Case {
    const char *name;
    const char *expression;
    const std::string &record;
    int records;
    uint16_t code;
    ZarnoStatus status;
  } cases[] = {
      // The class runs to the end of the record in one step, at each place.
      {"a possessive class", "[^Z]*+Y", toTheEnd, 2, kRegexLink, corvel::kStatusMatchLimit},
      // Up to 29,999 characters scanned before each failure, no step after.
      {"a least count that fails", "a{30000}Y", brokenRuns, 2, kRegexLink, corvel::kStatusMatchLimit},
      // The 20,000 a's captured once are compared, a character at a time,
      // at each place of the next 20,000 up to the "x".
      {"a back reference that fails", "(?i)(a+)b(?:\\1c|.)*+", farReference, 4, kRegexLink,
       corvel::kStatusMatchLimit},
      // The accents after each place are one cluster; the third finds none.
      {"a cluster that fails", "\\X{3}Y", longCluster, 2, kRegexLink, corvel::kStatusMatchLimit},
      {"a plain pattern", "b", toTheEnd, 20, kRegexLink, corvel::kOk},
      {"a plain pattern that matches", "Y", toTheEnd, 20, kRegexReplace, corvel::kOk},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> records;
    std::string text;
    for (int i = 0; i < c.records; ++i) {
      records.push_back(Paragraph());
      records.push_back(Text(c.record));
      text += c.record;
    }
    ZarnoRTChunk *chunk = Item(records);
    const std::vector<std::string> before = Values();
    EXPECT_EQ(chunk->RegexLink(c.expression, "Z", "", c.code), c.status);
    if (c.status != corvel::kOk) {
      EXPECT_TRUE(Values() == before);
    } else if (c.code == kRegexReplace) {
      std::replace(text.begin(), text.end(), 'Y', 'Z');
    }
    EXPECT_TRUE(Joined(Body()) == text);
    EXPECT_TRUE(Urls(Body()).empty());
    TearDown();
    SetUp();
  }
}

TEST_F(PatternScripts, ALargeItemWithManyMatchesStaysWithinTheBudget) {
  // 200 records of 250 characters: every word a match.
  std::vector<Bytes> records;
  for (int i = 0; i < 200; ++i) {
    records.push_back(Paragraph());
    std::string line;
    while (line.size() < 250) line += "word" + std::to_string(i) + " жук ";
    records.push_back(Text(Lmbcs(line)));
  }
  ZarnoRTChunk *chunk = Item(records);
  EXPECT_EQ(chunk->RegexKeywords("\\b\\w+\\b", "", "Separator=;"), 0);
  EXPECT_NE(std::string(session_.textArea0).find("word199;"), std::string::npos);
}

// Keyword documents: one lists keywords of several scripts in "Keys"; a view
// "Keywords" of them.
class ScriptKeywords : public PatternScripts {
 protected:
  void SetUp() override {
    PatternScripts::SetUp();
    NotesHandle note = 0;
    ASSERT_EQ(NotesCreateNote(db_, &note), 0);
    ASSERT_EQ(NotesSetTextItem(note, "Form", "Key", 0xFFFF), 0);
    for (const char *key : {"caf", "кот", "λογ", "bel", "abc", "café"}) {
      const std::string lmbcs = Lmbcs(key);
      ASSERT_EQ(NotesAppendTextListEntry(note, "Keys", lmbcs.data(), static_cast<uint16_t>(lmbcs.size()), 1), 0);
    }
    ASSERT_EQ(NotesSetTextItem(note, "Url", "http://keys.example/", 0xFFFF), 0);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    NotesCloseNote(note);
    MakeView(db_, "Keywords", "SELECT Form = \"Key\"", "Keys");
  }
};

TEST_F(ScriptKeywords, WholeWordsEndAtLettersOfEveryScript) {
  struct Case {
    const char *name;
    std::string text;  // LMBCS
    const char *properties;
    std::vector<std::string> linked;  // the linked texts (LMBCS), in order
  } cases[] = {
      {"an accented letter after", Lmbcs("café au caf."), "", {Lmbcs("café"), "caf"}},
      {"a Cyrillic letter after", Lmbcs("котик и кот"), "", {Lmbcs("кот")}},
      {"a Greek letter after", Lmbcs("λογική, λογ"), "", {Lmbcs("λογ")}},
      {"an accented letter before", Lmbcs("übel bel"), "", {"bel"}},
      {"bytes inside a character", "\x14" "ab" "c abc", "", {"abc"}},
      {"a start extended to its whole word", Lmbcs("котик!"), "MatchText=Starts ReplaceExtra=Yes",
       {Lmbcs("котик")}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZarnoRTChunk *chunk = Item({Paragraph(), Text(c.text)});
    ASSERT_EQ(chunk->LinkMatching("", path_.c_str(), "Keywords", "Keys", "Url", c.properties, kActionTextMatching),
              0);
    const std::vector<Record> body = Body();
    EXPECT_EQ(Joined(body), c.text);
    EXPECT_EQ(Urls(body).size(), c.linked.size());
    // Each link's text is a record of its own.
    const std::vector<std::string> texts = TextsOf(body);
    for (const std::string &linked : c.linked) {
      EXPECT_NE(std::find(texts.begin(), texts.end(), linked), texts.end()) << linked;
    }
    TearDown();
    SetUp();
  }
}

TEST_F(ScriptKeywords, WordBoundariesKeepKeywordsThatEndInAnyLetter) {
  ZarnoRTChunk *chunk = Item("un café, кот");
  chunk->searchWordBoundaries = 1;
  ASSERT_EQ(chunk->KeywordMatching("", path_.c_str(), "Keywords", "Keys", nullptr, ""), 0);
  EXPECT_EQ(std::string(session_.textArea0), Lmbcs("кот,café"));
}

}  // namespace
