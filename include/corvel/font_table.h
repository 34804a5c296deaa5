// Font tables and style mappings of a rich-text item.
//
// A text record names its typeface by a one-byte face id: ids 0 to 4 are the
// platform's standard faces, every other id is defined by the note's font
// table, the item "$Fonts" (one CDFONTTABLE record: a header and 34-byte
// faces). Each item keeps a face table: the eight default faces followed by
// the faces of its note's "$Fonts" (ZarnoRTItem::InitialFontTable). The
// item's methods for all of this are declared in rt_item.h; this header holds
// what they share with other callers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/status.h"

class ZarnoRTItem;

namespace corvel {

// The CDFONTTABLE header (platform structure kind 119): signature 0xFF8B,
// record length (header and faces), face count.
struct FontTableLayout {
  static constexpr size_t kSignature = 0;
  static constexpr size_t kLength = 2;
  static constexpr size_t kCount = 4;
  static constexpr size_t kSize = 6;
};
// One face (kind 120): face id, family, a NUL-terminated name of at most 31
// characters.
struct FontFaceLayout {
  static constexpr size_t kId = 0;
  static constexpr size_t kFamily = 1;
  static constexpr size_t kName = 2;
  static constexpr size_t kNameSize = 32;
  static constexpr size_t kSize = 34;
};
constexpr uint16_t kFontTableKind = 119;
constexpr uint16_t kFontFaceKind = 120;

// At most this many faces of a table are taken into an item's face table
// (255 entries less the eight defaults); a table is never grown beyond it.
constexpr uint16_t kMaxTableFaces = 247;
// Face id 0xFF means "none"; new faces take ids below it.
constexpr uint8_t kNoFace = 0xFF;

// Style mapping flags: a mapping is found only with one of them.
constexpr uint16_t kStyleMappingUsable = 4;
constexpr uint16_t kStyleMappingInternal = 16;
constexpr size_t kStyleNameSize = 128;
constexpr size_t kStyleClassSize = 32;

// ZarnoRTItem::AddToFontTable with its outcome: 0 with *faceId the face's id
// (found, added, or a generic family), or the failure (nothing changed,
// *faceId 0): 1028 for an empty name or an item without note, 1298 when the
// table is full or no id below 0xFF is free, 263 when memory runs out, 257
// for a "$Fonts" that is not rich text or cannot be read, or the platform's
// status of finding, removing or appending "$Fonts".
ZarnoStatus AddFontFace(ZarnoRTItem *item, const char *faceName, uint8_t family, uint8_t *faceId);

}  // namespace corvel

// One style mapping: the texts an output uses for text of one font id. Heap
// node of a singly linked list owned by the item.
struct _StyleMapping_Info {
  uint8_t fontId[4] = {};                       // face, attributes, colour, point size
  char styleName[corvel::kStyleNameSize] = {};  // at most 127 characters
  char className[corvel::kStyleClassSize] = {}; // at most 31 characters
  uint16_t flags = 0;                           // kStyleMapping*
  uint16_t tabCount = 0;                        // read by the output's text escaper
  _StyleMapping_Info *next = nullptr;
};
