// labels: links
// sources: output_test_support.cpp
// Real rich-text items with links through the web task's rendering: every
// URL hotspot and URL resource, every doclink and note-link resource (those
// that name an entry of the note's link table get one) and every file
// hotspot of the corpus renders a link to its target, as a browser reads the
// page.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../foundation/corpus_items.h"
#include "../foundation/records_fixture.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/memory_tracker.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "notes_standin.h"
#include "output_test_support.h"

namespace {

using corvel::ReadU16;
using corvel::ReadU32;

// The rendering the web task gives a document it opens for the editor.
constexpr char kWebOpen[] =
    " VortEditor='FCKeditor' HideAttachments='Yes' LocalResourcePrefix='/FCKeditor/editor/' PassthruHTML='All' "
    "CreateRTItem='Yes' StandardFontTags='No' Overwrite='Yes' ForceSave='No' OutputToEvent='Yes' "
    "ImageHandling='In-Place' OutputAllToEvent='Yes' BasePathname='/links.nsf' ";

constexpr uint16_t kResourceURL = 1;
constexpr uint16_t kResourceNoteLink = 2;
constexpr uint32_t kResourceFormula = 0x1;
constexpr uint32_t kResourceInline = 0x2;
constexpr uint16_t kHotspotFile = 4;
constexpr uint16_t kHotspotLink = 11;
constexpr uint32_t kHotspotFormula = 0x10;
constexpr uint32_t kHotspotURL = 0x1000;

// The entry the test's link table holds at an index: words counting up.
std::string TableLink(uint16_t index) {
  std::string link(40, '\0');
  for (size_t i = 0; i < 10; ++i) corvel::WriteU32(link.data(), 4 * i, 0x10000000u * (index + 1) + i);
  return link;
}

std::string Hex(uint32_t word) {
  char text[9];
  std::snprintf(text, sizeof text, "%.8" PRIX32, word);
  return text;
}

// The path a note link renders as: the replica, then the view and the
// document (a zero view as "0"), with the open command.
std::string LinkPath(const std::string &link) {
  const auto word = [&](size_t at) { return ReadU32(link.data(), at); };
  std::string path = "__" + Hex(word(4)) + Hex(word(0)) + ".nsf";
  const bool view = word(8) != 0 || word(12) != 0;
  const bool note = word(24) != 0;
  if (!view && !note) return path + "?OpenDatabase";
  path += "/" + (view ? Hex(word(12)) + Hex(word(8)) + Hex(word(20)) + Hex(word(16)) : std::string("0"));
  if (!note) return path + "?OpenView";
  return path + "/" + Hex(word(28)) + Hex(word(24)) + Hex(word(36)) + Hex(word(32)) + "?OpenDocument";
}

// A target an item's records name, and how a rendered href must show it.
struct Target {
  std::string text;
  bool whole;  // the href is the text itself; else it ends with it
};

// The targets of an item's link records; the highest link-table index they
// name in *tableSize (0: none). A doclink inside a hotspot whose note-link
// resource opened it is that hotspot's link, no target of its own.
std::vector<Target> TargetsOf(const BodyContext &body, size_t *tableSize) {
  std::vector<Target> targets;
  *tableSize = 0;
  bool resourceLink = false;
  const auto tableLink = [&](uint16_t index) {
    *tableSize = std::max<size_t>(*tableSize, index + 1u);
    return TableLink(index);
  };
  for (const CDRecordNode *node = body.firstNode; node != nullptr; node = node->next) {
    const std::string record(node->data, node->length);
    if ((node->signature == CDRESOURCE || node->signature == CDCELLIMAGE) && record.size() >= 26) {
      const uint32_t flags = ReadU32(record.data(), 4);
      const uint16_t type = ReadU16(record.data(), 8);
      const size_t textLength = ReadU16(record.data(), 12);
      const size_t hints = 26 + ReadU16(record.data(), 14) + ReadU16(record.data(), 16);
      if (type == kResourceURL && (flags & kResourceFormula) == 0 && hints + textLength <= record.size()) {
        targets.push_back({std::string(record.c_str() + hints, strnlen(record.data() + hints, textLength)), true});
      } else if (type == kResourceNoteLink && hints + 2 <= record.size()) {
        const std::string link = (flags & kResourceInline) != 0 ? record.substr(hints, 40)
                                                               : tableLink(ReadU16(record.data(), hints));
        targets.push_back({LinkPath(link), false});
        resourceLink = true;
      }
    } else if ((node->signature == CDHOTSPOTBEGIN || node->signature == CDPOPUPHOTSPOTBEGIN) && record.size() >= 12) {
      const uint16_t type = ReadU16(record.data(), 4);
      const uint32_t flags = ReadU32(record.data(), 6);
      const std::string data = record.substr(12, std::min<size_t>(ReadU16(record.data(), 10), record.size() - 12));
      if (type == kHotspotLink && (flags & kHotspotURL) != 0 && (flags & kHotspotFormula) == 0) {
        targets.push_back({data.c_str(), true});
      } else if (type == kHotspotFile) {
        targets.push_back({"/$FILE/" + std::string(data.c_str()), false});
      }
    } else if (node->signature == CDHOTSPOTEND || node->signature == CDPOPUPHOTSPOTEND) {
      resourceLink = false;
    } else if (node->signature == CDDOCLINK && record.size() >= 44 && !resourceLink) {
      targets.push_back({LinkPath(record.substr(4, 40)), false});
    } else if (node->signature == CDLINK && record.size() >= 6 && !resourceLink) {
      targets.push_back({LinkPath(tableLink(ReadU16(record.data(), 4))), false});
    }
  }
  return targets;
}

// The href of every a element, as Python's html.parser reads the page.
std::vector<std::string> Hrefs(const std::string &html) {
  static const char kScript[] = R"PY(
import sys
from html.parser import HTMLParser
class Links(HTMLParser):
    def handle_starttag(self, tag, attrs):
        if tag == "a":
            for k, v in attrs:
                if k == "href" and v is not None:
                    sys.stdout.buffer.write((v + "\n").encode("utf-8"))
Links(convert_charrefs=True).feed(open(sys.argv[1], "rb").read().decode("utf-8", "replace"))
)PY";
  int status = 0;
  std::istringstream lines(output_test::RunPython(kScript, html, &status));
  std::vector<std::string> hrefs;
  for (std::string line; std::getline(lines, line);) hrefs.push_back(line);
  return hrefs;
}

bool Rendered(const Target &target, const std::vector<std::string> &hrefs) {
  for (const std::string &href : hrefs) {
    if (target.whole ? href == target.text
                     : href.size() >= target.text.size() &&
                           href.compare(href.size() - target.text.size(), std::string::npos, target.text) == 0)
      return true;
  }
  return false;
}

class CorpusLinksTest : public record_test::NoteTest {};

TEST_F(CorpusLinksTest, EveryLinkRendersItsTarget) {
  const std::string dir = record_test::CorpusCdDir();
  if (dir.empty()) GTEST_SKIP() << "corpus folder cd/ not found (set VORTAN_CORPUS_DIR); no real items to render";
  size_t checked = 0;
  for (const record_test::CorpusItem &corpusItem : record_test::LoadCorpusItems(dir)) {
    std::string value(2, '\0');
    corvel::WriteU16(value.data(), 0, NOTES_TYPE_COMPOSITE);
    value += corpusItem.records;
    BodyContext body{};
    size_t tableSize = 0;
    std::vector<Target> targets;
    if (corvel::ReadValueRecords(&body, value.data(), value.size(), nullptr, nullptr) == 0)
      targets = TargetsOf(body, &tableSize);
    corvel::FreeRecordList(&body);
    if (targets.empty()) continue;
    SCOPED_TRACE(corpusItem.name);

    NotesHandle note = 0;
    ASSERT_EQ(NotesCreateNote(db, &note), 0);
    ASSERT_EQ(record_test::StoreCorpusItem(corpusItem, note, "Body"), 0);
    if (tableSize > 0) {
      std::string table(2, '\0');
      corvel::WriteU16(table.data(), 0, static_cast<uint16_t>(tableSize));
      for (uint16_t index = 0; index < tableSize; ++index) table += TableLink(index);
      ASSERT_EQ(NotesAppendItem(note, 0, "$Links", 6, 0x0001, table.data(), static_cast<uint32_t>(table.size())), 0);
    }
    LSXLsiSession session;
    auto item = std::make_unique<ZarnoRTItem>(&session);
    ASSERT_EQ(item->ConnectBackend(note, "Body", 0), 0);
    std::unique_ptr<ZarnoRTChunk> chunk(item->DefineChunk("Everything"));
    ASSERT_NE(chunk, nullptr);
    char *text = chunk->GenerateHTML("", "HTML", kWebOpen, sizeof kWebOpen - 1, nullptr, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(chunk->status, 0);
    const std::string html(text);
    ZarnoDeallocate(&session, text);
    const std::vector<std::string> hrefs = Hrefs(html);
    for (const Target &target : targets) {
      std::string all;
      for (const std::string &href : hrefs) all += href + "\n";
      EXPECT_TRUE(Rendered(target, hrefs)) << target.text << " is not among the hrefs\n" << all;
      ++checked;
    }
    chunk.reset();
    item.reset();
    NotesCloseNote(note);
  }
  std::printf("%zu link targets of the corpus rendered\n", checked);
  EXPECT_GT(checked, 0u);
}

}  // namespace
