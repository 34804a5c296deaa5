// GenerateTable: a complete new table written into the output of a running
// chunk operation: its paragraph definition, the pre-table bracket with its
// border, tab and identity records, the table begin, every cell with its
// paragraph, text, colours, row label and height, the row timer, the table
// end and the paragraph after the table.
#include "process/table_generation.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "corvel/apply_properties.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/color_string.h"
#include "corvel/font_string.h"
#include "corvel/link_generators.h"
#include "corvel/property_string.h"
#include "corvel/record_primitives.h"
#include "corvel/record_retrieval.h"
#include "corvel/record_writer.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "process/action_support.h"

namespace corvel {
namespace {

using PL = CDPabDefinitionLayout;
using Status = ZarnoStatus;

// Left edge of the table and of its own paragraph definition when TableMarginLeft= is absent. Each
// row's first cell starts here, and every later cell starts where the one before it ends.
constexpr uint16_t kDefaultLeftMargin = 1440;  // twips: one inch
// Replaces the left edge when TableWidth= is FIT_TO_WINDOW. That happens after the table's
// paragraph definition has been written with the other margin, so only the begin record and the
// cell positions see it.
constexpr uint16_t kFitLeftMargin = 1080;
constexpr uint16_t kDefaultTableWidth = 8640;  // six inches, when the item's width is 0
// Used only when the session asks for fit-to-window. A cell 2880 wide in a table of 8640 gets 2880
// * 28800 / 8640 = 9600 as its relative width.
constexpr uint32_t kRelativeWidthScale = 28800;
// Written into the table begin at 4. It also insets each first-row cell's paragraph margins from
// the cell's left and right edges.
constexpr uint16_t kCellPaddingHorizontal = 40;
constexpr uint16_t kCellPaddingVertical = 60;
// The record is started at 44 bytes in a buffer of 144 so that ApplyPropertiesToTableRecord has
// room to lengthen it; the length written is then cut back to the buffer.
constexpr size_t kPreTableSize = 44;
constexpr size_t kPreTableCapacity = 144;
constexpr size_t kDataExtensionSize = 62;
constexpr size_t kBorderSize = 58;
// Starting length word of an IDNAME record, before the property string adds any texts.
constexpr size_t kIdNameHeader = 26;
constexpr size_t kTableBeginSize = 14;
constexpr size_t kCellSize = 18;
// Row label record: text from offset 4, cut to 127 bytes so it ends by 131, and the kind word at
// 138. The zeroed buffer leaves at least the bytes from 131 to 137 zero after the text.
constexpr size_t kRowLabelSize = 140;
constexpr size_t kRowLabelText = 4;
constexpr size_t kRowLabelMaxText = 127;
constexpr size_t kRowLabelKind = 138;
constexpr uint16_t kRowLabelName = 1;
constexpr uint16_t kRowLabelTab = 2;
constexpr uint16_t kBorderStyleImage = 10;
// Set in every table begin. The fits-window bit is added only when there is no property string.
constexpr uint16_t kTableBeginFlags = 2;
constexpr uint16_t kTableBeginFitsWindow = 1;
// Default of one on every side. With 2 bits per side, 1 + 4 + 16 + 64 = 0x55. With 4 bits per side
// in the word, 1 + 0x10 + 0x100 + 0x1000 = 0x1111.
constexpr uint8_t kCellDefaultBorderByte = 0x55;
constexpr uint16_t kCellDefaultBorderWord = 0x1111;
// Bits of cell byte 11. The border-word bit is set on every cell; the colour and alignment bits
// come from the column's property string.
constexpr uint8_t kCellFlagColorValid = 0x01;
constexpr uint8_t kCellFlagBorderWord = 0x02;
constexpr uint8_t kCellFlagCentre = 0x20;
constexpr uint8_t kCellFlagBottom = 0x80;

// Empty when the key is absent or the string is null; `found` tells an absent key from an empty
// value.
std::string Value(const char *properties, const char *key, bool *found = nullptr) {
  return TablePropertyValue(properties, key, found);
}

// True whenever ExtractProperty reports the key, whatever its value.
bool Has(const char *properties, const char *key) {
  bool found = false;
  Value(properties, key, &found);
  return found;
}

// Plain case-sensitive substring search. "BorderThickness" therefore matches any key that merely
// contains the word, with or without "=".
bool Contains(const char *properties, const char *text) {
  return properties != nullptr && std::strstr(properties, text) != nullptr;
}

double Number(const std::string &text) { return TablePropertyNumber(text); }

// Inches as twips, computed wide and kept within a record's word.
uint16_t InchesToTwips(double inches) {
  double twips = inches * 1440.0;
  // The negated test also sends NaN to 0, because every comparison with NaN is false. 0.5 inches
  // gives 720; 50 inches gives 72000, which is kept at 65535.
  if (!(twips > 0)) return 0;
  return twips >= 65535.0 ? 65535 : static_cast<uint16_t>(twips);
}

// Saturates rather than wraps, so a cell edge past 65535 twips stays 65535 instead of folding back
// to a small position.
uint16_t ClampWord(uint32_t value) { return value > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(value); }

// CellBorder=: four sides in the order top, bottom, left, right, each "0",
// "1", "2", "S" (single), "D" (double) or "N" (none). An unknown first side
// leaves every side at 0; a later unknown or missing side repeats the one
// before it.
void CellBorders(const std::string &value, uint8_t *borderByte, uint16_t *borderWord) {
  auto side = [](char c, int *out) {
    switch (c) {
      case '0': case 'N': case 'n': *out = 0; return true;
      case '1': case 'S': case 's': *out = 1; return true;
      case '2': case 'D': case 'd': *out = 2; return true;
      default: return false;
    }
  };
  int sides[4] = {};  // top, bottom, left, right
  // Only a known first side starts the fill. "DSx" gives top 2, bottom 1, and then left and right
  // repeat the 1 before them; "S" alone gives 1 on all four sides.
  if (!value.empty() && side(value[0], &sides[0])) {
    for (size_t i = 1; i < 4; ++i) {
      if (i >= value.size() || !side(value[i], &sides[i])) sides[i] = sides[i - 1];
    }
  }
  // The byte packs two bits per side (left in bits 0-1, right 2-3, top 4-5, bottom 6-7) and the
  // word four. For "DSx" that is byte 1 + 4 + 32 + 64 = 0x65 and word 0x1211.
  const int top = sides[0], bottom = sides[1], left = sides[2], right = sides[3];
  *borderByte = static_cast<uint8_t>(left | right << 2 | top << 4 | bottom << 6);
  *borderWord = static_cast<uint16_t>(left | right << 4 | top << 8 | bottom << 12);
}

// Every record this file emits goes through CopyCDUpdated into the writer, with the length
// narrowed to 32 bits.
Status Write(ChunkProcessState *state, const void *record, uint16_t signature, size_t length) {
  return CopyCDUpdated(record, signature, static_cast<uint32_t>(length), &state->writer);
}

// A paragraph definition from the writer's current one: its fixed part, the
// rest cleared, with the given margins.
void DefinitionFromCurrent(const ChunkProcessState *state, uint8_t *definition) {
  std::memset(definition, 0, kParagraphDefinitionSize);
  std::memcpy(definition, state->writer.currentParagraphDefinition, PL::kFixedSize);
  WriteU16(definition, 0, CDPABDEFINITION);
  uint16_t length = ReadU16(definition, 2);
  // A copied length word below the fixed part or above the buffer is replaced by PL::kSize. The
  // definition's own length then never comes from a damaged current definition.
  if (length < PL::kFixedSize || length > kParagraphDefinitionSize) WriteU16(definition, 2, PL::kSize);
}

// The border image reference of an image border, sized for its texts.
Status WriteBorderImage(ChunkProcessState *state, const char *properties) {
  const std::string image = Value(properties, "BorderImage=");
  const std::string server = Value(properties, "BorderServer=");
  const std::string path = Value(properties, "BorderFilePath=");
  const std::string replica = Value(properties, "BorderReplica=");
  // Layout: the resource header, the server hint, the file path, 8 bytes for the replica, then the
  // image name. The 8 bytes are reserved even when no replica is given.
  const size_t fixed = CDResourceLayout::kSize + 8;
  size_t total = fixed + server.size() + path.size() + image.size();
  // Adds one byte when the sum is odd, so the record length is even; the zeroed vector makes that
  // pad byte 0.
  total += total & 1;
  if (total > kMaxRecordLength) return kStatusArgument;
  std::vector<uint8_t> record(total, 0);
  WriteU16(record.data(), 0, CDBORDERIMAGE);
  WriteU16(record.data(), 2, static_cast<uint16_t>(total));
  WriteU32(record.data(), CDResourceLayout::kFlags, path.empty() ? 0u : 0x0Cu);
  WriteU16(record.data(), CDResourceLayout::kType, kResourceTypeNamedElement);
  WriteU16(record.data(), CDResourceLayout::kClass, 19);
  WriteU16(record.data(), CDResourceLayout::kFirstLength, static_cast<uint16_t>(image.size()));
  WriteU16(record.data(), CDResourceLayout::kServerHintLength, static_cast<uint16_t>(server.size()));
  WriteU16(record.data(), CDResourceLayout::kFileHintLength, static_cast<uint16_t>(path.size()));
  size_t at = CDResourceLayout::kSize;
  std::memcpy(record.data() + at, server.data(), server.size());
  at += server.size();
  std::memcpy(record.data() + at, path.data(), path.size());
  at += path.size();
  // Only a 16-character replica is read: the first eight hex digits become `high`, the last eight
  // `low`, and `low` is written first. A half that does not parse leaves its word at 0.
  if (replica.size() == 16) {
    uint32_t high = 0, low = 0;
    std::from_chars(replica.data(), replica.data() + 8, high, 16);
    std::from_chars(replica.data() + 8, replica.data() + 16, low, 16);
    WriteU32(record.data(), at, low);
    WriteU32(record.data(), at + 4, high);
  }
  at += 8;
  std::memcpy(record.data() + at, image.data(), image.size());
  return Write(state, record.data(), CDBORDERIMAGE, total);
}

// An IDNAME record (table or cell) from the property string; nothing when
// it sets no text. Built in room for the whole string.
Status WriteIdName(ChunkProcessState *state, uint16_t signature, const char *prefix, const char *properties) {
  // Room for the header plus the whole property string, since the texts applied come from that
  // string, bounded by the largest record.
  const size_t capacity = std::min<size_t>(kIdNameHeader + std::strlen(properties) + 2, kMaxRecordLength);
  std::vector<uint8_t> record(capacity, 0);
  WriteU16(record.data(), 0, signature);
  WriteU16(record.data(), 2, kIdNameHeader);
  // A zero result means the property string set no text, so no record is written.
  if (ApplyPropertiesToIDNAMERecord(state->session, record.data(), capacity, nullptr, prefix, properties, nullptr) ==
      0)
    return kOk;
  size_t length = ReadU16(record.data(), 2);
  // An odd length is written padded with the zeroed byte. Only CDIDNAME also has its length word
  // raised; a cell IDNAME keeps its odd length word.
  if (length & 1) {
    ++length;
    if (signature == CDIDNAME) WriteU16(record.data(), 2, static_cast<uint16_t>(length));
  }
  return Write(state, record.data(), signature, length);
}

// The pre-table bracket and what it holds.
Status WritePreTable(ChunkProcessState *state, const char *properties, uint16_t columns, uint16_t rows,
                     const uint16_t *sizing) {
  // The bracket is opened only when a border, identity or tab key is present. The pre-table record
  // itself is written in every case, inside the bracket or alone.
  const bool border = Has(properties, "BorderColor=") || Has(properties, "BorderStyle=") ||
                      Has(properties, "BorderEffects=") || Contains(properties, "BorderThickness");
  const bool identity = Contains(properties, "TableHTML") || Has(properties, "TableName=");
  const bool tabs = Has(properties, "TabIndent=") || Has(properties, "TabFont=") || Has(properties, "TabsEqual=");
  const bool bracket = border || identity || tabs;
  Status status = kOk;
  if (bracket) status = GenerateCDBegin(CDPRETABLE, 1, &state->writer);
  if (status != kOk) return status;

  uint8_t preTable[kPreTableCapacity] = {};
  WriteU16(preTable, 0, CDPRETABLE);
  WriteU16(preTable, 2, kPreTableSize);
  // Rows and columns are stored as single bytes, which is one reason GenerateTable refuses more
  // than 255 rows.
  preTable[8] = static_cast<uint8_t>(rows);
  preTable[9] = static_cast<uint8_t>(columns);
  uint32_t low = 0, high = 0;
  // One bit per column that has a nonzero sizing entry: columns 0-31 go in `low`, higher ones in
  // `high`. Sizing set for columns 0 and 33 gives low 1 and high 2.
  for (uint16_t c = 0; c < columns && c < kMaxTableColumns; ++c) {
    if (sizing[c] == 0) continue;
    if (c < 32) {
      low |= 1u << c;
    } else {
      high |= 1u << (c - 32);
    }
  }
  WriteU32(preTable, 10, low);
  WriteU32(preTable, 14, high);
  ApplyPropertiesToTableRecord(state->session, state, CDPRETABLE, preTable, sizeof preTable, properties, 1);
  // Properties may have changed the length word; it is bounded by the buffer so the write never
  // reads past it.
  size_t preLength = std::min<size_t>(ReadU16(preTable, 2), sizeof preTable);
  status = Write(state, preTable, CDPRETABLE, preLength);

  if (status == kOk && tabs) {
    uint8_t extension[kDataExtensionSize] = {};
    WriteU16(extension, 0, CDTABLEDATAEXTENSION);
    WriteU16(extension, 2, kDataExtensionSize);
    WriteU16(extension, 40, 14);
    ApplyPropertiesToTableRecord(state->session, state, CDTABLEDATAEXTENSION, extension, sizeof extension, properties,
                                 1);
    status = Write(state, extension, CDTABLEDATAEXTENSION, sizeof extension);
  }
  // The border record is written only when a border key is present. The image record follows it
  // only if, after properties, the style word at 8 equals the image style and BorderImage= is
  // given.
  if (status == kOk && bracket && border) {
    uint8_t record[kBorderSize] = {};
    WriteU16(record, 0, CDBORDER);
    WriteU16(record, 2, kBorderSize);
    for (size_t side = 10; side <= 16; side += 2) WriteU16(record, side, 1);
    WriteU16(record, 24, 12);
    ApplyPropertiesToBorderRecord(state->session, CDBORDER, record, sizeof record, properties, 1);
    status = Write(state, record, CDBORDER, sizeof record);
    if (status == kOk && ReadU16(record, 8) == kBorderStyleImage && Has(properties, "BorderImage="))
      status = WriteBorderImage(state, properties);
  }
  // Identity attributes come last inside the bracket, just before its end.
  if (status == kOk && bracket && identity) status = WriteIdName(state, CDIDNAME, "Table", properties);
  if (status == kOk && bracket) status = GenerateCDEnd(CDPRETABLE, 1, &state->writer);
  return status;
}

// A row label (row name or tab label), cut to what the record holds.
Status WriteRowLabel(ChunkProcessState *state, const std::string &text, uint16_t kind) {
  uint8_t record[kRowLabelSize] = {};
  WriteU16(record, 0, CDROWLABEL);
  WriteU16(record, 2, kRowLabelSize);
  std::memcpy(record + kRowLabelText, text.data(), std::min(text.size(), kRowLabelMaxText));
  WriteU16(record, kRowLabelKind, kind);
  return Write(state, record, CDROWLABEL, sizeof record);
}

// What a column's property string asks of its cell in every row.
struct ColumnCell {
  bool colorValid = false;
  uint16_t colorIndex = 0;
  uint32_t colorRgb = 0;
  uint8_t verticalFlags = 0;
};

ColumnCell ReadColumn(const char *properties) {
  ColumnCell cell;
  if (properties == nullptr) return cell;
  bool found = false;
  std::string color = Value(properties, "CellColor=", &found);
  // The colour counts only when CellColor= is present and parses; otherwise the cell keeps no
  // colour bits.
  if (found && ParseColorString(color.c_str(), &cell.colorIndex, &cell.colorRgb) == kOk) cell.colorValid = true;
  std::string align = Value(properties, "VertAlign=");
  // Only the first six characters are compared, ignoring case, so "centered" also selects the
  // centre bit. Any other value leaves the flags 0.
  if (strncasecmp(align.c_str(), "Center", 6) == 0) cell.verticalFlags = kCellFlagCentre;
  if (strncasecmp(align.c_str(), "Bottom", 6) == 0) cell.verticalFlags = kCellFlagBottom;
  return cell;
}

// The text of a cell and what follows it in the cell.
Status WriteCellContents(ChunkProcessState *state, const char *properties, uint16_t column, const ColumnCell &cell) {
  uint8_t header[CDTextLayout::kSize];
  PrepareTextHeader(state, false, header);
  // A column without a property string gets an empty text record and nothing else.
  if (properties == nullptr) return GenerateCDText("", 0, header, &state->writer);
  SessionData *data = WorkAreaOf(state);
  bool fontFound = false;
  std::string font = Value(properties, "TextFont=", &fontFound);
  if (fontFound && data != nullptr) {
    FontOverride overrides[2];
    FontOverrideMask masks[2];
    if (ParseFontString(font.c_str(), nullptr, ItemOf(state), overrides, masks) == kOk)
      ApplyFontOverride(header + CDTextLayout::kFontId, &data->overrideColor, &data->textEffects, &overrides[0],
                        &masks[0]);
  }
  bool textFound = false;
  std::string text = Value(properties, "Text=", &textFound);
  // Without a Text= key the whole property string is used as the cell's text.
  if (!textFound) text = properties;
  if (text.size() > kMaxTextRecordText) text.resize(kMaxTextRecordText);
  Status status = WriteTextInHeader(state, text.data(), text.size(), header);
  // Row height and row labels are read from column 0's property string only, once per row.
  if (status == kOk && column == 0) {
    bool found = false;
    std::string height = Value(properties, "RowHeight=", &found);
    if (found) {
      uint8_t record[4] = {static_cast<uint8_t>(CDROWHEIGHT), 4, 0, 0};
      // A RowHeight=0.25 gives 360 twips in the word at offset 2; the first byte is the signature
      // and the second the length 4.
      WriteU16(record, 2, InchesToTwips(Number(height)));
      status = Write(state, record, CDROWHEIGHT, sizeof record);
    }
    std::string label = Value(properties, "TabLabel=", &found);
    if (status == kOk && found) status = WriteRowLabel(state, label, kRowLabelTab);
    label = Value(properties, "RowName=", &found);
    if (status == kOk && found) status = WriteRowLabel(state, label, kRowLabelName);
  }
  const std::string background = Value(properties, "BackgroundImage=");
  if (status == kOk && !background.empty()) status = WriteCellBackground(state, background, properties);
  // A colour that parses to RGB 0 gets no colour record, though the cell record still carries its
  // index and the valid bit.
  if (status == kOk && cell.colorValid && cell.colorRgb != 0)
    status = GenerateCDColorValue(CDCELLCOLOR, cell.colorRgb, 0, &state->writer);
  if (status == kOk && Contains(properties, "CellHTML")) status = WriteIdName(state, CDCELLIDNAME, "Cell", properties);
  // Clears the overrides left by this cell's font, so the next cell's text does not inherit them.
  if (data != nullptr) {
    data->overrideColor = 0;
    data->textEffects = 0;
  }
  return status;
}

}  // namespace

std::string TablePropertyValue(const char *properties, const char *key, bool *found) {
  if (found != nullptr) *found = false;
  if (properties == nullptr) return {};
  // As long as the whole string, so any value in it fits.
  std::vector<char> buffer(std::strlen(properties) + 1, '\0');
  if (ExtractProperty(properties, key, buffer.data(), buffer.size()) == 0) return {};
  if (found != nullptr) *found = true;
  return buffer.data();
}

double TablePropertyNumber(const std::string &text) {
  double value = 0;
  // Only spaces are skipped. from_chars ignores the locale and stops at the first character it
  // cannot use: " 1.5in" gives 1.5, and "+2" gives 0 because a leading '+' does not parse.
  const char *begin = text.c_str();
  while (*begin == ' ') ++begin;
  std::from_chars(begin, text.c_str() + text.size(), value);
  return value;
}

ZarnoStatus GenerateTable(uint16_t columns, uint16_t rows, ChunkProcessState *state) {
  if (state == nullptr) return kStatusArgument;
  // Row and column indexes are stored in single bytes of each cell record, so 255 is the largest
  // row count written.
  if (columns == 0 || rows == 0 || columns > kMaxTableColumns || rows > 255) return kStatusArgument;
  SessionData *data = WorkAreaOf(state);
  // Column widths, column property strings and the fit flag all come from the work area, so
  // without it nothing can be built.
  if (data == nullptr) return kStatusNoMemory;
  WriterContext &writer = state->writer;
  // The new table takes the writer's next level; past its last level the
  // writer could not keep the table's cells, so nothing is written.
  if (writer.tableLevel + 1 >= kWriterLevels) return kStatusTableTooDeep;
  const uint32_t level = writer.tableLevel;
  // A missing or empty first text becomes null. Every later Value call then returns empty and
  // every property-driven record is skipped.
  const char *properties = state->text1 != nullptr && state->text1[0] != '\0' ? state->text1 : nullptr;
  const bool fitToWindow = data->tableFitToWindow != 0;
  // Used only as the divisor of the relative widths.
  const uint32_t tableWidth = data->tableWidthTwips != 0 ? data->tableWidthTwips : kDefaultTableWidth;

  // The paragraph record ahead of the table; a failure here returns before anything of the table
  // is written.
  Status status = WriteParagraphRecord(state);
  if (status != kOk) return status;

  // The ids of the table's paragraph definitions: above every id the item
  // already uses.
  uint16_t base = static_cast<uint16_t>(writer.firstParagraphId[level] + 2);
  uint16_t highest = HighestParagraphId(CachedBodyOf(state), 0);
  // With a first paragraph id of 5 at this level, base is 7. If the body already uses id 12, base
  // becomes 13, and the cells then take 14, 15 and so on.
  if (highest + 1 > base) base = static_cast<uint16_t>(highest + 1);

  uint16_t left = kDefaultLeftMargin;
  bool marginFound = false;
  std::string margin = Value(properties, "TableMarginLeft=", &marginFound);
  if (marginFound) left = InchesToTwips(Number(margin));
  // Clamped so the index stays inside cellDefinitionExpected however deep the state's table depth
  // is.
  const uint32_t depthSlot = std::min<uint32_t>(state->tableDepth, kWriterLevels - 1);
  // A table definition is written only with a property string and a left margin, a
  // TableMarginRight= key or an expected cell definition at this depth. Its right margin is
  // written as 0 in each of these cases.
  if (properties != nullptr &&
      (marginFound || Has(properties, "TableMarginRight=") || writer.cellDefinitionExpected[depthSlot] != 0)) {
    uint8_t definition[kParagraphDefinitionSize];
    DefinitionFromCurrent(state, definition);
    WriteU16(definition, PL::kId, base);
    WriteU16(definition, PL::kLeftMargin, left);
    WriteU16(definition, PL::kFirstLineLeftMargin, left);
    WriteU16(definition, PL::kRightMargin, 0);
    WriteU16(definition, PL::kFlags, static_cast<uint16_t>(ReadU16(definition, PL::kFlags) & ~0x1400u));
    WriteU16(definition, PL::kFlags2, 0x0494);
    WriteU16(definition, PL::kLeftMarginOffset, left);
    WriteU16(definition, PL::kFirstLineOffset, left);
    WriteU16(definition, PL::kRightMarginPercent, 100);
    status = WriteDefinition(state, definition);
    if (status == kOk) {
      // The current reference is pointed at the new definition id before being written, so the
      // table sits in that definition.
      WriteU16(writer.currentParagraphReference, CDPabReferenceLayout::kId, base);
      status = WriteCurrentReference(state);
    }
    if (status != kOk) return status;
  }
  if (properties != nullptr) {
    status = WritePreTable(state, properties, columns, rows, data->tableColumnPercent);
    if (status != kOk) return status;
    if (strcasecmp(Value(properties, "TableWidth=").c_str(), "FIT_TO_WINDOW") == 0) left = kFitLeftMargin;
  }

  uint8_t begin[kTableBeginSize] = {};
  // Chosen before the begin is written, when a tableLevel of 0 means the table is not nested.
  begin[0] = static_cast<uint8_t>(level == 0 ? CDTABLEBEGIN : CDNESTEDTABLEBEGIN);
  begin[1] = kTableBeginSize;
  WriteU16(begin, 2, left);
  WriteU16(begin, 4, kCellPaddingHorizontal);
  WriteU16(begin, 6, kCellPaddingVertical);
  WriteU16(begin, 8, InchesToTwips(Number(Value(properties, "ColumnSpacing="))));
  WriteU16(begin, 10, InchesToTwips(Number(Value(properties, "RowSpacing="))));
  WriteU16(begin, 12, static_cast<uint16_t>(kTableBeginFlags | (properties == nullptr && fitToWindow ? kTableBeginFitsWindow : 0)));
  // Properties may override any word of the begin, including the signature byte the write then
  // uses.
  if (properties != nullptr)
    ApplyPropertiesToTableRecord(state->session, state, begin[0], begin, sizeof begin, properties, 1);
  status = Write(state, begin, begin[0], sizeof begin);
  if (status != kOk) return status;

  // The writer counts the new table from its begin on: its cells and end
  // take the level the table is at now.
  const uint32_t tableLevel = std::min<uint32_t>(writer.tableLevel, kWriterLevels - 1);
  // Levels 0 and 1 take the plain cell and end signatures, deeper levels the nested ones.
  const uint16_t cellSignature = tableLevel <= 1 ? CDTABLECELL : CDNESTEDTABLECELL;
  uint8_t borderByte = kCellDefaultBorderByte;
  uint16_t borderWord = kCellDefaultBorderWord;
  bool bordersFound = false;
  std::string borders = Value(properties, "CellBorder=", &bordersFound);
  // One CellBorder= value serves every cell of the table.
  if (bordersFound) CellBorders(borders, &borderByte, &borderWord);

  ColumnCell columnCells[kMaxTableColumns];
  for (uint16_t c = 0; c < columns; ++c) columnCells[c] = ReadColumn(data->tableColumnProperties[c]);

  for (uint16_t r = 0; r < rows; ++r) {
    // Each row starts again at the left edge. With left 1440 and widths 2880 and 2880, the cells
    // span 1440-4320 and 4320-7200.
    uint32_t position = left;
    for (uint16_t c = 0; c < columns; ++c) {
      const char *columnProperties = data->tableColumnProperties[c];
      const uint32_t width = data->tableColumnWidths[c];
      uint8_t cell[kCellSize] = {};
      cell[0] = static_cast<uint8_t>(cellSignature);
      cell[1] = kCellSize;
      cell[2] = static_cast<uint8_t>(r);
      cell[3] = static_cast<uint8_t>(c);
      WriteU16(cell, 4, ClampWord(position));
      WriteU16(cell, 6, ClampWord(position + width));
      // Relative widths are written only in fit-to-window mode, otherwise 0.
      WriteU16(cell, 8, fitToWindow ? ClampWord(width * kRelativeWidthScale / tableWidth) : 0);
      position += width;
      cell[10] = borderByte;
      // Every cell starts from the default flags: one column's vertical
      // alignment is not another's.
      uint8_t flags = kCellFlagBorderWord;
      if (columnProperties != nullptr) {
        const ColumnCell &column = columnCells[c];
        if (column.colorValid) {
          flags |= kCellFlagColorValid;
          WriteU16(cell, 16, column.colorIndex);
        }
        flags |= column.verticalFlags;
      }
      cell[11] = flags;
      WriteU16(cell, 12, borderWord);
      cell[14] = 1;
      cell[15] = 1;
      status = Write(state, cell, cellSignature, sizeof cell);
      // Each cell is followed by its own paragraph record before its definition and reference.
      if (status == kOk) status = WriteParagraphRecord(state);
      // Cell paragraph definitions are built only in the first row; later rows reuse them by id.
      if (status == kOk && r == 0) {
        uint8_t definition[kParagraphDefinitionSize];
        DefinitionFromCurrent(state, definition);
        // Content starts one padding inside the cell's left edge.
        uint32_t edge = ReadU16(cell, 4) + uint32_t{kCellPaddingHorizontal};
        uint32_t leftMargin = ReadU16(definition, PL::kLeftMargin);
        uint32_t firstLine = ReadU16(definition, PL::kFirstLineLeftMargin);
        if (leftMargin < edge) {
          if (firstLine < leftMargin) {
            leftMargin = edge + (leftMargin - firstLine);
            firstLine = edge;
          } else {
            firstLine = edge + (firstLine - leftMargin);
            leftMargin = edge;
          }
        }
        // When the left margin already lies past the edge but the first line does not, only the
        // first line is raised.
        if (firstLine < edge) firstLine = edge;
        uint32_t right = ReadU16(cell, 6);
        WriteU16(definition, PL::kLeftMargin, ClampWord(leftMargin));
        WriteU16(definition, PL::kFirstLineLeftMargin, ClampWord(firstLine));
        // The right margin is the cell's right edge less the padding, or 0 when the edge is not
        // larger than the padding.
        WriteU16(definition, PL::kRightMargin, ClampWord(right > kCellPaddingHorizontal ? right - kCellPaddingHorizontal : 0));
        uint16_t definitionFlags = static_cast<uint16_t>((ReadU16(definition, PL::kFlags) | 0x86) & ~0x1400u);
        WriteU16(definition, PL::kFlags, definitionFlags);
        WriteU16(definition, PL::kFlags2, 0x0440);
        WriteU16(definition, PL::kRightMarginPercent, 100);
        // Cell c of this table takes id base + c + 1, above the table's own base id.
        WriteU16(definition, PL::kId, static_cast<uint16_t>(base + c + 1));
        status = WriteDefinition(state, definition);
        if (status == kOk && c < kCellSlots)
          std::memcpy(writer.cellDefinitions[tableLevel][c], definition, kParagraphDefinitionSize);
      }
      // The forced id applies only to this reference write and is cleared right after it. A slot
      // that holds a nonzero id takes precedence over base + c + 1.
      if (status == kOk) {
        writer.forcedParagraphId = static_cast<uint16_t>(base + c + 1);
        if (c < kCellSlots) {
          uint16_t slotId = ReadU16(writer.cellDefinitions[tableLevel][c], PL::kId);
          if (slotId != 0) writer.forcedParagraphId = slotId;
        }
        WriteU16(writer.currentParagraphReference, CDPabReferenceLayout::kId, writer.forcedParagraphId);
        status = WriteCurrentReference(state);
        writer.forcedParagraphId = 0;
      }
      if (status == kOk) status = WriteCellContents(state, columnProperties, c, columnCells[c]);
      if (status != kOk) return status;
    }
  }

  bool timerFound = false;
  std::string timer = Value(properties, "RowCycleMilliseconds=", &timerFound);
  if (timerFound) {
    uint8_t record[14] = {static_cast<uint8_t>(CDTIMERINFO), 14};
    double interval = Number(timer);
    // Truncated to whole milliseconds ("1500.7" gives 1500). Zero, negative or oversized values
    // give 0.
    WriteU32(record, 2, interval > 0 && interval < 4294967295.0 ? static_cast<uint32_t>(interval) : 0u);
    status = Write(state, record, CDTIMERINFO, sizeof record);
    if (status != kOk) return status;
  }
  uint8_t end[6] = {static_cast<uint8_t>(tableLevel <= 1 ? CDTABLEEND : CDNESTEDTABLEEND), 6};
  status = Write(state, end, end[0], sizeof end);
  // After the end: a paragraph record, the current reference and an empty text form the paragraph
  // after the table.
  if (status == kOk) status = WriteParagraphRecord(state);
  if (status == kOk) status = WriteCurrentReference(state);
  writer.forcedParagraphId = 0;
  if (status == kOk) status = WriteEmptyText(state, true);
  // Reached only when no earlier step returned, and marks the state whatever the final text write
  // returned.
  MarkModified(state);
  return status;
}

ZarnoStatus WriteCellBackground(ChunkProcessState *state, const std::string &image, const char *properties) {
  constexpr uint16_t kImageResourceType = 3;
  constexpr uint16_t kImageResourceClass = 19;
  return GenerateResource(kImageResourceType, kImageResourceClass, image.c_str(), properties, 1, state, 0, 0, nullptr,
                          nullptr, nullptr, nullptr, nullptr);
}

}  // namespace corvel
