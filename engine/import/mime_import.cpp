// MIME fields turned into rich text. The field's part items are read back
// into the message's tree of entities; the body is the HTML part of the
// message (the HTML alternative, the root of a related level, never a part
// sent as an attachment), decoded by its transfer encoding and converted from
// its charset, and goes through the HTML import; the pictures of the message
// are listed for the graphics import by Content-ID; the message's
// attachments become attachments of the note, each shown by a file hotspot
// at the end of the text.
//
// The field is replaced only when the import succeeded: a message without an
// HTML part, or one the import refuses, leaves the MIME items and the note's
// attachments as they were.
#include <strings.h>
#include <unicode/ucnv.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvel/note_links.h"
#include "corvel/attachments.h"
#include "corvel/base64.h"
#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/database_helpers.h"
#include "corvel/messages.h"
#include "corvel/mime.h"
#include "corvel/pictures.h"
#include "corvel/property_string.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/xml_generation.h"
#include "foundation/format_text.h"
#include "foundation/item_internal.h"
#include "foundation/text_characters.h"
#include "import/html_import_internal.h"
#include "import/import_buffer.h"
#include "notes_standin.h"

namespace {

using corvel::MimeEntityHead;
using corvel::MimePartView;

constexpr ZarnoStatus kNotThisPart = 546;
// Multipart levels followed below the message; deeper levels are left as
// they stand (no mail client nests more than a handful).
constexpr size_t kMaxDepth = 32;
// Entities of one message; a message of more parts is read up to here.
constexpr size_t kMaxEntities = 4096;
// Longest name given to an attachment of the note (the stored name's room).
constexpr size_t kAttachmentNameLimit = corvel::kAttachmentStoredNameSize - 1;

// One entity of the message: a leaf with its body as sent, or a multipart
// with its parts.
struct Entity {
  MimeEntityHead head;
  std::string body;
  // The note's attachment that holds the body when the part item says it is
  // one of the document's own attachments (its bytes are not read).
  std::string ownAttachment;
  NotesHandle note = 0;  // the note of `ownAttachment`
  std::vector<std::unique_ptr<Entity>> parts;
  bool multipart = false;
};

// Quoted-printable text decoded (RFC 2045): "=XX" is a byte, "=" at a line's
// end (blanks may follow it) a soft break that joins the lines; an "=" of
// neither form stands for itself. Hard line breaks are kept.
std::string DecodeQuotedPrintable(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '=') {
      out += c;
      continue;
    }
    size_t after = i + 1;
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
    if (after == text.size() || text[after] == '\r' || text[after] == '\n') {
      i = after;
      if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    const int high = i + 1 < text.size() ? corvel::HexDigitValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? corvel::HexDigitValue(text[i + 2]) : -1;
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

// The entity's body as the sender meant it: base64 and quoted-printable
// decoded; any other transfer encoding (7bit, 8bit, binary, unknown) as sent.
std::string DecodedBody(const Entity &entity) {
  if (!entity.ownAttachment.empty()) {
    MimePartView stored;
    stored.flags = corvel::kMimePartBodyInFile;
    stored.body = entity.ownAttachment;
    if (corvel::ResolveMimePartBody(entity.note, &stored) != 0) return {};
    return stored.body;
  }
  if (entity.head.transferEncoding == "base64") return DecodeBase64(entity.body);
  if (entity.head.transferEncoding == "quoted-printable") return DecodeQuotedPrintable(entity.body);
  return entity.body;
}

// Every hard line break (CR LF, CR or LF) as one line feed; NUL bytes go.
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

// Bytes in the named charset as UTF-8, through ICU (which knows the ISO and
// Windows sets, the East Asian ones and their usual aliases). Bytes the set
// does not define become U+FFFD. Text without a charset, in UTF-8 or ASCII
// already, or in a set ICU does not know, stays as it is.
std::string CharsetToUtf8(const std::string &bytes, const std::string &charset) {
  const std::string name = corvel::MimeLower(charset);
  if (bytes.empty() || name.empty() || name == "utf-8" || name == "utf8" || name == "us-ascii") return bytes;
  if (bytes.size() > INT32_MAX / 4) return bytes;
  UErrorCode error = U_ZERO_ERROR;
  UConverter *probe = ucnv_open(name.c_str(), &error);
  if (U_FAILURE(error) || probe == nullptr) return bytes;
  ucnv_close(probe);
  error = U_ZERO_ERROR;
  const int32_t needed = ucnv_convert("UTF-8", name.c_str(), nullptr, 0, bytes.data(),
                                      static_cast<int32_t>(bytes.size()), &error);
  if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) return bytes;
  std::string out(static_cast<size_t>(needed) + 1, '\0');
  error = U_ZERO_ERROR;
  const int32_t made = ucnv_convert("UTF-8", name.c_str(), out.data(), static_cast<int32_t>(out.size()),
                                    bytes.data(), static_cast<int32_t>(bytes.size()), &error);
  if (U_FAILURE(error)) return bytes;
  out.resize(static_cast<size_t>(made));
  return out;
}

// The text of a text part in UTF-8 with line feeds.
std::string TextOf(const Entity &entity) {
  return LineFeeds(CharsetToUtf8(DecodedBody(entity), entity.head.Charset()));
}

// RFC 2047 encoded words of a header text decoded into UTF-8 (blanks between
// two encoded words go); anything else stays.
std::string DecodeEncodedWords(const std::string &text) {
  std::string out;
  size_t at = 0;
  size_t pendingBlank = std::string::npos;  // start of the blanks after the last encoded word
  while (at < text.size()) {
    const size_t start = text.find("=?", at);
    if (start == std::string::npos) break;
    const size_t charsetEnd = text.find('?', start + 2);
    const size_t encodingEnd = charsetEnd == std::string::npos ? std::string::npos : text.find('?', charsetEnd + 1);
    const size_t end = encodingEnd == std::string::npos ? std::string::npos : text.find("?=", encodingEnd + 1);
    if (end == std::string::npos || encodingEnd != charsetEnd + 2) {
      out += text.substr(at, start + 2 - at);
      at = start + 2;
      pendingBlank = std::string::npos;
      continue;
    }
    const std::string between = text.substr(at, start - at);
    const bool onlyBlanks = between.find_first_not_of(" \t\r\n") == std::string::npos;
    if (!(onlyBlanks && pendingBlank != std::string::npos)) out += between;
    std::string charset = text.substr(start + 2, charsetEnd - start - 2);
    const size_t language = charset.find('*');
    if (language != std::string::npos) charset.resize(language);
    const char encoding = static_cast<char>(std::tolower(static_cast<unsigned char>(text[charsetEnd + 1])));
    std::string payload = text.substr(encodingEnd + 1, end - encodingEnd - 1);
    if (encoding == 'b') {
      payload = DecodeBase64(payload);
    } else {
      for (char &c : payload)
        if (c == '_') c = ' ';
      payload = DecodeQuotedPrintable(payload);
    }
    out += CharsetToUtf8(payload, charset);
    at = end + 2;
    pendingBlank = at;
  }
  out += text.substr(at);
  return out;
}

// A parameter's text in UTF-8: an RFC 2231 value from its charset, a plain
// one with its encoded words decoded.
std::string ParameterText(const corvel::MimeParameter &parameter) {
  if (!parameter.charset.empty()) return CharsetToUtf8(parameter.value, parameter.charset);
  return DecodeEncodedWords(parameter.value);
}

// An unquoted value as RFC 2045 reads it: a token, ended by a blank or a
// special character ("attach/01" names "attach").
std::string TokenOf(const std::string &value) {
  const size_t end = value.find_first_of(" \t()<>@,;:\\\"/[]?=");
  return value.substr(0, end);
}

// The file name the entity gives itself (Content-Disposition filename=, else
// Content-Type name=), in UTF-8; empty when it gives none.
std::string FileNameOf(const Entity &entity) {
  const corvel::MimeParameter *name = corvel::FindMimeParameter(entity.head.disposition, "filename");
  if (name == nullptr) name = corvel::FindMimeParameter(entity.head.contentType, "name");
  if (name == nullptr) return {};
  if (!name->quoted && name->charset.empty()) return DecodeEncodedWords(TokenOf(name->value));
  return ParameterText(*name);
}

// ---- The message's tree ------------------------------------------------

// An entity from its header lines and body.
std::unique_ptr<Entity> MakeEntity(const std::string &headers, std::string body) {
  auto entity = std::make_unique<Entity>();
  entity->head = corvel::ReadMimeEntityHead(headers);
  entity->multipart = !entity->head.Boundary().empty();
  entity->body = std::move(body);
  return entity;
}

size_t LineEnd(std::string_view text, size_t at) {
  const size_t end = text.find('\n', at);
  return end == std::string_view::npos ? text.size() : end + 1;
}

bool SplitMultipartBody(Entity *entity, std::string_view body, size_t depth, size_t *count);

// An entity written as text: its header lines, the empty line, its body.
// The text is read in place: a multipart keeps only its parts, so that each
// byte of a nested message is copied once, into the leaf that holds it.
std::unique_ptr<Entity> EntityFromText(std::string_view text, size_t depth, size_t *count) {
  size_t headerEnd = 0;
  while (headerEnd < text.size()) {
    const size_t next = LineEnd(text, headerEnd);
    const std::string_view line = text.substr(headerEnd, next - headerEnd);
    headerEnd = next;
    if (line == "\r\n" || line == "\n") break;
  }
  std::unique_ptr<Entity> entity = MakeEntity(std::string(text.substr(0, headerEnd)), std::string());
  const std::string_view body = text.substr(headerEnd);
  if (!entity->multipart || !SplitMultipartBody(entity.get(), body, depth + 1, count)) entity->body.assign(body);
  return entity;
}

// A multipart body that one part item holds whole, split at its delimiter
// lines into its parts (RFC 2046: the line break before a delimiter belongs
// to it; the preamble and the epilogue are left out). The parts copy what
// they keep of `body`. False, and the entity a leaf, past the depth limit.
bool SplitMultipartBody(Entity *entity, std::string_view body, size_t depth, size_t *count) {
  if (depth > kMaxDepth) {
    entity->multipart = false;
    return false;
  }
  const std::string delimiter = "--" + entity->head.Boundary();
  std::vector<std::pair<size_t, size_t>> spans;  // text of each part
  size_t partStart = std::string_view::npos;
  for (size_t at = 0; at < body.size();) {
    const size_t next = LineEnd(body, at);
    if (body.compare(at, delimiter.size(), delimiter) == 0) {
      const bool closing = body.compare(at + delimiter.size(), 2, "--") == 0;
      if (partStart != std::string_view::npos) {
        size_t end = at;
        if (end > partStart && body[end - 1] == '\n') --end;
        if (end > partStart && body[end - 1] == '\r') --end;
        spans.emplace_back(partStart, end);
      }
      partStart = closing ? std::string_view::npos : next;
      if (closing) break;
    }
    at = next;
  }
  if (partStart != std::string_view::npos && partStart < body.size()) spans.emplace_back(partStart, body.size());
  for (const auto &[start, end] : spans) {
    if (++*count > kMaxEntities) break;
    entity->parts.push_back(EntityFromText(body.substr(start, end - start), depth, count));
  }
  return true;
}

// Whether a part item's boundary starts with a line break: the break before
// the delimiter line (RFC 2046), which the body before it then keeps.
bool LeadingLineBreak(const std::string &boundary) {
  return !boundary.empty() && (boundary[0] == '\r' || boundary[0] == '\n');
}

// The line of a part item's boundary without the line break it may start
// with, its line end and trailing blanks.
std::string BoundaryLine(const std::string &boundary) {
  const size_t start = boundary.compare(0, 2, "\r\n") == 0 ? 2 : LeadingLineBreak(boundary) ? 1 : 0;
  std::string line = boundary.substr(start);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
    line.pop_back();
  return line;
}

// The note's MIME part items of the field, in order, as read.
struct FieldParts {
  std::vector<MimePartView> parts;
  ZarnoStatus status = 0;
};

FieldParts ReadFieldParts(NotesHandle note, const char *itemName) {
  FieldParts field;
  corvel::ForEachMimePartItem(note, itemName, [&](NotesBlockRef, NotesBlockRef value, uint32_t length) -> ZarnoStatus {
    MimePartView part;
    if (corvel::ReadMimePartItem(value, length, &part)) field.parts.push_back(std::move(part));
    return kNotThisPart;
  });
  return field;
}

// The entity of one part item: a body held in an attached file is read from
// the note, unless it is one of the document's own attachments.
std::unique_ptr<Entity> PartEntity(NotesHandle note, MimePartView part, ZarnoStatus *status) {
  std::string ownAttachment;
  if ((part.flags & corvel::kMimePartBodyIsAttachment) != 0 && (part.flags & corvel::kMimePartBodyInFile) != 0) {
    ownAttachment = corvel::MimePartFileName(part);
    part.body.clear();
  } else if (ZarnoStatus resolved = corvel::ResolveMimePartBody(note, &part)) {
    *status = resolved;
  }
  std::unique_ptr<Entity> entity = MakeEntity(part.headers, std::move(part.body));
  entity->ownAttachment = ownAttachment;
  entity->note = note;
  return entity;
}

// The message the field's part items make. A prolog item opens a multipart
// level whose parts follow as items of their own, each naming its level by
// its delimiter line; an epilog (or a closing delimiter) ends the level. A
// multipart held whole in one item is split from its text.
std::unique_ptr<Entity> MessageOf(NotesHandle note, const std::vector<MimePartView> &parts, ZarnoStatus *status) {
  std::unique_ptr<Entity> root;
  std::vector<Entity *> open;
  size_t count = 0;
  for (size_t index = 0; index < parts.size(); ++index) {
    const MimePartView &part = parts[index];
    if (++count > kMaxEntities) break;
    const std::string line = BoundaryLine(part.boundary);
    bool closing = false;
    if (!line.empty()) {
      for (size_t level = open.size(); level-- > 0;) {
        const std::string delimiter = "--" + open[level]->head.Boundary();
        if (line == delimiter || line == delimiter + "--") {
          closing = line.size() > delimiter.size();
          open.resize(closing ? level : level + 1);
          break;
        }
      }
    }
    if (part.type == corvel::kMimePartTypeEpilog || closing) continue;
    std::unique_ptr<Entity> entity = PartEntity(note, part, status);
    Entity *made = entity.get();
    // Inside a multipart the line break before the next delimiter belongs to
    // the delimiter (RFC 2046), also at the end of a body held in a file,
    // unless the next item's delimiter starts with a line break of its own.
    // A document's own attachment is its bytes as they are (its body here is
    // empty).
    if (!open.empty() && (index + 1 == parts.size() || !LeadingLineBreak(parts[index + 1].boundary))) {
      std::string &body = made->body;
      if (!body.empty() && body.back() == '\n') body.pop_back();
      if (!body.empty() && body.back() == '\r') body.pop_back();
    }
    if (!open.empty()) {
      open.back()->parts.push_back(std::move(entity));
    } else if (root == nullptr) {
      root = std::move(entity);
    } else if (root->multipart) {
      root->parts.push_back(std::move(entity));
    } else {
      continue;  // a second message after the first: not part of it
    }
    if (made->multipart) {
      if (part.type == corvel::kMimePartTypeProlog && open.size() < kMaxDepth) {
        open.push_back(made);
      } else if (SplitMultipartBody(made, made->body, open.size() + 1, &count)) {
        // The parts hold copies of what they keep; a multipart's own body is
        // read no more.
        std::string().swap(made->body);
      }
    }
  }
  return root;
}

// ---- What the message holds -----------------------------------------------

bool IsHtmlBody(const Entity &entity) {
  return !entity.multipart && entity.head.MediaType("text/plain") == "text/html" && !entity.head.IsAttachment();
}

// The HTML part that is the message's body: of alternatives the last HTML
// one (the richest the sender offers), of a related level its root (the part
// `start` names, else the first), of any other level the first part that
// holds one, passing over parts sent as attachments.
const Entity *FindBody(const Entity &entity, size_t depth = 0) {
  if (!entity.multipart) return IsHtmlBody(entity) ? &entity : nullptr;
  if (depth > kMaxDepth || entity.head.IsAttachment()) return nullptr;
  const std::string subtype = entity.head.MediaType("").substr(10);
  if (subtype == "alternative") {
    for (size_t i = entity.parts.size(); i-- > 0;)
      if (const Entity *found = FindBody(*entity.parts[i], depth + 1)) return found;
    return nullptr;
  }
  if (subtype == "related" && !entity.parts.empty()) {
    const corvel::MimeParameter *start = corvel::FindMimeParameter(entity.head.contentType, "start");
    std::string wanted = start != nullptr ? start->value : std::string();
    if (wanted.size() >= 2 && wanted.front() == '<' && wanted.back() == '>') wanted = wanted.substr(1, wanted.size() - 2);
    for (const auto &part : entity.parts)
      if (!wanted.empty() && corvel::MimeLower(part->head.contentId) == corvel::MimeLower(wanted))
        return FindBody(*part, depth + 1);
    return FindBody(*entity.parts.front(), depth + 1);
  }
  for (const auto &part : entity.parts)
    if (const Entity *found = FindBody(*part, depth + 1)) return found;
  return nullptr;
}

bool IsPicture(const Entity &entity) {
  if (entity.multipart) return false;
  const std::string type = entity.head.MediaType("");
  return type == "image/gif" || type == "image/jpeg" || type == "image/jpg" || type == "image/pjpeg" ||
         type == "image/png";
}

// A picture part as an entry of the picture list; null when it decodes to
// nothing or memory runs out.
MimeImageList *PictureEntry(const Entity &entity, bool *noMemory) {
  const std::string bytes = DecodedBody(entity);
  if (bytes.empty()) return nullptr;
  MimeImageList *entry = new (std::nothrow) MimeImageList;
  if (entry != nullptr) entry->picture = new (std::nothrow) uint8_t[bytes.size()];
  if (entry == nullptr || entry->picture == nullptr) {
    delete entry;
    *noMemory = true;
    return nullptr;
  }
  std::memcpy(entry->picture, bytes.data(), bytes.size());
  entry->size = static_cast<uint32_t>(bytes.size());
  const std::string type = entity.head.MediaType("");
  entry->pictureType = type == "image/gif" ? 1 : (type == "image/png" ? 3 : 2);
  if (!entity.head.contentId.empty() || corvel::FindMimeHeaderField(entity.head.fields, "Content-ID") != nullptr) {
    entry->contentId = new (std::nothrow) char[entity.head.contentId.size() + 1];
    if (entry->contentId != nullptr)
      std::memcpy(entry->contentId, entity.head.contentId.c_str(), entity.head.contentId.size() + 1);
  }
  return entry;
}

// An attachment of the message: a leaf sent as an attachment, or one that
// names a file and is not a picture the HTML shows by its Content-ID.
bool IsAttachment(const Entity &entity) {
  if (entity.multipart) return false;
  if (entity.head.IsAttachment()) return true;
  if (IsPicture(entity) && !entity.head.contentId.empty()) return false;
  return !FileNameOf(entity).empty();
}

struct MessageContents {
  const Entity *body = nullptr;
  std::vector<const Entity *> pictures;
  std::vector<const Entity *> attachments;
};

void Collect(const Entity &entity, MessageContents *contents, size_t depth = 0) {
  if (depth > kMaxDepth) return;
  if (entity.multipart) {
    for (const auto &part : entity.parts) Collect(*part, contents, depth + 1);
    return;
  }
  if (&entity == contents->body) return;
  if (IsPicture(entity)) contents->pictures.push_back(&entity);
  if (IsAttachment(entity)) contents->attachments.push_back(&entity);
}

// ---- Attachments of the note ------------------------------------------------

// False when memory runs out.
bool ToLmbcs(const std::string &utf8, std::string *lmbcs) {
  corvel::ImportBuffer buffer;
  if (!corvel::TranslateUtf8ToLmbcs(utf8.data(), utf8.size(), &buffer)) return false;
  lmbcs->assign(buffer.Data() != nullptr ? buffer.Data() : "", buffer.Size());
  return true;
}

// A name a file may carry: the last path level, no control characters, not
// empty.
std::string UsableFileName(const std::string &utf8, size_t index, const std::string &mediaType) {
  std::string name = utf8;
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::string clean;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && c != ':') clean += c;
  while (!clean.empty() && (clean.front() == ' ' || clean.front() == '.')) clean.erase(0, 1);
  if (clean.empty()) {
    const char *extension = mediaType.compare(0, 8, "message/") == 0 ? ".eml"
                            : mediaType == "text/plain"             ? ".txt"
                            : mediaType == "text/html"              ? ".html"
                                                                    : ".bin";
    clean = "attachment" + std::to_string(index) + extension;
  }
  return clean;
}

// A file name (UTF-8) as an attachment of the note stores it: in LMBCS, cut
// to what the stored name holds at a character's start (a character outside
// the Basic Multilingual Plane, a surrogate pair, goes whole). The cut comes
// after the conversion, as a character may take more bytes in LMBCS than in
// UTF-8. `shown` receives the name as it is kept, in UTF-8. False when
// memory runs out.
bool StoredFileName(const std::string &utf8, std::string *lmbcs, std::string *shown) {
  if (!ToLmbcs(utf8, lmbcs)) return false;
  *shown = utf8;
  if (lmbcs->size() <= kAttachmentNameLimit) return true;
  lmbcs->resize(corvel::LmbcsFitLength(lmbcs->data(), lmbcs->size(), kAttachmentNameLimit));
  *shown = corvel::Utf8Text(lmbcs->data(), lmbcs->size()).bytes();
  return true;
}

// The names of the note's attachments in lower case (names match ignoring
// case), looked up once per message: a message may bring thousands.
class AttachmentNames {
 public:
  explicit AttachmentNames(NotesHandle note) {
    corvel::WalkFileAttachments(
        note,
        [](const corvel::FileAttachmentInfo &attachment, void *names) {
          static_cast<std::set<std::string> *>(names)->insert(corvel::MimeLower(attachment.name));
          return false;
        },
        &names_, nullptr);
  }
  bool Taken(const std::string &name) const { return names_.count(corvel::MimeLower(name)) != 0; }
  void Take(const std::string &name) { names_.insert(corvel::MimeLower(name)); }

  // A name (LMBCS, at most kAttachmentNameLimit bytes) no attachment has
  // yet: the name, else the name with "-2", "-3", ... before its extension,
  // its stem cut at a character's start where the name would grow past the
  // limit. Of as many candidates as names are taken one is free: empty only
  // if none is.
  std::string Free(const std::string &name) const {
    if (!Taken(name)) return name;
    // The extension begins at the last '.' that is a character of its own
    // (not a byte inside a multi-byte one) and not the name's first.
    const corvel::TextCharacters characters(name.data(), name.size());
    size_t dot = name.size();
    for (size_t at = name.size(); at-- > 1;) {
      if (name[at] == '.' && characters.IsStart(at)) {
        dot = at;
        break;
      }
    }
    for (size_t n = 2; n < names_.size() + 3; ++n) {
      const std::string suffix = "-" + std::to_string(n);
      // An extension that leaves no room for the stem is cut with it.
      const size_t stemEnd = name.size() - dot + suffix.size() < kAttachmentNameLimit ? dot : name.size();
      const size_t room = kAttachmentNameLimit - suffix.size() - (name.size() - stemEnd);
      const std::string candidate = name.substr(0, corvel::LmbcsFitLength(name.data(), stemEnd, room)) + suffix +
                                    name.substr(stemEnd);
      if (!Taken(candidate)) return candidate;
    }
    return {};
  }

 private:
  std::set<std::string> names_;
};

std::string HtmlEscaped(const std::string &text) {
  std::string out;
  for (char c : text) {
    const char *entity = corvel::MarkupEntity(c);
    if (entity != nullptr) {
      out += entity;
    } else {
      out += c;
    }
  }
  return out;
}

std::string UnidDigits(NotesHandle note) {
  NotesOid oid{};
  NotesGetNoteInfo(note, NOTES_INFO_OID, &oid);
  return corvel::UnidText(oid.unid);
}

// The message's attachments put into the note (the document's own ones are
// there already) and the HTML links that the HTML import turns into file
// hotspots for them. `added` lists the attachments made here, for removal
// when the import fails.
ZarnoStatus AttachMessageFiles(NotesHandle db, NotesHandle note, const std::vector<const Entity *> &attachments,
                               std::string *links, std::vector<std::string> *added) {
  const std::string unid = UnidDigits(note);
  AttachmentNames names(note);
  size_t index = 0;
  for (const Entity *entity : attachments) {
    ++index;
    std::string lmbcs;
    std::string shown;
    if (!StoredFileName(UsableFileName(FileNameOf(*entity), index, entity->head.MediaType("text/plain")), &lmbcs,
                        &shown)) {
      return corvel::kStatusNoMemory;
    }
    std::string stored;
    if (!entity->ownAttachment.empty()) {
      // Without the document's attachment there is nothing to show.
      if (!names.Taken(entity->ownAttachment)) continue;
      stored = entity->ownAttachment;
    } else {
      stored = names.Free(lmbcs);
      // Not to be reached (Free tries more names than are taken); the field
      // is kept rather than the attachment lost.
      if (stored.empty()) return corvel::kStatusArgument;
      names.Take(stored);
      const std::string bytes = DecodedBody(*entity);
      ZarnoStatus status = CreateAttachmentBackendFromBuffer(db, note, stored.c_str(), bytes.data(), bytes.size());
      if (status != 0) return status;
      added->push_back(stored);
    }
    *links += "<p><a href=\"/0/" + unid + "/$FILE/" + HtmlEscaped(corvel::PercentEncodedPathPiece(stored)) + "\">" +
              HtmlEscaped(shown) + "</a></p>";
  }
  return 0;
}

// The HTML with the links put before the end of its body (or at its end).
std::string WithLinks(const std::string &html, const std::string &links) {
  if (links.empty()) return html;
  const std::string lower = corvel::MimeLower(html);
  const size_t end = lower.rfind("</body");
  if (end == std::string::npos) return html + links;
  return html.substr(0, end) + links + html.substr(end);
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
    size_t extra = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
    uint32_t code = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : c & 0x1F;
    bool valid = extra > 0 && i + extra < text.size() + 1;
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
  corvel::ForEachMimePartItem(note, itemName, [&](NotesBlockRef, NotesBlockRef value, uint32_t length) -> ZarnoStatus {
    const char *data = static_cast<const char *>(NotesLockMemory(value.pool));
    if (data != nullptr && length >= 2) values.emplace_back(data + value.block + 2, length - 2);
    if (data != nullptr) NotesUnlockMemory(value.pool);
    return kNotThisPart;
  });
  return values;
}

// The one-item entity of a part item that is a body part with headers.
std::unique_ptr<Entity> BodyPartEntity(NotesHandle note, NotesBlockRef value, uint32_t valueLength,
                                       ZarnoStatus *status) {
  MimePartView part;
  if (!corvel::ReadMimePartItem(value, valueLength, &part) || part.type != corvel::kMimePartTypeBody ||
      (part.flags & corvel::kMimePartHasHeaders) == 0)
    return nullptr;
  return PartEntity(note, std::move(part), status);
}

}  // namespace

namespace corvel {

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
  ZarnoStatus status = 0;
  std::unique_ptr<Entity> entity = BodyPartEntity(note, value, valueLength, &status);
  if (entity == nullptr) return kNotThisPart;
  if (contentType != nullptr && contentType[0] != '\0' &&
      strcasestr(entity->head.MediaType("text/plain").c_str(), contentType) == nullptr)
    return kNotThisPart;
  if (status != 0) return status;
  *output = TextOf(*entity);
  return 0;
}

ZarnoStatus ExtractMimePart(NotesHandle note, const char *itemName, const char *contentType, std::string *output) {
  if (note == 0 || itemName == nullptr || output == nullptr) return corvel::kStatusArgument;
  const uint16_t type = FirstItemType(note, itemName);
  if (type == 0) return 0;
  if (type != NOTES_TYPE_MIME_PART) return kNotThisPart;
  return corvel::ForEachMimePartItem(note, itemName, [&](NotesBlockRef item, NotesBlockRef value, uint32_t length) {
    return ExtractMIMEPart_OneItem(note, item, value, length, contentType, output);
  });
}

ZarnoStatus ExtractMIMEImages_OneItem(NotesHandle note, NotesBlockRef /*item*/, NotesBlockRef value,
                                      uint32_t valueLength, corvel::MimeImageSearch *search) {
  if (search == nullptr) return kNotThisPart;
  ZarnoStatus status = 0;
  std::unique_ptr<Entity> entity = BodyPartEntity(note, value, valueLength, &status);
  if (entity == nullptr || !IsPicture(*entity)) return kNotThisPart;
  const char *wanted = search->wantedContentId;
  if (wanted != nullptr && wanted[0] != '\0' && strcasecmp(entity->head.contentId.c_str(), wanted) != 0)
    return kNotThisPart;
  if (status != 0) return 0;
  bool noMemory = false;
  MimeImageList *entry = PictureEntry(*entity, &noMemory);
  if (noMemory) return corvel::kStatusNoMemory;
  if (entry == nullptr) return 0;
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
  corvel::ForEachMimePartItem(note, itemName, [&](NotesBlockRef item, NotesBlockRef value, uint32_t length) -> ZarnoStatus {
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
  auto refuse = [&](ZarnoStatus status, const char *why) {
    corvel::ShowUserMessage("Corvel: Unable to convert from named MIME field");
    NotesLogMessage("Corvel: The MIME field '%s' %s", status, field.c_str(), why);
    return status;
  };

  const FieldParts read = ReadFieldParts(noteHandle, field.c_str());
  if (read.parts.empty()) return refuse(kNotThisPart, "has no MIME part to convert");
  ZarnoStatus status = 0;
  const std::unique_ptr<Entity> message = MessageOf(noteHandle, read.parts, &status);
  MessageContents contents;
  contents.body = message != nullptr ? FindBody(*message) : nullptr;
  if (contents.body == nullptr) return refuse(kNotThisPart, "has no HTML part to convert");
  // A body kept in a file the note does not hold is an attachment not
  // found, not an item: "not found" stays the answer for a message with no
  // part to convert.
  if (status == kNotThisPart) status = NOTES_ERR_OBJECT_NOT_FOUND;
  if (status != 0) return refuse(status, "has a part whose attached body cannot be read");
  Collect(*message, &contents);

  // The pictures, read before the field is replaced; owned by the chunk's
  // state once hung there.
  MimeImageList *pictures = nullptr;
  MimeImageList **tail = &pictures;
  bool noMemory = false;
  for (const Entity *picture : contents.pictures) {
    MimeImageList *entry = PictureEntry(*picture, &noMemory);
    if (entry == nullptr) continue;
    *tail = entry;
    tail = &entry->next;
  }
  if (noMemory) {
    corvel::FreeMimeImages(pictures);
    return refuse(corvel::kStatusNoMemory, "cannot be read: memory is short");
  }
  std::string html = TextOf(*contents.body);

  // The bodies the field kept in files of its own; they go with the field.
  std::vector<std::string> partFiles;
  for (const MimePartView &part : read.parts)
    if ((part.flags & corvel::kMimePartBodyInFile) != 0 && (part.flags & corvel::kMimePartBodyIsAttachment) == 0)
      partFiles.push_back(corvel::MimePartFileName(part));
  const std::vector<std::string> kept = MimeValues(noteHandle, field.c_str());
  const uint16_t keptFlags = corvel::KeptItemFlags(noteHandle, field.c_str());

  std::vector<std::string> added;
  std::string links;
  status = AttachMessageFiles(databaseHandle, noteHandle, contents.attachments, &links, &added);
  html = WithLinks(html, links);

  delete defaultChunk;
  defaultChunk = nullptr;
  context->recordSource = corvel::kRecordsFromNote;
  // Notes the item's records took before; a conversion that fails adds none.
  const size_t usedBefore = context->usedNotes.size();
  if (status == 0) status = CreateBlankRichTextItem();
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
    // Any sender writes the message: its spans of class NotesPassthruHTML
    // never become pass-thru HTML, which would reach every reader unescaped.
    if (defaultChunk->state != nullptr) defaultChunk->state->passthruSpansRefused = 1;
    ZarnoStatus appended = defaultChunk->AppendHTML("IN", html.c_str(), importOptions.c_str());
    if (defaultChunk->state != nullptr) defaultChunk->state->passthruSpansRefused = 0;
    // The append's own status names the cause (memory, the parser, ...); the
    // chunk's internal error code is the same for every failed import.
    status = appended != 0 ? appended : defaultChunk->secondaryStatus;
  }
  if (status != 0) {
    // The MIME items come back as they were, and the note loses the
    // attachments made for them.
    connected = 0;
    delete defaultChunk;
    defaultChunk = nullptr;
    corvel::ReleaseItemWork(this);
    if (context->usedNotes.size() > usedBefore) context->usedNotes.resize(usedBefore);
    corvel::ReplaceItemValues(noteHandle, field.c_str(), keptFlags, NOTES_TYPE_MIME_PART, kept);
    for (const std::string &name : added) corvel::DetachFileAttachment(noteHandle, name);
    NotesLogMessage("Corvel: The MIME field '%s' could not be converted into rich text; it is kept", status,
                    field.c_str());
    return status;
  }
  for (const std::string &name : partFiles) corvel::DetachFileAttachment(noteHandle, name);
  return 0;
}
