// The uncaught-error handler: the report's form, where it goes before and
// after a main window is registered, and the terminate handler.
#include <gtest/gtest.h>

#include <source_location>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/app/uncaught.h"
#include "support/capture_stderr.h"

namespace qv::uncaught {
namespace {

struct DriveStalled : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::exception_ptr raised(auto&& f) {
  try {
    f();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

class UncaughtTest : public ::testing::Test {
 protected:
  ~UncaughtTest() override { unregister_for_tests(); }
};

TEST_F(UncaughtTest, AReportNamesTheEntryPointAndEndsWithTypeAndMessage) {
  struct Case {
    std::exception_ptr error;
    std::string last;
  };
  const std::vector<Case> cases = {
      {raised([] { throw std::runtime_error("boom"); }), "std::runtime_error: boom\n"},
      {raised([] { throw DriveStalled("no answer"); }),
       "qv::uncaught::(anonymous namespace)::DriveStalled: no answer\n"},
      {raised([] { throw 42; }), "int: an exception that is not a std::exception\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_report(c.error, "in the start button's click"),
              "Traceback (most recent call last):\n  in the start button's click\n" + c.last);
  }
}

TEST_F(UncaughtTest, AnErrorRaisedWhileHandlingAnotherReportsTheEarlierFirst) {
  const auto error = raised([] {
    try {
      throw std::out_of_range("first");
    } catch (...) {
      std::throw_with_nested(std::runtime_error("second"));
    }
  });
  const std::string report = error_report(error, "in x");
  const auto first = report.find("std::out_of_range: first\n");
  const auto second = report.find("second\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_TRUE(report.starts_with("Traceback (most recent call last):\n"));
  EXPECT_TRUE(report.ends_with(": second\n"));
}

TEST_F(UncaughtTest, TheCallSiteIsAnEntryLine) {
  const auto here = std::source_location::current();
  const std::string line = where_of(here.file_name(), here.line(), here.function_name());
  EXPECT_TRUE(line.starts_with("File \"")) << line;
  EXPECT_NE(line.find("test_uncaught.cpp\", line " + std::to_string(here.line()) + ", in "),
            std::string::npos)
      << line;
}

TEST_F(UncaughtTest, BeforeRegistrationOnlyTheErrorStreamHearsOfIt) {
  testsupport::CaptureStderr err;
  log_uncaught(raised([] { throw std::runtime_error("early"); }), "in start-up");
  EXPECT_EQ(err.text(),
            "Traceback (most recent call last):\n  in start-up\nstd::runtime_error: early\n");
}

TEST_F(UncaughtTest, AfterRegistrationTheLogHearsOfItToo) {
  std::vector<std::string> logged;
  register_main_window([&](std::string_view m) { logged.emplace_back(m); });
  testsupport::CaptureStderr err;
  log_uncaught(raised([] { throw std::logic_error("late"); }), "in a slot");
  const std::string report =
      "Traceback (most recent call last):\n  in a slot\nstd::logic_error: late\n";
  EXPECT_EQ(logged, std::vector<std::string>{"❌ Uncaught exception:\n" + report});
  EXPECT_EQ(err.text(), report);
}

TEST_F(UncaughtTest, ALogThatFailsStillLeavesTheReportOnTheErrorStream) {
  int calls = 0;
  register_main_window([&](std::string_view) {
    ++calls;
    throw std::runtime_error("the window is going away");
  });
  testsupport::CaptureStderr err;
  EXPECT_NO_THROW(log_uncaught(raised([] { throw std::runtime_error("x"); }), "in y"));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(err.text(), "Traceback (most recent call last):\n  in y\nstd::runtime_error: x\n");
}

TEST(UncaughtDeathTest, AnExceptionLeavingAThreadIsReportedBeforeTheEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        install_terminate_handler();
        std::thread([] { throw std::runtime_error("lost in a thread"); }).join();
      },
      "Traceback \\(most recent call last\\):\n  in std::terminate.*\nstd::runtime_error: lost "
      "in a thread\n");
}

}  // namespace
}  // namespace qv::uncaught
