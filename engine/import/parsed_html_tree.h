// The HTML import's own tree. The HTML parser builds and repairs a tree of
// its own that cannot be edited; the loader copies it into these nodes, and
// the clean-ups, the CSS look-ups and the walk all work on this copy. Nodes,
// attributes and texts belong to the ParsedHTMLDocument that holds the root;
// the loader takes the nodes, their names and attributes from the document's
// arena, so that they go with the document in a few large blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "import/ascii_text.h"

class CDRecordNode;
struct StylePropertyList;
struct ParsedHTMLArena;

// Node types, numbered as the parser numbers them. The walk distinguishes
// comments, processing instructions, text, start tags and empty-element tags.
enum ParsedHTMLNodeType : uint16_t {
  kHTMLNodeRoot = 0,
  kHTMLNodeDocType = 1,
  kHTMLNodeComment = 2,
  kHTMLNodeProcIns = 3,
  kHTMLNodeText = 4,
  kHTMLNodeStartTag = 5,
  kHTMLNodeEndTag = 6,
  kHTMLNodeStartEndTag = 7,
  kHTMLNodeCData = 8,
  kHTMLNodeSection = 9,
  kHTMLNodeAsp = 10,
  kHTMLNodeJste = 11,
  kHTMLNodePhp = 12,
  kHTMLNodeXmlDecl = 13,
};

struct ParsedHTMLAttribute {
  ParsedHTMLAttribute *next;
  // The parser's attribute definition (its attribute id); 0 when unknown.
  uint16_t attributeId;
  char *name;   // owned (by the node's arena when it has one)
  char *value;  // owned likewise; null for an attribute written without a value
};

struct ParsedHTMLNode {
  ParsedHTMLNode *parent;
  ParsedHTMLNode *previous;
  ParsedHTMLNode *next;
  ParsedHTMLNode *firstChild;
  ParsedHTMLNode *lastChild;
  // The node's style attribute parsed on the first style look-up; owned by
  // the node and freed with it.
  StylePropertyList *styleProperties;
  ParsedHTMLAttribute *attributes;  // owned list, in source order
  char *element;                    // owned element name; null for text and other non-elements
  // The node's stretch of the document's text buffer. For text, comments and
  // the other text-bearing nodes it is their text (UTF-8, NUL after it); for
  // an element it spans the texts of its descendants.
  size_t start;
  size_t end;
  uint16_t type;           // ParsedHTMLNodeType
  uint16_t tagId;          // the parser's tag definition (its tag id); 0 for none or unknown
  uint16_t previousTagId;  // the tag definition before a rename; the parser does not expose it: 0
  bool closed;             // the parser does not expose these three flags: always false
  bool implicit;
  bool lineBreak;
  // The text record generated for this node on its own
  // (RecurseOnHTMLCreatingInitialRecords); owned by the node, freed with it.
  CDRecordNode *textRecord;
  // The arena the node, its element name and its attributes come from; null
  // for a node of the heap, whose parts are freed one by one.
  ParsedHTMLArena *arena;
};

// One parsed document: the tree, the text buffer its positions index and the
// parser's counts. Created by the loader, freed with FreeParsedHTMLDocument.
struct ParsedHTMLDocument {
  ParsedHTMLNode *root;  // owned; type kHTMLNodeRoot
  // The blocks the loader's nodes come from, released with the document
  // (after the nodes, whose style lists and text records are of the heap).
  ParsedHTMLArena *arena;
  char *text;            // owned text buffer
  size_t textLength;
  size_t textCapacity;
  // The parser's totals of this load: errors stop the walk and make the import
  // fail, warnings do not.
  uint32_t errorCount;
  uint32_t warningCount;
  // Errors the lexer counted; with XML input they are not added to the totals
  // but still keep the tree from being walked.
  uint32_t lexerErrorCount;
  bool markup;    // off when the option word "errors" was given: the tree is not walked
  bool inputXml;  // the input was parsed as XML
  uint8_t encoding;  // HTMLCharEncoding the input was read with
  // Start tags the input source left out to keep the nesting bounded.
  uint32_t droppedTags;
  // Attributes it left out past the bound of one element.
  uint32_t droppedAttributes;
  // The parser's first error, for the log line of a refused document.
  char parserMessage[256];
};

namespace corvel {

// The deepest level the copied tree reaches: the parser's tree is copied
// level by level and anything deeper is attached at this level, so that
// every walk over the tree, recursive or not, has a known bound.
constexpr int kMaxParsedTreeDepth = 512;

// An empty arena, and its release with every block it handed out; null
// when memory runs out.
ParsedHTMLArena *NewParsedHTMLArena();
void FreeParsedHTMLArena(ParsedHTMLArena *arena);

// A new, zero-filled, unlinked node of the heap, or of the arena when one is
// given (the node's names and attributes then come from it too, and go only
// with the arena); null when memory runs out.
ParsedHTMLNode *NewParsedHTMLNode(uint16_t type);
ParsedHTMLNode *NewParsedHTMLNode(ParsedHTMLArena *arena, uint16_t type);

// A number that changes whenever a node is made, freed, moved or renamed,
// or a class attribute is set or removed in this thread: what is kept about
// nodes between calls (the CSS rule index's answers) holds only while it
// stays the same. A tree is built, changed and freed by one import, in one
// thread.
uint64_t ParsedTreeShape();

// Replaces the node's element name by a copy of name; false when memory runs out.
bool SetNodeElement(ParsedHTMLNode *node, const char *name);

// Replaces an attribute's value by a copy of value (may be null); false when
// memory runs out.
bool SetAttributeValue(ParsedHTMLNode *node, ParsedHTMLAttribute *attribute, const char *value);

// A new attribute (copies of name and value, value may be null) linked at the
// end, or at the head with AddNodeAttributeFirst; null when memory runs out.
ParsedHTMLAttribute *AddNodeAttribute(ParsedHTMLNode *node, const char *name, const char *value);
ParsedHTMLAttribute *AddNodeAttributeFirst(ParsedHTMLNode *node, const char *name, const char *value);

// Unlinks and frees one attribute of the node.
void RemoveNodeAttribute(ParsedHTMLNode *node, ParsedHTMLAttribute *attribute);

// Links child as the last child of parent (child must be unlinked).
void AppendChildNode(ParsedHTMLNode *parent, ParsedHTMLNode *child);

// Takes the node out of its parent and sibling chain; its children stay with it.
void UnlinkNode(ParsedHTMLNode *node);

// Puts the node's children in its place among its siblings, in their order,
// then frees the node. Returns the first of those children, or, when the node
// had none, the node's next sibling.
ParsedHTMLNode *ReplaceNodeByChildren(ParsedHTMLNode *node);

// Unlinks the node and frees it with everything below it (without recursion).
void FreeParsedHTMLNode(ParsedHTMLNode *node);

void FreeParsedHTMLDocument(ParsedHTMLDocument *document);

// Frees the document's tree, arena and text buffer once the walk is done;
// the parser's counts and message stay.
void ReleaseParsedHTMLTree(ParsedHTMLDocument *document);

// Appends bytes and a NUL to the document's text buffer and gives the
// stretch they occupy; false when memory runs out.
bool AppendDocumentText(ParsedHTMLDocument *document, const char *bytes, size_t length, size_t *start,
                        size_t *end);

// The node's text stretch (not NUL-terminated for elements); empty for a
// stretch outside the buffer.
const char *NodeText(const ParsedHTMLDocument *document, const ParsedHTMLNode *node, size_t *length);

// A start tag or empty-element tag with a name. (Inline: the walk asks
// these for every ancestor of every text.)
inline bool NodeIsElement(const ParsedHTMLNode *node) {
  return node != nullptr && node->element != nullptr &&
         (node->type == kHTMLNodeStartTag || node->type == kHTMLNodeStartEndTag);
}

// An element whose name equals name without regard to case.
inline bool NodeIsNamed(const ParsedHTMLNode *node, const char *name) {
  return NodeIsElement(node) && AsciiEqualNoCase(node->element, name);
}

}  // namespace corvel
