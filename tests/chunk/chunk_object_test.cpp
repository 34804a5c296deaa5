// labels: chunk foundation
//
// The chunk object, its state record, sub-chunks and zooming.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "corvel/database_helpers.h"
#include "corvel/memory_tracker.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "notes_standin.h"

namespace {

// A chunk of no item with the parsed definition, as DefineChunk makes one.
ZarnoRTChunk *MakeChunk(LSXLsiSession *session, const char *definition) {
  // The chunk is built with no item and joins the session's chunk list in its constructor, so a
  // failed parse must delete it before returning null; otherwise an unusable chunk would stay
  // linked in the session.
  auto *chunk = new ZarnoRTChunk(session, nullptr);
  chunk->state->chain = ParseDefinition(session, nullptr, nullptr, definition, &chunk->state->simpleDefinition);
  if (chunk->state->chain == nullptr) {
    delete chunk;
    return nullptr;
  }
  // The stored definition is the rendered chain, not the caller's text, so "table 1" is kept as
  // "Table 1" and 'Intro' as "Intro" with double quotes.
  std::string text;
  corvel::RenderDefinition(chunk->state->chain, &text);
  // The buffer is sized size() + 1 so that the terminating NUL is copied along with the text.
  chunk->definition = new char[text.size() + 1];
  std::memcpy(chunk->definition, text.c_str(), text.size() + 1);
  // The target type comes from the last clause of the chain, so "Table 3; Row 2" targets a row (5)
  // and not the table (1).
  chunk->targetType = corvel::LastClause(chunk->state->chain)->targetType;
  return chunk;
}

// Walks the session's tracked-block list and counts the blocks still in use; the tests use this to
// show that deleting a chunk releases every block it holds.
size_t BlocksInUse(const LSXLsiSession &session) {
  size_t count = 0;
  for (TrackedBlock *block = session.data->trackedBlocks; block != nullptr; block = block->next) {
    if (block->InUse()) ++count;
  }
  return count;
}

// Every constructed chunk is linked into session.chunks and deletion unlinks it, so this count
// shows how many chunks are alive.
size_t ChunkCount(const LSXLsiSession &session) {
  size_t count = 0;
  for (ZarnoRTChunk *chunk = session.chunks; chunk != nullptr; chunk = chunk->next) ++count;
  return count;
}

// Copies the text into a new[] buffer, the same form the zoom tests release with delete[] before
// replacing unzoomedDefinition.
char *HeapText(const char *text) {
  char *copy = new char[std::strlen(text) + 1];
  std::strcpy(copy, text);
  return copy;
}

// Accent sensitivity is the only search flag on by default, so the other five flags must sum to 0;
// a chunk without a chain has no definition to return, and a null chunk is accepted too.
TEST(ChunkObject, NewChunkHasItsDefaults) {
  LSXLsiSession session;
  ZarnoRTChunk chunk(&session, nullptr);
  EXPECT_EQ(chunk.accentSensitive, 1);
  EXPECT_EQ(chunk.caseSensitive + chunk.regularExpression + chunk.searchWordBoundaries +
                chunk.setImpliedProperties + chunk.textWildcards,
            0);
  EXPECT_EQ(chunk.insertionPosition, 1u);
  EXPECT_EQ(chunk.status, 0);
  EXPECT_EQ(chunk.secondaryStatus, 0);
  ASSERT_NE(chunk.state, nullptr);
  EXPECT_EQ(chunk.state->signature, 2633);
  EXPECT_EQ(chunk.state->chain, nullptr);
  EXPECT_EQ(chunk.state->simpleDefinition, 0u);
  EXPECT_EQ(session.chunks, &chunk);
  EXPECT_EQ(GetChunkDefFromChunk(&chunk), nullptr);
  EXPECT_EQ(GetChunkDefFromChunk(nullptr), nullptr);
}

// Deleting an item's default chunk clears item->defaultChunk, while the item itself stays in
// session.items until it is deleted.
TEST(ChunkObject, DeletingTheDefaultChunkLeavesTheItemWithoutOne) {
  LSXLsiSession session;
  ZarnoRTItem *item = new ZarnoRTItem(&session);
  item->defaultChunk = new ZarnoRTChunk(&session, item);
  delete item->defaultChunk;
  EXPECT_EQ(item->defaultChunk, nullptr);
  EXPECT_EQ(session.items, item);

  // Detached from its item, the chunk still is the item's default chunk.
  item->defaultChunk = new ZarnoRTChunk(&session, nullptr);
  delete item->defaultChunk;
  EXPECT_EQ(item->defaultChunk, nullptr);
  delete item;
  EXPECT_EQ(session.items, nullptr);
}

// Fills the chunk with every kind of resource its state can own (tracked blocks, heap texts, an
// image list and platform memory), then checks that one delete releases all of them.
TEST(ChunkObject, DeletingAChunkReleasesEverythingItOwns) {
  LSXLsiSession session;
  ZarnoRTChunk *chunk = MakeChunk(&session, "Section 'Intro' 2; Graphic *");
  ASSERT_NE(chunk, nullptr);
  chunkstate_info *state = chunk->state;
  state->sortRows = static_cast<sortrow_info *>(ZARNO_ALLOCATE(&session, 3 * sizeof(sortrow_info), 1));
  for (int i = 0; i < 3; ++i) {
    state->sortRows[i].key = ZARNO_ALLOCATE_STRING(&session, "key", 0);
    ASSERT_NE(state->sortRows[i].key, nullptr);
  }
  state->sortRowCount = 3;
  // One block for the sortRows array plus one block per key string gives 1 + 3 = 4 blocks in use.
  EXPECT_EQ(BlocksInUse(session), 4u);

  // Each image is pushed onto the front of mimeImages, giving a two-node list whose picture and
  // contentId are heap buffers.
  for (int i = 0; i < 2; ++i) {
    auto *image = new MimeImageList();
    image->picture = new uint8_t[16]();
    image->size = 16;
    image->contentId = HeapText("part@example");
    image->next = state->mimeImages;
    state->mimeImages = image;
  }
  // Only slots 0 and 5 are filled, so deletion meets both filled and null event strings.
  chunk->eventStrings[0] = HeapText("target");
  chunk->eventStrings[5] = HeapText("anchor");
  chunk->unzoomedDefinition = HeapText("Everything");
  // Once a chain is set, GetChunkDefFromChunk returns that same chain pointer.
  EXPECT_EQ(GetChunkDefFromChunk(chunk), state->chain);

  // Engine cache blocks of platform memory, one of them locked, one slot empty.
  NotesStandInStats before{};
  // The platform memory totals are sampled before allocating, so the totals taken after the delete
  // can be compared with them.
  NotesStandInMemoryStats(&before);
  // The condition i + 1 < kEngineCacheSlots fills every slot except the last, which leaves one
  // empty handle for deletion to pass over.
  for (size_t i = 0; i + 1 < corvel::kEngineCacheSlots; ++i) {
    ASSERT_EQ(NotesAllocateMemory(0x8000, 64, &state->engineCaches[i]), 0);
  }
  // Only the first cache is locked and its address recorded, so lockedMemory can return to its
  // earlier value only if deletion unlocks it.
  state->engineCacheAddresses[0] = NotesLockMemory(state->engineCaches[0]);

  delete chunk;
  EXPECT_EQ(BlocksInUse(session), 0u);
  EXPECT_EQ(session.chunks, nullptr);
  NotesStandInStats after{};
  NotesStandInMemoryStats(&after);
  // Equal totals mean every engine cache was freed and the locked one was unlocked.
  EXPECT_EQ(after.memory, before.memory);
  EXPECT_EQ(after.lockedMemory, before.lockedMemory);
}

// FreeImageList sets the list head to null, so the second call finds nothing to free.
TEST(ChunkObject, ImageListIsFreedOnDemand) {
  chunkstate_info state;
  state.mimeImages = new MimeImageList();
  state.mimeImages->picture = new uint8_t[4]();
  state.FreeImageList();
  EXPECT_EQ(state.mimeImages, nullptr);
  state.FreeImageList();
}

// A sub-chunk's definition is the parent's rendered chain followed by the new clause, and its
// target type comes from that last clause.
TEST(SubChunk, CopiesTheClausesWithTheirMatchText) {
  LSXLsiSession session;
  ZarnoRTChunk *parent = MakeChunk(&session, "Section 'Intro' 2");
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->state->simpleDefinition, 1u);
  ZarnoRTChunk *sub = parent->DefineSubChunk("Table 1");
  ASSERT_NE(sub, nullptr);
  EXPECT_STREQ(sub->definition, "Section \"Intro\" 2; Table 1");
  EXPECT_EQ(sub->targetType, 1);
  EXPECT_EQ(sub->state->simpleDefinition, 1u);
  ASSERT_NE(sub->state->chain, nullptr);
  EXPECT_EQ(sub->state->chain->matchMode, kMatchExact);
  ASSERT_NE(sub->state->chain->matchText, nullptr);
  // The sub-chunk's first clause holds its own copy of the match text, not the parent's pointer.
  EXPECT_NE(sub->state->chain->matchText, parent->state->chain->matchText);
  EXPECT_STREQ(sub->state->chain->matchText, "Intro");
  EXPECT_STREQ(parent->definition, "Section \"Intro\" 2");
  // The parent's chain is still a single clause, because the new clause is added only to the copy.
  EXPECT_EQ(parent->state->chain->next, nullptr);

  // A range such as 1-3 makes the definition not simple, even though the parent's definition was
  // simple.
  ZarnoRTChunk *ranged = parent->DefineSubChunk("Graphic 1-3");
  ASSERT_NE(ranged, nullptr);
  EXPECT_EQ(ranged->state->simpleDefinition, 0u);
  // Parent, sub and ranged are the only three chunks alive.
  EXPECT_EQ(ChunkCount(session), 3u);
  delete ranged;
  delete sub;
  delete parent;
}

// A Row clause is accepted only after a Table clause, so the same sub-definition works under the
// table chunk and is refused under the section chunk.
TEST(SubChunk, RefusedDefinitionsMakeNoChunk) {
  LSXLsiSession session;
  ZarnoRTChunk *table = MakeChunk(&session, "Table 3");
  ZarnoRTChunk *section = MakeChunk(&session, "Section 1");
  ASSERT_NE(table, nullptr);
  ASSERT_NE(section, nullptr);
  ZarnoRTChunk *row = table->DefineSubChunk("Row 2");
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->definition, "Table 3; Row 2");
  EXPECT_EQ(row->targetType, 5);
  EXPECT_EQ(section->DefineSubChunk("Row 2"), nullptr);
  EXPECT_EQ(section->DefineSubChunk("Nonsense"), nullptr);
  EXPECT_EQ(section->DefineSubChunk(nullptr), nullptr);
  // Table, section and row are the only chunks alive, so none of the three refused calls left a
  // chunk behind.
  EXPECT_EQ(ChunkCount(session), 3u);
  delete row;
  delete section;
  delete table;
}

TEST(Zoom, InAndOutReturnToTheRememberedChain) {
  LSXLsiSession session;
  ZarnoRTChunk *chunk = MakeChunk(&session, "table 1");
  ASSERT_NE(chunk, nullptr);
  // ZoomIn appends the clause to the current chain and saves the definition from before the zoom;
  // the clause's "*" makes the definition not simple.
  EXPECT_EQ(chunk->ZoomIn("Row *"), 1);
  EXPECT_STREQ(chunk->definition, "Table 1; Row *");
  EXPECT_STREQ(chunk->unzoomedDefinition, "Table 1");
  EXPECT_EQ(chunk->targetType, 5);
  EXPECT_EQ(chunk->state->simpleDefinition, 0u);
  // A second zoom keeps the first saved definition, so a single ZoomOut returns to the original
  // "Table 1".
  EXPECT_EQ(chunk->ZoomIn("Column 3"), 1);
  EXPECT_STREQ(chunk->definition, "Table 1; Row *; Column 3");
  EXPECT_STREQ(chunk->unzoomedDefinition, "Table 1");

  // A refused zoom changes nothing.
  EXPECT_EQ(chunk->ZoomIn("Inside Nonsense"), 0);
  EXPECT_STREQ(chunk->definition, "Table 1; Row *; Column 3");

  // ZoomOut rebuilds the chain from the saved text, restoring a single clause, target type 1 and a
  // simple definition, and then clears the saved text.
  chunk->ZoomOut();
  EXPECT_STREQ(chunk->definition, "Table 1");
  EXPECT_EQ(chunk->unzoomedDefinition, nullptr);
  EXPECT_EQ(chunk->targetType, 1);
  EXPECT_EQ(chunk->state->simpleDefinition, 1u);
  EXPECT_EQ(chunk->state->chain->next, nullptr);
  chunk->ZoomOut();  // not zoomed: nothing happens
  EXPECT_STREQ(chunk->definition, "Table 1");
  delete chunk;
}

// Even a refused first zoom saves unzoomedDefinition, while definition stays as it was.
TEST(Zoom, FailedFirstZoomStillRemembersTheChain) {
  LSXLsiSession session;
  ZarnoRTChunk *chunk = MakeChunk(&session, "Section 2");
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->ZoomIn("Row 1"), 0);
  EXPECT_STREQ(chunk->unzoomedDefinition, "Section 2");
  EXPECT_STREQ(chunk->definition, "Section 2");
  // Unchanged definition: zooming out only forgets the remembered one.
  chunkdef_info *chain = chunk->state->chain;
  chunk->ZoomOut();
  EXPECT_EQ(chunk->unzoomedDefinition, nullptr);
  // Because the definition was never changed, ZoomOut keeps the same chain pointer instead of
  // parsing a new one.
  EXPECT_EQ(chunk->state->chain, chain);
  delete chunk;
}

// Each of these definitions renders to text that parses back, including a double quote inside
// single quotes; zooming in and then out must give the same text and target type.
TEST(Zoom, OutParsesEveryRenderableDefinition) {
  LSXLsiSession session;
  for (const char *definition : {"HorizontalRule 2", "ImageHotspot 3", "Contains Everything 2",
                                 "Section 'it\"s' 4", "Ignore 1", "Layout 2"}) {
    ZarnoRTChunk *chunk = MakeChunk(&session, definition);
    ASSERT_NE(chunk, nullptr) << definition;
    const std::string before = chunk->definition;
    const uint16_t type = chunk->targetType;
    ASSERT_EQ(chunk->ZoomIn("Text 1"), 1) << definition;
    // Navigation while zoomed moves the zoomed chain only.
    corvel::LastClause(chunk->state->chain)->rangeStart[0] = 5;
    // ZoomOut parses the saved text instead of trimming the zoomed chain, so the rangeStart change
    // made on the zoomed clause is dropped.
    chunk->ZoomOut();
    EXPECT_EQ(chunk->definition, before) << definition;
    EXPECT_EQ(chunk->targetType, type) << definition;
    EXPECT_EQ(chunk->state->chain->next, nullptr) << definition;
    EXPECT_EQ(chunk->unzoomedDefinition, nullptr);
    // Status 0 shows that each parse back succeeded.
    EXPECT_EQ(chunk->status, 0);
    delete chunk;
  }
}

TEST(Zoom, OutThatCannotParseKeepsTheChunkAndSaysSo) {
  LSXLsiSession session;
  ZarnoRTChunk *chunk = MakeChunk(&session, "Table 1");
  ASSERT_NE(chunk, nullptr);
  ASSERT_EQ(chunk->ZoomIn("Row 2"), 1);
  // The saved text is released with delete[] and replaced with a definition that does not parse.
  delete[] chunk->unzoomedDefinition;
  chunk->unzoomedDefinition = HeapText("Nonsense 1");
  // When the saved text does not parse, ZoomOut sets kStatusBadDefinition and leaves the
  // definition, the saved text and the row target type (5) as they were.
  chunk->ZoomOut();
  EXPECT_EQ(chunk->status, corvel::kStatusBadDefinition);
  EXPECT_STREQ(chunk->definition, "Table 1; Row 2");
  EXPECT_STREQ(chunk->unzoomedDefinition, "Nonsense 1");
  EXPECT_EQ(chunk->targetType, 5);
  delete chunk;
}

}  // namespace
