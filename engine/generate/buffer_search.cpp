#include "corvel/buffer_search.h"

#include <cstring>
#include <memory>
#include <new>

#include "corvel/bounded.h"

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

bool IsWordCharacterAt(const char *at, size_t available, NotesHandle charsetInfo) {
  if (available == 0) return false;
  CharacterCopy copy(at, available);
  return NotesIsWordCharacter(copy.bytes, charsetInfo) == 0;
}

bool SameCharacter(const char *pattern, uint16_t patternBytes, const char *data, uint16_t dataBytes,
                   uint16_t options, NotesHandle charsetInfo) {
  return NotesCompareText(pattern, patternBytes, data, dataBytes, options, charsetInfo) == 0;
}

struct Search {
  const char *data;
  size_t dataLength;
  const char *pattern;
  size_t patternLength;
  bool questionMarks;  // "?" matches any character in the plain part
  bool wholeWords;
  uint16_t options;
  NotesHandle charsetInfo;

  uint16_t DataChar(size_t at) const { return corvel::CharacterBytes(data + at, dataLength - at, charsetInfo); }
  uint16_t PatternChar(size_t at, size_t end) const {
    return corvel::CharacterBytes(pattern + at, end - at, charsetInfo);
  }

  // Matches pattern[from, to) against the data at `at`. `alwaysQuestion`: a
  // one-byte "?" matches whatever the wildcard scan found. `previousIsWord`
  // refuses a compared character as long as nothing has matched yet (plain
  // part) or at all (prefix of a "*" pattern). Returns the data bytes
  // matched, or -1.
  long MatchPart(size_t from, size_t to, size_t at, bool alwaysQuestion, bool previousIsWord, bool prefix) const {
    size_t offset = 0;
    for (size_t p = from; p < to;) {
      if (at + offset >= dataLength) return -1;
      uint16_t patternBytes = PatternChar(p, to);
      uint16_t dataBytes = DataChar(at + offset);
      bool question = pattern[p] == '?' && patternBytes == 1 && (questionMarks || alwaysQuestion);
      if (!question) {
        if (wholeWords && previousIsWord && (prefix || offset == 0)) return -1;
        if (!SameCharacter(pattern + p, patternBytes, data + at + offset, dataBytes, options, charsetInfo)) return -1;
      }
      offset += dataBytes;
      p += patternBytes;
    }
    return static_cast<long>(offset);
  }

  bool WordCharacterAfter(size_t end) const {
    return end < dataLength && IsWordCharacterAt(data + end, dataLength - end, charsetInfo);
  }
};

// Where the part of a "*" pattern after the star matches. Every start
// position of one search asks for the first match at or after some place, so
// the matches are found once for the whole data (on the first request) and
// each request is then a look-up; without that a long text that does not
// match would cost a full scan per start position.
class SuffixTable {
 public:
  // End of the first suffix match that starts at a character boundary at or
  // after `from` and that no letter or digit follows under whole words; -1
  // when there is none.
  int32_t FirstEndFrom(const Search &search, size_t suffixStart, size_t from) {
    if (!built_) Build(search, suffixStart);
    if (firstAt_ == nullptr) return SlowFirstEnd(search, suffixStart, from);
    if (from >= search.dataLength) return -1;
    int32_t at = firstAt_[from];
    return at < 0 ? -1 : endAt_[at];
  }

 private:
  static int32_t EndAt(const Search &search, size_t suffixStart, size_t at) {
    long matched = search.MatchPart(suffixStart, search.patternLength, at, true, false, false);
    if (matched < 0) return -1;
    size_t end = at + static_cast<size_t>(matched);
    if (search.wholeWords && search.WordCharacterAfter(end)) return -1;
    return static_cast<int32_t>(end);
  }

  void Build(const Search &search, size_t suffixStart) {
    built_ = true;
    size_t n = search.dataLength;
    firstAt_.reset(new (std::nothrow) int32_t[n + 1]);
    endAt_.reset(new (std::nothrow) int32_t[n + 1]);
    if (firstAt_ == nullptr || endAt_ == nullptr) {
      firstAt_.reset();
      endAt_.reset();
      return;
    }
    for (size_t q = 0; q <= n; ++q) endAt_[q] = -1;
    for (size_t q = 0; q < n;) {
      endAt_[q] = EndAt(search, suffixStart, q);
      q += search.DataChar(q);
    }
    firstAt_[n] = -1;
    for (size_t q = n; q-- > 0;) firstAt_[q] = endAt_[q] >= 0 ? static_cast<int32_t>(q) : firstAt_[q + 1];
  }

  // Without memory for the table: the same answer by trying each place.
  static int32_t SlowFirstEnd(const Search &search, size_t suffixStart, size_t from) {
    for (size_t q = from; q < search.dataLength; q += search.DataChar(q)) {
      int32_t end = EndAt(search, suffixStart, q);
      if (end >= 0) return end;
    }
    return -1;
  }

  bool built_ = false;
  std::unique_ptr<int32_t[]> firstAt_;
  std::unique_ptr<int32_t[]> endAt_;
};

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

}  // namespace corvel

int32_t FindStringInBuffer(const char *data, uint16_t dataLength, const char *pattern, uint16_t patternLength,
                           uint32_t wildcards, uint32_t caseSensitive, uint32_t accentSensitive,
                           uint32_t wholeWords, uint32_t /*regularExpression*/, uint16_t *matchLength,
                           NotesHandle charsetInfo) {
  if (data == nullptr || pattern == nullptr || patternLength == 0 || dataLength == 0) return -1;
  uint16_t dataChars = 0;
  uint16_t patternChars = 0;
  if (NotesCountCharacters(data, dataLength, &dataChars, charsetInfo) != 0) dataChars = dataLength;
  if (NotesCountCharacters(pattern, patternLength, &patternChars, charsetInfo) != 0) patternChars = patternLength;
  if (wildcards != 0 && patternChars > dataChars + 1) return -1;
  if (wildcards == 0 && patternChars > dataChars) return -1;
  if (matchLength != nullptr) *matchLength = patternLength;

  Search search{data, dataLength, pattern, patternLength, false, wholeWords != 0,
                static_cast<uint16_t>((caseSensitive != 0 ? 2 : 0) | (accentSensitive != 0 ? 1 : 0)), charsetInfo};
  bool star = false;
  size_t prefixEnd = patternLength;  // pattern bytes before the "*"
  size_t suffixStart = patternLength;
  if (wildcards != 0) {
    for (size_t p = 0; p < patternLength;) {
      uint16_t bytes = search.PatternChar(p, patternLength);
      if (bytes == 1 && pattern[p] == '*') {
        star = true;
        prefixEnd = p;
        suffixStart = p + 1;
        break;
      }
      if (bytes == 1 && pattern[p] == '?') search.questionMarks = true;
      p += bytes;
    }
  }
  size_t suffixLength = patternLength - suffixStart;
  if (!star && patternLength > dataLength) return -1;
  if (star && static_cast<size_t>(patternLength) - 1 > dataLength) return -1;

  SuffixTable suffixes;
  bool previousIsWord = false;
  for (size_t pos = 0; pos < dataLength;) {
    uint16_t startBytes = search.DataChar(pos);
    if (star && dataLength - pos < suffixLength) return -1;
    if (!star) {
      long matched = search.MatchPart(0, patternLength, pos, false, previousIsWord, false);
      if (matched >= 0 && !(search.wholeWords && search.WordCharacterAfter(pos + static_cast<size_t>(matched)))) {
        if (matchLength != nullptr) *matchLength = static_cast<uint16_t>(matched);
        return static_cast<int32_t>(pos);
      }
    } else {
      long prefix = search.MatchPart(0, prefixEnd, pos, true, previousIsWord, true);
      if (prefix >= 0) {
        size_t suffixAt = pos + static_cast<size_t>(prefix);
        if (suffixLength == 0) {
          if (matchLength != nullptr) *matchLength = static_cast<uint16_t>(dataLength - pos);
          return static_cast<int32_t>(pos);
        }
        // The first place at or after suffixAt where the suffix matches:
        // the "*" absorbs the characters in between.
        int32_t end = suffixes.FirstEndFrom(search, suffixStart, suffixAt);
        if (end >= 0) {
          if (matchLength != nullptr) *matchLength = static_cast<uint16_t>(static_cast<size_t>(end) - pos);
          return static_cast<int32_t>(pos);
        }
      }
    }
    if (search.wholeWords) previousIsWord = IsWordCharacterAt(data + pos, startBytes, charsetInfo);
    pos += startBytes;
  }
  return -1;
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
