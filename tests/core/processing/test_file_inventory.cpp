// The file inventory: absence only from a complete listing, the retry
// back-off, the side file as a restart convenience, and the bounded shot-point
// read of a failed file.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/common/pyfmt.h"
#include "core/processing/fs_inventory.h"
#include "support/file_size_limit.h"
#include "support/gate.h"
#include "support/temp_dir.h"

namespace qv::fs_inventory {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Two hand-driven clocks: wall-clock seconds and a steady clock.
struct Clocks {
  std::shared_ptr<double> wall = std::make_shared<double>(1.7e9);
  std::shared_ptr<double> steady = std::make_shared<double>(100.0);
  InventoryClock clock() const {
    return InventoryClock{[w = wall] { return *w; }, [s = steady] { return *s; }};
  }
  void pass(double seconds) const {
    *wall += seconds;
    *steady += seconds;
  }
};

ScanResult listing(std::string_view status, std::vector<std::string> files) {
  return ScanResult{std::string(status), std::move(files), {}};
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(FileInventory, OnlyACompleteListingRemovesPaths) {
  FileInventory inv;
  EXPECT_EQ(inv.reconcile(listing(OK, {"/d/a.segd", "/d/b.segd", "/d/a.segd"})),
            (std::vector<std::string>{"/d/a.segd", "/d/b.segd"}));
  inv.mark_failed("/d/b.segd", STALL);
  inv.mark_ingested("/d/a.segd");

  // Unavailable or partial: new paths are taken, nothing is removed.
  EXPECT_TRUE(inv.reconcile(listing(UNAVAILABLE, {})).empty());
  EXPECT_EQ(inv.reconcile(listing(PARTIAL, {"/d/c.segd"})),
            (std::vector<std::string>{"/d/c.segd"}));
  EXPECT_EQ(inv.paths(), (std::vector<std::string>{"/d/a.segd", "/d/b.segd", "/d/c.segd"}));
  EXPECT_EQ(inv.state_of("/d/c.segd"), "seen");
  EXPECT_EQ(inv.failed_entries().size(), 1u);

  // Listed again: states stay and nothing is returned.
  EXPECT_TRUE(inv.reconcile(listing(OK, {"/d/a.segd", "/d/b.segd", "/d/c.segd"})).empty());
  EXPECT_EQ(inv.state_of("/d/a.segd"), "ingested");

  // A complete listing without the failed file drops it with its record.
  inv.reconcile(listing(OK, {"/d/a.segd", "/d/c.segd"}));
  EXPECT_EQ(inv.state_of("/d/b.segd"), std::nullopt);
  EXPECT_TRUE(inv.failed_entries().empty());
  // Back later: SEEN, at the end, with no history.
  EXPECT_EQ(inv.reconcile(listing(OK, {"/d/b.segd", "/d/a.segd", "/d/c.segd"})),
            (std::vector<std::string>{"/d/b.segd"}));
  EXPECT_EQ(inv.paths(), (std::vector<std::string>{"/d/a.segd", "/d/c.segd", "/d/b.segd"}));
  EXPECT_EQ(inv.state_of("/d/b.segd"), "seen");
  // A complete empty listing empties it.
  inv.reconcile(listing(OK, {}));
  EXPECT_EQ(inv.size(), 0u);
}

TEST(FileInventory, FailuresBackOffOneTwoFiveTenThirtySixty) {
  EXPECT_EQ(next_delay(-3), 1.0);
  EXPECT_EQ(next_delay(0), 1.0);
  EXPECT_EQ(next_delay(5), 60.0);
  EXPECT_EQ(next_delay(100), 60.0);

  FileInventory inv;
  const double now = 1000.0;
  std::vector<double> offsets;
  for (int i = 0; i < 7; ++i) {
    inv.mark_failed("/d/x.segd", STALL, std::nullopt, std::nullopt, now);
    offsets.push_back(inv.failed_entries().at(0).next_due - now);
  }
  EXPECT_EQ(offsets, (std::vector<double>{1, 2, 5, 10, 30, 60, 60}));
  EXPECT_EQ(inv.failed_entries().at(0).attempts, 7);

  // A path never seen before enters as FAILED with one attempt.
  inv.mark_failed("/d/new.segd", STALL, std::nullopt, std::nullopt, now);
  EXPECT_EQ(inv.state_of("/d/new.segd"), "failed");
  EXPECT_EQ(inv.failed_entries().at(1).attempts, 1);
  EXPECT_FALSE(inv.due("/d/new.segd", now + 0.999));
  EXPECT_TRUE(inv.due("/d/new.segd", now + 1.0));
  EXPECT_TRUE(inv.due("/d/never.segd", now));
}

TEST(FileInventory, AShotPointOnceReadSurvivesLaterFailures) {
  FileInventory inv;
  inv.mark_failed("/d/x.segd", STALL, 1234.0, "L001");
  inv.mark_failed("/d/x.segd", PERMANENT);
  const FailedEntry e = inv.failed_entries().at(0);
  EXPECT_EQ(e.verdict, "permanent");
  EXPECT_EQ(e.sp, 1234.0);
  EXPECT_EQ(e.line_name, "L001");
  EXPECT_EQ(e.path, "/d/x.segd");
}

TEST(FileInventory, ResetClearAndIngestChangeOnlyWhatTheySay) {
  Clocks c;
  FileInventory inv(c.clock());
  for (int i = 0; i < 6; ++i) inv.mark_failed("/d/x.segd", STALL, 7.0, "L1");
  EXPECT_FALSE(inv.due("/d/x.segd"));
  inv.reset_backoff("/d/x.segd");
  EXPECT_TRUE(inv.due("/d/x.segd"));
  FailedEntry e = inv.failed_entries().at(0);
  EXPECT_EQ(e.attempts, 0);
  EXPECT_EQ(e.next_due, 0.0);
  EXPECT_EQ(e.sp, 7.0);
  EXPECT_EQ(inv.state_of("/d/x.segd"), "failed");
  inv.mark_failed("/d/x.segd", STALL);
  EXPECT_EQ(inv.failed_entries().at(0).next_due - *c.wall, 1.0) << "back to the first delay";

  inv.clear_failure("/d/x.segd");
  EXPECT_EQ(inv.state_of("/d/x.segd"), "seen");
  EXPECT_TRUE(inv.failed_entries().empty());

  inv.mark_ingested("/d/y.segd");
  inv.clear_failure("/d/y.segd");
  inv.reset_backoff("/d/y.segd");
  EXPECT_EQ(inv.state_of("/d/y.segd"), "ingested");

  inv.mark_failed("/d/z.segd", STALL);
  inv.mark_ingested("/d/z.segd");
  EXPECT_TRUE(inv.due("/d/z.segd"));
  EXPECT_TRUE(inv.failed_entries().empty());
  EXPECT_EQ(inv.not_ingested(), (std::vector<std::string>{"/d/x.segd"}));
}

TEST(FileInventory, RetriesInASessionFollowTheSteadyClockNotTheShipsClock) {
  Clocks c;
  FileInventory inv(c.clock());
  inv.mark_failed("/d/x.segd", STALL);
  // The ship's clock is set back an hour: the retry still comes after 1 s.
  *c.wall -= 3600.0;
  *c.steady += 1.0;
  EXPECT_TRUE(inv.due("/d/x.segd"));
  // Set forward a day: no retry before its time either.
  inv.mark_failed("/d/x.segd", STALL);
  *c.wall += 86400.0;
  EXPECT_FALSE(inv.due("/d/x.segd"));
  *c.steady += 2.0;
  EXPECT_TRUE(inv.due("/d/x.segd"));
}

TEST(SideFile, RoundTripKeepsPathsStatesRecordsAndOrder) {
  TempDir dir;
  Clocks c;
  FileInventory inv(c.clock());
  inv.reconcile(listing(OK, {"/d/b.segd", "/d/Stationsnähe_ü.segd", "/d/a.segd"}));
  inv.mark_ingested("/d/a.segd");
  inv.mark_failed("/d/Stationsnähe_ü.segd", STALL, 1234.0, "Línea 7");
  inv.mark_failed("/d/b.segd", PERMANENT);
  ASSERT_TRUE(inv.save(dir.path().string()));

  const std::string text = read_text(dir / ".segd_inventory.json");
  const double due1 = *c.wall + 1.0;
  std::ostringstream expected;
  expected << "{\"version\": 1, \"states\": {\"/d/b.segd\": \"failed\", "
              "\"/d/Stationsn\\u00e4he_\\u00fc.segd\": \"failed\", \"/d/a.segd\": \"ingested\"}, "
              "\"failed\": {\"/d/Stationsn\\u00e4he_\\u00fc.segd\": {\"verdict\": \"stall\", "
              "\"attempts\": 1, \"next_due\": "
           << pyfmt::repr_float(due1)
           << ", \"sp\": 1234.0, \"line_name\": \"L\\u00ednea 7\"}, \"/d/b.segd\": {\"verdict\": "
              "\"permanent\", \"attempts\": 1, \"next_due\": "
           << pyfmt::repr_float(due1) << ", \"sp\": null, \"line_name\": null}}}";
  EXPECT_EQ(text, expected.str());

  const auto back = FileInventory::load(dir.path().string(), c.clock());
  EXPECT_EQ(back->paths(), inv.paths());
  for (const auto& p : inv.paths()) EXPECT_EQ(back->state_of(p), inv.state_of(p)) << p;
  EXPECT_EQ(back->failed_entries(), inv.failed_entries());
}

TEST(SideFile, DamagedOrForeignSideFilesReadAsEmpty) {
  TempDir dir;
  const auto side = dir / ".segd_inventory.json";
  EXPECT_EQ(FileInventory::load(dir.path().string())->size(), 0u) << "no side file";
  FileInventory inv;
  inv.reconcile(listing(OK, {"/d/a.segd"}));
  ASSERT_TRUE(inv.save(dir.path().string()));
  const std::string good = read_text(side);
  for (const std::string& text :
       {good.substr(0, good.size() / 2),
        std::string("{\"version\": 2, \"states\": {\"/d/a.segd\": \"seen\"}}"),
        std::string("{\"states\": {\"/d/a.segd\": \"seen\"}}"), std::string("[1, 2]"),
        std::string("{\"version\": 1, \"states\": [\"/d/a.segd\"]}"), std::string("\xff\xfe")}) {
    std::ofstream(side, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(FileInventory::load(dir.path().string())->size(), 0u) << text;
  }
  // A record that lacks a field is dropped; the rest of the file stays usable.
  std::ofstream(side, std::ios::trunc)
      << "{\"version\": 1, \"states\": {\"/d/a.segd\": \"failed\", \"/d/b.segd\": \"seen\"}, "
         "\"failed\": {\"/d/a.segd\": {\"verdict\": \"stall\", \"attempts\": 2}}}";
  const auto partial = FileInventory::load(dir.path().string());
  EXPECT_EQ(partial->paths(), (std::vector<std::string>{"/d/a.segd", "/d/b.segd"}));
  EXPECT_TRUE(partial->failed_entries().empty());
  EXPECT_EQ(partial->state_of("/d/a.segd"), "seen");
}

TEST(SideFile, ACarriedRetryTimeNeverHoldsAFileBackLongerThanTheLongestDelay) {
  TempDir dir;
  Clocks c;
  FileInventory inv(c.clock());
  inv.mark_failed("/d/x.segd", STALL, std::nullopt, std::nullopt, *c.wall + 86400.0);
  ASSERT_TRUE(inv.save(dir.path().string()));
  const auto back = FileInventory::load(dir.path().string(), c.clock());
  EXPECT_FALSE(back->due("/d/x.segd"));
  *c.steady += 60.0;
  EXPECT_TRUE(back->due("/d/x.segd"));
}

TEST(SideFile, AFailedSaveLeavesTheEarlierSideFileWhole) {
  TempDir dir;
  FileInventory inv;
  EXPECT_FALSE(inv.save((dir / "missing").string()));
  EXPECT_FALSE(fs::exists(dir / "missing"));

  inv.reconcile(listing(OK, {"/d/a.segd"}));
  ASSERT_TRUE(inv.save(dir.path().string()));
  const std::string before = read_text(dir / ".segd_inventory.json");
  std::vector<std::string> many;
  for (int i = 0; i < 2000; ++i) many.push_back("/d/shot_" + std::to_string(i) + ".segd");
  inv.reconcile(listing(PARTIAL, many));
  {
    testsupport::FileSizeLimit full_disk(4096);
    EXPECT_FALSE(inv.save(dir.path().string()));
  }
  EXPECT_EQ(read_text(dir / ".segd_inventory.json"), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
  // Saving again over it replaces it whole.
  ASSERT_TRUE(inv.save(dir.path().string()));
  EXPECT_EQ(FileInventory::load(dir.path().string())->size(), 2001u);
}

TEST(ShotPointRead, AnswersFromTheFirstBytesOrNotAtAll) {
  TempDir dir;
  const auto file = (dir / "a.segd").string();
  std::ofstream(file) << "L001 1234";
  using Pair = std::pair<std::string, double>;
  const std::function<std::optional<Pair>(segd_io::RandomAccessFile&)> parse =
      [](segd_io::RandomAccessFile& fh) -> std::optional<Pair> {
    const auto bytes = fh.read_vector(0, 9);
    const std::string text(bytes.begin(), bytes.end());
    return Pair{text.substr(0, 4), std::stod(text.substr(5))};
  };
  EXPECT_EQ(read_sp_only(file, parse), (Pair{"L001", 1234.0}));
  EXPECT_EQ(read_sp_only((dir / "gone.segd").string(), parse), std::nullopt);
  const std::function<std::optional<Pair>(segd_io::RandomAccessFile&)> throws =
      [](segd_io::RandomAccessFile&) -> std::optional<Pair> { throw std::runtime_error("bad"); };
  EXPECT_EQ(read_sp_only(file, throws), std::nullopt);
  const std::function<std::optional<Pair>(segd_io::RandomAccessFile&)> none =
      [](segd_io::RandomAccessFile&) -> std::optional<Pair> { return std::nullopt; };
  EXPECT_EQ(read_sp_only(file, none), std::nullopt);

  auto gate = testsupport::Gate::make();
  const segd_io::FileOpener hung = [gate](const std::string& p) {
    gate->wait();
    return segd_io::system_opener()(p);
  };
  EXPECT_EQ(read_sp_only(file, parse, 0.05, hung), std::nullopt);
  gate->open();
}

}  // namespace
}  // namespace qv::fs_inventory
