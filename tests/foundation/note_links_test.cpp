// Note-link texts: a universal id written and read back.
#include "corvel/note_links.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NoteLinkTexts, UniversalIdsReadBackInEitherCase) {
  const NotesUnid unid{0x0123ABCD, 0x89EF4567, 0xFEDCBA98, 0x00000001};
  const std::string text = corvel::UnidText(unid);
  EXPECT_EQ(text, "89EF45670123ABCD00000001FEDCBA98");
  for (std::string digits : {text, std::string("89ef45670123abcd00000001fedcba98")}) {
    const NotesUnid read = corvel::UnidOfDigits(digits.c_str());
    EXPECT_EQ(read.fileHigh, unid.fileHigh);
    EXPECT_EQ(read.fileLow, unid.fileLow);
    EXPECT_EQ(read.noteHigh, unid.noteHigh);
    EXPECT_EQ(read.noteLow, unid.noteLow);
  }
  // Each group read up to its first character that is no digit.
  const NotesUnid partial = corvel::UnidOfDigits("0000001x" "000000AB" "12345678" "zzzzzzzz");
  EXPECT_EQ(partial.fileHigh, 1u);
  EXPECT_EQ(partial.fileLow, 0xABu);
  EXPECT_EQ(partial.noteHigh, 0x12345678u);
  EXPECT_EQ(partial.noteLow, 0u);
}

}  // namespace
