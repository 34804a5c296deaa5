// LMBCS text (the records' character set) taken character by character, for
// code that must not cut or judge a multi-byte character by one of its bytes:
// where characters begin, which are letters, the text's UTF-8 form with the
// way back to record offsets, and the address forms of URLs built from text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvel {

// The characters of text[0, length) (LmbcsCharLength): where they begin and
// which are letters. A character that the end of the text cuts short ends at
// the end. The text is borrowed for the object's life.
class TextCharacters {
 public:
  TextCharacters(const char *text, size_t length);
  // Whether a character begins at `at`; the end of the text counts as one.
  bool IsStart(size_t at) const { return at >= starts_.size() || starts_[at]; }
  // The start of the character that ends at `at` (at > 0, a start).
  size_t Previous(size_t at) const;
  // The end of the character that begins at `at`.
  size_t Next(size_t at) const;
  // Whether the character that begins at `at`, or the one that ends there,
  // is a letter (IsLetterCharacter); false at the text's end or start.
  bool LetterAt(size_t at) const;
  bool LetterBefore(size_t at) const;

 private:
  const char *text_;
  std::vector<bool> starts_;
};

// Whether the LMBCS character of `length` bytes at `character` is a letter:
// the ASCII letters, and beyond ASCII what the platform counts as a word
// character (Unicode letters and digits; ASCII digits are no letters).
bool IsLetterCharacter(const char *character, size_t length);

// The UTF-8 form of an LMBCS text, and for every offset of it the offset of
// the same place in the LMBCS text. Characters without a Unicode form become
// U+FFFD, so that every LMBCS character has a place of its own.
class Utf8Text {
 public:
  Utf8Text(const char *text, size_t length);
  const std::string &bytes() const { return utf8_; }
  // The LMBCS offset of the character that begins at `offset` of the UTF-8
  // form; an offset inside a character gives the start of the next one, the
  // end (or past it) the length of the LMBCS text.
  size_t LmbcsOffset(size_t offset) const { return lmbcsAt_[offset < lmbcsAt_.size() ? offset : lmbcsAt_.size() - 1]; }

 private:
  std::string utf8_;
  std::vector<uint32_t> lmbcsAt_;  // one entry per UTF-8 byte and one for the end
};

// Whether a byte stays as it is in a percent-encoded text: the unreserved
// characters of URLs (ASCII letters and digits, '-', '.', '_' and '~') and
// the printable ASCII characters of `kept`, which each caller names for the
// part of the address it writes (a path piece keeps '/', a query value does
// not). Blanks, control characters and bytes above 0x7E never stay.
bool IsKeptInURL(uint8_t byte, const char *kept = "");
// Appends the bytes percent-encoded: each byte that IsKeptInURL refuses
// becomes "%" and two upper-case hexadecimal digits.
void AppendPercentEncodedBytes(std::string *out, std::string_view bytes, const char *kept = "");
// The UTF-8 form (Utf8Text) of an LMBCS text, percent-encoded as
// AppendPercentEncodedBytes does.
std::string PercentEncodedText(std::string_view text, const char *kept = "");

// A URL address built from LMBCS text, in the form the HTML import stores the
// addresses of links: UTF-8, with every byte above 0x7E, blanks, control
// characters, '<' and '>' percent-encoded; everything else as written.
std::string AddressText(std::string_view text);
// A name (a file, field or resource name in LMBCS) as one piece of a URL
// path: its UTF-8 bytes, every one outside the unreserved set, the
// sub-delimiters, ':' and '@' percent-encoded, so that no '/', '?', '#' or
// '%' of the name changes the address.
std::string PercentEncodedPathPiece(std::string_view text);
// A term to put into a URL's query: its UTF-8 bytes, every one outside the
// unreserved set percent-encoded, so that no '&', '#', '%' or '?' of the term
// changes the address.
std::string PercentEncodedTerm(std::string_view text);
// The two hex digits of the byte written at `at`, in lower or upper case;
// returns the end.
inline char *PutHexByte(char *at, uint8_t byte, bool upperCase) {
  const char *digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  at[0] = digits[byte >> 4];
  at[1] = digits[byte & 0x0F];
  return at + 2;
}
// The byte as a percent escape ("%" and two upper-case hex digits) written
// at `at`, which has room for three; returns the end.
inline char *PutPercentByte(char *at, uint8_t byte) {
  *at = '%';
  return PutHexByte(at + 1, byte, true);
}
// Appends the byte as a percent escape.
void AppendPercentByte(std::string *out, uint8_t byte);
// A URL path piece or an RFC 2231 value with its percent escapes decoded;
// an escape that is not two hexadecimal digits, or that stands for a NUL,
// stays as it is (a NUL would cut a name short or vanish from it).
std::string PercentDecoded(std::string_view piece);

}  // namespace corvel
