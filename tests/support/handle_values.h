// Handle values for the tests of their reuse: a process that has taken and
// freed many handles, and handle values made scarce so that a test knows
// which value the next handle takes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "notes_standin.h"

namespace vortan_test {

// Takes and frees `count` handles as a process that runs for days does:
// mostly memory, every fifth a note of `db` opened and closed, every tenth a
// view of `db` opened and closed (each of those takes further handles of its
// own). False, with a failure added, when one cannot be had.
inline bool TakeAndFreeHandles(NotesHandle db, NotesNoteId note, NotesNoteId view, int count) {
  for (int i = 0; i < count; ++i) {
    NotesStatus status = 0;
    if (i % 10 == 0) {
      NotesCollection collection = 0;
      status = NotesOpenView(db, db, view, 0, 0, &collection, nullptr, nullptr, nullptr, nullptr);
      if (status == 0) NotesCloseView(collection);
    } else if (i % 5 == 0) {
      NotesHandle opened = 0;
      status = NotesStandInOpenNoteQuiet(db, note, &opened);
      if (status == 0) NotesCloseNote(opened);
    } else {
      NotesHandle memory = 0;
      status = NotesAllocateMemory(0, 16, &memory);
      if (status == 0) NotesFreeMemory(memory);
    }
    if (status != 0) {
      ADD_FAILURE() << "handle " << i << " of " << count << " could not be had: status " << status;
      return false;
    }
  }
  return true;
}

// While alive, handles of the kinds other than collections take values up
// to `limit` only (StandInHandleLimit). TakeAll then holds every free value
// up to the limit with a memory block, so that nothing else can be had
// until Free gives one back.
class ScarceHandles {
 public:
  explicit ScarceHandles(uint32_t limit) : limit_(limit) {
    NotesStandInSetIniText("StandInHandleLimit", std::to_string(limit).c_str());
  }
  ~ScarceHandles() {
    for (NotesHandle block : blocks_) NotesFreeMemory(block);
    NotesStandInSetIniText("StandInHandleLimit", nullptr);
  }
  ScarceHandles(const ScarceHandles &) = delete;
  ScarceHandles &operator=(const ScarceHandles &) = delete;

  // Holds every free value up to the limit; how many it took. An allocator
  // that hands out more values than the limit allows fails the test.
  size_t TakeAll() {
    size_t taken = 0;
    for (;;) {
      NotesHandle block = 0;
      if (NotesAllocateMemory(0, 1, &block) != 0) break;
      blocks_.push_back(block);
      ++taken;
      if (block > limit_ || taken > limit_) {
        ADD_FAILURE() << "handle " << block << " beyond the limit " << limit_;
        break;
      }
    }
    return taken;
  }

  // Lifts the limit; the blocks stay.
  void Lift() { NotesStandInSetIniText("StandInHandleLimit", nullptr); }

  // Gives back the value one of TakeAll's blocks holds; false when none does.
  bool Free(NotesHandle value) {
    auto it = std::find(blocks_.begin(), blocks_.end(), value);
    if (it == blocks_.end()) return false;
    NotesFreeMemory(*it);
    blocks_.erase(it);
    return true;
  }

  const std::vector<NotesHandle> &held() const { return blocks_; }

 private:
  uint32_t limit_;
  std::vector<NotesHandle> blocks_;
};

}  // namespace vortan_test
