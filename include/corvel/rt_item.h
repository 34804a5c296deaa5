// ZarnoRTItem: one rich-text item of one note.
//
// A caller creates an item on the session, connects it to an item of a note
// (by server, database and note id; to a design note found by name; or to a
// note the caller already holds open), works on it through chunks and its own
// methods, writes the records back and deletes it.
//
// Ownership: the item registers itself in its session's live-item list when it
// is made and leaves it when it is deleted. Deleting it deletes its default
// chunk and every live chunk defined on it, and closes the note and database
// it opened itself (never those it borrows). Texts passed in are borrowed for
// the call; the item keeps its own copies of its names and font strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "corvel/status.h"
#include "notes_standin.h"

class LSXLsiSession;
class ZarnoRTChunk;
struct BodyContext;
struct _StyleMapping_Info;
struct _CDPABDEFEXT;

// Callbacks of the rendering (both may be NULL). Their results are not used.
//
// ActOnText: a piece of rendered text, or an output sink of the item output.
using ActOnTextProc = uint16_t (*)(ZarnoRTChunk *chunk, const char *text, uint16_t length);
// QueryLinkData: the link being written, with the replica identity and the two
// note identities decoded from their texts (zero when a text could not be
// read). The identities live in the caller's frame for the call only.
using QueryLinkDataProc = uint16_t (*)(ZarnoRTChunk *chunk, uint16_t kind, const char *replicaText,
                                       uint16_t replicaLength, NotesTime *replicaId, NotesUnid *firstUnid,
                                       NotesUnid *secondUnid, const char *text1, uint16_t length1,
                                       const char *text2, uint16_t length2, const char *text3, uint16_t length3);

namespace corvel {

constexpr size_t kFaceTableSize = 255;      // entries of an item's face table
constexpr uint16_t kDefaultFaceCount = 8;   // the built-in faces at the head of every face table
constexpr size_t kFaceNameSize = 32;        // NUL-terminated, at most 31 characters
constexpr size_t kAttachmentKeySize = 19;   // what the platform writes when it decrypts a note
constexpr size_t kMaxItemNameLength = 256;  // longer server, database and item names are refused
constexpr size_t kDefaultTextRecordSize = 8;

// The calling thread's client switch: 1 render for the client, 0 for the
// web. Item construction, the ClientPreference property and the engine at the
// start of each operation copy an item's preference here; the colour strings
// read it. Sessions in other threads keep their own.
void SetClientPreference(uint32_t preference);
uint32_t ClientPreference();

// ItemContext::renderRequests: what a caller asks of the item's next
// rendering into a note item, and what that rendering answers.
constexpr uint16_t kRenderMarkPassthru = 0x0001;
constexpr uint16_t kRenderLastUse = 0x0002;
constexpr uint16_t kRenderMarkedStored = 0x0100;

// Deletes from the database of `note` the notes whose pictures or files
// records of `note` took (ItemContext::usedNotes), and empties the list. Only
// for a note whose save has just succeeded: before, the note may still be
// stored without those records, and the picture would then be nowhere. A
// note that cannot be deleted is logged; one already gone is not.
void DeleteUsedNotes(NotesHandle note, std::vector<NotesNoteId> *ids);

// Appends to `to` the ids of `from` it does not hold yet and empties `from`;
// an id that finds no memory is dropped, and its note stays.
void MoveUsedNotes(std::vector<NotesNoteId> *from, std::vector<NotesNoteId> *to);

// ItemContext::recordSource.
constexpr uint16_t kRecordsFromNote = 0;
// The MIME output removed the item from the note; the records in memory are
// the item from then on.
constexpr uint16_t kRecordsInMemory = 2;

}  // namespace corvel

// One entry of an item's face table.
struct FaceTableEntry {
  uint8_t faceId = 0;
  uint8_t family = 0;
  char name[corvel::kFaceNameSize] = {};
};

// The work block of one item (heap, owned by the item). Every field starts
// cleared except the ones the item constructor sets (face table, default text
// record, client preference, record filter flag).
struct ItemContext {
  ItemContext();
  ~ItemContext() = default;
  ItemContext(const ItemContext &) = delete;
  ItemContext &operator=(const ItemContext &) = delete;

  // corvel::kRecordsFromNote after every connection; kRecordsInMemory when the
  // chunk operations must neither require the item in the note nor read it again.
  uint16_t recordSource = 0;
  // 1 when the database and note handles belong to the caller or to another
  // item and must not be closed by this one.
  uint32_t borrowedNote = 0;
  // Work blocks of the on-disk record conversion: tracked memory of the
  // session, taken on first use, released when the connection is dropped or
  // the item deleted. [0] the conversion block, [1] the copy block.
  void *conversionBlocks[2] = {};
  uint32_t conversionBlockSizes[2] = {};
  // The item's records while an operation or the record cache holds them.
  // Owned: discarded (never written) when the item goes.
  BodyContext *cachedBody = nullptr;
  // The list the record writer fills during a rewrite. Owned.
  BodyContext *outputBody = nullptr;
  // Attached by the HTML conversion for its duration, null otherwise: [0] the
  // HTML field's records, [1] the item's previous records. The conversion
  // owns and releases them; the chunk start and stop actions hand them to the
  // HTML import.
  BodyContext *importBodies[2] = {};
  // Faces known to the item: the eight defaults, then the note's "$Fonts".
  FaceTableEntry faceTable[corvel::kFaceTableSize] = {};
  uint16_t faceCount = 0;
  // Owned lists: the style mappings read by the output (list 0) and the
  // mappings made by CreateInternalStyleMapping (list 1).
  _StyleMapping_Info *styleMappings = nullptr;
  _StyleMapping_Info *internalStyleMappings = nullptr;
  uint16_t forceToWindow = 0;  // item property ForceToWindow, read by the engine
  // A text record header without text: signature 0xFF85, length 8, then the
  // default font id (face, attributes, colour, point size).
  uint8_t defaultTextRecord[corvel::kDefaultTextRecordSize] = {};
  // 1 when the item is the body of a design note: saving then finishes the
  // design note and refreshes the design collection.
  uint32_t designElementMode = 0;
  // 1 when the item is "$ImageData": the writer drops text and paragraph records.
  uint32_t imageDataMode = 0;
  // Set by the record writer, read and cleared by ZarnoRTChunk::AppendText.
  uint32_t emptyEnvelopeMark = 0;
  // 1 render for the client, 0 for the web (property ClientPreference);
  // copied into the process-wide client switch that the colour strings read.
  uint32_t clientPreference = 1;
  // Handed to the record reader; while on, the writer drops 0xFF68 records.
  uint32_t recordFilter = 1;
  // Requests of a caller for the item's next rendering into a note item
  // (ZarnoRTItem::ConvertToHTML); that rendering takes them, whatever it
  // does, and answers in the same field:
  // - corvel::kRenderMarkPassthru: the caller marks the field the rendering
  //   stores as one pass-thru HTML run right after it (chunk property
  //   PassthruHTML -1 on the chunk "Everything" of a second item of the
  //   field), with nothing written in between; the rendering stores the field
  //   as that marking leaves it and answers kRenderMarkedStored, and the
  //   marking need not be made.
  // - corvel::kRenderLastUse: the caller uses the item's records no more (it
  //   deletes the item without a commit); records the rendering has to read
  //   are read where the note holds them and let go afterwards, not copied
  //   and kept.
  uint16_t renderRequests = 0;
  // Notes of the note's database whose pictures or files the records
  // committed into the note took (the image view's notes, which carry a
  // picture for the editor only; see BodyContext::usedNotes). They are
  // deleted once the note has been saved (Save, AutoSave), never before: a
  // save that fails leaves them where the posted HTML still names them. A
  // caller that saves the note itself takes the list and deletes them after
  // its save (corvel::DeleteUsedNotes). Dropped, the notes kept, when the
  // item lets go of the note.
  std::vector<NotesNoteId> usedNotes;
};

// Plain class; every public method is part of the exported engine interface.
// Statuses are 16-bit, 0 on success; platform statuses pass through.
class __attribute__((visibility("default"))) ZarnoRTItem {
 public:
  // ---- Connection and construction -------------------------------------
  // A NULL session makes an item that belongs to no list.
  explicit ZarnoRTItem(LSXLsiSession *session);
  // Cached records never committed are discarded, not written.
  ~ZarnoRTItem();
  ZarnoRTItem(const ZarnoRTItem &) = delete;
  ZarnoRTItem &operator=(const ZarnoRTItem &) = delete;

  // Drops the connection without closing borrowed handles: used when another
  // item closes the note this one borrows. The default chunk stays, detached.
  void CleanupTraces();
  ZarnoStatus Connect(const char *server, const char *database, NotesNoteId noteId, const char *itemName,
                      int create, const char *unused);
  ZarnoStatus Create(const char *server, const char *database, NotesNoteId noteId, const char *itemName,
                     int replace, const char *unused);
  ZarnoStatus CopyItem(const char *server, const char *database, NotesNoteId noteId, const char *itemName,
                       int flag);
  // Connects to an item of a note the caller holds open (the handles stay the caller's).
  ZarnoStatus ConnectBackend(NotesHandle note, const char *itemName, int create);
  ZarnoStatus CreateBackend(NotesHandle note, const char *itemName, int replace);
  // Connects to an item of the note that `other` holds; the last status tells failure.
  void ConnectBackendInternal(ZarnoRTItem *other, const char *itemName);
  ZarnoStatus ConnectForm(const char *server, const char *database, const char *designName, const char *copyName);
  ZarnoStatus ConnectFileResource(const char *server, const char *database, const char *designName,
                                  const char *copyName);
  ZarnoStatus ConnectFrameSet(const char *server, const char *database, const char *designName,
                              const char *copyName);
  ZarnoStatus ConnectImageResource(const char *server, const char *database, const char *designName,
                                   const char *copyName);
  ZarnoStatus ConnectPage(const char *server, const char *database, const char *designName, const char *copyName);
  ZarnoStatus ConnectSharedField(const char *server, const char *database, const char *designName,
                                 const char *copyName);
  ZarnoStatus ConnectSubform(const char *server, const char *database, const char *designName,
                             const char *copyName);
  ZarnoStatus ConnectFormBody(const char *server, const char *database, const char *designName,
                              const char *copyName, const char *flagPattern, const char *itemName);
  // Writes the connected item's name as minimal rich text.
  ZarnoStatus CreateBlankRichTextItem();
  ZarnoStatus CreateFileResourceRichTextItem(const char *fileType, const char *sourcePath);
  // Copies this item's rich text into an item of the given note.
  ZarnoStatus CopyBackend(NotesHandle note, const char *itemName, int replace);
  // A new chunk of this item, owned by the caller; NULL when the item is not
  // connected or the definition does not parse.
  ZarnoRTChunk *DefineChunk(const char *definition);

  // ---- Records, commit and save -----------------------------------------
  // Replaces the note's item by the cached records; a failure leaves the old item.
  ZarnoStatus Commit();
  ZarnoStatus Save();
  ZarnoStatus Export(const char *fileName, const char *filterName);
  ZarnoStatus CalculateRTItemCRC(char *buffer, uint16_t sizeDigits, uint16_t sumDigits);
  uint16_t GetFormulaItem(const char *itemName, char *buffer, size_t capacity);
  ZarnoStatus SetFormulaItem(const char *itemName, const char *formula, uint16_t length);
  // fontId: the 4 font id bytes (face, attributes, colour, size) read
  // little-endian, face in the low byte.
  ZarnoStatus ResetHeaderFooter(int header, const char *text, uint32_t fontId, const char *faceName);

  // ---- On-disk record conversion ----------------------------------------
  uint16_t CanonicalLength(uint16_t signature, uint16_t length);
  uint16_t NonCanonicalLength(uint16_t signature, uint16_t length);
  // The converted record lives in the item's conversion block until the next
  // conversion; only the low 16 bits of *length are read.
  char *ConvertFromCanonicalData(const char *record, uint16_t signature, uint32_t *length);
  char *ConvertToCanonicalData(const char *record, uint16_t signature, uint32_t *length);

  // ---- Fonts and style mappings -----------------------------------------
  ZarnoStatus InitialFontTable();
  ZarnoStatus RecordFontFaces(const char *fontTableRecord);
  uint8_t AddToFontTable(const char *faceName, uint8_t family);
  uint8_t DefineFont(const char *faceName);
  int FindFaceByID(uint8_t faceId, char *name);
  ZarnoStatus MergeFontTables(NotesHandle sourceNote);
  ZarnoStatus MergeWithCDFONTTABLE(const char *fontTableRecord, uint16_t unused, uint32_t length);
  ZarnoStatus MapFontTable(void *argument1, void *argument2, void *argument3, void *argument4);
  void CleanupArgBuffer(uint16_t unused);
  // fontId as for ResetHeaderFooter.
  void CreateInternalStyleMapping(const char *styleName, const char *className, uint32_t fontId);
  _StyleMapping_Info *GetStyleMappingByFontID(uint32_t fontId, int internal);
  void ClearStyleMappings(int internal);

  // ---- Paragraph strings -------------------------------------------------
  // definitions: 2 entries; listFlagsSet, listFlagsClear: 2 entries each.
  ZarnoStatus ParseParagraphString(const char *first, const char *second, _CDPABDEFEXT *definitions,
                                   uint16_t *flagsAdd, uint16_t *flagsRemove, uint16_t *flags2Add,
                                   uint16_t *flags2Remove, uint16_t *flags3Add, uint16_t *flags3Remove,
                                   uint32_t *listFlagsSet, uint32_t *listFlagsClear, uint32_t *shiftLeftOffset,
                                   uint32_t *shiftRightOffset, uint32_t *shiftLeftPercent,
                                   uint32_t *shiftRightPercent, int (*givenMarkers)[21]);

  // ---- Item properties ---------------------------------------------------
  double GetPropertyNumber(const char *name);
  ZarnoStatus SetPropertyNumber(const char *name, double value);
  uint16_t GetPropertyText(const char *name, char *buffer, uint16_t maximum);
  int SetPropertyText(const char *name, const char *value, uint16_t length);

  // ---- Output: HTML and MIME ---------------------------------------------
  void SaveAsHTMLInternal(const char *target, const char *format, const char *options, uint16_t optionsLength,
                          char *resultBuffer, int toFile, ActOnTextProc actOnText, QueryLinkDataProc queryLinkData);
  void ConvertToHTML(const char *itemName, const char *format, const char *options, uint16_t optionsLength,
                     QueryLinkDataProc queryLinkData);
  void ExportToHTML(const char *fileName, const char *format, const char *options, uint16_t optionsLength,
                    QueryLinkDataProc queryLinkData);
  void SaveAsMimeInternal(const char *name, const char *htmlHeader, const char *alternativeHeader,
                          const char *format, const char *mimeProperties, uint16_t mimePropertiesLength,
                          const char *options, uint16_t optionsLength, char *buffer, uint16_t *bufferSize,
                          int generateHTML, int toFile, ActOnTextProc textSink, QueryLinkDataProc queryLinkData);
  void ConvertToMIME(const char *name, const char *htmlHeader, const char *alternativeHeader, const char *format,
                     const char *mimeProperties, uint16_t mimePropertiesLength, const char *options,
                     uint16_t optionsLength, QueryLinkDataProc queryLinkData);
  void ExportToMIME(const char *fileName, const char *htmlHeader, const char *alternativeHeader,
                    const char *format, const char *mimeProperties, uint16_t mimePropertiesLength,
                    const char *options, uint16_t optionsLength, QueryLinkDataProc queryLinkData);
  void GenerateMIMEForRTItem(uint16_t block, const char *htmlHeader, const char *alternativeHeader,
                             const char *format, const char *mimeProperties, uint16_t mimePropertiesLength,
                             const char *options, uint16_t optionsLength, char *buffer, uint16_t *length,
                             ActOnTextProc textSink, QueryLinkDataProc queryLinkData);

  // ---- Import: HTML and MIME ---------------------------------------------
  ZarnoStatus ConvertFromHTMLBackend(void *ignored, const char *htmlField, const char *options,
                                     uint16_t optionsLength, const char *resourcePrefix, uint16_t prefixLength);
  ZarnoStatus ConvertFromMIMEBackend(NotesHandle note, const char *itemName, const char *options,
                                     uint16_t optionsLength, const char *unusedText, uint16_t unusedValue);
  // Kept for its interface: does nothing, 0.
  ZarnoStatus ConvertFromHTML(const char *text1, const char *text2, uint32_t number, const char *text3,
                              const char *text4, uint16_t value);

  // ---- Fields -------------------------------------------------------------
  LSXLsiSession *session;                 // owner of the live-item list
  ZarnoRTItem *next = nullptr;            // link of the session's live-item list
  ZarnoRTChunk *defaultChunk = nullptr;   // owned: the chunk "Everything" of backend connections
  // Connection. Owned copies; empty texts for what a backend connection lacks.
  char *server = nullptr;
  char *database = nullptr;
  char *itemName = nullptr;
  NotesHandle databaseHandle = 0;
  NotesNoteId noteId = 0;
  NotesHandle noteHandle = 0;
  // Behaviour properties. The font strings are owned.
  char *actionHotspotFont = nullptr;      // "DARKGREEN +UNDERLINE"
  uint16_t autoDecrypt = 1;               // decrypt an encrypted note when opening it
  uint16_t autoMergeText = 1;             // let the writer merge text records
  uint16_t autoSave = 0;                  // save the note after a copy or an operation
  uint16_t cacheRecords = 0;              // keep the record list between operations
  uint16_t cacheLinkMatching = 1;         // keep the keyword-matching cache
  uint16_t importNativeImages = 1;
  char *urlFont = nullptr;                // "BLUE +UNDERLINE"
  char *hyperlinkFont = nullptr;          // "BLUE +UNDERLINE"
  char *highlightFont = nullptr;          // "RED +BOLD"
  char *permanentPenFont = nullptr;       // "BLUE +BOLD"
  char *popUpFont = nullptr;              // "Highlight"
  uint16_t permanentPen = 0;
  char *importExportFile = nullptr;       // "default.cd": temporary composite-data file of exports
  // Copied into the process-wide message switch at construction only.
  uint16_t suppressMessages = 0;
  // The default text font.
  uint8_t defaultPointSize = 10;
  uint8_t defaultColor = 0;
  uint8_t defaultAttributes = 0;
  uint8_t defaultFace = 1;
  uint16_t defaultTableWidth = 8640;      // twips (6 inches)
  uint16_t connected = 0;                 // 1 while connected to a rich-text item
  uint16_t modified = 0;                  // set after a successful copy into this item
  ZarnoStatus lastStatus = 0;             // status of the last database and note open
  uint16_t errorCode = 0;                 // internal error code (corvel::kError...)
  uint8_t attachmentKey[corvel::kAttachmentKeySize] = {};
  ItemContext *context = nullptr;         // owned
};
