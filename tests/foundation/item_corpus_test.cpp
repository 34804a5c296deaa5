// labels: records
// Real rich-text fields stored in a note, read, committed again and copied
// through the record writer: nothing changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "corpus_items.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/record_writer.h"
#include "records_fixture.h"

namespace {

using record_test::AllItems;
using record_test::BoundItem;
using record_test::StoredItem;

class CorpusItemTest : public record_test::NoteTest {};

TEST_F(CorpusItemTest, EveryFieldIsRewrittenByteForByte) {
  const std::string dir = record_test::CorpusCdDir();
  if (dir.empty()) GTEST_SKIP() << "corpus folder cd/ not found (set VORTAN_CORPUS_DIR); skipping the real-field rewrite";
  const std::vector<record_test::CorpusItem> items = record_test::LoadCorpusItems(dir);
  ASSERT_FALSE(items.empty());

  LSXLsiSession session;
  size_t fields = 0;
  size_t records = 0;
  for (const record_test::CorpusItem &corpusItem : items) {
    SCOPED_TRACE(corpusItem.name);
    NotesCloseNote(note);
    ASSERT_EQ(NotesCreateNote(db, &note), 0);
    Append("Title", NOTES_TYPE_TEXT, corpusItem.name);
    ASSERT_EQ(record_test::StoreCorpusItem(corpusItem, note, "Body"), 0);
    const std::vector<StoredItem> stored = AllItems(note);

    // Read and committed unchanged: the same items, byte for byte.
    BoundItem bound(&session, note, "Body");
    ZarnoStatus status = 0;
    bound.item.context->cachedBody = StoreItemsAndRecords(&bound.item, 0, 0, nullptr, 0, 0, 0, nullptr, &status);
    ASSERT_NE(bound.item.context->cachedBody, nullptr) << status;
    const std::vector<std::string> read = record_test::NodeRecords(bound.item.context->cachedBody);
    records += read.size();
    ASSERT_EQ(bound.item.Commit(), 0);
    EXPECT_EQ(AllItems(note), stored);

    // Copied through the record writer as the chunk engine copies records it
    // leaves alone: every record is accepted and comes out as it went in,
    // except that an empty text right after another is dropped and a table
    // that does not follow a paragraph gets one.
    bound.item.context->recordFilter = 0;
    bound.item.context->cachedBody = StoreItemsAndRecords(&bound.item, 0, 0, nullptr, 0, 0, 0, nullptr, &status);
    ASSERT_NE(bound.item.context->cachedBody, nullptr) << status;
    std::unique_ptr<WriterContext> writer(new WriterContext{});
    writer->session = &session;
    writer->item = &bound.item;
    writer->restrictCellMargins = 1;
    ASSERT_EQ(CreateBodyItem(writer.get()), 0);
    std::vector<std::string> expected;
    bool lastWasEmptyText = false;
    uint16_t lastSignature = 0;
    for (CDRecordNode *n = bound.item.context->cachedBody->firstNode; n != nullptr; n = n->next) {
      const bool emptyText = n->signature == CDTEXT && n->length == 8;
      const bool tableBegin = n->signature == CDTABLEBEGIN || n->signature == CDNESTEDTABLEBEGIN;
      if (tableBegin && lastSignature != CDPARAGRAPH && lastSignature != CDEND && lastSignature != CDPRETABLE) {
        expected.emplace_back("\x81\x02", 2);
      }
      if (!(emptyText && lastWasEmptyText)) {
        expected.emplace_back(n->data, n->length);
        lastSignature = n->signature;
      }
      lastWasEmptyText = emptyText;
      ASSERT_EQ(CopyCDUpdated(n->data, n->signature, n->length, writer.get()), 0)
          << "record " << n->recordNumber << " signature " << std::hex << n->signature;
    }
    ASSERT_EQ(StoreBodyItem(writer.get()), 0);
    EXPECT_EQ(record_test::NodeRecords(bound.item.context->outputBody), expected);
    ++fields;
  }
  std::printf("%zu corpus fields, %zu records rewritten\n", fields, records);
}

}  // namespace
