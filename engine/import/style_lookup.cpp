/*
 * Finds CSS property values for nodes of the parsed HTML tree. The node's own style attribute is
 * read first; it is parsed once and kept on the node. After that come up to two CSS rule lists,
 * where the first applying rule that defines the property wins. Each list keeps a CSSRuleIndex on
 * its first rule that names the applying rules; when the index cannot be allocated, every rule is
 * tested. NodeStyleValues keeps one node's style list and applying rules across several properties
 * and asks the index again when the index generation or ParsedTreeShape changes. StyleAttrElem and
 * StyleAttrElemMany climb through the ancestors looking for a property, an attribute or an element
 * name. At trace levels above 3 every path falls back to single look-ups that log their steps.
 */
#include "import/style_lookup.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "corvel/choose_delimiter.h"
#include "foundation/format_text.h"
#include "import/ascii_text.h"
#include "import/css_rule_index.h"
#include "import/html_tree_search.h"
#include "import/import_memory.h"
#include "import/style_properties.h"
#include "notes_standin.h"

using corvel::AsciiEqualNoCase;
using corvel::ImportFree;

namespace corvel {
namespace {
// Set with the import's debug level, for the thread's import.
thread_local int t_traceLevel = 0;
}  // namespace

// The level is thread_local, so each thread's import traces at its own level.
void SetStyleTraceLevel(int level) { t_traceLevel = level; }

}  // namespace corvel

namespace {

bool Tracing() { return corvel::t_traceLevel > 3; }

// The node's style attribute, parsed on first use and kept on the node.
const StylePropertyList *NodeStyleList(ParsedHTMLNode *node) {
  // A node without a style attribute keeps a null list, so the attribute is searched for again on
  // each call.
  if (node->styleProperties == nullptr) {
    const ParsedHTMLAttribute *style = FindAttr(node, "style");
    if (style != nullptr && style->value != nullptr) node->styleProperties = CreateProps(nullptr, style->value);
  }
  return node->styleProperties;
}

// The value of the property in the rule's declarations, parsed on first use.
char *RuleValue(CSSRule *rule, const char *name) {
  // The declarations are parsed on the first look-up and kept on the rule.
  if (rule->declarationText == nullptr) return nullptr;
  if (rule->declarations == nullptr) rule->declarations = CreateProps(nullptr, rule->declarationText);
  return FindStyleValueInternal(rule->declarations, name, nullptr);
}

// The first rule of the list that applies to the element and defines the
// property decides. The list's index (kept on its first rule) names the
// rules that apply; without one (memory ran out) every rule is tried.
char *LookInRules(CSSRule *rules, ParsedHTMLNode *element, const char *name, int relaxed) {
  if (rules == nullptr) return nullptr;
  // The index is created on first use. When the allocation fails, later calls try again, and this
  // call tests every rule with AppliesTo in the given mode.
  if (rules->index == nullptr) rules->index = new (std::nothrow) corvel::CSSRuleIndex();
  const std::vector<CSSRule *> *applying = rules->index != nullptr ? rules->index->Applying(rules, element, relaxed)
                                                                     : nullptr;
  if (applying != nullptr) {
    for (CSSRule *rule : *applying) {
      if (char *value = RuleValue(rule, name)) return value;
    }
    return nullptr;
  }
  for (CSSRule *rule = rules; rule != nullptr; rule = rule->next) {
    if (rule->AppliesTo(element, relaxed) == 0) continue;
    if (char *value = RuleValue(rule, name)) return value;
  }
  return nullptr;
}

// The rule list of a look-up when only one of the two is given.
CSSRule *OnlyList(CSSRule *firstRules, CSSRule *secondRules) {
  // (A, null) gives A and (null, B) gives B. (A, B) and (null, null) give null, which sends the
  // caller to ValueFromEachList.
  return secondRules == nullptr ? firstRules : firstRules == nullptr ? secondRules : nullptr;
}

// The rules of the list that apply to the element, strict matching first;
// null when memory ran out.
const std::vector<CSSRule *> *ApplyingRules(CSSRule *list, const ParsedHTMLNode *element) {
  // A single list answers both matching modes in one ordered list: strict matches first, then
  // relaxed ones.
  if (list->index == nullptr) list->index = new (std::nothrow) corvel::CSSRuleIndex();
  return list->index != nullptr ? list->index->ApplyingStrictThenRelaxed(list, element) : nullptr;
}

char *FirstRuleValue(const std::vector<CSSRule *> &applying, const char *name) {
  for (CSSRule *rule : applying) {
    if (char *value = RuleValue(rule, name)) return value;
  }
  return nullptr;
}

// Both lists, or one whose rules could not be filed: each list in each
// matching mode in turn.
char *ValueFromEachList(ParsedHTMLNode *element, const char *name, CSSRule *firstRules, CSSRule *secondRules) {
  // The order is strict in the first list, strict in the second, then relaxed in the first and
  // relaxed in the second. A strict match in the second list therefore beats a relaxed match in
  // the first.
  for (int relaxed = 0; relaxed <= 1; ++relaxed) {
    char *value = LookInRules(firstRules, element, name, relaxed);
    if (value == nullptr) value = LookInRules(secondRules, element, name, relaxed);
    if (value != nullptr) return value;
  }
  return nullptr;
}

char *LookUp(ParsedHTMLNode *node, const char *name, CSSRule *firstRules, CSSRule *secondRules) {
  if (!Tracing()) return NodeStyleValues(node, firstRules, secondRules).Find(name);
  if (Tracing()) NotesLogMessage("FindStyleValue: about to look internal for propname=%s", 0, name);
  char *value = FindStyleValueInternal(NodeStyleList(node), name, nullptr);
  if (Tracing()) NotesLogMessage("FindStyleValue: finished looking internally for propname=%s", 0, name);
  // The style attribute wins over the rules. Without rule lists the look-up ends here.
  if (value != nullptr || (firstRules == nullptr && secondRules == nullptr)) return value;
  return FindStyleValueFromCSSRules(node, name, firstRules, secondRules);
}

}  // namespace

// Rules match elements, so a text or other non-element node climbs to its nearest element. Without
// an element ancestor the result is null.
char *FindStyleValueFromCSSRules(ParsedHTMLNode *node, const char *propertyName, CSSRule *firstRules,
                                 CSSRule *secondRules) {
  if (propertyName == nullptr) return nullptr;
  if (Tracing()) NotesLogMessage("FindStyleValueFromCSSRules propname=%s", 0, propertyName);
  ParsedHTMLNode *element = node;
  while (element != nullptr && !corvel::NodeIsElement(element)) element = element->parent;
  if (element == nullptr) return nullptr;
  CSSRule *only = OnlyList(firstRules, secondRules);
  const std::vector<CSSRule *> *applying = only != nullptr ? ApplyingRules(only, element) : nullptr;
  if (applying != nullptr) return FirstRuleValue(*applying, propertyName);
  return ValueFromEachList(element, propertyName, firstRules, secondRules);
}

// With tracing on, the uncached FindStyleValue is used so its log lines appear.
char *NodeStyleValues::Find(const char *propertyName) {
  if (Tracing()) return FindStyleValue(node_, propertyName, firstRules_, secondRules_);
  if (node_ == nullptr || propertyName == nullptr || propertyName[0] == '\0') return nullptr;
  if (!listKnown_) {
    list_ = NodeStyleList(node_);
    listKnown_ = true;
  }
  char *value = FindStyleValueInternal(list_, propertyName, nullptr);
  if (value != nullptr || (firstRules_ == nullptr && secondRules_ == nullptr)) return value;
  if (!rulesKnown_) {
    element_ = node_;
    while (element_ != nullptr && !corvel::NodeIsElement(element_)) element_ = element_->parent;
    applyingList_ = element_ != nullptr ? OnlyList(firstRules_, secondRules_) : nullptr;
    rulesKnown_ = true;
  }
  // applying_ is set only after the index existed, so the index is dereferenced only when
  // applying_ is non-null. The answer is fetched again once the index generation or
  // ParsedTreeShape has moved.
  if (applyingList_ != nullptr &&
      (applying_ == nullptr || !applyingList_->index->StillHolds(generation_, shape_))) {
    applying_ = ApplyingRules(applyingList_, element_);
    if (applying_ != nullptr) {
      generation_ = applyingList_->index->Generation();
      shape_ = corvel::ParsedTreeShape();
    }
  }
  // applyingList_ is null whenever element_ is, so the check can come after the refresh.
  if (element_ == nullptr) return nullptr;
  if (applying_ != nullptr) return FirstRuleValue(*applying_, propertyName);
  return ValueFromEachList(element_, propertyName, firstRules_, secondRules_);
}

char *FindStyleValue(ParsedHTMLNode *node, const char *propertyName, CSSRule *firstRules, CSSRule *secondRules) {
  if (node == nullptr || propertyName == nullptr || propertyName[0] == '\0') return nullptr;
  if (Tracing()) NotesLogMessage("FindStyleValue: propname=%s", 0, propertyName);
  return LookUp(node, propertyName, firstRules, secondRules);
}

int32_t FindStyleInt(ParsedHTMLNode *node, const char *propertyName, CSSRule *firstRules, CSSRule *secondRules,
                     int32_t defaultValue) {
  // Bad arguments give 0, while an absent property gives defaultValue. The found string is freed
  // here.
  if (node == nullptr || propertyName == nullptr || propertyName[0] == '\0') return 0;
  char *value = LookUp(node, propertyName, firstRules, secondRules);
  if (value == nullptr) return defaultValue;
  int32_t number = corvel::LeadingWhole(value);
  ImportFree(value);
  return number;
}

char *StyleAttrElem(ParsedHTMLNode *node, const char *propertyName, const char *attributeName,
                    const char *element1, const char *element2, const char *element3, uint16_t *kind,
                    const void *, CSSRule *firstRules, CSSRule *secondRules) {
  uint16_t found = kStyleFoundNothing;
  char *result = nullptr;
  if (Tracing()) {
    NotesLogMessage("StyleAttrElem: propname=%s  attrname=%s", 0, propertyName != nullptr ? propertyName : "(null)",
                    attributeName != nullptr ? attributeName : "(null)");
  }
  // At each ancestor the order is property, then attribute, then the element names, and the first
  // find ends the climb. A property on a parent therefore beats an attribute on a grandparent. An
  // element match returns a copy of the matched name, with kind set to kStyleFoundElement1 plus
  // its position.
  for (ParsedHTMLNode *n = node; n != nullptr && found == kStyleFoundNothing; n = n->parent) {
    if (Tracing() && n->element != nullptr) NotesLogMessage("StyleAttrElem: node_->element=%s", 0, n->element);
    if (propertyName != nullptr && (result = FindStyleValue(n, propertyName, firstRules, secondRules)) != nullptr) {
      found = kStyleFoundProperty;
      if (Tracing()) NotesLogMessage("StyleAttrElem: found propname with value=%s", 0, result);
      break;
    }
    if (attributeName != nullptr && (result = FindAttrValue(n, attributeName)) != nullptr) {
      found = kStyleFoundAttribute;
      if (Tracing()) NotesLogMessage("StyleAttrElem: found attribute with value=%s", 0, result);
      break;
    }
    if (n->element == nullptr) continue;
    const char *names[3] = {element1, element2, element3};
    for (int i = 0; i < 3; ++i) {
      if (names[i] != nullptr && AsciiEqualNoCase(n->element, names[i])) {
        result = corvel::ImportStrdup(names[i]);
        found = static_cast<uint16_t>(kStyleFoundElement1 + i);
        break;
      }
    }
  }
  if (result == nullptr) found = kStyleFoundNothing;
  if (kind != nullptr) *kind = found;
  return result;
}

namespace {

// One node's part of a look-up: true when the look-up ends at this node,
// with *result and *found set as StyleAttrElem sets them there.
bool StyleAttrElemAt(ParsedHTMLNode *n, const StyleAttrQuery &query, NodeStyleValues *styles, char **result,
                     uint16_t *found) {
  if (query.propertyName != nullptr && (*result = styles->Find(query.propertyName)) != nullptr) {
    *found = kStyleFoundProperty;
    return true;
  }
  if (query.attributeName != nullptr && (*result = FindAttrValue(n, query.attributeName)) != nullptr) {
    *found = kStyleFoundAttribute;
    return true;
  }
  if (n->element == nullptr) return false;
  const char *names[3] = {query.element1, query.element2, query.element3};
  for (int i = 0; i < 3; ++i) {
    if (names[i] != nullptr && AsciiEqualNoCase(n->element, names[i])) {
      *result = corvel::ImportStrdup(names[i]);
      *found = static_cast<uint16_t>(kStyleFoundElement1 + i);
      return true;
    }
  }
  return false;
}

}  // namespace

void StyleAttrElemMany(ParsedHTMLNode *node, StyleAttrQuery *queries, size_t count, CSSRule *firstRules,
                       CSSRule *secondRules) {
  if (Tracing()) {
    // Each look-up on its own, so that the trace reads as for single ones.
    for (size_t i = 0; i < count; ++i) {
      StyleAttrQuery &q = queries[i];
      q.result = StyleAttrElem(node, q.propertyName, q.attributeName, q.element1, q.element2, q.element3, &q.kind,
                               nullptr, firstRules, secondRules);
    }
    return;
  }
  // Each look-up stops at its own first find; the others go on upwards.
  constexpr size_t kMaxQueries = 16;
  // done is a fixed array of 16, so queries past 16 are handled by recursive calls in chunks of
  // 16.
  if (count > kMaxQueries) {
    StyleAttrElemMany(node, queries + kMaxQueries, count - kMaxQueries, firstRules, secondRules);
    count = kMaxQueries;
  }
  bool done[kMaxQueries] = {};
  for (size_t i = 0; i < count; ++i) {
    queries[i].result = nullptr;
    queries[i].kind = kStyleFoundNothing;
  }
  // Most nodes on the way have no attributes and match no name: such a node
  // is passed at once when no look-up can find a property there and the
  // first letter of its element starts none of the names.
  bool propertiesPossible = false;
  bool anyName = false;
  bool otherFirst = false;  // a name that starts with something else than a letter
  uint32_t letters = 0;
  // letters gets one bit per lowercase first letter of the element names. Names "b" and "strong"
  // set bits 1 and 18.
  for (size_t i = 0; i < count; ++i) {
    const StyleAttrQuery &q = queries[i];
    if (q.propertyName != nullptr && (firstRules != nullptr || secondRules != nullptr)) propertiesPossible = true;
    for (const char *name : {q.element1, q.element2, q.element3}) {
      if (name == nullptr) continue;
      anyName = true;
      char first = corvel::AsciiLower(name[0]);
      if (first >= 'a' && first <= 'z') {
        letters |= uint32_t{1} << (first - 'a');
      } else {
        otherFirst = true;
      }
    }
  }
  // Skipping is allowed only when no query can find a property through rules and every name starts
  // with a letter. A bare node has no attributes, so no attribute or style attribute can match
  // there.
  const bool skipping = !propertiesPossible && !otherFirst;
  size_t open = count;
  for (ParsedHTMLNode *n = node; n != nullptr && open > 0; n = n->parent) {
    const bool bare = skipping && n->attributes == nullptr && n->styleProperties == nullptr;
    if (bare) {
      // A bare node is passed over when it has no element name, when no names are asked for, or
      // when its first letter is outside the mask.
      if (n->element == nullptr || !anyName) continue;
      char first = corvel::AsciiLower(n->element[0]);
      if (first < 'a' || first > 'z' || (letters & (uint32_t{1} << (first - 'a'))) == 0) continue;
    }
    // One NodeStyleValues is shared by all queries at this node, so the style list and applying
    // rules are computed once per node.
    NodeStyleValues styles(n, firstRules, secondRules);
    for (size_t i = 0; i < count; ++i) {
      // On a bare node only the element names can match.
      if (bare && queries[i].element1 == nullptr && queries[i].element2 == nullptr && queries[i].element3 == nullptr) {
        continue;
      }
      if (done[i]) continue;
      StyleAttrQuery &q = queries[i];
      if (StyleAttrElemAt(n, q, &styles, &q.result, &q.kind)) {
        done[i] = true;
        --open;
      }
    }
  }
  for (size_t i = 0; i < count; ++i) {
    if (queries[i].result == nullptr) queries[i].kind = kStyleFoundNothing;
  }
}

// Appends entries of the form name=QvalueQ plus a blank after whatever text output already holds,
// and returns how many were added. For "color" and "red" with '"' as the quote, the entry is
// color="red" plus a blank: 5 + 3 + 4 = 12 bytes. An entry is written only when a NUL still fits
// after it. A value for which ChooseDelimiter returns '\0' is skipped.
int CreatePropertiesStringFromArgs(ParsedHTMLNode *node, const char *const *propertyNames, CSSRule *firstRules,
                                   CSSRule *secondRules, char *output, size_t capacity) {
  if (propertyNames == nullptr || output == nullptr || capacity == 0) return 0;
  size_t used = strnlen(output, capacity);
  if (used >= capacity) return 0;
  int written = 0;
  for (const char *const *name = propertyNames; *name != nullptr; ++name) {
    char *value = FindStyleValue(node, *name, firstRules, secondRules);
    if (value == nullptr) continue;
    size_t nameLength = std::strlen(*name);
    size_t valueLength = std::strlen(value);
    const char quote = ChooseDelimiter(value, valueLength);
    size_t entryLength = nameLength + valueLength + 4;  // '=', two quotes, blank
    if (quote != '\0' && used + entryLength < capacity) {
      char *out = output + used;
      std::memcpy(out, *name, nameLength);
      out += nameLength;
      *out++ = '=';
      *out++ = quote;
      std::memcpy(out, value, valueLength);
      out += valueLength;
      *out++ = quote;
      *out++ = ' ';
      *out = '\0';
      used += entryLength;
      ++written;
    }
    ImportFree(value);
  }
  return written;
}

namespace corvel {

// The default 999 marks an absent z-index, so any other z-index value counts as a layer. Failing
// that, any value for position, left, top, bottom or right counts.
int HasLayerStyle(ParsedHTMLNode *node, CSSRule *firstRules, CSSRule *secondRules) {
  if (node == nullptr) return 0;
  if (FindStyleInt(node, "z-index", firstRules, secondRules, 999) != 999) return 1;
  for (const char *name : {"position", "left", "top", "bottom", "right"}) {
    char *value = FindStyleValue(node, name, firstRules, secondRules);
    if (value != nullptr) {
      ImportFree(value);
      return 1;
    }
  }
  return 0;
}

}  // namespace corvel
