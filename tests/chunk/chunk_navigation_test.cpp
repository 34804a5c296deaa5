// labels: chunk engine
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
    uint32_t a, b;
    uint16_t type;
    uint32_t at;
  } cases[] = {
      {1, 0, 0, kTargetText, 3},    {1, 3, 0, kTargetURLLink, 4}, {1, 4, 0, kTargetText, 5},
      {1, 5, 8, kTargetGraphic, 7}, {0, 0, 6, kTargetGraphic, 7}, {0, 0, 7, kTargetTable, 8},
      {1, 0, 1, 0, 0},              {1, 3, 4, 0, 0},              {0, 0, 12, 0, 0},
      {1, UINT32_MAX, 0, 0, 0},     {0, 0, UINT32_MAX, 0, 0},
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

// The chunk's text, instances joined by "|".
std::string SelectedText(ZarnoRTChunk *chunk) {
  char buffer[256] = {};
  const uint32_t length = chunk->GetText(nullptr, buffer, sizeof buffer, 1, "|");
  return std::string(buffer, length);
}

// A range moves down as a whole: its start and its end, over paragraphs,
// cells and text runs; a start at 1 goes to 0 while the end still selects.
TEST_F(ChunkNavigation, PreviousTargetMovesRanges) {
  const Bytes P = Paragraph();
  const std::vector<Bytes> records = {
      Definition(1), Reference(1), Text("p1"), P, Text("p2"), P, Text("p3"), P, Text("p4"), P,
      TableBegin(),  Cell(0, 0),   Text("c1"), Cell(0, 1), Text("c2"), Cell(0, 2), Text("c3"), Cell(0, 3),
      Text("c4"),    TableEnd(),   P,          Text("t1"), Text("t2", 1, 0x01), Text("t3"), Text("t4")};
  Connect(records, "Everything");
  const struct {
    const char *definition;
    std::vector<std::string> steps;  // the definition after each move down
    std::vector<std::string> texts;  // what it selects then
  } cases[] = {
      {"Paragraph 3-4", {"Paragraph 2-3", "Paragraph 1-2"}, {"p2|p3", "p1|p2"}},
      {"Table 1; Row 1; Column 3-4", {"Table 1; Row 1; Column 2-3", "Table 1; Row 1; Column 1-2"}, {"c2|c3", "c1|c2"}},
      {"Paragraph 6; Text 3-4", {"Paragraph 6; Text 2-3", "Paragraph 6; Text 1-2"}, {"t2|t3", "t1|t2"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.definition);
    ZarnoRTChunk *chunk = Define(c.definition);
    ASSERT_NE(chunk, nullptr);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(chunk->GetPreviousTarget(0), 1);
      EXPECT_EQ(std::string(chunk->definition), c.steps[i]);
      EXPECT_EQ(SelectedText(chunk), c.texts[i]);
    }
    // From a start of 1 the start goes to 0; the end still selects the
    // first instance.
    EXPECT_EQ(chunk->GetPreviousTarget(0), 1);
    chunkdef_info *last = corvel::LastClause(chunk->state->chain);
    EXPECT_EQ(last->rangeStart[0], 0);
    EXPECT_EQ(last->rangeEnd[0], 1);
  }
}

// An item may open with its font table; the table is no paragraph of its
// own, so paragraph 1 is the first one that holds text.
TEST_F(ChunkNavigation, FontTableFirstIsNoParagraph) {
  const Bytes fonts = Raw(CDFONTTABLE, 6, corvel::CDHeaderForm::kWord);
  ZarnoRTChunk *everything = Connect({fonts, Definition(1), Reference(1), Text("one"), Paragraph(), Reference(1),
                                      Text("two")},
                                     "Everything");
  EXPECT_EQ(everything->GetCount("Paragraph"), 2);
  ZarnoRTChunk *first = Define("Paragraph 1");
  EXPECT_EQ(SelectedText(first), "one");
  EXPECT_EQ(first->GetNextTarget(0), 1);
  EXPECT_EQ(SelectedText(first), "two");
  EXPECT_EQ(first->GetNextTarget(0), 0);
  ASSERT_EQ(everything->SetText("Paragraph 2", "changed", 0, nullptr), 0);
  ASSERT_EQ(item_->Save(), 0);
  const std::vector<Record> saved = RecordsOf(Body());
  EXPECT_EQ(TextsOf(saved), (std::vector<std::string>{"one", "changed"}));
  EXPECT_EQ(saved.front().signature, CDFONTTABLE);
}

// Real items that open with their font table: the paragraphs are those of
// the same item without it, by count and by text.
TEST_F(ChunkNavigation, RealItemsOpeningWithTheirFontTable) {
  const std::vector<chunk_test::CorpusValueItem> corpus = chunk_test::CorpusValues();
  if (corpus.empty()) GTEST_SKIP() << "corpus folder cd/ not found; skipping the items that open with a font table";
  size_t checked = 0;
  for (const auto &[name, value] : corpus) {
    const std::vector<uint16_t> signatures = chunk_test::Signatures(value);
    if (signatures.size() < 2 || signatures.front() != CDFONTTABLE) continue;
    SCOPED_TRACE(name);
    // The same value without its first record.
    const size_t fontTable = corvel::PaddedRecordLength(corvel::ReadU16(value.data(), 2 + 2));
    const std::string without = value.substr(0, 2) + value.substr(2 + fontTable);
    int16_t counts[2] = {};
    std::string texts[2][2];
    for (int i = 0; i < 2; ++i) {
      TearDown();
      SetUp();
      ZarnoRTChunk *chunk = Connect(i == 0 ? value : without, "Everything");
      ASSERT_NE(chunk, nullptr);
      counts[i] = chunk->GetCount("Paragraph");
      for (int n = 0; n < 2; ++n) {
        std::vector<char> buffer(1 << 16);
        const std::string definition = "Paragraph " + std::to_string(n + 1);
        texts[i][n].assign(buffer.data(), chunk->GetText(definition.c_str(), buffer.data(), buffer.size(), 1, "|"));
      }
    }
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_EQ(texts[0][0], texts[1][0]);
    EXPECT_EQ(texts[0][1], texts[1][1]);
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no corpus item opens with a font table";
}

// Record numbers past 65,535: a table whose first record is record 65,536
// and a named one after 70,000 records (the item stored in several values)
// are found, counted and navigated to; text runs and the next-target window
// reach them too.
TEST_F(ChunkNavigation, RecordsPast65535) {
  std::vector<Bytes> records = {Definition(1), Reference(1), Text("start")};
  auto paragraphs = [&](size_t until) {
    while (records.size() < until) records.push_back(Paragraph());
  };
  paragraphs(65535);
  Add(&records, NamedTable("Early", "one"));
  paragraphs(70010);
  Add(&records, NamedTable("Prices", "two"));
  records.push_back(Text("last words"));
  std::string bytes;
  for (const Bytes &record : records) {
    bytes.append(record.begin(), record.end());
    if (record.size() & 1) bytes.push_back('\0');
  }
  ASSERT_EQ(record_test::StoreCorpusItem({"long", bytes}, note_, "Body"), 0);
  ASSERT_GT(Body().size(), 1u);
  item_ = std::make_unique<ZarnoRTItem>(&session_);
  ASSERT_EQ(item_->ConnectBackend(note_, "Body", 0), 0);

  ZarnoRTChunk *everything = Define("Everything");
  EXPECT_EQ(everything->GetCount("Table"), 2);
  EXPECT_EQ(everything->FindNamedChunk(1, "Table", "Prices", 6, "EXACT", nullptr), 2);
  EXPECT_EQ(everything->FindNamedChunk(1, "Table", "Early", 5, "EXACT", nullptr), 1);
  EXPECT_EQ(everything->FindTextChunk(1, "last", 4, "STARTS", ""), 4);
  ZarnoRTChunk *second = Define("Table 2");
  EXPECT_EQ(second->Exists(), 1);
  EXPECT_EQ(SelectedText(second), "two");
  EXPECT_EQ(second->FindNamedChunk(0, "Table", "Prices", 6, "EXACT", nullptr), 0);
  ZarnoRTChunk *first = Define("Table 1");
  EXPECT_EQ(first->Exists(), 1);
  EXPECT_EQ(first->FindNamedChunk(0, "Table", "Prices", 6, "EXACT", nullptr), 2);
  EXPECT_EQ(first->GetNextTarget(0), 1);
  EXPECT_STREQ(first->definition, "Table 2");

  // The first element after record 65,535: the first table's begin record
  // (after its bracketed pre-table records).
  const uint32_t tableBegin = 65536 + 4;
  session_.data->firstRecordNumber = 0;
  EXPECT_EQ(FindNextTarget(everything, 1, 65535, 0), kTargetTable);
  EXPECT_EQ(session_.data->firstRecordNumber, tableBegin);
  EXPECT_EQ(FindNextTarget(everything, 1, 65535, tableBegin), 0);
  EXPECT_EQ(FindNextTarget(everything, 0, 0, tableBegin), kTargetText);
}

// A loop over the instances ends where the chunk can move no further: a
// chunk that still exists at the largest instance number (everything before
// a paragraph that is not there) or at 0 (everything outside a table that is
// not there) says 0 when it cannot move on, instead of staying where it is
// and saying 1 for ever.
TEST_F(ChunkNavigation, LoopsOverInstancesEnd) {
  Connect({Definition(1), Reference(1), Text("one"), Paragraph(), Reference(1), Text("two")}, "Everything");
  const struct {
    const char *definition;
    bool forward;
    int moves;         // calls that say 1
    const char *last;  // the definition then
  } cases[] = {
      {"Before Paragraph 2", true, 65533, "Before Paragraph 65535"},
      {"Outside Table 2", false, 2, "Outside Table 0"},
      {"Text 1", true, 1, "Text 3"},
      {"Text 2", false, 1, "Text 0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.definition);
    ZarnoRTChunk *chunk = Define(c.definition);
    int moves = 0;
    while (c.forward ? chunk->GetNextTarget(0) : chunk->GetPreviousTarget(0)) {
      if (++moves > 65535) {
        ADD_FAILURE() << "the loop does not end";
        break;
      }
    }
    EXPECT_EQ(moves, c.moves);
    EXPECT_STREQ(chunk->definition, c.last);
  }
  // Asked again where it cannot move, a chunk stays and says 0.
  for (const char *definition : {"Before Paragraph 65535", "Text 65535", "Outside Table 0"}) {
    SCOPED_TRACE(definition);
    ZarnoRTChunk *chunk = Define(definition);
    EXPECT_EQ(definition[0] == 'O' ? chunk->GetPreviousTarget(0) : chunk->GetNextTarget(0), 0);
    EXPECT_STREQ(chunk->definition, definition);
  }
}

// The last instance and the count of instances, from clauses of every kind
// of range and relation, on the three tables and two graphics.
TEST_F(ChunkNavigation, LastTargetsAndCounts) {
  ZarnoRTChunk *everything = Connect(ThreeTables(), "Everything");
  const struct {
    const char *definition;
    int found;
    const char *last;
  } lasts[] = {
      {"Table 1", 1, "Table 3"},
      {"Table 65535", 1, "Table 3"},
      {"Table 0", 1, "Table 3"},
      {"Table 2-3", 1, "Table 3"},
      {"Table 1-65535", 1, "Table 3-65535"},
      {"Table 1,3", 1, "Table 3,5"},
      {"Table 5,2", 1, "Table 6,3"},
      {"Graphic 1,70,2-4", 1, "Graphic 2,71,3-4"},
      {"Graphic 9", 1, "Graphic 2"},
      {"Field 4", 0, "Field 0"},
      {"Table 2; Row 1", 1, "Table 2; Row 1"},
      {"Table 1; Text 3", 1, "Table 1; Text 1"},
      {"Outside Table 1", 1, "Outside Table 65534"},
      {"Paragraph 1", 1, "Paragraph 1"},
  };
  for (const auto &c : lasts) {
    SCOPED_TRACE(c.definition);
    ZarnoRTChunk *chunk = Define(c.definition);
    EXPECT_EQ(chunk->GetLastTarget(0), c.found);
    EXPECT_STREQ(chunk->definition, c.last);
    EXPECT_EQ(session_.data->firstRecordNumber, 0u);
  }
  const struct {
    const char *element;
    int16_t count;
  } counts[] = {
      {"Table", 3},     {"Table 3", 3},      {"Table 4", 0},     {"Table 0", 0},       {"Table 2,1", 4},
      {"Table 2,70", 3}, {"Table 1-3", 3},   {"Graphic 2-9", 2}, {"Table 32767", 0},   {"Text", 5},
      {"Paragraph", 1}, {"Table 1; Row", 1},
  };
  for (const auto &c : counts) {
    SCOPED_TRACE(c.element);
    EXPECT_EQ(everything->GetCount(c.element), c.count);
    EXPECT_EQ(session_.data->firstRecordNumber, 0u);
  }
}

// GetCount and GetLastTarget walk the item once: twice the tables, about
// twice the records walked (a walk for each instance walked the square of
// them, and a clause that starts at 65,535 walked the item once for each
// number down to the last table).
TEST_F(ChunkNavigation, CountAndLastTargetWalkTheItemOnce) {
  uint64_t walked[2][2] = {};
  size_t records[2] = {};
  for (int size = 0; size < 2; ++size) {
    TearDown();
    SetUp();
    std::vector<Bytes> items = {Definition(1), Reference(1), Text("start")};
    const int tables = 100 << size;
    for (int i = 0; i < tables; ++i) Add(&items, NamedTable("", "cell"));
    records[size] = items.size();
    ZarnoRTChunk *everything = Connect(items, "Everything");
    uint64_t start = session_.data->recordsWalked;
    EXPECT_EQ(everything->GetCount("Table"), tables);
    walked[size][0] = session_.data->recordsWalked - start;
    ZarnoRTChunk *high = Define("Table 65535");
    start = session_.data->recordsWalked;
    EXPECT_EQ(high->GetLastTarget(0), 1);
    EXPECT_EQ(std::string(high->definition), "Table " + std::to_string(tables));
    walked[size][1] = session_.data->recordsWalked - start;
  }
  for (int method = 0; method < 2; ++method) {
    SCOPED_TRACE(method == 0 ? "GetCount" : "GetLastTarget");
    EXPECT_LE(walked[1][method], walked[0][method] * 5 / 2) << walked[0][method] << " then " << walked[1][method];
    EXPECT_LE(walked[1][method], 3 * records[1]);
  }
}

// Counting on real items agrees with the records: tables (nested ones are
// tables of their own), fields and graphics.
TEST_F(ChunkNavigation, CountsOfRealItems) {
  const std::vector<chunk_test::CorpusValueItem> corpus = chunk_test::CorpusValues();
  if (corpus.empty()) GTEST_SKIP() << "corpus folder cd/ not found; skipping the counts of real items";
  size_t checked = 0;
  for (const auto &[name, value] : corpus) {
    if (name.find("_Fonts_") != std::string::npos) continue;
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
    SCOPED_TRACE(name);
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
