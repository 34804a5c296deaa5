#include "server/convert_steps.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "corvel/bounded.h"
#include "corvel/database_helpers.h"
#include "corvel/property_string.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "server/engine_calls.h"
#include "server/host_state.h"

namespace vortan_host {

namespace {

constexpr size_t kRegexSize = 256;         // $VortanRegex and its pattern, at most 255 characters
constexpr size_t kViewNameSize = 256;      // WikiView=, at most 255 characters

struct CodeDeleter {
  void operator()(pcre2_code *code) const { pcre2_code_free(code); }
};

void RunRegex(PairWork &work, const char *expression, const char *pattern, const char *properties) {
  if (CheckDocumentRegex(expression) != 0) return;
  if (DefineEverything(work.item, &work.chunk) != corvel::kOk) return;
  RegexLinks(work.chunk, expression, pattern, properties);
}

}  // namespace

PairWork::~PairWork() {
  DropChunk();
  delete item;
}

void PairWork::DropChunk() {
  delete chunk;
  chunk = nullptr;
}

bool CommitItem(ZarnoRTItem *item, const char *field) {
  const ZarnoStatus status = item->Commit();
  if (status == corvel::kOk) return true;
  HostLine(true, status, "Vortan %s (%s): '%s' could not be written; the field keeps its previous content", Side(),
           Process(), field);
  return false;
}

ZarnoStatus ImportHTMLField(ZarnoRTItem *item, NotesHandle note, const char *htmlName, const char *properties) {
  const uint16_t type = GetFieldDatatype(note, htmlName);
  if (type == 0) return corvel::kStatusNotFound;
  if (type != NOTES_TYPE_TEXT && type != NOTES_TYPE_TEXT_LIST && type != NOTES_TYPE_COMPOSITE) {
    return corvel::kStatusBadDefinition;
  }
  return ImportHTML(item, htmlName, properties);
}

int CheckDocumentRegex(const char *expression) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  std::unique_ptr<pcre2_code, CodeDeleter> code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression),
                                                               PCRE2_ZERO_TERMINATED, 0, &errorCode, &errorOffset,
                                                               nullptr));
  if (code) return 0;
  PCRE2_UCHAR message[128] = {};
  pcre2_get_error_message(errorCode, message, sizeof message);
  HostLine(true, 0, "Vortan %s (%s): regular expression '%s' does not compile at %zu: %s; step skipped", Side(),
           Process(), expression, static_cast<size_t>(errorOffset), reinterpret_cast<const char *>(message));
  return 1;
}

void WikiStep(PairWork &work, const char *properties) {
  char view[kViewNameSize] = {};
  if (ExtractProperty(properties, "WikiView=", view) == 0 || view[0] == '\0') return;
  char field[kFieldNameSize] = {};
  if (ExtractProperty(properties, "WikiField=", field) == 0 || field[0] == '\0') {
    corvel::BoundedCopy(field, "Subject");
  }
  if (DefineEverything(work.item, &work.chunk) != corvel::kOk) return;
  if (WikiLinks(work.chunk, work.item, view, field, properties) == corvel::kOk) {
    CommitItem(work.item, work.item->itemName != nullptr ? work.item->itemName : "");
  }
  work.DropChunk();
}

void RegexStep(PairWork &work, NotesHandle note, const char *properties) {
  char expression[kRegexSize] = {};
  if (NotesGetTextItem(note, "$VortanRegex", expression, sizeof expression) == 0 || expression[0] == '\0') return;
  char pattern[kRegexSize] = {};
  NotesGetTextItem(note, "$VortanRegexPattern", pattern, sizeof pattern);
  RunRegex(work, expression, pattern, properties);

  char second[kRegexSize] = {};
  if (NotesGetTextItem(note, "$VortanRegex2", second, sizeof second) == 0 || second[0] == '\0') return;
  char secondPattern[kRegexSize] = {};
  NotesGetTextItem(note, "$VortanRegexPattern2", secondPattern, sizeof secondPattern);
  RunRegex(work, second, secondPattern, properties);
  if (work.chunk != nullptr) {
    CommitItem(work.item, work.item->itemName != nullptr ? work.item->itemName : "");
    work.DropChunk();
  }
}

void HideAttachmentsStep(NotesHandle note, const char *properties) {
  char value[8] = {};
  if (ExtractProperty(properties, "HideAttachments=", value) != 0 && EqualsNoCase(value, "Yes")) {
    NotesSetTextItem(note, "$V2AttachmentOptions", "0", 1);
  }
}

void PassthruMarking(NotesHandle note, const char *htmlName, Traces traces) {
  const bool debug = Host().debugLevel > 2;
  const bool save = traces != Traces::kOpen;
  auto trace = [&](const char *importLine, const char *renderLine) {
    if (!debug) return;
    const char *line = traces == Traces::kSaveImport ? importLine : renderLine;
    if (line != nullptr) NotesLogMessage("%s", 0, line);
  };
  if (traces == Traces::kSaveImport) trace("Vortan(3): Handling PasstrhuHTML", nullptr);
  if (traces == Traces::kSaveRender) trace(nullptr, "About to handle passthruHTML");
  std::unique_ptr<ZarnoRTItem> second(new (std::nothrow) ZarnoRTItem(HostSession()));
  if (!second) return;
  if (save) trace("Vortan(3): PasstrhuHTML ConnectBackend", "About to handle passthruHTML - Connecting");
  if (!ConnectItem(second.get(), note, htmlName)) return;
  if (traces == Traces::kSaveRender) trace(nullptr, "About to handle passthruHTML - Connected");
  second->SetPropertyNumber("CacheRecords", 0);
  ZarnoRTChunk *chunk = second->defaultChunk;
  ZarnoRTChunk *own = nullptr;
  if (chunk == nullptr) {
    if (DefineEverything(second.get(), &own) != corvel::kOk) return;
    chunk = own;
  }
  if (traces == Traces::kSaveImport) trace("Vortan(3): About to SetPropertyNumber", nullptr);
  MarkPassthru(chunk);
  if (traces == Traces::kSaveImport) trace("Vortan(3): Done with SetPropertyNumber", nullptr);
  if (traces == Traces::kSaveRender) trace(nullptr, "About to handle passthruHTML - Finished with SetPropertyNumber");
  CommitItem(second.get(), htmlName);
  if (traces == Traces::kSaveRender) trace(nullptr, "About to handle passthruHTML - Finished with Commit");
  delete own;
  second.reset();
  if (traces == Traces::kSaveRender) trace(nullptr, "Past passthruHTML");
}

void WriteMarker(NotesHandle note, char *marker, const char *prefix) {
  corvel::BoundedFormat(marker, kMarkerSize, "%s%s", prefix, Side());
  NotesSetTextItem(note, "$Vortan", marker, static_cast<uint16_t>(std::strlen(marker)));
}

}  // namespace vortan_host
