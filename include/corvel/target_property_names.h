// The names of the properties that a chunk reads and writes as text for a
// target type (a table's TableWidth, a layer's ZIndex, ...). A property's
// index in its row is the attribute code the renderers and the target-property
// actions switch on; the row's count is the "all properties" code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvel {
constexpr size_t kTargetPropertyRowCount = 38;   // one row per target type 0 to 37
}  // namespace corvel

struct TargetPropertyNamesRow {
  uint16_t count;            // properties of the type; also its "all" code
  const char *const *names;  // `count` names (a slot may be NULL), or NULL for no list
};

extern const TargetPropertyNamesRow TargetPropertyNames[corvel::kTargetPropertyRowCount];

// The index of the name in the type's list (case-insensitive, empty slots
// skipped); the row's count when the row has no list, the name is NULL or
// empty, or it is not in the list. A type above 37 gives 0.
uint16_t LookupPropertyID(uint16_t type, const char *name);

// The name at that index when the row has a list and the index is below its
// count (NULL for an empty slot); NULL otherwise.
const char *LookupPropertyString(uint16_t type, uint16_t index);
