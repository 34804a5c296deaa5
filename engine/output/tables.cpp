// ProcessXMLTable: the table element of each table the walk meets, with its
// identity, width, border and direction attributes and its caption, the tab
// navigation of tabbed tables, the containers of accordion tables and the
// wrapper table of a stretch that starts inside a table. Rows and cells are
// opened by the cell steps (table_cells.cpp); the contents of the cells go to
// nested walks.
#include <cinttypes>
#include <string>
#include <vector>
#include <cstdlib>
#include <cstring>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/html_text.h"
#include "corvel/property_string.h"
#include "corvel/session.h"
#include "corvel/xml_stack.h"
#include "corvel/xml_writers.h"
#include "paragraph_support.h"
#include "table_writer.h"
#include "text_escape.h"
#include "walk_internal.h"

namespace {

using corvel::AttributeValue;
using corvel::HasAttribute;
using corvel::IdNameGaveId;
using corvel::NodeByte;
using corvel::NodeDWord;
using corvel::RemoveAttribute;
using corvel::NodeWord;
using corvel::TableWriterState;

// The table prefix record (0xFFFB).
struct PrefixLayout {
  static constexpr size_t kFlags = 4;       // DWORD
  static constexpr size_t kViewerType = 18; // BYTE
};
constexpr uint32_t kPrefixFitsWindow = 0x1 | 0x40;
constexpr uint8_t kViewerTabbed = 4;
constexpr uint8_t kViewerAccordion = 8;

// Flags word of the table begin record.
constexpr size_t kBeginFlags = 12;
constexpr uint16_t kBeginFitsWindow = 0x1;
constexpr uint16_t kBeginRightToLeft = 0x10;

bool IsTableRecord(uint16_t signature) {
  return corvel::IsTableBeginSignature(signature) || corvel::IsTableCellSignature(signature) ||
         corvel::IsTableEndSignature(signature) || signature == CDPRETABLE;
}

bool IsTextRecord(uint16_t signature) { return signature == CDTEXT || signature == CDRTLTEXT; }

// Takes an id-name record met before a table: its other text, the caption
// read out of it, and the record itself for the identity attributes.
void TakeIdName(TableWriterState *state, CDRecordNode *record, bool withCaption) {
  std::string other = corvel::IdNameOtherText(record);
  if (!other.empty()) {
    std::string caption;
    if (withCaption && AttributeValue(other, "Caption=", &caption) && !caption.empty()) {
      state->caption = caption;
      RemoveAttribute(&other, "Caption=");
    }
    state->other = other;
  }
  state->idName = record;
}

// The records before a table that belong to it: its id-name and border
// records and its prefix, found looking back from the record before `from`.
// The look stops at a prefix, a paragraph-definition reference or text.
void LookBackForTableRecords(TableWriterState *state, CDRecordNode *from) {
  for (CDRecordNode *record = from != nullptr ? from->previous : nullptr; record != nullptr;
       record = record->previous) {
    uint16_t signature = record->signature;
    if (signature == CDPRETABLE) {
      state->prefix = record;
      return;
    }
    if (signature == CDPABREFERENCE || IsTextRecord(signature) || IsTableRecord(signature)) return;
    if (signature == CDIDNAME && state->idName == nullptr) {
      TakeIdName(state, record, true);
    } else if (signature == CDBORDER && state->border == nullptr) {
      state->border = record;
    }
  }
}

// The border width of a cell's top side as the table's border attribute.
uint16_t TopBorderOf(const CDRecordNode *cell) { return corvel::ReadCellFields(cell).borders[0]; }

// Width in twips of a table that spans the window, and where it starts: the
// extent of all its rows, not of the first alone, so that a later row that
// reaches further gets no share past the whole. Not capped: the shares of a
// table wider than any cap would not add up to the whole.
uint16_t TableTwips(const corvel::TableCellIndex &cells, uint16_t *left) {
  *left = cells.left();
  return cells.right() > cells.left() ? static_cast<uint16_t>(cells.right() - cells.left()) : 0;
}

bool Sparse(const XMLGenerationContext *context) { return (context->tableOptions & corvel::kTableSparse) != 0; }
bool CSSBorders(const XMLGenerationContext *context) {
  return (context->generalOptions & corvel::kGeneralCSSBorders) != 0;
}

// The border attributes of the table element: the border width of its first
// cell, or with CSSBorders= the declarations of its border record.
void WriteTableBorders(XMLGenerationContext *context, const TableWriterState &state, CDRecordNode *begin) {
  if (Sparse(context)) return;
  if (!CSSBorders(context)) {
    if (HasAttribute(state.other, "border=")) return;
    CDRecordNode *first = begin != nullptr ? begin->next : nullptr;
    if (first == nullptr || !corvel::IsTableCellSignature(first->signature)) {
      corvel::AppendOutputText(context, " border='1'");
    } else {
      corvel::AppendOutputFormat(context, " border='%u'", static_cast<unsigned>(TopBorderOf(first)));
    }
    return;
  }
  if (!HasAttribute(state.other, "cellspacing=")) corvel::AppendOutputText(context, " cellspacing='0'");
  const char *borderText = "";
  if (state.border != nullptr && state.border->data != nullptr &&
      CalculateXMLBorderString(reinterpret_cast<const uint8_t *>(state.border->data), state.border->length,
                               context) == 0 &&
      context->session->textArea2[0] != '\0') {
    borderText = context->session->textArea2;
  }
  corvel::AppendOutputFormat(context, " style='%sborder-collapse: separate; %s%s'", context->inlineBraceOpen,
                             borderText, context->inlineBraceClose);
}

// The identity attributes of the table element: those of its id-name record
// (escaped as for any object) and its other attributes, or an automatic id
// when neither gave one (an element carries one id).
ZarnoStatus WriteTableIdentity(XMLGenerationContext *context, TableWriterState *state, bool autoId) {
  bool idWritten = false;
  if (state->idName != nullptr && state->idName->data != nullptr) {
    std::string attributes = state->other;
    ZarnoStatus status = CalculateXMLIDName(reinterpret_cast<const uint8_t *>(state->idName->data),
                                            state->idName->length, context, attributes.data());
    if (status == corvel::kStatusNoMemory) return status;
    idWritten = status == 0 && IdNameGaveId(state->idName, attributes.c_str());
  }
  if (!idWritten && autoId) {
    corvel::AppendOutputText(context, " id='");
    corvel::AppendTableIdBase(context, state->number);
    corvel::AppendOutput(context, "'", 1);
  }
  return context->outputStatus;
}

void WriteCaption(XMLGenerationContext *context, TableWriterState *state) {
  if (state->caption.empty()) return;
  corvel::AppendOutputText(context, "<caption>");
  CopyTranslatedText(context, state->caption.data(), state->caption.size(), nullptr, 1);
  corvel::AppendOutputText(context, "</caption>");
  state->caption.clear();
}

// The shown labels of the table that starts at the first table begin after
// `prefix`, at that table's own level.
std::vector<std::string> TabLabels(CDRecordNode *prefix) {
  std::vector<std::string> labels;
  CDRecordNode *record = prefix->next;
  while (record != nullptr && !corvel::IsTableBeginSignature(record->signature)) record = record->next;
  if (record == nullptr) return labels;
  int nesting = 0;
  for (record = record->next; record != nullptr; record = record->next) {
    if (corvel::IsTableBeginSignature(record->signature)) {
      ++nesting;
    } else if (corvel::IsTableEndSignature(record->signature)) {
      if (nesting == 0) break;
      --nesting;
    } else if (nesting == 0) {
      std::string label;
      if (corvel::ShownTableLabel(record, &label)) labels.push_back(label);
    }
  }
  return labels;
}

const char *OrDefault(const char *text, const char *fallback) {
  return text != nullptr && text[0] != '\0' ? text : fallback;
}

// The tab navigation of a tabbed table: a named anchor, then a list of the
// shown labels, each a link that switches to its tab.
void WriteTabNavigation(XMLGenerationContext *context, CDRecordNode *prefix) {
  int number = context->tableCount + 1;
  std::vector<std::string> labels = TabLabels(prefix);
  int count = static_cast<int>(labels.size());
  corvel::AppendOutputFormat(context, "<a name=\"ttbl%d\"></a><ul id=\"tabnav\">", number);
  for (int k = 1; k <= count; ++k) {
    corvel::AppendOutputFormat(context,
                               "<li class=\"tab%d\"><a href=\"#ttbl%d\" id='t%dlink%d' onClick=\"switchTab(%d, %d, "
                               "%d)\" ",
                               k, number, number, k, count, number, k);
    const char *text = k == 1 ? OrDefault(context->tabSelText, "#ffffcc") : OrDefault(context->tabNoSelText, "#333333");
    const char *background =
        k == 1 ? OrDefault(context->tabSelBackground, "#cccc99") : OrDefault(context->tabNoSelBackground, "#999966");
    corvel::AppendOutputText(context, "style=\"color: ");
    corvel::AppendAttributeValue(context, text);
    corvel::AppendOutputText(context, "; background: ");
    corvel::AppendAttributeValue(context, background);
    corvel::AppendOutputText(context, "\">");
    const std::string &label = labels[static_cast<size_t>(k - 1)];
    CopyTranslatedText(context, label.data(), label.size(), nullptr, 1);
    corvel::AppendOutputText(context, "</a></li>");
  }
  corvel::AppendOutputText(context, "</ul>");
}

void TakePrefix(XMLGenerationContext *context, TableWriterState *state, CDRecordNode *prefix) {
  state->prefix = prefix;
  size_t next = static_cast<size_t>(context->tableDepth) + 1;
  if (next >= corvel::kMaxTableDepth) return;
  uint8_t viewer = NodeByte(prefix, PrefixLayout::kViewerType);
  context->accordionTable[next] = viewer == kViewerAccordion && (context->scriptOptions & corvel::kScriptRico) != 0;
  bool tabbed = viewer == kViewerTabbed && (context->layoutOptions & corvel::kLayoutTabbedTablesInCSS) != 0 &&
                context->outputKind != kOutputXML;
  context->tabbedTable[next] = tabbed;
  if (tabbed) WriteTabNavigation(context, prefix);
}

bool FitsWindow(const XMLGenerationContext *context, const CDRecordNode *prefix, const CDRecordNode *begin) {
  if ((NodeWord(begin, kBeginFlags) & kBeginFitsWindow) != 0) return true;
  if (prefix != nullptr && (NodeDWord(prefix, PrefixLayout::kFlags) & kPrefixFitsWindow) != 0) return true;
  return context->tableFitsWindow;
}

// A paragraph left open before a table is closed first: a table may not
// stand inside a paragraph element.
void CloseParagraphBeforeTable(XMLGenerationContext *context) {
  if (TagOnXMLStackBefore(context, 0, "</p>", "</td>", "</th>", "</table>"))
    PopXMLStack(context, 0, "</p>", 1, 1, 0, 0, 0);
}

// A table written flat: its cells become paragraphs. Used for cells of a
// stretch that starts inside a table when no wrapper table is wanted (tables
// nested too deep the walk writes flat itself), and as the guard of the
// per-level state.
void WriteFlatCell(XMLGenerationContext *context, TableWriterState *state) {
  if (state->rowOpen && context->outputKind != kOutputPlainText) {
    corvel::AppendOutputText(context, corvel::LineBreakTag(context));
  }
  state->rowOpen = true;
  context->currentRecord = context->currentRecord->next;
}

ZarnoStatus StartTable(XMLGenerationContext *context, TableWriterState *state) {
  CDRecordNode *begin = context->currentRecord;
  state->firstTable = false;
  if (context->outputKind != kOutputXML) CloseParagraphBeforeTable(context);
  CDRecordNode *after = begin;
  if (TableAllHidden(context, &after) == 1) {
    context->currentRecord = after;
    state->started = true;
    state->finished = true;
    return 0;
  }
  state->started = true;
  state->begin = begin;
  state->paragraphID = context->previousParagraphID;
  state->definitionIndex = context->currentDefinitionIndex;
  if (static_cast<size_t>(context->tableDepth) + 1 >= corvel::kMaxTableDepth) {
    state->flat = true;
    context->currentRecord = begin->next;
    return 0;
  }
  context->tableDepth = static_cast<uint16_t>(context->tableDepth + 1);
  context->tableCount = static_cast<uint16_t>(context->tableCount + 1);
  state->number = context->tableCount;
  context->tableNumbers[context->tableDepth] = state->number;
  context->resumeRecord[context->tableDepth] = nullptr;
  context->resumeArmed[context->tableDepth] = false;
  state->cells.Build(begin);

  if (state->idName == nullptr || state->border == nullptr || state->prefix == nullptr)
    LookBackForTableRecords(state, begin);
  if (state->prefix == nullptr) state->prefix = context->tablePrefixRecord;
  context->tablePrefixRecord = state->prefix;

  state->dataTableKind = 0;
  std::string kind;
  if (AttributeValue(state->other, "CorvelDataTable=", &kind)) {
    long value = std::strtol(kind.c_str(), nullptr, 10);
    state->dataTableKind = value >= 0 && value <= 4 ? static_cast<uint16_t>(value) : 0;
    RemoveAttribute(&state->other, "CorvelDataTable=");
  }

  state->accordion = context->accordionTable[context->tableDepth] && context->outputKind != kOutputXML;
  if (state->accordion) {
    corvel::AppendOutputFormat(context, "<div id=\"accordionTblDiv%d\">", state->number);
    PushXMLStack(context, 0, "</div>");
    context->currentRecord = begin->next;
    return context->outputStatus;
  }

  corvel::AppendOutputText(context, "<table");
  context->tableFitsWindow = FitsWindow(context, state->prefix, begin);
  if (context->outputKind != kOutputXML) {
    ZarnoStatus status =
        WriteTableIdentity(context, state, (context->tableOptions & corvel::kTableAutoIdTables) != 0);
    if (status != 0) return status;
    if (context->tableFitsWindow && !HasAttribute(state->other, "width=")) corvel::AppendOutputText(context, " width='100%'");
  }
  context->tableTwips = context->tableFitsWindow ? TableTwips(state->cells, &state->left) : 0;
  state->fitsWindow = context->tableFitsWindow;
  state->twips = context->tableTwips;
  WriteTableBorders(context, *state, begin);
  if ((NodeWord(begin, kBeginFlags) & kBeginRightToLeft) != 0) {
    corvel::AppendOutputText(context, " dir='rtl'");
    context->forceDirection = true;
  } else if (context->forceDirection) {
    corvel::AppendOutputText(context, " dir='ltr'");
  }
  corvel::AppendOutput(context, ">", 1);
  PushXMLStack(context, 0, "</table>");
  WriteCaption(context, state);
  state->other.clear();
  state->idName = nullptr;
  state->border = nullptr;
  context->currentRecord = begin->next;
  return context->outputStatus;
}

// The table begin before a cell of a stretch that starts inside a table.
CDRecordNode *TableBeginBefore(CDRecordNode *cell) {
  int nesting = 0;
  for (CDRecordNode *record = cell->previous; record != nullptr; record = record->previous) {
    if (corvel::IsTableEndSignature(record->signature)) {
      ++nesting;
    } else if (corvel::IsTableBeginSignature(record->signature)) {
      if (nesting == 0) return record;
      --nesting;
    }
  }
  return nullptr;
}

// The wrapper table of a stretch that starts at a cell: the attributes of
// the table the cell belongs to, closed when its end is met or, when the
// stretch ends inside it, by the walk at the end of the generation.
ZarnoStatus StartWrapperTable(XMLGenerationContext *context, TableWriterState *state) {
  CDRecordNode *cell = context->currentRecord;
  state->firstTable = false;
  state->started = true;
  state->wrapper = true;
  CDRecordNode *begin = TableBeginBefore(cell);
  state->cells.Build(begin != nullptr ? begin : cell->previous);
  state->number = context->tableNumbers[0];
  state->fitsWindow = context->tableFitsWindow;
  state->twips = context->tableTwips;
  if (context->wrapperTableOpen) return 0;
  if (begin != nullptr) LookBackForTableRecords(state, begin);
  state->caption.clear();
  corvel::AppendOutputText(context, "<table");
  bool fits = begin != nullptr && FitsWindow(context, state->prefix, begin);
  context->tableFitsWindow = fits;
  if (context->outputKind != kOutputXML) {
    ZarnoStatus status = WriteTableIdentity(context, state, true);
    if (status != 0) return status;
    bool widthsWanted = !Sparse(context) || (context->tableOptions & corvel::kTableSparseWidths) != 0;
    if (fits && !HasAttribute(state->other, "width=") && widthsWanted)
      corvel::AppendOutputText(context, " width='100%'");
  }
  context->tableTwips = fits ? TableTwips(state->cells, &state->left) : 0;
  state->fitsWindow = context->tableFitsWindow;
  state->twips = context->tableTwips;
  WriteTableBorders(context, *state, begin);
  corvel::AppendOutput(context, ">", 1);
  context->wrapperTableOpen = true;
  state->other.clear();
  return context->outputStatus;
}

// The end of the table this call wrote. False when the table goes on: a
// spanning cell's contents ended at the table end and the walk resumes at
// the cells after the span.
bool EndTable(XMLGenerationContext *context, TableWriterState *state) {
  int level = corvel::TableLevelIndex(context);
  if (!state->flat && level >= 0 && context->resumeRecord[level] != nullptr && context->resumeArmed[level]) {
    context->currentRecord = context->resumeRecord[level];
    context->resumeRecord[level] = nullptr;
    context->resumeArmed[level] = false;
    return false;
  }
  CDRecordNode *end = context->currentRecord;
  if (state->flat) {
    // Nothing was opened.
  } else if (state->wrapper) {
    corvel::CloseOpenCell(context, state);
    if (context->wrapperTableOpen) {
      if (context->wrapperRowOpen) corvel::AppendOutputText(context, "</tr>");
      corvel::AppendOutputText(context, "</table>");
    }
    context->wrapperTableOpen = false;
    context->wrapperRowOpen = false;
  } else if (state->accordion) {
    corvel::CloseOpenCell(context, state);
    PopXMLStack(context, 0, "</div>", 1, 1, 0, 0, 0);
    corvel::AppendOutputFormat(context, "<script>{new Rico.Accordion( $('accordionTblDiv%d') );}</script>",
                               state->number);
  } else {
    corvel::CloseOpenCell(context, state);
    PopXMLStack(context, 0, "</table>", 1, 1, 0, 1, 0);
    context->previousParagraphID = state->paragraphID;
    context->currentDefinitionIndex = state->definitionIndex;
  }
  if (!state->flat && !state->wrapper && context->tableDepth > 0)
    context->tableDepth = static_cast<uint16_t>(context->tableDepth - 1);
  context->currentRecord = end->next;
  return true;
}

bool ConstructEnded(const XMLGenerationContext *context, uint16_t nestedDataType, uint16_t nestingLevel) {
  if (nestedDataType == 0 || nestingLevel == 0 || context->currentRecord == nullptr) return false;
  const CDRecordNode *before = context->currentRecord->previous;
  return before != nullptr && before->signature == CDEND && corvel::BracketedSignature(before) == nestedDataType;
}

}  // namespace

ZarnoStatus ProcessXMLTable(XMLGenerationContext *context, uint16_t nestedDataType, uint16_t nestingLevel) {
  if (context == nullptr) return corvel::kStatusArgument;
  TableWriterState state;
  state.entryDepth = context->tableDepth;
  const uint32_t lastNumber = corvel::LastRecordNumber(context);
  ZarnoStatus status = 0;
  while (status == 0 && context->currentRecord != nullptr && context->currentRecord->recordNumber <= lastNumber) {
    CDRecordNode *record = context->currentRecord;
    uint16_t signature = record->signature;
    if (signature == CDIDNAME && state.firstTable) {
      TakeIdName(&state, record, true);
      context->currentRecord = record->next;
    } else if (signature == CDPRETABLE && state.firstTable) {
      TakePrefix(context, &state, record);
      context->currentRecord = record->next;
    } else if (signature == CDBORDER && state.firstTable) {
      state.border = record;
      context->currentRecord = record->next;
    } else if (corvel::IsTableBeginSignature(signature)) {
      // A table begin after this call's table (or another table begun by a
      // record this call passed) belongs to a call of its own.
      if (!state.firstTable) return status;
      status = StartTable(context, &state);
      if (state.finished) return status;
    } else if (corvel::IsTableCellSignature(signature)) {
      if (state.firstTable) {
        if ((context->layoutOptions & corvel::kLayoutEncapsulateTable) != 0 || context->wrapperTableOpen) {
          status = StartWrapperTable(context, &state);
        } else {
          state.firstTable = false;
          state.started = true;
          state.flat = true;
        }
      }
      if (status == 0) {
        if (state.flat) {
          WriteFlatCell(context, &state);
        } else {
          status = corvel::WriteTableCell(context, &state);
        }
      }
    } else if (corvel::IsTableEndSignature(signature)) {
      if (state.firstTable) return status;  // the walk passes over a stray end
      if (EndTable(context, &state)) return context->outputStatus;
    } else if (state.firstTable) {
      // Records before the table starts are the caller's.
      return status;
    } else {
      // The contents of a cell, or of a flat table. An end bracket here
      // closes a construct inside the cell (a hotspot whose end the nested
      // walk stopped at): the nested walk passes it.
      status = ProcessXMLStream(context, nestedDataType, static_cast<uint16_t>(nestingLevel + 1), 0);
      if (status == 0 && ConstructEnded(context, nestedDataType, nestingLevel)) return 0;
      // A nested walk that stops at a record without passing it (an end of
      // a hotspot) must not hold the loop.
      if (context->currentRecord == record) context->currentRecord = record->next;
    }
    if (status == 0) status = context->outputStatus;
  }
  return status;
}
