/*
 * Reads, writes, parses and prints length values. A value is a 12-byte packed record: flags at 0,
 * the amount as an 8-byte real at 2, the unit at 10, a reserved byte at 11. Text such as "12px",
 * "50%", "2in" or "auto" parses into flags, amount and unit, and prints back again. Inches are
 * held as twips, 1440 to the inch.
 */
#include "corvel/length_value.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/text_match.h"
#include "foundation/format_text.h"

namespace {

constexpr double kTwipsPerInch = 1440.0;

// The amount truncated toward zero, as a printf "%d" of a cast would print it,
// kept inside the 32-bit range.
long long TruncatedAmount(double amount) {
  // NaN and infinities give 0, and values beyond the range give its ends: 3.9 gives 3, -3.9 gives
  // -3, 5e9 gives 2147483647.
  if (!std::isfinite(amount)) return 0;
  double truncated = std::trunc(amount);
  if (truncated > 2147483647.0) return 2147483647;
  if (truncated < -2147483648.0) return -2147483648LL;
  return static_cast<long long>(truncated);
}

}  // namespace

namespace corvel {

LengthValue ReadLengthValue(const void *record, size_t offset) {
  LengthValue value;
  value.flags = ReadU16(record, offset);
  value.amount = ReadF64(record, offset + 2);
  value.unit = ReadU8(record, offset + 10);
  value.reserved = ReadU8(record, offset + 11);
  return value;
}

void WriteLengthValue(void *record, size_t offset, const LengthValue &value) {
  WriteU16(record, offset, value.flags);
  WriteF64(record, offset + 2, value.amount);
  WriteU8(record, offset + 10, value.unit);
  WriteU8(record, offset + 11, value.reserved);
}

}  // namespace corvel

// A flag word counts wherever it appears in the text. With keepUnit 0, a bare "auto" (4
// characters) or "inherit" (7) sets only the flag and leaves amount and unit as they were. A
// flagged value with more text gets kUnitNone. With no flag and no known suffix, a nonzero
// keepUnit keeps the earlier unit, where 0 falls back to pixels.
void ParseLengthValue(LengthValue *value, const char *text, uint32_t keepUnit) {
  if (value == nullptr || text == nullptr) return;
  size_t length = std::strlen(text);
  bool isAuto = stristr(text, "auto") != nullptr;
  bool isInherit = stristr(text, "inherit") != nullptr;
  // A plain length replaces an earlier "auto" or "inherit".
  if (!isAuto && !isInherit) value->flags = 0;
  if (isAuto) {
    value->flags |= corvel::kLengthAuto;
    if (length == 4 && keepUnit == 0) return;
  }
  if (isInherit) {
    value->flags |= corvel::kLengthInherit;
    if (length == 7 && keepUnit == 0) return;
  }
  double number = corvel::LeadingReal(text);
  value->amount = number;
  if (keepUnit == 0) value->unit = corvel::kUnitPixels;
  if (value->flags != 0) {
    value->unit = corvel::kUnitNone;
    return;
  }
  // "in" is tested before "ch", so "1inch" is inches.
  if (stristr(text, "px") != nullptr) {
    value->unit = corvel::kUnitPixels;
  } else if (std::strchr(text, '%') != nullptr) {
    value->unit = corvel::kUnitPercent;
  } else if (stristr(text, "in") != nullptr) {
    value->unit = corvel::kUnitTwips;
    // A reading of 2 becomes 2880 twips.
    value->amount = number * kTwipsPerInch;
  } else if (stristr(text, "ch") != nullptr) {
    value->unit = corvel::kUnitCh;
  } else if (stristr(text, "em") != nullptr) {
    value->unit = corvel::kUnitEm;
  } else if (stristr(text, "ex") != nullptr) {
    value->unit = corvel::kUnitEx;
  }
}

// Appends to what the buffer already holds, which must be a terminated string. Twips print as
// inches with six decimals (2880 gives "2.000000in"). Other known units print the truncated amount
// (12.7 pixels gives "12px"). An unknown unit prints no number.
void FormatLengthValue(const LengthValue *value, char *buffer, size_t capacity) {
  if (value == nullptr || buffer == nullptr || capacity == 0) return;
  if (value->flags & corvel::kLengthAuto) corvel::BoundedAppend(buffer, capacity, "auto ");
  if (value->flags & corvel::kLengthInherit) corvel::BoundedAppend(buffer, capacity, "inherit ");

  char number[64];
  // Starts as success so the check below also passes for the twips number made in the switch.
  std::to_chars_result result{number, std::errc()};
  const char *suffix = nullptr;
  switch (value->unit) {
    case corvel::kUnitTwips: {
      double inches = std::isfinite(value->amount) ? value->amount / kTwipsPerInch : 0;
      result = std::to_chars(number, number + sizeof number, inches, std::chars_format::fixed, 6);
      suffix = "in";
      break;
    }
    case corvel::kUnitPixels:
      suffix = "px";
      break;
    case corvel::kUnitPercent:
      suffix = "%";
      break;
    case corvel::kUnitEm:
      suffix = "em";
      break;
    case corvel::kUnitEx:
      suffix = "ex";
      break;
    case corvel::kUnitCh:
      suffix = "ch";
      break;
    default:
      break;
  }
  if (suffix != nullptr) {
    if (value->unit != corvel::kUnitTwips) {
      result = std::to_chars(number, number + sizeof number, TruncatedAmount(value->amount));
    }
    if (result.ec == std::errc()) {
      corvel::BoundedAppendN(buffer, capacity, number, static_cast<size_t>(result.ptr - number));
      corvel::BoundedAppend(buffer, capacity, suffix);
    }
  }

  // Drops the space a flag word leaves when no number follows: "auto " becomes "auto".
  if (value->flags != 0) {
    size_t used = std::strlen(buffer);
    if (used > 0 && buffer[used - 1] == ' ') buffer[used - 1] = '\0';
  }
}

// Accepts digits, an optional fraction, then one '%' or a run of letters, in under 16 characters.
// "12.5px" passes; ".5", "12 px" and "5%%" fail.
bool IsNumericAttributeValue(const char *text) {
  if (text == nullptr) return false;
  const char *at = text;
  while (corvel::IsDigitByte(*at)) ++at;
  if (at == text) return false;
  if (*at == '.') {
    ++at;
    while (corvel::IsDigitByte(*at)) ++at;
  }
  if (*at == '%') {
    ++at;
  } else {
    while (corvel::IsLetterByte(*at)) ++at;
  }
  return *at == '\0' && at - text < 16;
}

// A value that passed the test holds no quote, so it goes in unescaped. The result ends in a
// space, and is empty for any other value.
std::string NumericAttributeText(const char *name, const char *value, char quote) {
  if (!IsNumericAttributeValue(value)) return std::string();
  return std::string(name) + "=" + quote + value + quote + " ";
}
