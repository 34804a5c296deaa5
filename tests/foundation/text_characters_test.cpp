// LMBCS text taken character by character: its UTF-8 form and the way back,
// letters of every script, and the address forms of URLs.
#include "foundation/text_characters.h"

#include <gtest/gtest.h>
#include <notes_standin.h>

#include <string>
#include <vector>

#include "lmbcs.h"

namespace {

using vortan_test::Lmbcs;

// The UTF-8 characters of a text.
std::vector<std::string> Characters(const std::string &utf8) {
  std::vector<std::string> characters;
  for (size_t at = 0; at < utf8.size();) {
    size_t next = at + 1;
    while (next < utf8.size() && (static_cast<uint8_t>(utf8[next]) & 0xC0) == 0x80) ++next;
    characters.push_back(utf8.substr(at, next - at));
    at = next;
  }
  return characters;
}

TEST(Utf8Text, EveryCharacterLeadsBackToItsPlaceInTheRecordText) {
  // Latin, accented Latin, Cyrillic, Greek, a three-byte LMBCS character and
  // one outside the Basic Multilingual Plane (two LMBCS characters).
  const std::string utf8 = "a é жук λόγος € \xF0\x9F\x98\x80 b\tc";
  const std::string lmbcs = Lmbcs(utf8);
  const corvel::Utf8Text text(lmbcs.data(), lmbcs.size());
  EXPECT_EQ(text.bytes(), utf8);
  std::string prefix;
  for (const std::string &character : Characters(utf8)) {
    SCOPED_TRACE(prefix);
    EXPECT_EQ(text.LmbcsOffset(prefix.size()), Lmbcs(prefix).size());
    // Inside a character: the start of the next one.
    if (character.size() > 1) {
      EXPECT_EQ(text.LmbcsOffset(prefix.size() + 1), Lmbcs(prefix + character).size());
    }
    prefix += character;
  }
  EXPECT_EQ(text.LmbcsOffset(utf8.size()), lmbcs.size());
  EXPECT_EQ(text.LmbcsOffset(utf8.size() + 5), lmbcs.size());
}

TEST(Utf8Text, BytesWithoutACharacterKeepTheirPlaces) {
  // A group byte cut short by the end, and a lone surrogate.
  const std::string lmbcs = std::string("a\x14\xD8\x3D" "b\x05", 6);
  const corvel::Utf8Text text(lmbcs.data(), lmbcs.size());
  EXPECT_EQ(text.bytes().substr(0, 1), "a");
  EXPECT_EQ(text.LmbcsOffset(1), 1u);
  const size_t b = text.bytes().find('b');
  ASSERT_NE(b, std::string::npos);
  EXPECT_EQ(text.LmbcsOffset(b), 4u);
  EXPECT_EQ(text.LmbcsOffset(b + 1), 5u);
  EXPECT_EQ(text.LmbcsOffset(text.bytes().size()), 6u);
}

TEST(TextCharacters, LettersOfEveryScriptAndTheBoundariesBetweenThem) {
  const std::string text = Lmbcs("aж1é€ λ");  // a 05E6 1 82 1420AC ' ' 02E5
  const corvel::TextCharacters characters(text.data(), text.size());
  struct Case {
    size_t at;
    bool start, letterAt, letterBefore;
  } cases[] = {
      {0, true, true, false},    // a
      {1, true, true, true},     // ж
      {2, false, false, false},  // inside ж
      {3, true, false, true},    // 1, after ж
      {4, true, true, false},    // é, after 1
      {5, true, false, true},    // €, after é
      {8, true, false, false},   // blank, after €
      {9, true, true, false},    // λ
      {11, true, false, true},   // the end, after λ
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(characters.IsStart(c.at), c.start);
    if (!c.start) continue;
    EXPECT_EQ(characters.LetterAt(c.at), c.letterAt);
    EXPECT_EQ(characters.LetterBefore(c.at), c.letterBefore);
  }
  EXPECT_EQ(characters.Next(5), 8u);
  EXPECT_EQ(characters.Previous(8), 5u);
}

TEST(AddressText, AddressesAreUtf8PercentEncodedAsTheImportStoresThem) {
  struct Case {
    const char *text;
    const char *address;
    const char *term;
  } cases[] = {
      {"https://t/ж", "https://t/%D0%B6", "https%3A%2F%2Ft%2F%D0%B6"},
      {"λόγος", "%CE%BB%CF%8C%CE%B3%CE%BF%CF%82", "%CE%BB%CF%8C%CE%B3%CE%BF%CF%82"},
      {"/a b?q=café&x=<y>", "/a%20b?q=caf%C3%A9&x=%3Cy%3E", "%2Fa%20b%3Fq%3Dcaf%C3%A9%26x%3D%3Cy%3E"},
      {"50%-off_~.", "50%-off_~.", "50%25-off_~."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(corvel::AddressText(Lmbcs(c.text)), c.address);
    EXPECT_EQ(corvel::PercentEncodedTerm(Lmbcs(c.text)), c.term);
  }
}

// The one percent-encoder: the unreserved characters always stay, the
// caller's kept set stays besides, every other byte becomes an upper-case
// escape; blanks, control characters and bytes above 0x7E never stay,
// whatever the set.
TEST(PercentEncoding, UnreservedAndTheCallersSetStay) {
  struct Case {
    std::string bytes;
    const char *kept;
    const char *encoded;
  } cases[] = {
      {"AZaz09-._~", "", "AZaz09-._~"},
      {"a b/c?d#e%f&g", "", "a%20b%2Fc%3Fd%23e%25f%26g"},
      {"a b/c?d#e%f&g", "/?", "a%20b/c?d%23e%25f%26g"},
      {"x:y@z!$&'()*+,;=", "!$&'()*+,;=:@", "x:y@z!$&'()*+,;="},
      {std::string("a\0b", 3), "", "a%00b"},
      {"\x7F\x80\xC3\xA9\xFF", "\x7F\x80\xC3\xA9\xFF", "%7F%80%C3%A9%FF"},
      {" \n\t\r", " \n\t\r", "%20%0A%09%0D"},
      {"a+b", nullptr, "a%2Bb"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.encoded);
    std::string out = "prefix:";
    corvel::AppendPercentEncodedBytes(&out, c.bytes, c.kept);
    EXPECT_EQ(out, std::string("prefix:") + c.encoded);
  }
  // Text is LMBCS: it is encoded in its UTF-8 form, a character whose LMBCS
  // bytes are all ASCII (U+3042 in the Unicode group) included.
  EXPECT_EQ(corvel::PercentEncodedText(Lmbcs("caf\xC3\xA9 \xE3\x81\x82"), "/"), "caf%C3%A9%20%E3%81%82");
  EXPECT_EQ(corvel::PercentEncodedText(std::string("\x14\x30\x42", 3)), "%E3%81%82");
  EXPECT_EQ(corvel::PercentEncodedPathPiece(Lmbcs("a/b c:d@e")), "a%2Fb%20c:d@e");
}

}  // namespace
