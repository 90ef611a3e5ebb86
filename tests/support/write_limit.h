#pragma once
/// A limit on the size of every file this process writes, for tests of a write that runs out of room.

#include <signal.h>
#include <sys/resource.h>

namespace testing_support {

/// While it lives, no file of this process may grow past `bytes`: a write past it fails as a write to a full
/// disk does, half way through a file.
class WriteLimit {
 public:
  explicit WriteLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    previous_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  WriteLimit(const WriteLimit&) = delete;
  WriteLimit& operator=(const WriteLimit&) = delete;
  ~WriteLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::signal(SIGXFSZ, previous_signal_);
  }

 private:
  rlimit before_{};
  sighandler_t previous_signal_ = SIG_DFL;
};

}  // namespace testing_support
