// The opening of a collapsible section: its paragraph, the section hotspot
// (0xFFAD, type 12) and the section bar (CDBAR, 0xFFAC) with its title, border
// style and expand rules. The hotspot stays open; the engine's end step closes
// it with GenerateLinkEnd.
#include <cstring>
#include <string>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/link_generators.h"
#include "corvel/record_primitives.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "generate/link_records.h"
#include "process/action_support.h"

using namespace corvel;

namespace {

// CDBAR: DWORD flags at 4, font id at 8, WORD colour at 12, title and NUL from 14.
constexpr size_t kBarFlags = 4;
constexpr size_t kBarFontId = 8;
constexpr size_t kBarColor = 12;
constexpr size_t kBarTitle = 14;
// Every bar carries kBarAlways, whatever the properties say. The border style takes the top bits
// from bit 28 (kBarStyleShift), so style 7 adds 0x70000000.
constexpr uint32_t kBarAlways = 0x04000000;
constexpr uint32_t kBarStyleShift = 28;
constexpr uint32_t kSectionHotspotFlags = 8;

// CDDATAFLAGS of a tab section.
constexpr size_t kDataFlagsSize = 14;
constexpr uint16_t kDataFlagsElement = 0x80;

// A property equal to "Auto-Expand" sets the expand bit, and "Auto-Collapse" sets the collapse
// bit. Each collapse bit is its expand bit shifted left by four: ExpandPreview's 0x20 pairs with
// 0x200.
struct ExpandKey {
  const char *key;
  uint32_t expand;
  uint32_t collapse;
};
constexpr ExpandKey kExpandKeys[] = {
    {"ExpandPreview=", 0x20, 0x200},
    {"ExpandEditing=", 0x40, 0x400},
    {"ExpandReading=", 0x10, 0x100},
    {"ExpandPrinting=", 0x80, 0x800},
};

struct YesKey {
  const char *key;
  uint32_t bit;
};
// A key whose value equals "Yes" ORs its bit into the bar flags. Any other value leaves the bit
// clear.
constexpr YesKey kYesKeys[] = {
    {"Expanded=", 0x02},
    {"BorderInvisible=", 0x1000},
    {"PreviewOnly=", 0x04},
    {"EditorsOnly=", 0x01},
    {"TitleHiddenExpanded=", 0x4000},
};

// Turns the BorderStyle value into the style code that is shifted to bit 28. An empty value,
// "None" or any unrecognised value gives 1. "TWO" is a prefix match. Gradient, TAB and DIAGTAB all
// give 7, so the caller tells them apart later by the raw string.
uint32_t BorderStyle(const std::string &value) {
  if (value.empty() || Equals(value, "None")) return 1;
  if (Equals(value, "Single")) return 2;
  if (Equals(value, "Double")) return 3;
  if (Equals(value, "Triple")) return 4;
  if (StartsWith(value, "TWO")) return 5;
  if (Equals(value, "Shadow") || Equals(value, "Box")) return 0;
  if (Equals(value, "Caption") || Equals(value, "WindowCaption")) return 6;
  if (Equals(value, "Gradient") || Equals(value, "TAB") || Equals(value, "DIAGTAB")) return 7;
  return 1;
}

}  // namespace

// The whole bar is built in memory first. The records then go out in this order: paragraph,
// reference, empty text, hotspot begin, bar begin, bar, the optional data flags, text colour, bar
// end, empty text, paragraph and reference. The first failing status is returned, and whatever was
// written before it stays written.
ZarnoStatus GenerateSectionBegin(ChunkProcessState *state) {
  if (state == nullptr) return kStatusArgument;
  SessionData *data = GeneratorWorkArea(state);
  ZarnoRTItem *item = GeneratorItem(state);
  // With no item or no context, textHeader is null. The bar then keeps the default font id, and
  // GenerateCDText receives a null header.
  const uint8_t *textHeader = item != nullptr && item->context != nullptr ? item->context->defaultTextRecord : nullptr;
  WriterContext *writer = &state->writer;
  const char *title = state->text1 != nullptr ? state->text1 : "";
  // A title the bar cannot hold is refused before anything is written.
  if (kBarTitle + std::strlen(title) + 1 > kMaxRecordLength) return kStatusBadDefinition;

  // The bar.
  const char *properties = data != nullptr ? data->currentProperties : nullptr;
  // The fixed fields take kBarTitle bytes, and the title plus its NUL follow. A title "Notes"
  // gives 14 + 5 + 1 = 20 bytes, within the limit checked above.
  RecordBlock bar(CDBAR, kBarTitle);
  bar.AppendText(title, std::strlen(title), true);
  uint32_t flags = kBarAlways;
  // With no properties the style stays 1, the same code BorderStyle gives for an empty value.
  uint32_t style = 1;
  std::string borderStyle;
  if (properties != nullptr) {
    PropertyValue(properties, "BorderStyle=", &borderStyle);
    style = BorderStyle(borderStyle);
    for (const ExpandKey &key : kExpandKeys) {
      const std::string value = PropertyOr(properties, key.key);
      if (Equals(value, "Auto-Expand")) flags |= key.expand;
      if (Equals(value, "Auto-Collapse")) flags |= key.collapse;
    }
    for (const YesKey &key : kYesKeys) {
      if (Equals(PropertyOr(properties, key.key), "Yes")) flags |= key.bit;
    }
  }
  // Example: BorderStyle=Double, ExpandReading=Auto-Expand and Expanded=Yes give 0x04000000 | 0x10
  // | 0x02 | 3 << 28 = 0x34000012.
  flags |= style << kBarStyleShift;
  WriteU32(bar.data(), kBarFlags, flags);
  // The default font id {1,0,0,10} is used only when there is no text header. ApplyFontOverride
  // then applies the state's first font value and flags on top of either source.
  uint8_t fontId[FontIdLayout::kSize] = {1, 0, 0, 10};
  if (textHeader != nullptr) std::memcpy(fontId, textHeader + CDTextLayout::kFontId, sizeof fontId);
  ApplyFontOverride(fontId, nullptr, nullptr, &state->fontValues[0], &state->fontFlags[0]);
  std::memcpy(bar.data() + kBarFontId, fontId, sizeof fontId);
  WriteU16(bar.data(), kBarColor, data != nullptr ? data->currentColorIndex : 0);

  // Each record is written only when the one before it was.
  ZarnoStatus status = WriteParagraphRecord(state);
  if (status == kOk) status = WriteCurrentReference(state);
  if (status == kOk) status = GenerateCDText("", 0, textHeader, writer);
  // This begin record has no matching end here. GenerateLinkEnd writes the hotspot end and CDEND
  // when the section closes.
  if (status == kOk) status = GenerateCDBegin(CDHOTSPOTBEGIN, 0, writer);
  if (status == kOk)
    status = WriteHotspotBegin(state, CDHOTSPOTBEGIN, CDPOPUPHOTSPOTBEGIN, kHotspotSection, kSectionHotspotFlags,
                               nullptr, 0, false);
  if (status == kOk) status = GenerateCDBegin(CDBAR, 0, writer);
  if (status == kOk) status = bar.Write(writer, CDBAR);
  // Only TAB and DIAGTAB get a data-flags record. Gradient shares style 7 but skips it.
  if (status == kOk && style == 7 && (Equals(borderStyle, "TAB") || Equals(borderStyle, "DIAGTAB"))) {
    // The record holds its signature, a length of 14, WORD 1 at offset 2, the element at offset 4,
    // and a DWORD at offset 10: 1 for TAB, 2 for DIAGTAB. All other bytes stay zero.
    uint8_t dataFlags[kDataFlagsSize] = {};
    dataFlags[0] = CDDATAFLAGS;
    dataFlags[1] = kDataFlagsSize;
    WriteU16(dataFlags, 2, 1);
    WriteU16(dataFlags, 4, kDataFlagsElement);
    WriteU32(dataFlags, 10, Equals(borderStyle, "TAB") ? 1 : 2);
    status = CopyCDUpdated(dataFlags, CDDATAFLAGS, sizeof dataFlags, writer);
  }
  if (status == kOk) {
    // Only the signature, the length and the RGB flag are set. The colour bytes stay zero.
    uint8_t color[CDColorLayout::kSize] = {CDTEXTCOLOR, CDColorLayout::kSize};
    WriteU16(color, CDColorLayout::kFlags, kColorFlagRGB);
    status = CopyCDUpdated(color, CDTEXTCOLOR, sizeof color, writer);
  }
  if (status == kOk) status = GenerateCDEnd(CDBAR, 0, writer);
  if (status == kOk) status = GenerateCDText("", 0, textHeader, writer);
  if (status == kOk) status = WriteParagraphRecord(state);
  if (status == kOk) status = WriteCurrentReference(state);
  if (status != kOk) return status;
  // One more empty text record is written when the current node exists and is not CDTEXT. A null
  // node adds nothing.
  if (state->currentNode != nullptr && state->currentNode->signature != CDTEXT) {
    return GenerateCDText("", 0, textHeader, writer);
  }
  return kOk;
}
