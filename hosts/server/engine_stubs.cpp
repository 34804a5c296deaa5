// Weak stand-ins for engine operations that parts of the engine already call
// but that this build of the engine does not define yet. Without them the
// host libraries could not be loaded at all (the platform loads add-ins with
// every symbol bound). A strong definition in the engine replaces each one.
#include "corvel/rt_item.h"
#include "corvel/status.h"
#include "server/engine_calls.h"
#include "server/host_state.h"

// Copies every record of one item into another (used by
// ZarnoRTItem::CopyBackend): answers that it is not built.
__attribute__((weak)) ZarnoStatus CopyRTItem(ZarnoRTItem *, ZarnoRTItem *, uint32_t, void *) {
  vortan_host::LogNotBuilt(vortan_host::EngineStep::kCopy);
  return vortan_host::kStatusNotBuilt;
}
