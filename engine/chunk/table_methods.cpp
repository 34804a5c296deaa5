// ZarnoRTChunk::AppendTable: the columns of a new table (widths and property
// strings) staged in the session for the table generator, which the append
// action then runs.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "corvel/chunk_actions.h"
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
