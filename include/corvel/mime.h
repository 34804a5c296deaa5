// MIME messages of rich-text items: the layout of a MIME part item value, the
// date and text helpers of the message header, and the sink that collects a
// message in the session's text cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <notes_standin.h>

#include "corvel/status.h"

class ZarnoRTChunk;

namespace corvel {

// A MIME part item value (after the item's type word): this fixed part, then
// the boundary line, the header lines (ended by an empty line) and the body.
// All numbers little-endian.
struct MimePartItemHeader {
  static constexpr size_t kVersion = 0;         // 16 bits, 2
  static constexpr size_t kFlags = 2;           // 32 bits, kMimePart* flags
  static constexpr size_t kPartType = 6;        // 8 bits, kMimePartType*
  static constexpr size_t kByteCount = 8;       // 16 bits: boundary + headers + body
  static constexpr size_t kBoundaryLength = 10; // 16 bits, CR LF included
  static constexpr size_t kHeadersLength = 12;  // 16 bits, the empty line included
  static constexpr size_t kSize = 20;
};
constexpr uint16_t kMimePartVersion = 2;
constexpr uint32_t kMimePartHasBoundary = 1;
constexpr uint32_t kMimePartHasHeaders = 2;
constexpr uint32_t kMimePartBodyInFile = 4;      // the body is the name of a file attached to the note
constexpr uint32_t kMimePartBodyIsAttachment = 8;  // that file is one of the document's own attachments
constexpr uint8_t kMimePartTypeProlog = 1;
constexpr uint8_t kMimePartTypeBody = 2;
constexpr uint8_t kMimePartTypeEpilog = 3;
// The bytes a part item may hold after its fixed part.
constexpr size_t kMimePartRoom = 65374;

// Room for the date text of ConvertTIMEDATEToSMTPDate, NUL included.
constexpr size_t kSmtpDateSize = 40;

// An unstructured header text (in the platform's character set) as RFC 2047
// words in UTF-8, parted by blanks, when it holds anything but printable
// ASCII, a run that looks like an encoded word, or a word too long to fold;
// else as it is.
std::string EncodeHeaderText(const char *text, size_t length);

}  // namespace corvel

// The time stamp as an RFC 5322 date ("Sun, 2 Mar 2008 09:05:03 -0500") into
// `output` of at least corvel::kSmtpDateSize bytes: 1, or 0 (output empty)
// when the stamp cannot be split.
int ConvertTIMEDATEToSMTPDate(const NotesTime *time, char *output);

// Output sink of the MIME text: appends the text to the session's text cache,
// in a new block when the session's event text reads "Event Restart". 0.
uint16_t MIMETextCacheCallback(ZarnoRTChunk *chunk, const char *text, uint16_t length);

// The sample function of the engine interface: twice the number.
int32_t SampleForLOtusScript(int16_t number);

struct MimeImageList;
class LSXLsiSession;

namespace corvel {

// The pictures ExtractMimeImages collects: the session, the list so far and
// the Content-ID wanted (null or empty: every picture).
struct MimeImageSearch {
  LSXLsiSession *session = nullptr;
  MimeImageList *first = nullptr;
  MimeImageList *last = nullptr;
  const char *wantedContentId = nullptr;
};

// Frees every node of the list with its picture and content id.
void FreeMimeImages(MimeImageList *first);

}  // namespace corvel

// The body of one MIME part item when it is a body part whose headers hold
// `contentType` (any case; empty: any part): decoded from quoted-printable or
// base64, its charset converted to UTF-8, every hard line break a line feed.
// 0 taken, 546 not a matching part, other statuses of the platform.
ZarnoStatus ExtractMIMEPart_OneItem(NotesHandle note, NotesBlockRef item, NotesBlockRef value, uint32_t valueLength,
                                    const char *contentType, std::string *output);
// The first matching part of the field's MIME part items: 0 taken (and 0
// with the output untouched when the note has no such item); 546 when the
// field is not MIME or has no such part.
ZarnoStatus ExtractMimePart(NotesHandle note, const char *itemName, const char *contentType, std::string *output);
// One part examined as a picture (GIF, JPEG or PNG, base64): 0 a picture
// part (an entry appended unless it decoded to nothing), 546 not one.
ZarnoStatus ExtractMIMEImages_OneItem(NotesHandle note, NotesBlockRef item, NotesBlockRef value,
                                      uint32_t valueLength, corvel::MimeImageSearch *search);
// The pictures of the field, in the order of its parts (owned by the caller:
// corvel::FreeMimeImages, or hung on a chunk's state).
MimeImageList *ExtractMimeImages(NotesHandle note, const char *itemName, const char *wantedContentId,
                                  LSXLsiSession *session);

namespace corvel {

// One MIME part item as read from its value.
struct MimePartView {
  uint32_t flags = 0;
  uint8_t type = 0;
  std::string boundary;
  std::string headers;
  std::string body;  // as stored: for flag 4 the name of the attached file
};

// Visits a MIME part item: 546 goes on to the next item, any other status
// ends the walk with it.
using MimePartItemVisitor = std::function<ZarnoStatus(NotesBlockRef item, NotesBlockRef value, uint32_t length)>;
// Walks the note's MIME part items of the name in order (items of other
// types are passed over): the status a visit ended with, else 546 at the
// end (or the platform's status of the walk).
ZarnoStatus ForEachMimePartItem(NotesHandle note, const char *name, const MimePartItemVisitor &visit);

// Reads a MIME part item value (type word first): false when it is none.
bool ReadMimePartItem(NotesBlockRef value, uint32_t valueLength, MimePartView *part);
// The name of the attached file that holds the body (flag 4), or empty.
std::string MimePartFileName(const MimePartView &part);
// A body stored in an attached file (flag 4) replaced by the file's bytes:
// 0, or the status of finding or reading the attachment.
ZarnoStatus ResolveMimePartBody(NotesHandle note, MimePartView *part);

// One header field: its name as written and its value unfolded (the line
// breaks of folding removed, blanks around the value removed).
struct MimeHeaderField {
  std::string name;
  std::string value;
};

// The fields of header lines (any line end), up to the empty line; a line
// without a colon is passed over.
std::vector<MimeHeaderField> ParseMimeHeaderFields(const std::string &headers);
// The first field of the name (case ignored), or null.
const MimeHeaderField *FindMimeHeaderField(const std::vector<MimeHeaderField> &fields, const char *name);

// A parameter of a structured field; an RFC 2231 value comes with its
// charset (lower case; empty for a plain value) and its bytes as sent. An
// unquoted value is kept up to its semicolon, as mail clients read
// boundaries; `quoted` tells whether it was a quoted string.
struct MimeParameter {
  std::string name;  // lower case
  std::string value;
  std::string charset;
  bool quoted = false;
};

// A structured field value ("text/html; charset=utf-8"): its first word in
// lower case, comments removed, and its parameters (quoted strings
// unquoted, RFC 2231 pieces joined and decoded). The first of two
// parameters of one name counts.
struct MimeFieldValue {
  std::string value;
  std::vector<MimeParameter> parameters;
};
MimeFieldValue ParseMimeFieldValue(const std::string &value);

// Splits a header value at each separator outside quoted strings, comments
// and angle brackets (parameters at ';', addresses at ',').
std::vector<std::string> SplitMimeList(const std::string &text, char separator);
// The text of a quoted string (its escapes resolved); any other text as it is.
std::string MimeUnquoted(const std::string &text);
// The text as a quoted string: in double quotes, each '"' and '\\' escaped.
std::string MimeQuoted(const std::string &text);
// Whether every byte of the text is printable ASCII (blanks included), as a
// header may carry it without encoding.
bool MimePrintable(const std::string &text);
// The text with its ASCII letters in lower case (names of fields, parameters
// and media types, and attachment names, match so); other bytes as they are.
std::string MimeLower(std::string text);
// The text without the blanks, CRs and LFs at either end.
std::string MimeTrimmed(const std::string &text);
const MimeParameter *FindMimeParameter(const MimeFieldValue &value, const char *name);

// What the header of a MIME entity says about it.
struct MimeEntityHead {
  std::vector<MimeHeaderField> fields;
  MimeFieldValue contentType;  // value empty when absent or not type/subtype
  std::string transferEncoding;  // lower case, empty when absent
  MimeFieldValue disposition;
  std::string contentId;  // without its angle brackets

  // The media type, or `fallback` when the header names none.
  std::string MediaType(const char *fallback) const;
  // The boundary of a multipart entity, or empty.
  std::string Boundary() const;
  std::string Charset() const;  // lower case, or empty
  bool IsAttachment() const;
};
MimeEntityHead ReadMimeEntityHead(const std::string &headers);

}  // namespace corvel

// The value of every item of the name as header text into `output` of
// `capacity` bytes (cut when full): each item after the first behind
// `itemSeparator`, each behind `prefix`; text lists joined by
// `listSeparator`, times and numbers as text, other types as `missing`.
// 0 (also without such an item), or the status of the item walk.
ZarnoStatus GenerateBufferFromFieldValue(NotesHandle note, const char *itemName, const char *prefix,
                                         const char *listSeparator, const char *itemSeparator, const char *missing,
                                         char *output, size_t capacity);
// The directory's `item` for `name` in the view of the server into `output`
// of `size` bytes: 0, or 1028 with the output holding the name.
ZarnoStatus LookupKeynameForUser(const char *server, const char *view, const char *item, const char *name,
                                 char *output, size_t size);
// Every MIME part item of the name written to the stream as one message
// (boundary lines, headers, bodies; attached bodies read from the note).
// 0 when the note has no such item.
ZarnoStatus ExportMimePartsToFile(LSXLsiSession *session, NotesHandle note, const char *itemName, FILE *stream);
ZarnoStatus WriteMimePartItemValue(LSXLsiSession *session, NotesHandle note, NotesBlockRef item, NotesBlockRef value,
                                   uint32_t valueLength, FILE *stream);
