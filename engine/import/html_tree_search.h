// Searches of the parsed HTML tree: attributes by name, an attribute looked
// up on the ancestors, the first text below a node, an element by name or by
// attribute value. Names compare without regard to case. The searches change
// nothing in the tree; the texts they return are copies from the import's
// heap that the caller frees with corvel::ImportFree.
#pragma once

#include <cstdint>

#include "import/parsed_html_tree.h"

struct HTMLImportState;

// The node's first attribute of that name, or null.
ParsedHTMLAttribute *FindAttr(const ParsedHTMLNode *node, const char *name);

// A copy of the value of the node's first attribute of that name; null when
// there is none, the attribute has no value or memory runs out.
char *FindAttrValue(const ParsedHTMLNode *node, const char *name);

// The value found on the node; else, when firstAncestor is given, on the
// nearest ancestor start tag of that name; else, when secondAncestor is given,
// on the nearest start tag of that name above the first one (above the node
// when no first name is given). Null when an ancestor is missing or holds no
// such attribute.
char *FindAttrValueIncludingParents(const ParsedHTMLNode *node, const char *name, const char *firstAncestor,
                                    const char *secondAncestor);

// A text node with text: the node itself, or one of its children in order,
// where a child with children is searched the same way from its first child
// (that first child and its own children; the first child's later siblings
// are not examined). The node to skip, when met, is passed over once at its
// level. Null when there is none.
ParsedHTMLNode *FindTextBelow(const ParsedHTMLNode *node, const ParsedHTMLNode *skip);

// An element named name or secondName among the sibling chain that starts at
// first: first the chain in order, then, for each node of the chain with
// children, the same search in its children's chain. With startAfter, matches
// are passed over until startAfter itself is met (which sets *passed); the
// next match is the result. The caller sets *passed to 0.
ParsedHTMLNode *FindTagRecursively(const ParsedHTMLNode *first, const char *name, const char *secondName,
                                   const ParsedHTMLNode *startAfter, int *passed);

// In the order of FindTagRecursively, the first element of that name whose
// attribute has the given value (compared without regard to case). The
// import state is not read.
ParsedHTMLNode *FindTagWithAttributeValue(const HTMLImportState *state, const ParsedHTMLNode *first,
                                          const char *element, const char *attribute, const char *value);
