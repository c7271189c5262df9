// The live feed's nav-mask and missed-shot checks over a run of decoded files.
#include <gtest/gtest.h>

#include "core/session/shot_checks.h"

namespace qv::monitoring {
namespace {

Json headers(Json mask, Json line, Json sp) {
  Json gi = Json::object();
  if (!mask.is_null()) gi["active_string_mask"] = mask;
  if (!line.is_null()) gi["line_name"] = line;
  if (!sp.is_null()) gi["shot_point_number"] = sp;
  return Json{{"external", Json{{"general_info", gi}}}};
}

ShotCheckContext context() {
  ShotCheckContext c;
  c.expected_nav_masks = {3, 12};
  c.mask_to_source = {{3, 1}, {12, 2}};
  c.sp_increment = 1.0;
  return c;
}

TEST(ShotChecks, MismatchAndPartialAreCountedOncePerFile) {
  QcTally t;
  const auto ctx = context();
  auto out = check_shot(t, "/d/f.segd", headers("0x0000", "L", Json()), ctx);
  EXPECT_EQ(out.log,
            (std::vector<std::string>{
                "⚠️ Nav mask mismatch: f.segd - mask 0x0000 not configured for any source"}));
  EXPECT_TRUE(out.label_changed);
  // The same file delivered again counts once.
  out = check_shot(t, "/d/f.segd", headers("0000", "L", Json()), ctx);
  EXPECT_TRUE(out.log.empty());
  EXPECT_FALSE(out.label_changed);
  EXPECT_EQ(t.nav_mismatch_count, 1);
  // Mask 1 is part of source 1's full mask 3: partial, never also a mismatch.
  out = check_shot(t, "/d/g.segd", headers(" 0001 ", "L", Json()), ctx);
  EXPECT_EQ(out.log, (std::vector<std::string>{"Partial nav mask: g.segd - mask 0x0001, source 1 "
                                               "fired with sub-arrays switched off"}));
  check_shot(t, "/d/g.segd", headers("1", "L", Json()), ctx);
  EXPECT_EQ(t.partial_mask_count, 1);
  EXPECT_EQ(t.nav_mismatch_count, 1);
  // Configured masks and files without a mask say nothing.
  EXPECT_TRUE(check_shot(t, "/d/h.segd", headers("0003", "L", Json()), ctx).log.empty());
  EXPECT_TRUE(check_shot(t, "/d/i.segd", headers(Json(), "L", Json()), ctx).log.empty());
  EXPECT_TRUE(check_shot(t, "/d/j.segd", Json::object(), ctx).log.empty());
  EXPECT_EQ(qc_issues_text(t, {}), "⚠ Nav: 1  Partial: 1");
}

TEST(ShotChecks, MissedShotsOnTheLinesOwnGrid) {
  QcTally t;
  const auto ctx = context();
  for (double sp : {1000.0, 1001.0, 1002.0, 1003.0})
    EXPECT_TRUE(check_shot(t, "/d/a", headers("0003", " L ", sp), ctx).log.empty());
  auto out = check_shot(t, "/d/b", headers("0003", "L", 1006.0), ctx);
  EXPECT_EQ(out.log, (std::vector<std::string>{
                         "⚠️ Missing shot(s): line L, 2 shot(s) between SP 1003 and 1006"}));
  EXPECT_EQ(out.missed, 2);
  EXPECT_EQ(out.line, "L");
  // The same shot delivered again adds nothing.
  EXPECT_TRUE(check_shot(t, "/d/b", headers("0003", "L", 1006.0), ctx).log.empty());
  EXPECT_EQ(t.missing_shot_count, 2);
  EXPECT_EQ(qc_issues_text(t, {}), "⚠ Missing: 2");
  // No increment set: no tracking at all. No line name: "UNKNOWN".
  auto off = context();
  off.sp_increment.reset();
  QcTally t2;
  check_shot(t2, "/d/c", headers("0003", "L", 1.0), off);
  EXPECT_TRUE(t2.sp_tracking.empty());
  check_shot(t2, "/d/c", headers("0003", Json(), 1.0), ctx);
  EXPECT_TRUE(t2.sp_tracking.contains("UNKNOWN"));
}

TEST(ShotChecks, PointsThePreplotDoesNotPlanAreNotMissed) {
  std::vector<survey_stats::SpsPoint> pts;
  for (double p : {1000.0, 1001.0, 1002.0, 1003.0, 1006.0})
    pts.push_back(survey_stats::SpsPoint{"1001", p, 0.0, p * 25.0});
  const auto index = survey_stats::preplot_index(pts);
  survey_stats::PreplotLookup lookup(&index);
  auto ctx = context();
  ctx.preplot = &lookup;
  QcTally t;
  for (double sp : {1000.0, 1001.0, 1002.0, 1003.0})
    check_shot(t, "/d/a", headers("0003", "1001P1001", sp), ctx);
  const auto out = check_shot(t, "/d/b", headers("0003", "1001P1001", 1006.0), ctx);
  EXPECT_EQ(out.log,
            (std::vector<std::string>{
                "ℹ️ Not in the preplot: line 1001P1001, SP 1004, 1005 not recorded - not "
                "planned, not counted as missing"}));
  EXPECT_EQ(out.missed, 0);
  EXPECT_EQ(t.missing_shot_count, 0);
}

}  // namespace
}  // namespace qv::monitoring
