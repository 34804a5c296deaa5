// Records written into item values where the values end up: the split of a
// sequence of records into values, for the node list of a body and for
// records given in pieces that lie elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"

namespace corvel {

// The records of a value sequence, read in order: Done, Length (the whole
// record, its pad byte not included), ValueStart (the record must begin a
// value), Write (the record and, when its length is odd, its pad byte) and
// Next.
struct NodeRecords {
  const CDRecordNode *node;
  bool Done() const { return node == nullptr; }
  size_t Length() const { return node->length; }
  bool ValueStart() const { return (node->flags & kNodeValueStart) != 0; }
  void Write(char *at) const {
    std::memcpy(at, node->data, node->length);
    if (node->length & 1) at[node->length] = static_cast<char>(node->padByte);
  }
  void Next() { node = node->next; }
};

// One record in two parts: its head (header and fixed part, the caller's
// bytes) and the bytes that follow it, borrowed from wherever they lie (a
// rendered page, say), so that the record is never put together anywhere but
// in its value. An odd record is padded with a zero byte.
struct RecordPieces {
  const void *head = nullptr;
  size_t headLength = 0;
  const char *rest = nullptr;
  size_t restLength = 0;
};

struct PiecesRecords {
  const RecordPieces *record;
  const RecordPieces *end;
  bool Done() const { return record == end; }
  size_t Length() const { return record->headLength + record->restLength; }
  bool ValueStart() const { return false; }
  void Write(char *at) const {
    std::memcpy(at, record->head, record->headLength);
    if (record->restLength > 0) std::memcpy(at + record->headLength, record->rest, record->restLength);
    if (Length() & 1) at[Length()] = 0;
  }
  void Next() { ++record; }
};

// Writes the records into values: a record that would take a value that
// already holds records past `rollOverAt` bytes (type word included), or one
// that must begin a value, starts the next one. For each value the target's
// Room(length, &at) gives the bytes to write it into and its Done(at, length)
// takes it; the first non-zero answer of either ends the writing and is
// returned. The records must each fit a value. *valueCount (optional) counts
// the values Done took.
template <typename Records, typename Target>
ZarnoStatus WriteValuesOf(Records records, size_t rollOverAt, Target &target, size_t *valueCount) {
  size_t count = 0;
  ZarnoStatus status = kOk;
  while (!records.Done()) {
    Records end = records;
    size_t used = kTypeWordSize;
    size_t inValue = 0;
    do {
      used += PaddedRecordLength(end.Length());
      end.Next();
      ++inValue;
    } while (!end.Done() && !end.ValueStart() && used + PaddedRecordLength(end.Length()) <= rollOverAt);
    char *value = nullptr;
    status = target.Room(used, &value);
    if (status != kOk) break;
    WriteU16(value, 0, NOTES_TYPE_COMPOSITE);
    size_t at = kTypeWordSize;
    for (; inValue > 0; --inValue, records.Next()) {
      records.Write(value + at);
      at += PaddedRecordLength(records.Length());
    }
    status = target.Done(value, used);
    if (status != kOk) break;
    ++count;
  }
  if (valueCount != nullptr) *valueCount = count;
  return status;
}

// Checks that every node of the body can be written into a value of at most
// `limit` bytes: data present, a length within kMaxRecordLength and the
// limit, a header whose length agrees with the node's. 3108 names the first
// node that fails in *badNode (optional).
ZarnoStatus CheckValueNodes(const BodyContext *body, size_t limit, const CDRecordNode **badNode);

// Replaces every item of the name in the note by the records, written as
// ReplaceBodyItems writes a body's (values split at kBodyValueRollOver), with
// the same guarantee that a failure leaves the note's old items. Each head
// must hold its record's whole header, and that header give the length of
// head and rest together; else nothing is written (kStatusArgument).
ZarnoStatus ReplaceItemRecords(NotesHandle note, const char *name, uint16_t flags, const RecordPieces *records,
                               size_t count);

}  // namespace corvel
