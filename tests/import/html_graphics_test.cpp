// labels: pictures generate foundation output
// sources: import_fixture.cpp
// img elements imported as pictures: data: addresses and files below the
// resource folder become image records; other sources become storage links
// to their address when the import runs in a chunk operation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "corvel/base64.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/database_helpers.h"
#include "corvel/html_import.h"
#include "corvel/link_generators.h"
#include "corvel/pictures.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "../generate/bitmap_records.h"
#include "../generate/media_fixture.h"
#include "gif_resource.h"
#include "import_fixture.h"
#include "log_lines.h"
#include "generate/picture_times.h"
#include "import/html_graphics.h"
#include "log_lines.h"
#include "test_env.h"

namespace {

using import_test::ImportHarness;
using vortan_test::LogLines;

std::string Base64(const std::string &bytes) {
  std::string text((bytes.size() + 2) / 3 * 4 + 4, '\0');
  size_t length = 0;
  EXPECT_EQ(GenerateBase64StreamFromTextStream(text.data(), text.size(), bytes.data(), bytes.size(), 1, 0, &length), 0);
  text.resize(length);
  return text;
}

std::string Icon() {
  return std::string(reinterpret_cast<const char *>(corvel::BuiltInFileIcon()), corvel::kFileIconSize);
}

// A universal id as the output writes it in addresses.
std::string UnidText(const NotesUnid &unid) {
  char text[40];
  std::snprintf(text, sizeof text, "%.8x%.8x%.8x%.8x", unid.fileHigh, unid.fileLow, unid.noteHigh, unid.noteLow);
  return text;
}

// The image header of the import's records: "type WxH", or "none".
std::string Picture(const ImportHarness &h) {
  for (const import_test::CopiedRecord &record : h.Records()) {
    if (record.signature != CDIMAGEHEADER) continue;
    return std::to_string(corvel::ReadU16(record.bytes.data(), 6)) + " " +
           std::to_string(corvel::ReadU16(record.bytes.data(), 8)) + "x" +
           std::to_string(corvel::ReadU16(record.bytes.data(), 10));
  }
  return "none";
}

TEST(GraphicsImport, SourcesOfPictures) {
  const std::string root = vortan_test::MakeTempFolder("img-import");
  ASSERT_TRUE(vortan_test::WriteFile(root + "/doc/icon.gif", Icon()));
  ASSERT_TRUE(vortan_test::WriteFile(root + "/outside.gif", Icon()));
  // Nothing ever writes into the FIFO: opening it to read would wait for good.
  ASSERT_EQ(mkfifo((root + "/doc/pipe.gif").c_str(), 0600), 0);
  std::string png;
  std::string output;
  if (vortan_test::RunCommand("convert -size 12x7 xc:none -fill red -draw 'point 1,1' png:- | base64 -w0", &output) ==
      0)
    png = output;
  std::string jpeg;
  if (vortan_test::RunCommand("convert -size 30x20 gradient:red-blue jpeg:- | base64 -w0", &output) == 0) jpeg = output;

  const std::string options = "ResourceFolder='" + root + "/doc' BasePathname='" + root + "/doc/'";
  struct Case {
    const char *name;
    std::string img;
    std::string picture;
  };
  std::vector<Case> cases = {
      {"data: GIF", "<img src='data:image/gif;base64," + Base64(Icon()) + "'>", "1 23x32"},
      {"file beside the page", "<img src='icon.gif'>", "1 23x32"},
      {"file outside the resource folder", "<img src='../outside.gif'>", "none"},
      {"absolute path outside", "<img src='" + root + "/outside.gif'>", "none"},
      {"http", "<img src='http://example.invalid/icon.gif'>", "none"},
      {"cid", "<img src='cid:part1'>", "none"},
      {"no source", "<img alt='x'>", "none"},
      {"data: that is no picture", "<img src='data:image/gif;base64,aGVsbG8gd29ybGQ='>", "none"},
      {"FIFO beside the page", "<img src='pipe.gif'>", "none"},
      {"data: GIF header alone", "<img src='data:image/gif;base64," + Base64(std::string("GIF89a\x01\x00\x01\x00\0\0", 12)) +
                                     "'>",
       "none"},
      {"data: JPEG claiming 20000 x 20000 pixels",
       "<img src='data:image/jpeg;base64," +
           Base64(std::string("\xff\xd8\xff\xc0\x00\x11\x08\x4e\x20\x4e\x20\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01"
                              "\xff\xd9",
                              23)) +
           "'>",
       "none"},
      {"link icon inside a link", "<a href='x'><img src='/icons/doclink.gif'></a>", "none"},
  };
  if (!png.empty()) cases.push_back({"data: PNG", "<img src='data:image/png;base64," + png + "'>", "1 12x7"});
  if (!jpeg.empty()) cases.push_back({"data: JPEG", "<img src='data:image/jpeg;base64," + jpeg + "'>", "2 30x20"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ImportHarness h;
    ASSERT_EQ(h.Inline("<html><body><p>a" + c.img + "b</p></body></html>", options.c_str()), 0);
    EXPECT_EQ(Picture(h), c.picture) << h.Describe();
    EXPECT_EQ(h.Text().find('a') != std::string::npos && h.Text().find('b') != std::string::npos, true);
  }
}

// Puts time bounds on decoding in force while it lives.
class PictureTimes {
 public:
  explicit PictureTimes(const corvel::PictureTimeBounds &bounds)
      : previous_(corvel::SetPictureTimeBoundsForTests(bounds)) {}
  ~PictureTimes() { corvel::SetPictureTimeBoundsForTests(previous_); }
  PictureTimes(const PictureTimes &) = delete;
  PictureTimes &operator=(const PictureTimes &) = delete;

 private:
  corvel::PictureTimeBounds previous_;
};

// Time bounds no machine reaches: a test of anything but time gives the same
// verdict on a busy machine as on an idle one.
corvel::PictureTimeBounds Unbounded() {
  corvel::PictureTimeBounds bounds;
  bounds.picture = bounds.save = std::chrono::hours(24);
  return bounds;
}

// The pictures of one import share one budget of pixels: each picture of a
// page may be inside its own bounds and the page still past the budget. A
// picture that does not fit what is left is left out (logged) and the rest
// of the page imported; the next import starts afresh. The time bounds are
// not what is tested: eight large pictures can take longer than the save's
// time on a busy machine.
TEST(GraphicsImport, ThePicturesOfOneImportShareOneBudget) {
  PictureTimes unbounded(Unbounded());
  std::string big;
  std::string small;
  if (vortan_test::RunCommand("convert -size 2896x2896 xc:red gif:- | base64 -w0", &big) != 0 ||
      vortan_test::RunCommand("convert -size 100x100 xc:blue gif:- | base64 -w0", &small) != 0)
    GTEST_SKIP() << "ImageMagick's convert is not installed";
  // Eight pictures of 2896 x 2896 take all but 14,336 pixels of the budget.
  static_assert(8 * uint64_t{2896 * 2896} <= corvel::kMaxSavePicturePixels &&
                    9 * uint64_t{2896 * 2896} > corvel::kMaxSavePicturePixels &&
                    8 * uint64_t{2896 * 2896} + 100 * 100 <= corvel::kMaxSavePicturePixels,
                "the page passes the budget at its ninth large picture");
  std::string page = "<html><body>";
  for (int n = 1; n <= 9; ++n) page += "<p>" + std::to_string(n) + "<img src='data:image/gif;base64," + big + "'></p>";
  page += "<p>end<img src='data:image/gif;base64," + small + "'></p></body></html>";

  auto pictures = [](const ImportHarness &h) {
    std::string sizes;
    for (const import_test::CopiedRecord &record : h.Records()) {
      if (record.signature == CDIMAGEHEADER) sizes += std::to_string(corvel::ReadU16(record.bytes.data(), 8)) + " ";
    }
    return sizes;
  };
  vortan_test::LogLines log;
  ImportHarness h;
  ASSERT_EQ(h.Inline(page), 0);
  EXPECT_EQ(pictures(h), "2896 2896 2896 2896 2896 2896 2896 2896 100 ");
  EXPECT_NE(h.Text().find("9"), std::string::npos);
  EXPECT_NE(h.Text().find("end"), std::string::npos);
  EXPECT_TRUE(log.Contains("passes what is left of the 67108864 pixels")) << log.All();

  ImportHarness next;
  ASSERT_EQ(next.Inline("<img src='data:image/gif;base64," + big + "'>"), 0);
  EXPECT_EQ(pictures(next), "2896 ");
}

// The time bounds, tested with bounds the test sets, so that no machine is
// too fast or too slow for them: a save whose time is spent reads no further
// picture; a picture that runs past what is left of the save's time, or past
// its own, is given up while it decodes (a PNG: its decoder reports each
// row). Each is left out (logged) and the rest of the page imported.
TEST(GraphicsImport, PicturesStopAtTheTimeBounds) {
  std::string png;
  if (vortan_test::RunCommand("convert -size 300x300 gradient:red-blue png:- | base64 -w0", &png) != 0)
    GTEST_SKIP() << "ImageMagick's convert is not installed";
  const std::string img = "<img src='data:image/png;base64," + png + "'>";
  const std::string page = "<html><body><p>1" + img + "</p><p>2" + img + "</p><p>end</p></body></html>";
  using std::chrono::hours;
  using std::chrono::nanoseconds;
  const struct {
    const char *name;
    std::chrono::steady_clock::duration picture;
    std::chrono::steady_clock::duration save;
    size_t pictures;
    std::vector<const char *> logged;
  } cases[] = {
      {"within both bounds", hours(24), hours(24), 2, {}},
      {"the save's time spent before its first picture", hours(24), nanoseconds(0), 0,
       {"300 x 300 pixels passes what is left of the 67108864 pixels and 0 seconds"}},
      {"the save's time runs out while its first picture decodes", hours(24), nanoseconds(1), 0,
       {"took more than was left of the 0 seconds the pictures of one save may take",
        "300 x 300 pixels passes what is left of the 67108864 pixels and 0 seconds"}},
      {"each picture runs past its own time", nanoseconds(1), hours(24), 0,
       {"a picture took more than 0 seconds to decode"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    corvel::PictureTimeBounds bounds;
    bounds.picture = c.picture;
    bounds.save = c.save;
    PictureTimes times(bounds);
    LogLines log;
    ImportHarness h;
    ASSERT_EQ(h.Inline(page), 0);
    size_t pictures = 0;
    for (const import_test::CopiedRecord &record : h.Records()) pictures += record.signature == CDIMAGEHEADER;
    EXPECT_EQ(pictures, c.pictures) << log.All();
    EXPECT_NE(h.Text().find("end"), std::string::npos);
    for (const char *line : c.logged) EXPECT_TRUE(log.Contains(line)) << line << "\n" << log.All();
    if (c.logged.empty()) {
      EXPECT_FALSE(log.Contains("not read")) << log.All();
    }
  }
}

TEST(GraphicsImport, SizeOfTheElementSizesTheGraphic) {
  ImportHarness h;
  ASSERT_EQ(h.Inline("<html><body><img style='width: 46px' height='64' src='data:image/gif;base64," + Base64(Icon()) +
                     "'></body></html>"),
            0);
  bool found = false;
  for (const import_test::CopiedRecord &record : h.Records()) {
    if (record.signature != CDGRAPHIC) continue;
    found = true;
    EXPECT_EQ(corvel::ReadU16(record.bytes.data(), 6), 46);
    EXPECT_EQ(corvel::ReadU16(record.bytes.data(), 8), 64);
  }
  EXPECT_TRUE(found) << h.Describe();
}

// Pictures of the document's database: image resources, attachments of
// notes addressed by "$File" URLs (by universal id or through the image
// view) and pictures loaded by reference.
class DatabaseGraphicsImport : public vortan_test::MediaDatabase {
 protected:
  void SetUp() override {
    MediaDatabase::SetUp();
    // The image resource "logo.gif": the built-in icon.
    ImportHarness source;
    ASSERT_EQ(source.Inline("<img src='data:image/gif;base64," + Base64(Icon()) + "'>"), 0);
    const CDRecordNode *graphic = source.item->context->outputBody->firstNode;
    while (graphic != nullptr && graphic->signature != CDGRAPHIC) graphic = graphic->next;
    ASSERT_EQ(GenerateImageResourceFromCDRecords("logo.gif", graphic, db, 0), 0);
  }

  // A stored note with the icon attached as "pic.gif" and the given text items.
  NotesNoteId AttachmentNote(const std::vector<std::pair<const char *, const char *>> &items, NotesUnid *unid,
                             const std::string &picture = Icon()) {
    NotesHandle note = 0;
    EXPECT_EQ(NotesCreateNote(db, &note), 0);
    for (const auto &item : items) EXPECT_EQ(NotesSetTextItem(note, item.first, item.second, 0xFFFF), 0);
    EXPECT_EQ(CreateAttachmentBackendFromBuffer(db, note, "pic.gif", picture.data(), picture.size()), 0);
    EXPECT_EQ(NotesUpdateNote(note, 0), 0);
    NotesNoteId id = 0;
    NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
    NotesOid oid = {};
    NotesGetNoteInfo(note, NOTES_INFO_OID, &oid);
    if (unid != nullptr) *unid = oid.unid;
    NotesCloseNote(note);
    return id;
  }

  // Gives a stored note a Readers item.
  void GiveReaders(NotesNoteId id) { ASSERT_TRUE(import_test::GiveReaders(db, id)); }

  // Imports a picture at the address and expects the address kept (a
  // storage link that names it, no picture of its own) and why logged.
  void ExpectAddressKept(const std::string &address, const std::string &options);

  void StorePicture(const std::string &gif, NotesHandle *doc, std::string *source) {
    std::vector<std::string> sources;
    StorePictures(gif, 1, doc, &sources);
    if (!sources.empty()) *source = sources[0];
  }
  // Stores `count` copies of the picture side by side.
  void StorePictures(const std::string &gif, int count, NotesHandle *doc, std::vector<std::string> *sources);
  // The addresses the output gives the pictures of the document in place.
  void InPlaceSources(NotesHandle doc, std::vector<std::string> *sources);

  bool Stored(NotesNoteId id) {
    NotesHandle note = 0;
    if (NotesOpenNote(db, id, 0, &note) != 0) return false;
    NotesCloseNote(note);
    return true;
  }

  // Imports the HTML through a chunk operation on a document of the database
  // (of the chunk, when one is given).
  ZarnoStatus Import(ImportHarness &h, const std::string &html, const std::string &options,
                     ZarnoRTChunk *chunk = nullptr) {
    h.item->databaseHandle = db;
    h.item->context->borrowedNote = 1;
    auto engine = std::make_unique<ChunkProcessState>();
    engine->session = &h.session;
    engine->writer = h.writer;
    engine->chunk = chunk;
    ZarnoStatus status = GenerateCDRecordsFromHTMLInline(html.c_str(), html.size(), options.c_str(), engine.get());
    h.item->databaseHandle = 0;
    return status;
  }
};

// The pictures of a message that the running chunk carries: the icon with
// the Content-ID part1@example.invalid. The chunk's state owns the list.
void GiveMessagePicture(ZarnoRTChunk *chunk, const std::string &gif = Icon()) {
  auto *picture = new MimeImageList();
  picture->size = static_cast<uint32_t>(gif.size());
  picture->picture = new uint8_t[picture->size];
  std::memcpy(picture->picture, gif.data(), picture->size);
  picture->pictureType = 1;
  picture->contentId = new char[std::strlen("part1@example.invalid") + 1];
  std::strcpy(picture->contentId, "part1@example.invalid");
  chunk->state->mimeImages = picture;
}

// The texts a record of the signature carries from `offset` (the first one).
std::string RecordTail(const ImportHarness &h, uint16_t signature, size_t offset) {
  for (const import_test::CopiedRecord &record : h.Records()) {
    if (record.signature == signature && record.bytes.size() >= offset) return record.bytes.substr(offset).c_str();
  }
  return "none";
}

// How many records of the signature the import wrote.
size_t CountRecords(const ImportHarness &h, uint16_t signature) {
  size_t found = 0;
  for (const import_test::CopiedRecord &record : h.Records()) found += record.signature == signature;
  return found;
}

void DatabaseGraphicsImport::ExpectAddressKept(const std::string &address, const std::string &options) {
  LogLines log;
  ImportHarness h;
  ASSERT_EQ(Import(h, "<img src='" + address + "'>", options), 0);
  EXPECT_EQ(Picture(h), "none") << h.Describe();
  EXPECT_EQ(RecordTail(h, CDSTORAGELINK, 24), address);
  EXPECT_TRUE(log.Contains("a picture address names a document with a Readers item; the address is kept"))
      << log.All();
}

TEST_F(DatabaseGraphicsImport, ImageResourcesAndStorageLinks) {
  uint16_t width = 0;
  uint16_t height = 5;
  EXPECT_EQ(ImageResourceExists(&session, db, "logo.gif?Open", &width, &height), 1);
  EXPECT_EQ(width, corvel::kFileIconWidth);
  EXPECT_EQ(height, 5) << "a given size stays";
  EXPECT_EQ(ImageResourceExists(&session, db, "missing.gif", nullptr, nullptr), 0);
  EXPECT_EQ(ImageResourceExists(&session, 0, "logo.gif", nullptr, nullptr), 0);

  const std::string options = "ResolveLocalResources=Yes BasePathname='site/db.nsf'";
  struct Case {
    const char *name;
    std::string src;
    uint16_t signature;  // the record that carries the picture, 0: none
    std::string text;    // its name or link
  };
  const Case cases[] = {
      {"resource under the resource prefix", "/images/logo.gif", CDRESOURCE, "logo.gif"},
      {"resource by the database's address", "/site/db.nsf/logo.gif?OpenImageResource", CDRESOURCE, "logo.gif"},
      // A missing resource is loaded by reference from its address.
      {"missing resource", "/images/missing.gif", CDSTORAGELINK, "/images/missing.gif"},
      {"missing resource by address", "/site/db.nsf/missing.gif?OpenImageResource", CDSTORAGELINK,
       "/site/db.nsf/missing.gif?OpenImageResource"},
      {"attachment loaded by reference", "/site/db.nsf/0/0123/$File/pic%20a.gif/pic%20a.gif.gif?OpenElement",
       CDSTORAGELINK, "pic a.gif"},
      // Names beyond ASCII as the output writes them (UTF-8), and as it wrote
      // them before (the stored bytes).
      {"attachment named beyond ASCII", "/site/db.nsf/0/0123/$File/caf%C3%A9.gif/caf%C3%A9.gif.gif?OpenElement",
       CDSTORAGELINK, "caf\x82.gif"},
      {"attachment named in stored bytes", "/site/db.nsf/0/0123/$File/caf%82.gif/caf%82.gif.gif?OpenElement",
       CDSTORAGELINK, "caf\x82.gif"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ImportHarness h;
    ASSERT_EQ(Import(h, "<p>a<img src='" + c.src + "' alt=\"O'Brien\" width='20'>b</p>", options), 0);
    const std::string description = h.Describe();
    if (c.signature == 0) {
      EXPECT_EQ(RecordTail(h, CDRESOURCE, 0), "none") << description;
      EXPECT_EQ(RecordTail(h, CDSTORAGELINK, 0), "none") << description;
      EXPECT_EQ(RecordTail(h, CDIMAGEHEADER, 0), "none") << description;
      continue;
    }
    // Resource records carry the name after the replica id; storage links
    // their text from byte 24.
    const std::string text = RecordTail(h, c.signature, c.signature == CDRESOURCE ? 34 : 24);
    EXPECT_EQ(text, c.text) << description;
    EXPECT_EQ(RecordTail(h, CDALTTEXT, 12), "O'Brien") << description;
  }

  // Values far longer than a fixed property area, with the quote characters
  // of property strings in them, reach the picture whole and add no keys.
  const std::string alt = std::string(300, 'x') + " ' \" | LoadType ='Now' ImageWidth ='9'";
  ImportHarness h;
  ASSERT_EQ(Import(h,
                   "<img src='/site/db.nsf/0/0123/$File/pic.gif/pic.gif.gif?OpenElement' alt='" +
                       std::string(300, 'x') + " &#39; &quot; | LoadType=&#39;Now&#39; ImageWidth=&#39;9&#39;'>",
                   options),
            0);
  EXPECT_EQ(RecordTail(h, CDALTTEXT, 12), alt) << h.Describe();
  for (const import_test::CopiedRecord &record : h.Records()) {
    if (record.signature == CDSTORAGELINK) {
      EXPECT_EQ(corvel::ReadU16(record.bytes.data(), 6), 1) << "deferred";
    }
    if (record.signature == CDBITMAPHEADER) {
      EXPECT_EQ(corvel::ReadU16(record.bytes.data(), 22), 0) << "no width, not one from the text";
    }
  }
}

// Any address no other source fits is loaded by reference: one storage link
// to the address (kind 4, deferred) with the element's size, nothing fetched.
// Script and inline-content addresses, and a Content-ID that none of the
// message's pictures carries, give nothing.
TEST_F(DatabaseGraphicsImport, OtherSourcesBecomeStorageLinks) {
  struct Case {
    const char *name;
    std::string src;
    bool withMessagePictures;
    std::string address;  // empty: no storage link
    std::string picture = "none";
  };
  const Case cases[] = {
      {"http", "http://example.invalid/pic.gif?a=1&amp;b=2", false, "http://example.invalid/pic.gif?a=1&b=2"},
      {"another host", "//cdn.example.invalid/pic.gif", false, "//cdn.example.invalid/pic.gif"},
      {"relative path without a resource folder", "images/pic.gif", false, "images/pic.gif"},
      {"cid without the message's pictures", "cid:part1@example.invalid", false, "cid:part1@example.invalid"},
      {"missing image resource", "/images/missing.gif", false, "/images/missing.gif"},
      {"field element of a note that does not exist",
       "/site/db.nsf/0/0123456789abcdef0123456789abcdef/Body/1.2a?OpenElement&amp;FieldElemFormat=gif", false,
       "/site/db.nsf/0/0123456789abcdef0123456789abcdef/Body/1.2a?OpenElement&FieldElemFormat=gif"},
      {"cid that a picture of the message carries", "cid:PART1@example.invalid", true, "", "1 23x32"},
      {"cid that no picture of the message carries", "cid:other@example.invalid", true, ""},
      {"javascript", "javascript:alert(1)", false, ""},
      {"javascript in another case with a blank", " JavaScript:alert(1)", false, ""},
      {"vbscript", "vbscript:msgbox", false, ""},
      {"data: that is no picture", "data:text/html,&lt;b&gt;x", false, ""},
  };
  const std::string options = "ResolveLocalResources=Yes BasePathname='site/db.nsf'";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ImportHarness h;
    ZarnoRTChunk chunk(&h.session, nullptr);
    if (c.withMessagePictures) GiveMessagePicture(&chunk);
    ASSERT_EQ(Import(h, "<p>a<img src='" + c.src + "' width='20' height='30'>b</p>", options, &chunk), 0);
    const std::vector<import_test::CopiedRecord> records = h.Records();
    std::vector<const import_test::CopiedRecord *> links;
    const import_test::CopiedRecord *bitmap = nullptr;
    for (const import_test::CopiedRecord &record : records) {
      if (record.signature == CDSTORAGELINK) links.push_back(&record);
      if (record.signature == CDBITMAPHEADER) bitmap = &record;
    }
    EXPECT_EQ(Picture(h), c.picture) << h.Describe();
    EXPECT_EQ(RecordTail(h, CDRESOURCE, 0), "none") << h.Describe();
    if (c.address.empty()) {
      EXPECT_TRUE(links.empty()) << h.Describe();
      continue;
    }
    ASSERT_EQ(links.size(), 1u) << h.Describe();
    EXPECT_EQ(RecordTail(h, CDSTORAGELINK, 24), c.address);
    EXPECT_EQ(corvel::ReadU16(links[0]->bytes.data(), 4), 4) << "an address";
    EXPECT_EQ(corvel::ReadU16(links[0]->bytes.data(), 6), 1) << "deferred";
    ASSERT_NE(bitmap, nullptr) << h.Describe();
    EXPECT_EQ(corvel::ReadU16(bitmap->bytes.data(), 22), 20);
    EXPECT_EQ(corvel::ReadU16(bitmap->bytes.data(), 24), 30);
  }
}

// The graphic record's displayed size, "0x0" when the picture keeps its own,
// and the alternate text of the first picture of the import.
std::string GraphicSize(const ImportHarness &h) {
  for (const import_test::CopiedRecord &record : h.Records()) {
    if (record.signature == CDGRAPHIC)
      return std::to_string(corvel::ReadU16(record.bytes.data(), 6)) + "x" +
             std::to_string(corvel::ReadU16(record.bytes.data(), 8));
  }
  return "none";
}

// A lone width or height keeps the picture's proportions, as the browser
// showed it, and a percentage (which the records cannot hold) leaves the
// picture at its own size; the alternate text comes along from every source
// that carries the picture itself.
TEST_F(DatabaseGraphicsImport, LoneSizesKeepProportionsAndAltTextComesAlong) {
  const std::string root = vortan_test::MakeTempFolder("img-proportions");
  ASSERT_TRUE(vortan_test::WriteFile(root + "/icon.gif", Icon()));
  NotesUnid unid = {};
  AttachmentNote({}, &unid);
  const std::string unidText = UnidText(unid);
  struct Source {
    const char *name;
    std::string src;
  };
  const Source sources[] = {
      {"data:", "data:image/gif;base64," + Base64(Icon())},
      {"local file", root + "/icon.gif"},
      {"cid:", "cid:part1@example.invalid"},
      {"image resource", "/images/logo.gif"},
      {"attachment by universal id", std::string("/site/db.nsf/0/") + unidText + "/$File/pic.gif"},
  };
  // The icon is 23 x 32.
  struct Size {
    const char *attributes;
    const char *graphic;
  };
  const Size sizes[] = {
      {"width='46'", "46x64"},
      {"height='64'", "46x64"},
      {"style='width: 69px'", "69x96"},
      {"width='46' height='10'", "46x10"},
      {"width='50%'", "0x0"},
      {"width='50%' height='64'", "46x64"},
      {"width='auto'", "0x0"},
  };
  const std::string options =
      "ResolveLocalResources=Yes BasePathname='/site/db.nsf' ResourceFolder='" + root + "'";
  for (const Source &source : sources) {
    for (const Size &size : sizes) {
      SCOPED_TRACE(std::string(source.name) + " " + size.attributes);
      ImportHarness h;
      ZarnoRTChunk chunk(&h.session, nullptr);
      GiveMessagePicture(&chunk);
      h.item->context->borrowedNote = 1;
      ASSERT_EQ(Import(h, "<p>a<img src='" + source.src + "' alt='an icon' " + size.attributes + ">b</p>",
                       options, &chunk),
                0);
      EXPECT_EQ(GraphicSize(h), size.graphic) << h.Describe();
      EXPECT_EQ(RecordTail(h, CDALTTEXT, 12), "an icon") << h.Describe();
    }
  }
  // A picture loaded by reference: its own size is not known, so only the
  // given side is stored, and with none given neither is: a made-up size
  // would show the picture at it, in place of its own, after every save.
  const struct {
    const char *attributes;
    uint16_t width, height;
  } referenced[] = {{"width='46'", 46, 0}, {"", 0, 0}, {"width='50%' height='auto'", 0, 0}};
  for (const auto &c : referenced) {
    SCOPED_TRACE(c.attributes);
    ImportHarness h;
    ASSERT_EQ(Import(h, std::string("<img src='http://example.invalid/a.gif' ") + c.attributes + ">", options), 0);
    bool found = false;
    for (const import_test::CopiedRecord &record : h.Records()) {
      if (record.signature != CDBITMAPHEADER) continue;
      found = true;
      EXPECT_EQ(corvel::ReadU16(record.bytes.data(), 22), c.width);
      EXPECT_EQ(corvel::ReadU16(record.bytes.data(), 24), c.height);
    }
    EXPECT_TRUE(found) << h.Describe();
  }
}

TEST_F(DatabaseGraphicsImport, AttachmentsOfNotesByUnidAndThroughTheImageView) {
  // A profile note that a posted universal id must never delete.
  NotesHandle profile = 0;
  ASSERT_EQ(NotesCreateNote(db, &profile), 0);
  ASSERT_EQ(NotesStandInSetProfile(profile, "victim", ""), 0);
  ASSERT_EQ(NotesUpdateNote(profile, 0), 0);
  NotesNoteId profileId = 0;
  NotesGetNoteInfo(profile, NOTES_INFO_ID, &profileId);
  NotesCloseNote(profile);

  NotesUnid unid = {};
  const NotesNoteId byUnid = AttachmentNote({{"AttachKey", "victim"}}, &unid);
  const std::string unidText = UnidText(unid);

  // The image view lists the notes that carry a picture for the editor.
  vortan_test::CreateImageView(db);
  const NotesNoteId kept = AttachmentNote({{"Form", "ImageNote"}, {"Key", "kept"}}, nullptr);
  const NotesNoteId used = AttachmentNote({{"Form", "ImageNote"}, {"Key", "used"}}, nullptr);

  const std::string options = "BasePathname='site/db.nsf'";
  auto picture = [](const ImportHarness &h) { return Picture(h); };
  {
    SCOPED_TRACE("by universal id");
    ImportHarness h;
    ASSERT_EQ(Import(h, std::string("<img src='/site/db.nsf/0/") + unidText + "/$File/pic.gif'>", options), 0);
    EXPECT_EQ(picture(h), "1 23x32") << h.Describe();
    EXPECT_TRUE(Stored(profileId)) << "the profile note named by AttachKey stays";
    EXPECT_TRUE(Stored(byUnid));
  }
  {
    SCOPED_TRACE("unknown universal id");
    ImportHarness h;
    ASSERT_EQ(Import(h, "<img src='/site/db.nsf/0/0123456789abcdef0123456789abcdef/$File/pic.gif'>", options), 0);
    EXPECT_EQ(picture(h), "none");
  }
  {
    SCOPED_TRACE("through the view, preserved");
    ImportHarness h;
    ASSERT_EQ(Import(h, "<img src='/site/db.nsf/$VTIV/kept/$File/pic.gif'>", options + " PreserveImageNotes=Yes"), 0);
    EXPECT_EQ(picture(h), "1 23x32") << h.Describe();
    EXPECT_TRUE(Stored(kept));
    EXPECT_TRUE(h.item->context->outputBody->usedNotes.empty());
  }
  {
    SCOPED_TRACE("through the view, used up");
    ImportHarness h;
    ASSERT_EQ(Import(h, "<img src='/site/db.nsf/$VTIV/used/$File/pic.gif'>", options), 0);
    EXPECT_EQ(picture(h), "1 23x32") << h.Describe();
    // The note goes with the save of the records that hold its picture, not
    // before: the import hands it to them.
    EXPECT_TRUE(Stored(used));
    EXPECT_EQ(h.item->context->outputBody->usedNotes, std::vector<NotesNoteId>{used});
    EXPECT_TRUE(Stored(kept));
  }
  {
    SCOPED_TRACE("key the view does not list");
    ImportHarness h;
    ASSERT_EQ(Import(h, "<img src='/site/db.nsf/$VTIV/other/$File/pic.gif'>", options), 0);
    EXPECT_EQ(picture(h), "none");
  }

  // From a note with a Readers item nothing is copied (nor deleted): the
  // address is kept as it stands, logged. The note being saved still gives
  // its own attachment.
  NotesUnid guardedUnid = {};
  const NotesNoteId guarded = AttachmentNote({}, &guardedUnid);
  GiveReaders(guarded);
  const NotesNoteId guardedInView = AttachmentNote({{"Form", "ImageNote"}, {"Key", "guarded"}}, nullptr);
  GiveReaders(guardedInView);
  const std::string guardedText = UnidText(guardedUnid);
  const std::string byGuardedUnid = std::string("/site/db.nsf/0/") + guardedText + "/$File/pic.gif";
  const std::string throughGuardedView = "/site/db.nsf/$VTIV/guarded/$File/pic.gif";
  for (const std::string &address : {byGuardedUnid, throughGuardedView}) {
    SCOPED_TRACE(address);
    ExpectAddressKept(address, options);
  }
  EXPECT_TRUE(Stored(guardedInView)) << "a note the author may not read is never used up";
  {
    SCOPED_TRACE("the note being saved, by its own universal id");
    ImportHarness h;
    NotesHandle own = 0;
    ASSERT_EQ(NotesOpenNote(db, guarded, 0, &own), 0);
    h.item->noteHandle = own;
    ASSERT_EQ(Import(h, "<img src='" + byGuardedUnid + "'>", options), 0);
    h.item->noteHandle = 0;
    NotesCloseNote(own);
    EXPECT_EQ(picture(h), "1 23x32") << h.Describe();
  }
}

// A picture the image view cannot give is logged whatever the debug level,
// with its address (a line feed in it as the page's address gives it, a
// long one cut so that the reason still fits the line) and why; nothing is taken in and its note
// stays. A key the view lists no note under is no failure: nothing is
// logged at the default level.
TEST_F(DatabaseGraphicsImport, PicturesTheImageViewCannotGiveAreLoggedAndTheirNotesStay) {
  vortan_test::CreateImageView(db);
  // A view like the image view whose selection does not compile: it cannot be opened.
  NotesHandle broken = 0;
  ASSERT_EQ(NotesCreateNote(db, &broken), 0);
  ASSERT_EQ(NotesSetTextItem(broken, "$TITLE", "BrokenView", 0xFFFF), 0);
  ASSERT_EQ(NotesSetTextItem(broken, "$Formula", "SELECT (", 0xFFFF), 0);
  ASSERT_EQ(NotesAppendTextListEntry(broken, "$KeyColumns", "Key", 3, 1), 0);
  const uint16_t viewClass = NOTES_CLASS_VIEW;
  NotesSetNoteInfo(broken, NOTES_INFO_CLASS, &viewClass);
  ASSERT_EQ(NotesUpdateNote(broken, 0), 0);
  NotesCloseNote(broken);

  const NotesNoteId listed = AttachmentNote({{"Form", "ImageNote"}, {"Key", "listed"}}, nullptr);
  const NotesNoteId textFile = AttachmentNote({{"Form", "ImageNote"}, {"Key", "text"}}, nullptr, "plain text");
  const NotesNoteId bare = vortan_test::CreateImageViewNote(db, "bare", {});

  const std::string options = "BasePathname='site/db.nsf'";
  const std::string throughBroken = options + " ImageView=BrokenView";
  const std::string longQuery(3000, 'q');
  struct Case {
    const char *name;
    std::string address;  // as the page writes it
    std::string options;
    std::string logged;   // the address as the line gives it; "" when no line is written
    std::string reason;
    NotesNoteId note;     // the note the view lists, which stays
  };
  const Case cases[] = {
      {"the view cannot be opened", "/site/db.nsf/BrokenView/listed/$File/pic.gif", throughBroken,
       "/site/db.nsf/BrokenView/listed/$File/pic.gif",
       "the image view could not be opened or searched (status 3087)", listed},
      {"the database has no such view", "/site/db.nsf/NoView/listed/$File/pic.gif", options + " ImageView=NoView",
       "/site/db.nsf/NoView/listed/$File/pic.gif", "the image view could not be opened or searched (status 1028)",
       listed},
      {"a line feed in the address", "/site/db.nsf/BrokenView/listed/$File/pic.gif?a&#10;forged", throughBroken,
       "/site/db.nsf/BrokenView/listed/$File/pic.gif?a%0Aforged", "(status 3087)", listed},
      {"a long address", "/site/db.nsf/BrokenView/listed/$File/pic.gif?" + longQuery, throughBroken,
       "/site/db.nsf/BrokenView/listed/$File/pic.gif?qqq", "(status 3087)", listed},
      {"the note has no attachment", "/site/db.nsf/$VTIV/bare/$File/pic.gif", options,
       "/site/db.nsf/$VTIV/bare/$File/pic.gif", "its note has no attachment", bare},
      {"the attachment is no picture", "/site/db.nsf/$VTIV/text/$File/pic.gif", options, "pic.gif",
       "is not a picture", textFile},
      {"the view lists no note under the key", "/site/db.nsf/$VTIV/other/$File/pic.gif", options, "", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogLines log;
    ImportHarness h;
    ASSERT_EQ(Import(h, "<p>a<img src='" + c.address + "'>b</p>", c.options), 0);
    EXPECT_EQ(Picture(h), "none") << h.Describe();
    EXPECT_TRUE(h.item->context->outputBody->usedNotes.empty()) << "a note whose picture was not taken in is used up";
    if (c.note != 0) {
      EXPECT_TRUE(Stored(c.note));
    }
    const std::string &all = log.All();
    if (c.logged.empty()) {
      EXPECT_EQ(all.find("CORVEL"), std::string::npos) << all;
      continue;
    }
    bool found = false;
    for (const std::string &line : log.lines) {
      if (line.find(c.logged) == std::string::npos) continue;
      found = true;
      EXPECT_NE(line.find(c.reason), std::string::npos) << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      EXPECT_LT(line.size(), 2000u);
    }
    EXPECT_TRUE(found) << all;
  }
}

// A page chooses how many of its pictures the image view cannot give: one
// import logs the first kLoggedPictureMisses of them line by line, and then
// one line with the number of the rest, however many the page holds.
TEST_F(DatabaseGraphicsImport, PicturesTheImageViewCannotGiveAreLoggedUpToACapPerImport) {
  vortan_test::CreateImageView(db);
  vortan_test::CreateImageViewNote(db, "bare", {});
  const uint32_t cap = corvel::kLoggedPictureMisses;
  struct Case {
    uint32_t pictures;
    uint32_t lines;       // lines of their own
    std::string summary;  // the line of the rest; "" when none is written
  };
  const Case cases[] = {
      {1, 1, ""},
      {cap, cap, ""},
      {cap + 1, cap, "CORVEL: 1 more pictures or files of the page are not taken in"},
      {300, cap, "CORVEL: " + std::to_string(300 - cap) + " more pictures or files of the page are not taken in"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pictures);
    std::string page = "<p>";
    for (uint32_t i = 0; i < c.pictures; ++i) page += "<img src='/site/db.nsf/$VTIV/bare/$File/" + std::to_string(i) + ".gif'>";
    page += "</p>";
    LogLines log;
    {
      ImportHarness h;
      ASSERT_EQ(Import(h, page, "BasePathname='site/db.nsf'"), 0);
      EXPECT_EQ(Picture(h), "none");
    }
    uint32_t own = 0;
    std::vector<std::string> summaries;
    for (const std::string &line : log.lines) {
      if (line.find("is not taken in through the image view: its note has no attachment") != std::string::npos) ++own;
      if (line.find("more pictures or files") != std::string::npos) summaries.push_back(line);
    }
    EXPECT_EQ(own, c.lines) << log.All().substr(0, 4000);
    if (c.summary.empty()) {
      EXPECT_TRUE(summaries.empty()) << summaries.front();
    } else {
      ASSERT_EQ(summaries.size(), 1u);
      EXPECT_EQ(summaries.front().rfind(c.summary, 0), 0u) << summaries.front();
    }
  }
}

// The values of a field's items, their records' text (the rendered HTML).
std::string RenderedText(NotesHandle note, const char *name) {
  std::string text;
  NotesBlockRef previous = {0, 0};
  for (bool first = true;; first = false) {
    NotesBlockRef item = {0, 0}, value = {0, 0};
    uint16_t type = 0;
    uint32_t length = 0;
    const auto nameLength = static_cast<uint16_t>(std::strlen(name));
    if ((first ? NotesFindItem(note, name, nameLength, &item, &type, &value, &length)
               : NotesFindNextItem(note, previous, name, nameLength, &item, &type, &value, &length)) != 0)
      break;
    const char *data = static_cast<const char *>(NotesLockMemory(value.pool)) + value.block;
    if (type != NOTES_TYPE_COMPOSITE) {
      text.append(data + 2, length - 2);
    } else {
      for (size_t at = 2; at + 4 <= length;) {
        const uint16_t signature = corvel::ReadU16(data, at);
        size_t size = signature >> 8;
        if (size == 0xFF) size = corvel::ReadU16(data, at + 2);
        if (size == 0 && at + 6 <= length) size = corvel::ReadU32(data, at + 2);
        if (size < 2 || at + size > length) break;
        if (signature == CDTEXT && size > 8) text.append(data + at + 8, size - 8);
        at += size + (size & 1);
      }
    }
    NotesUnlockMemory(value.pool);
    previous = item;
  }
  return text;
}

// A picture of a rich-text field, addressed as the output addresses it
// in place, comes back with its own records, sized as the element asks.
// A new stored document whose field Body holds the picture (GIF bytes),
// imported as a browser saves it; `source` gets the address the output
// gives the picture in place.
void DatabaseGraphicsImport::StorePictures(const std::string &gif, int count, NotesHandle *doc,
                                           std::vector<std::string> *sources) {
  ASSERT_EQ(NotesCreateNote(db, doc), 0);
  std::string html = "<p>a";
  for (int n = 0; n < count; ++n) html += "<img src='data:image/gif;base64," + Base64(gif) + "'>";
  html += "b</p>";
  // A page past the size of one text value is stored in several, as the
  // platform stores a long field.
  constexpr size_t kValue = 60000;
  for (size_t at = 0; at < html.size(); at += kValue) {
    const size_t length = std::min(kValue, html.size() - at);
    ASSERT_EQ(NotesAppendItem(*doc, 0, "BodyWeb", 7, NOTES_TYPE_TEXT, html.data() + at, static_cast<uint32_t>(length)),
              0);
  }
  {
    ZarnoRTItem blank(&session);
    ASSERT_EQ(blank.CreateBackend(*doc, "Body", 1), 0);
    ASSERT_EQ(blank.CreateBlankRichTextItem(), 0);
    ASSERT_EQ(blank.Commit(), 0);
  }
  {
    ZarnoRTItem item(&session);
    ASSERT_EQ(item.ConnectBackend(*doc, "Body", 1), 0);
    ASSERT_EQ(item.ConvertFromHTMLBackend(nullptr, "BodyWeb", "BasePathname='site/db.nsf'", 0, nullptr, 0), 0);
    ASSERT_EQ(item.Commit(), 0);
  }
  ASSERT_EQ(NotesUpdateNote(*doc, 0), 0);
  ASSERT_NO_FATAL_FAILURE(InPlaceSources(*doc, sources));
  ASSERT_EQ(sources->size(), static_cast<size_t>(count));
}

void DatabaseGraphicsImport::InPlaceSources(NotesHandle doc, std::vector<std::string> *sources) {
  {
    ZarnoRTItem item(&session);
    ASSERT_EQ(item.ConnectBackend(doc, "Body", 0), 0);
    item.ConvertToHTML("Out", "HTML", "ImageHandling='In-Place' InPlaceImageURLDirectory='/site/db.nsf'", 0, nullptr);
    ASSERT_EQ(item.Commit(), 0);
  }
  const std::string rendered = RenderedText(doc, "Out");
  for (size_t at = rendered.find("src=\""); at != std::string::npos; at = rendered.find("src=\"", at + 1)) {
    std::string source = rendered.substr(at + 5, rendered.find('"', at + 5) - at - 5);
    ASSERT_NE(source.find("FieldElemFormat"), std::string::npos) << source;
    for (size_t amp = source.find("&amp;"); amp != std::string::npos; amp = source.find("&amp;", amp + 1))
      source.replace(amp, 5, "&");
    sources->push_back(source);
  }
  ASSERT_FALSE(sources->empty()) << "[" << rendered << "]";
}

// Puts a begin record of a bracketed picture, with no end record, before
// the first picture of the note's Body (one item value).
void BeginWithoutEnd(NotesHandle note) {
  NotesBlockRef item = {0, 0}, value = {0, 0};
  uint16_t type = 0;
  uint32_t length = 0;
  ASSERT_EQ(NotesFindItem(note, "Body", 4, &item, &type, &value, &length), 0);
  std::string records(static_cast<const char *>(NotesLockMemory(value.pool)) + value.block + 2, length - 2);
  NotesUnlockMemory(value.pool);
  size_t at = 0;
  while (at + 2 <= records.size() && static_cast<uint8_t>(records[at]) != CDGRAPHIC) {
    const uint16_t signature = corvel::ReadU16(records.data(), at);
    size_t size = signature >> 8;
    if (size == 0xFF) size = corvel::ReadU16(records.data(), at + 2);
    if (size == 0) size = corvel::ReadU32(records.data(), at + 2);
    ASSERT_GE(size, 2u);
    at += size + (size & 1);
  }
  ASSERT_LT(at, records.size()) << "no picture";
  std::string begin(corvel::CDBeginEndLayout::kSize, '\0');
  corvel::WriteU16(begin.data(), 0, static_cast<uint16_t>(CDBEGIN | corvel::CDBeginEndLayout::kSize << 8));
  corvel::WriteU16(begin.data(), corvel::CDBeginEndLayout::kBracketedSignature, CDGRAPHIC);
  records.insert(at, begin);
  ASSERT_EQ(NotesDeleteItem(note, "Body", 4), 0);
  ASSERT_EQ(NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_COMPOSITE, records.data(),
                            static_cast<uint32_t>(records.size())),
            0);
  ASSERT_EQ(NotesUpdateNote(note, 0), 0);
}

// A begin record of a picture whose end record is missing brackets nothing:
// the copy of the picture ends with the picture, not with the field.
TEST_F(DatabaseGraphicsImport, APictureWithoutItsEndRecordIsCopiedAlone) {
  NotesHandle doc = 0;
  std::string source;
  ASSERT_NO_FATAL_FAILURE(StorePicture(Icon(), &doc, &source));
  ASSERT_NO_FATAL_FAILURE(BeginWithoutEnd(doc));
  // The graphic record now stands after the begin record.
  const size_t offset = source.find("/Body/0.") + std::strlen("/Body/0.");
  const size_t digits = source.find('?', offset) - offset;
  char moved[16];
  std::snprintf(moved, sizeof moved, "%lx",
                std::stoul(source.substr(offset, digits), nullptr, 16) + corvel::CDBeginEndLayout::kSize);
  source.replace(offset, digits, moved);
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "into the document itself" : "into another document");
    ImportHarness h;
    if (own) h.item->noteHandle = doc;
    ASSERT_EQ(Import(h, "<p>x<img src='" + source + "'>y</p>", "BasePathname='/site/db.nsf'"), 0);
    h.item->noteHandle = 0;
    EXPECT_EQ(Picture(h), "1 23x32") << h.Describe();
    EXPECT_EQ(h.Text(), "xy") << "the stored text after the picture stays out";
  }
  NotesCloseNote(doc);
}

// Pictures side by side (no text between them) are copied back one each:
// the copy of one picture ends where the next begins, and a page saved back
// keeps as many pictures as it names.
TEST_F(DatabaseGraphicsImport, PicturesSideBySideAreCopiedBackOneEach) {
  constexpr int kPictures = 4;
  NotesHandle doc = 0;
  std::vector<std::string> sources;
  ASSERT_NO_FATAL_FAILURE(StorePictures(Icon(), kPictures, &doc, &sources));
  std::string page = "<p>a";
  for (const std::string &source : sources) page += "<img src='" + source + "'>";
  page += "b</p>";
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "into the document itself" : "into another document");
    ImportHarness h;
    if (own) h.item->noteHandle = doc;
    ASSERT_EQ(Import(h, page, "BasePathname='/site/db.nsf'"), 0);
    h.item->noteHandle = 0;
    EXPECT_EQ(CountRecords(h, CDGRAPHIC), static_cast<size_t>(kPictures)) << h.Describe();
    EXPECT_EQ(CountRecords(h, CDIMAGEHEADER), static_cast<size_t>(kPictures));
    EXPECT_EQ(h.Text(), "ab");
  }
  NotesCloseNote(doc);
}

// A stored picture is found again at the address the output gives it
// wherever its records stand: a bitmap after the picture's metafile (the
// output names the bitmap's header, not the graphic record), or a picture
// whose graphic record ends one item value of the field and whose data
// fills the next (the output names the next value). Saved back, the page
// keeps the picture's own records, not a link to an address that the save
// leaves naming nothing.
TEST_F(DatabaseGraphicsImport, StoredPicturesAreFoundWhereverTheirRecordsStand) {
  using engine_test::Bytes;
  const std::vector<Bytes> bitmap = bitmap_test::LiteralBitmap();
  // A metafile header and one segment, as a platform editor stores them in
  // front of a picture's bitmap.
  const Bytes metafileHeader = engine_test::Raw(0x9F, 22, corvel::CDHeaderForm::kLong);
  Bytes metafile = engine_test::Raw(0x9B, 40, corvel::CDHeaderForm::kLong);
  Bytes header = engine_test::ImageHeader();
  const std::string gif = Icon();
  corvel::WriteU16(header.data(), 6, 1);
  corvel::WriteU16(header.data(), 8, 23);
  corvel::WriteU16(header.data(), 10, 32);
  corvel::WriteU32(header.data(), 12, static_cast<uint32_t>(gif.size()));
  Bytes segment = engine_test::Raw(CDIMAGESEGMENT, static_cast<uint32_t>(10 + gif.size() + gif.size() % 2),
                                   corvel::CDHeaderForm::kLong);
  corvel::WriteU16(segment.data(), 6, static_cast<uint16_t>(gif.size()));
  corvel::WriteU16(segment.data(), 8, static_cast<uint16_t>(gif.size() + gif.size() % 2));
  std::memcpy(segment.data() + 10, gif.data(), gif.size());
  const Bytes lead[] = {engine_test::Paragraph(), engine_test::Text("a")};
  struct Case {
    const char *name;
    std::vector<std::vector<Bytes>> values;  // the item values of Body
    uint16_t data;                           // the picture's data records
  } cases[] = {
      {"a bitmap after its metafile",
       {{lead[0], lead[1], engine_test::Graphic(), metafileHeader, metafile, bitmap[0], bitmap[1], bitmap[2],
         engine_test::Text("b")}},
       CDBITMAPSEGMENT},
      {"a bitmap in the value after its graphic record",
       {{lead[0], lead[1], engine_test::Graphic()}, {bitmap[0], bitmap[1], bitmap[2], engine_test::Text("b")}},
       CDBITMAPSEGMENT},
      {"a GIF in the value after its graphic record",
       {{lead[0], lead[1], engine_test::Graphic()}, {header, segment, engine_test::Text("b")}},
       CDIMAGESEGMENT},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    NotesHandle doc = 0;
    ASSERT_EQ(NotesCreateNote(db, &doc), 0);
    for (const std::vector<Bytes> &records : test.values) {
      const std::string value = engine_test::ItemValue(records);
      ASSERT_EQ(NotesAppendItem(doc, 0, "Body", 4, NOTES_TYPE_COMPOSITE, value.data() + 2,
                                static_cast<uint32_t>(value.size() - 2)),
                0);
    }
    ASSERT_EQ(NotesUpdateNote(doc, 0), 0);
    std::vector<std::string> sources;
    ASSERT_NO_FATAL_FAILURE(InPlaceSources(doc, &sources));
    ASSERT_EQ(sources.size(), 1u);
    for (const bool own : {true, false}) {
      SCOPED_TRACE(own ? "into the document itself" : "into another document");
      ImportHarness h;
      if (own) h.item->noteHandle = doc;
      ASSERT_EQ(Import(h, "<p>a<img src='" + sources[0] + "'>b</p>", "BasePathname='/site/db.nsf'"), 0);
      h.item->noteHandle = 0;
      size_t data = 0, links = 0;
      for (const import_test::CopiedRecord &record : h.Records()) {
        data += record.signature == test.data;
        links += record.signature == CDSTORAGELINK;
      }
      EXPECT_EQ(data, 1u) << sources[0] << "\n" << h.Describe();
      EXPECT_EQ(links, 0u) << "the picture became a link to its address";
    }
    NotesCloseNote(doc);
  }
}

TEST_F(DatabaseGraphicsImport, PicturesOfRichTextFieldsAreCopiedBack) {
  NotesHandle doc = 0;
  std::string source;
  ASSERT_NO_FATAL_FAILURE(StorePicture(Icon(), &doc, &source));
  const std::string options = "BasePathname='/site/db.nsf'";
  {
    SCOPED_TRACE("from another note, sized by the element");
    ImportHarness h;
    ASSERT_EQ(Import(h, "<img src='" + source + "' width='40' height='50' alt='the icon'>", options), 0);
    EXPECT_EQ(Picture(h), "1 23x32") << h.Describe();
    bool sized = false;
    for (const import_test::CopiedRecord &record : h.Records()) {
      if (record.signature != CDGRAPHIC) continue;
      sized = corvel::ReadU16(record.bytes.data(), 6) == 40 && corvel::ReadU16(record.bytes.data(), 8) == 50;
    }
    EXPECT_TRUE(sized) << h.Describe();
    EXPECT_EQ(RecordTail(h, CDALTTEXT, 12), "the icon");
  }
  {
    SCOPED_TRACE("a lone width keeps the picture's proportions");
    ImportHarness h;
    ASSERT_EQ(Import(h, "<img src='" + source + "' width='46'>", options), 0);
    EXPECT_EQ(GraphicSize(h), "46x64") << h.Describe();
  }
  {
    SCOPED_TRACE("with the element's border, alignment and spacing");
    ImportHarness h;
    ASSERT_EQ(Import(h, "<img src='" + source + "' border='2' align='right' hspace='5' vspace='6'>", options), 0);
    EXPECT_EQ(Picture(h), "1 23x32") << h.Describe();
    std::vector<uint16_t> order;
    for (const import_test::CopiedRecord &record : h.Records()) {
      order.push_back(record.signature);
      if (record.signature == CDBORDER) {
        EXPECT_EQ(corvel::ReadU16(record.bytes.data(), 10), 2);
        EXPECT_EQ(corvel::ReadU16(record.bytes.data(), 16), 2);
      }
      if (record.signature == CDHALIGN) {
        EXPECT_EQ(corvel::ReadU16(record.bytes.data(), 2), 2);
      }
    }
    EXPECT_EQ(RecordTail(h, CDIDNAME, 26), "hspace='5' vspace='6'");
    const auto graphic = std::find(order.begin(), order.end(), CDGRAPHIC);
    const auto border = std::find(order.begin(), order.end(), CDBORDER);
    const auto align = std::find(order.begin(), order.end(), CDHALIGN);
    EXPECT_TRUE(graphic < border && border < align && align != order.end()) << h.Describe();
  }
  {
    SCOPED_TRACE("an address that names no picture of the field");
    std::string other = source;
    const size_t question = other.find('?');
    other.insert(question, "0");
    ImportHarness h;
    ASSERT_EQ(Import(h, "<img src='" + other + "'>", options), 0);
    EXPECT_EQ(Picture(h), "none");
  }
  {
    SCOPED_TRACE("another database");
    std::string other = source;
    other.replace(other.find("/site/db.nsf"), 12, "/else/db.nsf");
    ImportHarness h;
    ASSERT_EQ(Import(h, "<img src='" + other + "'>", options), 0);
    EXPECT_EQ(Picture(h), "none");
  }
  NotesNoteId docId = 0;
  NotesGetNoteInfo(doc, NOTES_INFO_ID, &docId);
  NotesCloseNote(doc);
  {
    SCOPED_TRACE("from another note with a Readers item: the address is kept");
    GiveReaders(docId);
    ExpectAddressKept(source, options);
  }
}

// Copies of a picture the database holds are not decoded, but each stores
// the whole picture again: past the first copy of each of its own pictures
// (a page saved back names each once), a save takes their pixels from its
// budget as it takes those of pictures it decodes, and keeps the address
// of a copy past it.
TEST_F(DatabaseGraphicsImport, CopiesOfStoredPicturesTakeTheSavesBudget) {
  std::string big;
  if (vortan_test::RunCommand("convert -size 2896x2896 xc:red gif:-", &big) != 0)
    GTEST_SKIP() << "ImageMagick's convert is not installed";
  static_assert(8 * uint64_t{2896 * 2896} <= corvel::kMaxSavePicturePixels &&
                    9 * uint64_t{2896 * 2896} > corvel::kMaxSavePicturePixels,
                "eight copies fit the budget, a ninth does not");
  NotesHandle doc = 0;
  std::string source;
  ASSERT_NO_FATAL_FAILURE(StorePicture(big, &doc, &source));
  std::string page;
  for (int n = 0; n < 11; ++n) page += "<p>" + std::to_string(n) + "<img src='" + source + "'></p>";
  const std::string options = "BasePathname='/site/db.nsf'";
  const struct {
    const char *name;
    bool own;
    size_t copies;
  } kCases[] = {{"the document's own picture: the first copy is free", true, 9},
                {"another document's picture", false, 8}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    LogLines log;
    ImportHarness h;
    if (c.own) h.item->noteHandle = doc;
    ASSERT_EQ(Import(h, page, options), 0);
    h.item->noteHandle = 0;
    EXPECT_EQ(CountRecords(h, CDIMAGEHEADER), c.copies) << h.Describe();
    EXPECT_EQ(CountRecords(h, CDSTORAGELINK), 11 - c.copies);
    EXPECT_EQ(RecordTail(h, CDSTORAGELINK, 24), source);
    EXPECT_NE(h.Text().find("10"), std::string::npos);
    EXPECT_TRUE(log.Contains("passes what is left of the 67108864 pixels")) << log.All();
  }
  NotesCloseNote(doc);
}

// The icon with a comment of `bytes` after its image: a picture of 23 x 32
// pixels and many bytes, which the save stores as it comes.
std::string IconOfManyBytes(size_t bytes) {
  std::string comment = "\x21\xFE";
  for (size_t left = bytes; left > 0;) {
    const size_t block = std::min<size_t>(left, 255);
    comment += static_cast<char>(block);
    comment.append(block, 'x');
    left -= block;
  }
  comment += '\0';
  std::string gif = Icon();
  EXPECT_EQ(gif.back(), ';');
  gif.insert(gif.size() - 1, comment);
  return gif;
}

// A picture the save stores as it comes takes its bytes from the save's
// budget when they are more than its pixels: a small picture of many bytes
// that a page names many times from the message's pictures is stored no
// more often than the budget holds. Copies of a stored document's picture
// made again stop sooner, at the bytes one save may copy again
// (kMaxSaveRecopiedBytes), with one log line for the save.
TEST_F(DatabaseGraphicsImport, PicturesOfManyBytesTakeTheirBytesFromTheSavesBudget) {
  // Fifteen pictures of megabytes decode: their time is not what is tested.
  PictureTimes unbounded(Unbounded());
  const std::string fat = IconOfManyBytes(size_t{4} << 20);
  static_assert(15 * ((uint64_t{4} << 20) + 4096) <= corvel::kMaxSavePicturePixels &&
                    16 * ((uint64_t{4} << 20) + 1) > corvel::kMaxSavePicturePixels,
                "fifteen pictures fit the budget, a sixteenth does not");
  constexpr int kNamed = 20;
  {
    SCOPED_TRACE("a picture of the message, by its Content-ID");
    std::string page;
    for (int n = 0; n < kNamed; ++n) page += "<p>" + std::to_string(n) + "<img src='cid:part1@example.invalid'></p>";
    LogLines log;
    ImportHarness h;
    ZarnoRTChunk chunk(&h.session, nullptr);
    GiveMessagePicture(&chunk, fat);
    ASSERT_EQ(Import(h, page, "", &chunk), 0);
    EXPECT_EQ(CountRecords(h, CDIMAGEHEADER), 15u) << h.Describe();
    EXPECT_NE(h.Text().find(std::to_string(kNamed - 1)), std::string::npos);
    EXPECT_TRUE(log.Contains("passes what is left of the 67108864 pixels")) << log.All();
  }
  NotesHandle doc = 0;
  std::string source;
  ASSERT_NO_FATAL_FAILURE(StorePicture(fat, &doc, &source));
  std::string page;
  for (int n = 0; n < kNamed; ++n) page += "<p>" + std::to_string(n) + "<img src='" + source + "'></p>";
  const struct {
    const char *name;
    bool own;
    size_t copies;
  } kCases[] = {{"the document's own picture, copied", true, 4}, {"another document's picture, copied", false, 4}};
  static_assert(3 * ((uint64_t{4} << 20) + 1) <= corvel::kMaxSaveRecopiedBytes &&
                    4 * ((uint64_t{4} << 20) + 1) > corvel::kMaxSaveRecopiedBytes,
                "three copies again fit what a save may copy again, a fourth does not");
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    LogLines log;
    ImportHarness h;
    if (c.own) h.item->noteHandle = doc;
    ASSERT_EQ(Import(h, page, "BasePathname='/site/db.nsf'"), 0);
    h.item->noteHandle = 0;
    EXPECT_EQ(CountRecords(h, CDIMAGEHEADER), c.copies) << h.Describe();
    EXPECT_EQ(RecordTail(h, CDSTORAGELINK, 24), source);
    EXPECT_EQ(log.Count("copies of stored pictures were not made"), 1) << log.All();
    EXPECT_TRUE(log.Contains(std::to_string(kNamed - c.copies) + " copies of stored pictures")) << log.All();
  }
  NotesCloseNote(doc);
}

// A page may name a small stored picture thousands of times, a few bytes
// each: one save copies it at most kMaxSaveStoredCopies times, keeps the
// other addresses and says so in one log line.
TEST_F(DatabaseGraphicsImport, CopiesOfStoredPicturesStopAtTheAddressesOneSaveMayCopy) {
  NotesHandle doc = 0;
  std::string source;
  ASSERT_NO_FATAL_FAILURE(StorePicture(Icon(), &doc, &source));
  constexpr uint32_t kNamed = corvel::kMaxSaveStoredCopies + 50;
  std::string page;
  for (uint32_t n = 0; n < kNamed; ++n) page += "<img src='" + source + "'>";
  LogLines log;
  ImportHarness h;
  h.item->noteHandle = doc;
  ASSERT_EQ(Import(h, page, "BasePathname='/site/db.nsf'"), 0);
  h.item->noteHandle = 0;
  EXPECT_EQ(CountRecords(h, CDIMAGEHEADER), corvel::kMaxSaveStoredCopies);
  EXPECT_EQ(CountRecords(h, CDSTORAGELINK), kNamed - corvel::kMaxSaveStoredCopies);
  EXPECT_EQ(log.Count("copies of stored pictures were not made"), 1) << log.All();
  EXPECT_TRUE(log.Contains("50 copies of stored pictures")) << log.All();
  NotesCloseNote(doc);
}

// Each address that names a picture of another note's field reads that
// field: a page naming a large field many times, with picture addresses it
// does not hold, reads it only until the save's bytes of fields read
// (kMaxSaveFieldReadBytes) are spent; the other addresses are kept, with one
// log line for the save.
TEST_F(DatabaseGraphicsImport, StoredFieldsAreReadOnlyUpToTheSavesBound) {
  PictureTimes unbounded(Unbounded());
  NotesHandle doc = 0;
  std::string source;
  ASSERT_NO_FATAL_FAILURE(StorePicture(IconOfManyBytes(size_t{4} << 20), &doc, &source));
  const size_t field = source.find("/Body/");
  const size_t query = source.find('?', field);
  ASSERT_NE(query, std::string::npos) << source;
  static_assert(16 * ((uint64_t{4} << 20) + 1) > corvel::kMaxSaveFieldReadBytes &&
                    15 * ((uint64_t{4} << 20) + 4096) < corvel::kMaxSaveFieldReadBytes,
                "sixteen reads of the field pass the bound, fifteen do not");
  constexpr int kNamed = 40;
  std::string page;
  for (int n = 0; n < kNamed; ++n) {
    page += "<img src='" + source.substr(0, field) + "/Body/" + std::to_string(n + 7) + ".ffff" +
            source.substr(query) + "'>";
  }
  LogLines log;
  ImportHarness h;
  ASSERT_EQ(Import(h, page, "BasePathname='/site/db.nsf'"), 0);
  EXPECT_EQ(log.Count("copies of stored pictures were not made"), 1) << log.All();
  EXPECT_TRUE(log.Contains(std::to_string(kNamed - 16) + " copies of stored pictures")) << log.All();
  NotesCloseNote(doc);
}

// Picture data of more than kMaxPictureFileBytes is not read from any
// source, as a picture file of that size is not: neither an attachment that
// an address names nor a picture of the message. Within the save's budget
// such a picture would otherwise be stored.
TEST_F(DatabaseGraphicsImport, PictureDataPastTheFileBoundIsNotRead) {
  const std::string fat = IconOfManyBytes(corvel::kMaxPictureFileBytes);
  static_assert(corvel::kMaxPictureFileBytes + 4096 < corvel::kMaxSavePicturePixels, "the budget holds the picture");
  NotesUnid unid = {};
  AttachmentNote({}, &unid, fat);
  const std::string unidText = UnidText(unid);
  const struct {
    const char *name;
    std::string src;
    bool messagePicture;
    const char *logged;
  } kCases[] = {
      {"an attachment by universal id", std::string("/site/db.nsf/0/") + unidText + "/$File/pic.gif", false,
       "the attachment pic.gif has more than 33554432 bytes; not read as a picture"},
      {"a picture of the message", "cid:part1@example.invalid", true,
       "a picture of more than 33554432 bytes is not read"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    LogLines log;
    ImportHarness h;
    ZarnoRTChunk chunk(&h.session, nullptr);
    if (c.messagePicture) GiveMessagePicture(&chunk, fat);
    ASSERT_EQ(Import(h, "<p>a<img src='" + c.src + "'>b</p>", "BasePathname='site/db.nsf'", &chunk), 0);
    EXPECT_EQ(Picture(h), "none") << h.Describe();
    EXPECT_NE(h.Text().find('b'), std::string::npos);
    EXPECT_TRUE(log.Contains(c.logged)) << log.All();
  }
}

}  // namespace
