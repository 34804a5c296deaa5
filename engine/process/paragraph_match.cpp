// Matching, updating and comparing paragraph definitions.
#include <algorithm>
#include <cstring>

#include "corvel/bytes.h"
#include "corvel/paragraph_definition.h"

using corvel::CDPabDefinitionLayout;
using corvel::ReadU16;
using corvel::ReadU32;
using corvel::WriteU16;
using corvel::WriteU32;

namespace {

using L = CDPabDefinitionLayout;

// Flag bits of the first flags word (offset 62) that make a paragraph a list.
constexpr uint16_t kFlagBullet = 0x0400;
// The two list bits of the first flags; each kind row accepts a definition carrying exactly one of
// them.
constexpr uint16_t kFlagNumbered = 0x1000;
constexpr uint16_t kListFlags = kFlagBullet | kFlagNumbered;
// Second flags word (offset 68): the bits that choose the list's style.
constexpr uint16_t kListStyleFlags2 = 0x3802;
// Extension markers: 0x8000 in the second flags and bit 0x0001 of the extra word; step 16 keeps
// them only on a definition whose stored length reaches kSize.
constexpr uint16_t kFlags2Extended = 0x8000;
constexpr uint32_t kExtraExtended = 0x0001;
// The list kinds that name one style (every kind but "any list").
constexpr uint32_t kStyledKinds = 0x7FE;

// Base for a left or first-line offset that was zero when shifted: a shift of 360 stores 1800.
constexpr uint32_t kDefaultTabTwips = 1440;
// Base for a zero percent when shifted: a shift of 3 stores 15.
constexpr uint32_t kDefaultPercentShift = 12;
// Percent-to-twips factor of step 6: 50 percent gives 50 * 12024 / 100 = 6012 twips.
constexpr uint32_t kPercentTwipsBase = 12024;

// One list kind: the bits its definition carries, and the bits that must be
// absent for the definition to be of this kind.
struct ListKind {
  // The kind's bit in the kinds masks; the table holds 0x002 to 0x400, while 0x001, any list, is
  // handled in code.
  uint32_t bit;
  uint16_t flags;         // first flags: the one list bit of this kind
  uint16_t flags2;        // second flags that must all be present
  uint16_t flags2Absent;  // second flags that must all be absent
  uint16_t setFlags2;     // what setting the kind writes into the second flags
};

// In every row flags2 and flags2Absent together cover all of 0x3802, so for a given list bit a
// definition matches at most one row; setFlags2 equals flags2, so setting a kind makes the
// definition test as that kind. Step 12 picks rows in this order.
constexpr ListKind kListKinds[] = {
    {0x002, kFlagBullet, 0, 0x3802, 0},
    {0x004, kFlagNumbered, 0, 0x3802, 0},
    {0x008, kFlagBullet, 0x0002, 0x3800, 0x0002},
    {0x010, kFlagBullet, 0x0800, 0x3002, 0x0800},
    {0x020, kFlagBullet, 0x1000, 0x2802, 0x1000},
    {0x040, kFlagBullet, 0x2000, 0x1802, 0x2000},
    {0x080, kFlagNumbered, 0x1802, 0x2000, 0x1802},
    {0x100, kFlagNumbered, 0x1002, 0x2800, 0x1002},
    {0x200, kFlagNumbered, 0x1800, 0x2002, 0x1800},
    {0x400, kFlagNumbered, 0x0802, 0x3000, 0x0802},
};

bool OfKind(uint16_t flags, uint16_t flags2, uint32_t kindBit) {
  // Kind 0x001 is any list: either list bit suffices.
  if (kindBit == 0x001) return (flags & kListFlags) != 0;
  for (const ListKind &kind : kListKinds) {
    if (kind.bit != kindBit) continue;
    // The definition carries exactly this one of the two list bits.
    if ((flags & kListFlags) != kind.flags) return false;
    return (flags2 & kind.flags2) == kind.flags2 && (flags2 & kind.flags2Absent) == 0;
  }
  // A bit with no row, or several bits at once, is never a match.
  return false;
}

bool OfAnyKind(uint16_t flags, uint16_t flags2, uint32_t kinds) {
  // Checks the eleven bits from 0x001 to 0x400; higher bits are ignored and an empty mask never
  // matches.
  for (uint32_t bit = 0x001; bit <= 0x400; bit <<= 1) {
    if ((kinds & bit) != 0 && OfKind(flags, flags2, bit)) return true;
  }
  return false;
}

uint16_t U16(const uint8_t *d, size_t offset) { return ReadU16(d, offset); }
// Values above 0xFFFF keep only their low 16 bits.
void Set16(uint8_t *d, size_t offset, uint32_t value) { WriteU16(d, offset, static_cast<uint16_t>(value)); }
// The sum wraps modulo 65536: 200 shifted by -360 stores 65376.
void Add16(uint8_t *d, size_t offset, int32_t amount) {
  WriteU16(d, offset, static_cast<uint16_t>(ReadU16(d, offset) + amount));
}

bool SameTabs(const uint8_t *a, const uint8_t *b) {
  // Both the counts compared and the positions visited are bounded, so slots beyond the count
  // never affect the result.
  const uint16_t count = corvel::BoundedTabCount(a);
  if (count != corvel::BoundedTabCount(b) || ReadU32(a, L::kTabTypes) != ReadU32(b, L::kTabTypes)) return false;
  for (uint16_t i = 0; i < count; ++i) {
    if (U16(a, L::kTabPositions + 2 * i) != U16(b, L::kTabPositions + 2 * i)) return false;
  }
  return true;
}

// Marker 12, 13 or 14: the two form bits equal, and the offset or percent
// that a set bit selects equal as well.
bool SameRelativeMargin(const uint8_t *d, const uint8_t *t, uint16_t offsetBit, uint16_t percentBit,
                        size_t offsetField, size_t percentField) {
  const uint16_t g = U16(d, L::kFlags2);
  const uint16_t mask = offsetBit | percentBit;
  // Form bits must agree before any value is compared; a field whose bit is clear in d is ignored
  // even if the stored numbers differ.
  if ((g & mask) != (U16(t, L::kFlags2) & mask)) return false;
  if ((g & offsetBit) != 0 && U16(d, offsetField) != U16(t, offsetField)) return false;
  if ((g & percentBit) != 0 && U16(d, percentField) != U16(t, percentField)) return false;
  return true;
}

}  // namespace

namespace corvel {

void CopyParagraphDefinition(uint8_t *buffer, const void *record, size_t length) {
  // Zero-filling first means a record shorter than kSize reads as zeros past its end, and a null
  // record yields an all-zero definition.
  std::memset(buffer, 0, CDPabDefinitionLayout::kSize);
  if (record == nullptr) return;
  // Longer records are cut at kSize.
  std::memcpy(buffer, record, std::min(length, CDPabDefinitionLayout::kSize));
}

uint16_t BoundedTabCount(const uint8_t *definition) {
  // Readers of the tab table go through this cap, so a stored count above kMaxTabs never indexes
  // past the table.
  return std::min<uint16_t>(ReadU16(definition, L::kTabCount), static_cast<uint16_t>(L::kMaxTabs));
}

bool ParagraphIsOfKind(const uint8_t *definition, uint32_t kindBit) {
  return OfKind(ReadU16(definition, L::kFlags), ReadU16(definition, L::kFlags2), kindBit);
}

}  // namespace corvel

// Returns 1 only when every field whose switch in m is on agrees between d and t; m is read up to
// index 20. Switches that are off are not checked, so an all-zero m matches anything.
int MatchParagraph(const uint8_t *d, const uint8_t *t, uint32_t wantedKinds, uint32_t excludedKinds,
                   const int *m) {
  if (d == nullptr || t == nullptr || m == nullptr) return 0;
  const uint16_t flags = U16(d, L::kFlags);
  const uint16_t flags2 = U16(d, L::kFlags2);
  if (m[0] && U16(d, L::kLeftMargin) != U16(t, L::kLeftMargin)) return 0;
  if (m[1] && U16(d, L::kRightMargin) != U16(t, L::kRightMargin)) return 0;
  if (m[2] && U16(d, L::kFirstLineLeftMargin) != U16(t, L::kFirstLineLeftMargin)) return 0;
  if (m[12] && !SameRelativeMargin(d, t, 0x0004, 0x0008, L::kLeftMarginOffset, L::kLeftMarginPercent)) return 0;
  if (m[13] && !SameRelativeMargin(d, t, 0x0040, 0x0080, L::kRightMarginOffset, L::kRightMarginPercent)) return 0;
  if (m[14] && !SameRelativeMargin(d, t, 0x0010, 0x0020, L::kFirstLineOffset, L::kFirstLinePercent)) return 0;
  // An empty wantedKinds fails every definition.
  if (m[19] && !OfAnyKind(flags, flags2, wantedKinds)) return 0;
  // Bit 0x001 is dropped from the exclusions, so excluding any list never rejects.
  if (m[20] && OfAnyKind(flags, flags2, excludedKinds & ~0x001u)) return 0;
  if (m[3] && U16(d, L::kSpacingAbove) != U16(t, L::kSpacingAbove)) return 0;
  if (m[4] && U16(d, L::kSpacingBelow) != U16(t, L::kSpacingBelow)) return 0;
  if (m[5] && U16(d, L::kLineSpacing) != U16(t, L::kLineSpacing)) return 0;
  if (m[6] && !SameTabs(d, t)) return 0;
  // Matching the interval also requires d itself to have no tabs; t's count is not checked.
  if (m[7] && (U16(d, L::kTabPositions) != U16(t, L::kTabPositions) || U16(d, L::kTabCount) != 0)) return 0;
  if (m[8] && U16(d, L::kJustification) != U16(t, L::kJustification)) return 0;
  // The first flags word is compared whole; the second flags are not compared here.
  if (m[9] && flags != U16(t, L::kFlags)) return 0;
  return 1;
}

// Applies to d each field of t whose switch in m is on, shifting margins and editing flag words
// along the way. t is changed too: relative-margin fields and its second flags are written, and
// switches 10 to 14 in m can be turned on and stay on. d's extra word and third flags are written
// back whatever its stored length.
ZarnoStatus UpdateParagraph(uint8_t *d, uint8_t *t, uint16_t flagsAdd, uint16_t flagsRemove, uint16_t flags2Add,
                            uint16_t flags2Remove, uint16_t flags3Add, uint16_t flags3Remove, uint32_t listKindsSet,
                            uint32_t listKindsClear, uint32_t shiftLeftOffsetWord, uint32_t shiftRightOffsetWord,
                            uint32_t shiftLeftPercentWord, uint32_t shiftRightPercentWord, int *m, uint32_t implied,
                            uint32_t expand) {
  if (d == nullptr || t == nullptr || m == nullptr) return corvel::kStatusArgument;
  // Working copies of d's flag words and extra word; they are written back only at the end, so the
  // steps between can add and remove bits in any order.
  uint16_t f = U16(d, L::kFlags);
  uint16_t g = U16(d, L::kFlags2);
  uint32_t h = ReadU32(d, L::kFlags3);
  uint32_t extra = ReadU32(d, L::kExtraWord);
  // t's second flags; steps below add form bits to it so later steps see the chosen form, and it
  // is written back to t.
  uint16_t tg = U16(t, L::kFlags2);
  uint16_t add2 = flags2Add;
  uint16_t remove2 = flags2Remove;
  // Shifts arrive as 32-bit words and are read as signed: 0xFFFFFE98 is -360.
  int32_t shiftLeftOffset = static_cast<int32_t>(shiftLeftOffsetWord);
  int32_t shiftRightOffset = static_cast<int32_t>(shiftRightOffsetWord);
  int32_t shiftLeftPercent = static_cast<int32_t>(shiftLeftPercentWord);
  int32_t shiftRightPercent = static_cast<int32_t>(shiftRightPercentWord);
  // usesOffsets marks that a relative margin was written, so step 16 lengthens d to at least
  // kExtraWord; extend marks that the extended fields are in use.
  bool usesOffsets = false;
  bool extend = false;

  // 1.
  f |= 0x0100;

  // 2. Making a paragraph a list indents it by a quarter inch; removing the
  // list takes the indent back.
  const int saved15 = m[15];
  const int saved17 = m[17];
  if (implied) {
    // A definition counts as a list if it has either list bit or any list-style bit.
    const bool isList = (f & kListFlags) != 0 || (g & kListStyleFlags2) != 0;
    const bool marginsGiven = m[0] || m[2] || m[12] || m[14];
    int sign = 0;
    // The indent is added only when a styled kind is set on a non-list and no left or first-line
    // margin is given; setting just 0x001 never indents.
    if (m[19] && (listKindsSet & kStyledKinds) != 0 && !isList && !marginsGiven) {
      sign = 1;
    } else if (m[20] && OfAnyKind(f, g, listKindsClear) && !marginsGiven) {
      sign = -1;
    }
    if (sign != 0) {
      // A caller's own shift wins; the quarter inch (360 twips) and 3 percent fill in only where
      // no shift was asked for.
      if (!m[15]) {
        m[15] = 1;
        shiftLeftOffset = sign * 360;
      }
      if (!m[17]) {
        m[17] = 1;
        shiftLeftPercent = sign * 3;
      }
    }
  }

  // 3. Left margin.
  if (m[0]) {
    Set16(d, L::kLeftMargin, U16(t, L::kLeftMargin));
    if (implied) {
      // The first line follows the new left margin unless it was given too.
      if (!m[2]) Set16(d, L::kFirstLineLeftMargin, U16(t, L::kLeftMargin));
      // The absolute left margin is mirrored into t as an offset with form bit 0x0004 on t, so
      // step 6 copies it; switches 10 and 11 make step 11 clear the percent bit and step 14 add
      // the offset bit.
      if (!m[12]) {
        m[12] = 1;
        Set16(t, L::kLeftMarginOffset, U16(t, L::kLeftMargin));
        tg |= 0x0004;
        m[10] = m[11] = 1;
        add2 |= 0x0004;
        remove2 |= 0x0108;
      }
      if (!m[14] && !m[2]) {
        m[14] = 1;
        Set16(t, L::kFirstLineOffset, U16(t, L::kLeftMargin));
        tg |= 0x0010;
        m[10] = m[11] = 1;
        add2 |= 0x0010;
        remove2 |= 0x0220;
      }
    }
  } else if (m[15]) {
    Add16(d, L::kLeftMargin, shiftLeftOffset);
    if (implied) {
      m[11] = 1;
      remove2 |= 0x0300;
    }
  }

  // 4. Right margin.
  if (m[1]) {
    Set16(d, L::kRightMargin, U16(t, L::kRightMargin));
    if (implied && !m[13]) {
      m[13] = 1;
      // A nonzero right margin becomes an offset of the same twips; zero becomes 100 percent.
      if (U16(t, L::kRightMargin) != 0) {
        Set16(t, L::kRightMarginOffset, U16(t, L::kRightMargin));
        add2 |= 0x0040;
        tg |= 0x0040;
        remove2 |= 0x0080;
      } else {
        Set16(t, L::kRightMarginPercent, 100);
        add2 |= 0x0080;
        tg |= 0x0080;
        remove2 |= 0x0040;
      }
      m[10] = m[11] = 1;
    }
  } else {
    if (m[16]) Add16(d, L::kRightMargin, shiftRightOffset);
    // With none of 0x0040, 0x0080 or 0x0400 on d, an implied update gives the right margin 100
    // percent plus bit 0x0400.
    if (implied && !m[13] && (g & 0x04C0) == 0) {
      m[10] = m[11] = 1;
      Set16(t, L::kRightMarginPercent, 100);
      add2 |= 0x0480;
      remove2 |= 0x0040;
    }
  }

  // 5. First-line margin.
  if (m[2]) {
    Set16(d, L::kFirstLineLeftMargin, U16(t, L::kFirstLineLeftMargin));
    if (implied) {
      // The left margin follows the given first line only when neither it nor a first-line form
      // was given.
      if (!m[0] && !m[14]) Set16(d, L::kLeftMargin, U16(t, L::kFirstLineLeftMargin));
      if (!m[14]) {
        m[14] = 1;
        Set16(t, L::kFirstLineOffset, U16(t, L::kFirstLineLeftMargin));
        tg |= 0x0010;
        m[10] = m[11] = 1;
        add2 |= 0x0010;
        remove2 |= 0x0220;
      }
    }
  } else if (m[15]) {
    Add16(d, L::kFirstLineLeftMargin, shiftLeftOffset);
    if (implied) {
      m[11] = 1;
      remove2 |= 0x0200;
    }
  }

  // 6. Left margin as offset or percent.
  uint16_t removeMask = remove2 | 0x0300;
  if (m[12]) {
    m[11] = 1;
    // Offset and percent are handled separately, so when t has both bits both fields are copied.
    if (tg & 0x0004) {
      Set16(d, L::kLeftMarginOffset, U16(t, L::kLeftMarginOffset));
      if (implied) {
        if (!m[14] && !m[2]) {
          m[14] = 1;
          Set16(t, L::kFirstLineOffset, U16(t, L::kLeftMarginOffset));
          tg |= 0x0010;
          m[10] = m[11] = 1;
          add2 |= 0x0010;
          removeMask |= 0x0020;
        }
        // Absolute margins not given explicitly are derived from the offset.
        if (!m[0]) Set16(d, L::kLeftMargin, U16(t, L::kLeftMarginOffset));
        if (!m[2] && !m[0]) Set16(d, L::kFirstLineLeftMargin, U16(t, L::kLeftMarginOffset));
      }
      usesOffsets = true;
    }
    if (tg & 0x0008) {
      Set16(d, L::kLeftMarginPercent, U16(t, L::kLeftMarginPercent));
      if (implied) {
        if (!m[14] && !m[2]) {
          m[14] = 1;
          Set16(d, L::kFirstLinePercent, U16(t, L::kLeftMarginPercent));
          tg |= 0x0020;
          m[10] = m[11] = 1;
          add2 |= 0x0020;
          removeMask |= 0x0010;
        }
        // A percent becomes twips for the absolute margins: 25 percent gives 3006.
        const uint32_t twips = static_cast<uint32_t>(U16(t, L::kLeftMarginPercent)) * kPercentTwipsBase / 100;
        if (!m[0]) Set16(d, L::kLeftMargin, twips);
        if (!m[2] && !m[0]) Set16(d, L::kFirstLineLeftMargin, twips);
      }
      usesOffsets = true;
    }
  } else if (m[15]) {
    m[11] = 1;
    // Either d or t having the form bit is enough to shift that field.
    if ((g | tg) & 0x0004) {
      // A zero offset is taken as unset and replaced by the default plus the shift (1440 + 360 =
      // 1800) rather than shifted from zero, and bit 0x0100 is cleared.
      if (U16(d, L::kLeftMarginOffset) != 0) {
        Add16(d, L::kLeftMarginOffset, shiftLeftOffset);
      } else {
        Set16(d, L::kLeftMarginOffset, static_cast<uint32_t>(shiftLeftOffset + static_cast<int32_t>(kDefaultTabTwips)));
        g &= static_cast<uint16_t>(~0x0100);
      }
    }
    if ((g | tg) & 0x0008) {
      if (U16(d, L::kLeftMarginPercent) != 0) {
        Add16(d, L::kLeftMarginPercent, shiftLeftPercent);
      } else {
        Set16(d, L::kLeftMarginPercent,
              static_cast<uint32_t>(shiftLeftPercent + static_cast<int32_t>(kDefaultPercentShift)));
        g &= static_cast<uint16_t>(~0x0100);
      }
    }
  } else {
    removeMask = remove2;
  }

  // 7. Right margin as offset or percent.
  if (m[13]) {
    if (tg & 0x0040) {
      Set16(d, L::kRightMarginOffset, U16(t, L::kRightMarginOffset));
      m[10] = m[11] = 1;
      add2 |= 0x0040;
      removeMask |= 0x0080;
      usesOffsets = true;
    }
    if (tg & 0x0080) {
      // A zero percent in t becomes 100 in both t and d.
      if (U16(t, L::kRightMarginPercent) == 0) Set16(t, L::kRightMarginPercent, 100);
      Set16(d, L::kRightMarginPercent, U16(t, L::kRightMarginPercent));
      m[10] = m[11] = 1;
      add2 |= 0x0080;
      removeMask |= 0x0040;
      usesOffsets = true;
    }
  } else if (m[16]) {
    // Right-side shifts have no zero default: a zero field is moved from zero and wraps when the
    // shift is negative.
    if ((g | tg) & 0x0040) Add16(d, L::kRightMarginOffset, shiftRightOffset);
    if ((g | tg) & 0x0080) Add16(d, L::kRightMarginPercent, shiftRightPercent);
  }

  // 8. First-line margin as offset or percent.
  if (m[14]) {
    removeMask |= 0x0200;
    m[11] = 1;
    if (tg & 0x0010) {
      Set16(d, L::kFirstLineOffset, U16(t, L::kFirstLineOffset));
      m[10] = m[11] = 1;
      add2 |= 0x0010;
      removeMask |= 0x0020;
      usesOffsets = true;
    }
    // This branch does not turn m[10] on, so its add bit lands only if another step did.
    if (tg & 0x0020) {
      Set16(d, L::kFirstLinePercent, U16(t, L::kFirstLinePercent));
      add2 |= 0x0020;
      removeMask |= 0x0010;
      usesOffsets = true;
    }
  } else if (m[15]) {
    removeMask |= 0x0200;
    m[11] = 1;
    if ((g | tg) & 0x0010) {
      // Same zero-as-unset rule as the left margin, clearing bit 0x0200 instead.
      if (U16(d, L::kFirstLineOffset) != 0) {
        Add16(d, L::kFirstLineOffset, shiftLeftOffset);
      } else {
        Set16(d, L::kFirstLineOffset, static_cast<uint32_t>(shiftLeftOffset + static_cast<int32_t>(kDefaultTabTwips)));
        g &= static_cast<uint16_t>(~0x0200);
      }
    }
    if ((g | tg) & 0x0020) {
      if (U16(d, L::kFirstLinePercent) != 0) {
        Add16(d, L::kFirstLinePercent, shiftLeftPercent);
      } else {
        Set16(d, L::kFirstLinePercent,
              static_cast<uint32_t>(shiftLeftPercent + static_cast<int32_t>(kDefaultPercentShift)));
        g &= static_cast<uint16_t>(~0x0200);
      }
    }
  }

  // 9. Plain fields.
  if (m[3]) Set16(d, L::kSpacingAbove, U16(t, L::kSpacingAbove));
  if (m[4]) Set16(d, L::kSpacingBelow, U16(t, L::kSpacingBelow));
  if (m[5]) Set16(d, L::kLineSpacing, U16(t, L::kLineSpacing));
  if (m[8]) Set16(d, L::kJustification, U16(t, L::kJustification));
  if (m[6]) {
    // Positions past the bounded count in d are left as they were; CompareParagraphs ignores them.
    const uint16_t count = corvel::BoundedTabCount(t);
    Set16(d, L::kTabCount, count);
    for (uint16_t i = 0; i < count; ++i) Set16(d, L::kTabPositions + 2 * i, U16(t, L::kTabPositions + 2 * i));
    WriteU32(d, L::kTabTypes, ReadU32(t, L::kTabTypes));
  }
  if (m[7]) {
    // Copying the interval empties the tab list.
    Set16(d, L::kTabPositions, U16(t, L::kTabPositions));
    Set16(d, L::kTabCount, 0);
  }
  if (m[9]) {
    // The flag words are replaced whole from t, keeping form bits added to tg above and losing
    // bits cleared from g earlier.
    f = U16(t, L::kFlags);
    g = tg;
  }

  // 10.
  if (m[20] && OfAnyKind(f, g, listKindsClear)) {
    f &= static_cast<uint16_t>(~kListFlags);
    g &= static_cast<uint16_t>(~kListStyleFlags2);
  }

  // 11.
  if (m[11]) {
    // Removals apply only when m[11] is on, which most margin steps set.
    f &= static_cast<uint16_t>(~flagsRemove);
    g &= static_cast<uint16_t>(~removeMask);
    h &= ~static_cast<uint32_t>(flags3Remove);
  }

  // 12.
  if (m[19]) {
    // Only the first styled kind in table order is set: listKindsSet 0x00C sets the numbered bit
    // with no style bits, ignoring 0x008.
    if (listKindsSet & kStyledKinds) {
      f &= static_cast<uint16_t>(~kListFlags);
      g &= static_cast<uint16_t>(~kListStyleFlags2);
      for (const ListKind &kind : kListKinds) {
        if (listKindsSet & kind.bit) {
          f |= kind.flags;
          g |= kind.setFlags2;
          break;
        }
      }
    } else if (listKindsSet & 0x001) {
      // Setting only any list adds the bullet bit without touching style bits.
      f |= kFlagBullet;
    }
  }

  // Offset 2 holds the definition's stored length.
  uint16_t length = U16(d, 2);
  // 13.
  if (expand) {
    g |= kFlags2Extended;
    extra = 1;
    // h is overwritten with 4 only when d is shorter than kSize, and the extra word is set to
    // exactly 1.
    if (length < L::kSize) h = 4;
    extend = true;
  }

  // 14.
  if (m[10]) {
    f |= flagsAdd;
    g |= add2;
    // A nonzero third-flags addition needs the extended fields, so it marks d extended.
    if (flags3Add != 0) {
      g |= kFlags2Extended;
      extra |= kExtraExtended;
      h |= flags3Add;
      extend = true;
    }
  }

  // 15.
  if (implied) {
    m[15] = saved15;
    m[17] = saved17;
  }

  // 16.
  if (extend && h != 0 && length < L::kSize) {
    length = static_cast<uint16_t>(L::kSize);
    extra |= kExtraExtended;
    g |= kFlags2Extended;
  } else if (usesOffsets && length < L::kExtraWord) {
    length = static_cast<uint16_t>(L::kExtraWord);
  }
  // A definition still shorter than kSize keeps no extension markers, so both are cleared.
  if (length < L::kSize) {
    extra &= ~kExtraExtended;
    g &= static_cast<uint16_t>(~kFlags2Extended);
  }

  Set16(d, 2, length);
  Set16(d, L::kFlags, f);
  Set16(d, L::kFlags2, g);
  WriteU32(d, L::kExtraWord, extra);
  WriteU32(d, L::kFlags3, h);
  // t's second flags, with any form bits added above, are stored back into t.
  Set16(t, L::kFlags2, tg);
  return corvel::kOk;
}

// Returns 1 when both definitions agree in every byte except stored length and id, 0 otherwise or
// on null input; session is unused.
int CompareParagraphs(LSXLsiSession * /*session*/, const uint8_t *first, const uint8_t *second, int sameLength) {
  if (first == nullptr || second == nullptr) return 0;
  const uint16_t firstLength = ReadU16(first, 2);
  const uint16_t secondLength = ReadU16(second, 2);
  // When asked, differing stored lengths fail at once.
  if (sameLength && firstLength != secondLength) return 0;
  uint8_t a[L::kSize];
  uint8_t b[L::kSize];
  // Each copy is zero-padded beyond its stored length, so bytes past the shorter length compare as
  // zeros.
  corvel::CopyParagraphDefinition(a, first, firstLength);
  corvel::CopyParagraphDefinition(b, second, secondLength);
  for (uint8_t *copy : {a, b}) {
    WriteU16(copy, 2, 0);
    WriteU16(copy, L::kId, 0);
    // Unused tab slots are zeroed so stale positions beyond the count cause no mismatch.
    for (uint16_t i = corvel::BoundedTabCount(copy); i < L::kMaxTabs; ++i) WriteU16(copy, L::kTabPositions + 2 * i, 0);
  }
  return std::memcmp(a, b, L::kSize) == 0 ? 1 : 0;
}
