// The drift watcher: readings relative to the source, supply series, event
// records, the end of open events, and the event sentence.
#include <gtest/gtest.h>

#include "core/qc/drift_qc.h"

namespace qv::drift_qc {
namespace {

source_maps::GunRecord rec(long long subarray) {
  source_maps::GunRecord r;
  r.subarray = subarray;
  return r;
}

// Source 1: guns 1-4; source 2: guns 5-8 (sub-array 2).
HealthGunMap fleet() {
  return {{1, {{1, rec(1)}, {2, rec(1)}, {3, rec(1)}, {4, rec(1)}}},
          {2, {{5, rec(2)}, {6, rec(2)}, {7, rec(2)}, {8, rec(2)}}}};
}

struct Gun {
  long long number;
  bool fired = true;
  std::optional<double> fire_offset = 0.0;  // firing_time - aim point, ms
  std::optional<double> depth = 6.0;
  std::optional<double> pressure = 2000.0;
};

// The rows of one shot of `source` (its shot row first), as add_shot returns them.
std::vector<Json> shot(const char* line, double sp, long long source, const std::vector<Gun>& guns,
                       const char* inserted = "2026-10-15T03:41:07.5",
                       const char* shot_time = "2026-10-15 03:41:07") {
  const auto opt = [](const std::optional<double>& v) { return v ? Json(*v) : Json(); };
  Json base = {{"line_name", line},          {"shot_point", sp},       {"source_number", source},
               {"source_id", source},        {"navmask", ""},          {"shot_time", shot_time},
               {"inserted_utc", inserted},   {"gun_error_limit", 1.0}, {"shallow_depth_tol", 1.0},
               {"deep_depth_tol", 1.0},      {"nominal_depth", 6.0},   {"low_pressure_limit", 1800},
               {"high_pressure_limit", 2200}};
  std::vector<Json> rows;
  Json s = base;
  s["gun_number"] = 0;
  rows.push_back(s);
  for (const Gun& g : guns) {
    Json r = base;
    r["gun_number"] = g.number;
    r["triggered"] = g.fired ? 1 : 0;
    r["gun_aim_point"] = 50.0;
    r["firing_time"] = g.fire_offset ? Json(50.0 + *g.fire_offset) : Json();
    r["depth"] = opt(g.depth);
    r["pressure"] = opt(g.pressure);
    rows.push_back(r);
  }
  return rows;
}

std::vector<Gun> steady(long long first) {
  return {{first}, {first + 1}, {first + 2}, {first + 3}};
}

TEST(DriftWatcher, ReadingsAreRelativeToTheSourceMedianAndTheSupplyIsFedTheMedian) {
  DriftWatcher w(Json{{"baseline_shots", 5}}, fleet());
  std::vector<Gun> guns = steady(1);
  const double p[] = {2000, 2010, 1990, 2400};
  for (int i = 0; i < 4; ++i) guns[static_cast<std::size_t>(i)].pressure = p[i];
  for (int sp = 1001; sp <= 1005; ++sp) EXPECT_TRUE(w.add_rows(shot("L1", sp, 1, guns)).empty());
  // Five equal readings: each baseline is the value fed.
  const double fed[] = {-5, 5, -15, 395};
  for (long long g = 1; g <= 4; ++g) {
    ASSERT_NE(w.series("L1", 1, g, "pressure"), nullptr) << g;
    EXPECT_EQ(w.series("L1", 1, g, "pressure")->mu(), fed[g - 1]) << g;
  }
  ASSERT_NE(w.series("L1", 1, 0, "pressure"), nullptr);
  EXPECT_EQ(w.series("L1", 1, 0, "pressure")->mu(), 2005.0);
  // The shot row is never fed, and gun 0 has no fire-time or depth series.
  EXPECT_EQ(w.series("L1", 1, 0, "timing"), nullptr);
  EXPECT_EQ(w.series("L1", 1, 0, "depth"), nullptr);
  // Idle source 2 has no series at all.
  EXPECT_EQ(w.series("L1", 2, 5, "pressure"), nullptr);
}

TEST(DriftWatcher, AMetricNeedsThreeReadingsOfTheSource) {
  DriftWatcher w(Json{{"baseline_shots", 5}}, fleet());
  std::vector<Gun> guns = steady(1);
  guns[0].depth = 0.0;  // inactive sensor
  guns[1].depth = std::nullopt;
  w.add_rows(shot("L1", 1001, 1, guns));
  EXPECT_EQ(w.series("L1", 1, 3, "depth"), nullptr);
  EXPECT_NE(w.series("L1", 1, 3, "timing"), nullptr);
  EXPECT_NE(w.series("L1", 1, 3, "pressure"), nullptr);
}

TEST(DriftWatcher, ADualShotGivesEachHomeSourceItsOwnMedianAndSupply) {
  DriftWatcher w(Json{{"baseline_shots", 5}}, fleet());
  std::vector<Gun> guns = steady(1);
  for (Gun g : steady(5)) {
    g.pressure = 1500;
    guns.push_back(g);
  }
  for (int sp = 1001; sp <= 1005; ++sp) w.add_rows(shot("L1", sp, 1, guns));
  EXPECT_EQ(w.series("L1", 1, 0, "pressure")->mu(), 2000.0);
  EXPECT_EQ(w.series("L1", 2, 0, "pressure")->mu(), 1500.0);
  EXPECT_EQ(w.series("L1", 2, 6, "pressure")->mu(), 0.0);
}

// Gun 7 of source 2 fires 0.5 ms late from SP 1230 after a 30-shot baseline.
TEST(DriftWatcher, AFireTimeDriftOpensRecordsAndClosesOneEvent) {
  DriftWatcher w(Json(), fleet());
  double sp = 1200;
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(w.add_rows(shot("L1", sp++, 2, steady(5))).empty());
  std::vector<Gun> late = steady(5);
  late[2].fire_offset = 0.5;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(w.add_rows(shot("L1", sp++, 2, late)).empty());
  const auto opened = w.add_rows(shot("L1", sp, 2, late, "2026-10-15T04:00:00"));  // SP 1234
  ASSERT_EQ(opened.size(), 1U);
  EXPECT_EQ(opened[0].first, OPEN);
  const auto ev = opened[0].second;
  EXPECT_EQ(ev->id, "L1|2|7|timing|1234.0");
  EXPECT_EQ(ev->source_id, 2);
  EXPECT_EQ(ev->gun_number, 7);
  EXPECT_EQ(ev->direction, 1);
  EXPECT_EQ(ev->state, "open");
  EXPECT_EQ(ev->start_sp, 1234.0);
  EXPECT_EQ(ev->end_sp, 1234.0);
  EXPECT_EQ(ev->start_utc, "2026-10-15T04:00:00");
  EXPECT_EQ(ev->start_shot_time, "2026-10-15T03:41:07");
  EXPECT_EQ(ev->baseline, 0.0);
  EXPECT_EQ(ev->peak_shift, 0.33616);
  EXPECT_EQ(ev->tolerance, 1.0);
  EXPECT_EQ(ev->shift_pct, 33.6);
  EXPECT_EQ(ev->n_shots, 1);
  EXPECT_EQ(ev->note, "");
  EXPECT_EQ(describe(*ev),
            "Gun 7 (source 2): fire time drifting later than its source by 0.34 ms, 34 % of "
            "its limit, from SP 1234");
  ASSERT_EQ(w.open_events().size(), 1U);

  // Back in step: the 23rd calm shot closes it.
  std::vector<DriftWatcher::Change> closed;
  for (int i = 1; i <= 23; ++i) {
    closed = w.add_rows(shot("L1", ++sp, 2, steady(5), "2026-10-15T05:00:00", ""));
    EXPECT_EQ(closed.empty(), i < 23) << i;
  }
  ASSERT_EQ(closed.size(), 1U);
  EXPECT_EQ(closed[0].first, CLOSE);
  EXPECT_EQ(closed[0].second, ev);  // the live record itself
  EXPECT_EQ(ev->state, "closed");
  EXPECT_EQ(ev->n_shots, 24);
  EXPECT_EQ(ev->end_sp, 1257.0);
  EXPECT_EQ(ev->end_utc, "2026-10-15T05:00:00");
  EXPECT_EQ(ev->end_shot_time, "2026-10-15T03:41:07");  // later shots had no time
  EXPECT_EQ(ev->peak_shift, 0.33616);
  EXPECT_TRUE(w.open_events().empty());
  EXPECT_EQ(w.events().size(), 1U);
  // Each call hands out a new list of the same records.
  auto a = w.events();
  a.clear();
  EXPECT_EQ(w.events().size(), 1U);
  EXPECT_EQ(w.events()[0], ev);
}

TEST(DriftWatcher, TheRecordFollowsItsPeakAndItsTimes) {
  // lam 1: the shift is the reading; pressure sigma sits at its floor, 10.
  DriftWatcher w(Json{{"baseline_shots", 5}, {"lam", 1.0}, {"recover_shots", 2}});
  for (int i = 0; i < 5; ++i) w._feed("L1", 1, 3, "pressure", 0.0, 100.0, 1000.0 + i, "t0");
  const auto opened = w._feed("L1", 1, 3, "pressure", -50.0, 100.0, 1005.0, "", "");
  ASSERT_EQ(opened.size(), 1U);
  const auto ev = opened[0].second;
  EXPECT_EQ(ev->direction, -1);
  EXPECT_EQ(ev->start_utc, "");
  EXPECT_FALSE(ev->start_shot_time.has_value());
  EXPECT_EQ(ev->shift_pct, 50.0);
  EXPECT_TRUE(
      w._feed("L1", 1, 3, "pressure", 50.0, 100.0, 1006.0, "t2", "2026-10-15T03:00:00").empty());
  EXPECT_EQ(ev->peak_shift, -50.0);  // the same magnitude does not replace the peak
  EXPECT_EQ(ev->end_shot_time, "2026-10-15T03:00:00");
  EXPECT_TRUE(w._feed("L1", 1, 3, "pressure", 60.0, std::nullopt, 1007.0, "t3").empty());
  EXPECT_EQ(ev->peak_shift, 60.0);
  EXPECT_EQ(ev->shift_pct, 60.0);                       // against the record's own tolerance
  EXPECT_EQ(ev->end_shot_time, "2026-10-15T03:00:00");  // an empty time leaves it
  w._feed("L1", 1, 3, "pressure", 0.0, 100.0, 1008.0, "t4");
  const auto closed = w._feed("L1", 1, 3, "pressure", 0.0, 100.0, 1009.0, "t5");
  ASSERT_EQ(closed.size(), 1U);
  EXPECT_EQ(ev->n_shots, 5);
  EXPECT_EQ(ev->end_sp, 1009.0);
  EXPECT_EQ(ev->end_utc, "t5");
  EXPECT_EQ(ev->to_json().dump(),
            R"({"id":"L1|1|3|pressure|1005.0","line_name":"L1","source_id":1,"gun_number":3,)"
            R"("metric":"pressure","direction":-1,"state":"closed","start_sp":1005.0,)"
            R"("start_utc":"","end_sp":1009.0,"end_utc":"t5","baseline":0.0,"peak_shift":60.0,)"
            R"("tolerance":100.0,"shift_pct":60.0,"n_shots":5,"note":"","start_shot_time":null,)"
            R"("end_shot_time":"2026-10-15T03:00:00"})");
}

TEST(DriftWatcher, DisabledOrEmptyFeedsNothing) {
  DriftWatcher off(Json{{"enabled", false}}, fleet());
  EXPECT_TRUE(off.add_rows(shot("L1", 1001, 1, steady(1))).empty());
  EXPECT_EQ(off.series("L1", 1, 1, "depth"), nullptr);
  DriftWatcher on(Json(), fleet());
  EXPECT_TRUE(on.add_rows({}).empty());
  // A row list in which nothing counts (gun 9 is not configured).
  EXPECT_TRUE(on.add_rows(shot("L1", 1001, 1, {{9}, {9}, {9}})).empty());
  EXPECT_EQ(on.series("L1", 1, 9, "depth"), nullptr);
}

// An event left open must not stay open for good: it ends when its gun moves on
// to another line, and at Stop.
TEST(DriftWatcher, OpenEventsEndWithTheirLineOrAtStop) {
  const Json cfg = {{"baseline_shots", 5}, {"lam", 1.0}};
  DriftWatcher w(cfg);
  for (int i = 0; i < 5; ++i) {
    w._feed("L1", 1, 3, "pressure", 0.0, 100.0, 1000.0 + i, "t");
    w._feed("L1", 1, 4, "pressure", 0.0, 100.0, 1000.0 + i, "t");
  }
  const auto gun3 = w._feed("L1", 1, 3, "pressure", 50.0, 100.0, 1005.0, "t")[0].second;
  const auto gun4 = w._feed("L1", 1, 4, "pressure", 50.0, 100.0, 1005.0, "t")[0].second;
  // An off-line shot is not a new line.
  EXPECT_TRUE(w._feed("Off-Line", 1, 3, "pressure", 0.0, 100.0, 7.0, "t").empty());
  EXPECT_EQ(gun3->state, "open");
  // Gun 3's first reading on L2 ends its L1 alarm, as it was at its last L1 shot.
  const auto moved = w._feed("L2", 1, 3, "pressure", 0.0, 100.0, 2001.0, "t9");
  ASSERT_EQ(moved.size(), 1U);
  EXPECT_EQ(moved[0].first, CLOSE);
  EXPECT_EQ(moved[0].second, gun3);
  EXPECT_EQ(gun3->state, "closed");
  EXPECT_EQ(gun3->note, NOTE_LINE_ENDED);
  EXPECT_EQ(gun3->end_sp, 1005.0);
  EXPECT_EQ(gun3->n_shots, 1);
  EXPECT_EQ(w.series("L1", 1, 3, "pressure")->event, nullptr);
  // Gun 4 has not moved yet; Stop ends it.
  ASSERT_EQ(w.open_events().size(), 1U);
  const auto stopped = w.close_open_events();
  ASSERT_EQ(stopped.size(), 1U);
  EXPECT_EQ(stopped[0].second, gun4);
  EXPECT_EQ(gun4->state, "closed");
  EXPECT_EQ(gun4->note, NOTE_SESSION_ENDED);
  EXPECT_TRUE(w.open_events().empty());
  EXPECT_TRUE(w.close_open_events().empty());
}

TEST(DriftWatcher, EventTimeComesFromNowOrTheFirstRow) {
  const Json cfg = {{"baseline_shots", 5}};
  std::vector<Gun> late = steady(1);
  late[0].fire_offset = 0.5;
  for (const char* now : {"", "2030-01-01T00:00:00"}) {
    DriftWatcher w(cfg, fleet());
    for (int sp = 0; sp < 5; ++sp) w.add_rows(shot("L1", sp, 1, steady(1)));
    std::vector<DriftWatcher::Change> got;
    for (int sp = 5; got.empty() && sp < 20; ++sp)
      got = w.add_rows(shot("L1", sp, 1, late, ""), now);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].second->start_utc, now);
  }
}

TEST(DriftSentence, DescribesEachKindOfEvent) {
  struct Case {
    Json ev;
    const char* want;
  };
  const std::vector<Case> cases = {
      {{{"gun_number", 7},
        {"source_id", 2},
        {"metric", "timing"},
        {"peak_shift", 0.33616},
        {"shift_pct", 33.6},
        {"start_sp", 1234.0}},
       "Gun 7 (source 2): fire time drifting later than its source by 0.34 ms, 34 % of its "
       "limit, from SP 1234"},
      {{{"gun_number", 0},
        {"source_id", 1},
        {"metric", "pressure"},
        {"peak_shift", -62.5},
        {"shift_pct", nullptr},
        {"start_sp", 2051.5}},
       "Source 1 supply: pressure drifting lower by 62.50 psi, from SP 2051.5"},
      {{{"gun_number", 12},
        {"source_id", 3},
        {"metric", "depth"},
        {"peak_shift", -0.45},
        {"shift_pct", 45.0},
        {"start_sp", 1500.0}},
       "Gun 12 (source 3): depth drifting shallower than its source by 0.45 m, 45 % of its "
       "limit, from SP 1500"},
      {{{"gun_number", 1},
        {"source_id", 1},
        {"metric", "depth"},
        {"shift_pct", 32.5},
        {"start_sp", "abc"}},
       "Gun 1 (source 1): depth drifting shallower than its source by 0.00 m, 32 % of its "
       "limit, from SP ?"},
      {{{"source_id", 4}, {"metric", "volume"}, {"peak_shift", 0.125}, {"shift_pct", 33.5}},
       "Source 4 supply: volume drifting up by 0.12 , 34 % of its limit, from SP ?"},
      {{{"gun_number", 2}, {"metric", "timing"}, {"peak_shift", -1.0}, {"start_sp", " 12.5 "}},
       "Gun 2 (source ?): fire time drifting earlier than its source by 1.00 ms, from SP 12.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.ev), c.want) << c.ev.dump();
}

TEST(DriftSentence, ShotPointsAsTheSentenceWritesThem) {
  struct Case {
    Json sp;
    const char* want;
  };
  const std::vector<Case> cases = {
      {1234.0, "1234"},     {1234, "1234"},
      {1234.5, "1234.5"},   {0.0001234, "0.0001234"},
      {100001.5, "100002"}, {1234567.5, "1.23457e+06"},
      {"1234", "1234"},     {Json(), "?"},
      {"x", "?"},           {"inf", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(_sp(c.sp), c.want) << c.sp.dump();
}

}  // namespace
}  // namespace qv::drift_qc
