// Weak stand-in for the target-type name lookup, which comes with the engine's
// lookup tables. A strong definition linked into the same program replaces it;
// until then the chunk renderer names the 38 target types from this copy of the
// same table.
#include <cstdint>

namespace {
constexpr const char *kTargetTypeNames[] = {
    "Everything", "Table",         "Hotspot",       "Button",        "Section",       "Row",
    "Column",     "File",          "Doclink",       "Text",          "StylizedText",  "RawText",
    "Record",     "OleObject",     "Anchor",        "Graphic",       "Hyperlink",     "ActionHotspot",
    "Popup",      "Field",         "Event",         "Paragraph",     "XML",           "Subform",
    "ComputedText", "HTML",        "XHTML",         "HR",            "PassthruHTML",  "Layer",
    "LayoutRegion", "URLLink",     "ImageMap",      "GraphicHotspot", "Ignored",      "NonBlankText",
    "ParagraphList", "DelimitedHTML",
};
}  // namespace

__attribute__((weak)) const char *LookupTargetTypeName(uint16_t type, const char *fallback) {
  return type < sizeof(kTargetTypeNames) / sizeof(kTargetTypeNames[0]) ? kTargetTypeNames[type] : fallback;
}
