// What the hotspot and link writers share: escaping of attribute values and
// URL parts, and the text of a hotspot's formula.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/status.h"
#include "corvel/xml_generation.h"
#include "output_internal.h"

namespace corvel {

// Appends bytes of LMBCS text as the value of a double-quoted attribute:
// '&', '"', '\'', '<' and '>' become references, a line feed "&#10;" and a
// carriage return "&#13;" (so that a script keeps its lines), a tab "&#9;";
// other control characters are dropped, characters outside ASCII become
// character references.
void AppendAttributeValue(XMLGenerationContext *context, const char *text, size_t length);

// Appends the text percent-encoded (every byte outside the unreserved set of
// URLs and the ASCII characters of `kept`, after translation of the LMBCS
// text to UTF-8). The result is plain ASCII, safe in any attribute as long
// as `kept` holds none of '"', '\'', '<', '>' and '&'.
void AppendPercentEncoded(XMLGenerationContext *context, const char *text, size_t length,
                          const char *kept = nullptr);

// Appends the text as the body of a JavaScript string in double quotes that
// itself stands in a double-quoted attribute: backslashes, quotes, line ends
// and "</" are escaped for the script, the result for the attribute.
void AppendScriptStringAttribute(XMLGenerationContext *context, const char *text, size_t length);

// The text of a hotspot's compiled formula (`length` bytes of the record)
// evaluated against the note of the context's item, appended to `text`. A
// formula whose bytes lie outside the record, that cannot be started or that
// fails to evaluate (the evaluator's nesting and work limits included)
// leaves `text` empty; the failure is logged at debug level above 2 and the
// status returned, for the caller to carry on with an empty text.
ZarnoStatus FormulaResultText(XMLGenerationContext *context, const char *formula, size_t length, TrackedText *text);

}  // namespace corvel
