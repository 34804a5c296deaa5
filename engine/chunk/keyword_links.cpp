// Keyword links: LinkMatching and its six variants collect keywords from the
// documents of a view (a field of each, or a formula computed on each) and
// let the engine's keyword action turn their occurrences in the chunk's text
// into links to those documents, pop-ups, highlighted or added text, or a
// list of the keywords found.
#include <strings.h>

#include <algorithm>
#include <ctime>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "chunk/matching_run.h"
#include "corvel/bounded.h"
#include "corvel/chunk_tables.h"
#include "corvel/database_helpers.h"
#include "corvel/memory_tracker.h"
#include "corvel/messages.h"
#include "corvel/property_string.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "foundation/format_text.h"
#include "foundation/text_characters.h"
#include "process/action_support.h"

using namespace corvel;

namespace corvel {

// The cache time is stored as 32-bit seconds. It counts as current only within the same local
// year, day of year and hour, so a cache filled at 10:59 is stale at 11:00. A time of 0 marks an
// empty cache.
bool KeywordCacheCurrent(uint32_t filled, std::time_t now) {
  const std::time_t then = static_cast<std::time_t>(filled);
  std::tm a = {};
  std::tm b = {};
  if (filled == 0 || localtime_r(&then, &a) == nullptr || localtime_r(&now, &b) == nullptr) return false;
  return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday && a.tm_hour == b.tm_hour;
}

}  // namespace corvel

namespace {

// Used when MinLength= is absent or above kLongestMinLength.
constexpr uint16_t kDefaultMinLength = 3;
constexpr uint16_t kLongestMinLength = 132;
constexpr size_t kLongestKeyword = 80;
// Bounds both the number of keywords kept and the number of documents scanned.
constexpr uint32_t kKeywordLimit = kSelectionIdLimit;  // the per-keyword buffers hold this many
// Caps how many times the engine's matching action runs when it keeps asking for another pass.
constexpr int kMaxPasses = 50;
constexpr char kKeywordSeparator = '`';
constexpr uint16_t kViewNoteClass = 8;
constexpr char kViewFlagPattern[] = "-G40n^";
constexpr size_t kFieldTextSize = kTextArea0Size;  // a field's text, up to 65,341 characters

// Gives the method name used in messages. Any code not listed, including kActionTextMatching,
// reads as LinkMatching.
const char *MatchingName(uint16_t code) {
  switch (code) {
    case kMatchAppend: return "AppendMatching";
    case kMatchHighlight: return "HighlightMatching";
    case kMatchInsert: return "InsertMatching";
    case kMatchKeyword: return "KeywordMatching";
    case kMatchPopup: return "PopupMatching";
    case kMatchReplace: return "ReplaceMatching";
    default: return "LinkMatching";
  }
}

bool Empty(const char *text) { return text == nullptr || text[0] == '\0'; }

// Deletes the keyword context (its lists and buffers) and clears the keys.
void DropKeywordCache(SessionData *data) {
  // Empty keys make KeysMatch fail, since it needs a database, a view and a reference key. A cache
  // time of 0 also keeps LinkMatching from using a cache.
  delete data->matchCache;
  data->matchCache = nullptr;
  data->cachedKeywordCount = 0;
  data->cachedServer[0] = '\0';
  data->cachedDatabase[0] = '\0';
  data->cachedViewName[0] = '\0';
  data->cachedKeys[0][0] = '\0';
  data->cachedKeys[1][0] = '\0';
  data->cacheTime = 0;
}

// Everything one run takes, given back on every way out: the formulas, the
// property string or its buffer, the result buffer of KeywordMatching, the
// keyword context, the database and the item and chunk options it changes.
class KeywordRun : public MatchingRun {
 public:
  explicit KeywordRun(ZarnoRTChunk *chunk) : MatchingRun(chunk) {}
  // Stops every formula the run started. currentProperties is cleared before its buffer is freed,
  // so the session never points at freed memory. The keyword context is then dropped or merely
  // trimmed of its work buffer, as dropContext says.
  ~KeywordRun() {
    for (NotesHandle &formula : data_->matchFormulas) {
      if (formula != 0) NotesStopFormula(formula);
      formula = 0;
    }
    if (reference != 0) NotesStopFormula(reference);
    if (properties_ != nullptr) {
      data_->currentProperties = nullptr;
      ZarnoDeallocate(chunk_->session, properties_);
    }
    if (result_ != nullptr) ZarnoDeallocate(chunk_->session, result_);
    if (fieldText_ != nullptr) ZarnoDeallocate(chunk_->session, fieldText_);
    if (dropContext) {
      DropKeywordCache(data_);
    } else if (data_->matchCache != nullptr) {
      // A kept cache needs no work buffer until the next run takes one.
      ZarnoDeallocate(chunk_->session, data_->matchCache->workBuffer);
      data_->matchCache->workBuffer = nullptr;
    }
  }
  KeywordRun(const KeywordRun &) = delete;
  KeywordRun &operator=(const KeywordRun &) = delete;

  // Only KeywordMatching takes this buffer. The engine writes the list of found keywords into it,
  // and LinkMatching copies it to textArea0 at the end.
  char *TakeResultBuffer() { return result_ = static_cast<char *>(ZARNO_ALLOCATE(chunk_->session, kWorkBufferSize, 1)); }
  const char *result() const { return result_; }
  // A literal property string is copied. A properties formula instead gets an empty work buffer
  // for its results. Either way the session sees it through currentProperties until the run ends.
  char *TakePropertyBuffer(const char *copyOf) {
    properties_ = copyOf != nullptr ? ZARNO_ALLOCATE_STRING(chunk_->session, copyOf, 0)
                                    : static_cast<char *>(ZARNO_ALLOCATE(chunk_->session, kWorkBufferSize, 1));
    data_->currentProperties = properties_;
    return properties_;
  }
  char *TakeFieldText() {
    return fieldText_ = static_cast<char *>(ZARNO_ALLOCATE(chunk_->session, kFieldTextSize, 1));
  }

  NotesHandle reference = 0;  // the reference-field formula, when it is one
  // Whether the keyword context goes when the run ends: set once the run
  // fills or uses it, cleared when the keywords it collected are kept.
  bool dropContext = false;

 private:
  char *properties_ = nullptr;  // tracked, owned
  char *result_ = nullptr;      // tracked, owned
  char *fieldText_ = nullptr;   // tracked, owned
};

// Whether every key fits its cache field whole: a cut key could equal the
// key of another run.
bool KeysFit(const char *server, const char *database, const char *view, const char *reference,
             const char *target) {
  // strnlen below the field size means the key and its terminator fit without being cut.
  return strnlen(server, kCachedNameSize) < kCachedNameSize && strnlen(database, kCachedNameSize) < kCachedNameSize &&
         strnlen(view, kCachedNameSize) < kCachedNameSize && strnlen(reference, kCachedKeySize) < kCachedKeySize &&
         strnlen(target, kCachedKeySize) < kCachedKeySize;
}

// Whether the cached keywords were collected with these keys.
bool KeysMatch(const SessionData *data, const char *server, const char *database, const char *view,
               const char *reference, const char *target) {
  // Compared case-insensitively. The server and target keys may both be empty, but an empty cached
  // database, view or reference key never matches, so a dropped cache is never mistaken for a
  // filled one.
  return strcasecmp(data->cachedServer, server) == 0 && data->cachedDatabase[0] != '\0' &&
         strcasecmp(data->cachedDatabase, database) == 0 && data->cachedViewName[0] != '\0' &&
         strcasecmp(data->cachedViewName, view) == 0 && data->cachedKeys[0][0] != '\0' &&
         strcasecmp(data->cachedKeys[0], reference) == 0 && strcasecmp(data->cachedKeys[1], target) == 0;
}

// Shows the message and zeroes the cache time, so the next run collects its keywords again instead
// of using the cache.
ZarnoStatus Refuse(ZarnoRTChunk *chunk, const char *format, const char *name, ZarnoStatus result) {
  ShowUserMessageFormat(chunk->session, format, name);
  chunk->session->data->cacheTime = 0;
  return result;
}

// The keywords of the documents of the view, added to a new keyword context.
class KeywordCollector {
 public:
  KeywordCollector(ZarnoRTChunk *chunk, matchcache_info *cache, uint16_t minLength)
      : chunk_(chunk), cache_(cache), minLength_(minLength) {}

  // One document's keyword text, split in place at the separators.
  void AddFrom(char *text, size_t length, NotesNoteId id) {
    // Text no longer than minLength is skipped whole. The loop also stops at `at == length`, so
    // the last piece is added. With "ab`cde" and minLength 3, "ab" is dropped by Add and "cde" is
    // kept.
    if (length <= minLength_) return;
    size_t start = 0;
    for (size_t at = 0; at <= length; ++at) {
      if (at < length && text[at] != kKeywordSeparator) continue;
      Add(text + start, at - start, id);
      start = at + 1;
    }
  }
  uint32_t count() const { return count_; }

 private:
  void Add(const char *keyword, size_t length, NotesNoteId id) {
    // Pieces that are too short or too long are skipped, as is every piece once the lists are
    // full. With word boundaries on, a keyword must begin and end with a letter.
    if (length < minLength_ || length > kLongestKeyword || full_) return;
    if (chunk_->searchWordBoundaries != 0) {
      const TextCharacters characters(keyword, length);
      if (!characters.LetterAt(0) || !characters.LetterBefore(length)) return;
    }
    if (count_ >= kKeywordLimit) return Full();
    NotesHandle &list = cache_->keywordLists[listIndex_];
    // When a text list refuses an entry, the keyword goes into a new list in the next slot.
    // Running out of slots or failing to create the list ends collection.
    if (NotesAddListEntry(list, keyword, static_cast<uint16_t>(length)) != 0) {
      if (listIndex_ + 1 >= kKeywordListSlots) return Full();
      if (NotesCreateTextList(&cache_->keywordLists[++listIndex_]) != 0 ||
          NotesAddListEntry(cache_->keywordLists[listIndex_], keyword, static_cast<uint16_t>(length)) != 0) {
        return Full();
      }
    }
    // The keyword's index ties three things together: the note ID in keywordText, the index byte
    // in keywordBuffer, and the keyword's place across the lists.
    static_cast<uint32_t *>(cache_->keywordText)[count_] = id;
    // One byte per keyword: a first letter beyond ASCII is not indexed.
    cache_->keywordBuffer[count_] = IsLetterByte(keyword[0]) ? static_cast<char>(keyword[0] | 0x20) : 0;
    // The engine's matching can use the shortest length kept.
    if (cache_->shortestKeyword == 0 || length < cache_->shortestKeyword) {
      cache_->shortestKeyword = static_cast<uint16_t>(length);
    }
    ++count_;
  }
  // Further keywords are left out, said once; the run goes on with the others.
  void Full() {
    // Only the first overflow is logged.
    if (!full_) NotesLogMessage("CORVEL: %s", 0, "Keyword lists are full; further keywords are left out.");
    full_ = true;
  }

  ZarnoRTChunk *chunk_;
  matchcache_info *cache_;
  uint16_t minLength_;
  size_t listIndex_ = 0;
  uint32_t count_ = 0;
  bool full_ = false;
};

// The text a document gives: the reference formula's value, or the field's
// entries separated by backquotes.
size_t DocumentText(NotesHandle note, NotesHandle reference, const char *field, char *text) {
  // Without a formula, the field's entries come joined by backquotes, cut to one character less
  // than the text area. A formula that fails to evaluate gives empty text and length 0.
  if (reference == 0) return NotesGetItemAsText(note, field, text, static_cast<uint16_t>(kFieldTextSize - 1),
                                                kKeywordSeparator);
  NotesHandle value = 0;
  uint16_t valueLength = 0;
  text[0] = '\0';
  if (NotesEvaluateFormula(reference, note, &value, &valueLength, nullptr, nullptr, nullptr) != 0) return 0;
  const size_t length =
      FormulaValueText(static_cast<const char *>(NotesLockMemory(value)), valueLength, text, kFieldTextSize);
  NotesUnlockMemory(value);
  NotesFreeMemory(value);
  return length;
}

// Collects the keywords of the view's documents into a new keyword context.
// Whatever fails leaves no context behind.
ZarnoStatus CollectKeywords(ZarnoRTChunk *chunk, KeywordRun &run, const char *view, const char *referenceField,
                            bool hasTarget, uint16_t minLength) {
  LSXLsiSession *session = chunk->session;
  SessionData *data = session->data;
  NotesHandle table = 0;
  // The old cache is dropped only after the view's selection succeeds, so a bad view leaves a
  // cached context in place.
  ZarnoStatus result = ViewSelection(session, run.db(), view, nullptr, &table, 0);
  if (result != kOk) return result;
  DropKeywordCache(data);
  // From here any failure ends with the run's destructor dropping the half-built context.
  run.dropContext = true;
  data->matchCache = new (std::nothrow) matchcache_info(session);
  matchcache_info *cache = data->matchCache;
  char *fieldText = run.TakeFieldText();
  if (cache == nullptr || fieldText == nullptr) {
    NotesFreeMemory(table);
    return kStatusNoMemory;
  }
  cache->keywordBuffer = static_cast<char *>(ZARNO_ALLOCATE(session, kKeywordLimit, 1));
  result = cache->keywordBuffer == nullptr ? kStatusNoMemory
                                           : NotesAllocateMemory(0x8000, kWorkBufferSize, &cache->keywordTextBuffer);
  if (result == kOk) {
    cache->keywordText = NotesLockMemory(cache->keywordTextBuffer);
    // The note-ID array starts zeroed, so unused entries read as 0.
    std::memset(cache->keywordText, 0, kWorkBufferSize);
    result = NotesCreateTextList(&cache->keywordLists[0]);
  }
  if (result != kOk) {
    NotesFreeMemory(table);
    return result;
  }
  KeywordCollector collector(chunk, cache, minLength);
  NotesNoteId id = 0;
  uint32_t documents = 0;
  // A document that cannot be opened is skipped but still counts toward kKeywordLimit.
  for (NotesBool more = NotesScanIdTable(table, 1, &id); more && documents < kKeywordLimit;
       more = NotesScanIdTable(table, 0, &id), ++documents) {
    NotesHandle note = 0;
    if (NotesOpenNote(run.db(), id, 0, &note) != 0) continue;
    const size_t length = DocumentText(note, run.reference, referenceField, fieldText);
    collector.AddFrom(fieldText, std::min(length, kFieldTextSize - 1), id);
    NotesCloseNote(note);
  }
  NotesFreeMemory(table);
  // The count is kept in 16 bits.
  data->cachedKeywordCount = static_cast<uint16_t>(collector.count());

  // Without a target formula, the view's identity is looked up so the links can point through that
  // view.
  if (!hasTarget) {
    NotesNoteId viewId = 0;
    result = NotesFindDesignNote(run.db(), view, kViewNoteClass, kViewFlagPattern, &viewId);
    if (result == kOk) result = NotesGetNoteIdentity(run.db(), viewId, &data->linkViewIdentity);
    if (result != kOk) return result;
  }
  return kOk;
}

}  // namespace

ZarnoStatus ZarnoRTChunk::LinkMatching(const char *server, const char *database, const char *view,
                                       const char *referenceField, const char *targetFormula,
                                       const char *properties, uint16_t code) {
  // A code outside the six variants becomes the plain LinkMatching action.
  if (code < kMatchAppend || code > kMatchReplace) code = kActionTextMatching;
  const char *name = MatchingName(code);
  if (item == nullptr || item->context == nullptr || state == nullptr || session->data == nullptr) {
    return kStatusNotFound;
  }
  SessionData *data = session->data;
  if (Empty(database)) return Refuse(this, "CORVEL: %s method passed an invalid database filepath.", name, kErrorBadArgument);
  if (Empty(view)) return Refuse(this, "CORVEL: %s method passed an invalid view name.", name, kErrorBadArgument);
  if (Empty(referenceField)) return Refuse(this, "CORVEL: %s missing reference fieldname.", name, kErrorBadArgument);

  KeywordRun run(this);
  // Only KeywordMatching needs a result buffer.
  if (code == kMatchKeyword && run.TakeResultBuffer() == nullptr) return kStatusNoMemory;
  if (IsFormulaText(referenceField)) {
    // A formula that fails to compile leaves its status on the chunk and refuses the run.
    if (NotesStatus failed = StartFormula(referenceField, &run.reference)) {
      status = failed;
      return Refuse(this,
                    code == kActionTextMatching ? "CORVEL: %s URL fieldname formula failed to compile."
                                                : "CORVEL: %s result fieldname formula failed to compile.",
                    name, kErrorBadArgument);
    }
  }
  // Both formula slots start empty, so the destructor stops only the formulas this run compiles.
  data->matchFormulas[0] = 0;
  data->matchFormulas[1] = 0;
  const bool hasTarget = !Empty(targetFormula);
  if (hasTarget) {
    if (NotesStatus failed = StartFormula(targetFormula, &data->matchFormulas[0])) {
      status = failed;
      return Refuse(this, "CORVEL: %s properties formula failed to compile.", name, kErrorNotConverted);
    }
  }
  data->currentProperties = nullptr;
  if (!Empty(properties)) {
    if (IsFormulaText(properties)) {
      if (NotesStatus failed = StartFormula(properties, &data->matchFormulas[1])) {
        status = failed;
        return Refuse(this, "%s", "CORVEL: LinkMatching properties formula failed to compile.", kErrorNotConverted);
      }
      if (run.TakePropertyBuffer(nullptr) == nullptr) return kStatusNoMemory;
    } else if (run.TakePropertyBuffer(properties) == nullptr) {
      return kStatusNoMemory;
    }
  }
  // Options are read from a literal property string only. A properties formula gives none here.
  const char *options = IsFormulaText(properties) ? nullptr : properties;
  char value[16] = {};
  uint16_t minLength = kDefaultMinLength;
  // The value is clamped: 0 or less becomes 1, and above 132 falls back to 3. "MinLength=200"
  // gives 3 and "MinLength=5" gives 5.
  if (ExtractProperty(options, "MinLength=", value) != 0) {
    const long given = std::strtol(value, nullptr, 10);
    minLength = given <= 0 ? 1 : given > kLongestMinLength ? kDefaultMinLength : static_cast<uint16_t>(given);
  }

  // The keyword cache: used when it was filled with these keys within the
  // present hour, else dropped; keys that do not fit leave it out of the run.
  const char *serverKey = server != nullptr ? server : "";
  // A missing server and a missing target are keyed as empty strings, so two runs without them
  // share a key.
  const char *targetKey = hasTarget ? targetFormula : "";
  const bool cacheable =
      item->cacheLinkMatching != 0 && KeysFit(serverKey, database, view, referenceField, targetKey);
  bool cached = cacheable && data->matchCache != nullptr && data->cacheTime != 0 &&
                data->matchCache->keywordLists[0] != 0 && data->matchCache->keywordText != nullptr &&
                KeysMatch(data, serverKey, database, view, referenceField, targetKey);
  if (cached && !KeywordCacheCurrent(data->cacheTime, std::time(nullptr))) {
    DropKeywordCache(data);
    cached = false;
  }

  // An open that fails leaves no usable cache for the next run.
  ZarnoStatus result = run.Open(server, database);
  if (result != kOk) {
    status = result;
    data->cacheTime = 0;
    return result;
  }
  if (cached) {
    run.dropContext = true;  // a cache serves one later run
    // The view identity comes from the cache in place of the lookup CollectKeywords would make.
    data->linkViewIdentity = data->cachedViewIdentity;
  } else {
    result = CollectKeywords(this, run, view, referenceField, hasTarget, minLength);
    if (result != kOk) {
      status = result;
      if (result != kStatusNoMemory) data->cacheTime = 0;
      return result;
    }
  }
  matchcache_info *cache = data->matchCache;
  // A fresh work buffer of 4 bytes per keyword, and 4 bytes when there are none.
  ZarnoDeallocate(session, cache->workBuffer);
  cache->workBuffer =
      ZARNO_ALLOCATE(session, 4 * static_cast<size_t>(std::max<uint32_t>(data->cachedKeywordCount, 1)), 1);
  if (cache->workBuffer == nullptr) return kStatusNoMemory;
  char mode[8] = {};
  // 1 is whole-text matching. MatchText= chooses Starts (2), Ends (3) or Substr (4) by a
  // case-insensitive prefix. ReplaceExtra= is read only when MatchText= is given.
  cache->matchMode = 1;
  if (ExtractProperty(options, "MatchText=", mode) != 0) {
    if (strncasecmp(mode, "Starts", 6) == 0) cache->matchMode = 2;
    if (strncasecmp(mode, "Ends", 4) == 0) cache->matchMode = 3;
    if (strncasecmp(mode, "Substr", 6) == 0) cache->matchMode = 4;
    cache->replaceExtra = ExtractPropertyBOOL(options, "ReplaceExtra=", value, sizeof value, 0) != 0 ? 1 : 0;
  }
  // KeywordMatching always reports each keyword once.
  cache->singleMatch =
      code == kMatchKeyword || ExtractPropertyBOOL(options, "SingleMatch=", value, sizeof value, 0) != 0 ? 1 : 0;

  status = kOk;
  // The item's merge setting is changed for the passes. It is put back from savedMerge before
  // cleanup and commit.
  run.ChangeOptions();
  result = kOk;
  for (int pass = 0; pass < kMaxPasses && result == kOk; ++pass) {
    state->passRequest = 0;
    // The engine sets passRequest when it needs another pass. The status left after each pass
    // decides whether the loop goes on.
    AlterRichText(kActionTextMatching, code, 0, 0, 0, targetFormula, run.result(), nullptr, nullptr);
    result = status;
    if (state->passRequest == 0) break;
  }
  item->autoMergeText = run.savedMerge();
  if (result == kOk && code != kMatchKeyword) {
    // The cleanup action runs only when the saved merge setting was on. KeywordMatching skips both
    // cleanup and commit, since its answer is the list of keywords.
    if (run.savedMerge() != 0) AlterRichText(kActionTextCleanup, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    result = status;
    if (result == kOk) result = item->Commit();
  }
  if (code == kMatchKeyword && run.result() != nullptr) {
    // The found keywords are copied to textArea0, cut to one character less than its size.
    session->textArea0Length = static_cast<uint16_t>(BoundedCopyN(
        session->textArea0, kTextArea0Size, run.result(), strnlen(run.result(), kTextArea0Size - 1)));
  }
  if (!cached && cacheable && result == kOk) {
    // The keywords collected here are kept for a later run with these keys.
    BoundedCopy(data->cachedServer, kCachedNameSize, serverKey);
    BoundedCopy(data->cachedDatabase, kCachedNameSize, database);
    BoundedCopy(data->cachedViewName, kCachedNameSize, view);
    BoundedCopy(data->cachedKeys[0], kCachedKeySize, referenceField);
    BoundedCopy(data->cachedKeys[1], kCachedKeySize, targetKey);
    data->cachedViewIdentity = data->linkViewIdentity;
    // The cache time is the current time in seconds, truncated to 32 bits. KeywordCacheCurrent
    // compares its hour with the next run's.
    data->cacheTime = static_cast<uint32_t>(std::time(nullptr));
    // Clearing this keeps the context past the destructor. A cache that was used sets it true, so
    // each collected cache serves one later run.
    run.dropContext = false;
  }
  status = result;
  return result;
}

// Each variant calls LinkMatching with the same arguments and its own code.
#define VARIANT(method, variant)                                                                                  \
  ZarnoStatus ZarnoRTChunk::method(const char *server, const char *database, const char *view,                    \
                                   const char *referenceField, const char *targetFormula, const char *properties) { \
    return LinkMatching(server, database, view, referenceField, targetFormula, properties, variant);               \
  }
VARIANT(AppendMatching, kMatchAppend)
VARIANT(HighlightMatching, kMatchHighlight)
VARIANT(InsertMatching, kMatchInsert)
VARIANT(KeywordMatching, kMatchKeyword)
VARIANT(PopupMatching, kMatchPopup)
VARIANT(ReplaceMatching, kMatchReplace)
#undef VARIANT
