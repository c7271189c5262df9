// A full disk for the length of a scope: the process may not write beyond
// `bytes` into any file (RLIMIT_FSIZE; the signal it raises is ignored, so the
// write fails with EFBIG as on a full volume). Needs no root. Process-wide:
// use it only where no other thread of the test writes files.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace qv::testsupport {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = saved_;
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_DFL;
};

}  // namespace qv::testsupport
