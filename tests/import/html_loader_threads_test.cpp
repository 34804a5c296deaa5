// HTML imports in threads. The parser's library keeps its tag tables for the
// whole process and switches them between HTML5 and HTML 4 rules for each
// document it parses; two threads, one importing HTML 4.01 pages and one
// HTML5 pages, each in sessions of its own, must get what one thread alone
// gets, every time.
// labels: concurrent foundation process_locks
// sources: import_fixture.cpp
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "import_fixture.h"
#include "rule_set_pages.h"

namespace {

using import_test::Html401Page;
using import_test::Html5Page;

// The records one import writes into a session of its own, after its status.
std::string Imported(const std::string &page) {
  import_test::ImportHarness harness;
  const ZarnoStatus status = harness.Inline(page);
  return std::to_string(status) + " " + harness.Describe();
}

TEST(HTMLLoaderInThreads, HTML4AndHTML5PagesGiveWhatOneThreadGives) {
  // Enough that, with the parser's library shared unguarded, some imports in
  // every run differ; each takes well under a millisecond.
  constexpr int kImports = 600;
  const std::string pages[2] = {Html401Page(), Html5Page()};
  std::string alone[2];
  for (int p = 0; p < 2; ++p) {
    alone[p] = Imported(pages[p]);
    ASSERT_EQ(alone[p].rfind("0 ", 0), 0u) << alone[p];
  }
  // A thread whose page was parsed under the other's rules would show.
  ASSERT_NE(alone[0], alone[1]);

  int differing[2] = {};
  std::string first[2];
  std::latch start(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kImports; ++i) {
        std::string got = Imported(pages[t]);
        if (got == alone[t]) continue;
        if (differing[t]++ == 0) first[t] = std::move(got);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(differing[t], 0) << (t == 0 ? "HTML 4.01" : "HTML5") << " imports that differ of " << kImports
                               << "; the first:\n"
                               << first[t] << "\nalone:\n"
                               << alone[t];
  }
}

}  // namespace
