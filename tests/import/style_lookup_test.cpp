// CSS property look-ups for nodes of the parsed tree, and the declaration
// lists behind them.
// sources: parsed_tree_text.cpp
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "import/css_rules.h"
#include "import/html_tree_search.h"
#include "import/import_memory.h"
#include "import/style_lookup.h"
#include "import/style_properties.h"
#include "parsed_tree_text.h"

namespace {

using import_test::FindById;
using import_test::Parsed;
using import_test::ParseInto;

// Copies an owned C string and frees it with ImportFree; null becomes "(none)", the text the cases
// expect when nothing is found.
std::string Take(char *text) {
  if (text == nullptr) return "(none)";
  std::string copy(text);
  corvel::ImportFree(text);
  return copy;
}

// Frees its rule list on destruction, so an ASSERT that leaves a test early still releases the
// list.
struct Rules {
  CSSRule *list = nullptr;
  ~Rules() { corvel::FreeCSSRuleList(list); }
};

// One row of the parameterized look-up test; css may be empty so that only the style attribute can
// answer.
struct LookupCase {
  const char *name;
  const char *css;
  const char *html;
  const char *node;  // id of the node asked, "text:<id>" for the first text inside it
  const char *property;
  const char *expected;
};

// Named by its case in test listings.
void PrintTo(const LookupCase &c, std::ostream *out) { *out << c.name; }

class StyleLookup : public ::testing::TestWithParam<LookupCase> {};

// Parses the page and the CSS, finds the node by id, then asks the property twice with the rule
// list as the first list and no second list.
TEST_P(StyleLookup, FindsTheValue) {
  const LookupCase &c = GetParam();
  Parsed parsed;
  ParseInto(&parsed, c.html);
  ASSERT_EQ(parsed.status, 0);
  Rules rules;
  ASSERT_EQ(corvel::ParseCSSText(&rules.list, c.css, std::strlen(c.css)), 0);
  std::string id = c.node;
  // rfind at position 0 is a prefix test; substr(5) drops the five characters of "text:", and its
  // temporary lives until FindById returns.
  bool text = id.rfind("text:", 0) == 0;
  ParsedHTMLNode *node = FindById(parsed.document, text ? id.substr(5).c_str() : id.c_str());
  ASSERT_NE(node, nullptr) << c.name;
  // In every text case the first child of the element is its text x.
  if (text) node = node->firstChild;
  EXPECT_EQ(Take(FindStyleValue(node, c.property, rules.list, nullptr)), c.expected) << c.name;
  // Asked again, the cached lists give the same answer.
  EXPECT_EQ(Take(FindStyleValue(node, c.property, rules.list, nullptr)), c.expected) << c.name;
}

// Expected values by row: the border shorthand "1px solid #ff0000" answers its width, style,
// colour and each side's parts; "border-width: 1px 2px" gives 1px for top and bottom and 2px for
// left; "margin: 1in 2in 3in" gives left 2in and bottom 3in; with rules, "p.c" answers for
// class=c, but for class="c d" the answer is blue from the plain p rule.
const LookupCase kLookupCases[] = {
    // The style attribute.
    {"first of a name wins", "", "<p id=n style=\"color: red; color: blue\">x</p>", "n", "color", "red"},
    {"names compare without case", "", "<p id=n style=\"color: red; COLOR: blue\">x</p>", "n", "color", "blue"},
    {"trailing blanks of a value stay", "", "<p id=n style=\"color: red ;\">x</p>", "n", "color", "red "},
    {"line breaks between declarations", "", "<p id=n style=\"a: 1;\n  color:\tred\">x</p>", "n", "color", "red"},
    {"border width", "", "<p id=n style=\"border: 1px solid #ff0000\">x</p>", "n", "border-width", "1px"},
    {"border style", "", "<p id=n style=\"border: 1px solid #ff0000\">x</p>", "n", "border-style", "solid"},
    {"border color", "", "<p id=n style=\"border: 1px solid #ff0000\">x</p>", "n", "border-color", "#ff0000"},
    {"border left width", "", "<p id=n style=\"border: 1px solid #ff0000\">x</p>", "n", "border-left-width", "1px"},
    {"border left style", "", "<p id=n style=\"border: 1px solid #ff0000\">x</p>", "n", "border-left-style",
     "solid"},
    {"border none width", "", "<p id=n style=\"border: none\">x</p>", "n", "border-width", "0px"},
    {"border none colour", "", "<p id=n style=\"border: none\">x</p>", "n", "border-color", "(none)"},
    {"border style of one word", "", "<p id=n style=\"border: solid\">x</p>", "n", "border-style", "(none)"},
    {"border width default", "", "<p id=n style=\"border: solid red\">x</p>", "n", "border-width", "1px"},
    {"border width by side 1", "", "<p id=n style=\"border-width: 1px 2px\">x</p>", "n", "border-left", "2px"},
    {"border width by side 2", "", "<p id=n style=\"border-width: 1px 2px\">x</p>", "n", "border-top", "1px"},
    {"border width by side 3", "", "<p id=n style=\"border-width: 1px 2px\">x</p>", "n", "border-bottom", "1px"},
    {"border colour by side", "", "<p id=n style=\"border-color: red green blue yellow\">x</p>", "n",
     "border-left-color", "yellow"},
    {"border width after rgb", "", "<p id=n style=\"border-left: rgb(0,0,0) 2px solid\">x</p>", "n",
     "border-left-width", "2px"},
    {"border width keyword", "", "<p id=n style=\"border-top: Thin solid red\">x</p>", "n", "border-top-width",
     "thin"},
    {"border part from one side", "", "<p id=n style=\"border-top-style: dotted\">x</p>", "n", "border-style",
     "dotted"},
    {"no other part from a side", "", "<p id=n style=\"border-top-style: dotted\">x</p>", "n", "border-color",
     "(none)"},
    {"sides asked top first", "", "<p id=n style=\"border-left-style: dotted; border-top-style: solid\">x</p>", "n",
     "border-style", "solid"},
    {"shorthand name in any case", "", "<p id=n style=\"border-bottom-color: blue\">x</p>", "n", "BORDER-color",
     "blue"},
    {"no border property from a side", "", "<p id=n style=\"border-top-width: 2px\">x</p>", "n", "border-collapse",
     "(none)"},
    {"margin left of three", "", "<p id=n style=\"margin: 1in 2in 3in\">x</p>", "n", "margin-left", "2in"},
    {"margin bottom of three", "", "<p id=n style=\"margin: 1in 2in 3in\">x</p>", "n", "margin-bottom", "3in"},
    {"margin other side", "", "<p id=n style=\"margin: 1in 2in 3in\">x</p>", "n", "margin-x", "0in"},
    {"margin missing", "", "<p id=n style=\"padding: 1in\">x</p>", "n", "margin-left", "(none)"},
    {"background colour", "", "<p id=n style=\"background: #fff url(a.gif)\">x</p>", "n", "background-color",
     "#fff"},
    {"padding not expanded", "", "<p id=n style=\"padding: 4px\">x</p>", "n", "padding-left", "(none)"},
    {"empty name part", "", "<p id=n style=\"color: red\">x</p>", "n", "-", "(none)"},
    {"a declared start of a side's name", "", "<p id=n style=\"b: 2px\">x</p>", "n", "border-top-width", "2px"},
    {"shorthand's first letter in another case", "", "<p id=n style=\"MARGIN: 1in 2in\">x</p>", "n",
     "margin-left", "2in"},
    {"only other first letters declared", "", "<p id=n style=\"font-size: 9pt; padding: 1px\">x</p>", "n",
     "margin-left", "(none)"},
    // Rules.
    {"rule for the element", "p { color: green }", "<p id=n>x</p>", "n", "color", "green"},
    {"style attribute before rules", "p { color: green }", "<p id=n style=\"color: red\">x</p>", "n", "color", "red"},
    {"text takes its element's rules", "p { color: green }", "<p id=n style=\"margin: 0\">x</p>", "text:n", "color",
     "green"},
    {"text does not take the style attribute", "", "<p id=n style=\"color: red\">x</p>", "text:n", "color",
     "(none)"},
    {"strict class match first", "p { color: blue } p.c { color: red }", "<p id=n class=c>x</p>", "n", "color",
     "red"},
    {"relaxed match for several classes", "p { color: blue } p.c { color: red }", "<p id=n class=\"c d\">x</p>", "n",
     "color", "blue"},
    {"first applying rule in source order", "p { color: blue } p { color: red }", "<p id=n>x</p>", "n", "color",
     "blue"},
    {"descendant rule", "div p { color: blue }", "<div><p id=n>x</p></div>", "n", "color", "blue"},
    {"shorthand in a rule", "td { border: 2px dashed #000 }", "<table><tr><td id=n>x</td></tr></table>", "n",
     "border-right-style", "dashed"},
    {"no rule applies", "h1 { color: blue }", "<p id=n>x</p>", "n", "color", "(none)"},
};

// PrintTo above makes a failing parameter print as its name rather than as raw bytes.
INSTANTIATE_TEST_SUITE_P(Cases, StyleLookup, ::testing::ValuesIn(kLookupCases), import_test::CaseName());

// The lengths 16 and 37 are the byte counts of the two literals; changing a literal means changing
// its count.
TEST(StyleLookup, FirstListBeforeSecond) {
  Parsed parsed;
  ParseInto(&parsed, "<p id=n class=c>x</p>");
  Rules first;
  Rules second;
  ASSERT_EQ(corvel::ParseCSSText(&first.list, "p { color: red }", 16), 0);
  ASSERT_EQ(corvel::ParseCSSText(&second.list, "p.c { color: blue } p { margin: 1px }", 37), 0);
  ParsedHTMLNode *p = FindById(parsed.document, "n");
  // The strict pass over both lists comes before the relaxed pass.
  EXPECT_EQ(Take(FindStyleValue(p, "color", first.list, second.list)), "blue");
  // margin is declared only in the second list, so the second list is reached when the first has
  // no answer.
  EXPECT_EQ(Take(FindStyleValue(p, "margin", first.list, second.list)), "1px");
  // With no first list, first.list as the second list answers alone: the plain p rule gives red.
  EXPECT_EQ(Take(FindStyleValueFromCSSRules(p, "color", nullptr, first.list)), "red");
  // A null node or an empty property name gives no value at all.
  EXPECT_EQ(Take(FindStyleValue(nullptr, "color", first.list, nullptr)), "(none)");
  EXPECT_EQ(Take(FindStyleValue(p, "", first.list, nullptr)), "(none)");
}

// Expected: auto reads as 0, -12px as -12, a missing property as the default given last, a null
// node as 0 rather than the default, and 99999999999 is clamped to INT32_MAX.
TEST(StyleLookup, Integers) {
  Parsed parsed;
  ParseInto(&parsed, "<p id=a style=\"z-index: auto; width: -12px\">x</p><p id=b style=\"z-index: 99999999999\">y</p>");
  ParsedHTMLNode *a = FindById(parsed.document, "a");
  EXPECT_EQ(FindStyleInt(a, "z-index", nullptr, nullptr, 999), 0);
  EXPECT_EQ(FindStyleInt(a, "width", nullptr, nullptr, 999), -12);
  EXPECT_EQ(FindStyleInt(a, "height", nullptr, nullptr, 999), 999);
  EXPECT_EQ(FindStyleInt(nullptr, "width", nullptr, nullptr, 999), 0);
  EXPECT_EQ(FindStyleInt(FindById(parsed.document, "b"), "z-index", nullptr, nullptr, 0), INT32_MAX);
}

TEST(StyleLookup, StyleAttributeOrElementUpTheTree) {
  Parsed parsed;
  ParseInto(&parsed,
            "<div style=\"font-weight: bold\"><span><b id=b>t</b></span></div>"
            "<p style=\"color: red\"><font color=blue><span id=s>x</span></font></p>"
            "<p><i id=i>y</i></p>");
  // 99 is no result kind, so each check proves StyleAttrElem wrote kind.
  uint16_t kind = 99;
  ParsedHTMLNode *bText = FindById(parsed.document, "b")->firstChild;
  // The text inside b, asked with b as the first element, is answered by the b element itself: the
  // element's name, kind kStyleFoundElement1.
  EXPECT_EQ(Take(StyleAttrElem(bText, "font-weight", nullptr, "b", "strong", nullptr, &kind, nullptr, nullptr,
                               nullptr)),
            "b");
  EXPECT_EQ(kind, kStyleFoundElement1);
  // With only strong as an element, the search goes up to the div and answers from its style
  // attribute.
  EXPECT_EQ(Take(StyleAttrElem(bText, "font-weight", nullptr, "strong", nullptr, nullptr, &kind, nullptr, nullptr,
                               nullptr)),
            "bold");
  EXPECT_EQ(kind, kStyleFoundProperty);
  ParsedHTMLNode *span = FindById(parsed.document, "s");
  // The font element's color attribute is nearer than the p's style, so blue wins over red.
  EXPECT_EQ(Take(StyleAttrElem(span, "color", "color", nullptr, nullptr, nullptr, &kind, nullptr, nullptr, nullptr)),
            "blue");
  EXPECT_EQ(kind, kStyleFoundAttribute);
  // Nothing up the tree of the i matches the property, the attribute or any of the three elements.
  EXPECT_EQ(Take(StyleAttrElem(FindById(parsed.document, "i"), "color", "color", "b", "strong", "em", &kind, nullptr,
                               nullptr, nullptr)),
            "(none)");
  EXPECT_EQ(kind, kStyleFoundNothing);
}

// Grouped look-ups answer each query as a look-up of its own would, for
// every node of a page with bare, attributed and styled ancestors, names in
// either case and a rule list or none.
TEST(StyleLookup, GroupedLookUpsAnswerAsSingleOnes) {
  // The page holds upper-case element names, dir attributes, a class matched by a rule and a style
  // attribute that sets two properties at once.
  Parsed parsed;
  ParseInto(&parsed,
            "<body dir=rtl><div><B>bold <SUB>low</SUB> <i>both <strong>strong</strong></i></B></div>"
            "<p class=c><font color=#ff0000>red <em style=\"font-style: normal; color: blue\">em</em></font></p>"
            "<ul><li>item <sup>up <span dir=ltr>in</span></sup></li></ul><big>b<bdo>o</bdo></big></body>");
  Rules rules;
  const char css[] = "p.c { font-weight: bold } em { direction: ltr }";
  ASSERT_EQ(corvel::ParseCSSText(&rules.list, css, std::strlen(css)), 0);
  // Each query names a property, an attribute and up to three elements; its result and kind are
  // read back after StyleAttrElemMany fills them.
  const StyleAttrQuery kQueries[] = {
      {"font-weight", nullptr, "b", "strong", nullptr, nullptr, 0},
      {"font-style", nullptr, "i", "em", nullptr, nullptr, 0},
      {nullptr, nullptr, "sub", "sup", nullptr, nullptr, 0},
      {"color", "color", nullptr, nullptr, nullptr, nullptr, 0},
      {nullptr, "dir", nullptr, nullptr, nullptr, nullptr, 0},
      {nullptr, nullptr, "BIG", "bdo", nullptr, nullptr, 0},
  };
  // Six queries.
  constexpr size_t kCount = sizeof kQueries / sizeof kQueries[0];
  std::vector<ParsedHTMLNode *> nodes;
  // Collects every node of the tree; the order does not matter, since each node is checked on its
  // own.
  std::vector<ParsedHTMLNode *> pending{parsed.document->root};
  while (!pending.empty()) {
    ParsedHTMLNode *node = pending.back();
    pending.pop_back();
    nodes.push_back(node);
    for (ParsedHTMLNode *child = node->firstChild; child != nullptr; child = child->next) pending.push_back(child);
  }
  // Guards that the page really parsed into a tree of more than twenty nodes.
  ASSERT_GT(nodes.size(), 20u);
  // Runs every node without and with the rule list, and with and without property names, so
  // element-only and attribute-only paths are compared as well.
  for (CSSRule *list : {static_cast<CSSRule *>(nullptr), rules.list}) {
    for (bool withoutProperties : {false, true}) {
      for (ParsedHTMLNode *node : nodes) {
        // A fresh copy for every node, since StyleAttrElemMany writes results and kinds into the
        // array.
        StyleAttrQuery grouped[kCount];
        std::copy(std::begin(kQueries), std::end(kQueries), grouped);
        if (withoutProperties) {
          for (StyleAttrQuery &q : grouped) q.propertyName = nullptr;
        }
        StyleAttrElemMany(node, grouped, kCount, list, nullptr);
        for (size_t i = 0; i < kCount; ++i) {
          const StyleAttrQuery &q = grouped[i];
          uint16_t kind = 99;
          // The single look-up gets the same arguments, with list in the same position as the
          // grouped call.
          std::string single = Take(StyleAttrElem(node, q.propertyName, q.attributeName, q.element1, q.element2,
                                                  q.element3, &kind, nullptr, list, nullptr));
          // Take frees each grouped result once, after it is compared.
          EXPECT_EQ(Take(q.result), single) << "query " << i << " at " << (node->element ? node->element : "text");
          EXPECT_EQ(q.kind, kind) << "query " << i << " at " << (node->element ? node->element : "text");
        }
      }
    }
  }
}

// The value a walk over every rule of the list gives, without the list's
// index: the first applying rule that defines the property, strict matching
// before relaxed.
std::string WalkEveryRule(CSSRule *list, ParsedHTMLNode *element, const char *property) {
  // Pass 0 asks AppliesTo for strict matches over the whole list, pass 1 for relaxed ones, so any
  // strict match is found before a relaxed one.
  for (int relaxed = 0; relaxed <= 1; ++relaxed) {
    for (CSSRule *rule = list; rule != nullptr; rule = rule->next) {
      // Rules without declaration text and rules that do not apply at this pass are skipped.
      if (rule->declarationText == nullptr || rule->AppliesTo(element, relaxed) == 0) continue;
      StylePropertyList *declarations = CreateProps(nullptr, rule->declarationText);
      char *value = FindStyleValueInternal(declarations, property, nullptr);
      // The value is copied before it is freed; afterwards only its null-ness is tested.
      std::string found = value != nullptr ? value : "";
      corvel::ImportFree(value);
      FreeStyleProps(declarations);
      // The first applying rule that declares the property wins: for a p, "p { color: blue }"
      // comes before "p { color: black }" and gives blue.
      if (value != nullptr) return found;
    }
  }
  return "(none)";
}

// Rules filed by their head answer every node as the walk over every rule
// does: heads with and without element and class, chains through parents,
// repeated selectors in source order, repeated rules and rules without
// declarations, names in either case; and the answers
// follow the tree and the list when a class or an element name changes or
// rules are appended after the first look-up.
TEST(StyleLookup, FiledRulesAnswerAsTheWalkOverEveryRule) {
  Parsed parsed;
  ParseInto(&parsed,
            "<div class=box id=d><P id=p1 class=C>a <span id=s1 class=c>b</span></P>"
            "<p id=p2>c <b id=b1>d</b></p><p id=p3 class=\"c d\">e</p></div>"
            "<table><tr><td id=t1 class=x>f</td><td id=t2>g</td></tr></table><span id=s2>h</span>");
  ASSERT_EQ(parsed.status, 0);
  Rules rules;
  // Selectors repeat in source order, one rule has no declarations, and names differ in case: P.c
  // and span.C against class=C and class=c.
  const char css[] =
      "p { color: blue; margin: 1px } P.c { color: red } .c { font-weight: bold } span.C { color: green }"
      "div p { text-align: right } div.box p { font-style: italic } td { color: gray } td.x { color: navy }"
      "p b { color: olive } p { color: black; padding: 2px } .x { margin: 3px } span { margin: 4px }"
      "div { color: teal } b { } P.c { color: red } p.c { color: red } .c { font-weight: bold }"
      "span { margin: 4px } p b { color: olive }";
  ASSERT_EQ(corvel::ParseCSSText(&rules.list, css, std::strlen(css)), 0);
  const char *const kProperties[] = {"color", "margin", "font-weight", "text-align", "font-style", "padding"};
  const char *const kIds[] = {"d", "p1", "s1", "p2", "b1", "p3", "t1", "t2", "s2"};
  // ASSERT_NE in the lambda leaves only the lambda, so the stage label still tells which round
  // failed.
  auto compareAll = [&](const char *stage) {
    for (const char *id : kIds) {
      ParsedHTMLNode *node = FindById(parsed.document, id);
      ASSERT_NE(node, nullptr) << id;
      for (const char *property : kProperties) {
        EXPECT_EQ(Take(FindStyleValueFromCSSRules(node, property, rules.list, nullptr)),
                  WalkEveryRule(rules.list, node, property))
            << stage << ": " << property << " of " << id;
      }
    }
  };
  compareAll("as parsed");
  ParsedHTMLNode *p2 = FindById(parsed.document, "p2");
  // The class attribute is added with no value and then set, so p2 gains class c.
  ASSERT_TRUE(corvel::SetAttributeValue(p2, corvel::AddNodeAttribute(p2, "class", nullptr), "c"));
  // p1's class changes from C to x, so the rules on .c lose it and the rules on .x gain it.
  corvel::SetAttributeValue(FindById(parsed.document, "p1"), FindAttr(FindById(parsed.document, "p1"), "class"), "x");
  ASSERT_TRUE(corvel::SetNodeElement(FindById(parsed.document, "s2"), "td"));
  // Renaming the div to section stops the div rules, and the appended section p rule later starts
  // to apply.
  ASSERT_TRUE(corvel::SetNodeElement(FindById(parsed.document, "d"), "section"));
  compareAll("after classes and names changed");
  CSSRule *more = nullptr;
  const char moreCss[] = "b { margin: 5px } .x { font-weight: 700 } section p { text-align: left }";
  ASSERT_EQ(corvel::ParseCSSText(&more, moreCss, std::strlen(moreCss)), 0);
  // Rules appended after look-ups must be seen by later look-ups as well.
  rules.list->Append(more);
  compareAll("after rules were appended");
}

// Look-ups of several properties at one node answer as single look-ups, also
// when look-ups at other nodes, appended rules (filed by a look-up in both
// lists, which asks the list's index directly) or a changed class come
// between them.
TEST(StyleLookup, NodeLookUpsFollowTheListAndTheTree) {
  Parsed parsed;
  ParseInto(&parsed, "<div id=d><p id=p1 class=c>a</p><p id=p2>b</p><span id=s>c</span></div>");
  ASSERT_EQ(parsed.status, 0);
  Rules rules;
  const char css[] = "p { color: blue } .c { margin: 1px } span { color: red }";
  ASSERT_EQ(corvel::ParseCSSText(&rules.list, css, std::strlen(css)), 0);
  Rules second;
  const char secondCss[] = "div { margin: 2px }";
  ASSERT_EQ(corvel::ParseCSSText(&second.list, secondCss, std::strlen(secondCss)), 0);
  ParsedHTMLNode *p1 = FindById(parsed.document, "p1");
  ASSERT_NE(p1, nullptr);
  // Answers several properties at p1 from the same rule list.
  NodeStyleValues styles(p1, rules.list, nullptr);
  EXPECT_EQ(Take(styles.Find("color")), "blue");
  // Look-ups at other nodes come between two look-ups of the same NodeStyleValues.
  for (const char *id : {"d", "p2", "s"}) {
    Take(FindStyleValue(FindById(parsed.document, id), "color", rules.list, nullptr));
  }
  // margin comes from the .c rule, since p1 has class c.
  EXPECT_EQ(Take(styles.Find("margin")), "1px");
  CSSRule *more = nullptr;
  const char moreCss[] = "p.c { font-weight: bold }";
  ASSERT_EQ(corvel::ParseCSSText(&more, moreCss, std::strlen(moreCss)), 0);
  rules.list->Append(more);
  EXPECT_EQ(Take(FindStyleValue(p1, "font-weight", rules.list, second.list)), "bold");
  // The rule appended after NodeStyleValues was made is still found.
  EXPECT_EQ(Take(styles.Find("font-weight")), "bold");
  // With class x, neither .c nor p.c applies any more, while color still comes from the plain p
  // rule.
  ASSERT_TRUE(corvel::SetAttributeValue(p1, FindAttr(p1, "class"), "x"));
  EXPECT_EQ(Take(styles.Find("margin")), "(none)");
  EXPECT_EQ(Take(styles.Find("font-weight")), "(none)");
  EXPECT_EQ(Take(styles.Find("color")), "blue");
}

TEST(StyleLookup, PropertyStringFromNames) {
  Parsed parsed;
  ParseInto(&parsed,
            "<p id=n style='color: red; font-family: \"Times New\", serif; content: a\"b&#39;c'>t</p>");
  ParsedHTMLNode *p = FindById(parsed.document, "n");
  const char *names[] = {"color", "width", "font-family", nullptr};
  char out[128] = "Start ";
  // Entries are appended after the existing text as name='value' and a blank; width has no value
  // and is left out, so two entries are written and counted.
  EXPECT_EQ(CreatePropertiesStringFromArgs(p, names, nullptr, nullptr, out, sizeof out), 2);
  EXPECT_STREQ(out, "Start color='red' font-family='\"Times New\", serif' ");
  // A value holding both quotes goes between vertical bars.
  const char *quoted[] = {"content", nullptr};
  // Emptied first, since the function appends to what out already holds.
  out[0] = '\0';
  EXPECT_EQ(CreatePropertiesStringFromArgs(p, quoted, nullptr, nullptr, out, sizeof out), 1);
  // The parser turns &#39; into a single quote, so the value holds both kinds of quote.
  EXPECT_STREQ(out, "content=|a\"b'c| ");
  // An entry that does not fit is left out whole.
  char small[13] = "";
  // "color='red' " is twelve characters and with its null byte fills thirteen bytes exactly; the
  // next entry does not fit.
  EXPECT_EQ(CreatePropertiesStringFromArgs(p, names, nullptr, nullptr, small, sizeof small), 1);
  EXPECT_STREQ(small, "color='red' ");
  char tiny[12] = "";
  // Twelve bytes leave no room for the null byte of the first entry, so nothing is written and 0
  // is returned.
  EXPECT_EQ(CreatePropertiesStringFromArgs(p, names, nullptr, nullptr, tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "");
}

TEST(StyleLookup, LayersArePositionedNodes) {
  Parsed parsed;
  ParseInto(&parsed,
            "<div id=a style=\"z-index: auto\">a</div><div id=b style=\"z-index: 999\">b</div>"
            "<div id=c style=\"top: 0\">c</div><div id=d>d</div><div id=e class=layer>e</div>");
  Rules rules;
  // 32 is the byte count of the literal.
  ASSERT_EQ(corvel::ParseCSSText(&rules.list, "div.layer { position: absolute }", 32), 0);
  struct Case {
    const char *id;
    int layer;
  } cases[] = {{"a", 1}, {"b", 0}, {"c", 1}, {"d", 0}, {"e", 1}};
  for (const Case &c : cases) {
    EXPECT_EQ(corvel::HasLayerStyle(FindById(parsed.document, c.id), rules.list, nullptr), c.layer) << c.id;
  }
  EXPECT_EQ(corvel::HasLayerStyle(nullptr, rules.list, nullptr), 0);
}

TEST(StyleProperties, ListsAreSortedAndMerge) {
  // Duplicate b keeps its first value, 2; a and A stay separate entries; the white space before
  // the semicolon stays in b's value.
  StylePropertyList *list = CreateProps(nullptr, "  b: 2 ; a :1;\xc3\xa9: 3; A: 4; b: 5;novalue; :x; c:");
  char *rendered = RenderStyleProps(list);
  // Signed byte order: the byte 0xC3 sorts before every ASCII letter. A name
  // runs to the next colon, whatever it passes.
  EXPECT_STREQ(rendered, "\xc3\xa9: 3; A: 4; a: 1; b: 2 ; c: ; novalue;: x");
  corvel::ImportFree(rendered);
  FreeStyleProps(list);
  char *merged = MergeStyleProps("margin-left: 1em", "margin-left: 2em; color: red");
  // For a name in both, the first argument's value is kept: 1em wins over 2em; the result is
  // rendered in sorted order.
  EXPECT_STREQ(merged, "color: red; margin-left: 1em");
  corvel::ImportFree(merged);
  // A null list renders as an empty string that still has to be freed.
  char *empty = RenderStyleProps(nullptr);
  EXPECT_STREQ(empty, "");
  corvel::ImportFree(empty);
}

TEST(StyleProperties, AddStylePropertyMergesIntoTheAttribute) {
  Parsed parsed;
  ParseInto(&parsed, "<p id=a style=\"color: red\" align=left>x</p><p id=b align=left>y</p>");
  ParsedHTMLNode *a = FindById(parsed.document, "a");
  EXPECT_EQ(Take(FindStyleValue(a, "margin", nullptr, nullptr)), "(none)");  // caches the list
  // Declarations already in the attribute win: color stays red while margin: 0 is added.
  ParsedHTMLAttribute *style = AddStyleProperty(a, "color: blue; margin: 0");
  ASSERT_NE(style, nullptr);
  EXPECT_STREQ(style->value, "color: red; margin: 0");
  // The look-up before the change built its list; this one must see the new margin.
  EXPECT_EQ(Take(FindStyleValue(a, "margin", nullptr, nullptr)), "0");
  ParsedHTMLNode *b = FindById(parsed.document, "b");
  style = AddStyleProperty(b, "text-align: center");
  ASSERT_NE(style, nullptr);
  // A new style attribute goes first in the node's attribute list, before id and align.
  EXPECT_EQ(b->attributes, style);
  EXPECT_STREQ(style->name, "style");
  EXPECT_STREQ(style->value, "text-align: center");
  EXPECT_EQ(import_test::DescribeBody(parsed.document),
            "p[id=a style=color: red; margin: 0 align=left](\"x\") p[style=text-align: center id=b align=left](\"y\")");
}

// A failed allocation leaves out the declarations not yet inserted: what a
// list keeps is whole entries, the first ones written. A merge is whole or
// null. (The leak checker sees that nothing else is lost.)
TEST(StyleProperties, FailedAllocationsLoseDeclarationsNotMemory) {
  // Each round lets a growing number of allocations succeed, by the trace text, before failures
  // start; -1 switches failures off again.
  const std::string full = "a: 1; b: 2; c: 3; d: 4";
  const std::string fullMerge = "x: 1; y: 2; z: 3";
  size_t keptBefore = 0;
  bool mergedOnce = false;
  for (int64_t allowed = 0; allowed < 40; ++allowed) {
    SCOPED_TRACE("after " + std::to_string(allowed) + " allocations");
    const uint64_t failuresBefore = corvel::ImportAllocationFailures();
    corvel::SetImportAllocationFailure(allowed);
    StylePropertyList *list = CreateProps(nullptr, full.c_str());
    char *merged = MergeStyleProps("x: 1; y: 2", "z: 3");
    corvel::SetImportAllocationFailure(-1);
    // A change in the failure counter shows that this round hit a failure.
    const bool failed = corvel::ImportAllocationFailures() != failuresBefore;

    size_t kept = 0;
    for (const StylePropertyList *entry = list; entry != nullptr; entry = entry->next) {
      // Every kept entry must have both its name and its value.
      ASSERT_NE(entry->name, nullptr);
      ASSERT_NE(entry->value, nullptr);
      ++kept;
    }
    char *rendered = RenderStyleProps(list);
    const std::string text = rendered != nullptr ? rendered : "";
    corvel::ImportFree(rendered);
    if (kept == 0) {
      EXPECT_EQ(text, "");
    } else {
      // The first declarations, each with its own value.
      EXPECT_EQ(full.compare(0, text.size(), text), 0) << text;
      EXPECT_TRUE(text.size() == full.size() || full[text.size()] == ';') << text;
    }
    // Allowing more allocations must never keep fewer declarations.
    EXPECT_GE(kept, keptBefore);
    keptBefore = kept;
    if (!failed) {
      EXPECT_EQ(text, full);
    }
    // A merge is null or equal to the full result, never partial.
    if (merged != nullptr) {
      EXPECT_EQ(std::string(merged), fullMerge);
      mergedOnce = true;
    }
    FreeStyleProps(list);
    corvel::ImportFree(merged);
  }
  // By the last round all four declarations were kept, and at least one round merged completely.
  EXPECT_EQ(keptBefore, 4u);
  EXPECT_TRUE(mergedOnce);
}

}  // namespace
