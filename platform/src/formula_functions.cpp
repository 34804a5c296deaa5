// The @functions of the formula language. Texts are LMBCS: character
// counts, offsets and searches respect character boundaries.
#include "formula_ast.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_set>

namespace standin::formula {
namespace {

// Several names map to one function id: True, Yes and All; False and No; Command and
// PostedCommand. Names sharing an id behave identically.
constexpr FunctionInfo kFunctions[] = {
    {"True", Fn::True, 0, 0},           {"Yes", Fn::True, 0, 0},
    {"All", Fn::True, 0, 0},            {"False", Fn::False, 0, 0},
    {"No", Fn::False, 0, 0},            {"If", Fn::If, 3, -1},
    {"IsAvailable", Fn::IsAvailable, 1, 1}, {"IsUnavailable", Fn::IsUnavailable, 1, 1},
    {"IsNewDoc", Fn::IsNewDoc, 0, 0},   {"GetField", Fn::GetField, 1, 1},
    {"DocumentUniqueID", Fn::DocumentUniqueID, 0, 0}, {"NoteID", Fn::NoteID, 0, 0},
    {"Created", Fn::Created, 0, 0},     {"Modified", Fn::Modified, 0, 0},
    {"Now", Fn::Now, 0, 0},             {"Today", Fn::Today, 0, 0},
    {"DbName", Fn::DbName, 0, 0},       {"ReplicaID", Fn::ReplicaID, 0, 0},
    {"UserName", Fn::UserName, 0, 0},   {"ClientType", Fn::ClientType, 0, 0},
    {"Text", Fn::Text, 1, 1},           {"TextToNumber", Fn::TextToNumber, 1, 1},
    {"Length", Fn::Length, 1, 1},       {"LowerCase", Fn::LowerCase, 1, 1},
    {"UpperCase", Fn::UpperCase, 1, 1}, {"ProperCase", Fn::ProperCase, 1, 1},
    {"Trim", Fn::Trim, 1, 1},           {"Left", Fn::Left, 2, 2},
    {"Right", Fn::Right, 2, 2},         {"LeftBack", Fn::LeftBack, 2, 2},
    {"RightBack", Fn::RightBack, 2, 2}, {"Middle", Fn::Middle, 3, 3},
    {"ReplaceSubstring", Fn::ReplaceSubstring, 3, 3}, {"Word", Fn::Word, 3, 3},
    {"Contains", Fn::Contains, 2, 2},   {"Begins", Fn::Begins, 2, 2},
    {"Ends", Fn::Ends, 2, 2},           {"IsMember", Fn::IsMember, 2, 2},
    {"IsNotMember", Fn::IsNotMember, 2, 2}, {"Elements", Fn::Elements, 1, 1},
    {"Subset", Fn::Subset, 2, 2},       {"Unique", Fn::Unique, 1, 1},
    {"Implode", Fn::Implode, 1, 2},     {"Explode", Fn::Explode, 1, 2},
    {"NewLine", Fn::NewLine, 0, 0},     {"Sum", Fn::Sum, 1, -1},
    {"Abs", Fn::Abs, 1, 1},             {"Command", Fn::Command, 1, -1},
    {"PostedCommand", Fn::Command, 1, -1},
};

// ---- argument helpers ----

const Value &RequireText(const Value &value) {
  // Returns its argument so it can be chained, and raises for any other kind.
  if (value.kind != ValueKind::Text) Raise();
  return value;
}

const std::string &FirstText(const Value &value) {
  // Also raises on an empty text list, so callers may always read entry 0.
  if (value.kind != ValueKind::Text || value.texts.empty()) Raise();
  return value.texts[0];
}

double FirstNumber(const Value &value) {
  // Raises on a non-number or an empty list; only the first entry is used.
  if (value.kind != ValueKind::Number || value.numbers.empty()) Raise();
  return value.numbers[0];
}

// A count argument: truncated toward zero and kept within what a text or
// list can hold, so the arithmetic below cannot overflow.
long long CountArgument(const Value &value) {
  // For example, 2.9 gives 2, -2.9 gives -2, and 1e12 gives 1000000.
  double d = std::trunc(FirstNumber(value));
  return static_cast<long long>(std::clamp(d, -1e6, 1e6));
}

template <class Map>
Value MapTexts(const Value &value, Map fn) {
  // Maps each entry and keeps the entry count. An empty list stays empty, and the running size
  // estimate stops oversized results early.
  RequireText(value);
  Value out;
  out.kind = ValueKind::Text;
  size_t total = 4;
  for (const std::string &entry : value.texts) {
    out.texts.push_back(fn(entry));
    total += 2 + out.texts.back().size();
    if (total > kMaxValueBytes + 4) Raise();
  }
  return out;
}

Value FromTexts(std::vector<std::string> texts) {
  Value out;
  out.kind = ValueKind::Text;
  out.texts = std::move(texts);
  // An empty result becomes one empty text. For example, Trim of all-blank entries gives "" rather
  // than an empty list.
  if (out.texts.empty()) out.texts.emplace_back();
  return out;
}

// ---- LMBCS text helpers ----

// boundary[i] is true when a character starts at byte i (and at the end).
std::vector<bool> Boundaries(std::string_view text) {
  // One slot past the end exists, so an empty pattern found at the text's end still tests as a
  // boundary.
  std::vector<bool> boundary(text.size() + 1, false);
  for (size_t start : CharStarts(text)) boundary[start] = true;
  boundary[text.size()] = true;
  return boundary;
}

size_t FindFirst(std::string_view text, std::string_view pattern, size_t from = 0) {
  std::vector<bool> boundary = Boundaries(text);
  size_t at = text.find(pattern, from);
  while (at != std::string_view::npos && !boundary[at]) at = text.find(pattern, at + 1);
  return at;
}

size_t FindLast(std::string_view text, std::string_view pattern) {
  std::vector<bool> boundary = Boundaries(text);
  size_t at = text.rfind(pattern);
  while (at != std::string_view::npos && !boundary[at]) at = at == 0 ? std::string_view::npos : text.rfind(pattern, at - 1);
  return at;
}

// Byte offset of character index (clamped to the text).
size_t ByteOfChar(const std::vector<size_t> &starts, size_t textSize, long long index) {
  // For example, with starts {0,1,3} in a 5-byte text, index 2 gives byte 3, any index of 3 or
  // more gives 5, and a negative index gives 0.
  if (index <= 0) return 0;
  if (static_cast<size_t>(index) >= starts.size()) return textSize;
  return starts[static_cast<size_t>(index)];
}

std::string LeftChars(std::string_view text, long long count) {
  std::vector<size_t> starts = CharStarts(text);
  // A count of zero or less gives "", and a count past the length gives the whole text.
  return std::string(text.substr(0, ByteOfChar(starts, text.size(), count)));
}

std::string RightChars(std::string_view text, long long count) {
  std::vector<size_t> starts = CharStarts(text);
  long long total = static_cast<long long>(starts.size());
  // Keeps the last `count` characters. For example, 2 of 5 starts at character 3. A negative count
  // gives "", and a count of at least the length gives the whole text.
  return std::string(text.substr(ByteOfChar(starts, text.size(), total - std::max(0LL, count))));
}

enum class CaseMode { Lower, Upper, Proper };

// Case mapping character by character: ASCII directly, other characters
// through ICU's LMBCS converter. A character whose case does not change keeps
// its exact bytes.
std::string MapCase(std::string_view text, CaseMode mode) {
  // The converter is opened per call and closed at the end. If opening fails, only ASCII
  // characters change case and all other bytes are copied.
  UErrorCode status = U_ZERO_ERROR;
  UConverter *converter = ucnv_open("LMBCS-1", &status);
  if (U_FAILURE(status)) converter = nullptr;
  std::string out;
  out.reserve(text.size());
  bool wordStart = true;
  std::vector<size_t> starts = CharStarts(text);
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t begin = starts[k];
    size_t end = k + 1 < starts.size() ? starts[k + 1] : text.size();
    std::string_view ch = text.substr(begin, end - begin);
    // Upper always raises case. Proper raises only at a word start and lowers everywhere else.
    const bool toUpper = mode == CaseMode::Upper || (mode == CaseMode::Proper && wordStart);
    if (ch.size() == 1 && static_cast<unsigned char>(ch[0]) < 0x80) {
      char c = ch[0];
      bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (toUpper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!toUpper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      out.push_back(c);
      // Only ASCII characters that are neither letters nor digits start a new word. For example,
      // Proper keeps "3rd" as "3rd", because the digit continues the word.
      wordStart = !letter && !(c >= '0' && c <= '9');
      continue;
    }
    std::string mapped(ch);
    bool letter = false;
    if (converter != nullptr) {
      UChar units[8];
      status = U_ZERO_ERROR;
      // Decodes this one character. It is mapped only when it decodes to exactly one code point
      // (`i == n`); otherwise its bytes are kept.
      int32_t n = ucnv_toUChars(converter, units, 8, ch.data(), static_cast<int32_t>(ch.size()), &status);
      if (U_SUCCESS(status) && n > 0) {
        UChar32 cp;
        int32_t i = 0;
        U16_NEXT(units, i, n, cp);
        if (i == n) {
          letter = u_isalpha(cp) != 0;
          // Proper uses titlecase at word starts, not uppercase.
          UChar32 target = toUpper ? (mode == CaseMode::Proper ? u_totitle(cp) : u_toupper(cp)) : u_tolower(cp);
          if (target != cp) {
            UChar targetUnits[2];
            int32_t m = 0;
            UBool error = false;
            U16_APPEND(targetUnits, m, 2, target, error);
            char bytes[16];
            status = U_ZERO_ERROR;
            // If the encoded form does not fit in 16 bytes, `status` fails, `backLength` stays 0
            // and differs from `m`, so the original bytes are kept.
            int32_t length = ucnv_fromUChars(converter, bytes, sizeof bytes, targetUnits, m, &status);
            // Keep the original when the new character has no LMBCS form.
            UChar back[8];
            UErrorCode backStatus = U_ZERO_ERROR;
            int32_t backLength = U_SUCCESS(status) && !error
                                     ? ucnv_toUChars(converter, back, 8, bytes, length, &backStatus)
                                     : 0;
            if (U_SUCCESS(backStatus) && backLength == m && u_strncmp(back, targetUnits, m) == 0)
              mapped.assign(bytes, static_cast<size_t>(length));
          }
        }
      }
    }
    out.append(mapped);
    // After a non-ASCII character, anything that is not a letter starts a word, including
    // characters that failed to decode.
    wordStart = !letter;
  }
  if (converter != nullptr) ucnv_close(converter);
  return out;
}

// Drops leading and trailing spaces and collapses runs of spaces to one; "  a   b " becomes "a b".
// Only the space character counts, not tabs.
std::string TrimText(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    size_t j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    if (!out.empty()) out.push_back(' ');
    out.append(text.substr(i, j - i));
    i = j;
  }
  return out;
}

bool ParseNumber(std::string_view text, double *number) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  bool negative = false;
  // The sign is handled here because from_chars does not take a leading '+'. A second sign, as in
  // "--1", then fails the digit test below.
  if (b < e && (text[b] == '+' || text[b] == '-')) {
    negative = text[b] == '-';
    ++b;
  }
  // Only decimal digits: from_chars alone would also take "inf" and "nan".
  if (b >= e || !((text[b] >= '0' && text[b] <= '9') || text[b] == '.')) return false;
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data() + b, text.data() + e, value, std::chars_format::general);
  // The whole trimmed text must be consumed, so "12abc" fails. A value out of range, such as
  // "1e999", makes from_chars report an error and also fails.
  if (ec != std::errc() || ptr != text.data() + e || !std::isfinite(value)) return false;
  *number = negative ? -value : value;
  return true;
}

std::string Hex32(uint32_t v) {
  char buffer[9];
  // Eight uppercase hex digits, zero-padded; 255 gives "000000FF".
  std::snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned>(v));
  return buffer;
}

// A date alone: the local calendar day of now, in now's zone.
NotesTime Today(NotesTime now) {
  constexpr int64_t kDay = 8640000;  // hundredths of a second in a day
  // Bits 24–30 of `high` are read as a signed 7-bit count. For example, 127 becomes -1 after the
  // adjustment below.
  int64_t day = now.high & 0xFFFFFF;
  int64_t quarters = static_cast<int64_t>((now.high >> 24) & 0x7F);
  if (quarters >= 64) quarters -= 128;
  // An all-ones `low` counts as 0 here. The count adds 90000 hundredths (15 minutes) per unit, and
  // the top bit adds 360000 (one hour).
  int64_t local = day * kDay + (now.low == 0xFFFFFFFF ? 0 : now.low) + quarters * 90000 +
                  ((now.high & 0x80000000u) != 0 ? 360000 : 0);
  // A negative local time is clamped to day 0.
  int64_t localDay = local >= 0 ? local / kDay : 0;
  // Keeps the top byte of `high`, replaces the day with `localDay`, and sets `low` to the all-ones
  // value that the sum above counts as zero.
  return NotesTime{0xFFFFFFFFu, static_cast<uint32_t>(localDay & 0xFFFFFF) | (now.high & 0xFF000000u)};
}

Value ReplaceSubstring(const Value &text, const Value &from, const Value &to) {
  RequireText(text);
  RequireText(from);
  RequireText(to);
  // An empty replacement list raises. A shorter list repeats its last entry, so ("a";"b";"c")
  // replaced by ("x") turns all three into x.
  if (to.texts.empty()) Raise();
  // Candidates by first byte, each search text once (the first place wins).
  std::vector<std::vector<size_t>> byFirst(256);
  std::unordered_set<std::string_view> seen;
  for (size_t i = 0; i < from.texts.size(); ++i) {
    const std::string &f = from.texts[i];
    // Empty search texts are skipped, since they would match everywhere. A repeated search text
    // keeps only its first index.
    if (f.empty() || !seen.insert(f).second) continue;
    byFirst[static_cast<unsigned char>(f[0])].push_back(i);
  }
  return MapTexts(text, [&](const std::string &entry) {
    std::string out;
    size_t i = 0;
    while (i < entry.size()) {
      bool replaced = false;
      // Candidates are tried in list order and the first match wins, not the longest. For example,
      // ("a";"ab") on "ab" replaces only the "a".
      for (size_t k : byFirst[static_cast<unsigned char>(entry[i])]) {
        const std::string &f = from.texts[k];
        if (entry.compare(i, f.size(), f) == 0) {
          out.append(to.texts[std::min(k, to.texts.size() - 1)]);
          // Scanning resumes after the match, so inserted text is never searched again.
          i += f.size();
          replaced = true;
          break;
        }
      }
      if (!replaced) {
        // Copies a whole character when nothing matches, so matches begin only at character
        // starts. The `min` guards a character cut off at the end.
        size_t length = std::min(CharLength(static_cast<unsigned char>(entry[i])), entry.size() - i);
        out.append(entry, i, length);
        i += length;
      }
      if (out.size() > kMaxValueBytes) Raise();
    }
    return out;
  });
}

// Splits on the whole separator at character boundaries; adjacent separators give empty words. An
// empty separator makes the whole text word 1.
std::string WordOf(std::string_view text, std::string_view sep, long long n) {
  std::vector<std::string_view> parts;
  if (sep.empty()) {
    parts.push_back(text);
  } else {
    size_t start = 0;
    while (true) {
      size_t at = FindFirst(text, sep, start);
      if (at == std::string_view::npos) break;
      parts.push_back(text.substr(start, at - start));
      start = at + sep.size();
    }
    parts.push_back(text.substr(start));
  }
  long long count = static_cast<long long>(parts.size());
  // A negative n counts from the end. For example, "a,b,c" with "," and -1 gives count 3 and n 3,
  // so the result is "c". An n out of range gives "".
  if (n < 0) n = count + n + 1;
  if (n < 1 || n > count) return std::string();
  return std::string(parts[static_cast<size_t>(n - 1)]);
}

Value Explode(const Value &text, const std::string &seps) {
  RequireText(text);
  std::unordered_set<std::string_view> sepChars;
  // Each LMBCS character of `seps` is a separate single-character separator.
  std::vector<size_t> sepStarts = CharStarts(seps);
  for (size_t k = 0; k < sepStarts.size(); ++k) {
    size_t end = k + 1 < sepStarts.size() ? sepStarts[k + 1] : seps.size();
    sepChars.insert(std::string_view(seps).substr(sepStarts[k], end - sepStarts[k]));
  }
  std::vector<std::string> parts;
  size_t total = 4;
  for (const std::string &entry : text.texts) {
    std::vector<size_t> starts = CharStarts(entry);
    std::string part;
    // Loops one step past the last character so the final part is flushed.
    for (size_t k = 0; k <= starts.size(); ++k) {
      bool atEnd = k == starts.size();
      std::string_view ch;
      if (!atEnd) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] : entry.size();
        ch = std::string_view(entry).substr(starts[k], end - starts[k]);
      }
      if (atEnd || sepChars.count(ch) != 0) {
        // Empty parts are dropped, so "a, b" with " ,;" gives "a" and "b". The parts of all
        // entries form one flat list.
        if (!part.empty()) {
          total += 2 + part.size();
          if (total > kMaxValueBytes + 4) Raise();
          parts.push_back(std::move(part));
          part.clear();
        }
      } else {
        part.append(ch);
      }
    }
  }
  return FromTexts(std::move(parts));
}

Value TextOf(const Value &value, Environment &env) {
  // Texts pass through unchanged. Other values become numbers, then times, then ranges, each entry
  // formatted separately.
  if (value.kind == ValueKind::Text) return value;
  Value out;
  out.kind = ValueKind::Text;
  size_t total = 4;
  auto add = [&](std::string text) {
    total += 2 + text.size();
    if (total > kMaxValueBytes + 4) Raise();
    out.texts.push_back(std::move(text));
  };
  for (double d : value.numbers) add(FormatNumber(d));
  for (const NotesTime &t : value.times) add(env.TimeToText(t));
  for (const NotesTimePair &r : value.ranges) add(env.RangeToText(r));
  return out;
}

Value NumbersOf(const Value &value, double (*fn)(double)) {
  if (value.kind != ValueKind::Number) Raise();
  // Works on a copy; the argument itself is left untouched.
  Value out = value;
  for (double &d : out.numbers) d = fn(d);
  return out;
}

}  // namespace

const FunctionInfo *FindFunction(std::string_view name) {
  // Case-insensitive linear scan that returns the first entry whose name matches, or null for an
  // unknown name.
  std::string lower = AsciiLower(name);
  for (const FunctionInfo &info : kFunctions)
    if (AsciiLower(info.name) == lower) return &info;
  return nullptr;
}

Value CallFunction(Evaluator &ev, const Node &call) {
  const Fn id = call.function->id;
  // Functions that decide themselves which arguments they evaluate.
  switch (id) {
    case Fn::If: {
      // The kids are read as condition/value pairs followed by a final value. For example, in
      // If(c1;v1;c2;v2;e), conditions are tried in order and only the chosen value is evaluated.
      const size_t n = call.kids.size();
      for (size_t i = 0; i + 1 < n; i += 2)
        if (IsTrue(ev.Eval(*call.kids[i]))) return ev.Eval(*call.kids[i + 1]);
      return ev.Eval(*call.kids[n - 1]);
    }
    // The item name comes from the call node itself; no argument is evaluated.
    case Fn::IsAvailable: return Boolean(ev.HasItem(call.name));
    case Fn::IsUnavailable: return Boolean(!ev.HasItem(call.name));
    case Fn::Command: return Value::EmptyText();  // commands act in a user interface; here they do nothing
    default: break;
  }
  std::vector<Value> args;
  args.reserve(call.kids.size());
  // Every other function evaluates all of its arguments, left to right, before any checks. An
  // error in an argument therefore stops evaluation even if the function would not use it.
  for (const auto &kid : call.kids) args.push_back(ev.Eval(*kid));
  const NoteFacts &facts = ev.note.Facts();
  switch (id) {
    case Fn::True: return Boolean(true);
    case Fn::False: return Boolean(false);
    case Fn::IsNewDoc: return Boolean(facts.noteId == 0);
    // Uses only the first text entry as the item name; a missing item gives "".
    case Fn::GetField: return ev.ItemValue(FirstText(args[0]));
    case Fn::DocumentUniqueID:
      if (!facts.present) return Value::EmptyText();
      // Joins four 32-bit parts into 32 hex digits; without a note the result is "".
      return Value::Text(Hex32(facts.unid.fileHigh) + Hex32(facts.unid.fileLow) + Hex32(facts.unid.noteHigh) +
                         Hex32(facts.unid.noteLow));
    // Not guarded by `present`. A note id of 0 gives "NT00000000".
    case Fn::NoteID: return Value::Text("NT" + Hex32(facts.noteId));
    case Fn::Created: return facts.present ? Value::Time(facts.created) : Value::EmptyText();
    case Fn::Modified: return facts.present ? Value::Time(facts.modified) : Value::EmptyText();
    case Fn::Now: return Value::Time(ev.env.Now());
    case Fn::Today: return Value::Time(Today(ev.env.Now()));
    // A two-entry list: an empty text, then the database path.
    case Fn::DbName: return FromTexts({std::string(), facts.databasePath});
    case Fn::ReplicaID:
      if (!facts.present) return Value::EmptyText();
      return Value::Text(Hex32(facts.replica.high) + Hex32(facts.replica.low));
    case Fn::UserName: return Value::Text(ev.env.UserName());
    case Fn::ClientType: return Value::Text(ev.env.IsWebTask() ? "Web" : "Notes");
    case Fn::Text: return TextOf(args[0], ev.env);
    case Fn::TextToNumber: {
      // Numbers pass through. Each text entry must parse fully or the whole call raises, and an
      // empty text list gives an empty number list.
      if (args[0].kind == ValueKind::Number) return args[0];
      RequireText(args[0]);
      Value out;
      out.kind = ValueKind::Number;
      for (const std::string &t : args[0].texts) {
        double d = 0;
        if (!ParseNumber(t, &d)) Raise();
        out.numbers.push_back(d);
      }
      return out;
    }
    case Fn::Length: {
      RequireText(args[0]);
      Value out;
      out.kind = ValueKind::Number;
      // Counts LMBCS characters, not bytes, for each entry.
      for (const std::string &t : args[0].texts) out.numbers.push_back(static_cast<double>(CharStarts(t).size()));
      return out;
    }
    case Fn::LowerCase: return MapTexts(args[0], [](const std::string &t) { return MapCase(t, CaseMode::Lower); });
    case Fn::UpperCase: return MapTexts(args[0], [](const std::string &t) { return MapCase(t, CaseMode::Upper); });
    case Fn::ProperCase:
      // Lowering first makes "hELLO" become "Hello".
      return MapTexts(args[0], [](const std::string &t) { return MapCase(MapCase(t, CaseMode::Lower), CaseMode::Proper); });
    case Fn::Trim: {
      RequireText(args[0]);
      std::vector<std::string> kept;
      for (const std::string &t : args[0].texts) {
        std::string trimmed = TrimText(t);
        // Entries that trim to nothing are dropped; if none remain, the result is one "".
        if (!trimmed.empty()) kept.push_back(std::move(trimmed));
      }
      return FromTexts(std::move(kept));
    }
    case Fn::Left:
    case Fn::Right:
    case Fn::LeftBack:
    case Fn::RightBack: {
      const Value &how = args[1];
      // With a number, counts are in characters. For "abcde" and 2, LeftBack drops the last 2 to
      // give "abc", and RightBack drops the first 2 to give "cde". A negative count gives "" for
      // Left and Right and the whole text for the Back forms.
      if (how.kind == ValueKind::Number) {
        long long n = CountArgument(how);
        return MapTexts(args[0], [&](const std::string &t) {
          long long total = static_cast<long long>(CharStarts(t).size());
          switch (id) {
            case Fn::Left: return LeftChars(t, n);
            case Fn::Right: return RightChars(t, n);
            case Fn::LeftBack: return LeftChars(t, total - std::max(0LL, n));
            default: return RightChars(t, total - std::max(0LL, n));
          }
        });
      }
      const std::string &s = FirstText(how);
      return MapTexts(args[0], [&](const std::string &t) {
        // With a text, Left and Right use the first occurrence and the Back forms the last. For
        // "a.b.c" with ".": Left gives "a", LeftBack "a.b", Right "b.c", RightBack "c". Not found
        // gives "".
        size_t at = (id == Fn::Left || id == Fn::Right) ? FindFirst(t, s) : FindLast(t, s);
        if (at == std::string::npos) return std::string();
        if (id == Fn::Left || id == Fn::LeftBack) return t.substr(0, at);
        return t.substr(at + s.size());
      });
    }
    case Fn::Middle: {
      // The offset is 0-based and negative offsets become 0. A negative count takes characters
      // before the offset: "abcdef", 3, -2 spans characters 1 to 3 and gives "bc".
      long long offset = std::max(0LL, CountArgument(args[1]));
      long long count = CountArgument(args[2]);
      return MapTexts(args[0], [&](const std::string &t) {
        std::vector<size_t> starts = CharStarts(t);
        long long from = offset, to = offset + count;
        if (count < 0) std::swap(from, to);
        size_t b = ByteOfChar(starts, t.size(), from);
        size_t e = ByteOfChar(starts, t.size(), to);
        return e > b ? t.substr(b, e - b) : std::string();
      });
    }
    case Fn::ReplaceSubstring: return ReplaceSubstring(args[0], args[1], args[2]);
    case Fn::Word: {
      const std::string &sep = FirstText(args[1]);
      long long n = CountArgument(args[2]);
      // The separator is the first entry of the second argument; the word index applies to every
      // entry.
      return MapTexts(args[0], [&](const std::string &t) { return WordOf(t, sep, n); });
    }
    case Fn::Contains:
    case Fn::Begins:
    case Fn::Ends: {
      RequireText(args[0]);
      RequireText(args[1]);
      for (const std::string &t : args[0].texts) {
        for (const std::string &s : args[1].texts) {
          bool hit = false;
          // True on the first pair that matches. An empty search text always matches: Contains
          // finds it at byte 0, and Begins and Ends compare zero bytes.
          if (id == Fn::Contains) hit = FindFirst(t, s) != std::string::npos;
          else if (id == Fn::Begins) hit = t.size() >= s.size() && t.compare(0, s.size(), s) == 0;
          else hit = t.size() >= s.size() && t.compare(t.size() - s.size(), s.size(), s) == 0 &&
                     Boundaries(t)[t.size() - s.size()];
          if (hit) return Boolean(true);
        }
      }
      return Boolean(false);
    }
    case Fn::IsMember:
    case Fn::IsNotMember: {
      const Value &a = args[0];
      const Value &l = args[1];
      // IsMember needs every entry found and IsNotMember needs none. An empty first list satisfies
      // both.
      if (a.kind != l.kind) Raise();
      std::unordered_set<std::string> members;
      for (size_t i = 0; i < l.Count(); ++i) members.insert(EntryKey(l, i));
      size_t found = 0;
      for (size_t i = 0; i < a.Count(); ++i) found += members.count(EntryKey(a, i)) != 0 ? 1 : 0;
      return Boolean(id == Fn::IsMember ? found == a.Count() : found == 0);
    }
    // A value that IsEmptyText accepts counts as 0; any other value counts its entries.
    case Fn::Elements: return Value::Number(args[0].IsEmptyText() ? 0 : static_cast<double>(args[0].Count()));
    case Fn::Subset: {
      long long n = CountArgument(args[1]);
      // Zero raises. A positive n takes the first n entries and a negative n the last, clamped to
      // the list; (a;b;c) with -2 gives b;c.
      if (n == 0) Raise();
      size_t count = args[0].Count();
      size_t take = std::min(count, static_cast<size_t>(n < 0 ? -n : n));
      return n > 0 ? Slice(args[0], 0, take) : Slice(args[0], count - take, count);
    }
    case Fn::Unique: {
      Value out;
      out.kind = args[0].kind;
      std::unordered_set<std::string> seen;
      for (size_t i = 0; i < args[0].Count(); ++i)
        if (seen.insert(EntryKey(args[0], i)).second) AppendEntry(&out, args[0], i);
      return out;
    }
    case Fn::Implode: {
      RequireText(args[0]);
      // The default separator is one space; the result is always a single text.
      std::string sep = args.size() > 1 ? FirstText(args[1]) : std::string(" ");
      std::string out;
      for (size_t i = 0; i < args[0].texts.size(); ++i) {
        if (i > 0) out.append(sep);
        out.append(args[0].texts[i]);
        if (out.size() > kMaxValueBytes) Raise();
      }
      return Value::Text(std::move(out));
    }
    // By default each of space, comma and semicolon separates.
    case Fn::Explode: return Explode(args[0], args.size() > 1 ? FirstText(args[1]) : std::string(" ,;"));
    case Fn::NewLine: return Value::Text("\n");
    case Fn::Sum: {
      double sum = 0;
      for (const Value &arg : args) {
        if (arg.kind != ValueKind::Number) Raise();
        for (double d : arg.numbers) sum += d;
      }
      // Every argument must be a number list, and empty lists add nothing. An overflowing total
      // raises.
      if (!std::isfinite(sum)) Raise();
      return Value::Number(sum);
    }
    case Fn::Abs: return NumbersOf(args[0], [](double d) { return std::fabs(d); });
    default: break;
  }
  // Reached only for an id that neither switch handles.
  Raise();
}

}  // namespace standin::formula
