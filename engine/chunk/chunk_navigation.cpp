// Navigation, counting and finding: questions about the instances a chunk
// selects, answered through the engine's record-position action without
// changing the item.
#include <cstring>
#include <new>
#include <string>

#include "chunk/instance_survey.h"
#include "chunk/work_area.h"
#include "corvel/bounded.h"
#include "corvel/chunk_process.h"
#include "corvel/chunk_tables.h"
#include "corvel/font_string.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/target_finding.h"

using namespace corvel;

namespace {

// The action-1 word that records the whole chunk's first and last record for
// the find methods.
constexpr uint16_t kPropertyFindWindow = 2427;

void ClearFoundPair(ZarnoRTChunk *chunk) {
  if (SessionData *data = WorkAreaOf(chunk)) {
    data->firstRecordNumber = 0;
    data->lastRecordNumber = 0;
  }
}

uint32_t FoundFirst(const ZarnoRTChunk *chunk) {
  const SessionData *data = WorkAreaOf(chunk);
  return data != nullptr ? data->firstRecordNumber : 0;
}

// The existence test of the navigation methods: the walk stops at the
// chunk's first record; the status is never left behind.
int TestExistence(ZarnoRTChunk *chunk) {
  ClearFoundPair(chunk);
  chunk->AlterRichText(kActionRecordPositions, kPropertyExists, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  chunk->status = kOk;
  return FoundFirst(chunk) != 0 ? 1 : 0;
}

// Raises every range start of the clause by one (a start already at the
// largest instance stays); with `ends`, every end at least the new start
// follows. False when no start could move.
bool RaiseStarts(chunkdef_info *clause, bool ends) {
  bool moved = false;
  for (uint16_t i = 0; i < clause->rangeCount && i < kMaxClauseRanges; ++i) {
    if (clause->rangeStart[i] >= kMaxInstanceNumber) continue;
    ++clause->rangeStart[i];
    moved = true;
    if (ends && clause->rangeEnd[i] >= clause->rangeStart[i] && clause->rangeEnd[i] < kMaxInstanceNumber) {
      ++clause->rangeEnd[i];
    }
  }
  return moved;
}

// Lowers every range start of the clause by one (a start at 0 stays); with
// `ends`, every end at least the new start follows. False when no start
// could move.
bool LowerStarts(chunkdef_info *clause, bool ends) {
  bool moved = false;
  for (uint16_t i = 0; i < clause->rangeCount && i < kMaxClauseRanges; ++i) {
    if (clause->rangeStart[i] > 0) {
      --clause->rangeStart[i];
      moved = true;
    }
    if (ends && clause->rangeEnd[i] != 0 && clause->rangeEnd[i] >= clause->rangeStart[i]) --clause->rangeEnd[i];
  }
  return moved;
}

// The definition text rendered again from the chain; the old text stays when
// the rendering fails.
void RebuildDefinition(ZarnoRTChunk *chunk) {
  std::string text;
  if (chunk->state == nullptr || RenderDefinition(chunk->state->chain, &text) != kOk) return;
  char *copy = new (std::nothrow) char[text.size() + 1];
  if (copy == nullptr) return;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  delete[] chunk->definition;
  chunk->definition = copy;
}

// The clause the navigation methods move, or null when it covers every
// instance (or the chunk has no chain).
chunkdef_info *MovableClause(ZarnoRTChunk *chunk) {
  if (chunk->state == nullptr) return nullptr;
  chunkdef_info *last = LastClause(chunk->state->chain);
  return last != nullptr && last->rangeCount > 0 ? last : nullptr;
}

// The find methods start after, or inside, a single instance: every clause
// is Everything, plain, After, or Inside followed by a further clause, and
// every clause but Everything has exactly one range.
bool FindDefinitionAccepted(const chunkdef_info *chain) {
  if (chain == nullptr) return true;
  if (chain->next == nullptr && chain->relation == kRelationEverything) return true;
  for (const chunkdef_info *clause = chain; clause != nullptr; clause = clause->next) {
    switch (clause->relation) {
      case kRelationEverything:
        continue;
      case kRelationContains:
      case kRelationAfter:
        break;
      case kRelationInside:
        if (clause->next == nullptr) return false;
        break;
      default:
        return false;
    }
    if (clause->rangeCount != 1) return false;
  }
  return true;
}

// The match word of the find methods (a case-insensitive prefix test).
uint16_t MatchModeOf(const char *word) {
  struct Word {
    const char *text;
    size_t length;
    uint16_t mode;
  };
  static constexpr Word kWords[] = {
      {"EXACT", 5, kMatchExact},  {"ENTIR", 5, kMatchExact},      {"STARTS", 6, kMatchStarts},
      {"ENDS", 4, kMatchEnds},    {"SUBSTR", 6, kMatchSubstring}, {"EVENT", 5, kMatchEvent},
  };
  for (const Word &entry : kWords) {
    if (AsciiCompareNoCaseN(word, entry.text, entry.length) == 0) return entry.mode;
  }
  return kMatchNone;
}

// Checks the definition and the match word of a find; 0 with status 20017
// when either is refused.
bool FindAccepted(ZarnoRTChunk *chunk, const char *matchWord) {
  if (chunk->state == nullptr || matchWord == nullptr || !FindDefinitionAccepted(chunk->state->chain)) {
    chunk->status = kErrorBadArgument;
    return false;
  }
  return true;
}

// The existence test of one clause's instances, for the methods that ask it
// of instance after instance: for a Contains clause, one walk tells which
// instances the clause can name (see ReachedInstances), and each test is
// answered from it with what the walk of the test would leave; for any
// other clause (or when that walk fails) each test walks the item.
class ExistenceTest {
 public:
  ExistenceTest(ZarnoRTChunk *chunk, const chunkdef_info *clause) : chunk_(chunk), clause_(clause) {
    surveyed_ = clause->relation == kRelationContains && reached_.Load(chunk);
  }
  // As TestExistence, the found-record pair included.
  int operator()() {
    if (!surveyed_) return TestExistence(chunk_);
    ClearFoundPair(chunk_);
    chunk_->status = kOk;
    if (!reached_.Names(clause_)) return 0;
    if (SessionData *data = WorkAreaOf(chunk_)) data->firstRecordNumber = reached_.FirstRecordNamed(clause_);
    return 1;
  }

 private:
  ZarnoRTChunk *chunk_;
  const chunkdef_info *clause_;
  ReachedSet reached_;
  bool surveyed_ = false;
};

void RecordFindWindow(ZarnoRTChunk *chunk) {
  ClearFoundPair(chunk);
  chunk->AlterRichText(kActionRecordPositions, kPropertyFindWindow, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int ZarnoRTChunk::Exists() { return TestExistence(this); }

// Next and previous move every start by one and say whether the chunk then
// exists; a chunk whose starts cannot move (all at the largest instance
// number, or all at 0) has not moved, and says 0, so that a loop over the
// instances ends.
int ZarnoRTChunk::GetNextTarget(int) {
  chunkdef_info *clause = MovableClause(this);
  if (clause == nullptr) return 0;
  const bool moved = RaiseStarts(clause, true);
  ClearFoundPair(this);
  if (!moved) return 0;
  RebuildDefinition(this);
  return TestExistence(this);
}

int ZarnoRTChunk::GetPreviousTarget(int) {
  chunkdef_info *clause = MovableClause(this);
  if (clause == nullptr) return 0;
  const bool moved = LowerStarts(clause, true);
  ClearFoundPair(this);
  if (!moved) return 0;
  RebuildDefinition(this);
  return TestExistence(this);
}

int ZarnoRTChunk::GetLastTarget(int) {
  chunkdef_info *clause = MovableClause(this);
  if (clause == nullptr) return 0;
  ExistenceTest test(this, clause);
  // Up while the instances exist, then back down to the last one that does.
  while (RaiseStarts(clause, false) && test() != 0) {
  }
  int exists = 0;
  do {
    LowerStarts(clause, false);
    exists = test();
  } while (exists == 0 && clause->rangeStart[0] > 0);
  ClearFoundPair(this);
  RebuildDefinition(this);
  return exists;
}

int16_t ZarnoRTChunk::GetCount(const char *element) {
  if (element == nullptr || state == nullptr || session == nullptr) return -1;
  // " 1" makes a bare element name count from its first instance; an
  // instance already given is kept by the parser.
  char *text = session->textArea2;
  const size_t length = std::strlen(element);
  if (length + 3 > kTextAreaSize) return -1;
  BoundedCopy(text, kTextAreaSize, element);
  BoundedAppend(text, kTextAreaSize, " 1");

  chunkdef_info *own = LastClause(state->chain);
  uint32_t simple = 0;
  chunkdef_info *added = ParseDefinition(session, nullptr, own, text, &simple);
  if (added == nullptr) return -1;
  if (own == nullptr) {
    state->chain = added;
  } else {
    own->next = added;
  }
  const uint16_t savedType = targetType;
  const uint32_t savedSimple = state->simpleDefinition;
  chunkdef_info *counted = LastClause(added);
  targetType = counted->targetType;
  state->simpleDefinition = (savedSimple != 0 && simple != 0) ? 1 : 0;

  int16_t count = 0;
  if (counted->rangeCount > 0) {
    ExistenceTest test(this, counted);
    while (count < INT16_MAX && test() != 0) {
      count = static_cast<int16_t>(counted->rangeStart[0] > INT16_MAX ? INT16_MAX : counted->rangeStart[0]);
      if (!RaiseStarts(counted, false)) break;
    }
  }

  if (own == nullptr) {
    state->chain = nullptr;
  } else {
    own->next = nullptr;
  }
  FreeDefinitionChain(added);
  targetType = savedType;
  state->simpleDefinition = savedSimple;
  return count;
}

uint16_t ZarnoRTChunk::FindNamedChunk(int inside, const char *typeName, const char *name, uint16_t nameLength,
                                      const char *matchWord, const char *unused) {
  if (!FindAccepted(this, matchWord)) return 0;
  const uint16_t type = LookupTargetType(typeName);
  const uint16_t mode = MatchModeOf(matchWord);
  RecordFindWindow(this);
  const SessionData *data = WorkAreaOf(this);
  if (data == nullptr || data->firstRecordNumber == 0) return 0;
  return FindNamedChunkInternal(this, inside, data->firstRecordNumber, data->lastRecordNumber, name, nameLength,
                                mode, type, unused);
}

uint16_t ZarnoRTChunk::FindTextChunk(int inside, const char *text, uint16_t textLength, const char *matchWord,
                                     const char *font) {
  if (!FindAccepted(this, matchWord)) return 0;
  const uint16_t mode = MatchModeOf(matchWord);
  FontOverride overrides[2];
  FontOverrideMask masks[2];
  if (ParseFontString("", font, item, overrides, masks) != kOk) return 0;
  RecordFindWindow(this);
  const SessionData *data = WorkAreaOf(this);
  if (data == nullptr) return 0;
  return FindTextChunkInternal(this, inside, data->firstRecordNumber, data->lastRecordNumber, text, textLength, mode,
                               overrides, masks);
}
