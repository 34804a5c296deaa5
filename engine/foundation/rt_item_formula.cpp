// ZarnoRTItem: formula items of the note and its "$Header" / "$Footer" item.
//
// Each write replaces the items of its name through ReplaceItemValue: the new
// value is complete before the old items go, and a failed append puts them
// back.
#include <cstring>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/memory_tracker.h"
#include "corvel/messages.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"

namespace corvel {
namespace {

// The header record of "$Header" / "$Footer" (signature 0xFF8E).
constexpr uint16_t kHeaderSignature = 0xFF8E;
// Passed to NotesCanonicalSize to get the size of the record's fixed part, which the text follows.
constexpr uint16_t kHeaderStructureKind = 117;
// Byte offsets that ResetHeaderFooter writes into the record's fixed part.
struct HeaderLayout {
  static constexpr size_t kPitchAndFamily = 4;
  static constexpr size_t kFaceName = 5;
  static constexpr size_t kFaceNameSize = 32;  // NUL-terminated
  static constexpr size_t kFontId = 37;
  static constexpr size_t kTextLength = 41;    // WORD: text length + 1
};
constexpr uint8_t kPitchAndFamily = 0x20;

}  // namespace
}  // namespace corvel

using namespace corvel;

uint16_t ZarnoRTItem::GetFormulaItem(const char *name, char *buffer, size_t capacity) {
  // The buffer is emptied before any check, so each failure returns 0 with empty text.
  if (buffer != nullptr && capacity > 0) buffer[0] = '\0';
  if (buffer == nullptr || capacity == 0 || name == nullptr) return 0;
  uint16_t type = 0;
  NotesBlockRef value = {0, 0};
  uint32_t valueLength = 0;
  if (NotesFindItem(noteHandle, name, static_cast<uint16_t>(std::strlen(name)), nullptr, &type, &value,
                    &valueLength) != 0 ||
      type != NOTES_TYPE_FORMULA || valueLength <= kTypeWordSize) {
    return 0;
  }
  const char *locked = static_cast<const char *>(NotesLockMemory(value.pool));
  if (locked == nullptr) return 0;
  NotesHandle text = 0;
  uint16_t textLength = 0;
  const NotesStatus status = NotesDecompileFormula(locked + value.block + kTypeWordSize, 0, &text, &textLength);
  // Unlocked before the status is tested, so the value is unlocked on both paths.
  NotesUnlockMemory(value.pool);
  if (status != 0) return 0;
  size_t copied = 0;
  if (const char *source = static_cast<const char *>(NotesLockMemory(text))) {
    // The returned count is what BoundedCopyN copied, so a long formula comes back cut to fit the
    // buffer.
    copied = BoundedCopyN(buffer, capacity, source, textLength);
    NotesUnlockMemory(text);
  }
  NotesFreeMemory(text);
  return static_cast<uint16_t>(copied);
}

ZarnoStatus ZarnoRTItem::SetFormulaItem(const char *name, const char *formula, uint16_t length) {
  if (name == nullptr || name[0] == '\0') return kStatusArgument;
  const uint16_t nameLength = static_cast<uint16_t>(std::strlen(name));
  // A zero length deletes the item and reports success, whether or not the item existed.
  if (length == 0) {
    NotesDeleteItem(noteHandle, name, nameLength);
    return kOk;
  }
  NotesHandle compiled = 0;
  uint16_t compiledLength = 0;
  const NotesStatus status = NotesCompileFormula(nullptr, 0, formula, length, &compiled, &compiledLength, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
  // A compile error is shown to the user when there is a session, and the call fails with
  // kErrorBadArgument in errorCode.
  if (status != 0) {
    if (session != nullptr) ShowUserMessage(FormatStatusMessage(session, "Corvel: ", status));
    errorCode = kErrorBadArgument;
    return kStatusArgument;
  }
  if (compiled == 0 || compiledLength == 0) {
    // A formula of blanks only: nothing to run, so nothing to keep.
    NotesDeleteItem(noteHandle, name, nameLength);
    return kOk;
  }
  const char *bytes = static_cast<const char *>(NotesLockMemory(compiled));
  ZarnoStatus result = kStatusNoMemory;
  if (bytes != nullptr) {
    // The value is padded to PaddedRecordLength with zero bytes after the compiled formula.
    std::vector<char> value(PaddedRecordLength(compiledLength), 0);
    std::memcpy(value.data(), bytes, compiledLength);
    NotesUnlockMemory(compiled);
    // The item's kept flags go with the new value.
    result = ReplaceItemValue(noteHandle, name, KeptItemFlags(noteHandle, name), NOTES_TYPE_FORMULA, value.data(),
                              value.size());
  }
  NotesFreeMemory(compiled);
  return result;
}

// For the text "Page" the record is fixedSize + 5 bytes and the length WORD holds 5; the value
// written is padded to PaddedRecordLength.
ZarnoStatus ZarnoRTItem::ResetHeaderFooter(int header, const char *text, uint32_t fontId, const char *faceName) {
  const char *name = header != 0 ? "$Header" : "$Footer";
  if (text == nullptr) text = "";
  const size_t textLength = std::strlen(text);
  const size_t fixedSize = NotesCanonicalSize(kHeaderStructureKind);
  const size_t recordLength = fixedSize + textLength + 1;
  // The record keeps its length in a WORD; a longer text cannot be stored.
  if (fixedSize < HeaderLayout::kTextLength + 2 || recordLength > kMaxRecordLength) return kStatusArgument;

  const size_t valueLength = PaddedRecordLength(recordLength);
  char *record = static_cast<char *>(ZARNO_ALLOCATE(session, static_cast<uint32_t>(valueLength), 1));
  if (record == nullptr) return kStatusNoMemory;
  WriteU16(record, 0, kHeaderSignature);
  WriteU16(record, 2, static_cast<uint16_t>(recordLength));
  WriteU8(record, HeaderLayout::kPitchAndFamily, kPitchAndFamily);
  // The face name is cut to fit its 32 bytes.
  BoundedCopy(record + HeaderLayout::kFaceName, HeaderLayout::kFaceNameSize, faceName);
  WriteU32(record, HeaderLayout::kFontId, fontId);
  WriteU16(record, HeaderLayout::kTextLength, static_cast<uint16_t>(textLength + 1));
  std::memcpy(record + fixedSize, text, textLength);
  const ZarnoStatus status =
      ReplaceItemValue(noteHandle, name, KeptItemFlags(noteHandle, name), NOTES_TYPE_COMPOSITE, record, valueLength);
  // The record is freed here whatever ReplaceItemValue returned.
  ZarnoDeallocate(session, record);
  return status;
}
