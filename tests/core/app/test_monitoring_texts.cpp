// The status line, mask names, QC label, Start's refusals and question, the
// banner, Light Mode's greying and Stop's timing line.
#include <gtest/gtest.h>

#include <functional>

#include "core/app/monitoring_texts.h"

namespace qv::monitoring {
namespace {

TEST(StatusText, DriveFlagsAndGraphsState) {
  struct Case {
    WorkerStatus st;
    std::optional<GraphsState> graphs;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{12, {{3, 1, 48}, {5, 2, 24}}, 8, true, 3},
       GraphsState{false, true, false},
       "Files: 12   |   Masks: 2   |   ⛔ DRIVE HUNG   |   📊 HIDDEN"},
      {{0, {}, 7, true, 0}, std::nullopt, "Files: 0   |   Masks: 0   |   ⚠ DRIVE STALLED"},
      {{4, {}, 0, false, 3}, std::nullopt, "Files: 4   |   Masks: 0   |   ⚠ 3 UNREAD"},
      {{}, GraphsState{true, false, true}, "Files: 0   |   Masks: 0   |   📊 STOPPED"},
      {{}, GraphsState{true, true, true}, "Files: 0   |   Masks: 0   |   📊 ACTIVE [ALL SHOTS]"},
      {{}, GraphsState{true, true, false}, "Files: 0   |   Masks: 0   |   📊 ACTIVE"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_text(c.st, c.graphs), c.want);
}

TEST(MaskNames, AscendingOrderRenumbersAndUnknownMasksShowTheirId) {
  // Masks 0x0005 then 0x0003 met: the worker sends the ascending list each time.
  MaskNames names = mask_names_for({5});
  EXPECT_EQ(names.at(5), "Source 1");
  names = mask_names_for({3, 5});
  EXPECT_EQ(names.at(3), "Source 1");
  EXPECT_EQ(names.at(5), "Source 2");
  WorkerStatus st{15, {{5, 12, 48}, {12, 3, 24}}, 0, false, 0};
  EXPECT_EQ(source_detail(st, names), "Source 2: 12f/48ch   Mask 12: 3f/24ch");
  EXPECT_EQ(source_detail(WorkerStatus{}, names), "");
}

TEST(QcLabel, PartsInOrderAndEmptyWhenNothingToSay) {
  QcTally t;
  EXPECT_EQ(qc_issues_text(t, {}), "");
  t.nav_mismatch_count = 2;
  t.missing_shot_count = 5;
  EXPECT_EQ(qc_issues_text(t, {}), "⚠ Nav: 2  Missing: 5");
  QcLabelExtras wal;
  wal.journal_mode = "delete";
  EXPECT_EQ(qc_issues_text(QcTally{}, wal), "⚠ DB: DELETE (not WAL)");
  t.partial_mask_count = 1;
  QcLabelExtras x{std::nullopt, 3, 4, 0, 2, "Spec: L1 FAIL"};
  EXPECT_EQ(qc_issues_text(t, x),
            "⚠ Nav: 2  Partial: 1  Missing: 5  Sync: 3  Spread: 4  Drift: 2  Spec: L1 FAIL");
  t.reset();
  EXPECT_EQ(qc_issues_text(t, {}), "");
  EXPECT_TRUE(t.nav_mismatch_files.empty());
}

TEST(FeedMessages, FormatsOfMasksAndShotPoints) {
  EXPECT_EQ(nav_mismatch_message("/data/line/f.segd", 0),
            "⚠️ Nav mask mismatch: f.segd - mask 0x0000 not configured for any source");
  EXPECT_EQ(partial_mask_message("/d/a.segd", 1, 1),
            "Partial nav mask: a.segd - mask 0x0001, source 1 fired with sub-arrays switched off");
  EXPECT_EQ(missing_shots_message("L", 2, 1000.0, 1006.0),
            "⚠️ Missing shot(s): line L, 2 shot(s) between SP 1000 and 1006");
  EXPECT_EQ(missing_shots_message("L", 1, 1234.5, 1234567.0),
            "⚠️ Missing shot(s): line L, 1 shot(s) between SP 1234.5 and 1.23457e+06");
  EXPECT_EQ(not_in_preplot_message("L", {1, 2, 3, 4, 5, 6, 7, 8}),
            "ℹ️ Not in the preplot: line L, SP 1, 2, 3, 4, 5, 6 and 2 more not recorded - not "
            "planned, not counted as missing");
  EXPECT_EQ(mask_hex4(0x1ABCD), "1ABCD");
}

TEST(StartChecks, RefusalsInOrderByHandAndAutomatic) {
  using Reveal = StartRefusal::Reveal;
  StartInputs ok{"/x/1001P0001", true, "asc", "/r/ref.npz", true, 0.0, 120.0, false};
  EXPECT_FALSE(start_refusal(ok));

  struct Case {
    std::function<void(StartInputs&)> edit;
    std::string hand;
    Reveal reveal;
    std::string automatic;
  };
  const std::vector<Case> cases = {
      {[](StartInputs& s) {
         s.folder = "";
         s.folder_exists = false;
       },
       "Please select a valid input folder", Reveal::folder,
       "🤖 Automatic start not possible: the folder is not there (none set)"},
      {[](StartInputs& s) { s.folder_exists = false; }, "Please select a valid input folder",
       Reveal::folder, "🤖 Automatic start not possible: the folder is not there (/x/1001P0001)"},
      {[](StartInputs& s) {
         s.refnpz = "";
         s.ref_exists = false;
       },
       "Please set a reference .npz for Asc ↑: Reference ▾ → ⋯ → Browse… or Generate from shots…",
       Reveal::reference,
       "🤖 Automatic start not possible: no Asc ↑ reference - set one in Reference, or start "
       "the "
       "line by hand"},
      {[](StartInputs& s) {
         s.direction = "desc";
         s.ref_exists = false;
       },
       "The Desc ↓ reference is not on disk:\n/r/ref.npz", Reveal::reference,
       "🤖 Automatic start not possible: no Desc ↓ reference on disk (/r/ref.npz) - set one in "
       "Reference, or start the line by hand"},
      {[](StartInputs& s) {
         s.start_ms = 120.0;
         s.end_ms = 120.0;
       },
       "Autocorrelation end time must be after start time", Reveal::none,
       "🤖 Automatic start not possible: the autocorrelation window ends before it starts "
       "(Display)"},
      // The folder check comes before a broken window.
      {[](StartInputs& s) {
         s.folder_exists = false;
         s.end_ms = -1;
       },
       "Please select a valid input folder", Reveal::folder,
       "🤖 Automatic start not possible: the folder is not there (/x/1001P0001)"},
  };
  for (const auto& c : cases) {
    StartInputs in = ok;
    c.edit(in);
    auto r = start_refusal(in);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->message, c.hand);
    EXPECT_EQ(r->reveal, c.reveal);
    in.automatic = true;
    r = start_refusal(in);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->message, c.automatic);
  }
}

TEST(StartChecks, ShotPointIncrementQuestion) {
  auto q = sp_increment_question({1001, 1003, 1005, 1005, 1007});
  EXPECT_EQ(q.initial, 2.0);
  EXPECT_EQ(q.label,
            "Detected SP increment. Confirm or edit the value used for this project's "
            "missing-shot detection:");
  q = sp_increment_question({10, 11, 13});
  EXPECT_EQ(q.initial, 1.0);  // a tie at half goes to the first met
  for (const auto& sps : {std::vector<double>{}, std::vector<double>{1001}}) {
    q = sp_increment_question(sps);
    EXPECT_EQ(q.initial, 1.0);
    EXPECT_EQ(q.label,
              "Detected SP increment (not enough data yet - defaulting to 1). Confirm or edit the "
              "value used for this project's missing-shot detection:");
  }
  EXPECT_EQ(sp_increment_set_message(2.5), "SP increment set to 2.5 for this project.");
  EXPECT_EQ(sp_increment_set_message(1.0), "SP increment set to 1 for this project.");
}

TEST(StartBanner, LinesAndPadding) {
  BannerInputs in{"/x/1001P0001",
                  "/r/asc.npz",
                  "desc",
                  true,
                  false,
                  0.0,
                  120.0,
                  2,
                  3,
                  true,
                  std::string("/p/project.db"),
                  std::string("/p/npz/1001P0001")};
  const auto lines = start_banner(in);
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], lines[13]);
  EXPECT_EQ(lines[1], "Monitoring started");
  EXPECT_EQ(lines[2], "Folder     : /x/1001P0001");
  EXPECT_EQ(lines[3], "Reference  : asc.npz (Desc ↓, same as Asc ↑)");
  EXPECT_EQ(lines[4], "Sort order : Descending");
  EXPECT_EQ(lines[5], "Window     : 0.0 – 120.0 ms");
  EXPECT_EQ(lines[6], "Active set : 2");
  EXPECT_EQ(lines[7], "Sources    : 3");
  EXPECT_EQ(lines[8], "Mode       : LIGHT (cross-correlation only)");
  EXPECT_EQ(lines[9], "P/B Method : Far-Field (Primary: 0-70ms, Bubble: 80-500ms)");
  EXPECT_EQ(lines[10], "Alert      : ±10% deviation from average");
  EXPECT_EQ(lines[11], "Project DB : /p/project.db (updating)");
  EXPECT_EQ(lines[12], "NPZ folder : /p/npz/1001P0001");
  in.db_path.reset();
  in.npz_dir.reset();
  in.ref_shared = false;
  in.light = false;
  const auto bare = start_banner(in);
  EXPECT_EQ(bare.size(), 12u);
  EXPECT_EQ(bare[3], "Reference  : asc.npz (Desc ↓)");
  EXPECT_EQ(bare[8], "Mode       : Full");
}

TEST(StatusTexts, RunningSession) {
  EXPECT_EQ(monitoring_status_text(false, false), "MONITORING");
  EXPECT_EQ(monitoring_status_text(true, false), "MONITORING · LIGHT");
  EXPECT_EQ(monitoring_status_text(false, true), "MONITORING · AUTO");
  EXPECT_EQ(monitoring_status_text(true, true), "MONITORING · LIGHT · AUTO");
}

TEST(StopTexts, TimingLineAndStoredShots) {
  EXPECT_EQ(stop_took_line(2.43, {{"processor", 1.02},
                                  {"database flush", 0.31},
                                  {"shot count", 0.05},
                                  {"far-field summary", 0.87},
                                  {"similarity save", 0.18}}),
            "⏱ Stop took 2.43 s — processor 1.02 s · database flush 0.31 s · shot count 0.05 s "
            "· far-field summary 0.87 s · similarity save 0.18 s");
  EXPECT_EQ(shots_stored_line(250, {"1001P0001", "1002P0002"}),
            "Project DB: 250 shots stored for 1001P0001, 1002P0002.");
}

}  // namespace
}  // namespace qv::monitoring
