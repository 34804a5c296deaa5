// Raw composite-data records (as stored in an item, without the type word)
// rendered as HTML and as XML.
#include "corvel/memory_tracker.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!fuzz::SetItem("Body", NOTES_TYPE_COMPOSITE, data, size)) return 0;
  LSXLsiSession session;
  auto item = std::make_unique<ZarnoRTItem>(&session);
  if (item->ConnectBackend(fuzz::Note().note(), "Body", 0) != 0) return 0;
  std::unique_ptr<ZarnoRTChunk> chunk(item->DefineChunk("Everything"));
  if (chunk == nullptr) return 0;
  for (const char *format : {"HTML", "DXL"}) {
    fuzz::Release(&session, chunk->GenerateHTML("", format, nullptr, 0, nullptr, nullptr));
  }
  return 0;
}
