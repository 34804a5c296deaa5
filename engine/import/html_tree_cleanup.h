// Clean-ups that shape the parsed tree the way the walk and the table import
// expect it: tables without row groups, cells without a closing line break,
// row spans that stay inside their table, and (file imports) no form
// controls. Each runs over the sibling chain that starts at its node and
// everything below it, without recursion. Elements are recognised by the
// parser's tag definitions.
#pragma once

#include "import/parsed_html_tree.h"

// Gives every td or th with rowspan 0 the number of rows from its row to the
// end of its row group (a thead, tbody or tfoot, or the run of rows standing
// directly in the table), which is what the 0 stands for; run before the
// groups are unwrapped and their ends lost.
void SpanZeroRowSpans(ParsedHTMLNode *node);

// Replaces every thead, tbody and tfoot by its children, so that the rows of
// every table, nested tables included, are direct children of their table.
void UnwrapRowGroups(ParsedHTMLNode *node);

// A row written without cells holds the td the input filter marks for it.
// Where earlier rows' spans take the row, that td goes, or the table would
// gain a cell (or a column) the browser does not show; elsewhere it stays as
// an empty cell and loses its mark. Runs after UnwrapRowGroups.
void DropFillersOfSpannedRows(ParsedHTMLNode *node);

// A cell whose last child is a br loses it; one whose last child is a font
// element holding only a br loses both. A cell's other content is not
// visited, so cells of a table nested in a cell keep their trailing br.
void TrimCellTrailingBreak(ParsedHTMLNode *node);

// Brings every rowspan of a td or th within the rows that follow the cell's
// row: a rowspan of 1 or less (or no number) is removed; one that reaches past
// the last row becomes the number of rows left (removed when that is 1).
void ClampRowSpans(ParsedHTMLDocument *document, ParsedHTMLNode *node);

// Replaces every form element by its children and removes every input
// element (file imports).
void StripFormElements(ParsedHTMLDocument *document, ParsedHTMLNode *node);

// Frees every child of the node and returns the node; null for no node.
ParsedHTMLNode *DiscardChildren(ParsedHTMLNode *node);
