// Composite-data records: their signatures, the three header forms and the
// byte layouts of the records the engine reads and writes.
//
// Every record is a packed little-endian byte layout. Fields are read and
// written with the helpers of bytes.h at the offsets named here; nothing ever
// casts a struct over record bytes. Each layout below is the one definition of
// its record: an offset constant per field and the size of the fixed part.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/bytes.h"

// The 16-bit value under which a record is kept in a CDRecordNode and handed
// to the record writer. Word-form records keep their whole first word
// (0xFFnn), long-form records their first word (0x00nn), byte-form records the
// signature byte alone (0x00nn). A byte-form and a long-form record can
// therefore share a value; the header form is told by the record's own bytes.
enum CDSignature : uint16_t {
  CDCELLDATAFLAGS = 0x57,         // byte: flag words of a header cell
  CDDATAFLAGS = 0x62,             // byte: data flags of a tab or diagonal-tab section
  CDBACKGROUNDPROPERTIES = 0x63,  // byte: background repeat of a layer
  CDBOXSIZE = 0x6A,               // byte: layer width and height
  CDPOSITIONING = 0x6B,           // byte: layer position
  CDLAYER = 0x6C,                 // byte
  CDLAYERCOLOR = 0x72,            // byte: layer background colour
  CDIMAGESEGMENT = 0x7C,          // long: image data segment
  CDIMAGEHEADER = 0x7D,           // long
  CDPARAGRAPH = 0x81,             // byte: paragraph start (2 bytes)
  CDPABREFERENCE = 0x83,          // byte: paragraph definition reference (4 bytes)
  CDBITMAPHEADER = 0x95,          // long: bitmap header of a stored link picture
  CDBITMAPSEGMENT = 0x96,         // long: bitmap data, read only
  CDCOLORTABLE = 0x97,            // long: bitmap colour table, read only
  CDPATTERNTABLE = 0x98,          // long: bitmap pattern table, read only
  CDGRAPHIC = 0x99,               // long: graphic record opening a picture
  CDTABLEBEGIN = 0xA3,            // byte
  CDTABLECELL = 0xA4,             // byte
  CDTABLEEND = 0xA5,              // byte
  CDSTYLENAME = 0xA6,             // byte: paragraph style name (definition id at 6)
  CDPOPUPHOTSPOTEND = 0xAA,       // byte: hotspot end of a CDPOPUPHOTSPOTBEGIN (0xFFA9)
  CDHOTSPOTEND = 0xAE,            // byte: hotspot end of a CDHOTSPOTBEGIN (0xFFAD); every hotspot CDEND carries it
  CDLAYOUT = 0xB7,                // byte: layout region (never inside a table)
  CDPABFORMULAREF = 0xBC,         // byte: paragraph formula reference (ids at 2 and 4)
  CDTRANSPARENCYTABLE = 0xC5,     // long: bitmap transparency table, read only
  CDNESTEDTABLEBEGIN = 0xCF,      // byte
  CDNESTEDTABLECELL = 0xD0,       // byte
  CDNESTEDTABLEEND = 0xD1,        // byte
  CDTEXTCOLOR = 0xD2,             // byte: colour of the preceding text
  CDCELLCOLOR = 0xD3,             // byte: table cell background colour
  CDBEGIN = 0xDD,                 // byte: begin of a bracketed construct
  CDEND = 0xDE,                   // byte: end of a bracketed construct
  CDVALIGN = 0xDF,                // byte: vertical alignment of a picture
  CDHALIGN = 0xE0,                // byte: horizontal alignment of a picture
  CDTIMERINFO = 0xE1,             // byte: row timer of a table
  CDROWHEIGHT = 0xE2,             // byte
  CDBORDERIMAGE = 0xFF5B,         // word: border image of a table (resource layout)
  CDTABLEDATAEXTENSION = 0xFF5C,  // word: tab options of a table
  CDCOMMONACTIONTEXT = 0xFF65,    // word: action text for common JavaScript
  CDCOMMONEVENT = 0xFF66,         // word: event for common JavaScript
  CDSKIPSWITCH = 0xFF68,          // word: paragraph skip switch (flags at 6)
  CDEMBEDREFERENCE = 0xFF71,      // word: embedded view or editor reference (resource layout)
  CDOLDHOTSPOTBEGIN = 0xFF74,     // word: hotspot begin of the older form
  CDCAPTION = 0xFF76,             // word: picture caption
  CDCELLIMAGE = 0xFF78,           // word: background image of a cell or table (resource layout)
  CDIDNAME = 0xFF7A,              // word: HTML id, class, style, title, other and name
  CDCELLIDNAME = 0xFF7B,          // word: the same for a table cell
  CDLINKBEGIN = 0xFF7E,           // word
  CDPABDEFINITION = 0xFF82,       // word: paragraph definition
  CDTEXT = 0xFF85,                // word
  CDFIELD = 0xFF8A,               // word
  CDFONTTABLE = 0xFF8B,           // word: face table of the "$Fonts" item
  CDLINK = 0xFF91,                // word: link by index into the note's link table
  CDDOCLINK = 0xFF92,             // word
  CDOLEBEGIN = 0xFFA7,            // word: OLE object begin
  CDPOPUPHOTSPOTBEGIN = 0xFFA9,   // word: hotspot begin of file hotspots (type 4), popups and mouse-over popups
  CDBUTTON = 0xFFAB,              // word
  CDBAR = 0xFFAC,                 // word: section bar
  CDHOTSPOTBEGIN = 0xFFAD,        // word: hotspot begin of the other types (a file hotspot's is 0xFFA9); the
                                  // signature every hotspot CDBEGIN carries, whichever begin it brackets
  CDFIELDFLAGS = 0xFFB0,          // word
  CDPABHIDE = 0xFFBB,             // word: hide-when formula of a paragraph definition
  CDOLEOBJINFO = 0xFFC1,          // word: OLE object information ("$OLEOBJINFO")
  CDTEXTEFFECT = 0xFFC3,          // word: text effect
  CDSTORAGELINK = 0xFFC4,         // word: stored link of a picture
  CDALTTEXT = 0xFFCA,             // word: alternative text of a picture
  CDANCHOR = 0xFFCB,              // word: named anchor
  CDHTMLBEGIN = 0xFFCC,           // word: pass-through HTML begins
  CDHTMLEND = 0xFFCD,             // word: pass-through HTML ends
  CDACTIONTEXT = 0xFFDC,          // word: action text of an event
  CDROWLABEL = 0xFFE3,            // word: row label or tab label
  CDRTLTEXT = 0xFFE4,             // word: right-to-left text (CDTEXT layout)
  CDEMBEDDEDCONTROL = 0xFFEA,     // word: size and fonts of an embedded element
  CDEMBEDDEDVIEW = 0xFFED,        // word
  CDIMAGEREPEAT = 0xFFEE,         // word: repeat of a background image
  CDTARGETFRAME = 0xFFF2,         // word: target frame of a hotspot
  CDIMAGEMAP = 0xFFF4,            // word
  CDAREAELEMENT = 0xFFF5,         // word: image map area
  CDRESOURCE = 0xFFF6,            // word: link or image target
  CDFIELDCONTROL = 0xFFF7,        // word: native control options of a field
  CDEVENT = 0xFFF9,               // word
  CDPRETABLE = 0xFFFB,            // word: pre-table record
  CDBORDER = 0xFFFC,              // word
  CDFIELDFORMAT = 0xFFFE,         // word: display formats of a field
  CDEMBEDDEDEDITOR = 0xFFFF,      // word
};

namespace corvel {

// The table records in their two forms, the top-level and the nested one.
inline bool IsTableBeginSignature(uint16_t signature) {
  return signature == CDTABLEBEGIN || signature == CDNESTEDTABLEBEGIN;
}
inline bool IsTableCellSignature(uint16_t signature) {
  return signature == CDTABLECELL || signature == CDNESTEDTABLECELL;
}
inline bool IsTableEndSignature(uint16_t signature) {
  return signature == CDTABLEEND || signature == CDNESTEDTABLEEND;
}

// ---- Sizes -------------------------------------------------------------

// The platform keeps at most 65,535 bytes in one item value, the 16-bit data
// type word included.
constexpr size_t kItemValueLimit = 65535;
constexpr size_t kTypeWordSize = 2;

// The one record-size limit of the engine: the longest record that still fits
// into a single item value together with the type word and the pad byte that
// keeps the next record on an even offset. Every record that is read,
// converted, written or saved is at most this long, so anything the engine
// accepts can be stored again.
constexpr uint32_t kMaxRecordLength = static_cast<uint32_t>((kItemValueLimit - kTypeWordSize) / 2 * 2);  // 65,532

// A buffer that must hold any single record (conversion and copy blocks).
constexpr size_t kRecordBufferSize = kMaxRecordLength;

// Inside an item value every record starts on an even offset.
constexpr size_t PaddedRecordLength(size_t length) { return length + (length & 1); }

// ---- Header forms ----------------------------------------------------

// The high byte of a record's first word selects its header form; the length
// always counts the whole record, header included.
enum class CDHeaderForm : uint8_t {
  kByte,  // BYTE signature, BYTE length (high byte of the first word: 0x01-0xFE)
  kWord,  // WORD 0xFFnn, WORD length
  kLong,  // WORD 0x00nn, DWORD length
};

constexpr size_t kByteHeaderSize = 2;
constexpr size_t kWordHeaderSize = 4;
constexpr size_t kLongHeaderSize = 6;
// A byte-form length byte of 0x00 or 0xFF would read back as another form.
constexpr uint32_t kMaxByteFormLength = 0xFE;
constexpr uint32_t kMaxWordFormLength = 0xFFFF;

struct CDRecordHeader {
  uint16_t signature = 0;  // the kept CDSignature
  uint32_t length = 0;     // whole record, header included
  CDHeaderForm form = CDHeaderForm::kByte;
  uint8_t size = 0;        // bytes of the header itself
};

inline CDHeaderForm HeaderFormOfFirstWord(uint16_t firstWord) {
  switch (firstWord >> 8) {
    case 0x00:
      return CDHeaderForm::kLong;
    case 0xFF:
      return CDHeaderForm::kWord;
    default:
      return CDHeaderForm::kByte;
  }
}

inline size_t HeaderSizeOf(CDHeaderForm form) {
  switch (form) {
    case CDHeaderForm::kLong:
      return kLongHeaderSize;
    case CDHeaderForm::kWord:
      return kWordHeaderSize;
    case CDHeaderForm::kByte:
      break;
  }
  return kByteHeaderSize;
}

// Reads the header at `record`, of which `available` bytes may be read.
// False when those bytes do not hold the whole header. The signature and
// length are returned as stored, zero included: judging them is the caller's.
// Inline: every walk over records reads each record's header.
inline bool ReadCDHeader(const void *record, size_t available, CDRecordHeader *header) {
  if (record == nullptr || header == nullptr || available < kByteHeaderSize) return false;
  const uint16_t first = ReadU16(record, 0);
  const CDHeaderForm form = HeaderFormOfFirstWord(first);
  const size_t size = HeaderSizeOf(form);
  if (available < size) return false;
  header->form = form;
  header->size = static_cast<uint8_t>(size);
  switch (form) {
    case CDHeaderForm::kLong:
      header->signature = first;
      header->length = ReadU32(record, 2);
      break;
    case CDHeaderForm::kWord:
      header->signature = first;
      header->length = ReadU16(record, 2);
      break;
    case CDHeaderForm::kByte:
      header->signature = static_cast<uint16_t>(first & 0xFF);
      header->length = first >> 8;
      break;
  }
  return true;
}


// Writes a header of the given form. Returns the header size, or 0 (nothing
// written) when the signature or the length cannot be expressed in that form.
size_t WriteCDHeader(void *record, CDHeaderForm form, uint16_t signature, uint32_t length);

// Rewrites the length of an existing record in its own header form. False
// (nothing changed) when the new length does not fit that form.
bool SetCDRecordLength(void *record, size_t available, uint32_t length);

// ---- Layouts ---------------------------------------------------------
// Offsets in bytes from the record's start; kSize is the fixed part.

// CDTEXT (word form) and CDRTLTEXT: a font id then the text, no NUL.
struct CDTextLayout {
  static constexpr size_t kFontId = 4;  // 4 bytes: face, attribute bits, colour index, point size
  static constexpr size_t kText = 8;
  static constexpr size_t kSize = 8;
};

// Font id bytes, relative to the font id.
struct FontIdLayout {
  static constexpr size_t kFace = 0;
  static constexpr size_t kAttributes = 1;  // 0x01 bold, 0x02 italic, 0x04 underline, 0x08 strike,
                                            // 0x10 superscript, 0x20 subscript, 0x80 effect
  static constexpr size_t kColor = 2;
  static constexpr size_t kPointSize = 3;
  static constexpr size_t kSize = 4;
};

// CDBEGIN / CDEND (byte form, 6 bytes).
struct CDBeginEndLayout {
  static constexpr size_t kVersion = 2;            // WORD: version of the bracketed construct
  static constexpr size_t kBracketedSignature = 4; // WORD: CDSignature of the bracketed construct
  static constexpr size_t kSize = 6;
};

// Colour records CDTEXTCOLOR, CDCELLCOLOR, CDLAYERCOLOR (byte form, 8 bytes).
struct CDColorLayout {
  static constexpr size_t kFlags = 2;  // WORD; kColorFlagRGB always set by the generator
  static constexpr size_t kRed = 4;
  static constexpr size_t kGreen = 5;
  static constexpr size_t kBlue = 6;
  static constexpr size_t kReserved = 7;
  static constexpr size_t kSize = 8;
};
constexpr uint16_t kColorFlagRGB = 0x0001;  // an RGB value follows

// Flag-words record, written as CDCELLDATAFLAGS for a header cell (byte form, 18 bytes).
struct CDFlagWordsLayout {
  static constexpr size_t kCount = 2;        // WORD: number of flag words (2)
  static constexpr size_t kElementType = 4;  // WORD: 131
  static constexpr size_t kReserved = 6;     // DWORD 0
  static constexpr size_t kFirstFlags = 10;  // DWORD
  static constexpr size_t kSecondFlags = 14; // DWORD
  static constexpr size_t kSize = 18;
};

// CDPARAGRAPH (byte form): the header alone.
struct CDParagraphLayout {
  static constexpr size_t kSize = 2;
};

// CDPABREFERENCE (byte form).
struct CDPabReferenceLayout {
  static constexpr size_t kId = 2;  // WORD: paragraph definition id
  static constexpr size_t kSize = 4;
};

// CDPABDEFINITION (word form) in its longest host form with the extension:
// the 90-byte _CDPABDEFEXT. Records in items may stop after the 70-byte fixed
// part, after the six words at 70, or after either 32-bit word that follows.
struct CDPabDefinitionLayout {
  static constexpr size_t kId = 4;
  static constexpr size_t kJustification = 6;  // 0 left, 1 right, 2 full, 3 center, 4 none
  static constexpr size_t kLineSpacing = 8;    // 0 single, 1 one and a half, 2 double
  static constexpr size_t kSpacingAbove = 10;
  static constexpr size_t kSpacingBelow = 12;
  static constexpr size_t kLeftMargin = 14;    // twips
  static constexpr size_t kRightMargin = 16;
  static constexpr size_t kFirstLineLeftMargin = 18;
  static constexpr size_t kTabCount = 20;
  static constexpr size_t kTabPositions = 22;  // kMaxTabs WORDs, twips
  static constexpr size_t kFlags = 62;
  static constexpr size_t kTabTypes = 64;      // DWORD, two bits per tab: 0 left, 1 right, 2 decimal, 3 center
  static constexpr size_t kFlags2 = 68;
  static constexpr size_t kFixedSize = 70;     // the platform's fixed part
  static constexpr size_t kLeftMarginOffset = 70;
  static constexpr size_t kLeftMarginPercent = 72;
  static constexpr size_t kFirstLineOffset = 74;
  static constexpr size_t kFirstLinePercent = 76;
  static constexpr size_t kRightMarginOffset = 78;
  static constexpr size_t kRightMarginPercent = 80;
  static constexpr size_t kExtensionWords = 70; // the six WORDs above
  static constexpr size_t kExtensionWordCount = 6;
  static constexpr size_t kExtraWord = 82;     // DWORD
  static constexpr size_t kFlags3 = 86;        // DWORD
  static constexpr size_t kSize = 90;
  static constexpr size_t kMaxTabs = 20;
};

// CDSTYLENAME (byte form): a 44-byte fixed part that may carry one more WORD.
struct CDStyleNameLayout {
  static constexpr size_t kDefinitionId = 6;
  static constexpr size_t kName = 8;  // NUL-terminated
  static constexpr size_t kFixedSize = 44;
  static constexpr size_t kOptionalWord = 44;
};

// Resource records: CDRESOURCE, CDCELLIMAGE, CDEMBEDREFERENCE, CDBORDERIMAGE and
// 0xFF5A share this layout. After the fixed part come the server hint, the
// file hint, then by type an optional note link or time stamp, then the
// trailing text of kFirstLength bytes. No text carries a NUL.
struct CDResourceLayout {
  static constexpr size_t kFlags = 4;             // DWORD
  static constexpr size_t kType = 8;              // WORD: kResourceType*
  static constexpr size_t kClass = 10;            // WORD
  static constexpr size_t kFirstLength = 12;      // WORD: trailing text
  static constexpr size_t kServerHintLength = 14; // WORD
  static constexpr size_t kFileHintLength = 16;   // WORD
  static constexpr size_t kReserved = 18;         // 8 zero bytes
  static constexpr size_t kSize = 26;
};
constexpr uint16_t kResourceTypeURL = 1;
constexpr uint16_t kResourceTypeNoteLink = 2;
constexpr uint16_t kResourceTypeNamedElement = 3;
// Type 5 carries a trailing text as type 1 does; type 4 and others carry
// nothing after the hints.
constexpr uint16_t kResourceTypeTrailingText5 = 5;
// Type kResourceTypeNoteLink: set when a whole note link follows the hints,
// clear when only a 16-bit index into the note's link table does.
constexpr uint32_t kResourceFlagNoteLinkInline = 0x0002;

// CDTABLEBEGIN and CDNESTEDTABLEBEGIN (byte form), the fields the writer reads.
struct CDTableBeginLayout {
  static constexpr size_t kLength = 1;       // BYTE
  static constexpr size_t kCellPadding = 8;  // WORD, twips
  static constexpr size_t kSize = 14;
};

// CDTABLECELL and CDNESTEDTABLECELL (byte form), the fields the writer reads.
struct CDTableCellLayout {
  static constexpr size_t kLength = 1;       // BYTE
  static constexpr size_t kRow = 2;          // BYTE
  static constexpr size_t kColumn = 3;       // BYTE
  static constexpr size_t kLeftMargin = 4;   // WORD, twips
  static constexpr size_t kRightMargin = 6;  // WORD, twips
  static constexpr size_t kBorderByte = 10;  // 2 bits each: left, right, top, bottom
  static constexpr size_t kFlags = 11;       // BYTE: 0x02 borders in the word, 0x04 / 0x08 flagged cell
  static constexpr size_t kBorderWord = 12;  // WORD, 4 bits each: left, right, top, bottom
  static constexpr size_t kColumnSpan = 15;  // BYTE
  static constexpr size_t kSize = 18;
};

// CDHOTSPOTBEGIN and CDPOPUPHOTSPOTBEGIN (word form).
struct CDHotspotBeginLayout {
  static constexpr size_t kType = 4;        // WORD
  static constexpr size_t kFlags = 6;       // DWORD
  static constexpr size_t kDataLength = 10; // WORD
  static constexpr size_t kData = 12;
  static constexpr size_t kSize = 12;
};

}  // namespace corvel
