// Chunk properties: one aspect of a chunk or of its target read or changed by
// name (ZarnoRTChunk::GetPropertyNumber, GetPropertyText, SetPropertyNumber,
// SetPropertyText, declared in rt_chunk.h). The rows share the item property
// table's layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/item_properties.h"

namespace corvel {

constexpr size_t kChunkPropertyCount = 64;

// Where the engine leaves a property's value (a row's staging group).
enum ChunkStagingGroup : uint16_t {
  kStageTextArea0 = 0,
  kStageTextArea1 = 1,
  kStageTextArea2 = 2,
  kStageTextArea3 = 3,
  kStageTrueInArea1 = 11,
  kStageTrueInArea3 = 13,
  kStageFoundCount = 14,
  kStageFirstRecord = 15,
  kStageLastRecord = 16,
  kStageChunkOnly = 17,
  kStageRecordType = 18,
  kStageNumberInArea3 = 19,
  kStageParagraphId = 20,
};

}  // namespace corvel

// The 64 chunk properties sorted by name without regard to case, then the
// end row.
extern const PropertyTableRow ChunkPropertyTable[corvel::kChunkPropertyCount + 1];

// The row of the chunk property of that name (case-insensitive), or null: the
// scan stops at the first row that sorts after the name.
const PropertyTableRow *LookupChunkProperty(const char *name);
