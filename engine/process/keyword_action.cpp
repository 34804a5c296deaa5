// The keyword action: every occurrence of a keyword of the keyword documents
// in a text record becomes a link to its document, a pop-up, highlighted,
// added or replacing text, or an entry of the collected list.
#include <algorithm>
#include <string>
#include <string_view>

#include "corvel/bounded.h"
#include "corvel/chunk_process.h"
#include "corvel/database_helpers.h"
#include "corvel/link_generators.h"
#include "corvel/record_copy.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "foundation/format_text.h"
#include "foundation/text_characters.h"
#include "process/pattern_actions.h"

using namespace corvel;
using namespace corvel::patterns;

namespace {

constexpr size_t kLongestKeyword = 80;

// The first case-insensitive occurrence of the keyword in text[from, length)
// that begins and ends with whole characters.
size_t FindNoCase(const TextCharacters &characters, const char *text, size_t length, size_t from,
                  const char *keyword, size_t keywordLength) {
  for (size_t at = from; at + keywordLength <= length; ++at) {
    size_t i = 0;
    while (i < keywordLength && LowerByte(text[at + i]) == LowerByte(keyword[i])) ++i;
    if (i == keywordLength && characters.IsStart(at) && characters.IsStart(at + keywordLength)) return at;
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
ZarnoStatus WriteKeywordMatch(const RecordStep &step, std::string_view keyword, std::string_view matched, NotesNoteId id) {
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

}  // namespace

namespace corvel::patterns {

// Action 2386: every occurrence of a keyword of the keyword documents in a
// text record becomes a link to its document (or what the variant makes).
ZarnoStatus KeywordMatches(const RecordStep &step) {
  ChunkProcessState *state = step.state;
  if (!IsTextToMatch(step)) return kOk;
  SessionData *data = WorkAreaOf(state);
  matchcache_info *cache = data != nullptr ? data->matchCache : nullptr;
  if (cache == nullptr || cache->keywordText == nullptr || cache->workBuffer == nullptr ||
      step.TextLength() < std::max<uint32_t>(cache->shortestKeyword, 1) || WrittenByMatching(state) ||
      InsideLink(state)) {
    return KeepText(step);
  }
  const char *text = step.Text();
  const size_t length = step.TextLength();
  const TextCharacters characters(text, length);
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
      for (size_t at = FindNoCase(characters, text, length, from, keyword, keywordLength);
           at != std::string_view::npos; at = FindNoCase(characters, text, length, from, keyword, keywordLength)) {
        size_t start = at;
        size_t end = at + keywordLength;
        const bool wordBefore = characters.LetterBefore(start);
        const bool wordAfter = characters.LetterAt(end);
        const uint16_t mode = cache->matchMode;
        // An occurrence inside a longer word is passed over; a later one in
        // the record may still stand alone.
        if ((mode != 3 && mode != 4 && wordBefore) || (mode != 2 && mode != 4 && wordAfter)) {
          from = at + 1;
          continue;
        }
        if (cache->replaceExtra != 0 && mode == 2) {
          while (characters.LetterAt(end)) end = characters.Next(end);
        } else if (cache->replaceExtra != 0 && mode == 3) {
          while (start > written && characters.LetterBefore(start)) start = characters.Previous(start);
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
  return FinishMatchedText(step, written);
}

}  // namespace corvel::patterns
