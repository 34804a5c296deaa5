// Small retrieval services over an item's records: a paragraph definition by
// id (or the highest one), the highest paragraph id in use, the row and
// column of a table cell and the merged cell that covers it, and the whole
// text of an item (its text records, or the bytes of a stored file resource).
#pragma once

#include <cstddef>
#include <cstdint>

#include <notes_standin.h>

#include "corvel/status.h"

struct BodyContext;
class CDRecordNode;
struct ChunkProcessState;

namespace corvel {

// Search flags of RetrievePABDEF.
constexpr uint16_t kSearchBackwards = 0x01;   // from the end (or the current node) towards the start
constexpr uint16_t kSearchForwards = 0x02;    // from the start (or the current node) towards the end
constexpr uint16_t kSearchFromCurrent = 0x04; // start at the state's current node
constexpr uint16_t kSearchFirstMatch = 0x08;  // stop at the first match
constexpr uint16_t kAnyParagraphId = 4095;

// The definition RetrievePABDEF supplies when the records hold none: id 0,
// left and first-line margins of one inch, a first tab at half an inch, the
// length of the platform's fixed part. `out` is a 90-byte buffer.
void DefaultParagraphDefinition(uint8_t *out);

// The record-level search of RetrievePABDEF over a record list: `out` (90
// bytes) is filled with the default definition and then replaced by each
// matching definition met (id equal to `id`, or any for kAnyParagraphId, and
// not below the id `out` holds), copied zero-filled and cut at 90 bytes and at
// the record's own length. `current` is the node kSearchFromCurrent starts at.
// Returns true when a definition of the records was taken.
bool FindParagraphDefinition(BodyContext *body, CDRecordNode *current, uint16_t id, uint16_t flags, uint8_t *out);

// The highest paragraph definition id among the list's records, at least
// `atLeast`.
uint16_t HighestParagraphId(const BodyContext *body, uint16_t atLeast);

// The row and column of a table cell and of the merged cell that covers it.
struct TargetCell {
  uint16_t coveringRow = 0;     // 1-based; 0 when no spanning cell covers the target
  uint16_t coveringColumn = 0;
  uint16_t row = 0;             // the target cell's own, 1-based; 0 when it was not found
  uint16_t column = 0;
};

// Walks the list from its first record, numbering from 1, to the cell record
// numbered `recordNumber` and on through its table. Returns true when the
// target was met.
bool FindTargetCell(const BodyContext *body, uint32_t recordNumber, TargetCell *cell);

// The per-call context of RetrieveAllText and its record callback.
struct AllTextContext {
  uint16_t mode = 0;            // 0 the text of text records; else the data of a stored file
  uint16_t paragraphBlank = 0;  // mode 0: a blank for each paragraph record
  size_t length = 0;            // bytes counted or copied so far
  size_t capacity = 0;          // the output's size (the fill pass); bytes beyond it are not copied
  size_t declaredLength = 0;    // a stored file: the length its header record gives
  bool headerSeen = false;
  char *output = nullptr;       // null in the counting pass
};

}  // namespace corvel

// Leaves in the state's retrievedDefinition the definition of the item's
// cached records that has the id (4095: the highest id) under the search
// flags, else the default definition. Returns 0.
ZarnoStatus RetrievePABDEF(uint16_t id, uint16_t flags, ChunkProcessState *state);

// Raises the state's definitionInUse to the highest paragraph definition id
// among the item's cached records.
void SetLastPABID(ChunkProcessState *state);

// Finds the table cell whose record number is given among the item's cached
// records and leaves in word1 to word4 the row and column of the merged cell
// that covers it (0 when none) and its own row and column, all 1-based.
// Moves the state's record counter; the caller restores it. 0, or 257 when
// the item holds no records (writer error 20029 when the item is not rich
// text).
ZarnoStatus RetrieveTargetCell(uint32_t recordNumber, ChunkProcessState *state);
// The record callback of that walk: 257 to stop, 0 to go on.
ZarnoStatus RetrieveTargetCell_OneCDRecord(const char *record, uint16_t signature, uint32_t length,
                                           ChunkProcessState *state);

// Reads every item of the name in the note: mode 0 the text of its text
// records (with `paragraphBlank`, a blank for each paragraph record), any
// other mode the bytes of the stored file its records hold. *text receives a
// new NUL-terminated buffer (std::malloc; the caller frees it with std::free)
// and *length its length without the terminator. Results: 263 when either
// address is missing or memory runs out; 257 when an item of the name is not
// rich text; 3108 for a damaged record; 0, with *text and *length unchanged,
// when the note has no item of the name; otherwise the platform's status.
ZarnoStatus RetrieveAllText(NotesHandle note, const char *itemName, char **text, uint32_t *length, uint16_t mode,
                            uint16_t paragraphBlank);
// One record of either pass: 0, or 546 to end the counting pass of a stored
// file. `length` is the whole record.
ZarnoStatus RetrieveAllText_OneCDRecord(const char *record, uint16_t signature, uint32_t length,
                                        corvel::AllTextContext *context);
