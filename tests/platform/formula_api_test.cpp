// The exported formula operations: compile, decompile, start, evaluate, stop,
// against no note and against stored notes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "notes_standin.h"

namespace {

// Reads a little-endian 16-bit value at byte offset at, whatever the host byte order.
uint16_t U16(const void *p, size_t at = 0) {
  const auto *b = static_cast<const unsigned char *>(p) + at;
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

// memcpy copies the double out, because results hold doubles at offsets such as 2 that need not be
// aligned.
double F64(const void *p, size_t at) {
  double d;
  std::memcpy(&d, static_cast<const char *>(p) + at, sizeof d);
  return d;
}

// Compiles with no database context and returns a copy of the compiled bytes, freeing the memory
// handle so fixture counts stay level. It returns an empty string on failure, and also when blank
// source compiles to no handle.
std::string Compile(const std::string &source, NotesStatus *status = nullptr) {
  NotesHandle handle = 0;
  uint16_t length = 0;
  NotesStatus s = NotesCompileFormula(nullptr, 0, source.data(), static_cast<uint16_t>(source.size()), &handle, &length,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  if (status != nullptr) *status = s;
  if (s != 0 || handle == 0) return std::string();
  std::string bytes(static_cast<const char *>(NotesLockMemory(handle)), length);
  NotesUnlockMemory(handle);
  NotesFreeMemory(handle);
  return bytes;
}

struct Result {
  NotesStatus status = 0;
  std::string bytes;  // type word first
  NotesBool matches = 0;
};

// Runs compile, start, evaluate and stop, copying the result out. del and modified start at 7 so
// the checks prove evaluation writes 0 to them. Stop runs on success and on evaluation failure so
// the computation never outlives the fixture's count check.
Result Evaluate(const std::string &source, NotesHandle note = 0) {
  Result r;
  std::string compiled = Compile(source, &r.status);
  if (r.status != 0) return r;
  NotesHandle computation = 0;
  r.status = NotesStartFormula(0, compiled.data(), &computation);
  if (r.status != 0) return r;
  NotesHandle result = 0;
  uint16_t length = 0;
  NotesBool del = 7, modified = 7;
  r.status = NotesEvaluateFormula(computation, note, &result, &length, &r.matches, &del, &modified);
  EXPECT_EQ(del, 0);
  EXPECT_EQ(modified, 0);
  if (r.status == 0) {
    r.bytes.assign(static_cast<const char *>(NotesLockMemory(result)), length);
    NotesUnlockMemory(result);
    NotesFreeMemory(result);
  } else {
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(length, 0);
  }
  EXPECT_EQ(NotesStopFormula(computation), 0);
  return r;
}

// Only a result whose type word is NOTES_TYPE_TEXT yields its characters, which follow the 2-byte
// word directly. Lists and numbers give the marker.
std::string Text(const Result &r) {
  if (r.bytes.size() < 2 || U16(r.bytes.data()) != NOTES_TYPE_TEXT) return "(not text)";
  return r.bytes.substr(2);
}

// Memory, locked memory, note and database counters are compared before and after each test, so
// any handle a test forgets to free, unlock or close fails it.
class FormulaApi : public ::testing::Test {
 protected:
  void SetUp() override { NotesStandInMemoryStats(&before_); }
  void TearDown() override {
    NotesStandInStats after;
    NotesStandInMemoryStats(&after);
    EXPECT_EQ(after.memory, before_.memory);
    EXPECT_EQ(after.lockedMemory, before_.lockedMemory);
    EXPECT_EQ(after.notes, before_.notes);
    EXPECT_EQ(after.databases, before_.databases);
  }
  NotesStandInStats before_{};
};

TEST_F(FormulaApi, CompiledFormHoldsTheSource) {
  std::string compiled = Compile("SELECT @All");
  // The layout is the 4-byte "NFv1" tag, a 16-bit source length of 11, the source, then a zero
  // byte. For "1" this is 4 + 2 + 1 + 1 = 8.
  ASSERT_EQ(compiled.size(), 18u);  // 4 + 2 + 11 + pad
  EXPECT_EQ(compiled.substr(0, 4), "NFv1");
  EXPECT_EQ(U16(compiled.data(), 4), 11);
  EXPECT_EQ(compiled.substr(6, 11), "SELECT @All");
  EXPECT_EQ(compiled[17], '\0');
  EXPECT_EQ(Compile("1").size(), 8u);
}

// Whitespace-only and empty source succeed with no handle, length 0 and error 0. A null source
// with a non-zero length is an argument error.
TEST_F(FormulaApi, BlankSourceCompilesToNothing) {
  NotesHandle handle = 99;
  uint16_t length = 99;
  NotesStatus error = 99;
  EXPECT_EQ(NotesCompileFormula(nullptr, 0, " \r\n\t", 4, &handle, &length, &error, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(NotesCompileFormula(nullptr, 0, "", 0, &handle, &length, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(NotesCompileFormula(nullptr, 0, nullptr, 3, &handle, &length, nullptr, nullptr, nullptr, nullptr, nullptr),
            NOTES_ERR_ARGUMENT);
}

TEST_F(FormulaApi, CompileErrorsFillTheFiveOutputs) {
  const std::string source = "x := 1;\n@Bogus(x)";
  NotesHandle handle = 99;
  uint16_t length = 99, line = 0, column = 0, offset = 0, errorLength = 0;
  NotesStatus error = 0;
  EXPECT_EQ(NotesCompileFormula(nullptr, 0, source.data(), static_cast<uint16_t>(source.size()), &handle, &length, &error,
                                &line, &column, &offset, &errorLength),
            NOTES_ERR_FORMULA_FUNCTION);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(error, NOTES_ERR_FORMULA_FUNCTION);
  EXPECT_EQ(line, 2);
  EXPECT_EQ(column, 1);
  EXPECT_EQ(offset, 8);
  EXPECT_EQ(errorLength, 6);
  // Every output may be NULL.
  EXPECT_EQ(NotesCompileFormula(nullptr, 0, "1 +", 3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            NOTES_ERR_FORMULA_SYNTAX);
}

TEST_F(FormulaApi, DecompileRoundTrips) {
  const std::string sources[] = {"SELECT Form = \"Memo\"", "@If(a; \"x\"; \"y\")", "  select 1", "Selected := 1"};
  for (const std::string &source : sources) {
    std::string compiled = Compile(source);
    ASSERT_FALSE(compiled.empty()) << source;
    for (NotesBool prefix : {0, 1}) {
      NotesHandle text = 0;
      uint16_t length = 0;
      ASSERT_EQ(NotesDecompileFormula(compiled.data(), prefix, &text, &length), 0);
      const char *chars = static_cast<const char *>(NotesLockMemory(text));
      std::string back(chars, length);
      EXPECT_EQ(chars[length], '\0');
      NotesUnlockMemory(text);
      NotesFreeMemory(text);
      bool hasSelect = source.find("SELECT") == 0 || source.find("select") == 2;
      // With prefix set, "SELECT " is added unless the source already starts with the keyword,
      // counting leading spaces. "Selected := 1" does get the prefix, since a field name beginning
      // with those letters does not count.
      EXPECT_EQ(back, (prefix != 0 && !hasSelect ? "SELECT " : "") + source);
      if (prefix == 0) {
        // Recompiling the unprefixed text must reproduce the compiled bytes exactly.
        EXPECT_EQ(Compile(back), compiled);
      }
    }
  }
  NotesHandle text = 5;
  // Bytes without the tag, and a null pointer, are refused, and the output handle is reset to 0.
  EXPECT_EQ(NotesDecompileFormula("garbage!", 0, &text, nullptr), NOTES_ERR_FORMULA_DATA);
  EXPECT_EQ(text, 0u);
  EXPECT_EQ(NotesDecompileFormula(nullptr, 0, &text, nullptr), NOTES_ERR_FORMULA_DATA);
}

TEST_F(FormulaApi, StartRefusesWhatIsNotACompiledFormula) {
  NotesHandle computation = 5;
  const char zeros[8] = {0};
  EXPECT_EQ(NotesStartFormula(0, zeros, &computation), NOTES_ERR_FORMULA_DATA);
  EXPECT_EQ(computation, 0u);
  // A header whose source does not parse.
  const char broken[] = {'N', 'F', 'v', '1', 3, 0, '1', ' ', '+', 0};
  EXPECT_EQ(NotesStartFormula(0, broken, &computation), NOTES_ERR_FORMULA_DATA);
  EXPECT_EQ(NotesStartFormula(0, nullptr, &computation), NOTES_ERR_FORMULA_DATA);
  // 12345 was never returned as a handle, so stop and evaluate both report an invalid handle.
  EXPECT_EQ(NotesStopFormula(12345), NOTES_ERR_INVALID_HANDLE);
  NotesHandle result = 0;
  EXPECT_EQ(NotesEvaluateFormula(12345, 0, &result, nullptr, nullptr, nullptr, nullptr), NOTES_ERR_INVALID_HANDLE);
}

TEST_F(FormulaApi, ResultsUseThePlatformLayouts) {
  Result r = Evaluate("\"abc\"");
  ASSERT_EQ(r.status, 0);
  // Single text is the type word followed by the characters, with no length field.
  EXPECT_EQ(r.bytes, std::string("\x00\x05", 2) + "abc");
  EXPECT_EQ(r.matches, 0);

  r = Evaluate("\"a\" : \"bc\"");
  ASSERT_EQ(r.status, 0);
  // A text list is the type word, a 16-bit count of 2, one 16-bit length per entry (1 and 2), then
  // the characters run together.
  EXPECT_EQ(r.bytes, std::string("\x01\x05\x02\x00\x01\x00\x02\x00", 8) + "abc");

  r = Evaluate("1 + 1");
  ASSERT_EQ(r.status, 0);
  // A number is the type word plus an 8-byte double, 10 bytes; non-zero 2 counts as a match.
  ASSERT_EQ(r.bytes.size(), 10u);
  EXPECT_EQ(U16(r.bytes.data()), NOTES_TYPE_NUMBER);
  EXPECT_EQ(F64(r.bytes.data(), 2), 2.0);
  EXPECT_EQ(r.matches, 1);

  r = Evaluate("0 : 3");
  ASSERT_EQ(r.status, 0);
  // A number list is 22 bytes with its two doubles at offsets 6 and 14. This list, like the text
  // result, does not count as a match.
  ASSERT_EQ(r.bytes.size(), 22u);
  EXPECT_EQ(U16(r.bytes.data()), NOTES_TYPE_NUMBER_LIST);
  EXPECT_EQ(U16(r.bytes.data(), 2), 2);
  EXPECT_EQ(U16(r.bytes.data(), 4), 0);
  EXPECT_EQ(F64(r.bytes.data(), 14), 3.0);
  EXPECT_EQ(r.matches, 0);

  r = Evaluate("@Now");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(U16(r.bytes.data()), NOTES_TYPE_TIME);
  EXPECT_EQ(r.bytes.size(), 10u);

  r = Evaluate("@Now : @Now");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(U16(r.bytes.data()), NOTES_TYPE_TIME_LIST);
  EXPECT_EQ(r.bytes.size(), 22u);

  // The SELECT statement decides matches even when a later statement gives the value.
  EXPECT_EQ(Evaluate("SELECT 0; 1").matches, 0);
  EXPECT_EQ(Evaluate("SELECT @True; \"x\"").matches, 1);
}

TEST_F(FormulaApi, EvaluationErrorsGiveStatus3090) {
  // Each compiles but fails at run time from division by zero or a wrong type; a compile failure
  // would return a different status and fail the test.
  for (const char *source : {"1/0", "\"a\" + 1", "@TextToNumber(\"x\")", "@If(\"text\"; 1; 0)"})
    EXPECT_EQ(Evaluate(source).status, NOTES_ERR_FORMULA_EVAL) << source;
}

// Settings are read at evaluation time, and clearing one with nullptr restores the default. A
// fixed time pins @Now, and @Today's text is the 10-character date alone.
TEST_F(FormulaApi, EnvironmentSettings) {
  NotesStandInSetIniText("StandInUserName", "CN=Ann Example/O=Test");
  EXPECT_EQ(Text(Evaluate("@UserName")), "CN=Ann Example/O=Test");
  NotesStandInSetIniText("StandInUserName", nullptr);
  EXPECT_EQ(Text(Evaluate("@UserName")), "Stand-in User");
  EXPECT_EQ(Text(Evaluate("@ClientType")), "Notes");
  NotesStandInSetIniText("StandInFixedTime", "2024-03-05 10:20:30");
  EXPECT_EQ(Text(Evaluate("@Text(@Now)")).substr(0, 10), "2024-03-05");
  EXPECT_EQ(Text(Evaluate("@Text(@Today)")).size(), 10u);
  NotesStandInSetIniText("StandInFixedTime", nullptr);
}

// A static counter gives each test its own file name, so databases from earlier tests never
// collide. TearDown closes the note and database before the base class compares counters.
class FormulaOnNotes : public FormulaApi {
 protected:
  void SetUp() override {
    FormulaApi::SetUp();
    static int counter = 0;
    path_ = "formula_notes_" + std::to_string(++counter) + ".nsf";
    ASSERT_EQ(NotesStandInCreateDatabase(path_.c_str(), "Formulas"), 0);
    ASSERT_EQ(NotesOpenDatabase(path_.c_str(), &db_), 0);
    ASSERT_EQ(NotesCreateNote(db_, &note_), 0);
    ASSERT_EQ(NotesSetTextItem(note_, "Subject", "Quarterly report", 0xFFFF), 0);
    ASSERT_EQ(NotesSetNumberItem(note_, "Amount", 12.5), 0);
    ASSERT_EQ(NotesAppendTextListEntry(note_, "Tags", "red", 3, 1), 0);
    ASSERT_EQ(NotesAppendTextListEntry(note_, "Tags", "blue", 4, 1), 0);
  }
  void TearDown() override {
    if (note_ != 0) NotesCloseNote(note_);
    if (db_ != 0) NotesCloseDatabase(db_);
    FormulaApi::TearDown();
  }
  std::string path_;
  NotesHandle db_ = 0;
  NotesHandle note_ = 0;
};

TEST_F(FormulaOnNotes, ItemsAndNoteFacts) {
  EXPECT_EQ(Text(Evaluate("Subject", note_)), "Quarterly report");
  EXPECT_EQ(Text(Evaluate("@Implode(Tags; \",\")", note_)), "red,blue");
  // 12.5 * 2 is shown as "25" with no decimals.
  EXPECT_EQ(Text(Evaluate("@Text(Amount * 2)", note_)), "25");
  EXPECT_EQ(Text(Evaluate("Missing", note_)), "");
  EXPECT_EQ(Evaluate("@IsAvailable(subject) & !@IsAvailable(Missing)", note_).matches, 1);
  EXPECT_EQ(Evaluate("@IsNewDoc", note_).matches, 1);
  // Before the first save the note id is 0, so @NoteID is "NT" followed by eight zeros and
  // @IsNewDoc is true.
  EXPECT_EQ(Text(Evaluate("@NoteID", note_)), "NT00000000");

  ASSERT_EQ(NotesUpdateNote(note_, 0), 0);
  NotesNoteId id = 0;
  NotesGetNoteInfo(note_, NOTES_INFO_ID, &id);
  char expected[16];
  std::snprintf(expected, sizeof expected, "NT%08X", static_cast<unsigned>(id));
  EXPECT_EQ(Text(Evaluate("@NoteID", note_)), expected);
  EXPECT_EQ(Evaluate("@IsNewDoc", note_).matches, 0);
  NotesOid oid{};
  NotesGetNoteInfo(note_, NOTES_INFO_OID, &oid);
  char unid[40];
  // The universal id is the four 32-bit parts in hex, in the order fileHigh, fileLow, noteHigh,
  // noteLow; the replica id text puts high before low.
  std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", static_cast<unsigned>(oid.unid.fileHigh),
                static_cast<unsigned>(oid.unid.fileLow), static_cast<unsigned>(oid.unid.noteHigh),
                static_cast<unsigned>(oid.unid.noteLow));
  EXPECT_EQ(Text(Evaluate("@DocumentUniqueID", note_)), unid);
  NotesReplicaId replica{};
  ASSERT_EQ(NotesGetReplicaId(db_, &replica), 0);
  char replicaText[20];
  std::snprintf(replicaText, sizeof replicaText, "%08X%08X", static_cast<unsigned>(replica.high),
                static_cast<unsigned>(replica.low));
  EXPECT_EQ(Text(Evaluate("@ReplicaID", note_)), replicaText);
  // The last element of @DbName is the path the database was created with.
  EXPECT_EQ(Text(Evaluate("@Subset(@DbName; -1)", note_)), path_);
  Result created = Evaluate("@Created", note_);
  ASSERT_EQ(created.status, 0);
  EXPECT_EQ(U16(created.bytes.data()), NOTES_TYPE_TIME);
  EXPECT_EQ(Evaluate("@Modified >= @Created", note_).matches, 1);
}

TEST_F(FormulaOnNotes, RichTextAndFormulaItemsReadAsText) {
  std::string compiled = Compile("\"a formula\"");
  ASSERT_EQ(NotesAppendItem(note_, 0, "$Code", 5, NOTES_TYPE_FORMULA, compiled.data(),
                            static_cast<uint32_t>(compiled.size())),
            0);
  // A NOTES_TYPE_FORMULA item holds compiled bytes yet reads as its source text.
  EXPECT_EQ(Text(Evaluate("$Code", note_)), "\"a formula\"");
  // Computation handle 0 is refused.
  EXPECT_EQ(NotesEvaluateFormula(0, note_, nullptr, nullptr, nullptr, nullptr, nullptr), NOTES_ERR_INVALID_HANDLE);
}

TEST_F(FormulaOnNotes, AHandleThatIsNotANoteIsRefused) {
  std::string compiled = Compile("Subject");
  NotesHandle computation = 0;
  ASSERT_EQ(NotesStartFormula(0, compiled.data(), &computation), 0);
  NotesHandle result = 0;
  NotesBool matches = 1;
  // A database handle is not a note, so evaluation fails and resets result and matches to 0.
  EXPECT_EQ(NotesEvaluateFormula(computation, db_, &result, nullptr, &matches, nullptr, nullptr), NOTES_ERR_INVALID_HANDLE);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(matches, 0);
  EXPECT_EQ(NotesStopFormula(computation), 0);
  // A successful stop frees the computation, so a second stop finds no such handle.
  EXPECT_EQ(NotesStopFormula(computation), NOTES_ERR_INVALID_HANDLE);
}

}  // namespace
