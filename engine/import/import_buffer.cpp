/*
 * Keeps a NUL-terminated byte buffer whose memory comes from the import allocator, and adds
 * locale-free helpers for reading and writing numbers and quoted property pairs. Reserve is the
 * only place that allocates; Append and Tail go through it, and Grow commits bytes written into
 * the space Tail handed out. Data rewrites the terminator, so the shrinking calls need not do it.
 */
#include "import/import_buffer.h"

#include <climits>
#include <cstring>

#include "corvel/bounded.h"
#include "corvel/choose_delimiter.h"
#include "import/import_memory.h"

namespace corvel {

ImportBuffer::~ImportBuffer() { ImportFree(data_); }

// One byte beyond capacity is always kept for the NUL. Growth starts at 256 and doubles: a request
// for 300 from an empty buffer yields 512. When doubling would overflow, it takes exactly capacity
// + 1.
bool ImportBuffer::Reserve(size_t capacity) {
  if (capacity == SIZE_MAX) return false;
  if (capacity + 1 <= capacity_) return true;
  size_t grown = capacity_ < 256 ? 256 : capacity_;
  while (grown < capacity + 1) {
    if (grown > SIZE_MAX / 2) {
      grown = capacity + 1;
      break;
    }
    grown *= 2;
  }
  char *data = static_cast<char *>(ImportRealloc(data_, grown));
  if (data == nullptr) return false;
  data_ = data;
  capacity_ = grown;
  return true;
}

bool ImportBuffer::Append(const void *bytes, size_t length) {
  // The check leaves room for size_, length and the NUL without wrapping around.
  if (length > SIZE_MAX - size_ - 1) return false;
  if (!Reserve(size_ + length)) return false;
  if (length > 0) std::memcpy(data_ + size_, bytes, length);
  size_ += length;
  data_[size_] = '\0';
  return true;
}

char *ImportBuffer::Tail(size_t room) {
  if (room > SIZE_MAX - size_ - 1 || !Reserve(size_ + room)) return nullptr;
  return data_ + size_;
}

void ImportBuffer::Grow(size_t used) {
  // A count larger than the room Tail reserved is ignored, not clamped.
  if (data_ == nullptr || used > capacity_ - 1 - size_) return;
  size_ += used;
  data_[size_] = '\0';
}

bool ImportBuffer::AppendText(const char *text) { return text == nullptr || Append(text, std::strlen(text)); }

char *ImportBuffer::Data() {
  static char empty[1] = {'\0'};
  if (data_ == nullptr) return empty;
  // Clear and Truncate only lower size_, so the terminator is restored here.
  data_[size_] = '\0';
  return data_;
}

double LeadingNumber(const char *text, const char **end) {
  const char *p = text;
  if (p == nullptr) {
    if (end != nullptr) *end = text;
    return 0.0;
  }
  bool negative = false;
  p = AfterLeadingSign(p, &negative);
  double value = 0.0;
  bool digits = false;
  while (*p >= '0' && *p <= '9') {
    value = value * 10.0 + (*p - '0');
    digits = true;
    ++p;
  }
  // A point counts only when a digit follows it, so "5." stops before the point, while ".5" reads
  // as 0.5.
  if (*p == '.' && p[1] >= '0' && p[1] <= '9') {
    ++p;
    double scale = 0.1;
    while (*p >= '0' && *p <= '9') {
      value += (*p - '0') * scale;
      scale /= 10.0;
      digits = true;
      ++p;
    }
  }
  if (!digits) {
    if (end != nullptr) *end = text;
    return 0.0;
  }
  if (end != nullptr) *end = p;
  return negative ? -value : value;
}

void FormatTwoDecimals(double value, char *output, size_t capacity) {
  if (capacity == 0) return;
  bool negative = value < 0;
  double magnitude = negative ? -value : value;
  // The clamp keeps the hundredths inside uint64_t.
  if (magnitude > 1e15) magnitude = 1e15;
  auto hundredths = static_cast<uint64_t>(magnitude * 100.0 + 0.5);
  // A value that rounds to zero, such as -0.004, prints "0.00" and not "-0.00".
  if (hundredths == 0) negative = false;
  BoundedFormat(output, capacity, "%s%llu.%02u", negative ? "-" : "",
                static_cast<unsigned long long>(hundredths / 100), static_cast<unsigned>(hundredths % 100));
}

void AppendPropertyPair(char *output, size_t capacity, const char *keyWithEquals, const char *value) {
  const char quote = ChooseDelimiter(value, value != nullptr ? std::strlen(value) : 0);
  if (quote == '\0' || capacity == 0) return;
  if (value == nullptr) value = "";
  // A pair that does not fit whole is left out: a cut pair would lose its
  // closing quote and swallow whatever follows it.
  size_t used = strnlen(output, capacity);
  // The 4 counts the leading space, both quotes and the NUL.
  size_t needed = 4 + std::strlen(keyWithEquals) + std::strlen(value);
  if (used >= capacity || needed >= capacity - used) return;
  BoundedAppendFormat(output, capacity, " %s%c%s%c", keyWithEquals, quote, value, quote);
}

}  // namespace corvel
