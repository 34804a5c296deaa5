#include "import/html_tree_search.h"

#include "import/ascii_text.h"
#include "import/import_memory.h"

using corvel::AsciiEqualNoCase;
using corvel::NodeIsElement;

namespace {

bool IsTextWithText(const ParsedHTMLNode *node) {
  return node->type == kHTMLNodeText && node->start < node->end;
}

bool IsStartTagNamed(const ParsedHTMLNode *node, const char *name) {
  return node->type == kHTMLNodeStartTag && node->element != nullptr && AsciiEqualNoCase(node->element, name);
}

// Visits nodes in the order of the element searches: a sibling chain in
// order, then the children's chain of each of its nodes that has children,
// each such chain searched the same way before the next. Stops at the first
// node for which visit returns true and returns it. Uses the parent links
// instead of recursion.
template <typename Visit>
const ParsedHTMLNode *SearchChains(const ParsedHTMLNode *first, Visit visit) {
  if (first == nullptr) return nullptr;
  for (const ParsedHTMLNode *n = first; n != nullptr; n = n->next) {
    if (visit(n)) return n;
  }
  const ParsedHTMLNode *cursor = first;  // next node whose children are still to be searched
  const ParsedHTMLNode *owner = nullptr;  // node whose children form the chain being searched; null at the top
  for (;;) {
    while (cursor != nullptr && cursor->firstChild == nullptr) cursor = cursor->next;
    if (cursor != nullptr) {
      for (const ParsedHTMLNode *n = cursor->firstChild; n != nullptr; n = n->next) {
        if (visit(n)) return n;
      }
      owner = cursor;
      cursor = cursor->firstChild;
      continue;
    }
    if (owner == nullptr) return nullptr;
    cursor = owner->next;
    owner = owner->parent == first->parent ? nullptr : owner->parent;
  }
}

}  // namespace

ParsedHTMLAttribute *FindAttr(const ParsedHTMLNode *node, const char *name) {
  if (node == nullptr || name == nullptr) return nullptr;
  for (ParsedHTMLAttribute *attribute = node->attributes; attribute != nullptr; attribute = attribute->next) {
    if (attribute->name != nullptr && AsciiEqualNoCase(attribute->name, name)) return attribute;
  }
  return nullptr;
}

char *FindAttrValue(const ParsedHTMLNode *node, const char *name) {
  ParsedHTMLAttribute *attribute = FindAttr(node, name);
  if (attribute == nullptr || attribute->value == nullptr) return nullptr;
  return corvel::ImportStrdup(attribute->value);
}

char *FindAttrValueIncludingParents(const ParsedHTMLNode *node, const char *name, const char *firstAncestor,
                                    const char *secondAncestor) {
  if (node == nullptr) return nullptr;
  char *value = FindAttrValue(node, name);
  if (value != nullptr) return value;
  const ParsedHTMLNode *from = node;
  if (firstAncestor != nullptr) {
    const ParsedHTMLNode *ancestor = node->parent;
    while (ancestor != nullptr && !IsStartTagNamed(ancestor, firstAncestor)) ancestor = ancestor->parent;
    if (ancestor == nullptr) return nullptr;
    value = FindAttrValue(ancestor, name);
    if (value != nullptr) return value;
    from = ancestor;
  }
  if (secondAncestor != nullptr) {
    const ParsedHTMLNode *ancestor = from->parent;
    while (ancestor != nullptr && !IsStartTagNamed(ancestor, secondAncestor)) ancestor = ancestor->parent;
    if (ancestor == nullptr) return nullptr;
    return FindAttrValue(ancestor, name);
  }
  return nullptr;
}

ParsedHTMLNode *FindTextBelow(const ParsedHTMLNode *node, const ParsedHTMLNode *skip) {
  if (node == nullptr) return nullptr;
  // The skip node is passed over where it is met; since a node occurs once in
  // the tree, that is the same as never returning it.
  auto found = [skip](const ParsedHTMLNode *n) { return IsTextWithText(n) && n != skip; };
  if (found(node)) return const_cast<ParsedHTMLNode *>(node);
  // Each "frame" runs over the children of its owner; a child with children
  // opens a frame for its first child (which is examined itself first).
  const ParsedHTMLNode *owner = node;
  const ParsedHTMLNode *current = node->firstChild;
  for (;;) {
    while (current == nullptr) {
      if (owner == node) return nullptr;
      const ParsedHTMLNode *holder = owner->parent;  // the owner is holder's first child
      current = holder->next;
      owner = holder->parent;
    }
    if (found(current)) return const_cast<ParsedHTMLNode *>(current);
    if (current->firstChild != nullptr) {
      const ParsedHTMLNode *firstChild = current->firstChild;
      if (found(firstChild)) return const_cast<ParsedHTMLNode *>(firstChild);
      owner = firstChild;
      current = firstChild->firstChild;
      continue;
    }
    current = current->next;
  }
}

ParsedHTMLNode *FindTagRecursively(const ParsedHTMLNode *first, const char *name, const char *secondName,
                                   const ParsedHTMLNode *startAfter, int *passed) {
  if (name == nullptr) return nullptr;
  int localPassed = 0;
  if (passed == nullptr) passed = &localPassed;
  const ParsedHTMLNode *result = SearchChains(first, [&](const ParsedHTMLNode *n) {
    if (startAfter != nullptr && n == startAfter) {
      *passed = 1;
      return false;
    }
    if (!NodeIsElement(n)) return false;
    bool matches = AsciiEqualNoCase(n->element, name) || (secondName != nullptr && AsciiEqualNoCase(n->element, secondName));
    return matches && (startAfter == nullptr || *passed != 0);
  });
  return const_cast<ParsedHTMLNode *>(result);
}

ParsedHTMLNode *FindTagWithAttributeValue(const HTMLImportState *, const ParsedHTMLNode *first, const char *element,
                                          const char *attribute, const char *value) {
  if (element == nullptr || attribute == nullptr || value == nullptr) return nullptr;
  const ParsedHTMLNode *result = SearchChains(first, [&](const ParsedHTMLNode *n) {
    if (!NodeIsElement(n) || !AsciiEqualNoCase(n->element, element)) return false;
    const ParsedHTMLAttribute *found = FindAttr(n, attribute);
    return found != nullptr && found->value != nullptr && AsciiEqualNoCase(found->value, value);
  });
  return const_cast<ParsedHTMLNode *>(result);
}
