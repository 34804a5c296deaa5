// sources: ../output/output_test_support.cpp
// labels: mime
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

// The text of an HTML document's body as html5lib reads it, without the
// contents of script and style elements and without comments.
const char kBodyText[] = R"PY(
import sys, warnings, html5lib
warnings.simplefilter("ignore")
doc = html5lib.parse(open(sys.argv[1], "rb").read().decode("utf-8", "replace"), namespaceHTMLElements=False)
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
sys.stdout.write(" ".join(" ".join(out).split()))
)PY";

// Every message of the corpus with an HTML part opens as rich text holding
// the words html5lib finds in that part; one without stays MIME.
TEST_F(MimeImportTest, CorpusMessagesBecomeRichText) {
  const std::string corpus = vortan_test::CorpusDir();
  if (corpus.empty() || !std::filesystem::is_directory(corpus + "/mime"))
    GTEST_SKIP() << "corpus folder absent: no real-world messages";
  std::set<std::string> messages;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(corpus + "/mime"))
    if (entry.path().extension() == ".eml") messages.insert(entry.path().string());
  size_t converted = 0;
  std::map<uint16_t, size_t> inlinePictures;  // by picture type
  for (const std::string &path : messages) {
    SCOPED_TRACE(path);
    NotesCloseNote(note_);
    note_ = 0;
    ASSERT_EQ(NotesCreateNote(db_, &note_), 0);
    StoreMessage(path);
    std::string html;
    const bool hasHtml = ExtractMimePart(note_, "Body", "html", &html) == 0;
    ZarnoRTItem item(&session_);
    const ZarnoStatus status = item.ConnectBackend(note_, "Body", 0);
    if (!hasHtml) {
      EXPECT_EQ(Type("Body"), NOTES_TYPE_MIME_PART);
      continue;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(item.connected, 1);
    if (status != 0) continue;
    ++converted;
    // The words html5lib reads in the part's body are in the rich text
    // (line breaks may part words html5lib joins: blanks are left out).
    int run = 0;
    const std::string expected = output_test::RunPython(kBodyText, html, &run);
    std::string actual;
    for (char c : RichText("Body"))
      if (!std::isspace(static_cast<unsigned char>(c)) && c != '\0') actual += c;
    std::istringstream words(expected);
    std::string word;
    size_t missing = 0, total = 0;
    std::string lost;
    while (words >> word) {
      ++total;
      if (actual.find(word) == std::string::npos) {
        ++missing;
        if (lost.size() < 300) lost += word + " ";
      }
    }
    // Messages whose declared charset is not what they hold decode apart
    // here and in Python: a few words may differ.
    EXPECT_LE(missing * 20, total) << "missing: " << lost << "\nactual: " << actual.substr(0, 300);

    // Each picture part that an img of the HTML names by its Content-ID is in the
    // rich text as image records of its picture (PNG as converted).
    const std::vector<std::string> pictures = PicturesOf(engine_test::ValuesOf(note_, "Body"));
    std::set<std::string> named;
    for (const MimeImageList *entry = item.defaultChunk->state->mimeImages; entry != nullptr;
         entry = entry->next) {
      if (entry->contentId == nullptr || !named.insert(Lower(entry->contentId)).second ||
          Lower(html).find("src=\"cid:" + Lower(entry->contentId) + "\"") == std::string::npos)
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
  // The corpus holds inline GIF and PNG pictures.
  EXPECT_GT(inlinePictures[1], 0u);
  EXPECT_GT(inlinePictures[3], 0u);
}

}  // namespace
