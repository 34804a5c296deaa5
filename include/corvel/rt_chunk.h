// ZarnoRTChunk: a part of one rich-text item selected by a chunk definition,
// with its private state record (chunkstate_info) and the clause records of
// the definition language (chunkdef_info).
//
// Ownership: every live chunk is registered in its session's chunk list from
// its construction to its deletion. The chunk owns its clause chain (with the
// match texts), its definition texts, its event strings and its state record;
// the creator of a chunk owns the chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "corvel/rt_item.h"
#include "corvel/status.h"
#include "notes_standin.h"

class LSXLsiSession;
class ZarnoRTItem;
struct XMLGenerationContext;
struct ChunkProcessState;

namespace corvel {

class DocumentRegex;
struct InstanceSurvey;

constexpr size_t kMaxClauseRanges = 100;     // instance ranges of one clause
constexpr size_t kEventStringSlots = 6;      // event return strings 1 to 6
constexpr size_t kEngineCacheSlots = 5;
constexpr uint16_t kChunkStateSignature = 2633;
// The largest instance number a clause can name.
constexpr uint32_t kMaxInstanceNumber = 65535;

}  // namespace corvel

// How a clause relates to its target.
enum ChunkRelation : uint16_t {
  kRelationEverything = 1,
  kRelationContains = 2,  // plain clause: no relation word
  kRelationInside = 3,
  kRelationOutside = 4,
  kRelationBefore = 5,
  kRelationAfter = 6,
  kRelationStartsWith = 7,
  kRelationEndsWith = 8,
};

// How a clause's match text is compared with its target.
enum ChunkMatchMode : uint16_t {
  kMatchNone = 0,
  kMatchExact = 1,
  kMatchStarts = 2,
  kMatchEnds = 3,
  kMatchSubstring = 4,
  kMatchEvent = 5,  // only FindTextChunk uses it
  kMatchId = 6,
  kMatchName = 7,
};

// One clause of a parsed chunk definition (heap, zero-filled when made, chained
// by `next`). The chain and its match texts are owned by the chunk whose
// state holds the chain, or by the caller of ParseDefinition until it hands
// the chain over (FreeDefinitionChain releases one).
struct chunkdef_info {
  uint16_t relation = 0;      // ChunkRelation
  uint16_t targetType = 0;    // ChunkTargetType, 0 to 37
  uint16_t rangeCount = 0;    // 0 = every instance
  uint16_t rangeStart[corvel::kMaxClauseRanges] = {};
  // 0, or any value not above the start: the range is its start alone.
  uint16_t rangeEnd[corvel::kMaxClauseRanges] = {};
  char *matchText = nullptr;  // owned (new[]), in the caller's letter case, or null
  uint16_t matchMode = 0;     // ChunkMatchMode
  chunkdef_info *next = nullptr;

  // Working fields of the chunk engine, cleared or linked by it at the start
  // of every walk.
  uint16_t instanceCount = 0;   // instance of the target seen last (Row, Column: cell number + 1)
  uint32_t satisfied = 0;       // the clause stays satisfied
  // Inside: an instance has begun and its own records are passed over;
  // Outside: an instance of several records has begun and is left out.
  uint32_t pending = 0;
  uint32_t passAtRecord = 0;    // record number at which the clause is passed; 0 none
  uint32_t savedHotspotDepth = 0;
  uint32_t savedLayerDepth = 0;
  uint32_t savedTableDepth = 0;
  uint32_t savedRegionFlag = 0;
  uint32_t savedBeginDepth = 0;
  uint8_t instanceFont[4] = {};  // StylizedText: font id of the instance's first text record
  // Table: the number of the table begun last at each nesting depth (index 1
  // the outermost; 0 none seen), so that a table's end is taken as the end of
  // that table and not of the last one begun inside it.
  uint16_t tableInstanceAtDepth[16] = {};
  chunkdef_info *nextClause = nullptr;
  chunkdef_info *previousClause = nullptr;
};

// The pictures taken from a MIME field, one node per picture in the order of
// its parts. The node (new) owns its picture (new uint8_t[]) and content id
// (new char[]).
struct MimeImageList {
  uint8_t *picture = nullptr;
  uint32_t size = 0;
  uint16_t pictureType = 0;     // 1 GIF, 2 JPEG, 3 PNG
  char *contentId = nullptr;    // without angle brackets; null when the part has none
  MimeImageList *next = nullptr;
};
// One node of the list: one picture.
using MimeImageEntry = MimeImageList;

// One row of a table being sorted: the range of records that make the row
// and its key. Arrays of them are tracked memory of the session.
struct sortrow_info {
  uint32_t firstRecord = 0;  // record numbers of the walk
  uint32_t lastRecord = 0;
  char *key = nullptr;       // tracked, NUL-terminated; empty when the row has no key
  uint16_t keyLength = 0;
  uint32_t keepInPlace = 0;  // 1 for a title row, which stays on top in its original order
};

// The chunk's private state between calls (heap, owned by one chunk).
struct chunkstate_info {
  chunkstate_info();
  // Frees the MIME image list.
  ~chunkstate_info();
  chunkstate_info(const chunkstate_info &) = delete;
  chunkstate_info &operator=(const chunkstate_info &) = delete;

  // Signature 2633, every other field cleared.
  void Initialize();
  // Frees every node of the MIME image list with its data; leaves the head null.
  void FreeImageList();
  // Unlocks and frees the engine cache blocks; every slot becomes empty.
  void FreeEngineCaches();

  uint16_t signature = corvel::kChunkStateSignature;
  // Set by the engine when a matching action wants another pass over the item.
  uint32_t passRequest = 0;
  chunkdef_info *chain = nullptr;  // owned head of the parsed definition
  // 65,406-byte first-family blocks of the engine's field and event actions,
  // owned here: released when the action that took them ends, whatever its
  // outcome, and with the state.
  NotesHandle engineCaches[corvel::kEngineCacheSlots] = {};
  void *engineCacheAddresses[corvel::kEngineCacheSlots] = {};
  MimeImageList *mimeImages = nullptr;  // owned
  // Borrowed while the chunk renders; null otherwise.
  XMLGenerationContext *generationContext = nullptr;
  // 1 when every clause is a plain clause with one instance and no range: the
  // engine then stops after the first chunk.
  uint32_t simpleDefinition = 0;
  ActOnTextProc actOnText = nullptr;
  QueryLinkDataProc queryLinkData = nullptr;
  // sortrow_info entries kept between the key collection and the sort. The
  // array and each key text are tracked memory of the session.
  uint16_t sortRowCount = 0;
  sortrow_info *sortRows = nullptr;
  // The expression of the running pattern operation; owned by the operation.
  corvel::DocumentRegex *compiledPattern = nullptr;
  // CSS text preloaded by the HTML conversion for the import walk, borrowed
  // for the conversion's duration.
  const char *preloadedCss = nullptr;
  size_t preloadedCssLength = 0;
  // 1 while HTML from outside (a mail; a browser save the server does not
  // trust with pass-thru HTML) is imported: spans of class NotesPassthruHTML
  // keep their text as text instead of making it pass-thru HTML.
  uint32_t passthruSpansRefused = 0;
  // Borrowed while a survey of the instances of the chain's last clause
  // runs (corvel::SurveyInstances); null otherwise.
  corvel::InstanceSurvey *survey = nullptr;
};

// Parses a chunk definition into a new clause chain (owned by the caller), or
// NULL for an empty, blank or erroneous definition. `previousClause` precedes
// the first new clause (Row and Column need a table or row before them).
// `simple`, when not NULL, receives 1 when every new clause is plain with one
// instance and no range. Uses the session's text area 1.
chunkdef_info *ParseDefinition(LSXLsiSession *session, void *reserved, const chunkdef_info *previousClause,
                               const char *text, uint32_t *simple);
// The same language where only a Text clause carries a text, written after its
// instances, in braces or plain.
chunkdef_info *ParseHTMLDefinition(LSXLsiSession *session, void *reserved, const chunkdef_info *previousClause,
                                   const char *text, uint32_t *simple);
// Frees every clause of a chain with its match text; NULL is ignored.
void FreeDefinitionChain(chunkdef_info *chain);

namespace corvel {

// The rendering of a chain as definition text (NULL: "Everything"): 0, or 1028
// when a match text cannot be quoted so that the text parses back into the
// same clause (it holds every quote character, or a semicolon).
ZarnoStatus RenderDefinition(const chunkdef_info *chain, std::string *text);
// The last clause of a chain, or NULL.
chunkdef_info *LastClause(chunkdef_info *chain);

}  // namespace corvel

// Paragraph definitions of equal layout for the output; always 0.
ZarnoStatus ConsolidateParagraphForXML(ChunkProcessState *state, XMLGenerationContext *context);
// Whether a record signature opens / closes a hotspot, or either.
int EqualsValidHotspotBegin(uint16_t signature);
int EqualsValidHotspotEnd(uint16_t signature);
int EqualsValidHotspotSignature(uint16_t signature);

// Plain class; its fields are public and every public method is part of the
// exported engine interface. Methods clear `status`, run and return it unless
// they say otherwise.
class __attribute__((visibility("default"))) ZarnoRTChunk {
 public:
  // ---- Construction and definitions --------------------------------------
  // Either pointer may be NULL: the chunk then skips the registration or the
  // item's bookkeeping. The creator fills the chain and the definition text.
  ZarnoRTChunk(LSXLsiSession *session, ZarnoRTItem *item);
  ~ZarnoRTChunk();
  ZarnoRTChunk(const ZarnoRTChunk &) = delete;
  ZarnoRTChunk &operator=(const ZarnoRTChunk &) = delete;

  // Renders a chain (NULL: "Everything") into `out` of `capacity` bytes. 0, or
  // 1028 when the rendering does not fit or a match text holds every quote
  // character (the output is then empty).
  ZarnoStatus CalculateDefinition(const chunkdef_info *chain, char *out, size_t capacity);
  // A new chunk (owned by the caller) of this chunk's clauses followed by the
  // definition's; NULL when the definition does not parse.
  ZarnoRTChunk *DefineSubChunk(const char *definition);
  // 1 when the definition parsed and was appended to the chain, else 0.
  int ZoomIn(const char *definition);
  // Undoes every zoom since the first one.
  void ZoomOut();

  // ---- Chunk operations ----------------------------------------------------
  void AlterRichText(uint16_t action, uint16_t word1, uint16_t word2, uint16_t word3, uint16_t word4,
                     const char *text1, const char *text2, const char *subDefinition, ZarnoRTChunk *sourceChunk);
  ZarnoStatus Remove();
  ZarnoStatus ChangeFont(const char *font, const char *filter, int includeButtons);
  ZarnoStatus ChangeParagraph(const char *paragraph, const char *filter, int flag);
  // The caller's string is cut at `length`.
  ZarnoStatus ChangeTable(char *properties, uint16_t length);
  void ConvertBitmaps(const char *options);
  void ExpandPabDefs(const char *options);
  ZarnoStatus ExportGraphic(const char *path, const char *options);
  int FontInUse(const char *font);
  // These four answer in the session's text area 0.
  char *GetCellBorder(const char *side);
  char *GetHTMLValue(const char *attribute, const char *scope);
  char *GetTableProperties(const char *property);
  char *GetTargetProperties(const char *targetType, const char *property);
  uint32_t GetText(const char *subDefinition, char *buffer, uint32_t size, int concatenate, const char *separator);
  ZarnoStatus SetText(const char *subDefinition, const char *text, uint16_t length, const char *font);
  ZarnoStatus Highlight(int includeButtons);
  ZarnoStatus HighlightText(const char *text, uint16_t length);
  ZarnoStatus RemoveFields(const char *pattern, uint16_t length);
  ZarnoStatus RemoveHotspots();
  ZarnoStatus RemoveLinks(int keepURLLinks);
  ZarnoStatus RemoveSections();
  ZarnoStatus ReplaceTextQuick(const char *search, uint16_t searchLength, const char *replacement,
                               uint16_t replacementLength, const char *scope);
  ZarnoStatus RefreshAttachmentIcon(int flag, const char *properties);
  ZarnoStatus RenameAttachment(const char *newName, int flag, const char *properties);
  // The script-replacement hook of the HTML import: no replacement, 0.
  ZarnoStatus RaiseReplaceHTMLScripting(const char *element, const char *attribute, const char *language,
                                        const char *value, const char *options);
  ZarnoStatus AppendAnchor(const char *name, uint16_t length);
  ZarnoStatus AppendFileAttachment(const char *path, const char *shownName, int flag, const char *properties);
  ZarnoStatus AppendImportFile(const char *path, const char *options);
  ZarnoStatus AppendHTML(const char *kind, const char *source, const char *options);
  ZarnoStatus AppendNewLines(uint16_t count, int paragraph);
  ZarnoStatus AppendTabs(uint16_t count);
  ZarnoStatus AppendPageBreak();
  ZarnoStatus AppendParagraph(const char *paragraph, const char *font, const char *hideFormula,
                              uint16_t formulaLength);
  ZarnoStatus AppendText(const char *text, uint16_t length, const char *font);
  ZarnoStatus AppendFormBody(const char *designName);
  ZarnoStatus AppendPageBody(const char *designName);
  ZarnoStatus AppendSubformBody(const char *designName);
  ZarnoStatus AppendRTItem(const char *server, const char *database, NotesNoteId noteId, const char *itemName);
  ZarnoStatus AppendRTChunk(const char *server, const char *database, NotesNoteId noteId, const char *itemName,
                            const char *definition, int keepParagraphIds);

  // ---- Appended objects ------------------------------------------------------
  ZarnoStatus AppendGraphic(const char *kind, const char *source, const char *options);
  ZarnoStatus AppendHotspot(const char *kind, const char *code, uint16_t codeLength, const char *properties,
                            const char *label, uint16_t labelLength);
  ZarnoStatus AppendLayer(const char *top, const char *left, const char *height, const char *width,
                          uint16_t zIndex, const char *properties, const char *paragraphProperties,
                          const char *hideFormula, uint16_t formulaLength);
  ZarnoStatus AppendLink(const char *visibleText, uint16_t visibleLength, const char *target, const char *view,
                         const char *note, const char *linkText, uint16_t linkTextLength, const char *hintServer,
                         uint16_t hintServerLength, const char *anchor, uint16_t anchorLength);
  // cellTexts: up to 20 texts (NULL entries allowed) or NULL.
  ZarnoStatus AppendRow(int copyRows, uint16_t row, const char *const *cellTexts);
  // cellProperties: one property string per column (NULL entries allowed) or NULL.
  ZarnoStatus AppendTable(uint16_t rows, uint16_t columns, int fitToWindow, const char *options,
                          const char *const *cellProperties);
  ZarnoStatus SetImageHotspot(const char *codeKind, const char *code, uint16_t codeLength, const char *properties,
                              const char *areaName, uint16_t areaNameLength);

  // ---- Navigation, counting and finding --------------------------------------
  int Exists();
  int GetNextTarget(int unused);
  int GetPreviousTarget(int unused);
  int GetLastTarget(int unused);
  // -1 when the element does not parse.
  int16_t GetCount(const char *element);
  uint16_t FindNamedChunk(int inside, const char *targetType, const char *name, uint16_t nameLength,
                          const char *matchWord, const char *unused);
  uint16_t FindTextChunk(int inside, const char *text, uint16_t textLength, const char *matchWord,
                         const char *font);

  // ---- Chunk properties ------------------------------------------------------
  uint16_t GetPropertyInternal(const char *name, char *buffer, uint16_t bufferLength, double *number,
                               int asNumber);
  double GetPropertyNumber(const char *name);
  uint16_t GetPropertyText(const char *name, char *buffer, uint16_t bufferLength);
  int SetPropertyNumber(const char *name, double value);
  int SetPropertyText(const char *name, const char *value, uint16_t length);

  // ---- Events ------------------------------------------------------------------
  void RaiseActOnText(const char *text, uint16_t length);
  void RaiseQueryLinkData(const char *unusedText, uint16_t unusedValue, uint16_t kind, const char *replicaText,
                          const char *firstUnidText, const char *secondUnidText, const char *text1,
                          const char *text2, const char *text3);
  void SetEventRetString(uint16_t slot, const char *text, uint16_t length);
  void CleanupEventRetString(uint16_t slot);

  // ---- Keyword matching ----------------------------------------------------------
  ZarnoStatus LinkMatching(const char *server, const char *database, const char *view, const char *referenceField,
                           const char *targetFormula, const char *properties, uint16_t code);
  ZarnoStatus AppendMatching(const char *server, const char *database, const char *view,
                             const char *referenceField, const char *targetFormula, const char *properties);
  ZarnoStatus HighlightMatching(const char *server, const char *database, const char *view,
                                const char *referenceField, const char *targetFormula, const char *properties);
  ZarnoStatus InsertMatching(const char *server, const char *database, const char *view,
                             const char *referenceField, const char *targetFormula, const char *properties);
  ZarnoStatus KeywordMatching(const char *server, const char *database, const char *view,
                              const char *referenceField, const char *targetFormula, const char *properties);
  ZarnoStatus PopupMatching(const char *server, const char *database, const char *view,
                            const char *referenceField, const char *targetFormula, const char *properties);
  ZarnoStatus ReplaceMatching(const char *server, const char *database, const char *view,
                              const char *referenceField, const char *targetFormula, const char *properties);

  // ---- Wiki and regular-expression links ---------------------------------------
  ZarnoStatus RegexLink(const char *pattern, const char *linkTemplate, const char *properties, uint16_t code);
  ZarnoStatus RegexHighlight(const char *pattern, const char *linkTemplate, const char *properties);
  ZarnoStatus RegexKeywords(const char *pattern, const char *linkTemplate, const char *properties);
  ZarnoStatus RegexPopup(const char *pattern, const char *linkTemplate, const char *properties);
  ZarnoStatus RegexReplace(const char *pattern, const char *linkTemplate, const char *properties);
  ZarnoStatus WikiMatching(const char *server, const char *database, const char *view, const char *referenceField,
                           const char *targetFormula, const char *properties);

  // ---- Row sorting ----------------------------------------------------------------
  ZarnoStatus SortByRow(uint16_t column, int titleRows, int numeric, int reverse, const char *options);

  // ---- Output ----------------------------------------------------------------------
  void GenerateXML(int unused, int mimeMode, const char *subDefinition, const char *format, const char *options,
                   uint16_t optionsLength, char *buffer, uint32_t *bufferLength, uint16_t partNumber,
                   FILE *stream, const char *fileName, ActOnTextProc actOnText, QueryLinkDataProc queryLinkData);
  void GenerateHTMLToMime(int unused, int mimeMode, const char *format, const char *options,
                          uint16_t optionsLength, char *buffer, uint32_t *bufferLength, uint16_t partNumber,
                          char *partFileName, FILE *stream, const char *fileName, ActOnTextProc actOnText,
                          QueryLinkDataProc queryLinkData);
  char *GenerateHTML(const char *subDefinition, const char *format, const char *options, uint16_t optionsLength,
                     ActOnTextProc actOnText, QueryLinkDataProc queryLinkData);

  // ---- Fields ------------------------------------------------------------------------
  LSXLsiSession *session;              // owning session
  ZarnoRTItem *item;                   // the item whose records the chunk selects (borrowed); null when detached
  ZarnoRTChunk *next = nullptr;        // link of the session's live-chunk list
  char *definition = nullptr;          // owned: the rendering of the clause chain
  char *unzoomedDefinition = nullptr;  // owned: remembered by the first ZoomIn, released by ZoomOut
  uint16_t targetType = 0;             // ChunkTargetType of the last clause
  ZarnoStatus status = 0;              // result of the last operation
  uint16_t secondaryStatus = 0;        // internal error code of the last operation
  // Search options.
  uint16_t accentSensitive = 1;
  uint16_t caseSensitive = 0;
  uint16_t regularExpression = 0;
  uint16_t searchWordBoundaries = 0;
  uint16_t setImpliedProperties = 0;
  uint16_t textWildcards = 0;
  // 0: insert and append before the chunk's first record; else after its last.
  uint32_t insertionPosition = 1;
  uint16_t eventKind = 0;              // kind word of the event strings
  uint16_t engineCounter = 0;          // cleared and used by the engine on every walk
  char *eventStrings[corvel::kEventStringSlots] = {};  // owned (new[]): event return strings 1 to 6
  chunkstate_info *state = nullptr;    // owned
};
