// sources: output_test_support.cpp
#include "corvel/html_output_stage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "corvel/bounded.h"
#include "corvel/file_paths.h"
#include "corvel/memory_tracker.h"
#include "corvel/xml_generation.h"
#include "output/output_internal.h"
#include "output_test_support.h"
#include "test_env.h"

namespace {

using output_test::Lmbcs;
using output_test::Output;
using output_test::OutputTest;

// Decodes UTF-8 by its lead byte: below 0x80 is one byte, below 0xE0 two, below 0xF0 three,
// otherwise four. Continuation bytes are read as given, so the input must be well-formed UTF-8.
// Each code point is written as little-endian 16-bit units, the form the tests expect from the
// UNICODE charset.
std::string Utf16LE(const std::string &utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    uint8_t b = static_cast<uint8_t>(utf8[i]);
    uint32_t code;
    size_t n;
    if (b < 0x80) {
      code = b;
      n = 1;
    } else if (b < 0xE0) {
      code = ((b & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
      n = 2;
    } else if (b < 0xF0) {
      code = ((b & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
      n = 3;
    } else {
      code = ((b & 0x07) << 18) | ((utf8[i + 1] & 0x3F) << 12) | ((utf8[i + 2] & 0x3F) << 6) | (utf8[i + 3] & 0x3F);
      n = 4;
    }
    // Low byte first, so U+20AC becomes the bytes AC 20.
    auto unit = [&](uint32_t u) {
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>(u >> 8);
    };
    // Code points above the 16-bit range become a surrogate pair. For U+1F600, code - 0x10000 is
    // 0xF600, which gives the units 0xD83D and 0xDE00.
    if (code >= 0x10000) {
      unit(0xD800 + ((code - 0x10000) >> 10));
      unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      unit(code);
    }
    i += n;
  }
  return out;
}

// Flushing first makes the writer's pending bytes visible, and rewinding reads from byte 0
// wherever the writer left the position. The stream must be open for reading, as std::tmpfile's
// is.
std::string ReadStream(FILE *stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) bytes.append(buffer, n);
  return bytes;
}

std::string RemoveAll(std::string text, const std::string &what) {
  // Each search resumes at the erase point, so back-to-back occurrences all go. A match that forms
  // across a cut and starts before it is kept: removing CRLF from "a\r\r\n\n" leaves "a\r\n".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
  return text;
}

std::vector<std::string> Lines(const std::string &text, const std::string &end) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits on every separator and always pushes the remainder after the last one. Text that ends
  // in the separator therefore gives a trailing empty line, and empty text gives one empty line.
  for (size_t at = text.find(end); at != std::string::npos; at = text.find(end, start)) {
    lines.push_back(text.substr(start, at - start));
    start = at + end.size();
  }
  lines.push_back(text.substr(start));
  return lines;
}

// Text the way the writers produce it: tags, words, entities, some long
// tokens, no line ends of its own.
std::string HtmlLikeText(size_t bytes) {
  // The pieces mix tags, entities, quoted attributes, a URL and a long word with no space, so a
  // line cutter meets both break points and tokens longer than a short line.
  static const char *const kPieces[] = {
      "<p class=\"x\">", "Some words of text, ", "and&nbsp;more; ", "<b>bold</b> ", "</p>",
      "<td>cell</td><td>next</td>", "equals=sign ", "averyveryveryverylongwordwithoutanybreakpointsatallinsideofit ",
      "<a href=\"http://example.com/a/b/c?d=e\">link</a> "};
  std::string text;
  // The index (i*7 + i/3) % 9 varies the order: i = 0, 1, 2, 3 pick pieces 0, 7, 5 and 4. The
  // final resize can leave the text ending inside a tag or a word.
  for (size_t i = 0; text.size() < bytes; ++i) text += kPieces[(i * 7 + i / 3) % (sizeof kPieces / sizeof *kPieces)];
  text.resize(bytes);
  return text;
}

// Where CollectEvent records delivered pieces; while it is null, pieces are not recorded.
std::vector<std::string> *g_events = nullptr;
uint16_t g_eventAnswer = 0;
// Has the actOnText callback's shape. It copies each delivered piece when g_events is set and
// answers with g_eventAnswer. A nonzero answer comes back from FlushOutput as its status, as the
// refusal test shows.
uint16_t CollectEvent(ZarnoRTChunk *, const char *text, uint16_t length) {
  if (g_events != nullptr) g_events->emplace_back(text, length);
  return g_eventAnswer;
}

class OutputStageTest : public OutputTest {
 protected:
  // Clears the globals before the base teardown, so a later test neither writes into a vector that
  // has gone out of scope nor starts with a nonzero answer.
  void TearDown() override {
    g_events = nullptr;
    g_eventAnswer = 0;
    OutputTest::TearDown();
  }
  // Appends the text in pieces of `piece` bytes and flushes every `every`
  // bytes (hold 0), then once more with hold 1 as the walk does at its end.
  ZarnoStatus Feed(XMLGenerationContext *context, const std::string &text, size_t piece, size_t every) {
    // Counts the bytes appended since the last flush. With piece 333 and every 777, the first
    // flush follows the third append at 999 bytes; the counter then restarts at 0, and a 3000-byte
    // text ends with a 3-byte tenth append.
    size_t sinceFlush = 0;
    for (size_t at = 0; at < text.size(); at += piece) {
      size_t n = std::min(piece, text.size() - at);
      // A refused append stops the feed and returns the status the stage recorded in outputStatus.
      if (!corvel::AppendOutput(context, text.data() + at, n)) return context->outputStatus;
      sinceFlush += n;
      if (sinceFlush >= every) {
        ZarnoStatus status = corvel::FlushOutput(context, 0);
        if (status != 0) return status;
        sinceFlush = 0;
      }
    }
    // The closing held flush runs whatever was flushed before, so the text's last part always goes
    // through a flush with hold 1.
    return corvel::FlushOutput(context, 1);
  }

  // The decoded text of quoted-printable output and its longest line, as
  // Python's quopri reads it.
  std::string Decode(const std::string &encoded, size_t *longest) {
    // The script measures the longest line after turning CRLF into LF, so the length excludes the
    // line end. It then writes the decoded bytes followed by a marker carrying that length.
    static const char kScript[] = R"PY(
import quopri, sys
data = open(sys.argv[1], "rb").read()
longest = max(len(line) for line in data.replace(b"\r\n", b"\n").split(b"\n"))
sys.stdout.buffer.write(quopri.decodestring(data) + b"\n--LONGEST=%d" % longest)
)PY";
    int status = 0;
    std::string output = output_test::RunPython(kScript, encoded, &status);
    // rfind finds the marker the script wrote last, even if the decoded bytes contain the same
    // text; 11 is the length of "\n--LONGEST=".
    size_t marker = output.rfind("\n--LONGEST=");
    if (status != 0 || marker == std::string::npos) {
      ADD_FAILURE() << "quopri failed: " << output.substr(0, 200);
      // Returning an empty text makes the caller's comparison fail as well.
      return "";
    }
    *longest = std::stoul(output.substr(marker + 11));
    return output.substr(0, marker);
  }
};

TEST_F(OutputStageTest, QuotedPrintableDecodesBackWithPython) {
  // The input holds an '=', a tab, two spaces, multi-byte characters, 200 unbroken 'z's, and an
  // '=' followed by five spaces. Each of these must be escaped or broken in quoted-printable.
  std::string utf8 = "a=b\tc  Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC " + HtmlLikeText(3000) + " x" +
                     std::string(200, 'z') + "=" + std::string(5, ' ') + "\xE4\xB8\xAD" + " end ";
  std::string lmbcs = Lmbcs(utf8);
  const char *cases[] = {"Translation=Yes Charset=UTF-8 ContentTransferEncoding=quoted-printable",
                         "Translation=Yes Charset=UTF-8 ContentTransferEncoding=quoted-printable MaxLineLength=40",
                         "Translation=Yes Charset=UNICODE ContentTransferEncoding=quoted-printable"};
  for (const char *options : cases) {
    SCOPED_TRACE(options);
    // With every at 100000, the few kilobytes of LMBCS text are flushed only by Feed's closing
    // held flush. At 777, several unheld flushes come first.
    for (size_t every : {size_t(100000), size_t(777)}) {
      XMLGenerationContext *context = Make("HTML", options);
      ASSERT_NE(context, nullptr);
      // Nothing takes the text: each flush keeps it, already encoded, and the
      // next one must not encode it again.
      ASSERT_EQ(Feed(context, lmbcs, 333, every), 0);
      std::string encoded = Output(context);
      EXPECT_EQ(encoded.find('\0'), std::string::npos) << "no escape marker is left";
      size_t longest = 0;
      std::string decoded = Decode(encoded, &longest);
      // With UNICODE the decoded bytes are UTF-16LE, so the expected text goes through Utf16LE.
      std::string expected = std::strstr(options, "UNICODE") != nullptr ? Utf16LE(utf8) : utf8;
      EXPECT_EQ(decoded, expected);
      // The limit is read from the context, so each case is checked against its own line length,
      // including the MaxLineLength=40 case.
      EXPECT_LE(longest, context->maxLineLength);
      Release(context);
    }
  }
}

// Short appends are copied inline in pieces that may overlap: every length
// around the pieces' sizes, text taken from the buffer itself, and appends
// that make the buffer grow must all leave the same text and its NUL.
TEST_F(OutputStageTest, AppendsOfEveryShortLengthKeepTheirBytes) {
  XMLGenerationContext *context = Make("HTML", "");
  ASSERT_NE(context, nullptr);
  std::string expected;
  std::string source;
  // 64 printable bytes, 33 + (i*7) % 90, all between '!' and 'z'.
  for (int i = 0; i < 64; ++i) source += static_cast<char>(33 + (i * 7) % 90);
  for (size_t round = 0; round < 20000; ++round) {
    // Lengths cycle through 1 to 20. The offset is taken modulo 64 - length, so each piece stays
    // inside the source.
    const size_t length = 1 + round % 20;
    const size_t from = round % (source.size() - length);
    // Requiring more than 32 bytes keeps OutputSize minus length (at most 20) above zero for the
    // modulo below.
    if (round % 7 == 3 && corvel::OutputSize(context) > 32) {
      // A piece of what is already written, as a link's text repeats its URL.
      const size_t at = round % (corvel::OutputSize(context) - length);
      // The expected piece is taken from `expected`, because the bytes handed to AppendOutput lie
      // inside the very buffer being appended to.
      const std::string piece = expected.substr(at, length);
      ASSERT_TRUE(corvel::AppendOutput(context, context->outputBuffer + at, length));
      expected += piece;
    } else {
      ASSERT_TRUE(corvel::AppendOutput(context, source.data() + from, length));
      expected += source.substr(from, length);
    }
    ASSERT_EQ(corvel::OutputSize(context), expected.size()) << "round " << round;
    // After every append the cursor must sit on a NUL right after the text.
    ASSERT_EQ(*context->outputCursor, '\0') << "round " << round;
  }
  EXPECT_EQ(std::string(context->outputBuffer, corvel::OutputSize(context)), expected);
  // A zero-length append succeeds, a null source with a nonzero length fails, and neither changes
  // the size.
  EXPECT_TRUE(corvel::AppendOutput(context, source.data(), 0));
  EXPECT_FALSE(corvel::AppendOutput(context, nullptr, 3));
  EXPECT_EQ(corvel::OutputSize(context), expected.size());
  Release(context);
}

TEST_F(OutputStageTest, QuotedPrintableEscapes) {
  XMLGenerationContext *context = Make("HTML", "ContentTransferEncoding=quoted-printable");
  ASSERT_NE(context, nullptr);
  // After "a=b" come three bytes that need escaping (the last is a line feed), then 90 'x's
  // (longer than a line), then a trailing space.
  std::string text = std::string("a=b\x82\x01\x0A") + std::string(90, 'x') + " ";
  corvel::AppendOutput(context, text.data(), text.size());
  ASSERT_EQ(corvel::FlushOutput(context, 1), 0);
  std::string out = Output(context);
  // Each escaped byte is '=' and two uppercase hex digits, so the first 14 bytes are exactly
  // "a=3Db=82=01=0A". The line feed byte is escaped, not kept as a line end.
  EXPECT_EQ(out.substr(0, 14), "a=3Db=82=01=0A") << "two digits each, markers dropped";
  EXPECT_NE(out.find("=\r\n"), std::string::npos) << "a soft line break";
  EXPECT_EQ(out.substr(out.size() - 3), "=20") << "white space that ends the text is escaped";
}

TEST_F(OutputStageTest, LinesAreCutAtBreakPointsOnly) {
  // 20000 bytes go in 500-byte appends with an unheld flush every 4000, so cuts are decided across
  // append and flush boundaries.
  std::string text = HtmlLikeText(20000);
  for (const char *options : {"MaxLineLength=72 AddNewlines=CRLF", "MaxLineLength=30 AddNewlines=CRLF"}) {
    SCOPED_TRACE(options);
    XMLGenerationContext *context = Make("HTML", options);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(Feed(context, text, 500, 4000), 0);
    std::string out = Output(context);
    // HtmlLikeText has no CRLF of its own, so removing every CRLF must give the input back.
    EXPECT_EQ(RemoveAll(out, "\r\n"), text) << "only line ends were added";
    for (const std::string &line : Lines(out, "\r\n")) {
      if (line.size() <= context->maxLineLength) continue;
      // Longer only where no break point was in reach: one unbroken token.
      EXPECT_EQ(line.find(' ', 1), std::string::npos) << line;
    }
  }
}

TEST_F(OutputStageTest, TagRunsAreCutAfterOrBeforeATag) {
  XMLGenerationContext *context = Make("HTML", "MaxLineLength=20 AddNewlines=CRLF");
  ASSERT_NE(context, nullptr);
  std::string tags;
  // Twenty copies of the 10-byte "<td>x</td>", 200 bytes with no space. At a limit of 20, each cut
  // must land at a tag's edge.
  for (int i = 0; i < 20; ++i) tags += "<td>x</td>";
  corvel::AppendOutput(context, tags.data(), tags.size());
  ASSERT_EQ(corvel::FlushOutput(context, 1), 0);
  for (const std::string &line : Lines(Output(context), "\r\n")) {
    EXPECT_LE(line.size(), 20u);
    // Skips the empty line Lines yields after a trailing CRLF.
    if (!line.empty()) {
      EXPECT_EQ(line.front(), '<') << line;
    }
  }
}

// Line ends asked for as NUL: a text kept for the caller is NUL-terminated,
// so there they are line feeds and the whole text stays readable; a stream
// gets the NULs with the text's length.
TEST_F(OutputStageTest, LineEndsAsNulNeverCutTheResultShort) {
  std::string text = "<p>first line</p>\n<p>a second, longer line of words</p>\n";
  // Turning NUL into LF, then dropping spaces and LFs, leaves only the other characters. This lets
  // both the kept and the streamed results be compared in order with the input, whatever breaks
  // were placed.
  auto withoutBreaks = [](std::string out) {
    for (char &c : out) {
      if (c == '\0') c = '\n';
    }
    return RemoveAll(RemoveAll(out, " "), "\n");
  };
  XMLGenerationContext *context = Make("HTML", "AddNewlines=Yes MaxLineLength=20");
  ASSERT_NE(context, nullptr);
  corvel::AppendOutput(context, text.data(), text.size());
  ASSERT_EQ(corvel::FlushOutput(context, 1), 0);
  std::string out = Output(context);
  EXPECT_EQ(out.find('\0'), std::string::npos) << "no NUL inside the kept text";
  // strlen reaching the full size shows that no NUL line end cut the C string short.
  EXPECT_EQ(std::strlen(context->outputBuffer), out.size()) << "the text reads to its end";
  EXPECT_GT(std::count(out.begin(), out.end(), '\n'), 2);
  EXPECT_EQ(withoutBreaks(out), withoutBreaks(text));
  EXPECT_EQ(context->outputLength, out.size());

  FILE *stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  // The same options with a stream: here the line ends come as NUL bytes, and no line feed
  // survives, not even the input's own.
  XMLGenerationContext *streamed = Make("HTML", "AddNewlines=Yes MaxLineLength=20", false, stream);
  ASSERT_NE(streamed, nullptr);
  corvel::AppendOutput(streamed, text.data(), text.size());
  ASSERT_EQ(corvel::FlushOutput(streamed, 1), 0);
  std::string written = ReadStream(stream);
  std::fclose(stream);
  EXPECT_EQ(written.find('\n'), std::string::npos) << "line feeds became NUL";
  EXPECT_GT(std::count(written.begin(), written.end(), '\0'), 2);
  EXPECT_EQ(withoutBreaks(written), withoutBreaks(text));
}

// Quoted attribute values and the document type are never cut, whatever
// the line length and however the text arrives in pieces.
TEST_F(OutputStageTest, LinesAreNeverCutInsideQuotesOrTheDocumentType) {
  const std::string doctype = "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">";
  const std::string styled = "<p style=\"margin-left: 0.5in; color: red; font-family: 'Times New Roman'\">";
  const std::string text = doctype + "\n<html><body>" + styled + "some words of text in a paragraph</p>" +
                           "<!-- don't stop --><a title='one two three four five six' href=\"x\">link</a> end";
  // Each case runs once with the whole text in one append and once in 7-byte pieces, so the
  // doctype and each quoted value span several appends.
  for (size_t piece : {text.size(), size_t{7}}) {
    for (const char *options : {"MaxLineLength=20 AddNewlines=CRLF", "MaxLineLength=40 AddNewlines=CRLF"}) {
      SCOPED_TRACE(std::string(options) + " piece " + std::to_string(piece));
      XMLGenerationContext *context = Make("HTML", options);
      ASSERT_NE(context, nullptr);
      for (size_t at = 0; at < text.size(); at += piece) {
        std::string part = text.substr(at, piece);
        corvel::AppendOutput(context, part.data(), part.size());
        // A held flush follows every piece, so a quote opened in one piece closes only after later
        // flushes; the checks below still need it whole.
        ASSERT_EQ(corvel::FlushOutput(context, 1), 0);
      }
      std::string out = Output(context);
      EXPECT_EQ(RemoveAll(out, "\r\n"), text) << "only line ends were added";
      EXPECT_NE(out.find(doctype), std::string::npos) << out;
      EXPECT_NE(out.find("\"margin-left: 0.5in; color: red; font-family: 'Times New Roman'\""), std::string::npos)
          << out;
      EXPECT_NE(out.find("'one two three four five six'"), std::string::npos) << out;
      // More than four lines shows cuts did happen elsewhere, so the quotes stayed whole while the
      // rest was broken.
      EXPECT_GT(Lines(out, "\r\n").size(), 4u) << out;
    }
  }
}

TEST_F(OutputStageTest, CharsetsAreByteExact) {
  std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xE4\xB8\xAD A <b>";
  std::string lmbcs = Lmbcs(utf8);
  // Each case pairs options with exact expected bytes. CharsetNum=160 must match Charset=UNICODE,
  // and ISO-8859-1 writes '?' for characters it cannot hold.
  struct Case {
    const char *options;
    std::string expected;
  } kCases[] = {
      {"Translation=Yes Charset=UTF-8", utf8},
      {"Translation=Yes Charset=ISO-8859-1", "Gr\xFC\xDF" "e ? ? A <b>"},
      {"Translation=Yes Charset=UNICODE", Utf16LE(utf8)},
      {"Translation=Yes CharsetNum=160", Utf16LE(utf8)},
  };
  for (const Case &test : kCases) {
    SCOPED_TRACE(test.options);
    XMLGenerationContext *context = Make("HTML", test.options);
    ASSERT_NE(context, nullptr);
    // Kept twice, translated once.
    std::string half = lmbcs.substr(0, 6);
    corvel::AppendOutput(context, half.data(), half.size());
    ASSERT_EQ(corvel::FlushOutput(context, 1), 0);
    corvel::AppendOutput(context, lmbcs.data() + half.size(), lmbcs.size() - half.size());
    ASSERT_EQ(corvel::FlushOutput(context, 1), 0);
    EXPECT_EQ(Output(context), test.expected);
    // outputLength must count the translated bytes that were kept.
    EXPECT_EQ(context->outputLength, test.expected.size());

    FILE *stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    XMLGenerationContext *streamed = Make("HTML", test.options, false, stream);
    ASSERT_NE(streamed, nullptr);
    corvel::AppendOutput(streamed, lmbcs.data(), lmbcs.size());
    ASSERT_EQ(corvel::FlushOutput(streamed, 1), 0);
    EXPECT_EQ(ReadStream(stream), test.expected);
    // A stream destination leaves the buffer empty once the flush has written it.
    EXPECT_EQ(corvel::OutputSize(streamed), 0u);
    std::fclose(stream);
  }
}

TEST_F(OutputStageTest, UTF16LinesKeepWholeCharacters) {
  std::string utf8 = HtmlLikeText(400) + " \xE4\xB8\xAD\xE6\x96\x87 end";
  XMLGenerationContext *context = Make("HTML", "Translation=Yes Charset=UNICODE MaxLineLength=25 AddNewlines=CRLF");
  ASSERT_NE(context, nullptr);
  std::string lmbcs = Lmbcs(utf8);
  corvel::AppendOutput(context, lmbcs.data(), lmbcs.size());
  ASSERT_EQ(corvel::FlushOutput(context, 1), 0);
  std::string out = Output(context);
  // An odd size would mean a 16-bit unit was split.
  ASSERT_EQ(out.size() % 2, 0u);
  EXPECT_NE(out.find(std::string("\r\0\n\0", 4)), std::string::npos) << "line ends in UTF-16";
  // Removing the UTF-16 line ends must give exactly the UTF-16 of the input, so cuts fell between
  // whole units and added nothing else.
  EXPECT_EQ(RemoveAll(out, std::string("\r\0\n\0", 4)), Utf16LE(utf8));
}

TEST_F(OutputStageTest, AFailedTranslationKeepsTheTextAndReportsIt) {
  // For this charset number the flush reports NOTES_ERR_CHARSET_UNKNOWN. The LMBCS bytes stay
  // untranslated in the buffer, and the status is also recorded in outputStatus.
  XMLGenerationContext *context = Make("HTML", "Translation=Yes CharsetNum=3299");
  ASSERT_NE(context, nullptr);
  std::string lmbcs = Lmbcs("caf\xC3\xA9");
  corvel::AppendOutput(context, lmbcs.data(), lmbcs.size());
  EXPECT_EQ(corvel::FlushOutput(context, 0), NOTES_ERR_CHARSET_UNKNOWN);
  EXPECT_EQ(Output(context), lmbcs);
  EXPECT_EQ(context->outputStatus, NOTES_ERR_CHARSET_UNKNOWN);
}

TEST_F(OutputStageTest, AStreamThatRefusesBytesIsAFailure) {
  // Opened for reading only, so writes to it fail. The flush must then report kStatusOutputWrite
  // and keep the text.
  FILE *stream = std::fopen("/dev/null", "r");
  ASSERT_NE(stream, nullptr);
  XMLGenerationContext *context = Make("HTML", nullptr, false, stream);
  ASSERT_NE(context, nullptr);
  corvel::AppendOutputText(context, "<p>kept</p>");
  EXPECT_EQ(corvel::FlushOutput(context, 0), corvel::kStatusOutputWrite);
  EXPECT_EQ(Output(context), "<p>kept</p>");
  std::fclose(stream);
}

TEST_F(OutputStageTest, ActOnTextFailureKeepsWhatItDidNotTake) {
  std::vector<std::string> events;
  g_events = &events;
  XMLGenerationContext *context = Make("HTML", "OutputToEvent=Yes");
  ASSERT_NE(context, nullptr);
  context->actOnText = CollectEvent;
  // A nonzero answer from the callback is returned by the flush, and the refused text stays in the
  // buffer.
  g_eventAnswer = 1028;
  corvel::AppendOutputText(context, "<p>refused</p>");
  EXPECT_EQ(corvel::FlushOutput(context, 0), 1028);
  EXPECT_EQ(Output(context), "<p>refused</p>");
  // Once the callback answers 0, the next flush delivers the kept text whole and empties the
  // buffer.
  g_eventAnswer = 0;
  EXPECT_EQ(corvel::FlushOutput(context, 0), 0);
  EXPECT_EQ(events.back(), "<p>refused</p>");
  EXPECT_EQ(Output(context), "");
}

TEST_F(OutputStageTest, EventPiecesFitTheirLengthAndKeepCharactersWhole) {
  std::vector<std::string> events;
  g_events = &events;
  std::string lmbcs;
  while (lmbcs.size() < 200000) lmbcs += std::string("ab \x14\x20\xAC") + "\x01\x76";
  XMLGenerationContext *context = Make("HTML", "OutputToEvent=Yes");
  ASSERT_NE(context, nullptr);
  context->actOnText = CollectEvent;
  corvel::AppendOutput(context, lmbcs.data(), lmbcs.size());
  ASSERT_EQ(corvel::FlushOutput(context, 0), 0);
  ASSERT_GT(events.size(), 3u);
  std::string joined;
  for (const std::string &piece : events) {
    // The callback's uint16_t length caps each piece at 0xFFFF bytes.
    EXPECT_LE(piece.size(), 0xFFFFu);
    // LmbcsFitLength returning the piece's full size means the piece does not end inside a
    // character.
    EXPECT_EQ(corvel::LmbcsFitLength(piece.data(), piece.size(), piece.size()), piece.size()) << "whole characters";
    joined += piece;
  }
  // Joined, the pieces give back the input, so nothing was lost or repeated at the cuts.
  EXPECT_EQ(joined, lmbcs);
}

TEST_F(OutputStageTest, HeldOutputOpensNoPartFile) {
  // With the third argument true but only a held flush, no part file is opened and the text stays
  // in the buffer.
  XMLGenerationContext *context = Make("HTML", nullptr, true);
  ASSERT_NE(context, nullptr);
  corvel::AppendOutputText(context, "<p>held</p>");
  ASSERT_EQ(corvel::FlushOutput(context, 1), 0);
  EXPECT_EQ(context->partFile, nullptr);
  EXPECT_EQ(Output(context), "<p>held</p>");
  EXPECT_EQ(context->partFileCount, 0);
}

// More than a megabyte, delivered piece by piece, reaches each destination
// whole.
TEST_F(OutputStageTest, MegabytesReachEveryDestination) {
  // 1100 KiB, which is 1126400 bytes.
  const std::string text = HtmlLikeText(1100 * 1024);

  FILE *stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  XMLGenerationContext *toStream = Make("HTML", nullptr, false, stream);
  ASSERT_NE(toStream, nullptr);
  ASSERT_EQ(Feed(toStream, text, 1000, 30000), 0);
  EXPECT_EQ(ReadStream(stream), text);
  // The stream got every byte, and nothing is left in the buffer.
  EXPECT_EQ(corvel::OutputSize(toStream), 0u);
  std::fclose(stream);

  XMLGenerationContext *toPart = Make("HTML", nullptr, true);
  ASSERT_NE(toPart, nullptr);
  // The part number names the file: 7 gives "MP7_0.htm", placed under the temp folder.
  toPart->partNumber = 7;
  ASSERT_EQ(Feed(toPart, text, 1000, 8192), 0);
  ASSERT_NE(toPart->partFile, nullptr);
  EXPECT_STREQ(toPart->partFileName, "MP7_0.htm");
  const std::string partFolder = TempFolderText(nullptr);
  EXPECT_EQ(std::string(toPart->partFilePath).substr(0, partFolder.size()), partFolder);
  EXPECT_TRUE(std::string(toPart->partFilePath).ends_with("MP7_0.htm")) << toPart->partFilePath;
  std::fflush(toPart->partFile);
  struct stat info;
  ASSERT_EQ(stat(toPart->partFilePath, &info), 0);
  // The part file is readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::string part = vortan_test::ReadFile(toPart->partFilePath);
  EXPECT_EQ(RemoveAll(part, "\r\n"), text) << "MIME lines of at most 72 characters, nothing else changed";
  std::string partPath = toPart->partFilePath;
  Release(toPart);
  // The path is copied before Release, so the file can still be removed afterwards and the temp
  // folder keeps nothing.
  std::remove(partPath.c_str());

  std::vector<std::string> events;
  g_events = &events;
  XMLGenerationContext *toEvent = Make("HTML", "OutputToEvent=Yes");
  ASSERT_NE(toEvent, nullptr);
  toEvent->actOnText = CollectEvent;
  ASSERT_EQ(Feed(toEvent, text, 1000, 8192), 0);
  std::string delivered;
  for (const std::string &piece : events) delivered += piece;
  // At 1126400 bytes with a flush every 8192, the callback must be called more than 100 times.
  EXPECT_GT(events.size(), 100u);
  // The last piece stays for the caller, as the walk's end leaves it.
  EXPECT_EQ(delivered + Output(toEvent), text);

  XMLGenerationContext *kept = Make("HTML", nullptr);
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(Feed(kept, text, 1000, 30000), 0);
  EXPECT_EQ(Output(kept), text);
  // Capacity leaves room for the NUL after the text.
  EXPECT_GE(kept->outputCapacity, text.size() + 1);
}

// Each generation writes its part into a file of its own under the part's
// name; a part file a released generation never attached is removed, so a
// process that runs for days gathers none.
TEST_F(OutputStageTest, APartFileNeverAttachedGoesWithItsGeneration) {
  // Both generations use part number 3. They get the same file name but different paths, so
  // neither overwrites the other.
  XMLGenerationContext *first = Make("HTML", nullptr, true);
  ASSERT_NE(first, nullptr);
  first->partNumber = 3;
  corvel::AppendOutputText(first, "one");
  // The unheld flush opens the part file and writes "one" into it.
  ASSERT_EQ(corvel::FlushOutput(first, 0), 0);
  const std::string firstPath = first->partFilePath;
  EXPECT_STREQ(first->partFileName, "MP3_0.htm");
  XMLGenerationContext *second = Make("HTML", nullptr, true);
  ASSERT_NE(second, nullptr);
  second->partNumber = 3;
  corvel::AppendOutputText(second, "two");
  ASSERT_EQ(corvel::FlushOutput(second, 0), 0);
  EXPECT_STREQ(second->partFileName, "MP3_0.htm");
  const std::string secondPath = second->partFilePath;
  EXPECT_NE(secondPath, firstPath);
  // Flushing both streams lets ReadFile see what was written.
  std::fflush(first->partFile);
  std::fflush(second->partFile);
  EXPECT_EQ(vortan_test::ReadFile(firstPath), "one");
  EXPECT_EQ(vortan_test::ReadFile(secondPath), "two");
  Release(first);
  Release(second);
  // After Release neither file exists, since neither was ever attached.
  EXPECT_FALSE(std::filesystem::exists(firstPath));
  EXPECT_FALSE(std::filesystem::exists(secondPath));
}

TEST_F(OutputStageTest, ABufferThatCannotGrowKeepsItsText) {
  XMLGenerationContext *context = Make("HTML", nullptr);
  ASSERT_NE(context, nullptr);
  std::string start(1000, 'a');
  ASSERT_TRUE(corvel::AppendOutput(context, start.data(), start.size()));
  std::string large(200000, 'b');
  // While allocations fail, the 200000-byte append returns false and records kStatusNoMemory.
  corvel::FailAllocationsAfter(0);
  EXPECT_FALSE(corvel::AppendOutput(context, large.data(), large.size()));
  // Failing is switched off before the checks run.
  corvel::StopFailingAllocations();
  EXPECT_EQ(context->outputStatus, corvel::kStatusNoMemory);
  // The 1000 bytes written earlier are kept unchanged.
  EXPECT_EQ(Output(context), start);
}

// LMBCS goes to UTF-8 in pieces the work area holds: a character beyond the
// Basic Multilingual Plane (two LMBCS characters) is never parted by a piece's
// end, a NUL passes through, a zero byte inside a character (U+1F600 as
// earlier writers stored it, 14 DE 00 for 14 F6 DE) is no NUL, and an area too
// small for the longest character is refused rather than cutting the text.
TEST_F(OutputStageTest, LmbcsToNativeKeepsWholeCharactersInEveryPiece) {
  // The expected UTF-8 holds several four-byte sequences and a NUL at index 10.
  const std::string utf8 = std::string("ab\xF0\x9F\x98\x81" "c\xE2\x82\xAC") + '\0' +
                           "d\xF0\x9F\x98\x81\xF0\x9F\x98\x80" "e\xF0\x90\x80\x80";
  // The first ten bytes end just before that NUL. The NUL is then placed as a single zero byte
  // between the two converted halves.
  std::string lmbcs = Lmbcs(utf8.substr(0, 10)) + '\0' + Lmbcs(utf8.substr(11));
  // Only the first occurrence is rewritten into the three-byte form with a zero byte. The
  // following assert checks that another character's form is still present.
  const size_t lowSurrogate = lmbcs.find("\x14\xF6\xDE");
  ASSERT_NE(lowSurrogate, std::string::npos);
  lmbcs.replace(lowSurrogate, 3, std::string("\x14\xDE\0", 3));
  ASSERT_NE(lmbcs.find("\x14\xF6\xDC"), std::string::npos);
  // Every work size from 19 up to 0xFFFF must convert the whole text. The callback appends each
  // piece and returns true to continue.
  for (size_t workSize : {size_t{19}, size_t{20}, size_t{22}, size_t{25}, size_t{0xFFFF}}) {
    SCOPED_TRACE(workSize);
    std::vector<char> work(workSize);
    std::string got;
    ASSERT_TRUE(corvel::LmbcsToNative(lmbcs.data(), lmbcs.size(), work.data(), work.size(),
                                      [&got](const char *bytes, size_t length) {
                                        got.append(bytes, length);
                                        return true;
                                      }));
    EXPECT_EQ(got, utf8);
  }
  // An 18-byte work area makes the whole call return false.
  std::vector<char> small(18);
  EXPECT_FALSE(corvel::LmbcsToNative(lmbcs.data(), lmbcs.size(), small.data(), small.size(),
                                     [](const char *, size_t) { return true; }));
}

}  // namespace
