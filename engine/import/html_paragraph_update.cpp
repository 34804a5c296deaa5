/*
 * Edits a paragraph definition record in place from a paragraph update: the update's markers say
 * which fields to take from a template definition, its shifts move margins, and its flag words say
 * which flag bits to add or remove. UpdateImportParagraph works through the margins, then their
 * offset and percent forms, then the plain fields, list flags and record length, and writes all
 * flags at the end. The call also changes the update itself: it sets markers, ORs bits into the
 * flag words, and writes offsets, percents and second flags back into the template. Only the two
 * implied-shift markers are restored before it returns. StandardImportDefinition builds a fresh
 * record with fixed values.
 */
#include "import/html_paragraph_update.h"

#include <cstring>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"

namespace corvel {

namespace {

using L = CDPabDefinitionLayout;

// Markers of a paragraph string.
enum Marker {
  // Indices into u.markers; a nonzero entry means the item was given. UpdateImportParagraph also
  // sets several of them itself, so later sections see them as given.
  kLeft = 0,
  kRight = 1,
  kFirst = 2,
  kAbove = 3,
  kBelow = 4,
  kInterLine = 5,
  kTabs = 6,
  kTabInterval = 7,
  kJustify = 8,
  kFlags = 9,
  kAdd = 10,
  kRemove = 11,
  kLeftRelative = 12,
  kRightRelative = 13,
  kFirstRelative = 14,
  kShiftLeftOffset = 15,
  kShiftRightOffset = 16,
  kShiftLeftPercent = 17,
  kShiftRightPercent = 18,
  kListSet = 19,
  kListClear = 20,
};

// The flag words: flags to add, to remove, second flags to add, to remove,
// third flags to add, to remove.
enum Word { kFlagsAdd = 0, kFlagsRemove = 1, kFlags2Add = 2, kFlags2Remove = 3, kFlags3Add = 4, kFlags3Remove = 5 };

// Bits of the first and second flag words that mark a list; clearing or setting a list kind first
// clears all of them.
constexpr uint16_t kListFlags = 0x1400;
constexpr uint16_t kListFlags2 = 0x3802;

// The list kinds (mask bits of a paragraph string) a definition is of.
uint32_t ListKindsOf(uint16_t f, uint16_t g) {
  // The mask has 0x001 for any list bit in f, plus one bit per exact combination. For example,
  // f=0x0400, g=0 gives 0x003. For f=0x1000, g=0x1802 only the 0x080 test passes, giving 0x081.
  // When f has both 0x0400 and 0x1000, it gives only 0x001.
  bool bullet = (f & 0x0400) && !(f & 0x1000);
  bool numbered = (f & 0x1000) && !(f & 0x0400);
  uint32_t kinds = 0;
  if (f & 0x1400) kinds |= 0x001;
  if (bullet && !(g & 0x3802)) kinds |= 0x002;
  if (numbered && !(g & 0x3802)) kinds |= 0x004;
  if (bullet && (g & 0x0002) && !(g & 0x3800)) kinds |= 0x008;
  if (bullet && (g & 0x0800) && !(g & 0x3002)) kinds |= 0x010;
  if (bullet && (g & 0x1000) && !(g & 0x2802)) kinds |= 0x020;
  if (bullet && (g & 0x2000) && !(g & 0x1802)) kinds |= 0x040;
  if (numbered && (g & 0x1802) == 0x1802 && !(g & 0x2000)) kinds |= 0x080;
  if (numbered && (g & 0x1002) == 0x1002 && !(g & 0x2800)) kinds |= 0x100;
  if (numbered && (g & 0x1800) == 0x1800 && !(g & 0x2002)) kinds |= 0x200;
  if (numbered && (g & 0x0802) == 0x0802 && !(g & 0x3000)) kinds |= 0x400;
  return kinds;
}

struct KindBits {
  uint32_t kind;
  uint16_t f;
  uint16_t g;
};

// The f and g bits that make each list kind; ListKindsOf maps each row back to its own kind. List
// setting takes the first row whose kind is in listSet, so when several kinds are requested, the
// earliest row wins.
constexpr KindBits kKindBits[] = {
    {0x002, 0x0400, 0x0000}, {0x004, 0x1000, 0x0000}, {0x008, 0x0400, 0x0002}, {0x010, 0x0400, 0x0800},
    {0x020, 0x0400, 0x1000}, {0x040, 0x0400, 0x2000}, {0x080, 0x1000, 0x1802}, {0x100, 0x1000, 0x1002},
    {0x200, 0x1000, 0x1800}, {0x400, 0x1000, 0x0802},
};

// SetWord16 keeps only the low 16 bits, so a sum of -360 is stored as 0xFE98 and Signed16 reads it
// back as -360.
uint16_t Word16(const uint8_t *d, size_t offset) { return ReadU16(d, offset); }
void SetWord16(uint8_t *d, size_t offset, int32_t value) { WriteU16(d, offset, static_cast<uint16_t>(value)); }
int32_t Signed16(const uint8_t *d, size_t offset) { return ReadS16(d, offset); }

}  // namespace

// Zeroes kSize bytes and then writes the record type, a stored length of 82 and fixed margin, tab
// and flag values. The seven words from kFlags2 onward are written in table order.
void StandardImportDefinition(uint8_t *d) {
  std::memset(d, 0, L::kSize);
  WriteU16(d, 0, CDPABDEFINITION);
  WriteU16(d, 2, 82);
  WriteU16(d, L::kId, 1);
  WriteU16(d, L::kLeftMargin, 1440);
  WriteU16(d, L::kRightMargin, 0);
  WriteU16(d, L::kFirstLineLeftMargin, 1440);
  WriteU16(d, L::kTabCount, 0);
  WriteU16(d, L::kTabPositions, 720);
  WriteU16(d, L::kFlags, 0x0100);
  static const uint16_t kWords[] = {1172, 1440, 0, 1440, 0, 0, 100};
  for (size_t i = 0; i < 7; ++i) WriteU16(d, L::kFlags2 + 2 * i, kWords[i]);
}

// d is the record to edit. With implied set, given margins are also recorded as template offsets,
// and setting or clearing a list shifts the indent. With expand set, the extension word is forced
// on. Because u is modified, a second call with the same update does not behave like the first.
void UpdateImportParagraph(uint8_t *d, ParagraphUpdate &u, bool implied, bool expand) {
  uint8_t *t = u.templateDefinition;
  int *m = u.markers;
  uint16_t *w = u.words;
  int32_t shiftLeft = u.shifts[0];
  int32_t shiftRight = u.shifts[1];
  int32_t shiftLeftPercent = u.shifts[2];
  int32_t shiftRightPercent = u.shifts[3];

  // Bit 0x0100 is forced on in the first flags; only kFlagsRemove or the flags marker can drop it.
  uint16_t f = static_cast<uint16_t>(Word16(d, L::kFlags) | 0x0100);
  uint16_t g = Word16(d, L::kFlags2);
  uint32_t h = ReadU32(d, L::kFlags3);
  uint32_t extra = ReadU32(d, L::kExtraWord);
  // A local copy of the template's second flags that grows as template offsets are filled in; it
  // is written back to the template at the end.
  uint16_t tg = Word16(t, L::kFlags2);
  bool offsetsUsed = false;
  bool extension = false;

  // Implied list shift: making a paragraph a list indents it by a quarter
  // inch, taking the list away takes the indent back.
  const int savedShiftLeftOffset = m[kShiftLeftOffset];
  // Saved so the shift markers the implied list shift sets last only for this call.
  const int savedShiftLeftPercent = m[kShiftLeftPercent];
  // The shift applies only when no left or first-line value, absolute or relative, was given. It
  // is +1 when a specific list kind is set on a paragraph with no list bits, and -1 when clearing
  // a kind the paragraph has. From zero, shiftLeft becomes ±360 and the percent ±3; a shift the
  // string already gave is left unchanged.
  if (implied && !m[kLeft] && !m[kFirst] && !m[kLeftRelative] && !m[kFirstRelative]) {
    int direction = 0;
    if (m[kListSet] && (u.listSet & 0x7FE) && !(f & kListFlags) && !(g & kListFlags2)) {
      direction = 1;
    } else if (m[kListClear] && (ListKindsOf(f, g) & u.listClear)) {
      direction = -1;
    }
    if (direction != 0) {
      if (!m[kShiftLeftOffset]) {
        m[kShiftLeftOffset] = 1;
        shiftLeft += 360 * direction;
      }
      if (!m[kShiftLeftPercent]) {
        m[kShiftLeftPercent] = 1;
        shiftLeftPercent += 3 * direction;
      }
    }
  }

  // Left margin.
  if (m[kLeft]) {
    // In implied mode, the template's left margin is also copied into its left offset with bit
    // 0x0004 added to tg, so the left-offset section below copies it into d.
    SetWord16(d, L::kLeftMargin, Word16(t, L::kLeftMargin));
    if (implied) {
      if (!m[kFirst]) SetWord16(d, L::kFirstLineLeftMargin, Word16(t, L::kLeftMargin));
      if (!m[kLeftRelative]) {
        m[kLeftRelative] = 1;
        SetWord16(t, L::kLeftMarginOffset, Word16(t, L::kLeftMargin));
        tg |= 0x0004;
        m[kAdd] = m[kRemove] = 1;
        w[kFlags2Add] |= 0x0004;
        w[kFlags2Remove] |= 0x0108;
      }
      if (!m[kFirstRelative] && !m[kFirst]) {
        m[kFirstRelative] = 1;
        SetWord16(t, L::kFirstLineOffset, Word16(t, L::kLeftMargin));
        tg |= 0x0010;
        m[kAdd] = m[kRemove] = 1;
        w[kFlags2Add] |= 0x0010;
        w[kFlags2Remove] |= 0x0220;
      }
    }
  } else if (m[kShiftLeftOffset]) {
    // Read as signed so that negative shifts work, e.g. 1440 + 360 = 1800, or 1440 - 360 = 1080.
    SetWord16(d, L::kLeftMargin, Signed16(d, L::kLeftMargin) + shiftLeft);
    if (implied) {
      m[kRemove] = 1;
      w[kFlags2Remove] |= 0x0300;
    }
  }

  // Right margin.
  if (m[kRight]) {
    SetWord16(d, L::kRightMargin, Word16(t, L::kRightMargin));
    if (implied && !m[kRightRelative]) {
      m[kRightRelative] = 1;
      // A zero template right margin is expressed as 100 percent instead; the add and remove bits
      // of the two forms mirror each other.
      if (Word16(t, L::kRightMargin) != 0) {
        SetWord16(t, L::kRightMarginOffset, Word16(t, L::kRightMargin));
        w[kFlags2Add] |= 0x0040;
        tg |= 0x0040;
        w[kFlags2Remove] |= 0x0080;
      } else {
        SetWord16(t, L::kRightMarginPercent, 100);
        w[kFlags2Add] |= 0x0080;
        tg |= 0x0080;
        w[kFlags2Remove] |= 0x0040;
      }
      m[kAdd] = m[kRemove] = 1;
    }
  } else {
    if (m[kShiftRightOffset]) SetWord16(d, L::kRightMargin, Signed16(d, L::kRightMargin) + shiftRight);
    // Only when g has none of the right-margin kinds 0x04C0. The template percent is set to 100
    // and 0x0480 is scheduled to add.
    if (implied && !m[kRightRelative] && !(g & 0x04C0)) {
      m[kAdd] = m[kRemove] = 1;
      SetWord16(t, L::kRightMarginPercent, 100);
      w[kFlags2Add] |= 0x0480;
      w[kFlags2Remove] |= 0x0040;
    }
  }

  // First-line margin.
  if (m[kFirst]) {
    SetWord16(d, L::kFirstLineLeftMargin, Word16(t, L::kFirstLineLeftMargin));
    if (implied) {
      // When only the first-line margin was given, the left margin follows it, unless a first-line
      // relative value was already set.
      if (!m[kLeft] && !m[kFirstRelative]) SetWord16(d, L::kLeftMargin, Word16(t, L::kFirstLineLeftMargin));
      if (!m[kFirstRelative]) {
        m[kFirstRelative] = 1;
        SetWord16(t, L::kFirstLineOffset, Word16(t, L::kFirstLineLeftMargin));
        tg |= 0x0010;
        m[kAdd] = m[kRemove] = 1;
        w[kFlags2Add] |= 0x0010;
        w[kFlags2Remove] |= 0x0220;
      }
    }
  } else if (m[kShiftLeftOffset]) {
    SetWord16(d, L::kFirstLineLeftMargin, Signed16(d, L::kFirstLineLeftMargin) + shiftLeft);
    if (implied) {
      m[kRemove] = 1;
      w[kFlags2Remove] |= 0x0200;
    }
  }

  // Left offset or percent.
  uint16_t removal = static_cast<uint16_t>(w[kFlags2Remove] | 0x0300);
  // removal is the scheduled removals plus 0x0300 when a left relative value or a left shift
  // applies; otherwise the else branch resets it to the plain scheduled removals.
  if (m[kLeftRelative]) {
    m[kRemove] = 1;
    if (tg & 0x0004) {
      SetWord16(d, L::kLeftMarginOffset, Word16(t, L::kLeftMarginOffset));
      if (implied) {
        if (!m[kFirstRelative] && !m[kFirst]) {
          m[kFirstRelative] = 1;
          SetWord16(t, L::kFirstLineOffset, Word16(t, L::kLeftMarginOffset));
          tg |= 0x0010;
          m[kAdd] = m[kRemove] = 1;
          w[kFlags2Add] |= 0x0010;
          removal |= 0x0020;
        }
        if (!m[kLeft]) SetWord16(d, L::kLeftMargin, Word16(t, L::kLeftMarginOffset));
        if (!m[kFirst] && !m[kLeft]) SetWord16(d, L::kFirstLineLeftMargin, Word16(t, L::kLeftMarginOffset));
      }
      offsetsUsed = true;
    }
    if (tg & 0x0008) {
      SetWord16(d, L::kLeftMarginPercent, Word16(t, L::kLeftMarginPercent));
      if (implied) {
        if (!m[kFirstRelative] && !m[kFirst]) {
          m[kFirstRelative] = 1;
          SetWord16(d, L::kFirstLinePercent, Word16(t, L::kLeftMarginPercent));
          tg |= 0x0020;
          m[kAdd] = m[kRemove] = 1;
          w[kFlags2Add] |= 0x0020;
          removal |= 0x0010;
        }
        // The percent is turned into a margin as percent × 12024 / 100; 50 gives 6012.
        int32_t margin = static_cast<int32_t>(Word16(t, L::kLeftMarginPercent)) * 12024 / 100;
        if (!m[kLeft]) SetWord16(d, L::kLeftMargin, margin);
        if (!m[kFirst] && !m[kLeft]) SetWord16(d, L::kFirstLineLeftMargin, margin);
      }
      offsetsUsed = true;
    }
  } else if (m[kShiftLeftOffset]) {
    m[kRemove] = 1;
    if ((g | tg) & 0x0004) {
      int32_t offset = Word16(d, L::kLeftMarginOffset);
      // A zero offset counts as unset, so the offset starts at 1440 plus the shift (360 gives
      // 1800) and bit 0x0100 is cleared in g.
      if (offset != 0) {
        SetWord16(d, L::kLeftMarginOffset, offset + shiftLeft);
      } else {
        SetWord16(d, L::kLeftMarginOffset, shiftLeft + 1440);
        g &= static_cast<uint16_t>(~0x0100);
      }
    }
    if ((g | tg) & 0x0008) {
      int32_t percent = Word16(d, L::kLeftMarginPercent);
      if (percent != 0) {
        SetWord16(d, L::kLeftMarginPercent, percent + shiftLeftPercent);
      } else {
        // A zero percent starts from 12 plus the percent shift.
        SetWord16(d, L::kLeftMarginPercent, shiftLeftPercent + 12);
        g &= static_cast<uint16_t>(~0x0100);
      }
    }
  } else {
    removal = w[kFlags2Remove];
  }

  // Right offset or percent.
  if (m[kRightRelative]) {
    if (tg & 0x0040) {
      SetWord16(d, L::kRightMarginOffset, Word16(t, L::kRightMarginOffset));
      m[kAdd] = m[kRemove] = 1;
      w[kFlags2Add] |= 0x0040;
      removal |= 0x0080;
      offsetsUsed = true;
    }
    if (tg & 0x0080) {
      // A zero template percent becomes 100 in the template itself before it is copied.
      if (Word16(t, L::kRightMarginPercent) == 0) SetWord16(t, L::kRightMarginPercent, 100);
      SetWord16(d, L::kRightMarginPercent, Word16(t, L::kRightMarginPercent));
      m[kAdd] = m[kRemove] = 1;
      w[kFlags2Add] |= 0x0080;
      removal |= 0x0040;
      offsetsUsed = true;
    }
  } else if (m[kShiftRightOffset]) {
    // The right shift touches only the forms flagged in d's or the template's second flags.
    if ((g | tg) & 0x0040) SetWord16(d, L::kRightMarginOffset, Signed16(d, L::kRightMarginOffset) + shiftRight);
    if ((g | tg) & 0x0080) {
      SetWord16(d, L::kRightMarginPercent, Signed16(d, L::kRightMarginPercent) + shiftRightPercent);
    }
  }

  // First-line offset or percent.
  if (m[kFirstRelative]) {
    // Bit 0x0200 is removed whenever a first-line relative value applies, whether or not the
    // template has an offset or a percent.
    removal |= 0x0200;
    m[kRemove] = 1;
    if (tg & 0x0010) {
      SetWord16(d, L::kFirstLineOffset, Word16(t, L::kFirstLineOffset));
      m[kAdd] = m[kRemove] = 1;
      w[kFlags2Add] |= 0x0010;
      removal |= 0x0020;
      offsetsUsed = true;
    }
    if (tg & 0x0020) {
      SetWord16(d, L::kFirstLinePercent, Word16(t, L::kFirstLinePercent));
      w[kFlags2Add] |= 0x0020;
      removal |= 0x0010;
      offsetsUsed = true;
    }
  } else if (m[kShiftLeftOffset]) {
    removal |= 0x0200;
    m[kRemove] = 1;
    if ((g | tg) & 0x0010) {
      int32_t offset = Word16(d, L::kFirstLineOffset);
      if (offset != 0) {
        SetWord16(d, L::kFirstLineOffset, offset + shiftLeft);
      } else {
        SetWord16(d, L::kFirstLineOffset, shiftLeft + 1440);
        g &= static_cast<uint16_t>(~0x0200);
      }
    }
    if ((g | tg) & 0x0020) {
      int32_t percent = Word16(d, L::kFirstLinePercent);
      if (percent != 0) {
        SetWord16(d, L::kFirstLinePercent, percent + shiftLeftPercent);
      } else {
        SetWord16(d, L::kFirstLinePercent, shiftLeftPercent + 12);
        g &= static_cast<uint16_t>(~0x0200);
      }
    }
  }

  // Plain fields.
  if (m[kAbove]) SetWord16(d, L::kSpacingAbove, Word16(t, L::kSpacingAbove));
  if (m[kBelow]) SetWord16(d, L::kSpacingBelow, Word16(t, L::kSpacingBelow));
  if (m[kInterLine]) SetWord16(d, L::kLineSpacing, Word16(t, L::kLineSpacing));
  if (m[kJustify]) SetWord16(d, L::kJustification, Word16(t, L::kJustification));
  if (m[kTabs]) {
    uint16_t count = Word16(t, L::kTabCount);
    // The tab count is capped at kMaxTabs; the tab-types word is copied whole regardless of the
    // count.
    if (count > L::kMaxTabs) count = static_cast<uint16_t>(L::kMaxTabs);
    SetWord16(d, L::kTabCount, count);
    for (uint16_t i = 0; i < count; ++i) SetWord16(d, L::kTabPositions + 2 * i, Word16(t, L::kTabPositions + 2 * i));
    WriteU32(d, L::kTabTypes, ReadU32(t, L::kTabTypes));
  }
  // Runs after the tabs, so when both markers are set the single interval replaces the copied tab
  // list.
  if (m[kTabInterval]) {
    SetWord16(d, L::kTabPositions, Word16(t, L::kTabPositions));
    SetWord16(d, L::kTabCount, 0);
  }
  // Replaces f and g wholesale with the template's values, discarding the forced 0x0100 in f and
  // the bits cleared from g above.
  if (m[kFlags]) {
    f = Word16(t, L::kFlags);
    g = tg;
  }

  // The order is list clear, then removals, then list set, then additions, so set bits win over
  // removed ones. Kinds are tested on the current f and g, which may have come from the template.
  if (m[kListClear] && (ListKindsOf(f, g) & u.listClear)) {
    f &= static_cast<uint16_t>(~kListFlags);
    g &= static_cast<uint16_t>(~kListFlags2);
  }
  if (m[kRemove]) {
    f &= static_cast<uint16_t>(~w[kFlagsRemove]);
    g &= static_cast<uint16_t>(~removal);
    h &= ~static_cast<uint32_t>(w[kFlags3Remove]);
  }
  if (m[kListSet]) {
    if (u.listSet & 0x7FE) {
      f &= static_cast<uint16_t>(~kListFlags);
      g &= static_cast<uint16_t>(~kListFlags2);
      for (const KindBits &kind : kKindBits) {
        if (u.listSet & kind.kind) {
          f |= kind.f;
          g |= kind.g;
          break;
        }
      }
    } else if (u.listSet & 0x001) {
      f |= 0x0400;
    }
  }

  uint16_t length = Word16(d, 2);
  // expand sets the extension bits; h becomes 4 only for a record still shorter than kSize.
  if (expand) {
    g |= 0x8000;
    extra = 1;
    if (length < L::kSize) h = 4;
    extension = true;
  }
  if (m[kAdd]) {
    f |= w[kFlagsAdd];
    g |= w[kFlags2Add];
    if (w[kFlags3Add] != 0) {
      g |= 0x8000;
      extra |= 1;
      h |= w[kFlags3Add];
      extension = true;
    }
  }
  // Restores the shift markers so the implied shift is not seen as given by later calls with this
  // update.
  if (implied) {
    m[kShiftLeftOffset] = savedShiftLeftOffset;
    m[kShiftLeftPercent] = savedShiftLeftPercent;
  }
  // An extension with nonzero h grows the record to kSize; otherwise, if offsets were used, it
  // grows to 82. A record still shorter than kSize loses the extension bits.
  if (extension && h != 0 && length < L::kSize) {
    length = static_cast<uint16_t>(L::kSize);
    extra |= 1;
    g |= 0x8000;
  } else if (offsetsUsed && length < 82) {
    length = 82;
  }
  if (length < L::kSize) {
    extra &= ~1u;
    g &= static_cast<uint16_t>(~0x8000);
  }

  // All flag changes are made locally and stored only here. tg is stored back into the template so
  // that its added offset bits carry over to later calls.
  WriteU16(d, 2, length);
  WriteU16(d, L::kFlags, f);
  WriteU16(d, L::kFlags2, g);
  WriteU32(d, L::kFlags3, h);
  WriteU32(d, L::kExtraWord, extra);
  WriteU16(t, L::kFlags2, tg);
}

}  // namespace corvel
