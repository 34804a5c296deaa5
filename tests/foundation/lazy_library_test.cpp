// Libraries opened on first use: every function of the table is bound, and a
// library that cannot be opened or lacks a function fails the whole table
// with the cause logged, so that no caller reaches an unbound slot.
#include "foundation/lazy_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "log_lines.h"

namespace {

TEST(LazyLibrary, BindsEveryFunctionOrFailsWithTheCauseLogged) {
  struct Case {
    const char *file;
    const char *second;  // the table's second name
    bool opened;
    const char *logged;
  };
  const Case cases[] = {
      {"libz.so.1", "deflateEnd", true, nullptr},
      {"libz.so.1", "noSuchFunction", false, "the library libz.so.1 has no function noSuchFunction"},
      {"libno-such-library.so.1", "deflateEnd", false, "the library libno-such-library.so.1 could not be loaded"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.second);
    void *first = nullptr;
    void *second = nullptr;
    const corvel::LazyCall calls[] = {{"zlibVersion", &first}, {c.second, &second}};
    vortan_test::LogLines log;
    EXPECT_EQ(corvel::OpenLazyLibrary(c.file, calls, 2), c.opened);
    if (c.opened) {
      void *library = dlopen(c.file, RTLD_NOW | RTLD_NOLOAD);
      ASSERT_NE(library, nullptr);
      EXPECT_EQ(first, dlsym(library, "zlibVersion"));
      EXPECT_EQ(second, dlsym(library, "deflateEnd"));
      dlclose(library);
      EXPECT_TRUE(log.lines.empty()) << log.All();
    } else {
      EXPECT_TRUE(log.Contains(c.logged)) << log.All();
    }
  }
}

}  // namespace
