#include "import/style_properties.h"

#include <tidy/tidyenum.h>

#include <cstdio>
#include <cstring>

#include "import/ascii_text.h"
#include "import/import_memory.h"
#include "import/parsed_html_tree.h"

using corvel::AsciiEqualNoCase;
using corvel::AsciiIsDigit;
using corvel::AsciiStartsWithNoCase;
using corvel::ImportAlloc;
using corvel::ImportFree;
using corvel::ImportStrdup;
using corvel::ImportStrndup;

namespace {

// The CSS shorthands: a name, its first suffixes (an empty one standing for
// the name itself), its second suffixes and a kind (not read), in
// alphabetical order, ended by a row without a name.
struct CSSShorthandRow {
  const char *name;
  const char *first[11];
  const char *second[11];
  uint16_t kind;
};

const CSSShorthandRow CSSShorthandTable[] = {
    {"background", {"color", "image", "repeat", "attachment", "position"}, {}, 1},
    {"border", {"top", "right", "bottom", "left", ""}, {"width", "style", "color"}, 1},
    {"margin", {}, {"top", "right", "bottom", "left"}, 2},
    {"padding", {}, {"top", "right", "bottom", "left"}, 3},
    {nullptr, {}, {}, 0},
};

// The row whose name is the first `length` characters of `name` (any case);
// the search ends at the first row that sorts after it.
const CSSShorthandRow *FindShorthand(const char *name, size_t length) {
  for (const CSSShorthandRow *row = CSSShorthandTable; row->name != nullptr; ++row) {
    size_t i = 0;
    int order = 0;
    for (; i < length && row->name[i] != '\0'; ++i) {
      order = corvel::AsciiLower(row->name[i]) - corvel::AsciiLower(name[i]);
      if (order != 0) break;
    }
    if (order == 0) {
      if (i == length && row->name[i] == '\0') return row;
      order = row->name[i] == '\0' ? -1 : 1;
    }
    if (order > 0) return nullptr;
  }
  return nullptr;
}

bool ListHas(const char *const *words, const char *word) {
  for (; *words != nullptr; ++words) {
    if (AsciiEqualNoCase(*words, word)) return true;
  }
  return false;
}

// White space between declarations: blanks, tabs and line feeds, and the
// carriage return of CR LF line ends.
bool IsStyleSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The parser's string comparison: byte by byte, bytes taken as signed.
int SignedCompare(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<int>(static_cast<signed char>(*a)) - static_cast<int>(static_cast<signed char>(*b));
}

// A copy of at most maxLength bytes of text.
char *CopyCut(const char *text, size_t length, size_t maxLength) {
  return ImportStrndup(text, length < maxLength ? length : maxLength);
}

char *CopyCutText(const char *text, size_t maxLength) { return CopyCut(text, std::strlen(text), maxLength); }

// Blank-separated words of a declaration value.
struct Words {
  static constexpr int kMax = 4;
  const char *start[kMax] = {};
  size_t length[kMax] = {};
  int count = 0;
  const char *rest = nullptr;  // text after the second word and its blanks; null when nothing follows
};

Words SplitWords(const char *value) {
  Words words;
  const char *p = value;
  while (*p != '\0' && words.count < Words::kMax) {
    while (IsStyleSpace(*p)) ++p;
    if (*p == '\0') break;
    const char *begin = p;
    while (*p != '\0' && !IsStyleSpace(*p)) ++p;
    words.start[words.count] = begin;
    words.length[words.count] = static_cast<size_t>(p - begin);
    ++words.count;
    if (words.count == 2) {
      const char *after = p;
      while (IsStyleSpace(*after)) ++after;
      if (*after != '\0') words.rest = after;
    }
  }
  return words;
}

bool WordIs(const Words &words, int index, const char *text) {
  return index < words.count && words.length[index] == std::strlen(text) &&
         corvel::AsciiEqualNoCaseN(words.start[index], text, words.length[index]);
}

bool TextIsNumber(const char *text) { return AsciiIsDigit(static_cast<unsigned char>(*text)); }
bool TextIsColour(const char *text) { return *text == '#' || AsciiStartsWithNoCase(text, "rgb"); }

bool WordIsNumber(const Words &words, int index) {
  return index < words.count && TextIsNumber(words.start[index]);
}
bool WordIsColour(const Words &words, int index) {
  return index < words.count && TextIsColour(words.start[index]);
}
bool WordHasPx(const Words &words, int index) {
  if (index >= words.count) return false;
  for (size_t i = 0; i + 1 < words.length[index]; ++i) {
    if (words.start[index][i] == 'p' && words.start[index][i + 1] == 'x') return true;
  }
  return false;
}
char *CopyWord(const Words &words, int index, size_t maxLength) {
  return CopyCut(words.start[index], words.length[index], maxLength);
}

// The side of a four-value box property: the value's words are top, right,
// bottom, left; one word stands for all four, two for top/bottom and
// right/left, three leave left equal to right. Side index 0 top ... 3 left.
char *FourValueSide(const char *value, int side, size_t maxLength) {
  Words words = SplitWords(value);
  if (words.count == 0) return nullptr;
  int index = side;
  if (words.count == 1) {
    index = 0;
  } else if (words.count == 2) {
    index = side % 2;
  } else if (words.count == 3 && side == 3) {
    index = 1;
  }
  if (words.length[index] == 0) return nullptr;
  return CopyWord(words, index, maxLength);
}

// Side index of "<prefix>-top" and the others; -1 for any other name.
int SideOfName(const char *name, const char *prefix) {
  static const char *const kSides[] = {"top", "right", "bottom", "left"};
  size_t prefixLength = std::strlen(prefix);
  if (!corvel::AsciiEqualNoCaseN(name, prefix, prefixLength) || name[prefixLength] != '-') return -1;
  for (int i = 0; i < 4; ++i) {
    if (AsciiEqualNoCase(name + prefixLength + 1, kSides[i])) return i;
  }
  return -1;
}

const StylePropertyList *FindNamed(const StylePropertyList *list, const char *name) {
  for (; list != nullptr; list = list->next) {
    if (list->name != nullptr && AsciiEqualNoCase(list->name, name)) return list;
  }
  return nullptr;
}

bool IsBorderOrSideName(const char *name) {
  return AsciiEqualNoCase(name, "border") || AsciiEqualNoCase(name, "border-left") ||
         AsciiEqualNoCase(name, "border-right") || AsciiEqualNoCase(name, "border-top") ||
         AsciiEqualNoCase(name, "border-bottom");
}

// "border" or one side written as width, style and colour words, asked for
// one of them (suffix "width", "style" or "color").
char *BorderWordFor(const char *value, const char *suffix) {
  Words words = SplitWords(value);
  if (AsciiEqualNoCase(suffix, "width")) {
    if (WordIsNumber(words, 0)) return CopyWord(words, 0, 31);
    if (WordIs(words, 0, "none")) return ImportStrdup("0px");
    if (WordIsNumber(words, 1) && WordHasPx(words, 1)) return CopyWord(words, 1, 31);
    if (words.rest != nullptr && TextIsNumber(words.rest) && std::strstr(words.rest, "px") != nullptr) {
      return CopyCutText(words.rest, 31);
    }
    if (words.rest == nullptr) return ImportStrdup("1px");
    return nullptr;
  }
  if (AsciiEqualNoCase(suffix, "style") && words.count >= 2) {
    if (!WordIsNumber(words, 1) && !WordIsColour(words, 1)) return CopyWord(words, 1, 31);
    if (WordIs(words, 0, "none")) return ImportStrdup("none");
    if (!WordIsNumber(words, 0) && !WordIsColour(words, 0)) return CopyWord(words, 0, 31);
    if (words.rest != nullptr && !TextIsNumber(words.rest) && !TextIsColour(words.rest)) {
      return CopyCutText(words.rest, 31);
    }
    return nullptr;
  }
  if (AsciiEqualNoCase(suffix, "color") && words.rest != nullptr) {
    if (TextIsColour(words.rest)) return CopyCutText(words.rest, 31);
    if (WordIs(words, 0, "none")) return ImportStrdup("");
    if (WordIsColour(words, 1)) return CopyWord(words, 1, 31);
    if (WordIsColour(words, 0)) return CopyWord(words, 0, 31);
    return nullptr;
  }
  return nullptr;
}

// Width of a border written as words, for a side asked as "border-<side>-width".
char *ScanBorderWidth(const char *value) {
  if (std::strchr(value, ' ') == nullptr) return ImportStrdup(value);
  const char *p = value;
  while (*p != '\0') {
    if (*p == '#') {
      while (*p != '\0' && *p != ' ') ++p;
      continue;
    }
    if (AsciiStartsWithNoCase(p, "rgb")) {
      while (*p != '\0' && *p != ')') ++p;
      continue;
    }
    if (AsciiIsDigit(static_cast<unsigned char>(*p))) {
      const char *end = p;
      while (*end != '\0' && *end != ' ') ++end;
      return CopyCut(p, static_cast<size_t>(end - p), 31);
    }
    ++p;
  }
  static const char *const kWords[] = {"thick", "thin", "medium"};
  for (const char *word : kWords) {
    if (corvel::AsciiFindNoCase(value, word) != nullptr) return ImportStrdup(word);
  }
  return nullptr;
}

char *BorderValueOneDash(const StylePropertyList *list, const char *name, const char *suffix, bool *answered) {
  *answered = false;
  for (const StylePropertyList *p = list; p != nullptr; p = p->next) {
    if (p->name == nullptr || p->value == nullptr) continue;
    if (IsBorderOrSideName(p->name)) {
      *answered = true;
      return BorderWordFor(p->value, suffix);
    }
    if (AsciiEqualNoCase(p->name, "border-width")) {
      *answered = true;
      int side = SideOfName(name, "border");
      if (side < 0) return nullptr;  // the empty text, which counts as not found
      return FourValueSide(p->value, side, 15);
    }
  }
  return nullptr;
}

char *BorderValueTwoDashes(const StylePropertyList *list, const char *name, size_t lastDash) {
  char prefix[120];
  std::memcpy(prefix, name, lastDash);
  prefix[lastDash] = '\0';
  const char *suffix = name + lastDash + 1;
  for (const StylePropertyList *p = list; p != nullptr; p = p->next) {
    if (p->name == nullptr || p->value == nullptr || p->name[0] == '\0') continue;
    if (!AsciiStartsWithNoCase(prefix, p->name)) continue;
    if (AsciiEqualNoCase(suffix, "width")) return ScanBorderWidth(p->value);
    if (AsciiEqualNoCase(suffix, "style")) {
      Words words = SplitWords(p->value);
      if (words.count < 2) return nullptr;
      return CopyWord(words, 1, 31);
    }
    return nullptr;
  }
  const char *group = nullptr;
  if (AsciiEqualNoCase(suffix, "width")) group = "border-width";
  if (AsciiEqualNoCase(suffix, "style")) group = "border-style";
  if (AsciiEqualNoCase(suffix, "color")) group = "border-color";
  if (group == nullptr) return nullptr;
  const StylePropertyList *node = FindNamed(list, group);
  if (node == nullptr || node->value == nullptr) return nullptr;
  int side = SideOfName(prefix, "border");
  if (side < 0) return nullptr;
  return FourValueSide(node->value, side, 15);
}

}  // namespace

StylePropertyList *InsertStyleProp(StylePropertyList *list, const char *name, const char *value) {
  if (name == nullptr) return list;
  StylePropertyList *previous = nullptr;
  StylePropertyList *current = list;
  while (current != nullptr) {
    int order = SignedCompare(name, current->name);
    if (order == 0) return list;
    if (order < 0) break;
    previous = current;
    current = current->next;
  }
  auto *entry = static_cast<StylePropertyList *>(ImportAlloc(sizeof(StylePropertyList)));
  if (entry == nullptr) return list;
  entry->name = ImportStrdup(name);
  entry->value = ImportStrdup(value != nullptr ? value : "");
  if (entry->name == nullptr || entry->value == nullptr) {
    ImportFree(entry->name);
    ImportFree(entry->value);
    ImportFree(entry);
    return list;
  }
  entry->next = current;
  if (previous == nullptr) return entry;
  previous->next = entry;
  return list;
}

StylePropertyList *CreateProps(StylePropertyList *list, const char *declarations) {
  if (declarations == nullptr) return list;
  char *copy = ImportStrdup(declarations);
  if (copy == nullptr) return list;
  char *p = copy;
  for (;;) {
    while (IsStyleSpace(*p)) ++p;
    char *name = p;
    char *colon = std::strchr(p, ':');
    if (colon == nullptr) break;
    char *nameEnd = colon;
    while (nameEnd > name + 1 && IsStyleSpace(nameEnd[-1])) --nameEnd;
    *nameEnd = '\0';
    char *value = colon + 1;
    while (IsStyleSpace(*value)) ++value;
    char *semicolon = std::strchr(value, ';');
    if (semicolon != nullptr) *semicolon = '\0';
    list = InsertStyleProp(list, name, value);
    if (semicolon == nullptr) break;
    p = semicolon + 1;
  }
  ImportFree(copy);
  return list;
}

void FreeStyleProps(StylePropertyList *list) {
  while (list != nullptr) {
    StylePropertyList *next = list->next;
    ImportFree(list->name);
    ImportFree(list->value);
    ImportFree(list);
    list = next;
  }
}

char *RenderStyleProps(const StylePropertyList *list) {
  size_t length = 0;
  for (const StylePropertyList *p = list; p != nullptr; p = p->next) {
    if (length > 0) length += 2;
    length += std::strlen(p->name) + 2 + std::strlen(p->value);
  }
  char *text = static_cast<char *>(ImportAlloc(length + 1));
  if (text == nullptr) return nullptr;
  char *out = text;
  for (const StylePropertyList *p = list; p != nullptr; p = p->next) {
    if (out != text) {
      *out++ = ';';
      *out++ = ' ';
    }
    size_t n = std::strlen(p->name);
    std::memcpy(out, p->name, n);
    out += n;
    *out++ = ':';
    *out++ = ' ';
    n = std::strlen(p->value);
    std::memcpy(out, p->value, n);
    out += n;
  }
  *out = '\0';
  return text;
}

char *MergeStyleProps(const char *first, const char *second) {
  StylePropertyList *list = CreateProps(nullptr, first);
  list = CreateProps(list, second);
  char *text = RenderStyleProps(list);
  FreeStyleProps(list);
  return text;
}

ParsedHTMLAttribute *AddStyleProperty(ParsedHTMLNode *node, const char *declarations) {
  if (node == nullptr || declarations == nullptr) return nullptr;
  // The cached list describes the attribute as it was; it is parsed again on
  // the next look-up.
  FreeStyleProps(node->styleProperties);
  node->styleProperties = nullptr;
  for (ParsedHTMLAttribute *attribute = node->attributes; attribute != nullptr; attribute = attribute->next) {
    if (attribute->name != nullptr && std::strcmp(attribute->name, "style") == 0) {
      char *merged = MergeStyleProps(attribute->value != nullptr ? attribute->value : "", declarations);
      if (merged == nullptr) return nullptr;
      bool set = corvel::SetAttributeValue(node, attribute, merged);
      ImportFree(merged);
      return set ? attribute : nullptr;
    }
  }
  ParsedHTMLAttribute *attribute = corvel::AddNodeAttributeFirst(node, "style", declarations);
  if (attribute != nullptr) attribute->attributeId = static_cast<uint16_t>(TidyAttr_STYLE);
  return attribute;
}

char *FindStyleValueInternal(const StylePropertyList *list, const char *propertyName, const void *) {
  // Every answer, shorthands included, comes from the list: most nodes have none.
  if (propertyName == nullptr || list == nullptr) return nullptr;
  // Every answer comes from an entry whose name starts with the asked
  // name's first letter (the name itself, a shorthand, a part of the same
  // shorthand, or a prefix of a border name): a list without one answers
  // nothing.
  const char first = corvel::AsciiLower(propertyName[0]);
  if (first == '\0') return nullptr;
  const StylePropertyList *entry = list;
  while (entry != nullptr && (entry->name == nullptr || corvel::AsciiLower(entry->name[0]) != first)) {
    entry = entry->next;
  }
  if (entry == nullptr) return nullptr;
  // Names are used up to 119 characters.
  char name[120];
  size_t nameLength = std::strlen(propertyName);
  if (nameLength > sizeof name - 1) nameLength = sizeof name - 1;
  std::memcpy(name, propertyName, nameLength);
  name[nameLength] = '\0';
  if (name[0] == '\0') return nullptr;

  const StylePropertyList *exact = FindNamed(list, name);
  if (exact != nullptr) return ImportStrdup(exact->value);

  size_t dashes = 0;
  size_t firstDash = 0;
  size_t lastDash = 0;
  for (size_t i = 0; i < nameLength; ++i) {
    if (name[i] == '-') {
      if (dashes == 0) firstDash = i;
      lastDash = i;
      ++dashes;
    }
  }
  if (dashes == 0) return nullptr;

  if (dashes >= 2) {
    if (!AsciiStartsWithNoCase(name, "border")) return nullptr;
    return BorderValueTwoDashes(list, name, lastDash);
  }

  const char *suffix = name + firstDash + 1;
  if (AsciiStartsWithNoCase(name, "border")) {
    bool answered = false;
    char *value = BorderValueOneDash(list, name, suffix, &answered);
    if (answered) return value;
  }
  if (AsciiEqualNoCase(name, "background-color")) {
    const StylePropertyList *background = FindNamed(list, "background");
    if (background != nullptr && background->value != nullptr) {
      Words words = SplitWords(background->value);
      if (words.count == 0) return ImportStrdup("");
      return CopyWord(words, 0, 31);
    }
  }
  if (corvel::AsciiEqualNoCaseN(name, "margin", 6) && firstDash == 6) {
    const StylePropertyList *margin = FindNamed(list, "margin");
    if (margin == nullptr || margin->value == nullptr) return nullptr;
    int side = SideOfName(name, "margin");
    if (side < 0) return ImportStrdup("0in");
    return FourValueSide(margin->value, side, 15);
  }
  // A shorthand with both suffix lists: the asked part is looked for under
  // each first suffix in turn (for "border" its sides top, right, bottom,
  // left), when no node of the shorthand itself answered above.
  if (const CSSShorthandRow *row = FindShorthand(name, firstDash); row != nullptr && row->first[0] != nullptr &&
                                                                    row->second[0] != nullptr) {
    if (!ListHas(row->second, suffix)) return nullptr;
    for (const char *const *first = row->first; *first != nullptr; ++first) {
      if ((*first)[0] == '\0') continue;  // the shorthand's own part: the exact look-up above
      char partName[120];
      size_t n = static_cast<size_t>(
          std::snprintf(partName, sizeof partName, "%.*s-%s-%s", static_cast<int>(firstDash), name, *first, suffix));
      if (n >= sizeof partName) continue;
      const StylePropertyList *found = FindNamed(list, partName);
      if (found != nullptr) return ImportStrdup(found->value);
    }
  }
  return nullptr;
}
