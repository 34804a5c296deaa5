// Helpers of the paragraph, list, section and style-sheet writers.
#include "paragraph_support.h"

#include <strings.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/html_text.h"
#include "corvel/memory_tracker.h"
#include "corvel/property_string.h"
#include "corvel/xml_style_rules.h"
#include "foundation/text_characters.h"
#include "text_escape.h"

namespace corvel {

// Every field is reset first, so a false return leaves a default definition; the node must be a
// CDPABDEFINITION record that reaches at least the two bytes of its id.
bool ReadParagraphDefinition(const CDRecordNode *node, ParagraphDefinitionFields *fields) {
  *fields = ParagraphDefinitionFields();
  if (node == nullptr || node->signature != CDPABDEFINITION || node->data == nullptr ||
      node->length < CDPabDefinitionLayout::kId + 2)
    return false;
  using L = CDPabDefinitionLayout;
  fields->id = NodeWord(node, L::kId);
  fields->justification = NodeWord(node, L::kJustification);
  fields->lineSpacing = NodeWord(node, L::kLineSpacing);
  fields->spacingBefore = NodeWord(node, L::kSpacingAbove);
  fields->spacingAfter = NodeWord(node, L::kSpacingBelow);
  fields->leftMargin = NodeWord(node, L::kLeftMargin);
  fields->rightMargin = NodeWord(node, L::kRightMargin);
  fields->firstLineMargin = NodeWord(node, L::kFirstLineLeftMargin);
  fields->flags = NodeWord(node, L::kFlags);
  fields->flags2 = NodeWord(node, L::kFlags2);
  // Only a record longer than the fixed part carries the offset and percent words; otherwise they
  // stay zero and `extended` stays false, which the rule writers test before reading them.
  if (node->length > L::kFixedSize) {
    fields->extended = true;
    fields->leftOffset = NodeWord(node, L::kLeftMarginOffset);
    fields->leftPercent = NodeWord(node, L::kLeftMarginPercent);
    fields->firstLineOffset = NodeWord(node, L::kFirstLineOffset);
    fields->firstLinePercent = NodeWord(node, L::kFirstLinePercent);
    fields->rightOffset = NodeWord(node, L::kRightMarginOffset);
    fields->rightPercent = NodeWord(node, L::kRightMarginPercent);
  }
  return true;
}

// A null setting, a null node or a node that is not a table cell leaves the setting's cell edges
// as they were.
void SetRuleCell(ParagraphRuleSetting *setting, const CDRecordNode *cell) {
  if (setting == nullptr || cell == nullptr || !IsTableCellSignature(cell->signature)) return;
  setting->cellLeft = NodeWord(cell, CDTableCellLayout::kLeftMargin);
  setting->cellRight = NodeWord(cell, CDTableCellLayout::kRightMargin);
}

// Gives the signature word a CDBEGIN or CDEND record brackets, and 0 for a null node or any other
// record.
uint16_t BracketedSignature(const CDRecordNode *node) {
  if (node == nullptr || (node->signature != CDBEGIN && node->signature != CDEND)) return 0;
  return NodeWord(node, CDBeginEndLayout::kBracketedSignature);
}

const char *StoredParagraphRule(const XMLGenerationContext *context, uint16_t id) {
  uint16_t count = context->paragraphRuleCount;
  // The stored count is clamped to the slot table; the first slot with the id and a rule wins.
  if (count > kParagraphRuleSlots) count = static_cast<uint16_t>(kParagraphRuleSlots);
  for (uint16_t i = 0; i < count; ++i) {
    if (context->paragraphRuleIDs[i] == id && context->paragraphRules[i] != nullptr) return context->paragraphRules[i];
  }
  return nullptr;
}

const char *InlineParagraphRule(XMLGenerationContext *context, uint16_t id, const CDRecordNode *definition) {
  const char *stored = StoredParagraphRule(context, id);
  if (stored != nullptr || definition == nullptr) return stored;
  // The definition lies outside the records the style sheet saw (a chunk
  // that starts after it): its rule is made now rather than borrowing another
  // paragraph's, and kept for the paragraphs that follow.
  if (context->paragraphRuleCount >= kParagraphRuleSlots) return nullptr;
  // The rule is built in scratch room of kRuleTextSize, then copied into a string of its exact
  // length, and the scratch is freed on every path.
  char *rule = static_cast<char *>(ZARNO_ALLOCATE(context->session, static_cast<uint32_t>(kRuleTextSize), 1));
  if (rule == nullptr) return nullptr;
  ParagraphRuleSetting setting;
  setting.tableDepth = context->tableDepth;
  if (context->tableDepth > 0) SetRuleCell(&setting, context->cellRecord);
  if (!BuildParagraphRule(context, const_cast<CDRecordNode *>(definition), &setting, rule, kRuleTextSize)) {
    ZarnoDeallocate(context->session, rule);
    return nullptr;
  }
  size_t length = std::strlen(rule);
  // Inline rules end with a blank ("margin-left: 0.50in; "), which is dropped, giving
  // "margin-left: 0.50in;".
  if (length > 0 && rule[length - 1] == ' ') rule[--length] = '\0';
  char *kept = ZARNO_ALLOCATE_STRING(context->session, rule, static_cast<uint32_t>(length));
  ZarnoDeallocate(context->session, rule);
  if (kept == nullptr) return nullptr;
  // The count grows only after the copy succeeds, so a failed allocation leaves the table as it
  // was.
  context->paragraphRules[context->paragraphRuleCount] = kept;
  context->paragraphRuleIDs[context->paragraphRuleCount] = id;
  ++context->paragraphRuleCount;
  return kept;
}

bool IsEmptyParagraphRule(const char *rule) {
  if (rule == nullptr || rule[0] == '\0') return true;
  // True for null or empty text, or when the first margin-left declaration is a zero margin that
  // ends the text: "margin-left: 0.00in;" is exactly 20 characters, so margin[20] must be its NUL.
  const char *margin = std::strstr(rule, "margin-left: ");
  return margin != nullptr && std::strncmp(margin, "margin-left: 0.00in;", 20) == 0 && margin[20] == '\0';
}

OptionValue::OptionValue(XMLGenerationContext *context, const char *key) : session_(context->session) {
  const char *options = context->optionText;
  if (options == nullptr || key == nullptr) return;
  // The value buffer is as large as the whole option text, so any value extracted from it fits; an
  // allocation failure sets failed_ and leaves present_ false.
  size_t capacity = std::strlen(options) + 1;
  text_ = static_cast<char *>(ZARNO_ALLOCATE(session_, static_cast<uint32_t>(capacity), 1));
  if (text_ == nullptr) {
    failed_ = true;
    return;
  }
  present_ = ExtractProperty(options, key, text_, capacity) != 0;
}

OptionValue::~OptionValue() {
  if (text_ != nullptr) ZarnoDeallocate(session_, text_);
}

bool AppendCSSURL(char *buffer, size_t capacity, const char *url, size_t limit) {
  char escaped[kMaxBulletURLLength + 8];
  size_t used = 0;
  const Utf8Text decoded(url != nullptr ? url : "", url != nullptr ? std::strlen(url) : 0);
  for (const char c : decoded.bytes()) {
    const auto byte = static_cast<uint8_t>(c);
    char piece[8];
    size_t n = 0;
    // Each byte is kept, written as a CSS escape (backslash, hex digits, a blank) for quotes,
    // backslash and markup characters, or percent-encoded otherwise.
    if (IsKeptInURL(byte, ":/?#[]@!$()*+,;=%")) {
      piece[n++] = static_cast<char>(byte);
    } else if (byte == '\'' || byte == '"' || byte == '\\' || byte == '&' || byte == '<' || byte == '>') {
      piece[0] = '\\';
      n = static_cast<size_t>(PutHexByte(piece + 1, byte, true) - piece);
      piece[n++] = ' ';
    } else {
      n = static_cast<size_t>(PutPercentByte(piece, byte) - piece);
    }
    // Too long for the limit or the local room: false, and the buffer is untouched, so the caller
    // can fall back to a plain list-style-type.
    if (used + n > limit || used + n >= sizeof escaped) return false;
    std::memcpy(escaped + used, piece, n);
    used += n;
  }
  escaped[used] = '\0';
  // Checked before appending, so BoundedAppend never cuts a URL short.
  if (std::strlen(buffer) + used >= capacity) return false;
  BoundedAppend(buffer, capacity, escaped);
  return true;
}

void FormatInches(char *buffer, size_t capacity, double inches) {
  char digits[48];
  // Two decimals in fixed form, as "%4.2f" would give: 0.5 gives "0.50"; a conversion failure
  // writes "0.00".
  auto result = std::to_chars(digits, digits + sizeof digits - 1, inches, std::chars_format::fixed, 2);
  size_t length = result.ec == std::errc() ? static_cast<size_t>(result.ptr - digits) : 0;
  if (length == 0) {
    BoundedCopy(buffer, capacity, "0.00");
    return;
  }
  digits[length] = '\0';
  // "%4.2f": at least four characters, blanks in front.
  char padded[56] = "";
  size_t pad = length < 4 ? 4 - length : 0;
  std::memset(padded, ' ', pad);
  std::memcpy(padded + pad, digits, length + 1);
  BoundedCopy(buffer, capacity, padded);
}

void AppendLineBreak(XMLGenerationContext *context) {
  AppendOutputText(context, LineBreakTag(context));
  // Marks the current cell as written, since a break counts as content of the cell.
  MarkCellWritten(context);
}

bool OutputEndsWith(const XMLGenerationContext *context, const char *text, bool ignoreCase) {
  size_t length = std::strlen(text);
  size_t size = OutputSize(context);
  if (size < length) return false;
  // Relies on outputCursor marking the end of the written output; text longer than the output
  // never matches.
  const char *tail = context->outputCursor - length;
  return ignoreCase ? strncasecmp(tail, text, length) == 0 : std::memcmp(tail, text, length) == 0;
}

bool LineFeedsWanted(const XMLGenerationContext *context) {
  // Line feeds are written only when a CRLF or NUL newline option is set, and never under
  // quoted-printable encoding.
  return (context->generalOptions & (kGeneralNewlinesCRLF | kGeneralNewlinesNUL)) != 0 &&
         (context->encodingOptions & kEncodingQuotedPrintable) == 0;
}

void Trace(const XMLGenerationContext *context, const char *line) {
  // Logged only above debug level 2; the line is passed as an argument, never as the format.
  if (context->debugLevel > 2) NotesLogMessage("%s", 0, line);
}

}  // namespace corvel
