// The engine's entry: one action over the records a chunk selects.
#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#include "corvel/attachment_removal.h"
#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/chunk_process.h"
#include "corvel/memory_tracker.h"
#include "corvel/property_string.h"
#include "corvel/record_primitives.h"
#include "corvel/record_retrieval.h"
#include "corvel/row_sort.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/text_match.h"
#include "corvel/xml_generation.h"
#include "corvel/xml_writers.h"
#include "process/graphic_actions.h"
#include "process/pattern_actions.h"
#include "process/record_view.h"
#include "process/record_walk.h"

using namespace corvel;

namespace {

constexpr uint8_t kDefaultFace = 1;
constexpr uint8_t kDefaultPointSize = 10;
constexpr uint16_t kNoDefinitionFound = 50;  // last paragraph id after an item without definitions

// ---- Clause chain ------------------------------------------------------------

void ResetClause(chunkdef_info *clause) {
  clause->instanceCount = 0;
  clause->satisfied = 0;
  clause->pending = 0;
  clause->passAtRecord = 0;
  clause->savedHotspotDepth = 0;
  clause->savedLayerDepth = 0;
  clause->savedTableDepth = 0;
  clause->savedRegionFlag = 0;
  clause->savedBeginDepth = 0;
  std::memset(clause->instanceFont, 0, sizeof clause->instanceFont);
  std::memset(clause->tableInstanceAtDepth, 0, sizeof clause->tableInstanceAtDepth);
}

}  // namespace

chunkdef_info *corvel::PrepareClauseChain(chunkdef_info *own, chunkdef_info *extra) {
  chunkdef_info *previous = nullptr;
  chunkdef_info *first = nullptr;
  for (chunkdef_info *chain : {own, extra}) {
    for (chunkdef_info *clause = chain; clause != nullptr; clause = clause->next) {
      ResetClause(clause);
      clause->previousClause = previous;
      clause->nextClause = nullptr;
      if (previous != nullptr) previous->nextClause = clause;
      if (first == nullptr) first = clause;
      previous = clause;
    }
  }
  return first;
}

void corvel::DetachExtraClauses(chunkdef_info *own) {
  chunkdef_info *clause = own;
  while (clause != nullptr && clause->next != nullptr) clause = clause->next;
  if (clause != nullptr) clause->nextClause = nullptr;
}

namespace {

// ---- State ---------------------------------------------------------------------

// The paragraph definition in force before the item's own records say
// otherwise: id 1, left and first-line margins of one inch, a first tab
// position of half an inch.
void SetDefaultParagraph(WriterContext *writer) {
  uint8_t *definition = writer->currentParagraphDefinition;
  std::memset(definition, 0, kParagraphDefinitionSize);
  WriteU16(definition, 0, CDPABDEFINITION);
  WriteU16(definition, 2, 82);
  WriteU16(definition, CDPabDefinitionLayout::kId, 1);
  WriteU16(definition, CDPabDefinitionLayout::kLeftMargin, 1440);
  WriteU16(definition, CDPabDefinitionLayout::kFirstLineLeftMargin, 1440);
  WriteU16(definition, CDPabDefinitionLayout::kTabPositions, 720);
  WriteU16(definition, CDPabDefinitionLayout::kFlags, 0x0100);
  const uint16_t extension[] = {0x0494, 1440, 0, 1440, 0, 0, 100};
  for (size_t i = 0; i < sizeof extension / sizeof extension[0]; ++i) {
    WriteU16(definition, CDPabDefinitionLayout::kExtensionWords + 2 * i, extension[i]);
  }
  uint8_t *reference = writer->currentParagraphReference;
  reference[0] = static_cast<uint8_t>(CDPABREFERENCE);
  reference[1] = static_cast<uint8_t>(CDPabReferenceLayout::kSize);
  WriteU16(reference, CDPabReferenceLayout::kId, 1);
}

void SetDefaultTextHeader(ItemContext *context) {
  uint8_t *header = context->defaultTextRecord;
  WriteU16(header, 0, CDTEXT);
  WriteU16(header, 2, CDTextLayout::kSize);
  header[CDTextLayout::kFontId + FontIdLayout::kFace] = kDefaultFace;
  header[CDTextLayout::kFontId + FontIdLayout::kAttributes] = 0;
  header[CDTextLayout::kFontId + FontIdLayout::kColor] = 0;
  header[CDTextLayout::kFontId + FontIdLayout::kPointSize] = kDefaultPointSize;
}

void FreeObsoleteDefinitions(LSXLsiSession *session) {
  if (session == nullptr || session->data == nullptr) return;
  SessionData *data = session->data;
  uint32_t count = data->obsoleteCount < kObsoleteDefinitionLimit ? data->obsoleteCount
                                                                  : static_cast<uint32_t>(kObsoleteDefinitionLimit);
  for (uint32_t i = 0; i < count; ++i) {
    delete[] data->obsoleteDefinitions[i];
    data->obsoleteDefinitions[i] = nullptr;
  }
  data->obsoleteCount = 0;
}

// The engine caches of the field rebuild: five first-family blocks.
ZarnoStatus AllocateEngineCaches(chunkstate_info *chunkState) {
  chunkState->FreeEngineCaches();
  for (size_t i = 0; i < kEngineCacheSlots; ++i) {
    NotesHandle handle = 0;
    NotesStatus status = NotesAllocateMemory(0x8000, static_cast<uint32_t>(kEngineCacheBlockSize), &handle);
    void *address = status == 0 ? NotesLockMemory(handle) : nullptr;
    if (address == nullptr) {
      if (status == 0) NotesFreeMemory(handle);
      chunkState->FreeEngineCaches();
      return kStatusNoMemory;
    }
    std::memset(address, 0, kEngineCacheBlockSize);
    chunkState->engineCaches[i] = handle;
    chunkState->engineCacheAddresses[i] = address;
  }
  return kOk;
}

void ReleaseSortEntries(ChunkProcessState *state) {
  if (state->sortEntries == nullptr) return;
  for (uint16_t i = 0; i < state->sortEntryCount; ++i) ZarnoDeallocate(state->session, state->sortEntries[i].key);
  ZarnoDeallocate(state->session, state->sortEntries);
  state->sortEntries = nullptr;
  state->sortEntryCount = 0;
}

// Whatever the outcome, nothing the walk took stays behind: the cache blocks
// serve one action only.
ZarnoStatus ReleaseState(ChunkProcessState *state, ZarnoStatus status) {
  chunkstate_info *chunkState = state->chunk->state;
  chunkState->FreeEngineCaches();
  ReleaseSortEntries(state);
  DetachExtraClauses(chunkState->chain);
  delete state;
  return status;
}

// The end of an operation after its walk: what the action writes or keeps,
// the chunk's status, and the state released.
ZarnoStatus EndWalk(ChunkProcessState *state, ZarnoStatus status);
ZarnoStatus SurveyWalk(ChunkProcessState *state);

const chunkdef_info *LastClauseOf(const chunkdef_info *clause) {
  while (clause != nullptr && clause->nextClause != nullptr) clause = clause->nextClause;
  return clause;
}

// Discards the output of a failed rewrite; the cached records stay.
void DiscardOutput(ChunkProcessState *state, ItemContext *context) {
  CleanupBodyItems(&state->writer, 0);
  if (context->outputBody != nullptr) {
    CleanupBodyContext(state->session, context->outputBody);
    delete context->outputBody;
    context->outputBody = nullptr;
  }
}

// ---- Pre-steps -------------------------------------------------------------------

// Action 2396: the rows collected by action 11 sorted in place.
ZarnoStatus SortRows(ChunkProcessState *state, ZarnoRTChunk *chunk) {
  chunkstate_info *chunkState = chunk->state;
  state->sortEntryCount = chunkState->sortRowCount;
  state->sortEntries = chunkState->sortRows;
  bool anyKey = false;
  for (uint16_t i = 0; i < state->sortEntryCount && state->sortEntries != nullptr; ++i) {
    anyKey |= state->sortEntries[i].key != nullptr && state->sortEntries[i].key[0] != '\0';
  }
  if (state->sortEntryCount < 2 || state->sortEntries == nullptr || !anyKey) return kStatusNothingToSort;

  // The mode is read without copying it: the words are looked for in place.
  const char *mode = state->text1 != nullptr ? state->text1 : "";
  RowSortOrder order;
  order.numeric = stristr(mode, "NUMERIC") != nullptr;
  order.descending = stristr(mode, "REVERSE") != nullptr;
  order.textOptions = static_cast<uint16_t>((chunk->accentSensitive ? 1 : 0) + (chunk->caseSensitive ? 2 : 0));
  SortRowEntries(state->sortEntries, state->sortEntryCount, order);
  state->sortEntryIndex = 0;
  return kOk;
}

bool IsEmptyText(const CDRecordNode *node) {
  return node != nullptr && node->signature == CDTEXT && node->length == CDTextLayout::kSize;
}

bool BracketsText(const CDRecordNode *node, uint16_t signature) {
  return node != nullptr && node->signature == signature && BracketedSignature(ViewOf(node)) == CDTEXT;
}

// The generation reads the item's paragraph definitions and style names by
// position: entry 0 stays empty, at most 255 entries of each.
void RememberParagraphRecords(XMLGenerationContext *generation, CDRecordNode *first) {
  constexpr uint16_t kLimit = 255;
  generation->paragraphDefinitions[0] = nullptr;
  generation->styleNameRecords[0] = nullptr;
  uint16_t definitions = 1;
  uint16_t styles = 1;
  for (CDRecordNode *node = first; node != nullptr; node = node->next) {
    if (node->signature == CDPABDEFINITION && definitions <= kLimit) {
      generation->paragraphDefinitions[definitions++] = node;
    } else if (node->signature == CDSTYLENAME && styles <= kLimit) {
      generation->styleNameRecords[styles++] = node;
    }
  }
  generation->paragraphDefinitionCount = static_cast<uint16_t>(definitions - 1);
  generation->styleNameRecordCount = static_cast<uint16_t>(styles - 1);
}

// Action 49, after text was appended: pass-thru markers left empty or
// unbalanced, empty text envelopes and empty text records next to text are
// taken out of the cached records.
void CleanUpAppendedText(BodyContext *body, const ZarnoRTItem *item) {
  bool inside = false;
  CDRecordNode *node = body->firstNode;
  while (node != nullptr) {
    CDRecordNode *next = node->next;
    if (node->signature == CDHTMLBEGIN) {
      if (inside || next == nullptr) {
        node = ConsumeRecord(node, body);
        continue;
      }
      if (next->signature == CDHTMLEND) {
        ConsumeRecord(node, body);
        node = ConsumeRecord(next, body);
        continue;
      }
      if (IsEmptyText(next)) {
        CDRecordNode *after = next->next;
        if (after == nullptr) {
          node = ConsumeRecord(node, body);
          continue;
        }
        if (after->signature == CDHTMLEND) {
          ConsumeRecord(after, body);
          node = ConsumeRecord(node, body);
          continue;
        }
      }
      inside = true;
    } else if (node->signature == CDHTMLEND) {
      if (!inside) {
        node = ConsumeRecord(node, body);
        continue;
      }
      inside = false;
    } else if (BracketsText(node, CDBEGIN) && item->autoMergeText && IsEmptyText(next) && next->next != nullptr &&
               !IsTextRecord(next->next->signature)) {
      CDRecordNode *before = node->previous;
      CDRecordNode *fourth = next->next->next != nullptr ? next->next->next->next : nullptr;
      const bool textAround = (before != nullptr && (IsTextRecord(before->signature) || BracketsText(before, CDEND))) ||
                              (fourth != nullptr && (IsTextRecord(fourth->signature) || BracketsText(fourth, CDBEGIN)));
      if (textAround) {
        CDRecordNode *cursor = node;
        while (cursor != nullptr && cursor->signature != CDEND) cursor = ConsumeRecord(cursor, body);
        node = cursor != nullptr ? ConsumeRecord(cursor, body) : nullptr;
        continue;
      }
    } else if (node->signature == CDTEXT && next != nullptr && next->signature == CDTEXT) {
      if (node->length == CDTextLayout::kSize) {
        node = ConsumeRecord(node, body);
        continue;
      }
      if (next->length == CDTextLayout::kSize) {
        ConsumeRecord(next, body);
        continue;
      }
    }
    node = node->next;
  }
}

// Loads the item's records when no operation holds them yet. A failure
// (damaged record, memory) ends the operation before anything is written.
// With `borrowValues` (a rendering) the records are read where the platform
// holds the item's values (see OwnBodyValues).
ZarnoStatus LoadRecords(ZarnoRTItem *item, bool borrowValues = false) {
  ItemContext *context = item->context;
  if (context->cachedBody != nullptr || context->recordSource == kRecordsInMemory) return kOk;
  ZarnoStatus status = kOk;
  BodyContext *given = borrowValues ? new (std::nothrow) BodyContext : nullptr;
  if (given != nullptr) given->borrowValues = true;
  BodyContext *body = StoreItemsAndRecords(item, 0, context->recordFilter, given, 0, 0, 0, nullptr, &status);
  if (body == nullptr) {
    if (given != nullptr) {
      CleanupBodyContext(item->session, given);
      delete given;
    }
    return status != kOk ? status : kStatusArgument;
  }
  context->cachedBody = body;
  return kOk;
}

CDRecordNode *FirstNode(const ItemContext *context) {
  return context->cachedBody != nullptr ? context->cachedBody->firstNode : nullptr;
}

// The obsoleted paragraph definition queued for this id, or null.
const uint8_t *QueuedDefinition(const LSXLsiSession *session, uint16_t id) {
  if (session == nullptr || session->data == nullptr) return nullptr;
  const SessionData *data = session->data;
  uint32_t count = data->obsoleteCount < kObsoleteDefinitionLimit ? data->obsoleteCount
                                                                  : static_cast<uint32_t>(kObsoleteDefinitionLimit);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *definition = data->obsoleteDefinitions[i];
    if (definition != nullptr && ReadU16(definition, CDPabDefinitionLayout::kId) == id) return definition;
  }
  return nullptr;
}

// The records left outside every chunk at the end of a modifying walk.
ZarnoStatus CopyTrailingRecords(ChunkProcessState *state, const ItemContext *context) {
  uint32_t number = 1;
  for (CDRecordNode *node = FirstNode(context); node != nullptr; node = node->next, ++number) {
    if (number < state->pendingCopyFrom) continue;
    if ((node->flags & kNodeDrop) != 0 && MarksMovedRecords(state->action)) continue;
    if (node->signature == CDPABREFERENCE && node->length >= CDPabReferenceLayout::kSize) {
      const uint8_t *queued = QueuedDefinition(state->session, ReadU16(node->data, CDPabReferenceLayout::kId));
      if (queued != nullptr) {
        ZarnoStatus status = CopyCDUpdated(queued, CDPABDEFINITION, ReadU16(queued, 2), &state->writer);
        if (status != kOk) return status;
      }
    }
    ZarnoStatus status = CopyCDUpdated(node->data, node->signature, node->length, &state->writer);
    if (status != kOk) return status;
  }
  state->pendingCopyFrom = 0;
  return kOk;
}

const char *FontOr(const char *font, const char *fallback) {
  return font != nullptr && font[0] != '\0' ? font : fallback;
}

void ParseFonts(ChunkProcessState *state, const char *font, const char *filter, ZarnoRTItem *item) {
  ParseFontString(font, filter, item, state->fontValues, state->fontFlags);
}

void ClearTemplateFlags(ParagraphBlock *block) {
  for (_CDPABDEFEXT &definition : block->templates) {
    WriteU16(definition.bytes, CDPabDefinitionLayout::kFlags, 0);
    WriteU16(definition.bytes, CDPabDefinitionLayout::kFlags2, 0);
  }
}

ZarnoStatus ParseParagraphs(ChunkProcessState *state, ZarnoRTItem *item, const char *first, const char *second) {
  ParagraphBlock &block = state->paragraphBlock;
  return item->ParseParagraphString(
      first, second, block.templates, &block.flagsAdd, &block.flagsRemove, &block.flags2Add, &block.flags2Remove,
      &block.flags3Add, &block.flags3Remove, block.listFlagsSet, block.listFlagsClear, &block.shiftLeftOffset,
      &block.shiftRightOffset, &block.shiftLeftPercent, &block.shiftRightPercent, block.givenMarkers);
}

// The text after the fourth ';' of a text, or null when it has fewer.
const char *AfterFourthSemicolon(const char *text) {
  if (text == nullptr) return nullptr;
  int found = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == ';' && ++found == 4) return p + 1;
  }
  return nullptr;
}

// The preparation of an action before the walk: the font and paragraph
// strings it applies, the caches it needs. Only the statuses the action
// depends on end the operation.
ZarnoStatus RunPreStep(ChunkProcessState *state, ZarnoRTChunk *chunk, ZarnoRTItem *item) {
  chunkstate_info *chunkState = chunk->state;
  SessionData *data = state->session->data;
  const char *text1 = state->text1;
  const char *text2 = state->text2;
  switch (state->action) {
    case kActionTextWrite:
    case kActionAppendNewLines:
    case kActionAppendTabs:
    case kActionAppendText:
    case kActionReplaceTextQuick:
    case kActionAppendTable:
    case kActionReplaceText2: {
      const char *font = "";
      if ((state->action == kActionTextWrite || state->action == kActionAppendText) && text2 != nullptr) {
        font = text2;
      } else if (item->permanentPen) {
        font = FontOr(item->permanentPenFont, "BLUE +BOLD");
      }
      ParseFonts(state, font, nullptr, item);
      break;
    }
    case kActionTextMatching:
    case kActionWikiMatching:
    case kActionRegexMatching:
      state->matchContext = data->charsetInfo;
      if (state->modifying != 0) {
        const char *font;
        // A keyword context kept between keyword runs is no concern of
        // wiki and regular-expression runs.
        if (state->action == kActionTextMatching && data->matchCache != nullptr) {
          font = FontOr(item->urlFont, "BLUE +UNDERLINE");
        } else if (state->word1 == kActionTextMatching || state->word1 == kActionWikiMatching ||
                   state->word1 == kActionRegexMatching) {
          font = FontOr(item->hyperlinkFont, "BLUE +UNDERLINE");
        } else {
          font = FontOr(item->highlightFont, "BLUE");
        }
        ParseFonts(state, font, nullptr, item);
      }
      break;
    case kActionHighlight:
    case kActionHighlightText:
      ParseFonts(state, FontOr(item->highlightFont, "RED +BOLD"), nullptr, item);
      break;
    case 2423:
      ParseFonts(state, FontOr(item->actionHotspotFont, "DARKGREEN +UNDERLINE"), nullptr, item);
      break;
    case kActionChangeFont:
      ParseFonts(state, text1, text2, item);
      break;
    case kActionChangeParagraph:
      ClearTemplateFlags(&state->paragraphBlock);
      return ParseParagraphs(state, item, text1, text2);
    case kActionAppendParagraph:
      ClearTemplateFlags(&state->paragraphBlock);
      ParseParagraphs(state, item, text1, text2);
      ParseFonts(state, text2, nullptr, item);
      break;
    case 2442:
      if (const char *paragraph = AfterFourthSemicolon(text2)) {
        ClearTemplateFlags(&state->paragraphBlock);
        ParseParagraphs(state, item, paragraph, nullptr);
        ParseFonts(state, text2, nullptr, item);
      }
      break;
    case kActionFontInUse:
      return ParseFontString(text1, text1, item, state->fontValues, state->fontFlags);
    case kActionAppendRow:
      state->writer.harmoniseBorders = 1;
      break;
    case 2404:
      ParseFonts(state, text2, nullptr, item);
      break;
    case kActionRemove:
      if (data->firstRecordNumber > 0) {
        state->removeFirst = data->firstRecordNumber;
        state->removeLast = data->lastRecordNumber;
        // The range counts the cached records; what it shows is detached
        // only once the removal has succeeded.
        if (ZarnoStatus status = LoadRecords(item)) return status;
        return RemoveAttachmentsFromChunk(chunk, state);
      }
      break;
    case kActionGenerateXML:
      if (XMLGenerationContext *context = chunkState->generationContext) {
        chunkdef_info *last = state->firstClause;
        while (last != nullptr && last->nextClause != nullptr) last = last->nextClause;
        if (last != nullptr && (last->relation == kRelationContains || last->relation == kRelationStartsWith)) {
          context->chunkTargetType = last->targetType;
        }
        // With a sub-definition every instance is one stretch of the same
        // output, finished once after the walk.
        if (state->extraClauses) {
          context->subDefinition = true;
          context->moreStretchesFollow = true;
        }
      }
      break;
    case kActionFieldRebuild:
      // Every cache block the rebuild needs must be there; one missing block
      // would rebuild the field without its records.
      return AllocateEngineCaches(chunkState);
    case 2411:
      break;
    default:
      chunkState->FreeEngineCaches();
      break;
  }
  return kOk;
}

// A generation walked in several stretches is finished once, after the walk.
// An output character set whose table cannot be loaded is the operation's
// failure: the output was never finished.
ZarnoStatus FinishGeneration(ChunkProcessState *state, XMLGenerationContext *context, const ZarnoRTItem *item) {
  if ((context->layoutOptions & kLayoutConsolidatePABIDs) != 0) {
    ZarnoStatus status = ConsolidateParagraphForXML(state, context);
    if (status != kOk) return status;
  }
  NotesHandle table = 0;
  NotesStatus loaded = NotesLoadCharsetTable(context->charset, &table);
  if (item->databaseHandle != 0) NotesGetReplicaId(item->databaseHandle, &context->replicaId);
  if (loaded != 0) return loaded;
  // The chunks were rendered as stretches of one output: finish it.
  ZarnoStatus status = ProcessXMLStream(context, 0, 0, 2);
  NotesUnloadCharsetTable(table);
  return status;
}

}  // namespace

ZarnoStatus ProcessChunk(ZarnoRTChunk *chunk, NotesHandle /*noteHandle*/, const char * /*itemName*/, uint16_t action,
                         uint16_t word1, uint16_t word2, uint16_t word3, uint16_t word4, const char *text1,
                         const char *text2, uint32_t /*reserved*/, chunkdef_info *extraClauses,
                         ZarnoRTChunk *sourceChunk) {
  if (chunk == nullptr) return kStatusBadDefinition;
  chunk->secondaryStatus = 0;
  chunk->engineCounter = 0;
  ZarnoRTItem *item = chunk->item;
  LSXLsiSession *session = chunk->session;
  if (item == nullptr || item->context == nullptr || chunk->state == nullptr || session == nullptr ||
      session->data == nullptr) {
    return kStatusBadDefinition;
  }
  ItemContext *context = item->context;
  chunkstate_info *chunkState = chunk->state;

  // A rendering leaves the cached records as they were read; every other
  // action may write one in place, which must not reach the note's values.
  if (action != kActionGenerateXML) {
    if (ZarnoStatus owned = OwnBodyValues(session, context->cachedBody)) return owned;
  }

  chunkdef_info *firstClause = PrepareClauseChain(chunkState->chain, extraClauses);

  // Values the walk keeps for its thread start afresh for every operation.
  ResetLastRecordWalked();
  SetClientPreference(context->clientPreference);
  session->data->overrideColor = 0;

  ChunkProcessState *state = new (std::nothrow) ChunkProcessState();
  if (state == nullptr) return kStatusNoMemory;
  state->session = session;
  state->writer.session = session;
  state->writer.item = item;
  state->chunk = chunk;
  state->sourceChunk = sourceChunk;
  state->action = action;
  state->word1 = word1;
  state->word2 = word2;
  state->word3 = word3;
  state->word4 = word4;
  state->text1 = text1;
  state->text2 = text2;
  state->wildcards = chunk->textWildcards;
  state->impliedProperties = chunk->setImpliedProperties;
  state->firstClause = firstClause;
  state->currentClause = firstClause;
  state->extraClauses = extraClauses != nullptr ? 1 : 0;
  state->writer.lastParagraphId = 1;
  state->writer.restrictCellMargins = (action != kActionAppendChunk && action != kActionAppendItem) ? 1 : 0;
  if (action == kActionAppendRow) state->writer.harmoniseBorders = 1;
  SetDefaultParagraph(&state->writer);
  SetDefaultTextHeader(context);

  // Wiki delimiters: two characters each, from the operation's properties.
  char delimiters[8] = {};
  if (ExtractProperty(session->data->currentProperties, "WikiDelimiters=", delimiters) != 0 &&
      std::strlen(delimiters) == 4) {
    BoundedCopyN(state->wikiOpen, delimiters, 2);
    BoundedCopyN(state->wikiClose, delimiters + 2, 2);
  } else {
    BoundedCopy(state->wikiOpen, "((");
    BoundedCopy(state->wikiClose, "))");
  }

  auto finish = [state](ZarnoStatus status) { return ReleaseState(state, status); };

  if (action == kActionPrepareAppend) {
    ZarnoStatus status = LoadRecords(item);
    if (status != kOk) return finish(status);
    state->currentNode = FirstNode(context);
    state->previousSignature = 0;
    RetrievePABDEF(kAnyDefinitionId, kSearchForwards, state);
    const uint16_t highest = ReadU16(state->retrievedDefinition, CDPabDefinitionLayout::kId);
    session->data->operationResults[0] = highest != 0 ? highest : kNoDefinitionFound;
    return finish(kOk);
  }

  if (action == kActionSortRows) {
    ZarnoStatus status = SortRows(state, chunk);
    if (status != kOk) {
      // The entries stay the chunk's; the state only borrowed them.
      state->sortEntries = nullptr;
      state->sortEntryCount = 0;
      return finish(status);
    }
  }

  FreeObsoleteDefinitions(session);
  state->modifying = ActionModifiesItem(action, word1) ? 1 : 0;

  if ((action == kActionHighlightText || action == kActionReplaceTextQuick || action == kActionFindText ||
       action == kActionReplaceText2) &&
      (text2 == nullptr || (std::strchr(text2, '*') == nullptr && std::strchr(text2, '?') == nullptr))) {
    state->wildcards = 0;
  }

  // Pre-steps by action.
  ZarnoStatus status = RunPreStep(state, chunk, item);
  if (status != kOk) return finish(status);

  // The records are loaded before the output starts, so that a failed load
  // ends the operation before anything is written.
  status = LoadRecords(item, action == kActionGenerateXML);
  if (status != kOk) return finish(status);
  if (state->modifying != 0) {
    status = CreateBodyItem(&state->writer);
    if (status != kOk) {
      DiscardOutput(state, context);
      return finish(status);
    }
  }
  state->recordNumber = 0;
  state->currentNode = FirstNode(context);
  state->previousSignature = 0;

  switch (action) {
    case kActionHideFormulaWrite:
    case kActionChangeParagraph:
    case kActionAppendParagraph:
      status = RetrievePABDEF(kAnyDefinitionId, kSearchForwards, state);
      state->definitionInUse = ReadU16(state->retrievedDefinition, CDPabDefinitionLayout::kId);
      break;
    case kActionGenerateXML:
      if (chunkState->generationContext != nullptr) {
        RememberParagraphRecords(chunkState->generationContext, FirstNode(context));
      }
      break;
    case kActionTextCleanup:
      if (context->cachedBody != nullptr) {
        CleanUpAppendedText(context->cachedBody, item);
        state->currentNode = FirstNode(context);
      }
      break;
    default:
      break;
  }

  if (status == kOk) {
    if (InstanceSurvey *survey = chunkState->survey) {
      survey->clause = LastClauseOf(firstClause);
      state->survey = survey;
      status = survey->forking ? SurveyWalk(state) : WalkRecords(state);
    } else {
      status = WalkRecords(state);
    }
  }
  return EndWalk(state, status);
}

namespace {

ZarnoStatus EndWalk(ChunkProcessState *state, ZarnoStatus status) {
  ZarnoRTChunk *chunk = state->chunk;
  ZarnoRTItem *item = chunk->item;
  LSXLsiSession *session = chunk->session;
  ItemContext *context = item->context;
  chunkstate_info *chunkState = chunk->state;
  const uint16_t action = state->action;
  auto finish = [state](ZarnoStatus result) { return ReleaseState(state, result); };
  session->data->recordsWalked += state->recordNumber - state->walkStart;
  patterns::EndWikiLookups(state);

  if (status == kOk && state->modifying != 0 && state->pendingCopyFrom != 0 &&
      state->pendingCopyFrom <= state->recordNumber) {
    status = CopyTrailingRecords(state, context);
  }

  if (status == kStatusItemNotFound) status = kOk;
  if (status == kOk && state->chunkOpen != 0) {
    uint8_t closing[CDTextLayout::kSize];
    std::memcpy(closing, context->defaultTextRecord, sizeof closing);
    WriteU16(closing, 0, CDTEXT);
    WriteU16(closing, 2, CDTextLayout::kSize);
    state->currentNode = nullptr;
    status = ProcessStopChunk(reinterpret_cast<const char *>(closing), CDTEXT, CDTextLayout::kSize, state);
    state->chunkOpen = 0;
    if (status == kStatusItemNotFound) status = kOk;
  }

  if (status == kOk && action == kActionGenerateXML && chunkState->generationContext != nullptr &&
      chunkState->generationContext->subDefinition) {
    status = FinishGeneration(state, chunkState->generationContext, item);
  }

  if (status == kOk && action == kActionMergeCells && state->targetFound == 0) status = kStatusArgument;

  if (state->modifying != 0) {
    if (status == kOk && state->writer.textState == kTextStateOther) {
      // The rebuilt item always ends with text.
      status = GenerateCDText("", 0, context->defaultTextRecord, &state->writer);
    }
    if (status == kOk) {
      StoreBodyItem(&state->writer);
      if (context->cachedBody != nullptr) {
        // The new records come from the old: the notes the old ones took
        // are to be deleted once these are saved.
        if (context->outputBody != nullptr) {
          MoveUsedNotes(&context->cachedBody->usedNotes, &context->outputBody->usedNotes);
        }
        CleanupBodyContext(session, context->cachedBody);
        delete context->cachedBody;
      }
      context->cachedBody = context->outputBody;
      context->outputBody = nullptr;
      if (!item->cacheRecords) status = item->Commit();
      // Attachments whose records came back into the item go once it is saved.
      if (status == kOk && (action == kActionRemove || action == kActionGraphicStorageWrite)) {
        // A stored picture back inline: its attachment stays while another
        // field shows it, and when that cannot be told.
        if (action == kActionGraphicStorageWrite) KeepShownAttachments(item, context->cachedBody, state);
        status = DetachRemovedAttachments(state);
      }
    } else {
      DiscardOutput(state, context);
      if (MarksMovedRecords(action)) {
        for (CDRecordNode *node = FirstNode(context); node != nullptr; node = node->next) node->flags &= ~kNodeDrop;
      }
      if (!state->createdAttachments.empty()) {
        // The pictures stay inline: the objects made for them are not kept.
        state->removedAttachments = std::move(state->createdAttachments);
        state->createdAttachments.clear();
        DetachRemovedAttachments(state);
      }
    }
  }

  if (status == kOk && (action == kActionRowSortKeysOld || action == kActionRowSortKeys)) {
    // Entries of an earlier collection that no sort took are released first.
    if (chunkState->sortRows != nullptr) {
      for (uint16_t i = 0; i < chunkState->sortRowCount; ++i) ZarnoDeallocate(session, chunkState->sortRows[i].key);
      ZarnoDeallocate(session, chunkState->sortRows);
    }
    chunkState->sortRowCount = state->sortEntryCount;
    chunkState->sortRows = state->sortEntries;
    state->sortEntries = nullptr;
    state->sortEntryCount = 0;
  } else if ((action == kActionSortRows || action == kActionDropRecords) && state->sortEntries != nullptr) {
    chunkState->sortRowCount = 0;
    chunkState->sortRows = nullptr;
  }

  if (state->modifying == 0 && (status == kOk || chunk->status == kOk)) chunk->status = kStatusNothingDone;
  if (state->writer.errorCode != 0) chunk->secondaryStatus = state->writer.errorCode;
  FreeObsoleteDefinitions(session);
  return finish(status);
}

// One instance of a survey's second pass, at the record where the survey's
// walk first reached it, which the state stands on: a copy of the walk,
// with a copy of its clauses whose last clause names that instance alone,
// goes on from there as the walk of such a chunk would, and ends as that walk
// would. It stops once its chunk has closed: the chunks a survey serves count
// their instances up one by one after Everything clauses only, which pass
// once, so no later record can open that instance again; only the largest
// number, which every instance past it shares, goes on to the end of the
// item. What the walk keeps outside its state is the survey walk's again
// afterwards.
ZarnoStatus ForkInstance(ChunkProcessState *state, uint16_t instance) {
  InstanceSurvey *survey = state->survey;
  std::vector<chunkdef_info> clauses;
  size_t count = 0;
  for (const chunkdef_info *clause = state->firstClause; clause != nullptr; clause = clause->nextClause) ++count;
  if (count == 0) return kStatusBadDefinition;
  clauses.reserve(count);
  size_t lastIndex = count;
  size_t currentIndex = count;
  for (const chunkdef_info *clause = state->firstClause; clause != nullptr; clause = clause->nextClause) {
    if (clause == state->lastClause) lastIndex = clauses.size();
    if (clause == state->currentClause) currentIndex = clauses.size();
    clauses.push_back(*clause);
  }
  for (size_t i = 0; i < count; ++i) {
    clauses[i].previousClause = i > 0 ? &clauses[i - 1] : nullptr;
    clauses[i].nextClause = i + 1 < count ? &clauses[i + 1] : nullptr;
  }
  chunkdef_info &named = clauses[count - 1];
  named.rangeCount = 1;
  named.rangeStart[0] = instance;
  named.rangeEnd[0] = 0;

  ChunkProcessState *copy = new (std::nothrow) ChunkProcessState(*state);
  if (copy == nullptr) return kStatusNoMemory;
  copy->survey = nullptr;
  copy->firstClause = &clauses[0];
  copy->lastClause = lastIndex < count ? &clauses[lastIndex] : nullptr;
  copy->currentClause = currentIndex < count ? &clauses[currentIndex] : nullptr;
  copy->walkStart = copy->recordNumber;

  ItemContext *context = state->chunk->item->context;
  uint8_t defaultText[sizeof context->defaultTextRecord];
  std::memcpy(defaultText, context->defaultTextRecord, sizeof defaultText);
  const uint16_t lastWalked = LastRecordWalked();

  if (survey->prepare) survey->prepare();
  ZarnoStatus status = instance < kMaxInstanceNumber ? WalkRecordsUntilChunkEnds(copy) : WalkRecords(copy);
  status = EndWalk(copy, status);
  const bool more = !survey->take || survey->take(instance, status);

  std::memcpy(context->defaultTextRecord, defaultText, sizeof defaultText);
  SetLastRecordWalked(lastWalked);
  return more ? kOk : kStatusItemNotFound;
}

// The second pass of a survey: the walk of the first, with a copy of it run
// at each instance from the survey's first on (see ForkInstance).
ZarnoStatus SurveyWalk(ChunkProcessState *state) {
  InstanceSurvey *survey = state->survey;
  struct Start {
    uint32_t record;
    uint16_t instance;
  };
  std::vector<Start> starts;
  for (size_t instance = survey->first; instance < survey->reachedAt.size(); ++instance) {
    if (survey->reachedAt[instance] != 0) {
      starts.push_back({survey->reachedAt[instance], static_cast<uint16_t>(instance)});
    }
  }
  std::stable_sort(starts.begin(), starts.end(), [](const Start &a, const Start &b) { return a.record < b.record; });
  for (const Start &start : starts) {
    ZarnoStatus status = WalkRecordsBefore(state, start.record);
    if (status != kOk) return status;
    if (state->currentNode == nullptr || state->recordNumber + 1 != start.record) return kOk;
    status = ForkInstance(state, start.instance);
    if (status != kOk) return status;
  }
  return WalkRecords(state);
}

}  // namespace
