// What the link, hotspot, layer and picture generators share: a record block
// sized from its texts, the hotspot begin and resource records, note links,
// property values and the text header of visible link text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corvel/cd_records.h"
#include "corvel/font_string.h"
#include "corvel/record_writer.h"
#include "corvel/status.h"
#include "notes_standin.h"

struct ChunkProcessState;
struct SessionData;
class ZarnoRTItem;

namespace corvel {

constexpr size_t kNoteLinkSize = 40;  // replica id, view UNID, note UNID
constexpr size_t kPropertyValueSize = 4096;

// One record under construction: a word-form header (signature, length)
// followed by a zero-filled fixed part, then whatever is appended. The length
// word is set from the block's size when it is written.
class RecordBlock {
 public:
  RecordBlock(uint16_t signature, size_t fixedSize);
  uint8_t *data() { return bytes_.data(); }
  const uint8_t *data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  void Append(const void *bytes, size_t length);
  void AppendText(const char *text, size_t length, bool withNul);
  void AppendZeros(size_t count) { bytes_.resize(bytes_.size() + count, 0); }
  // More than a record can hold.
  bool TooLong() const { return bytes_.size() > kMaxRecordLength; }
  // Sets the length word to the exact size and hands the record to the writer
  // under `signature`, with its pad byte when `pad` and the size is odd.
  // 1028 when the record is too long (nothing written).
  ZarnoStatus Write(WriterContext *writer, uint16_t signature, bool pad = true) const;

 private:
  std::vector<uint8_t> bytes_;
};

// A hotspot begin record: signature, length, type, flags, data length, data.
// With `sign` the data is signed by the platform: the signature's length word
// and bytes follow the data and flag 0x10000 is set (a failing signature
// leaves the record unsigned). `extraZeros` zero bytes follow the data
// without being counted in the data length. Build makes the record (check
// TooLong before writing it); Write builds and writes it.
RecordBlock BuildHotspotBegin(uint16_t recordSignature, uint16_t type, uint32_t flags, const void *data,
                              size_t dataLength, bool sign, size_t extraZeros = 0, uint16_t dataLengthValue = 0xFFFF);
ZarnoStatus WriteHotspotBegin(ChunkProcessState *state, uint16_t recordSignature, uint16_t writeSignature,
                              uint16_t type, uint32_t flags, const void *data, size_t dataLength, bool sign,
                              size_t extraZeros = 0, uint16_t dataLengthValue = 0xFFFF);
ZarnoStatus WriteHotspotEnd(ChunkProcessState *state, uint16_t signature);
// CDLINKBEGIN: type 32, flags 8.
ZarnoStatus WriteLinkBegin(ChunkProcessState *state);

// A resource-layout record: fixed part, server hint, file hint, optional note
// link and trailing text (no NULs). The length field is the exact size.
struct ResourceFields {
  uint16_t signature = CDRESOURCE;
  uint32_t flags = 0;
  uint16_t type = 0;
  uint16_t resourceClass = 0;
  std::string serverHint;
  std::string fileHint;
  const uint8_t *noteLink = nullptr;  // kNoteLinkSize bytes, or a replica id alone
  size_t noteLinkSize = 0;
  std::string trailing;
};
RecordBlock BuildResource(const ResourceFields &fields);
ZarnoStatus WriteResource(ChunkProcessState *state, const ResourceFields &fields);

// The opening every link hotspot shares: a CDBEGIN of the hotspot, the link
// begin and the resource record, each written only when the one before was
// (1028, nothing written, when the resource is too long).
ZarnoStatus WriteLinkOpening(ChunkProcessState *state, const RecordBlock &resource);

// Note link bytes of a replica id, a view UNID and a note UNID.
void BuildNoteLink(const NotesReplicaId &replica, const NotesUnid &view, const NotesUnid &note, uint8_t *link);

// A property value: true with the value when the key is present.
bool PropertyValue(const char *properties, const char *key, std::string *value);
std::string PropertyOr(const char *properties, const char *key, const char *fallback = "");
bool Equals(const std::string &value, const char *word);       // case-insensitive
bool StartsWith(const std::string &value, const char *prefix); // case-insensitive
bool ContainsWord(const char *text, const char *word);         // case-insensitive, anywhere

SessionData *GeneratorWorkArea(const ChunkProcessState *state);
ZarnoRTItem *GeneratorItem(const ChunkProcessState *state);
// The item's default text header (or face 1, 10 point) with `font` parsed into
// the state's override pair and applied; the RGB and effects go to the
// session. A NULL or empty font applies the state's current pair instead.
void LinkTextHeader(ChunkProcessState *state, const char *font, uint8_t *header);
// The item's default text header (or face 1, 10 point) into `header`.
void DefaultTextHeader(const ChunkProcessState *state, uint8_t *header);
// Text in that header, bracketed with a colour record when the font gave one.
ZarnoStatus WriteLinkText(ChunkProcessState *state, const char *text, size_t length, const uint8_t *header);

// A generator's message to the user, unless messages are suppressed.
void ShowGeneratorMessage(const char *format, const char *argument);

// A 26-byte IDNAME record filled from the property string with a key prefix;
// written when the property string gave anything.
ZarnoStatus WriteIdNameFromProperties(ChunkProcessState *state, const char *prefix, const char *properties,
                                      bool *written);
// An IDNAME record from the six texts (ID, Class, Style, Title, Other, Name).
RecordBlock IdNameRecord(const std::string texts[6]);
ZarnoStatus WriteIdName(ChunkProcessState *state, const std::string texts[6]);

}  // namespace corvel
