// Paragraph property strings: margins, spacing, tabs, justification, hide and
// list flags described as a property string ("LEFTMARGIN=1.5 Tabs=L1,R2.5
// +HIDE_READ BULLET") and turned into paragraph definitions and into the bits
// a caller adds to and removes from existing definitions.
//
// ZarnoRTItem::ParseParagraphString is the item's entry; it forwards to
// corvel::ParseParagraphStrings with the item's session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/cd_records.h"
#include "corvel/status.h"

class LSXLsiSession;

// A paragraph definition with its extension in host form: the 90 bytes of a
// CDPABDEFINITION record, fields at the offsets of corvel::CDPabDefinitionLayout.
struct _CDPABDEFEXT {
  uint8_t bytes[corvel::CDPabDefinitionLayout::kSize];
};

namespace corvel {

// What each string gave (one array of these per string).
enum ParagraphMarker : int {
  kGivenLeftMargin = 0,
  kGivenRightMargin = 1,
  kGivenFirstLineMargin = 2,
  kGivenAbove = 3,
  kGivenBelow = 4,
  kGivenInterLine = 5,
  kGivenTabs = 6,
  kGivenTabInterval = 7,
  kGivenJustify = 8,
  kGivenFlags = 9,         // flag words given bare (absolute flags)
  kGivenFlagsAdd = 10,
  kGivenFlagsRemove = 11,
  kGivenLeftMarginRelative = 12,   // as offset or percent
  kGivenRightMarginRelative = 13,
  kGivenFirstLineRelative = 14,
  kGivenShiftLeftOffset = 15,
  kGivenShiftRightOffset = 16,
  kGivenShiftLeftPercent = 17,
  kGivenShiftRightPercent = 18,
  kGivenListSet = 19,
  kGivenListClear = 20,
};
constexpr int kParagraphMarkerCount = 21;

// The given-markers of one paragraph string, indexed by ParagraphMarker.
using ParagraphCriteria = int[kParagraphMarkerCount];

// List-flag bits of a paragraph string.
constexpr uint32_t kListType = 1;
constexpr uint32_t kListBullet = 2;
constexpr uint32_t kListNumbered = 4;
constexpr uint32_t kListChecked = 8;
constexpr uint32_t kListCircle = 16;
constexpr uint32_t kListSquare = 32;
constexpr uint32_t kListUnchecked = 64;
constexpr uint32_t kListLowerAlpha = 128;
constexpr uint32_t kListLowerRoman = 256;
constexpr uint32_t kListUpperAlpha = 512;
constexpr uint32_t kListUpperRoman = 1024;

// Parses the first and the second string (either may be NULL or empty; a
// NULL first string gives 1028 and changes nothing) into definitions[0] and
// [1], list flags [0] and [1] and markers [0] and [1]. Fields a string does
// not name keep the caller's values; only the definition's first two flag
// words are cleared for each string given. The six add/remove words
// accumulate over both strings from the caller's values; the four shift
// outputs come from the first string and are written only when given. Values
// pass through the session's text area 2 (a local buffer without a session).
// Any output pointer may be NULL. Returns 0.
ZarnoStatus ParseParagraphStrings(LSXLsiSession *session, const char *first, const char *second,
                                  _CDPABDEFEXT *definitions, uint16_t *flagsAdd, uint16_t *flagsRemove,
                                  uint16_t *flags2Add, uint16_t *flags2Remove, uint16_t *flags3Add,
                                  uint16_t *flags3Remove, uint32_t *listFlagsSet, uint32_t *listFlagsClear,
                                  uint32_t *shiftLeftOffset, uint32_t *shiftRightOffset, uint32_t *shiftLeftPercent,
                                  uint32_t *shiftRightPercent, ParagraphCriteria *givenMarkers);

}  // namespace corvel
