// The on-disk record conversion: the first two bytes are the signature, the
// rest one record in on-disk form (and, converted again, in memory form).
#include <cstring>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 0xFFFF) return 0;
  static LSXLsiSession session;
  static ZarnoRTItem *item = new ZarnoRTItem(&session);
  const auto signature = static_cast<uint16_t>(data[0] | data[1] << 8);
  // The record is copied so that a read past its end is seen.
  std::vector<char> record(data + 2, data + size);
  uint32_t length = static_cast<uint32_t>(record.size());
  item->CanonicalLength(signature, static_cast<uint16_t>(length));
  item->NonCanonicalLength(signature, static_cast<uint16_t>(length));
  char *memory = item->ConvertFromCanonicalData(record.data(), signature, &length);
  if (memory != nullptr) {
    std::vector<char> converted(memory, memory + (length & 0xFFFF));
    uint32_t back = static_cast<uint32_t>(converted.size());
    item->ConvertToCanonicalData(converted.data(), signature, &back);
  }
  length = static_cast<uint32_t>(record.size());
  item->ConvertToCanonicalData(record.data(), signature, &length);
  return 0;
}
