// labels: links
// The hotspot, link, section, button, anchor and target-frame actions and
// the doclink rewrite, run through AlterRichText on hand-built items of a
// stand-in note.
#include <gtest/gtest.h>
#include <notes_standin.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corvel/attachments.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/database_helpers.h"
#include "corvel/chunk_actions.h"
#include "corvel/chunk_tables.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/chunk_process.h"
#include "corvel/memory_tracker.h"
#include "engine_records.h"
#include "process/action_support.h"

namespace {

using namespace engine_test;
using corvel::ReadU16;
using corvel::ReadU32;
using corvel::WriteU16;
using corvel::WriteU32;

std::vector<std::string> g_messages;
NotesStatus Collect(const char *text, uint16_t) {
  g_messages.emplace_back(text);
  return 0;
}

using Stored = StoredRecord;

// A Body can be stored as several items of the same name. The records of every value are joined in
// the order the values come, so a test can index them as one list starting at body[0].
std::vector<Stored> RecordsOf(const std::vector<std::string> &values) {
  std::vector<Stored> records;
  for (const std::string &value : values) {
    std::vector<Stored> more = StoredRecords(value);
    records.insert(records.end(), more.begin(), more.end());
  }
  return records;
}

// A note link whose words count up from `first`.
std::string NoteLink(uint32_t first) {
  // Forty bytes holding ten 32-bit words that count up. For example, NoteLink(0x10) holds 0x10 at
  // offset 0, 0x11 at 4, and so on up to 0x19 at 36. The Reads cases show how they come back: the
  // replica id "0000001100000010" is word 1 then word 0, and the note id is words 7, 6, 9, 8.
  std::string link(40, '\0');
  for (size_t i = 0; i < 10; ++i) WriteU32(link.data(), 4 * i, first + static_cast<uint32_t>(i));
  return link;
}

// A record with a word-form header whose length counts the 4 header bytes plus the body, which
// starts at offset 4. Every builder below lays out its body on top of this, so body offset n is
// record offset n + 4.
Bytes Word(uint16_t signature, const std::string &body) {
  Bytes record = Header(corvel::CDHeaderForm::kWord, signature, static_cast<uint32_t>(4 + body.size()));
  std::memcpy(record.data() + 4, body.data(), body.size());
  return record;
}

// A doclink record has the 40-byte note link at offsets 4 to 43 and its NUL-ended texts from 44.
// The indexed form below has no link of its own: it carries a 16-bit index at offset 4 into the
// note's $Links value, and its texts start at 6.
Bytes DocLink(const std::string &link, const std::string &texts) { return Word(CDDOCLINK, link + texts); }
Bytes IndexedDocLink(uint16_t index, const std::string &texts) {
  std::string body(2, '\0');
  WriteU16(body.data(), 0, index);
  return Word(0xFF91, body + texts);
}
// The text with its NUL kept, so Z("c") is two bytes. Records built from several Z parts hold
// their texts back to back, each ended by its own NUL.
std::string Z(const char *text) { return std::string(text, std::strlen(text) + 1); }

// A resource reference: flags, type, class, hints, then the link part and text.
Bytes Resource(uint32_t flags, uint16_t type, uint16_t resourceClass, const std::string &server,
               const std::string &file, const std::string &link, const std::string &text) {
  std::string body(22, '\0');
  WriteU32(body.data(), 0, flags);
  WriteU16(body.data(), 4, type);
  WriteU16(body.data(), 6, resourceClass);
  WriteU16(body.data(), 8, static_cast<uint16_t>(text.size()));
  WriteU16(body.data(), 10, static_cast<uint16_t>(server.size()));
  WriteU16(body.data(), 12, static_cast<uint16_t>(file.size()));
  return Word(CDRESOURCE, body + server + file + link + text);
}

// The two bar forms differ in body size and first word. With the header included, the title starts
// at offset 14 in the newer form and at 12 in the older one.
Bytes Bar(bool newForm, const std::string &title) {
  std::string body(newForm ? 10 : 8, '\0');
  WriteU32(body.data(), 0, newForm ? 0x14000000 : 0x10000000);
  return Word(CDBAR, body + Z(title.c_str()));
}

// Type at offset 4, flags at 6, data length at 10, data from 12. The length counts only `data`;
// HotspotDataWrites overwrites it to leave signature bytes past the counted data.
Bytes Hotspot(uint16_t signature, uint16_t type, uint32_t flags, const std::string &data) {
  std::string body(8, '\0');
  WriteU16(body.data(), 0, type);
  WriteU32(body.data(), 2, flags);
  WriteU16(body.data(), 6, static_cast<uint16_t>(data.size()));
  return Word(signature, body + data);
}

// Twelve zero bytes, then the label from offset 16 with no NUL. For example, "Press" gives a
// record length of 4 + 12 + 5 = 21.
Bytes Button(const std::string &label) { return Word(CDBUTTON, std::string(12, '\0') + label); }
// Target length at offset 4, target from 12 with no NUL.
Bytes Frame(const std::string &target) {
  std::string body(8, '\0');
  WriteU16(body.data(), 0, static_cast<uint16_t>(target.size()));
  return Word(CDTARGETFRAME, body + target);
}
// Name length at offset 4, name from offset 10.
Bytes AnchorNamed(const std::string &name) {
  std::string body(6, '\0');
  WriteU16(body.data(), 0, static_cast<uint16_t>(name.size()));
  return Word(0xFFCB, body + name);
}

class LinkActions : public ::testing::Test {
 protected:
  // Each SetUp creates a new database file under a new name. A case run after TearDown and SetUp
  // therefore starts from an empty note with no Body, no $Links and no attachments.
  void SetUp() override {
    static int counter = 0;
    path_ = "links" + std::to_string(++counter) + ".nsf";
    ASSERT_EQ(NotesStandInCreateDatabase(path_.c_str(), "Links"), 0);
    ASSERT_EQ(NotesOpenDatabase(path_.c_str(), &db_), 0);
    ASSERT_EQ(NotesCreateNote(db_, &note_), 0);
    g_messages.clear();
    previous_ = NotesStandInSetMessageRoutine(Collect);
  }
  // The earlier message routine is put back first. The chunk is then released before the item it
  // was defined on, and both go before the note and database are closed.
  void TearDown() override {
    NotesStandInSetMessageRoutine(previous_);
    chunk_.reset();
    item_.reset();
    if (note_ != 0) NotesCloseNote(note_);
    if (db_ != 0) NotesCloseDatabase(db_);
  }

  // A $Links value: the count word, then the entries.
  void Links(uint16_t count, const std::vector<std::string> &entries) {
    // The count is written as given rather than taken from entries.size(), so a test can claim
    // more entries than the value actually holds.
    std::string value(2, '\0');
    WriteU16(value.data(), 0, count);
    for (const std::string &entry : entries) value += entry;
    ASSERT_EQ(NotesAppendItem(note_, 0, "$Links", 6, 0x0100, value.data(), static_cast<uint32_t>(value.size())), 0);
  }

  // Each call appends another Body item instead of replacing one. Cases that connect more than
  // once first get a new note, or delete Body themselves. The first word of ItemValue is the type
  // word, passed apart from the data bytes.
  ZarnoRTChunk *Connect(const std::vector<Bytes> &records) {
    const std::string value = ItemValue(records);
    EXPECT_EQ(NotesAppendItem(note_, 0, "Body", 4, ReadU16(value.data(), 0), value.data() + 2,
                              static_cast<uint32_t>(value.size() - 2)),
              0);
    item_ = std::make_unique<ZarnoRTItem>(&session_);
    EXPECT_EQ(item_->ConnectBackend(note_, "Body", 0), 0);
    chunk_.reset(item_->DefineChunk("Everything"));
    return chunk_.get();
  }
  std::vector<Stored> Body() { return RecordsOf(ValuesOf(note_, "Body")); }
  // The records are kept in body_ so the returned pointer outlives this call. It stays valid until
  // the next Find replaces body_.
  const Stored *Find(uint16_t signature) {
    body_ = Body();
    for (const Stored &record : body_) {
      if (record.signature == signature) return &record;
    }
    return nullptr;
  }

  LSXLsiSession session_;
  std::string path_;
  NotesHandle db_ = 0;
  NotesHandle note_ = 0;
  NotesMessageRoutine previous_ = nullptr;
  std::unique_ptr<ZarnoRTItem> item_;
  std::unique_ptr<ZarnoRTChunk> chunk_;
  std::vector<Stored> body_;
};

// Selects which session text area a read action is expected to fill.
enum Area { kArea0, kArea1, kArea3 };

struct ReadCase {
  const char *name;
  uint16_t action;
  uint16_t word1;
  std::vector<Bytes> records;
  Area area;
  std::string expected;
};

// Each case runs one read action with its word1 on a fresh note holding only the case's records.
// It then compares the chosen text area with the expected string.
TEST_F(LinkActions, Reads) {
  const std::string link = NoteLink(0x10);
  const std::vector<ReadCase> cases = {
      {"section title", kActionSectionTitleRead, 0, {Bar(true, "Sec")}, kArea1, "Sec"},
      {"section title of a bar of the older form", kActionSectionTitleRead, 0, {Bar(false, "Old")}, kArea1, "Old"},
      {"file name", kActionFileNameRead, 2337, {Hotspot(0xFFA9, 4, 8, Z("a.txt") + Z("Orig.txt"))}, kArea1, "a.txt"},
      {"original file name", kActionFileNameRead, 2621, {Hotspot(0xFFA9, 4, 8, Z("a.txt") + Z("Orig.txt"))}, kArea1,
       "Orig.txt"},
      {"note id of a doclink", kActionLinkDataRead, 2322, {DocLink(link, Z("c") + Z("s") + Z("a"))}, kArea3,
       "00000017000000160000001900000018"},
      {"replica id of a doclink", kActionLinkDataRead, 2323, {DocLink(link, Z("c"))}, kArea3, "0000001100000010"},
      {"view id of a doclink", kActionLinkDataRead, 2324, {DocLink(link, Z("c"))}, kArea3,
       "00000013000000120000001500000014"},
      {"hint server of a doclink", kActionLinkDataRead, 2339, {DocLink(link, Z("c") + Z("srv") + Z("a"))}, kArea3, "srv"},
      {"anchor of a doclink", kActionLinkDataRead, 2338, {DocLink(link, Z("c") + Z("srv") + Z("anc"))}, kArea3, "anc"},
      {"anchor of a resource", kActionLinkDataRead, 2338, {Resource(2, 2, 1, "sv", "hint", link, "top")}, kArea3, "top"},
      {"pop-up text of a resource", kActionLinkDataRead, 2340, {Resource(2, 2, 1, "sv", "hint", link, "top")}, kArea3,
       "hint"},
      {"URL of a resource", kActionLinkDataRead, 2341, {Resource(0, 1, 0, "", "", "", "http://a")}, kArea3, "http://a"},
      {"URL of a hotspot", kActionLinkDataRead, 2341, {Hotspot(0xFFAD, 11, 0x1008, Z("http://b"))}, kArea3, "http://b"},
      {"resource whose lengths pass its end", kActionLinkDataRead, 2339,
       {[] {
         // A server length of 500 runs past the end of the record. The read must then yield an
         // empty area with status 0.
         Bytes r = Resource(2, 2, 1, "sv", "", NoteLink(0), "");
         WriteU16(r.data(), 14, 500);
         return r;
       }()},
       kArea3, ""},
      {"anchor text", kActionAnchorTextRead, 0, {AnchorNamed("here"), AnchorNamed("there")}, kArea0, "here"},
      {"hotspot border", kActionHotspotBorderRead, 0, {Hotspot(0xFFAD, 2, 0, "")}, kArea1, "TRUE"},
      {"no hotspot border", kActionHotspotBorderRead, 0, {Hotspot(0xFFAD, 2, 8, "")}, kArea1, "FALSE"},
      {"action formula", kActionActionFormulaRead, 0, {Hotspot(0xFFAD, 3, 0x1C, "code")}, kArea0, "code"},
      {"button text: the last one wins", kActionButtonTextRead, 0, {Button("one"), Button("two")}, kArea0, "two"},
      {"target frame", kActionTargetFrameRead, 0, {Frame("_top")}, kArea1, "_top"},
      {"target frame whose length passes its end", kActionTargetFrameRead, 0,
       {[] {
         // A target length of 300 against a four-byte target also runs past the record's end.
         Bytes r = Frame("_top");
         WriteU16(r.data(), 4, 300);
         return r;
       }()},
       kArea1, ""},
      {"anchor whose length passes its end", kActionAnchorTextRead, 0,
       {[] {
         // The same overrun, this time in the anchor's name length.
         Bytes r = AnchorNamed("a");
         WriteU16(r.data(), 4, 300);
         return r;
       }()},
       kArea0, ""},
      {"pop-up text", kActionPopupTextRead, 0, {Hotspot(0xFFA9, 1, 0x0C, std::string("tip\0\0", 5))}, kArea0, "tip"},
  };
  for (const ReadCase &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Clearing all three areas makes a read that writes nothing show as "" rather than as text
    // left over from an earlier case.
    session_.textArea0[0] = session_.textArea1[0] = session_.textArea3[0] = '\0';
    ZarnoRTChunk *chunk = Connect(c.records);
    ASSERT_NE(chunk, nullptr);
    chunk->AlterRichText(c.action, c.word1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, 0);
    // Only the area the case names is checked.
    const char *area = c.area == kArea0 ? session_.textArea0 : c.area == kArea1 ? session_.textArea1 : session_.textArea3;
    EXPECT_EQ(std::string(area), c.expected);
  }
}

// The indexed link reads its target from $Links. Worked case: count 2 with entries NoteLink(0x10)
// and NoteLink(0x20); index 1 picks the second entry, and reading 2323 gives words 1 then 0, which
// is "0000002100000020".
TEST_F(LinkActions, LinkTableEntries) {
  struct Row {
    const char *name;
    uint16_t count;
    size_t entries;
    uint16_t index;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"an entry inside the value", 2, 2, 1, "0000002100000020"},
      {"an index equal to the count", 2, 2, 2, ""},
      {"a count that passes the value", 5, 1, 1, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    std::vector<std::string> entries;
    // Entry i holds NoteLink(0x10 * (i + 1)), so each entry is told apart by its first word.
    for (size_t i = 0; i < row.entries; ++i) entries.push_back(NoteLink(0x10 * static_cast<uint32_t>(i + 1)));
    Links(row.count, entries);
    session_.textArea3[0] = '\0';
    ZarnoRTChunk *chunk = Connect({IndexedDocLink(row.index, Z("c"))});
    chunk->AlterRichText(kActionLinkDataRead, 2323, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, 0);
    EXPECT_EQ(std::string(session_.textArea3), row.expected);
    // An index equal to the count, or a count that passes the value's end, leaves the area empty
    // while the status stays 0. Exactly one message is reported in those cases, and none when the
    // read succeeds.
    EXPECT_EQ(g_messages.size(), row.expected.empty() ? 1u : 0u);
  }
}

TEST_F(LinkActions, Writes) {
  {
    // Even title: the NUL and a pad byte; the older bar keeps its 12-byte header.
    ZarnoRTChunk *chunk = Connect({Bar(true, "x"), Bar(false, "y")});
    // A single title write of length 4 reaches both bars of the chunk.
    chunk->AlterRichText(kActionSectionTitleWrite, 0, 4, 0, 0, "Newt", nullptr, nullptr, nullptr);
    ASSERT_EQ(chunk->status, 0);
    std::vector<Stored> body = Body();
    ASSERT_GE(body.size(), 2u);  // the rewrite may close the body with an empty text
    // The newer bar is 4 + 10 + 5 ("Newt" and its NUL) + 1 pad byte = 20.
    EXPECT_EQ(ReadU16(body[0].bytes.data(), 2), 20);
    EXPECT_EQ(body[0].bytes.substr(14), Z("Newt") + std::string(1, '\0'));
    // The bar's first word is left as it was by the rewrite.
    EXPECT_EQ(ReadU32(body[0].bytes.data(), 4), 0x14000000u);
    // The older bar is 4 + 8 + 5 + 1 = 18, with the title still at offset 12.
    EXPECT_EQ(ReadU16(body[1].bytes.data(), 2), 18);
    EXPECT_EQ(body[1].bytes.substr(12), Z("Newt") + std::string(1, '\0'));
  }
  TearDown();
  SetUp();
  {
    ZarnoRTChunk *chunk = Connect({Hotspot(0xFFAD, 2, 0, ""), Button("old"), Frame("_top"), AnchorNamed("a")});
    // Four writes go to one chunk, each on a different record kind, and the status is checked once
    // after all of them.
    chunk->AlterRichText(kActionHotspotBorderWrite, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    chunk->AlterRichText(kActionButtonTextWrite, 0, 5, 0, 0, "Press", nullptr, nullptr, nullptr);
    chunk->AlterRichText(kActionTargetFrameWrite, 0, 4, 0, 0, "_new", nullptr, nullptr, nullptr);
    chunk->AlterRichText(kActionAnchorTextWrite, 0, 0, 0, 0, "place", nullptr, nullptr, nullptr);
    ASSERT_EQ(chunk->status, 0);
    std::vector<Stored> body = Body();
    ASSERT_GE(body.size(), 4u);  // the rewrite may close the body with an empty text
    // A border write with word2 0 on flags 0 leaves 8.
    EXPECT_EQ(ReadU32(body[0].bytes.data(), 6), 8u);
    EXPECT_EQ(ReadU16(body[1].bytes.data(), 2), 21);
    EXPECT_EQ(body[1].bytes.substr(16), "Press");
    EXPECT_EQ(body[2].bytes.substr(12), "_new");
    // The anchor's name length becomes 5, with "place" at offset 10 and no NUL.
    EXPECT_EQ(ReadU16(body[3].bytes.data(), 4), 5);
    EXPECT_EQ(body[3].bytes.substr(10, 5), "place");
  }
  TearDown();
  SetUp();
  {
    ZarnoRTChunk *chunk = Connect({Hotspot(0xFFAD, 11, 0x1008, Z("http://a")), Resource(0, 1, 0, "s", "", "", "http://a")});
    // One URL write reaches both the hotspot and the resource record.
    chunk->AlterRichText(kActionLinkURLWrite, 2341, 0, 0, 0, "https://longer.org", nullptr, nullptr, nullptr);
    ASSERT_EQ(chunk->status, 0);
    std::vector<Stored> body = Body();
    ASSERT_GE(body.size(), 2u);  // the rewrite may close the body with an empty text
    EXPECT_EQ(ReadU16(body[0].bytes.data(), 10), 18);
    EXPECT_EQ(body[0].bytes.substr(12, 18), "https://longer.org");
    // The resource's text length at offset 12 becomes 18. Its server "s" sits at 26, so the text
    // starts at 27.
    EXPECT_EQ(ReadU16(body[1].bytes.data(), 12), 18);
    EXPECT_EQ(body[1].bytes.substr(27), "https://longer.org");
  }
}

// With one $Links entry, the link write turns the indexed link and both of its brackets into a
// doclink carrying that entry. It also fills the resource's 2-byte link with the 40-byte entry.
TEST_F(LinkActions, DocLinkRewrite) {
  Links(1, {NoteLink(0x40)});
  ZarnoRTChunk *chunk = Connect({Begin(0xFF91), IndexedDocLink(0, Z("c") + Z("srv")), End(0xFF91),
                                 Resource(0, 2, 1, "s", "h", std::string(2, '\0'), "anc")});
  chunk->AlterRichText(kActionLinkDataWrite, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  std::vector<Stored> body = Body();
  ASSERT_GE(body.size(), 4u);  // the rewrite may close the body with an empty text
  EXPECT_EQ(ReadU16(body[0].bytes.data(), 4), CDDOCLINK);
  EXPECT_EQ(body[1].signature, CDDOCLINK);
  // 4 header bytes + 40 link bytes + 6 text bytes ("c" and "srv" with their NULs) = 50.
  EXPECT_EQ(ReadU16(body[1].bytes.data(), 2), 46 + 1 + 3);
  EXPECT_EQ(body[1].bytes.substr(4, 40), NoteLink(0x40));
  EXPECT_EQ(body[1].bytes.substr(44), Z("c") + Z("srv"));
  EXPECT_EQ(ReadU16(body[2].bytes.data(), 4), CDDOCLINK);
  // The resource's flags go from 0 to 2 as its link is filled in.
  EXPECT_EQ(ReadU32(body[3].bytes.data(), 4), 2u);
  // 26 header and fixed bytes + 2 for server "s" and file "h" + 40 link bytes + 3 for "anc" = 71,
  // with the link at 26 + 2 = 28.
  EXPECT_EQ(ReadU16(body[3].bytes.data(), 2), 26 + 2 + 40 + 3);
  EXPECT_EQ(body[3].bytes.substr(28, 40), NoteLink(0x40));
  EXPECT_EQ(body[3].bytes.substr(68), "anc");
}

// A broken 0xFF91 link (no link table, or an index outside it) stays what it
// is, and so do its brackets; a link the table holds becomes a doclink with
// its brackets.
TEST_F(LinkActions, DocLinkRewriteKeepsBrokenLinksWhole) {
  // Each case names the signature that both brackets and the link itself must carry after the
  // write.
  const struct {
    const char *name;
    bool table;
    uint16_t index;
    uint16_t expected;
  } cases[] = {
      {"no link table", false, 0, 0xFF91},
      {"index outside the table", true, 1, 0xFF91},
      {"index inside the table", true, 0, CDDOCLINK},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.table) Links(1, {NoteLink(0x40)});
    ZarnoRTChunk *chunk = Connect({Begin(0xFF91), IndexedDocLink(c.index, Z("c") + Z("srv")), End(0xFF91)});
    chunk->AlterRichText(kActionLinkDataWrite, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(chunk->status, 0);
    std::vector<Stored> body = Body();
    ASSERT_GE(body.size(), 3u);
    // The word at offset 4 of each bracket record is compared with the link's signature, so
    // brackets and link must agree.
    EXPECT_EQ(ReadU16(body[0].bytes.data(), 4), c.expected);
    EXPECT_EQ(body[1].signature, c.expected);
    EXPECT_EQ(ReadU16(body[2].bytes.data(), 4), c.expected);
  }
}

// The class of a note-link resource follows the target the rewrite puts in:
// a view makes a database link a view link, no view makes it a database
// link, a note makes a view link a document link, no note a view link.
TEST(LinkActionSteps, DocLinkRewriteClassFollowsTheNewTarget) {
  // A non-zero id stands for a target that is given, and the all-zero id for one that is absent.
  const NotesUnid some{1, 2, 3, 4};
  const NotesUnid none{};
  const struct {
    const char *name;
    uint16_t oldClass;
    bool replaceView, replaceNote;
    NotesUnid view, note;
    uint16_t expected;
  } cases[] = {
      {"database link given a view", 5, true, false, some, none, 2},
      {"document link given no view", 1, true, false, none, none, 5},
      {"view link given no view", 2, true, false, none, none, 5},
      {"view link given a note", 2, true, true, some, some, 1},
      {"document link given no note", 1, true, true, some, none, 2},
      {"nothing replaced", 1, false, false, none, none, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LSXLsiSession session;
    // The state starts zeroed, and only the fields this step reads are set.
    ChunkProcessState state{};
    state.session = &session;
    state.action = kActionLinkDataWrite;
    // Slot 1 of eventLinkReplace asks to replace the view and slot 2 the note; 'Y' turns each on.
    state.eventLinkReplace[1] = c.replaceView ? 'Y' : 0;
    state.eventLinkReplace[2] = c.replaceNote ? 'Y' : 0;
    state.eventLinkView = c.view;
    state.eventLinkNote = c.note;
    const Bytes resource = Resource(2, 2, c.oldClass, "", "", NoteLink(0x10), "top");
    const char *record = resource.data();
    uint16_t signature = CDRESOURCE;
    uint32_t length = static_cast<uint32_t>(resource.size());
    TrackedBlock *temporary = nullptr;
    bool handled = false;
    // The step works through its pointer arguments. It must mark the record handled and point
    // record at new bytes, which may sit in a tracked temporary block that the caller owns.
    ASSERT_EQ(corvel::LinkActionStep(&record, &signature, &length, &state, &temporary, &handled), 0);
    ASSERT_TRUE(handled);
    ASSERT_NE(record, resource.data());
    // The class word at offset 10 of the rewritten resource is compared with the class the case
    // expects.
    EXPECT_EQ(ReadU16(record, 10), c.expected);
    // The test frees the temporary through the session that created the block.
    if (temporary != nullptr) ZarnoDeallocateBlock(&session, temporary);
  }
}

// Pop-up text (action 6) and action formulas (action 21): the new data with
// its data-length word; a signature signed the old data, so it goes and the
// signed flag with it.
TEST_F(LinkActions, HotspotDataWrites) {
  // The flag bit that marks hotspot data as signed.
  constexpr uint32_t kSigned = 0x10000;
  // Signed data: the signature's length word and bytes follow it.
  const auto signedHotspot = [](uint16_t signature, uint16_t type, uint32_t flags, const std::string &data) {
    // The data length is cut back to the data alone. The length word and "SIGN" then follow the
    // counted data inside the record.
    Bytes record = Hotspot(signature, type, flags | kSigned, data + std::string("\x04\x00", 2) + "SIGN");
    WriteU16(record.data(), 10, static_cast<uint16_t>(data.size()));
    return record;
  };
  const struct {
    const char *name;
    uint16_t action;
    Bytes hotspot;
    std::string data;
    uint32_t flags;
  } cases[] = {
      {"pop-up text, longer", kActionPopupTextWrite, Hotspot(0xFFA9, 1, 0x0C, Z("tip")), "a longer tip", 0x0C},
      {"pop-up text, as long", kActionPopupTextWrite, Hotspot(0xFFA9, 1, 0x0C, "tip!"), "TIP?", 0x0C},
      {"signed pop-up text", kActionPopupTextWrite, signedHotspot(0xFFA9, 1, 0x0C, "tip!"), "TIP?", 0x0C},
      {"action formula, shorter", kActionActionFormulaWrite, Hotspot(0xFFAD, 2, 0x10, "old formula"), "new", 0x10},
      {"action formula, as long", kActionActionFormulaWrite, Hotspot(0xFFAD, 2, 0x10, "abc"), "xyz", 0x10},
      {"signed action formula", kActionActionFormulaWrite, signedHotspot(0xFFAD, 2, 0x10, "abc"), "xyz", 0x10},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ZarnoRTChunk *chunk = Connect({c.hotspot, Text("x")});
    // An action formula write takes its text from textArea0 with its stored length. A pop-up write
    // takes the string and word2 as its length.
    if (c.action == kActionActionFormulaWrite) {
      std::memcpy(session_.textArea0, c.data.data(), c.data.size());
      session_.textArea0Length = static_cast<uint16_t>(c.data.size());
      chunk->AlterRichText(c.action, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    } else {
      chunk->AlterRichText(c.action, 0, static_cast<uint16_t>(c.data.size()), 0, 0, c.data.c_str(), nullptr,
                           nullptr, nullptr);
    }
    ASSERT_EQ(chunk->status, 0);
    const std::vector<Stored> body = Body();
    ASSERT_FALSE(body.empty());
    const std::string &record = body[0].bytes;
    // The signed bit is gone after the write and every other flag bit is as given; "SIGN" must
    // appear nowhere in the record.
    EXPECT_EQ(ReadU32(record.data(), 6), c.flags);
    EXPECT_EQ(ReadU16(record.data(), 10), c.data.size());
    EXPECT_EQ(record.substr(12, c.data.size()), c.data);
    EXPECT_EQ(record.find("SIGN"), std::string::npos);
  }
}

// The border write changes its flag (0x0008, no border) and no other; the
// target-frame write inserts a frame into a link that has none.
TEST_F(LinkActions, BorderAndFrameWrites) {
  const struct {
    uint16_t word2;
    uint32_t flags, expected;
  } borders[] = {{0, 0, 8}, {0, 0x1010, 0x1018}, {1, 0x1018, 0x1010}, {1, 0x200008, 0x200000}};
  for (const auto &b : borders) {
    TearDown();
    SetUp();
    ZarnoRTChunk *chunk = Connect({Hotspot(0xFFAD, 2, b.flags, ""), Text("x")});
    chunk->AlterRichText(kActionHotspotBorderWrite, 0, b.word2, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(chunk->status, 0);
    // The item is committed before Body is read back.
    ASSERT_EQ(item_->Commit(), 0);
    EXPECT_EQ(ReadU32(Body()[0].bytes.data(), 6), b.expected) << b.flags;
  }
  TearDown();
  SetUp();
  // A URL link with hotspot brackets and no target frame; Connect's own chunk is replaced just
  // below.
  Connect({Begin(CDHOTSPOTBEGIN), Word(CDLINKBEGIN, std::string(8, '\0')), Resource(0, 1, 0, "", "", "", "http://a"),
           Hotspot(0xFFAD, 11, 0x1008, Z("http://a")), Text("go"), HotspotEnd(), End(CDHOTSPOTBEGIN)});
  // A chunk that covers only the first URL link, so the frame write has one place to insert into.
  chunk_.reset(item_->DefineChunk("URLLink 1"));
  ASSERT_NE(chunk_, nullptr);
  chunk_->AlterRichText(kActionTargetFrameWrite, 0, 6, 0, 0, "_blank", nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk_->status, 0);
  const Stored *frame = Find(CDTARGETFRAME);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->bytes.substr(12), "_blank");
}

// An event-data link of an earlier operation leaves no target behind: the
// rewrite keeps every link's own note link.
TEST_F(LinkActions, RewriteAfterAnEarlierEventLink) {
  // The doclink's own note link counts up from 0x70, so any later overwrite of it would show.
  ZarnoRTChunk *chunk = Connect({DocLink(NoteLink(0x70), Z("c") + Z("")), Text("x")});
  // The event kind and return strings are set up as an earlier event-data operation would leave
  // them.
  chunk->eventKind = 1;
  chunk->SetEventRetString(1, "FFFFFFFFEEEEEEEE", 16);
  chunk->SetEventRetString(2, "11111111222222223333333344444444", 32);
  chunk->SetEventRetString(3, "AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDD", 32);
  // Appending a link from that event data adds a second doclink, giving 2 in all.
  chunk->AlterRichText(corvel::kActionAppendLink, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  size_t links = 0;
  for (const Stored &record : Body()) links += record.signature == CDDOCLINK ? 1 : 0;
  EXPECT_EQ(links, 2u);
  // The rewrite that follows must not take the earlier event data as a new target.
  chunk->AlterRichText(kActionLinkDataWrite, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  const Stored *first = Find(CDDOCLINK);
  ASSERT_NE(first, nullptr);
  // The first doclink still holds NoteLink(0x70) at offsets 4 to 43.
  EXPECT_EQ(first->bytes.substr(4, 40), NoteLink(0x70));
}

// The file hotspot of an attachment: its stored name, then the name it had.
Bytes FileHotspot(const char *name, const char *original) { return Hotspot(0xFFA9, 4, 8, Z(name) + Z(original)); }

// Attachments a.txt of 10 bytes and b.bin of 20 bytes are created anew for each case. A read adds
// the size of every file hotspot in the chunk to the number already in textArea3.
TEST_F(LinkActions, FileSizesAddUpOverTheChunk) {
  struct SizeCase {
    const char *name;
    uint16_t action;
    uint16_t word1;
    std::vector<Bytes> records;
    const char *startingSum;
    std::string expected;
  };
  const std::vector<SizeCase> cases = {
      {"sizes in the file objects", kActionFileSizeRead, 0, {FileHotspot("a.txt", "A.txt"), FileHotspot("b.bin", "B")},
       "", "30"},
      {"sizes of the stored objects", kActionFileSize2Read, 0,
       {FileHotspot("a.txt", "A.txt"), FileHotspot("b.bin", "B")}, "", "30"},
      {"added to the number already there", kActionFileSizeRead, 0, {FileHotspot("A.TXT", "x")}, "5", "15"},
      {"looked up by the original name", kActionFileSizeRead, 2621, {FileHotspot("x", "b.bin")}, "", "20"},
      {"a hotspot without data is passed over", kActionFileSizeRead, 0,
       {Hotspot(0xFFA9, 4, 8, ""), FileHotspot("b.bin", "B")}, "", "20"},
      {"other hotspots are passed over", kActionFileSizeRead, 0,
       {Hotspot(0xFFA9, 1, 8, Z("a.txt")), FileHotspot("b.bin", "B")}, "", "20"},
  };
  for (const SizeCase &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Each case needs its own attachments because SetUp gives it a new database.
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db_, note_, "a.txt", std::string(10, 'a').data(), 10), 0);
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db_, note_, "b.bin", std::string(20, 'b').data(), 20), 0);
    ZarnoRTChunk *chunk = Connect(c.records);
    ASSERT_NE(chunk, nullptr);
    // Seeds the running sum; for example, "5" plus the 10 bytes matched by "A.TXT" gives "15".
    corvel::BoundedCopy(session_.textArea3, c.startingSum);
    chunk->AlterRichText(c.action, c.word1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, 0);
    EXPECT_EQ(std::string(session_.textArea3), c.expected);
  }
}

TEST_F(LinkActions, FileSizePropertyOfTheChunk) {
  ASSERT_EQ(CreateAttachmentBackendFromBuffer(db_, note_, "a.txt", "0123456789", 10), 0);
  ASSERT_EQ(CreateAttachmentBackendFromBuffer(db_, note_, "b.bin", std::string(20, 'b').data(), 20), 0);
  ZarnoRTChunk *chunk = Connect({FileHotspot("a.txt", "a.txt"), FileHotspot("b.bin", "b.bin")});
  ASSERT_NE(chunk, nullptr);
  corvel::BoundedCopy(session_.textArea3, "1000");
  // textArea3 is set to "1000", yet the property still gives 10 + 20 = 30.
  EXPECT_EQ(chunk->GetPropertyNumber("FileSize"), 30) << "the property starts from an empty sum";
}

TEST_F(LinkActions, FileSizeOfAMissingAttachment) {
  ASSERT_EQ(CreateAttachmentBackendFromBuffer(db_, note_, "a.txt", "0123456789", 10), 0);
  ZarnoRTChunk *chunk = Connect({FileHotspot("gone.txt", "gone.txt"), FileHotspot("a.txt", "a.txt")});
  ASSERT_NE(chunk, nullptr);
  session_.textArea3[0] = '\0';
  chunk->AlterRichText(kActionFileSizeRead, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  // gone.txt adds 0 and a.txt adds 10, with status 0.
  EXPECT_EQ(std::string(session_.textArea3), "10") << "the missing one counts as 0 and the walk goes on";
}

TEST_F(LinkActions, FileDateOfTheFirstFileHotspot) {
  corvel::FileAttachmentInfo fields;
  fields.fileSize = 3;
  fields.created = {111, 222};
  fields.modified = {333, 444};
  // Two attachments with different created and modified times, so the read shows which file and
  // which time it picked.
  ASSERT_EQ(corvel::AppendFileAttachmentItem(note_, fields, "first.txt"), 0);
  fields.created = {555, 666};
  fields.modified = {777, 888};
  ASSERT_EQ(corvel::AppendFileAttachmentItem(note_, fields, "second.txt"), 0);
  struct DateCase {
    const char *name;
    uint16_t word1;
    std::vector<Bytes> records;
    NotesTime expected;
    const char *nameRead;
  };
  // word1 0 picks the modified time and 2627 the created time; 2621 looks the file up by its
  // original name.
  const std::vector<DateCase> cases = {
      {"modification time", 0, {FileHotspot("first.txt", "F"), FileHotspot("second.txt", "S")}, {333, 444},
       "first.txt"},
      {"creation time", 2627, {FileHotspot("first.txt", "F"), FileHotspot("second.txt", "S")}, {111, 222},
       "first.txt"},
      {"by the original name", 2621, {FileHotspot("x", "second.txt")}, {777, 888}, "second.txt"},
      {"the first hotspot with data", 0, {Hotspot(0xFFA9, 4, 8, ""), FileHotspot("second.txt", "S")}, {777, 888},
       "second.txt"},
  };
  for (const DateCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The time is cleared so that each case's result can only come from its own read.
    session_.data->fileTime = {};
    ZarnoRTChunk *chunk = Connect(c.records);
    ASSERT_NE(chunk, nullptr);
    chunk->AlterRichText(kActionFileDateRead, c.word1, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, 0);
    // textArea1 receives the name of the file the time was read from.
    EXPECT_STREQ(session_.textArea1, c.nameRead);
    EXPECT_EQ(session_.data->fileTime.low, c.expected.low);
    EXPECT_EQ(session_.data->fileTime.high, c.expected.high);
    // The note is shared across cases, so Body is deleted after the chunk and item are released.
    // The next Connect then makes the only Body item.
    chunk_.reset();
    item_.reset();
    ASSERT_EQ(NotesDeleteItem(note_, "Body", 4), 0);
  }
}

TEST_F(LinkActions, FileDateOfAMissingAttachmentLeavesTheTime) {
  ZarnoRTChunk *chunk = Connect({FileHotspot("gone.txt", "gone.txt")});
  ASSERT_NE(chunk, nullptr);
  // Seeding the slot with {1, 2} shows that a read of a missing file writes no time.
  session_.data->fileTime = {1, 2};
  chunk->AlterRichText(kActionFileDateRead, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(session_.data->fileTime.low, 1u) << "the time slot is left as it was";
}

}  // namespace
