// labels: chunk engine
//
// Surveys of the instances of a chunk's last clause: for each instance what
// the instance's own look-up answers, and the instances that exist.
#include "chunk/instance_survey.h"

#include <gtest/gtest.h>
#include <notes_standin.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../foundation/corpus_items.h"
#include "chunk_fixture.h"

namespace {

using namespace engine_test;

class InstanceSurvey : public chunk_test::ChunkOnNote {
 protected:
  // The page imported into "Body" of a fresh note, and a chunk of all of it;
  // a view "Wiki" lists a page "Home".
  ZarnoRTChunk *Page(const std::string &html) {
    TearDown();
    SetUp();
    NotesHandle page = 0;
    EXPECT_EQ(NotesCreateNote(db_, &page), 0);
    NotesSetTextItem(page, "Form", "Page", 0xFFFF);
    NotesSetTextItem(page, "Subject", "Home", 0xFFFF);
    EXPECT_EQ(NotesUpdateNote(page, 0), 0);
    NotesCloseNote(page);
    MakeView(db_, "Wiki", "SELECT Form = \"Page\"", "Subject");
    ZarnoRTChunk *chunk = Connect({Paragraph(), Text("")}, "Everything");
    EXPECT_EQ(chunk->AppendHTML("Inline", html.c_str(), ""), 0);
    EXPECT_EQ(item_->Commit(), 0);
    return Define("Everything");
  }
};

// What the survey gives for each instance of a definition, and what each
// instance's own look-up gives.
struct Answers {
  std::map<uint16_t, std::string> classes, titles, texts;
};

Answers Surveyed(ZarnoRTChunk *parent, const std::string &definition) {
  Answers answers;
  std::unique_ptr<ZarnoRTChunk> sub(parent->DefineSubChunk((definition + " 1").c_str()));
  EXPECT_NE(sub, nullptr);
  if (sub == nullptr) return answers;
  EXPECT_TRUE(corvel::SurveyServes(sub.get()));
  for (auto [attribute, into] : {std::pair{"Class", &answers.classes}, std::pair{"Title", &answers.titles}}) {
    corvel::SurveyHTMLValues(sub.get(), attribute, 1, [into = into](uint16_t instance, const char *value) {
      (*into)[instance] = value;
      return true;
    });
  }
  corvel::SurveyPropertyTexts(sub.get(), "Text", 1024, 1, [&](uint16_t instance, const char *text, uint16_t length) {
    answers.texts[instance] = std::string(text, length);
    return true;
  });
  return answers;
}

Answers LookedUp(ZarnoRTChunk *parent, const std::string &definition, uint16_t limit) {
  Answers answers;
  for (uint16_t k = 1; k <= limit; ++k) {
    std::unique_ptr<ZarnoRTChunk> sub(parent->DefineSubChunk((definition + " " + std::to_string(k)).c_str()));
    if (sub == nullptr || sub->Exists() == 0) break;
    answers.classes[k] = sub->GetHTMLValue("Class", nullptr);
    answers.titles[k] = sub->GetHTMLValue("Title", nullptr);
    char text[1025] = {};
    const uint16_t length = sub->GetPropertyText("Text", text, 1024);
    answers.texts[k] = std::string(text, length);
  }
  return answers;
}

const char *const kSurveyed[] = {"Hyperlink", "ActionHotspot", "Text starts '(('", "Text", "Table", "Paragraph"};

// The first `limit` instances: the survey answers for each what its own
// look-up answers, and reaches the same instances.
void ExpectSameAnswers(ZarnoRTChunk *parent, const std::string &definition, uint16_t limit) {
  SCOPED_TRACE(definition);
  Answers surveyed = Surveyed(parent, definition);
  const Answers looked = LookedUp(parent, definition, limit);
  for (auto *answers : {&surveyed.classes, &surveyed.titles, &surveyed.texts}) {
    answers->erase(answers->upper_bound(limit), answers->end());
  }
  EXPECT_EQ(surveyed.classes, looked.classes);
  EXPECT_EQ(surveyed.titles, looked.titles);
  EXPECT_EQ(surveyed.texts, looked.texts);
}

// Hotspots with their HTML attributes after the text or before it, one
// inside another without brackets, one that never ends; texts that open a
// wiki link, one longer than a look-up takes, one in a cell.
std::vector<Bytes> SurveyedRecords() {
  auto attributes = [](const std::string &cls, const std::string &title) {
    return IdNameRecord(CDIDNAME, {"", cls, "", title});
  };
  const uint32_t formula = 0x10;
  return {Definition(1),
          Reference(1),
          Text("((first)) and "),
          HotspotBegin(11, 0x1000),
          Text("plain"),
          HotspotEnd(),
          HotspotBegin(11),
          attributes("WikiLink", "Home"),
          Text("Home"),
          HotspotEnd(),
          HotspotBegin(2, formula),
          Text("compose"),
          attributes("WikiLinkHelp", "Page"),
          HotspotEnd(),
          HotspotBegin(11),
          Text("outer"),
          HotspotBegin(11),
          attributes("Inner", ""),
          Text("inner"),
          HotspotEnd(),
          attributes("Outer", "o"),
          HotspotEnd(),
          Paragraph(),
          Text("((" + std::string(1500, 'x') + "))"),
          TableBegin(),
          Cell(0, 0),
          Text("((in a cell"),
          HotspotBegin(11),
          attributes("WikiLinkhttp", "c"),
          Text("cell link"),
          HotspotEnd(),
          TableEnd(),
          Paragraph(),
          Text("((last))"),
          HotspotBegin(2, formula),
          attributes("WikiLink", "never ends"),
          Text("((open hotspot")};
}

TEST_F(InstanceSurvey, SurveysAnswerWhatEachInstanceAnswers) {
  ZarnoRTChunk *parent = Connect(SurveyedRecords(), "Everything");
  for (const char *definition : kSurveyed) ExpectSameAnswers(parent, definition, 400);

  // A page as a browser saves it, before and after a wiki run.
  parent = Page(
      "<p>See ((Home)) and ((Missing|shown)) or <a class=\"x\" title=\"t\" href=\"http://a/\">a</a>"
      " ((Help:Other)) ((open</p><table><tr><td><a href=\"http://b/\">((b))</a></td></tr></table>");
  for (const char *definition : kSurveyed) ExpectSameAnswers(parent, definition, 400);
  ASSERT_EQ(parent->WikiMatching("", path_.c_str(), "Wiki", "Subject", nullptr, ""), 0);
  for (const char *definition : kSurveyed) ExpectSameAnswers(parent, definition, 400);
}

TEST_F(InstanceSurvey, SurveysOfRealItems) {
  const std::vector<chunk_test::CorpusValueItem> corpus = chunk_test::CorpusValues();
  if (corpus.empty()) GTEST_SKIP() << "corpus folder cd/ not found; skipping the surveys of real items";
  size_t checked = 0;
  for (const auto &[name, value] : corpus) {
    SCOPED_TRACE(name);
    // Each item a field of its own in the one note.
    chunks_.clear();
    ASSERT_TRUE(ConnectField(&item_, "Item" + std::to_string(checked), value));
    ZarnoRTChunk *parent = Define("Everything");
    ASSERT_NE(parent, nullptr);
    for (const char *definition : {"Hyperlink", "ActionHotspot", "Table", "Paragraph"}) {
      ExpectSameAnswers(parent, definition, 40);
    }
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

// For a Contains clause after any clauses, the instances one walk reaches are
// those that exist.
TEST_F(InstanceSurvey, TheInstancesReachedAreThoseThatExist) {
  std::vector<Bytes> records = SurveyedRecords();
  chunk_test::Add(&records, chunk_test::NamedTable("Second", "two"));
  Connect(records, "Everything");
  for (const char *definition : {"Hyperlink", "Text", "Table", "Table 1; Row 1; Column", "Table 2; Text",
                                 "Paragraph 2; Hyperlink", "Hotspot 4; Hyperlink"}) {
    SCOPED_TRACE(definition);
    ZarnoRTChunk *chunk = Define((std::string(definition) + " 1").c_str());
    std::vector<uint32_t> reached;
    ASSERT_EQ(corvel::ReachedInstances(chunk, &reached), 0);
    for (uint16_t k = 0; k < 12; ++k) {
      SCOPED_TRACE(k);
      ZarnoRTChunk *one = Define((std::string(definition) + " " + std::to_string(k)).c_str());
      const bool exists = one->Exists() != 0;
      EXPECT_EQ(k < reached.size() && reached[k] != 0, exists);
      if (exists) {
        EXPECT_EQ(reached[k], session_.data->firstRecordNumber);
      }
    }
  }
}

}  // namespace
