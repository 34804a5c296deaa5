// The real-world HTML of the corpus for the import's tests: the documents
// under <corpus>/html and the HTML parts of the messages under <corpus>/mime.
// A test file that uses it names corpus_documents.cpp in its "// sources:".
#pragma once

#include <string>
#include <vector>

namespace vortan_test {

struct CorpusDocument {
  // The file's path below the corpus folder ("html/html5lib/html/x.html",
  // "mime/ruby-mail/eml/y.eml"); a message's second and later HTML parts add
  // "#2", "#3", ...
  std::string name;
  // The document's bytes as found, a message part's after its transfer
  // encoding was undone (its character set is left alone).
  std::string html;
};

// Every HTML document of the corpus: the files under <corpus>/html and the
// decoded text/html parts of the messages under <corpus>/mime
// (quoted-printable and base64 decoded, multipart walked), in order of name.
// Empty when the corpus is absent.
std::vector<CorpusDocument> CorpusHtmlDocuments();

}  // namespace vortan_test
