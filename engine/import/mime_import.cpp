// MIME fields turned into rich text: the HTML part of the message goes
// through the HTML import, its pictures are listed for the graphics import
// by Content-ID. The readers of MIME part items live here as well.
//
// The field is replaced only when the import succeeded: a message without an
// HTML part, or one the import refuses, leaves the MIME items as they were.
#include <strings.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "corvel/attachments.h"
#include "corvel/base64.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/messages.h"
#include "corvel/mime.h"
#include "corvel/property_string.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/xml_generation.h"
#include "foundation/item_internal.h"
#include "import/html_import_internal.h"
#include "notes_standin.h"

namespace {

using corvel::MimePartItemHeader;

constexpr ZarnoStatus kNotThisPart = 546;
constexpr uint16_t kUtf8Charset = 171;
// Pieces of text the platform translates at once (its lengths are 16 bits).
constexpr size_t kTranslatePiece = 8192;

using corvel::MimePartView;

NotesStatus CollectFileData(const void *data, uint32_t length, void *context) {
  static_cast<std::string *>(context)->append(static_cast<const char *>(data), length);
  return 0;
}

bool ReadPart(NotesBlockRef value, uint32_t valueLength, MimePartView *part) {
  return corvel::ReadMimePartItem(value, valueLength, part);
}

ZarnoStatus ResolveBody(NotesHandle note, MimePartView *part) { return corvel::ResolveMimePartBody(note, part); }

bool HasText(const std::string &haystack, const char *needle) {
  return needle != nullptr && strcasestr(haystack.c_str(), needle) != nullptr;
}

// The value of a header parameter ("charset") in the headers, or empty.
std::string Parameter(const std::string &headers, const char *name) {
  const char *at = strcasestr(headers.c_str(), name);
  while (at != nullptr) {
    const char *after = at + std::strlen(name);
    if ((at == headers.c_str() || at[-1] == ';' || at[-1] == ' ' || at[-1] == '\t') && *after == '=') {
      ++after;
      std::string value;
      if (*after == '"') {
        for (++after; *after != '\0' && *after != '"'; ++after) value += *after;
      } else {
        for (; *after != '\0' && *after != ';' && *after != '\r' && *after != '\n' && *after != ' '; ++after)
          value += *after;
      }
      return value;
    }
    at = strcasestr(after, name);
  }
  return {};
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Quoted-printable decoded; soft breaks dropped, hard breaks kept.
std::string DecodeQuotedPrintable(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '=') {
      out += c;
      continue;
    }
    if (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n')) {
      ++i;
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      out += c;
      continue;
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string DecodeBase64(const std::string &text) {
  std::string out(text.size() * 3 / 4 + 1, '\0');
  out.resize(B64ToBinaryL(text.data(), out.data(), out.size(), text.size()));
  return out;
}

// Every hard line break (CR LF, CR or LF) as one line feed.
std::string LineFeeds(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] != '\0') {
      out += text[i];
    }
  }
  return out;
}

// One line of text in the character set of `table` as UTF-8 (the set to
// LMBCS, LMBCS to UTF-8); false when the platform cannot translate it.
bool LineToUtf8(const std::string &line, NotesHandle table, std::string *out) {
  std::vector<char> lmbcs(kTranslatePiece * 3 + 16);
  std::vector<char> utf8(kTranslatePiece * 4 + 16);
  for (size_t at = 0; at < line.size(); at += kTranslatePiece) {
    size_t take = line.size() - at < kTranslatePiece ? line.size() - at : kTranslatePiece;
    uint16_t length = static_cast<uint16_t>(lmbcs.size());
    if (NotesTranslateCharset(line.data() + at, static_cast<uint16_t>(take), lmbcs.data(), &length, 8, table) != 0)
      return false;
    uint16_t made = NotesTranslateToNative(1, lmbcs.data(), length, utf8.data(), static_cast<uint16_t>(utf8.size()));
    out->append(utf8.data(), made);
  }
  return true;
}

// Text with line feeds in the named character set as UTF-8, line by line (a
// line break is a NUL in the platform's own set, where its translation
// ends). Text in an unknown set, or in UTF-8 already, stays as it is.
std::string ToUtf8(const std::string &text, const std::string &charset) {
  if (charset.empty()) return text;
  const uint16_t id = corvel::CharsetIdFromName(charset.c_str());
  if (id == 0 || id == kUtf8Charset) return text;
  NotesHandle table = 0;
  if (NotesLoadCharsetTable(id, &table) != 0) return text;
  std::string out;
  bool ok = true;
  for (size_t start = 0; start <= text.size() && ok;) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ok = LineToUtf8(text.substr(start, end - start), table, &out);
    if (end < text.size()) out += '\n';
    start = end + 1;
  }
  NotesUnloadCharsetTable(table);
  return ok ? out : text;
}

// UTF-8 text as ISO-8859-1, every character beyond it as a numeric character
// reference; bytes that are no UTF-8 stand for themselves.
std::string AsciiWithReferences(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t extra = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : 0;
    uint32_t code = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : c & 0x1F;
    bool valid = extra > 0 && extra < 4 && i + extra < text.size() + 0 && i + extra <= text.size() - 1 + 1;
    for (size_t k = 1; valid && k <= extra; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!valid) {
      code = c;
      extra = 0;
    }
    if (code < 0x100) {
      out += static_cast<char>(code);
    } else {
      out += "&#" + std::to_string(code) + ";";
    }
    i += extra + 1;
  }
  return out;
}

// Walks every item of the name; `visit` answers 0 to stop with success,
// 546 to go on, anything else to stop with that status. 546 at the end.
template <typename Visit>
ZarnoStatus WalkParts(NotesHandle note, const char *itemName, Visit visit) {
  NotesBlockRef item{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  const uint16_t nameLength = static_cast<uint16_t>(std::strlen(itemName));
  NotesStatus found = NotesFindItem(note, itemName, nameLength, &item, &type, &value, &length);
  while (found == 0) {
    if (type == NOTES_TYPE_MIME_PART) {
      ZarnoStatus status = visit(item, value, length);
      if (status != kNotThisPart) return status;
    }
    NotesBlockRef previous = item;
    found = NotesFindNextItem(note, previous, itemName, nameLength, &item, &type, &value, &length);
  }
  return found == NOTES_ERR_ITEM_NOT_FOUND ? kNotThisPart : static_cast<ZarnoStatus>(found);
}

uint16_t FirstItemType(NotesHandle note, const char *itemName) {
  NotesBlockRef item{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  if (NotesFindItem(note, itemName, static_cast<uint16_t>(std::strlen(itemName)), &item, &type, &value, &length) != 0)
    return 0;
  return type;
}

// The MIME items of the name, as they are, to put back after a failure.
std::vector<std::string> MimeValues(NotesHandle note, const char *itemName) {
  std::vector<std::string> values;
  WalkParts(note, itemName, [&](NotesBlockRef, NotesBlockRef value, uint32_t length) -> ZarnoStatus {
    const char *data = static_cast<const char *>(NotesLockMemory(value.pool));
    if (data != nullptr && length >= 2) values.emplace_back(data + value.block + 2, length - 2);
    if (data != nullptr) NotesUnlockMemory(value.pool);
    return kNotThisPart;
  });
  return values;
}

}  // namespace

namespace corvel {

bool ReadMimePartItem(NotesBlockRef value, uint32_t valueLength, MimePartView *part) {
  const char *data = static_cast<const char *>(NotesLockMemory(value.pool));
  if (data == nullptr) return false;
  data += value.block;
  bool ok = valueLength >= 2 + MimePartItemHeader::kSize && ReadU16(data, 0) == NOTES_TYPE_MIME_PART;
  if (ok) {
    const char *fixed = data + 2;
    part->flags = ReadU32(fixed, MimePartItemHeader::kFlags);
    part->type = ReadU8(fixed, MimePartItemHeader::kPartType);
    size_t count = ReadU16(fixed, MimePartItemHeader::kByteCount);
    size_t boundary = ReadU16(fixed, MimePartItemHeader::kBoundaryLength);
    size_t headers = ReadU16(fixed, MimePartItemHeader::kHeadersLength);
    ok = boundary + headers <= count && 2 + MimePartItemHeader::kSize + count <= valueLength;
    if (ok) {
      const char *text = fixed + MimePartItemHeader::kSize;
      part->boundary.assign(text, boundary);
      part->headers.assign(text + boundary, headers);
      part->body.assign(text + boundary + headers, count - boundary - headers);
    }
  }
  NotesUnlockMemory(value.pool);
  return ok;
}

ZarnoStatus ResolveMimePartBody(NotesHandle note, MimePartView *part) {
  if ((part->flags & kMimePartBodyInFile) == 0) return 0;
  std::string name = part->body;
  while (!name.empty() && (name.back() == '\r' || name.back() == '\n')) name.pop_back();
  while (!name.empty() && (name.front() == '\r' || name.front() == '\n')) name.erase(0, 1);
  FileAttachmentInfo found;
  ZarnoStatus status = FindFileAttachment(note, name.c_str(), &found);
  if (status != 0) return status;
  part->body.clear();
  return NotesReadFileData(note, found.item, nullptr, 0, CollectFileData, &part->body);
}

void FreeMimeImages(MimeImageList *first) {
  while (first != nullptr) {
    MimeImageList *next = first->next;
    delete[] first->picture;
    delete[] first->contentId;
    delete first;
    first = next;
  }
}

}  // namespace corvel

ZarnoStatus ExtractMIMEPart_OneItem(NotesHandle note, NotesBlockRef /*item*/, NotesBlockRef value,
                                    uint32_t valueLength, const char *contentType, std::string *output) {
  MimePartView part;
  if (!ReadPart(value, valueLength, &part)) return kNotThisPart;
  if (part.type != corvel::kMimePartTypeBody || (part.flags & corvel::kMimePartHasHeaders) == 0) return kNotThisPart;
  if (contentType != nullptr && contentType[0] != '\0' && !HasText(part.headers, contentType)) return kNotThisPart;
  if (ZarnoStatus status = ResolveBody(note, &part)) return status;
  std::string body = part.body;
  if (HasText(part.headers, "quoted-printable")) {
    body = DecodeQuotedPrintable(body);
  } else if (HasText(part.headers, "Content-Transfer-Encoding: base64")) {
    body = DecodeBase64(body);
  }
  *output = ToUtf8(LineFeeds(body), Parameter(part.headers, "charset"));
  return 0;
}

ZarnoStatus ExtractMimePart(NotesHandle note, const char *itemName, const char *contentType, std::string *output) {
  if (note == 0 || itemName == nullptr || output == nullptr) return corvel::kStatusArgument;
  const uint16_t type = FirstItemType(note, itemName);
  if (type == 0) return 0;
  if (type != NOTES_TYPE_MIME_PART) return kNotThisPart;
  return WalkParts(note, itemName, [&](NotesBlockRef item, NotesBlockRef value, uint32_t length) {
    return ExtractMIMEPart_OneItem(note, item, value, length, contentType, output);
  });
}

ZarnoStatus ExtractMIMEImages_OneItem(NotesHandle note, NotesBlockRef /*item*/, NotesBlockRef value,
                                      uint32_t valueLength, corvel::MimeImageSearch *search) {
  MimePartView part;
  if (search == nullptr || !ReadPart(value, valueLength, &part)) return kNotThisPart;
  if (part.type != corvel::kMimePartTypeBody || (part.flags & corvel::kMimePartHasHeaders) == 0) return kNotThisPart;
  const bool gif = HasText(part.headers, "image/gif");
  const bool png = HasText(part.headers, "image/png");
  if (!gif && !png && !HasText(part.headers, "image/jpeg") && !HasText(part.headers, "image/jpg")) return kNotThisPart;
  const char *wanted = search->wantedContentId;
  if (wanted != nullptr && wanted[0] != '\0' && !HasText(part.headers, wanted)) return kNotThisPart;
  if (ResolveBody(note, &part) != 0) return 0;
  std::string bytes = DecodeBase64(part.body);
  if (bytes.empty()) return 0;
  MimeImageList *entry = new (std::nothrow) MimeImageList;
  if (entry == nullptr) return corvel::kStatusNoMemory;
  entry->picture = new (std::nothrow) uint8_t[bytes.size()];
  if (entry->picture == nullptr) {
    delete entry;
    return corvel::kStatusNoMemory;
  }
  std::memcpy(entry->picture, bytes.data(), bytes.size());
  entry->size = static_cast<uint32_t>(bytes.size());
  entry->pictureType = gif ? 1 : (png ? 3 : 2);
  const char *id = strcasestr(part.headers.c_str(), "Content-ID:");
  if (id != nullptr) {
    id += 11;
    while (*id == ' ' || *id == '\t') ++id;
    std::string text;
    for (; *id != '\0' && *id != ' ' && *id != '\r' && *id != '\n'; ++id) text += *id;
    if (text.size() >= 2 && text.front() == '<' && text.back() == '>') text = text.substr(1, text.size() - 2);
    entry->contentId = new (std::nothrow) char[text.size() + 1];
    if (entry->contentId != nullptr) std::memcpy(entry->contentId, text.c_str(), text.size() + 1);
  }
  if (search->last != nullptr) {
    search->last->next = entry;
  } else {
    search->first = entry;
  }
  search->last = entry;
  return 0;
}

MimeImageList *ExtractMimeImages(NotesHandle note, const char *itemName, const char *wantedContentId,
                                  LSXLsiSession *session) {
  if (note == 0 || itemName == nullptr || FirstItemType(note, itemName) != NOTES_TYPE_MIME_PART) return nullptr;
  corvel::MimeImageSearch search;
  search.session = session;
  search.wantedContentId = wantedContentId;
  WalkParts(note, itemName, [&](NotesBlockRef item, NotesBlockRef value, uint32_t length) -> ZarnoStatus {
    ZarnoStatus status = ExtractMIMEImages_OneItem(note, item, value, length, &search);
    return status == corvel::kStatusNoMemory ? status : kNotThisPart;
  });
  return search.first;
}

ZarnoStatus ZarnoRTItem::ConvertFromMIMEBackend(NotesHandle /*note*/, const char *name, const char *options,
                                                uint16_t optionsLength, const char * /*unusedText*/,
                                                uint16_t /*unusedValue*/) {
  corvel::ReadImportDebugLevel();
  if (context == nullptr || noteHandle == 0) return corvel::kStatusArgument;
  if (name == nullptr || name[0] == '\0') name = itemName;
  if (name == nullptr || name[0] == '\0') return corvel::kStatusArgument;
  const std::string field(name);

  std::string html;
  ZarnoStatus status = ExtractMimePart(noteHandle, field.c_str(), "html", &html);
  if (status != 0) {
    corvel::ShowUserMessage("Corvel: Unable to convert from named MIME field");
    NotesLogMessage("Corvel: The MIME field '%s' has no HTML part to convert", status, field.c_str());
    return status;
  }
  const std::vector<std::string> kept = MimeValues(noteHandle, field.c_str());
  const uint16_t keptFlags = corvel::KeptItemFlags(noteHandle, field.c_str());
  // Read before the field is replaced; owned by the chunk's state once hung there.
  MimeImageList *pictures = ExtractMimeImages(noteHandle, field.c_str(), nullptr, session);

  delete defaultChunk;
  defaultChunk = nullptr;
  context->recordSource = corvel::kRecordsFromNote;
  status = CreateBlankRichTextItem();
  if (status == 0) {
    connected = 1;
    InitialFontTable();
    defaultChunk = DefineChunk("Everything");
    if (defaultChunk == nullptr) status = corvel::kStatusArgument;
  }
  if (status == 0 && defaultChunk->state != nullptr) {
    defaultChunk->state->mimeImages = pictures;
    pictures = nullptr;
  }
  corvel::FreeMimeImages(pictures);
  if (status == 0 && !html.empty()) {
    // The import reads inline HTML as ISO-8859-1: characters beyond it go
    // in as character references.
    std::string importOptions;
    if (options != nullptr) importOptions.assign(options, optionsLength != 0 ? strnlen(options, optionsLength)
                                                                               : std::strlen(options));
    html = AsciiWithReferences(html);
    defaultChunk->secondaryStatus = 0;
    ZarnoStatus appended = defaultChunk->AppendHTML("IN", html.c_str(), importOptions.c_str());
    status = defaultChunk->secondaryStatus != 0 ? defaultChunk->secondaryStatus : appended;
  }
  if (status != 0) {
    // The MIME items come back as they were.
    connected = 0;
    delete defaultChunk;
    defaultChunk = nullptr;
    corvel::ReleaseItemWork(this);
    corvel::ReplaceItemValues(noteHandle, field.c_str(), keptFlags, NOTES_TYPE_MIME_PART, kept);
    NotesLogMessage("Corvel: The MIME field '%s' could not be converted into rich text; it is kept", status,
                    field.c_str());
  }
  return status;
}
