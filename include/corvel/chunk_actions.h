// Codes and work flags of the chunk-edge steps (the steps at a chunk's first
// record and at the record that closes it) that the record handlers share.
#pragma once

#include <cstdint>

namespace corvel {

// Action codes that only the edge steps know.
constexpr uint16_t kActionPassthruHTMLRead = 47;
constexpr uint16_t kActionClearNewRecordMark = 54;
constexpr uint16_t kActionRecordTypeRead = 2330;
constexpr uint16_t kActionAppendLink = 2353;
constexpr uint16_t kActionAppendTableRecords = 2359;
constexpr uint16_t kActionSection = 2404;
constexpr uint16_t kActionAppendField = 2411;
constexpr uint16_t kActionAppendHotspot = 2423;
constexpr uint16_t kActionAppendGraphic = 2438;
constexpr uint16_t kActionAppendLayer = 2442;
constexpr uint16_t kActionAppendTableNoMethod = 2443;
constexpr uint16_t kActionTargetColumnRead = 2602;
constexpr uint16_t kActionTargetRowRead = 2603;
constexpr uint16_t kActionInsideHotspotRead = 2615;
// word1 of action 36: the widest right margin; any other value the narrowest
// left margin.
constexpr uint16_t kPropertyMaxRightMargin = 2604;

// ChunkProcessState::targetPropertyFlags: what the target-properties write
// (action 2437) met in its target, so that its end step adds only what is
// missing. They stay set for the whole walk; the bracket flag is cleared when
// the end step closes the bracket.
constexpr uint32_t kTargetMetAltText = 0x01;
constexpr uint32_t kTargetMetCaption = 0x02;
constexpr uint32_t kTargetMetGraphicAttributes = 0x04;
constexpr uint32_t kTargetMetBorder = 0x08;
constexpr uint32_t kTargetMetLayerAttributes = 0x10;
constexpr uint32_t kTargetGraphicBracketOpen = 0x20;  // a CDBEGIN of CDGRAPHIC was written
constexpr uint32_t kTargetLinkTargetWritten = 0x40;     // a target frame was added to a URL link
constexpr uint32_t kTargetLinkAttributesWritten = 0x80; // a URL link has its HTML attributes record

}  // namespace corvel

#include <cstddef>

#include <notes_standin.h>

#include "corvel/status.h"

namespace corvel {

constexpr size_t kAttachmentNameSize = 256;  // 255 characters and NUL
constexpr uint32_t kAttachmentNameTries = 1000;

// The name under which a file is attached to the note: the leaf of the shown
// name (or of the path when none is shown), cut to 255 characters, else
// "Att<n>" with the extension of the path's own file name for the first n
// below 1,000 that the note does not use. `shownName` receives the leaf
// (capacity kAttachmentNameSize each). 0, or 257 when every candidate is
// taken.
ZarnoStatus ChooseAttachmentName(NotesHandle note, const char *path, const char *shown, char *attachmentName,
                                 char *shownName);

// The file name at the end of a path ('/' or '\\' separate folders).
const char *LeafOf(const char *path);

}  // namespace corvel
