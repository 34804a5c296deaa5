// A growable byte buffer of the import (its memory from import_memory.h, so
// the allocation-failure hook reaches it), and small locale-free helpers for
// numbers in HTML and CSS texts and for the property strings the import
// writes.
#pragma once

#include <cstddef>
#include <cstdint>

// The whole numbers of attribute values are read with LeadingWhole.
#include "foundation/format_text.h"

namespace corvel {

class ImportBuffer {
 public:
  ImportBuffer() = default;
  ~ImportBuffer();
  ImportBuffer(const ImportBuffer &) = delete;
  ImportBuffer &operator=(const ImportBuffer &) = delete;

  // False when memory runs out (the buffer keeps what it held).
  bool Reserve(size_t capacity);
  bool Append(const void *bytes, size_t length);
  bool AppendText(const char *text);
  bool AppendByte(char byte) { return Append(&byte, 1); }
  // Room for `room` more bytes after the data (null when memory runs out);
  // Grow then takes the bytes written there into the data.
  char *Tail(size_t room);
  void Grow(size_t used);
  void Clear() { size_ = 0; }
  void Truncate(size_t size) {
    if (size < size_) size_ = size;
  }

  // Never null: an empty buffer gives "". A NUL follows the bytes.
  char *Data();
  size_t Size() const { return size_; }

 private:
  char *data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The leading decimal number of a text (blanks, one sign, digits, a point
// and digits), read without the locale; 0 when none. *end (optional) gets the
// position after it.
double LeadingNumber(const char *text, const char **end = nullptr);

// The entity for a character that HTML would read as markup in text or in a
// double-quoted attribute ('&', '<', '>', '"'); NULL for any other.
inline const char *MarkupEntity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    default: return nullptr;
  }
}

// Writes value with two decimals ("%3.2f" without the locale) into output.
void FormatTwoDecimals(double value, char *output, size_t capacity);

// Appends " Key=<q>value<q>" (keyWithEquals carries its "=") with the quote
// ChooseDelimiter picks, so that the value reads back whole; nothing when the
// value holds every quote character.
// Bounded by capacity.
void AppendPropertyPair(char *output, size_t capacity, const char *keyWithEquals, const char *value);

}  // namespace corvel
