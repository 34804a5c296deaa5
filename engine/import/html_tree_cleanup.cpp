#include "import/html_tree_cleanup.h"

#include <tidy/tidyenum.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <unordered_map>
#include <vector>

#include "foundation/format_text.h"
#include "import/ascii_text.h"
#include "import/html_input_filter.h"
#include "import/html_tree_search.h"

namespace {

// The parser's tag definition decides; a node made without one (tagId 0) is
// recognised by its name.
bool IsTag(const ParsedHTMLNode *node, TidyTagId id, const char *name) {
  if (!corvel::NodeIsElement(node)) return false;
  if (node->tagId != 0) return node->tagId == static_cast<uint16_t>(id);
  return corvel::AsciiEqualNoCase(node->element, name);
}

bool IsRowGroup(const ParsedHTMLNode *node) {
  return IsTag(node, TidyTag_THEAD, "thead") || IsTag(node, TidyTag_TBODY, "tbody") ||
         IsTag(node, TidyTag_TFOOT, "tfoot");
}

bool IsCell(const ParsedHTMLNode *node) { return IsTag(node, TidyTag_TD, "td") || IsTag(node, TidyTag_TH, "th"); }

// The node after n in document order when n's children are skipped (or,
// with descend, its first child), staying inside the sibling chain whose
// parent is stopParent; null at the end.
ParsedHTMLNode *Advance(ParsedHTMLNode *n, const ParsedHTMLNode *stopParent, bool descend) {
  if (descend && n->firstChild != nullptr) return n->firstChild;
  while (n != nullptr) {
    if (n->next != nullptr) return n->next;
    n = n->parent;
    if (n == stopParent) return nullptr;
  }
  return nullptr;
}

// Continues after a node that was replaced by nothing: the following sibling,
// else the next node after its parent.
ParsedHTMLNode *AfterRemoved(ParsedHTMLNode *following, ParsedHTMLNode *parent, const ParsedHTMLNode *stopParent) {
  if (following != nullptr) return following;
  if (parent == nullptr || parent == stopParent) return nullptr;
  return Advance(parent, stopParent, false);
}

}  // namespace

namespace {

// A rowspan value that is a number and 0: "0", " +00". Anything else that
// reads as 0 (no digits) counts as 1.
bool IsZeroSpan(const char *text) {
  if (text == nullptr) return false;
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f') ++text;
  if (*text == '+') ++text;
  if (*text != '0') return false;
  while (*text == '0') ++text;
  return !corvel::AsciiIsDigit(static_cast<unsigned char>(*text));
}

// The row after `row` in its run of rows, or null: the next element among
// its siblings that is no row ends the run.
const ParsedHTMLNode *NextRowOfRun(const ParsedHTMLNode *row) {
  for (row = row->next; row != nullptr; row = row->next) {
    if (IsTag(row, TidyTag_TR, "tr")) return row;
    if (row->type == kHTMLNodeStartTag || row->type == kHTMLNodeStartEndTag) return nullptr;
  }
  return nullptr;
}

// The rows from `row` to the end of its run, at most INT32_MAX.
int64_t RowsToRunEnd(const ParsedHTMLNode *row) {
  int64_t rows = 0;
  for (; row != nullptr && rows < INT32_MAX; row = NextRowOfRun(row)) ++rows;
  return rows;
}

}  // namespace

void SpanZeroRowSpans(ParsedHTMLNode *node) {
  if (node == nullptr) return;
  const ParsedHTMLNode *stopParent = node->parent;
  // The rows from each row to the end of its run of rows (RowsToRunEnd). A
  // run is counted once, at the first row of it that holds such a cell, for
  // that row and every row after it: the walk meets the rows in their order,
  // and the attributes it changes leave the rows as they are. Without memory
  // for the count each cell counts its rows itself.
  std::unordered_map<const ParsedHTMLNode *, int64_t> rowsFrom;
  ParsedHTMLNode *n = node;
  while (n != nullptr) {
    ParsedHTMLAttribute *rowspan = IsCell(n) ? FindAttr(n, "rowspan") : nullptr;
    if (rowspan != nullptr && IsZeroSpan(rowspan->value) && IsTag(n->parent, TidyTag_TR, "tr")) {
      int64_t rows;
      try {
        auto known = rowsFrom.find(n->parent);
        if (known == rowsFrom.end()) {
          std::vector<const ParsedHTMLNode *> run;
          for (const ParsedHTMLNode *row = n->parent; row != nullptr; row = NextRowOfRun(row)) run.push_back(row);
          for (size_t i = 0; i < run.size(); ++i) {
            rowsFrom[run[i]] = std::min<int64_t>(static_cast<int64_t>(run.size() - i), INT32_MAX);
          }
          known = rowsFrom.find(n->parent);
        }
        rows = known->second;
      } catch (const std::bad_alloc &) {
        rows = RowsToRunEnd(n->parent);
      }
      char number[24];
      std::snprintf(number, sizeof number, "%lld", static_cast<long long>(rows));
      if (rows <= 1 || !corvel::SetAttributeValue(n, rowspan, number)) corvel::RemoveNodeAttribute(n, rowspan);
    }
    n = Advance(n, stopParent, true);
  }
}

void DropFillersOfSpannedRows(ParsedHTMLNode *node) {
  if (node == nullptr) return;
  const ParsedHTMLNode *stopParent = node->parent;
  for (ParsedHTMLNode *n = node; n != nullptr; n = Advance(n, stopParent, true)) {
    if (!IsTag(n, TidyTag_TABLE, "table")) continue;
    int64_t row = 0;
    int64_t spannedTo = -1;  // the last row an earlier row's span takes
    for (ParsedHTMLNode *tr = n->firstChild; tr != nullptr; tr = tr->next) {
      if (!IsTag(tr, TidyTag_TR, "tr")) continue;
      ParsedHTMLNode *only = nullptr;
      size_t elements = 0;
      for (ParsedHTMLNode *c = tr->firstChild; c != nullptr; c = c->next) {
        if (c->type == kHTMLNodeStartTag || c->type == kHTMLNodeStartEndTag) {
          ++elements;
          only = c;
        }
      }
      ParsedHTMLAttribute *filler = elements == 1 && IsCell(only) && only->firstChild == nullptr
                                        ? FindAttr(only, corvel::kRowWithoutCellAttribute)
                                        : nullptr;
      if (filler != nullptr && row <= spannedTo) {
        corvel::FreeParsedHTMLNode(only);
      } else if (filler != nullptr) {
        corvel::RemoveNodeAttribute(only, filler);
      }
      for (ParsedHTMLNode *c = tr->firstChild; c != nullptr; c = c->next) {
        if (!IsCell(c)) continue;
        ParsedHTMLAttribute *rowspan = FindAttr(c, "rowspan");
        const int64_t span = rowspan != nullptr ? corvel::LeadingWhole(rowspan->value) : 1;
        if (span > 1 && row + span - 1 > spannedTo) spannedTo = row + span - 1;
      }
      ++row;
    }
  }
}

void UnwrapRowGroups(ParsedHTMLNode *node) {
  if (node == nullptr) return;
  const ParsedHTMLNode *stopParent = node->parent;
  ParsedHTMLNode *n = node;
  while (n != nullptr) {
    if (IsRowGroup(n)) {
      ParsedHTMLNode *parent = n->parent;
      bool hadChildren = n->firstChild != nullptr;
      ParsedHTMLNode *following = corvel::ReplaceNodeByChildren(n);
      n = hadChildren ? following : AfterRemoved(following, parent, stopParent);
      continue;
    }
    n = Advance(n, stopParent, true);
  }
}

void TrimCellTrailingBreak(ParsedHTMLNode *node) {
  if (node == nullptr) return;
  const ParsedHTMLNode *stopParent = node->parent;
  ParsedHTMLNode *n = node;
  while (n != nullptr) {
    if (IsCell(n) && n->firstChild != nullptr) {
      ParsedHTMLNode *last = n->lastChild;
      if (IsTag(last, TidyTag_BR, "br")) {
        corvel::FreeParsedHTMLNode(last);
      } else if (IsTag(last, TidyTag_FONT, "font") && last->firstChild != nullptr &&
                 IsTag(last->firstChild, TidyTag_BR, "br") && last->firstChild->next == nullptr) {
        corvel::FreeParsedHTMLNode(last);
      }
      n = Advance(n, stopParent, false);
      continue;
    }
    n = Advance(n, stopParent, true);
  }
}

void ClampRowSpans(ParsedHTMLDocument *, ParsedHTMLNode *node) {
  if (node == nullptr) return;
  const ParsedHTMLNode *stopParent = node->parent;
  ParsedHTMLNode *n = node;
  while (n != nullptr) {
    ParsedHTMLAttribute *rowspan = IsCell(n) ? FindAttr(n, "rowspan") : nullptr;
    if (rowspan != nullptr) {
      int64_t wanted = corvel::LeadingWhole(rowspan->value);
      if (wanted <= 1) {
        corvel::RemoveNodeAttribute(n, rowspan);
        continue;
      }
      int64_t rows = 0;
      for (const ParsedHTMLNode *row = n->parent;
           row != nullptr && (IsTag(row, TidyTag_TR, "tr") || IsTag(row, TidyTag_TH, "th")) && rows < wanted;
           row = row->next) {
        ++rows;
      }
      if (rows < wanted) {
        corvel::RemoveNodeAttribute(n, rowspan);
        if (rows <= 1) continue;
        char number[24];
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(rows));
        ParsedHTMLAttribute *clamped = corvel::AddNodeAttribute(n, "rowspan", number);
        if (clamped != nullptr) clamped->attributeId = static_cast<uint16_t>(TidyAttr_ROWSPAN);
      }
    }
    n = Advance(n, stopParent, true);
  }
}

void StripFormElements(ParsedHTMLDocument *, ParsedHTMLNode *node) {
  if (node == nullptr) return;
  const ParsedHTMLNode *stopParent = node->parent;
  ParsedHTMLNode *n = node;
  while (n != nullptr) {
    if (IsTag(n, TidyTag_FORM, "form")) {
      ParsedHTMLNode *parent = n->parent;
      bool hadChildren = n->firstChild != nullptr;
      ParsedHTMLNode *following = corvel::ReplaceNodeByChildren(n);
      n = hadChildren ? following : AfterRemoved(following, parent, stopParent);
      continue;
    }
    if (IsTag(n, TidyTag_INPUT, "input")) {
      ParsedHTMLNode *parent = n->parent;
      ParsedHTMLNode *following = n->next;
      corvel::FreeParsedHTMLNode(n);
      n = AfterRemoved(following, parent, stopParent);
      continue;
    }
    n = Advance(n, stopParent, true);
  }
}

ParsedHTMLNode *DiscardChildren(ParsedHTMLNode *node) {
  if (node == nullptr) return nullptr;
  while (node->firstChild != nullptr) corvel::FreeParsedHTMLNode(node->firstChild);
  return node;
}
