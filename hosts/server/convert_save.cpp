// The conversion of a document before it is written.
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
bool LeavesStoredRendering(NotesHandle db, NotesHandle note, const char *richName, const char *htmlName) {
  const auto leftByRendering = [db](NotesHandle of) {
    char marker[kMarkerSize] = {};
    return NoteIdVortanEnabled(db, of, marker) != 0 &&
           (StartsWithNoCase(marker, "Web-") || StartsWithNoCase(marker, "Notes-"));
  };
  if (!leftByRendering(note)) return false;
  NotesHandle stored = 0;
  if (!OpenStoredNote(db, note, &stored)) return false;
  const bool same =
      leftByRendering(stored) && SameField(note, stored, richName) && SameField(note, stored, htmlName);
  NotesCloseNote(stored);
  return same;
}

// The answer to a save whose HTML field, which may hold a browser's post,
// could not be rendered from the rich text (`unread`: the rich-text field
// could not be read): 0, logged, when the save leaves both fields and the
// marker as stored (LeavesStoredRendering), so that it is written with the
// stored HTML field; else the status that refuses it.
NotesStatus RefuseRendering(ZarnoStatus status, NotesHandle db, NotesHandle note, const char *richName,
                            const char *htmlName, bool unread = false) {
  if (!LeavesStoredRendering(db, note, richName, htmlName)) {
    return unread ? RefuseUnread(note, status, richName, htmlName, "rendered")
                  : RefusePair(status, "rendered", richName, htmlName);
  }
  HostLine(true, RefusalStatus(status),
           "Vortan(2) %s (%s): '%s' could not be rendered into '%s'; the save leaves both as stored, so the stored "
           "'%s' is kept and the save goes on",
           Side(), Process(), richName, htmlName, htmlName);
  return 0;
}

// Whether the HTML import reads a field of `type`: HTML as text, a text
// list or rich text.
bool ImportReads(uint16_t type) {
  return type == NOTES_TYPE_TEXT || type == NOTES_TYPE_TEXT_LIST || type == NOTES_TYPE_COMPOSITE;
}

// Whether the field a save converts holds what a browser may have posted,
// which readers would get were it stored as it came. From a MIME editor's
// import that is the MIME message in the rich-text field. Otherwise it is
// the HTML field: in the web task whatever it holds, of any type (the
// browser or another program may post it as text, a text list, rich text or
// a MIME part, and the web task serves each); in the client, which posts no
// browser's HTML, only HTML the import reads (text, a text list or rich
// text): a field of another type that it cannot import keeps the marker
// "Web", under which the web task's open renders the pair from the rich
// text and serves nothing of the field.
bool HoldsPost(NotesHandle note, const char *field, bool mimeMode, uint32_t webTask) {
  if (mimeMode) return GetFieldDatatype(note, field) == NOTES_TYPE_MIME_PART;
  if (webTask != 0) return HasField(note, field);
  return ImportReads(GetFieldDatatype(note, field));
}

// Whether the rich-text field of a web save holds a MIME message: what a
// MIME editor posts there, with whatever marker its form kept, or another
// program in its place. Made rich text when the item connects; stored as it
// came, the web task would serve it as the post stands. Any item of the
// field counts, not only the first: the MIME editor is given every MIME part
// of the name, also after items of rich text.
bool HoldsMimePost(NotesHandle note, const char *richName, uint32_t webTask) {
  if (webTask == 0) return false;
  return VisitFieldItems(note, richName,
                         [](uint16_t type, NotesBlockRef, uint32_t) { return type == NOTES_TYPE_MIME_PART; }) == 0;
}

// A MIME message posted in the rich-text field could not be made rich text
// (`why`): 0, logged, when the save leaves the field (and `htmlName`, the
// pair's HTML field) as stored (LeavesStoredRendering), else the status that
// refuses the save, logged and shown.
NotesStatus MimeNotMadeRichText(NotesHandle db, NotesHandle note, const char *richName, const char *htmlName,
                                ZarnoStatus why) {
  const Refusal refused = UnreadRefusal(note, richName, why);
  if (LeavesStoredRendering(db, note, richName, htmlName)) {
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
NotesStatus MimeLeftAsPosted(NotesHandle db, NotesHandle note, const char *richName, const char *htmlName,
                             uint32_t webTask) {
  if (!HoldsMimePost(note, richName, webTask)) return 0;
  return MimeNotMadeRichText(db, note, richName, htmlName, corvel::kStatusNotRichText);
}

// A pair with no HTML field of its own (none, or the rich-text field
// itself) has nothing to render, but a MIME message posted in its rich-text
// field is made rich text all the same (the item's connection does it):
// stored as it came, the web task would give it to the MIME editor as
// posted. Returns 0, or, when it cannot be made rich text and the save does
// not leave the field as stored (LeavesStoredRendering), the status that
// refuses the save.
NotesStatus MakeMimePostRichText(NotesHandle db, NotesHandle note, const char *richName) {
  PairWork work;
  work.item = new (std::nothrow) ZarnoRTItem(HostSession());
  ZarnoStatus why = corvel::kStatusNoMemory;
  if (work.item != nullptr && ConnectItem(work.item, note, richName, &why)) {
    return MimeLeftAsPosted(db, note, richName, richName, 1);
  }
  return MimeNotMadeRichText(db, note, richName, richName, why);
}

// Whether notes.ini lets a browser save keep pass-thru HTML (an application
// whose authors write HTML on purpose, in the browser as in the client).
bool PostedPassthruAllowed() { return NotesGetIniNumber("VortanAllowPassthruHTML") == 1; }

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

// Whether `field` is the rich-text field of one of the pairs.
bool IsRichTextFieldOf(const FieldPairs &pairs, const char *field) {
  for (uint16_t i = 0; i < pairs.count(); ++i) {
    char richName[kFieldNameSize];
    char htmlName[kFieldNameSize];
    pairs.Names(i, richName, htmlName);
    if (EqualsNoCase(richName, field)) return true;
  }
  return false;
}

// The fields a save replaces with what the engine makes of them, so that
// nothing posted in them is stored: the HTML field of every pair of two
// names (rendered over, or imported and rendered again) and the field of a
// pair of one name that the save imports as HTML (not a MIME editor's, which
// keeps the rich text it is given).
bool SaveReplacesField(const FieldPairs &pairs, bool import, bool mimeMode, const char *field) {
  for (uint16_t i = 0; i < pairs.count(); ++i) {
    char richName[kFieldNameSize];
    char htmlName[kFieldNameSize];
    pairs.Names(i, richName, htmlName);
    if (htmlName[0] == '\0' || !EqualsNoCase(htmlName, field)) continue;
    if (!EqualsNoCase(richName, htmlName) || (import && !mimeMode)) return true;
  }
  return false;
}

// What a web save does with pass-thru HTML it brings.
struct PostedPassthru {
  std::vector<std::string> asText;  // fields whose marks go (PassthruAsText)
  std::string besideMime;           // a field whose marks sit beside a MIME message (refused), or ""
  bool any() const { return !asText.empty() || !besideMime.empty(); }
};

// The rich-text fields of a web save that hold pass-thru HTML the save
// brings: every field of rich text in the note, whatever its name, the
// document's marker and its pairs (a later save, or the designer, may enable
// the document or name the field in a pair, and find it as stored then),
// that holds a pass-thru mark in any of its items and that the save changes
// from the stored document (a new document: every field). Pass-thru that an
// author stored with the client, in a field the save leaves as stored, is
// the author's, whatever the stored marker. Not counted: the fields the save
// replaces (`converts`, SaveReplacesField), and a MIME message in the
// rich-text field of a pair, which is made rich text with its pass-thru
// spans as text. Only documents of databases the engine handles are judged,
// in the web task, without notes.ini VortanAllowPassthruHTML=1.
// False when memory ran out on the way.
bool FindPostedPassthru(NotesHandle db, NotesHandle note, const FieldPairs *converts, bool import, bool mimeMode,
                        uint32_t webTask, PostedPassthru *found) try {
  if (webTask == 0 || PostedPassthruAllowed() || !HandledDocument(db, note)) return true;
  std::vector<std::string> names;
  NotesBlockRef item = {0, 0};
  char name[256];
  uint16_t type = 0;
  while (NotesStandInNextItem(note, item, &item, name, sizeof name, &type, nullptr, nullptr, nullptr) == 0) {
    if (type != NOTES_TYPE_COMPOSITE) continue;
    bool seen = false;
    for (const std::string &named : names) seen = seen || EqualsNoCase(named.c_str(), name);
    if (!seen) names.emplace_back(name);
  }
  for (const std::string &field : names) {
    if (converts != nullptr && SaveReplacesField(*converts, import, mimeMode, field.c_str())) continue;
    if (!HoldsPassthru(note, field.c_str()) || !SaveChangesField(db, note, field.c_str())) continue;
    if (HoldsMimePost(note, field.c_str(), webTask)) {
      const bool pairField = converts != nullptr && IsRichTextFieldOf(*converts, field.c_str());
      if (!pairField && found->besideMime.empty()) found->besideMime = field;
      continue;
    }
    found->asText.push_back(field);
  }
  return true;
} catch (const std::bad_alloc &) {
  return false;
}

// Carries out what FindPostedPassthru found. Returns 0, or the status that
// refuses the save.
NotesStatus PostedPassthruAsText(NotesHandle note, const PostedPassthru &posted) {
  if (!posted.besideMime.empty()) {
    const NotesStatus refused = NOTES_ERR_ARGUMENT;
    HostLine(true, refused,
             "Vortan(2) %s (%s): '%s' holds pass-thru HTML the save brings beside a MIME message; the save is "
             "refused and the stored document stays as it was",
             Side(), Process(), posted.besideMime.c_str());
    return refused;
  }
  for (const std::string &field : posted.asText) {
    if (const NotesStatus refused = PassthruAsText(note, field.c_str())) return refused;
  }
  return 0;
}

// The import branch: the browser edited the HTML field last. Returns 0, or
// the status that refuses the save: a post that was not imported and
// rendered again would reach readers as it came, so nothing of the note is
// written then.
NotesStatus ImportPair(PairWork &work, NotesHandle db, NotesHandle note, const char *richName, const char *htmlName,
                       const HostProperties &properties, uint32_t webTask, char *marker) {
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
    if (namesDiffer) {
      DetailLine("Vortan(3a): About to ConvertToHTML");
      status = RenderHTML(work.item, htmlName, props);
      CommitItem(work.item, richName);
      if (status != corvel::kOk && HoldsPost(note, htmlName, false, webTask)) {
        // The HTML field still holds what the browser posted with the message.
        return RefusePair(status, "rendered", richName, htmlName);
      }
    }
  } else if (properties.mimeMode) {
    if (namesDiffer) {
      DetailLine("Vortan(3b): About to ConvertToHTML");
      status = RenderHTML(work.item, htmlName, props);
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
    if (webTask != 0 && namesDiffer && HoldsPost(note, htmlName, false, webTask)) {
      if (const NotesStatus failed = TakeStoredField(db, note, richName)) {
        return RefusePair(failed, "imported", htmlName, richName);
      }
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
    WikiStep(work, props);
    RegexStep(work, note, props);
    if (namesDiffer) {
      DetailLine("Vortan(3c): About to ConvertToHTML");
      status = RenderHTML(work.item, htmlName, props);
      CommitItem(work.item, richName);
      // The HTML field still holds the post.
      if (status != corvel::kOk) return RefusePair(status, "rendered", richName, htmlName);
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
  WriteMarker(note, marker, "Web-");
  HideAttachmentsStep(note, props);
  StepLine(0, "Vortan %s (%s): Set vortclient to '%s'", Side(), Process(), marker);
  return 0;
}

// The render branch: the rich text was edited last. `prefix` starts the
// marker written after the rendering. Returns 0, or, when the rendering
// failed over an HTML field that is `guarded` (the field may hold a
// browser's post), the status that refuses the save (RefuseRendering).
NotesStatus RenderPair(PairWork &work, NotesHandle db, NotesHandle note, const char *richName, const char *htmlName,
                       const char *props, char *marker, const char *prefix, bool guarded) {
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
  if (status != corvel::kOk && guarded) return RefuseRendering(status, db, note, richName, htmlName);
  if (status != corvel::kOk) {
    HostLine(true, status, "Vortan(2) %s (%s): '%s' could not be rendered into '%s'; the document is left as it was",
             Side(), Process(), richName, htmlName);
    return 0;
  }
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
  const NotesStatus refused = NOTES_ERR_ARGUMENT;
  HostLine(true, refused,
           "Vortan(2) %s (%s): the posted marker enables nothing and no rendering replaced it; the save is refused "
           "and the stored document stays as it was",
           Side(), Process());
  return refused;
}

// Whether the save has a pair to convert: an HTML field of its own to render
// or one to import, or, in the web task, a MIME message posted in the
// rich-text field of a pair with none (MakeMimePostRichText).
bool ConvertsAPair(NotesHandle note, const FieldPairs &pairs, bool import, uint32_t webTask) {
  for (uint16_t i = 0; i < pairs.count(); ++i) {
    char richName[kFieldNameSize];
    char htmlName[kFieldNameSize];
    pairs.Names(i, richName, htmlName);
    if (htmlName[0] != '\0' && (import || !EqualsNoCase(richName, htmlName))) return true;
    if (HoldsMimePost(note, richName, webTask)) return true;
  }
  return false;
}

// Refuses a save the engine would have converted when it cannot run at all
// (`why`): stored as it came, its HTML field would reach readers as the
// browser left it, or no longer render the rich text beside it.
NotesStatus RefuseWithoutEngine(const char *why) {
  const NotesStatus refused = NOTES_ERR_NO_MEMORY;
  HostLine(true, refused,
           "Vortan(2) %s (%s): the engine cannot run (%s); the save is refused and the stored document stays as it "
           "was",
           Side(), Process(), why);
  return refused;
}

// A web save that converts no pair (its marker enables nothing, and the
// stored document's neither): the pass-thru HTML it brings in any rich-text
// field is made text all the same (FindPostedPassthru), for a later save or
// the designer may enable the document and pair the field. Returns 0, or the
// status that refuses the save: where the engine cannot run, such a save
// is refused rather than stored as it came.
NotesStatus PassthruOfAnUnconvertedSave(NotesHandle db, NotesHandle note, uint32_t webTask) {
  PostedPassthru passthru;
  const bool found = FindPostedPassthru(db, note, nullptr, false, false, webTask, &passthru);
  if (found && !passthru.any()) return 0;
  if (!found) return RefuseWithoutEngine("no memory to judge its pass-thru HTML");
  if (HostSession() == nullptr) return RefuseWithoutEngine("its session cannot be created");
  return PostedPassthruAsText(note, passthru);
}

}  // namespace

NotesStatus ConvertNoteOnUpdate(NotesHandle db, NotesHandle note, char *marker, uint32_t webTask) {
  const bool enabled = NoteIdVortanEnabled(db, note, marker) != 0;
  if (!enabled) {
    // A browser that posts an empty marker (or one of another type) over a
    // document stored with one has forged it like any other: the HTML field
    // is rendered from the rich text.
    if (webTask == 0 || !StoredMarkerEnables(db, note)) return PassthruOfAnUnconvertedSave(db, note, webTask);
    marker[0] = '\0';
    HostLine(true, 0,
             "Vortan %s (%s): the posted marker enables nothing but the stored document's does; the HTML fields are "
             "rendered from the rich text",
             Side(), Process());
  }
  if (SaveSkipsMarker(marker, webTask)) return 0;
  FieldPairs pairs(note);
  // Only the exact marker "Web" brings the HTML field back: outside the web
  // task a «Web-Server» left by an earlier web save is older than rich text
  // edited in the client since, and in the web task any other marker
  // starting with "Web" is the browser's own (a «Web-Server» the form kept,
  // or one forged with a post): its HTML field is rendered from the rich
  // text and it stays a web marker.
  const bool import = MarkerAsksForImport(marker, webTask);

  // The properties are taken for the session's conversion: a test that makes
  // the session's allocations fail reaches them too.
  const bool hasSession = HostSession() != nullptr;
  std::unique_ptr<HostProperties> properties(
      hasSession && !corvel::AllocationMustFail() ? new (std::nothrow) HostProperties() : nullptr);
  if (!properties) {
    // A save the engine would convert is refused: in the web task it holds
    // what the browser posted, and in the client, written unconverted, it
    // would keep an HTML field that no longer renders its rich text under a
    // marker that says it does. The MIME mode is not known: a field the
    // save would replace counts as replaced.
    PostedPassthru passthru;
    const bool found = FindPostedPassthru(db, note, &pairs, import, false, webTask, &passthru);
    if (IsImageMarker(marker) || ConvertsAPair(note, pairs, import, webTask) || !found || passthru.any()) {
      return RefuseWithoutEngine(hasSession ? "no memory for its properties" : "its session cannot be created");
    }
    return enabled ? 0 : RefuseForgedMarker();
  }
  ReadOwnProperties(note, properties.get());
  if (IsImageMarker(marker)) ImageMarker(db, note, marker, properties->text);
  CompleteHostProperties(db, Conversion::kSave, properties.get());
  const char *renderedPrefix = webTask != 0 && StartsWithNoCase(marker, "Web") ? "Web-" : "Notes-";
  {
    PostedPassthru passthru;
    if (!FindPostedPassthru(db, note, &pairs, import, properties->mimeMode, webTask, &passthru)) {
      return RefuseWithoutEngine("no memory to judge its pass-thru HTML");
    }
    if (const NotesStatus refused = PostedPassthruAsText(note, passthru)) return refused;
  }

  for (uint16_t i = 0; i < pairs.count(); ++i) {
    char richName[kFieldNameSize];
    char htmlName[kFieldNameSize];
    pairs.Names(i, richName, htmlName);
    // A pair of one field is only imported in place; it has nothing to render.
    if (htmlName[0] == '\0' || (!import && EqualsNoCase(richName, htmlName))) {
      if (HoldsMimePost(note, richName, webTask)) {
        if (const NotesStatus refused = MakeMimePostRichText(db, note, richName)) return refused;
      }
      if (htmlName[0] == '\0') {
        HostLine(true, 0, "Vortan(2) %s (%s): '%s' has no HTML field; not converted", Side(), Process(), richName);
      }
      continue;
    }
    // The field that holds the post: the one the save imports, and, in the
    // web task, the HTML field the save renders over (the browser posts it
    // with any marker, in any form) and a MIME message in the rich-text
    // field. A pair that cannot be converted would leave the post where
    // readers get it: the save is refused then, unless it leaves the pair as
    // stored (RefuseRendering).
    const bool mimePost = import && properties->mimeMode;
    const char *posted = mimePost ? richName : htmlName;
    const bool guarded = ((import || webTask != 0) && HoldsPost(note, posted, mimePost, webTask)) ||
                         HoldsMimePost(note, richName, webTask);

    PairWork work;
    work.item = new (std::nothrow) ZarnoRTItem(HostSession());
    if (work.item == nullptr) {
      StepLine(0, "Vortan(2) %s (%s): new ZarnoRTItem failed", Side(), Process());
      if (!guarded) continue;
      const NotesStatus refused = RefusalStatus(corvel::kStatusNoMemory);
      HostLine(true, refused,
               "Vortan(2) %s (%s): '%s' could not be converted; the save is refused and the stored document stays as "
               "it was",
               Side(), Process(), posted);
      return refused;
    }
    StepLine(0, "Vortan(2) %s (%s): ConnectBackend to %s", Side(), Process(), richName);
    ZarnoStatus unread = corvel::kOk;
    if (!ConnectItem(work.item, note, richName, &unread)) {
      StepLine(0, "Vortan(2) %s (%s): ConnectBackend done> Not Connected", Side(), Process());
      if (!guarded) continue;
      if (import) return RefuseUnread(note, unread, richName, posted, "imported");
      const NotesStatus refused = RefuseRendering(unread, db, note, richName, htmlName, true);
      if (refused != 0) return refused;
      continue;
    }
    StepLine(0, "Vortan(2) %s (%s): ConnectBackend done> Connected", Side(), Process());
    if (const NotesStatus refused = MimeLeftAsPosted(db, note, richName, htmlName, webTask)) return refused;
    const NotesStatus refused =
        import ? ImportPair(work, db, note, richName, htmlName, *properties, webTask, marker)
               : RenderPair(work, db, note, richName, htmlName, properties->text, marker, renderedPrefix, guarded);
    if (refused != 0) return refused;
  }
  return !enabled && marker[0] == '\0' ? RefuseForgedMarker() : 0;
}

}  // namespace vortan_host
