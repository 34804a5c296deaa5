// ZarnoRTItem::ConvertFromHTMLBackend: the item's rich text rebuilt from the
// HTML held in another field of its note, through the BodyContext import.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/html_import.h"
#include "corvel/messages.h"
#include "corvel/property_string.h"
#include "corvel/record_retrieval.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/status.h"
#include "foundation/item_internal.h"
#include "import/html_import_internal.h"
#include "import/import_buffer.h"
#include "notes_standin.h"

using namespace corvel;

namespace {

// The notes.ini switch that lets a browser's spans of class
// NotesPassthruHTML become pass-thru HTML. The HTML field is what any reader
// of the web task posted, and pass-thru HTML reaches every later reader
// unescaped, so only 1 allows it.
constexpr char kAllowPassthruSetting[] = "VortanAllowPassthruHTML";

void Step(const char *line) {
  if (ImportDebugLevel() > 2) NotesLogMessage("%s", 0, line);
}

void ReleaseBody(LSXLsiSession *session, BodyContext *&body) {
  if (body == nullptr) return;
  CleanupBodyContext(session, body);
  delete body;
  body = nullptr;
}

// The caller's options with the prefix after them (an earlier
// LocalResourcePrefix= of the caller, being found first, wins).
bool MergePrefix(const char *options, uint16_t optionsLength, const char *prefix, uint16_t prefixLength,
                 ImportBuffer *merged) {
  size_t given = 0;
  if (options != nullptr) given = optionsLength != 0 ? strnlen(options, optionsLength) : std::strlen(options);
  size_t prefixGiven = prefixLength != 0 ? strnlen(prefix, prefixLength) : std::strlen(prefix);
  if (given != 0 && (!merged->Append(options, given) || !merged->AppendByte(' '))) return false;
  return merged->AppendText("LocalResourcePrefix='") && merged->Append(prefix, prefixGiven) &&
         merged->AppendText("'");
}

// The item was blanked for the import; a failed import puts the records it
// had before back (the note then holds them again, the item's cached
// records are dropped so that the next operation reads them).
void RestorePreviousRecords(ZarnoRTItem *item, BodyContext *previous) {
  if (item->noteHandle == 0 || item->itemName == nullptr || previous == nullptr) return;
  const auto nameLength = static_cast<uint16_t>(std::strlen(item->itemName));
  while (NotesDeleteItem(item->noteHandle, item->itemName, nameLength) == 0) {
  }
  SaveBodyItems(previous, item);
  ReleaseItemWork(item);
}

// The style sheet named by UseCSSFile= (default "fck_editorarea.css"): the
// whole text of that file resource of the item's database, NUL, carriage
// return, line feed and tab as blanks. Empty when there is none; a missing
// resource is no error, so its look-up shows no message.
void PreloadCss(ZarnoRTItem *item, const char *options, ImportBuffer *css) {
  char name[256] = "fck_editorarea.css";
  if (options != nullptr) ExtractProperty(options, "UseCSSFile=", name, sizeof name);
  if (name[0] == '\0' || item->noteHandle == 0) return;
  char path[258] = "";
  if (item->database != nullptr && item->database[0] != '\0') {
    BoundedCopy(path, sizeof path, item->database);
  } else {
    NotesHandle db = 0;
    NotesGetNoteInfo(item->noteHandle, NOTES_INFO_DB, &db);
    if (db == 0 || NotesGetDatabasePath(db, path, nullptr) != 0) return;
  }
  const bool suppressed = MessagesSuppressed();
  ZarnoRTItem *resource = new (std::nothrow) ZarnoRTItem(item->session);
  SetMessagesSuppressed(true);
  if (resource != nullptr &&
      resource->ConnectFileResource(item->server != nullptr ? item->server : "", path, name, nullptr) == kOk) {
    char *text = nullptr;
    uint32_t length = 0;
    if (RetrieveAllText(resource->noteHandle, "$FileData", &text, &length, 1, 0) == kOk && text != nullptr) {
      for (uint32_t i = 0; i < length; ++i) {
        if (text[i] == '\0' || text[i] == '\r' || text[i] == '\n' || text[i] == '\t') text[i] = ' ';
      }
      if (!css->Append(text, length)) css->Clear();
      std::free(text);
    }
  }
  delete resource;
  SetMessagesSuppressed(suppressed);
}

bool NoteHasItem(NotesHandle note, const char *name) {
  NotesBlockRef item{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  const size_t nameLength = std::strlen(name);
  return note != 0 && nameLength <= 0xFFFF &&
         NotesFindItem(note, name, static_cast<uint16_t>(nameLength), &item, &type, &value, &length) == 0;
}

}  // namespace

ZarnoStatus ZarnoRTItem::ConvertFromHTMLBackend(void * /*ignored*/, const char *htmlField, const char *options,
                                                uint16_t optionsLength, const char *resourcePrefix,
                                                uint16_t prefixLength) {
  ReadImportDebugLevel();
  Step("Debug CvtFromHtmlBckEnd: #1 Before ConnebdBackends");
  if (context == nullptr || htmlField == nullptr || htmlField[0] == '\0') return kStatusArgument;

  delete defaultChunk;
  defaultChunk = nullptr;

  // Notes the item's records took before this conversion; a failed one adds none.
  const size_t usedBefore = context->usedNotes.size();
  ZarnoRTItem *source = new (std::nothrow) ZarnoRTItem(session);
  ZarnoRTItem *previous = new (std::nothrow) ZarnoRTItem(session);
  ZarnoStatus result = kStatusArgument;
  BodyContext *bodies[2] = {nullptr, nullptr};
  // Reading a missing field gives an empty list; the conversion needs both.
  if (source != nullptr && previous != nullptr && itemName != nullptr && NoteHasItem(noteHandle, htmlField) &&
      NoteHasItem(noteHandle, itemName)) {
    // The HTML field is text, not rich text, as a rule: that is no failure
    // to report, its text is read below all the same.
    const bool suppressed = MessagesSuppressed();
    SetMessagesSuppressed(true);
    source->ConnectBackendInternal(this, htmlField);
    SetMessagesSuppressed(suppressed);
    previous->ConnectBackendInternal(this, itemName);
    Step("Debug CvtFromHtmlBckEnd: #2 Before StoreItemsAndRecords");
    bodies[0] = StoreItemsAndRecords(source, 0, 0, nullptr, 0, 0, noteHandle, htmlField);
    bodies[1] = StoreItemsAndRecords(previous, 0, 0, nullptr, 0, 0, noteHandle, itemName);
    Step("Debug CvtFromHtmlBckEnd: #3 After StoreItemsandRecords");
  }
  if (bodies[0] != nullptr && bodies[1] != nullptr) {
    bodies[0]->currentNode = nullptr;
    Step("Debug CvtFromHtmlBckEnd: #4 Before CreateBlankRichTextItem");
    result = CreateBlankRichTextItem();
    Step("Debug CvtFromHtmlBckEnd: #5 After CreateBlankRichTextItem");
    if (result == kOk) {
      defaultChunk = DefineChunk("Everything");
      if (defaultChunk == nullptr) result = kStatusArgument;
    }
    ImportBuffer merged;
    const char *effective = options;
    if (result == kOk && resourcePrefix != nullptr && resourcePrefix[0] != '\0') {
      if (!MergePrefix(options, optionsLength, resourcePrefix, prefixLength, &merged)) result = kStatusNoMemory;
      effective = merged.Data();
    } else if (result == kOk && options != nullptr && optionsLength != 0) {
      if (!merged.Append(options, strnlen(options, optionsLength))) result = kStatusNoMemory;
      effective = merged.Data();
    }
    ImportBuffer css;
    if (result == kOk) PreloadCss(this, effective, &css);
    if (result == kOk && defaultChunk->state != nullptr && css.Size() != 0) {
      defaultChunk->state->preloadedCss = css.Data();
      defaultChunk->state->preloadedCssLength = css.Size();
    }
    if (result == kOk && defaultChunk->state != nullptr) {
      defaultChunk->state->passthruSpansRefused = NotesGetIniNumber(kAllowPassthruSetting) == 1 ? 0 : 1;
    }
    if (result == kOk) {
      defaultChunk->secondaryStatus = 0;
      context->importBodies[0] = bodies[0];
      context->importBodies[1] = bodies[1];
      Step("Debug CvtFromHtmlBckEnd: #6 Before AppendHTML(BodyContext)");
      ZarnoStatus appended = defaultChunk->AppendHTML("BodyContext", nullptr, effective != nullptr ? effective : "");
      result = defaultChunk->secondaryStatus;
      // An append that failed without an internal error code (an engine
      // without the import step) is a failure all the same.
      if (result == kOk) result = appended;
      context->importBodies[0] = context->importBodies[1] = nullptr;
    }
    if (defaultChunk != nullptr && defaultChunk->state != nullptr) {
      defaultChunk->state->preloadedCss = nullptr;
      defaultChunk->state->preloadedCssLength = 0;
      defaultChunk->state->passthruSpansRefused = 0;
    }
    if (result != kOk) {
      RestorePreviousRecords(this, bodies[1]);
      if (context->usedNotes.size() > usedBefore) context->usedNotes.resize(usedBefore);
    }
  }
  Step("Debug CvtFromHtmlBckEnd: #7 Before ReleaseItems");
  ReleaseBody(session, bodies[0]);
  ReleaseBody(session, bodies[1]);
  delete source;
  delete previous;
  return result;
}

// Kept for the exported interface: the conversion from HTML goes through
// ConvertFromHTMLBackend; this entry takes its arguments and does nothing.
ZarnoStatus ZarnoRTItem::ConvertFromHTML(const char *, const char *, uint32_t, const char *, const char *, uint16_t) {
  return corvel::kOk;
}
