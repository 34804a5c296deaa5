// The engine operations the per-document conversion calls, each behind a
// small wrapper that tells whether the operation is part of this build.
//
// Some operations of the item and the chunk (the connection to a note's item,
// the renderings, the HTML import) are
// linked weakly: a build of the engine without one of them still loads, and
// the wrapper answers kStatusNotBuilt instead of calling it. The host then
// logs that the step is not available and goes on with the next one.
#pragma once

#include <cstdint>

#include "corvel/status.h"
#include "notes_standin.h"

class ZarnoRTItem;
class ZarnoRTChunk;

#pragma GCC visibility push(hidden)

namespace vortan_host {

// The operation is not part of this build of the engine. Above the platform's
// statuses (which are below 0x3FFF) and beside the engine's own.
constexpr ZarnoStatus kStatusNotBuilt = 0x7E01;

// Each engine operation the host may find missing.
enum class EngineStep {
  kConnect,          // ZarnoRTItem::ConnectBackend
  kDefineChunk,      // ZarnoRTItem::DefineChunk
  kCopy,             // ZarnoRTItem::CopyBackend
  kRenderHTML,       // ZarnoRTItem::ConvertToHTML
  kImportHTML,       // ZarnoRTItem::ConvertFromHTMLBackend
  kFileIcon,         // the captioned file-type icon of a "File=" marker
};

bool EngineHas(EngineStep step);
const char *EngineStepName(EngineStep step);
// Logs (and shows) that a step is not available in this build.
void LogNotBuilt(EngineStep step);

// Connects the item to a field of the note (created when absent); whether it
// is connected afterwards (false, logged, when the operation is missing).
bool ConnectItem(ZarnoRTItem *item, NotesHandle note, const char *itemName);
// The other wrappers: kStatusNotBuilt (logged) when the operation is missing,
// else what the operation gives. The renderings return the item's last status.
ZarnoStatus DefineEverything(ZarnoRTItem *item, ZarnoRTChunk **chunk);
ZarnoStatus CopyItemTo(ZarnoRTItem *item, NotesHandle note, const char *itemName);
ZarnoStatus RenderHTML(ZarnoRTItem *item, const char *htmlField, const char *properties);
ZarnoStatus RenderMIME(ZarnoRTItem *item, const char *field, const char *properties);
ZarnoStatus ImportHTML(ZarnoRTItem *item, const char *htmlField, const char *properties);
// Marks the chunk's records as pass-thru HTML (chunk property PassthruHTML):
// 0, or 1298 when the engine did not set it.
ZarnoStatus MarkPassthru(ZarnoRTChunk *chunk);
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
