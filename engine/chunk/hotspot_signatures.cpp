// Whether a record signature opens or closes a hotspot.

#include "corvel/cd_records.h"
#include "corvel/rt_chunk.h"

namespace {
// Older hotspot forms that the engine reads but never writes.
constexpr uint16_t kOldHotspotEnd = 0x7F;
}  // namespace

int EqualsValidHotspotBegin(uint16_t signature) {
  return (signature == CDOLDHOTSPOTBEGIN || signature == CDLINKBEGIN || signature == CDPOPUPHOTSPOTBEGIN ||
          signature == CDHOTSPOTBEGIN)
             ? 1
             : 0;
}

int EqualsValidHotspotEnd(uint16_t signature) {
  return (signature == kOldHotspotEnd || signature == CDPOPUPHOTSPOTEND || signature == CDHOTSPOTEND) ? 1 : 0;
}

int EqualsValidHotspotSignature(uint16_t signature) {
  return (EqualsValidHotspotBegin(signature) != 0 || EqualsValidHotspotEnd(signature) != 0) ? 1 : 0;
}
