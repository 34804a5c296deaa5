// Canonical (on-disk) conversion of structures. Records are stored packed and
// little-endian, which is also their host form here, so conversion is a copy;
// the size table still matters, because callers advance through records by it.
#include "standin_internal.h"

#include <cstring>

using namespace standin;

namespace {

struct KindSize {
  uint16_t kind;
  uint16_t size;
};

// Sorted by kind. Kinds 115 and 116 (signatures whose host size is the whole
// record) get the size of their word-form header.
constexpr KindSize kKindSizes[] = {
    {0, 2},     {1, 4},     {15, 8},    {33, 40},   {58, 36},   {68, 12},   {72, 6},    {97, 44},   {109, 2},
    {110, 70},  {111, 4},   {112, 34},  {113, 8},   {114, 24},  {115, 4},   {116, 4},   {117, 43},  {118, 36},
    {119, 6},   {120, 34},  {162, 38},  {163, 18},  {164, 6},   {165, 6},   {166, 28},  {167, 22},  {168, 22},
    {169, 16},  {170, 16},  {171, 10},  {172, 10},  {173, 10},  {174, 288}, {175, 8},   {176, 14},  {177, 18},
    {178, 6},   {188, 44},  {218, 18},  {219, 8},   {230, 12},  {231, 2},   {237, 16},  {308, 12},  {340, 22},
    {342, 20},  {343, 28},  {344, 42},  {345, 18},  {346, 42},  {350, 50},  {358, 14},  {359, 6},   {360, 28},
    {379, 48},  {407, 42},  {466, 42},  {482, 12},  {492, 6},   {493, 6},   {508, 8},   {515, 24},  {541, 10},
    {554, 16},  {555, 6},   {556, 8},   {559, 10},  {560, 16},  {561, 12},  {564, 8},   {565, 8},   {566, 12},
    {577, 6},   {578, 6},   {579, 4},   {580, 4},   {581, 14},  {582, 4},   {583, 140}, {610, 14},  {611, 62},
    {615, 32},  {620, 270}, {621, 46},  {622, 42},  {623, 10},  {626, 24},  {627, 50},  {628, 36},  {629, 12},
    {631, 26},  {632, 34},  {633, 30},  {636, 36},  {637, 32},  {640, 44},  {645, 8},   {646, 58},  {672, 80},
    {674, 116}, {675, 14},  {695, 18},  {705, 28},  {706, 10},  {708, 26},  {719, 108}, {722, 42},  {728, 28},
    {742, 14},  {756, 26},  {765, 6},   {766, 6},   {767, 28},  {808, 18},  {809, 72},  {810, 90},  {816, 64},
    {818, 158}, {822, 44},  {833, 156}, {834, 10},  {835, 24},  {836, 18},  {847, 16},  {848, 28},  {849, 62},
    {857, 48},  {909, 16},  {912, 32},
};

uint16_t SizeOf(uint16_t kind) {
  size_t low = 0, high = sizeof kKindSizes / sizeof kKindSizes[0];
  while (low < high) {
    size_t mid = (low + high) / 2;
    if (kKindSizes[mid].kind < kind) low = mid + 1;
    else high = mid;
  }
  return low < sizeof kKindSizes / sizeof kKindSizes[0] && kKindSizes[low].kind == kind ? kKindSizes[low].size : 0;
}

}  // namespace

extern "C" {

NOTES_API uint16_t NotesCanonicalSize(uint16_t kind) { return SizeOf(kind); }

NOTES_API void NotesReadCanonical(char **position, uint16_t kind, void *host, uint16_t count) {
  if (position == nullptr || *position == nullptr || host == nullptr) return;
  size_t bytes = static_cast<size_t>(SizeOf(kind)) * count;
  // memmove: callers convert records in place.
  std::memmove(host, *position, bytes);
  *position += bytes;
}

NOTES_API void NotesWriteCanonical(char **position, uint16_t kind, const void *host, uint16_t count) {
  if (position == nullptr || *position == nullptr || host == nullptr) return;
  size_t bytes = static_cast<size_t>(SizeOf(kind)) * count;
  std::memmove(*position, host, bytes);
  *position += bytes;
}

}  // extern "C"
