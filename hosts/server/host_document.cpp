#include "server/host_document.h"

#include <cstring>
#include <new>
#include <string>

#include "corvel/bounded.h"
#include "corvel/cd_records.h"
#include "corvel/choose_delimiter.h"
#include "corvel/database_helpers.h"
#include "corvel/property_string.h"

namespace vortan_host {

namespace {

// What the host appends for an editor, chosen by the whole name without
// regard to case; the first matching row wins, the last row is for any other.
struct EditorDefaults {
  const char *editor;
  const char *text;
  bool mimeMode;
};
constexpr EditorDefaults EditorPropertyDefaults[] = {
    {"EditLive", " LocalResourcePrefix='/webfolder/'  PassthruHTML='All' CreateRTItem='Yes' StandardFontTags='No' ",
     false},
    {"FCKeditor",
     " LocalResourcePrefix='/FCKeditor/editor/' PassthruHTML='All' CreateRTItem='Yes' StandardFontTags='No'", false},
    {"TinyMCE",
     " LocalResourcePrefix='/TinyMCEResourceDB.nsf/'  PassthruHTML='All' CreateRTItem='Yes' StandardFontTags='No' ",
     false},
    {"Xinha", " LocalResourcePrefix='/Xinha/'  PassthruHTML='All' CreateRTItem='Yes' StandardFontTags='No' ", false},
    {"Best Fit for OS", " StandardFontTags='No' ", true},
    {"Java", " StandardFontTags='No' ", true},
    {nullptr, " PassthruHTML='All' CreateRTItem='Yes' StandardFontTags='No' ", false},
};

const EditorDefaults &DefaultsFor(const char *editor) {
  for (const EditorDefaults &row : EditorPropertyDefaults) {
    if (row.editor == nullptr || EqualsNoCase(editor, row.editor)) return row;
  }
  return EditorPropertyDefaults[std::size(EditorPropertyDefaults) - 1];
}

bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsValueQuote(char c) { return c == '\'' || c == '"' || c == '|' || c == '~'; }

// End of the value that starts at `value`, by the property-string rules: a
// quoted value runs through its closing quote (or to the end), any other to
// the next blank.
char *ValueEnd(char *value) {
  if (IsValueQuote(*value)) {
    char *closing = std::strchr(value + 1, *value);
    return closing != nullptr ? closing + 1 : value + std::strlen(value);
  }
  char *blank = std::strchr(value, ' ');
  return blank != nullptr ? blank : value + std::strlen(value);
}

// A folder a document may name below the server's HTML folder: relative, no
// drive, no ".." level, no control characters.
bool IsRelativeSubfolder(const std::string &folder) {
  if (folder.empty() || folder[0] == '/') return false;
  if (folder.size() >= 2 && folder[1] == ':') return false;
  for (unsigned char c : folder) {
    if (c < 0x20) return false;
  }
  size_t position = 0;
  while (position <= folder.size()) {
    size_t end = folder.find('/', position);
    if (end == std::string::npos) end = folder.size();
    if (folder.compare(position, end - position, "..") == 0 && end - position == 2) return false;
    position = end + 1;
  }
  return true;
}

// Keeps a folder key of the document only below <data directory>/domino/html.
void ConfineFolderKey(char *text, size_t capacity, const char *key) {
  char value[kOwnPropertiesSize] = {};
  const bool given = ExtractProperty(text, key, value, sizeof value) != 0 && value[0] != '\0';
  if (BlankEveryKey(text, key) == 0 || !given) return;
  std::string folder(value);
  for (char &c : folder) {
    if (c == '\\') c = '/';
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (!IsRelativeSubfolder(folder)) {
    HostLine(false, 0, "Vortan %s (%s): the document's %s names a folder outside the server's HTML folder; ignored",
             Side(), Process(), key);
    return;
  }
  char data[512] = {};
  NotesGetDataDirectory(data);
  std::string confined = std::string(data) + "/domino/html/" + folder;
  const char quote = ChooseDelimiter(confined.data(), confined.size());
  std::string pair = std::string(" ") + key + quote + confined + quote;
  if (quote == '\0' || std::strlen(text) + pair.size() >= capacity) {
    HostLine(false, 0, "Vortan %s (%s): the document's %s cannot be kept; ignored", Side(), Process(), key);
    return;
  }
  corvel::BoundedAppend(text, capacity, pair.c_str());
}

void AppendText(HostProperties *properties, const char *text) {
  corvel::BoundedAppend(properties->text, sizeof properties->text, text);
}

}  // namespace

bool HandledDocument(NotesHandle db, NotesHandle note) {
  if (db == 0 || note == 0) return false;
  uint16_t noteClass = 0;
  NotesGetNoteInfo(note, NOTES_INFO_CLASS, &noteClass);
  if (noteClass != NOTES_CLASS_DOCUMENT) return false;
  char path[257] = {};
  if (NotesGetDatabasePath(db, path, nullptr) != 0) return false;
  // The file's own path decides, also when the database was opened through
  // a server ("server!!~file.nsf").
  const char *file = std::strstr(path, "!!");
  return (file != nullptr ? file[2] : path[0]) != '~';
}

int NoteIdVortanEnabled(NotesHandle db, NotesHandle note, char *marker) {
  if (marker != nullptr) marker[0] = '\0';
  if (marker == nullptr || !HandledDocument(db, note)) return 0;
  if (NotesGetTextItem(note, "$Vortan", marker, kMarkerSize) == 0) {
    marker[0] = '\0';
    return 0;
  }
  if (Host().debugLevel > 2) {
    HostLine(true, 0, "Vortan %s (%s): In NoteIdVortanEnabled, vortclient is '%s'", Side(), Process(), marker);
  }
  return 1;
}

StoredNote::~StoredNote() {
  if (stored_ != 0) NotesCloseNote(stored_);
}

NotesHandle StoredNote::Get() {
  if (opened_) return stored_;
  opened_ = true;
  if (db_ == 0 || note_ == 0) return 0;
  NotesNoteId id = 0;
  NotesGetNoteInfo(note_, NOTES_INFO_ID, &id);
  if (id == 0 || NotesOpenNote(db_, id, 0, &stored_) != 0) stored_ = 0;
  return stored_;
}

bool StoredNote::Changes(const char *field) {
  const NotesHandle stored = Get();
  return stored == 0 || !SameField(note_, stored, field);
}

bool StoredNote::MarkerEnables() {
  const NotesHandle stored = Get();
  char marker[kMarkerSize] = {};
  return stored != 0 && NoteIdVortanEnabled(db_, stored, marker) != 0;
}

bool StoredNote::MarkerLeftByRendering() {
  const NotesHandle stored = Get();
  return stored != 0 && vortan_host::MarkerLeftByRendering(db_, stored);
}

NotesStatus StoredNote::PutBack(const char *field) {
  const uint16_t length = static_cast<uint16_t>(std::strlen(field));
  const NotesHandle stored = Get();
  if (stored != 0 && SameField(note_, stored, field)) return 0;
  while (NotesDeleteItem(note_, field, length) == 0) {
  }
  NotesStatus status = 0;
  if (stored != 0) {
    NotesBlockRef item = {};
    NotesStatus found = NotesFindItem(stored, field, length, &item, nullptr, nullptr, nullptr);
    while (found == 0 && status == 0) {
      status = NotesCopyItemToNote(note_, item);
      found = NotesFindNextItem(stored, item, field, length, &item, nullptr, nullptr, nullptr);
    }
  }
  if (status == 0 && !HasField(note_, field)) {
    status = NotesAppendItem(note_, 0, field, length, NOTES_TYPE_COMPOSITE, nullptr, 0);
  }
  return status;
}

bool MarkerLeftByRendering(NotesHandle db, NotesHandle note) {
  char marker[kMarkerSize] = {};
  return NoteIdVortanEnabled(db, note, marker) != 0 &&
         (StartsWithNoCase(marker, "Web-") || StartsWithNoCase(marker, "Notes-"));
}

bool SameField(NotesHandle note, NotesHandle other, const char *field) {
  const uint16_t length = static_cast<uint16_t>(std::strlen(field));
  NotesBlockRef items[2] = {};
  NotesBlockRef values[2] = {};
  uint16_t types[2] = {};
  uint32_t lengths[2] = {};
  NotesStatus found[2] = {NotesFindItem(note, field, length, &items[0], &types[0], &values[0], &lengths[0]),
                          NotesFindItem(other, field, length, &items[1], &types[1], &values[1], &lengths[1])};
  while (found[0] == 0 && found[1] == 0) {
    if (types[0] != types[1] || lengths[0] != lengths[1]) return false;
    if (lengths[0] != 0) {
      const auto *first = static_cast<const char *>(NotesLockMemory(values[0].pool));
      const auto *second = static_cast<const char *>(NotesLockMemory(values[1].pool));
      const bool same = first != nullptr && second != nullptr &&
                        std::memcmp(first + values[0].block, second + values[1].block, lengths[0]) == 0;
      if (first != nullptr) NotesUnlockMemory(values[0].pool);
      if (second != nullptr) NotesUnlockMemory(values[1].pool);
      if (!same) return false;
    }
    found[0] = NotesFindNextItem(note, items[0], field, length, &items[0], &types[0], &values[0], &lengths[0]);
    found[1] = NotesFindNextItem(other, items[1], field, length, &items[1], &types[1], &values[1], &lengths[1]);
  }
  // Alike only when both ran out of items together; a walk that failed
  // otherwise tells nothing.
  return found[0] == NOTES_ERR_ITEM_NOT_FOUND && found[1] == NOTES_ERR_ITEM_NOT_FOUND;
}

bool HasField(NotesHandle note, const char *field) {
  return NotesFindItem(note, field, static_cast<uint16_t>(std::strlen(field)), nullptr, nullptr, nullptr, nullptr) == 0;
}

namespace {

// The records a rendering writes into an HTML field (see NotARendering). The
// paragraph reference is a record of the byte form: a long-form record that
// shares its signature word is none.
constexpr NotesStatus kOtherRecord = 1;
NotesStatus RenderingRecord(const char *record, uint16_t signature, uint32_t, void *) {
  switch (signature) {
    case CDTEXT:
    case CDHTMLBEGIN:
    case CDHTMLEND:
    case CDPABDEFINITION:
      return 0;
    case CDPABREFERENCE:
      return record[1] != 0 ? 0 : kOtherRecord;
    default:
      return kOtherRecord;
  }
}

}  // namespace

const char *FieldTypeWords(uint16_t type) {
  switch (type) {
    case NOTES_TYPE_TEXT: return "text";
    case NOTES_TYPE_COMPOSITE: return "rich text";
    case NOTES_TYPE_NONE: return "an empty item";
    case NOTES_TYPE_TEXT_LIST: return "a text list";
    case NOTES_TYPE_MIME_PART: return "a MIME part";
    case NOTES_TYPE_RFC822_TEXT: return "RFC 822 text";
    case NOTES_TYPE_NUMBER:
    case NOTES_TYPE_NUMBER_LIST: return "a number";
    case NOTES_TYPE_TIME:
    case NOTES_TYPE_TIME_LIST: return "a time";
    case NOTES_TYPE_OBJECT: return "an object";
    case NOTES_TYPE_FORMULA: return "a formula";
    default: return "an item of another type";
  }
}

const char *NotARendering(NotesHandle note, const char *field) {
  const char *words = nullptr;
  const NotesStatus walked = VisitFieldItems(note, field, [&](uint16_t type, NotesBlockRef value, uint32_t size) {
    if (type != NOTES_TYPE_COMPOSITE) {
      words = FieldTypeWords(type);
    } else if (const NotesStatus records = NotesEnumerateRecords(value, size, RenderingRecord, nullptr)) {
      words = records == kOtherRecord ? "rich text of other records" : "rich text that cannot be read";
    }
    return words != nullptr;
  });
  if (words != nullptr) return words;
  // A walk that failed otherwise tells nothing of the rest of the field.
  return walked == NOTES_ERR_ITEM_NOT_FOUND ? nullptr : "items that cannot be read";
}

namespace {

constexpr NotesStatus kPassthruMark = 1;
NotesStatus PassthruRecord(const char *, uint16_t signature, uint32_t, void *) {
  return signature == CDHTMLBEGIN || signature == CDHTMLEND ? kPassthruMark : 0;
}

}  // namespace

bool HoldsPassthru(NotesHandle note, const char *field) {
  return VisitFieldItems(note, field, [](uint16_t type, NotesBlockRef value, uint32_t size) {
           return type == NOTES_TYPE_COMPOSITE &&
                  NotesEnumerateRecords(value, size, PassthruRecord, nullptr) == kPassthruMark;
         }) == 0;
}

bool IsImageMarker(const char *marker) {
  return StartsWithNoCase(marker, "Image=") || StartsWithNoCase(marker, "File=");
}

bool OpenSkipsMarker(const char *marker, uint32_t webTask) {
  const size_t length = std::strlen(marker);
  // The web task passes over a field it rendered itself («Web-Server») or
  // the client rendered, never one the browser saved and no save imported
  // (the exact "Web"): that is rendered from the rich text.
  if (webTask != 0) {
    return (StartsWithNoCase(marker, "Web") && length > 3) || (StartsWithNoCase(marker, "Notes") && length > 5);
  }
  return StartsWithNoCase(marker, "Notes") || (StartsWithNoCase(marker, "Web") && length > 3);
}

bool SaveSkipsMarker(const char *marker, uint32_t webTask) {
  // The marker of a web save is a field the browser posts like the HTML
  // field: whatever it says, the save imports (the exact "Web") or renders
  // the HTML field from the rich text, so that no post is stored as it came.
  if (webTask != 0) return false;
  return StartsWithNoCase(marker, "Notes") && std::strlen(marker) > 5;
}

bool MarkerAsksForImport(const char *marker, uint32_t) { return EqualsNoCase(marker, "Web"); }

size_t BlankEveryKey(char *text, const char *key) {
  if (text == nullptr || key == nullptr || key[0] == '\0') return 0;
  const size_t keyLength = std::strlen(key);
  size_t count = 0;
  char *from = text;
  while (*from != '\0') {
    char *at = const_cast<char *>(FindTextNoCase(from, key));
    if (at == nullptr) break;
    // Inside a longer key ("UseAttachedFile=" holds "AttachedFile=") the key
    // is not read by the property readers and stays.
    if (at != text && IsAsciiAlnum(at[-1])) {
      from = at + 1;
      continue;
    }
    char *end = ValueEnd(at + keyLength);
    std::memset(at, ' ', static_cast<size_t>(end - at));
    from = end;
    ++count;
  }
  return count;
}

void ConfineDocumentProperties(char *text, size_t capacity) {
  static const char *const kRemoved[] = {"ImageServer=", "ImageFilePath=", "AttachedFile="};
  for (const char *key : kRemoved) {
    if (BlankEveryKey(text, key) != 0) {
      HostLine(false, 0, "Vortan %s (%s): the document's %s is not the document's to choose; ignored", Side(),
               Process(), key);
    }
  }
  ConfineFolderKey(text, capacity, "ImageDirectory=");
  ConfineFolderKey(text, capacity, "AttachmentDirectory=");
  ConfineFolderKey(text, capacity, "ResourceFolder=");
}

void ReadOwnProperties(NotesHandle note, HostProperties *properties) {
  properties->text[0] = '\0';
  properties->mimeMode = false;
  properties->editor[0] = '\0';
  if (NotesGetTextItem(note, "$VortProperties", properties->text, kOwnPropertiesSize) != 0) {
    ConfineDocumentProperties(properties->text, kOwnPropertiesSize);
  } else {
    properties->text[0] = '\0';
    NotesGetIniText("VortanProperies", properties->text, kOwnPropertiesSize);
  }
  properties->ownText = properties->text[0] != '\0';
}

void CompleteHostProperties(NotesHandle db, Conversion conversion, HostProperties *properties) {
  char value[kOwnPropertiesSize] = {};
  if (properties->ownText && ExtractProperty(properties->text, "VortEditor=", value, sizeof value) != 0 &&
      value[0] != '\0') {
    corvel::BoundedCopy(properties->editor, value);
  } else {
    if (NotesGetIniText("VortanEditor", properties->editor, sizeof properties->editor) == 0 ||
        properties->editor[0] == '\0') {
      corvel::BoundedCopy(properties->editor, "FCKeditor");
    }
    corvel::BoundedAppendFormat(properties->text, sizeof properties->text, " VortEditor='%s'", properties->editor);
  }
  corvel::BoundedCopy(Host().editorName, properties->editor);

  const bool save = conversion == Conversion::kSave;
  AppendText(properties, save ? " HideAttachments='Yes' CSSBorders='Yes' " : " HideAttachments='Yes' ");
  const EditorDefaults &defaults = DefaultsFor(properties->editor);
  AppendText(properties, defaults.text);
  properties->mimeMode = defaults.mimeMode;
  if (save && (StartsWithNoCase(properties->editor, "Best") || StartsWithNoCase(properties->editor, "Java"))) {
    properties->mimeMode = true;
  }
  AppendText(properties, save ? " Overwrite='Yes' ForceSave='No' OutputToEvent='Yes' OutputAllToEvent='Yes' "
                              : " Overwrite='Yes' ForceSave='No' OutputToEvent='Yes' ImageHandling='In-Place' "
                                "OutputAllToEvent='Yes' ");

  char path[257] = {};
  if (NotesGetDatabasePath(db, path, nullptr) != 0) path[0] = '\0';
  char base[258] = {};
  BasePathFromDatabasePath(path, base, sizeof base);
  // The path is quoted with a character it does not hold: a quote inside it
  // would end the value early and leave the rest of the path to be read as
  // keys and option words.
  char quote = ChooseDelimiter(base, std::strlen(base));
  if (quote == '\0') {
    HostLine(false, 0, "Vortan %s (%s): the database path '%s' holds every quote character; no base path is given",
             Side(), Process(), base);
    base[0] = '\0';
    quote = '\'';
  }
  corvel::BoundedAppendFormat(properties->text, sizeof properties->text, "BasePathname=%c%s%c ", quote, base, quote);
  // The web task's rendering is what the browser saves back: a section's
  // title goes into it as the section's heading, or the save loses it.
  if (Host().webTask != 0 && ExtractProperty(properties->text, "SectionIncludeTitle=", nullptr, 0) == 0)
    AppendText(properties, "SectionIncludeTitle='Yes' ");
}

void BasePathFromDatabasePath(const char *path, char *out, size_t capacity) {
  if (out == nullptr || capacity == 0) return;
  out[0] = '\0';
  if (path == nullptr) return;
  const char *start = std::strstr(path, "!!");
  if (start != nullptr) path = start + 2;
  while (*path == '\\' || *path == '/') ++path;
  if (*path == '\0') return;
  // From the server's root, as the output writes the database's own
  // addresses (attachments, pictures).
  corvel::BoundedCopy(out, capacity, "/");
  corvel::BoundedAppend(out, capacity, path);
  for (char *p = out; *p != '\0'; ++p) {
    if (*p == '\\') *p = '/';
    if (*p == ' ') *p = '+';
  }
}

namespace {

// Calls visit(i, text, length) for each entry of the first item of the name
// when it is a text list whose entries all lie inside its value, and returns
// their count; else 0 (as NotesCountTextListItem counts). One pass over the
// value, however long the list.
template <typename Visit>
uint16_t EachListEntry(NotesHandle note, const char *name, Visit visit) {
  uint16_t type = 0;
  NotesBlockRef value = {};
  uint32_t size = 0;
  if (NotesFindItem(note, name, static_cast<uint16_t>(std::strlen(name)), nullptr, &type, &value, &size) != 0 ||
      type != NOTES_TYPE_TEXT_LIST || size < 4) {
    return 0;
  }
  const auto *base = static_cast<const uint8_t *>(NotesLockMemory(value.pool));
  if (base == nullptr) return 0;
  const uint8_t *list = base + value.block + 2;  // after the type word
  const size_t length = size - 2;
  const auto word = [list](size_t at) { return static_cast<uint16_t>(list[at] | (list[at + 1] << 8)); };
  const uint16_t count = word(0);
  size_t at = 2 + 2 * static_cast<size_t>(count);
  bool whole = at <= length;
  for (uint16_t i = 0; whole && i < count; ++i) {
    at += word(2 + 2 * static_cast<size_t>(i));
    whole = at <= length;
  }
  if (whole) {
    at = 2 + 2 * static_cast<size_t>(count);
    for (uint16_t i = 0; i < count; ++i) {
      const uint16_t entry = word(2 + 2 * static_cast<size_t>(i));
      visit(i, reinterpret_cast<const char *>(list + at), entry);
      at += entry;
    }
  }
  NotesUnlockMemory(value.pool);
  return whole ? count : 0;
}

}  // namespace

FieldPairs::FieldPairs(NotesHandle note) : note_(note) {
  count_ = NotesCountTextListItem(note, "$VortanFlds");
  richList_ = count_ != 0;
  if (count_ == 0) {
    if (NotesGetTextItem(note, "$VortanFlds", richSingle_, kFieldNameSize) != 0 && richSingle_[0] != '\0') {
      count_ = 1;
    } else {
      corvel::BoundedCopy(richSingle_, "Body");
      count_ = 1;
    }
  }
  htmlList_ = NotesCountTextListItem(note, "$VortanFldsH") != 0;
  if (!htmlList_) {
    if (NotesGetTextItem(note, "$VortanFldsH", htmlSingle_, kFieldNameSize) == 0 || htmlSingle_[0] == '\0') {
      corvel::BoundedCopy(htmlSingle_, "BodyWeb");
    }
  }
  // Zero-filled: an HTML name the list lacks is empty.
  pairs_ = new (std::nothrow) Pair[count_]();
  if (pairs_ == nullptr) return;
  if (richList_) {
    EachListEntry(note, "$VortanFlds", [this](uint16_t i, const char *text, size_t length) {
      if (i < count_) corvel::BoundedCopyN(pairs_[i].richText, text, length);
    });
  }
  if (htmlList_) {
    EachListEntry(note, "$VortanFldsH", [this](uint16_t i, const char *text, size_t length) {
      if (i < count_) corvel::BoundedCopyN(pairs_[i].html, text, length);
    });
  }
  for (uint16_t i = 0; i < count_; ++i) {
    if (!richList_) corvel::BoundedCopy(pairs_[i].richText, richSingle_);
    if (!htmlList_) corvel::BoundedCopy(pairs_[i].html, htmlSingle_);
  }
}

void FieldPairs::Names(uint16_t index, char (&richText)[kFieldNameSize], char (&html)[kFieldNameSize]) const {
  if (pairs_ == nullptr) return ReadEach(index, richText, html);
  richText[0] = '\0';
  html[0] = '\0';
  if (index >= count_) return;
  corvel::BoundedCopy(richText, pairs_[index].richText);
  corvel::BoundedCopy(html, pairs_[index].html);
}

void FieldPairs::ReadEach(uint16_t index, char (&richText)[kFieldNameSize], char (&html)[kFieldNameSize]) const {
  richText[0] = '\0';
  html[0] = '\0';
  if (richList_) {
    if (NotesGetTextListItemEntry(note_, "$VortanFlds", index, richText, kFieldNameSize) == 0) richText[0] = '\0';
  } else {
    corvel::BoundedCopy(richText, richSingle_);
  }
  if (htmlList_) {
    if (NotesGetTextListItemEntry(note_, "$VortanFldsH", index, html, kFieldNameSize) == 0) html[0] = '\0';
  } else {
    corvel::BoundedCopy(html, htmlSingle_);
  }
}

}  // namespace vortan_host
