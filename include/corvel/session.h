// The session: the one object every engine object points to.
//
// A host creates exactly one per process and keeps it until it unloads. The
// session owns the lists of live items and chunks (so that it can delete what
// callers leave behind), the scratch text areas that every subsystem uses, and
// its work area `SessionData`: cached platform handles and names, the large
// work buffers, per-operation values shared by the chunk engine, the text cache
// and the head of the tracked memory. It serves one operation at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/status.h"
#include "corvel/text_cache.h"
#include "notes_standin.h"

class ZarnoRTItem;
class ZarnoRTChunk;
class TrackedBlock;
struct SessionData;
struct matchcache_info;

namespace corvel {
struct TrackerIndex;

constexpr size_t kTextArea0Size = 65342;      // largest scratch text: up to 65,341 characters and NUL
constexpr size_t kStatusMessageSize = 512;     // a prefix and a platform status text
constexpr size_t kTextAreaSize = 4096;         // text areas 1 to 3
constexpr size_t kWorkBufferSize = 65406;      // work buffers and value buffers built in platform memory
constexpr size_t kCachedNameSize = 256;        // cached server, database and view names
constexpr size_t kDatabasePathSize = 257;      // a path NotesGetDatabasePath writes, NUL included
constexpr size_t kCachedKeySize = 64;          // the two further keyword-cache keys
constexpr size_t kFontRemapEntries = 255;
constexpr size_t kMaxTableColumns = 64;
constexpr size_t kObsoleteDefinitionLimit = 1000;
constexpr size_t kKeywordListSlots = 10;

}  // namespace corvel

// Plain class; its fields are public because every subsystem reads and writes
// the scratch areas directly. A returned pointer into a text area stays valid
// until the next operation of the session.
class __attribute__((visibility("default"))) LSXLsiSession {
 public:
  // Creates the work area. When it cannot be had the failure is logged, the
  // work area stays null and every operation that needs it answers 263.
  LSXLsiSession();
  // Deletes every live item, then every live chunk, the keyword-matching
  // context, the text cache, all tracked memory and the work area.
  ~LSXLsiSession();
  LSXLsiSession(const LSXLsiSession &) = delete;
  LSXLsiSession &operator=(const LSXLsiSession &) = delete;

  bool HasWorkArea() const { return data != nullptr; }

  // Live-object lists, most recent first. Removing an object that is not in
  // the list leaves the list unchanged; NULL is ignored.
  void AddToRTITEMList(ZarnoRTItem *item);
  void RemoveFromRTITEMList(ZarnoRTItem *item);
  void AddToRTCHUNKList(ZarnoRTChunk *chunk);
  void RemoveFromRTCHUNKList(ZarnoRTChunk *chunk);

  // Creates a design note of a kind ("Form", "Image Resource", "Page",
  // "Shared Field", "Subform", "File Resource", any case) named `name` in the
  // database and returns a new item connected to its body, which the caller
  // deletes; null on every failure. An existing element is replaced only with
  // "Overwrite=Yes" or a bare `properties` text (no '='), which names the
  // source file; otherwise it is left as it was. "URLEncode=Yes" encodes a copy
  // of the name ('\' to '/', blank to '+', ':' to '_'); the caller's text is
  // not changed. A File Resource is filled from "SourceFile=" (or the bare
  // text) and saved unless "OverrideSave=Yes"; without a source the item comes
  // back unconnected.
  ZarnoRTItem *CreateDesignElement(const char *kind, const char *server, const char *database, const char *name,
                                   const char *properties);

  // Appends one empty 65,406-byte block at the end of the text cache: 0, or
  // 263 when the block or the work area cannot be had.
  ZarnoStatus CreateCachedStuff();
  // Frees every block of the text cache and leaves it empty.
  void CleanUpCachedStuff();
  // Copies the bytes behind the used part of the last block, starting new
  // blocks as each fills, so that no byte is dropped. An empty cache gets its
  // first block here. 0, or 263 when a block cannot be had (the bytes copied
  // before stay in the cache).
  ZarnoStatus AppendToTextCache(const char *text, size_t length);

  uint16_t textArea0Length = 0;   // belongs to text area 0; cleared together with it
  char textArea0[corvel::kTextArea0Size] = {};
  char statusMessage[corvel::kStatusMessageSize] = {};
  char textArea1[corvel::kTextAreaSize] = {};
  char textArea2[corvel::kTextAreaSize] = {};
  char textArea3[corvel::kTextAreaSize] = {};   // "Event Restart" here makes the MIME sink start a new cache block
  ZarnoRTItem *items = nullptr;                 // head of the live items, linked by ZarnoRTItem::next
  ZarnoRTChunk *chunks = nullptr;               // head of the live chunks, linked by ZarnoRTChunk::next
  SessionData *data = nullptr;                  // owned
};

// The keyword-matching context (heap, owned by the session's work area): the
// keyword lists and buffers that keyword and wiki link matching build and the
// engine scans.
struct matchcache_info {
  explicit matchcache_info(LSXLsiSession *owner);
  // Frees what is left: the keyword lists up to the first empty slot, the
  // keyword text buffer, and the two tracked buffers.
  ~matchcache_info();
  matchcache_info(const matchcache_info &) = delete;
  matchcache_info &operator=(const matchcache_info &) = delete;

  LSXLsiSession *session;
  NotesHandle keywordLists[corvel::kKeywordListSlots] = {};   // text lists filled in order; 0 ends the filled part
  NotesHandle keywordTextBuffer = 0;    // 65,406 bytes of first-family memory: the note id of each keyword
  void *keywordText = nullptr;          // locked address of keywordTextBuffer
  char *keywordBuffer = nullptr;        // tracked, 16,350 bytes: each keyword's lower-case first letter
  uint16_t shortestKeyword = 0;
  uint16_t letterTable[26] = {};        // per-letter skip values of the keyword scan
  void *workBuffer = nullptr;           // tracked, 4 bytes per keyword
  // Set by keyword matching on every run.
  uint16_t matchMode = 0;               // 1 whole word, 2 starts, 3 ends, 4 substring
  uint16_t replaceExtra = 0;
  uint16_t singleMatch = 0;
};

// The session's work area. Every field starts cleared (zero, empty, null),
// except the paragraph-definition counter, which starts at 1.
struct SessionData {
  SessionData() = default;
  // Deletes the obsoleted definitions still queued. Everything else the work
  // area points to is released by the session's destructor.
  ~SessionData();
  SessionData(const SessionData &) = delete;
  SessionData &operator=(const SessionData &) = delete;

  // Character set handed to the platform's character measures; never set, so
  // 0 (the platform default, LMBCS) applies.
  NotesHandle charsetInfo = 0;
  matchcache_info *matchCache = nullptr;              // owned
  // View left open by ViewSelection for the next selection with a key, and
  // the database handle, that database's full path and the view name it was
  // opened for. Whoever closes it clears the handle. A closed database's
  // handle value may come to name another database: the path tells them
  // apart.
  NotesCollection cachedView = 0;
  NotesHandle cachedViewDatabase = 0;
  char cachedViewDatabasePath[corvel::kDatabasePathSize] = {};
  char cachedViewTitle[corvel::kCachedNameSize] = {};
  // Keys of the keyword-matching cache.
  char cachedServer[corvel::kCachedNameSize] = {};
  char cachedDatabase[corvel::kCachedNameSize] = {};
  char cachedViewName[corvel::kCachedNameSize] = {};
  char cachedKeys[2][corvel::kCachedKeySize] = {};    // reference field, target formula
  uint16_t cachedKeywordCount = 0;
  NotesOid cachedViewIdentity = {};                   // its first 16 bytes are the view's UNID
  uint32_t cacheTime = 0;                             // calendar time the keyword cache was filled
  // The record writer copies each record here before changing it.
  uint8_t recordBuffer[corvel::kWorkBufferSize] = {};
  uint16_t textEffects = 0;                           // effect bits (mask 0xF000) of the last font override
  // Font-table merge: 0 = no face id changed, else the position + 1 of the
  // last source face whose id changed; the two tables map each face position
  // of the merged source table to its source id and target id (0xFF = none).
  uint16_t fontRemapIndicator = 0;
  uint8_t fontRemapSource[corvel::kFontRemapEntries] = {};
  uint8_t fontRemapTarget[corvel::kFontRemapEntries] = {};
  // [0] staged number of chunk properties of group 20 and chunk results,
  // [1] and [2] engine values, [3] the kind of an appended hotspot.
  uint16_t operationResults[4] = {};
  uint32_t hotspotCodeKind = 0;                       // 0x10 formula, 0x100 script, 0x200000 JavaScript, 0x40000 computed text
  const char *currentProperties = nullptr;            // borrowed: the running chunk operation's property string
  NotesHandle matchFormulas[2] = {};                  // running computations of keyword and pattern matching
  uint32_t overrideColor = 0;                         // RGB of the last font override; 0 = none
  // Columns of the table being appended: width in twips, 1 when the width was
  // given in percent, and the column's property string (borrowed from the
  // caller of the append).
  uint16_t tableColumnWidths[corvel::kMaxTableColumns] = {};
  uint16_t tableColumnPercent[corvel::kMaxTableColumns] = {};
  const char *tableColumnProperties[corvel::kMaxTableColumns] = {};
  // The table being appended spans the window, and the width its relative
  // column widths are measured against (twips; 0 = the default width).
  uint32_t tableFitToWindow = 0;
  uint16_t tableWidthTwips = 0;
  // Database and note used to resolve link targets.
  NotesHandle linkTargetDatabase = 0;
  NotesUnid linkTargetIdentity = {};
  NotesHandle linkTargetNote = 0;
  // Result of the last colour string parsed for generation.
  uint16_t currentColorIndex = 0;
  uint32_t currentColorRgb = 0;
  // CellColor: the colour index word and the 24-bit colour (red in the low
  // byte) written into cells or read from the first cell, and whether a
  // read found a colour.
  uint16_t cellColorIndex = 0;
  uint32_t cellColorRgb = 0;
  uint32_t cellColorFound = 0;
  // Work buffer of the HTML translation and encoding.
  uint8_t outputBuffer[corvel::kWorkBufferSize] = {};
  // Values staged for chunk properties: found counter (group 14), the
  // position kept by item appending, the found-record pair (groups 15 and 16)
  // and the record-type value (group 18).
  uint16_t foundCount = 0;
  void *appendPosition = nullptr;
  uint32_t firstRecordNumber = 0;
  uint32_t lastRecordNumber = 0;
  uint8_t navigationExtra[10] = {};
  uint16_t recordType = 0;
  NotesTime fileTime = {};                            // attachment time read by the file-date record action
  uint32_t newRecordMark = 0;                         // while non-zero the writer marks every record it adds
  uint32_t trackerStatistic = 0;                      // blocks in the tracked memory list
  // Records walked by the session's chunk operations (a walk that stops
  // early counts the records it reached): the measure by which tests bound
  // the cost of an operation.
  uint64_t recordsWalked = 0;
  // Records, and their bytes, the record writer has copied into a rewritten
  // item for the session (a change of an item copies every record it keeps):
  // with recordsWalked, the measure of what a run of changes costs.
  uint64_t recordsWritten = 0;
  uint64_t bytesWritten = 0;
  // Obsoleted paragraph definitions: heap copies (new uint8_t[]) waiting to
  // be written again, owned here.
  uint32_t definitionCounter = 1;
  uint8_t *obsoleteDefinitions[corvel::kObsoleteDefinitionLimit] = {};
  uint32_t obsoleteCount = 0;
  // Link targets decoded from a chunk's event data, and a second one used by
  // the record actions.
  NotesReplicaId eventReplica = {};
  NotesUnid eventViewUnid = {};
  NotesUnid eventNoteUnid = {};
  NotesReplicaId secondReplica = {};
  NotesUnid secondViewUnid = {};
  NotesUnid secondNoteUnid = {};
  NotesOid linkViewIdentity = {};                     // view used by keyword and wiki link matching
  ZarnoRTChunk *outputChunk = nullptr;                // borrowed while an item renders into a new item
  // The note and item that ZarnoRTChunk::AppendRTItem opened for its append
  // action; closed and cleared by that method.
  NotesHandle appendDatabase = 0;
  NotesHandle appendNote = 0;
  char appendItemName[corvel::kCachedNameSize] = {};
  TextCacheBlock *textCache = nullptr;                // owned
  TrackedBlock *trackedBlocks = nullptr;              // owned: head of the tracked memory
  // Owned by the tracker: its look-ups by address and of the free blocks,
  // made when the first block is, deleted with the blocks.
  corvel::TrackerIndex *trackerIndex = nullptr;
};
