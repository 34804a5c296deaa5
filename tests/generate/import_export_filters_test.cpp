// labels: media
#include "corvel/filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "corvel/bytes.h"
#include "corvel/cd_files.h"
#include "corvel/file_paths.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/link_generators.h"
#include "generator_harness.h"
#include "media_fixture.h"

namespace {

using vortan_test::ReadFile;

// Messages passed to the message routine, in the order shown. SetUp clears it, so each test counts
// only the messages its own calls produced.
std::vector<std::string> g_shown;
// Installed as the message routine in SetUp. It keeps each text so a test can check the exact
// wording and how many messages appeared. It ignores the second argument and returns 0.
NotesStatus CollectShown(const char *text, uint16_t) {
  g_shown.emplace_back(text);
  return 0;
}

// The status expected whenever the filter entry whose argument is "fail" is run, whether through
// Export, ImportFile, AppendImportFile or a file hotspot.
constexpr ZarnoStatus kFilterFailure = 0x3F01;

// A paragraph and a text record per line, as an item value (type word first).
std::string RichValue(const std::vector<std::string> &lines) {
  // The value starts with the two-byte type word. Body drops these two bytes because it passes the
  // type separately, while the composite-data file compared in ImportFileLeavesACompositeDataFile
  // begins with them.
  std::string value("\x01\x00", 2);
  for (const std::string &line : lines) {
    value.append("\x81\x02", 2);
    // Each text record has an 8-byte header: two signature bytes, two length bytes and four more
    // bytes. For "Hello filter" (12 characters) the length is 20, which is even, so no pad
    // follows.
    const size_t length = 8 + line.size();
    value += "\x85\xFF";
    // The length is stored little-endian, low byte first. A length of 20 is written as 0x14 then
    // 0x00.
    value.push_back(static_cast<char>(length & 0xFF));
    value.push_back(static_cast<char>(length >> 8));
    value.append("\x01\x00\x00\x0A", 4);
    value += line;
    // Odd lengths get one zero pad byte that the length field does not count. "one" gives length
    // 11, so a '\0' follows it.
    if (length & 1) value.push_back('\0');
  }
  return value;
}

// `ls -A` also lists hidden entries. Tests compare the listing before and after a call to show
// that the call left no file behind in the temporary folder.
std::string TemporaryFiles() {
  std::string listing;
  vortan_test::RunCommand(std::string("ls -A ") + TempFolderText(nullptr), &listing);
  return listing;
}

class Filters : public vortan_test::MediaDatabase {
 protected:
  // Two export entries and one import entry are registered. The TXT export entry is the only
  // export entry that lists .TXT, and the import entry lists both .TXT and .DOCX.
  void SetUp() override {
    MediaDatabase::SetUp();
    g_shown.clear();
    NotesStandInSetMessageRoutine(CollectShown);
    // The entry fields are: display name, a 0, library, argument, and the space-separated
    // extensions. EntriesAreFoundByExtensionOrName checks that the third field comes back as the
    // library and the fourth as the argument.
    NotesStandInSetIniText("EDITEXP1", "Plain text,0,vortan_test_filter,export,.TXT,");
    NotesStandInSetIniText("EDITEXP2", "Broken,0,vortan_test_filter,fail,.BAD,");
    NotesStandInSetIniText("EDITIMP1", "Text import,0,vortan_test_filter,import,.TXT .DOCX,");
    // Each test gets its own folder, so output files from one test never meet another's.
    folder = vortan_test::MakeTempFolder("filters");
  }
  void TearDown() override {
    // This list also clears EDITIMP5 and EDITIMP100, which EntriesAreFoundByExtensionOrName sets
    // during the test, so those entries do not carry into later tests.
    for (const char *name : {"EDITEXP1", "EDITEXP2", "EDITIMP1", "EDITIMP5", "EDITIMP100"}) {
      NotesStandInSetIniText(name, nullptr);
    }
    NotesStandInSetMessageRoutine(nullptr);
    MediaDatabase::TearDown();
  }
  // The note's Body holds the lines; the item connected to it.
  std::unique_ptr<ZarnoRTItem> Body(const std::vector<std::string> &lines) {
    // The note is updated after the item is appended and before the rich-text item connects to
    // Body, so the item is stored with the note when the connection is made.
    const std::string value = RichValue(lines);
    EXPECT_EQ(NotesAppendItem(note, 0, "Body", 4, NOTES_TYPE_COMPOSITE, value.data() + 2, value.size() - 2), 0);
    EXPECT_EQ(NotesUpdateNote(note, 0), 0);
    auto item = std::make_unique<ZarnoRTItem>(&session);
    EXPECT_EQ(item->ConnectBackend(note, "Body", 0), 0);
    return item;
  }
  std::string folder;
};

TEST_F(Filters, EntriesAreFoundByExtensionOrName) {
  char library[corvel::kFilterLibrarySize], argument[corvel::kFilterArgumentSize];
  char path[] = "/data/report.txt";
  // A fifth argument of 0 searches the export entries and 1 the import entries. `path` is a
  // writable array so the test can prove the call does not modify it.
  EXPECT_EQ(DetermineImportExportDLL(&session, path, library, argument, 0, 0), 1);
  EXPECT_STREQ(library, "vortan_test_filter");
  EXPECT_STREQ(argument, "export");
  EXPECT_STREQ(path, "/data/report.txt") << "the caller's path is left as it was";
  // ".DOC" is found inside ".TXT .DOCX", so a match does not require the whole extension.
  EXPECT_EQ(DetermineImportExportDLL(&session, "letter.DOC", library, argument, 1, 0), 1)
      << "an extension matches anywhere in the entry, DOCX included";
  EXPECT_STREQ(argument, "import");
  // A sixth argument of 1 matches the entry's display name, "Broken", rather than an extension.
  EXPECT_EQ(DetermineImportExportDLL(&session, "Broken", library, argument, 0, 1), 1);
  EXPECT_STREQ(argument, "fail");
  // A name with no extension matches no entry and returns 0, as does .pdf, which no export entry
  // lists.
  EXPECT_EQ(DetermineImportExportDLL(&session, "noextension", library, argument, 0, 0), 0);
  EXPECT_EQ(DetermineImportExportDLL(&session, "a.pdf", library, argument, 0, 0), 0);
  NotesStandInSetIniText("EDITIMP100", "Late,0,late_filter,x,.PDF,");
  EXPECT_EQ(DetermineImportExportDLL(&session, "a.pdf", library, argument, 1, 0), 0) << "EDITIMP100 is not read";
  // This entry has only three fields, yet ".PDF" appears in it, so it matches. The library then
  // takes the rest of the line and the argument comes back empty.
  NotesStandInSetIniText("EDITIMP5", "Short,0,.PDF");
  EXPECT_EQ(DetermineImportExportDLL(&session, "a.pdf", library, argument, 1, 0), 1);
  EXPECT_STREQ(library, ".PDF") << "a third field without a closing comma runs to the end";
  EXPECT_STREQ(argument, "");
}

TEST_F(Filters, ExportRunsTheFilterAndRemovesItsTemporaryFile) {
  // Neither Export call below passes a filter name, so the first one picks the TXT export entry by
  // its extension. The filter writes the lines joined by a newline.
  auto item = Body({"Hello filter", "Second line"});
  const std::string before = TemporaryFiles();
  const std::string target = folder + "/out.txt";
  EXPECT_EQ(item->Export(target.c_str(), nullptr), 0);
  EXPECT_EQ(ReadFile(target), "Hello filter\nSecond line");
  const std::string named = folder + "/named.out";
  // When a filter is named, the ".out" extension of the target plays no part in the choice.
  EXPECT_EQ(item->Export(named.c_str(), "Plain text"), 0) << "a filter by its name";
  EXPECT_EQ(ReadFile(named), "Hello filter\nSecond line");
  EXPECT_EQ(TemporaryFiles(), before) << "no composite-data file is left behind";

  const std::string bad = folder + "/out.bad";
  // The ".bad" target picks the "Broken" entry. The export path shows one message with a "CORVEL:
  // " prefix; the ImportFile message checked later has no prefix.
  EXPECT_EQ(item->Export(bad.c_str(), nullptr), kFilterFailure);
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(g_shown[0], "CORVEL: Test filter: the file cannot be converted");
  EXPECT_TRUE(ReadFile(bad).empty());
  EXPECT_EQ(TemporaryFiles(), before);

  // The folder plus 120 characters is too long for the filter's name block, so the call returns
  // kStatusBadDefinition instead of truncating the name.
  const std::string tooLong = folder + "/" + std::string(120, 'x') + ".txt";
  EXPECT_EQ(item->Export(tooLong.c_str(), nullptr), corvel::kStatusBadDefinition)
      << "a name the filter's block cannot hold is refused, not cut";
}

TEST_F(Filters, ImportFileLeavesACompositeDataFile) {
  const std::string source = folder + "/in.txt";
  vortan_test::WriteFile(source, "one\ntwo");
  const std::string proposed = folder + "/converted.cd";
  char produced[corvel::kFilterNameSize] = {};
  // With the library and argument given directly, no entry lookup happens. `produced` receives the
  // name of the file that was made, which here equals the proposed name.
  EXPECT_EQ(ImportFile(nullptr, source.c_str(), "vortan_test_filter", "import", produced, 0, proposed.c_str()), 0);
  EXPECT_EQ(std::string(produced), proposed);
  // The file holds the item value, type word included, with one text record per input line.
  EXPECT_EQ(ReadFile(proposed), RichValue({"one", "two"}).replace(0, 2, "\x01\x00", 2));

  EXPECT_EQ(ImportFile(nullptr, source.c_str(), "vortan_test_filter", "fail", produced, 0, proposed.c_str()),
            kFilterFailure);
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(g_shown[0], "Test filter: the file cannot be converted");
  // A library that cannot be loaded returns NOTES_ERR_LIBRARY. No filter runs, so no further
  // message is expected.
  EXPECT_EQ(ImportFile(nullptr, source.c_str(), "no_such_filter", "import", produced, 0, proposed.c_str()),
            NOTES_ERR_LIBRARY);
}

TEST_F(Filters, TheChunkImportRunsTheFilterAndLeavesTheItem) {
  auto item = Body({"Kept"});
  // "Everything" covers the whole item. The test owns the chunk and deletes it at the end.
  ZarnoRTChunk *chunk = item->DefineChunk("Everything");
  ASSERT_NE(chunk, nullptr);
  const std::string source = folder + "/import.txt";
  vortan_test::WriteFile(source, "imported");
  const std::string before = TemporaryFiles();
  // The filter runs and its records are appended; its files are gone.
  EXPECT_EQ(chunk->AppendImportFile(source.c_str(), ""), 0);
  EXPECT_EQ(TemporaryFiles(), before);
  char text[256] = {};
  // A " " separator joins the records, so the existing text and the imported text both appear in
  // the result.
  chunk->GetText("", text, sizeof text, 1, " ");
  EXPECT_NE(std::string(text).find("Kept"), std::string::npos) << text;
  EXPECT_NE(std::string(text).find("imported"), std::string::npos) << text;
  // The entry is rewritten to the failing argument. The failure status is returned,
  // secondaryStatus records that nothing was converted, and the temporary files are still removed.
  NotesStandInSetIniText("EDITIMP1", "Text import,0,vortan_test_filter,fail,.TXT,");
  EXPECT_EQ(chunk->AppendImportFile(source.c_str(), ""), kFilterFailure);
  EXPECT_EQ(chunk->secondaryStatus, corvel::kErrorNotConverted);
  EXPECT_EQ(TemporaryFiles(), before);
  delete chunk;
}

TEST_F(Filters, FileHotspotGraphicsGoThroughTheImportFilter) {
  const std::string source = folder + "/picture.txt";
  vortan_test::WriteFile(source, "imported");
  // UseGraphic names the .txt file itself, so the graphic goes through the EDITIMP1 import filter.
  const std::string properties = "AlreadyAttached=Yes UseGraphic=" + source;
  const std::string before = TemporaryFiles();
  {
    // The filter's records are the hotspot's picture; its files are gone.
    generator_test::Harness h(note);
    // The first harness lives only inside this block, so the failing run below starts with a fresh
    // harness.
    ASSERT_EQ(GenerateFileHotspot(source.c_str(), "picture.txt", nullptr, 0, properties.c_str(), h.state.get()), 0);
    EXPECT_EQ(TemporaryFiles(), before);
    std::string all;
    for (const std::string &record : h.Written()) all += record;
    EXPECT_NE(all.find("imported"), std::string::npos);
    const std::vector<uint16_t> written = h.Signatures();
    // Exactly one hotspot end is written, of either kind.
    EXPECT_EQ(std::count(written.begin(), written.end(), CDPOPUPHOTSPOTEND) +
                  std::count(written.begin(), written.end(), CDHOTSPOTEND),
              1);
  }
  NotesStandInSetIniText("EDITIMP1", "Text import,0,vortan_test_filter,fail,.TXT,");
  generator_test::Harness h(note);
  EXPECT_EQ(GenerateFileHotspot(source.c_str(), "picture.txt", nullptr, 0, properties.c_str(), h.state.get()),
            kFilterFailure)
      << "the filter found for the graphic runs, and its failure is returned";
  EXPECT_EQ(h.chunk->secondaryStatus, corvel::kErrorNotConverted);
  EXPECT_EQ(TemporaryFiles(), before);
  const std::vector<uint16_t> written = h.Signatures();
  EXPECT_EQ(std::count(written.begin(), written.end(), CDPOPUPHOTSPOTEND), 0) << "nothing follows the failure";
}

// The output of a picture filter: the leading word, a CDGRAPHIC and a
// CDBITMAPHEADER giving 30 x 40 pixels.
std::string PictureFilterOutput() {
  // Each record's length field equals its full size: 28 and 38. The graphic's byte 24 is set to 1
  // so the test can see it rewritten to the version given in the call.
  std::string out("\x01\x00", 2);
  std::string graphic(28, '\0');
  corvel::WriteU16(graphic.data(), 0, 0x99);
  corvel::WriteU32(graphic.data(), 2, 28);
  graphic[24] = 1;
  std::string bitmap(38, '\0');
  corvel::WriteU16(bitmap.data(), 0, 0x95);
  corvel::WriteU32(bitmap.data(), 2, 38);
  corvel::WriteU16(bitmap.data(), 22, 30);
  corvel::WriteU16(bitmap.data(), 24, 40);
  return out + graphic + bitmap;
}

TEST_F(Filters, PictureFilterOutputKeepsThePictureData) {
  // 20480 bytes fill two data segments exactly; one more byte forces a third, as the segment count
  // checked below shows.
  for (size_t size : {20480u, 20481u}) {
    const std::string picture = vortan_test::PatternBytes(size);
    vortan_test::WriteFile(folder + "/p.jpg", picture);
    vortan_test::WriteFile(folder + "/filter.cd", PictureFilterOutput());
    const std::string made = folder + "/made.cd";
    ASSERT_EQ(GenerateCDFileFromGraphicFile((folder + "/p.jpg").c_str(), (folder + "/filter.cd").c_str(), made.c_str(),
                                            2),
              0);
    const std::string cd = ReadFile(made);
    // After the 2-byte word and the 28-byte graphic, the 28-byte header starts at offset 30, and
    // data segments start at 2 + 28 + 28 = 58.
    ASSERT_GE(cd.size(), 2u + 28 + 28);
    EXPECT_EQ(cd[2 + 24], 2) << "graphic version";
    const char *header = cd.data() + 30;
    EXPECT_EQ(corvel::ReadU16(header, 0), 0x7D);
    EXPECT_EQ(corvel::ReadU16(header, 6), 2);
    // Width 30 and height 40 come from the filter's bitmap header. Offsets 12 and 16 hold the
    // picture's byte count and its segment count.
    EXPECT_EQ(corvel::ReadU16(header, 8), 30);
    EXPECT_EQ(corvel::ReadU16(header, 10), 40);
    EXPECT_EQ(corvel::ReadU32(header, 12), size);
    EXPECT_EQ(corvel::ReadU32(header, 16), size == 20480 ? 2u : 3u);
    std::string data;
    // Each segment has a signature word, a record length at +2 that advances the walk, a data size
    // at +6, and data from +10. Joined together, the data must equal the original picture bytes.
    for (size_t at = 58; at < cd.size();) {
      EXPECT_EQ(corvel::ReadU16(cd.data(), at), 0x7C);
      const uint32_t length = corvel::ReadU32(cd.data(), at + 2);
      data.append(cd, at + 10, corvel::ReadU16(cd.data(), at + 6));
      at += length;
    }
    EXPECT_EQ(data, picture);
  }
  // Filter output of another form is refused and nothing is written.
  vortan_test::WriteFile(folder + "/filter.cd", std::string("\x01\x00\x85\xFF\x08\x00", 6));
  const std::string refused = folder + "/refused.cd";
  EXPECT_EQ(GenerateCDFileFromGraphicFile((folder + "/p.jpg").c_str(), (folder + "/filter.cd").c_str(),
                                          refused.c_str(), 2),
            corvel::kStatusBadDefinition);
  EXPECT_TRUE(ReadFile(refused).empty());
  // A missing picture file is refused with the same status.
  EXPECT_EQ(GenerateCDFileFromGraphicFile((folder + "/none.jpg").c_str(), (folder + "/filter.cd").c_str(),
                                          refused.c_str(), 2),
            corvel::kStatusBadDefinition);
}

}  // namespace
