// The formula language on its own: parsing, compile errors and evaluation
// against a fake note and a fake environment.
// sources: ../../platform/src/formula_lexer.cpp ../../platform/src/formula_parser.cpp ../../platform/src/formula_eval.cpp ../../platform/src/formula_functions.cpp ../../platform/src/formula_value.cpp
// libs: PkgConfig::ICU
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../../platform/src/formula.h"

namespace {

using namespace standin::formula;

// Two bytes, low byte first, so U16(0x0501) gives the bytes 0x01 then 0x05; the layouts below rely
// on this order.
std::string U16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// Four bytes as two U16 halves, low half first, so the whole value is little-endian.
std::string U32(uint32_t v) { return U16(static_cast<uint16_t>(v)) + U16(static_cast<uint16_t>(v >> 16)); }

// The double's bit pattern goes out as eight little-endian bytes, low 32-bit word first; memcpy
// reads the bits without type punning.
std::string F64(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return U32(static_cast<uint32_t>(bits)) + U32(static_cast<uint32_t>(bits >> 32));
}

// Text list layout: the entry count, then each entry's 16-bit length, then all texts back to back
// with no separator, so {"a","b"} gives U16(2) U16(1) U16(1) "ab". Counts and lengths are cut to
// 16 bits.
std::string TextList(const std::vector<std::string> &entries) {
  std::string out = U16(static_cast<uint16_t>(entries.size()));
  for (const auto &e : entries) out += U16(static_cast<uint16_t>(e.size()));
  for (const auto &e : entries) out += e;
  return out;
}

// One stored item: its type code, its raw bytes as FindItem returns them, and the text ItemAsText
// returns for it.
struct Item {
  uint16_t type;
  std::string value;
  std::string asText;
};

// Items sit in a map keyed by lower-case names, and both lookups lower the asked name too, which
// is why "Subject" and "subject" find the same item. facts_ is public so a test can change it.
class FakeNote : public ItemSource {
 public:
  // The table's expectations rest on these values: note id 0x24 shows as "NT00000024", and the two
  // times show as "T738000/100" and "T738001/200".
  FakeNote() {
    facts_.present = true;
    facts_.noteId = 0x24;
    facts_.unid = NotesUnid{0x11111111, 0x22222222, 0x33333333, 0x44444444};
    facts_.created = NotesTime{100, 738000};
    facts_.modified = NotesTime{200, 738001};
    facts_.databasePath = "apps/kb.nsf";
    facts_.replica = NotesReplicaId{0x89ABCDEF, 0x01234567};
    items_["subject"] = {NOTES_TYPE_TEXT, "Hello", ""};
    items_["tags"] = {NOTES_TYPE_TEXT_LIST, TextList({"a", "b"}), ""};
    items_["price"] = {NOTES_TYPE_NUMBER, F64(12.5), ""};
    // Number list layout: the count, a zero 16-bit word, then one double per entry, the same
    // layout Serialize writes in ResultLayouts.
    items_["sizes"] = {NOTES_TYPE_NUMBER_LIST, U16(3) + U16(0) + F64(1) + F64(2) + F64(3), ""};
    // A time as two 32-bit words; TimeToText prints the second word, then the first, so this item
    // shows as "T738100/5".
    items_["when"] = {NOTES_TYPE_TIME, U32(5) + U32(738100), ""};
    // The composite's raw bytes are never shown: the table expects "Body" to read as its asText,
    // "rich body".
    items_["body"] = {NOTES_TYPE_COMPOSITE, std::string("\x85\x10", 2), "rich body"};
    // Declares five entries but holds only one length and no text, so reading it must fail; the
    // table expects an evaluation error.
    items_["damaged"] = {NOTES_TYPE_TEXT_LIST, U16(5) + U16(1), ""};
    items_["file"] = {NOTES_TYPE_OBJECT, std::string(10, '\0'), ""};
  }
  const NoteFacts &Facts() override { return facts_; }
  // An unknown name returns false and leaves *type and *value untouched.
  bool FindItem(std::string_view name, uint16_t *type, std::string *value) override {
    auto it = items_.find(Lower(name));
    if (it == items_.end()) return false;
    *type = it->second.type;
    *value = it->second.value;
    return true;
  }
  // Unknown names and items with no asText both give an empty string.
  std::string ItemAsText(std::string_view name) override {
    auto it = items_.find(Lower(name));
    return it == items_.end() ? std::string() : it->second.asText;
  }
  NoteFacts facts_;

 private:
  static std::string Lower(std::string_view s) {
    std::string out(s);
    // Going through unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  std::map<std::string, Item> items_;
};

// The clock, the user name and the time formats are fixed, so expected strings can be written out
// exactly; web switches what @ClientType reports.
class FakeEnvironment : public Environment {
 public:
  NotesTime Now() override { return now; }
  std::string UserName() override { return "Test User"; }
  bool IsWebTask() override { return web; }
  // Keeps only the low 24 bits of high and prints low, or "-" when low is all ones. For now, high
  // masks to 738000 and low is 8280000, giving "T738000/8280000"; the "T738001/-" of @Today is a
  // date with no time of day.
  std::string TimeToText(const NotesTime &t) override {
    return "T" + std::to_string(t.high & 0xFFFFFF) + "/" + (t.low == 0xFFFFFFFF ? std::string("-") : std::to_string(t.low));
  }
  std::string RangeToText(const NotesTimePair &r) override { return TimeToText(r.start) + " - " + TimeToText(r.end); }
  // 23:00 UTC on day 738000, zone UTC+2 (8 quarter hours): already the next local day.
  NotesTime now{8280000, 738000u | (8u << 24)};
  // Read by the evaluator through IsWebTask; WithoutANoteNamesAreEmpty sets it to see @ClientType
  // become "Web".
  bool web = false;
};

// A value as one line: texts quoted, entries joined by " : ".
std::string Show(const Value &value, Environment &env) {
  // Count() covers every entry of the value's kind; a value with no entries prints as "(empty)"
  // rather than an empty string.
  std::string out;
  for (size_t i = 0; i < value.Count(); ++i) {
    if (i > 0) out += " : ";
    switch (value.kind) {
      case ValueKind::Text: out += "\"" + value.texts[i] + "\""; break;
      case ValueKind::Number: out += FormatNumber(value.numbers[i]); break;
      case ValueKind::Time:
        // Time values keep single times first and ranges after them, so an index past the times
        // picks a range. One time and one range print as "T2/1 : T4/3 - T6/5".
        out += i < value.times.size() ? env.TimeToText(value.times[i])
                                      : env.RangeToText(value.ranges[i - value.times.size()]);
        break;
    }
  }
  return value.Count() == 0 ? "(empty)" : out;
}

// Parse failure gives "compile <status>", evaluation failure gives "error <status>", otherwise the
// shown value.
std::string RunFormula(const std::string &source, ItemSource &note, FakeEnvironment &env, bool *matches = nullptr) {
  CompileError error;
  ProgramPtr program = Parse(source, &error);
  if (!program) return "compile " + std::to_string(error.status);
  Outcome outcome = Evaluate(*program, note, env);
  // Written whenever parsing succeeded, even if evaluation then failed.
  if (matches != nullptr) *matches = outcome.matches;
  if (outcome.status != 0) return "error " + std::to_string(outcome.status);
  return Show(outcome.value, env);
}

struct Case {
  const char *source;
  const char *expected;
};

// Every case runs against the same note and environment; a mismatch prints the source that caused
// it.
TEST(FormulaLanguage, TableOfResults) {
  const Case cases[] = {
      // literals
      {R"("abc")", R"("abc")"},
      {R"({a"b})", R"("a"b")"},
      {R"("a\"b\\c")", R"("a"b\c")"},
      {"12", "12"},
      {"1.5", "1.5"},
      {"2e3", "2000"},
      {".5", "0.5"},
      {"[Compose]", R"("Compose")"},
      // arithmetic and lists
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"10 / 4", "2.5"},
      {"7 - 2 - 1", "4"},
      {"-1:2", "-1 : -2"},
      {"1:-2", "1 : -2"},
      {"- - 3", "3"},
      {"1:2:3 + 10:20", "11 : 22 : 23"},
      {"1:2 * 2", "2 : 4"},
      {R"("a" + "b")", R"("ab")"},
      {R"("a":"b" + "x")", R"("ax" : "bx")"},
      {"1 / 0", "error 3090"},
      {R"("a" + 1)", "error 3090"},
      {R"("a" - "b")", "error 3090"},
      {R"(-"a")", "error 3090"},
      {R"(1:"a")", "error 3090"},
      {"1e300 * 1e300", "error 3090"},
      // comparisons
      {R"("a":"b" = "b")", "1"},
      {R"("a":"b" = "c":"a")", "1"},
      {R"("a" = "A")", "0"},
      {R"("a" != "b")", "1"},
      {R"("a":"b" != "b")", "0"},
      {"1 <> 2", "1"},
      {"1 < 2", "1"},
      {R"("abc" < "abd")", "1"},
      {"2:0 > 1", "1"},
      {"1 <= 1", "1"},
      {"2 >= 3", "0"},
      {R"(1 = "1")", "error 3090"},
      // logic
      {"!0", "1"},
      {"!1 = 2", "1"},
      {"1 + !0", "2"},
      {"1 & 0", "0"},
      {"0 | 2", "1"},
      {"1 = 1 & 2 = 2 | 0", "1"},
      {"@False & (1/0)", "0"},
      {R"(@True | "x")", "1"},
      {R"("x" & 1)", "error 3090"},
      // statements
      {"x := 5; x * 2", "10"},
      {R"(X := "a"; x + "b")", R"("ab")"},
      {R"(REM "comment; with a semicolon"; 3)", "3"},
      {"1;;2;", "2"},
      {R"(REM "only")", R"("")"},
      // @If
      {R"(@If(0; "a"; 1; "b"; "c"))", R"("b")"},
      {R"(@If(0; "a"; "c"))", R"("c")"},
      {R"(@If(1; "a"; 1/0))", R"("a")"},
      {R"(@If("x"; 1; 2))", "error 3090"},
      {R"(@if(@TRUE; "lower-case names"; ""))", R"("lower-case names")"},
      // items
      {"Subject", R"("Hello")"},
      {"subject", R"("Hello")"},
      {"Missing", R"("")"},
      {"Tags", R"("a" : "b")"},
      {"Price * 2", "25"},
      {"Sizes + 1", "2 : 3 : 4"},
      {"When", "T738100/5"},
      {"Body", R"("rich body")"},
      {"File", R"("")"},
      {"Damaged", "error 3090"},
      {R"(@GetField("Price"))", "12.5"},
      {"@IsAvailable(Subject)", "1"},
      {"@IsAvailable(Missing)", "0"},
      {"@IsUnavailable(Missing)", "1"},
      {R"(Subject := "x"; Subject + @GetField("subject"))", R"("xHello")"},
      {R"(Tags = "b")", "1"},
      {"Price > 10 & Price < 20", "1"},
      {"Missing > 1", "error 3090"},
      // note facts and environment
      {"@DocumentUniqueID", R"("22222222111111114444444433333333")"},
      {"@NoteID", R"("NT00000024")"},
      {"@IsNewDoc", "0"},
      {"@Created", "T738000/100"},
      {"@Modified", "T738001/200"},
      {"@DbName", R"("" : "apps/kb.nsf")"},
      {"@ReplicaID", R"("0123456789ABCDEF")"},
      {"@UserName", R"("Test User")"},
      {"@ClientType", R"("Notes")"},
      {"@Now", "T738000/8280000"},
      {"@Today", "T738001/-"},
      // texts
      {"@Text(12.5)", R"("12.5")"},
      {"@Text(1:2)", R"("1" : "2")"},
      {"@Text(1e20)", R"("1e+20")"},
      {"@Text(0.1 + 0.2)", R"("0.3")"},
      {"@Text(When)", R"("T738100/5")"},
      {R"(@Text("x"))", R"("x")"},
      {R"(@TextToNumber(" 42 "))", "42"},
      {R"(@TextToNumber("-1.5e2"))", "-150"},
      {R"(@TextToNumber("1":"2"))", "1 : 2"},
      {R"(@TextToNumber("4x"))", "error 3090"},
      {R"(@TextToNumber("inf"))", "error 3090"},
      {R"(@TextToNumber(""))", "error 3090"},
      {R"(@Length("abc":""))", "3 : 0"},
      {"@Length(\"\x01\x41\x62\")", "2"},
      {"@Length(3)", "error 3090"},
      {R"(@LowerCase("AbC"))", R"("abc")"},
      {R"(@UpperCase("abc":"x"))", R"("ABC" : "X")"},
      {R"(@ProperCase("hello WORLD o'neil"))", R"("Hello World O'Neil")"},
      {"@UpperCase(\"caf\x82\")", "\"CAF\x90\""},
      {"@LowerCase(\"\x90T\x82\")", "\"\x82t\x82\""},
      {R"(@Trim("  a   b  ":"":"  "))", R"("a b")"},
      {R"(@Trim(""))", R"("")"},
      {R"(@Left("abcdef"; 2))", R"("ab")"},
      {R"(@Left("abc"; 10))", R"("abc")"},
      {R"(@Left("abc"; -1))", R"("")"},
      {R"(@Left("a,b,c"; ","))", R"("a")"},
      {R"(@Left("abc"; "x"))", R"("")"},
      {R"(@Right("abcdef"; 2))", R"("ef")"},
      {R"(@Right("a,b,c"; ","))", R"("b,c")"},
      {R"(@LeftBack("abcdef"; 2))", R"("abcd")"},
      {R"(@LeftBack("a,b,c"; ","))", R"("a,b")"},
      {R"(@RightBack("abcdef"; 2))", R"("cdef")"},
      {R"(@RightBack("a,b,c"; ","))", R"("c")"},
      {"@Left(\"\x01\x41x\"; 1)", "\"\x01\x41\""},
      {"@Right(\"\x01\x41x\"; \"A\")", R"("")"},
      {R"(@Middle("abcdef"; 2; 3))", R"("cde")"},
      {R"(@Middle("abcdef"; 4; -2))", R"("cd")"},
      {R"(@Middle("abc"; 5; 2))", R"("")"},
      {R"(@ReplaceSubstring("a-b-c"; "-"; "+"))", R"("a+b+c")"},
      {R"(@ReplaceSubstring("abc"; "a":"b"; "b":"c"))", R"("bcc")"},
      {R"(@ReplaceSubstring("abc":"cab"; "a":"b":"c"; "x"))", R"("xxx" : "xxx")"},
      {R"(@ReplaceSubstring("abc"; ""; "x"))", R"("abc")"},
      {R"(@Word("a b c"; " "; 2))", R"("b")"},
      {R"(@Word("a b c"; " "; 5))", R"("")"},
      {R"(@Word("a,b"; ","; -1))", R"("b")"},
      {R"(@Contains("Hello"; "ell"))", "1"},
      {R"(@Contains("Hello":"x"; "zz":"x"))", "1"},
      {R"(@Contains("abc"; "C"))", "0"},
      {R"(@Begins("Hello"; "He"))", "1"},
      {R"(@Begins("He"; "Hello"))", "0"},
      {R"(@Ends("Hello"; "lo"))", "1"},
      {R"(@IsMember("a"; "b":"a"))", "1"},
      {R"(@IsMember("a":"c"; "a":"b"))", "0"},
      {R"(@IsNotMember("c"; "a":"b"))", "1"},
      {"@IsMember(1; 1:2)", "1"},
      {R"(@IsMember("1"; 1:2))", "error 3090"},
      {R"(@Elements(""))", "0"},
      {R"(@Elements("a":"b":""))", "3"},
      {"@Elements(1:2)", "2"},
      {"@Elements(Missing)", "0"},
      {R"(@Subset("a":"b":"c"; 2))", R"("a" : "b")"},
      {R"(@Subset("a":"b":"c"; -1))", R"("c")"},
      {R"(@Subset("a":"b"; 5))", R"("a" : "b")"},
      {R"(@Subset("a"; 0))", "error 3090"},
      {R"(@Unique("a":"b":"a":"c":"b"))", R"("a" : "b" : "c")"},
      {"@Unique(1:0:-0:1)", "1 : 0"},
      {R"(@Implode("a":"b":"c"))", R"("a b c")"},
      {R"(@Implode("a":"b"; ", "))", R"("a, b")"},
      {"@Implode(1:2)", "error 3090"},
      {R"(@Explode("a b,c;;d"))", R"("a" : "b" : "c" : "d")"},
      {R"(@Explode("a-b--c"; "-"))", R"("a" : "b" : "c")"},
      {R"(@Explode(""))", R"("")"},
      {"@NewLine", "\"\n\""},
      {"@Sum(1:2; 3)", "6"},
      {R"(@Sum("a"))", "error 3090"},
      {"@Abs(-1:2)", "1 : 2"},
      {"@True + @Yes + @All + @False + @No", "3"},
      // commands compile and do nothing
      {R"(@Command([Compose]; "srv":"apps\\db.nsf"; "Memo"); @Command([EditGoToField]; "Subject"); )", R"("")"},
      {"@PostedCommand([FileSave])", R"("")"},
  };
  // One note and one environment serve every case in the table.
  FakeNote note;
  FakeEnvironment env;
  for (const Case &c : cases) EXPECT_EQ(RunFormula(c.source, note, env), c.expected) << c.source;
}

// NoNote has no items and blank facts: names read as empty text, the note id is all zeros and the
// note counts as new.
TEST(FormulaLanguage, WithoutANoteNamesAreEmpty) {
  NoNote none;
  FakeEnvironment env;
  EXPECT_EQ(RunFormula("Subject", none, env), R"("")");
  EXPECT_EQ(RunFormula("@IsAvailable(Subject)", none, env), "0");
  EXPECT_EQ(RunFormula("@DocumentUniqueID", none, env), R"("")");
  EXPECT_EQ(RunFormula("@NoteID", none, env), R"("NT00000000")");
  EXPECT_EQ(RunFormula("@IsNewDoc", none, env), "1");
  EXPECT_EQ(RunFormula("@DbName", none, env), R"("" : "")");
  // Only the environment's web flag changes what @ClientType reports.
  env.web = true;
  EXPECT_EQ(RunFormula("@ClientType", none, env), R"("Web")");
}

// Shows when a formula counts as matching. SELECT decides it; with no SELECT, the final value of 1
// matches, while text or a list such as 0:1 does not.
TEST(FormulaLanguage, SelectDecidesTheMatch) {
  FakeNote note;
  FakeEnvironment env;
  struct {
    const char *source;
    bool matches;
  } cases[] = {
      {"SELECT 1", true},
      {"SELECT 0; 1", false},
      {"select Subject = \"Hello\"", true},
      {"SELECT \"yes\"", false},
      {"1", true},
      {"\"text\"", false},
      {"0:1", false},
      {"x := 1; SELECT x; 0", true},
  };
  for (const auto &c : cases) {
    // Starts at the opposite of the expected answer, so the check below fails if Evaluate never
    // writes it.
    bool matches = !c.matches;
    // rfind("error", 0) is 0 only when the result starts with "error". A compile failure passes
    // this check but then leaves matches at its preset, wrong value.
    EXPECT_NE(RunFormula(c.source, note, env, &matches).rfind("error", 0), 0u) << c.source;
    EXPECT_EQ(matches, c.matches) << c.source;
  }
}

TEST(FormulaLanguage, CompileErrorsGiveStatusAndPosition) {
  struct {
    std::string source;
    NotesStatus status;
    uint32_t offset, length, line, column;
  } cases[] = {
      {"1 +", 3087, 3, 0, 1, 4},
      {"@Foo(1)", 3088, 0, 4, 1, 1},
      {"\"abc", 3087, 0, 4, 1, 1},
      {"1 + 2)", 3087, 5, 1, 1, 6},
      {"@If(1; 2)", 3087, 0, 9, 1, 1},
      {"FIELD x := 1", 3088, 0, 5, 1, 1},
      {"default x := 1", 3088, 0, 7, 1, 1},
      {"x := ", 3087, 5, 0, 1, 6},
      {"\"a\";\n  @Nope", 3088, 7, 5, 2, 3},
      {"1 # 2", 3087, 2, 1, 1, 3},
      {"@Left(\"a\")", 3087, 0, 10, 1, 1},
      {"@IsAvailable(\"x\")", 3087, 13, 3, 1, 14},
      {"@True(1)", 3087, 0, 8, 1, 1},
      {"REM 5", 3087, 4, 1, 1, 5},
      {"{abc", 3087, 0, 4, 1, 1},
      {"[Compose", 3087, 0, 8, 1, 1},
      {"@", 3087, 0, 1, 1, 1},
      {"1e999", 3087, 0, 5, 1, 1},
      {"1 2", 3087, 2, 1, 1, 3},
      {"@If(1; 2; 3; 4)", 3087, 0, 15, 1, 1},
      {"a := := 1", 3087, 5, 2, 1, 6},
      {"@DbLookup(\"\"; \"\")", 3088, 0, 9, 1, 1},
  };
  for (const auto &c : cases) {
    CompileError error;
    // A failed Parse returns null and fills every field of error.
    EXPECT_EQ(Parse(c.source, &error), nullptr) << c.source;
    EXPECT_EQ(error.status, c.status) << c.source;
    EXPECT_EQ(error.offset, c.offset) << c.source;
    EXPECT_EQ(error.length, c.length) << c.source;
    EXPECT_EQ(error.line, c.line) << c.source;
    EXPECT_EQ(error.column, c.column) << c.source;
  }
}

// Nesting deeper than the parser allows is a compile error, whether it comes from parentheses,
// signs, "!" or calls.
TEST(FormulaLanguage, NestingAndLengthAreBounded) {
  FakeNote note;
  FakeEnvironment env;
  CompileError error;
  // 300 levels are refused, while the 150 levels below still evaluate.
  std::string deep = std::string(300, '(') + "1" + std::string(300, ')');
  EXPECT_EQ(Parse(deep, &error), nullptr);
  EXPECT_EQ(error.status, 3087);
  EXPECT_EQ(Parse(std::string(300, '-') + "1", &error), nullptr);
  EXPECT_EQ(Parse(std::string(300, '!') + "1", &error), nullptr);
  std::string calls;
  for (int i = 0; i < 300; ++i) calls += "@Abs(";
  calls += "1" + std::string(300, ')');
  EXPECT_EQ(Parse(calls, &error), nullptr);

  std::string nested = std::string(150, '(') + "1" + std::string(150, ')');
  EXPECT_EQ(RunFormula(nested, note, env), "1");
  // Long flat runs do not deepen the tree.
  std::string sum = "1";
  // 20000 additions in a row are accepted and sum to 20001, so a flat chain counts as a single
  // level.
  for (int i = 0; i < 20000; ++i) sum += "+1";
  EXPECT_EQ(RunFormula(sum, note, env), "20001");
  std::string list = "1";
  // 5001 list entries in one run of ":" operators.
  for (int i = 0; i < 5000; ++i) list += ":1";
  EXPECT_EQ(RunFormula("@Elements(" + list + ")", note, env), "5001");

  // Calls, signs and parentheses together stay within the limit.
  std::string mixed;
  // Each of the 66 repetitions adds a call, a sign, a parenthesis and an addition; the result must
  // still be 1.
  for (int i = 0; i < 66; ++i) mixed += "@Sum(-(1+";
  mixed += "1";
  for (int i = 0; i < 66; ++i) mixed += "))";
  EXPECT_EQ(RunFormula(mixed, note, env), "1");

  // Only the part past the limit is reported: offset kMaxSourceBytes, length 10, the bytes beyond
  // it.
  std::string tooLong(kMaxSourceBytes + 10, ' ');
  tooLong[0] = '1';
  EXPECT_EQ(Parse(tooLong, &error), nullptr);
  EXPECT_EQ(error.status, 3087);
  EXPECT_EQ(error.offset, kMaxSourceBytes);
  EXPECT_EQ(error.length, 10u);
}

TEST(FormulaLanguage, ValuesOverTheResultLimitAreErrors) {
  FakeNote note;
  FakeEnvironment env;
  // u joins the same 1000-byte text copies times; @Length(u) then reports copies × 1000 bytes.
  auto sumOf = [](int copies) {
    std::string source = "t := \"" + std::string(1000, 'x') + "\"; u := t";
    for (int i = 1; i < copies; ++i) source += " + t";
    return source + "; @Length(u)";
  };
  // 65000 bytes fit and 66000 do not, so the text size limit lies between the two.
  EXPECT_EQ(RunFormula(sumOf(65), note, env), "65000");
  EXPECT_EQ(RunFormula(sumOf(66), note, env), "error 3090");
  // Doubling a list quickly passes the entry and size limits.
  std::string grow = "a := 1:2:3:4:5:6:7:8";
  // Eight entries doubled 14 times would make 131072 entries.
  for (int i = 0; i < 14; ++i) grow += "; a := a : a";
  EXPECT_EQ(RunFormula(grow, note, env), "error 3090");
  // Doubling each of 40000 bytes would make an 80000-byte result.
  EXPECT_EQ(RunFormula(R"(@ReplaceSubstring(")" + std::string(40000, 'a') + R"("; "a"; "aa"))", note, env), "error 3090");
}

// Checks that total work is capped, not just the size of one value.
TEST(FormulaLanguage, RepeatedWorkOnLargeListsIsCut) {
  FakeNote note;
  FakeEnvironment env;
  // 8,192 entries, then thousands of statements that each copy them: far
  // more work than the budget allows.
  std::string source = "a := \"x\"";
  // 13 doublings of one entry make 8192 entries.
  for (int i = 0; i < 13; ++i) source += "; a := a : a";
  while (source.size() < 60000) source += "; @Unique(a)";
  EXPECT_EQ(RunFormula(source, note, env), "error 3090");
  // The same list used a few times is fine.
  std::string few = "a := \"x\"";
  for (int i = 0; i < 13; ++i) few += "; a := a : a";
  // Adding "y" keeps one entry per entry, giving 8192.
  EXPECT_EQ(RunFormula(few + "; @Elements(a + \"y\")", note, env), "8192");
}

// The compiled form starts with "NFv1", then the source length as a little-endian 16-bit value,
// and has an even size overall.
TEST(FormulaLanguage, CompiledFormRoundTrips) {
  const std::string sources[] = {"SELECT @All", "1", "x := \"a\";\r\n x + \"b\"", std::string("\"\x01\x41\"", 4)};
  for (const std::string &source : sources) {
    std::string compiled = Encode(source);
    // Bytes 0 to 3 are the marker, whatever the source.
    EXPECT_EQ(compiled.substr(0, 4), "NFv1");
    EXPECT_EQ(compiled.size() % 2, 0u);
    // Bytes 4 and 5 hold the source length, low byte first.
    EXPECT_EQ(static_cast<size_t>(static_cast<unsigned char>(compiled[4]) | (static_cast<unsigned char>(compiled[5]) << 8)),
              source.size());
    std::string_view back;
    ASSERT_TRUE(DecodeSource(compiled.data(), &back));
    EXPECT_EQ(back, source);
    // Encoding the decoded text again gives identical bytes.
    EXPECT_EQ(Encode(back), compiled);
  }
  std::string_view out;
  // A different marker, all-zero bytes and a null pointer are each refused.
  EXPECT_FALSE(DecodeSource("NFv2\x01\x00x", &out));
  EXPECT_FALSE(DecodeSource(std::string(8, '\0').data(), &out));
  EXPECT_FALSE(DecodeSource(nullptr, &out));
  EXPECT_TRUE(IsBlank(" \t\r\n"));
  EXPECT_FALSE(IsBlank(" 1 "));
}

// Each serialized value starts with a 16-bit type tag. Single values and lists have different tags
// (0x0500 against 0x0501 for text), and a list's data follows its counts.
TEST(FormulaLanguage, ResultLayouts) {
  FakeEnvironment env;
  // A single text is just the tag followed by its bytes, with no length.
  EXPECT_EQ(Serialize(Value::Text("ab")), U16(0x0500) + "ab");
  Value list = Value::Text("a");
  list.texts.push_back("bc");
  EXPECT_EQ(Serialize(list), U16(0x0501) + U16(2) + U16(1) + U16(2) + "abc");
  EXPECT_EQ(Serialize(Value::Number(2)), U16(0x0300) + F64(2));
  Value numbers = Value::Number(1);
  numbers.numbers.push_back(2);
  // Number lists repeat the item layout: count, a zero word, then the doubles.
  EXPECT_EQ(Serialize(numbers), U16(0x0301) + U16(2) + U16(0) + F64(1) + F64(2));
  EXPECT_EQ(Serialize(Value::Time(NotesTime{1, 2})), U16(0x0400) + U32(1) + U32(2));
  Value times = Value::Time(NotesTime{1, 2});
  times.ranges.push_back(NotesTimePair{{3, 4}, {5, 6}});
  // Time lists give the count of single times, then the count of ranges, then each time and each
  // range's start and end.
  EXPECT_EQ(Serialize(times), U16(0x0401) + U16(1) + U16(1) + U32(1) + U32(2) + U32(3) + U32(4) + U32(5) + U32(6));
  // SerializedSize must agree with the real output for every layout.
  for (const Value &v : {Value::Text("ab"), list, numbers, times}) EXPECT_EQ(SerializedSize(v), Serialize(v).size());

  Value decoded;
  // The data is decoded without its 2-byte tag; the type comes in as a separate argument.
  ASSERT_TRUE(DecodeItemValue(NOTES_TYPE_TIME_LIST, Serialize(times).substr(2), &decoded));
  EXPECT_EQ(Show(decoded, env), "T2/1 : T4/3 - T6/5");
  // The lengths add up to 5 but only "ab" follows, so the list is refused.
  EXPECT_FALSE(DecodeItemValue(NOTES_TYPE_TEXT_LIST, U16(2) + U16(5) + U16(0) + "ab", &decoded));
  // A number needs eight bytes, so four are refused.
  EXPECT_FALSE(DecodeItemValue(NOTES_TYPE_NUMBER, "1234", &decoded));
  EXPECT_FALSE(DecodeItemValue(NOTES_TYPE_COMPOSITE, "", &decoded));
  // Entries are joined with the given separator, with no spaces added.
  EXPECT_EQ(ValueToText(numbers, env, ";"), "1;2");
  EXPECT_EQ(FirstEntryText(times, env), "T2/1");
}

}  // namespace
