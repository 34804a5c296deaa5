// The replace action outside the text: ReplaceTextQuick's replacements in
// hotspot data, hide-when formulas, buttons, section titles and URL
// resources, each chosen by the call's scope.
#include <cstring>

#include "corvel/buffer_search.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/memory_tracker.h"
#include "corvel/record_copy.h"
#include "corvel/session.h"
#include "process/pattern_actions.h"

using namespace corvel;

namespace {

constexpr uint16_t kHotspotTypePopup = 1;
constexpr uint16_t kHotspotTypeFormula = 3;
constexpr uint16_t kHotspotTypeLink = 11;
constexpr uint16_t kHotspotTypeMouseOver = 22;
constexpr uint32_t kHotspotFormulaFlag = 0x0010;
constexpr uint32_t kHotspotUrlFlag = 0x1000;
constexpr uint32_t kHotspotKeepLengthFlag = 0x10000;  // cleared when the data changes length
constexpr size_t kHideFormulaAt = 14;
constexpr uint32_t kResourceFlagFormula = 0x0001;  // the URL text is a compiled formula
constexpr size_t kBarFlags = 4;
constexpr uint32_t kBarFormulaTitle = 0x2000;
constexpr uint32_t kBarLaterTitle = 0x4000000;  // the title starts at 14 instead of 12
constexpr size_t kBarTitleAt = 12;
constexpr size_t kBarLaterTitleAt = 14;
constexpr size_t kButtonTextAt = 16;

// Owns a tracked block for the call.
struct Block {
  Block(LSXLsiSession *session, size_t size) : session(session), block(ZARNO_ALLOCATE_BLOCK(session, size, 0)) {}
  ~Block() {
    if (block != nullptr) ZarnoDeallocateBlock(session, block);
  }
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;
  char *data() const { return block != nullptr ? static_cast<char *>(block->data) : nullptr; }
  LSXLsiSession *session;
  TrackedBlock *block;
};

// The replaced text of text[0, length) into `output` (kMaxRecordLength
// bytes); false when nothing matched or when the result would not fit a
// record, which leaves the record as it was rather than storing a cut text.
bool ReplaceText(ChunkProcessState *state, const char *text, size_t length, char *output, size_t *outputLength) {
  if (length > 0xFFFF) return false;
  const ReplaceOptions options = ReplaceOptionsOf(state);
  bool truncated = false;
  const NotesHandle charset = WorkAreaOf(state) != nullptr ? WorkAreaOf(state)->charsetInfo : 0;
  *outputLength = ReplaceStringInText(text, static_cast<uint16_t>(length), options, charset, output,
                                      kMaxRecordLength, nullptr, 0, &truncated);
  if (truncated) return false;
  return *outputLength != length || std::memcmp(output, text, length) != 0;
}

// The same for a compiled formula: its text is replaced and compiled again;
// a formula that does not decompile or compile stays as it was.
bool ReplaceFormula(ChunkProcessState *state, const char *formula, char *output, size_t *outputLength) {
  NotesHandle source = 0;
  uint16_t sourceLength = 0;
  if (NotesDecompileFormula(formula, 0, &source, &sourceLength) != 0) return false;
  Block text(state->session, kMaxRecordLength);
  size_t textLength = 0;
  bool changed = false;
  if (text.data() != nullptr) {
    changed = ReplaceText(state, static_cast<const char *>(NotesLockMemory(source)), sourceLength, text.data(),
                          &textLength);
    NotesUnlockMemory(source);
  }
  NotesFreeMemory(source);
  if (!changed || textLength > 0xFFFF) return false;
  NotesHandle compiled = 0;
  uint16_t compiledLength = 0;
  NotesStatus error = 0;
  if (NotesCompileFormula(nullptr, 0, text.data(), static_cast<uint16_t>(textLength), &compiled, &compiledLength,
                          &error, nullptr, nullptr, nullptr, nullptr) != 0) {
    return false;
  }
  if (compiled == 0) return false;  // blanks only: the record keeps its formula
  std::memcpy(output, NotesLockMemory(compiled), compiledLength);
  NotesUnlockMemory(compiled);
  NotesFreeMemory(compiled);
  *outputLength = compiledLength;
  return true;
}

// Writes the record with its part [at, at + partLength) replaced by the new
// part, the length word (and for hotspots the data length word) set, and
// drops the original.
ZarnoStatus WriteRebuilt(const RecordStep &step, size_t at, size_t partLength, const char *part, size_t newLength) {
  const size_t total = step.size() - partLength + newLength;
  if (total > kMaxRecordLength) return kOk;  // stays as it was
  Block rebuilt(step.state->session, total + 1);
  if (rebuilt.data() == nullptr) return kStatusNoMemory;
  char *record = rebuilt.data();
  std::memcpy(record, step.bytes(), at);
  std::memcpy(record + at, part, newLength);
  std::memcpy(record + at + newLength, step.bytes() + at + partLength, step.size() - at - partLength);
  WriteU16(record, 2, static_cast<uint16_t>(total));
  if (step.signature == CDHOTSPOTBEGIN || step.signature == CDPOPUPHOTSPOTBEGIN) {
    // The data's own tail (a URL's NUL and padding) stays after the new part.
    const size_t oldData = ReadU16(step.bytes(), CDHotspotBeginLayout::kDataLength);
    WriteU16(record, CDHotspotBeginLayout::kDataLength, static_cast<uint16_t>(oldData - partLength + newLength));
    if (newLength != partLength) {
      WriteU32(record, CDHotspotBeginLayout::kFlags,
               ReadU32(record, CDHotspotBeginLayout::kFlags) & ~kHotspotKeepLengthFlag);
    }
  }
  if (step.signature == CDRESOURCE) {
    const size_t oldText = ReadU16(step.bytes(), CDResourceLayout::kFirstLength);
    WriteU16(record, CDResourceLayout::kFirstLength, static_cast<uint16_t>(oldText - partLength + newLength));
  }
  const ZarnoStatus status = CopyCDUpdated(record, step.signature, static_cast<uint32_t>(total), &step.state->writer);
  step.Drop();
  MarkModified(step.state);
  return status;
}

ZarnoStatus ReplacePart(const RecordStep &step, size_t at, size_t partLength, bool formula) {
  if (at + partLength > step.size()) return kOk;
  Block replaced(step.state->session, kMaxRecordLength);
  if (replaced.data() == nullptr) return kStatusNoMemory;
  size_t newLength = 0;
  const char *part = step.bytes() + at;
  const bool changed = formula ? ReplaceFormula(step.state, part, replaced.data(), &newLength)
                               : ReplaceText(step.state, part, partLength, replaced.data(), &newLength);
  if (!changed) return kOk;
  return WriteRebuilt(step, at, partLength, replaced.data(), newLength);
}

}  // namespace

namespace corvel::patterns {

// Actions 2392 and 2399 on the records outside the text, by scope (word3).
ZarnoStatus ReplaceOutsideText(const RecordStep &step) {
  ChunkProcessState *state = step.state;
  const uint16_t scope = state->word3;
  if (state->text2 == nullptr || state->text2[0] == '\0') return kOk;
  switch (step.signature) {
    case CDHOTSPOTBEGIN:
    case CDPOPUPHOTSPOTBEGIN: {
      if (step.size() < CDHotspotBeginLayout::kSize) return kOk;
      const uint16_t type = ReadU16(step.bytes(), CDHotspotBeginLayout::kType);
      const uint32_t flags = ReadU32(step.bytes(), CDHotspotBeginLayout::kFlags);
      const size_t dataLength = std::min<size_t>(ReadU16(step.bytes(), CDHotspotBeginLayout::kDataLength),
                                                 step.size() - CDHotspotBeginLayout::kData);
      if (dataLength == 0) return kOk;
      const bool isFormula = type == kHotspotTypeFormula || (flags & kHotspotFormulaFlag) != 0;
      const bool isUrl = type == kHotspotTypeLink && (flags & kHotspotUrlFlag) != 0 && !isFormula;
      const bool plain = !isFormula && !isUrl &&
                         (type == kHotspotTypePopup || type == kHotspotTypeLink || type == kHotspotTypeMouseOver);
      if (isFormula && (scope & kReplaceScopeFormula) != 0) {
        return ReplacePart(step, CDHotspotBeginLayout::kData, dataLength, true);
      }
      if ((isUrl && (scope & kReplaceScopeUrl) != 0) || (plain && (scope & kReplaceScopeNonText) != 0)) {
        // A URL's data ends with its NUL and padding: only the text is replaced.
        const size_t textLength = strnlen(step.bytes() + CDHotspotBeginLayout::kData, dataLength);
        if (textLength == dataLength || !isUrl) return ReplacePart(step, CDHotspotBeginLayout::kData, dataLength, false);
        return ReplacePart(step, CDHotspotBeginLayout::kData, textLength, false);
      }
      return kOk;
    }
    case CDPABHIDE:
      if ((scope & kReplaceScopeHideWhen) == 0 || step.size() <= kHideFormulaAt) return kOk;
      return ReplacePart(step, kHideFormulaAt, step.size() - kHideFormulaAt, true);
    case CDBUTTON:
      if ((scope & kReplaceScopeNonText) == 0 || step.size() <= kButtonTextAt) return kOk;
      return ReplacePart(step, kButtonTextAt, step.size() - kButtonTextAt, false);
    case CDBAR: {
      if (step.size() <= kBarLaterTitleAt) return kOk;
      const uint32_t flags = ReadU32(step.bytes(), kBarFlags);
      const size_t at = (flags & kBarLaterTitle) != 0 ? kBarLaterTitleAt : kBarTitleAt;
      const bool formula = (flags & kBarFormulaTitle) != 0;
      if ((scope & (formula ? kReplaceScopeFormula : kReplaceScopeNonText)) == 0) return kOk;
      return ReplacePart(step, at, step.size() - at, formula);
    }
    case CDRESOURCE: {
      if ((scope & (kReplaceScopeNonText | kReplaceScopeUrl)) == 0 || step.size() < CDResourceLayout::kSize ||
          ReadU16(step.bytes(), CDResourceLayout::kType) != kResourceTypeURL) {
        return kOk;
      }
      const size_t at = CDResourceLayout::kSize + ReadU16(step.bytes(), CDResourceLayout::kServerHintLength) +
                        ReadU16(step.bytes(), CDResourceLayout::kFileHintLength);
      const size_t textLength = ReadU16(step.bytes(), CDResourceLayout::kFirstLength);
      // The URL text is the record's last part; the rest of the record stays.
      if (at + textLength > step.size()) return kOk;
      const bool formula = (ReadU32(step.bytes(), CDResourceLayout::kFlags) & kResourceFlagFormula) != 0;
      return ReplacePart(step, step.size() - textLength, textLength, formula);
    }
    default:
      return kOk;
  }
}

}  // namespace corvel::patterns
