#include "corvel/property_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

struct ExtractCase {
  const char *properties;
  const char *key;
  std::optional<std::string> expected;   // nullopt: the key is absent
};

// Every quoting form, key positions, first match, case and the occurrences that
// do not count.
const ExtractCase kExtractCases[] = {
    {"Width=7", "Width=", "7"},                                  // only pair
    {"Height=2 Width=7 Color=red", "Width=", "7"},               // middle
    {"Height=2 Width=7", "Width=", "7"},                         // last
    {"Width=7 Height=2", "Width=", "7"},                         // first
    {"width=7", "Width=", "7"},                                  // key case
    {"WIDTH=7", "width=", "7"},
    {"Width=1 Width=2", "Width=", "1"},                          // first match wins
    {"MaxWidth=5 Width=7", "Width=", "7"},                       // after a letter: skipped
    {"Max2Width=5", "Width=", std::nullopt},
    {"1Width=5 Width=8", "Width=", "8"},                         // after a digit: skipped
    {"x_Width=5 Width=8", "Width=", "8"},                        // tail of a longer key: skipped
    {"Max-Width=5", "Width=", std::nullopt},
    {"A=1;Width=5", "Width=", std::nullopt},                     // inside an unquoted value
    {"Title=\"Width=3\" Width=4", "Width=", "4"},                 // after a double quote: skipped
    {"Title='Width=3' Width=4", "Width=", "4"},
    {"Title=|Width=3| Width=4", "Width=", "4"},
    {"Title=~Width=3~ Width=4", "Width=", "4"},
    {"Title=\"a Width=3\" Width=4", "Width=", "4"},            // after a blank inside quotes: skipped
    {"Alt=\"x Width=5\" Width=10", "Width=", "10"},
    {"Alt='x Width=5'", "Width=", std::nullopt},
    {"Alt=|x Width=5| Width=6", "Width=", "6"},
    {"Alt=\"x Width=5", "Width=", std::nullopt},                  // no closing quote: all value
    {"Alt=\"x\"Width=5", "Width=", "5"},                        // right after a closing quote
    {"A=x='y Width=3' Width=4", "Width=", "3'"},                 // an unquoted value ends at a blank
    {"A=1\nWidth=5", "Width=", "5"},                            // a line break also starts a key
    {"A=1\tWidth=5", "Width=", "5"},
    {"A=1\nWidth=5", "A=", "1"},                                // and ends the value before it
    {"A=1\tWidth=5", "A=", "1"},
    {"A=1\r\nWidth=5", "A=", "1"},
    {"Font=\"Arial Black\" Size=3", "Font=", "Arial Black"},     // double quotes keep blanks
    {"Font='Arial Black' Size=3", "Font=", "Arial Black"},
    {"Font=|Arial Black| Size=3", "Font=", "Arial Black"},
    {"Font=~Arial Black~ Size=3", "Font=", "Arial Black"},
    {"Font='It\"s' Size=3", "Font=", "It\"s"},                   // other quote characters are plain
    {"Font=\"Arial Black Size=3", "Font=", "Arial Black Size=3"},  // no closing quote: to the end
    {"Font=\"\" Size=3", "Font=", ""},                           // quote followed by the same quote
    {"Font=\"a\"b Size=3", "Font=", "a"},
    {"Font= Size=3", "Font=", ""},                               // blank right after the key
    {"Size=3 Font=", "Font=", ""},                               // end right after the key
    {"Width=5\tNext=1", "Width=", "5"},                          // a tab ends a value as a blank does
    {"Width=5\tNext=1", "Next=", "1"},
    {"Size=3", "Font=", std::nullopt},
    {"", "Font=", std::nullopt},
    {"Flag", "Flag", ""},                                        // a key without '='
};

TEST(PropertyString, ExtractPropertyTable) {
  for (const ExtractCase &c : kExtractCases) {
    char buffer[64];
    std::strcpy(buffer, "untouched");
    int found = ExtractProperty(c.properties, c.key, buffer, sizeof buffer);
    if (c.expected) {
      EXPECT_EQ(found, 1) << c.properties << " / " << c.key;
      EXPECT_EQ(std::string(buffer), *c.expected) << c.properties << " / " << c.key;
    } else {
      EXPECT_EQ(found, 0) << c.properties << " / " << c.key;
      EXPECT_STREQ(buffer, "untouched") << c.properties;
    }
  }
}

TEST(PropertyString, NullArgumentsAreNotFound) {
  char buffer[8] = "keep";
  EXPECT_EQ(ExtractProperty(nullptr, "A=", buffer, sizeof buffer), 0);
  EXPECT_EQ(ExtractProperty("A=1", nullptr, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "keep");
  EXPECT_EQ(ExtractProperty("A=1", "A=", nullptr, 0), 1);
}

TEST(PropertyString, LongValueIsCutAtTheCapacityOnACharacterBoundary) {
  char buffer[5];
  std::memset(buffer, 'X', sizeof buffer);
  char guard = 'G';
  EXPECT_EQ(ExtractProperty("Text=abcdefgh", "Text=", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(guard, 'G');
  // 01 80 is one character: it is kept whole or not at all.
  EXPECT_EQ(ExtractProperty("Text=abc\x01\x80", "Text=", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(ExtractProperty("Text=ab\x01\x80yz", "Text=", buffer), 1);   // array form knows its size
  EXPECT_STREQ(buffer, "ab\x01\x80");
}

TEST(PropertyString, ExtractPropertyBool) {
  struct Case {
    const char *properties;
    int defaultValue;
    int expected;
  } cases[] = {
      {"Show=no", 1, 0},  {"Show=NO", 1, 0},    {"Show=maybe", 1, 1}, {"Show=yes", 1, 1},
      {"Show=No", 5, 0},  {"Show=x", 5, 5},     {"Show=", 1, 1},      {"Other=no", 1, 1},
      {"Show=yes", 0, 1}, {"Show=YES", 0, 1},   {"Show=no", 0, 0},    {"Show=Yesterday", 0, 0},
      {"Show=", 0, 0},    {"Other=yes", 0, 0},  {"Show=\"yes\"", 0, 1},
  };
  for (const Case &c : cases) {
    char buffer[16];
    EXPECT_EQ(ExtractPropertyBOOL(c.properties, "Show=", buffer, sizeof buffer, c.defaultValue), c.expected)
        << c.properties << " default " << c.defaultValue;
  }
  // The decision does not depend on how much of the value the buffer holds.
  char tiny[2];
  EXPECT_EQ(ExtractPropertyBOOL("Show=Yesterday", "Show=", tiny, sizeof tiny, 0), 0);
  EXPECT_EQ(ExtractPropertyBOOL("Show=Yes", "Show=", tiny, sizeof tiny, 0), 1);
}

TEST(PropertyString, ExtractPropertyFlags) {
  const uint32_t bits = 0x30;
  const uint32_t start = 0x101;
  char buffer[16];
  struct Case {
    const char *properties;
    const char *on;
    const char *off;
    uint32_t expected;
  } cases[] = {
      {"Align=Left", "Left", nullptr, start | bits},
      {"Align=left", "Left", nullptr, start | bits},
      {"Align=Right", "Left", nullptr, start & ~bits},
      {"Align=Right", "Left", "Right", start & ~bits},
      {"Align=Center", "Left", "Right", start},
      {"Align=", "Left", nullptr, start},
      {"Other=Left", "Left", nullptr, start},
      {"Align=Yes", nullptr, nullptr, start | bits},
      {"Align=No", nullptr, nullptr, start & ~bits},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ExtractPropertyDWFlags(c.properties, "Align=", buffer, sizeof buffer, bits, start, c.on, c.off),
              c.expected)
        << c.properties;
  }
  EXPECT_EQ(ExtractPropertyDWFlags("Align=Left", "Align=", buffer, sizeof buffer, bits, start | bits, "Left",
                                   nullptr),
            start | bits);
  EXPECT_EQ(ExtractPropertyWFlags("Align=Left", "Align=", buffer, sizeof buffer, 0x4, 0x1, "Left", nullptr), 0x5);

  EXPECT_EQ(ExtractPropertyDWFlagsBOOL("Bold=yes", "Bold=", buffer, sizeof buffer, bits, start), start | bits);
  EXPECT_EQ(ExtractPropertyDWFlagsBOOL("Bold=No", "Bold=", buffer, sizeof buffer, bits, start | bits), start);
  EXPECT_EQ(ExtractPropertyDWFlagsBOOL("Bold=maybe", "Bold=", buffer, sizeof buffer, bits, start), start);
  EXPECT_EQ(ExtractPropertyDWFlagsBOOL("Italic=yes", "Bold=", buffer, sizeof buffer, bits, start), start);
  EXPECT_EQ(ExtractPropertyWFlagsBOOL("Bold=YES", "Bold=", buffer, sizeof buffer, 0x8, 0x1), 0x9);
}

TEST(PropertyString, SemiExtractTerminatesInPlaceAndRestores) {
  struct Case {
    const char *properties;
    const char *key;
    const char *value;    // nullptr: not found
    char restore;
  } cases[] = {
      {"A=1 B=22 C=3", "B=", "22", ' '},
      {"A=1 B=22", "B=", "22", '\0'},           // the last value needs no terminating
      {"A=1 B=", "B=", "", '\0'},
      {"A=1 B= C=3", "B=", "", ' '},
      {"A='x y' C=3", "A=", "x y", '\''},
      {"A=|x y", "A=", "x y", '\0'},            // no closing character
      {"XB=5", "B=", nullptr, '\0'},            // the tail of a longer key is no key
      {"A='x B=1' B=2", "B=", "2", '\0'},       // nor is text inside a quoted value
      {"A=1", "B=", nullptr, '\0'},
      {"A=1\nB=2", "A=", "1", '\n'},          // a line break ends a value as a blank does
      {"A=1\tB=2", "A=", "1", '\t'},
  };
  for (const Case &c : cases) {
    char text[64];
    std::strcpy(text, c.properties);
    char restore = 'Z';
    char *value = SemiExtractProperty(text, c.key, &restore);
    if (c.value == nullptr) {
      EXPECT_EQ(value, nullptr) << c.properties;
      EXPECT_EQ(restore, '\0');
      continue;
    }
    ASSERT_NE(value, nullptr) << c.properties;
    EXPECT_STREQ(value, c.value) << c.properties;
    EXPECT_EQ(restore, c.restore) << c.properties;
    value[std::strlen(value)] = restore;
    EXPECT_STREQ(text, c.properties) << "not restored";
  }
  char restore = 'Z';
  EXPECT_EQ(SemiExtractProperty(nullptr, "A=", &restore), nullptr);
  EXPECT_EQ(restore, '\0');
}

TEST(PropertyString, ExtractFlagAcceptsOnlyWholeWords) {
  struct Case {
    const char *properties;
    const char *word;
    long offset;   // -1: not found
  } cases[] = {
      {"Bold Italic", "Italic", 5},
      {"Italic", "Italic", 0},
      {"ItalicX", "Italic", 0},              // at the very start whatever follows
      {"NoItalic Italic", "Italic", 9},      // preceded by a letter: next occurrence
      {"_Italic Italic", "Italic", 8},       // preceded by '_'
      {"2Italic", "Italic", -1},
      {"x Italics", "Italic", -1},           // followed by a letter
      {"x Italic2", "Italic", -1},
      {"x italic,", "Italic", 2},
      {"x (Italic)", "Italic", 3},
      {"", "Italic", -1},
  };
  for (const Case &c : cases) {
    const char *found = ExtractFlag(c.properties, c.word);
    if (c.offset < 0) {
      EXPECT_EQ(found, nullptr) << c.properties;
    } else {
      EXPECT_EQ(found, c.properties + c.offset) << c.properties;
    }
  }
}

// A host's property string carries free text in quoted values (the database
// path, titles, font names): a word or a key written there is neither a flag
// word nor a key, for every reader. Outside a quoted value, in an unquoted
// value, in quotes not opened right after an '=', and after a quote that is
// never closed, words read as they always did.
TEST(PropertyString, TextInsideQuotedValuesIsNeitherFlagNorKey) {
  struct FlagCase {
    const char *properties;
    const char *word;
    const char *found;   // the text from the accepted occurrence on; nullptr: none
  } flags[] = {
      {"BasePathname='/xml/kb.nsf'", "xml", nullptr},
      {"BasePathname='/data/clean.nsf' ", "clean", nullptr},
      {"BasePathname=\"/errors/kb.nsf\"", "errors", nullptr},
      {"Title=|a indent b|", "indent", nullptr},
      {"Title=~quiet~", "quiet", nullptr},
      {"T=\"x='xml'\" y", "xml", nullptr},                          // other quote characters are plain
      {"A=1 BasePathname='/xml/kb.nsf' xml", "xml", "xml"},           // after the value
      {"xml BasePathname='/xml/kb.nsf'", "xml", "xml BasePathname='/xml/kb.nsf'"},
      {"BasePathname='/xml/kb.nsf'xml", "xml", "xml"},                // right after the closing quote
      {"T=\"a 'b\" xml", "xml", "xml"},
      {"Options=xml", "xml", "xml"},                                 // an unquoted value
      {"A=1;xml", "xml", "xml"},
      {"'xml'", "xml", "xml'"},                                      // quotes not after '='
      {"Key= 'xml'", "xml", "xml'"},
      {"BasePathname='/xml/kb.nsf", "xml", "xml/kb.nsf"},            // never closed
      {"T='xml' Xml", "xml", "Xml"},
  };
  for (const FlagCase &c : flags) {
    const char *found = ExtractFlag(c.properties, c.word);
    if (c.found == nullptr) {
      EXPECT_EQ(found, nullptr) << c.properties;
    } else {
      ASSERT_NE(found, nullptr) << c.properties;
      EXPECT_STREQ(found, c.found) << c.properties;
    }
  }

  // Keys: every reader takes the same pair, and removes that one.
  struct KeyCase {
    const char *properties;
    const char *key;
    const char *value;   // nullptr: not found
    const char *eliminated;
  } keys[] = {
      {"BasePathname='/a ImageHandling=Disk/kb.nsf' ImageHandling=Resource", "ImageHandling=", "Resource",
       "BasePathname='/a ImageHandling=Disk/kb.nsf'"},
      {"BasePathname='/a ImageHandling=Disk/kb.nsf'", "ImageHandling=", nullptr,
       "BasePathname='/a ImageHandling=Disk/kb.nsf'"},
      {"Title=\"CharEncoding=utf8\" CharEncoding=latin1 X=1", "CharEncoding=", "latin1",
       "Title=\"CharEncoding=utf8\" X=1"},
      {"Font=|Wrap=5|", "Wrap=", nullptr, "Font=|Wrap=5|"},
      {"BasePathname='/a Wrap=5/kb.nsf", "Wrap=", nullptr, "BasePathname='/a Wrap=5/kb.nsf"},   // never closed
      {"A= 'x Wrap=5'", "Wrap=", "5'", "A= 'x"},                      // quotes not after '='
  };
  for (const KeyCase &c : keys) {
    char buffer[64] = "untouched";
    int found = ExtractProperty(c.properties, c.key, buffer, sizeof buffer);
    EXPECT_EQ(found, c.value != nullptr ? 1 : 0) << c.properties;
    EXPECT_STREQ(buffer, c.value != nullptr ? c.value : "untouched") << c.properties;
    char iterative[64] = "untouched";
    EXPECT_EQ(ExtractIterativeProperty(c.properties, c.key, nullptr, nullptr, iterative, sizeof iterative), found)
        << c.properties;
    EXPECT_STREQ(iterative, buffer) << c.properties;
    char text[96];
    std::strcpy(text, c.properties);
    char restore = 'Z';
    char *semi = SemiExtractProperty(text, c.key, &restore);
    EXPECT_EQ(semi != nullptr, found == 1) << c.properties;
    if (semi != nullptr) {
      EXPECT_STREQ(semi, c.value) << c.properties;
    }
    std::strcpy(text, c.properties);
    EXPECT_EQ(EliminateProperty(text, c.key), found) << c.properties;
    EXPECT_STREQ(text, c.eliminated) << c.properties;
  }
}

TEST(PropertyString, ExtractIterativeFindsTheValueWithThePrefix) {
  const char *properties = "Link=http://a Link='mailto:x y' Link=http://secure/b";
  char buffer[64];
  EXPECT_EQ(ExtractIterativeProperty(properties, "Link=", nullptr, nullptr, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "http://a");
  EXPECT_EQ(ExtractIterativeProperty(properties, "Link=", "MAILTO:", nullptr, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "mailto:x y");
  EXPECT_EQ(ExtractIterativeProperty(properties, "Link=", "http://", "secure", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "http://secure/b");
  EXPECT_EQ(ExtractIterativeProperty(properties, "Link=", "ftp:", nullptr, buffer, sizeof buffer), 0);
  EXPECT_EQ(ExtractIterativeProperty(properties, "Anchor=", nullptr, nullptr, buffer, sizeof buffer), 0);
  EXPECT_EQ(ExtractIterativeProperty(nullptr, "Link=", nullptr, nullptr, buffer, sizeof buffer), 0);
  // A quoted value with a blank holds no occurrence of its own for the next round.
  EXPECT_EQ(ExtractIterativeProperty("A='x A=y' A=z", "A=", "z", nullptr, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "z");
  EXPECT_EQ(ExtractIterativeProperty("A= A=", "", "q", nullptr, buffer, sizeof buffer), 0);
  EXPECT_EQ(ExtractIterativeProperty("T='x Link=ftp:a' Link=ftp:b", "Link=", "ftp:", nullptr, buffer, sizeof buffer),
            1);
  EXPECT_STREQ(buffer, "ftp:b");
}

TEST(PropertyString, EliminatePropertyRemovesOnePair) {
  struct Case {
    const char *properties;
    const char *key;
    int result;
    const char *after;
  } cases[] = {
      {"A=1 B=2 C=3", "B=", 1, "A=1 C=3"},        // middle: one blank between the others
      {"A=1 B=2 C=3", "C=", 1, "A=1 B=2"},        // last: no trailing blank
      {"A=1 B=2 C=3", "A=", 1, "B=2 C=3"},
      {"A=1 B='x y' C=3", "B=", 1, "A=1         C=3"},   // quoted: as many blanks as characters
      {"A=1 B='x y", "B=", 1, "A=1   'x y"},     // no closing quote: only the key
      {"A=1 B= C=3", "B=", 1, "A=1    C=3"},      // empty value: the key becomes blanks
      {"A=1 C=3\n", "C=", 1, "A=1"},
      {"XB=1 B=2", "B=", 1, "XB=1"},              // after a letter: skipped
      {"A='B=1'B=2", "B=", 1, "A='B=1'"},         // right after a closing quote
      {"alt=\"x width=5\" width=10", "width=", 1, "alt=\"x width=5\""},   // not inside a quoted value
      {"A=1", "B=", 0, "A=1"},
      {"A=1\nWidth=5", "A=", 1, "Width=5"},      // a line break ends the value: one pair goes
      {"A=1\nWidth=5", "Width=", 1, "A=1"},
      {"A=1\tWidth=5 C=3", "A=", 1, "Width=5 C=3"},
  };
  for (const Case &c : cases) {
    char text[64];
    std::strcpy(text, c.properties);
    EXPECT_EQ(EliminateProperty(text, c.key), c.result) << c.properties;
    EXPECT_STREQ(text, c.after) << c.properties;
  }
  EXPECT_EQ(EliminateProperty(nullptr, "A="), 0);
}

TEST(PropertyString, ValidatePropertiesIsInert) { EXPECT_EQ(ValidateProperties("a", "b", "c"), 0); }

}  // namespace
