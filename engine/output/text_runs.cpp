// Text records written as text runs: the run's font, every character escaped,
// line breaks, blank runs and tabs, web addresses turned into links, and the
// flushes of long runs to the output stage.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/html_output_stage.h"
#include "corvel/html_text.h"
#include "corvel/property_string.h"
#include "corvel/session.h"
#include "corvel/xml_stack.h"
#include "output_internal.h"
#include "text_escape.h"
#include "walk_internal.h"

namespace corvel {

size_t PendingOutputSize(const XMLGenerationContext *context) {
  size_t size = OutputSize(context);
  return size > context->processedLength ? size - context->processedLength : 0;
}

void ClosePendingLink(XMLGenerationContext *context) {
  if (context == nullptr || context->pendingURLStart == kNoPendingURL) return;
  size_t start = context->pendingURLStart;
  context->pendingURLStart = kNoPendingURL;
  size_t end = OutputSize(context);
  if (start > end) return;
  size_t urlLength = end - start;
  if (!AppendOutput(context, "\">", 2)) return;
  // The URL as written so far becomes the link's visible text; AppendOutput
  // finds it again when the buffer moves.
  AppendOutput(context, context->outputBuffer + start, urlLength);
  AppendOutput(context, "</a>", 4);
}

}  // namespace corvel

namespace {

bool IsTextSignature(uint16_t signature) { return signature == CDTEXT || signature == CDRTLTEXT; }

bool StartsWithIgnoringCase(const char *text, size_t length, const char *prefix) {
  size_t n = std::strlen(prefix);
  if (n > length) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Characters that continue the address of an automatic link.
bool ContinuesAddress(uint8_t byte) {
  if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) return true;
  return std::strchr("_-#,.?!=/\\%@';", byte) != nullptr && byte != 0;
}

// Opens an automatic link when the text at `position` starts a web, mail or
// call address with room for more behind it. Returns the bytes of the prefix
// written, 0 when no link starts here.
struct LinkPrefix {
  const char *text;
  size_t room;
  bool extraParameters;
};
const LinkPrefix kLinkPrefixes[] = {
    {"http://", 9, true}, {"https://", 9, true}, {"mailto:", 10, false}, {"skype:", 10, false}};

// Whether OpenLinkAt would open a link at `position`; where it would not, it
// writes nothing. The first two letters rule out nearly every word that only
// begins with a prefix's first letter.
bool LinkStartsAt(const char *text, size_t position, size_t length) {
  if (position + 1 >= length) return false;
  const char first = static_cast<char>(text[position] | 0x20);
  const char second = static_cast<char>(text[position + 1] | 0x20);
  for (const LinkPrefix &prefix : kLinkPrefixes) {
    if (first == prefix.text[0] && second == prefix.text[1] && position + prefix.room < length &&
        StartsWithIgnoringCase(text + position, length - position, prefix.text))
      return true;
  }
  return false;
}

size_t OpenLinkAt(XMLGenerationContext *context, const char *text, size_t position, size_t length) {
  for (const LinkPrefix &prefix : kLinkPrefixes) {
    if (!(position + prefix.room < length)) continue;
    if (!StartsWithIgnoringCase(text + position, length - position, prefix.text)) continue;
    size_t taken = std::strlen(prefix.text);
    LSXLsiSession *session = context->session;
    bool extra = false;
    if (prefix.extraParameters && context->optionText != nullptr && session != nullptr) {
      session->textArea2[0] = '\0';
      extra = ExtractProperty(context->optionText, "ExtraURLHotspotParams=", session->textArea2,
                              sizeof session->textArea2) != 0;
    }
    bool ok = extra ? corvel::AppendOutputFormat(context, "<a %s href=\"", session->textArea2)
                    : corvel::AppendOutput(context, "<a href=\"", 9);
    if (!ok) return 0;
    context->pendingURLStart = corvel::OutputSize(context);
    corvel::AppendOutput(context, text + position, taken);
    return taken;
  }
  return 0;
}

// The flush of a long run: a pending link is closed first, then the output
// stage takes what is buffered. Only what the stage delivered leaves the
// buffer; text it kept for the caller stays.
ZarnoStatus FlushIfLong(XMLGenerationContext *context, size_t limit) {
  if (context->flushThreshold == 0 || corvel::PendingOutputSize(context) <= limit) return 0;
  corvel::ClosePendingLink(context);
  return corvel::FlushOutput(context, 0);
}

// What a byte is to a stretch of characters written as they stand:
// printable ASCII other than the escaped ones, a blank unless blanks are
// preserved, and no letter that starts an address when addresses become
// links.
enum StretchKind : uint8_t { kStops, kPasses, kBlank, kLinkLetter };

struct StretchKinds {
  uint8_t of[256];
};

constexpr StretchKinds MakeStretchKinds() {
  StretchKinds kinds{};
  for (int byte = 0x20; byte < 0x7F; ++byte) kinds.of[byte] = kPasses;
  for (char escaped : {'"', '&', '<', '>'}) kinds.of[static_cast<uint8_t>(escaped)] = kStops;
  kinds.of[static_cast<uint8_t>(' ')] = kBlank;
  for (char letter : {'h', 'H', 'm', 'M', 's', 'S'}) kinds.of[static_cast<uint8_t>(letter)] = kLinkLetter;
  return kinds;
}

constexpr StretchKinds kStretchKinds = MakeStretchKinds();

// The same kinds as they matter while the buffered text is too short for a
// flush, for each setting of preserved blanks (first index) and automatic
// links (second): a byte passes, stops the stretch, may start an address, or
// is a blank that is preserved, which goes out as it stands when a character
// other than a blank follows it (it is a break, but no flush can follow it
// here).
enum QuietKind : uint8_t { kQuietPasses, kQuietStops, kQuietLinkLetter, kQuietBlank };

struct QuietKinds {
  uint8_t of[2][2][256];
};

constexpr QuietKinds MakeQuietKinds() {
  QuietKinds quiet{};
  for (int preserveSpaces = 0; preserveSpaces < 2; ++preserveSpaces) {
    for (int makeLinks = 0; makeLinks < 2; ++makeLinks) {
      for (int byte = 0; byte < 256; ++byte) {
        const uint8_t kind = kStretchKinds.of[byte];
        uint8_t value = kQuietPasses;
        if (kind == kStops) value = kQuietStops;
        if (kind == kBlank && preserveSpaces != 0) value = kQuietBlank;
        if (kind == kLinkLetter && makeLinks != 0) value = kQuietLinkLetter;
        quiet.of[preserveSpaces][makeLinks][byte] = value;
      }
    }
  }
  return quiet;
}

constexpr QuietKinds kQuietKinds = MakeQuietKinds();

// The end of the stretch from `i` of characters written as they stand. With
// a line length to keep (`threshold`), the stretch ends after the character
// behind which the buffer is flushed, the same one as when each is written
// alone: `pending` bytes are buffered before it, and a blank is a break;
// `*flushLimit` is then that character's limit.
size_t StretchEnd(const char *text, size_t i, size_t length, bool preserveSpaces, bool makeLinks,
                  uint32_t threshold, size_t pending, size_t *flushLimit) {
  const size_t breakLimit = threshold > 7 ? threshold - 7 : 0;
  const size_t limit = static_cast<size_t>(threshold) + 40;
  size_t end = i;
  // Up to `quietEnd` the buffered text stays within the break limit, so no
  // character there can be the one behind which the buffer is flushed.
  size_t quietEnd = length;
  if (threshold != 0) quietEnd = pending >= breakLimit ? i : std::min(length, i + (breakLimit - pending));
  const uint8_t *quiet = kQuietKinds.of[preserveSpaces ? 1 : 0][makeLinks ? 1 : 0];
  while (end < quietEnd) {
    const uint8_t kind = quiet[static_cast<uint8_t>(text[end])];
    if (kind != kQuietPasses) {
      if (kind == kQuietStops) return end;
      if (kind == kQuietBlank ? end + 1 == length || text[end + 1] == ' ' : LinkStartsAt(text, end, length))
        return end;
    }
    ++end;
  }
  while (end < length) {
    const uint8_t kind = kStretchKinds.of[static_cast<uint8_t>(text[end])];
    if (kind == kStops || (kind == kBlank && preserveSpaces) ||
        (kind == kLinkLetter && makeLinks && LinkStartsAt(text, end, length)))
      break;
    ++end;
    if (threshold == 0) continue;
    const size_t buffered = pending + (end - i);
    if (buffered <= breakLimit) continue;
    if (kind == kBlank) {
      *flushLimit = breakLimit;
      break;
    }
    if (buffered > limit) {
      *flushLimit = limit;
      break;
    }
  }
  return end;
}

// Writes the characters of one text run.
ZarnoStatus WriteRunText(XMLGenerationContext *context, const char *text, size_t length) {
  const uint32_t threshold = context->flushThreshold;
  const char *nbsp = corvel::NonBreakingBlank(context);
  bool preserveSpaces = (context->generalOptions & corvel::kGeneralPreserveSpaces) != 0;
  bool makeLinks = (context->generalOptions & corvel::kGeneralMakeURLHotspots) != 0;
  for (size_t i = 0; i < length;) {
    // Without a link being written, a stretch of characters that need no
    // escaping goes out in one piece. With a line length to keep, the
    // stretch ends at the character after which the buffer is flushed, the
    // same character as when each is written alone (a blank is a break).
    if (context->pendingURLStart == corvel::kNoPendingURL) {
      const size_t pending = threshold != 0 ? corvel::PendingOutputSize(context) : 0;
      size_t flushLimit = SIZE_MAX;
      const size_t end = StretchEnd(text, i, length, preserveSpaces, makeLinks, threshold, pending, &flushLimit);
      const bool flush = flushLimit != SIZE_MAX;
      if (end > i) {
        corvel::AppendOutput(context, text + i, end - i);
        if (context->outputStatus != 0) return context->outputStatus;
        i = end;
        if (flush) {
          ZarnoStatus status = FlushIfLong(context, flushLimit);
          if (status != 0) return status;
        }
        continue;
      }
    }
    size_t n = corvel::CharacterLength(text, i, length);
    uint8_t byte = static_cast<uint8_t>(text[i]);
    bool atBreak = false;
    if (n > 1 || byte >= 0x80) {
      char reference[corvel::kReferenceSize];
      size_t made = corvel::WriteCharacterReference(context, text + i, n, reference);
      corvel::AppendOutput(context, reference, made);
      i += n;
    } else if (byte == 0) {
      corvel::ClosePendingLink(context);
      corvel::AppendOutputText(context, corvel::LineBreakTag(context));
      corvel::MarkCellWritten(context);
      atBreak = true;
      ++i;
    } else if (byte == '\t') {
      corvel::ClosePendingLink(context);
      if (context->tabSpaces == 0) {
        corvel::AppendOutput(context, " ", 1);
      } else {
        for (uint16_t t = 0; t < context->tabSpaces; ++t) corvel::AppendOutputText(context, nbsp);
      }
      atBreak = true;
      ++i;
    } else if (byte == ' ') {
      corvel::ClosePendingLink(context);
      bool last = i + 1 == length;
      if (preserveSpaces && (last || text[i + 1] == ' ')) {
        while (i < length && text[i] == ' ') {
          corvel::AppendOutputText(context, nbsp);
          ++i;
        }
      } else {
        corvel::AppendOutput(context, " ", 1);
        ++i;
      }
      atBreak = true;
    } else if (byte == '"') {
      corvel::ClosePendingLink(context);
      corvel::AppendOutput(context, "&quot;", 6);
      ++i;
    } else if (byte == '&') {
      corvel::AppendOutput(context, "&amp;", 5);
      ++i;
    } else if (byte == '<' || byte == '>') {
      corvel::ClosePendingLink(context);
      corvel::AppendOutputText(context, byte == '<' ? "&lt;" : "&gt;");
      ++i;
    } else {
      size_t taken = 0;
      if (makeLinks && context->pendingURLStart == corvel::kNoPendingURL &&
          (byte == 'h' || byte == 'H' || byte == 'm' || byte == 'M' || byte == 's' || byte == 'S'))
        taken = OpenLinkAt(context, text, i, length);
      if (taken > 0) {
        i += taken;
      } else {
        if (!ContinuesAddress(byte)) corvel::ClosePendingLink(context);
        // Control characters are no text; no markup allows them.
        if (byte >= 0x20 && byte != 0x7F) {
          char c = static_cast<char>(byte);
          corvel::AppendOutput(context, &c, 1);
        } else if (byte == '\n' || byte == '\r') {
          char c = static_cast<char>(byte);
          corvel::AppendOutput(context, &c, 1);
        }
        ++i;
      }
    }
    if (context->outputStatus != 0) return context->outputStatus;
    if (threshold != 0) {
      size_t limit = atBreak ? (threshold > 7 ? threshold - 7 : 0) : threshold + 40;
      ZarnoStatus status = FlushIfLong(context, limit);
      if (status != 0) return status;
    }
  }
  return 0;
}

// The body of the colour record (flags, red, green, blue) that directly
// follows a text record, or NULL.
const uint8_t *FollowingColor(const CDRecordNode *record) {
  const CDRecordNode *next = record->next;
  if (next == nullptr || next->signature != CDTEXTCOLOR || next->data == nullptr) return nullptr;
  if (next->length < corvel::CDColorLayout::kSize) return nullptr;
  return reinterpret_cast<const uint8_t *>(next->data) + corvel::CDColorLayout::kFlags;
}

}  // namespace

ZarnoStatus ProcessXMLText(XMLGenerationContext *context, uint16_t nestedDataType) {
  if (context == nullptr) return corvel::kStatusArgument;
  if (context->debugLevel > 2) NotesLogMessage("ProcessXMLText - IN", 0);
  const uint32_t lastNumber = corvel::LastRecordNumber(context);
  CDRecordNode *record = context->currentRecord;
  while (record != nullptr && !IsTextSignature(record->signature) && record->signature != CDEND &&
         record->recordNumber <= lastNumber && record->next != nullptr)
    record = record->next;
  context->currentRecord = record;

  ZarnoStatus status = 0;
  if (record != nullptr && IsTextSignature(record->signature) && record->length > corvel::CDTextLayout::kSize &&
      record->data != nullptr) {
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(record->data);
    // The text length is the record's 16-bit length less the header and font.
    size_t recordLength = record->length & 0xFFFF;
    // The run is written by its characters as a reader decodes them: an
    // ASCII character in a form of several bytes is escaped, breaks a link
    // or starts one as its one byte does.
    std::string storage;
    const std::string_view decoded = corvel::AsciiFormsAsBytes(
        record->data + corvel::CDTextLayout::kText,
        recordLength > corvel::CDTextLayout::kSize ? recordLength - corvel::CDTextLayout::kSize : 0, &storage);
    const size_t textLength = decoded.size();
    const char *text = decoded.data();
    bool xml = context->outputKind == kOutputXML;
    if (xml && !context->sparse) {
      corvel::AppendOutput(context, "<run>", 5);
      PushXMLStack(context, 0, "</run>");
    }
    size_t before = corvel::OutputSize(context);
    XMLStackEntry *topBefore = context->closingTags;
    CalculateXMLFontString(bytes + corvel::CDTextLayout::kFontId, FollowingColor(record), context, 0, 0,
                           record->signature == CDRTLTEXT);
    size_t added = corvel::OutputSize(context) - before;
    // The same opening text again right behind itself says nothing new: it is
    // taken back, with the closing texts it pushed.
    if (added > 0 && added <= before &&
        std::memcmp(context->outputBuffer + before - added, context->outputBuffer + before, added) == 0) {
      corvel::TruncateOutput(context, before);
      while (context->closingTags != nullptr && context->closingTags != topBefore)
        PopXMLStack(context, 0, nullptr, 0, 0, 0, 0, 0);
    } else if (added > 0 && !xml && textLength > 0 && text[0] == ' ' &&
               (context->generalOptions & corvel::kGeneralPreserveSpaces) != 0) {
      // A parser moves a blank that opens an inline element out in front of
      // it, where the next save would give it the font before; an empty
      // comment ahead of the blank keeps it in the run's own elements.
      corvel::AppendOutputText(context, "<!---->");
    }
    if (textLength > 0) corvel::MarkCellWritten(context);
    if (context->debugLevel > 2) NotesLogMessage("ProcessXMLText - #2", 0);
    status = WriteRunText(context, text, textLength);
    corvel::ClosePendingLink(context);
    if (xml) {
      if (!context->sparse) PopXMLStack(context, 0, "</run>", 1, 1, 0, 0, 0);
    } else {
      static const char *const kRunClosings[] = {"</font>", "</b>",  "</strong>", "</i>", "</em>",
                                                 "</u>",    "</s>",  "</sup>",    "</sub>"};
      constexpr size_t kRunClosingCount = sizeof kRunClosings / sizeof kRunClosings[0];
      static const uint64_t kRunKinds = XMLStackKindsOf(kRunClosings, kRunClosingCount);
      // One look finds whether any run element is open at all, and another
      // after each pop whether any is still open (a pop takes the elements
      // above too, so mostly none is): the searches for the others are
      // skipped.
      bool runOpen = XMLStackHoldsAny(context, 0, kRunKinds, kRunClosings, kRunClosingCount) != 0;
      for (const char *closing : kRunClosings) {
        if (!runOpen) break;
        if (!TagOnXMLStack(context, 0, closing, 0)) continue;
        PopXMLStack(context, 0, closing, 1, 1, 0, 0, 0);
        runOpen = XMLStackHoldsAny(context, 0, kRunKinds, kRunClosings, kRunClosingCount) != 0;
      }
    }
  }
  if (record != nullptr) context->currentRecord = record->next;
  if (nestedDataType == CDTEXT || nestedDataType == CDRTLTEXT) {
    CDRecordNode *next = context->currentRecord;
    while (next != nullptr && next->signature != CDEND) next = next->next;
    context->currentRecord = next;
  }
  if (TagOnXMLStack(context, 0, "</span>", 0)) PopXMLStack(context, 0, "</span>", 1, 1, 0, 0, 0);
  if (context->debugLevel > 2) NotesLogMessage("ProcessXMLText - OUT", 0);
  if (status == 0) status = context->outputStatus;
  return status;
}
