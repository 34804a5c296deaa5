// HTML parses in threads of one process that holds three copies of the
// engine: this program's own and the ones inside both host libraries, loaded
// as the platform loads them. The parser's library is mapped once and keeps
// its tag tables for the whole process, so the copies must share the one
// lock that lets a document through it; each thread must get what one thread
// alone gets, every time.
// labels: concurrent foundation hosts process_locks
// sources: parsed_tree_text.cpp
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "corvel/html_import.h"
#include "parsed_tree_text.h"
#include "rule_set_pages.h"

namespace {

using import_test::Html401Page;
using import_test::Html5Page;

using LoadAndParse = ZarnoStatus (*)(const char *, size_t, const char *, HTMLImportState *);

// A host library's copy of the engine's parse, found by its exported name;
// the library stays loaded until the process ends.
LoadAndParse ParseOf(const char *library) {
  const std::string path = std::string(VORTAN_BINARY_DIR) + "/" + library;
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    ADD_FAILURE() << library << " cannot be loaded: " << dlerror();
    return nullptr;
  }
  // LoadAndParseHTMLInline(const char *, size_t, const char *, HTMLImportState *)
  void *symbol = dlsym(handle, "_Z22LoadAndParseHTMLInlinePKcmS0_P15HTMLImportState");
  if (symbol == nullptr) ADD_FAILURE() << library << " exports no LoadAndParseHTMLInline: " << dlerror();
  return reinterpret_cast<LoadAndParse>(symbol);
}

// The body one copy's parse gives, after its status. The tree is plain
// memory of the C heap, the same in every copy, so this program's copy
// describes and frees it.
std::string Parsed(LoadAndParse parse, const std::string &page) {
  HTMLImportState state{};
  const ZarnoStatus status = parse(page.data(), page.size(), "indent", &state);
  std::string text = std::to_string(status) + " " + import_test::DescribeBody(state.document);
  corvel::FreeParsedHTMLDocument(state.document);
  return text;
}

TEST(EngineCopiesInThreads, ParsesThroughEveryCopyGiveWhatOneThreadGives) {
  // This program's copy, then those of the two host libraries.
  const LoadAndParse copies[3] = {LoadAndParseHTMLInline, ParseOf("libvortanem.so"),
                                  ParseOf("libvortanapi.so")};
  for (LoadAndParse copy : copies) ASSERT_NE(copy, nullptr);
  ASSERT_NE(copies[1], copies[0]) << "the host library's parse is this program's";
  ASSERT_NE(copies[2], copies[1]) << "the two host libraries share one parse";

  // Enough that, with a lock per copy, some parses in every run differ; each
  // takes well under a millisecond.
  constexpr int kParses = 600;
  const std::string pages[2] = {Html401Page(), Html5Page()};
  std::string alone[2];
  for (int p = 0; p < 2; ++p) {
    alone[p] = Parsed(copies[0], pages[p]);
    ASSERT_EQ(alone[p].rfind("0 ", 0), 0u) << alone[p];
  }
  // A thread whose page was parsed under the other's rules would show.
  ASSERT_NE(alone[0], alone[1]);

  // Thread t parses through copy t % 3 the page t % 2: every copy parses
  // both kinds of page, beside a thread of each other copy.
  constexpr int kThreads = 6;
  int differing[kThreads] = {};
  std::string first[kThreads];
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kParses; ++i) {
        std::string got = Parsed(copies[t % 3], pages[t % 2]);
        if (got == alone[t % 2]) continue;
        if (differing[t]++ == 0) first[t] = std::move(got);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(differing[t], 0) << "copy " << t % 3 << ", " << (t % 2 == 0 ? "HTML 4.01" : "HTML5")
                               << ": parses that differ of " << kParses << "; the first:\n"
                               << first[t] << "\nalone:\n"
                               << alone[t % 2];
  }
}

}  // namespace
