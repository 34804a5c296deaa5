// The session work area that the chunk operations read and fill.
#pragma once

#include "corvel/rt_chunk.h"
#include "corvel/session.h"

namespace corvel {

// The work area of the chunk's session; null for a chunk without a session.
inline SessionData *WorkAreaOf(const ZarnoRTChunk *chunk) {
  return chunk->session != nullptr ? chunk->session->data : nullptr;
}

}  // namespace corvel
