// Hide-when rules of paragraph definitions: the flags that hide a paragraph
// from readers, from the preview or from the web, the hide-when formula
// evaluated against the note, and the test of whole tables.
#include <algorithm>
#include <cstring>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/memory_tracker.h"
#include "corvel/xml_stack.h"
#include "corvel/xml_writers.h"
#include "output_internal.h"
#include "paragraph_support.h"

namespace corvel {

namespace {

// Hide-when formula record (0xFFBB): WORD 2 its length, WORD 4 the id of the
// definition it belongs to, the compiled formula from byte 14.
constexpr size_t kHideFormulaId = 4;
constexpr size_t kHideFormulaStart = 14;

// Walks backwards from the reference through the records before it and returns the nearest
// hide-when formula record whose id word equals `id`. The closest earlier match wins when several
// share the id, and the result is null when none comes before.
const CDRecordNode *FindHideFormula(const CDRecordNode *reference, uint16_t id) {
  for (const CDRecordNode *record = reference->previous; record != nullptr; record = record->previous) {
    if (record->signature == CDPABHIDE && NodeWord(record, kHideFormulaId) == id) return record;
  }
  return nullptr;
}

// A formula result hides when it is a number, or a number list whose first
// number is, other than 0.
bool ResultHides(const char *result, uint16_t length) {
  // The result begins with a type word. A number is read as an 8-byte double at byte 2, and a
  // list's first number at byte 6, after its count and range count. Example: a number 1.0 hides
  // and 0.0 does not. A list whose count is 0 never hides.
  if (result == nullptr || length < 2) return false;
  uint16_t type = ReadU16(result, 0);
  if (type == NOTES_TYPE_NUMBER && length >= 2 + 8) return ReadF64(result, 2) != 0.0;
  // A number list: its count and range count, then the numbers.
  if (type == NOTES_TYPE_NUMBER_LIST && length >= 6 + 8 && ReadU16(result, 2) > 0) return ReadF64(result, 6) != 0.0;
  return false;
}

bool FormulaHides(XMLGenerationContext *context, const CDRecordNode *formulaRecord, ZarnoStatus *stopStatus) {
  // The formula's length is the record's bytes past byte 14, cut to the declared length (WORD 2)
  // minus 14 when that is larger than 14 and gives fewer bytes. Example: record length 40 and
  // declared 30 give 26 bytes, cut to 16; a declared 10 is ignored, so 26 are used.
  size_t length = formulaRecord->length > kHideFormulaStart ? formulaRecord->length - kHideFormulaStart : 0;
  uint16_t declared = NodeWord(formulaRecord, 2);
  if (declared > kHideFormulaStart && declared - kHideFormulaStart < length) length = declared - kHideFormulaStart;
  if (length == 0 || formulaRecord->data == nullptr) return false;
  // The formula is run from a copy of its own, apart from the record list.
  char *formula = static_cast<char *>(ZARNO_ALLOCATE(context->session, static_cast<uint32_t>(length), 0));
  // When the copy cannot be allocated, the paragraph counts as shown and `stopStatus` is not
  // touched.
  if (formula == nullptr) return false;
  std::memcpy(formula, formulaRecord->data + kHideFormulaStart, length);
  bool hides = false;
  NotesHandle computation = 0;
  // The formula is evaluated against the item's note only if it starts with status 0. The result
  // block is locked, tested, unlocked and freed. A failed evaluation leaves `hides` false, but the
  // stop status is still reported.
  if (NotesStartFormula(0, formula, &computation) == 0) {
    NotesHandle result = 0;
    uint16_t resultLength = 0;
    NotesBool matches = 0, remove = 0, modified = 0;
    if (NotesEvaluateFormula(computation, ItemNoteHandle(context), &result, &resultLength, &matches, &remove,
                             &modified) == 0 &&
        result != 0) {
      const char *value = static_cast<const char *>(NotesLockMemory(result));
      hides = ResultHides(value, resultLength);
      if (value != nullptr) NotesUnlockMemory(result);
      NotesFreeMemory(result);
    }
    *stopStatus = NotesStopFormula(computation);
  }
  ZarnoDeallocate(context->session, formula);
  return hides;
}

}  // namespace

bool ParagraphHidden(XMLGenerationContext *context, const CDRecordNode *definition, const CDRecordNode *reference,
                     ZarnoStatus *formulaStatus) {
  *formulaStatus = 0;
  ParagraphDefinitionFields d;
  // A definition that cannot be read counts as shown. `formulaStatus` is already 0 here, so
  // callers see a nonzero value only from a formula that was run.
  if (!ReadParagraphDefinition(definition, &d)) return false;
  bool preview = (context->suppressOptions & kSuppressPreviewMode) != 0;
  bool web = (context->suppressOptions & kSuppressWebMode) != 0;
  // The flags are tested in the mode the suppress options select: read-mode hiding applies outside
  // preview and preview hiding inside it. The web-client flag hides outside web mode and the
  // second word's web flag hides inside it. A flag that hides returns before any formula is run.
  if (((d.flags & kPabHideReadMode) != 0 && !preview) || ((d.flags & kPabHidePreview) != 0 && preview)) return true;
  if ((d.flags & kPabHideWebClient) != 0 && !web) return true;
  if ((d.flags2 & kPab2HideWeb) != 0 && web) return true;
  if ((d.flags & kPabHideFormula) != 0 && reference != nullptr) {
    // The formula is found by the reference's id, searching backwards from the reference.
    const CDRecordNode *formula = FindHideFormula(reference, NodeWord(reference, CDPabReferenceLayout::kId));
    return formula != nullptr && FormulaHides(context, formula, formulaStatus);
  }
  return false;
}

namespace {

// Builds a sorted index of slots 1 to `count`. Each slot's id is stored, with 0 for an empty slot.
// The distinct ids are kept in ascending order, each with its highest slot, and every slot is
// chained to the next lower slot of the same id. The stable sort keeps slot order among equal ids.
// Example: ids 5, 7, 5 in slots 1 to 3 give sorted {5, 7}, last 3 and 2, and previous[3]=1,
// previous[1]=0.
void IndexDefinitionIds(const XMLGenerationContext *context, uint16_t count) {
  uint16_t order[kParagraphDefinitionSlots];
  for (uint16_t i = 1; i <= count; ++i) {
    const CDRecordNode *definition = context->paragraphDefinitions[i];
    context->paragraphDefinitionIds[i] =
        definition != nullptr ? NodeWord(definition, CDPabDefinitionLayout::kId) : static_cast<uint16_t>(0);
    order[i - 1] = i;
  }
  const uint16_t *ids = context->paragraphDefinitionIds;
  std::stable_sort(order, order + count, [ids](uint16_t a, uint16_t b) { return ids[a] < ids[b]; });
  uint16_t distinct = 0;
  for (uint16_t k = 0; k < count; ++k) {
    const uint16_t i = order[k];
    if (distinct > 0 && context->sortedDefinitionIds[distinct - 1] == ids[i]) {
      context->previousDefinitionOfId[i] = context->lastDefinitionOfId[distinct - 1];
    } else {
      context->previousDefinitionOfId[i] = 0;
      context->sortedDefinitionIds[distinct++] = ids[i];
    }
    context->lastDefinitionOfId[distinct - 1] = i;
  }
  context->distinctDefinitionIds = distinct;
  // The index is tied to the first definition and the count, and it is rebuilt when either
  // changes.
  context->indexedFirstDefinition = context->paragraphDefinitions[1];
  context->indexedDefinitionCount = count;
}

}  // namespace

uint16_t DefinitionIndexBefore(const XMLGenerationContext *context, const CDRecordNode *reference,
                               uint16_t mappedId) {
  uint16_t count = context->paragraphDefinitionCount;
  // Slot 0 is never used, so at most slots-1 definitions are indexed.
  if (count >= kParagraphDefinitionSlots) count = static_cast<uint16_t>(kParagraphDefinitionSlots - 1);
  if (reference == nullptr) return 0;
  if (context->indexedFirstDefinition != context->paragraphDefinitions[1] || context->indexedDefinitionCount != count)
    IndexDefinitionIds(context, count);
  const uint16_t *idsEnd = context->sortedDefinitionIds + context->distinctDefinitionIds;
  const uint16_t *found = std::lower_bound(static_cast<const uint16_t *>(context->sortedDefinitionIds), idsEnd, mappedId);
  // An id with no definition gives 0, which `DefinitionAt` turns into null.
  if (found == idsEnd || *found != mappedId) return 0;
  // The last one that fits: the walk goes from the most recent definition
  // of the id back, which is mostly the one a reference names.
  for (uint16_t i = context->lastDefinitionOfId[found - context->sortedDefinitionIds]; i != 0;
       i = context->previousDefinitionOfId[i]) {
    const CDRecordNode *definition = context->paragraphDefinitions[i];
    // Only definitions with a record number below the reference's count, and only true definition
    // records are returned.
    if (definition == nullptr || definition->recordNumber >= reference->recordNumber) continue;
    if (definition->signature == CDPABDEFINITION) return i;
  }
  return 0;
}

CDRecordNode *DefinitionAt(const XMLGenerationContext *context, uint16_t index) {
  // Index 0 means no definition. Indices beyond the slots or the current count give null.
  if (index == 0 || index >= kParagraphDefinitionSlots || index > context->paragraphDefinitionCount) return nullptr;
  return context->paragraphDefinitions[index];
}

}  // namespace corvel

int TableAllHidden(XMLGenerationContext *context, CDRecordNode **node) {
  // Returns 1 and moves `*node` past the table only when the layout respects hidden formulas and
  // every paragraph reference in the table is hidden. Otherwise it returns 0 and leaves `*node`
  // alone.
  if (context == nullptr || node == nullptr || *node == nullptr ||
      (context->layoutOptions & corvel::kLayoutRespectHiddenFormulas) == 0)
    return 0;
  uint16_t savedIndex = context->currentDefinitionIndex;
  int nesting = 0;
  bool seen = false;
  CDRecordNode *record = *node;
  CDRecordNode *stop = nullptr;
  bool endedOnTableEnd = false;
  int result = 1;
  // Table begins raise the nesting and ends lower it, and the scan stops when the nesting drops
  // below 1. Example: begin, inner begin, inner end, end stop at the last end.
  for (; record != nullptr; record = record->next) {
    if (corvel::IsTableEndSignature(record->signature)) {
      if (--nesting < 1) {
        endedOnTableEnd = true;
        break;
      }
    } else if (corvel::IsTableBeginSignature(record->signature)) {
      ++nesting;
    } else if (record->signature == CDPABREFERENCE) {
      uint16_t mapped = ConvertPABIDToMapping(context, corvel::NodeWord(record, corvel::CDPabReferenceLayout::kId));
      context->currentDefinitionIndex = corvel::DefinitionIndexBefore(context, record, mapped);
      CDRecordNode *definition = corvel::DefinitionAt(context, context->currentDefinitionIndex);
      ZarnoStatus formulaStatus = 0;
      // A missing definition or one visible paragraph keeps the whole table. Formula statuses are
      // discarded.
      if (definition == nullptr || !corvel::ParagraphHidden(context, definition, record, &formulaStatus)) {
        result = 0;
        break;
      }
      seen = true;
    }
  }
  // The current definition index is restored, since the lookups above overwrite it.
  context->currentDefinitionIndex = savedIndex;
  // A table without any paragraph says nothing about being hidden: it stays.
  if (result == 0 || !seen) return 0;
  // After a closing table end the walk resumes at the record after it. When the list ran out
  // first, `*node` becomes null.
  stop = endedOnTableEnd ? record->next : record;
  *node = stop;
  return 1;
}
