// The generation option string: a small document of paragraphs, text in
// several fonts, a table and a link rendered as HTML with the input as its
// options (the first byte picks HTML, XHTML or XML).
#include <string>

#include "../tests/process/engine_records.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 0xFFFF) return 0;
  static LSXLsiSession session;
  static ZarnoRTItem *item = [] {
    using namespace engine_test;
    const std::string value =
        ItemValue({Definition(1), Reference(1), Text("Plain & <escaped>"), Text("bold", 1, 1), Paragraph(),
                   Reference(1), Text("italic", 0, 2), PreTable(), TableBegin(), Cell(0, 0), Text("cell"),
                   TableEnd(), Paragraph(), HotspotBegin(1), Text("link"), HotspotEnd(), Text("end")});
    fuzz::SetItem("Body", NOTES_TYPE_COMPOSITE, reinterpret_cast<const uint8_t *>(value.data()) + 2,
                  value.size() - 2);
    auto *made = new ZarnoRTItem(&session);
    if (made->ConnectBackend(fuzz::Note().note(), "Body", 0) != 0) std::abort();
    return made;
  }();
  std::unique_ptr<ZarnoRTChunk> chunk(item->DefineChunk("Everything"));
  if (chunk == nullptr) return 0;
  static const char *const kFormats[] = {"HTML", "XHTML", "DXL"};
  const std::string options(reinterpret_cast<const char *>(data + 1), size - 1);
  fuzz::Release(&session, chunk->GenerateHTML("", kFormats[data[0] % 3], options.c_str(),
                                              static_cast<uint16_t>(options.size()), nullptr, nullptr));
  return 0;
}
