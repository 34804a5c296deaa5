// sources: output_test_support.cpp
// Real rich-text items through the output: every item of the corpus rendered
// as HTML, XHTML, XML and plain text keeps the words of its text records in
// order, and the real parsers accept what it writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../foundation/corpus_items.h"
#include "../foundation/records_fixture.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/memory_tracker.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "notes_standin.h"
#include "output_test_support.h"
#include "test_env.h"

namespace {

// Items that fail today, with the reason. A listed item that renders well
// is reported, so that the list can shrink; any other item that fails fails
// the test.
struct KnownFailure {
  const char *item;
  const char *reason;
};
const KnownFailure kKnownFailures[] = {
    {"apiug/apiug_015_off557454.b64",
     "the cut joined binary data to the item: its text records hold control characters, which HTML can only carry "
     "as numeric references that parsers read as other characters, and the translations of the junk differ"},
};

const char *KnownFailureReason(const std::string &item) {
  for (const KnownFailure &known : kKnownFailures) {
    if (item == known.item) return known.reason;
  }
  return nullptr;
}

struct Rendering {
  const char *format;
  bool xml;  // judged by xmllint; else by html5lib (HTML) or read as it is
};

const Rendering kRenderings[] = {{"HTML", false}, {"XHTML", true}, {"DXL", true}, {"Plain Text", false}};

// Words: runs of letters and digits; a byte from 0x80 (UTF-8 of any other
// script) counts as a letter, but a no-break space separates.
std::vector<std::string> Words(const std::string &text) {
  std::vector<std::string> words;
  std::string word;
  const std::string padded = text + " ";
  for (size_t i = 0; i < padded.size(); ++i) {
    const auto byte = static_cast<unsigned char>(padded[i]);
    const bool noBreakSpace = byte == 0xC2 && i + 1 < padded.size() && static_cast<unsigned char>(padded[i + 1]) == 0xA0;
    if (!noBreakSpace && (std::isalnum(byte) || byte >= 0x80)) {
      word += padded[i];
      continue;
    }
    if (noBreakSpace) ++i;
    if (!word.empty()) words.push_back(word);
    word.clear();
  }
  return words;
}

// The first word of `expected` that `text` does not hold in order, or "" when
// all are there. Words are looked for as pieces of the text: markup may join
// the words of two blocks, and a word split over two runs is whole in the
// text.
std::string FirstMissingWord(const std::vector<std::string> &expected, const std::string &text) {
  size_t at = 0;
  for (const std::string &word : expected) {
    const size_t found = text.find(word, at);
    if (found == std::string::npos) {
      return word + " (after \"" + text.substr(at > 40 ? at - 40 : 0, at > 40 ? 40 : at) + "\")";
    }
    at = found + word.size();
  }
  return "";
}

// The end of a layout region; the walk leaves the region out, and with it
// the text of its frames.
constexpr uint16_t kLayoutEnd = 0xB9;

// The item value's text in UTF-8: the text records' texts joined as they
// stand (a word may be split over two runs), a blank for any other record
// but the font and colour records that go with the text. Layout regions are
// left out.
std::string RecordText(const std::string &records) {
  std::string value(2, '\0');
  corvel::WriteU16(value.data(), 0, NOTES_TYPE_COMPOSITE);
  value += records;
  BodyContext body{};
  std::string text;
  std::string run;
  if (corvel::ReadValueRecords(&body, value.data(), value.size(), nullptr, nullptr) == 0) {
    bool inLayout = false;
    for (const CDRecordNode *node = body.firstNode; node != nullptr; node = node->next) {
      if (node->signature == CDLAYOUT || inLayout) {
        inLayout = node->signature != kLayoutEnd;
        continue;
      }
      if (node->signature == CDTEXT || node->signature == CDRTLTEXT) {
        if (node->length > 8) run.append(node->data + 8, node->length - 8);
        continue;
      }
      if (node->signature == CDBEGIN || node->signature == CDEND || node->signature == CDTEXTEFFECT ||
          node->signature == CDTEXTCOLOR) {
        continue;
      }
      text += output_test::Utf8(run) + " ";
      run.clear();
    }
  }
  text += output_test::Utf8(run);
  corvel::FreeRecordList(&body);
  return text;
}

// What html5lib makes of each document: its text and the parse errors that
// matter, per file (the two separated by a NUL, the files by a form feed).
std::map<std::string, std::pair<std::string, std::string>> ParseWithHtml5lib(
    const std::map<std::string, std::string> &documents) {
  static const char kScript[] = R"PY(
import sys
try:
    import html5lib
except ImportError:
    print("<no html5lib>", end="")
    sys.exit(0)
# Errors that say nothing about the document's structure: the HTML 4.01
# document type is older than the parser's standard.
harmless = ("unknown-doctype", "expected-doctype-but-got-start-tag")
out = []
for path in open(sys.argv[1]).read().split("\n"):
    if not path:
        continue
    parser = html5lib.HTMLParser(strict=False, namespaceHTMLElements=False)
    root = parser.parse(open(path, "rb").read())
    body = root.find("body")
    text = "".join(body.itertext()) if body is not None else ""
    errors = ["%s %s" % (e[1], e[2]) for e in parser.errors if e[1] not in harmless]
    out.append(path + "\0" + text + "\0" + "; ".join(errors))
sys.stdout.buffer.write("\f".join(out).encode("utf-8"))
)PY";
  std::string list;
  for (const auto &[path, html] : documents) {
    vortan_test::WriteFile(path, html);
    list += path + "\n";
  }
  int status = 0;
  const std::string output = output_test::RunPython(kScript, list, &status);
  std::map<std::string, std::pair<std::string, std::string>> results;
  if (output == "<no html5lib>") return results;
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find('\f', start);
    if (end == std::string::npos) end = output.size();
    const std::string entry = output.substr(start, end - start);
    const size_t first = entry.find('\0');
    const size_t second = entry.find('\0', first + 1);
    if (first != std::string::npos && second != std::string::npos) {
      results[entry.substr(0, first)] = {entry.substr(first + 1, second - first - 1), entry.substr(second + 1)};
    }
    start = end + 1;
  }
  return results;
}

// A database of its own for each test.
class CorpusRenderTest : public record_test::NoteTest {};

TEST_F(CorpusRenderTest, EveryItemKeepsItsWordsInEveryFormat) {
  const std::string dir = record_test::CorpusCdDir();
  if (dir.empty()) GTEST_SKIP() << "corpus folder cd/ not found (set VORTAN_CORPUS_DIR); no real items to render";
  const std::vector<record_test::CorpusItem> items = record_test::LoadCorpusItems(dir);
  ASSERT_FALSE(items.empty());
  const std::string folder = vortan_test::MakeTempFolder("corpus-render");

  std::map<std::string, std::string> problems;  // item name -> what went wrong
  std::map<std::string, std::string> htmlFiles;  // path -> document
  std::map<std::string, size_t> itemOfFile;      // path -> index of the item
  std::vector<std::vector<std::string>> words(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const record_test::CorpusItem &corpusItem = items[i];
    SCOPED_TRACE(corpusItem.name);
    std::string &problem = problems[corpusItem.name];
    words[i] = Words(RecordText(corpusItem.records));
    NotesHandle note = 0;
    ASSERT_EQ(NotesCreateNote(db, &note), 0);
    ASSERT_EQ(record_test::StoreCorpusItem(corpusItem, note, "Body"), 0);
    LSXLsiSession session;
    auto item = std::make_unique<ZarnoRTItem>(&session);
    ASSERT_EQ(item->ConnectBackend(note, "Body", 0), 0);
    std::unique_ptr<ZarnoRTChunk> chunk(item->DefineChunk("Everything"));
    ASSERT_NE(chunk, nullptr);
    for (const Rendering &rendering : kRenderings) {
      const std::string format = rendering.format;
      char *text = chunk->GenerateHTML("", rendering.format, nullptr, 0, nullptr, nullptr);
      if (text == nullptr || chunk->status != 0) {
        problem += format + ": status " + std::to_string(chunk->status) + "; ";
        if (text != nullptr) ZarnoDeallocate(&session, text);
        continue;
      }
      const std::string out(text);
      ZarnoDeallocate(&session, text);
      std::string missing;
      if (rendering.xml) {
        const std::string errors = output_test::XmlErrors(out);
        if (!errors.empty()) problem += format + ": " + errors.substr(0, 300) + "; ";
        missing = FirstMissingWord(words[i], output_test::XmlText(out));
      } else if (format == "HTML") {
        const std::string path = folder + "/" + std::to_string(i) + ".html";
        htmlFiles[path] = out;
        itemOfFile[path] = i;
      } else {
        missing = FirstMissingWord(words[i], output_test::Utf8(out));
      }
      if (!missing.empty()) problem += format + " lacks " + missing + "; ";
    }
    chunk.reset();
    item.reset();
    NotesCloseNote(note);
  }

  const auto parsed = ParseWithHtml5lib(htmlFiles);
  const bool html5lib = !parsed.empty();
  for (const auto &[path, html] : htmlFiles) {
    if (!html5lib) break;
    std::string &problem = problems[items[itemOfFile[path]].name];
    auto found = parsed.find(path);
    if (found == parsed.end()) {
      problem += "HTML: not parsed; ";
      continue;
    }
    if (!found->second.second.empty()) problem += "HTML: " + found->second.second.substr(0, 300) + "; ";
    const std::string missing = FirstMissingWord(words[itemOfFile[path]], found->second.first);
    if (!missing.empty()) problem += "HTML lacks " + missing + "; ";
  }

  for (const auto &[name, problem] : problems) {
    const char *known = KnownFailureReason(name);
    if (problem.empty() && known != nullptr) {
      std::printf("%s renders well now: it may leave the list of known failures\n", name.c_str());
    } else if (!problem.empty() && known == nullptr) {
      ADD_FAILURE() << name << ": " << problem;
    }
  }
  if (!html5lib) GTEST_SKIP() << "Python's html5lib is not installed: the HTML of the items went unparsed";
}

}  // namespace
