// labels: pictures
// sources: import_fixture.cpp
// img elements imported as pictures: data: addresses and files below the
// resource folder become image records; other sources write nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvel/base64.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/link_generators.h"
#include "import_fixture.h"
#include "test_env.h"

namespace {

using import_test::ImportHarness;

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

}  // namespace
