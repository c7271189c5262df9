// Entry point of the widget tests: one application object for the whole
// executable, the program's own class, so that its last-resort error handling
// is what the tests run under. HOME and the XDG folders point into a fresh
// temporary folder before anything reads them: no test reads or writes the
// user's own settings, app state or data.
#include <gmock/gmock.h>
#include <stdlib.h>

#include <filesystem>

#include "qt/app/error_handlers.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                  : qgetenv("QT_QPA_PLATFORM"));
  int status = 0;
  {
    qv::testsupport::TempDir home("qv-test-home");
    for (const char* sub : {"config", "data", "cache"})
      std::filesystem::create_directories(home / sub);
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    qv::QuorvaneApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  return status;
}
