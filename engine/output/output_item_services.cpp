// What the output asks of the item, the chunk, the colour strings and the
// font strings, in one place.
#include <cstring>

#include "corvel/bounded.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "output_internal.h"
#include "text_escape.h"

namespace corvel {

namespace {

// The faces every face table starts with (face id, name), for output
// without an item.
struct DefaultFace {
  uint8_t id;
  const char *name;
};
const DefaultFace kDefaultFaces[] = {{0, "Default Serif"},          {1, "Default Sans Serif"},
                                     {2, "Default MultiLingual"},   {4, "Default Monospace"},
                                     {3, "Default User Interface"}, {4, "COURIER"},
                                     {0, "Roman"},                  {1, "Swiss"}};

}  // namespace

bool FaceNameOfFont(const XMLGenerationContext *context, uint8_t face, char *name, size_t capacity) {
  if (capacity == 0) return false;
  name[0] = '\0';
  const ZarnoRTItem *item = context != nullptr ? context->item : nullptr;
  if (item != nullptr && item->context != nullptr) {
    const ItemContext *itemContext = item->context;
    uint16_t count = itemContext->faceCount;
    if (count > kFaceTableSize) count = static_cast<uint16_t>(kFaceTableSize);
    for (uint16_t i = 0; i < count; ++i) {
      if (itemContext->faceTable[i].faceId != face) continue;
      BoundedCopyN(name, capacity, itemContext->faceTable[i].name,
                   strnlen(itemContext->faceTable[i].name, sizeof itemContext->faceTable[i].name));
      return true;
    }
    if (count > 0) return false;
  }
  for (const DefaultFace &entry : kDefaultFaces) {
    if (entry.id == face) {
      BoundedCopy(name, capacity, entry.name);
      return true;
    }
  }
  return false;
}

uint8_t DefaultTextAttributes(const XMLGenerationContext *context) {
  return context != nullptr && context->item != nullptr ? context->item->defaultAttributes : 0;
}

void PaletteColorText(uint16_t index, int form, char *text, size_t capacity) {
  // The sixteen colours of the palette that have names in HTML; the others
  // are written by their value.
  static const char *const kRgb[] = {"rgb(0,0,0)",     "rgb(255,255,255)", "rgb(255,0,0)",   "rgb(0,255,0)",
                                     "rgb(0,0,255)",   "rgb(255,0,255)",   "rgb(255,255,0)", "rgb(0,255,255)",
                                     "rgb(128,0,0)",   "rgb(0,128,0)",     "rgb(0,0,128)",   "rgb(128,0,128)",
                                     "rgb(128,128,0)", "rgb(0,128,128)",   "rgb(128,128,128)", "rgb(192,192,192)"};
  static const char *const kNames[] = {"Black",  "White", "Red",    "Lime", "Blue",   "Fuchsia", "Yellow", "Aqua",
                                       "Maroon", "Green", "Navy",   "Purple", "Olive", "Teal",   "Gray",   "Silver"};
  const char *color = index < 16 ? (form == 0 ? kNames[index] : kRgb[index]) : (form == 0 ? "Black" : "rgb(0,0,0)");
  // Asked for at every text run: a text that fits goes whole, without the
  // bounded copy's search for a character boundary (it is ASCII).
  const size_t length = std::strlen(color);
  if (text != nullptr && length < capacity) {
    std::memcpy(text, color, length + 1);
  } else {
    BoundedCopy(text, capacity, color);
  }
}

const char *ItemDatabasePath(const XMLGenerationContext *context) {
  return context->item != nullptr ? context->item->database : nullptr;
}

NotesHandle ItemNoteHandle(const XMLGenerationContext *context) {
  return context->item != nullptr ? context->item->noteHandle : 0;
}

NotesHandle ItemDatabaseHandle(const XMLGenerationContext *context) {
  return context->item != nullptr ? context->item->databaseHandle : 0;
}

void SetChunkErrorCode(XMLGenerationContext *context, uint16_t code) {
  if (context->chunk != nullptr) context->chunk->secondaryStatus = code;
}

bool ParseAutoTHFont(XMLGenerationContext *, const char *) { return true; }

void ReleaseAutoTHFont(XMLGenerationContext *context) {
  context->autoTHFontOverride = nullptr;
  context->autoTHFontFilter = nullptr;
  context->autoTHFont = false;
}

void ApplyStyleMappingToCopy(const _StyleMapping_Info *, uint16_t *, bool *) {}

}  // namespace corvel
