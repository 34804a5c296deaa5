// Item properties: a ZarnoRTItem's behaviour read and changed by name
// (ZarnoRTItem::GetPropertyNumber, SetPropertyNumber, GetPropertyText,
// SetPropertyText, declared in rt_item.h). The names, ids and kinds are fixed
// in ItemPropertyTable, whose row layout the chunk's property table shares.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvel {

constexpr uint16_t kPropertyNumber = 768;
constexpr uint16_t kPropertyText = 1280;
constexpr size_t kItemPropertyCount = 29;
// Lookups scan at most this many rows.
constexpr int kMaxPropertyRows = 999;

}  // namespace corvel

// One row of a property table; a table ends with a row whose name is NULL.
struct PropertyTableRow {
  const char *name;       // compared without regard to case; rows sorted by it
  uint16_t dataType;      // corvel::kPropertyNumber or corvel::kPropertyText
  uint16_t stagingGroup;  // the session text area (0-3) or place that stages a value
  uint16_t id;
  uint16_t readAction;    // action code producing the value; 0 = none
  uint16_t writeAction;   // action code applying a value; 0 = none
  uint32_t readOnly;      // 1: the setters refuse the property
  uint32_t yesNo;         // 1: the value is a yes/no flag
  uint32_t enabled;       // 1: the owner handles the property itself
};

enum ItemPropertyID : uint16_t {
  kItemAutoMergeText = 1801,
  kItemAutoSave = 1802,
  kItemContainerType = 1803,
  kItemFilePath = 1805,
  kItemHandle = 1808,
  kItemHighlightFont = 1809,
  kItemHyperlinkFont = 1810,
  kItemIsConnected = 1811,
  kItemModified = 1812,
  kItemNoteID = 1813,
  kItemPermanentPen = 1814,
  kItemPermanentPenFont = 1815,
  kItemServer = 1816,
  kItemURLFont = 1818,
  kItemDefaultTableWidth = 1819,
  kItemForceToWindow = 1820,
  kItemCacheRecords = 1821,
  kItemImportNativeImages = 1822,
  kItemImportExportFile = 1823,
  kItemActionHotspotFont = 1824,
  kItemWebQueryOpen = 1825,
  kItemWebQuerySave = 1826,
  kItemSuppressMessages = 1827,
  kItemCacheLinkMatching = 1828,
  kItemWindowTitle = 1829,
  kItemPopUpFont = 1831,
  kItemClientPreference = 1832,
  kItemAutoDecrypt = 1833,
  kItemHTMLHeadContent = 1834,
};

// The 29 item properties sorted by name, then the end row.
extern const PropertyTableRow ItemPropertyTable[corvel::kItemPropertyCount + 1];

namespace corvel {

// The first row of the item table whose name equals `name` (case-insensitive),
// scanning at most kMaxPropertyRows rows; NULL when there is none.
const PropertyTableRow *LookupItemProperty(const char *name);

}  // namespace corvel
