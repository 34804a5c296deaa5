// The HTML import: HTML (from a file, a string, or the text records of a
// rich-text body) and plain text files become composite-data records.
//
// An HTML entry point allocates an HTMLImportState, hangs it in the running
// rewrite's WriterContext (its import slot), parses the HTML into the
// import's own tree, walks the tree and collects the records it writes in the
// import's own record list: while the state hangs in the slot, CopyCDUpdated
// hands every record, whoever builds it, to CopyCDUpdatedToRec. At the end
// the collected records are copied into the item through the record writer
// and the state is freed. A failed import copies nothing: the item keeps its
// records and the entry point returns a non-zero status.
//
// Results (16-bit): 0 done; 257 the parser reported errors, the tree lost its
// integrity or an item could not be prepared; 259 the input is missing (file
// not opened, no text, no body); 263 an allocation failed; other values are
// statuses of the record writer passed through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/status.h"
#include "corvel/table_nesting.h"

class LSXLsiSession;
class ZarnoRTItem;
class ZarnoRTChunk;
class CDRecordNode;
class CSSRule;
struct BodyContext;
struct WriterContext;
struct ChunkProcessState;
struct ParsedHTMLDocument;
struct ParsedHTMLNode;
struct ImportPackedBlock;

// The 16-bit result of an import entry point (the values above).
using HTMLImportStatus = ZarnoStatus;

namespace corvel {

constexpr size_t kImportFaceSlots = 10;      // named faces recorded per import
constexpr size_t kImportFaceNameSize = 33;   // 32 characters and NUL
constexpr size_t kImportFontLevels = 10;     // font nesting levels 0 to 9
constexpr size_t kImportListLevels = 32;     // list nesting levels whose styles are kept
constexpr size_t kImportTableLevels = kMaxTableNesting;  // table levels 1 to kMaxTableNesting; deeper tables import as text
constexpr int kTableGridColumns = 64;        // columns of one imported table
constexpr int kTableGridRows = 255;          // rows of one table record set; more rows continue in a further table
constexpr size_t kImportBasePathSize = 512;
constexpr size_t kImportImageViewSize = 32;
constexpr size_t kImportColorSize = 64;      // 63 characters and NUL
constexpr size_t kImportUnidTextSize = 33;
constexpr size_t kImportSizeTableEntries = 8;
constexpr size_t kImportDefinitionSize = 90;  // a paragraph definition with its extension
constexpr int kImportParagraphMarkers = 21;
constexpr size_t kImportLinkFontSize = 256;  // a font string and NUL

// Flags of a span grid position.
constexpr uint16_t kSpanFirst = 0x0002;             // first row and first column of a span
constexpr uint16_t kSpanHiddenHorizontally = 0x0004; // every column but the last, in the span's last row
constexpr uint16_t kSpanHiddenVertically = 0x0008;   // every row but the last, in all its columns

// The engine's line length for text files: LineLength= between 1 and 32,000,
// else this.
constexpr uint16_t kDefaultTextFileLineLength = 132;

}  // namespace corvel

// Where the cells of one HTML table and their spans lie: three planes of
// rows x columns positions, index row * columns + column, owned (ImportCalloc).
// The one visible position of a span is its last row and last column, which
// holds the span's counts; the other positions of the span are hidden.
struct TableSpanGrid {
  int rows;
  int columns;
  uint8_t *columnSpans;  // at a span's visible position, else 0
  uint8_t *rowSpans;
  uint16_t *flags;
};
struct ImportTableLevel;  // the cells and records of one open table (html_tables.cpp)

// The state of one HTML import: a zero-filled block of the ordinary heap,
// allocated and freed by the entry point. Texts are owned unless marked
// borrowed.
struct HTMLImportState {
  LSXLsiSession *session;
  // The parsed document (tree, text buffer, the parser's counts); owned.
  ParsedHTMLDocument *document;
  ParsedHTMLNode *documentRoot;  // document->root

  // The import's record list.
  CDRecordNode *insertionPoint;  // the next record is linked after it; null = at the end
  CDRecordNode *listTail;
  CDRecordNode *listHead;
  CDRecordNode *lastRecord;
  // The list's first records once the walk can no longer reach them (no
  // table open, records added at the end), moved out of their nodes into
  // blocks of bare records in list order; they come before every record
  // still in the list. Owned. A node costs more than most records.
  ImportPackedBlock *packedFirst;
  ImportPackedBlock *packedLast;
  uint32_t linksSincePacking;  // records added since the list was last packed

  uint32_t inPreformatted;
  uint32_t resolveLocalResources;
  uint32_t resolveDoclinks;
  uint32_t inPassthruSpan;
  uint32_t autoAttachFiles;
  uint32_t suppressBlackBackground;
  uint32_t attachmentIconLink;
  // The current note's attachments by name, built by one walk on the first
  // link to one of them (owned; see FreeAttachmentIndex).
  void *attachmentIndex;
  // The pictures of the current note copied so far, by field and address
  // (owned; see FreeCopiedPictures).
  void *copiedPictures;
  uint32_t allowZeroSize;
  uint32_t rightToLeft;  // text records then carry 0xFFE4
  uint32_t tableDepth;   // 0 outside tables

  char *importOptions;   // owned heap copy of the caller's option string (never null while importing)
  char *blankAltString;  // BlankAltString= (Inline import only)
  uint32_t inStyleSheet;
  uint32_t cellBorderFound;
  uint32_t restartBody;
  ZarnoStatus walkStatus;
  double numberScratch;

  char faceNames[corvel::kImportFaceSlots][corvel::kImportFaceNameSize];
  uint8_t faceIds[corvel::kImportFaceSlots];
  uint16_t faceCount;
  int tableRows;
  int tableColumns;
  // Paragraph-style id in force when each table level began, index depth - 1.
  uint16_t levelParagraphIds[corvel::kImportTableLevels];
  // The span grid and the records of each open table level, index depth - 1;
  // owned, freed at the table's end or with the state.
  TableSpanGrid spanGrids[corvel::kImportTableLevels];
  ImportTableLevel *tableLevels[corvel::kImportTableLevels];

  char basePath[corvel::kImportBasePathSize];
  char imageView[corvel::kImportImageViewSize];
  uint32_t preserveImageNotes;
  // The image view's notes the walk took a picture or file from, to be
  // deleted once the document is saved (owned; see UseUpNote).
  void *usedNotes;
  uint32_t skipChildren;
  uint32_t inHead;
  uint32_t inLink;
  uint32_t skipNextImage;
  uint16_t borderWidth;
  char currentColor[corvel::kImportColorSize];
  char *localResourcePrefix;
  CSSRule *documentRules;
  CSSRule *secondRules;  // never filled; the look-ups take it as their second list
  uint8_t paperColorRecord[8];
  uint32_t paperColorLength;
  uint16_t baseParagraphId;
  // Entry 0: the size for numbers outside 1 to 7; 1 to 7 those of HTML sizes 1 to 7.
  uint8_t sizeTable[corvel::kImportSizeTableEntries];
  // Font ids (face, attributes, colour, size) and RGB values per font level.
  uint8_t fontStack[corvel::kImportFontLevels][4];
  uint32_t colorStack[corvel::kImportFontLevels];
  uint16_t fontDepth;
  uint32_t paragraphBytes;  // text bytes since the last paragraph break, + 20 per text record
  uint16_t headingSize;
  float pixelTwips;
  float emInches;
  float cmInches;
  float mmInches;
  float pointInches;
  char defaultViewUnid[corvel::kImportUnidTextSize];
  char *passthruStart;
  char *passthruEnd;
  BodyContext *sourceBody;  // borrowed
  BodyContext *targetBody;  // borrowed

  // ---- The running operation (borrowed) ----
  WriterContext *writer;
  ZarnoRTItem *item;
  ZarnoRTChunk *chunk;  // may be null
  // The chunk operation whose writer receives the records (the link, layer
  // and hotspot generators take it); may be null.
  ChunkProcessState *engine;
  // Local files (linked style sheets, pictures) are read only below this
  // folder; empty: none are read.
  char resourceFolder[corvel::kImportBasePathSize];

  // ---- Paragraph styles ----
  uint16_t lastDefinitionId;   // highest paragraph-definition id in use
  // The item's own definitions were looked at: they cannot change while the
  // import runs, so once is enough.
  uint32_t itemDefinitionsScanned;
  // Definition ids are 16 bits. A bit for each id the import gave to a
  // definition written outside any table: such a definition stays as it was
  // written and is the only one of its id. Once the ids have run out, a
  // paragraph style outside tables takes the id of an identical definition
  // among those (definitionIndex, owned, built then); one that finds none, or
  // a table, sets definitionIdsExhausted and the import fails.
  uint8_t plainDefinitionIds[8192];
  void *definitionIndex;
  uint32_t definitionIdsExhausted;
  uint16_t currentParagraphId; // id of the paragraph style in force
  uint32_t listFlag;           // the implied-properties switch of paragraph updates
  // The definition each new paragraph style starts from (the engine's
  // current definition when the import began).
  uint8_t baseDefinition[corvel::kImportDefinitionSize];
  // What the paragraph strings parse into: the two templates and their
  // outputs, which carry over from one paragraph string to the next.
  uint8_t paragraphTemplates[2][corvel::kImportDefinitionSize];
  uint16_t paragraphFlags[6];
  uint32_t listFlagsSet[2];
  uint32_t listFlagsClear[2];
  uint32_t shifts[4];
  int paragraphMarkers[2][corvel::kImportParagraphMarkers];
  // What each distinct paragraph string parsed into during this import
  // (owned; see FreeParagraphStringCache).
  void *paragraphStringCache;

  // ---- Walk bookkeeping ----
  // The item's default text record when the import began, put back at its end.
  uint8_t savedDefaultTextRecord[8];
  uint32_t savedDefaultTextValid;
  // The default text record used when the item has no work block.
  uint8_t fallbackTextRecord[8];
  // The span that opened the pass-thru stretch; its end closes the stretch.
  ParsedHTMLNode *passthruSpan;
  // The font in force when the open heading began, as a font string.
  char savedHeadingFont[32];
  // The paragraph style being built (a definition with its new id).
  uint8_t pendingDefinition[corvel::kImportDefinitionSize];
  // Restarting the item's body is allowed (the BodyContext import, which
  // replaces a blank item); other imports append and never drop records.
  uint32_t allowRestart;
  // The font string of the anchor being imported (empty when none): the URL
  // link generator writes the link's visible text in it when it is not empty.
  char linkFont[corvel::kImportLinkFontSize];
  // The paragraph style of each open list, outermost first, and how many
  // lists are open (it may pass the levels kept).
  uint16_t listParagraphIds[corvel::kImportListLevels];
  uint32_t listLevel;
  // Pictures and files the import did not take in, for its log lines
  // (MayLogPictureMiss).
  uint32_t pictureMisses;
};

// ---- Entry points -------------------------------------------------------------

// An HTML file.
HTMLImportStatus GenerateCDRecordsFromHTMLFile(const char *fileName, const char *options, ChunkProcessState *state);
// HTML text of `length` bytes, or up to its NUL when length is 0.
HTMLImportStatus GenerateCDRecordsFromHTMLInline(const char *text, size_t length, const char *options,
                                                 ChunkProcessState *state);
// HTML held in the text records of a body; the second body is the item's
// previous rich text.
HTMLImportStatus GenerateCDRecordsFromHTMLBodyContext(BodyContext *source, BodyContext *second, const char *options,
                                                      ChunkProcessState *state);
// A plain text file: one text record per line, a paragraph between lines.
HTMLImportStatus GenerateCDRecordsFromTextFile(const char *fileName, uint16_t lineLength, ChunkProcessState *state);

// ---- Import record list ----------------------------------------------------------

// Appends a copy of the record (padded to even length) to the import's list:
// after the insertion point when one is set (the point then moves to it),
// else at the end. 0, or 263 when memory runs out (nothing is added).
ZarnoStatus CopyCDUpdatedToRec(const void *record, uint16_t signature, uint32_t length, HTMLImportState *state);
// A text record with the 8-byte head (or face 1, plain, colour 0, 10 point)
// and the text, added like CopyCDUpdatedToRec; paragraphBytes grows by
// length + 20. A text longer than one record can carry is split over several
// records at character boundaries. 0 or 263.
ZarnoStatus GenerateCDTextToRec(const char *text, size_t length, const void *head, const void *unused,
                                HTMLImportState *state);
// The 6-byte begin / end record of a bracketed construct. 0 or 263.
ZarnoStatus GenerateCDBeginToRec(uint16_t signature, uint16_t version, HTMLImportState *state);
ZarnoStatus GenerateCDEndToRec(uint16_t signature, uint16_t version, HTMLImportState *state);
// A new unlinked text node (0xFFE4 with the flag, else 0xFF85); null when
// memory runs out or the text does not fit one record.
CDRecordNode *GenerateCDTextToNewRecord(const char *text, size_t length, const void *head, int rightToLeft);
// Gives every text node with text among `first`, its following siblings and
// all their descendants its own text record (GenerateCDTextToNewRecord with
// the standard font and the import's direction), kept in the node's
// textRecord; a node whose text does not fit one record keeps none. The
// engine state and the depth are not read.
void RecurseOnHTMLCreatingInitialRecords(ChunkProcessState *engine, HTMLImportState *state, ParsedHTMLNode *first,
                                         uint16_t depth);

// A holder of a record list with a current node, for CopyCDUpdatedToRec2.
struct ImportRecordHolder {
  CDRecordNode *current;
};
// Links a copy of the record after the holder's current node, which then
// becomes the new node. 0 or 263.
ZarnoStatus CopyCDUpdatedToRec2(const void *record, uint16_t signature, uint32_t length, ImportRecordHolder *holder);

// Frees every record of the import's record list, packed or in a node.
void FreeImportRecordList(HTMLImportState *state);
// Calls `visit` with every record of the import's list, packed or in a node,
// in list order: its bytes, the signature it was handed over with, and its
// length.
void VisitImportRecords(const HTMLImportState *state,
                        void (*visit)(const char *record, uint16_t signature, uint32_t length, void *context),
                        void *context);
// Copies every collected record, in order, into the item through
// CopyCDUpdated (the writer's restart flag cleared after the first), freeing
// each once it is copied; stops at the first status that is not 0 and
// returns it. The list is empty afterwards either way.
ZarnoStatus CopyImportRecordList(HTMLImportState *state, WriterContext *writer);

// ---- Loading and the walk ----------------------------------------------------------

ZarnoStatus LoadAndParseHTML(const char *fileName, const char *parserOptions, HTMLImportState *state);
ZarnoStatus LoadAndParseHTMLInline(const char *text, size_t length, const char *parserOptions,
                                   HTMLImportState *state);
ZarnoStatus LoadAndParseHTMLFromBodyContext(BodyContext *source, BodyContext *second, const char *parserOptions,
                                            HTMLImportState *state);
// Walks the parsed tree and copies the collected records into the item. 2
// when the parser counted errors, 1 for warnings only (the walk ran), else
// the walk's status, or the status of a failed copy.
ZarnoStatus ProcessParsedHTML(const char *unused, ChunkProcessState *engine, HTMLImportState *state);

// A point size for an HTML font size: with sign '+' or '-' relative to the
// HTML size of the current point size, otherwise the number itself.
uint8_t PointSizeFromHTMLSize(const HTMLImportState *state, int16_t number, char sign, uint8_t currentPointSize);

// Rewrites the text records of the body: each pass-thru stretch between
// passthruStart and passthruEnd becomes "[" escaped text "]", and pass-thru
// brackets of the body are split around it. 0, or 263 when memory runs out
// (the body may then be partly rewritten; every record stays whole).
ZarnoStatus EncodePassthruHTML(BodyContext *body, HTMLImportState *state);

// ---- Lengths and block settings ---------------------------------------------------

float CalculatedMarginFloat(const HTMLImportState *state, const char *length, float defaultValue);
uint16_t CalculatedSizePixels(const HTMLImportState *state, const char *length, uint16_t defaultValue);
// Property strings for an element, written into output (capacity bytes, emptied first).
void CalculateParagraphSettingFromHTML(HTMLImportState *state, ParsedHTMLNode *node, char *output, size_t capacity);
void CalculateBorderSettingFromHTML(HTMLImportState *state, ParsedHTMLNode *node, char *output, size_t capacity);
void CalculateCellBorderSettingFromHTML(HTMLImportState *state, ParsedHTMLNode *node, char *output,
                                        size_t capacity);

// ---- CSS of the walk -----------------------------------------------------------------

// Parses CSS text and appends its rules to the state's documentRules. 0, or
// 263 when memory runs out.
ZarnoStatus ParseAndLoadCSS(HTMLImportState *state, void *holder, const char *text, size_t length);
// Loads the style sheet a link element names (only from below the import's
// resource folder; remote sheets are never fetched). 0, 259, 263.
ZarnoStatus ImportHTMLStylesheet(ChunkProcessState *engine, HTMLImportState *state, ParsedHTMLNode *link,
                                 const void *unused);
// ---- Hotspots and layers --------------------------------------------------------

// An `a` element: a named anchor, a link to an anchor of this document or to
// a database, view or document of the platform (from the chunk's event
// data), or a URL hotspot (its address as written, with its target frame
// and title). A link around text is left open (inLink) for EndHTMLHotspot at
// the element's end, so that all of the element's content is inside it. An
// href with a javascript:, vbscript: or data: scheme gives no link; nor does
// a link whose records cannot hold it (logged): the text stays plain text.
// 0, or the status of the last record written (263 when memory runs out).
ZarnoStatus ImportHTMLHotspot(ChunkProcessState *engine, HTMLImportState *state, ParsedHTMLNode *node,
                              uint16_t depth);
// The end of an `a` element: closes the link ImportHTMLHotspot left open. 0
// when none is open.
ZarnoStatus EndHTMLHotspot(ChunkProcessState *engine, HTMLImportState *state);
// A positioned `div`: layer records from its position, background colour and
// its style, class and id attributes. The status of GenerateLayer.
ZarnoStatus ImportHTMLLayer(ChunkProcessState *engine, HTMLImportState *state, ParsedHTMLNode *node,
                            uint16_t depth);
// Exported entry points that do nothing; always 0.
ZarnoStatus ImportHTMLStream(void *unused1, void *unused2, void *unused3, void *unused4);
ZarnoStatus ImportHTMLTable(void *unused1, void *unused2, void *unused3, void *unused4);

// 1 when CSS positions the node.
int HasLayerElements(HTMLImportState *state, ParsedHTMLNode *node);
