#include "server/engine_calls.h"

#include "corvel/chunk_tables.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "server/host_state.h"

namespace vortan_host {

namespace {

// Statuses are below 0x4000; internal error codes (20013 and up) above.
constexpr ZarnoStatus kLargestStatus = 0x3FFF;

}  // namespace

bool ConnectItem(ZarnoRTItem *item, NotesHandle note, const char *itemName, ZarnoStatus *why) {
  const ZarnoStatus status = item->ConnectBackend(note, itemName, 1);
  if (item->connected != 0) return true;
  if (why != nullptr) *why = status != corvel::kOk ? status : corvel::kStatusNotRichText;
  return false;
}

ZarnoStatus DefineEverything(ZarnoRTItem *item, ZarnoRTChunk **chunk) {
  if (*chunk != nullptr) return corvel::kOk;
  *chunk = item->DefineChunk("Everything");
  if (*chunk != nullptr) return corvel::kOk;
  // The definition is the engine's own: on a connected item only memory
  // that ran out keeps the chunk from being made.
  return item->connected != 0 ? corvel::kStatusNoMemory : corvel::kStatusBadDefinition;
}

ZarnoStatus CopyItemTo(ZarnoRTItem *item, NotesHandle note, const char *itemName) {
  return item->CopyBackend(note, itemName, 1);
}

ZarnoStatus RenderHTML(ZarnoRTItem *item, const char *htmlField, const char *properties, uint16_t requests,
                       bool *markedStored) {
  item->lastStatus = 0;
  if (item->context != nullptr) item->context->renderRequests = requests;
  item->ConvertToHTML(htmlField, "HTML", properties, 0, nullptr);
  if (markedStored != nullptr) {
    *markedStored = item->context != nullptr && item->context->renderRequests == corvel::kRenderMarkedStored;
  }
  if (item->context != nullptr) item->context->renderRequests = 0;
  return item->lastStatus;
}

ZarnoStatus RenderMIME(ZarnoRTItem *item, const char *field, const char *properties) {
  item->lastStatus = 0;
  // No part headers: the engine writes them for what the parts hold.
  item->ConvertToMIME(field, nullptr, nullptr, "HTML", properties, 0, properties, 0, nullptr);
  return item->lastStatus;
}

ZarnoStatus ImportHTML(ZarnoRTItem *item, const char *htmlField, const char *properties) {
  void *note = reinterpret_cast<void *>(static_cast<uintptr_t>(item->noteHandle));
  const ZarnoStatus result = item->ConvertFromHTMLBackend(note, htmlField, properties, 0, nullptr, 0);
  // A failed import answers with its chunk's internal error code, the same
  // for every cause; the status of the chunk's step names the cause.
  const ZarnoRTChunk *chunk = item->defaultChunk;
  if (result > kLargestStatus && chunk != nullptr && chunk->status != corvel::kOk) return chunk->status;
  return result;
}

ZarnoStatus MarkPassthru(ZarnoRTChunk *chunk) {
  return chunk->SetPropertyNumber("PassthruHTML", -1) != 0 ? corvel::kOk : corvel::kStatusNothingDone;
}

ZarnoStatus UnmarkPassthru(ZarnoRTChunk *chunk) {
  if (chunk->SetPropertyNumber("PassthruHTML", 0) != 0) return corvel::kOk;
  // The chunk's result names why (memory that ran out, records it could not
  // read); a walk that changed nothing leaves it kOk.
  return chunk->status != corvel::kOk ? chunk->status : corvel::kStatusNothingDone;
}

ZarnoStatus EmptyChunkText(ZarnoRTChunk *chunk) {
  return chunk->SetPropertyText("Text", "", 0) != 0 ? corvel::kOk : corvel::kStatusNothingDone;
}

ZarnoStatus WikiLinks(ZarnoRTChunk *chunk, ZarnoRTItem *item, const char *view, const char *field,
                      const char *properties) {
  const ZarnoStatus status = chunk->WikiMatching(item->server != nullptr ? item->server : "",
                                                 item->database != nullptr ? item->database : "", view, field,
                                                 nullptr, properties);
  if (status != corvel::kOk) {
    HostLine(true, status, "Vortan %s (%s): the wiki links of view '%s' were not made; the field keeps its text",
             Side(), Process(), view);
  }
  return status;
}

ZarnoStatus RegexLinks(ZarnoRTChunk *chunk, const char *expression, const char *pattern, const char *properties) {
  const ZarnoStatus status = chunk->RegexLink(expression, pattern, properties, kActionRegexMatching);
  if (status != corvel::kOk) {
    HostLine(true, status, "Vortan %s (%s): regular expression '%s' gave no links; the field keeps its text", Side(),
             Process(), expression);
  }
  return status;
}

}  // namespace vortan_host
