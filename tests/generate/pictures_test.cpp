// labels: pictures foundation
// Pictures made by ImageMagick's convert become image records from files and
// buffers; the records' sizes agree with identify, and the picture written
// back from them equals the source.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/pictures.h"
#include "corvel/record_primitives.h"
#include "generator_harness.h"
#include "notes_standin.h"
#include "test_env.h"

namespace {

using generator_test::Harness;

// Makes one temporary folder on the first call and returns it on every later one, since the static
// is set once per process; every picture, script and written-back file of these tests lands in it,
// so file names must differ between tests.
std::string Folder() {
  static const std::string folder = vortan_test::MakeTempFolder("pictures");
  return folder;
}

// Makes a picture with convert; empty when convert is missing.
std::string Convert(const std::string &arguments, const std::string &name) {
  const std::string path = Folder() + "/" + name;
  std::string output;
  // The path is quoted for the shell and stderr goes into the output with stdout; any nonzero
  // exit, not only a missing convert, yields the empty string that callers take as a reason to
  // skip.
  if (vortan_test::RunCommand("convert " + arguments + " '" + path + "' 2>&1", &output) != 0) return "";
  return path;
}

// "WxH" as identify reads the file.
std::string Identify(const std::string &path) {
  std::string output;
  // The "[0]" suffix makes identify read only the first frame, so a single "WxH" comes back even
  // for a file with several frames; a failure returns "?", which never equals a size made of
  // digits, so comparisons against it fail.
  if (vortan_test::RunCommand("identify -format '%wx%h' '" + path + "[0]' 2>/dev/null", &output) != 0) return "?";
  return output;
}

// Walks the harness's output record list from its first node and returns the first node with the
// signature, or null when none has it; later nodes with the same signature are never seen.
const CDRecordNode *First(const Harness &h, uint16_t signature) {
  for (const CDRecordNode *node = h.bound.item.context->outputBody->firstNode; node != nullptr; node = node->next) {
    if (node->signature == signature) return node;
  }
  return nullptr;
}

struct PictureCase {
  const char *name;
  const char *arguments;
  const char *file;
  uint16_t type;     // the kind the records hold
  bool sameBytes;    // GIF and JPEG stay byte for byte
};

// Each source is made by convert from its arguments. The type column shows that PNG and BMP are
// stored as GIF or JPEG, so only the GIF and JPEG cases can be compared byte for byte after
// writing back.
const PictureCase kPictures[] = {
    {"GIF 300 x 2", "-size 300x2 xc:red", "wide.gif", corvel::kImageTypeGif, true},
    {"baseline JPEG", "-size 640x480 gradient:red-blue -interlace None", "baseline.jpg", corvel::kImageTypeJpeg, true},
    {"progressive JPEG", "-size 640x480 gradient:red-blue -interlace Plane", "progressive.jpg",
     corvel::kImageTypeJpeg, true},
    {"PNG with alpha", "-size 40x30 xc:none -fill blue -draw 'rectangle 5,5 20,20'", "alpha.png",
     corvel::kImageTypeGif, false},
    {"PNG of many colours", "-size 120x90 gradient:red-blue -rotate 30 +noise Gaussian", "colours.png",
     corvel::kImageTypeJpeg, false},
    {"BMP", "-size 20x10 xc:green", "plain.bmp", corvel::kImageTypeGif, false},
};

TEST(Pictures, FilesAndBuffersBecomeRecordsAndComeBackWhole) {
  for (const PictureCase &picture : kPictures) {
    SCOPED_TRACE(picture.name);
    const std::string source = Convert(picture.arguments, picture.file);
    if (source.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const std::string bytes = vortan_test::ReadFile(source);
    // Each picture goes through the file call on pass 0 and the buffer call on pass 1, each with a
    // fresh harness so no records carry over between passes.
    for (int fromBuffer = 0; fromBuffer < 2; ++fromBuffer) {
      SCOPED_TRACE(fromBuffer ? "buffer" : "file");
      Harness h;
      ZarnoStatus status =
          fromBuffer ? GenerateCDRecordsFromGraphicBuffer(bytes.data(), bytes.size(), 1, h.state.get(), 0, 0)
                     : GenerateCDRecordsFromGraphicFile(source.c_str(), 2, h.state.get(), 0, 0);
      ASSERT_EQ(status, 0);
      // The graphic record must be the very first node; the image header is searched for anywhere
      // in the list.
      const CDRecordNode *graphic = h.bound.item.context->outputBody->firstNode;
      ASSERT_NE(graphic, nullptr);
      EXPECT_EQ(graphic->signature, CDGRAPHIC);
      const CDRecordNode *header = First(h, CDIMAGEHEADER);
      ASSERT_NE(header, nullptr);
      // Offset 6 of the image header is compared with the case's type, and offsets 8 and 10 with
      // identify's width and height.
      EXPECT_EQ(corvel::ReadU16(header->data, 6), picture.type);
      const std::string size = std::to_string(corvel::ReadU16(header->data, 8)) + "x" +
                               std::to_string(corvel::ReadU16(header->data, 10));
      EXPECT_EQ(size, Identify(source));

      // The pass number is part of the name, so the file pass and the buffer pass write back to
      // different files.
      const std::string back = Folder() + "/back-" + std::to_string(fromBuffer) + "-" + picture.file;
      ASSERT_EQ(GenerateGraphicFileFromCDRecords(back.c_str(), graphic), 0);
      if (picture.sameBytes) {
        EXPECT_TRUE(vortan_test::ReadFile(back) == bytes);
      }
      EXPECT_EQ(Identify(back), size);
      // Offset 12 of the header is checked against the byte count of the written-back file, so it
      // holds the length of the stored picture.
      EXPECT_EQ(corvel::ReadU32(header->data, 12), vortan_test::ReadFile(back).size());
    }
  }
}

TEST(Pictures, DataIsCutIntoSegmentsOf10240Bytes) {
  const std::string small = Convert("-size 8x8 xc:blue", "small.jpg");
  if (small.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const std::string jpeg = vortan_test::ReadFile(small);
  // Bytes after the end of the picture keep it a JPEG of the same size.
  for (size_t total : {size_t{10240}, size_t{10241}, size_t{50000}}) {
    SCOPED_TRACE(total);
    // The picture is padded with zero bytes up to total, so the segment count depends on total
    // alone.
    std::string data = jpeg + std::string(total - jpeg.size(), '\0');
    Harness h;
    ASSERT_EQ(GenerateCDRecordsFromGraphicBuffer(data.data(), data.size(), 2, h.state.get(), 0, 0), 0);
    const CDRecordNode *header = First(h, CDIMAGEHEADER);
    ASSERT_NE(header, nullptr);
    // Ceiling division by 10240: 10240 gives 1 segment, 10241 gives (10241 + 10239) / 10240 = 2,
    // and 50000 gives 60239 / 10240 = 5.
    const size_t expected = (total + 10239) / 10240;
    EXPECT_EQ(corvel::ReadU32(header->data, 16), expected);
    std::vector<const CDRecordNode *> segments;
    // Every node after the header is counted as a segment, so this relies on the header being
    // followed only by segment records.
    for (const CDRecordNode *node = header->next; node != nullptr; node = node->next) segments.push_back(node);
    ASSERT_EQ(segments.size(), expected);
    const CDRecordNode *last = segments.back();
    // Only the last segment is short: for 10241 it holds 10241 - 10240 = 1 byte, and for 50000 it
    // holds 50000 - 4 * 10240 = 9040.
    const size_t lastData = total - (expected - 1) * 10240;
    EXPECT_EQ(corvel::ReadU16(last->data, 6), lastData);
    // Offset 6 of the segment is the data count and offset 8 that count rounded up to even: 1 byte
    // of data gives 2, while 9040 and 10240 stay as they are.
    EXPECT_EQ(corvel::ReadU16(last->data, 8), lastData + (lastData & 1));
    std::string back;
    ASSERT_TRUE(corvel::PictureDataFromRecords(header, &back, nullptr));
    // The rebuilt bytes must equal the padded input exactly, so the pad byte that makes an odd
    // segment even is not returned.
    EXPECT_TRUE(back == data);
  }
}

TEST(Pictures, RefusedDataWritesNothing) {
  // The leading bytes of a JPEG followed by filler, with no frame marker for the header reader to
  // find.
  const std::string jpegWithoutFrame = std::string("\xFF\xD8\xFF\xE0\x00\x04xx", 8) + std::string(40, '\x11');
  struct Refused {
    const char *name;
    std::string data;
    ZarnoStatus status;
  };
  const Refused cases[] = {
      {"nine bytes", "GIF89a\x01\x00\x01", corvel::kStatusPictureTooShort},
      {"no picture", std::string(64, 'x'), corvel::kStatusNotAPicture},
      {"JPEG without a frame marker", jpegWithoutFrame, corvel::kStatusNotAPicture},
      {"JPEG segment length past the end", std::string("\xFF\xD8\xFF\xC0\xFF\xFF\x08", 7) + std::string(5, 0),
       corvel::kStatusNotAPicture},
  };
  // Each refused buffer must give its own status and leave the harness with nothing written, so
  // the refusal comes before any record is produced.
  for (const Refused &refused : cases) {
    SCOPED_TRACE(refused.name);
    Harness h;
    EXPECT_EQ(GenerateCDRecordsFromGraphicBuffer(refused.data.data(), refused.data.size(), 2, h.state.get(), 0, 0),
              refused.status);
    EXPECT_TRUE(h.Written().empty());
  }
  // A file that cannot be opened gets a status distinct from data that was read and refused.
  Harness h;
  EXPECT_EQ(GenerateCDRecordsFromGraphicFile((Folder() + "/missing.gif").c_str(), 1, h.state.get(), 0, 0),
            corvel::kStatusPictureUnreadable);
  EXPECT_TRUE(h.Written().empty());
}

// A GIF of 7 x 5 red pixels, as ImageMagick writes it.
const std::string kRedGif(
    "GIF89a\x07\x00\x05\x00\xf0\x00\x00\xff\x00\x00\x00\x00\x00\x21\xf9\x04\x00\x00\x00\x00\x00\x2c\x00\x00\x00\x00"
    "\x07\x00\x05\x00\x00\x02\x05\x84\x8f\xa9\xbb\x05\x00\x3b",
    46);

// Le16 and Le32 build the little-endian GIF and BMP fields, and Be16 the big-endian JPEG and
// profile fields; Le32 joins the low half and then the high half, so Le32(54) yields the bytes 54,
// 0, 0, 0.
std::string Le16(uint16_t value) { return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)}; }
std::string Le32(uint32_t value) { return Le16(static_cast<uint16_t>(value)) + Le16(static_cast<uint16_t>(value >> 16)); }
std::string Be16(uint16_t value) { return std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)}; }

// A GIF screen of the size holding one 1 x 1 image at (left, 0).
std::string GifScreen(uint16_t width, uint16_t height, uint16_t left = 0) {
  // Width and height fill the screen fields and left sets the image's left edge, while the image
  // stays 1 x 1 at top 0; so left 10 on a 7-wide screen puts the image's right edge at 11.
  return "GIF89a" + Le16(width) + Le16(height) + std::string(3, '\0') + "\x2c" + Le16(left) + Le16(0) + Le16(1) +
         Le16(1) + std::string(1, '\0') + std::string("\x02\x02\x44\x01\x00\x3b", 6);
}

// A baseline JPEG frame header of the size and nothing to decode.
std::string JpegFrame(uint16_t width, uint16_t height) {
  // The frame header stores height before width, both big-endian.
  return std::string("\xff\xd8\xff\xc0\x00\x11\x08", 7) + Be16(height) + Be16(width) +
         std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xff\xd9", 12);
}

// A BMP file header and 40-byte info header of the size, without pixels.
std::string BmpHeader(int32_t width, int32_t height) {
  // 54 is the 14-byte file header plus the 40-byte info header. It is given as both the file size
  // and the pixel offset, since no pixels follow. A negative height passes through the unsigned
  // cast as its two's-complement bit pattern.
  return "BM" + Le32(54) + Le32(0) + Le32(54) + Le32(40) + Le32(static_cast<uint32_t>(width)) +
         Le32(static_cast<uint32_t>(height)) + Le16(1) + Le16(24) + std::string(24, '\0');
}

// A PNG of one flat colour, made by Python's zlib (a few KB claim millions of
// pixels); empty when Python is missing.
std::string FlatPng(unsigned width, unsigned height) {
  // Each size gets its own output path, while the script file is shared and rewritten before every
  // run.
  const std::string path = Folder() + "/flat-" + std::to_string(width) + "x" + std::to_string(height) + ".png";
  // Every row is a filter byte and 3 * width zero bytes, compressed row by row at level 9: for
  // 5700 x 5700 that is 17101 bytes a row and 97,475,700 bytes in all, from a file of a few
  // kilobytes.
  const std::string script =
      "import struct,sys,zlib\n"
      "w,h=" + std::to_string(width) + "," + std::to_string(height) + "\n"
      "c=zlib.compressobj(9)\n"
      "row=bytes(1+3*w)\n"
      "data=b''.join(c.compress(row) for _ in range(h))+c.flush()\n"
      "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
      "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',w,h,8,2,0,0,0))"
      "+chunk(b'IDAT',data)+chunk(b'IEND',b''))\n";
  vortan_test::WriteFile(Folder() + "/flat.py", script);
  std::string output;
  if (vortan_test::RunCommand("python3 '" + Folder() + "/flat.py' '" + path + "'", &output) != 0) return "";
  return vortan_test::ReadFile(path);
}

// The log sink is a plain function registered with a null context, so the lines reach the test's
// vector through this global, which is set only while that test runs.
std::vector<std::string> *g_log = nullptr;
void CollectLog(void *, const char *line) {
  if (g_log != nullptr) g_log->emplace_back(line);
}

// Picture bytes are untrusted: the header is checked against the data and
// the bounds, and the picture must decode, before a record is written. A
// picture past the bounds is refused from its header alone (logged).
TEST(Pictures, UntrustedDataBecomesAPictureOnlyWhenItDecodesWithinTheBounds) {
  const std::string bomb = FlatPng(5700, 5700);
  if (bomb.empty()) GTEST_SKIP() << "python3 is not installed";
  const std::string screen = FlatPng(1920, 1080);
  struct Case {
    const char *name;
    std::string data;
    const char *picture;  // "type WxH" of the records, or null when refused
    bool pastBounds;
  };
  // pastBounds marks the cases whose header alone exceeds the bounds. Cut or empty data is refused
  // too, but must not be logged as past the limits. A 16000 x 1 screen is still accepted.
  const Case cases[] = {
      {"GIF", kRedGif, "1 7x5", false},
      {"GIF without its trailer", kRedGif.substr(0, kRedGif.size() - 1), "1 7x5", false},
      {"GIF of a 16000 x 1 screen", GifScreen(16000, 1), "1 16000x1", false},
      {"PNG of a screen", screen, "1 1920x1080", false},
      {"GIF header alone", std::string("GIF89a\x01\x00\x01\x00\x00\x00", 12), nullptr, false},
      {"GIF cut inside its image", kRedGif.substr(0, 40), nullptr, false},
      {"GIF whose only block is no image", "GIF89a" + Le16(7) + Le16(5) + std::string(3, '\0') + "\x3b", nullptr,
       false},
      {"GIF claiming 65535 x 65535", GifScreen(65535, 65535), nullptr, true},
      {"GIF image far outside its screen", GifScreen(7, 5, 60000), nullptr, true},
      {"JPEG frame without data", JpegFrame(8, 8), nullptr, false},
      {"JPEG claiming 20000 x 20000", JpegFrame(20000, 20000), nullptr, true},
      {"PNG of 5700 x 5700", bomb, nullptr, true},
      {"PNG header without data", screen.substr(0, 33), nullptr, false},
      {"BMP claiming 100000 x 1", BmpHeader(100000, 1), nullptr, true},
      {"BMP claiming 3000 x -3000", BmpHeader(3000, -3000), nullptr, true},
      {"BMP of no width", BmpHeader(0, 5), nullptr, false},
  };
  std::vector<std::string> log;
  g_log = &log;
  // The sink is installed once around the loop and removed after it, and the log is cleared for
  // each case so that only that case's lines are checked.
  NotesStandInSetLogSink(CollectLog, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    Harness h;
    const ZarnoStatus status = GenerateCDRecordsFromGraphicBuffer(c.data.data(), c.data.size(), 1, h.state.get(), 0, 0);
    const CDRecordNode *header = First(h, CDIMAGEHEADER);
    // A refused case must give kStatusNotAPicture and leave nothing written; an accepted one must
    // have an image header whose type and size, from offsets 6, 8 and 10, read as the case's "type
    // WxH".
    if (c.picture == nullptr) {
      EXPECT_EQ(status, corvel::kStatusNotAPicture);
      EXPECT_TRUE(h.Written().empty());
    } else {
      ASSERT_EQ(status, 0);
      ASSERT_NE(header, nullptr);
      EXPECT_EQ(std::to_string(corvel::ReadU16(header->data, 6)) + " " + std::to_string(corvel::ReadU16(header->data, 8)) +
                    "x" + std::to_string(corvel::ReadU16(header->data, 10)),
                c.picture);
    }
    // Only the last logged line counts, and only when it contains "passes the limits"; the whole
    // log is printed when the result does not match.
    const bool logged = !log.empty() && log.back().find("passes the limits") != std::string::npos;
    EXPECT_EQ(logged, c.pastBounds) << ::testing::PrintToString(log);
  }
  NotesStandInSetLogSink(nullptr, nullptr);
  g_log = nullptr;
}

// A PNG made by Python's zlib with one ancillary chunk before its pixels:
// "zTXt" or "iCCP" (a profile header of the picture's colour space)
// that inflates to `megabytes` MB, or "tRNS" (a 20 x 20 picture of 400
// colours, black transparent). Empty when Python is missing.
std::string PngWithChunk(const std::string &kind, unsigned megabytes) {
  // The script takes the kind and the size in megabytes as arguments and shifts the size left by
  // 20 to get bytes; the tRNS case ignores the size and makes a 20 x 20 picture, while the others
  // make a 1 x 1.
  const std::string path = Folder() + "/chunk-" + kind + ".png";
  const std::string script =
      "import struct,sys,zlib\n"
      "kind,size=sys.argv[2],int(sys.argv[3])<<20\n"
      "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
      "def packed(head,size):\n"
      "  c=zlib.compressobj(9); z=c.compress(head); left=size-len(head)\n"
      "  while left>0: n=min(left,1<<20); z+=c.compress(b'A'*n); left-=n\n"
      "  return z+c.flush()\n"
      "w=20 if kind=='tRNS' else 1\n"
      "rows=b''.join(b'\\x00'+b''.join(bytes((x*12,y*12,(x+y)*6)) for x in range(w)) for y in range(w))\n"
      "if kind=='zTXt': extra=chunk(b'zTXt',b'Comment\\x00\\x00'+packed(b'',size))\n"
      "elif kind=='iCCP':\n"
      "  h=bytearray(132); struct.pack_into('>II',h,0,size,0x02100000); h[12:24]=b'mntrRGB XYZ '\n"
      "  h[36:40]=b'acsp'; struct.pack_into('>iii',h,68,63190,65536,54061)\n"
      "  extra=chunk(b'iCCP',b'profile\\x00\\x00'+packed(bytes(h),size))\n"
      "else: extra=chunk(b'tRNS',bytes(6))\n"
      "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',w,w,8,2,0,0,0))"
      "+extra+chunk(b'IDAT',zlib.compress(rows))+chunk(b'IEND',b''))\n";
  vortan_test::WriteFile(Folder() + "/chunk.py", script);
  std::string output;
  if (vortan_test::RunCommand("python3 '" + Folder() + "/chunk.py' '" + path + "' " + kind + " " +
                                  std::to_string(megabytes),
                              &output) != 0)
    return "";
  return vortan_test::ReadFile(path);
}

// The PNG decoder inflates text and profile chunks with no bound of its own
// and carries them into the picture it re-encodes: a few kilobytes of PNG
// become megabytes of comment or profile. Those chunks are dropped before it
// decodes; the chunks that shape the pixels stay.
TEST(Pictures, PngTextAndProfileChunksAreDroppedBeforeDecoding) {
  // All three cases expect a GIF; the size at offset 12 staying below 4096 bytes shows that 4 MB
  // of inflated text or profile did not reach the stored picture.
  struct Case {
    const char *kind;
    uint16_t type;  // of the records
  } cases[] = {{"zTXt", corvel::kImageTypeGif},
               {"iCCP", corvel::kImageTypeGif},
               {"tRNS", corvel::kImageTypeGif}};  // 400 colours: a GIF for its transparency alone
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string png = PngWithChunk(c.kind, 4);
    if (png.empty()) GTEST_SKIP() << "python3 is not installed";
    Harness h;
    ASSERT_EQ(GenerateCDRecordsFromGraphicBuffer(png.data(), png.size(), 1, h.state.get(), 0, 0), 0);
    const CDRecordNode *header = First(h, CDIMAGEHEADER);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(corvel::ReadU16(header->data, 6), c.type);
    EXPECT_LT(corvel::ReadU32(header->data, 12), 4096u);
  }
}

// A 1 x 1 BMP of the fifth header form (124 bytes) whose colour profile of
// `bytes` is embedded after its pixels.
std::string BmpWithProfile(uint32_t bytes) {
  // The row is one 3-byte pixel padded to 4 bytes.
  constexpr uint32_t kInfo = 124;
  const std::string row("\x00\x00\xff\x00", 4);
  std::string profile(bytes, 'A');
  const std::string head = "acsp";
  // The profile's first four bytes carry its own length big-endian, as two Be16 halves: for 4 <<
  // 20 = 4194304 they are 0x0040 and then 0x0000.
  profile.replace(0, 4, Be16(static_cast<uint16_t>(bytes >> 16)) + Be16(static_cast<uint16_t>(bytes)));
  profile.replace(12, 12, "mntrRGB XYZ ");
  profile.replace(36, 4, head);
  // The fields kInfo + 4 and bytes near the end place the profile: counted from the start of the
  // info header, kInfo + 4 lands just past the one pixel row.
  std::string info = Le32(kInfo) + Le32(1) + Le32(1) + Le16(1) + Le16(24) + Le32(0) + Le32(4) + Le32(2835) +
                     Le32(2835) + Le32(0) + Le32(0) + std::string(16, '\0') + "DEBM" + std::string(48, '\0') +
                     Le32(4) + Le32(kInfo + 4) + Le32(bytes) + Le32(0);
  // The file size is 14 + 124 + 4 + bytes, and the pixels start at 14 + 124, just after both
  // headers.
  return "BM" + Le32(14 + kInfo + 4 + bytes) + Le32(0) + Le32(14 + kInfo) + info + row + profile;
}

// A BMP's embedded colour profile is metadata the re-encoded picture does
// without, as a PNG's: the picture library would carry its megabytes into
// the GIF it writes, for one pixel.
TEST(Pictures, ABmpProfileIsNotCarriedIntoTheStoredPicture) {
  const std::string bmp = BmpWithProfile(uint32_t{4} << 20);
  // For 4 MB the file is 14 + 124 + 4 + 4194304 = 4194446 bytes.
  ASSERT_EQ(bmp.size(), 14 + 124 + 4 + (size_t{4} << 20));
  Harness h;
  ASSERT_EQ(GenerateCDRecordsFromGraphicBuffer(bmp.data(), bmp.size(), 1, h.state.get(), 0, 0), 0);
  const CDRecordNode *header = First(h, CDIMAGEHEADER);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(corvel::ReadU16(header->data, 6), corvel::kImageTypeGif);
  // The stored GIF stays under 4096 bytes, far below the 4 MB profile.
  EXPECT_LT(corvel::ReadU32(header->data, 12), 4096u);
}

// Checks ReadPictureHeader alone: it reports a kind even when it refuses the header, and it gives
// a frame size that can be larger than the screen.
TEST(Pictures, HeadersTellKindAndSize) {
  struct Case {
    const char *name;
    std::string data;
    corvel::PictureKind kind;
    const char *size;  // "WxH, frames WxH", or null when the header is refused
  };
  // For the GIF with its image at left 10, the frame width is 10 + 1 = 11 while the screen stays
  // 7x5. A top-down BMP's negative height comes back as 10. The 12-byte BMP form gives its size in
  // 16-bit fields, 3 and 4 here.
  const Case cases[] = {
      {"GIF", kRedGif, corvel::PictureKind::kGif, "7x5, frames 7x5"},
      {"GIF image past its screen", GifScreen(7, 5, 10), corvel::PictureKind::kGif, "7x5, frames 11x5"},
      {"GIF screen of no width", GifScreen(0, 5), corvel::PictureKind::kGif, nullptr},
      {"JPEG", JpegFrame(640, 480), corvel::PictureKind::kJpeg, "640x480, frames 640x480"},
      {"BMP", BmpHeader(20, 10), corvel::PictureKind::kBmp, "20x10, frames 20x10"},
      {"BMP stored top down", BmpHeader(20, -10), corvel::PictureKind::kBmp, "20x10, frames 20x10"},
      {"BMP of the 12-byte form", "BM" + Le32(26) + Le32(0) + Le32(26) + Le32(12) + Le16(3) + Le16(4) + Le16(1) +
                                      Le16(24),
       corvel::PictureKind::kBmp, "3x4, frames 3x4"},
      {"BMP info header cut short", BmpHeader(20, 10).substr(0, 20), corvel::PictureKind::kBmp, nullptr},
      {"PNG whose first chunk is no IHDR", std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDX", 16) +
                                               std::string(17, '\x01'),
       corvel::PictureKind::kPng, nullptr},
      {"no picture", std::string(40, 'x'), corvel::PictureKind::kUnknown, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    corvel::PictureHeader header;
    const bool read =
        corvel::ReadPictureHeader(reinterpret_cast<const uint8_t *>(c.data.data()), c.data.size(), &header);
    // The kind is compared before the result, so the reader must set it even on a refused header.
    EXPECT_EQ(header.kind, c.kind);
    ASSERT_EQ(read, c.size != nullptr);
    if (!read) continue;
    EXPECT_EQ(std::to_string(header.width) + "x" + std::to_string(header.height) + ", frames " +
                  std::to_string(header.frameWidth) + "x" + std::to_string(header.frameHeight),
              c.size);
  }
}

// A picture file is read only when it is a regular file of bounded size:
// a FIFO (which would hold the open), a folder or a file past the bound is
// refused at once.
TEST(Pictures, OnlyRegularPictureFilesOfBoundedSizeAreRead) {
  const std::string folder = Folder();
  // The FIFO and the folder get picture names, so only what kind of file each one is can cause the
  // refusal.
  ASSERT_EQ(mkfifo((folder + "/pipe.gif").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((folder + "/folder.gif").c_str(), 0700), 0);
  ASSERT_TRUE(vortan_test::WriteFile(folder + "/huge.gif", kRedGif));
  // truncate grows the file to one byte past kMaxPictureFileBytes without writing that data, so
  // the bound is hit by size alone while the start still holds a valid GIF.
  ASSERT_EQ(truncate((folder + "/huge.gif").c_str(), static_cast<off_t>(corvel::kMaxPictureFileBytes) + 1), 0);
  ASSERT_TRUE(vortan_test::WriteFile(folder + "/red.gif", kRedGif));
  struct Case {
    const char *file;
    ZarnoStatus status;
  };
  const Case cases[] = {{"red.gif", 0},
                        {"pipe.gif", corvel::kStatusNotAPicture},
                        {"folder.gif", corvel::kStatusNotAPicture},
                        {"huge.gif", corvel::kStatusNotAPicture},
                        {"missing.gif", corvel::kStatusPictureUnreadable}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    Harness h;
    EXPECT_EQ(GenerateCDRecordsFromGraphicFile((folder + "/" + c.file).c_str(), 1, h.state.get(), 0, 0), c.status);
    // Records must be written exactly when the call succeeds.
    EXPECT_EQ(h.Written().empty(), c.status != 0);
  }
}

TEST(Pictures, GivenSizeGoesIntoTheGraphicRecordOnly) {
  const std::string source = Convert("-size 300x2 xc:red", "sized.gif");
  if (source.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  Harness h;
  ASSERT_EQ(GenerateCDRecordsFromGraphicFile(source.c_str(), 1, h.state.get(), 200, 0), 0);
  const CDRecordNode *graphic = First(h, CDGRAPHIC);
  const CDRecordNode *header = First(h, CDIMAGEHEADER);
  ASSERT_NE(graphic, nullptr);
  ASSERT_NE(header, nullptr);
  // The 200 passed in becomes the graphic record's width at offset 6, while its height at offset 8
  // is the source's own 2 with 0 passed for the next argument. The image header at offset 8 keeps
  // the picture's real width of 300.
  EXPECT_EQ(corvel::ReadU16(graphic->data, 6), 200);
  EXPECT_EQ(corvel::ReadU16(graphic->data, 8), 2);
  EXPECT_EQ(corvel::ReadU16(graphic->data, 22), 1);
  EXPECT_EQ(corvel::ReadU16(header->data, 8), 300);
}

TEST(Pictures, WrittenBackOnlyFromAPictureBeforeText) {
  Harness h;
  const char text[] = "x";
  // The text goes out before the picture, so the output's first node is a text record.
  EXPECT_EQ(GenerateCDText(text, 1, nullptr, &h.state->writer), 0);
  const std::string source = Convert("-size 4x4 xc:red", "after-text.gif");
  if (source.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  ASSERT_EQ(GenerateCDRecordsFromGraphicFile(source.c_str(), 1, h.state.get(), 0, 0), 0);
  const std::string target = Folder() + "/never.gif";
  // Writing back starts from that first node, which is text, so the call gives
  // kStatusPictureNotWritten and the target must read as empty.
  EXPECT_EQ(GenerateGraphicFileFromCDRecords(target.c_str(), h.bound.item.context->outputBody->firstNode),
            corvel::kStatusPictureNotWritten);
  EXPECT_TRUE(vortan_test::ReadFile(target).empty());
}

}  // namespace

namespace {

// Reads width and height back from the records twice: once from the start of the list, and once
// from the first node after the image header.
TEST(Pictures, DimensionsFromRecordsAgreeWithIdentify) {
  for (const PictureCase &picture : kPictures) {
    SCOPED_TRACE(picture.name);
    const std::string source = Convert(picture.arguments, picture.file);
    if (source.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    Harness h;
    ASSERT_EQ(GenerateCDRecordsFromGraphicFile(source.c_str(), 1, h.state.get(), 0, 0), 0);
    uint16_t width = 0;
    uint16_t height = 0;
    ASSERT_EQ(GetDimensionsFromRecords(h.bound.item.context->outputBody->firstNode, &width, &height), 0);
    EXPECT_EQ(std::to_string(width) + "x" + std::to_string(height), Identify(source));
    // Without the image header the segment's data tells the size.
    const CDRecordNode *header = First(h, CDIMAGEHEADER);
    ASSERT_NE(header, nullptr);
    width = 0;
    height = 0;
    // Starting at header->next skips the header, so the size has to come from the segment's
    // picture data.
    ASSERT_EQ(GetDimensionsFromRecords(header->next, &width, &height), 0);
    EXPECT_EQ(std::to_string(width) + "x" + std::to_string(height), Identify(source));
  }
  uint16_t width = 0;
  // With no records and no height pointer, the call reports kStatusBadDefinition.
  EXPECT_EQ(GetDimensionsFromRecords(nullptr, &width, nullptr), corvel::kStatusBadDefinition);
  uint16_t height = 0;
  // With no records but both pointers given, it succeeds and reports 100 x 100.
  EXPECT_EQ(GetDimensionsFromRecords(nullptr, &width, &height), 0);
  EXPECT_EQ(width, 100);
  EXPECT_EQ(height, 100);
}

}  // namespace
