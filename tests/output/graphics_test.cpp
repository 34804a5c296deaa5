// labels: pictures generate foundation
// sources: output_test_support.cpp
// Graphic records written as img elements: their sizes, alternate text,
// border, alignment and sources, and the picture files written to disk; the
// attachment links around file icons and the attachment files on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "corvel/base64.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/database_helpers.h"
#include "corvel/file_paths.h"
#include "corvel/link_generators.h"
#include "corvel/memory_tracker.h"
#include "corvel/pictures.h"
#include "corvel/rt_item.h"
#include "corvel/xml_writers.h"
#include "output/graphics.h"
#include "output_test_support.h"
#include "note_folder.h"
#include "test_env.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr uint8_t kFont[4] = {1, 0, 0, 10};

CDRecordNode *Node(uint16_t signature, std::vector<uint8_t> bytes, corvel::CDHeaderForm form) {
  corvel::WriteCDHeader(bytes.data(), form, signature, static_cast<uint32_t>(bytes.size()));
  return corvel::MakeRecordNode(bytes.data(), signature, static_cast<uint32_t>(bytes.size()), 0);
}

CDRecordNode *Graphic(uint16_t width, uint16_t height, bool resized, bool pixels) {
  std::vector<uint8_t> bytes(28, 0);
  corvel::WriteU16(bytes.data(), 6, width);
  corvel::WriteU16(bytes.data(), 8, height);
  corvel::WriteU16(bytes.data(), 22, resized ? 1 : 0);
  bytes[24] = 2;
  bytes[25] = pixels ? 1 : 0;
  return Node(CDGRAPHIC, bytes, corvel::CDHeaderForm::kLong);
}

// A picture of one segment as an image header and segment.
std::vector<CDRecordNode *> Picture(const std::string &data, uint16_t type, uint16_t width, uint16_t height) {
  std::vector<uint8_t> header(28, 0);
  corvel::WriteU16(header.data(), 6, type);
  corvel::WriteU16(header.data(), 8, width);
  corvel::WriteU16(header.data(), 10, height);
  corvel::WriteU32(header.data(), 12, static_cast<uint32_t>(data.size()));
  corvel::WriteU32(header.data(), 16, 1);
  const size_t padded = data.size() + (data.size() & 1);
  std::vector<uint8_t> segment(10 + padded, 0);
  corvel::WriteU16(segment.data(), 6, static_cast<uint16_t>(data.size()));
  corvel::WriteU16(segment.data(), 8, static_cast<uint16_t>(padded));
  std::memcpy(segment.data() + 10, data.data(), data.size());
  return {Node(CDIMAGEHEADER, header, corvel::CDHeaderForm::kLong),
          Node(CDIMAGESEGMENT, segment, corvel::CDHeaderForm::kLong)};
}

// The built-in file icon, a GIF of 23 x 32.
std::vector<CDRecordNode *> Picture() {
  return Picture(std::string(reinterpret_cast<const char *>(corvel::BuiltInFileIcon()), corvel::kFileIconSize), 1,
                 corvel::kFileIconWidth, corvel::kFileIconHeight);
}

CDRecordNode *AltText(const std::string &text) {
  std::vector<uint8_t> bytes(12 + text.size(), 0);
  corvel::WriteU16(bytes.data(), 4, static_cast<uint16_t>(text.size()));
  std::memcpy(bytes.data() + 12, text.data(), text.size());
  return Node(CDALTTEXT, bytes, corvel::CDHeaderForm::kWord);
}

// An id-name record with only a name and extra HTML attributes.
CDRecordNode *IdName(const std::string &extra, const std::string &name) {
  std::vector<uint8_t> bytes(26 + extra.size() + name.size(), 0);
  corvel::WriteU16(bytes.data(), 12, static_cast<uint16_t>(extra.size()));
  corvel::WriteU16(bytes.data(), 14, static_cast<uint16_t>(name.size()));
  std::memcpy(bytes.data() + 26, extra.data(), extra.size());
  std::memcpy(bytes.data() + 26 + extra.size(), name.data(), name.size());
  return Node(CDIDNAME, bytes, corvel::CDHeaderForm::kWord);
}

CDRecordNode *Align(uint16_t signature, uint16_t value) {
  std::vector<uint8_t> bytes(4, 0);
  corvel::WriteU16(bytes.data(), 2, value);
  return Node(signature, bytes, corvel::CDHeaderForm::kByte);
}

class GraphicsTest : public output_test::OutputTest {
 protected:
  void TearDown() override {
    for (auto &nodes : lists) output_test::FreeRecords(nodes);
    OutputTest::TearDown();
  }
  std::string Render(const char *format, const char *options, std::vector<CDRecordNode *> nodes,
                     ZarnoStatus *status = nullptr) {
    output_test::LinkRecords(nodes);
    lists.push_back(nodes);
    XMLGenerationContext *context = Make(format, options);
    if (context == nullptr) return "<no context>";
    context->currentRecord = nodes.front();
    ZarnoStatus result = corvel::ProcessXMLGraphic(context, 0, 0);
    if (status != nullptr) *status = result;
    return output_test::Output(context);
  }
  std::vector<std::vector<CDRecordNode *>> lists;
};

TEST_F(GraphicsTest, AttributesOfTheElement) {
  struct Case {
    const char *name;
    std::function<std::vector<CDRecordNode *>()> records;
    std::vector<const char *> present;
    std::vector<const char *> absent;
  };
  auto with = [](std::vector<CDRecordNode *> first, std::vector<CDRecordNode *> more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
  };
  const Case cases[] = {
      {"resized in twips", [&] { return with({Graphic(2880, 1440, true, false)}, Picture()); },
       {" height=\"96\"", " width=\"192\"", " border=\"0\""}, {"height=\"32\""}},
      {"resized in pixels", [&] { return with({Graphic(200, 50, true, true)}, Picture()); },
       {" height=\"50\"", " width=\"200\""}, {}},
      {"size of the picture", [&] { return with({Graphic(0, 0, false, false)}, Picture()); },
       {" height=\"32\"", " width=\"23\"", "?OpenElement&amp;FieldElemFormat=gif\""}, {}},
      {"alternate text escaped",
       [&] { return with(with({Graphic(0, 0, false, false)}, Picture()), {AltText("a \"b\" <c>")}); },
       {" alt=\"a &quot;b&quot; &lt;c&gt;\""}, {}},
      {"attributes of the author",
       [&] {
         return with(with({Graphic(0, 0, false, false)}, Picture()),
                     {IdName("src=pic.gif height=50 width=\"1 onload=x\"", "")});
       },
       {" src=\"pic.gif\"", " height=\"50\"", " width=\"23\""}, {"onload", "OpenElement"}},
      {"left float", [&] { return with(with({Graphic(0, 0, false, false)}, Picture()), {Align(CDHALIGN, 1)}); },
       {" align=\"left\""}, {}},
      {"top alignment", [&] { return with(with({Graphic(0, 0, false, false)}, Picture()), {Align(CDVALIGN, 2)}); },
       {" align=\"top\""}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string html = Render("HTML", nullptr, c.records());
    EXPECT_THAT(html, ::testing::StartsWith("<img"));
    EXPECT_THAT(html, ::testing::EndsWith(">"));
    for (const char *text : c.present) EXPECT_THAT(html, HasSubstr(text)) << html;
    for (const char *text : c.absent) EXPECT_THAT(html, Not(HasSubstr(text))) << html;
    // Well-formed as XHTML and in the XML vocabulary.
    std::vector<CDRecordNode *> again = c.records();
    const std::string xhtml = Render("XHTML", nullptr, again);
    EXPECT_THAT(xhtml, ::testing::EndsWith(" />"));
    EXPECT_EQ(output_test::XmlErrors(xhtml), "") << xhtml;
    const std::string xml = Render("DXL", nullptr, c.records());
    EXPECT_THAT(xml, ::testing::StartsWith("<image"));
    EXPECT_EQ(output_test::XmlErrors(xml), "") << xml;
  }
}

TEST_F(GraphicsTest, GraphicWithoutPictureIsDroppedOnDisk) {
  std::vector<CDRecordNode *> lone = {Graphic(0, 0, false, false), AltText("x")};
  EXPECT_EQ(Render("HTML", "ImageHandling=Disk", lone), "");
  std::vector<CDRecordNode *> none = {Graphic(0, 0, false, false), AltText("x")};
  EXPECT_THAT(Render("HTML", nullptr, none), HasSubstr(" height=\"100\" width=\"100\""));
}

// The universal id of a rendering without a note, which names its pictures
// on disk.
const std::string kNoNote(32, '0');

TEST_F(GraphicsTest, PicturesOnDiskStayInTheImageFolder) {
  const std::string folder = vortan_test::DataDir() + "/pictures-out";
  const std::string options = "ImageHandling=Disk ImageDirectory=pictures-out";
  ZarnoStatus status = 1;
  std::vector<CDRecordNode *> plain = {Graphic(0, 0, false, false)};
  for (CDRecordNode *node : Picture()) plain.push_back(node);
  std::string html = Render("HTML", options.c_str(), plain, &status);
  EXPECT_EQ(status, 0);
  EXPECT_THAT(html, HasSubstr(" src=\"" + kNoNote + "_Body_0_0.gif\""));
  const std::string written = vortan_test::ReadFile(folder + "/" + kNoNote + "_Body_0_0.gif");
  EXPECT_EQ(written, std::string(reinterpret_cast<const char *>(corvel::BuiltInFileIcon()), corvel::kFileIconSize));

  // Names from the records lose every folder level (in the document's own
  // folder).
  const std::string named = options + " ImageUseName=Yes";
  for (const char *hostile : {"../../escaped", "/tmp/absolute", "..\\..\\back"}) {
    SCOPED_TRACE(hostile);
    std::vector<CDRecordNode *> nodes = {Graphic(0, 0, false, false)};
    for (CDRecordNode *node : Picture()) nodes.push_back(node);
    nodes.push_back(IdName("", hostile));
    html = Render("HTML", named.c_str(), nodes, &status);
    EXPECT_EQ(status, 0);
    const std::string base = std::filesystem::path(std::string(hostile)).filename().string();
    std::string leaf = base.substr(base.find_last_of('\\') == std::string::npos ? 0 : base.find_last_of('\\') + 1);
    EXPECT_THAT(html, HasSubstr(" src=\"" + kNoNote + "/" + leaf + ".gif\"")) << html;
    EXPECT_FALSE(vortan_test::ReadFile(folder + "/" + kNoNote + "/" + leaf + ".gif").empty());
  }
  EXPECT_FALSE(std::filesystem::exists(vortan_test::DataDir() + "/../escaped.gif"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/absolute.gif"));
}

// Files written to disk load in a browser at the records' sizes.
TEST_F(GraphicsTest, ChromiumLoadsThePicturesWrittenToDisk) {
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  const std::string folder = vortan_test::DataDir() + "/browser";
  std::string jpeg;
  const std::string jpegPath = vortan_test::MakeTempFolder("jpeg") + "/p.jpg";
  if (vortan_test::RunCommand("convert -size 64x48 gradient:red-blue '" + jpegPath + "'", &jpeg) != 0)
    GTEST_SKIP() << "ImageMagick's convert is not installed";
  jpeg = vortan_test::ReadFile(jpegPath);
  ASSERT_LT(jpeg.size(), 10240u);
  const std::string options = "ImageHandling=Disk ImageDirectory=browser";
  std::vector<CDRecordNode *> gif = {Graphic(0, 0, false, false)};
  for (CDRecordNode *node : Picture()) gif.push_back(node);
  std::string body = Render("HTML", options.c_str(), gif);
  std::vector<CDRecordNode *> photo = {Graphic(0, 0, false, false)};
  for (CDRecordNode *node : Picture(jpeg, 2, 64, 48)) photo.push_back(node);
  // The second picture stands at another offset of the item.
  corvel::ImageOffsetPayload offset{0x40, 0};
  photo[0]->payload = &offset;
  body += Render("HTML", options.c_str(), photo);
  photo[0]->payload = nullptr;
  EXPECT_EQ(output_test::ChromiumPictures(folder, body), "true:23x32:23x32,true:64x48:64x48") << body;
}

// A bitmap of one colour in one run code (at most 16,383 pixels): header,
// colour table and segment. With `damaged` the run code lacks its value.
std::vector<CDRecordNode *> Bitmap(uint16_t width, uint16_t height, bool damaged = false) {
  std::vector<uint8_t> header(38, 0);
  corvel::WriteU16(header.data(), 22, width);
  corvel::WriteU16(header.data(), 24, height);
  corvel::WriteU16(header.data(), 26, 8);
  corvel::WriteU16(header.data(), 28, 1);
  corvel::WriteU16(header.data(), 30, 8);
  corvel::WriteU16(header.data(), 32, 1);
  corvel::WriteU16(header.data(), 34, 1);
  std::vector<uint8_t> colours = {0, 0, 0, 0, 0, 0, 0x20, 0x80, 0xC0};
  const unsigned pixels = unsigned{width} * height;
  std::vector<uint8_t> coded = {static_cast<uint8_t>(0x80 | pixels >> 8), static_cast<uint8_t>(pixels & 0xFF), 0};
  if (damaged) coded.resize(2);
  std::vector<uint8_t> segment(18 + coded.size() + (coded.size() & 1), 0);
  corvel::WriteU16(segment.data(), 14, height);
  corvel::WriteU16(segment.data(), 16, static_cast<uint16_t>(coded.size()));
  std::copy(coded.begin(), coded.end(), segment.begin() + 18);
  return {Node(CDBITMAPHEADER, header, corvel::CDHeaderForm::kLong),
          Node(CDCOLORTABLE, colours, corvel::CDHeaderForm::kLong),
          Node(CDBITMAPSEGMENT, segment, corvel::CDHeaderForm::kLong)};
}

// A metafile form of a picture (header 0x9F and one segment 0x9B), as forms
// keep it before the bitmap of the same picture.
std::vector<CDRecordNode *> Metafile() {
  return {Node(0x9F, std::vector<uint8_t>(22, 0), corvel::CDHeaderForm::kLong),
          Node(0x9B, std::vector<uint8_t>(40, 0), corvel::CDHeaderForm::kLong)};
}

// Every form of a picture's data is written to disk as a file that holds the
// picture at the element's size, under every image handling the element has
// the records' size; one whose data cannot be had is left out (logged) and
// the rendering goes on.
TEST_F(GraphicsTest, EveryFormOfPictureRendersAtItsSize) {
  auto join = [](std::vector<std::vector<CDRecordNode *>> parts) {
    std::vector<CDRecordNode *> all = {Graphic(0, 0, false, false)};
    for (auto &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  struct Case {
    const char *name;
    std::function<std::vector<CDRecordNode *>()> records;
    const char *size;  // the element's height and width; null: left out on disk
    const char *file;  // the picture file's kind and size: "GIF 4x3"
  };
  const Case cases[] = {
      {"image records", [&] { return join({Picture()}); }, " height=\"32\" width=\"23\"", "GIF 23x32"},
      {"bitmap", [&] { return join({Bitmap(4, 3)}); }, " height=\"3\" width=\"4\"", "GIF 4x3"},
      {"bitmap after its metafile", [&] { return join({Metafile(), Bitmap(40, 30)}); }, " height=\"30\" width=\"40\"",
       "GIF 40x30"},
      {"damaged bitmap", [&] { return join({Bitmap(4, 3, true)}); }, nullptr, nullptr},
      {"bitmap of 16001 x 1", [&] { return join({Bitmap(16001, 1)}); }, nullptr, nullptr},
      {"bitmap of 1 x 16001", [&] { return join({Bitmap(1, 16001)}); }, nullptr, nullptr},
  };
  int folder = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZarnoStatus status = 1;
    if (c.size != nullptr) {
      const std::string inPlace = Render("HTML", nullptr, c.records(), &status);
      EXPECT_EQ(status, 0);
      EXPECT_THAT(inPlace, HasSubstr(c.size)) << inPlace;
    }
    const std::string name = "every-form-" + std::to_string(++folder);
    const std::string options = "ImageHandling=Disk ImageDirectory=" + name;
    log.clear();
    const std::string html = Render("HTML", options.c_str(), c.records(), &status);
    EXPECT_EQ(status, 0);
    const std::string written =
        vortan_test::ReadFile(vortan_test::DataDir() + "/" + name + "/" + kNoNote + "_Body_0_0.gif");
    if (c.size == nullptr) {
      EXPECT_EQ(html, "");
      EXPECT_TRUE(written.empty());
      EXPECT_THAT(::testing::PrintToString(log), HasSubstr("could not be read")) << ::testing::PrintToString(log);
      continue;
    }
    EXPECT_THAT(html, HasSubstr(" src=\"" + kNoNote + "_Body_0_0.gif\"")) << html;
    EXPECT_THAT(html, HasSubstr(c.size)) << html;
    if (written.size() < 10) {
      ADD_FAILURE() << "no picture file";
      continue;
    }
    EXPECT_EQ(written.substr(0, 3) + " " + std::to_string(corvel::ReadU16(written.data(), 6)) + "x" +
                  std::to_string(corvel::ReadU16(written.data(), 8)),
              c.file);
  }
}

// A picture loaded by reference from an address: the storage link and the
// bitmap header of its size.
std::vector<CDRecordNode *> AddressLink(const std::string &address, uint16_t width = 40, uint16_t height = 30) {
  std::vector<uint8_t> link(24 + address.size() + 1, 0);
  corvel::WriteU16(link.data(), 4, 4);
  corvel::WriteU16(link.data(), 6, 1);
  corvel::WriteU16(link.data(), 10, static_cast<uint16_t>(address.size() + 1));
  std::memcpy(link.data() + 24, address.data(), address.size());
  std::vector<uint8_t> bitmap(40, 0);
  corvel::WriteU16(bitmap.data(), 22, width);
  corvel::WriteU16(bitmap.data(), 24, height);
  return {Graphic(0, 0, false, false), Node(CDSTORAGELINK, link, corvel::CDHeaderForm::kWord),
          Node(CDBITMAPHEADER, bitmap, corvel::CDHeaderForm::kLong)};
}

// The address of a picture loaded by reference is the document's own text:
// it is written back as the source, escaped under every image handling, and
// one that would run script or carry inline content is never written.
TEST_F(GraphicsTest, PicturesLoadedByReferenceNameTheirAddress) {
  struct Case {
    const char *address;
    const char *source;  // the src attribute written; null: none
  };
  const Case cases[] = {
      {"http://example.invalid/a.gif", " src=\"http://example.invalid/a.gif\""},
      {"pics/a b.gif?x=1&y=\"2\"<z>", " src=\"pics/a b.gif?x=1&amp;y=&quot;2&quot;&lt;z&gt;\""},
      {"/a.gif?x=1&amp;y=2", " src=\"/a.gif?x=1&amp;amp;y=2\""},
      {"cid:part1@example", " src=\"cid:part1@example\""},
      {"javascript:alert(1)", nullptr},
      {" VBScript:msgbox", nullptr},
      {"data:text/html,<script>alert(1)</script>", nullptr},
      // Judged as the browser reads what is written: blanks and control
      // characters (which the writer drops) inside the scheme, a colon, a
      // blank or a letter in a form of several bytes.
      {"java\tscript:alert(1)", nullptr},
      {"java\x0Cscript:alert(1)", nullptr},
      {"\x7F javascript:alert(1)", nullptr},
      {"\x0F\x40javascript:alert(1)", nullptr},
      {"ja\x10\x10v" "ascript:alert(1)", nullptr},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  std::vector<std::string> colons;
  for (const std::string &form : vortan_test::AsciiForms(':', false)) colons.push_back("javascript" + form + "alert(1)");
  for (const std::string &address : colons) all.push_back({address.c_str(), nullptr});
  for (const char *options : {"", "ImageHandling=Disk ImageDirectory=by-reference", "ImageHandling=Resources"}) {
    for (const Case &c : all) {
      SCOPED_TRACE(std::string(options) + " " + ::testing::PrintToString(std::string(c.address)));
      const std::string html = Render("HTML", options, AddressLink(c.address));
      if (c.source != nullptr) {
        EXPECT_THAT(html, HasSubstr(c.source)) << html;
        EXPECT_THAT(html, HasSubstr(" height=\"30\" width=\"40\"")) << html;
      } else {
        EXPECT_THAT(html, Not(HasSubstr("src="))) << html;
        EXPECT_THAT(html, Not(HasSubstr("script:"))) << html;
      }
    }
  }
}

// The author's source of a picture is taken only when it runs no script and
// carries no inline content, judged as the browser reads it; the picture's
// own source stands instead. No other source of the author's is written.
TEST_F(GraphicsTest, TheAuthorsSourceRunsNoScript) {
  std::vector<std::string> extras = {"src='java\tscript:alert(1)'", "src=java\x0Cscript:alert(1)",
                                     "src='data:image/svg+xml,<svg/>'", "title=|x src=javascript:alert(1)|"};
  for (const std::string &form : vortan_test::AsciiForms(':', false)) extras.push_back("src=javascript" + form + "x");
  for (const std::string &extra : extras) {
    SCOPED_TRACE(::testing::PrintToString(extra));
    for (const char *format : {"HTML", "XHTML"}) {
      std::vector<CDRecordNode *> nodes = {Graphic(0, 0, false, false)};
      for (CDRecordNode *node : Picture()) nodes.push_back(node);
      nodes.push_back(IdName(extra, ""));
      const std::string html = Render(format, nullptr, nodes);
      EXPECT_THAT(html, HasSubstr("?OpenElement")) << html;
      EXPECT_THAT(html, Not(HasSubstr("script"))) << html;
      EXPECT_THAT(html, Not(HasSubstr("data:"))) << html;
      if (std::string(format) == "XHTML") {
        EXPECT_EQ(output_test::XmlErrors(html), "") << html;
      }
    }
  }
}

// The browser sizes a picture loaded by reference: a side its records do not
// give is left out rather than set to 100, so a lone width or height keeps
// the picture's proportions.
TEST_F(GraphicsTest, LinkedPictureSidesNotStoredAreLeftToTheBrowser) {
  struct Case {
    uint16_t width, height;
    const char *sizes;  // the size attributes written, in order
  };
  const Case cases[] = {{40, 30, "height=30 width=40"}, {40, 0, "width=40"}, {0, 30, "height=30"}, {0, 0, ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const std::string html = Render("HTML", nullptr, AddressLink("http://example.invalid/a.gif", c.width, c.height));
    std::string sizes;
    for (const char *side : {"height", "width"}) {
      const size_t at = html.find(std::string(" ") + side + "=\"");
      if (at == std::string::npos) continue;
      const size_t start = at + std::strlen(side) + 3;
      sizes += std::string(sizes.empty() ? "" : " ") + side + "=" + html.substr(start, html.find('"', start) - start);
    }
    EXPECT_EQ(sizes, c.sizes) << html;
  }
}

CDRecordNode *AttachmentHotspot(const std::string &stored, const std::string &display) {
  std::string data = stored + std::string(1, '\0') + display + std::string(1, '\0');
  std::vector<uint8_t> bytes(12 + data.size(), 0);
  corvel::WriteU16(bytes.data(), 4, 4);
  corvel::WriteU16(bytes.data(), 10, static_cast<uint16_t>(data.size()));
  std::memcpy(bytes.data() + 12, data.data(), data.size());
  return Node(CDPOPUPHOTSPOTBEGIN, bytes, corvel::CDHeaderForm::kWord);
}

// Attachment hotspots walked with their icon: the link around the picture,
// names escaped and percent-encoded, nothing written outside the folder.
TEST_F(GraphicsTest, AttachmentLinks) {
  struct Case {
    const char *options;
    std::vector<const char *> present;
    std::vector<const char *> absent;
  };
  const Case cases[] = {
      {"", {"<a href=\"/", "/$FILE/a%22b%3Cc%3E.pdf\"><img", "border=\"0\"></a>after"}, {"a\"b", "<c>"}},
      {"AttachmentHandling=Disk AttachmentDirectory=attached AttachmentURLDirectory=/files",
       {"<a href=\"/files/00000000000000000000000000000000/evil%20%22x%22.txt\">../../evil &quot;x&quot;.txt<img",
        "border=\"0\"></a>after"},
       {"href=\"/files/..", "<c>"}},
      {"AttachmentHandling=Name", {"<a name=\"../../evil &quot;x&quot;.txt\"></a>"}, {"</a></a>"}},
      {"SuppressAttachments=Yes", {"after"}, {"<a", "<img"}},
      // The note is named by its universal id in lower case.
      {"UseUNID=0123456789ABCDEF00000001FEDCBA98",
       {"/0/0123456789abcdef00000001fedcba98/$FILE/a%22b%3Cc%3E.pdf\"><img"}, {"0123456789ABCDEF"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    std::vector<CDRecordNode *> nodes = {AttachmentHotspot("a\"b<c>.pdf", "../../evil \"x\".txt"),
                                         Graphic(0, 0, false, false)};
    for (CDRecordNode *node : Picture()) nodes.push_back(node);
    std::vector<uint8_t> end(2, 0);
    nodes.push_back(Node(CDPOPUPHOTSPOTEND, end, corvel::CDHeaderForm::kByte));
    nodes.push_back(output_test::TextRecord("after", kFont));
    output_test::LinkRecords(nodes);
    lists.push_back(nodes);
    XMLGenerationContext *context = Make("HTML", c.options);
    ASSERT_NE(context, nullptr);
    context->currentRecord = nodes.front();
    context->lastRecord = nodes.back();
    ASSERT_EQ(ProcessXMLStream(context, 0, 0, 1), 0);
    const std::string html = output_test::Output(context);
    for (const char *text : c.present) EXPECT_THAT(html, HasSubstr(text)) << html;
    for (const char *text : c.absent) EXPECT_THAT(html, Not(HasSubstr(text))) << html;
  }
  EXPECT_FALSE(std::filesystem::exists(vortan_test::DataDir() + "/../evil \"x\".txt"));
}

// An attachment that cannot be written to the folder does not cut the
// document short: the rest is written and its status returned at the end.
TEST_F(GraphicsTest, MissingAttachmentIsReportedAtTheEnd) {
  std::vector<CDRecordNode *> nodes = {AttachmentHotspot("absent.pdf", "absent.pdf"), Graphic(0, 0, false, false)};
  for (CDRecordNode *node : Picture()) nodes.push_back(node);
  std::vector<uint8_t> end(2, 0);
  nodes.push_back(Node(CDPOPUPHOTSPOTEND, end, corvel::CDHeaderForm::kByte));
  nodes.push_back(output_test::TextRecord("after", kFont));
  output_test::LinkRecords(nodes);
  lists.push_back(nodes);
  XMLGenerationContext *context = Make("HTML", "AttachmentHandling=Disk AttachmentDirectory=attached-missing");
  ASSERT_NE(context, nullptr);
  context->currentRecord = nodes.front();
  context->lastRecord = nodes.back();
  EXPECT_NE(ProcessXMLStream(context, 0, 0, 0), 0);
  const std::string html = output_test::Output(context);
  EXPECT_THAT(html, HasSubstr("</a>after")) << html;
}

// Pictures stored as image resources of the item's database, and pictures
// that name an image resource.
class ImageResourceOutput : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    static int counter = 0;
    path = "out-resources" + std::to_string(++counter) + ".nsf";
    ASSERT_EQ(NotesStandInCreateDatabase(path.c_str(), "Resources"), 0);
    ASSERT_EQ(NotesOpenDatabase(path.c_str(), &db), 0);
    item = std::make_unique<ZarnoRTItem>(session);
    ASSERT_NE(item->context, nullptr);
    item->context->borrowedNote = 1;
    item->databaseHandle = db;
    item->database = new char[path.size() + 1];
    std::memcpy(item->database, path.c_str(), path.size() + 1);
  }
  void TearDown() override {
    item.reset();
    if (db != 0) NotesCloseDatabase(db);
    GraphicsTest::TearDown();
  }
  std::string RenderWithItem(const char *options, std::vector<CDRecordNode *> nodes, ZarnoStatus *status) {
    output_test::LinkRecords(nodes);
    lists.push_back(nodes);
    XMLGenerationContext *context = Make("HTML", options);
    if (context == nullptr) return "<no context>";
    context->item = item.get();
    context->imageDatabase = db;
    context->currentRecord = nodes.front();
    *status = corvel::ProcessXMLGraphic(context, 0, 0);
    const std::string html = output_test::Output(context);
    context->item = nullptr;
    return html;
  }
  // The records walked as a stretch of the item's rich text (the item's
  // note and database known to the output).
  std::string RenderStreamWithItem(const char *options, std::vector<CDRecordNode *> nodes, ZarnoStatus *status) {
    output_test::LinkRecords(nodes);
    lists.push_back(nodes);
    XMLGenerationContext *context = Make("HTML", options);
    if (context == nullptr) return "<no context>";
    context->item = item.get();
    context->currentRecord = nodes.front();
    context->lastRecord = nodes.back();
    *status = ProcessXMLStream(context, 0, 0, 1);
    context->item = nullptr;
    return output_test::Output(context);
  }
  // An attachment hotspot of the stored name around its icon, and a picture
  // named by its id-name record.
  std::vector<CDRecordNode *> AttachmentWithIcon(const std::string &file) {
    std::vector<CDRecordNode *> nodes = {AttachmentHotspot(file, file), Graphic(0, 0, false, false)};
    for (CDRecordNode *node : Picture()) nodes.push_back(node);
    nodes.push_back(Node(CDPOPUPHOTSPOTEND, std::vector<uint8_t>(2, 0), corvel::CDHeaderForm::kByte));
    return nodes;
  }
  std::vector<CDRecordNode *> NamedPicture(const std::string &name) {
    std::vector<CDRecordNode *> nodes = {Graphic(0, 0, false, false)};
    for (CDRecordNode *node : Picture()) nodes.push_back(node);
    nodes.push_back(IdName("", name));
    return nodes;
  }
  std::string ResourcePicture(const char *name) {
    char *text = GenerateBase64streamFromImageResource(session, db, name, nullptr, nullptr);
    if (text == nullptr) return "";
    std::string decoded(std::strlen(text), '\0');
    decoded.resize(B64ToBinaryL(text, decoded.data(), decoded.size(), std::strlen(text)));
    ZarnoDeallocate(session, text);
    return decoded;
  }
  // A resource record naming an image resource.
  static CDRecordNode *ResourceReference(const std::string &name) {
    std::vector<uint8_t> bytes(34 + name.size(), 0);
    corvel::WriteU16(bytes.data(), 8, 3);
    corvel::WriteU16(bytes.data(), 10, 19);
    corvel::WriteU16(bytes.data(), 12, static_cast<uint16_t>(name.size()));
    std::memcpy(bytes.data() + 34, name.data(), name.size());
    return Node(CDRESOURCE, bytes, corvel::CDHeaderForm::kWord);
  }

  std::string path;
  NotesHandle db = 0;
  std::unique_ptr<ZarnoRTItem> item;
};

TEST_F(ImageResourceOutput, PicturesBecomeImageResources) {
  const std::string icon(reinterpret_cast<const char *>(corvel::BuiltInFileIcon()), corvel::kFileIconSize);
  ZarnoStatus status = 1;
  std::vector<CDRecordNode *> nodes = {Graphic(0, 0, false, false)};
  for (CDRecordNode *node : Picture()) nodes.push_back(node);
  std::string html = RenderWithItem("ImageHandling=Resources", nodes, &status);
  EXPECT_EQ(status, 0);
  const std::string name = std::string(32, '0') + "_Body_0_0.gif";
  EXPECT_THAT(html, HasSubstr(" src=\"" + name + "?OpenImageResource\"")) << html;
  EXPECT_TRUE(ResourcePicture(name.c_str()) == icon);

  // Named after the image; the first resource of the name is kept with
  // ImageOverwrite=No.
  std::vector<CDRecordNode *> named = {Graphic(0, 0, false, false)};
  for (CDRecordNode *node : Picture()) named.push_back(node);
  named.push_back(IdName("", "logo \"1\".gif"));
  html = RenderWithItem("ImageHandling=Resources ImageUseName=Yes ImageOverwrite=No", named, &status);
  EXPECT_EQ(status, 0);
  EXPECT_THAT(html, HasSubstr(" src=\"logo%20%221%22.gif?OpenImageResource\"")) << html;
  EXPECT_TRUE(ResourcePicture("logo \"1\".gif") == icon);

  // An image header without data can become no resource: the picture stays
  // addressed in the note and the rendering goes on.
  std::vector<uint8_t> header(28, 0);
  corvel::WriteU16(header.data(), 6, 1);
  corvel::WriteU16(header.data(), 8, 175);
  corvel::WriteU16(header.data(), 10, 25);
  html = RenderWithItem("ImageHandling=Resources",
                        {Graphic(0, 0, false, false), Node(CDIMAGEHEADER, header, corvel::CDHeaderForm::kLong)},
                        &status);
  EXPECT_EQ(status, 0);
  EXPECT_THAT(html, HasSubstr("?OpenElement&amp;FieldElemFormat=gif\" height=\"25\" width=\"175\"")) << html;
}

TEST_F(ImageResourceOutput, ResourceReferencesGiveTheSource) {
  std::vector<CDRecordNode *> stored = {Graphic(0, 0, false, false)};
  for (CDRecordNode *node : Picture()) stored.push_back(node);
  output_test::LinkRecords(stored);
  lists.push_back(stored);
  ASSERT_EQ(GenerateImageResourceFromCDRecords("logo.gif", stored.front(), db, 0), 0);

  // A picture that names the resource (with an alias after '|'): its header
  // carries no data of its own.
  auto reference = [&](const std::string &name) {
    std::vector<uint8_t> header(28, 0);
    corvel::WriteU16(header.data(), 6, 1);
    return std::vector<CDRecordNode *>{Graphic(0, 0, false, false), Node(CDIMAGEHEADER, header, corvel::CDHeaderForm::kLong),
                                       ResourceReference(name)};
  };
  ZarnoStatus status = 1;
  std::string html = RenderWithItem("", reference("logo.gif|alias"), &status);
  EXPECT_EQ(status, 0);
  EXPECT_THAT(html, HasSubstr(" src=\"/" + path + "/logo.gif?OpenImageResource\"")) << html;

  // On disk the resource's picture is written into the image folder under
  // the last level of its name.
  const std::string folder = vortan_test::DataDir() + "/resource-pictures";
  html = RenderWithItem("ImageHandling=Disk ImageDirectory=resource-pictures", reference("logo.gif"), &status);
  EXPECT_EQ(status, 0);
  EXPECT_THAT(html, HasSubstr(" src=\"logo.gif\"")) << html;
  EXPECT_TRUE(vortan_test::ReadFile(folder + "/logo.gif") ==
              std::string(reinterpret_cast<const char *>(corvel::BuiltInFileIcon()), corvel::kFileIconSize));

  // A resource the database lacks: its picture is left out (logged) and the
  // rendering goes on.
  log.clear();
  html = RenderWithItem("ImageHandling=Disk ImageDirectory=resource-pictures", reference("absent.gif"), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(html, "");
  EXPECT_FALSE(std::filesystem::exists(folder + "/absent.gif"));
  EXPECT_THAT(::testing::PrintToString(log), HasSubstr("absent.gif")) << ::testing::PrintToString(log);

  // A resource named as a writer's staging file, which a later process
  // clears, is neither written nor linked (logged).
  ASSERT_EQ(GenerateImageResourceFromCDRecords(".writing-123-4", stored.front(), db, 0), 0);
  log.clear();
  html = RenderWithItem("ImageHandling=Disk ImageDirectory=resource-pictures", reference(".writing-123-4"), &status);
  EXPECT_EQ(status, 0);
  EXPECT_THAT(html, Not(HasSubstr(".writing-"))) << html;
  EXPECT_FALSE(std::filesystem::exists(folder + "/.writing-123-4"));
  EXPECT_THAT(::testing::PrintToString(log), HasSubstr("no usable file name")) << ::testing::PrintToString(log);

  // An image folder that cannot be made (a file in its path, or at the path
  // itself) fails the picture with the status of a folder that cannot be
  // made, whether the picture has an image header of its own or only names
  // the resource.
  ASSERT_TRUE(vortan_test::WriteFile(vortan_test::DataDir() + "/resource-file", "not a folder"));
  for (const char *imageFolder : {"resource-file/pictures", "resource-file"}) {
    for (bool ownHeader : {true, false}) {
      SCOPED_TRACE(std::string(imageFolder) + (ownHeader ? ", an image header of its own" : ", only a name"));
      const std::vector<CDRecordNode *> nodes =
          ownHeader ? reference("logo.gif")
                    : std::vector<CDRecordNode *>{Graphic(0, 0, false, false), ResourceReference("logo.gif")};
      log.clear();
      html = RenderWithItem(("ImageHandling=Disk ImageDirectory=" + std::string(imageFolder)).c_str(), nodes, &status);
      EXPECT_EQ(status, corvel::kStatusFileNotCreated);
      EXPECT_THAT(html, Not(HasSubstr(" src="))) << html;
      EXPECT_THAT(::testing::PrintToString(log), HasSubstr("could not be made")) << ::testing::PrintToString(log);
    }
  }
  EXPECT_EQ(vortan_test::ReadFile(vortan_test::DataDir() + "/resource-file"), "not a folder");
}

// Attachments and pictures named in three scripts: their addresses carry the
// names' UTF-8, percent-encoded, whatever the handling; the files written
// for them carry the same names, from which a browser loads the pictures.
TEST_F(ImageResourceOutput, NamesBeyondAsciiAreAddressedInUtf8) {
  const struct {
    const char *name;
    const char *encoded;
  } names[] = {{"café", "caf%C3%A9"}, {"日本", "%E6%97%A5%E6%9C%AC"},
               {"Ελλάδα", "%CE%95%CE%BB%CE%BB%CE%AC%CE%B4%CE%B1"}};
  NotesHandle note = 0;
  ASSERT_EQ(NotesCreateNote(db, &note), 0);
  item->noteHandle = note;
  const std::string icon(reinterpret_cast<const char *>(corvel::BuiltInFileIcon()), corvel::kFileIconSize);
  const std::string folder = vortan_test::DataDir() + "/named-out";
  auto render = [&](const char *options, std::vector<CDRecordNode *> nodes) {
    ZarnoStatus status = 1;
    const std::string html = RenderStreamWithItem(options, nodes, &status);
    EXPECT_EQ(status, 0);
    return html;
  };
  std::string pictures;
  for (const auto &n : names) {
    SCOPED_TRACE(n.name);
    const std::string file = output_test::Lmbcs(std::string(n.name) + ".txt");
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, file.c_str(), icon.data(), icon.size()), 0);
    EXPECT_THAT(render("", AttachmentWithIcon(file)), HasSubstr("/$FILE/" + std::string(n.encoded) + ".txt\"><img"));
    const std::string disk = render("AttachmentHandling=Disk AttachmentDirectory=named-out AttachmentURLDirectory=/files",
                                    AttachmentWithIcon(file));
    EXPECT_THAT(disk, HasSubstr("<a href=\"/files/" + vortan_test::NoteFolder(note) + "/" + std::string(n.encoded) + ".txt\">"));
    EXPECT_TRUE(vortan_test::ReadFile(folder + "/" + vortan_test::NoteFolder(note) + "/" + n.name + ".txt") == icon) << disk;

    const std::string html = render("ImageHandling=Disk ImageDirectory=named-out ImageUseName=Yes",
                                    NamedPicture(output_test::Lmbcs(std::string(n.name) + ".gif")));
    EXPECT_THAT(html, HasSubstr(" src=\"" + vortan_test::NoteFolder(note) + "/" + std::string(n.encoded) + ".gif\"")) << html;
    EXPECT_TRUE(vortan_test::ReadFile(folder + "/" + vortan_test::NoteFolder(note) + "/" + n.name + ".gif") == icon);
    pictures += html;
  }
  item->noteHandle = 0;
  NotesCloseNote(note);
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  EXPECT_EQ(output_test::ChromiumPictures(folder, pictures), "true:23x32:23x32,true:23x32:23x32,true:23x32:23x32")
      << pictures;
}

// Names whose characters only decode to separators, dots or control
// characters (LMBCS 0F 4F and 10 10 2F are "/", 0F 7C is "\", 0F 4E and
// 10 10 2E are ".", 0F 2A is a line feed) are judged by what they decode to,
// since the files are named by the decoded form: a picture or an attachment
// written to disk keeps the last level of its name inside the document's own
// folder; a name that holds a control character is no name for a file (the
// picture takes its default name, the attachment is not written), and a
// subfolder that decodes to ".." is none.
TEST_F(ImageResourceOutput, NamesThatDecodeToSeparatorsStayInTheirFolder) {
  const struct {
    std::string name;
    std::vector<std::string> written;  // the files in the folder afterwards
  } names[] = {
      {"\x0F\x4E\x0F\x4E\x0F\x4F" "escaped", {"escaped.gif", "escaped.txt"}},
      {"\x10\x10\x2E\x10\x10\x2E\x10\x10\x2F" "\x0F\x4E\x0F\x4E\x0F\x4F" "deeper", {"deeper.gif", "deeper.txt"}},
      {"a\x0F\x7C" "back", {"back.gif", "back.txt"}},
      {"line\x0F\x2A" "feed", {"Body_0_0.gif"}},
  };
  NotesHandle note = 0;
  ASSERT_EQ(NotesCreateNote(db, &note), 0);
  item->noteHandle = note;
  const std::string icon(reinterpret_cast<const char *>(corvel::BuiltInFileIcon()), corvel::kFileIconSize);
  const std::string folder = vortan_test::DataDir() + "/inner/confined";
  auto written = [&]() {
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(vortan_test::DataDir() + "/inner"))
      if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(folder).string());
    std::sort(files.begin(), files.end());
    return files;
  };
  for (const auto &n : names) {
    SCOPED_TRACE(n.written.front());
    std::filesystem::remove_all(vortan_test::DataDir() + "/inner");
    const std::string file = n.name + ".txt";
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, file.c_str(), icon.data(), icon.size()), 0);
    ZarnoStatus status = 0;
    RenderStreamWithItem("AttachmentHandling=Disk AttachmentDirectory=inner/confined AttachmentURLDirectory=/files",
                         AttachmentWithIcon(file), &status);
    const std::string html = RenderStreamWithItem("ImageHandling=Disk ImageDirectory=inner/confined ImageUseName=Yes",
                                                  NamedPicture(n.name + ".gif"), &status);
    // Named files land in the note's own folder; the default name carries
    // the note.
    std::vector<std::string> expected;
    for (const std::string &name : n.written)
      expected.push_back(vortan_test::NoteFolder(note) + (name.starts_with("Body_") ? "_" : "/") + name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written(), expected) << html;
  }
  EXPECT_FALSE(std::filesystem::exists(vortan_test::DataDir() + "/deeper.gif"));
  EXPECT_FALSE(std::filesystem::exists(vortan_test::DataDir() + "/deeper.txt"));
  std::filesystem::remove_all(vortan_test::DataDir() + "/inner");
  std::vector<CDRecordNode *> picture = {Graphic(0, 0, false, false)};
  for (CDRecordNode *node : Picture()) picture.push_back(node);
  ZarnoStatus status = 0;
  const std::string html = RenderStreamWithItem(
      "ImageHandling=Disk ImageDirectory=inner/confined DefaultSubdirectory=\x0F\x4E\x0F\x4E", picture, &status);
  EXPECT_EQ(written(), std::vector<std::string>{vortan_test::NoteFolder(note) + "_Body_0_0.gif"}) << html;
  item->noteHandle = 0;
  NotesCloseNote(note);
}

// The first link address of the page: its attribute value as written.
std::string FirstHref(const std::string &html) {
  const size_t at = html.find("<a href=\"");
  if (at == std::string::npos) return "<no link>";
  const size_t start = at + 9;
  return html.substr(start, html.find('"', start) - start);
}

// The path a link address names, read by the URL rules: its HTML references
// resolved; then no query or fragment, nothing but the characters a URL path
// may hold, every '%' before two hex digits; then percent-decoded. A text in
// angle brackets for an address that names no such path.
std::string UrlPath(const std::string &attribute) {
  std::string address;
  for (size_t i = 0; i < attribute.size(); ++i) {
    if (attribute[i] != '&') {
      address += attribute[i];
      continue;
    }
    const size_t end = attribute.find(';', i);
    if (end == std::string::npos) return "<unended reference>";
    const std::string name = attribute.substr(i + 1, end - i - 1);
    if (name == "amp") address += '&';
    else if (name == "quot") address += '"';
    else if (name == "#39") address += '\'';
    else return "<reference " + name + ">";
    i = end;
  }
  std::string path;
  for (size_t i = 0; i < address.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(address[i]);
    if (c == '?' || c == '#') return "<query or fragment in " + address + ">";
    if (c == '%') {
      if (i + 2 >= address.size() || !std::isxdigit(static_cast<unsigned char>(address[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(address[i + 2])))
        return "<bare % in " + address + ">";
      path += static_cast<char>(std::stoi(address.substr(i + 1, 2), nullptr, 16));
      i += 2;
      continue;
    }
    if (!std::isalnum(c) && std::strchr("-._~!$&'()*+,;=:@/", c) == nullptr)
      return "<not a path character in " + address + ">";
    path += static_cast<char>(c);
  }
  return path;
}

// Attachments whose names hold '#', '?', '%' or a blank: the address of the
// attachment in the database and the address of the file written to disk
// each name exactly that attachment, and the file holds its data.
TEST_F(ImageResourceOutput, AttachmentAddressesNameExactlyTheirFile) {
  const char *const names[] = {"a b.txt", "a#b.txt", "a?b.txt", "100%.txt", "%41.txt", "a%20b.txt",
                               "x?y=1&z=2#top .txt", "% #?.txt"};
  NotesHandle note = 0;
  ASSERT_EQ(NotesCreateNote(db, &note), 0);
  item->noteHandle = note;
  const std::string folder = vortan_test::DataDir() + "/addressed-files";
  std::filesystem::remove_all(folder);
  for (const char *name : names) {
    SCOPED_TRACE(name);
    const std::string data = std::string("the data of ") + name;
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, name, data.data(), data.size()), 0);
    ZarnoStatus status = 1;
    std::string html = RenderStreamWithItem("", AttachmentWithIcon(name), &status);
    EXPECT_EQ(status, 0);
    std::string path = UrlPath(FirstHref(html));
    EXPECT_TRUE(path.ends_with("/$FILE/" + std::string(name))) << path;

    html = RenderStreamWithItem(
        "AttachmentHandling=Disk AttachmentDirectory=addressed-files AttachmentURLDirectory=/files",
        AttachmentWithIcon(name), &status);
    EXPECT_EQ(status, 0);
    path = UrlPath(FirstHref(html));
    EXPECT_EQ(path, "/files/" + vortan_test::NoteFolder(note) + "/" + name);
    EXPECT_EQ(vortan_test::ReadFile(folder + path.substr(std::strlen("/files"))), data) << html;
  }
  item->noteHandle = 0;
  NotesCloseNote(note);
}

// Two documents carrying an attachment of the same name, written to disk one
// after the other and again: each link names its own document's file and no
// open replaces the other document's. A link planted in place of a
// document's file or folder is never written through.
TEST_F(ImageResourceOutput, AttachmentsOnDiskBelongToTheirDocument) {
  const std::string folder = vortan_test::DataDir() + "/shared-files";
  std::filesystem::remove_all(folder);
  const char *options = "AttachmentHandling=Disk AttachmentDirectory=shared-files AttachmentURLDirectory=/files";
  struct Document {
    NotesHandle note = 0;
    std::string data;
  } documents[2] = {{0, "<p>the first document's report</p>"}, {0, "<p>the sender's page</p>"}};
  for (Document &document : documents) {
    ASSERT_EQ(NotesCreateNote(db, &document.note), 0);
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, document.note, "report.html", document.data.data(),
                                                document.data.size()),
              0);
  }
  auto render = [&](const Document &document, ZarnoStatus *status) {
    item->noteHandle = document.note;
    const std::string html = RenderStreamWithItem(options, AttachmentWithIcon("report.html"), status);
    item->noteHandle = 0;
    return html;
  };
  auto linked = [&](const std::string &html) {
    const std::string path = UrlPath(FirstHref(html));
    return path.starts_with("/files/") ? vortan_test::ReadFile(folder + path.substr(6)) : "<" + path + ">";
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::string pages[2];
    for (int i = 0; i < 2; ++i) {
      ZarnoStatus status = 1;
      pages[i] = render(documents[i], &status);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(FirstHref(pages[i]), "/files/" + vortan_test::NoteFolder(documents[i].note) + "/report.html");
    }
    // After both opens each page's link still gives its own document's file.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(linked(pages[i]), documents[i].data) << pages[i];
  }
  std::vector<std::string> files;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
    if (!entry.is_directory()) files.push_back(entry.path().lexically_relative(folder).string());
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected = {vortan_test::NoteFolder(documents[0].note) + "/report.html",
                                       vortan_test::NoteFolder(documents[1].note) + "/report.html"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);

  // A link in place of the first document's file, naming a file outside,
  // is replaced by the file; a link in place of the second document's
  // folder, naming the first one's, is not followed: nothing is written
  // there (logged).
  const std::string outside = vortan_test::DataDir() + "/outside.html";
  ASSERT_TRUE(vortan_test::WriteFile(outside, "kept"));
  const std::string first = folder + "/" + vortan_test::NoteFolder(documents[0].note);
  const std::string second = folder + "/" + vortan_test::NoteFolder(documents[1].note);
  std::filesystem::remove(first + "/report.html");
  std::filesystem::create_symlink(outside, first + "/report.html");
  std::filesystem::remove_all(second);
  std::filesystem::create_directory_symlink(first, second);
  ZarnoStatus status = 1;
  render(documents[0], &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(first + "/report.html")));
  EXPECT_EQ(vortan_test::ReadFile(first + "/report.html"), documents[0].data);
  log.clear();
  render(documents[1], &status);
  EXPECT_EQ(vortan_test::ReadFile(first + "/report.html"), documents[0].data);
  EXPECT_EQ(vortan_test::ReadFile(outside), "kept");
  EXPECT_THAT(::testing::PrintToString(log), HasSubstr("report.html could not be written"));
  for (Document &document : documents) NotesCloseNote(document.note);
}

// Without AttachmentURLDirectory= a link never names the server's folders:
// with AttachmentDirectory= it is relative, as a picture's source is, and
// reaches the file from a page in that folder; without either the
// attachments are neither written (to the process's private folder) nor
// linked, which is logged once.
TEST_F(ImageResourceOutput, AttachmentsOnDiskWithoutAURLFolder) {
  NotesHandle note = 0;
  ASSERT_EQ(NotesCreateNote(db, &note), 0);
  const std::string data = "<p>report</p>";
  ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "report.html", data.data(), data.size()), 0);
  item->noteHandle = note;
  const std::string temporary = TempFolderText(nullptr);
  auto twice = [&](const char *options) {
    std::vector<CDRecordNode *> nodes = AttachmentWithIcon("report.html");
    for (CDRecordNode *node : AttachmentWithIcon("report.html")) nodes.push_back(node);
    ZarnoStatus status = 1;
    const std::string html = RenderStreamWithItem(options, nodes, &status);
    EXPECT_EQ(status, 0);
    return html;
  };

  const std::string folder = vortan_test::DataDir() + "/relative-files";
  std::string html = twice("AttachmentHandling=Disk AttachmentDirectory=relative-files");
  EXPECT_EQ(FirstHref(html), vortan_test::NoteFolder(note) + "/report.html");
  EXPECT_EQ(vortan_test::ReadFile(folder + "/" + UrlPath(FirstHref(html))), data);

  log.clear();
  html = twice("AttachmentHandling=Disk");
  EXPECT_THAT(html, Not(HasSubstr("<a "))) << html;
  EXPECT_THAT(html, Not(HasSubstr(temporary.substr(0, temporary.size() - 1)))) << html;
  EXPECT_THAT(html, HasSubstr("report.html<img")) << html;
  EXPECT_FALSE(std::filesystem::exists(temporary + vortan_test::NoteFolder(note)));
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string &line) { return line.find("AttachmentURLDirectory=") != std::string::npos; }),
            1)
      << ::testing::PrintToString(log);
  item->noteHandle = 0;
  NotesCloseNote(note);
}

// The source of the first picture of the page: its attribute value as
// written.
std::string FirstSource(const std::string &html) {
  const size_t at = html.find(" src=\"");
  if (at == std::string::npos) return "<no source>";
  const size_t start = at + 6;
  return html.substr(start, html.find('"', start) - start);
}

// Two documents whose pictures stand at the same place of the same item
// (and carry the same name), written to disk one after the other and again
// under every naming: each source names its own document's file, which
// holds that document's picture; no rendering replaces the other
// document's file.
TEST_F(ImageResourceOutput, PicturesOnDiskBelongToTheirDocument) {
  struct Document {
    NotesHandle note = 0;
    std::string data;
  } documents[2] = {{0, "GIF89a the first document's picture"}, {0, "GIF89a the second one's"}};
  for (Document &document : documents) ASSERT_EQ(NotesCreateNote(db, &document.note), 0);
  const struct {
    const char *options;
    const char *source;  // '@' stands for the document's universal id
  } cases[] = {
      {"", "@_Body_0_0.gif"},
      {" DefaultSubdirectory=shared", "shared/@_Body_0_0.gif"},
      {" ImageUseName=Yes", "@/logo.gif"},
      {" ImageUseName=Yes ImageUNIDAsFolder=Yes", "@/logo.gif"},
      {" ImageUNIDAsFolder=Yes", "@/Body_0_0.gif"},
  };
  int folders = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options);
    const std::string leaf = "documents-" + std::to_string(++folders);
    const std::string folder = vortan_test::DataDir() + "/" + leaf;
    const std::string options = "ImageHandling=Disk ImageDirectory=" + leaf + c.options;
    for (int round = 0; round < 2; ++round) {
      std::string sources[2];
      for (int i = 0; i < 2; ++i) {
        std::vector<CDRecordNode *> nodes = {Graphic(0, 0, false, false)};
        for (CDRecordNode *node : Picture(documents[i].data, 1, 23, 32)) nodes.push_back(node);
        nodes.push_back(IdName("", "logo.gif"));
        item->noteHandle = documents[i].note;
        ZarnoStatus status = 1;
        const std::string html = RenderWithItem(options.c_str(), nodes, &status);
        item->noteHandle = 0;
        EXPECT_EQ(status, 0);
        sources[i] = FirstSource(html);
        std::string expected = c.source;
        expected.replace(expected.find('@'), 1, vortan_test::NoteFolder(documents[i].note));
        EXPECT_EQ(sources[i], expected);
      }
      // After both renderings each source still gives its own picture.
      for (int i = 0; i < 2; ++i)
        EXPECT_EQ(vortan_test::ReadFile(folder + "/" + UrlPath(sources[i])), documents[i].data) << sources[i];
    }
  }
  for (Document &document : documents) NotesCloseNote(document.note);
}

// A picture named after the image is written under a name that ends with
// its own type's extension, whatever the name says: the file of a name
// ending otherwise gets the extension added, and the source names that
// file.
TEST_F(ImageResourceOutput, NamedPicturesKeepTheirOwnExtension) {
  const std::string icon(reinterpret_cast<const char *>(corvel::BuiltInFileIcon()), corvel::kFileIconSize);
  const struct {
    const char *name;
    uint16_t type;  // 1 GIF, 2 JPEG
    const char *file;
  } cases[] = {
      {"x.html", 1, "x.html.gif"},     {"page.svg", 1, "page.svg.gif"}, {"run.js", 2, "run.js.jpg"},
      {"x.gif", 2, "x.gif.jpg"},       {"photo.jpg", 1, "photo.jpg.gif"}, {"logo.GIF", 1, "logo.GIF"},
      {"photo.jpeg", 2, "photo.jpeg"}, {"abc", 1, "abc.gif"},          {"a.gif.", 1, "a.gif..gif"},
  };
  NotesHandle note = 0;
  ASSERT_EQ(NotesCreateNote(db, &note), 0);
  item->noteHandle = note;
  const std::string own = vortan_test::DataDir() + "/typed/" + vortan_test::NoteFolder(note);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(vortan_test::DataDir() + "/typed");
    std::vector<CDRecordNode *> nodes = {Graphic(0, 0, false, false)};
    for (CDRecordNode *node : Picture(icon, c.type, 23, 32)) nodes.push_back(node);
    nodes.push_back(IdName("", c.name));
    ZarnoStatus status = 1;
    const std::string html = RenderWithItem("ImageHandling=Disk ImageDirectory=typed ImageUseName=Yes", nodes, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(FirstSource(html), vortan_test::NoteFolder(note) + "/" + c.file);
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(vortan_test::DataDir() + "/typed"))
      if (!entry.is_directory()) files.push_back(entry.path().lexically_relative(own).string());
    EXPECT_EQ(files, std::vector<std::string>{c.file});
    EXPECT_TRUE(vortan_test::ReadFile(own + "/" + c.file) == icon);
  }
  item->noteHandle = 0;
  NotesCloseNote(note);
}

// A link planted in the place of a picture's file is replaced by the file,
// never written through, under every naming and for an image resource's
// picture; a link in the place of the document's own folder is not
// followed: the picture is not written (logged, its status returned).
TEST_F(ImageResourceOutput, PictureFilesNeverWriteThroughALink) {
  const std::string icon(reinterpret_cast<const char *>(corvel::BuiltInFileIcon()), corvel::kFileIconSize);
  std::vector<CDRecordNode *> stored = {Graphic(0, 0, false, false)};
  for (CDRecordNode *node : Picture()) stored.push_back(node);
  output_test::LinkRecords(stored);
  lists.push_back(stored);
  ASSERT_EQ(GenerateImageResourceFromCDRecords("logo.gif", stored.front(), db, 0), 0);
  NotesHandle note = 0;
  ASSERT_EQ(NotesCreateNote(db, &note), 0);
  item->noteHandle = note;
  const std::string unid = vortan_test::NoteFolder(note);
  const std::string folder = vortan_test::DataDir() + "/linked";
  const std::string outside = vortan_test::DataDir() + "/outside-picture";
  auto picture = [&](const char *name) {
    std::vector<CDRecordNode *> nodes = {Graphic(0, 0, false, false)};
    for (CDRecordNode *node : Picture()) nodes.push_back(node);
    if (name != nullptr) nodes.push_back(IdName("", name));
    return nodes;
  };
  auto resource = [&]() {
    std::vector<uint8_t> header(28, 0);
    corvel::WriteU16(header.data(), 6, 1);
    return std::vector<CDRecordNode *>{Graphic(0, 0, false, false),
                                       Node(CDIMAGEHEADER, header, corvel::CDHeaderForm::kLong),
                                       ResourceReference("logo.gif")};
  };
  const struct {
    const char *what;
    const char *options;
    std::vector<CDRecordNode *> nodes;
    std::string file;  // inside the folder
  } cases[] = {
      {"default name", "", picture(nullptr), unid + "_Body_0_0.gif"},
      {"named", " ImageUseName=Yes", picture("logo.gif"), unid + "/logo.gif"},
      {"in the document's folder", " ImageUNIDAsFolder=Yes", picture(nullptr), unid + "/Body_0_0.gif"},
      {"image resource", "", resource(), "logo.gif"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/" + unid);
    ASSERT_TRUE(vortan_test::WriteFile(outside, "kept"));
    std::filesystem::create_symlink(outside, folder + "/" + c.file);
    ZarnoStatus status = 1;
    const std::string html =
        RenderWithItem(("ImageHandling=Disk ImageDirectory=linked" + std::string(c.options)).c_str(), c.nodes, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(FirstSource(html), c.file);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(folder + "/" + c.file)));
    EXPECT_TRUE(vortan_test::ReadFile(folder + "/" + c.file) == icon);
    EXPECT_EQ(vortan_test::ReadFile(outside), "kept");
  }

  // The document's folder a link to another folder: nothing goes there.
  const std::string elsewhere = vortan_test::DataDir() + "/elsewhere";
  std::filesystem::remove_all(folder);
  std::filesystem::remove_all(elsewhere);
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directory_symlink(elsewhere, folder + "/" + unid);
  for (const char *options : {" ImageUseName=Yes", " ImageUNIDAsFolder=Yes"}) {
    SCOPED_TRACE(options);
    log.clear();
    ZarnoStatus status = 0;
    RenderWithItem(("ImageHandling=Disk ImageDirectory=linked" + std::string(options)).c_str(), picture("logo.gif"),
                   &status);
    EXPECT_EQ(status, corvel::kStatusFileNotCreated);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_THAT(::testing::PrintToString(log), HasSubstr("could not be written")) << ::testing::PrintToString(log);
  }
  item->noteHandle = 0;
  NotesCloseNote(note);
}

TEST_F(ImageResourceOutput, AFailedNameFormulaIsLoggedOncePerGeneration) {
  std::vector<std::string> lines;
  NotesStandInSetLogSink([](void *sink, const char *line) { static_cast<std::vector<std::string> *>(sink)->emplace_back(line); },
                         &lines);
  // Pictures whose resource name is a formula the platform cannot run.
  auto picture = [&]() {
    std::vector<uint8_t> header(28, 0);
    corvel::WriteU16(header.data(), 6, 1);
    CDRecordNode *reference = ResourceReference("not a formula");
    corvel::WriteU32(reference->data, corvel::CDResourceLayout::kFlags, 1);
    std::vector<CDRecordNode *> nodes = {Graphic(0, 0, false, false), Node(CDIMAGEHEADER, header, corvel::CDHeaderForm::kLong),
                                         reference};
    output_test::LinkRecords(nodes);
    lists.push_back(nodes);
    return nodes.front();
  };
  XMLGenerationContext *context = Make("HTML", "");
  ASSERT_NE(context, nullptr);
  context->item = item.get();
  context->imageDatabase = db;
  for (int i = 0; i < 3; ++i) {
    context->currentRecord = picture();
    corvel::ProcessXMLGraphic(context, 0, 0);
  }
  context->item = nullptr;
  NotesStandInSetLogSink(nullptr, nullptr);
  size_t logged = 0;
  for (const std::string &line : lines) logged += line.find("image resource name could not be evaluated") != std::string::npos;
  EXPECT_EQ(logged, 1u);
}

}  // namespace

// An attachment whose name names no file (".." or "." as decoded, a control
// character, the form of a writer's staging file or work folder, which a
// later process clears) is neither written nor linked, logged: its address
// named the attachment folder above the document's own, or a file that goes. An attachment folder that
// cannot be made fails the file as a failed write does: logged, and the
// rendering's status says so.
TEST_F(ImageResourceOutput, AttachmentsThatCannotBeWrittenAreNeverLinkedOrPassed) {
  NotesHandle note = 0;
  ASSERT_EQ(NotesCreateNote(db, &note), 0);
  item->noteHandle = note;
  const char *options = "AttachmentHandling=Disk AttachmentDirectory=unnamed-files AttachmentURLDirectory=/files";
  const std::string names[] = {"..", ".", "\x0F\x4E\x0F\x4E", "line\x0F\x2A" "feed.txt", ".writing-123-4", ".unzip-5-1"};
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, name.c_str(), "data", 4), 0);
    log.clear();
    ZarnoStatus status = 1;
    const std::string html = RenderStreamWithItem(options, AttachmentWithIcon(name), &status);
    EXPECT_EQ(status, 0);
    EXPECT_THAT(html, Not(HasSubstr("<a "))) << html;
    EXPECT_THAT(html, HasSubstr("<img")) << html;
    EXPECT_THAT(::testing::PrintToString(log), HasSubstr("no usable file name"));
  }
  ASSERT_TRUE(vortan_test::WriteFile(vortan_test::DataDir() + "/not-a-folder", "x"));
  ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "ok.txt", "data", 4), 0);
  log.clear();
  std::vector<CDRecordNode *> nodes = AttachmentWithIcon("ok.txt");
  output_test::LinkRecords(nodes);
  lists.push_back(nodes);
  XMLGenerationContext *context =
      Make("HTML", "AttachmentHandling=Disk AttachmentDirectory=not-a-folder/sub AttachmentURLDirectory=/files");
  ASSERT_NE(context, nullptr);
  context->item = item.get();
  context->currentRecord = nodes.front();
  context->lastRecord = nodes.back();
  EXPECT_EQ(ProcessXMLStream(context, 0, 0, 0), corvel::kStatusFileNotCreated);
  context->item = nullptr;
  EXPECT_THAT(::testing::PrintToString(log), HasSubstr("ok.txt could not be written"));
  item->noteHandle = 0;
  NotesCloseNote(note);
}

// A picture whose image folder cannot be made (a file stands in its path or
// at it, or at the subfolder's) is not written under any naming: logged, no
// source names a file that is not there, and the rendering's status says so.
TEST_F(ImageResourceOutput, APictureFolderThatCannotBeMadeFailsThePicture) {
  NotesHandle note = 0;
  ASSERT_EQ(NotesCreateNote(db, &note), 0);
  item->noteHandle = note;
  ASSERT_TRUE(vortan_test::WriteFile(vortan_test::DataDir() + "/not-a-folder", "x"));
  ASSERT_TRUE(vortan_test::WriteFile(vortan_test::DataDir() + "/pictures-with-file/sub", "x"));
  const std::string namings[] = {
      "ImageDirectory=not-a-folder/pictures",
      "ImageDirectory=not-a-folder/pictures ImageUseName=Yes",
      "ImageDirectory=not-a-folder/pictures ImageUNIDAsFolder=Yes",
      "ImageDirectory=not-a-folder/pictures DefaultSubdirectory=sub",
      "ImageDirectory=not-a-folder",
      "ImageDirectory=not-a-folder ImageUseName=Yes",
      "ImageDirectory=not-a-folder ImageUNIDAsFolder=Yes",
      "ImageDirectory=pictures-with-file DefaultSubdirectory=sub",
  };
  for (const std::string &naming : namings) {
    SCOPED_TRACE(naming);
    const std::string options = "ImageHandling=Disk " + naming;
    std::vector<CDRecordNode *> nodes = NamedPicture("named.gif");
    output_test::LinkRecords(nodes);
    lists.push_back(nodes);
    XMLGenerationContext *context = Make("HTML", options.c_str());
    ASSERT_NE(context, nullptr);
    context->item = item.get();
    context->currentRecord = nodes.front();
    context->lastRecord = nodes.back();
    log.clear();
    EXPECT_EQ(ProcessXMLStream(context, 0, 0, 0), corvel::kStatusFileNotCreated);
    context->item = nullptr;
    const std::string html = output_test::Output(context);
    EXPECT_THAT(html, Not(HasSubstr(" src="))) << html;
    EXPECT_THAT(::testing::PrintToString(log), HasSubstr("could not be made"));
  }
  item->noteHandle = 0;
  NotesCloseNote(note);
}
