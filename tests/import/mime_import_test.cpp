// sources: ../output/output_test_support.cpp
// labels: mime foundation output generate
//
// MIME fields turned into rich text when an item connects to them: the
// corpus's messages stored as MIME part items by notesdb, a round trip from
// rich text through MIME, and the fields that must stay as they were.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../chunk/chunk_fixture.h"
#include "../output/output_test_support.h"
#include "corvel/attachments.h"
#include "import/import_memory.h"
#include "corvel/mime.h"
#include "corvel/pictures.h"
#include "corvel/record_retrieval.h"
#include "test_env.h"

namespace {

using engine_test::Bytes;

std::string Lower(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Normalised(std::string text) {
  for (char &c : text)
    if (c == '\0') c = ' ';
  std::istringstream in(text);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

// The pictures of an item's image records, in order: the data of the image
// segments that follow each graphic record and its image header.
std::vector<std::string> PicturesOf(const std::vector<std::string> &values) {
  std::vector<std::string> pictures;
  uint16_t previous = 0;
  for (const std::string &value : values) {
    size_t at = 2;
    while (at < value.size()) {
      corvel::CDRecordHeader header;
      if (!corvel::ReadCDHeader(value.data() + at, value.size() - at, &header) || header.length == 0) break;
      const char *record = value.data() + at;
      if (header.signature == CDIMAGEHEADER && previous == CDGRAPHIC) pictures.emplace_back();
      if (header.signature == CDIMAGESEGMENT && (previous == CDIMAGEHEADER || previous == CDIMAGESEGMENT) &&
          !pictures.empty() && header.length >= 10) {
        const size_t size = corvel::ReadU16(reinterpret_cast<const uint8_t *>(record), 6);
        if (size <= header.length - 10) pictures.back().append(record + 10, size);
      }
      previous = header.signature;
      at += corvel::PaddedRecordLength(header.length);
    }
  }
  return pictures;
}

class MimeImportTest : public chunk_test::ChunkOnNote {
 protected:
  // Stores the message file as MIME part items of "Body" through notesdb and
  // opens the note again.
  void StoreMessage(const std::string &path) {
    ASSERT_EQ(NotesUpdateNote(note_, 0), 0);
    NotesNoteId id = 0;
    NotesGetNoteInfo(note_, NOTES_INFO_ID, &id);
    std::string out;
    ASSERT_EQ(vortan_test::RunCommand(vortan_test::BinaryDir() + "/notesdb --data " + vortan_test::DataDir() +
                                          " --ini " + vortan_test::IniPath() + " set-item " + path_ + " " +
                                          std::to_string(id) + " Body '" + path + "' --as mime 2>&1",
                                      &out),
              0)
        << out;
    NotesCloseNote(note_);
    note_ = 0;
    ASSERT_EQ(NotesOpenNote(db_, id, 0, &note_), 0);
  }
  std::string RichText(const char *name) {
    char *text = nullptr;
    uint32_t length = 0;
    if (RetrieveAllText(note_, name, &text, &length, 0, 1) != 0 || text == nullptr) return "<not rich text>";
    std::string result(text, length);
    std::free(text);
    return output_test::Utf8(result);
  }
  uint16_t Type(const char *name) {
    NotesBlockRef item{}, value{};
    uint16_t type = 0;
    uint32_t length = 0;
    NotesFindItem(note_, name, static_cast<uint16_t>(std::strlen(name)), &item, &type, &value, &length);
    return type;
  }
};

// Item to MIME to rich text keeps the text and the picture's bytes.
TEST_F(MimeImportTest, RoundTripKeepsTextAndPicture) {
  const std::string gif(
      "GIF89a\x02\x00\x02\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x00\x00\x00\x00\x00\x2c\x00\x00\x00"
      "\x00\x02\x00\x02\x00\x00\x02\x02\x84\x51\x00\x3b",
      43);
  Bytes header = engine_test::ImageHeader();
  corvel::WriteU16(header.data(), 6, 1);
  Bytes segment = engine_test::Raw(CDIMAGESEGMENT, static_cast<uint32_t>(10 + gif.size() + 1),
                                   corvel::CDHeaderForm::kLong);
  corvel::WriteU16(segment.data(), 6, static_cast<uint16_t>(gif.size()));
  std::memcpy(segment.data() + 10, gif.data(), gif.size());
  Connect({engine_test::Definition(1), engine_test::Reference(1),
           engine_test::Text(output_test::Lmbcs("Grüße from the round trip")), engine_test::Graphic(), header,
           segment},
          "Everything");
  item_->ConvertToMIME("Mail", nullptr, nullptr, "HTML", "Overwrite=Yes", 0, "", 0, nullptr);
  ASSERT_EQ(item_->lastStatus, 0);
  ASSERT_EQ(Type("Mail"), NOTES_TYPE_MIME_PART);

  ZarnoRTItem back(&session_);
  ASSERT_EQ(back.ConnectBackend(note_, "Mail", 0), 0);
  EXPECT_EQ(back.connected, 1);
  EXPECT_EQ(Type("Mail"), NOTES_TYPE_COMPOSITE);
  EXPECT_NE(RichText("Mail").find("Grüße from the round trip"), std::string::npos) << RichText("Mail");
  ASSERT_NE(back.defaultChunk, nullptr);
  ASSERT_NE(back.defaultChunk->state, nullptr);
  const MimeImageList *picture = back.defaultChunk->state->mimeImages;
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(picture->picture), picture->size), gif);
  EXPECT_EQ(picture->pictureType, 1);
  ASSERT_NE(picture->contentId, nullptr);
  EXPECT_EQ(std::string(picture->contentId).rfind("_1_", 0), 0u);
  EXPECT_EQ(PicturesOf(engine_test::ValuesOf(note_, "Mail")), std::vector<std::string>{gif});
}

// A message without an HTML part cannot become rich text: the connection
// fails with the status and the MIME items stay as they were.
TEST_F(MimeImportTest, MessageWithoutHtmlKeepsTheField) {
  const std::string path = vortan_test::MakeTempFolder("mime") + "/plain.eml";
  ASSERT_TRUE(vortan_test::WriteFile(path, "Subject: plain\r\nContent-Type: text/plain\r\n\r\nJust text.\r\n"));
  StoreMessage(path);
  const std::vector<std::string> before = engine_test::ValuesOf(note_, "Body");
  ZarnoRTItem item(&session_);
  EXPECT_NE(item.ConnectBackend(note_, "Body", 0), 0);
  EXPECT_EQ(item.connected, 0);
  EXPECT_EQ(engine_test::ValuesOf(note_, "Body"), before);
}

// The bytes of every attachment of the note, by stored name (UTF-8).
std::map<std::string, std::string> Attachments(NotesHandle note) {
  struct Walk {
    NotesHandle note;
    std::map<std::string, std::string> files;
  } walk{note, {}};
  corvel::WalkFileAttachments(
      note,
      [](const corvel::FileAttachmentInfo &attachment, void *context) {
        auto *walk = static_cast<Walk *>(context);
        std::string bytes;
        NotesReadFileData(
            walk->note, attachment.item, nullptr, 0,
            [](const void *data, uint32_t length, void *out) -> NotesStatus {
              static_cast<std::string *>(out)->append(static_cast<const char *>(data), length);
              return 0;
            },
            &bytes);
        walk->files[output_test::Utf8(attachment.name)] = bytes;
        return false;
      },
      &walk, nullptr);
  return walk.files;
}

// The attachment names (UTF-8) the item's file hotspots show.
std::set<std::string> FileHotspotNames(const std::vector<std::string> &values) {
  std::set<std::string> names;
  for (const engine_test::Record &record : engine_test::RecordsOf(values)) {
    if (record.signature != CDPOPUPHOTSPOTBEGIN || record.Word(4) != 4 || record.bytes.size() < 12) continue;
    names.insert(output_test::Utf8(record.bytes.substr(12).c_str()));
  }
  return names;
}

// The message's parts the import takes: for each message its body's words,
// words that must not be there, the attachments the note gets (with their
// bytes) and shows by file hotspots, and a picture the body names.
struct MessageCase {
  const char *name;
  std::string message;
  std::vector<std::string> words;
  std::vector<std::string> absent;
  std::vector<std::pair<std::string, std::string>> attachments;  // name, bytes
  std::string picture;
};

const char kGif[] =
    "GIF89a\x02\x00\x02\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x00\x00\x00\x00\x00\x2c\x00\x00\x00\x00"
    "\x02\x00\x02\x00\x00\x02\x02\x84\x51\x00\x3b";

std::string Base64(const std::string &bytes) {
  int status = 0;
  return output_test::RunPython("import sys, base64\nsys.stdout.write(base64.encodebytes(open(sys.argv[1], 'rb')"
                                ".read()).decode().replace('\\n', '\\r\\n'))\n",
                                bytes, &status);
}

std::vector<MessageCase> MessageCases() {
  const std::string html = Base64("<p>decoded from base64</p>");
  const std::string base64Body = "\r\n" + html;
  std::vector<MessageCase> cases = {
      {"an HTML attachment ahead of the body",
       "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\nContent-Type: text/html; name=\"page.html\"\r\n"
       "Content-Disposition: attachment; filename=\"page.html\"\r\n\r\n<p>attached page</p>\r\n--m\r\n"
       "Content-Type: multipart/alternative; boundary=\"a\"\r\n\r\n--a\r\nContent-Type: text/plain\r\n\r\nplain words"
       "\r\n--a\r\nContent-Type: text/html\r\n\r\n<p>the real body</p>\r\n--a--\r\n\r\n--m\r\n"
       "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename*=UTF-8''b%C3%A4r.bin\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\n" + Base64(std::string("\x00\x01\x02\r\n", 5)) + "--m--\r\n",
       {"the real body"},
       {"attached page", "plain words"},
       {{"page.html", "<p>attached page</p>"}, {"bär.bin", std::string("\x00\x01\x02\r\n", 5)}},
       ""},
      {"two attachments of one name, one named by its type",
       "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\nContent-Type: text/html\r\n\r\n<p>the body</p>\r\n"
       "--m\r\nContent-Type: text/plain; name=\"a.txt\"\r\n\r\none\r\n--m\r\nContent-Type: text/plain\r\n"
       "Content-Disposition: attachment; filename=\"a.txt\"\r\n\r\ntwo\r\n--m--\r\n",
       {"the body"},
       {"one", "two"},
       {{"a.txt", "one"}, {"a-2.txt", "two"}},
       ""},
      {"the related root that start= names",
       "Content-Type: multipart/related; type=\"text/html\"; start=\"<root@x>\"; boundary=\"r\"\r\n\r\n--r\r\n"
       "Content-Type: text/html\r\nContent-ID: <other@x>\r\n\r\n<p>not the root</p>\r\n--r\r\n"
       "Content-Type: text/html\r\nContent-ID: <root@x>\r\n\r\n<p>the root</p>\r\n--r--\r\n",
       {"the root"},
       {"not the root"},
       {},
       ""},
      {"a Content-ID the HTML escapes",
       "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\nContent-Type: text/html\r\n\r\n"
       "<p>a picture <img src=\"cid:red%40x\"></p>\r\n--r\r\nContent-Type: image/gif\r\nContent-ID: <red@x>\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\n" + Base64(std::string(kGif, sizeof kGif - 1)) + "--r--\r\n",
       {"a picture"},
       {},
       {},
       std::string(kGif, sizeof kGif - 1)},
  };
  // Names beyond the Basic Multilingual Plane whose UTF-16 units end in a
  // zero byte (U+1F600, U+10000): whole names, each found by its hotspot.
  cases.push_back({"attachment names beyond the BMP",
                   "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\nContent-Type: text/html\r\n\r\n"
                   "<p>the body</p>\r\n--m\r\nContent-Type: text/plain\r\n"
                   "Content-Disposition: attachment; filename*=UTF-8''%F0%9F%98%80.txt\r\n\r\nsmile\r\n"
                   "--m\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; "
                   "filename=\"=?UTF-8?B?8JCAgCDwn5iALnR4dA==?=\"\r\n\r\nfirst\r\n--m--\r\n",
                   {"the body"},
                   {},
                   {{"\xF0\x9F\x98\x80.txt", "smile"}, {"\xF0\x90\x80\x80 \xF0\x9F\x98\x80.txt", "first"}},
                   ""});
  // Names that read as character references inside HTML: the link to each
  // must still name the file, not what the reference would decode to.
  cases.push_back({"attachment names holding character references",
                   "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\nContent-Type: text/html\r\n\r\n"
                   "<p>the body</p>\r\n--m\r\nContent-Type: text/plain\r\n"
                   "Content-Disposition: attachment; filename=\"Terms&copy.txt\"\r\n\r\nterms\r\n"
                   "--m\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; "
                   "filename=\"a&amp;b.txt\"\r\n\r\nboth\r\n--m--\r\n",
                   {"the body"},
                   {},
                   {{"Terms&copy.txt", "terms"}, {"a&amp;b.txt", "both"}},
                   ""});
  // Long attachment names, cut to the 255 bytes of a stored name after the
  // conversion to LMBCS, at a character's start: a character beyond the
  // Basic Multilingual Plane takes 6 bytes there (4 in UTF-8), one of the
  // Latin-1 page 1 (2 in UTF-8).
  std::string emoji, umlauts;
  for (int i = 0; i < 60; ++i) emoji += "%F0%9F%98%81";
  for (int i = 0; i < 200; ++i) umlauts += "%C3%A4";
  std::string smileys, aes;
  for (int i = 0; i < 42; ++i) smileys += "\xF0\x9F\x98\x81";
  for (int i = 0; i < 200; ++i) aes += "\xC3\xA4";
  for (const auto &[encoded, stored] :
       {std::pair{emoji + "a.txt", smileys}, std::pair{umlauts + ".txt", aes + ".txt"}}) {
    cases.push_back({"a long attachment name",
                     "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\nContent-Type: text/html\r\n\r\n"
                     "<p>the body</p>\r\n--m\r\nContent-Type: application/octet-stream\r\n"
                     "Content-Disposition: attachment; filename*=UTF-8''" + encoded + "\r\n\r\nbytes\r\n--m--\r\n",
                     {"the body"},
                     {},
                     {{stored, "bytes"}},
                     ""});
  }
  // Two attachments of one long name: the second name takes "-2" before its
  // extension, its stem cut (at a character's start, never between the two
  // surrogates of a character beyond the Basic Multilingual Plane) to make
  // room for it.
  std::string emoji41;
  for (int i = 0; i < 41; ++i) emoji41 += "\xF0\x9F\x98\x81";
  struct TwiceNamed {
    std::string encoded;
    std::string first;
    std::string second;
  };
  const TwiceNamed twiceNamed[] = {
      {std::string(296, 'x') + ".txt", std::string(255, 'x'), std::string(253, 'x') + "-2"},
      {std::string(200, 'a') + "." + std::string(99, 'b'), std::string(200, 'a') + "." + std::string(54, 'b'),
       std::string(198, 'a') + "-2." + std::string(54, 'b')},
      {"abc" + emoji.substr(0, 42 * 12), "abc" + emoji41 + "\xF0\x9F\x98\x81", "abc" + emoji41 + "-2"},
  };
  for (const TwiceNamed &names : twiceNamed) {
    const std::string part = "--m\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                             "filename*=UTF-8''" + names.encoded + "\r\n\r\n";
    cases.push_back({"two attachments of one long name",
                     "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\nContent-Type: text/html\r\n\r\n"
                     "<p>the body</p>\r\n" + part + "first\r\n" + part + "second\r\n--m--\r\n",
                     {"the body"},
                     {},
                     {{names.first, "first"}, {names.second, "second"}},
                     ""});
  }
  // An attachment too large for one part item: notesdb parks its body, with
  // the line break of the delimiter after it, in a file of the note. The
  // bytes come back without that break.
  std::string large;
  for (int i = 0; i < 7000; ++i) large += "0123456789";
  for (const std::string &bytes : {large + "end", large + "end\n"}) {
    cases.push_back({"an attachment whose body is held in a file",
                     "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\nContent-Type: text/html\r\n\r\n"
                     "<p>the body</p>\r\n--m\r\nContent-Type: application/octet-stream\r\n"
                     "Content-Disposition: attachment; filename=\"large.bin\"\r\nContent-Transfer-Encoding: binary"
                     "\r\n\r\n" + bytes + "\r\n--m--\r\n",
                     {"the body"},
                     {},
                     {{"large.bin", bytes == large + "end" ? bytes : large + "end\r\n"}},
                     ""});
  }
  // A base64 HTML part, its transfer encoding written as RFC 2045 allows.
  for (const char *header : {"Content-Transfer-Encoding: base64", "content-transfer-encoding:BASE64",
                             "Content-Transfer-Encoding:\r\n\tbase64", "Content-Transfer-Encoding: base64 (sent)"}) {
    cases.push_back({header, std::string("Content-Type: TEXT/HTML;\r\n charset=\"us-ascii\"\r\n") + header + "\r\n" +
                                 base64Body,
                     {"decoded from base64"},
                     {html.substr(0, 12)},
                     {},
                     ""});
  }
  return cases;
}

TEST_F(MimeImportTest, BodyAttachmentsAndPicturesOfAMessage) {
  const std::string folder = vortan_test::MakeTempFolder("mimecases");
  int index = 0;
  for (const MessageCase &test : MessageCases()) {
    SCOPED_TRACE(test.name);
    NotesCloseNote(note_);
    note_ = 0;
    ASSERT_EQ(NotesCreateNote(db_, &note_), 0);
    const std::string path = folder + "/" + std::to_string(++index) + ".eml";
    ASSERT_TRUE(vortan_test::WriteFile(path, test.message));
    StoreMessage(path);
    ZarnoRTItem item(&session_);
    ASSERT_EQ(item.ConnectBackend(note_, "Body", 0), 0);
    const std::string text = RichText("Body");
    for (const std::string &word : test.words) EXPECT_NE(text.find(word), std::string::npos) << text;
    for (const std::string &word : test.absent) EXPECT_EQ(text.find(word), std::string::npos) << text;
    const std::map<std::string, std::string> files = Attachments(note_);
    const std::set<std::string> hotspots = FileHotspotNames(engine_test::ValuesOf(note_, "Body"));
    EXPECT_EQ(files.size(), test.attachments.size());
    for (const auto &[name, bytes] : test.attachments) {
      auto file = files.find(name);
      ASSERT_NE(file, files.end()) << name;
      EXPECT_TRUE(file->second == bytes) << name;
      EXPECT_EQ(hotspots.count(name), 1u) << name;
    }
    if (!test.picture.empty()) {
      EXPECT_EQ(PicturesOf(engine_test::ValuesOf(note_, "Body")), std::vector<std::string>{test.picture});
    }
  }
}

// A part item that says its body is in a file but names none takes none of
// the note's attachments with it when the field becomes rich text.
TEST_F(MimeImportTest, PartItemNamingNoFileLeavesTheAttachments) {
  const std::string folder = vortan_test::MakeTempFolder("mimenofile");
  ASSERT_TRUE(vortan_test::WriteFile(folder + "/keep.txt", "kept bytes"));
  ASSERT_EQ(NotesAttachFile(note_, "$FILE", 5, (folder + "/keep.txt").c_str(), "keep.txt", 0), 0);
  ASSERT_TRUE(StoreField("Mail", output_test::PartItem(corvel::kMimePartTypeBody, "", "Content-Type: text/html\r\n\r\n",
                                                       "<p>the body</p>")));
  ASSERT_TRUE(StoreField("Mail", output_test::PartItem(corvel::kMimePartTypeEpilog, "", "", " ",
                                                       corvel::kMimePartBodyInFile)));
  ZarnoRTItem item(&session_);
  ASSERT_EQ(item.ConnectBackend(note_, "Mail", 0), 0);
  EXPECT_NE(RichText("Mail").find("the body"), std::string::npos);
  EXPECT_EQ(Attachments(note_), (std::map<std::string, std::string>{{"keep.txt", "kept bytes"}}));
}

// The line break before a delimiter belongs to the delimiter: a part
// item's body ends with it, in the item or in a file, unless the next item's
// delimiter starts with a line break of its own (as the output writes it
// after an attachment whose bytes it writes as they are). Either way each
// attachment gets its bytes exactly.
TEST_F(MimeImportTest, LineBreakBeforeADelimiterGoesWithTheDelimiter) {
  const std::string folder = vortan_test::MakeTempFolder("mimebreaks");
  for (const auto &[file, bytes] : {std::pair{"$MIME_PART_B", "xyz\r\n"}, std::pair{"$MIME_PART_C", "def\r\n"}}) {
    ASSERT_TRUE(vortan_test::WriteFile(folder + "/part", bytes));
    ASSERT_EQ(NotesAttachFile(note_, "$FILE", 5, (folder + "/part").c_str(), file, 0), 0);
  }
  auto attachment = [](const char *name) {
    return std::string("Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"") +
           name + "\"\r\nContent-Transfer-Encoding: binary\r\n\r\n";
  };
  using output_test::PartItem;
  const std::string items[] = {
      PartItem(corvel::kMimePartTypeProlog, "", "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n", ""),
      PartItem(corvel::kMimePartTypeBody, "--m\r\n", "Content-Type: text/html\r\n\r\n", "<p>the body</p>\r\n"),
      PartItem(corvel::kMimePartTypeBody, "--m\r\n", attachment("a.bin"), "abc\n"),
      PartItem(corvel::kMimePartTypeBody, "\r\n--m\r\n", attachment("b.bin"), "$MIME_PART_B",
               corvel::kMimePartBodyInFile),
      PartItem(corvel::kMimePartTypeBody, "\r\n--m\r\n", attachment("c.bin"), "$MIME_PART_C",
               corvel::kMimePartBodyInFile),
      PartItem(corvel::kMimePartTypeEpilog, "--m--\r\n", "", ""),
  };
  for (const std::string &item : items) ASSERT_TRUE(StoreField("Mail", item));
  ZarnoRTItem item(&session_);
  ASSERT_EQ(item.ConnectBackend(note_, "Mail", 0), 0);
  EXPECT_NE(RichText("Mail").find("the body"), std::string::npos);
  EXPECT_EQ(Attachments(note_),
            (std::map<std::string, std::string>{{"a.bin", "abc\n"}, {"b.bin", "xyz\r\n"}, {"c.bin", "def"}}));
}

// Multipart levels nested 40 deep in the text of one part item, an
// attachment at each: the levels past the depth limit are not read, and the
// rest give the same message whatever their depth.
TEST_F(MimeImportTest, MultipartTextOfOneItemIsReadToTheDepthLimit) {
  constexpr int kLevels = 40;
  constexpr int kReadLevels = 32;
  std::string headers;
  std::string inner;
  for (int level = kLevels; level >= 1; --level) {
    const std::string boundary = "=_" + std::to_string(level) + "_=";
    std::string body = "--" + boundary + "\r\n";
    if (level == 1) body += "Content-Type: text/html\r\n\r\n<p>the top body</p>\r\n--" + boundary + "\r\n";
    body += "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=\"a" + std::to_string(level) +
            ".txt\"\r\n\r\n" + std::string(1000, 'x') + std::to_string(level) + "\r\n";
    if (!inner.empty()) body += "--" + boundary + "\r\n" + inner + "\r\n";
    headers = "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    inner = headers + body + "--" + boundary + "--\r\n";
  }
  ASSERT_TRUE(
      StoreField("Nested",
                 output_test::PartItem(corvel::kMimePartTypeBody, "", headers, inner.substr(headers.size()))));
  ZarnoRTItem item(&session_);
  ASSERT_EQ(item.ConnectBackend(note_, "Nested", 0), 0);
  EXPECT_NE(RichText("Nested").find("the top body"), std::string::npos);
  std::set<std::string> expected, read;
  for (int level = 1; level <= kReadLevels; ++level) expected.insert("a" + std::to_string(level) + ".txt");
  for (const auto &[name, bytes] : Attachments(note_)) {
    read.insert(name);
    EXPECT_TRUE(bytes == std::string(1000, 'x') + name.substr(1, name.size() - 5)) << name;
  }
  EXPECT_EQ(read, expected);
}

// Text in a charset as Python's email package decodes it: each line of the
// input names a charset and a transfer encoding; the script writes a message
// of an HTML part in that charset into the folder of the second argument and
// prints its name and the words Python's get_content() reads in it.
const char kCharsetMessages[] = R"PY(
import sys, email, email.policy
from email.message import EmailMessage
samples = {
    "iso-8859-2": "Żółć gęślą jaźń", "windows-1250": "Příliš žluťoučký kůň",
    "windows-1251": "Съешь же ещё этих мягких булок", "koi8-r": "Широкая электрификация",
    "iso-8859-7": "Ξεσκεπάζω την ψυχοφθόρα", "windows-1252": "café “quoted” – naïve",
    "iso-8859-15": "prix 5 € œuvre", "iso-2022-jp": "日本語のテキスト", "shift_jis": "いろはにほへと",
    "euc-kr": "다람쥐 헌 쳇바퀴", "big5": "繁體中文測試", "gb2312": "简体中文测试", "utf-8": "Grüße ☃ 雪",
}
folder = sys.argv[2]
for line in open(sys.argv[1]).read().split("\n"):
    if not line:
        continue
    charset, encoding = line.split()
    raw = ("<p>%s</p>" % samples[charset]).encode(charset)
    body = raw if encoding == "8bit" else __import__("base64").encodebytes(raw)
    message = ("Content-Type: text/html; charset=%s\r\nContent-Transfer-Encoding: %s\r\n\r\n" % (charset, encoding)).encode() + body.replace(b"\n", b"\r\n").replace(b"\r\r\n", b"\r\n")
    path = "%s/%s-%s.eml" % (folder, charset, encoding)
    open(path, "wb").write(message)
    msg = email.message_from_bytes(message, policy=email.policy.default)
    words = " ".join(msg.get_content().replace("<p>", " ").replace("</p>", " ").split())
    sys.stdout.write("%s\t%s\n" % (path, words))
)PY";

// Each HTML part is converted from its own charset: the rich text holds the
// words Python reads in the same part.
TEST_F(MimeImportTest, CharsetsAsPythonDecodesThem) {
  const std::string folder = vortan_test::MakeTempFolder("mimecharsets");
  std::string list;
  for (const char *charset : {"iso-8859-2", "windows-1250", "windows-1251", "koi8-r", "iso-8859-7", "windows-1252",
                              "iso-8859-15", "iso-2022-jp", "shift_jis", "euc-kr", "big5", "gb2312", "utf-8"})
    for (const char *encoding : {"8bit", "base64"}) list += std::string(charset) + " " + encoding + "\n";
  const std::string listPath = folder + "/list.txt";
  ASSERT_TRUE(vortan_test::WriteFile(listPath, list));
  std::string out;
  ASSERT_EQ(vortan_test::RunCommand(vortan_test::Python3() + " - " + listPath + " " + folder + " <<'PYEOF'\n" +
                                        kCharsetMessages + "\nPYEOF",
                                    &out),
            0)
      << out;
  std::istringstream lines(out);
  size_t messages = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string path = line.substr(0, tab);
    const std::string words = line.substr(tab + 1);
    SCOPED_TRACE(path);
    NotesCloseNote(note_);
    note_ = 0;
    ASSERT_EQ(NotesCreateNote(db_, &note_), 0);
    StoreMessage(path);
    ZarnoRTItem item(&session_);
    ASSERT_EQ(item.ConnectBackend(note_, "Body", 0), 0);
    EXPECT_EQ(Normalised(RichText("Body")), words);
    ++messages;
  }
  EXPECT_EQ(messages, 26u);
}

// An import that fails leaves the MIME items as they were and the note
// without the attachments it made for the message.
TEST_F(MimeImportTest, FailedImportKeepsTheFieldAndTheNote) {
  const std::string path = vortan_test::MakeTempFolder("mimefail") + "/fail.eml";
  ASSERT_TRUE(vortan_test::WriteFile(
      path, "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\nContent-Type: text/html\r\n\r\n<p>body</p>\r\n"
            "--m\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"a.txt\"\r\n\r\nkept\r\n"
            "--m--\r\n"));
  StoreMessage(path);
  const std::vector<std::string> before = engine_test::ValuesOf(note_, "Body");
  corvel::SetImportAllocationFailure(0);
  ZarnoRTItem item(&session_);
  const ZarnoStatus status = item.ConnectBackend(note_, "Body", 0);
  corvel::SetImportAllocationFailure(-1);
  EXPECT_NE(status, 0);
  EXPECT_EQ(item.connected, 0);
  EXPECT_EQ(Type("Body"), NOTES_TYPE_MIME_PART);
  EXPECT_EQ(engine_test::ValuesOf(note_, "Body"), before);
  EXPECT_TRUE(Attachments(note_).empty());
}

// A message of many attachments: the import looks each one up in one walk
// of the note's attachments, not in a walk per attachment, so the item
// look-ups grow with the number of attachments, not with its square.
TEST_F(MimeImportTest, AttachmentsAreLookedUpInOneWalk) {
  const std::string folder = vortan_test::MakeTempFolder("mimemany");
  for (const int count : {100, 400}) {
    SCOPED_TRACE(count);
    NotesCloseNote(note_);
    note_ = 0;
    ASSERT_EQ(NotesCreateNote(db_, &note_), 0);
    std::string message = "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\nContent-Type: text/html\r\n\r\n"
                          "<p>the body</p>\r\n";
    for (int i = 0; i < count; ++i) {
      message += "--m\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"f" +
                 std::to_string(i) + ".txt\"\r\n\r\nfile " + std::to_string(i) + "\r\n";
    }
    message += "--m--\r\n";
    const std::string path = folder + "/" + std::to_string(count) + ".eml";
    ASSERT_TRUE(vortan_test::WriteFile(path, message));
    StoreMessage(path);
    const uint64_t before = NotesStandInItemLookups();
    ZarnoRTItem item(&session_);
    ASSERT_EQ(item.ConnectBackend(note_, "Body", 0), 0);
    const uint64_t lookups = NotesStandInItemLookups() - before;
    EXPECT_EQ(FileHotspotNames(engine_test::ValuesOf(note_, "Body")).size(), static_cast<size_t>(count));
    // Two walks of the attachments for each link took about count * count;
    // the field's own items are looked up a few dozen times, however many
    // attachments there are.
    EXPECT_LE(lookups, 4u * count + 40) << lookups << " item look-ups";
  }
}

// A file hotspot written as MIME comes back as a file hotspot naming the
// same attachment of the note, which is not copied.
TEST_F(MimeImportTest, RoundTripKeepsFileHotspots) {
  const std::string name = "notes.txt";
  Bytes hotspot = engine_test::HotspotBegin(4, 0, CDPOPUPHOTSPOTBEGIN);
  hotspot.resize(corvel::CDHotspotBeginLayout::kData + name.size() + 2, 0);
  corvel::WriteU16(hotspot.data(), 2, static_cast<uint16_t>(hotspot.size()));
  corvel::WriteU16(hotspot.data(), corvel::CDHotspotBeginLayout::kDataLength, static_cast<uint16_t>(name.size() + 1));
  std::memcpy(hotspot.data() + corvel::CDHotspotBeginLayout::kData, name.c_str(), name.size());
  Connect({engine_test::Definition(1), engine_test::Reference(1), engine_test::Text("see the file"), hotspot,
           engine_test::HotspotEnd()},
          "Everything");
  const std::string folder = vortan_test::MakeTempFolder("mimefiles");
  ASSERT_TRUE(vortan_test::WriteFile(folder + "/notes.txt", "the attached notes"));
  ASSERT_EQ(NotesAttachFile(note_, "$FILE", 5, (folder + "/notes.txt").c_str(), name.c_str(), 0), 0);
  item_->ConvertToMIME("Mail", nullptr, nullptr, "HTML", "Overwrite=Yes", 0, "", 0, nullptr);
  ASSERT_EQ(item_->lastStatus, 0);

  ZarnoRTItem back(&session_);
  ASSERT_EQ(back.ConnectBackend(note_, "Mail", 0), 0);
  EXPECT_NE(RichText("Mail").find("see the file"), std::string::npos);
  EXPECT_EQ(FileHotspotNames(engine_test::ValuesOf(note_, "Mail")), std::set<std::string>{name});
  const std::map<std::string, std::string> files = Attachments(note_);
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(files.count(name), 1u);
}

// A quoted-printable part in ISO-8859-1 with hard line breaks: the words stay
// apart and the characters arrive whole.
TEST_F(MimeImportTest, QuotedPrintableLatin1PartIsDecoded) {
  const std::string path = vortan_test::MakeTempFolder("mime") + "/qp.eml";
  ASSERT_TRUE(vortan_test::WriteFile(
      path, "Content-Type: text/html; charset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
            "<p>Gr=FC=DFe\r\naus K=F6ln und eine sehr lange Zeile, die weich umbrochen =\r\nwird</p>\r\n"));
  StoreMessage(path);
  ZarnoRTItem item(&session_);
  ASSERT_EQ(item.ConnectBackend(note_, "Body", 0), 0);
  EXPECT_EQ(Normalised(RichText("Body")), "Grüße aus Köln und eine sehr lange Zeile, die weich umbrochen wird");
}

// What Python's email package reads in each message named by a line of the
// input, stored as the test stores it (every line ended by CR LF): whether it
// has an HTML body (get_body of policy default; where that policy cannot
// find the parts of a message whose boundary is not quoted as RFC 2046 wants,
// the first HTML part compat32 finds), that body's words as html5lib finds
// them in its decoded text (without script, style and head; control
// characters and U+FFFD part words, as decoders differ in how many bytes one
// replacement takes), the Content-IDs its img elements name, and each
// attachment with the SHA-1 of its bytes. The messages are parted by form
// feeds, the lines of one by line feeds.
const char kPythonReading[] = R"PY(
import sys, re, urllib.parse, hashlib, unicodedata, warnings, email, email.errors, email.policy, html5lib
warnings.simplefilter("ignore")

def decoded(part):
    charset = part.get_content_charset() or "ascii"
    data = part.get_payload(decode=True) or b""
    for name in (charset, re.sub(r"^x-", "", charset), "ascii"):
        try:
            return data.decode(name, "replace")
        except LookupError:
            pass

def words(html):
    doc = html5lib.parse(html, namespaceHTMLElements=False)
    body = doc.find("body")
    out = []
    def walk(node):
        if not isinstance(node.tag, str) or node.tag in ("script", "style", "title", "head"):
            if node.tail: out.append(node.tail)
            return
        if node.text: out.append(node.text)
        for child in node: walk(child)
        if node.tail: out.append(node.tail)
    if body is not None:
        if body.text: out.append(body.text)
        for child in body: walk(child)
    text = " ".join(out)
    text = "".join(" " if c == "\ufffd" or unicodedata.category(c) == "Cc" else c for c in text)
    return " ".join(text.split())

def html_body(data):
    msg = email.message_from_bytes(data, policy=email.policy.default)
    body = msg.get_body(preferencelist=("html",))
    if body is not None or not any(isinstance(d, email.errors.StartBoundaryNotFoundDefect) for d in msg.defects):
        return msg, body
    old = email.message_from_bytes(data, policy=email.policy.compat32)
    for part in old.walk():
        if part.get_content_type() == "text/html" and part.get_content_disposition() != "attachment":
            return old, part
    return msg, None

result = []
for path in open(sys.argv[1]).read().split("\n"):
    if not path:
        continue
    data = open(path, "rb").read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    msg, body = html_body(data)
    lines = [path, "body %d" % (body is not None)]
    if body is not None:
        html = decoded(body)
        lines.append("words " + words(html))
        for cid in re.findall(r'src\s*=\s*["\']?cid:([^"\'\s>]+)', html, re.I):
            lines.append("cid " + urllib.parse.unquote(cid).lower())
    for part in msg.walk():
        if part.is_multipart() or part is body:
            continue
        name = part.get_filename()
        inline_picture = part.get_content_maintype() == "image" and part["Content-ID"] is not None
        if part.get_content_disposition() == "attachment" or (name and not inline_picture):
            data = part.get_payload(decode=True) or b""
            lines.append("attachment %s\t%s" % (hashlib.sha1(data).hexdigest(), name or ""))
    result.append("\n".join(lines))
sys.stdout.buffer.write("\f".join(result).encode("utf-8"))
)PY";

struct PythonReading {
  bool body = false;
  std::string words;
  std::set<std::string> cids;  // Content-IDs the body's img elements name (lower case)
  std::vector<std::pair<std::string, std::string>> attachments;  // SHA-1, name
};

std::map<std::string, PythonReading> ReadWithPython(const std::set<std::string> &paths) {
  std::string list;
  for (const std::string &path : paths) list += path + "\n";
  int status = 0;
  const std::string out = output_test::RunPython(kPythonReading, list, &status);
  EXPECT_EQ(status, 0) << out;
  std::map<std::string, PythonReading> readings;
  std::istringstream messages(out);
  std::string message;
  while (std::getline(messages, message, '\f')) {
    std::istringstream lines(message);
    std::string path, line;
    std::getline(lines, path);
    PythonReading &reading = readings[path];
    while (std::getline(lines, line)) {
      if (line.rfind("body ", 0) == 0) reading.body = line == "body 1";
      if (line.rfind("words ", 0) == 0) reading.words = line.substr(6);
      if (line.rfind("cid ", 0) == 0) reading.cids.insert(line.substr(4));
      if (line.rfind("attachment ", 0) == 0) {
        const size_t tab = line.find('\t');
        reading.attachments.emplace_back(line.substr(11, tab - 11), line.substr(tab + 1));
      }
    }
  }
  return readings;
}

// The SHA-1 of each text, as Python computes it.
std::vector<std::string> Sha1s(const std::vector<std::string> &texts) {
  const std::string folder = vortan_test::MakeTempFolder("sha1");
  std::string list;
  for (size_t i = 0; i < texts.size(); ++i) {
    vortan_test::WriteFile(folder + "/" + std::to_string(i), texts[i]);
    list += folder + "/" + std::to_string(i) + "\n";
  }
  int status = 0;
  const std::string out = output_test::RunPython(
      "import sys, hashlib\nfor p in open(sys.argv[1]).read().split():\n"
      "    print(hashlib.sha1(open(p, 'rb').read()).hexdigest())\n",
      list, &status);
  std::vector<std::string> sums;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) sums.push_back(line);
  return sums;
}

// Every message of the corpus with an HTML body (as Python's email package
// finds it) opens as rich text holding the words of that body as Python
// decodes it and html5lib reads it, with each of its attachments in the note
// and shown by a file hotspot; one without stays MIME.
TEST_F(MimeImportTest, CorpusMessagesBecomeRichText) {
  const std::string corpus = vortan_test::CorpusDir();
  if (corpus.empty() || !std::filesystem::is_directory(corpus + "/mime"))
    GTEST_SKIP() << "corpus folder absent: no real-world messages";
  std::set<std::string> messages;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(corpus + "/mime"))
    if (entry.path().extension() == ".eml") messages.insert(entry.path().string());
  const std::map<std::string, PythonReading> readings = ReadWithPython(messages);
  size_t converted = 0;
  // Attachments found in the notes: the message, the name, the SHA-1 Python
  // gives and the bytes of the note's attachment.
  struct Found {
    std::string message, name, sha1, bytes;
  };
  std::vector<Found> found;
  std::map<uint16_t, size_t> inlinePictures;  // by picture type
  for (const std::string &path : messages) {
    SCOPED_TRACE(path);
    const PythonReading &python = readings.at(path);
    NotesCloseNote(note_);
    note_ = 0;
    ASSERT_EQ(NotesCreateNote(db_, &note_), 0);
    StoreMessage(path);
    ZarnoRTItem item(&session_);
    const ZarnoStatus status = item.ConnectBackend(note_, "Body", 0);
    if (!python.body) {
      EXPECT_EQ(Type("Body"), NOTES_TYPE_MIME_PART);
      continue;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(item.connected, 1);
    if (status != 0) continue;
    ++converted;
    // Every word is in the rich text (line breaks may part words html5lib
    // joins: blanks are left out).
    std::string actual;
    for (char c : RichText("Body"))
      if (!std::isspace(static_cast<unsigned char>(c)) && c != '\0') actual += c;
    std::istringstream words(python.words);
    std::string word, lost;
    while (words >> word)
      if (actual.find(word) == std::string::npos && lost.size() < 300) lost += word + " ";
    EXPECT_EQ(lost, "") << "actual: " << actual.substr(0, 300);

    const std::map<std::string, std::string> files = Attachments(note_);
    const std::set<std::string> hotspots = FileHotspotNames(engine_test::ValuesOf(note_, "Body"));
    for (const auto &[sha1, name] : python.attachments) {
      auto file = files.find(name);
      ASSERT_NE(file, files.end()) << name;
      found.push_back({path, name, sha1, file->second});
      EXPECT_EQ(hotspots.count(name), 1u) << name;
    }

    // Each picture part that an img of the body names by its Content-ID is in
    // the rich text as image records of its picture (PNG as converted).
    const std::vector<std::string> pictures = PicturesOf(engine_test::ValuesOf(note_, "Body"));
    std::set<std::string> named;
    for (const MimeImageList *entry = item.defaultChunk->state->mimeImages; entry != nullptr;
         entry = entry->next) {
      if (entry->contentId == nullptr || python.cids.count(Lower(entry->contentId)) == 0 ||
          !named.insert(Lower(entry->contentId)).second)
        continue;
      SCOPED_TRACE(entry->contentId);
      std::string expectedPicture;
      uint16_t imageType = 0;
      ASSERT_TRUE(corvel::WebPictureData(entry->picture, entry->size, &expectedPicture, &imageType));
      if (expectedPicture.empty()) expectedPicture.assign(reinterpret_cast<const char *>(entry->picture), entry->size);
      EXPECT_NE(std::find(pictures.begin(), pictures.end(), expectedPicture), pictures.end());
      ++inlinePictures[entry->pictureType];
    }
  }
  EXPECT_GT(converted, 0u);
  EXPECT_GT(found.size(), 0u);
  std::vector<std::string> bytes;
  for (const Found &file : found) bytes.push_back(file.bytes);
  const std::vector<std::string> sums = Sha1s(bytes);
  ASSERT_EQ(sums.size(), found.size());
  for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(sums[i], found[i].sha1) << found[i].message << ": " << found[i].name;
  // The corpus holds inline GIF and PNG pictures.
  EXPECT_GT(inlinePictures[1], 0u);
  EXPECT_GT(inlinePictures[3], 0u);
}

}  // namespace
