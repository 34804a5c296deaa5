// CSS property look-ups of the HTML import: the value of a property for a
// node of the parsed tree, first from the node's own style attribute, then
// from the rules of the two rule lists. Every value returned is a new text
// from the import's heap that the caller frees with corvel::ImportFree; null
// means "not found". Nodes and rules cache their parsed declarations, hence
// the non-const arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "import/css_rules.h"
#include "import/parsed_html_tree.h"

// What StyleAttrElem found.
enum StyleAttrElemKind : uint16_t {
  kStyleFoundNothing = 0,
  kStyleFoundProperty = 1,
  kStyleFoundAttribute = 2,
  kStyleFoundElement1 = 3,
  kStyleFoundElement2 = 4,
  kStyleFoundElement3 = 5,
};

// The node's own style attribute (parsed once and cached on the node), else
// the rule lists (when either is given). Null for no node or an empty name.
char *FindStyleValue(ParsedHTMLNode *node, const char *propertyName, CSSRule *firstRules, CSSRule *secondRules);

// Look-ups of several properties at one node, each answered as
// FindStyleValue answers it: the node's style attribute and the rules that
// apply to its element are found once, at the first look-up that needs
// them, and found again when the rule list's index no longer holds them
// (look-ups at other nodes replaced them, rules were appended or the tree
// changed shape).
class NodeStyleValues {
 public:
  NodeStyleValues(ParsedHTMLNode *node, CSSRule *firstRules, CSSRule *secondRules)
      : node_(node), firstRules_(firstRules), secondRules_(secondRules) {}
  char *Find(const char *propertyName);

 private:
  ParsedHTMLNode *node_;
  CSSRule *firstRules_;
  CSSRule *secondRules_;
  bool listKnown_ = false;
  bool rulesKnown_ = false;
  const StylePropertyList *list_ = nullptr;
  ParsedHTMLNode *element_ = nullptr;  // the node or its nearest element ancestor
  // With one rule list, the rules that apply to the element, strict
  // matching first; null where the lists are searched one by one.
  const std::vector<CSSRule *> *applying_ = nullptr;
  CSSRule *applyingList_ = nullptr;  // the list whose index gave applying_
  uint64_t generation_ = 0;              // of that index when it gave them
  uint64_t shape_ = 0;                   // ParsedTreeShape then
};

// The value read as a decimal integer (leading white space and one sign
// allowed; 0 when no digit follows), or defaultValue when there is no value;
// 0 for no node or an empty name.
int32_t FindStyleInt(ParsedHTMLNode *node, const char *propertyName, CSSRule *firstRules, CSSRule *secondRules,
                     int32_t defaultValue);

// Walks from the node up to the root and returns, at the first node where
// one is found: the CSS property (kind 1), the attribute (kind 2), or a copy
// of element1, element2 or element3 when the node has that name (kinds 3 to
// 5). Null with kind 0 when nothing is found. Any of the names may be null.
// The eighth argument is not read.
char *StyleAttrElem(ParsedHTMLNode *node, const char *propertyName, const char *attributeName,
                    const char *element1, const char *element2, const char *element3, uint16_t *kind,
                    const void *unused, CSSRule *firstRules, CSSRule *secondRules);

// One StyleAttrElem look-up of several made from the same node: its names
// on the way in, its result (owned by the caller) and kind on the way out.
struct StyleAttrQuery {
  const char *propertyName;
  const char *attributeName;
  const char *element1;
  const char *element2;
  const char *element3;
  char *result;
  uint16_t kind;
};

// The queries answered as StyleAttrElem answers each of them, in one walk up
// the ancestors.
void StyleAttrElemMany(ParsedHTMLNode *node, StyleAttrQuery *queries, size_t count, CSSRule *firstRules,
                       CSSRule *secondRules);

// The value from the rules that apply to the node's nearest element: the
// first applying rule in source order that defines the property, the first
// list before the second, strict matching before relaxed matching.
char *FindStyleValueFromCSSRules(ParsedHTMLNode *node, const char *propertyName, CSSRule *firstRules,
                                 CSSRule *secondRules);

// For each name of the null-terminated array that has a value for the node,
// appends name=<quote>value<quote> and a blank to the NUL-terminated output
// (capacity bytes in all). The quote is the apostrophe, else the double
// quote, else '|', else '~', whichever the value does not hold; a value that
// holds all four, or an entry that does not fit, is left out. Returns the
// number of entries appended.
int CreatePropertiesStringFromArgs(ParsedHTMLNode *node, const char *const *propertyNames, CSSRule *firstRules,
                                   CSSRule *secondRules, char *output, size_t capacity);

namespace corvel {

// 1 when CSS positions the node (a z-index other than 999, or any of
// position, left, top, bottom, right), else 0.
int HasLayerStyle(ParsedHTMLNode *node, CSSRule *firstRules, CSSRule *secondRules);

// The engine debug level the look-ups trace at (they log above 3). The walk
// sets it when it re-reads the level.
void SetStyleTraceLevel(int level);

}  // namespace corvel
