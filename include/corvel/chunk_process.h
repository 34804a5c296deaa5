// The chunk processing engine: one action applied to the records that a
// chunk definition selects.
//
// ZarnoRTChunk::AlterRichText hands every content operation of a chunk to
// ProcessChunk as an action code (ChunkActionCode) with four words and two
// texts. ProcessChunk builds a ChunkProcessState for that one call, runs the
// action's pre-steps, walks the item's cached record list through
// Process_OneCDRecord, and, when the action modifies the item, writes the
// rebuilt records through the record writer and commits them. CheckStartStop
// decides for each record whether it opens or closes a chunk; the per-record
// step ProcessChunkRecord runs for every record inside one.
#pragma once

#include <notes_standin.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "corvel/attribute_string.h"
#include "corvel/chunk_tables.h"
#include "corvel/font_string.h"
#include "corvel/paragraph_string.h"
#include "corvel/record_writer.h"
#include "corvel/status.h"

class LSXLsiSession;
class ZarnoRTChunk;

namespace corvel {

// A name that a record of rich text shows: an embedded object's, or a file
// attachment's (a file hotspot).
struct AttachmentReference {
  bool embedded = false;
  std::string name;
};

}  // namespace corvel

class CDRecordNode;
struct chunkdef_info;

namespace corvel {

// A survey of the instances of the last clause of a chunk's chain (see
// SurveyInstances, engine/chunk/instance_survey.h), served by ProcessChunk
// while the chunk state borrows it. The walk of a survey reaches every
// instance of that clause and opens none: it is, record for record, the walk
// of the chunk with the clause naming any one instance, up to the record
// where that instance begins.
struct InstanceSurvey {
  // The clause surveyed; set by ProcessChunk.
  const chunkdef_info *clause = nullptr;
  // The first pass: for each instance number up to the largest reached
  // (65,535 at most), the number of the record at which the walk first
  // reached it; 0 when it never did.
  std::vector<uint32_t> reachedAt;
  // The second pass: at the record where each instance from `first` on was
  // first reached, a copy of the walk runs the action as the walk of the
  // chunk with the clause naming that instance alone would, from there on;
  // `prepare` runs before it and `take` after it (the action's status, its
  // results where the action leaves them). `take` returning false ends the
  // pass.
  bool forking = false;
  uint16_t first = 1;
  std::function<void()> prepare;
  std::function<bool(uint16_t instance, ZarnoStatus status)> take;
};

inline void NoteInstanceReached(InstanceSurvey *survey, uint32_t instance, uint32_t record) {
  if (survey->forking || instance > 0xFFFF) return;
  if (instance >= survey->reachedAt.size()) survey->reachedAt.resize(instance + 1, 0);
  if (survey->reachedAt[instance] == 0) survey->reachedAt[instance] = record;
}

}  // namespace corvel
struct sortrow_info;
struct BodyContext;

namespace corvel {

constexpr size_t kBeginStackSize = 51;  // open begin records, index 1 to 50
constexpr uint32_t kMaxBeginDepth = 50;
constexpr size_t kRecordScratchSize = 4096;  // one record built by a generator
constexpr size_t kWikiDelimiterSize = 3;     // two characters and NUL
constexpr uint16_t kAnyDefinitionId = 4095;  // asks RetrievePABDEF for the highest id
constexpr size_t kEngineCacheBlockSize = 65406;
constexpr size_t kAttachmentShownNameSize = 131;  // 130 characters and NUL

}  // namespace corvel

// What ZarnoRTItem::ParseParagraphString made of the action's two paragraph
// strings: the given-markers of each string, the update template (first
// string) and the match template (second string), the flag words to add and
// to remove, the list kinds of each string and the four shifts.
struct ParagraphBlock {
  corvel::ParagraphCriteria givenMarkers[2] = {};
  _CDPABDEFEXT templates[2] = {};
  uint16_t flagsAdd = 0;
  uint16_t flagsRemove = 0;
  uint16_t flags2Add = 0;
  uint16_t flags2Remove = 0;
  uint16_t flags3Add = 0;
  uint16_t flags3Remove = 0;
  uint32_t listFlagsSet[2] = {};
  uint32_t listFlagsClear[2] = {};
  uint32_t shiftLeftOffset = 0;
  uint32_t shiftRightOffset = 0;
  uint32_t shiftLeftPercent = 0;
  uint32_t shiftRightPercent = 0;
};

// The state of one ProcessChunk call: created zero-filled (value-initialised
// with new) by ProcessChunk, passed to every engine step and to the record
// generators that take it, and deleted before ProcessChunk returns. Texts are
// borrowed from the caller for the call.
struct ChunkProcessState {
  LSXLsiSession *session = nullptr;
  // The output state of the rewrite: every record the engine emits goes to
  // CopyCDUpdated with a pointer to this member.
  WriterContext writer{};

  uint16_t action = 0;  // ChunkActionCode
  uint16_t word1 = 0;
  uint16_t word2 = 0;
  uint16_t word3 = 0;
  uint16_t word4 = 0;
  const char *text1 = nullptr;

  // Record numbers count in 32 bits: an item may hold more than 65,535
  // records (they live in memory only; no record stores them).
  uint32_t recordNumber = 0;         // of the record being walked; 1 for the first
  uint32_t checkedRecordNumber = 0;  // recordNumber as of the last start/stop check
  uint16_t previousSignature = 0;    // of the record walked before the current one; 0 before the first
  // Row sorting: the entries (tracked memory of the session), their number
  // and the entry being filled or written.
  uint16_t sortEntryCount = 0;
  uint16_t sortEntryIndex = 0;
  uint16_t appendWork = 0;  // used by the append-chunk operation
  sortrow_info *sortEntries = nullptr;
  uint32_t removeFirst = 0;  // record range of the attachment removal (action 2366)
  uint32_t removeLast = 0;
  // The nodes of the item's own cached records in list order, indexed once
  // per call when a call copies record ranges of its own item (the rows of a
  // sort, in any order), so that each range is found without walking the
  // list from its start. Borrowed nodes; empty until the first range copy.
  std::vector<CDRecordNode *> rangeIndex;
  bool rangeIndexBuilt = false;
  bool rangeIndexOrdered = false;  // record numbers rise along the list

  // Nesting of the walk. Never lowered below 0: an unbalanced item leaves a
  // counter at 0 rather than wrapping it.
  uint32_t hotspotDepth = 0;
  uint32_t layerDepth = 0;            // open begin records bracketing 0x6C
  uint32_t beginDepth = 0;            // open begin records, at most 50
  uint32_t tableDepth = 0;            // nested tables included
  uint16_t regionFlag = 0;            // set and cleared by 0xFF68 records
  uint32_t rememberedTableDepth = 0;  // where the row-label write and the row append work
  // Bracketed signature of each open begin record, index 1 to beginDepth.
  uint16_t beginStack[corvel::kBeginStackSize] = {};
  uint32_t preTableSeen = 0;  // a 0xFFFB record already counted the table that follows
  uint32_t targetFound = 0;   // the per-record action found what it looks for
  uint32_t chunkStarted = 0;  // set by ProcessStartChunk, cleared after each record
  // Records up to this number were already written by the text-stream step.
  uint32_t textStreamWrittenTo = 0;
  // A text bracket whose begin record has no end: the record number of the
  // run's text, after which the walk takes the bracket as closed (0 = none).
  uint32_t unendedTextBracketEnd = 0;
  const char *text2 = nullptr;

  // Per-action work fields of the start, end and record actions.
  uint32_t insidePassthru = 0;
  uint16_t maxRightMargin = 0;  // action 36, twips
  uint16_t minLeftMargin = 0;
  uint32_t targetPropertyFlags = 0;  // action 2437: kinds of records met
  AttributeDoneRecord attributeDone{};  // action 2436: the keys written so far

  uint32_t chunkOpen = 0;  // the records walked belong to an open chunk
  // Modifying actions: the first record outside any chunk not yet written (0 = none).
  uint32_t pendingCopyFrom = 0;
  uint32_t recordWork = 0;  // used by the per-record actions

  chunkdef_info *firstClause = nullptr;
  chunkdef_info *lastClause = nullptr;     // the clause most recently satisfied
  chunkdef_info *currentClause = nullptr;  // null when every clause is satisfied
  uint8_t paragraphRecord[2] = {0x81, 2};  // a CDPARAGRAPH ready to be written
  uint32_t reserved1 = 1;
  // The writer's current paragraph definition / reference changed since it
  // was last written.
  uint32_t definitionChanged = 1;
  uint32_t referenceChanged = 1;
  // The hide-when formula write.
  uint16_t hideWhenWork = 0;
  uint16_t renumberedId = 0;
  uint32_t formulaWritten = 0;
  uint16_t rememberedOldId = 0;
  uint16_t definitionInUse = 0;          // paragraph definition id the action uses
  uint16_t changedDefinitionId = 0;      // id given to a definition by the paragraph change
  uint8_t retrievedDefinition[90] = {};  // a 0xFF82 record filled by RetrievePABDEF
  uint16_t requestedDefinitionId = 0;    // 4095 = any
  uint32_t wildcards = 0;                // the chunk's TextWildcards for this call
  uint32_t impliedProperties = 0;        // the chunk's SetImpliedProperties
  uint32_t modifying = 0;                // the action modifies the item
  uint32_t reserved2 = 0;
  uint32_t recordConsumed = 0;  // the start/stop check already handled the current record
  uint32_t reserved3 = 0;
  uint32_t stopAfterChunk = 0;     // a simple definition's chunk has closed
  uint32_t extraClauses = 0;       // the call matches a sub-definition after the chunk's clauses
  NotesHandle sourceDatabase = 0;  // source of an append from another note
  NotesHandle sourceNote = 0;
  // Attachments and embedded objects named by the records being removed and
  // by the records kept; the first are detached once the removal succeeded.
  std::vector<corvel::AttachmentReference> removedAttachments;
  std::vector<corvel::AttachmentReference> keptAttachments;
  // Attachments this operation made to hold stored pictures; they go again
  // when the operation fails and the item keeps its records.
  std::vector<corvel::AttachmentReference> createdAttachments;

  // The parsed font strings of the action: [0] the font string (what to
  // set), [1] the filter string (which fonts to change).
  FontOverride fontValues[2] = {};
  FontOverrideMask fontFlags[2] = {};
  // A second block of the same form, filled only for action 2399.
  FontOverride fontBlock2[2] = {};
  FontOverrideMask fontBlock2Flags[2] = {};
  const char *propertyString = nullptr;  // of the running generator (action 2424)
  ParagraphBlock paragraphBlock{};
  // One record built by a generator.
  uint8_t recordScratch[corvel::kRecordScratchSize] = {};
  uint32_t appendWorkFields[4] = {};
  char wikiOpen[corvel::kWikiDelimiterSize] = {};
  char wikiClose[corvel::kWikiDelimiterSize] = {};
  // The wiki action looked a name up in its view: the view stays open in the
  // session's view cache for the walk's other names and is closed at its end.
  uint32_t wikiViewOpen = 0;
  uint32_t actionWorkFields[2] = {};
  uint16_t actionWorkWord = 0;
  // The attachment-icon rebuild: the name shown by the file hotspot being
  // walked (at most 130 characters), emptied at its end.
  char attachmentShownName[corvel::kAttachmentShownNameSize] = {};
  // TableFitToWindow write, per writer table level: the table spans the
  // window (bit per level), and the right edge of the level's last cell.
  uint32_t fitLevels = 0;
  uint16_t fitRightEdge[corvel::kWriterLevels] = {};
  // Row keys of SortByRow: entries allocated, the sorted table seen and
  // ended, tables nested in it, the current cell's row and column.
  uint16_t sortEntryCapacity = 0;
  uint32_t sortTableSeen = 0;
  uint32_t sortTableDone = 0;
  uint32_t sortNesting = 0;
  uint16_t sortRow = 0;
  uint16_t sortColumn = 0;
  // Merge of cells: the table depth it works in (the first cell's), the
  // merged cell's paragraph edges, and the paragraph and reference records
  // after the merged cell, which its own replace, still being dropped.
  uint32_t mergeDepth = 0;
  uint16_t mergedLeft = 0;
  uint16_t mergedRight = 0;
  uint32_t mergeDropsParagraph = 0;
  NotesHandle matchContext = 0;                 // first cached handle of the session work area (pattern actions)
  CDRecordNode *currentNode = nullptr;          // the node being walked (borrowed from the cached body)
  // First node of the records around the text a text action rewrites (a
  // CDBEGIN of CDTEXT, the text, its colour, the CDEND), or null; borrowed.
  CDRecordNode *envelopeStart = nullptr;
  CDRecordNode *firstGenerationNode = nullptr;  // first node action 2419 met in the chunk
  ZarnoRTChunk *chunk = nullptr;
  ZarnoRTChunk *sourceChunk = nullptr;  // the other chunk of the call, or null
  // The survey this walk serves, or null; a survey's copies have none.
  corvel::InstanceSurvey *survey = nullptr;
  uint32_t chunksEnded = 0;  // chunks this walk has closed
  uint32_t walkStart = 0;    // the record after which the walk began (a survey's copy begins inside the item)
  // The link target that a link begun from the chunk's event data decoded in
  // this operation, and which of its ids ('Y': replica, view, note) the
  // doclink rewrite puts into the links it rebuilds. Never carried from one
  // operation to the next.
  NotesReplicaId eventLinkReplica{};
  NotesUnid eventLinkView{};
  NotesUnid eventLinkNote{};
  uint8_t eventLinkReplace[3] = {};
};

// ---- Entry and walk --------------------------------------------------------

// Applies an action to the records the chunk's definition selects (followed
// by `extraClauses`, a chain matched after the chunk's own clauses, or null).
// `reserved` is not used. Returns the status of the operation; a failed walk
// commits nothing and leaves the item's records as they were.
ZarnoStatus ProcessChunk(ZarnoRTChunk *chunk, NotesHandle noteHandle, const char *itemName, uint16_t action,
                         uint16_t word1, uint16_t word2, uint16_t word3, uint16_t word4, const char *text1,
                         const char *text2, uint32_t reserved, chunkdef_info *extraClauses, ZarnoRTChunk *sourceChunk);

// The record callback of the walk: record bytes (header included), the
// node's signature and length.
ZarnoStatus Process_OneCDRecord(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state);

// Unlinks a node from its neighbours and frees it with what it owns; with
// the body whose list holds it, that list's first and last node move on as
// well. Returns the node that followed it (null at the end).
CDRecordNode *ConsumeRecord(CDRecordNode *node, BodyContext *body = nullptr);

// ---- Start and stop matching ---------------------------------------------

ZarnoStatus CheckStartStop(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state);
// Non-zero when the record begins a wanted instance of the clause's target;
// counts instances as a side effect. *oneRecord: the instance is this record alone.
int MatchInitiator(chunkdef_info *clause, const char *record, uint16_t signature, uint16_t previousSignature,
                   uint32_t *oneRecord, ChunkProcessState *state);
// 1 when the record ends the current instance of the clause's target.
// *endsBefore: the ending record lies outside the instance. `selected` is set
// to the result and read by nobody.
int MatchTerminator(chunkdef_info *clause, const char *record, uint16_t signature, uint16_t previousSignature,
                    uint32_t *selected, uint32_t *endsBefore, int initiatorMatched, ChunkProcessState *state);

// ---- Chunk edges and records -------------------------------------------------

ZarnoStatus ProcessStartChunk(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state);
ZarnoStatus ProcessStopChunk(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state);
ZarnoStatus ProcessChunkRecord(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state);

namespace corvel {

// The signature of the last record Process_OneCDRecord saw in this thread's
// walk; cleared at the start of every walk.
uint16_t LastRecordWalked();
void ResetLastRecordWalked();
void SetLastRecordWalked(uint16_t signature);

// Prepares the chunk's own clause chain and the extra clauses behind it for
// one walk: every clause's engine fields cleared and the engine's links set
// in chain order (the extra clauses after the chunk's own). Returns the
// first clause. A caller that builds its own state (to call
// Process_OneCDRecord) starts its clauses with it.
chunkdef_info *PrepareClauseChain(chunkdef_info *own, chunkdef_info *extra);

// Undoes the link from the chunk's own last clause to the extra clauses, so
// that no engine link outlives a sub-definition released after the walk.
void DetachExtraClauses(chunkdef_info *own);

// The byte count of the first `characters` characters of a text (0: the
// whole text), never more than the text's own length.
uint16_t TextByteCount(const char *text, uint16_t characters);

// The scope bits of ZarnoRTChunk::ReplaceTextQuick for a scope text.
uint16_t ReplaceScopeBits(const char *scope);


// The pending copy-through of the chunk start: writes the records from
// pendingCopyFrom up to the one before the current record, unchanged.
ZarnoStatus CopyPendingRecords(ChunkProcessState *state);

}  // namespace corvel
