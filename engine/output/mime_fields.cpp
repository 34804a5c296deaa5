// Texts of a MIME message taken from the note: item values as header text,
// a directory look-up for the From address, and the note's existing MIME
// part items written out as a message.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/database_helpers.h"
#include "corvel/mime.h"
#include "corvel/status.h"
#include "foundation/format_text.h"
#include "mime_internal.h"
#include "notes_standin.h"

namespace {

// This status, like kStatusItemNotFound, ends the item walk without error.
constexpr ZarnoStatus kWalkEnd = 772;
constexpr size_t kTimeTextSize = 80;
// Every item value begins with its 2-byte data-type word, which is skipped here.
constexpr uint16_t kTypeWordSize = 2;

// A failed conversion gives an empty text; the length is clamped below the buffer size.
std::string TimeText(const NotesTime &time) {
  char text[kTimeTextSize] = {};
  uint16_t length = 0;
  if (NotesTimeToText(nullptr, nullptr, &time, text, sizeof text, &length) != 0) return {};
  return std::string(text, length < sizeof text ? length : sizeof text - 1);
}

// One item's value as header text.
std::string ValueText(const char *data, uint32_t length, uint16_t type, const char *listSeparator,
                      const char *missing) {
  // A length under the type word gives a size of 0, so each case sees no bytes rather than a
  // wrapped size.
  const char *value = data + kTypeWordSize;
  const size_t size = length >= kTypeWordSize ? length - kTypeWordSize : 0;
  switch (type) {
    case NOTES_TYPE_TEXT: return std::string(value, size);
    case NOTES_TYPE_TEXT_LIST: {
      // The room allows for separators being longer than the list's own length words. Example: a
      // 100-byte list gets 406 bytes. A failed extraction gives an empty text.
      std::vector<char> joined(size + 256 + size / 2);
      size_t made = 0;
      if (::ExtractTextList(value, joined.data(), joined.size(), listSeparator, &made) != 0) return {};
      return std::string(joined.data(), made);
    }
    case NOTES_TYPE_RFC822_TEXT: {
      // The native part stands behind the 14-byte descriptor.
      if (size < 14) return {};
      // The native length sits at offset 6 of the descriptor and is clamped to the bytes after it.
      // Example: size 30 and native 40 gives 16 bytes.
      size_t native = corvel::ReadU16(value, 6);
      return std::string(value + 14, native < size - 14 ? native : size - 14);
    }
    case NOTES_TYPE_TIME: {
      if (size < sizeof(NotesTime)) return {};
      NotesTime time;
      std::memcpy(&time, value, sizeof time);
      return TimeText(time);
    }
    case NOTES_TYPE_TIME_LIST: {
      if (size < 4) return {};
      const size_t times = corvel::ReadU16(value, 0), ranges = corvel::ReadU16(value, 2);
      // Unless every time and range fits, the whole list gives an empty text; nothing partial is
      // returned.
      if (4 + times * sizeof(NotesTime) + ranges * sizeof(NotesTimePair) > size) return {};
      std::string text;
      const char *at = value + 4;
      for (size_t i = 0; i < times; ++i, at += sizeof(NotesTime)) {
        NotesTime time;
        std::memcpy(&time, at, sizeof time);
        text += (text.empty() ? "" : listSeparator) + TimeText(time);
      }
      for (size_t i = 0; i < ranges; ++i, at += sizeof(NotesTimePair)) {
        NotesTimePair range;
        std::memcpy(&range, at, sizeof range);
        char buffer[2 * kTimeTextSize] = {};
        uint16_t made = 0;
        if (NotesTimeRangeToText(nullptr, nullptr, &range, buffer, sizeof buffer, &made) == 0)
          text += (text.empty() ? "" : listSeparator) + std::string(buffer, made < sizeof buffer ? made : 0);
      }
      return text;
    }
    case NOTES_TYPE_NUMBER:
    case NOTES_TYPE_NUMBER_LIST: {
      // For a number list only the first number is written, found after the list's 4-byte head.
      const size_t offset = type == NOTES_TYPE_NUMBER ? 0 : 4;
      if (size < offset + sizeof(double)) return {};
      double number = 0;
      std::memcpy(&number, value + offset, sizeof number);
      char text[32];
      return corvel::FormatGeneral(number, text);
    }
    default: return missing != nullptr ? missing : "";
  }
}

}  // namespace

namespace corvel {

// Every item of the name is read in turn, so duplicate items give one text each, in order. A value
// that cannot be locked leaves an empty text in its slot, which keeps positions matched to items.
ZarnoStatus FieldValueTexts(NotesHandle note, const char *itemName, const char *listSeparator, const char *missing,
                            std::vector<std::string> *texts) {
  texts->clear();
  if (note == 0 || itemName == nullptr) return kStatusArgument;
  const char *list = listSeparator != nullptr ? listSeparator : "";
  NotesBlockRef item{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  const uint16_t nameLength = static_cast<uint16_t>(std::strlen(itemName));
  NotesStatus status = NotesFindItem(note, itemName, nameLength, &item, &type, &value, &length);
  while (status == 0) {
    texts->emplace_back();
    const char *data = static_cast<const char *>(NotesLockMemory(value.pool));
    if (data != nullptr) {
      texts->back() = ValueText(data + value.block, length, type, list, missing);
      NotesUnlockMemory(value.pool);
    }
    // The next search starts after the item just read.
    NotesBlockRef previous = item;
    status = NotesFindNextItem(note, previous, itemName, nameLength, &item, &type, &value, &length);
  }
  if (status == kStatusItemNotFound || status == kWalkEnd) return 0;
  return static_cast<ZarnoStatus>(status);
}

}  // namespace corvel

ZarnoStatus GenerateBufferFromFieldValue(NotesHandle note, const char *itemName, const char *prefix,
                                         const char *listSeparator, const char *itemSeparator, const char *missing,
                                         char *output, size_t capacity) {
  // The output is emptied before the note and name are checked, so any call with a usable buffer
  // leaves a string in it.
  if (output == nullptr || capacity == 0) return corvel::kStatusArgument;
  output[0] = '\0';
  if (note == 0 || itemName == nullptr) return corvel::kStatusArgument;
  std::vector<std::string> values;
  const ZarnoStatus status = corvel::FieldValueTexts(note, itemName, listSeparator, missing, &values);
  std::string text;
  // Example: texts "a" and "b", prefix "> " and separator ", " give "> a, > b". The walk's status
  // is returned even when some texts were joined.
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0 && itemSeparator != nullptr) text += itemSeparator;
    if (prefix != nullptr) text += prefix;
    text += values[i];
  }
  corvel::BoundedCopyN(output, capacity, text.data(), text.size());
  return status;
}

ZarnoStatus LookupKeynameForUser(const char *server, const char *view, const char *item, const char *name,
                                 char *output, size_t size) {
  if (output == nullptr || size == 0 || name == nullptr || view == nullptr || item == nullptr)
    return corvel::kStatusArgument;
  // The output holds the input name first, so every later failure leaves the name itself as the
  // answer.
  corvel::BoundedCopy(output, size, name);
  NotesHandle result = 0;
  if (NotesLookupNames(server, 0, 1, view, 1, name, 1, item, &result) != 0 || result == 0)
    return corvel::kStatusBadDefinition;
  std::vector<char> value(size);
  // The lookup value call takes a 16-bit size, so the room is clamped to 0xFFFF.
  const uint16_t room = static_cast<uint16_t>(size < 0xFFFF ? size : 0xFFFF);
  const uint16_t made = NotesGetLookupValue(result, 0, value.data(), room);
  NotesFreeMemory(result);
  if (made == 0) return corvel::kStatusBadDefinition;
  corvel::BoundedCopyN(output, size, value.data(), made);
  return 0;
}

// The part's boundary, headers and body go out as one text; a short write gives kStatusArgument.
ZarnoStatus WriteMimePartItemValue(LSXLsiSession * /*session*/, NotesHandle note, NotesBlockRef /*item*/,
                                   NotesBlockRef value, uint32_t valueLength, FILE *stream) {
  corvel::MimePartView part;
  if (stream == nullptr || !corvel::ReadMimePartItem(value, valueLength, &part)) return corvel::kStatusArgument;
  // An attached body is read from the note itself: nothing goes to disk.
  if (ZarnoStatus status = corvel::ResolveMimePartBody(note, &part)) return status;
  const std::string text = part.boundary + part.headers + part.body;
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() ? 0 : corvel::kStatusArgument;
}

ZarnoStatus ExportMimePartsToFile(LSXLsiSession *session, NotesHandle note, const char *itemName, FILE *stream) {
  if (note == 0 || itemName == nullptr || stream == nullptr) return corvel::kStatusArgument;
  const ZarnoStatus status = corvel::ForEachMimePartItem(
      note, itemName, [&](NotesBlockRef item, NotesBlockRef value, uint32_t length) -> ZarnoStatus {
        const ZarnoStatus written = WriteMimePartItemValue(session, note, item, value, length, stream);
        // A part that is written answers kStatusItemNotFound rather than 0. That status, from this
        // callback or from the walk, becomes 0 below, and any other write status is returned.
        return written != 0 ? written : corvel::kStatusItemNotFound;
      });
  return status == corvel::kStatusItemNotFound ? 0 : status;
}
