// labels: links
// Sections, URL links, doclinks and pop-ups written by their generators into
// a running operation's writer, checked record by record and field by field,
// and walked as a stored item value.
#include "corvel/link_generators.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "generator_harness.h"

namespace {

using namespace generator_test;

// Bits expected in every CDBAR flags word here. The border style sits above them, shifted left by
// 28.
constexpr uint32_t kBar = 0x04000000;
// NoteLinkFields shows how the hex strings are split: each 16-digit half is written low word
// first, so the replica gives 0x89ABCDEF, then 0x01234567.
const std::string kReplica = "0123456789ABCDEF";
const std::string kView = "11111111222222223333333344444444";
const std::string kNote = "AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDD";

// Text records are 8 bytes plus the text, with no terminator.
Expect Text(const std::string &text) { return {CDTEXT, static_cast<uint32_t>(8 + text.size()), {}, text}; }
Expect LinkBegin() { return {CDLINKBEGIN, 12, {{4, 2, 32}, {6, 4, 8}}, ""}; }
Expect HotspotEnd() { return {CDHOTSPOTEND, 2, {}, ""}; }
// The note link of kReplica, kView and kNote as the generators write it.
std::vector<Field> NoteLinkFields(size_t at) {
  return {{at, 4, 0x89ABCDEF},      {at + 4, 4, 0x01234567},  {at + 8, 4, 0x22222222},  {at + 12, 4, 0x11111111},
          {at + 16, 4, 0x44444444}, {at + 20, 4, 0x33333333}, {at + 24, 4, 0xBBBBBBBB}, {at + 28, 4, 0xAAAAAAAA},
          {at + 32, 4, 0xDDDDDDDD}, {at + 36, 4, 0xCCCCCCCC}};
}
std::vector<Field> Join(std::vector<Field> a, const std::vector<Field> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Event slots 0 to 5 hold the replica, view, note, the comment "Doc", the hint and the anchor. The
// kind is set on the chunk.
void StageDoclink(Harness &h, uint16_t kind, const std::string &hint, const std::string &anchor) {
  h.chunk->eventKind = kind;
  h.Event(0, kReplica);
  h.Event(1, kView);
  h.Event(2, kNote);
  h.Event(3, "Doc");
  h.Event(4, hint);
  h.Event(5, anchor);
}

// The popup begin record carries CDHOTSPOTBEGIN as its signature word at offset 0. The CDBAR
// length is the title plus 15, with the title zero-terminated.
std::vector<Expect> SectionRecords(uint32_t flags, const std::string &title) {
  return {{CDPARAGRAPH, 2, {}, ""},
          {CDPABREFERENCE, 4, {}, ""},
          Text(""),
          Begin(CDHOTSPOTBEGIN),
          {CDPOPUPHOTSPOTBEGIN, 12, {{0, 2, CDHOTSPOTBEGIN}, {4, 2, 12}, {6, 4, 8}, {10, 2, 0}}, ""},
          Begin(CDBAR),
          {CDBAR, static_cast<uint32_t>(title.size() + 15), {{4, 4, flags}, {8, 4, 0x0A000001}}, Z(title.c_str())},
          {CDTEXTCOLOR, 8, {{2, 2, 1}}, ""},
          End(CDBAR),
          Text(""),
          {CDPARAGRAPH, 2, {}, ""},
          {CDPABREFERENCE, 4, {}, ""}};
}

const std::vector<Case> &Cases() {
  static const std::vector<Case> cases = {
      {"section without properties",
       [](Harness &h) {
         h.state->text1 = "Title";
         // With no properties, the border style is 1.
         return GenerateSectionBegin(h.state.get());
       },
       SectionRecords(kBar | 1u << 28, "Title")},
      {"section of even title with keys",
       [](Harness &h) {
         h.state->text1 = "Ab";
         // Double gives style 3. The other three keys add the low bits 0x01, 0x02 and 0x100.
         h.Properties("BorderStyle=Double Expanded=Yes ExpandReading=Auto-Collapse EditorsOnly=yes");
         return GenerateSectionBegin(h.state.get());
       },
       SectionRecords(kBar | 3u << 28 | 0x02 | 0x100 | 0x01, "Ab")},
      {"URL link",
       [](Harness &h) { return GenerateURLFromReference("Go", 0, "http://x.org", 0, h.state.get()); },
       {Begin(CDHOTSPOTBEGIN),
        LinkBegin(),
        {CDRESOURCE, 26 + 12, {{4, 4, 0}, {8, 2, 1}, {10, 2, 0}, {12, 2, 12}, {14, 2, 0}, {16, 2, 0}}, "http://x.org"},
        {CDHOTSPOTBEGIN, 12 + 15, {{4, 2, 11}, {6, 4, 0x1008}, {10, 2, 13}}, std::string("http://x.org\0\0\0", 15)},
        Begin(CDTEXT),
        {CDTEXT, 10, {{5, 1, 0x04}}, "Go"},
        {CDTEXTCOLOR, 8, {}, ""},
        End(CDTEXT),
        HotspotEnd(),
        End(CDHOTSPOTEND)}},
      {"URL link with IDNAME",
       [](Harness &h) {
         // HTMLId and HTMLClass become one CDIDNAME, "topnav", with both lengths (3 and 3) at
         // offsets 4 and 6. It is written after the text and before the hotspot end.
         h.Properties("HTMLId=top HTMLClass=nav");
         return GenerateURLFromReference("Go", 0, "http://x.org", 0, h.state.get());
       },
       {Begin(CDHOTSPOTBEGIN), LinkBegin(), {CDRESOURCE, 38, {}, ""}, {CDHOTSPOTBEGIN, 27, {}, ""},
        Begin(CDTEXT), {CDTEXT, 10, {}, "Go"}, {CDTEXTCOLOR, 8, {}, ""}, End(CDTEXT),
        {CDIDNAME, 26 + 6, {{4, 2, 3}, {6, 2, 3}}, "topnav"}, HotspotEnd(), End(CDHOTSPOTEND)}},
      {"doclink kind 1",
       [](Harness &h) {
         StageDoclink(h, 1, "srv", "");
         // Kind 1 writes a bare doclink with the comment and the hint, each zero-terminated, and
         // no hotspot around it.
         return GenerateLinkFromEventData("shown", 0, h.state.get(), 1);
       },
       {Begin(CDDOCLINK), {CDDOCLINK, 46 + 3 + 3, NoteLinkFields(4), Z("Doc") + Z("srv")}, End(CDDOCLINK)}},
      {"doclink kind 3 with anchor and a *NONE* hint",
       [](Harness &h) {
         StageDoclink(h, 3, "*none*x", "part");
         // Kind 3 wraps the doclink in a hotspot. A hint starting with "*none*" is written as an
         // empty string, and the anchor "part" appears both in the resource and in the doclink.
         return GenerateLinkFromEventData("shown", 0, h.state.get(), 1);
       },
       {Begin(CDHOTSPOTBEGIN),
        LinkBegin(),
        {CDRESOURCE, 66 + 3 + 4,
         Join({{4, 4, 2}, {8, 2, 2}, {10, 2, 1}, {12, 2, 4}, {14, 2, 0}, {16, 2, 3}}, NoteLinkFields(29)), "part"},
        {CDPOPUPHOTSPOTBEGIN, 13 + 3, {{0, 2, CDHOTSPOTBEGIN}, {4, 2, 11}, {6, 4, 8}, {10, 2, 4}}, Z("Doc")},
        Begin(CDDOCLINK),
        {CDDOCLINK, 46 + 3 + 0 + 4 + 1, NoteLinkFields(4), Z("Doc") + Z("") + Z("part")},
        End(CDDOCLINK),
        Begin(CDTEXT),
        {CDTEXT, 13, {}, "shown"},
        {CDTEXTCOLOR, 8, {}, ""},
        End(CDTEXT),
        HotspotEnd(),
        End(CDHOTSPOTEND)}},
      {"pop-up",
       [](Harness &h) { return GeneratePopupFromReference("see", "more text", "Style=None", h.state.get()); },
       {Begin(CDHOTSPOTBEGIN),
        {CDPOPUPHOTSPOTBEGIN, 13 + 9, {{0, 2, CDPOPUPHOTSPOTBEGIN}, {4, 2, 1}, {6, 4, 4 | 8}, {10, 2, 10}},
         Z("more text")},
        {CDTEXT, 11, {}, "see"},
        HotspotEnd(),
        End(CDHOTSPOTEND)}},
      {"mouse-over pop-up",
       [](Harness &h) { return GeneratePopupBeginFromReference("see", "x", "Hotspot=Mouseover", h.state.get(), 1); },
       {Begin(CDHOTSPOTBEGIN), {CDPOPUPHOTSPOTBEGIN, 14, {{4, 2, 22}, {6, 4, 4}}, Z("x")}}},
  };
  return cases;
}

TEST(LinkGenerators, WriteTheirRecordsFieldByField) {
  for (const Case &c : Cases()) {
    SCOPED_TRACE(c.name);
    Harness h;
    CheckCall(h, c.call(h), c.records);
  }
}

TEST(LinkGenerators, SectionBorderStyles) {
  struct Row {
    const char *value;
    uint32_t style;
    uint32_t dataFlags;  // 0: no CDDATAFLAGS
  };
  // "TAB" and "diagtab" are accepted in either case, and only they add a CDDATAFLAGS, with 1 and
  // 2. "Other" falls back to style 1, and Shadow and Box give 0.
  const Row rows[] = {{"None", 1, 0},      {"Single", 2, 0},  {"Double", 3, 0},        {"Triple", 4, 0},
                      {"twoLines", 5, 0},  {"Shadow", 0, 0},  {"Box", 0, 0},           {"Caption", 6, 0},
                      {"WindowCaption", 6, 0}, {"Gradient", 7, 0}, {"TAB", 7, 1},       {"diagtab", 7, 2},
                      {"Other", 1, 0}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.value);
    Harness h;
    const std::string properties = std::string("BorderStyle=") + row.value;
    h.Properties(properties.c_str());
    h.state->text1 = "T";
    ASSERT_EQ(GenerateSectionBegin(h.state.get()), 0);
    const std::vector<std::string> written = h.Written();
    const std::vector<uint16_t> signatures = h.Signatures();
    ASSERT_GE(signatures.size(), 8u);
    // Index 6 is the CDBAR: paragraph, reference, text, begin, popup begin and begin(CDBAR) come
    // before it.
    ASSERT_EQ(signatures[6], CDBAR);
    EXPECT_EQ(corvel::ReadU32(written[6].data(), 4), kBar | row.style << 28);
    if (row.dataFlags != 0) {
      ASSERT_EQ(signatures[7], CDDATAFLAGS);
      EXPECT_EQ(corvel::ReadU32(written[7].data(), 10), row.dataFlags);
    } else {
      EXPECT_EQ(signatures[7], CDTEXTCOLOR);
    }
  }
}

// A doclink rewrite must never pick up the target of a link of an earlier
// operation: the target and its flags live in the operation's state.
TEST(LinkGenerators, EventTargetBelongsToTheOperation) {
  Harness h;
  StageDoclink(h, 1, "", "");
  ASSERT_EQ(GenerateLinkFromEventData(nullptr, 0, h.state.get(), 1), 0);
  // The replace flag and replica are kept in the operation's state. A new ChunkProcessState starts
  // with them cleared.
  EXPECT_EQ(h.state->eventLinkReplace[0], 'Y');
  EXPECT_EQ(h.state->eventLinkReplica.low, 0x89ABCDEFu);
  ChunkProcessState next{};
  EXPECT_EQ(next.eventLinkReplace[0], 0);
}

TEST(LinkGenerators, EventDataRefusals) {
  struct Row {
    const char *target;
    ZarnoStatus status;
  };
  const std::string longURL = "http://" + std::string(1100, 'a');
  // An empty target and an over-long URL return 1028. A 4-character target or a 17-character
  // target returns 257. No row writes any record.
  const Row rows[] = {{"", 1028}, {"0123", 257}, {"0123456789ABCDEFG", 257}, {longURL.c_str(), 1028}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.target);
    Harness h;
    h.chunk->eventKind = 1;
    h.Event(0, row.target);
    EXPECT_EQ(GenerateLinkFromEventData("x", 0, h.state.get(), 1), row.status);
    EXPECT_TRUE(h.Written().empty());
  }
}

// A link one of whose records the record limit cannot hold is refused whole:
// 1028 and not one record written, so that the caller can keep its text.
TEST(LinkGenerators, RefusedLinksWriteNothing) {
  // textTooLong is one byte past what a text record holds after its 8-byte header. anchorTooLong
  // is sized so that the doclink resource cannot hold it along with its other contents.
  const std::string resourceTooLong(corvel::kMaxRecordLength - 26 + 1, 'u');  // fits the hotspot, not the resource
  const std::string textTooLong(corvel::kMaxRecordLength - 8 + 1, 't');
  const std::string anchorTooLong(corvel::kMaxRecordLength - 26 - 40, 'a');
  const struct {
    const char *name;
    std::function<ZarnoStatus(Harness &)> call;
  } cases[] = {
      {"URL its resource cannot hold",
       [&](Harness &h) { return GenerateURLFromReference("Go", 0, resourceTooLong.c_str(), 0, h.state.get()); }},
      {"URL link text past a text record",
       [&](Harness &h) { return GenerateURLFromReference(textTooLong.c_str(), 0, "http://x.org", 0, h.state.get()); }},
      {"doclink hotspot whose anchor its resource cannot hold",
       [&](Harness &h) {
         StageDoclink(h, 3, "", anchorTooLong);
         return GenerateLinkFromEventData("shown", 0, h.state.get(), 1);
       }},
      {"doclink hotspot text past a text record",
       [&](Harness &h) {
         StageDoclink(h, 3, "", "");
         return GenerateLinkFromEventData(textTooLong.c_str(), 0, h.state.get(), 1);
       }},
      {"pop-up text past a text record",
       [&](Harness &h) { return GeneratePopupFromReference(textTooLong.c_str(), "tip", "", h.state.get()); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    EXPECT_EQ(c.call(h), 1028);
    EXPECT_TRUE(h.Written().empty()) << h.Written().size() << " records written";
  }
  // The longest URL the records hold is written whole.
  Harness h;
  // Exactly what the resource holds after its 26 fixed bytes. Record 2 is the resource, with the
  // URL starting at offset 26.
  const std::string longest(corvel::kMaxRecordLength - 26, 'w');
  ASSERT_EQ(GenerateURLFromReference("Go", 0, longest.c_str(), 0, h.state.get()), 0);
  ASSERT_GE(h.Written().size(), 4u);
  EXPECT_EQ(h.Written()[2].substr(26), longest);
  size_t walked = 0;
  EXPECT_EQ(WalkWritten(h, &walked), 0);
}

// Texts of 10,000 characters: a correct record or a status, never an overrun.
TEST(LinkGenerators, LongTexts) {
  const std::string big(10000, 'x');
  {
    Harness h;
    h.state->text1 = big.c_str();
    ASSERT_EQ(GenerateSectionBegin(h.state.get()), 0);
    // A 10,000-character title gives a CDBAR length of 10,015.
    EXPECT_EQ(LengthField(h.Written()[6]), big.size() + 15);
  }
  {
    Harness h;
    ASSERT_EQ(GenerateURLFromReference(big.c_str(), 0, big.c_str(), 0, h.state.get()), 0);
    size_t walked = 0;
    EXPECT_EQ(WalkWritten(h, &walked), 0);
  }
  {
    Harness h;
    StageDoclink(h, 3, big, big);
    h.Event(3, big);
    ASSERT_EQ(GenerateLinkFromEventData(big.c_str(), 0, h.state.get(), 1), 0);
    size_t walked = 0;
    EXPECT_EQ(WalkWritten(h, &walked), 0);
    EXPECT_EQ(walked, h.Written().size());
  }
  {
    // A title that would pass the record limit is refused before anything is written.
    Harness h;
    const std::string huge(70000, 'y');
    h.state->text1 = huge.c_str();
    EXPECT_EQ(GenerateSectionBegin(h.state.get()), 1028);
    EXPECT_TRUE(h.Written().empty());
  }
}

}  // namespace

namespace {

// Doclinks to notes of the current database: one per selected note, and one
// to a note by its id with an anchor and HTML attributes.
class NoteLinks : public record_test::NoteTest {
 protected:
  // Creates and saves a note with a one-character Subject, closes it, and returns its id so a link
  // can target it.
  NotesNoteId Save() {
    NotesHandle saved = 0;
    EXPECT_EQ(NotesCreateNote(db, &saved), 0);
    const char subject[] = "x";
    EXPECT_EQ(NotesAppendItem(saved, 0, "Subject", 7, 0x0500, subject, 1), 0);
    EXPECT_EQ(NotesUpdateNote(saved, 0), 0);
    NotesNoteId id = 0;
    NotesGetNoteInfo(saved, NOTES_INFO_ID, &id);
    NotesCloseNote(saved);
    return id;
  }
};

TEST_F(NoteLinks, OnePerSelectedNote) {
  Save();
  Save();
  Harness h;
  h.bound.item.databaseHandle = db;
  // Each of the two saved notes gets its own hotspot, doclink, text and end, in that order.
  ASSERT_EQ(GenerateHyperlinksFromReference("SELECT @All", "Go", "", h.state.get()), 0);
  const std::vector<uint16_t> one = {CDPOPUPHOTSPOTBEGIN, CDDOCLINK, CDTEXT, CDHOTSPOTEND};
  std::vector<uint16_t> expected = one;
  expected.insert(expected.end(), one.begin(), one.end());
  EXPECT_EQ(h.Signatures(), expected);
  // The doclink carries the link text as its comment, at its exact length.
  EXPECT_EQ(h.Written()[1].size(), 45u + 2);
}

TEST_F(NoteLinks, ByNoteIdWithAttributes) {
  const NotesNoteId id = Save();
  Harness h;
  h.bound.item.databaseHandle = db;
  // $1 and $2 take "Page" and "About", and $3 adds nothing. So the class is "WikiLink" (8) and the
  // title is "Page of About" (13), as the CDIDNAME lengths show.
  ASSERT_EQ(GenerateHyperlinksFromNoteID("Page", "About", id, "Anchor=top Class=WikiLink$3 Title='$1 of $2'",
                                         h.state.get()),
            0);
  CheckRecords(h, {Begin(CDHOTSPOTBEGIN),
                   LinkBegin(),
                   {CDRESOURCE, 66 + 5 + 3, {{4, 4, 2}, {8, 2, 2}, {10, 2, 1}, {12, 2, 3}, {16, 2, 5}}, "top"},
                   {CDHOTSPOTBEGIN, 13 + 4, {{4, 2, 11}, {6, 4, 8}, {10, 2, 5}}, Z("Page")},
                   {CDDOCLINK, 45 + 5 + 4, {}, Z("About") + Z("top")},
                   {CDTEXT, 12, {}, "Page"},
                   {CDIDNAME, 26 + 8 + 13, {{6, 2, 8}, {10, 2, 13}}, "WikiLinkPage of About"},
                   {CDHOTSPOTEND, 2, {}, ""},
                   End(CDHOTSPOTEND)});
}

}  // namespace
