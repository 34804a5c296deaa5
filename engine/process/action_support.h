// Services that the chunk-edge steps and the text, font and paragraph
// actions share: the obsoleted-definition queue, the paragraph state the
// writer keeps, hide-when formula records and text in the action's font.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/cd_records.h"
#include "corvel/status.h"

struct ChunkProcessState;
struct BodyContext;
struct SessionData;
class TrackedBlock;
class ZarnoRTItem;

namespace corvel {

ZarnoRTItem *ItemOf(const ChunkProcessState *state);
BodyContext *CachedBodyOf(const ChunkProcessState *state);
SessionData *WorkAreaOf(const ChunkProcessState *state);
void MarkModified(ChunkProcessState *state);
// The chunk's target type (that of its last clause); 0 for Everything.
uint16_t TargetTypeOfChunk(const ChunkProcessState *state);

// The obsoleted-definition queue of the session: heap copies of 90 bytes.
// Queues a copy of the definition (its own length's worth, cut at 90 bytes).
// A full queue shows `fullMessage` to the user and is an error: the
// definition is not queued and the status says so, so that a rewrite never
// renumbers a style it could not keep for the paragraphs outside the chunk.
// *countBefore receives the number queued before this one.
ZarnoStatus QueueDefinition(ChunkProcessState *state, const uint8_t *definition, const char *fullMessage,
                            uint32_t *countBefore);
// The index of the first queued definition with the id, or -1.
int32_t QueuedDefinitionIndex(const ChunkProcessState *state, uint16_t id);
uint32_t QueuedCount(const ChunkProcessState *state);

inline constexpr const char kObsoletedQueueFull[] = "CORVEL: Unable to save additional obsoleted PAB definitions.";
inline constexpr const char kDeletedQueueFull[] = "CORVEL: Unable to save additional deleted PAB definitions.";

// The cell-definition slot of the writer's current column at its current
// level, or null when the column has none (64 and above).
uint8_t *CurrentCellDefinition(ChunkProcessState *state);
// The definition a paragraph inside a cell starts from, into `out` (90
// bytes): the one its column keeps; when the column's slot holds none (no
// paragraph of the column's first row brought one), the definition the
// paragraph's reference names, looked for back from the current record;
// failing both, `out` is left as it is.
void CellParagraphDefinition(ChunkProcessState *state, uint16_t referenceId, uint8_t *out);
// Whether the writer is inside a table at its current level.
bool WriterInTable(const ChunkProcessState *state);
// A cell record sets the writer's column and row of its level.
void TakeCellPosition(ChunkProcessState *state, const char *record, uint32_t length);

// Records of the paragraph state.
ZarnoStatus WriteParagraphRecord(ChunkProcessState *state);
ZarnoStatus WriteCurrentReference(ChunkProcessState *state);
ZarnoStatus WriteCurrentDefinition(ChunkProcessState *state);
ZarnoStatus WriteDefinition(ChunkProcessState *state, const uint8_t *definition);
// A hide-when formula record (0xFFBB) for the definition id, built in a
// tracked block (263 when it cannot be had).
ZarnoStatus WriteHideFormula(ChunkProcessState *state, uint16_t definitionId, const char *formula, size_t length);
// The paragraph style of an appended construct: a copy of the writer's
// current definition under the next id, changed by the operation's paragraph
// settings, with the hide-when formula staged in text area 0 (flag 0x0800 and
// a formula record), then a reference to it. Marks the item modified.
ZarnoStatus WriteAppendedParagraphStyle(ChunkProcessState *state);
// An empty text record: with the item's last text header, or in the default
// font.
ZarnoStatus WriteEmptyText(ChunkProcessState *state, bool lastHeader);

// The item's last text header with the action's font override applied when
// the item's permanent pen is on or `fontGiven`; otherwise the session's
// override colour and effects are cleared.
void PrepareTextHeader(ChunkProcessState *state, bool fontGiven, uint8_t *header);
// Text in that header: bracketed with its colour when the override set a
// colour (or, with `effectsBracket`, only effects), else the text record
// alone.
ZarnoStatus WriteTextInHeader(ChunkProcessState *state, const char *text, size_t length, const uint8_t *header,
                              bool effectsBracket = true);

// The byte count of a text the caller gave with a length: never past its
// own terminator.
size_t GivenTextLength(const char *text, size_t length);

}  // namespace corvel

namespace corvel {

// One record as a per-record handler sees it: *record and *length are what
// the closing steps copy (length 0 drops the record; a replacement may be put
// in their place).
struct RecordStep {
  const char **record;
  uint16_t signature;
  uint32_t *length;
  ChunkProcessState *state;

  const char *bytes() const { return *record; }
  uint32_t size() const { return *length; }
  void Drop() const { *length = 0; }
  // Points the closing steps at a replacement built in the state's scratch.
  void Replace(const uint8_t *replacement, uint32_t replacementLength) const {
    *record = reinterpret_cast<const char *>(replacement);
    *length = replacementLength;
  }
  uint16_t Word(size_t offset) const;
  // The characters of a text record.
  const char *Text() const { return bytes() + CDTextLayout::kText; }
  uint32_t TextLength() const { return size() > CDTextLayout::kText ? size() - CDTextLayout::kText : 0; }
};

// The per-record handlers of the text, font and paragraph actions. *record
// and *length are the record the closing steps copy (a handler may point
// them at a replacement in the state's scratch area; length 0 drops the
// record). *handled is false for an action that is not one of these.
ZarnoStatus TextActionStep(const char **record, uint16_t signature, uint32_t *length, ChunkProcessState *state,
                           bool *handled);

// The per-record handlers of the hotspot, link, section, button, anchor,
// target-frame and file-hotspot actions and of the doclink rewrite. As
// TextActionStep; a rebuilt record lives in *temporary (released after the
// copy), and *signature is the one it is copied under.
ZarnoStatus LinkActionStep(const char **record, uint16_t *signature, uint32_t *length, ChunkProcessState *state,
                           TrackedBlock **temporary, bool *handled);

// The per-record handlers of the text pattern actions (regular-expression
// links, find, links from event data and the clean-up inside such a link). As
// TextActionStep.
ZarnoStatus PatternActionStep(const char **record, uint16_t signature, uint32_t *length, ChunkProcessState *state,
                              bool *handled);

// Scope bits of ReplaceTextQuick (word3 of actions 2392 and 2399).
constexpr uint16_t kReplaceScopeText = 0x01;
constexpr uint16_t kReplaceScopeNonText = 0x02;
constexpr uint16_t kReplaceScopeFormula = 0x04;
constexpr uint16_t kReplaceScopeHideWhen = 0x08;
constexpr uint16_t kReplaceScopeUrl = 0x10;

// A formula value (its data-type word first) as text into `output`: text as
// it is, a text list joined with ";", a number and the first of a number list
// with "%g", times and then time ranges joined with ";" (cut after the last
// whole entry that fits). Any other type gives "". Returns the length.
size_t FormulaValueText(const char *value, size_t length, char *output, size_t capacity);

// The most text the keyword and pattern collections (KeywordMatching,
// RegexKeywords) gather in their result buffer: an entry that would pass it
// is left out.
constexpr size_t kCollectionLimit = 64906;

// A URL (ASCII or UTF-8) whose scheme runs script or carries inline content
// (javascript:, vbscript:, data:, in any case), read as a browser reads it
// after the writers: blanks and control characters anywhere before the colon
// are passed over. Links built from document text never get one.
bool IsScriptOrDataUrl(const char *url, size_t length);
// The same for an address of LMBCS text, judged on its decoded characters.
bool IsScriptOrDataAddress(const char *text, size_t length);

// The steps at a chunk's first record and at its closing record, after the
// pending copy-through.
ZarnoStatus ChunkStartStep(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state);
ZarnoStatus ChunkEndStep(const char *record, uint16_t signature, uint32_t length, ChunkProcessState *state);

}  // namespace corvel
