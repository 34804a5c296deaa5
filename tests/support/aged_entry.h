// Entries made to look left long ago, for tests of what a sweep of leftovers
// clears: a sweep gives an entry younger than its grace to its maker.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include <string>

#include "foundation/leftovers.h"

namespace vortan_test {

// Sets the entry's times back past the grace a sweep gives a new entry; a
// link's own times, not its target's.
inline void Age(const std::string &path) {
  struct timespec times[2];
  ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &times[0]), 0);
  times[0].tv_sec -= 2 * corvel::kLeftoverGraceSeconds;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

}  // namespace vortan_test
