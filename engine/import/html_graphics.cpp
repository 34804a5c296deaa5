// Imported img elements as pictures: image resources of the document's
// database, pictures carried in the HTML itself ("data:" addresses, MIME
// parts), attachments of notes addressed by "$File" URLs, pictures of
// rich-text fields addressed as field elements or by the files a rendering
// of the document wrote on disk (both copied back from the field), and local
// picture files below the import's resource folder become picture records;
// any other address becomes a storage link that names it. Nothing
// is ever fetched over a network, and the link icons the output writes into
// its links are not imported.
#include "import/html_graphics.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "corvel/attachments.h"
#include "corvel/base64.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/choose_delimiter.h"
#include "corvel/database_helpers.h"
#include "corvel/html_import.h"
#include "corvel/length_value.h"
#include "corvel/note_links.h"
#include "corvel/pictures.h"
#include "corvel/property_string.h"
#include "corvel/link_generators.h"
#include "corvel/mime.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "foundation/format_text.h"
#include "foundation/text_characters.h"
#include "generate/picture_times.h"
#include "import/ascii_text.h"
#include "import/css_rules.h"
#include "import/html_import_internal.h"
#include "import/html_tree_search.h"
#include "import/import_buffer.h"
#include "import/import_memory.h"
#include "import/parsed_html_tree.h"
#include "import/style_lookup.h"
#include "output/graphics.h"
#include "process/action_support.h"

namespace corvel {
namespace {

// The link and attachment icons that the output writes inside links.
constexpr const char *kLinkIcons[] = {
    "/icons/doclink.gif", "/icons/viewlink.gif", "/icons/dblink.gif", "/icons/textlink.gif",
    "cid:_a_doclink",     "cid:_a_viewlink",     "cid:_a_dblink",     "cid:_a_textlink",
    "cid:_an_anchorlink",
};

// A text of the import's allocator, freed with the holder.
class OwnedText {
 public:
  explicit OwnedText(char *text) : text_(text) {}
  ~OwnedText() { ImportFree(text_); }
  OwnedText(const OwnedText &) = delete;
  OwnedText &operator=(const OwnedText &) = delete;
  void reset(char *text) {
    ImportFree(text_);
    text_ = text;
  }
  const char *get() const { return text_; }
  bool empty() const { return text_ == nullptr || text_[0] == '\0'; }

 private:
  char *text_;
};

bool IsLinkIcon(const HTMLImportState *state, const ParsedHTMLNode *node, const char *source) {
  if (!state->inLink || node->parent == nullptr || !NodeIsNamed(node->parent, "a")) return false;
  for (const char *icon : kLinkIcons) {
    if (AsciiFindNoCase(source, icon) != nullptr) return true;
  }
  return false;
}

// A width or height of the picture: the CSS value, else the attribute, in
// pixels; 0 when none is given, or when it is no length the records can hold
// (a percentage, "auto"): the picture then keeps its own size, or its
// proportions when the other side is given.
uint16_t GivenSize(HTMLImportState *state, ParsedHTMLNode *node, const char *name) {
  OwnedText text(FindStyleValue(node, name, state->documentRules, state->secondRules));
  if (text.empty()) text.reset(FindAttrValue(node, name));
  if (text.empty()) return 0;
  return CalculatedSizePixels(state, text.get(), 0);
}

// The bytes of a "data:image/...;base64," address; false for another form.
bool DecodeDataAddress(const char *source, std::vector<uint8_t> *bytes) {
  if (!AsciiStartsWithNoCase(source, "data:image/")) return false;
  const char *comma = std::strchr(source, ',');
  if (comma == nullptr) return false;
  const std::string head(source, static_cast<size_t>(comma - source));
  if (AsciiFindNoCase(head.c_str(), ";base64") == nullptr) return false;
  const char *text = comma + 1;
  const size_t length = std::strlen(text);
  bytes->resize(length * 3 / 4 + 1);
  bytes->resize(B64ToBinaryL(text, bytes->data(), bytes->size(), length));
  return true;
}

// The picture of the running chunk's MIME parts whose Content-ID is the
// rest of a "cid:" address, percent-decoded (RFC 2392), case-insensitive;
// null when the address is of another form or no part carries that
// Content-ID.
const MimeImageList *MimePictureOf(const HTMLImportState *state, const char *source) {
  if (!AsciiStartsWithNoCase(source, "cid:") || state->chunk == nullptr || state->chunk->state == nullptr) {
    return nullptr;
  }
  const std::string contentId = PercentDecoded(source + 4);
  for (const MimeImageList *entry = state->chunk->state->mimeImages; entry != nullptr; entry = entry->next) {
    if (entry->contentId != nullptr && AsciiEqualNoCase(entry->contentId, contentId.c_str())) return entry;
  }
  return nullptr;
}

// Whether the running chunk carries the pictures of MIME parts.
bool HasMimePictures(const HTMLImportState *state) {
  return state->chunk != nullptr && state->chunk->state != nullptr && state->chunk->state->mimeImages != nullptr;
}

constexpr uint16_t kResourceNamedElement = 3;
constexpr uint16_t kResourceImageClass = 19;
constexpr uint16_t kStorageAttachment = 3;
constexpr uint16_t kStorageAddress = 2;
constexpr size_t kUnidTextLength = 32;
constexpr size_t kViewKeyLimit = 31;
// Bytes of a logged address: the log line (4,095 bytes) keeps its reason.
constexpr size_t kLoggedAddressLimit = 1024;

// The attributes of the img element that the picture generators take.
struct ImageAttributes {
  ImageAttributes() : alt(nullptr), align(nullptr), hspace(nullptr), vspace(nullptr), border(nullptr) {}
  OwnedText alt;
  OwnedText align;
  OwnedText hspace;
  OwnedText vspace;
  OwnedText border;
  uint16_t width = 0;
  uint16_t height = 0;
  const char *altText() const { return alt.get(); }
  // The picture generators' view: a lone width or height keeps the
  // picture's proportions, as a browser shows it.
  PictureDescription Description() const {
    PictureDescription description;
    description.width = width;
    description.height = height;
    description.oneSided = OneSidedSize::kKeepProportions;
    description.alt = alt.get();
    description.align = align.get();
    description.hspace = hspace.get();
    description.vspace = vspace.get();
    description.border = border.get();
    return description;
  }
};

const char *Given(const OwnedText &text) { return text.empty() ? nullptr : text.get(); }

// The database of the document being imported into.
NotesHandle DocumentDatabase(const HTMLImportState *state) {
  if (state->item == nullptr) return 0;
  if (state->item->databaseHandle != 0) return state->item->databaseHandle;
  NotesHandle db = 0;
  if (state->item->noteHandle != 0) NotesGetNoteInfo(state->item->noteHandle, NOTES_INFO_DB, &db);
  return db;
}

// A property value in a delimiter that does not occur in it, so that the
// value cannot end early; characters that leave no delimiter free are
// dropped. Property readers find a key anywhere in the string, so a blank is
// put between a word and an '=' after it: text of the page never reads as
// another key.
std::string QuotedValue(const std::string &text) {
  std::string value;
  for (char c : text) {
    if (c == '=' && !value.empty() && std::isalnum(static_cast<unsigned char>(value.back()))) value.push_back(' ');
    value.push_back(c);
  }
  const char delimiter = ChooseDelimiter(value.data(), value.size());
  if (delimiter != '\0') return delimiter + value + delimiter;
  std::string clean;
  for (char c : value) {
    if (c != '\'') clean.push_back(c);
  }
  return "'" + clean + "'";
}

// The property string of a picture loaded by reference, sized from the
// values it holds. Its own size is not known here: a side not given is
// stored as 0, which the output leaves to the browser (the storage link's
// default side would show every picture given no size at 100 x 100).
std::string DeferredProperties(const ImageAttributes &attributes) {
  std::string properties = "LoadType='Deferred' ";
  properties += "ImageWidth='" + std::to_string(attributes.width) + "' ";
  properties += "ImageHeight='" + std::to_string(attributes.height) + "' ";
  const std::pair<const char *, const OwnedText *> values[] = {{"AltText=", &attributes.alt},
                                                                {"HSpace=", &attributes.hspace},
                                                                {"VSpace=", &attributes.vspace},
                                                                {"Border=", &attributes.border}};
  for (const auto &value : values) {
    if (value.second->get() != nullptr) properties += value.first + QuotedValue(value.second->get()) + " ";
  }
  return properties;
}

// A picture that names an image resource of the document's database; a lone
// width or height keeps the resource picture's proportions.
ZarnoStatus WriteResourcePicture(HTMLImportState *state, const char *name, const ImageAttributes &attributes) {
  uint16_t width = attributes.width;
  uint16_t height = attributes.height;
  uint16_t ownWidth = 0;
  uint16_t ownHeight = 0;
  if ((width == 0) != (height == 0) &&
      ImageResourceExists(state->session, DocumentDatabase(state), name, &ownWidth, &ownHeight) != 0) {
    KeepProportions(ownWidth, ownHeight, &width, &height);
  }
  return GenerateResource(kResourceNamedElement, kResourceImageClass, name, "", 0, state->engine, width, height,
                          attributes.altText(), Given(attributes.align), Given(attributes.hspace),
                          Given(attributes.vspace), Given(attributes.border));
}

// What became of a note's first attachment as a picture.
enum class AttachmentPicture { kNoAttachment, kNotAPicture, kWritten };

// The first attachment of an open note as the picture; `outcome` tells
// whether a picture was written. A note without an attachment, or whose
// attachment is no picture (logged), gives none and 0.
ZarnoStatus WriteFirstAttachmentPicture(HTMLImportState *state, NotesHandle db, NotesHandle note,
                                        const ImageAttributes &attributes, AttachmentPicture *outcome = nullptr) {
  AttachmentPicture ignored;
  AttachmentPicture &result = outcome != nullptr ? *outcome : ignored;
  result = AttachmentPicture::kNoAttachment;
  char name[260] = {};
  if (FileAttachmentExistsFromInternal(note, name, sizeof name, 1) == 0 || name[0] == '\0') return kOk;
  result = AttachmentPicture::kNotAPicture;
  ZarnoStatus status = WriteAttachmentPicture(db, note, name, &state->engine->writer, attributes.Description());
  // An attachment that is no picture is left out; the import goes on.
  // Without the picture library its line names the library instead.
  if (status == kStatusPictureTooShort || status == kStatusNotAPicture || status == kStatusPictureNotWritten) {
    if (!PictureLibraryMissing() && MayLogPictureMiss(state))
      NotesLogMessage("CORVEL: the attachment %s is not a picture; not imported", 0, name);
    return kOk;
  }
  if (status == kOk) result = AttachmentPicture::kWritten;
  return status;
}

// Reads 32 hexadecimal digits as a universal id.
bool ReadUnid(const char *text, NotesUnid *unid) {
  if (!AllHexDigits(text, kUnidTextLength)) return false;
  *unid = UnidOfDigits(text);
  return true;
}

// Whether the note is the one the import writes into: its own pictures are
// always its author's to copy.
bool IsNoteBeingSaved(const HTMLImportState *state, const NotesUnid &unid) {
  const NotesHandle current = state->item != nullptr ? state->item->noteHandle : 0;
  if (current == 0) return false;
  NotesOid oid = {};
  NotesGetNoteInfo(current, NOTES_INFO_OID, &oid);
  return oid.unid.fileHigh == unid.fileHigh && oid.unid.fileLow == unid.fileLow &&
         oid.unid.noteHigh == unid.noteHigh && oid.unid.noteLow == unid.noteLow;
}

}  // namespace

bool MayCopyOutOfNote(const HTMLImportState *state, NotesHandle note, const char *what) {
  NotesOid oid = {};
  NotesGetNoteInfo(note, NOTES_INFO_OID, &oid);
  if (IsNoteBeingSaved(state, oid.unid)) return true;
  NotesBlockRef item = {0, 0};
  uint16_t flags = 0;
  while (NotesStandInNextItem(note, item, &item, nullptr, 0, nullptr, &flags, nullptr, nullptr) == 0) {
    if ((flags & NOTES_ITEM_READERS) != 0) {
      NotesLogMessage("CORVEL: %s names a document with a Readers item; the address is kept", 0, what);
      return false;
    }
  }
  return true;
}

namespace {

ZarnoStatus WriteAddressLink(HTMLImportState *state, const char *source, const ImageAttributes &attributes);

// A picture attached to the note whose universal id the address carries
// ("/0/" and 32 digits before "$File"), in the document's own database. The
// note is only read: a universal id from posted HTML never leads to a
// deletion. From a note the author may not read, the address is kept.
ZarnoStatus ImportUnidPicture(HTMLImportState *state, const char *source, const char *zero,
                              const ImageAttributes &attributes, int debug) {
  if (debug > 2) NotesLogMessage("Resolved as local profile image", 0);
  NotesUnid unid = {};
  const NotesHandle db = DocumentDatabase(state);
  if (db == 0 || !ReadUnid(zero + 3, &unid)) return kOk;
  if (debug > 2) NotesLogMessage("Resolved as unid", 0);
  NotesHandle note = 0;
  if (NotesOpenNoteByUnid(db, &unid, 0, &note) != 0) {
    if (debug > 2) NotesLogMessage("Resolved as unid but unable to open", 0);
    return kOk;
  }
  if (!MayCopyOutOfNote(state, note, "a picture address")) {
    NotesCloseNote(note);
    return WriteAddressLink(state, source, attributes);
  }
  ZarnoStatus status = WriteFirstAttachmentPicture(state, db, note, attributes);
  char key[256] = {};
  if (NotesGetTextItem(note, "AttachKey", key, sizeof key) > 0 && debug > 2)
    NotesLogMessage("Recognized as profile note", 0);
  NotesCloseNote(note);
  return status;
}

// A picture attached to the note that the image view of the document's
// database lists under the key the address carries; the note, which only
// carried the picture for the editor, is deleted once the document is saved
// with the copy, unless PreserveImageNotes=Yes (see UseUpNote). A note the
// author may not read is neither copied nor deleted: the address is kept.
// A note whose picture is not taken in stays, and why is logged.
ZarnoStatus ImportViewPicture(HTMLImportState *state, const char *source, const char *view, const char *file,
                              const ImageAttributes &attributes, int debug) {
  if (debug > 2) NotesLogMessage("Resolved as local image", 0);
  NotesNoteId id = 0;
  const NotesHandle db = FindImageViewNote(state, source, view, file, debug, &id);
  if (db == 0) return kOk;
  NotesHandle note = 0;
  if (const NotesStatus opened = NotesOpenNote(db, id, 0, &note); opened != 0) {
    LogImageViewMiss(state, source, "its note could not be opened", opened);
    return kOk;
  }
  if (!MayCopyOutOfNote(state, note, "a picture address")) {
    NotesCloseNote(note);
    return WriteAddressLink(state, source, attributes);
  }
  AttachmentPicture outcome = AttachmentPicture::kNoAttachment;
  ZarnoStatus status = WriteFirstAttachmentPicture(state, db, note, attributes, &outcome);
  NotesCloseNote(note);
  if (outcome == AttachmentPicture::kWritten) {
    UseUpNote(state, id);
  } else if (status == kOk && outcome == AttachmentPicture::kNoAttachment) {
    LogImageViewMiss(state, source, "its note has no attachment", 0);
  }
  return status;
}

// ---- Pictures of rich-text fields addressed as field elements -------------

constexpr size_t kFieldNameLimit = 31;
constexpr size_t kGraphicWidthAt = 6;
constexpr size_t kGraphicHeightAt = 8;
constexpr size_t kGraphicResizeAt = 22;
constexpr size_t kGraphicVersionAt = 24;
constexpr size_t kGraphicFlagsAt = 25;

// Calls `take` with each record that a copy of a stored picture takes, in
// order: from its graphic record `first` when it has no brackets, else from
// its begin record `first` to its end record `last`; stops, false, when
// `take` gives false. A copy takes the picture's own records alone, those the
// output writes its element from (IsPictureRecord): without brackets it ends
// at the first other record (text, a hotspot or pass-thru begin, an end
// record, the graphic record of the next picture side by side), and inside
// brackets any other record is left out. What follows a picture on the page
// is imported from the page: a begin record copied with the picture would
// open a link or a pass-thru stretch around the text the browser posts
// after it.
template <typename Take>
bool ForEachPictureRecord(const CDRecordNode *first, const CDRecordNode *last, bool bracketed, Take take) {
  for (const CDRecordNode *node = first; node != nullptr; node = node->next) {
    const bool own = node == first || node == last || IsPictureRecord(node->signature) ||
                     (bracketed && node->signature == CDGRAPHIC);
    if (!own && !bracketed) break;
    if (own && !take(node)) return false;
    if (node == last) break;
  }
  return true;
}

bool Brackets(const CDRecordNode *node, uint16_t what, uint16_t signature) {
  return node != nullptr && node->signature == what && node->length >= CDBeginEndLayout::kSize &&
         ReadU16(node->data, CDBeginEndLayout::kBracketedSignature) == signature;
}

// The end record of the bracketed picture whose graphic record is `graphic`;
// null when another picture begins before it, or the field ends.
const CDRecordNode *BracketEnd(const CDRecordNode *graphic) {
  for (const CDRecordNode *node = graphic->next; node != nullptr; node = node->next) {
    if (Brackets(node, CDEND, CDGRAPHIC)) return node;
    if (node->signature == CDGRAPHIC || Brackets(node, CDBEGIN, CDGRAPHIC)) return nullptr;
  }
  return nullptr;
}

// Where the output places the record in the field's items (the item number
// and offset its element addresses and picture file names carry): the
// position the field's reading put on a graphic or bitmap header record
// (where a picture's data starts, in the next item when the graphic record
// ends one; where a bitmap header stands), else the end of the record.
// False when the record lies in no item of the body.
bool RecordPosition(const BodyContext *body, CDRecordNode *node, int *itemNumber, unsigned *offset) {
  if ((node->signature == CDGRAPHIC || node->signature == CDBITMAPHEADER) && node->payload != nullptr) {
    const auto *position = static_cast<const ImageOffsetPayload *>(node->payload);
    *itemNumber = static_cast<int>(position->itemNumber);
    *offset = static_cast<unsigned>(position->offset);
    return true;
  }
  BodyItemSegment *segment = body->firstSegment;
  while (segment != nullptr && segment->lastRecordNumber < node->recordNumber) segment = segment->next;
  if (segment == nullptr) return false;
  *itemNumber = static_cast<int>(segment->itemNumber);
  *offset = static_cast<unsigned>(CalculateImageOffsetWord(nullptr, segment, node));
  return true;
}

// The "%d.%x" address the output gives the record in the field's items
// (RecordPosition); empty when it lies in none.
std::string RecordAddress(const BodyContext *body, CDRecordNode *node) {
  int itemNumber = 0;
  unsigned offset = 0;
  if (!RecordPosition(body, node, &itemNumber, &offset)) return "";
  char address[32];
  std::snprintf(address, sizeof address, "%d.%x", itemNumber, offset);
  return address;
}

constexpr size_t kBorderRecordSize = 58;

// The element's border on a border record: its width on every side, the
// style word at 8 cleared for no border and set when a border appears.
void SetBorder(char *record, const char *border) {
  const long value = std::strtol(border, nullptr, 10);
  const uint16_t width = value > 0 && value < 0xFFFF ? static_cast<uint16_t>(value) : 0;
  for (size_t offset : {size_t{10}, size_t{12}, size_t{14}, size_t{16}}) WriteU16(record, offset, width);
  if (width == 0) {
    WriteU16(record, 8, 0);
  } else if (ReadU16(record, 8) == 0) {
    WriteU16(record, 8, 1);
  }
}

// The vertical alignment an align word asks for; false for another word.
bool VerticalAlignment(const char *align, uint16_t *value) {
  if (align == nullptr) return false;
  const struct {
    const char *word;
    uint16_t value;
  } kWords[] = {{"top", 2}, {"middle", 1}, {"bottom", 5}, {"baseline", 0}};
  for (const auto &entry : kWords) {
    if (AsciiEqualNoCase(align, entry.word)) {
      *value = entry.value;
      return true;
    }
  }
  return false;
}

// The float an align word asks for: 1 left, 2 right, else 0.
uint16_t FloatOf(const char *align) {
  if (align == nullptr) return 0;
  if (AsciiFindNoCase(align, "left") != nullptr) return 1;
  if (AsciiFindNoCase(align, "right") != nullptr) return 2;
  return 0;
}

// The attribute text of an id-name record with the element's hspace and
// vspace: a pair present with another value is taken out, and a given value
// is added when its pair is then absent. A value that is no number counts as
// not given.
std::string SpacedAttributes(std::string text, const char *hspace, const char *vspace) {
  const std::pair<const char *, const char *> pairs[] = {{"hspace", hspace}, {"vspace", vspace}};
  for (const auto &pair : pairs) {
    if (!IsNumericAttributeValue(pair.second)) continue;
    const std::string key = std::string(pair.first) + "=";
    const size_t at = AsciiFindNoCase(text.c_str(), key.c_str()) != nullptr
                          ? static_cast<size_t>(AsciiFindNoCase(text.c_str(), key.c_str()) - text.c_str())
                          : std::string::npos;
    bool present = at != std::string::npos;
    if (present) {
      size_t valueStart = at + key.size();
      size_t valueEnd = valueStart;
      if (valueStart < text.size() && (text[valueStart] == '"' || text[valueStart] == '\'')) {
        const size_t close = text.find(text[valueStart], valueStart + 1);
        valueEnd = close == std::string::npos ? text.size() : close + 1;
        ++valueStart;
      } else {
        while (valueEnd < text.size() && text[valueEnd] != ' ') ++valueEnd;
      }
      const size_t valueLength = valueEnd > valueStart ? valueEnd - valueStart : 0;
      std::string value = text.substr(valueStart, valueLength);
      if (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.pop_back();
      if (value != pair.second) {
        size_t eraseEnd = valueEnd;
        while (eraseEnd < text.size() && text[eraseEnd] == ' ') ++eraseEnd;
        text.erase(at, eraseEnd - at);
        present = false;
      }
    }
    if (!present) text += NumericAttributeText(pair.first, pair.second, '"');
  }
  return text;
}

// An id-name record with the attribute text (the fifth text) replaced.
bool RespacedIdName(const CDRecordNode *node, const char *hspace, const char *vspace, std::string *out) {
  constexpr size_t kHead = 26;
  if (node->length < kHead) return false;
  size_t lengths[6];
  size_t total = kHead;
  for (size_t i = 0; i < 6; ++i) {
    lengths[i] = ReadU16(node->data, 4 + 2 * i);
    total += lengths[i];
  }
  if (total > node->length) return false;
  const size_t attributesAt = kHead + lengths[0] + lengths[1] + lengths[2] + lengths[3];
  const std::string attributes(node->data + attributesAt, lengths[4]);
  const std::string replaced = SpacedAttributes(attributes, hspace, vspace);
  if (replaced == attributes) return false;
  std::string record(node->data, attributesAt);
  record += replaced;
  record.append(node->data + attributesAt + lengths[4], lengths[5]);
  if (record.size() > 0xFFFE) return false;
  WriteU16(record.data(), 2, static_cast<uint16_t>(record.size()));
  WriteU16(record.data(), 12, static_cast<uint16_t>(replaced.size()));
  if (record.size() & 1) record.push_back('\0');
  *out = record;
  return true;
}

// The pixel size of the picture among the records to be copied: its image
// header's, else its bitmap header's; 0 x 0 when there is neither.
void OwnPictureSize(const CDRecordNode *first, const CDRecordNode *last, bool bracketed, uint16_t *width,
                    uint16_t *height) {
  constexpr size_t kImageWidthAt = 8;
  constexpr size_t kBitmapPixelWidthAt = 22;
  ForEachPictureRecord(first, last, bracketed, [&](const CDRecordNode *node) {
    const bool image = node->signature == CDIMAGEHEADER;
    if ((image || node->signature == CDBITMAPHEADER) && node->data != nullptr) {
      const size_t at = image ? kImageWidthAt : kBitmapPixelWidthAt;
      if (node->length >= at + 4) {
        *width = ReadU16(node->data, at);
        *height = ReadU16(node->data, at + 2);
        return false;
      }
    }
    return true;
  });
}

// Copies the picture records with what the element says of the picture:
// the graphic record sized, the alternative text, border, alignment, float
// and (in a bracketed picture) hspace and vspace replaced; those the picture
// lacked are added after it.
ZarnoStatus CopyFieldPicture(HTMLImportState *state, const CDRecordNode *first, const CDRecordNode *last,
                             bool bracketed, const ImageAttributes &attributes) {
  uint16_t width = attributes.width;
  uint16_t height = attributes.height;
  if ((width == 0) != (height == 0)) {
    uint16_t ownWidth = 0;
    uint16_t ownHeight = 0;
    OwnPictureSize(first, last, bracketed, &ownWidth, &ownHeight);
    KeepProportions(ownWidth, ownHeight, &width, &height);
  }
  const bool sized = (width != 0 && height != 0) || state->allowZeroSize;
  const char *alt = attributes.altText();
  const char *border = Given(attributes.border);
  const char *align = Given(attributes.align);
  const char *hspace = Given(attributes.hspace);
  const char *vspace = Given(attributes.vspace);
  bool altMet = false, borderMet = false, valignMet = false, floatMet = false, idNameMet = false;
  ZarnoStatus copyStatus = kOk;
  ForEachPictureRecord(first, last, bracketed, [&](const CDRecordNode *node) {
    std::string record(node->data, node->length);
    bool write = true;
    if (node->signature == CDGRAPHIC && sized && record.size() > kGraphicFlagsAt) {
      WriteU16(record.data(), kGraphicWidthAt, width);
      WriteU16(record.data(), kGraphicHeightAt, height);
      WriteU16(record.data(), kGraphicResizeAt, 1);
      record[kGraphicVersionAt] = 2;
      record[kGraphicFlagsAt] = static_cast<char>(record[kGraphicFlagsAt] | 0x01);
    } else if (node->signature == CDALTTEXT && alt != nullptr) {
      altMet = true;
      write = false;
      if (alt[0] != '\0') copyStatus = WritePictureAltText(state->writer, alt);
    } else if (node->signature == CDBORDER && border != nullptr && record.size() >= kBorderRecordSize) {
      borderMet = true;
      SetBorder(record.data(), border);
    } else if (node->signature == CDVALIGN && align != nullptr && record.size() >= 4) {
      valignMet = true;
      uint16_t value = 0;
      write = VerticalAlignment(align, &value);
      if (write) WriteU16(record.data(), 2, value);
    } else if (node->signature == CDHALIGN && align != nullptr && record.size() >= 4) {
      floatMet = true;
      const uint16_t value = FloatOf(align);
      write = value != 0;
      if (write) WriteU16(record.data(), 2, value);
    } else if (node->signature == CDIDNAME && bracketed) {
      idNameMet = true;
      std::string respaced;
      if ((hspace != nullptr || vspace != nullptr) && RespacedIdName(node, hspace, vspace, &respaced))
        record = respaced;
    }
    if (write && copyStatus == kOk) {
      copyStatus = CopyCDUpdatedToRec(record.data(), node->signature, static_cast<uint32_t>(record.size()), state);
    }
    return copyStatus == kOk;
  });
  if (copyStatus != kOk) return copyStatus;
  ZarnoStatus status = kOk;
  if (alt != nullptr && alt[0] != '\0' && !altMet) status = WritePictureAltText(state->writer, alt);
  if (status == kOk && border != nullptr && !borderMet) {
    // Set as a border met in the picture would be, so that the picture
    // saved again keeps the same record.
    std::string added(kBorderRecordSize, '\0');
    WriteU16(added.data(), 0, CDBORDER);
    WriteU16(added.data(), 2, static_cast<uint16_t>(kBorderRecordSize));
    SetBorder(added.data(), border);
    status = CopyCDUpdatedToRec(added.data(), CDBORDER, static_cast<uint32_t>(added.size()), state);
  }
  uint16_t vertical = 0;
  if (status == kOk && !valignMet && VerticalAlignment(align, &vertical))
    status = WritePictureAlignment(state->writer, CDVALIGN, vertical);
  if (status == kOk && (hspace != nullptr || vspace != nullptr) && !idNameMet)
    status = WritePictureSpacing(state->writer, hspace, vspace);
  if (status == kOk && !floatMet && FloatOf(align) != 0)
    status = WritePictureAlignment(state->writer, CDHALIGN, FloatOf(align));
  return status;
}

// A stored picture that a page may name: its graphic record and its key,
// the note's universal id, the field and the picture's address in it ("%d.%x"),
// lower case.
struct StoredPicture {
  CDRecordNode *graphic;
  std::string key;
};

// The key of a stored picture (StoredPicture::key).
std::string PictureKey(const std::string &unid, const std::string &field, const std::string &address) {
  return MimeLower(unid + "/" + field + "/" + address);
}

// The pictures of the field being imported into whose file on disk bears
// one name, in the field's order, and the first of them that may not have
// been copied yet: each address of the name takes the next one not copied.
// A picture once copied stays so, so the first not copied only moves on,
// and the addresses of one name pass each of its pictures once in all.
struct PicturesOfAFile {
  std::vector<StoredPicture> pictures;
  size_t next = 0;
};

// What the import knows of the stored pictures it copies
// (state->copiedPictures, owned): the keys of those it has copied and,
// built on the first address that may name one, the settings the rendering
// on disk read from the save's options (the same text) and the file it
// writes for each picture of the field being imported into, by that file's
// name as its address gives it (UTF-8): shared names, in any folder, and
// names in the document's own folder.
struct CopiedPictures {
  std::unordered_set<std::string> copied;
  bool settingsRead = false;
  uint32_t imageOptions = 0;  // DiskPictureSettings::imageOptions
  std::string unid;           // DiskPictureSettings::unid
  std::string urlPrefix;      // DiskPictureURLPrefix of the save's image URL folder
  // The same as the import's parser gives it in an address: blanks around it
  // gone, in UTF-8, blanks, '<', '>' and bytes above 0x7E percent-encoded.
  std::string encodedURLPrefix;
  bool filesListed = false;
  std::unordered_map<std::string, PicturesOfAFile> inAnyFolder;
  std::unordered_map<std::string, PicturesOfAFile> inOwnFolder;
  // Built on the first field element address of the field being imported
  // into: its pictures (graphic and bitmap header records) by the "%d.%x"
  // address the output gives them, each with its place in the field; the
  // first in the field when two share one.
  bool elementsListed = false;
  std::unordered_map<std::string, std::pair<size_t, CDRecordNode *>> elements;
};

// The import's CopiedPictures, made on first use; null when memory runs out.
CopiedPictures *PicturesOf(HTMLImportState *state) {
  if (state->copiedPictures == nullptr) state->copiedPictures = new (std::nothrow) CopiedPictures;
  return static_cast<CopiedPictures *>(state->copiedPictures);
}

PictureBudget *BudgetOf(const HTMLImportState *state) {
  return state->writer != nullptr ? state->writer->pictureBudget : nullptr;
}

// A copy of a stored picture the save's bounds refuse (kMaxSaveStoredCopies):
// counted for the save's one log line (LogRefusedStoredCopies).
bool RefuseStoredCopy(PictureBudget *budget) {
  if (budget->storedCopiesRefused < UINT32_MAX) ++budget->storedCopiesRefused;
  return false;
}

// Takes one of the save's addresses of stored pictures past the free ones;
// false, counted, when none is left.
bool TakeStoredCopy(PictureBudget *budget) {
  if (budget == nullptr) return true;
  if (budget->storedCopies >= kMaxSaveStoredCopies) return RefuseStoredCopy(budget);
  ++budget->storedCopies;
  return true;
}

// Whether the save may read one more stored field for a picture address
// (kMaxSaveFieldReadBytes, the save's picture time); a refusal is counted.
bool MayReadStoredField(PictureBudget *budget) {
  if (budget == nullptr) return true;
  if (budget->fieldBytesRead >= kMaxSaveFieldReadBytes || budget->time >= CurrentPictureTimeBounds().save) {
    return RefuseStoredCopy(budget);
  }
  return true;
}

// Charges a read of a stored field (`body`, null when none was read) and the
// time it took to the save.
void ChargeStoredFieldRead(PictureBudget *budget, const BodyContext *body, std::chrono::steady_clock::duration took) {
  if (budget == nullptr) return;
  budget->time += took;
  if (body == nullptr) return;
  for (const BodyItemSegment *segment = body->firstSegment; segment != nullptr; segment = segment->next) {
    budget->fieldBytesRead += segment->length;
  }
}

// Whether the picture records from `first` (as ForEachPictureRecord takes
// them) may be copied into the page. A copy is not decoded, but stores the
// whole picture again: the first copy of each picture of the note being
// saved (`own`) is free, for a page saved back names each of its pictures
// once; any other copy takes the picture's pixels, or the bytes it stores
// when they are more, from the save's budget as a decoded picture does,
// and a copy of a picture the save has copied already (`key` names it)
// also takes one of the save's addresses of stored pictures (unless the
// address took one already to read its field, `counted`) and its records'
// bytes from what the save may copy again. A refusal is counted; the first
// the budget refuses is logged as a decoded picture's would be.
bool MayCopyStoredPicture(HTMLImportState *state, const std::string &key, bool own, bool counted,
                          const CDRecordNode *first, const CDRecordNode *last, bool bracketed) {
  PictureBudget *budget = BudgetOf(state);
  if (budget == nullptr) return true;
  CopiedPictures *pictures = PicturesOf(state);
  // Not remembered (no memory): charged as a copy again.
  const bool again = pictures == nullptr || pictures->copied.count(key) != 0;
  auto remember = [&] {
    try {
      if (pictures != nullptr) pictures->copied.insert(key);
    } catch (const std::bad_alloc &) {
      // Not remembered: its next copy is charged as well.
    }
    return true;
  };
  if (own && !again) return remember();
  uint64_t bytes = 0;
  ForEachPictureRecord(first, last, bracketed, [&](const CDRecordNode *node) {
    bytes += node->length;
    return true;
  });
  if (again) {
    if (!counted && !TakeStoredCopy(budget)) return false;
    if (bytes > kMaxSaveRecopiedBytes - std::min(budget->recopiedBytes, kMaxSaveRecopiedBytes)) {
      return RefuseStoredCopy(budget);
    }
  }
  uint16_t width = 0;
  uint16_t height = 0;
  OwnPictureSize(first, last, bracketed, &width, &height);
  PictureHeader header;
  header.width = header.frameWidth = width;
  header.height = header.frameHeight = height;
  if (!MayDecodePicture(header, budget, bytes, budget->storedCopiesRefused == 0)) return RefuseStoredCopy(budget);
  budget->pixels += PictureCharge(header, bytes);
  if (again) budget->recopiedBytes += bytes;
  return remember();
}

// Copies the stored picture whose graphic record is `graphic` (with its
// brackets when it has both) as the element gives it, charged as
// MayCopyStoredPicture says; past the save's bounds the address is kept
// instead.
ZarnoStatus CopyStoredPicture(HTMLImportState *state, const char *source, const ImageAttributes &attributes,
                              const std::string &key, bool own, bool counted, CDRecordNode *graphic, int debug) {
  CDRecordNode *begin = graphic->previous;
  const CDRecordNode *end = Brackets(begin, CDBEGIN, CDGRAPHIC) ? BracketEnd(graphic) : nullptr;
  // A begin record without its end brackets nothing: the picture is
  // copied as one without brackets, up to what ends it.
  const bool bracketed = end != nullptr;
  if (!MayCopyStoredPicture(state, key, own, counted, bracketed ? begin : graphic, end, bracketed)) {
    return WriteAddressLink(state, source, attributes);
  }
  if (bracketed) {
    if (debug > 2) NotesLogMessage("Looking for graphic record #1", 0);
    return CopyFieldPicture(state, begin, end, true, attributes);
  }
  if (debug > 2) NotesLogMessage("Looking for graphic record #3", 0);
  return CopyFieldPicture(state, graphic, nullptr, false, attributes);
}

// The picture of the field being imported into (`body`) that the source
// names as a field element, as the walk of the field would find it: the
// first picture in the field whose field name, "/", address and "?" the
// source holds; null when none. The field's pictures are listed by their
// address once for the import, so that a page naming thousands of them is
// not walked again for each. False when memory runs out.
bool FieldElementOf(BodyContext *body, const char *source, const std::string &fieldName, CopiedPictures *pictures,
                    CDRecordNode **found, std::string *address) {
  *found = nullptr;
  try {
    if (!pictures->elementsListed) {
      size_t place = 0;
      for (CDRecordNode *node = body->firstNode; node != nullptr; node = node->next, ++place) {
        if (node->signature != CDGRAPHIC && node->signature != CDBITMAPHEADER) continue;
        const std::string at = RecordAddress(body, node);
        if (!at.empty()) pictures->elements.emplace(at, std::make_pair(place, node));
      }
      pictures->elementsListed = true;
    }
    // Every place the source holds the field's name and "/", and the text
    // from there to the next "?": an address of the field, or nothing.
    const std::string text = source;
    const std::string lead = fieldName + "/";
    size_t first = SIZE_MAX;
    for (size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
      const size_t from = at + lead.size();
      const size_t question = text.find('?', from);
      if (question == std::string::npos) break;
      const auto named = pictures->elements.find(text.substr(from, question - from));
      if (named == pictures->elements.end() || named->second.first >= first) continue;
      first = named->second.first;
      *found = named->second.second;
      *address = named->first;
    }
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// A picture of a rich-text field that the output addressed as a field
// element (base path, "/0/", the note's universal id, "/", the field, "/",
// the picture's "%d.%x" address, "?OpenElement" and "FieldElemFormat="):
// its records are read from that field of the note in the document's own
// database and copied; from another note the author may not read, the
// address is kept. A field other than the one being imported into is read
// for each such address, which takes one of the save's addresses of stored
// pictures (kMaxSaveStoredCopies); past them the address is kept. `copied`
// tells whether the address was dealt with here.
ZarnoStatus ImportFieldElementPicture(HTMLImportState *state, const char *source, const ImageAttributes &attributes,
                                      int debug, bool *copied) {
  *copied = false;
  if (debug > 2) NotesLogMessage("Resolved another way", 0);
  if (state->basePath[0] == '\0' || std::strstr(source, state->basePath) == nullptr) return kOk;
  const char *zero = std::strstr(source, "/0/");
  if (zero == nullptr || std::strlen(zero) < 3 + kUnidTextLength + 1 || zero[3 + kUnidTextLength] != '/') return kOk;
  const char *field = zero + 3 + kUnidTextLength + 1;
  const char *fieldEnd = std::strchr(field, '/');
  if (fieldEnd == nullptr || fieldEnd == field || static_cast<size_t>(fieldEnd - field) > kFieldNameLimit) return kOk;
  const std::string fieldName = AddressPieceText(std::string_view(field, static_cast<size_t>(fieldEnd - field)));
  NotesUnid unid = {};
  const NotesHandle db = DocumentDatabase(state);
  if (db == 0 || !ReadUnid(zero + 3, &unid)) return kOk;

  // The field being imported into, as it was before the import (the
  // body the import replaces); else the field of another note of the
  // document's database, read here.
  NotesHandle note = 0;
  bool opened = false;
  const NotesHandle current = state->item != nullptr ? state->item->noteHandle : 0;
  const bool sameNote = IsNoteBeingSaved(state, unid);
  const char *currentField = state->item != nullptr ? state->item->itemName : nullptr;
  BodyContext *target = sameNote && currentField != nullptr && AsciiEqualNoCase(currentField, fieldName.c_str())
                            ? state->targetBody
                            : nullptr;
  PictureBudget *budget = BudgetOf(state);
  if (target == nullptr) {
    if (!TakeStoredCopy(budget) || !MayReadStoredField(budget)) {
      *copied = true;
      return WriteAddressLink(state, source, attributes);
    }
    if (sameNote) {
      note = current;
    } else if (NotesOpenNoteByUnid(db, &unid, 0, &note) == 0) {
      opened = true;
    } else {
      return kOk;
    }
    if (opened && !MayCopyOutOfNote(state, note, "a picture address")) {
      NotesCloseNote(note);
      *copied = true;
      return WriteAddressLink(state, source, attributes);
    }
  }
  ZarnoStatus status = kOk;
  {
    ZarnoRTItem item(state->session);
    ZarnoStatus read = kOk;
    BodyContext *body = target;
    if (body == nullptr) {
      const auto start = std::chrono::steady_clock::now();
      if (item.ConnectBackend(note, fieldName.c_str(), 0) == kOk && item.connected != 0)
        body = StoreItemsAndRecords(&item, 0, 0, nullptr, 0, 0, note, fieldName.c_str(), &read);
      ChargeStoredFieldRead(budget, body, std::chrono::steady_clock::now() - start);
    }
    if (body != nullptr) {
      CDRecordNode *found = nullptr;
      std::string address;
      CopiedPictures *pictures = target != nullptr ? PicturesOf(state) : nullptr;
      if (target != nullptr && (pictures == nullptr || !FieldElementOf(body, source, fieldName, pictures, &found,
                                                                       &address))) {
        return kStatusNoMemory;
      }
      for (CDRecordNode *node = body->firstNode; target == nullptr && node != nullptr && found == nullptr;
           node = node->next) {
        if (node->signature != CDGRAPHIC && node->signature != CDBITMAPHEADER) continue;
        address = RecordAddress(body, node);
        if (!address.empty() && std::strstr(source, (fieldName + "/" + address + "?").c_str()) != nullptr)
          found = node;
      }
      while (found != nullptr && found->signature != CDGRAPHIC) found = found->previous;
      if (found != nullptr) {
        status = CopyStoredPicture(state, source, attributes, PictureKey(std::string(zero + 3, kUnidTextLength),
                                                                         fieldName, address),
                                   sameNote, target == nullptr, found, debug);
        *copied = true;
      }
      if (body != target) {
        CleanupBodyContext(state->session, body);
        delete body;
      }
    }
  }
  if (opened) NotesCloseNote(note);
  return status;
}

// Lists the file a rendering on disk writes, with the save's settings, for
// each picture of the field being imported into (`body`, its records before
// the import) under the note's universal id `unid`; false when memory runs
// out.
bool ListDiskPictures(HTMLImportState *state, BodyContext *body, const std::string &unid, uint32_t imageOptions,
                      CopiedPictures *pictures) {
  const char *field = state->item->itemName;
  try {
    for (CDRecordNode *node = body->firstNode; node != nullptr; node = node->next) {
      if (node->signature != CDGRAPHIC) continue;
      std::string extension, imageName;
      int itemNumber = 0;
      unsigned offset = 0;
      if (!WritesDiskPicture(node, &extension, &imageName) || !RecordPosition(body, node, &itemNumber, &offset)) {
        continue;
      }
      const DiskPictureFile file =
          DiskPictureFileOf(DiskPictureNamesOf(field, unid, itemNumber, offset, extension, imageName), imageOptions);
      auto &names = file.ownFolder ? pictures->inOwnFolder : pictures->inAnyFolder;
      names[DiskFileName(file.name)].pictures.push_back(StoredPicture{node, PictureKey(unid, field, RecordAddress(body, node))});
    }
  } catch (const std::bad_alloc &) {
    return false;
  }
  pictures->filesListed = true;
  return true;
}

// The first picture of the file not copied yet (PicturesOfAFile); null when
// all are.
const StoredPicture *NextUncopied(PicturesOfAFile *file, const CopiedPictures &pictures) {
  while (file->next < file->pictures.size() && pictures.copied.count(file->pictures[file->next].key) != 0) {
    ++file->next;
  }
  return file->next < file->pictures.size() ? &file->pictures[file->next] : nullptr;
}

// A picture file that a rendering of this document wrote into the image
// folder (ImageHandling=Disk), named as the rendering names it by the
// source's last levels, percent-decoded: the one file the save's settings
// (the rendering's: ImageUseName=, ImageUNIDAsFolder=) give a picture of the
// field being imported into, as it was before the import (its item number
// and offset, its type, its image's name), with the note being saved's
// universal id: "<unid>_<item>_<n>_<offset>.<ext>" in any folder, or
// "<unid>/<item>_<n>_<offset>.<ext>" or "<unid>/<image's name>" in the
// document's own folder. That picture is copied from those records, as its
// field element would be: the file is never read, for anyone may have put
// it there and the next rendering replaces it. Past the save's image URL
// folder (which may end in a query, "/show?name="), a source with a query or
// a fragment is no such file. Pictures that share an image name share its
// file: each source naming it takes the next of them not yet copied.
// `copied` tells whether the address was dealt with here.
ZarnoStatus ImportDiskPicture(HTMLImportState *state, const char *source, const ImageAttributes &attributes,
                              int debug, bool *copied) {
  *copied = false;
  BodyContext *body = state->targetBody;
  const ZarnoRTItem *item = state->item;
  if (body == nullptr || item == nullptr || item->itemName == nullptr || item->noteHandle == 0) return kOk;
  if (IsScriptOrDataUrl(source, std::strlen(source))) return kOk;
  CopiedPictures *pictures = PicturesOf(state);
  if (pictures == nullptr) return kStatusNoMemory;
  if (!pictures->settingsRead) {
    const DiskPictureSettings settings = ReadDiskPictureSettings(state->session, state->importOptions);
    try {
      pictures->unid = settings.unid;
      pictures->urlPrefix = DiskPictureURLPrefix(settings.urlFolder.c_str());
      const std::string &prefix = pictures->urlPrefix;
      const size_t first = prefix.find_first_not_of(" \t\r\n");
      if (first != std::string::npos) pictures->encodedURLPrefix = AddressText(std::string_view(prefix).substr(first));
    } catch (const std::bad_alloc &) {
      return kStatusNoMemory;
    }
    pictures->imageOptions = settings.imageOptions;
    pictures->settingsRead = true;
  }
  // The id the rendering named the files by: UseUNID='s, else the note's.
  std::string unid = pictures->unid;
  if (unid.empty()) {
    NotesOid oid = {};
    NotesGetNoteInfo(item->noteHandle, NOTES_INFO_OID, &oid);
    unid = UnidText(oid.unid);
    for (char &c : unid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const char *rest = source;
  for (const std::string *prefix : {&pictures->urlPrefix, &pictures->encodedURLPrefix}) {
    if (!prefix->empty() && std::strncmp(source, prefix->c_str(), prefix->size()) == 0) {
      rest += prefix->size();
      break;
    }
  }
  if (std::strpbrk(rest, "?#") != nullptr) return kOk;
  const std::string path = PercentDecoded(rest);
  const size_t cut = path.find_last_of("/\\");
  const std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
  std::string folder;
  if (cut != std::string::npos && cut != 0) {
    const size_t before = path.find_last_of("/\\", cut - 1);
    const size_t start = before == std::string::npos ? 0 : before + 1;
    folder = path.substr(start, cut - start);
  }
  const bool ownFolder = folder == unid;
  if (last.empty() || (!ownFolder && last.compare(0, unid.size() + 1, unid + "_") != 0)) return kOk;
  if (!pictures->filesListed && !ListDiskPictures(state, body, unid, pictures->imageOptions, pictures)) {
    return kStatusNoMemory;
  }

  const StoredPicture *chosen = nullptr;
  const StoredPicture *firstNamed = nullptr;
  // A file in the document's own folder is first one of its own-folder
  // names: a picture may be named as another's file in the image folder.
  using Names = std::unordered_map<std::string, PicturesOfAFile>;
  Names *const inOwnFirst[] = {&pictures->inOwnFolder, &pictures->inAnyFolder};
  Names *const inAnyOnly[] = {&pictures->inAnyFolder};
  for (Names *names : ownFolder ? std::span<Names *const>(inOwnFirst) : std::span<Names *const>(inAnyOnly)) {
    const auto found = names->find(last);
    if (found == names->end()) continue;
    if (firstNamed == nullptr) firstNamed = &found->second.pictures.front();
    chosen = NextUncopied(&found->second, *pictures);
    if (chosen != nullptr) break;
  }
  // Every picture of the name copied already: the first is copied again.
  if (chosen == nullptr) chosen = firstNamed;
  if (chosen == nullptr) return kOk;
  if (debug > 2) NotesLogMessage("Resolved as a picture file the document's rendering wrote", 0);
  *copied = true;
  return CopyStoredPicture(state, source, attributes, chosen->key, true, false, chosen->graphic, debug);
}

// An image resource named by a site-relative address: the resource prefix
// followed by the name, or the database's own path with the name and the
// "OpenImageResource" command. Fills `name` when such a resource exists.
bool LocalResourceName(HTMLImportState *state, const char *source, std::string *name) {
  if (!state->resolveLocalResources || source[0] != '/' || source[1] == '/') return false;
  const NotesHandle db = DocumentDatabase(state);
  const char *prefix = state->localResourcePrefix;
  if (prefix != nullptr && prefix[0] != '\0' && AsciiStartsWithNoCase(source, prefix)) {
    const std::string rest = source + std::strlen(prefix);
    if (!rest.empty() && ImageResourceExists(state->session, db, rest.c_str(), nullptr, nullptr)) {
      *name = rest;
      return true;
    }
  }
  if (AsciiFindNoCase(source, "OpenImageResource") == nullptr) return false;
  const char *base = state->basePath;
  while (*base == '/') ++base;
  const size_t baseLength = std::strlen(base);
  if (baseLength == 0) return false;
  const char *after = source + 1;
  if (!AsciiEqualNoCaseN(after, base, baseLength)) return false;
  after += baseLength;
  if (base[baseLength - 1] != '/') {
    if (*after != '/') return false;
    ++after;
  }
  std::string rest = after;
  const size_t question = rest.find('?');
  if (question != std::string::npos) rest.resize(question);
  if (rest.empty() || !ImageResourceExists(state->session, db, rest.c_str(), nullptr, nullptr)) return false;
  *name = rest;
  return true;
}

// A picture loaded by reference: a storage link that names the address,
// with the element's size and alternative text (which a save from the
// browser would otherwise lose). The address is never fetched here; the
// output gives it back as the picture's source. An address that would run
// script or carry inline content gives no link, nor does one longer than a
// record holds.
ZarnoStatus WriteAddressLink(HTMLImportState *state, const char *source, const ImageAttributes &attributes) {
  if (state->engine == nullptr || IsScriptOrDataUrl(source, std::strlen(source))) return kOk;
  ImportBuffer address;
  if (!TranslateUtf8ToLmbcs(source, std::strlen(source), &address)) return kStatusNoMemory;
  const ZarnoStatus status =
      GenerateStorageLink(kStorageAddress, address.Data(), DeferredProperties(attributes).c_str(), state->engine);
  if (status == kStatusBadDefinition) {
    NotesLogMessage("CORVEL: a picture address is too long for a storage link; not imported", 0);
    return kOk;
  }
  return status;
}

// A reference that must never be opened as a local file: another scheme or
// another host.
bool IsRemote(const char *source) {
  if (source[0] == '/' && source[1] == '/') return true;
  for (const char *p = source; *p != '\0' && *p != '/'; ++p) {
    if (*p == ':') return true;
  }
  return false;
}

}  // namespace

bool MayLogPictureMiss(HTMLImportState *state) {
  if (state == nullptr) return true;
  if (state->pictureMisses < UINT32_MAX) ++state->pictureMisses;
  return state->pictureMisses <= kLoggedPictureMisses;
}

void LogUnloggedPictureMisses(const HTMLImportState *state) {
  if (state == nullptr || state->pictureMisses <= kLoggedPictureMisses) return;
  NotesLogMessage("CORVEL: %u more pictures or files of the page are not taken in (not logged one by one)", 0,
                  static_cast<unsigned>(state->pictureMisses - kLoggedPictureMisses));
}

void LogImageViewMiss(HTMLImportState *state, const char *address, const char *reason, NotesStatus status) {
  if (!MayLogPictureMiss(state)) return;
  // The address comes from the posted page: no control character of it
  // reaches the log, and it is cut so that the reason and status still fit
  // the line.
  std::string shown;
  for (const char *p = address; *p != '\0' && shown.size() < kLoggedAddressLimit; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    shown.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
  }
  if (shown.size() == kLoggedAddressLimit && address[kLoggedAddressLimit] != '\0') {
    while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
    if (!shown.empty() && static_cast<unsigned char>(shown.back()) >= 0xC0) shown.pop_back();
    shown += "...";
  }
  if (status != 0) {
    NotesLogMessage("CORVEL: %s is not taken in through the image view: %s (status %u); its note stays", status,
                    shown.c_str(), reason, static_cast<unsigned>(status));
  } else {
    NotesLogMessage("CORVEL: %s is not taken in through the image view: %s; its note stays", 0, shown.c_str(), reason);
  }
}

NotesHandle FindImageViewNote(HTMLImportState *state, const char *address, const char *view, const char *file,
                              int debug, NotesNoteId *id) {
  *id = 0;
  if (state->imageView[0] == '\0' || view == nullptr || file == nullptr) return 0;
  const char *keyStart = view + std::strlen(state->imageView) + 1;
  const char *keyEnd = file - 1;
  if (keyStart >= keyEnd || static_cast<size_t>(keyEnd - keyStart) > kViewKeyLimit) return 0;
  const std::string key(keyStart, static_cast<size_t>(keyEnd - keyStart));
  const NotesHandle db = DocumentDatabase(state);
  if (db == 0) return 0;
  NotesHandle table = 0;
  ZarnoStatus status = ViewSelection(state->session, db, state->imageView, key.c_str(), &table, 0);
  SessionData *data = state->session != nullptr ? state->session->data : nullptr;
  if (data != nullptr && data->cachedView != 0) {
    NotesCloseView(data->cachedView);
    data->cachedView = 0;
  }
  if (status != kOk) {
    LogImageViewMiss(state, address, "the image view could not be opened or searched", status);
    if (table != 0) NotesFreeMemory(table);
    return 0;
  }
  NotesNoteId found = 0;
  const bool any = table != 0 && NotesScanIdTable(table, 1, &found) && found != 0;
  if (table != 0) NotesFreeMemory(table);
  if (!any) {
    if (debug > 2) NotesLogMessage("Resolved as note id but no note id", 0);
    return 0;
  }
  if (debug > 2) NotesLogMessage("Resolved as note id", 0);
  *id = found;
  return db;
}

ZarnoStatus ImportHTMLGraphic(HTMLImportState *state, ParsedHTMLNode *node) {
  if (state == nullptr || node == nullptr || state->writer == nullptr) return kStatusArgument;
  for (char *p = state->basePath; *p != '\0'; ++p) {
    if (*p == '\\') *p = '/';
  }
  OwnedText ownedSource(FindAttrValue(node, "src"));
  if (ownedSource.empty()) return kOk;
  const char *source = ownedSource.get();
  if (ReadImportDebugLevel() > 2) {
    NotesLogMessage("Resolving an image address", 0);
    NotesLogMessage("%s", 0, source);
    NotesLogMessage("%s", 0, state->basePath);
  }
  const int debug = ReadImportDebugLevel();
  if (IsLinkIcon(state, node, source)) return kOk;

  ImageAttributes attributes;
  attributes.width = GivenSize(state, node, "width");
  attributes.height = GivenSize(state, node, "height");
  attributes.alt.reset(FindAttrValue(node, "alt"));
  if (attributes.alt.get() != nullptr && attributes.alt.get()[0] == '\0' && state->blankAltString != nullptr &&
      state->blankAltString[0] != '\0') {
    attributes.alt.reset(ImportStrdup(state->blankAltString));
  }
  attributes.align.reset(FindAttrValue(node, "align"));
  attributes.hspace.reset(FindAttrValue(node, "hspace"));
  attributes.vspace.reset(FindAttrValue(node, "vspace"));
  attributes.border.reset(FindAttrValue(node, "border"));
  char editorName[32] = {};
  if (ExtractProperty(state->importOptions, "VortEditor=", editorName) != 0 && AsciiEqualNoCase(editorName, "FCKeditor") &&
      std::strncmp(source, "../../", 6) == 0) {
    source += 5;
  }

  // Pictures the document's database holds as image resources. The
  // generators write through the running chunk operation; without one these
  // sources are left to the rules below.
  if (state->engine != nullptr) {
    const bool iconLink = state->inLink && node->parent != nullptr && NodeIsNamed(node->parent, "a") &&
                          state->resolveLocalResources;
    const NotesHandle db = DocumentDatabase(state);
    if (iconLink && AsciiFindNoCase(source, "/icons/fileatt.gif") != nullptr &&
        ImageResourceExists(state->session, db, "icons/fileatt.gif", nullptr, nullptr)) {
      if (debug > 2) NotesLogMessage("Inside second condition", 0);
      return WriteResourcePicture(state, "icons/fileatt.gif", attributes);
    }
    if (iconLink &&
        (AsciiFindNoCase(source, "/icons/fileattsm.gif") != nullptr ||
         AsciiFindNoCase(source, "/icons/vwicn005.gif") != nullptr) &&
        ImageResourceExists(state->session, db, "icons/fileattsm.gif", nullptr, nullptr)) {
      if (debug > 2) NotesLogMessage("Inside third condition", 0);
      return state->attachmentIconLink ? kOk : WriteResourcePicture(state, "icons/fileattsm.gif", attributes);
    }
    std::string resource;
    if (LocalResourceName(state, source, &resource)) {
      if (debug > 2) NotesLogMessage("Inside fourth condition", 0);
      return WriteResourcePicture(state, resource.c_str(), attributes);
    }
  }

  std::vector<uint8_t> bytes;
  const MimeImageList *part = MimePictureOf(state, source);
  if (part != nullptr) bytes.assign(part->picture, part->picture + part->size);
  if (part != nullptr || DecodeDataAddress(source, &bytes)) {
    ZarnoStatus status = WriteDescribedPicture(state->writer, bytes.data(), bytes.size(), attributes.Description());
    if (status != kOk && !PictureLibraryMissing())
      NotesLogMessage("CORVEL: a picture carried with the HTML is not a picture; not imported", 0);
    // A picture the engine cannot read is left out; the rest of the HTML
    // is still imported.
    return status == kStatusPictureTooShort || status == kStatusNotAPicture ? kOk : status;
  }
  // A Content-ID that none of the message's pictures carries names nothing;
  // without the pictures of a message the address is kept as a link below.
  if (AsciiStartsWithNoCase(source, "cid:") && HasMimePictures(state)) return kOk;
  // Attachments addressed by "$File" URLs: a deferred storage link, a note
  // of the document's database by universal id, or a note that the image
  // view lists under a key.
  const char *file = std::strstr(source, "$File");
  if (file != nullptr && state->engine != nullptr) {
    const bool element = AsciiFindNoCase(source, "?OpenElement") != nullptr;
    const bool fieldElement = std::strstr(source, "FieldElemFormat") != nullptr;
    const bool picture = AsciiFindNoCase(source, ".gif") != nullptr || AsciiFindNoCase(source, ".jp") != nullptr;
    const bool inBase = state->basePath[0] != '\0' && std::strstr(source, state->basePath) != nullptr;
    const char *zero = std::strstr(source, "/0/");
    const char *view = state->imageView[0] != '\0' ? std::strstr(source, state->imageView) : nullptr;
    if (element && !fieldElement) {
      const char *name = std::strstr(file, "$File/");
      if (name != nullptr) {
        name += 6;
        // The output writes the stored name percent-encoded, then "/", the
        // name again and the open command.
        const std::string attachment = AddressPieceText(std::string_view(name, std::strcspn(name, "/?")));
        if (!attachment.empty()) {
          return GenerateStorageLink(kStorageAttachment, attachment.c_str(), DeferredProperties(attributes).c_str(),
                                     state->engine);
        }
      }
    } else if (zero != nullptr && file == zero + 4 + kUnidTextLength && picture && inBase) {
      return ImportUnidPicture(state, source, zero, attributes, debug);
    } else if (view != nullptr && view < file && picture && inBase) {
      return ImportViewPicture(state, source, view, file, attributes, debug);
    }
  }
  if (state->engine != nullptr && std::strstr(source, "?OpenElement") != nullptr &&
      std::strstr(source, "FieldElemFormat") != nullptr) {
    bool copied = false;
    const ZarnoStatus status = ImportFieldElementPicture(state, source, attributes, debug, &copied);
    if (status != kOk || copied) return status;
  }
  if (state->engine != nullptr) {
    bool copied = false;
    const ZarnoStatus status = ImportDiskPicture(state, source, attributes, debug, &copied);
    if (status != kOk || copied) return status;
  }

  // A local picture file: only below the resource folder, confined as
  // linked style sheets are.
  const bool fckEditor = AsciiEqualNoCase(editorName, "FCKeditor");
  const LinkedStyleSheetSettings settings{state->resourceFolder, state->basePath, fckEditor};
  std::string path;
  if (!IsRemote(source) && ResolveLocalResourcePath(source, settings, &path)) {
    std::string data;
    ZarnoStatus status = ReadPictureFile(path.c_str(), &data);
    if (status == kOk) {
      status = WriteDescribedPicture(state->writer, reinterpret_cast<const uint8_t *>(data.data()), data.size(),
                                     attributes.Description());
    }
    if (status != kOk) NotesLogMessage("CORVEL: the picture file %s could not be imported", 0, path.c_str());
    return status == kStatusPictureTooShort || status == kStatusNotAPicture || status == kStatusPictureUnreadable
               ? kOk
               : status;
  }
  // Anything else is loaded by reference from its address.
  return WriteAddressLink(state, source, attributes);
}

void LogRefusedStoredCopies(const PictureBudget &budget) {
  if (budget.storedCopiesRefused == 0) return;
  NotesLogMessage("CORVEL: %u copies of stored pictures were not made, past the %u addresses, the %u MB of records "
                  "copied again, the %u MB of fields read or the picture budget that one save gives such copies; "
                  "their addresses are kept",
                  0, static_cast<unsigned>(budget.storedCopiesRefused), static_cast<unsigned>(kMaxSaveStoredCopies),
                  static_cast<unsigned>(kMaxSaveRecopiedBytes >> 20), static_cast<unsigned>(kMaxSaveFieldReadBytes >> 20));
}

void FreeCopiedPictures(HTMLImportState *state) {
  delete static_cast<CopiedPictures *>(state->copiedPictures);
  state->copiedPictures = nullptr;
}

}  // namespace corvel

int ImageResourceExists(LSXLsiSession *session, NotesHandle db, const char *name, uint16_t *width, uint16_t *height) {
  if (db == 0 || name == nullptr || name[0] == '\0') return 0;
  // The name without the URL arguments after its last '?' (else its last '!').
  std::string resource = name;
  size_t cut = resource.rfind('?');
  if (cut == std::string::npos) cut = resource.rfind('!');
  if (cut != std::string::npos) resource.resize(cut);
  NotesNoteId id = 0;
  if (resource.empty() || NotesFindDesignNote(db, resource.c_str(), NOTES_CLASS_FORM, "+i", &id) != 0 || id == 0)
    return 0;
  if (width != nullptr && height != nullptr) corvel::ImageResourceSize(session, db, resource.c_str(), width, height);
  return 1;
}
