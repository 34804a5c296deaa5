#include "server/engine_calls.h"

#include <type_traits>

#include "corvel/chunk_tables.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "server/host_state.h"

// Weak references to the item and chunk operations that a build of the engine
// may lack. Each names the operation's symbol; the static_asserts below tie
// every name to the declaration in the engine's headers, so a change of a
// signature fails the build here instead of leaving the step switched off.
namespace {

using QueryLink = QueryLinkDataProc;

ZarnoStatus WeakConnectBackend(ZarnoRTItem *, NotesHandle, const char *, int)
    __attribute__((weakref("_ZN11ZarnoRTItem14ConnectBackendEjPKci")));
ZarnoRTChunk *WeakDefineChunk(ZarnoRTItem *, const char *) __attribute__((weakref("_ZN11ZarnoRTItem11DefineChunkEPKc")));
ZarnoStatus WeakCopyBackend(ZarnoRTItem *, NotesHandle, const char *, int)
    __attribute__((weakref("_ZN11ZarnoRTItem11CopyBackendEjPKci")));
void WeakConvertToHTML(ZarnoRTItem *, const char *, const char *, const char *, uint16_t, QueryLink) __attribute__((
    weakref("_ZN11ZarnoRTItem13ConvertToHTMLEPKcS1_S1_tPFtP12ZarnoRTChunktS1_tP9NotesTimeP9NotesUnidS7_S1_tS1_tS1_tE")));
ZarnoStatus WeakConvertFromHTMLBackend(ZarnoRTItem *, void *, const char *, const char *, uint16_t, const char *,
                                       uint16_t)
    __attribute__((weakref("_ZN11ZarnoRTItem22ConvertFromHTMLBackendEPvPKcS2_tS2_t")));

static_assert(std::is_same_v<decltype(&ZarnoRTItem::ConnectBackend),
                             ZarnoStatus (ZarnoRTItem::*)(NotesHandle, const char *, int)>);
static_assert(std::is_same_v<decltype(&ZarnoRTItem::DefineChunk), ZarnoRTChunk *(ZarnoRTItem::*)(const char *)>);
static_assert(std::is_same_v<decltype(&ZarnoRTItem::CopyBackend),
                             ZarnoStatus (ZarnoRTItem::*)(NotesHandle, const char *, int)>);
static_assert(std::is_same_v<decltype(&ZarnoRTItem::ConvertToHTML),
                             void (ZarnoRTItem::*)(const char *, const char *, const char *, uint16_t, QueryLink)>);
static_assert(std::is_same_v<decltype(&ZarnoRTItem::ConvertFromHTMLBackend),
                             ZarnoStatus (ZarnoRTItem::*)(void *, const char *, const char *, uint16_t,
                                                          const char *, uint16_t)>);

// The function's address, read so that the compiler cannot assume a weak
// reference is non-null.
template <typename F>
bool Present(F *function) {
  F *volatile address = function;
  return address != nullptr;
}


}  // namespace

namespace vortan_host {

bool EngineHas(EngineStep step) {
  switch (step) {
    case EngineStep::kConnect: return Present(&WeakConnectBackend);
    case EngineStep::kDefineChunk: return Present(&WeakDefineChunk);
    case EngineStep::kCopy: return Present(&WeakCopyBackend);
    case EngineStep::kRenderHTML: return Present(&WeakConvertToHTML);
    case EngineStep::kImportHTML: return Present(&WeakConvertFromHTMLBackend);
    // No implementation in this project yet.
    case EngineStep::kFileIcon: return false;
  }
  return false;
}

const char *EngineStepName(EngineStep step) {
  switch (step) {
    case EngineStep::kConnect: return "the connection to a rich-text field";
    case EngineStep::kDefineChunk: return "the chunk definition";
    case EngineStep::kCopy: return "the copy of a rich-text field";
    case EngineStep::kRenderHTML: return "the rendering into HTML";
    case EngineStep::kImportHTML: return "the HTML import";
    case EngineStep::kFileIcon: return "the file-type icon";
  }
  return "an engine step";
}

void LogNotBuilt(EngineStep step) {
  HostLine(true, 0, "Vortan %s (%s): %s is not available in this build; step skipped", Side(), Process(),
           EngineStepName(step));
}

bool ConnectItem(ZarnoRTItem *item, NotesHandle note, const char *itemName) {
  if (!EngineHas(EngineStep::kConnect)) {
    LogNotBuilt(EngineStep::kConnect);
    return false;
  }
  WeakConnectBackend(item, note, itemName, 1);
  return item->connected != 0;
}

ZarnoStatus DefineEverything(ZarnoRTItem *item, ZarnoRTChunk **chunk) {
  if (*chunk != nullptr) return corvel::kOk;
  if (!EngineHas(EngineStep::kDefineChunk)) {
    LogNotBuilt(EngineStep::kDefineChunk);
    return kStatusNotBuilt;
  }
  *chunk = WeakDefineChunk(item, "Everything");
  return *chunk != nullptr ? corvel::kOk : corvel::kStatusBadDefinition;
}

ZarnoStatus CopyItemTo(ZarnoRTItem *item, NotesHandle note, const char *itemName) {
  if (!EngineHas(EngineStep::kCopy)) {
    LogNotBuilt(EngineStep::kCopy);
    return kStatusNotBuilt;
  }
  return WeakCopyBackend(item, note, itemName, 1);
}

ZarnoStatus RenderHTML(ZarnoRTItem *item, const char *htmlField, const char *properties) {
  if (!EngineHas(EngineStep::kRenderHTML)) {
    LogNotBuilt(EngineStep::kRenderHTML);
    return kStatusNotBuilt;
  }
  item->lastStatus = 0;
  WeakConvertToHTML(item, htmlField, "HTML", properties, 0, nullptr);
  return item->lastStatus;
}

ZarnoStatus RenderMIME(ZarnoRTItem *item, const char *field, const char *properties) {
  item->lastStatus = 0;
  // No part headers: the engine writes them for what the parts hold.
  item->ConvertToMIME(field, nullptr, nullptr, "HTML", properties, 0, properties, 0, nullptr);
  return item->lastStatus;
}

ZarnoStatus ImportHTML(ZarnoRTItem *item, const char *htmlField, const char *properties) {
  if (!EngineHas(EngineStep::kImportHTML)) {
    LogNotBuilt(EngineStep::kImportHTML);
    return kStatusNotBuilt;
  }
  void *note = reinterpret_cast<void *>(static_cast<uintptr_t>(item->noteHandle));
  return WeakConvertFromHTMLBackend(item, note, htmlField, properties, 0, nullptr, 0);
}

ZarnoStatus MarkPassthru(ZarnoRTChunk *chunk) {
  return chunk->SetPropertyNumber("PassthruHTML", -1) != 0 ? corvel::kOk : corvel::kStatusNothingDone;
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
