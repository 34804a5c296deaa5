/*
 * Turns a parsed HTML tree into short strings and finds nodes in it for the import tests. Node
 * text is read through corvel::NodeText as a pointer and a length into the document, so every
 * helper that yields text needs the document as well as the node. Describe and DescribeBody walk a
 * sibling chain and recurse into children. FindElement, FindById and TextBelow walk depth first
 * with an explicit stack, pushing children last to first so that the first child pops first and
 * results follow document order. ParseInto frees whatever document the Parsed holder owns before
 * parsing into it again.
 */
#include "parsed_tree_text.h"

#include <cstring>
#include <vector>

namespace import_test {

namespace {

// An empty string counts as blank; only space, line feed, tab and carriage return are white space
// here.
bool IsBlank(const std::string &text) {
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return false;
  }
  return true;
}

// Copies exactly length bytes, so the node's text need not end in a null byte.
std::string NodeString(const ParsedHTMLDocument *document, const ParsedHTMLNode *node) {
  size_t length = 0;
  const char *text = corvel::NodeText(document, node, &length);
  return std::string(text, length);
}

// Appends each node from first along next, one blank between items, recursing into children inside
// parentheses: a p with class x holding the text a becomes p[class=x]("a").
void DescribeChain(const ParsedHTMLDocument *document, const ParsedHTMLNode *first, std::string *out) {
  bool firstItem = true;
  for (const ParsedHTMLNode *node = first; node != nullptr; node = node->next) {
    std::string item;
    if (node->type == kHTMLNodeText) {
      std::string text = NodeString(document, node);
      // A white-space-only text is dropped only when it has a parent that is not a pre element;
      // empty texts and parentless texts stay and show as "" or their quoted content.
      if (IsBlank(text) && !text.empty() && node->parent != nullptr &&
          !(corvel::NodeIsNamed(node->parent, "pre"))) {
        continue;
      }
      item = "\"" + text + "\"";
    } else if (node->type == kHTMLNodeComment) {
      item = "<!--" + NodeString(document, node) + "-->";
    } else if (node->element != nullptr) {
      item = node->element;
      if (node->attributes != nullptr) {
        item += "[";
        for (const ParsedHTMLAttribute *a = node->attributes; a != nullptr; a = a->next) {
          // A blank goes between attributes but not before the first; an attribute with a null
          // value shows as its bare name.
          if (a != node->attributes) item += " ";
          item += a->name;
          if (a->value != nullptr) item += std::string("=") + a->value;
        }
        item += "]";
      }
      if (node->firstChild != nullptr) {
        std::string inner;
        DescribeChain(document, node->firstChild, &inner);
        item += "(" + inner + ")";
      }
    } else {
      // A node that is neither text nor comment and has no element name shows as a question mark
      // and its numeric type, children still in parentheses.
      item = "?" + std::to_string(node->type);
      if (node->firstChild != nullptr) {
        std::string inner;
        DescribeChain(document, node->firstChild, &inner);
        item += "(" + inner + ")";
      }
    }
    // firstItem changes only once an item is written, so skipped blank texts add no stray
    // separators.
    if (!firstItem) *out += " ";
    *out += item;
    firstItem = false;
  }
}

}  // namespace

std::string Describe(const ParsedHTMLDocument *document, const ParsedHTMLNode *first) {
  std::string out;
  DescribeChain(document, first, &out);
  return out;
}

// Preorder search that also tests the root itself; a null document or root gives null.
ParsedHTMLNode *FindElement(const ParsedHTMLDocument *document, const char *name) {
  if (document == nullptr || document->root == nullptr) return nullptr;
  std::vector<ParsedHTMLNode *> stack{document->root};
  while (!stack.empty()) {
    ParsedHTMLNode *node = stack.back();
    stack.pop_back();
    if (corvel::NodeIsNamed(node, name)) return node;
    std::vector<ParsedHTMLNode *> children;
    for (ParsedHTMLNode *c = node->firstChild; c != nullptr; c = c->next) children.push_back(c);
    // Pushed in reverse so the first child is popped next and the first match in document order
    // wins.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return nullptr;
}

// Matches only an attribute named exactly id (strcmp compares case-sensitively) with a non-null
// value equal to id.
ParsedHTMLNode *FindById(const ParsedHTMLDocument *document, const char *id) {
  if (document == nullptr || document->root == nullptr) return nullptr;
  std::vector<ParsedHTMLNode *> stack{document->root};
  while (!stack.empty()) {
    ParsedHTMLNode *node = stack.back();
    stack.pop_back();
    for (const ParsedHTMLAttribute *a = node->attributes; a != nullptr; a = a->next) {
      if (std::strcmp(a->name, "id") == 0 && a->value != nullptr && std::strcmp(a->value, id) == 0) return node;
    }
    // Pushing from lastChild back along previous gives the same first-child-first order as
    // FindElement without a temporary vector.
    for (ParsedHTMLNode *c = node->lastChild; c != nullptr; c = c->previous) stack.push_back(c);
  }
  return nullptr;
}

std::string TextOf(const ParsedHTMLDocument *document, const ParsedHTMLNode *node) { return NodeString(document, node); }

std::string DescribeBody(const ParsedHTMLDocument *document) {
  ParsedHTMLNode *body = FindElement(document, "body");
  // The body element itself is left out of the description; only its children are described.
  if (body == nullptr) return "(no body)";
  return Describe(document, body->firstChild);
}

namespace {

// Text nodes are joined with one blank, an empty text still adding a blank once out is non-empty;
// a script or style element's whole subtree is skipped, and a null top gives an empty string.
std::string TextBelow(const ParsedHTMLDocument *document, const ParsedHTMLNode *top) {
  std::string out;
  if (top == nullptr) return out;
  std::vector<const ParsedHTMLNode *> stack{top};
  while (!stack.empty()) {
    const ParsedHTMLNode *node = stack.back();
    stack.pop_back();
    if (node->type == kHTMLNodeText) {
      if (!out.empty()) out += " ";
      out += NodeString(document, node);
      continue;
    }
    if (corvel::NodeIsNamed(node, "script") || corvel::NodeIsNamed(node, "style")) continue;
    std::vector<const ParsedHTMLNode *> children;
    for (const ParsedHTMLNode *c = node->firstChild; c != nullptr; c = c->next) children.push_back(c);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

}  // namespace

std::string BodyText(const ParsedHTMLDocument *document) {
  return TextBelow(document, FindElement(document, "body"));
}

std::string AllText(const ParsedHTMLDocument *document) {
  // A null document passes a null top, so the result is empty.
  return TextBelow(document, document != nullptr ? document->root : nullptr);
}

void ParseInto(Parsed *parsed, const std::string &html, const char *options) {
  // Freeing first lets one Parsed be parsed into several times while owning only its latest
  // document; status keeps the parser's result for the test to check.
  corvel::FreeParsedHTMLDocument(parsed->document);
  parsed->document = nullptr;
  parsed->status = corvel::ParseHTMLString(html.data(), html.size(), options, &parsed->document);
}

}  // namespace import_test
