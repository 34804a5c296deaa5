// Draws the engine's file-type icons and link icons with MagickCore and
// writes them, as GIF pictures in base64, into a C++ source file that the
// engine is built with. Run at build time:
//
//   draw_file_icons <output.cpp>
//
// Each file-type icon is a page outline with a folded corner and the key's
// letters on a coloured band; the link icons are small pictures of a page, a
// view, a database and an anchor; the attachment icon is a paper clip on a
// page. Everything drawn here comes from this program's own constants.
#include <magick/MagickCore.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Keys of the 16 x 16 icons, written into SmallFileIconTable in this order. DEFAULT is drawn with
// ruled lines instead of a lettered band.
const char *const kSmallKeys[] = {"DEFAULT", "AI",  "AVI", "BMP", "DOC",  "EPS", "GIF", "JPEG", "JPG",
                                  "LIC",     "MPEG", "MPG", "ODP", "ODS", "ODT", "OTP", "OTS",  "PDF",
                                  "PNG",     "PSD", "TIF", "TIFF", "TXT", "WMF", "XML", "ZIP"};
// Keys of the 24 x 32 icons for LargeFileIconTable. The two lists differ, so some keys have an
// icon in one size only.
const char *const kLargeKeys[] = {"DEFAULT", "AVI", "BMP", "CSS", "DOC", "GIF", "ICS",  "JPG",  "LIC", "MHT",
                                  "MPEG",    "MPG", "NDL", "ODP", "ODS", "ODT", "OTP",  "OTS",  "PDF", "PPS",
                                  "PPT",     "TIF", "TIFF", "TXT", "WMF", "XLS", "XML", "ZIP"};

const char *const kFonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                              "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf"};

// A band colour per key, so that kinds can be told apart at a glance.
std::string BandColour(const std::string &key) {
  static const char *const kColours[] = {"#1f5fbf", "#bf1f1f", "#1f8f3f", "#8f5f1f", "#6f1fbf", "#1f8f8f"};
  unsigned sum = 0;
  // A multiply-by-31 hash of the key's bytes picks one of the six colours: for "AI", 65 * 31 + 73
  // = 2088, and 2088 % 6 = 0, the first colour.
  for (char c : key) sum = sum * 31 + static_cast<unsigned char>(c);
  return key == "DEFAULT" ? "#7f7f7f" : kColours[sum % (sizeof kColours / sizeof *kColours)];
}

// Each call checks the paths afresh and returns the first that opens for reading. With no match,
// Letters leaves the draw info's font as it was created.
const char *Font() {
  for (const char *font : kFonts) {
    if (FILE *file = std::fopen(font, "rb")) {
      std::fclose(file);
      return font;
    }
  }
  return nullptr;
}

// "xc:none" reads a canvas of info->size filled with the colour none, so every icon starts
// transparent and only what is drawn over it is opaque. A failed read gives nullptr, which every
// caller passes on.
Image *Blank(size_t width, size_t height, ExceptionInfo *exception) {
  ImageInfo *info = AcquireImageInfo();
  char size[32];
  std::snprintf(size, sizeof size, "%zux%zu", width, height);
  CloneString(&info->size, size);
  CopyMagickString(info->filename, "xc:none", MaxTextExtent);
  Image *image = ReadImage(info, exception);
  DestroyImageInfo(info);
  return image;
}

// The primitive is a drawing string in MagickCore's vector syntax. The result tells whether
// DrawImage succeeded.
bool Draw(Image *image, const std::string &primitive) {
  ImageInfo *info = AcquireImageInfo();
  DrawInfo *draw = CloneDrawInfo(info, nullptr);
  CloneString(&draw->primitive, primitive.c_str());
  const bool ok = DrawImage(image, draw) != MagickFalse;
  DestroyDrawInfo(draw);
  DestroyImageInfo(info);
  return ok;
}

void Letters(Image *image, const std::string &text, double size, const char *colour, long y) {
  const char *font = Font();
  ImageInfo *info = AcquireImageInfo();
  DrawInfo *draw = CloneDrawInfo(info, nullptr);
  if (font != nullptr) CloneString(&draw->font, font);
  draw->pointsize = size;
  // With north gravity, the geometry +0+y centres the text across the width, y pixels below the
  // top edge.
  draw->gravity = NorthGravity;
  QueryColorDatabase(colour, &draw->fill, &image->exception);
  CloneString(&draw->text, text.c_str());
  char geometry[32];
  std::snprintf(geometry, sizeof geometry, "+0+%ld", y);
  CloneString(&draw->geometry, geometry);
  AnnotateImage(image, draw);
  DestroyDrawInfo(draw);
  DestroyImageInfo(info);
}

// A page with a folded corner, `width` x `height`, and the key on a band.
Image *FileIcon(const std::string &key, size_t width, size_t height, ExceptionInfo *exception) {
  Image *image = Blank(width, height, exception);
  if (image == nullptr) return nullptr;
  // Coordinates run from 0 to w and h. For a 16 x 16 icon, w = h = 15 and fold = 5, so the page is
  // 0,0 10,0 15,5 15,15 0,15 and the folded corner is the triangle 10,0 10,5 15,5.
  const size_t w = width - 1;
  const size_t h = height - 1;
  const size_t fold = width / 3;
  char page[512];
  std::snprintf(page, sizeof page,
                "stroke '#404040' fill white stroke-width 1 polygon 0,0 %zu,0 %zu,%zu %zu,%zu 0,%zu "
                "fill '#d0d0d0' polygon %zu,0 %zu,%zu %zu,%zu",
                w - fold, w, fold, w, h, h, w - fold, w - fold, fold, w, fold);
  Draw(image, page);
  if (key != "DEFAULT") {
    // For 16-pixel heights the band spans rows 5 to 11. For 32-pixel heights it spans rows 12 to
    // 21, giving more room for the taller letters.
    const size_t bandTop = height / 2 - (height > 20 ? 4 : 3);
    const size_t bandBottom = height / 2 + (height > 20 ? 5 : 3);
    char band[256];
    std::snprintf(band, sizeof band, "stroke none fill '%s' rectangle 1,%zu %zu,%zu", BandColour(key).c_str(), bandTop,
                  w - 1, bandBottom);
    Draw(image, band);
    // Large icons get 8-point letters for keys of up to three characters and 7 points for longer
    // ones such as "MPEG". Small icons always get 5 points.
    const double size = height > 20 ? (key.size() > 3 ? 7.0 : 8.0) : 5.0;
    Letters(image, key, size, "white", static_cast<long>(bandTop) - (height > 20 ? 1 : 1));
  } else {
    char lines[256];
    // Three rules, three pixels apart, from x = 3 to w - 3. On a 16 x 16 icon they lie at rows 8,
    // 11 and 14, between x = 3 and 12.
    std::snprintf(lines, sizeof lines, "stroke '#909090' line 3,%zu %zu,%zu line 3,%zu %zu,%zu line 3,%zu %zu,%zu",
                  height / 2, w - 3, height / 2, height / 2 + 3, w - 3, height / 2 + 3, height / 2 + 6, w - 3,
                  height / 2 + 6);
    Draw(image, lines);
  }
  return image;
}

// A 12 x 14 picture. Any key other than the three named ones gets the anchor drawing; main passes
// ANCHORLINK for it.
Image *LinkIcon(const std::string &key, ExceptionInfo *exception) {
  Image *image = Blank(12, 14, exception);
  if (image == nullptr) return nullptr;
  if (key == "DOCLINK") {
    Draw(image, "stroke '#404040' fill white polygon 1,0 8,0 11,3 11,13 1,13 stroke '#1f5fbf' line 3,6 9,6 line 3,9 9,9");
  } else if (key == "VIEWLINK") {
    Draw(image, "stroke '#404040' fill white rectangle 0,1 11,12 stroke '#1f8f3f' line 2,4 9,4 line 2,7 9,7 line 2,10 9,10");
  } else if (key == "DBLINK") {
    Draw(image, "stroke '#404040' fill '#d0d8ff' rectangle 1,3 10,11 ellipse 5,3 5,2 0,360 ellipse 5,11 5,2 0,180");
  } else {
    Draw(image, "stroke '#404040' fill none stroke-width 1 line 6,1 6,12 line 3,4 9,4 arc 1,7 11,13 0,180");
  }
  return image;
}

// The 13 x 11 attachment symbol: a paper clip across a small page.
Image *AttachmentIcon(ExceptionInfo *exception) {
  // The clip's polyline is drawn last, so it lies over the page's left edge.
  Image *image = Blank(13, 11, exception);
  if (image == nullptr) return nullptr;
  Draw(image,
       "stroke '#404040' fill white polygon 3,1 10,1 12,3 12,10 3,10 "
       "stroke '#7f7f7f' line 5,5 10,5 line 5,7 10,7 "
       "stroke '#1f5fbf' fill none polyline 2,8 2,2 3,0 4,2 4,7 3,8 1,8 0,7 0,3");
  return image;
}

std::string Base64Gif(Image *image, ExceptionInfo *exception) {
  ImageInfo *info = AcquireImageInfo();
  // Both the image info and the image are set to GIF, so ImageToBlob encodes GIF whatever format
  // the canvas was read as.
  CopyMagickString(info->magick, "GIF", MaxTextExtent);
  CopyMagickString(image->magick, "GIF", MaxTextExtent);
  size_t length = 0;
  unsigned char *blob = static_cast<unsigned char *>(ImageToBlob(info, image, &length, exception));
  DestroyImageInfo(info);
  // An empty result stands for failure: main counts any empty text as an icon that could not be
  // drawn.
  if (blob == nullptr) return "";
  size_t encodedLength = 0;
  char *encoded = Base64Encode(blob, length, &encodedLength);
  // Both buffers come from MagickCore's allocator, so they go back through RelinquishMagickMemory
  // once copied.
  RelinquishMagickMemory(blob);
  if (encoded == nullptr) return "";
  std::string text(encoded, encodedLength);
  RelinquishMagickMemory(encoded);
  return text;
}

bool WriteTable(FILE *out, const char *name, const std::vector<std::string> &rows) {
  std::fprintf(out, "extern const char *const %s[] = {\n", name);
  // Rows are a key, a comma and base64 text. Neither holds a quote or a backslash, so they are
  // written into string literals unescaped.
  for (const std::string &row : rows) std::fprintf(out, "    \"%s\",\n", row.c_str());
  // The nullptr after the last row marks the table's end, so a reader walks it without a separate
  // count.
  std::fprintf(out, "    nullptr,\n};\n\n");
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_file_icons <output.cpp>\n");
    return 2;
  }
  // MagickCoreGenesis comes before any other MagickCore call, and MagickCoreTerminus after the
  // last one. The file below is written with plain stdio only.
  MagickCoreGenesis(argv[0], MagickFalse);
  ExceptionInfo *exception = AcquireExceptionInfo();
  std::vector<std::string> small;
  std::vector<std::string> large;
  std::vector<std::string> links;
  bool ok = true;
  for (const char *key : kSmallKeys) {
    Image *image = FileIcon(key, 16, 16, exception);
    std::string text = image != nullptr ? Base64Gif(image, exception) : "";
    if (image != nullptr) DestroyImage(image);
    // A failed icon does not stop the loop. Its row is still added with empty text, and `ok` turns
    // false, so every failure is met before the program gives up.
    ok = ok && !text.empty();
    small.push_back(std::string(key) + "," + text);
  }
  for (const char *key : kLargeKeys) {
    Image *image = FileIcon(key, 24, 32, exception);
    std::string text = image != nullptr ? Base64Gif(image, exception) : "";
    if (image != nullptr) DestroyImage(image);
    ok = ok && !text.empty();
    large.push_back(std::string(key) + "," + text);
  }
  for (const char *key : {"ANCHORLINK", "DOCLINK", "VIEWLINK", "DBLINK"}) {
    Image *image = LinkIcon(key, exception);
    std::string text = image != nullptr ? Base64Gif(image, exception) : "";
    if (image != nullptr) DestroyImage(image);
    ok = ok && !text.empty();
    links.push_back(std::string(key) + "," + text);
  }
  std::vector<std::string> attachment;
  {
    Image *image = AttachmentIcon(exception);
    std::string text = image != nullptr ? Base64Gif(image, exception) : "";
    if (image != nullptr) DestroyImage(image);
    ok = ok && !text.empty();
    attachment.push_back("ATTACHMENT," + text);
  }
  DestroyExceptionInfo(exception);
  MagickCoreTerminus();
  // If any icon failed, nothing is written and the output path is left as it was.
  if (!ok) {
    std::fprintf(stderr, "draw_file_icons: an icon could not be drawn\n");
    return 1;
  }
  // The tables are written to a ".part" file first and renamed over the output only after a
  // successful close, so the output path gets a complete file or none at all.
  const std::string temporary = std::string(argv[1]) + ".part";
  FILE *out = std::fopen(temporary.c_str(), "w");
  if (out == nullptr) return 1;
  std::fprintf(out,
               "// Written by tools/draw_file_icons at build time: the engine's own file-type\n"
               "// and link icons, each a key, a comma and a GIF picture in base64.\n"
               "#include \"corvel/file_icons.h\"\n\n"
               "namespace corvel {\n\n");
  WriteTable(out, "SmallFileIconTable", small);
  WriteTable(out, "LargeFileIconTable", large);
  WriteTable(out, "LinkIconTable", links);
  WriteTable(out, "AttachmentIconTable", attachment);
  std::fprintf(out, "}  // namespace corvel\n");
  const bool closed = std::fclose(out) == 0;
  // rename replaces an existing output in one step, so a build never reads a half-written file.
  if (!closed || std::rename(temporary.c_str(), argv[1]) != 0) return 1;
  return 0;
}
