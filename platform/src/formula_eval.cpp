// Evaluation of parsed formulas: statements, names, operators. The
// @functions live in formula_functions.cpp.
#include "formula_ast.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_set>

namespace standin::formula {
namespace {

// Packs the low 24 bits of `high` above `low`, so keys order by that part of `high` first and then
// by `low`. The top 8 bits of `high` are dropped, so two times that differ only there get the same
// key and compare equal.
uint64_t TimeKey(const NotesTime &t) { return (static_cast<uint64_t>(t.high & 0xFFFFFF) << 32) | t.low; }

// Appends exactly 8 bytes, least significant first. The fixed width lets a range key (start then
// end) be 16 bytes without any separator.
void PutKey(std::string *key, uint64_t bits) {
  for (int shift = 0; shift < 64; shift += 8) key->push_back(static_cast<char>((bits >> shift) & 0xFF));
}

// Mixing kinds, such as a number with a text, is an evaluation error rather than a conversion.
void RequireSameKind(const Value &a, const Value &b) {
  if (a.kind != b.kind) Raise();
}

double Finite(double number) {
  // Turns overflow (1e308 * 10) or NaN from arithmetic into an evaluation error, so no result
  // carries an infinite number.
  if (!std::isfinite(number)) Raise();
  return number;
}

// Pairwise arithmetic: the shorter list repeats its last entry.
Value Arithmetic(Tok op, const Value &a, const Value &b) {
  // The list with fewer entries reuses its last entry. For example, (1;2;3) + 10 pairs 10 with
  // each entry and gives 11;12;13.
  RequireSameKind(a, b);
  const size_t n = std::max(a.Count(), b.Count());
  Value out;
  out.kind = a.kind;
  // An empty list on either side gives an empty list of a's kind, not an error. This check also
  // makes the `size() - 1` indexing below safe.
  if (a.Count() == 0 || b.Count() == 0) return out;
  if (a.kind == ValueKind::Text) {
    // Texts support only +, which concatenates pairwise.
    if (op != Tok::Plus) Raise();
    // Running estimate of the serialized size: 4 bytes plus 2 per entry plus the text bytes. It
    // stops growth long before the exact check made after evaluation.
    size_t total = 4;
    for (size_t i = 0; i < n; ++i) {
      const std::string &x = a.texts[std::min(i, a.texts.size() - 1)];
      const std::string &y = b.texts[std::min(i, b.texts.size() - 1)];
      total += 2 + x.size() + y.size();
      if (total > kMaxValueBytes + 4) Raise();  // early stop; CheckSize decides exactly
      out.texts.push_back(x + y);
    }
    return out;
  }
  // Time lists reach here and raise, since times have no arithmetic.
  if (a.kind != ValueKind::Number) Raise();
  out.numbers.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    double x = a.numbers[std::min(i, a.numbers.size() - 1)];
    double y = b.numbers[std::min(i, b.numbers.size() - 1)];
    double r = 0;
    switch (op) {
      case Tok::Plus: r = x + y; break;
      case Tok::Minus: r = x - y; break;
      case Tok::Star: r = x * y; break;
      case Tok::Slash:
        // Division by zero raises instead of producing an infinity.
        if (y == 0) Raise();
        r = x / y;
        break;
      default: Raise();
    }
    out.numbers.push_back(Finite(r));
  }
  return out;
}

// <, >, <=, >= compare the first entries.
bool Ordered(Tok op, const Value &a, const Value &b) {
  RequireSameKind(a, b);
  // An empty list on either side makes every comparison false, including <= and >=.
  if (a.Count() == 0 || b.Count() == 0) return false;
  int order = 0;
  switch (a.kind) {
    case ValueKind::Text: {
      const std::string &x = a.texts[0];
      const std::string &y = b.texts[0];
      // Bytewise comparison of unsigned bytes. When one text is a prefix of the other, the shorter
      // sorts first, so "ab" < "abc".
      int c = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
      order = c != 0 ? c : (x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0));
      break;
    }
    case ValueKind::Number:
      order = a.numbers[0] < b.numbers[0] ? -1 : (a.numbers[0] > b.numbers[0] ? 1 : 0);
      break;
    case ValueKind::Time: {
      // A time list that holds only ranges compares by its first range's start.
      uint64_t x = TimeKey(a.times.empty() ? a.ranges[0].start : a.times[0]);
      // A nonzero Count means the list holds a time or a range, so `ranges[0]` exists whenever
      // `times` is empty.
      uint64_t y = TimeKey(b.times.empty() ? b.ranges[0].start : b.times[0]);
      order = x < y ? -1 : (x > y ? 1 : 0);
      break;
    }
  }
  switch (op) {
    case Tok::Lt: return order < 0;
    case Tok::Gt: return order > 0;
    case Tok::Le: return order <= 0;
    case Tok::Ge: return order >= 0;
    // Operators other than the four orderings are never routed here by EvalChain, but they would
    // read as false.
    default: return false;
  }
}

}  // namespace

// Every evaluation error goes through this exception. Evaluate catches it and reports its status
// instead of a value.
void Raise() { throw EvalError{NOTES_ERR_FORMULA_EVAL}; }

void CheckSize(const Value &value) {
  // Two limits: at most 65535 entries, and a serialized size within kMaxValueBytes.
  if (value.Count() > 0xFFFF || SerializedSize(value) > kMaxValueBytes) Raise();
}

bool IsTrue(const Value &value) {
  // Conditions must be numbers. An empty number list is false, and otherwise only the first entry
  // decides, so (0;1) is false.
  if (value.kind != ValueKind::Number) Raise();
  return !value.numbers.empty() && value.numbers[0] != 0;
}

Value Boolean(bool truth) { return Value::Number(truth ? 1 : 0); }

// Builds an equality key for one entry. Callers compare keys only between values of the same kind,
// so keys of different kinds never meet. Text keys are the raw bytes, which makes matching
// case-sensitive.
std::string EntryKey(const Value &value, size_t index) {
  std::string key;
  switch (value.kind) {
    case ValueKind::Text: return value.texts[index];
    case ValueKind::Number: {
      double d = value.numbers[index];
      // -0 == 0 holds, so this assignment clears the sign bit and both produce the same 8-byte
      // key.
      if (d == 0) d = 0;  // -0 and 0 are one number
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      PutKey(&key, bits);
      return key;
    }
    case ValueKind::Time:
      if (index < value.times.size()) {
        PutKey(&key, TimeKey(value.times[index]));
      } else {
        // Entries are numbered with all single times first, then ranges. A range key holds both
        // ends, so it never equals a single time's 8-byte key.
        const NotesTimePair &r = value.ranges[index - value.times.size()];
        PutKey(&key, TimeKey(r.start));
        PutKey(&key, TimeKey(r.end));
      }
      return key;
  }
  // Reached only for a kind outside the switch; gives an empty key.
  return key;
}

// Uses the same numbering as EntryKey. `value`'s kind is not set here; the caller sets it.
void AppendEntry(Value *value, const Value &from, size_t index) {
  switch (from.kind) {
    case ValueKind::Text: value->texts.push_back(from.texts[index]); break;
    case ValueKind::Number: value->numbers.push_back(from.numbers[index]); break;
    case ValueKind::Time:
      if (index < from.times.size()) value->times.push_back(from.times[index]);
      else value->ranges.push_back(from.ranges[index - from.times.size()]);
      break;
  }
}

Value Slice(const Value &value, size_t from, size_t to) {
  Value out;
  out.kind = value.kind;
  // Bounds are clamped to the list, so `from >= to` or `from` past the end gives an empty list of
  // the same kind.
  for (size_t i = from; i < to && i < value.Count(); ++i) AppendEntry(&out, value, i);
  return out;
}

bool AnyEqual(const Value &a, const Value &b) {
  RequireSameKind(a, b);
  // True when any entry of one list equals any entry of the other. The roles are chosen by size so
  // that the hash set below is built from the smaller list.
  const Value &small = a.Count() <= b.Count() ? a : b;
  const Value &large = a.Count() <= b.Count() ? b : a;
  if (small.Count() == 0) return false;
  // A single entry is matched by a plain scan, with no set to build.
  if (small.Count() == 1) {
    std::string key = EntryKey(small, 0);
    for (size_t i = 0; i < large.Count(); ++i)
      if (EntryKey(large, i) == key) return true;
    return false;
  }
  // Hashing the smaller list and scanning the larger keeps the work linear in both sizes.
  std::unordered_set<std::string> keys;
  for (size_t i = 0; i < small.Count(); ++i) keys.insert(EntryKey(small, i));
  for (size_t i = 0; i < large.Count(); ++i)
    if (keys.count(EntryKey(large, i)) != 0) return true;
  return false;
}

bool Evaluator::HasItem(std::string_view name) {
  // Without a note, no item exists.
  if (!note.Facts().present) return false;
  uint16_t type = 0;
  std::string bytes;
  return note.FindItem(name, &type, &bytes);
}

Value Evaluator::ItemValue(std::string_view name) {
  // A missing note and a missing item both read as the one-entry empty text.
  if (!note.Facts().present) return Value::EmptyText();
  uint16_t type = 0;
  std::string bytes;
  if (!note.FindItem(name, &type, &bytes)) return Value::EmptyText();
  switch (type) {
    case NOTES_TYPE_TEXT:
    case NOTES_TYPE_TEXT_LIST:
    case NOTES_TYPE_NUMBER:
    case NOTES_TYPE_NUMBER_LIST:
    case NOTES_TYPE_TIME:
    case NOTES_TYPE_TIME_LIST: {
      Value value;
      if (!DecodeItemValue(type, bytes, &value)) Raise();  // a damaged item is an error, not ""
      return value;
    }
    case NOTES_TYPE_COMPOSITE:
    case NOTES_TYPE_FORMULA:
    case NOTES_TYPE_RFC822_TEXT:
      // These item types are rendered as one text through the note instead of being decoded.
      return Value::Text(note.ItemAsText(name));
    default:
      // Any other item type reads as empty text, the same as a missing item.
      return Value::EmptyText();
  }
}

Value Evaluator::Eval(const Node &node) {
  Value value = EvalNode(node);
  // Every node costs 1 plus the entries it returns; a 3-number list costs 4. The counter runs
  // across the whole evaluation, so a large or looping formula stops with an error.
  work += 1 + value.Count();
  if (work > kMaxWork) Raise();
  return value;
}

Value Evaluator::EvalNode(const Node &node) {
  switch (node.kind) {
    case Node::Kind::Literal:
      return node.value;
    case Node::Kind::Name: {
      // Variables are looked up by lowercased name before items, so an assigned variable hides an
      // item of the same name.
      auto it = variables.find(AsciiLower(node.name));
      if (it != variables.end()) return it->second;
      return ItemValue(node.name);
    }
    case Node::Kind::Call: {
      Value value = CallFunction(*this, node);
      // Function results get the same size limits as values built by operators.
      CheckSize(value);
      return value;
    }
    case Node::Kind::Negate: {
      Value value = Eval(*node.kids[0]);
      if (value.kind != ValueKind::Number) Raise();
      // Negates every entry in place. An empty list stays empty.
      for (double &d : value.numbers) d = -d;
      return value;
    }
    case Node::Kind::Not:
      return Boolean(!IsTrue(Eval(*node.kids[0])));
    case Node::Kind::List:
      return EvalList(node);
    case Node::Kind::Chain:
      return EvalChain(node);
  }
  // Reached only for a node kind outside the switch.
  Raise();
}

Value Evaluator::EvalList(const Node &node) {
  // Concatenates the kids' lists in order, as in 1:2:3. Every kid must match the first kid's kind.
  Value out = Eval(*node.kids[0]);
  for (size_t i = 1; i < node.kids.size(); ++i) {
    Value next = Eval(*node.kids[i]);
    RequireSameKind(out, next);
    out.texts.insert(out.texts.end(), next.texts.begin(), next.texts.end());
    out.numbers.insert(out.numbers.end(), next.numbers.begin(), next.numbers.end());
    out.times.insert(out.times.end(), next.times.begin(), next.times.end());
    out.ranges.insert(out.ranges.end(), next.ranges.begin(), next.ranges.end());
    // Checking after each append stops a long list as soon as it crosses the limit.
    CheckSize(out);
  }
  return out;
}

Value Evaluator::EvalChain(const Node &node) {
  // Folds the operators strictly left to right over the running result. For example, 10, 3, 2 with
  // two minuses gives (10-3)-2 = 5.
  Value left = Eval(*node.kids[0]);
  for (size_t i = 0; i < node.ops.size(); ++i) {
    const Tok op = node.ops[i];
    const Node &operand = *node.kids[i + 1];
    if (op == Tok::And || op == Tok::Or) {
      // Evaluated lazily: "@False & x" does not look at x.
      bool truth = IsTrue(left);
      // The right side is evaluated only when it can change the result: And needs a true left
      // side, Or a false one. Either way the result is 1 or 0, and a non-number left side raises.
      if (op == Tok::And ? truth : !truth) truth = IsTrue(Eval(operand));
      left = Boolean(truth);
      continue;
    }
    Value right = Eval(operand);
    switch (op) {
      // Equality holds if any pair matches, so (1;2) = (2;5) is true and (1;2) != (2;5) is false.
      case Tok::Eq: left = Boolean(AnyEqual(left, right)); break;
      case Tok::Ne: left = Boolean(!AnyEqual(left, right)); break;
      case Tok::Lt:
      case Tok::Gt:
      case Tok::Le:
      case Tok::Ge: left = Boolean(Ordered(op, left, right)); break;
      // Every remaining operator goes to Arithmetic, which raises on ones it does not know.
      default: left = Arithmetic(op, left, right); break;
    }
    CheckSize(left);
  }
  return left;
}

// Runs the statements in order. The outcome value is the value of the last statement evaluated,
// and an error anywhere discards it.
Outcome Evaluate(const Program &program, ItemSource &note, Environment &env) {
  Outcome outcome;
  // A program with no statements, or only REM statements, yields the empty text and does not
  // match.
  outcome.value = Value::EmptyText();
  bool selected = false;
  bool haveSelect = false;
  try {
    // The evaluator is built inside the try, so memory failures during its setup are reported too.
    Evaluator evaluator(note, env);
    for (const Statement &statement : program.statements) {
      switch (statement.kind) {
        case Statement::Kind::Rem:
          break;
        case Statement::Kind::Expression:
          outcome.value = evaluator.Eval(*statement.expression);
          break;
        case Statement::Kind::Assign:
          outcome.value = evaluator.Eval(*statement.expression);
          // An assignment's value also becomes the current outcome value.
          evaluator.variables[statement.name] = outcome.value;
          break;
        case Statement::Kind::Select:
          outcome.value = evaluator.Eval(*statement.expression);
          // Each SELECT overwrites `selected`, so the last one executed decides.
          haveSelect = true;
          // A SELECT of a text selects nothing; it is not an error.
          selected = outcome.value.kind == ValueKind::Number && IsTrue(outcome.value);
          break;
      }
    }
    CheckSize(outcome.value);
  } catch (const EvalError &error) {
    // On failure, the value and the match result return to their defaults and only the status is
    // set.
    outcome = Outcome();
    outcome.status = error.status;
    return outcome;
  } catch (const std::bad_alloc &) {
    outcome = Outcome();
    outcome.status = NOTES_ERR_NO_MEMORY;
    return outcome;
  }
  if (haveSelect) outcome.matches = selected;
  else outcome.matches = outcome.value.kind == ValueKind::Number && IsTrue(outcome.value);
  return outcome;
}

}  // namespace standin::formula
