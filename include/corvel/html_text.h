// Text of the output: the HTML entity table, the escaping of LMBCS text, text
// runs, font strings, and the border and id attributes of objects.
//
// Everything that leaves here is escaped for where it stands: markup
// characters become references, characters outside ASCII become entity names
// (HTML) or numeric character references (the XML vocabulary and XHTML, whose
// parsers know no HTML entity names without the DTD), and "%XX" forms appear
// only inside URLs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/status.h"
#include "corvel/xml_generation.h"

struct _StyleMapping_Info;

// One row of the HTML 4.01 entity table: the entity name without "&" and
// ";", its code point (the row "nbsp" holds 32, not 160) and the character in
// LMBCS (NULL for nbsp, quot, amp, lt and gt).
struct HTMLEntity {
  const char *name;
  uint32_t code;
  const char *lmbcs;
  size_t lmbcsLength;
};

// The 252 entities of HTML 4.01 in the order of their definitions, followed by
// an end row whose fields are all NULL or 0. Shared with the HTML parser.
extern const HTMLEntity HTMLEntityTable[253];

// The name of the entity row whose LMBCS form stands for the same character
// as the `length` bytes of `character` (the same bytes, or another LMBCS
// encoding of the same character); NULL when no row does. `charsetInfo` is
// the session's character-set information (0: LMBCS).
const char *EntityNameForLmbcsChar(NotesHandle charsetInfo, const char *character, uint16_t length);

// Escapes `length` bytes of LMBCS text and appends the result to the text in
// `destination` (NUL-terminated, `capacity` bytes; the result is cut before
// an escaped character that does not fit). In attribute mode a line break
// writes nothing. The style mapping may be NULL.
void CopyTranslatedTextToBuffer(XMLGenerationContext *context, const char *text, size_t length,
                                const _StyleMapping_Info *mapping, char *destination, size_t capacity,
                                int attributeMode);
// The same, appended to the output at the cursor.
void CopyTranslatedText(XMLGenerationContext *context, const char *text, size_t length,
                        const _StyleMapping_Info *mapping, int attributeMode);

// Writes the text record at (or after) `currentRecord` as a text run and moves
// `currentRecord` past it. 0, or the first failure of the output (a buffer
// that cannot grow, a flush that failed).
ZarnoStatus ProcessXMLText(XMLGenerationContext *context, uint16_t nestedDataType);

// The markup that opens the font of a run: font tags or a styled span, only
// what differs from the font in force. `fontId` is 4 bytes (face,
// attributes, colour, point size); `colorValue` the body of a colour record
// (flags, red, green, blue) or NULL. The text is composed in the session's
// text area 2 and, unless `computeOnly`, appended at the cursor; closing
// texts are pushed on the main stack. Always 0.
ZarnoStatus CalculateXMLFontString(const uint8_t *fontId, const uint8_t *colorValue, XMLGenerationContext *context,
                                   int computeOnly, int alwaysSize, int rightToLeft);

// The CSS declarations of a border record (0xFFFC; `length` bytes, header
// included; NULL for none), left in the session's text area 2 starting with a
// blank. Widths carry their unit (px). Always 0.
ZarnoStatus CalculateXMLBorderString(const uint8_t *record, size_t length, XMLGenerationContext *context);

// Writes the id, name, class, style and title attributes and the author's
// other attributes of an id-name record (0xFF7A or 0xFF7B, `length` bytes,
// header included) at the cursor. With `attributes` (the caller's prepared
// text, changed in place) that text stands for the record's other
// attributes. 0, 263 when a work copy cannot be had, 3108 when the record's
// lengths run past its end (nothing is written then).
ZarnoStatus CalculateXMLIDName(const uint8_t *record, size_t length, XMLGenerationContext *context,
                               char *attributes);

namespace corvel {

// Ends an automatic link that the text writer opened: the closing quote and
// ">" of its anchor, its URL as visible text and "</a>".
void ClosePendingLink(XMLGenerationContext *context);

// Bytes of output not yet through the output stage (the writers flush when
// this passes their limit).
size_t PendingOutputSize(const XMLGenerationContext *context);

// The Unicode code point of one LMBCS character of `length` bytes; false when
// the platform cannot decode it.
bool LmbcsCharacterCode(const char *character, size_t length, uint32_t *code);

}  // namespace corvel
