// Running a generation: the document frame around the record walk, the
// marking of delimited HTML, and the sink that item conversions hand their
// output to.
//
// The chunk methods GenerateXML, GenerateHTMLToMime and GenerateHTML (rt_chunk.h)
// are the public entry points; the functions in namespace corvel below are
// what they are made of, for callers inside the engine that need more than a
// copy of the result (the whole output of any size, trusted options).
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/rt_item.h"
#include "corvel/status.h"
#include "corvel/xml_generation.h"

class LSXLsiSession;
class ZarnoRTChunk;
struct BodyContext;

// Turns text delimited by a text record holding only "[<" and one holding
// only ">]" into pass-thru HTML: a pass-thru begin record goes before the
// first, whose "[" becomes `startText` (NULL: "<!--DelimitedStart-->"), an end
// record after the second, whose "]" becomes `endText` (NULL:
// "<!--DelimitedEnd-->"); a stretch left open at the end of the list gets its
// end record after the last record. Changes only the records in memory.
// Always 0.
ZarnoStatus MarkDelimitedHTML(LSXLsiSession *session, BodyContext *body, const char *startText,
                              const char *endText);

// An ActOnText sink: appends the text to the session's output chunk as one
// continuous text (no paragraph between pieces). 0, or the failure of the
// append; 0 without an output chunk or text.
uint16_t SaveAsHTMLOutputCallback(ZarnoRTChunk *chunk, const char *text, uint16_t length);

namespace corvel {

// A new context in tracked memory, hung on the chunk for the engine and the
// writers to find; the chunk's status and error code are cleared. NULL (the
// chunk's status 263) when it cannot be had.
XMLGenerationContext *BeginGeneration(ZarnoRTChunk *chunk);

// The work of GenerateXML on a context that BeginGeneration made: options,
// the frame, the engine's walk of the chunk's records, the closing frame and
// the flush that takes the end of the output to the sink. The callbacks are
// stored in the chunk's state as given. The output that no sink took stays
// in the context's buffer (its whole length: OutputSize). Returns the first
// failure (also left in the chunk's status): 263 from the option reading or
// the buffer, a writer's or the output stage's status.
ZarnoStatus GenerateIntoContext(ZarnoRTChunk *chunk, XMLGenerationContext *context, const GenerationRequest &request,
                                const char *subDefinition, ActOnTextProc actOnText, QueryLinkDataProc queryLinkData);

// Ends a generation: closes an image database the options opened, releases
// the context, clears the chunk's reference to it and both callbacks.
void EndGeneration(ZarnoRTChunk *chunk, XMLGenerationContext *context);

// Clears the chunk's event return strings, which a callback answers through,
// so that a callback that answers nothing never passes on an earlier answer.
void ClearEventReturnStrings(ZarnoRTChunk *chunk);

// Gives every "[<" and ">]" in the text records of the body a text record
// of its own (same font), so that MarkDelimitedHTML finds them. Changes only
// the records in memory. 0, or 263.
ZarnoStatus SplitDelimiterMarkers(BodyContext *body);

}  // namespace corvel
