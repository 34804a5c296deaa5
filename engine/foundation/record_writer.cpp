// The record writer CopyCDUpdated and the bookkeeping of its output items.
//
// The writer works on a heap copy of each record, which becomes the data of
// the new node, so any record up to the engine's record limit can be written
// and changed. The output items exist only as bookkeeping (segments, record
// numbers and the roll-over): SaveBodyItems builds the saved values from the
// nodes, splitting them where the writer did.
#include "corvel/record_writer.h"

#include <atomic>
#include <cinttypes>
#include <cstring>
#include <initializer_list>
#include <new>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/messages.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"

namespace corvel {
namespace {

// The import's record writer: one function for the process, registered by
// every import before it writes.
std::atomic<ImportRecordWriter> g_importWriter{nullptr};
// The last record written belongs to the rewrite under way: a rewrite runs
// in one thread, and the writers of other threads' sessions must not change
// what it decides from it (whether a table gets a paragraph before it).
thread_local uint16_t t_lastWritten = 0;

// The texts shown by NestingError, one for each way the record sequence breaks table, layout or
// hotspot nesting; the writer then returns kStatusNesting and writes nothing for the record.
constexpr char kInvalidTableFormat[] = "CORVEL: Invalid table format.  Operation failed!";
constexpr char kCellOutsideTable[] = "CORVEL: Table cell outside of table.  Operation failed!";
constexpr char kTableWithoutCell[] = "CORVEL: Table must contain at least one cell. Operation failed!";
constexpr char kTableEndOutside[] = "CORVEL: Table end outside of table.  Operation failed!";
constexpr char kLayoutInTable[] = "CORVEL: Layout region cannot be inside table.  Operation failed!";
constexpr char kFileHotspotNested[] = "CORVEL: Non-nestable file hotspot.  Operation failed!";

// Records that pass the writer only by this signature.
// Paragraph definition flags that a definition fitted into a cell gets.
constexpr uint16_t kCellDefinitionFlags = 0x0184;
// Table cell flags: the border word is in use; the cell is flagged.
constexpr uint8_t kCellBordersInWord = 0x02;
// A cell whose flags byte has any bit of this mask set counts as flagged; ParagraphDefinition then
// leaves all margins of the definitions inside it unchanged.
constexpr uint8_t kCellFlaggedMask = 0x0C;
// Hotspot types the writer follows.
constexpr uint16_t kHotspotFile = 4;
constexpr uint16_t kHotspotType11 = 11;
constexpr uint16_t kHotspotType12 = 12;
// HotspotBegin tests these as bits, not as a value, so any type sharing one of them records a
// paragraph id: type 4 gives 4 & 0x000D = 4 and type 22 (0x16) gives 0x04, so both count, not only
// types 1, 4, 5, 8 and so on.
constexpr uint16_t kHotspotParagraphBits = 0x0001 | 0x0004 | 0x0008;
constexpr uint16_t kHotspotType1 = 1;
constexpr uint16_t kHotspotType22 = 22;
// Resource type values of CDCELLIMAGE and CDRESOURCE that count as type 11.
constexpr size_t kResourceTypeOffset = 8;

// Records that belong to a table before its first cell. Items the platform
// writes carry a row height there; the others describe the table as a whole.
bool IsTableHeadRecord(uint16_t signature) {
  // CopyCDUpdated uses this while a table at the current level has no cell yet; any other record
  // there fails with kInvalidTableFormat. The begin and cell signatures are included so that the
  // table's own begin record and its first cell pass.
  return IsTableBeginSignature(signature) || IsTableCellSignature(signature) || signature == CDROWHEIGHT ||
         signature == CDTIMERINFO || signature == CDTABLEDATAEXTENSION || signature == CDBORDERIMAGE;
}

// True when a record of `length` bytes reaches a field of `width` bytes at `offset`: length 10,
// offset 8, width 2 gives 10 >= 10, true; length 9 gives false, and the field is not read.
bool Holds(uint32_t length, size_t offset, size_t width) { return length >= offset + width; }

// Read from the settings on each call; MarkRestart logs only when it is above 2.
int DebugLevel() { return NotesGetIniNumber("VortanDebug"); }

// The message is shown unless messages are suppressed, but the error code is set either way; every
// caller returns the status at once, so the record is not appended.
ZarnoStatus NestingError(WriterContext *writer, const char *message) {
  if (!MessagesSuppressed()) ShowUserMessage(message);
  writer->errorCode = kErrorNesting;
  return kStatusNesting;
}

// Null when the writer has no item or no item context; AppendOutput then fails with
// kStatusArgument and StoreBodyItem has nothing to store.
BodyContext *OutputBody(WriterContext *writer) {
  if (writer->item == nullptr || writer->item->context == nullptr) return nullptr;
  return writer->item->context->outputBody;
}

// Starts from lastNode (or firstNode when that is unset) and follows next to the end, so a
// lastNode that lags behind later appends still yields the real tail; null on an empty body.
CDRecordNode *TrueLast(BodyContext *body) {
  CDRecordNode *last = body->lastNode != nullptr ? body->lastNode : body->firstNode;
  while (last != nullptr && last->next != nullptr) last = last->next;
  return last;
}

// Appends `data` (new[], padded to even; owned by the node from here, freed
// on failure) as a new node of the output body, starting a new output item
// first when the current one is full.
ZarnoStatus AppendOutput(WriterContext *writer, char *data, uint16_t signature, uint32_t length, uint8_t padByte) {
  const size_t padded = PaddedRecordLength(length);
  bool valueStart = false;
  // Rolls over only when the current item already holds a record (imageUsed past the type word): a
  // record larger than kBodyValueRollOver is still written alone into a fresh item instead of
  // starting items without end.
  if (writer->imageUsed > kTypeWordSize && writer->imageUsed + padded > kBodyValueRollOver) {
    // StoreBodyItem must run first: it records imageUsed as the finished segment's length, and
    // CreateBodyItem then resets imageUsed to the type word for the new item.
    StoreBodyItem(writer);
    if (ZarnoStatus status = CreateBodyItem(writer)) {
      delete[] data;
      return status;
    }
    // The first node of the new item is marked so that WriteValuesOf, seeing ValueStart, begins a
    // new value at the same record where the writer rolled over.
    valueStart = true;
  }
  BodyContext *output = OutputBody(writer);
  if (output == nullptr) {
    delete[] data;
    return kStatusArgument;
  }
  // A written item holds every record until it is stored: a small record
  // goes into a pooled node (data is padded to the even length already), a
  // large one stays in data.
  CDRecordNode *node = nullptr;
  // MakePooledRecordNode copies the data, so the heap copy is deleted whether it succeeded or not.
  // It is given the padded length so the pooled copy includes the zeroed pad byte; the real length
  // is set below.
  if (padded <= kLargestPooledRecord) {
    node = MakePooledRecordNode(data, signature, static_cast<uint32_t>(padded), 0);
    delete[] data;
    if (node == nullptr) return kStatusNoMemory;
  } else {
    // A large record keeps its heap copy: the node owns it through kNodeOwnsData and frees it with
    // itself.
    node = new (std::nothrow) CDRecordNode;
    if (node == nullptr) {
      delete[] data;
      return kStatusNoMemory;
    }
    node->signature = signature;
    node->data = data;
    node->flags = kNodeOwnsData;
  }
  // The node's length is the record's unpadded length; padByte keeps the input's original pad byte
  // so that NodeRecords::Write can put it back after an odd record.
  node->length = length;
  node->padByte = padByte;
  // The session's counters and the new-record mark apply only when the writer has a session with
  // data; without one the node is still written.
  if (writer->session != nullptr && writer->session->data != nullptr) {
    SessionData *counts = writer->session->data;
    if (counts->newRecordMark) node->flags |= kNodeNewRecord;
    ++counts->recordsWritten;
    counts->bytesWritten += length;
  }
  if (valueStart) node->flags |= kNodeValueStart;
  AppendRecordNode(output, node);
  // The first record of an empty item sets the segment's first record number, and every record
  // moves its last one, using the node's recordNumber as it stands after AppendRecordNode.
  if (BodyItemSegment *segment = output->lastSegment) {
    if (writer->imageUsed <= kTypeWordSize) segment->firstRecordNumber = node->recordNumber;
    segment->lastRecordNumber = node->recordNumber;
  }
  // Grows by the padded length, the same amount WriteValuesOf counts for each record, so the
  // roll-over here and the later split into values agree.
  writer->imageUsed += static_cast<uint32_t>(padded);
  // Set only after a successful append; TableBegin reads it to decide whether a paragraph must
  // come before a table.
  t_lastWritten = signature;
  return kOk;
}

// Writes a record the writer inserts by itself (a copy of `record`).
ZarnoStatus AppendOwnRecord(WriterContext *writer, const void *record, uint16_t signature, uint32_t length) {
  // Used for the paragraph inserted before a table and for re-written queued definitions; the copy
  // is zero-padded to even length, and its pad byte is written as 0.
  char *copy = new (std::nothrow) char[PaddedRecordLength(length)];
  if (copy == nullptr) return kStatusNoMemory;
  std::memcpy(copy, record, length);
  if (length & 1) copy[length] = 0;
  return AppendOutput(writer, copy, signature, length, 0);
}

// ---- The queue of obsoleted paragraph definitions --------------------------

uint32_t QueuedLength(const uint8_t *definition) {
  // Only the header is read from a queued definition; an unreadable one yields 0, which FindQueued
  // skips and CopyCDUpdated does not write.
  CDRecordHeader header;
  if (!ReadCDHeader(definition, kWordHeaderSize, &header)) return 0;
  return header.length;
}

// The index of the first queued definition with this id, or -1.
long FindQueued(SessionData *data, uint16_t id) {
  // No session data means nothing is queued.
  if (data == nullptr) return -1;
  // obsoleteCount is capped at kObsoleteDefinitionLimit so that a count past the array never
  // indexes beyond it.
  const uint32_t count = data->obsoleteCount < kObsoleteDefinitionLimit ? data->obsoleteCount
                                                                          : static_cast<uint32_t>(kObsoleteDefinitionLimit);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *definition = data->obsoleteDefinitions[i];
    // An entry must be long enough to hold the id field before its id is read.
    if (definition != nullptr && QueuedLength(definition) >= CDPabDefinitionLayout::kId + 2 &&
        ReadU16(definition, CDPabDefinitionLayout::kId) == id) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

// Frees the entry, shifts later ones down by one, clears the last slot and trims trailing empty
// slots from the count. Example: [A, B, null, C], count 4, remove 0 gives [B, null, C, null] and
// count 3. The index must come from FindQueued.
void RemoveQueued(SessionData *data, long index) {
  uint32_t count = data->obsoleteCount < kObsoleteDefinitionLimit ? data->obsoleteCount
                                                                    : static_cast<uint32_t>(kObsoleteDefinitionLimit);
  delete[] data->obsoleteDefinitions[index];
  for (uint32_t i = static_cast<uint32_t>(index); i + 1 < count; ++i) {
    data->obsoleteDefinitions[i] = data->obsoleteDefinitions[i + 1];
  }
  data->obsoleteDefinitions[count - 1] = nullptr;
  while (count > 0 && data->obsoleteDefinitions[count - 1] == nullptr) --count;
  data->obsoleteCount = count;
}

// Null when the writer has no session or the session has no data.
SessionData *Data(WriterContext *writer) { return writer->session != nullptr ? writer->session->data : nullptr; }

// ---- Record-specific work --------------------------------------------------

// Cell margins of the level with the padding taken off both sides.
void CellBounds(const WriterContext *writer, uint32_t level, uint16_t *left, uint16_t *right) {
  // The inner left edge is clamped to 0xFFFF and the inner right edge to 0: left 1440 with padding
  // 100 gives 1540; right 50 with padding 100 gives -50, written as 0.
  const uint32_t l = static_cast<uint32_t>(writer->cellLeft[level]) + writer->cellPadding[level];
  const int32_t r = static_cast<int32_t>(writer->cellRight[level]) - writer->cellPadding[level];
  *left = static_cast<uint16_t>(l > 0xFFFF ? 0xFFFF : l);
  *right = static_cast<uint16_t>(r < 0 ? 0 : r);
}

void ParagraphDefinition(WriterContext *writer, char *record, uint32_t length) {
  const uint32_t level = writer->tableLevel;
  // A record too short for the id field is treated as id 0 and its id is not written back.
  uint16_t id = Holds(length, CDPabDefinitionLayout::kId, 2) ? ReadU16(record, CDPabDefinitionLayout::kId) : 0;
  // A forced id is used once and cleared; otherwise a zero id takes the next number after
  // lastParagraphId (last 7 gives 8), and a non-zero id is kept.
  if (writer->forcedParagraphId != 0) {
    id = writer->forcedParagraphId;
    writer->forcedParagraphId = 0;
  } else if (id == 0) {
    id = ++writer->lastParagraphId;
  }
  if (Holds(length, CDPabDefinitionLayout::kId, 2)) WriteU16(record, CDPabDefinitionLayout::kId, id);

  uint16_t cellLeft = 0;
  uint16_t cellRight = 0;
  CellBounds(writer, level, &cellLeft, &cellRight);
  const bool exact = writer->exactCellMargins[level] != 0;
  // Margins are fitted only inside a table at this level, and, when restrictCellMargins is set,
  // only for cells with exact margins.
  const bool fit = writer->inTable[level] && (!writer->restrictCellMargins || exact);
  if (fit && Holds(length, CDPabDefinitionLayout::kFirstLineLeftMargin, 2)) {
    const bool flagged = writer->flaggedCell[level] != 0;
    const bool spanning = writer->spanningCell[level] != 0;
    if (!flagged && !spanning) {
      // For cells neither flagged nor spanning, the left and first-line margins are raised to the
      // cell's inner left edge, or set to it when exact: cellLeft 1540 turns a left margin of 1000
      // into 1540 but keeps 2000 unless exact.
      for (size_t offset : {CDPabDefinitionLayout::kLeftMargin, CDPabDefinitionLayout::kFirstLineLeftMargin}) {
        if (exact || ReadU16(record, offset) < cellLeft) WriteU16(record, offset, cellLeft);
      }
    }
    // The right margin is lowered to the inner right edge (or set to it when exact); spanning
    // cells get this too, flagged cells do not.
    if (!flagged && (exact || ReadU16(record, CDPabDefinitionLayout::kRightMargin) > cellRight)) {
      WriteU16(record, CDPabDefinitionLayout::kRightMargin, cellRight);
    }
    if (Holds(length, CDPabDefinitionLayout::kFlags, 2)) {
      WriteU16(record, CDPabDefinitionLayout::kFlags,
               static_cast<uint16_t>(ReadU16(record, CDPabDefinitionLayout::kFlags) | kCellDefinitionFlags));
    }
  }
  // lastParagraphId follows the id just written, forced or not, so a later zero-id reference
  // (ReferenceId) picks up this definition.
  writer->lastParagraphId = id;

  // Only the first definition after a cell is captured: for row 0 and a column below kCellSlots it
  // is cut or zero-filled to kParagraphDefinitionSize in the cell's slot, and the flag is cleared
  // in every case.
  if (writer->cellDefinitionExpected[level]) {
    const uint16_t column = writer->cellColumn[level];
    if (writer->cellRow[level] == 0 && column < kCellSlots) {
      uint8_t *slot = writer->cellDefinitions[level][column];
      const size_t copied = length < kParagraphDefinitionSize ? length : kParagraphDefinitionSize;
      std::memcpy(slot, record, copied);
      std::memset(slot + copied, 0, kParagraphDefinitionSize - copied);
      // The slot's margins are set to the inner edges outright, not only raised or lowered as in
      // the record, unless margins are restricted and the cell is not exact.
      if (!writer->restrictCellMargins || exact) {
        WriteU16(slot, CDPabDefinitionLayout::kLeftMargin, cellLeft);
        WriteU16(slot, CDPabDefinitionLayout::kFirstLineLeftMargin, cellLeft);
        WriteU16(slot, CDPabDefinitionLayout::kRightMargin, cellRight);
      }
    }
    writer->cellDefinitionExpected[level] = 0;
  }

  // A definition written for this id supersedes the first queued obsolete definition with it, so
  // CopyCDUpdated will not write that one again before a reference.
  if (SessionData *data = Data(writer)) {
    const long queued = FindQueued(data, id);
    if (queued >= 0) RemoveQueued(data, queued);
  }
}

// The id a paragraph reference takes.
uint16_t ReferenceId(WriterContext *writer, const char *record) {
  uint16_t id = ReadU16(record, CDPabReferenceLayout::kId);
  if (writer->forcedParagraphId != 0) {
    id = writer->forcedParagraphId;
    writer->forcedParagraphId = 0;
  } else if (id == 0) {
    if (writer->lastParagraphId == 0) writer->lastParagraphId = 1;
    id = writer->lastParagraphId;
  }
  return id;
}

// CopyCDUpdated raises tableLevel before this runs, so `level` is the new table's level; TableEnd
// restores the saved definition and reference from the same level.
ZarnoStatus TableBegin(WriterContext *writer, const char *record, uint32_t length) {
  const uint32_t level = writer->tableLevel;
  std::memcpy(writer->savedParagraphDefinition[level], writer->currentParagraphDefinition, kParagraphDefinitionSize);
  std::memcpy(writer->savedParagraphReference[level], writer->currentParagraphReference, kParagraphReferenceSize);
  writer->inTable[level] = 1;
  writer->noCellYet[level] = 1;
  writer->rowCounter[level] = 0;
  // The paragraph id in force when the table began is kept per level.
  writer->firstParagraphId[level] = writer->lastParagraphId;
  writer->cellPadding[level] =
      Holds(length, CDTableBeginLayout::kCellPadding, 2) ? ReadU16(record, CDTableBeginLayout::kCellPadding) : 0;
  // The inserted paragraph is appended before the table begin record itself, which CopyCDUpdated
  // appends afterwards; after a new output body t_lastWritten is 0, so its first table always gets
  // one.
  if (t_lastWritten != CDPARAGRAPH && t_lastWritten != CDEND && t_lastWritten != CDPRETABLE) {
    // Only the first two bytes are set; the rest of the CDParagraphLayout::kSize bytes are zero.
    static constexpr uint8_t kParagraph[CDParagraphLayout::kSize] = {static_cast<uint8_t>(CDPARAGRAPH), 2};
    if (ZarnoStatus status = AppendOwnRecord(writer, kParagraph, CDPARAGRAPH, sizeof kParagraph)) return status;
  }
  return kOk;
}

// Border sides of a cell, in the form its flags select.
struct CellBorders {
  // Selects the form: 4-bit sides in the border word when set, 2-bit sides in the border byte when
  // not.
  bool inWord;
  uint16_t top;
  uint16_t bottom;
};

CellBorders ReadBorders(const char *record) {
  CellBorders borders;
  borders.inWord = (ReadU8(record, CDTableCellLayout::kFlags) & kCellBordersInWord) != 0;
  if (borders.inWord) {
    // Top is bits 8 to 11 and bottom bits 12 to 15: word 0x3200 gives top 2, bottom 3.
    const uint16_t word = ReadU16(record, CDTableCellLayout::kBorderWord);
    borders.top = (word >> 8) & 0x0F;
    borders.bottom = (word >> 12) & 0x0F;
  } else {
    // Top is bits 4 and 5, bottom bits 6 and 7: byte 0xD0 gives top 1, bottom 3.
    const uint8_t byte = ReadU8(record, CDTableCellLayout::kBorderByte);
    borders.top = (byte >> 4) & 0x03;
    borders.bottom = (byte >> 6) & 0x03;
  }
  return borders;
}

// Only the top field changes; the value is masked to the field's width, so top 5 written in the
// byte form becomes 1.
void WriteTopBorder(char *record, bool inWord, uint16_t top) {
  if (inWord) {
    uint16_t word = ReadU16(record, CDTableCellLayout::kBorderWord);
    word = static_cast<uint16_t>((word & ~0x0F00u) | ((top & 0x0Fu) << 8));
    WriteU16(record, CDTableCellLayout::kBorderWord, word);
  } else {
    uint8_t byte = ReadU8(record, CDTableCellLayout::kBorderByte);
    byte = static_cast<uint8_t>((byte & ~0x30u) | ((top & 0x03u) << 4));
    WriteU8(record, CDTableCellLayout::kBorderByte, byte);
  }
}

ZarnoStatus TableCell(WriterContext *writer, uint16_t signature, char *record, uint32_t length) {
  const uint32_t level = writer->tableLevel;
  // Only the outer cell signature is checked against inTable; a nested cell is not.
  if (signature == CDTABLECELL && !writer->inTable[level]) return NestingError(writer, kCellOutsideTable);
  // Cells shorter than the fields read here are written as they are.
  if (!Holds(length, CDTableCellLayout::kRightMargin, 2)) return kOk;

  const uint8_t column = ReadU8(record, CDTableCellLayout::kColumn);
  // The first cell of a table is row 0, and each later cell in column 0 starts a new row: columns
  // 0, 1, 0, 1 get rows 0, 0, 1, 1. The input's row byte is replaced.
  if (writer->noCellYet[level]) {
    writer->rowCounter[level] = 0;
  } else if (column == 0) {
    ++writer->rowCounter[level];
  }
  WriteU8(record, CDTableCellLayout::kRow, writer->rowCounter[level]);

  const uint8_t flags = Holds(length, CDTableCellLayout::kFlags, 1) ? ReadU8(record, CDTableCellLayout::kFlags) : 0;
  const uint8_t span = Holds(length, CDTableCellLayout::kColumnSpan, 1) ? ReadU8(record, CDTableCellLayout::kColumnSpan) : 0;
  // Both are per level and read by ParagraphDefinition for the definitions that follow the cell.
  writer->flaggedCell[level] = (flags & kCellFlaggedMask) != 0;
  writer->spanningCell[level] = span >= 2;

  writer->cellLeft[level] = ReadU16(record, CDTableCellLayout::kLeftMargin);
  writer->cellRight[level] = ReadU16(record, CDTableCellLayout::kRightMargin);
  // The cell's definition slot gets its inner edges at once, so a slot exists even before a
  // definition is captured into it.
  if (column < kCellSlots) {
    uint16_t left = 0;
    uint16_t right = 0;
    CellBounds(writer, level, &left, &right);
    uint8_t *slot = writer->cellDefinitions[level][column];
    WriteU16(slot, CDPabDefinitionLayout::kLeftMargin, left);
    WriteU16(slot, CDPabDefinitionLayout::kRightMargin, right);
    WriteU16(slot, CDPabDefinitionLayout::kFirstLineLeftMargin, left);
  }
  writer->cellColumn[level] = column;
  writer->cellRow[level] = writer->rowCounter[level];
  writer->noCellYet[level] = 0;
  // The next paragraph definition at this level is the one ParagraphDefinition captures for this
  // cell, and the cell's reference id starts unset.
  writer->cellDefinitionExpected[level] = 1;
  writer->cellReferenceId[level] = 0;

  // bottomBorder is kept per column across rows (not per level) and holds the previous row's
  // bottom side; from row 1 on, a top side that differs is set to it: bottom 2 above, top 0 here,
  // written as 2.
  if (writer->harmoniseBorders && column < kBorderColumns && Holds(length, CDTableCellLayout::kBorderWord, 2)) {
    const CellBorders borders = ReadBorders(record);
    const uint16_t above = writer->bottomBorder[column];
    writer->bottomBorder[column] = borders.bottom;
    if (writer->rowCounter[level] > 0 && borders.top != above) WriteTopBorder(record, borders.inWord, above);
  }
  return kOk;
}

ZarnoStatus TableEnd(WriterContext *writer) {
  const uint32_t level = writer->tableLevel;
  // The paragraph definition and reference saved by TableBegin are restored before the checks
  // below, so a failing table end restores them too.
  std::memcpy(writer->currentParagraphDefinition, writer->savedParagraphDefinition[level], kParagraphDefinitionSize);
  std::memcpy(writer->currentParagraphReference, writer->savedParagraphReference[level], kParagraphReferenceSize);
  // A table with no cell is reported before a table end outside any table.
  if (writer->noCellYet[level]) return NestingError(writer, kTableWithoutCell);
  if (!writer->inTable[level]) return NestingError(writer, kTableEndOutside);
  writer->inTable[level] = 0;
  writer->noCellYet[level] = 0;
  writer->cellDefinitionExpected[level] = 0;
  writer->cellReferenceId[level] = 0;
  // Cleared by the next CDPARAGRAPH in RecordSpecific.
  writer->tableJustEnded = 1;
  return kOk;
}

ZarnoStatus HotspotBegin(WriterContext *writer, uint16_t signature, const char *record, uint32_t length) {
  // Records too short for the type field are written without any hotspot state change.
  if (!Holds(length, CDHotspotBeginLayout::kType, 2)) return kOk;
  const uint16_t type = ReadU16(record, CDHotspotBeginLayout::kType);
  // The id kept is one below lastParagraphId, but not below 1: 5 gives 4, 1 stays 1 and 0 stays 0.
  if (type == kHotspotType12 || (type & kHotspotParagraphBits)) {
    writer->hotspotParagraphId =
        writer->lastParagraphId > 1 ? static_cast<uint16_t>(writer->lastParagraphId - 1) : writer->lastParagraphId;
  }
  if (type == kHotspotType11) writer->hotspotType11Open = 1;
  // A popup file hotspot fails if any file hotspot is open; a plain one fails only when a plain
  // one is open.
  if (type == kHotspotFile) {
    if (signature == CDPOPUPHOTSPOTBEGIN) {
      if (writer->fileHotspotPopupOpen || writer->fileHotspotOpen) return NestingError(writer, kFileHotspotNested);
      writer->fileHotspotPopupOpen = 1;
    } else {
      if (writer->fileHotspotOpen) return NestingError(writer, kFileHotspotNested);
      writer->fileHotspotOpen = 1;
    }
  }
  if (type == kHotspotType1 || type == kHotspotType22) writer->hotspotType1Or22Open = 1;
  return kOk;
}

// Updates the writer's table, paragraph and hotspot state from the record (which it may change in
// place) before it is appended; a non-zero status stops the record from being written.
ZarnoStatus RecordSpecific(WriterContext *writer, uint16_t signature, char *record, uint32_t length) {
  const uint32_t level = writer->tableLevel;
  switch (signature) {
    case CDPARAGRAPH:
      writer->tableJustEnded = 0;
      return kOk;
    case CDPABDEFINITION:
      ParagraphDefinition(writer, record, length);
      return kOk;
    case CDTABLEBEGIN:
    case CDNESTEDTABLEBEGIN:
      return TableBegin(writer, record, length);
    case CDTABLECELL:
    case CDNESTEDTABLECELL:
      return TableCell(writer, signature, record, length);
    case CDTABLEEND:
    case CDNESTEDTABLEEND:
      return TableEnd(writer);
    case CDLAYOUT:
      // A layout record at a level where a table is open fails the write.
      return writer->inTable[level] ? NestingError(writer, kLayoutInTable) : kOk;
    case CDPOPUPHOTSPOTBEGIN:
    case CDHOTSPOTBEGIN:
      return HotspotBegin(writer, signature, record, length);
    case CDPOPUPHOTSPOTEND:
    case CDHOTSPOTEND:
      // Any hotspot end clears all four hotspot flags at once, whichever begin set them.
      writer->hotspotType11Open = 0;
      writer->fileHotspotPopupOpen = 0;
      writer->fileHotspotOpen = 0;
      writer->hotspotType1Or22Open = 0;
      return kOk;
    case CDCELLIMAGE:
    case CDRESOURCE:
      // A resource of a URL or note-link type sets the same flag as a hotspot of type 11.
      if (Holds(length, kResourceTypeOffset, 2)) {
        const uint16_t type = ReadU16(record, kResourceTypeOffset);
        if (type == kResourceTypeURL || type == kResourceTypeNoteLink) writer->hotspotType11Open = 1;
      }
      return kOk;
    case CDHTMLBEGIN:
      writer->markerRecordOpen = 1;
      return kOk;
    case CDHTMLEND:
      writer->markerRecordOpen = 0;
      return kOk;
    default:
      return kOk;
  }
}

// True only for a begin or end record long enough to name the signature it brackets, and that
// signature is CDTEXT.
bool IsTextBracket(uint16_t signature, const char *record, uint32_t length) {
  return (signature == CDBEGIN || signature == CDEND) && Holds(length, CDBeginEndLayout::kBracketedSignature, 2) &&
         ReadU16(record, CDBeginEndLayout::kBracketedSignature) == CDTEXT;
}

// The item's cached records from its current one back get the drop flag, so
// that an import restarting the body replaces what stood before.
void MarkRestart(WriterContext *writer) {
  // The item and its context are checked by CopyCDUpdated before this runs; without a cached body
  // there is nothing to mark.
  BodyContext *cached = writer->item->context->cachedBody;
  if (cached == nullptr) return;
  // Starts at the cached body's current node, or its tail when none is current, and flags it and
  // every node before it.
  CDRecordNode *node = cached->currentNode != nullptr ? cached->currentNode : TrueLast(cached);
  for (; node != nullptr; node = node->previous) node->flags |= kNodeDrop;
  if (DebugLevel() > 2) NotesLogMessage("Restarting Body field", 0);
}

}  // namespace

// A relaxed store: only the pointer itself is published, which CopyCDUpdated loads for every
// record of an import.
void SetImportRecordWriter(ImportRecordWriter writer) { g_importWriter.store(writer, std::memory_order_relaxed); }
// Both act on this thread's value only; CreateBodyItem resets it to 0 when it makes a new output
// body.
uint16_t LastRecordWritten() { return t_lastWritten; }
void SetLastRecordWritten(uint16_t signature) { t_lastWritten = signature; }

}  // namespace corvel

using namespace corvel;

ZarnoStatus CopyCDUpdated(const void *record, uint16_t signature, uint32_t length, WriterContext *writer) {
  // An import hands the record to the registered writer as it is; none of the checks or changes
  // below apply to it.
  if (writer == nullptr || record == nullptr) return kStatusArgument;
  if (writer->import != nullptr) {
    const ImportRecordWriter importWriter = g_importWriter.load(std::memory_order_relaxed);
    if (importWriter == nullptr) {
      NotesLogMessage("CopyCDUpdated: no import record writer is registered", kStatusArgument);
      return kStatusArgument;
    }
    return importWriter(record, signature, length, writer->import);
  }
  ItemContext *itemContext = writer->item != nullptr ? writer->item->context : nullptr;
  if (itemContext == nullptr || itemContext->outputBody == nullptr) return kStatusArgument;
  // kMaxRecordLength + 1 lets an odd record of the largest length arrive with its pad byte.
  if (length < kByteHeaderSize || length > kMaxRecordLength + 1) return kStatusRecordDamaged;

  // While restart is set, each paragraph reference flags the cached records from the current one
  // back.
  if (writer->restart && signature == CDPABREFERENCE) MarkRestart(writer);

  // The copy every change is made on; it becomes the node's data.
  char *copy = new (std::nothrow) char[PaddedRecordLength(length)];
  if (copy == nullptr) return kStatusNoMemory;
  std::memcpy(copy, record, length);
  if (length & 1) copy[length] = 0;
  // Only a reference of exactly this size gets its header bytes set, so that the header check
  // below can read it.
  if (signature == CDPABREFERENCE && length == CDPabReferenceLayout::kSize) {
    // The chunk engine hands over the reference it keeps in force as bare bytes.
    WriteU8(copy, 0, static_cast<uint8_t>(CDPABREFERENCE));
    WriteU8(copy, 1, static_cast<uint8_t>(CDPabReferenceLayout::kSize));
  }
  CDRecordHeader header;
  const bool readable = ReadCDHeader(copy, length, &header);
  // The header's length must equal the given length, or be odd with the given length one more for
  // the pad byte: header 13 with length 14 passes, header 14 with length 15 fails.
  const bool lengthAgrees =
      readable && (header.length == length || ((header.length & 1) && length == header.length + 1));
  // The header's length must also cover its fixed part and stay within kMaxRecordLength; a failure
  // is logged and the copy freed.
  if (!lengthAgrees || header.length < header.size || header.length > kMaxRecordLength) {
    delete[] copy;
    NotesLogMessage("CopyCDUpdated: record 0x%04" PRIX16 " of %" PRIu32 " bytes disagrees with its header",
                    kStatusRecordDamaged, signature, length);
    return kStatusRecordDamaged;
  }
  const uint32_t recordLength = header.length;
  // The input's pad byte is kept for the node and zeroed in the copy: header 13, length 14 takes
  // copy[13] as padByte, then sets it to 0.
  const uint8_t padByte = recordLength < length ? static_cast<uint8_t>(copy[recordLength]) : 0;
  if (recordLength < length) copy[recordLength] = 0;

  // Raised before RecordSpecific so TableBegin and the checks below work at the new table's level;
  // at kMaxTableLevel a deeper table shares the top level.
  if (IsTableBeginSignature(signature) && writer->tableLevel < kMaxTableLevel) ++writer->tableLevel;

  // textState is kTextStateEmpty only when the last record kept was an empty text record, so a run
  // of empty text records keeps only the first.
  bool drop = signature == CDTEXT && recordLength == CDTextLayout::kSize && writer->textState == kTextStateEmpty;
  if (itemContext->recordFilter && signature == CDSKIPSWITCH) drop = true;
  // In image data mode paragraph definitions and references, text, text effects and text brackets
  // are all dropped without error.
  if (itemContext->imageDataMode &&
      (signature == CDPABREFERENCE || signature == CDPABDEFINITION || signature == CDTEXT ||
       signature == CDTEXTEFFECT || IsTextBracket(signature, copy, recordLength))) {
    drop = true;
  }
  if (drop) {
    delete[] copy;
    return kOk;
  }

  // References skip RecordSpecific; their id comes from ReferenceId and is also kept as the
  // current cell's reference id inside a table.
  if (signature == CDPABREFERENCE && recordLength >= CDPabReferenceLayout::kSize) {
    const uint16_t id = ReferenceId(writer, copy);
    WriteU16(copy, CDPabReferenceLayout::kId, id);
    if (writer->inTable[writer->tableLevel]) writer->cellReferenceId[writer->tableLevel] = id;
    // A reference right after another replaces it: the earlier node takes the
    // id this one was given. A definition waiting for the id must still come
    // before the reference, so then both are written.
    BodyContext *output = itemContext->outputBody;
    CDRecordNode *last = TrueLast(output);
    // The earlier node keeps its place and takes the new id, and the new copy is freed;
    // t_lastWritten is not changed. Without session data FindQueued answers -1, so the merge
    // applies.
    if (last != nullptr && last->signature == CDPABREFERENCE && last->length >= CDPabReferenceLayout::kSize &&
        FindQueued(Data(writer), id) < 0) {
      WriteU16(last->data, CDPabReferenceLayout::kId, id);
      delete[] copy;
      return kOk;
    }
    // A queued obsolete definition with this id is written just before the reference and then
    // removed; one whose length is unreadable or too large is removed without being written.
    if (SessionData *data = Data(writer)) {
      const long queued = FindQueued(data, id);
      if (queued >= 0) {
        const uint8_t *definition = data->obsoleteDefinitions[queued];
        const uint32_t definitionLength = QueuedLength(definition);
        if (definitionLength >= kWordHeaderSize && definitionLength <= kMaxRecordLength) {
          if (ZarnoStatus status = AppendOwnRecord(writer, definition, CDPABDEFINITION, definitionLength)) {
            delete[] copy;
            return status;
          }
        }
        RemoveQueued(data, queued);
      }
    }
  } else if (ZarnoStatus status = RecordSpecific(writer, signature, copy, recordLength)) {
    delete[] copy;
    return status;
  }

  const uint32_t level = writer->tableLevel;
  // While the table at this level has no cell, every record but a table-head record fails,
  // references included.
  if (writer->noCellYet[level] && !IsTableHeadRecord(signature)) {
    delete[] copy;
    return NestingError(writer, kInvalidTableFormat);
  }

  // Sets textState for the next record: text with content, empty text (which also marks the item
  // context when inside a text begin/end pair), the end of such a pair, or anything else; a text
  // begin leaves textState unchanged.
  if (signature == CDTEXT) {
    if (recordLength > CDTextLayout::kSize) {
      writer->textState = kTextStateText;
    } else {
      writer->textState = kTextStateEmpty;
      if (writer->inTextEnvelope) itemContext->emptyEnvelopeMark = 1;
    }
  } else if (signature == CDEND && IsTextBracket(signature, copy, recordLength)) {
    writer->textState = kTextStateEnvelopeEnd;
    writer->inTextEnvelope = 0;
  } else if (signature == CDBEGIN && IsTextBracket(signature, copy, recordLength)) {
    writer->inTextEnvelope = 1;
  } else {
    writer->textState = kTextStateOther;
  }

  // The closed level's cell slots and engine words are cleared and the level drops by one; level 0
  // is never decremented, so an end there keeps it at 0.
  if (IsTableEndSignature(signature) && level > 0) {
    std::memset(writer->cellDefinitions[level], 0, sizeof writer->cellDefinitions[level]);
    writer->cellEngineWords[level][0] = writer->cellEngineWords[level][1] = 0;
    --writer->tableLevel;
  }

  // From here the copy belongs to AppendOutput, which frees it on failure.
  return AppendOutput(writer, copy, signature, recordLength, padByte);
}

// The first call makes the output body, owned by the item context, and resets the last record
// written so the body's first table gets a paragraph before it.
ZarnoStatus CreateBodyItem(WriterContext *writer) {
  if (writer == nullptr || writer->item == nullptr || writer->item->context == nullptr) return kStatusArgument;
  ItemContext *itemContext = writer->item->context;
  writer->imageCapacity = static_cast<uint32_t>(kBodyValueRollOver);
  if (itemContext->outputBody == nullptr) {
    BodyContext *output = new (std::nothrow) BodyContext;
    if (output == nullptr) return kStatusNoMemory;
    output->note = writer->item->noteHandle;
    output->itemName = writer->item->itemName;
    output->createdByWriter = 1;
    output->valueDataType = NOTES_TYPE_COMPOSITE;
    itemContext->outputBody = output;
    SetLastRecordWritten(0);
  }
  BodyContext *output = itemContext->outputBody;
  BodyItemSegment *segment = new (std::nothrow) BodyItemSegment;
  if (segment == nullptr) return kStatusNoMemory;
  BodyItemSegment *previous = output->lastSegment;
  // The first segment is item 0 with records from 1; later ones continue the numbers: previous
  // item 2 ending at record 40 gives item 3 starting at 41.
  if (previous == nullptr) {
    segment->itemNumber = 0;
    segment->firstRecordNumber = segment->lastRecordNumber = 1;
    output->firstSegment = segment;
  } else {
    segment->itemNumber = static_cast<uint16_t>(previous->itemNumber + 1);
    segment->firstRecordNumber = segment->lastRecordNumber = previous->lastRecordNumber + 1;
    previous->next = segment;
  }
  output->lastSegment = segment;
  // The lengths stay at the full capacity until StoreBodyItem sets the segment's length to the
  // bytes actually used.
  output->valueLength = writer->imageCapacity;
  segment->length = writer->imageCapacity;
  // imageUsed equal to the type word is what AppendOutput reads as an empty item, so the next
  // record is never rolled over into yet another item.
  writer->imageUsed = static_cast<uint32_t>(kTypeWordSize);
  return kOk;
}

// Closes the current segment with the bytes used and the tail node's record number; with no output
// body or segment it stores nothing and still returns kOk.
ZarnoStatus StoreBodyItem(WriterContext *writer) {
  if (writer == nullptr) return kOk;
  BodyContext *output = OutputBody(writer);
  if (output == nullptr || output->lastSegment == nullptr) return kOk;
  BodyItemSegment *segment = output->lastSegment;
  segment->length = writer->imageUsed;
  if (CDRecordNode *last = TrueLast(output)) segment->lastRecordNumber = last->recordNumber;
  ++writer->storedItemCount;
  return kOk;
}

// Releases the writer's memory handle if one is held (unlock, then free) and zeroes it and the
// stored item count, so a second call does nothing more.
ZarnoStatus CleanupBodyItems(WriterContext *writer, uint32_t /*firstIndex*/) {
  if (writer == nullptr) return kOk;
  if (writer->memoryHandle != 0) {
    NotesUnlockMemory(writer->memoryHandle);
    NotesFreeMemory(writer->memoryHandle);
    writer->memoryHandle = 0;
  }
  writer->storedItemCount = 0;
  return kOk;
}
