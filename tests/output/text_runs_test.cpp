// sources: output_test_support.cpp
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "corvel/html_output_stage.h"
#include "corvel/html_text.h"
#include "corvel/xml_stack.h"
#include "output_test_support.h"

namespace {

using output_test::Lmbcs;
using output_test::Output;
using output_test::OutputTest;
using ::testing::HasSubstr;

// kBold differs from kPlain only in its second byte; the font tests expect <b> or <strong> from
// it.
const uint8_t kPlain[4] = {0, 0, 0, 0};
const uint8_t kBold[4] = {0, 1, 0, 0};

// CollectPiece is set as a plain function pointer in actOnText and gets no user data, so pieces go
// to this global. While it is null, pieces are discarded. It returns 0, the value the tests expect
// from a flush.
std::vector<std::string> *g_pieces = nullptr;
uint16_t CollectPiece(ZarnoRTChunk *, const char *text, uint16_t length) {
  if (g_pieces != nullptr) g_pieces->emplace_back(text, length);
  return 0;
}

class TextRunsTest : public OutputTest {
 protected:
  // Frees the records Run made. It then nulls g_pieces so that no later stage writes into a test's
  // destroyed local vector.
  void TearDown() override {
    output_test::FreeRecords(records);
    g_pieces = nullptr;
    OutputTest::TearDown();
  }
  // Writes one text record as a run and returns the output.
  std::string Run(XMLGenerationContext *context, const std::string &lmbcs, const uint8_t font[4] = kPlain,
                  uint16_t signature = 0xFF85) {
    // The record is kept in records so TearDown frees it. It is linked alone and set as both
    // current and last, so ProcessXMLText handles only this record and must finish past it.
    CDRecordNode *record = output_test::TextRecord(lmbcs, font, signature);
    records.push_back(record);
    output_test::LinkRecords({record});
    context->currentRecord = record;
    context->lastRecord = record;
    EXPECT_EQ(ProcessXMLText(context, 0), 0);
    EXPECT_EQ(context->currentRecord, nullptr) << "moved past the record";
    return Output(context);
  }
  // Every record made by Run in the current test.
  std::vector<CDRecordNode *> records;
};

struct RunCase {
  const char *name;
  const char *format;
  const char *options;
  std::string lmbcs;
  const char *expected;
};

TEST_F(TextRunsTest, RunsEscapeTheirText) {
  // Runs differ from CopyTranslatedText here. A trailing blank without PreserveSpaces stays a
  // plain blank, a tab without PreserveTabs becomes one blank, and DXL wraps the text in <run>
  // while DXL Sparse does not.
  const RunCase kCases[] = {
      {"markup characters", "HTML", nullptr, "Hello <World> & \"you\"", "Hello &lt;World&gt; &amp; &quot;you&quot;"},
      {"line break", "HTML", nullptr, std::string("a\0b", 3), "a<br>b"},
      {"line break in XHTML", "XHTML", nullptr, std::string("a\0b", 3), "a<br />b"},
      {"blank runs", "HTML", "PreserveSpaces=Yes", "a  b c ", "a&nbsp;&nbsp;b c&nbsp;"},
      {"blanks without PreserveSpaces", "HTML", nullptr, "a  b ", "a  b "},
      {"tab as blanks", "HTML", "PreserveTabs=3", "a\tb", "a&nbsp;&nbsp;&nbsp;b"},
      {"tab as one blank", "HTML", nullptr, "a\tb", "a b"},
      {"e acute", "HTML", nullptr, "caf\x82", "caf&eacute;"},
      {"e acute as a number", "HTML", "UseXMLEntities=Yes", "caf\x82", "caf&#233;"},
      {"euro", "HTML", nullptr, "\x14\x20\xAC", "&euro;"},
      {"XML run", "DXL", nullptr, "x&y", "<run>x&amp;y</run>"},
      {"sparse XML run", "DXL Sparse", nullptr, "x", "x"},
      {"a character cut short by the record's end", "HTML", nullptr, "ab\x14\x20", "ab&#65533;"},
  };
  for (const RunCase &test : kCases) {
    SCOPED_TRACE(test.name);
    XMLGenerationContext *context = Make(test.format, test.options);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(Run(context, test.lmbcs), test.expected);
  }
}

TEST_F(TextRunsTest, WebAddressesBecomeLinks) {
  const RunCase kCases[] = {
      {"a web address", "HTML", "MakeURLHotspots=Yes", "see http://example.com/a?b=1&c=2 now",
       "see <a href=\"http://example.com/a?b=1&amp;c=2\">http://example.com/a?b=1&amp;c=2</a> now"},
      {"mail at the end of the text", "HTML", "MakeURLHotspots=Yes", "write to mailto:ann@example.com",
       "write to <a href=\"mailto:ann@example.com\">mailto:ann@example.com</a>"},
      {"extra parameters", "HTML", "MakeURLHotspots=Yes ExtraURLHotspotParams='target=\"_blank\"'",
       "HTTPS://x.org/p.", "<a target=\"_blank\" href=\"HTTPS://x.org/p.\">HTTPS://x.org/p.</a>"},
      {"too short to be a link", "HTML", "MakeURLHotspots=Yes", "http://ab", "http://ab"},
      {"without the option", "HTML", nullptr, "http://example.com", "http://example.com"},
      {"a quote ends the address", "HTML", "MakeURLHotspots=Yes", "\"skype:someone\"",
       "&quot;<a href=\"skype:someone\">skype:someone</a>&quot;"},
  };
  for (const RunCase &test : kCases) {
    SCOPED_TRACE(test.name);
    XMLGenerationContext *context = Make(test.format, test.options);
    ASSERT_NE(context, nullptr);
    std::string out = Run(context, test.lmbcs);
    EXPECT_EQ(out, test.expected);
    // After each run no address is left pending.
    EXPECT_EQ(context->pendingURLStart, corvel::kNoPendingURL);
  }
  XMLGenerationContext *context = Make("HTML", "MakeURLHotspots=Yes");
  // A parser decodes &amp; in both places, so href and link text are the raw address.
  std::string events = output_test::HtmlParserEvents(Run(context, "go http://example.com/q?a=1&b=2 now"));
  EXPECT_THAT(events, HasSubstr("S a href=http://example.com/q?a=1&b=2\nT http://example.com/q?a=1&b=2\nE a"));
}

// A run is written by the characters a reader decodes: a markup character
// in a form of several bytes is escaped as its one byte is, and ends an
// automatic link where its byte does.
TEST_F(TextRunsTest, FormsOfSeveralBytesAreWrittenAsTheirCharacter) {
  for (const char ascii : {'"', '\'', '\\', ':', '<', '&'}) {
    for (const std::string &form : vortan_test::AsciiForms(ascii)) {
      SCOPED_TRACE(std::string("'") + ascii + "' as " + ::testing::PrintToString(form));
      // The character appears inside a word, right after an address and again after a further
      // stretch. If a form failed to end the link where its byte does, the following text would
      // end up inside the link.
      auto text = [](const std::string &c) { return "a" + c + "b http://example.com/x" + c + "onmouseover=y" + c + " z"; };
      for (const char *options : {"", "MakeURLHotspots=Yes"}) {
        // Fresh contexts for both runs. The form must give exactly the output of the single byte,
        // with and without links.
        EXPECT_EQ(Run(Make("HTML", options), text(form)), Run(Make("HTML", options), text(std::string(1, ascii))))
            << options;
      }
    }
  }
}

TEST_F(TextRunsTest, ARecordWithoutTextWritesNothing) {
  XMLGenerationContext *context = Make("HTML", "HybridFontTags=Yes");
  ASSERT_NE(context, nullptr);
  // A bold record without text must open no font tag and leave nothing to close.
  EXPECT_EQ(Run(context, "", kBold), "");
  EXPECT_EQ(context->closingTags, nullptr);
}

TEST_F(TextRunsTest, FontClosingsEndWithTheRun) {
  // The null entry is the span form, as the trace label shows. Each of the three must produce <b>
  // or <strong> around the text.
  const char *const kOptions[] = {"HybridFontTags=Yes", "HybridFontTags=Yes WAICompliant=Yes", nullptr};
  for (const char *options : kOptions) {
    SCOPED_TRACE(options ? options : "span form");
    XMLGenerationContext *context = Make("HTML", options);
    ASSERT_NE(context, nullptr);
    std::string out = Run(context, "bold", kBold);
    EXPECT_TRUE(out == "<b>bold</b>" || out == "<strong>bold</strong>") << out;
    EXPECT_EQ(context->closingTags, nullptr) << "nothing stays open";
  }
}

TEST_F(TextRunsTest, CellMarksAreClearedAtEveryDepth) {
  XMLGenerationContext *context = Make("HTML", nullptr);
  ASSERT_NE(context, nullptr);
  // At depth 2 the cell is marked still empty; any written text must clear that mark.
  context->tableDepth = 2;
  context->cellStillEmpty[2] = true;
  Run(context, "x");
  EXPECT_FALSE(context->cellStillEmpty[2]);
  context->tableDepth = 40;  // deeper than the per-depth arrays reach
  // The run must complete and leave tableDepth unchanged.
  Run(context, std::string("a\0b", 3));
  EXPECT_EQ(context->tableDepth, 40);
}

TEST_F(TextRunsTest, ANestedTextWalkMovesToItsEndBracket) {
  XMLGenerationContext *context = Make("HTML", nullptr);
  ASSERT_NE(context, nullptr);
  CDRecordNode *first = output_test::TextRecord("one", kPlain);
  CDRecordNode *second = output_test::TextRecord("two", kPlain);
  CDRecordNode *end = output_test::TextRecord("", kPlain);
  // The third record's signature is the end that the walk started with 0xFF85 must stop at.
  end->signature = 0xDE;
  records = {first, second, end};
  output_test::LinkRecords(records);
  context->currentRecord = first;
  context->lastRecord = end;
  // The walk must stop with currentRecord on the end record, and the output must hold only the
  // first record's text.
  ASSERT_EQ(ProcessXMLText(context, 0xFF85), 0);
  EXPECT_EQ(context->currentRecord, end);
  EXPECT_EQ(Output(context), "one");
}

TEST_F(TextRunsTest, LongRunsReachTheStageInPieces) {
  std::vector<std::string> pieces;
  g_pieces = &pieces;
  std::string words;
  // 60 words of about 6 bytes each give far more than the 80-byte threshold, so several flushes
  // happen.
  for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i) + " ";
  XMLGenerationContext *flushing = Make("HTML", "OutputToEvent=80");
  ASSERT_NE(flushing, nullptr);
  flushing->actOnText = CollectPiece;
  // OutputToEvent=80 sends pieces to actOnText during the run. The returned text is what stayed in
  // the buffer after the last flush.
  std::string rest = Run(flushing, words);
  XMLGenerationContext *whole = Make("HTML", "OutputToEvent=No");
  ASSERT_NE(whole, nullptr);
  // The same words without flushing give the reference output.
  std::string expected = Run(whole, words);
  ASSERT_GT(pieces.size(), 3u);
  std::string joined;
  for (const std::string &piece : pieces) {
    // Each piece ends right after a blank; joined with the remainder, the pieces must equal the
    // unflushed output.
    EXPECT_EQ(piece.back(), ' ') << "cut right after a blank: " << piece;
    joined += piece;
  }
  EXPECT_EQ(joined + rest, expected);
}

TEST_F(TextRunsTest, ALinkThatSpansAFlushIsClosedThere) {
  std::vector<std::string> pieces;
  g_pieces = &pieces;
  // The address is 219 bytes, longer than one 80-byte flush.
  std::string url = "http://example.com/" + std::string(200, 'p');
  std::string text = "go " + url + " end";
  XMLGenerationContext *context = Make("HTML", "OutputToEvent=80 MakeURLHotspots=Yes");
  ASSERT_NE(context, nullptr);
  context->actOnText = CollectPiece;
  std::string rest = Run(context, Lmbcs(text));
  std::string joined;
  for (const std::string &piece : pieces) joined += piece;
  joined += rest;
  // Some link must be closed in the joined output. html5lib must still read back exactly the
  // original text.
  EXPECT_THAT(joined, HasSubstr("</a>"));
  std::string visible = output_test::Html5Text(joined);
  if (visible == "<no html5lib>") GTEST_SKIP() << "Python's html5lib is not installed: the HTML went unparsed";
  EXPECT_EQ(visible, text);
}

// Where a run's buffer is flushed, written character by character: after
// each character (an address's prefix counts as one), the buffer goes to
// the stage when it holds more than the flush threshold less 7 after a
// break (a blank, a line break) or more than the threshold plus 40 after
// anything else; an address still open is closed first. The run texts hold
// plain ASCII, the markup characters, blanks, NULs, e acute (LMBCS 0x82) and
// addresses; `pieces` receives what each flush took, the rest is returned.
std::string FlushedCharacterByCharacter(const std::string &text, size_t threshold, bool makeLinks,
                                        bool preserveSpaces, std::vector<std::string> *pieces) {
  // Guards the size_t subtraction for thresholds of 7 or less. A threshold of 80 gives a break
  // limit of 73 and a limit of 120 for anything else.
  const size_t breakLimit = threshold > 7 ? threshold - 7 : 0;
  const size_t limit = threshold + 40;
  std::string buffer;
  std::string address;  // written since the open address's "<a href=\""
  // True while "<a href=\"" and the address so far are in the buffer; close then finishes the href
  // and repeats the address as the link text.
  bool open = false;
  auto close = [&]() {
    if (!open) return;
    buffer += "\">" + address + "</a>";
    open = false;
  };
  // Characters that keep an open address going. Any other ordinary character closes it first,
  // while & and e acute stay inside it.
  auto continuesAddress = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_-#,.?!=/\\%@';", c) != nullptr;
  };
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    std::string out;
    bool atBreak = false;
    size_t taken = 1;
    // Blanks and NULs always end an address and count as breaks for the lower flush limit.
    if (c == ' ' || c == '\0') {
      close();
      atBreak = true;
      if (c == '\0') {
        out = "<br>";
      } else if (preserveSpaces && (i + 1 == text.size() || text[i + 1] == ' ')) {
        while (i + taken < text.size() && text[i + taken] == ' ') ++taken;
        for (size_t k = 0; k < taken; ++k) out += "&nbsp;";
      } else {
        out = " ";
      }
    } else if (c == '"' || c == '<' || c == '>') {
      // A quote or angle bracket closes an open link before its reference is written.
      close();
      out = c == '"' ? "&quot;" : c == '<' ? "&lt;" : "&gt;";
    } else if (c == '&') {
      out = "&amp;";
    } else if (c == '\x82') {
      out = "&eacute;";
    } else {
      // An address needs room for more than its prefix behind it.
      size_t prefix = 0;
      if (makeLinks && !open) {
        for (const auto &[name, room] : {std::pair<const char *, size_t>{"http://", 9}, {"https://", 9},
                                          {"mailto:", 10}, {"skype:", 10}}) {
          if (i + room < text.size() && strncasecmp(text.c_str() + i, name, std::strlen(name)) == 0) {
            prefix = std::strlen(name);
            break;
          }
        }
      }
      // The whole prefix is one step, so a flush can follow it but never split it.
      if (prefix > 0) {
        buffer += "<a href=\"";
        open = true;
        address.clear();
        taken = prefix;
        out = text.substr(i, prefix);
      } else {
        if (!continuesAddress(c)) close();
        out = std::string(1, c);
      }
    }
    buffer += out;
    if (open) address += out;
    i += taken;
    // The flush closes an open link so that each piece holds a complete element. The rest of that
    // address is then plain text until a new prefix.
    if (buffer.size() > (atBreak ? breakLimit : limit)) {
      close();
      pieces->push_back(buffer);
      buffer.clear();
    }
  }
  // What stays unflushed; Run must return the same.
  return buffer;
}

// A stretch of characters written in one piece is flushed after the same
// character as when each is written alone, so the stage gets the same
// pieces and cuts the same lines, whatever the line length.
TEST_F(TextRunsTest, LongRunsAreFlushedAfterTheSameCharacterAsOneByOne) {
  std::string words, mixed, addresses, blanks;
  // Words of 1 to 11 letters, from 1 + (i*7) % 11.
  for (int i = 0; i < 40; ++i) words += std::string(1 + (i * 7) % 11, static_cast<char>('a' + i % 7)) + " ";
  for (int i = 0; i < 30; ++i) {
    mixed += "caf\x82 <b>" + std::string(i % 13, 'q') + (i % 4 == 0 ? "&" : "\"") + "z";
    if (i % 5 == 0) mixed += std::string(1, '\0');
    if (i % 3 == 0) mixed += " ";
  }
  for (int i = 0; i < 6; ++i) {
    addresses += "see http://example.com/" + std::string(static_cast<size_t>(20 * i), 'p') + "?a=1&b=" +
                 std::to_string(i) + " or mailto:ann" + std::to_string(i) + "@example.org, <x> ";
  }
  // Each word is followed by 0 to 3 blanks, so both lone blanks and blank runs occur.
  for (int i = 0; i < 50; ++i) blanks += "w" + std::to_string(i) + std::string(static_cast<size_t>(i % 4), ' ');
  const struct {
    const char *name;
    std::string text;
    const char *options;  // beside the flush threshold and the line length
  } kRuns[] = {
      {"letters without a break", std::string(700, 'k'), ""},
      {"letters that start addresses, without the option", std::string(300, 'h') + std::string(300, 's'), ""},
      {"words", words, ""},
      {"plain stretches between references and markup", mixed, ""},
      {"addresses", addresses, "MakeURLHotspots=Yes"},
      {"addresses longer than a flush", "go http://example.com/" + std::string(400, 'p') + " end", "MakeURLHotspots=Yes"},
      {"blank runs kept", blanks, "PreserveSpaces=Yes"},
  };
  // Every threshold of a range as wide as the longest output of one
  // character, so that some flush falls on each kind of character; the line
  // lengths in turn.
  const int kLineLengths[] = {20, 33, 61};
  for (const auto &run : kRuns) {
    for (size_t threshold = 80; threshold < 100; ++threshold) {
      // The line length changes with the threshold, so each length meets several thresholds.
      const int lineLength = kLineLengths[threshold % 3];
      const std::string options = std::string(run.options) + " OutputToEvent=" + std::to_string(threshold) +
                                  " MaxLineLength=" + std::to_string(lineLength) + " AddNewlines=CRLF";
      SCOPED_TRACE(std::string(run.name) + ": " + options);
      std::vector<std::string> raw;
      // The model takes the link and blank options from the run's own option text.
      const std::string rawRest =
          FlushedCharacterByCharacter(run.text, threshold, std::strstr(run.options, "MakeURLHotspots") != nullptr,
                                      std::strstr(run.options, "PreserveSpaces") != nullptr, &raw);
      // A single flush would not test where later flushes fall.
      ASSERT_GT(raw.size(), 1u) << "the run is flushed more than once";

      // The same pieces through the stage of a context of the same options.
      std::vector<std::string> expected;
      g_pieces = &expected;
      // The modelled pieces are fed one by one through a stage of the same options, so expected
      // holds what the stage makes of them, line cuts included.
      XMLGenerationContext *stage = Make("HTML", options.c_str());
      ASSERT_NE(stage, nullptr);
      stage->actOnText = CollectPiece;
      for (const std::string &piece : raw) {
        corvel::AppendOutput(stage, piece.data(), piece.size());
        ASSERT_EQ(corvel::FlushOutput(stage, 0), 0);
      }

      std::vector<std::string> pieces;
      g_pieces = &pieces;
      // The real run must hand the stage identical pieces and leave the same remainder.
      XMLGenerationContext *context = Make("HTML", options.c_str());
      ASSERT_NE(context, nullptr);
      context->actOnText = CollectPiece;
      const std::string rest = Run(context, run.text);
      // Cleared before the contexts are released, so nothing writes into the local vectors
      // afterwards.
      g_pieces = nullptr;
      EXPECT_EQ(pieces, expected);
      EXPECT_EQ(rest, rawRest);
      Release(stage);
      Release(context);
    }
  }
}

TEST_F(TextRunsTest, XHTMLRunsAreWellFormed) {
  // Mixes UTF-8 input, markup, references, an address, a NUL, a tab and trailing blanks. With bold
  // on, both XML formats must give a document that parses without errors.
  std::string text = Lmbcs("Caf\xC3\xA9 <b> & \xE2\x82\xAC \xE2\x84\xA2 \"q\" http://x.org/?a=1&b=2 ") +
                     std::string("\0", 1) + "\t end  ";
  for (const char *format : {"XHTML", "DXL"}) {
    SCOPED_TRACE(format);
    XMLGenerationContext *context = Make(format, "MakeURLHotspots=Yes PreserveSpaces=Yes PreserveTabs=2");
    ASSERT_NE(context, nullptr);
    std::string document = "<?xml version='1.0'?><p>" + Run(context, text, kBold) + "</p>";
    EXPECT_EQ(output_test::XmlErrors(document), "") << document;
  }
}

}  // namespace
