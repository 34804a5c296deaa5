// The records and helpers the link, hotspot, layer and picture generators
// share.
#include "generate/link_records.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "corvel/apply_properties.h"
#include "corvel/bytes.h"
#include "corvel/chunk_process.h"
#include "corvel/link_generators.h"
#include "corvel/messages.h"
#include "corvel/note_links.h"
#include "corvel/property_string.h"
#include "corvel/record_primitives.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "foundation/format_text.h"

namespace corvel {

namespace {

// Flag OR-ed into a hotspot begin once its data is signed. The IDNAME fixed part is 26 bytes, and
// its six length words lie at offsets 4, 6, …, 14.
constexpr uint32_t kHotspotSigned = 0x10000;
constexpr size_t kIdNameSize = 26;
constexpr size_t kIdNameLengths = 4;  // six WORDs: ID, Class, Style, Title, Other, Name

}  // namespace

// Exactly 16 characters: the first 8 give `high`, the last 8 give `low`. For "0000000100000002",
// high is 1 and low is 2. On failure the replica is left zero.
bool ReplicaFromHex(const char *text, NotesReplicaId *replica) {
  *replica = NotesReplicaId{};
  if (text == nullptr || std::strlen(text) != 16) return false;
  replica->low = LeadingHex(text + 8, 8);
  replica->high = LeadingHex(text, 8);
  return true;
}

// Exactly 32 characters are required; any other length, or null, leaves the UNID zero and returns
// false.
bool UnidFromHex(const char *text, NotesUnid *unid) {
  *unid = NotesUnid{};
  if (text == nullptr || std::strlen(text) != 32) return false;
  *unid = UnidOfDigits(text);
  return true;
}

// At least 4 bytes, so the signature and length words fit even when `fixedSize` is smaller. The
// length word stays zero until Write.
RecordBlock::RecordBlock(uint16_t signature, size_t fixedSize) : bytes_(std::max<size_t>(fixedSize, 4), 0) {
  WriteU16(bytes_.data(), 0, signature);
}

// Returns before reading `bytes` when `length` is 0, so a null pointer with zero length appends
// nothing.
void RecordBlock::Append(const void *bytes, size_t length) {
  if (length == 0) return;
  const uint8_t *from = static_cast<const uint8_t *>(bytes);
  bytes_.insert(bytes_.end(), from, from + length);
}

// A null text is skipped, but the NUL is still appended when `withNul` is set.
void RecordBlock::AppendText(const char *text, size_t length, bool withNul) {
  if (text != nullptr) Append(text, length);
  if (withNul) bytes_.push_back(0);
}

// Works on a copy, so the block is unchanged and can be written again. The length word holds the
// exact size, before padding. Example: a 27-byte block is stored with length 27 and handed over as
// 28 bytes.
ZarnoStatus RecordBlock::Write(WriterContext *writer, uint16_t signature, bool pad) const {
  if (TooLong()) return kStatusBadDefinition;
  std::vector<uint8_t> bytes(bytes_);
  const size_t exact = bytes.size();
  WriteU16(bytes.data(), 2, static_cast<uint16_t>(exact));
  if (pad && (exact & 1) != 0) bytes.push_back(0);
  return CopyCDUpdated(bytes.data(), signature, static_cast<uint32_t>(bytes.size()), writer);
}

// Layout: fixed part, data, `extraZeros`, then the optional signature. Only `data` is signed, not
// the extra zeros. A `dataLengthValue` of 0xFFFF means the data length is used instead, capped at
// 0xFFFF.
RecordBlock BuildHotspotBegin(uint16_t recordSignature, uint16_t type, uint32_t flags, const void *data,
                              size_t dataLength, bool sign, size_t extraZeros, uint16_t dataLengthValue) {
  using L = CDHotspotBeginLayout;
  RecordBlock record(recordSignature, L::kSize);
  record.Append(data, dataLength);
  record.AppendZeros(extraZeros);
  if (sign && dataLength > 0) {
    NotesHandle handle = 0;
    uint32_t signatureLength = 0;
    if (NotesSignData(data, static_cast<uint32_t>(dataLength), nullptr, 0, &handle, &signatureLength) == 0) {
      if (const void *bytes = NotesLockMemory(handle)) {
        uint8_t lengthWord[2];
        // The signature length is cut to 16 bits in its length word, but all `signatureLength`
        // bytes are appended.
        WriteU16(lengthWord, 0, static_cast<uint16_t>(signatureLength));
        record.Append(lengthWord, sizeof lengthWord);
        record.Append(bytes, signatureLength);
        flags |= kHotspotSigned;
        NotesUnlockMemory(handle);
      }
      // Freed whether or not locking succeeded; the handle is unlocked only after a successful
      // lock.
      NotesFreeMemory(handle);
    }
  }
  WriteU16(record.data(), L::kType, type);
  WriteU32(record.data(), L::kFlags, flags);
  WriteU16(record.data(), L::kDataLength,
           dataLengthValue != 0xFFFF ? dataLengthValue : static_cast<uint16_t>(std::min<size_t>(dataLength, 0xFFFF)));
  return record;
}

ZarnoStatus WriteHotspotBegin(ChunkProcessState *state, uint16_t recordSignature, uint16_t writeSignature,
                              uint16_t type, uint32_t flags, const void *data, size_t dataLength, bool sign,
                              size_t extraZeros, uint16_t dataLengthValue) {
  return BuildHotspotBegin(recordSignature, type, flags, data, dataLength, sign, extraZeros, dataLengthValue)
      .Write(&state->writer, writeSignature);
}

// Byte-form end record: the low byte of the signature, then the length 2.
ZarnoStatus WriteHotspotEnd(ChunkProcessState *state, uint16_t signature) {
  const uint8_t end[2] = {static_cast<uint8_t>(signature), 2};
  return CopyCDUpdated(end, signature, sizeof end, &state->writer);
}

ZarnoStatus WriteLinkBegin(ChunkProcessState *state) {
  constexpr size_t kSize = 12;
  uint8_t record[kSize] = {};
  WriteU16(record, 0, CDLINKBEGIN);
  WriteU16(record, 2, kSize);
  WriteU16(record, 4, 32);
  WriteU32(record, 6, 8);
  return CopyCDUpdated(record, CDLINKBEGIN, sizeof record, &state->writer);
}

// Variable parts follow in this order: server hint, file hint, note link (only when the pointer is
// non-null), trailing text. Each stored length is cut to 16 bits; the note link has no length
// field.
RecordBlock BuildResource(const ResourceFields &fields) {
  using L = CDResourceLayout;
  RecordBlock record(fields.signature, L::kSize);
  record.Append(fields.serverHint.data(), fields.serverHint.size());
  record.Append(fields.fileHint.data(), fields.fileHint.size());
  record.Append(fields.noteLink, fields.noteLink != nullptr ? fields.noteLinkSize : 0);
  record.Append(fields.trailing.data(), fields.trailing.size());
  WriteU32(record.data(), L::kFlags, fields.flags);
  WriteU16(record.data(), L::kType, fields.type);
  WriteU16(record.data(), L::kClass, fields.resourceClass);
  WriteU16(record.data(), L::kFirstLength, static_cast<uint16_t>(fields.trailing.size()));
  WriteU16(record.data(), L::kServerHintLength, static_cast<uint16_t>(fields.serverHint.size()));
  WriteU16(record.data(), L::kFileHintLength, static_cast<uint16_t>(fields.fileHint.size()));
  return record;
}

ZarnoStatus WriteResource(ChunkProcessState *state, const ResourceFields &fields) {
  return BuildResource(fields).Write(&state->writer, fields.signature);
}

// The size is checked before the CDBEGIN, so a resource that is too long writes nothing at all.
// The resource is written under the signature held in its own first word.
ZarnoStatus WriteLinkOpening(ChunkProcessState *state, const RecordBlock &resource) {
  if (resource.TooLong()) return kStatusBadDefinition;
  ZarnoStatus status = GenerateCDBegin(CDHOTSPOTBEGIN, 0, &state->writer);
  if (status == kOk) status = WriteLinkBegin(state);
  if (status == kOk) status = resource.Write(&state->writer, ReadU16(resource.data(), 0));
  return status;
}

// `link` must hold kNoteLinkSize bytes: the replica, low word first, then the view UNID and the
// note UNID as four 32-bit words each.
void BuildNoteLink(const NotesReplicaId &replica, const NotesUnid &view, const NotesUnid &note, uint8_t *link) {
  WriteU32(link, 0, replica.low);
  WriteU32(link, 4, replica.high);
  const uint32_t words[8] = {view.fileLow, view.fileHigh, view.noteLow, view.noteHigh,
                             note.fileLow, note.fileHigh, note.noteLow, note.noteHigh};
  for (size_t i = 0; i < 8; ++i) WriteU32(link, 8 + 4 * i, words[i]);
}

// The value is taken from a zero-filled kPropertyValueSize buffer up to its first NUL. When the
// key is absent, `value` is left as it was.
bool PropertyValue(const char *properties, const char *key, std::string *value) {
  std::vector<char> buffer(kPropertyValueSize, 0);
  if (ExtractProperty(properties, key, buffer.data(), buffer.size()) == 0) return false;
  value->assign(buffer.data());
  return true;
}

// A key that is present with an empty value gives the empty string, not `fallback`.
std::string PropertyOr(const char *properties, const char *key, const char *fallback) {
  std::string value;
  return PropertyValue(properties, key, &value) ? value : std::string(fallback);
}

bool Equals(const std::string &value, const char *word) { return strcasecmp(value.c_str(), word) == 0; }

bool StartsWith(const std::string &value, const char *prefix) {
  return strncasecmp(value.c_str(), prefix, std::strlen(prefix)) == 0;
}

// Substring at any position. A null or empty `text` gives false; an empty `word` matches any
// non-empty text.
bool ContainsWord(const char *text, const char *word) {
  if (text == nullptr) return false;
  const size_t length = std::strlen(word);
  for (const char *at = text; *at != '\0'; ++at) {
    if (strncasecmp(at, word, length) == 0) return true;
  }
  return false;
}

SessionData *GeneratorWorkArea(const ChunkProcessState *state) {
  return state != nullptr && state->session != nullptr ? state->session->data : nullptr;
}

// The chunk's item takes precedence; the writer's item is used only when the chunk has none.
ZarnoRTItem *GeneratorItem(const ChunkProcessState *state) {
  if (state == nullptr) return nullptr;
  if (state->chunk != nullptr && state->chunk->item != nullptr) return state->chunk->item;
  return state->writer.item;
}

void DefaultTextHeader(const ChunkProcessState *state, uint8_t *header) {
  ZarnoRTItem *item = GeneratorItem(state);
  if (item != nullptr && item->context != nullptr) {
    std::memcpy(header, item->context->defaultTextRecord, CDTextLayout::kSize);
  } else {
    // Declared at full header size, so any bytes past the listed ones are zero and the whole
    // header is set.
    const uint8_t fallback[CDTextLayout::kSize] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
    std::memcpy(header, fallback, sizeof fallback);
  }
}

// The colour and effects left in the session are what WriteLinkText reads later, so this must run
// first for the text to get its colour. The font parse status is not checked.
void LinkTextHeader(ChunkProcessState *state, const char *font, uint8_t *header) {
  ZarnoRTItem *item = GeneratorItem(state);
  DefaultTextHeader(state, header);
  SessionData *data = GeneratorWorkArea(state);
  if (font != nullptr && font[0] != '\0') {
    ParseFontString(font, nullptr, item, state->fontValues, state->fontFlags);
  }
  uint32_t rgb = 0;
  uint16_t effects = 0;
  ApplyFontOverride(header + CDTextLayout::kFontId, &rgb, &effects, &state->fontValues[0], &state->fontFlags[0]);
  if (data != nullptr) {
    data->overrideColor = rgb;
    data->textEffects = effects;
  }
}

// Length is checked before any write. An RGB of 0 writes bare text; otherwise the text is written
// inside a CDTEXT bracket with a CDTEXTCOLOR record, each step only after the one before succeeds.
// A null text is written as empty.
ZarnoStatus WriteLinkText(ChunkProcessState *state, const char *text, size_t length, const uint8_t *header) {
  if (length > kMaxTextRecordText) return kStatusBadDefinition;
  SessionData *data = GeneratorWorkArea(state);
  const uint32_t rgb = data != nullptr ? data->overrideColor : 0;
  const uint16_t effects = data != nullptr ? data->textEffects : 0;
  if (rgb == 0) return GenerateCDText(text != nullptr ? text : "", static_cast<uint32_t>(length), header, &state->writer);
  ZarnoStatus status = GenerateCDBegin(CDTEXT, 0, &state->writer);
  if (status == kOk) {
    status = GenerateCDText(text != nullptr ? text : "", static_cast<uint32_t>(length), header, &state->writer);
  }
  if (status == kOk) status = GenerateCDColorValue(CDTEXTCOLOR, rgb, effects, &state->writer);
  if (status == kOk) status = GenerateCDEnd(CDTEXT, 0, &state->writer);
  return status;
}

// Only the first "%s" is replaced; other % sequences pass through unchanged. "Cannot open %s" with
// "a.gif" gives "Cannot open a.gif"; a null argument gives "Cannot open ".
void ShowGeneratorMessage(const char *format, const char *argument) {
  if (MessagesSuppressed()) return;
  std::string text(format);
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, argument != nullptr ? argument : "");
  ShowUserMessage(text.c_str());
}

ZarnoStatus WriteIdNameFromProperties(ChunkProcessState *state, const char *prefix, const char *properties,
                                      bool *written) {
  if (written != nullptr) *written = false;
  // Room for the fixed part plus the whole property string, capped at the record limit. The buffer
  // has one zero byte more than `capacity`.
  const size_t capacity = std::min<size_t>(kIdNameSize + (properties != nullptr ? std::strlen(properties) : 0),
                                           kMaxRecordLength);
  std::vector<uint8_t> record(capacity + 1, 0);
  WriteU16(record.data(), 0, CDIDNAME);
  WriteU16(record.data(), 2, static_cast<uint16_t>(kIdNameSize));
  if (ApplyPropertiesToIDNAMERecord(state->session, record.data(), capacity, nullptr, prefix, properties, nullptr) ==
      0) {
    // A zero result writes nothing, returns kOk and leaves `*written` false.
    return kOk;
  }
  // The record's length is read back from its own length word, as set by
  // ApplyPropertiesToIDNAMERecord, then padded for the copy.
  const size_t length = ReadU16(record.data(), 2);
  if (written != nullptr) *written = true;
  return CopyCDUpdated(record.data(), CDIDNAME, static_cast<uint32_t>(PaddedRecordLength(length)), &state->writer);
}

// `texts` must hold six strings. They are appended in order, with no NULs between them, after the
// 26-byte fixed part.
RecordBlock IdNameRecord(const std::string texts[6]) {
  RecordBlock record(CDIDNAME, kIdNameSize);
  for (size_t i = 0; i < 6; ++i) {
    // A text past the record limit leaves the record too long (its length
    // word is never written cut).
    WriteU16(record.data(), kIdNameLengths + 2 * i, static_cast<uint16_t>(std::min<size_t>(texts[i].size(), 0xFFFF)));
    record.Append(texts[i].data(), texts[i].size());
  }
  return record;
}

ZarnoStatus WriteIdName(ChunkProcessState *state, const std::string texts[6]) {
  // Written with the default pad byte; nothing is written when a text made the record too long.
  return IdNameRecord(texts).Write(&state->writer, CDIDNAME);
}

}  // namespace corvel
