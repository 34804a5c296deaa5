// labels: chunk
//
// A chunk that has lost its item (the item was deleted, or the chunk was
// never attached) refuses every operation that needs the item's records and
// leaves everything as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "corvel/rt_chunk.h"
#include "corvel/session.h"

namespace {

TEST(DetachedChunk, OperationsOnRecordsAreRefused) {
  LSXLsiSession session;
  ZarnoRTChunk chunk(&session, nullptr);
  chunk.state->chain = ParseDefinition(&session, nullptr, nullptr, "Everything", &chunk.state->simpleDefinition);
  ASSERT_NE(chunk.state->chain, nullptr);
  struct Case {
    const char *name;
    std::function<ZarnoStatus()> run;
  } cases[] = {
      {"SetText", [&] { return chunk.SetText("Text 1", "x", 1, nullptr); }},
      {"Highlight", [&] { return chunk.Highlight(0); }},
      {"RemoveFields", [&] { return chunk.RemoveFields("Total", 5); }},
      {"RemoveHotspots", [&] { return chunk.RemoveHotspots(); }},
      {"RemoveLinks", [&] { return chunk.RemoveLinks(0); }},
      {"RemoveSections", [&] { return chunk.RemoveSections(); }},
      {"RefreshAttachmentIcon", [&] { return chunk.RefreshAttachmentIcon(0, ""); }},
      {"RenameAttachment", [&] { return chunk.RenameAttachment("new.txt", 0, ""); }},
      {"AppendFileAttachment", [&] { return chunk.AppendFileAttachment("/nonexistent/file.txt", "f", 0, ""); }},
      {"AppendFormBody", [&] { return chunk.AppendFormBody("Form"); }},
      {"AppendPageBody", [&] { return chunk.AppendPageBody("Page"); }},
      {"AppendSubformBody", [&] { return chunk.AppendSubformBody("Subform"); }},
      {"AppendRTItem", [&] { return chunk.AppendRTItem("", "missing.nsf", 0, "Body"); }},
      {"AppendRTChunk", [&] { return chunk.AppendRTChunk("", "missing.nsf", 0, "Body", "Everything", 0); }},
      {"ConvertBitmaps", [&] { chunk.ConvertBitmaps(""); return chunk.status; }},
      {"ExpandPabDefs", [&] { chunk.ExpandPabDefs(""); return chunk.status; }},
      {"GenerateXML", [&] {
         char buffer[64] = {};
         uint32_t length = sizeof buffer;
         chunk.GenerateXML(0, 0, nullptr, "XML", "", 0, buffer, &length, 0, nullptr, nullptr, nullptr, nullptr);
         return chunk.status;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(c.run(), 0);
  }

  // The readers answer with an empty text.
  for (char *text : {chunk.GetCellBorder("Left"), chunk.GetHTMLValue("class", ""), chunk.GetTableProperties("Rows"),
                     chunk.GetTargetProperties("Table", "Rows")}) {
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
  }
  // The script-replacement hook of the import replaces nothing.
  EXPECT_EQ(chunk.RaiseReplaceHTMLScripting("script", "src", "javascript", "x", ""), 0);
  // A property read of a detached chunk answers from the chunk alone.
  double number = -1;
  char buffer[16];
  EXPECT_EQ(chunk.GetPropertyInternal("CaseSensitive", buffer, sizeof buffer, &number, 1), 0);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(chunk.GetPropertyInternal("Exists", buffer, sizeof buffer, &number, 0), 8);
  EXPECT_STREQ(buffer, "0.000000");
}

}  // namespace
