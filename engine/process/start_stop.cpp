// Where chunks open and close: the clause chain is satisfied clause by clause
// as the records go by; when every clause is satisfied a chunk opens, and it
// closes when the record that ends the instance of the last clause arrives.
#include "corvel/chunk_process.h"
#include "corvel/rt_chunk.h"
#include "process/record_view.h"
#include "process/record_walk.h"

namespace {

bool IsParagraphType(uint16_t type) { return type == kTargetParagraph || type == kTargetParagraphList; }
bool IsCellAxis(uint16_t type) { return type == kTargetRow || type == kTargetColumn; }

void SaveCounters(ChunkProcessState *state, chunkdef_info *clause) {
  clause->savedHotspotDepth = state->hotspotDepth;
  clause->savedLayerDepth = state->layerDepth;
  clause->savedTableDepth = state->tableDepth;
  clause->savedRegionFlag = state->regionFlag;
  clause->savedBeginDepth = state->beginDepth;
}

// Passes a clause: the chain goes on with the next one.
void Pass(ChunkProcessState *state, chunkdef_info *clause, bool resetNext) {
  state->lastClause = clause;
  state->currentClause = clause->nextClause;
  clause->satisfied = 0;
  clause->pending = 0;
  SaveCounters(state, clause);
  if (resetNext && clause->nextClause != nullptr) clause->nextClause->instanceCount = 0;
}

// The restart on the same record passes a clause without touching its flags
// or the next clause's count.
void PassKeepingFlags(ChunkProcessState *state, chunkdef_info *clause) {
  state->lastClause = clause;
  state->currentClause = clause->nextClause;
  SaveCounters(state, clause);
}

// An Outside clause whose target instance of several records has begun: the
// instance's records are left out until it ends (the clause then passes
// there), never taken back into the chunk as the clause fails to match them.
void BeginOutsideInstance(ChunkProcessState *state, chunkdef_info *clause) {
  clause->pending = 1;
  SaveCounters(state, clause);
}

// A clause whose instance ends on this record passes now when the record
// lies outside the instance, else at the next record. True when it passed.
bool PassWhereInstanceEnds(ChunkProcessState *state, chunkdef_info *clause, uint32_t endsBefore) {
  if (endsBefore) {
    Pass(state, clause, true);
    return true;
  }
  clause->passAtRecord = state->recordNumber + 1;
  return false;
}

void StepBack(ChunkProcessState *state, chunkdef_info *clause) {
  state->currentClause = clause;
  state->lastClause = clause->previousClause;
}

bool SimpleDefinition(const ChunkProcessState *state) {
  return state->chunk != nullptr && state->chunk->state != nullptr && state->chunk->state->simpleDefinition != 0;
}

ZarnoStatus OpenChunk(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state) {
  state->chunkOpen = 1;
  return ProcessStartChunk(record, signature, length, state);
}

ZarnoStatus CloseChunk(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state) {
  ZarnoStatus status = ProcessStopChunk(record, signature, length, state);
  state->chunkOpen = 0;
  if (SimpleDefinition(state)) state->stopAfterChunk = 1;
  return status;
}

// A one-record instance of the last clause: the chunk opens and closes on it.
ZarnoStatus OneRecordChunk(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state) {
  ZarnoStatus status = OpenChunk(record, signature, length, state);
  if (status == corvel::kOk) status = ProcessChunkRecord(record, signature, length, state);
  if (status == corvel::kOk) {
    status = ProcessStopChunk(record, signature, length, state);
    state->recordConsumed = 1;
  }
  state->chunkOpen = 0;
  if (SimpleDefinition(state)) state->stopAfterChunk = 1;
  return status;
}

uint16_t FirstWantedInstance(const chunkdef_info *clause) { return clause->rangeCount > 0 ? clause->rangeStart[0] : 0; }

// Whether the record may end the instance of the clause passed last: only at
// the nesting level where that instance began.
bool AtInstanceLevel(const ChunkProcessState *state, const chunkdef_info *last, const corvel::RecordView &self) {
  const uint16_t signature = self.signature;
  const uint16_t bracketed = corvel::BracketedSignature(self);
  if (corvel::IsHotspotBeginRecord(signature)) {
    if (last->savedHotspotDepth + 1 != state->hotspotDepth) return false;
  } else if (last->targetType != kTargetGraphic) {
    const bool hotspotEnd = (corvel::IsHotspotEndRecord(signature) && state->beginDepth == last->savedBeginDepth) ||
                            (signature == CDEND && bracketed == CDHOTSPOTEND);
    if (hotspotEnd) {
      if (last->savedHotspotDepth != state->hotspotDepth + 1) return false;
    } else {
      if (last->savedHotspotDepth != state->hotspotDepth) return false;
      if (signature == CDBEGIN && bracketed == CDLAYER && last->savedLayerDepth + 1 != state->layerDepth) return false;
      if (signature == CDEND && bracketed == CDLAYER && last->savedLayerDepth == state->layerDepth) return false;
      if (last->savedLayerDepth < state->layerDepth) return false;
    }
  }
  if (corvel::IsTableBeginSignature(signature)) return last->savedTableDepth + 1 == state->tableDepth;
  if (corvel::IsTableEndSignature(signature) || (signature == CDEND && corvel::IsTableEndSignature(bracketed))) {
    return last->savedTableDepth == state->tableDepth + 1;
  }
  if (!IsParagraphType(last->targetType)) return last->savedTableDepth == state->tableDepth;
  return true;
}

// Whether the record that closes a chunk is itself handed to the record
// step first.
bool ClosingRecordBelongs(const chunkdef_info *current, uint16_t signature, uint32_t endsBefore) {
  if (corvel::IsTableCellSignature(signature)) return false;
  switch (current->targetType) {
    case kTargetStylizedText:
      return !corvel::IsTextRecord(signature);
    case kTargetGraphic:
      if (signature == CDEND && endsBefore == 0) return true;
      return signature >= 0x95 && signature <= 0xA0 && signature != CDGRAPHIC;
    case kTargetParagraph:
    case kTargetParagraphList:
      return !(signature == CDPARAGRAPH || corvel::IsTableBeginSignature(signature) ||
               corvel::IsTableEndSignature(signature) || signature == CDPRETABLE);
    default:
      return true;
  }
}

}  // namespace

ZarnoStatus CheckStartStop(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state) {
  if (record == nullptr || state == nullptr) return corvel::kStatusArgument;
  // The one guard of the check: the walk calls it for every record.
  if (corvel::NothingToCheck(state)) return corvel::kOk;
  const corvel::RecordView self = corvel::ViewOfRecord(record, signature, state);
  bool passedHere = false;

  // Phase 0: a clause scheduled to pass at this record.
  chunkdef_info *clause = state->currentClause;
  if (clause != nullptr && clause->passAtRecord != 0 && clause->passAtRecord == state->recordNumber) {
    clause->passAtRecord = 0;
    Pass(state, clause, true);
    passedHere = true;
  }

  // The start of the item's content counts as the start of paragraph 1.
  clause = state->currentClause;
  if (clause != nullptr && IsParagraphType(clause->targetType) &&
      (clause->relation == kRelationBefore || clause->relation == kRelationEndsWith) &&
      corvel::OpensItemContent(state->currentNode) && signature != CDPARAGRAPH && FirstWantedInstance(clause) > 1) {
    clause->instanceCount = 1;
  }

  // Phase 1: forward through the clauses this record satisfies.
  while ((clause = state->currentClause) != nullptr && clause->satisfied == 0) {
    bool stop = false;
    uint32_t oneRecord = 0;
    switch (clause->relation) {
      case kRelationBefore:
        // Nothing lies before the first record or paragraph.
        if ((clause->targetType == kTargetRecord || IsParagraphType(clause->targetType)) && clause->rangeCount == 1 &&
            clause->rangeStart[0] == 1) {
          return corvel::kOk;
        }
        [[fallthrough]];
      case kRelationEverything:
      case kRelationEndsWith: {
        Pass(state, clause, true);
        passedHere = true;
        chunkdef_info *axis = state->currentClause;
        if (axis != nullptr && IsCellAxis(axis->targetType)) {
          state->lastClause = axis;
          state->currentClause = axis->nextClause;
          axis->satisfied = 0;
          axis->pending = 0;
          if (axis->nextClause != nullptr) axis->nextClause->instanceCount = 0;
        }
        break;
      }
      case kRelationAfter: {
        int matched = MatchInitiator(clause, record, signature, state->previousSignature, &oneRecord, state);
        uint32_t endsBefore = 0;
        uint32_t selected = 0;
        if (!(matched && oneRecord) && !MatchTerminator(clause, record, signature, state->previousSignature, &selected,
                                                        &endsBefore, matched, state)) {
          stop = true;
          break;
        }
        stop = !PassWhereInstanceEnds(state, clause, endsBefore);
        passedHere |= !stop;
        break;
      }
      case kRelationContains:
      case kRelationInside: {
        const uint32_t wasPending = clause->pending;
        if (!MatchInitiator(clause, record, signature, state->previousSignature, &oneRecord, state)) {
          chunkdef_info *last = state->lastClause;
          if (corvel::IsTableCellSignature(signature) && last != nullptr && IsCellAxis(clause->targetType) &&
              IsCellAxis(last->targetType)) {
            StepBack(state, last);
          }
          stop = true;
          break;
        }
        // An Inside clause whose instance just began: the instance's own
        // records are passed over before the chunk opens.
        if (clause->relation == kRelationInside && wasPending == 0 && clause->pending != 0) {
          stop = true;
          break;
        }
        if (oneRecord && clause->nextClause == nullptr && state->chunkOpen == 0) {
          return OneRecordChunk(record, signature, length, state);
        }
        Pass(state, clause, FirstWantedInstance(clause) != 0);
        passedHere = true;
        break;
      }
      case kRelationOutside: {
        if (clause->pending != 0) {
          // Inside the instance left out: the clause passes where it ends.
          uint32_t endsBefore = 0;
          uint32_t selected = 0;
          if (!AtInstanceLevel(state, clause, self) ||
              !MatchTerminator(clause, record, signature, state->previousSignature, &selected, &endsBefore, 0,
                               state)) {
            stop = true;
            break;
          }
          clause->pending = 0;
          stop = !PassWhereInstanceEnds(state, clause, endsBefore);
          passedHere |= !stop;
          break;
        }
        const int matched = MatchInitiator(clause, record, signature, state->previousSignature, &oneRecord, state);
        if (matched && oneRecord) {
          clause->passAtRecord = state->recordNumber + 1;
          stop = true;
          break;
        }
        if (matched) {
          BeginOutsideInstance(state, clause);
          stop = true;
          break;
        }
        Pass(state, clause, true);
        passedHere = true;
        break;
      }
      case kRelationStartsWith:
        if (!MatchInitiator(clause, record, signature, state->previousSignature, &oneRecord, state)) {
          stop = true;
          break;
        }
        Pass(state, clause, true);
        passedHere = true;
        break;
      default:
        stop = true;
        break;
    }
    if (stop) break;
  }

  if (state->currentClause == nullptr && state->chunkOpen == 0) return OpenChunk(record, signature, length, state);
  if (passedHere) return corvel::kOk;

  // Phase 2: the record can end the last clause's instance only at the level
  // where the instance began.
  chunkdef_info *last = state->lastClause;
  if (last != nullptr && (last->relation == kRelationContains || last->relation == kRelationInside) &&
      !AtInstanceLevel(state, last, self)) {
    return corvel::kOk;
  }

  // Phase 3: backward through the clauses whose instances this record ends.
  int steppedBack = 0;
  uint32_t lastEndsBefore = 0;
  ZarnoStatus status = corvel::kOk;
  for (chunkdef_info *k = state->lastClause; k != nullptr;) {
    uint32_t oneRecord = 0;
    uint32_t endsBefore = 0;
    uint32_t selected = 0;
    bool stop = false;
    switch (k->relation) {
      case kRelationEverything:
      case kRelationAfter:
      case kRelationStartsWith:
        k = k->previousClause;
        continue;
      case kRelationOutside:
      case kRelationBefore:
        if (!MatchInitiator(k, record, signature, state->previousSignature, &oneRecord, state)) {
          stop = true;
          break;
        }
        StepBack(state, k);
        ++steppedBack;
        if (k->relation == kRelationBefore) {
          k->satisfied = 1;
          if (k->previousClause != nullptr) k->previousClause->satisfied = 1;
        } else if (oneRecord == 0) {
          BeginOutsideInstance(state, k);
        }
        break;
      case kRelationContains:
      case kRelationInside: {
        if (!MatchTerminator(k, record, signature, state->previousSignature, &selected, &endsBefore, 0, state)) {
          stop = true;
          break;
        }
        StepBack(state, k);
        ++steppedBack;
        lastEndsBefore = endsBefore;
        chunkdef_info *before = k->previousClause;
        if (corvel::IsTableCellSignature(signature) && before != nullptr && before->targetType == kTargetRow &&
            k->targetType == kTargetColumn) {
          StepBack(state, before);
          ++steppedBack;
        }
        if (endsBefore && state->chunkOpen) {
          status = CloseChunk(record, signature, length, state);
          if (status != corvel::kOk) return status;
        }
        chunkdef_info *current = state->currentClause;
        chunkdef_info *passed = state->lastClause;
        if (passed != nullptr && current->targetType == passed->targetType && current->relation == kRelationContains &&
            passed->relation == kRelationInside) {
          stop = true;
        } else if (current->targetType == kTargetTable && corvel::IsTableEndSignature(signature)) {
          stop = true;
        }
        break;
      }
      case kRelationEndsWith: {
        int matched = MatchInitiator(k, record, signature, state->previousSignature, &oneRecord, state);
        if (!(matched && oneRecord) &&
            !MatchTerminator(k, record, signature, state->previousSignature, &selected, &endsBefore, matched, state)) {
          stop = true;
          break;
        }
        StepBack(state, k);
        ++steppedBack;
        k->satisfied = 1;
        if (k->previousClause != nullptr) k->previousClause->satisfied = 1;
        break;
      }
      default:
        stop = true;
        break;
    }
    if (stop) break;
    k = state->lastClause;
  }

  // The end of the chunk.
  chunkdef_info *current = state->currentClause;
  if (current != nullptr && state->chunkOpen) {
    const bool closesWithout = (corvel::IsTableEndSignature(signature) && steppedBack > 1) ||
                               current->relation == kRelationInside || current->relation == kRelationBefore ||
                               current->relation == kRelationOutside;
    if (!closesWithout && ClosingRecordBelongs(current, signature, lastEndsBefore)) {
      status = ProcessChunkRecord(record, signature, length, state);
      state->recordConsumed = 1;
    }
    if (status == corvel::kOk) status = CloseChunk(record, signature, length, state);
    // A failed step ends the walk; nothing is committed after it.
    if (status != corvel::kOk) return status;
  }

  // Phase 4: a cell, a text record of a StylizedText chunk, or the record
  // that ended a paragraph before itself (a paragraph record, a reference of
  // its own) may begin the next instance on the record that ended the last
  // one; otherwise every other paragraph would be skipped.
  current = state->currentClause;
  const bool restart =
      steppedBack > 0 &&
      (corvel::IsTableCellSignature(signature) ||
       (current != nullptr && corvel::IsTextRecord(signature) && current->targetType == kTargetStylizedText) ||
       (current != nullptr && IsParagraphType(current->targetType) && lastEndsBefore != 0));
  if (!restart) return corvel::kOk;

  for (chunkdef_info *k = state->currentClause; k != nullptr; k = state->currentClause) {
    uint32_t oneRecord = 0;
    uint32_t endsBefore = 0;
    uint32_t selected = 0;
    bool stop = false;
    switch (k->relation) {
      case kRelationEverything:
        PassKeepingFlags(state, k);
        break;
      case kRelationOutside:
      case kRelationAfter:
        if (!MatchTerminator(k, record, signature, state->previousSignature, &selected, &endsBefore, 0, state)) {
          stop = true;
          break;
        }
        PassKeepingFlags(state, k);
        break;
      case kRelationContains:
      case kRelationInside:
      case kRelationStartsWith: {
        if (!MatchInitiator(k, record, signature, state->previousSignature, &oneRecord, state)) {
          stop = true;
          break;
        }
        chunkdef_info *column = k->nextClause;
        if (corvel::IsTableCellSignature(signature) && k->targetType == kTargetRow && column != nullptr &&
            column->targetType == kTargetColumn &&
            !MatchInitiator(column, record, signature, state->previousSignature, &oneRecord, state)) {
          stop = true;
          break;
        }
        PassKeepingFlags(state, k);
        state->recordConsumed = 0;
        break;
      }
      default:
        stop = true;
        break;
    }
    if (stop) break;
  }
  if (state->currentClause == nullptr && state->chunkOpen == 0) return OpenChunk(record, signature, length, state);
  return corvel::kOk;
}
