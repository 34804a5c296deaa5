// Record primitives: text, begin, end, colour and cell-flag records, and the
// replay of text envelopes.
#include "corvel/record_primitives.h"

#include <cstring>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/chunk_process.h"
#include "corvel/cd_records.h"
#include "corvel/memory_tracker.h"

namespace corvel {
namespace {

// Used by GenerateCDText only when no template header is given; it fills just the font-ID field of
// the new text record.
constexpr uint8_t kDefaultFontId[FontIdLayout::kSize] = {1, 0, 0, 10};
constexpr uint16_t kCellFlagWordCount = 2;
constexpr uint16_t kCellFlagElementType = 131;

// Builds a fixed-size bracket record: a one-byte signature, a one-byte length equal to the record
// size, then the version and the signature of the record kind being bracketed. Every other byte
// stays zero.
ZarnoStatus WriteBracket(uint8_t signature, uint16_t bracketedSignature, uint16_t version, WriterContext *writer) {
  uint8_t record[CDBeginEndLayout::kSize] = {};
  WriteU8(record, 0, signature);
  WriteU8(record, 1, static_cast<uint8_t>(CDBeginEndLayout::kSize));
  WriteU16(record, CDBeginEndLayout::kVersion, version);
  WriteU16(record, CDBeginEndLayout::kBracketedSignature, bracketedSignature);
  return CopyCDUpdated(record, signature, sizeof record, writer);
}

// Re-emits a stored record unchanged, with its own signature and length.
ZarnoStatus CopyNode(const CDRecordNode *node, WriterContext *writer) {
  return CopyCDUpdated(node->data, node->signature, node->length, writer);
}

// The records of an envelope before its old text: copied up to the first
// CDTEXT or CDEND. *stop receives the node the walk stopped at.
ZarnoStatus CopyLeadingRecords(CDRecordNode *start, WriterContext *writer, CDRecordNode **stop, bool *sawBegin) {
  *sawBegin = false;
  CDRecordNode *node = start;
  for (; node != nullptr && node->signature != CDEND && node->signature != CDTEXT; node = node->next) {
    if (ZarnoStatus status = CopyNode(node, writer)) return status;
    // The flag is set only after the copy succeeds; on a failing copy the function returns at once
    // and *stop is left as the caller set it.
    if (node->signature == CDBEGIN) *sawBegin = true;
  }
  *stop = node;
  return kOk;
}

}  // namespace

// Replays an envelope with its text replaced. The leading records are copied, then one new CDTEXT
// is built from text, and then the rest of the envelope through its CDEND. Example: BEGIN, A,
// TEXT, TEXT, B, END becomes BEGIN, A, new TEXT, B, END. A null envelopeStart writes only the new
// text record.
ZarnoStatus WriteTextEnvelopeData(CDRecordNode *envelopeStart, const char *text, uint32_t length,
                                  const void *templateHeader, WriterContext *writer) {
  CDRecordNode *stop = nullptr;
  bool sawBegin = false;
  if (ZarnoStatus status = CopyLeadingRecords(envelopeStart, writer, &stop, &sawBegin)) return status;
  if (ZarnoStatus status = GenerateCDText(text, length, templateHeader, writer)) return status;
  // Only a bracketed envelope has a known end, so records after the old text are copied only when
  // a CDBEGIN was seen.
  if (envelopeStart == nullptr || !sawBegin) return kOk;
  for (CDRecordNode *node = stop; node != nullptr; node = node->next) {
    // Old text records are skipped because the freshly generated one stands in for them.
    if (node->signature == CDTEXT) continue;
    if (ZarnoStatus status = CopyNode(node, writer)) return status;
    // The CDEND is copied and then ends the walk, so records after the envelope are not pulled in.
    if (node->signature == CDEND) break;
  }
  return kOk;
}

ZarnoStatus WriteTextEnvelope(CDRecordNode *envelopeStart, WriterContext *writer) {
  if (envelopeStart == nullptr) return kOk;
  CDRecordNode *stop = nullptr;
  bool sawBegin = false;
  if (ZarnoStatus status = CopyLeadingRecords(envelopeStart, writer, &stop, &sawBegin)) return status;
  // Without a CDBEGIN the envelope ends with its run of text records (or the
  // stray CDEND the walk stopped at).
  for (CDRecordNode *node = stop; node != nullptr; node = node->next) {
    // Example without a CDBEGIN: from A, TEXT, TEXT, B the leading walk copies A and stops at the
    // first TEXT. This loop copies both TEXT records and stops before B.
    if (!sawBegin && node != stop && node->signature != CDTEXT) break;
    if (ZarnoStatus status = CopyNode(node, writer)) return status;
    if (node->signature == CDEND) break;
  }
  return kOk;
}

}  // namespace corvel

using namespace corvel;

ZarnoStatus GenerateTextEnvelopeData(const char *text, uint16_t length, const void *templateHeader,
                                     ChunkProcessState *state) {
  // The envelope and the writer both come from the state, so a null state is rejected before
  // either is read.
  if (state == nullptr) return kStatusArgument;
  return WriteTextEnvelopeData(state->envelopeStart, text, length, templateHeader, &state->writer);
}

ZarnoStatus GenerateTextEnvelope(CDRecordNode *, ChunkProcessState *state) {
  if (state == nullptr) return kStatusArgument;
  // The envelope replayed is always state->envelopeStart, whatever node is passed.
  return WriteTextEnvelope(state->envelopeStart, &state->writer);
}

ZarnoStatus GenerateCDText(const char *text, uint32_t length, const void *templateHeader, WriterContext *writer) {
  if (writer == nullptr) return kStatusArgument;
  // An empty text with a null pointer is accepted and yields a record holding only the header.
  if (length > kMaxTextRecordText || (length > 0 && text == nullptr)) return kStatusArgument;
  // Example: with length 5 the record is CDTextLayout::kText + 5 bytes.
  const uint32_t recordLength = static_cast<uint32_t>(CDTextLayout::kText) + length;
  TrackedBlock *block = ZARNO_ALLOCATE_BLOCK(writer->session, recordLength, 0);
  if (block == nullptr || block->data == nullptr) return kStatusNoMemory;
  char *record = static_cast<char *>(block->data);
  if (templateHeader != nullptr) {
    // The template's whole header is taken over, but its first four bytes are overwritten just
    // below with the new signature and length.
    std::memcpy(record, templateHeader, CDTextLayout::kText);
  } else {
    std::memcpy(record + CDTextLayout::kFontId, kDefaultFontId, sizeof kDefaultFontId);
  }
  WriteU16(record, 0, CDTEXT);
  // The length field is 16 bits wide, so the 32-bit record length is narrowed here.
  WriteU16(record, 2, static_cast<uint16_t>(recordLength));
  if (length > 0) std::memcpy(record + CDTextLayout::kText, text, length);
  const ZarnoStatus status = CopyCDUpdated(record, CDTEXT, recordLength, writer);
  // The block is released whatever CopyCDUpdated returned, and that status is passed back.
  ZarnoDeallocateBlock(writer->session, block);
  return status;
}

ZarnoStatus GenerateCDBegin(uint16_t bracketedSignature, uint16_t version, WriterContext *writer) {
  // Begin and end records share WriteBracket, and only the low byte of the signature is stored.
  return WriteBracket(static_cast<uint8_t>(CDBEGIN), bracketedSignature, version, writer);
}

ZarnoStatus GenerateCDEnd(uint16_t bracketedSignature, uint16_t version, WriterContext *writer) {
  return WriteBracket(static_cast<uint8_t>(CDEND), bracketedSignature, version, writer);
}

// Writes an RGB colour record. kColorFlagRGB is always added to flags, and the colour is read as
// 0x00BBGGRR. For example, 0x123456 gives red 0x56, green 0x34 and blue 0x12; the top byte is
// ignored.
ZarnoStatus GenerateCDColorValue(uint16_t signature, uint32_t color, uint16_t flags, WriterContext *writer) {
  uint8_t record[CDColorLayout::kSize] = {};
  const uint8_t byteSignature = static_cast<uint8_t>(signature & 0xFF);
  WriteU8(record, 0, byteSignature);
  WriteU8(record, 1, static_cast<uint8_t>(CDColorLayout::kSize));
  WriteU16(record, CDColorLayout::kFlags, static_cast<uint16_t>(flags | kColorFlagRGB));
  WriteU8(record, CDColorLayout::kRed, static_cast<uint8_t>(color));
  WriteU8(record, CDColorLayout::kGreen, static_cast<uint8_t>(color >> 8));
  WriteU8(record, CDColorLayout::kBlue, static_cast<uint8_t>(color >> 16));
  return CopyCDUpdated(record, byteSignature, sizeof record, writer);
}

// Writes two 32-bit flag words under a fixed count of 2 and a fixed element type. As with colours,
// only the low byte of signature is kept.
ZarnoStatus GenerateTableCellData(uint16_t signature, uint32_t firstFlags, uint32_t secondFlags,
                                  WriterContext *writer) {
  uint8_t record[CDFlagWordsLayout::kSize] = {};
  const uint8_t byteSignature = static_cast<uint8_t>(signature & 0xFF);
  WriteU8(record, 0, byteSignature);
  WriteU8(record, 1, static_cast<uint8_t>(CDFlagWordsLayout::kSize));
  WriteU16(record, CDFlagWordsLayout::kCount, kCellFlagWordCount);
  WriteU16(record, CDFlagWordsLayout::kElementType, kCellFlagElementType);
  WriteU32(record, CDFlagWordsLayout::kFirstFlags, firstFlags);
  WriteU32(record, CDFlagWordsLayout::kSecondFlags, secondFlags);
  return CopyCDUpdated(record, byteSignature, sizeof record, writer);
}
