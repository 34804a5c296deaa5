// The chunk's door to the engine (AlterRichText) and the chunk methods that
// do little more than choose an action code and pass their arguments.
#include <cstring>
#include <new>

#include "chunk/instance_survey.h"
#include "chunk/work_area.h"
#include "corvel/bounded.h"
#include "corvel/chunk_process.h"
#include "corvel/chunk_tables.h"
#include "corvel/database_helpers.h"
#include "corvel/memory_tracker.h"
#include "corvel/property_string.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/target_property_names.h"

using namespace corvel;

namespace {

// True only when the handle is nonzero, the name is non-null and NotesFindItem returns 0. The four
// null output pointers mean only the item's presence is checked, never its value.
bool ItemHasItem(NotesHandle note, const char *name) {
  if (note == 0 || name == nullptr) return false;
  return NotesFindItem(note, name, static_cast<uint16_t>(std::strlen(name)), nullptr, nullptr, nullptr, nullptr) == 0;
}

// Walks to the final clause of a definition chain; an empty chain gives null. AlterRichText parses
// a sub-definition under this clause, so the sub-definition narrows whatever the chunk's own chain
// already selects.
chunkdef_info *LastClauseOf(chunkdef_info *chain) {
  while (chain != nullptr && chain->next != nullptr) chain = chain->next;
  return chain;
}

// No text, or blanks only: no sub-definition at all.
bool IsBlank(const char *text) {
  // Only the space character counts as blank. For example "   " is blank, but a tab or any other
  // character makes the text a sub-definition to parse.
  if (text == nullptr) return true;
  while (*text == ' ') ++text;
  return *text == '\0';
}

// Both the length word and the first byte are reset, because readers such as GetText and GroupText
// prefer a nonzero length word over the text's NUL. Clearing only the byte would leave a stale
// length behind.
void ClearTextArea0(LSXLsiSession *session) {
  if (session == nullptr) return;
  session->textArea0Length = 0;
  session->textArea0[0] = '\0';
}

// The paragraph id that an earlier action left in the work area's first result word, or 0 when the
// chunk has no work area. The append methods read it right after a kActionPrepareAppend step and
// pass it on as word1.
uint16_t LastParagraphId(const ZarnoRTChunk *chunk) {
  const SessionData *data = WorkAreaOf(chunk);
  return data != nullptr ? data->operationResults[0] : 0;
}

// Does nothing when the chunk has no work area.
void SetLastParagraphId(ZarnoRTChunk *chunk, uint16_t id) {
  if (SessionData *data = WorkAreaOf(chunk)) data->operationResults[0] = id;
}

// A caller's property string for the duration of one attachment action, as
// the session's current property string.
class CurrentProperties {
 public:
  // status_ becomes kStatusNoMemory when there is no work area or the copy cannot be allocated,
  // and callers must check it before acting. A null or empty string leaves copy_ null and does not
  // touch currentProperties, so whatever was there stays in force.
  CurrentProperties(ZarnoRTChunk *chunk, const char *properties) : chunk_(chunk) {
    SessionData *data = WorkAreaOf(chunk);
    if (data == nullptr) {
      status_ = kStatusNoMemory;
      return;
    }
    if (properties != nullptr && properties[0] != '\0') {
      copy_ = ZARNO_ALLOCATE_STRING(chunk->session, properties, 0);
      if (copy_ == nullptr) {
        status_ = kStatusNoMemory;
        return;
      }
      data->currentProperties = copy_;
    }
  }
  // Clears currentProperties only when this object installed a copy. This keeps the session from
  // pointing at freed memory once the attachment action returns.
  ~CurrentProperties() {
    if (copy_ != nullptr) {
      ZarnoDeallocate(chunk_->session, copy_);
      if (SessionData *data = WorkAreaOf(chunk_)) data->currentProperties = nullptr;
    }
  }
  // Copying is refused so the allocated string has exactly one owner and is freed once.
  CurrentProperties(const CurrentProperties &) = delete;
  CurrentProperties &operator=(const CurrentProperties &) = delete;
  ZarnoStatus status() const { return status_; }

 private:
  ZarnoRTChunk *chunk_;
  char *copy_ = nullptr;
  ZarnoStatus status_ = kOk;
};

}  // namespace

// The single entry point for every chunk action. Each call starts from status kOk and reports
// through status, not through a return value. It refuses a chunk with no item, context or state,
// and an item that is absent from a note that is not being built in memory. It may narrow the
// chunk with a sub-definition. It then runs ProcessChunk, maps kStatusNothingDone to success, and
// saves the note when the item is set to auto-save.
void ZarnoRTChunk::AlterRichText(uint16_t action, uint16_t word1, uint16_t word2, uint16_t word3, uint16_t word4,
                                 const char *text1, const char *text2, const char *subDefinition,
                                 ZarnoRTChunk *sourceChunk) {
  status = kOk;
  if (item == nullptr || item->context == nullptr || state == nullptr) {
    status = kStatusNotFound;
    return;
  }
  // An item that is neither in the note nor being built in memory: there is
  // nothing to work on, and saying 0 would tell the caller it was done.
  if (item->context->recordSource != kRecordsInMemory && !ItemHasItem(item->noteHandle, item->itemName)) {
    status = kStatusNotFound;
    return;
  }

  // The chunk's flag is changed for the duration of this one call and restored below, so a
  // sub-definition never alters the chunk for later calls.
  const uint32_t savedSimple = state->simpleDefinition;
  chunkdef_info *extra = nullptr;
  if (!IsBlank(subDefinition)) {
    uint32_t simple = 0;
    extra = ParseDefinition(session, nullptr, LastClauseOf(state->chain), subDefinition, &simple);
    // Without its sub-definition the action would reach the whole chunk:
    // one that does not parse is the call's failure, and nothing is done.
    if (extra == nullptr) {
      status = kStatusBadDefinition;
      return;
    }
    // The narrowed definition counts as simple only when both parts are. For example, a saved
    // value of 1 with a sub-definition that parses with simple 0 gives 0.
    state->simpleDefinition = (savedSimple != 0 && simple != 0) ? 1 : 0;
  }

  ZarnoStatus result = ProcessChunk(this, item->noteHandle, item->itemName, action, word1, word2, word3, word4, text1,
                                    text2, 0, extra, sourceChunk);
  // Restoring the flag and freeing the parsed clauses come before the result is checked, so an
  // error return leaves the chunk's state as it was.
  state->simpleDefinition = savedSimple;
  FreeDefinitionChain(extra);

  // Any error other than kStatusNothingDone is passed to the caller, and the note is not saved.
  if (result != kOk && result != kStatusNothingDone) {
    status = result;
    return;
  }
  // The save depends on status, not on result. A kStatusNothingDone still in status skips the save
  // and is turned into kOk just below. The used notes are deleted only after NotesUpdateNote
  // succeeds.
  if (status == kOk && item->autoSave) {
    status = NotesUpdateNote(item->noteHandle, 1);
    if (status == kOk) DeleteUsedNotes(item->noteHandle, &item->context->usedNotes);
  }
  if (status == kStatusNothingDone) status = kOk;
}

// Both record numbers are zeroed first so no earlier positions are reused. When the note has a
// "$FILE" item, the record-positions action runs with kPropertyRemove before the chunk itself is
// removed. If that step fails, nothing is removed.
ZarnoStatus ZarnoRTChunk::Remove() {
  status = kOk;
  if (SessionData *data = WorkAreaOf(this)) {
    data->firstRecordNumber = 0;
    data->lastRecordNumber = 0;
  }
  if (item != nullptr && ItemHasItem(item->noteHandle, "$FILE")) {
    AlterRichText(kActionRecordPositions, kPropertyRemove, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (status != kOk) return status;
  }
  AlterRichText(kActionRemove, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

// A null font is a successful no-op. A nonzero includeButtons is passed to the engine as 1.
ZarnoStatus ZarnoRTChunk::ChangeFont(const char *font, const char *filter, int includeButtons) {
  if (font == nullptr) return kOk;
  AlterRichText(kActionChangeFont, includeButtons ? 1 : 0, 0, 0, 0, font, filter, nullptr, nullptr);
  return status;
}

// A null paragraph is a successful no-op. flag is cast to 16 bits, so only its low word reaches
// the action.
ZarnoStatus ZarnoRTChunk::ChangeParagraph(const char *paragraph, const char *filter, int flag) {
  if (paragraph == nullptr) return kOk;
  AlterRichText(kActionChangeParagraph, static_cast<uint16_t>(flag), 0, 0, 0, paragraph, filter, nullptr, nullptr);
  return status;
}

// A null string or a zero length does nothing and returns kOk.
ZarnoStatus ZarnoRTChunk::ChangeTable(char *properties, uint16_t length) {
  if (properties == nullptr || length == 0) return kOk;
  // The engine gets a copy cut at `length`; the caller's text stays as it is
  // (it may be read-only, or shorter than `length`).
  size_t available = strnlen(properties, length);
  // For example, properties "abc" with length 10 give available 3 and the copy "abc"; length 2
  // gives "ab".
  char *copy = new (std::nothrow) char[available + 1];
  if (copy == nullptr) return kStatusNoMemory;
  std::memcpy(copy, properties, available);
  copy[available] = '\0';
  AlterRichText(kActionChangeTable, 0, 0, 0, 0, copy, nullptr, nullptr, nullptr);
  delete[] copy;
  return status;
}

// Returns nothing; the outcome is left in status.
void ZarnoRTChunk::ConvertBitmaps(const char *options) {
  AlterRichText(kActionConvertBitmaps, 0, 0, 0, 0, options, nullptr, nullptr, nullptr);
}

// Returns nothing; the outcome is left in status.
void ZarnoRTChunk::ExpandPabDefs(const char *options) {
  AlterRichText(kActionExpandPabDefs, 0, 0, 0, 0, options, nullptr, nullptr, nullptr);
}

// Runs three actions in order, and each stops the export on failure. First the graphic storage is
// set to "inline" (word1 names the export action). Then bitmaps are converted. Only then is the
// graphic written to path. A null path is refused before status is touched.
ZarnoStatus ZarnoRTChunk::ExportGraphic(const char *path, const char *options) {
  if (path == nullptr) return kStatusBadDefinition;
  AlterRichText(kActionGraphicStorageWrite, kActionExportGraphic, 0, 0, 0, "inline", nullptr, nullptr, nullptr);
  if (status != kOk) return status;
  ConvertBitmaps("");
  if (status != kOk) return status;
  AlterRichText(kActionExportGraphic, 0, 0, 0, 0, path, options, nullptr, nullptr);
  return status;
}

// Text area 1 is seeded with "0", so an action that writes nothing there reads as "not in use".
// The answer is 1 only when the area holds exactly "1"; status is not consulted.
int ZarnoRTChunk::FontInUse(const char *font) {
  if (session == nullptr) return 0;
  BoundedCopy(session->textArea1, "0");
  AlterRichText(kActionFontInUse, 0, 0, 0, 0, font, nullptr, nullptr, nullptr);
  return std::strcmp(session->textArea1, "1") == 0 ? 1 : 0;
}

// Only the first letter of side is used, in either case. L gives 1, R gives 2, T gives 3 and B
// gives 4, so "bottom" gives 4; any other or null side gives 0. The returned pointer is the
// session's text area 0, which the next call overwrites.
char *ZarnoRTChunk::GetCellBorder(const char *side) {
  if (session == nullptr) return nullptr;
  ClearTextArea0(session);
  secondaryStatus = 0;
  uint16_t which = 0;
  switch (side != nullptr ? side[0] : '\0') {
    case 'B':
    case 'b':
      which = 4;
      break;
    case 'L':
    case 'l':
      which = 1;
      break;
    case 'R':
    case 'r':
      which = 2;
      break;
    case 'T':
    case 't':
      which = 3;
      break;
    default:
      break;
  }
  AlterRichText(kActionGetCellBorder, which, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return session->textArea0;
}

// Gives the 1-based position of the attribute in the list, compared without case, so "class" gives
// 3. An unknown or null attribute gives 0. The loop does not stop early, but the names are
// distinct, so at most one matches.
uint16_t corvel::HTMLAttributeNumber(const char *attribute) {
  static const char *const kAttributes[] = {"NAME", "ID", "CLASS", "STYLE", "TITLE", "OTHER"};
  uint16_t attributeNumber = 0;
  for (uint16_t i = 0; attribute != nullptr && i < 6; ++i) {
    if (AsciiCompareNoCase(attribute, kAttributes[i]) == 0) attributeNumber = static_cast<uint16_t>(i + 1);
  }
  return attributeNumber;
}

// The scope "Table" gives 1 and "Cell" gives 2, compared without case; any other scope gives 0. An
// unknown attribute returns the already cleared text area 0 without calling the engine.
char *ZarnoRTChunk::GetHTMLValue(const char *attribute, const char *scope) {
  if (session == nullptr) return nullptr;
  ClearTextArea0(session);
  secondaryStatus = 0;
  if (attribute == nullptr) return session->textArea0;
  uint16_t scopeNumber = 0;
  if (scope != nullptr && AsciiCompareNoCase(scope, "Table") == 0) scopeNumber = 1;
  if (scope != nullptr && AsciiCompareNoCase(scope, "Cell") == 0) scopeNumber = 2;
  const uint16_t attributeNumber = HTMLAttributeNumber(attribute);
  if (attributeNumber == 0) return session->textArea0;
  AlterRichText(kActionGetHTMLValue, attributeNumber, scopeNumber, 0, 0, attribute, nullptr, nullptr, nullptr);
  return session->textArea0;
}

// Text areas 0 and 1 are cleared first, so a property that the action does not fill reads as
// empty. The property name is turned into an id for the table target type.
char *ZarnoRTChunk::GetTableProperties(const char *property) {
  if (session == nullptr) return nullptr;
  ClearTextArea0(session);
  session->textArea1[0] = '\0';
  AlterRichText(kActionGetTableProperties, LookupPropertyID(kTargetTable, property), 0, 0, 0, nullptr, nullptr, nullptr,
                nullptr);
  return session->textArea0;
}

// With no property named, the whole answer the action left in text area 0 is returned. With a
// property named, "property=" is built in area 1 and ExtractProperty copies that property's value
// into area 2. Area 0 is then replaced by that value alone, or by empty text when the key is
// absent, and the length word is set to match.
char *ZarnoRTChunk::GetTargetProperties(const char *targetTypeName, const char *property) {
  if (session == nullptr) return nullptr;
  ClearTextArea0(session);
  const uint16_t type = LookupTargetType(targetTypeName);
  session->textArea1[0] = '\0';
  AlterRichText(kActionGetTargetProperties, LookupPropertyID(type, property), type, 0, 0, nullptr, nullptr, nullptr,
                nullptr);
  if (property != nullptr && property[0] != '\0') {
    BoundedFormat(session->textArea1, kTextAreaSize, "%s=", property);
    session->textArea2[0] = '\0';
    if (ExtractProperty(session->textArea0, session->textArea1, session->textArea2) == 0) {
      session->textArea2[0] = '\0';
    }
    size_t length = BoundedCopy(session->textArea0, session->textArea2);
    session->textArea0Length = static_cast<uint16_t>(length);
  }
  return session->textArea0;
}

// The action runs even when there is no buffer, so text area 0 is still filled. The length word is
// preferred when set and is then capped twice. For example, a length word of 500 with size 100
// copies 99 bytes, adds a NUL and returns 99.
uint32_t ZarnoRTChunk::GetText(const char *subDefinition, char *buffer, uint32_t size, int concatenate,
                               const char *separator) {
  status = kOk;
  if (session == nullptr) return 0;
  ClearTextArea0(session);
  AlterRichText(kActionTextRead, kPropertyText, static_cast<uint16_t>(concatenate), 0, 0, separator, nullptr,
                subDefinition, nullptr);
  // Nothing can be copied into a missing buffer or one without room for
  // the terminating NUL.
  if (buffer == nullptr || size == 0) return 0;
  size_t length =
      session->textArea0Length != 0 ? session->textArea0Length : strnlen(session->textArea0, kTextArea0Size);
  if (length > kTextArea0Size - 1) length = kTextArea0Size - 1;
  if (length >= size) length = size - 1;
  std::memcpy(buffer, session->textArea0, length);
  buffer[length] = '\0';
  return static_cast<uint32_t>(length);
}

// A null or empty sub-definition makes this a no-op returning kOk, so SetText never writes to the
// whole chunk. A null text is written as empty text.
ZarnoStatus ZarnoRTChunk::SetText(const char *subDefinition, const char *text, uint16_t length, const char *font) {
  if (subDefinition == nullptr || subDefinition[0] == '\0') return kOk;
  if (text == nullptr) text = "";
  // Length 0 means the whole text, already a byte count.
  const uint16_t bytes = TextByteCount(text, length);
  AlterRichText(kActionTextWrite, kPropertyText, bytes, 0, 0, text, font, subDefinition, nullptr);
  return status;
}

// A nonzero includeButtons is passed as 1.
ZarnoStatus ZarnoRTChunk::Highlight(int includeButtons) {
  AlterRichText(kActionHighlight, includeButtons ? 1 : 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

// A zero length means the whole text. The search text travels as text2, with its byte count in
// word2.
ZarnoStatus ZarnoRTChunk::HighlightText(const char *text, uint16_t length) {
  if (text == nullptr) return kErrorBadArgument;
  AlterRichText(kActionHighlightText, 0, TextByteCount(text, length), 0, 0, nullptr, text, nullptr, nullptr);
  return status;
}

// length is passed on unchanged in word1, and pattern goes as text1.
ZarnoStatus ZarnoRTChunk::RemoveFields(const char *pattern, uint16_t length) {
  AlterRichText(kActionRemoveFields, length, 0, 0, 0, pattern, nullptr, nullptr, nullptr);
  return status;
}

ZarnoStatus ZarnoRTChunk::RemoveHotspots() {
  AlterRichText(kActionRemoveHotspots, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

// A nonzero keepURLLinks is passed as 1.
ZarnoStatus ZarnoRTChunk::RemoveLinks(int keepURLLinks) {
  AlterRichText(kActionRemoveLinks, keepURLLinks ? 1 : 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

ZarnoStatus ZarnoRTChunk::RemoveSections() {
  AlterRichText(kActionRemoveSections, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

namespace corvel {

// Gives the byte length of the first `characters` LMBCS characters, capped at 0xFFFF bytes. A
// character count of 0 gives the whole, capped length. For example, on a 3-byte text whose first
// byte LmbcsCharLength rates as 2, a count of 1 gives 2; a count of 5 stops at 3.
uint16_t TextByteCount(const char *text, uint16_t characters) {
  if (text == nullptr) return 0;
  size_t bytes = std::strlen(text);
  if (bytes > 0xFFFF) bytes = 0xFFFF;
  if (characters == 0) return static_cast<uint16_t>(bytes);
  // Counted over the text's own bytes, so a count beyond its end stops there.
  size_t position = 0;
  for (uint16_t counted = 0; counted < characters && position < bytes; ++counted) {
    size_t next = position + LmbcsCharLength(static_cast<uint8_t>(text[position]));
    position = next <= bytes ? next : bytes;
  }
  return static_cast<uint16_t>(position);
}

// The scope words of ReplaceTextQuick, in upper case as written.
uint16_t ReplaceScopeBits(const char *scope) {
  if (scope == nullptr || scope[0] == '\0') return 1;
  uint16_t bits = std::strstr(scope, "EVERYTHING") != nullptr ? 31 : 0;
  if (std::strstr(scope, "NONTEXT") != nullptr) bits |= 2;
  if (std::strstr(scope, "FORMULA") != nullptr) bits |= 4;
  if (std::strstr(scope, "HIDEWHEN") != nullptr) bits |= 8;
  if (std::strstr(scope, "URL") != nullptr) bits |= 16;
  const char *text = std::strstr(scope, "TEXT");
  if (text != nullptr && (text == scope || text[-1] != 'N')) bits |= 1;
  return bits;
}

}  // namespace corvel

// Both texts are required. The action takes the replacement length, the search length and the
// scope bits as words 1 to 3, with the replacement as text1 and the search as text2.
ZarnoStatus ZarnoRTChunk::ReplaceTextQuick(const char *search, uint16_t searchLength, const char *replacement,
                                           uint16_t replacementLength, const char *scope) {
  if (search == nullptr || replacement == nullptr) return kErrorBadArgument;
  // Length 0 is the whole search text, as for the other text methods.
  if (searchLength == 0) searchLength = TextByteCount(search, 0);
  AlterRichText(kActionReplaceTextQuick, replacementLength, searchLength, ReplaceScopeBits(scope), 0, replacement,
                search, nullptr, nullptr);
  return status;
}

// The caller's property string is the session's current one only while the action runs; it is
// freed when current goes out of scope.
ZarnoStatus ZarnoRTChunk::RefreshAttachmentIcon(int flag, const char *properties) {
  CurrentProperties current(this, properties);
  if (current.status() != kOk) return current.status();
  AlterRichText(kActionRefreshAttachmentIcon, static_cast<uint16_t>(flag), 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

// newName goes as text2, and the properties are current only for this one action.
ZarnoStatus ZarnoRTChunk::RenameAttachment(const char *newName, int flag, const char *properties) {
  CurrentProperties current(this, properties);
  if (current.status() != kOk) return current.status();
  AlterRichText(kActionRenameAttachment, static_cast<uint16_t>(flag), 0, 0, 0, nullptr, newName, nullptr, nullptr);
  return status;
}

// Ignores every argument and always reports success.
ZarnoStatus ZarnoRTChunk::RaiseReplaceHTMLScripting(const char *, const char *, const char *, const char *,
                                                    const char *) {
  return kOk;
}

// The anchor name goes as text1, with length unchanged in word2.
ZarnoStatus ZarnoRTChunk::AppendAnchor(const char *name, uint16_t length) {
  AlterRichText(kActionAppendAnchor, 0, length, 0, 0, name, nullptr, nullptr, nullptr);
  return status;
}

ZarnoStatus ZarnoRTChunk::AppendFileAttachment(const char *path, const char *shownName, int flag,
                                               const char *properties) {
  // Any failure to install the property string is returned before anything is appended.
  CurrentProperties current(this, properties);
  if (current.status() != kOk) return current.status();
  AlterRichText(kActionAppendFileAttachment, static_cast<uint16_t>(flag), 0, 0, 0, path, shownName, nullptr, nullptr);
  return status;
}

// The append is first prepared in mode 3. The import then takes, as word1, the paragraph id found
// in the work area after that step. The prepare must succeed first, or the import does not run.
ZarnoStatus ZarnoRTChunk::AppendImportFile(const char *path, const char *options) {
  AlterRichText(kActionPrepareAppend, 3, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (status != kOk) return status;
  AlterRichText(kActionAppendImportFile, LastParagraphId(this), 0, 0, 0, path, options, nullptr, nullptr);
  return status;
}

// The kind is matched without case. A null, empty or "FILE" kind gives 1, "URL" gives 2,
// "BodyContext" gives 4, and anything starting with "IN", such as "inline", gives 3.
ZarnoStatus ZarnoRTChunk::AppendHTML(const char *kind, const char *source, const char *options) {
  uint16_t kindNumber = 0;
  if (kind == nullptr || kind[0] == '\0' || AsciiCompareNoCase(kind, "FILE") == 0) {
    kindNumber = 1;
  } else if (AsciiCompareNoCase(kind, "URL") == 0) {
    kindNumber = 2;
  } else if (AsciiCompareNoCase(kind, "BodyContext") == 0) {
    kindNumber = 4;
  } else if (AsciiCompareNoCaseN(kind, "IN", 2) == 0) {
    kindNumber = 3;
  }
  // HTML is never fetched from a URL: that kind is refused like an unknown one.
  if (kindNumber == 0 || kindNumber == 2) return kStatusBadDefinition;
  // The stored paragraph id is zeroed before the HTML action runs.
  SetLastParagraphId(this, 0);
  AlterRichText(kActionAppendHTML, kindNumber, 0, 0, 0, source, options, nullptr, nullptr);
  return status;
}

// A nonzero paragraph is passed as 1 in word2, with count in word1.
ZarnoStatus ZarnoRTChunk::AppendNewLines(uint16_t count, int paragraph) {
  AlterRichText(kActionAppendNewLines, count, paragraph ? 1 : 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

ZarnoStatus ZarnoRTChunk::AppendTabs(uint16_t count) {
  AlterRichText(kActionAppendTabs, count, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

ZarnoStatus ZarnoRTChunk::AppendPageBreak() {
  AlterRichText(kActionAppendPageBreak, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

// Any hide formula is compiled, and its bytes are placed in text area 0 with their length in the
// length word before the paragraph action runs. Without a formula the area is left cleared, so the
// action sees length 0.
ZarnoStatus ZarnoRTChunk::AppendParagraph(const char *paragraph, const char *font, const char *hideFormula,
                                          uint16_t formulaLength) {
  status = kOk;
  if (session == nullptr) return kStatusNoMemory;
  ClearTextArea0(session);
  if (hideFormula != nullptr && formulaLength != 0) {
    NotesHandle compiled = 0;
    uint16_t compiledLength = 0;
    NotesStatus compileError = 0;
    uint16_t line = 0, column = 0, offset = 0, errorLength = 0;
    NotesStatus result = NotesCompileFormula(nullptr, 0, hideFormula, formulaLength, &compiled, &compiledLength,
                                             &compileError, &line, &column, &offset, &errorLength);
    // Memory is locked only when compilation returned 0.
    const void *formula = result == 0 ? NotesLockMemory(compiled) : nullptr;
    // The compiled formula travels in text area 0 with its length in the
    // length word; one that does not fit there is refused like one that
    // does not compile.
    if (formula == nullptr || compiledLength > kTextArea0Size) {
      if (formula != nullptr) NotesUnlockMemory(compiled);
      if (compiled != 0) NotesFreeMemory(compiled);
      ClearTextArea0(session);
      status = kStatusArgument;
      return status;
    }
    std::memcpy(session->textArea0, formula, compiledLength);
    session->textArea0Length = compiledLength;
    NotesUnlockMemory(compiled);
    NotesFreeMemory(compiled);
  }
  AlterRichText(kActionAppendParagraph, 0, 0, 0, 0, paragraph, font, nullptr, nullptr);
  return status;
}

// After a successful, non-empty append while the context's emptyEnvelopeMark is set, a
// text-cleanup action also runs, and its status becomes the result. The mark is cleared after
// every call that has a context, whatever the outcome.
ZarnoStatus ZarnoRTChunk::AppendText(const char *text, uint16_t length, const char *font) {
  // Length 0 is the whole text, as for SetText and HighlightText; any other
  // length is a byte count (the output sinks hand over pieces of a buffer).
  const uint16_t bytes = length != 0 ? length : TextByteCount(text, 0);
  AlterRichText(kActionAppendText, 0, bytes, 0, 0, text, font, nullptr, nullptr);
  ZarnoStatus result = status;
  if (item != nullptr && item->context != nullptr) {
    if (result == kOk && item->context->emptyEnvelopeMark != 0 && bytes != 0) {
      AlterRichText(kActionTextCleanup, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      result = status;
    }
    item->context->emptyEnvelopeMark = 0;
  }
  return result;
}

namespace {

// A null design name is a successful no-op. The append is prepared in mode 2. The body action then
// takes the stored paragraph id and receives the chunk itself as its source chunk.
ZarnoStatus AppendDesignBody(ZarnoRTChunk *chunk, uint16_t action, const char *designName) {
  if (designName == nullptr) return kOk;
  chunk->AlterRichText(kActionPrepareAppend, 2, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (chunk->status != kOk) return chunk->status;
  chunk->AlterRichText(action, LastParagraphId(chunk), 0, 0, 0, designName, nullptr, nullptr, chunk);
  return chunk->status;
}

}  // namespace

ZarnoStatus ZarnoRTChunk::AppendFormBody(const char *designName) {
  return AppendDesignBody(this, kActionAppendFormBody, designName);
}

ZarnoStatus ZarnoRTChunk::AppendPageBody(const char *designName) {
  return AppendDesignBody(this, kActionAppendPageBody, designName);
}

ZarnoStatus ZarnoRTChunk::AppendSubformBody(const char *designName) {
  return AppendDesignBody(this, kActionAppendSubformBody, designName);
}

// The item name and the opened database and note are kept in the work area while the append runs.
// A note without the item gives kStatusBadDefinition. An engine failure records kErrorNotConverted
// as the secondary status unless one is already set. Once the note is open, it is always closed
// and the work-area fields are cleared before returning.
ZarnoStatus ZarnoRTChunk::AppendRTItem(const char *server, const char *database, NotesNoteId noteId,
                                       const char *itemName) {
  if (database == nullptr || itemName == nullptr) return kErrorBadArgument;
  SessionData *data = WorkAreaOf(this);
  if (data == nullptr) return kStatusNoMemory;
  BoundedCopy(data->appendItemName, itemName);
  ZarnoStatus result = OpenNote(session, server, database, &data->appendDatabase, noteId, nullptr, nullptr, nullptr,
                                &data->appendNote, 0, 0, nullptr);
  if (result != kOk) return result;
  if (ItemHasItem(data->appendNote, itemName)) {
    AlterRichText(kActionPrepareAppend, 5, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (status == kOk) {
      AlterRichText(kActionAppendItem, LastParagraphId(this), 0, 0, 0, itemName, nullptr, nullptr, nullptr);
    }
    result = status;
    if (result != kOk && secondaryStatus == 0) secondaryStatus = kErrorNotConverted;
  } else {
    result = kStatusBadDefinition;
  }
  CloseNote(data->appendDatabase, data->appendNote);
  data->appendDatabase = 0;
  data->appendNote = 0;
  data->appendItemName[0] = '\0';
  return result;
}

// Copies a chunk of another rich-text item. A temporary source item is connected, and a chunk is
// defined on it from `definition`. Both are deleted on every path after they exist, the chunk
// before its item.
ZarnoStatus ZarnoRTChunk::AppendRTChunk(const char *server, const char *database, NotesNoteId noteId,
                                        const char *itemName, const char *definition, int keepParagraphIds) {
  ZarnoRTItem *source = new (std::nothrow) ZarnoRTItem(session);
  if (source == nullptr) return kStatusNoMemory;
  ZarnoStatus result = source->Connect(server, database, noteId, itemName, 0, nullptr);
  if (result != kOk) {
    delete source;
    return result;
  }
  ZarnoRTChunk *sourceChunk = source->DefineChunk(definition);
  if (sourceChunk == nullptr) {
    delete source;
    return kStatusNoMemory;
  }
  // The record numbers are zeroed so that only the source chunk's record-positions action below
  // can make firstRecordNumber nonzero. A source chunk that leaves it at 0 gives
  // kStatusItemNotFound.
  eventKind = 0;
  if (SessionData *data = WorkAreaOf(this)) {
    data->firstRecordNumber = 0;
    data->lastRecordNumber = 0;
  }
  result = kOk;
  // When paragraph ids are not kept, the append is prepared in mode 3 first. When they are kept,
  // no prepare step runs, and the flag reaches the append action as word2.
  if (keepParagraphIds == 0) {
    AlterRichText(kActionPrepareAppend, 3, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    result = status;
  }
  if (result == kOk) {
    sourceChunk->AlterRichText(kActionRecordPositions, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    result = sourceChunk->status;
  }
  if (result == kOk) {
    SessionData *data = WorkAreaOf(this);
    if (data != nullptr && data->firstRecordNumber != 0) {
      AlterRichText(kActionAppendChunk, LastParagraphId(this), keepParagraphIds ? 1 : 0, 0, 0, nullptr, nullptr,
                    nullptr, sourceChunk);
      result = status;
    } else {
      result = kStatusItemNotFound;
    }
  }
  delete sourceChunk;
  delete source;
  return result;
}
