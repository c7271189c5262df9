// Start's bounded look at the drive: the prescan's shot points in the
// worker's order and the increment it suggests, and a drive that never
// answers giving "not there" / no shot points after the bound instead of a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>

#include "core/app/monitoring_texts.h"
#include "core/session/start_probe.h"
#include "support/processing_line.h"
#include "support/temp_dir.h"

namespace qv::monitoring {
namespace {

namespace fs = std::filesystem;

void write_shot(const fs::path& path, long long sp) {
  testsupport::build_segd(testsupport::segd_spec(testsupport::shot_at(sp))).write(path.string());
}

// A drive that answers nothing until the test lets it go (the probe pool's
// threads are shared, so every test releases what it held).
struct HungDrive {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  ~HungDrive() { release.set_value(); }
  StartDrive drive(double timeout_s) {
    StartDrive d = StartDrive::system();
    auto g = gate;
    d.is_folder = [g](const std::string&) {
      g.wait();
      return true;
    };
    d.is_file = d.is_folder;
    d.listing.open = [g](const std::string& folder) {
      g.wait();
      return fs_inventory::system_listing_ops().open(folder);
    };
    d.timeout_s = timeout_s;
    return d;
  }
};

TEST(StartProbe, PrescanReadsTheFirstShotsInTheWorkersOrder) {
  testsupport::TempDir dir("qv-prescan");
  // Natural order f2 < f10 (text order would put f10 first); the repeat is
  // left out of the transitions; the hidden file and the sub-folder are not
  // read; an unreadable file adds nothing.
  write_shot(dir / "f1.segd", 1001);
  write_shot(dir / "f2.SEGD", 1003);
  write_shot(dir / "f10.segd", 1005);
  write_shot(dir / "f11.segd", 1005);
  write_shot(dir / "f12.Segd", 1007);
  write_shot(dir / ".f0.segd", 9999);
  { std::ofstream(dir / "f13.segd") << "not a shot"; }
  fs::create_directory(dir / "sub");
  write_shot(dir / "sub" / "f3.segd", 5000);

  const StartDrive drive = StartDrive::system();
  const std::string folder = dir.path().string();
  EXPECT_EQ(prescan_sp_sequence(drive, folder, true),
            (std::vector<double>{1001, 1003, 1005, 1005, 1007}));
  EXPECT_EQ(prescan_sp_sequence(drive, folder, false),
            (std::vector<double>{1007, 1005, 1005, 1003, 1001}));
  EXPECT_EQ(prescan_sp_sequence(drive, folder, true, 2), (std::vector<double>{1001, 1003}));

  const SpIncrementQuestion q = sp_increment_question(prescan_sp_sequence(drive, folder, true));
  EXPECT_EQ(q.initial, 2.0);
  EXPECT_EQ(q.label.find("not enough data"), std::string::npos);

  EXPECT_TRUE(probe_is_folder(drive, folder));
  EXPECT_FALSE(probe_is_folder(drive, (dir / "f1.segd").string()));
  EXPECT_TRUE(probe_is_file(drive, (dir / "f1.segd").string()));
  EXPECT_FALSE(probe_is_file(drive, folder));
  EXPECT_FALSE(probe_is_file(drive, ""));
}

TEST(StartProbe, TooFewShotsOfferOneWithTheNote) {
  testsupport::TempDir dir("qv-prescan");
  write_shot(dir / "a1.segd", 2001);
  const auto sps = prescan_sp_sequence(StartDrive::system(), dir.path().string(), true);
  EXPECT_EQ(sps, (std::vector<double>{2001}));
  const SpIncrementQuestion q = sp_increment_question(sps);
  EXPECT_EQ(q.initial, 1.0);
  EXPECT_NE(q.label.find(" (not enough data yet - defaulting to 1)"), std::string::npos);
  EXPECT_TRUE(prescan_sp_sequence(StartDrive::system(), (dir / "missing").string(), true).empty());
}

TEST(StartProbe, AHungDriveAnswersNotThereAfterTheBound) {
  testsupport::TempDir dir("qv-prescan");
  write_shot(dir / "a1.segd", 2001);
  write_shot(dir / "a2.segd", 2003);
  HungDrive hung;
  const StartDrive drive = hung.drive(0.2);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe_is_folder(drive, dir.path().string()));
  EXPECT_FALSE(probe_is_file(drive, (dir / "a1.segd").string()));
  EXPECT_TRUE(prescan_sp_sequence(drive, dir.path().string(), true).empty());
  // Three bounded waits, none of them open-ended.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 3.0);
}

TEST(StartProbe, AFileThatHangsMidPrescanEndsItWithWhatWasRead) {
  testsupport::TempDir dir("qv-prescan");
  write_shot(dir / "a1.segd", 2001);
  write_shot(dir / "a2.segd", 2003);
  write_shot(dir / "a3.segd", 2005);
  HungDrive hung;
  StartDrive drive = StartDrive::system();
  drive.timeout_s = 0.3;
  auto gate = hung.gate;
  drive.opener = [gate](const std::string& path) {
    if (path.ends_with("a2.segd")) gate.wait();
    return segd_io::system_opener()(path);
  };
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(prescan_sp_sequence(drive, dir.path().string(), true), (std::vector<double>{2001}));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 3.0);
}

}  // namespace
}  // namespace qv::monitoring
