// Appending the records of another item, chunk, design body or file of
// records into the item being rewritten: paragraph ids are renumbered past
// the target's, faces remapped after the font merge, paragraphs fitted into
// the target cell, and links, objects and attachments taken along from the
// source note.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chunk/carry_over.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/chunk_tables.h"
#include "corvel/color_string.h"
#include "corvel/database_helpers.h"
#include "corvel/field_generation.h"
#include "corvel/font_string.h"
#include "corvel/paragraph_definition.h"
#include "corvel/property_string.h"
#include "corvel/record_copy.h"
#include "corvel/record_primitives.h"
#include "corvel/record_writer.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "foundation/format_text.h"
#include "process/action_support.h"
#include "process/table_generation.h"

namespace corvel {
namespace {

using Layout = CDPabDefinitionLayout;

constexpr uint16_t kSignatureRowHeight = 0xE2;
constexpr uint16_t kSignatureCellColor = 0xD3;
constexpr uint16_t kSignatureTextColor = 0xD2;
// Offsets into the zero-filled row label record built in WriteTemplateCell. The label text starts
// at byte 4 and is cut at 127 bytes, so zero bytes always lie between it and the kind word at byte
// 138.
constexpr size_t kRowLabelSize = 140;      // NotesCanonicalSize (583)
constexpr size_t kRowLabelText = 4;
constexpr size_t kRowLabelTextMax = 127;
constexpr size_t kRowLabelKind = 138;
// Fixed part of the CDCELLIDNAME record: signature and length words, then six text length words at
// bytes 4 to 14. The texts follow from byte 26 in key order.
constexpr size_t kCellHTMLFixed = 26;
constexpr uint16_t kImportOffset = 125;     // ids of a file of records start this far past the target's
constexpr size_t kCellFlags = 11;           // of a cell record
constexpr uint8_t kCellMerged = 0x08;
// Byte holding the number of rows a cell spans; a row append refuses any cell spanning more than
// one.
constexpr size_t kCellRowSpan = 14;
// Word that receives the colour index parsed from CellColor=, alongside kCellHasColor in the flags
// byte.
constexpr size_t kCellBackground = 16;
constexpr uint8_t kCellHasColor = 0x01;
constexpr uint8_t kCellCenter = 0x20;
constexpr uint8_t kCellBottom = 0x80;
constexpr uint16_t kIndentFlags = 0x0400 | 0x1000;  // bullet and number lists indent their text
// Added to a definition's left margin in FitIntoCell when its flags carry either list bit.
constexpr uint16_t kListIndent = 480;
// ColumnString bounds a column by this and by kMaxTableColumns, whichever is reached first.
constexpr size_t kMaxColumnStrings = 64;

// Per-cell flags of a row template.
constexpr uint32_t kCellParagraphDue = 0x1;
// Each template cell lets through at most one paragraph, one reference and one text.
// PrepareTemplateCell sets all three again at every cell record, and the filter in
// AppendChunk_OneCDRecord clears each as it passes.
constexpr uint32_t kCellReferenceDue = 0x2;
constexpr uint32_t kCellTextDue = 0x4;
constexpr uint32_t kCellFlagsAll = kCellParagraphDue | kCellReferenceDue | kCellTextDue;
// Work fields of the append in the state.
constexpr size_t kWorkColumn = 0;
// Depth of tables nested inside a template row; while it is above zero, their records are dropped.
constexpr size_t kWorkNesting = 1;
constexpr size_t kWorkCellFlags = 2;
// Signature named by the last CDBEGIN seen in a foreign source.
constexpr size_t kWorkBracketed = 3;

// One running AppendChunk (the engine serves one operation of the session at
// a time, in one thread): the ids it has given, the definitions it has
// written and what it has added to the target note. The innermost run is the
// thread's: runs of sessions in other threads are never taken for it.
struct AppendRun {
  // AppendChunk_OneCDRecord takes the thread's run only when this names its own state.
  ChunkProcessState *state = nullptr;
  CDRecordNode *node = nullptr;  // the source record being appended
  std::vector<std::pair<uint16_t, uint16_t>> ids;  // source id, target id
  std::vector<std::vector<uint8_t>> written;       // definitions written under new ids
  CarryOver carry;
  // Form, page and subform bodies take kFormLinks; every other source takes kLinksFirst.
  LinkTableChoice links = LinkTableChoice::kLinksFirst;
  bool carryFiles = false;  // objects and attachments: only into another note
  FieldCapture field;       // a source field being gathered
};
// Set by AppendChunk for the length of its record loop, then set back to the run it replaced, so a
// nested append never leaves the outer one pointing at a finished run.
thread_local AppendRun *t_run = nullptr;

// Whether the records come from outside the target's own flow. A row append counts as foreign only
// when word3 is nonzero; a template row (word3 zero) copies the table's own cells.
bool ForeignSource(const ChunkProcessState *state) {
  switch (state->action) {
    case kActionAppendChunk:
    case kActionAppendItem:
    case kActionAppendSubformBody:
    case kActionTextMatching:
    case kActionAppendResource:
    case kActionAppendFormBody:
    case kActionAppendPageBody:
      return true;
    case kActionAppendRow:
      return state->word3 != 0;
    default:
      return false;
  }
}

// A row built from the table's template cells, whose texts are filled from the session's column
// strings.
bool TemplateRow(const ChunkProcessState *state) { return state->action == kActionAppendRow && state->word3 == 0; }

// The definition in force before the source names one: zeroed, with its signature and canonical
// length, id 1, both left margins at 1440 and the first tab at 720.
void FillDefaultDefinition(uint8_t *definition) {
  std::memset(definition, 0, kParagraphDefinitionSize);
  WriteU16(definition, 0, CDPABDEFINITION);
  WriteU16(definition, 2, static_cast<uint16_t>(NotesCanonicalSize(110)));
  WriteU16(definition, Layout::kId, 1);
  WriteU16(definition, Layout::kLeftMargin, 1440);
  WriteU16(definition, Layout::kFirstLineLeftMargin, 1440);
  WriteU16(definition, Layout::kTabPositions, 720);
}

// Linear search that takes the first pair for the id; on false, *target is left untouched.
bool Translate(const AppendRun *run, uint16_t id, uint16_t *target) {
  for (const auto &pair : run->ids) {
    if (pair.first == id) {
      *target = pair.second;
      return true;
    }
  }
  return false;
}

// The table grows as it must: an id left untranslated could name an
// unrelated definition of the target.
void StoreId(AppendRun *run, uint16_t source, uint16_t target) {
  // A source id seen again replaces its target, so the table keeps one pair per source id.
  for (auto &pair : run->ids) {
    if (pair.first == source) {
      pair.second = target;
      return;
    }
  }
  run->ids.emplace_back(source, target);
}

// A definition of the target (or one this append wrote) equal to this one
// apart from its id; 0 when there is none.
uint16_t EqualDefinition(AppendRun *run, const uint8_t *definition) {
  // The definition is copied into a zeroed buffer of full size so that a short record still
  // compares over the whole buffer; its length word is capped at that size.
  uint8_t wanted[kParagraphDefinitionSize] = {};
  const size_t length = std::min<size_t>(ReadU16(definition, 2), kParagraphDefinitionSize);
  std::memcpy(wanted, definition, length);
  auto equal = [&](const uint8_t *other, size_t otherLength) {
    uint8_t candidate[kParagraphDefinitionSize] = {};
    std::memcpy(candidate, other, std::min(otherLength, kParagraphDefinitionSize));
    // A nonzero result from CompareParagraphs is taken as equal.
    return CompareParagraphs(run->state->session, wanted, candidate, 1) != 0;
  };
  // The target's cached records are searched first, then the definitions this append has written;
  // the first equal one gives its id.
  if (const BodyContext *body = CachedBodyOf(run->state)) {
    for (const CDRecordNode *node = body->firstNode; node != nullptr; node = node->next) {
      if (node->signature == CDPABDEFINITION && node->data != nullptr && node->length >= Layout::kFixedSize &&
          equal(reinterpret_cast<const uint8_t *>(node->data), node->length)) {
        return ReadU16(node->data, Layout::kId);
      }
    }
  }
  for (const auto &written : run->written) {
    if (equal(written.data(), written.size())) return ReadU16(written.data(), Layout::kId);
  }
  return 0;
}

// Every record this file emits passes through CopyCDUpdated into the state's writer; the length is
// narrowed to 32 bits.
ZarnoStatus Write(ChunkProcessState *state, const void *record, uint16_t signature, size_t length) {
  return CopyCDUpdated(record, signature, static_cast<uint32_t>(length), &state->writer);
}

// A source definition written under a new id; its pair is stored.
ZarnoStatus WriteRenumbered(AppendRun *run, const char *definition, uint32_t length, uint16_t newId) {
  std::vector<uint8_t> copy(definition, definition + length);
  WriteU16(copy.data(), Layout::kId, newId);
  const ZarnoStatus status = Write(run->state, copy.data(), CDPABDEFINITION, copy.size());
  if (status == kOk) run->written.push_back(std::move(copy));
  return status;
}

// Paragraph id translation of one record (a copy, changed in place).
ZarnoStatus TranslateIds(AppendRun *run, std::vector<char> *record, uint16_t signature, bool *written) {
  ChunkProcessState *state = run->state;
  // Offset set by OpenSource or AppendImportFile. For example, with the target's highest id at 12
  // the offset is 13, so a source definition 3 with no equal in the target is written as 16.
  const uint16_t offset = state->requestedDefinitionId;
  char *bytes = record->data();
  const size_t length = record->size();
  auto replace = [&](size_t at) {
    uint16_t id = 0;
    if (at + 2 <= length && Translate(run, ReadU16(bytes, at), &id)) WriteU16(bytes, at, id);
  };
  switch (signature) {
    case CDPABDEFINITION: {
      // A definition too short to hold its id goes on unchanged.
      if (length < Layout::kFixedSize) return kOk;
      const uint16_t id = ReadU16(bytes, Layout::kId);
      // When an equal definition exists, its id is stored and put in the copy, but nothing is
      // written here. *written stays false, so the caller goes on to write the copy.
      uint16_t target = EqualDefinition(run, reinterpret_cast<const uint8_t *>(bytes));
      if (target == 0) {
        target = static_cast<uint16_t>(id + offset);
        StoreId(run, id, target);
        *written = true;
        return WriteRenumbered(run, bytes, static_cast<uint32_t>(length), target);
      }
      StoreId(run, id, target);
      WriteU16(bytes, Layout::kId, target);
      return kOk;
    }
    // These records name an id only by reference; ids not yet in the table are left as they stand.
    case CDPABHIDE:
      replace(4);
      return kOk;
    case CDPABFORMULAREF:
      replace(2);
      replace(4);
      return kOk;
    case CDSTYLENAME:
      replace(6);
      return kOk;
    case CDPABREFERENCE:
      break;
    default:
      return kOk;
  }
  // A reference too short to hold its id goes on unchanged.
  if (length < CDPabReferenceLayout::kSize) return kOk;
  const uint16_t id = ReadU16(bytes, CDPabReferenceLayout::kId);
  uint16_t target = 0;
  if (Translate(run, id, &target)) {
    WriteU16(bytes, CDPabReferenceLayout::kId, target);
    return kOk;
  }
  // The definition lies before the appended range: nearest first.
  const CDRecordNode *definition = nullptr;
  // The walk starts at the record before the one being appended and goes backwards, so the nearest
  // earlier definition with that id wins.
  for (const CDRecordNode *node = run->node != nullptr ? run->node->previous : nullptr; node != nullptr;
       node = node->previous) {
    if (node->signature == CDPABDEFINITION && node->data != nullptr && node->length >= Layout::kFixedSize &&
        ReadU16(node->data, Layout::kId) == id) {
      definition = node;
      break;
    }
  }
  if (definition != nullptr) {
    // The definition found is reused if an equal one exists, or written under id plus offset
    // before the reference that names it.
    target = EqualDefinition(run, reinterpret_cast<const uint8_t *>(definition->data));
    if (target == 0) {
      target = static_cast<uint16_t>(id + offset);
      const uint32_t defLength = std::min<uint32_t>(definition->length, kParagraphDefinitionSize);
      const ZarnoStatus status = WriteRenumbered(run, definition->data, defLength, target);
      if (status != kOk) return status;
    }
    StoreId(run, id, target);
    WriteU16(bytes, CDPabReferenceLayout::kId, target);
    return kOk;
  }
  // Without an earlier definition, the current definition takes the source id and is written, so
  // the reference still names a definition in the output.
  if (run->node != nullptr && run->node->recordNumber == 1) {
    // Nothing precedes the first record: the definition in force is named.
    WriteU16(state->writer.currentParagraphDefinition, Layout::kId, id);
    return WriteCurrentDefinition(state);
  }
  return kOk;
}

// The value of a key of a column string, or an empty text.
std::string ColumnValue(const char *columnString, const char *key) {
  if (columnString == nullptr) return "";
  // No value is longer than the string that holds it.
  std::vector<char> value(std::strlen(columnString) + 1, '\0');
  // ExtractProperty gives 0 when the key is absent, which maps to an empty text.
  if (ExtractProperty(columnString, key, value.data(), value.size()) == 0) return "";
  return value.data();
}

// Only presence is tested through ExtractProperty's result; the value read into the small buffer
// is not used.
bool HasKey(const char *columnString, const char *key) {
  char value[8] = "";
  return columnString != nullptr && ExtractProperty(columnString, key, value, sizeof value) != 0;
}

// The session's property string for the current template column, or null when there is no session
// data or the column is past either limit.
const char *ColumnString(const ChunkProcessState *state) {
  const uint32_t column = state->appendWorkFields[kWorkColumn];
  const SessionData *data = state->session != nullptr ? state->session->data : nullptr;
  if (data == nullptr || column >= kMaxColumnStrings || column >= kMaxTableColumns) return nullptr;
  return data->tableColumnProperties[column];
}

// The 0xFF7B record of a template cell: the six CellHTML texts, sized from
// them and cut at the record limit.
ZarnoStatus WriteCellHTML(ChunkProcessState *state, const char *columnString) {
  static const char *const kKeys[] = {"CellHTMLID=",    "CellHTMLClass=", "CellHTMLStyle=",
                                      "CellHTMLTitle=", "CellHTMLOther=", "CellHTMLName="};
  std::vector<char> record(kCellHTMLFixed, 0);
  // Each text is cut to the room left below kMaxRecordLength minus one, which keeps space for the
  // pad byte. Once a text fills the room, the texts after it become empty and their length words
  // read 0.
  for (size_t i = 0; i < 6; ++i) {
    std::string text = ColumnValue(columnString, kKeys[i]);
    const size_t room = kMaxRecordLength - 1 - record.size();
    if (text.size() > room) text.resize(room);
    WriteU16(record.data(), 4 + 2 * i, static_cast<uint16_t>(text.size()));
    record.insert(record.end(), text.begin(), text.end());
  }
  // The record is padded to an even length.
  if (record.size() & 1) record.push_back('\0');
  // The header words are written last because the length is known only once all six texts are in.
  WriteU16(record.data(), 0, CDCELLIDNAME);
  WriteU16(record.data(), 2, static_cast<uint16_t>(record.size()));
  return Write(state, record.data(), CDCELLIDNAME, record.size());
}

// The content of a template cell in place of its first text record.
ZarnoStatus WriteTemplateCell(ChunkProcessState *state, const char *record, uint32_t length) {
  ZarnoRTItem *item = ItemOf(state);
  const char *columnString = ColumnString(state);
  uint8_t header[CDTextLayout::kSize] = {};
  // The template's own text header keeps its font; its length is set to the bare header so the
  // generated text follows it.
  std::memcpy(header, record, std::min<size_t>(length, sizeof header));
  WriteU16(header, 2, CDTextLayout::kSize);
  // Without a column string the cell keeps an empty text in the template's font.
  if (columnString == nullptr) return Write(state, header, CDTEXT, sizeof header);
  // Without Text=, the whole column string becomes the cell's text.
  std::string text = columnString;
  uint32_t rgb = 0;
  if (HasKey(columnString, "Text=")) {
    text = ColumnValue(columnString, "Text=");
    const std::string font = ColumnValue(columnString, "TextFont=");
    // A TextFont= that parses overrides the header's font. Its colour and effects are also left in
    // the session work area.
    if (!font.empty() && ParseFontString(font.c_str(), nullptr, item, state->fontValues, state->fontFlags) == kOk) {
      uint16_t effects = 0;
      ApplyFontOverride(header + CDTextLayout::kFontId, &rgb, &effects, &state->fontValues[0], &state->fontFlags[0]);
      if (SessionData *data = WorkAreaOf(state)) {
        data->overrideColor = rgb;
        data->textEffects = effects;
      }
    }
  }
  ZarnoStatus status = kOk;
  // A coloured text is bracketed by begin and end records with a colour record after the text.
  // When rgb stays 0, only the text is generated.
  if (rgb != 0) {
    status = GenerateCDBegin(CDTEXT, 1, &state->writer);
    if (status == kOk) status = GenerateCDText(text.data(), static_cast<uint32_t>(text.size()), header, &state->writer);
    if (status == kOk) status = GenerateCDColorValue(kSignatureTextColor, rgb, 0, &state->writer);
    if (status == kOk) status = GenerateCDEnd(CDTEXT, 1, &state->writer);
  } else {
    status = GenerateCDText(text.data(), static_cast<uint32_t>(text.size()), header, &state->writer);
  }
  if (status != kOk) return status;
  // Only column 0 writes the row-level records, so each row gets its height and labels once.
  if (state->appendWorkFields[kWorkColumn] == 0) {
    const std::string height = ColumnValue(columnString, "RowHeight=");
    if (!height.empty()) {
      // Twips in a word: taller rows are held at the word's limit.
      const double twips = std::min(std::max(LeadingReal(height.c_str()) * 1440.0, 0.0), 65535.0);
      uint8_t row[4] = {};
      row[0] = static_cast<uint8_t>(kSignatureRowHeight);
      row[1] = 4;
      WriteU16(row, 2, static_cast<uint16_t>(twips));
      status = Write(state, row, kSignatureRowHeight, sizeof row);
      if (status != kOk) return status;
    }
    // TabLabel= is written before RowName=. Each is written whenever its key is present, even with
    // an empty value.
    for (const auto &[key, kind] : {std::pair<const char *, uint16_t>{"TabLabel=", 2}, {"RowName=", 1}}) {
      if (!HasKey(columnString, key)) continue;
      const std::string label = ColumnValue(columnString, key);
      uint8_t labelRecord[kRowLabelSize] = {};
      WriteU16(labelRecord, 0, CDROWLABEL);
      WriteU16(labelRecord, 2, static_cast<uint16_t>(kRowLabelSize));
      std::memcpy(labelRecord + kRowLabelText, label.data(), std::min(label.size(), kRowLabelTextMax));
      WriteU16(labelRecord, kRowLabelKind, kind);
      status = Write(state, labelRecord, CDROWLABEL, sizeof labelRecord);
      if (status != kOk) return status;
    }
  }
  const std::string background = ColumnValue(columnString, "BackgroundImage=");
  if (!background.empty()) {
    status = WriteCellBackground(state, background, columnString);
    if (status != kOk) return status;
  }
  const std::string cellColor = ColumnValue(columnString, "CellColor=");
  if (!cellColor.empty()) {
    uint16_t index = 0;
    uint32_t cellRgb = 0;
    // A colour parsing to rgb 0 writes no cell colour record.
    if (ParseColorString(cellColor.c_str(), &index, &cellRgb) == kOk && cellRgb != 0) {
      status = GenerateCDColorValue(kSignatureCellColor, cellRgb, 0, &state->writer);
      if (status != kOk) return status;
    }
  }
  // The CellHTML record is written when "CellHTML" appears anywhere in the string, in any case.
  if (strcasestr(columnString, "CellHTML") != nullptr) return WriteCellHTML(state, columnString);
  return kOk;
}

// A template cell record: its colour and vertical alignment from its column string.
void PrepareTemplateCell(ChunkProcessState *state, std::vector<char> *cell) {
  // Each template cell record starts a new cell, so all three due flags are set again and the
  // column is taken from byte 3.
  state->appendWorkFields[kWorkCellFlags] = kCellFlagsAll;
  state->appendWorkFields[kWorkColumn] = ReadU8(cell->data(), 3);
  const char *columnString = ColumnString(state);
  if (columnString == nullptr || cell->size() < kCellBackground + 2) return;
  std::string color = ColumnValue(columnString, "CellColor=");
  if (!color.empty()) {
    // The colour text is upper-cased before parsing, unlike the parse in WriteTemplateCell.
    for (char &c : color) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    uint16_t index = 0;
    uint32_t rgb = 0;
    if (ParseColorString(color.c_str(), &index, &rgb) == kOk) {
      WriteU16(cell->data(), kCellBackground, index);
      (*cell)[kCellFlags] = static_cast<char>((*cell)[kCellFlags] | kCellHasColor);
    }
  }
  if (const char *align = strcasestr(columnString, "VertAlign=")) {
    align += std::strlen("VertAlign=");
    // Only the first six letters after the key are compared, case-insensitively.
    if (strncasecmp(align, "Center", 6) == 0) (*cell)[kCellFlags] = static_cast<char>((*cell)[kCellFlags] | kCellCenter);
    if (strncasecmp(align, "Bottom", 6) == 0) (*cell)[kCellFlags] = static_cast<char>((*cell)[kCellFlags] | kCellBottom);
  }
}

// Paragraphs inside the target cell; true when the record was written here.
ZarnoStatus FitIntoCell(AppendRun *run, std::vector<char> *record, uint16_t signature, bool *written) {
  ChunkProcessState *state = run->state;
  WriterContext &writer = state->writer;
  // The writer's level is capped at kMaxTableLevel. Outside a table, no record is touched.
  const uint32_t level = std::min<uint32_t>(writer.tableLevel, kMaxTableLevel);
  if (writer.inTable[level] == 0) return kOk;
  const bool expected = writer.cellDefinitionExpected[level] != 0;
  const bool foreign = ForeignSource(state);
  const uint16_t column = writer.cellColumn[level];
  if (signature == CDPABREFERENCE && record->size() >= CDPabReferenceLayout::kSize) {
    // Row appends and sorts give the first row of a cell awaiting its definition the cell's stored
    // definition under its own id, written before the reference.
    if ((state->action == kActionAppendRow || state->action == kActionSortRows) && expected &&
        writer.cellRow[level] == 0 && column < kCellSlots) {
      const uint8_t *cellDefinition = writer.cellDefinitions[level][column];
      const uint16_t id = ReadU16(cellDefinition, Layout::kId);
      if (ReadU16(cellDefinition, 0) == CDPABDEFINITION && id != 0) {
        // The forced id is set before and after WriteDefinition, so it holds for the reference
        // written next.
        writer.forcedParagraphId = id;
        const ZarnoStatus status = WriteDefinition(state, cellDefinition);
        if (status != kOk) return status;
        writer.forcedParagraphId = id;
      }
      *written = true;
      return Write(state, record->data(), signature, record->size());
    }
    // In later rows, a foreign reference is rewritten to the cell's reference id when one is
    // known.
    if (foreign && expected && writer.cellRow[level] > 0) {
      if (writer.cellReferenceId[level] != 0) {
        writer.forcedParagraphId = writer.cellReferenceId[level];
        WriteU16(record->data(), CDPabReferenceLayout::kId, writer.cellReferenceId[level]);
      }
      *written = true;
      return Write(state, record->data(), signature, record->size());
    }
    return kOk;
  }
  // Only definitions from a foreign source, outside row appends, are fitted to the cell.
  if (signature != CDPABDEFINITION || !foreign || state->action == kActionAppendRow ||
      record->size() < Layout::kFixedSize) {
    return kOk;
  }
  char *bytes = record->data();
  const uint16_t indent = (ReadU16(bytes, Layout::kFlags) & kIndentFlags) != 0 ? kListIndent : 0;
  uint16_t left = 0;
  uint16_t right = 0;
  // The first row of a cell awaiting its definition takes margins from the cell's edges and
  // padding; other rows take them from the column's stored definition. For example, with left
  // 2000, padding 100 and a list flag, the left margin is 2580.
  if (expected && writer.cellRow[level] == 0) {
    left = static_cast<uint16_t>(writer.cellLeft[level] + writer.cellPadding[level] + indent);
    right = static_cast<uint16_t>(writer.cellRight[level] - writer.cellPadding[level]);
  } else {
    if (column >= kCellSlots) return kOk;
    const uint8_t *cellDefinition = writer.cellDefinitions[level][column];
    left = static_cast<uint16_t>(ReadU16(cellDefinition, Layout::kLeftMargin) + indent);
    right = ReadU16(cellDefinition, Layout::kRightMargin);
  }
  // A flagged cell keeps both of its margins; a spanning cell keeps only its left margins.
  if (writer.flaggedCell[level] == 0 && writer.spanningCell[level] == 0) {
    WriteU16(bytes, Layout::kLeftMargin, left);
    WriteU16(bytes, Layout::kFirstLineLeftMargin, left);
  }
  if (writer.flaggedCell[level] == 0) WriteU16(bytes, Layout::kRightMargin, right);
  *written = true;
  return Write(state, bytes, signature, record->size());
}

// A font table in a file of records is merged into the target item's fonts rather than written.
ZarnoStatus FontTableRecord(ChunkProcessState *state, const char *record, uint32_t length) {
  ZarnoRTItem *item = ItemOf(state);
  if (item == nullptr) return kStatusArgument;
  return item->MergeWithCDFONTTABLE(record, 0, length);
}

// The chunk's item, and the note of the items it appends from.
struct Source {
  NotesHandle database = 0;
  NotesHandle note = 0;
  const char *itemName = nullptr;
  bool ownNote = false;  // a design note opened for the append
};

ZarnoStatus OpenSource(ChunkProcessState *state, ZarnoRTChunk *sourceChunk, uint16_t highest, Source *source) {
  ZarnoRTItem *target = ItemOf(state);
  SessionData *data = WorkAreaOf(state);
  // A highest id of 0 leaves the offset at 0, which turns id translation off. For example, a
  // highest id of 40 gives 41.
  const uint16_t offset = highest != 0 ? static_cast<uint16_t>(highest + 1) : 0;
  switch (state->action) {
    case kActionAppendChunk: {
      ZarnoRTItem *item = sourceChunk != nullptr ? sourceChunk->item : nullptr;
      if (item == nullptr) return kStatusBadDefinition;
      *source = {item->databaseHandle, item->noteHandle, item->itemName, false};
      state->requestedDefinitionId = offset;
      if (data != nullptr) {
        // The work area's record numbers bound the range of records taken.
        state->removeFirst = data->firstRecordNumber;
        state->removeLast = data->lastRecordNumber;
      }
      // A nonzero word2 makes the retrieved definition the one in force; otherwise the default is
      // used.
      if (state->word2 != 0) {
        std::memcpy(state->writer.currentParagraphDefinition, state->retrievedDefinition, kParagraphDefinitionSize);
      } else {
        FillDefaultDefinition(state->writer.currentParagraphDefinition);
      }
      // Fonts are merged before any record is copied, so face remapping is ready for the first
      // text.
      return target->MergeFontTables(source->note);
    }
    case kActionAppendItem:
    case kActionTextMatching: {
      if (data == nullptr) return kStatusNoMemory;
      *source = {data->appendDatabase, data->appendNote,
                 state->action == kActionAppendItem ? data->appendItemName : state->text1, false};
      if (source->note == 0 || source->itemName == nullptr) return kStatusBadDefinition;
      state->requestedDefinitionId = offset;
      FillDefaultDefinition(state->writer.currentParagraphDefinition);
      return target->MergeFontTables(source->note);
    }
    // Rows and sorts copy within the same item: no offset and no font merge.
    case kActionAppendRow:
    case kActionSortRows: {
      ZarnoRTItem *item = sourceChunk != nullptr ? sourceChunk->item : nullptr;
      if (item == nullptr) return kStatusBadDefinition;
      *source = {item->databaseHandle, item->noteHandle, item->itemName, false};
      return kOk;
    }
    case kActionAppendResource:
    case kActionAppendFormBody:
    case kActionAppendPageBody:
    case kActionAppendSubformBody: {
      ZarnoRTItem *item = sourceChunk != nullptr ? sourceChunk->item : nullptr;
      if (item == nullptr) return kStatusBadDefinition;
      const char *letters = state->action == kActionAppendResource   ? "+i"
                            : state->action == kActionAppendFormBody ? "-UW"
                            : state->action == kActionAppendPageBody ? "+W"
                                                                     : "+U";
      NotesHandle note = 0;
      const ZarnoStatus status = OpenNoteInDB(state->session, item->databaseHandle, 0, state->text1, letters,
                                              nullptr, &note, 0, item->autoDecrypt, item->attachmentKey);
      if (status != kOk) return status;
      *source = {item->databaseHandle, note,
                 state->action == kActionAppendResource ? "$ImageData" : "$Body", true};
      state->requestedDefinitionId = offset;
      FillDefaultDefinition(state->writer.currentParagraphDefinition);
      return target->MergeFontTables(note);
    }
    default:
      // AppendChunk returns kOk for this status without copying anything.
      return kStatusNothingDone;
  }
}

// Called on every exit of an append, on success and on failure alike.
void EndFontRemap(ChunkProcessState *state) {
  if (SessionData *data = WorkAreaOf(state)) data->fontRemapIndicator = 0;
}

}  // namespace
}  // namespace corvel

using namespace corvel;

// Callback for each record of a file. Unlike TranslateIds, it shifts every id word by the offset
// without looking for equal definitions. For example, with an offset of 128, reference id 2
// becomes 130.
ZarnoStatus AppendCDFile_OneCDRecord(const char *record, uint16_t signature, uint32_t length, void *context) {
  auto *state = static_cast<ChunkProcessState *>(context);
  if (state == nullptr || record == nullptr) return kStatusArgument;
  if (signature == CDFONTTABLE) return FontTableRecord(state, record, length);
  std::vector<char> copy;
  if (RemapTextRecord(state->session, record, signature, length, &copy)) {
    return Write(state, copy.data(), signature, copy.size());
  }
  // Text records that need no remap pass unchanged; a zero offset passes every other record
  // unchanged too.
  if (signature == CDTEXT) return Write(state, record, signature, length);
  const uint16_t offset = state->requestedDefinitionId;
  if (offset == 0) return Write(state, record, signature, length);
  copy.assign(record, record + length);
  auto shift = [&](size_t at) {
    if (at + 2 <= copy.size()) WriteU16(copy.data(), at, static_cast<uint16_t>(ReadU16(copy.data(), at) + offset));
  };
  switch (signature) {
    case CDPABFORMULAREF:
      shift(2);
      shift(4);
      break;
    case CDPABREFERENCE:
      shift(2);
      break;
    case CDSTYLENAME:
      shift(6);
      break;
    case CDPABDEFINITION:
    case CDPABHIDE:
      shift(4);
      break;
    default:
      break;
  }
  return Write(state, copy.data(), signature, copy.size());
}

ZarnoStatus AppendImportFile(const char *fileName, ChunkProcessState *state) {
  if (state == nullptr || fileName == nullptr) return kStatusBadDefinition;
  const SessionData *data = WorkAreaOf(state);
  // The first operation result is taken as the target's last id. For example, 3 gives file ids
  // starting at 128, so a definition 1 becomes 129.
  const uint16_t last = data != nullptr ? data->operationResults[0] : 0;
  state->requestedDefinitionId = static_cast<uint16_t>(last + kImportOffset);
  FillDefaultDefinition(state->writer.currentParagraphDefinition);
  const ZarnoStatus status = NotesEnumerateFileRecords(fileName, AppendCDFile_OneCDRecord, state);
  EndFontRemap(state);
  // A failed read is also marked on the chunk as a file error.
  if (status != kOk && state->chunk != nullptr) state->chunk->secondaryStatus = kErrorFileRead;
  return status;
}

ZarnoStatus AppendChunk_OneCDRecord(const char *record, uint16_t signature, uint32_t length, void *context) {
  auto *state = static_cast<ChunkProcessState *>(context);
  if (state == nullptr || record == nullptr) return kStatusArgument;
  AppendRun local;
  local.state = state;
  // When the thread's run belongs to another state, a local run is used, with no id table, no node
  // and nothing to carry.
  AppendRun *run = t_run != nullptr && t_run->state == state ? t_run : &local;
  // Counted on every call, including records skipped below.
  ++state->recordNumber;
  const CDRecordNode *node = run->node;
  if (state->removeFirst != 0 && node != nullptr) {
    // Records before the range are skipped. Records past it return kStatusItemNotFound, which
    // AppendChunk's loop turns back into kOk.
    if (node->recordNumber < state->removeFirst) return kOk;
    if (node->recordNumber > state->removeLast) return kStatusItemNotFound;
  }
  // Row appends drop source definitions; FitIntoCell writes the cell's definition instead.
  if (signature == CDPABDEFINITION && state->action == kActionAppendRow) return kOk;

  // Records are changed in copies: the source may be the list the running
  // rewrite copies from.
  std::vector<char> copy(record, record + length);
  bool written = false;
  ZarnoStatus status = kOk;
  if (state->requestedDefinitionId != 0) {
    status = TranslateIds(run, &copy, signature, &written);
    // A definition written under a new id ends the record here.
    if (status != kOk || written) return status;
  }
  if (state->action == kActionAppendResource) {
    const char *properties = state->propertyString;
    // Resource appends take the image size from ImageWidth= and ImageHeight= of the property
    // string.
    if (signature == CDIMAGEHEADER && copy.size() >= 12 && properties != nullptr) {
      const std::string width = ColumnValue(properties, "ImageWidth=");
      const std::string height = ColumnValue(properties, "ImageHeight=");
      if (!width.empty()) WriteU16(copy.data(), 8, static_cast<uint16_t>(LeadingWhole(width.c_str())));
      if (!height.empty()) WriteU16(copy.data(), 10, static_cast<uint16_t>(LeadingWhole(height.c_str())));
    } else if (signature == CDGRAPHIC && copy.size() >= 26) {
      copy[24] = 1;
      if (strncasecmp(ColumnValue(properties, "WrapText=").c_str(), "WRAP", 4) == 0) copy[25] = static_cast<char>(copy[25] | 0x02);
    }
  }
  const bool isCell = IsTableCellSignature(signature);
  if (state->action == kActionAppendRow && isCell && copy.size() >= kCellRowSpan + 1) {
    // Merged cells and cells spanning several rows refuse a row append with kErrorBadArgument.
    if ((ReadU8(copy.data(), kCellFlags) & kCellMerged) != 0 || ReadU8(copy.data(), kCellRowSpan) > 1) {
      state->writer.errorCode = kErrorBadArgument;
      return kStatusArgument;
    }
    if (state->word3 == 0) PrepareTemplateCell(state, &copy);
  }
  bool referenceWent = false;
  if (TemplateRow(state)) {
    // Records inside nested tables are dropped by depth. Each cell passes one paragraph, one
    // reference and one text, the text being replaced by the column's content. Every other record
    // except cell records is dropped.
    uint32_t &nesting = state->appendWorkFields[kWorkNesting];
    uint32_t &cellFlags = state->appendWorkFields[kWorkCellFlags];
    if (IsTableBeginSignature(signature)) {
      ++nesting;
      return kOk;
    }
    if (IsTableEndSignature(signature)) {
      if (nesting > 0) --nesting;
      return kOk;
    }
    if (nesting > 0) return kOk;
    if (signature == CDPARAGRAPH) {
      if ((cellFlags & kCellParagraphDue) == 0) return kOk;
      cellFlags &= ~kCellParagraphDue;
    } else if (signature == CDPABREFERENCE) {
      if ((cellFlags & kCellReferenceDue) == 0) return kOk;
      cellFlags &= ~kCellReferenceDue;
      // After this reference is written, an empty text in the item's default text format follows
      // it.
      referenceWent = true;
    } else if (signature == CDTEXT) {
      if ((cellFlags & kCellTextDue) == 0) return kOk;
      cellFlags &= ~kCellTextDue;
      return WriteTemplateCell(state, copy.data(), static_cast<uint32_t>(copy.size()));
    } else if (!isCell) {
      return kOk;
    }
  }
  status = FitIntoCell(run, &copy, signature, &written);
  if (status != kOk || written) return status;

  // Field records are gathered only when the chunk has a state of its own.
  if (ForeignSource(state) && state->chunk != nullptr && state->chunk->state != nullptr) {
    bool taken = false;
    status = CaptureFieldRecord(state, &run->field, copy.data(), signature, static_cast<uint32_t>(copy.size()), &taken);
    if (status != kOk || taken) return status;
  }
  if (ForeignSource(state)) {
    std::vector<char> changed;
    if (RemapTextRecord(state->session, copy.data(), signature, static_cast<uint32_t>(copy.size()), &changed)) {
      copy.swap(changed);
    }
    if (signature == CDBEGIN && copy.size() >= CDBeginEndLayout::kSize) {
      state->appendWorkFields[kWorkBracketed] = ReadU16(copy.data(), CDBeginEndLayout::kBracketedSignature);
    }
    if (RefersToLinkTable(copy.data(), signature, static_cast<uint32_t>(copy.size()))) {
      // Records naming the link table are rewritten from the carry's source note, or else from the
      // state's source note.
      status = WriteEmbeddedLink(run->carry.sourceNote != 0 ? run->carry.sourceNote : state->sourceNote, run->links,
                                 copy.data(), signature, static_cast<uint32_t>(copy.size()), &state->writer);
      // A broken reference drops the record; the append goes on.
      return status == kStatusItemNotFound ? kOk : status;
    }
    // Objects and attachments are carried only when the source note differs from the target note.
    if (run->carryFiles) {
      std::vector<char> carried;
      status = CarryNoteFiles(&run->carry, copy.data(), signature, static_cast<uint32_t>(copy.size()), &carried);
      if (status != kOk) return status;
      copy.swap(carried);
    }
  }
  status = Write(state, copy.data(), signature, copy.size());
  if (status == kOk && referenceWent) {
    ZarnoRTItem *item = ItemOf(state);
    if (item != nullptr && item->context != nullptr) {
      status = GenerateCDText("", 0, item->context->defaultTextRecord, &state->writer);
    }
  }
  return status;
}

namespace corvel {
namespace {

// Where a copy of the records state->removeFirst to removeLast of the item's
// own records starts: the first node of the range when the records are
// numbered in list order (the copy then stops past the range), else the
// list's first node (the copy walks the whole list and takes the range).
CDRecordNode *FirstNodeOfRange(ChunkProcessState *state, BodyContext *body) {
  // The index is rebuilt on first use or when the list's first node has changed. The list counts
  // as ordered only if record numbers strictly rise.
  if (!state->rangeIndexBuilt || state->rangeIndex.empty() || state->rangeIndex.front() != body->firstNode) {
    state->rangeIndexBuilt = true;
    state->rangeIndexOrdered = true;
    state->rangeIndex.clear();
    for (CDRecordNode *node = body->firstNode; node != nullptr; node = node->next) {
      if (!state->rangeIndex.empty() && node->recordNumber <= state->rangeIndex.back()->recordNumber)
        state->rangeIndexOrdered = false;
      state->rangeIndex.push_back(node);
    }
  }
  if (!state->rangeIndexOrdered) return body->firstNode;
  // For example, with records numbered 1, 2, 3 and 5 and removeFirst at 4, the copy starts at 5.
  // Null, when every record lies below the range, copies nothing.
  auto found = std::lower_bound(state->rangeIndex.begin(), state->rangeIndex.end(), state->removeFirst,
                                [](const CDRecordNode *node, uint32_t number) { return node->recordNumber < number; });
  return found != state->rangeIndex.end() ? *found : nullptr;
}

}  // namespace
}  // namespace corvel

ZarnoStatus AppendChunk(ZarnoRTChunk *sourceChunk, ChunkProcessState *state, uint16_t highestId) {
  if (state == nullptr) return kStatusBadDefinition;
  // The record counter and current node are restored before return, so the outer rewrite carries
  // on where it was.
  const uint32_t savedNumber = state->recordNumber;
  CDRecordNode *const savedNode = state->currentNode;
  state->requestedDefinitionId = 0;
  Source source;
  ZarnoRTItem *target = ItemOf(state);
  // "$Fonts" as it was, for an append given up. The rows of a sort are the
  // item's own records: no font table is merged and no face added, and a
  // snapshot would walk every item of the note once per row, so that a long
  // table's sort would grow with its rows times its items.
  std::optional<FontTableSnapshot> fonts;
  if (state->action != kActionSortRows) fonts.emplace(target != nullptr ? target->noteHandle : 0);
  ZarnoStatus status = OpenSource(state, sourceChunk, highestId, &source);
  // An unknown action appends nothing and still succeeds.
  if (status == kStatusNothingDone) return kOk;
  if (TemplateRow(state)) {
    // The template row filter starts with every flag due and no nesting.
    state->appendWorkFields[kWorkCellFlags] = kCellFlagsAll;
    state->appendWorkFields[kWorkNesting] = 0;
  }
  state->sourceDatabase = source.database;
  state->sourceNote = source.note;
  // On failure, the owned note is closed, the font table restored and the remap ended.
  if (status != kOk) {
    if (source.ownNote && source.note != 0) NotesCloseNote(source.note);
    if (fonts) fonts->Restore();
    EndFontRemap(state);
    return status;
  }

  AppendRun run;
  run.state = state;
  run.carry.sourceNote = source.note;
  run.carry.targetNote = target != nullptr ? target->noteHandle : 0;
  run.carry.targetItemName = target != nullptr ? target->itemName : nullptr;
  // Files are carried only into another note.
  run.carryFiles = source.note != run.carry.targetNote;
  run.links = state->action == kActionAppendSubformBody || state->action == kActionAppendFormBody ||
                      state->action == kActionAppendPageBody
                  ? LinkTableChoice::kFormLinks
                  : LinkTableChoice::kLinksFirst;

  // The source's records: the target's own list when it appends itself.
  const bool itself = target != nullptr && source.database == target->databaseHandle &&
                      source.note == target->noteHandle && source.itemName != nullptr && target->itemName != nullptr &&
                      strcasecmp(source.itemName, target->itemName) == 0;
  BodyContext *body = nullptr;
  bool ownBody = false;
  if (itself) {
    // An append of the item to itself reads the cached records, building and caching them when
    // missing. That list is not released here.
    body = CachedBodyOf(state);
    if (body == nullptr && target->context != nullptr) {
      target->context->cachedBody = StoreItemsAndRecords(target, 0, 0, nullptr, 0, 0, 0, nullptr, &status);
      body = target->context->cachedBody;
    }
  } else {
    // A foreign item's records are read fresh, then released and deleted after the loop.
    body = StoreItemsAndRecords(target, 0, 0, nullptr, 0, 0, source.note, source.itemName, &status);
    ownBody = body != nullptr;
  }
  if (body == nullptr && status == kOk) status = kStatusArgument;

  // The outer run is saved so a nested append restores it when done.
  AppendRun *const outer = t_run;
  t_run = &run;
  state->previousSignature = 0;
  CDRecordNode *first = body != nullptr ? body->firstNode : nullptr;
  // A range is used only when the item appends its own records while modifying.
  const bool range = itself && state->removeFirst != 0 && state->modifying != 0;
  if (range) {
    first = FirstNodeOfRange(state, body);
    // The signature before the range stands as the previous one, as if the copy had reached it in
    // order.
    if (first != nullptr && first->previous != nullptr) state->previousSignature = first->previous->signature;
  }
  for (CDRecordNode *node = first; node != nullptr && status == kOk; node = node->next) {
    // An ordered list stops past the range; an unordered one walks every record and relies on the
    // per-record skip.
    if (range && state->rangeIndexOrdered && node->recordNumber > state->removeLast) break;
    run.node = node;
    const uint16_t signature = node->signature;
    const bool opens = IsTableBeginSignature(signature);
    const bool closes = IsTableEndSignature(signature);
    // When not modifying, the table level follows the source's tables: raised before a table's
    // opening record, lowered after its closing one, and kept within 0 and kMaxTableLevel.
    if (state->modifying == 0 && opens && state->writer.tableLevel < kMaxTableLevel) ++state->writer.tableLevel;
    status = AppendChunk_OneCDRecord(node->data, signature, node->length, state);
    // End-of-range statuses do not end the loop with an error.
    if (status == kStatusItemNotFound || status == kStatusRecordsEnd) status = kOk;
    if (state->modifying == 0 && closes && state->writer.tableLevel > 0) --state->writer.tableLevel;
    state->previousSignature = signature;
  }
  // A field still being gathered is finished only after a successful loop.
  if (status == kOk && ForeignSource(state)) status = EndFieldCapture(state, &run.field);
  t_run = outer;
  if (ownBody) {
    ReleaseItemsRecords(state->session, body);
    delete body;
  }
  // A section target writes the current definition, if it changed, and then the current reference.
  if (status == kOk && TargetTypeOfChunk(state) == kTargetSection) {
    if (state->definitionChanged != 0) status = WriteCurrentDefinition(state);
    if (status == kOk) status = WriteCurrentReference(state);
  }
  if (status != kOk) {
    // The rewrite is given up: the target note loses what this append added.
    UndoCarryOver(&run.carry);
    UndoFieldCapture(&run.field);
    if (fonts) fonts->Restore();
    // The target item's font table is set up again after a failed append.
    if (target != nullptr) target->InitialFontTable();
  }
  if (source.ownNote) NotesCloseNote(source.note);
  EndFontRemap(state);
  state->recordNumber = savedNumber;
  state->currentNode = savedNode;
  return status;
}
