// Loading and saving the channel sets, the active set and the source
// configuration, with and without an open project database.
#include <fstream>
#include <sstream>

#include "core/db/settings_store.h"
#include "db_test_util.h"

namespace qv::settings_store {
namespace {

using dbtest::fast_options;
using dbtest::Lines;

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  SettingsStoreTest() { set_settings_file(legacy_); }
  ~SettingsStoreTest() override {
    set_project_db(nullptr);
    set_settings_file(SETTINGS_FILE);
  }

  std::shared_ptr<ProjectDatabase> open_project() {
    auto db =
        std::make_shared<ProjectDatabase>((dir_ / "proj" / "p.db").string(), fast_options(lines_));
    set_project_db(db);
    return db;
  }

  // Runs `fn` and returns what it printed on standard output.
  template <class F>
  std::string printed(F&& fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
  }

  testsupport::TempDir dir_;
  std::filesystem::path legacy_ = dir_ / "monitor_settings.json";
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  const channel_sets::ProjectSettings defaults_ = channel_sets::default_settings();
};

void expect_defaults(const channel_sets::ProjectSettings& s) {
  EXPECT_EQ(s.channel_sets, channel_sets::default_channel_sets());
  EXPECT_EQ(s.active_set, Json(4));
  EXPECT_EQ(s.source_config, source_config::default_source_config());
}

TEST_F(SettingsStoreTest, FreshProjectWithoutLegacyFileLoadsTheDefaults) {
  open_project();
  channel_sets::ProjectSettings s;
  EXPECT_EQ(printed([&] { s = load_settings(); }), "");
  expect_defaults(s);
  EXPECT_EQ(s.source_config.sources.size(), 3u);
}

TEST_F(SettingsStoreTest, LegacyFileIsTakenOverByAProjectWithoutChannelSets) {
  std::ofstream(legacy_)
      << R"({"channel_sets": {"1": {"channels": 12, "record_ms": 100.0, "dt_ms": 1.0}},
      "active_set": 1, "source_config": {"sources": {"7": {"subarrays": "1", "channels": "3"}}}})";
  auto db = open_project();
  const auto s = load_settings();
  EXPECT_EQ(s.channel_sets, (ChannelSets{{1, {12, 100.0, 1.0}}}));
  EXPECT_EQ(s.active_set, Json(1));
  ASSERT_NE(s.source_config.sources.find(7), nullptr);
  EXPECT_EQ(db->get_setting("active_set"), Json(1));

  // Once the project has channel sets of its own, the file is ignored.
  std::ofstream(legacy_) << R"({"active_set": 3})";
  EXPECT_EQ(load_settings().active_set, Json(1));
}

TEST_F(SettingsStoreTest, EmptyStoredValuesFallBackOneByOne) {
  auto db = open_project();
  db->set_setting("channel_sets", Json::object());
  db->set_setting("active_set", 2);
  db->set_setting("source_config", pyjson::loads(R"({"sources": {}})"));
  const auto s = load_settings();
  EXPECT_EQ(s.channel_sets, channel_sets::default_channel_sets());
  EXPECT_EQ(s.active_set, Json(2));
  EXPECT_EQ(s.source_config, source_config::default_source_config());
}

TEST_F(SettingsStoreTest, BadStoredValueMakesTheWholeLoadFallBackWithOneLine) {
  struct Case {
    const char* key;
    Json value;
  };
  const std::vector<Case> cases = {
      {"channel_sets", pyjson::loads(R"({"x": {"channels": 1}})")},
      {"channel_sets", Json::array({1})},
      {"source_config", Json::array({1})},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    auto db = std::make_shared<ProjectDatabase>((dir / "p.db").string(), fast_options(lines_));
    set_project_db(db);
    db->set_setting("active_set", 2);
    db->set_setting(c.key, c.value);
    channel_sets::ProjectSettings s;
    const std::string out = printed([&] { s = load_settings(); });
    EXPECT_EQ(out.rfind("Error loading settings from project DB: ", 0), 0u) << c.value;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    expect_defaults(s);
  }
}

TEST_F(SettingsStoreTest, WithoutAProjectTheLegacyFileIsReadOrTheDefaultsSilently) {
  expect_defaults(load_settings());  // no file
  std::ofstream(legacy_) << R"({"active_set": 2})";
  const auto only_active = load_settings();
  EXPECT_EQ(only_active.active_set, Json(2));
  EXPECT_EQ(only_active.channel_sets, channel_sets::default_channel_sets());
  for (const char* bad :
       {"{broken", "[1, 2]", R"({"channel_sets": {"x": {}}})", R"({"source_config": 5})"}) {
    std::ofstream(legacy_) << bad;
    channel_sets::ProjectSettings s;
    EXPECT_EQ(printed([&] { s = load_settings(); }), "") << bad;
    expect_defaults(s);
  }
}

TEST_F(SettingsStoreTest, SavingWithAProjectLeavesTheLegacyFileAlone) {
  std::ofstream(legacy_) << "untouched";
  auto db = open_project();
  const Json flat = pyjson::loads(R"({"sources": {"2": {"subarrays": "1-2", "channels": "5-6"}}})");
  save_settings(ChannelSets{{3, {1, 512.0, 0.1}}}, 3, flat);
  EXPECT_EQ(read_text(legacy_), "untouched");
  ASSERT_TRUE(db->flush());
  EXPECT_EQ(dbtest::stored_setting(db->db_path(), "active_set"), "3");
  EXPECT_EQ(dbtest::stored_setting(db->db_path(), "channel_sets"),
            R"({"3": {"channels": 1, "record_ms": 512.0, "dt_ms": 0.1}})");
  // Saved in canonical form, and read back the same.
  const auto s = load_settings();
  EXPECT_EQ(s.channel_sets, (ChannelSets{{3, {1, 512.0, 0.1}}}));
  EXPECT_EQ(s.active_set, Json(3));
  EXPECT_EQ(s.source_config, source_config::normalize_source_config(flat));
  EXPECT_EQ(db->get_setting("source_config"), source_config::to_json(s.source_config));
}

TEST_F(SettingsStoreTest, SavingWithoutAProjectRewritesTheLegacyFile) {
  save_settings(ChannelSets{{2, {90, 512.0, 0.1}}}, 2, source_config::default_source_config_json());
  const std::string text = read_text(legacy_);
  EXPECT_EQ(text.rfind("{\n  \"channel_sets\": {\n    \"2\": {\n      \"channels\": 90,\n      "
                       "\"record_ms\": 512.0,\n",
                       0),
            0u)
      << text;
  const Json doc = pyjson::loads(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"channel_sets", "active_set", "source_config"}));
  const auto s = load_settings();
  EXPECT_EQ(s.channel_sets, (ChannelSets{{2, {90, 512.0, 0.1}}}));
  EXPECT_EQ(s.active_set, Json(2));
  EXPECT_EQ(s.source_config, source_config::default_source_config());
}

TEST_F(SettingsStoreTest, RejectedConfigurationReachesTheCallerAndNothingIsStored) {
  auto db = open_project();
  EXPECT_THROW(save_settings(ChannelSets{{1, {1, 1.0, 1.0}}}, 1, Json::array({1})),
               std::invalid_argument);
  EXPECT_EQ(db->get_setting("active_set"), Json());
  EXPECT_FALSE(std::filesystem::exists(legacy_));
}

TEST_F(SettingsStoreTest, UnwritableLegacyFileIsReportedOnly) {
  set_settings_file(dir_ / "no-folder" / "monitor_settings.json");
  const std::string out = printed([&] { save_settings(ChannelSets{}, 4, Json()); });
  EXPECT_EQ(out.rfind("Error saving settings: ", 0), 0u) << out;
}

}  // namespace
}  // namespace qv::settings_store
