// Chains derived from a chunk's own: sub-chunks and zooming in and out.

#include <cstring>
#include <new>
#include <string>

#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"

namespace {

char *HeapCopy(const std::string &text) {
  char *copy = new (std::nothrow) char[text.size() + 1];
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// A copy of every clause of the chain with its ranges and its match part;
// the engine's working fields start cleared. False when memory runs out (the
// copy made so far is freed).
bool CopyChain(const chunkdef_info *chain, chunkdef_info **copy) {
  *copy = nullptr;
  chunkdef_info *tail = nullptr;
  for (const chunkdef_info *clause = chain; clause != nullptr; clause = clause->next) {
    chunkdef_info *made = new (std::nothrow) chunkdef_info();
    if (made == nullptr) {
      FreeDefinitionChain(*copy);
      *copy = nullptr;
      return false;
    }
    made->relation = clause->relation;
    made->targetType = clause->targetType;
    made->rangeCount = clause->rangeCount;
    std::memcpy(made->rangeStart, clause->rangeStart, sizeof made->rangeStart);
    std::memcpy(made->rangeEnd, clause->rangeEnd, sizeof made->rangeEnd);
    // A clause that selects its target by text must keep selecting by text.
    made->matchMode = clause->matchMode;
    if (clause->matchText != nullptr) {
      const size_t length = std::strlen(clause->matchText);
      made->matchText = new (std::nothrow) char[length + 1];
      if (made->matchText == nullptr) {
        delete made;
        FreeDefinitionChain(*copy);
        *copy = nullptr;
        return false;
      }
      std::memcpy(made->matchText, clause->matchText, length + 1);
    }
    if (tail == nullptr) {
      *copy = made;
    } else {
      tail->next = made;
    }
    tail = made;
  }
  return true;
}

void Append(chunkdef_info **chain, chunkdef_info *more) {
  chunkdef_info *last = corvel::LastClause(*chain);
  if (last == nullptr) {
    *chain = more;
  } else {
    last->next = more;
  }
}

}  // namespace

// Builds a new chunk on the same session and item whose chain is a copy of this one's followed by
// the parsed sub-definition, leaving this chunk unchanged. The sub-definition is parsed against
// the copy's last clause. Returns null on any failure, after releasing what it built.
ZarnoRTChunk *ZarnoRTChunk::DefineSubChunk(const char *subDefinition) {
  if (state == nullptr) return nullptr;
  ZarnoRTChunk *chunk = new (std::nothrow) ZarnoRTChunk(session, item);
  if (chunk == nullptr) return nullptr;
  chunkdef_info *chain = nullptr;
  // The new chunk gets its own copy of the chain, so appending to it leaves this chunk's clauses
  // as they were.
  if (chunk->state == nullptr || !CopyChain(state->chain, &chain)) {
    delete chunk;
    return nullptr;
  }
  uint32_t simple = 0;
  chunkdef_info *parsed = ParseDefinition(session, nullptr, corvel::LastClause(chain), subDefinition, &simple);
  if (parsed == nullptr) {
    FreeDefinitionChain(chain);
    delete chunk;
    return nullptr;
  }
  Append(&chain, parsed);
  chunk->state->chain = chain;
  // The result is simple only when both the parent and the parsed sub-definition are simple: a
  // parent of 1 with a parsed value of 0 gives 0.
  chunk->state->simpleDefinition = (simple != 0 && state->simpleDefinition != 0) ? 1 : 0;
  chunk->targetType = corvel::LastClause(chain)->targetType;
  std::string text;
  // The stored definition is rendered from the whole combined chain, not from the sub-definition
  // alone.
  if (corvel::RenderDefinition(chain, &text) != corvel::kOk || (chunk->definition = HeapCopy(text)) == nullptr) {
    delete chunk;
    return nullptr;
  }
  return chunk;
}

// Narrows this chunk in place by appending the parsed sub-definition to its chain. Returns 1 on
// success, or 0 with the chain and definition unchanged.
int ZarnoRTChunk::ZoomIn(const char *subDefinition) {
  if (state == nullptr) return 0;
  // Only the first zoom records the text to return to, so ZoomOut restores the state from before
  // the first ZoomIn, however many zooms follow.
  if (unzoomedDefinition == nullptr) {
    std::string text;
    if (corvel::RenderDefinition(state->chain, &text) != corvel::kOk) return 0;
    unzoomedDefinition = HeapCopy(text);
    if (unzoomedDefinition == nullptr) return 0;
  }
  uint32_t simple = 0;
  chunkdef_info *parsed =
      ParseDefinition(session, nullptr, corvel::LastClause(state->chain), subDefinition, &simple);
  if (parsed == nullptr) return 0;

  // The old last clause is kept so that a failed render can cut the parsed clauses off again; null
  // means the chain was empty.
  chunkdef_info *const last = corvel::LastClause(state->chain);
  Append(&state->chain, parsed);
  std::string text;
  char *rendered = nullptr;
  if (corvel::RenderDefinition(state->chain, &text) != corvel::kOk || (rendered = HeapCopy(text)) == nullptr) {
    // Leave the chunk as it was.
    if (last == nullptr) {
      state->chain = nullptr;
    } else {
      last->next = nullptr;
    }
    FreeDefinitionChain(parsed);
    return 0;
  }
  // Zooming can only clear the flag: a non-simple sub-definition makes the chunk non-simple, and a
  // simple one leaves the flag as it was.
  if (simple == 0) state->simpleDefinition = 0;
  delete[] definition;
  definition = rendered;
  targetType = corvel::LastClause(state->chain)->targetType;
  return 1;
}

// Rebuilds the chain by reparsing the text saved at the first ZoomIn, then discards that text.
void ZarnoRTChunk::ZoomOut() {
  if (unzoomedDefinition == nullptr || state == nullptr) return;
  // When the current definition already matches the saved text, there is nothing to reparse, so
  // the saved copy is simply dropped.
  if (definition != nullptr && std::strcmp(definition, unzoomedDefinition) == 0) {
    delete[] unzoomedDefinition;
    unzoomedDefinition = nullptr;
    return;
  }
  uint32_t simple = 0;
  chunkdef_info *parsed = ParseDefinition(session, nullptr, nullptr, unzoomedDefinition, &simple);
  std::string text;
  char *rendered = nullptr;
  if (parsed == nullptr || corvel::RenderDefinition(parsed, &text) != corvel::kOk ||
      (rendered = HeapCopy(text)) == nullptr) {
    // Never fall back to the whole item: the chunk stays zoomed and says so.
    FreeDefinitionChain(parsed);
    status = corvel::kStatusBadDefinition;
    NotesLogMessage("Corvel: Unable to zoom out to '%s'", corvel::kStatusBadDefinition, unzoomedDefinition);
    return;
  }
  // The zoomed chain is freed only after the saved text has parsed and rendered, so a failure
  // above leaves it intact.
  FreeDefinitionChain(state->chain);
  state->chain = parsed;
  state->simpleDefinition = simple;
  delete[] definition;
  definition = rendered;
  targetType = corvel::LastClause(parsed)->targetType;
  delete[] unzoomedDefinition;
  unzoomedDefinition = nullptr;
}
