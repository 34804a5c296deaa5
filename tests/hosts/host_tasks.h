// The host libraries as the platform's tasks load them: the web task's
// add-in and the client's driver, for the tests and the benchmark that
// start and stop those tasks.
#pragma once

#include <string>

#include "test_env.h"

namespace hosts_test {

struct HostTask {
  const char *name;
  const char *task;     // the task a start names
  const char *setting;  // the notes.ini variable that loads the library
  const char *library;
  // Where the build put the library.
  std::string Path() const { return vortan_test::BinaryDir() + "/" + library; }
};

inline constexpr HostTask kWebTaskAddin{"web task", "http", "EXTMGR_ADDINS", "libvortanem.so"};
inline constexpr HostTask kClientDriver{"client", "notes", "NOTE_HOOK_DRIVERS", "libvortanapi.so"};

}  // namespace hosts_test
