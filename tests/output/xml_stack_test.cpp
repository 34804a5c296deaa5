// sources: output_test_support.cpp
#include "corvel/xml_stack.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "output_test_support.h"

namespace {

using output_test::Output;
using output_test::OutputTest;

// Each test gets a context for "HTML" with no options. Its closing-tag stack is a linked list
// starting at closingTags, and the head is the top.
class XMLStackTest : public OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    context = Make("HTML", nullptr);
    // Every test dereferences the context, so a failed Make stops the test here, before its body
    // runs.
    ASSERT_NE(context, nullptr);
  }
  // Pushes the texts so that the first one given ends up on top.
  void Stack(std::vector<const char *> fromTop) {
    // Pushing in reverse puts the last text at the bottom: Stack({"</b>", "</p>"}) leaves "</b>"
    // on top.
    for (auto it = fromTop.rbegin(); it != fromTop.rend(); ++it) PushXMLStack(context, 0, *it);
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> texts;
    // Following next from closingTags lists the texts top first, the same order Stack takes.
    for (XMLStackEntry *e = context->closingTags; e != nullptr; e = e->next) texts.emplace_back(e->closingText);
    return texts;
  }
  XMLGenerationContext *context = nullptr;
};

using Texts = std::vector<std::string>;

TEST_F(XMLStackTest, PopWritesDownToTheMatchingEntry) {
  Stack({"</b>", "</p>", "</td>", "</tr>", "</table>"});
  // The pop writes each entry from the top down to and including the match, then removes them, and
  // returns 1. The context adds no line feeds, so the output is the bare tags.
  EXPECT_EQ(PopXMLStack(context, 0, "</p>", 1, 0, 0, 0, 0), 1);
  EXPECT_EQ(Output(context), "</b></p>");
  EXPECT_EQ(Entries(), (Texts{"</td>", "</tr>", "</table>"}));
}

TEST_F(XMLStackTest, StopBeforeLeavesTheMatchingEntry) {
  Stack({"</b>", "</p>", "</td>", "</tr>", "</table>"});
  // With the sixth argument set, the pop stops just above the match, so only "</b>" is written.
  // The second call finds "</p>" already on top with nothing to write, and returns 0.
  EXPECT_EQ(PopXMLStack(context, 0, "</p>", 1, 0, 1, 0, 0), 1);
  EXPECT_EQ(Output(context), "</b>");
  EXPECT_EQ(Entries().front(), "</p>");
  EXPECT_EQ(PopXMLStack(context, 0, "</p>", 1, 0, 1, 0, 0), 0) << "nothing above it any more";
}

TEST_F(XMLStackTest, ListGuardNeverCutsThroughACell) {
  Stack({"</b>", "</p>", "</td>", "</tr>", "</table>"});
  // With the last argument set, the pop may not cross a cell. Here "</p>" lies above "</td>", so
  // it pops.
  EXPECT_EQ(PopXMLStack(context, 0, "</p>", 1, 0, 0, 0, 1), 1) << "the paragraph lies above the cell";
  // DiscardXMLStack drops the entries without writing them, and ClearOutput empties the output, so
  // the second stack starts from nothing.
  DiscardXMLStack(context, 0);
  corvel::ClearOutput(context);
  Stack({"</td>", "</tr>", "</table>", "</p>"});
  // Now "</p>" lies below td, tr and table. Reaching it would close the cell, so the pop is
  // refused and all 4 entries stay.
  EXPECT_EQ(PopXMLStack(context, 0, "</p>", 1, 0, 0, 0, 1), 0);
  EXPECT_EQ(Entries().size(), 4u);
  EXPECT_EQ(PopXMLStack(context, 0, "</p>", 1, 0, 0, 1, 0), 1) << "the table guard alone lets it through";
  EXPECT_EQ(Output(context), "</td></tr></table></p>");
  EXPECT_TRUE(Entries().empty());
}

TEST_F(XMLStackTest, TableGuardNeedsARowOrTable) {
  Stack({"</td>", "</div>"});
  // Under the table guard, "</td>" needs a row or table on the stack, and "</div>" below it does
  // not count. "</tr>" needs a table. Both pops are refused and write nothing.
  EXPECT_EQ(PopXMLStack(context, 0, "</td>", 1, 0, 0, 1, 0), 0);
  DiscardXMLStack(context, 0);
  Stack({"</tr>", "</p>"});
  EXPECT_EQ(PopXMLStack(context, 0, "</tr>", 1, 0, 0, 1, 0), 0);
  EXPECT_EQ(Output(context), "");
}

TEST_F(XMLStackTest, MustExistAndStarPops) {
  Stack({"</i>", "</b>"});
  // The fifth argument refuses a pop whose text is not on the stack, and it leaves both entries in
  // place.
  EXPECT_EQ(PopXMLStack(context, 0, "</u>", 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(Entries().size(), 2u);
  // "*" pops the whole stack, top first. On an empty stack it returns 0.
  EXPECT_EQ(PopXMLStack(context, 0, "*", 1, 0, 0, 0, 0), 1);
  EXPECT_EQ(Output(context), "</i></b>");
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(PopXMLStack(context, 0, "*", 1, 0, 0, 0, 0), 0) << "an empty stack";
  PushXMLStack(context, 0, "</a>");
  PushXMLStack(context, 0, "</b>");
  // A null text with the fourth argument 0 pops only the top entry.
  EXPECT_EQ(PopXMLStack(context, 0, nullptr, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(Entries(), (Texts{"</a>"})) << "NULL pops exactly one entry";
}

TEST_F(XMLStackTest, BlockClosingsEndTheLineWhenLinesAreAdded) {
  XMLGenerationContext *lines = Make("HTML", "AddNewlines=CRLF");
  ASSERT_NE(lines, nullptr);
  PushXMLStack(lines, 0, "</table>");
  PushXMLStack(lines, 0, "</td>");
  // With line feeds added, "</table>" is followed by "\n" but "</td>" is not.
  PopXMLStack(lines, 0, "*", 1, 0, 0, 0, 0);
  EXPECT_EQ(Output(lines), "</td></table>\n");
  // With quoted-printable transfer encoding, the same pop adds no line feed.
  XMLGenerationContext *encoded = Make("HTML", "AddNewlines=CRLF ContentTransferEncoding=quoted-printable");
  ASSERT_NE(encoded, nullptr);
  PushXMLStack(encoded, 0, "</table>");
  PopXMLStack(encoded, 0, "*", 1, 0, 0, 0, 0);
  EXPECT_EQ(Output(encoded), "</table>");
}

TEST_F(XMLStackTest, PopIntoABufferKeepsItsBound) {
  Stack({"</span>", "</b>", "</font>"});
  char buffer[12] = "x";
  // The closings are appended to the text already in the buffer, and the context's output is not
  // touched. "x</span>" needs 9 bytes with its NUL. Adding "</b>" would need 13, more than the 12
  // there are, so that text is dropped whole.
  EXPECT_EQ(PopXMLStackToBuffer(context, 0, "*", 1, 0, buffer, sizeof buffer, 0, 0, 0), 1);
  EXPECT_LT(std::string(buffer).size(), sizeof buffer);
  EXPECT_EQ(std::string(buffer), "x</span>") << "a closing text that does not fit is left out, never cut";
  EXPECT_EQ(Output(context), "");
}

TEST_F(XMLStackTest, Queries) {
  PushXMLStack(context, 0, "</p>");
  PushXMLStackWithID(context, 0, "</div>", 7);
  PushXMLStack(context, 0, "</div>");
  PushXMLStack(context, 0, "</span>");
  // A last argument of 1 checks only the top entry, and 0 searches the whole stack.
  EXPECT_EQ(TagOnXMLStack(context, 0, "</p>", 1), 0);
  EXPECT_EQ(TagOnXMLStack(context, 0, "</span>", 1), 1);
  EXPECT_EQ(TagOnXMLStack(context, 0, "</p>", 0), 1);
  // The search returns the id of the first "</div>" that carries one, which here is 7.
  EXPECT_EQ(TagOnXMLStackWithID(context, 0, "</div>", 0), 7) << "the entry without id is skipped";
  EXPECT_EQ(TagOnXMLStackWithID(context, 0, "</div>", 1), 0);
  // The answer is 1 when the first text is met before any of the others while walking from the
  // top. The top-down order is span, div, div, p.
  EXPECT_EQ(TagOnXMLStackBefore(context, 0, "</div>", "</p>", nullptr, nullptr), 1);
  EXPECT_EQ(TagOnXMLStackBefore(context, 0, "</p>", "</div>", nullptr, nullptr), 0);
  EXPECT_EQ(TagOnXMLStackBeforeTag(context, 0, "</li>", "</p>", nullptr), 0);
  // Three steps of next from the top reach the fourth entry, which is the "</p>".
  XMLStackEntry *paragraph = context->closingTags->next->next->next;
  // Given an entry, the pop writes and removes everything above it and leaves the entry itself on
  // the stack.
  PopXMLStackToPointToBuffer(context, 0, paragraph, nullptr, 0);
  EXPECT_EQ(Output(context), "</span></div></div>");
  EXPECT_EQ(Entries(), (Texts{"</p>"}));
}

TEST_F(XMLStackTest, TheSecondaryStackIsSeparate) {
  // Stack index 1 is a separate list, so a push there is not seen through index 0.
  PushXMLStack(context, 1, "</em>");
  EXPECT_EQ(TagOnXMLStack(context, 0, "</em>", 0), 0);
  EXPECT_EQ(TagOnXMLStack(context, 1, "</em>", 0), 1);
  EXPECT_EQ(PopXMLStack(context, 1, "</em>", 1, 1, 0, 0, 0), 1);
  EXPECT_EQ(Output(context), "</em>");
}

// The searches and guards answer from what each entry keeps of the entries
// below it; they must answer as a walk of the whole stack comparing the
// texts does, for the texts the writers use, texts of no known kind and
// known texts in capitals (which the guards match, the searches do not),
// and after the stack's head was set aside and put back.
namespace reference {

// Equal pointers match, so two nulls are the same. Otherwise both texts must exist and match with
// case counted.
bool Same(const char *a, const char *b) { return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0); }
// Any null text fails the comparison, and letter case is ignored.
bool SameIgnoringCase(const char *a, const char *b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }
bool IsOneOf(const char *text, std::vector<const char *> names) {
  for (const char *name : names) {
    if (SameIgnoringCase(text, name)) return true;
  }
  return false;
}
// The kinds match ignoring case, so "</TD>" counts as a cell for the guards below.
bool IsCell(const char *t) { return IsOneOf(t, {"</td>", "</th>", "</table:table-cell>"}); }
bool IsRow(const char *t) { return IsOneOf(t, {"</tr>", "</table:table-row>"}); }
bool IsTable(const char *t) { return IsOneOf(t, {"</table>", "</table:table>"}); }
bool IsTableRelated(const char *t) { return IsCell(t) || IsRow(t) || IsTable(t); }
bool IsBlock(const char *t) { return IsOneOf(t, {"</li>", "</div>", "</p>", "</text:p>", "</text:list>", "</text:list-item>"}); }
bool IsListGuarded(const char *t) {
  return IsOneOf(t, {"</li>", "</ul>", "</ol>", "</text:list>", "</text:list-item>", "</div>", "</p>", "</text:p>"});
}

// Searches from the top. When only the top counts, the first mismatch ends the search with 0.
int TagOn(const std::vector<const char *> &fromTop, const char *text, bool topOnly) {
  for (const char *entry : fromTop) {
    if (Same(entry, text)) return 1;
    if (topOnly) return 0;
  }
  return 0;
}
// Walks from the top. Finding text first gives 1, and finding any non-null other text first gives
// 0.
int Before(const std::vector<const char *> &fromTop, const char *text, const char *o1, const char *o2, const char *o3) {
  for (const char *entry : fromTop) {
    if (Same(entry, text)) return 1;
    if ((o1 != nullptr && Same(entry, o1)) || (o2 != nullptr && Same(entry, o2)) || (o3 != nullptr && Same(entry, o3)))
      return 0;
  }
  return 0;
}
bool Holds(const std::vector<const char *> &fromTop, bool (*test)(const char *)) {
  for (const char *entry : fromTop) {
    if (test(entry)) return true;
  }
  return false;
}
// What a pop writes when line feeds are added, or "refused".
std::string Pop(const std::vector<const char *> &fromTop, const char *text, bool mustExist, bool tableGuard,
                bool listGuard) {
  if (fromTop.empty()) return "refused";
  if (mustExist && !TagOn(fromTop, text, false)) return "refused";
  if (tableGuard) {
    if (IsCell(text)) {
      if (!Holds(fromTop, IsRow) && !Holds(fromTop, IsTable)) return "refused";
    } else if (IsRow(text)) {
      if (!Holds(fromTop, IsTable)) return "refused";
    } else if (IsBlock(text) && !Holds(fromTop, IsTableRelated)) {
      return "refused";
    }
  }
  if (listGuard && IsListGuarded(text)) {
    // The walk runs down to the entry that matches ignoring case. A table entry met before it
    // refuses the pop, and if nothing matches, any table entry at all refuses it.
    for (const char *entry : fromTop) {
      if (SameIgnoringCase(entry, text)) break;
      if (IsTableRelated(entry)) return "refused";
    }
  }
  std::string written;
  // Entries are written from the top, each block closing followed by "\n". Writing ends at the
  // exact match, or goes through the whole stack when there is none.
  for (const char *entry : fromTop) {
    written += entry;
    if (IsOneOf(entry, {"</table>", "</tr>", "</body>", "</ul>", "</ol>", "</div>", "</p>"})) written += "\n";
    if (Same(entry, text)) break;
  }
  return written;
}

}  // namespace reference

TEST_F(XMLStackTest, SearchesAnswerAsAWalkOfTheStackDoes) {
  const std::vector<const char *> texts = {"</p>",  "</div>", "</ol>",   "</ul>", "</li>",   "</td>",     "</th>",
                                           "</tr>", "</table>", "</span>", "</b>",  "</font>", "</custom>", "</TD>",
                                           "</TR>", "</Table>", "</P>",    "</table:table-cell>", "</text:p>"};
  // The fixed seed makes every run draw the same stacks and the same other texts.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  for (int round = 0; round < 60; ++round) {
    DiscardXMLStack(context, 0);
    std::vector<const char *> fromTop;
    // next(14) gives stack depths from 0 to 13, so empty stacks are tested too.
    const uint32_t depth = next(14);
    for (uint32_t i = 0; i < depth; ++i) {
      // Fewer kinds in some rounds, so that searches both find and miss.
      const char *text = texts[next(round % 2 == 0 ? 8 : static_cast<uint32_t>(texts.size()))];
      PushXMLStack(context, 0, text);
      // Each push lands on top, so the model inserts at the front.
      fromTop.insert(fromTop.begin(), text);
    }
    // A writer that sets the stack aside works on an empty one and puts the
    // first back.
    XMLStack saved = context->closingTags;
    context->closingTags = nullptr;
    PushXMLStack(context, 0, "</span>");
    // On the emptied stack only the new "</span>" may be found, and nothing from the stack that
    // was set aside.
    EXPECT_EQ(TagOnXMLStack(context, 0, "</span>", 0), 1);
    EXPECT_EQ(TagOnXMLStack(context, 0, "</p>", 0), 0);
    DiscardXMLStack(context, 0);
    context->closingTags = saved;

    for (const char *text : texts) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", text " << text);
      EXPECT_EQ(TagOnXMLStack(context, 0, text, 0), reference::TagOn(fromTop, text, false));
      EXPECT_EQ(TagOnXMLStack(context, 0, text, 1), reference::TagOn(fromTop, text, true));
      // o1 is always a text. o2 is null about half the time, and both are drawn anew for each
      // text.
      const char *o1 = texts[next(static_cast<uint32_t>(texts.size()))];
      const char *o2 = next(2) != 0 ? texts[next(static_cast<uint32_t>(texts.size()))] : nullptr;
      EXPECT_EQ(TagOnXMLStackBefore(context, 0, text, o1, o2, nullptr), reference::Before(fromTop, text, o1, o2, nullptr));
      const char *kBlocks[] = {"</b>", "</font>"};
      // The expected answer is whether either text is on the stack exactly. "</custom>" is a text
      // of no known kind.
      EXPECT_EQ(XMLStackHoldsAny(context, 0, XMLStackKindsOf(kBlocks, 2), kBlocks, 2),
                reference::TagOn(fromTop, "</b>", false) || reference::TagOn(fromTop, "</font>", false) ? 1 : 0);
      const char *kOdd[] = {"</custom>"};
      EXPECT_EQ(XMLStackHoldsAny(context, 0, XMLStackKindsOf(kOdd, 1), kOdd, 1),
                reference::TagOn(fromTop, "</custom>", false));
    }
    // Each pop on a copy of the stack: its answer, what it writes and what
    // it leaves.
    XMLGenerationContext *lines = Make("HTML", "AddNewlines=CRLF");
    ASSERT_NE(lines, nullptr);
    for (const char *text : texts) {
      // Bit 1 of guards sets the must-exist flag, bit 2 the table guard and bit 4 the list guard,
      // so all 8 mixes run.
      for (int guards = 0; guards < 8; ++guards) {
        const bool mustExist = (guards & 1) != 0, tableGuard = (guards & 2) != 0, listGuard = (guards & 4) != 0;
        SCOPED_TRACE(::testing::Message() << "round " << round << ", pop " << text << ", guards " << guards);
        DiscardXMLStack(lines, 0);
        corvel::ClearOutput(lines);
        // The stack is rebuilt from fromTop for every pop, so each pop starts from the same stack.
        for (auto it = fromTop.rbegin(); it != fromTop.rend(); ++it) PushXMLStack(lines, 0, *it);
        const int popped = PopXMLStack(lines, 0, text, 1, mustExist, 0, tableGuard, listGuard);
        const std::string expected = reference::Pop(fromTop, text, mustExist, tableGuard, listGuard);
        // A refused pop must return 0 and write nothing.
        EXPECT_EQ(popped, expected == "refused" ? 0 : 1);
        EXPECT_EQ(Output(lines), expected == "refused" ? "" : expected);
      }
    }
  }
}

TEST_F(XMLStackTest, ParagraphIdsAreRenumbered) {
  // With no pairs in the table, the id comes back unchanged.
  EXPECT_EQ(ConvertPABIDToMapping(context, 5), 5) << "an empty table";
  context->pabidMapFrom[0] = 5;
  context->pabidMapTo[0] = 2;
  context->pabidMapFrom[1] = 5;
  context->pabidMapTo[1] = 3;
  context->pabidMapCount = 2;
  // Pairs are searched from the first one, so the duplicate 5 maps to 2, and an id with no pair,
  // such as 6, maps to itself.
  EXPECT_EQ(ConvertPABIDToMapping(context, 5), 2) << "the first pair wins";
  EXPECT_EQ(ConvertPABIDToMapping(context, 6), 6);
  context->pabidMapCount = 60000;
  EXPECT_EQ(ConvertPABIDToMapping(context, 6), 6) << "a count past the table is not followed";
}

}  // namespace
