// labels: mime generate
// The reads a MIME message in a file makes of an attachment: its bytes are
// read once, whatever their size. This program counts the reads by standing
// in front of the platform's NotesReadFileData.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "../chunk/chunk_fixture.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "test_env.h"

namespace {

std::atomic<int> fileReads{0};

}  // namespace

// Counts each read of an attachment's bytes and passes it on.
extern "C" NotesStatus NotesReadFileData(NotesHandle note, NotesBlockRef item, const void *key, uint32_t flags,
                                         NotesFileDataCallback callback, void *context) {
  using Read = NotesStatus (*)(NotesHandle, NotesBlockRef, const void *, uint32_t, NotesFileDataCallback, void *);
  static const Read platform = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "NotesReadFileData"));
  ++fileReads;
  return platform(note, item, key, flags, callback, context);
}

namespace {

using engine_test::Bytes;

class MimeAttachmentReads : public chunk_test::ChunkOnNote {};

Bytes FileHotspot(const std::string &name) {
  Bytes hotspot = engine_test::HotspotBegin(4, 0, CDHOTSPOTBEGIN);
  hotspot.resize(corvel::CDHotspotBeginLayout::kData + name.size() + 2, 0);
  corvel::WriteU16(hotspot.data(), 2, static_cast<uint16_t>(hotspot.size()));
  corvel::WriteU16(hotspot.data(), corvel::CDHotspotBeginLayout::kDataLength, static_cast<uint16_t>(name.size() + 1));
  std::memcpy(hotspot.data() + corvel::CDHotspotBeginLayout::kData, name.c_str(), name.size());
  return hotspot;
}

// An attachment of 3 MB (base64 text of about 4 MB, past the sizes a
// growing buffer would try first) is read once into the file form, and its
// base64 text is all there; an empty one gives an empty part.
TEST_F(MimeAttachmentReads, AnAttachmentIsReadOnceWhateverItsSize) {
  const std::string folder = vortan_test::MakeTempFolder("mimereads");
  std::string large;
  for (int i = 0; i < 3 * 1024 * 1024; ++i) large += static_cast<char>((i * 7 + i / 251) % 256);
  const struct {
    const char *name;
    std::string bytes;
  } cases[] = {{"large.bin", large}, {"empty.bin", ""}};
  int number = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(vortan_test::WriteFile(folder + "/" + c.name, c.bytes));
    ASSERT_EQ(NotesAttachFile(note_, "$FILE", 5, (folder + "/" + c.name).c_str(), c.name, 0), 0);
    std::unique_ptr<ZarnoRTItem> item;
    ASSERT_TRUE(ConnectField(&item, "F" + std::to_string(++number),
                             {engine_test::Definition(1), engine_test::Reference(1), engine_test::Text("see"),
                              FileHotspot(c.name), engine_test::HotspotEnd()}));
    const std::string path = folder + "/" + c.name + ".eml";
    fileReads = 0;
    item->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    ASSERT_EQ(item->lastStatus, 0);
    EXPECT_EQ(fileReads.load(), 1);
    const std::string message = vortan_test::ReadFile(path);
    const size_t characters = (c.bytes.size() + 2) / 3 * 4;
    const size_t lines = (characters + 75) / 76;
    const size_t headers = message.find("filename=\"" + std::string(c.name) + "\"");
    ASSERT_NE(headers, std::string::npos);
    const size_t body = message.find("\r\n\r\n", headers) + 4;
    EXPECT_EQ(message.find("--=_mixed", body), body + characters + 2 * lines);
  }
}

}  // namespace
