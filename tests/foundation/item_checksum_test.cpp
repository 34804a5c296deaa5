// labels: foundation
// Checksum text of the items of one name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corvel/item_checksum.h"
#include "item_fixture.h"
#include "records_fixture.h"
#include "test_env.h"

namespace {

using vortan_test::ItemOnNote;

// The stored value of an appended item is its type word followed by the data.
uint32_t StoredLength(NotesHandle note, const char *name) {
  // The length written back covers the whole stored value, including its leading type word.
  NotesBlockRef item = {0, 0}, value = {0, 0};
  uint16_t type = 0;
  uint32_t length = 0;
  EXPECT_EQ(NotesFindItem(note, name, static_cast<uint16_t>(std::strlen(name)), &item, &type, &value, &length), 0);
  return length;
}

void Append(NotesHandle note, const char *name, const std::string &data) {
  ASSERT_EQ(NotesAppendItem(note, 0, name, static_cast<uint16_t>(std::strlen(name)), NOTES_TYPE_TEXT, data.data(),
                            static_cast<uint32_t>(data.size())),
            0);
}

TEST(ItemChecksum, SizeCoversEveryItemOfTheName) {
  ItemOnNote fixture("checksum");
  // 123,456 bytes in all, stored in three items.
  Append(fixture.note, "Body", std::string(60000, 'a'));
  // perItem is the stored length beyond the data, the per-item overhead. It is taken off the third
  // item so the three stored values add up to exactly 123,456 bytes.
  const uint32_t perItem = StoredLength(fixture.note, "Body") - 60000;
  Append(fixture.note, "Body", std::string(60000, 'b'));
  Append(fixture.note, "Body", std::string(123456 - 120000 - 3 * perItem, 'c'));
  Append(fixture.note, "Other", "zz");
  char buffer[16];
  ASSERT_EQ(corvel::CalculateCRC(fixture.note, "Body", buffer, 4, 0), 0);
  // A size width of 4 keeps the low digits of 123456, giving "3456". A width of 7 pads with zeros,
  // giving "0123456".
  EXPECT_STREQ(buffer, "3456");
  ASSERT_EQ(corvel::CalculateCRC(fixture.note, "Body", buffer, 7, 0), 0);
  EXPECT_STREQ(buffer, "0123456");
}

TEST(ItemChecksum, SumsOfEveryItemAndWeightedSumOfTheFirst) {
  ItemOnNote fixture("checksum");
  Append(fixture.note, "Body", std::string(300, 'A'));
  Append(fixture.note, "Body", "C");
  const auto values = record_test::ValuesOf(fixture.note, "Body");
  ASSERT_EQ(values.size(), 2u);
  // Expected text: the total size mod 1000 in 3 digits, the sum of every byte of both values mod
  // 100000, and the first value's bytes weighted by i % 128 mod 100000.
  uint64_t sum = 0, weighted = 0;
  for (size_t i = 0; i < values[0].size(); ++i) {
    const auto byte = static_cast<uint8_t>(values[0][i]);
    sum += byte;
    weighted += static_cast<uint64_t>(byte) * (i % 128);
  }
  for (char byte : values[1]) sum += static_cast<uint8_t>(byte);
  char expected[32];
  std::snprintf(expected, sizeof expected, "%03u%05u%05u", static_cast<unsigned>((values[0].size() + values[1].size()) % 1000),
                static_cast<unsigned>(sum % 100000), static_cast<unsigned>(weighted % 100000));
  char buffer[32];
  // The third argument is the size field's width and the fourth the width of each sum field,
  // matching "%03u%05u%05u".
  ASSERT_EQ(corvel::CalculateCRC(fixture.note, "Body", buffer, 3, 5), 0);
  EXPECT_STREQ(buffer, expected);
  // Sum digits only: the two sum fields.
  ASSERT_EQ(corvel::CalculateCRC(fixture.note, "Body", buffer, 0, 3), 0);
  EXPECT_EQ(std::strlen(buffer), 6u);
  // With a sum width of 3, each sum field keeps its low 3 digits: characters 5..7 and 10..12 of
  // the 5-digit fields.
  EXPECT_EQ(std::string(buffer), std::string(expected + 5, 3) + std::string(expected + 10, 3));
}

TEST(ItemChecksum, MissingItemAndEmptyWidths) {
  ItemOnNote fixture("checksum");
  char buffer[16] = "xxxxxxxxxxxxxxx";
  // A missing item returns NOTES_ERR_ITEM_NOT_FOUND but still writes zeros for every field, 3 + 2
  // + 2 = 7 of them.
  EXPECT_EQ(corvel::CalculateCRC(fixture.note, "Body", buffer, 3, 2), NOTES_ERR_ITEM_NOT_FOUND);
  EXPECT_STREQ(buffer, "0000000");
  // All widths 0 gives an empty text and status 0.
  EXPECT_EQ(corvel::CalculateCRC(fixture.note, "Body", buffer, 0, 0), 0);
  EXPECT_STREQ(buffer, "");
}

TEST(ItemChecksum, UnconnectedItemGivesAnEmptyText) {
  LSXLsiSession session;
  // The item is built from a session alone and bound to no note. The checksum call returns 0 with
  // an empty text.
  ZarnoRTItem item(&session);
  char buffer[8] = "xxxxxxx";
  EXPECT_EQ(item.CalculateRTItemCRC(buffer, 4, 1), 0);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
