#include "server/engine_calls.h"

#include <type_traits>

#include "corvel/chunk_tables.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "server/host_state.h"

// The MIME rendering is not part of every build of the engine: it is
// referenced weakly, and the static_assert ties the symbol's name to the
// declaration in the engine's headers, so a change of the signature fails the
// build here instead of leaving the step switched off.
namespace {

using QueryLink = QueryLinkDataProc;

void WeakConvertToMIME(ZarnoRTItem *, const char *, const char *, const char *, const char *, const char *, uint16_t,
                       const char *, uint16_t, QueryLink)
    __attribute__((weakref("_ZN11ZarnoRTItem13ConvertToMIMEEPKcS1_S1_S1_S1_tS1_tPFtP12ZarnoRTChunktS1_tP9NotesTimeP9"
                           "NotesUnidS7_S1_tS1_tS1_tE")));

static_assert(std::is_same_v<decltype(&ZarnoRTItem::ConvertToMIME),
                             void (ZarnoRTItem::*)(const char *, const char *, const char *, const char *,
                                                   const char *, uint16_t, const char *, uint16_t, QueryLink)>);

// The function's address, read so that the compiler cannot assume a weak
// reference is non-null.
template <typename F>
bool Present(F *function) {
  F *volatile address = function;
  return address != nullptr;
}

constexpr char kHtmlHeader[] = "Content-Type: text/html; charset=\"us-ascii\"";
constexpr char kTextHeader[] = "Content-Type: text/plain; charset=\"us-ascii\"";

}  // namespace

namespace vortan_host {

bool EngineHas(EngineStep step) {
  switch (step) {
    case EngineStep::kRenderMIME: return Present(&WeakConvertToMIME);
  }
  return false;
}

const char *EngineStepName(EngineStep step) {
  switch (step) {
    case EngineStep::kRenderMIME: return "the rendering into MIME";
  }
  return "an engine step";
}

void LogNotBuilt(EngineStep step) {
  HostLine(true, 0, "Vortan %s (%s): %s is not available in this build; step skipped", Side(), Process(),
           EngineStepName(step));
}

bool ConnectItem(ZarnoRTItem *item, NotesHandle note, const char *itemName) {
  item->ConnectBackend(note, itemName, 1);
  return item->connected != 0;
}

ZarnoStatus DefineEverything(ZarnoRTItem *item, ZarnoRTChunk **chunk) {
  if (*chunk != nullptr) return corvel::kOk;
  *chunk = item->DefineChunk("Everything");
  return *chunk != nullptr ? corvel::kOk : corvel::kStatusBadDefinition;
}

ZarnoStatus CopyItemTo(ZarnoRTItem *item, NotesHandle note, const char *itemName) {
  return item->CopyBackend(note, itemName, 1);
}

ZarnoStatus RenderHTML(ZarnoRTItem *item, const char *htmlField, const char *properties) {
  item->lastStatus = 0;
  item->ConvertToHTML(htmlField, "HTML", properties, 0, nullptr);
  return item->lastStatus;
}

ZarnoStatus RenderMIME(ZarnoRTItem *item, const char *field, const char *properties) {
  if (!EngineHas(EngineStep::kRenderMIME)) {
    LogNotBuilt(EngineStep::kRenderMIME);
    return kStatusNotBuilt;
  }
  item->lastStatus = 0;
  WeakConvertToMIME(item, field, kHtmlHeader, kTextHeader, "HTML", properties, 0, properties, 0, nullptr);
  return item->lastStatus;
}

ZarnoStatus ImportHTML(ZarnoRTItem *item, const char *htmlField, const char *properties) {
  void *note = reinterpret_cast<void *>(static_cast<uintptr_t>(item->noteHandle));
  return item->ConvertFromHTMLBackend(note, htmlField, properties, 0, nullptr, 0);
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
