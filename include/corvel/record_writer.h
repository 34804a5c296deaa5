// The record writer: CopyCDUpdated is the one function through which every
// new record of a rewrite passes (records built by the generators, records
// copied from the old body by the chunk engine, records of another item
// copied in). It renumbers paragraph definitions and references, fits
// paragraph margins into table cells, renumbers table rows, harmonises cell
// borders, refuses records that break the nesting of tables and hotspots,
// drops a few records by the item's mode, and appends the record to the
// output record list of the item being rewritten.
//
// The owner of a rewrite zero-fills a WriterContext (value-initialise it),
// sets its session, item and switches, calls CreateBodyItem before the first
// record, CopyCDUpdated for each record in output order, StoreBodyItem at the
// end, and CleanupBodyItems when it gives the rewrite up.
#pragma once

#include <cstddef>
#include <cstdint>

#include <notes_standin.h>

#include "corvel/status.h"
#include "corvel/table_nesting.h"

class LSXLsiSession;
class ZarnoRTItem;
struct HTMLImportState;

namespace corvel {

struct PictureBudget;

constexpr uint32_t kMaxTableLevel = kMaxTableNesting;
constexpr size_t kWriterLevels = kMaxTableLevel + 1;  // table levels 0 (outside tables) to kMaxTableLevel
constexpr size_t kCellSlots = 64;           // columns whose first paragraph definition is kept
constexpr size_t kBorderColumns = 30;       // columns whose bottom border is kept
constexpr size_t kParagraphDefinitionSize = 90;
constexpr size_t kParagraphReferenceSize = 4;

// CDTEXT writes that the writer's text state remembers.
enum WriterTextState : uint8_t {
  kTextStateOther = 0,
  kTextStateEmpty = 1,     // the last record was a CDTEXT without text
  kTextStateText = 2,      // the last record was a CDTEXT with text
  kTextStateEnvelopeEnd = 3,  // the last record closed a text envelope
};

// Where the records of an HTML import go while its state stands in a
// WriterContext: the import's own record writer (CopyCDUpdatedToRec), which
// the import registers when it is built.
using ImportRecordWriter = ZarnoStatus (*)(const void *record, uint16_t signature, uint32_t length,
                                           HTMLImportState *import);
void SetImportRecordWriter(ImportRecordWriter writer);

// The signature of the last record any writer of this thread wrote; 0
// before the first. CreateBodyItem clears it when it starts an output body,
// so that a rewrite never depends on what an earlier one wrote last; the
// rewrites of other threads never change it.
uint16_t LastRecordWritten();
void SetLastRecordWritten(uint16_t signature);

}  // namespace corvel

// The output state of one rewrite. Zero-filled by its owner (value-initialise
// it: WriterContext writer{}); the chunk engine embeds it in its state.
struct WriterContext {
  LSXLsiSession *session = nullptr;
  // Bookkeeping of the current output item: the bytes it holds (the type word
  // included) and the size at which the next record starts a new item.
  uint32_t imageUsed = 0;
  uint32_t imageCapacity = 0;
  // A first-family memory block the owner may leave here; CleanupBodyItems
  // frees it.
  NotesHandle memoryHandle = 0;
  uint32_t storedItemCount = 0;  // output items closed by StoreBodyItem
  // The item being rewritten: its ItemContext holds the output BodyContext.
  ZarnoRTItem *item = nullptr;

  uint32_t tableLevel = 0;           // 0 outside tables, 1-9 inside nested tables
  uint16_t lastParagraphId = 0;      // id of the last paragraph definition written
  uint16_t forcedParagraphId = 0;    // non-zero: the id of the next definition or reference, then cleared
  uint16_t firstParagraphId[corvel::kWriterLevels] = {};  // last paragraph id when the level's table began
  uint16_t cellColumn[corvel::kWriterLevels] = {};        // of the last cell written at each level
  uint16_t cellRow[corvel::kWriterLevels] = {};
  // Set at a hotspot begin; the chunk engine uses it as the forced id of the
  // paragraph reference it writes after a table has just ended.
  uint16_t hotspotParagraphId = 0;
  // Per level, per column 0-63: a copy of the first paragraph definition of
  // the column's cell in row 0 (cut at 90 bytes), its margins set to the cell's.
  uint8_t cellDefinitions[corvel::kWriterLevels][corvel::kCellSlots][corvel::kParagraphDefinitionSize] = {};
  // Two words per level the chunk engine keeps beside the slots; cleared with the level.
  uint16_t cellEngineWords[corvel::kWriterLevels][2] = {};
  uint16_t cellPadding[corvel::kWriterLevels] = {};  // twips, from offset 8 of the table begin
  uint16_t cellLeft[corvel::kWriterLevels] = {};     // margins of the current cell, twips
  uint16_t cellRight[corvel::kWriterLevels] = {};
  uint32_t flaggedCell[corvel::kWriterLevels] = {};  // the current cell has flag bit 0x04 or 0x08
  uint32_t spanningCell[corvel::kWriterLevels] = {}; // the current cell spans two or more columns
  uint16_t bottomBorder[corvel::kBorderColumns] = {};  // of the last cell written in each column
  uint32_t harmoniseBorders = 0;
  uint32_t inTable[corvel::kWriterLevels] = {};
  uint32_t markerRecordOpen = 0;                     // between 0xFFCC and 0xFFCD
  uint32_t noCellYet[corvel::kWriterLevels] = {};
  uint32_t cellDefinitionExpected[corvel::kWriterLevels] = {};
  uint32_t exactCellMargins[corvel::kWriterLevels] = {};  // set by the chunk engine
  uint16_t cellReferenceId[corvel::kWriterLevels] = {};   // last paragraph reference inside the current cell
  // Open hotspots, read by the chunk engine.
  uint32_t hotspotType11Open = 0;
  uint32_t fileHotspotPopupOpen = 0;   // a file hotspot of 0xFFA9
  uint32_t fileHotspotOpen = 0;        // a file hotspot of 0xFFAD
  uint32_t hotspotType1Or22Open = 0;
  uint32_t inTextEnvelope = 0;         // a CDBEGIN of CDTEXT was written and its CDEND not yet
  uint32_t tableJustEnded = 0;         // set by a table end, cleared by a CDPARAGRAPH
  uint8_t textState = corvel::kTextStateOther;
  uint8_t rowCounter[corvel::kWriterLevels] = {};
  uint16_t errorCode = 0;              // internal error code; the writer sets 20025
  // Margins are fitted into cells only at levels whose exact flag is set.
  uint32_t restrictCellMargins = 0;
  // The paragraph definition and reference in force, kept by the chunk
  // engine (the definition's 16-bit length at offset 2), and their copies
  // saved when a table begins at each level.
  uint8_t currentParagraphDefinition[corvel::kParagraphDefinitionSize] = {};
  uint8_t savedParagraphDefinition[corvel::kWriterLevels][corvel::kParagraphDefinitionSize] = {};
  uint8_t currentParagraphReference[corvel::kParagraphReferenceSize] = {};
  uint8_t savedParagraphReference[corvel::kWriterLevels][corvel::kParagraphReferenceSize] = {};
  // While an HTML import runs, its state: every record goes to its writer.
  HTMLImportState *import = nullptr;
  // While an HTML import walks its page, the budget every picture written
  // through this writer is decoded under (borrowed; see pictures.h).
  corvel::PictureBudget *pictureBudget = nullptr;
  // Set by the HTML import for its first record: a paragraph reference then
  // marks the item's cached records up to the current one as dropped, so the
  // import restarts the body.
  uint32_t restart = 0;
};

// Writes one record (header included; not changed) of `length` bytes. The
// length may be the record's own or, for an odd record, one more (its pad
// byte). Results: 0 when written or deliberately dropped; 1027 for a nesting
// error (errorCode 20025, message to the user, nothing written); 263 when
// memory runs out or a new output item cannot be started; 257 without a
// writer or item; 3108 for a record whose header disagrees with its length or
// that is longer than the engine's record limit; the import writer's status
// while an import runs.
ZarnoStatus CopyCDUpdated(const void *record, uint16_t signature, uint32_t length, WriterContext *writer);

// Starts a new output item: makes the item's output BodyContext when it has
// none and links a new segment after the last. 0, 257 without an item, 263.
ZarnoStatus CreateBodyItem(WriterContext *writer);

// Closes the current output item: its segment records the bytes it holds and
// its last record number. 0.
ZarnoStatus StoreBodyItem(WriterContext *writer);

// Frees the memory block the writer may hold and resets its count of stored
// items. 0.
ZarnoStatus CleanupBodyItems(WriterContext *writer, uint32_t firstIndex);
