// labels: pictures resources
// Image resources: a picture's records stored as a design note in
// "$ImageData" items of whole records, and read back as a file and as base64
// text; an existing resource is replaced only on request, and only once the
// new one is stored.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "corvel/base64.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/link_generators.h"
#include "corvel/memory_tracker.h"
#include "corvel/pictures.h"
#include "generator_harness.h"
#include "media_fixture.h"
#include "test_env.h"

namespace {

using generator_test::Harness;

// A JPEG of 8 x 8 from convert, padded with zero bytes to `total` bytes (it
// stays a JPEG of that size); empty when convert is missing.
std::string PaddedJpeg(size_t total) {
  const std::string folder = vortan_test::MakeTempFolder("resource-jpeg");
  std::string output;
  if (vortan_test::RunCommand("convert -size 8x8 xc:blue '" + folder + "/small.jpg' 2>&1", &output) != 0) return "";
  std::string jpeg = vortan_test::ReadFile(folder + "/small.jpg");
  if (jpeg.empty() || jpeg.size() > total) return "";
  jpeg.append(total - jpeg.size(), '\0');
  return jpeg;
}

std::string Identify(const std::string &path) {
  std::string output;
  if (vortan_test::RunCommand("identify -format '%m %wx%h' '" + path + "' 2>/dev/null", &output) != 0) return "?";
  return output;
}

// The values of every "$ImageData" item of the resource, in order.
std::vector<std::string> ImageDataValues(NotesHandle db, const char *name) {
  std::vector<std::string> values;
  NotesNoteId id = 0;
  if (NotesFindDesignNote(db, name, NOTES_CLASS_FORM, "+i", &id) != 0) return values;
  NotesHandle note = 0;
  if (NotesOpenNote(db, id, 0, &note) != 0) return values;
  NotesBlockRef item{}, value{};
  uint16_t type = 0;
  uint32_t length = 0;
  for (NotesStatus status = NotesFindItem(note, "$ImageData", 10, &item, &type, &value, &length); status == 0;
       status = NotesFindNextItem(note, item, "$ImageData", 10, &item, &type, &value, &length)) {
    const char *bytes = static_cast<const char *>(NotesLockMemory(value.pool)) + value.block;
    // The value starts with its data-type word.
    values.emplace_back(bytes + 2, length - 2);
    NotesUnlockMemory(value.pool);
  }
  NotesCloseNote(note);
  return values;
}

// The signatures of the records of one item value, walked by their lengths.
std::vector<uint16_t> Signatures(const std::string &value) {
  std::vector<uint16_t> signatures;
  size_t at = 0;
  while (at + 6 <= value.size()) {
    const uint32_t length = corvel::ReadU32(value.data(), at + 2);
    signatures.push_back(corvel::ReadU16(value.data(), at));
    if (length == 0) break;
    at += length + (length & 1);
  }
  return signatures;
}

class ImageResources : public vortan_test::MediaDatabase {
 protected:
  // Writes the picture's records (sized 40 x 30 as shown in the text) and
  // returns the graphic record.
  const CDRecordNode *Records(Harness &h, const std::string &picture) {
    EXPECT_EQ(GenerateCDRecordsFromGraphicBuffer(picture.data(), picture.size(), 2, h.state.get(), 40, 30), 0);
    return h.bound.item.context->outputBody->firstNode;
  }
};

TEST_F(ImageResources, FiftyThousandBytesComeBackWhole) {
  const std::string picture = PaddedJpeg(50000);
  if (picture.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const std::string folder = vortan_test::MakeTempFolder("resource-out");
  const std::string source = folder + "/source.jpg";
  ASSERT_TRUE(vortan_test::WriteFile(source, picture));

  Harness h;
  const CDRecordNode *graphic = Records(h, picture);
  ASSERT_NE(graphic, nullptr);
  ASSERT_EQ(GenerateImageResourceFromCDRecords("logo.jpg", graphic, db, 0), 0);

  // Two items of whole records: the graphic, the header and four segments,
  // then the fifth segment.
  const std::vector<std::string> values = ImageDataValues(db, "logo.jpg");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_LE(values[0].size(), corvel::kImageDataItemLimit);
  EXPECT_EQ(Signatures(values[0]), (std::vector<uint16_t>{CDGRAPHIC, CDIMAGEHEADER, CDIMAGESEGMENT, CDIMAGESEGMENT,
                                                          CDIMAGESEGMENT, CDIMAGESEGMENT}));
  EXPECT_EQ(Signatures(values[1]), (std::vector<uint16_t>{CDIMAGESEGMENT}));
  // The stored graphic shows the picture at its own size.
  EXPECT_EQ(corvel::ReadU16(values[0].data(), 6), 0);
  EXPECT_EQ(corvel::ReadU16(values[0].data(), 8), 0);
  EXPECT_EQ(corvel::ReadU16(values[0].data(), 22), 0);
  EXPECT_EQ(corvel::ReadU16(graphic->data, 6), 40) << "the caller's records are not changed";

  // Written back to a file: the same bytes.
  const std::string back = folder + "/back.jpg";
  ASSERT_EQ(GenerateGraphicFileFromImageResource(&session, "", path.c_str(), "logo.jpg", back.c_str()), 0);
  std::string output;
  EXPECT_EQ(vortan_test::RunCommand("cmp '" + source + "' '" + back + "'", &output), 0) << output;
  EXPECT_EQ(Identify(back), "JPEG 8x8");

  // As base64 text behind a prefix longer than any fixed margin.
  for (const std::string &prefix : {std::string("CUSTOM,"), std::string(2000, 'p'), std::string()}) {
    SCOPED_TRACE(prefix.size());
    size_t length = 0;
    char *text = GenerateBase64streamFromImageResource(&session, db, "logo.jpg", &length,
                                                       prefix.empty() ? nullptr : prefix.c_str());
    ASSERT_NE(text, nullptr);
    const std::string all(text);
    ZarnoDeallocate(&session, text);
    ASSERT_EQ(all.substr(0, prefix.size()), prefix);
    EXPECT_EQ(length, all.size() - prefix.size());
    EXPECT_GT(length, 65535u);
    std::string decoded(length, '\0');
    decoded.resize(B64ToBinaryL(all.data() + prefix.size(), decoded.data(), decoded.size(), length));
    EXPECT_TRUE(decoded == picture);
  }
}

TEST_F(ImageResources, ReplacedOnlyOnRequestAndOnlyOnceTheNewOneIsStored) {
  const std::string first = PaddedJpeg(3000);
  const std::string second = PaddedJpeg(5001);
  if (first.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  Harness a;
  Harness b;
  const CDRecordNode *one = Records(a, first);
  const CDRecordNode *two = Records(b, second);
  auto stored = [&] {
    const char *text = GenerateBase64streamFromImageResource(&session, db, "pic", nullptr, nullptr);
    std::string decoded;
    if (text != nullptr) {
      decoded.assign(std::strlen(text), '\0');
      decoded.resize(B64ToBinaryL(text, decoded.data(), decoded.size(), std::strlen(text)));
      ZarnoDeallocate(&session, const_cast<char *>(text));
    }
    return decoded;
  };
  ASSERT_EQ(GenerateImageResourceFromCDRecords("pic", one, db, 0), 0);
  NotesNoteId oldId = 0;
  ASSERT_EQ(NotesFindDesignNote(db, "pic", NOTES_CLASS_FORM, "+i", &oldId), 0);

  // Without the replace flag: 0 and the database unchanged.
  EXPECT_EQ(GenerateImageResourceFromCDRecords("pic", two, db, 0), 0);
  EXPECT_TRUE(stored() == first);

  // Records that are no image record group: 1028 and the old picture stays.
  EXPECT_EQ(GenerateImageResourceFromCDRecords("pic", two->next, db, 1), 1028);
  EXPECT_EQ(GenerateImageResourceFromCDRecords("pic", nullptr, db, 1), 1028);
  EXPECT_TRUE(stored() == first);

  // With it: the new picture under the name, the old note gone.
  EXPECT_EQ(GenerateImageResourceFromCDRecords("pic", two, db, 1), 0);
  EXPECT_TRUE(stored() == second);
  NotesNoteId newId = 0;
  ASSERT_EQ(NotesFindDesignNote(db, "pic", NOTES_CLASS_FORM, "+i", &newId), 0);
  EXPECT_NE(newId, oldId);
  NotesHandle old = 0;
  EXPECT_NE(NotesOpenNote(db, oldId, 0, &old), 0);
  if (old != 0) NotesCloseNote(old);
  EXPECT_EQ(ImageDataValues(db, "pic").size(), 1u);
}

// Records of odd length (as an item read from disk holds them: the pad byte
// that follows such a record is not part of its length) are stored each
// padded to an even length, so that every record of the value starts on an
// even offset as a reader of rich text expects; the picture reads back
// whole.
TEST_F(ImageResources, OddRecordsArePaddedToEvenLengths) {
  const std::string gif(reinterpret_cast<const char *>(corvel::BuiltInFileIcon()), corvel::kFileIconSize);
  Harness h;
  const CDRecordNode *generated = Records(h, gif);
  ASSERT_NE(generated, nullptr);
  ASSERT_NE(generated->next, nullptr);
  ASSERT_EQ(generated->next->signature, CDIMAGEHEADER);

  // The picture in two segments, the first of odd length and not the last.
  constexpr size_t kSegmentsAt = 16;  // the header's segment count
  constexpr size_t kFirstPiece = 101;
  std::string graphic(generated->data, generated->length);
  std::string header(generated->next->data, generated->next->length);
  corvel::WriteU32(header.data(), kSegmentsAt, 2);
  auto segment = [](const std::string &piece) {
    std::string record(corvel::kImageSegmentHeader, '\0');
    corvel::WriteU16(record.data(), 0, CDIMAGESEGMENT);
    corvel::WriteU32(record.data(), 2, static_cast<uint32_t>(corvel::kImageSegmentHeader + piece.size()));
    corvel::WriteU16(record.data(), 6, static_cast<uint16_t>(piece.size()));
    corvel::WriteU16(record.data(), 8, static_cast<uint16_t>(piece.size() + (piece.size() & 1)));
    return record + piece;
  };
  std::string first = segment(gif.substr(0, kFirstPiece));
  std::string second = segment(gif.substr(kFirstPiece));
  ASSERT_EQ(first.size() % 2, 1u);
  std::string *bytes[] = {&graphic, &header, &first, &second};
  CDRecordNode nodes[4];
  for (size_t i = 0; i < 4; ++i) {
    nodes[i].signature = corvel::ReadU16(bytes[i]->data(), 0);
    nodes[i].length = static_cast<uint32_t>(bytes[i]->size());
    nodes[i].data = bytes[i]->data();
    if (i > 0) nodes[i].previous = &nodes[i - 1];
    if (i < 3) nodes[i].next = &nodes[i + 1];
  }
  ASSERT_EQ(GenerateImageResourceFromCDRecords("odd.gif", &nodes[0], db, 0), 0);

  const std::vector<std::string> values = ImageDataValues(db, "odd.gif");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].size() % 2, 0u);
  EXPECT_EQ(Signatures(values[0]), (std::vector<uint16_t>{CDGRAPHIC, CDIMAGEHEADER, CDIMAGESEGMENT, CDIMAGESEGMENT}));
  // The pad follows the first segment, and the second starts after it.
  ASSERT_GT(values[0].size(), graphic.size() + header.size() + first.size());
  EXPECT_EQ(values[0][graphic.size() + header.size() + first.size()], '\0');
  EXPECT_EQ(corvel::ReadU16(values[0].data(), graphic.size() + header.size() + first.size() + 1), CDIMAGESEGMENT);

  const char *text = GenerateBase64streamFromImageResource(&session, db, "odd.gif", nullptr, nullptr);
  ASSERT_NE(text, nullptr);
  std::string decoded(std::strlen(text), '\0');
  decoded.resize(B64ToBinaryL(text, decoded.data(), decoded.size(), std::strlen(text)));
  ZarnoDeallocate(&session, const_cast<char *>(text));
  EXPECT_TRUE(decoded == gif);
}

TEST_F(ImageResources, MissingResourcesGiveNothing) {
  const std::string folder = vortan_test::MakeTempFolder("resource-missing");
  size_t length = 7;
  EXPECT_EQ(GenerateBase64streamFromImageResource(&session, db, "absent.gif", &length, "CUSTOM,"), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(GenerateBase64streamFromImageResource(&session, db, nullptr, &length, nullptr), nullptr);
  EXPECT_EQ(GenerateGraphicFileFromImageResource(&session, "", path.c_str(), "absent.gif",
                                                 (folder + "/x.gif").c_str()),
            1028);
  EXPECT_FALSE(std::filesystem::exists(folder + "/x.gif"));
  uint16_t width = 0;
  uint16_t height = 0;
  EXPECT_FALSE(corvel::ImageResourceSize(&session, db, "absent.gif", &width, &height));
}

}  // namespace
