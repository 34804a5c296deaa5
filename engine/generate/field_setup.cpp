// Prepares a form field's records in the chunk state's engine cache blocks
// from a field description and a property string, for GenerateField to
// write.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/field_generation.h"
#include "corvel/font_string.h"
#include "corvel/property_string.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/text_match.h"
#include "foundation/format_text.h"

namespace corvel {
namespace {

using Status = ZarnoStatus;

constexpr size_t kFieldFixed = 36;
constexpr size_t kFlagsFixed = 20;
constexpr size_t kFormatFixed = 80;
constexpr size_t kControlSize = 36;
constexpr size_t kAttributesFixed = 26;
// CDFIELD offsets.
constexpr size_t kFieldFlags = 4;
constexpr size_t kDataType = 6;
constexpr size_t kDelimiters = 8;
constexpr size_t kDigits = 10;
constexpr size_t kNumberFormat = 11;
constexpr size_t kNumberAttributes = 12;
constexpr size_t kDateFormat = 14;
constexpr size_t kTimeFormat = 15;
constexpr size_t kTimeZone = 16;
constexpr size_t kDateTimeParts = 17;
constexpr size_t kFontId = 18;
constexpr size_t kTabOrder = 26;
// Part length words of CDFIELD, in the order of the parts.
constexpr size_t kPartLengths[6] = {22, 24, 28, 30, 32, 34};
enum Part { kDefault, kTranslation, kValidation, kName, kDescription, kChoices };
// CDFIELDFLAGS offsets.
constexpr size_t kFlags1 = 4;
constexpr size_t kFlags2 = 8;
constexpr size_t kFlagsParts[2] = {14, 16};
// CDFIELDFORMAT offsets.
constexpr size_t kCurrencyPresent = 28;
constexpr size_t kCurrencyFlags = 30;
constexpr size_t kIsoCountry = 35;
constexpr size_t kDateTimePresent = 47;
constexpr size_t kInputFlags = 48;
constexpr size_t kDayOfWeek = 56;
constexpr size_t kYearFormat = 57;
constexpr size_t kDateDisplay = 64;
constexpr size_t kDateOptions = 65;
constexpr size_t kTimeDisplay = 66;
constexpr size_t kFormatWordParts[4] = {6, 10, 14, 31};
constexpr size_t kFormatByteParts[4] = {60, 61, 62, 63};
// CDFIELDCONTROL offsets.
constexpr size_t kControlFlags = 4;
constexpr size_t kControlUnit = 8;
constexpr size_t kControlWidth = 10;
constexpr size_t kControlHeight = 12;
constexpr size_t kControlMaxChars = 18;
constexpr size_t kControlMaxLines = 20;
constexpr size_t kControlPercent = 22;
constexpr uint32_t kControlNative = 0x80000000;
constexpr uint16_t kPercentUnit = 0x20;

// A value of the property string; false when the key is absent.
struct Keys {
  const char *properties;
  // Returns false and leaves *value untouched when the key is absent or ExtractProperty yields 0,
  // so a caller's earlier value survives; step 3 of SetupFieldData relies on this to keep old HTML
  // texts.
  bool Get(const char *key, std::string *value) const {
    char buffer[kTextAreaSize];
    buffer[0] = '\0';
    if (properties == nullptr || ExtractProperty(properties, key, buffer, sizeof buffer) == 0) return false;
    value->assign(buffer);
    return true;
  }
  // True for any value, including ones that are neither Yes nor No.
  bool Has(const char *key) const {
    std::string value;
    return Get(key, &value);
  }
  // 1 YES, 0 another value, -1 absent.
  int YesNo(const char *key) const {
    // The comparison ignores case, so "yes" and "YES" give 1, while "No", "1" or an empty value
    // give 0.
    std::string value;
    if (!Get(key, &value)) return -1;
    return TextEqualsNoCase(value.c_str(), "Yes") ? 1 : 0;
  }
  // False both when the key is absent and when its value differs, so callers cannot tell the two
  // apart.
  bool Is(const char *key, const char *expected) const {
    std::string value;
    return Get(key, &value) && TextEqualsNoCase(value.c_str(), expected);
  }
};

// Read-modify-write that touches only the given bits: 0x0085 with bits 0x0004 off stays 0x0081,
// with bits 0x0002 on becomes 0x0087.
void SetBit16(uint8_t *record, size_t offset, uint16_t bits, bool on) {
  const uint16_t value = ReadU16(record, offset);
  WriteU16(record, offset, static_cast<uint16_t>(on ? (value | bits) : (value & ~bits)));
}
// Same as SetBit16 for a 32-bit word, used on the flags record words and the control flags.
void SetBit32(uint8_t *record, size_t offset, uint32_t bits, bool on) {
  const uint32_t value = ReadU32(record, offset);
  WriteU32(record, offset, on ? (value | bits) : (value & ~bits));
}

// Whether the text names the type: a number in brackets in the table is a
// prefix length, else the whole text counts.
bool TypeIs(const char *type, const char *name, size_t prefix = 0) {
  // With a prefix, only the first `prefix` characters of each are compared: ("Authors", "Author",
  // 6) matches, "Auth" is too short and fails; every caller passes a name at least that long.
  if (prefix > 0) return std::strlen(type) >= prefix && TextEqualsNoCase(std::string(type, prefix).c_str(), std::string(name, prefix).c_str());
  return TextEqualsNoCase(type, name);
}


// Any other text, including an empty one, maps to 0.
uint16_t NumberFormatOf(const std::string &value) {
  if (TextEqualsNoCase(value.c_str(), "Currency")) return 3;
  if (TextEqualsNoCase(value.c_str(), "Fixed")) return 1;
  if (TextEqualsNoCase(value.c_str(), "Scientific")) return 2;
  return 0;
}

// Index + base of the first entry equal to the value (any case), or -1.
int Lookup(const std::string &value, std::initializer_list<const char *> names, int base) {
  int index = base;
  for (const char *name : names) {
    if (TextEqualsNoCase(value.c_str(), name)) return index;
    ++index;
  }
  return -1;
}

// The number keys of the field and format records.
void NumberKeys(const Keys &keys, uint8_t *field, uint8_t *format, bool *formatKeys) {
  std::string value;
  // The attribute and currency yes/no keys are read only inside this branch, so without
  // NumberFormat= they are ignored.
  if (keys.Get("NumberFormat=", &value)) {
    field[kNumberFormat] = static_cast<uint8_t>(NumberFormatOf(value));
    const struct {
      const char *key;
      uint8_t bit;
    } kAttributes[] = {{"NumberPercent=", 0x04}, {"ParensWhenNegative=", 0x02}, {"ThousandsPunctuated=", 0x01},
                       {"VaryingDecimal=", 0x08}};
    for (const auto &entry : kAttributes) {
      // An absent key (-1) leaves its bit as it was, so an existing field keeps its setting.
      const int yes = keys.YesNo(entry.key);
      if (yes == 1) field[kNumberAttributes] |= entry.bit;
      if (yes == 0) field[kNumberAttributes] &= static_cast<uint8_t>(~entry.bit);
    }
    const struct {
      const char *key;
      uint8_t bit;
    } kCurrency[] = {{"CurrencySymFollows=", 0x01}, {"CurrencySpaceAfter=", 0x02}, {"CurrencyISOSym=", 0x04}};
    for (const auto &entry : kCurrency) {
      const int yes = keys.YesNo(entry.key);
      if (yes < 0) continue;
      *formatKeys = true;
      // Yes also marks the currency part present; No clears only the bit and leaves the present
      // byte alone.
      if (yes == 1) {
        format[kCurrencyPresent] = 1;
        format[kCurrencyFlags] |= entry.bit;
      } else {
        format[kCurrencyFlags] &= static_cast<uint8_t>(~entry.bit);
      }
    }
  }
  if (keys.Get("ISOCountry=", &value)) {
    WriteU32(format, kIsoCountry, static_cast<uint32_t>(LeadingWhole(value.c_str())));
    *formatKeys = true;
  }
  if (keys.Get("NumberDigits=", &value)) field[kDigits] = static_cast<uint8_t>(LeadingWhole(value.c_str()));
  // Runs after the yes/no attribute keys and replaces the whole byte with at most one bit, the
  // first word found in this order: "Percent,Paren" gives 0x02, a value with none of the words
  // gives 0.
  if (keys.Get("NumberAttribs=", &value)) {
    uint8_t bits = 0;
    if (stristr(value.c_str(), "Punctuated") != nullptr) bits = 0x01;
    else if (stristr(value.c_str(), "Paren") != nullptr) bits = 0x02;
    else if (stristr(value.c_str(), "Percent") != nullptr) bits = 0x04;
    else if (stristr(value.c_str(), "Vary") != nullptr) bits = 0x08;
    field[kNumberAttributes] = bits;
  }
}

// The date and time keys of the field and format records.
void TimeKeys(const Keys &keys, uint8_t *field, uint8_t *format, bool *formatKeys) {
  std::string value;
  if (keys.Get("DateFormat=", &value)) {
    // Unlike the other keys this match is case-sensitive and exact: "YYMMDD" gives 0, "yyyyMMDD"
    // gives 5, anything else leaves the byte unchanged.
    static const char *const kDates[] = {"YYMMDD", "yyMMDD", "MMDD", "YYMM", "YYYYMMDD", "yyyyMMDD", "YYYYMM"};
    for (size_t i = 0; i < 7; ++i) {
      if (value == kDates[i]) field[kDateFormat] = static_cast<uint8_t>(i);
    }
  }
  int found = 0;
  // `found` is assigned only when the key is present, so the Lookup result is tested only then.
  if (keys.Get("TimeFormat=", &value) && (found = Lookup(value, {"HHMMSS", "HHMM", "HH"}, 0)) >= 0) {
    field[kTimeFormat] = static_cast<uint8_t>(found);
  }
  if (keys.Get("TimeZone=", &value) && (found = Lookup(value, {"NEVER", "SOMETIMES", "ALWAYS"}, 0)) >= 0) {
    field[kTimeZone] = static_cast<uint8_t>(found);
  }
  if (keys.Get("TimeDateDisplay=", &value) &&
      (found = Lookup(value, {"DATE", "TIME", "Date&Time", "CDATE&TIME"}, 0)) >= 0) {
    field[kDateTimeParts] = static_cast<uint8_t>(found);
  }
  // Yes sets, No clears the bit in the input flags.
  const struct {
    const char *key;
    uint32_t bits;
  } kInput[] = {{"Input4DigitYear=", 0x8001}, {"InputAlphaMonth=", 0x8002}};
  for (const auto &entry : kInput) {
    const int yes = keys.YesNo(entry.key);
    if (yes < 0) continue;
    *formatKeys = true;
    if (yes == 1) {
      format[kDateTimePresent] = 1;
      SetBit32(format, kInputFlags, entry.bits, true);
    } else {
      SetBit32(format, kInputFlags, entry.bits & 0x7FFF, false);
    }
  }
  struct ByteKey {
    const char *key;
    size_t offset;
    std::initializer_list<const char *> names;
  };
  // The month and day formats have no byte of their own in the format
  // record; they only mark the date and time formats as present.
  const ByteKey kBytes[] = {
      {"DTYearFormat=", kYearFormat, {"YY", "YYYY", "GE", "GEE", "GGE", "GGEE", "GGGE", "GGGEE"}},
      {"DTDayOfWeekFormat=", kDayOfWeek, {"WWW", "WWWW", "WWWP", "WWWWP"}},
      {"DTDateDisplay=", kDateDisplay, {"ALL", "YM", "WMD", "W", "M", "MD", "MDY", "D", "Y"}},
      {"DTTimeDisplay=", kTimeDisplay, {"H", "HM", "HMS", "ALL"}},
  };
  // Lookup base 1 stores the first name as 1: "YY" gives 1, "GGGEE" gives 8; an unknown value
  // leaves the byte as it was.
  for (const ByteKey &entry : kBytes) {
    if (keys.Get(entry.key, &value) && (found = Lookup(value, entry.names, 1)) >= 0) {
      format[entry.offset] = static_cast<uint8_t>(found);
    }
  }
  const int today = keys.YesNo("DTDateToday=");
  // today is 0 or 1 here, so Yes sets 0x01 and No clears it; the same pattern handles 0x08 below.
  if (today >= 0) format[kDateOptions] = static_cast<uint8_t>(today ? format[kDateOptions] | 0x01 : format[kDateOptions] & ~0x01);
  const int hide = keys.YesNo("DTHideCurrentYear=");
  if (hide >= 0) format[kDateOptions] = static_cast<uint8_t>(hide ? format[kDateOptions] | 0x08 : format[kDateOptions] & ~0x08);
  if (keys.Get("Output4DigitYear=", &value)) {
    // Always sets 0x02 and clears 0x04, OtherCentury does the reverse, No clears only 0x02, and
    // any other value changes no bit but still marks the part present.
    if (TextEqualsNoCase(value.c_str(), "Always")) format[kDateOptions] = static_cast<uint8_t>((format[kDateOptions] | 0x02) & ~0x04);
    else if (TextEqualsNoCase(value.c_str(), "OtherCentury")) format[kDateOptions] = static_cast<uint8_t>((format[kDateOptions] | 0x04) & ~0x02);
    else if (TextEqualsNoCase(value.c_str(), "No")) format[kDateOptions] = static_cast<uint8_t>(format[kDateOptions] & ~0x02);
    format[kDateTimePresent] = 1;
    *formatKeys = true;
  }
  // Any of these keys present marks the date and time part present, even with a value that matched
  // no name above.
  for (const char *key : {"DTYearFormat=", "DTMonthFormat=", "DTDayOfWeekFormat=", "DTDayFormat=", "DTDateDisplay=",
                          "DTTimeDisplay=", "DTDateToday=", "DTHideCurrentYear="}) {
    if (keys.Has(key)) {
      format[kDateTimePresent] = 1;
      *formatKeys = true;
    }
  }
}

// Choices split at commas; empty items are skipped.
std::string ChoiceList(const char *text) {
  std::vector<std::string> items;
  std::string current;
  for (const char *at = text; ; ++at) {
    if (*at == ',' || *at == '\0') {
      if (!current.empty()) items.push_back(current);
      current.clear();
      if (*at == '\0') break;
    } else {
      current.push_back(*at);
    }
  }
  std::string part(2 + 2 * items.size(), '\0');
  WriteU16(part.data(), 0, static_cast<uint16_t>(items.size()));
  for (size_t i = 0; i < items.size(); ++i) {
    WriteU16(part.data(), 2 + 2 * i, static_cast<uint16_t>(items[i].size()));
  }
  for (const std::string &item : items) part += item;
  return part;
}

}  // namespace

// *compiled is cleared first, so on any failure it is empty; a successful compile that returns no
// handle, or whose memory cannot be locked, also leaves it empty and returns kOk.
ZarnoStatus CompileFormula(const char *text, uint16_t length, std::string *compiled) {
  compiled->clear();
  NotesHandle handle = 0;
  uint16_t compiledLength = 0;
  NotesStatus error = 0;
  uint16_t line = 0, column = 0, offset = 0, errorLength = 0;
  const NotesStatus status = NotesCompileFormula(nullptr, 0, text, length, &handle, &compiledLength, &error, &line,
                                                 &column, &offset, &errorLength);
  // The handle is freed on failure as well when one was returned.
  if (status != 0) {
    if (handle != 0) NotesFreeMemory(handle);
    return status;
  }
  if (handle == 0) return kOk;
  if (const void *data = NotesLockMemory(handle)) {
    compiled->assign(static_cast<const char *>(data), compiledLength);
    NotesUnlockMemory(handle);
  }
  NotesFreeMemory(handle);
  return kOk;
}

// Allocates and zeroes only slots that are still empty; slots already allocated keep their bytes,
// which is how an existing field's records persist between calls.
ZarnoStatus EnsureFieldBuffers(chunkstate_info *state) {
  for (size_t slot = 0; slot < kEngineCacheSlots; ++slot) {
    if (state->engineCacheAddresses[slot] != nullptr) continue;
    NotesHandle handle = 0;
    void *address = nullptr;
    if (NotesAllocateMemory(0x8000, static_cast<uint32_t>(kEngineCacheBlockSize), &handle) == 0) {
      address = NotesLockMemory(handle);
      if (address == nullptr) NotesFreeMemory(handle);
    }
    // A failure returns at once; slots filled earlier in this loop stay recorded in the state.
    if (address == nullptr) return kStatusNoMemory;
    std::memset(address, 0, kEngineCacheBlockSize);
    state->engineCaches[slot] = handle;
    state->engineCacheAddresses[slot] = address;
  }
  return kOk;
}

}  // namespace corvel

// Edits the five records in place in the cache buffers; an error status returns early and can
// leave some records already changed, while a font parse failure does not stop the work and
// becomes the return value.
ZarnoStatus SetupFieldData(int newField, ZarnoRTItem *item, const char *name, const char *type, const char *kind,
                           const char *defaultFormula, uint16_t defaultLength, const char *translationFormula,
                           uint16_t translationLength, const char *validationFormula, uint16_t validationLength,
                           const char *font, const char *choices, uint16_t choicesFormulaLength,
                           const char *description, const char *properties, const FieldSetupOptions *options,
                           ZarnoRTChunk *chunk) {
  using namespace corvel;
  if (chunk == nullptr || chunk->state == nullptr) return kStatusArgument;
  Status status = EnsureFieldBuffers(chunk->state);
  if (status != kOk) return status;
  uint8_t *field = FieldBuffer(chunk->state, kFieldSlotField);
  uint8_t *flags = FieldBuffer(chunk->state, kFieldSlotFlags);
  uint8_t *format = FieldBuffer(chunk->state, kFieldSlotFormat);
  uint8_t *control = FieldBuffer(chunk->state, kFieldSlotControl);
  uint8_t *attributes = FieldBuffer(chunk->state, kFieldSlotAttributes);
  const Keys keys{properties != nullptr ? properties : ""};
  // Null type and kind become empty text so TypeIs and the type[0] test below can read them.
  if (type == nullptr) type = "";
  if (kind == nullptr) kind = "";

  // The field record's six parts, taken apart to be put together at the end.
  std::string parts[6];
  // For an existing field the six variable parts after the fixed header are split out by their
  // length words; for a new field, or when the buffer holds no CDFIELD, they start empty.
  if (!newField && ReadU16(field, 0) == CDFIELD) {
    size_t at = kFieldFixed;
    const uint16_t length = ReadU16(field, 2);
    for (size_t i = 0; i < 6; ++i) {
      const uint16_t partLength = ReadU16(field, kPartLengths[i]);
      // Example: record length 50 with part lengths 10 and 4 gives ends 46 and 50; a further
      // nonzero length would pass 50 and the record is reported damaged.
      if (at + partLength > length) return kStatusRecordDamaged;
      parts[i].assign(reinterpret_cast<const char *>(field) + at, partLength);
      at += partLength;
    }
  }

  // 1. Single value or list.
  const uint16_t oldType = ReadU16(field, kDataType);
  const int multiple = keys.YesNo("Multiple=");
  // Without Multiple=, an existing field counts as a list when its old type has low byte 0x01 but
  // is not 0x0001: 0x0301 and 0x0501 are lists, 0x0001 (written for rich text) is not.
  const bool list = multiple == 1 || (multiple < 0 && !newField && (oldType & 0x00FF) == 0x0001 && oldType != 0x0001);

  // 2. A new field's records.
  if (newField) {
    // Field, flags and format get zeroed headers and signatures, the latter two with their length
    // words; the field length is written at the end, and control and attributes are only zeroed.
    std::memset(field, 0, kFieldFixed);
    WriteU16(field, 0, CDFIELD);
    std::memset(flags, 0, kFlagsFixed);
    WriteU16(flags, 0, CDFIELDFLAGS);
    WriteU16(flags, 2, kFlagsFixed);
    std::memset(format, 0, kFormatFixed);
    WriteU16(format, 0, CDFIELDFORMAT);
    WriteU16(format, 2, kFormatFixed);
    // The ISOCountry= key later overwrites this word.
    WriteU32(format, kIsoCountry, 840);
    std::memset(control, 0, kControlSize);
    std::memset(attributes, 0, kAttributesFixed);
  }
  std::string osStyle;
  if (keys.Get("OSStyle=", &osStyle)) {
    // Native writes a control record only for a new field; Notes clears the control record for new
    // and existing fields alike.
    if (TextEqualsNoCase(osStyle.c_str(), "Native") && newField) {
      WriteU16(control, 0, CDFIELDCONTROL);
      WriteU16(control, 2, kControlSize);
      WriteU32(control, kControlFlags, kControlNative);
    } else if (TextEqualsNoCase(osStyle.c_str(), "Notes")) {
      std::memset(control, 0, kControlSize);
    }
  }

  // 3. HTML attributes.
  if (properties != nullptr && stristr(properties, "FieldHTML") != nullptr) {
    static const char *const kKeys[6] = {"FieldHTMLID=",    "FieldHTMLClass=", "FieldHTMLStyle=",
                                         "FieldHTMLTitle=", "FieldHTMLOther=", "FieldHTMLName="};
    std::string texts[6];
    // The existing texts are read first so each absent key keeps its old text while present keys
    // replace theirs.
    if (ReadU16(attributes, 0) == CDIDNAME) {
      size_t at = kAttributesFixed;
      const uint16_t length = ReadU16(attributes, 2);
      for (size_t i = 0; i < 6; ++i) {
        const uint16_t textLength = ReadU16(attributes, 4 + 2 * i);
        if (at + textLength > length) return kStatusRecordDamaged;
        texts[i].assign(reinterpret_cast<const char *>(attributes) + at, textLength);
        at += textLength;
      }
    }
    size_t total = kAttributesFixed;
    for (size_t i = 0; i < 6; ++i) {
      keys.Get(kKeys[i], &texts[i]);
      total += texts[i].size();
    }
    // The record plus one byte must stay below kMaxRecordLength; the same rule is applied to the
    // field and flags records.
    if (total + 1 > kMaxRecordLength) return kStatusArgument;
    std::memset(attributes, 0, kAttributesFixed);
    WriteU16(attributes, 0, CDIDNAME);
    WriteU16(attributes, 2, static_cast<uint16_t>(total));
    size_t at = kAttributesFixed;
    for (size_t i = 0; i < 6; ++i) {
      WriteU16(attributes, 4 + 2 * i, static_cast<uint16_t>(texts[i].size()));
      std::memcpy(attributes + at, texts[i].data(), texts[i].size());
      at += texts[i].size();
    }
  }

  // 4. The name.
  if (name != nullptr) parts[kName].assign(name, strnlen(name, kFieldNameLimit));

  // 5. Size keys of the native control.
  std::string value;
  // Runs only when the caller asks for size keys and a control record exists, that is, its
  // signature word is nonzero.
  if (options != nullptr && options->sizeKeys != 0 && ReadU16(control, 0) != 0) {
    SetBit32(flags, kFlags2, 0x80, true);
    if (keys.Get("Width=", &value)) {
      const size_t length = value.size();
      const bool inches = length >= 3 && TextEqualsNoCase(value.substr(length - 2).c_str(), "in");
      const bool percent = !inches && ((length >= 2 && value[length - 1] == '%') || keys.Is("Unit=", "PERCENT") ||
                                       (LeadingWhole(value.c_str()) >= 15 && !keys.Is("Unit=", "INCH")));
      if (percent) {
        WriteU16(control, kControlPercent, static_cast<uint16_t>(LeadingWhole(value.c_str())));
        SetBit16(control, kControlUnit, kPercentUnit, true);
      } else {
        WriteU16(control, kControlWidth, InchesToTwipsWord(LeadingReal(value.c_str())));
        SetBit16(control, kControlUnit, kPercentUnit, false);
      }
    }
    // Both the width and the percent get defaults when below 2, whichever unit was chosen, so
    // switching units later finds a value.
    if (ReadU16(control, kControlWidth) < 2) WriteU16(control, kControlWidth, 1440);
    if (ReadU16(control, kControlPercent) < 2) WriteU16(control, kControlPercent, 100);
    const int dynamic = keys.YesNo("DynamicSize=");
    if (dynamic >= 0) SetBit32(flags, kFlags2, 0x0200, dynamic == 1);
    if (keys.Get("Height=", &value)) WriteU16(control, kControlHeight, InchesToTwipsWord(LeadingReal(value.c_str())));
    if (ReadU16(control, kControlHeight) < 2) WriteU16(control, kControlHeight, 288);
    if (keys.Get("MaxChars=", &value)) WriteU16(control, kControlMaxChars, static_cast<uint16_t>(LeadingWhole(value.c_str())));
    if (keys.Get("MaxLines=", &value)) WriteU16(control, kControlMaxLines, static_cast<uint16_t>(LeadingWhole(value.c_str())));
  }

  // 6. The type.
  bool formatKeys = false;
  bool flagsGiven = false;
  // A single value clears the delimiters word; a list with no delimiters yet gets 0x3006, which
  // step 11 may still replace.
  auto listType = [&](uint16_t listValue, uint16_t single) {
    WriteU16(field, kDataType, list ? listValue : single);
    if (!list) WriteU16(field, kDelimiters, 0);
    else if (ReadU16(field, kDelimiters) == 0) WriteU16(field, kDelimiters, 0x3006);
  };
  auto orFlags = [&](uint16_t bits) { WriteU16(field, kFieldFlags, static_cast<uint16_t>(ReadU16(field, kFieldFlags) | bits)); };
  // Keeps only the bits of the mask in the 16-bit field flags word.
  auto andFlags = [&](uint16_t bits) { WriteU16(field, kFieldFlags, static_cast<uint16_t>(ReadU16(field, kFieldFlags) & bits)); };
  if (TypeIs(type, "Number")) {
    // An existing number field with no Multiple= key keeps its old type code; only Multiple= or a
    // new field rewrites it.
    if (multiple == 1) listType(0x0301, 0x0300);
    else if (multiple == 0 || newField) listType(0x0301, 0x0300);
    NumberKeys(keys, field, format, &formatKeys);
  } else if (TypeIs(type, "Date/Time") || TypeIs(type, "Date") || TypeIs(type, "Time")) {
    listType(0x0401, 0x0400);
    // The control bits are ORed in and never cleared here: 4 for a list, otherwise 1 for
    // TimeStyle=Calendar and 2 for anything else.
    if (list) SetBit32(control, kControlFlags, 4, true);
    else SetBit32(control, kControlFlags, keys.Is("TimeStyle=", "Calendar") ? 1 : 2, true);
    TimeKeys(keys, field, format, &formatKeys);
  } else if (TypeIs(type, "Rich", 4)) {
    // Rich text always gets type 0x0001 with no delimiters, whatever Multiple= says.
    WriteU16(field, kDataType, 0x0001);
    WriteU16(field, kDelimiters, 0);
    orFlags(0x0080);
  } else if (TypeIs(type, "Formula")) {
    WriteU16(field, kDataType, 0x0600);
  } else if (TypeIs(type, "Radio", 5)) {
    WriteU16(field, kDataType, 0x0500);
    orFlags(0x8280);
  } else if (TypeIs(type, "Check", 5)) {
    WriteU16(field, kDataType, 0x0501);
    orFlags(0x4280);
  } else if (type[0] != '\0') {
    listType(0x0501, 0x0500);
    // ORs into the byte at kFieldFlags, then masks the whole word, so the mask is applied after
    // the new bits are added.
    auto fieldLow = [&](uint8_t orBits, uint16_t andBits) {
      field[kFieldFlags] |= orBits;
      andFlags(andBits);
    };
    if (TypeIs(type, "Text")) {
      orFlags(0x0080);
      const int multi = keys.YesNo("MultiLine=");
      if (multi >= 0) SetBit32(control, kControlFlags, 1, multi == 1);
      const int scroll = keys.YesNo("VertScroll=");
      if (scroll >= 0) SetBit32(control, kControlFlags, 2, scroll == 1);
    } else if (TypeIs(type, "Names")) {
      fieldLow(0x84, 0x3DEE);
      SetBit32(flags, kFlags2, 0x20, false);
    } else if (TypeIs(type, "Author", 6)) {
      fieldLow(0x85, 0x3DEF);
      SetBit32(flags, kFlags1, 0x80040000, true);
      SetBit32(flags, kFlags2, 0x20, false);
      flagsGiven = true;
    } else if (TypeIs(type, "Reader", 6)) {
      fieldLow(0x94, 0x3DFE);
      SetBit32(flags, kFlags1, 0x80040000, true);
      SetBit32(flags, kFlags2, 0x20, false);
      flagsGiven = true;
    } else if (TypeIs(type, "Listbox")) {
      orFlags(0x0280);
      // One write sets 0x80040000 and clears 0x40000000; the Combo branch sets 0x40040000 and
      // clears 0x80000000 and 0x00010000.
      WriteU32(flags, kFlags1, (ReadU32(flags, kFlags1) | 0x80040000) & 0xBFFFFFFF);
      SetBit32(flags, kFlags2, 0x20, false);
      SetBit32(control, kControlFlags, 2, true);
      flagsGiven = true;
    } else if (TypeIs(type, "Combo", 5)) {
      orFlags(0xC280);
      WriteU32(flags, kFlags1, (ReadU32(flags, kFlags1) | 0x40040000) & 0x7FFEFFFF);
      SetBit32(flags, kFlags2, 0x20, false);
      SetBit32(control, kControlFlags, 1, true);
      flagsGiven = true;
    } else if (TypeIs(type, "Password")) {
      orFlags(0x2080);
      SetBit32(flags, kFlags1, 0x80040000, true);
      SetBit32(flags, kFlags2, 0x20, true);
      SetBit32(control, kControlFlags, 4, true);
      flagsGiven = true;
    } else if (TypeIs(type, "Dialog", 6) || TypeIs(type, "Keyword", 7)) {
      orFlags(0x0280);
      // Clears the whole first flags word, bits kept from an existing field included; this branch
      // does not set flagsGiven, so it does not stamp the flags signature.
      WriteU32(flags, kFlags1, 0);
    }
  }

  // 7. The kind.
  if (TypeIs(kind, "Computed when", 13)) {
    andFlags(0xFEF5);
  } else if (TypeIs(kind, "Computed for", 12)) {
    orFlags(0x0100);
    andFlags(0xFFF5);
  } else if (TypeIs(kind, "Computed")) {
    orFlags(0x0108);
    andFlags(0xFFFD);
  } else {
    field[kFieldFlags] |= 0x8A;
  }

  // 8. Formulas.
  const struct {
    const char *text;
    uint16_t length;
    Part part;
  } kFormulas[] = {{defaultFormula, defaultLength, kDefault},
                   {translationFormula, translationLength, kTranslation},
                   {validationFormula, validationLength, kValidation}};
  for (const auto &formula : kFormulas) {
    // A null or empty formula keeps the existing compiled part; the first compile error ends the
    // call.
    if (formula.text == nullptr || formula.length == 0) continue;
    status = CompileFormula(formula.text, formula.length, &parts[formula.part]);
    if (status != kOk) return status;
  }

  // 9. Font and description.
  Status fontStatus = kOk;
  // Fonts are applied only to an existing field, and only the first override and mask are used;
  // the returned colour and effects are discarded.
  if (!newField && font != nullptr && font[0] != '\0') {
    FontOverride overrides[2];
    FontOverrideMask masks[2];
    // A parse failure is kept in fontStatus and returned at the end unless step 12 compiles a
    // ComputedHTML formula.
    fontStatus = ParseFontString(font, nullptr, item, overrides, masks);
    if (fontStatus == kOk) {
      uint32_t rgb = 0;
      uint16_t effects = 0;
      ApplyFontOverride(field + kFontId, &rgb, &effects, &overrides[0], &masks[0]);
    }
  }
  // A null description keeps the old description part.
  if (description != nullptr) parts[kDescription] = description;

  // 10. Choices.
  if ((ReadU16(field, kFieldFlags) & 0x0200) != 0 && choices != nullptr) {
    if (keys.Is("ChoiceStyle=", "FORMULA")) {
      std::string compiled;
      // A zero choicesFormulaLength means the choices are measured as text, up to 0xFFFF bytes.
      status = CompileFormula(choices, choicesFormulaLength != 0 ? choicesFormulaLength
                                                          : static_cast<uint16_t>(strnlen(choices, 0xFFFF)),
                       &compiled);
      if (status != kOk) return status;
      // Formula choices are stored as two zero bytes followed by the compiled formula.
      parts[kChoices] = std::string(2, '\0') + compiled;
    } else if (keys.Is("ChoiceStyle=", "LIST")) {
      parts[kChoices] = ChoiceList(choices);
    }
  }
  if (keys.Get("NumberKeywordColumns=", &value)) {
    int32_t columns = LeadingWhole(value.c_str());
    // Replaces the three bits at 25–27 with columns minus one: 1 gives 0, 3 gives 2 << 25, 9 or
    // more is held at 7 << 25, and 0 or a negative value gives 0.
    const uint32_t bits = static_cast<uint32_t>(columns <= 0 ? 0 : std::min(columns - 1, 7)) << 25;
    WriteU32(flags, kFlags1, (ReadU32(flags, kFlags1) & ~(7u << 25)) | bits);
  }
  if (keys.Get("KeywordBorder=", &value)) {
    // Every value clears 0x1C first; only Single and None add a bit, other values leave just the
    // clearing.
    uint32_t word = ReadU32(flags, kFlags1) & ~0x1C;
    if (TextEqualsNoCase(value.c_str(), "Single")) word |= 0x10000000;
    if (TextEqualsNoCase(value.c_str(), "None")) word |= 0x20000000;
    WriteU32(flags, kFlags1, word);
  }

  // 11. Yes/no keys.
  const struct {
    const char *key;
    size_t offset;  // 0: the field flags
    uint32_t bits;
    bool marksFlags;
  } kSwitches[] = {
      {"HideDelimiters=", kFlags2, 0x04, true},       {"RefreshFields=", kFlags1, 0x20000, true},
      {"RefreshChoices=", kFlags2, 0x01, true},       {"DisplayEntryHelper=", kFlags1, 0x40000, true},
      {"LookupNamesByChar=", kFlags1, 0x10000, true}, {"UseApplet=", kFlags2, 0x40, false},
      {"DefaultField=", kFlags1, 0x100000, false},    {"ChoicesNotInList=", 0, 0xC000, false},
      {"RestrictToEditor=", 0, 0x0400, false},        {"SignField=", 0, 0x1000, false},
      {"EncryptField=", 0, 0x2000, false},
  };
  for (const auto &entry : kSwitches) {
    const int yes = keys.YesNo(entry.key);
    if (yes < 0) continue;
    if (entry.offset == 0) {
      // ChoicesNotInList= sets or clears both 0xC000 bits together.
      SetBit16(field, kFieldFlags, static_cast<uint16_t>(entry.bits), yes == 1);
    } else {
      SetBit32(flags, entry.offset, entry.bits, yes == 1);
    }
    if (entry.marksFlags) flagsGiven = true;
  }
  if (keys.Get("TabOrder=", &value)) WriteU16(field, kTabOrder, static_cast<uint16_t>(LeadingWhole(value.c_str())));
  const bool inputGiven = keys.Has("InputDelimiters=");
  const bool displayGiven = keys.Has("DisplayDelimiter=");
  // Either delimiter key clears the whole word before it is rebuilt, dropping the default written
  // by listType.
  if (inputGiven || displayGiven) WriteU16(field, kDelimiters, 0);
  static const char *const kDelimiterWords[] = {"SPACE", "COMMA", "SEMICOLON", "NEWLINE", "BLANKLINE"};
  // One low bit per word found anywhere in the value, ignoring case: "comma;newline" gives 0x02 |
  // 0x08 = 0x0A; skipped when Multiple=No but read when Multiple= is absent.
  if (multiple != 0 && keys.Get("InputDelimiters=", &value)) {
    for (size_t i = 0; i < 5; ++i) {
      if (stristr(value.c_str(), kDelimiterWords[i]) != nullptr) SetBit16(field, kDelimiters, 1u << i, true);
    }
  }
  // With Multiple=Yes and no input bit in the low 12 bits, 6 sets the COMMA and SEMICOLON bits.
  if (multiple == 1 && (ReadU16(field, kDelimiters) & 0x0FFF) == 0) WriteU16(field, kDelimiters, 6);
  if (multiple != 0 && keys.Get("DisplayDelimiter=", &value)) {
    WriteU16(field, kDelimiters, ReadU16(field, kDelimiters) & 0x0FFF);
    for (size_t i = 0; i < 5; ++i) {
      if (stristr(value.c_str(), kDelimiterWords[i]) != nullptr) {
        // Each word adds its index plus one in the top four bits and its input bit: "NEWLINE"
        // gives 0x4000 | 0x08 = 0x4008; several words OR their nibbles together.
        SetBit16(field, kDelimiters, static_cast<uint16_t>(((i + 1) << 12) | (1u << i)), true);
      }
    }
  }
  // With Multiple=Yes and no display nibble, 0x3004 picks SEMICOLON (index 2, nibble 3) and its
  // input bit.
  if (multiple == 1 && (ReadU16(field, kDelimiters) & 0xF000) == 0) SetBit16(field, kDelimiters, 0x3004, true);

  // 12. The computed HTML formula of the flags record.
  if (keys.Get("ComputedHTML=", &value)) {
    const uint16_t partA = ReadU16(flags, kFlagsParts[0]);
    const uint16_t partB = ReadU16(flags, kFlagsParts[1]);
    // The formula goes after the fixed part and the two variable parts: a 4-byte length, then the
    // compiled bytes; with both parts 0 and 30 compiled bytes the record length becomes 20 + 4 +
    // 30 = 54.
    const size_t formulaAt = kFlagsFixed + partA + partB;
    if (value.empty()) {
      // An empty value removes the formula by clearing its bit and cutting the record length back
      // to where the formula would start.
      SetBit32(flags, kFlags2, 0x02, false);
      WriteU16(flags, 2, static_cast<uint16_t>(formulaAt));
    } else {
      std::string compiled;
      status = CompileFormula(value.c_str(), static_cast<uint16_t>(value.size()), &compiled);
      if (status != kOk) return status;
      if (formulaAt + 4 + compiled.size() + 1 > kMaxRecordLength) return kStatusArgument;
      WriteU32(flags, formulaAt, static_cast<uint32_t>(compiled.size()));
      std::memcpy(flags + formulaAt + 4, compiled.data(), compiled.size());
      WriteU16(flags, 2, static_cast<uint16_t>(formulaAt + 4 + compiled.size()));
      SetBit32(flags, kFlags2, 0x02, true);
      fontStatus = kOk;
    }
  }

  // 13. Lengths and signatures.
  size_t total = kFieldFixed;
  // The parts are written back in enum order after the fixed header, each length word rewritten,
  // so changing one part moves all parts after it.
  for (const std::string &part : parts) total += part.size();
  if (total + 1 > kMaxRecordLength) return kStatusArgument;
  size_t at = kFieldFixed;
  for (size_t i = 0; i < 6; ++i) {
    WriteU16(field, kPartLengths[i], static_cast<uint16_t>(parts[i].size()));
    std::memcpy(field + at, parts[i].data(), parts[i].size());
    at += parts[i].size();
  }
  WriteU16(field, 0, CDFIELD);
  WriteU16(field, 2, static_cast<uint16_t>(total));
  // The flags record is stamped only when a key marked it, and its length is raised to at least
  // the fixed size.
  if (flagsGiven) {
    WriteU16(flags, 0, CDFIELDFLAGS);
    if (ReadU16(flags, 2) < kFlagsFixed) WriteU16(flags, 2, kFlagsFixed);
  }
  if (formatKeys) {
    WriteU16(format, 0, CDFIELDFORMAT);
    // The length is recomputed only when the stored length word is above 1; it is the fixed size
    // plus the four word lengths and four byte lengths, for example 80 + 4 + 2 = 86, held below
    // kMaxRecordLength.
    if (ReadU16(format, 2) > 1) {
      size_t length = kFormatFixed;
      for (size_t offset : kFormatWordParts) length += ReadU16(format, offset);
      for (size_t offset : kFormatByteParts) length += format[offset];
      WriteU16(format, 2, static_cast<uint16_t>(std::min<size_t>(length, kMaxRecordLength - 1)));
    }
  }
  // Reaching here means every other step succeeded, so only a font parse failure can make this
  // non-kOk.
  return fontStatus;
}
