// MIME part items of a note read back (the layout the MIME output writes and
// the MIME import reads), and the header fields of a MIME entity as RFC 2045
// and RFC 5322 describe them: field names in any case, folded lines,
// parameters quoted or not, comments, and RFC 2231 values.
#include <cstring>
#include <string>
#include <vector>

#include "corvel/attachments.h"
#include "corvel/bytes.h"
#include "corvel/mime.h"
#include "foundation/format_text.h"
#include "foundation/text_characters.h"

namespace {

// The sink for NotesReadFileData in ResolveMimePartBody: it appends each chunk to the string
// passed as context and returns 0 for every chunk.
NotesStatus CollectFileData(const void *data, uint32_t length, void *context) {
  static_cast<std::string *>(context)->append(static_cast<const char *>(data), length);
  return 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The value without its comments ("(...)", nested, outside quoted strings).
std::string WithoutComments(const std::string &value) {
  std::string out;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (depth == 0 && c == '"') quoted = !quoted;
    if (!quoted && c == '(') {
      ++depth;
      continue;
    }
    if (!quoted && depth > 0) {
      if (c == ')') --depth;
      if (c == '\\') ++i;
      if (depth == 0) out += ' ';
      continue;
    }
    out += c;
    if (quoted && c == '\\' && i + 1 < value.size()) out += value[++i];
  }
  return out;
}

}  // namespace

namespace corvel {

std::string MimeLower(std::string text) {
  for (char &c : text) c = LowerByte(c);
  return text;
}

// Strips spaces, tabs, CR and LF at both ends; all-blank text gives "".
std::string MimeTrimmed(const std::string &text) {
  size_t start = 0;
  size_t end = text.size();
  while (start < end && (IsBlank(text[start]) || text[start] == '\r' || text[start] == '\n')) ++start;
  while (end > start && (IsBlank(text[end - 1]) || text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
  return text.substr(start, end - start);
}

// Splits only at separators outside quotes, comments and angle brackets. With ';', the text a;
// b="x;y"; <c;d> gives three pieces. The pieces keep their blanks but lose the separator. Empty
// text still gives one empty piece, which ParseMimeFieldValue relies on when it reads pieces[0]. A
// '>' without an open '<' changes nothing.
std::vector<std::string> SplitMimeList(const std::string &text, char separator) {
  std::vector<std::string> pieces;
  std::string piece;
  bool quoted = false;
  int angle = 0;
  int comment = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted && c == '\\' && i + 1 < text.size()) {
      piece += c;
      piece += text[++i];
      continue;
    }
    if (c == '"' && comment == 0) quoted = !quoted;
    if (!quoted) {
      if (c == '(') ++comment;
      if (c == ')' && comment > 0) --comment;
      if (comment == 0 && c == '<') ++angle;
      if (comment == 0 && c == '>' && angle > 0) --angle;
      if (c == separator && angle == 0 && comment == 0) {
        pieces.push_back(piece);
        piece.clear();
        continue;
      }
    }
    piece += c;
  }
  pieces.push_back(piece);
  return pieces;
}

// Puts a backslash before each quote and backslash; MimeUnquoted reverses this.
std::string MimeQuoted(const std::string &text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Only bytes 0x20 to 0x7E pass; empty text passes.
bool MimePrintable(const std::string &text) {
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// Text that starts with a quote yields what lies up to the next unescaped quote, without its
// backslashes. Anything after that quote is dropped; an unterminated string runs to the end. Other
// text comes back as it is.
std::string MimeUnquoted(const std::string &text) {
  if (text.size() < 2 || text.front() != '"') return text;
  std::string out;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '"') break;
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// Visits only MIME part items of the name, in the order the find calls give them. The visitor
// returns kStatusItemNotFound to go on. Any other status, 0 included, stops the walk and is
// returned.
ZarnoStatus ForEachMimePartItem(NotesHandle note, const char *name, const MimePartItemVisitor &visit) {
  NotesBlockRef item{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  const uint16_t nameLength = static_cast<uint16_t>(std::strlen(name));
  NotesStatus found = NotesFindItem(note, name, nameLength, &item, &type, &value, &length);
  while (found == 0) {
    if (type == NOTES_TYPE_MIME_PART) {
      const ZarnoStatus status = visit(item, value, length);
      if (status != kStatusItemNotFound) return status;
    }
    const NotesBlockRef previous = item;
    found = NotesFindNextItem(note, previous, name, nameLength, &item, &type, &value, &length);
  }
  // Running out of items gives kStatusItemNotFound; any other find error is passed on.
  return found == NOTES_ERR_ITEM_NOT_FOUND ? kStatusItemNotFound : static_cast<ZarnoStatus>(found);
}

// The value is a 2-byte type, a fixed header of kSize bytes, then count bytes of boundary, headers
// and body in that order. For count 100, boundary 10 and headers 30, the body is the last 60
// bytes. The memory is unlocked on every path after it was locked.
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
    // Both limits come from the item, so both are checked before any copy. On failure, flags and
    // type are already written but the texts are not.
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

// With the flag set, the body holds the attachment's name rather than its bytes.
std::string MimePartFileName(const MimePartView &part) {
  if ((part.flags & kMimePartBodyInFile) == 0) return {};
  return MimeTrimmed(part.body);
}

// Swaps the attachment name for the file's bytes. Without the flag the part is untouched. If the
// attachment cannot be found, the body still holds the name.
ZarnoStatus ResolveMimePartBody(NotesHandle note, MimePartView *part) {
  if ((part->flags & kMimePartBodyInFile) == 0) return 0;
  const std::string name = MimePartFileName(*part);
  FileAttachmentInfo found;
  ZarnoStatus status = FindFileAttachment(note, name.c_str(), &found);
  if (status != 0) return status;
  // Cleared first because CollectFileData only appends.
  part->body.clear();
  return NotesReadFileData(note, found.item, nullptr, 0, CollectFileData, &part->body);
}

// Lines end at LF, a CR before it is dropped, and the first empty line ends the header. A folded
// line joins the field before it with its leading blank. For example, "Subject: a" followed by "
// b" gives the value "a b". Lines without a colon are skipped, and repeated fields are kept in
// order.
std::vector<MimeHeaderField> ParseMimeHeaderFields(const std::string &headers) {
  std::vector<MimeHeaderField> fields;
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find('\n', start);
    if (end == std::string::npos) end = headers.size();
    std::string line = headers.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    if (line.empty()) break;  // the empty line ends the header
    if (IsBlank(line[0])) {
      // A folded line goes on with the field before it; the line break goes.
      if (!fields.empty()) fields.back().value += line;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    while (!name.empty() && IsBlank(name.back())) name.pop_back();
    if (name.empty()) continue;
    fields.push_back({name, line.substr(colon + 1)});
  }
  // Trimmed only after folding, so blanks inside a folded value stay.
  for (MimeHeaderField &field : fields) field.value = MimeTrimmed(field.value);
  return fields;
}

const MimeHeaderField *FindMimeHeaderField(const std::vector<MimeHeaderField> &fields, const char *name) {
  for (const MimeHeaderField &field : fields)
    if (field.name.size() == std::strlen(name) && MimeLower(field.name) == MimeLower(name)) return &field;
  return nullptr;
}

// The first piece becomes the lowercased value. Each later piece with '=' becomes a parameter
// whose name is lowercased. The value is unquoted unless it is an RFC 2231 extended one.
MimeFieldValue ParseMimeFieldValue(const std::string &value) {
  MimeFieldValue parsed;
  const std::vector<std::string> pieces = SplitMimeList(WithoutComments(value), ';');
  parsed.value = MimeLower(MimeTrimmed(pieces[0]));
  // RFC 2231: name*=charset'language'text, and names split into name*0,
  // name*1, ... (each with or without its own '*').
  struct Piece {
    std::string name;
    int index;
    bool extended;
    std::string text;
    bool quoted;
  };
  // Real fields carry a handful; the bound keeps the matching of names and
  // numbered pieces below small however many a hostile field lists.
  constexpr size_t kParameterLimit = 256;
  std::vector<Piece> raw;
  for (size_t i = 1; i < pieces.size() && raw.size() < kParameterLimit; ++i) {
    const std::string piece = MimeTrimmed(pieces[i]);
    const size_t equals = piece.find('=');
    if (equals == std::string::npos) continue;
    std::string name = MimeLower(MimeTrimmed(piece.substr(0, equals)));
    std::string text = MimeTrimmed(piece.substr(equals + 1));
    bool extended = !name.empty() && name.back() == '*';
    if (extended) name.pop_back();
    int index = -1;
    const size_t star = name.find('*');
    if (star != std::string::npos) {
      const std::string digits = name.substr(star + 1);
      // At most three digits, so the number stays below 1000 and stoi cannot overflow. Any other
      // suffix drops the piece.
      if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
      index = std::stoi(digits);
      name.resize(star);
    }
    if (name.empty()) continue;
    const bool quoted = !extended && !text.empty() && text.front() == '"';
    // Extended text stays raw until its charset is split off and it is percent-decoded.
    raw.push_back({name, index, extended, extended ? text : MimeUnquoted(text), quoted});
  }
  for (const Piece &piece : raw) {
    bool known = false;
    // The first piece of a name decides its parameter; later ones of that name are dropped.
    // Numbered pieces are gathered once, at the first of them.
    for (const MimeParameter &parameter : parsed.parameters) known = known || parameter.name == piece.name;
    if (known) continue;
    MimeParameter parameter;
    parameter.name = piece.name;
    parameter.quoted = piece.quoted;
    if (piece.index < 0) {
      parameter.value = piece.text;
      if (piece.extended) {
        const size_t first = piece.text.find('\'');
        const size_t second = first == std::string::npos ? std::string::npos : piece.text.find('\'', first + 1);
        // For title*=utf-8'en'a%20b the charset is "utf-8" and the value is "a%20b"
        // percent-decoded. Without two quotes the whole text is decoded.
        if (second != std::string::npos) {
          parameter.charset = MimeLower(piece.text.substr(0, first));
          parameter.value = PercentDecoded(piece.text.substr(second + 1));
        } else {
          parameter.value = PercentDecoded(piece.text);
        }
      }
    } else {
      // The numbered pieces in order of their numbers; the first may carry
      // the charset.
      for (int index = 0;; ++index) {
        const Piece *found = nullptr;
        for (const Piece &other : raw)
          if (other.name == piece.name && other.index == index) found = &other;
        if (found == nullptr) break;
        std::string text = found->text;
        if (found->extended) {
          if (index == 0) {
            const size_t first = text.find('\'');
            const size_t second = first == std::string::npos ? std::string::npos : text.find('\'', first + 1);
            if (second != std::string::npos) {
              parameter.charset = MimeLower(text.substr(0, first));
              text = text.substr(second + 1);
            }
          }
          text = PercentDecoded(text);
        }
        parameter.value += text;
      }
    }
    parsed.parameters.push_back(parameter);
  }
  return parsed;
}

const MimeParameter *FindMimeParameter(const MimeFieldValue &value, const char *name) {
  const std::string wanted = MimeLower(name);
  for (const MimeParameter &parameter : value.parameters)
    if (parameter.name == wanted) return &parameter;
  return nullptr;
}

MimeEntityHead ReadMimeEntityHead(const std::string &headers) {
  MimeEntityHead head;
  head.fields = ParseMimeHeaderFields(headers);
  if (const MimeHeaderField *type = FindMimeHeaderField(head.fields, "Content-Type")) {
    head.contentType = ParseMimeFieldValue(type->value);
    // A media type without its subtype ("text") is no media type.
    if (head.contentType.value.find('/') == std::string::npos) head.contentType.value.clear();
  }
  if (const MimeHeaderField *encoding = FindMimeHeaderField(head.fields, "Content-Transfer-Encoding"))
    head.transferEncoding = ParseMimeFieldValue(encoding->value).value;
  if (const MimeHeaderField *disposition = FindMimeHeaderField(head.fields, "Content-Disposition"))
    head.disposition = ParseMimeFieldValue(disposition->value);
  if (const MimeHeaderField *id = FindMimeHeaderField(head.fields, "Content-ID")) {
    std::string text = MimeTrimmed(WithoutComments(id->value));
    // Comments removed, "<part1>" gives "part1"; an id without both brackets is kept as it is.
    if (text.size() >= 2 && text.front() == '<' && text.back() == '>')
      text = MimeTrimmed(text.substr(1, text.size() - 2));
    head.contentId = text;
  }
  return head;
}

std::string MimeEntityHead::MediaType(const char *fallback) const {
  return contentType.value.empty() ? std::string(fallback) : contentType.value;
}

std::string MimeEntityHead::Boundary() const {
  // Only multipart types have a boundary. Its value keeps its case, since only parameter names
  // were lowercased.
  if (contentType.value.compare(0, 10, "multipart/") != 0) return {};
  const MimeParameter *boundary = FindMimeParameter(contentType, "boundary");
  return boundary != nullptr ? boundary->value : std::string();
}

std::string MimeEntityHead::Charset() const {
  const MimeParameter *charset = FindMimeParameter(contentType, "charset");
  return charset != nullptr ? MimeLower(MimeTrimmed(charset->value)) : std::string();
}

// The value was lowercased when parsed, so "Attachment" also matches. "inline" or a missing field
// gives false.
bool MimeEntityHead::IsAttachment() const { return disposition.value == "attachment"; }

}  // namespace corvel
