// The corpus's HTML as the import's tests see it: every message of the corpus
// gives its HTML part, with the transfer encoding undone.
// sources: corpus_documents.cpp
#include "corpus_documents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "test_env.h"

namespace {

TEST(CorpusDocuments, EveryMessageGivesItsDecodedHtmlPart) {
  const std::string corpus = vortan_test::CorpusDir();
  if (corpus.empty() || !std::filesystem::is_directory(corpus + "/mime")) {
    GTEST_SKIP() << "corpus folder absent: no real-world messages";
  }
  std::set<std::string> messages;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(corpus + "/mime")) {
    if (entry.path().extension() == ".eml") {
      messages.insert(std::filesystem::relative(entry.path(), corpus).generic_string());
    }
  }
  ASSERT_FALSE(messages.empty());
  size_t htmlFiles = 0;
  for (const vortan_test::CorpusDocument &document : vortan_test::CorpusHtmlDocuments()) {
    if (document.name.rfind("html/", 0) == 0) {
      ++htmlFiles;
      continue;
    }
    const std::string message = document.name.substr(0, document.name.find('#'));
    messages.erase(message);
    // Every part is HTML once decoded: base64 left as it was shows no tag,
    // quoted-printable its escapes. (One message folds its only tag into a
    // header and has an empty body.)
    if (!document.html.empty()) {
      EXPECT_NE(document.html.find('<'), std::string::npos) << document.name;
    }
    EXPECT_EQ(document.html.find("=3D"), std::string::npos) << document.name;
    EXPECT_EQ(document.html.find("=\n"), std::string::npos) << document.name;
  }
  EXPECT_GT(htmlFiles, 0u);
  for (const std::string &message : messages) ADD_FAILURE() << message << ": no HTML part found";
}

}  // namespace
