// The engine's small languages: the first byte picks one, the rest is its
// text. Chunk definitions, font strings (as a font and as a filter), colour
// and length strings (each parsed, written and parsed again: the second
// writing must equal the first), property strings and paragraph strings.
#include <cstring>
#include <string>

#include "../tests/process/engine_records.h"
#include "corvel/color_string.h"
#include "corvel/font_string.h"
#include "corvel/length_value.h"
#include "corvel/paragraph_string.h"
#include "corvel/property_string.h"
#include "fuzz_support.h"

namespace {

ZarnoRTItem &Item(LSXLsiSession *session) {
  static ZarnoRTItem *item = [session] {
    const std::string value = engine_test::ItemValue({engine_test::Definition(1), engine_test::Reference(1),
                                                      engine_test::Text("First paragraph"), engine_test::Paragraph(),
                                                      engine_test::Reference(1), engine_test::Text("Second")});
    fuzz::SetItem("Body", NOTES_TYPE_COMPOSITE, reinterpret_cast<const uint8_t *>(value.data()) + 2,
                  value.size() - 2);
    auto *made = new ZarnoRTItem(session);
    if (made->ConnectBackend(fuzz::Note().note(), "Body", 0) != 0) std::abort();
    return made;
  }();
  return *item;
}

void Colour(const char *text) {
  uint16_t index = 0;
  uint32_t rgb = 0;
  if (ParseColorString(text, &index, &rgb) != 0) return;
  char first[corvel::kColorStringSize] = "";
  CalculateColorString(index, first, 2);
  uint16_t again = 0;
  if (ParseColorString(first, &again, &rgb) != 0) std::abort();
  char second[corvel::kColorStringSize] = "";
  CalculateColorString(again, second, 2);
  if (std::strcmp(first, second) != 0) std::abort();
}

void Length(const char *text) {
  LengthValue value{};
  ParseLengthValue(&value, text, 0);
  char first[64] = "";
  FormatLengthValue(&value, first, sizeof first);
  // Beyond what any layout uses the amount loses digits when converted
  // between units and written in fixed notation; only sane lengths must
  // come back unchanged.
  if (!(value.amount > -1e9 && value.amount < 1e9)) return;
  LengthValue again{};
  ParseLengthValue(&again, first, 0);
  char second[64] = "";
  FormatLengthValue(&again, second, sizeof second);
  if (std::strcmp(first, second) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  static LSXLsiSession session;
  ZarnoRTItem &item = Item(&session);
  switch (data[0] % 6) {
    case 0: {
      std::unique_ptr<ZarnoRTChunk> chunk(item.DefineChunk(text.c_str()));
      break;
    }
    case 1: {
      FontOverride overrides[2];
      FontOverrideMask masks[2];
      ParseFontString(text.c_str(), text.c_str(), &item, overrides, masks);
      break;
    }
    case 2:
      Colour(text.c_str());
      break;
    case 3:
      Length(text.c_str());
      break;
    case 4: {
      char buffer[256];
      for (const char *key : {"Format=", "Target=", "LocalResourcePrefix=", "UseCSSFile="})
        ExtractProperty(text.c_str(), key, buffer, sizeof buffer);
      ExtractFlag(text.c_str(), "NoDoctype");
      ValidateProperties(text.c_str(), nullptr, nullptr);
      break;
    }
    default: {
      _CDPABDEFEXT definitions[2] = {};
      const size_t split = text.find('|');
      const std::string first = text.substr(0, split);
      const std::string second = split == std::string::npos ? std::string() : text.substr(split + 1);
      uint16_t flags[6] = {};
      // Two entries each, one per string.
      uint32_t listSet[2] = {}, listClear[2] = {}, shifts[4] = {};
      int markers[2][corvel::kParagraphMarkerCount] = {};
      corvel::ParseParagraphStrings(&session, first.c_str(), second.c_str(), definitions, &flags[0], &flags[1],
                                    &flags[2], &flags[3], &flags[4], &flags[5], listSet, listClear, &shifts[0],
                                    &shifts[1], &shifts[2], &shifts[3], markers);
      break;
    }
  }
  return 0;
}
