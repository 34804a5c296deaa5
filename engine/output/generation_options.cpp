// Reading the format name and the generation option string into the context:
// the setup, the MIME and editor presets, then every key in a fixed order, so
// that a later key can undo an earlier preset.
#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "corvel/bounded.h"
#include "corvel/database_helpers.h"
#include "corvel/file_paths.h"
#include "corvel/memory_tracker.h"
#include "corvel/messages.h"
#include "corvel/note_links.h"
#include "corvel/property_string.h"
#include "corvel/session.h"
#include "corvel/text_match.h"
#include "corvel/xml_generation.h"
#include "foundation/format_text.h"
#include "foundation/text_characters.h"
#include "graphics.h"
#include "output_internal.h"

namespace corvel {

namespace {

// ---- Small text helpers -------------------------------------------------

bool Contains(const char *text, const char *word) { return stristr(text, word) != nullptr; }

// Removes at most one trailing separator, so "img\\" becomes "img". A slash counts only when
// slashToo is set, so "img//" with slashToo becomes "img/". An empty text is left as it is.
void RemoveTrailingSeparator(char *text, bool slashToo) {
  size_t length = std::strlen(text);
  if (length > 0 && (text[length - 1] == '\\' || (slashToo && text[length - 1] == '/'))) text[length - 1] = '\0';
}

// Rewrites the text in place, turning every backslash into a slash, so "a\\b\\c" becomes "a/b/c".
void BackslashesToSlashes(char *text) {
  for (; *text != '\0'; ++text) {
    if (*text == '\\') *text = '/';
  }
}

// ---- The reader -----------------------------------------------------------

// Reads keys of one option text through the session's text area 1.
class OptionReader {
 public:
  // The reader keeps only the two pointers and owns neither. The option text must outlive the
  // reader. A null text makes every lookup report the key as absent. All readers over one session
  // share textArea1, so each lookup, through any of them, overwrites the value found before.
  OptionReader(LSXLsiSession *session, const char *options) : session_(session), options_(options) {}

  // The value of the key in text area 1, or NULL when the key is absent. A
  // value that fills the whole area may have been cut: it is refused, as if
  // the key were absent, and logged.
  const char *Value(const char *key) {
    // The area is cleared first so that a failed extraction leaves an empty text rather than the
    // previous key's value.
    char *area = session_->textArea1;
    area[0] = '\0';
    // A zero result from ExtractProperty is taken as an absent key.
    if (options_ == nullptr || ExtractProperty(options_, key, area, sizeof session_->textArea1) == 0) return nullptr;
    // With an area of N bytes, any value of N-1 characters or more is refused, even one that fits
    // exactly, because it cannot be told apart from a cut one.
    if (std::strlen(area) >= sizeof session_->textArea1 - 1) {
      NotesLogMessage("CORVEL: The value of the generation option %s is too long; ignored", 0, key);
      return nullptr;
    }
    // The pointer is into textArea1. It holds only until the next lookup, so callers either copy
    // it through KeepText or edit the area in place before reading another key.
    return area;
  }
  // The value, or NULL when the key is absent or its value empty.
  const char *NonEmpty(const char *key) {
    const char *value = Value(key);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
  }
  // A key given with an empty value still counts as present.
  bool Present(const char *key) { return Value(key) != nullptr; }

  // Yes sets the bit, No clears it; anything else leaves it.
  void YesNo(const char *key, uint32_t *word, uint32_t bit) {
    // The comparison ignores case, so "yes" and "YES" both set the bit; a value such as "maybe"
    // changes nothing.
    const char *value = Value(key);
    if (value == nullptr) return;
    if (strcasecmp(value, "Yes") == 0) *word |= bit;
    if (strcasecmp(value, "No") == 0) *word &= ~bit;
  }
  void YesNo(const char *key, bool *flag) {
    const char *value = Value(key);
    if (value == nullptr) return;
    if (strcasecmp(value, "Yes") == 0) *flag = true;
    if (strcasecmp(value, "No") == 0) *flag = false;
  }
  // No sets the bit, Yes clears it.
  void NoYes(const char *key, uint32_t *word, uint32_t bit) {
    const char *value = Value(key);
    if (value == nullptr) return;
    if (strcasecmp(value, "No") == 0) *word |= bit;
    if (strcasecmp(value, "Yes") == 0) *word &= ~bit;
  }
  // An absent key, or any value other than Yes, gives false. Callers that assign the result
  // therefore turn the flag off by default.
  bool YesOnly(const char *key) {
    const char *value = Value(key);
    return value != nullptr && strcasecmp(value, "Yes") == 0;
  }
  // True only for No, so callers that negate it get a setting that is on unless it is explicitly
  // refused.
  bool NoOnly(const char *key) {
    const char *value = Value(key);
    return value != nullptr && strcasecmp(value, "No") == 0;
  }
  // The number, or `fallback` when the key is absent or empty.
  long Number(const char *key, long fallback) {
    // An absent key and an empty value both give the fallback. Any other value goes through
    // LeadingWhole.
    const char *value = NonEmpty(key);
    return value != nullptr ? LeadingWhole(value) : fallback;
  }

 private:
  LSXLsiSession *session_;
  const char *options_;
};

// The folder URL of a key: its value, else `fallback`; one trailing
// separator removed and every backslash a slash.
std::string FolderURL(OptionReader &reader, LSXLsiSession *session, const char *key, const std::string &fallback) {
  // NonEmpty leaves the value in textArea1, and the two edits below work on it there. "C:\\img\\"
  // becomes "C:/img". The result is returned as a std::string copy so that the area can be reused
  // right after.
  const char *value = reader.NonEmpty(key);
  if (value == nullptr) return fallback;
  RemoveTrailingSeparator(session->textArea1, true);
  BackslashesToSlashes(session->textArea1);
  return session->textArea1;
}

// DefaultURLDirectory=, the fallback of the folder URLs.
std::string DefaultURLFolder(OptionReader &reader, LSXLsiSession *session) {
  // With an empty fallback, a missing key makes every folder URL without its own key come out
  // empty.
  return FolderURL(reader, session, "DefaultURLDirectory=", std::string());
}

// The keys that name the files of pictures under ImageHandling=Disk.
void ReadDiskPictureNaming(OptionReader &reader, uint32_t *imageOptions) {
  // Only reads the two keys. ReadTableFour calls it only for handling 2 or 4;
  // ReadDiskPictureSettings calls it on every call that has a session and options.
  reader.YesNo("ImageUseName=", imageOptions, kImageUseName);
  reader.YesNo("ImageUNIDAsFolder=", imageOptions, kImageUNIDAsFolder);
}

// A tracked copy of a text; false (263) when it cannot be had.
bool KeepText(XMLGenerationContext *context, char **field, const char *text) {
  // Any earlier copy is freed first, so reading an option again does not leak. A null text leaves
  // the field null and reports success. A false result means the allocation failed, and
  // ReadGenerationOptions turns it into kStatusNoMemory.
  if (*field != nullptr) ZarnoDeallocate(context->session, *field);
  *field = nullptr;
  if (text == nullptr) return true;
  *field = ZARNO_ALLOCATE_STRING(context->session, text, 0);
  return *field != nullptr;
}

// Keys whose value is kept as it stands: absent or empty keeps NULL.
bool KeepOption(XMLGenerationContext *context, OptionReader &reader, const char *key, char **field) {
  // An absent or empty key leaves the field exactly as it was, whether null or an earlier copy.
  // Only a failed copy gives false.
  const char *value = reader.NonEmpty(key);
  return value == nullptr || KeepText(context, field, value);
}

// Folder keys: the value with one trailing separator removed.
bool KeepFolderOption(XMLGenerationContext *context, OptionReader &reader, const char *key, char **field,
                      bool slashToo) {
  // An absent or empty key leaves the field unchanged. Otherwise the trim is applied in textArea1
  // itself before the copy. slashToo decides whether a trailing '/' is removed as well as a
  // backslash.
  const char *value = reader.NonEmpty(key);
  if (value == nullptr) return true;
  char *area = context->session->textArea1;
  RemoveTrailingSeparator(area, slashToo);
  return KeepText(context, field, area);
}

// A subfolder named by an option lies below the folder it is joined to: no
// absolute path, no drive, no ".." level.
bool IsConfinedSubfolder(const char *folder) {
  // A leading slash or backslash means an absolute path and is refused.
  if (folder[0] == '/' || folder[0] == '\\') return false;
  // A letter followed by ':' marks a drive, as in "D:x", and is refused.
  if (std::isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':') return false;
  // Walks the levels between separators of either kind. Only a level that is exactly ".." is
  // refused, so "a/../b" fails while "a/..b" and "a/./b" pass. An empty text passes too.
  const char *level = folder;
  while (*level != '\0') {
    size_t length = std::strcspn(level, "/\\");
    if (length == 2 && level[0] == '.' && level[1] == '.') return false;
    level += length;
    // Steps over the separator. Repeated separators give zero-length levels, which pass.
    if (*level != '\0') ++level;
  }
  return true;
}

// The default face families: the notes.ini variable StaticFontN (up to its
// first '|', at most 32 characters, followed by ","), then the generic family.
void DefaultFamily(const char *variable, const char *generic, char (&family)[kDefaultFaceFamilySize]) {
  // The fifth slot has no variable, so its family is only the generic name.
  family[0] = '\0';
  if (variable != nullptr) {
    char value[65] = {};
    // The buffer is zeroed, so it stays terminated whatever NotesGetIniText writes within its
    // size.
    NotesGetIniText(variable, value, static_cast<uint16_t>(sizeof value));
    char *bar = std::strchr(value, '|');
    if (bar != nullptr) *bar = '\0';
    if (value[0] != '\0') {
      // "Arial|rest" becomes "Arial,", and the generic name is appended after it, giving
      // "Arial,sans-serif".
      BoundedCopyN(family, value, std::strlen(value) < 32 ? std::strlen(value) : 32);
      BoundedAppend(family, ",");
    }
  }
  BoundedAppend(family, generic);
}

// The wiki URL built from the item's database path and the form.
bool BuildWikiURL(XMLGenerationContext *context, OptionReader &reader) {
  // Makes the database path relative to the data directory. For example,
  // "C:\\Notes\\Data\\sub\\app.nsf" under "C:\\Notes\\Data\\" is slashed, the data folder is
  // trimmed to "C:/Notes/Data", the prefix matches, and the URL becomes "/sub/app.nsf".
  std::string path;
  const char *database = ItemDatabasePath(context);
  if (database != nullptr) path = database;
  char dataDirectory[512] = {};
  NotesGetDataDirectory(dataDirectory);
  size_t dataLength = std::strlen(dataDirectory);
  for (char &c : path) {
    if (c == '\\') c = '/';
  }
  std::string data(dataDirectory);
  for (char &c : data) {
    if (c == '\\') c = '/';
  }
  while (!data.empty() && data.back() == '/') data.pop_back();
  dataLength = data.size();
  const char *relative = path.c_str();
  if (dataLength > 0) {
    // Two candidates are tried: the path as it is, and the path without a leading slash. Each is
    // compared with the data folder both with and without its own leading slash, ignoring case.
    // The first match cuts the prefix; with no match, the whole path is kept.
    const char *candidates[2] = {relative, relative[0] == '/' ? relative + 1 : relative};
    const char *bare = data[0] == '/' ? data.c_str() + 1 : data.c_str();
    for (const char *candidate : candidates) {
      if (strncasecmp(candidate, data.c_str(), dataLength) == 0) {
        relative = candidate + dataLength;
        break;
      }
      size_t bareLength = std::strlen(bare);
      if (bareLength > 0 && strncasecmp(candidate, bare, bareLength) == 0) {
        relative = candidate + bareLength;
        break;
      }
    }
  }
  while (*relative == '/') ++relative;
  std::string url = "/";
  url += relative;

  // The form: Form=, else the note's "Form" item, else "Document".
  char form[257] = {};
  // Form= wins. Next comes the note's Form item, used when the note handle is nonzero and the item
  // yields text. Otherwise the form is "Document".
  const char *given = reader.NonEmpty("Form=");
  if (given != nullptr) {
    BoundedCopy(form, given);
  } else if (ItemNoteHandle(context) != 0 &&
             NotesGetTextItem(ItemNoteHandle(context), "Form", form, static_cast<uint16_t>(sizeof form)) > 0) {
    // taken from the note
  } else {
    BoundedCopy(form, "Document");
  }
  // Backslashes in the form name become slashes before the name is percent-encoded.
  BackslashesToSlashes(form);
  // The form name stands in a URL inside an attribute: every character that
  // means something there is percent-encoded, in UTF-8 as every address.
  const std::string encoded = PercentEncodedText(form);

  const char *javaScript = reader.NonEmpty("UseJavaScript=");
  std::string built;
  // With UseJavaScript= absent or "no", url "/sub/app.nsf" and form "Doc" give
  // "/sub/app.nsf/ResolveWikiLink?OpenAgent&amp;Form=Doc&amp;WikiText=", with &amp; escaped for
  // the attribute. Any other value gives "/sub/app.nsf/Doc?OpenForm".
  if (javaScript == nullptr || strcasecmp(javaScript, "no") == 0) {
    built = url + "/ResolveWikiLink?OpenAgent&amp;Form=" + encoded + "&amp;WikiText=";
  } else {
    built = url + "/" + encoded + "?OpenForm";
  }
  return KeepText(context, &context->resolveWikiURL, built.c_str());
}

// A link icon: the built-in file name with LocalDominoSymbols=, else the
// option's value, else its "cid:" form for MIME part references.
bool KeepLinkGraphic(XMLGenerationContext *context, OptionReader &reader, const char *key, char **field,
                     const char *builtIn, const char *cid) {
  // localDominoSymbols, set by ReadTableTwo before this runs, overrides the option.
  if (context->localDominoSymbols) return KeepText(context, field, builtIn);
  const char *value = reader.NonEmpty(key);
  if (value != nullptr) {
    // The trim works on the value still held in textArea1 from NonEmpty.
    RemoveTrailingSeparator(context->session->textArea1, true);
    return KeepText(context, field, context->session->textArea1);
  }
  // The cid form is used only in MIME mode with part references, a bit set by the setup when there
  // is no stream. Otherwise the field is left as it was.
  if (context->mimeMode && (context->layoutOptions & kLayoutMimePartReferences) != 0)
    return KeepText(context, field, cid);
  return true;
}

// ---- The parts of the reading -----------------------------------------------

void ReadTableOne(XMLGenerationContext *context, OptionReader &reader, bool mime) {
  // Generation=Fragment sets the bit. Any other non-empty value clears it, which undoes the MIME
  // or VortEditor preset.
  const char *generation = reader.NonEmpty("Generation=");
  if (generation != nullptr) {
    if (strcasecmp(generation, "Fragment") == 0) {
      context->generalOptions |= kGeneralFragment;
    } else {
      context->generalOptions &= ~kGeneralFragment;
    }
  }
  // Inline styles follow from fragment output. MoveStylesInline=No in ReadTableTwo, read later,
  // can still clear them.
  if ((context->generalOptions & kGeneralFragment) != 0) context->layoutOptions |= kLayoutMoveStylesInline;
  reader.YesNo("Translation=", &context->generalOptions, kGeneralTranslate);
  reader.YesNo("MakeURLHotspots=", &context->generalOptions, kGeneralMakeURLHotspots);
  const char *encoding = reader.NonEmpty("ContentTransferEncoding=");
  if (encoding != nullptr) {
    if (strcasecmp(encoding, "quoted-printable") == 0) {
      context->encodingOptions |= kEncodingQuotedPrintable;
    } else {
      context->encodingOptions &= ~kEncodingQuotedPrintable;
    }
  }
  // Only the value YES, in any case, turns braces on; absence or any other value gives empty
  // strings. The fields point at literal strings.
  const char *braces = reader.Value("UseCurlyBracesInline=");
  bool curly = braces != nullptr && strcasecmp(braces, "YES") == 0;
  context->inlineBraceOpen = curly ? "{" : "";
  context->inlineBraceClose = curly ? "}" : "";
  bool quotedPrintable = (context->encodingOptions & kEncodingQuotedPrintable) != 0;

  // MIME output defaults to 72 and other output to 0. A given value below 20 becomes 72, so
  // MaxLineLength=10 gives 72. The cap keeps the value within 16 bits.
  long lineLength = reader.Number("MaxLineLength=", mime ? 72 : 0);
  if (reader.NonEmpty("MaxLineLength=") != nullptr && lineLength < 20) lineLength = 72;
  if (lineLength > 65535) lineLength = 65535;
  context->maxLineLength = static_cast<uint16_t>(lineLength);
  context->newlineOnParagraph = reader.YesOnly("NewlineOnParagraph=");

  // CharsetNum= wins over Charset=. A number of 0 or less, or above 65535, falls back to Latin-1.
  // An unknown name maps to 0, which also falls back.
  const char *charsetNumber = reader.NonEmpty("CharsetNum=");
  if (charsetNumber != nullptr) {
    long id = LeadingWhole(charsetNumber);
    context->charset = (id <= 0 || id > 65535) ? kCharsetLatin1 : static_cast<uint16_t>(id);
  } else {
    const char *name = reader.NonEmpty("Charset=");
    uint16_t id = name != nullptr ? CharsetIdFromName(name) : 0;
    context->charset = id != 0 ? id : kCharsetLatin1;
  }
  reader.YesNo("ForceParagraphs=", &context->generalOptions, kGeneralForceParagraphs);
  // Yes and NL set kGeneralNewlinesNUL, and CRLF sets kGeneralNewlinesCRLF. Only a recognised
  // value turns a line length of 0 into 72. Other values change nothing.
  const char *newlines = reader.NonEmpty("AddNewlines=");
  if (newlines != nullptr) {
    bool known = true;
    if (strcasecmp(newlines, "Yes") == 0 || strcasecmp(newlines, "NL") == 0) {
      context->generalOptions |= kGeneralNewlinesNUL;
    } else if (strcasecmp(newlines, "CRLF") == 0) {
      context->generalOptions |= kGeneralNewlinesCRLF;
    } else {
      known = false;
    }
    if (known && context->maxLineLength == 0) context->maxLineLength = 72;
  }
  // quotedPrintable was taken before the line length was read. MaxLineLength=100 is cut to 76; an
  // absent key outside MIME gives 0, which also becomes 76.
  if (quotedPrintable) {
    if (context->maxLineLength > 76) context->maxLineLength = 76;
    // Quoted-printable text is one line until it is cut: it needs the cut.
    if (context->maxLineLength == 0) context->maxLineLength = 76;
  }
  // MIME and quoted-printable output always use CRLF. This drops any NUL newline bit that
  // AddNewlines= set.
  if (mime || quotedPrintable) {
    context->generalOptions &= ~kGeneralNewlinesNUL;
    context->generalOptions |= kGeneralNewlinesCRLF;
  }
}

// Yes takes the MIME threshold and No takes 0. A number is clamped: a negative value or one above
// kMaxFlushThreshold becomes the maximum, and 1 up to kMinFlushThreshold-1 becomes the minimum. 0
// stays 0 yet still sets kGeneralOutputToEvent. OutputAllToEvent= is read only when OutputToEvent=
// is present.
bool ReadTableTwo(XMLGenerationContext *context, OptionReader &reader, bool mime) {
  const char *toEvent = reader.Value("OutputToEvent=");
  if (toEvent != nullptr) {
    if (strcasecmp(toEvent, "Yes") == 0) {
      context->flushThreshold = kMimeFlushThreshold;
      context->generalOptions |= kGeneralOutputToEvent;
    } else if (strcasecmp(toEvent, "No") == 0) {
      context->flushThreshold = 0;
    } else {
      long n = LeadingWhole(toEvent);
      if (n < 0 || n > static_cast<long>(kMaxFlushThreshold)) {
        n = kMaxFlushThreshold;
      } else if (n > 0 && n < static_cast<long>(kMinFlushThreshold)) {
        n = kMinFlushThreshold;
      }
      context->flushThreshold = static_cast<uint32_t>(n);
      context->generalOptions |= kGeneralOutputToEvent;
    }
    reader.YesNo("OutputAllToEvent=", &context->suppressOptions, kSuppressAllToEvent);
  } else {
    context->flushThreshold = mime ? kMimeFlushThreshold : kDefaultFlushThreshold;
  }
  const char *base = reader.NonEmpty("BasePathname=");
  if (base != nullptr) {
    // The value is copied only if it fits with its terminator; a longer one is logged and the
    // earlier text kept.
    if (std::strlen(base) < sizeof context->basePathname) {
      BoundedCopy(context->basePathname, base);
    } else {
      NotesLogMessage("CORVEL: BasePathname= is longer than %d characters; ignored", 0,
                      static_cast<int>(sizeof context->basePathname - 1));
    }
  }
  reader.YesNo("ConsolidatePABIDS=", &context->layoutOptions, kLayoutConsolidatePABIDs);
  reader.YesNo("PreserveSpaces=", &context->generalOptions, kGeneralPreserveSpaces);
  reader.YesNo("WAICompliant=", &context->generalOptions, kGeneralWAICompliant);
  reader.YesNo("MoveStylesInline=", &context->layoutOptions, kLayoutMoveStylesInline);
  reader.YesNo("TabbedTablesInCSS=", &context->layoutOptions, kLayoutTabbedTablesInCSS);
  reader.NoYes("ExtendedSpecialCharacters=", &context->layoutOptions, kLayoutNoExtendedEntities);
  // The tab colours are read only when tabbed tables were switched on by the key just above. An
  // allocation failure ends the reading.
  if ((context->layoutOptions & kLayoutTabbedTablesInCSS) != 0) {
    if (!KeepOption(context, reader, "CSSTabNoSelBackgroundColor=", &context->tabNoSelBackground) ||
        !KeepOption(context, reader, "CSSTabNoSelTextColor=", &context->tabNoSelText) ||
        !KeepOption(context, reader, "CSSTabSelBackgroundColor=", &context->tabSelBackground) ||
        !KeepOption(context, reader, "CSSTabSelTextColor=", &context->tabSelText))
      return false;
  }
  const char *autoTag = reader.NonEmpty("AutoTag=");
  if (autoTag != nullptr) {
    // Matching is by substring, ignoring case. "All" sets the three table, row and cell bits.
    // "TableCell" sets tables and cells, and "Rows" matches "Row".
    if (Contains(autoTag, "All")) {
      context->tableOptions |= kTableAutoIdTables | kTableAutoIdRows | kTableAutoIdCells;
    } else {
      if (Contains(autoTag, "Table")) context->tableOptions |= kTableAutoIdTables;
      if (Contains(autoTag, "Row")) context->tableOptions |= kTableAutoIdRows;
      if (Contains(autoTag, "Cell")) context->tableOptions |= kTableAutoIdCells;
    }
  }
  const char *autoClass = reader.NonEmpty("AutoClass=");
  if (autoClass != nullptr) {
    // "All" sets table, row and column classes but not sections. Only a value without "All" can
    // set kTableAutoClassSections.
    if (Contains(autoClass, "All")) {
      context->tableOptions |= kTableAutoClassTables | kTableAutoClassRows | kTableAutoClassColumns;
    } else {
      if (Contains(autoClass, "Table")) context->tableOptions |= kTableAutoClassTables;
      if (Contains(autoClass, "Row")) context->tableOptions |= kTableAutoClassRows;
      if (Contains(autoClass, "Column")) context->tableOptions |= kTableAutoClassColumns;
      if (Contains(autoClass, "Section")) context->tableOptions |= kTableAutoClassSections;
    }
  }
  reader.YesNo("UsePTags=", &context->tableOptions, kTableUsePTags);
  // Set before the key is read, so empty divs are allowed unless AllowEmptyDivs=No clears them.
  context->tableOptions |= kTableAllowEmptyDivs;
  reader.YesNo("AllowEmptyDivs=", &context->tableOptions, kTableAllowEmptyDivs);
  reader.YesNo("RelativeIndents=", &context->tableOptions, kTableRelativeIndents);
  reader.YesNo("SectionsInCSS=", &context->layoutOptions, kLayoutSectionsInCSS);
  reader.YesNo("ImageRelativeToPage=", &context->layoutOptions, kLayoutImageRelativeToPage);
  reader.YesNo("DoclinksRelative=", &context->layoutOptions, kLayoutDoclinksRelative);
  // Assigned, not ORed, so only Yes makes it true. ReadTableFour relies on it for the image folder
  // and the link graphics.
  context->localDominoSymbols = reader.YesOnly("LocalDominoSymbols=");
  reader.YesNo("FillEmptyTableCells=", &context->suppressOptions, kSuppressFillEmptyCells);
  reader.YesNo("UseXMLEntities=", &context->suppressOptions, kSuppressXMLEntities);
  reader.YesNo("EncapsulateTable=", &context->layoutOptions, kLayoutEncapsulateTable);
  reader.YesNo("RespectHiddenFormulas=", &context->layoutOptions, kLayoutRespectHiddenFormulas);
  // PreviewMode= and WebMode= are read only when hidden formulas are respected.
  if ((context->layoutOptions & kLayoutRespectHiddenFormulas) != 0) {
    reader.YesNo("PreviewMode=", &context->suppressOptions, kSuppressPreviewMode);
    reader.YesNo("WebMode=", &context->suppressOptions, kSuppressWebMode);
  }
  // Yes gives 3 spaces and No gives 0. A number is clamped, with negatives also becoming 80: "8"
  // gives 8 and "200" gives 80.
  const char *tabs = reader.NonEmpty("PreserveTabs=");
  if (tabs != nullptr) {
    if (strcasecmp(tabs, "Yes") == 0) {
      context->tabSpaces = 3;
    } else if (strcasecmp(tabs, "No") == 0) {
      context->tabSpaces = 0;
    } else {
      long n = LeadingWhole(tabs);
      context->tabSpaces = static_cast<uint16_t>(n < 0 || n > 80 ? 80 : n);
    }
  }
  const char *events = reader.NonEmpty("RaiseLinkEvent=");
  if (events != nullptr) {
    // Only the first three letters count, ignoring case. "Doclinks" sets doclink events, "URLs"
    // sets URL events, and "All…" sets both. Bits are only ever added here.
    if (strncasecmp(events, "Doc", 3) == 0 || strncasecmp(events, "All", 3) == 0)
      context->generalOptions |= kGeneralDoclinkEvents;
    if (strncasecmp(events, "URL", 3) == 0 || strncasecmp(events, "All", 3) == 0)
      context->generalOptions |= kGeneralURLLinkEvents;
  }
  return true;
}

void ReadTableThree(XMLGenerationContext *context, OptionReader &reader) {
  const char *suppress = reader.NonEmpty("SuppressFonts=");
  if (suppress != nullptr) {
    // Only the exact word "all" sets every font bit. Otherwise each substring adds its own bit, so
    // "face,size" suppresses faces and sizes.
    if (strcasecmp(suppress, "all") == 0) {
      context->suppressOptions |= kSuppressAllFonts;
    } else {
      if (Contains(suppress, "face")) context->suppressOptions |= kSuppressFontFaces;
      if (Contains(suppress, "attr")) context->suppressOptions |= kSuppressFontAttributes;
      if (Contains(suppress, "color") || Contains(suppress, "colour")) context->suppressOptions |= kSuppressFontColors;
      if (Contains(suppress, "size")) context->suppressOptions |= kSuppressFontSizes;
    }
  }
  reader.YesNo("SuppressImages=", &context->suppressOptions, kSuppressImages);
  reader.YesNo("SuppressAttachments=", &context->suppressOptions, kSuppressAttachments);
  reader.YesNo("SuppressLinks=", &context->suppressOptions, kSuppressLinks);
  reader.YesNo("SuppressDivInfo=", &context->tableOptions, kTableSuppressDivInfo);
  const char *sparse = reader.NonEmpty("SparseTable=");
  // "Width", in any case, sets both sparse bits. Any other value is handled as Yes/No on
  // kTableSparse alone.
  if (sparse != nullptr && strcasecmp(sparse, "Width") == 0) {
    context->tableOptions |= kTableSparse | kTableSparseWidths;
  } else {
    reader.YesNo("SparseTable=", &context->tableOptions, kTableSparse);
  }
  reader.YesNo("HybridFontTags=", &context->tableOptions, kTableHybridFontTags);
  reader.YesNo("StandardFontTags=", &context->generalOptions, kGeneralStandardFontTags);
  // With standard font tags, Font1= through Font5= accept 1 to 71 and Font6= accepts 1 to 72.
  // Absent or out-of-range values keep the existing threshold. CSSBorders= is read only without
  // standard tags.
  if ((context->generalOptions & kGeneralStandardFontTags) != 0) {
    static const char *const kKeys[kFontSizeThresholdCount] = {"Font1=", "Font2=", "Font3=",
                                                               "Font4=", "Font5=", "Font6="};
    for (size_t i = 0; i < kFontSizeThresholdCount; ++i) {
      long n = reader.Number(kKeys[i], 0);
      long highest = i == kFontSizeThresholdCount - 1 ? 72 : 71;
      if (n >= 1 && n <= highest) context->fontSizeThresholds[i] = static_cast<uint16_t>(n);
    }
  } else {
    reader.YesNo("CSSBorders=", &context->generalOptions, kGeneralCSSBorders);
  }
  // Without Yes or No, the flags keep what the VortEditor preset set.
  reader.YesNo("ForceFontSize=", &context->forceFontSize);
  reader.YesNo("ForceFontFace=", &context->forceFontFace);
  reader.YesNo("ForceFontFace=", &context->forceFontColor);
  // ForceDirection= can only switch direction forcing on; nothing here clears it.
  if (reader.YesOnly("ForceDirection=")) context->forceDirection = true;

  static const char *const kNames[kDefaultFaceSlots] = {"Default Sans Serif", "Default Serif", "Default Monospace",
                                                        "Default MultiLingual", "Default User Interface"};
  static const char *const kVariables[kDefaultFaceSlots] = {"StaticFont1", "StaticFont0", "StaticFont4",
                                                            "StaticFont2", nullptr};
  static const char *const kGeneric[kDefaultFaceSlots] = {"sans-serif", "serif", "monospace", "sans-serif",
                                                          "sans-serif"};
  // Every call rebuilds all five defaults. Each takes its name from kNames and its family from the
  // notes.ini variable plus the generic family, before the options below can override them.
  for (size_t i = 0; i < kDefaultFaceSlots; ++i) {
    BoundedCopy(context->defaultFaceNames[i], kNames[i]);
    DefaultFamily(kVariables[i], kGeneric[i], context->defaultFaceFamilies[i]);
  }
  static const char *const kInitial[kDefaultFaceSlots] = {"InitialFont1=", "InitialFont2=", "InitialFont3=",
                                                          "InitialFont4=", "InitialFont5="};
  static const char *const kSubstitute[kDefaultFaceSlots] = {"SubstituteFont1=", "SubstituteFont2=",
                                                             "SubstituteFont3=", "SubstituteFont4=",
                                                             "SubstituteFont5="};
  // InitialFontN= replaces the slot's name, and SubstituteFontN= replaces its whole family,
  // including the generic fallback. Each is cut to 31 characters.
  for (size_t i = 0; i < kDefaultFaceSlots; ++i) {
    const char *name = reader.NonEmpty(kInitial[i]);
    if (name != nullptr) BoundedCopyN(context->defaultFaceNames[i], name, std::strlen(name) < 31 ? std::strlen(name) : 31);
    const char *family = reader.NonEmpty(kSubstitute[i]);
    if (family != nullptr)
      BoundedCopyN(context->defaultFaceFamilies[i], family, std::strlen(family) < 31 ? std::strlen(family) : 31);
  }
  reader.YesNo("SupportRico=", &context->scriptOptions, kScriptRico);
}

// Every key is read from the general options except ImageServer= and ImageFilePath=, which come
// only from the reader over request.trustedOptions.
bool ReadTableFour(XMLGenerationContext *context, OptionReader &reader, OptionReader &trusted,
                   const GenerationRequest &request) {
  LSXLsiSession *session = context->session;
  const char *thFont = reader.NonEmpty("AutoTHFont=");
  // A failed AutoTHFont= parse makes the whole reading fail.
  if (thFont != nullptr && !ParseAutoTHFont(context, thFont)) return false;

  const char *attachments = reader.NonEmpty("AttachmentHandling=");
  if (attachments != nullptr) {
    // The keywords are tested in order, so a value holding both IGNORE and DISK gives 0. An
    // unrecognised value gives 1. The image handling below follows the same pattern.
    if (Contains(attachments, "IGNORE")) {
      context->attachmentHandling = 0;
    } else if (Contains(attachments, "DISK")) {
      context->attachmentHandling = 2;
    } else if (Contains(attachments, "NAME")) {
      context->attachmentHandling = 4;
    } else {
      context->attachmentHandling = 1;
    }
  }
  const char *images = reader.NonEmpty("ImageHandling=");
  if (images != nullptr) {
    if (Contains(images, "IGNORE")) {
      context->imageHandling = 0;
    } else if (Contains(images, "DISK")) {
      context->imageHandling = 2;
    } else if (Contains(images, "RESOURCE")) {
      context->imageHandling = 4;
    } else {
      context->imageHandling = 1;
    }
  }
  // Resource images go to disk by default. Only handling 2 or 4 with ImageResourceToDisk=No clears
  // this.
  context->imageOptions |= kImageResourceToDisk;
  if (context->imageHandling == 2 || context->imageHandling == 4) {
    reader.NoYes("ImageOverwrite=", &context->imageOptions, kImageNoOverwrite);
    reader.YesNo("ImageResourceToDisk=", &context->imageOptions, kImageResourceToDisk);
    ReadDiskPictureNaming(reader, &context->imageOptions);
  }
  // Only a trailing backslash is trimmed here (slashToo is false). A folder refused by
  // ConfineOutputFolder is logged, and the field keeps its earlier value.
  if (context->localDominoSymbols || context->imageHandling == 2) {
    const char *folder = reader.NonEmpty("ImageDirectory=");
    if (folder != nullptr) {
      RemoveTrailingSeparator(session->textArea1, false);
      char confined[1024];
      if (ConfineOutputFolder(session->textArea1, confined, sizeof confined) != nullptr) {
        if (!KeepText(context, &context->imageDirectory, confined)) return false;
      } else {
        NotesLogMessage("CORVEL: ImageDirectory= names a folder outside the output folders; ignored", 0);
      }
    }
  }
  if (context->imageHandling == 4) {
    // The warning appears when the general options carry either key but the second option text is
    // missing or lacks both.
    if (reader.Present("ImageServer=") || reader.Present("ImageFilePath=")) {
      if (request.trustedOptions == nullptr ||
          (!trusted.Present("ImageServer=") && !trusted.Present("ImageFilePath=")))
        NotesLogMessage("CORVEL: ImageServer= and ImageFilePath= are taken from the calling program's options only",
                        0);
    }
    // The item's database is the default. A path opens another one. If opening fails, the database
    // becomes 0 and an error code is set, yet the reading goes on. With no path,
    // kGeneralOwnImageDatabase is set.
    context->imageDatabase = ItemDatabaseHandle(context);
    // The server stays empty when ImageServer= is absent and is passed to OpenDB that way.
    char server[kTextAreaSize] = {};
    const char *serverValue = trusted.NonEmpty("ImageServer=");
    if (serverValue != nullptr) BoundedCopy(server, serverValue);
    const char *path = trusted.NonEmpty("ImageFilePath=");
    if (path != nullptr) {
      char pathCopy[kTextAreaSize] = {};
      BoundedCopy(pathCopy, path);
      NotesHandle database = 0;
      if (OpenDB(session, server, pathCopy, &database) == 0) {
        context->imageDatabase = database;
      } else {
        context->imageDatabase = 0;
        SetChunkErrorCode(context, kErrorBadArgument);
      }
    } else {
      context->generalOptions |= kGeneralOwnImageDatabase;
    }
  }

  // Value, not NonEmpty, so an empty value is kept as an empty subfolder, which
  // IsConfinedSubfolder accepts. Without the key, a streamed output name supplies the name, but
  // only when UNID folders are off.
  const char *subfolder = reader.Value("DefaultSubdirectory=");
  if (subfolder != nullptr) {
    RemoveTrailingSeparator(session->textArea1, true);
    if (IsConfinedSubfolder(session->textArea1)) {
      if (!KeepText(context, &context->defaultSubdirectory, session->textArea1)) return false;
    } else {
      NotesLogMessage("CORVEL: DefaultSubdirectory= must name a folder below the image folder; ignored", 0);
    }
  } else if (request.stream != nullptr && request.outputFileName != nullptr &&
             (context->imageOptions & kImageUNIDAsFolder) == 0) {
    const char *name = request.outputFileName;
    // The last path component is taken, up to its first dot: "C:\\out\\report.v2.html" gives
    // "report".
    for (const char *p = name; *p != '\0'; ++p) {
      if (*p == '/' || *p == '\\') name = p + 1;
    }
    size_t length = std::strcspn(name, ".");
    char derived[kTextAreaSize] = {};
    BoundedCopyN(derived, name, length);
    if (derived[0] != '\0' && IsConfinedSubfolder(derived) && !KeepText(context, &context->defaultSubdirectory, derived))
      return false;
  }

  const char *unid = reader.Value("UseUNID=");
  if (unid != nullptr) {
    // Exactly 32 hex digits are needed. Anything else shows a message and leaves the UNID
    // untouched.
    if (std::strlen(unid) == 32 && AllHexDigits(unid, 32)) {
      context->overrideUNID = UnidOfDigits(unid);
      context->useUNID = true;
    } else {
      ShowUserMessage("UseUNID property pair specifies invalid UNID.  Ignored!");
    }
  }

  // DefaultURLDirectory= is the fallback of the URL folders below.
  const std::string defaultURL = DefaultURLFolder(reader, session);
  auto folderURL = [&](const char *key, const std::string &fallback) {
    return FolderURL(reader, session, key, fallback);
  };
  std::string imageURL = folderURL("ImageURLDirectory=", defaultURL);
  // The image URL folder is kept even when it is empty.
  if (!KeepText(context, &context->imageURLDirectory, imageURL.c_str())) return false;
  // "*NONE*" asks for images kept in place without a folder: an empty text.
  std::string inPlaceImage = folderURL("InPlaceImageURLDirectory=", defaultURL);
  // "*NONE*" is compared after the trim and slash rewrite. An empty result, meaning no key and no
  // default, leaves the field unchanged.
  if (inPlaceImage == "*NONE*") {
    if (!KeepText(context, &context->inPlaceImageURLDirectory, "")) return false;
  } else if (!inPlaceImage.empty() && !KeepText(context, &context->inPlaceImageURLDirectory, inPlaceImage.c_str())) {
    return false;
  }
  // The option's folder is used if it is confined. Otherwise the temporary folder is used with its
  // trailing separator removed. If neither gives a folder, the field is unchanged.
  if (context->attachmentHandling == 2) {
    const char *folder = reader.NonEmpty("AttachmentDirectory=");
    char confined[1024] = {};
    bool fromOption = false;
    if (folder != nullptr) {
      RemoveTrailingSeparator(session->textArea1, false);
      if (ConfineOutputFolder(session->textArea1, confined, sizeof confined) != nullptr) {
        fromOption = true;
      } else {
        NotesLogMessage("CORVEL: AttachmentDirectory= names a folder outside the output folders; ignored", 0);
      }
    }
    if (!fromOption) {
      const char *temporary = TempFolderText(nullptr);
      if (temporary != nullptr) {
        BoundedCopy(confined, temporary);
        RemoveTrailingSeparator(confined, true);
      }
    }
    if (confined[0] != '\0' && !KeepText(context, &context->attachmentDirectory, confined)) return false;
  }
  std::string attachmentURL = folderURL("AttachmentURLDirectory=", defaultURL);
  if (!attachmentURL.empty() && !KeepText(context, &context->attachmentURLDirectory, attachmentURL.c_str()))
    return false;
  std::string inPlaceAttachment = folderURL("InPlaceAttachmentURLDirectory=", defaultURL);
  if (!inPlaceAttachment.empty() &&
      !KeepText(context, &context->inPlaceAttachmentURLDirectory, inPlaceAttachment.c_str()))
    return false;

  reader.YesNo("URLEncodeFilenames=", &context->layoutOptions, kLayoutURLEncodeFilenames);
  reader.YesNo("AutoQuoteHTMLParams=", &context->suppressOptions, kSuppressAutoQuoteParams);
  reader.YesNo("MarkDelimitedHTML=", &context->suppressOptions, kSuppressMarkDelimitedHTML);
  std::string linkURL = folderURL("LinkURLDirectory=", context->mimeMode ? "notes://" : defaultURL.c_str());
  if (!KeepText(context, &context->linkURLDirectory, linkURL.c_str())) return false;
  // Attachment text in links stays on unless the value is exactly No.
  context->attachmentTextInLink = !reader.NoOnly("AttachmentTextInLink=");
  if (!KeepOption(context, reader, "AttachmentGraphic=", &context->attachmentGraphic) ||
      !KeepOption(context, reader, "CSSBulletGraphic=", &context->cssBulletGraphic) ||
      !KeepOption(context, reader, "CSSCircleBulletGraphic=", &context->cssCircleBulletGraphic) ||
      !KeepOption(context, reader, "CSSSquareBulletGraphic=", &context->cssSquareBulletGraphic) ||
      !KeepOption(context, reader, "CSSCheckBulletGraphic=", &context->cssCheckBulletGraphic))
    return false;
  // These keys depend on localDominoSymbols and kLayoutMimePartReferences, both settled before
  // this point.
  if (!KeepLinkGraphic(context, reader, "DBLinkGraphic=", &context->dbLinkGraphic, "dblink.gif", "cid:_a_dblink") ||
      !KeepLinkGraphic(context, reader, "ViewLinkGraphic=", &context->viewLinkGraphic, "viewlink.gif",
                       "cid:_a_viewlink") ||
      !KeepLinkGraphic(context, reader, "DoclinkGraphic=", &context->doclinkGraphic, "doclink.gif",
                       "cid:_a_doclink") ||
      !KeepLinkGraphic(context, reader, "AnchorLinkGraphic=", &context->anchorLinkGraphic, "textlink.gif",
                       "cid:_an_anchorlink"))
    return false;
  if (!KeepFolderOption(context, reader, "BrokenLinkGraphic=", &context->brokenLinkGraphic, true) ||
      !KeepFolderOption(context, reader, "BrokenLinkURL=", &context->brokenLinkURL, true) ||
      !KeepFolderOption(context, reader, "CollapseGraphic=", &context->collapseGraphic, true) ||
      !KeepFolderOption(context, reader, "ExpandGraphic=", &context->expandGraphic, true))
    return false;
  // ResolveWiki= is kept verbatim; without it, the URL is built from the database path and the
  // form.
  const char *wiki = reader.NonEmpty("ResolveWiki=");
  if (wiki != nullptr) {
    if (!KeepText(context, &context->resolveWikiURL, wiki)) return false;
  } else if (!BuildWikiURL(context, reader)) {
    return false;
  }
  // && stops at the first failed copy, leaving the later keys unread.
  return KeepOption(context, reader, "OpenDatabaseString=", &context->openDatabaseString) &&
         KeepOption(context, reader, "OpenViewString=", &context->openViewString) &&
         KeepOption(context, reader, "OpenDocumentString=", &context->openDocumentString) &&
         KeepOption(context, reader, "OpenImageResourceString=", &context->openImageResourceString) &&
         KeepOption(context, reader, "OpenElementString=", &context->openElementString) &&
         KeepOption(context, reader, "BlankAltString=", &context->blankAltString);
}

}  // namespace

// Bad arguments give kStatusArgument before anything changes. Any false from the table readers is
// reported as kStatusNoMemory.
ZarnoStatus ReadGenerationOptions(XMLGenerationContext *context, const GenerationRequest &request) {
  if (context == nullptr || context->session == nullptr || context->outputBuffer == nullptr) return kStatusArgument;
  LSXLsiSession *session = context->session;

  // The setup.
  context->mimeMode = request.mimeMode;
  context->partNumber = request.partNumber;
  context->outputStream = request.stream;
  // The caller's buffer is zeroed over its full capacity before any output.
  if (request.callerBuffer != nullptr && request.callerCapacity > 0) {
    context->callerBuffer = request.callerBuffer;
    context->callerCapacity = request.callerCapacity;
    std::memset(request.callerBuffer, 0, request.callerCapacity);
  }
  // Any earlier option text is freed, so the same context can be read again.
  if (context->optionText != nullptr) ZarnoDeallocate(session, context->optionText);
  context->optionText = nullptr;
  if (request.options != nullptr && request.optionsLength > 0) {
    // Lengths that do not fit 32 bits are reported as kStatusNoMemory.
    if (request.optionsLength > UINT32_MAX) return kStatusNoMemory;
    context->optionText =
        ZARNO_ALLOCATE_STRING(session, request.options, static_cast<uint32_t>(request.optionsLength));
    if (context->optionText == nullptr) return kStatusNoMemory;
  }
  char *trustedText = nullptr;
  if (request.trustedOptions != nullptr && request.trustedOptionsLength > 0) {
    if (request.trustedOptionsLength > UINT32_MAX) return kStatusNoMemory;
    trustedText = ZARNO_ALLOCATE_STRING(session, request.trustedOptions,
                                        static_cast<uint32_t>(request.trustedOptionsLength));
    if (trustedText == nullptr) return kStatusNoMemory;
  }
  // Also writes context->sparse through the pointer.
  context->outputKind = OutputKindFromFormatName(request.formatName, &context->sparse);
  // Both handlings start at 1, ahead of the MIME preset and the keys.
  context->imageHandling = 1;
  context->attachmentHandling = 1;
  context->outputCursor = context->outputBuffer + OutputSize(context);
  context->generationTime = std::time(nullptr);

  OptionReader reader(session, context->optionText);
  OptionReader trusted(session, trustedText);
  bool mime = request.mimeMode;
  if (mime) {
    // Without a stream, MIME output is a fragment with inline styles and part references. A stream
    // whose name contains ".eml" anywhere, ignoring case, writes attachments with handling 2.
    // Later keys can undo either.
    if (request.stream == nullptr) {
      context->generalOptions |= kGeneralFragment;
      context->layoutOptions |= kLayoutMoveStylesInline | kLayoutMimePartReferences;
    } else if (request.outputFileName != nullptr && stristr(request.outputFileName, ".eml") != nullptr) {
      context->attachmentHandling = 2;
    }
    context->generalOptions |= kGeneralTranslate;
  }
  // Presence alone applies the editor preset, even with an empty value. Without it, only table
  // encapsulation is preset, which EncapsulateTable=No can clear.
  if (reader.Present("VortEditor=")) {
    context->generalOptions |= kGeneralPreserveSpaces | kGeneralCSSBorders | kGeneralFragment | kGeneralForceParagraphs;
    context->tabSpaces = 3;
    context->layoutOptions |= kLayoutMoveStylesInline | kLayoutDoclinksRelative;
    context->forceFontSize = context->forceFontFace = context->forceFontColor = true;
    context->suppressOptions |= kSuppressFillEmptyCells;
    context->tableOptions |= kTableAllowEmptyDivs | kTableHybridFontTags;
  } else {
    context->layoutOptions |= kLayoutEncapsulateTable;
  }

  bool ok = true;
  // Table one is always read. Plain text skips the rest and takes the default flush threshold. XML
  // skips the font table but forces standard font tags, and every other kind reads all the tables.
  ReadTableOne(context, reader, mime);
  if (context->outputKind == kOutputPlainText) {
    context->flushThreshold = mime ? kMimeFlushThreshold : kDefaultFlushThreshold;
  } else {
    ok = ReadTableTwo(context, reader, mime);
    if (ok) {
      if (context->outputKind == kOutputXML) {
        context->generalOptions |= kGeneralStandardFontTags;
      } else {
        ReadTableThree(context, reader);
      }
      ok = ReadTableFour(context, reader, trusted, request);
    }
  }
  // Freed whether the reading succeeded or not.
  if (trustedText != nullptr) ZarnoDeallocate(session, trustedText);
  // Clears the shared area so no option value is left in it.
  session->textArea1[0] = '\0';
  return ok ? kOk : kStatusNoMemory;
}

// The result is null for empty input, a drive letter, any ".." level, or a folder outside both the
// data directory and the temporary folder. Otherwise the lexically normalised path is copied into
// result.
const char *ConfineOutputFolder(const char *folder, char *result, size_t capacity) {
  if (folder == nullptr || folder[0] == '\0' || result == nullptr || capacity == 0) return nullptr;
  std::string path(folder);
  for (char &c : path) {
    if (c == '\\') c = '/';
  }
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') return nullptr;
  char dataDirectory[512] = {};
  NotesGetDataDirectory(dataDirectory);
  std::string data(dataDirectory);
  for (char &c : data) {
    if (c == '\\') c = '/';
  }
  // A relative folder is joined to the data directory: "images" under "/notes/data" becomes
  // "/notes/data/images".
  if (path[0] != '/') path = data + "/" + path;
  // Lexical normal form; a ".." anywhere is refused rather than resolved.
  std::string normal;
  size_t position = 0;
  // "<=" lets the level after the last slash be seen. Empty and "." levels are dropped, so
  // "/a//./b/" becomes "/a/b".
  while (position <= path.size()) {
    size_t end = path.find('/', position);
    if (end == std::string::npos) end = path.size();
    std::string level = path.substr(position, end - position);
    if (level == "..") return nullptr;
    if (!level.empty() && level != ".") normal += "/" + level;
    position = end + 1;
  }
  if (normal.empty()) return nullptr;

  // The existing part of the path must not lead elsewhere through a link.
  std::error_code error;
  // Climbs to the deepest existing ancestor and resolves it through canonical, so links in it are
  // followed. The part that does not exist yet is appended unresolved. A failure of canonical
  // refuses the folder.
  std::filesystem::path existing(normal);
  while (!existing.empty() && !std::filesystem::exists(existing, error)) existing = existing.parent_path();
  std::string resolved = normal;
  if (!existing.empty()) {
    std::filesystem::path canonical = std::filesystem::canonical(existing, error);
    if (error) return nullptr;
    std::string rest = normal.substr(existing.string().size());
    resolved = canonical.string() + rest;
  }

  // The root is made weakly canonical and stripped of trailing slashes. A match needs equality or
  // the prefix followed by '/', so "/notes/data2" is not below "/notes/data".
  auto below = [&](const std::string &root) {
    if (root.empty()) return false;
    std::error_code ignored;
    std::filesystem::path rootPath = std::filesystem::weakly_canonical(root, ignored);
    std::string base = rootPath.string();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return resolved == base || (resolved.size() > base.size() && resolved.compare(0, base.size(), base) == 0 &&
                                resolved[base.size()] == '/');
  };
  const char *temporary = TempFolderText(nullptr);
  if (!below(data) && !(temporary != nullptr && below(temporary))) return nullptr;
  // The resolved path serves only the check; the normal form is what is stored. If it does not fit
  // with its terminator, null is returned.
  if (normal.size() >= capacity) return nullptr;
  BoundedCopy(result, capacity, normal.c_str());
  return result;
}

// Reads picture naming, the image URL folder and the UNID without a generation context. A null
// session or null options returns the defaults untouched.
DiskPictureSettings ReadDiskPictureSettings(LSXLsiSession *session, const char *options) {
  DiskPictureSettings settings;
  if (session == nullptr || options == nullptr) return settings;
  OptionReader reader(session, options);
  ReadDiskPictureNaming(reader, &settings.imageOptions);
  // DefaultURLFolder returns a copy, so the next lookup reusing textArea1 does not disturb it.
  settings.urlFolder = FolderURL(reader, session, "ImageURLDirectory=", DefaultURLFolder(reader, session));
  const char *unid = reader.Value("UseUNID=");
  // An invalid UNID is passed over silently here. The text is lowercased byte by byte.
  if (unid != nullptr && std::strlen(unid) == 32 && AllHexDigits(unid, 32)) {
    settings.unid = UnidText(UnidOfDigits(unid));
    for (char &c : settings.unid) c = LowerByte(c);
  }
  // Clears the shared area after the last lookup.
  session->textArea1[0] = '\0';
  return settings;
}

}  // namespace corvel
