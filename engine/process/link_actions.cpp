// The record actions behind the properties of hotspots, links, anchors,
// buttons, section titles, target frames and file hotspots, and the doclink
// rewrite that makes every link of a chunk carry its own note link.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corvel/attachments.h"
#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/memory_tracker.h"
#include "corvel/messages.h"
#include "corvel/note_links.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "process/action_support.h"

namespace corvel {

namespace {

using Status = ZarnoStatus;
using HB = CDHotspotBeginLayout;
using RL = CDResourceLayout;

// Property ids in argument 1.
constexpr uint16_t kLinkNoteId = 2322;
constexpr uint16_t kLinkReplicaId = 2323;
constexpr uint16_t kLinkViewId = 2324;
constexpr uint16_t kOleFileName = 2326;
constexpr uint16_t kFileName = 2337;
constexpr uint16_t kLinkAnchor = 2338;
constexpr uint16_t kLinkHintServer = 2339;
constexpr uint16_t kLinkPopupText = 2340;
constexpr uint16_t kLinkURL = 2341;
constexpr uint16_t kOriginalFileName = 2621;
constexpr uint16_t kFileCreatedTime = 2627;


// Bits of a hotspot begin's flags long (HB::kFlags). kNoBorder set means no border: the border
// read reports it as FALSE, and the border write sets it when word2 is 0. kFormulaFlag marks data
// that is a formula, which the popup handlers pass over and the formula handlers accept. kURLFlag,
// together with hotspot type 11, marks the URL hotspots that the link reads and writes use.
constexpr uint32_t kNoBorder = 0x0008;
constexpr uint32_t kFormulaFlag = 0x0010;
constexpr uint32_t kURLFlag = 0x1000;
// The hotspot's data is signed: the signature's length word and bytes follow
// the data.
constexpr uint32_t kSignedFlag = 0x10000;
// A bit of a bar record's long at offset 4. When it is set, the section title starts at offset 14
// instead of 12, as BarTitleAt reads it.
constexpr uint32_t kBarTitleAt14 = 0x04000000;
constexpr size_t kNoteLinkSize = kNoteLinkBytes;
// Offsets where text begins inside records: a doclink's comment, hint and anchor start at 44, and
// an indexed link's at 6. The others are where the button label, target frame, anchor name, action
// code and storage data start.
constexpr size_t kDocLinkTexts = 44;
constexpr size_t kIndexedTexts = 6;
constexpr size_t kButtonText = 16;
constexpr size_t kFrameText = 12;
constexpr size_t kAnchorText = 10;
constexpr size_t kDataPartText = 18;
constexpr size_t kStorageData = 24;
// Resource classes that DocLinkRewrite keeps in step with which ids of the rewritten note link are
// zero.
constexpr uint16_t kResourceClassDocument = 1;
constexpr uint16_t kResourceClassView = 2;
constexpr uint16_t kResourceClassDatabase = 5;
// The flag byte of state->eventLinkReplace that asks for one part of a note link to be replaced:
// byte 0 the replica, byte 1 the view, byte 2 the note.
constexpr uint8_t kReplaced = 'Y';
constexpr char kBrokenLinks[] = "CORVEL: Broken $Links reference";

// One record as the handlers see it.
struct Record {
  const char *data;
  uint32_t length;
  // Word and Long read as 0 when the value would pass the end of the record, so a short record
  // reads as zeros instead of out of bounds.
  uint16_t Word(size_t at) const { return at + 2 <= length ? ReadU16(data, at) : 0; }
  uint32_t Long(size_t at) const { return at + 4 <= length ? ReadU32(data, at) : 0; }
  // Written as bytes <= length - at, after at <= length, so that at + bytes cannot wrap. Example:
  // length 10, at 8, bytes 4 gives 4 <= 2, which is false.
  bool Holds(size_t at, size_t bytes) const { return at <= length && bytes <= length - at; }
  // The bytes from `at` when `bytes` of them lie inside the record, else an
  // empty text (with *bytes 0).
  const char *Part(size_t at, size_t *bytes) const {
    if (!Holds(at, *bytes)) *bytes = 0;
    return *bytes > 0 ? data + at : "";
  }
};

bool IsHotspotBegin(uint16_t signature) { return signature == CDHOTSPOTBEGIN || signature == CDPOPUPHOTSPOTBEGIN; }
bool IsResource(uint16_t signature) { return signature == CDRESOURCE || signature == CDCELLIMAGE; }

// The writable bytes of the record being walked, when it is the cached node's.
char *Writable(const ChunkProcessState *state, const char *record) {
  CDRecordNode *node = state->currentNode;
  return node != nullptr && node->data == record ? node->data : nullptr;
}

// A replacement record of `size` bytes (zero-filled), released after the copy.
char *Replacement(ChunkProcessState *state, size_t size, TrackedBlock **temporary) {
  // One byte over kMaxRecordLength is allowed, so a padded length of a maximum-size record still
  // fits.
  if (size > kMaxRecordLength + 1) return nullptr;
  TrackedBlock *block = ZARNO_ALLOCATE_BLOCK(state->session, static_cast<uint32_t>(size), 1);
  if (block == nullptr || block->data == nullptr) return nullptr;
  *temporary = block;
  return static_cast<char *>(block->data);
}

// Text longer than kTextAreaSize is cut by BoundedCopyN, so a long hint or URL is truncated, not
// refused.
void ToArea(char *area, const char *text, size_t length) { BoundedCopyN(area, kTextAreaSize, text, length); }

void ToArea0(LSXLsiSession *session, const char *text, size_t length) {
  // The length stored is what BoundedCopyN actually copied, so it never exceeds kTextArea0Size.
  session->textArea0Length = static_cast<uint16_t>(BoundedCopyN(session->textArea0, kTextArea0Size, text, length));
}

// The texts of a doclink, each up to its NUL within the record.
struct DocLinkTexts {
  std::string comment, hint, anchor;
};
// Reads up to three NUL-ended texts in turn (comment, hint, anchor). A text that runs to the
// record's end is taken without a NUL, and texts past the end stay empty. Example: at 44 in a
// 52-byte record holding "abc\0srv\0" gives comment "abc" and hint "srv"; at then reaches 52, so
// the anchor stays empty.
DocLinkTexts TextsOf(const Record &record, size_t at) {
  DocLinkTexts texts;
  std::string *parts[3] = {&texts.comment, &texts.hint, &texts.anchor};
  for (std::string *part : parts) {
    if (at >= record.length) break;
    const size_t length = strnlen(record.data + at, record.length - at);
    part->assign(record.data + at, length);
    at += length + 1;
  }
  return texts;
}

// The link-table entry of an index into `link`; false, with the message to
// the user, when there is none.
bool LinkTableLink(const ChunkProcessState *state, uint16_t index, uint8_t *link) {
  ZarnoRTItem *item = ItemOf(state);
  const bool found =
      FindLinkTableEntry(item != nullptr ? item->noteHandle : 0, index, link) == LinkTableEntry::kFound;
  // Only a failed lookup shows kBrokenLinks, so every reference whose index is missing from the
  // link table shows the message once per call.
  if (!found) ShowUserMessage(kBrokenLinks);
  return found;
}

// The parts of a resource reference whose lengths lie inside the record.
struct ResourceParts {
  // Layout of a resource reference: RL::kSize fixed bytes, then the server hint (server bytes),
  // then the file hint (file bytes). Next comes the link: an inline note link, a 2-byte table
  // index, or nothing for types other than note links. Last comes the anchor or URL (anchor
  // bytes).
  bool valid = false;
  size_t server = 0, file = 0, anchor = 0;
  size_t linkAt = 0;   // note link or index
  size_t textAt = 0;   // anchor or URL
  bool inlineLink = false;
};
ResourceParts PartsOf(const Record &record) {
  ResourceParts parts;
  if (!record.Holds(0, RL::kSize)) return parts;
  parts.server = record.Word(RL::kServerHintLength);
  parts.file = record.Word(RL::kFileHintLength);
  parts.anchor = record.Word(RL::kFirstLength);
  // Example: with a server hint of 5 bytes and a file hint of 3, linkAt is RL::kSize + 8. An
  // indexed note link then puts textAt at linkAt + 2, an inline one at linkAt + kNoteLinkSize, and
  // a URL reference at linkAt itself.
  parts.linkAt = RL::kSize + parts.server + parts.file;
  const uint16_t type = record.Word(RL::kType);
  parts.inlineLink = (record.Long(RL::kFlags) & kResourceFlagNoteLinkInline) != 0;
  const size_t linkBytes = type == kResourceTypeNoteLink ? (parts.inlineLink ? kNoteLinkSize : 2) : 0;
  parts.textAt = parts.linkAt + linkBytes;
  // Checking only the last part is enough. textAt is never less than the offsets before it, so
  // when the anchor fits, the hints and the link fit as well.
  parts.valid = record.Holds(parts.textAt, parts.anchor);
  return parts;
}

// The note link of a doclink or resource reference (false when it cannot be had).
bool NoteLinkOf(const ChunkProcessState *state, const Record &record, uint16_t signature, uint8_t *link) {
  // A doclink carries its note link inline at offset 4. A CDLINK carries a 2-byte link-table index
  // at offset 4. A resource reference carries either, as its inline flag says.
  if (signature == CDDOCLINK) {
    if (!record.Holds(4, kNoteLinkSize)) return false;
    std::memcpy(link, record.data + 4, kNoteLinkSize);
    return true;
  }
  if (signature == CDLINK) return record.Holds(4, 2) && LinkTableLink(state, record.Word(4), link);
  const ResourceParts parts = PartsOf(record);
  if (!parts.valid) return false;
  if (parts.inlineLink) {
    std::memcpy(link, record.data + parts.linkAt, kNoteLinkSize);
    return true;
  }
  return LinkTableLink(state, record.Word(parts.linkAt), link);
}

// ---- Reads -------------------------------------------------------------------

Status LinkDataRead(ChunkProcessState *state, const Record &record, uint16_t signature) {
  const uint16_t property = state->word1;
  const bool urlHotspot = IsHotspotBegin(signature) && record.Word(HB::kType) == 11 &&
                          (record.Long(HB::kFlags) & kURLFlag) != 0;
  const uint16_t resourceType = IsResource(signature) ? record.Word(RL::kType) : 0;
  const bool accepted = urlHotspot || resourceType == kResourceTypeNoteLink || resourceType == kResourceTypeURL ||
                        signature == CDDOCLINK || signature == CDLINK;
  // Only the first accepted record answers. targetFound is set before the property is checked, so
  // if this record yields nothing the area stays empty, even when a later link would have had the
  // value.
  if (!accepted || state->targetFound != 0) return kOk;
  state->targetFound = 1;
  char *area = state->session->textArea3;
  area[0] = '\0';
  if (property == kLinkNoteId || property == kLinkViewId || property == kLinkReplicaId) {
    uint8_t link[kNoteLinkSize];
    // The id properties need a note link. URL hotspots and URL references, and links that cannot
    // be resolved, leave text area 3 empty.
    if (urlHotspot || resourceType == kResourceTypeURL || !NoteLinkOf(state, record, signature, link)) return kOk;
    std::string text;
    // The replica text is read from the start of the note link; the view and note UNIDs are read
    // at kNoteLinkView and kNoteLinkNote.
    if (property == kLinkReplicaId) text = ReplicaText(link);
    if (property == kLinkViewId) text = UnidText(link + kNoteLinkView);
    if (property == kLinkNoteId) text = UnidText(link + kNoteLinkNote);
    ToArea(area, text.data(), text.size());
    return kOk;
  }
  if (signature == CDDOCLINK || signature == CDLINK) {
    const DocLinkTexts texts = TextsOf(record, signature == CDDOCLINK ? kDocLinkTexts : kIndexedTexts);
    // Any property other than anchor, hint or popup text gives an empty string for a doclink or
    // CDLINK.
    const std::string &text = property == kLinkAnchor       ? texts.anchor
                              : property == kLinkHintServer ? texts.hint
                              : property == kLinkPopupText  ? texts.comment
                                                            : std::string();
    ToArea(area, text.data(), text.size());
    return kOk;
  }
  if (urlHotspot) {
    if (property == kLinkURL) {
      // The URL length is the hotspot's data length word, capped at the bytes that actually follow
      // HB::kData, and is cut again at the first NUL.
      const size_t length = std::min<size_t>(record.Word(HB::kDataLength), record.length - std::min<uint32_t>(record.length, HB::kData));
      ToArea(area, record.data + HB::kData, strnlen(record.data + HB::kData, length));
    }
    return kOk;
  }
  // A resource reference whose lengths pass its end reads as empty.
  const ResourceParts parts = PartsOf(record);
  if (!parts.valid) return kOk;
  // The anchor and the URL share the part at textAt; the record's type decides which of the two a
  // property may read. The hints are read from fixed positions after RL::kSize.
  if (property == kLinkAnchor && resourceType == kResourceTypeNoteLink) {
    ToArea(area, record.data + parts.textAt, parts.anchor);
  } else if (property == kLinkHintServer) {
    ToArea(area, record.data + RL::kSize, parts.server);
  } else if (property == kLinkPopupText) {
    ToArea(area, record.data + RL::kSize + parts.server, parts.file);
  } else if (property == kLinkURL && resourceType == kResourceTypeURL) {
    ToArea(area, record.data + parts.textAt, parts.anchor);
  }
  return kOk;
}

// Offset of the NUL-ended section title inside a CDBAR record: 14 when kBarTitleAt14 is set, else
// 12.
size_t BarTitleAt(const Record &record) { return (record.Long(4) & kBarTitleAt14) != 0 ? 14 : 12; }

// One of the two names a file hotspot's data holds: the attachment's stored
// name, or (original) the name the file had before it was attached.
void FileHotspotNameToArea(char *area, const Record &record, bool original) {
  // The data length word is capped at the bytes present after HB::kData, so a length word that
  // runs past the end reads no further than the record.
  const size_t data = std::min<size_t>(record.Word(HB::kDataLength), record.length - std::min<uint32_t>(record.length, HB::kData));
  const char *first = record.data + HB::kData;
  const size_t firstLength = strnlen(first, data);
  if (!original) {
    ToArea(area, first, firstLength);
  } else {
    // The second name starts after the first one's NUL. Example: data 10 with a first name of 5
    // bytes leaves rest 4. When the data ends at or before that NUL, rest is 0 and the name is
    // empty.
    const size_t rest = data > firstLength + 1 ? data - firstLength - 1 : 0;
    ToArea(area, first + firstLength + 1, strnlen(first + firstLength + 1, rest));
  }
}

Status FileNameRead(ChunkProcessState *state, const Record &record, uint16_t signature) {
  char *area = state->session->textArea1;
  // An OLE begin record has its name length word at 12 and its name at 18. A name that does not
  // fit inside the record gives an empty area.
  if (state->word1 == kOleFileName) {
    if (signature != CDOLEBEGIN) return kOk;
    size_t length = record.Word(12);
    const char *name = record.Part(18, &length);
    ToArea(area, name, length);
    return kOk;
  }
  if (state->word1 != kFileName && state->word1 != kOriginalFileName) return kOk;
  // Hotspot type 4 is the file hotspot that FileAttachmentRead's comment describes.
  if (IsHotspotBegin(signature) && record.Word(HB::kType) == 4) {
    FileHotspotNameToArea(area, record, state->word1 == kOriginalFileName);
  } else if (signature == CDSTORAGELINK) {
    const uint16_t type = record.Word(4);
    // Of the storage link types, only 1 and 6 take a name length from the word at 10. Every other
    // type reads an empty name.
    size_t length = type == 1 || type == 6 ? record.Word(10) : 0;
    const char *data = record.Part(kStorageData, &length);
    ToArea(area, data, strnlen(data, length));
  }
  return kOk;
}

// Actions 65, 66 and 70 on a file hotspot with data: its name into text
// area 1, then the attachment's time (65, the first such hotspot only: the
// creation time for argument 1 = 2627, else the modification time) into the
// work area, or its size (66: as recorded in the file object, 70: of the
// stored object) added to the number in text area 3. A size that cannot be
// had counts as 0. A hotspot whose attachment is missing does not end the
// walk, so the sizes of the hotspots after it still add up; another failure
// of the lookup is the result.
Status FileAttachmentRead(ChunkProcessState *state, const Record &record, uint16_t signature) {
  if (!IsHotspotBegin(signature) || record.Word(HB::kType) != 4 || record.Word(HB::kDataLength) == 0) return kOk;
  const bool date = state->action == kActionFileDateRead;
  // The date read stops after the first file hotspot with data, while the size reads add up every
  // such hotspot.
  if (date && state->targetFound != 0) return kOk;
  LSXLsiSession *session = state->session;
  FileHotspotNameToArea(session->textArea1, record, state->word1 == kOriginalFileName);
  ZarnoRTItem *item = ItemOf(state);
  const NotesHandle note = item != nullptr ? item->noteHandle : 0;
  if (date) {
    state->targetFound = 1;
    SessionData *data = session->data;
    if (data == nullptr) return kStatusNoMemory;
    return FileTimeDateFromInternal(note, session->textArea1, &data->fileTime,
                                    state->word1 == kFileCreatedTime ? 1 : 0);
  }
  uint32_t size = 0;
  const Status status = FileSizeFromInternal(item != nullptr ? item->databaseHandle : 0, note, session->textArea1,
                                             &size, state->action == kActionFileSize2Read ? 1 : 0);
  if (status != kOk) size = 0;
  // strtoll reads an empty or non-numeric area as 0, so the running total starts from whatever
  // text area 3 held before the walk. Example: "120" plus a size of 30 gives "150".
  const long long sum = std::strtoll(session->textArea3, nullptr, 10) + static_cast<long long>(size);
  BoundedFormat(session->textArea3, kTextAreaSize, "%lld", sum);
  return status == kStatusItemNotFound ? kOk : status;
}

Status FirstHotspotRead(ChunkProcessState *state, const Record &record, uint16_t signature) {
  // Any hotspot begin satisfies the border read. The formula and popup reads return before setting
  // targetFound when the hotspot does not qualify, so a later hotspot can still answer.
  if (!IsHotspotBegin(signature) || state->targetFound != 0) return kOk;
  const uint16_t type = record.Word(HB::kType);
  const uint32_t flags = record.Long(HB::kFlags);
  const size_t data = std::min<size_t>(record.Word(HB::kDataLength), record.length - std::min<uint32_t>(record.length, HB::kData));
  LSXLsiSession *session = state->session;
  switch (state->action) {
    case kActionHotspotBorderRead:
      BoundedCopy(session->textArea1, kTextAreaSize, (flags & kNoBorder) != 0 ? "FALSE" : "TRUE");
      break;
    case kActionActionFormulaRead:
      if (type != 3 && (flags & kFormulaFlag) == 0) return kOk;
      ToArea0(session, record.data + HB::kData, data);
      break;
    case kActionPopupTextRead: {
      if ((type != 1 && type != 22) || (flags & kFormulaFlag) != 0 || record.length < 13) return kOk;
      size_t length = data;
      while (length > 0 && record.data[HB::kData + length - 1] == '\0') --length;
      ToArea0(session, record.data + HB::kData, length);
      break;
    }
    default:
      return kOk;
  }
  state->targetFound = 1;
  return kOk;
}

// ---- Writes --------------------------------------------------------------------

struct Outcome {
  // Where a write handler puts its result: the caller's record pointer and length, and the block
  // that holds a replacement until it is released.
  const char **record;
  uint32_t *length;
  TrackedBlock **temporary;
};

// A rebuilt record: `header` bytes of the old one, then `text`, padded to even.
Status Rebuild(ChunkProcessState *state, const Record &record, size_t header, const char *text, size_t textLength,
               size_t tail, uint16_t lengthWord, const Outcome &out, char **built = nullptr) {
  // size counts the header, the text and the tail. Only the header and the text are copied; the
  // tail bytes are left as the allocation gives them.
  const size_t size = header + textLength + tail;
  if (size > kMaxRecordLength || header > record.length) return kStatusBadDefinition;
  // What is copied is the record of its length word, with its pad byte.
  const size_t copied = PaddedRecordLength(lengthWord);
  char *data = Replacement(state, std::max(PaddedRecordLength(size), copied), out.temporary);
  if (data == nullptr) return kStatusNoMemory;
  std::memcpy(data, record.data, header);
  if (textLength > 0) std::memcpy(data + header, text, textLength);
  WriteU16(data, 2, lengthWord);
  *out.record = data;
  *out.length = static_cast<uint32_t>(copied);
  if (built != nullptr) *built = data;
  MarkModified(state);
  return kOk;
}

// New data of a hotspot begin: over the old data when `inPlace` and the
// record is the cached node's, else in a rebuilt record. A signature signed
// the old data: it is not kept, and the signed flag goes with it.
Status HotspotDataWrite(ChunkProcessState *state, const Record &record, const char *data, size_t length,
                        bool inPlace, const Outcome &out) {
  // The data is written in place only when the caller reports that it fills the old data exactly,
  // the bytes belong to the cached node, and the record is not signed. A signed record is always
  // rebuilt.
  char *own = Writable(state, record.data);
  if (inPlace && own != nullptr && (record.Long(HB::kFlags) & kSignedFlag) == 0) {
    std::memcpy(own + HB::kData, data, length);
    MarkModified(state);
    return kOk;
  }
  char *built = nullptr;
  Status status = Rebuild(state, record, HB::kData, data, length, 0,
                          static_cast<uint16_t>(PaddedRecordLength(HB::kData + length)), out, &built);
  if (status == kOk) {
    WriteU16(built, HB::kDataLength, static_cast<uint16_t>(length));
    WriteU32(built, HB::kFlags, ReadU32(built, HB::kFlags) & ~kSignedFlag);
  }
  return status;
}

Status TargetFrameWrite(ChunkProcessState *state, const Record &record, uint16_t signature, const Outcome &out) {
  // The same check serves both paths: a text that with the 12-byte frame header would exceed
  // kMaxRecordLength is refused before anything is written.
  const size_t length = GivenTextLength(state->text1, state->word2);
  if (length + kFrameText > kMaxRecordLength) return kStatusBadDefinition;
  if (signature == CDTARGETFRAME) {
    state->targetFound = 1;
    char *own = Writable(state, record.data);
    // An existing frame is overwritten in place only when its length word equals the new length.
    // Otherwise it is rebuilt with a new length word at 4.
    if (own != nullptr && record.Word(4) == length && record.Holds(kFrameText, length)) {
      std::memcpy(own + kFrameText, state->text1, length);
      WriteU16(own, 2, static_cast<uint16_t>(length + kFrameText));
      MarkModified(state);
      return kOk;
    }
    char *built = nullptr;
    Status status = Rebuild(state, record, kFrameText, state->text1, length, 0,
                            static_cast<uint16_t>(length + kFrameText), out, &built);
    if (status == kOk) WriteU16(built, 4, static_cast<uint16_t>(length));
    return status;
  }
  // Without a frame record, one is inserted at most once: at the first record that ends the
  // chunk's target type, unless an earlier frame has already set targetFound.
  if (state->targetFound != 0) return kOk;
  const TargetSignatureRow *row = TargetSignaturesOf(TargetTypeOfChunk(state));
  if (row == nullptr) return kOk;
  bool ends = false;
  const uint16_t word4 = record.Word(4);
  for (size_t i = 0; i < 5; ++i) {
    const uint16_t end = row->endSignatures[i];
    if (end == 0) continue;
    // Zero slots of the row are skipped. Slot 0 matches the record's own signature, or a CDEND
    // whose word 4 names it; slots 1 to 4 match either the signature or word 4 of any record.
    if (signature == end || (i >= 1 && word4 == end) || (i == 0 && signature == CDEND && word4 == end)) ends = true;
  }
  if (!ends) return kOk;
  const size_t size = kFrameText + length;
  // The new frame is built zero-filled at its padded length. It is written to the operation's
  // writer at this point of the walk, through CopyCDUpdated.
  std::string frame(PaddedRecordLength(size), '\0');
  WriteU16(frame.data(), 0, CDTARGETFRAME);
  WriteU16(frame.data(), 2, static_cast<uint16_t>(size));
  WriteU16(frame.data(), 4, static_cast<uint16_t>(length));
  if (length > 0) std::memcpy(frame.data() + kFrameText, state->text1, length);
  MarkModified(state);
  state->targetFound = 1;
  return CopyCDUpdated(frame.data(), CDTARGETFRAME, static_cast<uint32_t>(frame.size()), &state->writer);
}

Status LinkURLWrite(ChunkProcessState *state, const Record &record, uint16_t signature, const Outcome &out) {
  if (state->word1 != kLinkURL) return kOk;
  const size_t length = state->text1 != nullptr ? std::strlen(state->text1) : 0;
  char *built = nullptr;
  Status status = kOk;
  // For a URL hotspot the data becomes the URL, with one tail byte after it.
  if (IsHotspotBegin(signature) && record.Word(HB::kType) == 11 && (record.Long(HB::kFlags) & kURLFlag) != 0) {
    status = Rebuild(state, record, HB::kData, state->text1, length, 1, static_cast<uint16_t>(length + HB::kData), out,
                     &built);
    if (status == kOk) WriteU16(built, HB::kDataLength, static_cast<uint16_t>(length));
  } else if (IsResource(signature) && record.Word(RL::kType) == kResourceTypeURL) {
    const ResourceParts parts = PartsOf(record);
    // For a URL reference, textAt equals linkAt because such a reference has no link bytes.
    // Rebuilding from linkAt therefore keeps both hints and replaces only the URL; its length goes
    // into RL::kFirstLength.
    if (!parts.valid) return kOk;
    status = Rebuild(state, record, parts.linkAt, state->text1, length, 0,
                     static_cast<uint16_t>(parts.linkAt + length), out, &built);
    if (status == kOk) WriteU16(built, RL::kFirstLength, static_cast<uint16_t>(length));
  } else {
    return kOk;
  }
  if (status == kOk) state->targetFound = 1;
  return status;
}

// Puts the operation's event-link target into a note link, as its flags say.
void ReplaceTarget(const ChunkProcessState *state, uint8_t *link) {
  if (state->eventLinkReplace[0] == kReplaced) {
    WriteU32(link, 0, state->eventLinkReplica.low);
    WriteU32(link, 4, state->eventLinkReplica.high);
  }
  const NotesUnid *ids[2] = {&state->eventLinkView, &state->eventLinkNote};
  for (size_t i = 0; i < 2; ++i) {
    if (state->eventLinkReplace[1 + i] != kReplaced) continue;
    const size_t at = 8 + 16 * i;
    WriteU32(link, at, ids[i]->fileLow);
    WriteU32(link, at + 4, ids[i]->fileHigh);
    WriteU32(link, at + 8, ids[i]->noteLow);
    WriteU32(link, at + 12, ids[i]->noteHigh);
  }
}

bool IsZero(const uint8_t *bytes, size_t count) {
  return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; });
}

// Whether the link a bracket of 0xFF91 encloses (the record after a begin,
// before an end) can be read from the link table, and so becomes a doclink.
bool BracketedLinkResolves(const ChunkProcessState *state, uint16_t signature) {
  // The link sits after a begin and before an end, so the begin looks at the next cached node and
  // the end at the previous one. Without a cached node, or with a neighbour that is not a complete
  // CDLINK, the result is false.
  const CDRecordNode *node = state->currentNode;
  if (node != nullptr) node = signature == CDBEGIN ? node->next : node->previous;
  if (node == nullptr || node->signature != CDLINK || node->data == nullptr || node->length < 6) return false;
  ZarnoRTItem *item = ItemOf(state);
  uint8_t link[kNoteLinkSize];
  return FindLinkTableEntry(item != nullptr ? item->noteHandle : 0, ReadU16(node->data, 4), link) ==
         LinkTableEntry::kFound;
}

Status DocLinkRewrite(ChunkProcessState *state, const Record &record, uint16_t *signature, const Outcome &out) {
  if ((*signature == CDBEGIN || *signature == CDEND) && record.Word(4) == CDLINK) {
    // A broken link stays what it is, and its brackets with it.
    if (!BracketedLinkResolves(state, *signature)) return kOk;
    // The bracket keeps its bytes and its length; only word 4 changes to CDDOCLINK, so it encloses
    // the doclink that its CDLINK becomes.
    char *built = Replacement(state, PaddedRecordLength(record.length), out.temporary);
    if (built == nullptr) return kStatusNoMemory;
    std::memcpy(built, record.data, record.length);
    WriteU16(built, 4, CDDOCLINK);
    *out.record = built;
    MarkModified(state);
    return kOk;
  }
  uint8_t link[kNoteLinkSize];
  if (*signature == CDDOCLINK || *signature == CDLINK) {
    // A link whose note link cannot be had is left unchanged, and so is the note link table entry
    // it indexes.
    if (!NoteLinkOf(state, record, *signature, link)) return kOk;
    ReplaceTarget(state, link);
    const DocLinkTexts texts = TextsOf(record, *signature == CDDOCLINK ? kDocLinkTexts : kIndexedTexts);
    std::string body(reinterpret_cast<const char *>(link), kNoteLinkSize);
    body.append(texts.comment).push_back('\0');
    body.append(texts.hint).push_back('\0');
    // The anchor and its NUL are written only when there is an anchor, so a link without one ends
    // after the hint's NUL.
    if (!texts.anchor.empty()) body.append(texts.anchor).push_back('\0');
    // Serves only as the 4-byte head that Rebuild copies. Rebuild then overwrites its length word
    // with 4 plus the body's size.
    const Record header{"\x92\xFF\0\0", 4};
    Status status = Rebuild(state, header, 4, body.data(), body.size(), 0, static_cast<uint16_t>(4 + body.size()), out);
    // The caller receives the new signature, since a CDLINK has now become a doclink.
    if (status == kOk) *signature = CDDOCLINK;
    return status;
  }
  if (!IsResource(*signature) || record.Word(RL::kType) != kResourceTypeNoteLink) return kOk;
  const ResourceParts parts = PartsOf(record);
  if (!parts.valid || !NoteLinkOf(state, record, *signature, link)) return kOk;
  ReplaceTarget(state, link);
  // Both hints are kept as they were, and the anchor is kept after them. The note link, indexed or
  // inline before, is now written inline, which is why the inline flag is set on the new record.
  std::string body(record.data + RL::kSize, parts.server + parts.file);
  body.append(reinterpret_cast<const char *>(link), kNoteLinkSize);
  body.append(record.data + parts.textAt, parts.anchor);
  char *built = nullptr;
  Status status = Rebuild(state, record, RL::kSize, body.data(), body.size(), 0,
                          static_cast<uint16_t>(RL::kSize + body.size()), out, &built);
  if (status != kOk) return status;
  WriteU32(built, RL::kFlags, ReadU32(built, RL::kFlags) | kResourceFlagNoteLinkInline);
  // Replacing the view turns a database reference into a view reference when the new view id is
  // non-zero. It turns a document or view reference into a database reference when the new id is
  // zero. The note then decides between view and document in the same way. Example: a database
  // reference with both replaced by non-zero ids becomes a view reference, then a document
  // reference.
  uint16_t resourceClass = ReadU16(built, RL::kClass);
  if (state->eventLinkReplace[1] == kReplaced) {
    const bool view = !IsZero(link + 8, 16);
    if (view && resourceClass == kResourceClassDatabase) resourceClass = kResourceClassView;
    if (!view && (resourceClass == kResourceClassDocument || resourceClass == kResourceClassView)) {
      resourceClass = kResourceClassDatabase;
    }
  }
  if (state->eventLinkReplace[2] == kReplaced) {
    const bool note = !IsZero(link + 24, 16);
    if (note && resourceClass == kResourceClassView) resourceClass = kResourceClassDocument;
    if (!note && resourceClass == kResourceClassDocument) resourceClass = kResourceClassView;
  }
  WriteU16(built, RL::kClass, resourceClass);
  return kOk;
}

}  // namespace

// Dispatches on state->action. Any other action sets *handled false. A handler may point
// *recordBytes and *length at a replacement record, and the doclink rewrite may also change
// *signature.
ZarnoStatus LinkActionStep(const char **recordBytes, uint16_t *signature, uint32_t *length, ChunkProcessState *state,
                           TrackedBlock **temporary, bool *handled) {
  *handled = true;
  const Record record{*recordBytes, *length};
  const Outcome out{recordBytes, length, temporary};
  LSXLsiSession *session = state->session;
  const uint16_t sig = *signature;
  switch (state->action) {
    case kActionSectionTitleRead:
      if (sig == CDBAR) {
        const size_t at = BarTitleAt(record);
        ToArea(session->textArea1, record.data + std::min<size_t>(at, record.length),
               record.length > at ? strnlen(record.data + at, record.length - at) : 0);
      }
      return kOk;
    case kActionFileNameRead:
      return FileNameRead(state, record, sig);
    case kActionLinkDataRead:
      return LinkDataRead(state, record, sig);
    case kActionAnchorTextRead:
      if (sig == CDANCHOR && state->targetFound == 0) {
        state->targetFound = 1;
        size_t text = record.Word(4);
        const char *name = record.Part(kAnchorText, &text);
        ToArea0(session, name, text);
      }
      return kOk;
    case kActionHotspotBorderRead:
    case kActionActionFormulaRead:
    case kActionPopupTextRead:
      return FirstHotspotRead(state, record, sig);
    case kActionButtonTextRead:
      if (sig == CDBUTTON) {
        // A button's label is every byte after the 16-byte head; no length word is used.
        size_t text = record.length > kButtonText ? record.length - kButtonText : 0;
        const char *label = record.Part(kButtonText, &text);
        ToArea0(session, label, text);
      }
      return kOk;
    case kActionTargetFrameRead:
      if (sig == CDTARGETFRAME && state->targetFound == 0) {
        state->targetFound = 1;
        size_t text = record.Word(4);
        const char *target = record.Part(kFrameText, &text);
        ToArea(session->textArea1, target, strnlen(target, text));
      }
      return kOk;
    case kActionDataPartText1:
    case kActionDataPartText3: {
      // Action text 1 reads a common action text owned by a common event; text 3 reads an action
      // text owned by an event. In both, the code length is the word at 6 and the code starts at
      // 18.
      const uint16_t wanted = state->action == kActionDataPartText1 ? CDCOMMONACTIONTEXT : CDACTIONTEXT;
      const uint16_t owner = state->action == kActionDataPartText1 ? CDCOMMONEVENT : CDEVENT;
      if (sig == wanted && record.Word(4) == owner && state->targetFound == 0) {
        state->targetFound = 1;
        size_t text = record.Word(6);
        const char *code = record.Part(kDataPartText, &text);
        ToArea0(session, code, text);
      }
      return kOk;
    }
    case kActionDataPartText2:
    case kActionDataPartText4:
      return kOk;
    case kActionFileDateRead:
    case kActionFileSizeRead:
    case kActionFileSize2Read:
      return FileAttachmentRead(state, record, sig);

    case kActionPopupTextWrite: {
      if (!IsHotspotBegin(sig) || (record.Word(HB::kType) != 1 && record.Word(HB::kType) != 22) ||
          (record.Long(HB::kFlags) & kFormulaFlag) != 0 || record.length < HB::kData) {
        return kOk;
      }
      const size_t text = GivenTextLength(state->text1, state->word2);
      // The popup text is written in place only when the record is exactly HB::kData plus the new
      // text, meaning the new text fills the old data size.
      return HotspotDataWrite(state, record, state->text1, text, record.length == text + HB::kData, out);
    }
    case kActionSectionTitleWrite: {
      if (sig != CDBAR) return kOk;
      const size_t at = BarTitleAt(record);
      const size_t text = GivenTextLength(state->text1, state->word2);
      // The title is written with one tail byte after it, and the length word is padded.
      return Rebuild(state, record, at, state->text1, text, 1, static_cast<uint16_t>(PaddedRecordLength(at + text + 1)),
                     out);
    }
    case kActionAnchorTextWrite: {
      // Only the first anchor record is rewritten. Its length word at 4 receives the text length,
      // which does not count the tail byte.
      if (sig != CDANCHOR || state->targetFound != 0) return kOk;
      state->targetFound = 1;
      const size_t text = state->text1 != nullptr ? std::strlen(state->text1) : 0;
      char *built = nullptr;
      Status status = Rebuild(state, record, kAnchorText, state->text1, text, 1,
                              static_cast<uint16_t>(PaddedRecordLength(kAnchorText + text)), out, &built);
      if (status == kOk) WriteU16(built, 4, static_cast<uint16_t>(text));
      return status;
    }
    case kActionHotspotBorderWrite: {
      char *own = Writable(state, record.data);
      // The border is changed only in place, on the cached node. A hotspot begin that is not the
      // cached node's is left as it is.
      if (!IsHotspotBegin(sig) || own == nullptr || !record.Holds(HB::kFlags, 4)) return kOk;
      uint32_t flags = ReadU32(own, HB::kFlags);
      flags = state->word2 == 0 ? (flags | kNoBorder) : (flags & ~kNoBorder);
      WriteU32(own, HB::kFlags, flags);
      MarkModified(state);
      return kOk;
    }
    case kActionActionFormulaWrite: {
      if (!IsHotspotBegin(sig) || state->targetFound != 0 || record.length < HB::kData) return kOk;
      if (record.Word(HB::kType) != 3 && (record.Long(HB::kFlags) & kFormulaFlag) == 0) return kOk;
      state->targetFound = 1;
      // The formula comes from text area 0, where the formula read put it. It is written only into
      // the first hotspot that is type 3 or carries kFormulaFlag, and in place only when the old
      // data length matches.
      const size_t formula = std::min<size_t>(session->textArea0Length, kTextArea0Size);
      return HotspotDataWrite(state, record, session->textArea0, formula,
                              record.Word(HB::kDataLength) == formula && record.Holds(HB::kData, formula), out);
    }
    case kActionButtonTextWrite: {
      if (sig != CDBUTTON) return kOk;
      // A button is always rebuilt: the 16-byte head followed by the new label, with no tail byte.
      const size_t text = GivenTextLength(state->text1, state->word2);
      return Rebuild(state, record, kButtonText, state->text1, text, 0, static_cast<uint16_t>(kButtonText + text), out);
    }
    case kActionTargetFrameWrite:
      return TargetFrameWrite(state, record, sig, out);
    case kActionLinkURLWrite:
      return LinkURLWrite(state, record, sig, out);
    case kActionLinkDataWrite:
      return DocLinkRewrite(state, record, signature, out);
    default:
      *handled = false;
      return kOk;
  }
}

}  // namespace corvel
