// The record handlers of the text pattern actions: regular-expression links,
// find, links from event data and the clean-up inside such a link. A matched
// text record is cut into the text before a match, what the match becomes
// and the text after it; the text pieces are written inside the records that
// surrounded the incoming text (its envelope), in its font.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/buffer_search.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/database_helpers.h"
#include "corvel/chunk_process.h"
#include "corvel/font_string.h"
#include "corvel/link_generators.h"
#include "corvel/memory_tracker.h"
#include "corvel/property_string.h"
#include "corvel/record_primitives.h"
#include "corvel/record_copy.h"
#include "corvel/regex_pattern.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "chunk/wiki_formula.h"
#include "foundation/format_text.h"
#include "process/action_support.h"
#include "process/record_view.h"

using namespace corvel;

namespace {

constexpr size_t kLongestLinkedMatch = 80;  // a longer match is left as text
constexpr size_t kFoundTextSize = kTextAreaSize;
constexpr size_t kLinkKindSize = 32;

using Step = RecordStep;

bool BracketsText(const Step &step) {
  RecordView view{step.bytes(), step.size(), step.signature};
  return BracketedSignature(view) == CDTEXT;
}

bool InsideLink(const ChunkProcessState *state) {
  return state->writer.hotspotType11Open != 0 || state->writer.hotspotType1Or22Open != 0;
}

bool WrittenByMatching(const ChunkProcessState *state) {
  return state->currentNode != nullptr && (state->currentNode->flags & kNodeNewRecord) != 0;
}

bool EnvelopeHasBegin(const ChunkProcessState *state) {
  return state->envelopeStart != nullptr && state->envelopeStart->signature == CDBEGIN;
}

// The records around text that the pattern actions replay: a CDBEGIN of
// CDTEXT (when a text record follows) or a text effect becomes the pending
// envelope and is dropped; the records inside a pending bracket are dropped
// too, since every replay writes them again, up to and including its CDEND.
// true when the record was taken care of here.
bool TakeEnvelopeRecord(const Step &step) {
  ChunkProcessState *state = step.state;
  if (step.signature == CDBEGIN && BracketsText(step)) {
    CDRecordNode *node = state->currentNode;
    if (state->envelopeStart == nullptr && node != nullptr && node->next != nullptr &&
        (node->next->signature == CDTEXT || node->next->signature == CDTEXTEFFECT)) {
      state->envelopeStart = node;
      step.Drop();
    }
    return true;
  }
  if (step.signature == CDTEXTEFFECT) {
    if (state->envelopeStart == nullptr) state->envelopeStart = state->currentNode;
    if (state->envelopeStart != nullptr) step.Drop();
    return true;
  }
  if (step.signature == CDEND && BracketsText(step)) {
    if (EnvelopeHasBegin(state)) step.Drop();
    state->envelopeStart = nullptr;
    return true;
  }
  if (step.signature == CDTEXTCOLOR && EnvelopeHasBegin(state)) {
    step.Drop();
    return true;
  }
  return false;
}

// A text record the action leaves as it is: written again inside its
// envelope when one is pending (the envelope's records were dropped).
ZarnoStatus KeepText(const Step &step) {
  ChunkProcessState *state = step.state;
  ZarnoStatus status = kOk;
  if (state->envelopeStart != nullptr) {
    if (state->modifying != 0) {
      status = GenerateTextEnvelope(state->currentNode, state);
      step.Drop();
    }
  }
  if (!EnvelopeHasBegin(state)) state->envelopeStart = nullptr;
  return status;
}

ZarnoStatus WritePiece(const Step &step, const char *text, size_t length) {
  if (length == 0) return kOk;
  return GenerateTextEnvelopeData(text, static_cast<uint16_t>(length), step.bytes(), step.state);
}

// The new-record mark of the session while matching output is written, so
// that no later pass or run matches inside it.
class NewRecordMark {
 public:
  explicit NewRecordMark(ChunkProcessState *state) : data_(WorkAreaOf(state)) {
    if (data_ != nullptr) {
      saved_ = data_->newRecordMark;
      data_->newRecordMark = 1;
    }
  }
  ~NewRecordMark() {
    if (data_ != nullptr) data_->newRecordMark = saved_;
  }
  NewRecordMark(const NewRecordMark &) = delete;
  NewRecordMark &operator=(const NewRecordMark &) = delete;

 private:
  SessionData *data_;
  uint32_t saved_ = 0;
};

// Adds a collected text to the caller's result buffer (text 2 of the call):
// separated by the current property string's Separator= value or ",", and
// never past kCollectionLimit bytes; an entry that would pass it is left out.
void Collect(ChunkProcessState *state, const char *text, size_t length) {
  char *result = const_cast<char *>(state->text2);
  if (result == nullptr) return;
  SessionData *data = WorkAreaOf(state);
  char separator[kLinkKindSize] = ",";
  if (data != nullptr && data->currentProperties != nullptr) {
    char given[kLinkKindSize] = {};
    if (ExtractProperty(data->currentProperties, "Separator=", given) != 0) BoundedCopy(separator, given);
  }
  const size_t used = strnlen(result, kCollectionLimit);
  const size_t separatorLength = used > 0 ? std::strlen(separator) : 0;
  if (used + separatorLength + length > kCollectionLimit) return;
  std::memcpy(result + used, separator, separatorLength);
  std::memcpy(result + used + separatorLength, text, length);
  result[used + separatorLength + length] = '\0';
}

// Text in the record's font with the action's (highlight) override applied.
ZarnoStatus WriteHighlighted(const Step &step, const char *text, size_t length) {
  ChunkProcessState *state = step.state;
  SessionData *data = WorkAreaOf(state);
  if (data == nullptr) return kStatusNoMemory;
  uint8_t header[CDTextLayout::kSize];
  std::memcpy(header, step.bytes(), sizeof header);
  ApplyFontOverride(header + CDTextLayout::kFontId, &data->overrideColor, &data->textEffects, &state->fontValues[0],
                    &state->fontFlags[0]);
  return WriteTextInHeader(state, text, length, header);
}

// A URL link, or a pop-up when the current property string's Hotspot= (or the
// variant) asks for another kind. A URL with a scheme that runs code or
// carries inline content makes no link: the matched text stays text.
ZarnoStatus WriteLinkOrPopup(const Step &step, bool popup, const char *linkText, size_t linkLength,
                             const char *target, size_t targetLength) {
  ChunkProcessState *state = step.state;
  SessionData *data = WorkAreaOf(state);
  const char *properties = data != nullptr ? data->currentProperties : nullptr;
  char kind[kLinkKindSize] = "URL";
  if (popup) {
    BoundedCopy(kind, "POPUP");
  } else if (properties != nullptr) {
    char given[kLinkKindSize] = {};
    if (ExtractProperty(properties, "Hotspot=", given) != 0 && given[0] != '\0') BoundedCopy(kind, given);
  }
  char visible[kLongestLinkedMatch + 1] = {};
  BoundedCopyN(visible, linkText, linkLength);
  if (TextEqualsNoCase(kind, "URL")) {
    if (IsScriptOrDataUrl(target, targetLength)) return WritePiece(step, linkText, linkLength);
    return GenerateURLFromReference(visible, static_cast<uint16_t>(linkLength), target,
                                    static_cast<uint16_t>(targetLength), state);
  }
  return GeneratePopupFromReference(visible, target, properties, state);
}

// Action 2819: every match of the chunk's compiled pattern in a text record
// becomes what the variant (word1) makes of the template's text.
ZarnoStatus RegexMatches(const Step &step) {
  ChunkProcessState *state = step.state;
  if (TakeEnvelopeRecord(step)) return kOk;
  if (step.signature != CDTEXT) return kOk;
  const auto *pattern = state->chunk != nullptr && state->chunk->state != nullptr
                            ? static_cast<const pcre2_real_code_8 *>(state->chunk->state->compiledPattern)
                            : nullptr;
  if (pattern == nullptr || step.size() <= CDTextLayout::kSize || WrittenByMatching(state) || InsideLink(state)) {
    return KeepText(step);
  }
  LSXLsiSession *session = state->session;
  const uint16_t variant = state->word1 >= kRegexHighlight && state->word1 <= kRegexReplace
                               ? state->word1
                               : static_cast<uint16_t>(kRegexHighlight);
  const char *text = step.Text();
  const size_t length = step.TextLength();
  size_t written = 0;  // text before this offset is written
  size_t from = 0;
  bool matched = false;
  while (from <= length) {
    size_t offsets[2 * kRegexPairs] = {};
    const int result = RegexMatch(pattern, text, length, from, offsets);
    if (result == kRegexNoMatch) break;
    // A stopped search is never taken for a finished one: the operation ends
    // and its output is discarded.
    if (result < 0) return result == kRegexLimitHit ? kStatusMatchLimit : kStatusArgument;
    const int count = result == 0 ? kRegexPairs : result;
    const size_t start = offsets[0];
    const size_t end = offsets[1];
    if (end <= start || end - start > kLongestLinkedMatch) {
      from = std::max(end, start + 1);
      continue;
    }
    const size_t built = GenerateBufferFromRegexPattern(session->textArea0, kTextArea0Size, text, 0, length,
                                                        offsets, count, session->textArea3);
    session->textArea0Length = static_cast<uint16_t>(built);
    if (variant == kRegexKeywords) {
      Collect(state, session->textArea0, built);
    } else {
      ZarnoStatus status = WritePiece(step, text + written, start - written);
      if (status == kOk) {
        NewRecordMark mark(state);
        switch (variant) {
          case kRegexHighlight:
            status = WriteHighlighted(step, session->textArea0, built);
            break;
          case kRegexReplace:
            status = WritePiece(step, session->textArea0, built);
            break;
          default:
            status = WriteLinkOrPopup(step, variant == kRegexPopup, text + start, end - start, session->textArea0,
                                      built);
            break;
        }
      }
      if (status != kOk) return status;
      MarkModified(state);
      if (state->chunk->state != nullptr) state->chunk->state->passRequest = 1;
      written = end;
      matched = true;
    }
    from = end;
  }
  if (!matched) return KeepText(step);
  ZarnoStatus status = WritePiece(step, text + written, length - written);
  step.Drop();
  if (!EnvelopeHasBegin(state)) state->envelopeStart = nullptr;
  return status;
}

// The next occurrence of the action's search text (text 2, word2 bytes) in
// the record's text from `at`, under the chunk's search settings: its offset
// and the bytes it covers. false when there is none.
bool NextOccurrence(const Step &step, uint32_t at, uint32_t *offset, uint32_t *covered) {
  ChunkProcessState *state = step.state;
  ZarnoRTChunk *chunk = state->chunk;
  const NotesHandle charset = WorkAreaOf(state) != nullptr ? WorkAreaOf(state)->charsetInfo : 0;
  const uint32_t length = std::min<uint32_t>(step.TextLength(), 0xFFFF);
  if (at >= length) return false;
  uint16_t matchLength = 0;
  const int32_t found = FindStringInBuffer(step.Text() + at, static_cast<uint16_t>(length - at), state->text2,
                                           state->word2, state->wildcards, chunk->caseSensitive,
                                           chunk->accentSensitive, chunk->searchWordBoundaries,
                                           chunk->regularExpression, &matchLength, charset);
  if (found < 0) return false;
  *offset = at + static_cast<uint32_t>(found);
  *covered = std::min<uint32_t>(matchLength, length - *offset);
  return true;
}

// ---- Keyword links -----------------------------------------------------------

constexpr size_t kLongestKeyword = 80;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The first case-insensitive occurrence of the keyword in text[from, length).
size_t FindNoCase(const char *text, size_t length, size_t from, const char *keyword, size_t keywordLength) {
  for (size_t at = from; at + keywordLength <= length; ++at) {
    size_t i = 0;
    while (i < keywordLength && LowerByte(text[at + i]) == LowerByte(keyword[i])) ++i;
    if (i == keywordLength) return at;
  }
  return std::string_view::npos;
}

// The keyword document's formulas computed for one match: the property
// formula's value into the method's property buffer, the target formula's
// value into text area 0 (the matched text without a target formula).
void EvaluateKeywordFormulas(ChunkProcessState *state, NotesNoteId id, std::string_view matched) {
  SessionData *data = WorkAreaOf(state);
  LSXLsiSession *session = state->session;
  NotesHandle note = 0;
  if ((data->matchFormulas[0] != 0 || data->matchFormulas[1] != 0) &&
      NotesOpenNote(data->linkTargetDatabase, id, 0, &note) != 0) {
    note = 0;
  }
  auto evaluate = [&](NotesHandle formula, char *output, size_t capacity) {
    output[0] = '\0';
    NotesHandle value = 0;
    uint16_t valueLength = 0;
    if (NotesEvaluateFormula(formula, note, &value, &valueLength, nullptr, nullptr, nullptr) != 0) return size_t{0};
    const size_t length =
        FormulaValueText(static_cast<const char *>(NotesLockMemory(value)), valueLength, output, capacity);
    NotesUnlockMemory(value);
    NotesFreeMemory(value);
    return length;
  };
  // With a property formula the method hands the engine a work buffer of its
  // own as the current property string, refilled here for each match.
  if (data->matchFormulas[1] != 0 && data->currentProperties != nullptr) {
    evaluate(data->matchFormulas[1], const_cast<char *>(data->currentProperties), kWorkBufferSize);
  }
  if (data->matchFormulas[0] != 0) {
    session->textArea0Length = static_cast<uint16_t>(evaluate(data->matchFormulas[0], session->textArea0,
                                                              kTextArea0Size));
  } else {
    session->textArea0Length =
        static_cast<uint16_t>(BoundedCopyN(session->textArea0, kTextArea0Size, matched.data(), matched.size()));
  }
  if (note != 0) NotesCloseNote(note);
}

// The rich text of the keyword document's field (text1) appended through the
// running operation's writer; the note stays open only for the copy.
ZarnoStatus AppendKeywordDocument(ChunkProcessState *state, NotesNoteId id) {
  SessionData *data = WorkAreaOf(state);
  if (data == nullptr) return kStatusNoMemory;
  NotesHandle note = 0;
  if (ZarnoStatus status = NotesOpenNote(data->linkTargetDatabase, id, 0, &note); status != kOk) return status;
  data->appendDatabase = data->linkTargetDatabase;
  data->appendNote = note;
  const ZarnoStatus status = AppendChunk(state->chunk, state, state->word1);
  data->appendNote = 0;
  data->appendDatabase = 0;
  NotesCloseNote(note);
  return status;
}

// What one keyword match becomes, by the variant (word1 of the action).
ZarnoStatus WriteKeywordMatch(const Step &step, std::string_view keyword, std::string_view matched, NotesNoteId id) {
  ChunkProcessState *state = step.state;
  SessionData *data = WorkAreaOf(state);
  LSXLsiSession *session = state->session;
  const std::string_view content(session->textArea0, session->textArea0Length);
  const bool target = data->matchFormulas[0] != 0;
  NewRecordMark mark(state);
  switch (state->word1) {
    case kMatchHighlight:
      return WriteHighlighted(step, content.data(), content.size());
    case kMatchAppend:
    case kMatchInsert:
    case kMatchReplace: {
      // The content is the target formula's text when the formula computes
      // one; a target that is a field name stands for the rich text of that
      // field of the keyword document. Without a target the match stays.
      const std::string_view formula = state->text1 != nullptr ? state->text1 : "";
      if (!target) return WritePiece(step, matched.data(), matched.size());
      const bool richText = formula.find_first_of(" @\"+") == std::string_view::npos;
      ZarnoStatus status = kOk;
      if (state->word1 == kMatchAppend) status = WritePiece(step, matched.data(), matched.size());
      if (status == kOk) {
        status = richText ? AppendKeywordDocument(state, id) : WritePiece(step, content.data(), content.size());
      }
      if (status == kOk && state->word1 == kMatchInsert) status = WritePiece(step, matched.data(), matched.size());
      return status;
    }
    default:
      break;
  }
  if (target) {
    return WriteLinkOrPopup(step, state->word1 == kMatchPopup, matched.data(), matched.size(), content.data(),
                            content.size());
  }
  const std::string linkText(keyword);
  const std::string comment(matched);
  return GenerateHyperlinksFromNoteID(linkText.c_str(), comment.c_str(), id, nullptr, state);
}

// Action 2386: every occurrence of a keyword of the keyword documents in a
// text record becomes a link to its document (or what the variant makes).
ZarnoStatus KeywordMatches(const Step &step) {
  ChunkProcessState *state = step.state;
  if (TakeEnvelopeRecord(step)) return kOk;
  if (step.signature != CDTEXT) return kOk;
  SessionData *data = WorkAreaOf(state);
  matchcache_info *cache = data != nullptr ? data->matchCache : nullptr;
  if (cache == nullptr || cache->keywordText == nullptr || cache->workBuffer == nullptr ||
      step.TextLength() < std::max<uint32_t>(cache->shortestKeyword, 1) || WrittenByMatching(state) ||
      InsideLink(state)) {
    return KeepText(step);
  }
  const char *text = step.Text();
  const size_t length = step.TextLength();
  const auto *ids = static_cast<const uint32_t *>(cache->keywordText);
  auto *used = static_cast<uint32_t *>(cache->workBuffer);
  size_t written = 0;
  bool matched = false;
  uint32_t index = 0;
  for (NotesHandle list : cache->keywordLists) {
    if (list == 0) break;
    const void *locked = NotesLockMemory(list);
    const uint16_t count = NotesCountListValueEntries(locked, 1);
    for (uint16_t entry = 0; entry < count && index < data->cachedKeywordCount; ++entry, ++index) {
      if (cache->singleMatch != 0 && used[index] != 0) continue;
      const char *keyword = nullptr;
      uint16_t keywordLength = 0;
      if (NotesGetListEntry(locked, 1, entry, &keyword, &keywordLength) != 0 || keywordLength < 2 ||
          keywordLength > kLongestKeyword) {
        continue;
      }
      size_t from = written;
      for (size_t at = FindNoCase(text, length, from, keyword, keywordLength); at != std::string_view::npos;
           at = FindNoCase(text, length, from, keyword, keywordLength)) {
        size_t start = at;
        size_t end = at + keywordLength;
        const bool wordBefore = start > 0 && IsLetter(text[start - 1]);
        const bool wordAfter = end < length && IsLetter(text[end]);
        const uint16_t mode = cache->matchMode;
        // An occurrence inside a longer word is passed over; a later one in
        // the record may still stand alone.
        if ((mode != 3 && mode != 4 && wordBefore) || (mode != 2 && mode != 4 && wordAfter)) {
          from = at + 1;
          continue;
        }
        if (cache->replaceExtra != 0 && mode == 2) {
          while (end < length && IsLetter(text[end])) ++end;
        } else if (cache->replaceExtra != 0 && mode == 3) {
          while (start > written && IsLetter(text[start - 1])) --start;
        }
        // A match extended past the keyword limit is left as text.
        if (end - start > kLongestKeyword) {
          from = at + 1;
          continue;
        }
        const std::string_view match(text + start, end - start);
        EvaluateKeywordFormulas(state, ids[index], match);
        used[index] = 1;
        if (state->word1 == kMatchKeyword) {
          // Listed once; the item is not changed.
          Collect(state, state->session->textArea0, state->session->textArea0Length);
          break;
        }
        ZarnoStatus status = WritePiece(step, text + written, start - written);
        if (status == kOk) status = WriteKeywordMatch(step, std::string_view(keyword, keywordLength), match, ids[index]);
        if (status != kOk) {
          NotesUnlockMemory(list);
          return status;
        }
        MarkModified(state);
        if (state->chunk->state != nullptr) state->chunk->state->passRequest = 1;
        written = end;
        from = end;
        matched = true;
        if (cache->singleMatch != 0) break;
      }
    }
    NotesUnlockMemory(list);
  }
  if (!matched) return KeepText(step);
  const ZarnoStatus status = WritePiece(step, text + written, length - written);
  step.Drop();
  if (!EnvelopeHasBegin(state)) state->envelopeStart = nullptr;
  return status;
}

// Action 2398: the last occurrence of the search text (text 2, word2 bytes)
// is left in text area 1. Nothing is changed.
ZarnoStatus FindText(const Step &step) {
  ChunkProcessState *state = step.state;
  if (step.signature != CDTEXT || step.size() <= CDTextLayout::kSize) return kOk;
  if (state->text2 == nullptr || state->word2 == 0) return kOk;
  uint32_t offset = 0;
  uint32_t covered = 0;
  for (uint32_t at = 0; NextOccurrence(step, at, &offset, &covered); at = offset + std::max<uint32_t>(covered, 1)) {
    BoundedCopyN(state->session->textArea1, kFoundTextSize, step.Text() + offset, covered);
  }
  return kOk;
}

// Action 2385: every occurrence of the search text becomes a link built from
// the chunk's event data; the text around it stays in the record's font.
ZarnoStatus LinksFromEventData(const Step &step) {
  ChunkProcessState *state = step.state;
  if (TakeEnvelopeRecord(step)) return kOk;
  if (step.signature != CDTEXT) return kOk;
  if (step.size() <= CDTextLayout::kSize || state->writer.hotspotType11Open != 0 || state->text2 == nullptr ||
      state->word2 == 0 || WrittenByMatching(state)) {
    return KeepText(step);
  }
  const char *text = step.Text();
  uint32_t written = 0;
  uint32_t at = 0;
  uint32_t offset = 0;
  uint32_t covered = 0;
  while (NextOccurrence(step, at, &offset, &covered)) {
    if (covered == 0) {
      at = offset + 1;
      continue;
    }
    ZarnoStatus status = WritePiece(step, text + written, offset - written);
    if (status != kOk) return status;
    char *found_text = state->session->textArea1;
    const size_t taken = BoundedCopyN(found_text, kFoundTextSize, text + offset, covered);
    {
      NewRecordMark mark(state);
      status = GenerateLinkFromEventData(found_text, static_cast<uint16_t>(taken), state, 0);
    }
    if (status != kOk) return status;
    MarkModified(state);
    written = offset + covered;
    at = written;
  }
  if (written == 0) return KeepText(step);
  ZarnoStatus status = WritePiece(step, text + written, step.TextLength() - written);
  step.Drop();
  if (!EnvelopeHasBegin(state)) state->envelopeStart = nullptr;
  return status;
}

// Actions 2387 and 2388, inside a link begun from event data at the chunk's
// start: the link's own text takes the link's font, so the text brackets and,
// once one was met, the text colours go.
ZarnoStatus EventLinkCleanup(const Step &step) {
  ChunkProcessState *state = step.state;
  if ((step.signature == CDBEGIN || step.signature == CDEND) && BracketsText(step)) {
    if (step.signature == CDBEGIN) state->actionWorkWord = 1;
    step.Drop();
  } else if (step.signature == CDTEXTCOLOR && state->actionWorkWord != 0) {
    step.Drop();
  }
  return kOk;
}

// ---- Wiki links -----------------------------------------------------------------

constexpr size_t kWikiMinimumRecord = 13;  // header, both delimiters and one character
constexpr size_t kWikiKeyLimit = 80;       // the longest document key looked up
constexpr size_t kWikiEndpointSize = 256;
constexpr char kDefaultWikiView[] = "$VTWL";
// Where "google:" and "corvel:" wiki targets point (notes.ini
// VortanWikiSearchURL and VortanWikiHelpURL); the percent-encoded term follows.
constexpr char kDefaultSearchEndpoint[] = "https://www.google.com/search?q=";
constexpr char kDefaultHelpEndpoint[] = "/help/corvel.nsf/search?SearchView&Query=";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (LowerByte(text[i]) != LowerByte(prefix[i])) return false;
  }
  return true;
}

// Every byte outside the unreserved set of URLs is percent-encoded, so that
// no '&', '#', '%' or '?' of a term changes the address.
std::string PercentEncoded(std::string_view term) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : term) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '-' ||
        byte == '.' || byte == '_' || byte == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

std::string Endpoint(const char *setting, const char *fallback) {
  char value[kWikiEndpointSize] = {};
  if (NotesGetIniText(setting, value, sizeof value) == 0 || value[0] == '\0') return fallback;
  return value;
}

ZarnoStatus WriteUrl(const Step &step, std::string_view shown, const std::string &url) {
  NewRecordMark mark(step.state);
  const std::string visible(shown);
  return GenerateURLFromReference(visible.c_str(), static_cast<uint16_t>(visible.size()), url.c_str(),
                                  static_cast<uint16_t>(url.size()), step.state);
}

// A document of the wiki view under the key: its note id, or 0.
NotesNoteId FindWikiDocument(ChunkProcessState *state, const std::string &key) {
  SessionData *data = WorkAreaOf(state);
  if (data == nullptr || data->linkTargetDatabase == 0) return 0;
  const char *view = state->text1 != nullptr && state->text1[0] != '\0' ? state->text1 : kDefaultWikiView;
  NotesHandle table = 0;
  NotesNoteId id = 0;
  if (ViewSelection(state->session, data->linkTargetDatabase, view, key.c_str(), &table, 0) == kOk && table != 0) {
    if (!NotesScanIdTable(table, 1, &id)) id = 0;
    NotesFreeMemory(table);
  }
  if (data->cachedView != 0) {
    NotesCloseView(data->cachedView);
    data->cachedView = 0;
  }
  return id;
}

// Action 2816: a text record that is one wiki source text ("((target))",
// "((target|shown))", "((Tag:target))") becomes a URL link, a web search, a
// help search or a doclink to the document the view finds under the key.
ZarnoStatus WikiLinks(const Step &step) {
  ChunkProcessState *state = step.state;
  if (TakeEnvelopeRecord(step)) return kOk;
  if (step.signature != CDTEXT) return kOk;
  const std::string_view tag = state->text2 != nullptr ? std::string_view(state->text2) : std::string_view();
  const size_t tagPart = state->text2 != nullptr ? tag.size() + 1 : 0;
  const std::string_view text(step.Text(), step.TextLength());
  const std::string_view open(state->wikiOpen);
  const std::string_view close(state->wikiClose);
  if (step.size() < kWikiMinimumRecord + tagPart || open.size() != 2 || close.size() != 2 ||
      WrittenByMatching(state) || InsideLink(state) || text.substr(0, 2) != open ||
      text.substr(text.size() - 2) != close || (state->text2 != nullptr && !StartsWithNoCase(text.substr(2), tag))) {
    return KeepText(step);
  }
  const std::string_view inner = text.substr(2 + tagPart, text.size() - 4 - tagPart);
  const size_t bar = inner.find('|');
  std::string_view target = inner.substr(0, bar);
  std::string_view display;
  if (bar != std::string_view::npos) {
    display = inner.substr(bar + 1);
    while (display.size() > 1 && display.back() == close[0]) display.remove_suffix(1);
  }
  const size_t hash = target.rfind('#');
  const bool hasAnchor = hash != std::string_view::npos && hash > 0;
  const std::string_view key = hasAnchor ? target.substr(0, hash) : target;
  if (bar == std::string_view::npos) display = key;

  ZarnoStatus status = kOk;
  bool linked = true;
  const bool web = (target.size() >= 6 && (StartsWithNoCase(target, "http:") || StartsWithNoCase(target, "https:") ||
                                           StartsWithNoCase(target, "file:"))) ||
                   (target.size() >= 7 && StartsWithNoCase(target, "mailto:"));
  if (web) {
    std::string_view shown = display;
    if (bar == std::string_view::npos) {
      shown = target.substr(target.find(':'));
      while (!shown.empty() && (shown.front() == ':' || shown.front() == '/')) shown.remove_prefix(1);
    }
    status = WriteUrl(step, shown, std::string(target));
  } else if (target.size() >= 8 && StartsWithNoCase(target, "google:")) {
    const std::string_view term = target.substr(7);
    status = WriteUrl(step, bar == std::string_view::npos ? term : display,
                      Endpoint("VortanWikiSearchURL", kDefaultSearchEndpoint) + PercentEncoded(term));
  } else if (target.size() >= 8 && StartsWithNoCase(target, "corvel:")) {
    const std::string_view term = target.substr(7);
    status = WriteUrl(step, bar == std::string_view::npos ? term : display,
                      Endpoint("VortanWikiHelpURL", kDefaultHelpEndpoint) + PercentEncoded(term));
  } else if (key.empty() || key.size() > kWikiKeyLimit) {
    linked = false;  // no document can be named by it
  } else {
    const std::string keyText(key);
    const NotesNoteId id = FindWikiDocument(state, keyText);
    if (id == 0) {
      linked = false;
    } else {
      std::string properties = "Class='WikiLink' Title=" + QuotedPropertyValue(target) + " ";
      if (hasAnchor) {
        std::string anchor(target.substr(hash + 1));
        for (char &c : anchor) {
          if (c == ' ' || c == ':' || c == '"') c = '_';
        }
        properties += "Anchor=" + QuotedPropertyValue(anchor);
      }
      // The comment shows what the wiki text showed: its display text, else the key.
      const std::string comment(display.empty() ? key : display);
      NewRecordMark mark(state);
      status = GenerateHyperlinksFromNoteID(keyText.c_str(), comment.c_str(), id, properties.c_str(), state);
    }
  }
  if (!linked) return KeepText(step);
  if (status != kOk) return status;
  MarkModified(state);
  step.Drop();
  if (!EnvelopeHasBegin(state)) state->envelopeStart = nullptr;
  return kOk;
}

// ---- ReplaceTextQuick outside the text ----------------------------------------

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
ZarnoStatus WriteRebuilt(const Step &step, size_t at, size_t partLength, const char *part, size_t newLength) {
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

ZarnoStatus ReplacePart(const Step &step, size_t at, size_t partLength, bool formula) {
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

// Actions 2392 and 2399 on the records outside the text, by scope (word3).
ZarnoStatus ReplaceOutsideText(const Step &step) {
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

}  // namespace

namespace corvel {

bool IsScriptOrDataUrl(const char *url, size_t length) {
  if (url == nullptr) return false;
  // Blanks and control characters before the scheme are ignored by browsers.
  size_t at = 0;
  while (at < length && static_cast<unsigned char>(url[at]) <= ' ') ++at;
  char scheme[16] = {};
  size_t used = 0;
  for (; at < length && used + 1 < sizeof scheme; ++at) {
    const unsigned char c = static_cast<unsigned char>(url[at]);
    if (c == '\t' || c == '\n' || c == '\r') continue;  // dropped inside a URL as well
    if (c == ':') break;
    scheme[used++] = LowerByte(static_cast<char>(c));
  }
  if (at >= length || url[at] != ':') return false;
  return std::strcmp(scheme, "javascript") == 0 || std::strcmp(scheme, "vbscript") == 0 ||
         std::strcmp(scheme, "data") == 0;
}

ZarnoStatus PatternActionStep(const char **record, uint16_t signature, uint32_t *length, ChunkProcessState *state,
                              bool *handled) {
  *handled = true;
  const Step step{record, signature, length, state};
  switch (state->action) {
    case kActionRegexMatching:
      return RegexMatches(step);
    case kActionWikiMatching:
      return WikiLinks(step);
    case kActionTextMatching:
      return KeywordMatches(step);
    case kActionReplaceTextQuick:
    case kActionReplaceText2:
      return ReplaceOutsideText(step);
    case kActionFindText:
      return FindText(step);
    case kActionLinksFromEventData:
      return LinksFromEventData(step);
    case kActionEventLinkCleanup1:
    case kActionEventLinkCleanup2:
      return EventLinkCleanup(step);
    default:
      *handled = false;
      return kOk;
  }
}

}  // namespace corvel
