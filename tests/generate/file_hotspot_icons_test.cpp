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

// The picture data of the first image header the harness wrote.
std::string WrittenGif(Harness &h) {
  // Takes the first CDIMAGEHEADER and joins the following CDIMAGESEGMENT records, each holding
  // data at offset 10 with its length in the word at 6. The join stops at the first record of
  // another kind; "" means no header was written.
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
  // Both custom pictures come from the small icon table (its ZIP and TXT rows) and are stored as
  // "mine.gif" and as the .pdf extension's resource.
  const std::string mine = vortan_test::IconTableGif(corvel::SmallFileIconTable, "ZIP");
  const std::string pdf = vortan_test::IconTableGif(corvel::SmallFileIconTable, "TXT");
  ASSERT_FALSE(mine.empty());
  ASSERT_FALSE(pdf.empty());
  // The custom pictures draw icons of their own.
  ASSERT_NE(vortan_test::CaptionedIcon(mine, "Report.pdf", ".pdf"), vortan_test::CaptionedIcon("", "Report.pdf", ".pdf"));
  ASSERT_NE(vortan_test::CaptionedIcon(pdf, "Report.pdf", ".pdf"), vortan_test::CaptionedIcon("", "Report.pdf", ".pdf"));
  ASSERT_EQ(vortan_test::StoreGifResource(db, "mine.gif", mine), 0);
  ASSERT_EQ(vortan_test::StoreGifResource(db, "custom/fileicon/pdf.gif", pdf), 0);
  const struct {
    const char *name;
    const char *shown;
    std::string properties;
    std::string expected;
  } cases[] = {
      {"FileIcon= names a resource", "Report.pdf", "FileIcon=mine.gif", vortan_test::CaptionedIcon(mine, "Report.pdf", ".pdf")},
      {"FileIcon= names no resource: the built-in icon, not the extension's resource", "Report.pdf",
       "FileIcon=missing.gif", vortan_test::CaptionedIcon("", "Report.pdf", ".pdf")},
      {"the extension's resource", "Report.pdf", "", vortan_test::CaptionedIcon(pdf, "Report.pdf", ".pdf")},
      {"no resource for the extension", "Notes.txt", "", vortan_test::CaptionedIcon("", "Notes.txt", ".txt")},
      {"no extension", "README", "", vortan_test::CaptionedIcon("", "README", nullptr)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(note);
    // AlreadyAttached=Yes comes before each case's own properties.
    const std::string properties = "AlreadyAttached=Yes " + c.properties;
    ASSERT_EQ(GenerateFileHotspot("/tmp/x", "x", c.shown, 1, properties.c_str(), h.state.get()), 0);
    EXPECT_EQ(h.Signatures(), (std::vector<uint16_t>{CDBEGIN, CDPOPUPHOTSPOTBEGIN, CDGRAPHIC, CDIMAGEHEADER,
                                                     CDIMAGESEGMENT, CDPOPUPHOTSPOTEND, CDEND}));
    const std::string gif = WrittenGif(h);
    ASSERT_FALSE(c.expected.empty());
    // Compared with EXPECT_TRUE, so that a mismatch prints only the two sizes.
    EXPECT_TRUE(gif == c.expected) << gif.size() << " bytes written, " << c.expected.size() << " expected";
  }
}

}  // namespace
