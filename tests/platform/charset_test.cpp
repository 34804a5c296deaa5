/*
 * Tests the platform's text routines. NotesTranslateToNative converts between UTF-8 and LMBCS, and
 * the Native helper wraps it. NotesTranslateCharset works through a loaded charset table, and the
 * Translate helper loads and unloads that table around each call. The tests also cover the
 * measuring calls, the comparison by strength and the word-character test. Both helpers fill the
 * space past the allowed size with 0x7F and check that those bytes are unchanged, so a write past
 * the bound fails the test. Byte strings are compared through Hex so that a failure prints the
 * bytes.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "notes_standin.h"

using namespace std::string_literals;

namespace {

// One row of html_entities.inc. A null name ends the table, and a null lmbcs marks an entity that
// has no LMBCS form.
struct EntityRow {
  const char *name;
  uint32_t code;
  const char *lmbcs;
  size_t lmbcsLength;
};
const EntityRow kEntities[] = {
#include "html_entities.inc"
};

// Gives uppercase two-digit hex separated by spaces, for example bytes 02 D6 give "02 D6". The
// 4-byte piece holds a space, two digits and the NUL.
std::string Hex(const std::string &bytes) {
  std::string out;
  char piece[4];
  for (unsigned char c : bytes) {
    std::snprintf(piece, sizeof piece, "%s%02X", out.empty() ? "" : " ", c);
    out += piece;
  }
  return out;
}

// Encodes a code point as UTF-8 in 1 to 4 bytes, chosen by range. For 0xE9 it gives C0|3 = C3,
// then 80|29 = A9. It does not reject surrogates, so callers skip them.
std::string Utf8Of(uint32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// Translates with a limit of size bytes. The result must end in a NUL at out[n], and out[size]
// must still hold 0x7F. Together these need n < size, so one byte is always kept for the NUL.
std::string Native(uint16_t mode, const std::string &in, uint16_t size = 4096) {
  std::vector<char> out(size + 1, '\x7F');
  uint16_t n = NotesTranslateToNative(mode, in.data(), static_cast<uint16_t>(in.size()), out.data(), size);
  EXPECT_EQ(out[n], '\0');
  EXPECT_EQ(out[size], '\x7F') << "written past the size";
  return std::string(out.data(), n);
}
std::string ToLmbcs(const std::string &utf8) { return Native(NOTES_NATIVE_TO_LMBCS, utf8); }
std::string ToUtf8(const std::string &lmbcs) { return Native(NOTES_NATIVE_FROM_LMBCS, lmbcs); }

// Translates with a loaded table; returns the status and the bytes written.
NotesStatus Translate(uint16_t charsetId, uint16_t mode, const std::string &in, std::string *out,
                      uint16_t capacity = 1024) {
  NotesHandle table = 0;
  EXPECT_EQ(NotesLoadCharsetTable(charsetId, &table), 0);
  std::vector<char> buffer(capacity + 8, '\x7F');
  uint16_t length = capacity;
  NotesStatus status = NotesTranslateCharset(in.data(), static_cast<uint16_t>(in.size()), buffer.data(), &length, mode, table);
  EXPECT_LE(length, capacity);
  for (size_t i = capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '\x7F') << "written past the capacity";
  *out = std::string(buffer.data(), length);
  EXPECT_EQ(NotesUnloadCharsetTable(table), 0);
  return status;
}

// Characters of many scripts, their LMBCS bytes and back, byte for byte.
TEST(Charset, CharactersRoundTripThroughLmbcs) {
  struct Case {
    const char *what;
    uint32_t code;
    std::string lmbcs;
  };
  const Case cases[] = {
      {"ASCII letter", 'A', "A"s},
      {"space", ' ', " "s},
      {"tab", '\t', "\t"s},
      {"line feed", '\n', "\n"s},
      {"NUL", 0, std::string(1, '\0')},
      {"control byte that is a group byte", 0x01, "\x0F\x21"s},
      {"e acute (code page 850)", 0xE9, "\x82"s},
      {"y diaeresis", 0xFF, "\x98"s},
      {"pound sign", 0xA3, "\x9C"s},
      {"Greek alpha", 0x3B1, "\x02\xD6"s},
      {"Greek capital omega", 0x3A9, "\x02\xD5"s},
      {"Cyrillic Zhe", 0x416, "\x05\xC6"s},
      {"Cyrillic ya", 0x44F, "\x05\xFF"s},
      {"Hebrew alef", 0x5D0, "\x03\xE0"s},
      {"Arabic alef", 0x627, "\x04\xC7"s},
      {"Thai ko kai", 0xE01, "\x0B\xA1"s},
      {"Latin A macron", 0x100, "\x06\x2E"s},
      {"CJK one", 0x4E00, "\x10\x88\xEA"s},
      {"CJK sun", 0x65E5, "\x10\x93\xFA"s},
      {"Hiragana a", 0x3042, "\x10\x82\xA0"s},
      {"Hangul ga", 0xAC00, "\x11\xB0\xA1"s},
      {"snowman", 0x2603, "\x14\x26\x03"s},
      {"replacement character", 0xFFFD, "\x14\xFF\xFD"s},
      {"euro sign (entity form)", 0x20AC, "\x14\x20\xAC"s},
      {"bullet (entity form)", 0x2022, "\x01\x07"s},
      {"trade mark (entity form)", 0x2122, "\x01\x76"s},
      {"left double quote (entity form)", 0x201C, "\x01\x26"s},
      {"almost equal (entity form, first character)", 0x2248, "\x02\x77"s},
      {"Latin A double grave (group 14, low byte zero)", 0x200, "\x14\xF6\x02"s},
      {"grinning face (outside the BMP)", 0x1F600, "\x14\xD8\x3D\x14\xF6\xDE"s},
      {"first character outside the BMP", 0x10000, "\x14\xF6\xD8\x14\xF6\xDC"s},
      {"musical G clef", 0x1D11E, "\x14\xD8\x34\x14\xDD\x1E"s},
      {"CJK extension B", 0x20000, "\x14\xD8\x40\x14\xF6\xDC"s},
  };
  // Each case runs both ways, and then again between 'x' and 'y' to show that the bytes do not
  // depend on where the character stands.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string utf8 = Utf8Of(c.code);
    EXPECT_EQ(Hex(ToLmbcs(utf8)), Hex(c.lmbcs));
    EXPECT_EQ(Hex(ToUtf8(c.lmbcs)), Hex(utf8));
    // In the middle of other text the character keeps its bytes.
    EXPECT_EQ(Hex(ToLmbcs("x" + utf8 + "y")), Hex("x" + c.lmbcs + "y"));
    EXPECT_EQ(Hex(ToUtf8("x" + c.lmbcs + "y")), Hex("x" + utf8 + "y"));
  }
}

TEST(Charset, EveryEntityFormEncodesToItsTableBytes) {
  size_t rows = 0, forms = 0;
  // Counting stops at the row whose name is null. Rows without an LMBCS form count toward rows but
  // not toward forms.
  for (const EntityRow &row : kEntities) {
    if (row.name == nullptr) break;
    ++rows;
    if (row.lmbcs == nullptr) continue;
    ++forms;
    SCOPED_TRACE(row.name);
    size_t first = row.lmbcsLength;
    // For "asymp" the table holds more than one character. Only its first 2 bytes are the form of
    // the row's code, as the almost-equal case above shows.
    if (std::string(row.name) == "asymp") first = 2;
    std::string form(row.lmbcs, first);
    EXPECT_EQ(Hex(ToLmbcs(Utf8Of(row.code))), Hex(form));
    EXPECT_EQ(Hex(ToUtf8(form)), Hex(Utf8Of(row.code)));
  }
  EXPECT_EQ(rows, 252u);
  EXPECT_EQ(forms, 247u);
}

// Every character of the BMP survives LMBCS, and the lengths that the
// measuring operations give agree with what the encoder writes.
TEST(Charset, WholeBmpRoundTripsAndMeasures) {
  const uint32_t kChunk = 1000;
  // The BMP is taken in chunks of 1000 characters from U+0001 up to U+FFFD, leaving out
  // surrogates. That is at most 3000 UTF-8 bytes, well below the 65535 size.
  for (uint32_t base = 1; base < 0xFFFE; base += kChunk) {
    std::string utf8;
    uint32_t chars = 0;
    for (uint32_t c = base; c < base + kChunk && c < 0xFFFE; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      utf8 += Utf8Of(c);
      ++chars;
    }
    SCOPED_TRACE(base);
    std::string lmbcs = Native(NOTES_NATIVE_TO_LMBCS, utf8, 65535);
    std::string back = Native(NOTES_NATIVE_FROM_LMBCS, lmbcs, 65535);
    size_t differ = 0;
    while (differ < back.size() && differ < utf8.size() && back[differ] == utf8[differ]) ++differ;
    ASSERT_TRUE(back == utf8) << "first difference at byte " << differ << ": "
                              << Hex(utf8.substr(differ, 8)) << " came back as " << Hex(back.substr(differ, 8));
    uint16_t count = 0;
    // Over the whole encoded chunk, the count must equal the characters put in, and those
    // characters must measure back to every byte of it.
    ASSERT_EQ(NotesCountCharacters(lmbcs.data(), static_cast<uint16_t>(lmbcs.size()), &count, 0), 0);
    EXPECT_EQ(count, chars);
    uint16_t bytes = 0;
    ASSERT_EQ(NotesCharactersToBytes(lmbcs.c_str(), static_cast<uint16_t>(chars), &bytes, 0), 0);
    EXPECT_EQ(bytes, lmbcs.size());
  }
}

// No character but NUL holds a zero byte in LMBCS, so that text passed as a C
// string keeps its characters whole: a UTF-16 unit whose low byte is zero
// (here every unit of U+xx00 and the surrogates of every 256th character
// beyond the BMP) is written 14 F6 <high>. The form with the zero byte, which
// earlier writers stored, still reads.
TEST(Charset, NoCharacterButNulHoldsAZeroByte) {
  const uint32_t kChunk = 500;
  // Steps of 0x100 reach every code point whose low byte is zero, 500 per chunk, up to U+10FFFF.
  // The surrogate range is skipped.
  for (uint32_t base = 0x100; base < 0x110000; base += kChunk * 0x100) {
    std::string utf8;
    for (uint32_t c = base; c < base + kChunk * 0x100 && c < 0x110000; c += 0x100)
      if (c < 0xD800 || c > 0xDFFF) utf8 += Utf8Of(c);
    SCOPED_TRACE(base);
    const std::string lmbcs = Native(NOTES_NATIVE_TO_LMBCS, utf8, 65535);
    EXPECT_EQ(lmbcs.find('\0'), std::string::npos) << Hex(lmbcs.substr(0, lmbcs.find('\0') + 1));
    EXPECT_EQ(Native(NOTES_NATIVE_FROM_LMBCS, lmbcs, 65535), utf8);
  }
  // The surrogate pair is given with a zero low byte in its second unit, and it still decodes to
  // the emoji.
  EXPECT_EQ(ToUtf8("a\x14\xD8\x3D\x14\xDE\x00z"s), "a\xF0\x9F\x98\x80z");
  // This is the zero-byte form of U+0200, which the case table writes as 14 F6 02, and it still
  // decodes to that character.
  EXPECT_EQ(ToUtf8("a\x14\x02\x00z"s), "a\xC8\x80z");
}

// The two noncharacters at the end of the BMP have no LMBCS form.
TEST(Charset, NoncharactersBecomeQuestionMarks) {
  // Each of the two noncharacters turns into one '?', and the 'a' before them is kept.
  EXPECT_EQ(ToUtf8(ToLmbcs("a\xEF\xBF\xBE\xEF\xBF\xBF")), "a??");
}

TEST(Charset, MixedTextRoundTrips) {
  const std::string text = "Grüße, Ελλάδα, Россия, 日本語, 한국어, € • ™ 😀 ok";
  std::string lmbcs = ToLmbcs(text);
  EXPECT_EQ(ToUtf8(lmbcs), text);
  std::string utf16;
  // Going to UTF-16 with table 160 and back must give the same LMBCS bytes. Going to UTF-8 with
  // table 171 must give the original text.
  ASSERT_EQ(Translate(160, 0x90, lmbcs, &utf16), 0);
  std::string back;
  ASSERT_EQ(Translate(160, NOTES_TRANSLATE_TO_LMBCS, utf16, &back), 0);
  EXPECT_EQ(Hex(back), Hex(lmbcs));
  std::string utf8;
  ASSERT_EQ(Translate(171, NOTES_TRANSLATE_FROM_LMBCS, lmbcs, &utf8), 0);
  EXPECT_EQ(utf8, text);
}

TEST(Charset, Utf16AndLatin1Targets) {
  std::string out;
  // 2-byte LMBCS characters give exactly 2 bytes of UTF-16.
  EXPECT_EQ(Translate(160, 0x90, "\x02\xD6", &out), 0);
  EXPECT_EQ(Hex(out), "B1 03");
  EXPECT_EQ(Translate(160, 0x90, "\x14\x20\xAC", &out), 0);
  EXPECT_EQ(Hex(out), "AC 20");
  EXPECT_EQ(Translate(160, 0x90, "A\x14\xD8\x3D\x14\xF6\xDE"s, &out), 0);
  // The emoji comes out as its surrogate pair in little-endian order, D83D then DE00, after 'A'.
  EXPECT_EQ(Hex(out), "41 00 3D D8 00 DE");
  // NUL bytes are characters like any other; nothing is appended.
  EXPECT_EQ(Translate(160, 0x90, std::string("a\0b", 3), &out), 0);
  EXPECT_EQ(Hex(out), "61 00 00 00 62 00");

  // With table 32, é is one byte. The euro and alpha have no form there and each becomes '?'.
  EXPECT_EQ(Translate(32, 0x90, "\x82", &out), 0);
  EXPECT_EQ(Hex(out), "E9");
  EXPECT_EQ(Translate(32, 0x90, "\x14\x20\xAC", &out), 0);
  EXPECT_EQ(out, "?");
  EXPECT_EQ(Translate(32, 0x90, "a\x02\xD6" "b", &out), 0);
  EXPECT_EQ(out, "a?b");
  EXPECT_EQ(Translate(32, NOTES_TRANSLATE_TO_LMBCS, "caf\xE9", &out), 0);
  EXPECT_EQ(Hex(out), "63 61 66 82");
  // Other bits of the mode are ignored.
  EXPECT_EQ(Translate(32, 0x10, "\x82", &out), 0);
  EXPECT_EQ(Hex(out), "E9");
}

TEST(Charset, OverflowWritesWholeCharactersOnly) {
  std::string out;
  // "aé€" in UTF-16 is 6 bytes; 5 bytes of room hold two characters.
  EXPECT_EQ(Translate(160, 0x90, "a\x82\x14\x20\xAC", &out, 5), NOTES_ERR_TRANSLATE_OVERFLOW);
  EXPECT_EQ(Hex(out), "61 00 E9 00");
  // Into LMBCS: the 3-byte euro does not fit in 2 bytes after "a".
  std::string utf8 = "a\xE2\x82\xAC";
  // A capacity of 3 holds "a" but not the 3-byte euro. A capacity of 0 holds nothing, and both
  // report overflow.
  EXPECT_EQ(Translate(171, NOTES_TRANSLATE_TO_LMBCS, utf8, &out, 3), NOTES_ERR_TRANSLATE_OVERFLOW);
  EXPECT_EQ(out, "a");
  EXPECT_EQ(Translate(171, NOTES_TRANSLATE_TO_LMBCS, utf8, &out, 0), NOTES_ERR_TRANSLATE_OVERFLOW);
  EXPECT_EQ(out, "");
  // UTF-8 output is cut before a character that does not fit.
  EXPECT_EQ(Translate(171, 0x90, "ab\x14\x26\x03", &out, 4), NOTES_ERR_TRANSLATE_OVERFLOW);
  EXPECT_EQ(out, "ab");

  std::string lmbcs = ToLmbcs("ab\xE2\x98\x83");  // "ab☃"
  // In Native the NUL takes one byte of the size: 5 bytes leave room for only "ab", while 6 fit
  // the snowman as well.
  EXPECT_EQ(Native(NOTES_NATIVE_FROM_LMBCS, lmbcs, 5), "ab");
  EXPECT_EQ(Native(NOTES_NATIVE_FROM_LMBCS, lmbcs, 6), "ab\xE2\x98\x83");
  EXPECT_EQ(Native(NOTES_NATIVE_TO_LMBCS, "ab\xE2\x98\x83", 5), "ab");
  // Mode 7 is none of the native modes used above, and it writes nothing.
  EXPECT_EQ(Native(7, "ab", 16), "");
}

TEST(Charset, InvalidInputBecomesQuestionMarks) {
  struct Case {
    const char *what;
    std::string lmbcs;
    std::string utf8;
  };
  // Each LMBCS sequence that cannot be decoded becomes one '?', and the text around it is kept.
  const Case lmbcsCases[] = {
      {"lone group byte at the end", "a\x01", "a?"},
      {"group 14 cut short", "a\x14\x20", "a?"},
      {"double-byte group with an invalid code", "\x10\xFF\xFF" "b", "?b"},
      {"byte that is no character", "\x07", "?"},
  };
  for (const Case &c : lmbcsCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ToUtf8(c.lmbcs), c.utf8);
  }
  // In these rows the first string is the expected LMBCS and the second is the UTF-8 input. Each
  // bad byte becomes its own '?': the overlong form gives two and the encoded surrogate three.
  const Case utf8Cases[] = {
      {"stray continuation byte", "a?b", "a\x80" "b"},
      {"cut sequence at the end", "a?", "a\xE2\x82"},
      {"overlong form", "??", "\xC0\xAF"},
      {"encoded surrogate", "???", "\xED\xA0\x80"},
      {"byte FF", "x?", "x\xFF"},
  };
  for (const Case &c : utf8Cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ToLmbcs(c.utf8), c.lmbcs);
    std::string out;
    // The table path with 171 must agree with the native translation for the same bad input.
    EXPECT_EQ(Translate(171, NOTES_TRANSLATE_TO_LMBCS, c.utf8, &out), 0);
    EXPECT_EQ(out, c.lmbcs);
  }
  // A lone surrogate half in UTF-16.
  std::string out;
  // A lone high surrogate followed by 'A' in UTF-16 gives "?A", so the surrogate does not swallow
  // the 'A'.
  EXPECT_EQ(Translate(160, NOTES_TRANSLATE_TO_LMBCS, std::string("\x3D\xD8" "A\x00", 4), &out), 0);
  EXPECT_EQ(out, "?A");
}

TEST(Charset, TablesAndTheirFailures) {
  const uint16_t known[] = {256, 257, 258, 171, 32, 31, 170, 160, 33, 38, 40, 80, 82, 87, 3310, 23, 3301, 3303,
                            25, 3302, 3304, 26, 27, 28, 64, 144, 3072, 3276, 3277, 3300, 3306, 3307, 3309,
                            3308, 3311, 3356, 3357, 3358, 2817};
  // Every known id must load to a non-zero handle. Unloading it a second time must report an
  // invalid handle.
  for (uint16_t id : known) {
    SCOPED_TRACE(id);
    NotesHandle table = 0;
    ASSERT_EQ(NotesLoadCharsetTable(id, &table), 0);
    EXPECT_NE(table, 0u);
    // Plain ASCII passes every table but EBCDIC and UTF-16 unchanged.
    if (id != 64 && id != 160) {
      char out[16];
      uint16_t length = sizeof out;
      EXPECT_EQ(NotesTranslateCharset("Hello", 5, out, &length, 0x90, table), 0);
      EXPECT_EQ(std::string(out, length), "Hello");
    }
    EXPECT_EQ(NotesUnloadCharsetTable(table), 0);
    EXPECT_EQ(NotesUnloadCharsetTable(table), NOTES_ERR_INVALID_HANDLE);
  }
  const uint16_t unknown[] = {3299, 2816, 2832, 3275, 3278, 3305, 3312, 3316, 3338, 0, 999};
  for (uint16_t id : unknown) {
    // The handle starts at 77, so the check proves that a failed load sets it to 0.
    NotesHandle table = 77;
    EXPECT_EQ(NotesLoadCharsetTable(id, &table), NOTES_ERR_CHARSET_UNKNOWN) << id;
    EXPECT_EQ(table, 0u);
  }
  EXPECT_EQ(NotesLoadCharsetTable(32, nullptr), NOTES_ERR_ARGUMENT);

  // EBCDIC: "A" is C1, the unmappable euro is "?" (6F).
  std::string out;
  EXPECT_EQ(Translate(64, 0x90, "A\x14\x20\xAC", &out), 0);
  EXPECT_EQ(Hex(out), "C1 6F");

  char buffer[8];
  uint16_t length = sizeof buffer;
  // A zero handle and a plain memory handle are both refused as tables. A null length, null input
  // or mode 0x80 are refused as arguments.
  EXPECT_EQ(NotesTranslateCharset("a", 1, buffer, &length, 0x90, 0), NOTES_ERR_INVALID_HANDLE);
  NotesHandle memory = 0;
  ASSERT_EQ(NotesAllocateMemory(0, 16, &memory), 0);
  length = sizeof buffer;
  EXPECT_EQ(NotesTranslateCharset("a", 1, buffer, &length, 0x90, memory), NOTES_ERR_INVALID_HANDLE);
  EXPECT_EQ(NotesFreeMemory(memory), 0);
  NotesHandle table = 0;
  ASSERT_EQ(NotesLoadCharsetTable(32, &table), 0);
  EXPECT_EQ(NotesTranslateCharset("a", 1, buffer, nullptr, 0x90, table), NOTES_ERR_ARGUMENT);
  length = sizeof buffer;
  EXPECT_EQ(NotesTranslateCharset(nullptr, 1, buffer, &length, 0x90, table), NOTES_ERR_ARGUMENT);
  length = sizeof buffer;
  EXPECT_EQ(NotesTranslateCharset("a", 1, buffer, &length, 0x80, table), NOTES_ERR_ARGUMENT);
  length = sizeof buffer;
  // Empty input succeeds and sets length to 0.
  EXPECT_EQ(NotesTranslateCharset("", 0, buffer, &length, 0x90, table), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(NotesUnloadCharsetTable(table), 0);
}

TEST(Charset, LmbcsCharacterLengths) {
  for (int b = 0; b < 256; ++b) {
    // The lead bytes are 01 to 06, 08, 0B, 0F and 10 to 14, and the other 244 byte values must not
    // count as lead bytes.
    bool lead = (b >= 1 && b <= 6) || b == 8 || b == 0x0B || b == 0x0F || (b >= 0x10 && b <= 0x14);
    EXPECT_EQ(NotesIsLeadByte(static_cast<uint8_t>(b), 0), lead ? 1 : 0) << b;
  }
  // a, é (1), α (2), € (3), NUL, then bytes that must not be counted.
  const std::string text("a\x82\x02\xD6\x14\x20\xAC\0zz", 10);
  struct Case {
    uint16_t chars;
    uint16_t bytes;
  };
  // Counts add up along the text: 4 characters take 1+1+2+3 = 7 bytes and 5 take 8 with the NUL.
  // Beyond that the count stays at 8, because measuring stops at the NUL.
  const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 7}, {5, 8}, {6, 8}, {65535, 8}};
  for (const Case &c : cases) {
    uint16_t bytes = 99;
    EXPECT_EQ(NotesCharactersToBytes(text.data(), c.chars, &bytes, 0), 0);
    EXPECT_EQ(bytes, c.bytes) << c.chars << " characters";
  }
  // A third byte of 00 belongs to its character (U+2000 as 14 20 00).
  uint16_t bytes = 0;
  EXPECT_EQ(NotesCharactersToBytes("\x14\x20\x00" "A", 2, &bytes, 0), 0);
  // The 3-byte character ending in 00 and then 'A' give 4 bytes for 2 characters.
  EXPECT_EQ(bytes, 4);
  // A lead byte right before the terminating NUL does not take the NUL with it.
  EXPECT_EQ(NotesCharactersToBytes("a\x14", 100, &bytes, 0), 0);
  // The result of 3 is 'a', the lead byte counted alone, and then the NUL, counted as in the table
  // above.
  EXPECT_EQ(bytes, 3);

  uint16_t count = 0;
  // Counting goes by the length and not by the NUL. The first 7 bytes hold 4 characters, and all
  // 10 hold 7, the NUL and "zz" among them.
  EXPECT_EQ(NotesCountCharacters(text.data(), 7, &count, 0), 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(NotesCountCharacters(text.data(), 10, &count, 0), 0);
  EXPECT_EQ(count, 7);
  // A character cut by the end counts as one.
  EXPECT_EQ(NotesCountCharacters(text.data(), 6, &count, 0), 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(NotesCountCharacters(text.data(), 0, &count, 0), 0);
  EXPECT_EQ(count, 0);

  EXPECT_EQ(NotesCharactersToBytes(nullptr, 1, &bytes, 0), NOTES_ERR_ARGUMENT);
  EXPECT_EQ(NotesCharactersToBytes("a", 1, nullptr, 0), NOTES_ERR_ARGUMENT);
  EXPECT_EQ(NotesCountCharacters(nullptr, 3, &count, 0), NOTES_ERR_ARGUMENT);
  // A last argument of 0 measures LMBCS. 0xFFFFFF is not a loaded table and is refused.
  EXPECT_EQ(NotesCharactersToBytes("a", 1, &bytes, 0xFFFFFF), NOTES_ERR_INVALID_HANDLE);
}

TEST(Charset, MeasuringInOtherSets) {
  NotesHandle utf8 = 0, utf16 = 0, latin1 = 0, sjis = 0;
  ASSERT_EQ(NotesLoadCharsetTable(171, &utf8), 0);
  ASSERT_EQ(NotesLoadCharsetTable(160, &utf16), 0);
  ASSERT_EQ(NotesLoadCharsetTable(32, &latin1), 0);
  ASSERT_EQ(NotesLoadCharsetTable(28, &sjis), 0);
  uint16_t bytes = 0, count = 0;
  // "é€😀" then NUL in UTF-8: 2 + 3 + 4 bytes.
  const char *u8 = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  // In UTF-8, 2 characters are 2+3 = 5 bytes. Asking for 100 gives all 9 bytes plus the NUL, which
  // is 10.
  EXPECT_EQ(NotesCharactersToBytes(u8, 2, &bytes, utf8), 0);
  EXPECT_EQ(bytes, 5);
  EXPECT_EQ(NotesCharactersToBytes(u8, 100, &bytes, utf8), 0);
  EXPECT_EQ(bytes, 10);
  EXPECT_EQ(NotesCountCharacters(u8, 9, &count, utf8), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(NotesIsLeadByte(0xE2, utf8), 1);
  EXPECT_EQ(NotesIsLeadByte(0x82, utf8), 0);
  // UTF-16: a surrogate pair is one character; the NUL character is two bytes.
  const std::string u16("A\0\x3D\xD8\x00\xDE" "B\0\0\0", 10);
  // In UTF-16, 'A' (2) and the surrogate pair (4) make 6 bytes. The whole string is 2+4+2 for 'B'
  // and 2 for the NUL character, which is 10.
  EXPECT_EQ(NotesCharactersToBytes(u16.data(), 2, &bytes, utf16), 0);
  EXPECT_EQ(bytes, 6);
  EXPECT_EQ(NotesCharactersToBytes(u16.data(), 100, &bytes, utf16), 0);
  EXPECT_EQ(bytes, 10);
  EXPECT_EQ(NotesCountCharacters(u16.data(), 8, &count, utf16), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(NotesCharactersToBytes("ab\xE9", 3, &bytes, latin1), 0);
  EXPECT_EQ(bytes, 3);
  EXPECT_EQ(NotesIsLeadByte(0xE9, latin1), 0);
  // Shift_JIS: "日本" is two 2-byte characters, then ASCII.
  const char *sj = "\x93\xFA\x96\x7B" "a";
  EXPECT_EQ(NotesIsLeadByte(0x93, sjis), 1);
  EXPECT_EQ(NotesIsLeadByte('a', sjis), 0);
  // With Shift_JIS, 5 bytes hold 3 characters. Asking for 100 gives 2+2+1 bytes and the NUL, which
  // is 6.
  EXPECT_EQ(NotesCountCharacters(sj, 5, &count, sjis), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(NotesCharactersToBytes(sj, 1, &bytes, sjis), 0);
  EXPECT_EQ(bytes, 2);
  EXPECT_EQ(NotesCharactersToBytes(sj, 100, &bytes, sjis), 0);
  EXPECT_EQ(bytes, 6);
  for (NotesHandle h : {utf8, utf16, latin1, sjis}) EXPECT_EQ(NotesUnloadCharsetTable(h), 0);
}

TEST(Charset, CompareTextByStrength) {
  // Both texts are turned into LMBCS first. The options value is the strength, from 0 (primary) to
  // 3 (tertiary).
  auto compare = [](const std::string &a, const std::string &b, uint16_t options) {
    std::string la = ToLmbcs(a), lb = ToLmbcs(b);
    return NotesCompareText(la.data(), static_cast<uint16_t>(la.size()), lb.data(), static_cast<uint16_t>(lb.size()),
                            options, 0);
  };
  struct Case {
    const char *a;
    const char *b;
    int primary, secondary, caseLevel, tertiary;
  };
  // "abc" and "ABC" are equal up to the secondary strength, and lowercase sorts first after that.
  // With "Resume", the accent decides at the secondary strength, and at case level the capital R
  // comes out 1.
  const Case cases[] = {
      {"abc", "abc", 0, 0, 0, 0},
      {"abc", "ABC", 0, 0, -1, -1},
      {"resume", "r\xC3\xA9sum\xC3\xA9", 0, -1, 0, -1},
      {"Resume", "r\xC3\xA9sum\xC3\xA9", 0, -1, 1, -1},
      {"apple", "banana", -1, -1, -1, -1},
      {"zebra", "apple", 1, 1, 1, 1},
      {"\xCE\xB1", "\xCE\xB2", -1, -1, -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(compare(c.a, c.b, 0), c.primary);
    EXPECT_EQ(compare(c.a, c.b, 1), c.secondary);
    EXPECT_EQ(compare(c.a, c.b, 2), c.caseLevel);
    EXPECT_EQ(compare(c.a, c.b, 3), c.tertiary);
    // Swapping the two sides must negate the tertiary result.
    EXPECT_EQ(compare(c.b, c.a, 3), -c.tertiary);
  }
  // Two LMBCS encodings of one character are equal at every strength:
  // alpha in the Greek group and in the Unicode group.
  EXPECT_EQ(NotesCompareText("\x02\xD6", 2, "\x14\x03\xB1", 3, 3, 0), 0);
  // A null pointer with length 0 equals the empty text. A null pointer with length 5 sorts below
  // "a".
  EXPECT_EQ(NotesCompareText(nullptr, 0, "", 0, 3, 0), 0);
  EXPECT_LT(NotesCompareText(nullptr, 5, "a", 1, 3, 0), 0);
}

TEST(Charset, WordCharactersInInvertedSense) {
  struct Case {
    const char *utf8;
    NotesBool expected;
  };
  // The sense is inverted: letters and digits of every script give 0, while spaces, punctuation,
  // symbols and the emoji give 1.
  const Case cases[] = {
      {"a", 0}, {"Z", 0}, {"7", 0}, {"\xC3\xA9", 0}, {"\xCE\xB1", 0}, {"\xD0\x96", 0}, {"\xE4\xB8\x80", 0},
      {" ", 1}, {",", 1}, {"-", 1}, {"\xE2\x82\xAC", 1}, {"\xE2\x80\xA2", 1}, {"\xF0\x9F\x98\x80", 1},
  };
  for (const Case &c : cases) {
    std::string lmbcs = ToLmbcs(c.utf8);
    EXPECT_EQ(NotesIsWordCharacter(lmbcs.c_str(), 0), c.expected) << c.utf8;
  }
  // Empty and null input both give 1.
  EXPECT_EQ(NotesIsWordCharacter("", 0), 1);
  EXPECT_EQ(NotesIsWordCharacter(nullptr, 0), 1);
  NotesHandle utf8 = 0;
  ASSERT_EQ(NotesLoadCharsetTable(171, &utf8), 0);
  // With the UTF-8 table the bytes are read as UTF-8 directly, without going through LMBCS first.
  EXPECT_EQ(NotesIsWordCharacter("\xC3\xA9t\xC3\xA9", utf8), 0);
  EXPECT_EQ(NotesIsWordCharacter("\xC2\xA0", utf8), 1);
  EXPECT_EQ(NotesUnloadCharsetTable(utf8), 0);
}

}  // namespace
