// The stand-in's formula language: a side-effect-free language of texts,
// numbers, times and lists of them, compiled from its source text and
// evaluated against the items of one note.
//
// This core knows nothing of handles, databases or memory blocks: a note is
// reached through an ItemSource and the process (clock, settings, time texts)
// through an Environment, so the language can be run against fakes. The
// exported Notes...Formula operations wrap it (formula_api.cpp).
#pragma once

#include "notes_standin.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace standin::formula {

// Every value, intermediate or final, must serialise (type word included)
// into this many bytes: results travel in 16-bit lengths.
constexpr size_t kMaxValueBytes = 65535;
// Longest source text: the compiled form (6-byte header, source, pad) must
// stay within a 16-bit length.
constexpr size_t kMaxSourceBytes = 65528;
// Deepest nesting of parentheses, function calls and prefix operators; keeps
// the parser's and the evaluator's recursion bounded.
constexpr int kMaxNesting = 200;
// Work budget of one evaluation, counted in list entries produced; a formula
// that needs more (repeating large list operations) is an evaluation error,
// so every evaluation ends within a bounded time.
constexpr uint64_t kMaxWork = 4000000;

enum class ValueKind : uint8_t { Text, Number, Time };

// A value is a list of entries of one kind; a single entry is a scalar. Time
// values read from items may also carry ranges (kept after the times, as the
// item layout keeps them).
struct Value {
  ValueKind kind = ValueKind::Text;
  std::vector<std::string> texts;
  std::vector<double> numbers;
  std::vector<NotesTime> times;
  std::vector<NotesTimePair> ranges;

  static Value Text(std::string text);
  static Value Number(double number);
  static Value Time(NotesTime time);
  static Value EmptyText() { return Text(std::string()); }

  size_t Count() const;
  bool IsEmptyText() const { return kind == ValueKind::Text && texts.size() == 1 && texts[0].empty(); }
};

// Facts about the note a formula runs against.
struct NoteFacts {
  bool present = false;       // false: no note (item references give "")
  NotesNoteId noteId = 0;     // 0: never saved
  NotesUnid unid{};
  NotesTime created{};
  NotesTime modified{};
  std::string databasePath;   // canonical path of the note's database
  NotesReplicaId replica{};
};

// Read access to the note's items. Names compare case-insensitively (ASCII).
class ItemSource {
 public:
  virtual ~ItemSource() = default;
  virtual const NoteFacts &Facts() = 0;
  // The first item of the name: its data-type word and the value bytes that
  // follow the type word. False when the note has no such item.
  virtual bool FindItem(std::string_view name, uint16_t *type, std::string *value) = 0;
  // The first item of the name as text by the rules of NotesGetItemAsText
  // (asked for rich text, formula and RFC 822 items).
  virtual std::string ItemAsText(std::string_view name) = 0;
};

// An ItemSource for "no note".
class NoNote : public ItemSource {
 public:
  const NoteFacts &Facts() override { return facts_; }
  bool FindItem(std::string_view, uint16_t *, std::string *) override { return false; }
  std::string ItemAsText(std::string_view) override { return std::string(); }

 private:
  NoteFacts facts_;
};

// What the language needs of the process.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual NotesTime Now() = 0;
  virtual std::string UserName() = 0;
  virtual bool IsWebTask() = 0;  // @ClientType: "Web" in the task "http"
  virtual std::string TimeToText(const NotesTime &time) = 0;
  virtual std::string RangeToText(const NotesTimePair &range) = 0;
};

struct Program;  // the parsed statements (formula_ast.h)

// Shared read-only after parsing; a computation keeps one.
struct ProgramDeleter {
  void operator()(Program *program) const;
};
using ProgramPtr = std::unique_ptr<Program, ProgramDeleter>;

struct CompileError {
  NotesStatus status = 0;  // 0, 3087 (syntax) or 3088 (function or FIELD)
  uint32_t offset = 0;     // byte offset of the offending token
  uint32_t length = 0;     // its length in bytes (0 at the end of the text)
  uint32_t line = 0;       // 1-based
  uint32_t column = 0;     // 1-based, in bytes
};

// True when the text holds only blanks, tabs and line ends.
bool IsBlank(std::string_view source);

// Parses a source text. On failure returns nullptr and fills error.
ProgramPtr Parse(std::string_view source, CompileError *error);

// The compiled form: "NFv1", WORD source length, the source, a zero pad byte
// when the total is odd. Position-independent.
std::string Encode(std::string_view source);
// The source of a compiled form, or false when the bytes are not one. Reads
// only the 6-byte header and the length it gives.
bool DecodeSource(const void *compiled, std::string_view *source);
// The same for a compiled form of known size (an item value): false also when
// the header claims more bytes than there are.
bool DecodeSource(std::string_view compiled, std::string_view *source);

struct Outcome {
  NotesStatus status = 0;  // 0 or 3090 (3074 when memory runs out)
  Value value;             // the last statement's value
  bool matches = false;    // the SELECT value, or else the result, is true
};

Outcome Evaluate(const Program &program, ItemSource &note, Environment &env);

// The result layout: data-type word then the value (text 0x0500, text list
// 0x0501, number 0x0300, number list 0x0301, time 0x0400, time list 0x0401).
std::string Serialize(const Value &value);
// Serialize's size without building it.
size_t SerializedSize(const Value &value);

// Decodes an item value (the bytes after its type word) of a text, number or
// time type (single or list). False for other types or damaged bytes.
bool DecodeItemValue(uint16_t type, std::string_view bytes, Value *value);

// A value as one text: entries joined by sep; numbers "%g", times by the
// environment. Used for view keys and look-up texts.
std::string ValueToText(const Value &value, Environment &env, std::string_view sep);
// The first entry as text ("" for an empty list).
std::string FirstEntryText(const Value &value, Environment &env);

// "%g" without locale.
std::string FormatNumber(double number);

}  // namespace standin::formula
