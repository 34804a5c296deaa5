// Views and the design collection: a snapshot of rows taken when the
// collection is opened or updated, found by key and read in batches.
#include "view.h"

#include "formula_ast.h"

#include <algorithm>

namespace standin {
namespace {

// Counts every call, failed ones included, because it is raised before any argument check;
// NotesStandInViewOpens reads it back.
uint64_t g_viewOpens = 0;  // NotesOpenView calls, under the global mutex

// Rows and bytes one NotesReadViewEntries call hands out at most.
constexpr uint32_t kMaxRowsPerRead = 500;
// The byte cap gives way for the first row of a read, which is always taken whatever its size, so
// a read never returns zero rows while rows remain.
constexpr size_t kMaxBytesPerRead = 65000;

// Bits of readMask that NotesReadViewEntries honours; each selected part goes into a row's entry
// in the order note id, note class, summary, and other bits add nothing.
constexpr uint32_t kReadNoteId = 0x0001;
constexpr uint32_t kReadNoteClass = 0x0004;
constexpr uint32_t kReadSummary = 0x8000;
// Put in signalFlags when rows remain before the read's limit, so the caller knows to read again.
constexpr uint16_t kSignalMore = 0x0020;

// Database handles made for one snapshot from the databases a collection
// holds; closed when done.
class TemporaryHandle {
 public:
  // A null DatabaseRef or a failed NewDatabaseHandle leaves handle 0, which TakeSnapshot reports
  // as out of memory.
  explicit TemporaryHandle(const DatabaseRef &db) : handle_(db ? NewDatabaseHandle(db) : 0) {}
  ~TemporaryHandle() {
    if (handle_ != 0) NotesCloseDatabase(handle_);
  }
  TemporaryHandle(const TemporaryHandle &) = delete;
  TemporaryHandle &operator=(const TemporaryHandle &) = delete;
  NotesHandle get() const { return handle_; }

 private:
  NotesHandle handle_;
};

// Closes its note when it leaves scope, so each continue or early return in the snapshot loops
// releases the note it opened.
class OpenedNote {
 public:
  OpenedNote() = default;
  ~OpenedNote() {
    if (handle != 0) NotesCloseNote(handle);
  }
  OpenedNote(const OpenedNote &) = delete;
  OpenedNote &operator=(const OpenedNote &) = delete;
  NotesHandle handle = 0;
};

// Little-endian, low byte first: 0x1234 is written as 34 12.
void PutU16(std::string *out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

// Little-endian over four bytes: 0x12345678 is written as 78 56 34 12.
void PutU32(std::string *out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The source of a formula item: compiled (type 0x0600) or text; "" when absent.
NotesStatus FormulaSourceOf(NoteItemSource &items, const char *name, std::string *source) {
  uint16_t type = 0;
  std::string bytes;
  source->clear();
  // An absent item is not an error: source stays empty, and CompileSource then leaves the program
  // nullptr.
  if (!items.FindItem(name, &type, &bytes)) return 0;
  if (type == NOTES_TYPE_FORMULA) {
    std::string_view decoded;
    // A compiled item that cannot be decoded fails the whole view definition.
    if (!formula::DecodeSource(std::string_view(bytes), &decoded)) return NOTES_ERR_FORMULA_DATA;
    source->assign(decoded);
    return 0;
  }
  formula::Value value;
  // Only the first entry of a text or text list is used; any other type, or a list with no
  // entries, leaves source empty and still returns 0.
  if ((type == NOTES_TYPE_TEXT || type == NOTES_TYPE_TEXT_LIST) && formula::DecodeItemValue(type, bytes, &value) &&
      !value.texts.empty())
    *source = value.texts[0];
  return 0;
}

NotesStatus CompileSource(const std::string &source, formula::ProgramPtr *program) {
  // A blank source leaves *program untouched, so the ViewDefinition field keeps its default
  // nullptr (every document, or no key).
  if (formula::IsBlank(source)) return 0;
  formula::CompileError error;
  *program = formula::Parse(source, &error);
  return *program ? 0 : error.status;
}

}  // namespace

// NotesCompareText takes WORD lengths, so each key is clipped to 65535 bytes and longer keys
// compare only on that prefix.
int CompareKeys(const std::string &a, const std::string &b) {
  auto clip = [](const std::string &s) { return static_cast<uint16_t>(std::min<size_t>(s.size(), 0xFFFF)); };
  return NotesCompareText(a.data(), clip(a), b.data(), clip(b), 0, 0);
}

bool KeyMatches(const std::string &rowKey, const std::string &key, bool prefix) {
  if (CompareKeys(rowKey, key) == 0) return true;
  if (!prefix) return false;
  // The row key's first characters, as many as the key has.
  std::vector<size_t> keyChars = formula::CharStarts(key);
  std::vector<size_t> rowChars = formula::CharStarts(rowKey);
  // A row key with no more characters than the key cannot match as a longer prefix, and an equal
  // one was already caught above.
  if (rowChars.size() <= keyChars.size()) return false;
  // rowChars[n] is the byte where the row key's character after the first n starts; for key "Ab"
  // and row "Abcd" it is 2, so "Ab" is compared with "Ab".
  return CompareKeys(rowKey.substr(0, rowChars[keyChars.size()]), key) == 0;
}

bool TimeAfter(const NotesTime &a, const NotesTime &b) {
  // Compares the low 24 bits of high and then low as one 56-bit number; the top byte of high takes
  // no part.
  uint64_t x = (static_cast<uint64_t>(a.high & 0xFFFFFF) << 32) | a.low;
  uint64_t y = (static_cast<uint64_t>(b.high & 0xFFFFFF) << 32) | b.low;
  return x > y;
}

NotesStatus ReadViewDefinition(NotesHandle viewNote, ViewDefinition *definition) {
  uint16_t noteClass = 0;
  // The class decides whether this is a view; other notes give NOTES_ERR_NOTE_NOT_FOUND before any
  // item is read.
  NotesGetNoteInfo(viewNote, NOTES_INFO_CLASS, &noteClass);
  if (noteClass != NOTES_CLASS_VIEW) return NOTES_ERR_NOTE_NOT_FOUND;
  NoteItemSource items(viewNote);
  std::string source;
  // Each step runs only if all before it succeeded; source is reused because FormulaSourceOf
  // clears it first.
  NotesStatus status = FormulaSourceOf(items, "$Formula", &source);
  if (status == 0) status = CompileSource(source, &definition->selection);
  if (status == 0) status = FormulaSourceOf(items, "$KeyColumns", &source);
  if (status == 0) status = CompileSource(source, &definition->key);
  return status;
}

NotesStatus TakeSnapshot(Collection *collection) {
  // Both handles close on every return through their destructors, however the snapshot ends.
  TemporaryHandle viewDb(collection->viewDb);
  TemporaryHandle dataDb(collection->dataDb);
  if (viewDb.get() == 0 || dataDb.get() == 0) return NOTES_ERR_NO_MEMORY;
  // Built locally and moved in only at the end, so every failing return leaves the collection's
  // earlier rows and keyed flag as they were.
  std::vector<ViewRow> rows;
  std::vector<StoredNote> notes;

  // The design collection lists each non-profile, non-document note of the view database in
  // ListStoredNotes order, with no selection and no key; notes that fail to open are left out.
  if (collection->viewNoteId == NOTES_ID_DESIGN_COLLECTION) {
    NotesStatus status = ListStoredNotes(viewDb.get(), &notes);
    if (status != 0) return status;
    for (const StoredNote &stored : notes) {
      if (stored.profile || stored.noteClass == NOTES_CLASS_DOCUMENT) continue;
      OpenedNote note;
      if (NotesStandInOpenNoteQuiet(viewDb.get(), stored.id, &note.handle) != 0) continue;
      rows.push_back(ViewRow{stored.id, stored.noteClass, std::string(), BuildSummary(note.handle)});
    }
    collection->keyed = false;
    collection->rows = std::move(rows);
    return 0;
  }

  ViewDefinition definition;
  {
    // Opened in its own scope, so the view note is closed before the data database is walked.
    OpenedNote view;
    NotesStatus status = NotesStandInOpenNoteQuiet(viewDb.get(), collection->viewNoteId, &view.handle);
    if (status != 0) return status;
    status = ReadViewDefinition(view.handle, &definition);
    if (status != 0) return status;
  }
  NotesStatus status = ListStoredNotes(dataDb.get(), &notes);
  if (status != 0) return status;
  StandInEnvironment env;
  for (const StoredNote &stored : notes) {
    // Only non-profile documents of the data database can become view rows.
    if (stored.profile || stored.noteClass != NOTES_CLASS_DOCUMENT) continue;
    OpenedNote note;
    if (NotesStandInOpenNoteQuiet(dataDb.get(), stored.id, &note.handle) != 0) continue;
    NoteItemSource items(note.handle);
    if (definition.selection) {
      // A note whose selection fails to evaluate is not selected.
      formula::Outcome outcome = formula::Evaluate(*definition.selection, items, env);
      if (outcome.status != 0 || !outcome.matches) continue;
    }
    ViewRow row{stored.id, stored.noteClass, std::string(), BuildSummary(note.handle)};
    // A key that fails to evaluate leaves the row's key empty; the row stays in the view.
    if (definition.key) {
      formula::Outcome outcome = formula::Evaluate(*definition.key, items, env);
      if (outcome.status == 0) row.key = formula::FirstEntryText(outcome.value, env);
    }
    rows.push_back(std::move(row));
  }
  // Ties on key fall back to note id, giving a fixed order; matching keys end up next to each
  // other, which NotesFindViewKey needs. Without a key, rows keep ListStoredNotes order.
  if (definition.key) {
    std::stable_sort(rows.begin(), rows.end(), [](const ViewRow &a, const ViewRow &b) {
      int order = CompareKeys(a.key, b.key);
      return order != 0 ? order < 0 : a.id < b.id;
    });
  }
  collection->keyed = definition.key != nullptr;
  collection->rows = std::move(rows);
  return 0;
}

}  // namespace standin

using namespace standin;

NOTES_API NotesStatus NotesOpenView(NotesHandle viewDb, NotesHandle dataDb, NotesNoteId viewNoteId, uint32_t,
                                    NotesHandle, NotesCollection *collection, NotesHandle *viewNote,
                                    NotesUnid *viewUnid, NotesHandle *collapsed, NotesHandle *selected) {
  // Outputs are cleared first so a caller sees zero on any failure; viewNote, viewUnid, collapsed
  // and selected are never set beyond this.
  Guard guard(GlobalMutex());
  ++g_viewOpens;
  if (viewNote != nullptr) *viewNote = 0;
  if (viewUnid != nullptr) *viewUnid = NotesUnid{};
  if (collapsed != nullptr) *collapsed = 0;
  if (selected != nullptr) *selected = 0;
  if (collection == nullptr) return Trace("NotesOpenView", NOTES_ERR_ARGUMENT);
  *collection = 0;
  NotesHandle handle = 0;
  try {
    DatabaseRef views = FindDatabase(viewDb);
    // A dataDb of 0 means the documents come from the view's own database.
    DatabaseRef data = dataDb == 0 ? views : FindDatabase(dataDb);
    if (!views || !data) return Trace("NotesOpenView", NOTES_ERR_INVALID_HANDLE);
    // The handle comes first: an open that cannot have one reads nothing.
    auto made = std::make_unique<Collection>();
    // The raw pointer stays valid after the move because the handle table now owns the Collection
    // for as long as the handle lives.
    Collection *object = made.get();
    handle = NewHandle(HandleKind::Collection, std::move(made));
    if (handle == 0) return Trace("NotesOpenView", NOTES_ERR_NO_MEMORY);
    object->viewDb = std::move(views);
    object->dataDb = std::move(data);
    object->viewNoteId = viewNoteId;
    NotesStatus status = TakeSnapshot(object);
    // Releasing the handle frees the half-made Collection, and *collection stays 0.
    if (status != 0) {
      ReleaseHandle(handle, HandleKind::Collection);
      return Trace("NotesOpenView", status);
    }
    *collection = static_cast<NotesCollection>(handle);
    return 0;
  } catch (const std::bad_alloc &) {
    if (handle != 0) ReleaseHandle(handle, HandleKind::Collection);
    return Trace("NotesOpenView", NOTES_ERR_NO_MEMORY);
  }
}

NOTES_API NotesStatus NotesFindViewKey(NotesCollection collection, const char *key, uint32_t flags,
                                       NotesCollectionPosition *position, uint32_t *matchCount) {
  Guard guard(GlobalMutex());
  if (matchCount != nullptr) *matchCount = 0;
  auto *object = Lookup<Collection>(collection, HandleKind::Collection);
  if (object == nullptr) return Trace("NotesFindViewKey", NOTES_ERR_INVALID_HANDLE);
  if (key == nullptr) return Trace("NotesFindViewKey", NOTES_ERR_ARGUMENT);
  // An unkeyed view never matches, and this result is returned without a Trace.
  if (!object->keyed) return NOTES_ERR_NOT_FOUND;
  const std::string wanted(key);
  // Flag bit 0x0001 asks for a prefix match; otherwise only equal keys match.
  const bool prefix = (flags & 0x0001) != 0;
  const auto &rows = object->rows;
  size_t first = 0;
  while (first < rows.size() && !KeyMatches(rows[first].key, wanted, prefix)) ++first;
  if (first == rows.size()) return NOTES_ERR_NOT_FOUND;
  size_t last = first + 1;
  while (last < rows.size() && KeyMatches(rows[last].key, wanted, prefix)) ++last;
  // end is an exclusive bound that NotesReadViewEntries uses as its limit.
  if (position != nullptr) *position = NotesCollectionPosition{static_cast<uint32_t>(first), static_cast<uint32_t>(last)};
  if (matchCount != nullptr) *matchCount = static_cast<uint32_t>(last - first);
  return 0;
}

NOTES_API NotesStatus NotesReadViewEntries(NotesCollection collection, NotesCollectionPosition *position, uint16_t,
                                           uint32_t skipCount, uint16_t, uint32_t returnCount, uint32_t readMask,
                                           NotesHandle *buffer, uint16_t *bufferLength, uint32_t *,
                                           uint32_t *entryCount, uint16_t *signalFlags) {
  Guard guard(GlobalMutex());
  if (buffer != nullptr) *buffer = 0;
  if (bufferLength != nullptr) *bufferLength = 0;
  if (entryCount != nullptr) *entryCount = 0;
  if (signalFlags != nullptr) *signalFlags = 0;
  auto *object = Lookup<Collection>(collection, HandleKind::Collection);
  if (object == nullptr) return Trace("NotesReadViewEntries", NOTES_ERR_INVALID_HANDLE);
  NotesCollectionPosition start{0, 0};
  // With no position, each call starts at row 0 and the advanced index is dropped.
  NotesCollectionPosition &at = position != nullptr ? *position : start;
  const auto &rows = object->rows;
  // An end of 0 means up to the last row; a larger end is clipped to the rows present, which
  // matters once NotesUpdateView shrinks the snapshot.
  const size_t limit = at.end == 0 ? rows.size() : std::min<size_t>(at.end, rows.size());
  // skipCount counts from the current index and is clipped too: index 10, skip 5 and limit 12 give
  // 12, so nothing is read.
  size_t index = std::min<size_t>(static_cast<size_t>(at.index) + skipCount, limit);
  std::string bytes;
  uint32_t count = 0;
  try {
    while (index < limit && count < returnCount && count < kMaxRowsPerRead) {
      const ViewRow &row = rows[index];
      std::string entry;
      if ((readMask & kReadNoteId) != 0) PutU32(&entry, row.id);
      if ((readMask & kReadNoteClass) != 0) PutU16(&entry, row.noteClass);
      if ((readMask & kReadSummary) != 0) entry.append(row.summary);
      // Only a row after the first can stop the batch for size.
      if (count > 0 && bytes.size() + entry.size() > kMaxBytesPerRead) break;
      bytes.append(entry);
      ++count;
      ++index;
    }
  } catch (const std::bad_alloc &) {
    return Trace("NotesReadViewEntries", NOTES_ERR_NO_MEMORY);
  }
  // With no rows read, nothing is allocated and *buffer stays 0.
  if (count > 0 && buffer != nullptr) {
    NotesStatus status = AllocateMemoryCopy(bytes.data(), bytes.size(), buffer);
    if (status != 0) return Trace("NotesReadViewEntries", status);
  }
  // Written back even when nothing was read, so the next call resumes here; 1200 rows with a large
  // returnCount come back as 500, 500 and 200 rows, the first two with kSignalMore.
  at.index = static_cast<uint32_t>(index);
  if (bufferLength != nullptr) *bufferLength = static_cast<uint16_t>(bytes.size());
  if (entryCount != nullptr) *entryCount = count;
  if (signalFlags != nullptr && index < limit) *signalFlags = kSignalMore;
  return 0;
}

NOTES_API NotesStatus NotesUpdateView(NotesCollection collection) {
  Guard guard(GlobalMutex());
  auto *object = Lookup<Collection>(collection, HandleKind::Collection);
  if (object == nullptr) return Trace("NotesUpdateView", NOTES_ERR_INVALID_HANDLE);
  try {
    // On failure the previous rows stay, since TakeSnapshot replaces them only on success.
    return Trace("NotesUpdateView", TakeSnapshot(object));
  } catch (const std::bad_alloc &) {
    return Trace("NotesUpdateView", NOTES_ERR_NO_MEMORY);
  }
}

NOTES_API NotesStatus NotesCloseView(NotesCollection collection) {
  Guard guard(GlobalMutex());
  // ReleaseHandle fails for an unknown handle or one of another kind.
  if (!ReleaseHandle(collection, HandleKind::Collection)) return Trace("NotesCloseView", NOTES_ERR_INVALID_HANDLE);
  return 0;
}

extern "C" NOTES_API uint64_t NotesStandInViewOpens(void) {
  Guard guard(GlobalMutex());
  return g_viewOpens;
}
