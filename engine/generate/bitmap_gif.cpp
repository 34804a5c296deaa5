// Bitmap records converted to GIF, as a file or as image records, through
// the platform's bitmap converter; and the diagnostic decoder of bitmap
// segments.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/messages.h"
#include "corvel/pictures.h"
#include "corvel/session.h"
#include "foundation/folder_files.h"
#include "generate/magick_setup.h"

namespace corvel {
namespace {

constexpr size_t kGifSizeOffset = 6;
constexpr size_t kMinGif = 10;

// CDBITMAPHEADER: width and height in pixels at 22 and 24, pattern count at
// 36; CDBITMAPSEGMENT: row count at 14,
// data size at 16, coded data from 18; the diagnostic decoder reads pattern
// table entries of 3 bytes from 6.
constexpr size_t kBitmapWidth = 22;
constexpr size_t kBitmapHeight = 24;
constexpr size_t kBitmapPatternCount = 36;
constexpr size_t kSegmentDataSize = 16;
constexpr size_t kSegmentData = 18;
constexpr size_t kPatternEntries = 6;
constexpr size_t kPatternEntry = 3;
constexpr size_t kDiagnosticHeader = 20;

bool IsBitmapRecord(uint16_t signature) {
  return signature == CDBITMAPHEADER || signature == CDBITMAPSEGMENT || signature == CDCOLORTABLE ||
         signature == CDPATTERNTABLE || signature == CDTRANSPARENCYTABLE;
}

// "CORVEL: " and the status text, cut to the status area.
void ShowConverterFailure(LSXLsiSession *session, ZarnoStatus status) {
  if (session != nullptr) {
    ShowUserMessage(FormatStatusMessage(session, "CORVEL: ", status));
    return;
  }
  char text[kStatusMessageSize];
  char message[kStatusMessageSize];
  NotesGetStatusText(nullptr, static_cast<NotesStatus>(status & 0x3FFF), text, sizeof text);
  BoundedFormat(message, sizeof message, "CORVEL: %s", text);
  ShowUserMessage(message);
}

// The shared part of the two forms. `recordsForm` refuses an ignored
// transparency table and a bitmap without segments.
ZarnoStatus ConvertBitmap(LSXLsiSession *session, const CDRecordNode *header, bool recordsForm, NotesGifSink sink,
                          void *context) {
  if (header == nullptr || header->signature != CDBITMAPHEADER) return kStatusPictureNotWritten;
  if (header->next != nullptr && header->next->signature == CDSTORAGELINK) return kStatusPictureNotWritten;
  // The converter sets up every pixel the header claims, whatever the
  // segments hold: the claim must pass the bounds of every picture first.
  if (header->data != nullptr && header->length >= kBitmapHeight + 2) {
    PictureHeader claimed;
    claimed.width = claimed.frameWidth = ReadU16(header->data, kBitmapWidth);
    claimed.height = claimed.frameHeight = ReadU16(header->data, kBitmapHeight);
    if (!MayDecodePicture(claimed, nullptr)) return kStatusNotAPicture;
  }
  // The converter runs under the engine's MagickCore set-up: without the
  // library the bitmap is left out (logged) and the caller goes on.
  if (!PictureLibraryLoaded()) return kStatusPictureNotWritten;

  NotesHandle converter = 0;
  ZarnoStatus status = kOk;
  bool segments = false;
  for (const CDRecordNode *node = header; node != nullptr && status == kOk && IsBitmapRecord(node->signature);
       node = node->next) {
    // The next header begins the next bitmap.
    if (node != header && node->signature == CDBITMAPHEADER) break;
    if (node->data == nullptr) {
      status = kStatusRecordDamaged;
      break;
    }
    status = NotesAddBitmapRecord(&converter, node->signature, node->data, node->length);
    if (status == NOTES_ERR_BITMAP_RECORD_IGNORED && !recordsForm) status = kOk;
    if (node->signature == CDBITMAPSEGMENT) segments = true;
  }
  if (status != kOk) ShowConverterFailure(session, status);
  if (status == kOk && recordsForm && !segments) status = kStatusPictureNotWritten;
  if (status == kOk) {
    // The converter draws with MagickCore: it runs under the engine's one
    // MagickCore set-up and lock.
    std::unique_lock<std::mutex> lock = LockMagick();
    if (lock.owns_lock()) {
      status = NotesConvertBitmapToGif(converter, 0, 0, sink, context);
      lock.unlock();
      if (status != kOk) ShowConverterFailure(session, status);
    } else {
      status = kStatusPictureNotWritten;
    }
  }
  if (converter != 0) {
    const ZarnoStatus freed = NotesFreeBitmapConverter(converter);
    if (freed != kOk) {
      ShowConverterFailure(session, freed);
      if (status == kOk) status = freed;
    }
  }
  return status;
}

NotesStatus AppendGIF(void *context, const void *data, uint32_t length, uint32_t /*reserved*/) {
  if (data == nullptr && length != 0) return kStatusPictureNotWritten;
  static_cast<std::string *>(context)->append(static_cast<const char *>(data), length);
  return kOk;
}

}  // namespace

ZarnoStatus GIFDataFromBitmapRecords(LSXLsiSession *session, const CDRecordNode *header, std::string *gif) {
  if (gif == nullptr) return kStatusArgument;
  gif->clear();
  const ZarnoStatus status = ConvertBitmap(session, header, false, AppendGIF, gif);
  if (status != kOk) gif->clear();
  return status;
}

}  // namespace corvel

using namespace corvel;

ZarnoStatus GenerateGIFFileFromBitmapRecords(LSXLsiSession *session, const char *fileName, const CDRecordNode *header) {
  if (fileName == nullptr) return kStatusPictureNotWritten;
  return ConvertBitmap(session, header, false, WriteGIFToFile, const_cast<char *>(fileName));
}

ZarnoStatus GenerateGIFRecordsFromBitmapRecords(ChunkProcessState *state, const CDRecordNode *header) {
  if (state == nullptr) return kStatusArgument;
  return ConvertBitmap(state->session, header, true, WriteGIFToCDRecords, state);
}

NotesStatus WriteGIFToFile(void *context, const void *data, uint32_t length, uint32_t /*reserved*/) {
  return GenerateGraphicFileFromData(static_cast<const char *>(context), data, length);
}

NotesStatus WriteGIFToCDRecords(void *context, const void *data, uint32_t length, uint32_t /*reserved*/) {
  auto *state = static_cast<ChunkProcessState *>(context);
  if (state == nullptr || data == nullptr) return kStatusArgument;
  const auto *bytes = static_cast<const uint8_t *>(data);
  if (length < kMinGif) return kStatusPictureTooShort;
  if (PictureKindOf(bytes, length) != PictureKind::kGif) return kStatusNotAPicture;
  const uint16_t width = ReadU16(bytes, kGifSizeOffset);
  const uint16_t height = ReadU16(bytes, kGifSizeOffset + 2);
  return WriteImageHeaderAndSegments(&state->writer, bytes, length, kImageTypeGif, width, height);
}

ZarnoStatus GenerateCDRecordsFromWinHttpImage(const char * /*address*/, ChunkProcessState * /*state*/) { return kOk; }

namespace {

void ShowDiagnostic(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ShowDiagnostic(const char *format, ...) {
  char message[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  ShowUserMessage(message);
}

// Decodes the segments after `header` into the work buffer, reporting to
// the user what the coding gets wrong: the bytes decoded in `*length`, and
// true when the decode was cut at the buffer's end.
bool DecodeBitmapSegments(char *workBuffer, size_t capacity, const CDRecordNode *header, size_t *length) {
  const uint16_t patternLimit =
      header->data != nullptr && header->length >= kBitmapPatternCount + 2 ? ReadU16(header->data, kBitmapPatternCount)
                                                                          : 0;
  const CDRecordNode *patterns = nullptr;
  for (const CDRecordNode *node = header->next;
       node != nullptr && IsBitmapRecord(node->signature) && node->signature != CDBITMAPHEADER; node = node->next) {
    if (node->signature == CDPATTERNTABLE && node->data != nullptr) {
      patterns = node;
      break;
    }
  }

  size_t filled = 0;
  bool cut = false;
  auto put = [&](uint8_t value) {
    if (filled < capacity) workBuffer[filled++] = static_cast<char>(value);
    else cut = true;
  };
  for (const CDRecordNode *node = header->next;
       node != nullptr && IsBitmapRecord(node->signature) && node->signature != CDBITMAPHEADER; node = node->next) {
    if (node->signature != CDBITMAPSEGMENT) continue;
    if (node->data == nullptr || node->length < kSegmentData) break;
    const auto *data = reinterpret_cast<const uint8_t *>(node->data) + kSegmentData;
    const size_t declared = ReadU16(node->data, kSegmentDataSize);
    const size_t size = std::min(declared, static_cast<size_t>(node->length - kSegmentData));
    size_t i = 0;
    while (i < size && !cut) {
      const uint8_t code = data[i];
      const unsigned kind = code >> 6;
      size_t count = code & 0x3F;
      if (kind == 3) {
        if (i + 1 >= size) break;
        for (size_t n = 0; n < count; ++n) put(data[i + 1]);
        i += 2;
      } else if (kind == 0) {
        if (count > size - i - 1) break;
        for (size_t n = 0; n < count; ++n) put(data[i + 1 + n]);
        i += 1 + count;
      } else {
        if (size - i < 3) break;
        count = count << 8 | data[i + 1];
        const uint8_t value = data[i + 2];
        if (kind == 2) {
          for (size_t n = 0; n < count; ++n) put(value);
        } else {
          const size_t entry = kPatternEntries + static_cast<size_t>(value) * kPatternEntry;
          const bool known = patterns != nullptr && entry + kPatternEntry <= patterns->length;
          if (value >= patternLimit || !known)
            ShowDiagnostic("%d%d) Len is %zu, char is in pattern table offset %d (limit %d)", 0, 1, count, value,
                           patternLimit);
          for (size_t n = 0; n < count; ++n)
            put(known ? static_cast<uint8_t>(patterns->data[entry + n % kPatternEntry]) : 0);
        }
        i += 3;
      }
    }
    if (i != declared && !cut) ShowDiagnostic("i is %zu, but DataSize is %zu", i, declared);
  }
  if (cut) ShowDiagnostic("Decoded data passes the work buffer of %zu bytes", capacity);
  *length = filled;
  return cut;
}

struct DiagnosticFile {
  char *workBuffer;
  size_t capacity;
  const CDRecordNode *header;
  bool cut;
};

// The "BM" header, then what the decode put into the work buffer.
ZarnoStatus FillDiagnosticFile(int descriptor, void *context) {
  auto *file = static_cast<DiagnosticFile *>(context);
  uint8_t prefix[kDiagnosticHeader] = {'B', 'M'};
  WriteU32(prefix, 4, 1726);
  WriteU32(prefix, 16, 128);
  bool written = WriteWhole(descriptor, prefix, sizeof prefix);
  size_t filled = 0;
  file->cut = DecodeBitmapSegments(file->workBuffer, file->capacity, file->header, &filled);
  written = written && WriteWhole(descriptor, file->workBuffer, filled);
  ShowDiagnostic("Total length of unencoded data is %zu", filled);
  return written ? kOk : kStatusFileWrite;
}

}  // namespace

ZarnoStatus GenerateGraphicFileFromCDRecords2(char *workBuffer, size_t capacity, const char *fileName,
                                              const CDRecordNode *header) {
  if (workBuffer == nullptr || fileName == nullptr || header == nullptr || header->signature != CDBITMAPHEADER ||
      header->next == nullptr || header->next->signature != CDBITMAPSEGMENT)
    return kStatusPictureNotWritten;
  DiagnosticFile file{workBuffer, capacity, header, false};
  const ZarnoStatus status = WriteFileAtPath(fileName, FillDiagnosticFile, &file);
  if (status != kOk) return status;
  // A cut decode still leaves the part that fitted in the file.
  return file.cut ? kStatusPictureNotWritten : kOk;
}
