// One HTML import from start to end: the import state and its options, the
// three loaders, ProcessParsedHTML (walk, then the collected records into
// the item), the imports behind the entry points, and the text-file import.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/html_import.h"
#include "corvel/pictures.h"
#include "corvel/property_string.h"
#include "corvel/record_primitives.h"
#include "corvel/record_writer.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "import/ascii_text.h"
#include "import/css_rules.h"
#include "import/html_body_source.h"
#include "import/html_graphics.h"
#include "import/html_import_internal.h"
#include "import/html_loader.h"
#include "import/html_paragraph_update.h"
#include "import/import_buffer.h"
#include "import/import_memory.h"
#include "import/parsed_html_tree.h"
#include "import/style_lookup.h"
#include "notes_standin.h"

using namespace corvel;

namespace {

// Size of every stack buffer that an option value is read into.
constexpr size_t kValueSize = 1024;

// Results of ProcessParsedHTML besides the walk's own.
constexpr ZarnoStatus kParserWarnings = 1;
// WalkAndFinish passes the result through MapResult, which turns 1 into kOk and 2 into
// kStatusArgument. These raw values therefore do not reach the entry points' callers.
constexpr ZarnoStatus kParserErrors = 2;

// The value is cleared first, so a missing key leaves an empty string rather than old bytes. The
// result is true only when ExtractProperty returns nonzero.
bool ReadKey(const char *options, const char *key, char (&value)[kValueSize]) {
  value[0] = '\0';
  return ExtractProperty(options, key, value) != 0;
}

// True only for the value "Yes", compared without case. An absent key or any other text gives
// false.
bool KeyIsYes(const char *options, const char *key) {
  char value[kValueSize];
  return ReadKey(options, key, value) && AsciiEqualNoCase(value, "Yes");
}

// "Yes" switches on, "No" off, anything else leaves the flag.
void ReadYesNo(const char *options, const char *key, uint32_t *flag) {
  char value[kValueSize];
  if (!ReadKey(options, key, value)) return;
  if (AsciiEqualNoCase(value, "Yes")) *flag = 1;
  if (AsciiEqualNoCase(value, "No")) *flag = 0;
}

// A present key sets 1 for "Yes" and 0 for any other value, including an empty one. An absent key
// leaves the default of 1 that CreateState sets.
void ReadAutoAttachFiles(HTMLImportState *state, const char *options) {
  char value[kValueSize];
  if (ReadKey(options, "AutoAttachFiles=", value)) state->autoAttachFiles = AsciiEqualNoCase(value, "Yes") ? 1 : 0;
}

void ReadImageView(HTMLImportState *state, const char *options) {
  char value[kValueSize];
  // An absent or empty ImageView= value gives "$VTIV".
  BoundedCopy(state->imageView, ReadKey(options, "ImageView=", value) && value[0] != '\0' ? value : "$VTIV");
}

// An absolute folder a caller named for local files, else none.
void ReadResourceFolder(HTMLImportState *state, const char *options) {
  char value[kValueSize];
  // Only a value starting with '/' is taken. A relative or empty name leaves resourceFolder as it
  // was: empty from the zeroed allocation, or the file's folder.
  if (ReadKey(options, "ResourceFolder=", value) && value[0] == '/') BoundedCopy(state->resourceFolder, value);
}

// The keys the Inline and BodyContext imports read once the HTML parsed:
// VortEditor= first, so that an explicit "No" of a later key wins.
void ReadLateKeys(HTMLImportState *state, HTMLImportKind kind) {
  const char *options = state->importOptions;
  char value[kValueSize];
  // Any VortEditor= value, whatever its text, switches on both resolving flags. The later
  // ResolveLocalResources= and ResolveDoclinks= keys can then switch them off.
  if (ReadKey(options, "VortEditor=", value)) {
    state->resolveLocalResources = 1;
    state->resolveDoclinks = 1;
    char prefix[kValueSize];
    // Only FCKeditor without an explicit LocalResourcePrefix= builds the prefix "/<value>/" from
    // the value as typed. For example, "fckeditor" gives "/fckeditor/".
    if (AsciiEqualNoCase(value, "FCKeditor") && !ReadKey(options, "LocalResourcePrefix=", prefix)) {
      char built[kValueSize + 2];
      BoundedFormat(built, sizeof built, "/%s/", value);
      char *copy = ImportStrdup(built);
      // If the copy fails, the prefix CreateState set stays in place.
      if (copy != nullptr) {
        ImportFree(state->localResourcePrefix);
        state->localResourcePrefix = copy;
      }
    }
  }
  if (ReadKey(options, "BasePathname=", value)) {
    // Only the inline import turns backslashes into slashes. For example, "C:\site\pages" becomes
    // "C:/site/pages".
    if (kind == HTMLImportKind::kInline) {
      for (char *p = value; *p != '\0'; ++p) {
        if (*p == '\\') *p = '/';
      }
    }
    BoundedCopy(state->basePath, value);
  }
  // These are read after VortEditor=, so "No" here overrides the editor's switch-on. Any other
  // value leaves the flag unchanged.
  ReadYesNo(options, "ResolveLocalResources=", &state->resolveLocalResources);
  ReadYesNo(options, "ResolveDoclinks=", &state->resolveDoclinks);
  // File and inline imports read AllowZeroSize= in CreateState. The body import reads it only
  // here, after parsing.
  if (kind == HTMLImportKind::kBody && KeyIsYes(options, "AllowZeroSize=")) state->allowZeroSize = 1;
  ReadAutoAttachFiles(state, options);
  if (kind == HTMLImportKind::kInline) {
    // An absent or empty BlankAltString= gives "*". Only the inline import sets this string.
    const char *alt = ReadKey(options, "BlankAltString=", value) && value[0] != '\0' ? value : "*";
    ImportFree(state->blankAltString);
    state->blankAltString = ImportStrdup(alt);
  }
  ReadResourceFolder(state, options);
}


// The record is zeroed over CDTextLayout::kText bytes. Its signature and length words are set,
// then face 1 at 10 points. It serves as the state's fallback record and fills a default text
// record whose signature is still 0.
void StandardTextRecord(uint8_t *record) {
  std::memset(record, 0, CDTextLayout::kText);
  WriteU16(record, 0, CDTEXT);
  WriteU16(record, 2, CDTextLayout::kText);
  WriteU8(record, CDTextLayout::kFontId + FontIdLayout::kFace, 1);
  WriteU8(record, CDTextLayout::kFontId + FontIdLayout::kPointSize, 10);
}

// ReleaseState is called from CreateState's failure path as well as from FinishState. It frees the
// record list, rules, table levels, caches, indexes, note list, tree and strings. It then puts
// back the item's default text record saved at creation, and frees the state last.
void ReleaseState(HTMLImportState *state) {
  if (state == nullptr) return;
  LogUnloggedPictureMisses(state);
  // The writer's import slot is cleared only while it still points at this state, so a slot that
  // holds another state is left alone.
  if (state->writer != nullptr && state->writer->import == state) state->writer->import = nullptr;
  FreeImportRecordList(state);
  FreeCSSRuleList(state->documentRules);
  FreeCSSRuleList(state->secondRules);
  FreeImportTableLevels(state);
  FreeParagraphStringCache(state);
  FreeDefinitionIndex(state);
  FreeAttachmentIndex(state);
  FreeCopiedPictures(state);
  FreeUsedNotes(state);
  FreeParsedHTMLDocument(state->document);
  ImportFree(state->importOptions);
  ImportFree(state->blankAltString);
  ImportFree(state->localResourcePrefix);
  ImportFree(state->passthruStart);
  ImportFree(state->passthruEnd);
  // The walk changes the item's default text record as the current font;
  // later appends must not write in the last font the HTML used.
  if (state->savedDefaultTextValid && state->item != nullptr && state->item->context != nullptr) {
    std::memcpy(state->item->context->defaultTextRecord, state->savedDefaultTextRecord, CDTextLayout::kText);
  }
  ImportFree(state);
}

// Returns null with *status = kStatusNoMemory when an allocation fails. On success the state holds
// the target's pointers, the option-driven settings and saved copies of the item's text record and
// paragraph definition. It is then registered in the writer's import slot.
HTMLImportState *CreateState(const HTMLImportTarget &target, HTMLImportKind kind, const char *options,
                             ZarnoStatus *status) {
  *status = kOk;
  auto *state = static_cast<HTMLImportState *>(ImportCalloc(1, sizeof(HTMLImportState)));
  if (state == nullptr) {
    *status = kStatusNoMemory;
    return nullptr;
  }
  state->session = target.session;
  state->writer = target.writer;
  state->item = target.item;
  state->chunk = target.chunk;
  state->engine = target.engine;
  // These defaults equal the ones ProcessParsedHTML resets before the walk. They are 15 twips per
  // pixel, 0.15 inch per em, 1/2.54 inch per cm, 1/25.4 per mm and 1/72 per point.
  state->autoAttachFiles = 1;
  state->pixelTwips = 15.0f;
  state->emInches = 0.15f;
  state->cmInches = 0.39370078f;
  state->mmInches = 0.03937008f;
  state->pointInches = 0.013888889f;
  StandardTextRecord(state->fallbackTextRecord);

  // Only a file import continues from the id of the writer's current paragraph reference. Every
  // other kind, and a zero id, starts at 1.
  if (kind == HTMLImportKind::kFile && target.writer != nullptr) {
    state->baseParagraphId = ReadU16(target.writer->currentParagraphReference, CDPabReferenceLayout::kId);
  }
  if (state->baseParagraphId == 0) state->baseParagraphId = 1;
  state->currentParagraphId = state->baseParagraphId;

  uint8_t *textRecord = DefaultTextRecordOf(state);
  // A default text record whose signature word is 0 is filled with the standard one before it is
  // saved. The saved copy is what ReleaseState writes back. The bottom of the font stack takes
  // that record's 4-byte font id.
  if (ReadU16(textRecord, 0) == 0) StandardTextRecord(textRecord);
  std::memcpy(state->savedDefaultTextRecord, textRecord, CDTextLayout::kText);
  state->savedDefaultTextValid = 1;
  std::memcpy(state->fontStack[0], textRecord + CDTextLayout::kFontId, 4);
  state->colorStack[0] = 0;

  // Index 0 is the size PointSizeFromHTMLSize gives for HTML sizes outside 1..7. Indexes 1..7 can
  // be overridden by the options Size1= to Size7=, taking the leading whole number cast to 8 bits.
  // For example, "Size3=14" makes font size 3 come out at 14 points.
  static const uint8_t kSizes[kImportSizeTableEntries] = {10, 8, 10, 12, 14, 18, 24, 32};
  std::memcpy(state->sizeTable, kSizes, sizeof kSizes);
  char value[kValueSize];
  for (int n = 1; n <= 7; ++n) {
    char key[8];
    // "Size7=" plus its terminator is 7 bytes, which fits the 8-byte key.
    BoundedFormat(key, sizeof key, "Size%d=", n);
    if (ReadKey(options, key, value)) state->sizeTable[n] = static_cast<uint8_t>(LeadingWhole(value));
  }

  // An absent or empty LocalResourcePrefix= gives "/images/". ReadLateKeys may replace it later
  // for FCKeditor.
  const char *prefix = ReadKey(options, "LocalResourcePrefix=", value) && value[0] != '\0' ? value : "/images/";
  state->localResourcePrefix = ImportStrdup(prefix);
  ReadImageView(state, options);
  state->preserveImageNotes = KeyIsYes(options, "PreserveImageNotes=") ? 1 : 0;
  // The file import reads these keys here because it reads no keys after parsing. Here
  // ResolveDoclinks= can only switch resolving on. Inline and body imports read their other keys
  // in ReadLateKeys.
  if (kind == HTMLImportKind::kFile) {
    if (KeyIsYes(options, "ResolveDoclinks=")) state->resolveDoclinks = 1;
    if (KeyIsYes(options, "AllowZeroSize=")) state->allowZeroSize = 1;
    ReadAutoAttachFiles(state, options);
  } else if (kind == HTMLImportKind::kInline) {
    if (KeyIsYes(options, "AllowZeroSize=")) state->allowZeroSize = 1;
  }

  // The option copy: the body loader's parser words follow the caller's options.
  ImportBuffer copy;
  bool copied = copy.AppendText(options != nullptr ? options : "");
  // The body loader is handed state->importOptions as its parser options, so the appended "
  // indent" puts that word among its parser words. The other kinds pass "indent" to their loaders
  // directly.
  if (kind == HTMLImportKind::kBody) copied = copied && copy.AppendText(" indent");
  if (copied) state->importOptions = ImportStrdup(copy.Data());
  // A failed copy of either string ends creation. With copied false, importOptions is still null,
  // so that case is caught here too.
  if (state->localResourcePrefix == nullptr || state->importOptions == nullptr) {
    ReleaseState(state);
    *status = kStatusNoMemory;
    return nullptr;
  }

  // Paragraph styles start from the rewrite's current definition.
  const uint8_t *current = target.writer != nullptr ? target.writer->currentParagraphDefinition : nullptr;
  // The writer's definition is taken only if its signature is CDPABDEFINITION and its length word
  // lies in 70..kImportDefinitionSize. Otherwise the standard definition is used.
  if (current != nullptr && ReadU16(current, 0) == CDPABDEFINITION && ReadU16(current, 2) >= 70 &&
      ReadU16(current, 2) <= kImportDefinitionSize) {
    std::memcpy(state->baseDefinition, current, kImportDefinitionSize);
  } else {
    StandardImportDefinition(state->baseDefinition);
  }
  StandardImportDefinition(state->paragraphTemplates[0]);
  StandardImportDefinition(state->paragraphTemplates[1]);
  // The state starts from the engine's highest definition id. FinishState writes it back only when
  // the import raised it.
  if (target.definitionCounter != nullptr) state->lastDefinitionId = *target.definitionCounter;

  if (target.writer != nullptr) {
    // The writer's import slot is cleared again by ProcessParsedHTML after the walk, and by
    // ReleaseState.
    SetImportRecordWriter(CopyCDUpdatedToRec);
    target.writer->import = state;
  }
  return state;
}

// Any other status passes through unchanged.
ZarnoStatus MapResult(ZarnoStatus result) {
  if (result == kParserWarnings) return kOk;
  if (result == kParserErrors) return kStatusArgument;
  return result;
}

void NoteFileNotOpened(const HTMLImportTarget &target) {
  // Without a chunk, a file that cannot be opened shows only in the returned status.
  if (target.chunk != nullptr) target.chunk->secondaryStatus = kErrorFileRead;
}

// The counter is only ever raised. For example, with a counter of 40, an import that reached 45
// sets it to 45, and one that stayed at 38 leaves 40.
void FinishState(const HTMLImportTarget &target, HTMLImportState *state) {
  if (target.definitionCounter != nullptr && state->lastDefinitionId > *target.definitionCounter) {
    *target.definitionCounter = state->lastDefinitionId;
  }
  ReleaseState(state);
}

// The body's colour as the item's paper colour, once the import succeeded.
void WritePaperColor(HTMLImportState *state) {
  // Nothing is written unless the walk stored a colour record, and there is an item with an open
  // note.
  if (state->paperColorLength == 0 || state->item == nullptr || state->item->noteHandle == 0) return;
  uint32_t length = state->paperColorLength;
  // length goes in as the record's size and comes back as the canonical size, which
  // ReplaceItemValue then uses.
  const char *canonical =
      state->item->ConvertToCanonicalData(reinterpret_cast<const char *>(state->paperColorRecord), CDTEXTCOLOR, &length);
  if (canonical == nullptr) return;
  ReplaceItemValue(state->item->noteHandle, "$PaperColorEx", NOTES_ITEM_SUMMARY, NOTES_TYPE_COMPOSITE, canonical,
                   length);
  NotesSetNumberItem(state->item->noteHandle, "$PaperColor", state->numberScratch);
}

// The folder part of a path, with its last separator.
void FolderOf(const char *path, char *folder, size_t capacity) {
  // The last backslash is searched first, so "a\b/c" gives "a\" and not "a\b/". "/home/u/page.htm"
  // gives "/home/u/". A path without any separator gives an empty folder.
  folder[0] = '\0';
  const char *slash = std::strrchr(path, '\\');
  if (slash == nullptr) slash = std::strrchr(path, '/');
  if (slash != nullptr) BoundedCopyN(folder, capacity, path, static_cast<size_t>(slash - path) + 1);
}

}  // namespace

ZarnoStatus LoadAndParseHTML(const char *fileName, const char *parserOptions, HTMLImportState *state) {
  if (state == nullptr) return kStatusArgument;
  ZarnoStatus status = ParseHTMLFile(fileName, parserOptions, &state->document);
  // The root is taken from whatever document the parser produced, even when the status reports a
  // failure.
  state->documentRoot = state->document != nullptr ? state->document->root : nullptr;
  return status;
}

ZarnoStatus LoadAndParseHTMLInline(const char *text, size_t length, const char *parserOptions,
                                   HTMLImportState *state) {
  if (state == nullptr) return kStatusArgument;
  ZarnoStatus status = ParseHTMLString(text, length, parserOptions, &state->document);
  state->documentRoot = state->document != nullptr ? state->document->root : nullptr;
  return status;
}

ZarnoStatus LoadAndParseHTMLFromBodyContext(BodyContext *source, BodyContext * /*second*/, const char *parserOptions,
                                            HTMLImportState *state) {
  if (state == nullptr) return kStatusArgument;
  // A null source reports kStatusNotFound, which WalkAndFinish records on the chunk as a file that
  // could not be opened.
  if (source == nullptr) return kStatusNotFound;
  ParserOptionWords options = ReadParserOptionWords(parserOptions);
  // The markers are read only with MarkPassthruHTML=Yes. If either marker is absent, empty or not
  // copied, loading ends with kStatusNoMemory before anything is parsed.
  if (KeyIsYes(state->importOptions, "MarkPassthruHTML=")) {
    char value[kValueSize];
    if (ReadKey(state->importOptions, "PassthruHTMLStart=", value) && value[0] != '\0') {
      state->passthruStart = ImportStrdup(value);
    }
    if (ReadKey(state->importOptions, "PassthruHTMLEnd=", value) && value[0] != '\0') {
      state->passthruEnd = ImportStrdup(value);
    }
    ZarnoStatus status = kStatusNoMemory;
    if (state->passthruStart != nullptr && state->passthruEnd != nullptr) status = EncodePassthruHTML(source, state);
    // The markers serve only EncodePassthruHTML. They are freed and nulled right away, so
    // ReleaseState finds nothing left to free.
    ImportFree(state->passthruStart);
    ImportFree(state->passthruEnd);
    state->passthruStart = state->passthruEnd = nullptr;
    if (status != kOk) return status;
  }
  // Text records hold LMBCS: unless the caller named the encoding, the
  // source hands the parser their UTF-8 form.
  char value[kValueSize];
  bool translate = !ReadKey(parserOptions, "CharEncoding=", value);
  if (translate) options.encoding = HTMLCharEncoding::kUtf8;
  auto *input = new (std::nothrow) BodyInputSource(source, translate);
  if (input == nullptr) return kStatusNoMemory;
  ZarnoStatus status = ParseHTMLSource(input->Source(), options, HTMLLoadKind::kBody, &state->document);
  // A parse that succeeded but whose input source reported a failure could be missing text. The
  // tree is dropped and the load reports no memory.
  if (status == kOk && input->Failed()) {
    FreeParsedHTMLDocument(state->document);
    state->document = nullptr;
    status = kStatusNoMemory;
  }
  delete input;
  state->documentRoot = state->document != nullptr ? state->document->root : nullptr;
  return status;
}

ZarnoStatus ProcessParsedHTML(const char * /*unused*/, ChunkProcessState * /*engine*/, HTMLImportState *state) {
  if (state == nullptr || state->document == nullptr) return kStatusArgument;
  const char *options = state->importOptions;
  char value[kValueSize];
  // The unit factors are reset on each call before the options are applied. "PixelMultiplier=20"
  // gives 20 twips per pixel, while "PixelMultiplier=150" is out of 1..99 and keeps 15.
  // "EMMultiplier=" is taken only within 0.05..1.
  state->pixelTwips = 15.0f;
  if (ReadKey(options, "PixelMultiplier=", value)) {
    double number = LeadingNumber(value);
    if (number >= 1 && number <= 99) state->pixelTwips = static_cast<float>(number);
  }
  state->emInches = 0.15f;
  if (ReadKey(options, "EMMultiplier=", value)) {
    double number = LeadingNumber(value);
    if (number >= 0.05 && number <= 1) state->emInches = static_cast<float>(number);
  }
  state->pointInches = 0.013888889f;
  state->cmInches = 0.39370078f;
  state->mmInches = 0.03937008f;
  state->suppressBlackBackground = KeyIsYes(options, "SuppressBlackBackground=") ? 1 : 0;

  ParsedHTMLDocument *document = state->document;
  ZarnoStatus copyStatus = kOk;
  // The parser repairs what browser editors and mail produce (unknown
  // elements, broken comments) and reports it as errors; a tree it built is
  // imported all the same. Only the option word "errors" keeps it unwalked.
  if (document->markup) {
    state->walkStatus = kOk;
    // The allocation-failure count is compared after the walk. Any failure during the walk counts
    // as out of memory, even when walkStatus stayed kOk.
    const uint64_t failuresBefore = ImportAllocationFailures();
    // The pictures of the page are decoded under one budget (an import
    // inside another takes the outer one's): each within its own bounds,
    // the page within the save's.
    WriterContext *writer = state->writer;
    PictureBudget pictures;
    PictureBudget *outerPictures = writer != nullptr ? writer->pictureBudget : nullptr;
    // The page's own budget is installed only when no outer import has installed one.
    if (writer != nullptr && outerPictures == nullptr) writer->pictureBudget = &pictures;
    RecurseOnParsedHTML(state, state->documentRoot, 1);
    // The outer budget is restored before the stack budget goes out of scope. Refused copies are
    // logged only by the import whose budget was used.
    if (writer != nullptr) writer->pictureBudget = outerPictures;
    if (outerPictures == nullptr) LogRefusedStoredCopies(pictures);

    if (state->item != nullptr) state->item->autoMergeText = 0;
    // The walk is over, so the writer's slot no longer points at this state. ReleaseState then
    // skips it.
    if (writer != nullptr && writer->import == state) writer->import = nullptr;
    // A walk that ran out of memory lost records: nothing reaches the item.
    if (state->walkStatus == kStatusNoMemory || ImportAllocationFailures() != failuresBefore) {
      copyStatus = kStatusNoMemory;
    } else if (state->definitionIdsExhausted) {
      NotesLogMessage("HTML import: no paragraph-definition id is left for a new paragraph style or table; not imported",
                      0);
      copyStatus = kStatusArgument;
    }
    // The walk is over: the tree goes before the records are copied, and
    // each record once it is copied, so that the tree, the walk's records
    // and the item's are never all held at once.
    ReleaseParsedHTMLTree(document);
    FreeDefinitionIndex(state);
    state->documentRoot = nullptr;
    state->passthruSpan = nullptr;
    if (writer != nullptr && copyStatus == kOk) {
      // A restart needs both the walk's request and allowRestart, which only the body import sets.
      // The flag is cleared after the copy so later writes do not restart.
      if (state->restartBody && state->allowRestart) writer->restart = 1;
      // Every record reaches the item, or the import fails: the engine then
      // commits nothing and the item keeps its records.
      copyStatus = CopyImportRecordList(state, writer);  // empties the list
      writer->restart = 0;
    } else {
      // On failure or without a writer the records are dropped, and the item's records stay as
      // they were.
      FreeImportRecordList(state);
    }
    FreeCSSRuleList(state->documentRules);
    FreeCSSRuleList(state->secondRules);
    // The pointers are nulled so that ReleaseState does not free these lists a second time.
    state->documentRules = state->secondRules = nullptr;
  }
  // A failed or refused copy is reported ahead of any parser counts.
  if (copyStatus != kOk) return copyStatus;
  // Only a document without markup, whose parser or lexer reported errors, gives kParserErrors.
  // MapResult turns that into kStatusArgument.
  if (!document->markup && (document->errorCount != 0 || document->lexerErrorCount != 0)) {
    NotesLogMessage("HTML import: the document was not imported: %s", 0,
                    document->parserMessage[0] != '\0' ? document->parserMessage : "the parser reported errors");
    return kParserErrors;
  }
  // With warnings the result is kParserWarnings, whatever walkStatus holds. MapResult turns it
  // into kOk.
  if (document->warningCount != 0) return kParserWarnings;
  return state->walkStatus;
}

namespace corvel {

using UsedNotes = std::vector<NotesNoteId>;

void UseUpNote(HTMLImportState *state, NotesNoteId id) {
  // Nothing is recorded with PreserveImageNotes=Yes or for id 0. The list is created on first use
  // and holds each id once. Any allocation failure leaves the note off the list, so the note
  // stays.
  if (state->preserveImageNotes || id == 0) return;
  auto *used = static_cast<UsedNotes *>(state->usedNotes);
  if (used == nullptr) {
    used = new (std::nothrow) UsedNotes();
    if (used == nullptr) return;  // the note stays
    state->usedNotes = used;
  }
  if (std::find(used->begin(), used->end(), id) != used->end()) return;
  try {
    used->push_back(id);
  } catch (const std::bad_alloc &) {
    // Without room to remember it, the note stays.
  }
}

void HandOverUsedNotes(HTMLImportState *state) {
  auto *used = static_cast<UsedNotes *>(state->usedNotes);
  // Without a body the ids stay on the state's list. FreeUsedNotes then drops them in
  // ReleaseState, and the notes are kept.
  if (used == nullptr || used->empty()) return;
  WriterContext *writer = state->writer;
  BodyContext *body = writer != nullptr && writer->item != nullptr && writer->item->context != nullptr
                          ? writer->item->context->outputBody
                          : nullptr;
  if (body != nullptr) MoveUsedNotes(used, &body->usedNotes);
}

void FreeUsedNotes(HTMLImportState *state) {
  // Deleting a null pointer does nothing, so this also serves an import that used no notes.
  delete static_cast<UsedNotes *>(state->usedNotes);
  state->usedNotes = nullptr;
}

uint8_t *DefaultTextRecordOf(HTMLImportState *state) {
  // The fallback record is the one CreateState filled with StandardTextRecord.
  if (state->item != nullptr && state->item->context != nullptr) return state->item->context->defaultTextRecord;
  return state->fallbackTextRecord;
}

namespace {

// The walk of a parsed document and the end of the import: the paper colour
// after a successful walk, the file note after a source that could not be
// opened, and the state released either way.
ZarnoStatus WalkAndFinish(const HTMLImportTarget &target, HTMLImportState *state, ZarnoStatus loaded) {
  ZarnoStatus status = loaded;
  if (status == kOk) {
    // Both arguments are unused by ProcessParsedHTML.
    status = MapResult(ProcessParsedHTML("indent", nullptr, state));
    if (status == kOk) {
      // These run only after MapResult gave kOk, which includes a walk that ended with parser
      // warnings.
      WritePaperColor(state);
      HandOverUsedNotes(state);
    }
  } else if (status == kStatusNotFound) {
    NoteFileNotOpened(target);
  }
  // The state is released on every path after CreateState succeeded, including a failed load.
  FinishState(target, state);
  return status;
}

}  // namespace

ZarnoStatus ImportHTMLFileInto(const HTMLImportTarget &target, const char *fileName, const char *options) {
  ZarnoStatus status = kOk;
  HTMLImportState *state = CreateState(target, HTMLImportKind::kFile, options, &status);
  if (state == nullptr) return status;
  status = LoadAndParseHTML(fileName, "indent", state);
  if (status == kOk) {
    // Relative references and local files resolve against the file's own folder.
    char real[PATH_MAX];
    // For example, "docs/page.htm" resolves to "/home/u/docs/page.htm", which gives
    // "/home/u/docs/" as both base path and resource folder. When realpath fails, only the base
    // path is set, from the name as given.
    if (fileName != nullptr && realpath(fileName, real) != nullptr) {
      FolderOf(real, state->basePath, sizeof state->basePath);
      BoundedCopy(state->resourceFolder, state->basePath);
    } else {
      FolderOf(fileName, state->basePath, sizeof state->basePath);
    }
  }
  return WalkAndFinish(target, state, status);
}

ZarnoStatus ImportHTMLInlineInto(const HTMLImportTarget &target, const char *text, size_t length,
                                 const char *options) {
  ZarnoStatus status = kOk;
  HTMLImportState *state = CreateState(target, HTMLImportKind::kInline, options, &status);
  if (state == nullptr) return status;
  status = LoadAndParseHTMLInline(text, length, "indent", state);
  // The later keys are read only after a successful parse.
  if (status == kOk) ReadLateKeys(state, HTMLImportKind::kInline);
  return WalkAndFinish(target, state, status);
}

ZarnoStatus ImportHTMLBodyInto(const HTMLImportTarget &target, BodyContext *source, BodyContext *second,
                               const char *options) {
  ZarnoStatus status = kOk;
  // The paragraph definitions an import of body-held HTML starts from are
  // the standard ones.
  if (target.writer != nullptr) StandardImportDefinition(target.writer->currentParagraphDefinition);
  HTMLImportState *state = CreateState(target, HTMLImportKind::kBody, options, &status);
  if (state == nullptr) return status;
  state->sourceBody = source;
  state->targetBody = second;
  // allowRestart is set only here, so only a body import can restart the writer's body.
  state->allowRestart = 1;
  // The parser options are state->importOptions, which are the caller's options with " indent"
  // appended.
  status = LoadAndParseHTMLFromBodyContext(source, second, state->importOptions, state);
  if (status == kOk) ReadLateKeys(state, HTMLImportKind::kBody);
  return WalkAndFinish(target, state, status);
}

ZarnoStatus ImportTextFileInto(const HTMLImportTarget &target, const char *fileName, uint16_t lineLength) {
  if (target.writer == nullptr) return kStatusArgument;
  // A line length outside 1..32000 gives kDefaultTextFileLineLength.
  if (lineLength < 1 || lineLength > 32000) lineLength = kDefaultTextFileLineLength;
  // A null or empty name is handled like a file that cannot be opened: kStatusNotFound, with the
  // chunk's file-read error set.
  FILE *file = fileName != nullptr && fileName[0] != '\0' ? std::fopen(fileName, "r") : nullptr;
  if (file == nullptr) {
    NoteFileNotOpened(target);
    return kStatusNotFound;
  }
  auto *line = static_cast<char *>(ImportCalloc(lineLength, 1));
  if (line == nullptr) {
    std::fclose(file);
    return kStatusNoMemory;
  }
  uint8_t head[CDTextLayout::kText];
  StandardTextRecord(head);
  // The item's default text record is used only when its signature word is nonzero. Otherwise the
  // standard 10-point record is used.
  if (target.item != nullptr && target.item->context != nullptr && ReadU16(target.item->context->defaultTextRecord, 0)) {
    std::memcpy(head, target.item->context->defaultTextRecord, sizeof head);
  }
  // Only the first byte, the low byte of CDPARAGRAPH, and the second byte, the record size, are
  // set. The rest is zero.
  static const uint8_t kParagraph[CDParagraphLayout::kSize] = {static_cast<uint8_t>(CDPARAGRAPH),
                                                               CDParagraphLayout::kSize};
  ZarnoStatus status = kOk;
  ImportBuffer text;
  // fgets reads at most lineLength-1 characters. A longer line is split, and each part becomes its
  // own text and paragraph.
  while (status == kOk && std::fgets(line, lineLength, file) != nullptr) {
    // The whole buffer is scanned, so CR and LF anywhere in it end the text. This covers CRLF
    // endings.
    for (size_t i = 0; i < lineLength; ++i) {
      if (line[i] == '\n' || line[i] == '\r') line[i] = '\0';
    }
    size_t length = strnlen(line, lineLength);
    text.Clear();
    if (!TranslateTextFileLine(line, length, &text)) {
      status = kStatusNoMemory;
      break;
    }
    status = GenerateCDText(text.Data(), static_cast<uint32_t>(text.Size()), head, target.writer);
    // feof is set only when fgets stopped at the end of the file, which means a last line without
    // a newline. No paragraph follows that line. A file that ends in a newline gets a paragraph
    // and reference after its last line.
    if (status != kOk || std::feof(file)) break;
    status = CopyCDUpdated(kParagraph, CDPARAGRAPH, sizeof kParagraph, target.writer);
    if (status != kOk) break;
    // After each paragraph break the writer's current paragraph reference is written again, so the
    // next line keeps the current paragraph style.
    status = CopyCDUpdated(target.writer->currentParagraphReference, CDPABREFERENCE, CDPabReferenceLayout::kSize,
                           target.writer);
    // Clearing the buffer keeps a shorter next line from carrying the tail of a longer previous
    // one.
    std::memset(line, 0, lineLength);
  }
  ImportFree(line);
  std::fclose(file);
  return status;
}

}  // namespace corvel
