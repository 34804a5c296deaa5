// The fixed vocabulary of the chunk engine: target types and their names,
// the recognition data of each target type, the action codes and which of
// them modify the item, and the small look-ups over these tables.
//
// Every table here is constant data. The definition parser, the chunk and
// item property code and the engine all read them.
#pragma once

#include <cstddef>
#include <cstdint>

// What a clause of a chunk definition selects. The numbers are stored in
// clauses and passed to callers; they never change.
enum ChunkTargetType : uint16_t {
  kTargetEverything = 0,
  kTargetTable = 1,
  kTargetHotspot = 2,
  kTargetButton = 3,
  kTargetSection = 4,
  kTargetRow = 5,
  kTargetColumn = 6,
  kTargetFile = 7,
  kTargetDoclink = 8,
  kTargetText = 9,
  kTargetStylizedText = 10,
  kTargetRawText = 11,
  kTargetRecord = 12,
  kTargetOleObject = 13,
  kTargetAnchor = 14,
  kTargetGraphic = 15,
  kTargetHyperlink = 16,
  kTargetActionHotspot = 17,
  kTargetPopup = 18,
  kTargetField = 19,
  kTargetEvent = 20,
  kTargetParagraph = 21,
  kTargetXML = 22,
  kTargetSubform = 23,
  kTargetComputedText = 24,
  kTargetHTML = 25,
  kTargetXHTML = 26,
  kTargetHR = 27,
  kTargetPassthruHTML = 28,
  kTargetLayer = 29,
  kTargetLayoutRegion = 30,
  kTargetURLLink = 31,
  kTargetImageMap = 32,
  kTargetGraphicHotspot = 33,
  kTargetIgnored = 34,
  kTargetNonBlankText = 35,
  kTargetParagraphList = 36,
  kTargetDelimitedHTML = 37,
};

constexpr uint16_t kTargetTypeCount = 38;

// The operations the engine performs on the records a chunk selects. A chunk
// method turns its arguments into one of these with four words and two texts.
// Codes 2306 to 2350 double as property ids; 2801 to 2806 and 2817 to 2821
// are also the sub-kinds that actions 2386 and 2819 take in word1.
enum ChunkActionCode : uint16_t {
  kActionRecordPositions = 1,  // FirstRecord, LastRecord, Exists
  kActionRowSortKeysOld = 2,
  kActionPopupTextRead = 5,
  kActionPopupTextWrite = 6,
  kActionSectionTitleRead = 7,
  kActionSectionTitleWrite = 8,
  kActionTextRead = 9,      // GetText
  kActionTextWrite = 10,    // SetText
  kActionRowSortKeys = 11,  // first step of SortByRow
  kActionFileNameRead = 12,
  kActionFontRead = 13,
  kActionParagraphStyleRead = 14,
  kActionLinkDataRead = 15,
  kActionAnchorTextRead = 16,
  kActionAnchorTextWrite = 17,
  kActionHotspotBorderRead = 18,
  kActionHotspotBorderWrite = 19,
  kActionActionFormulaRead = 20,
  kActionActionFormulaWrite = 21,
  kActionButtonTextRead = 22,
  kActionButtonTextWrite = 23,
  kActionHideFormulaRead = 24,
  kActionHideFormulaWrite = 25,
  kActionPabIdRead = 26,
  kActionStyleNameRead = 27,
  kActionGraphicHeightRead = 29,
  kActionGraphicHeightWrite = 30,
  kActionGraphicWidthRead = 31,
  kActionGraphicWidthWrite = 32,
  kActionTableFitToWindowRead = 33,
  kActionTableFitToWindowWrite = 34,
  kActionCellMarginsRead = 35,
  kActionMarginsRead = 36,
  kActionPrepareAppend = 37,
  kActionCellColorRead = 38,
  kActionImageInPixelsRead = 39,
  kActionImageInPixelsWrite = 40,
  kActionRowLabelRead = 41,
  kActionRowLabelWrite = 42,
  kActionTargetFrameRead = 43,
  kActionTargetFrameWrite = 44,
  kActionPassthruHTMLWrite = 48,
  kActionTextCleanup = 49,  // after appending text
  kActionGraphicFormatRead = 50,
  kActionGraphicOffsetRead = 51,
  kActionGraphicRatioRead = 52,
  kActionGraphicUnitRead = 53,
  kActionLinkURLWrite = 55,
  kActionUniqueGraphicName = 56,
  kActionDataPartText1 = 61,
  kActionDataPartText2 = 62,
  kActionDataPartText3 = 63,
  kActionDataPartText4 = 64,
  kActionFileDateRead = 65,
  kActionFileSizeRead = 66,
  kActionGraphicStorageRead = 67,
  kActionGraphicStorageWrite = 68,
  kActionExpandPabDefs = 69,
  kActionFileSize2Read = 70,
  kActionContainsSomething = 2304,
  kActionContainsText = 2305,
  kPropertyExists = 2315,       // word1 of action 1
  kPropertyFirstRecord = 2316,  // word1 of action 1
  kPropertyRemove = 2321,       // word1 of action 1 issued by Remove
  kPropertyText = 2332,         // word1 of actions 9 and 10
  kActionAppendAnchor = 2351,
  kActionAppendImportFile = 2352,
  kActionAppendNewLines = 2354,
  kActionAppendRow = 2355,
  kActionAppendChunk = 2356,
  kActionAppendItem = 2357,
  kActionAppendSubformBody = 2358,
  kActionAppendTabs = 2360,
  kActionAppendText = 2361,
  kActionLinkDataWrite = 2362,
  kActionChangeFont = 2363,
  kActionChangeParagraph = 2364,
  kActionRemove = 2366,
  kActionExportGraphic = 2367,
  kActionFontInUse = 2368,
  kActionHighlight = 2372,
  kActionHighlightText = 2373,
  kActionLinksFromEventData = 2385,
  kActionTextMatching = 2386,  // word1: 2801 to 2806
  kActionEventLinkCleanup1 = 2387,
  kActionEventLinkCleanup2 = 2388,
  kActionRemoveHotspots = 2389,
  kActionRemoveLinks = 2390,
  kActionRemoveSections = 2391,
  kActionReplaceTextQuick = 2392,
  kActionCellBorders = 2393,
  kActionCellColorWrite = 2394,
  kActionAppendTable = 2395,
  kActionSortRows = 2396,  // rebuild step of SortByRow
  kActionDropRecords = 2397,
  kActionFindText = 2398,
  kActionReplaceText2 = 2399,
  kActionMergeCells = 2405,
  kActionUnmergeCells = 2406,
  kActionGetCellBorder = 2407,
  kActionAppendPageBreak = 2409,
  kActionChangeTable = 2413,
  kActionGetTableProperties = 2414,
  kActionFieldRebuild = 2416,
  kActionAppendParagraph = 2417,
  kActionGenerateXML = 2419,
  kActionGetHTMLValue = 2421,
  kActionSetHTMLValue = 2422,
  kActionAppendResource = 2424,
  kActionRemoveFields = 2430,
  kActionGetTargetProperties = 2436,
  kActionSetTargetProperties = 2437,
  kActionSetImageHotspot = 2447,
  kActionAppendHTML = 2448,
  kActionCellIsMergedRead = 2601,
  kMatchAppend = 2801,  // word1 of action 2386 (any other value: LinkMatching)
  kMatchHighlight = 2802,
  kMatchInsert = 2803,
  kMatchKeyword = 2804,  // action 2386 with this word1 does not modify
  kMatchPopup = 2805,
  kMatchReplace = 2806,
  kActionConvertBitmaps = 2807,
  kActionAppendFormBody = 2808,
  kActionAppendPageBody = 2809,
  kActionAppendFileAttachment = 2812,
  kActionRefreshAttachmentIcon = 2814,
  kActionRenameAttachment = 2815,
  kActionWikiMatching = 2816,
  kRegexHighlight = 2817,  // word1 of action 2819 (also any value outside 2817 to 2821)
  kRegexKeywords = 2818,   // action 2819 with this word1 does not modify
  kActionRegexMatching = 2819,
  kRegexLink = 2819,
  kRegexPopup = 2820,
  kRegexReplace = 2821,
};

// How a clause's target is recognised among the records. One row per target
// type; type 0 (Everything) has an empty row. Empty slots of the signature
// lists are 0.
struct TargetSignatureRow {
  uint16_t beginSignatures[4] = {};    // a record with one of these begins an instance
  uint16_t bracketSignatures[3] = {};  // a CDBEGIN bracketing one of these begins an instance
  uint16_t cellAxis = 0;               // 2 Row, 3 Column, else 0
  uint16_t kindPosition = 0;           // byte offset of the kind WORD in the beginning record
  uint16_t kindCount = 0;
  uint16_t kinds[3] = {};         // the kind WORD must be one of these (when kindCount > 0)
  uint32_t excludedPosition = 0;  // byte offset of the DWORD that must have none of the masks
  uint16_t excludedCount = 0;
  uint32_t excludedMasks[3] = {};
  uint32_t requiredPosition = 0;  // byte offset of the DWORD that must have one of the masks
  uint16_t requiredCount = 0;
  uint32_t requiredMasks[3] = {};
  const char *textInitiator = nullptr;  // text types: the beginning record's text starts with it
  const char *textTerminators[2] = {};  // texts that end an instance
  uint16_t endSignatures[5] = {};
  uint16_t memberSignatures[7] = {};  // records that belong to an instance of an Inside clause
  uint32_t oneRecord = 0;             // an instance is the beginning record alone
  uint32_t endsBefore = 0;            // the ending record is not part of the instance
};

// Names of the target types, indexed by ChunkTargetType.
extern const char *const TargetTypeTable[kTargetTypeCount];
// Recognition rows, indexed by ChunkTargetType (row 0 is empty).
extern const TargetSignatureRow TargetSignatureTable[kTargetTypeCount];

// Codes of the two ranges that ActionInfoTable covers.
constexpr uint16_t kActionInfoFirst = 2351;
constexpr uint16_t kActionInfoLast = 2449;
constexpr uint16_t kActionInfoSecondFirst = 2801;
constexpr uint16_t kActionInfoSecondLast = 2821;
// Whether an action modifies the item: the first range's entries, then the
// second range's, each indexed by the code's distance from its range's first
// code.
struct ActionInfo {
  uint8_t modifies;
};
extern const ActionInfo
    ActionInfoTable[(kActionInfoLast - kActionInfoFirst + 1) + (kActionInfoSecondLast - kActionInfoSecondFirst + 1)];

// The row of a target type, or null for Everything and for numbers above 37.
const TargetSignatureRow *TargetSignaturesOf(uint16_t type);

// The first target type whose name the text begins with, comparing the
// name's full length without regard to case; 0 when none (or for null).
// Shorter names come first, so "GraphicHotspot" gives Graphic.
uint16_t LookupTargetType(const char *name);

// The name of a target type 0 to 37; `fallback` for any other number.
const char *LookupTargetTypeName(uint16_t type, const char *fallback);

// Whether the action modifies the item, by its code alone: the fixed set
// below 2351 and ActionInfoTable above (codes outside both ranges do not).
bool ActionCodeModifies(uint16_t action);

// Whether the action modifies the item for this call: as ActionCodeModifies,
// except action 2386 with word1 2804 and action 2819 with word1 2818.
bool ActionModifiesItem(uint16_t action, uint16_t word1);

namespace corvel {

// Case-insensitive comparison of ASCII letters; other bytes compare as they
// are. Independent of the process locale.
int AsciiCompareNoCase(const char *a, const char *b);
int AsciiCompareNoCaseN(const char *a, const char *b, size_t length);

// The scan shared by the chunk and item property tables: rows sorted by name
// in case-insensitive order, ended by a row whose name is null. The row whose
// name equals `name` without regard to case, or null: the scan stops at the
// first row that sorts after the name, at the end row, or after 999 rows.
template <typename Row>
const Row *LookupSortedPropertyRow(const Row *rows, const char *name) {
  if (rows == nullptr || name == nullptr) return nullptr;
  for (int i = 0; i < 999 && rows[i].name != nullptr; ++i) {
    int order = AsciiCompareNoCase(rows[i].name, name);
    if (order == 0) return &rows[i];
    if (order > 0) return nullptr;
  }
  return nullptr;
}

}  // namespace corvel
