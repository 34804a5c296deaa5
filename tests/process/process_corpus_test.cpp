// Chunk actions over the rich-text items of the real-world corpus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../foundation/corpus_items.h"
#include "stored_item.h"

namespace {

using namespace engine_test;

class CorpusActionsTest : public StoredItemTest {
 protected:
  // The records of one stored value, saved as the item "Body" (split as
  // saving splits them).
  ZarnoRTChunk *ConnectValue(const std::string &records, const char *definition) {
    std::string value(2, '\0');
    corvel::WriteU16(value.data(), 0, NOTES_TYPE_COMPOSITE);
    value += records;
    BodyContext body{};
    EXPECT_EQ(corvel::ReadValueRecords(&body, value.data(), value.size(), nullptr, nullptr), 0);
    ZarnoRTChunk *chunk = Connect(&body, definition);
    corvel::FreeRecordList(&body);
    return chunk;
  }
};

// Every paragraph of a real item, together, holds the item's whole text; a
// change of every paragraph succeeds (cells whose column has no definition
// of its own among them) and keeps the text.
TEST_F(CorpusActionsTest, EveryParagraphHoldsItsTextAndChanges) {
  const std::string dir = record_test::CorpusCdDir();
  if (dir.empty()) GTEST_SKIP() << "corpus folder cd/ not found (set VORTAN_CORPUS_DIR)";
  std::vector<char> buffer(70000);
  for (const record_test::CorpusItem &corpus : record_test::LoadCorpusItems(dir)) {
    SCOPED_TRACE(corpus.name);
    TearDown();
    SetUp();
    ZarnoRTChunk *chunk = ConnectValue(corpus.records, "Everything");
    ASSERT_NE(chunk, nullptr);
    const std::string everything(buffer.data(), chunk->GetText(nullptr, buffer.data(), buffer.size(), 1, ""));
    const std::string paragraphs(buffer.data(), chunk->GetText("Paragraph *", buffer.data(), buffer.size(), 1, ""));
    EXPECT_TRUE(paragraphs == everything) << paragraphs.size() << " of " << everything.size() << " bytes";

    ZarnoRTChunk *every = Define("Paragraph *");
    EXPECT_EQ(every->ChangeParagraph("LEFTMARGIN=2", nullptr, 0), 0);
    const std::string after(buffer.data(), chunk->GetText(nullptr, buffer.data(), buffer.size(), 1, ""));
    EXPECT_TRUE(after == everything);
  }
}

}  // namespace
