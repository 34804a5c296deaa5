// The orders of the row sort.
#include <notes_standin.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "corvel/row_sort.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Title rows first, in their original order; 0 when neither is one.
int ComparePlaces(const sortrow_info &a, const sortrow_info &b) {
  // A keepInPlace row sorts ahead of every unmarked row, whatever its key. CompareRows checks this
  // before the keys and never negates it, so descending orders keep title rows on top.
  if (a.keepInPlace && !b.keepInPlace) return -1;
  if (!a.keepInPlace && b.keepInPlace) return 1;
  // Two marked rows keep record order: firstRecord 5 against 9 gives -1.
  if (a.keepInPlace && b.keepInPlace) return a.firstRecord < b.firstRecord ? -1 : (a.firstRecord > b.firstRecord);
  return 0;
}

int TieBreak(const sortrow_info &a, const sortrow_info &b) {
  return a.firstRecord < b.firstRecord ? -1 : (a.firstRecord > b.firstRecord ? 1 : 0);
}

int CompareKeys(const sortrow_info &a, const sortrow_info &b, const corvel::RowSortOrder &order) {
  if (order.numeric) {
    // A key RowKeyValue cannot read counts as 0.0, so "abc" and "0" compare equal and go on to the
    // tie-break.
    double x = corvel::RowKeyValue(a.key, a.keyLength);
    double y = corvel::RowKeyValue(b.key, b.keyLength);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // A null key compares as empty text. The result is folded to -1, 0 or 1 so CompareRows can
  // negate it.
  int result = NotesCompareText(a.key != nullptr ? a.key : "", a.keyLength, b.key != nullptr ? b.key : "",
                                b.keyLength, order.textOptions, 0);
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

}  // namespace

namespace corvel {

double RowKeyValue(const char *key, size_t length) {
  if (key == nullptr) return 0.0;
  const char *p = key;
  const char *end = key + length;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // Only decimal digits start a number: no hexadecimal, no "inf" or "nan".
  if (p == end || !(IsDigit(*p) || (*p == '.' && p + 1 < end && IsDigit(p[1])))) return 0.0;
  double value = 0.0;
  auto [next, error] = std::from_chars(p, end, value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // Too large or too small for a double: the end it tends to.
    const char *exponent = std::find_if(p, next, [](char c) { return c == 'e' || c == 'E'; });
    // The exponent's sign picks the limit: "1e-999" becomes 0.0 and "1e999" HUGE_VAL, before the
    // sign is applied.
    value = exponent + 1 < next && exponent[1] == '-' ? 0.0 : HUGE_VAL;
  } else if (error != std::errc()) {
    return 0.0;
  }
  return negative ? -value : value;
}

int CompareRows(const sortrow_info &a, const sortrow_info &b, const RowSortOrder &order) {
  if (int place = ComparePlaces(a, b)) return place;
  int keys = CompareKeys(a, b, order);
  if (keys != 0) return order.descending ? -keys : keys;
  // Rows with equal keys and different firstRecord keep their record order, whatever std::sort
  // does with equal elements.
  return TieBreak(a, b);
}

void SortRowEntries(sortrow_info *entries, size_t count, const RowSortOrder &order) {
  if (entries == nullptr || count < 2) return;
  std::sort(entries, entries + count,
            [&order](const sortrow_info &a, const sortrow_info &b) { return CompareRows(a, b, order) < 0; });
}

}  // namespace corvel
