// labels: matching chunk foundation
// Regular-expression links and the text pattern actions, run through the
// chunk methods on items stored in a stand-in note.
#include <gtest/gtest.h>
#include <notes_standin.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "chunk/matching_run.h"
#include "chunk/wiki_formula.h"
#include "corvel/chunk_tables.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/status.h"
#include "lmbcs.h"
#include "process/action_support.h"
#include "stored_item.h"
#include "test_env.h"

namespace {

using namespace engine_test;

std::vector<std::string> g_messages;
// Message routine that SetUp installs: it keeps each reported text in order, so a test can read
// the newest one with g_messages.back(). It returns 0 whatever the text.
NotesStatus Collect(const char *text, uint16_t) {
  g_messages.emplace_back(text);
  return 0;
}

// Joins the strings TextsOf gives, in record order. A check then compares the visible text however
// a run split it into records: "a ", "ticket-9", " b" join to "a ticket-9 b".
std::string Joined(const std::vector<Record> &records) {
  std::string all;
  for (const std::string &text : TextsOf(records)) all += text;
  return all;
}

// Searches the whole raw record, header bytes included, so a hit may lie anywhere in the record
// and not only in its text or data.
bool Holds(const Record &record, const std::string &text) { return record.bytes.find(text) != std::string::npos; }

// Only records of the given signature count. The bool test adds 0 or 1 per record, so two matching
// records give 2.
size_t CountHolding(const std::vector<Record> &records, uint16_t signature, const std::string &text) {
  size_t count = 0;
  for (const Record &record : records) count += record.signature == signature && Holds(record, text);
  return count;
}

// Each SetUp clears g_messages and puts Collect in place of the current routine. TearDown puts the
// old routine back before the base teardown runs. Tests that try several cases call TearDown and
// SetUp between cases, so each case gets a new item and an empty message list.
class PatternLinks : public StoredItemTest {
 protected:
  void SetUp() override {
    StoredItemTest::SetUp();
    g_messages.clear();
    // Keeps the routine that was set before, so TearDown can restore it and later tests see no
    // trace of Collect.
    previous_ = NotesStandInSetMessageRoutine(Collect);
  }
  void TearDown() override {
    NotesStandInSetMessageRoutine(previous_);
    StoredItemTest::TearDown();
  }
  // Every item these tests build is named "Everything".
  ZarnoRTChunk *Item(const std::vector<Bytes> &records) { return Connect(records, "Everything"); }
  // The plain form: one paragraph record followed by a single text record that holds the whole
  // string.
  ZarnoRTChunk *Item(const std::string &text) { return Item({Paragraph(), Text(text)}); }

  NotesMessageRoutine previous_ = nullptr;
};

// Capture group 1 is the run of digits, which "$1" in the templates below refers to. In kTickets
// the pattern matches twice: "ticket-12" gives "12" and "ticket-345" gives "345".
constexpr char kTicket[] = "ticket-([0-9]+)";
constexpr char kTracker[] = "https://tracker.example/issue/$1";
constexpr char kTickets[] = "see ticket-12 and ticket-345 now";

// A formula's number, written into a link's properties or a keyword, keeps
// its decimal point whatever the process's locale writes.
TEST(FormulaValues, NumbersAreWrittenWithAPointInEveryLocale) {
  // Lays out a formula value: a two-byte little-endian type, then for a number list a two-byte
  // count and two zero bytes, then the raw bytes of each double. For {1.5, 2} that gives 2 + 4 +
  // 16 = 22 bytes, and only the first number, "1.5", is expected as text.
  auto value = [](uint16_t type, std::initializer_list<double> numbers) {
    std::string bytes(2, '\0');
    bytes[0] = static_cast<char>(type & 0xFF);
    bytes[1] = static_cast<char>(type >> 8);
    if (type == NOTES_TYPE_NUMBER_LIST) {
      const uint16_t count = static_cast<uint16_t>(numbers.size());
      bytes += std::string{static_cast<char>(count & 0xFF), static_cast<char>(count >> 8), '\0', '\0'};
    }
    for (double number : numbers) bytes.append(reinterpret_cast<const char *>(&number), sizeof number);
    return bytes;
  };
  const struct {
    std::string value;
    const char *text;
  } cases[] = {
      {value(NOTES_TYPE_NUMBER, {2.5}), "2.5"},
      {value(NOTES_TYPE_NUMBER, {-0.125}), "-0.125"},
      {value(NOTES_TYPE_NUMBER, {1e6}), "1e+06"},
      {value(NOTES_TYPE_NUMBER, {1.0 / 3}), "0.333333"},
      {value(NOTES_TYPE_NUMBER_LIST, {1.5, 2}), "1.5"},
  };
  // When no locale with a decimal comma can be built, the whole test is skipped. It does not pass
  // on the C locale alone.
  const std::string comma = vortan_test::CommaLocale();
  if (comma.empty()) GTEST_SKIP() << "no locale with a decimal comma could be made (localedef is needed)";
  // Runs the same cases first in "C" and then in the comma locale. Each case must give the same
  // text and a return value equal to that text's length, so "2.5" returns 3 in both locales.
  for (const std::string &locale : {std::string("C"), comma}) {
    vortan_test::ScopedLocale scoped(locale);
    ASSERT_TRUE(scoped.ok) << locale;
    for (const auto &c : cases) {
      // A zeroed 64-byte buffer, so the text reads as a C string even if nothing is written to it.
      char text[64] = {};
      EXPECT_EQ(corvel::FormulaValueText(c.value.data(), c.value.size(), text, sizeof text), std::strlen(c.text));
      EXPECT_STREQ(text, c.text) << "locale " << locale;
    }
  }
}

// Each case runs one regex method on a new kTickets item and checks the text that results and
// which tracker addresses ended up in hotspot begin records. urlLinks 2 means both addresses are
// present, and 0 means neither is.
TEST_F(PatternLinks, VariantsTurnEachMatchIntoWhatTheyMake) {
  using Run = ZarnoStatus (*)(ZarnoRTChunk *);
  struct Case {
    const char *name;
    uint16_t code;
    Run run;
    size_t urlLinks;      // hotspots with the tracker's address
    std::string joined;   // the item's text afterwards
  } cases[] = {
      {"link", kRegexLink, [](ZarnoRTChunk *c) { return c->RegexLink(kTicket, kTracker, "", kRegexLink); }, 2,
       kTickets},
      {"replace", kRegexReplace, [](ZarnoRTChunk *c) { return c->RegexReplace(kTicket, "#$1", ""); }, 0,
       "see #12 and #345 now"},
      {"replace with an empty template (the match itself)", kRegexReplace,
       [](ZarnoRTChunk *c) { return c->RegexReplace(kTicket, "", ""); }, 0, kTickets},
      {"highlight", kRegexHighlight, [](ZarnoRTChunk *c) { return c->RegexHighlight(kTicket, "", ""); }, 0,
       kTickets},
      {"highlight of the template", kRegexHighlight,
       [](ZarnoRTChunk *c) { return c->RegexHighlight(kTicket, "T$1", ""); }, 0, "see T12 and T345 now"},
      {"popup", kRegexPopup, [](ZarnoRTChunk *c) { return c->RegexPopup(kTicket, kTracker, ""); }, 0, kTickets},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZarnoRTChunk *chunk = Item(kTickets);
    // A non-zero status ends this case at once, because the checks after it assume the run
    // finished.
    ASSERT_EQ(c.run(chunk), 0);
    const std::vector<Record> body = Body();
    EXPECT_EQ(Joined(body), c.joined);
    // urlLinks > 0 requires the link for the first match ("12"), and urlLinks > 1 also requires
    // the link for the second ("345").
    EXPECT_EQ(CountHolding(body, CDHOTSPOTBEGIN, "https://tracker.example/issue/12"), c.urlLinks > 0 ? 1u : 0u);
    EXPECT_EQ(CountHolding(body, CDHOTSPOTBEGIN, "https://tracker.example/issue/345"), c.urlLinks > 1 ? 1u : 0u);
    // A popup run wraps both matches, so two hotspot ends are expected. The popup begin of the
    // second match carries the template with "345" filled in.
    if (c.code == kRegexPopup) {
      EXPECT_EQ(Count(body, CDHOTSPOTEND), 2u);
      EXPECT_EQ(CountHolding(body, CDPOPUPHOTSPOTBEGIN, "https://tracker.example/issue/345"), 1u);
    }
    if (c.code == kRegexLink) {
      // Each match is the visible text of its own link.
      const std::vector<std::string> texts = TextsOf(body);
      EXPECT_NE(std::find(texts.begin(), texts.end(), "ticket-345"), texts.end());
    }
    // Highlighting leaves the text the same but splits it, so more than one text record must
    // remain.
    if (c.code == kRegexHighlight) {
      EXPECT_GT(TextsOf(body).size(), 1u);
    }
    // Tears down and rebuilds the fixture, so the next case starts with a new item and no messages
    // left over.
    TearDown();
    SetUp();
  }
}

// Each match becomes its "$1" value, and the values are joined with the separator from the
// properties. "12" and "345" with ";" give "12;346"-style output of six bytes, here "12;345". The
// item's values must not change.
TEST_F(PatternLinks, KeywordsAreListedAndTheItemIsLeftAlone) {
  ZarnoRTChunk *chunk = Item(kTickets);
  const std::vector<std::string> before = Values();
  ASSERT_EQ(chunk->RegexKeywords(kTicket, "$1", "Separator=;"), 0);
  EXPECT_STREQ(session_.textArea0, "12;345");
  EXPECT_EQ(session_.textArea0Length, 6u);
  EXPECT_EQ(Values(), before);
}

// A second run over text that is already linked must not wrap the links again. There are still
// only two hotspot ends, the text is the same, and every value equals what the first run left.
TEST_F(PatternLinks, ASecondRunMakesNoLinksOfLinks) {
  ZarnoRTChunk *chunk = Item(kTickets);
  ASSERT_EQ(chunk->RegexLink(kTicket, kTracker, "", kRegexLink), 0);
  const std::vector<std::string> first = Values();
  ASSERT_EQ(chunk->RegexLink(kTicket, kTracker, "", kRegexLink), 0);
  EXPECT_EQ(Count(Body(), CDHOTSPOTEND), 2u);
  EXPECT_EQ(Joined(Body()), kTickets);
  EXPECT_EQ(Values(), first);
}

// Each refused call must leave the item as it was. An unbalanced "(" fails to compile and the
// message gives the offset. An empty pattern is a bad argument. A 4096-byte template is too long.
// "@Error(" as properties is a formula that cannot be converted.
TEST_F(PatternLinks, RefusedPatternsAndTemplatesLeaveTheItem) {
  ZarnoRTChunk *chunk = Item(kTickets);
  const std::vector<std::string> before = Values();
  EXPECT_EQ(chunk->RegexLink("(", kTracker, "", kRegexLink), corvel::kStatusArgument);
  ASSERT_FALSE(g_messages.empty());
  EXPECT_NE(g_messages.back().find("Error in regex at offset 1"), std::string::npos) << g_messages.back();
  EXPECT_EQ(chunk->RegexLink("", kTracker, "", kRegexLink), corvel::kErrorBadArgument);
  EXPECT_NE(g_messages.back().find("RegexLink method passed an invalid regular expression"), std::string::npos);
  const std::string longTemplate(4096, 'x');
  EXPECT_EQ(chunk->RegexLink(kTicket, longTemplate.c_str(), "", kRegexLink), corvel::kErrorBadArgument);
  EXPECT_EQ(chunk->RegexLink(kTicket, kTracker, "@Error(", kRegexLink), corvel::kErrorNotConverted);
  EXPECT_EQ(Values(), before);
}

// Each pattern backtracks a great deal on 6000 'a' characters with no match at the end. The run
// must report kStatusMatchLimit and write nothing, even though the first text record already
// matched.
TEST_F(PatternLinks, PatternsPastTheMatchLimitsEndTheRunAndLeaveTheItem) {
  const std::string as(6000, 'a');
  const char *patterns[] = {"(a+)+$", "(a|aa)*(?:b|\\d)", "((a+)*)+(?:b|\\d)", "(a*)*(?:b|\\d)"};
  for (const char *pattern : patterns) {
    SCOPED_TRACE(pattern);
    // The first record gives a match before the limit hits in the second:
    // its link must go with the rest of the output.
    ZarnoRTChunk *chunk = Item({Paragraph(), Text("aa1 aa"), Text(as + "!")});
    const std::vector<std::string> before = Values();
    EXPECT_EQ(chunk->RegexLink(pattern, kTracker, "", kRegexLink), corvel::kStatusMatchLimit);
    // Compared with EXPECT_TRUE, so a failure does not print every value of the item.
    EXPECT_TRUE(Values() == before);
    TearDown();
    SetUp();
  }
}

// Each case must return 0 and leave both the hotspot count and the text unchanged. The cases are:
// a match of 1 + 79 + 1 = 81 bytes, a pattern that matches only the empty string, templates that
// make a script or data address, and text that already lies inside a URL hotspot.
TEST_F(PatternLinks, WhatIsNotLinked) {
  struct Case {
    const char *name;
    std::vector<Bytes> records;
    const char *pattern;
    const char *linkTemplate;
  } cases[] = {
      {"a match of 81 bytes", {Paragraph(), Text("<" + std::string(79, 'q') + ">")}, "<q+>", "http://x/"},
      {"an empty match", {Paragraph(), Text("abc")}, "z*", "http://x/"},
      {"a script address", {Paragraph(), Text(kTickets)}, kTicket, "javascript:alert($1)"},
      {"a data address", {Paragraph(), Text(kTickets)}, kTicket, " DATA:text/html,$1"},
      {"text of a URL link",
       {Paragraph(), HotspotBegin(11, 0x1000), Text("ticket-7"), HotspotEnd()},
       kTicket,
       kTracker},
  };
  // Builds a new item for every call and rebuilds the fixture afterwards, so the hotspot count
  // taken before the run belongs to that item alone.
  auto unlinked = [&](const std::vector<Bytes> &records, const char *pattern, const char *linkTemplate) {
    ZarnoRTChunk *chunk = Item(records);
    const std::string text = Joined(Body());
    const size_t links = Count(Body(), CDHOTSPOTBEGIN);
    EXPECT_EQ(chunk->RegexLink(pattern, linkTemplate, "", kRegexLink), 0);
    EXPECT_EQ(Count(Body(), CDHOTSPOTBEGIN), links);
    EXPECT_EQ(Joined(Body()), text);
    TearDown();
    SetUp();
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unlinked(c.records, c.pattern, c.linkTemplate);
  }
  // A script address as the browser reads the link written: a control
  // character inside the scheme (which the writer drops), a blank, a letter
  // or the colon in a form of several bytes.
  std::vector<std::string> scripts = {"java\x0Cscript:alert($1)", "\x0F\x40javascript:alert($1)",
                                      "ja\x10\x10v" "ascript:alert($1)"};
  // Each form that AsciiForms returns takes the place of the colon after "javascript", and every
  // one of these templates must also be left unlinked.
  for (const std::string &form : vortan_test::AsciiForms(':', false)) scripts.push_back("javascript" + form + "alert($1)");
  for (const std::string &script : scripts) {
    // PrintToString shows the control bytes in the trace as escapes, so the failing form can be
    // read.
    SCOPED_TRACE(::testing::PrintToString(script));
    unlinked({Paragraph(), Text(kTickets)}, kTicket, script.c_str());
  }
}

// A colour record of the test's own colour, and how many a body holds.
constexpr char kOwnColor = 0x22;
// A raw colour record, 8 bytes long with a byte-form header. Byte 2 holds kOwnColor so OwnColors
// can tell the test's copies apart from any colour record the run writes itself.
Bytes OwnColor() {
  Bytes color = Raw(CDTEXTCOLOR, 8, corvel::CDHeaderForm::kByte);
  color[2] = kOwnColor;
  return color;
}
size_t OwnColors(const std::vector<Record> &body) {
  size_t count = 0;
  // Counts only colour records whose byte 2 is the test's colour. Any other colour record does not
  // count.
  for (const Record &record : body) count += record.signature == CDTEXTCOLOR && record.bytes[2] == kOwnColor;
  return count;
}

TEST_F(PatternLinks, TextAroundAMatchKeepsItsEnvelope) {
  const Bytes color = OwnColor();
  // The extra arguments of Text end up in bytes 4 and 5 of the record, and the checks below read
  // them there. The colour record sits inside the CDTEXT bracket after the text.
  ZarnoRTChunk *chunk = Item({Paragraph(), Begin(CDTEXT), Text("a ticket-9 b", 4, 1), color, End(CDTEXT)});
  ASSERT_EQ(chunk->RegexLink(kTicket, kTracker, "", kRegexLink), 0);
  const std::vector<Record> body = Body();
  EXPECT_EQ(Joined(body), "a ticket-9 b");
  // One match gives one link. The text around it, "a " and " b", stays visible and unchanged.
  EXPECT_EQ(Count(body, CDHOTSPOTEND), 1u);
  // The two pieces of the old text each sit in a bracket with the colour,
  // in the record's face and attributes.
  EXPECT_EQ(OwnColors(body), 2u);
  size_t inFont = 0;
  for (const Record &record : body) {
    // Only the two text pieces left around the match need face 4 and attribute 1. The link text
    // itself is not checked here.
    if (record.signature == CDTEXT && (record.Text() == "a " || record.Text() == " b")) {
      inFont += record.bytes[4] == 4 && record.bytes[5] == 1;
    }
  }
  EXPECT_EQ(inFont, 2u);
  // Each begin must have an end after the split, so the body still pairs its brackets.
  EXPECT_EQ(Count(body, CDBEGIN), Count(body, CDEND));
}

// Only " ticket-1" matches. The bracketed "plain" must keep its single colour copy and face 4, so
// OwnColors stays at 1. The unbracketed " tail" with face 5 is covered only by the joined text.
TEST_F(PatternLinks, BracketedTextWithoutAMatchStaysAsItWas) {
  const Bytes color = OwnColor();
  ZarnoRTChunk *chunk =
      Item({Paragraph(), Begin(CDTEXT), Text("plain", 4), color, End(CDTEXT), Text(" ticket-1"), Text(" tail", 5)});
  ASSERT_EQ(chunk->RegexLink(kTicket, kTracker, "", kRegexLink), 0);
  const std::vector<Record> body = Body();
  EXPECT_EQ(Joined(body), "plain ticket-1 tail");
  EXPECT_EQ(Count(body, CDHOTSPOTEND), 1u);
  EXPECT_EQ(OwnColors(body), 1u);
  EXPECT_EQ(Count(body, CDBEGIN), Count(body, CDEND));
  const Record *plain = nullptr;
  for (const Record &record : body) {
    // Finds the record that still holds exactly "plain". If the bracket had been rewritten, the
    // text could have moved or lost its face byte.
    if (record.signature == CDTEXT && record.Text() == "plain") plain = &record;
  }
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->bytes[4], 4);
}

TEST_F(PatternLinks, PropertiesChooseThePopupAndMayComeFromAFormula) {
  ZarnoRTChunk *chunk = Item(kTickets);
  // The "Hotspot=Popup" property makes each link a popup whose begin record holds the template
  // with the match filled in, "Issue 12" for the first.
  ASSERT_EQ(chunk->RegexLink(kTicket, "Issue $1", "Hotspot=Popup", kRegexLink), 0);
  EXPECT_EQ(CountHolding(Body(), CDPOPUPHOTSPOTBEGIN, "Issue 12"), 1u);
  TearDown();
  SetUp();
  chunk = Item(kTickets);
  // Here the properties are a quoted formula that gives the same text. Afterwards the session must
  // hold no properties and the second formula slot must be 0.
  ASSERT_EQ(chunk->RegexLink(kTicket, "Issue $1", "\"Hotspot=Popup\"", kRegexLink), 0);
  EXPECT_EQ(CountHolding(Body(), CDPOPUPHOTSPOTBEGIN, "Issue 345"), 1u);
  EXPECT_EQ(session_.data->currentProperties, nullptr);
  EXPECT_EQ(session_.data->matchFormulas[1], 0u);
}

}  // namespace

namespace {

using namespace engine_test;

// Compiles the source with the library's formula compiler and copies length bytes of compiled code
// out of the locked handle, then unlocks and frees it. A compile failure is reported through
// EXPECT_EQ but does not stop the function.
std::string Compiled(const std::string &source) {
  NotesHandle handle = 0;
  uint16_t length = 0;
  NotesStatus error = 0;
  EXPECT_EQ(NotesCompileFormula(nullptr, 0, source.data(), static_cast<uint16_t>(source.size()), &handle, &length,
                                &error, nullptr, nullptr, nullptr, nullptr),
            0);
  std::string compiled(static_cast<const char *>(NotesLockMemory(handle)), length);
  NotesUnlockMemory(handle);
  NotesFreeMemory(handle);
  return compiled;
}

// Word-form header followed by an 8-byte fixed part: type at offset 4, flags at 6 and data length
// at 10, then the data from offset 12. The tests read Word(4), Word(10) and substr(12) at the same
// offsets.
Bytes HotspotWith(uint16_t type, uint32_t flags, const std::string &data) {
  Bytes record = Header(corvel::CDHeaderForm::kWord, CDHOTSPOTBEGIN, static_cast<uint32_t>(12 + data.size()));
  corvel::WriteU16(record.data(), 4, type);
  corvel::WriteU32(record.data(), 6, flags);
  corvel::WriteU16(record.data(), 10, static_cast<uint16_t>(data.size()));
  std::memcpy(record.data() + 12, data.data(), data.size());
  return record;
}

// The compiled formula follows a 14-byte fixed part and fills the rest of the record.
Bytes HideFormula(const std::string &compiled) {
  Bytes record = Header(corvel::CDHeaderForm::kWord, CDPABHIDE, static_cast<uint32_t>(14 + compiled.size()));
  std::memcpy(record.data() + 14, compiled.data(), compiled.size());
  return record;
}

Bytes SectionBar(const std::string &title) {
  // The title follows a 12-byte fixed part, and the scope test reads it back with substr(12).
  Bytes record = Header(corvel::CDHeaderForm::kWord, CDBAR, static_cast<uint32_t>(12 + title.size()));
  record[8] = 1;
  record[11] = 10;
  std::memcpy(record.data() + 12, title.data(), title.size());
  return record;
}

// A URL resource: flags, type 1, class, text length, no hints, reserved bytes, the URL.
Bytes UrlResource(const std::string &url) {
  // Type 1 is written at offset 8 and the URL length at offset 12, and the URL starts at offset
  // 26. The scope test checks that the length word matches the new URL.
  Bytes record = Header(corvel::CDHeaderForm::kWord, CDRESOURCE, static_cast<uint32_t>(26 + url.size()));
  corvel::WriteU16(record.data(), 8, 1);
  corvel::WriteU16(record.data(), 12, static_cast<uint16_t>(url.size()));
  std::memcpy(record.data() + 26, url.data(), url.size());
  return record;
}

// A fixture whose one item holds "red" in text, a hide formula, a URL hotspot, a popup hotspot, a
// formula hotspot, a section title and a URL resource, so that every replace scope can be checked
// against the same item.
class ReplaceQuick : public PatternLinks {
 protected:
  // Every kind of place a replacement may reach, each holding "red".
  std::vector<Bytes> Places() {
    // The URL hotspot data is given an explicit length of 22 bytes so the string keeps its three
    // trailing NUL bytes after the 19-byte URL. The formula hotspot and the hide record hold
    // compiled formulas, not source text.
    return {Paragraph(),
            HideFormula(Compiled("Form = \"red\"")),
            Text("a red car "),
            HotspotWith(11, 0x1000, std::string("http://red.example/\0\0\0", 22)),
            Text("site"),
            HotspotEnd(),
            HotspotWith(1, 0, "red popup"),
            Text("pop"),
            HotspotEnd(),
            HotspotWith(3, 0x10, Compiled("\"red\" + \"red\"")),
            Text("act"),
            HotspotEnd(),
            SectionBar("red section"),
            UrlResource("http://red.example/r")};
  }
};

// Each scope must change exactly the places its row lists and no others. NONTEXT, for example,
// reaches the popup, the section title and the resource but not the URL hotspot, while URL reaches
// the URL hotspot and the resource. EVERYTHING reaches all seven.
TEST_F(ReplaceQuick, EachScopeReachesItsOwnRecords) {
  struct Case {
    const char *scope;
    size_t text, url, popup, formula, hide, bar, resource;  // places holding "crimson" afterwards
  } cases[] = {
      {"TEXT", 1, 0, 0, 0, 0, 0, 0},     {"NONTEXT", 0, 0, 1, 0, 0, 1, 1}, {"FORMULA", 0, 0, 0, 1, 0, 0, 0},
      {"HIDEWHEN", 0, 0, 0, 0, 1, 0, 0}, {"URL", 0, 1, 0, 0, 0, 0, 1},     {"EVERYTHING", 1, 1, 1, 1, 1, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scope);
    ZarnoRTChunk *chunk = Item(Places());
    ASSERT_EQ(chunk->ReplaceTextQuick("red", 0, "crimson", 0, c.scope), 0);
    const std::vector<Record> body = Body();
    size_t text = 0, url = 0, popup = 0, formula = 0, hide = 0, bar = 0, resource = 0;
    for (const Record &record : body) {
      // Only records that now hold "crimson" count. Each is then counted by its signature and, for
      // hotspots, by the type word the fixture gave it: 11 for url, 1 for popup, 3 for formula.
      if (!Holds(record, "crimson")) continue;
      if (record.signature == CDTEXT) ++text;
      if (record.signature == CDPABHIDE) ++hide;
      // A section title counts only when everything from offset 12 on reads exactly "crimson
      // section", so a wrong length or stray bytes fail the check.
      if (record.signature == CDBAR) bar += record.bytes.substr(12) == "crimson section";
      if (record.signature == CDRESOURCE) {
        ++resource;
        EXPECT_EQ(record.Word(12), std::string("http://crimson.example/r").size());
      }
      if (record.signature == CDHOTSPOTBEGIN) {
        const uint16_t type = record.Word(4);
        url += type == 11;
        popup += type == 1;
        formula += type == 3;
        // The data length word follows the new data.
        EXPECT_LE(12u + record.Word(10), record.bytes.size());
      }
    }
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(url, c.url);
    EXPECT_EQ(popup, c.popup);
    EXPECT_EQ(formula, c.formula);
    EXPECT_EQ(hide, c.hide);
    EXPECT_EQ(bar, c.bar);
    EXPECT_EQ(resource, c.resource);
    if (c.formula != 0) {
      // The longer formula compiles back to exactly the replaced source.
      const Record *hotspot = nullptr;
      for (const Record &record : body) {
        if (record.signature == CDHOTSPOTBEGIN && record.Word(4) == 3) hotspot = &record;
      }
      ASSERT_NE(hotspot, nullptr);
      // The formula is replaced in source and compiled again. The data, cut at the hotspot's own
      // length word, must equal what compiling the new source gives.
      EXPECT_EQ(hotspot->bytes.substr(12, hotspot->Word(10)), Compiled("\"crimson\" + \"crimson\""));
    }
    TearDown();
    SetUp();
  }
}

// 1200 copies of "red " (4800 bytes) become 1200 copies of "crimson " (9600 bytes). The joined
// text must hold every copy in order, whatever number of records it was split into.
TEST_F(ReplaceQuick, ALongResultIsKeptWhole) {
  std::string text;
  for (int i = 0; i < 1200; ++i) text += "red ";
  ZarnoRTChunk *chunk = Item(text);
  ASSERT_EQ(chunk->ReplaceTextQuick("red", 0, "crimson", 0, "TEXT"), 0);
  std::string expected;
  for (int i = 0; i < 1200; ++i) expected += "crimson ";
  // EXPECT_TRUE keeps a failure from printing two strings of 9600 bytes.
  EXPECT_TRUE(Joined(Body()) == expected);
}

}  // namespace

namespace {

using namespace engine_test;

TEST_F(PatternLinks, FindLeavesTheLastOccurrenceAndChangesNothing) {
  ZarnoRTChunk *chunk = Item({Paragraph(), Text("one Red, two red")});
  const std::vector<std::string> before = Values();
  // The text holds "Red" at offset 4 and "red" at offset 13. The find leaves "red", the last
  // occurrence's spelling, in the second text area and changes no value.
  chunk->AlterRichText(kActionFindText, 0, 3, 0, 0, nullptr, "red", nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  EXPECT_STREQ(session_.textArea1, "red");
  EXPECT_EQ(Values(), before);
}

TEST_F(PatternLinks, EventDataLinksKeepTheFontOfTheTextAround) {
  ZarnoRTChunk *chunk = Item({Paragraph(), Text("a red car", 4, 2)});
  // Event string 1 is the link address, 23 bytes long, which the links-from-event-data action uses
  // for the match.
  chunk->SetEventRetString(1, "http://colours.example/", 23);
  chunk->AlterRichText(kActionLinksFromEventData, 0, 3, 0, 0, nullptr, "red", nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  const std::vector<Record> body = Body();
  EXPECT_EQ(Joined(body), "a red car");
  // Exactly one hotspot carries the event address, and the visible text is the same as before.
  EXPECT_EQ(CountHolding(body, CDHOTSPOTBEGIN, "http://colours.example/"), 1u);
  size_t inFont = 0;
  for (const Record &record : body) {
    if (record.signature == CDTEXT && (record.Text() == "a " || record.Text() == " car")) {
      inFont += record.bytes[4] == 4 && record.bytes[5] == 2;
    }
  }
  EXPECT_EQ(inFont, 2u);
}

}  // namespace

namespace {

using namespace engine_test;

// The URL of the first link of a body, read from its hotspot's data.
std::string FirstUrl(const std::vector<Record> &records) {
  // Takes the first hotspot begin, reads its data cut at the length word, and stops at the first
  // NUL. An empty result means the body has no link at all.
  const Record *hotspot = Find(records, CDHOTSPOTBEGIN);
  if (hotspot == nullptr) return "";
  const std::string data = hotspot->bytes.substr(12, hotspot->Word(10));
  return data.substr(0, data.find('\0'));
}

// Each case puts one wiki source text in a record with face 4 and runs wiki matching. When url is
// empty, the source must stay exactly as it was; otherwise the only visible text is the shown
// text. A google: name is percent-encoded into the search address, so "a b&c#d" becomes
// "a%20b%26c%23d".
TEST_F(PatternLinks, WikiSourceTextsBecomeLinks) {
  struct Case {
    std::string source;
    const char *delimiters;  // WikiDelimiters= of the run, or null
    const char *tag;         // or null
    std::string url;         // "" when the text stays as it is
    std::string shown;
  } cases[] = {
      {"((http://x|y))", nullptr, nullptr, "http://x", "y"},
      {"((mailto:a@b.c))", nullptr, nullptr, "mailto:a@b.c", "a@b.c"},
      {"((google:a b&c#d))", nullptr, nullptr, "https://www.google.com/search?q=a%20b%26c%23d", "a b&c#d"},
      {"((corvel:x?y))", nullptr, nullptr, "/help/corvel.nsf/search?SearchView&Query=x%3Fy", "x?y"},
      {"((https://h/p|shown)))", nullptr, nullptr, "https://h/p", "shown"},
      {"[[http://x/a]]", "WikiDelimiters=[[]]", nullptr, "http://x/a", "x/a"},
      {"((http://x/a))", "WikiDelimiters=[[]]", nullptr, "", ""},
      {"((Help:http://x/h))", nullptr, "Help", "http://x/h", "x/h"},
      {"((http://x/h))", nullptr, "Help", "", ""},
      {"((Missing))", nullptr, nullptr, "", ""},
      {"((" + std::string(90, 'k') + "))", nullptr, nullptr, "", ""},
      {"(()", nullptr, nullptr, "", ""},
      // Addresses are UTF-8, percent-encoded; the shown text stays LMBCS.
      {Lmbcs("((google:ж))"), nullptr, nullptr, "https://www.google.com/search?q=%D0%B6", Lmbcs("ж")},
      {Lmbcs("((corvel:λόγος))"), nullptr, nullptr,
       "/help/corvel.nsf/search?SearchView&Query=%CE%BB%CF%8C%CE%B3%CE%BF%CF%82", Lmbcs("λόγος")},
      {Lmbcs("((https://t/café|café))"), nullptr, nullptr, "https://t/caf%C3%A9", Lmbcs("café")},
      {"((https://x/a b|shown))", nullptr, nullptr, "https://x/a%20b", "shown"},
      // A link that would show nothing leaves the text.
      {"((https://x/a|))", nullptr, nullptr, "", ""},
      {"((http://))", nullptr, nullptr, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    ZarnoRTChunk *chunk = Item({Paragraph(), Text(c.source, 4)});
    // The delimiters reach the run through the session's current properties. They are cleared
    // straight after, so the next case and teardown see null.
    session_.data->currentProperties = c.delimiters;
    chunk->AlterRichText(kActionWikiMatching, kActionWikiMatching, 0, 0, 0, "Wiki", c.tag, nullptr, nullptr);
    session_.data->currentProperties = nullptr;
    EXPECT_EQ(chunk->status, 0);
    const std::vector<Record> body = Body();
    EXPECT_EQ(FirstUrl(body), c.url);
    if (c.url.empty()) {
      // An unused source must come through untouched, delimiters and all.
      EXPECT_EQ(Joined(body), c.source);
    } else {
      EXPECT_EQ(Joined(body), c.shown);
    }
    TearDown();
    SetUp();
  }
}

TEST_F(PatternLinks, WikiEndpointsComeFromTheSettings) {
  // The setting replaces the search address for google: names, and the blank in "x y" is encoded
  // as %20. The setting is cleared after the run so other tests get the built-in address.
  NotesStandInSetIniText("VortanWikiSearchURL", "https://search.example/?q=");
  ZarnoRTChunk *chunk = Item({Paragraph(), Text("((google:x y))")});
  chunk->AlterRichText(kActionWikiMatching, kActionWikiMatching, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  NotesStandInSetIniText("VortanWikiSearchURL", nullptr);
  EXPECT_EQ(FirstUrl(Body()), "https://search.example/?q=x%20y");
}

}  // namespace

namespace {

using namespace engine_test;

TEST(WikiTexts, NamesAreQuotedForTheFormulaAndTheProperties) {
  // Backslashes in the server and path are doubled and every '"' gets a backslash. The page text
  // loses everything from '#' on, so "#part" is missing from the inserted text.
  const std::string formula = corvel::WikiComposeFormula("srv\\1", "a\\b.nsf", "F\"orm", "Pa\"ge\\ 'x' |y|#part");
  EXPECT_EQ(formula,
            "@Command([Compose]; \"srv\\\\1\":\"a\\\\b.nsf\"; \"F\\\"orm\"); @Command([EditGoToField]; \"Subject\"); "
            "@Command([EditInsertText]; \"Pa\\\"ge\\\\ 'x' |y|\");");
  // The formula compiles.
  EXPECT_FALSE(Compiled(formula).empty());

  struct Case {
    const char *page;
    const char *expected;
  } cases[] = {
      {"Plain", "HotspotHTMLClass='WikiLinkHelp' HotspotHTMLTitle='Plain'"},
      {"it's", "HotspotHTMLClass='WikiLinkHelp' HotspotHTMLTitle=\"it's\""},
      {"it's \"x\"", "HotspotHTMLClass='WikiLinkHelp' HotspotHTMLTitle=|it's \"x\"|"},
      {"a'b\"c|d onclick=x", "HotspotHTMLClass='WikiLinkHelp' HotspotHTMLTitle='abcd onclick=x'"},
  };
  for (const Case &c : cases) EXPECT_EQ(corvel::WikiHotspotProperties("Help", c.page), c.expected);
  // Only the "[[]]" pair is accepted. Pairs built from quote marks, semicolons or a closing
  // parenthesis are refused.
  EXPECT_TRUE(corvel::WikiDelimitersUsable("[[]]"));
  EXPECT_FALSE(corvel::WikiDelimitersUsable("'';;"));
  EXPECT_FALSE(corvel::WikiDelimitersUsable("\"\"))"));
}

// Each refused argument returns kErrorBadArgument and reports its own exact message. Afterwards
// the item is unchanged and no properties are left in the session.
TEST_F(PatternLinks, WikiMatchingRefusesWhatItCannotUse) {
  ZarnoRTChunk *chunk = Item("((Name))");
  const std::vector<std::string> before = Values();
  struct Case {
    const char *database, *view, *field, *properties, *message;
  } cases[] = {
      {"", "V", "F", "", "CORVEL: WikiMatching method passed an invalid database filepath."},
      {path_.c_str(), "", "F", "", "CORVEL: WikiMatching method passed an invalid view name."},
      {path_.c_str(), "V", "", "", "CORVEL: WikiMatching missing reference fieldname."},
      {path_.c_str(), "V", "F", "WikiDelimiters=|'';;|", "CORVEL: WikiMatching method passed wiki delimiters it cannot use."},
      {path_.c_str(), "V", "F", "WikiDelimiters=|\"\"))|", "CORVEL: WikiMatching method passed wiki delimiters it cannot use."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    // The properties wrap the delimiters in '|' so the quote and parenthesis characters reach the
    // check as they are.
    EXPECT_EQ(chunk->WikiMatching("", c.database, c.view, c.field, nullptr, c.properties), corvel::kErrorBadArgument);
    ASSERT_FALSE(g_messages.empty());
    EXPECT_EQ(g_messages.back(), c.message);
  }
  EXPECT_EQ(Values(), before);
  EXPECT_EQ(session_.data->currentProperties, nullptr);
}

}  // namespace

namespace {

using namespace engine_test;

// Adds two Page documents, "Home" and "Other", and a view "Wiki" over Page documents keyed by
// Subject, so a wiki name can be looked up as a page.
class WikiDocuments : public PatternLinks {
 protected:
  void SetUp() override {
    PatternLinks::SetUp();
    for (const char *subject : {"Home", "Other"}) {
      NotesHandle page = 0;
      ASSERT_EQ(NotesCreateNote(db_, &page), 0);
      ASSERT_EQ(NotesSetTextItem(page, "Form", "Page", 0xFFFF), 0);
      ASSERT_EQ(NotesSetTextItem(page, "Subject", subject, 0xFFFF), 0);
      ASSERT_EQ(NotesUpdateNote(page, 0), 0);
      // Only the id of the Home document is kept.
      if (std::strcmp(subject, "Home") == 0) NotesGetNoteInfo(page, NOTES_INFO_ID, &home_);
      NotesCloseNote(page);
    }
    // The view's selection picks only Page documents, and its column is Subject, the field the
    // wiki runs look names up in.
    MakeView(db_, "Wiki", "SELECT Form = \"Page\"", "Subject");
  }
  NotesNoteId home_ = 0;
};

TEST_F(WikiDocuments, ANameOfTheViewBecomesADoclinkWithItsAnchor) {
  ZarnoRTChunk *chunk = Item({Paragraph(), Text("((Home#Top part|shown))")});
  // The target database is set only for this run and reset afterwards, as the session expects it
  // to be between runs.
  session_.data->linkTargetDatabase = db_;
  chunk->AlterRichText(kActionWikiMatching, kActionWikiMatching, 0, 0, 0, "Wiki", nullptr, nullptr, nullptr);
  session_.data->linkTargetDatabase = 0;
  ASSERT_EQ(chunk->status, 0);
  const std::vector<Record> body = Body();
  // Passes when the run wrote a hotspot begin or a doclink, whichever form the link takes.
  EXPECT_EQ(Find(body, CDHOTSPOTBEGIN) == nullptr && Find(body, CDDOCLINK) == nullptr, false);
  std::string all;
  for (const Record &record : body) all += record.bytes;
  // Searches every raw byte, so neither a text record nor any other record may still hold the
  // source "((Home".
  EXPECT_EQ(all.find("((Home"), std::string::npos);
  EXPECT_NE(all.find("Top_part"), std::string::npos);  // the anchor, blanks made '_'
  // A name the view does not list stays as source text.
  TearDown();
  SetUp();
  // The same run over a name that the view does not list.
  chunk = Item({Paragraph(), Text("((Nowhere))")});
  session_.data->linkTargetDatabase = db_;
  chunk->AlterRichText(kActionWikiMatching, kActionWikiMatching, 0, 0, 0, "Wiki", nullptr, nullptr, nullptr);
  session_.data->linkTargetDatabase = 0;
  EXPECT_EQ(Joined(Body()), "((Nowhere))");
}

// The action hotspots of a body: their formula data as text.
std::vector<std::string> ActionFormulas(const std::vector<Record> &records) {
  // Keeps hotspot begins whose type is not 11 and that have data past the 12-byte fixed part. It
  // takes all bytes from offset 12, not just the length word's worth, which is enough for the
  // substring checks.
  std::vector<std::string> formulas;
  for (const Record &record : records) {
    if (record.signature == CDHOTSPOTBEGIN && record.Word(4) != 11 && record.bytes.size() > 12) {
      formulas.push_back(record.bytes.substr(12));
    }
  }
  return formulas;
}

// Joins every raw record, so a search also finds class names and paths stored outside text
// records.
std::string AllBytes(const std::vector<Record> &records) {
  std::string all;
  for (const Record &record : records) all += record.bytes;
  return all;
}

// Each case runs WikiMatching over a text of several names. Pages the view lists become doclinks.
// Missing ones become compose hotspots whose formula inserts the page name, composes the given
// form and names the database path. A second run must give exactly the same values.
TEST_F(WikiDocuments, AWholeRunLinksPagesAndComposesMissingOnesTheSameEachTime) {
  struct Case {
    const char *name;
    std::string text;
    const char *properties;
    size_t doclinks;             // doclinks afterwards
    std::vector<std::string> composed;  // names of the pages composed by hotspots, in order
    std::string className;       // the class the compose hotspots carry
    std::string form;            // the form they compose
    std::string keptText;        // a source text that stays text, or ""
  } cases[] = {
      {"a page and a missing page", "See ((Home)) and ((Missing)) now", "", 1, {"Missing"}, "WikiLink", "Document",
       ""},
      {"the shown text of a missing page", "((Missing#Part|the missing one)) here", "Form=Page", 0, {"Missing"},
       "WikiLink", "Page", ""},
      {"a tag", "((Help:Absent)) and ((Other)) and ((Gone))", "Tag=Help:", 0, {"Absent"}, "WikiLinkHelp", "Help",
       "((Gone))"},
      {"other delimiters", "[[Home]] and [[Nothing]] and ((Gone))", "WikiDelimiters=[[]]", 1, {"Nothing"},
       "WikiLink", "Document", "((Gone))"},
      {"resolving switched off", "((Home)) and ((Missing))", "ResolveTags=No", 0, {}, "", "", "((Home))"},
      {"empty shown texts", "((Gone|)) and (()) and ((Missing))", "", 0, {"Missing"}, "WikiLink", "Document",
       "((Gone|)) and (()) and "},
  };
  // In "a tag", "Tag=Help:" makes the Help-tagged missing page compose the Help form with class
  // WikiLinkHelp, while the untagged "((Gone))" stays text. The doclink count there is 0.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZarnoRTChunk *chunk = Item(c.text);
    ASSERT_EQ(chunk->WikiMatching("", path_.c_str(), "Wiki", "Subject", nullptr, c.properties), 0);
    const std::vector<Record> body = Body();
    EXPECT_EQ(Count(body, CDDOCLINK), c.doclinks);
    const std::vector<std::string> formulas = ActionFormulas(body);
    ASSERT_EQ(formulas.size(), c.composed.size());
    const std::string all = AllBytes(body);
    // The formulas come in body order and must name the composed pages in the same order as the
    // case lists them.
    for (size_t i = 0; i < formulas.size(); ++i) {
      EXPECT_NE(formulas[i].find("@Command([EditInsertText]; \"" + c.composed[i] + "\")"), std::string::npos)
          << formulas[i];
      EXPECT_NE(formulas[i].find("\"" + c.form + "\")"), std::string::npos) << formulas[i];
      EXPECT_NE(formulas[i].find(path_), std::string::npos);
      EXPECT_NE(all.find(c.className), std::string::npos);
      // No source text of a composed page is left.
      EXPECT_EQ(Joined(body).find(c.composed[i] + "))"), std::string::npos) << Joined(body);
    }
    // Texts the run must not touch, such as a name in the wrong delimiters or with an empty shown
    // text, must still be there verbatim.
    if (!c.keptText.empty()) {
      EXPECT_NE(Joined(body).find(c.keptText), std::string::npos) << Joined(body);
    }
    // A second run first turns the links and hotspots back into source
    // text, and so ends where the first one did.
    const std::vector<std::string> first = Values();
    ASSERT_EQ(chunk->WikiMatching("", path_.c_str(), "Wiki", "Subject", nullptr, c.properties), 0);
    EXPECT_TRUE(Values() == first) << Joined(Body());
    // After WikiMatching returns, neither the properties nor the target database may be left in
    // the session.
    EXPECT_EQ(session_.data->currentProperties, nullptr);
    EXPECT_EQ(session_.data->linkTargetDatabase, 0u);
    TearDown();
    SetUp();
  }
}

}  // namespace

namespace {

using namespace engine_test;

// Keyword documents in the item's own database: a list field "Keys" and a
// view "Keywords" of them.
class KeywordDocuments : public PatternLinks {
 protected:
  // One Key document lists "Red" and "Blue" in Keys and has a Url field. The view "Keywords" is
  // keyed by Keys, so each entry is a keyword that leads to this document.
  void SetUp() override {
    PatternLinks::SetUp();
    NotesHandle note = 0;
    ASSERT_EQ(NotesCreateNote(db_, &note), 0);
    ASSERT_EQ(NotesSetTextItem(note, "Form", "Key", 0xFFFF), 0);
    ASSERT_EQ(NotesAppendTextListEntry(note, "Keys", "Red", 3, 1), 0);
    ASSERT_EQ(NotesAppendTextListEntry(note, "Keys", "Blue", 4, 1), 0);
    ASSERT_EQ(NotesSetTextItem(note, "Url", "http://colours.example/", 0xFFFF), 0);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    NotesGetNoteInfo(note, NOTES_INFO_ID, &keyDocument_);
    NotesCloseNote(note);
    MakeView(db_, "Keywords", "SELECT Form = \"Key\"", "Keys");
  }
  // The keyword document lists "Green" too.
  void AddGreen() {
    // Reopens the same document by its id and appends "Green", so a later run finds a keyword the
    // view did not list before.
    NotesHandle note = 0;
    ASSERT_EQ(NotesOpenNote(db_, keyDocument_, 0, &note), 0);
    ASSERT_EQ(NotesAppendTextListEntry(note, "Keys", "Green", 5, 1), 0);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    NotesCloseNote(note);
  }
  NotesNoteId keyDocument_ = 0;
};

TEST_F(KeywordDocuments, KeywordsOfAFieldAndOfAFormula) {
  ZarnoRTChunk *chunk = Item("A red house, a blue door, a reddish wall.");
  // Whole words only and in order of appearance: "red" and "blue" are found and "reddish" is not,
  // giving "red,blue" in the text's own spelling.
  ASSERT_EQ(chunk->KeywordMatching("", path_.c_str(), "Keywords", "Keys", nullptr, ""), 0);
  EXPECT_STREQ(session_.textArea0, "red,blue");
  // The same list from a formula is one keyword of both entries.
  ASSERT_EQ(chunk->KeywordMatching("", path_.c_str(), "Keywords", "@Implode(Keys; \";\")", nullptr, ""), 0);
  EXPECT_STREQ(session_.textArea0, "");
  // The keywords of the last run stay cached for a later run; the session
  // frees them.
  EXPECT_NE(session_.data->matchCache, nullptr);
  EXPECT_EQ(session_.data->currentProperties, nullptr);
}

TEST_F(KeywordDocuments, MatchesBecomeLinksOnceAndNeverLinksOfLinks) {
  ZarnoRTChunk *chunk = Item("A red house, a blue door, a reddish wall, red again.");
  // "red" appears twice as a whole word and "blue" once, so three doclinks are made. Each shows
  // the keyword as the document spells it.
  ASSERT_EQ(chunk->LinkMatching("", path_.c_str(), "Keywords", "Keys", nullptr, "", kActionTextMatching), 0);
  std::vector<Record> body = Body();
  // A doclink shows the keyword as the document lists it.
  EXPECT_EQ(Joined(body), "A Red house, a Blue door, a reddish wall, Red again.");
  EXPECT_EQ(Count(body, CDDOCLINK), 3u);  // "reddish" is no whole word
  const std::vector<std::string> first = Values();
  // Text already linked is not matched again, so a second run leaves every value the same.
  ASSERT_EQ(chunk->LinkMatching("", path_.c_str(), "Keywords", "Keys", nullptr, "", kActionTextMatching), 0);
  EXPECT_TRUE(Values() == first);
  TearDown();
  SetUp();
  chunk = Item("A red house and a reddish wall.");
  // With the "Url" target and "MatchText=Starts", both "red" and "reddish" start with a keyword.
  // That gives two URL hotspots, and the text keeps its own spelling.
  ASSERT_EQ(chunk->LinkMatching("", path_.c_str(), "Keywords", "Keys", "Url", "MatchText=Starts", kActionTextMatching),
            0);
  body = Body();
  EXPECT_EQ(CountHolding(body, CDHOTSPOTBEGIN, "http://colours.example/"), 2u);
  EXPECT_EQ(Joined(body), "A red house and a reddish wall.");
}

// Each case runs one matching method with the bracketed address formula, or with none, over "A red
// house." A second run must change the item only for the variants that keep "red" in place.
TEST_F(KeywordDocuments, VariantsWithATargetFormulaWriteItsText) {
  // The target formula computes "[address]" on the keyword document.
  static constexpr char kBracketed[] = "\"[\" + Url + \"]\"";
  using Run = ZarnoStatus (*)(ZarnoRTChunk *, const char *path);
  struct Case {
    const char *name;
    Run run;
    std::string joined;       // the item's text afterwards
    std::string ownRecord;    // a text that stands in a text record of its own, or ""
    size_t popups;            // pop-up hotspots holding the address
    bool again;               // a second run adds to the keyword once more
  } cases[] = {
      {"append",
       [](ZarnoRTChunk *c, const char *path) {
         return c->AppendMatching("", path, "Keywords", "Keys", kBracketed, "");
       },
       "A red[http://colours.example/] house.", "red", 0, true},
      {"insert",
       [](ZarnoRTChunk *c, const char *path) {
         return c->InsertMatching("", path, "Keywords", "Keys", kBracketed, "");
       },
       "A [http://colours.example/]red house.", "red", 0, true},
      {"replace",
       [](ZarnoRTChunk *c, const char *path) {
         return c->ReplaceMatching("", path, "Keywords", "Keys", kBracketed, "");
       },
       "A [http://colours.example/] house.", "[http://colours.example/]", 0, false},
      {"highlight",
       [](ZarnoRTChunk *c, const char *path) {
         return c->HighlightMatching("", path, "Keywords", "Keys", nullptr, "");
       },
       "A red house.", "red", 0, false},
      {"highlight of the target",
       [](ZarnoRTChunk *c, const char *path) {
         return c->HighlightMatching("", path, "Keywords", "Keys", kBracketed, "");
       },
       "A [http://colours.example/] house.", "[http://colours.example/]", 0, false},
      {"popup",
       [](ZarnoRTChunk *c, const char *path) { return c->PopupMatching("", path, "Keywords", "Keys", "Url", ""); },
       "A red house.", "red", 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The variants write the computed text into its own record and do not merge it into the
    // neighbouring text. ownRecord names a text that must stand alone as one record.
    ZarnoRTChunk *chunk = Item("A red house.");
    ASSERT_EQ(c.run(chunk, path_.c_str()), 0);
    const std::vector<Record> body = Body();
    EXPECT_EQ(Joined(body), c.joined);
    const std::vector<std::string> texts = TextsOf(body);
    if (!c.ownRecord.empty()) {
      EXPECT_NE(std::find(texts.begin(), texts.end(), c.ownRecord), texts.end());
    }
    EXPECT_EQ(CountHolding(body, CDPOPUPHOTSPOTBEGIN, "http://colours.example/"), c.popups);
    EXPECT_EQ(Count(body, CDDOCLINK), 0u);
    // Text written for a match is never matched again; only the variants
    // that keep the keyword find it once more.
    const std::vector<std::string> first = Values();
    ASSERT_EQ(c.run(chunk, path_.c_str()), 0);
    // For append and insert the keyword stays, so a second run adds the target again and the
    // values differ. For the other variants they must stay equal.
    EXPECT_EQ(Values() == first, !c.again);
    TearDown();
    SetUp();
  }
}

// With a field name as the target, the keyword document's rich text "[colour]" is copied next to
// the match or in its place. Without a target the match stays as it was.
TEST_F(KeywordDocuments, VariantsWithAFieldNameCopyTheDocumentsRichText) {
  using Run = ZarnoStatus (*)(ZarnoRTChunk *, const char *path);
  struct Case {
    const char *name;
    Run run;
    std::vector<std::string> texts;  // the texts from "A " on
  } cases[] = {
      {"append",
       [](ZarnoRTChunk *c, const char *path) { return c->AppendMatching("", path, "Keywords", "Keys", "Note", ""); },
       {"A ", "red", "[colour]", " house."}},
      {"insert",
       [](ZarnoRTChunk *c, const char *path) { return c->InsertMatching("", path, "Keywords", "Keys", "Note", ""); },
       {"A ", "[colour]", "red", " house."}},
      {"replace",
       [](ZarnoRTChunk *c, const char *path) { return c->ReplaceMatching("", path, "Keywords", "Keys", "Note", ""); },
       {"A ", "[colour]", " house."}},
      {"no target: the match stays",
       [](ZarnoRTChunk *c, const char *path) { return c->ReplaceMatching("", path, "Keywords", "Keys", nullptr, ""); },
       {"A ", "red", " house."}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The keyword document gets a rich-text field "Note" of its own.
    NotesHandle note = 0;
    ASSERT_EQ(NotesOpenNote(db_, keyDocument_, 0, &note), 0);
    // Writes a paragraph holding "[colour]" into the Note item of the keyword document, and saves
    // the document before the run reads it.
    RecordList list({Paragraph(), Text("[colour]")});
    list.body()->note = note;
    list.body()->itemName = "Note";
    ASSERT_EQ(corvel::ReplaceBodyItems(list.body(), 0), 0);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    NotesCloseNote(note);
    ZarnoRTChunk *chunk = Item("A red house.");
    ASSERT_EQ(c.run(chunk, path_.c_str()), 0);
    // The whole sequence of text records is compared, so copied text must sit in a record of its
    // own in the order the case gives.
    EXPECT_EQ(TextsOf(Body()), c.texts);
    TearDown();
    SetUp();
  }
}

TEST_F(KeywordDocuments, MinLengthAndArgumentChecks) {
  ZarnoRTChunk *chunk = Item("A red house, a blue door.");
  // "MinLength=4" drops "red" (3 characters) and keeps "blue" (4).
  ASSERT_EQ(chunk->KeywordMatching("", path_.c_str(), "Keywords", "Keys", nullptr, "MinLength=4"), 0);
  EXPECT_STREQ(session_.textArea0, "blue");
  // An empty view name is refused with its own message, and the next call's bad formula returns
  // kErrorNotConverted. Afterwards the first formula slot must be 0.
  EXPECT_EQ(chunk->PopupMatching("", path_.c_str(), "", "Keys", nullptr, ""), corvel::kErrorBadArgument);
  EXPECT_EQ(g_messages.back(), "CORVEL: PopupMatching method passed an invalid view name.");
  EXPECT_EQ(chunk->LinkMatching("", path_.c_str(), "Keywords", "Keys", "@Error(", "", kActionTextMatching),
            corvel::kErrorNotConverted);
  EXPECT_EQ(session_.data->matchFormulas[0], 0u);
}

TEST_F(KeywordDocuments, LongKeywordFieldsAndMoreKeywordsThanTheBuffersHold) {
  // Three documents of about 6,000 keywords each: past the 16,350 the
  // per-keyword buffers hold, so the last ones are left out.
  for (int document = 0; document < 3; ++document) {
    NotesHandle note = 0;
    ASSERT_EQ(NotesCreateNote(db_, &note), 0);
    ASSERT_EQ(NotesSetTextItem(note, "Form", "Key", 0xFFFF), 0);
    std::string many;
    // Entries of the form "k<doc>w<i>x`" are appended until the text reaches 59990 bytes, so each
    // fits one item of under 64 KiB. The uint16_t length cast relies on that.
    for (int i = 0; many.size() < 59990; ++i) many += "k" + std::to_string(document) + "w" + std::to_string(i) + "x`";
    ASSERT_EQ(NotesSetTextItem(note, "Keys", many.c_str(), static_cast<uint16_t>(many.size())), 0);
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    NotesCloseNote(note);
  }
  // "k0w7x" comes from the first extra document and "k2w6000x" from the last. Only the first one
  // and the keyword document's "Red" must be linked.
  ZarnoRTChunk *chunk = Item("k0w7x and red and k2w6000x");
  EXPECT_EQ(chunk->LinkMatching("", path_.c_str(), "Keywords", "Keys", nullptr, "", kActionTextMatching), 0);
  const std::vector<Record> body = Body();
  EXPECT_EQ(Joined(body), "k0w7x and Red and k2w6000x");
  EXPECT_EQ(Count(body, CDDOCLINK), 2u);  // the last document's keywords did not fit
}


// KeywordCacheCurrent takes the fill time as a 32-bit count and the run's time. A run counts as
// current only within the same local hour: +29 minutes reaches 10:59 and is current, while +30
// reaches 11:00 and -31 reaches 09:59, and neither is.
TEST(KeywordCache, ServesRunsWithinTheHourItWasFilled) {
  std::tm filled = {};
  filled.tm_year = 126;  // 2026-06-15 10:30:00 local time
  filled.tm_mon = 5;
  filled.tm_mday = 15;
  filled.tm_hour = 10;
  filled.tm_min = 30;
  filled.tm_isdst = -1;
  // tm_isdst of -1 lets mktime decide daylight saving. mktime also normalises the field sums
  // below, such as minutes past 59 or days past the month's end.
  const std::time_t base = std::mktime(&filled);
  ASSERT_NE(base, static_cast<std::time_t>(-1));
  struct Case {
    const char *name;
    int days, hours, minutes;  // the run's local time from the filling one
    bool current;
  } cases[] = {
      {"the same moment", 0, 0, 0, true},   {"later in the hour", 0, 0, 29, true},
      {"the next hour", 0, 0, 30, false},   {"the hour before", 0, 0, -31, false},
      {"a day later", 1, 0, 0, false},      {"a year later, same day and hour", 365, 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::tm run = filled;
    run.tm_mday += c.days;
    run.tm_hour += c.hours;
    run.tm_min += c.minutes;
    run.tm_isdst = -1;
    EXPECT_EQ(corvel::KeywordCacheCurrent(static_cast<uint32_t>(base), std::mktime(&run)), c.current);
  }
  // A fill time of 0 stands for nothing cached and is never current.
  EXPECT_FALSE(corvel::KeywordCacheCurrent(0, base));  // nothing cached
}

// A keyword added to the view between two runs: the run that uses the cache
// does not see it; the cache serves one run, and the next collects again.
// The keyword cache serves only runs of the local hour it was filled in:
// a test's runs are kept away from an hour's last seconds.
void AwayFromTheHoursEnd() {
  // Between second 45 and the end of minute 59, waits until just past the next hour. At 59:50 that
  // is 61 - 50 = 11 seconds, landing near 00:01. The runs that follow are then in one local hour.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  if (local.tm_min == 59 && local.tm_sec >= 45) std::this_thread::sleep_for(std::chrono::seconds(61 - local.tm_sec));
}

// Each case does three link runs and adds "Green" after the first. A run served from the cache
// does not see Green. The next run reads the view again, so the third run always links both.
TEST_F(KeywordDocuments, ASecondRunUsesTheCachedKeywordsOnce) {
  // The target is "Url" followed by many blanks, which makes a key too long for its field. No
  // keyword context is then kept, and every run reads the view.
  static constexpr char kLongTarget[] =
      "Url                                                                                                 ";
  struct Case {
    const char *name;
    const char *target;          // target formula of the three runs
    bool cacheOn;                // the item's CacheLinkMatching
    bool stale;                  // the cache was filled two hours before the second run
    bool cachedAfterFirst;       // a keyword context is kept after the first run
    size_t linksAfterSecond;     // "Red" always, "Green" when the view is read again
  } cases[] = {
      {"cached", nullptr, true, false, true, 1},
      {"cached with a target formula", "Url", true, false, true, 1},
      {"cache option off", nullptr, false, false, false, 2},
      {"filled in another hour", nullptr, true, true, true, 2},
      {"a key too long for its field", kLongTarget, true, false, false, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AwayFromTheHoursEnd();
    const auto links = [&] {
      const std::vector<Record> body = Body();
      return Count(body, CDDOCLINK) + CountHolding(body, CDHOTSPOTBEGIN, "http://colours.example/");
    };
    ZarnoRTChunk *chunk = Item("A red house and a green door.");
    // The item's option decides whether a run keeps its keywords for the next one.
    chunk->item->cacheLinkMatching = c.cacheOn ? 1 : 0;
    ASSERT_EQ(chunk->LinkMatching("", path_.c_str(), "Keywords", "Keys", c.target, "", kActionTextMatching), 0);
    EXPECT_EQ(links(), 1u);
    EXPECT_EQ(session_.data->matchCache != nullptr, c.cachedAfterFirst);
    AddGreen();
    // Moves the fill time back 7200 seconds, so the second run falls in another hour and reads the
    // view again.
    if (c.stale) session_.data->cacheTime -= 2 * 60 * 60;
    ASSERT_EQ(chunk->LinkMatching("", path_.c_str(), "Keywords", "Keys", c.target, "", kActionTextMatching), 0);
    EXPECT_EQ(links(), c.linksAfterSecond);
    ASSERT_EQ(chunk->LinkMatching("", path_.c_str(), "Keywords", "Keys", c.target, "", kActionTextMatching), 0);
    EXPECT_EQ(links(), 2u);
    // A doclink shows the keyword as the document lists it.
    EXPECT_EQ(Joined(Body()), c.target == nullptr ? "A Red house and a Green door." : "A red house and a green door.");
    TearDown();
    SetUp();
  }
}

// Other keys collect again; the cache the last run keeps is freed with the
// session (the sanitizer build reports a leak otherwise).
TEST_F(KeywordDocuments, OtherKeysCollectAgainAndTheSessionFreesTheCache) {
  // The first run fills the cache with "red". Because the key check ignores case, the second run
  // is served from that cache and empties it, and the third reads the view again and finds
  // "green". The run with the "Url" target leaves a new cache and fill time for the session's
  // teardown to free.
  AwayFromTheHoursEnd();
  ZarnoRTChunk *chunk = Item("A red house and a green door.");
  ASSERT_EQ(chunk->KeywordMatching("", path_.c_str(), "Keywords", "Keys", nullptr, ""), 0);
  EXPECT_STREQ(session_.textArea0, "red");
  AddGreen();
  // Keys compare without regard to case.
  ASSERT_EQ(chunk->KeywordMatching("", path_.c_str(), "KEYWORDS", "keys", nullptr, ""), 0);
  EXPECT_STREQ(session_.textArea0, "red");
  EXPECT_EQ(session_.data->matchCache, nullptr);
  ASSERT_EQ(chunk->KeywordMatching("", path_.c_str(), "Keywords", "Keys", nullptr, ""), 0);
  EXPECT_STREQ(session_.textArea0, "red,green");
  // The same keys with a target formula are other keys.
  ASSERT_EQ(chunk->KeywordMatching("", path_.c_str(), "Keywords", "Keys", "Url", ""), 0);
  EXPECT_NE(session_.data->matchCache, nullptr);
  EXPECT_NE(session_.data->cacheTime, 0u);
}

}  // namespace
