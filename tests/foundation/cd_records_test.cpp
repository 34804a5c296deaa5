// labels: records
// Record headers: the three forms, their limits and the length rewrite.
#include <gtest/gtest.h>

#include <vector>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"

using corvel::CDHeaderForm;
using corvel::CDRecordHeader;

namespace {

// Checks the record header codec: reading a header in each of its three forms, refusing headers
// that are cut short, writing only what a form can hold, and rewriting a record's length in place.
// The second byte picks the form. 0xFF means word form with a 16-bit length. 0x00 means long form
// with a 32-bit length. Any other value is byte form, where that byte is the length itself. Each
// write is checked by reading it back, so the reader and writer are tested against each other. The
// last test ties the record length limit to the platform's item value limit.
struct HeaderCase {
  const char *name;
  std::vector<uint8_t> bytes;
  uint16_t signature;
  uint32_t length;
  CDHeaderForm form;
  uint8_t size;
};

// Lengths are little-endian. For example, {0x85, 0x00, 0x70, 0x11, 0x01, 0x00} reads as
// 0x00011170, which is 70000. The size field is the header's own length: 2, 4 or 6 bytes.
TEST(CDHeader, ReadsEachForm) {
  const HeaderCase cases[] = {
      {"byte form 0x0A85", {0x85, 0x0A}, 0x85, 10, CDHeaderForm::kByte, 2},
      {"byte form longest", {0x83, 0xFE}, 0x83, 254, CDHeaderForm::kByte, 2},
      {"word form", {0x85, 0xFF, 30, 0}, 0xFF85, 30, CDHeaderForm::kWord, 4},
      {"word form 0xFFFF", {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 65535, CDHeaderForm::kWord, 4},
      {"long form 70,000", {0x85, 0x00, 0x70, 0x11, 0x01, 0x00}, 0x85, 70000, CDHeaderForm::kLong, 6},
      {"long form zero signature", {0x00, 0x00, 8, 0, 0, 0}, 0, 8, CDHeaderForm::kLong, 6},
  };
  // The case name is streamed onto every assertion so a failure names its row, and ASSERT stops at
  // the first header that cannot be read.
  for (const HeaderCase &c : cases) {
    CDRecordHeader header;
    ASSERT_TRUE(corvel::ReadCDHeader(c.bytes.data(), c.bytes.size(), &header)) << c.name;
    EXPECT_EQ(header.signature, c.signature) << c.name;
    EXPECT_EQ(header.length, c.length) << c.name;
    EXPECT_EQ(header.form, c.form) << c.name;
    EXPECT_EQ(header.size, c.size) << c.name;
  }
}

// Each length stops short of the header its form needs: 1 byte cannot show the form, 3 is short of
// the 4-byte word header and 5 is short of the 6-byte long header. Null data fails even with a
// length of 6.
TEST(CDHeader, RefusesHeadersCutShort) {
  const std::vector<uint8_t> word = {0x85, 0xFF, 30, 0};
  const std::vector<uint8_t> longForm = {0x85, 0x00, 0x70, 0x11, 0x01, 0x00};
  CDRecordHeader header;
  EXPECT_FALSE(corvel::ReadCDHeader(word.data(), 1, &header));
  EXPECT_FALSE(corvel::ReadCDHeader(word.data(), 3, &header));
  EXPECT_FALSE(corvel::ReadCDHeader(longForm.data(), 5, &header));
  EXPECT_FALSE(corvel::ReadCDHeader(nullptr, 6, &header));
}

// The expected field is the number of bytes written, with 0 meaning refused. Refusals cover a
// byte-form signature above 0xFF, a length below the 2-byte header, a word length over 16 bits,
// and a signature whose high byte does not match the form.
TEST(CDHeader, WritesOnlyWhatTheFormCanHold) {
  struct WriteCase {
    const char *name;
    CDHeaderForm form;
    uint16_t signature;
    uint32_t length;
    size_t expected;
  };
  const WriteCase cases[] = {
      {"byte", CDHeaderForm::kByte, 0x81, 2, 2},
      {"byte 254", CDHeaderForm::kByte, 0x83, 254, 2},
      // A length byte of 0xFF would read back as a word-form header.
      {"byte 255", CDHeaderForm::kByte, 0x83, 255, 0},
      {"byte word signature", CDHeaderForm::kByte, 0xFF85, 10, 0},
      {"byte shorter than header", CDHeaderForm::kByte, 0x81, 1, 0},
      {"word", CDHeaderForm::kWord, 0xFF85, 65535, 4},
      {"word too long", CDHeaderForm::kWord, 0xFF85, 65536, 0},
      {"word byte signature", CDHeaderForm::kWord, 0x85, 10, 0},
      {"long", CDHeaderForm::kLong, 0x99, 70000, 6},
      {"long zero signature", CDHeaderForm::kLong, 0, 10, 0},
      {"long word signature", CDHeaderForm::kLong, 0xFF99, 10, 0},
  };
  // The buffer is prefilled with 0xEE so a refused write that touches any byte shows up as a
  // difference.
  for (const WriteCase &c : cases) {
    std::vector<uint8_t> bytes(6, 0xEE);
    EXPECT_EQ(corvel::WriteCDHeader(bytes.data(), c.form, c.signature, c.length), c.expected) << c.name;
    if (c.expected == 0) {
      EXPECT_EQ(bytes, std::vector<uint8_t>(6, 0xEE)) << c.name << ": refused writes leave the bytes";
      continue;
    }
    CDRecordHeader header;
    ASSERT_TRUE(corvel::ReadCDHeader(bytes.data(), bytes.size(), &header)) << c.name;
    EXPECT_EQ(header.signature, c.signature) << c.name;
    EXPECT_EQ(header.length, c.length) << c.name;
    EXPECT_EQ(header.form, c.form) << c.name;
  }
}

// SetCDRecordLength reads the form from the existing header and patches only that form's length
// field. The bytes after the header, checked at byteForm[2] and longForm[6], must stay as they
// were. At the end, 300 does not fit a byte-form length, so the call is refused and the earlier 12
// stays.
TEST(CDHeader, SetLengthKeepsTheRecordsOwnForm) {
  // A byte-form record and a long-form record share the kept signature 0x85;
  // each is patched in its own length field.
  std::vector<uint8_t> byteForm = {0x85, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(corvel::SetCDRecordLength(byteForm.data(), byteForm.size(), 12));
  EXPECT_EQ(byteForm[1], 12);
  EXPECT_EQ(byteForm[2], 1);

  std::vector<uint8_t> longForm = {0x85, 0x00, 10, 0, 0, 0, 7, 8, 9, 10};
  ASSERT_TRUE(corvel::SetCDRecordLength(longForm.data(), longForm.size(), 300));
  EXPECT_EQ(corvel::ReadU32(longForm.data(), 2), 300u);
  EXPECT_EQ(longForm[6], 7);

  std::vector<uint8_t> wordForm = {0x85, 0xFF, 10, 0, 1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(corvel::SetCDRecordLength(wordForm.data(), wordForm.size(), 1000));
  EXPECT_EQ(corvel::ReadU16(wordForm.data(), 2), 1000);

  EXPECT_FALSE(corvel::SetCDRecordLength(byteForm.data(), byteForm.size(), 300));
  EXPECT_EQ(byteForm[1], 12);
}

// The bound is exact: kMaxRecordLength fits once padded and added to the type word, and one more
// byte no longer fits.
TEST(CDHeader, RecordLimitFitsOneItemValue) {
  // The longest record, its pad and the type word fit the platform's value limit.
  EXPECT_LE(corvel::kTypeWordSize + corvel::PaddedRecordLength(corvel::kMaxRecordLength), corvel::kItemValueLimit);
  EXPECT_GT(corvel::kTypeWordSize + corvel::PaddedRecordLength(corvel::kMaxRecordLength + 1),
            corvel::kItemValueLimit);
}

}  // namespace
