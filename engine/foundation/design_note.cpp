// Creating design notes and refreshing the design collection.
#include <cstring>

#include "corvel/bytes.h"
#include "corvel/database_helpers.h"
#include "corvel/messages.h"
#include "corvel/session.h"
#include "design_note_class.h"

namespace {

// kUnknown is what KindOf gives for a null or unmatched kind, and CreateDesignNote rejects it
// before any database is opened.
enum class DesignKind { kForm, kImageResource, kPage, kSharedField, kSubform, kFileResource, kUnknown };

// Folds only ASCII 'A'..'Z' and stops at the first end of either text, so the texts match only
// when both end together: "form" and "FORM" match, while "Forms" and "Form" fail at 's' against
// '\0'. Neither argument may be null.
bool SameText(const char *a, const char *b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// Null gives kUnknown. The names are tried in order and compared without regard to case, so "image
// resource" selects kImageResource.
DesignKind KindOf(const char *kind) {
  if (kind == nullptr) return DesignKind::kUnknown;
  if (SameText(kind, "Form")) return DesignKind::kForm;
  if (SameText(kind, "Image Resource")) return DesignKind::kImageResource;
  if (SameText(kind, "Page")) return DesignKind::kPage;
  if (SameText(kind, "Shared Field")) return DesignKind::kSharedField;
  if (SameText(kind, "Subform")) return DesignKind::kSubform;
  if (SameText(kind, "File Resource")) return DesignKind::kFileResource;
  return DesignKind::kUnknown;
}

// Returns a pointer into `name` itself, just past the last '/' or '\\'. For example,
// "pics\\logo.gif" gives "logo.gif", and a name ending in a separator gives "".
const char *BaseName(const char *name) {
  const char *base = name;
  for (const char *p = name; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

// The text after the last '.', or "" when there is none.
const char *Extension(const char *name) {
  const char *dot = std::strrchr(name, '.');
  return dot != nullptr ? dot + 1 : "";
}

// Document-information record of a design note: signature 134, its size, and
// the words the designer writes for a new element.
constexpr uint16_t kDocumentInfoKind = 114;
constexpr uint8_t kDocumentInfoSignature = 134;
constexpr size_t kDocumentInfoSize = 24;

NotesStatus AppendDocumentInfo(NotesHandle note) {
  uint8_t host[kDocumentInfoSize] = {};
  uint16_t size = NotesCanonicalSize(kDocumentInfoKind);
  // A zero canonical size, or one larger than the buffer, falls back to 24, so the writes below
  // and the item length stay within `host` and `stored`.
  if (size == 0 || size > sizeof host) size = static_cast<uint16_t>(sizeof host);
  corvel::WriteU8(host, 0, kDocumentInfoSignature);
  // The record's second byte holds the size chosen above, the same length that is passed to
  // NotesAppendItem.
  corvel::WriteU8(host, 1, static_cast<uint8_t>(size));
  corvel::WriteU16(host, 2, 1);
  corvel::WriteU16(host, 4, 0x80);
  corvel::WriteU16(host, 12, 1);
  char stored[kDocumentInfoSize] = {};
  char *position = stored;
  NotesWriteCanonical(&position, kDocumentInfoKind, host, 1);
  // The 5 is the length of the name "$Info".
  return NotesAppendItem(note, 0, "$Info", 5, NOTES_TYPE_COMPOSITE, stored, size);
}

NotesStatus SetText(NotesHandle note, const char *name, const char *text) {
  return NotesSetTextItem(note, name, text, 0xFFFF);
}

// Writes the items that make a new note the design element of its kind.
NotesStatus SetDesignItems(NotesHandle note, DesignKind kind, const char *name) {
  NotesStatus status = SetText(note, "$TITLE", name);
  // Image and file resources get no document-information record, while every other kind gets one
  // before any flags are written.
  if (status == 0 && kind != DesignKind::kImageResource && kind != DesignKind::kFileResource) {
    status = AppendDocumentInfo(note);
  }
  // Every kind first gets version "5". A file resource overwrites it with "6" further down.
  if (status == 0) status = SetText(note, "$DesignerVersion", "5");
  if (status != 0) return status;
  switch (kind) {
    case DesignKind::kForm:
    case DesignKind::kSharedField:
      return SetText(note, "$Flags", "");
    case DesignKind::kPage:
      return SetText(note, "$Flags", "C34WQ");
    case DesignKind::kSubform:
      return SetText(note, "$Flags", "CUA3");
    case DesignKind::kImageResource:
      status = SetText(note, "$Flags", "34CiQ");
      // Only the last level of the design name is stored, so "pics/logo.gif" is recorded as
      // "logo.gif".
      if (status == 0) status = SetText(note, "$ImageNames", BaseName(name));
      if (status == 0) status = NotesSetNumberItem(note, "$ImagesWide", 1);
      if (status == 0) status = NotesSetNumberItem(note, "$ImagesHigh", 1);
      if (status == 0) status = NotesSetNumberItem(note, "$ImagesColorize", 0);
      return status;
    case DesignKind::kFileResource: {
      const char *base = BaseName(name);
      const char *extension = Extension(base);
      bool html = SameText(extension, "htm") || SameText(extension, "html");
      // The extension test ignores case, and "css" is tested first. For example, "Site.CSS" gets
      // the css flags, "index.HTM" gets the html flags and a MimeType item, and "notes.txt" gets
      // the default flags.
      const char *flags = SameText(extension, "css") ? "D34C=Q" : html ? "345Cg>Q" : "345CgQ";
      status = SetText(note, "$Flags", flags);
      if (status == 0) status = SetText(note, "$FlagsExt", "D");
      if (status == 0) status = SetText(note, "$FileNames", base);
      if (status == 0) status = SetText(note, "$DesignerVersion", "6");
      if (status == 0 && html) status = SetText(note, "$MimeType", "text/html");
      // Only "txt" and the two html extensions get a MimeType item; any other extension gets none.
      if (status == 0 && SameText(extension, "txt")) status = SetText(note, "$MimeType", "text/plain");
      if (status == 0) {
        // The modification time is the moment of creation, because this function runs only for a
        // note made new.
        NotesTime now = {};
        NotesGetCurrentTime(&now);
        status = NotesSetTimeItem(note, "$FileModDT", &now);
      }
      return status;
    }
    case DesignKind::kUnknown:
      break;
  }
  // Reached only for kUnknown, which CreateDesignNote has already turned away.
  return corvel::kStatusNotFound;
}

}  // namespace

ZarnoStatus CreateDesignNote(LSXLsiSession *session, const char *kind, const char *server, const char *path,
                             const char *designName, const char *designFlags, const char *itemName,
                             uint32_t replace) {
  DesignKind which = KindOf(kind);
  if (which == DesignKind::kUnknown) return corvel::kStatusNotFound;
  // Both input checks come before OpenDB, so their failures have no database handle to close.
  if (designName == nullptr || designName[0] == '\0') return corvel::kStatusBadDefinition;

  NotesHandle db = 0;
  ZarnoStatus status = OpenDB(session, server, path, &db);
  if (status != corvel::kOk) {
    if (!corvel::MessagesSuppressed()) {
      corvel::ShowUserMessageFormat(session, "CORVEL: Database '%s' on server '%s' could not be accessed.",
                                    path != nullptr ? path : "", server != nullptr ? server : "");
    }
    return status;
  }

  const char *pattern = designFlags != nullptr ? designFlags : "";
  // A shared field is always looked up under its own class, whatever the flags say. Other kinds
  // take their class from the pattern, where "*" alone also selects shared fields.
  uint16_t noteClass = which == DesignKind::kSharedField ? NOTES_CLASS_SHARED_FIELD
                                                          : corvel::DesignNoteClassForPattern(designFlags);
  NotesNoteId existing = 0;
  NotesHandle note = 0;
  if (NotesFindDesignNote(db, designName, noteClass, pattern, &existing) == 0) {
    // Without `replace`, the existing note is left untouched, the database is closed, and
    // kStatusNothingDone is returned.
    if (!replace) {
      if (!corvel::MessagesSuppressed()) {
        corvel::ShowUserMessageFormat(session, "CORVEL: %s '%s' already exists.", kind, designName);
      }
      NotesCloseDatabase(db);
      return corvel::kStatusNothingDone;
    }
    // A replaced note keeps its design items and loses only its content item. The status of that
    // deletion is not checked.
    status = NotesOpenNote(db, existing, 0, &note);
    if (status == 0 && itemName != nullptr && itemName[0] != '\0') {
      // The content item is written again by the caller.
      NotesDeleteItem(note, itemName, static_cast<uint16_t>(strnlen(itemName, 0xFFFF)));
    }
  } else {
    status = NotesCreateNote(db, &note);
    if (status == 0) status = SetDesignItems(note, which, designName);
    if (status == 0) {
      // Shared fields are found again under their own class.
      uint16_t designClass = which == DesignKind::kSharedField ? NOTES_CLASS_SHARED_FIELD : NOTES_CLASS_FORM;
      NotesSetNoteInfo(note, NOTES_INFO_CLASS, &designClass);
    }
  }
  // The note is updated only if every step so far succeeded. A note handle that was obtained is
  // closed even on failure, and the first failing status is returned.
  if (status == 0) status = NotesUpdateNote(note, 0);
  if (note != 0) NotesCloseNote(note);
  NotesCloseDatabase(db);
  return status;
}

// If the design collection cannot be opened, that status is returned with nothing to close.
// Otherwise it is updated and then closed.
ZarnoStatus RefreshDesignCollection(NotesHandle db) {
  NotesCollection collection = 0;
  NotesStatus status = NotesOpenView(db, db, NOTES_ID_DESIGN_COLLECTION, 0, 0, &collection, nullptr, nullptr,
                                     nullptr, nullptr);
  if (status != 0) return status;
  NotesStatus updated = NotesUpdateView(collection);
  NotesStatus closed = NotesCloseView(collection);
  // A failed update outranks a failed close. For example, an update status of 0 with a nonzero
  // close status returns the close's status.
  return updated != 0 ? updated : closed;
}
