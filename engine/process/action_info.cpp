// Which action codes modify the item.
#include "corvel/chunk_tables.h"

namespace {

// The number of table entries for the first code range; the second range's entries follow directly
// after this many, so its index starts here.
constexpr size_t kFirstRangeSize = kActionInfoLast - kActionInfoFirst + 1;

// Below 2351 the set of modifying codes is fixed.
constexpr uint16_t kModifyingLowCodes[] = {4, 6, 8, 10, 17, 21, 23, 25, 30, 32, 34, 40, 42, 44, 48, 49, 54, 55, 68, 69};

}  // namespace

// 2351 to 2449, then 2801 to 2821.
const ActionInfo ActionInfoTable[] = {
    {1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}, {1},  // 2351-2360
    {1}, {1}, {1}, {1}, {0}, {1}, {0}, {0}, {0}, {0},  // 2361-2370
    {0}, {1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}, {1},  // 2371-2380
    {1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}, {1}, {1},  // 2381-2390
    {1}, {1}, {1}, {1}, {1}, {1}, {1}, {0}, {1}, {0},  // 2391-2400
    {0}, {0}, {0}, {1}, {1}, {1}, {0}, {0}, {1}, {1},  // 2401-2410
    {1}, {1}, {1}, {0}, {1}, {1}, {1}, {0}, {0}, {0},  // 2411-2420
    {0}, {1}, {1}, {1}, {1}, {1}, {0}, {1}, {1}, {1},  // 2421-2430
    {0}, {0}, {1}, {1}, {0}, {0}, {1}, {1}, {1}, {1},  // 2431-2440
    {1}, {1}, {1}, {0}, {1}, {1}, {1}, {1}, {1},       // 2441-2449
    {1}, {1}, {1}, {0}, {1}, {1}, {1}, {1}, {1}, {1},  // 2801-2810
    {1}, {1}, {1}, {1}, {1}, {1}, {1}, {0}, {1}, {1},  // 2811-2820
    {1},                                               // 2821-2821
};
// Ties the table's length to the two ranges: a row added or left out stops the build instead of
// shifting the answer for every later code.
static_assert(sizeof ActionInfoTable / sizeof ActionInfoTable[0] ==
              kFirstRangeSize + (kActionInfoSecondLast - kActionInfoSecondFirst + 1));

// Three regions are checked in turn. Codes below the first range are looked up in the fixed list.
// The first range indexes the table directly. The second range is offset past the first. Any code
// between the ranges or above the second does not modify.
bool ActionCodeModifies(uint16_t action) {
  if (action < kActionInfoFirst) {
    for (uint16_t code : kModifyingLowCodes) {
      if (code == action) return true;
    }
    return false;
  }
  if (action <= kActionInfoLast) return ActionInfoTable[action - kActionInfoFirst].modifies != 0;
  if (action >= kActionInfoSecondFirst && action <= kActionInfoSecondLast) {
    // The second range starts right after the first range's entries: its first code reads entry
    // kFirstRangeSize, the next code reads kFirstRangeSize + 1.
    return ActionInfoTable[kFirstRangeSize + (action - kActionInfoSecondFirst)].modifies != 0;
  }
  return false;
}

// Matching actions with these keyword modes only collect keywords, so they are excluded before the
// table is consulted, whatever the table holds for their codes.
bool ActionModifiesItem(uint16_t action, uint16_t word1) {
  if (action == kActionTextMatching && word1 == kMatchKeyword) return false;
  if (action == kActionRegexMatching && word1 == kRegexKeywords) return false;
  return ActionCodeModifies(action);
}
