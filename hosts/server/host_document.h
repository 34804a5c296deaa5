// The per-document rules the open and the save conversion share: the
// enabled test, the marker, the host property string and the field pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "notes_standin.h"
#include "server/host_state.h"

#pragma GCC visibility push(hidden)

namespace vortan_host {

constexpr size_t kOwnPropertiesSize = 2048;  // the document's or notes.ini's own text, at most 2,047 characters
constexpr size_t kPropertiesSize = 4096;     // that text and everything the host appends
constexpr size_t kFieldNameSize = 32;        // field names of the pairs, at most 31 characters
constexpr size_t kImageMarkerLimit = 138;    // an "Image=" or "File=" marker is kept to this many characters

// Whether the note is a document of a database the engine handles (the
// file's path, after a server's "!!" when it was opened through one, does
// not start with "~"), whatever its marker.
bool HandledDocument(NotesHandle db, NotesHandle note);

// 1 when the document is enabled (HandledDocument, with a non-empty
// $Vortan), with the marker in marker[kMarkerSize]; else 0.
int NoteIdVortanEnabled(NotesHandle db, NotesHandle note, char *marker);

// The stored version of the note a save is writing (the same note id of the
// same database), opened on first need and at most once, closed with this
// object. Run under the host lock: the opening does not run this process's
// open conversion again.
class StoredNote {
 public:
  StoredNote(NotesHandle db, NotesHandle note) : db_(db), note_(note) {}
  ~StoredNote();
  StoredNote(const StoredNote &) = delete;
  StoredNote &operator=(const StoredNote &) = delete;
  // The stored note; 0 for a note never stored or one that cannot be opened.
  NotesHandle Get();
  // Whether the save brings the field: the note was never stored (or its
  // stored version cannot be opened), or SameField tells the two apart.
  bool Changes(const char *field);
  // Whether the stored marker enables the document: the stored note is the
  // same document of the same database, so the rule that enables the posted
  // one decides.
  bool MarkerEnables();
  // Whether the stored marker is one a rendering leaves (MarkerLeftByRendering).
  bool MarkerLeftByRendering();
  // Puts the field as the stored note holds it back into the note, in place
  // of what the note holds now (nothing changes when the two are alike); a
  // note never stored gets the field as an empty item of rich text. 0, or
  // the platform's status when the field could not be put back.
  NotesStatus PutBack(const char *field);

 private:
  NotesHandle db_;
  NotesHandle note_;
  NotesHandle stored_ = 0;
  bool opened_ = false;
};

// Whether the note's marker enables it and is one a rendering leaves
// ("Web-...", "Notes-...").
bool MarkerLeftByRendering(NotesHandle db, NotesHandle note);

// Whether two notes hold the field alike: every item of the name, in item
// order, of the same type and value bytes (a field neither holds is alike).
bool SameField(NotesHandle note, NotesHandle other, const char *field);

// Calls visit(type, value, length) for every item of the name, in item
// order, until it returns true. Returns the walk's last status: 0 when
// `visit` ended it, NOTES_ERR_ITEM_NOT_FOUND once every item was seen (a
// field of none included), any other when the walk failed.
template <typename Visit>
NotesStatus VisitFieldItems(NotesHandle note, const char *field, Visit visit) {
  const uint16_t length = static_cast<uint16_t>(std::strlen(field));
  NotesBlockRef item = {};
  NotesBlockRef value = {};
  uint16_t type = 0;
  uint32_t size = 0;
  NotesStatus found = NotesFindItem(note, field, length, &item, &type, &value, &size);
  while (found == 0) {
    if (visit(type, value, size)) return 0;
    found = NotesFindNextItem(note, item, field, length, &item, &type, &value, &size);
  }
  return found;
}

// Whether the note holds an item of the name, of any type.
bool HasField(NotesHandle note, const char *field);
// What an item of the data type holds, in words for the log ("text", "a
// MIME part", ...).
const char *FieldTypeWords(uint16_t type);
// Null when the note holds no item of the name, or when every item of it is
// what the HTML rendering of a pair writes into its HTML field: rich text
// made only of text records, the paragraph definition and reference a
// rendering starts with, and the pass-thru begin and end that mark it (so
// it is whether the rendering is cut into several items, marked pass-thru
// by the rendering or by a second item, or written as one record). Else the
// words the log gives for what the field holds instead ("text", "a MIME
// part", "rich text of other records", ...): no rendering wrote it, and what
// the web task serves from it is whatever its writer put there.
const char *NotARendering(NotesHandle note, const char *field);

// Whether an item of rich text of the name holds a pass-thru mark (begin or
// end), which has the text after it written into a rendering as markup.
// Items of other types, and records that cannot be read, hold none.
bool HoldsPassthru(NotesHandle note, const char *field);

bool IsImageMarker(const char *marker);

// Skip rules. The open's apply only when $VortanForceOpen is empty. In the
// web task the open renders the HTML field of a document marked exactly
// "Web" from its rich text: no save imported what the browser put there.
// The web task's save skips no marker: the browser posts the marker too.
bool OpenSkipsMarker(const char *marker, uint32_t webTask);
bool SaveSkipsMarker(const char *marker, uint32_t webTask);
// Whether the HTML field was edited last and must be imported: only the
// exact marker "Web" (any case), in every task. A «Web-Server» left by an
// earlier web save never brings an old HTML field back over rich text
// edited since, and in the web task a marker the browser forged never has a
// stored rendering imported back (it could lose what HTML cannot hold).
bool MarkerAsksForImport(const char *marker, uint32_t webTask);

enum class Conversion { kOpen, kSave };

struct HostProperties {
  char text[kPropertiesSize];
  // The document's or notes.ini's own text was not empty (the save reads
  // FileIcon= only then).
  bool ownText;
  bool mimeMode;
  char editor[kEditorNameSize];
};

// Step one of the property string: the document's $VortProperties (confined,
// see ConfineDocumentProperties), else notes.ini VortanProperies.
void ReadOwnProperties(NotesHandle note, HostProperties *properties);
// The rest: editor, the conversion's defaults, the editor's defaults, the
// database path as BasePathname= and, in the web task, section titles in the
// rendering (SectionIncludeTitle=, unless the document chose). Also records
// the editor in HostState.
void CompleteHostProperties(NotesHandle db, Conversion conversion, HostProperties *properties);

// The database path as BasePathname= gives it: "/" and what follows a
// server's "!!", '\' turned into '/', blanks into '+'; empty for no path.
void BasePathFromDatabasePath(const char *path, char *out, size_t capacity);

// Keys of a document's own property text that choose server folders, files or
// databases are not the document's to choose: ImageServer=, ImageFilePath=
// and AttachedFile= are removed; ImageDirectory= and AttachmentDirectory= are
// kept only as folders below the server's HTML folder (a relative folder
// without ".." levels, made absolute there). Each change is logged. `text`
// holds at most capacity - 1 characters afterwards.
void ConfineDocumentProperties(char *text, size_t capacity);

// Blanks every occurrence of the key (compared without regard to case) that
// stands at the start or after a character that is no ASCII letter or digit,
// together with its value: every place a property reader could find it.
// Returns how many were blanked.
size_t BlankEveryKey(char *text, const char *key);

// The field pairs of a document: $VortanFlds (list, text, else "Body") with
// $VortanFldsH (list, text, else "BodyWeb"), read once, when the object is
// made: what a conversion writes afterwards (a pair may name those items)
// changes no pair's names.
class FieldPairs {
 public:
  explicit FieldPairs(NotesHandle note);
  ~FieldPairs() { delete[] pairs_; }
  FieldPairs(const FieldPairs &) = delete;
  FieldPairs &operator=(const FieldPairs &) = delete;
  uint16_t count() const { return count_; }
  // Names of pair i. The HTML name is empty when $VortanFldsH is a list that
  // has no entry i.
  void Names(uint16_t index, char (&richText)[kFieldNameSize], char (&html)[kFieldNameSize]) const;
  // False when there was no memory to hold the names: each is then read from
  // the note as it stands when asked for, which gives the same names as long
  // as nothing writes the pairs' items (no conversion writes the add-in's
  // own items), at a cost that grows with the list at each call.
  bool read() const { return pairs_ != nullptr; }

 private:
  struct Pair {
    char richText[kFieldNameSize];
    char html[kFieldNameSize];
  };
  void ReadEach(uint16_t index, char (&richText)[kFieldNameSize], char (&html)[kFieldNameSize]) const;
  NotesHandle note_;
  Pair *pairs_ = nullptr;
  uint16_t count_ = 0;
  bool richList_ = false;
  bool htmlList_ = false;
  char richSingle_[kFieldNameSize] = {};
  char htmlSingle_[kFieldNameSize] = {};
};

}  // namespace vortan_host

#pragma GCC visibility pop
