// Captioned file-type icons drawn with MagickCore.
#include "corvel/file_icons.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corvel/base64.h"
#include "corvel/bounded.h"
#include "corvel/pictures.h"
#include "corvel/xml_generation.h"
#include "foundation/folder_files.h"
#include "generate/magick_calls.h"
#include "generate/magick_setup.h"

namespace corvel {
namespace {

// Tried in order by CaptionFont; when neither file exists, the draw info keeps the library's own
// font.
constexpr const char *kCaptionFonts[] = {"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
                                         "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
constexpr int kDefaultFontSize = 12;
constexpr int kMaxFontSize = 72;
// Both entry points refuse captions longer than this with kIconArgument.
constexpr size_t kMaxCaption = 256;
constexpr size_t kMaxPath = 256;
constexpr char kLargeBackground[] = "rgba(255,255,255,0)";
constexpr char kSmallBackground[] = "rgba(239,239,239,0)";

const char *CaptionFont() {
  for (const char *font : kCaptionFonts) {
    if (FILE *file = std::fopen(font, "rb")) {
      std::fclose(file);
      return font;
    }
  }
  return nullptr;
}

// The GIF bytes of "<key>,<base64>" text; empty unless they are a GIF. A
// caller's picture is a document's: past kMaxPictureFileBytes it is not
// decoded (logged).
std::string GifOfText(const char *text) {
  if (text == nullptr) return "";
  const char *comma = std::strchr(text, ',');
  const char *data = comma != nullptr ? comma + 1 : text;
  const size_t length = std::strlen(data);
  // Room for the decoded bytes is three per four characters plus 3, but never more than one byte
  // past the limit, so an over-large picture shows up as a size above it. For example, 8
  // characters give a 9-byte buffer.
  std::string bytes(std::min(length / 4 * 3 + 3, kMaxPictureFileBytes + 1), '\0');
  bytes.resize(B64ToBinaryL(data, bytes.data(), bytes.size(), length));
  if (bytes.size() > kMaxPictureFileBytes) {
    NotesLogMessage("CORVEL: a file icon of more than %zu bytes is not read", 0, kMaxPictureFileBytes);
    return "";
  }
  if (PictureKindOf(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()) != PictureKind::kGif) return "";
  return bytes;
}

// The row of a table whose key equals the extension (case ignored); the
// DEFAULT row is not searched here.
const char *FindRow(const char *const *table, const std::string &extension) {
  // An empty extension never matches. Row 0, the DEFAULT row, is skipped, and the search stops at
  // the first null row.
  if (extension.empty()) return nullptr;
  for (const char *const *row = table + 1; *row != nullptr; ++row) {
    const char *comma = std::strchr(*row, ',');
    if (comma == nullptr) continue;
    const size_t keyLength = static_cast<size_t>(comma - *row);
    // Keys must match in full length, so the extension "gi" does not match the key "gif".
    if (keyLength == extension.size() && strncasecmp(*row, extension.c_str(), keyLength) == 0) return *row;
  }
  return nullptr;
}

// The built-in icon of the extension in the layout's tables, else the
// layout's DEFAULT.
std::string BuiltInIcon(const std::string &extension, bool large, bool smallFirst) {
  // Large looks only in the large table; small with smallFirst tries the small table, then the
  // large one; small without it tries only the small table. A missing row, or one that is not a
  // GIF, falls back to that layout's DEFAULT row. The result is empty if that fails too.
  const char *row = nullptr;
  if (!large && smallFirst) row = FindRow(SmallFileIconTable, extension);
  if (row == nullptr && (large || smallFirst)) row = FindRow(LargeFileIconTable, extension);
  if (!large && !smallFirst && row == nullptr) row = FindRow(SmallFileIconTable, extension);
  std::string bytes;
  if (row != nullptr) bytes = GifOfText(row);
  if (bytes.empty()) bytes = GifOfText(large ? LargeFileIconTable[0] : SmallFileIconTable[0]);
  return bytes;
}

// An explicit extension wins; otherwise the text after the caption's last dot is used. A leading
// dot is dropped, so "report.pdf" gives "pdf", and a dotless caption gives empty.
std::string ExtensionOf(const char *caption, const char *extension) {
  const char *text = extension;
  if (text == nullptr) {
    text = std::strrchr(caption, '.');
    if (text == nullptr) return "";
  }
  if (text[0] == '.') ++text;
  return text;
}

// Splices `columns` columns at `x` and `rows` rows at `y` into the picture,
// in the picture's background colour. The old picture is released; NULL
// (and the old one released) on failure.
Image *Splice(Image *image, size_t columns, size_t rows, ssize_t x, ssize_t y, ExceptionInfo *exception) {
  // The old image is destroyed even when splicing fails, so callers must keep only the returned
  // pointer.
  RectangleInfo geometry = {columns, rows, x, y};
  Image *spliced = SpliceImage(image, &geometry, exception);
  DestroyImage(image);
  return spliced;
}

// Draws the caption on the icon and returns the GIF bytes; empty on failure.
// The icon decodes, and is drawn on, under the bounds of every picture and
// the budget; `*read` tells whether it decoded.
std::string DrawCaptioned(const std::string &icon, const char *caption, bool large, int fontSize,
                          const char *background, PictureBudget *budget, bool *read) {
  // *read is set once DecodeWithinBounds reaches the callback, that is, once the icon decoded; the
  // callback returns whether GIF bytes were made.
  std::string result;
  *read = false;
  const bool drawn = DecodeWithinBounds(reinterpret_cast<const uint8_t *>(icon.data()), icon.size(), budget,
                     [&](Image **picture, ImageInfo *info, ExceptionInfo *exception) {
    *read = true;
    Image *image = *picture;
    // Width before any splice: the small layout places the caption just right of the original
    // icon.
    const size_t iconWidth = image->columns;
    DrawInfo *draw = CloneDrawInfo(info, nullptr);
    const char *font = CaptionFont();
    if (font != nullptr) CloneString(&draw->font, font);
    draw->pointsize = fontSize > 0 && fontSize <= kMaxFontSize ? fontSize : kDefaultFontSize;
    CloneString(&draw->text, caption);
    TypeMetric metrics = {};
    const bool measured = GetTypeMetrics(image, draw, &metrics) != MagickFalse;
    // Rounded to the nearest pixel; a failed measurement leaves width and height at 0, so only the
    // fixed margins are added.
    const size_t captionWidth = measured && metrics.width > 0 ? static_cast<size_t>(metrics.width + 0.5) : 0;
    const size_t captionHeight = measured && metrics.height > 0 ? static_cast<size_t>(metrics.height + 0.5) : 0;

    const char *fill = background != nullptr ? background : (large ? kLargeBackground : kSmallBackground);
    QueryColorDatabase(fill, &image->background_color, exception);
    SetImageAlphaChannel(image, SetAlphaChannel);
    if (large) {
      // The icon is widened when the caption plus a 6-pixel margin is wider than it. Half the
      // extra goes on the right and the rest on the left: with icon 32 and caption 41, the extra
      // is 15, so 7 columns go right and 8 go left.
      if (iconWidth < captionWidth + 6) {
        const size_t extra = captionWidth + 6 - iconWidth;
        image = Splice(image, extra / 2, 0, static_cast<ssize_t>(image->columns), 0, exception);
        if (image != nullptr) image = Splice(image, extra - extra / 2, 0, 0, 0, exception);
      }
      // Rows for the caption go under the icon, with 2 more when the default background is used.
      if (image != nullptr)
        image = Splice(image, 0, captionHeight + (background != nullptr ? 0 : 2), 0,
                       static_cast<ssize_t>(image->rows), exception);
    } else {
      image = Splice(image, captionWidth + 3, 0, static_cast<ssize_t>(image->columns), 0, exception);
    }
    *picture = image;
    if (image != nullptr) {
      char geometry[64];
      // Large captions are centred at the bottom, 1 pixel up; small ones are placed at the left
      // edge, shifted by iconWidth + 3 so they start in the added columns.
      if (large) {
        draw->gravity = SouthGravity;
        std::snprintf(geometry, sizeof geometry, "+0+1");
      } else {
        draw->gravity = WestGravity;
        std::snprintf(geometry, sizeof geometry, "+%zu+0", iconWidth + 3);
      }
      CloneString(&draw->geometry, geometry);
      QueryColorDatabase("black", &draw->fill, exception);
      // Bytes are taken only when annotation succeeded with no error-level exception; the magick
      // is set to GIF so the blob is encoded as a GIF.
      if (AnnotateImage(image, draw) != MagickFalse && image->exception.severity < ErrorException) {
        CopyMagickString(image->magick, "GIF", MaxTextExtent);
        size_t length = 0;
        void *blob = ImageToBlob(info, image, &length, exception);
        if (blob != nullptr) {
          result.assign(static_cast<const char *>(blob), length);
          RelinquishMagickMemory(blob);
        }
      }
    }
    DestroyDrawInfo(draw);
    return !result.empty();
  });
  // What was drawn past the deadline is not used.
  return drawn ? result : std::string();
}

}  // namespace
}  // namespace corvel

using namespace corvel;

namespace corvel {

// Takes the capacity from *length and sets *length to 0 at once; on success it copies the GIF to
// output and sets *length to its size. A custom picture is drawn under the budget. Only when it is
// not a GIF or fails to decode is the built-in icon drawn instead, with no budget. A custom
// picture that decodes but fails to draw gives kIconNotDrawn.
int DrawFileIcon(const char *picture, const char *caption, char *output, uint32_t *length, int large, int fontSize,
                 const char *extension, const char *background, PictureBudget *budget) {
  if (length == nullptr) return kIconArgument;
  const uint32_t capacity = *length;
  *length = 0;
  if (caption == nullptr || output == nullptr || std::strlen(caption) > kMaxCaption) return kIconArgument;
  // Without the picture library no icon can be drawn, the built-in one
  // neither (logged once for the icon).
  if (!PictureLibraryLoaded()) return kIconNotDrawn;
  std::string gif;
  bool read = false;
  if (picture != nullptr) {
    const std::string custom = GifOfText(picture);
    if (!custom.empty()) gif = DrawCaptioned(custom, caption, large != 0, fontSize, background, budget, &read);
    if (!read)
      NotesLogMessage("CORVEL: the file icon given for %s is not read; the built-in icon is drawn", 0, caption);
  }
  if (!read) {
    // The engine's own icons are trusted and take nothing from the budget.
    const std::string icon = BuiltInIcon(ExtensionOf(caption, extension), large != 0, true);
    if (icon.empty()) return kIconNotDrawn;
    gif = DrawCaptioned(icon, caption, large != 0, fontSize, background, nullptr, &read);
  }
  if (gif.empty()) return kIconNotDrawn;
  if (gif.size() > UINT32_MAX) return kIconTooLarge;
  *length = static_cast<uint32_t>(gif.size());
  // *length already holds the needed size here, so a caller refused with kIconTooLarge learns how
  // much room to give.
  if (gif.size() > capacity) return kIconTooLarge;
  std::memcpy(output, gif.data(), gif.size());
  return 0;
}

}  // namespace corvel

extern "C" int AnnotateGifToBuffer(const char *picture, const char *caption, char *output, uint32_t *length,
                                   int large, int fontSize, const char *extension, const char *background) {
  return DrawFileIcon(picture, caption, output, length, large, fontSize, extension, background, nullptr);
}

// Draws the built-in icon of the caption's extension at font size 10 and writes it next to
// iconPath, whose contents are not read. The output name gets "_" before the last component's
// extension, or at its end: "/icons/pdf.gif" gives "/icons/pdf_.gif", and "/icons/readme" gives
// "/icons/readme_".
extern "C" int AnnotateGif(const char *iconPath, const char *caption, char *outputPath, size_t capacity, int large) {
  if (iconPath == nullptr || std::strlen(iconPath) >= kMaxPath || caption == nullptr || caption[0] == '\0' ||
      std::strlen(caption) > kMaxCaption || outputPath == nullptr || capacity == 0)
    return kIconArgument;
  std::string path = iconPath;
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot in a folder name, before the last slash, is not taken as the extension.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    path.insert(dot, "_");
  else
    path += "_";
  if (slash == std::string::npos) return kIconArgument;
  char confined[1024];
  // The folder must pass ConfineOutputFolder; the written path is its confined form followed by
  // the file name.
  if (ConfineOutputFolder(path.substr(0, slash).c_str(), confined, sizeof confined) == nullptr) return kIconArgument;
  const std::string target = std::string(confined) + path.substr(slash);
  if (target.size() >= capacity) return kIconArgument;

  const std::string icon = BuiltInIcon(ExtensionOf(caption, nullptr), large != 0, false);
  if (icon.empty()) return kIconNotDrawn;
  bool read = false;
  const std::string gif = DrawCaptioned(icon, caption, large != 0, 10, nullptr, nullptr, &read);
  if (gif.empty()) return kIconNotDrawn;
  // The target path is copied out before the write, so outputPath holds it even when the write
  // fails.
  BoundedCopy(outputPath, capacity, target.c_str());
  return WriteBytesAtPath(target.c_str(), gif.data(), gif.size()) == kOk ? 0 : kIconNotDrawn;
}
