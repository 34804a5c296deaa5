// The conversion of a document before it is written.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "corvel/bounded.h"
#include "corvel/database_helpers.h"
#include "corvel/file_icons.h"
#include "corvel/memory_tracker.h"
#include "corvel/pictures.h"
#include "corvel/property_string.h"
#include "corvel/rt_item.h"
#include "server/convert.h"
#include "server/convert_steps.h"
#include "server/engine_calls.h"
#include "server/host_document.h"
#include "server/host_state.h"
#include "server/save_plan.h"

namespace vortan_host {

namespace {

// Whether PassthruHTML= asks for the pass-thru marking of the HTML field.
bool WantsPassthru(const char *properties) {
  char value[32] = {};
  return ExtractProperty(properties, "PassthruHTML=", value) != 0 && !EqualsNoCase(value, "No");
}

// The captioned icon of the named file, attached to the note as "icon.gif".
// The picture is the database's image resource that FileIcon= of the host
// properties names, else its "custom/fileicon/<ext>.gif"; without one the
// engine's own icon of the file's type is drawn.
void AttachFileIcon(NotesHandle db, NotesHandle note, const char *name, const char *properties) {
  if (name[0] == '\0') return;
  constexpr uint32_t kIconCapacity = 8192;
  std::unique_ptr<char[]> icon(new (std::nothrow) char[kIconCapacity]);
  if (!icon) return;
  LSXLsiSession *session = HostSession();
  char fileIcon[256] = {};
  if (properties != nullptr && properties[0] != '\0') ExtractProperty(properties, "FileIcon=", fileIcon);
  char *picture = FileIconFromImageResource(session, db, fileIcon, name);
  const char *extension = fileIcon[0] == '\0' ? std::strrchr(name, '.') : nullptr;
  uint32_t length = kIconCapacity;
  const int drawn = AnnotateGifToBuffer(picture, name, icon.get(), &length, 1, 12, extension, nullptr);
  if (picture != nullptr) ZarnoDeallocate(session, picture);
  if (drawn != 0 || length == 0 || length > kIconCapacity) {
    NotesLogMessage("Vortan: the file icon of %s could not be drawn (%d)", 0, name, drawn);
    return;
  }
  const ZarnoStatus status = CreateAttachmentBackendFromBuffer(db, note, "icon.gif", icon.get(), length);
  if (status != corvel::kOk) NotesLogMessage("Vortan: the file icon could not be attached (%u)", 0, status);
}

// "Image=" and "File=" markers: resolves "auto" to the note's first
// attachment and, for "File=", asks for the captioned file-type icon.
void ImageMarker(NotesHandle db, NotesHandle note, char *marker, const char *properties) {
  char *equals = std::strchr(marker, '=');
  if (equals == nullptr) return;
  char *name = equals + 1;
  if (EqualsNoCase(name, "auto")) {
    // The name goes behind the "=" in the room the marker has left, and the
    // marker as a whole is kept to its limit.
    const size_t room = kImageMarkerLimit + 1 - static_cast<size_t>(name - marker);
    char resolved[kMarkerSize] = {};
    if (GetFirstFileAttachmentName(note, resolved, room) == corvel::kOk && resolved[0] != '\0') {
      corvel::BoundedCopy(name, room, resolved);
      NotesSetTextItem(note, "$Vortan", marker, static_cast<uint16_t>(std::strlen(marker)));
    }
  }
  if (StartsWithNoCase(marker, "File=")) {
    char cut[kImageMarkerLimit + 1] = {};
    corvel::BoundedCopy(cut, marker);
    corvel::BoundedCopy(marker, kMarkerSize, cut);
    AttachFileIcon(db, note, marker + std::strlen("File="), properties);
  }
}

// The status that refuses a save, and what the log line says of its cause
// beyond the status's own words: one of the platform's statuses with words,
// chosen for the cause the engine's status gives, never 0 and never the
// platform's "go on". The engine reports what it finds of memory, files,
// records, rich text and libraries under the platform's own numbers (3073 to
// 3109), which name their causes as they are. Its own numbers name none
// (their low 14 bits, as a log line shows them, are in no table), and the
// platform's 1028 has words for another cause; each that a conversion step
// of a save can give (the connection of the rich-text field, the import, the
// renderings, a commit) is told here:
//  - 263: memory ran out: "Insufficient memory" (3074);
//  - 259, 546: an item the step needs is not there: "Note item not found" (546)
//    (but see UnreadRefusal for a MIME message without an HTML part);
//  - 269: a file's time could not be read: "File read or write error" (3085);
//  - the item's own "not rich text": "Item value is not rich text" (3107);
//  - 260: the field is there and the properties say Overwrite='No';
//  - 257, 1026 to 1028, 1298, 1300 and any other: an argument, a definition,
//    records the engine refuses to write or a limit the step reached, each
//    logged where it was found: "Invalid argument" (3076).
struct Refusal {
  NotesStatus status;
  const char *cause;  // appended to the log line; "" when the status's words say it all
};

Refusal RefusalOf(ZarnoStatus status) {
  if (status >= NOTES_ERR_INVALID_HANDLE && status <= NOTES_ERR_TASK_STOPPING) return {status, ""};
  switch (status) {
    case corvel::kStatusNoMemory:
      return {NOTES_ERR_NO_MEMORY, ""};
    case corvel::kStatusNotFound:
    case corvel::kStatusItemNotFound:
      return {NOTES_ERR_ITEM_NOT_FOUND, ""};
    case corvel::kStatusFileTime:
      return {NOTES_ERR_FILE_IO, ""};
    case corvel::kStatusItemExists:
      return {NOTES_ERR_ARGUMENT, ", as the field is there and the properties say Overwrite='No'"};
    case corvel::kErrorNotRichText:
      return {NOTES_ERR_NOT_RICH_TEXT, ""};
    default:
      return {NOTES_ERR_ARGUMENT, ""};
  }
}

}  // namespace

NotesStatus RefusalStatus(ZarnoStatus status) { return RefusalOf(status).status; }

namespace {

// The refusal of a save whose rich-text field could not be read as rich
// text (`why`). The engine answers a MIME message that has no HTML part to
// make rich text from (plain text only, say) with the platform's "not
// found", whose words would name a missing item: the message is the
// argument at fault, and the line says why.
Refusal UnreadRefusal(NotesHandle note, const char *richName, ZarnoStatus why) {
  if (why == corvel::kStatusItemNotFound && GetFieldDatatype(note, richName) == NOTES_TYPE_MIME_PART) {
    return {NOTES_ERR_ARGUMENT, ", as the MIME message has no HTML part to convert"};
  }
  return RefusalOf(why);
}

// Logs and shows the refusal of a save for `cause` (words that name it),
// with `status`; returns the status.
NotesStatus RefuseBecause(NotesStatus status, const char *cause) {
  HostLine(true, status, "Vortan(2) %s (%s): %s; the save is refused and the stored document stays as it was", Side(),
           Process(), cause);
  return status;
}

// Logs and shows the refusal of a save after a step that logged its own
// failure; returns the refusal's status.
NotesStatus RefuseSave(ZarnoStatus status) {
  const Refusal refused = RefusalOf(status);
  HostLine(true, refused.status, "Vortan(2) %s (%s): the save is refused and the stored document stays as it was",
           Side(), Process());
  return refused.status;
}

// Logs and shows that `what` could not be `done` ("imported", "rendered")
// into `into` and that the save is refused; returns the refusal's status,
// the one the line gives.
NotesStatus RefusePair(ZarnoStatus status, const char *done, const char *what, const char *into) {
  const Refusal refused = RefusalOf(status);
  HostLine(true, refused.status,
           "Vortan(2) %s (%s): '%s' could not be %s into '%s'; the save is refused and the stored document stays "
           "as it was%s",
           Side(), Process(), what, done, into, refused.cause);
  return refused.status;
}

// Logs and shows that the rich-text field of a pair could not be read (it is
// no rich text, or a MIME message that could not be made rich text, `why`),
// so that `htmlName` could not be `done` ("imported", "rendered"), and that
// the save is refused; returns the refusal's status.
NotesStatus RefuseUnread(NotesHandle note, ZarnoStatus why, const char *richName, const char *htmlName,
                         const char *done) {
  const Refusal refused = UnreadRefusal(note, richName, why);
  HostLine(true, refused.status,
           "Vortan(2) %s (%s): '%s' cannot be read as rich text, so '%s' could not be %s; the save is refused and "
           "the stored document stays as it was%s",
           Side(), Process(), richName, htmlName, done, refused.cause);
  return refused.status;
}

// Whether a web save whose HTML field could not be rendered again leaves
// readers what they had: the note holds the rich-text field, as the steps
// before the rendering left it, and the HTML field as the stored document
// holds them, and the stored marker is one a rendering leaves, so that the
// stored HTML field renders that rich text already. A marker of another
// kind ("Web" above all) may have kept a post in the stored field, and a
// new document has no stored version: their refusal stands. The marker is
// posted too: the note must hold one a rendering leaves as well (as stored,
// or as a pair rendered before this one wrote it), or a post that emptied it
// (or gave it another type) would be written and leave the document
// unhandled, its next post stored as it came.
bool LeavesStoredRendering(SaveFacts &facts, const char *richName, const char *htmlName) {
  return MarkerLeftByRendering(facts.db, facts.note) && facts.stored.MarkerLeftByRendering() &&
         !facts.stored.Changes(richName) && !facts.stored.Changes(htmlName);
}

// The answer to a save whose HTML field, which may hold a browser's post,
// could not be rendered from the rich text (`unread`: the rich-text field
// could not be read): 0, logged, when the save leaves both fields and the
// marker as stored (LeavesStoredRendering), so that it is written with the
// stored HTML field; else the status that refuses it.
NotesStatus RefuseRendering(ZarnoStatus status, SaveFacts &facts, const char *richName, const char *htmlName,
                            bool unread = false) {
  if (!LeavesStoredRendering(facts, richName, htmlName)) {
    return unread ? RefuseUnread(facts.note, status, richName, htmlName, "rendered")
                  : RefusePair(status, "rendered", richName, htmlName);
  }
  HostLine(true, RefusalStatus(status),
           "Vortan(2) %s (%s): '%s' could not be rendered into '%s'; the save leaves both as stored, so the stored "
           "'%s' is kept and the save goes on",
           Side(), Process(), richName, htmlName, htmlName);
  return 0;
}

// A MIME message posted in the rich-text field could not be made rich text
// (`why`): 0, logged, when the save leaves the field (and `htmlName`, the
// pair's HTML field) as stored (LeavesStoredRendering), else the status that
// refuses the save, logged and shown.
NotesStatus MimeNotMadeRichText(SaveFacts &facts, const char *richName, const char *htmlName, ZarnoStatus why) {
  const Refusal refused = UnreadRefusal(facts.note, richName, why);
  if (LeavesStoredRendering(facts, richName, htmlName)) {
    HostLine(true, refused.status,
             "Vortan(2) %s (%s): the MIME message in '%s' could not be made rich text; the save leaves it as stored "
             "and goes on%s",
             Side(), Process(), richName, refused.cause);
    return 0;
  }
  HostLine(true, refused.status,
           "Vortan(2) %s (%s): the MIME message in '%s' could not be made rich text; the save is refused and the "
           "stored document stays as it was%s",
           Side(), Process(), richName, refused.cause);
  return refused.status;
}

// After an item connected to the rich-text field of a web save: a MIME
// message after items of rich text is left as it came (the connection makes
// rich text of a message only where it comes first). Returns 0, or the
// status that refuses the save (MimeNotMadeRichText).
NotesStatus MimeLeftAsPosted(SaveFacts &facts, const char *richName, const char *htmlName) {
  if (!facts.MimePost(richName)) return 0;
  return MimeNotMadeRichText(facts, richName, htmlName, corvel::kStatusNotRichText);
}

// Connects the item to the rich-text field of a pair (ConnectItem); a MIME
// message the field held first is then rich text the engine made of it, and
// so is the whole field (the connection replaces every item of it).
bool ConnectMadeRichText(ZarnoRTItem *item, SaveFacts &facts, const char *richName, ZarnoStatus *why) {
  const bool mime = GetFieldDatatype(facts.note, richName) == NOTES_TYPE_MIME_PART;
  const bool connected = ConnectItem(item, facts.note, richName, why);
  // A conversion of the message that failed put its parts back.
  if (mime && connected) facts.Did(richName);
  if (mime && !connected) facts.Wrote(richName);
  return connected;
}

// A pair with no HTML field of its own (none, or the rich-text field
// itself) has nothing to render, but a MIME message posted in its rich-text
// field is made rich text all the same (the item's connection does it):
// stored as it came, the web task would give it to the MIME editor as
// posted. Returns 0, or, when it cannot be made rich text and the save does
// not leave the field as stored (LeavesStoredRendering), the status that
// refuses the save.
NotesStatus MakeMimePostRichText(SaveFacts &facts, const char *richName) {
  PairWork work;
  work.item = new (std::nothrow) ZarnoRTItem(HostSession());
  ZarnoStatus why = corvel::kStatusNoMemory;
  if (work.item != nullptr && ConnectMadeRichText(work.item, facts, richName, &why)) {
    return MimeLeftAsPosted(facts, richName, richName);
  }
  return MimeNotMadeRichText(facts, richName, richName, why);
}

// Makes the pass-thru HTML a web save brings in a rich-text field plain
// text: its marks go, its text stays as the browser sent it, and every
// rendering escapes it like any other text. The save goes on, as an import
// of the HTML field keeps a pass-thru span's text as text. Returns 0, or,
// when the field could not be rewritten so, the status that refuses the
// save: stored as it came, its markup would reach every reader.
NotesStatus PassthruAsText(NotesHandle note, const char *field) {
  PairWork work;
  work.item = new (std::nothrow) ZarnoRTItem(HostSession());
  ZarnoStatus why = corvel::kStatusNoMemory;
  if (work.item != nullptr && ConnectItem(work.item, note, field, &why)) {
    why = DefineEverything(work.item, &work.chunk);
    if (why == corvel::kOk) why = UnmarkPassthru(work.chunk);
    work.DropChunk();
    if (why == corvel::kOk && !CommitItem(work.item, field)) why = work.item->lastStatus;
    // Marks the engine's walk did not reach are marks all the same.
    if (why == corvel::kOk && HoldsPassthru(note, field)) why = corvel::kStatusNothingDone;
  }
  if (why == corvel::kOk) {
    HostLine(true, 0,
             "Vortan(2) %s (%s): '%s' holds pass-thru HTML the save brings; it is kept as text (notes.ini "
             "VortanAllowPassthruHTML is not 1)",
             Side(), Process(), field);
    return 0;
  }
  const Refusal refused = RefusalOf(why);
  HostLine(true, refused.status,
           "Vortan(2) %s (%s): the pass-thru HTML the save brings in '%s' could not be made text; the save is "
           "refused and the stored document stays as it was%s",
           Side(), Process(), field, refused.cause);
  return refused.status;
}

// The import branch: the browser edited the HTML field last. With
// `keepStored` the rich-text field is put back as stored first (the plan's
// kKeepAsStored). Returns 0, or the status that refuses the save: a post
// that was not imported and rendered again would reach readers as it came,
// so nothing of the note is written then.
NotesStatus ImportPair(PairWork &work, SaveFacts &facts, const char *richName, const char *htmlName,
                       const HostProperties &properties, bool keepStored) {
  const NotesHandle note = facts.note;
  const uint32_t webTask = facts.webTask;
  const char *props = properties.text;
  const bool namesDiffer = !EqualsNoCase(richName, htmlName);
  StepLine(0, "Vortan(2) %s (%s): ConvertFromHTMLBackend to %s from %s", Side(), Process(), richName, htmlName);
  work.item->SetPropertyNumber("CacheRecords", 1);
  DetailLine("Vortan(3): About to ConvertFromHTMLBackend");
  ZarnoStatus status = corvel::kOk;
  if (properties.mimeMode && webTask != 0) {
    // The MIME message became rich text when the item connected; the note
    // holds that rich text only once it is written.
    if (!CommitItem(work.item, richName)) return RefuseSave(work.item->lastStatus);
    facts.Did(richName);
    if (namesDiffer) {
      DetailLine("Vortan(3a): About to ConvertToHTML");
      status = RenderHTML(work.item, htmlName, props);
      CommitItem(work.item, richName);
      if (status != corvel::kOk && HoldsPost(note, htmlName, false, webTask)) {
        // The HTML field still holds what the browser posted with the message.
        return RefusePair(status, "rendered", richName, htmlName);
      }
      if (status == corvel::kOk) facts.Did(htmlName);
    }
  } else if (properties.mimeMode) {
    // The rich-text field is written back, and as MIME below.
    facts.Wrote(richName);
    if (namesDiffer) {
      DetailLine("Vortan(3b): About to ConvertToHTML");
      status = RenderHTML(work.item, htmlName, props);
      if (status == corvel::kOk) facts.Did(htmlName);
      CommitItem(work.item, richName);
      // The marker written below has the web task pass over the HTML
      // field, which still holds what the browser posted.
      if (status != corvel::kOk && HoldsPost(note, htmlName, false, webTask)) {
        return RefusePair(status, "rendered", richName, htmlName);
      }
    }
    const ZarnoStatus rendered = RenderMIME(work.item, richName, props);
    if (rendered != corvel::kOk) {
      HostLine(true, rendered, "Vortan(2) %s (%s): '%s' could not be rendered as MIME; the document is left as it was",
               Side(), Process(), richName);
      return 0;
    }
  } else {
    // The import replaces the rich-text field with what it makes of the
    // post; from the field's records it takes only what the page names of
    // them (its pictures, its field elements). Those are the stored
    // document's: records a browser posted in the field are never copied
    // into what readers get.
    if (keepStored) {
      const NotesStatus failed = facts.stored.PutBack(richName);
      facts.Wrote(richName);
      if (failed != 0) return RefusePair(failed, "imported", htmlName, richName);
    }
    status = ImportHTMLField(work.item, note, htmlName, props);
    if (status != corvel::kOk && !HoldsPost(note, htmlName, false, webTask)) {
      // Nothing a browser posts is in the field: the rich text and the
      // marker stay as they were, and the save goes on.
      HostLine(true, status,
               "Vortan(2) %s (%s): '%s' holds no HTML and could not be imported into '%s'; the document keeps its "
               "rich text",
               Side(), Process(), htmlName, richName);
      return 0;
    }
    if (status != corvel::kOk) {
      const uint16_t type = GetFieldDatatype(note, htmlName);
      if (ImportReads(type)) return RefusePair(status, "imported", htmlName, richName);
      // A post of another form (a MIME part above all) that the import does
      // not read, and that no rendering may replace: the browser edited it.
      const NotesStatus refused = NOTES_ERR_ARGUMENT;
      HostLine(true, refused,
               "Vortan(2) %s (%s): '%s' holds %s, which is no HTML the import reads into '%s'; the save is refused "
               "and the stored document stays as it was",
               Side(), Process(), htmlName, FieldTypeWords(type), richName);
      return refused;
    }
    if (!CommitItem(work.item, richName)) return RefuseSave(work.item->lastStatus);
    facts.Did(richName);
    WikiStep(work, props);
    RegexStep(work, note, props);
    if (namesDiffer) {
      DetailLine("Vortan(3c): About to ConvertToHTML");
      status = RenderHTML(work.item, htmlName, props);
      CommitItem(work.item, richName);
      // The HTML field still holds the post.
      if (status != corvel::kOk) return RefusePair(status, "rendered", richName, htmlName);
      facts.Did(htmlName);
    }
  }
  if (namesDiffer) {
    DetailLine("Vortan(3): Finished Commit");
    // The rich-text field's commit after the rendering moves it behind the
    // HTML field, which the marking's commit moves behind it again: the
    // marking is made here in full.
    if (WantsPassthru(props)) PassthruMarking(note, htmlName, Traces::kSaveImport);
  }
  StepLine(status, "Vortan %s (%s): ConvertFromHTMLBackend done", Side(), Process());
  WriteMarker(note, facts.marker, "Web-");
  HideAttachmentsStep(note, props);
  StepLine(0, "Vortan %s (%s): Set vortclient to '%s'", Side(), Process(), facts.marker);
  return 0;
}

// The render branch: the rich text was edited last. `prefix` starts the
// marker written after the rendering. Returns 0, or, when the rendering
// failed over an HTML field that is `guarded` (the field may hold a
// browser's post), the status that refuses the save (RefuseRendering).
NotesStatus RenderPair(PairWork &work, SaveFacts &facts, const char *richName, const char *htmlName,
                       const char *props, const char *prefix, bool guarded) {
  const NotesHandle note = facts.note;
  char *marker = facts.marker;
  StepLine(0, "Vortan(2) %s (%s): ConvertToHTML %s to %s", Side(), Process(), richName, htmlName);
  WikiStep(work, props);
  RegexStep(work, note, props);
  // Nothing writes the note between this rendering and the marking, so the
  // rendering can store the field already marked; the item is not used
  // after it.
  const bool passthru = WantsPassthru(props);
  bool marked = false;
  const uint16_t requests = corvel::kRenderLastUse | (passthru ? corvel::kRenderMarkPassthru : 0);
  const ZarnoStatus status = RenderHTML(work.item, htmlName, props, requests, &marked);
  DetailLine("Vortan(2) %s (%s): ConvertToHTML %s to %s - Finished with sError=%u", Side(), Process(), richName,
             htmlName, static_cast<unsigned>(work.item->lastStatus));
  // A failed rendering leaves the HTML field as the note held it: the field
  // is replaced only once the whole text is rendered.
  if (status != corvel::kOk && guarded) return RefuseRendering(status, facts, richName, htmlName);
  if (status != corvel::kOk) {
    HostLine(true, status, "Vortan(2) %s (%s): '%s' could not be rendered into '%s'; the document is left as it was",
             Side(), Process(), richName, htmlName);
    return 0;
  }
  facts.Did(htmlName);
  if (passthru) PassthruMarking(note, htmlName, Traces::kSaveRender, marked);
  DetailLine("About to handle $V2Attachments");
  HideAttachmentsStep(note, props);
  StepLine(0, "Vortan(2) %s (%s): ConvertToHTML done", Side(), Process());
  WriteMarker(note, marker, prefix);
  StepLine(0, "Vortan %s (%s): Set vortclient to '%s'", Side(), Process(), marker);
  return 0;
}

// Refuses a web save that would be written with the marker a post emptied
// (or gave another type) over a document stored with one: written, it would
// leave the document unhandled, and its next post would be stored and
// served as it came. A pair's rendering writes the marker again; this is
// for a save where none did. The posted marker is the argument at fault.
NotesStatus RefuseForgedMarker() {
  return RefuseBecause(NOTES_ERR_ARGUMENT, "the posted marker enables nothing and no rendering replaced it");
}

// Refuses a save the engine would have converted when it cannot run at all
// (`why`): stored as it came, its HTML field would reach readers as the
// browser left it, or no longer render the rich text beside it.
NotesStatus RefuseWithoutEngine(const char *why) {
  char cause[128];
  corvel::BoundedFormat(cause, sizeof cause, "the engine cannot run (%s)", why);
  return RefuseBecause(NOTES_ERR_NO_MEMORY, cause);
}

// Converts one pair as its step says: the HTML field imported (`import`)
// or rendered over; a failure refuses the save or not as the step's
// OnFailure says. `keepStored`: the rich-text field is put back as stored
// before the import.
NotesStatus ConvertPair(SaveFacts &facts, const FieldStep &step, const HostProperties &properties,
                        const char *renderedPrefix, bool keepStored) {
  char richName[kFieldNameSize];
  char htmlName[kFieldNameSize];
  facts.pairs.Names(static_cast<uint16_t>(step.pair), richName, htmlName);
  const bool import = step.action == FieldAction::kImport;
  const bool guarded = step.onFailure != OnFailure::kLeave;
  // The field that holds the post: the one the save imports, and, in the
  // web task, the HTML field the save renders over and a MIME message in the
  // rich-text field.
  const char *posted = import && properties.mimeMode ? richName : htmlName;
  PairWork work;
  work.item = new (std::nothrow) ZarnoRTItem(HostSession());
  if (work.item == nullptr) {
    StepLine(0, "Vortan(2) %s (%s): new ZarnoRTItem failed", Side(), Process());
    if (!guarded) return 0;
    const NotesStatus refused = RefusalStatus(corvel::kStatusNoMemory);
    HostLine(true, refused,
             "Vortan(2) %s (%s): '%s' could not be converted; the save is refused and the stored document stays as "
             "it was",
             Side(), Process(), posted);
    return refused;
  }
  StepLine(0, "Vortan(2) %s (%s): ConnectBackend to %s", Side(), Process(), richName);
  ZarnoStatus unread = corvel::kOk;
  if (!ConnectMadeRichText(work.item, facts, richName, &unread)) {
    StepLine(0, "Vortan(2) %s (%s): ConnectBackend done> Not Connected", Side(), Process());
    if (!guarded) return 0;
    if (import) return RefuseUnread(facts.note, unread, richName, posted, "imported");
    return RefuseRendering(unread, facts, richName, htmlName, true);
  }
  StepLine(0, "Vortan(2) %s (%s): ConnectBackend done> Connected", Side(), Process());
  if (const NotesStatus refused = MimeLeftAsPosted(facts, richName, htmlName)) return refused;
  return import ? ImportPair(work, facts, richName, htmlName, properties, keepStored)
                : RenderPair(work, facts, richName, htmlName, properties.text, renderedPrefix, guarded);
}

// Whether the steps put the rich-text field of pair `pair` back as stored.
bool KeepsStored(const std::vector<FieldStep> &steps, int pair) {
  for (const FieldStep &step : steps) {
    if (step.pair == pair && step.action == FieldAction::kKeepAsStored) return true;
  }
  return false;
}

// Carries out one step of `steps` (those of one pair, or of the fields of
// rich text). Returns 0, or the status that refuses the save.
NotesStatus CarryOutStep(SaveFacts &facts, const FieldStep &step, const std::vector<FieldStep> &steps,
                         const HostProperties *properties, const char *renderedPrefix) {
  switch (step.action) {
    case FieldAction::kPassthruAsText:
      // Rewritten, or refused: a repeated pair reads it as written.
      facts.Wrote(step.field.c_str());
      return PassthruAsText(facts.note, step.field.c_str());
    case FieldAction::kMimeAsRichText:
      return MakeMimePostRichText(facts, step.field.c_str());
    case FieldAction::kNotConverted: {
      if (!step.cause.empty()) {
        HostLine(true, 0, "Vortan(2) %s (%s): %s", Side(), Process(), step.cause.c_str());
        return 0;
      }
      char richName[kFieldNameSize];
      char htmlName[kFieldNameSize];
      facts.pairs.Names(static_cast<uint16_t>(step.pair), richName, htmlName);
      HostLine(true, 0, "Vortan(2) %s (%s): '%s' has no HTML field; not converted", Side(), Process(), richName);
      return 0;
    }
    case FieldAction::kImport:
    case FieldAction::kRenderOver:
      return ConvertPair(facts, step, *properties, renderedPrefix, KeepsStored(steps, step.pair));
    case FieldAction::kRefuse:
      return RefuseBecause(NOTES_ERR_ARGUMENT, step.cause.c_str());
    case FieldAction::kKeepAsStored:  // done by the pair's import (ImportPair)
      return 0;
  }
  return 0;
}

// Whether a pair's rendering may write its rich-text field as well: the
// wiki step (WikiView=) and the regular-expression steps ($VortanRegex,
// $VortanRegex2) link the field's text and commit it.
bool RewritesRichText(NotesHandle note, const char *properties) {
  char view[8] = {};
  return (ExtractProperty(properties, "WikiView=", view) != 0 && view[0] != '\0') || HasField(note, "$VortanRegex") ||
         HasField(note, "$VortanRegex2");
}

// Carries out the plan of a save, step by step (save_plan.cpp decides
// them). Returns 0, or the status that refuses the save.
NotesStatus CarryOut(SaveFacts &facts) {
  if (facts.forged) {
    HostLine(true, 0,
             "Vortan %s (%s): the posted marker enables nothing but the stored document's does; the HTML fields are "
             "rendered from the rich text",
             Side(), Process());
  }
  // The properties are taken for the session's conversion: a test that makes
  // the session's allocations fail reaches them too.
  std::unique_ptr<HostProperties> properties;
  bool hasSession = true;
  if (facts.converts) {
    hasSession = HostSession() != nullptr;
    properties.reset(hasSession && !corvel::AllocationMustFail() ? new (std::nothrow) HostProperties() : nullptr);
    if (properties) {
      ReadOwnProperties(facts.note, properties.get());
      if (IsImageMarker(facts.marker)) ImageMarker(facts.db, facts.note, facts.marker, properties->text);
      CompleteHostProperties(facts.db, Conversion::kSave, properties.get());
      facts.mimeMode = properties->mimeMode;
    }
  }
  const SavePlan plan = PlanSave(facts);
  if (plan.outcome == SaveOutcome::kWrite) return 0;
  if (facts.converts && !properties) {
    // A save the engine would convert is refused: in the web task it holds
    // what the browser posted, and in the client, written unconverted, it
    // would keep an HTML field that no longer renders its rich text under a
    // marker that says it does. The MIME mode is not known: a field the
    // save would replace counts as replaced.
    if (IsImageMarker(facts.marker) || ConvertsAnything(facts, plan)) {
      return RefuseWithoutEngine(hasSession ? "no memory for its properties" : "its session cannot be created");
    }
    return facts.enabled ? 0 : RefuseForgedMarker();
  }
  // The steps of the fields of rich text need the engine too, also in a save
  // that converts no pair (one that does has its session by now).
  if (!plan.steps.empty() && HostSession() == nullptr) {
    return RefuseWithoutEngine("its session cannot be created");
  }
  // A rule that refuses the save refuses it before any step is done.
  for (const FieldStep &step : plan.steps) {
    if (step.action == FieldAction::kRefuse) return RefuseBecause(NOTES_ERR_ARGUMENT, step.cause.c_str());
  }
  const char *renderedPrefix = facts.webTask != 0 && StartsWithNoCase(facts.marker, "Web") ? "Web-" : "Notes-";
  for (const FieldStep &step : plan.steps) {
    if (const NotesStatus refused = CarryOutStep(facts, step, plan.steps, properties.get(), renderedPrefix)) {
      return refused;
    }
  }
  // Each pair's steps are decided when its turn comes, from the note as the
  // steps before it left it (a pair may render the field another pair
  // reads), by the same rules and the names read before any step.
  // A pair that repeats one converted before it, with neither field written
  // since, is passed over: it would write what that one wrote.
  const bool rewritesRichText = properties && RewritesRichText(facts.note, properties->text);
  for (uint16_t i = 0; facts.converts && i < facts.pairs.count(); ++i) {
    if (facts.Repeats(i)) continue;
    const std::vector<FieldStep> steps = PlanPair(facts, i);
    for (const FieldStep &step : steps) {
      if (const NotesStatus refused = CarryOutStep(facts, step, steps, properties.get(), renderedPrefix)) {
        return refused;
      }
    }
    const auto renders = [](const FieldStep &step) {
      return step.action == FieldAction::kImport || step.action == FieldAction::kRenderOver;
    };
    if (rewritesRichText && std::any_of(steps.begin(), steps.end(), renders)) {
      char richName[kFieldNameSize];
      char htmlName[kFieldNameSize];
      facts.pairs.Names(i, richName, htmlName);
      facts.Wrote(richName);
    }
    facts.Converted(i);
  }
  // What the plan counted on a pair's step to do with a field's pass-thru
  // and no step did: the field is judged now, as it stands.
  const std::vector<FieldStep> late = JudgeLeftFields(facts, plan);
  for (const FieldStep &step : late) {
    if (step.action == FieldAction::kRefuse) return RefuseBecause(NOTES_ERR_ARGUMENT, step.cause.c_str());
  }
  for (const FieldStep &step : late) {
    if (const NotesStatus refused = CarryOutStep(facts, step, late, properties.get(), renderedPrefix)) return refused;
  }
  return facts.forged && facts.marker[0] == '\0' ? RefuseForgedMarker() : 0;
}

}  // namespace

NotesStatus ConvertNoteOnUpdate(NotesHandle db, NotesHandle note, char *marker, uint32_t webTask) {
  try {
    SaveFacts facts(db, note, marker, webTask);
    return CarryOut(facts);
  } catch (const std::bad_alloc &) {
    return RefuseWithoutEngine("no memory to decide what the save does");
  }
}

}  // namespace vortan_host
