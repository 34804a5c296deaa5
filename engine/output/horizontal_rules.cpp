// Horizontal rules (0xFFC9): width, height, alignment of their paragraph,
// shading and colour.
#include <cstring>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/color_string.h"
#include "corvel/xml_stack.h"
#include "corvel/xml_writers.h"
#include "output_internal.h"
#include "paragraph_support.h"
#include "text_escape.h"

namespace corvel {

namespace {

// Horizontal rule: DWORD 4 flags, WORD 8 width (twips, or percent with
// kRuleWidthPercent), WORD 10 height in twips, WORD 12 palette colour.
constexpr size_t kRuleFlags = 4;
constexpr size_t kRuleWidth = 8;
constexpr size_t kRuleHeight = 10;
constexpr size_t kRuleColor = 12;
constexpr uint32_t kRuleWidthPercent = 0x4;
constexpr uint32_t kRuleNoShade = 0x8;

// The justification of the paragraph the rule stands in; -1 when its
// definition cannot be found.
int Justification(const CDRecordNode *rule) {
  const CDRecordNode *reference = rule->previous;
  while (reference != nullptr && reference->signature != CDPABREFERENCE) reference = reference->previous;
  if (reference == nullptr) return -1;
  uint16_t id = NodeWord(reference, CDPabReferenceLayout::kId);
  for (const CDRecordNode *record = reference->previous; record != nullptr; record = record->previous) {
    if (record->signature == CDPABDEFINITION && NodeWord(record, CDPabDefinitionLayout::kId) == id)
      return NodeWord(record, CDPabDefinitionLayout::kJustification);
  }
  return -1;
}

}  // namespace

ZarnoStatus ProcessXMLHorizontalRule(XMLGenerationContext *context) {
  if (context == nullptr) return kStatusArgument;
  const CDRecordNode *rule = context->currentRecord;
  if (rule == nullptr) return 0;
  uint32_t flags = rule->data != nullptr && rule->length >= kRuleFlags + 4 ? ReadU32(rule->data, kRuleFlags) : 0;
  unsigned width = NodeWord(rule, kRuleWidth);
  unsigned height = NodeWord(rule, kRuleHeight);
  // A rule cannot stand inside a p element: a browser would end the p there
  // and take our later "</p>" for a stray one. The paragraph ends first
  // (never from inside a table cell opened within it).
  if ((context->tableOptions & kTableUsePTags) != 0 && TagOnXMLStack(context, 0, "</p>", 0)) {
    PopXMLStack(context, 0, "</p>", 1, 1, 0, 0, 1);
  }
  AppendOutputText(context, "<hr");
  if ((flags & kRuleWidthPercent) != 0) {
    AppendOutputFormat(context, " width=\"%u%%\"", width);
  } else {
    AppendOutputFormat(context, " width=\"%u\"", width * 96 / 1440);
  }
  AppendOutputFormat(context, " size=\"%u\"", height * 96 / 1440);
  switch (Justification(rule)) {
    case 0: AppendOutputText(context, " align='left'"); break;
    case 1: AppendOutputText(context, " align='right'"); break;
    case 3: AppendOutputText(context, " align='center'"); break;
    default: break;
  }
  bool html = context->outputKind == kOutputHTML;
  // XHTML and the XML vocabulary are read as XML: no attribute without value.
  if ((flags & kRuleNoShade) != 0) AppendOutputText(context, html ? " noshade" : " noshade=\"noshade\"");
  char color[kColorStringSize];
  CalculateColorString(NodeWord(rule, kRuleColor), color, kColorFormRgb, sizeof color);
  AppendOutputText(context, " style=\"color: ");
  AppendAttributeValue(context, color);
  AppendOutputText(context, ";\"");
  AppendOutputText(context, html ? ">" : " />");
  return context->outputStatus;
}

}  // namespace corvel
