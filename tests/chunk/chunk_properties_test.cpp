// labels: chunk
//
// Chunk properties: the property table, reads of handled rows and of rows
// the engine stages, the setters with their refusals, and the pass-thru
// marking.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chunk_fixture.h"
#include "corvel/chunk_properties.h"
#include "corvel/chunk_tables.h"

namespace {

using namespace engine_test;

using chunk_test::Record;
using chunk_test::Shown;

// Routes platform messages to Record for each test so that refusals can be checked through
// Shown(), and puts the earlier routine back afterwards.
class ChunkProperties : public chunk_test::ChunkOnNote {
 protected:
  void SetUp() override {
    ChunkOnNote::SetUp();
    // Shown() is cleared first so each test sees only the messages it caused.
    Shown().clear();
    previous_ = NotesStandInSetMessageRoutine(Record);
  }
  void TearDown() override {
    NotesStandInSetMessageRoutine(previous_);
    ChunkOnNote::TearDown();
  }
  NotesMessageRoutine previous_ = nullptr;
};

// Counting these records from 1, TableBegin is the 7th and TableEnd the 12th, which matches the
// FirstRecord (7) and LastRecord (12) that the reads expect for Table 1.
std::vector<Bytes> Sample() {
  return {Definition(1), Reference(1), Text("Intro"), Paragraph(), Reference(1), Text("Big", 1, 0),
          TableBegin(),  Cell(0, 0),   Text("a"),     Cell(0, 1),  Text("b"),    TableEnd(), Text("end")};
}

// Walks the table up to its null-name terminator, checking that each row is a number or a text and
// that names rise strictly under a case-insensitive comparison.
TEST(ChunkPropertyTable, SortedAndFoundByName) {
  size_t rows = 0;
  for (; ChunkPropertyTable[rows].name != nullptr; ++rows) {
    const PropertyTableRow &row = ChunkPropertyTable[rows];
    EXPECT_TRUE(row.dataType == corvel::kPropertyNumber || row.dataType == corvel::kPropertyText) << row.name;
    if (rows > 0) {
      EXPECT_LT(corvel::AsciiCompareNoCase(ChunkPropertyTable[rows - 1].name, row.name), 0) << row.name;
    }
  }
  EXPECT_EQ(rows, corvel::kChunkPropertyCount);
  // Lookup ignores case; "Aaa" would sort before every name but is absent, and a null name yields
  // null.
  ASSERT_NE(LookupChunkProperty("accentsensitive"), nullptr);
  EXPECT_EQ(LookupChunkProperty("accentsensitive")->id, 2622);
  EXPECT_EQ(LookupChunkProperty("UnzoomedDefinition")->id, 2335);
  EXPECT_EQ(LookupChunkProperty("Aaa"), nullptr);
  EXPECT_EQ(LookupChunkProperty(nullptr), nullptr);
}

// Each case defines a fresh chunk and reads one property both ways: handled flags as "%f" text,
// record positions as integers, point size with a unit, and a text such as Font, or an unknown
// name, as 0 and an empty string.
TEST_F(ChunkProperties, Reads) {
  Connect(Sample(), "Everything");
  struct Case {
    const char *name;
    const char *definition;
    double number;
    const char *text;
  } cases[] = {
      {"casesensitive", "Everything", 0, "0.000000"},
      {"AccentSensitive", "Everything", 1, "1.000000"},
      {"Definition", "Table 1; Row 1", 0, "Table 1; Row 1"},
      {"Exists", "Table 1", 1, "1.000000"},
      {"Exists", "Table 2", 0, "0.000000"},
      {"FirstRecord", "Table 1", 7, "7"},
      {"FirstRecord", "Table 2", 0, "0"},
      {"LastRecord", "Table 1", 12, "12"},
      {"Text", "Text 1", 0, "Intro"},
      {"PointSize", "Text 2", 10, "10pt"},
      {"TargetRow", "Table 1", 0, "0.000000"},
      {"PassthruHTML", "Everything", 0, "0.000000"},
      {"Font", "Text 1", 0, ""},
      {"Aaa", "Everything", 0, ""},
      {"Unknown", "Everything", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " on " + c.definition);
    ZarnoRTChunk *chunk = Define(c.definition);
    EXPECT_EQ(chunk->GetPropertyNumber(c.name), c.number);
    // The buffer starts non-empty so that even an empty result must overwrite it.
    char buffer[64] = "left over";
    EXPECT_EQ(chunk->GetPropertyText(c.name, buffer, sizeof buffer), std::strlen(c.text));
    EXPECT_STREQ(buffer, c.text);
  }
  // No read sends a message, not even a read of an unknown name.
  EXPECT_TRUE(Shown().empty());
}

// Every text is cut to the caller's buffer and terminated, whichever place
// staged it.
TEST_F(ChunkProperties, TextsAreCutToTheBuffer) {
  // Each read returns the copied length, at most the buffer size minus 1, and ends with a
  // terminator; "Table 1; Row 1" into 8 bytes gives the 7 characters "Table 1".
  ZarnoRTChunk *chunk = Connect(Sample(), "Table 1; Row 1");
  char buffer[8];
  EXPECT_EQ(chunk->GetPropertyText("Definition", buffer, 8), 7);
  EXPECT_STREQ(buffer, "Table 1");
  ZarnoRTChunk *text = Define("Text 2");
  char four[4];
  EXPECT_EQ(text->GetPropertyText("PointSize", four, sizeof four), 3);  // group 19: "10pt"
  EXPECT_STREQ(four, "10p");
  EXPECT_EQ(text->GetPropertyText("Text", four, sizeof four), 3);  // group 0
  EXPECT_STREQ(four, "Big");
  ZarnoRTChunk *everything = Define("Everything");
  EXPECT_EQ(everything->GetPropertyText("AccentSensitive", four, sizeof four), 3);  // "%f" of a handled row
  EXPECT_STREQ(four, "1.0");
  // A null buffer of size 0 receives nothing and the read returns 0.
  EXPECT_EQ(everything->GetPropertyText("AccentSensitive", nullptr, 0), 0);
}

TEST_F(ChunkProperties, SettingNumbers) {
  ZarnoRTChunk *chunk = Connect(Sample(), "Everything");
  // A handled flag that is set returns 1 and is then seen through both getters and the chunk's own
  // field.
  EXPECT_EQ(chunk->SetPropertyNumber("TextWildcards", 1), 1);
  EXPECT_EQ(chunk->GetPropertyNumber("TextWildcards"), 1);
  char buffer[16];
  EXPECT_EQ(chunk->GetPropertyText("TextWildcards", buffer, sizeof buffer), 8);
  EXPECT_STREQ(buffer, "1.000000");
  EXPECT_EQ(chunk->SetPropertyNumber("casesensitive", 1), 1);
  EXPECT_EQ(chunk->caseSensitive, 1);

  // Read-only rows, rows without an enabled handler and unknown names all return 0; only the first
  // three send a message, so an unknown name is refused without one.
  EXPECT_EQ(chunk->SetPropertyNumber("Exists", 1), 0);
  EXPECT_EQ(chunk->SetPropertyNumber("GraphicWidth", 100), 0);
  EXPECT_EQ(chunk->SetPropertyNumber("Definition", 1), 0);
  EXPECT_EQ(chunk->SetPropertyNumber("Nothing", 1), 0);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"@Corvel: Unable to set read-only property 'Exists'",
                                               "@Corvel: No handler enabled to set property 'GraphicWidth'",
                                               "@Corvel: Unable to set read-only property 'Definition'"}));
}

TEST_F(ChunkProperties, SettingTexts) {
  ZarnoRTChunk *chunk = Connect(Sample(), "Text 1");
  EXPECT_EQ(chunk->SetPropertyText("Text", "Opening", 0), 1);
  char buffer[32];
  EXPECT_EQ(chunk->GetPropertyText("Text", buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "Opening");
  // A nonzero length takes just that many characters: 7 of "Opening words" leaves "Opening".
  EXPECT_EQ(chunk->SetPropertyText("Text", "Opening words", 7), 1);  // the given length counts
  chunk->GetPropertyText("Text", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Opening");

  // A property string sets the first key present in table order.
  EXPECT_EQ(chunk->SetPropertyText("Text=Replaced", nullptr, 0), 1);
  chunk->GetPropertyText("Text", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Replaced");
  const std::vector<std::string> before = Body();
  // A name without "=" and a null value is neither form, so nothing is set.
  EXPECT_EQ(chunk->SetPropertyText("Text", nullptr, 0), 0);  // neither a value nor a property string
  EXPECT_EQ(chunk->SetPropertyText("Colour=red", nullptr, 0), 0);
  // A read-only property is refused in a property string too.
  EXPECT_EQ(chunk->SetPropertyText("LinkURL=http://example.com;Text=x", nullptr, 0), 0);
  EXPECT_EQ(chunk->SetPropertyText("Definition", "Table 1", 0), 0);
  EXPECT_EQ(chunk->SetPropertyText("Font", "Bold", 0), 0);  // handled, nothing to set
  // None of the refused calls changed the stored item.
  EXPECT_EQ(Body(), before);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"@Corvel: Unable to set read-only property 'LinkURL'",
                                               "@Corvel: Unable to set read-only property 'Definition'"}));
}

TEST_F(ChunkProperties, OversizedValueSetsNothing) {
  ZarnoRTChunk *chunk = Connect(Sample(), "Text 1");
  const std::vector<std::string> before = Body();
  // A 70000-character value is refused and leaves the item untouched.
  const std::string huge(70000, 'x');
  EXPECT_EQ(chunk->SetPropertyText("Text", huge.c_str(), 0), 0);
  EXPECT_EQ(Body(), before);
}

// The host's marking of a rendered field: the whole item framed as pass-thru
// HTML by a begin and an end record.
TEST_F(ChunkProperties, PassthruMarking) {
  ZarnoRTChunk *chunk = Connect({Definition(1), Reference(1), Text("<b>bold</b>")}, "Everything");
  // With the value -1, the item's single stored value gains exactly one HTML begin record and one
  // HTML end record.
  EXPECT_EQ(chunk->SetPropertyNumber("PassthruHTML", -1), 1);
  const std::vector<std::string> values = Body();
  ASSERT_EQ(values.size(), 1u);
  std::vector<uint16_t> signatures = chunk_test::Signatures(values[0]);
  EXPECT_EQ(std::count(signatures.begin(), signatures.end(), CDHTMLBEGIN), 1);
  EXPECT_EQ(std::count(signatures.begin(), signatures.end(), CDHTMLEND), 1);
}

}  // namespace
