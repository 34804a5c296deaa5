// Records of the paragraph, list, section and style-sheet tests, laid out
// with the byte helpers as the platform stores them, and a small walk that
// hands them to their writers the way the record walk does.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/html_text.h"
#include "corvel/xml_stack.h"
#include "corvel/xml_writers.h"
#include "output_test_support.h"

namespace writer_test {

// A record node of `length` bytes (zero-filled) with its header: the word
// form (signature, length) for signatures from 0xFF00, else the byte form
// (signature byte, length byte). Owns its data.
inline CDRecordNode *Record(uint16_t signature, uint32_t length) {
  CDRecordNode *node = new CDRecordNode;
  node->signature = signature;
  node->length = length;
  // Room for the signature even in a record cut shorter than it; the
  // writers only read `length` bytes.
  node->data = new char[length + 2]();
  if (signature >= 0xFF00) {
    if (length >= 2) corvel::WriteU16(node->data, 0, signature);
    if (length >= 4) corvel::WriteU16(node->data, 2, static_cast<uint16_t>(length));
  } else {
    corvel::WriteU8(node->data, 0, static_cast<uint8_t>(signature));
    if (length >= 2) corvel::WriteU8(node->data, 1, static_cast<uint8_t>(length));
  }
  node->flags = corvel::kNodeOwnsData;
  return node;
}

struct Definition {
  uint16_t id = 1;
  uint16_t justification = 0;
  uint16_t lineSpacing = 0;
  uint16_t spacingBefore = 0;
  uint16_t spacingAfter = 0;
  uint16_t leftMargin = 1440;
  uint16_t rightMargin = 0;
  uint16_t firstLine = 1440;  // 0: the left margin
  uint16_t flags = 0;
  uint16_t flags2 = 0;
  uint16_t extension[6] = {};  // left offset, left %, first-line offset, first-line %, right offset, right %
};

inline CDRecordNode *PabDefinition(const Definition &d) {
  using L = corvel::CDPabDefinitionLayout;
  CDRecordNode *node = Record(CDPABDEFINITION, L::kSize);
  corvel::WriteU16(node->data, L::kId, d.id);
  corvel::WriteU16(node->data, L::kJustification, d.justification);
  corvel::WriteU16(node->data, L::kLineSpacing, d.lineSpacing);
  corvel::WriteU16(node->data, L::kSpacingAbove, d.spacingBefore);
  corvel::WriteU16(node->data, L::kSpacingBelow, d.spacingAfter);
  corvel::WriteU16(node->data, L::kLeftMargin, d.leftMargin);
  corvel::WriteU16(node->data, L::kRightMargin, d.rightMargin);
  corvel::WriteU16(node->data, L::kFirstLineLeftMargin, d.firstLine != 0 ? d.firstLine : d.leftMargin);
  corvel::WriteU16(node->data, L::kFlags, d.flags);
  corvel::WriteU16(node->data, L::kFlags2, d.flags2);
  for (size_t i = 0; i < 6; ++i) corvel::WriteU16(node->data, L::kExtensionWords + 2 * i, d.extension[i]);
  return node;
}

inline CDRecordNode *PabReference(uint16_t id) {
  CDRecordNode *node = Record(CDPABREFERENCE, corvel::CDPabReferenceLayout::kSize);
  corvel::WriteU16(node->data, corvel::CDPabReferenceLayout::kId, id);
  return node;
}

inline CDRecordNode *Paragraph() { return Record(CDPARAGRAPH, 2); }

inline CDRecordNode *Text(const std::string &lmbcs, uint8_t face = 1, uint8_t attributes = 0, uint8_t color = 0,
                          uint8_t size = 10) {
  const uint8_t font[4] = {face, attributes, color, size};
  return output_test::TextRecord(lmbcs, font);
}

// The skip switch (0xFF68): WORD 6 flags.
inline CDRecordNode *SkipSwitch(bool on) {
  CDRecordNode *node = Record(0xFF68, 8);
  corvel::WriteU16(node->data, 6, on ? 1 : 0);
  return node;
}

// Section bar: DWORD 4 flags, the title from 14 and one byte after it.
inline CDRecordNode *SectionBar(const std::string &lmbcsTitle, uint32_t flags) {
  CDRecordNode *node = Record(CDBAR, static_cast<uint32_t>(14 + lmbcsTitle.size() + 1));
  corvel::WriteU32(node->data, 4, flags);
  std::memcpy(node->data + 14, lmbcsTitle.data(), lmbcsTitle.size());
  return node;
}

inline CDRecordNode *HorizontalRule(uint32_t flags, uint16_t width, uint16_t height, uint16_t color) {
  CDRecordNode *node = Record(0xFFC9, 20);
  corvel::WriteU32(node->data, 4, flags);
  corvel::WriteU16(node->data, 8, width);
  corvel::WriteU16(node->data, 10, height);
  corvel::WriteU16(node->data, 12, color);
  return node;
}

// Anchor: WORD 4 the name's length, the name from byte 10.
inline CDRecordNode *Anchor(const std::string &lmbcsName) {
  CDRecordNode *node = Record(0xFFCB, static_cast<uint32_t>(10 + lmbcsName.size()));
  corvel::WriteU16(node->data, 4, static_cast<uint16_t>(lmbcsName.size()));
  std::memcpy(node->data + 10, lmbcsName.data(), lmbcsName.size());
  return node;
}

inline CDRecordNode *TableBegin() { return Record(CDTABLEBEGIN, 16); }
inline CDRecordNode *TableEnd() { return Record(CDTABLEEND, 4); }

// A table cell with its 2-bit border byte, or (flag 0x2) the 4-bit border
// word, in the order left, right, top, bottom.
inline CDRecordNode *TableCell(uint8_t column, const uint16_t widths[4], bool wide, uint16_t rightMargin = 0) {
  using L = corvel::CDTableCellLayout;
  CDRecordNode *node = Record(CDTABLECELL, L::kSize);
  corvel::WriteU8(node->data, L::kColumn, column);
  corvel::WriteU16(node->data, L::kRightMargin, rightMargin);
  if (wide) {
    corvel::WriteU8(node->data, L::kFlags, 0x02);
    corvel::WriteU16(node->data, L::kBorderWord,
                     static_cast<uint16_t>(widths[0] | widths[1] << 4 | widths[2] << 8 | widths[3] << 12));
  } else {
    corvel::WriteU8(node->data, L::kBorderByte,
                    static_cast<uint8_t>(widths[0] | widths[1] << 2 | widths[2] << 4 | widths[3] << 6));
  }
  return node;
}

// Hide-when formula record: WORD 4 the definition id, the compiled formula
// from byte 14.
inline CDRecordNode *HideFormula(uint16_t id, const std::string &compiled) {
  CDRecordNode *node = Record(CDPABHIDE, static_cast<uint32_t>(14 + compiled.size()));
  corvel::WriteU16(node->data, 4, id);
  std::memcpy(node->data + 14, compiled.data(), compiled.size());
  return node;
}

// Fills the context's table of paragraph definitions from the records, as the
// engine does before a walk.
inline void CollectDefinitions(XMLGenerationContext *context, const std::vector<CDRecordNode *> &records) {
  uint16_t count = 0;
  for (CDRecordNode *record : records) {
    if (record->signature == CDPABDEFINITION && count < 255) context->paragraphDefinitions[++count] = record;
  }
  context->paragraphDefinitionCount = count;
}

// Hands each record of the list to its writer as the record walk does and
// closes what is left open at the end. With `prologue` the style sheet, head
// part and body tag come first. Returns the first non-zero status.
inline ZarnoStatus Walk(XMLGenerationContext *context, const std::vector<CDRecordNode *> &records,
                        bool prologue = false) {
  output_test::LinkRecords(records);
  CollectDefinitions(context, records);
  context->currentRecord = records.empty() ? nullptr : records.front();
  context->lastRecord = records.empty() ? nullptr : records.back();
  // The font in force before any text, as the prologue leaves it.
  const uint8_t defaultFont[4] = {1, 0, 0, 10};
  std::memcpy(context->currentFontID, defaultFont, 4);
  ZarnoStatus status = 0;
  if (prologue) status = corvel::ProcessXMLPrologue(context);
  while (status == 0 && context->currentRecord != nullptr) {
    CDRecordNode *record = context->currentRecord;
    switch (record->signature) {
      case CDPARAGRAPH: status = corvel::ProcessXMLParagraph(context); break;
      case CDPABREFERENCE: status = corvel::ProcessXMLParagraphStart(context); break;
      case 0xFF68: status = corvel::ProcessXMLSkipSwitch(context); break;
      case CDBAR: status = corvel::ProcessXMLSection(context); break;
      case 0xFFC9: status = corvel::ProcessXMLHorizontalRule(context); break;
      case 0xFFCB: status = corvel::ProcessXMLAnchor(context); break;
      case CDTEXT:
      case CDRTLTEXT:
        if (context->paragraphPending) {
          context->paragraphPending = false;
          corvel::AppendOutputText(context, context->outputKind == kOutputHTML ? "<br>" : "<br />");
        }
        status = ProcessXMLText(context, 0);
        continue;  // the run writer moved past its records
      default: break;
    }
    if (context->currentRecord != nullptr) context->currentRecord = context->currentRecord->next;
  }
  PopXMLStackToPointToBuffer(context, 0, nullptr, nullptr, 0);
  return status != 0 ? status : context->outputStatus;
}

// Counts the occurrences of a text.
inline size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace writer_test
