// A writer killed in the middle of its write, as a server process is by
// kill -9, for tests of what such a process leaves.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "corvel/status.h"
#include "foundation/folder_files.h"

namespace vortan_test {

// A fill that writes a megabyte and kills its process.
inline ZarnoStatus FillAndDie(int descriptor, void *) {
  const std::string half(1 << 20, 'h');
  corvel::WriteWhole(descriptor, half.data(), half.size());
  raise(SIGKILL);
  return 0;
}

// Runs write(FillAndDie) in a child process and waits for it (a minute at
// most): the child's id once it was killed by its fill, -1 otherwise.
template <typename Write>
pid_t WriterKilledMidWrite(Write write) {
  const pid_t writer = fork();
  if (writer == 0) {
    write(FillAndDie);
    _exit(3);
  }
  if (writer < 0) return -1;
  int status = 0;
  for (int tries = 0; tries < 6000 && waitpid(writer, &status, WNOHANG) == 0; ++tries) usleep(10000);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return writer;
  kill(writer, SIGKILL);
  waitpid(writer, &status, 0);
  return -1;
}

}  // namespace vortan_test
