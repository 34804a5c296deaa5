// Tokens, syntax tree and function table of the formula language; shared by
// the lexer, the parser and the evaluator only.
#pragma once

#include "formula.h"

#include <memory>
#include <string>
#include <vector>

namespace standin::formula {

enum class Tok : uint8_t {
  End,
  Number,     // 12, 1.5, 2e3
  Text,       // "text" or {text}; text holds the unescaped bytes
  Keyword,    // [Keyword]; text holds what is between the brackets
  Name,       // letters, digits, '_' and '$'
  Function,   // @Name; text holds the name without '@'
  LParen, RParen, Semicolon, Colon, Assign,
  Plus, Minus, Star, Slash,
  Eq, Ne, Lt, Gt, Le, Ge,
  Not, And, Or,
};

struct Token {
  Tok kind = Tok::End;
  uint32_t offset = 0;
  uint32_t length = 0;
  std::string text;
  double number = 0;
};

// Splits a source into tokens; false with the offending position in error.
bool Tokenize(std::string_view source, std::vector<Token> *tokens, CompileError *error);

enum class Fn : uint8_t {
  True, False, If, IsAvailable, IsUnavailable, IsNewDoc, GetField, DocumentUniqueID, NoteID,
  Created, Modified, Now, Today, DbName, ReplicaID, UserName, ClientType, Text, TextToNumber,
  Length, LowerCase, UpperCase, ProperCase, Trim, Left, Right, LeftBack, RightBack, Middle,
  ReplaceSubstring, Word, Contains, Begins, Ends, IsMember, IsNotMember, Elements, Subset,
  Unique, Implode, Explode, NewLine, Sum, Abs, Command,
};

struct FunctionInfo {
  const char *name;
  Fn id;
  int minArgs;
  int maxArgs;  // -1: no upper bound
};

// The function of an @name (case-insensitive), or nullptr when the language
// has none.
const FunctionInfo *FindFunction(std::string_view name);

struct Node {
  enum class Kind : uint8_t {
    Literal,   // value
    Name,      // name: a variable or else an item
    Call,      // function, kids = arguments (for @IsAvailable the name is in name)
    Negate,    // kids[0]
    Not,       // kids[0]
    List,      // kids concatenated with ':'
    Chain,     // kids[0] ops[0] kids[1] ops[1] kids[2] ... evaluated left to right
  };
  Kind kind = Kind::Literal;
  uint32_t offset = 0;
  uint32_t length = 0;
  Value value;
  std::string name;
  const FunctionInfo *function = nullptr;
  std::vector<std::unique_ptr<Node>> kids;
  std::vector<Tok> ops;
};

struct Statement {
  enum class Kind : uint8_t { Expression, Assign, Select, Rem };
  Kind kind = Kind::Expression;
  std::string name;  // Assign: the variable
  std::unique_ptr<Node> expression;
};

struct Program {
  std::vector<Statement> statements;
};

// LMBCS character length of a lead byte: 0x01-0x06, 0x08, 0x0B and 0x0F start
// 2-byte characters, 0x10-0x14 3-byte ones, every other byte is one character.
size_t CharLength(unsigned char lead);
// Byte offsets where the characters of a text begin (a character cut by the
// end of the text counts as one).
std::vector<size_t> CharStarts(std::string_view text);

std::string AsciiLower(std::string_view text);

// An evaluation error (type mismatch, division by zero, a value over the size
// limit, a damaged item); caught at the top of Evaluate.
struct EvalError {
  NotesStatus status;
};
[[noreturn]] void Raise();
// Raises when the value would not fit a result.
void CheckSize(const Value &value);
// A condition: a number other than 0 (a list: its first entry). Anything
// that is not a number raises.
bool IsTrue(const Value &value);
Value Boolean(bool truth);

class Evaluator {
 public:
  Evaluator(ItemSource &note, Environment &env) : note(note), env(env) {}
  Value Eval(const Node &node);
  // The note's first item of the name (variables not consulted); "" when absent.
  Value ItemValue(std::string_view name);
  bool HasItem(std::string_view name);

  ItemSource &note;
  Environment &env;
  std::map<std::string, Value> variables;  // by lower-cased name
  uint64_t work = 0;                          // against kMaxWork

 private:
  Value EvalNode(const Node &node);
  Value EvalChain(const Node &node);
  Value EvalList(const Node &node);
};

Value CallFunction(Evaluator &evaluator, const Node &call);
// Bytes that are equal exactly when two entries of one kind are equal (texts
// byte for byte, numbers by value, times by instant regardless of zone).
std::string EntryKey(const Value &value, size_t index);
// The entries [from, to) of a value, of its kind.
Value Slice(const Value &value, size_t from, size_t to);
// Appends entry index of from (same kind) to value.
void AppendEntry(Value *value, const Value &from, size_t index);
// Whether two values of one kind have an equal pair of entries (any entry
// against any entry); raises for values of different kinds.
bool AnyEqual(const Value &a, const Value &b);

}  // namespace standin::formula
