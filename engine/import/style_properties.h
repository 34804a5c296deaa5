// Lists of CSS declarations: a node's style attribute or a rule's
// declarations, parsed once and kept sorted by name. Every list, and every
// text these routines return, comes from the import's heap (import_memory.h);
// the caller of a routine that returns a text frees it with ImportFree.
#pragma once

#include <cstddef>

struct ParsedHTMLNode;
struct ParsedHTMLAttribute;

// One declaration. The list is sorted by name in ascending byte order,
// compared with case and with bytes taken as signed, and holds each name
// once: inserting a name again keeps the value already there.
struct StylePropertyList {
  char *name;   // as written, trailing white space removed; owned
  char *value;  // leading white space removed, trailing kept; owned
  StylePropertyList *next;
};

// Parses declarations ("name: value; ...") and inserts each into list;
// returns the list. A failed allocation leaves out the declarations not yet
// inserted.
StylePropertyList *CreateProps(StylePropertyList *list, const char *declarations);

// Inserts copies of name and value in name order unless the name is present.
StylePropertyList *InsertStyleProp(StylePropertyList *list, const char *name, const char *value);

void FreeStyleProps(StylePropertyList *list);

// "name: value; name: value" in list order; null when memory runs out.
char *RenderStyleProps(const StylePropertyList *list);

// The declarations of both texts as one text; on a name in both, the first
// text's value wins. Null when memory runs out.
char *MergeStyleProps(const char *first, const char *second);

// Merges the declarations into the node's style attribute (a property the
// node already has keeps its value), or adds a style attribute at the head of
// the node's attributes. Returns the attribute, null when memory runs out.
ParsedHTMLAttribute *AddStyleProperty(ParsedHTMLNode *node, const char *declarations);

// The value of one property from one list, with the shorthand rules of
// border, margin and background; a new text, or null when not found. The
// third argument is not read.
char *FindStyleValueInternal(const StylePropertyList *list, const char *propertyName, const void *unused);
