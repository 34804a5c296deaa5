// Locale-independent ASCII helpers for HTML and CSS names: element,
// attribute and property names compare without regard to case, and only the
// ASCII letters fold (the C library's versions follow the locale).
#pragma once

#include <cstddef>

namespace corvel {

inline bool AsciiIsAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool AsciiIsDigit(int c) { return c >= '0' && c <= '9'; }
inline bool AsciiIsAlnum(int c) { return AsciiIsAlpha(c) || AsciiIsDigit(c); }
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Both texts must be non-null.
inline bool AsciiEqualNoCase(const char *a, const char *b) {
  for (;; ++a, ++b) {
    if (AsciiLower(*a) != AsciiLower(*b)) return false;
    if (*a == '\0') return true;
  }
}

inline bool AsciiEqualNoCaseN(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

// True when text begins with prefix (without regard to case).
inline bool AsciiStartsWithNoCase(const char *text, const char *prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (AsciiLower(*text) != AsciiLower(*prefix)) return false;
  }
  return true;
}

// First occurrence of needle in text without regard to case, or null.
inline const char *AsciiFindNoCase(const char *text, const char *needle) {
  if (*needle == '\0') return text;
  for (; *text != '\0'; ++text) {
    if (AsciiStartsWithNoCase(text, needle)) return text;
  }
  return nullptr;
}

}  // namespace corvel
