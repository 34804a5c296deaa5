// The four orders of the row sort over the sortrow_info entries that the key
// collection makes, and the process-wide flags of the text orders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/rt_chunk.h"  // sortrow_info

namespace corvel {

// The options handed to NotesCompareText by the text orders: 1 when the
// chunk is AccentSensitive, plus 2 when it is CaseSensitive. Process-wide;
// the sort sets it before every sort.
void SetRowSortFlags(uint16_t flags);
uint16_t RowSortFlags();

// qsort comparators of sortrow_info entries. Title rows come first in their
// original order; equal keys keep the rows' current order in every order.
int CompareRowsTextAscending(const void *a, const void *b);
int CompareRowsTextDescending(const void *a, const void *b);
int CompareRowsNumericAscending(const void *a, const void *b);
int CompareRowsNumericDescending(const void *a, const void *b);

}  // namespace corvel
