// What the fuzz targets share: one scratch note for the whole run (the data
// directory of test_env.cpp is made before main() and removed at exit).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "corvel/memory_tracker.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "notes_standin.h"
#include "scratch_note.h"
#include "test_env.h"

namespace fuzz {

inline vortan_test::ScratchNote &Note() {
  static vortan_test::ScratchNote *note = [] {
    std::atexit(vortan_test::RemoveTestData);
    // The engine logs every damaged record it meets; a run meets millions.
    NotesStandInSetLogSink([](void *, const char *) {}, nullptr);
    return new vortan_test::ScratchNote;
  }();
  return *note;
}

// Replaces the note's items of the name by one item of the type holding the
// bytes (cut at the largest value an item holds). False when refused.
inline bool SetItem(const char *name, uint16_t type, const uint8_t *data, size_t size) {
  constexpr size_t kMaxValue = 65000;
  // Deleted values stay with the note until it is closed: a fresh note now
  // and then keeps them from filling the platform's memory.
  static unsigned calls = 0;
  if (++calls % 1000 == 0) Note().Renew();
  Note().Clear(name);
  if (size > kMaxValue) size = kMaxValue;
  return NotesAppendItem(Note().note(), 0, name, static_cast<uint16_t>(std::strlen(name)), type, data,
                         static_cast<uint32_t>(size)) == 0;
}

// Releases a buffer the engine allocated for the caller.
inline void Release(LSXLsiSession *session, char *text) {
  if (text != nullptr) ZarnoDeallocate(session, text);
}

}  // namespace fuzz
