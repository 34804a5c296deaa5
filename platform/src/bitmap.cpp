// The bitmap-to-GIF converter: bitmap records (header, colour table, pattern
// table, segments) collected one by one, decoded into palette indices and
// written as a GIF with MagickCore.
//
// Record bytes are untrusted: every code of a segment is checked against the
// segment's data, pattern indices against the pattern table, and the decoded
// pixels never pass width x height.
#include "standin_internal.h"

#include <magick/MagickCore.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace standin;

namespace {

constexpr uint16_t kHeader = 0x95;
constexpr uint16_t kSegment = 0x96;
constexpr uint16_t kColourTable = 0x97;
constexpr uint16_t kPatternTable = 0x98;
constexpr uint16_t kTransparencyTable = 0xC5;

constexpr size_t kHeaderSize = 38;
constexpr size_t kHeaderWidth = 22;
constexpr size_t kHeaderHeight = 24;
constexpr size_t kHeaderBitsPerPixel = 26;
constexpr size_t kHeaderColourCount = 34;
// A segment: the number of rows it codes at 14, its data size at 16, the
// coded data from 18 (the layout the platform's own items carry).
constexpr size_t kSegmentFixed = 18;
constexpr size_t kSegmentDataSize = 16;
constexpr size_t kTableFixed = 6;
// A pattern: 8 pixels, the first 8 bytes of its 24-byte entry.
constexpr size_t kPatternEntry = 24;
constexpr size_t kPatternPixels = 8;
constexpr size_t kMaxColours = 256;
// Pictures above this many pixels are refused before they are decoded;
// MagickCore's resource limits, where a caller has set them, may refuse
// smaller ones (a conversion failure, not a crash).
constexpr size_t kMaxPixels = size_t{16} << 20;

uint16_t Word(const std::string &bytes, size_t offset) {
  const auto *p = reinterpret_cast<const uint8_t *>(bytes.data()) + offset;
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

struct BitmapConverterObject : HandleObject {
  std::string header;
  std::string colours;   // entries of 3 bytes R, G, B
  std::string patterns;  // entries of 3 pixel bytes
  std::vector<std::string> segments;  // coded data of each segment
};

// Decodes the segments into width x height palette indices. False when a
// code runs past its segment's data or names a pattern the table lacks.
bool Decode(const BitmapConverterObject &bitmap, size_t pixels, std::vector<uint8_t> *out) {
  out->assign(pixels, 0);
  size_t filled = 0;
  auto put = [&](uint8_t value) {
    if (filled < pixels) (*out)[filled] = value;
    ++filled;
  };
  for (const std::string &segment : bitmap.segments) {
    const auto *data = reinterpret_cast<const uint8_t *>(segment.data());
    const size_t size = segment.size();
    size_t i = 0;
    while (i < size && filled < pixels) {
      const uint8_t code = data[i++];
      const unsigned kind = code >> 6;
      size_t count = code & 0x3F;
      if (kind == 3) {
        if (i >= size) return false;
        const uint8_t value = data[i++];
        for (size_t n = 0; n < count && filled < pixels; ++n) put(value);
      } else if (kind == 0) {
        if (count > size - i) return false;
        for (size_t n = 0; n < count; ++n) put(data[i + n]);
        i += count;
      } else {
        if (size - i < 2) return false;
        count = count << 8 | data[i];
        const uint8_t value = data[i + 1];
        i += 2;
        if (kind == 2) {
          for (size_t n = 0; n < count && filled < pixels; ++n) put(value);
        } else {
          // The count is of whole patterns.
          const size_t entry = static_cast<size_t>(value) * kPatternEntry;
          if (entry + kPatternPixels > bitmap.patterns.size()) return false;
          for (size_t n = 0; n < count * kPatternPixels && filled < pixels; ++n)
            put(static_cast<uint8_t>(bitmap.patterns[entry + n % kPatternPixels]));
        }
      }
    }
  }
  return true;
}

// The image of a decoded bitmap; null (the reason in `exception`) when the
// library refuses its size under its resource limits. ConstituteImage is not
// used: it asserts, ending the process, when it cannot set the size up.
Image *ImageOf(size_t width, size_t height, const std::vector<uint8_t> &rgb, ExceptionInfo *exception) {
  Image *image = AcquireImage(nullptr);
  if (image == nullptr) return nullptr;
  const bool made = SetImageExtent(image, width, height) != MagickFalse &&
                    ImportImagePixels(image, 0, 0, width, height, "RGB", CharPixel, rgb.data()) != MagickFalse;
  if (!made) {
    InheritException(exception, &image->exception);
    DestroyImage(image);
    return nullptr;
  }
  return image;
}

// The GIF of a decoded bitmap; empty on a MagickCore failure.
std::string EncodeGif(size_t width, size_t height, const std::vector<uint8_t> &rgb) {
  if (IsMagickCoreInstantiated() == MagickFalse) MagickCoreGenesis(nullptr, MagickFalse);
  std::string gif;
  ExceptionInfo *exception = AcquireExceptionInfo();
  Image *image = ImageOf(width, height, rgb, exception);
  if (image != nullptr) {
    // At most 256 colours: the GIF needs no dithering, which would set up a
    // cache of 128 MB and cost seconds.
    image->dither = MagickFalse;
    ImageInfo *info = AcquireImageInfo();
    CopyMagickString(info->magick, "GIF", MaxTextExtent);
    CopyMagickString(image->magick, "GIF", MaxTextExtent);
    size_t length = 0;
    void *blob = ImageToBlob(info, image, &length, exception);
    if (blob != nullptr && length > 0) gif.assign(static_cast<const char *>(blob), length);
    if (blob != nullptr) RelinquishMagickMemory(blob);
    DestroyImageInfo(info);
    DestroyImage(image);
  }
  if (gif.empty() && exception->severity != UndefinedException)
    TraceText(std::string("standin: NotesConvertBitmapToGif: ") +
              (exception->reason != nullptr ? exception->reason : "no reason"));
  DestroyExceptionInfo(exception);
  return gif;
}

}  // namespace

NOTES_API NotesStatus NotesAddBitmapRecord(NotesHandle *converter, uint16_t signature, const void *record,
                                           uint32_t length) {
  Guard guard(GlobalMutex());
  if (converter == nullptr || record == nullptr) return Trace("NotesAddBitmapRecord", NOTES_ERR_ARGUMENT);
  BitmapConverterObject *bitmap = nullptr;
  if (*converter == 0) {
    if (signature != kHeader) return Trace("NotesAddBitmapRecord", NOTES_ERR_BITMAP);
  } else {
    bitmap = Lookup<BitmapConverterObject>(*converter, HandleKind::BitmapConverter);
    if (bitmap == nullptr) return Trace("NotesAddBitmapRecord", NOTES_ERR_INVALID_HANDLE);
  }
  const std::string bytes(static_cast<const char *>(record), length);
  switch (signature) {
    case kHeader: {
      if (bitmap != nullptr || length < kHeaderSize) return Trace("NotesAddBitmapRecord", NOTES_ERR_BITMAP);
      const uint16_t depth = Word(bytes, kHeaderBitsPerPixel);
      if ((depth != 0 && depth != 8) || Word(bytes, kHeaderColourCount) > kMaxColours)
        return Trace("NotesAddBitmapRecord", NOTES_ERR_BITMAP);
      auto created = std::make_unique<BitmapConverterObject>();
      created->header = bytes;
      *converter = NewHandle(HandleKind::BitmapConverter, std::move(created));
      return 0;
    }
    case kColourTable:
      if (length < kTableFixed || (length - kTableFixed) / 3 > kMaxColours)
        return Trace("NotesAddBitmapRecord", NOTES_ERR_BITMAP);
      bitmap->colours = bytes.substr(kTableFixed);
      return 0;
    case kPatternTable:
      if (length < kTableFixed) return Trace("NotesAddBitmapRecord", NOTES_ERR_BITMAP);
      bitmap->patterns = bytes.substr(kTableFixed);
      return 0;
    case kSegment: {
      if (length < kSegmentFixed) return Trace("NotesAddBitmapRecord", NOTES_ERR_BITMAP);
      const size_t dataSize = Word(bytes, kSegmentDataSize);
      if (dataSize > length - kSegmentFixed) return Trace("NotesAddBitmapRecord", NOTES_ERR_BITMAP);
      bitmap->segments.push_back(bytes.substr(kSegmentFixed, dataSize));
      return 0;
    }
    case kTransparencyTable:
      return NOTES_ERR_BITMAP_RECORD_IGNORED;
    default:
      return Trace("NotesAddBitmapRecord", NOTES_ERR_BITMAP);
  }
}

NOTES_API NotesStatus NotesConvertBitmapToGif(NotesHandle converter, uint32_t, uint32_t, NotesGifSink sink,
                                              void *context) {
  // The records are copied under the stand-in's lock and the picture is
  // made without it: the encoder may load its coder modules, and a library's
  // unload callback, which runs under the loader's own lock, may call the
  // stand-in.
  BitmapConverterObject bitmap;
  {
    Guard guard(GlobalMutex());
    if (sink == nullptr) return Trace("NotesConvertBitmapToGif", NOTES_ERR_ARGUMENT);
    auto *held = Lookup<BitmapConverterObject>(converter, HandleKind::BitmapConverter);
    if (held == nullptr) return Trace("NotesConvertBitmapToGif", NOTES_ERR_INVALID_HANDLE);
    bitmap.header = held->header;
    bitmap.colours = held->colours;
    bitmap.patterns = held->patterns;
    bitmap.segments = held->segments;
  }
  if (bitmap.header.empty() || bitmap.segments.empty()) return Trace("NotesConvertBitmapToGif", NOTES_ERR_BITMAP);
  const size_t width = Word(bitmap.header, kHeaderWidth);
  const size_t height = Word(bitmap.header, kHeaderHeight);
  if (width == 0 || height == 0 || width * height > kMaxPixels) return Trace("NotesConvertBitmapToGif", NOTES_ERR_BITMAP);
  std::vector<uint8_t> indices;
  if (!Decode(bitmap, width * height, &indices)) return Trace("NotesConvertBitmapToGif", NOTES_ERR_BITMAP);
  const size_t entries = bitmap.colours.size() / 3;
  std::vector<uint8_t> rgb(indices.size() * 3);
  for (size_t i = 0; i < indices.size(); ++i) {
    const size_t index = indices[i];
    for (size_t c = 0; c < 3; ++c) {
      rgb[i * 3 + c] = bitmap.colours.empty() ? static_cast<uint8_t>(index)
                       : index < entries      ? static_cast<uint8_t>(bitmap.colours[index * 3 + c])
                                              : 0;
    }
  }
  const std::string gif = EncodeGif(width, height, rgb);
  if (gif.empty()) return Trace("NotesConvertBitmapToGif", NOTES_ERR_IMAGE);
  // The output routine runs without the stand-in's lock, as driver routines do.
  return sink(context, gif.data(), static_cast<uint32_t>(gif.size()), 0);
}

NOTES_API NotesStatus NotesFreeBitmapConverter(NotesHandle converter) {
  Guard guard(GlobalMutex());
  if (ReleaseHandle(converter, HandleKind::BitmapConverter) == nullptr)
    return Trace("NotesFreeBitmapConverter", NOTES_ERR_INVALID_HANDLE);
  return 0;
}
