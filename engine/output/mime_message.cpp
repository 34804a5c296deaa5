// The item written as a MIME message: MIME part items of its note (the item
// form), a MIME file (the file form) or text handed to a sink (the buffer
// form, normally the session's text cache).
//
// The message is built whole in memory first, as the list of its parts in
// the layout of MIME part items: a prolog per multipart level, one part per
// leaf (HTML text, pictures, link icons, attachments), an epilog per closing
// line. The item form then replaces the target items in one step (a failure
// leaves the note's items as they were); the file and buffer forms write the
// header lines and the same parts as text, every line ended by CR LF.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "corvel/base64.h"
#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/file_paths.h"
#include "corvel/html_generation.h"
#include "corvel/messages.h"
#include "corvel/mime.h"
#include "corvel/property_string.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/text_cache.h"
#include "output_internal.h"
#include "walk_internal.h"

namespace {

using corvel::MimePartItemHeader;

constexpr ZarnoStatus kStatusItemExists = 260;
constexpr uint16_t kFileNotOpened = 546;
constexpr uint16_t kHtmlPartNumber = 2;
constexpr char kCRLF[] = "\r\n";
constexpr char kProductVersionText[] = "Corvel 1.0";
constexpr char kEventRestart[] = "Event Restart";
// Link records and resource references that show a link icon.
constexpr uint16_t kResourceTypeWord = 8;
constexpr uint16_t kResourceTypeNote = 2;
constexpr uint16_t kHotspotTypeFile = 4;
constexpr uint16_t kImageHeaderType = 6;
constexpr uint16_t kImageTypeJpeg = 2;
constexpr uint16_t kEndRecord = 222;
constexpr size_t kValueSize = 4096;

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
};

// The keys of the MIME property string.
class MimeKeys {
 public:
  explicit MimeKeys(const std::string &text) : text_(text) {}
  bool Has(const char *key) const {
    std::string value;
    return Get(key, &value);
  }
  bool Get(const char *key, std::string *value) const {
    std::vector<char> buffer(kValueSize);
    if (ExtractProperty(text_.c_str(), key, buffer.data(), buffer.size()) == 0) return false;
    value->assign(buffer.data());
    return true;
  }
  std::string Value(const char *key) const {
    std::string value;
    Get(key, &value);
    return value;
  }
  bool Yes(const char *key) const { return strcasecmp(Value(key).c_str(), "Yes") == 0; }
  const std::string &Text() const { return text_; }

 private:
  const std::string &text_;
};

std::string Base64Text(const void *data, size_t size) {
  if (size == 0) return std::string();
  std::string text(size / 3 * 4 + size / 57 * 2 + 16, '\0');
  size_t length = 0;
  if (GenerateBase64StreamFromTextStream(text.data(), text.size(), data, size, 0, 1, &length) != 0) return {};
  text.resize(length);
  return text;
}

// A header value without line breaks or other control characters.
std::string OneLine(const std::string &text) {
  std::string line;
  for (char c : text) line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
  return line;
}

std::string LmbcsToUtf8(const char *text, size_t length) {
  if (length == 0) return {};
  if (length > 0x7FFF) length = 0x7FFF;
  std::vector<char> out(length * 3 + 1);
  size_t room = out.size() < 0xFFFF ? out.size() : 0xFFFF;
  uint16_t made = NotesTranslateToNative(1, text, static_cast<uint16_t>(length), out.data(), static_cast<uint16_t>(room));
  return std::string(out.data(), made);
}

bool Printable(const std::string &text) {
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// A name as a quoted string of a header parameter.
std::string QuotedParameter(const std::string &text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// name= or filename= with the attachment's name: a quoted string, or the
// RFC 2231 form in UTF-8 when the name is not ASCII.
std::string NameParameter(const char *key, const std::string &name) {
  std::string utf8 = LmbcsToUtf8(name.data(), name.size());
  if (Printable(utf8)) return std::string(key) + "=" + QuotedParameter(utf8);
  std::string encoded = std::string(key) + "*=UTF-8''";
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : utf8) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
        c == '_') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

// Quoted-printable text of a body (RFC 2045): CR LF line ends kept as hard
// breaks, lines cut at 76 characters with soft breaks.
std::string QuotedPrintable(const std::string &text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t column = 0;
  auto put = [&](const std::string &piece) {
    if (column + piece.size() > 75) {
      out += "=\r\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";
      column = 0;
      ++i;
      continue;
    }
    if (c == '\n') {
      out += "\r\n";
      column = 0;
      continue;
    }
    bool lineEnd = i + 1 == text.size() || text[i + 1] == '\r' || text[i + 1] == '\n';
    if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEnd)) {
      put(std::string(1, static_cast<char>(c)));
    } else {
      put(std::string{'=', kHex[c >> 4], kHex[c & 15]});
    }
  }
  return out;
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

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

bool NoteHasItem(NotesHandle note, const char *name) {
  NotesBlockRef item = {0, 0};
  NotesBlockRef value = {0, 0};
  uint16_t type = 0;
  uint32_t length = 0;
  return note != 0 && NotesFindItem(note, name, static_cast<uint16_t>(std::strlen(name)), &item, &type, &value,
                                    &length) == 0;
}

std::string ItemText(NotesHandle note, const char *name, char separator = ',') {
  std::vector<char> text(kValueSize);
  uint16_t length = NotesGetItemAsText(note, name, text.data(), static_cast<uint16_t>(text.size()), separator);
  return std::string(text.data(), length < text.size() ? length : text.size() - 1);
}

// An item's date as an RFC 5322 date: the item's time, else the note's
// modification time, else now.
std::string ItemDate(NotesHandle note, const char *name) {
  NotesTime time = {};
  if (NotesGetTimeItem(note, name, &time) == 0) {
    NotesGetNoteInfo(note, NOTES_INFO_MODIFIED, &time);
    if (time.low == 0 && time.high == 0) NotesGetCurrentTime(&time);
  }
  char date[corvel::kSmtpDateSize] = {};
  if (ConvertTIMEDATEToSMTPDate(&time, date) != 0) return date;
  return ItemText(note, name);
}

struct Today {
  int month, day, year;
};
Today Now() {
  std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  return {local.tm_mon + 1, local.tm_mday, local.tm_year + 1900};
}

std::string Generated() {
  Today today = Now();
  return Format("<Generated by %s, %.2d/%.2d/%.4d (mm/dd/yyyy)>", kProductVersionText, today.month, today.day,
                today.year);
}

// The header lines of the message (file and buffer forms), without line ends.
std::vector<std::string> HeaderLines(ZarnoRTItem *item, const MimeKeys &keys, const char *unidDigits) {
  NotesHandle note = item->noteHandle;
  const bool umf = keys.Yes("UseMailFields=");
  std::vector<std::string> lines;
  std::string value;
  auto found = [&](const char *name) { return umf && NoteHasItem(note, name); };
  // An address or text header: the value as RFC 2047 words when needed.
  auto text = [&](const char *field, const std::string &content) {
    lines.push_back(std::string(field) + ": " + corvel::EncodeHeaderText(content.data(), content.size()));
  };

  // Items of several values: one header line per item.
  auto itemLines = [&](const char *name, const char *prefix) {
    std::vector<char> text(4 * kValueSize);
    size_t before = lines.size();
    if (GenerateBufferFromFieldValue(note, name, prefix, " ", "\n", "", text.data(), text.size()) == 0) {
      std::string all(text.data());
      for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string line = OneLine(all.substr(start, end - start));
        if (line.size() > std::strlen(prefix)) lines.push_back(line);
        start = end + 1;
      }
    }
    if (lines.size() == before) lines.push_back(std::string(prefix) + "<Not successfully retrieved>");
  };
  if (found("Received")) {
    itemLines("Received", "Received: ");
  } else if (!umf || NoteHasItem(note, "DeliveredDate")) {
    lines.push_back("Received: (from Corvel API); " + ItemDate(note, "DeliveredDate"));
  }

  struct Address {
    const char *field, *key, *internetItem, *item;
    bool generated;     // without a value: the generated text
    size_t internetMinimum;
  };
  const Address addresses[] = {
      {"From", "ExpFrom=", "INetFrom", "From", true, 1},
      {"To", "ExpTo=", "INetSendTo", "SendTo", true, 3},
      {"Cc", "ExpCopyTo=", "INetCopyTo", "CopyTo", false, 1},
      {"Bcc", "ExpBlindCopyTo=", "INetBlindCopyTo", "BlindCopyTo", false, 1},
  };
  for (const Address &address : addresses) {
    if (keys.Get(address.key, &value)) {
      if (!value.empty()) text(address.field, OneLine(value));
      continue;
    }
    std::string internet = found(address.internetItem) ? OneLine(ItemText(note, address.internetItem)) : "";
    if (internet.size() >= address.internetMinimum) {
      text(address.field, internet);
    } else if (address.generated && (!umf || !NoteHasItem(note, address.item))) {
      lines.push_back(std::string(address.field) + ": " + Generated());
    } else if (found(address.item)) {
      std::string content = OneLine(ItemText(note, address.item));
      if (std::strcmp(address.field, "From") == 0 && content.find('=') != std::string::npos) {
        // A hierarchical name: its Internet address from the directory.
        std::string server = keys.Value("UseMailServer=");
        if (server.empty()) {
          char ini[257] = {};
          NotesGetIniText("MailServer", ini, sizeof ini);
          server = ini;
        }
        std::string view = keys.Value("UseAddressBookView=");
        if (!server.empty() || !view.empty()) {
          std::string lower = content;
          for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          char address[256] = {};
          if (LookupKeynameForUser(server.c_str(), view.empty() ? "$Users" : view.c_str(), "InternetAddress",
                                   lower.c_str(), address, sizeof address) == 0 &&
              address[0] != '\0')
            content = OneLine(address);
        }
      }
      if (!content.empty()) {
        text(address.field, content);
      } else if (address.generated) {
        lines.push_back(std::string(address.field) + ": <Not successfully retrieved>");
      }
    }
  }

  if (keys.Get("ExpSubject=", &value)) {
    if (!value.empty()) text("Subject", OneLine(value));
  } else if (!found("Subject")) {
    lines.push_back(Format("Subject: Export of %s from %s", OneLine(item->itemName).c_str(), unidDigits));
  } else {
    std::string subject = OneLine(ItemText(note, "Subject"));
    if (subject.empty()) {
      lines.push_back("Subject: <Not successfully retrieved>");
    } else {
      text("Subject", subject);
    }
  }

  if (keys.Get("ExpDate=", &value)) {
    if (!value.empty()) lines.push_back("Date: " + OneLine(value));
  } else if (umf) {
    const char *source = NoteHasItem(note, "PostedDate") ? "PostedDate" : "OriginalModTime";
    lines.push_back("Date: " + ItemDate(note, source));
  }
  if (keys.Get("ExpDeliveredDate=", &value)) {
    if (!value.empty()) lines.push_back("Delivery-date: " + OneLine(value));
  } else if (found("DeliveredDate")) {
    lines.push_back("Delivery-date: " + ItemDate(note, "DeliveredDate"));
  }

  const bool important = found("Importance") && ItemText(note, "Importance") == "1";
  if (keys.Get("ExpImportance=", &value)) {
    if (!value.empty()) lines.push_back("X-MSMail-Priority: " + OneLine(value));
  } else if (found("X_MSMail_Priority")) {
    std::string priority = OneLine(ItemText(note, "X_MSMail_Priority"));
    if (!priority.empty()) lines.push_back("X-MSMail-Priority: " + priority);
  } else if (important) {
    lines.push_back("X-MSMail-Priority: High");
  }
  std::string priority = found("X_Priority") ? OneLine(ItemText(note, "X_Priority")) : "";
  if (priority.empty() && important) priority = "1";
  lines.push_back("X-Priority: " + (priority.empty() ? std::string("3") : priority));
  if (important) lines.push_back("Importance: High");

  // A key that gives the whole line; an empty value leaves the line out.
  auto whole = [&](const char *key, const std::string &fallback) {
    if (keys.Get(key, &value)) {
      if (!value.empty()) lines.push_back(OneLine(value));
    } else if (!fallback.empty()) {
      lines.push_back(fallback);
    }
  };
  whole("ExpMimeVer=", "MIME-Version: 1.0");
  if (keys.Get("MimeTrack=", &value)) {
    if (!value.empty()) lines.push_back(OneLine(value));
  } else if (found("$MIMETrack")) {
    itemLines("$MIMETrack", "X-MIMETrack: ");
  } else {
    lines.push_back("X-MIMETrack: Produced By Zarno Software ExportToMime");
  }
  whole("ExpUnsent=", "X-Unsent: 1");
  whole("ExpMimeOLE=", "X-MimeOLE: Produced By Corvel Rich Text LSX - ExportToMime method");
  if (found("Precedence")) {
    std::string precedence = OneLine(ItemText(note, "Precedence", ' '));
    lines.push_back("Precendence: " +
                    (precedence.empty() ? std::string("<Not successfully retrieved>") : precedence));
  }
  // A line longer than a message line may be is cut.
  for (std::string &line : lines)
    if (line.size() > 998) line.resize(998);
  return lines;
}

// The header of a MIME field's first part item: the names of its fields
// (lower case) and whether it has header lines at all.
struct StoredHead {
  std::vector<std::string> fields;
  bool hasHeaders = false;
};

std::string LowerFieldName(const std::string &line) {
  size_t colon = line.find(':');
  std::string name = line.substr(0, colon == std::string::npos ? 0 : colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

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
  for (size_t start = 0; start < part.headers.size();) {
    size_t end = part.headers.find('\n', start);
    if (end == std::string::npos) end = part.headers.size();
    const std::string line = part.headers.substr(start, end - start);
    if (!line.empty() && line[0] != ' ' && line[0] != '\t') {
      std::string field = LowerFieldName(line);
      if (!field.empty()) head.fields.push_back(field);
    }
    start = end + 1;
  }
  return head;
}

// What the records ask of the message's structure.
struct Structure {
  bool mixed = false;
  bool related = false;
  bool alternative = false;
};

bool IsLinkRecord(const CDRecordNode *node) {
  if (node->signature == CDLINK || node->signature == CDDOCLINK) return true;
  return (node->signature == CDRESOURCE || node->signature == CDCELLIMAGE) &&
         node->length >= kResourceTypeWord + 2u && corvel::ReadU16(node->data, kResourceTypeWord) == kResourceTypeNote;
}

// The attachment a file hotspot names, or empty.
std::string HotspotAttachment(const CDRecordNode *node) {
  using L = corvel::CDHotspotBeginLayout;
  if (node->signature != CDHOTSPOTBEGIN || node->data == nullptr || node->length < L::kSize) return {};
  if (corvel::ReadU16(node->data, L::kType) != kHotspotTypeFile) return {};
  size_t length = corvel::ReadU16(node->data, L::kDataLength);
  size_t available = node->length - L::kData;
  if (length > available) length = available;
  const char *data = node->data + L::kData;
  return std::string(data, strnlen(data, length));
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

RenderedText RenderHTML(ZarnoRTChunk *chunk, const char *format, const std::string &options,
                        QueryLinkDataProc queryLinkData) {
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
  corvel::EndGeneration(chunk, generation);
  return result;
}

// The graphic records of the item with their pictures, for the related level.
struct Picture {
  const CDRecordNode *header;  // the CDIMAGEHEADER
  std::string contentId;       // with angle brackets
  bool jpeg;
};

std::vector<Picture> FindPictures(BodyContext *body, const NotesUnid &unid) {
  std::vector<Picture> pictures;
  for (CDRecordNode *node = GetNextCDRecord(body, nullptr); node != nullptr; node = GetNextCDRecord(body, node)) {
    if (node->signature != CDGRAPHIC || node->payload == nullptr) continue;
    const CDRecordNode *header = nullptr;
    for (CDRecordNode *after = GetNextCDRecord(body, node); after != nullptr; after = GetNextCDRecord(body, after)) {
      if (after->signature == kEndRecord || after->signature == CDTEXT || after->signature == CDRTLTEXT ||
          after->signature == CDGRAPHIC)
        break;
      if (after->signature == CDIMAGEHEADER) header = after;
    }
    if (header == nullptr || header->length < kImageHeaderType + 2u) continue;
    const auto *address = static_cast<const corvel::ImageOffsetPayload *>(node->payload);
    const bool jpeg = corvel::ReadU16(header->data, kImageHeaderType) == kImageTypeJpeg;
    char id[80];
    std::snprintf(id, sizeof id, "<_%d_%.6d%.6X%.8X%.8X>", jpeg ? 2 : 1, static_cast<int>(address->itemNumber),
                  static_cast<unsigned>(address->offset), static_cast<unsigned>(unid.noteHigh),
                  static_cast<unsigned>(unid.noteLow));
    pictures.push_back({header, id, jpeg});
  }
  return pictures;
}

bool HasLinks(BodyContext *body) {
  for (CDRecordNode *node = GetNextCDRecord(body, nullptr); node != nullptr; node = GetNextCDRecord(body, node))
    if (IsLinkRecord(node)) return true;
  return false;
}

// The parts of the message. `htmlHeader` and `alternativeHeader` are the
// callers' header lines without their empty line, or empty.
struct MessagePlan {
  std::vector<MimePart> parts;
  std::string outermostHeaders;  // the Content-Type of the message itself
  ZarnoStatus status = 0;
};

MimePart Boundaryless(uint8_t type, std::string headers, std::string body) {
  MimePart part;
  part.type = type;
  part.headers = std::move(headers);
  part.body = std::move(body);
  return part;
}

}  // namespace

namespace corvel {

std::string EncodeHeaderText(const char *text, size_t length) {
  std::string raw(text, length);
  if (Printable(raw)) return raw;
  std::string utf8 = LmbcsToUtf8(text, length);
  // Encoded words of at most 75 characters, cut between characters.
  std::string words;
  size_t start = 0;
  while (start < utf8.size()) {
    size_t end = start + 42 < utf8.size() ? start + 42 : utf8.size();
    while (end < utf8.size() && end > start + 1 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    std::string encoded = Base64Text(utf8.data() + start, end - start);
    std::string line;
    for (char c : encoded)
      if (c != '\r' && c != '\n') line += c;
    if (!words.empty()) words += "\r\n ";
    words += "=?UTF-8?B?" + line + "?=";
    start = end;
  }
  return words;
}

}  // namespace corvel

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
  ZarnoStatus WriteItems();
  std::vector<std::string> TextStretches();

  NotesUnid unid{};
  std::string token;       // the boundary token: 16 upper-case digits
  std::string unidDigits;  // the 32 lower-case digits of the Subject

 private:
  std::string PartText(const MimePart &part, ZarnoStatus *status) const;
  ZarnoStatus ParkInFile(MimePart *part, uint32_t *flags);

  ZarnoRTItem *item_;
  Form form_;
  const std::string &target_;
  const MimeKeys &keys_;
  std::vector<MimePart> parts_;
  std::string folder_;  // private folder of the part files, once made
  int fileCount_ = 0;
};

std::string AttachmentHeaders(const std::string &name, const char *encoding) {
  return "Content-Type: application/octet-stream; " + NameParameter("name", name) +
         "\r\nContent-Disposition: attachment; " + NameParameter("filename", name) +
         "\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n";
}

ZarnoStatus MessageWriter::Plan(ZarnoRTChunk *chunk, const char *htmlHeader, const char *alternativeHeader,
                                const char *format, const std::string &options, QueryLinkDataProc queryLinkData,
                                int generateHTML) {
  BodyContext *body = item_->context->cachedBody;
  Structure marks = ScanRecords(body);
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

  const std::string mixedLine = "--=_mixed " + token + "_=\r\n";
  const std::string relatedLine = "--=_related " + token + "_=\r\n";
  const std::string alternativeLine = "--=_alternative " + token + "_=\r\n";
  const std::string preamble = "This is a multi-part message in MIME format.\r\n";
  auto closing = [](const std::string &line) { return line.substr(0, line.size() - 2) + "--\r\n"; };
  // The delimiter of the level a part stands in.
  std::string outer;
  auto level = [&](const std::string &kind, const std::string &line) {
    MimePart prolog = Boundaryless(corvel::kMimePartTypeProlog,
                                   "Content-Type: multipart/" + kind + "; boundary=\"=_" +
                                       (kind == "alternative" ? std::string("alternative") : kind) + " " + token +
                                       "_=\"\r\n\r\n",
                                   outer.empty() ? preamble : std::string(kCRLF));
    prolog.boundary = outer;
    parts_.push_back(prolog);
    outer = line;
  };
  if (multipart) {
    if (marks.mixed) level("mixed", mixedLine);
    if (marks.related) level("related", relatedLine);
    if (marks.alternative || (!marks.mixed && !marks.related)) level("alternative", alternativeLine);
  }

  // The plain-text alternative: another field of the note rendered as text.
  if (form_ == Form::kItem && !altField.empty() && NoteHasItem(item_->noteHandle, altField.c_str())) {
    ZarnoRTItem alternative(item_->session);
    alternative.ConnectBackendInternal(item_, altField.c_str());
    ZarnoRTChunk *altChunk = corvel::RenderingChunk(&alternative);
    if (altChunk != nullptr) {
      RenderedText plain = RenderHTML(altChunk, "Plain Text", keys_.Text(), nullptr);
      if (plain.status != 0) return plain.status;
      std::string text = WithCRLF(plain.text);
      MimePart part;
      part.boundary = alternativeLine;
      std::string given = alternativeHeader != nullptr ? OneLine(alternativeHeader) : keys_.Value("AltMimeHeader=");
      const bool qp = keys_.Yes("QuotedPrintable=") || NeedsEncoding(text);
      part.headers = !given.empty() ? WithCRLF(given) + "\r\n\r\n"
                                    : "Content-Type: text/plain; charset=\"" + OneLine(plain.charset) +
                                          "\"\r\nContent-Transfer-Encoding: " + (qp ? "quoted-printable" : "7bit") +
                                          "\r\n\r\n";
      part.body = std::string(kCRLF) + (qp && given.empty() ? QuotedPrintable(text) : text);
      if (part.body.compare(part.body.size() - 2, 2, kCRLF) != 0) part.body += kCRLF;
      parts_.push_back(part);
    }
  }

  // The HTML part.
  if (!(form_ != Form::kBuffer && keys_.Yes("SkipHTML="))) {
    MimePart html;
    html.boundary = outer;
    std::string text;
    RenderedText rendered;
    if (generateHTML != 0 && chunk != nullptr) {
      rendered = RenderHTML(chunk, format, options, queryLinkData);
      if (rendered.status != 0) return rendered.status;
      text = WithCRLF(rendered.text);
    } else {
      rendered.charset = "us-ascii";
    }
    std::string given = htmlHeader != nullptr ? OneLine(htmlHeader) : "";
    bool encode = false;
    if (!given.empty()) {
      // The caller's header lines, whose own line breaks come back as CR LF.
      html.headers = WithCRLF(htmlHeader) + "\r\n\r\n";
      encode = strcasestr(htmlHeader, "quoted-printable") != nullptr && !rendered.quotedPrintable;
    } else {
      bool qp = rendered.quotedPrintable || keys_.Yes("QuotedPrintable=") || NeedsEncoding(text);
      encode = qp && !rendered.quotedPrintable;
      html.headers = "Content-Type: text/html; charset=\"" + OneLine(rendered.charset) +
                     "\"\r\nContent-Transfer-Encoding: " + (qp ? "quoted-printable" : "7bit") + "\r\n\r\n";
    }
    html.body = std::string(kCRLF) + (encode ? QuotedPrintable(text) : text);
    if (html.body.size() < 2 || html.body.compare(html.body.size() - 2, 2, kCRLF) != 0) html.body += kCRLF;
    html.pictureStart = true;
    parts_.push_back(html);
  }
  if (marks.alternative && multipart) {
    MimePart epilog;
    epilog.type = corvel::kMimePartTypeEpilog;
    epilog.boundary = closing(alternativeLine);
    parts_.push_back(epilog);
    outer = marks.related ? relatedLine : (marks.mixed ? mixedLine : std::string());
  }

  if (marks.related) {
    for (const Picture &picture : FindPictures(body, unid)) {
      size_t size = Base64StreamLengthFromCDRecords(picture.header, 0, 1);
      if (size == 0) continue;
      std::string base64(size + 1, '\0');
      size_t length = 0;
      if (GenerateBase64StreamFromCDRecords(base64.data(), base64.size(), picture.header, nullptr, 0, 1, &length) != 0)
        continue;
      base64.resize(length);
      MimePart part;
      part.boundary = relatedLine;
      part.headers = std::string("Content-Type: image/") + (picture.jpeg ? "jpeg" : "gif") +
                     "\r\nContent-ID: " + picture.contentId + "\r\nContent-Transfer-Encoding: base64\r\n\r\n";
      part.body = base64;
      part.pictureStart = true;
      parts_.push_back(part);
    }
    if (HasLinks(body)) {
      for (const LinkIcon &icon : kLinkIcons) {
        MimePart part;
        part.boundary = relatedLine;
        part.headers = std::string("Content-Type: image/gif\r\nContent-ID: ") + icon.contentId +
                       "\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        part.body = Base64Text(icon.picture, icon.size);
        part.pictureStart = true;
        parts_.push_back(part);
      }
    }
    MimePart epilog;
    epilog.type = corvel::kMimePartTypeEpilog;
    epilog.boundary = closing(relatedLine);
    parts_.push_back(epilog);
  }

  if (marks.mixed) {
    std::string handling = keys_.Value("FileHandling=");
    const bool eml = strcasestr(target_.c_str(), ".eml") != nullptr;
    const bool placed = form_ == Form::kItem || (eml && strcasestr(handling.c_str(), "DISK") == nullptr) ||
                        (!eml && strcasestr(handling.c_str(), "PLACE") != nullptr);
    for (CDRecordNode *node = GetNextCDRecord(body, nullptr); node != nullptr && placed;
         node = GetNextCDRecord(body, node)) {
      std::string name = HotspotAttachment(node);
      if (name.empty()) continue;
      MimePart part;
      part.boundary = mixedLine;
      part.attachment = name;
      part.pictureStart = true;
      parts_.push_back(part);
    }
    MimePart epilog;
    epilog.type = corvel::kMimePartTypeEpilog;
    epilog.boundary = closing(mixedLine);
    parts_.push_back(epilog);
  }
  return 0;
}

// Moves a body too large for one item into a file attached to the note; the
// body becomes the file's name.
ZarnoStatus MessageWriter::ParkInFile(MimePart *part, uint32_t *flags) {
  if (folder_.empty()) {
    uint16_t length = 0;
    const char *temporary = TempFolderText(&length);
    std::string pattern = std::string(temporary != nullptr ? temporary : "/tmp/") + "corvel-mime-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return corvel::kStatusOutputWrite;
    folder_ = pattern;
  }
  std::string name = "$MIME_PART_" + unidDigits.substr(24) + std::to_string(++fileCount_);
  std::string path = folder_ + "/" + name;
  FILE *file = std::fopen(path.c_str(), "wbx");
  if (file == nullptr) return corvel::kStatusOutputWrite;
  bool ok = std::fwrite(part->body.data(), 1, part->body.size(), file) == part->body.size();
  ok = std::fclose(file) == 0 && ok;
  ZarnoStatus status = ok ? static_cast<ZarnoStatus>(NotesAttachFile(item_->noteHandle, "$FILE", 5, path.c_str(),
                                                                     name.c_str(), 0x0900))
                          : corvel::kStatusOutputWrite;
  unlink(path.c_str());
  if (status == 0) {
    part->body = name;
    *flags |= corvel::kMimePartBodyInFile;
  }
  return status;
}

ZarnoStatus MessageWriter::WriteItems() {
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
    if (fixed > corvel::kMimePartRoom) return corvel::kStatusArgument;
    if (fixed + part.body.size() > corvel::kMimePartRoom) {
      status = ParkInFile(&part, &flags);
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
  if (!folder_.empty()) rmdir(folder_.c_str());
  if (status != 0) return status;
  return corvel::ReplaceItemValues(item_->noteHandle, target_.c_str(), corvel::KeptItemFlags(item_->noteHandle,
                                                                                             target_.c_str()),
                                   NOTES_TYPE_MIME_PART, values);
}

std::string MessageWriter::PartText(const MimePart &part, ZarnoStatus *status) const {
  if (part.attachment.empty()) return part.boundary + part.headers + part.body;
  std::string base64(64 * 1024, '\0');
  for (;;) {
    size_t length = 0;
    ZarnoStatus made = GenerateBase64StreamFromAttachment(item_->noteHandle, base64.data(), base64.size(),
                                                         part.attachment.c_str(), nullptr, nullptr, 0, &length);
    if (made == 0 && length + 1 < base64.size()) {
      base64.resize(length);
      break;
    }
    if (made != 0 && made != corvel::kStatusNoMemory) {
      if (*status == 0) *status = made;
      return {};
    }
    if (base64.size() > (size_t{1} << 31)) {
      if (*status == 0) *status = corvel::kStatusNoMemory;
      return {};
    }
    base64.assign(base64.size() * 4, '\0');
  }
  return part.boundary + AttachmentHeaders(part.attachment, "base64") + base64;
}

// The message as text, in the stretches the buffer form hands over: the
// header lines, then each part (the header of the HTML part apart from its
// text), the closing lines with the part before them.
std::vector<std::string> MessageWriter::TextStretches() {
  std::vector<std::string> stretches;
  std::string header;
  for (const std::string &line : HeaderLines(item_, keys_, unidDigits.c_str())) header += line + kCRLF;
  stretches.push_back(header);
  ZarnoStatus status = 0;
  for (const MimePart &part : parts_) {
    std::string text = PartText(part, &status);
    if (stretches.size() == 1 || part.pictureStart || part.type == corvel::kMimePartTypeProlog) {
      stretches.push_back(text);
    } else {
      stretches.back() += text;
    }
  }
  if (status != 0) item_->lastStatus = status;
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
  if (context->cachedBody == nullptr && context->recordSource != corvel::kRecordsInMemory) {
    ZarnoStatus readStatus = 0;
    context->cachedBody = StoreItemsAndRecords(this, 0, context->recordFilter, nullptr, 0, 0, 0, nullptr, &readStatus);
  }
  if (context->cachedBody == nullptr) return fail(corvel::kStatusNoMemory);
  if (form == Form::kItem) {
    if (noteHandle == 0) return fail(corvel::kStatusNotFound);
    if (NoteHasItem(noteHandle, target.c_str()) && !keys.Yes("Overwrite=")) return fail(kStatusItemExists);
  }
  ZarnoRTChunk *chunk = corvel::RenderingChunk(this);

  MessageWriter writer(this, form, target, keys);
  NotesOid oid = {};
  if (noteHandle != 0) NotesGetNoteInfo(noteHandle, NOTES_INFO_OID, &oid);
  writer.unid = oid.unid;
  writer.token = Format("%.8X%.8X", static_cast<unsigned>(oid.unid.noteHigh), static_cast<unsigned>(oid.unid.noteLow));
  writer.unidDigits = Format("%.8x%.8x%.8x%.8x", static_cast<unsigned>(oid.unid.fileHigh),
                             static_cast<unsigned>(oid.unid.fileLow), static_cast<unsigned>(oid.unid.noteHigh),
                             static_cast<unsigned>(oid.unid.noteLow));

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
    for (const std::string &line : HeaderLines(this, keys, writer.unidDigits.c_str())) {
      const std::string field = LowerFieldName(line);
      bool stated = false;
      for (const std::string &own : head.fields) stated = stated || own == field;
      if (!stated) header += line + kCRLF;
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
    std::string messageId = Format("<OF%.8X.%.8X-ON%.8X.%.8X@LocalDomain>", static_cast<unsigned>(oid.unid.fileHigh),
                                   static_cast<unsigned>(oid.unid.fileLow), static_cast<unsigned>(oid.unid.noteHigh),
                                   static_cast<unsigned>(oid.unid.noteLow));
    corvel::ReplaceItemValue(noteHandle, "$MessageID", NOTES_ITEM_SUMMARY, NOTES_TYPE_TEXT, messageId.data(),
                             messageId.size());
    NotesSetTextItem(noteHandle, "$NoteHasNativeMIME", "1", 1);
    NotesSetTextItem(noteHandle, "$MsgTrackFlags", "0", 1);
    std::string track;
    if (!keys.Get("MimeTrack=", &track)) track = std::string("Itemized by ") + kProductVersionText;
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
    }
    trace("SaveAsMimeInternal - OUT");
    return;
  }

  std::vector<std::string> stretches = writer.TextStretches();
  if (lastStatus != 0) return fail(lastStatus);
  if (form == Form::kFile) {
    corvel::ExportFile file(target.c_str());
    if (file.stream() == nullptr) return fileNotOpened();
    bool ok = true;
    for (const std::string &stretch : stretches)
      ok = ok && std::fwrite(stretch.data(), 1, stretch.size(), file.stream()) == stretch.size();
    status = ok ? file.Complete() : corvel::kStatusOutputWrite;
    if (status != 0) return fail(status);
    return;
  }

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
