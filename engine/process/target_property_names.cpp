/*
 * Maps a target type's property names to their numeric IDs and back. TargetPropertyNames holds one
 * row per target type, giving a count and an optional array of names whose position is the
 * property ID. LookupPropertyID searches a row without regard to ASCII case and returns the row's
 * count when nothing matches. LookupPropertyString does the reverse lookup and returns null when
 * the ID has no name. Rows with a count but no name array report that count for every name and
 * null for every index.
 */
#include "corvel/target_property_names.h"

namespace {

// Lowers only ASCII letters. The end test runs after the equality test, so true means both strings
// ended at the same place, and a name that is only a prefix of the other fails.
bool SameNameNoCase(const char *a, const char *b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (;; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
    if (*a == '\0') return true;
  }
}

// Position is the property ID, so "TableWidth" is 0 and "TabFont" is 28. Reordering or inserting
// entries renumbers every later ID.
const char *const kTableNames[] = {
    "TableWidth", "RowDisplay", "RowCycleMilliseconds", "Transition", "CellBorderStyle", "CellBorderColor",
    "TableColorStyle", "TableColor", "TableBodyColor", "BorderStyle", "BorderColor", "BorderEffects",
    "BorderShadow", "BorderThicknessLeft", "BorderThicknessTop", "BorderThicknessRight",
    "BorderThicknessBottom", "R4Spacing", "TableName", "TableHTMLId", "TableHTMLClass", "TableHTMLStyle",
    "TableHTMLTitle", "TableHTMLOther", "TableHTMLName", "TabSide", "TabsEqual", "TabsIndent", "TabFont",
};

// IDs 8 to 16 exist but have no name. Lookup skips those slots, and asking for their string gives
// null.
const char *const kGraphicNames[] = {
    "AltText", "Caption", "GraphicHTMLId", "GraphicHTMLClass", "GraphicHTMLStyle", "GraphicHTMLTitle",
    "GraphicHTMLOther", "GraphicHTMLName", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr,
};

// Listed with a count of 0, so never searched.
const char *const kFieldNames[] = {"Fieldname", "Top", "Left"};

// "Top" and "Left" are layer IDs 0 and 1. The same names in kFieldNames are never reached because
// that row's count is 0.
const char *const kLayerNames[] = {
    "Top", "Left", "LayerHTMLId", "LayerHTMLClass", "LayerHTMLStyle", "LayerHTMLTitle", "LayerHTMLOther",
    "LayerHTMLName", "Scheme", "ZIndex", "BrowserLeftOffset", "BrowserRightOffset", "BackgroundImage",
    "BackgroundRepeat", "BackgroundColor", "Width", "Height",
};

// These asserts tie the literal counts in TargetPropertyNames to the array sizes, so changing an
// array without its row fails to compile.
static_assert(sizeof kTableNames / sizeof kTableNames[0] == 29);
static_assert(sizeof kGraphicNames / sizeof kGraphicNames[0] == 17);
static_assert(sizeof kLayerNames / sizeof kLayerNames[0] == 17);

}  // namespace

// Indexed by target type number, in the same order as TargetTypeTable.
const TargetPropertyNamesRow TargetPropertyNames[corvel::kTargetPropertyRowCount] = {
    {0, nullptr},          // 0 Everything
    {29, kTableNames},     // 1 Table
    {0, nullptr},  {0, nullptr},  {0, nullptr},  {0, nullptr},  {0, nullptr},  {0, nullptr},  // 2-7
    {0, nullptr},  {0, nullptr},  {0, nullptr},  {0, nullptr},  {0, nullptr},  {0, nullptr},  // 8-13
    {0, nullptr},          // 14 Anchor
    {17, kGraphicNames},   // 15 Graphic
    {0, nullptr},  {0, nullptr},  {0, nullptr},  // 16-18
    {0, kFieldNames},      // 19 Field
    {0, nullptr},  {0, nullptr},  {0, nullptr},  {0, nullptr},  {0, nullptr},  {0, nullptr},  // 20-25
    {0, nullptr},          // 26 XHTML
    {12, nullptr},         // 27 HR
    {0, nullptr},          // 28 PassthruHTML
    {17, kLayerNames},     // 29 Layer
    {0, nullptr},  {0, nullptr},  // 30-31
    {1, nullptr},          // 32 ImageMap
    {8, nullptr},          // 33 GraphicHotspot
    {0, nullptr},  {0, nullptr},  {0, nullptr},  {0, nullptr},  // 34-37
};

// Returns 0 for an out-of-range type. Otherwise "not found" is row.count: a null name array, a
// null or empty name, or no match all give it. For example, type 1 with "bordercolor" gives 10,
// and with "Nope" gives 29.
uint16_t LookupPropertyID(uint16_t type, const char *name) {
  if (type >= corvel::kTargetPropertyRowCount) return 0;
  const TargetPropertyNamesRow &row = TargetPropertyNames[type];
  if (row.names == nullptr || name == nullptr || name[0] == '\0') return row.count;
  for (uint16_t i = 0; i < row.count; ++i) {
    if (row.names[i] != nullptr && SameNameNoCase(row.names[i], name)) return i;
  }
  return row.count;
}

// Returns null for an out-of-range type, a row without names, an index at or past the count, or a
// nameless slot such as Graphic ID 8.
const char *LookupPropertyString(uint16_t type, uint16_t index) {
  if (type >= corvel::kTargetPropertyRowCount) return nullptr;
  const TargetPropertyNamesRow &row = TargetPropertyNames[type];
  if (row.names == nullptr || index >= row.count) return nullptr;
  return row.names[index];
}
