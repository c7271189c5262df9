// Reading back per-shot NPZ archives, and removing a session's temporary
// NPZ folder when entries refuse to go.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/common/npy.h"
#include "core/processing/npz_readback.h"
#include "support/temp_dir.h"

namespace qv::npz_readback {
namespace {

namespace fs = std::filesystem;

struct Archive {
  testsupport::TempDir dir{"qv-readback"};
  std::vector<std::string> log;
  Log sink = [this](const std::string& t) { log.push_back(t); };

  // An archive as the worker writes it: channels 12 and 13, metadata and
  // headers as one-element byte strings.
  fs::path write(bool with_headers = true, bool with_channels = true) {
    npy::NamedArrays arrays;
    if (with_channels) {
      const std::vector<float> c12 = {1.5f, -2.0f, 3.25f};
      const std::vector<double> c13 = {0.5, 0.25};
      arrays.emplace_back("12", npy::Array::from_float(c12));
      arrays.emplace_back("13", npy::Array::from_double(c13));
    }
    arrays.emplace_back("metadata_json", npy::Array::from_bytes({R"({"shot_point": 1001})"}));
    if (with_headers)
      arrays.emplace_back("headers_json", npy::Array::from_bytes(
                                              {R"({"general": {"Note": "caf\u00e9"}, "7": 1})"}));
    const fs::path p = dir / (std::to_string(++n) + ".npz");
    npy::write_npz(p, arrays);
    return p;
  }
  int n = 0;
};

TEST(NpzReadback, OneChannelByNumberOrText) {
  Archive a;
  const fs::path p = a.write();
  const std::vector<float> want = {1.5f, -2.0f, 3.25f};
  EXPECT_EQ(get_trace(p, 12, a.sink), want);
  EXPECT_EQ(get_trace(p, "12", a.sink), want);
  EXPECT_EQ(get_trace(p, 13, a.sink), (std::vector<float>{0.5f, 0.25f}));  // made 32-bit
  EXPECT_EQ(get_trace(p, 99, a.sink), std::nullopt);
  EXPECT_TRUE(a.log.empty());
}

TEST(NpzReadback, AllChannelsLeaveOutTheJsonEntries) {
  Archive a;
  const auto all = get_all_traces_for_file(a.write(), a.sink);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  EXPECT_TRUE(all->count(12) && all->count(13));
  // No channel entries: an empty map, not nothing.
  const auto none = get_all_traces_for_file(a.write(true, false), a.sink);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(a.log.empty());
}

TEST(NpzReadback, HeadersComeBackAsTheDecodedRecord) {
  Archive a;
  const auto h = get_headers_from_npz(a.write(), a.sink);
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)["general"]["Note"], "café");
  EXPECT_EQ((*h)["7"], 1);  // numeric keys come back as their text
  EXPECT_EQ(get_headers_from_npz(a.write(false), a.sink), std::nullopt);
  EXPECT_TRUE(a.log.empty());
}

TEST(NpzReadback, NothingThereGivesNothingQuietly) {
  Archive a;
  const std::optional<fs::path> unknown;  // a mask or index the worker does not hold
  const fs::path removed = a.dir / "gone.npz";
  for (const auto& p : {unknown, std::optional<fs::path>(removed)}) {
    EXPECT_EQ(get_trace(p, 12, a.sink), std::nullopt);
    EXPECT_EQ(get_all_traces_for_file(p, a.sink), std::nullopt);
    EXPECT_EQ(get_headers_from_npz(p, a.sink), std::nullopt);
  }
  EXPECT_TRUE(a.log.empty());
}

TEST(NpzReadback, DamagedArchiveGivesNothingWithOneMessagePerCall) {
  Archive a;
  const fs::path p = a.write();
  fs::resize_file(p, fs::file_size(p) / 2);
  EXPECT_EQ(get_trace(p, 12, a.sink), std::nullopt);
  EXPECT_EQ(get_all_traces_for_file(p, a.sink), std::nullopt);
  EXPECT_EQ(get_headers_from_npz(p, a.sink), std::nullopt);
  ASSERT_EQ(a.log.size(), 3u);
  EXPECT_EQ(a.log[0].rfind("Error loading trace from NPZ: ", 0), 0u) << a.log[0];
  EXPECT_EQ(a.log[1].rfind("Error loading traces from NPZ: ", 0), 0u) << a.log[1];
  EXPECT_EQ(a.log[2].rfind("Error loading headers from NPZ: ", 0), 0u) << a.log[2];
}

// ---- temporary storage ----------------------------------------------------------------------

struct TempStorage {
  testsupport::TempDir parent{"qv-cleanup"};
  fs::path dir = parent / "quorvane_session";
  std::vector<std::string> log;
  std::vector<double> sleeps;
  CleanupDeps deps = CleanupDeps::defaults();

  TempStorage() {
    fs::create_directories(dir / "shots");
    fs::create_directories(dir / "trace_stacks");
    std::ofstream(dir / "shots" / "a.npz") << "x";
    std::ofstream(dir / "shots" / "stuck.npz") << "x";
    std::ofstream(dir / "trace_stacks" / "Stack_Source1.npy") << "x";
    deps.sleep = [this](double s) { sleeps.push_back(s); };
  }
  bool clean(int attempts = CLEANUP_ATTEMPTS) {
    return _cleanup_temp_dir(
        dir, [this](const std::string& t) { log.push_back(t); }, attempts, deps);
  }
  // Makes `stuck.npz` refuse removal for the first `times` tries.
  void stick(int times) {
    auto left = std::make_shared<int>(times);
    deps.remove_entry = [left](const fs::path& p, std::error_code& ec) {
      if (p.filename() == "stuck.npz" && *left > 0) {
        --*left;
        ec = std::make_error_code(std::errc::permission_denied);
        return false;
      }
      return fs::remove(p, ec);
    };
  }
};

TEST(TemporaryStorage, RemovedWithEverythingInIt) {
  TempStorage t;
  EXPECT_TRUE(t.clean());
  EXPECT_FALSE(fs::exists(t.dir));
  EXPECT_EQ(t.log,
            (std::vector<std::string>{"Temporary NPZ storage cleaned up: " + t.dir.string()}));
  EXPECT_TRUE(t.sleeps.empty());
}

// An entry that stays (an archive held open by a viewer) is a failed
// clean-up, said as such, never reported as cleaned up.
TEST(TemporaryStorage, EntriesThatStayMakeTheCleanUpFail) {
  TempStorage t;
  t.stick(100);
  EXPECT_FALSE(t.clean());
  ASSERT_EQ(t.log.size(), 5u);
  for (int i = 1; i <= 4; ++i)
    EXPECT_EQ(t.log[i - 1], "Cleanup attempt " + std::to_string(i) + "/5 failed, retrying...");
  EXPECT_EQ(t.log[4], "Warning: Could not clean up temp dir: 2 item(s) could not be removed from " +
                          t.dir.string() + " (" + (t.dir / "shots" / "stuck.npz").string() +
                          ": Permission denied)");
  EXPECT_EQ(t.sleeps, (std::vector<double>{1.0, 1.0, 1.0, 1.0}));
  // Only the stuck file and its folder are left.
  EXPECT_TRUE(fs::exists(t.dir / "shots" / "stuck.npz"));
  EXPECT_FALSE(fs::exists(t.dir / "shots" / "a.npz"));
  EXPECT_FALSE(fs::exists(t.dir / "trace_stacks"));
}

TEST(TemporaryStorage, EntryReleasedBetweenAttemptsIsRemovedOnTheNext) {
  TempStorage t;
  t.stick(1);
  EXPECT_TRUE(t.clean());
  EXPECT_EQ(t.log,
            (std::vector<std::string>{"Cleanup attempt 1/5 failed, retrying...",
                                      "Temporary NPZ storage cleaned up: " + t.dir.string()}));
  EXPECT_FALSE(fs::exists(t.dir));
}

}  // namespace
}  // namespace qv::npz_readback
