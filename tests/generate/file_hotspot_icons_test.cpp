// labels: pictures resources
// The captioned icon of a file hotspot: drawn on the database's custom icon
// (FileIcon=, else "custom/fileicon/<ext>.gif") when there is one, else on
// the built-in icon of the file's type; the resource's own bytes are drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvel/base64.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/file_icons.h"
#include "corvel/link_generators.h"
#include "corvel/memory_tracker.h"
#include "corvel/pictures.h"
#include "generator_harness.h"
#include "gif_resource.h"
#include "media_fixture.h"

namespace {

using namespace generator_test;

// A GIF of the icon tables: any picture other than the one the file's type
// would choose.
std::string TableGif(const char *const *table, const char *key) {
  for (const char *const *row = table; *row != nullptr; ++row) {
    const std::string text = *row;
    if (text.compare(0, text.find(','), key) != 0) continue;
    const std::string base64 = text.substr(text.find(',') + 1);
    std::string gif(base64.size(), '\0');
    gif.resize(B64ToBinaryL(base64.c_str(), gif.data(), gif.size(), base64.size()));
    return gif;
  }
  return "";
}

// What AnnotateGifToBuffer draws for the picture (empty: the built-in icon).
std::string Drawn(const std::string &picture, const char *caption, const char *extension) {
  std::string text;
  if (!picture.empty()) {
    std::string encoded(picture.size() * 2 + 16, '\0');
    size_t written = 0;
    EXPECT_EQ(GenerateBase64StreamFromTextStream(encoded.data(), encoded.size(), picture.data(), picture.size(), 0, 0,
                                                 &written),
              0);
    text = "CUSTOM," + encoded.substr(0, written);
  }
  std::string block(65406, '\0');
  uint32_t size = static_cast<uint32_t>(block.size());
  EXPECT_EQ(AnnotateGifToBuffer(text.empty() ? nullptr : text.c_str(), caption, block.data(), &size, 1, 12, extension,
                                nullptr),
            0);
  return block.substr(0, size);
}

// The picture data of the first image header the harness wrote.
std::string WrittenGif(Harness &h) {
  const std::vector<std::string> records = h.Written();
  std::string gif;
  for (size_t i = 0; i < records.size(); ++i) {
    if (corvel::ReadU16(records[i].data(), 0) != CDIMAGEHEADER) continue;
    for (size_t j = i + 1; j < records.size() && corvel::ReadU16(records[j].data(), 0) == CDIMAGESEGMENT; ++j)
      gif += records[j].substr(10, corvel::ReadU16(records[j].data(), 6));
    break;
  }
  return gif;
}

class FileHotspotIcons : public vortan_test::MediaDatabase {};

TEST_F(FileHotspotIcons, CustomIconsOfTheDatabaseOrTheBuiltInOne) {
  const std::string mine = TableGif(corvel::SmallFileIconTable, "ZIP");
  const std::string pdf = TableGif(corvel::SmallFileIconTable, "TXT");
  ASSERT_FALSE(mine.empty());
  ASSERT_FALSE(pdf.empty());
  // The custom pictures draw icons of their own.
  ASSERT_NE(Drawn(mine, "Report.pdf", ".pdf"), Drawn("", "Report.pdf", ".pdf"));
  ASSERT_NE(Drawn(pdf, "Report.pdf", ".pdf"), Drawn("", "Report.pdf", ".pdf"));
  ASSERT_EQ(vortan_test::StoreGifResource(db, "mine.gif", mine), 0);
  ASSERT_EQ(vortan_test::StoreGifResource(db, "custom/fileicon/pdf.gif", pdf), 0);
  const struct {
    const char *name;
    const char *shown;
    std::string properties;
    std::string expected;
  } cases[] = {
      {"FileIcon= names a resource", "Report.pdf", "FileIcon=mine.gif", Drawn(mine, "Report.pdf", ".pdf")},
      {"FileIcon= names no resource: the built-in icon, not the extension's resource", "Report.pdf",
       "FileIcon=missing.gif", Drawn("", "Report.pdf", ".pdf")},
      {"the extension's resource", "Report.pdf", "", Drawn(pdf, "Report.pdf", ".pdf")},
      {"no resource for the extension", "Notes.txt", "", Drawn("", "Notes.txt", ".txt")},
      {"no extension", "README", "", Drawn("", "README", nullptr)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(note);
    const std::string properties = "AlreadyAttached=Yes " + c.properties;
    ASSERT_EQ(GenerateFileHotspot("/tmp/x", "x", c.shown, 1, properties.c_str(), h.state.get()), 0);
    EXPECT_EQ(h.Signatures(), (std::vector<uint16_t>{CDBEGIN, CDPOPUPHOTSPOTBEGIN, CDGRAPHIC, CDIMAGEHEADER,
                                                     CDIMAGESEGMENT, CDPOPUPHOTSPOTEND, CDEND}));
    const std::string gif = WrittenGif(h);
    ASSERT_FALSE(c.expected.empty());
    EXPECT_TRUE(gif == c.expected) << gif.size() << " bytes written, " << c.expected.size() << " expected";
  }
}

}  // namespace
