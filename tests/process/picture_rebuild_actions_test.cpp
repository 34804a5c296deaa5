// labels: pictures
// Bitmaps converted to GIF records in a stored item (ConvertBitmaps), and the
// captioned icons of file attachments rebuilt (RefreshAttachmentIcon,
// RenameAttachment); failures leave the old pictures in place.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvel/base64.h"
#include "corvel/chunk_tables.h"
#include "corvel/file_icons.h"
#include "corvel/pictures.h"
#include "corvel/session.h"
#include "gif_resource.h"
#include "stored_item.h"
#include "test_env.h"

namespace {

using namespace engine_test;

// Width and height go at offsets 22 and 24, so a test can resize a bitmap by rewriting just those
// two words, as the conversion test does for its second bitmap.
Bytes BitmapHeader(uint16_t width, uint16_t height) {
  Bytes record = Raw(CDBITMAPHEADER, 38, corvel::CDHeaderForm::kLong);
  corvel::WriteU16(record.data(), 22, width);
  corvel::WriteU16(record.data(), 24, height);
  corvel::WriteU16(record.data(), 26, 8);
  corvel::WriteU16(record.data(), 34, 2);
  return record;
}

// Twelve bytes in all: the six colour bytes start at offset 6, after the long header. The bitmap's
// segment refers to them by index.
Bytes Colours() {
  Bytes record = Raw(CDCOLORTABLE, 12, corvel::CDHeaderForm::kLong);
  const char entries[] = {'\xFF', 0, 0, 0, 0, '\xFF'};  // red, blue
  std::memcpy(record.data() + 6, entries, sizeof entries);
  return record;
}

// Coded data is padded to an even length, while offset 16 keeps the unpadded length. For example,
// 3 coded bytes give padded = 4 and a 22-byte record with 3 at offset 16.
Bytes BitmapSegment(const std::vector<uint8_t> &coded) {
  const size_t padded = coded.size() + (coded.size() & 1);
  Bytes record = Raw(CDBITMAPSEGMENT, static_cast<uint32_t>(18 + padded), corvel::CDHeaderForm::kLong);
  corvel::WriteU16(record.data(), 16, static_cast<uint16_t>(coded.size()));
  std::copy(coded.begin(), coded.end(), record.begin() + 18);
  return record;
}

// A 6 x 2 bitmap: a row of red, a row of blue.
std::vector<Bytes> Bitmap() { return {BitmapHeader(6, 2), Colours(), BitmapSegment({0xC6, 0, 0xC6, 1})}; }

// A file hotspot begin (type 4) naming the attachment and the name shown.
Bytes FileHotspot(const std::string &attachment, const std::string &shown, uint32_t flags = 0) {
  // Both names are NUL-terminated and packed one after the other. For "report.pdf" shown as
  // "report.PDF", data is 10+1+10+1 = 22 bytes, so the record is 34 bytes; the rebuild test checks
  // this same layout at offsets 2, 10 and 12.
  const std::string data = attachment + '\0' + shown + '\0';
  Bytes record = Raw(CDPOPUPHOTSPOTBEGIN, static_cast<uint32_t>(12 + data.size()), corvel::CDHeaderForm::kWord);
  corvel::WriteU16(record.data(), 4, 4);
  corvel::WriteU32(record.data(), 6, flags);
  corvel::WriteU16(record.data(), 10, static_cast<uint16_t>(data.size()));
  std::memcpy(record.data() + 12, data.data(), data.size());
  return record;
}

// Closes the popup hotspot that FileHotspot opens. The byte header form makes this a two-byte
// record.
Bytes PopupEnd() { return Raw(CDPOPUPHOTSPOTEND, 2, corvel::CDHeaderForm::kByte); }

// The old icon: a GIF of 5 x 5 in one image segment after its header.
std::string OldGif() {
  // Seven zero bytes after the signature give room for width and height at offsets 6 and 8, both
  // 5. The ";" trailer makes the whole GIF 14 bytes, so its segment needs no padding.
  std::string gif = "GIF89a";
  gif += std::string(7, '\0');
  corvel::WriteU16(gif.data(), 6, 5);
  corvel::WriteU16(gif.data(), 8, 5);
  return gif + ";";
}

// The header's size fields (5 x 5, and the GIF's byte count at offset 12) match OldGif. The
// segment stores the data length at offset 6 and the padded length at offset 8, which is how GifOf
// reads it back.
std::vector<Bytes> OldIcon() {
  const std::string gif = OldGif();
  Bytes header = ImageHeader();
  corvel::WriteU16(header.data(), 6, 1);
  corvel::WriteU16(header.data(), 8, 5);
  corvel::WriteU16(header.data(), 10, 5);
  corvel::WriteU32(header.data(), 12, static_cast<uint32_t>(gif.size()));
  corvel::WriteU32(header.data(), 16, 1);
  const size_t padded = gif.size() + (gif.size() & 1);
  Bytes segment = Raw(CDIMAGESEGMENT, static_cast<uint32_t>(10 + padded), corvel::CDHeaderForm::kLong);
  corvel::WriteU16(segment.data(), 6, static_cast<uint16_t>(gif.size()));
  corvel::WriteU16(segment.data(), 8, static_cast<uint16_t>(padded));
  std::memcpy(segment.data() + 10, gif.data(), gif.size());
  return {header, segment};
}

// Concatenates the groups in order, so a test can lay out text, hotspots and picture records as
// one body.
std::vector<Bytes> Join(std::initializer_list<std::vector<Bytes>> parts) {
  std::vector<Bytes> all;
  for (const std::vector<Bytes> &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The GIF of the image records that follow the n-th image header.
std::string GifOf(const std::vector<Record> &body, size_t nth = 0) {
  // Returns an empty string when the body has fewer than nth+1 image headers.
  std::string gif;
  size_t seen = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    // seen is incremented only for image headers, because the || short-circuits on any other
    // record. So nth counts headers, not records.
    if (body[i].signature != CDIMAGEHEADER || seen++ != nth) continue;
    // Collects only the segments directly after the header, and stops at the first record of
    // another kind.
    for (size_t j = i + 1; j < body.size() && body[j].signature == CDIMAGESEGMENT; ++j)
      gif += body[j].bytes.substr(10, body[j].Word(6));
    break;
  }
  return gif;
}

// Both failure paths return "?" instead of throwing, so a failed write or a failed identify shows
// up as a mismatched expectation. "[0]" reads only the first frame, giving output such as "GIF
// 6x2".
std::string Identify(const std::string &gif) {
  const std::string path = vortan_test::MakeTempFolder("rebuilt") + "/picture.gif";
  if (!vortan_test::WriteFile(path, gif)) return "?";
  std::string output;
  if (vortan_test::RunCommand("identify -format '%m %wx%h' '" + path + "[0]' 2>/dev/null", &output) != 0) return "?";
  return output;
}

// Only the exit status matters here; the output is sent to /dev/null.
bool HaveImageMagick() {
  std::string output;
  return vortan_test::RunCommand("identify -version >/dev/null 2>&1", &output) == 0;
}

// Any surviving bitmap header, segment, colour table or pattern table counts as an unconverted
// bitmap.
bool HasBitmapRecords(const std::vector<Record> &body) {
  for (uint16_t signature : {CDBITMAPHEADER, CDBITMAPSEGMENT, CDCOLORTABLE, CDPATTERNTABLE})
    if (Count(body, signature) != 0) return true;
  return false;
}

class PictureRebuild : public StoredItemTest {};

// Both bitmaps follow one CDGRAPHIC. Conversion must leave that single graphic record, turn each
// bitmap into its own image header, and keep each bitmap's size.
TEST_F(PictureRebuild, ConvertBitmapsReplacesEachBitmapWithGifRecords) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick's identify is not installed";
  // The second bitmap follows the first without a record between them.
  std::vector<Bytes> second = Bitmap();
  corvel::WriteU16(second[0].data(), 22, 3);
  corvel::WriteU16(second[0].data(), 24, 4);
  // Body order: text, graphic, 6 x 2 bitmap, 3 x 4 bitmap, text.
  ZarnoRTChunk *chunk =
      Connect(Join({{Text("before"), Graphic()}, Bitmap(), second, {Text("after")}}), "Everything");
  chunk->ConvertBitmaps("");
  ASSERT_EQ(chunk->status, 0);
  const std::vector<Record> body = Body();
  EXPECT_FALSE(HasBitmapRecords(body));
  // The conversion adds no graphic record; the two image headers share the one already there.
  EXPECT_EQ(Count(body, CDGRAPHIC), 1u);
  ASSERT_EQ(Count(body, CDIMAGEHEADER), 2u);
  EXPECT_EQ(Find(body, CDIMAGEHEADER)->Word(6), corvel::kImageTypeGif);
  EXPECT_EQ(Identify(GifOf(body)), "GIF 6x2");
  EXPECT_EQ(Identify(GifOf(body, 1)), "GIF 3x4");
  // The text records on both sides of the pictures come through untouched.
  EXPECT_EQ(TextsOf(body), (std::vector<std::string>{"before", "after"}));
}

// Three bitmaps, each after its own graphic: a damaged one, a good one, and a header-only one
// preceded by a storage link.
TEST_F(PictureRebuild, ConvertBitmapsKeepsRefusedAndStoredBitmapsWhole) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick's identify is not installed";
  // A segment whose literal run passes its data: the converter refuses it.
  const std::vector<Bytes> damaged = {BitmapHeader(6, 2), Colours(), BitmapSegment({0x10, 0})};
  // A 30-byte storage link placed just before a bare bitmap header, which stands for a bitmap kept
  // in storage.
  const Bytes link = Raw(CDSTORAGELINK, 30, corvel::CDHeaderForm::kWord);
  ZarnoRTChunk *chunk = Connect(Join({{Graphic()}, damaged, {Text("x"), Graphic()}, Bitmap(), {Text("y"), Graphic(), link},
                                      {BitmapHeader(6, 2)}, {Text("z")}}),
                                "Everything");
  chunk->ConvertBitmaps("");
  ASSERT_EQ(chunk->status, 0);
  const std::vector<Record> body = Body();
  // The refused bitmap keeps its header, table and segment byte for byte;
  // the stored one its header; the good one became GIF records.
  EXPECT_EQ(Count(body, CDBITMAPHEADER), 2u);
  EXPECT_EQ(Count(body, CDCOLORTABLE), 1u);
  ASSERT_EQ(Count(body, CDBITMAPSEGMENT), 1u);
  EXPECT_EQ(Find(body, CDBITMAPSEGMENT)->bytes, std::string(damaged[2].begin(), damaged[2].end()));
  EXPECT_EQ(Count(body, CDIMAGEHEADER), 1u);
  EXPECT_EQ(Identify(GifOf(body)), "GIF 6x2");
  EXPECT_EQ(Count(body, CDSTORAGELINK), 1u);
  EXPECT_EQ(TextsOf(body), (std::vector<std::string>{"x", "y", "z"}));
}

// The export path has no extension. The action appends ".gif" and reports the full file name in
// the session's textArea1.
TEST_F(PictureRebuild, ExportWritesABitmapAsGif) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick's identify is not installed";
  ZarnoRTChunk *chunk = Connect(Join({{Graphic()}, Bitmap()}), "Everything");
  const std::string path = vortan_test::MakeTempFolder("bitmap-export") + "/picture";
  chunk->AlterRichText(kActionExportGraphic, 0, 0, 0, 0, path.c_str(), nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  EXPECT_EQ(chunk->session->textArea1, path + ".gif");
  EXPECT_EQ(Identify(vortan_test::ReadFile(path + ".gif")), "GIF 6x2");
}

// The records of an attachment whose hotspot shows `shown` with the old icon.
std::vector<Bytes> Attachment(const std::string &shown) {
  // Order: hotspot begin, graphic, old 5 x 5 icon, caption text, hotspot end. This is the shape
  // that the refresh and rename actions rebuild.
  return Join({{FileHotspot("report.pdf", shown), Graphic()}, OldIcon(), {Text(shown), PopupEnd()}});
}

// Every case must swap the 5 x 5 icon for a new GIF of another size. The attachment name in the
// hotspot stays "report.pdf", and only the shown name follows the case.
TEST_F(PictureRebuild, AttachmentIconsAreRedrawnWithTheirCaption) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick's identify is not installed";
  struct Case {
    const char *name;
    uint16_t action;
    const char *properties;
    const char *newName;
    const char *shown;  // in the rebuilt hotspot
  } cases[] = {
      {"refresh", kActionRefreshAttachmentIcon, "", nullptr, "report.PDF"},
      {"refresh with a suffix", kActionRefreshAttachmentIcon, "SuffixText=draft", nullptr, "report.PDF"},
      {"refresh with a prefix", kActionRefreshAttachmentIcon, "PrefixText=new;PrefixColor=rgba(255,0,0,0)", nullptr,
       "report.PDF"},
      {"rename", kActionRenameAttachment, "", "O'Brien \"final\";.pdf", "O'Brien \"final\";.pdf"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZarnoRTChunk *chunk = Connect(Join({{Text("lead")}, Attachment("report.PDF")}), "Everything");
    // Refresh keeps the shown name. Rename writes the new one verbatim, quotes and semicolon
    // included.
    const ZarnoStatus status = c.action == kActionRefreshAttachmentIcon ? chunk->RefreshAttachmentIcon(1, c.properties)
                                                                        : chunk->RenameAttachment(c.newName, 1, c.properties);
    ASSERT_EQ(status, 0);
    const std::vector<Record> body = Body();
    ASSERT_EQ(Count(body, CDGRAPHIC), 1u);
    ASSERT_EQ(Count(body, CDIMAGEHEADER), 1u);
    const std::string gif = GifOf(body);
    EXPECT_NE(gif, OldGif());
    const std::string identified = Identify(gif);
    EXPECT_EQ(identified.substr(0, 4), "GIF ");
    EXPECT_NE(identified, "GIF 5x5");
    const Record *begin = Find(body, CDPOPUPHOTSPOTBEGIN);
    ASSERT_NE(begin, nullptr);
    // Two NUL-terminated names, as FileHotspot builds them. The record length at offset 2 must
    // grow or shrink with the data length.
    const std::string expectedData = std::string("report.pdf") + '\0' + c.shown + '\0';
    EXPECT_EQ(begin->Word(10), expectedData.size());
    EXPECT_EQ(begin->bytes.substr(12, expectedData.size()), expectedData);
    EXPECT_EQ(begin->Word(2), 12 + expectedData.size());
    // Even after a rename, the caption text record keeps the old "report.PDF"; only the hotspot
    // data and the picture change.
    EXPECT_EQ(TextsOf(body), (std::vector<std::string>{"lead", "report.PDF"}));
    TearDown();
    SetUp();
  }
}

// A 300-character prefix makes the icon drawing fail. Both actions must then return an error and
// leave every item value and the old GIF byte for byte.
TEST_F(PictureRebuild, AFailedIconDrawKeepsTheOldIcon) {
  // A prefix longer than any caption the drawing takes.
  const std::string properties = "PrefixText=" + std::string(300, 'p');
  struct Case {
    const char *name;
    uint16_t action;
    std::string properties;
  } cases[] = {
      {"refresh", kActionRefreshAttachmentIcon, properties},
      {"rename", kActionRenameAttachment, properties},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZarnoRTChunk *chunk = Connect(Attachment("report.pdf"), "Everything");
    const std::vector<std::string> before = Values();
    const ZarnoStatus status = c.action == kActionRefreshAttachmentIcon
                                   ? chunk->RefreshAttachmentIcon(0, c.properties.c_str())
                                   : chunk->RenameAttachment("other.pdf", 0, c.properties.c_str());
    EXPECT_NE(status, 0);
    EXPECT_EQ(Values(), before);
    EXPECT_EQ(GifOf(Body()), OldGif());
    TearDown();
    SetUp();
  }
}

// The GIF chosen for the icon depends on a FileIcon= resource, then on a
// custom/fileicon/<extension>.gif resource, and otherwise on the drawn default.
TEST_F(PictureRebuild, IconsComeFromTheDatabasesImageResources) {
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick's identify is not installed";
  const std::string mine = vortan_test::IconTableGif(corvel::SmallFileIconTable, "ZIP");
  const std::string pdf = vortan_test::IconTableGif(corvel::SmallFileIconTable, "TXT");
  ASSERT_FALSE(mine.empty());
  ASSERT_FALSE(pdf.empty());
  // These checks ensure each chosen icon draws differently from the default, so a case that falls
  // back by mistake cannot pass.
  ASSERT_NE(vortan_test::CaptionedIcon(mine, "report.pdf", nullptr), vortan_test::CaptionedIcon("", "report.pdf", nullptr));
  ASSERT_NE(vortan_test::CaptionedIcon(pdf, "report.pdf", ".pdf"), vortan_test::CaptionedIcon("", "report.pdf", ".pdf"));
  struct Case {
    const char *name;
    bool resources;
    const char *properties;
    const char *shown;
    std::string expected;
  } cases[] = {
      {"FileIcon= resource", true, "FileIcon=mine.gif", "report.pdf", vortan_test::CaptionedIcon(mine, "report.pdf", nullptr)},
      {"FileIcon= resource missing", true, "FileIcon=other.gif", "report.pdf", vortan_test::CaptionedIcon("", "report.pdf", nullptr)},
      {"custom icon of the extension", true, "", "report.pdf", vortan_test::CaptionedIcon(pdf, "report.pdf", ".pdf")},
      {"no custom icon of the extension", false, "", "report.pdf", vortan_test::CaptionedIcon("", "report.pdf", ".pdf")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.resources) {
      // The resources are stored only for the cases that expect them.
      ASSERT_EQ(vortan_test::StoreGifResource(db_, "mine.gif", mine), 0);
      ASSERT_EQ(vortan_test::StoreGifResource(db_, "custom/fileicon/pdf.gif", pdf), 0);
    }
    ZarnoRTChunk *chunk = Connect(Attachment(c.shown), "Everything");
    ASSERT_EQ(chunk->RefreshAttachmentIcon(1, c.properties), 0);
    const std::vector<Record> body = Body();
    ASSERT_EQ(Count(body, CDIMAGEHEADER), 1u);
    const std::string gif = GifOf(body);
    ASSERT_FALSE(c.expected.empty());
    // The GIFs are compared byte for byte; on failure only their sizes are printed, not the binary
    // data.
    EXPECT_TRUE(gif == c.expected) << gif.size() << " bytes written, " << c.expected.size() << " expected";
    EXPECT_EQ(Identify(gif).substr(0, 4), "GIF ");
    TearDown();
    SetUp();
  }
}

}  // namespace
