// labels: chunk
//
// Form fields: SetupFieldData over the type and kind tables, and the field
// append action writing the group with a unique name, its $Fields entry and
// its events.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../chunk/chunk_fixture.h"
#include "corvel/chunk_actions.h"
#include "corvel/field_generation.h"

namespace {

using namespace engine_test;

// Fixture whose tests each build a chunk on the fixture's note with Prepare, then read back either
// the chunk's field buffers or the item records and text items it wrote to the note.
class Fields : public chunk_test::ChunkOnNote {
 protected:
  // Connects a chunk over a definition, a reference and the text "Form", then runs SetupFieldData
  // with only the name, type, kind and properties given; a nonzero result fails the test, but the
  // chunk is still returned.
  ZarnoRTChunk *Prepare(const char *name, const char *type = "Text", const char *kind = "Edit",
                        const char *properties = "") {
    ZarnoRTChunk *chunk = Connect({Definition(1), Reference(1), Text("Form")}, "Everything");
    EXPECT_EQ(SetupFieldData(1, item_.get(), name, type, kind, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0,
                             nullptr, properties, nullptr, chunk),
              0);
    return chunk;
  }
  void SetEvent(ZarnoRTChunk *chunk, size_t slot, const char *text) {
    // The old slot string is released with delete[], so every string placed in eventStrings must
    // come from new[], as the copy made below does.
    delete[] chunk->eventStrings[slot];
    chunk->eventStrings[slot] = new char[std::strlen(text) + 1];
    std::strcpy(chunk->eventStrings[slot], text);
  }
  // Every record of the item: signature and bytes.
  std::vector<std::pair<uint16_t, std::string>> Records() {
    std::vector<std::pair<uint16_t, std::string>> out;
    for (const std::string &value : Body()) {
      // Each value starts at offset 2, past its leading word, and each record is cut to its header
      // length and stepped over by its padded length.
      size_t at = 2;
      while (at < value.size()) {
        corvel::CDRecordHeader header;
        // A zero length would never move `at`, so it ends the walk just as an unreadable header
        // does.
        if (!corvel::ReadCDHeader(value.data() + at, value.size() - at, &header) || header.length == 0) break;
        out.emplace_back(header.signature, value.substr(at, header.length));
        at += corvel::PaddedRecordLength(header.length);
      }
    }
    return out;
  }
  std::string FieldNameInItem() {
    for (const auto &[signature, bytes] : Records()) {
      if (signature != CDFIELD) continue;
      // The name follows the 36 fixed bytes and three variable parts whose lengths are the words
      // at 22, 24 and 28; the name's own length is the word at 30. Only the first CDFIELD record
      // is read, and "" means the item has none.
      size_t at = 36 + corvel::ReadU16(bytes.data(), 22) + corvel::ReadU16(bytes.data(), 24) +
                  corvel::ReadU16(bytes.data(), 28);
      return bytes.substr(at, corvel::ReadU16(bytes.data(), 30));
    }
    return "";
  }
  std::string TextItem(const char *name) {
    // Zeroed so that a call that writes nothing reads back as an empty string.
    char buffer[8192] = {};
    NotesGetTextItem(note_, name, buffer, sizeof buffer);
    return buffer;
  }
};

// Each row gives the words expected in the field buffer at offset 6 (data type), 4 (flags) and 8
// (delimiters); for example, Multiple=Yes turns 0x0500 into 0x0501 and sets the delimiters to
// 0x3006.
TEST_F(Fields, TypesAndKinds) {
  struct Case {
    const char *type;
    const char *kind;
    const char *properties;
    uint16_t dataType;
    uint16_t flags;
    uint16_t delimiters;
  } cases[] = {
      {"Text", "Edit", "", 0x0500, 0x008A, 0},
      {"Text", "Computed", "", 0x0500, 0x0188, 0},
      {"Text", "Computed when composed", "", 0x0500, 0x0080, 0},
      {"Text", "Computed for display", "", 0x0500, 0x0180, 0},
      {"Text", "Edit", "Multiple=Yes", 0x0501, 0x008A, 0x3006},
      {"Number", "Edit", "", 0x0300, 0x008A, 0},
      {"Number", "Edit", "Multiple=Yes", 0x0301, 0x008A, 0x3006},
      {"Date/Time", "Edit", "", 0x0400, 0x008A, 0},
      {"RichText", "Edit", "", 0x0001, 0x008A, 0},
      {"Formula", "Edit", "", 0x0600, 0x008A, 0},
      {"RadioButton", "Edit", "", 0x0500, 0x828A, 0},
      {"Checkbox", "Edit", "", 0x0501, 0x428A, 0},
      {"Password", "Edit", "", 0x0500, 0x208A, 0},
      {"Dialog list", "Edit", "", 0x0500, 0x028A, 0},
      {"Names", "Edit", "", 0x0500, 0x008E, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " / " + c.kind + " / " + c.properties);
    // Each case starts on a fresh note and chunk, so the field data of one case cannot leak into
    // the next.
    TearDown();
    SetUp();
    ZarnoRTChunk *chunk = Prepare("F", c.type, c.kind, c.properties);
    const uint8_t *field = corvel::FieldBuffer(chunk->state, corvel::kFieldSlotField);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(corvel::ReadU16(field, 6), c.dataType);
    EXPECT_EQ(corvel::ReadU16(field, 4), c.flags);
    EXPECT_EQ(corvel::ReadU16(field, 8), c.delimiters);
  }
}

TEST_F(Fields, ChoicesAndColumns) {
  ZarnoRTChunk *chunk = Connect({Definition(1), Reference(1), Text("Form")}, "Everything");
  // The choices "red,,green," hold two empty items between and after the real ones, and "colours"
  // is passed as the description.
  EXPECT_EQ(SetupFieldData(1, item_.get(), "Pick", "Dialog list", "Edit", nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                           "red,,green,", 0, "colours", "ChoiceStyle=LIST NumberKeywordColumns=12", nullptr, chunk),
            0);
  const uint8_t *field = corvel::FieldBuffer(chunk->state, corvel::kFieldSlotField);
  const size_t choicesAt = 36 + 4 + 7;  // name "Pick", description "colours"
  // The word at 34 counts a 2-byte item count, two 2-byte entries and the 8 bytes "redgreen": 2 +
  // 4 + 8 = 14. The text therefore starts 6 bytes after choicesAt.
  ASSERT_EQ(corvel::ReadU16(field, 34), 2 + 2 * 2 + 8);
  EXPECT_EQ(corvel::ReadU16(field, choicesAt), 2);  // the empty items are skipped
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(field) + choicesAt + 6, 8), "redgreen");
  const uint8_t *flags = corvel::FieldBuffer(chunk->state, corvel::kFieldSlotFlags);
  // The keyword column count sits in bits 25 to 27 of the flags dword at 4; 12 columns reads back
  // as 7, and 3 columns as 2 after the second call.
  EXPECT_EQ((corvel::ReadU32(flags, 4) >> 25) & 7, 7u);
  // A second call with first argument 0, no name and an empty type still rewrites the same flags
  // buffer that `flags` points into.
  EXPECT_EQ(SetupFieldData(0, item_.get(), nullptr, "", "Edit", nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr,
                           0, nullptr, "NumberKeywordColumns=3", nullptr, chunk),
            0);
  EXPECT_EQ((corvel::ReadU32(flags, 4) >> 25) & 7, 2u);
  // A formula that does not compile is reported.
  EXPECT_NE(SetupFieldData(0, item_.get(), nullptr, "", "Edit", "@Nonsense(", 10, nullptr, 0, nullptr, 0, nullptr,
                           nullptr, 0, nullptr, "", nullptr, chunk),
            0);
}

// An item already named like the field forces a suffix. "Total" becomes "Total1", a name ending in
// a digit gets "_1", and a 63-character name loses its last character so that "1" fits. "Fresh" is
// kept when it clashes with nothing.
TEST_F(Fields, UniqueNames) {
  struct Case {
    std::string name;
    std::string expected;
  } cases[] = {
      {"Total", "Total1"},
      {"Row7", "Row7_1"},
      {std::string(63, 'n'), std::string(62, 'n') + "1"},
      {"Fresh", "Fresh"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // When no clash is wanted, an unrelated item "Other" is written instead, so every case starts
    // with one item on the note.
    ASSERT_EQ(NotesSetTextItem(note_, c.expected == c.name ? "Other" : c.name.c_str(), "x", 1), 0);
    ZarnoRTChunk *chunk = Prepare(c.name.c_str());
    chunk->AlterRichText(corvel::kActionAppendField, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, 0);
    EXPECT_EQ(FieldNameInItem(), c.expected);
    EXPECT_EQ(TextItem("$Fields"), c.expected);
  }
}

TEST_F(Fields, NoFreeNameIsAnError) {
  ASSERT_EQ(NotesSetTextItem(note_, "Busy", "x", 1), 0);
  // With Busy and Busy1 to Busy9999 all taken, the append must fail and leave the item's records
  // exactly as they were.
  for (int i = 1; i < 10000; ++i) ASSERT_EQ(NotesSetTextItem(note_, ("Busy" + std::to_string(i)).c_str(), "x", 1), 0);
  ZarnoRTChunk *chunk = Prepare("Busy");
  const std::vector<std::string> before = Body();
  chunk->AlterRichText(corvel::kActionAppendField, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(chunk->status, 0);
  EXPECT_EQ(Body(), before);
}

TEST_F(Fields, EventScriptByteForByte) {
  ZarnoRTChunk *chunk = Prepare("Total");
  SetEvent(chunk, 0, "LotusScript:Entering:Print 0");
  SetEvent(chunk, 1, "LotusScript:Exiting:Print 1");
  // Two slots give Entering a script, and only the slot 2 body appears in $$Total. The expected
  // text also pins the section headers, the Forward declaration and BindEvents, which binds both
  // events.
  SetEvent(chunk, 2, "LotusScript:Entering:Print 2");  // the later Entering wins
  chunk->AlterRichText(corvel::kActionAppendField, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  EXPECT_EQ(TextItem("$$Total"),
            "'++LotusScript Development Environment:2:5:(Options):0:66\n\n"
            "'++LotusScript Development Environment:2:5:(Forward):0:1\n"
            "Declare Sub Entering(Source As Field)\n\n"
            "'++LotusScript Development Environment:2:5:(Declarations):0:2\n\n"
            "'++LotusScript Development Environment:2:2:BindEvents:1:129\n"
            "Private Sub BindEvents(Byval Objectname_ As String)\n"
            "  Static Source As FIELD\n"
            "  Set Source = Bind(Objectname_)\n"
            "  On Event Entering From Source Call Entering\n"
            "  On Event Exiting From Source Call Exiting\n"
            "End Sub\n\n"
            "'++LotusScript Development Environment:2:2:Entering:1:12\n"
            "Sub Entering(Source As Field)\nPrint 2\nEnd Sub\n\n"
            "'++LotusScript Development Environment:2:2:Exiting:1:12\n"
            "Sub Exiting(Source As Field)\nPrint 1\nEnd Sub");
}

TEST_F(Fields, OversizedScriptIsRefused) {
  ZarnoRTChunk *chunk = Prepare("Total");
  // A single 5000-byte script is refused with kStatusBadDefinition, before anything is written to
  // the item.
  SetEvent(chunk, 0, ("LotusScript:Exiting:" + std::string(5000, 'x')).c_str());
  const std::vector<std::string> before = Body();
  chunk->AlterRichText(corvel::kActionAppendField, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, corvel::kStatusBadDefinition);
  EXPECT_EQ(Body(), before);
}

TEST_F(Fields, JavaScriptEvents) {
  ZarnoRTChunk *chunk = Prepare("Total");
  SetEvent(chunk, 0, "Javascript:OnClick alert(1)");
  chunk->AlterRichText(corvel::kActionAppendField, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(chunk->status, 0);
  bool event = false, action = false;
  for (const auto &[signature, bytes] : Records()) {
    if (signature == CDEVENT) {
      event = true;
      // For OnClick the CDEVENT words at 8, 10 and 12 must read 1, 4 and 9, and the script text is
      // read as a C string from offset 18 of CDACTIONTEXT.
      EXPECT_EQ(corvel::ReadU16(bytes.data(), 8), 1);
      EXPECT_EQ(corvel::ReadU16(bytes.data(), 10), 4);
      EXPECT_EQ(corvel::ReadU16(bytes.data(), 12), 9);
    }
    if (signature == CDACTIONTEXT) {
      action = true;
      EXPECT_EQ(std::string(bytes.data() + 18), "alert(1)");
    }
  }
  EXPECT_TRUE(event);
  EXPECT_TRUE(action);

  // An unknown event name is an error and the item keeps its records.
  TearDown();
  SetUp();
  ZarnoRTChunk *unknown = Prepare("Total");
  SetEvent(unknown, 0, "Javascript:OnNothing alert(1)");
  const std::vector<std::string> before = Body();
  unknown->AlterRichText(corvel::kActionAppendField, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(unknown->status, corvel::kStatusArgument);
  EXPECT_EQ(Body(), before);
}

}  // namespace
