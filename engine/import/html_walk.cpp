// The walk of the parsed tree: depth first in document order, paragraph
// breaks, paragraph styles, line breaks, rules, headings, lists and font
// changes written here, text and style sheets handed to their importers.
// Every record goes through the import's record list.
//
// Tables become tables (import/html_tables.cpp); only tables nested deeper
// than the levels the import keeps are walked for their text, a row ending
// like a paragraph and a tab between cells. Links and positioned layers go to
// import/html_hotspots.cpp; pictures are walked for their text only.
#include <strings.h>

#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvel/apply_properties.h"
#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/color_string.h"
#include "corvel/font_string.h"
#include "corvel/html_import.h"
#include "corvel/paragraph_string.h"
#include "corvel/record_retrieval.h"
#include "corvel/record_writer.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "import/ascii_text.h"
#include "import/css_rules.h"
#include "import/html_graphics.h"
#include "import/html_import_internal.h"
#include "import/html_paragraph_update.h"
#include "import/html_tables.h"
#include "import/html_text_support.h"
#include "import/html_tree_search.h"
#include "import/import_buffer.h"
#include "import/import_memory.h"
#include "import/parsed_html_tree.h"
#include "import/style_lookup.h"
#include "notes_standin.h"

using namespace corvel;

namespace {

using Definition = CDPabDefinitionLayout;

constexpr size_t kSettingSize = 1024;
// Text bytes after which a br becomes a paragraph break, so that no
// paragraph outgrows what the platform keeps in one.
constexpr uint32_t kParagraphByteLimit = 16000;

bool IsStartTag(const ParsedHTMLNode *node) {
  return node != nullptr && node->type == kHTMLNodeStartTag && node->element != nullptr;
}

bool IsStartTagNamed(const ParsedHTMLNode *node, const char *name) { return IsStartTag(node) && NodeIsNamed(node, name); }

bool IsElementNamed(const ParsedHTMLNode *node, const char *name) { return NodeIsElement(node) && NodeIsNamed(node, name); }

// Elements a browser's default style sheet lays out as blocks of their own
// and that the walk has no handling of their own for: each starts and ends
// a paragraph as div does, or its words would run into its neighbours'.
// (The parser keeps these as elements; elements it does not know it drops,
// and their text stays in the block around them.)
bool IsDivLikeBlock(const ParsedHTMLNode *node) {
  static const char *const kBlocks[] = {"address", "article", "aside",  "dd",   "details", "dialog", "dl",
                                        "dt",      "fieldset", "figcaption", "figure", "footer", "form",
                                        "header",  "hgroup",  "legend", "main", "nav",     "section", "summary"};
  for (const char *block : kBlocks) {
    if (NodeIsNamed(node, block)) return true;
  }
  return false;
}

// The elements that open a paragraph of their own.
bool IsParagraphElement(const ParsedHTMLNode *node) {
  return NodeIsNamed(node, "div") || NodeIsNamed(node, "p") || NodeIsNamed(node, "center") || IsDivLikeBlock(node);
}

int HeadingDigit(const ParsedHTMLNode *node) {
  const char *name = node->element;
  if (name == nullptr || (name[0] != 'h' && name[0] != 'H') || name[1] < '1' || name[1] > '6' || name[2] != '\0') {
    return 0;
  }
  return name[1] - '0';
}

uint8_t *DefaultTextRecord(HTMLImportState *state) {
  if (state->item != nullptr && state->item->context != nullptr) return state->item->context->defaultTextRecord;
  return state->fallbackTextRecord;
}

uint8_t *CurrentFont(HTMLImportState *state) { return DefaultTextRecord(state) + CDTextLayout::kFontId; }

void Trace(const char *format, const char *name) {
  if (ImportDebugLevel() > 2) NotesLogMessage(format, 0, name != nullptr ? name : "");
}

// ---- Records -----------------------------------------------------------------

ZarnoStatus WriteParagraph(HTMLImportState *state) {
  static const uint8_t kParagraph[CDParagraphLayout::kSize] = {static_cast<uint8_t>(CDPARAGRAPH),
                                                               CDParagraphLayout::kSize};
  return CopyCDUpdatedToRec(kParagraph, CDPARAGRAPH, sizeof kParagraph, state);
}

ZarnoStatus WriteReference(HTMLImportState *state) {
  uint8_t reference[CDPabReferenceLayout::kSize];
  WriteU8(reference, 0, static_cast<uint8_t>(CDPABREFERENCE));
  WriteU8(reference, 1, static_cast<uint8_t>(CDPabReferenceLayout::kSize));
  WriteU16(reference, CDPabReferenceLayout::kId, state->currentParagraphId);
  return CopyCDUpdatedToRec(reference, CDPABREFERENCE, sizeof reference, state);
}

ZarnoStatus WriteEmptyText(HTMLImportState *state) {
  return GenerateCDTextToRec("", 0, DefaultTextRecord(state), nullptr, state);
}

ZarnoStatus WriteLineBreak(HTMLImportState *state) {
  return GenerateCDTextToRec("", 1, DefaultTextRecord(state), nullptr, state);
}

ZarnoStatus WriteMarkerRecord(HTMLImportState *state, uint16_t signature) {
  uint8_t record[8] = {};
  WriteU16(record, 0, signature);
  WriteU16(record, 2, sizeof record);
  return CopyCDUpdatedToRec(record, signature, sizeof record, state);
}

ZarnoStatus WriteRule(HTMLImportState *state) {
  uint8_t record[16] = {};
  WriteU16(record, 0, 0xFFC9);
  WriteU16(record, 2, sizeof record);
  WriteU32(record, 4, 13);
  WriteU16(record, 8, 100);
  WriteU16(record, 10, 25);
  WriteU16(record, 12, 0xFFFF);
  WriteU16(record, 14, 0xFFFF);
  return CopyCDUpdatedToRec(record, 0xFFC9, sizeof record, state);
}

// Paragraph, reference, empty text: a new paragraph in the current style.
ZarnoStatus BreakParagraph(HTMLImportState *state) {
  ZarnoStatus status = WriteParagraph(state);
  if (status == kOk) status = WriteReference(state);
  if (status == kOk) status = WriteEmptyText(state);
  state->paragraphBytes = 0;
  return status;
}

// ---- Paragraph styles ---------------------------------------------------------

// The highest paragraph-definition id in use: the engine's counter, the
// records the rewrite holds and those the import wrote. The import's own
// records go to its list, never to the item's bodies, so the bodies are
// walked once per import: walking them for every paragraph style made an
// append to a long item quadratic.
void RaiseLastDefinitionId(HTMLImportState *state) {
  uint16_t highest = state->lastDefinitionId;
  if (!state->itemDefinitionsScanned && state->item != nullptr && state->item->context != nullptr) {
    for (BodyContext *body : {state->item->context->cachedBody, state->item->context->outputBody}) {
      highest = HighestParagraphId(body, highest);
    }
    state->itemDefinitionsScanned = 1;
  }
  if (state->writer != nullptr && state->writer->lastParagraphId > highest) highest = state->writer->lastParagraphId;
  state->lastDefinitionId = highest;
}

// ---- Paragraph-definition ids ----------------------------------------------------

// A definition's bytes with its id left out, and its length: definitions
// with the same key read the same.
std::string DefinitionKey(const uint8_t *definition, uint32_t length) {
  std::string key(reinterpret_cast<const char *>(definition), length);
  key[Definition::kId] = key[Definition::kId + 1] = '\0';
  return key;
}

using DefinitionIndex = std::unordered_map<std::string, uint16_t>;

// A record an index of definitions can take: a paragraph definition that
// holds its id and fits a definition copy.
bool IsIndexableDefinition(uint16_t signature, const char *record, uint32_t length) {
  return signature == CDPABDEFINITION && record != nullptr && length >= Definition::kId + 2 &&
         length <= Definition::kSize;
}

// The ids of the definitions the import wrote outside tables.
void MarkPlainDefinitionId(HTMLImportState *state, uint16_t id) {
  state->plainDefinitionIds[id >> 3] |= static_cast<uint8_t>(1u << (id & 7));
}
bool IsPlainDefinitionId(const HTMLImportState *state, uint16_t id) {
  return (state->plainDefinitionIds[id >> 3] & (1u << (id & 7))) != 0;
}

void IndexPlainDefinition(const char *record, uint16_t signature, uint32_t length, void *context) {
  auto *state = static_cast<HTMLImportState *>(context);
  if (!IsIndexableDefinition(signature, record, length)) return;
  const uint16_t id = ReadU16(record, Definition::kId);
  if (!IsPlainDefinitionId(state, id)) return;
  static_cast<DefinitionIndex *>(state->definitionIndex)
      ->emplace(DefinitionKey(reinterpret_cast<const uint8_t *>(record), length), id);
}

// Records that attach to a definition by its id and not by its bytes: a
// paragraph that took the id would take them too. Calls `each` with every
// id the record names.
template <typename Each>
void IdsAttachedTo(const CDRecordNode *node, Each &&each) {
  constexpr size_t kHideFormulaId = 4;
  auto word = [&](size_t offset) {
    if (node->data != nullptr && node->length >= offset + 2) each(ReadU16(node->data, offset));
  };
  switch (node->signature) {
    case CDPABHIDE:
      word(kHideFormulaId);
      break;
    case CDSTYLENAME:
      word(CDStyleNameLayout::kDefinitionId);
      break;
    case CDPABFORMULAREF:
      word(2);
      word(4);
      break;
    default:
      break;
  }
}

// The definitions the rewrite has already written, before the import's
// records, outside tables, whose id no other definition of the item has and
// no hide-when formula, style name or formula reference names: every
// paragraph of such an id takes their settings and nothing else. Not when
// the import may restart the body, which drops them.
void IndexItemDefinitions(HTMLImportState *state, DefinitionIndex *index) {
  const ItemContext *context = state->item != nullptr ? state->item->context : nullptr;
  if (context == nullptr || context->outputBody == nullptr || state->allowRestart) return;
  // For each id and body: 0 no definition, 1 one outside tables, 2 more
  // than one or one in a table. The old body holds the records still to
  // come as well.
  std::vector<uint8_t> seen[2] = {std::vector<uint8_t>(0x10000, 0), std::vector<uint8_t>(0x10000, 0)};
  const BodyContext *bodies[2] = {context->cachedBody, context->outputBody};
  std::vector<const CDRecordNode *> written;
  for (int b = 0; b < 2; ++b) {
    uint32_t depth = 0;
    for (const CDRecordNode *node = bodies[b] != nullptr ? bodies[b]->firstNode : nullptr; node != nullptr;
         node = node->next) {
      if (IsTableBeginSignature(node->signature)) ++depth;
      if (IsTableEndSignature(node->signature) && depth > 0) --depth;
      IdsAttachedTo(node, [&](uint16_t id) { seen[b][id] = 2; });
      if (!IsIndexableDefinition(node->signature, node->data, node->length)) continue;
      uint8_t &count = seen[b][ReadU16(node->data, Definition::kId)];
      count = count == 0 && depth == 0 ? 1 : 2;
      if (b == 1 && depth == 0) written.push_back(node);
    }
  }
  for (const CDRecordNode *node : written) {
    const uint16_t id = ReadU16(node->data, Definition::kId);
    if (id != 0 && seen[1][id] == 1 && seen[0][id] != 2) {
      index->emplace(DefinitionKey(reinterpret_cast<const uint8_t *>(node->data), node->length), id);
    }
  }
}

// The id of a definition outside tables, the import's or the item's, that
// reads like `definition`; 0 when there is none. Asked only once the ids
// have run out, and only outside the item's tables.
uint16_t IdenticalDefinitionId(HTMLImportState *state, const uint8_t *definition, uint32_t length) {
  const WriterContext *writer = state->writer;
  if (writer != nullptr && writer->tableLevel < kWriterLevels && writer->inTable[writer->tableLevel]) return 0;
  try {
    if (state->definitionIndex == nullptr) {
      auto *index = new DefinitionIndex;
      state->definitionIndex = index;
      VisitImportRecords(state, IndexPlainDefinition, state);
      IndexItemDefinitions(state, index);
    }
    const auto *index = static_cast<const DefinitionIndex *>(state->definitionIndex);
    auto found = index->find(DefinitionKey(definition, length));
    return found != index->end() ? found->second : 0;
  } catch (const std::bad_alloc &) {
    // A half-built index would miss twins: the import fails as out of memory.
    FreeDefinitionIndex(state);
    ImportAllocationFailed();
    return 0;
  }
}

}  // namespace

namespace corvel {

uint16_t TakeDefinitionId(HTMLImportState *state) {
  RaiseLastDefinitionId(state);
  if (state->lastDefinitionId == 0xFFFF) return 0;
  return ++state->lastDefinitionId;
}

void FreeDefinitionIndex(HTMLImportState *state) {
  delete static_cast<DefinitionIndex *>(state->definitionIndex);
  state->definitionIndex = nullptr;
}

bool OpensParagraph(const ParsedHTMLNode *node) { return IsStartTag(node) && IsParagraphElement(node); }

}  // namespace corvel

namespace {

// The outputs of one paragraph string parsed from given templates (every
// other output starts at zero).
struct ParsedParagraphString {
  _CDPABDEFEXT templates[2];
  uint16_t flags[6];
  uint32_t listFlagsSet[2];
  uint32_t listFlagsClear[2];
  uint32_t shifts[4];
  ParagraphCriteria markers[2];
};

// Paragraph strings repeat from paragraph to paragraph: each distinct string
// and pair of templates is parsed once per import. Bounded; when full, new
// strings are parsed each time.
using ParagraphStringCache = std::unordered_map<std::string, ParsedParagraphString>;
constexpr size_t kParagraphStringCacheEntries = 256;

void ParseParagraphString(HTMLImportState *state, const char *text, _CDPABDEFEXT *templates,
                          ParagraphCriteria *markers) {
  auto parse = [&](ParsedParagraphString *out) {
    std::memcpy(out->templates, templates, sizeof out->templates);
    std::memset(out->flags, 0, sizeof out->flags);
    std::memset(out->listFlagsSet, 0, sizeof out->listFlagsSet);
    std::memset(out->listFlagsClear, 0, sizeof out->listFlagsClear);
    std::memset(out->shifts, 0, sizeof out->shifts);
    std::memset(out->markers, 0, sizeof out->markers);
    ParseParagraphStrings(state->session, text, "", out->templates, &out->flags[0], &out->flags[1], &out->flags[2],
                          &out->flags[3], &out->flags[4], &out->flags[5], out->listFlagsSet, out->listFlagsClear,
                          &out->shifts[0], &out->shifts[1], &out->shifts[2], &out->shifts[3], out->markers);
  };
  ParsedParagraphString parsed;
  const ParsedParagraphString *result = &parsed;
  try {
    auto *cache = static_cast<ParagraphStringCache *>(state->paragraphStringCache);
    if (cache == nullptr) {
      cache = new ParagraphStringCache;
      state->paragraphStringCache = cache;
    }
    std::string key(reinterpret_cast<const char *>(templates), sizeof parsed.templates);
    key.push_back(text != nullptr ? '+' : '-');
    if (text != nullptr) key.append(text);
    auto found = cache->find(key);
    if (found != cache->end()) {
      result = &found->second;
    } else {
      parse(&parsed);
      if (cache->size() < kParagraphStringCacheEntries) result = &cache->emplace(std::move(key), parsed).first->second;
    }
  } catch (const std::bad_alloc &) {
    parse(&parsed);
    result = &parsed;
  }
  std::memcpy(templates, result->templates, sizeof result->templates);
  std::memcpy(state->paragraphFlags, result->flags, sizeof state->paragraphFlags);
  std::memcpy(state->listFlagsSet, result->listFlagsSet, sizeof state->listFlagsSet);
  std::memcpy(state->listFlagsClear, result->listFlagsClear, sizeof state->listFlagsClear);
  std::memcpy(state->shifts, result->shifts, sizeof state->shifts);
  std::memcpy(markers, result->markers, sizeof result->markers);
}

// A new paragraph style from a paragraph property string: the base
// definition with a new id, updated by what the string gives.
void NewParagraphStyle(HTMLImportState *state, const char *text, bool clearBothTemplates, bool clearAnyTemplate) {
  state->listFlag = 1;
  for (int i = 0; i < 2 && clearAnyTemplate; ++i) {
    if (i == 1 && !clearBothTemplates) break;
    WriteU16(state->paragraphTemplates[i], Definition::kFlags, 0);
    WriteU16(state->paragraphTemplates[i], Definition::kFlags2, 0);
  }
  _CDPABDEFEXT templates[2];
  std::memcpy(templates[0].bytes, state->paragraphTemplates[0], Definition::kSize);
  std::memcpy(templates[1].bytes, state->paragraphTemplates[1], Definition::kSize);
  std::memset(state->paragraphFlags, 0, sizeof state->paragraphFlags);
  std::memset(state->listFlagsSet, 0, sizeof state->listFlagsSet);
  std::memset(state->listFlagsClear, 0, sizeof state->listFlagsClear);
  std::memset(state->shifts, 0, sizeof state->shifts);
  ParagraphCriteria markers[2] = {};
  ParseParagraphString(state, text, templates, markers);
  std::memcpy(state->paragraphTemplates[0], templates[0].bytes, Definition::kSize);
  std::memcpy(state->paragraphTemplates[1], templates[1].bytes, Definition::kSize);
  std::memcpy(state->paragraphMarkers, markers, sizeof markers);
  state->walkStatus = kOk;

  uint8_t *copy = state->pendingDefinition;
  std::memcpy(copy, state->baseDefinition, Definition::kSize);
  // 0 once the ids have run out: WriteDefinition then looks for its twin.
  WriteU16(copy, Definition::kId, TakeDefinitionId(state));

  ParagraphUpdate update{};
  update.templateDefinition = state->paragraphTemplates[0];
  update.words = state->paragraphFlags;
  update.listSet = state->listFlagsSet[0];
  update.listClear = state->listFlagsClear[0];
  for (int i = 0; i < 4; ++i) update.shifts[i] = static_cast<int32_t>(state->shifts[i]);
  update.markers = state->paragraphMarkers[0];
  UpdateImportParagraph(copy, update, state->listFlag != 0, true);
}

// The definition being built, written; its id becomes the current style.
ZarnoStatus WriteDefinition(HTMLImportState *state) {
  uint8_t *copy = state->pendingDefinition;
  uint16_t length = ReadU16(copy, 2);
  if (length < Definition::kFixedSize || length > Definition::kSize) length = static_cast<uint16_t>(Definition::kSize);
  if (state->tableDepth > 0 && length > Definition::kFixedSize) {
    for (size_t offset : {Definition::kFirstLineOffset, Definition::kLeftMarginOffset}) {
      if (ReadU16(copy, offset) == 1440) WriteU16(copy, offset, 0);
    }
  }
  uint16_t id = ReadU16(copy, Definition::kId);
  if (id == 0) {
    // No id was left. Outside tables a definition stays as written, so an
    // identical one written there before (the import's or the item's)
    // stands for this one; in a table the writer fits each definition to
    // its cell. Without a twin the import fails: a second definition under
    // a used id would give its paragraphs the first one's settings.
    id = state->tableDepth == 0 ? IdenticalDefinitionId(state, copy, length) : 0;
    if (id == 0) {
      state->definitionIdsExhausted = 1;
      return kStatusArgument;
    }
    state->currentParagraphId = id;
    return kOk;
  }
  if (state->tableDepth == 0) MarkPlainDefinitionId(state, id);
  state->currentParagraphId = id;
  return CopyCDUpdatedToRec(copy, CDPABDEFINITION, length, state);
}

ZarnoStatus WriteParagraphStyle(HTMLImportState *state) {
  ZarnoStatus status = WriteDefinition(state);
  if (status == kOk) status = WriteReference(state);
  return status;
}

bool StartsBody(const ParsedHTMLNode *node) { return node->previous == nullptr && IsStartTagNamed(node->parent, "body"); }

// The first block of the body opens it without a paragraph record (the body
// is restarted instead); any other block starts with a paragraph.
ZarnoStatus ParagraphOrRestart(HTMLImportState *state, const ParsedHTMLNode *node) {
  if (StartsBody(node)) {
    state->restartBody = 1;
    return kOk;
  }
  return WriteParagraph(state);
}

// Text comes right after the element, with no block of its own.
bool FollowedByText(const ParsedHTMLNode *node) { return node->next != nullptr && node->next->type == kHTMLNodeText; }

// Text or an element a browser lays out on the line (phrasing content) comes
// right after the element: it needs a paragraph of its own, or its words run
// into the element's last line. Elements not named here keep the walk as it
// was.
bool FollowedByInline(const ParsedHTMLNode *node) {
  static const char *const kInline[] = {
      "a",     "abbr",  "acronym", "audio",  "b",      "bdi",      "bdo",     "big",    "blink",  "br",
      "button", "canvas", "cite",  "code",   "del",    "dfn",      "em",      "embed",  "font",   "i",
      "iframe", "img",  "input",   "ins",    "kbd",    "label",    "map",     "mark",   "math",   "meter",
      "nobr",  "object", "output", "picture", "progress", "q",     "ruby",    "s",      "samp",   "select",
      "small", "span",  "strike",  "strong", "sub",    "sup",      "svg",     "textarea", "time", "tt",
      "u",     "var",   "video",   "wbr"};
  if (FollowedByText(node)) return true;
  const ParsedHTMLNode *next = node->next;
  if (next == nullptr || !IsStartTag(next)) return false;
  for (const char *name : kInline) {
    if (NodeIsNamed(next, name)) return true;
  }
  return false;
}

// ---- Lists ----------------------------------------------------------------------

const char *ListKind(HTMLImportState *state, ParsedHTMLNode *list) {
  bool ordered = NodeIsNamed(list, "ol");
  char *style = FindStyleValue(list, "list-style-type", state->documentRules, state->secondRules);
  const char *kind = nullptr;
  if (style != nullptr) {
    if (AsciiEqualNoCase(style, "disc")) {
      kind = "+BULLET";
    } else if (AsciiEqualNoCase(style, "circle")) {
      kind = "+CIRCLE_LIST";
    } else if (AsciiEqualNoCase(style, "square")) {
      kind = "+SQUARE_LIST";
    } else if (AsciiStartsWithNoCase(style, "decimal")) {
      kind = "+NUMBERED_LIST";
    } else if (AsciiEqualNoCase(style, "upper-roman")) {
      kind = "+UPPER_ROMAN_LIST";
    } else if (AsciiEqualNoCase(style, "lower-roman")) {
      kind = "+LOWER_ROMAN_LIST";
    } else if (AsciiEqualNoCase(style, "upper-latin") || AsciiEqualNoCase(style, "upper-alpha")) {
      kind = "+UPPER_ALPHA_LIST";
    } else if (AsciiEqualNoCase(style, "lower-latin") || AsciiEqualNoCase(style, "lower-alpha")) {
      kind = "+LOWER_ALPHA_LIST";
    } else {
      kind = ordered ? "+NUMBERED_LIST" : "+BULLET";
    }
    ImportFree(style);
    return kind;
  }
  char *type = FindAttrValue(list, "type");
  if (ordered) {
    kind = "+NUMBERED_LIST";
    if (type != nullptr) {
      if (std::strcmp(type, "a") == 0) kind = "+LOWER_ALPHA_LIST";
      if (std::strcmp(type, "A") == 0) kind = "+UPPER_ALPHA_LIST";
      if (std::strcmp(type, "i") == 0) kind = "+LOWER_ROMAN_LIST";
      if (std::strcmp(type, "I") == 0) kind = "+UPPER_ROMAN_LIST";
    }
  } else {
    kind = "+BULLET";
    if (type != nullptr && AsciiEqualNoCase(type, "square")) kind = "+SQUARE_LIST";
    if (type != nullptr && AsciiEqualNoCase(type, "circle")) kind = "+CIRCLE_LIST";
  }
  ImportFree(type);
  return kind;
}

// "<kind> LeftMarginOffset='<0.25 x ancestors + 1.25>'" for a list element.
void ListStyleText(HTMLImportState *state, ParsedHTMLNode *list, char *text, size_t capacity) {
  double margin = 0.25 * CountAncestorTags(list, "ol", "ul") + 1.25;
  char number[32];
  FormatTwoDecimals(margin, number, sizeof number);
  BoundedFormat(text, capacity, "%s LeftMarginOffset='%s'", ListKind(state, list), number);
}

// ---- Elements ---------------------------------------------------------------------

void ApplyFontElement(HTMLImportState *state, ParsedHTMLNode *node) {
  uint8_t *font = CurrentFont(state);
  std::memcpy(font, state->fontStack[state->fontDepth], 4);
  for (ParsedHTMLAttribute *attribute = node->attributes; attribute != nullptr; attribute = attribute->next) {
    if (attribute->name == nullptr || attribute->value == nullptr) continue;
    if (AsciiEqualNoCase(attribute->name, "face")) {
      char name[kImportFaceNameSize];
      CutFaceName(attribute->value, name, sizeof name);
      if (name[0] != '\0') font[0] = FaceNumberForName(state, name, true);
    } else if (AsciiEqualNoCase(attribute->name, "size")) {
      const char *value = attribute->value;
      while (*value == ' ') ++value;
      char sign = *value;
      const char *number = (sign == '+' || sign == '-') ? value + 1 : value;
      font[3] = PointSizeFromHTMLSize(state, static_cast<int16_t>(LeadingWhole(number)), sign, font[3]);
    } else if (AsciiEqualNoCase(attribute->name, "color")) {
      BoundedCopy(state->currentColor, attribute->value);
    }
  }
  if (state->fontDepth < kImportFontLevels - 1) ++state->fontDepth;
  std::memcpy(state->fontStack[state->fontDepth], font, 4);
}

void EndFontElement(HTMLImportState *state, ParsedHTMLNode *node) {
  if (state->fontDepth > 0) --state->fontDepth;
  std::memcpy(CurrentFont(state), state->fontStack[state->fontDepth], 4);
  state->currentColor[0] = '\0';
  for (ParsedHTMLNode *n = node->parent; n != nullptr; n = n->parent) {
    if (!IsStartTagNamed(n, "font")) continue;
    if (ParsedHTMLAttribute *color = FindAttr(n, "color"); color != nullptr && color->value != nullptr) {
      BoundedCopy(state->currentColor, color->value);
      break;
    }
  }
}

void ApplyFontString(HTMLImportState *state, const char *fontText) {
  FontOverride overrides[2];
  FontOverrideMask masks[2];
  if (ParseFontString(fontText, nullptr, state->item, overrides, masks) == kOk) {
    ApplyFontOverride(CurrentFont(state), nullptr, nullptr, &overrides[0], &masks[0]);
  }
}

ZarnoStatus StartHeading(HTMLImportState *state, int digit) {
  static const struct {
    const char *font;
    uint16_t size;
  } kHeadings[] = {{"", 0}, {"+Bold 20pt", 20}, {"+Bold 16pt", 16}, {"+Bold 12pt", 12},
                   {"+Bold 10pt", 10}, {"+Bold 9pt", 9}, {"+Bold 7pt", 7}};
  const uint8_t *font = CurrentFont(state);
  BoundedFormat(state->savedHeadingFont, sizeof state->savedHeadingFont, "%upt %s", static_cast<unsigned>(font[3]), (font[1] & 0x01) ? "" : "-BOLD");
  state->headingSize = kHeadings[digit].size;
  ZarnoStatus status = WriteParagraph(state);
  if (status == kOk) status = WriteReference(state);
  ApplyFontString(state, kHeadings[digit].font);
  if (status == kOk) status = WriteLineBreak(state);
  state->paragraphBytes = 0;
  return status;
}

ZarnoStatus EndHeading(HTMLImportState *state) {
  state->headingSize = 0;
  ApplyFontString(state, state->savedHeadingFont);
  return BreakParagraph(state);
}

// The body's background colour, kept for the paper-colour items that are
// written once the import has succeeded.
void NoteBodyColor(HTMLImportState *state, ParsedHTMLNode *node) {
  char *color = FindAttrValue(node, "bgcolor");
  if (color != nullptr && color[0] != '\0' && !AsciiEqualNoCase(color, "transparent")) {
    uint16_t index = 0;
    uint32_t rgb = 0;
    if (ParseColorString(color, &index, &rgb) == kOk) {
      uint8_t *record = state->paperColorRecord;
      WriteU8(record, 0, static_cast<uint8_t>(CDTEXTCOLOR));
      WriteU8(record, 1, 8);
      WriteU16(record, CDColorLayout::kFlags, kColorFlagRGB);
      WriteU8(record, CDColorLayout::kRed, static_cast<uint8_t>(rgb & 0xFF));
      WriteU8(record, CDColorLayout::kGreen, static_cast<uint8_t>((rgb >> 8) & 0xFF));
      WriteU8(record, CDColorLayout::kBlue, static_cast<uint8_t>((rgb >> 16) & 0xFF));
      WriteU8(record, CDColorLayout::kReserved, 0);
      state->paperColorLength = 8;
      state->numberScratch = index;
    }
  }
  ImportFree(color);
}

void ClassifyBody(HTMLImportState *state, ParsedHTMLNode *node) {
  if (FindAttr(node, "class") != nullptr) return;
  char name[300];
  BoundedFormat(name, sizeof name, "RTF%s", state->item != nullptr && state->item->itemName != nullptr ? state->item->itemName : "");
  AddNodeAttribute(node, "class", name);
}

bool IsRightToLeftBlock(HTMLImportState *state, ParsedHTMLNode *node) {
  char *direction = FindAttrValue(node, "dir");
  if (direction == nullptr) direction = FindStyleValue(node, "direction", state->documentRules, state->secondRules);
  bool rtl = direction != nullptr && AsciiEqualNoCase(direction, "rtl");
  ImportFree(direction);
  return rtl;
}

ZarnoStatus StartParagraphElement(HTMLImportState *state, ParsedHTMLNode *node) {
  state->rightToLeft = IsRightToLeftBlock(state, node) ? 1 : 0;
  if (node->firstChild == nullptr && StartsBody(node)) return kOk;
  Trace("%s: Step 1", node->element);
  char setting[kSettingSize];
  CalculateParagraphSettingFromHTML(state, node, setting, sizeof setting);
  NewParagraphStyle(state, setting, true, true);
  ZarnoStatus status = kOk;
  if (StartsBody(node)) {
    state->restartBody = 1;
  } else if (TakeOverUntouchedCellParagraph(state)) {
    // The block's paragraph is the cell's own.
  } else if (state->insertionPoint == nullptr || state->insertionPoint->signature != CDPARAGRAPH) {
    status = WriteParagraph(state);
  }
  if (status == kOk) status = WriteParagraphStyle(state);
  CalculateBorderSettingFromHTML(state, node, setting, sizeof setting);
  if (status == kOk && setting[0] != '\0') {
    uint8_t border[58] = {};
    WriteU16(border, 0, CDBORDER);
    WriteU16(border, 2, sizeof border);
    ApplyPropertiesToBorderRecord(state->session, CDBORDER, border, sizeof border, setting, 0);
    status = CopyCDUpdatedToRec(border, CDBORDER, sizeof border, state);
  }
  if (status == kOk) status = WriteEmptyText(state);
  state->paragraphBytes = 0;
  Trace("%s: Step 21", node->element);
  return status;
}

ZarnoStatus StartList(HTMLImportState *state, ParsedHTMLNode *node) {
  char text[128];
  ListStyleText(state, node, text, sizeof text);
  NewParagraphStyle(state, text, true, true);
  ZarnoStatus status = WriteDefinition(state);
  // Only a list with an end counts as open (its end closes it again).
  if (node->type == kHTMLNodeStartTag) {
    if (state->listLevel < kImportListLevels) state->listParagraphIds[state->listLevel] = state->currentParagraphId;
    ++state->listLevel;
  }
  state->paragraphBytes = 0;
  return status;
}

// The list a list stands in, within the same table cell: a list that fills a
// cell of a table inside another list's item ends in that cell, where the
// outer list's style would make an empty item of the paragraph after it.
ParsedHTMLNode *OuterListInItsCell(const ParsedHTMLNode *list) {
  for (ParsedHTMLNode *n = list->parent; n != nullptr; n = n->parent) {
    if (!NodeIsElement(n)) continue;
    if (NodeIsNamed(n, "ol") || NodeIsNamed(n, "ul")) return n;
    if (NodeIsNamed(n, "td") || NodeIsNamed(n, "th") || NodeIsNamed(n, "table")) return nullptr;
  }
  return nullptr;
}

ZarnoStatus EndList(HTMLImportState *state, ParsedHTMLNode *node) {
  if (state->listLevel > 0) --state->listLevel;
  state->listFlag = 1;
  for (auto &templ : state->paragraphTemplates) WriteU16(templ, Definition::kJustification, 0);
  // A block right after the list opens the paragraph that follows it; a
  // paragraph opened here as well would stay empty. The output closes a
  // field that ends with a list with an empty block, so each save from the
  // browser would add one.
  if (OpensParagraph(node->next)) return kOk;
  ParsedHTMLNode *outer = OuterListInItsCell(node);
  char text[128];
  if (outer == nullptr) {
    BoundedCopy(text, "-NUMBERED_LIST -BULLET");
  } else {
    ListStyleText(state, outer, text, sizeof text);
  }
  // A nested list that ends its item, or its outer list: the next item, or
  // the end of the outer list, opens the next paragraph; one opened here
  // would stay empty and show as an empty item. The next item goes on in
  // the outer list's own style, so that it stays in that list.
  const ParsedHTMLNode *parent = node->parent;
  if (outer != nullptr && (IsStartTagNamed(parent, "li") || parent == outer) &&
      (node->next == nullptr || IsStartTagNamed(node->next, "li")) && state->listLevel > 0 &&
      state->listLevel <= kImportListLevels) {
    state->currentParagraphId = state->listParagraphIds[state->listLevel - 1];
    return kOk;
  }
  NewParagraphStyle(state, text, true, false);
  ZarnoStatus status = WriteParagraph(state);
  if (status == kOk) status = WriteParagraphStyle(state);
  if (status == kOk) status = WriteEmptyText(state);
  state->paragraphBytes = 0;
  return status;
}

ZarnoStatus Blockquote(HTMLImportState *state, ParsedHTMLNode *node, bool start) {
  ZarnoStatus status;
  if (start) {
    NewParagraphStyle(state, "ShiftLeftOffset='0.25' ShiftRightOffset='-0.25'", true, true);
    status = WriteParagraph(state);
  } else {
    NewParagraphStyle(state, "ShiftLeftOffset='-0.25' ShiftRightOffset='0.25'", false, true);
    // What follows on the line needs a paragraph of its own (the body was
    // already restarted when the blockquote began).
    status = FollowedByInline(node) ? WriteParagraph(state) : ParagraphOrRestart(state, node);
  }
  if (status == kOk) status = WriteParagraphStyle(state);
  if (status == kOk) status = WriteEmptyText(state);
  state->paragraphBytes = 0;
  return status;
}

ZarnoStatus EndDiv(HTMLImportState *state, ParsedHTMLNode *node) {
  WriteU16(state->baseDefinition, Definition::kJustification, 0);
  for (auto &templ : state->paragraphTemplates) WriteU16(templ, Definition::kJustification, 0);
  const ParsedHTMLNode *next = node->next;
  const ParsedHTMLNode *previous = node->previous;
  if (next == nullptr || IsElementNamed(next, "table") || IsElementNamed(previous, "table")) return kOk;
  if (OpensParagraph(next) || IsStartTagNamed(next, "ol") || IsStartTagNamed(next, "ul")) return kOk;
  ZarnoStatus status = WriteParagraph(state);
  std::memcpy(state->pendingDefinition, state->baseDefinition, Definition::kSize);
  WriteU16(state->pendingDefinition, Definition::kId, TakeDefinitionId(state));
  if (status == kOk) status = WriteParagraphStyle(state);
  if (status == kOk) {
    uint8_t head[CDTextLayout::kText] = {};
    std::memcpy(head, DefaultTextRecord(state), 4);
    const uint8_t font[4] = {1, 0, 0, 10};
    std::memcpy(head + CDTextLayout::kFontId, font, sizeof font);
    status = GenerateCDTextToRec("", 0, head, nullptr, state);
  }
  return status;
}

// Cells of a table walked for its text: a tab between the cells of a row.
ZarnoStatus EndCell(HTMLImportState *state, ParsedHTMLNode *node) {
  for (const ParsedHTMLNode *n = node->next; n != nullptr; n = n->next) {
    if (IsElementNamed(n, "td") || IsElementNamed(n, "th")) {
      return GenerateCDTextToRec("\t", 1, DefaultTextRecord(state), nullptr, state);
    }
  }
  return kOk;
}

bool IsCssStyleElement(const ParsedHTMLNode *node) {
  ParsedHTMLAttribute *type = FindAttr(node, "type");
  return type == nullptr || type->value == nullptr || AsciiEqualNoCase(type->value, "text/css");
}

// A positioned div that is not hidden becomes a layer.
bool IsVisibleLayer(HTMLImportState *state, ParsedHTMLNode *node) {
  if (state->engine == nullptr || HasLayerElements(state, node) == 0) return false;
  char *visibility = FindStyleValue(node, "visibility", state->documentRules, state->secondRules);
  const bool visible = visibility == nullptr || strncasecmp(visibility, "hid", 3) != 0;
  ImportFree(visibility);
  return visible;
}

// Set by the conversions of HTML from outside for their import.
bool PassthruSpansRefused(const HTMLImportState *state) {
  return state->chunk != nullptr && state->chunk->state != nullptr && state->chunk->state->passthruSpansRefused != 0;
}

// Start processing of an element; sets skipChildren where its children are
// not walked.
ZarnoStatus StartElement(HTMLImportState *state, ParsedHTMLNode *node) {
  state->inStyleSheet = 0;
  if (NodeIsNamed(node, "br")) {
    if (state->paragraphBytes > kParagraphByteLimit) return BreakParagraph(state);
    const ParsedHTMLNode *parent = node->parent;
    if (node->previous == nullptr && IsElementNamed(parent, "div")) return kOk;
    if (node->previous == nullptr && IsElementNamed(parent, "span") && parent->previous == nullptr &&
        IsElementNamed(parent->parent, "div")) {
      return kOk;
    }
    return WriteLineBreak(state);
  }
  if (NodeIsNamed(node, "font")) {
    ApplyFontElement(state, node);
    return kOk;
  }
  if (NodeIsNamed(node, "style")) {
    // A style element without a type (the HTML default) or of type text/css
    // holds CSS; the text of any other style element is never document text.
    if (IsCssStyleElement(node)) {
      state->inStyleSheet = 1;
    } else {
      state->skipChildren = 1;
    }
    return kOk;
  }
  if (NodeIsNamed(node, "link")) return ImportHTMLStylesheet(nullptr, state, node, nullptr);
  if (NodeIsNamed(node, "head")) {
    state->inHead = 1;
    return kOk;
  }
  if (NodeIsNamed(node, "body")) {
    ClassifyBody(state, node);
    NoteBodyColor(state, node);
    return kOk;
  }
  if (NodeIsNamed(node, "script")) {
    state->skipChildren = 1;
    return kOk;
  }
  if (NodeIsNamed(node, "a")) return state->inLink ? kOk : ImportHTMLHotspot(state->engine, state, node, 0);
  if (NodeIsNamed(node, "div") && IsVisibleLayer(state, node)) return ImportHTMLLayer(state->engine, state, node, 0);
  if (IsParagraphElement(node)) {
    return StartParagraphElement(state, node);
  }
  if (NodeIsNamed(node, "span")) {
    if (state->inPassthruSpan || PassthruSpansRefused(state)) return kOk;
    ParsedHTMLAttribute *cls = FindAttr(node, "class");
    if (cls != nullptr && cls->value != nullptr && std::strcmp(cls->value, "NotesPassthruHTML") == 0 &&
        node->type == kHTMLNodeStartTag) {
      state->inPassthruSpan = 1;
      state->passthruSpan = node;
      return WriteMarkerRecord(state, CDHTMLBEGIN);
    }
    return kOk;
  }
  if (int digit = HeadingDigit(node); digit != 0) return StartHeading(state, digit);
  if (NodeIsNamed(node, "blockquote")) return Blockquote(state, node, true);
  if (NodeIsNamed(node, "img")) {
    if (state->skipNextImage != 0) {
      state->skipNextImage = 0;
      return kOk;
    }
    return ImportHTMLGraphic(state, node);
  }
  if (NodeIsNamed(node, "hr")) {
    ZarnoStatus status = WriteEmptyText(state);
    if (status == kOk) status = WriteRule(state);
    if (status == kOk) status = WriteEmptyText(state);
    return status;
  }
  if (NodeIsNamed(node, "ul") || NodeIsNamed(node, "ol")) return StartList(state, node);
  if (NodeIsNamed(node, "li")) {
    const ParsedHTMLNode *first = node->firstChild;
    if (first != nullptr && (IsElementNamed(first, "ol") || IsElementNamed(first, "ul"))) return kOk;
    ZarnoStatus status = WriteParagraph(state);
    if (status == kOk) status = WriteReference(state);
    state->paragraphBytes = 0;
    if (state->item != nullptr) state->item->modified = 1;
    return status;
  }
  if (NodeIsNamed(node, "table")) return StartImportedTable(state, node);
  if ((NodeIsNamed(node, "td") || NodeIsNamed(node, "th")) && InImportedTable(state, node)) {
    return StartImportedCell(state, node);
  }
  if (NodeIsNamed(node, "pre")) {
    state->inPreformatted = 1;
    return BreakParagraph(state);
  }
  return kOk;
}

ZarnoStatus EndElement(HTMLImportState *state, ParsedHTMLNode *node) {
  if (NodeIsNamed(node, "font")) {
    EndFontElement(state, node);
    return kOk;
  }
  if (NodeIsNamed(node, "head")) {
    state->inHead = 0;
    return kOk;
  }
  if (NodeIsNamed(node, "span")) {
    if (node != state->passthruSpan) return kOk;
    state->inPassthruSpan = 0;
    state->passthruSpan = nullptr;
    return WriteMarkerRecord(state, CDHTMLEND);
  }
  if (NodeIsNamed(node, "ul") || NodeIsNamed(node, "ol")) return EndList(state, node);
  if (NodeIsNamed(node, "a")) return EndHTMLHotspot(state->engine, state);
  if (NodeIsNamed(node, "div") || NodeIsNamed(node, "center") || IsDivLikeBlock(node)) return EndDiv(state, node);
  if (HeadingDigit(node) != 0) return EndHeading(state);
  if (NodeIsNamed(node, "blockquote")) return Blockquote(state, node, false);
  if (NodeIsNamed(node, "p")) {
    // In a cell, paragraphs go on in the cell's own paragraph style.
    const uint16_t cellId = ImportedCellParagraphId(state);
    state->currentParagraphId = cellId != 0 ? cellId : state->baseParagraphId;
    // Text right after the first paragraph needs a paragraph of its own
    // (the body was already restarted when the paragraph began).
    ZarnoStatus status = FollowedByInline(node) ? WriteParagraph(state) : ParagraphOrRestart(state, node);
    if (status == kOk) status = WriteReference(state);
    if (status == kOk) status = WriteEmptyText(state);
    state->paragraphBytes = 0;
    return status;
  }
  if (NodeIsNamed(node, "pre")) {
    state->inPreformatted = 0;
    return FollowedByInline(node) ? BreakParagraph(state) : kOk;
  }
  if (NodeIsNamed(node, "table")) return EndImportedTable(state, node);
  if (NodeIsNamed(node, "tr")) return InImportedTable(state, node) ? kOk : BreakParagraph(state);
  if (NodeIsNamed(node, "td") || NodeIsNamed(node, "th")) return InImportedTable(state, node) ? kOk : EndCell(state, node);
  return kOk;
}

void VisitText(HTMLImportState *state, ParsedHTMLNode *node) {
  if (node->end == 0 || (state->inHead && !state->inStyleSheet)) return;
  Trace("TextNode in%s", "");
  size_t length = 0;
  const char *text = NodeText(state->document, node, &length);
  if (state->inStyleSheet) {
    state->walkStatus = ParseAndLoadCSS(state, nullptr, text, length);
  } else if (IsTableLayoutBlank(state, node, text, length)) {
    // Blanks between the rows and cells of a table are layout, not text.
  } else {
    state->walkStatus = ImportHTMLText(state, node);
    if (length > 0 && state->lastRecord != nullptr) state->insertionPoint = state->lastRecord;
  }
  Trace("TextNode out%s", "");
}

struct WalkFrame {
  ParsedHTMLNode *node;
  uint16_t depth;
  bool endProcessing;  // a start tag whose end is processed after its children
};

}  // namespace

namespace corvel {

void FreeParagraphStringCache(HTMLImportState *state) {
  delete static_cast<ParagraphStringCache *>(state->paragraphStringCache);
  state->paragraphStringCache = nullptr;
}

void RecurseOnParsedHTML(HTMLImportState *state, ParsedHTMLNode *first, uint16_t depth) {
  if (state == nullptr) return;
  ReadImportDebugLevel();
  if (depth == 1 && state->chunk != nullptr && state->chunk->state != nullptr &&
      state->chunk->state->preloadedCss != nullptr && state->chunk->state->preloadedCssLength > 0) {
    ParseAndLoadCSS(state, nullptr, state->chunk->state->preloadedCss, state->chunk->state->preloadedCssLength);
  }
  state->walkStatus = kOk;

  // The tree is at most kMaxParsedTreeDepth levels deep; the frames of the
  // open elements live on the heap, so the walk needs no stack of its own.
  constexpr size_t kFrames = static_cast<size_t>(kMaxParsedTreeDepth) + 8;
  auto *frames = static_cast<WalkFrame *>(ImportCalloc(kFrames, sizeof(WalkFrame)));
  if (frames == nullptr) {
    state->walkStatus = kStatusNoMemory;
    return;
  }
  size_t open = 0;
  ParsedHTMLNode *node = first;
  while (true) {
    if (node == nullptr) {
      if (open == 0) break;
      WalkFrame frame = frames[--open];
      if (ImportDebugLevel() > 2) NotesLogMessage("Unrecursing from level=%d", 0, static_cast<int>(frame.depth + 1));
      if (frame.endProcessing) {
        Trace("POSTPROCESS StartTag in with %s", frame.node->element);
        state->walkStatus = EndElement(state, frame.node);
        Trace("POSTPROCESS StartTag done with %s", frame.node->element);
      }
      node = frame.node->next;
      depth = frame.depth;
      continue;
    }
    state->skipChildren = 0;
    bool element = false;
    switch (node->type) {
      case kHTMLNodeComment:
      case kHTMLNodeProcIns:
        state->skipChildren = 1;
        break;
      case kHTMLNodeText:
        VisitText(state, node);
        break;
      case kHTMLNodeStartTag:
      case kHTMLNodeStartEndTag:
        if (node->element != nullptr) {
          element = true;
          Trace("StartTag in with %s", node->element);
          state->walkStatus = StartElement(state, node);
          Trace("StartTag done with %s", node->element);
        }
        break;
      default:
        break;
    }
    bool endProcessing = element && node->type == kHTMLNodeStartTag;
    if (node->firstChild != nullptr && !state->skipChildren && open < kFrames) {
      if (ImportDebugLevel() > 2) NotesLogMessage("Recursing to level=%d", 0, static_cast<int>(depth + 1));
      frames[open++] = WalkFrame{node, depth, endProcessing};
      node = node->firstChild;
      ++depth;
      continue;
    }
    if (endProcessing) {
      Trace("POSTPROCESS StartTag in with %s", node->element);
      state->walkStatus = EndElement(state, node);
      Trace("POSTPROCESS StartTag done with %s", node->element);
    }
    node = node->next;
  }
  ImportFree(frames);
}

}  // namespace corvel
