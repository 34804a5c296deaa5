// CSS text into rules, rule matching, and linked style sheets read only from
// local files below the allowed folder.
// sources: parsed_tree_text.cpp
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "import/css_rules.h"
#include "parsed_tree_text.h"
#include "notes_standin.h"
#include "test_env.h"

namespace {

using import_test::FindById;
using import_test::Parsed;
using import_test::ParseInto;

// "div p.note{declarations}" per rule: the chain in source order.
std::vector<std::string> Describe(const CSSRule *rules) {
  // Builds one line per rule as "selectors{declarations}", in list order, so that whole expected
  // rule lists can be compared with one EXPECT_EQ.
  std::vector<std::string> out;
  for (const CSSRule *rule = rules; rule != nullptr; rule = rule->next) {
    std::vector<std::string> parts;
    // A parsed chain starts at the element the rule styles and goes outward, so "div p" is stored
    // as p, then div.
    for (const CSSSelector *part = rule->selector; part != nullptr; part = part->next) {
      std::string text = part->element;
      if (part->className[0] != '\0') text += std::string(".") + part->className;
      // The parser marks every part as needing its next part in the direct parent. That is why
      // "div p" below does not match a p whose parent is a blockquote.
      EXPECT_EQ(part->flags, CSSSelector::kNextIsParent);
      // Prepending turns the stored order p, div back into the source order "div p".
      parts.insert(parts.begin(), text);
    }
    std::string text;
    for (const std::string &part : parts) text += (text.empty() ? "" : " ") + part;
    // A rule whose declaration text is null prints as "(none)". An empty body does this, and so
    // does a body over the length limit.
    text += "{" + std::string(rule->declarationText != nullptr ? rule->declarationText : "(none)") + "}";
    out.push_back(text);
  }
  return out;
}

// Owns a parsed list and frees it at scope end, also when an assertion returns early.
struct Rules {
  CSSRule *list = nullptr;
  ~Rules() { corvel::FreeCSSRuleList(list); }
};

std::vector<std::string> Parse(const std::string &css) {
  Rules rules;
  // Text is passed with its length, not as a terminated string. Zero is the success status.
  EXPECT_EQ(corvel::ParseCSSText(&rules.list, css.data(), css.size()), 0);
  return Describe(rules.list);
}

// One parse case: its listing name, the CSS text, and the described rules expected in order.
struct ParseCase {
  const char *name;
  std::string css;
  std::vector<std::string> rules;
};

// Named by its case in test listings.
void PrintTo(const ParseCase &c, std::ostream *out) { *out << c.name; }

class CSSParsing : public ::testing::TestWithParam<ParseCase> {};

// Every case of kParseCases runs through this one test body.
TEST_P(CSSParsing, GivesTheExpectedRules) {
  const ParseCase &c = GetParam();
  EXPECT_EQ(Parse(c.css), c.rules) << c.name;
}

// A declaration keeps its leading blank and loses the blank before "}": "p.note { color: red }"
// gives " color: red". Only element and class selectors are kept; ids, "*", ">" and attributes
// drop their rule. The @media statement is skipped only up to the first "}", so "h1" still comes
// through. Bodies of 4096 bytes are kept; at 5000 the rule stays but loses its declarations.
const ParseCase kParseCases[] = {
    {"element and class", "p.note { color: red }", {"p.note{ color: red}"}},
    {"group", "h1, h2.big {font-weight:bold}", {"h1{font-weight:bold}", "h2.big{font-weight:bold}"}},
    {"descendant chain", "div p { x: y }", {"div p{ x: y}"}},
    {"class only", ".c{a:b}", {".c{a:b}"}},
    {"link pseudo-class", "a:link { color: blue } a:hover { color: red }", {"a{ color: blue}"}},
    {"passed-over selectors", "#main { a: b } * { a: b } p > em { a: b } p#x { a: b } [title] { a: b } q { c: d }",
     {"q{ c: d}"}},
    {"class with a hyphen is dropped", "p.my-class { a: b } p { c: d }", {"p{ c: d}"}},
    {"second class ignored", "p.a.b { x: y }", {"p.a{ x: y}"}},
    {"import statement", "@import url(x.css); p { a: b }", {"p{ a: b}"}},
    {"media block ends at its first brace", "@media print { p { a: b } h1 { c: d } }", {"h1{ c: d}"}},
    {"html comment wrapper", "<!-- p { a: b } --> h1 { c: d }", {"h1{ c: d}"}},
    {"css comment", "/* p { a: b } */ h1 { c: d }", {"h1{ c: d}"}},
    {"line breaks and tabs in selectors", "h1,\n\th2\t{ x: y }\r\np\n{ z: w }",
     {"h1{ x: y}", "h2{ x: y}", "p{ z: w}"}},
    {"empty body", "p {} q { }", {"p{(none)}", "q{(none)}"}},
    {"no body", "p, q", {}},
    {"unterminated body", "p { a: b", {}},
    {"stray braces", "} { a: b } p { c: d }", {"p{ c: d}"}},
    {"empty text", "", {}},
    {"declaration over the limit", "p {" + std::string(5000, 'x') + "}", {"p{(none)}"}},
    {"declaration at the limit", "p {" + std::string(4096, 'x') + "}", {"p{" + std::string(4096, 'x') + "}"}},
};

// CaseName names each instance after its case, together with PrintTo above.
INSTANTIATE_TEST_SUITE_P(Cases, CSSParsing, ::testing::ValuesIn(kParseCases), import_test::CaseName());

TEST(CSSParsing, TextOver64KBIsReadWhole) {
  std::string css;
  // Each line takes 21 to 23 bytes, so 5000 lines come to over 100000 bytes.
  for (int i = 0; i < 5000; ++i) css += "p.c" + std::to_string(i) + " { color: red }\n";
  ASSERT_GT(css.size(), 65536u);
  std::vector<std::string> rules = Parse(css);
  ASSERT_EQ(rules.size(), 5000u);
  EXPECT_EQ(rules.back(), "p.c4999{ color: red}");
}

// A second ParseCSSText call on a list that already holds rules adds its rules after them rather
// than replacing them.
TEST(CSSParsing, RulesAppendToAnExistingList) {
  Rules rules;
  ASSERT_EQ(corvel::ParseCSSText(&rules.list, "a{x:1}", 6), 0);
  ASSERT_EQ(corvel::ParseCSSText(&rules.list, "b{y:2}", 6), 0);
  EXPECT_EQ(Describe(rules.list), (std::vector<std::string>{"a{x:1}", "b{y:2}"}));
}

TEST(CSSScanning, IdentifiersWhiteSpaceAndStatements) {
  const char text[] = "media2x {a} ;rest";
  char ident[8];
  // Letters and digits count; the blank at index 7 ends "media2x". Seven characters and the
  // terminator fit the 8-byte buffer.
  const char *after = GetCSSIdent(text, text, sizeof text - 1, ident, sizeof ident);
  EXPECT_STREQ(ident, "media2x");
  EXPECT_EQ(after, text + 7);
  // With room for only three characters the copy is cut, but the returned position still lies past
  // the whole identifier.
  after = GetCSSIdent(text, text, sizeof text - 1, ident, 4);  // cut to the output size
  EXPECT_STREQ(ident, "med");
  EXPECT_EQ(after, text + 7);
  // At a blank there is no identifier: the output is empty and the position does not move.
  EXPECT_EQ(GetCSSIdent(text + 7, text, sizeof text - 1, ident, sizeof ident), text + 7);
  EXPECT_STREQ(ident, "");
  EXPECT_EQ(BypassCSSWhitespace(text + 7, text, sizeof text - 1), text + 8);
  // From the blank at index 7, the statement "{a}" ends after its "}" at index 10.
  EXPECT_EQ(ByPassCSSStatement(text + 7, text, sizeof text - 1), text + 11);  // after the "}"
  EXPECT_EQ(ByPassCSSStatement(text + 11, text, sizeof text - 1), text + 13);  // after the ";"
  // "rest" has neither ";" nor a block, so skipping it reaches the end of the text.
  EXPECT_EQ(ByPassCSSStatement(text + 13, text, sizeof text - 1), text + sizeof text - 1);
}

TEST(CSSMatching, StrictAndRelaxedSelectors) {
  Parsed parsed;
  ParseInto(&parsed,
            "<div id=d><p id=p1 class=\"note other\">a</p><p id=p2 class=note>b</p><p id=p3>c</p>"
            "<blockquote><p id=p4>d</p></blockquote></div>");
  Rules rules;
  // Rules 0 to 4 in order: ".note", "p", "P.NOTE", "div p", "p.other".
  const std::string css = ".note{} p{} P.NOTE{} div p{} p.other{}";
  ASSERT_EQ(corvel::ParseCSSText(&rules.list, css.data(), css.size()), 0);
  std::vector<CSSRule *> list;
  for (CSSRule *rule = rules.list; rule != nullptr; rule = rule->next) list.push_back(rule);
  ASSERT_EQ(list.size(), 5u);
  // In the strict column (second argument 0), the element's whole class value must equal the
  // rule's class, compared in either case, and a classless rule needs a classless element. In the
  // relaxed column (argument 1), rules with a class never apply, and classless rules ignore the
  // element's class.
  struct Case {
    const char *node;
    int rule;
    int strict;
    int relaxed;
  } cases[] = {
      {"p1", 0, 0, 0}, {"p1", 1, 0, 1}, {"p1", 2, 0, 0}, {"p1", 4, 0, 0},  // whole class value only
      {"p2", 0, 1, 0}, {"p2", 1, 0, 1}, {"p2", 2, 1, 0},                   // any case
      {"p3", 1, 1, 1}, {"p3", 0, 0, 0}, {"p3", 3, 1, 1},                   // parent div
      {"p4", 3, 0, 0}, {"d", 1, 0, 0},                                     // not a grandparent
  };
  for (const Case &c : cases) {
    ParsedHTMLNode *node = FindById(parsed.document, c.node);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(list[c.rule]->AppliesTo(node, 0), c.strict) << c.node << " rule " << c.rule;
    EXPECT_EQ(list[c.rule]->AppliesTo(node, 1), c.relaxed) << c.node << " rule " << c.rule;
  }
  // A rule with no selector applies to any element node but not to a text node.
  CSSRule any;
  EXPECT_EQ(any.AppliesTo(FindById(parsed.document, "p1"), 0), 1);
  EXPECT_EQ(any.AppliesTo(FindById(parsed.document, "p1")->firstChild, 0), 0);  // text is no element
}

TEST(CSSMatching, AncestorPartTriesEveryAncestor) {
  Parsed parsed;
  ParseInto(&parsed, "<div class=x><span><b><p id=p>t</p></b></span></div>");
  // Arguments are element, its length, class, its length and flags. kNextIsAncestor lets the next
  // part match any ancestor, not only the parent.
  CSSSelector *chain = corvel::NewCSSSelector("p", 1, nullptr, 0, CSSSelector::kNextIsAncestor);
  chain->next = corvel::NewCSSSelector("div", 3, "x", 1, 0);
  // The div is three levels up (b, span, div), so the search has to pass two ancestors that do not
  // match.
  EXPECT_EQ(chain->Matches(FindById(parsed.document, "p"), 0), 1);
  chain->next->Delete(1);
  chain->next = corvel::NewCSSSelector("table", 5, nullptr, 0, 0);
  // No ancestor is a table, so the search runs out at the root and the selector does not match.
  EXPECT_EQ(chain->Matches(FindById(parsed.document, "p"), 0), 0);
  chain->next->Delete(1);
  chain->Delete(1);
}

class LinkedSheets : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two sibling folders: root_ is the allowed folder, and outside_ holds a sheet that must stay
    // unreadable from it.
    root_ = vortan_test::MakeTempFolder("css");
    outside_ = vortan_test::MakeTempFolder("css-outside");
    ASSERT_TRUE(vortan_test::WriteFile(root_ + "/css/a.css", "a { x: 1 } /* b { y: 2 } */ c { z: 3 }"));
    ASSERT_TRUE(vortan_test::WriteFile(root_ + "/tabs.css", "h1,\th2\n{\tcolor:\tred\t}"));
    ASSERT_TRUE(vortan_test::WriteFile(outside_ + "/evil.css", "evil { x: 1 }"));
    // A link inside the allowed folder that points at the outside sheet. Only a check on the
    // resolved path can refuse it.
    ASSERT_EQ(symlink((outside_ + "/evil.css").c_str(), (root_ + "/css/link.css").c_str()), 0);
  }

  // Loads the link element of html with base path and allowed folder.
  ZarnoStatus Load(const std::string &link, const std::string &base, const char *allowed, bool fck,
                   std::vector<std::string> *rules) {
    Parsed parsed;
    ParseInto(&parsed, "<html><head>" + link + "</head><body></body></html>");
    ParsedHTMLNode *node = import_test::FindElement(parsed.document, "link");
    EXPECT_NE(node, nullptr);
    Rules list;
    // The fields are, in order, the allowed folder (null allows none), the base path for relative
    // references, and the editor flag.
    corvel::LinkedStyleSheetSettings settings{allowed, base.c_str(), fck};
    ZarnoStatus status = corvel::LoadLinkedStyleSheet(&list.list, node, settings);
    *rules = Describe(list.list);
    return status;
  }

  std::string root_;
  std::string outside_;
};

TEST_F(LinkedSheets, LocalSheetBelowTheFolderIsRead) {
  std::vector<std::string> rules;
  // The rule "b" inside the sheet's comment is not read.
  EXPECT_EQ(Load("<link rel=stylesheet href=\"css/a.css\">", root_, root_.c_str(), false, &rules), 0);
  EXPECT_EQ(rules, (std::vector<std::string>{"a{ x: 1}", "c{ z: 3}"}));
  // No rel, backslashes, an absolute path inside the folder: read too.
  EXPECT_EQ(Load("<link href=\"css\\a.css\">", root_, root_.c_str(), false, &rules), 0);
  EXPECT_EQ(rules.size(), 2u);
  // An absolute href is read with base "/" as long as it lies under root_; rel is compared in
  // either case.
  EXPECT_EQ(Load("<link rel=STYLESHEET href=\"" + root_ + "/css/a.css\">", "/", root_.c_str(), false, &rules), 0);
  EXPECT_EQ(rules.size(), 2u);
  // Tabs and line ends become blanks.
  EXPECT_EQ(Load("<link href=\"tabs.css\">", root_, root_.c_str(), false, &rules), 0);
  EXPECT_EQ(rules, (std::vector<std::string>{"h1{ color: red}", "h2{ color: red}"}));
}

TEST_F(LinkedSheets, OtherRelationsAreNotRead) {
  std::vector<std::string> rules;
  // A link of another relation is passed over with status 0, not refused; it just gives no rules.
  EXPECT_EQ(Load("<link rel=alternate href=\"css/a.css\">", root_, root_.c_str(), false, &rules), 0);
  EXPECT_TRUE(rules.empty());
}

TEST_F(LinkedSheets, RemoteAndOutsideReferencesAreSkipped) {
  struct Case {
    std::string href;
    std::string base;
  } cases[] = {
      {"http://example.com/a.css", "/"},
      {"HTTPS://example.com/a.css", "/"},
      {"//example.com/a.css", "/"},
      {"\\\\server\\share\\a.css", "/"},
      {"ftp:a.css", "/"},
      {"file:///etc/passwd", "/"},
      {"c:\\css\\a.css", "/"},
      {"../css-outside/evil.css", root_},
      {"css/../../x/../" + outside_.substr(outside_.rfind('/') + 1) + "/evil.css", root_},
      {outside_ + "/evil.css", "/"},
      {"css/link.css", root_},  // a symbolic link out of the folder
      {"css/missing.css", root_},
      {"", root_},
  };
  // Each reference is refused with kStatusNotFound and adds nothing to the list. This includes a
  // ".." path that climbs out of root_ and back down into the sibling folder.
  for (const Case &c : cases) {
    std::vector<std::string> rules;
    EXPECT_EQ(Load("<link rel=stylesheet href=\"" + c.href + "\">", c.base, root_.c_str(), false, &rules),
              corvel::kStatusNotFound)
        << c.href;
    EXPECT_TRUE(rules.empty()) << c.href;
  }
  std::vector<std::string> rules;
  // Without an allowed folder nothing local is read; a relative reference
  // needs an absolute base.
  EXPECT_EQ(Load("<link href=\"css/a.css\">", root_, nullptr, false, &rules), corvel::kStatusNotFound);
  // A base that is not absolute refuses even a reference that would resolve inside the folder.
  EXPECT_EQ(Load("<link href=\"css/a.css\">", "relative/base", root_.c_str(), false, &rules),
            corvel::kStatusNotFound);
  // A link with no href is refused too.
  EXPECT_EQ(Load("<link rel=stylesheet>", root_, root_.c_str(), false, &rules), corvel::kStatusNotFound);
}

TEST_F(LinkedSheets, EditorRelativeReferencesLoseTheirFirstLevels) {
  std::vector<std::string> rules;
  // From root/x/y, "../../css/a.css" is root/css/a.css; with FCKeditor the
  // reference means "/css/a.css", which lies outside the folder.
  EXPECT_EQ(Load("<link href=\"../../css/a.css\">", root_ + "/x/y", root_.c_str(), false, &rules), 0);
  // From base root/x/y, "../../css/a.css" resolves to root/css/a.css, so both of its rules are
  // read.
  EXPECT_EQ(rules.size(), 2u);
  EXPECT_EQ(Load("<link href=\"../../css/a.css\">", root_ + "/x/y", root_.c_str(), true, &rules),
            corvel::kStatusNotFound);
}

TEST(StyleSheetFile, LongStretchesAndCommentsAreReadSafely) {
  std::string folder = vortan_test::MakeTempFolder("sheet");
  // The 10000-byte declaration is over the 4096-byte limit. The 3000 rules that follow must still
  // be read.
  std::string css = "p { a: " + std::string(10000, 'x') + " }\n";
  for (int i = 0; i < 3000; ++i) css += "h" + std::to_string(i) + " { color: red }\n";
  css += "/* never closed } q { b: c }";
  ASSERT_TRUE(vortan_test::WriteFile(folder + "/long.css", css));
  Rules rules;
  ASSERT_EQ(corvel::LoadStyleSheetFile(&rules.list, (folder + "/long.css").c_str()), 0);
  std::vector<std::string> described = Describe(rules.list);
  ASSERT_GE(described.size(), 3000u);
  EXPECT_EQ(described[described.size() - 1], "q{ b: c}");
  // A missing file gives kStatusNotFound, just as a refused file does.
  EXPECT_EQ(corvel::LoadStyleSheetFile(&rules.list, (folder + "/none.css").c_str()), corvel::kStatusNotFound);
}

// Only a regular file of at most 1 MB is read as a style sheet: a device or
// a pipe would never end (a pipe would not even open), and a refusal says so
// in the log.
TEST(StyleSheetFile, OnlyRegularFilesOfBoundedSize) {
  std::string folder = vortan_test::MakeTempFolder("sheetkinds");
  ASSERT_EQ(mkfifo((folder + "/pipe.css").c_str(), 0600), 0);
  ASSERT_TRUE(vortan_test::WriteFile(folder + "/big.css", std::string(corvel::kMaxStyleSheetBytes + 1, ' ')));
  // "p { color: red }" is 16 bytes, so this file is exactly kMaxStyleSheetBytes long, one byte
  // under big.css.
  ASSERT_TRUE(vortan_test::WriteFile(folder + "/edge.css", "p { color: red }" + std::string(corvel::kMaxStyleSheetBytes - 16, ' ')));
  std::vector<std::string> lines;
  // Collects each log line into lines. The lambda captures nothing and receives the vector through
  // the context pointer.
  NotesStandInSetLogSink([](void *context, const char *line) { static_cast<std::vector<std::string> *>(context)->push_back(line); },
                         &lines);
  // A pipe, a file one byte over the bound, a device and a directory: each one is refused.
  for (const std::string &path : {folder + "/pipe.css", folder + "/big.css", std::string("/dev/zero"), folder}) {
    Rules rules;
    EXPECT_EQ(corvel::LoadStyleSheetFile(&rules.list, path.c_str()), corvel::kStatusNotFound) << path;
    EXPECT_TRUE(Describe(rules.list).empty()) << path;
  }
  Rules edge;
  EXPECT_EQ(corvel::LoadStyleSheetFile(&edge.list, (folder + "/edge.css").c_str()), 0);
  // The sink is cleared while lines is still in scope, before the logged lines are checked.
  NotesStandInSetLogSink(nullptr, nullptr);
  EXPECT_EQ(Describe(edge.list).size(), 1u);
  // Each of the four refusals logs one line, and the edge file, which is read, logs none.
  ASSERT_EQ(lines.size(), 4u);
  // Refusals are logged in loop order, so the pipe's line comes first.
  EXPECT_NE(lines[0].find("pipe.css"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("not a regular file"), std::string::npos) << lines[0];
}

}  // namespace
