// Pictures that refer to their image elsewhere: an image resource named by a
// resource record (CDRESOURCE, class 19), a cell or table background
// (CDCELLIMAGE with CDIMAGEREPEAT), or a picture loaded by reference
// (CDSTORAGELINK); with their alternative text, border, caption, alignment
// and HTML attributes.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/color_string.h"
#include "corvel/font_string.h"
#include "corvel/length_value.h"
#include "corvel/link_generators.h"
#include "corvel/pictures.h"
#include "corvel/record_copy.h"
#include "corvel/record_primitives.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "foundation/format_text.h"
#include "generate/link_records.h"

using namespace corvel;

namespace {

// Only resources of this class are generated; GenerateResource returns kOk at once for any other
// class.
constexpr uint16_t kImageResourceClass = 19;
// Used for the resource record of a non-inline picture when FilePath= is present, in place of
// class 19.
constexpr uint16_t kFileClass = 8;
// Set in the resource flags only when the file hint (the FilePath= value) is non-empty.
constexpr uint32_t kFileHintFlag = 0x08;
constexpr uint16_t kGraphicVersion = 1;
constexpr size_t kGraphicSize = 28;
constexpr size_t kImageHeaderSize = 28;
// The size Dimension falls back to when neither a property nor a non-zero given size supplies one.
constexpr uint16_t kDefaultSide = 100;
constexpr size_t kAltTextHeader = 12;
constexpr size_t kBorderSize = 58;
constexpr size_t kCaptionHeader = 28;
constexpr size_t kImageRepeatSize = 10;
constexpr size_t kStorageLinkHeader = 24;
constexpr size_t kBitmapHeaderSize = 38;

// Reads the key's text, passes at most 16 characters of it to ReplicaFromHex, and stores the
// resulting low and then high 32-bit words in bytes[0..7]. The replica is value-initialised before
// parsing.
void WriteReplica(const char *properties, const char *key, uint8_t *bytes) {
  NotesReplicaId replica{};
  std::string text = PropertyOr(properties, key);
  if (text.size() > 16) text.resize(16);
  ReplicaFromHex(text.c_str(), &replica);
  WriteU32(bytes, 0, replica.low);
  WriteU32(bytes, 4, replica.high);
}

// The resource record of an image: the path as file hint (flag 0x08), the
// ReplicaID= replica and the name. `replica` holds the 8 bytes for the call.
ZarnoStatus WriteImageResource(ChunkProcessState *state, uint16_t signature, uint16_t type, uint16_t resourceClass,
                               const std::string &image, const std::string &path, const char *properties,
                               uint8_t *replica) {
  ResourceFields fields;
  fields.signature = signature;
  fields.type = type;
  fields.resourceClass = resourceClass;
  fields.fileHint = path;
  if (!path.empty()) fields.flags = kFileHintFlag;
  WriteReplica(properties, "ReplicaID=", replica);
  // noteLink points into the caller's buffer, so that buffer must stay alive until WriteResource
  // returns.
  fields.noteLink = replica;
  fields.noteLinkSize = 8;
  fields.trailing = image;
  return WriteResource(state, fields);
}

// Stamps a long-form header of the given size over the start of the buffer, so callers leave its
// first bytes zeroed for the header.
ZarnoStatus WriteLongRecord(ChunkProcessState *state, uint16_t signature, uint8_t *record, size_t size) {
  WriteCDHeader(record, CDHeaderForm::kLong, signature, static_cast<uint32_t>(size));
  return CopyCDUpdated(record, signature, static_cast<uint32_t>(size), &state->writer);
}

ZarnoStatus WriteAlt(ChunkProcessState *state, const std::string &text) {
  // An empty text writes no CDALTTEXT record at all.
  if (text.empty()) return kOk;
  RecordBlock alt(CDALTTEXT, kAltTextHeader);
  alt.Append(text.data(), text.size());
  // The text length at offset 4 keeps only its low 16 bits; for example, 70000 characters store
  // 4464.
  WriteU16(alt.data(), 4, static_cast<uint16_t>(text.size() & 0xFFFF));
  return alt.Write(&state->writer, CDALTTEXT, false);
}

// Writes the Caption= text after a 28-byte header. Byte 6 is 1 when CaptionPosition= starts with
// "Center". Without CaptionFont= the font ID stays {0, 0, 0, 10}, colour flags stay 8 and the RGB
// value stays 0.
ZarnoStatus WriteCaption(ChunkProcessState *state, const char *properties) {
  const std::string caption = PropertyOr(properties, "Caption=");
  if (caption.empty()) return kOk;
  RecordBlock record(CDCAPTION, kCaptionHeader);
  record.Append(caption.data(), caption.size());
  uint8_t *bytes = record.data();
  WriteU16(bytes, 4, static_cast<uint16_t>(caption.size() & 0xFFFF));
  const std::string position = PropertyOr(properties, "CaptionPosition=");
  bytes[6] = StartsWith(position, "Center") ? 1 : 0;
  uint8_t fontId[4] = {0, 0, 0, 10};
  uint16_t colorFlags = 8;
  uint32_t rgb = 0;
  std::string font;
  if (PropertyValue(properties, "CaptionFont=", &font)) {
    FontOverride overrides[2];
    FontOverrideMask masks[2];
    if (ParseFontString(font.c_str(), nullptr, GeneratorItem(state), overrides, masks) == kOk) {
      ApplyFontOverride(fontId, &rgb, nullptr, &overrides[0], &masks[0]);
    }
    // When the font string set no RGB value, a third font-ID byte below 16 picks the ColorPalette
    // entry. For example, a byte of 3 with rgb 0 takes ColorPalette[3].
    if (fontId[2] < 16 && rgb == 0) rgb = ColorPalette[fontId[2]];
    // Colour flags become 1 whenever CaptionFont= is present, even if ParseFontString failed.
    colorFlags = 1;
  }
  std::memcpy(bytes + 7, fontId, sizeof fontId);
  WriteU16(bytes, 11, colorFlags);
  bytes[13] = static_cast<uint8_t>(rgb);
  bytes[14] = static_cast<uint8_t>(rgb >> 8);
  bytes[15] = static_cast<uint8_t>(rgb >> 16);
  return record.Write(&state->writer, CDCAPTION, false);
}

// The alignment of a picture: words (`words`: "left", "right", "top",
// "middle", "bottom" count too) or WrapText= values.
ZarnoStatus WriteAlignment(ChunkProcessState *state, const std::string &value, bool words) {
  // Horizontal alignment is checked first. Values starting with WRAP (except WRAP_AROUND), and the
  // words left or right, give CDHALIGN: 1 for left, 2 for right, else 0. "WRAP" alone gives 0.
  const bool wrap = StartsWith(value, "WRAP") && !StartsWith(value, "WRAP_AROUND");
  if (wrap || (words && (Equals(value, "left") || Equals(value, "right")))) {
    uint16_t align = 0;
    if (StartsWith(value, "WRAP_FLOAT_LEFT") || (words && Equals(value, "left"))) align = 1;
    if (StartsWith(value, "WRAP_FLOAT_RIGHT") || (words && Equals(value, "right"))) align = 2;
    return WritePictureAlignment(&state->writer, CDHALIGN, align);
  }
  const bool wordsV = words && (ContainsWord(value.c_str(), "top") || ContainsWord(value.c_str(), "middle") ||
                                ContainsWord(value.c_str(), "bottom"));
  // Vertical alignment gives CDVALIGN: 2 for top or WRAP_AROUND, 1 for centre or middle, 5 for
  // bottom, else 0. "top left" enters this branch through ContainsWord but matches no Equals test,
  // so it gives 0. Values matching no branch write nothing.
  if (StartsWith(value, "ALIGN") || StartsWith(value, "WRAP_AROUND") || wordsV) {
    uint16_t align = 0;
    if (StartsWith(value, "ALIGN_TOP") || StartsWith(value, "WRAP_AROUND") || (words && Equals(value, "top"))) align = 2;
    else if (StartsWith(value, "ALIGN_CENTER") || (words && Equals(value, "middle"))) align = 1;
    else if (StartsWith(value, "ALIGN_BOTTOM") || (words && Equals(value, "bottom"))) align = 5;
    return WritePictureAlignment(&state->writer, CDVALIGN, align);
  }
  return kOk;
}

// An ImageHTML key's text: from the character after '=' to the next one of
// that same character; nothing without the closing one.
std::string Quoted(const char *properties, const char *key) {
  // Only the first case-insensitive match of the key is used. With ImageHTMLID=|pic| the result is
  // "pic". When there is no closing delimiter, or the key ends the string, the result is empty and
  // later matches are not tried.
  if (properties == nullptr) return std::string();
  const size_t length = std::strlen(key);
  for (const char *at = properties; *at != '\0'; ++at) {
    if (strncasecmp(at, key, length) != 0) continue;
    const char quote = at[length];
    if (quote == '\0') return std::string();
    const char *close = std::strchr(at + length + 1, quote);
    return close != nullptr ? std::string(at + length + 1, close) : std::string();
  }
  return std::string();
}

ZarnoStatus WriteImageAttributes(ChunkProcessState *state, const char *properties, const char *hspace,
                                 const char *vspace) {
  const bool spacing = IsNumericAttributeValue(hspace) || IsNumericAttributeValue(vspace);
  // Nothing is written unless an ImageHTML word appears or hspace or vspace is numeric.
  if (!ContainsWord(properties, "ImageHTML") && !spacing) return kOk;
  // The order is id, class, style, title, other, name, and WriteIdName receives the texts in this
  // order.
  std::string texts[6] = {Quoted(properties, "ImageHTMLID="),    Quoted(properties, "ImageHTMLClass="),
                          Quoted(properties, "ImageHTMLStyle="), Quoted(properties, "ImageHTMLTitle="),
                          Quoted(properties, "ImageHTMLOther="), Quoted(properties, "ImageHTMLName=")};
  // An explicit ImageHTMLOther= key takes precedence, so hspace and vspace are added only when it
  // is absent.
  if (!ContainsWord(properties, "ImageHTMLOther=")) {
    // Only a number with an optional unit becomes an attribute of the page.
    texts[4] += NumericAttributeText("hspace", hspace, '\'') + NumericAttributeText("vspace", vspace, '\'');
  }
  return WriteIdName(state, texts);
}

uint16_t Dimension(const char *properties, const char *key, const char *alternative, uint16_t given) {
  std::string value;
  // The key is tried before the alternative key, and the value's leading whole number is narrowed
  // to 16 bits. Example: with no property and given 0 the result is 100.
  if (PropertyValue(properties, key, &value) || (alternative != nullptr && PropertyValue(properties, alternative, &value))) {
    return static_cast<uint16_t>(LeadingWhole(value.c_str()));
  }
  return given != 0 ? given : kDefaultSide;
}

// The graphic record and the image header of a picture that refers to its
// image resource.
void WriteGraphicAndHeader(ChunkProcessState *state, const char *properties, const char *align,
                           const std::string &wrapText, uint16_t width, uint16_t height) {
  uint8_t graphic[kGraphicSize] = {};
  // Width and height are written only when non-zero, so a zero leaves the field at zero.
  if (width != 0) WriteU16(graphic, 6, width);
  if (height != 0) WriteU16(graphic, 8, height);
  graphic[24] = 2;
  graphic[25] = 1;
  // Unlike WriteAlignment, this flag test counts WRAP_AROUND as well, because it checks only the
  // "WRAP" prefix.
  if ((align != nullptr && (Equals(align, "left") || Equals(align, "right"))) || StartsWith(wrapText, "WRAP")) {
    graphic[25] |= 2;
  }
  WriteLongRecord(state, CDGRAPHIC, graphic, sizeof graphic);
  uint8_t header[kImageHeaderSize] = {};
  // The image type is 2 when ImageType= starts with "JP", and 1 otherwise.
  WriteU16(header, 6, StartsWith(PropertyOr(properties, "ImageType="), "JP") ? 2 : 1);
  // The header sizes fall back to 100 when neither the properties nor the arguments give a size.
  WriteU16(header, 8, Dimension(properties, "ImageWidth=", "GraphicWidth=", width));
  WriteU16(header, 10, Dimension(properties, "ImageHeight=", "GraphicHeight=", height));
  WriteLongRecord(state, CDIMAGEHEADER, header, sizeof header);
}

// The image resource's records copied in (AppendChunk of action 2424): the
// resource named `image`, its header taking the given or the property
// string's width and height. The state's texts and numbers are lent for the
// copy and given back.
ZarnoStatus AppendInlineImage(ChunkProcessState *state, const std::string &image, const char *properties,
                              uint16_t width, uint16_t height) {
  const char *savedName = state->text1;
  const char *savedProperties = state->propertyString;
  const uint16_t savedWidth = state->word3;
  const uint16_t savedHeight = state->word4;
  state->text1 = image.c_str();
  state->propertyString = properties;
  std::string value;
  // An ImageWidth= or ImageHeight= property overrides the matching argument.
  state->word3 = PropertyValue(properties, "ImageWidth=", &value) ? static_cast<uint16_t>(LeadingWhole(value.c_str()))
                                                                   : width;
  state->word4 = PropertyValue(properties, "ImageHeight=", &value) ? static_cast<uint16_t>(LeadingWhole(value.c_str()))
                                                                    : height;
  // AppendChunk reads the name, property string and sizes from the state. The saved values are put
  // back below whatever status it returns.
  const ZarnoStatus status = AppendChunk(state->chunk, state, 0);
  state->text1 = savedName;
  state->propertyString = savedProperties;
  state->word3 = savedWidth;
  state->word4 = savedHeight;
  return status;
}

}  // namespace

ZarnoStatus GenerateResource(uint16_t type, uint16_t resourceClass, const char *name, const char *properties,
                             int background, ChunkProcessState *state, uint16_t width, uint16_t height,
                             const char *altText, const char *align, const char *hspace, const char *vspace,
                             const char *border) {
  if (state == nullptr || state->session == nullptr) return kStatusArgument;
  // A background picture is written as a CDCELLIMAGE resource plus a CDIMAGEREPEAT record. Any
  // other picture is a CDGRAPHIC bracket: either the inline records or the graphic and image
  // header, then alternative text, border, caption, alignment, the resource record when not
  // inline, and HTML attributes.
  if (resourceClass != kImageResourceClass) return kOk;
  // The name without its URL arguments; the caller's text is not changed.
  std::string image = name != nullptr ? name : "";
  // The cut is at the last '?', or else at the last '!'. "pic.gif?Open" becomes "pic.gif", and
  // "a!b?c" becomes "a!b".
  size_t cut = image.rfind('?');
  if (cut == std::string::npos) cut = image.rfind('!');
  if (cut != std::string::npos) image.resize(cut);
  WriterContext *writer = &state->writer;
  const std::string path = PropertyOr(properties, "FilePath=");
  // Filled by WriteImageResource from ReplicaID= on each call that uses it.
  uint8_t replica[8];

  if (background != 0) {
    ZarnoStatus status =
        WriteImageResource(state, CDCELLIMAGE, type, kImageResourceClass, image, path, properties, replica);
    if (status != kOk) return status;
    const std::string repeat = PropertyOr(properties, "Repeat=");
    // A missing or unmatched Repeat= value keeps 4, the same value as TILE.
    uint8_t value = 4;
    if (StartsWith(repeat, "REPEAT_O")) value = 1;
    else if (StartsWith(repeat, "REPEAT_V")) value = 2;
    else if (StartsWith(repeat, "REPEAT_H")) value = 3;
    else if (StartsWith(repeat, "TILE")) value = 4;
    else if (StartsWith(repeat, "SIZE_TO")) value = 5;
    else if (StartsWith(repeat, "CENTER")) value = 6;
    RecordBlock record(CDIMAGEREPEAT, kImageRepeatSize);
    record.data()[4] = value;
    return record.Write(writer, CDIMAGEREPEAT);
  }

  // MakeInLine=Yes copies the image resource's own records in place of the
  // graphic, image header and resource records that refer to it.
  const bool inLine = Equals(PropertyOr(properties, "MakeInLine="), "Yes");
  GenerateCDBegin(CDGRAPHIC, kGraphicVersion, writer);
  const std::string wrapText = PropertyOr(properties, "WrapText=");
  // An explicit align argument wins over WrapText= for WriteAlignment, while the graphic flag
  // tests both.
  const std::string alignment = align != nullptr ? std::string(align) : wrapText;
  if (inLine) {
    const ZarnoStatus status = AppendInlineImage(state, image, properties, width, height);
    if (status != kOk) return status;
  } else {
    WriteGraphicAndHeader(state, properties, align, wrapText, width, height);
  }


  // The altText argument overrides the AltText= property.
  WriteAlt(state, altText != nullptr ? std::string(altText) : PropertyOr(properties, "AltText="));
  if (border != nullptr) {
    RecordBlock record(CDBORDER, kBorderSize);
    // The leading whole number of border sets all four sides, at offsets 10, 12, 14 and 16.
    const uint16_t widthValue = static_cast<uint16_t>(LeadingWhole(border));
    WriteU16(record.data(), 8, 1);
    for (size_t side = 0; side < 4; ++side) WriteU16(record.data(), 10 + 2 * side, widthValue);
    record.Write(writer, CDBORDER);
  }
  WriteCaption(state, properties);
  WriteAlignment(state, alignment, true);

  if (!inLine) {
    // Written after the caption and alignment, inside the CDGRAPHIC bracket. Its class is 8 when
    // FilePath= is given, and 19 otherwise.
    WriteImageResource(state, CDRESOURCE, type, path.empty() ? kImageResourceClass : kFileClass, image, path,
                       properties, replica);
  }
  WriteImageAttributes(state, properties, hspace, vspace);
  return GenerateCDEnd(CDGRAPHIC, kGraphicVersion, writer);
}

ZarnoStatus GenerateStorageLink(uint16_t kind, const char *link, const char *properties, ChunkProcessState *state) {
  if (state == nullptr || state->session == nullptr) return kStatusArgument;
  const std::string target = link != nullptr ? link : "";
  // The extra byte is the terminator that AppendText adds after the target.
  if (kStorageLinkHeader + target.size() + 1 > kMaxRecordLength) return kStatusBadDefinition;
  WriterContext *writer = &state->writer;
  ZarnoRTItem *item = GeneratorItem(state);
  // An empty text record comes before the picture, using the item's default text record as its
  // template when one exists.
  GenerateCDText("", 0, item != nullptr && item->context != nullptr ? item->context->defaultTextRecord : nullptr,
                 writer);
  GenerateCDBegin(CDGRAPHIC, kGraphicVersion, writer);
  const std::string wrapText = PropertyOr(properties, "WrapText=");
  uint8_t graphic[kGraphicSize] = {};
  graphic[24] = 2;
  graphic[25] = StartsWith(wrapText, "WRAP") ? 2 : 0;
  WriteLongRecord(state, CDGRAPHIC, graphic, sizeof graphic);

  RecordBlock storage(CDSTORAGELINK, kStorageLinkHeader);
  storage.AppendText(target.data(), target.size(), true);
  // Kind 2 stores 4, and any other kind stores 1.
  WriteU16(storage.data(), 4, kind == 2 ? 4 : 1);
  std::string load;
  // LoadType=Deferred stores 1 and any other LoadType value stores 2; with no LoadType= the field
  // stays 0.
  if (PropertyValue(properties, "LoadType=", &load)) WriteU16(storage.data(), 6, Equals(load, "Deferred") ? 1 : 2);
  // The stored length counts the terminator, so a 10-character target stores 11.
  WriteU16(storage.data(), 10, static_cast<uint16_t>(target.size() + 1));
  storage.Write(writer, CDSTORAGELINK);
  uint8_t bitmap[kBitmapHeaderSize] = {};
  // The given size is 0, so a missing property yields 100.
  WriteU16(bitmap, 22, Dimension(properties, "ImageWidth=", nullptr, 0));
  WriteU16(bitmap, 24, Dimension(properties, "ImageHeight=", nullptr, 0));
  WriteLongRecord(state, CDBITMAPHEADER, bitmap, sizeof bitmap);

  WriteAlt(state, PropertyOr(properties, "AltText="));
  WriteCaption(state, properties);
  // With words false, only WRAP and ALIGN values produce an alignment record.
  WriteAlignment(state, wrapText, false);
  WriteImageAttributes(state, properties, nullptr, nullptr);
  return GenerateCDEnd(CDGRAPHIC, kGraphicVersion, writer);
}

ZarnoStatus GeneratePassthruText(const char *text, uint16_t length, ChunkProcessState *state) {
  if (state == nullptr) return kStatusArgument;
  // A zero length means the whole string up to its terminator; otherwise strnlen bounds the count
  // by length, so an embedded NUL shortens the text.
  const size_t bytes = text == nullptr ? 0 : (length == 0 ? std::strlen(text) : strnlen(text, length));
  if (bytes > kMaxTextRecordText) return kStatusBadDefinition;
  // The 8-byte CDHTMLBEGIN marker is written only while markerRecordOpen is zero; this function
  // does not change that flag.
  if (state->writer.markerRecordOpen == 0) {
    uint8_t begin[8] = {};
    WriteU16(begin, 0, CDHTMLBEGIN);
    WriteU16(begin, 2, sizeof begin);
    ZarnoStatus status = CopyCDUpdated(begin, CDHTMLBEGIN, sizeof begin, &state->writer);
    if (status != kOk) return status;
  }
  ZarnoRTItem *item = GeneratorItem(state);
  return GenerateCDText(text != nullptr ? text : "", static_cast<uint32_t>(bytes),
                        item != nullptr && item->context != nullptr ? item->context->defaultTextRecord : nullptr,
                        &state->writer);
}
