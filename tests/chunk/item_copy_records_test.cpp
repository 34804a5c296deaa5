// labels: append
//
// Copying a rich-text item into an item of the same note, of another note and
// of a note of another database: links, faces, embedded objects and
// attachments come along; a copy that fails leaves the target note as it was.

#include <dirent.h>
#include <gtest/gtest.h>
#include <notes_standin.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../foundation/corpus_items.h"
#include "../process/engine_records.h"
#include "../process/stored_item.h"
#include "carry_records.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/file_paths.h"
#include "corvel/record_copy.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "test_env.h"

namespace {

using corvel::ReadU16;
using corvel::WriteU16;
using carry_test::FileHotspot;
using carry_test::FontTable;
using carry_test::LinkByIndex;
using carry_test::LinkTable;
using carry_test::ObjectRecord;
using engine_test::Bytes;
using engine_test::Count;
using engine_test::Record;
using engine_test::RecordsOf;
using record_test::AllItems;
using record_test::StoredItem;


std::string HotspotName(const Record &record) {
  const size_t dataLength = record.Word(10);
  return std::string(record.bytes.data() + 12, strnlen(record.bytes.data() + 12, dataLength));
}

std::vector<std::string> FilesIn(const std::string &folder) {
  std::vector<std::string> names;
  if (DIR *dir = opendir(folder.c_str())) {
    while (dirent *entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  return names;
}

std::string TempFolder() {
  uint16_t length = 0;
  const char *folder = TempFolderText(&length);
  return folder != nullptr ? folder : "";
}

// A note of its own database, or a second note of another's.
struct Note {
  std::string path;
  NotesHandle db = 0;
  NotesHandle note = 0;
  bool ownDb = true;

  void Open(const std::string &name) {
    static int counter = 0;
    path = name + std::to_string(++counter) + ".nsf";
    ASSERT_EQ(NotesStandInCreateDatabase(path.c_str(), name.c_str()), 0);
    ASSERT_EQ(NotesOpenDatabase(path.c_str(), &db), 0);
    ASSERT_EQ(NotesCreateNote(db, &note), 0);
  }
  void OpenBeside(const Note &other) {
    db = other.db;
    ownDb = false;
    ASSERT_EQ(NotesCreateNote(db, &note), 0);
  }
  ~Note() {
    if (note != 0) NotesCloseNote(note);
    if (db != 0 && ownDb) NotesCloseDatabase(db);
  }
  void Append(const char *name, uint16_t type, const std::string &value) const {
    ASSERT_EQ(NotesAppendItem(note, 0, name, static_cast<uint16_t>(std::strlen(name)), type, value.data(),
                              static_cast<uint32_t>(value.size())),
              0);
  }
  // A rich-text item of the records (one value).
  void AppendBody(const char *name, const std::vector<Bytes> &records) const {
    Append(name, 1, engine_test::ItemValue(records).substr(2));
  }
  void Attach(const std::string &name, const std::string &bytes) const {
    const std::string file = vortan_test::MakeTempFolder("attach") + "/file";
    ASSERT_TRUE(vortan_test::WriteFile(file, bytes));
    ASSERT_EQ(NotesAttachFile(note, "$FILE", 5, file.c_str(), name.c_str(), 0), 0);
  }
  void Embed(const std::string &name, const std::string &bytes) const {
    const std::string file = vortan_test::MakeTempFolder("object") + "/file";
    ASSERT_TRUE(vortan_test::WriteFile(file, bytes));
    const char data[16] = {1, 2, 3};
    ASSERT_EQ(NotesCreateEmbeddedObject(note, file.c_str(), name.c_str(), 1, "sheet.xls", "Body", data, 7, 1, 0, 0),
              0);
  }
  std::vector<Record> Records(const char *name) const { return RecordsOf(engine_test::ValuesOf(note, name)); }
  std::vector<std::string> Attachments() const {
    std::vector<std::string> names;
    for (const StoredItem &item : AllItems(note)) {
      if (item.name == "$FILE") names.push_back(item.value.substr(2 + 36, ReadU16(item.value.data(), 2 + 6)));
    }
    return names;
  }
  // The bytes of the attachment of that name, extracted into a file.
  std::string AttachmentBytes(const std::string &name) const {
    NotesBlockRef item = {}, value = {};
    uint32_t length = 0;
    NotesStatus status = NotesFindItem(note, "$FILE", 5, &item, nullptr, &value, &length);
    while (status == 0) {
      const char *bytes = static_cast<const char *>(NotesLockMemory(value.pool)) + value.block;
      const std::string stored(bytes + 2 + 36, ReadU16(bytes, 2 + 6));
      NotesUnlockMemory(value.pool);
      if (stored == name) {
        const std::string file = vortan_test::MakeTempFolder("extract") + "/file";
        if (NotesExtractFile(note, item, file.c_str(), nullptr) != 0) return "";
        return vortan_test::ReadFile(file);
      }
      status = NotesFindNextItem(note, item, "$FILE", 5, &item, nullptr, &value, &length);
    }
    return "";
  }
  // The storage of the embedded object of that name.
  std::string ObjectBytes(const std::string &name) const {
    const std::string file = vortan_test::MakeTempFolder("storage") + "/file";
    if (NotesSaveObjectStorage(note, name.c_str(), file.c_str(), 0, 1, 0) != 0) return "";
    return vortan_test::ReadFile(file);
  }
  size_t CountItems(const std::string &name) const {
    size_t count = 0;
    for (const StoredItem &item : AllItems(note)) count += item.name == name;
    return count;
  }
};

class ItemCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    carry_test::Shown().clear();
    NotesStandInSetMessageRoutine(carry_test::CollectShown);
    source.Open("copysource");
  }
  void TearDown() override { NotesStandInSetMessageRoutine(nullptr); }

  // The source "Body": text in the face the source's table calls "Alpha",
  // a link through the link table, an embedded object and a file hotspot.
  void FillSource() {
    source.Append("$Fonts", 1, FontTable({{5, "Alpha"}}));
    source.Append("$Links", 0x0200, LinkTable(2));
    source.Attach("report.txt", "attached bytes");
    source.Embed("Obj", "object bytes");
    source.AppendBody("Body", {engine_test::Definition(1), engine_test::Reference(1), engine_test::Text("plain", 1),
                               engine_test::Text("alpha", 5), LinkByIndex(1), ObjectRecord("Obj"),
                               FileHotspot("report.txt"), engine_test::Text("file"), engine_test::HotspotEnd()});
  }
  ZarnoStatus Copy(NotesHandle note, const char *name, int replace = 1) {
    item = std::make_unique<ZarnoRTItem>(&session);
    EXPECT_EQ(item->ConnectBackend(source.note, "Body", 0), 0);
    return item->CopyBackend(note, name, replace);
  }

  LSXLsiSession session;
  Note source;
  std::unique_ptr<ZarnoRTItem> item;
};

// The copy into each kind of target: links always embedded, faces, objects
// and attachments taken along only into another note.
TEST_F(ItemCopyTest, CopiesIntoEachKindOfTarget) {
  FillSource();
  enum Where { kSameNote, kOtherNote, kOtherDatabase };
  for (Where where : {kSameNote, kOtherNote, kOtherDatabase}) {
    SCOPED_TRACE(where);
    Note other;
    if (where == kOtherNote) other.OpenBeside(source);
    if (where == kOtherDatabase) other.Open("copytarget");
    const Note &target = where == kSameNote ? source : other;
    // A target note whose table numbers its faces differently.
    if (where != kSameNote) target.Append("$Fonts", 1, FontTable({{5, "Beta"}}));
    const size_t attachmentsBefore = source.CountItems("$FILE");

    ASSERT_EQ(Copy(target.note, "Copy"), 0);
    const std::vector<Record> copied = target.Records("Copy");
    ASSERT_EQ(copied.size(), 9u);
    const Record *link = engine_test::Find(copied, 0xFF92);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->bytes.size(), 44u);
    EXPECT_EQ(link->bytes[4], 0x41);  // entry 1 of the table
    EXPECT_EQ(engine_test::Find(copied, 0xFF91), nullptr);
    EXPECT_EQ(engine_test::TextsOf(copied), (std::vector<std::string>{"plain", "alpha", "file"}));
    const uint8_t alphaFace = static_cast<uint8_t>(engine_test::Find(copied, CDTEXT, 1)->bytes[4]);
    EXPECT_EQ(static_cast<uint8_t>(engine_test::Find(copied, CDTEXT, 0)->bytes[4]), 1);
    if (where == kSameNote) {
      EXPECT_EQ(alphaFace, 5);
      EXPECT_EQ(source.CountItems("$FILE"), attachmentsBefore);
      EXPECT_EQ(source.CountItems("$OBJSTORE"), 1u);
      continue;
    }
    // "Alpha" got a face of its own in the target, and the text names it.
    EXPECT_NE(alphaFace, 5);
    char faceName[corvel::kFaceNameSize] = "";
    ZarnoRTItem reader(&session);
    ASSERT_EQ(reader.ConnectBackend(target.note, "Copy", 0), 0);
    reader.FindFaceByID(alphaFace, faceName);
    EXPECT_STREQ(faceName, "Alpha");
    EXPECT_EQ(target.Attachments(), (std::vector<std::string>{"report.txt"}));
    EXPECT_EQ(target.AttachmentBytes("report.txt"), "attached bytes");
    EXPECT_EQ(target.CountItems("$OBJSTORE"), 1u);
    EXPECT_EQ(target.CountItems("$OLEOBJINFO"), 1u);
    EXPECT_EQ(HotspotName(*engine_test::Find(copied, 0xFFAD)), "report.txt");
  }
  EXPECT_TRUE(FilesIn(TempFolder()).empty());
}

// The copies render as the source does: faces by their names, the table,
// the link and the hotspots.
TEST_F(ItemCopyTest, CopiesRenderAsTheSource) {
  FillSource();
  source.AppendBody("Body", {engine_test::Paragraph(), engine_test::TableBegin(), engine_test::Cell(0, 0),
                             engine_test::Paragraph(), engine_test::Text("cell"), engine_test::TableEnd()});
  auto render = [&](NotesHandle note, const char *name) {
    ZarnoRTItem renderer(&session);
    EXPECT_EQ(renderer.ConnectBackend(note, name, 0), 0);
    renderer.ConvertToHTML("Rendered", "HTML", nullptr, 0, nullptr);
    EXPECT_EQ(renderer.lastStatus, 0);
    std::string html;
    for (const std::string &text : engine_test::TextsOf(RecordsOf(engine_test::ValuesOf(note, "Rendered")))) {
      html += text;
    }
    NotesDeleteItem(note, "Rendered", 8);
    return html;
  };
  const std::string expected = render(source.note, "Body");
  EXPECT_NE(expected.find("Alpha"), std::string::npos) << expected;
  EXPECT_NE(expected.find("cell"), std::string::npos) << expected;
  Note beside;
  beside.OpenBeside(source);
  beside.Append("$Fonts", 1, FontTable({{5, "Beta"}}));
  Note elsewhere;
  elsewhere.Open("copytarget");
  for (const Note *target : {&beside, &elsewhere}) {
    ASSERT_EQ(Copy(target->note, "Body"), 0);
    EXPECT_EQ(render(target->note, "Body"), expected);
  }
}

// Skip switches (0xFF68), which a rewrite of an item drops, stay in a copy:
// without them the copy would render paragraphs the source passes over.
TEST_F(ItemCopyTest, CopyKeepsSkipSwitches) {
  const Bytes skip = engine_test::Raw(0xFF68, 16, corvel::CDHeaderForm::kWord);
  source.AppendBody("Body", {engine_test::Text("one"), skip, engine_test::Paragraph(), engine_test::Text("two")});
  Note other;
  other.Open("copytarget");
  for (const Note *target : {&source, &other}) {
    ASSERT_EQ(Copy(target->note, "Copy"), 0);
    EXPECT_EQ(Count(target->Records("Copy"), 0xFF68), 1u);
  }
}

// Paragraph definitions inside table cells are copied as they are: the copy
// fits no margins into the cells (the corpus's tables keep their indents).
TEST_F(ItemCopyTest, CopyKeepsCellParagraphDefinitions) {
  Bytes definition = engine_test::Definition(2);
  WriteU16(definition.data(), 14, 300);  // left margin
  source.AppendBody("Body", {engine_test::TableBegin(), engine_test::Cell(0, 0), definition, engine_test::Reference(2),
                             engine_test::Text("cell"), engine_test::TableEnd()});
  Note other;
  other.Open("copytarget");
  for (const Note *target : {&source, &other}) {
    ASSERT_EQ(Copy(target->note, "Copy"), 0);
    const std::vector<Record> records = target->Records("Copy");
    const Record *copied = engine_test::Find(records, CDPABDEFINITION);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->bytes, std::string(definition.begin(), definition.end()));
  }
}

// Three composite items of the source's name become one copy, in order.
TEST_F(ItemCopyTest, CopiesEveryItemOfTheName) {
  source.AppendBody("Body", {engine_test::Text("one")});
  source.AppendBody("Body", {engine_test::Text("two")});
  source.AppendBody("Body", {engine_test::Text("three")});
  Note target;
  target.Open("copytarget");
  ASSERT_EQ(Copy(target.note, "Body"), 0);
  EXPECT_EQ(engine_test::TextsOf(target.Records("Body")), (std::vector<std::string>{"one", "two", "three"}));
}

// A copy onto its own item, and a copy next to an earlier one of the same
// note: the records stay, and no attachment is lost.
TEST_F(ItemCopyTest, CopyOntoItselfKeepsRecordsAndAttachments) {
  FillSource();
  const std::vector<Record> before = source.Records("Body");
  ASSERT_EQ(Copy(source.note, "Copy"), 0);
  ASSERT_EQ(Copy(source.note, "Body"), 0);
  const std::vector<Record> after = source.Records("Body");
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    // Only the link changes: it now holds its entry.
    if (before[i].signature == 0xFF91) continue;
    EXPECT_EQ(after[i].bytes, before[i].bytes) << i;
  }
  EXPECT_EQ(source.Attachments(), (std::vector<std::string>{"report.txt"}));
  EXPECT_EQ(source.AttachmentBytes("report.txt"), "attached bytes");
}

// The old target's attachments go with its records unless the new records
// or another rich-text item of the note show them.
TEST_F(ItemCopyTest, OldAttachmentsGoUnlessShownElsewhere) {
  const std::string padding(120, 'p');  // old records long enough to be walked
  struct Case {
    const char *name;
    std::vector<std::string> newNames;    // attachments the new records show
    std::vector<std::string> otherNames;  // shown by another rich-text item of the target note
    std::vector<std::string> left;        // the target note's attachments afterwards
  } cases[] = {
      {"shown nowhere else", {}, {}, {"keep.txt"}},
      {"shown by the new records", {"old.txt"}, {}, {"old.txt", "keep.txt"}},
      {"shown by another item", {}, {"old.txt"}, {"old.txt", "keep.txt"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Note target;
    target.Open("copyattachments");
    target.Attach("old.txt", "old");
    target.Attach("keep.txt", "never shown");
    target.AppendBody("Copy", {FileHotspot("old.txt"), engine_test::Text(padding), engine_test::HotspotEnd()});
    std::vector<Bytes> other = {engine_test::Text("other")};
    for (const std::string &name : c.otherNames) {
      other.push_back(FileHotspot(name));
      other.push_back(engine_test::HotspotEnd());
    }
    target.AppendBody("Other", other);
    std::vector<Bytes> copied = {engine_test::Text("new")};
    for (const std::string &name : c.newNames) {
      copied.push_back(FileHotspot(name));
      copied.push_back(engine_test::HotspotEnd());
    }
    target.AppendBody("Body", copied);
    // The copy within the note: "Body" onto "Copy".
    item = std::make_unique<ZarnoRTItem>(&session);
    ASSERT_EQ(item->ConnectBackend(target.note, "Body", 0), 0);
    ASSERT_EQ(item->CopyBackend(target.note, "Copy", 1), 0);
    std::vector<std::string> left = target.Attachments();
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = c.left;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
  }
}

// The name a picture's storage link gives, its length word checked.
std::string LinkName(const Record &record) {
  EXPECT_EQ(record.Word(2), record.bytes.size());
  return record.bytes.substr(24, record.Word(10));
}

// A picture kept in an attachment of the note (its storage link names it)
// comes along into another note: under its own name, or under a free one
// where another field of the target shows an attachment of that name; a
// link to an address names no attachment.
TEST_F(ItemCopyTest, StoredPicturesComeAlong) {
  const struct {
    const char *name;
    std::string link;
    uint16_t type;
    bool taken;  // another field of the target shows a picture.gif of its own
  } cases[] = {
      {"attachment", "picture.gif", 1, false},
      {"name taken in the target", "picture.gif", 1, true},
      {"address", "http://example.com/p.gif", 4, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Note from;
    from.OpenBeside(source);
    from.Attach("picture.gif", "picture bytes");
    from.AppendBody("Body", {engine_test::Graphic(), carry_test::StorageLink(c.link, c.type),
                             engine_test::Text("after")});
    Note target;
    target.Open("picturetarget");
    if (c.taken) {
      target.Attach("picture.gif", "the target's own");
      target.AppendBody("Other", {carry_test::StorageLink("picture.gif"), engine_test::Text("other")});
    }
    item = std::make_unique<ZarnoRTItem>(&session);
    ASSERT_EQ(item->ConnectBackend(from.note, "Body", 0), 0);
    ASSERT_EQ(item->CopyBackend(target.note, "Body", 1), 0);
    const std::vector<Record> copied = target.Records("Body");
    const Record *link = engine_test::Find(copied, 0xFFC4);
    ASSERT_NE(link, nullptr);
    const std::string used = LinkName(*link);
    if (c.type != 1) {
      EXPECT_EQ(used, c.link);
      EXPECT_TRUE(target.Attachments().empty());
      continue;
    }
    EXPECT_EQ(target.AttachmentBytes(used), "picture bytes");
    EXPECT_EQ(target.Attachments().size(), c.taken ? 2u : 1u);
    if (c.taken) {
      EXPECT_NE(used, "picture.gif");
      EXPECT_EQ(target.AttachmentBytes("picture.gif"), "the target's own");
    } else {
      EXPECT_EQ(used, "picture.gif");
    }
  }
  EXPECT_TRUE(FilesIn(TempFolder()).empty());
}

// Copying again onto the same target: the attachments and objects only the
// old records showed give their names to the new ones, a small item's too,
// and one attachment that two records name is carried once.
TEST_F(ItemCopyTest, CopyingAgainKeepsNames) {
  const struct {
    const char *name;
    std::vector<Bytes> records;
    std::vector<std::string> attachments;  // of the target after each copy, sorted
  } cases[] = {
      {"hotspot, object and picture",
       {engine_test::Text(std::string(150, 't')), ObjectRecord("Obj"), FileHotspot("report.txt"),
        engine_test::Text("file"), engine_test::HotspotEnd(), engine_test::Graphic(),
        carry_test::StorageLink("picture.gif")},
       {"picture.gif", "report.txt"}},
      {"small item",
       {FileHotspot("report.txt"), engine_test::HotspotEnd(), FileHotspot("picture.gif"), engine_test::HotspotEnd()},
       {"picture.gif", "report.txt"}},
      {"two hotspots naming one attachment",
       {FileHotspot("report.txt"), engine_test::HotspotEnd(), FileHotspot("REPORT.TXT"), engine_test::HotspotEnd()},
       {"report.txt"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Note from;
    from.OpenBeside(source);
    from.Attach("report.txt", "attached bytes");
    from.Attach("picture.gif", "picture bytes");
    from.Embed("Obj", "object bytes");
    from.AppendBody("Body", c.records);
    Note target;
    target.Open("copyagain");
    for (int copy = 1; copy <= 2; ++copy) {
      SCOPED_TRACE(copy);
      item = std::make_unique<ZarnoRTItem>(&session);
      ASSERT_EQ(item->ConnectBackend(from.note, "Body", 0), 0);
      ASSERT_EQ(item->CopyBackend(target.note, "Body", 1), 0);
      std::vector<std::string> attachments = target.Attachments();
      std::sort(attachments.begin(), attachments.end());
      EXPECT_EQ(attachments, c.attachments);
      EXPECT_EQ(target.AttachmentBytes("report.txt"), "attached bytes");
      const std::vector<Record> copied = target.Records("Body");
      for (const Record &record : copied) {
        if (record.signature == 0xFFAD) {
          std::string name = HotspotName(record);
          std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
          EXPECT_TRUE(std::binary_search(c.attachments.begin(), c.attachments.end(), name)) << name;
        }
        if (record.signature == 0xFFC4) {
          EXPECT_EQ(LinkName(record), "picture.gif");
        }
        if (record.signature == 0xFFA7) {
          EXPECT_EQ(record.bytes.substr(18, record.Word(12)), "Obj");
        }
      }
      if (engine_test::Find(copied, 0xFFA7) != nullptr) {
        EXPECT_EQ(target.CountItems("$OBJSTORE"), 1u);
        EXPECT_EQ(target.ObjectBytes("Obj"), "object bytes");
      }
    }
  }
  EXPECT_TRUE(FilesIn(TempFolder()).empty());
}

// A copy that fails after it put its attachment in the place of the old
// copy's leaves the target note as the first copy left it.
TEST_F(ItemCopyTest, FailedCopyPutsBackWhatItReplaced) {
  Note from;
  from.OpenBeside(source);
  from.Attach("report.txt", "attached bytes");
  from.Embed("Obj", "object bytes");
  from.AppendBody("Body", {ObjectRecord("Obj"), FileHotspot("report.txt"), engine_test::HotspotEnd()});
  Note target;
  target.Open("copyagain");
  item = std::make_unique<ZarnoRTItem>(&session);
  ASSERT_EQ(item->ConnectBackend(from.note, "Body", 0), 0);
  ASSERT_EQ(item->CopyBackend(target.note, "Body", 1), 0);
  const std::vector<StoredItem> before = carry_test::ItemsByName(target.note);
  // The second source's object has no storage: the copy fails after the
  // attachment and the object were replaced.
  from.AppendBody("Failing", {ObjectRecord("Obj"), FileHotspot("report.txt"), engine_test::HotspotEnd(),
                              ObjectRecord("Missing")});
  item = std::make_unique<ZarnoRTItem>(&session);
  ASSERT_EQ(item->ConnectBackend(from.note, "Failing", 0), 0);
  EXPECT_EQ(item->CopyBackend(target.note, "Body", 1), 3083);
  EXPECT_EQ(carry_test::ItemsByName(target.note), before);
  EXPECT_EQ(target.AttachmentBytes("report.txt"), "attached bytes");
  EXPECT_EQ(target.ObjectBytes("Obj"), "object bytes");
  EXPECT_TRUE(FilesIn(TempFolder()).empty());
}

// A text field of any length gives way to the copy (it shows no attachment).
TEST_F(ItemCopyTest, CopyReplacesATextField) {
  source.AppendBody("Body", {engine_test::Text("rich")});
  Note other;
  other.Open("copytarget");
  for (const Note *target : {&source, &other}) {
    target->Append("Copy", 0x0500, std::string(300, 'x'));
    ASSERT_EQ(Copy(target->note, "Copy"), 0);
    EXPECT_EQ(engine_test::TextsOf(target->Records("Copy")), (std::vector<std::string>{"rich"}));
  }
}

// The failures: the target note's items are byte for byte as before, an
// absent target stays absent, and no temporary file stays behind.
TEST_F(ItemCopyTest, FailedCopyLeavesTheTargetNote) {
  FillSource();
  struct Case {
    const char *name;
    ZarnoStatus status;
    bool targetPresent;
  };
  const Case cases[] = {{"damaged record", corvel::kStatusRecordDamaged, true},
                        {"damaged record, absent target", corvel::kStatusRecordDamaged, false},
                        {"missing object storage", 3083, true},
                        {"text source", corvel::kStatusArgument, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Note other;
    other.Open("copytarget");
    other.Append("$Fonts", 1, FontTable({{5, "Beta"}}));
    other.Attach("kept.txt", "kept");
    if (c.targetPresent) other.AppendBody("Copy", {engine_test::Text("old")});
    item = std::make_unique<ZarnoRTItem>(&session);
    ASSERT_EQ(item->ConnectBackend(source.note, "Body", 0), 0);
    const std::string name = c.name;
    if (name.rfind("damaged", 0) == 0) {
      // A second value whose second record runs past the value's end; the
      // first value's object and attachment have been copied by then.
      std::string value = engine_test::ItemValue({engine_test::Text("two"), engine_test::Text("three")});
      WriteU16(value.data(), 2 + 12 + 2, 200);
      source.Append("Body", 1, value.substr(2));
    } else if (name == "missing object storage") {
      ASSERT_EQ(NotesRemoveEmbeddedObject(source.note, "Obj", 0, 0, 0), 0);
    } else {
      source.Append("Body", 0x0500, "text");
    }
    const std::vector<StoredItem> before = carry_test::ItemsByName(other.note);
    EXPECT_EQ(item->CopyBackend(other.note, "Copy", 1), c.status);
    EXPECT_EQ(carry_test::ItemsByName(other.note), before);
    if (name == "text source") {
      EXPECT_EQ(item->errorCode, corvel::kErrorNotRichText);
    }
    EXPECT_TRUE(FilesIn(TempFolder()).empty());
    // The source back as FillSource made it.
    ASSERT_EQ(NotesDeleteItem(source.note, "Body", 4), 0);
    if (name == "missing object storage") source.Embed("Obj", "object bytes");
    source.AppendBody("Body", {engine_test::Definition(1), engine_test::Reference(1), engine_test::Text("plain", 1),
                               engine_test::Text("alpha", 5), LinkByIndex(1), ObjectRecord("Obj"),
                               FileHotspot("report.txt"), engine_test::Text("file"), engine_test::HotspotEnd()});
  }
}

// A field record named `name` (no formulas, no description, no choices).
Bytes FieldRecord(const std::string &name) {
  Bytes record = engine_test::Header(corvel::CDHeaderForm::kWord, CDFIELD, static_cast<uint32_t>(36 + name.size()));
  WriteU16(record.data(), 30, static_cast<uint16_t>(name.size()));
  std::memcpy(record.data() + 36, name.data(), name.size());
  return record;
}

// A copy into another note that fails after it wrote a field: "$Fields", the
// field's name item and the rest of the target note are as before, whether
// the note had fields of its own (one of the copied field's name) or none.
TEST_F(ItemCopyTest, FailedCopyTakesBackItsFields) {
  const struct {
    const char *name;
    std::vector<Bytes> fieldRecords;
    bool targetHasFields;
  } cases[] = {
      {"bare field, no fields in the target", {FieldRecord("Subject")}, false},
      {"bare field beside the target's own", {FieldRecord("Subject")}, true},
      {"field group beside the target's own",
       {engine_test::Begin(CDFIELD), FieldRecord("Subject"), engine_test::End(CDFIELD)},
       true},
      {"two fields", {FieldRecord("Subject"), engine_test::Text("between"), FieldRecord("Other")}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Note from;
    from.OpenBeside(source);
    std::vector<Bytes> records = c.fieldRecords;
    records.push_back(engine_test::Text("after"));
    // The object's storage is missing: the copy fails once the fields are
    // written.
    records.push_back(ObjectRecord("Missing"));
    from.AppendBody("Body", records);
    Note to;
    to.Open("fieldfailure");
    if (c.targetHasFields) {
      ASSERT_EQ(NotesAppendTextListEntry(to.note, "$Fields", "Subject", 7, 0), 0);
      to.Append("Subject", 0x0500, "the target's own");
    }
    to.AppendBody("Body", {engine_test::Text("old")});
    const std::vector<StoredItem> before = carry_test::ItemsByName(to.note);
    item = std::make_unique<ZarnoRTItem>(&session);
    ASSERT_EQ(item->ConnectBackend(from.note, "Body", 0), 0);
    EXPECT_EQ(item->CopyBackend(to.note, "Body", 1), 3083);
    EXPECT_EQ(carry_test::ItemsByName(to.note), before);
    // The same copy without the missing object writes the fields.
    from.AppendBody("Good", c.fieldRecords);
    item = std::make_unique<ZarnoRTItem>(&session);
    ASSERT_EQ(item->ConnectBackend(from.note, "Good", 0), 0);
    ASSERT_EQ(item->CopyBackend(to.note, "Body", 1), 0);
    EXPECT_GT(NotesCountTextListItem(to.note, "$Fields"), c.targetHasFields ? 1 : 0);
  }
}

// Names from the records never choose a path: each stays a name in the
// target note, the files go through the private folder, which is empty
// afterwards. An attachment or object name the target already has gets a
// free one, which the copied record names.
TEST_F(ItemCopyTest, AttachmentAndObjectNamesStayNames) {
  const std::string longName(300, 'n');
  const std::vector<std::string> names = {"../escape.txt", "/rooted.txt", longName, "taken.txt"};
  std::vector<Bytes> records;
  for (const std::string &name : names) {
    source.Attach(name, "bytes of " + name);
    source.Embed(name.substr(0, 200), "object " + name);
    records.push_back(ObjectRecord(name.substr(0, 200)));
    records.push_back(FileHotspot(name));
    records.push_back(engine_test::HotspotEnd());
  }
  source.AppendBody("Body", records);
  Note target;
  target.Open("copytarget");
  target.Attach("taken.txt", "the target's own");
  target.Embed("taken.txt", "the target's object");

  ASSERT_EQ(Copy(target.note, "Body"), 0);
  EXPECT_TRUE(FilesIn(TempFolder()).empty());
  const std::vector<Record> copied = target.Records("Body");
  EXPECT_EQ(target.CountItems("$OBJSTORE"), names.size() + 1);
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string used = HotspotName(*engine_test::Find(copied, 0xFFAD, i));
    EXPECT_EQ(target.AttachmentBytes(used), "bytes of " + names[i]);
    if (names[i] == "taken.txt") {
      EXPECT_NE(used, "taken.txt");
    } else if (names[i].size() < 256) {
      EXPECT_EQ(used, names[i]);
    }
  }
  EXPECT_EQ(target.AttachmentBytes("taken.txt"), "the target's own");
  EXPECT_EQ(target.ObjectBytes("taken.txt"), "the target's object");
  for (size_t i = 0; i < names.size(); ++i) {
    const Record *object = engine_test::Find(copied, 0xFFA7, i);
    ASSERT_NE(object, nullptr);
    const std::string used = object->bytes.substr(18, object->Word(12));
    EXPECT_EQ(object->Word(2), object->bytes.size());
    EXPECT_EQ(target.ObjectBytes(used), "object " + names[i]) << used;
    if (names[i] == "taken.txt") {
      EXPECT_NE(used, "taken.txt");
    }
  }
  EXPECT_EQ(vortan_test::ReadFile("../escape.txt"), "");
}

// A link whose index is the entry count is broken: shown, copied as it is.
TEST_F(ItemCopyTest, BrokenLinkIsShownAndCopied) {
  source.Append("$Links", 0x0200, LinkTable(2));
  source.AppendBody("Body", {LinkByIndex(2), engine_test::Text("after")});
  ASSERT_EQ(Copy(source.note, "Copy"), 0);
  const std::vector<Record> copied = source.Records("Copy");
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[0].signature, 0xFF91);
  EXPECT_EQ(carry_test::Shown(), (std::vector<std::string>{"CORVEL: Broken $Links reference"}));
}

// An existing target with replace 0 is left alone.
TEST_F(ItemCopyTest, ExistingTargetWithoutReplaceIsLeft) {
  source.AppendBody("Body", {engine_test::Text("new")});
  source.AppendBody("Copy", {engine_test::Text("old")});
  ASSERT_EQ(Copy(source.note, "Copy", 0), 0);
  EXPECT_EQ(engine_test::TextsOf(source.Records("Copy")), (std::vector<std::string>{"old"}));
}

// The records a source item holds in memory are the ones copied.
TEST_F(ItemCopyTest, CopiesTheRecordsHeldInMemory) {
  source.AppendBody("Body", {engine_test::Text("stored")});
  item = std::make_unique<ZarnoRTItem>(&session);
  ASSERT_EQ(item->ConnectBackend(source.note, "Body", 0), 0);
  engine_test::RecordList held({engine_test::Text("held")});
  BodyContext *body = new BodyContext{};
  for (const CDRecordNode *node = held.body()->firstNode; node != nullptr; node = node->next) {
    corvel::AppendRecordNode(body, corvel::MakeRecordNode(node->data, node->signature, node->length, 0));
  }
  item->context->cachedBody = body;
  ASSERT_EQ(item->CopyBackend(source.note, "Copy", 1), 0);
  EXPECT_EQ(engine_test::TextsOf(source.Records("Copy")), (std::vector<std::string>{"held"}));
}

// Real fields copied into a note of another database: every one is copied
// whole with the same texts, or (an embedded object whose storage the corpus
// does not carry) refused with the target left as it was.
TEST_F(ItemCopyTest, CorpusFieldsAreCopiedWhole) {
  const std::string dir = record_test::CorpusCdDir();
  if (dir.empty()) GTEST_SKIP() << "corpus folder cd/ not found (set VORTAN_CORPUS_DIR); skipping the corpus copy";
  const std::vector<record_test::CorpusItem> items = record_test::LoadCorpusItems(dir);
  ASSERT_FALSE(items.empty());
  size_t copied = 0;
  Note targetDatabase;
  targetDatabase.Open("corpustarget");
  for (const record_test::CorpusItem &corpusItem : items) {
    SCOPED_TRACE(corpusItem.name);
    Note from;
    from.OpenBeside(source);
    std::string value(2, '\0');
    WriteU16(value.data(), 0, NOTES_TYPE_COMPOSITE);
    value += corpusItem.records;
    BodyContext body;
    body.note = from.note;
    body.itemName = "Body";
    ASSERT_EQ(corvel::ReadValueRecords(&body, value.data(), value.size(), nullptr, nullptr), 0);
    ASSERT_EQ(SaveBodyItems(&body, nullptr), 0);
    corvel::FreeRecordList(&body);
    Note to;
    to.OpenBeside(targetDatabase);
    const auto before = carry_test::ItemsByName(to.note);
    item = std::make_unique<ZarnoRTItem>(&session);
    ASSERT_EQ(item->ConnectBackend(from.note, "Body", 0), 0);
    const ZarnoStatus status = item->CopyBackend(to.note, "Body", 1);
    if (status != 0) {
      EXPECT_EQ(status, 3083);
      EXPECT_EQ(carry_test::ItemsByName(to.note), before);
      continue;
    }
    ++copied;
    EXPECT_EQ(engine_test::TextsOf(to.Records("Body")), engine_test::TextsOf(from.Records("Body")));
  }
  EXPECT_GT(copied, items.size() / 2);
  EXPECT_TRUE(FilesIn(TempFolder()).empty());
}

// Fields of real forms: copied into a note of another database, each is
// written again under a name of its own there and listed in "$Fields" (two
// copies into one note give every field a second, different name); copied
// within one note, the fields are copied as they are.
TEST_F(ItemCopyTest, CorpusFieldsGetNamesOfTheirOwnInAnotherNote) {
  const std::string dir = record_test::CorpusCdDir();
  if (dir.empty()) GTEST_SKIP() << "corpus folder cd/ not found (set VORTAN_CORPUS_DIR); skipping the field copy";
  size_t checked = 0;
  for (const record_test::CorpusItem &corpusItem : record_test::LoadCorpusItems(dir)) {
    if (!carry_test::HasCorpusFields(corpusItem.name)) continue;
    SCOPED_TRACE(corpusItem.name);
    Note from;
    from.OpenBeside(source);
    from.Append("Body", NOTES_TYPE_COMPOSITE, corpusItem.records);
    const size_t fields = Count(from.Records("Body"), CDFIELD);
    ASSERT_GT(fields, 0u);
    Note to;
    to.Open("fieldtarget");
    const struct {
      NotesHandle note;
      const char *name;
      size_t listed;  // "$Fields" entries after the copy
    } cases[] = {{to.note, "Body", fields}, {to.note, "Second", 2 * fields}, {from.note, "Copy", 0}};
    for (const auto &copyCase : cases) {
      SCOPED_TRACE(copyCase.name);
      item = std::make_unique<ZarnoRTItem>(&session);
      ASSERT_EQ(item->ConnectBackend(from.note, "Body", 0), 0);
      const ZarnoStatus status = item->CopyBackend(copyCase.note, copyCase.name, 1);
      // An embedded object whose storage the corpus does not carry.
      if (status == 3083) continue;
      ASSERT_EQ(status, 0);
      const std::vector<Record> copied = RecordsOf(engine_test::ValuesOf(copyCase.note, copyCase.name));
      EXPECT_EQ(Count(copied, CDFIELD), fields);
      EXPECT_EQ(Count(copied, CDBEGIN), Count(copied, CDEND));
      ASSERT_EQ(NotesCountTextListItem(copyCase.note, "$Fields"), copyCase.listed);
    }
    std::set<std::string> names;
    for (uint16_t i = 0; i < NotesCountTextListItem(to.note, "$Fields"); ++i) {
      char name[80] = {};
      NotesGetTextListItemEntry(to.note, "$Fields", i, name, sizeof name);
      names.insert(name);
      EXPECT_EQ(to.CountItems(name), 1u) << name;
    }
    EXPECT_EQ(names.size(), NotesCountTextListItem(to.note, "$Fields"));
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no form with fields in the corpus";
}

// A field record without a group around it is written again at the first
// record that is not one of the field's records, or at the end of the source.
TEST_F(ItemCopyTest, FieldWithoutGroupIsWrittenAtTheNextOtherRecord) {
  const std::string dir = record_test::CorpusCdDir();
  if (dir.empty()) GTEST_SKIP() << "corpus folder cd/ not found (set VORTAN_CORPUS_DIR); no field record to copy";
  Bytes field;
  for (const record_test::CorpusItem &corpusItem : record_test::LoadCorpusItems(dir)) {
    if (!field.empty() || !carry_test::HasCorpusFields(corpusItem.name)) continue;
    std::string value(2, '\0');
    WriteU16(value.data(), 0, NOTES_TYPE_COMPOSITE);
    const std::vector<Record> records = RecordsOf({value + corpusItem.records});
    if (const Record *found = engine_test::Find(records, CDFIELD)) field.assign(found->bytes.begin(), found->bytes.end());
  }
  if (field.empty()) GTEST_SKIP() << "no field record in the corpus";
  const Bytes after = engine_test::Text("after");
  const struct {
    const char *name;
    std::vector<Bytes> records;
    std::vector<uint16_t> signatures;  // of the copy
  } cases[] = {
      {"before text", {field, after}, {CDFIELD, CDTEXT}},
      {"at the end", {after, field}, {CDTEXT, CDFIELD}},
      {"two fields", {field, field, after}, {CDFIELD, CDFIELD, CDTEXT}},
  };
  for (const auto &copyCase : cases) {
    SCOPED_TRACE(copyCase.name);
    Note from;
    from.OpenBeside(source);
    from.AppendBody("Body", copyCase.records);
    Note to;
    to.Open("fieldtarget");
    item = std::make_unique<ZarnoRTItem>(&session);
    ASSERT_EQ(item->ConnectBackend(from.note, "Body", 0), 0);
    ASSERT_EQ(item->CopyBackend(to.note, "Body", 1), 0);
    std::vector<uint16_t> signatures;
    for (const Record &record : to.Records("Body")) signatures.push_back(record.signature);
    EXPECT_EQ(signatures, copyCase.signatures);
    EXPECT_EQ(NotesCountTextListItem(to.note, "$Fields"), Count(to.Records("Body"), CDFIELD));
  }
}

TEST(CopyItemToNoteTest, CopiesValuesAndLeavesAnItemOntoItself) {
  Note source;
  source.Open("itemcopy");
  source.Append("Subject", 0x0500, "first");
  source.Append("Subject", 0x0500, "second");
  const std::vector<StoredItem> before = AllItems(source.note);
  EXPECT_EQ(CopyItemToNote(source.note, source.note, "Subject", nullptr), 0);
  EXPECT_EQ(CopyItemToNote(source.note, source.note, "Subject", "SUBJECT"), 0);
  EXPECT_EQ(AllItems(source.note), before);

  Note target;
  target.Open("itemcopy");
  target.Append("Title", 0x0500, "old");
  ASSERT_EQ(CopyItemToNote(source.note, target.note, "Subject", "Title"), 0);
  std::vector<std::string> values = engine_test::ValuesOf(target.note, "Title");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].substr(2), "first");
  EXPECT_EQ(values[1].substr(2), "second");
  // Without the item in the source nothing changes.
  EXPECT_EQ(CopyItemToNote(source.note, target.note, "Missing", "Title"), 0);
  EXPECT_EQ(engine_test::ValuesOf(target.note, "Title").size(), 2u);
}

}  // namespace
