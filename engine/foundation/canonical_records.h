// Conversion of single records between the platform's on-disk (canonical)
// form and the host form. The rich-text item's conversion methods are thin
// wrappers over these functions and give them the item's conversion block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/status.h"

namespace corvel {

// How a signature's record is converted beyond its fixed part.
enum class CanonicalHandling : uint8_t {
  kFixedPart,      // the fixed part converted, the rest copied
  kPabDefinition,  // CDPABDEFINITION: up to six WORDs and two DWORDs after the fixed part
  kStyleName,      // CDSTYLENAME: one optional WORD after the fixed part
  kResource,       // the resource family: hints, note link or time stamp, trailing text
};

struct CanonicalEntry {
  uint16_t signature;
  uint16_t kind;      // the platform's structure kind of the fixed part
  uint16_t hostSize;  // size of the fixed part in host form
  CanonicalHandling handling;
};

// The entry of a signature whose fixed part is converted, or null for a
// signature whose records are copied unchanged both ways (every signature
// outside the table, and 0xFF87 and 0xFF88, whose host size is the record).
const CanonicalEntry *FindCanonicalEntry(uint16_t signature);

// The table, sorted by signature, for callers that walk it.
const CanonicalEntry *CanonicalEntries(size_t *count);

// On-disk size of the signature's fixed part; `length` for a signature copied
// unchanged.
uint32_t CanonicalFixedLength(uint16_t signature, uint32_t length);

// Host size of the signature's fixed part; `length` for a signature copied
// unchanged.
uint32_t HostFixedLength(uint16_t signature, uint32_t length);

// Converts one record, header included, of `length` bytes. The record's own
// header must carry `signature` and `length`. The converted record is written
// to `out` (at most `capacity` bytes; it must not overlap the record) and its
// length, patched into its header when it changed, to *outLength.
// Results: 0; kStatusRecordDamaged for a record whose header disagrees with
// the arguments, that is longer than kMaxRecordLength, shorter than its fixed
// part, or whose own length fields point past its end; kStatusArgument for a
// missing argument, an output that does not fit `capacity`, or a structure
// kind the platform does not know. On failure *outLength is left alone.
ZarnoStatus ConvertRecordFromCanonical(const void *record, uint16_t signature, uint32_t length, void *out,
                                       size_t capacity, uint32_t *outLength);
ZarnoStatus ConvertRecordToCanonical(const void *record, uint16_t signature, uint32_t length, void *out,
                                     size_t capacity, uint32_t *outLength);

}  // namespace corvel
