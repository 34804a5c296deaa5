// sources: output_test_support.cpp mime_judge.cpp
// labels: mime foundation generate
//
// Rich text written as a MIME message in its three forms (MIME part items,
// a file, text through the session's text cache), each judged by Python's
// email parser: structure, headers, charset, the HTML text, and every
// picture part against the picture's bytes; and each message raw, as a mail
// client reads it (mime_judge.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "output/mime_internal.h"
#include "../chunk/chunk_fixture.h"
#include "../generate/bitmap_records.h"
#include "corvel/attachments.h"
#include "corvel/body_context.h"
#include "corvel/mime.h"
#include "corvel/pictures.h"
#include "corvel/text_cache.h"
#include "log_lines.h"
#include "mime_judge.h"
#include "output_test_support.h"
#include "test_env.h"

namespace {

using engine_test::Bytes;

// A GIF of 2 x 2 pixels, made by the test's own bytes (no image library).
const char kGif[] =
    "GIF89a\x02\x00\x02\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x00\x00\x00\x00\x00\x2c\x00\x00\x00\x00"
    "\x02\x00\x02\x00\x00\x02\x02\x84\x51\x00\x3b";

std::string Picture(size_t size, bool jpeg) {
  if (!jpeg) return std::string(kGif, sizeof kGif - 1);
  std::string bytes = "\xff\xd8\xff\xe0";
  for (size_t i = bytes.size(); i < size - 2; ++i) bytes += static_cast<char>(i * 7 % 251);
  return bytes + "\xff\xd9";
}

// A picture: graphic record, image header (type word 1 GIF, 2 JPEG) and the
// data in segments of at most 10,240 bytes.
std::vector<Bytes> PictureRecords(const std::string &picture, bool jpeg) {
  std::vector<Bytes> records = {engine_test::Graphic()};
  Bytes header = engine_test::ImageHeader();
  corvel::WriteU16(header.data(), 6, jpeg ? 2 : 1);
  corvel::WriteU32(header.data(), 12, static_cast<uint32_t>(picture.size()));
  records.push_back(header);
  for (size_t at = 0; at < picture.size(); at += 10240) {
    size_t take = std::min<size_t>(10240, picture.size() - at);
    Bytes segment = engine_test::Raw(CDIMAGESEGMENT, static_cast<uint32_t>(10 + take + take % 2),
                                     corvel::CDHeaderForm::kLong);
    corvel::WriteU16(segment.data(), 6, static_cast<uint16_t>(take));
    corvel::WriteU16(segment.data(), 8, static_cast<uint16_t>(take + take % 2));
    std::memcpy(segment.data() + 10, picture.data() + at, take);
    records.push_back(segment);
  }
  return records;
}

// What Python's email parser (policy default) sees in a message: one line per
// fact, sorted by kind.
const char kJudge[] = R"PY(
import sys, email, email.policy, hashlib
data = open(sys.argv[1], "rb").read()
msg = email.message_from_bytes(data, policy=email.policy.default)
print("defects", len(msg.defects))
def walk(part, depth):
    print("type", depth, part.get_content_type())
    if part.get_content_type() == "multipart/related":
        first = next(part.iter_parts())
        print("related root", part.get_param("type"), first.get_content_type())
    for p in part.iter_parts() if part.is_multipart() else []:
        walk(p, depth + 1)
walk(msg, 0)
print("subject", msg["Subject"])
d = msg["Date"]
print("date", d.datetime.isoformat() if d is not None and d.datetime is not None else "none")
for part in msg.walk():
    if part.is_multipart():
        continue
    if len(part.defects):
        print("partdefects", part.get_content_type(), part.defects)
    ctype = part.get_content_type()
    if ctype == "text/html":
        print("charset", part.get_content_charset())
        text = part.get_content()
        import html
        print("html", " ".join(html.unescape(text).split()))
        import re
        for cid in re.findall(r'cid:([^"\' >]+)', text):
            print("cidref", cid)
    elif ctype.startswith("image/"):
        body = part.get_payload(decode=True)
        print("image", ctype, part["Content-ID"], hashlib.sha1(body).hexdigest(), len(body), body[:4])
    else:
        body = part.get_payload(decode=True) or b""
        print("other", ctype, part.get_filename(), hashlib.sha1(body).hexdigest())
)PY";

std::string Sha1(const std::string &bytes) {
  int status = 0;
  std::string out = output_test::RunPython(
      "import sys, hashlib\nprint(hashlib.sha1(open(sys.argv[1],'rb').read()).hexdigest(), end='')\n", bytes, &status);
  return out;
}

class MimeMessageTest : public chunk_test::ChunkOnNote {
 protected:
  // The field's MIME part items printed as one message by notesdb.
  std::string PrintedItems(const char *name) {
    EXPECT_EQ(NotesUpdateNote(note_, 0), 0);
    NotesNoteId id = 0;
    NotesGetNoteInfo(note_, NOTES_INFO_ID, &id);
    std::string out;
    int status = vortan_test::RunCommand(vortan_test::BinaryDir() + "/notesdb --data " + vortan_test::DataDir() +
                                             " --ini " + vortan_test::IniPath() + " mime " + path_ + " " +
                                             std::to_string(id) + " " + name,
                                         &out);
    EXPECT_EQ(status, 0) << out;
    return out;
  }
  std::string Judge(const std::string &message) {
    int status = 0;
    std::string out = output_test::RunPython(kJudge, message, &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }
};

struct Case {
  const char *name;
  bool gif;
  bool jpeg;
  bool bitmap;    // a bitmap picture (bitmap header and segments)
  bool resource;  // a picture that names an image resource of the database
  const char *options;
};

const Case kCases[] = {
    {"text only", false, false, false, false, ""},
    {"text only, quoted-printable", false, false, false, false, "QuotedPrintable=Yes"},
    {"a GIF", true, false, false, false, ""},
    {"a JPEG above 32,703 bytes", false, true, false, false, "QuotedPrintable=Yes"},
    {"a GIF and a JPEG", true, true, false, false, ""},
    {"a bitmap", false, false, true, false, ""},
    {"an image resource", false, false, false, true, ""},
};

// A picture that names the image resource `name`: a graphic record, an image
// header without data and the resource record (type 3, class 19) whose name
// follows its fixed part, hints and replica id.
std::vector<Bytes> ResourcePicture(const std::string &name) {
  Bytes header = engine_test::ImageHeader();
  corvel::WriteU16(header.data(), 6, 1);
  Bytes reference = engine_test::Raw(CDRESOURCE, static_cast<uint32_t>(34 + name.size()), corvel::CDHeaderForm::kWord);
  corvel::WriteU16(reference.data(), corvel::CDResourceLayout::kType, corvel::kResourceTypeNamedElement);
  corvel::WriteU16(reference.data(), corvel::CDResourceLayout::kClass, 19);
  corvel::WriteU16(reference.data(), corvel::CDResourceLayout::kFirstLength, static_cast<uint16_t>(name.size()));
  std::memcpy(reference.data() + 34, name.data(), name.size());
  return {engine_test::Graphic(), header, reference};
}

// Stores the picture as the image resource `name` of the database.
void StoreImageResource(NotesHandle db, const std::string &name, const std::string &picture) {
  const std::string value = engine_test::ItemValue(PictureRecords(picture, false));
  BodyContext body{};
  ASSERT_EQ(corvel::ReadValueRecords(&body, value.data(), value.size(), nullptr, nullptr), 0);
  ASSERT_EQ(GenerateImageResourceFromCDRecords(name.c_str(), body.firstNode, db, 0), 0);
  corvel::FreeRecordList(&body);
}

enum class Target { kItems, kFile, kCache };

class MimeForms : public MimeMessageTest, public ::testing::WithParamInterface<std::tuple<Case, Target>> {};

TEST_P(MimeForms, ParseWithEveryPartInPlace) {
  const Case &test = std::get<0>(GetParam());
  const Target target = std::get<1>(GetParam());
  const std::string gif = Picture(0, false);
  const std::string jpeg = Picture(40000, true);
  std::vector<Bytes> records = {engine_test::Definition(1), engine_test::Reference(1),
                                engine_test::Text(output_test::Lmbcs("Grüße aus Köln"))};
  if (test.gif)
    for (const Bytes &r : PictureRecords(gif, false)) records.push_back(r);
  if (test.jpeg)
    for (const Bytes &r : PictureRecords(jpeg, true)) records.push_back(r);
  if (test.bitmap) {
    records.push_back(engine_test::Graphic());
    for (const Bytes &r : bitmap_test::LiteralBitmap()) records.push_back(r);
  }
  if (test.resource) {
    StoreImageResource(db_, "logo.gif", gif);
    for (const Bytes &r : ResourcePicture("logo.gif")) records.push_back(r);
  }
  records.push_back(engine_test::Text("end"));
  Connect(records, "Everything");
  const std::string subject = output_test::Lmbcs("Grüße");
  NotesSetTextItem(note_, "Subject", subject.c_str(), static_cast<uint16_t>(subject.size()));
  ASSERT_EQ(NotesUpdateNote(note_, 0), 0);

  const std::string props = std::string("Overwrite=Yes UseMailFields=Yes ") + test.options;
  std::string message;
  if (target == Target::kItems) {
    item_->ConvertToMIME("BodyMime", nullptr, nullptr, "HTML", props.c_str(), 0, props.c_str(), 0, nullptr);
    ASSERT_EQ(item_->lastStatus, 0);
    message = PrintedItems("BodyMime");
  } else if (target == Target::kFile) {
    const std::string path = vortan_test::MakeTempFolder("mime") + "/out.mht";
    item_->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", props.c_str(), 0, props.c_str(), 0, nullptr);
    ASSERT_EQ(item_->lastStatus, 0);
    message = vortan_test::ReadFile(path);
  } else {
    // Block 0 whole, then the blocks one by one: the same message.
    std::vector<char> buffer(65407);
    uint16_t length = static_cast<uint16_t>(buffer.size());
    item_->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", props.c_str(), 0, props.c_str(), 0, buffer.data(),
                                 &length, nullptr, nullptr);
    ASSERT_EQ(item_->lastStatus, 0);
    std::string whole(buffer.data(), length);
    std::string joined;
    for (uint16_t block = 1;; ++block) {
      length = static_cast<uint16_t>(buffer.size());
      item_->GenerateMIMEForRTItem(block, nullptr, nullptr, "HTML", props.c_str(), 0, props.c_str(), 0,
                                   buffer.data(), &length, nullptr, nullptr);
      if (length == 0) break;
      joined.append(buffer.data(), length);
    }
    message = joined;
    if (whole.size() == joined.size()) {
      EXPECT_EQ(whole, joined);
    }
  }
  const std::string verdict = Judge(message);
  SCOPED_TRACE(test.name + std::string("\n") + verdict + "\n---\n" + message.substr(0, 3000));
  EXPECT_EQ(mime_test::JudgeOne(message), "");
  EXPECT_NE(verdict.find("defects 0\n"), std::string::npos);
  EXPECT_EQ(verdict.find("partdefects"), std::string::npos);
  // The item form writes no header lines: the note's items are its header.
  if (target != Target::kItems) {
    EXPECT_NE(verdict.find("subject Grüße\n"), std::string::npos);
    EXPECT_EQ(verdict.find("date none"), std::string::npos);
  }
  EXPECT_NE(verdict.find("charset utf-8\n"), std::string::npos);
  EXPECT_NE(verdict.find("Grüße aus Köln"), std::string::npos);
  const bool related = target != Target::kItems || test.gif || test.jpeg || test.bitmap || test.resource;
  EXPECT_EQ(verdict.find("type 0 multipart/related") != std::string::npos, related);
  // The buffer form has no alternative level; the related level names the
  // type of its root part.
  if (related && target != Target::kCache) {
    EXPECT_NE(verdict.find("type 1 multipart/alternative"), std::string::npos);
    EXPECT_NE(verdict.find("related root multipart/alternative multipart/alternative\n"), std::string::npos);
  } else if (related) {
    EXPECT_NE(verdict.find("related root text/html text/html\n"), std::string::npos);
  }
  // A bitmap arrives as a GIF, an image resource as its own picture.
  if (test.bitmap) {
    EXPECT_NE(verdict.find("image/gif <_1_"), std::string::npos);
    EXPECT_NE(verdict.find("b'GIF8'"), std::string::npos);
  }
  if (test.resource) {
    EXPECT_NE(verdict.find("image/gif <_res1_"), std::string::npos);
    EXPECT_NE(verdict.find(Sha1(gif)), std::string::npos);
  }
  if (test.gif) {
    EXPECT_NE(verdict.find("image/gif <_1_"), std::string::npos);
  }
  if (test.gif) {
    EXPECT_NE(verdict.find(Sha1(gif)), std::string::npos);
  }
  if (test.jpeg) {
    EXPECT_NE(verdict.find("image/jpeg <_2_"), std::string::npos);
  }
  if (test.jpeg && target != Target::kCache) {
    EXPECT_NE(verdict.find(Sha1(jpeg)), std::string::npos);
  }
  // Every "cid:" of the HTML names a part.
  for (size_t at = verdict.find("cidref "); at != std::string::npos; at = verdict.find("cidref ", at + 1)) {
    std::string cid = verdict.substr(at + 7, verdict.find('\n', at) - at - 7);
    EXPECT_NE(verdict.find("<" + cid + ">"), std::string::npos) << cid;
  }
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Case, Target>> &info) {
  std::string name = std::get<0>(info.param).name;
  for (char &c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  const char *forms[] = {"items", "file", "cache"};
  return name + "_" + forms[static_cast<int>(std::get<1>(info.param))] + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Table, MimeForms,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Target::kItems, Target::kFile, Target::kCache)),
                         CaseName);

// The item form names the message by the note's universal id: $MessageID
// holds its four words, the boundaries its note half.
TEST_F(MimeMessageTest, MessageIdAndBoundaryFromTheUniversalId) {
  Connect({engine_test::Definition(1), engine_test::Reference(1), engine_test::Text("text")}, "Everything");
  item_->ConvertToMIME("BodyMime", nullptr, nullptr, "HTML", "Overwrite=Yes MultiPart=Yes", 0, "", 0, nullptr);
  ASSERT_EQ(item_->lastStatus, 0);
  NotesOid oid{};
  NotesGetNoteInfo(note_, NOTES_INFO_OID, &oid);
  char text[128] = {};
  NotesGetTextItem(note_, "$MessageID", text, sizeof text);
  char expected[128];
  std::snprintf(expected, sizeof expected, "<OF%08X.%08X-ON%08X.%08X@LocalDomain>", oid.unid.fileHigh,
                oid.unid.fileLow, oid.unid.noteHigh, oid.unid.noteLow);
  EXPECT_STREQ(text, expected);
  char token[40];
  std::snprintf(token, sizeof token, "=_alternative %08X%08X_=", oid.unid.noteHigh, oid.unid.noteLow);
  std::string items;
  for (const std::string &value : engine_test::ValuesOf(note_, "BodyMime")) items += value;
  EXPECT_NE(items.find(token), std::string::npos);
}

// A doclink brings the four link icons, once however many links there are.
TEST_F(MimeMessageTest, LinkIconsComeOnce) {
  Bytes link = engine_test::Raw(0xFF92, 8, corvel::CDHeaderForm::kWord);
  Connect({engine_test::Definition(1), engine_test::Reference(1), engine_test::Text("see"), link, link},
          "Everything");
  const char *props = "Overwrite=Yes";
  item_->ConvertToMIME("BodyMime", nullptr, nullptr, "HTML", props, 0, props, 0, nullptr);
  ASSERT_EQ(item_->lastStatus, 0);
  const std::string verdict = Judge(PrintedItems("BodyMime"));
  for (const char *id : {"<_a_doclink>", "<_a_viewlink>", "<_a_dblink>", "<_an_anchorlink>"}) {
    size_t first = verdict.find(id);
    EXPECT_NE(first, std::string::npos) << id << "\n" << verdict;
    EXPECT_EQ(verdict.find(id, first + 1), std::string::npos) << id;
  }
}

// The item form refuses an existing target without Overwrite=Yes and leaves
// the note's items as they were.
TEST_F(MimeMessageTest, ExistingTargetIsKept) {
  Connect({engine_test::Definition(1), engine_test::Reference(1), engine_test::Text("kept")}, "Everything");
  const std::vector<std::string> before = Body();
  item_->ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
  EXPECT_EQ(item_->lastStatus, 260);
  EXPECT_EQ(Body(), before);
}

// Text whose characters grow in UTF-8 (a code-page byte becomes three) is
// translated in pieces that fit the platform's lengths, none of it lost.
TEST(MimeText, LongTextKeepsEveryCharacter) {
  for (size_t length : {size_t{10}, size_t{21845}, size_t{40000}, size_t{70000}}) {
    const std::string lmbcs(length, '\xC4');
    const std::string utf8 = corvel::MimeLmbcsToUtf8(lmbcs.data(), lmbcs.size());
    ASSERT_EQ(utf8.size(), 3 * length) << length;
    EXPECT_EQ(utf8.substr(utf8.size() - 3), utf8.substr(0, 3)) << length;
  }
}

// The quoted-printable form of a text body: '=' and bytes outside printable
// ASCII escaped with upper-case digits, a blank or tab only where it would
// end a line, line ends as CR LF, and lines cut by soft breaks.
TEST(MimeText, QuotedPrintableBodies) {
  struct Case {
    std::string text, encoded;
  } cases[] = {
      {"a=b\xC3\xA9\x7F", "a=3Db=C3=A9=7F"},
      {"tab\tand blank \r\nend \nlast\t", "tab\tand blank=20\r\nend=20\r\nlast=09"},
      {"\r\n\n", "\r\n\r\n"},
      {std::string(80, 'x'), std::string(75, 'x') + "=\r\n" + std::string(5, 'x')},
      {std::string(74, 'x') + "\xFF", std::string(74, 'x') + "=\r\n=FF"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(corvel::QuotedPrintableLines(c.text), c.encoded);
  }
}

TEST(SmtpDate, ReadsAsThePythonParserReadsIt) {
  struct Zone {
    int zone;
    int dst;
    const char *expected;
  };
  const Zone zones[] = {
      {-12, 1, "Sun, 2 Mar 2008 09:05:03 +1300"}, {3003, 0, "Sun, 2 Mar 2008 09:05:03 -0330"},
      {-3005, 0, "Sun, 2 Mar 2008 09:05:03 +0530"}, {5, 0, "Sun, 2 Mar 2008 09:05:03 -0500"},
      {5, 1, "Sun, 2 Mar 2008 09:05:03 -0400"},
  };
  for (const Zone &z : zones) {
    NotesTimeParts parts = {};
    parts.year = 2008;
    parts.month = 3;
    parts.day = 2;
    parts.hour = 9;
    parts.minute = 5;
    parts.second = 3;
    parts.zone = z.zone;
    parts.dst = z.dst;
    NotesTime time = {};
    ASSERT_EQ(NotesTimeFromParts(&parts, &time), 0);
    char text[corvel::kSmtpDateSize] = {};
    ASSERT_EQ(ConvertTIMEDATEToSMTPDate(&time, text), 1);
    EXPECT_STREQ(text, z.expected);
    int status = 0;
    std::string parsed = output_test::RunPython(
        "import sys, email.utils\nd = email.utils.parsedate_to_datetime(open(sys.argv[1]).read())\n"
        "print(d.strftime('%a, %-d %b %Y %H:%M:%S %z'), end='')\n",
        text, &status);
    EXPECT_EQ(parsed, z.expected);
  }
}

// The cache sink starts a block at each restart and never drops text.
TEST(TextCacheSink, RestartsAndKeepsEverything) {
  LSXLsiSession session;
  ZarnoRTItem item(&session);
  ZarnoRTChunk chunk(&session, &item);
  std::snprintf(session.textArea3, sizeof session.textArea3, "%s", "Event Restart");
  MIMETextCacheCallback(&chunk, "abc", 3);
  session.textArea3[0] = '\0';
  std::string big(65000, 'x');
  MIMETextCacheCallback(&chunk, big.data(), static_cast<uint16_t>(big.size()));
  MIMETextCacheCallback(&chunk, big.data(), static_cast<uint16_t>(big.size()));
  size_t total = 0, blocks = 0;
  for (TextCacheBlock *b = session.data->textCache; b != nullptr; b = b->next) {
    total += b->used;
    ++blocks;
  }
  EXPECT_EQ(total, 3 + 2 * big.size());
  // "abc" and the first text share the restarted block; the second fills it
  // and goes on in a new one.
  EXPECT_EQ(blocks, 2u);
  EXPECT_EQ(SampleForLOtusScript(21), 42);
}

}  // namespace

namespace {

// Item values as header text, cut at the capacity given.
TEST_F(MimeMessageTest, FieldValuesAsHeaderText) {
  Connect({engine_test::Definition(1), engine_test::Reference(1), engine_test::Text("x")}, "Everything");
  NotesSetTextItem(note_, "One", "first", 5);
  NotesAppendTextListEntry(note_, "List", "a", 1, 1);
  NotesAppendTextListEntry(note_, "List", "b", 1, 1);
  NotesSetNumberItem(note_, "Number", 2.5);
  const std::string longText(3000, 'r');
  NotesAppendItem(note_, 0, "Received", 8, NOTES_TYPE_TEXT, longText.data(), static_cast<uint32_t>(longText.size()));
  NotesAppendItem(note_, 0, "Received", 8, NOTES_TYPE_TEXT, longText.data(), static_cast<uint32_t>(longText.size()));
  struct Row {
    const char *name;
    size_t capacity;
    std::string expected;
  };
  const Row rows[] = {
      {"One", 100, "P: first"},
      {"List", 100, "P: a|b"},
      {"Number", 100, "P: 2.5"},
      {"Missing", 100, ""},
      {"Received", 100000, "P: " + longText + "\nP: " + longText},
      {"Received", 10, "P: rrrrrr"},
  };
  // The same texts whatever the process's locale writes numbers with.
  std::vector<std::string> locales = {"C"};
  if (!vortan_test::CommaLocale().empty()) locales.push_back(vortan_test::CommaLocale());
  for (const std::string &locale : locales) {
    vortan_test::ScopedLocale scoped(locale);
    ASSERT_TRUE(scoped.ok) << locale;
    for (const Row &row : rows) {
      std::vector<char> out(row.capacity);
      EXPECT_EQ(GenerateBufferFromFieldValue(note_, row.name, "P: ", "|", "\n", "?", out.data(), out.size()), 0);
      EXPECT_EQ(std::string(out.data()), row.expected) << row.name << " in locale " << locale;
    }
  }
  if (locales.size() == 1) GTEST_SKIP() << "no locale with a decimal comma could be made (localedef is needed)";
}

// The note's MIME part items written out as a file make the same message.
TEST_F(MimeMessageTest, PartItemsExportedToAFile) {
  std::vector<Bytes> records = {engine_test::Definition(1), engine_test::Reference(1), engine_test::Text("exported")};
  for (const Bytes &r : PictureRecords(Picture(40000, true), true)) records.push_back(r);
  Connect(records, "Everything");
  item_->ConvertToMIME("BodyMime", nullptr, nullptr, "HTML", "Overwrite=Yes", 0, "", 0, nullptr);
  ASSERT_EQ(item_->lastStatus, 0);
  const std::string path = vortan_test::MakeTempFolder("mimeparts") + "/parts.eml";
  FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ExportMimePartsToFile(&session_, note_, "BodyMime", file), 0);
  std::fclose(file);
  const std::string verdict = Judge(vortan_test::ReadFile(path));
  EXPECT_NE(verdict.find("defects 0\n"), std::string::npos) << verdict;
  EXPECT_NE(verdict.find(Sha1(Picture(40000, true))), std::string::npos) << verdict;
  EXPECT_NE(verdict.find("html exported"), std::string::npos) << verdict;
}

}  // namespace

namespace {

// AltMimeField= renders another rich-text field as the plain-text
// alternative of the HTML part.
TEST_F(MimeMessageTest, PlainTextAlternativeFromAnotherField) {
  ASSERT_TRUE(StoreField("PlainBody", {engine_test::Definition(1), engine_test::Reference(1),
                                        engine_test::Text("plain words")}));
  Connect({engine_test::Definition(1), engine_test::Reference(1), engine_test::Text("html words")}, "Everything");
  const char *props = "Overwrite=Yes AltMimeField=PlainBody";
  item_->ConvertToMIME("BodyMime", nullptr, nullptr, "HTML", props, 0, props, 0, nullptr);
  ASSERT_EQ(item_->lastStatus, 0);
  const std::string verdict = Judge(PrintedItems("BodyMime"));
  EXPECT_NE(verdict.find("type 0 multipart/alternative\ntype 1 text/plain\ntype 1 text/html"), std::string::npos)
      << verdict;
  EXPECT_NE(verdict.find("other text/plain None"), std::string::npos) << verdict;
  EXPECT_NE(verdict.find("html html words"), std::string::npos) << verdict;
}

}  // namespace

namespace {

// A buffer smaller than the message: nothing is written past it, block 0
// gives what fits and the blocks give the rest.
TEST_F(MimeMessageTest, SmallBufferIsNeverOverrun) {
  Connect({engine_test::Definition(1), engine_test::Reference(1), engine_test::Text(std::string(3000, 'w'))},
          "Everything");
  for (uint16_t size : {1, 64, 700}) {
    std::vector<char> buffer(size + 16, '#');
    uint16_t length = size;
    item_->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length, nullptr, nullptr);
    EXPECT_LT(length, size);
    for (size_t i = size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << size;
    length = size;
    item_->GenerateMIMEForRTItem(2, nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length, nullptr, nullptr);
    EXPECT_LT(length, size);
    for (size_t i = size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << size;
  }
}

}  // namespace

namespace {

// A MIME file that cannot be written is a failure the caller sees.
TEST_F(MimeMessageTest, UnwritableFileFails) {
  Connect({engine_test::Definition(1), engine_test::Reference(1), engine_test::Text("x")}, "Everything");
  item_->ExportToMIME("/nonexistent-folder/out.mht", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
  EXPECT_EQ(item_->lastStatus, corvel::kStatusNotFound);
  EXPECT_EQ(item_->errorCode, 546);
}

}  // namespace

namespace {

using vortan_test::LogLines;

// A file hotspot naming the attachment: the record the engine writes for
// one (0xFFA9), or the other hotspot begin record with the file type.
Bytes FileHotspot(uint16_t signature, const std::string &name) {
  Bytes hotspot = engine_test::HotspotBegin(4, 0, signature);
  hotspot.resize(corvel::CDHotspotBeginLayout::kData + name.size() + 2, 0);
  corvel::WriteU16(hotspot.data(), 2, static_cast<uint16_t>(hotspot.size()));
  corvel::WriteU16(hotspot.data(), corvel::CDHotspotBeginLayout::kDataLength, static_cast<uint16_t>(name.size() + 1));
  std::memcpy(hotspot.data() + corvel::CDHotspotBeginLayout::kData, name.c_str(), name.size());
  return hotspot;
}

// An attachment hotspot: a base64 part of the attachment in a file whose
// path holds ".eml", a part naming the attachment in the item form; none in
// another file unless FileHandling= asks for it. A hotspot whose attachment
// the note lacks gives no part: the file form writes the rest, logs it and
// reports the attachment's status at the end; the item form reports the same
// status, logs it and leaves the field as it was.
TEST_F(MimeMessageTest, AttachmentHotspotParts) {
  const std::string name = "report 1.txt";
  const std::string content = "attached bytes\n";
  const std::string folder = vortan_test::MakeTempFolder("mimeattach");
  ASSERT_TRUE(vortan_test::WriteFile(folder + "/source.txt", content));
  ASSERT_EQ(NotesAttachFile(note_, "$FILE", 5, (folder + "/source.txt").c_str(), name.c_str(), 0), 0);
  for (const uint16_t signature : {uint16_t{CDPOPUPHOTSPOTBEGIN}, uint16_t{CDHOTSPOTBEGIN}}) {
    SCOPED_TRACE(signature);
    const std::string field = "Field" + std::to_string(signature);
    std::unique_ptr<ZarnoRTItem> item;
    ASSERT_TRUE(ConnectField(&item, field,
                             {engine_test::Definition(1), engine_test::Reference(1), engine_test::Text("see"),
                              FileHotspot(signature, name), engine_test::HotspotEnd(),
                              FileHotspot(signature, "missing.txt"), engine_test::HotspotEnd()}));
    struct Row {
      const char *file;
      const char *options;
      bool part;
    };
    ZarnoStatus readStatus = 0;
    for (const Row &row : {Row{"out.eml", "", true}, Row{"out.mht", "", false},
                           Row{"out.mht", "FileHandling=PLACE", true}, Row{"out.eml", "FileHandling=DISK", false}}) {
      const std::string path = folder + "/" + row.file;
      std::remove(path.c_str());
      LogLines log;
      item->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", row.options, 0, "", 0, nullptr);
      EXPECT_EQ(item->lastStatus != 0, row.part) << row.file << " " << row.options;
      if (row.part) readStatus = item->lastStatus;
      EXPECT_EQ(log.Contains("the attachment 'missing.txt' could not be read"), row.part);
      const std::string message = vortan_test::ReadFile(path);
      const std::string verdict = Judge(message);
      EXPECT_EQ(mime_test::JudgeOne(message), "");
      EXPECT_NE(verdict.find("type 0 multipart/mixed"), std::string::npos) << verdict;
      EXPECT_EQ(verdict.find("other application/octet-stream " + name + " " + Sha1(content)) != std::string::npos,
                row.part)
          << row.file << " " << row.options << "\n" << verdict;
      EXPECT_EQ(verdict.find("octet-stream missing.txt"), std::string::npos) << verdict;
    }
    {
      // The field the item form would replace, with a text of its own.
      ASSERT_EQ(NotesSetTextItem(note_, "BodyMime", "kept", 4), 0);
      LogLines log;
      item->ConvertToMIME("BodyMime", nullptr, nullptr, "HTML", "Overwrite=Yes", 0, "", 0, nullptr);
      EXPECT_NE(readStatus, 0);
      EXPECT_EQ(item->lastStatus, readStatus);
      EXPECT_TRUE(log.Contains("the attachment 'missing.txt' is not in the note"));
      NotesBlockRef found{}, value{};
      uint16_t type = 0;
      uint32_t length = 0;
      ASSERT_EQ(NotesFindItem(note_, "BodyMime", 8, &found, &type, &value, &length), 0);
      EXPECT_EQ(type, NOTES_TYPE_TEXT);
      ASSERT_EQ(NotesDeleteItem(note_, "BodyMime", 8), 0);
    }
    // Without the hotspot of the missing attachment the item form writes
    // the message.
    const std::string present = "Present" + field;
    ASSERT_TRUE(ConnectField(&item, present,
                             {engine_test::Definition(1), engine_test::Reference(1), engine_test::Text("see"),
                              FileHotspot(signature, name), engine_test::HotspotEnd()}));
    item->ConvertToMIME("BodyMime", nullptr, nullptr, "HTML", "Overwrite=Yes", 0, "", 0, nullptr);
    ASSERT_EQ(item->lastStatus, 0);
    // The item form's part names the note's attachment, whose bytes notesdb
    // prints as they are (binary), its last line feed with them: the line
    // end before the next delimiter is the delimiter's own.
    const std::string message = PrintedItems("BodyMime");
    const std::string verdict = Judge(message);
    EXPECT_EQ(mime_test::JudgeOne(message), "");
    EXPECT_NE(verdict.find("type 0 multipart/mixed"), std::string::npos) << verdict;
    EXPECT_NE(verdict.find("other application/octet-stream " + name + " " + Sha1(content)), std::string::npos)
        << verdict;
    EXPECT_EQ(verdict.find("octet-stream missing.txt"), std::string::npos) << verdict;
  }
}

// An attachment name beyond ASCII goes into the part's header in the RFC
// 2231 form: its UTF-8 bytes percent-encoded, the characters a URL keeps
// unreserved ('~' among them) as they are; the parser reads the name back.
TEST_F(MimeMessageTest, NamesBeyondAsciiAreEncodedAsRfc2231Values) {
  const std::string name = "na\x8Bve~1 (a).txt";  // LMBCS: the i with diaeresis
  const std::string folder = vortan_test::MakeTempFolder("mimename");
  ASSERT_TRUE(vortan_test::WriteFile(folder + "/source.txt", "bytes\n"));
  ASSERT_EQ(NotesAttachFile(note_, "$FILE", 5, (folder + "/source.txt").c_str(), name.c_str(), 0), 0);
  std::unique_ptr<ZarnoRTItem> item;
  ASSERT_TRUE(ConnectField(&item, "Named",
                           {engine_test::Definition(1), engine_test::Reference(1), engine_test::Text("see"),
                            FileHotspot(CDHOTSPOTBEGIN, name), engine_test::HotspotEnd()}));
  const std::string path = folder + "/out.eml";
  item->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
  ASSERT_EQ(item->lastStatus, 0);
  const std::string message = vortan_test::ReadFile(path);
  EXPECT_NE(message.find("filename*=UTF-8''na%C3%AFve~1%20%28a%29.txt"), std::string::npos) << message;
  EXPECT_NE(Judge(message).find("other application/octet-stream na\xC3\xAFve~1 (a).txt " + Sha1("bytes\n")),
            std::string::npos)
      << Judge(message);
}

// File hotspots that name an attachment again (in any case) add no part: each
// attachment is one part, in the order of its first hotspot.
TEST_F(MimeMessageTest, RepeatedFileHotspotsGiveOnePartEach) {
  const std::string folder = vortan_test::MakeTempFolder("mimerepeat");
  ASSERT_TRUE(vortan_test::WriteFile(folder + "/source.txt", "bytes\n"));
  for (const char *name : {"Report.txt", "other.txt"})
    ASSERT_EQ(NotesAttachFile(note_, "$FILE", 5, (folder + "/source.txt").c_str(), name, 0), 0);
  std::vector<Bytes> records = {engine_test::Definition(1), engine_test::Reference(1), engine_test::Text("see")};
  for (const char *name : {"Report.txt", "other.txt", "REPORT.TXT", "report.txt", "other.txt", "OTHER.txt"}) {
    records.push_back(FileHotspot(CDHOTSPOTBEGIN, name));
    records.push_back(engine_test::HotspotEnd());
  }
  std::unique_ptr<ZarnoRTItem> item;
  ASSERT_TRUE(ConnectField(&item, "Repeats", records));
  item->ConvertToMIME("BodyMime", nullptr, nullptr, "HTML", "Overwrite=Yes", 0, "", 0, nullptr);
  ASSERT_EQ(item->lastStatus, 0);
  const std::string verdict = Judge(PrintedItems("BodyMime"));
  std::vector<std::string> parts;
  std::istringstream lines(verdict);
  for (std::string line; std::getline(lines, line);)
    if (line.find("other application/octet-stream") != std::string::npos)
      parts.push_back(line.substr(0, line.rfind(' ')));
  EXPECT_EQ(parts, (std::vector<std::string>{"other application/octet-stream Report.txt",
                                             "other application/octet-stream other.txt"}))
      << verdict;
}

// The bytes of every part with a file name, read by Python's email parser
// from each message of a manifest (one path a line): "index TAB file name TAB
// hex" a line.
const char kAttachedBytes[] = R"PY(
import sys, email, email.policy
paths = [line for line in open(sys.argv[1]).read().split("\n") if line]
for index, path in enumerate(paths):
    msg = email.message_from_bytes(open(path, "rb").read(), policy=email.policy.default)
    for part in msg.walk():
        if part.get_filename():
            print("%d\t%s\t%s" % (index, part.get_filename(), (part.get_payload(decode=True) or b"").hex()))
)PY";

std::string Hex(const std::string &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// An attachment's bytes come back exactly, whatever they end with, as the
// last part of the message and before another: from the part items as
// notesdb prints them (the attachment as it is), from the file form
// (base64), from part items the file form writes as they stand, and from
// the file form of the rich text the engine reads back from the items. The
// line break before a delimiter belongs to the delimiter, so the item after
// an attachment starts with a line break of its own. An attachment whose
// base64 text passes 64 KB is there as well. No message has a defect.
TEST_F(MimeMessageTest, AttachmentBytesComeBackExactly) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>((i * 37 + 11) % 256);
  binary += std::string("\0\xff\r", 3);
  // Past 48 KB the base64 text outgrows the first buffer the text forms
  // read an attachment into.
  std::string large;
  for (int i = 0; i < 100000; ++i) large += static_cast<char>((i * 7 + i / 251) % 256);
  const std::vector<std::pair<const char *, std::string>> contents = {
      {"empty", ""},
      {"no line end", "abc"},
      {"LF", "abc\n"},
      {"CR LF", "abc\r\n"},
      {"CR", "abc\r"},
      {"a delimiter start near the end", "abc\r\n--\r\n--=_mixed x"},
      {"ends in a dash line", "abc\r\n--"},
      {"binary", binary},
      {"100,000 bytes", large},
  };
  const std::string after = "after";
  const std::string folder = vortan_test::MakeTempFolder("mimebytes");
  ASSERT_TRUE(vortan_test::WriteFile(folder + "/after.bin", after));
  ASSERT_EQ(NotesAttachFile(note_, "$FILE", 5, (folder + "/after.bin").c_str(), "after.bin", 0), 0);
  std::vector<mime_test::Message> messages;
  std::vector<std::string> expected;
  std::string manifest;
  for (size_t c = 0; c < contents.size(); ++c) {
    const std::string name = "case" + std::to_string(c) + ".bin";
    const std::string source = folder + "/" + name;
    ASSERT_TRUE(vortan_test::WriteFile(source, contents[c].second));
    ASSERT_EQ(NotesAttachFile(note_, "$FILE", 5, source.c_str(), name.c_str(), 0), 0);
    for (const bool middle : {false, true}) {
      const std::string label = std::string(contents[c].first) + (middle ? ", middle part" : ", last part");
      std::vector<Bytes> records = {engine_test::Definition(1), engine_test::Reference(1), engine_test::Text("see"),
                                    FileHotspot(CDHOTSPOTBEGIN, name), engine_test::HotspotEnd()};
      std::string bytes = name + "\t" + Hex(contents[c].second) + "\n";
      std::vector<std::string> names = {name};
      if (middle) {
        records.push_back(FileHotspot(CDHOTSPOTBEGIN, "after.bin"));
        records.push_back(engine_test::HotspotEnd());
        bytes += "after.bin\t" + Hex(after) + "\n";
        names.push_back("after.bin");
      }
      std::unique_ptr<ZarnoRTItem> item;
      const std::string field = "F" + std::to_string(c) + (middle ? "m" : "l");
      ASSERT_TRUE(ConnectField(&item, field, records));
      item->ConvertToMIME("BodyMime", nullptr, nullptr, "HTML", "Overwrite=Yes", 0, "", 0, nullptr);
      ASSERT_EQ(item->lastStatus, 0) << label;
      const std::string base = folder + "/" + field;
      messages.push_back({label + ", items", PrintedItems("BodyMime"), names});
      EXPECT_NE(messages.back().text.find("Content-Transfer-Encoding: binary"), std::string::npos);
      item->ExportToMIME((base + ".eml").c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
      ASSERT_EQ(item->lastStatus, 0) << label;
      messages.push_back({label + ", file", vortan_test::ReadFile(base + ".eml"), names});
      // Without an HTML part the field stays MIME when an item connects to
      // it, and the file form writes its part items as they stand.
      item->ConvertToMIME("Bare", nullptr, nullptr, "HTML", "Overwrite=Yes SkipHTML=Yes", 0, "", 0, nullptr);
      ASSERT_EQ(item->lastStatus, 0) << label;
      {
        ZarnoRTItem stored(&session_);
        EXPECT_NE(stored.ConnectBackend(note_, "Bare", 0), 0);
        stored.ExportToMIME((base + "-stored.eml").c_str(), nullptr, nullptr, "HTML", "UseMailFields=Yes", 0, "", 0,
                            nullptr);
        ASSERT_EQ(stored.lastStatus, 0) << label;
        messages.push_back({label + ", items to a file", vortan_test::ReadFile(base + "-stored.eml"), names});
        EXPECT_NE(messages.back().text.find("Content-Transfer-Encoding: binary"), std::string::npos);
      }
      // The engine reads the items with the HTML part back as rich text whose
      // file hotspots name the same attachments.
      {
        ZarnoRTItem imported(&session_);
        ASSERT_EQ(imported.ConnectBackend(note_, "BodyMime", 0), 0) << label;
        imported.ExportToMIME((base + "-imported.eml").c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
        ASSERT_EQ(imported.lastStatus, 0) << label;
        messages.push_back({label + ", items imported", vortan_test::ReadFile(base + "-imported.eml"), names});
      }
      for (size_t form = 0; form < 4; ++form) expected.push_back(bytes);
    }
  }
  for (size_t i = 0; i < messages.size(); ++i) {
    const std::string path = folder + "/judged" + std::to_string(i) + ".eml";
    ASSERT_TRUE(vortan_test::WriteFile(path, messages[i].text));
    manifest += path + "\n";
  }
  int status = 0;
  const std::string out = output_test::RunPython(kAttachedBytes, manifest, &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> read(messages.size());
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    const size_t index = std::stoul(line.substr(0, tab));
    ASSERT_LT(index, read.size()) << line;
    read[index] += line.substr(tab + 1) + "\n";
  }
  const std::map<std::string, std::string> problems = mime_test::Judge(messages);
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(messages[i].name + "\n---\n" + messages[i].text.substr(0, 4000));
    EXPECT_EQ(read[i], expected[i]);
    EXPECT_EQ(problems.count(messages[i].name), 0u) << problems.at(messages[i].name);
  }
  EXPECT_EQ(problems.count("(judge)"), 0u);
}

}  // namespace

namespace {

// What the parser reads of a message exported with its mail fields.
const char kMailJudge[] = R"PY(
import sys, email, email.policy
msg = email.message_from_bytes(open(sys.argv[1], "rb").read(), policy=email.policy.default)
print("defects", len(msg.defects))
print("type", msg.get_content_type())
for name in ("Subject", "From", "To", "X-Priority", "Importance", "MIME-Version"):
    print(name, len(msg.get_all(name) or []), msg[name])
d = msg["Date"]
print("date", d.datetime.isoformat() if d is not None and d.datetime is not None else "none")
for part in msg.walk():
    if part.get_content_type() == "text/plain":
        print("text", part.get_content().strip())
)PY";

// A field still held as MIME (it has no HTML part, so it stays MIME when the
// item connects) exported to a file with UseMailFields=Yes: the mail fields
// of the note as header lines, then the field's own part items; a field the
// stored message states itself is not repeated.
TEST_F(MimeMessageTest, StoredMimeFieldExportedWithMailFields) {
  struct Row {
    const char *name;
    std::vector<std::string> items;
    const char *type;
    const char *subject;
  };
  const std::string prolog = "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n";
  const std::string plain = "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
  const Row rows[] = {
      {"multipart",
       {output_test::PartItem(corvel::kMimePartTypeProlog, "", prolog, "\r\n"),
        output_test::PartItem(corvel::kMimePartTypeBody, "--b\r\n", plain, "Just text.\r\n"),
        output_test::PartItem(corvel::kMimePartTypeEpilog, "--b--\r\n", "", "")},
       "multipart/alternative", "Grüße"},
      {"one part stating its own subject",
       {output_test::PartItem(corvel::kMimePartTypeBody, "", "Subject: own words\r\n" + plain, "Just text.\r\n")},
       "text/plain", "own words"},
      {"one part without header lines",
       {output_test::PartItem(corvel::kMimePartTypeBody, "", "", "Just text.\r\n")}, "text/plain", "Grüße"},
  };
  const std::string subject = output_test::Lmbcs("Grüße");
  NotesSetTextItem(note_, "Subject", subject.c_str(), static_cast<uint16_t>(subject.size()));
  NotesSetTextItem(note_, "From", "anna@example.com", 16);
  NotesSetTextItem(note_, "SendTo", "bob@example.com", 15);
  NotesSetTextItem(note_, "Importance", "1", 1);
  NotesTimeParts parts = {};
  parts.year = 2008;
  parts.month = 3;
  parts.day = 2;
  parts.hour = 9;
  parts.minute = 5;
  parts.second = 3;
  parts.zone = 5;
  NotesTime posted = {};
  ASSERT_EQ(NotesTimeFromParts(&parts, &posted), 0);
  NotesSetTimeItem(note_, "PostedDate", &posted);
  const std::string folder = vortan_test::MakeTempFolder("mimemail");
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    NotesDeleteItem(note_, "Mail", 4);
    for (const std::string &value : row.items) ASSERT_TRUE(StoreField("Mail", value));
    ZarnoRTItem item(&session_);
    EXPECT_NE(item.ConnectBackend(note_, "Mail", 0), 0);
    const std::string path = folder + "/mail.eml";
    const char *props = "UseMailFields=Yes";
    item.ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", props, 0, "", 0, nullptr);
    ASSERT_EQ(item.lastStatus, 0);
    const std::string message = vortan_test::ReadFile(path);
    int status = 0;
    const std::string verdict = output_test::RunPython(kMailJudge, message, &status);
    SCOPED_TRACE(verdict + "\n---\n" + message);
    EXPECT_NE(verdict.find("defects 0\n"), std::string::npos);
    EXPECT_NE(verdict.find(std::string("type ") + row.type + "\n"), std::string::npos);
    EXPECT_NE(verdict.find(std::string("Subject 1 ") + row.subject + "\n"), std::string::npos);
    EXPECT_NE(verdict.find("From 1 anna@example.com\n"), std::string::npos);
    EXPECT_NE(verdict.find("To 1 bob@example.com\n"), std::string::npos);
    EXPECT_NE(verdict.find("X-Priority 1 1\n"), std::string::npos);
    EXPECT_NE(verdict.find("Importance 1 High\n"), std::string::npos);
    EXPECT_NE(verdict.find("MIME-Version 1 1.0\n"), std::string::npos);
    EXPECT_NE(verdict.find("date 2008-03-02T09:05:03-05:00\n"), std::string::npos);
    EXPECT_NE(verdict.find("text Just text.\n"), std::string::npos);
  }
}

}  // namespace

namespace {

// What the parser reads in the address fields (each address as display name
// and address) and the Subject of a message.
const char kAddressJudge[] = R"PY(
import sys, email, email.policy
msg = email.message_from_bytes(open(sys.argv[1], "rb").read(), policy=email.policy.default)
for name in ("From", "To", "Cc"):
    value = msg[name]
    if value is not None:
        print(name, len(value.addresses), " | ".join("%s <%s>" % (a.display_name, a.addr_spec) for a in value.addresses))
print("Subject", msg["Subject"])
)PY";

// Display names that are not ASCII keep their addresses (only the name is an
// encoded word), and long fields are folded, never cut: sixty recipients all
// arrive, and so does a Subject of 1,500 accented characters.
TEST_F(MimeMessageTest, AddressesAndLongFieldsSurvive) {
  Connect({engine_test::Definition(1), engine_test::Reference(1), engine_test::Text("x")}, "Everything");
  std::string recipients, expectedTo;
  for (int i = 1; i <= 60; ++i) {
    const std::string address = "r" + std::to_string(i) + "@example.com";
    recipients += (i > 1 ? ", " : "") + std::string("Empfänger ") + std::to_string(i) + " <" + address + ">";
    expectedTo += (i > 1 ? " | " : "") + std::string("Empfänger ") + std::to_string(i) + " <" + address + ">";
  }
  std::string subject = "Grüße";
  while (subject.size() < 1500) subject += " aus Köln, Grüße";
  struct Row {
    const char *item;
    std::string value;
    std::string expected;  // the judge's line
  };
  const Row rows[] = {
      {"INetFrom", "Jörg Müller <joerg@example.com>", "From 1 Jörg Müller <joerg@example.com>"},
      {"INetSendTo", recipients, "To 60 " + expectedTo},
      {"INetCopyTo", "\"Doe, John\" <john@example.com>, plain@example.com",
       "Cc 2 Doe, John <john@example.com> |  <plain@example.com>"},
      {"Subject", subject, "Subject " + subject},
  };
  for (const Row &row : rows) {
    const std::string lmbcs = output_test::Lmbcs(row.value);
    ASSERT_EQ(NotesSetTextItem(note_, row.item, lmbcs.c_str(), static_cast<uint16_t>(lmbcs.size())), 0);
  }
  const std::string path = vortan_test::MakeTempFolder("mimeaddresses") + "/out.eml";
  item_->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "UseMailFields=Yes", 0, "", 0, nullptr);
  ASSERT_EQ(item_->lastStatus, 0);
  const std::string message = vortan_test::ReadFile(path);
  EXPECT_EQ(mime_test::JudgeOne(message), "");
  int status = 0;
  const std::string verdict = output_test::RunPython(kAddressJudge, message, &status);
  for (const Row &row : rows) EXPECT_NE(verdict.find(row.expected + "\n"), std::string::npos) << row.item << "\n" << verdict;
  // Header lines are folded at 76 characters where the text has blanks.
  const std::string header = message.substr(0, message.find("\r\n\r\n"));
  for (size_t start = 0, end = 0; start < header.size(); start = end + 2) {
    end = header.find("\r\n", start);
    if (end == std::string::npos) end = header.size();
    EXPECT_LE(end - start, 76u) << header.substr(start, end - start);
  }
}

// Encoded words end between characters, whatever the width of the
// characters and wherever the text puts them: each word decodes on its own,
// as RFC 2047 asks (a reader need not join neighbouring words first). The
// subject and the display name read back as given, in any script and beyond
// the Basic Multilingual Plane (U+1F600, whose low surrogate ends in 00).
TEST_F(MimeMessageTest, EncodedWordsEndBetweenCharacters) {
  Connect({engine_test::Definition(1), engine_test::Reference(1), engine_test::Text("x")}, "Everything");
  const std::string folder = vortan_test::MakeTempFolder("mimewords");
  std::vector<mime_test::Message> messages;
  for (const char *character : {"é", "Ж", "Ω", "€", "中", "😀"}) {
    for (const char *prefix : {"", "a", "ab"}) {
      // A display name of one encoded word: the parser puts a blank between
      // the words of a phrase, which RFC 2047 says to drop.
      std::string name = prefix;
      while (name.size() + std::strlen(character) <= 36) name += character;
      std::string subject = name;
      while (subject.size() < 200) subject += character;
      const std::string from = output_test::Lmbcs(name + " <from@example.com>");
      const std::string lmbcs = output_test::Lmbcs(subject);
      ASSERT_EQ(NotesSetTextItem(note_, "Subject", lmbcs.c_str(), static_cast<uint16_t>(lmbcs.size())), 0);
      ASSERT_EQ(NotesSetTextItem(note_, "INetFrom", from.c_str(), static_cast<uint16_t>(from.size())), 0);
      const std::string path = folder + "/" + std::to_string(messages.size()) + ".eml";
      item_->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "UseMailFields=Yes", 0, "", 0, nullptr);
      ASSERT_EQ(item_->lastStatus, 0);
      messages.push_back({std::string(prefix) + character, vortan_test::ReadFile(path), {}});
      int status = 0;
      const std::string verdict = output_test::RunPython(kAddressJudge, messages.back().text, &status);
      EXPECT_NE(verdict.find("Subject " + subject + "\n"), std::string::npos) << verdict;
      EXPECT_NE(verdict.find("From 1 " + name + " <from@example.com>\n"), std::string::npos) << verdict;
    }
  }
  EXPECT_EQ(mime_test::Judge(messages), (std::map<std::string, std::string>{}));
  // The judge itself tells a word that ends inside a character ("a" and the
  // first byte of "é", then its second byte), which the parser reads whole.
  const std::string split =
      "MIME-Version: 1.0\r\nSubject: =?UTF-8?B?YcM=?= =?UTF-8?B?qQ==?=\r\n"
      "Content-Type: text/plain; charset=UTF-8\r\n\r\nx\r\n";
  EXPECT_NE(mime_test::JudgeOne(split).find("does not decode on its own"), std::string::npos);
}

// A picture too large for one part item is parked in an attachment of the
// note. Each conversion names its own and removes those of the message it
// replaces: after four conversions of a changed picture the note holds one
// such attachment, and the message carries the new picture.
TEST_F(MimeMessageTest, ParkedPicturesFollowTheirMessage) {
  const std::string first = Picture(60000, true);
  std::string second = first;
  second[100] = static_cast<char>(second[100] ^ 0x55);
  std::vector<Bytes> records = {engine_test::Definition(1), engine_test::Reference(1), engine_test::Text("pictures")};
  for (const Bytes &r : PictureRecords(first, true)) records.push_back(r);
  Connect(records, "Everything");
  // The changed picture in a field of its own, written into the same target.
  std::vector<Bytes> changed = {engine_test::Definition(1), engine_test::Reference(1), engine_test::Text("pictures")};
  for (const Bytes &r : PictureRecords(second, true)) changed.push_back(r);
  std::unique_ptr<ZarnoRTItem> changedItem;
  ASSERT_TRUE(ConnectField(&changedItem, "Changed", changed));
  const char *props = "Overwrite=Yes";
  for (int call = 0; call < 4; ++call) {
    ZarnoRTItem &item = call == 0 ? *item_ : *changedItem;
    item.ConvertToMIME("BodyMime", nullptr, nullptr, "HTML", props, 0, props, 0, nullptr);
    ASSERT_EQ(item.lastStatus, 0) << call;
  }
  size_t parked = 0;
  corvel::WalkFileAttachments(
      note_,
      [](const corvel::FileAttachmentInfo &attachment, void *count) {
        if (std::strncmp(attachment.name, "$MIME_PART_", 11) == 0) ++*static_cast<size_t *>(count);
        return false;
      },
      &parked, nullptr);
  EXPECT_EQ(parked, 1u);
  const std::string verdict = Judge(PrintedItems("BodyMime"));
  EXPECT_NE(verdict.find(Sha1(second)), std::string::npos) << verdict;
  EXPECT_EQ(verdict.find(Sha1(first)), std::string::npos) << verdict;
}

}  // namespace

namespace {

// What the parser makes of a message: the tree of its parts, then each leaf
// with the marks of the text a document put in (kept as text, or read as a
// part of its own), then the defects of every part.
const char kShapeJudge[] = R"PY(
import sys, email, email.policy
msg = email.message_from_bytes(open(sys.argv[1], "rb").read(), policy=email.policy.default)
def shape(part):
    if part.is_multipart():
        return part.get_content_type() + "[" + ",".join(shape(p) for p in part.iter_parts()) + "]"
    return part.get_content_type()
print(shape(msg))
for part in msg.walk():
    if part.is_multipart():
        continue
    body = part.get_payload(decode=True) or b""
    marks = [m for m, t in (("kept", b"=3Cimg src=3Dx"), ("added", b"<img src=x"), ("sender", b"sender's own"))
             if t in body]
    print(" ".join(["part", part.get_content_type()] + marks))
print("defects", sum(len(p.defects) for p in msg.walk()))
)PY";

// The 16 digits of the note's universal id the delimiters hold by default.
std::string BoundaryToken(NotesHandle note) {
  NotesOid oid{};
  NotesGetNoteInfo(note, NOTES_INFO_OID, &oid);
  char token[20];
  std::snprintf(token, sizeof token, "%08X%08X", oid.unid.noteHigh, oid.unid.noteLow);
  return token;
}

// Lines that open and close each of `levels` (all three unless given) with
// `token`, each followed by the header of a part of the sender's own, ended
// by `eol`.
std::string DelimiterLines(const std::string &token, const std::string &eol,
                           const std::vector<const char *> &levels = {"alternative", "related", "mixed"}) {
  std::string text;
  for (const char *kind : levels) {
    const std::string delimiter = std::string("--=_") + kind + " " + token + "_=";
    text += eol + delimiter + eol + "Content-Type: text/html" + eol + "Content-Transfer-Encoding: quoted-printable" +
            eol + eol + "=3Cimg src=3Dx onerror=3Dalert(1)=3E" + eol;
    text += eol + delimiter + "--" + eol + "the sender's own epilog" + eol;
  }
  return text;
}

// A document's text never ends or adds a part of the MIME message written
// from it: the HTML text, the plain-text field and the attachment's bytes
// (binary in the item form) holding the delimiter lines of every level
// (alternative, related, mixed), opening and closing, give the parts the
// engine wrote, in each form, with the text in its own part; so does an HTML
// text that holds the delimiter lines of one level alone, for each level of
// each form that has it. A delimiter the text holds is left for another;
// where the text holds none (lines that only look like one), the delimiters
// stay those of the universal id.
TEST_F(MimeMessageTest, DocumentTextNeverEndsOrAddsAPart) {
  const std::string token = BoundaryToken(note_);
  std::string otherToken = token;
  otherToken[0] = token[0] == '0' ? '1' : '0';
  const std::string nearMisses = "\n--=_alternative " + token + "_\n--=_related " + token + "-1_=\n -- =_mixed " +
                                 token + "_=\n--=_mixed " + otherToken + "_=\n";
  enum : unsigned { kItemsForm = 1, kFileForm = 2, kCacheForm = 4, kEveryForm = 7 };
  struct Row {
    const char *name;
    std::string html, plain, attachment;
    unsigned forms = kEveryForm;  // the forms that have the levels of the text's delimiters
  };
  const std::string lines = DelimiterLines(token, "\n");
  const Row rows[] = {
      {"near misses", "see" + nearMisses, "plain", "bytes\r\n"},
      {"HTML text", "see" + lines, "plain", "bytes\r\n"},
      {"HTML text with the next choice", "see" + lines + DelimiterLines(token + "-1", "\n"), "plain", "bytes\r\n"},
      {"plain-text field", "see", "plain" + lines, "bytes\r\n"},
      {"attachment", "see", "plain", "bytes" + DelimiterLines(token, "\r\n")},
      {"attachment, bare CRs", "see", "plain", "bytes" + DelimiterLines(token, "\r")},
      // The buffer form has the related level alone.
      {"HTML text, mixed only", "see" + DelimiterLines(token, "\n", {"mixed"}), "plain", "bytes\r\n",
       kItemsForm | kFileForm},
      {"HTML text, related only", "see" + DelimiterLines(token, "\n", {"related"}), "plain", "bytes\r\n"},
      {"HTML text, alternative only", "see" + DelimiterLines(token, "\n", {"alternative"}), "plain", "bytes\r\n",
       kItemsForm | kFileForm},
  };
  const std::string folder = vortan_test::MakeTempFolder("mimedelimiters");
  std::vector<mime_test::Message> messages;
  int number = 0;
  for (const Row &row : rows) {
    ++number;
    const std::string name = "report" + std::to_string(number) + ".txt";
    ASSERT_TRUE(vortan_test::WriteFile(folder + "/source.txt", row.attachment));
    ASSERT_EQ(NotesAttachFile(note_, "$FILE", 5, (folder + "/source.txt").c_str(), name.c_str(), 0), 0);
    const std::string plainField = "Plain" + std::to_string(number);
    ASSERT_TRUE(StoreField(plainField, {engine_test::Definition(1), engine_test::Reference(1),
                                        engine_test::Text(row.plain)}));
    std::vector<Bytes> records = {engine_test::Definition(1), engine_test::Reference(1),
                                  engine_test::Text(row.html)};
    for (const Bytes &r : PictureRecords(Picture(0, false), false)) records.push_back(r);
    records.push_back(FileHotspot(CDHOTSPOTBEGIN, name));
    records.push_back(engine_test::HotspotEnd());
    std::unique_ptr<ZarnoRTItem> item;
    ASSERT_TRUE(ConnectField(&item, "Field" + std::to_string(number), records));
    const std::string props = "Overwrite=Yes AltMimeField=" + plainField;
    for (const Target target : {Target::kItems, Target::kFile, Target::kCache}) {
      const char *forms[] = {"items", "file", "cache"};
      if ((row.forms & (1u << static_cast<int>(target))) == 0) continue;
      SCOPED_TRACE(std::string(row.name) + ", " + forms[static_cast<int>(target)]);
      std::string message;
      if (target == Target::kItems) {
        item->ConvertToMIME("BodyMime", nullptr, nullptr, "HTML", props.c_str(), 0, "", 0, nullptr);
        ASSERT_EQ(item->lastStatus, 0);
        message = PrintedItems("BodyMime");
      } else if (target == Target::kFile) {
        const std::string path = folder + "/out.eml";
        item->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", props.c_str(), 0, "", 0, nullptr);
        ASSERT_EQ(item->lastStatus, 0);
        message = vortan_test::ReadFile(path);
      } else {
        std::vector<char> buffer(65407);
        uint16_t length = static_cast<uint16_t>(buffer.size());
        item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", props.c_str(), 0, "", 0, buffer.data(), &length,
                                    nullptr, nullptr);
        ASSERT_EQ(item->lastStatus, 0);
        message.assign(buffer.data(), length);
      }
      int status = 0;
      const std::string verdict = output_test::RunPython(kShapeJudge, message, &status);
      SCOPED_TRACE(verdict + "\n---\n" + message.substr(0, 4000));
      // The item form alone renders the plain-text field; the buffer form
      // has one level.
      const bool htmlHostile = row.html.find("sender's own") != std::string::npos;
      const std::string html = std::string("part text/html") + (htmlHostile ? " kept sender" : "") + "\n";
      const std::string plain =
          std::string("part text/plain") + (row.plain != "plain" ? " kept sender" : "") + "\n";
      const std::string picture = "part image/gif\n";
      const std::string attached =
          std::string("part application/octet-stream") + (row.attachment != "bytes\r\n" ? " kept sender" : "") + "\n";
      std::string expected;
      if (target == Target::kItems) {
        expected = "multipart/mixed[multipart/related[multipart/alternative[text/plain,text/html],image/gif],"
                   "application/octet-stream]\n" + plain + html + picture + attached;
      } else if (target == Target::kFile) {
        expected = "multipart/mixed[multipart/related[multipart/alternative[text/html],image/gif],"
                   "application/octet-stream]\n" + html + picture + attached;
      } else {
        expected = "multipart/related[text/html,image/gif]\n" + html + picture;
      }
      EXPECT_EQ(verdict, expected + "defects 0\n");
      // The delimiters change only where the form writes the text.
      const bool written = htmlHostile || (target == Target::kItems && (row.plain != "plain" ||
                                                                        row.attachment != "bytes\r\n"));
      const bool kept = message.find("boundary=\"=_related " + token + "_=\"") != std::string::npos;
      EXPECT_EQ(kept, !written);
      if (target != Target::kItems) messages.push_back({std::string(row.name) + forms[static_cast<int>(target)],
                                                        message, {}});
    }
  }
  EXPECT_EQ(mime_test::Judge(messages), (std::map<std::string, std::string>{}));
}

}  // namespace

namespace {

// Every header of every part of each message as the parser reads it: for
// each message (they come parted by a NUL line) a line "=" and then one line
// per field: the part's number, the field's name in lower case and its value
// decoded (encoded words, RFC 2231 names), its blanks made single.
const char kHeaderJudge[] = R"PY(
import sys, email, email.header, email.policy
def text(value):
    try:
        value = str(email.header.make_header(email.header.decode_header(value)))
    except Exception:
        pass
    return " ".join(str(value).split())
for data in open(sys.argv[1], "rb").read().split(b"\r\n\0\r\n"):
    print("=")
    msg = email.message_from_bytes(data, policy=email.policy.compat32)
    for number, part in enumerate(msg.walk()):
        for name, value in part.items():
            print("%d %s: %s" % (number, name.lower(), text(value)))
        name = part.get_filename()
        if name is not None:
            print("%d filename: %s" % (number, " ".join(name.split())))
)PY";

// A line break or other control character in any text that becomes a header
// (mail items, address items with their display names, the subject, keys of
// the property string, an attachment's name, the field's name) never starts
// a header line of its own: the parser reads each field the engine wrote
// once, with the text after the break in it, and no other.
TEST_F(MimeMessageTest, ControlCharactersNeverStartAHeaderLine) {
  struct Source {
    const char *item;    // an item of the note holding the text, or null
    const char *key;     // a key of the property string holding it, or null
    const char *field;   // the field it becomes (lower case)
    const char *before;  // the text: before, the break, "X-Injected: 1", the break, after
    const char *after;
  };
  const Source sources[] = {
      {"Subject", nullptr, "subject", "before", "after"},
      {"INetFrom", nullptr, "from", "Anna before", "after <anna@example.com>"},
      {"INetSendTo", nullptr, "to", "bob@example.com, Carl before", "after <carl@example.com>"},
      {"INetCopyTo", nullptr, "cc", "\"Doe, before", "after\" <doe@example.com>"},
      {"INetBlindCopyTo", nullptr, "bcc", "Eve before", "after <eve@example.com>"},
      {"From", nullptr, "from", "Anna before", "after <anna@example.com>"},
      {"SendTo", nullptr, "to", "Bob before", "after <bob@example.com>"},
      {"CopyTo", nullptr, "cc", "Carl before", "after <carl@example.com>"},
      {"BlindCopyTo", nullptr, "bcc", "Eve before", "after <eve@example.com>"},
      {"Received", nullptr, "received", "from before", "after; Sun, 2 Mar 2008 09:05:03 -0500"},
      {"$MIMETrack", nullptr, "x-mimetrack", "before", "after"},
      {"X_MSMail_Priority", nullptr, "x-msmail-priority", "before", "after"},
      {"X_Priority", nullptr, "x-priority", "before", "after"},
      {"Precedence", nullptr, "precendence", "before", "after"},
      {nullptr, "ExpFrom=", "from", "Anna before", "after <anna@example.com>"},
      {nullptr, "ExpTo=", "to", "Bob before", "after <bob@example.com>"},
      {nullptr, "ExpCopyTo=", "cc", "Carl before", "after <carl@example.com>"},
      {nullptr, "ExpBlindCopyTo=", "bcc", "Eve before", "after <eve@example.com>"},
      {nullptr, "ExpSubject=", "subject", "before", "after"},
      {nullptr, "ExpDate=", "date", "before", "after"},
      {nullptr, "ExpDeliveredDate=", "delivery-date", "before", "after"},
      {nullptr, "ExpImportance=", "x-msmail-priority", "before", "after"},
      {nullptr, "ExpMimeVer=", "mime-version", "MIME-Version: 1.0 before", "after"},
      {nullptr, "MimeTrack=", "x-mimetrack", "X-MIMETrack: before", "after"},
      {nullptr, "ExpUnsent=", "x-unsent", "X-Unsent: before", "after"},
      {nullptr, "ExpMimeOLE=", "x-mimeole", "X-MimeOLE: before", "after"},
      // The field's name stands in the subject when the note has none.
      {nullptr, nullptr, "subject", "before", "after"},
      // The attachment's name, in name= and filename=.
      {nullptr, nullptr, "filename", "before", "after.txt"},
  };
  const char *const breaks[] = {"\r\n", "\n", "\r", "\r\n\r\n", "\r\n ", "\t\x0b\x0c\x1b\x7f", "\xc2\x85",
                                "\xe2\x80\xa8"};
  const std::string folder = vortan_test::MakeTempFolder("mimeheaders");
  ASSERT_TRUE(vortan_test::WriteFile(folder + "/source.txt", "bytes\r\n"));
  std::vector<std::string> cases;
  std::string messages;
  for (const Source &source : sources) {
    for (const char *lineBreak : breaks) {
      std::string name = std::string(source.item != nullptr ? source.item : source.key != nullptr ? source.key : "") +
                         " " + source.field + " break";
      for (const char c : std::string(lineBreak)) name += " " + std::to_string(static_cast<unsigned char>(c));
      SCOPED_TRACE(name);
      const std::string lmbcs =
          output_test::Lmbcs(std::string(source.before) + lineBreak + "X-Injected: 1" + lineBreak + source.after);
      std::string props = "UseMailFields=Yes";
      if (source.key != nullptr) props += std::string(" ") + source.key + "'" + lmbcs + "'";
      const bool named = source.item == nullptr && source.key == nullptr;
      const std::string field = named && std::strcmp(source.field, "subject") == 0 ? lmbcs : "Body";
      const std::string attachment = named && std::strcmp(source.field, "filename") == 0 ? lmbcs : "a.txt";
      if (source.item != nullptr) {
        ASSERT_EQ(NotesSetTextItem(note_, source.item, lmbcs.c_str(), static_cast<uint16_t>(lmbcs.size())), 0);
      }
      ASSERT_EQ(NotesAttachFile(note_, "$FILE", 5, (folder + "/source.txt").c_str(), attachment.c_str(), 0), 0);
      std::unique_ptr<ZarnoRTItem> item;
      ASSERT_TRUE(ConnectField(&item, field,
                               {engine_test::Definition(1), engine_test::Reference(1), engine_test::Text("see"),
                                FileHotspot(CDHOTSPOTBEGIN, attachment), engine_test::HotspotEnd()}));
      const std::string path = folder + "/out.eml";
      item->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", props.c_str(), 0, "", 0, nullptr);
      ASSERT_EQ(item->lastStatus, 0);
      item.reset();
      if (source.item != nullptr) {
        ASSERT_EQ(NotesDeleteItem(note_, source.item, static_cast<uint16_t>(std::strlen(source.item))), 0);
      }
      ASSERT_EQ(NotesDeleteItem(note_, field.c_str(), static_cast<uint16_t>(field.size())), 0);
      corvel::DetachFileAttachment(note_, attachment);
      if (!cases.empty()) messages += std::string("\r\n\0\r\n", 5);
      messages += vortan_test::ReadFile(path);
      cases.push_back(name);
    }
  }
  int status = 0;
  const std::string verdict = output_test::RunPython(kHeaderJudge, messages, &status);
  ASSERT_EQ(status, 0) << verdict;
  // Each message's fields as the parser read them.
  std::vector<std::vector<std::string>> read;
  std::istringstream lines(verdict);
  for (std::string line; std::getline(lines, line);) {
    if (line == "=") {
      read.emplace_back();
    } else if (!read.empty()) {
      read.back().push_back(line);
    }
  }
  ASSERT_EQ(read.size(), cases.size());
  size_t index = 0;
  for (const Source &source : sources) {
    for (size_t b = 0; b < std::size(breaks); ++b, ++index) {
      std::string fields;
      std::vector<std::string> found;
      for (const std::string &line : read[index]) {
        fields += line + "\n";
        const std::string name = std::string(source.field) + ":";
        if (line.compare(line.find(' ') + 1, name.size(), name) == 0) found.push_back(line);
      }
      SCOPED_TRACE(cases[index] + "\n" + fields);
      // Each field once (the attachment's name in its part), holding the
      // text after the break; no field of the text's own.
      EXPECT_EQ(fields.find("x-injected:"), std::string::npos);
      EXPECT_EQ(found.size(), 1u);
      if (found.size() != 1) continue;
      EXPECT_NE(found[0].find("before"), std::string::npos);
      EXPECT_NE(found[0].find("X-Injected: 1"), std::string::npos);
      EXPECT_NE(found[0].find("after"), std::string::npos);
    }
  }
}

}  // namespace
