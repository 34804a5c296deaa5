// Base64 streams: one encoder over picture segments, attachment pieces and
// memory buffers, and the decoder.
#include "corvel/base64.h"

#include <cstring>

#include "corvel/attachments.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"

namespace corvel {
namespace {

// The index of a character here is its 6-bit value, and cvt_ascii below maps each character back
// to that index.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint16_t kImageHeader = 0x7D;
constexpr uint16_t kImageSegment = 0x7C;
// CDIMAGESEGMENT: WORD signature, DWORD length, WORD data size at 6, WORD
// segment size at 8, data from 10.
constexpr uint32_t kSegmentDataSize = 6;
// Picture bytes of a segment start at this offset; GetNextImageChar moves any smaller position up
// to it.
constexpr uint32_t kSegmentData = 10;

// The encoder: 6-bit groups into lines of 76, each line written out with its
// line end. Writes into a buffer of known capacity, or to a file, or only
// counts. A buffer that is too small stops the output and marks overflow.
class Base64Encoder {
 public:
  // The form is chosen by the arguments: a file writes there, a null output only counts, and
  // otherwise the text goes into `output`. Emptying the buffer first means an encoder that writes
  // nothing still leaves a terminated string.
  Base64Encoder(char *output, size_t capacity, FILE *file, bool lfOnly, bool lineEnds)
      : output_(output), capacity_(capacity), file_(file), lfOnly_(lfOnly), lineEnds_(lineEnds) {
    if (output_ != nullptr && capacity_ > 0) output_[0] = '\0';
  }

  void Byte(uint8_t byte) {
    // The accumulator is never masked: older bits shift out of the 32-bit word, and only the low
    // `waiting_` bits, fewer than 14 after this line, are still to be written.
    accumulator_ = (accumulator_ << 8) | byte;
    waiting_ += 8;
    while (waiting_ >= 6) {
      waiting_ -= 6;
      Character(kAlphabet[(accumulator_ >> waiting_) & 0x3F]);
    }
  }

  // The last group padded with zero bits, its "=" or "==", the last line.
  void Finish() {
    // Two bits left means one trailing byte, and four bits left means two. For example, the single
    // byte 0x4D gives 19 ('T') in the loop above, leaving bits 01; shifted by 4 they give 16
    // ('Q'), so the output is "TQ==".
    if (waiting_ == 2) {
      Character(kAlphabet[(accumulator_ << 4) & 0x3F]);
      Character('=');
      Character('=');
    } else if (waiting_ == 4) {
      Character(kAlphabet[(accumulator_ << 2) & 0x3F]);
      Character('=');
    }
    // With `waiting_` cleared, a second Finish writes no more padding; it only flushes a partial
    // line.
    waiting_ = 0;
    if (lineLength_ > 0) FlushLine();
  }

  bool overflow() const { return overflow_; }
  bool failed() const { return failed_; }
  // Characters written: in file form the base64 characters alone.
  size_t length() const { return file_ != nullptr ? characters_ : written_; }

 private:
  void Character(char character) {
    line_[lineLength_++] = character;
    if (lineLength_ == kBase64LineLength) FlushLine();
  }

  void FlushLine() {
    // `characters_` counts base64 characters without line ends, which is what length() reports in
    // file form.
    characters_ += lineLength_;
    Put(line_, lineLength_);
    if (lineEnds_) Put(lfOnly_ ? "\n" : "\r\n", lfOnly_ ? 1 : 2);
    lineLength_ = 0;
  }

  void Put(const char *text, size_t length) {
    if (file_ != nullptr) {
      if (std::fwrite(text, 1, length, file_) != length) failed_ = true;
      written_ += length;
      return;
    }
    if (output_ == nullptr) {
      written_ += length;
      return;
    }
    // The buffer must keep room for its terminator. With capacity 78, a 76-character line and
    // "\r\n" give 76+2 >= 78, so the line is refused. After the first refusal every later Put is
    // refused as well, so the text never has a gap.
    if (overflow_ || written_ + length >= capacity_) {
      overflow_ = true;
      return;
    }
    std::memcpy(output_ + written_, text, length);
    written_ += length;
    output_[written_] = '\0';
  }

  char *output_;
  size_t capacity_;
  FILE *file_;
  bool lfOnly_;
  bool lineEnds_;
  uint32_t accumulator_ = 0;
  // The number of accumulator bits not yet written, from 0 to 5 between calls.
  int waiting_ = 0;
  char line_[kBase64LineLength];
  size_t lineLength_ = 0;
  size_t characters_ = 0;
  size_t written_ = 0;
  bool overflow_ = false;
  bool failed_ = false;
};

// A picture needs its header record followed directly by at least one segment record.
bool IsPictureStart(const CDRecordNode *header) {
  return header != nullptr && header->signature == kImageHeader && header->next != nullptr &&
         header->next->signature == kImageSegment;
}

void EncodePicture(const CDRecordNode *header, Base64Encoder *encoder) {
  const CDRecordNode *node = header->next;
  uint32_t position = 0;
  // GetNextImageChar reads without moving on; this loop advances `position`, and the call itself
  // moves `node` on to the next segment.
  for (int byte = GetNextImageChar(&node, &position); byte >= 0; byte = GetNextImageChar(&node, &position)) {
    encoder->Byte(static_cast<uint8_t>(byte));
    ++position;
  }
  encoder->Finish();
}

// The buffer form's answer: overflow refuses the whole text.
ZarnoStatus Finished(const Base64Encoder &encoder, char *output, size_t capacity, size_t *length) {
  // Both overflow and a write failure give an empty output and a length of 0; the status reports
  // the failure when both happened.
  if (encoder.overflow() || encoder.failed()) {
    if (output != nullptr && capacity > 0) output[0] = '\0';
    if (length != nullptr) *length = 0;
    return encoder.failed() ? static_cast<ZarnoStatus>(NOTES_ERR_FILE_IO) : kStatusArgument;
  }
  if (length != nullptr) *length = encoder.length();
  return kOk;
}

struct AttachmentEncoding {
  // The callback state that lets the attachment reader feed each fragment into this encoder.
  Base64Encoder *encoder;
};

}  // namespace
}  // namespace corvel

using namespace corvel;

int GetNextImageChar(const CDRecordNode **node, uint32_t *position) {
  // The walk ends at the first record that is not a segment, or at the end of the list, and
  // returns -1 there.
  while (*node != nullptr && (*node)->signature == kImageSegment) {
    const CDRecordNode *segment = *node;
    if (*position < kSegmentData) *position = kSegmentData;
    // The data size is believed only as far as the record's bytes reach.
    uint32_t end = kSegmentData;
    // A record too short to hold its size keeps `end` at the data start, so it yields no bytes.
    // For example, length 30 with a declared size of 50 gives an end of 60, which is cut to 30:
    // bytes 10 to 29.
    if (segment->data != nullptr && segment->length >= kSegmentData) {
      end += ReadU16(segment->data, kSegmentDataSize);
      if (end > segment->length) end = segment->length;
    }
    if (*position < end) return static_cast<uint8_t>(segment->data[*position]);
    *node = segment->next;
    *position = kSegmentData;
  }
  return -1;
}

size_t Base64StreamLengthFromCDRecords(const CDRecordNode *header, int lfOnly, int lineEnds) {
  if (!IsPictureStart(header)) return 0;
  // The counting encoder goes through the same steps as the buffer form. The length it reports
  // includes the line ends, and a buffer needs one more byte than that for the terminator.
  Base64Encoder counter(nullptr, 0, nullptr, lfOnly != 0, lineEnds != 0);
  EncodePicture(header, &counter);
  return counter.length();
}

ZarnoStatus GenerateBase64StreamFromCDRecords(char *output, size_t capacity, const CDRecordNode *header, FILE *file,
                                              int lfOnly, int lineEnds, size_t *length) {
  if (length != nullptr) *length = 0;
  if (!IsPictureStart(header)) return kStatusBadDefinition;
  if (file == nullptr && (output == nullptr || capacity == 0)) return kStatusArgument;
  // The file form ignores `output` and `capacity`.
  Base64Encoder encoder(file != nullptr ? nullptr : output, capacity, file, lfOnly != 0, lineEnds != 0);
  EncodePicture(header, &encoder);
  return Finished(encoder, file != nullptr ? nullptr : output, capacity, length);
}

NotesStatus GenerateBase64StreamFromAttachment_Fragment(const void *data, uint32_t length, void *state) {
  auto *encoding = static_cast<AttachmentEncoding *>(state);
  const auto *bytes = static_cast<const uint8_t *>(data);
  // Every byte is taken and 0 is always returned, so the encoder never stops the read. An overflow
  // shows only later, in Finished.
  for (uint32_t i = 0; i < length; ++i) encoding->encoder->Byte(bytes[i]);
  return 0;
}

ZarnoStatus GenerateBase64StreamFromAttachment(NotesHandle note, char *output, size_t capacity, const char *name,
                                               const void *key, FILE *file, int lfOnly, size_t *length) {
  if (length != nullptr) *length = 0;
  if (file == nullptr && (output == nullptr || capacity == 0)) return kStatusArgument;
  FileAttachmentInfo found;
  const ZarnoStatus missing = AttachmentStatus(note, name, &found);
  if (missing != kOk) return missing;
  // Attachments always get line ends; `lineEnds` is not taken here.
  Base64Encoder encoder(file != nullptr ? nullptr : output, capacity, file, lfOnly != 0, true);
  AttachmentEncoding encoding{&encoder};
  const NotesStatus status =
      NotesReadFileData(note, found.item, key, 0, GenerateBase64StreamFromAttachment_Fragment, &encoding);
  if (status != 0) {
    // The check above guarantees a buffer here. A file keeps whatever was already written to it.
    if (file == nullptr) output[0] = '\0';
    return static_cast<ZarnoStatus>(status);
  }
  // Finish runs only after the whole attachment has been read, so a failed read adds no padding.
  encoder.Finish();
  return Finished(encoder, file != nullptr ? nullptr : output, capacity, length);
}

ZarnoStatus GenerateBase64StreamFromTextStream(char *output, size_t capacity, const void *data, size_t dataLength,
                                               int lfOnly, int lineEnds, size_t *length) {
  if (length != nullptr) *length = 0;
  // Empty input is refused rather than encoded as empty text.
  if (data == nullptr || dataLength == 0) return kStatusBadDefinition;
  if (output == nullptr || capacity == 0) return kStatusArgument;
  Base64Encoder encoder(output, capacity, nullptr, lfOnly != 0, lineEnds != 0);
  const auto *bytes = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < dataLength; ++i) encoder.Byte(bytes[i]);
  encoder.Finish();
  return Finished(encoder, output, capacity, length);
}

int cvt_ascii(int character) {
  if (character >= 'A' && character <= 'Z') return character - 'A';
  if (character >= 'a' && character <= 'z') return character - 'a' + 26;
  if (character >= '0' && character <= '9') return character - '0' + 52;
  if (character == '+') return 62;
  if (character == '/') return 63;
  // Padding gets its own value, -2, but B64ToBinaryL skips every negative value alike.
  if (character == '=') return -2;
  return -1;
}

size_t B64ToBinaryL(const char *text, void *output, size_t capacity, size_t textLength) {
  if (text == nullptr || output == nullptr) return 0;
  auto *bytes = static_cast<uint8_t *>(output);
  size_t index = 0;
  while (index < textLength && cvt_ascii(static_cast<uint8_t>(text[index])) == -1) ++index;
  uint32_t accumulator = 0;
  int waiting = 0;
  size_t written = 0;
  for (; index < textLength; ++index) {
    const int value = cvt_ascii(static_cast<uint8_t>(text[index]));
    if (value < 0) continue;
    accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
    waiting += 6;
    if (waiting >= 8) {
      waiting -= 8;
      // Bytes past `capacity` are decoded and dropped, so the result never exceeds it. For "TQ==",
      // the 12 bits give one byte, 0x4D, and the 4 bits left over are discarded.
      if (written < capacity) bytes[written++] = static_cast<uint8_t>(accumulator >> waiting);
    }
  }
  return written;
}
