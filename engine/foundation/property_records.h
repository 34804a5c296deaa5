// Layouts of the records whose properties are rendered as attribute strings
// and set from property strings: offsets from the record's start (header
// included) and the size of the part a renderer or applier touches.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvel {

// CDPOSITIONING (byte form) of a layer.
struct LayerPositioningLayout {
  static constexpr size_t kScheme = 2;        // BYTE: 0 static, 2 relative, 3 fixed, else absolute
  static constexpr size_t kZIndex = 4;        // DWORD, signed
  static constexpr size_t kTop = 8;           // LengthValue
  static constexpr size_t kLeft = 20;         // LengthValue
  static constexpr size_t kBrowserLeft = 56;  // 64-bit real
  static constexpr size_t kBrowserRight = 64; // 64-bit real
  static constexpr size_t kSize = 72;
};

// CDBOXSIZE (byte form) of a layer.
struct LayerBoxSizeLayout {
  static constexpr size_t kWidth = 2;   // LengthValue
  static constexpr size_t kHeight = 14; // LengthValue
  static constexpr size_t kSize = 26;
};

// Horizontal rule 0xFFC9 (word form).
struct HRuleLayout {
  static constexpr size_t kFlags = 4;           // DWORD
  static constexpr size_t kWidth = 8;           // WORD: twips, or percent with kHRuleFitToWindow
  static constexpr size_t kHeight = 10;         // WORD, twips
  static constexpr size_t kColor = 12;          // WORD palette index, 0xFFFF none
  static constexpr size_t kGradientColor = 14;  // WORD palette index, 0xFFFF none
  static constexpr size_t kSize = 16;
};
constexpr uint32_t kHRuleUseColor = 0x1;
constexpr uint32_t kHRuleUseGradient = 0x2;
constexpr uint32_t kHRuleFitToWindow = 0x4;
constexpr uint32_t kHRuleNoShadow = 0x8;
constexpr uint16_t kNoColorIndex = 0xFFFF;

// The CDTEXTCOLOR that follows a rule, optionally with a gradient colour.
struct RuleColorLayout {
  static constexpr size_t kFlags = 2;
  static constexpr size_t kRed = 4;
  static constexpr size_t kGreen = 5;
  static constexpr size_t kBlue = 6;
  static constexpr size_t kSize = 8;
  static constexpr size_t kGradientFlags = 8;
  static constexpr size_t kGradientRed = 10;
  static constexpr size_t kGradientGreen = 11;
  static constexpr size_t kGradientBlue = 12;
  static constexpr size_t kGradientSize = 14;
};
constexpr uint16_t kRuleColorGradient = 0x0010;

// CDIMAGEMAP 0xFFF4 (word form).
struct ImageMapLayout {
  static constexpr size_t kNameLength = 8;  // WORD
  static constexpr size_t kName = 34;       // no NUL
};

// CDAREAELEMENT 0xFFF5 (word form).
struct AreaElementLayout {
  static constexpr size_t kShape = 8;     // WORD: 1 rectangle, 2 circle, 3 polygon, 4 default
  static constexpr size_t kTabIndex = 10; // WORD
  static constexpr size_t kSize = 12;
};

// CDPRETABLE 0xFFFB (word form).
struct PreTableLayout {
  static constexpr size_t kFlags = 4;             // DWORD
  static constexpr size_t kRowDisplay = 18;       // BYTE
  static constexpr size_t kMinRowHeight = 20;     // WORD, twips
  static constexpr size_t kBodyColor = 24;        // DWORD RGB
  static constexpr size_t kTableColor = 28;       // DWORD RGB
  static constexpr size_t kCellBorderColor = 32;  // colour value: WORD flags, red, green, blue, spare
  static constexpr size_t kNameLength = 38;       // WORD, the zero byte after an odd name included
  static constexpr size_t kName = 44;
  static constexpr size_t kSize = 44;
};
constexpr uint32_t kPreTableFit = 0x0001;
constexpr uint32_t kPreTableDropShadow = 0x0004;
constexpr uint32_t kPreTableProgrammable = 0x0008;
constexpr uint32_t kPreTableCellBorderColor = 0x0020;
constexpr uint32_t kPreTableFitToWindow = 0x0040;
constexpr uint32_t kPreTableTabbedProgrammable = 0x0080;
constexpr uint32_t kPreTableTabLeft = 0x0100;
constexpr uint32_t kPreTableTabBottom = 0x0200;
constexpr uint32_t kPreTableTabRight = 0x0400;

// CDTABLEBEGIN / CDNESTEDTABLEBEGIN: the flags word.
struct TableBeginFlagsLayout {
  static constexpr size_t kFlags = 12;  // WORD
  static constexpr size_t kSize = 14;
};

// CDTABLEDATAEXTENSION 0xFF5C (word form).
struct TableDataExtensionLayout {
  static constexpr size_t kTabsEqual = 12;    // WORD
  static constexpr size_t kTabIndent = 14;    // WORD, twips
  static constexpr size_t kTabFontGate = 40;  // WORD: at least 14 when a tab font follows
  static constexpr size_t kTabFont = 48;      // font id
  static constexpr size_t kTabFontColor = 56; // colour value
  static constexpr size_t kSize = 62;
};
constexpr uint16_t kTabFontPresent = 14;

// CDTIMERINFO (byte form) of a table.
struct TimerInfoLayout {
  static constexpr size_t kInterval = 2;  // DWORD, milliseconds
  static constexpr size_t kSize = 6;
};

// CDALTTEXT 0xFFCA and CDCAPTION 0xFF76 (word form).
struct AltTextLayout {
  static constexpr size_t kLength = 4;  // WORD
  static constexpr size_t kText = 12;
};
struct CaptionLayout {
  static constexpr size_t kLength = 4;  // WORD
  static constexpr size_t kText = 28;
};

// CDIDNAME 0xFF7A / CDCELLIDNAME 0xFF7B (word form): six text lengths, then
// the six texts back to back: id, class, style, title, other, name.
struct IdNameLayout {
  static constexpr size_t kLengths = 4;  // 6 WORDs
  static constexpr size_t kTexts = 26;
  static constexpr size_t kTextCount = 6;
};

// CDBORDER 0xFFFC (word form).
struct BorderLayout {
  static constexpr size_t kStyle = 8;             // WORD
  static constexpr size_t kThicknessTop = 10;     // WORD
  static constexpr size_t kThicknessLeft = 12;
  static constexpr size_t kThicknessBottom = 14;
  static constexpr size_t kThicknessRight = 16;
  static constexpr size_t kFlags = 22;            // WORD
  static constexpr size_t kShadowWidth = 24;      // WORD
  static constexpr size_t kColor = 42;            // colour value
  static constexpr size_t kSize = 58;
};
constexpr uint16_t kBorderDropShadow = 0x0001;

}  // namespace corvel
