// Property strings: the parameter language of the whole system.
//
// A property string is a NUL-terminated LMBCS text of pairs separated by
// blanks, tabs or line breaks: a key, which callers pass with its equals sign
// ("Width="), and the value right after it. A value that starts with one of
// ' " | ~ runs to the next occurrence of that character (or to the end of the
// text) and may hold blanks; any other value runs to the next blank, tab or
// line break. Keys match case-insensitively and only at a key position: the
// start of the text, right after a blank, tab or line break, or right after a
// quoted value's closing character. Text inside a value, or the tail of a
// longer key, is never read as a key; text between the quote characters of
// a quoted value is never read as a flag word either.
//
// Readers copy the value into the caller's buffer of `capacity` bytes,
// NUL-terminated; a longer value is cut at the capacity on a character
// boundary. Every reader accepts NULL texts and answers "not found".
#pragma once

#include <cstddef>
#include <cstdint>

// 1 when the key was found (buffer = its value, possibly empty); 0 when it was
// not, or when the string or the key is NULL (buffer untouched).
int ExtractProperty(const char *properties, const char *key, char *buffer, size_t capacity);

template <size_t N>
int ExtractProperty(const char *properties, const char *key, char (&buffer)[N]) {
  return ExtractProperty(properties, key, buffer, N);
}

// Yes/No value. With a non-zero default: 0 when the value is "No", else the
// default; with default 0: 1 when the value is "Yes", else 0. A missing key
// or an empty value gives the default.
int ExtractPropertyBOOL(const char *properties, const char *key, char *buffer, size_t capacity, int defaultValue);

// `flags` with `bits` set when the value equals the on word (NULL means
// "Yes"), cleared when it equals the off word, or when there is no off word
// and it differs from the on word; unchanged otherwise and when the key is
// missing or its value empty. Words compare case-insensitively.
uint32_t ExtractPropertyDWFlags(const char *properties, const char *key, char *buffer, size_t capacity,
                                uint32_t bits, uint32_t flags, const char *onWord, const char *offWord);
uint16_t ExtractPropertyWFlags(const char *properties, const char *key, char *buffer, size_t capacity,
                               uint16_t bits, uint16_t flags, const char *onWord, const char *offWord);

// `bits` set for "Yes", cleared for "No", `flags` unchanged otherwise.
uint32_t ExtractPropertyDWFlagsBOOL(const char *properties, const char *key, char *buffer, size_t capacity,
                                    uint32_t bits, uint32_t flags);
uint16_t ExtractPropertyWFlagsBOOL(const char *properties, const char *key, char *buffer, size_t capacity,
                                   uint16_t bits, uint16_t flags);

// Reads a value in place: returns its address inside the string and
// terminates it there, storing in *restore the character that the caller puts
// back at the end of the value to restore the string (NUL when nothing was
// overwritten). NULL when the key is missing.
char *SemiExtractProperty(char *properties, const char *key, char *restore);

// The first occurrence of a bare word (no value) that stands at the start of
// the text, or that is preceded by neither a letter, a digit nor '_' and not
// followed by a letter or digit, and that does not stand inside a quoted
// value (a database path, a title, a font name); NULL when there is none.
const char *ExtractFlag(const char *properties, const char *word);

// For a repeated key: the first value that starts with `prefix` (and, after
// it, with `secondPrefix` when given), compared case-insensitively. Without a
// prefix the first value. 1 with the value in the buffer, else 0.
int ExtractIterativeProperty(const char *properties, const char *key, const char *prefix,
                             const char *secondPrefix, char *buffer, size_t capacity);

// Removes the first pair of the key from the string in place (an unquoted
// value with the blank, tab or line break that ends it) and the trailing
// blanks and line feeds of the whole string: 1, or 0 when the key is missing.
int EliminateProperty(char *properties, const char *key);

// Kept for outside callers; always 0.
int ValidateProperties(const char *first, const char *second, const char *third);
