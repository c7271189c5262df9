// Captures what the process writes on its error stream (file descriptor 2,
// so std::cerr, stderr and the toolkit's own output alike) while the object
// lives, for tests of what the operator would see on the console.
#pragma once

#include <string>

namespace qv::testsupport {

class CaptureStderr {
 public:
  CaptureStderr();
  ~CaptureStderr();
  CaptureStderr(const CaptureStderr&) = delete;
  CaptureStderr& operator=(const CaptureStderr&) = delete;

  // Everything written so far; capturing goes on.
  std::string text() const;

 private:
  int saved_fd_ = -1;
  int file_fd_ = -1;
};

}  // namespace qv::testsupport
