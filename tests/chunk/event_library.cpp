// An event library for the event tests: ActOnText and QueryLinkData record
// what they are given, and EventLibraryRecord hands the record back.
#include <cstdio>
#include <string>

#include "notes_standin.h"

// The chunk's own type, so that the engine's calls through its procedure
// types match the functions' types exactly.
class ZarnoRTChunk;

namespace {
std::string g_record;
}

extern "C" {

NOTES_API uint16_t ActOnText(ZarnoRTChunk *chunk, const char *text, uint16_t length) {
  g_record = "text " + std::string(chunk != nullptr ? "chunk " : "none ") + std::string(text, length);
  return 0;
}

NOTES_API uint16_t QueryLinkData(ZarnoRTChunk *, uint16_t kind, const char *replicaText, uint16_t replicaLength,
                                 NotesTime *replica, NotesUnid *first, NotesUnid *second, const char *text1,
                                 uint16_t length1, const char *, uint16_t length2, const char *, uint16_t length3) {
  char line[256];
  std::snprintf(line, sizeof line, "link %u %.*s/%u %08x %08x %08x %08x %08x %08x %.*s %u %u", kind,
                static_cast<int>(replicaLength), replicaText != nullptr ? replicaText : "", replicaLength,
                replica->low, replica->high, first->fileLow, first->fileHigh, first->noteLow, second->noteHigh,
                static_cast<int>(length1), text1 != nullptr ? text1 : "", length2, length3);
  g_record = line;
  return 0;
}

NOTES_API uint16_t OtherName(ZarnoRTChunk *, const char *, uint16_t) {
  g_record = "other";
  return 0;
}

NOTES_API const char *EventLibraryRecord() { return g_record.c_str(); }

}  // extern "C"
