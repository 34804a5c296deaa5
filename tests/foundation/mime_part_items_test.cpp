// labels: mime
//
// The header fields of a MIME entity read as RFC 2045, RFC 2231 and
// RFC 5322 write them: names in any case, folded lines, blanks around the
// colon, quoted and unquoted parameters, comments, and parameters split and
// encoded by RFC 2231.
#include <gtest/gtest.h>

#include <string>

#include "corvel/mime.h"

namespace {

TEST(MimeHeaderFields, UnfoldedWithTheirNamesAsWritten) {
  const std::string headers =
      "content-TYPE : text/html;\r\n\tcharset=utf-8\r\nContent-Transfer-Encoding:\r\n base64\r\n"
      "not a field\r\nX-Empty:\r\n\r\nBody: not a header\r\n";
  const auto fields = corvel::ParseMimeHeaderFields(headers);
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].name, "content-TYPE");
  EXPECT_EQ(fields[0].value, "text/html;\tcharset=utf-8");
  EXPECT_EQ(fields[1].value, "base64");
  EXPECT_EQ(fields[2].value, "");
  ASSERT_NE(corvel::FindMimeHeaderField(fields, "Content-Type"), nullptr);
  EXPECT_EQ(corvel::FindMimeHeaderField(fields, "Body"), nullptr);
}

TEST(MimeHeaderFields, ValuesAndParameters) {
  struct Row {
    const char *value;
    const char *first;      // the value's first word
    const char *parameter;  // the parameter looked for
    const char *expected;   // its value
    const char *charset;    // its RFC 2231 charset
    bool quoted;
  };
  const Row rows[] = {
      {"TEXT/HTML; CHARSET=UTF-8", "text/html", "charset", "UTF-8", "", false},
      {"text/html (comment; here); charset=\"iso-8859-1\"", "text/html", "charset", "iso-8859-1", "", true},
      {"multipart/mixed; boundary=\"a;b \\\"c\\\"\"", "multipart/mixed", "boundary", "a;b \"c\"", "", true},
      {"multipart/mixed; boundary=----=_Part_1", "multipart/mixed", "boundary", "----=_Part_1", "", false},
      {"attachment; filename*=UTF-8''b%C3%A4r.txt", "attachment", "filename", "b\xC3\xA4r.txt", "utf-8", false},
      {"attachment; filename*0*=iso-8859-1'de'K%F6ln; filename*1=\" und mehr.txt\"", "attachment", "filename",
       "K\xF6ln und mehr.txt", "iso-8859-1", false},
      {"attachment; FILENAME=\"first\"; filename=second", "attachment", "filename", "first", "", true},
      // A NUL would cut the name or vanish from it: its escape stays.
      {"attachment; filename*=UTF-8''evil.txt%00.exe", "attachment", "filename", "evil.txt%00.exe", "utf-8", false},
      {"attachment; filename*0*=UTF-8''a%00; filename*1*=b%2", "attachment", "filename", "a%00b%2", "utf-8", false},
      {"base64 ; ", "base64", "charset", nullptr, nullptr, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.value);
    const corvel::MimeFieldValue value = corvel::ParseMimeFieldValue(row.value);
    EXPECT_EQ(value.value, row.first);
    const corvel::MimeParameter *parameter = corvel::FindMimeParameter(value, row.parameter);
    if (row.expected == nullptr) {
      EXPECT_EQ(parameter, nullptr);
      continue;
    }
    ASSERT_NE(parameter, nullptr);
    EXPECT_EQ(parameter->value, row.expected);
    EXPECT_EQ(parameter->charset, row.charset);
    EXPECT_EQ(parameter->quoted, row.quoted);
  }
}

// Quoted strings written and read back; printable means what a header may
// carry without encoding.
TEST(MimeHeaderFields, QuotedStringsRoundTrip) {
  for (const std::string text : {"plain", "say \"hi\"", "back\\slash\\", "", "a;b=c"}) {
    SCOPED_TRACE(text);
    const std::string quoted = corvel::MimeQuoted(text);
    EXPECT_EQ(quoted.front(), '"');
    EXPECT_EQ(quoted.back(), '"');
    EXPECT_EQ(corvel::MimeUnquoted(quoted), text);
    EXPECT_TRUE(corvel::MimePrintable(quoted));
  }
  EXPECT_EQ(corvel::MimeQuoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_FALSE(corvel::MimePrintable("tab\there"));
  EXPECT_FALSE(corvel::MimePrintable("caf\xC3\xA9"));
  EXPECT_FALSE(corvel::MimePrintable("del\x7F"));
}

// A hostile field of many parameters, or many numbered pieces, is read in
// bounded work: the first parameters stand, the rest are dropped.
TEST(MimeHeaderFields, ManyParametersAreBounded) {
  std::string field = "attachment; filename=\"first.txt\"";
  for (int i = 0; i < 200000; ++i) field += "; p" + std::to_string(i) + "=x";
  std::string pieces = "attachment";
  for (int i = 0; i < 200000; ++i) pieces += "; name*" + std::to_string(i % 1000) + "=y";
  for (const std::string &text : {field, pieces}) {
    const corvel::MimeFieldValue value = corvel::ParseMimeFieldValue(text);
    EXPECT_EQ(value.value, "attachment");
    EXPECT_LE(value.parameters.size(), 256u);
  }
  const corvel::MimeFieldValue parsed = corvel::ParseMimeFieldValue(field);
  const corvel::MimeParameter *name = corvel::FindMimeParameter(parsed, "filename");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->value, "first.txt");
}

TEST(MimeHeaderFields, EntityHead) {
  const corvel::MimeEntityHead head = corvel::ReadMimeEntityHead(
      "Content-Type: Multipart/Related; boundary=\"=_b\"; type=\"text/html\"\r\n"
      "Content-Transfer-Encoding: 7BIT\r\nContent-Disposition: ATTACHMENT\r\n"
      "Content-ID: < part@x > (the picture)\r\n\r\n");
  EXPECT_EQ(head.MediaType("text/plain"), "multipart/related");
  EXPECT_EQ(head.Boundary(), "=_b");
  EXPECT_EQ(head.transferEncoding, "7bit");
  EXPECT_TRUE(head.IsAttachment());
  EXPECT_EQ(head.contentId, "part@x");
  // Without a Content-Type (or with a type but no subtype) the caller's
  // default stands.
  EXPECT_EQ(corvel::ReadMimeEntityHead("Content-Type: text\r\n\r\n").MediaType("text/plain"), "text/plain");
  EXPECT_EQ(corvel::ReadMimeEntityHead("").Charset(), "");
}

}  // namespace
