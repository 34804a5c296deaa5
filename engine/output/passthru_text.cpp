// Text that leaves the output unescaped: pass-thru HTML, the plain-text
// output kind, and text lists joined into one text.
#include <cstring>
#include <string>
#include <string_view>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/html_text.h"
#include "corvel/xml_writers.h"
#include "output_internal.h"
#include "text_escape.h"
#include "walk_internal.h"

namespace {

// Flushes a little earlier than the other writers: the pass-thru writer
// checks only after whole records.
constexpr size_t kPassthruFlushMargin = 7;
constexpr size_t kPlainFlushMargin = 40;

bool IsText(const CDRecordNode *record) { return record->signature == CDTEXT || record->signature == CDRTLTEXT; }

// The characters of a text record, or none for a record without text.
bool RecordText(const CDRecordNode *record, const char **text, size_t *length) {
  if (record->data == nullptr || record->length <= corvel::CDTextLayout::kText) return false;
  *text = record->data + corvel::CDTextLayout::kText;
  *length = record->length - corvel::CDTextLayout::kText;
  return true;
}

// Copies text unescaped: a zero byte (a line end inside the text) becomes CR
// LF, `blankFor` (when not 0) a blank; characters of several bytes are kept
// whole, and a character the record cuts short is taken as far as the record
// goes.
bool CopyRawText(XMLGenerationContext *context, const char *text, size_t length, int blankFor) {
  size_t start = 0;
  for (size_t i = 0; i < length;) {
    size_t n = corvel::CharacterLength(text, i, length);
    uint8_t byte = static_cast<uint8_t>(text[i]);
    if (n == 1 && (byte == 0 || (blankFor != 0 && byte == static_cast<uint8_t>(blankFor)))) {
      if (!corvel::AppendOutput(context, text + start, i - start)) return false;
      if (!corvel::AppendOutput(context, byte == 0 ? "\r\n" : " ", byte == 0 ? 2 : 1)) return false;
      start = i + 1;
    }
    i += n;
  }
  return corvel::AppendOutput(context, text + start, length - start);
}

// The XML vocabulary has no room for markup of another vocabulary: pass-thru
// text stands there as character data, which a CDATA section carries
// unchanged unless it holds "]]>" itself, in any form of its characters:
// the text is read as the reader decodes it.
bool CopyPassthruText(XMLGenerationContext *context, const char *given, size_t givenLength) {
  if (context->outputKind != kOutputXML) return CopyRawText(context, given, givenLength, 0);
  std::string storage;
  const std::string_view decoded = corvel::AsciiFormsAsBytes(given, givenLength, &storage);
  const char *text = decoded.data();
  const size_t length = decoded.size();
  if (!corvel::AppendOutputText(context, "<![CDATA[")) return false;
  size_t start = 0;
  for (size_t i = 0; i + 2 < length; i += corvel::CharacterLength(text, i, length)) {
    if (text[i] == ']' && text[i + 1] == ']' && text[i + 2] == '>') {
      if (!CopyRawText(context, text + start, i + 2 - start, 0)) return false;
      if (!corvel::AppendOutputText(context, "]]><![CDATA[")) return false;
      start = i + 2;
    }
  }
  return CopyRawText(context, text + start, length - start, 0) && corvel::AppendOutputText(context, "]]>");
}

}  // namespace

ZarnoStatus ProcessXMLPassthruHTML(XMLGenerationContext *context, uint16_t /*nestedDataType*/) {
  if (context == nullptr || context->currentRecord == nullptr) return corvel::kStatusArgument;
  const uint32_t lastNumber = corvel::LastRecordNumber(context);
  const uint32_t threshold = context->flushThreshold;
  CDRecordNode *record = context->currentRecord;
  ZarnoStatus status = 0;
  while (status == 0 && record->signature != CDHTMLEND && record->recordNumber <= lastNumber) {
    const char *text = nullptr;
    size_t length = 0;
    if (IsText(record) && RecordText(record, &text, &length)) {
      CopyPassthruText(context, text, length);
      status = context->outputStatus;
      if (status == 0 && threshold != 0 && corvel::PendingOutputSize(context) + kPassthruFlushMargin > threshold)
        status = corvel::FlushWithPendingLink(context, 0);
    } else if (record->signature == CDPARAGRAPH && context->newlineOnParagraph) {
      corvel::AppendOutput(context, "\r\n", 2);
      status = context->outputStatus;
    }
    // The last record of the list is written like any other and ends the copy.
    if (record->next == nullptr) break;
    record = record->next;
  }
  context->currentRecord = record;
  return status;
}

namespace corvel {

ZarnoStatus WritePlainTextStretch(XMLGenerationContext *context, uint32_t mode) {
  const uint32_t lastNumber = LastRecordNumber(context);
  const uint32_t threshold = context->flushThreshold;
  ZarnoStatus status = context->outputStatus;
  for (const CDRecordNode *record = context->currentRecord;
       status == 0 && record != nullptr && record->recordNumber <= lastNumber; record = record->next) {
    const char *text = nullptr;
    size_t length = 0;
    if (record->signature == CDPARAGRAPH) {
      if (context->newlineOnParagraph) AppendOutput(context, "\r\n", 2);
    } else if (IsText(record)) {
      if (RecordText(record, &text, &length)) CopyRawText(context, text, length, 0xFF);
    } else {
      continue;
    }
    status = context->outputStatus;
    if (status == 0 && threshold != 0 && PendingOutputSize(context) + kPlainFlushMargin > threshold)
      status = FlushWithPendingLink(context, 0);
  }
  ZarnoStatus flushed = FlushWithPendingLink(context, mode == 0 ? FinalFlushHold(context) : 1);
  if (mode == 0) context->walkFinished = true;
  return status != 0 ? status : flushed;
}

}  // namespace corvel

uint16_t ExtractTextList(const void *list, char *output, size_t capacity, const char *separator) {
  if (output == nullptr || capacity == 0) return 0;
  output[0] = '\0';
  if (list == nullptr) return 0;
  const char *between = separator != nullptr ? separator : "";
  const size_t betweenLength = std::strlen(between);
  const uint16_t count = corvel::ReadU16(list, 0);
  size_t used = 0;
  bool endsWithSeparator = false;
  for (uint16_t index = 0; index < count; ++index) {
    const char *entry = nullptr;
    uint16_t entryLength = 0;
    NotesStatus status = NotesGetListEntry(list, 0, index, &entry, &entryLength);
    if (status != 0) {
      output[used] = '\0';
      return static_cast<uint16_t>(status & 0x3FFF);
    }
    size_t room = capacity - 1 - used;
    size_t take = corvel::LmbcsFitLength(entry, entryLength, room);
    std::memcpy(output + used, entry, take);
    used += take;
    endsWithSeparator = false;
    if (take < entryLength) break;
    if (betweenLength > capacity - 1 - used) break;
    std::memcpy(output + used, between, betweenLength);
    used += betweenLength;
    endsWithSeparator = true;
  }
  if (endsWithSeparator) used -= betweenLength;
  output[used] = '\0';
  return used > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(used);
}
