// The orders of the row sort.
#include <notes_standin.h>

#include <cstdlib>
#include <cstring>

#include "corvel/row_sort.h"

namespace {

uint16_t g_rowSortFlags = 0;

// The value of a key as the C library's atof reads it, always in the C
// locale's notation: an empty or non-numeric key is 0.
double KeyValue(const sortrow_info &row) {
  if (row.key == nullptr || row.keyLength == 0) return 0.0;
  char buffer[64];
  size_t length = row.keyLength < sizeof buffer - 1 ? row.keyLength : sizeof buffer - 1;
  std::memcpy(buffer, row.key, length);
  buffer[length] = '\0';
  const char *p = buffer;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  double value = 0.0;
  bool digits = false;
  while (*p >= '0' && *p <= '9') {
    value = value * 10.0 + (*p++ - '0');
    digits = true;
  }
  if (*p == '.') {
    double scale = 0.1;
    for (++p; *p >= '0' && *p <= '9'; ++p, scale /= 10.0) {
      value += (*p - '0') * scale;
      digits = true;
    }
  }
  if (!digits) return 0.0;
  return negative ? -value : value;
}

// Title rows first, in their original order; 0 when neither is one.
int ComparePlaces(const sortrow_info &a, const sortrow_info &b) {
  if (a.keepInPlace && !b.keepInPlace) return -1;
  if (!a.keepInPlace && b.keepInPlace) return 1;
  if (a.keepInPlace && b.keepInPlace) return a.firstRecord < b.firstRecord ? -1 : (a.firstRecord > b.firstRecord);
  return 0;
}

int TieBreak(const sortrow_info &a, const sortrow_info &b) {
  return a.firstRecord < b.firstRecord ? -1 : (a.firstRecord > b.firstRecord ? 1 : 0);
}

int CompareText(const void *left, const void *right, bool descending) {
  const sortrow_info &a = *static_cast<const sortrow_info *>(left);
  const sortrow_info &b = *static_cast<const sortrow_info *>(right);
  if (int place = ComparePlaces(a, b)) return place;
  if (a.keepInPlace) return 0;
  int order = NotesCompareText(a.key != nullptr ? a.key : "", a.keyLength, b.key != nullptr ? b.key : "", b.keyLength,
                               g_rowSortFlags, 0);
  if (order != 0) return descending ? (order > 0 ? -1 : 1) : (order > 0 ? 1 : -1);
  return TieBreak(a, b);
}

int CompareNumbers(const void *left, const void *right, bool descending) {
  const sortrow_info &a = *static_cast<const sortrow_info *>(left);
  const sortrow_info &b = *static_cast<const sortrow_info *>(right);
  if (int place = ComparePlaces(a, b)) return place;
  if (a.keepInPlace) return 0;
  double x = KeyValue(a);
  double y = KeyValue(b);
  if (x != y) return descending ? (x > y ? -1 : 1) : (x > y ? 1 : -1);
  return TieBreak(a, b);
}

}  // namespace

namespace corvel {

void SetRowSortFlags(uint16_t flags) { g_rowSortFlags = flags; }
uint16_t RowSortFlags() { return g_rowSortFlags; }

int CompareRowsTextAscending(const void *a, const void *b) { return CompareText(a, b, false); }
int CompareRowsTextDescending(const void *a, const void *b) { return CompareText(a, b, true); }
int CompareRowsNumericAscending(const void *a, const void *b) { return CompareNumbers(a, b, false); }
int CompareRowsNumericDescending(const void *a, const void *b) { return CompareNumbers(a, b, true); }

}  // namespace corvel
