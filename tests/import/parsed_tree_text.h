// Compact text forms of a parsed HTML tree for the import tests.
#pragma once

#include <string>

#include "import/html_loader.h"

namespace import_test {

// The body's content as nested elements: name(children), texts in double
// quotes, attributes in brackets: p[class=x]("text" b("bold")). Comments show
// as <!--text-->; text nodes of white space only are left out.
std::string DescribeBody(const ParsedHTMLDocument *document);

// The same for any node and its siblings after it.
std::string Describe(const ParsedHTMLDocument *document, const ParsedHTMLNode *first);

// The first element of that name in document order, or null.
ParsedHTMLNode *FindElement(const ParsedHTMLDocument *document, const char *name);

// The first element whose id attribute has that value, or null.
ParsedHTMLNode *FindById(const ParsedHTMLDocument *document, const char *id);

// The text of a node's stretch of the document's text buffer.
std::string TextOf(const ParsedHTMLDocument *document, const ParsedHTMLNode *node);

// All text of the body (text nodes only, script and style left out) joined
// with blanks between nodes.
std::string BodyText(const ParsedHTMLDocument *document);

// Every text node of the document (script and style content left out),
// joined with blanks.
std::string AllText(const ParsedHTMLDocument *document);

// Owns a document for a test.
struct Parsed {
  ParsedHTMLDocument *document = nullptr;
  ZarnoStatus status = 0;
  Parsed() = default;
  Parsed(const Parsed &) = delete;
  Parsed &operator=(const Parsed &) = delete;
  ~Parsed() { corvel::FreeParsedHTMLDocument(document); }
};

// Parses a string with the given parser option words.
void ParseInto(Parsed *parsed, const std::string &html, const char *options = "indent");

}  // namespace import_test
