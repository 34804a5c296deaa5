// labels: media
#include "corvel/base64.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/database_helpers.h"
#include "media_fixture.h"

namespace {

using vortan_test::PatternBytes;

// Python's own encoding of a file, cut into lines of 76 with the line end
// asked for ("" for none).
std::string PythonBase64(const std::string &data, const std::string &lineEnd) {
  // The data goes through a temporary file and the script's standard output, so the reference
  // encoding does not depend on the code under test.
  const std::string folder = vortan_test::MakeTempFolder("b64");
  vortan_test::WriteFile(folder + "/data.bin", data);
  // The line end is passed as a mode word and mapped back inside the script. Every line, the last
  // included, gets the end, so a 57-byte input gives 76 characters plus one end.
  const std::string script =
      "import base64, sys\n"
      "text = base64.b64encode(open(sys.argv[1], 'rb').read()).decode()\n"
      "end = {'lf': '\\n', 'crlf': '\\r\\n', 'none': ''}[sys.argv[2]]\n"
      "lines = [text[i:i + 76] for i in range(0, len(text), 76)]\n"
      "sys.stdout.write(''.join(line + end for line in lines))\n";
  vortan_test::WriteFile(folder + "/encode.py", script);
  std::string output;
  const std::string mode = lineEnd == "\n" ? "lf" : lineEnd == "\r\n" ? "crlf" : "none";
  EXPECT_EQ(vortan_test::RunCommand("python3 " + folder + "/encode.py " + folder + "/data.bin " + mode, &output), 0);
  return output;
}

// A picture as image records: a CDIMAGEHEADER and segments of at most
// `segmentSize` data bytes (odd sizes padded as the records are).
class PictureRecords {
 public:
  // Each segment record is a 10-byte header plus the piece, padded to even length. For example, a
  // 57-byte piece makes a 68-byte record with 57 at offset 6 and 58 at offset 8.
  PictureRecords(const std::string &data, size_t segmentSize) {
    // The header record comes first and holds 28 zero bytes.
    Add(0x7D, std::string(28, '\0'));
    for (size_t at = 0; at < data.size(); at += segmentSize) {
      const std::string piece = data.substr(at, segmentSize);
      std::string record(10 + piece.size() + (piece.size() & 1), '\0');
      corvel::WriteU16(record.data(), 0, 0x7C);
      corvel::WriteU32(record.data(), 2, static_cast<uint32_t>(record.size()));
      corvel::WriteU16(record.data(), 6, static_cast<uint16_t>(piece.size()));
      corvel::WriteU16(record.data(), 8, static_cast<uint16_t>(piece.size() + (piece.size() & 1)));
      record.replace(10, piece.size(), piece);
      Add(0x7C, record);
    }
  }
  CDRecordNode *header() { return nodes_.front().get(); }
  CDRecordNode *segment(size_t index) { return nodes_[index + 1].get(); }

 private:
  void Add(uint16_t signature, const std::string &bytes) {
    buffers_.push_back(std::make_unique<std::string>(bytes));
    auto node = std::make_unique<CDRecordNode>();
    node->signature = signature;
    node->length = static_cast<uint32_t>(bytes.size());
    node->data = buffers_.back()->data();
    // Nodes are linked both ways as they are added. The strings and nodes are owned here, so the
    // data pointers stay valid for the object's life.
    if (!nodes_.empty()) {
      nodes_.back()->next = node.get();
      node->previous = nodes_.back().get();
    }
    nodes_.push_back(std::move(node));
  }
  std::vector<std::unique_ptr<std::string>> buffers_;
  std::vector<std::unique_ptr<CDRecordNode>> nodes_;
};

// lfOnly and lineEnds go straight to the encoders; end is the line end the Python reference is
// asked for in the same mode.
struct LineMode {
  int lfOnly;
  int lineEnds;
  const char *end;
};
constexpr LineMode kModes[] = {{1, 1, "\n"}, {0, 1, "\r\n"}, {0, 0, ""}};
// 57 bytes give exactly one full 76-character line, and 58 are the first to spill onto a second.
// 102400 bytes give 136536 characters, past what 16 bits can hold.
constexpr size_t kSizes[] = {0, 1, 2, 3, 57, 58, 100 * 1024};

TEST(Base64, TextStreamMatchesPythonForEverySizeAndLineMode) {
  for (size_t size : kSizes) {
    const std::string data = PatternBytes(size);
    for (const LineMode &mode : kModes) {
      SCOPED_TRACE("size " + std::to_string(size) + " mode " + std::to_string(mode.lfOnly) +
                   std::to_string(mode.lineEnds));
      // Twice the input plus 16 covers the growth of 4 characters per 3 bytes, a two-byte end per
      // 76 characters and the terminator.
      std::vector<char> buffer(size * 2 + 16);
      size_t length = 99;
      const ZarnoStatus status = GenerateBase64StreamFromTextStream(buffer.data(), buffer.size(), data.data(), size,
                                                                    mode.lfOnly, mode.lineEnds, &length);
      // Empty input is refused with kStatusBadDefinition.
      if (size == 0) {
        EXPECT_EQ(status, corvel::kStatusBadDefinition);
        continue;
      }
      ASSERT_EQ(status, 0);
      const std::string expected = PythonBase64(data, mode.end);
      EXPECT_EQ(std::string(buffer.data()), expected);
      EXPECT_EQ(length, expected.size()) << "lengths over 64 KB are kept whole";
    }
  }
}

TEST(Base64, PictureSegmentsMatchPythonAndTheLengthFunction) {
  for (size_t size : kSizes) {
    if (size == 0) continue;
    const std::string data = PatternBytes(size, 3);
    // Segments hold 10240 bytes, so only the largest size spans more than one: ten segments.
    PictureRecords picture(data, 10240);
    for (const LineMode &mode : kModes) {
      SCOPED_TRACE("size " + std::to_string(size));
      // The predicted length sizes the buffer exactly, plus one byte for the terminator. A wrong
      // prediction therefore shows up either in the text or in the returned length.
      const size_t predicted = Base64StreamLengthFromCDRecords(picture.header(), mode.lfOnly, mode.lineEnds);
      std::vector<char> buffer(predicted + 1);
      size_t length = 0;
      ASSERT_EQ(GenerateBase64StreamFromCDRecords(buffer.data(), buffer.size(), picture.header(), nullptr,
                                                  mode.lfOnly, mode.lineEnds, &length),
                0);
      const std::string expected = PythonBase64(data, mode.end);
      EXPECT_EQ(std::string(buffer.data()), expected);
      EXPECT_EQ(length, predicted);
    }
  }
}

TEST(Base64, FileFormCountsBase64CharactersOnly) {
  const std::string data = PatternBytes(200);
  // With 64-byte segments, the 200 bytes spread over four records, the last holding 8.
  PictureRecords picture(data, 64);
  const std::string file = vortan_test::MakeTempFolder("b64file") + "/out.txt";
  FILE *out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  size_t length = 0;
  // With a null buffer and a FILE the text goes to the file. The length then counts only encoded
  // characters, 4 for every 3 bytes rounded up: 67 groups give 268.
  EXPECT_EQ(GenerateBase64StreamFromCDRecords(nullptr, 0, picture.header(), out, 0, 1, &length), 0);
  std::fclose(out);
  const std::string expected = PythonBase64(data, "\r\n");
  EXPECT_EQ(vortan_test::ReadFile(file), expected);
  EXPECT_EQ(length, 268u) << "200 bytes give 268 characters, line ends not counted";
}

TEST(Base64, RefusesBadStartsAndBuffersThatAreTooSmall) {
  const std::string data = PatternBytes(100);
  PictureRecords picture(data, 50);
  char small[20];
  size_t length = 5;
  // Starting at a segment instead of the header is refused, and the length function gives 0 for
  // the same start.
  EXPECT_EQ(GenerateBase64StreamFromCDRecords(small, sizeof small, picture.segment(0), nullptr, 1, 1, &length),
            corvel::kStatusBadDefinition);
  EXPECT_EQ(Base64StreamLengthFromCDRecords(picture.segment(0), 1, 1), 0u);
  // 100 bytes need 136 characters, far more than 20. The call fails with kStatusArgument, leaves
  // the buffer empty and sets the length to 0.
  EXPECT_EQ(GenerateBase64StreamFromCDRecords(small, sizeof small, picture.header(), nullptr, 1, 1, &length),
            corvel::kStatusArgument);
  EXPECT_STREQ(small, "") << "a text that does not fit is not left half written";
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(GenerateBase64StreamFromTextStream(small, sizeof small, data.data(), data.size(), 1, 1, &length),
            corvel::kStatusArgument);
}

TEST(Base64, ImageBytesStopAtTheRecordWhateverTheDataSizeClaims) {
  const std::string data = PatternBytes(40);
  PictureRecords picture(data, 20);
  // The first segment claims far more data than its record holds.
  corvel::WriteU16(picture.segment(0)->data, 6, 60000);
  const CDRecordNode *node = picture.segment(0);
  uint32_t position = 0;
  std::string read;
  // GetNextImageChar returns a negative value at the end, and the caller moves position on after
  // each byte.
  for (int byte = GetNextImageChar(&node, &position); byte >= 0; byte = GetNextImageChar(&node, &position)) {
    read += static_cast<char>(byte);
    ++position;
  }
  // All 40 bytes come back, because the reader keeps to each record's length instead of the
  // claimed 60000. It then moves to the next segment until the list ends with node at null.
  EXPECT_EQ(read, data);
  EXPECT_EQ(node, nullptr);
}

TEST(Base64, DecodesWhateverSurroundsTheAlphabet) {
  const std::string data = PatternBytes(1000);
  std::vector<char> text(2000);
  size_t length = 0;
  ASSERT_EQ(GenerateBase64StreamFromTextStream(text.data(), text.size(), data.data(), data.size(), 0, 1, &length), 0);
  const std::string encoded(text.data(), length);
  std::string noisy = "  \r\n" + encoded;
  // A blank line is put in front and a blank and tab are inserted every 37 characters; the decoder
  // must skip them all.
  for (size_t i = 10; i < noisy.size(); i += 37) noisy.insert(i, " \t");
  for (const std::string &input : {encoded, noisy}) {
    std::vector<char> out(input.size());
    const size_t written = B64ToBinaryL(input.data(), out.data(), out.size(), input.size());
    EXPECT_EQ(std::string(out.data(), written), data);
  }
  std::vector<char> shortOut(10, 'x');
  // With capacity 4 the decoder writes exactly 4 bytes and leaves the fifth untouched.
  EXPECT_EQ(B64ToBinaryL(encoded.data(), shortOut.data(), 4, encoded.size()), 4u) << "never past the capacity";
  EXPECT_EQ(shortOut[4], 'x');
  // cvt_ascii gives -2 for the padding character, -1 for a character outside the alphabet and the
  // character's value otherwise.
  EXPECT_EQ(cvt_ascii('='), -2);
  EXPECT_EQ(cvt_ascii('*'), -1);
  EXPECT_EQ(cvt_ascii('/'), 63);
}

class Base64Attachment : public vortan_test::MediaDatabase {};

TEST_F(Base64Attachment, AttachmentMatchesPythonAndNamesMatchWhole) {
  const std::string data = PatternBytes(150000, 11);
  // The attachment is stored as Picture.GIF and asked for as picture.gif, so the lookup ignores
  // case.
  ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "Picture.GIF", data.data(), data.size()), 0);
  std::vector<char> buffer(data.size() * 2);
  size_t length = 0;
  ASSERT_EQ(GenerateBase64StreamFromAttachment(note, buffer.data(), buffer.size(), "picture.gif", nullptr, nullptr, 1,
                                               &length),
            0);
  EXPECT_EQ(std::string(buffer.data()), PythonBase64(data, "\n"));
  EXPECT_EQ(length, std::strlen(buffer.data()));
  EXPECT_EQ(GenerateBase64StreamFromAttachment(note, buffer.data(), buffer.size(), "picture", nullptr, nullptr, 1,
                                               &length),
            corvel::kStatusBadDefinition)
      << "a prefix of the stored name is not the name";
}

}  // namespace
