// Layers: a positioned block (CDLAYER bracket) with its position
// (CDPOSITIONING), size (CDBOXSIZE), background colour and image, first
// paragraph and text.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/color_string.h"
#include "corvel/font_string.h"
#include "corvel/length_value.h"
#include "corvel/link_generators.h"
#include "corvel/record_primitives.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "foundation/format_text.h"
#include "generate/link_records.h"
#include "process/action_support.h"

using namespace corvel;

namespace {

// Byte sizes of the byte-form records and byte offsets of their fields. The four sides of
// CDPOSITIONING sit 12 bytes apart (8, 20, 32, 44), and each holds a length value read and written
// by SetLength.
constexpr size_t kLayerSize = 18;
constexpr uint16_t kLayerVersion = 2;
constexpr size_t kPositioningSize = 72;
constexpr size_t kScheme = 2;
constexpr size_t kZIndex = 4;
constexpr size_t kTop = 8;
constexpr size_t kLeft = 20;
constexpr size_t kBottom = 32;
constexpr size_t kRight = 44;
constexpr size_t kBrowserLeft = 56;
constexpr size_t kBrowserRight = 64;
constexpr size_t kBoxSize = 90;
constexpr size_t kBoxWidth = 2;
constexpr size_t kBoxHeight = 14;
constexpr size_t kBackgroundSize = 44;
constexpr size_t kBackgroundRepeat = 2;
constexpr uint16_t kBackgroundVersion = 1;
constexpr uint16_t kImageResourceClass = 19;
constexpr uint32_t kBackgroundPathFlags = 0x0C;

// A byte-form record of `size` zero bytes.
std::vector<uint8_t> ByteRecord(uint16_t signature, size_t size) {
  // Byte-form header: only the low byte of `signature` is kept, and the size goes into one byte.
  // Every size used here (18, 44, 72, 90) is under 256, so `ByteRecord(CDPOSITIONING, 72)` gives
  // record[1] == 72.
  std::vector<uint8_t> record(size, 0);
  record[0] = static_cast<uint8_t>(signature);
  record[1] = static_cast<uint8_t>(size);
  return record;
}

// Reads the value already stored at `offset` so parsing starts from it, then writes the parsed
// result back in place. Calling it twice on one offset lets the second text override the first.
void SetLength(uint8_t *record, size_t offset, const std::string &text) {
  LengthValue value = ReadLengthValue(record, offset);
  ParseLengthValue(&value, text.c_str(), 1);
  WriteLengthValue(record, offset, value);
}

// Case-insensitive. Only "once" must match whole; the others match as prefixes, so "vertical" and
// "vert" both give 2. Empty, missing or unknown text gives 4.
uint8_t RepeatOf(const std::string &value) {
  if (Equals(value, "once")) return 1;
  if (StartsWith(value, "vert")) return 2;
  if (StartsWith(value, "horiz")) return 3;
  if (StartsWith(value, "size")) return 5;
  if (StartsWith(value, "cente")) return 6;
  return 4;
}

// Writes the image resource, then the CDBACKGROUNDPROPERTIES record, then the end of the
// background bracket that GenerateLayer opened. Each write after the first happens only when the
// one before returned kOk.
ZarnoStatus WriteBackground(ChunkProcessState *state, const char *properties, const std::string &image) {
  ResourceFields fields;
  fields.type = kResourceTypeNamedElement;
  fields.resourceClass = kImageResourceClass;
  PropertyValue(properties, "BackgroundServer=", &fields.serverHint);
  if (PropertyValue(properties, "BackgroundFilePath=", &fields.fileHint)) fields.flags = kBackgroundPathFlags;
  std::string option;
  if (PropertyValue(properties, "TempOption=", &option)) {
    // Assigned after the file-path flags, so TempOption replaces them entirely. It is parsed as
    // decimal and cut to 16 bits; text without leading digits gives 0.
    fields.flags = static_cast<uint16_t>(std::strtoul(option.c_str(), nullptr, 10));
  }
  NotesReplicaId replica{};
  // A missing value, or one not exactly 16 characters long, leaves the replica zero. That zero
  // replica is still written as the 8-byte note link, low word first.
  ReplicaFromHex(PropertyOr(properties, "BackgroundReplica=").c_str(), &replica);
  uint8_t replicaBytes[8];
  WriteU32(replicaBytes, 0, replica.low);
  WriteU32(replicaBytes, 4, replica.high);
  fields.noteLink = replicaBytes;
  fields.noteLinkSize = sizeof replicaBytes;
  fields.trailing = image;
  ZarnoStatus status = WriteResource(state, fields);
  std::vector<uint8_t> background = ByteRecord(CDBACKGROUNDPROPERTIES, kBackgroundSize);
  background[kBackgroundRepeat] = RepeatOf(PropertyOr(properties, "BackgroundRepeat="));
  if (status == kOk) {
    status = CopyCDUpdated(background.data(), CDBACKGROUNDPROPERTIES, kBackgroundSize, &state->writer);
  }
  if (status == kOk) status = GenerateCDEnd(CDBACKGROUNDPROPERTIES, kBackgroundVersion, &state->writer);
  return status;
}

}  // namespace

// Writes, in order: the CDLAYER begin, the layer record, an optional IDNAME, positioning, box
// size, an optional background bracket with the layer colour inside it, the paragraph and style,
// the text, and the CDLAYER end.
ZarnoStatus GenerateLayer(uint16_t zIndex, ChunkProcessState *state, const char *properties, const char *position) {
  if (state == nullptr || state->session == nullptr) return kStatusArgument;
  WriterContext *writer = &state->writer;
  const std::string text = PropertyOr(properties, "Text=");
  // Checked before the first write, so a text that is too long leaves the writer untouched.
  if (text.size() > kMaxTextRecordText) return kStatusBadDefinition;

  GenerateCDBegin(CDLAYER, kLayerVersion, writer);
  std::vector<uint8_t> layer = ByteRecord(CDLAYER, kLayerSize);
  CopyCDUpdated(layer.data(), CDLAYER, kLayerSize, writer);
  // The match is a substring anywhere in the property string, keys and values alike.
  if (ContainsWord(properties, "LayerHTML")) WriteIdNameFromProperties(state, "Layer", properties, nullptr);

  // Position text: top, left, width, height; empty parts do not count.
  std::vector<std::string> parts;
  // Example: "10px;;50px" yields parts "10px" and "50px". The empty middle part is dropped, so
  // "50px" becomes the left value, not the width.
  for (const char *at = position; at != nullptr && *at != '\0';) {
    const char *next = std::strchr(at, ';');
    const size_t length = next != nullptr ? static_cast<size_t>(next - at) : std::strlen(at);
    if (length > 0) parts.emplace_back(at, length);
    at = next != nullptr ? next + 1 : nullptr;
  }
  // Pads with empty strings up to four entries and drops any beyond four. A null position gives
  // four empty parts.
  parts.resize(4);

  std::vector<uint8_t> positioning = ByteRecord(CDPOSITIONING, kPositioningSize);
  const std::string scheme = PropertyOr(properties, "Scheme=");
  // static → 0, relative → 2, fixed → 3. Any other value, or no Scheme, gives 1.
  positioning[kScheme] = Equals(scheme, "static") ? 0 : Equals(scheme, "relative") ? 2 : Equals(scheme, "fixed") ? 3 : 1;
  WriteU32(positioning.data(), kZIndex, zIndex);
  // Position text sets top and left first; the explicit top=/left= properties below are applied
  // afterwards and override them. Bottom and right come only from properties.
  if (!parts[0].empty()) SetLength(positioning.data(), kTop, parts[0]);
  if (!parts[1].empty()) SetLength(positioning.data(), kLeft, parts[1]);
  const struct {
    const char *key;
    size_t offset;
  } sides[] = {{"top=", kTop}, {"left=", kLeft}, {"bottom=", kBottom}, {"right=", kRight}};
  for (const auto &side : sides) {
    std::string value;
    if (PropertyValue(properties, side.key, &value)) SetLength(positioning.data(), side.offset, value);
  }
  WriteF64(positioning.data(), kBrowserLeft, LeadingReal(PropertyOr(properties, "BrowserLeftOffset=").c_str()));
  WriteF64(positioning.data(), kBrowserRight, LeadingReal(PropertyOr(properties, "BrowserRightOffset=").c_str()));
  CopyCDUpdated(positioning.data(), CDPOSITIONING, kPositioningSize, writer);

  std::vector<uint8_t> box = ByteRecord(CDBOXSIZE, kBoxSize);
  // Both sides default to 100px; the third and fourth position parts override the defaults.
  SetLength(box.data(), kBoxWidth, "100px");
  SetLength(box.data(), kBoxHeight, "100px");
  if (!parts[2].empty()) SetLength(box.data(), kBoxWidth, parts[2]);
  if (!parts[3].empty()) SetLength(box.data(), kBoxHeight, parts[3]);
  CopyCDUpdated(box.data(), CDBOXSIZE, kBoxSize, writer);

  std::string image;
  const bool withImage =
      PropertyValue(properties, "BackgroundImage=", &image) || PropertyValue(properties, "background-image=", &image);
  // The background begin is written before the colour record, so with an image the CDLAYERCOLOR
  // record falls inside the background bracket.
  if (withImage) GenerateCDBegin(CDBACKGROUNDPROPERTIES, kBackgroundVersion, writer);
  std::string color;
  if (PropertyValue(properties, "BackgroundColor=", &color)) {
    uint16_t index = 0;
    uint32_t rgb = 0;
    // The colour is written only when parsing succeeds and the RGB is non-zero. An RGB of 0 writes
    // no colour record.
    if (ParseColorString(color.c_str(), &index, &rgb) == kOk && rgb != 0) {
      GenerateCDColorValue(CDLAYERCOLOR, rgb, 0, writer);
    }
  }
  if (withImage) WriteBackground(state, properties, image);

  WriteParagraphRecord(state);
  ZarnoStatus status = WriteAppendedParagraphStyle(state);
  // A style failure returns before any text is written.
  if (status != kOk) return status;

  ZarnoRTItem *item = GeneratorItem(state);
  uint8_t header[CDTextLayout::kSize];
  DefaultTextHeader(state, header);
  std::string font;
  // TextFont is parsed into the state's first override pair and then applied. Without it, the
  // current pair is applied only when the item has a non-zero permanentPen.
  if (PropertyValue(properties, "TextFont=", &font)) {
    status = ParseFontString(font.c_str(), nullptr, item, state->fontValues, state->fontFlags);
    ApplyFontOverride(header + CDTextLayout::kFontId, nullptr, nullptr, &state->fontValues[0], &state->fontFlags[0]);
  } else if (item != nullptr && item->permanentPen != 0) {
    ApplyFontOverride(header + CDTextLayout::kFontId, nullptr, nullptr, &state->fontValues[0], &state->fontFlags[0]);
  }
  GenerateCDText(text.data(), static_cast<uint32_t>(text.size()), header, writer);
  ZarnoStatus end = GenerateCDEnd(CDLAYER, kLayerVersion, writer);
  // A failing end status wins. Otherwise the result is the font parse status kept from above.
  return end != kOk ? end : status;
}
