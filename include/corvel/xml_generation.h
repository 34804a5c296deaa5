// The state and options of one rendering of a chunk as HTML 4.01, XHTML 1.0,
// the XML vocabulary (root element corvelchunk) or plain text.
//
// A generation entry point creates one XMLGenerationContext, hangs it on the
// chunk for the engine to find, fills it from the format name and the
// generation option string (ReadGenerationOptions), lets the record walk and
// its writers append to the output buffer, drains the buffer through the
// output stage (html_output_stage.h) and releases the context with everything
// it owns.
//
// The output buffer grows: writers append through AppendOutput and its
// companions (or reserve room with ReserveOutput before writing at
// `outputCursor` themselves), so no record can overflow it and no text is
// dropped. A buffer that cannot grow leaves `outputStatus` at 263, which the
// walk and the entry points report.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "corvel/rt_item.h"
#include "corvel/status.h"
#include "corvel/table_nesting.h"
#include "notes_standin.h"

class LSXLsiSession;
class ZarnoRTChunk;
class ZarnoRTItem;
class CDRecordNode;
struct XMLStackEntry;
struct FontOverride;
struct FontFilter;
namespace corvel {
struct GenerationFontMapping;
struct FaceTextCache;
// Frees the face names the font markup kept (font_strings.cpp).
struct FaceTextCacheDeleter {
  void operator()(FaceTextCache *cache) const;
};
struct MimePictureList;
// Closing-tag entries popped off the stacks, kept for the next push: a walk
// pushes and pops one or more for every paragraph and run. Owns the chain.
struct SpareStackEntries {
  SpareStackEntries() = default;
  SpareStackEntries(const SpareStackEntries &) = delete;
  SpareStackEntries &operator=(const SpareStackEntries &) = delete;
  ~SpareStackEntries();  // xml_stack.cpp
  XMLStackEntry *first = nullptr;
};
}

// The output kinds. Any value but these four is never stored.
enum OutputKind : uint16_t {
  kOutputPlainText = 0,
  kOutputXML = 1,    // the XML vocabulary
  kOutputHTML = 2,   // HTML 4.01
  kOutputXHTML = 4,  // XHTML 1.0
};

// The main closing-tag stack is a singly linked list of entries, top first;
// NULL is the empty stack (xml_stack.h).
typedef XMLStackEntry *XMLStack;

// The seven option words. Each is zero at the start of a generation; the
// option reading sets the bits below and nothing else.
struct GenerationOptionWords {
  uint32_t generalOptions = 0;
  uint32_t layoutOptions = 0;
  uint32_t suppressOptions = 0;
  uint32_t tableOptions = 0;
  uint32_t scriptOptions = 0;
  uint32_t imageOptions = 0;
  uint32_t encodingOptions = 0;
};

namespace corvel {

// generalOptions
constexpr uint32_t kGeneralForceParagraphs = 0x1;
constexpr uint32_t kGeneralFragment = 0x2;             // no document frame
constexpr uint32_t kGeneralOwnImageDatabase = 0x4;     // the image database is the item's; never closed here
constexpr uint32_t kGeneralStandardFontTags = 0x8;
constexpr uint32_t kGeneralDoclinkEvents = 0x10;
constexpr uint32_t kGeneralURLLinkEvents = 0x20;
constexpr uint32_t kGeneralPreserveSpaces = 0x40;
constexpr uint32_t kGeneralWAICompliant = 0x200;
constexpr uint32_t kGeneralNewlinesCRLF = 0x400;
constexpr uint32_t kGeneralNewlinesNUL = 0x800;        // writers write LF; the output stage turns it into NUL
constexpr uint32_t kGeneralTranslate = 0x1000;         // translate the output into `charset`
constexpr uint32_t kGeneralOutputToEvent = 0x2000;
constexpr uint32_t kGeneralCSSBorders = 0x4000;
constexpr uint32_t kGeneralMakeURLHotspots = 0x8000;
// layoutOptions
constexpr uint32_t kLayoutMoveStylesInline = 0x1;
constexpr uint32_t kLayoutEncapsulateTable = 0x2;
constexpr uint32_t kLayoutImageRelativeToPage = 0x4;
constexpr uint32_t kLayoutTabbedTablesInCSS = 0x100;
constexpr uint32_t kLayoutSectionsInCSS = 0x200;
constexpr uint32_t kLayoutNoExtendedEntities = 0x400;  // ExtendedSpecialCharacters=No
constexpr uint32_t kLayoutConsolidatePABIDs = 0x800;
constexpr uint32_t kLayoutMimePartReferences = 0x1000;
constexpr uint32_t kLayoutRespectHiddenFormulas = 0x2000;
constexpr uint32_t kLayoutDoclinksRelative = 0x4000;
constexpr uint32_t kLayoutURLEncodeFilenames = 0x8000;
// suppressOptions
constexpr uint32_t kSuppressAllToEvent = 0x1;          // OutputAllToEvent=: the last piece goes to the event too
constexpr uint32_t kSuppressAutoQuoteParams = 0x2;
constexpr uint32_t kSuppressFillEmptyCells = 0x8;
constexpr uint32_t kSuppressImages = 0x10;
constexpr uint32_t kSuppressAttachments = 0x20;
constexpr uint32_t kSuppressLinks = 0x40;
constexpr uint32_t kSuppressPreviewMode = 0x100;
constexpr uint32_t kSuppressWebMode = 0x200;
constexpr uint32_t kSuppressMarkDelimitedHTML = 0x400;
constexpr uint32_t kSuppressXMLEntities = 0x800;       // UseXMLEntities=
constexpr uint32_t kSuppressFontFaces = 0x1000;
constexpr uint32_t kSuppressFontSizes = 0x2000;
constexpr uint32_t kSuppressFontAttributes = 0x4000;
constexpr uint32_t kSuppressFontColors = 0x8000;
constexpr uint32_t kSuppressAllFonts = 0xF000;
// tableOptions
constexpr uint32_t kTableSparse = 0x1;
constexpr uint32_t kTableAutoIdTables = 0x2;
constexpr uint32_t kTableAutoIdRows = 0x4;
constexpr uint32_t kTableAutoIdCells = 0x8;
constexpr uint32_t kTableAutoClassTables = 0x10;
constexpr uint32_t kTableAutoClassRows = 0x20;
constexpr uint32_t kTableAutoClassColumns = 0x40;
constexpr uint32_t kTableAutoClassSections = 0x80;
constexpr uint32_t kTableUsePTags = 0x100;
constexpr uint32_t kTableAllowEmptyDivs = 0x200;
constexpr uint32_t kTableSuppressDivInfo = 0x400;
constexpr uint32_t kTableRelativeIndents = 0x800;
constexpr uint32_t kTableHybridFontTags = 0x1000;
constexpr uint32_t kTableSparseWidths = 0x2000;
// scriptOptions
constexpr uint32_t kScriptRico = 0x1;
// imageOptions
constexpr uint32_t kImageUNIDAsFolder = 0x1;
constexpr uint32_t kImageUseName = 0x2;
constexpr uint32_t kImageNoOverwrite = 0x4;
constexpr uint32_t kImageResourceToDisk = 0x8;
// encodingOptions
constexpr uint32_t kEncodingQuotedPrintable = 0x1;
constexpr uint32_t kEncodingAny = 0x7;

// Sizes of the context's fixed areas and tables.
constexpr size_t kInitialOutputCapacity = 65406;
constexpr size_t kPartFileNameSize = 128;
constexpr size_t kPartFilePathSize = 512;  // the private temporary folder can be longer than the name
constexpr size_t kParagraphDefinitionSlots = 256;  // entry 0 stays empty
constexpr size_t kStyleNameSlots = 256;            // entry 0 stays empty
constexpr uint16_t kRememberedRecordLimit = 255;
// Per-depth arrays of the table writer: depths 0 (outside tables) to
// kMaxTableNesting. Deeper tables are written flat, so the arrays are never
// indexed past their size (see TableLevelIndex).
constexpr uint16_t kMaxTableDepth = kMaxTableNesting + 1;
constexpr size_t kResumeSlots = kMaxTableDepth + 1;
constexpr size_t kMaxListDepth = 50;
constexpr size_t kParagraphRuleSlots = 1024;
constexpr size_t kBorderRuleSlots = 64;
constexpr size_t kPabidMapSlots = 256;
constexpr size_t kDefaultFaceSlots = 5;
constexpr size_t kDefaultFaceNameSize = 32;
constexpr size_t kDefaultFaceFamilySize = 64;
constexpr size_t kBasePathnameSize = 276;
constexpr size_t kListDefinitionSlots = 100;
constexpr size_t kFontSizeThresholdCount = 6;

// Flush thresholds of the option reading.
constexpr uint32_t kMimeFlushThreshold = 8192;
constexpr uint32_t kDefaultFlushThreshold = 32703;
constexpr uint32_t kMaxFlushThreshold = 64382;
constexpr uint32_t kMinFlushThreshold = 80;

// The character set of the output unless CharsetNum= or Charset= says
// otherwise (ISO-8859-1), and the ids the writers translate single
// characters into.
constexpr uint16_t kCharsetLatin1 = 32;
constexpr uint16_t kCharsetUnicode = 160;  // UTF-16, little-endian
constexpr uint16_t kCharsetUTF8 = 171;

}  // namespace corvel

// The state of one generation. Created by CreateGenerationContext (tracked
// memory of the session), never copied, released by ReleaseGenerationContext.
// Pointers named "borrowed" belong to someone else; texts named "owned" are
// tracked copies released with the context.
struct XMLGenerationContext : GenerationOptionWords {
  LSXLsiSession *session = nullptr;
  // notes.ini VortanDebug, read once when the context is made: the walk
  // asks for it at every text run and paragraph.
  int32_t debugLevel = 0;
  CDRecordNode *currentRecord = nullptr;   // the record being written; moved on by the walk
  CDRecordNode *cellRecord = nullptr;      // table cell at the position being written
  CDRecordNode *lastRecord = nullptr;      // last record of the stretch being written

  // Output buffer (tracked, owned). The text written so far runs from
  // `outputBuffer` to `outputCursor`, where a NUL always stands; the text may
  // hold NUL bytes of its own (line ends as NUL, UTF-16), so its length is
  // `outputCursor - outputBuffer`, never a scan for NUL.
  char *outputBuffer = nullptr;
  char *outputCursor = nullptr;
  size_t outputCapacity = 0;               // bytes allocated for outputBuffer
  // Bytes of output as last measured by the output stage or the frame; the
  // cursor is the truth while writers append.
  size_t outputLength = 0;
  // Marks of the output stage, each a byte count from the start of the
  // buffer: text before `translatedLength` is in the output character set,
  // before `encodedLength` also quoted-printable, before `processedLength`
  // also cut into lines and kept for the caller. Each step works only on the
  // text behind its own mark, so nothing is translated or encoded twice.
  size_t translatedLength = 0;
  size_t encodedLength = 0;
  size_t processedLength = 0;
  // Characters on the output line that the last cut piece left open: a piece
  // ends where the writers flushed, not where a line ends, so the next piece
  // continues that line.
  size_t openLineLength = 0;
  // Line cutting: where the text processed so far ended, so that a tag,
  // quoted value or document type continued in the next piece is never cut
  // (kCutInText, kCutInTag, kCutInDocumentType) and the quote that is open.
  uint8_t cutMarkup = 0;
  char cutQuote = 0;
  // First failure of the output buffer or the output stage (263 when the
  // buffer could not grow, a platform status when a translation or a
  // destination failed); 0 while all is well.
  ZarnoStatus outputStatus = 0;
  // The caller's own buffer and its capacity (borrowed), or NULL: the entry
  // point copies the result there at the end.
  char *callerBuffer = nullptr;
  size_t callerCapacity = 0;

  char *optionText = nullptr;              // owned copy of the option string; NULL = no options
  const char *fragmentClosingText = nullptr;  // constant text written when the top-level walk ends

  uint16_t maxLineLength = 0;              // 0 = no line cutting
  uint32_t flushThreshold = 0;             // 0 = no flushing by the writers
  uint16_t partFileCount = 0;
  // Translation table of the output character set while the output stage
  // uses it; loaded by the stage when 0 and released with the context when
  // `charsetTableOwned` says the stage loaded it.
  NotesHandle charsetTable = 0;
  bool charsetTableOwned = false;

  bool sparse = false;
  bool forceFontSize = false;
  bool forceFontFace = false;
  bool forceFontColor = false;
  uint8_t currentFontID[4] = {};           // face, attributes, colour, point size in force
  uint16_t charset = corvel::kCharsetLatin1;
  uint16_t tabSpaces = 0;                  // &nbsp; per tab; 0 = tabs not preserved
  uint16_t outputKind = kOutputHTML;
  bool linkOpen = false;
  bool tableFitsWindow = false;
  uint16_t tableTwips = 0;
  bool styleSheetFont = false;
  bool mimeMode = false;
  // The MIME writer's list of the pictures the HTML names by "cid:"
  // (borrowed; null when no MIME writer listens).
  corvel::MimePictureList *mimePictures = nullptr;
  bool newlineOnParagraph = false;
  bool wrapperTableOpen = false;
  bool wrapperRowOpen = false;
  bool moreStretchesFollow = false;
  // The walk's once-per-generation steps: the prologue has been written (at
  // the first top-level stretch), and the finishing steps have run (a later
  // mode-2 call then adds nothing but a flush).
  bool prologueWritten = false;
  bool walkFinished = false;
  // First failure a top-level walk returned to the engine (the engine's own
  // status of a non-modifying action does not carry it back).
  ZarnoStatus walkStatus = 0;
  // First attachment that could not be written to its folder: the walk goes
  // on with the rest of the document and the finished generation returns it.
  ZarnoStatus fileStatus = 0;
  bool paragraphPending = false;
  // The most recent paragraph got no block of its own (the paragraph
  // writer's mark, read before a table).
  bool lastParagraphUncontained = false;
  bool forceDirection = false;
  bool useUNID = false;
  NotesUnid overrideUNID = {};
  uint16_t chunkTargetType = 0;
  uint16_t imageHandling = 1;              // 0 ignore, 1 default, 2 disk, 4 image resources
  uint16_t attachmentHandling = 1;         // 0 ignore, 1 default, 2 disk, 4 by name
  uint16_t partNumber = 0;
  char partFileName[corvel::kPartFileNameSize] = {};
  char partFilePath[corvel::kPartFilePathSize] = {};

  // Filled by the engine before the walk: the item's paragraph definitions
  // (0xFF82) and its paragraph style names (0xA6), borrowed nodes of the
  // body, entry 0 empty, at most 255 entries each.
  CDRecordNode *paragraphDefinitions[corvel::kParagraphDefinitionSlots] = {};
  uint16_t paragraphDefinitionCount = 0;
  // The ids of paragraphDefinitions, read once for the list as it stands
  // (built on first use; rebuilt when the list's first entry or count
  // changes), so that finding a reference's definition compares numbers.
  mutable uint16_t paragraphDefinitionIds[corvel::kParagraphDefinitionSlots] = {};
  // Built with the ids: for each entry the entry before it with the same id
  // (0 for none), and the ids in increasing order, each with its last
  // entry, so that a reference walks only the definitions of its own id.
  mutable uint16_t previousDefinitionOfId[corvel::kParagraphDefinitionSlots] = {};
  mutable uint16_t sortedDefinitionIds[corvel::kParagraphDefinitionSlots] = {};
  mutable uint16_t lastDefinitionOfId[corvel::kParagraphDefinitionSlots] = {};
  mutable uint16_t distinctDefinitionIds = 0;
  mutable const CDRecordNode *indexedFirstDefinition = nullptr;
  mutable uint16_t indexedDefinitionCount = 0;
  CDRecordNode *styleNameRecords[corvel::kStyleNameSlots] = {};
  uint16_t styleNameRecordCount = 0;
  uint16_t currentDefinitionIndex = 0;
  uint16_t previousDefinitionIndex = 0;
  bool subDefinition = false;              // the operation has a sub-definition (set by the engine)
  NotesReplicaId replicaId = {};           // of the item's database (set by the engine)

  char *imageURLDirectory = nullptr;       // owned; always set after option reading (may be empty)
  char *attachmentURLDirectory = nullptr;  // owned; NULL when empty (the attachment writer fills it)
  char *inPlaceImageURLDirectory = nullptr;       // owned; "" for *NONE*
  char *inPlaceAttachmentURLDirectory = nullptr;  // owned
  char *imageDirectory = nullptr;          // owned; disk folder of image files
  char *attachmentDirectory = nullptr;     // owned; disk folder of attachment files
  char *defaultSubdirectory = nullptr;     // owned
  char *attachmentGraphic = nullptr;       // owned
  bool attachmentLinkOpen = false;
  bool attachmentTextInLink = true;
  bool imageDirectoryMade = false;
  bool attachmentDirectoryMade = false;
  char *linkURLDirectory = nullptr;        // owned; always set after option reading
  char *brokenLinkURL = nullptr;           // owned
  char *brokenLinkGraphic = nullptr;       // owned
  char *collapseGraphic = nullptr;         // owned
  char *expandGraphic = nullptr;           // owned
  char *cssBulletGraphic = nullptr;        // owned
  char *cssCircleBulletGraphic = nullptr;  // owned
  char *cssSquareBulletGraphic = nullptr;  // owned
  char *cssCheckBulletGraphic = nullptr;   // owned
  char *dbLinkGraphic = nullptr;           // owned
  char *viewLinkGraphic = nullptr;         // owned
  char *doclinkGraphic = nullptr;          // owned
  char *anchorLinkGraphic = nullptr;       // owned
  char *resolveWikiURL = nullptr;          // owned
  char *openDatabaseString = nullptr;      // owned
  char *openViewString = nullptr;          // owned
  char *openDocumentString = nullptr;      // owned
  char *openImageResourceString = nullptr; // owned
  char *openElementString = nullptr;       // owned
  // Byte offset in the output buffer where the URL of an automatic link that
  // the text writer opened begins; kNoPendingURL when none. An offset, not a
  // pointer, because the buffer moves when it grows.
  size_t pendingURLStart = static_cast<size_t>(-1);
  const char *inlineBraceOpen = "";        // constant texts: "{" and "}" or two empty texts
  const char *inlineBraceClose = "";
  char *tabNoSelBackground = nullptr;      // owned
  char *tabNoSelText = nullptr;            // owned
  char *tabSelBackground = nullptr;        // owned
  char *tabSelText = nullptr;              // owned
  char *blankAltString = nullptr;          // owned
  uint16_t fontSizeThresholds[corvel::kFontSizeThresholdCount] = {8, 10, 12, 14, 18, 24};
  uint16_t tableDepth = 0;
  // Tables open inside the deepest table written as a table (or met where
  // the walk's nesting is spent), written flat by the walk itself: their
  // cells become paragraphs of the cell that holds them.
  uint32_t flatTableDepth = 0;
  CDRecordNode *resumeRecord[corvel::kResumeSlots] = {};
  bool resumeArmed[corvel::kResumeSlots] = {};
  uint16_t hotspotDepth = 0;
  CDRecordNode *listDefinitionStack[corvel::kMaxListDepth] = {};
  uint16_t listDepth = 0;
  NotesHandle imageDatabase = 0;
  FILE *partFile = nullptr;                // owned while open
  FILE *outputStream = nullptr;            // borrowed: the caller's stream
  XMLStack closingTags = nullptr;
  XMLStack secondaryClosingTags = nullptr;
  corvel::SpareStackEntries spareClosingTags;
  uint16_t previousParagraphID = 0;
  uint8_t fontFaceCounts[256] = {};
  uint8_t fontSizeCounts[256] = {};
  uint8_t fontColorCounts[256] = {};
  char *paragraphRules[corvel::kParagraphRuleSlots] = {};   // owned
  uint16_t paragraphRuleIDs[corvel::kParagraphRuleSlots] = {};
  uint16_t paragraphRuleCount = 0;
  char *borderRules[corvel::kBorderRuleSlots] = {};         // owned
  uint16_t borderRuleKeys[corvel::kBorderRuleSlots][4] = {};  // top, right, bottom, left widths
  uint16_t borderRuleCount = 0;
  char defaultFaceNames[corvel::kDefaultFaceSlots][corvel::kDefaultFaceNameSize] = {};
  char defaultFaceFamilies[corvel::kDefaultFaceSlots][corvel::kDefaultFaceFamilySize] = {};
  uint16_t pabidMapFrom[corvel::kPabidMapSlots] = {};
  uint16_t pabidMapTo[corvel::kPabidMapSlots] = {};
  uint16_t pabidMapCount = 0;
  uint16_t tableCount = 0;
  uint16_t tableNumbers[corvel::kMaxTableDepth] = {};
  bool tabbedTable[corvel::kMaxTableDepth] = {};
  bool accordionTable[corvel::kMaxTableDepth] = {};
  uint16_t sectionCount = 0;
  uint16_t ignoreParagraphRecords = 0;
  bool localDominoSymbols = false;
  bool dbLinkIconWritten = false;
  bool viewLinkIconWritten = false;
  bool doclinkIconWritten = false;
  bool anchorLinkIconWritten = false;
  // An image resource's name formula that failed is logged once per
  // generation: a long body repeats the same picture many times.
  bool resourceFormulaFailureLogged = false;
  // Attachments written to disk that no address can name (neither a URL
  // folder nor an attachment folder of the caller's) are logged once.
  bool unaddressedAttachmentLogged = false;
  bool cellStillEmpty[corvel::kMaxTableDepth] = {};
  // AutoTHFont=: two overrides and a filter (heap, owned), parsed with
  // ParseFontString; NULL when the key was absent or did not parse.
  FontOverride *autoTHFontOverride = nullptr;
  FontFilter *autoTHFontFilter = nullptr;
  bool autoTHFont = false;
  char basePathname[corvel::kBasePathnameSize] = {};
  CDRecordNode *listDefinitions[corvel::kListDefinitionSlots] = {};
  // The id and flags of each remembered list definition, read when it was
  // remembered: look-ups compare these instead of decoding every slot. An
  // id above 0xFFFF marks a node that does not read as a definition.
  uint32_t listDefinitionIds[corvel::kListDefinitionSlots] = {};
  uint16_t listDefinitionFlags[corvel::kListDefinitionSlots] = {};
  // The answers of the latest list-definition look-ups, one per low four
  // bits of the mapped id: the first slot holding the id, or
  // kListDefinitionSlots when no slot held it. Remembering a definition
  // forgets them all.
  struct ListDefinitionLookup {
    uint32_t id = UINT32_MAX;
    uint16_t slot = 0;
  };
  ListDefinitionLookup listDefinitionLookups[16] = {};
  CDRecordNode *tablePrefixRecord = nullptr;
  uint8_t lastFontID[4] = {};
  // The markup of every font of the text, made by the prologue (owned list,
  // xml_style_rules.h).
  corvel::GenerationFontMapping *fontMappings = nullptr;
  // The face names of the runs as the font markup writes them (owned,
  // font_strings.cpp).
  std::unique_ptr<corvel::FaceTextCache, corvel::FaceTextCacheDeleter> faceTexts;
  ZarnoRTChunk *chunk = nullptr;           // borrowed: the chunk being generated
  ZarnoRTItem *item = nullptr;             // borrowed: its item
  // ActOnText of the generation (borrowed from the chunk's state by the entry
  // point): the output stage hands event output to it.
  ActOnTextProc actOnText = nullptr;
  std::time_t generationTime = 0;          // local time the frame names
};

namespace corvel {

constexpr size_t kNoPendingURL = static_cast<size_t>(-1);

// A zero-state context in tracked memory of the session, with an empty
// output buffer of kInitialOutputCapacity bytes; NULL (logged by the
// allocator) when either cannot be had. The chunk may be NULL; the item is
// taken from it.
XMLGenerationContext *CreateGenerationContext(LSXLsiSession *session, ZarnoRTChunk *chunk);

// Closes an open part file (the caller attaches or removes it first),
// releases every owned text, the output buffer, the stacks, the loaded
// character-set tables and the context itself. NULL is ignored. The image
// database is closed by the entry point, not here.
void ReleaseGenerationContext(XMLGenerationContext *context);

// ---- The output buffer -----------------------------------------------

inline size_t OutputSize(const XMLGenerationContext *context) {
  return static_cast<size_t>(context->outputCursor - context->outputBuffer);
}

// Makes room for `extra` more bytes and the NUL behind them at the cursor.
// False, with `outputStatus` 263, when the buffer cannot grow.
bool ReserveOutput(XMLGenerationContext *context, size_t extra);

// Append at the cursor and move it; false (nothing appended) when the
// buffer cannot grow.
bool AppendOutputGrowing(XMLGenerationContext *context, const char *text, size_t length);

// Most appends are a tag or a few characters into room the buffer has: they
// are copied here without a call. Text from the buffer itself, and anything
// that needs the buffer to grow, goes the long way. The copies read only
// inside [text, text + length); GCC, seeing a short literal through a caller
// whose length it cannot fold, warns of the branches the length rules out.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
inline bool AppendOutput(XMLGenerationContext *context, const char *text, size_t length) {
  constexpr size_t kShortAppend = 16;
  const uintptr_t fromBuffer = reinterpret_cast<uintptr_t>(text) - reinterpret_cast<uintptr_t>(context->outputBuffer);
  if (length == 0 || length > kShortAppend || text == nullptr || fromBuffer < context->outputCapacity ||
      OutputSize(context) + length >= context->outputCapacity) {
    return AppendOutputGrowing(context, text, length);
  }
  char *cursor = context->outputCursor;
  // A length known at compile time is copied as it is; otherwise two copies
  // of fixed size that may overlap cover every length in their range, and
  // the compiler makes each a single move.
  if (__builtin_constant_p(length)) {
    std::memcpy(cursor, text, length);
  } else if (length >= 8) {
    std::memcpy(cursor, text, 8);
    std::memcpy(cursor + length - 8, text + length - 8, 8);
  } else if (length >= 4) {
    std::memcpy(cursor, text, 4);
    std::memcpy(cursor + length - 4, text + length - 4, 4);
  } else {
    cursor[0] = text[0];
    cursor[length / 2] = text[length / 2];
    cursor[length - 1] = text[length - 1];
  }
  cursor[length] = '\0';
  context->outputCursor = cursor + length;
  return true;
}
#pragma GCC diagnostic pop

inline bool AppendOutputText(XMLGenerationContext *context, const char *text) {
  return text == nullptr || AppendOutput(context, text, std::strlen(text));
}

bool AppendOutputFormat(XMLGenerationContext *context, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Moves the cursor back to `size` bytes from the start and terminates the
// text there (a smaller size only); the stage marks are kept at or below it.
void TruncateOutput(XMLGenerationContext *context, size_t size);

// Empties the buffer: cursor at its start, stage marks 0.
void ClearOutput(XMLGenerationContext *context);

// Index into the per-depth table arrays for the current `tableDepth`, or -1
// when tables nest deeper than those arrays reach (the table is then written
// flat).
inline int TableLevelIndex(const XMLGenerationContext *context) {
  return context->tableDepth < kMaxTableDepth ? static_cast<int>(context->tableDepth) : -1;
}

// ---- Format names and character sets ---------------------------------

// The output kind of a format name; sets *sparse for "DXL" names that
// contain "Sparse" (as written). NULL gives HTML.
uint16_t OutputKindFromFormatName(const char *formatName, bool *sparse);

// The platform's character-set id of a Charset= name, compared whole and
// case-insensitively; 0 for an unknown name.
uint16_t CharsetIdFromName(const char *name);

// ---- Option reading --------------------------------------------------

// What the caller of a generation passes to the option reading.
struct GenerationRequest {
  bool mimeMode = false;
  const char *formatName = nullptr;
  // The generation option string and how many of its characters count
  // (0 = no options). It may hold text from documents.
  const char *options = nullptr;
  size_t optionsLength = 0;
  // The calling program's own options (NULL = none): the keys that open a
  // database with the process's rights (ImageServer=, ImageFilePath=) are
  // read from here only, never from option text that documents supply.
  const char *trustedOptions = nullptr;
  size_t trustedOptionsLength = 0;
  char *callerBuffer = nullptr;     // the caller's output buffer, or NULL
  size_t callerCapacity = 0;
  uint16_t partNumber = 0;
  FILE *stream = nullptr;           // the caller's stream, or NULL
  const char *outputFileName = nullptr;
};

// Fills the context from the format name and the option strings: the
// setup, the MIME and editor presets, then every key in its order. 0, or
// 263 when a tracked copy cannot be had (the generation must then stop).
// An image database named by ImageFilePath= that cannot be opened sets the
// chunk's internal error code (`secondaryStatus`) to 20017 and is not a
// failure of the reading. MarkDelimitedHTML= only sets its bit: the entry
// point marks the item's records.
ZarnoStatus ReadGenerationOptions(XMLGenerationContext *context, const GenerationRequest &request);

// The folder an option names for files this process writes, made absolute
// (relative folders lie below the data directory, '\' becomes '/', no
// trailing '/'), when it lies below the data directory or the process's
// temporary folder and holds no ".." level; NULL otherwise. `result` is the
// caller's buffer of `capacity` bytes.
const char *ConfineOutputFolder(const char *folder, char *result, size_t capacity);

}  // namespace corvel

// The HTML font size 1 to 7 of a point size (its low 8 bits count): the first
// n whose threshold is not below the size, else 7.
uint16_t HTMLSizeFromPointSize(XMLGenerationContext *context, uint16_t pointSize);
