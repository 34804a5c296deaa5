// Real rich-text items through the chunk engine: one action per item of the
// corpus, a font change on "Everything" and a new text for "Text 1", must
// leave records that walk to their last byte and the text outside the chunk
// as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../foundation/corpus_items.h"
#include "../foundation/records_fixture.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_tables.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "engine_records.h"
#include "notes_standin.h"
#include "test_env.h"

namespace {

// The text of the item's values: the text records' texts as they stand
// (the record writer may add a paragraph before a table, so paragraphs are
// not counted). Empty with *damage set when a value's records do not end
// exactly at its last byte.
std::string ValuesText(const std::vector<std::string> &values, std::string *damage) {
  std::string text;
  for (size_t v = 0; v < values.size(); ++v) {
    const std::string &value = values[v];
    if (value.size() < 2 || corvel::ReadU16(value.data(), 0) != NOTES_TYPE_COMPOSITE) {
      *damage = "value " + std::to_string(v) + " is no rich text";
      return "";
    }
    size_t at = 2;
    while (at < value.size()) {
      corvel::CDRecordHeader header;
      if (!corvel::ReadCDHeader(value.data() + at, value.size() - at, &header) || header.length < header.size ||
          header.length > value.size() - at) {
        *damage = "value " + std::to_string(v) + " breaks at byte " + std::to_string(at) + " of " +
                  std::to_string(value.size());
        return "";
      }
      if ((header.signature == CDTEXT || header.signature == CDRTLTEXT) && header.length > 8) {
        text.append(value, at + 8, header.length - 8);
      }
      at += header.length + (header.length & 1);
    }
    if (at != value.size()) {
      *damage = "value " + std::to_string(v) + " ends inside a record's pad byte";
      return "";
    }
  }
  return text;
}

// A database of its own for each test.
class CorpusChunkTest : public record_test::NoteTest {};

// The text after a new text for the chunk: `before` with the chunk's text,
// found where the new text stands, in its place. "" when no such place is.
bool ReplacedInPlace(const std::string &before, const std::string &chunkText, const std::string &newText,
                     const std::string &after) {
  for (size_t at = after.find(newText); at != std::string::npos; at = after.find(newText, at + 1)) {
    if (before.compare(at, chunkText.size(), chunkText) == 0 &&
        after == before.substr(0, at) + newText + before.substr(std::min(before.size(), at + chunkText.size()))) {
      return true;
    }
  }
  return false;
}

TEST_F(CorpusChunkTest, OneActionPerItemKeepsTheRestOfTheItem) {
  const std::string dir = record_test::CorpusCdDir();
  if (dir.empty()) GTEST_SKIP() << "corpus folder cd/ not found (set VORTAN_CORPUS_DIR); no real items to edit";
  const std::vector<record_test::CorpusItem> items = record_test::LoadCorpusItems(dir);
  ASSERT_FALSE(items.empty());
  const std::string newText = "Replaced text";
  size_t replaced = 0;
  for (const record_test::CorpusItem &corpusItem : items) {
    for (const std::string definition : {"Everything", "Text 1"}) {
      SCOPED_TRACE(corpusItem.name + ", " + definition);
      NotesHandle note = 0;
      ASSERT_EQ(NotesCreateNote(db, &note), 0);
      ASSERT_EQ(record_test::StoreCorpusItem(corpusItem, note, "Body"), 0);
      std::string damage;
      const std::string before = ValuesText(engine_test::ValuesOf(note, "Body"), &damage);
      ASSERT_EQ(damage, "");

      LSXLsiSession session;
      auto item = std::make_unique<ZarnoRTItem>(&session);
      ASSERT_EQ(item->ConnectBackend(note, "Body", 0), 0);
      std::unique_ptr<ZarnoRTChunk> chunk(item->DefineChunk(definition.c_str()));
      ASSERT_NE(chunk, nullptr);
      session.data->firstRecordNumber = 0;
      chunk->AlterRichText(kActionRecordPositions, kPropertyExists, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      const bool exists = session.data->firstRecordNumber != 0;
      std::vector<char> buffer(1 << 20);
      chunk->GetText(nullptr, buffer.data(), static_cast<uint32_t>(buffer.size()), 1, "");
      const std::string chunkText = buffer.data();
      if (definition == "Everything") {
        EXPECT_EQ(chunk->ChangeFont("+Bold", nullptr, 0), 0);
      } else {
        chunk->AlterRichText(kActionTextWrite, kPropertyText, static_cast<uint16_t>(newText.size()), 0, 0,
                             newText.c_str(), nullptr, nullptr, nullptr);
        EXPECT_EQ(chunk->status, 0);
      }
      chunk.reset();
      item.reset();
      const std::string after = ValuesText(engine_test::ValuesOf(note, "Body"), &damage);
      NotesCloseNote(note);

      EXPECT_EQ(damage, "");
      if (definition == "Everything" || !exists) {
        EXPECT_TRUE(after == before) << "the text changed";
      } else {
        EXPECT_TRUE(ReplacedInPlace(before, chunkText, newText, after)) << "the text outside \"Text 1\" changed";
        ++replaced;
      }
    }
  }
  // Most items have text to replace; the rest (font tables) have none.
  EXPECT_GT(replaced, items.size() / 2);
  std::printf("%zu items; \"Text 1\" replaced in %zu\n", items.size(), replaced);
}

}  // namespace
