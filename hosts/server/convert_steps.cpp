#include "server/convert_steps.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "corvel/bounded.h"
#include "corvel/database_helpers.h"
#include "corvel/property_string.h"
#include "corvel/regex_pattern.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "server/engine_calls.h"
#include "server/host_state.h"
#include "server/used_notes.h"

namespace vortan_host {

namespace {

constexpr size_t kViewNameSize = 256;  // WikiView=, at most 255 characters
// NotesGetTextItem hands over at most this many bytes and a NUL.
constexpr uint32_t kLongestReadableText = 0xFFFE;

// The whole text of a document's text item (the first entry of a list), in
// `text`; empty when the item is absent or of another type. false, logged,
// when the text is too long to be read whole: a cut expression or template
// would match or link something else.
bool ReadWholeText(NotesHandle note, const char *name, std::string *text) {
  text->clear();
  uint16_t type = 0;
  uint32_t valueLength = 0;
  if (NotesFindItem(note, name, static_cast<uint16_t>(std::strlen(name)), nullptr, &type, nullptr, &valueLength) != 0 ||
      (type != NOTES_TYPE_TEXT && type != NOTES_TYPE_TEXT_LIST)) {
    return true;
  }
  const uint32_t textLength = valueLength > 2 ? valueLength - 2 : 0;  // the type word comes first
  if (textLength > kLongestReadableText) {
    HostLine(true, 0, "Vortan %s (%s): '%s' is too long to be read whole; step skipped", Side(), Process(), name);
    return false;
  }
  std::vector<char> buffer(textLength + 1, '\0');
  const uint16_t length = NotesGetTextItem(note, name, buffer.data(), static_cast<uint16_t>(buffer.size()));
  text->assign(buffer.data(), length);
  return true;
}

// Runs the expression of one item with the template of another, refused
// (logged) when either cannot be read whole. false when the document has no
// expression in that item.
bool RunRegex(PairWork &work, NotesHandle note, const char *expressionItem, const char *patternItem,
              const char *properties) {
  std::string expression;
  const bool whole = ReadWholeText(note, expressionItem, &expression);
  if (whole && expression.empty()) return false;
  std::string pattern;
  if (!whole || !ReadWholeText(note, patternItem, &pattern)) return true;
  if (CheckDocumentRegex(expression.c_str()) != 0) return true;
  if (DefineEverything(work.item, &work.chunk) != corvel::kOk) return true;
  RegexLinks(work.chunk, expression.c_str(), pattern.c_str(), properties);
  return true;
}

}  // namespace

PairWork::~PairWork() {
  DropChunk();
  // The notes the item's committed records took go once the note is written.
  if (item != nullptr) HoldUsedNotes(item->noteHandle, item);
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
  corvel::RegexError error;
  if (corvel::DocumentRegex::Compile(expression, &error) != nullptr) return 0;
  HostLine(true, 0, "Vortan %s (%s): regular expression '%s' does not compile at %zu: %s; step skipped", Side(),
           Process(), expression, error.offset, error.message);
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
  if (!RunRegex(work, note, "$VortanRegex", "$VortanRegexPattern", properties)) return;
  if (!RunRegex(work, note, "$VortanRegex2", "$VortanRegexPattern2", properties)) return;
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

void PassthruMarking(NotesHandle note, const char *htmlName, Traces traces, bool storedMarked) {
  const bool debug = Host().debugLevel > 2;
  const bool save = traces != Traces::kOpen;
  auto trace = [&](const char *importLine, const char *renderLine) {
    if (!debug) return;
    const char *line = traces == Traces::kSaveImport ? importLine : renderLine;
    if (line != nullptr) NotesLogMessage("%s", 0, line);
  };
  if (traces == Traces::kSaveImport) trace("Vortan(3): Handling PasstrhuHTML", nullptr);
  if (traces == Traces::kSaveRender) trace(nullptr, "About to handle passthruHTML");
  // A field the rendering stored marked is not read back and written again:
  // only the steps' lines are logged, as the marking logs them.
  std::unique_ptr<ZarnoRTItem> second;
  if (!storedMarked) {
    second.reset(new (std::nothrow) ZarnoRTItem(HostSession()));
    if (!second) return;
  }
  if (save) trace("Vortan(3): PasstrhuHTML ConnectBackend", "About to handle passthruHTML - Connecting");
  if (!storedMarked && !ConnectItem(second.get(), note, htmlName)) return;
  if (traces == Traces::kSaveRender) trace(nullptr, "About to handle passthruHTML - Connected");
  ZarnoRTChunk *chunk = nullptr;
  ZarnoRTChunk *own = nullptr;
  if (!storedMarked) {
    second->SetPropertyNumber("CacheRecords", 0);
    chunk = second->defaultChunk;
    if (chunk == nullptr) {
      if (DefineEverything(second.get(), &own) != corvel::kOk) return;
      chunk = own;
    }
  }
  if (traces == Traces::kSaveImport) trace("Vortan(3): About to SetPropertyNumber", nullptr);
  if (!storedMarked) MarkPassthru(chunk);
  if (traces == Traces::kSaveImport) trace("Vortan(3): Done with SetPropertyNumber", nullptr);
  if (traces == Traces::kSaveRender) trace(nullptr, "About to handle passthruHTML - Finished with SetPropertyNumber");
  if (!storedMarked) CommitItem(second.get(), htmlName);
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
