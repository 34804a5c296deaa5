// labels: chunk foundation
//
// Chunk methods on a stored item: what reaches the engine from their
// arguments (sub-definitions, text lengths) and text runs rewritten as one
// unit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../process/stored_item.h"
#include "corvel/chunk_tables.h"
#include "corvel/rt_chunk.h"
#include "corvel/status.h"

namespace {

using namespace engine_test;

class ChunkOperationsTest : public StoredItemTest {};

// A sub-definition that does not parse is the call's failure: nothing is
// read or changed, instead of acting on the whole chunk.
TEST_F(ChunkOperationsTest, SubDefinitionThatDoesNotParseChangesNothing) {
  ZarnoRTChunk *chunk = Connect({Text("one"), Paragraph(), Text("two")}, "Everything");
  const std::vector<std::string> before = Values();
  // A row needs a table before it; "Nonsense" is no target.
  for (const char *subDefinition : {"Row 1", "Nonsense 7"}) {
    SCOPED_TRACE(subDefinition);
    EXPECT_EQ(chunk->SetText(subDefinition, "X", 0, nullptr), corvel::kStatusBadDefinition);
    EXPECT_EQ(Values(), before);
    char buffer[32] = "stale";
    EXPECT_EQ(chunk->GetText(subDefinition, buffer, sizeof buffer, 1, nullptr), 0u);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(chunk->status, corvel::kStatusBadDefinition);
  }
  // One that parses still narrows the call.
  EXPECT_EQ(chunk->SetText("Text 2", "X", 0, nullptr), 0);
  EXPECT_EQ(TextsOf(Body()), (std::vector<std::string>{"one", "X"}));
}

// A begin record whose end never comes: the run is the begin and the text
// after it; the later texts stay as they are.
TEST_F(ChunkOperationsTest, UnclosedTextRunRewritesOnlyItsOwnText) {
  ZarnoRTChunk *chunk = Connect(
      {Begin(CDTEXT), Text("one"), Paragraph(), Text("two"), Paragraph(), Text("three")}, "Text 1");
  ASSERT_EQ(chunk->ChangeFont("+Bold", nullptr, 0), 0);
  const std::vector<Record> body = Body();
  ASSERT_EQ(TextsOf(body), (std::vector<std::string>{"one", "two", "three"}));
  std::vector<bool> bold;
  for (const Record &record : body) {
    if (record.signature == CDTEXT && record.bytes.size() > 8) bold.push_back((record.bytes[5] & 0x01) != 0);
  }
  EXPECT_EQ(bold, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(Count(body, CDPARAGRAPH), 2u);
}

// Length 0 is the whole text for AppendText as for SetText and HighlightText.
TEST_F(ChunkOperationsTest, LengthZeroIsTheWholeText) {
  ZarnoRTChunk *chunk = Connect({Text("one"), Paragraph(), Text("two")}, "Text 1");
  ASSERT_EQ(chunk->AppendText("added", 0, nullptr), 0);
  EXPECT_EQ(TextsOf(Body()), (std::vector<std::string>{"one", "added", "two"}));
  ASSERT_EQ(chunk->AppendText("cut", 2, nullptr), 0);
  EXPECT_EQ(TextsOf(Body()), (std::vector<std::string>{"one", "cu", "added", "two"}));

  ZarnoRTChunk *everything = Define("Everything");
  ASSERT_EQ(everything->SetText("Text 4", "whole", 0, nullptr), 0);
  EXPECT_EQ(TextsOf(Body()), (std::vector<std::string>{"one", "cu", "added", "whole"}));
  ASSERT_EQ(everything->HighlightText("whole", 0), 0);
  const std::vector<Record> body = Body();
  EXPECT_EQ(TextsOf(body), (std::vector<std::string>{"one", "cu", "added", "whole"}));
  for (const Record &record : body) {
    if (record.Text() == "whole") {
      EXPECT_EQ(record.bytes[5] & 0x01, 0x01);
    }
  }
}

}  // namespace
