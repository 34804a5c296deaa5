// Escaping shared by the text runs, the copies and the attribute values of the
// output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// Whether XML allows the code point as a character: tab, line feed and
// carriage return of the controls, no surrogate, not U+FFFE or U+FFFF, and
// nothing past U+10FFFF.
bool IsXmlCharacter(uint32_t code);

// The non-breaking blank ("&nbsp;" in HTML, "&#160;" where no HTML entity
// names are known) and the line break of the output kind.
const char *NonBreakingBlank(const XMLGenerationContext *context);
const char *LineBreakTag(const XMLGenerationContext *context);

// Bytes of the LMBCS character at `text[position]`, never past `length`; a
// surrogate pair of group 0x14 counts as one character of six bytes.
size_t CharacterLength(const char *text, size_t position, size_t length);
// The character of `length` bytes is shorter than its first byte says.
bool IsCutShort(const char *character, size_t length);

// The ASCII character that the LMBCS character of `length` bytes stands for
// when it is written in a form of several bytes (its Unicode group, a
// control group or a double-byte group with a single byte): a printable
// character, a tab, a line feed or a carriage return; -1 for any other
// character, a single byte or a character cut short.
int AsciiOfForm(const char *character, size_t length);
// The text with every such form written as its one byte, so that whatever
// judges the text by its ASCII bytes (the escapers, the address checks, the
// search for link prefixes) judges the characters a reader decodes. The
// text itself when it holds no such form; else a copy in `storage`.
std::string_view AsciiFormsAsBytes(const char *text, size_t length, std::string *storage);

// The one escaper of attribute values: `length` bytes of LMBCS text appended
// as the value of an attribute in double or single quotes, in every output
// kind, each character judged as decoded (AsciiFormsAsBytes). Characters
// outside ASCII become references as in text (WriteCharacterReference);
// '&', '"', '\'', '<' and '>' become references,
// and so do a tab, a line feed and a carriage return, so that the value
// keeps them; other control characters, the zero byte included, are
// dropped. NULL writes nothing.
void AppendAttributeValue(XMLGenerationContext *context, const char *text, size_t length);
void AppendAttributeValue(XMLGenerationContext *context, const char *text);
inline void AppendAttributeValue(XMLGenerationContext *context, const std::string &text) {
  AppendAttributeValue(context, text.data(), text.size());
}
// The same, appended to the NUL-terminated text of `destination`
// (`capacity` bytes); the copy stops before the first escaped character that
// does not fit.
void AppendAttributeValueToBuffer(XMLGenerationContext *context, const char *text, size_t length, char *destination,
                                  size_t capacity);

// The text as the body of a JavaScript string in either quotes that itself
// stands in an attribute value: backslashes, quotes, line ends, line and
// paragraph separators and markup characters take script escapes, the rest
// is escaped for the attribute as above.
void AppendScriptStringAttribute(XMLGenerationContext *context, const char *text, size_t length);

// The text as the body of a CSS string in single quotes that itself stands
// in an attribute value, appended to `destination` as above: apostrophes,
// backslashes and line ends take CSS escapes, the rest is escaped for the
// attribute.
void AppendCSSStringAttributeToBuffer(XMLGenerationContext *context, const char *text, size_t length,
                                      char *destination, size_t capacity);

// The author's other attributes of an id-name record (LMBCS text as the
// record holds it: names, each perhaps with "=" and a value in either quotes
// or none): each written as a blank, the name, and in double quotes its value
// through the attribute escaper, references the author wrote kept. A bare
// name stays bare in HTML and takes itself as value in the XML kinds. Names
// in `written` (" id name " form, lower case) and a name met before are left
// out, and so is what is no attribute name.
void WriteAuthorAttributes(XMLGenerationContext *context, const char *text, size_t length, const std::string &written);

// Whether the author's attribute text, read as WriteAuthorAttributes reads
// it, holds an attribute of the name (compared ignoring case).
bool AuthorAttributesHave(const char *text, size_t length, const char *name);

// Clears the empty mark of the table cell being written, when the depth has one.
void MarkCellWritten(XMLGenerationContext *context);

// A style mapping handed to a copy overrides the tab width (a tab count from
// 1 to 80; above 80 no tabs) and can switch blank runs off (flag 0x80).
void ApplyStyleMappingToCopy(const _StyleMapping_Info *mapping, uint16_t *tabWidth, bool *blankRuns);

}  // namespace corvel
