// labels: records
// Real rich-text items read into record lists and written back byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "corpus_items.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"

namespace {

// Sink for WriteRecordValues: copies each written value, at its given length, into the
// std::vector<std::string> passed as context, and reports status 0.
ZarnoStatus Collect(const char *value, size_t length, void *context) {
  static_cast<std::vector<std::string> *>(context)->emplace_back(value, length);
  return 0;
}

TEST(BodyCorpus, EveryItemReadsAndWritesBackByteExact) {
  const std::string dir = record_test::CorpusCdDir();
  // With no corpus folder found the test is skipped rather than failed, so the suite still runs
  // without the real items.
  if (dir.empty()) GTEST_SKIP() << "corpus folder cd/ not found (set VORTAN_CORPUS_DIR); skipping the real-item round trip";
  const std::vector<record_test::CorpusItem> items = record_test::LoadCorpusItems(dir);
  ASSERT_FALSE(items.empty()) << dir;

  size_t totalRecords = 0;
  size_t rolledOver = 0;
  std::vector<char> buffer(corvel::kItemValueLimit);
  for (const record_test::CorpusItem &item : items) {
    SCOPED_TRACE(item.name);
    // Each item's records are placed behind a 2-byte word set to 1, so a value that fits the limit
    // can be compared whole with what WriteRecordValues gives back.
    std::string value(2, '\0');
    corvel::WriteU16(value.data(), 0, 1);
    value += item.records;

    BodyContext body;
    BodyItemSegment segment;
    size_t errorOffset = 0;
    ASSERT_EQ(corvel::ReadValueRecords(&body, value.data(), value.size(), &segment, &errorOffset), 0)
        << "damaged at offset " << errorOffset;
    size_t count = 0;
    for (CDRecordNode *n = GetNextCDRecord(&body, nullptr); n != nullptr; n = GetNextCDRecord(&body, n)) ++count;
    EXPECT_GT(count, 0u);
    // The segment filled by ReadValueRecords ends at the record number equal to the count of nodes
    // in the list.
    EXPECT_EQ(segment.lastRecordNumber, count);
    totalRecords += count;

    std::vector<std::string> values;
    EXPECT_EQ(corvel::WriteRecordValues(&body, buffer.data(), buffer.size(), 0, Collect, &values, nullptr, nullptr), 0);
    corvel::FreeRecordList(&body);

    std::string joined;
    for (const std::string &written : values) {
      EXPECT_LE(written.size(), corvel::kItemValueLimit);
      EXPECT_EQ(corvel::ReadU16(written.data(), 0), 1);
      // Every written value repeats the leading word 1; joining the values with those 2 bytes
      // dropped must rebuild the item's records exactly.
      joined += written.substr(2);
    }
    EXPECT_EQ(joined, item.records) << "records written back differ";
    // A value within the limit must come back as one identical value; a larger one must be split
    // over several, counted in rolledOver.
    if (value.size() <= corvel::kItemValueLimit) {
      ASSERT_EQ(values.size(), 1u);
      EXPECT_EQ(values[0], value);
    } else {
      EXPECT_GT(values.size(), 1u);
      ++rolledOver;
    }
  }
  std::printf("%zu corpus items, %zu records, %zu written as several values\n", items.size(), totalRecords,
              rolledOver);
}

}  // namespace
