// The lexing rules and the nesting bound of the parser's input source, seen
// in the bytes it hands to the parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>

#include "case_name.h"
#include "import/html_input_filter.h"

namespace {

using corvel::HTMLCharEncoding;
using corvel::HTMLInputFilter;
using corvel::HTMLInputSource;

struct StringSource {
  std::string text;
  size_t position = 0;
};

int NextByte(void *context) {
  auto *source = static_cast<StringSource *>(context);
  if (source->position >= source->text.size()) return -1;
  return static_cast<unsigned char>(source->text[source->position++]);
}

std::string Filter(const std::string &input, HTMLCharEncoding encoding = HTMLCharEncoding::kLatin1,
                   bool xml = false, uint32_t *dropped = nullptr) {
  StringSource source{input};
  HTMLInputFilter filter(HTMLInputSource{NextByte, &source, input.size()}, encoding, xml);
  std::string out;
  for (int c; (c = filter.GetByte()) >= 0;) out.push_back(static_cast<char>(c));
  EXPECT_TRUE(filter.AtEnd());
  if (dropped != nullptr) *dropped = filter.DroppedTags();
  return out;
}

// The same input handed over in blocks of blockSize bytes.
struct BlockSource {
  std::string text;
  size_t blockSize;
  size_t position = 0;
};

size_t NextBlock(void *context, const uint8_t **bytes) {
  auto *source = static_cast<BlockSource *>(context);
  size_t length = std::min(source->blockSize, source->text.size() - source->position);
  *bytes = reinterpret_cast<const uint8_t *>(source->text.data()) + source->position;
  source->position += length;
  return length;
}

std::string FilterBlocks(const std::string &input, size_t blockSize, HTMLCharEncoding encoding) {
  BlockSource source{input, blockSize};
  HTMLInputFilter filter(HTMLInputSource{nullptr, &source, input.size(), NextBlock}, encoding, false);
  std::string out;
  for (int c; (c = filter.GetByte()) >= 0;) out.push_back(static_cast<char>(c));
  EXPECT_TRUE(filter.AtEnd());
  return out;
}

size_t Count(const std::string &text, const std::string &piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

std::string Repeat(const std::string &piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct FilterCase {
  const char *name;
  std::string input;
  HTMLCharEncoding encoding;
  std::string expected;
};

// Named by its case in test listings.
void PrintTo(const FilterCase &c, std::ostream *out) { *out << c.name; }

class FilterRules : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterRules, PassesTheExpectedBytes) {
  const FilterCase &c = GetParam();
  EXPECT_EQ(Filter(c.input, c.encoding), c.expected) << c.name;
}

// Plain text is taken from a source block in one go; whatever the block
// boundaries, the parser gets the bytes the byte-at-a-time source gives.
TEST_P(FilterRules, BlockSourcesPassTheSameBytes) {
  const FilterCase &c = GetParam();
  for (size_t blockSize : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{1} << 20}) {
    EXPECT_EQ(FilterBlocks(c.input, blockSize, c.encoding), c.expected) << c.name << ", blocks of " << blockSize;
  }
}

constexpr HTMLCharEncoding kLatin1 = HTMLCharEncoding::kLatin1;
constexpr HTMLCharEncoding kUtf8 = HTMLCharEncoding::kUtf8;

const FilterCase kFilterCases[] = {
    // Line ends: a blank in content, tags, comments and declarations; a line
    // feed in preformatted content; kept in attribute values and raw text.
    {"lf between words", "one\ntwo", kLatin1, "one two"},
    {"crlf between words", "one\r\ntwo\rthree", kLatin1, "one two three"},
    {"line ends in pre", "<pre>a\r\nb\rc\nd</pre>e\nf", kLatin1, "<pre>a\nb\nc\nd</pre>e f"},
    {"line ends in textarea", "<textarea>a\nb</textarea>", kLatin1, "<textarea>a\nb</textarea>"},
    // An element is preformatted by its whole name, in any case.
    {"line ends in upper-case pre", "<PRE>a\nb</Pre>c\nd", kLatin1, "<PRE>a\nb</Pre>c d"},
    {"a longer name is no textarea", "<textareas>a\nb</textareas>", kLatin1, "<textareas>a b</textareas>"},
    {"a long name is no pre", "<preformatted-block-x>a\nb</preformatted-block-x>", kLatin1,
     "<preformatted-block-x>a b</preformatted-block-x>"},
    {"a long end tag leaves pre open", "<pre>a</preformatted-block-x>b\nc</pre>d\ne", kLatin1,
     "<pre>a</preformatted-block-x>b\nc</pre>d e"},
    {"line end inside a tag", "<a\nhref=x\r\nname=y>", kLatin1, "<a href=x name=y>"},
    {"line end in a quoted value", "<a title=\"x\r\ny\">", kLatin1, "<a title=\"x\ny\">"},
    {"line end in a comment", "<!-- a\nb -->", kLatin1, "<!-- a b -->"},
    {"line end in a doctype", "<!DOCTYPE html PUBLIC\n\"x\">", kLatin1, "<!DOCTYPE html PUBLIC \"x\">"},
    {"line end in script", "<script>a\r\nb</script>", kLatin1, "<script>a\nb</script>"},
    // Entities.
    {"nbsp is a blank that stays", "a&nbsp;&nbsp;b &nbsp c", kLatin1, "a&#32;&#32;b &#32; c"},
    {"nbsp prefix of a longer name", "&nbspx;", kLatin1, "&amp;nbspx;"},
    {"nbsp in an attribute value", "<a title='x&nbsp;y'>", kLatin1, "<a title='x&#32;y'>"},
    {"160 in latin1 is a blank", "a&#160;b&#xA0;c&#xa0", kLatin1, "a b c "},
    {"160 in raw is a blank", "a&#160;b", HTMLCharEncoding::kRaw, "a b"},
    {"160 in utf8 stays", "a&#160;b", kUtf8, "a&#160;b"},
    {"160 in utf8 pre is a blank", "<pre>a&#160;b</pre>", kUtf8, "<pre>a b</pre>"},
    {"named references become numeric", "&amp;&lt;&eacute;&euro;&copy 2020", kLatin1, "&#38;&#60;&#233;&#8364;&#169; 2020"},
    {"names outside the table stay text", "&Gopf;&apos;&AMP;&unknown &", kLatin1, "&amp;Gopf;&amp;apos;&amp;AMP;&amp;unknown &"},
    {"named references in values", "<a title='&lt;b&gt;&copy' href=\"?a=1&b=2&copy=3&not;\">", kLatin1,
     "<a title='&#60;b&#62;&#169;' href=\"?a=1&amp;b=2&amp;copy=3&#172;\">"},
    {"numeric references pass", "&#233;&#x20AC;&#0160", kLatin1, "&#233;&#x20AC; "},
    {"reference to zero", "a&#0;b&#x00", kUtf8, "a&#xFFFD;b&#xFFFD;"},
    // A NUL would end the value; references past the code space wrap to one
    // in the parser (2^32, 2^32 + 65).
    {"reference to zero in values", "<a href=\"x&#0;y?q=1\" title='&#X00000;' name=a&#00;b>", kUtf8,
     "<a href=\"x&#xFFFD;y?q=1\" title='&#xFFFD;' name=a&#xFFFD;b>"},
    {"references past the code space", "a&#4294967296;b<a title=\"&#x100000041;&#1114112\">", kUtf8,
     "a&#xFFFD;b<a title=\"&#xFFFD;&#xFFFD;\">"},
    {"160 in a latin1 value stays", "<a title='a&#160;b'>", kLatin1, "<a title='a&#160;b'>"},
    {"digitless references stay text", "<a title='&#;&#x;'>&#;", kUtf8, "<a title='&#;&#x;'>&#;"},
    // Comments in script and style lose their marks; what is left cannot be
    // read as a tag.
    {"comment in script", "<script><!--\nif (a<b) x();\n--></script>", kLatin1,
     "<script><\nif (a< b) x();\n></script>"},
    {"comment in style", "<style><!--p{color:red}--></style>", kLatin1, "<style>< p{color:red}></style>"},
    {"bang without dashes in style", "<style><!-x{}</style>", kLatin1, "<style>< x{}</style>"},
    {"other end tag in script", "<script>a</div>b</script>", kLatin1, "<script>a< /div>b</script>"},
    {"script ends at a longer end tag", "<script>a</scriptx>b", kLatin1, "<script>a</scriptx>b"},
    {"script end tag in any case", "<SCRIPT>x</Script>y\nz", kLatin1, "<SCRIPT>x</Script>y z"},
    {"entities in script pass", "<script>&nbsp;</script>", kLatin1, "<script>&nbsp;</script>"},
    // Tags.
    {"self-closed element becomes a pair", "<div/><br/><img src=a />", kLatin1, "<div></div><br/><img src=a />"},
    {"self-closed script is closed", "<script src=x/>a", kLatin1, "<script src=x></script>a"},
    {"interrupted tag is ended", "<a href=x <b>y", kLatin1, "<a href=x ><b>y"},
    {"markup in a value is escaped", "<a title=\"<b>x</b>\">", kLatin1, "<a title=\"&lt;b&gt;x&lt;/b&gt;\">"},
    {"quote inside an unquoted value", "<td width=50%\">x</td>", kLatin1, "<td width=50%\">x</td>"},
    {"lone less-than is text", "a < b <3 </ c", kLatin1, "a < b <3 </ c"},
    // Where the parser reads a tag's end and a quoted value.
    {"a dash and a quote end a tag", "<p -\"x\">y", kLatin1, "<p ->\"x\">y"},
    {"a quote after a name stands for an equals sign", "<a b \"\"x>y\">", kLatin1, "<a b \"\"x&gt;y\">"},
    {"an equals sign in a value opens nothing", "<a b=c=\"x>y\">", kLatin1, "<a b=c=\"x>y\">"},
    {"a long tag name goes on", "<" + std::string(70, 'x') + "-\"\"a>b\">",
     kLatin1, "<" + std::string(70, 'x') + "-\"\"a>b\">"},
    // Declarations and server sections end for the parser where they end
    // here.
    {"server sections pass whole", "<% a > b %>c<# d > #>e", kLatin1, "<% a > b %>c<# d > #>e"},
    {"an instruction ends at its first greater-than", "<?pi a>b<?pi c?>d", kLatin1, "<?pi a?>b<?pi c?>d"},
    {"a document type string is closed", "<!DOCTYPE x\"y \"z>w", kLatin1, "<!DOCTYPE x\"y \"z\">w"},
    {"a document type subset is closed", "<!DOCTYPE x [ <!ENTITY a>b]>", kLatin1, "<!DOCTYPE x [ <!ENTITY a]>b]>"},
    {"an XML declaration value is closed", "<?xml a=\"b>c", kLatin1, "<?xml a=\"b\">c"},
    {"an XML declaration ends at a tag", "<?xml a <b>", kLatin1, "<?xml a ><b>"},
    {"an XML declaration ends at a dash and a quote", "<?xml -\"x", kLatin1, "<?xml ->\"x"},
    // Strict UTF-8: every invalid or cut sequence is one U+FFFD.
    {"valid utf8", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", kUtf8, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
    {"invalid lead bytes", "a\xff\xc0\xc1" "b", kUtf8, "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "b"},
    {"cut sequence", "\xe2\x82" "a\xe2", kUtf8, "\xef\xbf\xbd" "a\xef\xbf\xbd"},
    {"surrogate and overlong forms", "\xed\xa0\x80\xe0\x80\xaf", kUtf8,
     "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    {"five-byte form", "\xf8\x88\x80\x80\x80", kUtf8,
     "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    {"latin1 bytes pass unchanged", "\xe9\x93\xa0", kLatin1, "\xe9\x93\xa0"},
};

INSTANTIATE_TEST_SUITE_P(Lexing, FilterRules, ::testing::ValuesIn(kFilterCases), import_test::CaseName());

TEST(InputFilter, LongTextPassesTheSameFromBlocksAndBytes) {
  // Runs longer than the filter's output buffer, broken by references, line
  // ends, tags and multi-byte characters; tags with blanks around "=",
  // quoted and unquoted values and markup inside values.
  const std::string page = "<p>" + Repeat("word ", 700) + "caf\xc3\xa9 &amp; x\r\n" + Repeat("\xe2\x82\xac", 500) +
                           "<b title=\"a\nb\">" + Repeat("z", 3000) + "</b><pre>" + Repeat("l\n", 800) + "</pre>" +
                           Repeat("<a href = \"u&amp;v w\" title= 'a>b<c' x=1 / y\t\f=\"\xc3\xa9\r\n\">t</a >", 60) +
                           "<p\n" + Repeat("name ", 400) + "=v>" + "<td width=50%\">x</td><br/>";
  for (HTMLCharEncoding encoding : {HTMLCharEncoding::kUtf8, HTMLCharEncoding::kLatin1}) {
    const std::string expected = Filter(page, encoding);
    EXPECT_EQ(Count(expected, "word "), 700u);
    for (size_t blockSize : {size_t{5}, size_t{1000}, size_t{4096}, page.size()}) {
      EXPECT_EQ(FilterBlocks(page, blockSize, encoding), expected) << "blocks of " << blockSize;
    }
  }
}

// A reference whose digits run past the look-ahead goes whole: the parser
// would read 2^32 after the zeros as a NUL.
TEST(InputFilter, ReferenceLongerThanTheLookAheadIsReplacementCharacter) {
  for (const char *value : {"4294967296", "65"}) {
    const std::string zeros(140, '0');
    EXPECT_EQ(Filter("a&#" + zeros + value + ";b<a title='&#x" + zeros + value + "'>"),
              "a&#xFFFD;b<a title='&#xFFFD;'>")
        << value;
  }
}

// 1,005 pieces, each the text with "#" replaced by its number, and the
// first 1,000 of them.
std::string Numbered(const std::string &piece, int count = 1005) {
  std::string out;
  const size_t at = piece.find('#');
  for (int i = 0; i < count; ++i) out += piece.substr(0, at) + std::to_string(i) + piece.substr(at + 1);
  return out;
}

// The rest of a tag or declaration from its 1,001st attribute on is left
// out, alike from every kind of source.
TEST(InputFilter, AttributesPastTheBoundAreLeftOut) {
  struct Case {
    const char *name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"names and values", "<img" + Numbered(" a#=v") + ">x", "<img" + Numbered(" a#=v", 1000) + " >x"},
      {"quoted values", "<p" + Numbered(" a#='>'") + "/>x",
       "<p" + Numbered(" a#='&gt;'", 1000) + " ></p>x"},
      {"a tag cut short", "<img" + Numbered(" a#") + "<b>x", "<img" + Numbered(" a#", 1000) + " ><b>x"},
      {"an XML declaration", "<?xml" + Numbered(" a#=\"v\"") + "?>x",
       "<?xml" + Numbered(" a#=\"v\"", 1000) + " >x"},
      {"a document type", "<!DOCTYPE html" + Numbered(" \"s#\"") + ">x",
       "<!DOCTYPE html" + Numbered(" \"s#\"", 1000) + " >x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t dropped = 0;
    StringSource source{c.input};
    HTMLInputFilter filter(HTMLInputSource{NextByte, &source, c.input.size()}, HTMLCharEncoding::kUtf8, false);
    std::string out;
    for (int ch; (ch = filter.GetByte()) >= 0;) out.push_back(static_cast<char>(ch));
    dropped = filter.DroppedAttributes();
    EXPECT_TRUE(out == c.expected) << out.substr(out.size() > 40 ? out.size() - 40 : 0);
    EXPECT_EQ(dropped, 5u);
    for (size_t blockSize : {size_t{1}, size_t{7}, size_t{4096}, c.input.size()}) {
      EXPECT_TRUE(FilterBlocks(c.input, blockSize, HTMLCharEncoding::kUtf8) == c.expected) << "blocks of " << blockSize;
    }
  }
}

TEST(InputFilter, PassesNulAndControlBytes) {
  std::string input("a\0b\x01\x7f<p>c", 8);
  EXPECT_EQ(Filter(input), input);
}

TEST(InputFilter, Iso2022TwoByteTextIsNoMarkup) {
  // After ESC $ B the bytes are two-byte characters: "<" and "&" among them
  // are no markup and pass untouched; ESC ( B returns to ASCII.
  std::string input = "\x1b$B<p&n\x1b(B<p>&nbsp;";
  EXPECT_EQ(Filter(input, HTMLCharEncoding::kIso2022), "\x1b$B<p&n\x1b(B<p>&#32;");
}

TEST(InputFilter, DeepNestingIsCutAndBalanced) {
  uint32_t dropped = 0;
  std::string out = Filter(Repeat("<div>", 300) + "x" + Repeat("</div>", 300), HTMLCharEncoding::kLatin1, false,
                           &dropped);
  EXPECT_EQ(Count(out, "<div>"), 256u);
  EXPECT_EQ(Count(out, "</div>"), 256u);
  EXPECT_EQ(dropped, 44u);
  EXPECT_NE(out.find('x'), std::string::npos);
}

TEST(InputFilter, LeftOutTagsTakeTheirAttributesAlong) {
  std::string out = Filter(Repeat("<span class=\"a>b\">", 300) + "x");
  EXPECT_EQ(Count(out, "<span"), 256u);
  EXPECT_EQ(Count(out, "a&gt;b"), 256u);
  EXPECT_EQ(out.back(), 'x');
}

TEST(InputFilter, SiblingStartsCloseTheirElement) {
  // Unclosed paragraphs, items and cells never pile up.
  uint32_t dropped = 0;
  Filter(Repeat("<p>x", 1000) + Repeat("<ul><li>a<li>b</ul>", 500) +
             "<table>" + Repeat("<tr><td>a<td>b", 1000) + "</table>",
         HTMLCharEncoding::kLatin1, false, &dropped);
  EXPECT_EQ(dropped, 0u);
}

TEST(InputFilter, UnclosedFontsAreBounded) {
  // The parser reopens every unclosed font in each later block; the filter
  // lets no more than 16 be open or pending.
  uint32_t dropped = 0;
  std::string out = Filter(Repeat("<p><font color=red>x", 100), HTMLCharEncoding::kLatin1, false, &dropped);
  EXPECT_EQ(Count(out, "<font"), 16u);
  EXPECT_EQ(dropped, 84u);
  // Fonts opened inside table cells are forgotten when the cell ends.
  out = Filter("<table><tr>" + Repeat("<td><font>x</td>", 100) + "</table>", HTMLCharEncoding::kLatin1, false,
               &dropped);
  EXPECT_EQ(Count(out, "<font>"), 100u);
  EXPECT_EQ(dropped, 0u);
}

TEST(InputFilter, UnclosedCellsOutsideTablesCountFonts) {
  uint32_t dropped = 0;
  std::string out = Filter(Repeat("<td><font>x</td>", 100), HTMLCharEncoding::kLatin1, false, &dropped);
  EXPECT_EQ(Count(out, "<font>"), 16u);
}

TEST(InputFilter, XmlKeepsEmptyElementTagsAndNoRawText) {
  EXPECT_EQ(Filter("<a/><script><b/></script>", HTMLCharEncoding::kLatin1, true), "<a/><script><b/></script>");
}

TEST(InputFilter, UngetReturnsBytesInReverse) {
  StringSource source{"ab"};
  HTMLInputFilter filter(HTMLInputSource{NextByte, &source, 2}, HTMLCharEncoding::kLatin1, false);
  EXPECT_EQ(filter.GetByte(), 'a');
  EXPECT_EQ(filter.GetByte(), 'b');
  filter.UngetByte('b');
  filter.UngetByte('a');
  EXPECT_FALSE(filter.AtEnd());
  EXPECT_EQ(filter.GetByte(), 'a');
  EXPECT_EQ(filter.GetByte(), 'b');
  EXPECT_EQ(filter.GetByte(), -1);
  EXPECT_TRUE(filter.AtEnd());
}

}  // namespace
