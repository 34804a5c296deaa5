// Reading a field of a note into a BodyContext: every item of the name, one
// segment per item value, one node per record with the payloads the chunk
// engine and the output read. Releasing a body.
//
// A field is read whole or not at all: a damaged record or an item of the
// name that cannot be read is an error, never the silent end of the field.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/memory_tracker.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "foundation/canonical_records.h"

namespace corvel {
namespace {

// Platform character set of two-byte Unicode, little-endian.
constexpr uint16_t kCharsetUnicode = 160;
// The translation mode from LMBCS into a table's character set.
constexpr uint16_t kTranslateFromLmbcs = 0x90;
// A multi-byte character written as "&#65535;" takes at most this many bytes.
constexpr size_t kReferenceBytes = 9;

void LogOutOfMemory(const char *site) { NotesLogMessage("Out of memory at %s", kStatusNoMemory, site); }

// The text of a CDTEXT record converted for the entity option, or null when
// nothing needs converting (every character is one byte). *failed is set when
// memory ran out.
char *EntityText(const char *text, size_t length, size_t *convertedLength, bool *failed) {
  *failed = false;
  size_t needed = 0;
  for (size_t i = 0; i < length;) {
    const size_t bytes = LmbcsCharLength(static_cast<uint8_t>(text[i]));
    needed += bytes >= 2 ? kReferenceBytes : 1;
    i += bytes;
  }
  if (needed <= length) return nullptr;
  char *converted = new (std::nothrow) char[needed + 1];
  if (converted == nullptr) {
    *failed = true;
    return nullptr;
  }
  NotesHandle table = 0;
  if (NotesLoadCharsetTable(kCharsetUnicode, &table) != 0) table = 0;
  size_t out = 0;
  for (size_t i = 0; i < length;) {
    size_t bytes = LmbcsCharLength(static_cast<uint8_t>(text[i]));
    if (bytes > length - i) bytes = length - i;  // a character cut by the record's end
    uint8_t unicode[4] = {};
    uint16_t unicodeLength = sizeof unicode;
    if (bytes >= 2 && table != 0 &&
        NotesTranslateCharset(text + i, static_cast<uint16_t>(bytes), unicode, &unicodeLength, kTranslateFromLmbcs,
                              table) == 0 &&
        unicodeLength == 2) {
      char reference[kReferenceBytes + 1];
      const int written = std::snprintf(reference, sizeof reference, "&#%u;",
                                        static_cast<unsigned>(unicode[1]) * 256u + unicode[0]);
      std::memcpy(converted + out, reference, static_cast<size_t>(written));
      out += static_cast<size_t>(written);
    } else {
      std::memcpy(converted + out, text + i, bytes);
      out += bytes;
    }
    i += bytes;
  }
  if (table != 0) NotesUnloadCharsetTable(table);
  converted[out] = '\0';
  *convertedLength = out;
  return converted;
}

// A new payload of type T for the node: in its body's arena when the node is
// the arena's (the payload then goes with the arena), else on the heap. Null
// when memory runs out.
template <typename T>
T *NewPayload(CDRecordNode *node, RecordReadingContext *context) {
  static_assert(sizeof(T) <= RecordNodeArena::kLargestPiece, "a payload fits an arena piece");
  RecordNodeArena *arena = context->body != nullptr ? context->body->nodeArena.get() : nullptr;
  if ((node->flags & kNodeInArena) != 0 && arena != nullptr) {
    void *piece = arena->TakeBytes(sizeof(T));
    if (piece == nullptr) return nullptr;
    node->flags |= kNodePayloadInArena;
    return new (piece) T;
  }
  return new (std::nothrow) T;
}

ZarnoStatus AttachTextPayload(CDRecordNode *node, RecordReadingContext *context) {
  if (node->length < CDTextLayout::kText) return kOk;
  const char *text = node->data + CDTextLayout::kText;
  const size_t length = node->length - CDTextLayout::kText;
  if (context->entityOption) {
    size_t convertedLength = 0;
    bool failed = false;
    char *converted = EntityText(text, length, &convertedLength, &failed);
    if (failed) {
      LogOutOfMemory("CDR4211");
      return kStatusNoMemory;
    }
    if (converted != nullptr) {
      TextPayload *payload = NewPayload<TextPayload>(node, context);
      if (payload == nullptr) {
        delete[] converted;
        LogOutOfMemory("CDR4270");
        return kStatusNoMemory;
      }
      payload->text = converted;
      payload->length = convertedLength;
      node->payload = payload;
      node->flags |= kNodePayloadOwnsText;
      return kOk;
    }
  }
  if (!context->textOption) return kOk;
  TextPayload *payload = NewPayload<TextPayload>(node, context);
  if (payload == nullptr) {
    LogOutOfMemory("CDR4270");
    return kStatusNoMemory;
  }
  payload->text = node->data + CDTextLayout::kText;
  payload->length = length;
  node->payload = payload;
  return kOk;
}

ZarnoStatus AttachImageOffset(CDRecordNode *node, uint32_t offset, uint16_t itemNumber) {
  ImageOffsetPayload *payload = new (std::nothrow) ImageOffsetPayload;
  if (payload == nullptr) {
    LogOutOfMemory("CDR4342");
    return kStatusNoMemory;
  }
  payload->offset = offset;
  payload->itemNumber = itemNumber;
  node->payload = payload;
  return kOk;
}

bool IsTextBracket(const char *record, uint16_t signature, uint32_t length) {
  return (signature == CDBEGIN || signature == CDEND) && length >= CDBeginEndLayout::kSize &&
         ReadU16(record, CDBeginEndLayout::kBracketedSignature) == CDTEXT;
}

// Payloads and table tracking for the node just stored.
ZarnoStatus Decorate(CDRecordNode *node, const char *record, RecordReadingContext *context) {
  BodyItemSegment *segment = context->segment;
  const uint16_t itemNumber = segment != nullptr ? segment->itemNumber : 0;
  const size_t offset = context->value != nullptr ? static_cast<size_t>(record - context->value) : 0;
  switch (node->signature) {
    case CDTEXT:
      return AttachTextPayload(node, context);
    case CDGRAPHIC: {
      const bool lastOfValue = context->value != nullptr && offset + PaddedRecordLength(node->length) >= context->valueLength;
      if (lastOfValue) {
        // The picture's image data starts in the next item of the field.
        const size_t hostLength = HostFixedLength(node->signature, node->length);
        return AttachImageOffset(node, static_cast<uint32_t>(kTypeWordSize + PaddedRecordLength(hostLength)),
                                 static_cast<uint16_t>(itemNumber + 1));
      }
      return AttachImageOffset(node, CalculateImageOffsetWord(context->item, segment, node), itemNumber);
    }
    case CDBITMAPHEADER:
      return AttachImageOffset(node, static_cast<uint32_t>(offset), itemNumber);
    case CDPRETABLE:
      context->lastPrefix = node;
      return kOk;
    case CDTABLEBEGIN:
    case CDNESTEDTABLEBEGIN: {
      TablePayload *payload = NewPayload<TablePayload>(node, context);
      if (payload == nullptr) {
        LogOutOfMemory("CDR4380");
        return kStatusNoMemory;
      }
      node->payload = payload;
      // Tables nested deeper than the reader follows keep their payload but
      // do not take a level.
      if (context->tableLevel < kReaderTableLevels) {
        ++context->tableLevel;
        context->tableBegin[context->tableLevel] = node;
        context->tablePrefix[context->tableLevel] = context->lastPrefix;
        context->lastPrefix = nullptr;
      }
      return kOk;
    }
    case CDTABLECELL:
    case CDNESTEDTABLECELL: {
      const uint32_t level = context->tableLevel;
      CDRecordNode *begin = level > 0 ? context->tableBegin[level] : nullptr;
      if (begin == nullptr) {
        // A cell with no table open is kept as a plain table cell.
        node->signature = CDTABLECELL;
        return kOk;
      }
      CellPayload *payload = NewPayload<CellPayload>(node, context);
      if (payload == nullptr) {
        LogOutOfMemory("CDR4380");
        return kStatusNoMemory;
      }
      payload->preTable = context->tablePrefix[level];
      payload->tableBegin = begin;
      node->payload = payload;
      TablePayload *table = static_cast<TablePayload *>(begin->payload);
      if (table != nullptr && node->length > CDTableCellLayout::kColumn) {
        const uint16_t column = ReadU8(node->data, CDTableCellLayout::kColumn);
        const uint16_t row = ReadU8(node->data, CDTableCellLayout::kRow);
        if (table->columnCount < column + 1) table->columnCount = static_cast<uint16_t>(column + 1);
        table->rowCount = static_cast<uint16_t>(row + 1);
      }
      return kOk;
    }
    case CDTABLEEND:
    case CDNESTEDTABLEEND:
      if (context->tableLevel > 0) {
        context->tableBegin[context->tableLevel] = nullptr;
        context->tablePrefix[context->tableLevel] = nullptr;
        context->lastPrefix = nullptr;
        --context->tableLevel;
      }
      return kOk;
    default:
      return kOk;
  }
}

ZarnoStatus StoreValueRecord(const ValueRecord &record, void *state) {
  return StoreBodyRecords_OneCDRecord(record.data, record.signature, record.length,
                                      static_cast<RecordReadingContext *>(state), record.padByte);
}

// A new segment linked at the end of the body's segments.
BodyItemSegment *AddSegment(BodyContext *body) {
  BodyItemSegment *segment = new (std::nothrow) BodyItemSegment;
  if (segment == nullptr) return nullptr;
  if (body->lastSegment == nullptr) {
    body->firstSegment = body->lastSegment = segment;
  } else {
    segment->itemNumber = static_cast<uint16_t>(body->lastSegment->itemNumber + 1);
    body->lastSegment->next = segment;
    body->lastSegment = segment;
  }
  return segment;
}

// Stores the records of one rich-text value: from a copy in tracked memory,
// or, for a body that borrows values, from the platform's value itself,
// which stays locked with the segment.
ZarnoStatus ReadRichTextValue(RecordReadingContext *context, NotesBlockRef valueBlock, uint32_t valueLength) {
  BodyContext *body = context->body;
  const char *locked = static_cast<const char *>(NotesLockMemory(valueBlock.pool));
  if (locked == nullptr) return NOTES_ERR_INVALID_HANDLE;
  const char *value = locked + valueBlock.block;
  char *buffer = nullptr;
  if (body->borrowValues) {
    buffer = const_cast<char *>(value);
  } else {
    buffer = static_cast<char *>(ZARNO_ALLOCATE(context->session, valueLength > 0 ? valueLength : 1, 0));
    if (buffer == nullptr) {
      NotesUnlockMemory(valueBlock.pool);
      LogOutOfMemory("CDR4150");
      return kStatusNoMemory;
    }
    if (valueLength > 0) std::memcpy(buffer, value, valueLength);
    NotesUnlockMemory(valueBlock.pool);
  }

  BodyItemSegment *segment = AddSegment(body);
  if (segment == nullptr) {
    if (body->borrowValues) {
      NotesUnlockMemory(valueBlock.pool);
    } else {
      ZarnoDeallocate(context->session, buffer);
    }
    LogOutOfMemory("CDR4164");
    return kStatusNoMemory;
  }
  if (body->borrowValues) segment->lockedValue = valueBlock.pool;
  segment->buffer = segment->bufferStart = buffer;
  segment->length = valueLength;
  body->valueBlock = valueBlock;
  body->valueLength = valueLength;
  body->valueDataType = NOTES_TYPE_COMPOSITE;

  context->segment = segment;
  context->value = buffer;
  context->valueLength = valueLength;
  context->firstOfValue = true;
  size_t errorOffset = 0;
  const ZarnoStatus status = WalkValueRecords(buffer, valueLength, StoreValueRecord, context, &errorOffset);
  body->remaining = 0;
  if (status == kStatusRecordDamaged || status == kStatusNotRichText) {
    NotesLogMessage("Item \"%s\" (part %" PRIu16 ") cannot be read at offset %zu", status, body->itemName,
                    segment->itemNumber, errorOffset);
  }
  return status;
}

// The item's default text record header (8 bytes) at `record`, for `length`
// bytes of record.
void WriteTextHeader(RecordReadingContext *context, char *record, uint32_t length) {
  if (context->item != nullptr && context->item->context != nullptr) {
    std::memcpy(record, context->item->context->defaultTextRecord, CDTextLayout::kText);
  } else {
    static constexpr uint8_t kDefaultFont[FontIdLayout::kSize] = {1, 0, 0, 10};
    std::memset(record, 0, CDTextLayout::kText);
    std::memcpy(record + CDTextLayout::kFontId, kDefaultFont, sizeof kDefaultFont);
  }
  WriteU16(record, 0, CDTEXT);
  WriteU16(record, 2, static_cast<uint16_t>(length));
}

// A value of another type than text: its text form (numbers, times, ...),
// one text record.
ZarnoStatus ReadOtherItem(RecordReadingContext *context, uint16_t dataType) {
  BodyContext *body = context->body;
  LSXLsiSession *session = context->session;
  const uint16_t textLength = NotesGetItemAsText(body->note, body->itemName, session->textArea0,
                                                 static_cast<uint16_t>(kTextArea0Size), ';');
  const uint32_t length = static_cast<uint32_t>(CDTextLayout::kText) + textLength;
  char *buffer = static_cast<char *>(ZARNO_ALLOCATE(session, length, 0));
  if (buffer == nullptr) {
    LogOutOfMemory("CDR4150");
    return kStatusNoMemory;
  }
  BodyItemSegment *segment = AddSegment(body);
  if (segment == nullptr) {
    ZarnoDeallocate(session, buffer);
    LogOutOfMemory("CDR4164");
    return kStatusNoMemory;
  }
  segment->buffer = segment->bufferStart = buffer;
  segment->length = length;
  body->valueDataType = dataType;
  WriteTextHeader(context, buffer, length);
  std::memcpy(buffer + CDTextLayout::kText, session->textArea0, textLength);
  context->segment = segment;
  context->value = nullptr;
  context->valueLength = 0;
  context->firstOfValue = true;
  return StoreBodyRecords_OneCDRecord(buffer, CDTEXT, length, context);
}

bool IsTextType(uint16_t type) { return type == NOTES_TYPE_TEXT || type == NOTES_TYPE_TEXT_LIST; }

// The text of a text or text-list value (the bytes after its type word),
// list entries joined by ';', into `out` when it is given; its length. False
// for a list whose entries run past the value.
bool ValueText(const char *value, size_t length, uint16_t type, char *out, size_t *textLength) {
  if (type == NOTES_TYPE_TEXT) {
    if (out != nullptr && length > 0) std::memcpy(out, value, length);
    *textLength = length;
    return true;
  }
  if (length < 2) return false;
  const size_t count = ReadU16(value, 0);
  size_t at = 2 + 2 * count;
  if (at > length) return false;
  size_t written = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = ReadU16(value, 2 + 2 * i);
    if (entry > length - at) return false;
    if (i > 0) {
      if (out != nullptr) out[written] = ';';
      ++written;
    }
    if (out != nullptr && entry > 0) std::memcpy(out + written, value + at, entry);
    written += entry;
    at += entry;
  }
  *textLength = written;
  return true;
}

// Walks the values of every item of the field's name from the first one
// found, handing each text to `out` at `offset` (or counting when `out` is
// null); the total length. A field stored in several items is cut anywhere,
// a character included, so the items only make sense joined.
ZarnoStatus FieldText(BodyContext *body, NotesBlockRef item, uint16_t type, NotesBlockRef value, uint32_t length,
                      char *out, size_t *total) {
  const uint16_t nameLength = static_cast<uint16_t>(std::strlen(body->itemName));
  *total = 0;
  for (uint16_t part = 0;; ++part) {
    if (!IsTextType(type)) {
      NotesLogMessage("Item \"%s\" continues with a part that is not text", kStatusNotRichText, body->itemName);
      return kStatusNotRichText;
    }
    const char *locked = static_cast<const char *>(NotesLockMemory(value.pool));
    if (locked == nullptr) return NOTES_ERR_INVALID_HANDLE;
    size_t textLength = 0;
    const bool read = length >= kTypeWordSize && ValueText(locked + value.block + kTypeWordSize,
                                                            length - kTypeWordSize, type,
                                                            out != nullptr ? out + *total : nullptr, &textLength);
    NotesUnlockMemory(value.pool);
    if (!read) {
      NotesLogMessage("Item \"%s\" (part %" PRIu16 ") cannot be read as text", kStatusRecordDamaged,
                      body->itemName, part);
      return kStatusRecordDamaged;
    }
    *total += textLength;
    const NotesStatus status =
        NotesFindNextItem(body->note, item, body->itemName, nameLength, &item, &type, &value, &length);
    if (status == kStatusItemNotFound) return kOk;
    if (status != 0) return status;
  }
}

// A text field: the text of every item of the name, in order and whole, as
// text records in the item's default font. Each record holds at most what
// one always held (the largest text the session's text area takes) and ends
// on a character; all of them stand in one segment.
ZarnoStatus ReadTextItems(RecordReadingContext *context, NotesBlockRef item, uint16_t type, NotesBlockRef value,
                          uint32_t length) {
  constexpr size_t kPiece = kTextArea0Size - 1;
  BodyContext *body = context->body;
  LSXLsiSession *session = context->session;
  size_t total = 0;
  if (ZarnoStatus counted = FieldText(body, item, type, value, length, nullptr, &total)) return counted;
  // Cuts on character boundaries give up at most two bytes a piece.
  const size_t pieces = total / (kPiece - 2) + 1;
  const size_t capacity = total + pieces * (CDTextLayout::kText + 1);
  if (total > UINT32_MAX / 2 || capacity > UINT32_MAX / 2) {
    LogOutOfMemory("CDR4150");
    return kStatusNoMemory;
  }
  char *text = static_cast<char *>(ZARNO_ALLOCATE(session, static_cast<uint32_t>(total + 1), 0));
  char *buffer = text != nullptr ? static_cast<char *>(ZARNO_ALLOCATE(session, static_cast<uint32_t>(capacity), 0))
                                 : nullptr;
  if (buffer == nullptr) {
    ZarnoDeallocate(session, text);
    LogOutOfMemory("CDR4150");
    return kStatusNoMemory;
  }
  size_t copied = 0;
  if (ZarnoStatus read = FieldText(body, item, type, value, length, text, &copied)) {
    ZarnoDeallocate(session, text);
    ZarnoDeallocate(session, buffer);
    return read;
  }
  BodyItemSegment *segment = AddSegment(body);
  if (segment == nullptr || copied != total) {
    ZarnoDeallocate(session, text);
    ZarnoDeallocate(session, buffer);
    LogOutOfMemory("CDR4164");
    return kStatusNoMemory;
  }
  segment->buffer = segment->bufferStart = buffer;
  body->valueDataType = type;
  context->segment = segment;
  context->value = nullptr;
  context->valueLength = 0;
  context->firstOfValue = true;
  size_t used = 0;
  ZarnoStatus status = kOk;
  for (size_t done = 0; status == kOk && (done < total || done == 0);) {
    // The field's last piece goes whole, with a character its end cuts
    // short; every other piece ends on a character.
    size_t piece = total - done <= kPiece ? total - done : LmbcsFitLength(text + done, total - done, kPiece);
    if (piece == 0) piece = std::min(kPiece, total - done);
    const uint32_t recordLength = static_cast<uint32_t>(CDTextLayout::kText + piece);
    if (used + PaddedRecordLength(recordLength) > capacity) {
      status = kStatusRecordDamaged;
      break;
    }
    char *record = buffer + used;
    WriteTextHeader(context, record, recordLength);
    if (piece > 0) std::memcpy(record + CDTextLayout::kText, text + done, piece);
    used += PaddedRecordLength(recordLength);
    if (recordLength % 2 != 0) record[recordLength] = 0;
    status = StoreBodyRecords_OneCDRecord(record, CDTEXT, recordLength, context);
    done += piece;
    if (total == 0) break;
  }
  segment->length = static_cast<uint32_t>(used);
  ZarnoDeallocate(session, text);
  return status;
}

// A node for one record of the value being read, from the body's arena. The
// segment's buffer lives as long as the body's nodes and nothing else reads
// it, so a record of a rich-text value is not copied: its node points into
// the buffer, unless it is odd and the byte after it is not the zero a copy
// would end with.
CDRecordNode *MakeStoredNode(const char *record, uint16_t signature, uint32_t length, RecordReadingContext *context) {
  BodyContext *body = context->body;
  const char *value = context->value;
  const bool inValue = value != nullptr && record >= value && length <= context->valueLength &&
                       static_cast<size_t>(record - value) <= context->valueLength - length;
  const size_t end = inValue ? static_cast<size_t>(record - value) + length : 0;
  const bool borrow = inValue && (length % 2 == 0 || (end < context->valueLength && value[end] == 0));
  if (!borrow) return MakeRecordNode(record, signature, length, 0);
  if (body->nodeArena == nullptr) {
    body->nodeArena.reset(new (std::nothrow) RecordNodeArena);
    if (body->nodeArena == nullptr) return nullptr;
  }
  CDRecordNode *node = body->nodeArena->Take();
  if (node == nullptr) return nullptr;
  node->signature = signature;
  node->length = length;
  node->data = const_cast<char *>(record);
  return node;
}

}  // namespace
}  // namespace corvel

using namespace corvel;

ZarnoStatus StoreBodyRecords_OneCDRecord(const char *record, uint16_t signature, uint32_t length,
                                         RecordReadingContext *context, uint8_t padByte) {
  if (record == nullptr || context == nullptr || context->body == nullptr) return kStatusArgument;
  if (context->dropColorBrackets && (signature == CDTEXTCOLOR || IsTextBracket(record, signature, length))) {
    return kOk;
  }
  CDRecordNode *node = MakeStoredNode(record, signature, length, context);
  if (node == nullptr) {
    LogOutOfMemory("CDR4211");
    return kStatusNoMemory;
  }
  node->padByte = padByte;
  // The first record of every value after the field's first starts a value
  // again when the field is saved.
  if (context->firstOfValue && context->segment != nullptr && context->segment->itemNumber > 0) {
    node->flags |= kNodeValueStart;
  }
  context->firstOfValue = false;
  AppendRecordNode(context->body, node);
  context->current = node;
  if (BodyItemSegment *segment = context->segment) {
    if (segment->firstRecordNumber == 0) segment->firstRecordNumber = node->recordNumber;
    segment->lastRecordNumber = node->recordNumber;
  }
  return Decorate(node, record, context);
}

ZarnoStatus StoreBodyRecords(ZarnoRTItem *item, uint32_t dropColorBrackets, uint32_t /*unused*/, uint32_t textOption,
                             uint32_t entityOption, BodyContext *body) {
  if (item == nullptr || body == nullptr || body->itemName == nullptr) return kStatusArgument;
  RecordReadingContext context;
  context.session = item->session;
  context.item = item;
  context.dropColorBrackets = dropColorBrackets;
  context.textOption = textOption;
  context.entityOption = entityOption;
  context.body = body;
  if (context.session == nullptr || context.session->data == nullptr) return kStatusNoMemory;

  const uint16_t nameLength = static_cast<uint16_t>(std::strlen(body->itemName));
  NotesBlockRef itemBlock = {0, 0};
  NotesBlockRef valueBlock = {0, 0};
  uint16_t dataType = 0;
  uint32_t valueLength = 0;
  NotesStatus status = NotesFindItem(body->note, body->itemName, nameLength, &itemBlock, &dataType, &valueBlock,
                                     &valueLength);
  if (status == kStatusItemNotFound) return kOk;
  if (status != 0) return status;
  body->itemBlock = itemBlock;
  if (IsTextType(dataType)) return ReadTextItems(&context, itemBlock, dataType, valueBlock, valueLength);
  if (dataType != NOTES_TYPE_COMPOSITE) return ReadOtherItem(&context, dataType);

  while (true) {
    if (dataType != NOTES_TYPE_COMPOSITE) {
      NotesLogMessage("Item \"%s\" continues with a part that is not rich text", kStatusNotRichText, body->itemName);
      return kStatusNotRichText;
    }
    if (ZarnoStatus read = ReadRichTextValue(&context, valueBlock, valueLength)) return read;
    body->previousItemBlock = itemBlock;
    status = NotesFindNextItem(body->note, itemBlock, body->itemName, nameLength, &itemBlock, &dataType, &valueBlock,
                               &valueLength);
    if (status == kStatusItemNotFound) return kOk;
    if (status != 0) return status;
    body->itemBlock = itemBlock;
  }
}

BodyContext *StoreItemsAndRecords(ZarnoRTItem *item, uint32_t dropColorBrackets, uint32_t unused,
                                  BodyContext *context, uint32_t textOption, uint32_t entityOption, NotesHandle note,
                                  const char *itemName, ZarnoStatus *status) {
  if (status != nullptr) *status = kOk;
  if (item == nullptr) return nullptr;
  if (note == 0) {
    note = item->noteHandle;
    itemName = item->itemName;
  }
  if (note == 0 || itemName == nullptr || itemName[0] == '\0') return nullptr;

  BodyContext *body = context;
  if (body == nullptr) {
    body = new (std::nothrow) BodyContext;
    if (body == nullptr) {
      if (status != nullptr) *status = kStatusNoMemory;
      return nullptr;
    }
  } else {
    ReleaseItemsRecords(item->session, body);
  }
  body->note = note;
  body->itemName = itemName;

  const ZarnoStatus read = StoreBodyRecords(item, dropColorBrackets, unused, textOption, entityOption, body);
  if (read != kOk) {
    if (status != nullptr) *status = read;
    if (body == context) {
      ReleaseItemsRecords(item->session, body);
    } else {
      CleanupBodyContext(item->session, body);
      delete body;
    }
    return nullptr;
  }
  return body;
}

ZarnoStatus ReleaseItemsRecords(LSXLsiSession *session, BodyContext *body) {
  if (body == nullptr) return kOk;
  FreeRecordList(body);
  body->nodeArena.reset();
  body->currentNode = nullptr;
  body->readPosition = nullptr;
  BodyItemSegment *segment = body->firstSegment;
  while (segment != nullptr) {
    BodyItemSegment *next = segment->next;
    if (segment->lockedValue != 0) {
      NotesUnlockMemory(segment->lockedValue);
    } else {
      char *buffers[2] = {segment->bufferStart, segment->buffer != segment->bufferStart ? segment->buffer : nullptr};
      for (char *buffer : buffers) {
        if (buffer == nullptr) continue;
        if (body->bufferCursor == buffer) body->bufferCursor = nullptr;
        if (body->bufferStart == buffer) body->bufferStart = nullptr;
        ZarnoDeallocate(session, buffer);
      }
    }
    delete segment;
    segment = next;
  }
  body->firstSegment = body->lastSegment = nullptr;
  return kOk;
}

ZarnoStatus OwnBodyValues(LSXLsiSession *session, BodyContext *body) {
  if (body == nullptr) return kOk;
  struct Moved {
    const char *from;
    size_t length;
    char *to;
    BodyItemSegment *segment;
  };
  std::vector<Moved> moved;
  for (BodyItemSegment *segment = body->firstSegment; segment != nullptr; segment = segment->next) {
    if (segment->lockedValue == 0) continue;
    char *copy = static_cast<char *>(ZARNO_ALLOCATE(session, segment->length > 0 ? segment->length : 1, 0));
    if (copy == nullptr) {
      for (const Moved &done : moved) ZarnoDeallocate(session, done.to);
      LogOutOfMemory("CDR4150");
      return kStatusNoMemory;
    }
    if (segment->length > 0) std::memcpy(copy, segment->buffer, segment->length);
    moved.push_back({segment->buffer, segment->length, copy, segment});
  }
  body->borrowValues = false;
  if (moved.empty()) return kOk;
  std::sort(moved.begin(), moved.end(), [](const Moved &a, const Moved &b) { return a.from < b.from; });
  // The copy that holds `at`, or null; nodes mostly follow their values'
  // order, so the last hit is tried first.
  const Moved *last = &moved.front();
  auto copyOf = [&](const char *at) -> const Moved * {
    if (at == nullptr) return nullptr;
    if (at >= last->from && at < last->from + last->length) return last;
    auto found = std::upper_bound(moved.begin(), moved.end(), at,
                                  [](const char *address, const Moved &m) { return address < m.from; });
    if (found == moved.begin()) return nullptr;
    --found;
    if (at >= found->from + found->length) return nullptr;
    last = &*found;
    return last;
  };
  auto rebase = [&](const char *at) -> char * {
    const Moved *m = copyOf(at);
    return m != nullptr ? m->to + (at - m->from) : nullptr;
  };
  for (CDRecordNode *node = body->firstNode; node != nullptr; node = node->next) {
    if ((node->flags & kNodeOwnsData) == 0) {
      if (char *to = rebase(node->data)) node->data = to;
    }
    if (node->signature == CDTEXT && node->payload != nullptr && (node->flags & kNodePayloadOwnsText) == 0) {
      auto *payload = static_cast<TextPayload *>(node->payload);
      if (char *to = rebase(payload->text)) payload->text = to;
    }
  }
  if (char *to = rebase(body->readPosition)) body->readPosition = to;
  for (const Moved &m : moved) {
    NotesUnlockMemory(m.segment->lockedValue);
    m.segment->lockedValue = 0;
    m.segment->buffer = m.segment->bufferStart = m.to;
  }
  return kOk;
}

ZarnoStatus CleanupBodyContext(LSXLsiSession *session, BodyContext *body) {
  if (body == nullptr) return kOk;
  ReleaseItemsRecords(session, body);
  if (body->bufferStart != nullptr) ZarnoDeallocate(session, body->bufferStart);
  if (body->bufferCursor != nullptr && body->bufferCursor != body->bufferStart) {
    ZarnoDeallocate(session, body->bufferCursor);
  }
  body->bufferStart = body->bufferCursor = nullptr;
  return kOk;
}
