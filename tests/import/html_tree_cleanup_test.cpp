// The clean-ups that shape the parsed tree for the walk and the table import.
// sources: parsed_tree_text.cpp
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "import/html_tree_cleanup.h"
#include "import/html_tree_search.h"
#include "parsed_tree_text.h"

namespace {

using import_test::DescribeBody;
using import_test::FindById;
using import_test::Parsed;
using import_test::ParseInto;

// No clean-up call is made here, so the expected tree is what ParseInto gives. Thead and tbody are
// gone with their rows kept in place, and the inner table's empty second tbody has vanished.
TEST(TreeCleanup, RowGroupsOfNestedTablesAreUnwrapped) {
  Parsed parsed;
  ParseInto(&parsed,
            "<table><thead><tr><td>h</td></tr></thead><tbody><tr><td>"
            "<table><tbody><tr><td>in</td></tr></tbody><tbody></tbody></table>"
            "</td></tr></tbody></table>");
  EXPECT_EQ(DescribeBody(parsed.document), "table(tr(td(\"h\")) tr(td(table(tr(td(\"in\"))))))");
}

TEST(TreeCleanup, RowGroupsBuiltByHandAndEmptyOnes) {
  // A tree not from the parser: names decide, and an empty row group at the
  // end of its chain is simply removed.
  Parsed parsed;
  ParseInto(&parsed, "<div id=d>x</div>");
  ParsedHTMLNode *div = FindById(parsed.document, "d");
  ParsedHTMLNode *tbody = corvel::NewParsedHTMLNode(kHTMLNodeStartTag);
  ParsedHTMLNode *tr = corvel::NewParsedHTMLNode(kHTMLNodeStartTag);
  ParsedHTMLNode *tfoot = corvel::NewParsedHTMLNode(kHTMLNodeStartTag);
  ASSERT_TRUE(corvel::SetNodeElement(tbody, "TBODY") && corvel::SetNodeElement(tr, "tr") &&
              corvel::SetNodeElement(tfoot, "tfoot"));
  corvel::AppendChildNode(div, tbody);
  corvel::AppendChildNode(tbody, tr);
  corvel::AppendChildNode(div, tfoot);
  // "TBODY" is matched whatever its case. Its tr takes its place in the div, and the tfoot, which
  // has no children and ends the chain, is removed.
  UnwrapRowGroups(parsed.document->root);
  EXPECT_EQ(DescribeBody(parsed.document), "div[id=d](\"x\" tr)");
}

// Cells a and b lose their last break, and b loses the font that held nothing else. Cell c keeps a
// break that ends a font holding text, and the nested table's cell keeps its own break.
TEST(TreeCleanup, TrailingBreakOnlyAtTheCellItself) {
  Parsed parsed;
  ParseInto(&parsed,
            "<table><tr><td>a<br></td><td>b<font size=2><br></font></td><td>c<font>d<br></font></td>"
            "<td><table><tr><td>x<br></td></tr></table></td></tr></table>");
  EXPECT_EQ(DescribeBody(parsed.document),
            "table(tr(td(\"a\") td(\"b\") td(\"c\" font(\"d\" br)) td(table(tr(td(\"x\" br))))))");
}

// One case: the rowspan written on a cell placed in the given row of a four-row table, and the
// value expected afterwards.
struct SpanCase {
  const char *name;
  const char *rowspan;
  int row;  // row of the cell, 1 to 4, in a table of four rows
  const char *expected;  // the rowspan afterwards, "-" when removed
};

// Named by its case in test listings.
void PrintTo(const SpanCase &c, std::ostream *out) { *out << c.name; }

class RowSpans : public ::testing::TestWithParam<SpanCase> {};

TEST_P(RowSpans, StayInsideTheTable) {
  const SpanCase &c = GetParam();
  std::string html = "<table>";
  // Every row has a y cell. Only row c.row gets the cell with id=cell in front of it, so the table
  // always has four rows.
  for (int row = 1; row <= 4; ++row) {
    html += "<tr>";
    if (row == c.row) html += std::string("<td id=cell rowspan=\"") + c.rowspan + "\">x</td>";
    html += "<td>y</td></tr>";
  }
  html += "</table>";
  Parsed parsed;
  ParseInto(&parsed, html);
  // A span is capped at the rows from the cell's row to the end, 5 - row. For example, 3 on row 3
  // becomes 2, and 3 on row 4 becomes 1 and is removed.
  ClampRowSpans(parsed.document, parsed.document->root);
  ParsedHTMLNode *cell = FindById(parsed.document, "cell");
  ASSERT_NE(cell, nullptr);
  const ParsedHTMLAttribute *rowspan = FindAttr(cell, "rowspan");
  if (std::string(c.expected) == "-") {
    EXPECT_EQ(rowspan, nullptr) << c.name;
  } else {
    ASSERT_NE(rowspan, nullptr) << c.name;
    EXPECT_STREQ(rowspan->value, c.expected) << c.name;
  }
}

// More examples: 9 on row 2 is capped at 3, and a value too large for any integer on row 1 becomes
// 4. Zero on row 3 spans the 2 rows left. Leading blanks and a sign are read, and a value that
// fits stays exactly as written.
const SpanCase kSpanCases[] = {
    {"three on the last row but one", "3", 3, "2"},
    {"three on the last row", "3", 4, "-"},
    {"two with rows to spare", "2", 1, "2"},
    {"exactly to the end", "4", 1, "4"},
    {"past the end", "9", 2, "3"},
    {"huge", "99999999999999999999", 1, "4"},
    {"zero spans the rows to the end", "0", 1, "4"},
    {"zero on the last row but one", "0", 3, "2"},
    {"one", "1", 1, "-"},
    {"negative", "-3", 1, "-"},
    {"no number", "many", 1, "-"},
    {"leading blanks and sign kept as written", " +2x", 3, " +2x"},
    {"leading blanks and sign clamped", " +3x", 3, "2"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RowSpans, ::testing::ValuesIn(kSpanCases), import_test::CaseName());

// Many cells of rowspan 0, each in a row of its own: every one spans the
// rows from its own to the end of its run of rows, which an element that is
// no row ends; a table inside a cell counts its own rows.
TEST(TreeCleanup, ManyZeroRowSpansEachSpanToTheEndOfTheirRun) {
  constexpr int kRows = 50000;
  constexpr int kAfter = 3;
  Parsed parsed;
  ParseInto(&parsed, "<div id=d></div>");
  ParsedHTMLNode *div = FindById(parsed.document, "d");
  ASSERT_NE(div, nullptr);
  // Creates a start-tag element with the given name and appends it as the last child of parent.
  auto element = [](ParsedHTMLNode *parent, const char *name) {
    ParsedHTMLNode *node = corvel::NewParsedHTMLNode(kHTMLNodeStartTag);
    EXPECT_TRUE(node != nullptr && corvel::SetNodeElement(node, name));
    corvel::AppendChildNode(parent, node);
    return node;
  };
  std::vector<ParsedHTMLNode *> cells;
  // Each row gets two cells, and the first one is recorded. Its rowspan alternates between "0" and
  // " +00", and both forms count as zero.
  auto rows = [&](ParsedHTMLNode *table, int count) {
    for (int i = 0; i < count; ++i) {
      ParsedHTMLNode *tr = element(table, "tr");
      ParsedHTMLNode *td = element(tr, "td");
      EXPECT_NE(corvel::AddNodeAttribute(td, "rowspan", i % 2 == 0 ? "0" : " +00"), nullptr);
      element(tr, "td");
      cells.push_back(td);
    }
  };
  ParsedHTMLNode *table = element(div, "table");
  rows(table, kRows);
  // The p ends the first run of rows, so the three rows after it form a run of their own.
  element(table, "p");
  rows(table, kAfter);
  // The nested table sits in the second cell. Its two rows count only among themselves, and its
  // first cells are appended to cells last.
  ParsedHTMLNode *inner = element(cells[1], "table");
  rows(inner, 2);

  SpanZeroRowSpans(parsed.document->root);

  // "-" stands for no rowspan, and "" for an attribute that has no value.
  auto span = [](const ParsedHTMLNode *cell) -> std::string {
    const ParsedHTMLAttribute *rowspan = FindAttr(cell, "rowspan");
    return rowspan == nullptr ? "-" : rowspan->value != nullptr ? rowspan->value : "";
  };
  std::vector<std::string> expected;
  // In a run of n rows, cell i should span n - i. The last cell's span of 1 is removed: for 50000
  // rows, cell 0 gives "50000", cell 49998 gives "2" and cell 49999 gives "-".
  for (int i = 0; i < kRows; ++i) expected.push_back(i + 1 < kRows ? std::to_string(kRows - i) : "-");
  for (int i = 0; i < kAfter; ++i) expected.push_back(i + 1 < kAfter ? std::to_string(kAfter - i) : "-");
  expected.insert(expected.end(), {"2", "-"});
  ASSERT_EQ(cells.size(), expected.size());
  size_t wrong = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    // Every mismatch is counted, but only the first five are reported.
    if (span(cells[i]) != expected[i] && wrong++ < 5) ADD_FAILURE() << "cell " << i << ": " << span(cells[i]);
  }
  EXPECT_EQ(wrong, 0u);
}

// The span of 5 is capped at the table's 2 rows, and the rebuilt attribute is placed after align
// instead of where it was.
TEST(TreeCleanup, RebuiltRowSpanComesLast) {
  Parsed parsed;
  ParseInto(&parsed, "<table><tr><td id=c rowspan=5 align=left>a</td></tr><tr><td>b</td></tr></table>");
  ClampRowSpans(parsed.document, parsed.document->root);
  EXPECT_EQ(DescribeBody(parsed.document), "table(tr(td[id=c align=left rowspan=2](\"a\")) tr(td(\"b\")))");
}

// Each form, including the empty nested one, gives way to its content, and every input is dropped.
// The texts a and b stay as two separate nodes.
TEST(TreeCleanup, FormsGiveWayToTheirContent) {
  Parsed parsed;
  ParseInto(&parsed,
            "<form><p>a<input name=x>b</p><form></form><table><tr><td><form><input><i>c</i></form></td></tr>"
            "</table></form><input type=submit>");
  StripFormElements(parsed.document, parsed.document->root);
  EXPECT_EQ(DescribeBody(parsed.document), "p(\"a\" \"b\") table(tr(td(i(\"c\"))))");
}

// The node is returned with both child links null while its siblings stay in place, and null gives
// null.
TEST(TreeCleanup, DiscardChildrenEmptiesTheNode) {
  Parsed parsed;
  ParseInto(&parsed, "<div id=d><p>a</p><p>b<b>c</b></p>text</div><p>after</p>");
  ParsedHTMLNode *div = FindById(parsed.document, "d");
  EXPECT_EQ(DiscardChildren(div), div);
  EXPECT_EQ(div->firstChild, nullptr);
  EXPECT_EQ(div->lastChild, nullptr);
  EXPECT_EQ(DescribeBody(parsed.document), "div[id=d] p(\"after\")");
  EXPECT_EQ(DiscardChildren(nullptr), nullptr);
}

}  // namespace
