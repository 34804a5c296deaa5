/*
 * Maps the rich-text item's property names to its fields for reading and writing numbers and text.
 * A constant table of rows, looked up by name without regard to case, gives each property's type,
 * read-only flag and yes/no flag. The getters and setters then dispatch on the row's id to a font
 * string, a formula item, a 16-bit field or a special case. Writing a read-only property is
 * refused, with a user message when a message routine exists. Text properties can also be set
 * together from a property string of Name=value pairs.
 */
#include "corvel/item_properties.h"

#include <cstring>
#include <new>

#include "corvel/bounded.h"
#include "corvel/messages.h"
#include "corvel/property_string.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/status.h"
#include "format_text.h"

namespace {

using namespace corvel;

// Number rows stage in group 7 and text rows in group 0, so GetPropertyText produces a text only
// for text rows.
constexpr uint16_t kNumberGroup = 7;
constexpr double kTwipsPerInch = 1440.0;

// Every row built here is enabled; only number rows carry the yes/no flag.
constexpr PropertyTableRow Number(const char *name, uint16_t id, uint32_t readOnly, uint32_t yesNo) {
  return PropertyTableRow{name, kPropertyNumber, kNumberGroup, id, 0, 0, readOnly, yesNo, 1};
}
constexpr PropertyTableRow Text(const char *name, uint16_t id, uint32_t readOnly) {
  return PropertyTableRow{name, kPropertyText, 0, id, 0, 0, readOnly, 0, 1};
}

// The item's font string that a property names, or NULL.
char **FontStringOf(ZarnoRTItem *item, uint16_t id) {
  switch (id) {
    case kItemActionHotspotFont: return &item->actionHotspotFont;
    case kItemHighlightFont: return &item->highlightFont;
    case kItemHyperlinkFont: return &item->hyperlinkFont;
    case kItemPermanentPenFont: return &item->permanentPenFont;
    case kItemPopUpFont: return &item->popUpFont;
    case kItemURLFont: return &item->urlFont;
    default: return nullptr;
  }
}

// The platform item holding a formula property's text, or NULL for any other id.
const char *FormulaItemOf(uint16_t id) {
  switch (id) {
    case kItemWebQueryOpen: return "$WEBQueryOpen";
    case kItemWebQuerySave: return "$WEBQuerySave";
    case kItemWindowTitle: return "$WindowTitle";
    case kItemHTMLHeadContent: return "$HTMLHeadTag";
    default: return nullptr;
  }
}

// The 16-bit field behind a yes/no or plain number property, or NULL.
uint16_t *NumberFieldOf(ZarnoRTItem *item, uint16_t id) {
  switch (id) {
    case kItemAutoDecrypt: return &item->autoDecrypt;
    case kItemAutoMergeText: return &item->autoMergeText;
    case kItemAutoSave: return &item->autoSave;
    case kItemCacheLinkMatching: return &item->cacheLinkMatching;
    case kItemCacheRecords: return &item->cacheRecords;
    // ForceToWindow lives on the shared context, so without a context it has no field and reads as
    // 0.
    case kItemForceToWindow: return item->context != nullptr ? &item->context->forceToWindow : nullptr;
    case kItemImportNativeImages: return &item->importNativeImages;
    case kItemIsConnected: return &item->connected;
    case kItemModified: return &item->modified;
    case kItemPermanentPen: return &item->permanentPen;
    case kItemSuppressMessages: return &item->suppressMessages;
    default: return nullptr;
  }
}

void ShowReadOnly(ZarnoRTItem *item, const char *name) {
  // Nothing is shown when the platform has no message routine installed.
  if (NotesGetMessageRoutine(NOTES_MESSAGE_ROUTINE_ID) == nullptr) return;
  ShowUserMessageFormat(item->session, "@Corvel: Unable to set read-only property '%s'", name);
}

// Sets one text property from a value of `length` bytes: 1 when set, else 0.
int SetTextValue(ZarnoRTItem *item, const PropertyTableRow &row, const char *value, size_t length) {
  if (row.readOnly != 0) {
    ShowReadOnly(item, row.name);
    return 0;
  }
  if (char **font = FontStringOf(item, row.id)) {
    // The font keeps the text only up to its first NUL within `length`; without memory the old
    // font stays and 0 is returned.
    size_t kept = strnlen(value, length);
    char *copy = new (std::nothrow) char[kept + 1];
    if (copy == nullptr) return 0;
    std::memcpy(copy, value, kept);
    copy[kept] = '\0';
    // The old string is freed only once the new copy exists.
    delete[] *font;
    *font = copy;
    return 1;
  }
  if (const char *formulaItem = FormulaItemOf(row.id)) {
    // Lengths beyond 16 bits are cut, so a 70000-byte formula is passed as 65535 bytes.
    uint16_t formulaLength = static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length);
    // A formula that does not compile has shown its own message and is not set.
    return item->SetFormulaItem(formulaItem, value, formulaLength) == kOk ? 1 : 0;
  }
  switch (row.id) {
    case kItemClientPreference: {
      // Only a value of exactly three bytes reading Web, in any case, selects 0; "Web2" or "We"
      // select 1.
      uint32_t preference = (length == 3 && TextStartsNoCase(value, "Web")) ? 0 : 1;
      if (item->context != nullptr) item->context->clientPreference = preference;
      SetClientPreference(preference);
      return 1;
    }
    case kItemImportExportFile:
      // Accepted; exports keep using their own file.
      return 1;
    // No writable text row of the table reaches this case; read-only rows were refused above.
    default:
      return 0;
  }
}

}  // namespace

// The row with a NULL name ends the table for the lookup and the bulk setter; the first
// case-insensitive match wins.
const PropertyTableRow ItemPropertyTable[corvel::kItemPropertyCount + 1] = {
    Text("ActionHotspotFont", kItemActionHotspotFont, 0),
    Number("AutoDecrypt", kItemAutoDecrypt, 0, 1),
    Number("AutoMergeText", kItemAutoMergeText, 0, 1),
    Number("AutoSave", kItemAutoSave, 0, 1),
    Number("CacheLinkMatching", kItemCacheLinkMatching, 0, 1),
    Number("CacheRecords", kItemCacheRecords, 0, 1),
    Text("ClientPreference", kItemClientPreference, 0),
    Text("ContainerType", kItemContainerType, 1),
    Number("DefaultTableWidth", kItemDefaultTableWidth, 0, 0),
    Text("FilePath", kItemFilePath, 1),
    Number("ForceToWindow", kItemForceToWindow, 0, 1),
    Number("Handle", kItemHandle, 1, 0),
    Text("HighlightFont", kItemHighlightFont, 0),
    Text("HTMLHeadContent", kItemHTMLHeadContent, 0),
    Text("HyperlinkFont", kItemHyperlinkFont, 0),
    Text("ImportExportFile", kItemImportExportFile, 0),
    Number("ImportNativeImages", kItemImportNativeImages, 0, 1),
    Number("IsConnected", kItemIsConnected, 1, 1),
    Number("Modified", kItemModified, 0, 1),
    Text("NoteID", kItemNoteID, 1),
    Number("PermanentPen", kItemPermanentPen, 0, 1),
    Text("PermanentPenFont", kItemPermanentPenFont, 0),
    Text("PopUpFont", kItemPopUpFont, 0),
    Text("Server", kItemServer, 1),
    Number("SuppressMessages", kItemSuppressMessages, 0, 1),
    Text("URLFont", kItemURLFont, 0),
    Text("WebQueryOpen", kItemWebQueryOpen, 0),
    Text("WebQuerySave", kItemWebQuerySave, 0),
    Text("WindowTitle", kItemWindowTitle, 0),
    PropertyTableRow{nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
};

namespace corvel {

const PropertyTableRow *LookupItemProperty(const char *name) {
  if (name == nullptr) return nullptr;
  // A linear scan, also bounded by kMaxPropertyRows.
  for (int i = 0; i < kMaxPropertyRows && ItemPropertyTable[i].name != nullptr; ++i) {
    if (TextEqualsNoCase(ItemPropertyTable[i].name, name)) return &ItemPropertyTable[i];
  }
  return nullptr;
}

}  // namespace corvel

double ZarnoRTItem::GetPropertyNumber(const char *name) {
  const PropertyTableRow *row = corvel::LookupItemProperty(name);
  // Unknown, text and disabled properties read as 0, just like a stored 0.
  if (row == nullptr || row->dataType != corvel::kPropertyNumber || row->enabled == 0) return 0;
  // Kept in twips: 2160 reads as 1.5 inches.
  if (row->id == kItemDefaultTableWidth) return defaultTableWidth / kTwipsPerInch;
  if (row->id == kItemHandle) return static_cast<double>(noteHandle);
  uint16_t *field = NumberFieldOf(this, row->id);
  // Fields read as signed, so 0xFFFF reads as -1.
  return field != nullptr ? static_cast<int16_t>(*field) : 0;
}

ZarnoStatus ZarnoRTItem::SetPropertyNumber(const char *name, double value) {
  const PropertyTableRow *row = corvel::LookupItemProperty(name);
  if (row == nullptr || row->dataType != corvel::kPropertyNumber || row->enabled == 0) {
    return corvel::kStatusBadDefinition;
  }
  if (row->readOnly != 0) {
    ShowReadOnly(this, row->name);
    return corvel::kStatusBadDefinition;
  }
  if (row->id == kItemDefaultTableWidth) {
    // The width is kept in twips in 16 bits: 0 to 45.5 inches.
    double twips = value * kTwipsPerInch;
    // The negated test also refuses NaN, which fails both comparisons; 2.5 inches gives 3600
    // twips, while 45.52 inches (65548.8) is refused.
    if (!(twips >= 0 && twips < 65536.0)) return corvel::kStatusBadDefinition;
    defaultTableWidth = static_cast<uint16_t>(twips);
    return corvel::kOk;
  }
  uint16_t *field = NumberFieldOf(this, row->id);
  if (field == nullptr) return corvel::kStatusBadDefinition;
  uint16_t bits = static_cast<uint16_t>(corvel::TruncateInto(value, INT64_MIN / 2, INT64_MAX / 2));
  *field = row->yesNo != 0 ? (bits != 0 ? 1 : 0) : bits;
  return corvel::kOk;
}

uint16_t ZarnoRTItem::GetPropertyText(const char *name, char *buffer, uint16_t maximum) {
  // Emptied first, so every early return leaves an empty text.
  if (buffer != nullptr && maximum > 0) buffer[0] = '\0';
  const PropertyTableRow *row = corvel::LookupItemProperty(name);
  if (row == nullptr || buffer == nullptr || maximum == 0 || session == nullptr) return 0;
  // The value is staged in the text area of the row's group, which is
  // emptied first; the item produces no text there.
  if (row->stagingGroup != 0) return 0;
  session->textArea0Length = 0;
  session->textArea0[0] = '\0';
  return static_cast<uint16_t>(corvel::BoundedCopy(buffer, maximum, session->textArea0));
}

int ZarnoRTItem::SetPropertyText(const char *name, const char *value, uint16_t length) {
  if (name == nullptr) return 0;
  // With a value, `name` is one property name and `length` bounds the value, 0 meaning it ends at
  // its NUL.
  if (value != nullptr) {
    const PropertyTableRow *row = corvel::LookupItemProperty(name);
    if (row == nullptr) return 0;
    if (row->dataType != corvel::kPropertyText) {
      if (row->readOnly != 0) ShowReadOnly(this, row->name);
      return 0;
    }
    return SetTextValue(this, *row, value, length != 0 ? strnlen(value, length) : std::strlen(value));
  }
  // A whole property string: every writable text property it names is set.
  if (std::strchr(name, '=') == nullptr) return 0;
  int set = 0;
  char *text = new (std::nothrow) char[corvel::kTextAreaSize];
  if (text == nullptr) return 0;
  // Read-only text rows are skipped here without a message, unlike the single-property form.
  for (const PropertyTableRow &row : ItemPropertyTable) {
    if (row.name == nullptr) break;
    if (row.dataType != corvel::kPropertyText || row.readOnly != 0) continue;
    char key[64];
    // The key is the row's name and '=', such as "PopUpFont=".
    corvel::BoundedFormat(key, sizeof key, "%s=", row.name);
    if (ExtractProperty(name, key, text, corvel::kTextAreaSize) == 0) continue;
    // The result is 1 when any property was set.
    set |= SetTextValue(this, row, text, std::strlen(text));
  }
  delete[] text;
  return set;
}
