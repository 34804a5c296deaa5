// labels: chunk
//
// Real forms with fields: the field groups (begin and end records, field,
// field flags, format and control records, their HTML attributes and
// events) come through font and text changes around them byte for byte and
// in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../foundation/corpus_items.h"
#include "chunk_fixture.h"

namespace {

class FieldGroups : public chunk_test::ChunkOnNote {};

bool FieldSignature(uint16_t signature) {
  return signature == CDFIELD || signature == CDFIELDFLAGS || signature == CDFIELDFORMAT ||
         signature == CDFIELDCONTROL;
}

// The records of every field group, in order.
std::vector<std::string> GroupsOf(const std::vector<std::string> &values) {
  std::vector<std::string> groups;
  int depth = 0;
  for (const std::string &value : values) {
    size_t at = 2;
    while (at < value.size()) {
      corvel::CDRecordHeader header;
      if (!corvel::ReadCDHeader(value.data() + at, value.size() - at, &header) || header.length == 0) break;
      const std::string record = value.substr(at, header.length);
      const uint16_t signature = header.signature;
      const uint16_t bracketed = record.size() >= 6 ? corvel::ReadU16(record.data(), 4) : 0;
      if (signature == CDBEGIN && FieldSignature(bracketed)) ++depth;
      if (depth > 0 || FieldSignature(signature) || signature == CDEVENT || signature == CDACTIONTEXT) {
        groups.push_back(record);
      }
      if (signature == CDEND && FieldSignature(bracketed) && depth > 0) --depth;
      at += corvel::PaddedRecordLength(header.length);
    }
  }
  return groups;
}

TEST_F(FieldGroups, SurviveFontAndTextChanges) {
  const std::vector<record_test::CorpusItem> forms = chunk_test::FieldForms();
  if (forms.empty()) GTEST_SKIP() << "corpus folder cd/ not found; skipping the real forms";
  size_t checked = 0;
  for (const record_test::CorpusItem &corpus : forms) {
    SCOPED_TRACE(corpus.name);
    TearDown();
    SetUp();
    const std::string value = chunk_test::CorpusValue(corpus.records);
    ZarnoRTChunk *everything = Connect(value, "Everything");
    const std::vector<std::string> before = GroupsOf(Body());
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(everything->ChangeFont("Bold", nullptr, 0), 0);
    EXPECT_EQ(GroupsOf(Body()), before) << "after ChangeFont";
    ZarnoRTChunk *paragraph = Define("Paragraph 1");
    EXPECT_EQ(paragraph->SetPropertyText("Text", "Changed text", 0), 1);
    EXPECT_EQ(GroupsOf(Body()), before) << "after SetPropertyText";
    ++checked;
  }
  EXPECT_GE(checked, 3u);
}

}  // namespace
