// The four orders of the row sort over the sortrow_info entries that the key
// collection makes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/rt_chunk.h"  // sortrow_info

namespace corvel {

// How one sort orders the rows. Everything the comparison needs comes with
// the call: sorts of different items may run at once on several threads.
struct RowSortOrder {
  bool numeric = false;
  bool descending = false;
  // The options handed to NotesCompareText by the text orders: 1 when the
  // chunk is AccentSensitive, plus 2 when it is CaseSensitive.
  uint16_t textOptions = 0;
};

// Below 0 when row a goes before row b. Title rows come first in their
// original order; equal keys keep the rows' current order in every order.
int CompareRows(const sortrow_info &a, const sortrow_info &b, const RowSortOrder &order);

// Sorts the entries in place.
void SortRowEntries(sortrow_info *entries, size_t count, const RowSortOrder &order);

// The value of a numeric key: a decimal number with an optional sign,
// fraction and exponent, read in the C locale's notation whatever the
// process's locale, up to the first character that does not continue it;
// 0 for an empty key or one that does not start with a number.
double RowKeyValue(const char *key, size_t length);

}  // namespace corvel
