#include "import/parsed_html_tree.h"

#include <cstring>

#include "corvel/body_context.h"
#include "import/ascii_text.h"
#include "import/import_memory.h"
#include "import/style_properties.h"

namespace corvel {

ParsedHTMLNode *NewParsedHTMLNode(uint16_t type) {
  auto *node = static_cast<ParsedHTMLNode *>(ImportCalloc(1, sizeof(ParsedHTMLNode)));
  if (node != nullptr) node->type = type;
  return node;
}

bool SetNodeElement(ParsedHTMLNode *node, const char *name) {
  char *copy = ImportStrdup(name);
  if (copy == nullptr) return false;
  ImportFree(node->element);
  node->element = copy;
  return true;
}

namespace {

ParsedHTMLAttribute *NewAttribute(const char *name, const char *value) {
  auto *attribute = static_cast<ParsedHTMLAttribute *>(ImportCalloc(1, sizeof(ParsedHTMLAttribute)));
  if (attribute == nullptr) return nullptr;
  attribute->name = ImportStrdup(name != nullptr ? name : "");
  attribute->value = value != nullptr ? ImportStrdup(value) : nullptr;
  if (attribute->name == nullptr || (value != nullptr && attribute->value == nullptr)) {
    ImportFree(attribute->name);
    ImportFree(attribute->value);
    ImportFree(attribute);
    return nullptr;
  }
  return attribute;
}

void FreeAttribute(ParsedHTMLAttribute *attribute) {
  ImportFree(attribute->name);
  ImportFree(attribute->value);
  ImportFree(attribute);
}

// Frees one node's own data; its children must already be gone.
void FreeNodeData(ParsedHTMLNode *node) {
  ParsedHTMLAttribute *attribute = node->attributes;
  while (attribute != nullptr) {
    ParsedHTMLAttribute *next = attribute->next;
    FreeAttribute(attribute);
    attribute = next;
  }
  FreeStyleProps(node->styleProperties);
  corvel::FreeRecordNode(node->textRecord);
  ImportFree(node->element);
  ImportFree(node);
}

}  // namespace

ParsedHTMLAttribute *AddNodeAttribute(ParsedHTMLNode *node, const char *name, const char *value) {
  ParsedHTMLAttribute *attribute = NewAttribute(name, value);
  if (attribute == nullptr) return nullptr;
  ParsedHTMLAttribute **link = &node->attributes;
  while (*link != nullptr) link = &(*link)->next;
  *link = attribute;
  return attribute;
}

ParsedHTMLAttribute *AddNodeAttributeFirst(ParsedHTMLNode *node, const char *name, const char *value) {
  ParsedHTMLAttribute *attribute = NewAttribute(name, value);
  if (attribute == nullptr) return nullptr;
  attribute->next = node->attributes;
  node->attributes = attribute;
  return attribute;
}

void RemoveNodeAttribute(ParsedHTMLNode *node, ParsedHTMLAttribute *attribute) {
  for (ParsedHTMLAttribute **link = &node->attributes; *link != nullptr; link = &(*link)->next) {
    if (*link == attribute) {
      *link = attribute->next;
      FreeAttribute(attribute);
      return;
    }
  }
}

void AppendChildNode(ParsedHTMLNode *parent, ParsedHTMLNode *child) {
  child->parent = parent;
  child->next = nullptr;
  child->previous = parent->lastChild;
  if (parent->lastChild != nullptr) {
    parent->lastChild->next = child;
  } else {
    parent->firstChild = child;
  }
  parent->lastChild = child;
}

void UnlinkNode(ParsedHTMLNode *node) {
  if (node->previous != nullptr) {
    node->previous->next = node->next;
  } else if (node->parent != nullptr && node->parent->firstChild == node) {
    node->parent->firstChild = node->next;
  }
  if (node->next != nullptr) {
    node->next->previous = node->previous;
  } else if (node->parent != nullptr && node->parent->lastChild == node) {
    node->parent->lastChild = node->previous;
  }
  node->parent = nullptr;
  node->previous = nullptr;
  node->next = nullptr;
}

ParsedHTMLNode *ReplaceNodeByChildren(ParsedHTMLNode *node) {
  ParsedHTMLNode *first = node->firstChild;
  ParsedHTMLNode *last = node->lastChild;
  ParsedHTMLNode *after = node->next;
  if (first == nullptr) {
    FreeParsedHTMLNode(node);
    return after;
  }
  for (ParsedHTMLNode *child = first; child != nullptr; child = child->next) child->parent = node->parent;
  first->previous = node->previous;
  last->next = node->next;
  if (node->previous != nullptr) {
    node->previous->next = first;
  } else if (node->parent != nullptr) {
    node->parent->firstChild = first;
  }
  if (node->next != nullptr) {
    node->next->previous = last;
  } else if (node->parent != nullptr) {
    node->parent->lastChild = last;
  }
  node->firstChild = nullptr;
  node->lastChild = nullptr;
  node->parent = nullptr;
  node->previous = nullptr;
  node->next = nullptr;
  FreeNodeData(node);
  return first;
}

void FreeParsedHTMLNode(ParsedHTMLNode *node) {
  if (node == nullptr) return;
  UnlinkNode(node);
  // Post-order without a stack: descend to a leaf, free it, go on with its
  // next sibling or climb to the parent (whose first child is now that sibling).
  ParsedHTMLNode *current = node;
  while (current != nullptr) {
    if (current->firstChild != nullptr) {
      current = current->firstChild;
      continue;
    }
    ParsedHTMLNode *parent = current == node ? nullptr : current->parent;
    if (parent != nullptr) {
      parent->firstChild = current->next;
      if (current->next != nullptr) current->next->previous = nullptr;
      if (parent->lastChild == current) parent->lastChild = nullptr;
    }
    FreeNodeData(current);
    current = parent;
  }
}

void FreeParsedHTMLDocument(ParsedHTMLDocument *document) {
  if (document == nullptr) return;
  FreeParsedHTMLNode(document->root);
  ImportFree(document->text);
  ImportFree(document);
}

bool AppendDocumentText(ParsedHTMLDocument *document, const char *bytes, size_t length, size_t *start,
                        size_t *end) {
  size_t needed = document->textLength + length + 1;
  if (needed < length) return false;
  if (needed > document->textCapacity) {
    size_t capacity = document->textCapacity < 4096 ? 4096 : document->textCapacity;
    while (capacity < needed) {
      if (capacity > SIZE_MAX / 2) {
        capacity = needed;
        break;
      }
      capacity *= 2;
    }
    char *grown = static_cast<char *>(ImportRealloc(document->text, capacity));
    if (grown == nullptr) return false;
    document->text = grown;
    document->textCapacity = capacity;
  }
  if (length > 0) std::memcpy(document->text + document->textLength, bytes, length);
  *start = document->textLength;
  *end = document->textLength + length;
  document->text[*end] = '\0';
  document->textLength = *end + 1;
  return true;
}

const char *NodeText(const ParsedHTMLDocument *document, const ParsedHTMLNode *node, size_t *length) {
  *length = 0;
  if (document == nullptr || node == nullptr || document->text == nullptr) return "";
  if (node->start >= node->end || node->end > document->textLength) return "";
  *length = node->end - node->start;
  return document->text + node->start;
}

bool NodeIsElement(const ParsedHTMLNode *node) {
  return node != nullptr && node->element != nullptr &&
         (node->type == kHTMLNodeStartTag || node->type == kHTMLNodeStartEndTag);
}

bool NodeIsNamed(const ParsedHTMLNode *node, const char *name) {
  return NodeIsElement(node) && AsciiEqualNoCase(node->element, name);
}

}  // namespace corvel
