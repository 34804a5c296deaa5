// The chunk's events: the rendering callbacks ActOnText and QueryLinkData,
// the event libraries that provide them, and the six event strings that
// callers leave on a chunk for the link and field actions.
#include "corvel/chunk_events.h"

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "corvel/link_generators.h"
#include "corvel/rt_chunk.h"
#include "notes_standin.h"

namespace {

constexpr size_t kReplicaTextLength = 16;
constexpr size_t kSecondFormMinimum = 18;  // '_', one more character, then 16 digits
constexpr size_t kMaxTextLength = 0xFFFF;

uint16_t TextLength(const char *text) {
  return text != nullptr ? static_cast<uint16_t>(strnlen(text, kMaxTextLength)) : 0;
}

// The replica identity of a replica text: 16 digits without ':', or a text
// that starts with '_', holds ':' and carries the second word in its
// characters 3 to 10 and the first in 11 to 18.
NotesTime ReplicaOf(const char *text) {
  NotesReplicaId replica{};
  if (text != nullptr) {
    const size_t length = strnlen(text, kSecondFormMinimum + 1);
    if (length == kReplicaTextLength && std::strchr(text, ':') == nullptr) {
      corvel::ReplicaFromHex(text, &replica);
    } else if (length >= kSecondFormMinimum && text[0] == '_' && std::strchr(text, ':') != nullptr) {
      const std::string digits(text + 2, kReplicaTextLength);
      corvel::ReplicaFromHex(digits.c_str(), &replica);
    }
  }
  return NotesTime{replica.low, replica.high};
}

NotesUnid UnidOf(const char *text) {
  NotesUnid unid{};
  if (text != nullptr && strnlen(text, 33) == 32) corvel::UnidFromHex(text, &unid);
  return unid;
}

bool ValidSlot(uint16_t slot) { return slot >= 1 && slot <= corvel::kEventStringSlots; }

}  // namespace

void ZarnoRTChunk::RaiseActOnText(const char *text, uint16_t length) {
  if (state != nullptr && state->actOnText != nullptr) state->actOnText(this, text, length);
}

void ZarnoRTChunk::RaiseQueryLinkData(const char *unusedText, uint16_t unusedValue, uint16_t kind,
                                      const char *replicaText, const char *firstUnidText,
                                      const char *secondUnidText, const char *text1, const char *text2,
                                      const char *text3) {
  (void)unusedText;
  (void)unusedValue;
  if (state == nullptr || state->queryLinkData == nullptr) return;
  NotesTime replica = ReplicaOf(replicaText);
  NotesUnid first = UnidOf(firstUnidText);
  NotesUnid second = UnidOf(secondUnidText);
  state->queryLinkData(this, kind, replicaText, TextLength(replicaText), &replica, &first, &second, text1,
                       TextLength(text1), text2, TextLength(text2), text3, TextLength(text3));
}

void ZarnoRTChunk::SetEventRetString(uint16_t slot, const char *text, uint16_t length) {
  CleanupEventRetString(slot);
  if (!ValidSlot(slot)) {
    // The kind word never wraps below 0.
    if (eventKind > 0) --eventKind;
    return;
  }
  if (text == nullptr) return;
  // Never read past the text's own end.
  const size_t bytes = strnlen(text, length);
  char *copy = new char[bytes + 1];
  std::memcpy(copy, text, bytes);
  copy[bytes] = '\0';
  eventStrings[slot - 1] = copy;
}

void ZarnoRTChunk::CleanupEventRetString(uint16_t slot) {
  if (!ValidSlot(slot)) return;
  delete[] eventStrings[slot - 1];
  eventStrings[slot - 1] = nullptr;
}

ZarnoStatus LoadModuleForLibrary(const char *name, void **module) {
  if (module == nullptr || name == nullptr || name[0] == '\0') return corvel::kStatusBadDefinition;
  void *entry = nullptr;
  return NotesLoadLibrary(name, 0, module, &entry);
}

void ClearRTCHUNKEventsFromLibrary(ZarnoRTChunk *chunk) {
  if (chunk == nullptr || chunk->state == nullptr) return;
  chunk->state->actOnText = nullptr;
  chunk->state->queryLinkData = nullptr;
}

void LoadRTCHUNKEventFromLibrary(ZarnoRTChunk *chunk, void *module, const char *eventName,
                                 const char *procedureName) {
  if (chunk == nullptr || chunk->state == nullptr || module == nullptr || eventName == nullptr) return;
  const bool actOnText = strcasecmp(eventName, "ActOnText") == 0;
  const bool queryLinkData = strcasecmp(eventName, "QueryLinkData") == 0;
  if (!actOnText && !queryLinkData) return;
  // Without a procedure name the event's own name is looked up, spelled as
  // libraries export it whatever the caller's letter case.
  const char *own = actOnText ? "ActOnText" : "QueryLinkData";
  const char *name = procedureName != nullptr && procedureName[0] != '\0' ? procedureName : own;
  void *procedure = dlsym(module, name);
  if (actOnText) {
    chunk->state->actOnText = reinterpret_cast<ActOnTextProc>(procedure);
  } else {
    chunk->state->queryLinkData = reinterpret_cast<QueryLinkDataProc>(procedure);
  }
}
