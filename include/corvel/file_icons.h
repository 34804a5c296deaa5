// Captioned file-type icons: the engine's own icon of a file's type (or a
// GIF picture the caller supplies) with the file's name drawn as a caption,
// under the icon (large layout) or to its right (small layout).
//
// Captions are drawn as text through the drawing API, never as part of a
// drawing command, so no caption can change what is drawn.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvel {

// The icon tables written by the build's icon program: rows "KEY,<base64 GIF>",
// the first row DEFAULT, ended by a null pointer.
extern const char *const SmallFileIconTable[];
extern const char *const LargeFileIconTable[];
// The four 12 x 14 link icons: ANCHORLINK, DOCLINK, VIEWLINK, DBLINK.
extern const char *const LinkIconTable[];
// The 13 x 11 attachment icon of attachment links: one row, ATTACHMENT.
extern const char *const AttachmentIconTable[];

// Statuses of the icon drawing besides 0.
constexpr int kIconArgument = -1;    // a missing or unusable argument
constexpr int kIconNotDrawn = 1;     // no picture could be read or drawn
constexpr int kIconTooLarge = 2;     // the GIF does not fit the caller's buffer

struct PictureBudget;

// AnnotateGifToBuffer for the engine's own callers, which pass the picture
// budget of their save (WriterContext::pictureBudget; null for none): the
// caller's picture is read only inside what is left of it and takes its
// pixels and time from it.
int DrawFileIcon(const char *picture, const char *caption, char *output, uint32_t *length, int large, int fontSize,
                 const char *extension, const char *background, PictureBudget *budget);

}  // namespace corvel

// Draws the icon with its caption as GIF bytes into `output`. `picture` is
// NULL or "<key>,<base64 GIF>", a picture from a document: it is read only
// when it is a GIF inside the bounds of every picture (pictures.h) that
// decodes within them; else the built-in icon stands for it (logged).
// `extension` is NULL or the extension with its dot; without it the
// caption's text after its last '.' chooses the icon.
// `length` holds the capacity of `output` on entry and the size of the GIF on
// return (0 when none was made); the bytes are copied only when they fit.
// `background` is NULL or a colour for the added room. 0, or a kIcon* status.
extern "C" int AnnotateGifToBuffer(const char *picture, const char *caption, char *output, uint32_t *length,
                                   int large, int fontSize, const char *extension, const char *background);

// Draws the built-in icon of the caption's extension with the caption into a
// GIF file: `iconPath` with "_" inserted before its extension (or appended),
// which is copied into `outputPath` (`capacity` bytes). The file is written
// only into a folder the output folders allow, placed whole, replacing a
// link in its place (WriteBytesAtPath). 0, or a kIcon* status.
extern "C" int AnnotateGif(const char *iconPath, const char *caption, char *outputPath, size_t capacity, int large);
