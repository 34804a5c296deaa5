// Appliers: a property string applied to an existing record, or to a record
// being generated, by changing the record's fields in place. The converse of
// the attribute strings.
//
// With `newRecord` set an applier first writes the record's defaults; with it
// clear it changes an existing record and clears the bits a new value
// replaces. Every applier takes the capacity of the record buffer: a record
// whose fixed part does not fit is left alone, and a value that would make the
// record longer than the buffer (or than a 16-bit record length) is refused,
// leaving that part of the record as it was. A signature an applier does not
// handle changes nothing. Keys match case-insensitively.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/status.h"

class LSXLsiSession;
class ZarnoRTItem;
struct ChunkProcessState;

// A horizontal rule (0xFFC9) or the CDTEXTCOLOR that follows it (210): keys
// FitToWindow=, No3DShadow=, Color=, GradientColor=. The colour record
// needs 14 bytes of capacity for a gradient colour. Returns 0.
ZarnoStatus ApplyPropertiesToHRuleRecord(LSXLsiSession *session, uint16_t signature, uint8_t *record,
                                         size_t capacity, const char *properties, int newRecord);

// A CDIDNAME record: <prefix>HTMLId=, HTMLClass=, HTMLStyle=, HTMLTitle=,
// HTMLOther=, HTMLName= (or <prefix>Name=). An absent key keeps the text of
// `oldRecord` (or, without one, the text the record holds); `extraText` is
// appended to the other text after a blank. The record length becomes 26 plus
// the six text lengths. 1 when a value was given or changed, else 0 (also
// when the texts would not fit: the record is then left as it was).
int ApplyPropertiesToIDNAMERecord(LSXLsiSession *session, uint8_t *record, size_t capacity,
                                  const uint8_t *oldRecord, const char *keyPrefix, const char *properties,
                                  const char *extraText);

// A table record: table begin (0xA3, 0xCF), table data extension (0xFF5C),
// pre-table (0xFFFB) or border (0xFFFC). The tab font's face names are looked
// up in the face table of the running operation's item. 0, or the status of
// ParseFontString for a bad tab font.
ZarnoStatus ApplyPropertiesToTableRecord(LSXLsiSession *session, ChunkProcessState *state, uint16_t signature,
                                         uint8_t *record, size_t capacity, const char *properties, int newRecord);

// A border record (0xFFFC): thicknesses, effects, shadow, style, colour.
// Returns 0.
ZarnoStatus ApplyPropertiesToBorderRecord(LSXLsiSession *session, uint16_t signature, uint8_t *record,
                                          size_t capacity, const char *properties, int newRecord);

// Kept for its interface: changes nothing, 0.
ZarnoStatus ApplyPropertiesToGraphicRecord(void *argument1, void *argument2, void *argument3, void *argument4);

namespace corvel {

// ApplyPropertiesToTableRecord with the item whose face table names the tab
// font's faces (may be NULL).
ZarnoStatus ApplyPropertiesToTableRecordOfItem(LSXLsiSession *session, ZarnoRTItem *item, uint16_t signature,
                                               uint8_t *record, size_t capacity, const char *properties,
                                               int newRecord);

}  // namespace corvel
