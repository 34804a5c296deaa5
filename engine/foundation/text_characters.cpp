// LMBCS text character by character: starts, letters, UTF-8 and addresses.
#include "foundation/text_characters.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "corvel/bounded.h"
#include "foundation/format_text.h"
#include "notes_standin.h"

namespace corvel {

namespace {

constexpr uint16_t kCharsetUtf8 = 171;
constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
// Bytes that stand for the same ASCII character in LMBCS and in UTF-8.
bool SameInUtf8(uint8_t byte) {
  return (byte >= 0x20 && byte < 0x7F) || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\0';
}

// Translates single LMBCS characters into UTF-8 through the platform, each
// distinct one once. Owns the UTF-8 table while it lives.
class CharacterTranslator {
 public:
  CharacterTranslator() = default;
  ~CharacterTranslator() {
    if (table_ != 0) NotesUnloadCharsetTable(table_);
  }
  CharacterTranslator(const CharacterTranslator &) = delete;
  CharacterTranslator &operator=(const CharacterTranslator &) = delete;

  // Each distinct byte string is translated once; the returned reference stays valid as long as
  // the translator does, since the map's entries never move.
  const std::string &Translate(const char *character, size_t length) {
    std::string key(character, length);
    auto found = known_.find(key);
    if (found != known_.end()) return found->second;
    // The table is loaded at most once; if that fails, every character not yet cached becomes
    // U+FFFD.
    if (!tried_) {
      tried_ = true;
      if (NotesLoadCharsetTable(kCharsetUtf8, &table_) != 0) table_ = 0;
    }
    char out[16];
    uint16_t produced = sizeof out;
    std::string utf8;
    if (table_ != 0 && NotesTranslateCharset(character, static_cast<uint16_t>(length), out, &produced,
                                             NOTES_TRANSLATE_FROM_LMBCS, table_) == 0 &&
        produced > 0) {
      utf8.assign(out, produced);
    } else {
      // A failed or empty translation also gives U+FFFD, so every character yields at least one
      // UTF-8 byte, which Utf8Text's offset table relies on.
      utf8 = kReplacementCharacter;
    }
    return known_.emplace(std::move(key), std::move(utf8)).first->second;
  }

 private:
  NotesHandle table_ = 0;
  bool tried_ = false;
  std::unordered_map<std::string, std::string> known_;
};

}  // namespace

TextCharacters::TextCharacters(const char *text, size_t length) : text_(text), starts_(length, false) {
  // Each step is cut to what is left, so a final character that the end cuts short ends at the
  // end.
  for (size_t at = 0; at < length; at += std::min(LmbcsCharLength(static_cast<uint8_t>(text[at])), length - at)) {
    starts_[at] = true;
  }
}

size_t TextCharacters::Previous(size_t at) const {
  // An `at` past the end is taken as the end; at 0 the result is 0.
  size_t before = std::min(at, starts_.size());
  if (before == 0) return 0;
  do {
    --before;
  } while (before > 0 && !starts_[before]);
  return before;
}

size_t TextCharacters::Next(size_t at) const {
  size_t after = at + 1;
  while (after < starts_.size() && !starts_[after]) ++after;
  return std::min(after, starts_.size());
}

bool TextCharacters::LetterAt(size_t at) const {
  // The character's length is the distance to the next start.
  return at < starts_.size() && IsLetterCharacter(text_ + at, Next(at) - at);
}

bool TextCharacters::LetterBefore(size_t at) const {
  if (at == 0) return false;
  const size_t before = Previous(at);
  return IsLetterCharacter(text_ + before, at - before);
}

bool IsLetterCharacter(const char *character, size_t length) {
  if (character == nullptr || length == 0) return false;
  // A single ASCII byte is judged here without the platform.
  if (length == 1 && static_cast<uint8_t>(character[0]) < 0x80) return IsLetterByte(character[0]);
  // The platform reads a whole character from the position: it gets a copy
  // that ends with NULs whatever the length says.
  char copy[8] = {};
  // At most six bytes are copied, so the copy always ends with at least two NULs.
  std::memcpy(copy, character, std::min(length, sizeof copy - 2));
  // A zero result from the platform counts as a letter.
  return NotesIsWordCharacter(copy, 0) == 0;
}

Utf8Text::Utf8Text(const char *text, size_t length) {
  utf8_.reserve(length);
  lmbcsAt_.reserve(length + 1);
  CharacterTranslator translator;
  for (size_t at = 0; at < length;) {
    const auto lead = static_cast<uint8_t>(text[at]);
    // These bytes map one to one, each to its own LMBCS offset.
    if (SameInUtf8(lead)) {
      utf8_.push_back(static_cast<char>(lead));
      lmbcsAt_.push_back(static_cast<uint32_t>(at));
      ++at;
      continue;
    }
    const size_t bytes = LmbcsCharacterBytes(text + at, length - at);
    const std::string &utf8 = translator.Translate(text + at, bytes);
    utf8_ += utf8;
    lmbcsAt_.push_back(static_cast<uint32_t>(at));
    // The first UTF-8 byte maps to the character's start and the others to the next character's
    // start: a two-byte character at offset 3 that becomes three UTF-8 bytes gives 3, 5, 5.
    lmbcsAt_.insert(lmbcsAt_.end(), utf8.size() - 1, static_cast<uint32_t>(at + bytes));
    at += bytes;
  }
  // The end entry lets LmbcsOffset map the UTF-8 length to the LMBCS length.
  lmbcsAt_.push_back(static_cast<uint32_t>(length));
}

bool IsKeptInURL(uint8_t byte, const char *kept) {
  if (IsLetterByte(static_cast<char>(byte)) || IsDigitByte(static_cast<char>(byte))) return true;
  if (byte == '-' || byte == '.' || byte == '_' || byte == '~') return true;
  // `kept` is consulted only for printable ASCII; a null `kept` keeps nothing more.
  return byte > 0x20 && byte < 0x7F && kept != nullptr && std::strchr(kept, byte) != nullptr;
}

void AppendPercentEncodedBytes(std::string *out, std::string_view bytes, const char *kept) {
  out->reserve(out->size() + bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (IsKeptInURL(byte, kept)) {
      out->push_back(c);
    } else {
      AppendPercentByte(out, byte);
    }
  }
}

std::string PercentEncodedText(std::string_view text, const char *kept) {
  std::string out;
  // The UTF-8 form is encoded, not the LMBCS bytes.
  AppendPercentEncodedBytes(&out, Utf8Text(text.data(), text.size()).bytes(), kept);
  return out;
}

std::string AddressText(std::string_view text) {
  // Every printable ASCII character but the blank, '<' and '>'.
  return PercentEncodedText(text, "!\"#$%&'()*+,/:;=?@[\\]^`{|}");
}

void AppendPercentByte(std::string *out, uint8_t byte) {
  char escape[3];
  // The returned end makes this append the range from `escape` to it, three characters.
  out->append(escape, PutPercentByte(escape, byte));
}

std::string PercentDecoded(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  for (size_t i = 0; i < piece.size(); ++i) {
    // Both digits are read only when two more characters follow, so a trailing "%4" stays as
    // written.
    const int high = i + 2 < piece.size() ? HexDigitValue(piece[i + 1]) : -1;
    const int low = i + 2 < piece.size() ? HexDigitValue(piece[i + 2]) : -1;
    // "%2F" becomes '/', while "%00" stays as the three characters.
    if (piece[i] == '%' && high >= 0 && low >= 0 && (high != 0 || low != 0)) {
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(piece[i]);
    }
  }
  return out;
}

std::string PercentEncodedPathPiece(std::string_view text) { return PercentEncodedText(text, "!$&'()*+,;=:@"); }

// With no extra kept characters only the unreserved ones stay.
std::string PercentEncodedTerm(std::string_view text) { return PercentEncodedText(text); }

}  // namespace corvel
