// Item values and the record list: reading the records of one composite item
// value into nodes and writing nodes back into item values.
//
// A damaged value is an error with the offset of the record that is wrong,
// never a shorter list: whatever a failed read appended is taken out again.
#include <algorithm>
#include <cstring>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "foundation/record_values.h"

ZarnoStatus GetBodyRecord(const char *record, uint32_t *length, uint16_t *signature) {
  corvel::CDRecordHeader header;
  // Only the bytes of the header's own form are read.
  if (!corvel::ReadCDHeader(record, corvel::kLongHeaderSize, &header)) return corvel::kStatusItemNotFound;
  if (header.length == 0 || header.signature == 0) return corvel::kStatusItemNotFound;
  if (length != nullptr) *length = header.length;
  if (signature != nullptr) *signature = header.signature;
  return corvel::kOk;
}

uint16_t CalculateImageOffsetWord(ZarnoRTItem * /*item*/, BodyItemSegment *segment, CDRecordNode *node) {
  const uint32_t first = segment != nullptr ? segment->firstRecordNumber : 0;
  size_t offset = corvel::kTypeWordSize;
  for (CDRecordNode *walk = node; walk != nullptr; walk = walk->previous) {
    offset += corvel::PaddedRecordLength(walk->length);
    if (walk->recordNumber <= first) break;
  }
  // Nodes of one segment came from one item value, which cannot exceed 16 bits.
  return static_cast<uint16_t>(std::min<size_t>(offset, 0xFFFF));
}

namespace corvel {

ZarnoStatus WalkValueRecords(const void *value, size_t valueLength, ValueRecordCallback callback, void *context,
                             size_t *errorOffset) {
  if (value == nullptr || callback == nullptr) return kStatusArgument;
  const char *bytes = static_cast<const char *>(value);
  if (valueLength < kTypeWordSize || ReadU16(bytes, 0) != NOTES_TYPE_COMPOSITE) {
    if (errorOffset != nullptr) *errorOffset = 0;
    return kStatusNotRichText;
  }
  size_t offset = kTypeWordSize;
  while (offset < valueLength) {
    const size_t left = valueLength - offset;
    // A zero word ends the records, as the platform's own walk takes it:
    // some writers leave zero bytes after the last record. Zeros followed by
    // anything else are damage, never a silent end.
    if (std::all_of(bytes + offset, bytes + valueLength, [](char c) { return c == '\0'; })) break;
    CDRecordHeader header;
    const bool whole = ReadCDHeader(bytes + offset, left, &header);
    if (!whole || header.signature == 0 || header.length < header.size || header.length > kMaxRecordLength ||
        header.length > left) {
      if (errorOffset != nullptr) *errorOffset = offset;
      return kStatusRecordDamaged;
    }
    ValueRecord record;
    record.data = bytes + offset;
    record.signature = header.signature;
    record.length = header.length;
    record.offset = offset;
    if ((header.length & 1) && left > header.length) record.padByte = static_cast<uint8_t>(bytes[offset + header.length]);
    if (ZarnoStatus status = callback(record, context)) return status;
    offset += std::min(PaddedRecordLength(header.length), left);
  }
  return kOk;
}

namespace {

// A record the engine built may be kept with its odd length rounded up to
// even, the pad byte part of the node's data.
bool NodeLengthMatches(uint32_t headerLength, uint32_t nodeLength) {
  return headerLength == nodeLength || ((headerLength & 1) && nodeLength == headerLength + 1);
}

struct ReadState {
  BodyContext *body;
  BodyItemSegment *segment;
};

ZarnoStatus StoreOneRecord(const ValueRecord &record, void *context) {
  ReadState *state = static_cast<ReadState *>(context);
  CDRecordNode *node = MakeRecordNode(record.data, record.signature, record.length, 0);
  if (node == nullptr) return kStatusNoMemory;
  node->padByte = record.padByte;
  AppendRecordNode(state->body, node);
  if (state->segment != nullptr) {
    if (state->segment->firstRecordNumber == 0) state->segment->firstRecordNumber = node->recordNumber;
    state->segment->lastRecordNumber = node->recordNumber;
  }
  return kOk;
}

}  // namespace

ZarnoStatus ReadValueRecords(BodyContext *body, const void *value, size_t valueLength, BodyItemSegment *segment,
                             size_t *errorOffset) {
  if (body == nullptr) return kStatusArgument;
  CDRecordNode *keep = body->lastNode != nullptr ? body->lastNode : body->firstNode;
  while (keep != nullptr && keep->next != nullptr) keep = keep->next;
  const uint32_t savedFirst = segment != nullptr ? segment->firstRecordNumber : 0;
  const uint32_t savedLast = segment != nullptr ? segment->lastRecordNumber : 0;

  ReadState state{body, segment};
  const ZarnoStatus status = WalkValueRecords(value, valueLength, StoreOneRecord, &state, errorOffset);
  if (status != kOk) {
    FreeRecordNodesAfter(body, keep);
    if (segment != nullptr) {
      segment->firstRecordNumber = savedFirst;
      segment->lastRecordNumber = savedLast;
    }
  }
  return status;
}

ZarnoStatus CheckValueNodes(const BodyContext *body, size_t limit, const CDRecordNode **badNode) {
  for (const CDRecordNode *node = body != nullptr ? body->firstNode : nullptr; node != nullptr; node = node->next) {
    CDRecordHeader header;
    const bool fits = node->length <= kMaxRecordLength && kTypeWordSize + PaddedRecordLength(node->length) <= limit;
    if (node->data == nullptr || !fits || !ReadCDHeader(node->data, node->length, &header) ||
        !NodeLengthMatches(header.length, node->length)) {
      if (badNode != nullptr) *badNode = node;
      return kStatusRecordDamaged;
    }
  }
  return kOk;
}

namespace {

// Every value written into the caller's buffer and handed to its sink.
struct BufferTarget {
  char *buffer;
  ValueSink sink;
  void *context;
  ZarnoStatus Room(size_t, char **at) {
    *at = buffer;
    return kOk;
  }
  ZarnoStatus Done(char *value, size_t length) { return sink(value, length, context); }
};

}  // namespace

ZarnoStatus WriteRecordValues(const BodyContext *body, char *buffer, size_t bufferSize, size_t rollOverAt,
                              ValueSink sink, void *context, size_t *valueCount, const CDRecordNode **badNode) {
  if (valueCount != nullptr) *valueCount = 0;
  if (body == nullptr || body->firstNode == nullptr) return kOk;
  if (buffer == nullptr || sink == nullptr) return kStatusArgument;
  const size_t limit = std::min(bufferSize, kItemValueLimit);
  if (rollOverAt == 0 || rollOverAt > limit) rollOverAt = limit;
  // The whole list is checked first, so that a bad node hands over no value at all.
  if (ZarnoStatus status = CheckValueNodes(body, limit, badNode)) return status;
  BufferTarget target{buffer, sink, context};
  return WriteValuesOf(NodeRecords{body->firstNode}, rollOverAt, target, valueCount);
}

}  // namespace corvel
