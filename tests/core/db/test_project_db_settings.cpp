// The settings cache, the copy of another project's settings, the take-over
// of the legacy file, and the line status marks.
#include <cmath>
#include <fstream>

#include "db_test_util.h"

namespace qv {
namespace {

using dbtest::fast_options;
using dbtest::Lines;

class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() : db_(std::make_unique<ProjectDatabase>(path_, fast_options(lines_))) {}

  void reopen() {
    db_.reset();
    db_ = std::make_unique<ProjectDatabase>(path_, fast_options(lines_));
  }
  void put_raw(const std::string& path, const std::string& key, const std::string& text) {
    SQLite::Database raw(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, dbtest::BUSY_MS);
    SQLite::Statement w(raw, project_db::SETTINGS_UPSERT_SQL);
    w.bind(1, key);
    w.bind(2, text);
    w.bind(3, "2026-01-01T00:00:00");
    w.exec();
  }

  testsupport::TempDir dir_;
  std::string path_ = (dir_ / "project.db").string();
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  std::unique_ptr<ProjectDatabase> db_;
};

TEST_F(SettingsTest, DefaultIsNeverCached) {
  EXPECT_EQ(db_->get_setting("absent"), Json());
  EXPECT_EQ(db_->get_setting("absent", 5), Json(5));
  EXPECT_FALSE(db_->all_settings().contains("absent"));
}

TEST_F(SettingsTest, WriteIsVisibleAtOnceAndStoredByTheWriter) {
  // The writer is kept from committing by a held lock: the value is there all the same.
  dbtest::OtherConnection other(path_);
  other.lock_writes();
  db_->set_setting("sp_increment", 2.5);
  EXPECT_EQ(db_->get_setting("sp_increment"), Json(2.5));
  EXPECT_EQ(db_->all_settings()["sp_increment"], Json(2.5));
  other.release();
  ASSERT_TRUE(db_->flush());
  EXPECT_EQ(dbtest::stored_setting(path_, "sp_increment"), "2.5");
}

TEST_F(SettingsTest, ValuesSurviveTheRoundTripThroughTheFile) {
  const double inf = std::numeric_limits<double>::infinity();
  Json value = Json::object();
  value["nan"] = std::nan("");
  value["inf"] = inf;
  value["neg"] = -inf;
  value["sets"] = Json{{"1", {{"channels", 78}}}, {"2", {{"channels", 90}}}};
  value["text"] = "Åland ✓";
  value["null"] = nullptr;
  db_->set_setting("mixed", value);
  db_->set_setting("explicit_null", Json());
  ASSERT_TRUE(db_->flush());
  EXPECT_EQ(
      dbtest::stored_setting(path_, "mixed"),
      R"({"nan": NaN, "inf": Infinity, "neg": -Infinity, "sets": {"1": {"channels": 78}, "2": {"channels": 90}}, )"
      R"("text": "\u00c5land \u2713", "null": null})");
  reopen();
  const Json back = db_->get_setting("mixed");
  EXPECT_TRUE(std::isnan(back["nan"].get<double>()));
  EXPECT_EQ(back["inf"].get<double>(), inf);
  EXPECT_EQ(back["neg"].get<double>(), -inf);
  EXPECT_EQ(back["sets"]["2"]["channels"], 90);
  EXPECT_EQ(back["text"], "Åland ✓");
  // A stored null is a value, not a missing key.
  EXPECT_EQ(db_->get_setting("explicit_null", 7), Json());
}

TEST_F(SettingsTest, UnreadableStoredTextGivesTheDefaultEveryTime) {
  put_raw(path_, "broken", "{not json");
  EXPECT_EQ(db_->get_setting("broken", 3), Json(3));
  EXPECT_EQ(db_->get_setting("broken", 4), Json(4));
  EXPECT_EQ(db_->all_settings()["broken"], Json("{not json"));
  // Once written, the cache answers.
  db_->set_setting("broken", 1);
  EXPECT_EQ(db_->get_setting("broken", 4), Json(1));
}

TEST_F(SettingsTest, ImportCopiesAllButLineScopedKeysAsStoredText) {
  const std::string other = (dir_ / "other" / "project.db").string();
  { ProjectDatabase make(other, fast_options(lines_)); }
  put_raw(other, "line_status", R"({"L9": {"status": "NTBP"}})");
  put_raw(other, "preplot", R"({"file": "x.sps"})");
  put_raw(other, "sp_increment", "2");
  put_raw(other, "odd", "not json at all");
  db_->set_setting("preplot", "mine");
  db_->set_setting("sp_increment", 1);  // cached before the import
  db_->set_setting("only_here", true);
  ASSERT_TRUE(db_->flush());

  // history_version, sp_increment, odd: the line-scoped keys are not copied.
  EXPECT_EQ(db_->import_settings_from(other), 3);
  EXPECT_EQ(db_->get_setting("sp_increment"), Json(2));
  EXPECT_EQ(db_->get_setting("preplot"), Json("mine"));
  EXPECT_EQ(db_->get_setting("line_status", "none"), Json("none"));
  EXPECT_EQ(db_->get_setting("only_here"), Json(true));
  EXPECT_EQ(db_->get_setting("odd"), Json("not json at all"));
  EXPECT_EQ(dbtest::stored_setting(path_, "odd"), "not json at all");
  reopen();
  EXPECT_EQ(db_->get_setting("odd", "default"), Json("default"));
}

TEST_F(SettingsTest, ImportFailsBeforeWritingAndNeverCreatesAFile) {
  const auto mistyped = dir_ / "no-such-folder" / "projet.db";
  EXPECT_THROW(db_->import_settings_from(mistyped.string()), SQLite::Exception);
  EXPECT_FALSE(std::filesystem::exists(mistyped));
  EXPECT_FALSE(std::filesystem::exists(mistyped.parent_path()));

  const std::string bare = (dir_ / "bare.db").string();
  {
    SQLite::Database raw(bare, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, dbtest::BUSY_MS);
    raw.exec("CREATE TABLE other (x)");
  }
  const long long before = dbtest::count_rows(path_, "settings");
  EXPECT_THROW(db_->import_settings_from(bare), SQLite::Exception);
  ASSERT_TRUE(db_->flush());
  EXPECT_EQ(dbtest::count_rows(path_, "settings"), before);
}

TEST_F(SettingsTest, LegacyFileIsTakenOverOnlyWhileTheProjectHasNoChannelSets) {
  const auto legacy = dir_ / "monitor_settings.json";
  EXPECT_FALSE(db_->migrate_json_settings(legacy.string()));  // no file

  std::ofstream(legacy) << R"({"active_set": 2, "other": 5})";
  EXPECT_TRUE(db_->migrate_json_settings(legacy.string()));
  EXPECT_EQ(db_->get_setting("active_set"), Json(2));
  EXPECT_EQ(db_->get_setting("other"), Json());
  db_->set_setting("active_set", 3);
  EXPECT_TRUE(
      db_->migrate_json_settings(legacy.string()));  // still no channel sets: taken over again
  EXPECT_EQ(db_->get_setting("active_set"), Json(2));

  std::ofstream(legacy) << "{broken";
  EXPECT_FALSE(db_->migrate_json_settings(legacy.string()));

  db_->set_setting("channel_sets", Json{{"4", {{"channels", 90}}}});
  std::ofstream(legacy) << R"({"active_set": 5})";
  EXPECT_FALSE(db_->migrate_json_settings(legacy.string()));
  EXPECT_EQ(db_->get_setting("active_set"), Json(2));
  std::filesystem::remove(legacy);
  EXPECT_FALSE(db_->migrate_json_settings(legacy.string()));
}

TEST_F(SettingsTest, LineStatusMarksAreNormalisedAndChangedOnlyWhenDifferent) {
  EXPECT_FALSE(db_->set_line_status(std::nullopt, true, "x"));
  EXPECT_FALSE(db_->set_line_status("", true, "x"));
  EXPECT_TRUE(db_->line_statuses().empty());

  EXPECT_TRUE(db_->set_line_status("L1", true, "  gun 3\nleaking   badly "));
  const Json first = db_->line_statuses()["L1"];
  EXPECT_EQ(first["status"], "NTBP");
  EXPECT_EQ(first["reason"], "gun 3 leaking badly");
  const std::string stamp = first["set_utc"];
  EXPECT_TRUE(stamp.size() == 19 || stamp.size() == 26) << stamp;

  // Same reason after cleaning: nothing changes, the stamp stays.
  EXPECT_FALSE(db_->set_line_status("L1", true, "gun 3 leaking badly"));
  EXPECT_EQ(db_->line_statuses()["L1"]["set_utc"], stamp);
  EXPECT_TRUE(db_->set_line_status("L1", true, std::string(200, 'r')));
  EXPECT_EQ(db_->line_statuses()["L1"]["reason"], std::string(120, 'r'));

  EXPECT_FALSE(db_->set_line_status("L2", false));
  EXPECT_TRUE(db_->set_line_status("L1", false));
  EXPECT_TRUE(db_->line_statuses().empty());
  ASSERT_TRUE(db_->flush());
  EXPECT_EQ(dbtest::stored_setting(path_, "line_status"), "{}");
}

TEST_F(SettingsTest, StoredMarksAreTrustedOnlyWhenWellFormed) {
  db_->set_setting("line_status", pyjson::loads(R"({
      "A": {"status": "NTBP", "reason": null, "set_utc": 0},
      "B": {"status": "ntbp", "reason": "x"},
      "C": "NTBP",
      "D": {"status": "NTBP", "reason": "a\tb", "set_utc": "2026-01-01T00:00:00", "extra": 1}})"));
  Json marks = db_->line_statuses();
  EXPECT_EQ(marks, pyjson::loads(R"({"A": {"status": "NTBP", "reason": "", "set_utc": ""},
      "D": {"status": "NTBP", "reason": "a b", "set_utc": "2026-01-01T00:00:00"}})"));
  marks["A"]["reason"] = "changed";  // the copy is the caller's
  EXPECT_EQ(db_->line_statuses()["A"]["reason"], "");
  // Any change stores the normalised map: the malformed entries are gone.
  EXPECT_TRUE(db_->set_line_status("E", true));
  const Json stored = db_->get_setting("line_status");
  std::vector<std::string> keys;
  for (const auto& [k, v] : stored.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "D", "E"}));

  db_->set_setting("line_status", Json::array({1, 2}));
  EXPECT_TRUE(db_->line_statuses().empty());
  EXPECT_TRUE(db_->set_line_status("F", true, "r"));
  EXPECT_EQ(db_->get_setting("line_status").size(), 1u);
}

// Manage Lines deletes on a thread of its own while the GUI thread marks
// lines: each change of the whole map must build on the one before.
TEST_F(SettingsTest, ConcurrentLineStatusChangesAreNeverLost) {
  constexpr int ROUNDS = 1000;
  std::atomic<int> lost{0};
  auto change_own_line = [&](const std::string& line) {
    for (int k = 0; k < ROUNDS; ++k) {
      const std::string reason = line + " round " + std::to_string(k);
      if (!db_->set_line_status(line, true, reason)) ++lost;
      const Json marks = db_->line_statuses();
      if (!marks.contains(line) || marks[line]["reason"] != reason) ++lost;
    }
  };
  std::thread gui(change_own_line, "GUI");
  std::thread worker(change_own_line, "WORKER");
  gui.join();
  worker.join();
  EXPECT_EQ(lost.load(), 0);
  const Json marks = db_->line_statuses();
  EXPECT_EQ(marks["GUI"]["reason"], "GUI round " + std::to_string(ROUNDS - 1));
  EXPECT_EQ(marks["WORKER"]["reason"], "WORKER round " + std::to_string(ROUNDS - 1));
  ASSERT_TRUE(db_->flush());
  reopen();
  EXPECT_EQ(db_->line_statuses(), marks);
}

}  // namespace
}  // namespace qv
