// ZarnoRTChunk::AppendTable: the columns of a new table (widths and property
// strings) staged in the session for the table generator, which the append
// action then runs. ZarnoRTChunk::SortByRow: the row keys collected and the
// rows sorted, once per key.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "corvel/chunk_actions.h"
#include "corvel/chunk_tables.h"
#include "corvel/property_string.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "process/table_generation.h"

using namespace corvel;

namespace {

constexpr uint16_t kMaxAppendedRows = 255;
constexpr uint16_t kMaxAppendedColumns = 64;
// The caller's array of column property strings holds at most this many.
constexpr uint16_t kPropertyColumns = 20;
constexpr double kDefaultPixelsPerInch = 96;
constexpr uint16_t kDefaultTableTwips = 8640;

uint16_t ClampTwips(double twips) {
  if (!(twips > 0)) return 0;
  return twips >= 65535.0 ? 65535 : static_cast<uint16_t>(twips);
}

}  // namespace

ZarnoStatus ZarnoRTChunk::AppendTable(uint16_t rows, uint16_t columns, int fitToWindow, const char *options,
                                      const char *const *cellProperties) {
  if (rows < 1 || rows > kMaxAppendedRows || columns < 1 || columns > kMaxAppendedColumns) return kErrorBadArgument;
  if (session == nullptr || session->data == nullptr) return kStatusNoMemory;
  SessionData *data = session->data;

  bool found = false;
  double pixelsPerInch = TablePropertyNumber(TablePropertyValue(options, "PixelMultiplier=", &found));
  if (!found || pixelsPerInch <= 0 || pixelsPerInch > 999) pixelsPerInch = kDefaultPixelsPerInch;
  // A table width of 0 would make every relative width a division by zero.
  const uint16_t tableWidth =
      item != nullptr && item->defaultTableWidth != 0 ? item->defaultTableWidth : kDefaultTableTwips;

  // The column property strings with the width attribute a Width= adds;
  // owned here until the action has run.
  std::string texts[kPropertyColumns];
  for (uint16_t c = 0; c < kMaxTableColumns; ++c) {
    data->tableColumnWidths[c] = static_cast<uint16_t>(tableWidth / columns);
    data->tableColumnPercent[c] = 0;
    data->tableColumnProperties[c] = nullptr;
  }
  for (uint16_t c = 0; c < columns && c < kPropertyColumns; ++c) {
    if (cellProperties == nullptr || cellProperties[c] == nullptr) continue;
    texts[c] = cellProperties[c];
    std::string width = TablePropertyValue(cellProperties[c], "Width=", &found);
    if (found) {
      double value = TablePropertyNumber(width);
      const bool relative = !(value > 0);
      value = std::fabs(value);
      const long shown = static_cast<long>(value);
      char attribute[64];
      double twips;
      if (strcasestr(width.c_str(), "px") != nullptr) {
        std::snprintf(attribute, sizeof attribute, " CellHTMLOther=\"width='%ld'\"", shown);
        twips = value / pixelsPerInch * 1440.0;
      } else if (width.find('%') != std::string::npos) {
        std::snprintf(attribute, sizeof attribute, " CellHTMLOther=\"width='%ld%%'\"", shown);
        twips = tableWidth * value / 100.0;
      } else {
        attribute[0] = '\0';
        twips = value * 1440.0;
      }
      texts[c] += attribute;
      data->tableColumnWidths[c] = ClampTwips(twips);
      data->tableColumnPercent[c] = relative ? 1 : 0;
    }
    data->tableColumnProperties[c] = texts[c].c_str();
  }
  data->tableFitToWindow = fitToWindow != 0 ? 1 : 0;
  data->tableWidthTwips = tableWidth;

  status = kOk;
  AlterRichText(kActionAppendTableRecords, columns, rows, 0, 0, options, nullptr, nullptr, nullptr);
  for (uint16_t c = 0; c < kMaxTableColumns; ++c) data->tableColumnProperties[c] = nullptr;
  return status;
}

namespace {

// The mode text of the sort action: what order and what kind of key.
const char *SortMode(bool numeric, bool reverse) {
  if (numeric && reverse) return "Reverse Numeric";
  if (numeric) return "Numeric";
  if (reverse) return "Reverse";
  return "";
}

bool IsYes(const std::string &value) { return strcasecmp(value.c_str(), "Yes") == 0; }

}  // namespace

ZarnoStatus ZarnoRTChunk::SortByRow(uint16_t column, int titleRows, int numeric, int reverse, const char *options) {
  if (targetType != kTargetTable) return kErrorSortNotTable;
  if (column < 1) return kStatusBadDefinition;
  bool found = false;
  std::string sortBy = TablePropertyValue(options, "SortBy=", &found);
  const char *kind =
      strcasecmp(sortBy.c_str(), "TabLabel") == 0 || strcasecmp(sortBy.c_str(), "RowLabel") == 0 ? "TabLabel" : "TEXT";
  std::string titleText = TablePropertyValue(options, "TitleRows=", &found);
  uint16_t titleCount = 1;
  if (found) {
    const double value = TablePropertyNumber(titleText);
    titleCount = value > 0 ? static_cast<uint16_t>(std::min(value, 255.0)) : 0;
  }
  const uint16_t titleSwitch = titleRows != 0 && titleCount != 0 ? 1 : 0;

  // One sort per key, the least significant first: each sort keeps the
  // order of equal rows, so the primary key sorted last decides.
  struct Key {
    uint16_t column;
    const char *mode;
  };
  Key keys[6];
  size_t count = 0;
  for (int n = 5; n >= 1; --n) {
    char name[32];
    std::snprintf(name, sizeof name, "SecondaryCol%d=", n);
    std::string value = TablePropertyValue(options, name, &found);
    if (!found) {
      std::snprintf(name, sizeof name, "SecondaryRow%d=", n);
      value = TablePropertyValue(options, name, &found);
    }
    if (!found) continue;
    const double secondary = TablePropertyNumber(value);
    if (secondary < 1 || secondary > 255) return kStatusBadDefinition;
    std::snprintf(name, sizeof name, "SecondaryReverse%d=", n);
    const bool secondaryReverse = IsYes(TablePropertyValue(options, name, &found));
    std::snprintf(name, sizeof name, "SecondaryNumeric%d=", n);
    const bool secondaryNumeric = IsYes(TablePropertyValue(options, name, &found));
    keys[count++] = {static_cast<uint16_t>(secondary), SortMode(secondaryNumeric, secondaryReverse)};
  }
  keys[count++] = {column, SortMode(numeric != 0, reverse != 0)};

  for (size_t i = 0; i < count; ++i) {
    status = kOk;
    AlterRichText(kActionRowSortKeys, static_cast<uint16_t>(keys[i].column - 1), titleSwitch, titleCount, 0, nullptr,
                  kind, nullptr, nullptr);
    if (status == kOk) AlterRichText(kActionSortRows, 0, 0, 0, 0, keys[i].mode, options, "Row *", this);
    // A key no row has (or a table of one row) leaves the order as it is:
    // the next key still applies.
    if (status == kStatusNothingToSort) status = kOk;
    if (status != kOk) return status;
  }
  return status;
}

ZarnoStatus ZarnoRTChunk::AppendRow(int copyRows, uint16_t row, const char *const *cellTexts) {
  for (uint16_t slot = 1; slot <= 6; ++slot) CleanupEventRetString(slot);
  if (session == nullptr || session->data == nullptr) return kStatusNoMemory;
  SessionData *data = session->data;
  char definition[16] = {};
  if (targetType == kTargetTable) {
    std::snprintf(definition, sizeof definition, "Row %u", row != 0 ? static_cast<unsigned>(row) : 1u);
  } else if (targetType != kTargetRow) {
    return kErrorRowAppendNotTable;
  }
  // The texts of a template row's cells, owned here until the action has run.
  std::string texts[kPropertyColumns];
  for (uint16_t c = 0; c < kPropertyColumns; ++c) data->tableColumnProperties[c] = nullptr;
  if (copyRows == 0 && cellTexts != nullptr) {
    for (uint16_t c = 0; c < kPropertyColumns; ++c) {
      if (cellTexts[c] == nullptr) continue;
      texts[c] = cellTexts[c];
      data->tableColumnProperties[c] = texts[c].c_str();
    }
  }
  data->firstRecordNumber = 0;
  data->lastRecordNumber = 0;
  AlterRichText(kActionRecordPositions, 0, 0, 0, 0, nullptr, nullptr, definition[0] != '\0' ? definition : nullptr,
                nullptr);
  status = kOk;
  if (data->firstRecordNumber != 0) {
    AlterRichText(kActionAppendRow, static_cast<uint16_t>(std::min<uint32_t>(data->firstRecordNumber, 0xFFFF)),
                  static_cast<uint16_t>(std::min<uint32_t>(data->lastRecordNumber, 0xFFFF)), copyRows != 0 ? 1 : 0, 0,
                  nullptr, nullptr, nullptr, nullptr);
  }
  for (uint16_t c = 0; c < kPropertyColumns; ++c) data->tableColumnProperties[c] = nullptr;
  return status;
}
