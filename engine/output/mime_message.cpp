// The item written as a MIME message: MIME part items of its note (the item
// form), a MIME file (the file form) or text handed to a sink (the buffer
// form, normally the session's text cache).
//
// The message is built whole in memory first, as the list of its parts in
// the layout of MIME part items: a prolog per multipart level, one part per
// leaf (HTML text, pictures, link icons, attachments), an epilog per closing
// line. The HTML is rendered first: the pictures it names by "cid:" are the
// parts of the related level. The item form then replaces the target items
// in one step (a failure leaves the note's items as they were); the file and
// buffer forms write the header lines and the same parts as text, every
// line ended by CR LF.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "corvel/attachments.h"
#include "corvel/base64.h"
#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/database_helpers.h"
#include "corvel/file_paths.h"
#include "corvel/html_generation.h"
#include "corvel/link_generators.h"
#include "corvel/messages.h"
#include "corvel/mime.h"
#include "corvel/note_links.h"
#include "corvel/property_string.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/text_cache.h"
#include "foundation/text_characters.h"
#include "mime_internal.h"
#include "output_internal.h"
#include "walk_internal.h"

namespace {

using corvel::MimeKeys;
using corvel::MimePartItemHeader;
using corvel::OneLine;

constexpr uint16_t kFileNotOpened = 546;
constexpr uint16_t kHtmlPartNumber = 2;
constexpr char kCRLF[] = "\r\n";
constexpr char kEventRestart[] = "Event Restart";
// The prefix of the files a part item's body is parked in.
constexpr char kPartFilePrefix[] = "$MIME_PART_";

// The four link icons: Content-ID and picture, in the order they are written.
#include "link_icons.inc"
struct LinkIcon {
  const char *contentId;
  const uint8_t *picture;
  size_t size;
};
const LinkIcon kLinkIcons[] = {
    {"<_a_doclink>", kDoclinkIcon, sizeof kDoclinkIcon},
    {"<_a_viewlink>", kViewLinkIcon, sizeof kViewLinkIcon},
    {"<_a_dblink>", kDatabaseLinkIcon, sizeof kDatabaseLinkIcon},
    {"<_an_anchorlink>", kAnchorLinkIcon, sizeof kAnchorLinkIcon},
};

enum class Form { kBuffer, kFile, kItem };

// The multipart levels of a message, outermost first.
enum class Level : uint8_t { kNone, kMixed, kRelated, kAlternative };
constexpr Level kLevels[] = {Level::kMixed, Level::kRelated, Level::kAlternative};

const char *LevelName(Level level) {
  switch (level) {
    case Level::kMixed: return "mixed";
    case Level::kRelated: return "related";
    case Level::kAlternative: return "alternative";
    default: return "";
  }
}

// The boundary of a level: "=_alternative <token>_=". Neither the base64 nor
// the quoted-printable alphabet can begin a line with "--=_".
std::string Boundary(Level level, const std::string &token) {
  return std::string("=_") + LevelName(level) + " " + token + "_=";
}

// One part of the message in the layout of a MIME part item.
struct MimePart {
  uint8_t type = corvel::kMimePartTypeBody;
  std::string boundary;    // the boundary line with CR LF, or empty
  std::string headers;     // header lines and the empty line, or empty
  std::string body;
  // The body is this attachment of the note: the item form stores its name,
  // the text forms its base64 text.
  std::string attachment;
  bool pictureStart = false;  // a hand-over point of the buffer form
  // The level whose delimiter line stands before the part (an epilog's
  // closes it), and the level a prolog opens with the rest of its
  // Content-Type: their texts are made once the message's token is chosen.
  Level under = Level::kNone;
  Level opens = Level::kNone;
  std::string typeRest;
};

}  // namespace

namespace corvel {

DelimiterWatch::DelimiterWatch(const std::string &preferred) : preferred_(preferred) {
  for (size_t i = 0; i < 3; ++i) prefixes_[i] = std::string("--=_") + LevelName(kLevels[i]) + " " + preferred;
}

void DelimiterWatch::Feed(const char *data, size_t size) {
  const char *at = data;
  const char *const end = data + size;
  // The next CR and the next LF from where they were last looked for, or
  // `end`: each is looked for again only once passed, so a feed without one
  // is searched for it once.
  const char *nextCR = nullptr;
  const char *nextLF = nullptr;
  auto next = [&](const char *found, char c) -> const char * {
    if (found != nullptr && found >= at) return found;
    const void *hit = std::memchr(at, c, static_cast<size_t>(end - at));
    return hit != nullptr ? static_cast<const char *>(hit) : end;
  };
  while (at < end) {
    if (state_ == State::kSkip) {
      nextCR = next(nextCR, '\r');
      nextLF = next(nextLF, '\n');
      at = std::min(nextCR, nextLF);
      if (at == end) return;
    } else if (state_ == State::kPrefix && matched_ > 4) {
      // The rest of the level's prefix in one run; the byte that differs
      // goes on below.
      const std::string &prefix = *prefix_;
      while (at < end && matched_ < prefix.size() && *at == prefix[matched_]) {
        ++at;
        ++matched_;
      }
      if (matched_ == prefix.size()) state_ = State::kAfterToken;
      if (at == end) return;
    }
    const char c = *at++;
    if (c == '\r' || c == '\n')
      state_ = State::kLineStart;
    else
      Step(c);
  }
}

void DelimiterWatch::Step(char c) {
  switch (state_) {
    case State::kLineStart:
      prefix_ = &prefixes_[0];
      matched_ = 0;
      state_ = State::kPrefix;
      [[fallthrough]];
    case State::kPrefix:
      // The levels' prefixes share "--=_"; their names differ in the first
      // letter, which chooses the one prefix the line can go on to match.
      if (matched_ == 4) {
        prefix_ = nullptr;
        for (const std::string &prefix : prefixes_)
          if (prefix[4] == c) prefix_ = &prefix;
        if (prefix_ == nullptr) break;
      }
      if (c != (*prefix_)[matched_]) break;
      if (++matched_ == prefix_->size()) state_ = State::kAfterToken;
      return;
    case State::kAfterToken:
      number_ = 0;
      digits_ = 0;
      if (c == '_') {
        state_ = State::kEquals;
        return;
      }
      if (c != '-') break;
      state_ = State::kDigits;
      return;
    case State::kDigits:
      if (c >= '0' && c <= '9' && digits_ < 18 && (digits_ > 0 || c != '0')) {
        number_ = number_ * 10 + static_cast<uint64_t>(c - '0');
        ++digits_;
        return;
      }
      if (c == '_' && digits_ > 0) {
        state_ = State::kEquals;
        return;
      }
      break;
    case State::kEquals:
      // No digits: the form that takes the token itself.
      if (c == '=') {
        if (digits_ == 0)
          taken_ = true;
        else
          Take(number_);
      }
      break;
    case State::kSkip:
      return;
  }
  state_ = State::kSkip;
}

void DelimiterWatch::Take(uint64_t number) {
  ++numberedLines_;
  while (64 * small_.size() <= numberedLines_) small_.resize(std::max<size_t>(1, 2 * small_.size()), 0);
  if (number <= 64 * small_.size()) {
    small_[(number - 1) / 64] |= uint64_t{1} << ((number - 1) % 64);
    return;
  }
  large_.push_back(number);
  if (large_.size() >= settleAt_) Settle();
}

// Sorting only once the waiting numbers have doubled keeps the cost of a
// number to a few steps, and what waits to twice the distinct ones, however
// many lines repeat one.
void DelimiterWatch::Settle() {
  const uint64_t reach = 64 * small_.size();
  size_t kept = 0;
  for (uint64_t number : large_) {
    if (number <= reach)
      small_[(number - 1) / 64] |= uint64_t{1} << ((number - 1) % 64);
    else
      large_[kept++] = number;
  }
  large_.resize(kept);
  std::sort(large_.begin(), large_.end());
  large_.erase(std::unique(large_.begin(), large_.end()), large_.end());
  settleAt_ = std::max<size_t>(64, 2 * large_.size());
}

std::string DelimiterWatch::Token() {
  if (!taken_) return preferred_;
  Settle();
  // The bits reach past the count of numbered lines, so one of them is free.
  uint64_t least = 64 * small_.size() + 1;
  for (size_t i = 0; i < small_.size(); ++i) {
    if (small_[i] != ~uint64_t{0}) {
      least = 64 * i + static_cast<uint64_t>(std::countr_one(small_[i])) + 1;
      break;
    }
  }
  return preferred_ + "-" + std::to_string(least);
}

size_t DelimiterWatch::KeptNumbers() const {
  size_t kept = large_.size();
  for (uint64_t bits : small_) kept += static_cast<size_t>(std::popcount(bits));
  return kept;
}

}  // namespace corvel

namespace {

// name= or filename= with the attachment's name: a quoted string, or the
// RFC 2231 form in UTF-8 when the name is not ASCII.
std::string NameParameter(const char *key, const std::string &name) {
  std::string utf8 = corvel::MimeLmbcsToUtf8(name.data(), name.size());
  if (corvel::MimePrintable(utf8)) return std::string(key) + "=" + corvel::MimeQuoted(utf8);
  std::string parameter = std::string(key) + "*=UTF-8''";
  corvel::AppendPercentEncodedBytes(&parameter, utf8);
  return parameter;
}

// Header lines (without line ends) as a part's header: each folded, each
// ended by CR LF, then the empty line.
std::string HeaderBlock(const std::vector<std::string> &lines) {
  std::string block;
  for (const std::string &line : lines) block += corvel::FoldHeaderLine(line) + kCRLF;
  return block + kCRLF;
}

bool NeedsEncoding(const std::string &text) {
  size_t column = 0;
  for (unsigned char c : text) {
    if (c == '\n') {
      column = 0;
      continue;
    }
    if (c >= 0x80 || c == 0) return true;
    if (++column > 998) return true;
  }
  return false;
}

// Every line ended by CR LF (a lone LF or CR becomes CR LF).
std::string WithCRLF(const std::string &text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += kCRLF;
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += kCRLF;
    } else {
      out += c;
    }
  }
  return out;
}

// The names of the files the MIME part items of `name` park their bodies in
// (not the document's own attachments the items name).
std::vector<std::string> ParkedPartFiles(NotesHandle note, const char *name) {
  std::vector<std::string> files;
  corvel::ForEachMimePartItem(note, name, [&](NotesBlockRef, NotesBlockRef value, uint32_t length) -> ZarnoStatus {
    corvel::MimePartView part;
    if (corvel::ReadMimePartItem(value, length, &part) && (part.flags & corvel::kMimePartBodyIsAttachment) == 0 &&
        !corvel::MimePartFileName(part).empty())
      files.push_back(corvel::MimePartFileName(part));
    return corvel::kStatusItemNotFound;
  });
  return files;
}

// The header of a MIME field's first part item: the names of its fields
// (lower case) and whether it has header lines at all.
struct StoredHead {
  std::vector<std::string> fields;
  bool hasHeaders = false;
};

StoredHead StoredMessageHead(NotesHandle note, const char *name) {
  StoredHead head;
  NotesBlockRef item{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  if (NotesFindItem(note, name, static_cast<uint16_t>(std::strlen(name)), &item, &type, &value, &length) != 0 ||
      type != NOTES_TYPE_MIME_PART)
    return head;
  corvel::MimePartView part;
  if (!corvel::ReadMimePartItem(value, length, &part) || (part.flags & corvel::kMimePartHasHeaders) == 0 ||
      part.headers.empty())
    return head;
  head.hasHeaders = true;
  for (const corvel::MimeHeaderField &field : corvel::ParseMimeHeaderFields(part.headers))
    head.fields.push_back(corvel::LowerFieldName(field.name + ":"));
  return head;
}

// What the records ask of the message's structure.
struct Structure {
  bool mixed = false;
  bool related = false;
  bool alternative = false;
};

bool IsLinkRecord(const CDRecordNode *node) {
  using L = corvel::CDResourceLayout;
  if (node->signature == CDLINK || node->signature == CDDOCLINK) return true;
  return (node->signature == CDRESOURCE || node->signature == CDCELLIMAGE) && node->data != nullptr &&
         node->length >= L::kType + 2u && corvel::ReadU16(node->data, L::kType) == corvel::kResourceTypeNoteLink;
}

// The attachment a file hotspot names, or empty. File hotspots are written
// as 0xFFA9 records; a 0xFFAD record of the file type counts as well, as it
// does for the rest of the engine.
std::string HotspotAttachment(const CDRecordNode *node) {
  using L = corvel::CDHotspotBeginLayout;
  if ((node->signature != CDPOPUPHOTSPOTBEGIN && node->signature != CDHOTSPOTBEGIN) || node->data == nullptr ||
      node->length < L::kSize)
    return {};
  if (corvel::ReadU16(node->data, L::kType) != corvel::kHotspotFile) return {};
  size_t length = corvel::ReadU16(node->data, L::kDataLength);
  size_t available = node->length - L::kData;
  if (length > available) length = available;
  const char *data = node->data + L::kData;
  return std::string(data, strnlen(data, length));
}

// The attachments the file hotspots name, each once (names match ignoring
// ASCII case), in order.
std::vector<std::string> HotspotAttachments(BodyContext *body) {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (CDRecordNode *node = GetNextCDRecord(body, nullptr); node != nullptr; node = GetNextCDRecord(body, node)) {
    std::string name = HotspotAttachment(node);
    if (!name.empty() && seen.insert(corvel::MimeLower(name)).second) names.push_back(std::move(name));
  }
  return names;
}

Structure ScanRecords(BodyContext *body) {
  Structure structure;
  for (CDRecordNode *node = GetNextCDRecord(body, nullptr); node != nullptr; node = GetNextCDRecord(body, node)) {
    if (node->signature == CDIMAGEHEADER) structure.related = true;
    if (!HotspotAttachment(node).empty()) structure.mixed = true;
    if (IsLinkRecord(node)) structure.related = structure.alternative = true;
    if (structure.related && structure.mixed) break;
  }
  return structure;
}

bool HasLinks(BodyContext *body) {
  for (CDRecordNode *node = GetNextCDRecord(body, nullptr); node != nullptr; node = GetNextCDRecord(body, node))
    if (IsLinkRecord(node)) return true;
  return false;
}

// The rendered HTML text of the item, whatever the output stage did with it.
struct RenderedText {
  std::string text;
  std::string charset;
  bool quotedPrintable = false;  // the generation encoded it already
  ZarnoStatus status = 0;
};

// The charset label of a platform character-set id.
const char *CharsetLabel(uint16_t id) {
  switch (id) {
    case 171: return "utf-8";
    case 31: return "us-ascii";
    case 32: return "iso-8859-1";
    case 33: return "iso-8859-2";
    case 34: return "iso-8859-3";
    case 35: return "iso-8859-4";
    case 36: return "iso-8859-5";
    case 37: return "iso-8859-6";
    case 38: return "iso-8859-7";
    case 39: return "iso-8859-8";
    case 40: return "iso-8859-9";
    case 80: return "windows-1250";
    case 81: return "windows-1251";
    case 82: return "windows-1252";
    case 83: return "windows-1253";
    case 84: return "windows-1254";
    case 85: return "windows-1255";
    case 86: return "windows-1256";
    case 87: return "windows-1257";
    case 26: return "big5";
    case 3303: return "euc-kr";
    case 3276: return "iso-2022-jp";
    case 3301: return "euc-jp";
    case 3308: return "koi8-r";
    default: return nullptr;
  }
}

// `pictures` (may be null) receives the pictures the HTML names by "cid:".
RenderedText RenderHTML(ZarnoRTChunk *chunk, const char *format, const std::string &options,
                        QueryLinkDataProc queryLinkData, corvel::MimePictureList *pictures) {
  RenderedText result;
  // The HTML part is written in UTF-8 unless the options name a character
  // set of their own, so that no character is lost on the way.
  std::string generationOptions = options;
  {
    std::vector<char> value(64);
    if (ExtractProperty(options.c_str(), "Charset=", value.data(), value.size()) == 0 &&
        ExtractProperty(options.c_str(), "CharsetNum=", value.data(), value.size()) == 0)
      generationOptions += " Charset=UTF-8";
  }
  XMLGenerationContext *generation = corvel::BeginGeneration(chunk);
  if (generation == nullptr) {
    result.status = corvel::kStatusNoMemory;
    return result;
  }
  generation->mimePictures = pictures;
  corvel::GenerationRequest request;
  request.mimeMode = true;
  request.formatName = format != nullptr && format[0] != '\0' ? format : "HTML";
  request.options = generationOptions.c_str();
  request.optionsLength = generationOptions.size();
  request.partNumber = kHtmlPartNumber;
  result.status = corvel::GenerateIntoContext(chunk, generation, request, "", nullptr, queryLinkData);
  if (generation->partFile != nullptr) {
    // The output stage moved the text into a part file: read it back.
    if (result.status == 0) result.status = corvel::FlushWithPendingLink(generation, 1);
    if (std::fflush(generation->partFile) != 0 && result.status == 0) result.status = corvel::kStatusOutputWrite;
    std::fclose(generation->partFile);
    generation->partFile = nullptr;
    FILE *part = std::fopen(generation->partFilePath, "rb");
    if (part == nullptr) {
      if (result.status == 0) result.status = corvel::kStatusOutputWrite;
    } else {
      char block[8192];
      size_t got = 0;
      while ((got = std::fread(block, 1, sizeof block, part)) > 0) result.text.append(block, got);
      std::fclose(part);
    }
    unlink(generation->partFilePath);
  }
  result.text.append(generation->outputBuffer, corvel::OutputSize(generation));
  result.quotedPrintable = (generation->encodingOptions & corvel::kEncodingQuotedPrintable) != 0;
  const char *label = CharsetLabel(generation->charset);
  if (label == nullptr) {
    std::vector<char> value(64);
    if (ExtractProperty(generationOptions.c_str(), "Charset=", value.data(), value.size()) != 0) label = "";
    result.charset = label != nullptr ? std::string(value.data()) : std::string("iso-8859-1");
  } else {
    result.charset = label;
  }
  generation->mimePictures = nullptr;
  corvel::EndGeneration(chunk, generation);
  return result;
}

MimePart Boundaryless(uint8_t type, std::string headers, std::string body) {
  MimePart part;
  part.type = type;
  part.headers = std::move(headers);
  part.body = std::move(body);
  return part;
}

}  // namespace

int ConvertTIMEDATEToSMTPDate(const NotesTime *time, char *output) {
  static const char *const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (output == nullptr) return 0;
  output[0] = '\0';
  NotesTimeParts parts = {};
  if (time == nullptr || NotesTimeToParts(time, &parts) != 0) return 0;
  const char *weekday = parts.weekday >= 1 && parts.weekday <= 7 ? kWeekdays[parts.weekday - 1] : "???";
  const char *month = parts.month >= 1 && parts.month <= 12 ? kMonths[parts.month - 1] : "???";
  // The zone counts hours west of UTC in its two lowest decimal digits and
  // extra minutes in the hundreds; the date writes the offset east.
  const int zone = parts.zone;
  const int magnitude = zone < 0 ? -zone : zone;
  int east = (magnitude % 100) * 60 + (magnitude / 100) % 100;
  if (zone > 0) east = -east;
  if (parts.dst != 0) east += 60;
  const char sign = east < 0 ? '-' : '+';
  const int absolute = east < 0 ? -east : east;
  corvel::BoundedFormat(output, corvel::kSmtpDateSize, "%s, %d %s %.4d %.2d:%.2d:%.2d %c%.2d%.2d", weekday,
                        static_cast<int>(parts.day), month, static_cast<int>(parts.year),
                        static_cast<int>(parts.hour), static_cast<int>(parts.minute),
                        static_cast<int>(parts.second), sign, absolute / 60, absolute % 60);
  return 1;
}

uint16_t MIMETextCacheCallback(ZarnoRTChunk *chunk, const char *text, uint16_t length) {
  if (chunk == nullptr || chunk->session == nullptr || chunk->session->data == nullptr) return 0;
  LSXLsiSession *session = chunk->session;
  if (session->data->textCache == nullptr || strncasecmp(session->textArea3, kEventRestart, 13) == 0)
    session->CreateCachedStuff();
  if (text != nullptr && length > 0) corvel::AppendToTextCache(&session->data->textCache, text, length);
  return 0;
}

int32_t SampleForLOtusScript(int16_t number) { return 2 * static_cast<int32_t>(number); }

namespace {

// The whole work of one message; the member functions follow the order of
// the message.
class MessageWriter {
 public:
  MessageWriter(ZarnoRTItem *item, Form form, const std::string &target, const MimeKeys &keys)
      : item_(item), form_(form), target_(target), keys_(keys) {}

  ZarnoStatus Plan(ZarnoRTChunk *chunk, const char *htmlHeader, const char *alternativeHeader, const char *format,
                   const std::string &options, QueryLinkDataProc queryLinkData, int generateHTML);
  // Writes the delimiters, those of the universal id unless a line of the
  // message's text begins with one of them (no text of a document may end or
  // add a part), and for the text forms the header lines.
  ZarnoStatus Delimit();
  ZarnoStatus WriteItems();
  // The message as text in the stretches the buffer form hands over; a part
  // that cannot be written is left out and its status kept in `status`.
  std::vector<std::string> TextStretches(ZarnoStatus *status);

  NotesUnid unid{};
  std::string token;       // the boundary token: 16 upper-case digits
  std::string unidDigits;  // the 32 lower-case digits of the Subject

 private:
  std::string PartText(const MimePart &part, ZarnoStatus *status) const;
  ZarnoStatus ParkInFile(MimePart *part, uint32_t *flags, std::vector<std::string> *parked);

  ZarnoRTItem *item_;
  Form form_;
  const std::string &target_;
  const MimeKeys &keys_;
  std::vector<MimePart> parts_;
  std::string header_;  // the header lines of the text forms
};

std::string AttachmentHeaders(const std::string &name, const char *encoding) {
  return HeaderBlock({"Content-Type: application/octet-stream; " + NameParameter("name", name),
                      "Content-Disposition: attachment; " + NameParameter("filename", name),
                      std::string("Content-Transfer-Encoding: ") + encoding});
}

ZarnoStatus MessageWriter::Plan(ZarnoRTChunk *chunk, const char *htmlHeader, const char *alternativeHeader,
                                const char *format, const std::string &options, QueryLinkDataProc queryLinkData,
                                int generateHTML) {
  BodyContext *body = item_->context->cachedBody;

  // The HTML first: the pictures it names decide the related level.
  const bool withHtml = !(form_ != Form::kBuffer && keys_.Yes("SkipHTML="));
  corvel::MimePictureList pictures;
  pictures.token = token;
  RenderedText rendered;
  std::string text;
  if (withHtml && generateHTML != 0 && chunk != nullptr) {
    rendered = RenderHTML(chunk, format, options, queryLinkData, &pictures);
    if (rendered.status != 0) return rendered.status;
    text = WithCRLF(rendered.text);
  } else {
    rendered.charset = "us-ascii";
  }

  Structure marks = ScanRecords(body);
  if (!pictures.pictures.empty()) marks.related = true;
  std::string altField = keys_.Value("AltMimeField=").substr(0, 32);
  if (form_ != Form::kItem) marks.related = true;
  if (form_ == Form::kBuffer) {
    marks.mixed = false;
    altField.clear();
  }
  if (!altField.empty()) marks.alternative = true;
  if (marks.related) marks.alternative = true;
  if (form_ == Form::kBuffer) marks.alternative = false;
  const bool multipart = marks.related || marks.mixed || marks.alternative || keys_.Yes("MultiPart=");

  const std::string preamble = "This is a multi-part message in MIME format.\r\n";
  // The level a part stands in. The delimiters are written once the parts
  // are known (Delimit).
  Level outer = Level::kNone;
  auto level = [&](Level kind) {
    MimePart prolog =
        Boundaryless(corvel::kMimePartTypeProlog, "", outer == Level::kNone ? preamble : std::string(kCRLF));
    prolog.under = outer;
    prolog.opens = kind;
    // RFC 2387: a related level names the type of its root part.
    if (kind == Level::kRelated)
      prolog.typeRest = marks.alternative ? "; type=\"multipart/alternative\"" : "; type=\"text/html\"";
    parts_.push_back(prolog);
    outer = kind;
  };
  auto epilog = [&](Level kind) {
    MimePart part;
    part.type = corvel::kMimePartTypeEpilog;
    part.under = kind;
    parts_.push_back(part);
  };
  if (multipart) {
    if (marks.mixed) level(Level::kMixed);
    if (marks.related) level(Level::kRelated);
    if (marks.alternative || (!marks.mixed && !marks.related)) level(Level::kAlternative);
  }

  // The plain-text alternative: another field of the note rendered as text.
  if (form_ == Form::kItem && !altField.empty() && corvel::MimeNoteHasItem(item_->noteHandle, altField.c_str())) {
    ZarnoRTItem alternative(item_->session);
    alternative.ConnectBackendInternal(item_, altField.c_str());
    ZarnoRTChunk *altChunk = corvel::RenderingChunk(&alternative);
    if (altChunk != nullptr) {
      RenderedText plain = RenderHTML(altChunk, "Plain Text", keys_.Text(), nullptr, nullptr);
      if (plain.status != 0) return plain.status;
      std::string plainText = WithCRLF(plain.text);
      MimePart part;
      part.under = Level::kAlternative;
      std::string given = alternativeHeader != nullptr ? OneLine(alternativeHeader) : keys_.Value("AltMimeHeader=");
      const bool qp = keys_.Yes("QuotedPrintable=") || NeedsEncoding(plainText);
      part.headers = !given.empty() ? WithCRLF(given) + "\r\n\r\n"
                                    : HeaderBlock({"Content-Type: text/plain; charset=\"" + OneLine(plain.charset) +
                                                       "\"",
                                                   std::string("Content-Transfer-Encoding: ") +
                                                       (qp ? "quoted-printable" : "7bit")});
      part.body = std::string(kCRLF) + (qp && given.empty() ? corvel::QuotedPrintableLines(plainText) : plainText);
      if (part.body.compare(part.body.size() - 2, 2, kCRLF) != 0) part.body += kCRLF;
      parts_.push_back(part);
    }
  }

  // The HTML part.
  if (withHtml) {
    MimePart html;
    html.under = outer;
    std::string given = htmlHeader != nullptr ? OneLine(htmlHeader) : "";
    bool encode = false;
    if (!given.empty()) {
      // The caller's header lines, whose own line breaks come back as CR LF.
      html.headers = WithCRLF(htmlHeader) + "\r\n\r\n";
      encode = strcasestr(htmlHeader, "quoted-printable") != nullptr && !rendered.quotedPrintable;
    } else {
      bool qp = rendered.quotedPrintable || keys_.Yes("QuotedPrintable=") || NeedsEncoding(text);
      encode = qp && !rendered.quotedPrintable;
      html.headers = HeaderBlock({"Content-Type: text/html; charset=\"" + OneLine(rendered.charset) + "\"",
                                  std::string("Content-Transfer-Encoding: ") + (qp ? "quoted-printable" : "7bit")});
    }
    html.body = std::string(kCRLF) + (encode ? corvel::QuotedPrintableLines(text) : text);
    if (html.body.size() < 2 || html.body.compare(html.body.size() - 2, 2, kCRLF) != 0) html.body += kCRLF;
    html.pictureStart = true;
    parts_.push_back(html);
  }
  if (marks.alternative && multipart) epilog(Level::kAlternative);

  if (marks.related) {
    for (const corvel::MimePicture &picture : pictures.pictures) {
      MimePart part;
      part.under = Level::kRelated;
      part.headers = HeaderBlock({"Content-Type: " + picture.mediaType, "Content-ID: <" + picture.contentId + ">",
                                  "Content-Transfer-Encoding: base64"});
      part.body = picture.base64;
      part.pictureStart = true;
      parts_.push_back(part);
    }
    if (HasLinks(body)) {
      for (const LinkIcon &icon : kLinkIcons) {
        MimePart part;
        part.under = Level::kRelated;
        part.headers = HeaderBlock({"Content-Type: image/gif", std::string("Content-ID: ") + icon.contentId,
                                    "Content-Transfer-Encoding: base64"});
        part.body = corvel::Base64Lines(icon.picture, icon.size);
        part.pictureStart = true;
        parts_.push_back(part);
      }
    }
    epilog(Level::kRelated);
  }

  if (marks.mixed) {
    std::string handling = keys_.Value("FileHandling=");
    const bool eml = strcasestr(target_.c_str(), ".eml") != nullptr;
    const bool placed = form_ == Form::kItem || (eml && strcasestr(handling.c_str(), "DISK") == nullptr) ||
                        (!eml && strcasestr(handling.c_str(), "PLACE") != nullptr);
    for (const std::string &name : placed ? HotspotAttachments(body) : std::vector<std::string>()) {
      // The item form names the note's attachment: one the note does not
      // have would name nothing, and a message without it would replace the
      // field while the call fails. The field stays as it was. The text
      // forms find out when they read it and write the rest.
      if (form_ == Form::kItem) {
        const ZarnoStatus missing = corvel::AttachmentStatus(item_->noteHandle, name.c_str());
        if (missing != 0) {
          NotesLogMessage("CORVEL: the attachment '%s' is not in the note; the MIME message is not written", missing,
                          name.c_str());
          return missing;
        }
      }
      MimePart part;
      part.under = Level::kMixed;
      part.attachment = name;
      part.pictureStart = true;
      parts_.push_back(part);
    }
    epilog(Level::kMixed);
  }
  return 0;
}

// The bytes of an attachment as read, appended to a string.
static NotesStatus CollectFileData(const void *data, uint32_t length, void *bytes) {
  static_cast<std::string *>(bytes)->append(static_cast<const char *>(data), length);
  return 0;
}

// The feed of DelimiterWatch: the bytes of an attachment as read.
NotesStatus WatchFileData(const void *data, uint32_t length, void *watch) {
  static_cast<corvel::DelimiterWatch *>(watch)->Feed(static_cast<const char *>(data), length);
  return 0;
}

ZarnoStatus MessageWriter::Delimit() {
  corvel::DelimiterWatch watch(token);
  if (form_ != Form::kItem) {
    header_.clear();
    for (const std::string &line : corvel::MessageHeaderLines(item_, keys_, unidDigits.c_str()))
      header_ += corvel::FoldHeaderLine(line) + kCRLF;
    watch.Begin();
    watch.Feed(header_);
  }
  for (const MimePart &part : parts_) {
    if (!part.attachment.empty()) {
      watch.Begin();
      watch.Feed(AttachmentHeaders(part.attachment, form_ == Form::kItem ? "binary" : "base64"));
      // The text forms write the attachment in base64, which has no '-';
      // the item form names the note's attachment, read as it is.
      if (form_ != Form::kItem) continue;
      corvel::FileAttachmentInfo found;
      ZarnoStatus status = corvel::FindFileAttachment(item_->noteHandle, part.attachment.c_str(), &found);
      watch.Begin();
      if (status == 0) status = NotesReadFileData(item_->noteHandle, found.item, nullptr, 0, WatchFileData, &watch);
      if (status != 0) return status;
      continue;
    }
    watch.Begin();
    watch.Feed(part.headers);
    watch.Begin();
    watch.Feed(part.body);
  }
  const std::string chosen = watch.Token();
  // A delimiter is a line break and the boundary line (RFC 2046). Every body
  // of the message ends with a line break, which the delimiter after it
  // takes, but an attachment the item form names: its bytes are written as
  // they are, so the delimiter after it starts with a line break of its
  // own. The bytes come back whatever they end with, and the delimiter
  // always starts a line.
  bool asIs = false;
  for (MimePart &part : parts_) {
    if (part.under != Level::kNone)
      part.boundary = std::string(asIs ? kCRLF : "") + "--" + Boundary(part.under, chosen) +
                      (part.type == corvel::kMimePartTypeEpilog ? "--" : "") + kCRLF;
    asIs = form_ == Form::kItem && !part.attachment.empty();
    if (part.opens != Level::kNone)
      part.headers = HeaderBlock({std::string("Content-Type: multipart/") + LevelName(part.opens) + "; boundary=\"" +
                                  Boundary(part.opens, chosen) + "\"" + part.typeRest});
  }
  return 0;
}

// Moves a body too large for one item into a file attached to the note; the
// body becomes the file's name. Names are unique in the note at the time
// (the message's parked files and any left by an earlier message); the new
// names go into `parked`.
ZarnoStatus MessageWriter::ParkInFile(MimePart *part, uint32_t *flags, std::vector<std::string> *parked) {
  const NotesHandle note = item_->noteHandle;
  std::string name;
  for (unsigned n = 1; name.empty() && n < 100000; ++n) {
    std::string candidate = kPartFilePrefix + unidDigits.substr(24) + std::to_string(n);
    // Free only when the note is known not to hold it: a walk that fails
    // tells nothing, and the call fails with it.
    const ZarnoStatus taken = corvel::AttachmentStatus(note, candidate.c_str());
    if (taken == corvel::kStatusBadDefinition) {
      name = candidate;
    } else if (taken != 0) {
      return taken;
    }
  }
  if (name.empty()) return corvel::kStatusBadDefinition;
  ZarnoStatus status =
      CreateAttachmentBackendFromBuffer(item_->databaseHandle, note, name.c_str(), part->body.data(), part->body.size());
  if (status != 0) return status;
  parked->push_back(name);
  part->body = name;
  *flags |= corvel::kMimePartBodyInFile;
  return 0;
}

ZarnoStatus MessageWriter::WriteItems() {
  const NotesHandle note = item_->noteHandle;
  // The files the message now in the items parked its bodies in go with it.
  const std::vector<std::string> previous = ParkedPartFiles(note, target_.c_str());
  std::vector<std::string> parked;
  std::vector<std::string> values;
  ZarnoStatus status = 0;
  for (MimePart &part : parts_) {
    uint32_t flags = 0;
    if (!part.attachment.empty()) {
      part.headers = AttachmentHeaders(part.attachment, "binary");
      part.body = part.attachment;
      flags |= corvel::kMimePartBodyInFile | corvel::kMimePartBodyIsAttachment;
    }
    if (!part.boundary.empty()) flags |= corvel::kMimePartHasBoundary;
    if (!part.headers.empty()) flags |= corvel::kMimePartHasHeaders;
    const size_t fixed = part.boundary.size() + part.headers.size();
    if (fixed > corvel::kMimePartRoom) {
      status = corvel::kStatusArgument;
      break;
    }
    if (fixed + part.body.size() > corvel::kMimePartRoom) {
      status = ParkInFile(&part, &flags, &parked);
      if (status != 0) break;
    }
    std::string value(MimePartItemHeader::kSize, '\0');
    corvel::WriteU16(value.data(), MimePartItemHeader::kVersion, corvel::kMimePartVersion);
    corvel::WriteU32(value.data(), MimePartItemHeader::kFlags, flags);
    corvel::WriteU8(value.data(), MimePartItemHeader::kPartType, part.type);
    corvel::WriteU16(value.data(), MimePartItemHeader::kByteCount,
                     static_cast<uint16_t>(part.boundary.size() + part.headers.size() + part.body.size()));
    corvel::WriteU16(value.data(), MimePartItemHeader::kBoundaryLength, static_cast<uint16_t>(part.boundary.size()));
    corvel::WriteU16(value.data(), MimePartItemHeader::kHeadersLength, static_cast<uint16_t>(part.headers.size()));
    value += part.boundary + part.headers + part.body;
    values.push_back(std::move(value));
  }
  if (status == 0)
    status = corvel::ReplaceItemValues(note, target_.c_str(), corvel::KeptItemFlags(note, target_.c_str()),
                                       NOTES_TYPE_MIME_PART, values);
  for (const std::string &name : status == 0 ? previous : parked) corvel::DetachFileAttachment(note, name);
  return status;
}

std::string MessageWriter::PartText(const MimePart &part, ZarnoStatus *status) const {
  if (part.attachment.empty()) return part.boundary + part.headers + part.body;
  // The attachment is read once, and its base64 text made in a buffer of
  // the text's own size.
  corvel::FileAttachmentInfo found;
  std::string bytes;
  ZarnoStatus made = corvel::AttachmentStatus(item_->noteHandle, part.attachment.c_str(), &found);
  if (made == 0) made = NotesReadFileData(item_->noteHandle, found.item, nullptr, 0, CollectFileData, &bytes);
  std::string base64;
  if (made == 0 && !bytes.empty()) {
    const size_t characters = (bytes.size() + 2) / 3 * 4;
    const size_t lines = (characters + corvel::kBase64LineLength - 1) / corvel::kBase64LineLength;
    base64.assign(characters + 2 * lines + 1, '\0');
    size_t length = 0;
    made = GenerateBase64StreamFromTextStream(base64.data(), base64.size(), bytes.data(), bytes.size(), 0, 1, &length);
    base64.resize(length);
  }
  if (made != 0) {
    // The message goes on without it; the caller learns of it at the end.
    NotesLogMessage("CORVEL: the attachment '%s' could not be read; the MIME message is written without it", made,
                    part.attachment.c_str());
    if (*status == 0) *status = made;
    return {};
  }
  return part.boundary + AttachmentHeaders(part.attachment, "base64") + base64;
}

// The message as text, in the stretches the buffer form hands over: the
// header lines, then each part (the header of the HTML part apart from its
// text), the closing lines with the part before them.
std::vector<std::string> MessageWriter::TextStretches(ZarnoStatus *status) {
  std::vector<std::string> stretches;
  stretches.push_back(header_);
  for (const MimePart &part : parts_) {
    std::string text = PartText(part, status);
    if (text.empty()) continue;
    if (stretches.size() == 1 || part.pictureStart || part.type == corvel::kMimePartTypeProlog) {
      stretches.push_back(text);
    } else {
      stretches.back() += text;
    }
  }
  return stretches;
}

// Hands a stretch to the sink, each in a cache block of its own.
void HandOver(ZarnoRTItem *item, ActOnTextProc sink, const std::string &text) {
  LSXLsiSession *session = item->session;
  ZarnoRTChunk *chunk = item->defaultChunk;
  size_t done = 0;
  corvel::BoundedCopy(session->textArea3, kEventRestart);
  while (done < text.size()) {
    size_t piece = text.size() - done < 0xFFFF ? text.size() - done : 0xFFFF;
    sink(chunk, text.data() + done, static_cast<uint16_t>(piece));
    session->textArea3[0] = '\0';
    done += piece;
  }
  session->textArea3[0] = '\0';
}

}  // namespace

void ZarnoRTItem::SaveAsMimeInternal(const char *name, const char *htmlHeader, const char *alternativeHeader,
                                     const char *format, const char *mimeProperties, uint16_t mimePropertiesLength,
                                     const char *options, uint16_t optionsLength, char *buffer, uint16_t *bufferSize,
                                     int generateHTML, int toFile, ActOnTextProc textSink,
                                     QueryLinkDataProc queryLinkData) {
  corvel::Tracer trace;
  trace("SaveAsMimeInternal - IN");
  lastStatus = 0;
  errorCode = 0;
  if (context == nullptr) {
    lastStatus = corvel::kStatusNoMemory;
    errorCode = corvel::kErrorNotConverted;
    return;
  }
  long block = -1;
  if (buffer != nullptr) block = (name == nullptr || name[0] == '\0') ? 0 : std::strtol(name, nullptr, 10);
  const Form form = block >= 0 ? Form::kBuffer : (toFile != 0 ? Form::kFile : Form::kItem);
  if (form != Form::kBuffer && (name == nullptr || name[0] == '\0'))
    name = form == Form::kFile ? "export.mht" : itemName;
  if (name == nullptr || name[0] == '\0') return;
  const std::string target(name);
  auto text = [](const char *value, uint16_t length) {
    if (value == nullptr) return std::string();
    return std::string(value, length != 0 ? strnlen(value, length) : std::strlen(value));
  };
  const std::string mimeText = text(mimeProperties, mimePropertiesLength);
  const std::string optionText = text(options, optionsLength);
  const MimeKeys keys(mimeText);
  auto fail = [&](ZarnoStatus status) {
    lastStatus = status;
    errorCode = corvel::kErrorNotConverted;
  };

  if (context->cachedBody != nullptr && cacheRecords != 0) {
    ZarnoStatus committed = Commit();
    if (committed != 0) return fail(committed);
  }
  // Why the records could not be read (memory, a damaged record, a part of
  // the field that is no rich text): the failure reports that cause.
  ZarnoStatus readStatus = 0;
  if (context->cachedBody == nullptr && context->recordSource != corvel::kRecordsInMemory) {
    context->cachedBody = StoreItemsAndRecords(this, 0, context->recordFilter, nullptr, 0, 0, 0, nullptr, &readStatus);
  }
  if (context->cachedBody == nullptr) return fail(readStatus != 0 ? readStatus : corvel::kStatusNoMemory);
  // The item form replaces the note's items, which records read in place
  // would still point into.
  if (OwnBodyValues(session, context->cachedBody) != 0) return fail(corvel::kStatusNoMemory);
  if (form == Form::kItem) {
    if (noteHandle == 0) return fail(corvel::kStatusNotFound);
    if (corvel::MimeNoteHasItem(noteHandle, target.c_str()) && !keys.Yes("Overwrite=")) {
      return fail(corvel::kStatusItemExists);
    }
  }
  ZarnoRTChunk *chunk = corvel::RenderingChunk(this);

  MessageWriter writer(this, form, target, keys);
  NotesOid oid = {};
  if (noteHandle != 0) NotesGetNoteInfo(noteHandle, NOTES_INFO_OID, &oid);
  writer.unid = oid.unid;
  // The universal id's 32 digits: file high, file low, note high, note low.
  const std::string unidText = corvel::UnidText(oid.unid);
  writer.token = unidText.substr(16);
  writer.unidDigits = corvel::MimeLower(unidText);

  auto fileNotOpened = [&]() {
    corvel::ShowUserMessageFormat(session, "CORVEL: Export to MIME filename '%s' invalid", target.c_str());
    lastStatus = corvel::kStatusNotFound;
    errorCode = kFileNotOpened;
  };

  // A field the note still holds as MIME, exported with the mail fields: the
  // header lines, then the field's own part items as they stand. A header
  // field the stored message states itself is not written twice.
  if (form == Form::kFile && keys.Yes("UseMailFields=") &&
      context->cachedBody->valueDataType == NOTES_TYPE_MIME_PART && noteHandle != 0 && itemName != nullptr) {
    trace("SaveAsMimeInternal - stored MIME parts");
    const StoredHead head = StoredMessageHead(noteHandle, itemName);
    std::string header;
    for (const std::string &line : corvel::MessageHeaderLines(this, keys, writer.unidDigits.c_str())) {
      const std::string field = corvel::LowerFieldName(line);
      bool stated = false;
      for (const std::string &own : head.fields) stated = stated || own == field;
      if (!stated) header += corvel::FoldHeaderLine(line) + kCRLF;
    }
    // Without header lines of its own the message's header ends here.
    if (!head.hasHeaders) header += kCRLF;
    corvel::ExportFile file(target.c_str());
    if (file.stream() == nullptr) return fileNotOpened();
    if (std::fwrite(header.data(), 1, header.size(), file.stream()) != header.size())
      return fail(corvel::kStatusOutputWrite);
    ZarnoStatus status = ExportMimePartsToFile(session, noteHandle, itemName, file.stream());
    if (status == 0) status = file.Complete();
    if (status != 0) return fail(status);
    trace("SaveAsMimeInternal - OUT");
    return;
  }

  ZarnoStatus status =
      writer.Plan(chunk, htmlHeader, alternativeHeader, format, optionText, queryLinkData, generateHTML);
  if (status == 0) status = writer.Delimit();
  if (status != 0) return fail(status);

  if (form == Form::kItem) {
    trace("SaveAsMimeInternal - items");
    status = writer.WriteItems();
    if (status != 0) return fail(status);
    const bool ownItem = itemName != nullptr && strcasecmp(itemName, target.c_str()) == 0;
    if (ownItem) context->recordSource = corvel::kRecordsInMemory;
    // The bookkeeping items of a note that holds MIME.
    static const uint8_t kVersionValue[] = {14, 0, 10, 0, 0, 0, 3, 0, 12, 0, 2, 0, 5, 0};
    std::string version(reinterpret_cast<const char *>(kVersionValue), sizeof kVersionValue);
    version += "1.0MIME-Version: 1.0\r\n";
    corvel::ReplaceItemValue(noteHandle, "MIME_Version", NOTES_ITEM_SUMMARY, NOTES_TYPE_RFC822_TEXT, version.data(),
                             version.size());
    std::string messageId = "<OF" + unidText.substr(0, 8) + "." + unidText.substr(8, 8) + "-ON" +
                            unidText.substr(16, 8) + "." + unidText.substr(24, 8) + "@LocalDomain>";
    corvel::ReplaceItemValue(noteHandle, "$MessageID", NOTES_ITEM_SUMMARY, NOTES_TYPE_TEXT, messageId.data(),
                             messageId.size());
    NotesSetTextItem(noteHandle, "$NoteHasNativeMIME", "1", 1);
    NotesSetTextItem(noteHandle, "$MsgTrackFlags", "0", 1);
    std::string track;
    if (!keys.Get("MimeTrack=", &track)) track = std::string("Itemized by ") + corvel::kMimeProductVersionText;
    NotesSetTextItem(noteHandle, "$MIMETrack", track.c_str(), static_cast<uint16_t>(track.size()));
    if (strcasecmp(keys.Value("ForceSave=").c_str(), "YES") == 0) {
      NotesStatus saved = NotesUpdateNote(noteHandle, 1);
      if (saved != 0) {
        char message[1024] = {};
        NotesGetStatusText(nullptr, static_cast<NotesStatus>(saved & 0x3FFF), message, sizeof message);
        corvel::ShowUserMessage(message);
        NotesLogMessage("Error: %s", saved, message);
        return fail(saved);
      }
      corvel::DeleteUsedNotes(noteHandle, &context->usedNotes);
    }
    trace("SaveAsMimeInternal - OUT");
    return;
  }

  // A part that could not be written (an attachment the note lacks) is left
  // out; its status is the call's once the rest is written.
  ZarnoStatus partStatus = 0;
  std::vector<std::string> stretches = writer.TextStretches(&partStatus);
  if (form == Form::kFile) {
    corvel::ExportFile file(target.c_str());
    if (file.stream() == nullptr) return fileNotOpened();
    bool ok = true;
    for (const std::string &stretch : stretches)
      ok = ok && std::fwrite(stretch.data(), 1, stretch.size(), file.stream()) == stretch.size();
    status = ok ? file.Complete() : corvel::kStatusOutputWrite;
    if (status == 0) status = partStatus;
    if (status != 0) return fail(status);
    return;
  }
  if (partStatus != 0) fail(partStatus);

  // The buffer form: every stretch to the sink, or into the buffer when
  // there is none.
  if (textSink != nullptr) {
    for (const std::string &stretch : stretches) HandOver(this, textSink, stretch);
    if (bufferSize != nullptr) *bufferSize = 0;
    return;
  }
  const size_t capacity = bufferSize != nullptr ? *bufferSize : 0;
  size_t filled = 0;
  bool cut = false;
  for (const std::string &stretch : stretches) {
    if (capacity == 0 || filled + stretch.size() > capacity - 1) {
      cut = true;
      break;
    }
    std::memcpy(buffer + filled, stretch.data(), stretch.size());
    filled += stretch.size();
  }
  if (capacity > 0) buffer[filled] = '\0';
  if (bufferSize != nullptr) *bufferSize = static_cast<uint16_t>(filled);
  if (cut) fail(corvel::kStatusNoMemory);
}

void ZarnoRTItem::ConvertToMIME(const char *name, const char *htmlHeader, const char *alternativeHeader,
                                const char *format, const char *mimeProperties, uint16_t mimePropertiesLength,
                                const char *options, uint16_t optionsLength, QueryLinkDataProc queryLinkData) {
  SaveAsMimeInternal(name, htmlHeader, alternativeHeader, format, mimeProperties, mimePropertiesLength, options,
                     optionsLength, nullptr, nullptr, 1, 0, nullptr, queryLinkData);
}

void ZarnoRTItem::ExportToMIME(const char *fileName, const char *htmlHeader, const char *alternativeHeader,
                               const char *format, const char *mimeProperties, uint16_t mimePropertiesLength,
                               const char *options, uint16_t optionsLength, QueryLinkDataProc queryLinkData) {
  SaveAsMimeInternal(fileName, htmlHeader, alternativeHeader, format, mimeProperties, mimePropertiesLength, options,
                     optionsLength, nullptr, nullptr, 1, 1, nullptr, queryLinkData);
}

void ZarnoRTItem::GenerateMIMEForRTItem(uint16_t block, const char *htmlHeader, const char *alternativeHeader,
                                        const char *format, const char *mimeProperties, uint16_t mimePropertiesLength,
                                        const char *options, uint16_t optionsLength, char *buffer, uint16_t *length,
                                        ActOnTextProc textSink, QueryLinkDataProc queryLinkData) {
  if (buffer == nullptr || length == nullptr || session == nullptr || session->data == nullptr) return;
  const size_t capacity = *length;
  TextCacheBlock *&cache = session->data->textCache;
  // Block 0 renders the message afresh; a later block reads what the last
  // block-0 call left, rendering only when the cache is empty.
  if (block == 0 || cache == nullptr) {
    if (textSink == nullptr) session->CleanUpCachedStuff();
    char name[8];
    std::snprintf(name, sizeof name, "%u", static_cast<unsigned>(block));
    // The item needs its default chunk for the sink's calls.
    if (defaultChunk == nullptr && connected != 0) defaultChunk = DefineChunk("Everything");
    uint16_t size = *length;
    SaveAsMimeInternal(name, htmlHeader, alternativeHeader, format, mimeProperties, mimePropertiesLength, options,
                       optionsLength, buffer, &size, 1, 0, textSink != nullptr ? textSink : MIMETextCacheCallback,
                       queryLinkData);
  }
  size_t filled = 0;
  if (capacity > 0) buffer[0] = '\0';
  if (block == 0) {
    for (TextCacheBlock *entry = cache; entry != nullptr && capacity > 0; entry = entry->next) {
      if (entry->used == 0 || entry->buffer == nullptr || filled + entry->used > capacity - 1) continue;
      std::memcpy(buffer + filled, entry->buffer, entry->used);
      filled += entry->used;
    }
  } else {
    TextCacheBlock *entry = cache;
    for (uint16_t n = 1; entry != nullptr && n < block; ++n) entry = entry->next;
    if (entry != nullptr && entry->buffer != nullptr && capacity > 0) {
      filled = entry->used < capacity - 1 ? entry->used : capacity - 1;
      std::memcpy(buffer, entry->buffer, filled);
    }
  }
  if (capacity > 0) buffer[filled] = '\0';
  *length = static_cast<uint16_t>(filled);
}
