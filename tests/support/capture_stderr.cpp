#include "support/capture_stderr.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace qv::testsupport {

CaptureStderr::CaptureStderr() {
  std::cerr.flush();
  std::fflush(stderr);
  char name[] = "/tmp/qv-stderr-XXXXXX";
  file_fd_ = ::mkstemp(name);
  if (file_fd_ < 0) throw std::runtime_error("cannot make a file for the error stream");
  ::unlink(name);
  saved_fd_ = ::dup(2);
  ::dup2(file_fd_, 2);
}

CaptureStderr::~CaptureStderr() {
  std::cerr.flush();
  std::fflush(stderr);
  ::dup2(saved_fd_, 2);
  ::close(saved_fd_);
  ::close(file_fd_);
}

std::string CaptureStderr::text() const {
  std::cerr.flush();
  std::fflush(stderr);
  std::string out;
  std::vector<char> buf(4096);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(file_fd_, buf.data(), buf.size(), at);
    if (n <= 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
    at += n;
  }
  return out;
}

}  // namespace qv::testsupport
