// The corpus's HTML documents and the HTML parts of its messages. The messages
// are real mail, much of it malformed (headers spelt oddly, unquoted
// boundaries holding '=', unknown transfer encodings), so the walk here is a
// forgiving reader: an unknown encoding leaves the bytes as they are, a
// missing closing boundary ends the last part at the end of the message.
#include "corpus_documents.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "../foundation/corpus_items.h"
#include "test_env.h"

namespace vortan_test {
namespace {

namespace fs = std::filesystem;

// Messages nest multiparts a few levels deep; a deeper nesting is a damaged
// message, read no further.
constexpr int kMaxPartDepth = 16;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// One line of a message without its line end; `next` is moved past the end.
std::string_view NextLine(std::string_view text, size_t *next) {
  size_t start = *next;
  size_t end = text.find('\n', start);
  if (end == std::string_view::npos) {
    *next = text.size();
    end = text.size();
  } else {
    *next = end + 1;
  }
  if (end > start && text[end - 1] == '\r') --end;
  return text.substr(start, end - start);
}

struct Entity {
  std::string contentType;  // lower case, "type/subtype"
  std::string boundary;     // as written, without quotes
  std::string encoding;     // lower case
  std::string_view body;
};

// The value of a parameter of a header (boundary=...), quoted or not.
std::string Parameter(std::string_view value, std::string_view name) {
  const std::string lower = Lower(value);
  size_t at = 0;
  while ((at = lower.find(name, at)) != std::string::npos) {
    size_t p = at + name.size();
    const bool startsWord = at == 0 || lower[at - 1] == ';' || std::isspace(static_cast<unsigned char>(lower[at - 1]));
    while (p < lower.size() && lower[p] == ' ') ++p;
    if (!startsWord || p >= lower.size() || lower[p] != '=') {
      at = p;
      continue;
    }
    ++p;
    while (p < lower.size() && lower[p] == ' ') ++p;
    if (p < value.size() && value[p] == '"') {
      size_t close = value.find('"', p + 1);
      if (close == std::string_view::npos) close = value.size();
      return std::string(value.substr(p + 1, close - p - 1));
    }
    size_t end = p;
    while (end < value.size() && value[end] != ';' && !std::isspace(static_cast<unsigned char>(value[end]))) ++end;
    return std::string(value.substr(p, end - p));
  }
  return {};
}

// Splits an entity into its headers (the first Content-Type and
// Content-Transfer-Encoding count) and its body.
Entity ReadEntity(std::string_view text) {
  Entity entity;
  std::vector<std::string> headers;
  size_t next = 0;
  while (next < text.size()) {
    std::string_view line = NextLine(text, &next);
    if (line.empty()) break;
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
      headers.back() += ' ';
      headers.back() += Trim(line);
    } else {
      headers.emplace_back(line);
    }
  }
  entity.body = text.substr(next);
  bool haveType = false;
  bool haveEncoding = false;
  for (const std::string &header : headers) {
    const size_t colon = header.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = Lower(Trim(std::string_view(header).substr(0, colon)));
    const std::string_view value = Trim(std::string_view(header).substr(colon + 1));
    if (name == "content-type" && !haveType) {
      haveType = true;
      entity.contentType = Lower(Trim(value.substr(0, std::min(value.find(';'), value.size()))));
      entity.boundary = Parameter(value, "boundary");
    } else if (name == "content-transfer-encoding" && !haveEncoding) {
      haveEncoding = true;
      entity.encoding = Lower(value);
    }
  }
  return entity;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string DecodeQuotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
      continue;
    }
    // A soft line break: '=' with only blanks before the line end.
    size_t j = i + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    if (j < text.size() && (text[j] == '\n' || text[j] == '\r')) {
      if (text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ++j;
      i = j;
      continue;
    }
    if (j == text.size()) break;
    const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      out += '=';  // not an escape: kept as written, as mail readers do
      continue;
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string DecodeBody(const Entity &entity) {
  if (entity.encoding.rfind("quoted", 0) == 0) return DecodeQuotedPrintable(entity.body);
  if (entity.encoding == "base64") return record_test::DecodeBase64(std::string(entity.body));
  return std::string(entity.body);
}

// The parts of a multipart body: the text between "--boundary" lines, without
// the line end before each boundary; the preamble and the epilogue are left out.
std::vector<std::string_view> SplitParts(std::string_view body, const std::string &boundary) {
  std::vector<std::string_view> parts;
  const std::string delimiter = "--" + boundary;
  size_t partStart = std::string_view::npos;
  size_t next = 0;
  while (next < body.size()) {
    const size_t lineStart = next;
    std::string_view line = NextLine(body, &next);
    if (line.substr(0, delimiter.size()) != delimiter) continue;
    std::string_view rest = Trim(line.substr(delimiter.size()));
    const bool closing = rest.substr(0, 2) == "--";
    if (!rest.empty() && !closing) continue;  // a longer boundary that starts alike
    if (partStart != std::string_view::npos) {
      size_t end = lineStart;
      if (end > partStart && body[end - 1] == '\n') --end;
      if (end > partStart && body[end - 1] == '\r') --end;
      parts.push_back(body.substr(partStart, end - partStart));
    }
    if (closing) return parts;
    partStart = next;
  }
  if (partStart != std::string_view::npos && partStart < body.size()) parts.push_back(body.substr(partStart));
  return parts;
}

void CollectHtmlParts(std::string_view text, int depth, std::vector<std::string> *out) {
  if (depth > kMaxPartDepth) return;
  const Entity entity = ReadEntity(text);
  if (entity.contentType.rfind("multipart/", 0) == 0 && !entity.boundary.empty()) {
    for (std::string_view part : SplitParts(entity.body, entity.boundary)) CollectHtmlParts(part, depth + 1, out);
  } else if (entity.contentType == "message/rfc822") {
    CollectHtmlParts(entity.body, depth + 1, out);
  } else if (entity.contentType == "text/html") {
    out->push_back(DecodeBody(entity));
  }
}

// The regular files below a folder with the given extension, by path.
std::vector<fs::path> FilesBelow(const fs::path &folder, const char *extension) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return files;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().extension() == extension) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::vector<CorpusDocument> CorpusHtmlDocuments() {
  std::vector<CorpusDocument> documents;
  const std::string corpus = CorpusDir();
  if (corpus.empty()) return documents;
  const fs::path root(corpus);
  for (const fs::path &file : FilesBelow(root / "html", ".html")) {
    documents.push_back({fs::relative(file, root).generic_string(), ReadFile(file.string())});
  }
  for (const fs::path &file : FilesBelow(root / "mime", ".eml")) {
    const std::string message = ReadFile(file.string());
    std::vector<std::string> parts;
    CollectHtmlParts(message, 0, &parts);
    const std::string name = fs::relative(file, root).generic_string();
    for (size_t i = 0; i < parts.size(); ++i) {
      documents.push_back({i == 0 ? name : name + "#" + std::to_string(i + 1), std::move(parts[i])});
    }
  }
  return documents;
}

}  // namespace vortan_test
