// Shared pieces of the MIME output: the keys of the MIME property string,
// texts of the header, and the pictures the HTML of a message names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corvel/rt_item.h"
#include "corvel/status.h"

class CDRecordNode;
struct XMLGenerationContext;

namespace corvel {

// The product and version the generated header texts and $MIMETrack name.
constexpr char kMimeProductVersionText[] = "Corvel 1.0";

// The keys of the MIME property string. Borrows the text for its lifetime.
class MimeKeys {
 public:
  explicit MimeKeys(const std::string &text) : text_(text) {}
  bool Has(const char *key) const;
  bool Get(const char *key, std::string *value) const;
  std::string Value(const char *key) const;
  bool Yes(const char *key) const;
  const std::string &Text() const { return text_; }

 private:
  const std::string &text_;
};

// The value of each item of the name as header text, one text per item:
// text lists joined by `listSeparator`, times and numbers as text, other
// types as `missing`. 0 (also without such an item), or the status of the
// item walk (with the texts read before it).
ZarnoStatus FieldValueTexts(NotesHandle note, const char *itemName, const char *listSeparator, const char *missing,
                            std::vector<std::string> *texts);
// Whether the note has an item of the name.
bool MimeNoteHasItem(NotesHandle note, const char *name);
// LMBCS text as UTF-8, any length (LmbcsToNative: a NUL is kept).
std::string MimeLmbcsToUtf8(const char *text, size_t length);
// A header value without line breaks or other control characters.
std::string OneLine(const std::string &text);
// Base64 text in lines of 76 characters, each ended by CR LF.
std::string Base64Lines(const void *data, size_t size);
// Quoted-printable text of a body (RFC 2045): its line ends (CR LF, or LF
// alone) kept as hard breaks written CR LF, lines cut at 76 characters with
// soft breaks, a blank or tab that would end a line escaped.
std::string QuotedPrintableLines(const std::string &text);

// The header lines of the message (file and buffer forms), unfolded and
// without line ends: the mail items of the note and the keys that stand for
// them, addresses with their display names encoded, texts as RFC 2047 words
// where they need it.
std::vector<std::string> MessageHeaderLines(ZarnoRTItem *item, const MimeKeys &keys, const char *unidDigits);

// A header line folded as RFC 5322 asks: lines of at most 78 characters
// where the text has blanks to break at, never over 998; an encoded word is
// never split. The lines are joined by CR LF and a blank; no line end at the
// end.
std::string FoldHeaderLine(const std::string &line);

// The lower-case name of a header line's field.
std::string LowerFieldName(const std::string &line);

// A picture the HTML of a MIME message names by "cid:", ready to be written
// as a part of the related level.
struct MimePicture {
  std::string contentId;  // without "cid:" or angle brackets
  std::string mediaType;
  std::string base64;     // in lines ended by CR LF
  std::string resource;   // the image resource it comes from, or empty
};

// The pictures one message's HTML names, filled while the HTML is generated
// (the MIME writer hangs it on the generation context; owned by the writer).
struct MimePictureList {
  std::vector<MimePicture> pictures;
  std::string token;  // the message's 16-digit boundary token
};

// Under the MIME writer (a list on the context): makes the part of the
// picture of `records` (a CDIMAGEHEADER with its segments, or a
// CDBITMAPHEADER converted to GIF) and lists it under the Content-ID. True
// when it is listed (also when it was already); false when no picture can be
// made of the records, and then the HTML must not name it by "cid:".
bool ListMimePicture(XMLGenerationContext *context, const std::string &contentId, const CDRecordNode *records);

// The same for the picture of the image resource `name` of the item's
// database; the Content-ID is made here (one per resource and message).
// False when the resource's picture cannot be read.
bool ListMimeResource(XMLGenerationContext *context, const std::string &name, std::string *contentId);

// Chooses the token of a message's boundaries while its text streams past,
// so that no line of the text can end or add a part. What decides the
// choice is a line that begins with a delimiter of one of the levels made
// with the preferred token: "--=_<level> <preferred>_=" takes the token,
// "--=_<level> <preferred>-<N>_=" takes N (1 to 18 digits, the first not
// 0). The watch keeps whether the token is taken and the numbers taken,
// never a line. The text comes in stretches (a part's header, its body),
// each taken to start a line; within a stretch the bytes may come in any
// number of feeds. CR, LF and CR LF all end a line, as mail readers take
// them.
class DelimiterWatch {
 public:
  explicit DelimiterWatch(const std::string &preferred);
  void Begin() { state_ = State::kLineStart; }
  void Feed(const char *data, size_t size);
  void Feed(const std::string &text) { Feed(text.data(), text.size()); }
  // The preferred token when no line takes it; else the preferred token
  // with "-" and the least number no line takes.
  std::string Token();
  // The numbers held: what the watch keeps of the text.
  size_t KeptNumbers() const;

 private:
  enum class State : uint8_t { kLineStart, kPrefix, kAfterToken, kDigits, kEquals, kSkip };
  void Step(char c);
  void Take(uint64_t number);
  void Settle();

  std::string preferred_;
  std::string prefixes_[3];  // "--=_<level> <preferred>" for each level
  State state_ = State::kLineStart;
  const std::string *prefix_ = nullptr;  // the level's prefix being matched
  size_t matched_ = 0;
  uint64_t number_ = 0;
  unsigned digits_ = 0;
  bool taken_ = false;
  uint64_t numberedLines_ = 0;
  // Numbers 1 to 64 * small_.size(), a bit each. The bits always reach past
  // the count of numbered lines: the least number free is at most that
  // count plus one. A number past the bits waits in large_, as lines still
  // to come may take every number below it; Settle moves those the bits
  // have come to reach and keeps each of the others once.
  std::vector<uint64_t> small_;
  std::vector<uint64_t> large_;
  size_t settleAt_ = 64;
};

}  // namespace corvel
