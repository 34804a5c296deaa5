// labels: chunk
//
// Appended objects: the arguments of AppendGraphic, AppendHotspot,
// AppendLayer, AppendLink and SetImageHotspot, the kinds they stage and the
// code they place, and the refusals. The records themselves come from
// generators of their own; until those are part of the engine the actions
// answer "not built" and the item keeps its records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chunk_fixture.h"
#include "test_env.h"

namespace {

using namespace engine_test;

using chunk_test::Record;
using chunk_test::Shown;

// Fixture for the append actions. Each test gets a chunk over a note body of one definition, one
// reference and the text "body". The message routine is swapped for Record, so anything shown to
// the user lands in Shown(). A snapshot of the body lets tests check whether an action changed it.
class AppendedObjects : public chunk_test::ChunkOnNote {
 protected:
  void SetUp() override {
    ChunkOnNote::SetUp();
    // Shown() is one static list shared by every test, so it is emptied here or an earlier test's
    // messages would appear in this test's expectations.
    Shown().clear();
    // The routine that was in place is kept so TearDown can put it back.
    previous_ = NotesStandInSetMessageRoutine(Record);
    chunk_ = Connect({Definition(1), Reference(1), Text("body")}, "Everything");
    // The snapshot is taken after Connect, so later comparisons see only what the test's own calls
    // changed.
    before_ = Body();
  }
  void TearDown() override {
    // The routine is restored before the base class tears down its note, which is the reverse of
    // the order SetUp used.
    NotesStandInSetMessageRoutine(previous_);
    ChunkOnNote::TearDown();
  }
  // Counts the note's "$FILE" items (5 is the length of that name). It walks from the first match
  // through each next one until a search returns a nonzero status, so a note without attachments
  // gives 0.
  size_t FileItems() {
    size_t count = 0;
    NotesBlockRef item = {0, 0};
    NotesStatus status = NotesFindItem(note_, "$FILE", 5, &item, nullptr, nullptr, nullptr);
    while (status == 0) {
      ++count;
      // The next search starts from the item just found. That item is held in a copy while `item`
      // receives the following one.
      const NotesBlockRef previous = item;
      status = NotesFindNextItem(note_, previous, "$FILE", 5, &item, nullptr, nullptr, nullptr);
    }
    return count;
  }
  NotesMessageRoutine previous_ = nullptr;
  ZarnoRTChunk *chunk_ = nullptr;
  std::vector<std::string> before_;
};

// Each row gives the status expected for a kind name. For accepted kinds, it also gives the type
// left in operationResults[3] and the code kind recorded. "ComputedText" is accepted while
// "Computed Text" with a blank is refused.
TEST_F(AppendedObjects, HotspotKinds) {
  struct Case {
    const char *kind;
    ZarnoStatus result;
    uint16_t type;
    uint32_t codeKind;
  } cases[] = {
      {"Button LotusScript", 0, 3, 0x100},
      {"Action Formula", 0, 2, 0x10},
      {"ComputedText", 0, 1, 0x40010},
      {"MouseOver Text", 0, 22, 0},
      {"Button JavaScript", 0, 3, 0x200000},
      {"Computed Text", corvel::kStatusBadDefinition, 0, 0},
      {"Popup JavaScript", corvel::kStatusBadDefinition, 0, 0},
      {"Subform", corvel::kStatusBadDefinition, 0, 0},
      {"File Upload", corvel::kStatusBadDefinition, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    // Both outputs are reset before every call, so a refused row must leave 0 behind instead of
    // inheriting the previous row's value.
    session_.data->operationResults[3] = 0;
    session_.data->hotspotCodeKind = 0;
    EXPECT_EQ(chunk_->AppendHotspot(c.kind, nullptr, 0, "", "Go", 2), c.result);
    EXPECT_EQ(session_.data->operationResults[3], c.type);
    // The code kind is only compared for accepted rows. For "MouseOver Text", the expected value
    // is itself 0.
    if (c.type != 0) {
      EXPECT_EQ(session_.data->hotspotCodeKind, c.codeKind);
    }
  }
  // The four refused rows produce three messages, in row order, so not every refusal shows one.
  EXPECT_EQ(Shown(), (std::vector<std::string>{"Corvel: Error in argument #1",
                                               "Corvel: Attempt to add subform to data document failed",
                                               "Corvel: Attempt to add file upload to data document failed"}));
  // The accepted kinds appended their hotspots.
  EXPECT_NE(Body(), before_);
}

// LotusScript given without its own Sub is wrapped in a Click sub and put after a fixed header of
// option, forward, declaration and event-binding sections. JavaScript is stored as given.
TEST_F(AppendedObjects, ClickScriptByteForByte) {
  const std::string head =
      "'++LotusScript Development Environment:2:5:(Options):0:66\n\n"
      "'++LotusScript Development Environment:2:5:(Forward):0:1\n"
      "Declare Sub Click(Source As Button)\n\n"
      "'++LotusScript Development Environment:2:5:(Declarations):0:2\n\n"
      "'++LotusScript Development Environment:2:2:BindEvents:1:129\n"
      "Private Sub BindEvents(Byval Objectname_ As String)\n"
      "  Static Source As BUTTON\n"
      "  Set Source = Bind(Objectname_)\n"
      "  On Event Click From Source Call Click\n"
      "End Sub\n\n"
      "'++LotusScript Development Environment:2:2:Click:1:12\n";
  chunk_->AppendHotspot("Button LotusScript", "Print 1", 7, "", nullptr, 0);
  std::string expected = head + "Sub Click(Source As Button)\nPrint 1\nEnd Sub";
  // For AppendHotspot the script starts 12 bytes into textArea0, and textArea0Length counts only
  // the script.
  EXPECT_EQ(std::string(session_.textArea0 + 12, session_.textArea0Length), expected);

  const char *own = "Sub Click(Source As Button)\nPrint 2\nEnd Sub";
  // This code already is the Click sub, so it is not wrapped a second time. After SetImageHotspot
  // the script starts at textArea0 itself.
  chunk_->SetImageHotspot("LotusScript", own, static_cast<uint16_t>(std::strlen(own)), "", "Area", 4);
  EXPECT_EQ(std::string(session_.textArea0, session_.textArea0Length), head + own);

  chunk_->AppendHotspot("Button JavaScript", "alert(1)", 8, "", nullptr, 0);
  // "alert(1)" has 8 characters, and the stored length of 9 includes its terminating NUL.
  EXPECT_EQ(session_.textArea0Length, 9);  // the NUL counts
  EXPECT_STREQ(session_.textArea0 + 12, "alert(1)");
}

// 70000 characters are more than a 16-bit length can hold (at most 65535). The length argument is
// 0 here, and both calls are still refused, so the refusal comes from the text itself.
TEST_F(AppendedObjects, OversizedCodeIsRefused) {
  const std::string code(70000, 'x');
  EXPECT_EQ(chunk_->AppendHotspot("Button JavaScript", code.c_str(), 0, "", nullptr, 0),
            corvel::kStatusBadDefinition);
  EXPECT_EQ(chunk_->SetImageHotspot("JavaScript", code.c_str(), 0, "", nullptr, 0), corvel::kStatusBadDefinition);
  // Neither refused call may leave a partial record in the body.
  EXPECT_EQ(Body(), before_);
}

// An unbalanced formula is refused in two different ways. AppendHotspot returns
// kStatusBadDefinition and puts kErrorBadArgument in secondaryStatus, while SetImageHotspot
// returns kErrorBadArgument directly. An unknown language gives kStatusArgument. The lowercase
// "formula" is accepted and records code kind 1.
TEST_F(AppendedObjects, FormulaCode) {
  EXPECT_EQ(chunk_->AppendHotspot("Action Formula", "@Nonsense(", 10, "", nullptr, 0),
            corvel::kStatusBadDefinition);
  EXPECT_EQ(chunk_->secondaryStatus, corvel::kErrorBadArgument);
  ASSERT_EQ(Shown().size(), 1u);
  // Only the "Corvel: " prefix of the message is pinned; the rest of its text is left free.
  EXPECT_EQ(Shown()[0].rfind("Corvel: ", 0), 0u);
  EXPECT_EQ(chunk_->SetImageHotspot("Formula", "@Nonsense(", 0, "", nullptr, 0), corvel::kErrorBadArgument);
  EXPECT_EQ(chunk_->SetImageHotspot("Basic", "x", 1, "", nullptr, 0), corvel::kStatusArgument);
  EXPECT_EQ(chunk_->SetImageHotspot("formula", "1", 1, "", nullptr, 0), 0);
  EXPECT_EQ(session_.data->hotspotCodeKind, 1u);
}

// A position holding a blank or a semicolon is refused, with a message naming that argument. A
// null position is simply not given, and empty strings as well as px, in and % values are accepted
// without any message.
TEST_F(AppendedObjects, LayerPositions) {
  struct Case {
    const char *top, *left, *height, *width;
    ZarnoStatus result;
    const char *message;
  } cases[] = {
      {"10 px", nullptr, nullptr, nullptr, corvel::kErrorBadArgument,
       "CORVEL: Invalid 'top' for AppendLayer. No spaces or semicolons!"},
      {nullptr, "1;2", nullptr, nullptr, corvel::kErrorBadArgument,
       "CORVEL: Invalid 'left' for AppendLayer. No spaces or semicolons!"},
      {"", "", "", "", 0, nullptr},
      {"10px", "5px", "2in", "50%", 0, nullptr},
  };
  for (const Case &c : cases) {
    // Cleared per row so each row's message check sees only its own call.
    Shown().clear();
    EXPECT_EQ(chunk_->AppendLayer(c.top, c.left, c.height, c.width, 1, "", nullptr, nullptr, 0), c.result);
    if (c.message != nullptr) {
      EXPECT_EQ(Shown(), std::vector<std::string>{c.message});
    } else {
      EXPECT_TRUE(Shown().empty());
    }
  }
  // The two accepted positions each appended a layer.
  EXPECT_NE(Body(), before_);
}

TEST_F(AppendedObjects, GraphicKindsAndAttachments) {
  // "Bitmap" is refused as a kind. "ATTACHMENT" returns 0 but leaves the body exactly as it was.
  EXPECT_EQ(chunk_->AppendGraphic("Bitmap", "x.gif", ""), corvel::kStatusBadDefinition);
  EXPECT_EQ(chunk_->AppendGraphic("ATTACHMENT", "x.gif", ""), 0);
  EXPECT_EQ(Body(), before_);
  EXPECT_EQ(chunk_->AppendGraphic("URL", "http://example.com/x.gif", ""), 0);
  // Attaching a file that cannot be read fails, and nothing is attached.
  EXPECT_NE(chunk_->AppendGraphic("FILE", "/nonexistent/logo.gif", "Attach=yes"), 0);
  // The failed attach must not leave a "$FILE" item behind.
  EXPECT_EQ(FileItems(), 0u);
  // A file that can be read is attached and the picture links to it.
  const std::string path = vortan_test::MakeTempFolder("graphic") + "/logo.gif";
  // Only the bytes "GIF89a" are written; the file just has to be readable.
  ASSERT_TRUE(vortan_test::WriteFile(path, "GIF89a"));
  EXPECT_EQ(chunk_->AppendGraphic("file", path.c_str(), "Attach=Yes"), 0);
  // Exactly one "$FILE" item exists afterwards, the one the picture links to.
  EXPECT_EQ(FileItems(), 1u);
  EXPECT_NE(Body(), before_);
}

// A target without a colon is refused and leaves the body as it was. The eventKind values read
// after each call, 3 on refusal and 4 on success, are as the chunk left them.
TEST_F(AppendedObjects, LinkTargets) {
  EXPECT_EQ(chunk_->AppendLink("see", 3, "nocolon", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0),
            corvel::kStatusBadDefinition);
  EXPECT_EQ(chunk_->eventKind, 3);
  EXPECT_EQ(Body(), before_);
  // An accepted target becomes a URL link around the visible text.
  EXPECT_EQ(chunk_->AppendLink("see", 3, "http://example.com/", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0),
            0);
  EXPECT_EQ(chunk_->eventKind, 4);
  std::string body;
  // Body() yields several values. Joining them lets the search find the URL and the text whichever
  // value holds them.
  for (const std::string &value : Body()) body += value;
  EXPECT_NE(body.find("http://example.com/"), std::string::npos);
  EXPECT_NE(body.find("see"), std::string::npos);
}

}  // namespace
