// Lengths of layers: automatic, inherited, or a number in one of six units, as
// in CSS. Inside records a LengthValue takes 12 bytes: WORD flags, the amount
// as an IEEE 754 double, BYTE unit, BYTE reserved (0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct LengthValue {
  uint16_t flags = 0;     // kLengthAuto, kLengthInherit
  double amount = 0;
  uint8_t unit = 0;       // kUnit...; a length with a flag set has unit 0
  uint8_t reserved = 0;
};

namespace corvel {

constexpr uint16_t kLengthAuto = 0x0001;
constexpr uint16_t kLengthInherit = 0x0002;

constexpr uint8_t kUnitNone = 0;
constexpr uint8_t kUnitTwips = 1;     // texts in inches are stored times 1,440
constexpr uint8_t kUnitPixels = 2;
constexpr uint8_t kUnitPercent = 3;
constexpr uint8_t kUnitEm = 4;
constexpr uint8_t kUnitEx = 5;
constexpr uint8_t kUnitCh = 6;

constexpr size_t kLengthValueSize = 12;

LengthValue ReadLengthValue(const void *record, size_t offset);
void WriteLengthValue(void *record, size_t offset, const LengthValue &value);

}  // namespace corvel

// Reads a text such as "100px", "1.5in", "50%", "auto" into the value. With
// keepUnit 1 the caller has filled the value with a default unit, which a text
// without a unit keeps; with 0 such a text means pixels. A text that contains
// neither "auto" nor "inherit" clears both flags.
void ParseLengthValue(LengthValue *value, const char *text, uint32_t keepUnit);

// Whether a text is a number with an optional fraction and an optional unit
// (letters, or a percent sign), at most 15 characters: the only text taken
// for an attribute whose value is a size or spacing, which otherwise could
// carry markup or script into a rendered page.
bool IsNumericAttributeValue(const char *text);
// The attribute text name=<quote>value<quote> and a blank, for a value that
// IsNumericAttributeValue takes (hspace and vspace of pictures); empty for
// any other value.
std::string NumericAttributeText(const char *name, const char *value, char quote);

// Appends the value's text ("auto", "inherit", "1.500000in", "12px", "50%",
// "2em", ...) to the text the buffer holds, within its capacity.
void FormatLengthValue(const LengthValue *value, char *buffer, size_t capacity);
