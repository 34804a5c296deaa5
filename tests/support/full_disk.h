// A full disk for the files the process writes, while an instance is alive:
// no file may grow past zero bytes (RLIMIT_FSIZE), so that every write into a
// file fails as it fails on a full disk, without a file system of its own to
// fill. The signal such a write raises is ignored meanwhile, as the write's
// error is what the code under test must see. Both are put back afterwards.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace vortan_test {

class FullDisk {
 public:
  FullDisk() {
    ok_ = getrlimit(RLIMIT_FSIZE, &before_) == 0;
    if (!ok_) return;
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit none = before_;
    none.rlim_cur = 0;
    ok_ = setrlimit(RLIMIT_FSIZE, &none) == 0;
  }
  ~FullDisk() {
    if (previous_ == SIG_ERR) return;
    setrlimit(RLIMIT_FSIZE, &before_);
    signal(SIGXFSZ, previous_);
  }
  FullDisk(const FullDisk &) = delete;
  FullDisk &operator=(const FullDisk &) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit before_{};
  sighandler_t previous_ = SIG_ERR;
  bool ok_ = false;
};

}  // namespace vortan_test
