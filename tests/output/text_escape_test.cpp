// sources: output_test_support.cpp
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvel/bounded.h"
#include "corvel/html_text.h"
#include "corvel/xml_generation.h"
#include "output/text_escape.h"
#include "output_test_support.h"

namespace {

using output_test::Lmbcs;
using output_test::Output;
using output_test::OutputTest;

// Encodes a code point as UTF-8 by its range: one byte below 0x80, two below 0x800, three below
// 0x10000, else four. Each continuation byte carries six bits under 0x80, so 0xE9 gives 0xC0|3 =
// 0xC3, then 0x80|0x29 = 0xA9.
std::string Utf8Of(uint32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    // Four-byte form, as for 0x1F44D: 0xF0, 0x80|0x1F = 0x9F, 0x80|0x11 = 0x91, 0x80|0x0D = 0x8D.
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// The first place where two texts differ, for a readable failure.
std::string FirstDifference(const std::string &a, const std::string &b) {
  // Returns "" for equal texts, so EXPECT_EQ(..., "") passes. Otherwise it returns up to 24 bytes
  // of each text from the first byte that differs.
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  // When one text is a prefix of the other, i equals the shorter size, and substr(i) of the
  // shorter text yields "".
  if (i == a.size() && i == b.size()) return "";
  return "at byte " + std::to_string(i) + ": '" + a.substr(i, 24) + "' vs '" + b.substr(i, 24) + "'";
}

class TextEscapeTest : public OutputTest {
 protected:
  // Clears the context's output first, so the result holds only this copy. The explicit length
  // keeps embedded NUL bytes, which these cases use as line breaks. attributeMode 0 is text and 1
  // is an attribute value.
  std::string Copy(XMLGenerationContext *context, const std::string &lmbcs, int attributeMode) {
    corvel::ClearOutput(context);
    CopyTranslatedText(context, lmbcs.data(), lmbcs.size(), nullptr, attributeMode);
    return Output(context);
  }
};

// lmbcs is a std::string rather than a char pointer so that a case can hold NUL bytes through the
// (pointer, length) constructor.
struct CopyCase {
  const char *name;
  const char *format;
  const char *options;
  std::string lmbcs;
  int attributeMode;
  const char *expected;
};

TEST_F(TextEscapeTest, CopiesEscapeForTheirContext) {
  // The cases show that options and format change the result. A trailing blank becomes &nbsp; even
  // without PreserveSpaces. Attribute mode drops the NUL and the carriage return ("a\0b\rc" gives
  // "abc"). XHTML, the XML vocabulary and UseXMLEntities write numbers instead of names.
  const CopyCase kCases[] = {
      {"markup characters", "HTML", nullptr, "a<b>&\"c'", 0, "a&lt;b&gt;&amp;&quot;c'"},
      {"tabs with three blanks", "HTML", "PreserveTabs=Yes", "a\tb", 0, "a&nbsp;&nbsp;&nbsp;b"},
      {"tabs kept", "HTML", nullptr, "a\tb", 0, "a\tb"},
      {"blank runs with PreserveSpaces", "HTML", "PreserveSpaces=Yes", "a  b c ", 0,
       "a&nbsp;&nbsp;b c&nbsp;"},
      {"a trailing blank without PreserveSpaces", "HTML", nullptr, "a  b ", 0, "a  b&nbsp;"},
      {"line break", "HTML", nullptr, std::string("a\0b", 3), 0, "a<br>b"},
      {"line break in XHTML", "XHTML", nullptr, std::string("a\0b", 3), 0, "a<br />b"},
      {"line break in an attribute", "HTML", nullptr, std::string("a\0b\rc", 5), 1, "abc"},
      {"e acute", "HTML", nullptr, "\x82", 0, "&eacute;"},
      {"pound", "HTML", nullptr, "\x9C", 0, "&pound;"},
      {"non-breaking blank", "HTML", nullptr, "\xFF", 0, "&nbsp;"},
      {"e acute as a number for XML entities", "HTML", "UseXMLEntities=Yes", "\x82", 0, "&#233;"},
      {"e acute in XHTML", "XHTML", nullptr, "\x82", 0, "&#233;"},
      {"e acute in the XML vocabulary", "DXL", nullptr, "\x82", 1, "&#233;"},
      {"euro", "HTML", nullptr, "\x14\x20\xAC", 0, "&euro;"},
      {"trade", "HTML", nullptr, "\x01\x76", 0, "&trade;"},
      {"trade without extended names", "HTML", "ExtendedSpecialCharacters=No", "\x01\x76\xA9", 0, "&#8482;&#174;"},
      {"Greek from its group", "HTML", nullptr, "\x02\xD5", 0, "&Omega;"},
      {"a single byte is never taken for a Greek letter", "HTML", nullptr, "\xD5", 0, "&#305;"},
      {"CJK", "HTML", nullptr, Lmbcs("\xE4\xB8\xAD"), 0, "&#20013;"},
      {"control characters are dropped", "HTML", nullptr, "a\x0C\x7F" "b", 0, "ab"},
      {"a character cut short by the end", "HTML", nullptr, "a\x14\x20", 0, "a&#65533;"},
      {"a character beyond 16 bits", "XHTML", nullptr, Lmbcs("\xF0\x9F\x91\x8D"), 0, "&#128077;"},
      {"angle brackets by number", "HTML", nullptr, "\x14\x23\x29", 0, "&#9001;"},
  };
  // Each case gets a fresh context, so no option or output carries over. SCOPED_TRACE names the
  // failing case, and ASSERT_NE ends the whole test if Make fails.
  for (const CopyCase &test : kCases) {
    SCOPED_TRACE(test.name);
    XMLGenerationContext *context = Make(test.format, test.options);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(Copy(context, test.lmbcs, test.attributeMode), test.expected);
  }
}

TEST_F(TextEscapeTest, ACopyIntoABufferStopsBeforeWhatDoesNotFit) {
  XMLGenerationContext *context = Make("HTML", nullptr);
  ASSERT_NE(context, nullptr);
  // The copy appends after what the buffer already holds: "ab" plus "c&amp;d" is 9 bytes, and with
  // the NUL that exactly fills the 10-byte buffer.
  char buffer[10] = "ab";
  CopyTranslatedTextToBuffer(context, "c&d", 3, nullptr, buffer, sizeof buffer, 0);
  EXPECT_STREQ(buffer, "abc&amp;d");
  // 7 bytes hold "x&amp;" (6) plus the NUL. Adding "y" would need 8, so it is dropped.
  char small[7] = "";
  CopyTranslatedTextToBuffer(context, "x&y", 3, nullptr, small, sizeof small, 0);
  EXPECT_STREQ(small, "x&amp;") << "the escape fits whole or not at all";
  // "&eacute;" needs 9 bytes with its NUL, more than 5, so nothing at all is written.
  char tiny[5] = "";
  CopyTranslatedTextToBuffer(context, "\x82", 1, nullptr, tiny, sizeof tiny, 0);
  EXPECT_STREQ(tiny, "");
  EXPECT_EQ(Output(context), "") << "a buffer copy leaves the output alone";
}

// The attribute escaper keeps a value exactly (blanks, tabs and line breaks
// included) in quotes of either kind; its forms for the strings of a script
// or a style inside an attribute add their own escapes first.
TEST_F(TextEscapeTest, AttributeValuesEscapeForTheirContext) {
  // Selects which escaper a case runs; kValue is checked in both its output form and its buffer
  // form.
  enum Form { kValue, kScript, kStyle };
  const struct {
    const char *name;
    const char *format;
    Form form;
    std::string lmbcs;
    const char *expected;
  } cases[] = {
      {"markup and both quotes", "HTML", kValue, "a<b>&\"c'd", "a&lt;b&gt;&amp;&quot;c&#39;d"},
      {"blanks, tabs and line breaks kept", "HTML", kValue, std::string("a  \tb\nc\rd\x0C" "e\0f ", 14),
       "a  &#9;b&#10;c&#13;def "},
      {"CJK", "HTML", kValue, Lmbcs("中ä"), "&#20013;&auml;"},
      {"a number in XHTML", "XHTML", kValue, "\x82", "&#233;"},
      {"script string", "HTML", kScript, "a\"b'c\\d</e>\nf&", "a\\x22b\\x27c\\\\d\\x3C/e\\x3E\\nf\\x26"},
      {"line separator in a script", "HTML", kScript, Lmbcs("a\xE2\x80\xA8" "b\xE2\x80\xA9"), "a\\u2028b\\u2029"},
      {"CJK in a script", "HTML", kScript, Lmbcs("中"), "&#20013;"},
      {"style string", "HTML", kStyle, "O'Hara\\\"x\n", "O\\27 Hara\\5C &quot;x\\A "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    XMLGenerationContext *context = Make(c.format, nullptr);
    ASSERT_NE(context, nullptr);
    char buffer[256] = "";
    if (c.form == kValue) {
      corvel::AppendAttributeValue(context, c.lmbcs.data(), c.lmbcs.size());
      // The buffer form must give the same text as the output form above.
      corvel::AppendAttributeValueToBuffer(context, c.lmbcs.data(), c.lmbcs.size(), buffer, sizeof buffer);
      EXPECT_STREQ(buffer, c.expected);
    } else if (c.form == kScript) {
      // Only the output form of the script escaper is exercised.
      corvel::AppendScriptStringAttribute(context, c.lmbcs.data(), c.lmbcs.size());
    } else {
      // The CSS escaper writes only to a buffer, so its result is appended to the output for the
      // shared check below. In the style case, the quote becomes \27 and the backslash \5C, each
      // followed by a blank. The newline becomes \A, and the double quote stays the reference
      // &quot;.
      corvel::AppendCSSStringAttributeToBuffer(context, c.lmbcs.data(), c.lmbcs.size(), buffer, sizeof buffer);
      corvel::AppendOutputText(context, buffer);
    }
    EXPECT_EQ(Output(context), c.expected);
  }
  XMLGenerationContext *context = Make("HTML", nullptr);
  // "xa" plus &quot; (6) would need 9 bytes with the NUL, more than 8. The reference is left out,
  // and so is the "b" after it.
  char small[8] = "x";
  corvel::AppendAttributeValueToBuffer(context, "a\"b", 3, small, sizeof small);
  EXPECT_STREQ(small, "xa") << "a reference fits whole or not at all";
}

// A quote, backslash, colon or angle bracket in any of its forms is escaped
// as the one byte is, in every context: a browser decodes the same
// character from both, and a quote that stays a reference inside a script's
// or a style's string ends that string once the attribute is decoded.
TEST_F(TextEscapeTest, FormsOfSeveralBytesAreEscapedAsTheirCharacter) {
  enum Form { kValue, kScript, kStyle, kText, kTextInAttribute };
  const struct {
    const char *name;
    Form form;
  } contexts[] = {{"attribute value", kValue},
                  {"script string", kScript},
                  {"style string", kStyle},
                  {"text", kText},
                  {"text in an attribute", kTextInAttribute}};
  // Builds a fresh HTML context per call and returns everything written through the chosen
  // escaper. The style form goes through the buffer as in the test above.
  auto escaped = [&](Form form, const std::string &lmbcs) {
    XMLGenerationContext *context = Make("HTML", nullptr);
    char buffer[256] = "";
    switch (form) {
      case kValue: corvel::AppendAttributeValue(context, lmbcs.data(), lmbcs.size()); break;
      case kScript: corvel::AppendScriptStringAttribute(context, lmbcs.data(), lmbcs.size()); break;
      case kStyle:
        corvel::AppendCSSStringAttributeToBuffer(context, lmbcs.data(), lmbcs.size(), buffer, sizeof buffer);
        corvel::AppendOutputText(context, buffer);
        break;
      case kText: CopyTranslatedText(context, lmbcs.data(), lmbcs.size(), nullptr, 0); break;
      case kTextInAttribute: CopyTranslatedText(context, lmbcs.data(), lmbcs.size(), nullptr, 1); break;
    }
    return Output(context);
  };
  for (const char ascii : {'"', '\'', '\\', ':', '<'}) {
    // Each multi-byte form of the character is tried.
    for (const std::string &form : vortan_test::AsciiForms(ascii)) {
      SCOPED_TRACE(std::string("'") + ascii + "' as " + ::testing::PrintToString(form));
      uint32_t code = 0;
      // Confirms that the platform decoder reads the form as the ASCII code itself, so the
      // comparison below tests the escaper and not the decoding.
      ASSERT_TRUE(corvel::LmbcsCharacterCode(form.data(), form.size(), &code));
      ASSERT_EQ(code, static_cast<uint8_t>(ascii)) << "the platform reads the form as the character";
      for (const auto &c : contexts) {
        SCOPED_TRACE(c.name);
        // The character sits between ordinary letters. Each context must write exactly what it
        // writes for the single byte.
        EXPECT_EQ(escaped(c.form, "a" + form + "b"), escaped(c.form, std::string("a") + ascii + "b"));
      }
    }
  }
  // Other characters keep their references; a control character in such a
  // form is no text (U+FFFD), as before.
  EXPECT_EQ(escaped(kScript, Lmbcs("中") + "a" + std::string("\x14\x00\x01", 3)), "&#20013;a&#65533;");
}

TEST_F(TextEscapeTest, EntityNamesOfLmbcsCharacters) {
  // The first argument is passed as 0 in every call here.
  EXPECT_STREQ(EntityNameForLmbcsChar(0, "\x82", 1), "eacute");
  EXPECT_STREQ(EntityNameForLmbcsChar(0, "\x02\x77", 2), "asymp");
  EXPECT_STREQ(EntityNameForLmbcsChar(0, "\x14\x20\xAC", 3), "euro");
  // A different byte sequence for the same character must find the same table row.
  EXPECT_STREQ(EntityNameForLmbcsChar(0, "\x14\x00\xE9", 3), "eacute") << "another encoding of the character";
  // The single byte 0xD5 has no name; the copy test writes it as &#305;.
  EXPECT_EQ(EntityNameForLmbcsChar(0, "\xD5", 1), nullptr);
  EXPECT_EQ(EntityNameForLmbcsChar(0, "A", 1), nullptr);
  int rows = 0;
  // The table ends at a row whose name is null. The count of 252 must change with the table.
  for (const HTMLEntity *row = HTMLEntityTable; row->name != nullptr; ++row) ++rows;
  EXPECT_EQ(rows, 252);
}

// Every entity of the table, and some characters without one, survive a real
// parser: html5lib for HTML, xmllint for XHTML and the XML vocabulary.
TEST_F(TextEscapeTest, ParsersReadBackTheText) {
  // Ordinary text with markup, quotes and characters from several scripts. Every table row with an
  // encoding is appended to it below.
  std::string utf8 = "Grüße & <Größe> \"quoted\" – “curly” € ™ Ωμέγα ∑ ∞ ≈ 中文 👍 café";
  std::string lmbcs = Lmbcs(utf8);
  for (const HTMLEntity *row = HTMLEntityTable; row->name != nullptr; ++row) {
    if (row->lmbcs == nullptr) continue;
    // Only the first character of a row's encoding is taken, with its length found from the lead
    // byte. A blank follows it so each entity stands apart.
    lmbcs.append(row->lmbcs, corvel::LmbcsCharLength(static_cast<uint8_t>(row->lmbcs[0])));
    lmbcs += ' ';
  }
  std::string expected = utf8;
  for (const HTMLEntity *row = HTMLEntityTable; row->name != nullptr; ++row) {
    if (row->lmbcs == nullptr) continue;
    // Expected text in the same row order, written as UTF-8 of each row's code.
    expected += Utf8Of(row->code) + " ";
  }
  // Both text mode and attribute mode must read back as the same text.
  for (int attributeMode = 0; attributeMode < 2; ++attributeMode) {
    SCOPED_TRACE(attributeMode ? "attribute mode" : "text mode");
    XMLGenerationContext *html = Make("HTML", nullptr);
    ASSERT_NE(html, nullptr);
    std::string escaped = Copy(html, lmbcs, attributeMode);
    std::string text = output_test::Html5Text("<p>" + escaped + "</p>");
    // Html5Text reports this marker when the Python parser is missing; the test is then skipped
    // rather than failed.
    if (text == "<no html5lib>") GTEST_SKIP() << "Python's html5lib is not installed";
    // The trailing blank of a copy is written as a non-breaking blank.
    std::string withNbsp = expected.substr(0, expected.size() - 1) + "\xC2\xA0";
    EXPECT_EQ(FirstDifference(text, withNbsp), "");
    // The same escaped text inside a title attribute. Events start with "S p title=" followed by
    // the decoded value, and only withNbsp.size() bytes after that prefix are compared.
    std::string events = output_test::HtmlParserEvents("<p title=\"" + escaped + "\">x</p>");
    std::string prefix = "S p title=";
    ASSERT_EQ(events.compare(0, prefix.size(), prefix), 0) << events.substr(0, 80);
    EXPECT_EQ(FirstDifference(events.substr(prefix.size(), withNbsp.size()), withNbsp), "");

    for (const char *format : {"XHTML", "DXL"}) {
      XMLGenerationContext *xml = Make(format, nullptr);
      ASSERT_NE(xml, nullptr);
      std::string fragment = Copy(xml, lmbcs, attributeMode);
      // The fragment appears both as an attribute value and as content. This checks that it is
      // well-formed in each place and that the parsed text equals the expected text.
      std::string document = "<?xml version='1.0' encoding='utf-8'?><p a=\"" + fragment + "\">" + fragment + "</p>";
      EXPECT_EQ(output_test::XmlErrors(document), "") << format;
      EXPECT_EQ(FirstDifference(output_test::XmlText(document), withNbsp), "") << format;
    }
  }
}

}  // namespace
