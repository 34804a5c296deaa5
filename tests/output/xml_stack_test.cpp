// sources: output_test_support.cpp
#include "corvel/xml_stack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output_test_support.h"

namespace {

using output_test::Output;
using output_test::OutputTest;

class XMLStackTest : public OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    context = Make("HTML", nullptr);
    ASSERT_NE(context, nullptr);
  }
  // Pushes the texts so that the first one given ends up on top.
  void Stack(std::vector<const char *> fromTop) {
    for (auto it = fromTop.rbegin(); it != fromTop.rend(); ++it) PushXMLStack(context, 0, *it);
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> texts;
    for (XMLStackEntry *e = context->closingTags; e != nullptr; e = e->next) texts.emplace_back(e->closingText);
    return texts;
  }
  XMLGenerationContext *context = nullptr;
};

using Texts = std::vector<std::string>;

TEST_F(XMLStackTest, PopWritesDownToTheMatchingEntry) {
  Stack({"</b>", "</p>", "</td>", "</tr>", "</table>"});
  EXPECT_EQ(PopXMLStack(context, 0, "</p>", 1, 0, 0, 0, 0), 1);
  EXPECT_EQ(Output(context), "</b></p>");
  EXPECT_EQ(Entries(), (Texts{"</td>", "</tr>", "</table>"}));
}

TEST_F(XMLStackTest, StopBeforeLeavesTheMatchingEntry) {
  Stack({"</b>", "</p>", "</td>", "</tr>", "</table>"});
  EXPECT_EQ(PopXMLStack(context, 0, "</p>", 1, 0, 1, 0, 0), 1);
  EXPECT_EQ(Output(context), "</b>");
  EXPECT_EQ(Entries().front(), "</p>");
  EXPECT_EQ(PopXMLStack(context, 0, "</p>", 1, 0, 1, 0, 0), 0) << "nothing above it any more";
}

TEST_F(XMLStackTest, ListGuardNeverCutsThroughACell) {
  Stack({"</b>", "</p>", "</td>", "</tr>", "</table>"});
  EXPECT_EQ(PopXMLStack(context, 0, "</p>", 1, 0, 0, 0, 1), 1) << "the paragraph lies above the cell";
  DiscardXMLStack(context, 0);
  corvel::ClearOutput(context);
  Stack({"</td>", "</tr>", "</table>", "</p>"});
  EXPECT_EQ(PopXMLStack(context, 0, "</p>", 1, 0, 0, 0, 1), 0);
  EXPECT_EQ(Entries().size(), 4u);
  EXPECT_EQ(PopXMLStack(context, 0, "</p>", 1, 0, 0, 1, 0), 1) << "the table guard alone lets it through";
  EXPECT_EQ(Output(context), "</td></tr></table></p>");
  EXPECT_TRUE(Entries().empty());
}

TEST_F(XMLStackTest, TableGuardNeedsARowOrTable) {
  Stack({"</td>", "</div>"});
  EXPECT_EQ(PopXMLStack(context, 0, "</td>", 1, 0, 0, 1, 0), 0);
  DiscardXMLStack(context, 0);
  Stack({"</tr>", "</p>"});
  EXPECT_EQ(PopXMLStack(context, 0, "</tr>", 1, 0, 0, 1, 0), 0);
  EXPECT_EQ(Output(context), "");
}

TEST_F(XMLStackTest, MustExistAndStarPops) {
  Stack({"</i>", "</b>"});
  EXPECT_EQ(PopXMLStack(context, 0, "</u>", 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(Entries().size(), 2u);
  EXPECT_EQ(PopXMLStack(context, 0, "*", 1, 0, 0, 0, 0), 1);
  EXPECT_EQ(Output(context), "</i></b>");
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(PopXMLStack(context, 0, "*", 1, 0, 0, 0, 0), 0) << "an empty stack";
  PushXMLStack(context, 0, "</a>");
  PushXMLStack(context, 0, "</b>");
  EXPECT_EQ(PopXMLStack(context, 0, nullptr, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(Entries(), (Texts{"</a>"})) << "NULL pops exactly one entry";
}

TEST_F(XMLStackTest, BlockClosingsEndTheLineWhenLinesAreAdded) {
  XMLGenerationContext *lines = Make("HTML", "AddNewlines=CRLF");
  ASSERT_NE(lines, nullptr);
  PushXMLStack(lines, 0, "</table>");
  PushXMLStack(lines, 0, "</td>");
  PopXMLStack(lines, 0, "*", 1, 0, 0, 0, 0);
  EXPECT_EQ(Output(lines), "</td></table>\n");
  XMLGenerationContext *encoded = Make("HTML", "AddNewlines=CRLF ContentTransferEncoding=quoted-printable");
  ASSERT_NE(encoded, nullptr);
  PushXMLStack(encoded, 0, "</table>");
  PopXMLStack(encoded, 0, "*", 1, 0, 0, 0, 0);
  EXPECT_EQ(Output(encoded), "</table>");
}

TEST_F(XMLStackTest, PopIntoABufferKeepsItsBound) {
  Stack({"</span>", "</b>", "</font>"});
  char buffer[12] = "x";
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
  EXPECT_EQ(TagOnXMLStack(context, 0, "</p>", 1), 0);
  EXPECT_EQ(TagOnXMLStack(context, 0, "</span>", 1), 1);
  EXPECT_EQ(TagOnXMLStack(context, 0, "</p>", 0), 1);
  EXPECT_EQ(TagOnXMLStackWithID(context, 0, "</div>", 0), 7) << "the entry without id is skipped";
  EXPECT_EQ(TagOnXMLStackWithID(context, 0, "</div>", 1), 0);
  EXPECT_EQ(TagOnXMLStackBefore(context, 0, "</div>", "</p>", nullptr, nullptr), 1);
  EXPECT_EQ(TagOnXMLStackBefore(context, 0, "</p>", "</div>", nullptr, nullptr), 0);
  EXPECT_EQ(TagOnXMLStackBeforeTag(context, 0, "</li>", "</p>", nullptr), 0);
  XMLStackEntry *paragraph = context->closingTags->next->next->next;
  PopXMLStackToPointToBuffer(context, 0, paragraph, nullptr, 0);
  EXPECT_EQ(Output(context), "</span></div></div>");
  EXPECT_EQ(Entries(), (Texts{"</p>"}));
}

TEST_F(XMLStackTest, TheSecondaryStackIsSeparate) {
  PushXMLStack(context, 1, "</em>");
  EXPECT_EQ(TagOnXMLStack(context, 0, "</em>", 0), 0);
  EXPECT_EQ(TagOnXMLStack(context, 1, "</em>", 0), 1);
  EXPECT_EQ(PopXMLStack(context, 1, "</em>", 1, 1, 0, 0, 0), 1);
  EXPECT_EQ(Output(context), "</em>");
}

TEST_F(XMLStackTest, ParagraphIdsAreRenumbered) {
  EXPECT_EQ(ConvertPABIDToMapping(context, 5), 5) << "an empty table";
  context->pabidMapFrom[0] = 5;
  context->pabidMapTo[0] = 2;
  context->pabidMapFrom[1] = 5;
  context->pabidMapTo[1] = 3;
  context->pabidMapCount = 2;
  EXPECT_EQ(ConvertPABIDToMapping(context, 5), 2) << "the first pair wins";
  EXPECT_EQ(ConvertPABIDToMapping(context, 6), 6);
  context->pabidMapCount = 60000;
  EXPECT_EQ(ConvertPABIDToMapping(context, 6), 6) << "a count past the table is not followed";
}

}  // namespace
