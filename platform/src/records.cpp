// Walks over the composite-data records of a rich-text value or file.
#include "record_bytes.h"
#include "standin_internal.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>

using namespace standin;

namespace {

// Walks the records in data[start, end): each header in one of three forms
// (first WORD's high byte 0x00: WORD signature + DWORD length; 0xFF: WORD
// signature + WORD length; otherwise signature = low byte, length = high
// byte), each record followed by a pad byte when its length is odd. A record
// with signature or length 0, shorter than its header or running past the end
// is damaged: the walk ends with 3108 and its offset from data is logged.
NotesStatus WalkRecords(const char *data, size_t start, size_t end, NotesRecordCallback callback, void *context,
                        const char *what) {
  size_t pos = start;
  while (pos < end) {
    size_t remaining = end - pos;
    uint16_t signature = 0;
    size_t length = 0, header = 2;
    if (remaining >= 2) {
      uint16_t word = GetU16(data, pos);
      uint8_t high = static_cast<uint8_t>(word >> 8);
      if (high == 0x00) {
        header = 6;
        signature = word;
        if (remaining >= header) length = GetU32(data, pos + 2);
      } else if (high == 0xFF) {
        header = 4;
        signature = word;
        if (remaining >= header) length = GetU16(data, pos + 2);
      } else {
        signature = word & 0xFF;
        length = high;
      }
    }
    if (remaining < header || signature == 0 || length < header || length > remaining) {
      NotesLogMessage("standin: damaged record at offset %" PRIu64 " of %s", 0, static_cast<uint64_t>(pos), what);
      return NOTES_ERR_RECORD_DAMAGED;
    }
    NotesStatus status = callback(data + pos, signature, static_cast<uint32_t>(length), context);
    if (status != 0) return status;
    pos += length + (length & 1);
  }
  return 0;
}

}  // namespace

extern "C" {

NOTES_API NotesStatus NotesEnumerateRecords(NotesBlockRef value, uint32_t valueLength, NotesRecordCallback callback,
                                            void *context) {
  Guard guard(GlobalMutex());
  if (callback == nullptr) return Trace("NotesEnumerateRecords", NOTES_ERR_ARGUMENT);
  MemoryBlock *block = FindMemory(value.pool);
  if (block == nullptr) return Trace("NotesEnumerateRecords", NOTES_ERR_INVALID_HANDLE);
  if (static_cast<size_t>(value.block) + valueLength > block->size) return Trace("NotesEnumerateRecords", NOTES_ERR_ARGUMENT);
  // Records are handed out in place, so a caller may relate them to the value it locked.
  const char *data = block->data + value.block;
  if (valueLength < 2 || GetU16(data) != NOTES_TYPE_COMPOSITE) return Trace("NotesEnumerateRecords", NOTES_ERR_NOT_RICH_TEXT);
  return Trace("NotesEnumerateRecords", WalkRecords(data, 2, valueLength, callback, context, "a rich-text value"));
}

NOTES_API NotesStatus NotesEnumerateFileRecords(const char *fileName, NotesRecordCallback callback, void *context) {
  if (fileName == nullptr || callback == nullptr) return Trace("NotesEnumerateFileRecords", NOTES_ERR_ARGUMENT);
  std::string path = fileName;
  for (char &c : path)
    if (c == '\\') c = '/';
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return Trace("NotesEnumerateFileRecords", NOTES_ERR_FILE_OPEN);
  std::string bytes;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, n);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return Trace("NotesEnumerateFileRecords", NOTES_ERR_FILE_IO);
  // The form CopyRTItemToFile writes: WORD 1, then the records back to back.
  if (bytes.size() < 2 || GetU16(bytes.data()) != NOTES_TYPE_COMPOSITE)
    return Trace("NotesEnumerateFileRecords", NOTES_ERR_CDFILE_FORMAT);
  std::string what = "file " + path;
  return Trace("NotesEnumerateFileRecords", WalkRecords(bytes.data(), 2, bytes.size(), callback, context, what.c_str()));
}

}  // extern "C"
