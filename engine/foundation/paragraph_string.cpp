/*
 * Parses one or two paragraph property strings into paragraph-definition bytes, flag add and
 * remove masks, list set and clear masks, shift values and per-string markers that record which
 * properties were given. ParseParagraphStrings handles each non-empty string in turn. It first
 * zeroes the first two flag words, then runs ParseKeys for key=value pairs, ParseFlagWords for
 * bare or signed flag words, and ParseListWords. A StringParse carries the text, a shared value
 * buffer, the optional definition and marker array, and the Accumulated masks; its helpers skip
 * any write whose target is null. The add and remove masks start from the caller's values, are
 * shared by both strings and are written back only at the end.
 */
#include "corvel/paragraph_string.h"

#include <cstring>

#include "corvel/bytes.h"
#include "corvel/property_string.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/text_match.h"
#include "format_text.h"

namespace {

using namespace corvel;
using P = CDPabDefinitionLayout;

// The tab-type word has two bits per stop, so only the first 16 stops can
// carry a type; later stops stay left-aligned.
constexpr size_t kTypedTabs = 16;

// Picks the Accumulated slot (0, 1 or 2) and the word written: kFlags, kFlags2, or the 32-bit
// kFlags3.
enum class FlagWord { kFirst, kSecond, kThird };

struct FlagName {
  const char *word;
  FlagWord target;
  uint16_t bit;
  uint16_t partner;  // margin words: the bit of the other word of the pair
};

// Each name is looked for as a whole word in the text. TABLE_FLAGS carries both the KEEP_WITH_NEXT
// and KEEP_TOGETHER bits.
const FlagName kFlagWords[] = {
    {"PAGINATE_BEFORE", FlagWord::kFirst, 0x0001, 0},  {"KEEP_WITH_NEXT", FlagWord::kFirst, 0x0002, 0},
    {"KEEP_TOGETHER", FlagWord::kFirst, 0x0004, 0},    {"TABLE_FLAGS", FlagWord::kFirst, 0x0006, 0},
    {"PROPAGATE", FlagWord::kFirst, 0x0008, 0},        {"HIDE_READ", FlagWord::kFirst, 0x0010, 0},
    {"HIDE_EDIT", FlagWord::kFirst, 0x0020, 0},        {"HIDE_PRINT", FlagWord::kFirst, 0x0040, 0},
    {"DISPLAY_RIGHT", FlagWord::kFirst, 0x0080, 0},    {"HIDE_COPY", FlagWord::kFirst, 0x0200, 0},
    {"HIDE_IF", FlagWord::kFirst, 0x0800, 0},          {"HIDE_PREVIEW_READ", FlagWord::kFirst, 0x2000, 0},
    {"HIDE_PREVIEW_EDIT", FlagWord::kFirst, 0x4000, 0}, {"HIDE_NOTES", FlagWord::kFirst, 0x8000, 0},
    {"HIDE_WEB", FlagWord::kSecond, 0x0001, 0},        {"LM_OFFSET", FlagWord::kSecond, 0x0004, 0x0008},
    {"LM_PERCENT", FlagWord::kSecond, 0x0008, 0x0004}, {"LMF_OFFSET", FlagWord::kSecond, 0x0010, 0x0020},
    {"LMF_PERCENT", FlagWord::kSecond, 0x0020, 0x0010}, {"RM_OFFSET", FlagWord::kSecond, 0x0040, 0x0080},
    {"RM_PERCENT", FlagWord::kSecond, 0x0080, 0x0040}, {"RTL", FlagWord::kSecond, 0x4000, 0},
    {"HIDE_EMBEDDED", FlagWord::kThird, 0x0001, 0},    {"HIDE_MOBILE", FlagWord::kThird, 0x0002, 0},
    {"LAYER_USES_RM", FlagWord::kThird, 0x0004, 0},
};

struct ListWord {
  const char *word;
  uint32_t bit;
};

// LIST_TYPE is handled apart in ParseListWords: it replaces the whole set or clear mask instead of
// adding a bit.
const ListWord kListWords[] = {
    {"LIST_TYPE", kListType},           {"BULLET", kListBullet},
    {"NUMBERED_LIST", kListNumbered},   {"CHECKED_LIST", kListChecked},
    {"CIRCLE_LIST", kListCircle},       {"SQUARE_LIST", kListSquare},
    {"UNCHECKED_LIST", kListUnchecked}, {"LOWER_ALPHA_LIST", kListLowerAlpha},
    {"LOWER_ROMAN_LIST", kListLowerRoman}, {"UPPER_ALPHA_LIST", kListUpperAlpha},
    {"UPPER_ROMAN_LIST", kListUpperRoman},
};

// A relative margin key: the field it sets, its second-flags bit and the
// bit of its partner, and the marker of its margin.
struct MarginKey {
  const char *key;
  const char *otherKey;  // a second spelling, or NULL
  size_t field;
  uint16_t bit;
  uint16_t partner;
  int marker;
  bool percent;
};

// Percent keys read a whole number; offset keys read inches and convert them to twips. The
// first-line keys accept a second spelling.
const MarginKey kMarginKeys[] = {
    {"LEFTMARGINOFFSET=", nullptr, P::kLeftMarginOffset, 0x0004, 0x0008, kGivenLeftMarginRelative, false},
    {"LEFTMARGINPERCENT=", nullptr, P::kLeftMarginPercent, 0x0008, 0x0004, kGivenLeftMarginRelative, true},
    {"FirstLeftMarginOffset=", "FirstLineLeftMarginOffset=", P::kFirstLineOffset, 0x0010, 0x0020,
     kGivenFirstLineRelative, false},
    {"FirstLeftMarginPercent=", "FirstLineLeftMarginPercent=", P::kFirstLinePercent, 0x0020, 0x0010,
     kGivenFirstLineRelative, true},
    {"RightMarginOffset=", nullptr, P::kRightMarginOffset, 0x0040, 0x0080, kGivenRightMarginRelative, false},
    {"RightMarginPercent=", nullptr, P::kRightMarginPercent, 0x0080, 0x0040, kGivenRightMarginRelative, true},
};

// Slots 0 to 2 match the three flag words. One instance is shared by both strings, so their bits
// add up.
struct Accumulated {
  uint16_t add[3] = {};
  uint16_t remove[3] = {};
};

// Get overwrites the one shared value buffer, so each value must be used before the next Get.
struct StringParse {
  const char *text;
  char *value;
  size_t valueSize;
  uint8_t *definition;  // NULL when the caller gave none
  int *markers;         // NULL when the caller gave none
  Accumulated &bits;

  // Returns whether the key was found; the value text is copied, cut to valueSize.
  bool Get(const char *key) { return ExtractProperty(text, key, value, valueSize) != 0; }
  void Mark(int marker) {
    if (markers != nullptr) markers[marker] = 1;
  }
  void SetWord(size_t offset, uint16_t value16) {
    if (definition != nullptr) WriteU16(definition, offset, value16);
  }
  void OrFlag(FlagWord word, uint16_t bit) {
    if (definition == nullptr) return;
    if (word == FlagWord::kThird) {
      // The bit is only 16 bits wide, so only the low half of the 32-bit third word can be set
      // here.
      WriteU32(definition, P::kFlags3, ReadU32(definition, P::kFlags3) | bit);
    } else {
      size_t offset = word == FlagWord::kFirst ? P::kFlags : P::kFlags2;
      WriteU16(definition, offset, static_cast<uint16_t>(ReadU16(definition, offset) | bit));
    }
  }
  void ClearFlag2(uint16_t bit) {
    if (definition != nullptr) {
      WriteU16(definition, P::kFlags2, static_cast<uint16_t>(ReadU16(definition, P::kFlags2) & ~bit));
    }
  }
};

uint16_t SpacingOf(const char *value) {
  // Case-insensitive. Any value other than SINGLE or DOUBLE, including an empty one, gives 1.
  if (TextEqualsNoCase(value, "SINGLE")) return 0;
  if (TextEqualsNoCase(value, "DOUBLE")) return 2;
  return 1;
}

uint16_t JustificationOf(const char *value) {
  // The list index is the stored code: LEFT 0, RIGHT 1, FULL 2, CENTER 3, NONE 4. An unknown name
  // gives 0, the same as LEFT.
  static const char *const kNames[] = {"LEFT", "RIGHT", "FULL", "CENTER", "NONE"};
  for (uint16_t i = 0; i < 5; ++i) {
    if (TextEqualsNoCase(value, kNames[i])) return i;
  }
  return 0;
}

// A quote counts as a separator, so a quoted list such as "L1 R2" is read stop by stop.
bool IsTabSeparator(char c) { return c == ',' || c == ';' || c == '"' || c == ' '; }

// Tabs=: up to kMaxTabs stops, each an optional type letter and a position in
// inches. Returns the number of stops read.
uint16_t ParseTabs(const char *value, uint16_t *positions, uint32_t *types) {
  uint16_t count = 0;
  *types = 0;
  const char *at = value;
  while (count < P::kMaxTabs) {
    while (IsTabSeparator(*at)) ++at;
    if (*at == '\0') break;
    uint32_t type = 0;
    // Type codes are L 0, R 1, D 2 and C 3; without a letter the stop is left-aligned.
    switch (*at) {
      case 'L': case 'l': type = 0; ++at; break;
      case 'R': case 'r': type = 1; ++at; break;
      case 'D': case 'd': type = 2; ++at; break;
      case 'C': case 'c': type = 3; ++at; break;
      default: break;
    }
    // Reading stops at the first token that does not start with a digit or '.'. For example, "1,
    // X2, 3" gives one stop.
    if (!IsDigitByte(*at) && *at != '.') break;
    positions[count] = InchesToTwipsWord(LeadingReal(at));
    // "R1 C2.5" sets bits 0-1 to 1 and bits 2-3 to 3, so types is 0xD. A left stop leaves its two
    // bits clear.
    if (type != 0 && count < kTypedTabs) *types |= type << (2 * count);
    ++count;
    while (*at != '\0' && !IsTabSeparator(*at)) ++at;
  }
  return count;
}

// Shift keys are read only for the first string. Each marker is found by offset from
// kGivenShiftLeftOffset, in kShiftKeys order.
void ParseKeys(StringParse &parse, bool first, uint32_t *shifts[4]) {
  if (first) {
    static const char *const kShiftKeys[] = {"ShiftLeftOffset=", "ShiftRightOffset=", "ShiftLeftPercent=",
                                             "ShiftRightPercent="};
    for (int i = 0; i < 4; ++i) {
      if (!parse.Get(kShiftKeys[i])) continue;
      parse.Mark(kGivenShiftLeftOffset + i);
      // Offsets are inches times 1440, truncated into int32 range and stored as its bit pattern;
      // "ShiftLeftOffset=0.5" gives 720. Percents are whole numbers.
      uint32_t number = i < 2 ? static_cast<uint32_t>(TruncateInto(LeadingReal(parse.value) * 1440.0, INT32_MIN, INT32_MAX))
                              : static_cast<uint32_t>(LeadingWhole(parse.value));
      if (shifts[i] != nullptr) *shifts[i] = number;
    }
  }
  struct LengthKey {
    const char *key;
    size_t field;
    int marker;
  };
  static const LengthKey kMargins[] = {{"LEFTMARGIN=", P::kLeftMargin, kGivenLeftMargin},
                                       {"RIGHTMARGIN=", P::kRightMargin, kGivenRightMargin},
                                       {"LEFTMARGINFIRST=", P::kFirstLineLeftMargin, kGivenFirstLineMargin}};
  for (const LengthKey &margin : kMargins) {
    if (!parse.Get(margin.key)) continue;
    parse.SetWord(margin.field, InchesToTwipsWord(LeadingReal(parse.value)));
    parse.Mark(margin.marker);
  }
  for (const MarginKey &margin : kMarginKeys) {
    // The second spelling is tried only when the first is absent.
    if (!parse.Get(margin.key) && (margin.otherKey == nullptr || !parse.Get(margin.otherKey))) continue;
    uint16_t number = margin.percent ? static_cast<uint16_t>(LeadingWhole(parse.value))
                                     : InchesToTwipsWord(LeadingReal(parse.value));
    // A right-margin percent of 0 is stored as 100.
    if (margin.field == P::kRightMarginPercent && number == 0) number = 100;
    parse.SetWord(margin.field, number);
    // The key's own bit is set and its partner's bit cleared in the definition; the masks record
    // the same, so offset and percent are never both requested for one margin.
    parse.OrFlag(FlagWord::kSecond, margin.bit);
    parse.ClearFlag2(margin.partner);
    parse.bits.add[1] |= margin.bit;
    parse.bits.remove[1] |= margin.partner;
    parse.Mark(kGivenFlagsAdd);
    parse.Mark(kGivenFlagsRemove);
    parse.Mark(margin.marker);
  }
  struct SpacingKey {
    const char *key;
    size_t field;
    int marker;
  };
  static const SpacingKey kSpacings[] = {{"Above=", P::kSpacingAbove, kGivenAbove},
                                         {"Below=", P::kSpacingBelow, kGivenBelow},
                                         {"InterLine=", P::kLineSpacing, kGivenInterLine}};
  for (const SpacingKey &spacing : kSpacings) {
    if (!parse.Get(spacing.key)) continue;
    parse.SetWord(spacing.field, SpacingOf(parse.value));
    parse.Mark(spacing.marker);
  }
  // An interval is written as a tab count of 0, with the interval in the first position slot.
  if (parse.Get("TabInterval=")) {
    parse.SetWord(P::kTabCount, 0);
    parse.SetWord(P::kTabPositions, InchesToTwipsWord(LeadingReal(parse.value)));
    parse.Mark(kGivenTabInterval);
  }
  // Runs after TabInterval=, so when both keys are given the Tabs= count and positions win.
  if (parse.Get("Tabs=")) {
    uint16_t positions[P::kMaxTabs] = {};
    uint32_t types = 0;
    // An empty Tabs= acts as a TabInterval= of 0.
    uint16_t count = parse.value[0] != '\0' ? ParseTabs(parse.value, positions, &types) : 0;
    if (parse.value[0] == '\0') parse.SetWord(P::kTabPositions, 0);
    for (uint16_t i = 0; i < count; ++i) parse.SetWord(P::kTabPositions + 2 * i, positions[i]);
    parse.SetWord(P::kTabCount, count);
    // An empty Tabs= leaves the tab-type word as it was.
    if (parse.value[0] != '\0' && parse.definition != nullptr) WriteU32(parse.definition, P::kTabTypes, types);
    parse.Mark(kGivenTabs);
  }
  if (parse.Get("Justify=")) {
    parse.SetWord(P::kJustification, JustificationOf(parse.value));
    parse.Mark(kGivenJustify);
  }
}

// Only the first whole-word match outside a quoted value is used for each name. The character
// before it decides: '+' adds to the add mask, '-' to the remove mask, and anything else sets the
// bit directly in the definition.
void ParseFlagWords(StringParse &parse) {
  for (const FlagName &flag : kFlagWords) {
    const char *at = ExtractFlag(parse.text, flag.word);
    if (at == nullptr) continue;
    char before = at == parse.text ? '\0' : at[-1];
    int word = static_cast<int>(flag.target);
    if (before == '+') {
      parse.bits.add[word] |= flag.bit;
      parse.Mark(kGivenFlagsAdd);
    } else if (before == '-') {
      parse.bits.remove[word] |= flag.bit;
      parse.Mark(kGivenFlagsRemove);
    } else {
      parse.OrFlag(flag.target, flag.bit);
      parse.Mark(kGivenFlags);
    }
    if (flag.partner != 0) {
      // When a margin word is set or added, its partner bit goes into the remove mask. The remove
      // marker is set even for a '-' word.
      if (before != '-') parse.bits.remove[word] |= flag.partner;
      parse.Mark(kGivenFlagsRemove);
    }
  }
  // Matched as a plain substring rather than through ExtractFlag. It runs after the bare words, so
  // it zeroes any first-word bits they set; the masks are left untouched.
  if (stristr(parse.text, "NO_FLAGS") != nullptr) {
    parse.SetWord(P::kFlags, 0);
    parse.Mark(kGivenFlags);
  }
}

void ParseListWords(StringParse &parse, uint32_t *set, uint32_t *clear) {
  uint32_t setValue = 0;
  uint32_t clearValue = 0;
  // Names are taken in table order. A bare word replaces the set mask, so "BULLET NUMBERED_LIST"
  // leaves only kListNumbered. A '-' LIST_TYPE replaces the clear mask with kListType.
  for (const ListWord &list : kListWords) {
    const char *at = ExtractFlag(parse.text, list.word);
    if (at == nullptr) continue;
    char before = at == parse.text ? '\0' : at[-1];
    if (before == '-') {
      clearValue = list.bit == kListType ? kListType : clearValue | list.bit;
      parse.Mark(kGivenListClear);
    } else {
      if (list.bit == kListType) setValue = kListType;
      else if (before == '+') setValue |= list.bit;
      else setValue = list.bit;
      parse.Mark(kGivenListSet);
    }
  }
  // Each output is written even when no list word was found, in which case it becomes 0.
  if (set != nullptr) *set = setValue;
  if (clear != nullptr) *clear = clearValue;
}

}  // namespace

namespace corvel {

ZarnoStatus ParseParagraphStrings(LSXLsiSession *session, const char *first, const char *second,
                                  _CDPABDEFEXT *definitions, uint16_t *flagsAdd, uint16_t *flagsRemove,
                                  uint16_t *flags2Add, uint16_t *flags2Remove, uint16_t *flags3Add,
                                  uint16_t *flags3Remove, uint32_t *listFlagsSet, uint32_t *listFlagsClear,
                                  uint32_t *shiftLeftOffset, uint32_t *shiftRightOffset, uint32_t *shiftLeftPercent,
                                  uint32_t *shiftRightPercent, ParagraphCriteria *givenMarkers) {
  // A null first string fails with kStatusBadDefinition; every other case returns kOk.
  if (first == nullptr) return kStatusBadDefinition;
  if (givenMarkers != nullptr) {
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < kParagraphMarkerCount; ++j) givenMarkers[i][j] = 0;
    }
  }
  Accumulated bits;
  uint16_t *adds[3] = {flagsAdd, flags2Add, flags3Add};
  uint16_t *removes[3] = {flagsRemove, flags2Remove, flags3Remove};
  for (int i = 0; i < 3; ++i) {
    bits.add[i] = adds[i] != nullptr ? *adds[i] : 0;
    bits.remove[i] = removes[i] != nullptr ? *removes[i] : 0;
  }
  char localValue[kTextAreaSize];
  // With a session, values go into its textArea2 instead of a local buffer.
  char *value = session != nullptr ? session->textArea2 : localValue;
  uint32_t *shifts[4] = {shiftLeftOffset, shiftRightOffset, shiftLeftPercent, shiftRightPercent};
  const char *texts[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    // A null or empty string is skipped, leaving its definition untouched and its markers zero.
    if (texts[i] == nullptr || texts[i][0] == '\0') continue;
    StringParse parse{texts[i],
                      value,
                      kTextAreaSize,
                      definitions != nullptr ? definitions[i].bytes : nullptr,
                      givenMarkers != nullptr ? givenMarkers[i] : nullptr,
                      bits};
    // Only the first two flag words are cleared, so bare words of this string alone decide them;
    // kFlags3 keeps its earlier bits.
    parse.SetWord(P::kFlags, 0);
    parse.SetWord(P::kFlags2, 0);
    ParseKeys(parse, i == 0, shifts);
    ParseFlagWords(parse);
    ParseListWords(parse, listFlagsSet != nullptr ? &listFlagsSet[i] : nullptr,
                   listFlagsClear != nullptr ? &listFlagsClear[i] : nullptr);
  }
  for (int i = 0; i < 3; ++i) {
    if (adds[i] != nullptr) *adds[i] = bits.add[i];
    if (removes[i] != nullptr) *removes[i] = bits.remove[i];
  }
  return kOk;
}

}  // namespace corvel

ZarnoStatus ZarnoRTItem::ParseParagraphString(const char *first, const char *second, _CDPABDEFEXT *definitions,
                                              uint16_t *flagsAdd, uint16_t *flagsRemove, uint16_t *flags2Add,
                                              uint16_t *flags2Remove, uint16_t *flags3Add, uint16_t *flags3Remove,
                                              uint32_t *listFlagsSet, uint32_t *listFlagsClear,
                                              uint32_t *shiftLeftOffset, uint32_t *shiftRightOffset,
                                              uint32_t *shiftLeftPercent, uint32_t *shiftRightPercent,
                                              int (*givenMarkers)[21]) {
  // Passes this item's session, so values are read into its shared text area.
  return corvel::ParseParagraphStrings(session, first, second, definitions, flagsAdd, flagsRemove, flags2Add,
                                       flags2Remove, flags3Add, flags3Remove, listFlagsSet, listFlagsClear,
                                       shiftLeftOffset, shiftRightOffset, shiftLeftPercent, shiftRightPercent,
                                       givenMarkers);
}
