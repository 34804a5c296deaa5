// One rich-text item's records in memory: the BodyContext holds them as a
// doubly linked list of CDRecordNode; BodyItemSegment keeps the bookkeeping of
// the composite items (item values) a body is read from or written to.
//
// The operations here need no connected item: node and list primitives, the
// walk, reading the records of one item value into the list, and writing the
// list back into item values. Reading a whole field of a note and saving it
// build on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <notes_standin.h>

#include "corvel/cd_records.h"
#include "corvel/status.h"

class LSXLsiSession;
class ZarnoRTItem;

namespace corvel {

// CDRecordNode flags.
// Drop the record when the walk reaches it; also set on the nodes of a body
// being restarted by the HTML import.
constexpr uint16_t kNodeDrop = 0x0001;
// The node owns its record data: a heap copy (new[]) freed with the node.
constexpr uint16_t kNodeOwnsData = 0x0002;
// Written while the session's new-record mark was on.
constexpr uint16_t kNodeNewRecord = 0x0004;
// A text node whose payload owns its text block (new[]), freed with the payload.
constexpr uint16_t kNodePayloadOwnsText = 0x0008;
// The record began a new item value when it was read or written, so saving
// starts a new value there again and a field split over several items keeps
// its split.
constexpr uint16_t kNodeValueStart = 0x0010;
// The node's own memory belongs to its body's RecordNodeArena: FreeRecordNode
// frees its data and payload but leaves the node to the arena.
constexpr uint16_t kNodeInArena = 0x0020;
// The node and its record copy sit in a shared block (MakePooledRecordNode);
// the copy is not owned (kNodeOwnsData clear) and goes with the node.
constexpr uint16_t kNodePooled = 0x0040;
// The node's payload sits in its body's RecordNodeArena (only a node of the
// arena carries one there): freeing the node leaves it to the arena.
constexpr uint16_t kNodePayloadInArena = 0x0080;

// Decoded payloads that readers attach to some nodes. Each is allocated with
// new of its own type and owned by the node; FreeRecordNode knows them by the
// node's signature.
//
// CDTEXT: the text, either inside the node's own record copy or, with
// kNodePayloadOwnsText, a converted copy of its own.
// The length is a size_t: a converted text takes up to 9 bytes per
// character and so can outgrow the 16-bit record length.
struct TextPayload {
  char *text = nullptr;
  size_t length = 0;
  uint32_t reserved = 0;
};
// CDGRAPHIC: where the picture's image data starts; CDBITMAPHEADER: where the
// record itself stands. Offsets count from the start of the item value (its
// type word included); item numbers are those of BodyItemSegment.
struct ImageOffsetPayload {
  uint32_t offset = 0;
  uint16_t itemNumber = 0;
};
// CDTABLEBEGIN, CDNESTEDTABLEBEGIN.
struct TablePayload {
  uint16_t rowCount = 0;
  uint16_t columnCount = 0;
};
}  // namespace corvel

// One record in memory. Heap-allocated, or taken from a body's
// RecordNodeArena (kNodeInArena); the destructor frees the node only, never
// its data or payload (FreeRecordNode frees all three, and the node itself
// when it is not the arena's).
class CDRecordNode {
 public:
  CDRecordNode() = default;
  ~CDRecordNode() = default;
  CDRecordNode(const CDRecordNode &) = delete;
  CDRecordNode &operator=(const CDRecordNode &) = delete;

  // Link `node` in right after / before this node. Neither touches the
  // owning BodyContext's first or last node nor any record number.
  CDRecordNode *InsertAfter(CDRecordNode *node);
  CDRecordNode *InsertBefore(CDRecordNode *node);

  // The small fields come first so that a node takes 48 bytes: an item holds
  // a node for each of its records, most of them a few bytes long.
  uint16_t signature = 0;     // the CDSignature
  uint16_t flags = 0;         // kNode* flags
  uint32_t length = 0;        // whole record, header included
  // 1 for the first node appended, predecessor + 1 for each appended after.
  // 32 bits: an item may hold far more than 65,535 records, and no record on
  // disk stores the number.
  uint32_t recordNumber = 0;
  // The byte that followed this odd-length record in the item value it was
  // read from (platforms leave whatever was in their buffer there); written
  // back in its place so that an unchanged item is saved byte for byte. 0 for
  // records the engine built.
  uint8_t padByte = 0;
  // For a pooled node (kNodePooled): how far the node stands from the start
  // of its block, which is smaller than 64 KB. Fills the room between
  // padByte and data, so costs nothing.
  uint16_t poolOffset = 0;
  // The record bytes, header included. Owned (new[]) when kNodeOwnsData is
  // set, otherwise borrowed from the node's creator and it must outlive the
  // node. The nodes of a read item borrow from their segment's buffer where
  // the record is followed by what a copy would hold (a zero pad byte).
  char *data = nullptr;
  // Decoded companion data (a corvel::*Payload), or null. Owned by the node.
  void *payload = nullptr;
  CDRecordNode *next = nullptr;
  CDRecordNode *previous = nullptr;
};

namespace corvel {

// The memory of the nodes a body's records were read into: taken a block at
// a time, each node in turn, and freed all together when the body's records
// are released (ReleaseItemsRecords), whatever was freed before. Nodes taken
// here carry kNodeInArena and never move to another body.
class RecordNodeArena {
 public:
  RecordNodeArena() = default;
  ~RecordNodeArena();
  RecordNodeArena(const RecordNodeArena &) = delete;
  RecordNodeArena &operator=(const RecordNodeArena &) = delete;

  // A new empty node with kNodeInArena set, or null when memory runs out.
  CDRecordNode *Take();
  // Room for `size` bytes (at most kLargestPiece), 8-byte aligned, for a
  // payload of one of the arena's nodes; null when memory runs out.
  static constexpr size_t kLargestPiece = 64;
  void *TakeBytes(size_t size);

 private:
  struct Block;
  Block *blocks_ = nullptr;  // the latest first
  size_t used_ = 0;          // nodes taken from the latest block
  size_t capacity_ = 0;      // nodes the latest block holds
  Block *byteBlocks_ = nullptr;  // the latest first
  size_t bytesUsed_ = 0;         // bytes taken from the latest byte block
};

}  // namespace corvel

// CDTABLECELL, CDNESTEDTABLECELL inside a table: the table's CDPRETABLE node
// (or null) and its table begin node, both borrowed from the same list.
namespace corvel {
struct CellPayload {
  CDRecordNode *preTable = nullptr;
  CDRecordNode *tableBegin = nullptr;
};
}  // namespace corvel

// One composite item of a body. Its buffer is tracked memory of the session
// and is released with the body, or, when lockedValue is set, the platform's
// own value of the item, locked until the body is released or takes a copy
// (OwnBodyValues).
struct BodyItemSegment {
  char *buffer = nullptr;       // the item's bytes
  char *bufferStart = nullptr;  // equal to buffer when created
  NotesHandle lockedValue = 0;  // the value buffer points into; 0 for a copy
  uint32_t length = 0;          // capacity while being filled; bytes used once closed
  uint16_t itemNumber = 0;      // 0 for the first item of the name, +1 for each following one
  uint32_t firstRecordNumber = 0;  // node record numbers, see CDRecordNode
  uint32_t lastRecordNumber = 0;
  BodyItemSegment *next = nullptr;
};

// One item being read or rewritten. Zero-filled when created; owned and
// deleted by the operation that starts the item operation.
struct BodyContext {
  NotesHandle note = 0;
  const char *itemName = nullptr;  // borrowed from the caller; never copied or freed here
  NotesBlockRef valueBlock = {0, 0};
  NotesBlockRef itemBlock = {0, 0};
  NotesBlockRef previousItemBlock = {0, 0};  // the next item search continues after it
  // Length of the current item value; in a context the writer made, the
  // capacity of its body-item buffer.
  uint32_t valueLength = 0;
  uint16_t valueDataType = 0;  // NOTES_TYPE_COMPOSITE or NOTES_TYPE_MIME_PART
  char *bufferCursor = nullptr;  // the current body-item buffer (tracked memory)
  char *bufferStart = nullptr;
  uint32_t recordLength = 0;     // the record under the reading cursor
  uint16_t recordSignature = 0;
  uint32_t remaining = 0;        // bytes of the current value not yet read
  uint32_t createdByWriter = 0;  // 1 for an output context of the record writer
  CDRecordNode *lastNode = nullptr;
  BodyItemSegment *firstSegment = nullptr;
  BodyItemSegment *lastSegment = nullptr;
  CDRecordNode *firstNode = nullptr;
  // The record a walk over this body stands at, and the reading position
  // inside its text. The parser input of the HTML import reads text records
  // through them; the chunk engine keeps its current record of the item's
  // cached body here, which a restarting import marks back from (see
  // CopyCDUpdated).
  CDRecordNode *currentNode = nullptr;
  const char *readPosition = nullptr;
  // The nodes of the records read from the item (StoreBodyRecords); made on
  // the first of them.
  std::unique_ptr<corvel::RecordNodeArena> nodeArena;
  // Set before reading by a caller that writes no record in place: the
  // records of rich-text values are read where the platform holds them
  // instead of from a copy. Everything that may write a record in place
  // calls OwnBodyValues first, so that no edit reaches the note before a
  // commit.
  bool borrowValues = false;
  // Notes of the document's database whose pictures or files these records
  // took (an import's image view notes): deleted only once a save has stored
  // records that hold them (see ItemContext::usedNotes). Records discarded
  // take the list with them, and the notes stay.
  std::vector<NotesNoteId> usedNotes;
};

// Reads the header at `record` (bounded by nothing: the caller knows the
// record is whole). 0 with both outputs set, or 546 for a record whose length
// or signature is 0.
ZarnoStatus GetBodyRecord(const char *record, uint32_t *length, uint16_t *signature);

// The first node (node null) or the node after `node`; null at the end or for
// a null body.
CDRecordNode *GetNextCDRecord(BodyContext *body, CDRecordNode *node);

// The node before `node`; null for a null body, a null node or the first node.
CDRecordNode *GetPreviousCDRecord(BodyContext *body, CDRecordNode *node);

// The offset inside its segment's item value just past `node`: 2 (the type
// word) plus the even-rounded lengths of the node and of every node before it
// back to the segment's first record. `item` is not used.
uint16_t CalculateImageOffsetWord(ZarnoRTItem *item, BodyItemSegment *segment, CDRecordNode *node);

namespace corvel {

// ---- Nodes and the list -------------------------------------------------

// A new node owning a heap copy of the record (padded to even length with a
// zero byte), with kNodeOwnsData and `flags`. Null when memory runs out or
// the record is missing.
CDRecordNode *MakeRecordNode(const void *record, uint16_t signature, uint32_t length, uint16_t flags);

// The same node with kNodePooled instead of kNodeOwnsData: node and record
// copy take a slot of a block shared with other nodes, for callers that make
// many small records at once. Code that gives such a node other data frees
// the old data only when kNodeOwnsData says so, as for any node; the node
// itself goes through FreeRecordNode only.
// Records longer than kLargestPooledRecord (padded) get a node of the heap
// instead, so that a block always holds many nodes.
constexpr size_t kLargestPooledRecord = 2048;
CDRecordNode *MakePooledRecordNode(const void *record, uint16_t signature, uint32_t length, uint16_t flags);

// Gives a pooled node's slot back to its block (FreeRecordNode calls it).
void ReleasePooledRecordNode(CDRecordNode *node);

// Appends at the end of the list. The last-node field is first advanced along
// next to the true end; the node gets record number 1 in an empty list,
// otherwise the last node's number + 1.
void AppendRecordNode(BodyContext *body, CDRecordNode *node);

// Link a node in after / before `anchor`, which must be in the body's list
// (a null anchor: at the end / the start), updating the body's first and last
// node. Record numbers are left as the creator set them.
void InsertRecordNodeAfter(BodyContext *body, CDRecordNode *anchor, CDRecordNode *node);
void InsertRecordNodeBefore(BodyContext *body, CDRecordNode *anchor, CDRecordNode *node);

// Takes a node out of the body's list; it is not freed.
void UnlinkRecordNode(BodyContext *body, CDRecordNode *node);

// Frees the payload (by signature), the data when owned, and the node unless
// its body's arena holds it.
void FreeRecordNode(CDRecordNode *node);
// Frees the node's payload (and the text a text payload owns) and clears it.
void FreeRecordPayload(CDRecordNode *node);

// Frees every node after `keep` (every node when `keep` is null); `keep`
// becomes the last node.
void FreeRecordNodesAfter(BodyContext *body, CDRecordNode *keep);

// Frees every node of the list; first and last node become null. Segments are
// not touched.
void FreeRecordList(BodyContext *body);

// ---- Item values ----------------------------------------------------------

// One record met while walking an item value.
struct ValueRecord {
  const char *data = nullptr;  // the record, header included, inside the value
  uint16_t signature = 0;
  uint32_t length = 0;
  size_t offset = 0;       // of the header, from the value's start (type word included)
  uint8_t padByte = 0;     // the byte after an odd-length record; 0 when there is none
};

using ValueRecordCallback = ZarnoStatus (*)(const ValueRecord &record, void *context);

// Walks the records of one rich-text item value as the platform stores it:
// the type word NOTES_TYPE_COMPOSITE, then records on even offsets. Returns 0
// at the end of the value, a callback's non-zero result at once, 3107 when
// the type word is not composite, and 3108 for a damaged record: a header cut
// off by the value's end, a length or signature of 0, a length shorter than
// its header or above kMaxRecordLength, or a record running past the value's
// end. *errorOffset (optional) then gives the offset of the damaged header
// (0 for a bad type word).
ZarnoStatus WalkValueRecords(const void *value, size_t valueLength, ValueRecordCallback callback, void *context,
                             size_t *errorOffset);

// Reads every record of one item value into new nodes appended to the body's
// list (owned copies, kNodeOwnsData). With a segment, its first record
// number is set when still 0 and its last record number follows the nodes. On
// any failure the list and the segment are left exactly as they were.
// Results as WalkValueRecords, and 263 when memory runs out.
ZarnoStatus ReadValueRecords(BodyContext *body, const void *value, size_t valueLength, BodyItemSegment *segment,
                             size_t *errorOffset);

// Receives one finished item value: the type word, then the records. The
// bytes are only valid for the call.
using ValueSink = ZarnoStatus (*)(const char *value, size_t length, void *context);

// Writes the body's nodes into item values, each record followed by its pad
// byte when its length is odd, and hands each value to the sink. A record
// that would take a value that already holds records past `rollOverAt` bytes,
// or whose node carries kNodeValueStart, starts the next value; no value is
// ever longer than the buffer or kItemValueLimit. An empty list gives no
// value; any other list at least one.
//
// Every node is checked before the first value is handed over: a node without
// data, a length above kMaxRecordLength or the buffer's room, or a record
// whose header length disagrees with the node's length (a node may hold an
// odd record with its pad byte, one byte longer than its header says) gives 3108 and
// *badNode (optional) names it. A sink failure stops the writing and is
// returned; the values handed over before it are the caller's to undo.
// *valueCount (optional) counts the values handed over.
ZarnoStatus WriteRecordValues(const BodyContext *body, char *buffer, size_t bufferSize, size_t rollOverAt,
                              ValueSink sink, void *context, size_t *valueCount, const CDRecordNode **badNode);

}  // namespace corvel

// ---- Reading a field into a body and saving it -------------------------------

namespace corvel {

// Table nesting that the reader follows: levels 1 to 10.
constexpr size_t kReaderTableLevels = 10;

// The reading context of one StoreBodyRecords call.
struct RecordReadingContext {
  LSXLsiSession *session = nullptr;
  ZarnoRTItem *item = nullptr;
  uint32_t dropColorBrackets = 0;
  uint32_t textOption = 0;
  uint32_t entityOption = 0;
  BodyContext *body = nullptr;
  BodyItemSegment *segment = nullptr;  // the segment of the value being read
  const char *value = nullptr;         // that value, type word included
  size_t valueLength = 0;
  bool firstOfValue = false;           // the next record opens its value
  CDRecordNode *current = nullptr;     // the last node stored
  // Per level 1-10 ([0] unused): the open table begin node and the 0xFFFB
  // node that preceded it.
  CDRecordNode *tableBegin[kReaderTableLevels + 1] = {};
  CDRecordNode *tablePrefix[kReaderTableLevels + 1] = {};
  uint32_t tableLevel = 0;
  CDRecordNode *lastPrefix = nullptr;  // the last 0xFFFB node seen outside a table
};

// Item flags the engine keeps when it rewrites an item: signed, sealed
// (encrypted) and summary.
constexpr uint16_t kItemFlagSign = 0x0001;
constexpr uint16_t kItemFlagSeal = 0x0002;
constexpr uint16_t kItemFlagSummary = 0x0004;
constexpr uint16_t kKeptItemFlags = kItemFlagSign | kItemFlagSeal | kItemFlagSummary;

// Values written by SaveBodyItems and the record writer start a new item of
// the name once a value that already holds records would grow past this many
// bytes (type word included). The margin below the platform's item limit
// leaves room for records that grow in place after they were written, and the
// writer splits its output at the same place, so the item numbers and offsets
// it records are those of the saved items.
constexpr size_t kBodyValueRollOver = 65406 - 16384;  // 49,022

// The flags of the first item of the name in the note: 0 with *flags set, or
// 546 when there is none.
ZarnoStatus FindItemFlags(NotesHandle note, const char *name, uint16_t *flags);

// Replaces every item of the body's name in its note by the body's records,
// written as SaveBodyItems writes them, with `flags`. Every new value is
// built in platform memory before the old items are removed; when an append
// fails after that, the new items are removed and the old ones put back. On
// any failure the note keeps its old items and the status is returned.
ZarnoStatus ReplaceBodyItems(const BodyContext *body, uint16_t flags);

// The same for an item of one value: every item of the name is replaced by
// one item of `type` holding `length` bytes (no type word), with the same
// guarantee that a failure leaves the note's old items.
ZarnoStatus ReplaceItemValue(NotesHandle note, const char *name, uint16_t flags, uint16_t type, const void *value,
                             size_t length);

// The same for items of several values: every item of the name is replaced
// by one item of `type` per value, in order, or the note keeps its old items.
ZarnoStatus ReplaceItemValues(NotesHandle note, const char *name, uint16_t flags, uint16_t type,
                              const std::vector<std::string> &values);

// The flags of the first item of the name that a rewrite keeps (signed,
// sealed, summary); 0 when the note has no such item.
uint16_t KeptItemFlags(NotesHandle note, const char *name);

}  // namespace corvel

// Reads every record of every item of the name into a body. The note and
// name are the given ones, else the item's own. A given context is refilled
// (its records and segments are released first); otherwise a new one is made.
// Returns the body, or NULL when the item, note or name is missing, memory
// runs out or an item cannot be read (a damaged record, an item of the name
// that is not rich text after one that is): a field is never read shorter
// than it is. On NULL a context made here is deleted and a given one left
// empty; *status (optional) tells why (0 for a missing argument).
BodyContext *StoreItemsAndRecords(ZarnoRTItem *item, uint32_t dropColorBrackets, uint32_t unused,
                                  BodyContext *context, uint32_t textOption, uint32_t entityOption, NotesHandle note,
                                  const char *itemName, ZarnoStatus *status = nullptr);

// Appends the records of every item of the body's name in the body's note.
// Options: drop the colour brackets of text (CDBEGIN/CDEND of CDTEXT and every
// CDTEXTCOLOR); give text nodes a text payload; give them a payload in which
// every multi-byte character is a numeric character reference. An item of
// another data type is read as one text record in the item's default font.
// 0 also when the note has no item of the name; 263 when memory runs out;
// 3108 for a damaged record and 3107 for an item of the name that is not rich
// text after one that is. On failure the body keeps what was read; the
// caller releases it.
ZarnoStatus StoreBodyRecords(ZarnoRTItem *item, uint32_t dropColorBrackets, uint32_t unused, uint32_t textOption,
                             uint32_t entityOption, BodyContext *body);

// Stores one record of the value being read: 0 or 263.
ZarnoStatus StoreBodyRecords_OneCDRecord(const char *record, uint16_t signature, uint32_t length,
                                         corvel::RecordReadingContext *context, uint8_t padByte = 0);

// Frees every node with its data and payload and every segment with its
// buffer; the context stays, empty. 0.
ZarnoStatus ReleaseItemsRecords(LSXLsiSession *session, BodyContext *body);

// Gives every segment that points into the platform's value (read with
// borrowValues) a copy of its own in tracked memory, moves the nodes' data,
// their text payloads and the reading position into it and unlocks the
// value; borrowValues is cleared. The records stay byte for byte. 0, also
// when nothing is borrowed; 263 when memory runs out (the body is then
// unchanged and still borrows).
ZarnoStatus OwnBodyValues(LSXLsiSession *session, BodyContext *body);

// ReleaseItemsRecords and the context's own buffers; the caller deletes the
// context. 0, also for a NULL body.
ZarnoStatus CleanupBodyContext(LSXLsiSession *session, BodyContext *body);

// Appends the body's records to its note as composite items of its name
// (flags 0); the caller has removed the old items. A non-empty list always
// gives at least one item. Every value is built before the first is appended;
// when an append fails, the items appended before are removed again. 0 for a
// NULL body or an empty list.
ZarnoStatus SaveBodyItems(BodyContext *body, ZarnoRTItem *item);
