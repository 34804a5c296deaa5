#include "output_test_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "corvel/bytes.h"
#include "corvel/memory_tracker.h"
#include "corvel/mime.h"
#include "notes_standin.h"
#include "test_env.h"

namespace output_test {

// Expects a zero status from NotesCompileFormula and prints the source when it fails. A zero
// handle leaves the result empty. Otherwise the compiled bytes are copied out while the memory is
// locked, and the handle is unlocked and freed before returning, so the caller holds only the
// string.
std::string Compile(const std::string &source) {
  NotesHandle handle = 0;
  uint16_t length = 0;
  NotesStatus error = 0;
  EXPECT_EQ(NotesCompileFormula(nullptr, 0, source.data(), static_cast<uint16_t>(source.size()), &handle, &length,
                                &error, nullptr, nullptr, nullptr, nullptr),
            0)
      << source;
  std::string compiled;
  if (handle != 0) {
    compiled.assign(static_cast<const char *>(NotesLockMemory(handle)), length);
    NotesUnlockMemory(handle);
    NotesFreeMemory(handle);
  }
  return compiled;
}

namespace {

// Raw pointers to the running fixture's log and shown vectors. They are null outside
// SetUp..TearDown, so a callback that arrives then is dropped.
std::vector<std::string> *g_log = nullptr;
std::vector<std::string> *g_shown = nullptr;

void CollectLog(void *, const char *line) {
  if (g_log != nullptr) g_log->emplace_back(line);
}
// Message routine: records each shown text and reports a zero status. The second argument is
// ignored.
NotesStatus CollectShown(const char *text, uint16_t) {
  if (g_shown != nullptr) g_shown->emplace_back(text);
  return 0;
}

// Writes the bytes into a temp folder under a name prefixed by a per-process counter. For example,
// the third call with "doc.xml" names the file "3-doc.xml", so two calls with the same name get
// different file names.
std::string TempFile(const std::string &name, const std::string &bytes) {
  static int counter = 0;
  std::string folder = vortan_test::MakeTempFolder("parse");
  std::string path = folder + "/" + std::to_string(++counter) + "-" + name;
  vortan_test::WriteFile(path, bytes);
  return path;
}

}  // namespace

// Lays out a two-byte type word, then the fixed header at offset 2, then the boundary, headers and
// body back to back. The byte count is the sum of the three parts: a 4-byte boundary, 10-byte
// headers and a 6-byte body give 20. The boundary and header lengths are stored separately so a
// reader can split them, and each length is cast to 16 bits. The boundary and header flags are set
// only for non-empty parts and are ORed onto the caller's flags.
std::string PartItem(uint8_t type, const std::string &boundary, const std::string &headers, const std::string &body,
                     uint32_t flags) {
  std::string value(2 + corvel::MimePartItemHeader::kSize, '\0');
  corvel::WriteU16(value.data(), 0, NOTES_TYPE_MIME_PART);
  char *fixed = value.data() + 2;
  corvel::WriteU16(fixed, corvel::MimePartItemHeader::kVersion, corvel::kMimePartVersion);
  corvel::WriteU32(fixed, corvel::MimePartItemHeader::kFlags,
                   flags | (boundary.empty() ? 0 : corvel::kMimePartHasBoundary) |
                       (headers.empty() ? 0 : corvel::kMimePartHasHeaders));
  corvel::WriteU8(fixed, corvel::MimePartItemHeader::kPartType, type);
  corvel::WriteU16(fixed, corvel::MimePartItemHeader::kByteCount,
                   static_cast<uint16_t>(boundary.size() + headers.size() + body.size()));
  corvel::WriteU16(fixed, corvel::MimePartItemHeader::kBoundaryLength, static_cast<uint16_t>(boundary.size()));
  corvel::WriteU16(fixed, corvel::MimePartItemHeader::kHeadersLength, static_cast<uint16_t>(headers.size()));
  return value + boundary + headers + body;
}

// Takes its length from OutputSize rather than a terminator, so embedded zero bytes stay in the
// result.
std::string Output(const XMLGenerationContext *context) {
  return std::string(context->outputBuffer, corvel::OutputSize(context));
}

// Layout: the signature word at 0, the length word at 2, the four font bytes at 4 and the text
// from 8, so "abc" gives length 11. The buffer is zero-filled and one byte longer than length, so
// the text stays terminated. The node is marked as owning its data.
CDRecordNode *TextRecord(const std::string &lmbcs, const uint8_t font[4], uint16_t signature) {
  CDRecordNode *node = new CDRecordNode;
  node->signature = signature;
  node->length = static_cast<uint32_t>(8 + lmbcs.size());
  node->data = new char[node->length + 1]();
  corvel::WriteU16(node->data, 0, signature);
  corvel::WriteU16(node->data, 2, static_cast<uint16_t>(node->length));
  std::memcpy(node->data + 4, font, 4);
  std::memcpy(node->data + 8, lmbcs.data(), lmbcs.size());
  node->flags = corvel::kNodeOwnsData;
  return node;
}

// Numbers the records from 1 in vector order and links each to its neighbours. The first and last
// get null links, and an empty vector is left as is.
void LinkRecords(const std::vector<CDRecordNode *> &nodes) {
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i]->recordNumber = static_cast<uint16_t>(i + 1);
    nodes[i]->previous = i > 0 ? nodes[i - 1] : nullptr;
    nodes[i]->next = i + 1 < nodes.size() ? nodes[i + 1] : nullptr;
  }
}

// Frees each node's data with delete[] and then the node, whether or not the node is marked as
// owning its data. It fits nodes allocated the way TextRecord makes them.
void FreeRecords(const std::vector<CDRecordNode *> &nodes) {
  for (CDRecordNode *node : nodes) {
    delete[] node->data;
    delete node;
  }
}

// Passes the script and the input as two temp files on the command line. 2>&1 folds error output
// into the returned text, so the caller sees a traceback. A null status skips storing the exit
// code.
std::string RunPython(const std::string &script, const std::string &input, int *status) {
  std::string scriptPath = TempFile("script.py", script);
  std::string inputPath = TempFile("input.bin", input);
  std::string output;
  int code = vortan_test::RunCommand(vortan_test::Python3() + " " + scriptPath + " " + inputPath + " 2>&1", &output);
  if (status != nullptr) *status = code;
  return output;
}

// When html5lib is missing, the script prints "<no html5lib>" and exits with zero. Parse errors
// are appended after a newline. The exit status is stored but never checked.
std::string Html5Text(const std::string &html) {
  static const char kScript[] = R"PY(
import sys
try:
    import html5lib
except ImportError:
    print("<no html5lib>", end="")
    sys.exit(0)
data = open(sys.argv[1], "rb").read().decode("utf-8")
parser = html5lib.HTMLParser(strict=False, namespaceHTMLElements=False)
fragment = parser.parseFragment(data)
text = "".join(fragment.itertext()) if hasattr(fragment, "itertext") else ""
sys.stdout.buffer.write(text.encode("utf-8"))
if parser.errors:
    sys.stdout.buffer.write(("\n<parse errors: %r>" % (parser.errors,)).encode("utf-8"))
)PY";
  int status = 0;
  return RunPython(kScript, html, &status);
}

// Adjacent data callbacks are merged into one T line. A self-closing tag is reported as a start
// tag only, so "<br/>" gives "S br" and no "E br".
std::string HtmlParserEvents(const std::string &html) {
  static const char kScript[] = R"PY(
import sys
from html.parser import HTMLParser
class Events(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.lines = []
    def handle_starttag(self, tag, attrs):
        self.lines.append("S " + tag + "".join(" %s=%s" % (k, v) for k, v in attrs))
    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
    def handle_endtag(self, tag):
        self.lines.append("E " + tag)
    def handle_data(self, data):
        if self.lines and self.lines[-1].startswith("T "):
            self.lines[-1] += data
        else:
            self.lines.append("T " + data)
p = Events()
p.feed(open(sys.argv[1], "rb").read().decode("utf-8"))
p.close()
sys.stdout.buffer.write("\n".join(p.lines).encode("utf-8"))
)PY";
  int status = 0;
  return RunPython(kScript, html, &status);
}

// A zero exit means well-formed. A failure with no output still returns a non-empty text, so a
// caller comparing the result with "" fails.
std::string XmlErrors(const std::string &document) {
  std::string path = TempFile("doc.xml", document);
  std::string output;
  int code = vortan_test::RunCommand("xmllint --noout --nonet " + path + " 2>&1", &output);
  if (code == 0) return "";
  return output.empty() ? "xmllint failed" : output;
}

std::string XmlText(const std::string &document) {
  std::string path = TempFile("doc.xml", document);
  std::string output;
  vortan_test::RunCommand("xmllint --nonet --xpath 'string(/*)' " + path + " 2>&1", &output);
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// The page's load script writes one entry per image into the body's data-loaded attribute.
// --dump-dom prints the serialized DOM, and the attribute's value is cut out of it. Each browser
// start gets a fresh profile folder and a 120-second timeout. A failure returns up to 500
// characters of the dump in angle brackets.
std::string ChromiumPictures(const std::string &folder, const std::string &body) {
  const std::string page =
      "<!DOCTYPE html><html><body>" + body +
      "<script>window.addEventListener('load', function () {"
      "document.body.setAttribute('data-loaded', Array.prototype.map.call(document.images, function (i) {"
      "return i.complete + ':' + i.naturalWidth + 'x' + i.naturalHeight + ':' + i.width + 'x' + i.height;"
      "}).join(','));});</script></body></html>";
  if (!vortan_test::WriteFile(folder + "/page.html", page)) return "<page not written>";
  std::string dom;
  if (vortan_test::RunCommand("timeout 120 /usr/bin/chromium --headless --no-sandbox --disable-gpu --user-data-dir=" +
                                  vortan_test::MakeTempFolder("profile") + " --dump-dom file://" + folder +
                                  "/page.html 2>/dev/null",
                              &dom) != 0)
    return "<chromium failed: " + dom.substr(0, 500) + ">";
  const std::string key = "data-loaded=\"";
  const size_t at = dom.find(key);
  if (at == std::string::npos) return "<no report: " + dom.substr(0, 500) + ">";
  const size_t start = at + key.size();
  // If no closing quote follows, find yields npos and the rest of the dump is returned.
  return dom.substr(start, dom.find('"', start) - start);
}

// The collectors' targets are set before the sinks are installed, so a callback made during
// installation is not lost.
void OutputTest::SetUp() {
  g_log = &log;
  g_shown = &shown;
  NotesStandInSetLogSink(CollectLog, nullptr);
  NotesStandInSetMessageRoutine(CollectShown);
  session = new LSXLsiSession();
  // A session without a work area aborts the test here.
  ASSERT_TRUE(session->HasWorkArea());
}

// Contexts are released before the session they were made from is deleted. The callbacks are
// removed before their targets are cleared.
void OutputTest::TearDown() {
  for (XMLGenerationContext *context : contexts) corvel::ReleaseGenerationContext(context);
  contexts.clear();
  delete session;
  // Turns off any allocation failures a test switched on, so they do not carry into the next test.
  corvel::StopFailingAllocations();
  NotesStandInSetMessageRoutine(nullptr);
  NotesStandInSetLogSink(nullptr, nullptr);
  g_log = nullptr;
  g_shown = nullptr;
}

// Reads the request's options into a new context, taking string lengths from strlen (zero for
// null). If the options fail to read, the context is released at once and null is returned. Only
// contexts that read successfully are added to contexts for TearDown.
XMLGenerationContext *OutputTest::Make(const char *format, const char *options, bool mime, FILE *stream,
                                       const char *fileName, const char *trusted) {
  XMLGenerationContext *context = corvel::CreateGenerationContext(session, nullptr);
  if (context == nullptr) return nullptr;
  corvel::GenerationRequest request;
  request.mimeMode = mime;
  request.formatName = format;
  request.options = options;
  request.optionsLength = options != nullptr ? std::strlen(options) : 0;
  request.trustedOptions = trusted;
  request.trustedOptionsLength = trusted != nullptr ? std::strlen(trusted) : 0;
  request.stream = stream;
  request.outputFileName = fileName;
  if (corvel::ReadGenerationOptions(context, request) != 0) {
    corvel::ReleaseGenerationContext(context);
    return nullptr;
  }
  contexts.push_back(context);
  return context;
}

// Removes the context from the list first so TearDown does not release it a second time. A context
// that is not in the list is still released.
void OutputTest::Release(XMLGenerationContext *context) {
  auto found = std::find(contexts.begin(), contexts.end(), context);
  if (found != contexts.end()) contexts.erase(found);
  corvel::ReleaseGenerationContext(context);
}

}  // namespace output_test
