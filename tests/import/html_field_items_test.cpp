// labels: foundation
// sources: import_fixture.cpp
// An HTML field longer than one item: the platform stores it as several text
// items of one name, cut wherever the bytes fall; the import reads them all,
// in order, as one page.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/cd_records.h"
#include "corvel/html_import.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "import_fixture.h"
#include "lmbcs.h"
#include "notes_standin.h"
#include "scratch_note.h"

namespace {

// Paragraphs of 50 words each, `word(i)` the i-th word, until the page holds
// at least `bytes` bytes.
std::string Page(size_t bytes, const std::string &stem, std::vector<std::string> *words) {
  std::string page;
  while (page.size() < bytes) {
    page += "<p>";
    for (int i = 0; i < 50; ++i) {
      words->push_back(stem + std::to_string(words->size()));
      page += words->back() + " ";
    }
    page += "</p>\n";
  }
  return page;
}

std::vector<std::string> Words(const std::string &text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

class HtmlFieldItems : public ::testing::Test {
 protected:
  // A fresh note whose Body is blank rich text.
  void NewNote() {
    scratch.Renew();
    note = scratch.note();
    ZarnoRTItem blank(&session);
    ASSERT_EQ(blank.CreateBackend(note, "Body", 1), 0);
    ASSERT_EQ(blank.CreateBlankRichTextItem(), 0);
    ASSERT_EQ(blank.Commit(), 0);
  }

  // The LMBCS page as text items of at most `piece` bytes each.
  void PostItems(const std::string &lmbcs, size_t piece) {
    for (size_t at = 0; at < lmbcs.size(); at += piece) {
      const std::string part = lmbcs.substr(at, piece);
      ASSERT_EQ(NotesAppendItem(note, 0, "BodyWeb", 7, NOTES_TYPE_TEXT, part.data(),
                                static_cast<uint32_t>(part.size())),
                0);
    }
  }

  // The rich text's words, read back from every item of the field.
  std::vector<std::string> BodyWords() {
    ZarnoRTItem item(&session);
    if (item.ConnectBackend(note, "Body", 1) != 0) return {};
    BodyContext *body = StoreItemsAndRecords(&item, 0, 0, nullptr, 1, 0, 0, nullptr);
    if (body == nullptr) return {};
    std::string text;
    for (CDRecordNode *n = GetNextCDRecord(body, nullptr); n != nullptr; n = GetNextCDRecord(body, n)) {
      if (n->signature == CDPARAGRAPH) text += '\n';
      if (n->signature != CDTEXT || n->payload == nullptr) continue;
      const auto *payload = static_cast<const corvel::TextPayload *>(n->payload);
      text.append(payload->text, payload->length);
    }
    CleanupBodyContext(&session, body);
    delete body;
    return Words(vortan_test::Utf8(text));
  }

  vortan_test::ScratchNote scratch;
  LSXLsiSession session;
  NotesHandle note = 0;
};

TEST_F(HtmlFieldItems, EveryItemOfTheFieldIsImportedInOrder) {
  const struct {
    const char *name;
    size_t bytes;      // the page's size at least
    const char *stem;  // of its words
    size_t piece;      // the largest item
  } kCases[] = {
      {"a 62,530-byte page in items of 60,000 and 2,530 bytes", 62530, "w", 60000},
      {"one item past the session's text area", 65400, "w", 65500},
      {"three items", 150000, "w", 60000},
      // Cyrillic letters take two or three bytes: the cuts fall inside them.
      {"Cyrillic words cut between items", 100000, "\xd0\xb6\xd0\xb8\xd0\xb2", 30001},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    NewNote();
    std::vector<std::string> words;
    const std::string lmbcs = vortan_test::Lmbcs(Page(c.bytes, c.stem, &words));
    ASSERT_FALSE(lmbcs.empty());
    PostItems(lmbcs, c.piece);
    ZarnoRTItem item(&session);
    ASSERT_EQ(item.ConnectBackend(note, "Body", 1), 0);
    ASSERT_EQ(item.ConvertFromHTMLBackend(nullptr, "BodyWeb", "", 0, nullptr, 0), 0);
    ASSERT_EQ(item.Commit(), 0);
    const std::vector<std::string> read = BodyWords();
    EXPECT_EQ(read.size(), words.size());
    EXPECT_TRUE(read == words) << "first difference at word "
                               << (std::mismatch(read.begin(), read.end(), words.begin(), words.end()).first -
                                   read.begin());
  }
}

}  // namespace
