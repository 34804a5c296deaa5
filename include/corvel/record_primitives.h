// The smallest record builders every generator shares: a text record, the
// begin and end records that bracket a construct, a colour record, the
// flag-words record of a table cell, and the replay of a text envelope (the
// records that surrounded a piece of text) around new or old text.
//
// Each builds its record and hands it to CopyCDUpdated with the writer given;
// the record lives only for the call. Each returns the writer's status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/cd_records.h"
#include "corvel/record_writer.h"
#include "corvel/status.h"

class CDRecordNode;
struct ChunkProcessState;

namespace corvel {

// Longest text one CDTEXT can carry within the engine's record limit.
constexpr size_t kMaxTextRecordText = kMaxRecordLength - CDTextLayout::kText;

}  // namespace corvel

// One CDTEXT: the font id of the 8-byte template (a text record header whose
// signature and length are ignored) or, without one, face 1, plain, colour 0,
// 10 point. 263 when the work block cannot be had; 257 for a text longer than
// kMaxTextRecordText (nothing is written).
ZarnoStatus GenerateCDText(const char *text, uint32_t length, const void *templateHeader, WriterContext *writer);

// CDBEGIN / CDEND of a bracketed construct.
ZarnoStatus GenerateCDBegin(uint16_t bracketedSignature, uint16_t version, WriterContext *writer);
ZarnoStatus GenerateCDEnd(uint16_t bracketedSignature, uint16_t version, WriterContext *writer);

// A colour record (CDTEXTCOLOR, CDCELLCOLOR, CDLAYERCOLOR: the signature's low
// byte is used) for the colour 0x00BBGGRR; the flags always get the RGB bit.
ZarnoStatus GenerateCDColorValue(uint16_t signature, uint32_t color, uint16_t flags, WriterContext *writer);

// The flag-words record of a table cell (CDCELLDATAFLAGS for a header cell).
ZarnoStatus GenerateTableCellData(uint16_t signature, uint32_t firstFlags, uint32_t secondFlags,
                                  WriterContext *writer);

// The running text action's envelope (ChunkProcessState::envelopeStart)
// replayed around new text: as corvel::WriteTextEnvelopeData into the state's
// writer. The template is the 8-byte header whose font id the new text takes.
ZarnoStatus GenerateTextEnvelopeData(const char *text, uint16_t length, const void *templateHeader,
                                     ChunkProcessState *state);
// The same envelope replayed around its own old text: as
// corvel::WriteTextEnvelope (every text record of the envelope is written
// again, so no text is lost). `currentNode` is not used.
ZarnoStatus GenerateTextEnvelope(CDRecordNode *currentNode, ChunkProcessState *state);

namespace corvel {

// The text envelope that starts at `envelopeStart` (a node of a record list;
// nothing in the list is changed), replayed around new text: the records
// before the old text, the new text, and, when those records held a CDBEGIN,
// the records after the old text up to and including the envelope's CDEND.
// A null start writes the new text alone. Stops at the first failing write
// and returns its status.
ZarnoStatus WriteTextEnvelopeData(CDRecordNode *envelopeStart, const char *text, uint32_t length,
                                  const void *templateHeader, WriterContext *writer);

// The same envelope replayed around its own old text: every record from the
// start up to and including the envelope's CDEND when it holds a CDBEGIN,
// otherwise up to and including the run of text records it stops at. A null
// start writes nothing. Stops at the first failing write.
ZarnoStatus WriteTextEnvelope(CDRecordNode *envelopeStart, WriterContext *writer);

}  // namespace corvel
