// Selecting notes through a view or a selection formula.
#include <cstring>
#include <new>

#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/database_helpers.h"
#include "corvel/messages.h"
#include "corvel/session.h"
#include "corvel/text_match.h"
#include "foundation/thread_end_release.h"

namespace {

constexpr char kViewFlagsPattern[] = "-G40n^";
constexpr uint32_t kViewOpenFlags = 4;
constexpr uint32_t kFindKeyWhole = 2;
constexpr uint16_t kNavigateNext = 1;
constexpr uint32_t kReadNoteIds = 0x0001;
constexpr uint16_t kSignalMore = 0x0020;
constexpr uint32_t kCategoryEntry = 0x80000000u;
// Match record of a database search: note id at 16, match flags at 50.
constexpr size_t kMatchNoteIdOffset = 16;
constexpr size_t kMatchFlagsOffset = 50;
constexpr uint8_t kMatchSelected = 0x01;

// The ids the last collecting call of this thread selected: the caller reads
// them after its call, and a session in another thread never replaces them.
// A thread's list is freed when the thread ends, or with every thread's when
// its library is unloaded (thread_end_release.h).
thread_local corvel::SelectionIdList t_selection;
constinit thread_local corvel::ThreadHolding t_selectionHolding;

void ReleaseThreadSelection(void *value) {
  auto *ids = static_cast<uint32_t *>(value);
  if (t_selection.ids == ids) t_selection = {};
  delete[] ids;
}

corvel::ThreadEndRelease g_threadEndRelease(&ReleaseThreadSelection);

// The thread's list, forgotten when it was given back with every thread's:
// freed by then.
corvel::SelectionIdList &ThreadSelection() {
  if (t_selection.ids != nullptr && !corvel::ThreadEndRelease::Holds(t_selectionHolding, t_selection.ids)) {
    t_selection = {};
  }
  return t_selection;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(const char *a, const char *b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (AsciiLower(*a) != AsciiLower(*b)) return false;
  }
  return *a == *b;
}

bool IsSelectionFormula(const char *text) {
  static const char kSelect[] = "SELECT ";
  bool select = true;
  for (size_t i = 0; i < sizeof kSelect - 1; ++i) {
    if (AsciiLower(text[i]) != AsciiLower(kSelect[i])) {
      select = false;
      break;
    }
  }
  return select || std::strchr(text, '@') != nullptr || std::strchr(text, '=') != nullptr;
}

// Starts a new selection id list (the previous one is released); false when
// it cannot be had.
bool StartSelectionList() {
  corvel::ReleaseSelectionIds();
  t_selection.ids = new (std::nothrow) uint32_t[corvel::kSelectionIdLimit];
  g_threadEndRelease.Watch(t_selectionHolding, t_selection.ids);
  return t_selection.ids != nullptr;
}

bool AddToSelectionList(uint32_t id) {
  corvel::SelectionIdList &list = ThreadSelection();
  if (list.ids == nullptr || list.count >= corvel::kSelectionIdLimit) return false;
  list.ids[list.count++] = id;
  return true;
}

ZarnoStatus SelectByFormula(LSXLsiSession *session, NotesHandle db, const char *formula, NotesHandle table,
                            uint32_t collect) {
  size_t length = std::strlen(formula);
  if (length > 0xFFFF) length = 0xFFFF;
  NotesHandle compiled = 0;
  uint16_t compiledLength = 0;
  NotesStatus error = 0;
  NotesStatus status = NotesCompileFormula(nullptr, 0, formula, static_cast<uint16_t>(length), &compiled,
                                           &compiledLength, &error, nullptr, nullptr, nullptr, nullptr);
  if (status != 0) {
    corvel::ShowUserMessageFormat(session, "CORVEL: Selection formula '%s' does not compile", formula);
    return status;
  }
  // A formula of blanks compiles to nothing and selects every document.
  const void *code = compiled != 0 ? NotesLockMemory(compiled) : nullptr;
  NotesHandle target = table;
  status = NotesSearchDatabase(db, code, nullptr, 0, NOTES_CLASS_DOCUMENT, nullptr, ViewSelectionSearchCallback,
                               &target, nullptr);
  if (compiled != 0) {
    NotesUnlockMemory(compiled);
    NotesFreeMemory(compiled);
  }
  if (status != 0) {
    corvel::ShowUserMessageFormat(session, "CORVEL: Unknown error using selection formula '%s'", formula);
    return status;
  }
  if (collect) {
    if (!StartSelectionList()) return corvel::kStatusNoMemory;
    NotesNoteId id = 0;
    for (NotesBool more = NotesScanIdTable(table, 1, &id); more; more = NotesScanIdTable(table, 0, &id)) {
      if (!AddToSelectionList(id)) break;
    }
  }
  return corvel::kOk;
}

// The full path of the database a handle names; empty when it names none.
void DatabasePathOf(NotesHandle db, char (&path)[corvel::kDatabasePathSize]) {
  if (NotesGetDatabasePath(db, nullptr, path) != 0) path[0] = '\0';
}

// The session's cached view when it was opened for this database and view;
// otherwise the named view, opened and cached in place of the previous one.
// The handle alone does not name the database: the one the view was opened
// for may be closed and its handle value given to another.
ZarnoStatus OpenCachedView(LSXLsiSession *session, NotesHandle db, const char *viewName, const char *key,
                           NotesCollection *collection) {
  SessionData *data = session->data;
  char path[corvel::kDatabasePathSize] = {};
  DatabasePathOf(db, path);
  if (key != nullptr && data->cachedView != 0 && data->cachedViewDatabase == db && path[0] != '\0' &&
      std::strcmp(data->cachedViewDatabasePath, path) == 0 && SameText(data->cachedViewTitle, viewName)) {
    *collection = data->cachedView;
    return corvel::kOk;
  }
  NotesNoteId viewId = 0;
  NotesStatus status = NotesFindDesignNote(db, viewName, NOTES_CLASS_VIEW, kViewFlagsPattern, &viewId);
  if (status != 0) {
    corvel::ShowUserMessageFormat(session, "CORVEL: View '%s' not found", viewName);
    return status;
  }
  NotesCollection opened = 0;
  status = NotesOpenView(db, db, viewId, kViewOpenFlags, 0, &opened, nullptr, nullptr, nullptr, nullptr);
  if (status != 0) return status;
  if (data->cachedView != 0) NotesCloseView(data->cachedView);
  data->cachedView = opened;
  data->cachedViewDatabase = db;
  corvel::BoundedCopy(data->cachedViewDatabasePath, path);
  // A name too long to keep whole is never taken for the cached one.
  if (corvel::BoundedCopy(data->cachedViewTitle, viewName) != std::strlen(viewName)) data->cachedViewTitle[0] = '\0';
  *collection = opened;
  return corvel::kOk;
}

ZarnoStatus SelectByView(LSXLsiSession *session, NotesHandle db, const char *viewName, const char *key,
                         NotesHandle table, uint32_t collect) {
  NotesCollection collection = 0;
  ZarnoStatus status = OpenCachedView(session, db, viewName, key, &collection);
  if (status != corvel::kOk) return status;

  // A collecting call always leaves its own list, empty when nothing matched.
  if (collect && !StartSelectionList()) return corvel::kStatusNoMemory;
  NotesCollectionPosition position = {0, 0};
  if (key != nullptr) {
    uint32_t matches = 0;
    NotesStatus found = NotesFindViewKey(collection, key, kFindKeyWhole, &position, &matches);
    if (found == NOTES_ERR_NOT_FOUND) return corvel::kOk;
    if (found != 0) {
      corvel::ReleaseSelectionIds();
      return found;
    }
  }

  for (;;) {
    NotesHandle buffer = 0;
    uint16_t bufferLength = 0;
    uint32_t count = 0;
    uint16_t signal = 0;
    NotesStatus read = NotesReadViewEntries(collection, &position, kNavigateNext, 0, kNavigateNext, UINT32_MAX,
                                            kReadNoteIds, &buffer, &bufferLength, nullptr, &count, &signal);
    if (read != 0) {
      corvel::ReleaseSelectionIds();
      return read;
    }
    if (buffer == 0) break;
    const uint8_t *entries = static_cast<const uint8_t *>(NotesLockMemory(buffer));
    NotesStatus inserted = 0;
    bool listFull = false;
    for (uint32_t i = 0; entries != nullptr && i < count && (i + 1) * 4 <= bufferLength; ++i) {
      uint32_t id = corvel::ReadU32(entries, i * 4);
      if (id & kCategoryEntry) continue;
      inserted = NotesInsertId(table, id, nullptr);
      if (inserted != 0) break;
      if (collect && !AddToSelectionList(id)) {
        listFull = true;
        break;
      }
    }
    if (entries != nullptr) NotesUnlockMemory(buffer);
    NotesFreeMemory(buffer);
    if (inserted != 0) {
      corvel::ReleaseSelectionIds();
      return inserted;
    }
    if (listFull || !(signal & kSignalMore)) break;
  }
  return corvel::kOk;
}

}  // namespace

namespace corvel {

SelectionIdList &SelectionIds() { return ThreadSelection(); }

void ReleaseSelectionIds() {
  SelectionIdList &list = ThreadSelection();
  if (list.ids != nullptr) {
    g_threadEndRelease.Watch(t_selectionHolding, nullptr);
    delete[] list.ids;
  }
  list = {};
}

}  // namespace corvel

NotesStatus ViewSelectionSearchCallback(void *context, const void *match, const void *) {
  if (context == nullptr || match == nullptr) return 0;
  if (!(corvel::ReadU8(match, kMatchFlagsOffset) & kMatchSelected)) return 0;
  NotesHandle table = *static_cast<NotesHandle *>(context);
  return NotesInsertId(table, corvel::ReadU32(match, kMatchNoteIdOffset), nullptr);
}

ZarnoStatus ViewSelection(LSXLsiSession *session, NotesHandle db, const char *viewOrFormula, const char *key,
                          NotesHandle *idTable, uint32_t collect) {
  if (idTable == nullptr || viewOrFormula == nullptr) return corvel::kStatusBadDefinition;
  *idTable = 0;
  if (session == nullptr || session->data == nullptr) return corvel::kStatusNoMemory;
  NotesHandle table = 0;
  NotesStatus status = NotesCreateIdTable(0, &table);
  if (status != 0) return status;
  ZarnoStatus result = IsSelectionFormula(viewOrFormula)
                           ? SelectByFormula(session, db, viewOrFormula, table, collect)
                           : SelectByView(session, db, viewOrFormula, key, table, collect);
  if (result != corvel::kOk) {
    NotesFreeMemory(table);
    return result;
  }
  *idTable = table;
  return corvel::kOk;
}
