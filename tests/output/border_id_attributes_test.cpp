// sources: output_test_support.cpp
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvel/bytes.h"
#include "corvel/html_text.h"
#include "output_test_support.h"

namespace {

using output_test::Lmbcs;
using output_test::Output;
using output_test::OutputTest;

// Builds a 58-byte border record that starts zeroed, so any field not written reads as zero. It
// holds the signature 0xFFFC and the length 58, the style at byte 8 and the top, left, bottom and
// right widths at bytes 10 to 16. When color is set, byte 42 gets the word 1 and bytes 44 to 46
// get the red, green and blue values.
std::vector<uint8_t> Border(uint16_t style, uint16_t top, uint16_t left, uint16_t bottom, uint16_t right,
                            bool color = false) {
  std::vector<uint8_t> record(58, 0);
  corvel::WriteU16(record.data(), 0, 0xFFFC);
  corvel::WriteU16(record.data(), 2, 58);
  corvel::WriteU16(record.data(), 8, style);
  corvel::WriteU16(record.data(), 10, top);
  corvel::WriteU16(record.data(), 12, left);
  corvel::WriteU16(record.data(), 14, bottom);
  corvel::WriteU16(record.data(), 16, right);
  if (color) {
    corvel::WriteU16(record.data(), 42, 1);
    record[44] = 10;
    record[45] = 20;
    record[46] = 30;
  }
  return record;
}

// id, class, style, title, other, name.
std::vector<uint8_t> IdName(const std::vector<std::string> &texts) {
  // Builds an identity record with a 26-byte zeroed header: the signature 0xFF7A, the total length
  // at byte 2, and six 16-bit text lengths at bytes 4 to 14. The six texts follow the header in
  // that order, so texts must hold at least six entries.
  std::vector<uint8_t> record(26, 0);
  corvel::WriteU16(record.data(), 0, 0xFF7A);
  for (size_t i = 0; i < 6; ++i) {
    // record.data() is read again on each pass because insert may reallocate the buffer.
    corvel::WriteU16(record.data(), 4 + 2 * i, static_cast<uint16_t>(texts[i].size()));
    record.insert(record.end(), texts[i].begin(), texts[i].end());
  }
  // The total length is written last because the record grows with each text; for {"main", "wide",
  // "", "", "", ""} it is 26 + 4 + 4 = 34.
  corvel::WriteU16(record.data(), 2, static_cast<uint16_t>(record.size()));
  return record;
}

class BorderIdTest : public OutputTest {
 protected:
  // An empty record is passed as a null pointer with size 0. The declarations are read from
  // session->textArea2, not from the context's output.
  std::string BorderText(const std::vector<uint8_t> &record) {
    XMLGenerationContext *context = Make("HTML", nullptr);
    CalculateXMLBorderString(record.empty() ? nullptr : record.data(), record.size(), context);
    return session->textArea2;
  }
  // The status check sits inside the helper, so every call also asserts the expected return code,
  // which is 0 unless a test says otherwise; the attribute text the context produced is returned.
  std::string Ids(const char *format, const char *options, const std::vector<uint8_t> &record,
                  char *attributes = nullptr, ZarnoStatus expected = 0) {
    XMLGenerationContext *context = Make(format, options);
    EXPECT_EQ(CalculateXMLIDName(record.data(), record.size(), context, attributes), expected);
    return Output(context);
  }
};

TEST_F(BorderIdTest, BorderDeclarations) {
  // Styles 1 and 9 both give solid. Equal widths on all four sides collapse into one border-width,
  // while unequal ones give one declaration per side, in the order top, right, left, bottom.
  EXPECT_EQ(BorderText(Border(1, 2, 2, 2, 2)), " border-style: solid; border-width: 2px; ");
  EXPECT_EQ(BorderText(Border(9, 1, 1, 1, 1)), " border-style: solid; border-width: 1px; ");
  EXPECT_EQ(BorderText(Border(0, 1, 2, 1, 2)),
            " border-style: none; border-top-width: 1px; border-right-width: 2px; border-left-width: 2px; "
            "border-bottom-width: 1px; ");
  EXPECT_EQ(BorderText(Border(8, 3, 3, 3, 3, true)),
            " border-style: dashed; border-color: rgb(10,20,30); border-width: 3px; ");
  EXPECT_EQ(BorderText({}), " ");
  std::vector<uint8_t> cut = Border(1, 2, 2, 2, 2);
  // Twelve bytes keep the style at byte 8 and the top width at byte 10, but cut off the left,
  // bottom and right widths, so no declaration is written.
  cut.resize(12);
  EXPECT_EQ(BorderText(cut), " ") << "a record too short for its widths";
}

TEST_F(BorderIdTest, IdentityAttributes) {
  // Attributes come out as id, class, name, title, even though the record stores title before
  // name; empty texts write nothing.
  EXPECT_EQ(Ids("HTML", nullptr, IdName({"main", "wide", "", "", "", ""})), " id=\"main\" class=\"wide\"");
  EXPECT_EQ(Ids("HTML", nullptr, IdName({"", "", "", "<b>\x82", "", "n"})), " name=\"n\" title=\"&lt;b&gt;&eacute;\"");
  EXPECT_EQ(Ids("HTML", nullptr, IdName({"t'1", "", "a\"b\nc", "", "", ""})), " id=\"t&#39;1\" style=\"a&quot;b&#10;c\"");
  EXPECT_EQ(Ids("HTML", nullptr, IdName({"", "", "", Lmbcs("中文ä Ωμ Привет"), "", ""})),
            " title=\"&#20013;&#25991;&auml; &Omega;&mu; &#1055;&#1088;&#1080;&#1074;&#1077;&#1090;\"");
  // The prepared text goes out only when the record has other attributes, and even then its src is
  // left out.
  char prepared[] = "border=0 src=pic.gif";
  EXPECT_EQ(Ids("HTML", nullptr, IdName({"", "", "", "", "x", ""}), prepared), " border=\"0\"");
  char unused[] = "border=0";
  EXPECT_EQ(Ids("HTML", nullptr, IdName({"i", "", "", "", "", ""}), unused), " id=\"i\"")
      << "no other attributes in the record: the prepared text is not written";
}

// The author's other attributes: each value in double quotes through the
// attribute escaper, whatever quotes, markup or line breaks the record's
// text holds; each name once; control keys and what is no name left out. A
// parser sees one start tag with exactly these attributes.
TEST_F(BorderIdTest, AuthorAttributesAreWrittenOneByOneEscaped) {
  // Each case puts its text in the record's other-attributes slot only; options are passed to the
  // context as given.
  const struct {
    const char *name;
    const char *options;
    std::string other;
    const char *expected;
  } cases[] = {
      {"unquoted value", nullptr, "width=100 Caption=Totals", " width=\"100\""},
      {"the same with AutoQuoteHTMLParams", "AutoQuoteHTMLParams=Yes", "width=100 Caption=Totals", " width=\"100\""},
      {"a quoted value", "AutoQuoteHTMLParams=Yes", "alt='a<b'", " alt=\"a&lt;b\""},
      {"a bare name", nullptr, "nowrap valign=top", " nowrap valign=\"top\""},
      {"quotes of the other kind", nullptr, "hspace='1\" onerror=\"alert(1)' alt=\"it's\"",
       " hspace=\"1&quot; onerror=&quot;alert(1)\" alt=\"it&#39;s\""},
      {"quotes inside an unquoted value", nullptr, "alt=a\"b'c", " alt=\"a&quot;b&#39;c\""},
      {"markup in a value", nullptr, "title='\"><svg onload=alert(1)>'",
       " title=\"&quot;&gt;&lt;svg onload=alert(1)&gt;\""},
      {"markup after a value is no attribute", nullptr, "a=\"x\"><script>alert(1)</script>", " a=\"x\""},
      {"line breaks and tabs", nullptr, "title='a\nb\tc\rd'", " title=\"a&#10;b&#9;c&#13;d\""},
      {"references of the author stay", nullptr, "title='&amp; &#39; &eacute; & x &bogus'",
       " title=\"&amp; &#39; &eacute; &amp; x &amp;bogus\""},
      {"characters outside ASCII", nullptr, Lmbcs("title='中文ä'"), " title=\"&#20013;&#25991;&auml;\""},
      {"a name once", nullptr, "id=a ID=b width=1 WIDTH=2", " id=\"a\" width=\"1\""},
      {"no name", nullptr, "=x 1a=2 -b=3 ok=4", " ok=\"4\""},
      // The text is read by its characters: a byte of a character of
      // several (U+2027, U+2623, the euro) is no quote, ampersand or blank.
      {"a byte inside a character ends no value", nullptr, "lang='a\x14\x20\x27" "b' dir=rtl",
       " lang=\"a&#8231;b\" dir=\"rtl\""},
      {"nor opens a reference", nullptr, "title='\x14\x26\x23" "58;'", " title=\"&#9763;58;\""},
      {"nor ends an unquoted value", nullptr, "alt=x\x14\x20\xACy", " alt=\"x&euro;y\""},
      {"a source is never the author's", nullptr, "title=|x src=javascript:alert(1)|", " title=\"|x\""},
  };
  // Each result is wrapped in an img tag and parsed. A single start event for img, with no further
  // start, end or text event, shows the attributes formed exactly one tag.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string attributes = Ids("HTML", c.options, IdName({"", "", "", "", c.other, ""}));
    EXPECT_EQ(attributes, c.expected);
    const std::string events = output_test::HtmlParserEvents("<img" + attributes + ">");
    // rfind with a start position of 0 succeeds only when the events begin with "S img".
    EXPECT_EQ(events.rfind("S img", 0), 0u) << events;
    for (const char *other : {"\nS ", "\nE ", "\nT "}) EXPECT_EQ(events.find(other), std::string::npos) << events;
  }
}

TEST_F(BorderIdTest, LengthsPastTheRecordAreRefused) {
  std::vector<uint8_t> record = IdName({"main", "", "", "", "", ""});
  // A length of 500 for the id runs past the end of the record.
  corvel::WriteU16(record.data(), 4, 500);
  EXPECT_EQ(Ids("HTML", nullptr, record, nullptr, corvel::kStatusRecordDamaged), "");
  // Ten bytes are shorter than the 26-byte header. Both damaged records return
  // kStatusRecordDamaged and produce no output.
  std::vector<uint8_t> shortRecord(10, 0);
  EXPECT_EQ(Ids("HTML", nullptr, shortRecord, nullptr, corvel::kStatusRecordDamaged), "");
}

TEST_F(BorderIdTest, XHTMLAttributesAreWellFormed) {
  std::vector<uint8_t> record =
      IdName({"x", "", "color: red", "a \"b\"", "nowrap width=100 id=dup onclick=f(1)&amp;g() alt='a<b' CorvelTH=1", ""});
  // In XHTML the bare nowrap becomes nowrap="nowrap", and the duplicate id is dropped because the
  // record's id already came first; CorvelTH is left out as well.
  std::string attributes = Ids("XHTML", nullptr, record);
  EXPECT_EQ(attributes,
            " id=\"x\" style=\"color: red\" title=\"a &quot;b&quot;\" nowrap=\"nowrap\" width=\"100\" "
            "onclick=\"f(1)&amp;g()\" alt=\"a&lt;b\"");
  // An empty error list means an XML parser accepts the attributes as well-formed.
  EXPECT_EQ(output_test::XmlErrors("<img" + attributes + "/>"), "");
  // HTML entity names mean nothing to an XML parser: they become numbers.
  attributes = Ids("XHTML", nullptr, IdName({"", "", "", "", "title='&eacute;&lt;&bogus;'", ""}));
  // &eacute; becomes its number 233, &lt; is kept as an XML entity, and an unknown name gets its
  // ampersand escaped.
  EXPECT_EQ(attributes, " title=\"&#233;&lt;&amp;bogus;\"");
  EXPECT_EQ(output_test::XmlErrors("<img" + attributes + "/>"), "");
}

// A numeric reference of the author is kept as written when it names a
// character the output allows; one that names none, or one XML does not
// allow, becomes U+FFFD; digits that are no number make no reference.
TEST_F(BorderIdTest, NumericReferencesNameAllowedCharacters) {
  const struct {
    const char *reference;
    const char *xhtml;   // as written in XHTML and XML
    const char *html;
  } cases[] = {
      {"&#65;", "&#65;", "&#65;"},
      {"&#x41;", "&#x41;", "&#x41;"},
      {"&#X41;", "&#x41;", "&#X41;"},             // XML knows a small x only
      {"&#0065;", "&#0065;", "&#0065;"},
      {"&#9;&#xA;&#13;", "&#9;&#xA;&#13;", "&#9;&#xA;&#13;"},
      {"&#x10FFFF;", "&#x10FFFF;", "&#x10FFFF;"},
      {"&#xE000;&#xFFFD;", "&#xE000;&#xFFFD;", "&#xE000;&#xFFFD;"},
      {"&#0;", "&#xFFFD;", "&#xFFFD;"},
      {"&#x0;", "&#xFFFD;", "&#xFFFD;"},
      {"&#x1;", "&#xFFFD;", "&#x1;"},
      {"&#31;", "&#xFFFD;", "&#31;"},
      {"&#xD800;", "&#xFFFD;", "&#xFFFD;"},
      {"&#57343;", "&#xFFFD;", "&#xFFFD;"},
      {"&#xFFFE;&#xFFFF;", "&#xFFFD;&#xFFFD;", "&#xFFFE;&#xFFFF;"},
      {"&#x110000;", "&#xFFFD;", "&#xFFFD;"},
      {"&#99999999999999999999;", "&#xFFFD;", "&#xFFFD;"},
      {"&#xFFFFFFFF41;", "&#xFFFD;", "&#xFFFD;"},
      {"&#x;", "&amp;#x;", "&amp;#x;"},
      {"&#12a;", "&amp;#12a;", "&amp;#12a;"},
      {"&#abc;", "&amp;#abc;", "&amp;#abc;"},
  };
  // Each reference is wrapped in a single-quoted title. Both XHTML and DXL must give the xhtml
  // column and parse as XML, while HTML is checked against its own column.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reference);
    const std::string other = std::string("title='") + c.reference + "'";
    // DXL is expected to follow exactly the XHTML rules here.
    for (const char *kind : {"XHTML", "DXL"}) {
      const std::string attributes = Ids(kind, nullptr, IdName({"", "", "", "", other, ""}));
      EXPECT_EQ(attributes, std::string(" title=\"") + c.xhtml + "\"") << kind;
      EXPECT_EQ(output_test::XmlErrors("<img" + attributes + "/>"), "") << kind;
    }
    EXPECT_EQ(Ids("HTML", nullptr, IdName({"", "", "", "", other, ""})), std::string(" title=\"") + c.html + "\"");
  }
}

}  // namespace
