// Small locale-independent helpers shared by the readers and writers of
// colour, font, paragraph and attribute texts. Only ASCII letters fold or
// count as letters: the C library's classification follows the process
// locale, and these texts are LMBCS, whose bytes above 0x7F are never letters
// on their own.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corvel {

inline bool IsLetterByte(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsDigitByte(char c) { return c >= '0' && c <= '9'; }
inline bool IsHexByte(char c) { return IsDigitByte(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The value of a hex digit of either case, or -1.
inline int HexDigitValue(char c) {
  if (IsDigitByte(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// The value of a decimal digit, or with `hex` of a hexadecimal digit of
// either case; -1 for any other character, code points above ASCII included.
inline int DigitValue(uint32_t c, bool hex) {
  if (c >= 0x80) return -1;
  const char byte = static_cast<char>(c);
  if (IsDigitByte(byte)) return byte - '0';
  return hex ? HexDigitValue(byte) : -1;
}
// The value of the hexadecimal digits that begin the text, at most `most`
// (up to 8) of them, read up to the first character that is none (0 when the
// first is none). `digits`, when given, gets how many were read.
inline uint32_t LeadingHex(const char *text, size_t most, size_t *digits = nullptr) {
  uint32_t value = 0;
  size_t read = 0;
  for (int digit; read < most && (digit = HexDigitValue(text[read])) >= 0; ++read)
    value = (value << 4) | static_cast<uint32_t>(digit);
  if (digits != nullptr) *digits = read;
  return value;
}
// Whether the first `length` characters of the text are hexadecimal digits;
// the reading stops at the first that is not, so a shorter text is safe.
inline bool AllHexDigits(const char *text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (!IsHexByte(text[i])) return false;
  }
  return true;
}
inline char UpperByte(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char LowerByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool TextEqualsNoCase(const char *a, const char *b) {
  for (;; ++a, ++b) {
    if (LowerByte(*a) != LowerByte(*b)) return false;
    if (*a == '\0') return true;
  }
}

// True when `text` begins with `prefix`, without regard to case.
inline bool TextStartsNoCase(const char *text, const char *prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (LowerByte(*text) != LowerByte(*prefix)) return false;
  }
  return true;
}

// Past the white space and the one sign that may lead a number's text, as
// atof and atol skip them; `negative` tells whether the sign was '-'.
inline const char *AfterLeadingSign(const char *text, bool *negative) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  *negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  return text;
}

// The leading decimal number of a text as atof reads it (white space first,
// an optional sign), but independent of the locale; 0 when there is none or
// it is not finite.
inline double LeadingReal(const char *text) {
  if (text == nullptr) return 0;
  bool negative = false;
  text = AfterLeadingSign(text, &negative);
  if (*text == '+' || *text == '-') return 0;
  double number = 0;
  auto result = std::from_chars(text, text + std::strlen(text), number, std::chars_format::general);
  if (result.ec != std::errc() || !std::isfinite(number)) return 0;
  return negative ? -number : number;
}

// The leading whole number of a text as atol reads it, kept inside the
// 32-bit range.
inline int32_t LeadingWhole(const char *text) {
  if (text == nullptr) return 0;
  bool negative = false;
  text = AfterLeadingSign(text, &negative);
  int64_t number = 0;
  while (IsDigitByte(*text)) {
    number = number * 10 + (*text - '0');
    if (number > 2147483648LL) number = 2147483648LL;
    ++text;
  }
  if (negative) number = -number;
  if (number > 2147483647LL) number = 2147483647LL;
  return static_cast<int32_t>(number);
}

// A real value truncated toward zero inside [low, high]; NaN gives 0.
inline int64_t TruncateInto(double value, int64_t low, int64_t high) {
  if (std::isnan(value)) return 0;
  double truncated = std::trunc(value);
  if (truncated <= static_cast<double>(low)) return low;
  if (truncated >= static_cast<double>(high)) return high;
  return static_cast<int64_t>(truncated);
}

// Decimal inches to twips, truncated toward zero, for an unsigned 16-bit
// field: a value outside 0 to 65,535 twips is held at the nearer end, so a
// negative or huge margin never wraps into an unrelated one.
inline uint16_t InchesToTwipsWord(double inches) {
  return static_cast<uint16_t>(TruncateInto(inches * 1440.0, 0, UINT16_MAX));
}

// printf's "%.Nf" of a value, locale-independent. `buffer` needs 32 bytes;
// values beyond +-1e15 are clamped there.
inline const char *FormatFixed(double value, int decimals, char (&buffer)[32]) {
  if (!std::isfinite(value)) value = 0;
  if (value > 1e15) value = 1e15;
  if (value < -1e15) value = -1e15;
  auto result = std::to_chars(buffer, buffer + sizeof buffer - 1, value, std::chars_format::fixed, decimals);
  *result.ptr = '\0';
  return buffer;
}

// printf's "%g" of a value (six significant digits), locale-independent: a
// process whose locale writes a decimal comma still gets a point. `buffer`
// needs 32 bytes.
inline const char *FormatGeneral(double value, char (&buffer)[32]) {
  auto result = std::to_chars(buffer, buffer + sizeof buffer - 1, value, std::chars_format::general, 6);
  *result.ptr = '\0';
  return buffer;
}

}  // namespace corvel
