// Searches of the parsed tree: attributes, attributes of ancestors, the
// first text below a node and elements by name or attribute value.
// sources: parsed_tree_text.cpp
#include <gtest/gtest.h>

#include <string>

#include "import/html_tree_search.h"
#include "import/import_memory.h"
#include "parsed_tree_text.h"

namespace {

using import_test::FindById;
using import_test::Parsed;
using import_test::ParseInto;
using import_test::TextOf;

// Takes ownership of a text returned by a search.
std::string Take(char *text) {
  // A null result becomes "(none)", so a missing value can be compared like any other. A text that
  // was found is copied before ImportFree releases it.
  if (text == nullptr) return "(none)";
  std::string copy(text);
  corvel::ImportFree(text);
  return copy;
}

// Attribute names match whatever their case. An attribute with no value is found by FindAttr, yet
// FindAttrValue gives null for it, and a null node finds nothing.
TEST(TreeSearch, AttributesMatchWithoutRegardToCase) {
  Parsed parsed;
  ParseInto(&parsed, "<p id=p class=\"Note\" title>x</p>");
  ParsedHTMLNode *p = FindById(parsed.document, "p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Take(FindAttrValue(p, "CLASS")), "Note");
  ASSERT_NE(FindAttr(p, "Title"), nullptr);
  EXPECT_EQ(Take(FindAttrValue(p, "title")), "(none)");  // present without a value
  EXPECT_EQ(FindAttr(p, "style"), nullptr);
  EXPECT_EQ(FindAttr(nullptr, "id"), nullptr);
}

// The search looks at the cell, then its nearest tr, then its table. c1 uses its own value, c2
// falls back to the row and c3 to the table, while c4's table has no valign.
TEST(TreeSearch, AttributeOnTheCellItsRowOrItsTable) {
  Parsed parsed;
  ParseInto(&parsed,
            "<table id=t valign=bottom><tr id=r1 valign=middle><td id=c1 valign=top>a</td><td id=c2>b</td></tr>"
            "<tr id=r2><td id=c3>c</td></tr></table>"
            "<table id=u><tr><td id=c4>d</td></tr></table>");
  struct Case {
    const char *cell;
    const char *expected;
  } cases[] = {{"c1", "top"}, {"c2", "middle"}, {"c3", "bottom"}, {"c4", "(none)"}};
  for (const Case &c : cases) {
    ParsedHTMLNode *cell = FindById(parsed.document, c.cell);
    ASSERT_NE(cell, nullptr) << c.cell;
    EXPECT_EQ(Take(FindAttrValueIncludingParents(cell, "valign", "tr", "table")), c.expected) << c.cell;
  }
  ParsedHTMLNode *c3 = FindById(parsed.document, "c3");
  // A missing ancestor ends the search.
  EXPECT_EQ(Take(FindAttrValueIncludingParents(c3, "valign", "thead", "table")), "(none)");
  // Without a first ancestor the second is looked for above the node.
  EXPECT_EQ(Take(FindAttrValueIncludingParents(c3, "valign", nullptr, "table")), "bottom");
}

// Below n, the span's first child is an empty b, so "inner", the span's second child, is never
// reached and the search goes on to n's next child "outer". The next call, given "outer", finds
// nothing after it. In m the search moves on from "first" to "second", the first child of its
// sibling i. A text node given as the start is returned itself.
TEST(TreeSearch, TextBelowLooksOnlyAtFirstChildrenOfDeeperLevels) {
  Parsed parsed;
  ParseInto(&parsed,
            "<div id=n><span id=s><b></b>inner</span>outer</div>"
            "<div id=m>first<i>second</i></div>");
  ParsedHTMLNode *n = FindById(parsed.document, "n");
  ASSERT_NE(n, nullptr);
  ParsedHTMLNode *found = FindTextBelow(n, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(TextOf(parsed.document, found), "outer");
  EXPECT_EQ(FindTextBelow(n, found), nullptr);

  ParsedHTMLNode *m = FindById(parsed.document, "m");
  found = FindTextBelow(m, nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(TextOf(parsed.document, found), "first");
  ParsedHTMLNode *next = FindTextBelow(m, found);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(TextOf(parsed.document, next), "second");
  EXPECT_EQ(FindTextBelow(found, nullptr), found);
  EXPECT_EQ(FindTextBelow(nullptr, nullptr), nullptr);
}

// The search order is the start node's sibling chain first (a, top, the div), then each child's
// chain in turn: a's p, the span deep, then the div's span later and em.
TEST(TreeSearch, ElementsChainFirstThenEachChildChain) {
  Parsed parsed;
  ParseInto(&parsed,
            "<div id=a><p><span id=deep>x</span></p></div><span id=top>y</span>"
            "<div><span id=later>z</span><em id=em>w</em></div>");
  ParsedHTMLNode *a = FindById(parsed.document, "a");
  ASSERT_NE(a, nullptr);
  // The chain a, top, div is searched before anything below it.
  EXPECT_EQ(FindTagRecursively(a, "span", nullptr, nullptr, nullptr), FindById(parsed.document, "top"));
  // Either of the two names may match, and the match ignores case, so "EM" finds the em element.
  EXPECT_EQ(FindTagRecursively(a, "EM", "strong", nullptr, nullptr), FindById(parsed.document, "em"));
  // Passing the start node, then the next match.
  int passed = 0;
  // Matches up to the given node are skipped and passed is set to 1 once that node has been seen.
  // The match after top is therefore deep, and nothing follows later.
  ParsedHTMLNode *afterTop =
      FindTagRecursively(a, "span", nullptr, FindById(parsed.document, "top"), &passed);
  EXPECT_EQ(passed, 1);
  EXPECT_EQ(afterTop, FindById(parsed.document, "deep"));
  passed = 0;
  EXPECT_EQ(FindTagRecursively(a, "span", nullptr, FindById(parsed.document, "deep"), &passed),
            FindById(parsed.document, "later"));
  passed = 0;
  EXPECT_EQ(FindTagRecursively(a, "span", nullptr, FindById(parsed.document, "later"), &passed), nullptr);
  EXPECT_EQ(FindTagRecursively(a, "table", nullptr, nullptr, nullptr), nullptr);
}

// The tag name, the attribute name and the value all match without regard to case: "one" finds
// name=One. The search also reaches the map inside the div.
TEST(TreeSearch, ElementByAttributeValue) {
  Parsed parsed;
  ParseInto(&parsed,
            "<img src=a.gif usemap=#one><map name=One id=m1><area href=x></map>"
            "<div><map name=two id=m2><area href=y></map></div>");
  ParsedHTMLNode *first = parsed.document->root;
  EXPECT_EQ(FindTagWithAttributeValue(nullptr, first, "map", "name", "two"), FindById(parsed.document, "m2"));
  EXPECT_EQ(FindTagWithAttributeValue(nullptr, first, "MAP", "NAME", "one"), FindById(parsed.document, "m1"));
  EXPECT_EQ(FindTagWithAttributeValue(nullptr, first, "map", "name", "three"), nullptr);
}

}  // namespace
