// What the record walk, the pass-thru and plain-text writers and the document
// frame share.
#pragma once

#include <cstdint>

#include "corvel/status.h"
#include "corvel/xml_generation.h"
#include "notes_standin.h"

class CDRecordNode;

namespace corvel {

// Nested walks (brackets, and the cells and hotspots of the table and
// hotspot writers) go at most this deep; a bracket met deeper is walked flat
// at the level it was met, so no document can exhaust the stack.
constexpr uint16_t kMaxWalkNesting = 64;

// The number of the last record of the stretch (UINT32_MAX without a last record:
// the walk then runs to the end of the list).
uint32_t LastRecordNumber(const XMLGenerationContext *context);

// The hold flag of the flush that ends a generation's output: the last piece
// goes to ActOnText (hold 0) only with OutputAllToEvent=; otherwise it stays
// for the caller unless a stream or an open part file takes it.
inline uint32_t FinalFlushHold(const XMLGenerationContext *context) {
  return (context->suppressOptions & kSuppressAllToEvent) != 0 ? 0u : 1u;
}

// Completes an automatic link left open by the text writer, then runs the
// output stage. The stage's status, or the buffer's failure.
ZarnoStatus FlushWithPendingLink(XMLGenerationContext *context, uint32_t hold);

// The plain-text walk of one stretch (output kind 0). Mode 0 finishes the
// output with the final flush; mode 1 keeps what it wrote for the next
// stretch.
ZarnoStatus WritePlainTextStretch(XMLGenerationContext *context, uint32_t mode);

// Step traces in the log when VortanDebug is above 2.
class Tracer {
 public:
  Tracer() : level_(NotesGetIniNumber("VortanDebug")) {}
  // The level the context read when it was made: the walk asks for a
  // tracer at every stretch, and reading the setting costs a lookup.
  explicit Tracer(const XMLGenerationContext *context) : level_(context->debugLevel) {}
  void operator()(const char *text) const {
    if (level_ > 2) NotesLogMessage("%s", 0, text);
  }

 private:
  int32_t level_;
};

}  // namespace corvel
