// Paragraphs in the walk: the paragraph record, the paragraph-definition
// reference that closes the previous paragraph's block, list item or list and
// opens the new paragraph's container, the step before a table, and the test
// whether the first paragraph of a table cell needs a block.
#include <strings.h>

#include <cstring>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/cd_records.h"
#include "corvel/html_text.h"
#include "corvel/session.h"
#include "corvel/xml_stack.h"
#include "corvel/xml_style_rules.h"
#include "corvel/xml_writers.h"
#include "paragraph_support.h"
#include "text_escape.h"
#include "walk_internal.h"

namespace corvel {

namespace {

constexpr uint16_t kPabFormulaReference = 188;

// What lies just before a reference: whether looking back over the records
// that carry no content reaches another reference, and whether a paragraph
// record was passed on the way (an empty paragraph).
struct LookBack {
  bool reachedReference = false;
  bool paragraphPassed = false;
};

LookBack LookBackFrom(const CDRecordNode *reference) {
  LookBack result;
  for (const CDRecordNode *record = reference->previous; record != nullptr; record = record->previous) {
    uint16_t signature = record->signature;
    if (signature == CDPARAGRAPH) {
      result.paragraphPassed = true;
    } else if (signature == CDPABREFERENCE) {
      result.reachedReference = true;
      break;
    } else if (!(signature == CDSKIPSWITCH || signature == CDPABDEFINITION || signature == CDSTYLENAME ||
                 signature == kPabFormulaReference ||
                 (IsTextSignature(signature) && record->length == CDTextLayout::kSize))) {
      break;
    }
  }
  return result;
}

const XMLStackEntry *TopmostEntry(const XMLGenerationContext *context, const char *closing) {
  for (const XMLStackEntry *entry = context->closingTags; entry != nullptr; entry = entry->next) {
    if (entry->closingText != nullptr && std::strcmp(entry->closingText, closing) == 0) return entry;
  }
  return nullptr;
}

bool TopmostDivHasID(const XMLGenerationContext *context) {
  const XMLStackEntry *entry = TopmostEntry(context, "</div>");
  return entry != nullptr && entry->id != 0;
}

// Blocks that tabbed tables and CSS sections keep open are not closed by the
// paragraphs inside them.
bool KeepsBlocksOpen(XMLGenerationContext *context, const CDRecordNode *reference) {
  if ((context->layoutOptions & kLayoutTabbedTablesInCSS) != 0) {
    int level = TableLevelIndex(context);
    if (level >= 0 && context->tabbedTable[level] && TopmostDivHasID(context) &&
        TagOnXMLStack(context, 0, "</td>", 0)) {
      for (const CDRecordNode *record = reference->previous; record != nullptr && record->signature != CDPABREFERENCE;
           record = record->previous) {
        if (IsTableCellSignature(record->signature))
          return NodeByte(record, CDTableCellLayout::kColumn) == 0;
      }
    }
  }
  return (context->layoutOptions & kLayoutSectionsInCSS) != 0 && TopmostDivHasID(context);
}

// The whole output, nothing of it delivered yet, is exactly the text.
bool WholeOutputIs(const XMLGenerationContext *context, const char *text) {
  size_t length = std::strlen(text);
  return context->processedLength == 0 && context->translatedLength == 0 && OutputSize(context) == length &&
         std::memcmp(context->outputBuffer, text, length) == 0;
}

void CloseBlock(XMLGenerationContext *context, const CDRecordNode *reference, const char *closing, bool dropEmpty) {
  LookBack back = LookBackFrom(reference);
  if (back.reachedReference && back.paragraphPassed) AppendLineBreak(context);
  PopXMLStack(context, 0, closing, 1, 1, 0, 0, 1);
  if (dropEmpty && !back.paragraphPassed && WholeOutputIs(context, "<div></div>")) TruncateOutput(context, 0);
}

uint16_t Margin(const CDRecordNode *definition) {
  return NodeWord(definition, CDPabDefinitionLayout::kFirstLineLeftMargin);
}

// The output ends with the start tag of a list item: the empty paragraph's
// own item, which shows it already (a second, empty item would be read back
// as one more paragraph on every save from the browser).
bool OutputEndsWithItemStart(const XMLGenerationContext *context) {
  const size_t size = OutputSize(context);
  if (size == 0 || context->outputCursor[-1] != '>') return false;
  const char *start = context->outputCursor - size;
  for (const char *at = context->outputCursor - 1; at > start; --at) {
    if (at[-1] != '<') continue;
    return (at[0] == 'l' || at[0] == 'L') && (at[1] == 'i' || at[1] == 'I') && (at[2] == ' ' || at[2] == '>');
  }
  return false;
}

void CloseList(XMLGenerationContext *context, const CDRecordNode *reference, uint16_t mapped, const char *closing,
               bool numbered) {
  CDRecordNode *definition = FindListDefinitionOf(context, mapped);
  LookBack back = LookBackFrom(reference);
  // An empty paragraph shows as an empty item; where items are closed
  // (XHTML) the empty paragraph's own item is still open and already is one,
  // and an item inside it would not be a list item.
  if (back.reachedReference && back.paragraphPassed && !TagOnXMLStack(context, 0, "</li>", 1) &&
      !OutputEndsWithItemStart(context))
    AppendOutputText(context, "<li></li>");
  if (mapped == context->previousParagraphID) return;
  if (numbered && OutputEndsWith(context, "</table>", true)) return;
  // A paragraph outside any list ends every list still open, nested ones
  // included.
  if (definition == nullptr) {
    while (context->listDepth > 0 && (PopList(context, "</ol>") || PopList(context, "</ul>"))) {
    }
    return;
  }
  CDRecordNode *top = nullptr;
  if (context->listDepth > 0 && context->listDepth <= kMaxListDepth)
    top = context->listDefinitionStack[context->listDepth - 1];
  bool close = context->listDepth == 0 || definition == nullptr || top == nullptr;
  if (!close) close = numbered ? Margin(definition) < Margin(top) : Margin(definition) <= Margin(top);
  if (close) PopList(context, closing);
}

void CloseWhatThePreviousParagraphOpened(XMLGenerationContext *context, const CDRecordNode *reference,
                                         uint16_t mapped) {
  if (KeepsBlocksOpen(context, reference)) return;
  if (TagOnXMLStackBefore(context, 0, "</div>", "</p>", "</ol>", "</ul>")) {
    CloseBlock(context, reference, "</div>", true);
  } else if ((context->tableOptions & kTableUsePTags) != 0 &&
             TagOnXMLStackBefore(context, 0, "</p>", "</div>", "</ol>", "</ul>")) {
    CloseBlock(context, reference, "</p>", false);
  } else if (TagOnXMLStackBefore(context, 0, "</ol>", "</ul>", nullptr, nullptr)) {
    CloseList(context, reference, mapped, "</ol>", true);
  } else if (TagOnXMLStackBefore(context, 0, "</ul>", "</ol>", nullptr, nullptr)) {
    CloseList(context, reference, mapped, "</ul>", false);
  }
}

// A container is not wanted for the first paragraph of a document or of a
// table cell that needs none, nor for the paragraph that only carries a
// table.
bool ContainerWanted(XMLGenerationContext *context, const CDRecordNode *reference) {
  if ((context->generalOptions & kGeneralForceParagraphs) == 0) {
    const CDRecordNode *before = reference->previous;
    if (before != nullptr && before->signature == CDPABDEFINITION) before = before->previous;
    if (before != nullptr && before->signature == CDPARAGRAPH) before = before->previous;
    if (before != nullptr && before->signature == CDSKIPSWITCH) before = before->previous;
    if (before == nullptr) return false;
    if (IsTableCellSignature(before->signature) &&
        ((context->generalOptions & kGeneralStandardFontTags) != 0 ||
         FirstTablecellParagraphUseless(context, const_cast<CDRecordNode *>(before)) != 0 ||
         (NodeByte(before, CDTableCellLayout::kFlags) & 0x0C) != 0))
      return false;
  }
  // The paragraph that carries a table gets no container wherever it
  // stands: a table written inside a block (with a line break before it)
  // comes back from the browser as a paragraph of its own before the table.
  const CDRecordNode *next = reference->next;
  if (next != nullptr) {
    uint16_t signature = next->signature;
    if (signature == CDPRETABLE || signature == CDTABLEBEGIN) return false;
    if (signature == CDBEGIN) {
      uint16_t bracketed = BracketedSignature(next);
      if (bracketed == CDTABLEBEGIN || bracketed == CDNESTEDTABLEBEGIN || bracketed == CDPRETABLE) return false;
    }
  }
  return true;
}

// The alignment attribute of a block: not for the paragraph at the very start.
void AppendAlignment(XMLGenerationContext *context, const CDRecordNode *reference, const CDRecordNode *definition) {
  if (definition == nullptr) return;
  const CDRecordNode *before = reference->previous;
  if (before == nullptr || (before->signature == CDPABDEFINITION && before->previous == nullptr)) return;
  switch (NodeWord(definition, CDPabDefinitionLayout::kJustification)) {
    case 1: AppendOutputText(context, " align='right'"); break;
    case 3: AppendOutputText(context, " align='center'"); break;
    case 2: AppendOutputText(context, " align='justify'"); break;
    default: break;
  }
}

// The border declarations of the border record after the reference, " "
// first; empty when there is none.
void BorderText(XMLGenerationContext *context, const CDRecordNode *reference, char *text, size_t capacity) {
  text[0] = '\0';
  const CDRecordNode *next = reference->next;
  if (next == nullptr || next->signature != CDBORDER || next->data == nullptr) return;
  LSXLsiSession *session = context->session;
  session->textArea2[0] = '\0';
  if (CalculateXMLBorderString(reinterpret_cast<const uint8_t *>(next->data), next->length, context) != 0) return;
  if (std::strlen(session->textArea2) < 2) return;
  BoundedCopy(text, capacity, session->textArea2);
}

// A rule without its zero left margin (and the blank after it).
void WithoutZeroMargin(const char *rule, char *out, size_t capacity) {
  static const char kZero[] = "margin-left: 0.00in;";
  const char *margin = std::strstr(rule, "margin-left: ");
  if (margin == nullptr || std::strncmp(margin, kZero, sizeof kZero - 1) != 0) {
    BoundedCopy(out, capacity, rule);
    return;
  }
  BoundedCopyN(out, capacity, rule, static_cast<size_t>(margin - rule));
  const char *after = margin + sizeof kZero - 1;
  if (*after == ' ') ++after;
  BoundedAppend(out, capacity, after);
}

// Writes the opening of a paragraph's block with the paragraph's border as an
// inline style, remembers its closing tag and adds the alignment.
void OpenWithBorder(XMLGenerationContext *context, const CDRecordNode *reference, const CDRecordNode *definition,
                    const char *open, const char *closing) {
  char border[kTextAreaSize];
  BorderText(context, reference, border, sizeof border);
  if (border[0] == '\0') {
    AppendOutputText(context, open);
  } else {
    AppendPieces(context, {open, " style=\"", context->inlineBraceOpen, border, context->inlineBraceClose, "\""});
  }
  PushXMLStack(context, 0, closing);
  AppendAlignment(context, reference, definition);
}

// Opens the block of a paragraph that is no list paragraph. False when the
// paragraph got no container after all.
bool OpenBlock(XMLGenerationContext *context, const CDRecordNode *reference, uint16_t mapped,
               const CDRecordNode *definition) {
  bool usePTags = (context->tableOptions & kTableUsePTags) != 0;
  const char *open = usePTags ? "<p" : "<div";
  const char *closing = usePTags ? "</p>" : "</div>";
  const char *braceOpen = context->inlineBraceOpen;
  const char *braceClose = context->inlineBraceClose;
  char border[kTextAreaSize];

  if ((context->generalOptions & kGeneralStandardFontTags) != 0) {
    if (TagOnXMLStack(context, 0, "</p>", 0)) PopXMLStack(context, 0, "</p>", 1, 1, 0, 0, 0);
    const CDRecordNode *before = reference->previous;
    bool atStart = before == nullptr || (before->signature == CDPABDEFINITION && before->previous == nullptr);
    if (definition == nullptr || atStart) return true;
    switch (NodeWord(definition, CDPabDefinitionLayout::kJustification)) {
      case 1: AppendOutputText(context, "<div align='right'>"); PushXMLStack(context, 0, "</div>"); break;
      case 3: AppendOutputText(context, "<div align='center'>"); PushXMLStack(context, 0, "</div>"); break;
      case 2: AppendOutputText(context, "<div align='justify'>"); PushXMLStack(context, 0, "</div>"); break;
      default: AppendLineBreak(context); break;
    }
    return true;
  }

  if ((context->layoutOptions & kLayoutMoveStylesInline) == 0) {
    OpenWithBorder(context, reference, definition, open, closing);
    if ((context->tableOptions & kTableSuppressDivInfo) != 0) {
      AppendOutputText(context, ">");
    } else {
      AppendPieces(context, {" class=\"pabid", Decimal(mapped).text, "\">"});
    }
    return true;
  }

  const char *rule = InlineParagraphRule(context, mapped, definition);
  bool borderFollows = reference->next != nullptr && reference->next->signature == CDBORDER;
  if (IsEmptyParagraphRule(rule)) {
    if ((context->tableOptions & kTableAllowEmptyDivs) == 0 && !borderFollows) return false;
    OpenWithBorder(context, reference, definition, open, closing);
    AppendOutputText(context, ">");
    return true;
  }
  BorderText(context, reference, border, sizeof border);
  AppendPieces(context, {open, " style=\"", braceOpen});
  if (usePTags) {
    AppendOutputText(context, rule);
  } else {
    char trimmed[kRuleTextSize];
    WithoutZeroMargin(rule, trimmed, sizeof trimmed);
    AppendOutputText(context, trimmed);
  }
  AppendPieces(context, {border, braceClose, "\""});
  PushXMLStack(context, 0, closing);
  AppendAlignment(context, reference, definition);
  AppendOutputText(context, ">");
  return true;
}

// Passes over a hidden paragraph: its text and the records that belong to
// it, up to the next reference or the first record of another kind. Returns
// the last record passed over.
CDRecordNode *SkipHiddenParagraph(XMLGenerationContext *context, CDRecordNode *reference) {
  CDRecordNode *last = reference;
  const uint32_t lastNumber = corvel::LastRecordNumber(context);
  for (CDRecordNode *record = reference->next; record != nullptr && record->recordNumber <= lastNumber;
       record = record->next) {
    uint16_t signature = record->signature;
    bool belongs = IsTextSignature(signature) || signature == 0xFFE5 || signature == CDTEXTEFFECT ||
                   signature == CDTEXTCOLOR || signature == CDPARAGRAPH || signature == CDSKIPSWITCH;
    if ((signature == CDBEGIN || signature == CDEND) && IsTextSignature(BracketedSignature(record))) belongs = true;
    if (!belongs) break;
    last = record;
  }
  return last;
}

}  // namespace

ZarnoStatus ProcessXMLParagraph(XMLGenerationContext *context) {
  if (context == nullptr) return kStatusArgument;
  if (context->ignoreParagraphRecords == 0) context->paragraphPending = true;
  return 0;
}

ZarnoStatus ProcessXMLParagraphStart(XMLGenerationContext *context) {
  if (context == nullptr) return kStatusArgument;
  CDRecordNode *reference = context->currentRecord;
  if (reference == nullptr || context->ignoreParagraphRecords != 0) return 0;
  // 1. The definition in force.
  context->paragraphPending = false;
  context->previousDefinitionIndex = context->currentDefinitionIndex;
  uint16_t mapped = ConvertPABIDToMapping(context, NodeWord(reference, CDPabReferenceLayout::kId));
  context->currentDefinitionIndex = DefinitionIndexBefore(context, reference, mapped);
  CDRecordNode *definition = DefinitionAt(context, context->currentDefinitionIndex);
  // 2. Hide-when.
  if ((context->layoutOptions & kLayoutRespectHiddenFormulas) != 0 && definition != nullptr) {
    ZarnoStatus formulaStatus = 0;
    if (ParagraphHidden(context, definition, reference, &formulaStatus)) {
      context->currentRecord = SkipHiddenParagraph(context, reference);
      return formulaStatus;
    }
    if (formulaStatus != 0) return formulaStatus;
  }
  // 3. What the previous paragraph opened.
  CloseWhatThePreviousParagraphOpened(context, reference, mapped);
  // 4. The XML vocabulary: one par element per paragraph.
  if (context->outputKind == kOutputXML) {
    // A par element opened outside the table cell being written stays open.
    if (TagOnXMLStackBefore(context, 0, "</par>", "</tablecell>", "</tablerow>", "</table>"))
      PopXMLStack(context, 0, "</par>", 1, 1, 0, 0, 0);
    AppendOutputFormat(context, "<par def='%u'>", static_cast<unsigned>(mapped));
    PushXMLStack(context, 0, "</par>");
    context->previousParagraphID = mapped;
    return context->outputStatus;
  }
  // 5. HTML and XHTML.
  if ((context->generalOptions & kGeneralForceParagraphs) != 0) PopXMLStack(context, 0, "</p>", 1, 1, 0, 0, 0);
  bool wanted = ContainerWanted(context, reference);
  CDRecordNode *listDefinition = FindListDefinitionOf(context, mapped);
  if (listDefinition != nullptr) {
    WriteListParagraph(context, reference, mapped, listDefinition);
    context->lastParagraphUncontained = false;
  } else {
    bool contained = wanted && OpenBlock(context, reference, mapped, definition);
    context->lastParagraphUncontained = !contained;
  }
  // 6.
  context->previousParagraphID = mapped;
  return context->outputStatus;
}

ZarnoStatus ProcessXMLBeforeTable(XMLGenerationContext *context) {
  if (context == nullptr) return kStatusArgument;
  if (context->outputKind != kOutputHTML && context->outputKind != kOutputXHTML) return 0;
  if ((context->generalOptions & kGeneralStandardFontTags) != 0 && TagOnXMLStack(context, 0, "</p>", 0))
    PopXMLStack(context, 0, "</p>", 1, 1, 0, 0, 0);
  CDRecordNode *definition = DefinitionAt(context, context->currentDefinitionIndex);
  uint16_t justification = definition != nullptr ? NodeWord(definition, CDPabDefinitionLayout::kJustification) : 0;
  // A table in a list item's own paragraph stands in the item, where it
  // starts a line of its own: a break before it would come back from the
  // browser as one more line break in the item on every save.
  bool inItem = FindListDefinitionOf(context, context->previousParagraphID) != nullptr;
  bool breakWanted = !context->lastParagraphUncontained && !inItem &&
                     !OutputEndsWith(context, LineBreakTag(context), false);
  switch (justification) {
    case 1: AppendOutputText(context, "<div align='right'>"); PushXMLStack(context, 0, "</div>"); break;
    case 3: AppendOutputText(context, "<div align='center'>"); PushXMLStack(context, 0, "</div>"); break;
    case 2: AppendOutputText(context, "<div align='justify'>"); PushXMLStack(context, 0, "</div>"); break;
    default:
      if (breakWanted) AppendLineBreak(context);
      break;
  }
  return context->outputStatus;
}

}  // namespace corvel

int FirstTablecellParagraphUseless(XMLGenerationContext *context, CDRecordNode *cell) {
  if (context == nullptr || cell == nullptr || !corvel::IsTableCellSignature(cell->signature)) return 0;
  const CDRecordNode *definition = nullptr;
  for (const CDRecordNode *record = cell->next; record != nullptr; record = record->next) {
    if (record->signature == CDPABDEFINITION) {
      definition = record;
      break;
    }
    if (record->signature == CDPABREFERENCE) {
      // The nearest definition of the id before the reference, from the
      // context's table of definitions: a walk back over the item for every
      // cell would grow with the square of the table.
      uint16_t mapped = ConvertPABIDToMapping(context, corvel::NodeWord(record, corvel::CDPabReferenceLayout::kId));
      definition = corvel::DefinitionAt(context, corvel::DefinitionIndexBefore(context, record, mapped));
      break;
    }
  }
  if (definition == nullptr) return 1;
  corvel::ParagraphDefinitionFields d;
  corvel::ReadParagraphDefinition(definition, &d);
  if ((d.flags2 & corvel::kPab2LeftOffset) != 0 && d.extended && d.leftOffset <= 20) return 1;
  if ((d.flags2 & 0x100) != 0 && (d.flags2 & 0x400) != 0 && !d.IsList()) return 1;
  return 0;
}
