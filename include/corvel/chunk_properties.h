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

// The chunk properties' ids, passed as argument 1 of their read and write
// actions.
enum ChunkPropertyID : uint16_t {
  kChunkActionFormula = 2301,
  kChunkAnchorText = 2302,
  kChunkButtonText = 2303,
  kChunkContainsSomething = 2304,
  kChunkContainsText = 2305,
  kChunkDefinition = 2306,
  kChunkExists = 2315,
  kChunkFirstRecord = 2316,
  kChunkFont = 2317,
  kChunkFontColor = 2318,
  kChunkFontFace = 2319,
  kChunkHotspotBorder = 2320,
  kChunkLastRecord = 2321,
  kChunkLinkNoteUniversalID = 2322,
  kChunkLinkReplicaID = 2323,
  kChunkLinkViewUniversalID = 2324,
  kChunkParagraphStyle = 2327,
  kChunkPointSize = 2328,
  kChunkRecordType = 2330,
  kChunkSectionTitle = 2331,
  kChunkText = 2332,
  kChunkHideFormula = 2333,
  kChunkTextAttributes = 2333,
  kChunkTextWildcards = 2334,
  kChunkUnzoomedDefinition = 2335,
  kChunkFileName = 2337,
  kChunkLinkAnchorText = 2338,
  kChunkLinkHintServer = 2339,
  kChunkLinkPopupText = 2340,
  kChunkPopupText = 2340,
  kChunkLinkURL = 2341,
  kChunkPABID = 2343,
  kChunkStyleName = 2344,
  kChunkGraphicHeight = 2345,
  kChunkGraphicWidth = 2346,
  kChunkTableFitToWindow = 2347,
  kChunkTargetType = 2348,
  kChunkCellIsMerged = 2601,
  kChunkTargetColumn = 2602,
  kChunkTargetRow = 2603,
  kChunkMaxRightMargin = 2604,
  kChunkMinLeftMargin = 2605,
  kChunkCellColor = 2606,
  kChunkImageInPixels = 2607,
  kChunkRowLabel = 2608,
  kChunkTargetFrame = 2609,
  kChunkUnformattedText = 2610,
  kChunkCaseSensitive = 2611,
  kChunkPassthruHTML = 2612,
  kChunkSearchWordBoundaries = 2613,
  kChunkSimpleParagraphStyle = 2614,
  kChunkInsideHotspot = 2615,
  kChunkSetImpliedProperties = 2616,
  kChunkGraphicFormat = 2617,
  kChunkGraphicOffset = 2618,
  kChunkGraphicRatio = 2619,
  kChunkGraphicUnit = 2620,
  kChunkOLEFileName = 2621,
  kChunkOriginalFileName = 2621,
  kChunkAccentSensitive = 2622,
  kChunkTargetNth = 2623,
  kChunkFileSize = 2629,
  kChunkGraphicStorage = 2630,
  kChunkRegularExpression = 2632,
};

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

class LSXLsiSession;

namespace corvel {

// GetPropertyText of a row read through its action into a text area, in the
// two halves around that action, for a caller that runs the action itself
// (a survey of instances): the staging cleared before it, and the text
// placed from the staging afterwards. False for other rows.
bool StagedTextRow(const PropertyTableRow &row);
void ClearStagedText(LSXLsiSession *session, const PropertyTableRow &row);
uint16_t PlaceStagedText(LSXLsiSession *session, const PropertyTableRow &row, char *buffer, uint16_t bufferLength);

}  // namespace corvel
