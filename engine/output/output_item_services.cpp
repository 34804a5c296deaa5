// What the output asks of the item, the chunk, the colour strings and the
// font strings, in one place.
#include <cstring>

#include "corvel/bounded.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "output_internal.h"
#include "text_escape.h"

namespace corvel {

bool FaceNameOfFont(const XMLGenerationContext *context, uint8_t face, char *name, size_t capacity) {
  (void)context;
  // The platform's built-in faces by id, until the item's face table is read.
  static const char *const kBuiltIn[] = {"Default Serif", "Default Sans Serif", nullptr, nullptr,
                                         "Default Monospace"};
  if (capacity == 0) return false;
  name[0] = '\0';
  if (face < 5 && kBuiltIn[face] != nullptr) {
    BoundedCopy(name, capacity, kBuiltIn[face]);
    return true;
  }
  return false;
}

uint8_t DefaultTextAttributes(const XMLGenerationContext *) { return 0; }

void PaletteColorText(uint16_t index, int form, char *text, size_t capacity) {
  static const char *const kRgb[] = {"rgb(0,0,0)",     "rgb(255,255,255)", "rgb(255,0,0)",   "rgb(0,255,0)",
                                     "rgb(0,0,255)",   "rgb(255,0,255)",   "rgb(255,255,0)", "rgb(0,255,255)",
                                     "rgb(128,0,0)",   "rgb(0,128,0)",     "rgb(0,0,128)",   "rgb(128,0,128)",
                                     "rgb(128,128,0)", "rgb(0,128,128)",   "rgb(128,128,128)", "rgb(192,192,192)"};
  static const char *const kNames[] = {"Black",  "White", "Red",    "Lime", "Blue",   "Fuchsia", "Yellow", "Aqua",
                                       "Maroon", "Green", "Navy",   "Purple", "Olive", "Teal",   "Gray",   "Silver"};
  if (index < 16) {
    BoundedCopy(text, capacity, form == 0 ? kNames[index] : kRgb[index]);
  } else {
    BoundedCopy(text, capacity, form == 0 ? "Black" : "rgb(0,0,0)");
  }
}

const char *ItemDatabasePath(const XMLGenerationContext *) { return nullptr; }
NotesHandle ItemNoteHandle(const XMLGenerationContext *) { return 0; }
NotesHandle ItemDatabaseHandle(const XMLGenerationContext *) { return 0; }
void SetChunkErrorCode(XMLGenerationContext *, uint16_t) {}

bool ParseAutoTHFont(XMLGenerationContext *, const char *) { return true; }
void ReleaseAutoTHFont(XMLGenerationContext *context) {
  context->autoTHFontOverride = nullptr;
  context->autoTHFontFilter = nullptr;
  context->autoTHFont = false;
}

void ApplyStyleMappingToCopy(const _StyleMapping_Info *, uint16_t *, bool *) {}

}  // namespace corvel
