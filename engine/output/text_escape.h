// Escaping shared by the text runs and the copies of the output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/xml_generation.h"

struct _StyleMapping_Info;

namespace corvel {

// Longest reference WriteCharacterReference produces, NUL included.
constexpr size_t kReferenceSize = 16;

// The reference for one character of `length` bytes that is not ASCII: its
// entity name in HTML (unless UseXMLEntities= asks for numbers, or
// ExtendedSpecialCharacters=No for the trade and registered signs), else its
// numeric character reference; U+FFFD when the character cannot be decoded or
// is no character XML allows. Returns the reference's length.
size_t WriteCharacterReference(const XMLGenerationContext *context, const char *character, size_t length,
                               char (&reference)[kReferenceSize]);

// The non-breaking blank ("&nbsp;" in HTML, "&#160;" where no HTML entity
// names are known) and the line break of the output kind.
const char *NonBreakingBlank(const XMLGenerationContext *context);
const char *LineBreakTag(const XMLGenerationContext *context);

// Bytes of the LMBCS character at `text[position]`, never past `length`; a
// surrogate pair of group 0x14 counts as one character of six bytes.
size_t CharacterLength(const char *text, size_t position, size_t length);
// The character of `length` bytes is shorter than its first byte says.
bool IsCutShort(const char *character, size_t length);

// Clears the empty mark of the table cell being written, when the depth has one.
void MarkCellWritten(XMLGenerationContext *context);

// A style mapping handed to a copy overrides the tab width (a tab count from
// 1 to 80; above 80 no tabs) and can switch blank runs off (flag 0x80).
void ApplyStyleMappingToCopy(const _StyleMapping_Info *mapping, uint16_t *tabWidth, bool *blankRuns);

}  // namespace corvel
