// Paragraph definitions (CDPABDEFINITION, 0xFF82) as the engine works on
// them: matching a definition against the attributes a paragraph string
// asked for, applying a parsed paragraph string to it, comparing two of them
// apart from their ids, and writing one out as a property string or an
// attribute list.
//
// Every definition and template handed to these functions is a 90-byte work
// copy (the _CDPABDEFEXT form, fields at the offsets of
// corvel::CDPabDefinitionLayout) whose bytes past the definition's own length
// are zero. Records of the item are copied into such a buffer first (see
// CopyParagraphDefinition).
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/cd_records.h"
#include "corvel/status.h"

class LSXLsiSession;

namespace corvel {

// Given-markers of one paragraph string, by index (what the item's paragraph
// string parser fills): 0 LEFTMARGIN=, 1 RIGHTMARGIN=, 2 LEFTMARGINFIRST=,
// 3 Above=, 4 Below=, 5 InterLine=, 6 Tabs=, 7 TabInterval=, 8 Justify=,
// 9 absolute flags, 10 bits to add, 11 bits to remove, 12/13/14 the left,
// right and first-line margin as offset or percent, 15 to 18 the four shifts,
// 19 list kinds to set, 20 list kinds to clear.
constexpr size_t kParagraphCriteriaCount = 21;

// Copies a definition record of `length` bytes into a 90-byte work buffer:
// the buffer is zero-filled and receives at most 90 bytes, never more than
// the record holds. The record's length word is kept as it stands.
void CopyParagraphDefinition(uint8_t *buffer, const void *record, size_t length);

// The definition's tab count, at most the 20 tab positions it can hold.
uint16_t BoundedTabCount(const uint8_t *definition);

// Whether the definition is of the list kind of one mask bit (0x001 any
// list, 0x002 bullet ... 0x400 upper roman).
bool ParagraphIsOfKind(const uint8_t *definition, uint32_t kindBit);

}  // namespace corvel

// 1 when every test whose marker is set in `criteria` (21 entries) passes for
// the definition against the template, else 0. `wantedKinds`: the definition
// must be one of these list kinds (marker 19); `excludedKinds`: none of these
// (marker 20).
int MatchParagraph(const uint8_t *definition, const uint8_t *templateDefinition, uint32_t wantedKinds,
                   uint32_t excludedKinds, const int *criteria);

// Applies a parsed paragraph string to the definition in place. Its length
// word may grow to 82 (offset fields used) or 90 (third flags). With
// `implied` the implied changes of SetImpliedProperties are made as well; they
// also change the template and the criteria. `expand` marks the definition
// for the extended form (the HTML import passes 1). The shift values are
// signed amounts held in 32-bit words. Returns 0.
ZarnoStatus UpdateParagraph(uint8_t *definition, uint8_t *templateDefinition, uint16_t flagsAdd,
                            uint16_t flagsRemove, uint16_t flags2Add, uint16_t flags2Remove, uint16_t flags3Add,
                            uint16_t flags3Remove, uint32_t listKindsSet, uint32_t listKindsClear,
                            uint32_t shiftLeftOffset, uint32_t shiftRightOffset, uint32_t shiftLeftPercent,
                            uint32_t shiftRightPercent, int *criteria, uint32_t implied, uint32_t expand);

// 1 when the two definitions are equal apart from their length and id words
// and the unused tab positions, else 0. With `sameLength` definitions of
// different lengths are unequal. The session is not used.
int CompareParagraphs(LSXLsiSession *session, const uint8_t *first, const uint8_t *second, int sameLength);

// Writes the definition as text into `output` (NUL-terminated, cut at
// `capacity`): form 0 the property-string form (with `skipDefaults` the items
// that hold their default values are left out), any other form the attribute
// form. The engine passes the session's text area 3.
void DumpParagraph(int form, const uint8_t *definition, char *output, int skipDefaults,
                   size_t capacity = 4096);
