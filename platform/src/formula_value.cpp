// Formula values: construction, the platform's value layouts (results and
// item values) and text forms.
#include "formula_ast.h"

#include <charconv>
#include <cstring>

namespace standin::formula {
namespace {

// All multi-byte values in these layouts are little-endian.
void PutU16(std::string *out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

void PutU32(std::string *out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Writes the IEEE bit pattern of the double as its low 32-bit word, then its high word.
void PutDouble(std::string *out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  PutU32(out, static_cast<uint32_t>(bits));
  PutU32(out, static_cast<uint32_t>(bits >> 32));
}

void PutTime(std::string *out, const NotesTime &t) {
  PutU32(out, t.low);
  PutU32(out, t.high);
}

// Does no bounds check: every caller first makes sure that bytes holds the field.
uint16_t GetU16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

uint32_t GetU32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(GetU16(bytes, at)) | (static_cast<uint32_t>(GetU16(bytes, at + 2)) << 16);
}

double GetDouble(std::string_view bytes, size_t at) {
  uint64_t bits = static_cast<uint64_t>(GetU32(bytes, at)) | (static_cast<uint64_t>(GetU32(bytes, at + 4)) << 32);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

NotesTime GetTime(std::string_view bytes, size_t at) { return NotesTime{GetU32(bytes, at), GetU32(bytes, at + 4)}; }

}  // namespace

// Each factory builds a one-entry value of its kind.
Value Value::Text(std::string text) {
  Value v;
  v.kind = ValueKind::Text;
  v.texts.push_back(std::move(text));
  return v;
}

Value Value::Number(double number) {
  Value v;
  v.kind = ValueKind::Number;
  v.numbers.push_back(number);
  return v;
}

Value Value::Time(NotesTime time) {
  Value v;
  v.kind = ValueKind::Time;
  v.times.push_back(time);
  return v;
}

size_t Value::Count() const {
  switch (kind) {
    case ValueKind::Text: return texts.size();
    case ValueKind::Number: return numbers.size();
    // Time values count both single times and ranges as entries.
    case ValueKind::Time: return times.size() + ranges.size();
  }
  return 0;
}

// Must match the length Serialize produces, type word included. Example: texts {"ab", "c"} give 4
// + (2 + 2) + (2 + 1) = 11.
size_t SerializedSize(const Value &value) {
  switch (value.kind) {
    case ValueKind::Text: {
      if (value.texts.size() == 1) return 2 + value.texts[0].size();
      size_t size = 4;
      for (const std::string &t : value.texts) size += 2 + t.size();
      return size;
    }
    case ValueKind::Number:
      // A single number is a 2-byte type plus 8 bytes. A list adds a count and a range count of 2
      // bytes each.
      return value.numbers.size() == 1 ? 10 : 6 + 8 * value.numbers.size();
    case ValueKind::Time:
      if (value.times.size() == 1 && value.ranges.empty()) return 10;
      return 6 + 8 * value.times.size() + 16 * value.ranges.size();
  }
  return 0;
}

// Writes the type word and then that type's data. Exactly one entry picks the scalar type. Zero or
// several entries pick the list type.
std::string Serialize(const Value &value) {
  std::string out;
  out.reserve(SerializedSize(value));
  switch (value.kind) {
    case ValueKind::Text:
      if (value.texts.size() == 1) {
        PutU16(&out, NOTES_TYPE_TEXT);
        out.append(value.texts[0]);
      } else {
        PutU16(&out, NOTES_TYPE_TEXT_LIST);
        PutU16(&out, static_cast<uint16_t>(value.texts.size()));
        // All entry lengths come first, then all the text bytes, in the same order.
        for (const std::string &t : value.texts) PutU16(&out, static_cast<uint16_t>(t.size()));
        for (const std::string &t : value.texts) out.append(t);
      }
      break;
    case ValueKind::Number:
      if (value.numbers.size() == 1) {
        PutU16(&out, NOTES_TYPE_NUMBER);
        PutDouble(&out, value.numbers[0]);
      } else {
        PutU16(&out, NOTES_TYPE_NUMBER_LIST);
        PutU16(&out, static_cast<uint16_t>(value.numbers.size()));
        // The range count is always written as zero, so a number list never serializes ranges.
        PutU16(&out, 0);
        for (double d : value.numbers) PutDouble(&out, d);
      }
      break;
    case ValueKind::Time:
      if (value.times.size() == 1 && value.ranges.empty()) {
        PutU16(&out, NOTES_TYPE_TIME);
        PutTime(&out, value.times[0]);
      } else {
        PutU16(&out, NOTES_TYPE_TIME_LIST);
        PutU16(&out, static_cast<uint16_t>(value.times.size()));
        PutU16(&out, static_cast<uint16_t>(value.ranges.size()));
        for (const NotesTime &t : value.times) PutTime(&out, t);
        for (const NotesTimePair &r : value.ranges) {
          PutTime(&out, r.start);
          PutTime(&out, r.end);
        }
      }
      break;
  }
  return out;
}

// bytes holds the data after the type word, which is passed separately. value is written only on
// success, and an unknown type returns false.
bool DecodeItemValue(uint16_t type, std::string_view bytes, Value *value) {
  Value v;
  switch (type) {
    case NOTES_TYPE_TEXT:
      v = Value::Text(std::string(bytes));
      break;
    case NOTES_TYPE_TEXT_LIST: {
      if (bytes.size() < 2) return false;
      size_t count = GetU16(bytes, 0);
      // at is where the text bytes begin, right after the count and the 2-byte length of each
      // entry.
      size_t at = 2 + 2 * count;
      if (bytes.size() < at) return false;
      v.kind = ValueKind::Text;
      for (size_t i = 0; i < count; ++i) {
        size_t length = GetU16(bytes, 2 + 2 * i);
        // This comparison subtracts from a size already known to be at least at, so it cannot
        // wrap.
        if (bytes.size() - at < length) return false;
        v.texts.emplace_back(bytes.substr(at, length));
        at += length;
      }
      break;
    }
    case NOTES_TYPE_NUMBER:
      if (bytes.size() < 8) return false;
      v = Value::Number(GetDouble(bytes, 0));
      break;
    case NOTES_TYPE_NUMBER_LIST: {
      if (bytes.size() < 4) return false;
      size_t count = GetU16(bytes, 0);
      size_t ranges = GetU16(bytes, 2);
      // Requires room for count 8-byte numbers followed by ranges 16-byte bound pairs.
      if (bytes.size() < 4 + 8 * count + 16 * ranges) return false;
      v.kind = ValueKind::Number;
      for (size_t i = 0; i < count; ++i) v.numbers.push_back(GetDouble(bytes, 4 + 8 * i));
      // A number range has no place in a formula value; its bounds are kept as entries.
      for (size_t i = 0; i < 2 * ranges; ++i) v.numbers.push_back(GetDouble(bytes, 4 + 8 * count + 8 * i));
      break;
    }
    case NOTES_TYPE_TIME:
      if (bytes.size() < 8) return false;
      v = Value::Time(GetTime(bytes, 0));
      break;
    case NOTES_TYPE_TIME_LIST: {
      if (bytes.size() < 4) return false;
      size_t count = GetU16(bytes, 0);
      size_t ranges = GetU16(bytes, 2);
      if (bytes.size() < 4 + 8 * count + 16 * ranges) return false;
      v.kind = ValueKind::Time;
      for (size_t i = 0; i < count; ++i) v.times.push_back(GetTime(bytes, 4 + 8 * i));
      for (size_t i = 0; i < ranges; ++i) {
        size_t at = 4 + 8 * count + 16 * i;
        // Each range is 16 bytes, holding its start time and then its end time.
        v.ranges.push_back(NotesTimePair{GetTime(bytes, at), GetTime(bytes, at + 8)});
      }
      break;
    }
    default:
      return false;
  }
  *value = std::move(v);
  return true;
}

// Uses general format with 6 significant digits, so 0.5 gives "0.5" and 1234567 gives
// "1.23457e+06". A conversion failure gives an empty string.
std::string FormatNumber(double number) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::general, 6);
  if (ec != std::errc()) return std::string();
  return std::string(buffer, end);
}

// Joins entries with sep and no trailing separator. An empty value gives "". Example: numbers {1,
// 2.5} with sep ";" give "1;2.5".
std::string ValueToText(const Value &value, Environment &env, std::string_view sep) {
  std::string out;
  bool first = true;
  auto add = [&](const std::string &entry) {
    if (!first) out.append(sep);
    first = false;
    out.append(entry);
  };
  switch (value.kind) {
    case ValueKind::Text:
      for (const std::string &t : value.texts) add(t);
      break;
    case ValueKind::Number:
      for (double d : value.numbers) add(FormatNumber(d));
      break;
    case ValueKind::Time:
      // Single times are listed before all ranges, whatever order they were built in.
      for (const NotesTime &t : value.times) add(env.TimeToText(t));
      for (const NotesTimePair &r : value.ranges) add(env.RangeToText(r));
      break;
  }
  return out;
}

// Returns the text of the first entry or "" when there are none. For time values, a range counts
// as first only when there are no single times.
std::string FirstEntryText(const Value &value, Environment &env) {
  switch (value.kind) {
    case ValueKind::Text: return value.texts.empty() ? std::string() : value.texts[0];
    case ValueKind::Number: return value.numbers.empty() ? std::string() : FormatNumber(value.numbers[0]);
    case ValueKind::Time:
      if (!value.times.empty()) return env.TimeToText(value.times[0]);
      return value.ranges.empty() ? std::string() : env.RangeToText(value.ranges[0]);
  }
  return std::string();
}

}  // namespace standin::formula
