// labels: pictures generate
// sources: output_test_support.cpp
// The pictures of the real items: every item of the corpus that holds
// pictures renders, under each image handling, one img element per picture
// at the size its records store, with its alternate text; on disk each
// picture is a file that holds it at that size, and a browser loads them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "../foundation/corpus_items.h"
#include "../foundation/records_fixture.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/memory_tracker.h"
#include "corvel/pictures.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "notes_standin.h"
#include "output_test_support.h"
#include "test_env.h"

namespace {

// What the records store of one picture.
struct StoredPicture {
  std::string size;  // "WxH" displayed, in pixels; "100x100" (the output's default) when nothing tells
  std::string own;   // "WxH" of the picture's pixels (its image or bitmap header)
  std::string alt;   // UTF-8, "<none>" when there is no alternate text
  bool data;         // the item holds its data (image or bitmap segments), so it can become a file
  bool described;    // an image or bitmap header, a storage link or a resource names the picture
};

constexpr uint16_t kLayoutEnd = 0xB9;
constexpr int kTwipsPerPixel = 15;

std::string Size(unsigned width, unsigned height) { return std::to_string(width) + "x" + std::to_string(height); }

// The pictures of an item's records, in order: each graphic record outside
// a layout region (the output leaves layout regions out), up to the next
// graphic, text, paragraph or end record: the displayed size of a resized
// graphic, else its pixel size; its alternate text.
std::vector<StoredPicture> StoredPictures(const std::string &records) {
  std::string value(2, '\0');
  corvel::WriteU16(value.data(), 0, NOTES_TYPE_COMPOSITE);
  value += records;
  BodyContext body{};
  std::vector<StoredPicture> pictures;
  if (corvel::ReadValueRecords(&body, value.data(), value.size(), nullptr, nullptr) != 0) return pictures;
  bool inLayout = false;
  for (const CDRecordNode *node = body.firstNode; node != nullptr; node = node->next) {
    if (node->signature == CDLAYOUT || inLayout) {
      inLayout = node->signature != kLayoutEnd;
      continue;
    }
    if (node->signature != CDGRAPHIC || node->length < 26) continue;
    unsigned width = 0;
    unsigned height = 0;
    StoredPicture picture{"", "", "<none>", false, false};
    for (const CDRecordNode *next = node->next; next != nullptr && next->signature != CDGRAPHIC &&
                                                next->signature != CDTEXT && next->signature != CDEND &&
                                                next->signature != CDPARAGRAPH;
         next = next->next) {
      if (next->signature == CDIMAGEHEADER && width == 0) {
        width = corvel::ReadU16(next->data, 8);
        height = corvel::ReadU16(next->data, 10);
      }
      if (next->signature == CDBITMAPHEADER && width == 0) {
        width = corvel::ReadU16(next->data, 22);
        height = corvel::ReadU16(next->data, 24);
      }
      if (next->signature == CDIMAGESEGMENT || next->signature == CDBITMAPSEGMENT) picture.data = true;
      if (next->signature == CDIMAGEHEADER || next->signature == CDBITMAPHEADER || next->signature == CDSTORAGELINK ||
          next->signature == CDRESOURCE)
        picture.described = true;
      if (next->signature == CDALTTEXT && next->length >= 12) {
        const size_t length = std::min<size_t>(corvel::ReadU16(next->data, 4), next->length - 12);
        picture.alt = output_test::Utf8(std::string(next->data + 12, length));
      }
    }
    picture.own = Size(width, height);
    if (corvel::ReadU16(node->data, 22) != 0 && corvel::ReadU16(node->data, 6) != 0) {
      const int divisor = (node->data[25] & 1) != 0 ? 1 : kTwipsPerPixel;
      width = corvel::ReadU16(node->data, 6) / divisor;
      height = corvel::ReadU16(node->data, 8) / divisor;
    }
    picture.size = width != 0 && height != 0 ? Size(width, height) : "100x100";
    pictures.push_back(picture);
  }
  corvel::FreeRecordList(&body);
  return pictures;
}

// What the output wrote for one img element.
struct RenderedPicture {
  std::string src;
  std::string size;  // "WxH" from its width and height
  std::string alt;
};

std::string Attribute(const std::string &element, const char *name) {
  const std::string key = std::string(" ") + name + "=\"";
  const size_t at = element.find(key);
  if (at == std::string::npos) return "<none>";
  const size_t start = at + key.size();
  return element.substr(start, element.find('"', start) - start);
}

std::vector<RenderedPicture> RenderedPictures(const std::string &html) {
  std::vector<RenderedPicture> pictures;
  for (size_t at = html.find("<img "); at != std::string::npos; at = html.find("<img ", at + 1)) {
    const std::string element = html.substr(at, html.find('>', at) - at);
    pictures.push_back({Attribute(element, "src"), Attribute(element, "width") + "x" + Attribute(element, "height"),
                        Attribute(element, "alt")});
  }
  return pictures;
}

class CorpusPicturesTest : public record_test::NoteTest {
 protected:
  // The corpus items that hold pictures, each stored in a note of its own.
  struct Item {
    std::string name;
    std::vector<StoredPicture> pictures;
    NotesHandle note = 0;
  };
  std::vector<Item> Items() {
    std::vector<Item> items;
    const std::string dir = record_test::CorpusCdDir();
    if (dir.empty()) return items;
    for (const record_test::CorpusItem &corpus : record_test::LoadCorpusItems(dir)) {
      Item item{corpus.name, StoredPictures(corpus.records), 0};
      if (item.pictures.empty()) continue;
      EXPECT_EQ(NotesCreateNote(db, &item.note), 0);
      EXPECT_EQ(record_test::StoreCorpusItem(corpus, item.note, "Body"), 0);
      items.push_back(item);
    }
    return items;
  }
  std::string Render(NotesHandle note, const std::string &options, ZarnoStatus *status) {
    auto item = std::make_unique<ZarnoRTItem>(&session);
    if (item->ConnectBackend(note, "Body", 0) != 0) return "<not connected>";
    item->databaseHandle = db;
    std::unique_ptr<ZarnoRTChunk> chunk(item->DefineChunk("Everything"));
    if (chunk == nullptr) return "<no chunk>";
    char *text = chunk->GenerateHTML("", "HTML", options.c_str(), 0, nullptr, nullptr);
    *status = chunk->status;
    const std::string html = text != nullptr ? text : "";
    if (text != nullptr) ZarnoDeallocate(&session, text);
    item->databaseHandle = 0;
    return html;
  }

  LSXLsiSession session;
};

// The pixel size a picture file's header gives, "?" for none.
std::string FileSize(const std::string &path) {
  const std::string bytes = vortan_test::ReadFile(path);
  uint16_t width = 0;
  uint16_t height = 0;
  if (!corvel::PictureSizeOf(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &width, &height))
    return "?";
  return Size(width, height);
}

// Every picture renders under every image handling, the rendering never
// given up: in place each one at its stored size with its alternate text;
// on disk each one whose data the item holds, as a file of its pixel size
// (the others are left out); as image resources each one the records
// describe. A browser loads the pictures written to disk at those sizes.
TEST_F(CorpusPicturesTest, EveryPictureRendersAtItsStoredSizeUnderEveryImageHandling) {
  const std::vector<Item> items = Items();
  if (items.empty()) GTEST_SKIP() << "corpus folder cd/ not found (set VORTAN_CORPUS_DIR); no real pictures";
  const std::string root = vortan_test::DataDir() + "/corpus-pictures";
  std::string body;
  std::vector<std::string> inBrowser;  // "complete:natural:shown" the browser must report, in order
  for (const char *handling : {"In-Place", "Disk", "Resources"}) {
    for (size_t index = 0; index < items.size(); ++index) {
      const Item &item = items[index];
      SCOPED_TRACE(std::string(handling) + " " + item.name);
      const std::string leaf = std::string(handling) + "-" + std::to_string(index);
      const std::string options = std::string("ImageHandling=") + handling + " ImageDirectory=corpus-pictures/" +
                                  leaf + " ImageURLDirectory=" + leaf;
      ZarnoStatus status = 1;
      const std::string html = Render(item.note, options, &status);
      EXPECT_EQ(status, 0);
      std::vector<StoredPicture> expected;
      for (const StoredPicture &picture : item.pictures) {
        const bool shown = std::string(handling) == "In-Place" ||
                           (std::string(handling) == "Disk" ? picture.data : picture.described);
        if (shown) expected.push_back(picture);
      }
      const std::vector<RenderedPicture> rendered = RenderedPictures(html);
      ASSERT_EQ(rendered.size(), expected.size()) << html;
      for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i + 1));
        EXPECT_EQ(rendered[i].size, expected[i].size);
        EXPECT_EQ(rendered[i].alt, expected[i].alt);
        EXPECT_NE(rendered[i].src, "<none>");
        if (std::string(handling) == "Disk") {
          ASSERT_EQ(rendered[i].src.rfind(leaf + "/", 0), 0u) << rendered[i].src;
          EXPECT_EQ(FileSize(root + "/" + rendered[i].src), expected[i].own) << rendered[i].src;
          inBrowser.push_back("true:" + expected[i].own + ":" + expected[i].size);
        }
      }
      if (std::string(handling) == "Disk") body += html;
    }
  }
  ASSERT_FALSE(inBrowser.empty());
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
  std::string wanted;
  for (const std::string &picture : inBrowser) wanted += (wanted.empty() ? "" : ",") + picture;
  EXPECT_EQ(output_test::ChromiumPictures(root, body), wanted);
}

}  // namespace
