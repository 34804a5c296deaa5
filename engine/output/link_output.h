// What the hotspot and link writers share: the escapers of attribute values
// (text_escape.h) and the text of a hotspot's formula. URL parts are
// percent-encoded by PercentEncodedText (foundation/text_characters.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/status.h"
#include "corvel/xml_generation.h"
#include "output_internal.h"
#include "text_escape.h"

namespace corvel {

// The text of a hotspot's compiled formula (`length` bytes of the record)
// evaluated against the note of the context's item, appended to `text`. A
// formula whose bytes lie outside the record, that cannot be started or that
// fails to evaluate (the evaluator's nesting and work limits included)
// leaves `text` empty; the failure is logged at debug level above 2 and the
// status returned, for the caller to carry on with an empty text.
ZarnoStatus FormulaResultText(XMLGenerationContext *context, const char *formula, size_t length, TrackedText *text);

}  // namespace corvel
