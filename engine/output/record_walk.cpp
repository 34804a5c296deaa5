// The record writer of a generation: ProcessXMLStream walks one stretch of a
// chunk's records, hands each record to its writer by signature, walks the
// contents of brackets one level deeper, hands full buffers to the output
// stage and finishes the output at the end of the generation.
#include <strings.h>

#include <cinttypes>
#include <cstring>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/html_output_stage.h"
#include "corvel/html_text.h"
#include "corvel/property_string.h"
#include "corvel/xml_stack.h"
#include "corvel/xml_writers.h"
#include "attachment_links.h"
#include "graphics.h"
#include "output_internal.h"
#include "paragraph_support.h"
#include "table_writer.h"
#include "text_escape.h"
#include "walk_internal.h"

namespace {

// Signatures the walk knows that CDSignature does not name.
constexpr uint16_t kHotspotEnd = 0x7F;
constexpr uint16_t kLayerEnd = 0xB9;
constexpr uint16_t kHorizontalRule = 0xFFC9;

// Room the buffer must keep before the threshold for the record that pushes
// it over.
constexpr size_t kFlushMargin = 40;

bool OutputEndsWith(const XMLGenerationContext *context, const char *text) {
  size_t length = std::strlen(text);
  size_t size = corvel::OutputSize(context);
  return size >= length && std::memcmp(context->outputCursor - length, text, length) == 0;
}

void MoveNext(XMLGenerationContext *context) {
  if (context->currentRecord != nullptr) context->currentRecord = context->currentRecord->next;
}

// Records of a kind no writer handles: an element of their own in the XML
// vocabulary, nothing in HTML.
void WriteUnhandledRecord(XMLGenerationContext *context, uint16_t nestedDataType, uint16_t nestingLevel) {
  if (context->outputKind == kOutputXML) {
    corvel::AppendOutputFormat(context, "<CDRECORD signature='%" PRIu32 "' nesteddatatype='%" PRIu32
                                        "' nestinglevel='%d'/>",
                               static_cast<uint32_t>(context->currentRecord->signature),
                               static_cast<uint32_t>(nestedDataType), static_cast<int>(nestingLevel));
  }
  MoveNext(context);
}

// The signature named by a CDBEGIN or CDEND; 0 when the record is too short
// to name one.
uint16_t BracketedSignature(const CDRecordNode *record) {
  if (record == nullptr || record->data == nullptr || record->length < corvel::CDBeginEndLayout::kSize) return 0;
  return corvel::ReadU16(record->data, corvel::CDBeginEndLayout::kBracketedSignature);
}

// A nested walk has reached the end of its construct when the record before
// the current one is the end bracket that names it.
bool ConstructEnded(const XMLGenerationContext *context, uint16_t nestedDataType, uint16_t nestingLevel) {
  if (nestedDataType == 0 || nestingLevel == 0 || context->currentRecord == nullptr) return false;
  const CDRecordNode *before = context->currentRecord->previous;
  return before != nullptr && before->signature == CDEND && BracketedSignature(before) == nestedDataType;
}

// Records between a layer begin and its end never reach the output.
void SkipLayer(XMLGenerationContext *context, uint32_t lastNumber) {
  CDRecordNode *record = context->currentRecord->next;
  while (record != nullptr && record->recordNumber <= lastNumber && record->signature != kLayerEnd)
    record = record->next;
  if (record != nullptr && record->signature == kLayerEnd && record->recordNumber <= lastNumber) record = record->next;
  context->currentRecord = record;
}

// The contents of a table cell end at the next cell: the table writer armed
// the record its walk continues from.
void EndCellContents(XMLGenerationContext *context) {
  size_t depth = context->tableDepth;
  if (depth >= corvel::kResumeSlots) return;
  if (context->resumeRecord[depth] != nullptr && context->resumeArmed[depth]) {
    context->currentRecord = context->resumeRecord[depth];
    context->resumeRecord[depth] = nullptr;
    context->resumeArmed[depth] = false;
  }
}

// Whether a table met here is written flat: nested past the table levels,
// inside a table written flat, or where the walk has no room left for the
// table writer (one level) and its cells' walks (another).
bool TableWrittenFlat(const XMLGenerationContext *context, uint16_t nestingLevel) {
  return context->flatTableDepth > 0 || context->tableDepth >= corvel::kMaxTableNesting ||
         nestingLevel + 2 > corvel::kMaxWalkNesting;
}

// The records of a table written flat, taken by the walk in the order they
// come, so that no table, however deep, costs the walk a level: each cell
// starts a paragraph of the cell or block that holds the table, and so does
// what follows the table's end.
void WriteFlatTableRecord(XMLGenerationContext *context) {
  CDRecordNode *record = context->currentRecord;
  if (corvel::IsTableBeginSignature(record->signature)) {
    CDRecordNode *after = record;
    if (context->flatTableDepth == 0 && TableAllHidden(context, &after) == 1) {
      context->currentRecord = after;
      return;
    }
    ++context->flatTableDepth;
  } else if (corvel::IsTableCellSignature(record->signature)) {
    if (context->ignoreParagraphRecords == 0) context->paragraphPending = true;
  } else if (corvel::IsTableEndSignature(record->signature)) {
    if (context->flatTableDepth > 0) --context->flatTableDepth;
    if (context->ignoreParagraphRecords == 0) context->paragraphPending = true;
  }
  MoveNext(context);
}

bool PassthruSkipped(const XMLGenerationContext *context) {
  char value[8] = {};
  return ExtractProperty(context->optionText, "SkipPassthru=", value) != 0 && strcasecmp(value, "Yes") == 0;
}

// The closing pieces a top-level walk owes the output when the generation
// ends: the wrapper table of a stretch that started inside a table, and the
// font tag of a fragment.
void WriteFinishingPieces(XMLGenerationContext *context) {
  if (context->wrapperTableOpen) {
    if (context->wrapperRowOpen) corvel::AppendOutputText(context, "</tr>");
    corvel::AppendOutputText(context, "</table>");
  }
  if (context->fragmentClosingText != nullptr) corvel::AppendOutputText(context, context->fragmentClosingText);
}

// A top-level stretch after the output was finished continues it: the
// finishing pieces are taken back while they are still in the buffer.
void ReopenFinishedOutput(XMLGenerationContext *context) {
  if (context->fragmentClosingText != nullptr && context->fragmentClosingText[0] != '\0' &&
      OutputEndsWith(context, context->fragmentClosingText)) {
    corvel::TruncateOutput(context, corvel::OutputSize(context) - std::strlen(context->fragmentClosingText));
  }
  context->walkFinished = false;
}

// The bookkeeping of a generation's writers, cleared once when its first
// top-level stretch begins, so that section and table numbers run on over
// the stretches.
void ResetGenerationBookkeeping(XMLGenerationContext *context) {
  DiscardXMLStack(context, 0);
  context->tableDepth = 0;
  context->flatTableDepth = 0;
  context->sectionCount = 0;
  context->tableCount = 0;
  for (size_t i = 0; i < corvel::kMaxTableDepth; ++i) {
    context->tableNumbers[i] = 0;
    context->tabbedTable[i] = false;
    context->accordionTable[i] = false;
  }
}

}  // namespace

namespace corvel {

uint32_t LastRecordNumber(const XMLGenerationContext *context) {
  return context->lastRecord != nullptr ? context->lastRecord->recordNumber : UINT32_MAX;
}

ZarnoStatus FlushWithPendingLink(XMLGenerationContext *context, uint32_t hold) {
  ClosePendingLink(context);
  ZarnoStatus status = FlushOutput(context, hold);
  return status != 0 ? status : context->outputStatus;
}

}  // namespace corvel

namespace {

ZarnoStatus WalkStretch(XMLGenerationContext *context, uint16_t nestedDataType, uint16_t nestingLevel, uint32_t mode) {
  corvel::Tracer trace(context);
  trace("PrXMLStr - IN");
  const bool topLevel = nestingLevel == 0;

  if (topLevel && mode != 2 && context->walkFinished) ReopenFinishedOutput(context);
  if (topLevel && context->wrapperTableOpen && corvel::OutputSize(context) > 8 && OutputEndsWith(context, "</table>"))
    corvel::TruncateOutput(context, corvel::OutputSize(context) - 8);

  if (mode == 2) {
    trace("PrXMLStr - Step 2");
    if (!context->walkFinished) {
      WriteFinishingPieces(context);
      context->walkFinished = true;
    }
    return corvel::FlushWithPendingLink(context, corvel::FinalFlushHold(context));
  }

  if (context->outputKind == kOutputPlainText) return corvel::WritePlainTextStretch(context, mode);

  ZarnoStatus status = 0;
  if (topLevel) {
    if (!context->prologueWritten) {
      context->prologueWritten = true;
      status = corvel::ProcessXMLPrologue(context);
      ResetGenerationBookkeeping(context);
    } else {
      DiscardXMLStack(context, 0);
      context->tableDepth = 0;
      context->flatTableDepth = 0;
    }
  }

  const uint32_t lastNumber = corvel::LastRecordNumber(context);
  const uint32_t threshold = context->flushThreshold;
  if (status == 0) status = context->outputStatus;
  if (status == 0 && threshold != 0 && corvel::PendingOutputSize(context) + kFlushMargin > threshold)
    status = corvel::FlushWithPendingLink(context, 0);

  while (status == 0 && context->currentRecord != nullptr && context->currentRecord->recordNumber <= lastNumber) {
    trace("PrXMLStr - Step 5");
    CDRecordNode *record = context->currentRecord;
    switch (record->signature) {
      case CDPARAGRAPH:
        status = corvel::ProcessXMLParagraph(context);
        MoveNext(context);
        break;
      case CDPABREFERENCE:
        status = corvel::ProcessXMLParagraphStart(context);
        MoveNext(context);
        break;
      case CDPABDEFINITION:
      case CDSTYLENAME:
      case CDHTMLEND:
        MoveNext(context);
        break;
      case CDTEXT:
      case CDRTLTEXT:
        if (context->paragraphPending) {
          context->paragraphPending = false;
          corvel::AppendOutputText(context, corvel::LineBreakTag(context));
          corvel::MarkCellWritten(context);
        }
        trace("PrXMLStr - Step 5b");
        status = ProcessXMLText(context, nestedDataType);
        trace("PrXMLStr - Step 5b - after");
        break;
      case CDGRAPHIC:
        trace("About to enter PXMLGr");
        status = corvel::ProcessXMLGraphic(context, nestedDataType, nestingLevel);
        trace("After PXMLGr");
        break;
      case CDTABLEBEGIN:
      case CDNESTEDTABLEBEGIN:
      case CDPRETABLE:
        context->tableFitsWindow = false;
        context->tablePrefixRecord = record->signature == CDPRETABLE ? record : nullptr;
        status = corvel::ProcessXMLBeforeTable(context);
        if (status == 0 && ConstructEnded(context, nestedDataType, nestingLevel)) return context->outputStatus;
        if (status != 0) break;
        if (TableWrittenFlat(context, nestingLevel)) {
          WriteFlatTableRecord(context);
        } else {
          status = ProcessXMLTable(context, nestedDataType, static_cast<uint16_t>(nestingLevel + 1));
        }
        break;
      case CDTABLECELL:
      case CDNESTEDTABLECELL:
        if (context->flatTableDepth > 0) {
          WriteFlatTableRecord(context);
          break;
        }
        if (!topLevel) {
          EndCellContents(context);
          return context->outputStatus;
        }
        status = ProcessXMLTable(context, nestedDataType, static_cast<uint16_t>(nestingLevel + 1));
        break;
      case CDTABLEEND:
      case CDNESTEDTABLEEND:
        if (context->flatTableDepth > 0) {
          WriteFlatTableRecord(context);
          break;
        }
        if (!topLevel) return context->outputStatus;
        if (TagOnXMLStack(context, 0, "</table>", 0)) PopXMLStack(context, 0, "</table>", 1, 1, 0, 1, 0);
        MoveNext(context);
        break;
      case CDLINKBEGIN:
      case CDPOPUPHOTSPOTBEGIN:
      case CDHOTSPOTBEGIN:
        if (corvel::IsAttachmentHotspot(record)) {
          // The attachment writer opens the link; the icon and caption
          // records follow in this walk and the hotspot end closes it.
          status = corvel::ProcessXMLAttachmentHotspot(context);
          break;
        }
        // The XML vocabulary has no anchor element of its own: a hotspot's
        // records stay records there, its links become ndl elements.
        if (context->outputKind == kOutputXML) {
          WriteUnhandledRecord(context, nestedDataType, nestingLevel);
        } else {
          status = ProcessXMLHotspot(context, nestedDataType, static_cast<uint16_t>(nestingLevel + 1));
        }
        if (ConstructEnded(context, nestedDataType, nestingLevel)) return context->outputStatus;
        break;
      case kHotspotEnd:
      case CDPOPUPHOTSPOTEND:
      case CDHOTSPOTEND:
        if (record->signature == CDPOPUPHOTSPOTEND) corvel::CloseAttachmentLink(context);
        status = corvel::CloseXMLSections(context);
        if (!topLevel) return status != 0 ? status : context->outputStatus;
        MoveNext(context);
        break;
      case CDLINK:
      case CDDOCLINK:
        trace("PrXMLStr - About to ProcessXMLDoclink");
        status = ProcessXMLDoclink(context, nestedDataType, nestingLevel, 1);
        MoveNext(context);
        trace("PrXMLStr - Done with ProcessXMLDoclink");
        break;
      case CDBAR:
        status = corvel::ProcessXMLSection(context);
        MoveNext(context);
        break;
      case kHorizontalRule:
        status = corvel::ProcessXMLHorizontalRule(context);
        MoveNext(context);
        break;
      case CDANCHOR:
        status = corvel::ProcessXMLAnchor(context);
        MoveNext(context);
        break;
      case CDSKIPSWITCH:
        status = corvel::ProcessXMLSkipSwitch(context);
        MoveNext(context);
        break;
      case CDLAYOUT:
        SkipLayer(context, lastNumber);
        break;
      case CDHTMLBEGIN:
        if (!PassthruSkipped(context)) status = ProcessXMLPassthruHTML(context, nestedDataType);
        MoveNext(context);
        break;
      case CDBEGIN: {
        uint16_t named = BracketedSignature(record);
        MoveNext(context);
        if (nestingLevel < corvel::kMaxWalkNesting) {
          status = WalkStretch(context, named, static_cast<uint16_t>(nestingLevel + 1), 0);
          if (status == 0 && ConstructEnded(context, nestedDataType, nestingLevel)) return context->outputStatus;
        }
        break;
      }
      case CDEND:
        MoveNext(context);
        if (!topLevel) return context->outputStatus;
        break;
      default:
        WriteUnhandledRecord(context, nestedDataType, nestingLevel);
        break;
    }
    // Every writer moves on, but a walk must end even when one does not.
    if (context->currentRecord == record) MoveNext(context);
    if (status == 0) status = context->outputStatus;
    if (status == 0 && threshold != 0 && corvel::PendingOutputSize(context) + kFlushMargin > threshold)
      status = corvel::FlushWithPendingLink(context, 0);
  }

  if (topLevel) {
    PopXMLStack(context, 0, "*", 1, 0, 0, 0, 0);
    if (mode == 0) {
      WriteFinishingPieces(context);
      context->walkFinished = true;
      ZarnoStatus flushed = corvel::FlushWithPendingLink(context, corvel::FinalFlushHold(context));
      if (status == 0) status = flushed;
    }
  }
  if (status == 0) status = context->outputStatus;
  return status;
}

}  // namespace

ZarnoStatus ProcessXMLStream(XMLGenerationContext *context, uint16_t nestedDataType, uint16_t nestingLevel,
                             uint32_t mode) {
  if (context == nullptr || context->outputBuffer == nullptr) return corvel::kStatusArgument;
  ZarnoStatus status = WalkStretch(context, nestedDataType, nestingLevel, mode);
  if (nestingLevel == 0 && status == 0 && context->walkFinished) status = context->fileStatus;
  if (nestingLevel == 0 && context->walkStatus == 0) context->walkStatus = status;
  return status;
}
