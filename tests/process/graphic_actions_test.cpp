// labels: pictures chunk
// Graphic actions on stored pictures: size, ratio, unit, pixel flag, format,
// position and storage read, destination size, pixel flag and storage
// written, the picture exported to a file and image-map areas added.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <cstdlib>
#include <filesystem>

#include "corvel/attachments.h"
#include "corvel/chunk_tables.h"
#include "corvel/pictures.h"
#include "corvel/session.h"
#include "stored_item.h"
#include "test_env.h"

namespace {

using namespace engine_test;

// A graphic record: destination width and height, resize flag, pixel flag.
Bytes GraphicOf(uint16_t width, uint16_t height, bool resized, bool pixels) {
  // Starts from the default record that Graphic() returns and overwrites only these fields: the
  // width word at 6 and the height word at 8, which the write test later reads back, the resize
  // word at 22, and the pixel byte at 25.
  Bytes graphic = Graphic();
  corvel::WriteU16(graphic.data(), 6, width);
  corvel::WriteU16(graphic.data(), 8, height);
  corvel::WriteU16(graphic.data(), 22, resized ? 1 : 0);
  graphic[25] = static_cast<char>(pixels ? 1 : 0);
  return graphic;
}

// Overwrites four fields of the default image header: type at 6, width at 8, height at 10 and the
// 32-bit segment count at 16. The format cases read type 1 as "GIF" and type 2 as "JPEG". The
// shared-image cases pass a count of 0.
Bytes HeaderOf(uint16_t type, uint16_t width, uint16_t height, uint32_t segments) {
  Bytes header = ImageHeader();
  corvel::WriteU16(header.data(), 6, type);
  corvel::WriteU16(header.data(), 8, width);
  corvel::WriteU16(header.data(), 10, height);
  corvel::WriteU32(header.data(), 16, segments);
  return header;
}

// Builds a 40-byte bitmap header with a long record header, with the width word at 22 and the
// height word at 24. The storage round trip reads these same two words back from the header it
// rebuilds, for example 30 and 20.
Bytes BitmapOf(uint16_t width, uint16_t height) {
  Bytes bitmap = Raw(CDBITMAPHEADER, 40, corvel::CDHeaderForm::kLong);
  corvel::WriteU16(bitmap.data(), 22, width);
  corvel::WriteU16(bitmap.data(), 24, height);
  return bitmap;
}

// A resource reference of a shared image (type 3, class 19).
Bytes SharedImage(bool formula) {
  // The word at 4 is the formula flag. When it is set, the format answer gains " (formula)", as in
  // "GIF Image Resource (formula)".
  Bytes resource = Raw(CDRESOURCE, 40, corvel::CDHeaderForm::kWord);
  corvel::WriteU16(resource.data(), 4, formula ? 1 : 0);
  corvel::WriteU16(resource.data(), 8, 3);
  corvel::WriteU16(resource.data(), 10, 19);
  return resource;
}

// The link type word sits at 4. In the storage cases, 1 reads back as "Storage Link Attachment", 4
// as "Storage Link URL" and 2 as plain "Storage Link".
Bytes StorageLink(uint16_t type) {
  Bytes link = Raw(CDSTORAGELINK, 30, corvel::CDHeaderForm::kWord);
  corvel::WriteU16(link.data(), 4, type);
  return link;
}

// An image segment holding a GIF screen of the size.
Bytes GifSegment(uint16_t width, uint16_t height) {
  // The GIF is the six signature bytes, then seven zero bytes whose first two words take the
  // screen width and height, then a ';' trailer: 14 bytes in all. The segment is therefore 10 + 14
  // = 24 bytes, and both size words at 6 and 8 hold 14.
  std::string gif = "GIF89a";
  gif += std::string(7, '\0');
  corvel::WriteU16(gif.data(), 6, width);
  corvel::WriteU16(gif.data(), 8, height);
  gif += ";";
  Bytes segment = Raw(CDIMAGESEGMENT, static_cast<uint32_t>(10 + gif.size()), corvel::CDHeaderForm::kLong);
  corvel::WriteU16(segment.data(), 6, static_cast<uint16_t>(gif.size()));
  corvel::WriteU16(segment.data(), 8, static_cast<uint16_t>(gif.size()));
  std::memcpy(segment.data() + 10, gif.data(), gif.size());
  return segment;
}

// Shares one temporary folder across the whole suite so that the export cases have somewhere real
// to write files.
class GraphicActions : public StoredItemTest {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/graphic_exportXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Removes the folder together with every file the export cases wrote into it.
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  static inline std::string dir_;
  // Runs one read action on a fresh connection and returns the answer from text area 3 or text
  // area 1. It then resets the fixture so that every case starts from a new note. Callers rely on
  // that reset between cases.
  std::string Read(const std::vector<Bytes> &records, uint16_t action, bool textArea3) {
    ZarnoRTChunk *chunk = Connect(records, "Everything");
    // Both areas are emptied first, so an answer left over from an earlier action cannot pass for
    // the expected one. This also gives the empty expectations meaning.
    chunk->session->textArea1[0] = '\0';
    chunk->session->textArea3[0] = '\0';
    chunk->AlterRichText(action, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, 0);
    // Copied into a std::string before the TearDown below, so the returned answer no longer
    // depends on the session.
    std::string answer = textArea3 ? chunk->session->textArea3 : chunk->session->textArea1;
    TearDown();
    SetUp();
    return answer;
  }
};

// The expected numbers follow 1440 twips to the inch when a size is in inches. The width 2880
// reads "2.000" because 2880 / 1440 = 2, and the height 2160 reads "1.500" because 2160 / 1440 =
// 1.5. Pixel sizes come through as whole numbers. Ratios are width over height with four decimals:
// 640 / 480 gives 1.3333, and a height of 0 gives an empty answer.
TEST_F(GraphicActions, SizesRatioAndUnit) {
  struct Case {
    const char *name;
    std::vector<Bytes> records;
    uint16_t action;
    const char *expected;
  } cases[] = {
      // Natural size: the height comes from the picture, the width from the graphic.
      {"natural height", {Text("a"), GraphicOf(2880, 1440, false, false), HeaderOf(1, 300, 2, 1)},
       kActionGraphicHeightRead, "2"},
      {"natural width", {GraphicOf(2880, 1440, false, false), HeaderOf(1, 300, 2, 1)}, kActionGraphicWidthRead,
       "2.000"},
      {"resized height inches", {GraphicOf(2880, 2160, true, false), HeaderOf(1, 300, 2, 1)},
       kActionGraphicHeightRead, "1.500"},
      {"resized height pixels", {GraphicOf(640, 480, true, true), HeaderOf(1, 300, 2, 1)},
       kActionGraphicHeightRead, "480"},
      {"bitmap height", {BitmapOf(200, 100)}, kActionGraphicHeightRead, "100"},
      {"bitmap zero width", {BitmapOf(0, 100)}, kActionGraphicWidthRead, "0"},
      {"segment size", {GifSegment(33, 17)}, kActionGraphicHeightRead, "17"},
      {"segment width", {GifSegment(33, 17)}, kActionGraphicWidthRead, "33"},
      {"ratio", {GraphicOf(1, 1, true, true), BitmapOf(200, 100)}, kActionGraphicRatioRead, "2.0000"},
      {"ratio of image", {HeaderOf(2, 640, 480, 1)}, kActionGraphicRatioRead, "1.3333"},
      {"no ratio of zero", {HeaderOf(2, 640, 0, 1)}, kActionGraphicRatioRead, ""},
      {"unit pixels", {GraphicOf(10, 10, true, true)}, kActionGraphicUnitRead, "pixels"},
      {"unit inches", {GraphicOf(10, 10, true, false)}, kActionGraphicUnitRead, "inches"},
      {"unit natural", {GraphicOf(10, 10, false, false), HeaderOf(1, 3, 3, 1)}, kActionGraphicUnitRead, "pixels"},
      {"nothing", {Text("plain")}, kActionGraphicHeightRead, ""},
  };
  // SCOPED_TRACE attaches the case name to any failure inside the loop. Without it, failures from
  // the shared loop body could not be told apart.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.records, c.action, true), c.expected);
  }
}

// Sizes in inches and ratios are written with a point whatever the
// process's locale writes.
TEST_F(GraphicActions, SizesAndRatiosInACommaLocale) {
  // An empty name means no locale with a decimal comma exists or could be generated. The test then
  // skips rather than failing.
  const std::string comma = vortan_test::CommaLocale();
  if (comma.empty()) GTEST_SKIP() << "no locale with a decimal comma could be made (localedef is needed)";
  // Switches the process locale for this scope only. The 1.500 and 1.3333 answers below must still
  // use a point.
  vortan_test::ScopedLocale scoped(comma);
  ASSERT_TRUE(scoped.ok);
  EXPECT_EQ(Read({GraphicOf(2880, 2160, true, false), HeaderOf(1, 300, 2, 1)}, kActionGraphicHeightRead, true),
            "1.500");
  EXPECT_EQ(Read({HeaderOf(2, 640, 480, 1)}, kActionGraphicRatioRead, true), "1.3333");
}

// The records that follow a graphic decide the storage answer. A Text record between the header
// and a resource hides the resource, so the format falls back to the header's "JPEG". A Text
// record between the graphic and its segment makes the storage "Undetermined".
TEST_F(GraphicActions, PixelFlagFormatAndStorage) {
  struct Case {
    const char *name;
    std::vector<Bytes> records;
    uint16_t action;
    const char *expected;
  } cases[] = {
      {"pixels", {GraphicOf(1, 1, true, true)}, kActionImageInPixelsRead, "TRUE"},
      {"twips", {GraphicOf(1, 1, true, false)}, kActionImageInPixelsRead, "FALSE"},
      {"bitmap", {GraphicOf(1, 1, true, false), BitmapOf(3, 3)}, kActionGraphicFormatRead, "Notes Bitmap"},
      {"gif", {HeaderOf(1, 3, 3, 1)}, kActionGraphicFormatRead, "GIF"},
      {"jpeg", {HeaderOf(2, 3, 3, 1)}, kActionGraphicFormatRead, "JPEG"},
      {"gif resource by formula", {HeaderOf(1, 3, 3, 0), SharedImage(true)}, kActionGraphicFormatRead,
       "GIF Image Resource (formula)"},
      {"jpeg resource", {HeaderOf(2, 3, 3, 0), SharedImage(false)}, kActionGraphicFormatRead,
       "JPEG Image Resource"},
      {"resource after text", {HeaderOf(2, 3, 3, 0), Text("x"), SharedImage(false)}, kActionGraphicFormatRead,
       "JPEG"},
      {"inline", {GraphicOf(1, 1, false, false), HeaderOf(1, 3, 3, 1), GifSegment(3, 3)}, kActionGraphicStorageRead,
       "Inline"},
      {"attachment link", {GraphicOf(1, 1, false, false), StorageLink(1)}, kActionGraphicStorageRead,
       "Storage Link Attachment"},
      {"url link", {GraphicOf(1, 1, false, false), StorageLink(4)}, kActionGraphicStorageRead, "Storage Link URL"},
      {"other link", {GraphicOf(1, 1, false, false), StorageLink(2)}, kActionGraphicStorageRead, "Storage Link"},
      {"resource", {GraphicOf(1, 1, false, false), SharedImage(false)}, kActionGraphicStorageRead, "Image Resource"},
      {"undetermined", {GraphicOf(1, 1, false, false), Text("x"), GifSegment(3, 3)}, kActionGraphicStorageRead,
       "Undetermined"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.records, c.action, false), c.expected);
  }
}

// Each write must reach both graphics, even though they are separated by a header and a text
// record. An offset of 0 marks the pixel-flag writes, which change byte 25 but no size word.
TEST_F(GraphicActions, WritesChangeEveryGraphic) {
  struct Case {
    uint16_t action;
    uint16_t value;
    size_t offset;  // of the changed word
    uint16_t resize;
    uint8_t flags;
  } cases[] = {
      {kActionGraphicHeightWrite, 2880, 8, 1, 0},
      {kActionGraphicWidthWrite, 1440, 6, 1, 0},
      {kActionGraphicWidthWrite, 0, 6, 0, 0},
      {kActionImageInPixelsWrite, 1, 0, 1, 1},
      {kActionImageInPixelsWrite, 0, 0, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.action);
    // Both graphics start at 500 by 600 with the resize and pixel flags set. The expected values
    // therefore show only what the action changed.
    ZarnoRTChunk *chunk = Connect({GraphicOf(500, 600, true, true), HeaderOf(1, 3, 3, 1), Text("x"),
                                   GraphicOf(500, 600, true, true)},
                                  "Everything");
    chunk->AlterRichText(c.action, 0, c.value, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(chunk->status, 0);
    const std::vector<Record> body = Body();
    size_t graphics = 0;
    for (const Record &record : body) {
      if (record.signature != CDGRAPHIC) continue;
      ++graphics;
      // A size write stores the value in its word and sets byte 24 to 2. Writing a width of 0 also
      // clears the resize word, as the third case expects.
      if (c.offset != 0) {
        EXPECT_EQ(record.Word(c.offset), c.value);
        EXPECT_EQ(static_cast<uint8_t>(record.bytes[24]), 2);
      }
      EXPECT_EQ(record.Word(22), c.resize);
      EXPECT_EQ(static_cast<uint8_t>(record.bytes[25]), c.flags);
    }
    // Exactly two graphic records must remain, so a write neither drops a graphic nor adds one.
    EXPECT_EQ(graphics, 2u);
    TearDown();
    SetUp();
  }
}

// The export name follows the picture's type. "pic" becomes "pic.gif", "pic.jpg" stays as it is
// for a JPEG, and "pic.jpg" for a GIF becomes "pic.jpg.gif".
TEST_F(GraphicActions, ExportWritesThePictureFile) {
  const Bytes segment = GifSegment(33, 17);
  // The expected file content is the segment's payload after its 10-byte record head: the bare GIF
  // bytes.
  const std::string gif(segment.begin() + 10, segment.end());
  struct Case {
    const char *given;
    const char *written;  // under the test folder
    uint16_t type;
  } cases[] = {
      {"pic.gif", "pic.gif", 1},
      {"pic", "pic.gif", 1},
      {"pic.jpg", "pic.jpg", 2},
      {"pic.jpg", "pic.jpg.gif", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.given);
    ZarnoRTChunk *chunk = Connect({GraphicOf(1, 1, false, false), HeaderOf(c.type, 33, 17, 1), segment}, "Everything");
    const std::string given = dir_ + "/" + c.given;
    chunk->AlterRichText(kActionExportGraphic, 0, 0, 0, 0, given.c_str(), nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->status, 0);
    const std::string written = dir_ + "/" + c.written;
    // The path actually written is reported in text area 1, including any added extension.
    EXPECT_STREQ(chunk->session->textArea1, written.c_str());
    std::ifstream file(written, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), gif);
    TearDown();
    SetUp();
  }
  // No picture: nothing to export; a file that cannot be created fails with
  // 3084.
  ZarnoRTChunk *chunk = Connect({Text("x")}, "Everything");
  chunk->AlterRichText(kActionExportGraphic, 0, 0, 0, 0, "x.gif", nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, 0);
  TearDown();
  SetUp();
  // Only a header and a segment, with no graphic record before them. The target folder "missing"
  // does not exist, so the file cannot be created.
  chunk = Connect({HeaderOf(1, 33, 17, 1), segment}, "Everything");
  const std::string bad = dir_ + "/missing/x.gif";
  chunk->AlterRichText(kActionExportGraphic, 0, 0, 0, 0, bad.c_str(), nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->status, corvel::kStatusFileNotCreated);
}

}  // namespace

namespace {

// Image segments of picture bytes, 10,239 bytes each (odd: every record but
// perhaps the last has an odd length and is stored with a pad byte).
std::vector<Bytes> SegmentsOf(const std::string &data, size_t piece = 10239) {
  // Empty data yields no segments. For 90001 bytes the loop makes 8 pieces of 10239 bytes and a
  // last piece of 8089 bytes, which is 9 image segments.
  std::vector<Bytes> segments;
  for (size_t at = 0; at < data.size(); at += piece) {
    // The last piece takes whatever remains, so n never runs past the data. The uint16 size words
    // below hold it because the piece size stays under 65536.
    const size_t n = std::min(piece, data.size() - at);
    Bytes segment = Raw(CDIMAGESEGMENT, static_cast<uint32_t>(10 + n), corvel::CDHeaderForm::kLong);
    corvel::WriteU16(segment.data(), 6, static_cast<uint16_t>(n));
    corvel::WriteU16(segment.data(), 8, static_cast<uint16_t>(n));
    std::memcpy(segment.data() + 10, data.data() + at, n);
    segments.push_back(segment);
  }
  return segments;
}

// A picture's records: graphic, image header and segments of the bytes.
std::vector<Bytes> PictureRecords(const std::string &data, uint16_t type, uint16_t width, uint16_t height) {
  // The header is built with a count of 0 and patched once the segments are known. The count is
  // records.size() - 2, that is, every record after the graphic and the header.
  std::vector<Bytes> records = {GraphicOf(0, 0, false, false), HeaderOf(type, width, height, 0)};
  for (const Bytes &segment : SegmentsOf(data)) records.push_back(segment);
  corvel::WriteU32(records[1].data(), 16, static_cast<uint32_t>(records.size() - 2));
  return records;
}

std::string Pattern(size_t size) {
  std::string data = "GIF89a";
  data.resize(size);
  // After the "GIF89a" signature the filler is deterministic, so each run stores and compares the
  // same bytes.
  for (size_t i = 6; i < size; ++i) data[i] = static_cast<char>((i * 131) >> 3);
  return data;
}

// The body starts with the records (an item that ends in no text gets an
// empty one when it is rewritten).
bool StartsWithRecords(const std::vector<Record> &body, const std::vector<Bytes> &records) {
  // Only a prefix is compared, because the body may carry a trailing empty text record that the
  // item gained when it was rewritten.
  if (body.size() < records.size()) return false;
  for (size_t i = 0; i < records.size(); ++i) {
    if (body[i].bytes != std::string(records[i].begin(), records[i].end())) return false;
  }
  return true;
}

// Demands the same count and the same bytes record by record, so any extra or lost record fails.
bool SameRecords(const std::vector<Record> &body, const std::vector<Bytes> &records) {
  if (body.size() != records.size()) return false;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i].bytes != std::string(records[i].begin(), records[i].end())) return false;
  }
  return true;
}

struct Attachment {
  std::string name;
  uint32_t fileSize;
};

// The context pointer must point at a std::vector<Attachment>. Each attachment found adds its name
// and file size to that vector.
bool CollectAttachment(const corvel::FileAttachmentInfo &found, void *context) {
  static_cast<std::vector<Attachment> *>(context)->push_back({found.name, found.fileSize});
  return false;
}

std::vector<Attachment> Attachments(NotesHandle note) {
  std::vector<Attachment> all;
  corvel::WalkFileAttachments(note, CollectAttachment, &all, nullptr);
  return all;
}

class GraphicStorage : public StoredItemTest {
 protected:
  // The piece-size setting is cleared at every reset. Cases that call TearDown and SetUp
  // themselves therefore cannot leak a small piece size into the next case.
  void TearDown() override {
    NotesStandInSetIniText("StandInFileDataPiece", nullptr);
    StoredItemTest::TearDown();
  }
  // The form word travels as the string argument, "storage" or "inline", and the chunk's status is
  // returned for the caller to check.
  ZarnoStatus Storage(ZarnoRTChunk *chunk, const char *form) {
    chunk->AlterRichText(kActionGraphicStorageWrite, 0, 0, 0, 0, form, nullptr, nullptr, nullptr);
    return chunk->status;
  }
  // Takes an attachment name (its object is not needed to be taken).
  void TakeName(const std::string &name) {
    // Only the host type is set before the item is appended. The attachment exists just so its
    // name counts as taken when a new name is chosen.
    corvel::FileAttachmentInfo fields;
    fields.hostType = 0x800;
    ASSERT_EQ(corvel::AppendFileAttachmentItem(note_, fields, name.c_str()), 0);
  }
};

// Records to storage and back are the same records, whatever the size of the
// pieces the stored object is read in; records of odd length included.
TEST_F(GraphicStorage, RoundTripIsByteEqual) {
  // Each case is stored, checked, then read back inline, possibly in small pieces. The 301-byte
  // picture fits one image segment, and 90001 bytes become 9 image segments that fill two segments
  // of the stored object.
  struct Case {
    const char *name;
    size_t size;         // picture bytes
    const char *piece;   // StandInFileDataPiece, or null
    size_t segments;     // of the stored object
  } cases[] = {
      {"small, whole", 301, nullptr, 1},
      {"small, pieces of 7", 301, "7", 1},
      {"small, pieces of 1", 301, "1", 1},
      {"two segments, default pieces", 90001, nullptr, 2},
      {"two segments, pieces of 4099", 90001, "4099", 2},
      {"two segments, pieces of 3", 90001, "3", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> records = PictureRecords(Pattern(c.size), 1, 30, 20);
    records.insert(records.begin(), Text("before"));
    records.push_back(Text("after"));
    ZarnoRTChunk *chunk = Connect(records, "Everything");
    ASSERT_EQ(Storage(chunk, "storage"), 0);

    const std::vector<Record> stored = Body();
    // The stored body is five records: the "before" text, the graphic, a storage link naming
    // "Graphic" from byte 24, a rebuilt bitmap header carrying the 30 by 20 size, and the "after"
    // text.
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_EQ(stored[1].bytes, std::string(records[1].begin(), records[1].end()));
    EXPECT_EQ(stored[2].signature, CDSTORAGELINK);
    EXPECT_EQ(stored[2].bytes.substr(24), "Graphic");
    EXPECT_EQ(stored[3].signature, CDBITMAPHEADER);
    EXPECT_EQ(stored[3].Word(0), CDBITMAPHEADER);
    EXPECT_EQ(stored[3].Word(22), 30);
    EXPECT_EQ(stored[3].Word(24), 20);
    size_t padded = 0;
    // Sums the graphic, the header and the image segments, each rounded up to even. For one object
    // segment the extra 2*1 + 2*2 = 6 bytes match the count, size and leading words laid out in
    // DamagedObjectsAreRefused.
    for (size_t i = 1; i + 1 < records.size(); ++i) padded += records[i].size() + (records[i].size() & 1);
    const std::vector<Attachment> attachments = Attachments(note_);
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0].name, "Graphic");
    EXPECT_EQ(attachments[0].fileSize, padded + 2 * c.segments + 2 * (c.segments + 1));

    // The piece size applies only to reading the object back. Pieces of 1 or 3 bytes split records
    // and pad bytes across reads.
    if (c.piece != nullptr) NotesStandInSetIniText("StandInFileDataPiece", c.piece);
    chunk = Define("Everything");
    ASSERT_EQ(Storage(chunk, "inline"), 0);
    // Cleared before the comparison, so a failed expectation cannot leave the setting behind.
    NotesStandInSetIniText("StandInFileDataPiece", nullptr);
    EXPECT_TRUE(SameRecords(Body(), records));
    EXPECT_TRUE(Attachments(note_).empty());
    TearDown();
    SetUp();
  }
}

// A picture brought back inline keeps its attachment while another field
// of the note shows it (a copy of the stored item within the note).
TEST_F(GraphicStorage, InlineKeepsWhatAnotherFieldShows) {
  // Runs twice: once with the picture shown only in Body, and once with a copy of the stored Body
  // in the field "Other".
  std::vector<Bytes> records = PictureRecords(Pattern(301), 1, 30, 20);
  records.push_back(Text("after"));
  for (bool shownElsewhere : {false, true}) {
    SCOPED_TRACE(shownElsewhere);
    ASSERT_EQ(Storage(Connect(records, "Everything"), "storage"), 0);
    ASSERT_EQ(Attachments(note_).size(), 1u);
    if (shownElsewhere) {
      // Each value of Body is appended to "Other" as a composite item, without its leading two
      // bytes.
      for (const std::string &value : ValuesOf(note_, "Body")) {
        ASSERT_EQ(NotesAppendItem(note_, 0, "Other", 5, NOTES_TYPE_COMPOSITE, value.data() + 2,
                                  static_cast<uint32_t>(value.size() - 2)),
                  0);
      }
    }
    // Inline mode removes the attachment only when no other field still shows it. The "Other" copy
    // therefore keeps exactly one attachment.
    ASSERT_EQ(Storage(Define("Everything"), "inline"), 0);
    EXPECT_TRUE(SameRecords(Body(), records));
    EXPECT_EQ(Attachments(note_).size(), shownElsewhere ? 1u : 0u);
    TearDown();
    SetUp();
  }
}

// A bitmap keeps one header: the stored form shows it after the link, the
// inline form where it stood; colour tables and segments travel with it.
TEST_F(GraphicStorage, BitmapRoundTripKeepsOneHeader) {
  // The segment is 51 bytes long, an odd length, filled with its own byte positions. Two copies of
  // it show that each segment and its pad byte come back in order.
  Bytes segment = Raw(CDBITMAPSEGMENT, 51, corvel::CDHeaderForm::kLong);
  for (size_t i = 6; i < segment.size(); ++i) segment[i] = static_cast<char>(i);
  const std::vector<Bytes> records = {Text("a"), GraphicOf(1, 1, false, false), BitmapOf(40, 30),
                                      Raw(CDCOLORTABLE, 13, corvel::CDHeaderForm::kLong), segment, segment, Text("b")};
  ASSERT_EQ(Storage(Connect(records, "Everything"), "storage"), 0);
  const std::vector<Record> stored = Body();
  // Only the bitmap header stays visible after the link. The colour table and both segments move
  // into the object, leaving five records.
  ASSERT_EQ(stored.size(), 5u);
  EXPECT_EQ(stored[2].signature, CDSTORAGELINK);
  EXPECT_EQ(stored[3].bytes, std::string(records[2].begin(), records[2].end()));
  EXPECT_EQ(stored[4].Text(), "b");
  // Reading in 5-byte pieces splits the odd-length records. The fixture's TearDown clears the
  // setting afterwards.
  NotesStandInSetIniText("StandInFileDataPiece", "5");
  ASSERT_EQ(Storage(Define("Everything"), "inline"), 0);
  EXPECT_TRUE(SameRecords(Body(), records));
}

// Each case must return status 0 with the body unchanged and no attachment. This covers a form
// already in place, a picture that is the item's last record, and an unknown form word.
TEST_F(GraphicStorage, NothingToMove) {
  struct Case {
    const char *name;
    std::vector<Bytes> records;
    const char *form;
  } cases[] = {
      {"inline picture made inline", {GraphicOf(1, 1, false, false), HeaderOf(1, 3, 3, 1), GifSegment(3, 3), Text("x")},
       "inline"},
      {"stored picture stored", {GraphicOf(1, 1, false, false), StorageLink(1), BitmapOf(3, 3), Text("x")}, "storage"},
      {"picture at the item's end", {Text("x"), GraphicOf(1, 1, false, false), HeaderOf(1, 3, 3, 1), GifSegment(3, 3)},
       "storage"},
      {"other form", {GraphicOf(1, 1, false, false), HeaderOf(1, 3, 3, 1), GifSegment(3, 3), Text("x")}, "elsewhere"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZarnoRTChunk *chunk = Connect(c.records, "Everything");
    EXPECT_EQ(Storage(chunk, c.form), 0);
    EXPECT_TRUE(StartsWithRecords(Body(), c.records));
    EXPECT_TRUE(Attachments(note_).empty());
    TearDown();
    SetUp();
  }
  // A link naming an attachment the note lacks changes nothing and says so.
  const std::vector<Bytes> dangling = {GraphicOf(1, 1, false, false), [] {
                                         Bytes link = Raw(CDSTORAGELINK, 31, corvel::CDHeaderForm::kWord);
                                         corvel::WriteU16(link.data(), 4, 1);
                                         corvel::WriteU16(link.data(), 10, 7);
                                         std::memcpy(link.data() + 24, "Graphic", 7);
                                         return link;
                                       }(),
                                       BitmapOf(3, 3), Text("x")};
  ZarnoRTChunk *chunk = Connect(dangling, "Everything");
  // The records are left exactly as they were, and the failure is reported as a bad definition.
  EXPECT_EQ(Storage(chunk, "inline"), corvel::kStatusBadDefinition);
  EXPECT_TRUE(SameRecords(Body(), dangling));
}

TEST_F(GraphicStorage, NamesAndFailuresKeepThePictureInline) {
  // A 999-byte picture fits one image segment, followed by a text record so that the picture is
  // not the item's last record.
  const std::vector<Bytes> records = [] {
    std::vector<Bytes> r = PictureRecords(Pattern(999), 1, 5, 5);
    r.push_back(Text("x"));
    return r;
  }();
  // Names compare ignoring case; the first free number is taken.
  TakeName("graphic");
  // "graphic" blocks "Graphic" because names compare ignoring case, and "Graphic0" is taken too.
  // The first free name is therefore "Graphic1".
  TakeName("Graphic0");
  ZarnoRTChunk *chunk = Connect(records, "Everything");
  ASSERT_EQ(Storage(chunk, "storage"), 0);
  EXPECT_EQ(Find(Body(), CDSTORAGELINK)->bytes.substr(24), "Graphic1");
  TearDown();
  SetUp();

  // Every name taken: no second "Graphic999", the picture stays.
  TakeName("Graphic");
  // "Graphic" plus "Graphic0" through "Graphic999" makes 1001 taken names. That is every
  // candidate, so the store fails and adds nothing.
  for (int i = 0; i <= 999; ++i) TakeName("Graphic" + std::to_string(i));
  chunk = Connect(records, "Everything");
  EXPECT_EQ(Storage(chunk, "storage"), corvel::kStatusNoGraphicName);
  EXPECT_TRUE(SameRecords(Body(), records));
  EXPECT_EQ(Attachments(note_).size(), 1001u);
  TearDown();
  SetUp();

  // The second of two pictures finds no name: the operation fails, and the
  // object made for the first is not kept either.
  TakeName("Graphic");
  // 1000 names are taken, leaving only "Graphic999" free. The first picture takes it and the
  // second finds none. The count of 1000 shows the first picture's object was dropped too.
  for (int i = 0; i < 999; ++i) TakeName("Graphic" + std::to_string(i));
  std::vector<Bytes> two = records;
  two.insert(two.end(), records.begin(), records.end());
  chunk = Connect(two, "Everything");
  EXPECT_EQ(Storage(chunk, "storage"), corvel::kStatusNoGraphicName);
  EXPECT_TRUE(SameRecords(Body(), two));
  EXPECT_EQ(Attachments(note_).size(), 1000u);
  TearDown();
  SetUp();

  // The object cannot be made (the platform refuses the database): the
  // failure is reported, no attachment names it and the records stay inline.
  const std::vector<Bytes> big = [] {
    // 100000 bytes become 10 image segments: 9 of 10239 bytes and one of 7849 bytes.
    std::vector<Bytes> r = PictureRecords(Pattern(100000), 1, 5, 5);
    r.push_back(Text("x"));
    return r;
  }();
  chunk = Connect(big, "Everything");
  const NotesHandle database = item_->databaseHandle;
  // The item's database handle is swapped for one the platform refuses, so creating the object
  // fails. It is restored right after the call, before the checks and the later stores use it.
  item_->databaseHandle = 0x7FFF1234;
  EXPECT_NE(Storage(chunk, "storage"), 0);
  item_->databaseHandle = database;
  EXPECT_TRUE(SameRecords(Body(), big));
  EXPECT_TRUE(Attachments(note_).empty());
  // The failed walk left no marks behind: storing again works.
  ASSERT_EQ(Storage(Define("Everything"), "storage"), 0);
  // No image segment remains once the picture is stored, which shows this second store moved every
  // segment.
  EXPECT_EQ(Count(Body(), CDIMAGESEGMENT), 0u);
  ASSERT_EQ(Storage(Define("Everything"), "inline"), 0);
  EXPECT_TRUE(SameRecords(Body(), big));
}

// Stored objects whose segments or records do not add up are refused; the
// attachment and the storage link stay.
TEST_F(GraphicStorage, DamagedObjectsAreRefused) {
  // The object holds a count of 1 at 0, a size word at 2 set by withSize, and a leading word of 1
  // at 4. Then come the text record's bytes and one zero byte.
  std::string oneRecord(2 + 2 + 2, '\0');  // count 1, size, leading word, then the record
  corvel::WriteU16(oneRecord.data(), 0, 1);
  corvel::WriteU16(oneRecord.data(), 4, 1);
  const Bytes text = Text("abc");
  oneRecord.append(text.begin(), text.end());
  oneRecord.push_back('\0');
  // Writes the segment size word and drops cut bytes from the end, so the segment size and the
  // real length can disagree.
  auto withSize = [&](uint16_t size, size_t cut) {
    std::string object = oneRecord.substr(0, oneRecord.size() - cut);
    corvel::WriteU16(object.data(), 2, size);
    return object;
  };
  struct Case {
    const char *name;
    std::string object;
    ZarnoStatus status;
  } cases[] = {
      {"no segments", std::string(2, '\0'), corvel::kStatusArgument},
      {"1,001 segments", [] { std::string o(2 + 2 * 1001, '\0'); corvel::WriteU16(o.data(), 0, 1001); return o; }(),
       corvel::kStatusArgument},
      {"record past its segment", withSize(8, 0), corvel::kStatusRecordDamaged},
      {"object cut short", withSize(14, 4), corvel::kStatusRecordDamaged},
  };
  // The same link as the dangling case, now matched by an attachment named "Graphic" whose object
  // holds the damaged bytes.
  Bytes link = Raw(CDSTORAGELINK, 31, corvel::CDHeaderForm::kWord);
  corvel::WriteU16(link.data(), 4, 1);
  corvel::WriteU16(link.data(), 10, 7);
  std::memcpy(link.data() + 24, "Graphic", 7);
  const std::vector<Bytes> records = {GraphicOf(1, 1, false, false), link, BitmapOf(3, 3), Text("x")};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t id = 0;
    // The object is allocated at exactly the damaged length and filled through a memory buffer.
    // The buffer is freed once the write has copied it into the object.
    ASSERT_EQ(NotesAllocateObject(db_, static_cast<uint32_t>(c.object.size()), 1, 0, &id), 0);
    NotesHandle buffer = 0;
    ASSERT_EQ(NotesAllocateMemory(0, static_cast<uint32_t>(c.object.size()), &buffer), 0);
    std::memcpy(NotesLockMemory(buffer), c.object.data(), c.object.size());
    NotesUnlockMemory(buffer);
    ASSERT_EQ(NotesWriteObject(db_, id, buffer, 0, static_cast<uint32_t>(c.object.size())), 0);
    NotesFreeMemory(buffer);
    corvel::FileAttachmentInfo fields;
    fields.objectId = id;
    fields.hostType = 0x800;
    // The recorded file size equals the object length, so only the contents are damaged, not the
    // attachment's size field.
    fields.fileSize = static_cast<uint32_t>(c.object.size());
    ASSERT_EQ(corvel::AppendFileAttachmentItem(note_, fields, "Graphic"), 0);
    ZarnoRTChunk *chunk = Connect(records, "Everything");
    EXPECT_EQ(Storage(chunk, "inline"), c.status);
    EXPECT_TRUE(SameRecords(Body(), records));
    // After each refusal the records stay, and the single attachment remains.
    EXPECT_EQ(Attachments(note_).size(), 1u);
    TearDown();
    SetUp();
  }
}

// A stored GIF and JPEG are exported to files equal to their sources.
TEST_F(GraphicStorage, ExportOfStoredPictureEqualsTheSource) {
  const std::string folder = vortan_test::MakeTempFolder("export_stored");
  struct Case {
    const char *file;
    const char *arguments;
    uint16_t type;
    uint16_t width;
    uint16_t height;
  } cases[] = {
      {"source.gif", "-size 300x2 xc:red", 1, 300, 2},
      {"source.jpg", "-size 640x480 gradient:blue-yellow -quality 90", 2, 640, 480},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string source = folder + "/" + c.file;
    std::string output;
    // ImageMagick's convert draws the source picture. Any failure, including a missing convert,
    // skips the test rather than failing it.
    if (vortan_test::RunCommand("convert " + std::string(c.arguments) + " '" + source + "' 2>&1", &output) != 0) {
      GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    std::ifstream in(source, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    std::vector<Bytes> records = PictureRecords(bytes, c.type, c.width, c.height);
    records.push_back(Text("x"));
    ASSERT_EQ(Storage(Connect(records, "Everything"), "storage"), 0);
    // Storage must leave no image segments in the body, so the later exports have to read the
    // stored object.
    ASSERT_EQ(Count(Body(), CDIMAGESEGMENT), 0u);

    // The steps of the export: the picture back inline, then its file.
    const std::string steps = folder + "/steps_" + c.file;
    ZarnoRTChunk *chunk = Define("Everything");
    // The inline write receives the export action as its second argument. The export then runs on
    // the chunk as a separate call.
    chunk->AlterRichText(kActionGraphicStorageWrite, kActionExportGraphic, 0, 0, 0, "inline", nullptr, nullptr, nullptr);
    ASSERT_EQ(chunk->status, 0);
    chunk->AlterRichText(kActionExportGraphic, 0, 0, 0, 0, steps.c_str(), nullptr, nullptr, nullptr);
    ASSERT_EQ(chunk->status, 0);
    // cmp -s exits with 0 only when the two files are byte for byte equal.
    EXPECT_EQ(vortan_test::RunCommand("cmp -s '" + source + "' '" + steps + "'", &output), 0);
    EXPECT_TRUE(Attachments(note_).empty());

    // The same through the chunk method, from storage.
    ASSERT_EQ(Storage(Define("Everything"), "storage"), 0);
    const std::string exported = folder + "/exported_" + c.file;
    // The chunk's ExportGraphic method exports straight from the stored form, with no inline step
    // before it.
    const ZarnoStatus status = Define("Everything")->ExportGraphic(exported.c_str(), "");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(vortan_test::RunCommand("cmp -s '" + source + "' '" + exported + "'", &output), 0);
    TearDown();
    SetUp();
  }
}

// A shared image reference: its name after the fixed part, the hints and 8 bytes.
Bytes NamedSharedImage(const std::string &name, bool formula) {
  // For "logo.gif" the record is 26 + 3 + 8 + 8 = 45 bytes. The name length word sits at 12, the
  // hint length at 14, the hint at 26, and the name after the hint and eight zero bytes.
  Bytes resource = Raw(CDRESOURCE, static_cast<uint32_t>(26 + 3 + 8 + name.size()), corvel::CDHeaderForm::kWord);
  corvel::WriteU16(resource.data(), 4, formula ? 1 : 0);
  corvel::WriteU16(resource.data(), 8, 3);
  corvel::WriteU16(resource.data(), 10, 19);
  corvel::WriteU16(resource.data(), 12, static_cast<uint16_t>(name.size()));
  corvel::WriteU16(resource.data(), 14, 3);  // server hint "abc"
  std::memcpy(resource.data() + 26, "abc", 3);
  std::memcpy(resource.data() + 26 + 3 + 8, name.data(), name.size());
  return resource;
}

TEST_F(GraphicActions, OffsetAndUniqueName) {
  struct Case {
    const char *name;
    std::vector<Bytes> records;
    // An offset reads as "0." followed by lowercase hex. The unique name is "_" plus a digit plus
    // "_", then a hex position, then the note's 16 hex digits.
    const char *offset;  // 51; null: a graphic's own position ("0.<hex>")
    const char *unique;  // 56 up to the originator part; null: "_1_" and the graphic's own
  } cases[] = {
      // The bitmap header stands at 2 + 10 + 34 + 28.
      {"bitmap header", {Text("a"), GraphicOf(1, 1, false, false), HeaderOf(2, 3, 3, 1), BitmapOf(3, 3), Text("b")},
       "0.4a", "_2_00000000004A"},
      {"gif", {Text("a"), GraphicOf(1, 1, false, false), HeaderOf(1, 3, 3, 1), GifSegment(3, 3), Text("b")}, nullptr,
       nullptr},
      {"shared image", {GraphicOf(1, 1, false, false), HeaderOf(1, 3, 3, 0), NamedSharedImage("logo.gif", false), Text("b")},
       "logo.gif", "logo.gif"},
      {"shared image by formula",
       {GraphicOf(1, 1, false, false), HeaderOf(1, 3, 3, 0), NamedSharedImage("logo.gif", true), Text("b")}, nullptr,
       nullptr},
      {"no graphic", {Text("a"), BitmapOf(3, 3)}, "", ""},
  };
  // oid is read between the two Reads, from note_ as it stands after the first reset. The note
  // part of the expected unique name therefore comes from the note the second Read uses.
  NotesOid oid = {};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string offset = Read(c.records, kActionGraphicOffsetRead, false);
    NotesGetNoteInfo(note_, NOTES_INFO_OID, &oid);
    char note[20];
    // Two 8-digit uppercase hex halves make 16 characters plus the terminator, which fits the
    // 20-byte buffer.
    std::snprintf(note, sizeof note, "%.8" PRIX32 "%.8" PRIX32, oid.unid.noteHigh, oid.unid.noteLow);
    const std::string unique = Read(c.records, kActionUniqueGraphicName, false);
    if (c.offset != nullptr) {
      EXPECT_EQ(offset, c.offset);
    } else {
      ASSERT_EQ(offset.rfind("0.", 0), 0u) << offset;
      EXPECT_NE(offset, "0.0");
    }
    if (c.unique == nullptr) {
      // The graphic's position is parsed from the hex after "0.", then written back as six
      // uppercase digits after "_1_000000".
      const unsigned position = static_cast<unsigned>(std::stoul(offset.substr(2), nullptr, 16));
      char expected[64];
      std::snprintf(expected, sizeof expected, "_1_000000%.6X%s", position, note);
      EXPECT_EQ(unique, expected);
    } else if (c.unique[0] == '_') {
      EXPECT_EQ(unique, std::string(c.unique) + note);
    } else {
      EXPECT_EQ(unique, c.unique);
    }
  }
}

TEST_F(GraphicActions, ImageHotspotJoinsOrOpensAMap) {
  // A bare 34-byte image map record, used only in the case that already has a map.
  Bytes map = Raw(CDIMAGEMAP, 34, corvel::CDHeaderForm::kWord);
  struct Case {
    const char *name;
    std::vector<Bytes> records;
  } cases[] = {
      // At the graphic's end a new map follows it.
      {"new map",
       {Text("a"), Begin(CDGRAPHIC), GraphicOf(1, 1, false, false), HeaderOf(1, 3, 3, 1), GifSegment(3, 3),
        End(CDGRAPHIC), Text("b")}},
      // An existing map takes the area before its end.
      {"existing map",
       {Text("a"), Begin(CDGRAPHIC), GraphicOf(1, 1, false, false), HeaderOf(1, 3, 3, 1), GifSegment(3, 3),
        End(CDGRAPHIC), Begin(CDIMAGEMAP), map, End(CDIMAGEMAP), Text("b")}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZarnoRTChunk *chunk = Connect(c.records, "Everything");
    // Both cases must end with exactly one map and one area, whether the map is created or already
    // exists.
    ASSERT_EQ(chunk->SetImageHotspot("JAVASCRIPT", "go()", 4, "", "rect left=1 top=2 width=3 height=4", 0), 0);
    const std::vector<Record> body = Body();
    EXPECT_EQ(Count(body, CDIMAGEMAP), 1u);
    EXPECT_EQ(Count(body, CDAREAELEMENT), 1u);
    // The area sits inside the map, which follows the graphic's end.
    size_t graphicEnd = 0, mapBegin = 0, area = 0, mapEnd = 0;
    // Records each position of interest. Each record kind occurs once in these bodies, so the last
    // match is the only one.
    for (size_t i = 0; i < body.size(); ++i) {
      const Record &r = body[i];
      if (r.signature == CDEND && r.Word(4) == CDGRAPHIC) graphicEnd = i;
      if (r.signature == CDBEGIN && r.Word(4) == CDIMAGEMAP) mapBegin = i;
      if (r.signature == CDEND && r.Word(4) == CDIMAGEMAP) mapEnd = i;
      if (r.signature == CDAREAELEMENT) area = i;
    }
    // The map must begin right after the graphic's end, with the area between the map's begin and
    // end.
    EXPECT_EQ(mapBegin, graphicEnd + 1);
    EXPECT_LT(mapBegin, area);
    EXPECT_LT(area, mapEnd);
    // Equal begin and end counts show the records were added as a closed pair. The texts "a" and
    // "b" must stay in order.
    EXPECT_EQ(Count(body, CDEND), Count(body, CDBEGIN));
    EXPECT_EQ(TextsOf(body), (std::vector<std::string>{"a", "b"}));
    TearDown();
    SetUp();
  }
}

}  // namespace
