// The whole text of an item: the characters of its text records, or the
// bytes of a file resource stored in its file records.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/record_retrieval.h"

using namespace corvel;

namespace {

// The records of a stored file ("$FileData"): the header gives the file's
// length, each segment a piece of its data.
constexpr uint16_t kFileSegment = 0x60;
constexpr uint16_t kFileHeader = 0x61;
constexpr size_t kSegmentDataLength = 6;   // WORD: bytes of data in this segment
constexpr size_t kSegmentData = 18;
constexpr size_t kHeaderFileLength = 8;    // DWORD
constexpr size_t kHeaderFixedPart = 12;

void Put(AllTextContext *context, const char *bytes, size_t count) {
  if (context->output != nullptr) {
    const size_t room = context->capacity > context->length ? context->capacity - context->length : 0;
    count = std::min(count, room);
    if (count > 0) std::memcpy(context->output + context->length, bytes, count);
  }
  context->length += count;
}

ZarnoStatus WalkOne(const ValueRecord &record, void *context) {
  return RetrieveAllText_OneCDRecord(record.data, record.signature, record.length,
                                     static_cast<AllTextContext *>(context));
}

// Runs one pass over every item of the name; *found tells whether there was
// one. 0 at the end of the items.
ZarnoStatus Pass(NotesHandle note, const char *name, AllTextContext *context, bool *found) {
  *found = false;
  const uint16_t nameLength = static_cast<uint16_t>(std::min<size_t>(std::strlen(name), UINT16_MAX));
  NotesBlockRef item{};
  NotesBlockRef value{};
  uint16_t type = 0;
  uint32_t valueLength = 0;
  NotesStatus status = NotesFindItem(note, name, nameLength, &item, &type, &value, &valueLength);
  while (status == 0) {
    *found = true;
    if (type != NOTES_TYPE_COMPOSITE) return kStatusArgument;
    const char *locked = static_cast<const char *>(NotesLockMemory(value.pool));
    if (locked == nullptr) return NOTES_ERR_INVALID_HANDLE;
    ZarnoStatus walked = WalkValueRecords(locked + value.block, valueLength, WalkOne, context, nullptr);
    NotesUnlockMemory(value.pool);
    if (walked == kStatusNotRichText) return kStatusArgument;
    if (walked != kOk) return walked;
    status = NotesFindNextItem(note, item, name, nameLength, &item, &type, &value, &valueLength);
  }
  return status == kStatusItemNotFound ? kOk : status;
}

}  // namespace

ZarnoStatus RetrieveAllText_OneCDRecord(const char *record, uint16_t signature, uint32_t length,
                                        AllTextContext *context) {
  if (record == nullptr || context == nullptr) return kOk;
  if (context->mode == 0) {
    if (signature == CDTEXT && length > CDTextLayout::kText) {
      Put(context, record + CDTextLayout::kText, length - CDTextLayout::kText);
    } else if (signature == CDPARAGRAPH && context->paragraphBlank != 0) {
      Put(context, " ", 1);
    }
    return kOk;
  }
  if (signature == kFileHeader && !context->headerSeen && length >= kHeaderFixedPart) {
    context->headerSeen = true;
    context->declaredLength = ReadU32(record, kHeaderFileLength);
  } else if (signature == kFileSegment && length > kSegmentData) {
    // A segment never gives more than it holds, whatever its length word says.
    const size_t held = std::min<size_t>(ReadU16(record, kSegmentDataLength), length - kSegmentData);
    Put(context, record + kSegmentData, held);
  }
  return kOk;
}

ZarnoStatus RetrieveAllText(NotesHandle note, const char *itemName, char **text, uint32_t *length, uint16_t mode,
                            uint16_t paragraphBlank) {
  if (text == nullptr || length == nullptr) return kStatusNoMemory;
  if (note == 0 || itemName == nullptr) return kStatusArgument;

  AllTextContext counting;
  counting.mode = mode;
  counting.paragraphBlank = paragraphBlank;
  bool found = false;
  ZarnoStatus status = Pass(note, itemName, &counting, &found);
  if (status != kOk) return status;
  if (!found) return kOk;

  // A stored file is as long as its header says, but never longer than the
  // data its segments hold.
  size_t total = counting.length;
  if (mode != 0) total = counting.headerSeen ? std::min(counting.declaredLength, counting.length) : 0;
  if (total > UINT32_MAX - 1) total = UINT32_MAX - 1;

  char *buffer = static_cast<char *>(std::malloc(total + 1));
  if (buffer == nullptr) return kStatusNoMemory;
  AllTextContext filling;
  filling.mode = mode;
  filling.paragraphBlank = paragraphBlank;
  filling.capacity = total;
  filling.output = buffer;
  status = Pass(note, itemName, &filling, &found);
  if (status != kOk) {
    std::free(buffer);
    return status;
  }
  const size_t filled = std::min(filling.length, total);
  buffer[filled] = '\0';
  *text = buffer;
  *length = static_cast<uint32_t>(filled);
  return kOk;
}
