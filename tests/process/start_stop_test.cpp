// Where chunks open and close: one table of chunk definitions and record
// sequences with the records that open a chunk and the records inside one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "corvel/chunk_process.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/xml_generation.h"
#include "engine_records.h"
#include "process/record_view.h"
#include "process/record_walk.h"

namespace {

using namespace engine_test;

// What a walk did: the records (numbered from 1) at which a chunk started
// and the records handed to the record step.
struct WalkTrace {
  // Record numbers at which the start step set chunkStarted.
  std::vector<int> starts;
  // Record numbers whose step set firstRecordNumber to that record's own number, that is, records
  // taken into a chunk.
  std::vector<int> members;
};

// Puts the definition's clause chain on the chunk and makes a walk state for
// `action` over it, its clauses prepared, the way ProcessChunk starts a walk.
std::unique_ptr<ChunkProcessState> StartWalk(LSXLsiSession *session, ZarnoRTItem *item, ZarnoRTChunk *chunk,
                                             const char *definition, uint16_t action) {
  // The chunk's old chain is freed before the new one is set, so each walk of the same chunk runs
  // only its own definition.
  uint32_t simple = 0;
  chunkdef_info *chain = ParseDefinition(session, nullptr, nullptr, definition, &simple);
  EXPECT_NE(chain, nullptr) << definition;
  FreeDefinitionChain(chunk->state->chain);
  chunk->state->chain = chain;
  chunk->state->simpleDefinition = simple;
  auto state = std::make_unique<ChunkProcessState>();
  state->session = session;
  state->writer.session = session;
  state->writer.item = item;
  state->chunk = chunk;
  state->action = action;
  // Matching starts at the first clause of the prepared chain.
  state->firstClause = corvel::PrepareClauseChain(chain, nullptr);
  state->currentClause = state->firstClause;
  return state;
}

// Walks the records with a read action whose record step notes each record
// it is given (action 1 sets the last record number), the way ProcessChunk
// walks them, and notes where chunks start (the start step sets chunkStarted
// and action 1 leaves it).
class Walker {
 public:
  // Members are built in declaration order: session_, then item_ on it, then chunk_ on both, which
  // these initializers rely on.
  Walker() : item_(&session_), chunk_(&session_, &item_) {}

  WalkTrace Walk(const char *definition, const std::vector<Bytes> &records) {
    std::unique_ptr<ChunkProcessState> state =
        StartWalk(&session_, &item_, &chunk_, definition, kActionRecordPositions);
    RecordList list(records);

    WalkTrace trace;
    SessionData *data = session_.data;
    state_ = state.get();
    // The next node is read from state->currentNode after the step. A step that moves currentNode
    // past records it took itself therefore continues the walk from there.
    for (CDRecordNode *node = list.body()->firstNode; node != nullptr; node = state->currentNode->next) {
      state->currentNode = node;
      // Cleared before each record so a value left by the previous step is not counted for this
      // one.
      data->firstRecordNumber = 0;
      data->lastRecordNumber = 0;
      state->chunkStarted = 0;
      ZarnoStatus status = Process_OneCDRecord(node->data, node->signature, node->length, state.get());
      // Every step must succeed; a failure names the definition and the record number.
      EXPECT_EQ(status, 0) << definition << " at record " << state->recordNumber;
      if (state->chunkStarted) trace.starts.push_back(state->recordNumber);
      if (data->firstRecordNumber == state->recordNumber) trace.members.push_back(state->recordNumber);
      // Set after the step, so each step sees the signature of the record before it.
      state->previousSignature = node->signature;
    }
    // Copied before `state` is freed at return.
    finalDepths_ = {state->tableDepth, state->hotspotDepth, state->layerDepth, state->beginDepth};
    // Kept for WalkedDefinitionBecomesCurrent, which compares these 90 bytes.
    std::memcpy(definition_, state->writer.currentParagraphDefinition, sizeof definition_);
    // state_ must not point at the freed state once Walk returns.
    state_ = nullptr;
    return trace;
  }

  // Table, hotspot, layer and begin depths at the end of the last walk.
  std::vector<uint32_t> finalDepths_;
  // The writer's current paragraph definition at the end of the last walk.
  uint8_t definition_[90] = {};

 private:
  ChunkProcessState *state_ = nullptr;
  LSXLsiSession session_;
  ZarnoRTItem item_;
  ZarnoRTChunk chunk_;
};

// One row of the table: a name for failures, the definition, the records, and the expected starts
// and members, numbered from 1.
struct Case {
  const char *name;
  const char *definition;
  std::vector<Bytes> records;
  std::vector<int> starts;
  std::vector<int> members;
};

std::vector<Case> Cases() {
  const Bytes P = Paragraph();
  const Bytes F = Raw(CDFONTTABLE, 6, corvel::CDHeaderForm::kWord);
  // Traced: in the first case the records are P1, a2, table begin 3, cell 4, x5, end 6, P7, begin
  // 8, cell 9, y10, cell 11, z12, end 13, after 14. The second table starts at 8 and keeps its
  // end, 13, as a member. For "Outside Table 1" over a1, begin 2, cell 3, x4, cell 5, y6, end 7,
  // P8, b9, the chunk opens at 1 and closes at the table, then opens again at 8. So 2 to 7 are
  // never members.
  return {
      {"second table, its end inside",
       "Table 2",
       {P, Text("a"), TableBegin(), Cell(0, 0), Text("x"), TableEnd(), P, TableBegin(), Cell(0, 0), Text("y"),
        Cell(0, 1), Text("z"), TableEnd(), Text("after")},
       {8},
       {8, 9, 10, 11, 12, 13}},
      {"a pre-table record opens the table",
       "Table 2",
       {TableBegin(), Cell(0, 0), TableEnd(), P, PreTable(), TableBegin(), Cell(0, 0), Text("y"), TableEnd(),
        Text("after")},
       {5},
       {5, 6, 7, 8, 9}},
      {"rows by the cells' row bytes",
       "Table 1; Row 2",
       {TableBegin(), Cell(0, 0), Text("a"), Cell(0, 1), Text("b"), Cell(1, 0), Text("c"), Cell(1, 1), Text("d"),
        Cell(2, 0), Text("e"), TableEnd()},
       {6},
       {6, 7, 8, 9}},
      {"cells of a nested table do not count as rows",
       "Table 1; Row 2",
       {TableBegin(), Cell(0, 0), TableBegin(true), Cell(0, 0, true), Cell(1, 0, true), Text("n"), TableEnd(true),
        Cell(1, 0), Text("second"), TableEnd()},
       {8},
       {8, 9}},
      {"second graphic ends before the next text",
       "Graphic 2",
       {P, Graphic(), ImageSegment(), Text("between"), Graphic(), ImageHeader(), ImageSegment(), Text("after")},
       {5},
       {5, 6, 7}},
      {"one-record text instances", "Text 2", {P, Text("a"), Text("b"), P, Text("c")}, {3}, {3}},
      {"every text record its own chunk", "Text *", {P, Text("a"), Text("b"), P, Text("c")}, {2, 3, 5}, {2, 3, 5}},
      {"exact text ignores case", "Text 'hello'", {Text("Hello"), Text("hello world"), Text("HELLO")}, {1}, {1}},
      {"text that starts with the match",
       "Text Starts 'hel' *",
       {Text("Hello"), Text("he"), Text("help")},
       {1, 3},
       {1, 3}},
      {"a bracketed hotspot with its end",
       "Hotspot 1",
       {P, Begin(CDHOTSPOTBEGIN), HotspotBegin(2, 0x10), Text("click"), HotspotEnd(), End(CDHOTSPOTEND), Text("after")},
       {2},
       {2, 3, 4, 5, 6}},
      {"a button is a hotspot of type 3",
       "Button 1",
       {HotspotBegin(2), Text("a"), HotspotEnd(), HotspotBegin(3), Text("b"), HotspotEnd(), Text("c")},
       {4},
       {4, 5, 6}},
      {"before the first table",
       "Before Table 1",
       {Text("a"), P, TableBegin(), Cell(0, 0), Text("x"), TableEnd(), Text("b")},
       {1},
       {1, 2}},
      {"after the first table",
       "After Table 1",
       {Text("a"), TableBegin(), Cell(0, 0), Text("x"), TableEnd(), P, Text("b")},
       {6},
       {6, 7}},
      {"nothing lies before paragraph 1", "Before Paragraph 1", {P, Text("a"), P, Text("b")}, {}, {}},
      {"second paragraph up to the next",
       "Paragraph 2",
       {P, Reference(1), Text("a"), P, Reference(1), Text("b"), Text("c"), P, Text("d")},
       {4},
       {4, 5, 6, 7}},
      {"third record", "Record 3", {P, Text("a"), Text("b"), Text("c")}, {3}, {3}},
      {"anchors and rules are one record each", "Anchor 2", {Anchor(), Rule(), Anchor(), Text("x")}, {3}, {3}},
      {"inside a bracketed hotspot: its own records are left out",
       "Inside Hotspot 1",
       {P, Begin(CDHOTSPOTBEGIN), HotspotBegin(2, 0x10), Text("click"), Text("me"), HotspotEnd(), End(CDHOTSPOTEND),
        Text("after")},
       {4},
       {4, 5, 6}},
      {"every paragraph, each end the next one's start",
       "Paragraph *",
       {P, Reference(1), Text("a"), P, Reference(1), Text("b"), P, Reference(1), Text("c"), P, Reference(1),
        Text("d")},
       {1, 4, 7, 10},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"a reference after a hide-when formula is its paragraph's own",
       "Paragraph *",
       {P, Definition(1), Raw(CDPABHIDE, 24, corvel::CDHeaderForm::kWord), Reference(1), Text("a"), P,
        Definition(2), Raw(CDPABHIDE, 24, corvel::CDHeaderForm::kWord), Reference(2), Text("b")},
       {1, 6},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"paragraphs by number",
       "Paragraph 1,2",
       {Definition(1), Reference(1), Text("a"), P, Reference(1), Text("b"), P, Reference(1), Text("c")},
       {1, 4},
       {1, 2, 3, 4, 5, 6}},
      {"an item's font table is no paragraph",
       "Paragraph *",
       {F, Definition(1), Reference(1), Text("a"), P, Reference(1), Text("b")},
       {2, 5},
       {2, 3, 4, 5, 6, 7}},
      {"before the second paragraph of an item that opens with its font table",
       "Before Paragraph 2",
       {F, Definition(1), Reference(1), Text("a"), P, Text("b")},
       {1},
       {1, 2, 3, 4}},
      {"a range of paragraphs",
       "Paragraph 2-3",
       {P, Text("a"), P, Text("b"), P, Text("c"), P, Text("d")},
       {3, 5},
       {3, 4, 5, 6}},
      {"outside a table: its cells stay out",
       "Outside Table 1",
       {Text("a"), TableBegin(), Cell(0, 0), Text("x"), Cell(0, 1), Text("y"), TableEnd(), P, Text("b")},
       {1, 8},
       {1, 8, 9}},
      {"outside the first table: the second is inside",
       "Outside Table 1",
       {Text("a"), TableBegin(), Cell(0, 0), Text("x"), TableEnd(), P, TableBegin(), Cell(0, 0), Text("y"),
        TableEnd(), Text("b")},
       {1, 6},
       {1, 6, 7, 8, 9, 10, 11}},
      {"outside a table with a nested table",
       "Outside Table 1",
       {Text("a"), TableBegin(), Cell(0, 0), TableBegin(true), Cell(0, 0, true), Text("n"), TableEnd(true),
        Text("x"), TableEnd(), Text("b")},
       {1, 10},
       {1, 10}},
      {"outside the second paragraph",
       "Outside Paragraph 2",
       {P, Text("a"), P, Text("b"), Text("b2"), P, Text("c")},
       {1, 6},
       {1, 2, 6, 7}},
      {"outside a table that opens the item",
       "Outside Table 1",
       {TableBegin(), Cell(0, 0), Text("x"), TableEnd(), P, Text("b")},
       {5},
       {5, 6}},
      {"after the first table, past a table nested in it",
       "After Table 1",
       {Text("a"), TableBegin(), Cell(0, 0), TableBegin(true), Cell(0, 0, true), Text("n"), TableEnd(true),
        Text("x"), TableEnd(), Text("b")},
       {10},
       {10}},
      {"after the first table with its pre-table record, past a table nested in it",
       "After Table 1",
       {Text("a"), PreTable(), TableBegin(), Cell(0, 0), TableBegin(true), Cell(0, 0, true), Text("n"),
        TableEnd(true), Text("x"), TableEnd(), Text("b")},
       {11},
       {11}},
      {"the first table with its pre-table record and a table nested in it",
       "Table 1",
       {Text("a"), PreTable(), TableBegin(), Cell(0, 0), TableBegin(true), Cell(0, 0, true), Text("n"),
        TableEnd(true), Text("x"), TableEnd(), Text("b")},
       {2},
       {2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"after the second table, the one nested in the first",
       "After Table 2",
       {Text("a"), TableBegin(), Cell(0, 0), TableBegin(true), Cell(0, 0, true), Text("n"), TableEnd(true),
        Text("x"), TableEnd(), Text("b")},
       {8},
       {8, 9, 10}},
      {"up to the end of the first table, past a table nested in it",
       "Ends With Table 1",
       {Text("a"), TableBegin(), Cell(0, 0), TableBegin(true), Cell(0, 0, true), Text("n"), TableEnd(true),
        Text("x"), TableEnd(), Text("b")},
       {1},
       {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"after the first table, before a second one with a table nested in it",
       "After Table 1",
       {Text("a"), TableBegin(), Cell(0, 0), TableEnd(), Text("x"), TableBegin(), Cell(0, 0), TableBegin(true),
        Cell(0, 0, true), TableEnd(true), TableEnd(), Text("b")},
       {5},
       {5, 6, 7, 8, 9, 10, 11, 12}},
      {"every table",
       "Table *",
       {TableBegin(), Cell(0, 0), TableEnd(), Text("x"), TableBegin(), Cell(0, 0), TableEnd()},
       {1, 5},
       {1, 2, 3, 5, 6, 7}},
  };
}

// Each case gets its own Walker, so no chain, counter or session value carries from one case into
// the next.
TEST(StartStop, TableOfDefinitionsAndRecords) {
  for (const Case &c : Cases()) {
    Walker walker;
    WalkTrace trace = walker.Walk(c.definition, c.records);
    EXPECT_EQ(trace.starts, c.starts) << c.name;
    EXPECT_EQ(trace.members, c.members) << c.name;
  }
}

// Records too short for the fields the matching reads never match and are
// never read past their end (the sanitizer build checks the reads).
TEST(StartStop, ShortRecordsDoNotMatch) {
  // Raw records cut shorter than the fields their matching reads. The last one is given only by a
  // signature number and a length.
  const std::vector<Bytes> records = {
      Raw(CDHOTSPOTBEGIN, 4, corvel::CDHeaderForm::kWord),  // no hotspot type word
      Raw(CDBEGIN, 4, corvel::CDHeaderForm::kByte),         // no bracketed signature
      Raw(CDTABLECELL, 2, corvel::CDHeaderForm::kByte),     // no row byte
      Raw(CDTEXT, 4, corvel::CDHeaderForm::kWord),          // no font id
      Text("he"),
      Raw(CDPABDEFINITION, 200, corvel::CDHeaderForm::kWord),  // longer than the 90-byte definition area
      Raw(CDPABREFERENCE, 2, corvel::CDHeaderForm::kByte),     // no id
      Raw(0xFF68, 4, corvel::CDHeaderForm::kWord),             // no region word
  };
  // These need a field the short records lack.
  for (const char *definition : {"Button 1", "Popup 1", "URLLink 1", "Table 1; Row 1", "Text Starts 'hello'"}) {
    // For these five definitions no start may be found.
    Walker walker;
    EXPECT_TRUE(walker.Walk(definition, records).starts.empty()) << definition;
  }
  // These may match; they must only read within the records.
  for (const char *definition : {"StylizedText 1", "Hotspot *", "Section 'x'", "Text ID 'x'", "NonBlankText 1",
                                 "Inside Hotspot 1", "Paragraph *", "XML *"}) {
    // No start is checked here. Walk still expects status 0 from every record, and the sanitizer
    // build checks that no read runs past a record.
    Walker walker;
    walker.Walk(definition, records);
  }
}

// Ends without their beginnings leave the nesting counters at 0 instead of
// wrapping them, and a later construct is still found.
TEST(StartStop, UnbalancedEndsDoNotWrapTheCounters) {
  Walker walker;
  // Traced: five unmatched ends take records 1 to 5, then a table runs from 6 to 9 and "y" sits at
  // 10. The table is still found as table 1, only its own records are members, and every depth
  // ends at 0.
  WalkTrace trace = walker.Walk("Table 1", {TableEnd(), End(CDLAYER), HotspotEnd(), End(CDHOTSPOTEND), End(CDTEXT),
                                            TableBegin(), Cell(0, 0), Text("x"), TableEnd(), Text("y")});
  EXPECT_EQ(trace.starts, std::vector<int>{6});
  EXPECT_EQ(trace.members, (std::vector<int>{6, 7, 8, 9}));
  EXPECT_EQ(walker.finalDepths_, (std::vector<uint32_t>{0, 0, 0, 0}));
}

// A paragraph definition walked outside tables becomes the writer's current
// definition, cut at the 90-byte area.
TEST(StartStop, WalkedDefinitionBecomesCurrent) {
  Walker walker;
  // A 120-byte definition, longer than the 90-byte area. From byte 4 on, each byte holds its own
  // index, so a copy from a wrong offset would not compare equal.
  Bytes definition = Raw(CDPABDEFINITION, 120, corvel::CDHeaderForm::kWord);
  for (size_t i = 4; i < definition.size(); ++i) definition[i] = static_cast<char>(i);
  walker.Walk("Text 1", {definition, Text("x")});
  // The first 90 bytes of the record, header included, must be the current definition.
  EXPECT_EQ(std::memcmp(walker.definition_, definition.data(), 90), 0);
}

// A rendering's walk takes the rest of the records in a loop of its own once
// its chunk is open and no clause can close it. It must leave the state the
// walk of one record at a time leaves: counters, the writer's paragraph
// state, the item's default text record and the records the rendering runs
// over.
class RenderingWalk {
 public:
  // Where Walk's answer holds `chunkOpen`.
  static constexpr size_t kChunkOpen = 12;

  // The item must have a context, since Walk clears and compares its default text record. The
  // chunk state points at generation_ so the walk can record the last record it generated.
  RenderingWalk() : item_(&session_), chunk_(&session_, &item_) {
    EXPECT_NE(item_.context, nullptr);
    chunk_.state->generationContext = &generation_;
  }
  // Cleared in the destructor body, which runs before generation_ is destroyed, so chunk_ never
  // holds a pointer to a destroyed context.
  ~RenderingWalk() { chunk_.state->generationContext = nullptr; }

  // The state after the records, walked whole (wholeWalk) or one record at a
  // time, the way the walk takes them; the records' nodes by their number.
  std::vector<uint64_t> Walk(const char *definition, RecordList &list, bool wholeWalk) {
    std::unique_ptr<ChunkProcessState> state = StartWalk(&session_, &item_, &chunk_, definition, kActionGenerateXML);
    // Both walks start from the same generation and item state, so any difference comes from the
    // walk alone.
    generation_.lastRecord = nullptr;
    std::memset(item_.context->defaultTextRecord, 0, sizeof item_.context->defaultTextRecord);
    state->currentNode = list.body()->firstNode;
    // The last record walked is kept outside the state. Without this reset, one walk's value would
    // reach the other.
    corvel::ResetLastRecordWalked();
    if (wholeWalk) {
      // The whole walk takes every record through WalkRecords, including the loop it enters once
      // the chunk is open and no clause can close it.
      EXPECT_EQ(corvel::WalkRecords(state.get()), 0) << definition;
    } else {
      // Does around each step what the whole walk must match. The writer's table level rises
      // before a table begin, up to kMaxTableLevel, and falls after a table end, never below 0. So
      // begin and end records are processed at the inner level.
      while (CDRecordNode *node = state->currentNode) {
        if (corvel::IsTableBeginSignature(node->signature) && state->writer.tableLevel < corvel::kMaxTableLevel) {
          ++state->writer.tableLevel;
        }
        EXPECT_EQ(Process_OneCDRecord(node->data, node->signature, node->length, state.get()), 0) << definition;
        if (corvel::IsTableEndSignature(node->signature) && state->writer.tableLevel > 0) --state->writer.tableLevel;
        state->previousSignature = node->signature;
        state->currentNode = node->next;
      }
    }

    // Index 0 holds nullptr, so a null pointer numbers as 0 and records number from 1. A node not
    // in the list numbers as the list's size plus one.
    std::vector<const CDRecordNode *> nodes{nullptr};
    for (const CDRecordNode *node = list.body()->firstNode; node != nullptr; node = node->next) nodes.push_back(node);
    auto number = [&](const CDRecordNode *node) {
      return static_cast<uint64_t>(std::find(nodes.begin(), nodes.end(), node) - nodes.begin());
    };
    // The order of these values fixes their indexes; chunkOpen is the thirteenth, index 12, which
    // is kChunkOpen. Node pointers go in as record numbers, so the walks compare by position.
    std::vector<uint64_t> seen = {state->recordNumber,         state->checkedRecordNumber,
                                  state->previousSignature,    corvel::LastRecordWalked(),
                                  state->recordConsumed,       state->tableDepth,
                                  state->hotspotDepth,         state->layerDepth,
                                  state->beginDepth,           state->preTableSeen,
                                  state->regionFlag,           state->unendedTextBracketEnd,
                                  state->chunkOpen,            state->chunkStarted,
                                  state->textStreamWrittenTo,  state->definitionChanged,
                                  state->referenceChanged,     state->writer.tableLevel,
                                  state->currentClause != nullptr, state->lastClause != nullptr,
                                  number(state->firstGenerationNode), number(generation_.lastRecord)};
    // Fixed-size arrays are appended element by element, each widened to 64 bits, so a difference
    // in any one byte shows.
    seen.insert(seen.end(), std::begin(state->beginStack), std::end(state->beginStack));
    seen.insert(seen.end(), std::begin(state->writer.currentParagraphDefinition),
                std::end(state->writer.currentParagraphDefinition));
    seen.insert(seen.end(), std::begin(state->writer.currentParagraphReference),
                std::end(state->writer.currentParagraphReference));
    seen.insert(seen.end(), std::begin(item_.context->defaultTextRecord), std::end(item_.context->defaultTextRecord));
    return seen;
  }

 private:
  LSXLsiSession session_;
  ZarnoRTItem item_;
  ZarnoRTChunk chunk_;
  XMLGenerationContext generation_{};
};

TEST(StartStop, RenderingWalkLeavesTheStateOfTheRecordByRecordWalk) {
  // Two copies of one raw record that differ only in byte 6, 1 in the first and 2 in the second.
  // Both are placed between the layer's begin and end.
  Bytes region = Raw(0xFF68, 8, corvel::CDHeaderForm::kWord);
  region[6] = 1;
  Bytes regionEnd = region;
  regionEnd[6] = 2;
  const Bytes P = Paragraph();
  // The records cover each kind of state the comparison reads: paragraph definitions and
  // references, a pre-table record with a table and one nested in it, a bracketed hotspot, a type
  // 3 hotspot, a layer, and a CDTEXT begin left without its end.
  const std::vector<Bytes> records = {
      Definition(1), P, Reference(1), Text("a"), PreTable(), TableBegin(), Cell(0, 0), Definition(2), Reference(2),
      Text("in a cell", 2), TableBegin(true), Cell(0, 0, true), Text("nested"), TableEnd(true), TableEnd(), P,
      Reference(1), Begin(CDHOTSPOTBEGIN), HotspotBegin(2, 0x10), Text("click"), HotspotEnd(), End(CDHOTSPOTEND),
      HotspotBegin(3), Text("button", 3, 1), HotspotEnd(), Begin(CDLAYER), region, Text("framed"), regionEnd,
      End(CDLAYER), Definition(3), P, Reference(3), Begin(CDTEXT), Text("bracketed"), Text("last", 4)};
  // Each definition gets a fresh list and two fresh walkers. The record-by-record state is the
  // expected one, and the whole walk over the same list must equal it in every value.
  for (const char *definition : {"Everything", "After Table 2", "After Text 1", "After Paragraph 2", "Starts With Table 1"}) {
    RecordList list(records);
    RenderingWalk byRecord;
    RenderingWalk whole;
    const std::vector<uint64_t> expected = byRecord.Walk(definition, list, false);
    EXPECT_EQ(whole.Walk(definition, list, true), expected) << definition;
    // The chunk must be open at the end, so each definition's comparison covers a walk whose chunk
    // was open.
    EXPECT_EQ(expected[RenderingWalk::kChunkOpen], 1u) << definition << ": the chunk did not open";
  }
}

}  // namespace
