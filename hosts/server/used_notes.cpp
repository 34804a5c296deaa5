#include "server/used_notes.h"

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "corvel/rt_item.h"

namespace vortan_host {

namespace {

// What is held for one note handle. The universal id tells a handle that
// came to name another note.
struct HeldNotes {
  NotesHandle note = 0;
  NotesUnid unid{};
  std::vector<NotesNoteId> ids;
};

std::vector<HeldNotes> &Held() {
  static std::vector<HeldNotes> held;
  return held;
}

// How many notes are held, readable without the host lock.
std::atomic<size_t> g_heldCount{0};

void Recount() {
  size_t count = 0;
  for (const HeldNotes &entry : Held()) count += entry.ids.size();
  g_heldCount.store(count);
}

// The universal id of an open note; false when the handle names none.
bool UnidOf(NotesHandle note, NotesUnid *unid) {
  NotesHandle db = 0;
  NotesOid oid{};
  NotesGetNoteInfo(note, NOTES_INFO_DB, &db);
  if (db == 0) return false;
  NotesGetNoteInfo(note, NOTES_INFO_OID, &oid);
  *unid = oid.unid;
  return true;
}

bool SameUnid(const NotesUnid &a, const NotesUnid &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Drops what is held for handles that no longer name an open note: their
// notes stay.
void DropClosed() {
  std::vector<HeldNotes> &held = Held();
  for (size_t i = 0; i < held.size();) {
    NotesUnid unid{};
    if (!UnidOf(held[i].note, &unid) || !SameUnid(unid, held[i].unid)) {
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

}  // namespace

void HoldUsedNotes(NotesHandle note, ZarnoRTItem *item) {
  if (note == 0 || item == nullptr || item->context == nullptr || item->context->usedNotes.empty()) return;
  std::vector<NotesNoteId> &taken = item->context->usedNotes;
  NotesUnid unid{};
  if (!UnidOf(note, &unid)) {
    taken.clear();
    return;
  }
  DropClosed();
  try {
    std::vector<HeldNotes> &held = Held();
    HeldNotes *entry = nullptr;
    for (HeldNotes &candidate : held) {
      if (candidate.note == note) entry = &candidate;
    }
    if (entry == nullptr) {
      held.push_back(HeldNotes{note, unid, {}});
      entry = &held.back();
    }
    corvel::MoveUsedNotes(&taken, &entry->ids);
  } catch (const std::bad_alloc &) {
    // Without room to hold them, the notes stay.
  }
  taken.clear();
  Recount();
}

void ForgetUsedNotes(NotesHandle note) {
  std::vector<HeldNotes> &held = Held();
  for (size_t i = 0; i < held.size(); ++i) {
    if (held[i].note != note) continue;
    held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
    Recount();
    return;
  }
}

bool AnyUsedNotesHeld() { return g_heldCount.load() != 0; }

void NoteWritten(NotesHandle note, NotesStatus status) {
  std::vector<HeldNotes> &held = Held();
  // What was held for notes closed without a write (a save refused before
  // it) goes too, so that later writes need not take the lock for it.
  const size_t before = held.size();
  DropClosed();
  if (held.size() != before) Recount();
  for (size_t i = 0; i < held.size(); ++i) {
    if (held[i].note != note) continue;
    std::vector<NotesNoteId> ids = std::move(held[i].ids);
    const NotesUnid unid = held[i].unid;
    held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
    Recount();
    NotesUnid now{};
    if (status == 0 && UnidOf(note, &now) && SameUnid(now, unid)) corvel::DeleteUsedNotes(note, &ids);
    return;
  }
}

}  // namespace vortan_host
