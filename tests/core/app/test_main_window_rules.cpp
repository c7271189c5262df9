// The main window's plain rules: the per-project UI state record, the views
// of the source configuration, and the project-switch, tool-window and
// shot-management texts and decisions.
#include <gtest/gtest.h>

#include "core/app/project_switch.h"
#include "core/app/source_views.h"
#include "core/app/ui_state.h"

namespace qv {
namespace {

// ---- UI state ----

TEST(UiStateRecord, WrittenInOrderTrimmedAndWithoutLegacyKey) {
  ui_state::UiFields f;
  f.segd_folder = "  /data/segd line 7 \t";
  f.reference_asc = "/refs/a.npz";
  f.reference_desc = "";
  f.ac_start = 10.5;
  f.ac_end = 200.0;
  f.sort_ascending = false;
  EXPECT_EQ(ui_state::ui_state_record(f).dump(),
            R"({"segd_folder":"/data/segd line 7","reference_npz_asc":"/refs/a.npz",)"
            R"("reference_npz_desc":"","ac_start":10.5,"ac_end":200.0,"sort_ascending":false})");
}

TEST(UiStateRestore, WhatEachStoredRecordSets) {
  using ui_state::restore_plan;
  const auto empty = restore_plan(Json());
  EXPECT_TRUE(empty.references);  // both references cleared
  EXPECT_FALSE(empty.segd_folder);
  EXPECT_FALSE(empty.ac_start);
  EXPECT_FALSE(empty.sort_ascending);
  EXPECT_FALSE(empty.error);
  EXPECT_EQ(restore_plan(Json("")).record, Json::object());

  const auto full = restore_plan(
      Json::parse(R"({"segd_folder":"/d","reference_npz":"/r.npz","ac_start":"12.5","ac_end":300,)"
                  R"("sort_ascending":false})"));
  EXPECT_EQ(full.segd_folder, "/d");
  EXPECT_EQ(full.record["reference_npz"], "/r.npz");  // the legacy key reaches the slot rule
  EXPECT_EQ(full.ac_start, 12.5);                     // a text holding a number converts
  EXPECT_EQ(full.ac_end, 300.0);
  EXPECT_EQ(full.sort_ascending, false);
  EXPECT_FALSE(full.error);

  // An empty folder keeps what the field shows.
  EXPECT_FALSE(restore_plan(Json::parse(R"({"segd_folder":""})")).segd_folder);
}

TEST(UiStateRestore, AValueOfTheWrongKindStopsTheRestWithOneLogLine) {
  struct Case {
    const char* stored;
    bool folder, refs, start, end;
    std::string error;
  } cases[] = {
      {R"({"segd_folder":"/d","ac_start":"abc","ac_end":5,"sort_ascending":true})", true, true,
       false, false, "Could not restore UI state: could not convert string to float: 'abc'"},
      {R"({"ac_start":1,"ac_end":[1]})", false, true, true, false,
       "Could not restore UI state: float() argument must be a string or a real number, not "
       "'list'"},
      {R"([1,2])", false, false, false, false,
       "Could not restore UI state: 'list' object has no attribute 'get'"},
  };
  for (const auto& c : cases) {
    const auto r = ui_state::restore_plan(Json::parse(c.stored));
    EXPECT_EQ(r.segd_folder.has_value(), c.folder) << c.stored;
    EXPECT_EQ(r.references, c.refs) << c.stored;
    EXPECT_EQ(r.ac_start.has_value(), c.start) << c.stored;
    EXPECT_EQ(r.ac_end.has_value(), c.end) << c.stored;
    EXPECT_FALSE(r.sort_ascending) << c.stored;  // later fields keep their old values
    EXPECT_EQ(r.error, c.error) << c.stored;
  }
}

// ---- source views ----

Json design(int sources, int subarrays, int guns, bool gun_active = true, bool sub_active = true) {
  Json cfg = Json::object();
  Json srcs = Json::object();
  long long gun = 1;
  for (int s = 1; s <= sources; ++s) {
    Json subs = Json::object();
    for (int a = 1; a <= subarrays; ++a) {
      Json gmap = Json::object();
      for (int g = 0; g < guns; ++g)
        gmap[std::to_string(gun++)] = {{"active", gun_active}, {"nfh_channels", Json::array()}};
      subs[std::to_string(a)] = {{"active", sub_active}, {"guns", gmap}};
    }
    srcs[std::to_string(s)] = {{"subarrays", subs}};
  }
  cfg["sources"] = srcs;
  return cfg;
}

TEST(SourceViews, ActiveGunsMasksAndCounts) {
  const Json cfg = design(2, 3, 4);
  const auto counts = source_views::config_counts(source_config::normalize_source_config(cfg));
  EXPECT_EQ(counts, (source_views::ConfigCounts{2, 24}));
  EXPECT_EQ(source_views::design_applied_log(counts),
            "Applied source configuration from Array Designer: 2 source(s), 24 gun(s).");
  EXPECT_EQ(source_views::design_applied_text(counts),
            "Source configuration updated: 2 source(s), 24 gun(s).\nReview or fine-tune active "
            "flags and NFH channels in General Settings -> Source Configuration.");
  EXPECT_EQ(source_views::active_gun_numbers(cfg)->size(), 24u);
  // Two sources with the same three sub-arrays share one full mask, named
  // after the later source.
  EXPECT_EQ(source_views::source_masks(cfg), (nav_mask::SourceMasks{{2, 0b111}}));
}

TEST(SourceViews, ActiveGunRules) {
  // Every gun off: an empty set, not "no filtering".
  EXPECT_EQ(source_views::active_gun_numbers(design(1, 1, 2, false)), std::set<long long>{});
  // A gun on in a sub-array that is off is not in service.
  EXPECT_EQ(source_views::active_gun_numbers(design(1, 1, 2, true, false)), std::set<long long>{});
  // Missing flags count as on.
  const Json bare = Json::parse(R"({"sources":{"1":{"subarrays":{"1":{"guns":{"7":{}}}}}}})");
  EXPECT_EQ(source_views::active_gun_numbers(bare), std::set<long long>{7});
  // No sources: every view empty, no filtering.
  const Json none = Json::parse(R"({"sources":{}})");
  EXPECT_TRUE(source_views::bbt_gun_map(none).empty());
  EXPECT_FALSE(source_views::active_gun_numbers(none));
  EXPECT_TRUE(source_views::source_masks(none).empty());
  // A configuration that cannot be read gives the empty views.
  EXPECT_TRUE(source_views::bbt_gun_map(Json("garbage")).empty());
  EXPECT_FALSE(source_views::active_gun_numbers(Json("garbage")));
  EXPECT_TRUE(source_views::source_masks(Json("garbage")).empty());
}

TEST(SourceViews, SourceMaskOfTheActiveSubarrays) {
  // Source 2 with sub-arrays 1 and 2 active and 3 off: {2: 3}.
  const Json cfg = Json::parse(R"({"sources":{"2":{"subarrays":{
      "1":{"active":true,"guns":{"1":{}}},"2":{"active":true,"guns":{"2":{}}},
      "3":{"active":false,"guns":{"3":{}}}}}}})");
  EXPECT_EQ(source_views::source_masks(cfg), (nav_mask::SourceMasks{{2, 3}}));
  // Inactive guns still count in the designer's gun total.
  EXPECT_EQ(source_views::config_counts(source_config::normalize_source_config(cfg)).guns, 3u);
}

// ---- project switch, tool windows, shot management ----

TEST(ProjectSwitchTexts, SwitchWalAndToolWindowTexts) {
  EXPECT_EQ(project_switch::switched_log_lines("/p/ProjectA.db", "/p"),
            (std::vector<std::string>{"Switched to project database: /p/ProjectA.db",
                                      "Project directory: /p"}));
  EXPECT_FALSE(project_switch::wal_warning_log(std::nullopt));
  EXPECT_FALSE(project_switch::wal_warning_log(std::string()));
  EXPECT_EQ(project_switch::wal_warning_log(std::string("Project database is in 'delete' ...")),
            "WARNING: Project database is in 'delete' ...");
  EXPECT_EQ(project_switch::window_failed_text("no gun map"),
            "The window could not be opened: no gun map");
  struct Case {
    const char* path;
    const char* name;
  } names[] = {{"/x/north.db", "north"},
               {"a.b.db", "a.b"},
               {"/x/.hidden", ".hidden"},
               {"", ""},
               {"/x/plain", "plain"}};
  for (const auto& c : names) EXPECT_EQ(project_switch::project_name(c.path), c.name) << c.path;
}

TEST(ShotManagementRules, IncrementAndSetupOffer) {
  EXPECT_EQ(project_switch::sp_increment(std::nullopt), 1.0);
  EXPECT_EQ(project_switch::sp_increment(Json()), 1.0);
  EXPECT_EQ(project_switch::sp_increment(Json(0)), 1.0);
  EXPECT_EQ(project_switch::sp_increment(Json(2.5)), 2.5);
  EXPECT_EQ(project_switch::dismissed_record().dump(), R"({"dismissed":true})");

  project_switch::SetupOfferState ask{true, true, false, Json::object(), false, false};
  EXPECT_TRUE(project_switch::should_offer_setup(ask));
  struct Case {
    const char* name;
    std::function<void(project_switch::SetupOfferState&)> edit;
  } refusals[] = {
      {"tool absent", [](auto& s) { s.tool_available = false; }},
      {"no project", [](auto& s) { s.has_db = false; }},
      {"set up", [](auto& s) { s.is_set_up = true; }},
      {"dismissed", [](auto& s) { s.stored_setup = project_switch::dismissed_record(); }},
      {"state unreadable", [](auto& s) { s.is_set_up.reset(); }},
      {"setting unreadable", [](auto& s) { s.stored_setup.reset(); }},
      {"monitoring", [](auto& s) { s.monitoring = true; }},
      {"modal open", [](auto& s) { s.modal_open = true; }},
  };
  for (const auto& c : refusals) {
    auto s = ask;
    c.edit(s);
    EXPECT_FALSE(project_switch::should_offer_setup(s)) << c.name;
  }
  auto later = ask;
  later.stored_setup = Json::object({{"dismissed", false}});
  EXPECT_TRUE(project_switch::should_offer_setup(later));
}

}  // namespace
}  // namespace qv
