#include "corvel/buffer_search.h"

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvel/bounded.h"
#include "corvel/chunk_process.h"
#include "corvel/chunk_tables.h"
#include "corvel/rt_chunk.h"
#include "corvel/session.h"

namespace {

// Longest character of the platform's character sets.
constexpr size_t kMaxCharacterBytes = 4;

// The character at `at` copied into a NUL-padded buffer, so that the
// platform's measures, which read a whole character from its first byte,
// never read past the end of the data.
struct CharacterCopy {
  char bytes[kMaxCharacterBytes + 1] = {};
  CharacterCopy(const char *at, size_t available) {
    size_t n = available < kMaxCharacterBytes ? available : kMaxCharacterBytes;
    std::memcpy(bytes, at, n);
  }
};

// The bytes of text this thread's searches have measured and numbered.
thread_local uint64_t t_bytesPrepared = 0;

bool IsPrintableAscii(uint8_t c) { return c >= 0x20 && c <= 0x7E; }
uint8_t AsciiLower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c - 'A' + 'a') : c; }
bool IsAsciiWordByte(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

namespace corvel {

uint16_t CharacterBytes(const char *at, size_t available, NotesHandle charsetInfo) {
  if (available == 0) return 0;
  uint16_t bytes = 1;
  if (NotesIsLeadByte(static_cast<uint8_t>(at[0]), charsetInfo)) {
    CharacterCopy copy(at, available);
    uint16_t measured = 0;
    if (NotesCharactersToBytes(copy.bytes, 1, &measured, charsetInfo) == 0 && measured > 0) bytes = measured;
  }
  return bytes > available ? static_cast<uint16_t>(available) : bytes;
}

// The distinct characters of the data and the pattern each get a small
// number, so that a comparison the platform has answered once is never asked
// again: the platform's comparison decodes and collates both characters on
// every call, and a search compares the same few characters millions of
// times. Two printable ASCII characters are compared here (the platform's
// collation orders them by letter, its case rule aside), and identical bytes
// are always equal.
class BufferSearch::Characters {
 public:
  Characters(uint16_t options, NotesHandle charsetInfo) : options_(options), charsetInfo_(charsetInfo) {}

  // The number of the character of `bytes` bytes at `at`.
  uint32_t IdOf(const char *at, uint16_t bytes) {
    uint64_t key = bytes;
    for (uint16_t i = 0; i < bytes && i < kMaxCharacterBytes; ++i) {
      key |= static_cast<uint64_t>(static_cast<uint8_t>(at[i])) << (8 * (i + 1));
    }
    // A character longer than the key holds is never shared.
    if (bytes > kMaxCharacterBytes) key |= uint64_t{1} << 63 | static_cast<uint64_t>(texts_.size()) << 40;
    auto found = ids_.find(key);
    if (found != ids_.end()) return found->second;
    uint32_t id = static_cast<uint32_t>(texts_.size());
    texts_.emplace_back(at, bytes);
    ids_.emplace(key, id);
    return id;
  }

  bool Equal(uint32_t pattern, uint32_t data) {
    if (pattern == data) return true;
    const std::string &p = texts_[pattern];
    const std::string &d = texts_[data];
    if (p.size() == 1 && d.size() == 1 && IsPrintableAscii(static_cast<uint8_t>(p[0])) &&
        IsPrintableAscii(static_cast<uint8_t>(d[0]))) {
      if ((options_ & kCompareCaseSensitive) != 0) return false;
      return AsciiLower(static_cast<uint8_t>(p[0])) == AsciiLower(static_cast<uint8_t>(d[0]));
    }
    uint64_t key = static_cast<uint64_t>(pattern) << 32 | data;
    auto known = answers_.find(key);
    if (known != answers_.end()) return known->second;
    bool equal = NotesCompareText(p.data(), static_cast<uint16_t>(p.size()), d.data(), static_cast<uint16_t>(d.size()),
                                  options_, charsetInfo_) == 0;
    answers_.emplace(key, equal);
    return equal;
  }

  bool IsWord(uint32_t id) {
    const std::string &text = texts_[id];
    if (text.size() == 1 && static_cast<uint8_t>(text[0]) < 0x80 && static_cast<uint8_t>(text[0]) >= 0x20) {
      return IsAsciiWordByte(static_cast<uint8_t>(text[0]));
    }
    if (words_.size() < texts_.size()) words_.resize(texts_.size(), kUnknown);
    if (words_[id] == kUnknown) {
      CharacterCopy copy(text.data(), text.size());
      words_[id] = NotesIsWordCharacter(copy.bytes, charsetInfo_) == 0 ? 1 : 0;
    }
    return words_[id] == 1;
  }

 private:
  static constexpr int8_t kUnknown = -1;
  uint16_t options_;
  NotesHandle charsetInfo_;
  std::vector<std::string> texts_;
  std::unordered_map<uint64_t, uint32_t> ids_;
  std::unordered_map<uint64_t, bool> answers_;
  std::vector<int8_t> words_;
};

BufferSearch::BufferSearch(const char *data, uint16_t dataLength, const char *pattern, uint16_t patternLength,
                           uint32_t wildcards, uint32_t caseSensitive, uint32_t accentSensitive, uint32_t wholeWords,
                           NotesHandle charsetInfo)
    : data_(data), dataLength_(data != nullptr ? dataLength : 0), pattern_(pattern),
      patternLength_(pattern != nullptr ? patternLength : 0), wildcards_(wildcards != 0),
      wholeWords_(wholeWords != 0),
      characters_(std::make_unique<Characters>(
          static_cast<uint16_t>((caseSensitive != 0 ? kCompareCaseSensitive : 0) |
                                (accentSensitive != 0 ? kCompareAccentSensitive : 0)),
          charsetInfo)) {
  if (dataLength_ == 0 || patternLength_ == 0) return;
  uint16_t dataChars = 0;
  uint16_t patternChars = 0;
  if (NotesCountCharacters(data_, dataLength_, &dataChars, charsetInfo) != 0) dataChars = dataLength_;
  if (NotesCountCharacters(pattern_, patternLength_, &patternChars, charsetInfo) != 0) patternChars = patternLength_;
  if (wildcards_ && patternChars > dataChars + 1) return;
  if (!wildcards_ && patternChars > dataChars) return;

  // The pattern's characters, and where a "*" splits it.
  prefixEnd_ = suffixStart_ = patternLength_;
  for (size_t p = 0; p < patternLength_;) {
    uint16_t bytes = CharacterBytes(pattern_ + p, patternLength_ - p, charsetInfo);
    bool one = bytes == 1;
    if (wildcards_ && !star_ && one && pattern_[p] == '*') {
      star_ = true;
      prefixEnd_ = p;
      suffixStart_ = p + 1;
    } else if (wildcards_ && !star_ && one && pattern_[p] == '?') {
      questionMarks_ = true;
    }
    patternChars_.push_back(
        PatternCharacter{p, characters_->IdOf(pattern_ + p, bytes), one && pattern_[p] == '?'});
    p += bytes;
  }
  prefixChars_ = PatternIndexAt(prefixEnd_);
  suffixFirst_ = PatternIndexAt(suffixStart_);
  if (!star_ && patternLength_ > dataLength_) return;
  if (star_ && static_cast<size_t>(patternLength_) - 1 > dataLength_) return;

  // The data's characters: size and number at each character start.
  t_bytesPrepared += dataLength_;
  dataBytes_.assign(dataLength_, 0);
  dataIds_.assign(dataLength_, 0);
  for (size_t at = 0; at < dataLength_;) {
    uint16_t bytes = CharacterBytes(data_ + at, dataLength_ - at, charsetInfo);
    dataBytes_[at] = bytes;
    dataIds_[at] = characters_->IdOf(data_ + at, bytes);
    at += bytes;
  }
  searchable_ = true;
}

BufferSearch::~BufferSearch() = default;

uint64_t BufferSearchBytesPrepared() { return t_bytesPrepared; }

size_t BufferSearch::PatternIndexAt(size_t patternByte) const {
  size_t i = 0;
  while (i < patternChars_.size() && patternChars_[i].offset < patternByte) ++i;
  return i;
}

bool BufferSearch::WordAt(size_t at) const {
  return at < dataLength_ && dataBytes_[at] != 0 && characters_->IsWord(dataIds_[at]);
}

long BufferSearch::MatchPart(size_t first, size_t last, size_t at, bool alwaysQuestion, bool previousIsWord,
                             bool prefix) const {
  size_t offset = 0;
  for (size_t i = first; i < last; ++i) {
    const PatternCharacter &c = patternChars_[i];
    if (at + offset >= dataLength_) return -1;
    // Whole words: nothing may start right after a letter or digit, a "?"
    // included, or the match would begin inside a word.
    if (wholeWords_ && previousIsWord && (prefix || offset == 0)) return -1;
    size_t here = at + offset;
    bool question = c.question && (questionMarks_ || alwaysQuestion);
    if (!question && !characters_->Equal(c.id, dataIds_[here])) return -1;
    offset += dataBytes_[here];
  }
  return static_cast<long>(offset);
}

int32_t BufferSearch::SuffixEndAt(size_t at) const {
  long matched = MatchPart(suffixFirst_, patternChars_.size(), at, true, false, false);
  if (matched < 0) return -1;
  size_t end = at + static_cast<size_t>(matched);
  if (wholeWords_ && WordAt(end)) return -1;
  return static_cast<int32_t>(end);
}

// Where the part of a "*" pattern after the star matches. Every start
// position of one search asks for the first match at or after some place, so
// the matches are found once for the whole data (on the first request) and
// each request is then a look-up; without that a long text that does not
// match would cost a full scan per start position.
int32_t BufferSearch::FirstSuffixEndFrom(size_t from) {
  if (from >= dataLength_) return -1;
  if (!suffixesBuilt_) {
    suffixesBuilt_ = true;
    std::vector<int32_t> endAt(dataLength_ + 1, -1);
    for (size_t q = 0; q < dataLength_; q += dataBytes_[q]) endAt[q] = SuffixEndAt(q);
    firstSuffixEnd_.assign(dataLength_ + 1, -1);
    for (size_t q = dataLength_; q-- > 0;) firstSuffixEnd_[q] = endAt[q] >= 0 ? endAt[q] : firstSuffixEnd_[q + 1];
  }
  return firstSuffixEnd_[from];
}

int32_t BufferSearch::Find(size_t from, uint16_t *matchLength) { return Scan(0, from, matchLength); }

bool BufferSearch::StartsCharacter(size_t at) const {
  return searchable_ && at < dataLength_ && dataBytes_[at] != 0;
}

int32_t BufferSearch::FindInRest(size_t from, uint16_t *matchLength) {
  if (!StartsCharacter(from)) {
    if (matchLength != nullptr) *matchLength = patternLength_;
    return -1;
  }
  return Scan(from, from, matchLength);
}

// The characters from `start` on, the first of them taken for the start of
// the text (nothing before it is a word), matched from `from` on.
int32_t BufferSearch::Scan(size_t start, size_t from, uint16_t *matchLength) {
  if (matchLength != nullptr) *matchLength = patternLength_;
  if (!searchable_) return -1;
  const size_t suffixLength = patternLength_ - suffixStart_;
  bool previousIsWord = false;
  for (size_t pos = start; pos < dataLength_; pos += dataBytes_[pos]) {
    if (pos >= from) {
      if (star_ && dataLength_ - pos < suffixLength) return -1;
      if (!star_) {
        long matched = MatchPart(0, prefixChars_, pos, false, previousIsWord, false);
        if (matched >= 0 && !(wholeWords_ && WordAt(pos + static_cast<size_t>(matched)))) {
          if (matchLength != nullptr) *matchLength = static_cast<uint16_t>(matched);
          return static_cast<int32_t>(pos);
        }
      } else {
        long prefix = MatchPart(0, prefixChars_, pos, true, previousIsWord, true);
        if (prefix >= 0) {
          if (suffixLength == 0) {
            if (matchLength != nullptr) *matchLength = static_cast<uint16_t>(dataLength_ - pos);
            return static_cast<int32_t>(pos);
          }
          // The first place at or after the prefix where the suffix matches:
          // the "*" absorbs the characters in between.
          int32_t end = FirstSuffixEndFrom(pos + static_cast<size_t>(prefix));
          if (end >= 0) {
            if (matchLength != nullptr) *matchLength = static_cast<uint16_t>(static_cast<size_t>(end) - pos);
            return static_cast<int32_t>(pos);
          }
        }
      }
    }
    if (wholeWords_) previousIsWord = WordAt(pos);
  }
  return -1;
}

}  // namespace corvel

int32_t FindStringInBuffer(const char *data, uint16_t dataLength, const char *pattern, uint16_t patternLength,
                           uint32_t wildcards, uint32_t caseSensitive, uint32_t accentSensitive,
                           uint32_t wholeWords, uint32_t /*regularExpression*/, uint16_t *matchLength,
                           NotesHandle charsetInfo) {
  if (data == nullptr || pattern == nullptr || patternLength == 0 || dataLength == 0) return -1;
  corvel::BufferSearch search(data, dataLength, pattern, patternLength, wildcards, caseSensitive, accentSensitive,
                              wholeWords, charsetInfo);
  return search.Find(0, matchLength);
}

namespace corvel {

size_t ReplaceStringInText(const char *text, uint16_t length, const ReplaceOptions &options,
                           NotesHandle charsetInfo, char *output, size_t outputCapacity, char *lastMatch,
                           size_t lastMatchCapacity, bool *truncated) {
  if (truncated != nullptr) *truncated = false;
  if (output == nullptr || outputCapacity == 0) return 0;
  output[0] = '\0';
  size_t written = 0;
  bool cut = false;
  // Appends within the output's room (one byte stays for the NUL); a piece
  // that does not fit whole is cut at a character boundary and ends the output.
  auto append = [&](const char *piece, size_t pieceLength) {
    if (cut || pieceLength == 0) return;
    size_t room = outputCapacity - 1 - written;
    size_t fit = LmbcsFitLength(piece, pieceLength, room);
    std::memcpy(output + written, piece, fit);
    written += fit;
    if (fit < pieceLength) cut = true;
  };

  const char *search = options.search;
  uint16_t searchLength = options.searchLength;
  if (search != nullptr && searchLength == 0) searchLength = static_cast<uint16_t>(strnlen(search, 0xFFFF));
  const char *replacement = options.replacement != nullptr ? options.replacement : "";
  size_t replacementLength = options.replacementLength;
  if (replacementLength == 0) replacementLength = strnlen(replacement, 0xFFFF);

  const char *rest = text;
  uint16_t restLength = text != nullptr ? length : 0;
  while (search != nullptr && searchLength > 0 && restLength > 0 && !cut) {
    uint16_t matched = searchLength;
    int32_t at = FindStringInBuffer(rest, restLength, search, searchLength, options.wildcards, options.caseSensitive,
                                    options.accentSensitive, options.wholeWords, options.regularExpression, &matched,
                                    charsetInfo);
    if (at < 0) break;
    size_t p = static_cast<size_t>(at);
    if (p + matched > restLength) matched = static_cast<uint16_t>(restLength - p);
    append(rest, p);
    if (lastMatch != nullptr && lastMatchCapacity > 0) BoundedCopyN(lastMatch, lastMatchCapacity, rest + p, matched);
    size_t pieceLength = replacementLength;
    if (options.sameLength && matched < pieceLength) pieceLength = matched;
    append(replacement, pieceLength);
    rest += p + matched;
    restLength = static_cast<uint16_t>(restLength - (p + matched));
    // An empty match would never move on.
    if (matched == 0) {
      uint16_t step = CharacterBytes(rest, restLength, charsetInfo);
      append(rest, step);
      rest += step;
      restLength = static_cast<uint16_t>(restLength - step);
    }
  }
  append(rest, restLength);
  output[written] = '\0';
  if (truncated != nullptr) *truncated = cut;
  return written;
}

}  // namespace corvel

namespace corvel {

ReplaceOptions ReplaceOptionsOf(const ChunkProcessState *state) {
  ReplaceOptions options;
  options.search = state->text2;
  options.searchLength = state->word2;
  options.replacement = state->text1;
  options.replacementLength = state->word1;
  options.sameLength = state->action == kActionReplaceText2;
  options.wildcards = state->wildcards;
  if (const ZarnoRTChunk *chunk = state->chunk) {
    options.caseSensitive = chunk->caseSensitive;
    options.accentSensitive = chunk->accentSensitive;
    options.wholeWords = chunk->searchWordBoundaries;
    options.regularExpression = chunk->regularExpression;
  }
  return options;
}

}  // namespace corvel

size_t ReplaceStringInBuffer(const char *text, uint16_t length, ChunkProcessState *state) {
  if (state == nullptr || state->session == nullptr) return 0;
  LSXLsiSession *session = state->session;
  const corvel::ReplaceOptions options = corvel::ReplaceOptionsOf(state);
  NotesHandle charsetInfo = session->data != nullptr ? session->data->charsetInfo : 0;
  return corvel::ReplaceStringInText(text, length, options, charsetInfo, session->textArea2,
                                     sizeof session->textArea2, session->textArea1, sizeof session->textArea1,
                                     nullptr);
}
