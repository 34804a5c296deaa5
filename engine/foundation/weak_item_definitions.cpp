// Weak stand-ins for the process-wide client switch, which the item's
// construction defines with the item. A strong definition linked into the same
// program replaces them; alone they keep the colour names switchable.
#include <atomic>
#include <cstdint>

#include "corvel/rt_item.h"

namespace {
std::atomic<uint32_t> clientPreferenceSwitch{1};
}  // namespace

namespace corvel {

__attribute__((weak)) void SetClientPreference(uint32_t preference) { clientPreferenceSwitch.store(preference); }
__attribute__((weak)) uint32_t ClientPreference() { return clientPreferenceSwitch.load(); }

}  // namespace corvel
