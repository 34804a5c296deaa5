/*
 * Turns HTML font information into the engine's face numbers and point sizes. Generic family names
 * map to fixed numbers. Any other name is looked up case-insensitively in the item context's face
 * table, or defined through the item when it is missing there. When recordNamed is set, the import
 * state keeps its own bounded list of name-to-number pairs and checks it first. CutFaceName
 * prepares attribute text for these lookups.
 */
#include "import/html_text_support.h"

#include <cstring>

#include "corvel/bounded.h"
#include "corvel/html_import.h"
#include "corvel/rt_item.h"
#include "import/ascii_text.h"

namespace corvel {

namespace {

struct GenericFace {
  const char *name;
  uint8_t face;
};

constexpr GenericFace kGenericFaces[] = {
    {"serif", 0},          {"Default Serif", 0},          {"Roman", 0},
    {"sans-serif", 1},     {"Default Sans Serif", 1},     {"Swiss", 1},
    {"Default MultiLingual", 2}, {"Default User Interface", 3}, {"Courier", 4},
    {"Default Monospace", 4},
};

// Returns false when there is no item or context. The count is capped at kFaceTableSize, so a
// larger faceCount never reads past the table.
bool FindInItemTable(const ZarnoRTItem *item, const char *name, uint8_t *face) {
  if (item == nullptr || item->context == nullptr) return false;
  const ItemContext *context = item->context;
  size_t count = context->faceCount < kFaceTableSize ? context->faceCount : kFaceTableSize;
  for (size_t i = 0; i < count; ++i) {
    if (AsciiEqualNoCase(context->faceTable[i].name, name)) {
      *face = context->faceTable[i].faceId;
      return true;
    }
  }
  return false;
}

uint8_t DefineFace(HTMLImportState *state, const char *name) {
  // With no item there is nowhere to look up or define a face, so this falls back to 1, the same
  // number an empty name gets.
  if (state->item == nullptr) return 1;
  uint8_t face = 0;
  if (FindInItemTable(state->item, name, &face)) return face;
  return state->item->DefineFont(name);
}

}  // namespace

double PixelsToPoints(double pixels) {
  // For example, 10 px gives 7.7f. That truncates to 7, and the 0.7 fraction rounds it up to 8.
  float product = static_cast<float>(pixels) * 0.77f;
  auto whole = static_cast<int64_t>(product);
  if (product - static_cast<float>(whole) >= 0.5f) ++whole;
  return static_cast<double>(whole);
}

void TrimTrailingBlanks(char *text) {
  size_t length = std::strlen(text);
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t')) text[--length] = '\0';
}

void CutFaceName(const char *value, char *name, size_t capacity) {
  if (capacity == 0) return;
  name[0] = '\0';
  if (value == nullptr) return;
  while (*value == ' ' || *value == '\t' || *value == '\n' || *value == '\r') ++value;
  char cut[kImportFaceNameSize];
  // The cut copy is capped at kImportFaceNameSize-1 characters before the comma is searched for.
  // So "  'Times New Roman', serif" becomes "'Times New Roman'", and then Times New Roman.
  BoundedCopyN(cut, value, strnlen(value, kImportFaceNameSize - 1));
  if (char *comma = std::strchr(cut, ',')) *comma = '\0';
  TrimTrailingBlanks(cut);
  char *start = cut;
  size_t length = std::strlen(start);
  if (length > 0 && (start[0] == '\'' || start[0] == '"')) {
    char quote = start[0];
    ++start;
    --length;
    // A closing quote is removed only when it matches the opening one.
    if (length > 0 && start[length - 1] == quote) start[--length] = '\0';
  }
  BoundedCopy(name, capacity, start);
}

uint8_t FaceNumberForName(HTMLImportState *state, const char *name, bool recordNamed) {
  if (name == nullptr || name[0] == '\0') return 1;
  for (const GenericFace &generic : kGenericFaces) {
    if (AsciiEqualNoCase(name, generic.name)) return generic.face;
  }
  if (state == nullptr) return 1;
  if (!recordNamed) return DefineFace(state, name);
  size_t count = state->faceCount < kImportFaceSlots ? state->faceCount : kImportFaceSlots;
  for (size_t i = 0; i < count; ++i) {
    if (AsciiEqualNoCase(state->faceNames[i], name)) return state->faceIds[i];
  }
  uint8_t face = DefineFace(state, name);
  // Once the slots are full, a new face is still defined and returned but is not recorded.
  if (state->faceCount < kImportFaceSlots) {
    BoundedCopy(state->faceNames[state->faceCount], name);
    state->faceIds[state->faceCount] = face;
    ++state->faceCount;
  }
  return face;
}

}  // namespace corvel
