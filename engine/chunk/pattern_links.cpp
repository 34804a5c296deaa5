// Regular-expression links: RegexLink and its four variants compile the
// pattern, stage the template and the property string, and let the engine's
// pattern action turn every match in the chunk's text into a link, a pop-up,
// highlighted or replaced text, or a list of matches.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "chunk/matching_run.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/chunk_tables.h"
#include "corvel/database_helpers.h"
#include "corvel/memory_tracker.h"
#include "corvel/messages.h"
#include "corvel/regex_pattern.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "foundation/format_text.h"
#include "process/action_support.h"

using namespace corvel;

namespace {

constexpr size_t kTimeTextSize = 80;
constexpr size_t kTimeRangeTextSize = 163;

// Gives the method name used in user messages. Any code not matched here is reported as
// RegexHighlight.
const char *RegexMethodName(uint16_t code) {
  switch (code) {
    case kRegexKeywords: return "RegexKeywords";
    case kRegexLink: return "RegexLink";
    case kRegexPopup: return "RegexPopup";
    case kRegexReplace: return "RegexReplace";
    default: return "RegexHighlight";
  }
}

// Appends one entry (with the separator before every entry but the first);
// false, with nothing added, when it does not fit whole.
bool AppendEntry(char *output, size_t capacity, size_t *used, const char *text, size_t length) {
  // Example: used 5, length 3, capacity 10 needs 5 + 1 + 3 + 1 = 10 bytes and fits, which leaves
  // used at 9 with the terminator at index 9.
  const size_t separator = *used > 0 ? 1 : 0;
  if (*used + separator + length + 1 > capacity) return false;
  if (separator != 0) output[(*used)++] = ';';
  std::memcpy(output + *used, text, length);
  *used += length;
  output[*used] = '\0';
  return true;
}

}  // namespace

namespace corvel {

// The value is a 2-byte type word followed by its data. The return is the number of characters
// written; short input and unhandled types give an empty string.
size_t FormulaValueText(const char *value, size_t length, char *output, size_t capacity) {
  if (output == nullptr || capacity == 0) return 0;
  output[0] = '\0';
  if (value == nullptr || length < 2) return 0;
  const uint16_t type = ReadU16(value, 0);
  const char *data = value + 2;
  const size_t size = length - 2;
  switch (type) {
    case NOTES_TYPE_TEXT:
      return BoundedCopyN(output, capacity, data, size);
    case NOTES_TYPE_TEXT_LIST: {
      size_t used = 0;
      ExtractTextList(data, output, capacity, ";", &used);
      return used;
    }
    case NOTES_TYPE_NUMBER:
    case NOTES_TYPE_NUMBER_LIST: {
      // A number list has a 4-byte header whose first word is the count. An empty list gives
      // nothing, and only the first number is written.
      const size_t at = type == NOTES_TYPE_NUMBER ? 0 : 4;
      if (type == NOTES_TYPE_NUMBER_LIST && (size < 4 || ReadU16(data, 0) == 0)) return 0;
      if (size < at + sizeof(double)) return 0;
      double number = 0;
      std::memcpy(&number, data + at, sizeof number);
      char text[32];
      return BoundedCopy(output, capacity, FormatGeneral(number, text));
    }
    case NOTES_TYPE_TIME: {
      if (size < sizeof(NotesTime)) return 0;
      NotesTime time{};
      std::memcpy(&time, data, sizeof time);
      char text[kTimeTextSize] = {};
      uint16_t textLength = 0;
      // Passing one byte less than the buffer keeps the final byte zero. A failed conversion gives
      // an empty result.
      if (NotesTimeToText(nullptr, nullptr, &time, text, sizeof text - 1, &textLength) != 0) return 0;
      return BoundedCopyN(output, capacity, text, textLength);
    }
    case NOTES_TYPE_TIME_LIST: {
      if (size < 4) return 0;
      const uint16_t times = ReadU16(data, 0);
      const uint16_t ranges = ReadU16(data, 2);
      size_t used = 0;
      const char *at = data + 4;
      const char *end = data + size;
      // Both loops are bounded by the stated counts and by the end of the data, so a truncated
      // list stops early. Ranges follow all the times.
      for (uint16_t i = 0; i < times && at + sizeof(NotesTime) <= end; ++i, at += sizeof(NotesTime)) {
        NotesTime time{};
        std::memcpy(&time, at, sizeof time);
        char text[kTimeTextSize] = {};
        uint16_t textLength = 0;
        if (NotesTimeToText(nullptr, nullptr, &time, text, sizeof text - 1, &textLength) != 0) continue;
        // Entries that fail to convert are skipped. The first entry that does not fit whole ends
        // the text with what was already appended.
        if (!AppendEntry(output, capacity, &used, text, textLength)) return used;
      }
      for (uint16_t i = 0; i < ranges && at + sizeof(NotesTimePair) <= end; ++i, at += sizeof(NotesTimePair)) {
        NotesTimePair pair{};
        std::memcpy(&pair, at, sizeof pair);
        char text[kTimeRangeTextSize] = {};
        uint16_t textLength = 0;
        if (NotesTimeRangeToText(nullptr, nullptr, &pair, text, sizeof text - 1, &textLength) != 0) continue;
        if (!AppendEntry(output, capacity, &used, text, textLength)) return used;
      }
      return used;
    }
    default:
      return 0;
  }
}

}  // namespace corvel

namespace {

// What RegexLink stages for its engine call, released on every way out: the
// compiled pattern, the property string (given or computed), the result
// buffer of RegexKeywords, and the options it changes on the item and chunk.
class RegexRun {
 public:
  explicit RegexRun(ZarnoRTChunk *chunk) : chunk_(chunk), data_(chunk->session->data) {}
  // The pattern pointer is cleared from the chunk state before pattern_ frees the expression, so
  // the state never points to a freed pattern. The property formula is stopped, and
  // currentProperties is cleared only when this run set it.
  ~RegexRun() {
    if (chunk_->state != nullptr) chunk_->state->compiledPattern = nullptr;
    if (data_ != nullptr) {
      if (data_->matchFormulas[1] != 0) {
        NotesStopFormula(data_->matchFormulas[1]);
        data_->matchFormulas[1] = 0;
      }
      if (properties_ != nullptr) data_->currentProperties = nullptr;
    }
    if (properties_ != nullptr) ZarnoDeallocate(chunk_->session, properties_);
    if (result_ != nullptr) ZarnoDeallocate(chunk_->session, result_);
  }
  RegexRun(const RegexRun &) = delete;
  RegexRun &operator=(const RegexRun &) = delete;

  char *TakeResultBuffer() {
    // Holds kWorkBufferSize bytes for RegexKeywords' matches. Null when allocation fails.
    result_ = static_cast<char *>(ZARNO_ALLOCATE(chunk_->session, kWorkBufferSize, 1));
    return result_;
  }
  const char *result() const { return result_; }
  // The compiled expression, in the chunk state for the engine's action.
  void TakePattern(std::unique_ptr<DocumentRegex> pattern) {
    pattern_ = std::move(pattern);
    // Needs chunk_->state to be non-null, which RegexLink checks before it builds the run.
    chunk_->state->compiledPattern = pattern_.get();
  }

  // The property string of the run: a copy of the given text, or the value
  // of the given formula computed on the item's note.
  ZarnoStatus TakeProperties(const char *properties) {
    if (data_ == nullptr) return kStatusNoMemory;
    // Cleared first, so an empty, failed or formula-less call leaves no properties from an earlier
    // run.
    data_->currentProperties = nullptr;
    if (properties == nullptr || properties[0] == '\0') return kOk;
    if (!IsFormulaText(properties)) {
      properties_ = ZARNO_ALLOCATE_STRING(chunk_->session, properties, 0);
      if (properties_ == nullptr) return kStatusNoMemory;
      data_->currentProperties = properties_;
      return kOk;
    }
    // On a compile failure the chunk keeps the Notes status and the session cache time is reset
    // before the error is returned.
    if (const NotesStatus status = StartFormula(properties, &data_->matchFormulas[1])) {
      ShowUserMessageFormat(chunk_->session, "CORVEL: Regex properties formula failed to compile.");
      chunk_->status = status;
      data_->cacheTime = 0;
      return kErrorNotConverted;
    }
    if (data_->matchFormulas[1] == 0) return kOk;  // blanks only: nothing to run
    NotesHandle value = 0;
    uint16_t valueLength = 0;
    if (NotesEvaluateFormula(data_->matchFormulas[1], chunk_->item->noteHandle, &value, &valueLength, nullptr,
                             nullptr, nullptr) != 0) {
      return kOk;  // an evaluation error leaves the run without properties
    }
    // When the allocation fails the formula value is still freed and kStatusNoMemory is returned.
    properties_ = static_cast<char *>(ZARNO_ALLOCATE(chunk_->session, kWorkBufferSize, 1));
    if (properties_ != nullptr) {
      FormulaValueText(static_cast<const char *>(NotesLockMemory(value)), valueLength, properties_,
                       kWorkBufferSize);
      NotesUnlockMemory(value);
      data_->currentProperties = properties_;
    }
    NotesFreeMemory(value);
    return properties_ != nullptr ? kOk : kStatusNoMemory;
  }

 private:
  ZarnoRTChunk *chunk_;
  SessionData *data_;
  char *properties_ = nullptr;  // tracked, owned
  char *result_ = nullptr;      // tracked, owned
  std::unique_ptr<DocumentRegex> pattern_;
};

}  // namespace

ZarnoStatus ZarnoRTChunk::RegexLink(const char *pattern, const char *linkTemplate, const char *properties,
                                    uint16_t code) {
  // Codes outside kRegexHighlight to kRegexReplace fall back to highlighting.
  if (code < kRegexHighlight || code > kRegexReplace) code = kRegexHighlight;
  const char *name = RegexMethodName(code);
  if (item == nullptr || item->context == nullptr || state == nullptr || session->data == nullptr) {
    return kStatusNotFound;
  }
  if (pattern == nullptr || pattern[0] == '\0') {
    ShowUserMessageFormat(session, "CORVEL: %s method passed an invalid regular expression.", name);
    return kErrorBadArgument;
  }
  // The engine reads the template from text area 3: a longer one would be cut
  // and build wrong links.
  if (linkTemplate != nullptr && strnlen(linkTemplate, kTextAreaSize) >= kTextAreaSize) {
    ShowUserMessageFormat(session, "CORVEL: %s method passed a template longer than %zu characters.", name,
                          kTextAreaSize - 1);
    return kErrorBadArgument;
  }
  // The run is built after the argument checks. Everything it stages is released on each return
  // below.
  RegexRun run(this);
  // Only RegexKeywords collects matches, so only it needs the result buffer.
  if (code == kRegexKeywords && run.TakeResultBuffer() == nullptr) return kStatusNoMemory;
  if (ZarnoStatus taken = run.TakeProperties(properties); taken != kOk) return taken;

  RegexError error;
  std::unique_ptr<DocumentRegex> compiled = DocumentRegex::Compile(pattern, &error);
  if (compiled == nullptr) {
    ShowUserMessageFormat(session, "Error in regex at offset %d: %s\n", static_cast<int>(error.offset),
                          error.message);
    return kStatusArgument;
  }
  run.TakePattern(std::move(compiled));

  // Reset so that the status read after the action is the one the action left.
  status = kOk;
  const uint16_t savedMerge = item->autoMergeText;
  // Wildcards and caching are saved and restored as well, although only autoMergeText is set here.
  // Any change the action makes to them is undone.
  const uint16_t savedWildcards = textWildcards;
  const uint16_t savedCache = item->cacheRecords;
  item->autoMergeText = 0;
  // A null template is staged as empty text. The length check above guarantees the copy is not
  // cut.
  BoundedCopy(session->textArea3, kTextAreaSize, linkTemplate != nullptr ? linkTemplate : "");
  AlterRichText(kActionRegexMatching, code, 0, 0, 0, pattern, run.result(), nullptr, nullptr);
  const ZarnoStatus result = status;

  item->autoMergeText = savedMerge;
  textWildcards = savedWildcards;
  item->cacheRecords = savedCache;
  // After a successful change the text is tidied when merging was on before the run, and written
  // back at once when the item does not cache records.
  if (result == kOk && code != kRegexKeywords) {
    if (savedMerge != 0) AlterRichText(kActionTextCleanup, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (item->cacheRecords == 0) item->Commit();
    status = result;
  }
  // The keyword list is copied even when the action failed, capped at kTextArea0Size - 1
  // characters, and its length is recorded for the caller.
  if (code == kRegexKeywords && run.result() != nullptr) {
    const size_t length = BoundedCopyN(session->textArea0, kTextArea0Size, run.result(),
                                       strnlen(run.result(), kTextArea0Size - 1));
    session->textArea0Length = static_cast<uint16_t>(length);
  }
  return result;
}

ZarnoStatus ZarnoRTChunk::RegexHighlight(const char *pattern, const char *linkTemplate, const char *properties) {
  return RegexLink(pattern, linkTemplate, properties, kRegexHighlight);
}

ZarnoStatus ZarnoRTChunk::RegexKeywords(const char *pattern, const char *linkTemplate, const char *properties) {
  return RegexLink(pattern, linkTemplate, properties, kRegexKeywords);
}

ZarnoStatus ZarnoRTChunk::RegexPopup(const char *pattern, const char *linkTemplate, const char *properties) {
  return RegexLink(pattern, linkTemplate, properties, kRegexPopup);
}

ZarnoStatus ZarnoRTChunk::RegexReplace(const char *pattern, const char *linkTemplate, const char *properties) {
  return RegexLink(pattern, linkTemplate, properties, kRegexReplace);
}
