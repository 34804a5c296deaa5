// Text streams: a run of text as the engine's font and text actions see it.
//
// Text whose colour lies outside the sixteen standard colours is stored as a
// small group: a CDBEGIN bracketing CDTEXT, an optional CDTEXTEFFECT, the
// CDTEXT, a CDTEXTCOLOR and the matching CDEND. ProcessTextStream reads such
// a group (or a lone text record) from the engine's current record node and
// rewrites it through the record writer as one unit: in a new font (ChangeFont,
// Highlight), split where a search text matches (HighlightText, ReplaceTextQuick),
// or it only reads the run's font (the font properties, FontInUse).
#pragma once

#include <cstdint>

#include "corvel/status.h"

struct ChunkProcessState;

// The stream that starts at the state's current node, for the state's action
// (13, 2363, 2368, 2372, 2373, 2392 or 2399). The first three arguments are
// those of the record callback and are not used. On return the state's
// textStreamWrittenTo holds the number of the stream's last record: the
// engine skips every record up to it. Results: 257 when the stream holds no
// text record (nothing written); 3108 for a text record shorter than its
// header; otherwise 0 or the status of the first write or font call that
// failed, which ends the rewrite there.
ZarnoStatus ProcessTextStream(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state);
