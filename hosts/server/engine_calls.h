// The engine operations the per-document conversion calls, each behind a
// small wrapper.
#pragma once

#include <cstdint>

#include "corvel/status.h"
#include "notes_standin.h"

class ZarnoRTItem;
class ZarnoRTChunk;

#pragma GCC visibility push(hidden)

namespace vortan_host {

// Connects the item to a field of the note (created when absent); whether it
// is connected afterwards. When it is not, *why (optional) is the engine's
// status, or 3107 (not rich text) when the engine gave none: it leaves a
// field of another type unconnected with no status of its own.
bool ConnectItem(ZarnoRTItem *item, NotesHandle note, const char *itemName, ZarnoStatus *why = nullptr);
// The other wrappers give what the operation gives; the renderings return the
// item's last status.
// The chunk "Everything" of the item, unless *chunk holds one already:
// kStatusNoMemory when a connected item cannot make it.
ZarnoStatus DefineEverything(ZarnoRTItem *item, ZarnoRTChunk **chunk);
ZarnoStatus CopyItemTo(ZarnoRTItem *item, NotesHandle note, const char *itemName);
// `requests` (corvel::kRender... bits) tell the HTML rendering what the
// caller does next; *markedStored (optional) whether it stored the field
// marked as asked.
ZarnoStatus RenderHTML(ZarnoRTItem *item, const char *htmlField, const char *properties, uint16_t requests = 0,
                       bool *markedStored = nullptr);
ZarnoStatus RenderMIME(ZarnoRTItem *item, const char *field, const char *properties);
// The import's status: on failure the status of the step that failed (which
// names its cause) where the engine answers with an internal error code.
ZarnoStatus ImportHTML(ZarnoRTItem *item, const char *htmlField, const char *properties);
// Marks the chunk's records as pass-thru HTML (chunk property PassthruHTML):
// 0, or 1298 when the engine did not set it.
ZarnoStatus MarkPassthru(ZarnoRTChunk *chunk);
// Drops every pass-thru mark of the chunk's records (chunk property
// PassthruHTML set to 0), so that the text between them is written as text.
ZarnoStatus UnmarkPassthru(ZarnoRTChunk *chunk);
// Empties the chunk's text (the auto-install's log).
ZarnoStatus EmptyChunkText(ZarnoRTChunk *chunk);
// The wiki links of a document (ZarnoRTChunk::WikiMatching with the view and
// reference field): a non-zero status is logged and the item is not written.
ZarnoStatus WikiLinks(ZarnoRTChunk *chunk, ZarnoRTItem *item, const char *view, const char *field,
                      const char *properties);
// The regular-expression links of a document: a non-zero status (a pattern
// that does not compile, one that reached the engine's match limits) is
// logged, and the item keeps the records it had before the step.
ZarnoStatus RegexLinks(ZarnoRTChunk *chunk, const char *expression, const char *pattern, const char *properties);

}  // namespace vortan_host

#pragma GCC visibility pop
