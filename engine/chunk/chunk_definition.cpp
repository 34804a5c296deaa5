// The chunk definition language: parsing a definition into a clause chain and
// rendering a chain back into definition text.
//
// A definition is a list of clauses separated by semicolons. Each clause is a
// relation word (or none), a target keyword, an optional match part (a match
// word and a quoted text) and an instance list ("2-4,7", "*"). Keywords and
// match words compare case-insensitively as prefixes; a match text keeps the
// caller's letter case.
//
// The rendering is canonical: every chain that parsing produces renders into a
// text that parses back into the same chain, which zooming out relies on.

#include <cstring>
#include <new>
#include <string>

#include "corvel/rt_chunk.h"
#include "corvel/session.h"

// The name of a target type (comes with the engine's lookup tables).
const char *LookupTargetTypeName(uint16_t type, const char *fallback);

namespace {

using corvel::kMaxClauseRanges;
using corvel::kMaxInstanceNumber;

struct Keyword {
  const char *word;
  uint16_t value;
};

// Tested in this order against the start of a clause.
constexpr Keyword kRelationKeywords[] = {
    {"EVERYTHING", kRelationEverything}, {"CONTAINS", kRelationContains}, {"INSIDE", kRelationInside},
    {"OUTSIDE", kRelationOutside},       {"BEFORE", kRelationBefore},     {"AFTER", kRelationAfter},
    {"START", kRelationStartsWith},      {"END", kRelationEndsWith},
};

// Tested in this order against the target word; the first keyword the word
// begins with gives the target type. A longer keyword listed after a shorter
// one it begins with is never reached ("GRAPHICHOTSPOT" is Graphic), which is
// why the renderer names type 33 "ImageHotspot".
constexpr Keyword kTargetKeywords[] = {
    {"EVERYTHING", 0},      {"TABLE", 1},           {"HOTSPOT", 2},         {"COLUMN", 6},
    {"ROW", 5},             {"BUTTON", 3},          {"SECTION", 4},         {"DOCLINK", 8},
    {"FILE", 7},            {"RECORD", 12},         {"STYLIZEDTEXT", 10},   {"RAWTEXT", 11},
    {"OLEOBJECT", 13},      {"ANCHOR", 14},         {"GRAPHIC", 15},        {"HYPERLINK", 16},
    {"POPUP", 18},          {"ACTIONHOTSPOT", 17},  {"FIELD", 19},          {"EVENT", 20},
    {"PARAGRAPHLIST", 36},  {"PARAGRAPH", 21},      {"XML", 22},            {"HTML", 25},
    {"XHTML", 26},          {"SUBFORM", 23},        {"COMPUTEDTEXT", 24},   {"HORIZONTALRULE", 27},
    {"PASSTHRUHTML", 28},   {"LAYER", 29},          {"LAYOUT", 30},         {"URLLINK", 31},
    {"IMAGEHOTSPOT", 33},   {"GRAPHICHOTSPOT", 33}, {"IMAGEMAP", 32},       {"IGNORE", 34},
    {"DELIMITEDHTML", 37},  {"TEXT", 9},            {"NONBLANKTEXT", 35},
};

constexpr Keyword kMatchWords[] = {
    {"STARTS", kMatchStarts}, {"ENDS", kMatchEnds}, {"SUBSTR", kMatchSubstring},
    {"ID", kMatchId},         {"NAME", kMatchName},
};

constexpr uint16_t kTargetEverything = 0;
constexpr uint16_t kTargetTable = 1;
constexpr uint16_t kTargetRow = 5;
constexpr uint16_t kTargetColumn = 6;
constexpr uint16_t kTargetText = 9;
constexpr uint16_t kTargetHR = 27;
constexpr uint16_t kTargetGraphicHotspot = 33;

bool IsBlank(char c) { return c == ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsQuote(char c) { return c == '\'' || c == '"' || c == '|'; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether text[at, end) begins with the keyword (upper case), over the
// keyword's whole length.
bool BeginsWith(const std::string &text, size_t at, size_t end, const char *keyword) {
  const size_t length = std::strlen(keyword);
  if (end < at || end - at < length) return false;
  return text.compare(at, length, keyword) == 0;
}

size_t SkipBlanks(const std::string &text, size_t at, size_t end) {
  while (at < end && IsBlank(text[at])) ++at;
  return at;
}

size_t FindBlank(const std::string &text, size_t at, size_t end) {
  while (at < end && !IsBlank(text[at])) ++at;
  return at;
}

// Reads the decimal number at text[*at, end) (no digits: 0). False when it is
// above the largest instance number.
bool ReadInstanceNumber(const std::string &text, size_t *at, size_t end, uint16_t *number) {
  uint32_t value = 0;
  while (*at < end && IsDigit(text[*at])) {
    value = value * 10 + static_cast<uint32_t>(text[*at] - '0');
    if (value > kMaxInstanceNumber) return false;
    ++*at;
  }
  *number = static_cast<uint16_t>(value);
  return true;
}

// Fills the clause's ranges from the instance list text[at, end). False for a
// list that names more ranges than a clause holds or a number above 65,535.
bool ParseInstances(const std::string &text, size_t at, size_t end, chunkdef_info *clause) {
  if (at >= end) {
    clause->rangeCount = 1;
    clause->rangeStart[0] = 1;
    clause->rangeEnd[0] = 0;
    return true;
  }
  if (std::memchr(text.data() + at, '*', end - at) != nullptr) {
    clause->rangeCount = 0;
    return true;
  }
  uint16_t count = 0;
  size_t piece = at;
  while (true) {
    size_t pieceEnd = piece;
    while (pieceEnd < end && text[pieceEnd] != ',') ++pieceEnd;
    const bool followedByComma = pieceEnd < end;
    if (count == kMaxClauseRanges) return false;
    size_t cursor = SkipBlanks(text, piece, pieceEnd);
    const size_t first = cursor;
    uint16_t start = 0;
    if (!ReadInstanceNumber(text, &cursor, pieceEnd, &start)) return false;
    uint16_t last = 0;
    if (first < pieceEnd) {
      const void *found = std::memchr(text.data() + first + 1, '-', pieceEnd - first - 1);
      if (found != nullptr) {
        size_t hyphen = static_cast<size_t>(static_cast<const char *>(found) - text.data());
        const bool lastCharacter = hyphen + 1 == pieceEnd;
        if (!(followedByComma && lastCharacter)) {
          size_t after = SkipBlanks(text, hyphen + 1, pieceEnd);
          if (!ReadInstanceNumber(text, &after, pieceEnd, &last)) return false;
        }
      }
    }
    clause->rangeStart[count] = start;
    clause->rangeEnd[count] = last;
    ++count;
    if (!followedByComma) break;
    piece = pieceEnd + 1;
  }
  clause->rangeCount = count;
  return true;
}

char *CopyText(const char *text, size_t length) {
  char *copy = new (std::nothrow) char[length + 1];
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

bool PreviousAllows(const chunkdef_info *previous, uint16_t targetType) {
  if (targetType != kTargetRow && targetType != kTargetColumn) return true;
  if (previous == nullptr || previous->relation != kRelationContains) return false;
  const uint16_t partner = targetType == kTargetRow ? kTargetColumn : kTargetRow;
  return previous->targetType == kTargetTable || previous->targetType == partner;
}

// The match part of a clause of the definition language: text[at, end) is
// what follows the target word's first blank. `original` has the caller's
// letter case at the same positions.
bool ParseMatchPart(const std::string &upper, const std::string &original, size_t at, size_t end,
                    chunkdef_info *clause) {
  at = SkipBlanks(upper, at, end);
  size_t instances = at;
  if (at < end && !IsDigit(upper[at]) && upper[at] != '*') {
    size_t quote = at;
    clause->matchMode = kMatchExact;
    if (!IsQuote(upper[at])) {
      for (const Keyword &word : kMatchWords) {
        if (BeginsWith(upper, at, end, word.word)) {
          clause->matchMode = word.value;
          break;
        }
      }
      while (quote < end && !IsQuote(upper[quote]) && upper[quote] != '*' && !IsDigit(upper[quote])) ++quote;
    }
    if (quote < end && IsQuote(upper[quote])) {
      const char mark = upper[quote];
      size_t close = quote + 1;
      while (close < end && upper[close] != mark) ++close;
      clause->matchText = CopyText(original.data() + quote + 1, close - quote - 1);
      if (clause->matchText == nullptr) return false;
      instances = close < end ? SkipBlanks(upper, close + 1, end) : end;
    } else {
      clause->matchMode = kMatchNone;
      instances = quote;
    }
  }
  return ParseInstances(upper, instances, end, clause);
}

// The text part of a Text clause of an HTML definition: the text follows the
// instance list after a blank, plain or in braces, or, when the part begins
// with an apostrophe or a brace, the clause covers every instance and the
// text is the rest. The text is kept as it stands in the upper-cased copy.
bool ParseHTMLTextPart(const std::string &upper, size_t at, size_t end, chunkdef_info *clause) {
  at = SkipBlanks(upper, at, end);
  size_t textStart = end;
  if (at < end && (upper[at] == '\'' || upper[at] == '{')) {
    clause->rangeCount = 0;
    textStart = at + 1;
  } else {
    const size_t listEnd = FindBlank(upper, at, end);
    if (!ParseInstances(upper, at, listEnd, clause)) return false;
    if (listEnd < end) {
      textStart = SkipBlanks(upper, listEnd + 1, end);
      if (textStart < end && upper[textStart] == '{') ++textStart;
    }
  }
  size_t textEnd = end;
  while (textEnd > textStart && IsBlank(upper[textEnd - 1])) --textEnd;
  if (textEnd > textStart && (upper[textEnd - 1] == '\'' || upper[textEnd - 1] == '}')) --textEnd;
  if (textEnd > textStart) {
    clause->matchText = CopyText(upper.data() + textStart, textEnd - textStart);
    if (clause->matchText == nullptr) return false;
  }
  return true;
}

// Parses one clause upper[start, end) into `clause`. False on any error.
bool ParseClause(const std::string &upper, const std::string &original, size_t start, size_t end,
                 const chunkdef_info *previous, bool html, chunkdef_info *clause) {
  start = SkipBlanks(upper, start, end);
  const bool beginsEverything = BeginsWith(upper, start, end, "EVERYTHING");
  const size_t firstBlank = FindBlank(upper, start, end);
  if (firstBlank == end && !beginsEverything) return false;

  uint16_t relation = kRelationContains;
  bool relationWord = false;
  for (const Keyword &keyword : kRelationKeywords) {
    if (BeginsWith(upper, start, end, keyword.word)) {
      relation = keyword.value;
      relationWord = true;
      break;
    }
  }
  clause->relation = relation;

  size_t target = start;
  if (relationWord && relation != kRelationEverything) {
    target = SkipBlanks(upper, firstBlank, end);
    if ((relation == kRelationStartsWith || relation == kRelationEndsWith) && BeginsWith(upper, target, end, "WITH")) {
      target = SkipBlanks(upper, target + 4, end);
    }
  }

  bool found = false;
  for (const Keyword &keyword : kTargetKeywords) {
    if (BeginsWith(upper, target, end, keyword.word)) {
      clause->targetType = keyword.value;
      found = true;
      break;
    }
  }
  if (!found || !PreviousAllows(previous, clause->targetType)) return false;

  if (relation == kRelationEverything) {
    clause->rangeCount = 0;
    return true;
  }
  const size_t targetBlank = FindBlank(upper, target, end);
  if (targetBlank == end) return ParseInstances(upper, end, end, clause);
  if (!html) return ParseMatchPart(upper, original, targetBlank + 1, end, clause);
  if (clause->targetType == kTargetText) return ParseHTMLTextPart(upper, targetBlank + 1, end, clause);
  return ParseInstances(upper, SkipBlanks(upper, targetBlank + 1, end), end, clause);
}

bool IsSimpleClause(const chunkdef_info *clause) {
  return clause->relation == kRelationContains && clause->rangeCount == 1 &&
         clause->rangeEnd[0] <= clause->rangeStart[0];
}

chunkdef_info *ParseChain(const chunkdef_info *previousClause, const char *text, uint32_t *simple, bool html) {
  if (simple != nullptr) *simple = 1;
  if (text == nullptr) return nullptr;
  const std::string original(text);
  std::string upper(original);
  for (char &c : upper) c = AsciiUpper(c);

  chunkdef_info *head = nullptr;
  chunkdef_info *tail = nullptr;
  const chunkdef_info *previous = previousClause;
  bool allSimple = true;
  size_t start = 0;
  while (start <= upper.size()) {
    size_t end = upper.find(';', start);
    if (end == std::string::npos) end = upper.size();
    if (end > start) {
      chunkdef_info *clause = new (std::nothrow) chunkdef_info();
      if (clause == nullptr) {
        FreeDefinitionChain(head);
        return nullptr;
      }
      if (tail == nullptr) {
        head = clause;
      } else {
        tail->next = clause;
      }
      tail = clause;
      if (!ParseClause(upper, original, start, end, previous, html, clause)) {
        FreeDefinitionChain(head);
        return nullptr;
      }
      if (!IsSimpleClause(clause)) allSimple = false;
      previous = clause;
    }
    start = end + 1;
  }
  if (head == nullptr) return nullptr;
  if (simple != nullptr) *simple = allSimple ? 1 : 0;
  return head;
}

const char *RelationText(const chunkdef_info &clause) {
  switch (clause.relation) {
    case kRelationEverything: return "Everything";
    // A plain clause naming Everything keeps its relation word: without it
    // the text would parse as the relation Everything.
    case kRelationContains: return clause.targetType == kTargetEverything ? "Contains " : "";
    case kRelationInside: return "Inside ";
    case kRelationOutside: return "Outside ";
    case kRelationBefore: return "Before ";
    case kRelationAfter: return "After ";
    case kRelationStartsWith: return "Starts With ";
    case kRelationEndsWith: return "Ends With ";
    default: return "Error ";
  }
}

const char *TargetText(uint16_t targetType) {
  // The table names of these two types are not keywords of the language
  // ("HR" names nothing, "GraphicHotspot" parses as Graphic).
  if (targetType == kTargetHR) return "HorizontalRule";
  if (targetType == kTargetGraphicHotspot) return "ImageHotspot";
  const char *name = LookupTargetTypeName(targetType, "Error");
  return name != nullptr ? name : "Unknown";
}

const char *MatchWordText(uint16_t mode) {
  switch (mode) {
    case kMatchStarts: return "Starts ";
    case kMatchEnds: return "Ends ";
    case kMatchSubstring: return "Substring ";
    case kMatchId: return "ID ";
    case kMatchName: return "NAME ";
    default: return "";
  }
}

}  // namespace

chunkdef_info *ParseDefinition(LSXLsiSession * /*session*/, void * /*reserved*/, const chunkdef_info *previousClause,
                               const char *text, uint32_t *simple) {
  return ParseChain(previousClause, text, simple, false);
}

chunkdef_info *ParseHTMLDefinition(LSXLsiSession * /*session*/, void * /*reserved*/,
                                   const chunkdef_info *previousClause, const char *text, uint32_t *simple) {
  return ParseChain(previousClause, text, simple, true);
}

void FreeDefinitionChain(chunkdef_info *chain) {
  while (chain != nullptr) {
    chunkdef_info *after = chain->next;
    delete[] chain->matchText;
    delete chain;
    chain = after;
  }
}

namespace corvel {

chunkdef_info *LastClause(chunkdef_info *chain) {
  while (chain != nullptr && chain->next != nullptr) chain = chain->next;
  return chain;
}

ZarnoStatus RenderDefinition(const chunkdef_info *chain, std::string *text) {
  text->clear();
  if (chain == nullptr) {
    *text = "Everything";
    return kOk;
  }
  for (const chunkdef_info *clause = chain; clause != nullptr; clause = clause->next) {
    if (clause != chain) *text += "; ";
    *text += RelationText(*clause);
    if (!(clause->relation == kRelationEverything && clause->targetType == kTargetEverything)) {
      *text += TargetText(clause->targetType);
      *text += ' ';
    }
    if (clause->matchMode != kMatchNone && clause->matchText != nullptr) {
      const char *matchText = clause->matchText;
      // The first quote character the text does not hold encloses it; a
      // semicolon would end the clause when the text is parsed again.
      char mark = '\0';
      for (char candidate : {'"', '\'', '|'}) {
        if (std::strchr(matchText, candidate) == nullptr) {
          mark = candidate;
          break;
        }
      }
      if (mark == '\0' || std::strchr(matchText, ';') != nullptr) {
        text->clear();
        return kStatusBadDefinition;
      }
      *text += MatchWordText(clause->matchMode);
      *text += mark;
      *text += matchText;
      *text += mark;
      *text += ' ';
    }
    if (clause->relation == kRelationEverything) continue;
    if (clause->rangeCount == 0) {
      *text += '*';
      continue;
    }
    const uint16_t count = clause->rangeCount <= kMaxClauseRanges ? clause->rangeCount : kMaxClauseRanges;
    for (uint16_t i = 0; i < count; ++i) {
      if (i > 0) *text += ',';
      *text += std::to_string(clause->rangeStart[i]);
      if (clause->rangeEnd[i] > clause->rangeStart[i]) {
        *text += '-';
        *text += std::to_string(clause->rangeEnd[i]);
      }
    }
  }
  return kOk;
}

}  // namespace corvel

ZarnoStatus ZarnoRTChunk::CalculateDefinition(const chunkdef_info *chain, char *out, size_t capacity) {
  if (out == nullptr || capacity == 0) return corvel::kStatusBadDefinition;
  std::string text;
  const ZarnoStatus status = corvel::RenderDefinition(chain, &text);
  if (status != corvel::kOk || text.size() >= capacity) {
    out[0] = '\0';
    return corvel::kStatusBadDefinition;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return corvel::kOk;
}
