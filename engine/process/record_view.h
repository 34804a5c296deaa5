// Bounded views of the records the engine walks: field reads that fail on a
// record too short for the field, and the small signature tests the matching
// and the walk share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"

struct ChunkProcessState;

namespace corvel {

// One record: its bytes (header included), its length and its signature.
struct RecordView {
  const char *data = nullptr;
  uint32_t length = 0;
  uint16_t signature = 0;
};

inline RecordView ViewOf(const CDRecordNode *node) {
  if (node == nullptr) return RecordView{};
  return RecordView{node->data, node->data != nullptr ? node->length : 0, node->signature};
}

inline bool ReadWordAt(const RecordView &record, size_t offset, uint16_t *value) {
  if (record.data == nullptr || offset + 2 > record.length) return false;
  *value = ReadU16(record.data, offset);
  return true;
}

inline bool ReadDwordAt(const RecordView &record, size_t offset, uint32_t *value) {
  if (record.data == nullptr || offset + 4 > record.length) return false;
  *value = ReadU32(record.data, offset);
  return true;
}

inline bool ReadByteAt(const RecordView &record, size_t offset, uint8_t *value) {
  if (record.data == nullptr || offset + 1 > record.length) return false;
  *value = ReadU8(record.data, offset);
  return true;
}

// The signature a CDBEGIN or CDEND brackets; 0 for any other record or one
// too short to say.
inline uint16_t BracketedSignature(const RecordView &record) {
  if (record.signature != CDBEGIN && record.signature != CDEND) return 0;
  uint16_t value = 0;
  return ReadWordAt(record, CDBeginEndLayout::kBracketedSignature, &value) ? value : 0;
}

inline bool IsTextRecord(uint16_t signature) { return signature == CDTEXT || signature == CDRTLTEXT; }
inline bool IsHotspotBeginRecord(uint16_t signature) {
  return signature == CDOLDHOTSPOTBEGIN || signature == CDLINKBEGIN || signature == CDPOPUPHOTSPOTBEGIN ||
         signature == CDHOTSPOTBEGIN;
}
inline bool IsHotspotEndRecord(uint16_t signature) {
  return signature == CDPOPUPHOTSPOTEND || signature == CDHOTSPOTEND || signature == 0x7F;
}

// Whether a non-zero signature is among the first `count` entries of a list
// whose empty slots are 0.
template <size_t N>
inline bool SignatureIn(const uint16_t (&list)[N], uint16_t signature) {
  if (signature == 0) return false;
  for (uint16_t entry : list) {
    if (entry == signature) return true;
  }
  return false;
}

// Whether the node is the first record of its item's content. An item may
// open with its face table, which belongs to no paragraph: only such records
// come before the first one.
inline bool OpensItemContent(const CDRecordNode *node) {
  if (node == nullptr || node->signature == CDFONTTABLE) return false;
  for (const CDRecordNode *before = node->previous; before != nullptr; before = before->previous) {
    if (before->signature != CDFONTTABLE) return false;
  }
  return true;
}

// The length of a record from its own header. Records of the walk are whole
// (their reader checked them), so the header can be read without a bound
// beyond the one its first word announces.
uint32_t HeaderLengthOf(const char *record);

// The record as a view: the state's current node when it holds these bytes,
// otherwise what the record's header says.
RecordView ViewOfRecord(const char *record, uint16_t signature, const ChunkProcessState *state);

// Case-insensitive (ASCII letters) comparisons of counted texts.
bool TextEqualsNoCase(const char *a, const char *b, size_t length);
bool TextContainsNoCase(const char *text, size_t textLength, const char *pattern, size_t patternLength);

}  // namespace corvel
