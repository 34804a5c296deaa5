// labels: chunk engine foundation
//
// What a caller asks of an item's next rendering into a note item. Asked to
// store its field marked as one pass-thru HTML run, the rendering stores,
// byte for byte, the items the marking a host makes right after it leaves
// (a second item of the field, its chunk "Everything" given PassthruHTML
// -1, committed). Told that the item's records are used no more, it holds
// none afterwards, whichever way it ends, and stores the same field; records
// it changes stay its own. A rendering that stores nothing takes the
// requests unanswered.
#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../foundation/item_fixture.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "test_env.h"

namespace {

// Every item of the name in the note's order: flags, type and value.
std::vector<std::string> FieldItems(NotesHandle note, const char *name) {
  std::vector<std::string> items;
  NotesBlockRef previous = {0, 0};
  while (true) {
    NotesBlockRef item = {0, 0};
    NotesBlockRef value = {0, 0};
    char itemName[256];
    uint16_t type = 0;
    uint16_t flags = 0;
    uint32_t length = 0;
    if (NotesStandInNextItem(note, previous, &item, itemName, sizeof itemName, &type, &flags, &value, &length) != 0) {
      break;
    }
    previous = item;
    if (strcasecmp(itemName, name) != 0) continue;
    const char *data = static_cast<const char *>(NotesLockMemory(value.pool));
    items.push_back(std::to_string(flags) + "/" + std::to_string(type) + "/" +
                    std::string(data != nullptr ? data + value.block : "", data != nullptr ? length : 0));
    NotesUnlockMemory(value.pool);
  }
  return items;
}

class RenderRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture = std::make_unique<vortan_test::ItemOnNote>("requests");
    item = fixture->item.get();
    delete[] item->itemName;
    item->itemName = new char[5];
    std::memcpy(item->itemName, "Body", 5);
  }
  void TearDown() override {
    delete item->defaultChunk;
    item->defaultChunk = nullptr;
    DropRecords();
    fixture.reset();
  }
  void DropRecords() {
    if (item->context->cachedBody == nullptr) return;
    CleanupBodyContext(&fixture->session, item->context->cachedBody);
    delete item->context->cachedBody;
    item->context->cachedBody = nullptr;
  }
  // A body of `paragraphs` paragraphs of about 2 KB each, with characters
  // the page escapes, characters of more than one byte and delimited HTML.
  void StoreBody(int paragraphs) {
    BodyContext body{};
    body.note = fixture->note;
    body.itemName = "Body";
    using L = corvel::CDPabDefinitionLayout;
    uint8_t definition[L::kFixedSize] = {};
    corvel::WriteU16(definition, 0, CDPABDEFINITION);
    corvel::WriteU16(definition, 2, sizeof definition);
    corvel::WriteU16(definition, L::kId, 1);
    Add(&body, definition, sizeof definition);
    for (int i = 0; i < paragraphs; ++i) {
      const uint8_t paragraph[2] = {static_cast<uint8_t>(CDPARAGRAPH), 2};
      const uint8_t reference[4] = {static_cast<uint8_t>(CDPABREFERENCE), 4, 1, 0};
      Add(&body, paragraph, sizeof paragraph);
      Add(&body, reference, sizeof reference);
      std::string text = "[<b>delimited</b>] ";
      while (text.size() < 2000) text += "caf\x82 <tag> & \x14\x20\xac " + std::to_string(i) + " ";
      std::string record(8, '\0');
      corvel::WriteU16(record.data(), 0, CDTEXT);
      corvel::WriteU16(record.data(), 2, static_cast<uint16_t>(8 + text.size()));
      const uint8_t font[4] = {1, static_cast<uint8_t>(i % 3), 0, 10};
      std::memcpy(record.data() + 4, font, 4);
      record += text;
      Add(&body, record.data(), record.size());
    }
    ASSERT_EQ(corvel::ReplaceBodyItems(&body, 0), 0);
    corvel::FreeRecordList(&body);
    DropRecords();
  }
  static void Add(BodyContext *body, const void *record, size_t length) {
    const uint16_t signature = corvel::ReadU8(record, 1) == 0xFF ? corvel::ReadU16(record, 0) : corvel::ReadU8(record, 0);
    CDRecordNode *node = corvel::MakeRecordNode(record, signature, static_cast<uint32_t>(length), 0);
    ASSERT_NE(node, nullptr);
    corvel::AppendRecordNode(body, node);
  }
  // The marking the server host makes of a field it has rendered.
  void MarkAsTheHostDoes(const char *field) {
    ZarnoRTItem second(&fixture->session);
    ASSERT_EQ(second.ConnectBackend(fixture->note, field, 1), 0);
    second.SetPropertyNumber("CacheRecords", 0);
    ZarnoRTChunk *chunk = second.DefineChunk("Everything");
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->SetPropertyNumber("PassthruHTML", -1), 1);
    EXPECT_EQ(second.Commit(), 0);
    delete chunk;
  }

  std::unique_ptr<vortan_test::ItemOnNote> fixture;
  ZarnoRTItem *item = nullptr;
};

TEST_F(RenderRequests, StoredAsTheHostsMarkingLeavesIt) {
  struct Case {
    const char *options;
    int paragraphs;
  };
  // The hosts' options frame the page as a run (All, Text); other values
  // leave it unframed; CreateRTItem=No stores the text records alone. The
  // long page takes several records and values.
  const Case cases[] = {
      {"PassthruHTML='All' CreateRTItem='Yes'", 1},
      {"PassthruHTML='All' CreateRTItem='Yes'", 60},
      {"PassthruHTML='Text'", 3},
      {"PassthruHTML='Yes'", 60},
      {"CreateRTItem='No' PassthruHTML='Yes'", 1},
      {"CreateRTItem='No' PassthruHTML='Yes'", 60},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.options) + ", paragraphs " + std::to_string(c.paragraphs));
    StoreBody(c.paragraphs);
    const std::string options = std::string(c.options) + " Overwrite='Yes'";
    item->context->renderRequests = corvel::kRenderMarkPassthru;
    item->ConvertToHTML("Asked", "HTML", options.c_str(), 0, nullptr);
    ASSERT_EQ(item->lastStatus, 0);
    EXPECT_EQ(item->context->renderRequests, corvel::kRenderMarkedStored);
    item->ConvertToHTML("Marked", "HTML", options.c_str(), 0, nullptr);
    ASSERT_EQ(item->lastStatus, 0);
    EXPECT_EQ(item->context->renderRequests, 0);
    MarkAsTheHostDoes("Marked");
    const std::vector<std::string> asked = FieldItems(fixture->note, "Asked");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked, FieldItems(fixture->note, "Marked"));
    if (c.paragraphs > 50) {
      EXPECT_GT(asked.size(), 2u);
    }
  }
}

TEST_F(RenderRequests, RequestsTakenByARenderingThatStoresNothing) {
  StoreBody(1);
  item->ConvertToHTML("Page", "HTML", nullptr, 0, nullptr);
  ASSERT_EQ(item->lastStatus, 0);
  const std::vector<std::string> before = FieldItems(fixture->note, "Page");
  // The target exists and may not be replaced.
  item->context->renderRequests = corvel::kRenderMarkPassthru;
  item->ConvertToHTML("Page", "HTML", nullptr, 0, nullptr);
  EXPECT_EQ(item->lastStatus, 260);
  EXPECT_EQ(item->context->renderRequests, 0);
  EXPECT_EQ(FieldItems(fixture->note, "Page"), before);
  // A file takes no marking.
  const std::string path = vortan_test::MakeTempFolder("marked") + "/page.htm";
  item->context->renderRequests = corvel::kRenderMarkPassthru;
  item->ExportToHTML(path.c_str(), "HTML", nullptr, 0, nullptr);
  EXPECT_EQ(item->lastStatus, 0);
  EXPECT_EQ(item->context->renderRequests, 0);
  // The request does not outlive the rendering it was made for.
  item->ConvertToHTML("Page", "HTML", "Overwrite=Yes", 0, nullptr);
  EXPECT_EQ(item->context->renderRequests, 0);
  EXPECT_EQ(FieldItems(fixture->note, "Page"), before);
}

TEST_F(RenderRequests, RecordsUsedNoMoreAreLetGo) {
  struct Case {
    const char *options;
    bool lentNote;
    bool kept;  // whether the item keeps the records it read without the request
  };
  const Case cases[] = {
      {"PassthruHTML='All'", true, true},
      {"PassthruHTML='All'", false, true},
      {"MarkDelimitedHTML='Yes'", true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.options) + (c.lentNote ? ", lent note" : ", own note"));
    item->context->borrowedNote = c.lentNote ? 1 : 0;
    StoreBody(3);
    const std::vector<std::string> body = FieldItems(fixture->note, "Body");
    const std::string options = std::string(c.options) + " Overwrite='Yes'";
    item->ConvertToHTML("Kept", "HTML", options.c_str(), 0, nullptr);
    ASSERT_EQ(item->lastStatus, 0);
    ASSERT_EQ(item->context->cachedBody != nullptr, c.kept);
    DropRecords();
    item->context->renderRequests = corvel::kRenderLastUse;
    item->ConvertToHTML("LetGo", "HTML", options.c_str(), 0, nullptr);
    ASSERT_EQ(item->lastStatus, 0);
    EXPECT_EQ(item->context->cachedBody, nullptr);
    EXPECT_EQ(item->context->renderRequests, 0);
    EXPECT_EQ(FieldItems(fixture->note, "LetGo"), FieldItems(fixture->note, "Kept"));
    EXPECT_EQ(FieldItems(fixture->note, "Body"), body);
    // A rendering that ends before it renders lets them go too.
    item->context->renderRequests = corvel::kRenderLastUse;
    item->ConvertToHTML("LetGo", "HTML", c.options, 0, nullptr);
    EXPECT_EQ(item->lastStatus, 260);
    EXPECT_EQ(item->context->cachedBody, nullptr);
  }
  item->context->borrowedNote = 1;

  // Records the item held before the rendering are not the rendering's to
  // let go.
  item->ConvertToHTML("Held", "HTML", nullptr, 0, nullptr);
  const BodyContext *held = item->context->cachedBody;
  ASSERT_NE(held, nullptr);
  for (const char *options : {"Overwrite='Yes'", "MarkDelimitedHTML='Yes' Overwrite='Yes'"}) {
    item->context->renderRequests = corvel::kRenderLastUse;
    item->ConvertToHTML("Held", "HTML", options, 0, nullptr);
    EXPECT_EQ(item->lastStatus, 0);
    EXPECT_EQ(item->context->cachedBody, held) << options;
  }
}

}  // namespace
