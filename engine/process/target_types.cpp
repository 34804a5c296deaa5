// Target type names and the recognition row of each target type.
#include <cstring>

#include "corvel/chunk_tables.h"

// clang-format off
const char *const TargetTypeTable[kTargetTypeCount] = {
    "Everything", "Table", "Hotspot", "Button", "Section", "Row",  // 0-5
    "Column", "File", "Doclink", "Text", "StylizedText", "RawText",  // 6-11
    "Record", "OleObject", "Anchor", "Graphic", "Hyperlink", "ActionHotspot",  // 12-17
    "Popup", "Field", "Event", "Paragraph", "XML", "Subform",  // 18-23
    "ComputedText", "HTML", "XHTML", "HR", "PassthruHTML", "Layer",  // 24-29
    "LayoutRegion", "URLLink", "ImageMap", "GraphicHotspot", "Ignored", "NonBlankText",  // 30-35
    "ParagraphList", "DelimitedHTML",  // 36-37
};
// clang-format on

namespace {

// The hotspot-family types share their signatures and differ by the hotspot
// type, the WORD at byte 4 of the hotspot begin record, and by the hotspot
// flags, the DWORD at byte 6.
constexpr size_t kHotspotTypeOffset = 4;
// The hotspot flags DWORD starts here. The masks below are tested against it by the rows built
// with WithExcludedFlag and WithRequiredFlag.
constexpr size_t kHotspotFlagsOffset = 6;
// Popup excludes this bit and ComputedText requires it. Both list hotspot type 1, so the bit
// separates type-1 hotspots between those two rows.
constexpr uint32_t kHotspotFlagComputedText = 0x40000;
// URLLink requires this bit, while Hyperlink has the same kinds 11 and 32 with no flag condition.
constexpr uint32_t kHotspotFlagURL = 0x1000;

// A kindCount of 0 leaves kindPosition and the kinds at zero, which is how the plain Hotspot row
// is built. Otherwise up to three hotspot type values are listed for the WORD at byte 4. For
// example, Section passes 3, 12, 7, 13.
constexpr TargetSignatureRow HotspotFamily(uint16_t kindCount, uint16_t k0, uint16_t k1, uint16_t k2) {
  TargetSignatureRow row{};
  row.beginSignatures[0] = 0xFFAD;
  row.beginSignatures[1] = 0xFFA9;
  row.beginSignatures[2] = 0xFF7E;
  row.beginSignatures[3] = 0xFF74;
  row.bracketSignatures[0] = 0xFFAD;
  row.bracketSignatures[1] = 0xFFA9;
  row.bracketSignatures[2] = 0xFF7E;
  if (kindCount > 0) row.kindPosition = kHotspotTypeOffset;
  row.kindCount = kindCount;
  row.kinds[0] = k0;
  row.kinds[1] = k1;
  row.kinds[2] = k2;
  row.endSignatures[0] = 0xAE;
  row.endSignatures[1] = 0xAA;
  row.memberSignatures[0] = 0xFFAD;
  row.memberSignatures[1] = 0xFFA9;
  row.memberSignatures[2] = 0xAE;
  row.memberSignatures[3] = 0xAA;
  return row;
}

// Takes the row by value and returns the changed copy, so it can wrap a HotspotFamily call inside
// the constexpr table. Only one excluded mask is set, at the flags offset.
constexpr TargetSignatureRow WithExcludedFlag(TargetSignatureRow row, uint32_t mask) {
  row.excludedPosition = kHotspotFlagsOffset;
  row.excludedCount = 1;
  row.excludedMasks[0] = mask;
  return row;
}

// Same pattern as WithExcludedFlag, but the mask goes into the single required slot at the flags
// offset.
constexpr TargetSignatureRow WithRequiredFlag(TargetSignatureRow row, uint32_t mask) {
  row.requiredPosition = kHotspotFlagsOffset;
  row.requiredCount = 1;
  row.requiredMasks[0] = mask;
  return row;
}

// Zero marks a free slot, so the signature goes into the first zero entry. For Section that is the
// slot after the four filled by HotspotFamily. If no slot is free, the signature is dropped
// without notice.
constexpr TargetSignatureRow WithMember(TargetSignatureRow row, uint16_t signature) {
  for (uint16_t &slot : row.memberSignatures) {
    if (slot == 0) {
      slot = signature;
      break;
    }
  }
  return row;
}

// Text types that begin at text, text effect or right-to-left records.
constexpr TargetSignatureRow TextFamily(const char *initiator, const char *terminator1, const char *terminator2,
                                        uint32_t oneRecord, uint32_t endsBefore) {
  // Begins on four signatures but brackets, ends and collects members on only two. The initiator
  // and terminators are text markers. NonBlankText passes none of them, while HTML, XHTML and
  // DelimitedHTML pass their tags.
  TargetSignatureRow row{};
  row.beginSignatures[0] = 0xFF85;
  row.beginSignatures[1] = 0xFFC3;
  row.beginSignatures[2] = 0xFFE4;
  row.beginSignatures[3] = 0xFFE5;
  row.bracketSignatures[0] = 0xFF85;
  row.bracketSignatures[1] = 0xFFE4;
  row.textInitiator = initiator;
  row.textTerminators[0] = terminator1;
  row.textTerminators[1] = terminator2;
  row.endSignatures[0] = 0xFF85;
  row.endSignatures[1] = 0xFFE4;
  row.memberSignatures[0] = 0xFF85;
  row.memberSignatures[1] = 0xFFE4;
  row.oneRecord = oneRecord;
  row.endsBefore = endsBefore;
  return row;
}

// A type recognised by one signature that begins, brackets, ends and makes up
// its instances.
constexpr TargetSignatureRow SingleSignature(uint16_t signature, uint32_t oneRecord, uint32_t endsBefore) {
  // Anchor and HR pass 1 and 1. ImageMap, GraphicHotspot and Ignored pass 0 and 0.
  TargetSignatureRow row{};
  row.beginSignatures[0] = signature;
  row.bracketSignatures[0] = signature;
  row.endSignatures[0] = signature;
  row.memberSignatures[0] = signature;
  row.oneRecord = oneRecord;
  row.endsBefore = endsBefore;
  return row;
}

// Row passes axis 2 and Column passes 3; otherwise the two rows are identical. The end signatures
// add 0xA5 and 0xD1, which are also the table's end signatures.
constexpr TargetSignatureRow CellRow(uint16_t axis) {
  return TargetSignatureRow{
      .beginSignatures = {0xA4, 0xD0},
      .bracketSignatures = {0xA4, 0xD0},
      .cellAxis = axis,
      .endSignatures = {0xA4, 0xA5, 0xD0, 0xD1},
      .memberSignatures = {0xA4, 0xD0},
      .endsBefore = 1,
  };
}

// Has no bracket signatures, unlike the other rows. Paragraph and ParagraphList share this row. It
// ends at the same cell and table signatures that CellRow ends on.
constexpr TargetSignatureRow ParagraphRow() {
  return TargetSignatureRow{
      .beginSignatures = {0x81, 0x83, 0xFF82},
      .endSignatures = {0xA5, 0xD1, 0xA4, 0xD0},
      .memberSignatures = {0x81, 0x83, 0xFF82, 0xBC, 0xFFBB},
      .endsBefore = 1,
  };
}

// The members include the cell signatures 0xA4 and 0xD0 together with the end signatures, so the
// cells of a table are members of it.
constexpr TargetSignatureRow kTableRow{
    .beginSignatures = {0xA3, 0xFFFB, 0xCF},
    .bracketSignatures = {0xA3, 0xFFFB, 0xCF},
    .endSignatures = {0xA5, 0xD1},
    .memberSignatures = {0xA3, 0xA5, 0xA4, 0xFFFB, 0xCF, 0xD0, 0xD1},
};

// Has no member signatures. Each instance is a single record that begins, brackets and ends on one
// of the two signatures.
constexpr TargetSignatureRow kDoclinkRow{
    .beginSignatures = {0xFF92, 0xFF91},
    .bracketSignatures = {0xFF92, 0xFF91},
    .endSignatures = {0xFF92, 0xFF91},
    .oneRecord = 1,
    .endsBefore = 1,
};

// Text begins at text, text effect and 0xFFE5 records, not at right-to-left
// text (unlike StylizedText).
constexpr TargetSignatureRow kTextRow{
    .beginSignatures = {0xFF85, 0xFFC3, 0xFFE5},
    .bracketSignatures = {0xFF85, 0xFFE4},
    .endSignatures = {0xFF85, 0xFFE4},
    .memberSignatures = {0xFF85, 0xFFE4},
    .oneRecord = 1,
    .endsBefore = 1,
};

// Unlike Text, this row is not oneRecord. Its members also take in the paragraph signatures 0x81,
// 0x83 and 0xFF82 that ParagraphRow begins on.
constexpr TargetSignatureRow kStylizedTextRow{
    .beginSignatures = {0xFF85, 0xFFC3, 0xFFE4, 0xFFE5},
    .bracketSignatures = {0xFF85, 0xFFE4},
    .endSignatures = {0xFF85, 0xFFE4},
    .memberSignatures = {0xFF85, 0x83, 0x81, 0xFF82, 0xFFE4},
    .endsBefore = 1,
};

// Begins only on text and right-to-left records, and never on text effect or 0xFFE5 records.
constexpr TargetSignatureRow kRawTextRow{
    .beginSignatures = {0xFF85, 0xFFE4},
    .bracketSignatures = {0xFF85, 0xFFE4},
    .endSignatures = {0xFF85, 0xFFE4},
    .memberSignatures = {0xFF85, 0xFFE4},
    .oneRecord = 1,
    .endsBefore = 1,
};

// Every record is an instance of Record.
constexpr TargetSignatureRow kRecordRow{.oneRecord = 1};

// Begins and ends on different signatures, and both of them are members.
constexpr TargetSignatureRow kOleObjectRow{
    .beginSignatures = {0xFFA7},
    .bracketSignatures = {0xFFA7},
    .endSignatures = {0xFFA8},
    .memberSignatures = {0xFFA7, 0xFFA8},
};

// Has no member signatures. It ends at another graphic, a text record, 0x81, or a hotspot end
// signature (0xAA or 0xAE).
constexpr TargetSignatureRow kGraphicRow{
    .beginSignatures = {0x99},
    .bracketSignatures = {0x99},
    .endSignatures = {0x99, 0xFF85, 0x81, 0xAA, 0xAE},
    .endsBefore = 1,
};

// Is oneRecord without endsBefore, and its begin, end and member sets hold the same field
// signatures plus 0xFFB0.
constexpr TargetSignatureRow kFieldRow{
    .beginSignatures = {0xFF8A, 0xFFFE, 0xFFF7},
    .bracketSignatures = {0xFF8A, 0xFFF7, 0xFFFE},
    .endSignatures = {0xFF8A, 0xFFB0, 0xFFFE, 0xFFF7},
    .memberSignatures = {0xFF8A, 0xFFB0, 0xFFFE, 0xFFF7},
    .oneRecord = 1,
};

// Its end set includes 0xFFF5, the GraphicHotspot signature, as well as the text signature 0xFF85.
constexpr TargetSignatureRow kEventRow{
    .beginSignatures = {0xFFF9},
    .bracketSignatures = {0xFFF9},
    .endSignatures = {0xDE, 0xFF8A, 0xFFF7, 0xFF85, 0xFFF5},
    .endsBefore = 1,
};

// XML instances also take in the text effect and 0xFFE5 records.
constexpr TargetSignatureRow XmlRow() {
  // Overwrites member slots 0 to 3. TextFamily's 0xFF85 and 0xFFE4 stay in the set, and 0xFFC3 and
  // 0xFFE5 are added to it.
  TargetSignatureRow row = TextFamily("<?xml", "<!-- /xml", "</xml>", 0, 0);
  row.memberSignatures[0] = 0xFF85;
  row.memberSignatures[1] = 0xFFC3;
  row.memberSignatures[2] = 0xFFE4;
  row.memberSignatures[3] = 0xFFE5;
  return row;
}

// Begins and ends on a distinct pair of signatures, both of which are members.
constexpr TargetSignatureRow kPassthruRow{
    .beginSignatures = {0xFFCC},
    .bracketSignatures = {0xFFCC},
    .endSignatures = {0xFFCD},
    .memberSignatures = {0xFFCC, 0xFFCD},
};

// Ends on its own begin signature. The five other members are taken in between.
constexpr TargetSignatureRow kLayerRow{
    .beginSignatures = {0x6C},
    .bracketSignatures = {0x6C},
    .endSignatures = {0x6C},
    .memberSignatures = {0x6C, 0xFF7A, 0x6B, 0x6A, 0x72, 0x63},
};

// Begins and ends on a distinct pair of signatures, both of which are members.
constexpr TargetSignatureRow kLayoutRegionRow{
    .beginSignatures = {0xB7},
    .bracketSignatures = {0xB7},
    .endSignatures = {0xB9},
    .memberSignatures = {0xB7, 0xB9},
};

}  // namespace

// Indexed by target type. It must stay aligned entry for entry with TargetTypeTable and
// TargetPropertyNames. Row 0 is empty.
const TargetSignatureRow TargetSignatureTable[kTargetTypeCount] = {
    TargetSignatureRow{},                             // 0 Everything
    kTableRow,                                        // 1 Table
    HotspotFamily(0, 0, 0, 0),                        // 2 Hotspot
    HotspotFamily(1, 3, 0, 0),                        // 3 Button
    WithMember(HotspotFamily(3, 12, 7, 13), 0xFFAC),  // 4 Section
    CellRow(2),                                       // 5 Row
    CellRow(3),                                       // 6 Column
    HotspotFamily(1, 4, 0, 0),                        // 7 File
    kDoclinkRow,                                      // 8 Doclink
    kTextRow,                                         // 9 Text
    kStylizedTextRow,                                 // 10 StylizedText
    kRawTextRow,                                      // 11 RawText
    kRecordRow,                                       // 12 Record
    kOleObjectRow,                                    // 13 OleObject
    SingleSignature(0xFFCB, 1, 1),                    // 14 Anchor
    kGraphicRow,                                      // 15 Graphic
    HotspotFamily(2, 11, 32, 0),                      // 16 Hyperlink
    HotspotFamily(1, 2, 0, 0),                        // 17 ActionHotspot
    WithExcludedFlag(HotspotFamily(2, 1, 22, 0),
                     kHotspotFlagComputedText),  // 18 Popup
    kFieldRow,                                   // 19 Field
    kEventRow,                                   // 20 Event
    ParagraphRow(),                              // 21 Paragraph
    XmlRow(),                                    // 22 XML
    HotspotFamily(1, 14, 0, 0),                  // 23 Subform
    WithRequiredFlag(HotspotFamily(1, 1, 0, 0),
                     kHotspotFlagComputedText),                // 24 ComputedText
    TextFamily("<html", "</html>", nullptr, 0, 0),             // 25 HTML
    TextFamily("<!DOCTYPE xhtml ", "</html>", nullptr, 0, 0),  // 26 XHTML
    SingleSignature(0xFFC9, 1, 1),                             // 27 HR
    kPassthruRow,                                              // 28 PassthruHTML
    kLayerRow,                                                 // 29 Layer
    kLayoutRegionRow,                                          // 30 LayoutRegion
    WithRequiredFlag(HotspotFamily(2, 11, 32, 0),
                     kHotspotFlagURL),            // 31 URLLink
    SingleSignature(0xFFF4, 0, 0),                // 32 ImageMap
    SingleSignature(0xFFF5, 0, 0),                // 33 GraphicHotspot
    SingleSignature(0x59, 0, 0),                  // 34 Ignored
    TextFamily(nullptr, nullptr, nullptr, 1, 1),  // 35 NonBlankText
    ParagraphRow(),                               // 36 ParagraphList
    TextFamily("<html", ">]", nullptr, 0, 0),     // 37 DelimitedHTML
};

// Everything has no row and gives null, the same as an out-of-range type, so callers treat null as
// "match without signatures".
const TargetSignatureRow *TargetSignaturesOf(uint16_t type) {
  if (type == kTargetEverything || type >= kTargetTypeCount) return nullptr;
  return &TargetSignatureTable[type];
}

// Compares only strlen(entry) characters, so the table entry must be a prefix of the name, and the
// first entry in table order wins. For example, "TABLE1" gives 1. A name shorter than the entry
// mismatches at its terminator. No match gives 0, the same as Everything.
uint16_t LookupTargetType(const char *name) {
  if (name == nullptr) return 0;
  for (uint16_t type = 0; type < kTargetTypeCount; ++type) {
    const char *entry = TargetTypeTable[type];
    if (corvel::AsciiCompareNoCaseN(name, entry, std::strlen(entry)) == 0) return type;
  }
  return 0;
}

// Returns the caller's fallback only for types at or past kTargetTypeCount.
const char *LookupTargetTypeName(uint16_t type, const char *fallback) {
  if (type < kTargetTypeCount) return TargetTypeTable[type];
  return fallback;
}

namespace corvel {

namespace {
// Bytes outside A to Z, including those above 127, compare unchanged.
inline int LowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
}  // namespace

// Returns the difference of the first differing lowered bytes, or 0. It stops at the end of a, and
// if b is longer the result is negative.
int AsciiCompareNoCase(const char *a, const char *b) {
  const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
  for (;; ++x, ++y) {
    int d = LowerAscii(*x) - LowerAscii(*y);
    if (d != 0 || *x == '\0') return d;
  }
}

// Compares at most length bytes and stops early once a ends, which at that point means b ended
// too. It returns 0 when the first length bytes match.
int AsciiCompareNoCaseN(const char *a, const char *b, size_t length) {
  const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
  for (size_t i = 0; i < length; ++i) {
    int d = LowerAscii(x[i]) - LowerAscii(y[i]);
    if (d != 0 || x[i] == '\0') return d;
  }
  return 0;
}

}  // namespace corvel
