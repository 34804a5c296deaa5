// Loading HTML into the import's tree: the structure and text the parser
// and the clean-ups leave, failures, bounded nesting, and real-world input.
// sources: parsed_tree_text.cpp
// labels: foundation
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "import/html_input_filter.h"
#include "import/html_loader.h"
#include "import/import_memory.h"
#include "import/parsed_html_tree.h"
#include "import/style_properties.h"
#include "log_lines.h"
#include "notes_standin.h"
#include "parsed_tree_text.h"
#include "test_env.h"

namespace {

using import_test::BodyText;
using import_test::DescribeBody;
using import_test::FindById;
using import_test::Parsed;
using import_test::ParseInto;

// Builds a string of `piece` written `times` times in a row; zero or a negative count gives an
// empty string. The tests build their thousands of nested tags and repeated words with it.
std::string Repeat(const std::string &piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Finds the greatest depth with an explicit stack of (node, depth) pairs rather than recursion, so
// the trees of thousands of levels checked below cannot exhaust the call stack. The root counts as
// depth 0, so root → p → b gives 2.
int TreeDepth(const ParsedHTMLNode *root) {
  int deepest = 0;
  std::vector<std::pair<const ParsedHTMLNode *, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (depth > deepest) deepest = depth;
    // Children go on the stack one level deeper than their parent. The order they are visited in
    // does not matter, since only the maximum is kept.
    for (const ParsedHTMLNode *c = node->firstChild; c != nullptr; c = c->next) stack.push_back({c, depth + 1});
  }
  return deepest;
}

// Every link of the tree agrees with its neighbours.
bool TreeIsConsistent(const ParsedHTMLNode *root) {
  // Walks the whole tree with an explicit stack. For each node it checks the chain of its
  // children: every child's parent, previous and (at the end) the node's lastChild link.
  std::vector<const ParsedHTMLNode *> stack{root};
  while (!stack.empty()) {
    const ParsedHTMLNode *node = stack.back();
    stack.pop_back();
    // Tracks the sibling reached just before, so the first child must have a null previous link.
    const ParsedHTMLNode *previous = nullptr;
    for (const ParsedHTMLNode *c = node->firstChild; c != nullptr; c = c->next) {
      // A single child whose parent or previous link disagrees with the walk along next fails the
      // whole tree at once.
      if (c->parent != node || c->previous != previous) return false;
      previous = c;
      stack.push_back(c);
    }
    // After the loop, previous is the last child reached through next, so lastChild must equal it.
    // A childless node must therefore have a null lastChild.
    if (node->lastChild != previous) return false;
  }
  return true;
}

// One case of the structure table. `html` is the input and `options` is the option string given to
// ParseInto. `body` is the expected DescribeBody text, and `parserErrors` says whether the parser
// should count any error at all.
struct StructureCase {
  const char *name;
  std::string html;
  const char *options;
  const char *body;
  bool parserErrors;
};

// Named by its case in test listings.
void PrintTo(const StructureCase &c, std::ostream *out) { *out << c.name; }

// Empty fixture: each case's data comes from GetParam, and PrintTo gives the case its name in
// listings.
class LoaderStructure : public ::testing::TestWithParam<StructureCase> {};

TEST_P(LoaderStructure, BodyHasTheExpectedShape) {
  const StructureCase &c = GetParam();
  Parsed parsed;
  ParseInto(&parsed, c.html, c.options);
  // An ASSERT, not an EXPECT, so a failed load stops before the null document is described.
  ASSERT_EQ(parsed.status, 0) << c.name;
  EXPECT_EQ(DescribeBody(parsed.document), c.body) << c.name;
  // Compares only whether any error was counted, not how many, so a change in the parser's error
  // count alone does not fail a case.
  EXPECT_EQ(parsed.document->errorCount > 0, c.parserErrors) << c.name;
  // Every case also checks the links of the whole tree, including the head, not just the body that
  // DescribeBody shows.
  EXPECT_TRUE(TreeIsConsistent(parsed.document->root)) << c.name;
}

// Expected bodies use DescribeBody's notation: element name, attributes in brackets, children in
// parentheses and text in quotes. The cases cover fragments, error repair, character references,
// blanks and line ends, encodings, script and style text, table and list repair, attributes,
// comments, forms, the clean-up of office pages, and XML input, which yields "(no body)".
const StructureCase kStructureCases[] = {
    {"valid", "<html><head><title>T</title></head><body><p>Hello <b>world</b></p></body></html>", "indent",
     "p(\"Hello \" b(\"world\"))", false},
    {"fragment", "<p>Hello <b>world</b>", "indent", "p(\"Hello \" b(\"world\"))", false},
    {"empty", "", "indent", "", false},
    {"blank only", " \n ", "indent", "", false},
    {"misnested inline", "<b><i>x</b>y</i>", "indent", "b(i(\"x\")) i(\"y\")", false},
    {"unclosed paragraphs", "<p>one<p>two", "indent", "p(\"one\") p(\"two\")", false},
    {"block in paragraph", "<p>x<table><tr><td>in</table>after", "indent",
     "p(\"x\") table(tr(td(\"in\"))) \"after\"", false},
    {"unknown element is an error", "<foo>bar</foo>", "indent", "\"bar\"", true},
    {"entities", "<p>a&amp;b &lt; &eacute; &nbsp;x &unknown; &#8364; &Gopf; &apos;</p>", "indent",
     "p(\"a&b < \xc3\xa9  x &unknown; \xe2\x82\xac &Gopf; &apos;\")", false},
    {"nbsp keeps its neighbours", "<p>a&nbsp;&nbsp;&nbsp;b</p>", "indent", "p(\"a   b\")", false},
    {"nbsp runs opening phrasing elements", "<p><span>&nbsp;&nbsp;&nbsp;x</span><b>&nbsp; y</b><i>&nbsp;\nz</i></p>",
     "indent", "p(span(\"   x\") b(\"  y\") i(\"  z\"))", false},
    {"a lone nbsp opening a phrasing element moves before it", "<p>a<span>&nbsp;b</span></p>", "indent",
     "p(\"a \" span(\"b\"))", false},
    {"the noncharacter the filter uses", "<p>a&#xFDD0;b&#64976;c</p>", "indent",
     "p(\"a\xef\xbf\xbd" "b\xef\xbf\xbd" "c\")", false},
    {"160 merges in latin1", "<p>a &#160;b&#160;c</p>", "indent", "p(\"a b c\")", false},
    {"160 stays in utf8", "<p>a&#160;b</p>", "CharEncoding=utf8 indent", "p(\"a\xc2\xa0" "b\")", false},
    {"line end between words", "<p>one\ntwo\r\nthree</p>", "indent", "p(\"one two three\")", false},
    {"line ends in pre", "<pre>l1\r\n  l2\nl3</pre>", "indent", "pre(\"l1\n  l2\nl3\")", false},
    {"latin1 is the default", "<p>caf\xe9 \x93q\x94</p>", "indent", "p(\"caf\xc3\xa9 \xe2\x80\x9cq\xe2\x80\x9d\")",
     false},
    {"strict utf8", "<p>a\xff" "b\xe2\x82</p>", "CharEncoding=UTF8 indent", "p(\"a\xef\xbf\xbd" "b\xef\xbf\xbd\")",
     false},
    {"script comment", "<p>x</p><script><!--\nif (a<b) go();\n--></script>", "indent",
     "p(\"x\") script(\"<\nif (a< b) go();\n>\")", false},
    {"style comment", "<style type=\"text/css\"><!-- p { color: red } --></style><p>x</p>", "indent", "p(\"x\")",
     false},
    {"markup inside script stays text", "<p>y</p><script>document.write(\"<p>x</p>\")</script>", "indent",
     "p(\"y\") script(\"document.write(\"< p>x< /p>\")\")", false},
    {"empty paragraphs stay", "<p>a</p><p>&nbsp;</p><p></p><p>b</p>", "indent", "p(\"a\") p p p(\"b\")", false},
    {"row groups unwrapped",
     "<table><thead><tr><th>h</th></tr></thead><tbody><tr><td>a</td></tr></tbody>"
     "<tfoot><tr><td>f</td></tr></tfoot></table>",
     "indent", "table(tr(th(\"h\")) tr(td(\"a\")) tr(td(\"f\")))", false},
    {"cell trailing break", "<table><tr><td>a<br></td><td>b<font><br></font></td><td>c<font>d<br></font></td></tr></table>",
     "indent", "table(tr(td(\"a\") td(\"b\") td(\"c\" font(\"d\" br))))", false},
    {"lists", "<ul><li>a<li>b</ul><ol><li>c</ol>", "indent", "ul(li(\"a\") li(\"b\")) ol(li(\"c\"))", false},
    {"attributes", "<a href=\"x.html\" title='t\nu'>link</a><img src=a.gif alt=\"A\">", "indent",
     "a[href=x.html title=t\nu](\"link\") img[src=a.gif alt=A]", false},
    {"markup inside an attribute", "<a title=\"<b>x</b>\">y</a>", "indent", "a[title=<b>x</b>](\"y\")", false},
    {"comment", "<p>a<!-- note\nhere -->b</p>", "indent", "p(\"a\" <!-- note here --> \"b\")", false},
    {"form kept by the inline loader", "<form action=x><input name=q>in form</form>", "indent",
     "form[action=x](input[name=q] \"in form\")", false},
    {"word 2000 clean-up",
     "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\"><body><p class=MsoNormal>"
     "<![if !supportLists]><span style='mso-list:Ignore'>1.</span><![endif]>text<o:p></o:p></p></body></html>",
     "indent", "p(\"text\")", false},
    {"word's helper row stays",
     "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\"><body><table><tr><td>a</td><td>b</td></tr>\n"
     "<![if !supportMisalignedColumns]>\n<tr height=0><td width=64></td><td width=80></td></tr>\n<![endif]>\n"
     "</table><p>c</p></body></html>",
     "indent", "table(tr(td(\"a\") td(\"b\")) tr(td td)) p(\"c\")", false},
    {"rows without cells", "<table><tr><td rowspan=2>a</td></tr><tr></tr><tr><tr><td>b</td></tr></table>", "indent",
     "table(tr(td[rowspan=2](\"a\")) tr tr(td) tr(td(\"b\")))", false},
    {"xml input keeps empty elements", "<doc><a/><b>t</b></doc>", "xml indent", "(no body)", false},
};

// CaseName and the PrintTo overloads make each instance show its case name instead of an index.
INSTANTIATE_TEST_SUITE_P(Inputs, LoaderStructure, ::testing::ValuesIn(kStructureCases), import_test::CaseName());

TEST(Loader, BinaryBytesParseAsFarAsTheParserRepairsThem) {
  std::string html = "<p>a";
  // The length 8 is given explicitly because the literal begins with a NUL; building the string
  // from the bare pointer would stop there and add nothing.
  html += std::string("\0\x01\x02\x1b\x7f\xff\xfe\x80", 8);
  html += "b</p>";
  // Appends every byte value from 0 to 255 after the paragraph, so no byte is left untried.
  for (int i = 0; i < 256; ++i) html.push_back(static_cast<char>(i));
  // The same bytes go through six encodings. Each load must succeed, keep the 'a' written before
  // the binary run, and leave the links consistent.
  for (const char *options : {"indent", "CharEncoding=utf8", "CharEncoding=raw", "CharEncoding=iso2022",
                              "CharEncoding=mac", "CharEncoding=ascii"}) {
    Parsed parsed;
    ParseInto(&parsed, html, options);
    ASSERT_EQ(parsed.status, 0) << options;
    EXPECT_NE(BodyText(parsed.document).find('a'), std::string::npos) << options;
    EXPECT_TRUE(TreeIsConsistent(parsed.document->root));
  }
}

TEST(Loader, HugeAttributeIsKeptWhole) {
  // The value is 1 << 20 = 1,048,576 bytes. A '<' at offset 1000 and a '>' at offset 2000 sit
  // inside the quotes and must end neither the value nor the tag.
  std::string value(1 << 20, 'v');
  value[1000] = '<';
  value[2000] = '>';
  Parsed parsed;
  ParseInto(&parsed, "<p title=\"" + value + "\">x</p>");
  ASSERT_EQ(parsed.status, 0);
  ParsedHTMLNode *p = import_test::FindElement(parsed.document, "p");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->attributes, nullptr);
  // The whole value is compared byte for byte, so any cut or change inside it fails the test.
  EXPECT_EQ(std::string(p->attributes->value), value);
}

// The loaded tree comes from the document's arena; edits after the load
// (new and changed attributes, removed subtrees, nodes of the heap linked in)
// keep the tree whole and go with the document.
TEST(Loader, TreeEditsAfterTheLoadMixArenaAndHeap) {
  Parsed parsed;
  // Paragraph b gets 3000 <i> children; they are removed one by one later, ahead of a node added
  // from the heap.
  ParseInto(&parsed, "<p id=a style=\"color: red\">one <b>two</b></p><p id=b>" + Repeat("<i>x</i>", 3000) + "</p>");
  ASSERT_EQ(parsed.status, 0);
  ASSERT_NE(parsed.document->arena, nullptr);
  ParsedHTMLNode *a = FindById(parsed.document, "a");
  ParsedHTMLNode *b = FindById(parsed.document, "b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // A loaded node carries its document's arena pointer.
  EXPECT_EQ(a->arena, parsed.document->arena);

  // A style attribute merged with more declarations, and one added first.
  ASSERT_NE(AddStyleProperty(a, "font-weight: bold"), nullptr);
  // Paragraph b has no style attribute, so a new one is made. The check below shows it heads b's
  // attribute list, before id=b.
  ASSERT_NE(AddStyleProperty(b, "color: blue"), nullptr);
  ASSERT_NE(corvel::AddNodeAttribute(b, "class", "later"), nullptr);
  std::string longValue(40000, 'w');  // beyond a quarter of an arena block
  ASSERT_NE(corvel::AddNodeAttribute(b, "title", longValue.c_str()), nullptr);
  // rfind with position 0 is a prefix test. The message shows only the first 80 characters, since
  // the rest is thousands of children.
  EXPECT_EQ(import_test::Describe(parsed.document, a).rfind("p[id=a style=color: red; font-weight: bold](\"one \" b(", 0), 0u)
      << import_test::Describe(parsed.document, a).substr(0, 80);
  ASSERT_NE(b->attributes, nullptr);
  EXPECT_STREQ(b->attributes->value, "color: blue");

  // A node of the heap among the arena's, then most of the second paragraph
  // removed: both kinds are freed node by node or with the arena.
  ParsedHTMLNode *heapNode = corvel::NewParsedHTMLNode(kHTMLNodeStartTag);
  ASSERT_NE(heapNode, nullptr);
  ASSERT_TRUE(corvel::SetNodeElement(heapNode, "span"));
  ASSERT_NE(corvel::AddNodeAttribute(heapNode, "lang", "en"), nullptr);
  corvel::AppendChildNode(b, heapNode);
  ParsedHTMLNode *heapChild = corvel::NewParsedHTMLNode(kHTMLNodeStartTag);
  ASSERT_NE(heapChild, nullptr);
  ASSERT_TRUE(corvel::SetNodeElement(heapChild, "u"));
  corvel::AppendChildNode(heapNode, heapChild);
  int removed = 0;
  // The loop ends only because each free unlinks the child from b, so firstChild moves on. The
  // count of 3000 matches the <i> elements ahead of the heap node.
  while (b->firstChild != heapNode) {
    corvel::FreeParsedHTMLNode(b->firstChild);
    ++removed;
  }
  EXPECT_EQ(removed, 3000);
  // After the removals, the heap span with its heap child is b's first child.
  EXPECT_EQ(import_test::Describe(parsed.document, b->firstChild), "span[lang=en](u)");
  // The document frees the rest: arena, heap nodes, parsed style lists.
}

TEST(Loader, LongTextAndStyleElementAreNotCut) {
  // Each line is 19 bytes, so 5000 lines make 95,000 bytes of CSS. The 20000 words of 5 bytes make
  // 100,000 bytes of text.
  std::string css = Repeat("p.c { color: red }\n", 5000);  // over 64 KB
  std::string words = Repeat("word ", 20000);
  Parsed parsed;
  ParseInto(&parsed, "<style type=\"text/css\">" + css + "</style><p>" + words + "</p>");
  ASSERT_EQ(parsed.status, 0);
  ParsedHTMLNode *style = import_test::FindElement(parsed.document, "style");
  ASSERT_NE(style, nullptr);
  size_t length = 0;
  // NodeText reports the length through its third argument. The style element's first child must
  // hold all the CSS, not a cut piece.
  corvel::NodeText(parsed.document, style->firstChild, &length);
  EXPECT_EQ(length, css.size());
  // One byte less than the input: the blank after the last "word" is not kept in the body text.
  EXPECT_EQ(BodyText(parsed.document).size(), words.size() - 1);
}

// One case of deep nesting: a name for listings and the HTML that nests.
struct DeepCase {
  const char *name;
  std::string html;
};

// Named by its case in test listings.
void PrintTo(const DeepCase &c, std::ostream *out) { *out << c.name; }

class DeepNesting : public ::testing::TestWithParam<DeepCase> {};

TEST_P(DeepNesting, ParsesWithBoundedDepthAndKeepsText) {
  const DeepCase &c = GetParam();
  Parsed parsed;
  ParseInto(&parsed, c.html);
  ASSERT_EQ(parsed.status, 0) << c.name;
  // A positive droppedTags count shows the depth bound really took effect on this input.
  EXPECT_GT(parsed.document->droppedTags, 0u) << c.name;
  // The tree may be no deeper than kMaxParsedTreeDepth, whatever depth the input asks for.
  EXPECT_LE(TreeDepth(parsed.document->root), corvel::kMaxParsedTreeDepth) << c.name;
  // Text inside the deepest level and text after the nest must both survive the dropped tags.
  EXPECT_NE(BodyText(parsed.document).find("deepest"), std::string::npos) << c.name;
  EXPECT_NE(BodyText(parsed.document).find("after"), std::string::npos) << c.name;
  EXPECT_TRUE(TreeIsConsistent(parsed.document->root));
}

// Each case nests thousands of levels of one or several element kinds. Closed and unclosed
// variants are given, with "after" following either the closing tags or a new paragraph.
const DeepCase kDeepCases[] = {
    {"bold 16384", Repeat("<b>", 16384) + "deepest" + Repeat("</b>", 16384) + "after"},
    {"bold unclosed 16384", Repeat("<b>", 16384) + "deepest<p>after"},
    {"tables 5000", Repeat("<table><tr><td>", 5000) + "deepest" + Repeat("</td></tr></table>", 5000) + "after"},
    {"tables unclosed 5000", Repeat("<table><tr><td>", 5000) + "deepest<p>after"},
    {"lists 5000", Repeat("<ul><li>", 5000) + "deepest" + Repeat("</li></ul>", 5000) + "after"},
    {"ordered lists unclosed 5000", Repeat("<ol><li>x", 5000) + "deepest<p>after"},
    {"divs and spans 5000", Repeat("<div><span>", 5000) + "deepest" + Repeat("</span></div>", 5000) + "after"},
    {"mixed 3000", Repeat("<ol><li><table><tr><td><div><blockquote><font>", 3000) + "deepest<p>after"},
    {"reopened fonts 2000", Repeat("<p><font color=red>x", 2000) + "deepest<p>after"},
};

INSTANTIATE_TEST_SUITE_P(Pathological, DeepNesting, ::testing::ValuesIn(kDeepCases), import_test::CaseName());

// A document type declaration inside a button inside a paragraph, followed by
// a block start, sends the parser into recursion without end: the load must
// return with a tree of bounded depth.
TEST(Loader, DoctypeInsideContentDoesNotRecurseWithoutEnd) {
  // A fuzzer-made page, byte for byte.
  const unsigned char kFound[] = {0x3c, 0x70, 0x3c, 0x62, 0x75, 0x74, 0x74, 0x6f, 0x6e, 0x3c, 0x21,
                                  0x44, 0x20, 0x68, 0x3e, 0x3c, 0x62, 0x6f, 0x64, 0x79, 0x3e, 0x5d};
  // The recorded bytes first, then two patterns repeated 2000 times that nest the same kind of
  // declaration inside content.
  const std::string cases[] = {
      std::string(reinterpret_cast<const char *>(kFound), sizeof kFound),
      Repeat("<p><button><!DOCTYPE h><div>word ", 2000) + "after",
      Repeat("<li><i><button>x<!d 'quoted'><hr><p>word ", 2000) + "after",
  };
  for (const std::string &html : cases) {
    Parsed parsed;
    ParseInto(&parsed, html);
    // A load that fails is skipped. Only a tree that was returned has its depth and links checked.
    if (parsed.status != 0) continue;
    EXPECT_LE(TreeDepth(parsed.document->root), corvel::kMaxParsedTreeDepth);
    EXPECT_TRUE(TreeIsConsistent(parsed.document->root));
  }
  // The declaration is left out; the words around it stay.
  Parsed parsed;
  // A small page shows that the words on both sides of the declaration stay in the body text.
  ParseInto(&parsed, "<p><button>one<!DOCTYPE h><div>two</div></button></p>");
  ASSERT_EQ(parsed.status, 0);
  EXPECT_NE(BodyText(parsed.document).find("one"), std::string::npos);
  EXPECT_NE(BodyText(parsed.document).find("two"), std::string::npos);
}

// The attributes of the node of the tree that holds the most, and their
// number.
const ParsedHTMLNode *MostAttributes(const ParsedHTMLNode *root, size_t *count) {
  // Starts from the root with a count of 0, so a tree without attributes gives the root and 0. The
  // strict ">" keeps the first node found among ties.
  const ParsedHTMLNode *most = root;
  *count = 0;
  std::vector<const ParsedHTMLNode *> stack{root};
  while (!stack.empty()) {
    const ParsedHTMLNode *node = stack.back();
    stack.pop_back();
    size_t here = 0;
    // Counts this node's attributes by following the list's next links.
    for (const ParsedHTMLAttribute *a = node->attributes; a != nullptr; a = a->next) ++here;
    if (here > *count) {
      *count = here;
      most = node;
    }
    for (const ParsedHTMLNode *c = node->firstChild; c != nullptr; c = c->next) stack.push_back(c);
  }
  return most;
}

// 5,000 pieces, each the text with "#" replaced by its number.
std::string Numbered(const std::string &piece) {
  // For " a#=v" the result is " a0=v a1=v … a4999=v". Every call here passes a piece with exactly
  // one '#'.
  std::string out;
  const size_t at = piece.find('#');
  for (int i = 0; i < 5000; ++i) out += piece.substr(0, at) + std::to_string(i) + piece.substr(at + 1);
  return out;
}

struct ManyAttributesCase {
  const char *name;
  std::string html;
  // XML cases set "xml" here; all the others parse with the default "indent".
  const char *options = "indent";
};

// Named by its case in test listings.
void PrintTo(const ManyAttributesCase &c, std::ostream *out) { *out << c.name; }

class ManyAttributes : public ::testing::TestWithParam<ManyAttributesCase> {};

// The parser's work grows with the square of one element's attributes: none
// reaches the tree with more than the input filter's bound, whatever the
// syntax that makes the parser read thousands of them.
TEST_P(ManyAttributes, NoElementHoldsMoreThanTheBound) {
  const ManyAttributesCase &c = GetParam();
  Parsed parsed;
  ParseInto(&parsed, c.html, c.options);
  ASSERT_EQ(parsed.status, 0) << c.name;
  size_t most = 0;
  const ParsedHTMLNode *node = MostAttributes(parsed.document->root, &most);
  // The node with the most attributes may have no element name (the root, for one), hence the
  // empty fallback in the message.
  EXPECT_LE(most, corvel::HTMLInputFilter::kMaxAttributes) << c.name << ": " << (node->element ? node->element : "");
  // AllText reads the whole tree rather than the body, so the XML cases, which have no body, are
  // checked too.
  EXPECT_NE(import_test::AllText(parsed.document).find("after"), std::string::npos) << c.name;
  EXPECT_TRUE(TreeIsConsistent(parsed.document->root));
}

// Every case makes the parser read 5000 attribute names, values or quoted strings through a
// different syntax, and "after" must still be found in the text.
const ManyAttributesCase kManyAttributesCases[] = {
    {"names and values", "<p><img" + Numbered(" a#=v") + ">after</p>"},
    {"quoted values holding markup", "<p><img" + Numbered(" a#=\"<b>x</b>\"") + ">after</p>"},
    {"names without values", "<p><img" + Numbered(" a#") + " />after</p>"},
    {"values without blanks between", "<p><img " + Numbered("a#='v'") + ">after</p>"},
    {"names after a value holding quotes", "<p><span a=b=\"x" + Numbered(" n#") + "\">after</span></p>"},
    {"names after stray equals signs and quotes", "<p><span =\"" + Numbered(" n#") + "\">after</span></p>"},
    // A quote after a name, or after a name's final dash, stands for "=".
    {"a quote after a dash", "<p><span n-\"=\"" + Numbered(" n#") + "\">after</span></p>"},
    {"a quote after a name", "<p><span n \"=\"" + Numbered(" n#") + "\">after</span></p>"},
    {"a tag cut short by another", "<img" + Numbered(" a#") + "<p>after</p>"},
    // The parser takes the character after a tag's name with the name.
    {"a character taken with the tag's name", "<p><span@\"=\"" + Numbered(" n#") + "\">after</span></p>"},
    {"an XML declaration", "<?xml" + Numbered(" a#=\"v\"") + "?><p>after</p>"},
    {"a document type's strings", "<!DOCTYPE html" + Numbered(" \"s#\"") + "><p>after</p>"},
    // Constructs the parser reads past their first ">", or ends before it,
    // where the filter's reading of what follows would otherwise part from
    // the parser's.
    {"a document type string past its end", "<!DOCTYPE x\"y \"z><p>" + Numbered(" \"q#\"") + "> after</p>"},
    {"a document type subset past its end", "<!DOCTYPE x [ ><p>]" + Numbered(" \"q#\"") + "> after</p>"},
    {"an XML declaration value past its end", "<?xml a=\"b><p>\"" + Numbered(" n#") + "> after</p>"},
    {"a server section in an XML declaration", "<?xml a <?php x><!-- ?><img" + Numbered(" n#") + "> -->after"},
    {"an XML declaration ended by a dash and a quote", "<?xml -\"\" <img" + Numbered(" n#") + ">after"},
    {"a server section ended in a comment", "<p><% x <!-- %><img" + Numbered(" n#") + "> -->after</p>"},
    {"an XHTML processing instruction ended in a comment",
     "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p><?pi x><!-- ?><img" + Numbered(" n#") +
         "> -->after</p></body></html>"},
    // XML keeps elements of any name; the parser's XML names go on past the
    // filter's 64 characters, and end at some characters outside ASCII.
    {"an XML tag name longer than the filter keeps",
     "<root><" + std::string(100, 'x') + "-\"\"" + Numbered(" n#") + "\">after</root>", "xml"},
    {"an XML tag name with a character no name holds",
     "<root><x\xd7" "a=b=\"" + Numbered(" n#") + "\">after</root>", "xml"},
};

// The "Hostile" prefix groups these instances in listings; the case names come from CaseName.
INSTANTIATE_TEST_SUITE_P(Hostile, ManyAttributes, ::testing::ValuesIn(kManyAttributesCases), import_test::CaseName());

TEST(Loader, AnElementKeepsItsFirstAttributesUpToTheBound) {
  // Catches the log lines written during the load, so the message about left-out attributes can be
  // checked below.
  vortan_test::LogLines log;
  Parsed parsed;
  // Writes 5000 attributes, a0=v to a4999=v, on one image.
  ParseInto(&parsed, "<p>before<img" + Numbered(" a#=v") + " >after</p>");
  ASSERT_EQ(parsed.status, 0);
  ParsedHTMLNode *image = import_test::FindElement(parsed.document, "img");
  ASSERT_NE(image, nullptr);
  std::vector<std::string> names;
  for (const ParsedHTMLAttribute *a = image->attributes; a != nullptr; a = a->next) names.push_back(a->name);
  // The image keeps exactly kMaxAttributes attributes, the first ones in document order: a0 first
  // and a999 last, so the bound here is 1000.
  ASSERT_EQ(names.size(), corvel::HTMLInputFilter::kMaxAttributes);
  EXPECT_EQ(names.front(), "a0");
  EXPECT_EQ(names.back(), "a999");
  // 5000 read minus 1000 kept gives the 4000 counted as dropped, the number the log line also
  // gives.
  EXPECT_EQ(parsed.document->droppedAttributes, 4000u);
  // The body text has one blank between the words, where the image sits.
  EXPECT_EQ(BodyText(parsed.document), "before after");
  EXPECT_TRUE(log.Contains("HTML import: 4000 attributes left out; an element keeps at most 1000")) << log.All();
}

// The elements of the tree named `name`.
size_t CountElements(const ParsedHTMLNode *root, const char *name) {
  // Counts nodes whose element matches `name` exactly, by strcmp, so case matters. Text and other
  // nodes without an element are skipped.
  size_t count = 0;
  std::vector<const ParsedHTMLNode *> stack{root};
  while (!stack.empty()) {
    const ParsedHTMLNode *node = stack.back();
    stack.pop_back();
    // The comparison adds 1 for a match and 0 otherwise.
    count += node->element != nullptr && std::strcmp(node->element, name) == 0;
    for (const ParsedHTMLNode *c = node->firstChild; c != nullptr; c = c->next) stack.push_back(c);
  }
  return count;
}

// The parser's clean-up ("clean") merges an element into its parent where it
// is the only content, attributes and style declarations one by one into
// sorted lists, at every level of a chain of nested elements, and searches a
// list of all styles for each: a page can make it work for minutes, and merge
// thousands of attributes into one element past the filter's bound. Such a
// page is imported without it (logged: the tree keeps its elements, and no
// style element of the clean-up's rules is added); other pages still get it.
TEST(Loader, TheCleanUpIsLeftOutOfPagesItWouldWorkTooLongOn) {
  // Writes 999 attributes per level, named after the level, so no name repeats between levels.
  // Each div stays under the bound of 1000, but merging all 8 levels would gather 7992 attributes.
  auto attributes = [](int level) {
    std::string out;
    for (int i = 0; i < 999; ++i) out += " a" + std::to_string(level) + "_" + std::to_string(i) + "=v";
    return out;
  };
  // Writes 60 declarations per level; level 2, for one, gives "p2-1000:1;" up to "p2-1059:1;".
  // Every level's property names are different, so none replaces another when merged.
  auto declarations = [](int level) {
    std::string out;
    for (int i = 0; i < 60; ++i) out += "p" + std::to_string(level) + "-" + std::to_string(1000 + i) + ":1;";
    return out;
  };
  std::string divs = "<body>";
  for (int level = 0; level < 8; ++level) divs += "<div" + attributes(level) + ">";
  divs += "after" + Repeat("</div>", 8) + "</body>";
  std::string emphasis = "<body><h1>";
  static const char *const kEmphasis[] = {"b", "i", "u"};
  // Forty nested elements cycling b, i, u by level % 3. Levels 2, 5, …, 38 are u, which is the
  // count of 13 expected below.
  for (int level = 0; level < 40; ++level)
    emphasis += std::string("<") + kEmphasis[level % 3] + " style='" + declarations(level) + "'>";
  emphasis += "after";
  for (int level = 39; level >= 0; --level) emphasis += std::string("</") + kEmphasis[level % 3] + ">";
  emphasis += "</h1></body>";
  std::string styles = "<body>";
  // Twelve thousand paragraphs, each with a different colour; i = 0 gives "color:#100000", so no
  // two styles match.
  for (int i = 0; i < 12000; ++i) styles += "<p style='color:#" + std::to_string(100000 + i) + "'>x</p>";
  styles += "after</body>";

  const struct {
    const char *name;
    std::string html;
    const char *element;  // one the tree keeps as it was
    size_t count;
  } kHeavy[] = {{"nested divs of many attributes", divs, "div", 8},
                {"nested emphasis of many declarations", emphasis, "u", 13},
                {"many styles", styles, "p", 12000}};
  for (const auto &c : kHeavy) {
    SCOPED_TRACE(c.name);
    vortan_test::LogLines log;
    Parsed parsed;
    ParseInto(&parsed, c.html, "indent clean");
    ASSERT_EQ(parsed.status, 0);
    // The log line names the step bound the clean-up was measured against.
    EXPECT_TRUE(log.Contains("the parser's clean-up would take more than 67108864 steps on this page")) << log.All();
    // The element count is as written in the page, which shows that nothing was merged away.
    EXPECT_EQ(CountElements(parsed.document->root, c.element), c.count);
    // No style element appears, because the clean-up's rules were never added.
    EXPECT_EQ(CountElements(parsed.document->root, "style"), 0u);
    size_t most = 0;
    MostAttributes(parsed.document->root, &most);
    // Even with the clean-up left out, no element exceeds the attribute bound.
    EXPECT_LE(most, corvel::HTMLInputFilter::kMaxAttributes);
    EXPECT_NE(BodyText(parsed.document).find("after"), std::string::npos);
  }

  // A page of ordinary size still gets the clean-up: its rules, and a
  // center made a div.
  vortan_test::LogLines log;
  Parsed parsed;
  // Two hundred copies of a small nest: small enough that the clean-up runs.
  ParseInto(&parsed,
            "<body>" + Repeat("<center><div class=a><div style='color:red'><b><i>x</i></b></div></div></center>", 200) +
                "</body>",
            "indent clean");
  ASSERT_EQ(parsed.status, 0);
  // No message about the clean-up appears in the log for this page.
  EXPECT_FALSE(log.Contains("clean-up")) << log.All();
  // Exactly one style element, holding the clean-up's rules, and no center element is left.
  EXPECT_EQ(CountElements(parsed.document->root, "style"), 1u);
  EXPECT_EQ(CountElements(parsed.document->root, "center"), 0u);
}

TEST(Loader, MissingInputIs259) {
  // The out pointer starts as 1, a value that is never dereferenced, so the test can see the
  // loader set it to null on failure.
  ParsedHTMLDocument *document = reinterpret_cast<ParsedHTMLDocument *>(1);
  // A null text of length 0, a missing path, a null path and a folder all return kStatusNotFound.
  EXPECT_EQ(corvel::ParseHTMLString(nullptr, 0, "indent", &document), corvel::kStatusNotFound);
  EXPECT_EQ(document, nullptr);
  EXPECT_EQ(corvel::ParseHTMLFile("/nonexistent/file.html", "indent", &document), corvel::kStatusNotFound);
  EXPECT_EQ(corvel::ParseHTMLFile(nullptr, "indent", &document), corvel::kStatusNotFound);
  EXPECT_EQ(corvel::ParseHTMLFile(vortan_test::MakeTempFolder("a-folder").c_str(), "indent", &document),
            corvel::kStatusNotFound);
  EXPECT_EQ(document, nullptr);
}

// Only a regular file is read: opening a FIFO without a writer would wait
// for good, and a device such as /dev/zero would be read without end.
TEST(Loader, OnlyRegularFilesAreRead) {
  const std::string folder = vortan_test::MakeTempFolder("loader-kinds");
  // A FIFO with no writer, and a symbolic link to it. The link case shows the check applies to
  // what the link points at.
  ASSERT_EQ(mkfifo((folder + "/pipe.html").c_str(), 0600), 0);
  ASSERT_EQ(symlink((folder + "/pipe.html").c_str(), (folder + "/link-to-pipe.html").c_str()), 0);
  // /dev/zero stands for a device that never ends. All three paths must be refused with a null
  // document.
  for (const std::string &path : {folder + "/pipe.html", folder + "/link-to-pipe.html", std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    ParsedHTMLDocument *document = reinterpret_cast<ParsedHTMLDocument *>(1);
    EXPECT_EQ(corvel::ParseHTMLFile(path.c_str(), "indent", &document), corvel::kStatusNotFound);
    EXPECT_EQ(document, nullptr);
  }
  ASSERT_TRUE(vortan_test::WriteFile(folder + "/page.html", "<p>one</p>"));
  // A link to a regular file is followed and read like the file itself.
  ASSERT_EQ(symlink((folder + "/page.html").c_str(), (folder + "/link.html").c_str()), 0);
  ParsedHTMLDocument *document = nullptr;
  ASSERT_EQ(corvel::ParseHTMLFile((folder + "/link.html").c_str(), "indent", &document), 0);
  EXPECT_EQ(DescribeBody(document), "p(\"one\")");
  corvel::FreeParsedHTMLDocument(document);

  // A file past the cap is refused before anything is read (the file is
  // sparse: only its last byte is written).
  const std::string large = folder + "/large.html";
  ASSERT_TRUE(vortan_test::WriteFile(large, ""));
  // truncate makes the file exactly kMaxHTMLFileBytes long; the byte appended below puts it one
  // past the cap.
  ASSERT_EQ(truncate(large.c_str(), static_cast<off_t>(corvel::kMaxHTMLFileBytes)), 0);
  FILE *file = std::fopen(large.c_str(), "ab");
  ASSERT_NE(file, nullptr);
  std::fputc('>', file);
  std::fclose(file);
  document = reinterpret_cast<ParsedHTMLDocument *>(1);
  EXPECT_EQ(corvel::ParseHTMLFile(large.c_str(), "indent", &document), corvel::kStatusNotFound);
  EXPECT_EQ(document, nullptr);
  // Removes the large file, even though it is sparse, so it does not stay in the temporary folder.
  std::remove(large.c_str());
}

TEST(Loader, LengthZeroReadsToTheNul) {
  // The array holds a NUL between the two paragraphs, plus its own terminating NUL.
  const char text[] = "<p>one</p>\0<p>two</p>";
  ParsedHTMLDocument *document = nullptr;
  // Length 0 reads only up to the first NUL, so only the first paragraph loads.
  ASSERT_EQ(corvel::ParseHTMLString(text, 0, "indent", &document), 0);
  EXPECT_EQ(DescribeBody(document), "p(\"one\")");
  corvel::FreeParsedHTMLDocument(document);
  // sizeof minus 1 drops only the array's terminating NUL and keeps the embedded one, so both
  // paragraphs load.
  ASSERT_EQ(corvel::ParseHTMLString(text, sizeof text - 1, "indent", &document), 0);
  EXPECT_EQ(DescribeBody(document), "p(\"one\") p(\"two\")");
  corvel::FreeParsedHTMLDocument(document);
}

TEST(Loader, FileLoaderClampsRowSpansAndStripsForms) {
  std::string folder = vortan_test::MakeTempFolder("loader");
  std::string path = folder + "/page.html";
  // Rowspan 3 in a table of two rows, rowspan 0, and rowspan 5 on the last row.
  ASSERT_TRUE(vortan_test::WriteFile(
      path, "<form action=x><input name=q><p>in form</p></form>"
            "<table><tr><td rowspan=3>a</td><td rowspan=0>b</td></tr><tr><td rowspan=5>c</td></tr></table>"));
  ParsedHTMLDocument *document = nullptr;
  ASSERT_EQ(corvel::ParseHTMLFile(path.c_str(), "indent", &document), 0);
  // Both spans in the first row become 2, the rows that remain. The last row's span of 5 is
  // removed, since only one row is left. The form and input are gone, unlike in the structure case
  // with the inline loader.
  EXPECT_EQ(DescribeBody(document),
            "p(\"in form\") table(tr(td[rowspan=2](\"a\") td[rowspan=2](\"b\")) tr(td(\"c\")))");
  corvel::FreeParsedHTMLDocument(document);
}

TEST(Loader, EveryLoadStartsFromTheDefaults) {
  const std::string html = "<p>caf\xc3\xa9</p>";
  Parsed parsed;
  // The load with "errors" leaves markup false.
  ParseInto(&parsed, html, "CharEncoding=utf8 errors");
  EXPECT_EQ(DescribeBody(parsed.document), "p(\"caf\xc3\xa9\")");
  EXPECT_FALSE(parsed.document->markup);
  // The next load names no encoding: latin1 again, and markup back on.
  ParseInto(&parsed, html, "indent");
  // Without an encoding, the two bytes after "caf" are read as two latin1 characters and written
  // out again as four bytes.
  EXPECT_EQ(DescribeBody(parsed.document), "p(\"caf\xc3\x83\xc2\xa9\")");
  EXPECT_TRUE(parsed.document->markup);
}

TEST(Loader, TextPositionsIndexTheDocumentText) {
  Parsed parsed;
  ParseInto(&parsed, "<p>one <b>two</b></p><p>three</p>");
  ASSERT_EQ(parsed.status, 0);
  ParsedHTMLNode *b = import_test::FindElement(parsed.document, "b");
  ASSERT_NE(b, nullptr);
  size_t length = 0;
  // NodeText returns a pointer into the document's text together with the text's length.
  const char *text = corvel::NodeText(parsed.document, b->firstChild, &length);
  EXPECT_EQ(std::string(text, length), "two");
  // The byte just past the text is a NUL, so the piece can also be used as a C string.
  EXPECT_EQ(text[length], '\0');
  // An element's start and end positions enclose those of its text child.
  EXPECT_LE(b->start, b->firstChild->start);
  EXPECT_GE(b->end, b->firstChild->end);
  EXPECT_EQ(b->firstChild->type, kHTMLNodeText);
  EXPECT_EQ(b->type, kHTMLNodeStartTag);
}

TEST(Loader, EveryFailedAllocationStopsTheLoadCleanly) {
  const std::string html =
      "<html><head><style>p { color: red }</style></head><body><table><tbody><tr><td rowspan=3>a<br></td></tr>"
      "</tbody></table><p class=x>one <b>two</b> &eacute;</p><ul><li>i</ul><!-- c --></body></html>";
  // Static because a lambda without captures is needed to convert to the sink's function pointer,
  // so it must reach the vector without capturing it.
  static std::vector<std::string> lines;
  lines.clear();
  NotesStandInSetLogSink([](void *, const char *line) { lines.emplace_back(line); }, nullptr);
  int failures = 0;
  // With allowed at 0 the very first allocation fails. Each pass lets one more through, until the
  // load completes.
  for (int64_t allowed = 0;; ++allowed) {
    corvel::SetImportAllocationFailure(allowed);
    ParsedHTMLDocument *document = nullptr;
    ZarnoStatus status = corvel::ParseHTMLString(html.data(), html.size(), "indent", &document);
    // Failure injection is switched off before any check, so describing and freeing the document
    // cannot be failed by it.
    corvel::SetImportAllocationFailure(-1);
    if (status == 0) {
      EXPECT_EQ(DescribeBody(document),
                "table(tr(td[rowspan=3](\"a\"))) p[class=x](\"one \" b(\"two\") \" \xc3\xa9\") ul(li(\"i\")) <!-- c -->");
      corvel::FreeParsedHTMLDocument(document);
      break;
    }
    // Every failed pass must report kStatusNoMemory and leave the document null.
    ASSERT_EQ(status, corvel::kStatusNoMemory) << allowed;
    EXPECT_EQ(document, nullptr);
    ++failures;
  }
  NotesStandInSetLogSink(nullptr, nullptr);
  // More than 100 failure points were passed through before the load succeeded.
  EXPECT_GT(failures, 100);
  ASSERT_FALSE(lines.empty());
  // The first logged line carries the out-of-memory message.
  EXPECT_NE(lines[0].find("Fatal error: Out of memory!"), std::string::npos);
}

// Words of a page's text, read crudely the way a browser reads them: tags
// (with quoted attribute values), comments, declarations and script and
// style content left out; a character reference separates words unless it
// stands for a letter or digit (or for one of the invisible code points
// windows-1252 leaves out); control characters written in the text count for
// nothing.
std::vector<std::string> ReferenceWords(const std::string &html) {
  std::string text;
  size_t i = 0;
  // Compares case-insensitively against `s`, which must be written in lower case. A prefix running
  // past the end of the input is no match.
  auto startsWithNoCase = [&](size_t at, const char *s) {
    size_t n = std::strlen(s);
    if (at + n > html.size()) return false;
    for (size_t k = 0; k < n; ++k) {
      if (std::tolower(static_cast<unsigned char>(html[at + k])) != s[k]) return false;
    }
    return true;
  };
  while (i < html.size()) {
    unsigned char c = static_cast<unsigned char>(html[i]);
    // A comment is skipped up to just after "-->"; one without an end runs to the end of the
    // input. A blank takes its place, so it separates words.
    if (startsWithNoCase(i, "<!--")) {
      size_t end = html.find("-->", i + 4);
      i = end == std::string::npos ? html.size() : end + 3;
      text += ' ';
    } else if (c == '<' && i + 1 < html.size() &&
               (std::isalpha(static_cast<unsigned char>(html[i + 1])) || html[i + 1] == '/' ||
                html[i + 1] == '!' || html[i + 1] == '?')) {
      const char *raw = nullptr;
      // Matches a tag name starting with script or style. A closing tag starts with '/', so it
      // never matches here.
      for (const char *name : {"script", "style"}) {
        if (startsWithNoCase(i + 1, name)) raw = name;
      }
      char quote = 0;
      size_t j = i + 1;
      for (; j < html.size(); ++j) {
        char d = html[j];
        if (quote != 0) {
          if (d == quote) quote = 0;
        } else if ((d == '"' || d == '\'') && html[j - 1] == '=') {
          quote = d;
        } else if (d == '>') {
          break;
        }
      }
      // A tag without a '>' runs to the end of the input.
      i = j >= html.size() ? html.size() : j + 1;
      if (raw != nullptr) {
        // Skips the content up to the closing tag. That tag is then read as an ordinary tag on the
        // next pass.
        std::string close = std::string("</") + raw;
        while (i < html.size() && !startsWithNoCase(i, close.c_str())) ++i;
      }
      text += ' ';
    } else if (c == '&') {
      size_t j = i + 1;
      bool numeric = j < html.size() && html[j] == '#';
      if (numeric) ++j;
      bool hex = numeric && j < html.size() && (html[j] == 'x' || html[j] == 'X');
      if (hex) ++j;
      size_t begin = j;
      while (j < html.size() && std::isalnum(static_cast<unsigned char>(html[j]))) ++j;
      long value = -1;
      // Named references keep the value -1. strtol stops at the first character that is not a
      // digit of the base, so "&#12ab;" in decimal gives 12.
      if (numeric && j > begin) value = std::strtol(html.substr(begin, j - begin).c_str(), nullptr, hex ? 16 : 10);
      if (j < html.size() && html[j] == ';') ++j;
      // A reference to an ASCII letter or digit joins its neighbours, so "a&#66;c" gives the word
      // "aBc".
      if (value > 0 && value < 128 && std::isalnum(static_cast<int>(value))) {
        text += static_cast<char>(value);
      } else if (value != 0x81 && value != 0x8d && value != 0x8f && value != 0x90 && value != 0x9d) {
        text += ' ';  // the code points windows-1252 leaves out show as nothing
      }
      // The position always moves on by at least one character, even for a lone '&'.
      i = j > i + 1 ? j : i + 1;
    } else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') {
      ++i;
    } else {
      text += html[i++];
    }
  }
  std::vector<std::string> words;
  std::string word;
  // The appended blank ends the last word. Words are runs of ASCII letters and digits, so "don't"
  // gives "don" and "t".
  for (char c : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// Documents whose text the parser drops, as browsers show none of it either.
struct ExcusedDocument {
  const char *name;
  const char *reason;
};
const ExcusedDocument kExcusedDocuments[] = {
    {"foreign-fragment_052.html", "text directly in a frameset"},
    {"tests2_006.html", "text directly in a frameset"},
    {"tests7_025.html", "text directly in a select"},
    {"tests7_017.html", "text in a select after an input, which ends nothing"},
    {"tests18_014.html", "text in a select after a plaintext element, which a select does not take"},
    {"tests18_028.html", "text in a select after a script"},
    {"tests18_030.html", "text in a select inside a table row, after a script"},
    {"webkit02_039.html", "a button's text inside a select"},
    {"template_102.html", "a template's text inside a select in a table cell"},
    {"tests1_035.html", "the text of an option group and of options around a select"},
    {"tests10_018.html", "svg text inside a select inside a table"},
    {"tests9_019.html", "math text inside a select inside a table"},
};

// A linear search by file name; null means the document is not excused.
const char *ExcusedReason(const std::string &name) {
  for (const ExcusedDocument &excused : kExcusedDocuments) {
    if (name == excused.name) return excused.reason;
  }
  return nullptr;
}

TEST(Loader, CorpusDocumentsParseAndKeepTheirText) {
  std::string corpus = vortan_test::CorpusDir();
  // With no corpus, the test is skipped rather than failed.
  if (corpus.empty() || !std::filesystem::is_directory(corpus + "/html")) {
    GTEST_SKIP() << "corpus folder absent: no real-world HTML to parse";
  }
  size_t files = 0;
  size_t wordsExpected = 0;
  size_t wordsFound = 0;
  std::vector<std::string> losing;
  // Every regular .html file in any folder below "html" is parsed as UTF-8.
  for (const auto &entry : std::filesystem::recursive_directory_iterator(corpus + "/html")) {
    if (!entry.is_regular_file() || entry.path().extension() != ".html") continue;
    std::string html = vortan_test::ReadFile(entry.path().string());
    Parsed parsed;
    ParseInto(&parsed, html, "CharEncoding=utf8 indent");
    ASSERT_EQ(parsed.status, 0) << entry.path();
    ASSERT_TRUE(TreeIsConsistent(parsed.document->root)) << entry.path();
    ++files;
    // The words of the parsed tree, counted, so that repeated words are matched one for one.
    std::map<std::string, int> have;
    std::string all = import_test::AllText(parsed.document);
    std::string word;
    for (char c : all + " ") {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        word += c;
      } else if (!word.empty()) {
        ++have[word];
        word.clear();
      }
    }
    bool lost = false;
    for (const std::string &w : ReferenceWords(html)) {
      ++wordsExpected;
      // Each reference word uses up one occurrence. A missing word gets a zero entry from
      // operator[] and goes negative, so the reference having more copies of a word than the tree
      // marks the file as losing.
      if (have[w]-- > 0) {
        ++wordsFound;
      } else {
        lost = true;
      }
    }
    if (lost) losing.push_back(entry.path().filename().string());
  }
  ASSERT_GT(files, 0u);
  std::string unexpected;
  // Only losing files that are not on the excused list fail the test.
  for (const std::string &name : losing) {
    if (ExcusedReason(name) == nullptr) unexpected += name + " ";
  }
  // An excused document that no longer loses words is only reported, not failed.
  for (const ExcusedDocument &excused : kExcusedDocuments) {
    if (std::find(losing.begin(), losing.end(), excused.name) == losing.end()) {
      std::printf("%s keeps its text now: it may leave the excused documents\n", excused.name);
    }
  }
  EXPECT_TRUE(unexpected.empty()) << "files losing words: " << unexpected;
  // The summary counts the parsed files, the words kept out of those expected, and the documents
  // losing text.
  std::printf("%zu documents parsed; %zu of %zu words kept; %zu documents lose text as listed\n", files, wordsFound,
              wordsExpected, losing.size());
}

}  // namespace
