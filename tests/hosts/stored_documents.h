// Documents the host tests store before a task starts (so no hook runs):
// rich text of one paragraph; a save as the browser makes it; whether a host
// library is loaded, and whether it carries the engine's conversions.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "notes_standin.h"

namespace hosts_test {

// One paragraph of rich text: a paragraph record and a text record (font
// id: face 1, 10 points).
inline std::vector<uint8_t> ParagraphRecords(const std::string &text) {
  const uint16_t length = static_cast<uint16_t>(8 + text.size());
  std::vector<uint8_t> bytes = {0x81, 0x02, 0x85, 0xFF, static_cast<uint8_t>(length & 0xFF),
                                static_cast<uint8_t>(length >> 8), 1, 0, 0, 10};
  for (char c : text) bytes.push_back(static_cast<uint8_t>(c));
  if (length % 2 != 0) bytes.push_back(0);
  return bytes;
}

// Rich text of a paragraph, "Hello ", then `markup` as pass-thru HTML (the
// begin record, a text record, the end record).
inline std::vector<uint8_t> PassthruRecords(const std::string &markup) {
  std::vector<uint8_t> records = ParagraphRecords("Hello ");
  const auto mark = [&](uint8_t low) { records.insert(records.end(), {low, 0xFF, 8, 0, 0, 0, 0, 0}); };
  mark(0xCC);
  const std::vector<uint8_t> text = ParagraphRecords(markup);
  records.insert(records.end(), text.begin() + 2, text.end());  // the text record alone
  mark(0xCD);
  return records;
}

// A document marked `Notes` whose "Body" holds `records`, written with no
// task started (no hook sees it); 0 when it could not be stored.
inline NotesNoteId StoreNotesDocument(NotesHandle db, const std::vector<uint8_t> &records) {
  NotesHandle note = 0;
  if (NotesCreateNote(db, &note) != 0) return 0;
  NotesNoteId id = 0;
  if (NotesSetTextItem(note, "$Vortan", "Notes", 5) == 0 &&
      NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_COMPOSITE, records.data(),
                      static_cast<uint32_t>(records.size())) == 0 &&
      NotesUpdateNote(note, 0) == 0) {
    NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
  }
  NotesCloseNote(note);
  return id;
}

// A document whose pair Body has no HTML field of its own: Body is its own
// HTML field (`ownField`), or the list of HTML fields has no entry for it
// (the pair Summary comes first). Marked `marker`, with the document's own
// `properties` ("" for none) and Body of one paragraph, written with no
// task started; 0 when it could not be stored.
// Gives `note` (new, owned) the marker, the document's own `properties`
// ("" for none) and Body of one paragraph, and stores it; its id, or 0 when
// it could not be stored.
inline NotesNoteId StoreWithOneParagraph(NotesHandle note, const char *marker, const char *properties) {
  const std::vector<uint8_t> records = ParagraphRecords("Old rich text");
  NotesSetTextItem(note, "$Vortan", marker, 0xFFFF);
  if (properties[0] != '\0') NotesSetTextItem(note, "$VortProperties", properties, 0xFFFF);
  NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_COMPOSITE, records.data(), static_cast<uint32_t>(records.size()));
  NotesNoteId id = 0;
  if (NotesUpdateNote(note, 0) == 0) NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
  NotesCloseNote(note);
  return id;
}

inline NotesNoteId StoreOneFieldDocument(NotesHandle db, bool ownField, const char *marker, const char *properties) {
  NotesHandle note = 0;
  if (NotesCreateNote(db, &note) != 0) return 0;
  if (ownField) {
    NotesAppendTextListEntry(note, "$VortanFlds", "Body", 4, 0);
    NotesAppendTextListEntry(note, "$VortanFldsH", "Body", 4, 0);
  } else {
    NotesAppendTextListEntry(note, "$VortanFlds", "Summary", 7, 0);
    NotesAppendTextListEntry(note, "$VortanFlds", "Body", 4, 0);
    NotesAppendTextListEntry(note, "$VortanFldsH", "SummaryWeb", 10, 0);
  }
  return StoreWithOneParagraph(note, marker, properties);
}

// Saves the document as the browser does: the marker `Web` and `html` in its
// HTML field "BodyWeb"; the save's status (1 when the document could not be
// opened).
inline NotesStatus SaveHTMLFromBrowser(NotesHandle db, NotesNoteId id, const std::string &html) {
  NotesHandle note = 0;
  if (NotesStandInOpenNoteQuiet(db, id, &note) != 0) return 1;
  NotesSetTextItem(note, "$Vortan", "Web", 3);
  NotesSetTextItem(note, "BodyWeb", html.c_str(), static_cast<uint16_t>(html.size()));
  const NotesStatus status = NotesUpdateNote(note, 0);
  NotesCloseNote(note);
  return status;
}

// Every item of the name in `note`: its type and value bytes, in item order.
inline std::vector<std::string> FieldValues(NotesHandle note, const char *name) {
  std::vector<std::string> values;
  const auto length = static_cast<uint16_t>(std::strlen(name));
  NotesBlockRef item{}, value{};
  uint16_t type = 0;
  uint32_t size = 0;
  NotesStatus found = NotesFindItem(note, name, length, &item, &type, &value, &size);
  while (found == 0) {
    const auto *bytes = static_cast<const char *>(NotesLockMemory(value.pool));
    values.push_back(std::to_string(type) + ":" + std::string(bytes + value.block, size));
    NotesUnlockMemory(value.pool);
    found = NotesFindNextItem(note, item, name, length, &item, &type, &value, &size);
  }
  return values;
}

// Whether the library is loaded in this process (by its path).
inline bool LibraryLoaded(const std::string &library) {
  void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// Whether the loaded library exports every one of `symbols` (it does when
// its engine carries the conversions).
inline bool LibraryExports(const std::string &library, std::initializer_list<const char *> symbols) {
  void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  bool present = true;
  for (const char *symbol : symbols) present = present && dlsym(handle, symbol) != nullptr;
  dlclose(handle);
  return present;
}

// The allocation-failure hook of the engine inside a loaded host library
// (each library carries an engine of its own); null members when the
// library is not loaded.
struct FailureHook {
  void (*failAfter)(uint32_t, uint32_t) = nullptr;
  void (*stop)() = nullptr;
  explicit FailureHook(const std::string &library) {
    void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return;
    failAfter = reinterpret_cast<void (*)(uint32_t, uint32_t)>(dlsym(handle, "_ZN6corvel20FailAllocationsAfterEjj"));
    stop = reinterpret_cast<void (*)()>(dlsym(handle, "_ZN6corvel22StopFailingAllocationsEv"));
    dlclose(handle);
  }
};

}  // namespace hosts_test
