// Finding targets: named tables, buttons and layers and text runs by their
// instance number, and the first recognisable element of a record window.
#include "corvel/target_finding.h"

#include <algorithm>
#include <cstring>

#include "corvel/body_context.h"
#include "corvel/buffer_search.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_tables.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/text_match.h"

using namespace corvel;

namespace {

// CDIDNAME: the name's length word, and where the texts start.
constexpr size_t kIdNameLengthOffset = 4;
constexpr size_t kIdNameTextOffset = 26;
// CDBUTTON: the caption follows the fixed part.
constexpr size_t kButtonTextOffset = 16;
// CDBEGIN / CDEND: the signature they bracket.
constexpr size_t kBracketSignatureOffset = 4;
// Hotspot begin records: type word and flags.
constexpr size_t kHotspotTypeOffset = 4;
constexpr size_t kHotspotFlagsOffset = 6;
constexpr uint32_t kHotspotFlagAction = 0x10;
constexpr uint32_t kHotspotFlagURL = 0x1000;
// A text record's fixed part; a longer record holds characters.
constexpr uint16_t kTextKind = 113;
constexpr size_t kTextHeaderSize = 8;
constexpr size_t kColorValueOffset = 2;

const CDRecordNode *FirstCachedNode(const ZarnoRTChunk *chunk) {
  if (chunk == nullptr || chunk->item == nullptr || chunk->item->context == nullptr ||
      chunk->item->context->cachedBody == nullptr) {
    return nullptr;
  }
  return chunk->item->context->cachedBody->firstNode;
}

uint16_t BracketedSignature(const CDRecordNode *node) {
  if (node->length < kBracketSignatureOffset + 2 || node->data == nullptr) return 0;
  return ReadU16(node->data, kBracketSignatureOffset);
}

bool InWindow(uint32_t number, int inside, uint32_t first, uint32_t last) {
  return inside != 0 ? (number >= first && number <= last) : number > last;
}

// The name a record gives its bracketed element: a CDIDNAME's name, a
// CDBUTTON's caption. A record too short for what it claims gives no name.
bool NameOf(const CDRecordNode *node, const char **text, uint16_t *length) {
  if (node->data == nullptr) return false;
  if (node->signature == CDIDNAME) {
    if (node->length < kIdNameTextOffset) return false;
    const uint16_t claimed = ReadU16(node->data, kIdNameLengthOffset);
    if (claimed > node->length - kIdNameTextOffset) return false;
    *text = node->data + kIdNameTextOffset;
    *length = claimed;
    return true;
  }
  if (node->signature == CDBUTTON) {
    if (node->length < kButtonTextOffset) return false;
    *text = node->data + kButtonTextOffset;
    *length = static_cast<uint16_t>(std::min<uint32_t>(node->length - kButtonTextOffset, 0xFFFF));
    return true;
  }
  return false;
}

// Counts the instances of one element kind as the item's records pass: a
// begin record bracketing the element's signature counts once, and the
// element's own records inside the bracket do not count again.
class InstanceCounter {
 public:
  explicit InstanceCounter(uint16_t signature) : signature_(signature) {}

  // Feeds one record; true when it starts an instance.
  bool Feed(const CDRecordNode *node) {
    if (node->signature == CDBEGIN && BracketedSignature(node) == signature_) {
      ++count_;
      bracketed_ = true;
      return true;
    }
    if (node->signature == CDEND && BracketedSignature(node) == signature_) {
      bracketed_ = false;
      return false;
    }
    if (node->signature == signature_ && !bracketed_) {
      ++count_;
      return true;
    }
    return false;
  }
  bool bracketed() const { return bracketed_; }
  uint16_t count() const { return static_cast<uint16_t>(std::min<uint32_t>(count_, 0xFFFF)); }

 private:
  uint16_t signature_;
  uint32_t count_ = 0;
  bool bracketed_ = false;
};

// Whether the text matches the search under the mode, with the chunk's
// search options. "Ends" looks at every match, so that a text that holds the
// search text earlier as well still ends with it.
bool TextMatches(const ZarnoRTChunk *chunk, const char *text, uint16_t length, const char *search,
                 uint16_t searchLength, uint16_t mode) {
  // No mode, and the event mode, take every run the font filter lets through.
  if (mode == kMatchNone || mode > kMatchSubstring) return true;
  const SessionData *data = chunk->session != nullptr ? chunk->session->data : nullptr;
  const NotesHandle charset = data != nullptr ? data->charsetInfo : 0;
  auto find = [&](uint16_t from, uint16_t *matched) -> int32_t {
    if (searchLength == 0) {
      *matched = 0;
      return from;
    }
    const int32_t at = FindStringInBuffer(text + from, static_cast<uint16_t>(length - from), search, searchLength,
                                          chunk->textWildcards, chunk->caseSensitive, chunk->accentSensitive,
                                          chunk->searchWordBoundaries, chunk->regularExpression, matched, charset);
    return at < 0 ? -1 : at + from;
  };
  uint16_t matched = 0;
  int32_t at = find(0, &matched);
  if (at < 0) return false;
  switch (mode) {
    case kMatchExact:
      return at == 0 && matched >= length;
    case ::kMatchStarts:
      return at == 0;
    case kMatchSubstring:
      return true;
    case ::kMatchEnds:
      while (at >= 0) {
        if (static_cast<uint32_t>(at) + matched == length) return true;
        if (static_cast<uint32_t>(at) + 1 > length) break;
        at = find(static_cast<uint16_t>(at + 1), &matched);
      }
      return false;
    default:
      return true;
  }
}

uint16_t CountedSignature(uint16_t targetType) {
  switch (targetType) {
    case kTargetTable:
      return CDPRETABLE;
    case kTargetButton:
      return CDBUTTON;
    case kTargetLayer:
      return CDLAYER;
    default:
      return 0;
  }
}

// The target type of a hotspot begin record, by its type word and flags.
uint16_t HotspotTarget(const char *record, uint32_t length) {
  if (length < kHotspotFlagsOffset + 4) return kTargetHotspot;
  const uint16_t type = ReadU16(record, kHotspotTypeOffset);
  const uint32_t flags = ReadU32(record, kHotspotFlagsOffset);
  switch (type) {
    case 1:
    case 22:
      return kTargetPopup;
    case 2:
      return (flags & kHotspotFlagAction) != 0 ? kTargetActionHotspot : kTargetHotspot;
    case 3:
      return kTargetButton;
    case 4:
      return kTargetFile;
    case 7:
    case 12:
    case 13:
      return kTargetSection;
    case 11:
      return (flags & kHotspotFlagURL) != 0 ? kTargetURLLink : kTargetHyperlink;
    case 14:
      return kTargetSubform;
    default:
      return kTargetHotspot;
  }
}

}  // namespace

uint16_t FindNamedChunkInternal(ZarnoRTChunk *chunk, int inside, uint32_t first, uint32_t last, const char *name,
                                uint16_t nameLength, uint16_t matchMode, uint16_t targetType, const char *) {
  if (first == 0 || last == 0) return 0;
  const uint16_t signature = CountedSignature(targetType);
  if (signature == 0) return 0;
  if (name == nullptr) name = "";
  if (nameLength == 0) nameLength = static_cast<uint16_t>(std::min<size_t>(std::strlen(name), 0xFFFF));
  const SessionData *data = chunk->session != nullptr ? chunk->session->data : nullptr;
  const NotesHandle charset = data != nullptr ? data->charsetInfo : 0;
  // A table's and a layer's name is its CDIDNAME, a button's its own record.
  const uint16_t nameSignature = signature == CDBUTTON ? CDBUTTON : CDIDNAME;

  InstanceCounter counter(signature);
  const char *nameText = nullptr;
  uint16_t nameTextLength = 0;
  bool nameKnown = false;
  bool compared = false;
  uint32_t number = 0;
  for (const CDRecordNode *node = FirstCachedNode(chunk); node != nullptr; node = node->next) {
    ++number;
    const bool wasBracketed = counter.bracketed();
    if (counter.Feed(node) || (wasBracketed && !counter.bracketed())) {
      nameKnown = false;
      compared = false;
    }
    if (counter.bracketed() && !nameKnown && node->signature == nameSignature) {
      nameKnown = NameOf(node, &nameText, &nameTextLength);
    }
    if (!nameKnown || compared || !InWindow(number, inside, first, last)) continue;
    compared = true;
    if (MatchStringInBuffer(nameText, nameTextLength, name, nameLength, matchMode, chunk->textWildcards,
                            chunk->caseSensitive, chunk->accentSensitive, chunk->searchWordBoundaries,
                            chunk->regularExpression, nullptr, charset) != 0) {
      return counter.count();
    }
  }
  return 0;
}

uint16_t FindTextChunkInternal(ZarnoRTChunk *chunk, int inside, uint32_t first, uint32_t last, const char *text,
                               uint16_t textLength, uint16_t matchMode, const FontOverride overrides[2],
                               const FontOverrideMask masks[2]) {
  if (first == 0 || last == 0) return 0;
  if (text == nullptr) text = "";
  if (textLength == 0) textLength = static_cast<uint16_t>(std::min<size_t>(std::strlen(text), 0xFFFF));

  InstanceCounter counter(CDTEXT);
  const uint8_t *colorValue = nullptr;
  uint32_t number = 0;
  for (const CDRecordNode *node = FirstCachedNode(chunk); node != nullptr; node = node->next) {
    ++number;
    const bool wasBracketed = counter.bracketed();
    if (counter.Feed(node) || (wasBracketed && !counter.bracketed())) colorValue = nullptr;
    if (node->data == nullptr) continue;
    if (node->signature == CDTEXTCOLOR && counter.bracketed() && node->length >= kColorValueOffset + kColorValueSize) {
      colorValue = reinterpret_cast<const uint8_t *>(node->data) + kColorValueOffset;
      continue;
    }
    if (node->signature != CDTEXT || node->length < kTextHeaderSize || !InWindow(number, inside, first, last)) {
      continue;
    }
    const uint8_t *fontId = reinterpret_cast<const uint8_t *>(node->data) + CDTextLayout::kFontId;
    if (FontNotFilteredExt(fontId, counter.bracketed() ? colorValue : nullptr, &overrides[1], &masks[1]) == 0) {
      continue;
    }
    const uint16_t runLength = static_cast<uint16_t>(std::min<uint32_t>(node->length - kTextHeaderSize, 0xFFFF));
    if (TextMatches(chunk, node->data + kTextHeaderSize, runLength, text, textLength, matchMode)) {
      return counter.count();
    }
  }
  return 0;
}

NotesStatus FindNextTarget_OneCDRecord(const char *record, uint16_t signature, uint32_t length, void *context) {
  auto *find = static_cast<FindTargetContext *>(context);
  ++find->recordCount;
  if (find->empty != 0) return kOk;
  if (find->recordCount < find->first || (find->last != 0 && find->recordCount > find->last)) return kOk;
  uint16_t type = 0;
  switch (signature) {
    case CDLAYER: type = kTargetLayer; break;
    case CDGRAPHIC: type = kTargetGraphic; break;
    case CDTABLEBEGIN: type = kTargetTable; break;
    case CDLAYOUT: type = kTargetLayoutRegion; break;
    case CDTEXT:
      if (length > NotesCanonicalSize(kTextKind)) type = kTargetText;
      break;
    case CDFIELD:
    case CDFIELDFLAGS:
    case CDFIELDFORMAT: type = kTargetField; break;
    case 0xFF91:
    case CDDOCLINK: type = kTargetDoclink; break;
    case 0xFFA7: type = kTargetOleObject; break;
    case 0xFFC9: type = kTargetHR; break;
    case 0xFFCB: type = kTargetAnchor; break;
    case CDEVENT: type = kTargetEvent; break;
    case CDPOPUPHOTSPOTBEGIN:
    case CDHOTSPOTBEGIN: type = HotspotTarget(record, length); break;
    default: break;
  }
  if (type == 0) return kOk;
  find->targetType = type;
  return kStatusArgument;  // found: ends the walk
}

uint16_t FindNextTarget(ZarnoRTChunk *chunk, int bounded, uint32_t a, uint32_t b) {
  if (chunk == nullptr || chunk->item == nullptr || chunk->item->itemName == nullptr) return 0;
  FindTargetContext find;
  find.chunk = chunk;
  // No record is numbered past the largest number: a window opening after
  // it holds nothing.
  const uint32_t after = bounded != 0 ? a : b;
  if (after == UINT32_MAX) return 0;
  find.first = after + 1;
  if (bounded != 0) {
    find.last = b != 0 ? b - 1 : 0;
    // A window that closes before it opens holds nothing, not everything.
    if (b != 0 && find.last < find.first) return 0;
  }

  const NotesHandle note = chunk->item->noteHandle;
  const char *name = chunk->item->itemName;
  const uint16_t nameLength = static_cast<uint16_t>(std::strlen(name));
  NotesBlockRef item = {0, 0};
  NotesBlockRef value = {0, 0};
  uint16_t type = 0;
  uint32_t valueLength = 0;
  NotesStatus status = NotesFindItem(note, name, nameLength, &item, &type, &value, &valueLength);
  if (status != 0) return 0;
  while (status == 0) {
    if (type != NOTES_TYPE_COMPOSITE) return 0;
    status = NotesEnumerateRecords(value, valueLength, FindNextTarget_OneCDRecord, &find);
    if (status != 0) break;
    const NotesBlockRef previous = item;
    status = NotesFindNextItem(note, previous, name, nameLength, &item, &type, &value, &valueLength);
  }
  if (status != 0 && status != kStatusArgument && status != kStatusItemNotFound) return 0;
  if (SessionData *data = chunk->session != nullptr ? chunk->session->data : nullptr) {
    data->firstRecordNumber = find.recordCount;
  }
  return find.targetType;
}
