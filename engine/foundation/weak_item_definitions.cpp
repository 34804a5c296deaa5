// Weak stand-ins for operations of the item that its construction and its
// formula items define elsewhere in the engine. A strong definition linked
// into the same program replaces each of them; alone they keep the font,
// colour and property code usable: the client switch works, and formula
// items report that nothing was stored.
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

__attribute__((weak)) ZarnoStatus ZarnoRTItem::SetFormulaItem(const char *, const char *, uint16_t) {
  return corvel::kStatusNothingDone;
}
