// Helpers shared by the writers of the style sheet, paragraphs, lists,
// sections and rules: the fields of a paragraph definition, the stored rules,
// option values read whole, and texts escaped for attributes and CSS.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/status.h"
#include "corvel/xml_generation.h"
#include "foundation/text_characters.h"

namespace corvel {

struct ParagraphRuleSetting;

// Markup written piece by piece, without a format to read.
inline void AppendPieces(XMLGenerationContext *context, std::initializer_list<const char *> pieces) {
  for (const char *piece : pieces) AppendOutputText(context, piece);
}

// The decimal digits of `value` written at `at`, which has room for five;
// returns the end.
inline char *PutDecimal(char *at, uint16_t value) { return std::to_chars(at, at + 5, value).ptr; }

// A colour as "#rrggbb" (lower-case digits) written at `at`, which has room
// for seven; returns the end.
inline char *PutHexColor(char *at, uint8_t red, uint8_t green, uint8_t blue) {
  *at = '#';
  return PutHexByte(PutHexByte(PutHexByte(at + 1, red, false), green, false), blue, false);
}

// A number's decimal digits, for AppendPieces.
struct DecimalText {
  char text[8];
};

inline DecimalText Decimal(uint16_t value) {
  DecimalText decimal{};
  *PutDecimal(decimal.text, value) = '\0';
  return decimal;
}

// The fields of a paragraph definition (0xFF82) the output reads. Fields the
// record is too short to hold read as 0; the six extension words count only
// when the record is longer than the platform's 70-byte fixed part.
struct ParagraphDefinitionFields {
  uint16_t id = 0;
  uint16_t justification = 0;   // 0 left, 1 right, 2 justified, 3 centred
  uint16_t lineSpacing = 0;     // 0 single, 2 double, else one and a half
  uint16_t spacingBefore = 0;
  uint16_t spacingAfter = 0;
  uint16_t leftMargin = 0;      // twips from the page edge; 1,440 = no indent
  uint16_t rightMargin = 0;
  uint16_t firstLineMargin = 0;
  uint16_t flags = 0;
  uint16_t flags2 = 0;
  bool extended = false;
  uint16_t leftOffset = 0;
  uint16_t leftPercent = 0;
  uint16_t firstLineOffset = 0;
  uint16_t firstLinePercent = 0;
  uint16_t rightOffset = 0;
  uint16_t rightPercent = 0;

  bool Bulleted() const { return (flags & 0x400) != 0 && !Numbered(); }
  bool Numbered() const { return (flags & 0x1000) != 0; }
  bool IsList() const { return (flags & 0x1400) != 0; }
};

// Paragraph-definition flags the writers test.
constexpr uint16_t kPabHideReadMode = 0x10;
constexpr uint16_t kPabHidePreview = 0x40;
constexpr uint16_t kPabHideFormula = 0x800;
constexpr uint16_t kPabHideWebClient = 0x8000;  // hidden unless the output is for the web
constexpr uint16_t kPab2HideWeb = 0x1;
constexpr uint16_t kPab2LeftOffset = 0x4;
constexpr uint16_t kPab2LeftPercent = 0x8;
constexpr uint16_t kPab2FirstLineOffset = 0x10;
constexpr uint16_t kPab2FirstLinePercent = 0x20;
constexpr uint16_t kPab2RightOffset = 0x40;
constexpr uint16_t kPab2RightPercent = 0x80;
constexpr uint16_t kPab2RightToLeft = 0x4000;

// False (fields cleared) for a node that is no paragraph definition or is too
// short to hold its id.
bool ReadParagraphDefinition(const CDRecordNode *node, ParagraphDefinitionFields *fields);

// The 16-bit word at `offset` of a record node, 0 when the record is shorter.
// Inline, with the signature tests below: the walk asks them for nearly
// every record.
inline uint16_t NodeWord(const CDRecordNode *node, size_t offset) {
  if (node == nullptr || node->data == nullptr || node->length < offset + 2) return 0;
  return ReadU16(node->data, offset);
}
inline uint8_t NodeByte(const CDRecordNode *node, size_t offset) {
  if (node == nullptr || node->data == nullptr || node->length < offset + 1) return 0;
  return ReadU8(node->data, offset);
}
// The bytes of a record from `offset`, `length` of them, when they lie
// inside it; NULL otherwise.
inline const char *NodeBytes(const CDRecordNode *node, size_t offset, size_t length) {
  if (node == nullptr || node->data == nullptr || offset > node->length || length > node->length - offset)
    return nullptr;
  return node->data + offset;
}
inline uint32_t NodeDWord(const CDRecordNode *node, size_t offset) {
  const char *bytes = NodeBytes(node, offset, 4);
  return bytes != nullptr ? ReadU32(bytes, 0) : 0;
}

inline bool IsTextSignature(uint16_t signature) { return signature == CDTEXT || signature == CDRTLTEXT; }

// The signature named by a begin or end bracket record (0 for others).
uint16_t BracketedSignature(const CDRecordNode *node);

// Takes the edges of a table cell record into a paragraph rule's setting
// (nothing for another record or none).
void SetRuleCell(ParagraphRuleSetting *setting, const CDRecordNode *cell);

// The stored paragraph rule of a definition id; NULL when none is stored.
const char *StoredParagraphRule(const XMLGenerationContext *context, uint16_t id);

// The rule of a paragraph as the inline-style writers use it: the stored rule
// of the id, else the rule built now from the definition (stored for later
// paragraphs when there is room), else NULL.
const char *InlineParagraphRule(XMLGenerationContext *context, uint16_t id, const CDRecordNode *definition);

// A rule that says nothing: none, empty, or only a zero left margin.
bool IsEmptyParagraphRule(const char *rule);

// The value of a generation option, read whole into tracked memory.
class OptionValue {
 public:
  OptionValue(XMLGenerationContext *context, const char *key);
  ~OptionValue();
  OptionValue(const OptionValue &) = delete;
  OptionValue &operator=(const OptionValue &) = delete;

  bool present() const { return present_; }
  // Present and not empty.
  bool given() const { return present_ && text_ != nullptr && text_[0] != '\0'; }
  const char *text() const { return text_ != nullptr ? text_ : ""; }
  // The value could not be read for lack of memory.
  bool failed() const { return failed_; }

 private:
  LSXLsiSession *session_;
  char *text_ = nullptr;
  bool present_ = false;
  bool failed_ = false;
};

// Appends a URL as a CSS string in single quotes that may stand inside a
// style element or a style attribute: quotes, backslashes, ampersands and
// angle brackets become CSS escapes, blanks, controls and the UTF-8 bytes of
// characters outside ASCII "%XX" (the LMBCS text is decoded first, so that a
// quote in a form of several bytes is escaped as a quote). At most `limit`
// characters are written; false (nothing written) when the escaped URL would
// be longer.
bool AppendCSSURL(char *buffer, size_t capacity, const char *url, size_t limit);

// A number of twips as inches, "%4.2f" of twips / 1,440 less `less` inches,
// written without regard to the locale.
void FormatInches(char *buffer, size_t capacity, double inches);

// The output's line break ("<br>" or "<br />"); clears the empty mark of the
// table cell being written.
void AppendLineBreak(XMLGenerationContext *context);

// Whether the output ends with the text (compared without regard to case).
bool OutputEndsWith(const XMLGenerationContext *context, const char *text, bool ignoreCase);

// The line feed the writers add after a rule or a block when line breaks are
// added and the output is not quoted-printable.
bool LineFeedsWanted(const XMLGenerationContext *context);

// A step of the walk, logged when VortanDebug is above 2.
void Trace(const XMLGenerationContext *context, const char *line);

// ---- Paragraphs ----------------------------------------------------------------

// The highest entry of `paragraphDefinitions` that lies before `reference`
// and defines `mappedId`; 0 when none does.
uint16_t DefinitionIndexBefore(const XMLGenerationContext *context, const CDRecordNode *reference, uint16_t mappedId);
// The definition node of an entry, NULL for 0 or an entry out of range.
CDRecordNode *DefinitionAt(const XMLGenerationContext *context, uint16_t index);

// Whether the hide-when rules of the definition hide the paragraph whose
// reference is `reference`. A hide-when formula is evaluated against the
// item's note; the status of stopping it lands in *formulaStatus (0 when no
// formula ran).
bool ParagraphHidden(XMLGenerationContext *context, const CDRecordNode *definition, const CDRecordNode *reference,
                     ZarnoStatus *formulaStatus);

// The list part of a paragraph-definition reference: closes, opens and nests
// lists and writes the list item.
void WriteListParagraph(XMLGenerationContext *context, CDRecordNode *reference, uint16_t mappedId,
                        CDRecordNode *listDefinition);

// Pops through the closing text of a list ("</ol>" or "</ul>") with the list
// guard and keeps `listDepth` and `listDefinitionStack` in step with every
// list closing the pop wrote. True when something was popped.
bool PopList(XMLGenerationContext *context, const char *closing);

// The closing text of the list a definition opens.
const char *ListClosing(const CDRecordNode *definition);

}  // namespace corvel
