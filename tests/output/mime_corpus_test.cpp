// sources: output_test_support.cpp mime_judge.cpp
// labels: mime foundation generate
//
// Every rich-text item of the corpus written as a MIME message in its three
// forms, each message judged as a mail client reads it: raw lines (CR LF
// only, at most 998 octets), Python's email parser under both policies
// without a defect, addresses that parse, and every "cid:" of the HTML and
// every attachment of a file hotspot present as a part.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../foundation/corpus_items.h"
#include "../foundation/records_fixture.h"
#include "corvel/body_context.h"
#include "corvel/cd_records.h"
#include "corvel/mime.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "mime_judge.h"
#include "notes_standin.h"
#include "output_test_support.h"
#include "test_env.h"

namespace {

// The attachment names of the item's file hotspots (hotspot type 4).
std::set<std::string> HotspotAttachments(const std::string &records) {
  std::set<std::string> names;
  std::string value(2, '\0');
  corvel::WriteU16(value.data(), 0, NOTES_TYPE_COMPOSITE);
  value += records;
  BodyContext body{};
  if (corvel::ReadValueRecords(&body, value.data(), value.size(), nullptr, nullptr) == 0) {
    using L = corvel::CDHotspotBeginLayout;
    for (const CDRecordNode *node = body.firstNode; node != nullptr; node = node->next) {
      if ((node->signature != CDPOPUPHOTSPOTBEGIN && node->signature != CDHOTSPOTBEGIN) || node->data == nullptr ||
          node->length < L::kSize || corvel::ReadU16(node->data, L::kType) != 4)
        continue;
      const size_t length = std::min<size_t>(corvel::ReadU16(node->data, L::kDataLength), node->length - L::kData);
      const std::string name(node->data + L::kData, strnlen(node->data + L::kData, length));
      if (!name.empty()) names.insert(name);
    }
  }
  corvel::FreeRecordList(&body);
  return names;
}

class MimeCorpusTest : public record_test::NoteTest {};

TEST_F(MimeCorpusTest, EveryItemMakesAMessageMailClientsRead) {
  const std::string dir = record_test::CorpusCdDir();
  if (dir.empty()) GTEST_SKIP() << "corpus folder cd/ not found (set VORTAN_CORPUS_DIR); no real items to write";
  const std::vector<record_test::CorpusItem> items = record_test::LoadCorpusItems(dir);
  ASSERT_FALSE(items.empty());
  const std::string folder = vortan_test::MakeTempFolder("mime-corpus");
  ASSERT_TRUE(vortan_test::WriteFile(folder + "/attached.bin", "attached bytes\r\n"));
  std::vector<mime_test::Message> messages;
  NotesHandle db = 0;
  ASSERT_EQ(NotesOpenDatabase(path.c_str(), &db), 0);
  for (size_t i = 0; i < items.size(); ++i) {
    const record_test::CorpusItem &corpusItem = items[i];
    SCOPED_TRACE(corpusItem.name);
    NotesHandle note = 0;
    ASSERT_EQ(NotesCreateNote(db, &note), 0);
    ASSERT_EQ(record_test::StoreCorpusItem(corpusItem, note, "Body"), 0);
    // The attachments the file hotspots name are in the note, as they would
    // be in a real document.
    const std::set<std::string> attachments = HotspotAttachments(corpusItem.records);
    for (const std::string &name : attachments)
      ASSERT_EQ(NotesAttachFile(note, "$FILE", 5, (folder + "/attached.bin").c_str(), name.c_str(), 0), 0);
    LSXLsiSession session;
    auto item = std::make_unique<ZarnoRTItem>(&session);
    ASSERT_EQ(item->ConnectBackend(note, "Body", 0), 0);
    const std::string base = folder + "/" + std::to_string(i);
    std::vector<std::string> expected;
    for (const std::string &name : attachments) expected.push_back(output_test::Utf8(name));

    item->ExportToMIME((base + "-file.eml").c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    EXPECT_EQ(item->lastStatus, 0) << "file form";
    messages.push_back({corpusItem.name + " (file)", vortan_test::ReadFile(base + "-file.eml"), expected});

    std::vector<char> buffer(65407);
    uint16_t length = static_cast<uint16_t>(buffer.size());
    item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length, nullptr, nullptr);
    EXPECT_EQ(item->lastStatus, 0) << "buffer form";
    std::string joined;
    for (uint16_t block = 1;; ++block) {
      length = static_cast<uint16_t>(buffer.size());
      item->GenerateMIMEForRTItem(block, nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length, nullptr,
                                  nullptr);
      if (length == 0) break;
      joined.append(buffer.data(), length);
    }
    // The buffer form carries no attachments.
    messages.push_back({corpusItem.name + " (buffer)", joined, {}});

    item->ConvertToMIME("BodyMime", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    EXPECT_EQ(item->lastStatus, 0) << "item form";
    item.reset();
    ASSERT_EQ(NotesUpdateNote(note, 0), 0);
    messages.push_back({corpusItem.name + " (items)", mime_test::PrintedItems(path, note, "BodyMime"), expected});
    NotesCloseNote(note);
  }
  NotesCloseDatabase(db);

  for (const auto &[name, problem] : mime_test::Judge(messages)) ADD_FAILURE() << name << ": " << problem;
}

}  // namespace
