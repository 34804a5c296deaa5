// HTML bytes to rich text: the first byte picks the inline import (AppendHTML)
// or the import of a note's HTML field (ConvertFromHTMLBackend); the rest is
// the page.
#include <string>

#include "fuzz_support.h"

namespace {

const uint8_t kBlankBody[] = {0x85, 0xFF, 0x08, 0x00, 0x01, 0x00, 0x00, 0x0A};  // one empty CDTEXT

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const bool field = data[0] & 1;
  const std::string page(reinterpret_cast<const char *>(data + 1), size - 1);
  // A new note for each input: the platform keeps the values of deleted
  // items until their note is closed, and memory an input leaves behind
  // makes the fuzzer look for leaks after it, which costs more than the
  // input itself.
  fuzz::Note().Renew();
  if (!fuzz::SetItem("Body", NOTES_TYPE_COMPOSITE, kBlankBody, sizeof kBlankBody)) return 0;
  LSXLsiSession session;
  auto item = std::make_unique<ZarnoRTItem>(&session);
  if (item->ConnectBackend(fuzz::Note().note(), "Body", 0) != 0) return 0;
  if (field) {
    // The field is text: as many items of one name as the page needs.
    fuzz::Note().Clear("BodyHTML");
    constexpr size_t kPiece = 60000;
    for (size_t at = 0; at < page.size() || at == 0; at += kPiece) {
      const size_t length = std::min(kPiece, page.size() - at);
      if (NotesAppendItem(fuzz::Note().note(), 0, "BodyHTML", 8, NOTES_TYPE_TEXT, page.data() + at,
                          static_cast<uint32_t>(length)) != 0)
        return 0;
      if (page.empty()) break;
    }
    item->ConvertFromHTMLBackend(nullptr, "BodyHTML", "", 0, nullptr, 0);
  } else {
    std::unique_ptr<ZarnoRTChunk> chunk(item->DefineChunk("Everything"));
    if (chunk != nullptr) chunk->AppendHTML("Inline", page.c_str(), "");
  }
  return 0;
}
