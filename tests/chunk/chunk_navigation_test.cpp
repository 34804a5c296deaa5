// labels: chunk
//
// Navigation, counting and finding: the chunk methods that move a chunk
// between instances, count instances and find them by name or text, on
// fixtures and on real items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../foundation/corpus_items.h"
#include "chunk_fixture.h"
#include "corvel/chunk_tables.h"
#include "corvel/target_finding.h"

namespace {

using namespace engine_test;
using chunk_test::Add;
using chunk_test::NamedTable;

class ChunkNavigation : public chunk_test::ChunkOnNote {};

// Text, three tables (the second named Prices, the third unnamed), two
// graphics between them.
std::vector<Bytes> ThreeTables() {
  std::vector<Bytes> records = {Definition(1), Reference(1), Text("Intro")};
  Add(&records, NamedTable("Summary", "one"));
  records.push_back(Graphic());
  Add(&records, NamedTable("Prices", "two"));
  records.push_back(Graphic());
  Add(&records, NamedTable("", "three"));
  records.push_back(Text("end"));
  return records;
}

TEST_F(ChunkNavigation, ExistsLeavesNoStatus) {
  ZarnoRTChunk *chunk = Connect(ThreeTables(), "Table 3");
  EXPECT_EQ(chunk->Exists(), 1);
  ZarnoRTChunk *missing = Define("Table 4");
  EXPECT_EQ(missing->Exists(), 0);
  EXPECT_EQ(missing->status, 0);
}

TEST_F(ChunkNavigation, MovingBetweenInstances) {
  ZarnoRTChunk *chunk = Connect(ThreeTables(), "Table 1");
  EXPECT_EQ(chunk->GetNextTarget(0), 1);
  EXPECT_STREQ(chunk->definition, "Table 2");
  EXPECT_EQ(chunk->GetNextTarget(0), 1);
  EXPECT_EQ(chunk->GetNextTarget(0), 0);  // past the last: moved all the same
  EXPECT_STREQ(chunk->definition, "Table 4");
  EXPECT_EQ(chunk->status, 0);

  ZarnoRTChunk *first = Define("Graphic 1");
  EXPECT_EQ(first->GetPreviousTarget(0), 0);
  EXPECT_EQ(first->state->chain->rangeStart[0], 0);
  EXPECT_EQ(first->GetPreviousTarget(0), 0);  // no further than 0
  EXPECT_EQ(first->state->chain->rangeStart[0], 0);

  // A range moves as a whole; a clause for every instance does not move.
  ZarnoRTChunk *range = Define("Text 2-4");
  EXPECT_EQ(range->GetNextTarget(0), 1);
  EXPECT_EQ(range->state->chain->rangeStart[0], 3);
  EXPECT_EQ(range->state->chain->rangeEnd[0], 5);
  ZarnoRTChunk *every = Define("Table *");
  const std::string before = every->definition;
  EXPECT_EQ(every->GetNextTarget(0), 0);
  EXPECT_EQ(before, every->definition);
}

TEST_F(ChunkNavigation, LastTarget) {
  ZarnoRTChunk *chunk = Connect(ThreeTables(), "Table 1");
  EXPECT_EQ(chunk->GetLastTarget(0), 1);
  EXPECT_STREQ(chunk->definition, "Table 3");
}

TEST_F(ChunkNavigation, LastTargetWithoutInstances) {
  ZarnoRTChunk *chunk = Connect({Definition(1), Reference(1), Text("plain")}, "Table 1");
  EXPECT_EQ(chunk->GetLastTarget(0), 0);
  EXPECT_EQ(chunk->state->chain->rangeStart[0], 0);
}

TEST_F(ChunkNavigation, Counting) {
  ZarnoRTChunk *everything = Connect(ThreeTables(), "Everything");
  const std::string definition = everything->definition;
  struct Case {
    const char *element;
    int16_t count;
  } cases[] = {{"Table", 3}, {"Graphic", 2}, {"Table 2", 3}, {"Field", 0}, {"Nonsense", -1}, {"Table *", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.element);
    EXPECT_EQ(everything->GetCount(c.element), c.count);
    // The chain, the target type and the definition are as before.
    EXPECT_EQ(everything->state->chain->next, nullptr);
    EXPECT_EQ(everything->targetType, 0);
    EXPECT_EQ(definition, everything->definition);
  }
  EXPECT_EQ(everything->GetCount(nullptr), -1);
  // An element that does not fit the scratch area with its " 1" is refused.
  EXPECT_EQ(everything->GetCount(std::string(4094, 'x').c_str()), -1);

  ZarnoRTChunk *table = Define("Table 2");
  EXPECT_EQ(table->GetCount("Row"), 1);
}

TEST_F(ChunkNavigation, FindDefinitionAndMatchWord) {
  ZarnoRTChunk *chunk = Connect(ThreeTables(), "Table *");
  EXPECT_EQ(chunk->FindNamedChunk(1, "Table", "Prices", 6, "EXACT", nullptr), 0);
  EXPECT_EQ(chunk->status, corvel::kErrorBadArgument);
  ZarnoRTChunk *inside = Define("Inside Table 1");
  EXPECT_EQ(inside->FindNamedChunk(1, "Table", "Prices", 6, "EXACT", nullptr), 0);
  EXPECT_EQ(inside->status, corvel::kErrorBadArgument);
  ZarnoRTChunk *everything = Define("Everything");
  EXPECT_EQ(everything->FindNamedChunk(1, "Table", "Prices", 6, nullptr, nullptr), 0);
  EXPECT_EQ(everything->status, corvel::kErrorBadArgument);
  EXPECT_EQ(everything->FindTextChunk(1, "two", 3, nullptr, ""), 0);
  EXPECT_EQ(everything->status, corvel::kErrorBadArgument);
}

TEST_F(ChunkNavigation, FindNamedTables) {
  ZarnoRTChunk *everything = Connect(ThreeTables(), "Everything");
  struct Case {
    const char *name;
    const char *word;
    uint16_t found;
  } cases[] = {{"Prices", "EXACT", 2}, {"prices", "entire", 2}, {"Pri", "STARTS", 2}, {"ces", "ENDS", 2},
               {"umm", "SUBSTR", 1},   {"Pri", "EXACT", 0},    {"Nothing", "SUBSTR", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.word);
    EXPECT_EQ(everything->FindNamedChunk(1, "Table", c.name, static_cast<uint16_t>(std::strlen(c.name)), c.word,
                                         nullptr),
              c.found);
  }
  // After the first table: the chunk After Table 1 looked inside, or the
  // chunk Table 1 looked after.
  ZarnoRTChunk *after = Define("After Table 1");
  EXPECT_EQ(after->FindNamedChunk(1, "Table", "Prices", 6, "EXACT", nullptr), 2);
  EXPECT_EQ(after->FindNamedChunk(1, "Table", "Summary", 7, "EXACT", nullptr), 0);
  ZarnoRTChunk *first = Define("Table 1");
  EXPECT_EQ(first->FindNamedChunk(0, "Table", "Prices", 6, "EXACT", nullptr), 2);
  EXPECT_EQ(first->FindNamedChunk(0, "Table", "Summary", 7, "EXACT", nullptr), 0);
  EXPECT_EQ(first->FindNamedChunk(1, "Table", "Summary", 7, "EXACT", nullptr), 1);
}

TEST_F(ChunkNavigation, FindTextRuns) {
  std::vector<Bytes> records = {Definition(1), Reference(1), Text("plain"), Text("abcabc"),
                                Text("bold", 1, 0x01), Text("bold again", 1, 0x01)};
  ZarnoRTChunk *everything = Connect(records, "Everything");
  EXPECT_EQ(everything->FindTextChunk(1, "abc", 3, "ENDS", ""), 2);
  EXPECT_EQ(everything->FindTextChunk(1, "abcabc", 6, "EXACT", ""), 2);
  EXPECT_EQ(everything->FindTextChunk(1, "abc", 3, "EXACT", ""), 0);
  EXPECT_EQ(everything->FindTextChunk(1, "bold", 4, "STARTS", "Bold"), 3);
  EXPECT_EQ(everything->FindTextChunk(1, "again", 5, "SUBSTR", "Bold"), 4);
  EXPECT_EQ(everything->FindTextChunk(1, "plain", 5, "EXACT", "Bold"), 0);
  // The event word matches every run the filter lets through.
  EXPECT_EQ(everything->FindTextChunk(1, "", 0, "EVENT", "Bold"), 3);
}

// A window starting at record 0 (never counted) or ending there finds
// nothing; neither does a kind that has no name record.
TEST(TargetFinding, EmptyWindowsAndUnnamedKinds) {
  LSXLsiSession session;
  ZarnoRTChunk chunk(&session, nullptr);
  FontOverride overrides[2];
  FontOverrideMask masks[2];
  EXPECT_EQ(FindTextChunkInternal(&chunk, 1, 0, 5, "x", 1, kMatchExact, overrides, masks), 0);
  EXPECT_EQ(FindNamedChunkInternal(&chunk, 1, 1, 0, "x", 1, kMatchExact, kTargetTable, nullptr), 0);
  EXPECT_EQ(FindNamedChunkInternal(&chunk, 1, 1, 5, "x", 1, kMatchExact, kTargetSection, nullptr), 0);
}

TEST_F(ChunkNavigation, NamesFromDamagedOrShortRecords) {
  // A name record claiming more than it holds, and a button record shorter
  // than its fixed part, name nothing.
  Bytes damaged = chunk_test::IdName("Prices");
  corvel::WriteU16(damaged.data(), 4, 200);
  Bytes shortButton = Header(corvel::CDHeaderForm::kWord, CDBUTTON, 10);
  Bytes button = Header(corvel::CDHeaderForm::kWord, CDBUTTON, 16 + 2);
  button[16] = 'O';
  button[17] = 'K';
  std::vector<Bytes> records = {Definition(1), Reference(1),     Begin(CDPRETABLE), PreTable(),
                                damaged,       End(CDPRETABLE),  TableBegin(),      Cell(0, 0),
                                Text("t"),     TableEnd(),       Begin(CDBUTTON),   shortButton,
                                End(CDBUTTON), Begin(CDBUTTON),  button,            End(CDBUTTON),
                                Text("end")};
  ZarnoRTChunk *everything = Connect(records, "Everything");
  EXPECT_EQ(everything->FindNamedChunk(1, "Table", "Prices", 6, "SUBSTR", nullptr), 0);
  EXPECT_EQ(everything->FindNamedChunk(1, "Button", "OK", 2, "EXACT", nullptr), 2);
  EXPECT_EQ(everything->FindNamedChunk(1, "Button", "", 0, "STARTS", nullptr), 2);
}

TEST_F(ChunkNavigation, NextTargetWindows) {
  std::vector<Bytes> records = {Definition(1),     Reference(1), Text("a"),   HotspotBegin(11, 0x1000),
                                Text("link"),      HotspotEnd(), Graphic(),   TableBegin(),
                                Cell(0, 0),        Text("b"),    TableEnd(),  Text("")};
  ZarnoRTChunk *chunk = Connect(records, "Everything");
  struct Case {
    int bounded;
    uint16_t a, b;
    uint16_t type;
    uint16_t at;
  } cases[] = {
      {1, 0, 0, kTargetText, 3},    {1, 3, 0, kTargetURLLink, 4}, {1, 4, 0, kTargetText, 5},
      {1, 5, 8, kTargetGraphic, 7}, {0, 0, 6, kTargetGraphic, 7}, {0, 0, 7, kTargetTable, 8},
      {1, 0, 1, 0, 0},              {1, 3, 4, 0, 0},              {0, 0, 12, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.bounded) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
    session_.data->firstRecordNumber = 0;
    EXPECT_EQ(FindNextTarget(chunk, c.bounded, c.a, c.b), c.type);
    if (c.type != 0) {
      EXPECT_EQ(session_.data->firstRecordNumber, c.at);
    }
  }
}

// Counting on real items agrees with the records: tables (nested ones are
// tables of their own), fields and graphics.
TEST_F(ChunkNavigation, CountsOfRealItems) {
  const std::string dir = record_test::CorpusCdDir();
  if (dir.empty()) GTEST_SKIP() << "corpus folder cd/ not found; skipping the counts of real items";
  size_t checked = 0;
  for (const record_test::CorpusItem &corpus : record_test::LoadCorpusItems(dir)) {
    if (corpus.records.size() + 2 > corvel::kItemValueLimit) continue;
    if (corpus.name.find("_Fonts_") != std::string::npos) continue;
    const std::string value = chunk_test::CorpusValue(corpus.records);
    int tables = 0, graphics = 0, fields = 0;
    for (uint16_t signature : chunk_test::Signatures(value)) {
      if (signature == CDTABLEBEGIN || signature == CDNESTEDTABLEBEGIN) {
        ++tables;
      } else if (signature == CDGRAPHIC) {
        ++graphics;
      } else if (signature == CDFIELD) {
        ++fields;
      }
    }
    SCOPED_TRACE(corpus.name);
    TearDown();
    SetUp();
    ZarnoRTChunk *chunk = Connect(value, "Everything");
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->GetCount("Table"), tables);
    EXPECT_EQ(chunk->GetCount("Graphic"), graphics);
    EXPECT_EQ(chunk->GetCount("Field"), fields);
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

}  // namespace
