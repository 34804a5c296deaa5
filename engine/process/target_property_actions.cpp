// Actions on a target's properties as a whole: 2436 describes the target's
// records as a property string in text area 0, 2437 applies a property
// string to them. What 2437 did not find in the target (a caption, an
// alternate text, HTML attributes, a border) the chunk end step adds from
// the flags left in the state.
#include "process/target_property_actions.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "corvel/apply_properties.h"
#include "corvel/attribute_string.h"
#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_actions.h"
#include "corvel/chunk_process.h"
#include "corvel/color_string.h"
#include "corvel/field_generation.h"
#include "corvel/font_string.h"
#include "corvel/length_value.h"
#include "corvel/memory_tracker.h"
#include "corvel/property_string.h"
#include "corvel/record_primitives.h"
#include "corvel/session.h"
#include "foundation/format_text.h"
#include "process/action_support.h"
#include "process/record_view.h"

namespace corvel {
namespace {

using Status = ZarnoStatus;

// CDIDNAME: six length words (id, class, style, title, other, name) from 4,
// the texts from 26 in that order.
constexpr size_t kAttributesHeader = 26;
constexpr size_t kAttributeTexts = 6;
// CDCAPTION: caption length at 4, position at 6, font id at 7, colour flags
// at 11 and red, green, blue, zero at 13 to 16, caption from 28.
constexpr size_t kCaptionHeader = 28;
constexpr size_t kCaptionPosition = 6;
constexpr size_t kCaptionFontId = 7;
constexpr size_t kCaptionColor = 11;
// CDALTTEXT and CDTARGETFRAME: text length at 4, text from 12.
constexpr size_t kShortTextHeader = 12;
constexpr size_t kBorderSize = 58;
// CDPOSITIONING (byte header): scheme at 2, z-index at 4, top at 8, left at
// 20, browser offsets at 56 and 64.
constexpr size_t kPositionScheme = 2;
constexpr size_t kPositionZIndex = 4;
constexpr size_t kPositionTop = 8;
constexpr size_t kPositionLeft = 20;
constexpr size_t kPositionBrowserLeft = 56;
constexpr size_t kPositionBrowserRight = 64;
constexpr size_t kLengthValueSize = 12;
// CDBOXSIZE: width at 2, height at 14.
constexpr size_t kBoxWidth = 2;
constexpr size_t kBoxHeight = 14;
// CDBACKGROUNDPROPERTIES: repeat byte at 2.
constexpr size_t kBackgroundRepeat = 2;
// CDRESOURCE: flags at 4, type at 8, class at 10, name length at 12, hint
// lengths at 14 and 16; the hints from 26, 8 further bytes, then the name.
constexpr size_t kResourceFlags = 4;
constexpr size_t kResourceType = 8;
constexpr size_t kResourceClass = 10;
constexpr size_t kResourceNameLength = 12;
constexpr size_t kResourceHints = 14;
constexpr size_t kResourceTexts = 26;
constexpr size_t kResourceGap = 8;
constexpr uint16_t kSharedImageType = 3;
constexpr uint16_t kSharedImageClass = 19;
constexpr size_t kFieldPrefixArea = 256;

// Signature of the bracket opened last, read at the clamped depth; 0 when no bracket is open.
uint16_t InnermostBracket(const ChunkProcessState *state) {
  const uint32_t depth = std::min<uint32_t>(state->beginDepth, kMaxBeginDepth);
  return depth > 0 ? state->beginStack[depth] : 0;
}

// A missing property string reads as empty, so every key lookup and word search on it fails.
const char *Properties(const ChunkProcessState *state) { return state->text1 != nullptr ? state->text1 : ""; }

// Case-insensitive substring search over the whole property string, not a key lookup.
bool PropertiesContain(const ChunkProcessState *state, const char *word) {
  const char *properties = Properties(state);
  return TextContainsNoCase(properties, std::strlen(properties), word, std::strlen(word));
}

// The value of a key of the action's property string; false when absent.
bool Value(const ChunkProcessState *state, const char *key, std::string *value) {
  char buffer[kTextAreaSize];
  buffer[0] = '\0';
  if (ExtractProperty(Properties(state), key, buffer, sizeof buffer) == 0) return false;
  value->assign(buffer);
  return true;
}

// A tracked block of `size` bytes (plus a pad byte) holding the first
// `keep` bytes of the record, the rest zero.
uint8_t *NewCopy(ChunkProcessState *state, RecordReplacement *out, size_t size, size_t keep) {
  // One byte more than asked, so a pad byte always has room. The length in `out` is not changed
  // here; callers set it.
  TrackedBlock *block = ZARNO_ALLOCATE_BLOCK(state->session, static_cast<uint32_t>(size + 1), 1);
  if (block == nullptr) return nullptr;
  if (out->temporary != nullptr) ZarnoDeallocateBlock(state->session, out->temporary);
  uint8_t *copy = static_cast<uint8_t *>(block->data);
  std::memcpy(copy, out->record, std::min<size_t>(keep, std::min<size_t>(out->length, size)));
  out->temporary = block;
  out->record = reinterpret_cast<const char *>(copy);
  return copy;
}

// The record as a changeable copy of its own length.
uint8_t *Changeable(ChunkProcessState *state, RecordReplacement *out) {
  // Repeated edits of one record share one copy: once a tracked copy exists it is edited in place.
  if (out->temporary != nullptr) return static_cast<uint8_t *>(out->temporary->data);
  return NewCopy(state, out, out->length, out->length);
}

// ---- Reading (2436) ------------------------------------------------------

struct Reader {
  ChunkProcessState *state;
  LSXLsiSession *session;
  const uint8_t *record;
  uint32_t length;
  uint16_t code;

  char *Output() const { return session->textArea0; }
  Status Done(Status status) const {
    // Recomputed after every description call, whatever status it returned, and bounded below the
    // area's size.
    session->textArea0Length = static_cast<uint16_t>(strnlen(session->textArea0, kTextArea0Size - 1));
    return status;
  }
  Status IdName(const char *prefix, uint16_t base, uint16_t all) const {
    return Done(CalculateAttributesIDNAMEString(record, length, Output(), kTextArea0Size, code,
                                                &state->attributeDone, prefix, base, all));
  }
};

// Clears the first 256 bytes of the area and writes "Fieldname=" followed by the name that
// FieldNameSpan finds. A span it cannot find means a damaged record.
Status FieldName(const Reader &reader) {
  size_t at = 0;
  uint16_t nameLength = 0;
  if (!FieldNameSpan(reader.record, reader.length, &at, &nameLength)) return kStatusRecordDamaged;
  LSXLsiSession *session = reader.session;
  std::memset(session->textArea0, 0, kFieldPrefixArea);
  BoundedCopy(session->textArea0, kTextArea0Size, "Fieldname=");
  BoundedAppendN(session->textArea0, kTextArea0Size, reinterpret_cast<const char *>(reader.record) + at, nameLength);
  return reader.Done(kOk);
}

Status TargetFrameText(const Reader &reader) {
  RecordView view{reinterpret_cast<const char *>(reader.record), reader.length, CDTARGETFRAME};
  uint16_t textLength = 0;
  // The text must fit in the record after its 12-byte fixed part; otherwise the record is reported
  // damaged.
  if (!ReadWordAt(view, 4, &textLength) || kShortTextHeader + textLength > reader.length) {
    return kStatusRecordDamaged;
  }
  BoundedCopy(reader.session->textArea0, kTextArea0Size, "Target=");
  BoundedAppendN(reader.session->textArea0, kTextArea0Size, view.data + kShortTextHeader, textLength);
  return reader.Done(kOk);
}

Status ReadProperties(uint16_t signature, const RecordReplacement &in, ChunkProcessState *state) {
  // The description code comes from the first word and the target kind from the second.
  Reader reader{state, state->session, reinterpret_cast<const uint8_t *>(in.record), in.length, state->word1};
  // Only a node that holds this very record is passed on; otherwise the node-based descriptions
  // get null.
  const CDRecordNode *node = state->currentNode != nullptr && state->currentNode->data == in.record
                                 ? state->currentNode
                                 : nullptr;
  switch (state->word2) {
    case kTargetTable:
      // A pre-table is described only until the first table begin sets targetFound, so those of
      // nested tables are skipped.
      if (state->targetFound == 0 && signature == CDPRETABLE) {
        return reader.Done(CalculateTableAttributesPRETABLEString(reader.record, reader.length, reader.Output(),
                                                                  kTextArea0Size, reader.code, &state->attributeDone));
      }
      if (state->targetFound == 0 && IsTableBeginSignature(signature)) {
        // Only the outermost table is described.
        state->targetFound = 1;
        return reader.Done(CalculateTableAttributesTABLEBEGINString(reader.record, reader.length, reader.Output(),
                                                                    kTextArea0Size, reader.code,
                                                                    &state->attributeDone));
      }
      // Timer records are described wherever they occur in the chunk, not just before the first
      // table begin.
      if (signature == CDTIMERINFO) {
        return reader.Done(CalculateTableAttributesTIMERINFOString(reader.record, reader.length, reader.Output(),
                                                                   kTextArea0Size, reader.code,
                                                                   &state->attributeDone));
      }
      // Only an IDNAME inside a pre-table bracket belongs to the table.
      if (signature == CDIDNAME && InnermostBracket(state) == CDPRETABLE) return reader.IdName("Table", 19, 29);
      return kOk;
    case kTargetSection:
      // Sections take only IDNAME records opened inside a hotspot bracket.
      if (signature == CDIDNAME && InnermostBracket(state) == CDHOTSPOTBEGIN) return reader.IdName("Section", 11, 17);
      return kOk;
    case kTargetGraphic:
      if (signature == CDALTTEXT) {
        return reader.Done(CalculateGraphicAttributesALTTEXTString(reader.record, reader.length, reader.Output(),
                                                                   kTextArea0Size, reader.code,
                                                                   &state->attributeDone));
      }
      if (signature == CDCAPTION) {
        return reader.Done(CalculateGraphicAttributesCAPTIONString(reader.record, reader.length, reader.Output(),
                                                                   kTextArea0Size, reader.code,
                                                                   &state->attributeDone));
      }
      if (signature == CDIDNAME) return reader.IdName("Graphic", 2, 17);
      return kOk;
    case kTargetField:
      // The last field of the chunk wins.
      return signature == CDFIELD ? FieldName(reader) : kOk;
    case kTargetHR:
      // Only records with signature 0xFFC9 describe the rule.
      if (signature != 0xFFC9) return kOk;
      return reader.Done(
          CalculateHRuleAttributesString(node, reader.Output(), kTextArea0Size, reader.code, &state->attributeDone));
    case kTargetLayer:
      if (signature == CDPOSITIONING) {
        return reader.Done(CalculateLayerAttributesPOSITIONINGString(reader.record, reader.length, reader.Output(),
                                                                     kTextArea0Size, reader.code,
                                                                     &state->attributeDone));
      }
      if (signature == CDBOXSIZE) {
        return reader.Done(CalculateLayerAttributesBOXSIZEString(reader.record, reader.length, reader.Output(),
                                                                 kTextArea0Size, reader.code, &state->attributeDone));
      }
      if (signature == CDIDNAME) return reader.IdName("Layer", 2, 17);
      return kOk;
    case kTargetURLLink:
      return signature == CDTARGETFRAME ? TargetFrameText(reader) : kOk;
    // Image maps and graphic hotspots pass every record of the chunk to their node-based
    // descriptions.
    case kTargetImageMap:
      return reader.Done(CalculateMapElementAttributesString(node, reader.Output(), kTextArea0Size, reader.code,
                                                             &state->attributeDone));
    case kTargetGraphicHotspot:
      return reader.Done(CalculateAreaElementAttributesString(node, reader.Output(), kTextArea0Size, reader.code,
                                                              &state->attributeDone));
    default:
      return kOk;
  }
}

// ---- Applying (2437) -----------------------------------------------------

// The six texts of an HTML attributes record; false when the lengths run
// past the record.
bool AttributeTexts(const RecordReplacement &in, std::string texts[kAttributeTexts]) {
  const RecordView view{in.record, in.length, CDIDNAME};
  size_t at = kAttributesHeader;
  for (size_t i = 0; i < kAttributeTexts; ++i) {
    uint16_t length = 0;
    // Six length words at 4 to 14; each text must end within the record before the next one
    // starts.
    if (!ReadWordAt(view, 4 + 2 * i, &length) || at + length > in.length) return false;
    texts[i].assign(in.record + at, length);
    at += length;
  }
  return true;
}

// Rebuilds an HTML attributes record with the values of the keys prefix +
// ID=, Class=, Style=, Title=, Other=, Name= where given and the old texts
// elsewhere, in a tracked block of the size they need. An odd length gets a
// pad byte; `evenLengthWord` makes the length word count it too.
Status RebuildAttributes(ChunkProcessState *state, RecordReplacement *out, const char *prefix,
                         bool evenLengthWord) {
  static const char *const kSuffixes[kAttributeTexts] = {"ID=", "Class=", "Style=", "Title=", "Other=", "Name="};
  std::string texts[kAttributeTexts];
  if (!AttributeTexts(*out, texts)) return kStatusRecordDamaged;
  size_t total = kAttributesHeader;
  for (size_t i = 0; i < kAttributeTexts; ++i) {
    // A prefix of "GraphicHTML" makes the keys "GraphicHTMLID=", "GraphicHTMLClass=" and so on.
    Value(state, (std::string(prefix) + kSuffixes[i]).c_str(), &texts[i]);
    total += texts[i].size();
  }
  // One byte is kept for the pad, so the padded record still fits.
  if (total + 1 > kMaxRecordLength) return kStatusArgument;
  const size_t copied = PaddedRecordLength(total);
  // Only the 26-byte header is kept; every length word and text is then rewritten.
  uint8_t *record = NewCopy(state, out, copied, kAttributesHeader);
  if (record == nullptr) return kStatusNoMemory;
  size_t at = kAttributesHeader;
  for (size_t i = 0; i < kAttributeTexts; ++i) {
    WriteU16(record, 4 + 2 * i, static_cast<uint16_t>(texts[i].size()));
    std::memcpy(record + at, texts[i].data(), texts[i].size());
    at += texts[i].size();
  }
  // For a total of 57, the word says 57 unless evenLengthWord is set, while the record passed on
  // always carries the padded length.
  WriteU16(record, 2, static_cast<uint16_t>(evenLengthWord ? copied : total));
  out->length = static_cast<uint32_t>(copied);
  MarkModified(state);
  return kOk;
}

// A record of a fixed part of `header` bytes and a text whose length word is
// at 4: the text replaced in place when it keeps its length, else the record
// rebuilt with the old fixed part.
Status ReplaceText(ChunkProcessState *state, RecordReplacement *out, size_t header, const std::string &value) {
  // A record shorter than its fixed part is reported damaged before its length word is read.
  if (out->length < header) return kStatusRecordDamaged;
  if (value.size() + header + 1 > kMaxRecordLength) return kStatusArgument;
  const uint16_t old = ReadU16(out->record, 4);
  uint8_t *record = nullptr;
  // Same text length and the old text inside the record: edited in place. Otherwise the fixed part
  // is copied into a new block of the padded size.
  if (old == value.size() && header + old <= out->length) {
    record = Changeable(state, out);
  } else {
    record = NewCopy(state, out, PaddedRecordLength(header + value.size()), header);
    out->length = static_cast<uint32_t>(PaddedRecordLength(header + value.size()));
  }
  if (record == nullptr) return kStatusNoMemory;
  WriteU16(record, 4, static_cast<uint16_t>(value.size()));
  // The length word counts the fixed part and the text without the pad. With a 12-byte header,
  // "_self" gives 17 and zeroes byte 17.
  WriteU16(record, 2, static_cast<uint16_t>(header + value.size()));
  std::memcpy(record + header, value.data(), value.size());
  if (out->length > header + value.size()) record[header + value.size()] = 0;
  MarkModified(state);
  return kOk;
}

Status ApplyCaption(ChunkProcessState *state, RecordReplacement *out) {
  uint32_t &flags = state->targetPropertyFlags;
  // Only the first caption record of the target is edited; the flag also tells the chunk end step
  // a caption was met.
  if (flags & kTargetMetCaption) return kOk;
  flags |= kTargetMetCaption;
  std::string value;
  Status status = kOk;
  if (Value(state, "Caption=", &value)) {
    status = ReplaceText(state, out, kCaptionHeader, value);
    if (status != kOk) return status;
  }
  // Checked after any text replacement, since the position and font edits below write inside the
  // fixed part.
  if (out->length < kCaptionHeader) return kStatusRecordDamaged;
  if (Value(state, "CaptionPosition=", &value)) {
    // Only the first six characters count, ignoring case, so "Centered" is accepted. Center stores
    // 1, Bottom 0, and any other value leaves the byte.
    const bool center = value.size() >= 6 && TextEqualsNoCase(value.c_str(), "Center", 6);
    const bool bottom = value.size() >= 6 && TextEqualsNoCase(value.c_str(), "Bottom", 6);
    if (center || bottom) {
      uint8_t *record = Changeable(state, out);
      if (record == nullptr) return kStatusNoMemory;
      record[kCaptionPosition] = center ? 1 : 0;
      MarkModified(state);
    }
  }
  if (Value(state, "CaptionFont=", &value)) {
    uint8_t *record = Changeable(state, out);
    if (record == nullptr) return kStatusNoMemory;
    // The parsed font goes into the state's font values; the record is marked even when parsing
    // fails, and that status is returned.
    status = ParseFontString(value.c_str(), nullptr, ItemOf(state), state->fontValues, state->fontFlags);
    if (status == kOk) {
      ApplyCaptionFont(state, record);
    }
    MarkModified(state);
  }
  return status;
}

Status ApplyBorder(ChunkProcessState *state, RecordReplacement *out) {
  uint8_t *record = Changeable(state, out);
  if (record == nullptr) return kStatusNoMemory;
  MarkModified(state);
  return ApplyPropertiesToBorderRecord(state->session, CDBORDER, record, out->length, Properties(state), 0);
}

Status ApplyToGraphic(uint16_t signature, RecordReplacement *out, ChunkProcessState *state) {
  uint32_t &flags = state->targetPropertyFlags;
  switch (signature) {
    case CDGRAPHIC:
      // Opens a graphic bracket when the properties hold any key and none is open yet. The flag
      // records that a bracket was opened.
      if (std::strchr(Properties(state), '=') != nullptr && InnermostBracket(state) != CDGRAPHIC) {
        flags |= kTargetGraphicBracketOpen;
        MarkModified(state);
        return GenerateCDBegin(CDGRAPHIC, 1, &state->writer);
      }
      return kOk;
    case CDCAPTION:
      return ApplyCaption(state, out);
    case CDIDNAME: {
      // The flag is set whether or not GraphicHTML keys are present, so no second attributes
      // record is added for this graphic.
      flags |= kTargetMetGraphicAttributes;
      return PropertiesContain(state, "GraphicHTML") ? RebuildAttributes(state, out, "GraphicHTML", true) : kOk;
    }
    case CDALTTEXT: {
      // Only the first alternate text record is edited.
      if (flags & kTargetMetAltText) return kOk;
      flags |= kTargetMetAltText;
      std::string value;
      return Value(state, "AltText=", &value) ? ReplaceText(state, out, kShortTextHeader, value) : kOk;
    }
    case CDBORDER:
      flags |= kTargetMetBorder;
      return ApplyBorder(state, out);
    default:
      return kOk;
  }
}

bool GivesBorder(const ChunkProcessState *state) {
  return PropertiesContain(state, "BorderStyle=") || PropertiesContain(state, "BorderColor=") ||
         PropertiesContain(state, "BorderEffects=") || PropertiesContain(state, "BorderThickness");
}

Status ApplyToParagraph(uint16_t signature, RecordReplacement *out, ChunkProcessState *state) {
  if (signature == CDBORDER) return ApplyBorder(state, out);
  // Apart from borders, only a paragraph reference that has a record after it is looked at.
  if (signature != CDPABREFERENCE || state->currentNode == nullptr || state->currentNode->next == nullptr) {
    return kOk;
  }
  const CDRecordNode *next = state->currentNode->next;
  // A border counts when it follows the reference directly, or when a begin record that brackets a
  // border follows it.
  const bool bordered =
      next->signature == CDBORDER || (next->signature == CDBEGIN && BracketedSignature(ViewOf(next)) == CDBORDER);
  if (bordered || !GivesBorder(state)) return kOk;
  uint8_t border[kBorderSize] = {};
  // Signature and length are set after the properties are applied, so the record keeps them
  // whatever the properties contain.
  ApplyPropertiesToBorderRecord(state->session, CDBORDER, border, sizeof border, Properties(state), 1);
  WriteU16(border, 0, CDBORDER);
  WriteU16(border, 2, static_cast<uint16_t>(kBorderSize));
  MarkModified(state);
  return CopyCDUpdated(border, CDBORDER, sizeof border, &state->writer);
}

Status ApplyToRule(uint16_t signature, RecordReplacement *out, ChunkProcessState *state) {
  if (signature == 0xFFC9) {
    uint8_t *record = Changeable(state, out);
    if (record == nullptr) return kStatusNoMemory;
    MarkModified(state);
    return ApplyPropertiesToHRuleRecord(state->session, signature, record, out->length, Properties(state), 0);
  }
  if (signature == CDIDNAME) {
    state->targetPropertyFlags |= kTargetMetLayerAttributes;
    return PropertiesContain(state, "HRHTML") ? RebuildAttributes(state, out, "HRHTML", false) : kOk;
  }
  return kOk;
}

void SetLength(ChunkProcessState *state, uint8_t *record, size_t offset, size_t length, const char *key) {
  std::string value;
  // Needs the full 12-byte length value inside the record and the key present. Parsing starts from
  // the value already stored.
  if (offset + kLengthValueSize > length || !Value(state, key, &value)) return;
  LengthValue parsed = ReadLengthValue(record, offset);
  ParseLengthValue(&parsed, value.c_str(), 0);
  WriteLengthValue(record, offset, parsed);
}

Status ApplyToLayer(uint16_t signature, RecordReplacement *out, ChunkProcessState *state) {
  std::string value;
  switch (signature) {
    case CDPOSITIONING: {
      uint8_t *record = Changeable(state, out);
      if (record == nullptr) return kStatusNoMemory;
      const size_t length = out->length;
      if (Value(state, "ZIndex=", &value) && kPositionZIndex + 4 <= length) {
        // Only the leading whole number of the text is used.
        WriteU32(record, kPositionZIndex, static_cast<uint32_t>(LeadingWhole(value.c_str())));
      }
      SetLength(state, record, kPositionTop, length, "Top=");
      SetLength(state, record, kPositionLeft, length, "Left=");
      if (Value(state, "Scheme=", &value) && kPositionScheme < length) {
        static const struct {
          const char *name;
          uint8_t scheme;
        } kSchemes[] = {{"absolute", 1}, {"static", 0}, {"relative", 2}, {"fixed", 3}};
        for (const auto &entry : kSchemes) {
          // Names are matched whole, ignoring case; an unknown name leaves the scheme byte
          // unchanged.
          if (TextEqualsNoCase(value.c_str(), entry.name)) record[kPositionScheme] = entry.scheme;
        }
      }
      if (Value(state, "BrowserLeftOffset=", &value) && kPositionBrowserLeft + 8 <= length) {
        WriteF64(record, kPositionBrowserLeft, LeadingReal(value.c_str()));
      }
      if (Value(state, "BrowserRightOffset=", &value) && kPositionBrowserRight + 8 <= length) {
        WriteF64(record, kPositionBrowserRight, LeadingReal(value.c_str()));
      }
      MarkModified(state);
      return kOk;
    }
    case CDBOXSIZE: {
      uint8_t *record = Changeable(state, out);
      if (record == nullptr) return kStatusNoMemory;
      SetLength(state, record, kBoxWidth, out->length, "Width=");
      SetLength(state, record, kBoxHeight, out->length, "Height=");
      MarkModified(state);
      return kOk;
    }
    case CDRESOURCE: {
      // Only an image resource inside a background properties bracket is renamed, and only when
      // BackgroundImage= is given.
      if (InnermostBracket(state) != CDBACKGROUNDPROPERTIES || !Value(state, "BackgroundImage=", &value)) return kOk;
      const RecordView view{out->record, out->length, CDRESOURCE};
      uint32_t flags = 0;
      uint16_t type = 0, kind = 0, nameLength = 0, serverHint = 0, fileHint = 0;
      if (!ReadDwordAt(view, kResourceFlags, &flags) || !ReadWordAt(view, kResourceType, &type) ||
          !ReadWordAt(view, kResourceClass, &kind) || !ReadWordAt(view, kResourceNameLength, &nameLength) ||
          !ReadWordAt(view, kResourceHints, &serverHint) || !ReadWordAt(view, kResourceHints + 2, &fileHint)) {
        return kStatusRecordDamaged;
      }
      // Only shared images with flags 0 are changed; other resources pass untouched.
      if (type != kSharedImageType || kind != kSharedImageClass || flags != 0) return kOk;
      // The name follows the 26-byte header, both hints and 8 further bytes. With hints of 10 and
      // 0 bytes, the name starts at 44.
      const size_t nameAt = kResourceTexts + serverHint + fileHint + kResourceGap;
      if (nameAt + nameLength > out->length) return kStatusRecordDamaged;
      if (nameAt + value.size() + 1 > kMaxRecordLength) return kStatusArgument;
      uint8_t *record = nullptr;
      if (value.size() == nameLength) {
        record = Changeable(state, out);
      } else {
        const size_t total = nameAt + value.size();
        // A name of another length rebuilds the record from everything before the name, with new
        // total and name length words.
        record = NewCopy(state, out, PaddedRecordLength(total), nameAt);
        if (record != nullptr) {
          WriteU16(record, 2, static_cast<uint16_t>(total));
          WriteU16(record, kResourceNameLength, static_cast<uint16_t>(value.size()));
          out->length = static_cast<uint32_t>(PaddedRecordLength(total));
        }
      }
      if (record == nullptr) return kStatusNoMemory;
      std::memcpy(record + nameAt, value.data(), value.size());
      MarkModified(state);
      return kOk;
    }
    case CDBACKGROUNDPROPERTIES: {
      if (!Value(state, "BackgroundRepeat=", &value) || out->length <= kBackgroundRepeat) return kOk;
      const char *text = value.c_str();
      uint8_t repeat = 0;
      // "once" and "tile" must match whole. The others only need their prefix, so "vertical" or
      // "centered" work; an unknown value leaves the byte.
      if (TextEqualsNoCase(text, "once")) repeat = 1;
      else if (TextEqualsNoCase(text, "tile")) repeat = 4;
      else if (TextStartsNoCase(text, "vert")) repeat = 2;
      else if (TextStartsNoCase(text, "horiz")) repeat = 3;
      else if (TextStartsNoCase(text, "cente")) repeat = 6;
      else if (TextStartsNoCase(text, "size")) repeat = 5;
      if (repeat == 0) return kOk;
      uint8_t *record = Changeable(state, out);
      if (record == nullptr) return kStatusNoMemory;
      record[kBackgroundRepeat] = repeat;
      MarkModified(state);
      return kOk;
    }
    case CDIDNAME:
      state->targetPropertyFlags |= kTargetMetLayerAttributes;
      return PropertiesContain(state, "LayerHTML") ? RebuildAttributes(state, out, "LayerHTML", false) : kOk;
    default:
      return kOk;
  }
}

bool GivesLinkAttributes(const ChunkProcessState *state) {
  std::string value;
  // Link attributes use keys without a prefix; any one of them is enough.
  for (const char *key : {"ID=", "Class=", "Style=", "Title=", "Other=", "Name="}) {
    if (Value(state, key, &value)) return true;
  }
  return false;
}

// A record of a fixed part and one text (target frame) written through the
// writer.
Status WriteTargetFrame(ChunkProcessState *state, const std::string &target) {
  if (target.size() + kShortTextHeader + 1 > kMaxRecordLength) return kStatusArgument;
  const size_t total = kShortTextHeader + target.size();
  // One byte beyond the total, so the padded length written still lies inside the block; the block
  // is freed once the writer has copied it.
  TrackedBlock *block = ZARNO_ALLOCATE_BLOCK(state->session, static_cast<uint32_t>(total + 1), 1);
  if (block == nullptr) return kStatusNoMemory;
  uint8_t *record = static_cast<uint8_t *>(block->data);
  WriteU16(record, 0, CDTARGETFRAME);
  WriteU16(record, 2, static_cast<uint16_t>(total));
  WriteU16(record, 4, static_cast<uint16_t>(target.size()));
  std::memcpy(record + kShortTextHeader, target.data(), target.size());
  const Status status =
      CopyCDUpdated(record, CDTARGETFRAME, static_cast<uint32_t>(PaddedRecordLength(total)), &state->writer);
  ZarnoDeallocateBlock(state->session, block);
  return status;
}

// A new HTML attributes record of the given link attributes, written ahead of
// the hotspot end.
Status WriteLinkAttributes(ChunkProcessState *state) {
  static const char *const kKeys[kAttributeTexts] = {"ID=", "Class=", "Style=", "Title=", "Other=", "Name="};
  std::string texts[kAttributeTexts];
  size_t total = kAttributesHeader;
  for (size_t i = 0; i < kAttributeTexts; ++i) {
    Value(state, kKeys[i], &texts[i]);
    total += texts[i].size();
  }
  if (total + 1 > kMaxRecordLength) return kStatusArgument;
  const size_t copied = PaddedRecordLength(total);
  TrackedBlock *block = ZARNO_ALLOCATE_BLOCK(state->session, static_cast<uint32_t>(copied), 1);
  if (block == nullptr) return kStatusNoMemory;
  uint8_t *record = static_cast<uint8_t *>(block->data);
  WriteU16(record, 0, CDIDNAME);
  WriteU16(record, 2, static_cast<uint16_t>(copied));
  size_t at = kAttributesHeader;
  for (size_t i = 0; i < kAttributeTexts; ++i) {
    WriteU16(record, 4 + 2 * i, static_cast<uint16_t>(texts[i].size()));
    std::memcpy(record + at, texts[i].data(), texts[i].size());
    at += texts[i].size();
  }
  const Status status = CopyCDUpdated(record, CDIDNAME, static_cast<uint32_t>(copied), &state->writer);
  ZarnoDeallocateBlock(state->session, block);
  return status;
}

Status ApplyToLink(uint16_t signature, RecordReplacement *out, ChunkProcessState *state) {
  uint32_t &flags = state->targetPropertyFlags;
  std::string value;
  switch (signature) {
    case CDHOTSPOTBEGIN: {
      const CDRecordNode *next = state->currentNode != nullptr ? state->currentNode->next : nullptr;
      // A hotspot with a target frame right after it is left alone, since that frame is edited
      // when its own record comes.
      if ((next != nullptr && next->signature == CDTARGETFRAME) || !Value(state, "Target=", &value)) return kOk;
      Status status = CopyCDUpdated(out->record, signature, out->length, &state->writer);
      if (status == kOk) status = WriteTargetFrame(state, value);
      flags |= kTargetLinkTargetWritten;
      MarkModified(state);
      // The begin and the new frame are already in the writer, so a zero length passes nothing
      // further on.
      out->length = 0;  // written already
      return status;
    }
    case CDTARGETFRAME:
      if (!Value(state, "Target=", &value)) return kOk;
      // Marks that the link had a frame record to edit.
      state->targetFound = 1;
      return ReplaceText(state, out, kShortTextHeader, value);
    case CDIDNAME:
      if (!GivesLinkAttributes(state)) return kOk;
      // The link has its attributes record: no second one at its end.
      flags |= kTargetLinkAttributesWritten;
      return RebuildAttributes(state, out, "", false);
    case CDHOTSPOTEND: {
      // At the link's end, an attributes record is written only when none was rebuilt earlier and
      // some link key is given.
      if ((flags & kTargetLinkAttributesWritten) || !GivesLinkAttributes(state)) return kOk;
      flags |= kTargetLinkAttributesWritten;
      MarkModified(state);
      return WriteLinkAttributes(state);
    }
    default:
      return kOk;
  }
}

}  // namespace

void ApplyCaptionFont(ChunkProcessState *state, uint8_t *record) {
  uint32_t rgb = 0;
  uint16_t effects = 0;
  // Overrides apply to the caption's font id at 7. When they give no colour, the font's own colour
  // index (below 16) picks a palette colour.
  ApplyFontOverride(record + kCaptionFontId, &rgb, &effects, &state->fontValues[0], &state->fontFlags[0]);
  const uint8_t index = record[kCaptionFontId + FontIdLayout::kColor];
  if (rgb == 0 && index < 16) rgb = ColorPalette[index];
  WriteU16(record, kCaptionColor, 1);
  // The low byte goes to 13. For rgb 0x00FF8000 the bytes are 0x00, 0x80, 0xFF, then 0.
  record[kCaptionColor + 2] = static_cast<uint8_t>(rgb & 0xFF);
  record[kCaptionColor + 3] = static_cast<uint8_t>((rgb >> 8) & 0xFF);
  record[kCaptionColor + 4] = static_cast<uint8_t>((rgb >> 16) & 0xFF);
  record[kCaptionColor + 5] = 0;
}

ZarnoStatus TargetPropertyStep(uint16_t signature, RecordReplacement *out, ChunkProcessState *state) {
  if (state->action == kActionGetTargetProperties) return ReadProperties(signature, *out, state);
  // Applying picks the target kind from the first word, while reading takes it from the second.
  // Kinds with no case here leave every record unchanged.
  switch (state->word1) {
    case kTargetGraphic:
      return ApplyToGraphic(signature, out, state);
    case kTargetParagraph:
    case kTargetParagraphList:
      return ApplyToParagraph(signature, out, state);
    case kTargetHR:
      return ApplyToRule(signature, out, state);
    case kTargetLayer:
      return ApplyToLayer(signature, out, state);
    case kTargetURLLink:
      return ApplyToLink(signature, out, state);
    default:
      return kOk;
  }
}

}  // namespace corvel
