// Which gun rows of a shot count, and under which home source.
#include <gtest/gtest.h>

#include "core/qc/drift_qc.h"

namespace qv::drift_qc {
namespace {

source_maps::GunRecord rec(long long subarray, bool active = true, bool subarray_active = true) {
  source_maps::GunRecord r;
  r.subarray = subarray;
  r.active = active;
  r.subarray_active = subarray_active;
  return r;
}

// Guns 1 and 2 home on source 1 (sub-arrays 1 and 2), guns 3 and 4 on source 2
// (sub-arrays 3 and 4).
HealthGunMap two_sources() {
  return {{1, {{1, rec(1)}, {2, rec(2)}}}, {2, {{3, rec(3)}, {4, rec(4)}}}};
}

Json shot_row(double sp, long long source_number, std::optional<long long> source_id,
              const char* navmask = "") {
  Json r = {{"line_name", "L1"}, {"shot_point", sp},   {"source_number", source_number},
            {"gun_number", 0},   {"navmask", navmask}, {"depth", 6.0}};
  if (source_id) r["source_id"] = *source_id;
  return r;
}

Json gun_row(double sp, long long source_number, long long gun, int triggered,
             std::optional<long long> source_id = std::nullopt, const char* navmask = "") {
  Json r = shot_row(sp, source_number, source_id, navmask);
  r["gun_number"] = gun;
  r["triggered"] = triggered;
  r["pressure"] = 2000;
  return r;
}

// (row index in `rows`, home) pairs of a result.
std::vector<std::pair<long long, std::optional<long long>>> picked(
    const std::vector<Json>& rows, const std::vector<Participation::Passed>& got) {
  std::vector<std::pair<long long, std::optional<long long>>> out;
  for (const auto& [row, home] : got) out.emplace_back(row - rows.data(), home);
  return out;
}

using Picks = std::vector<std::pair<long long, std::optional<long long>>>;

TEST(Participation, BuiltFromTheGunMap) {
  HealthGunMap map = two_sources();
  map.find(2)->set(5, rec(3, /*active=*/false));
  map.find(2)->set(6, rec(4, true, /*subarray_active=*/false));
  map.set(3, {{1, rec(7)}});  // gun 1 listed again, later: its home and sub-array move
  const Participation p(map);
  EXPECT_EQ(p.home(),
            (std::map<long long, long long>{{1, 3}, {2, 1}, {3, 2}, {4, 2}, {5, 2}, {6, 2}}));
  EXPECT_EQ(p.sub(),
            (std::map<long long, long long>{{1, 7}, {2, 2}, {3, 3}, {4, 4}, {5, 3}, {6, 4}}));
  EXPECT_EQ(p.active(), (std::set<long long>{1, 2, 3, 4}));

  // The JSON form: integer texts, reals cut toward zero, unreadable ids skipped.
  const Participation j(Json::parse(R"({
    "1": {"1": {"subarray": 1}, "2": {"subarray": "2", "active": false}, "x": {"subarray": 1}},
    "2": {"3": {"subarray": 3.9}, "4": null},
    "y": {"9": {}},
    "4": null})"));
  EXPECT_EQ(j.home(), (std::map<long long, long long>{{1, 1}, {2, 1}, {3, 2}, {4, 2}}));
  EXPECT_EQ(j.sub(), (std::map<long long, long long>{{1, 1}, {2, 2}, {3, 3}, {4, 0}}));
  EXPECT_EQ(j.active(), (std::set<long long>{1, 3, 4}));
  EXPECT_FALSE(Participation(Json()).active().has_value());
  EXPECT_FALSE(Participation(HealthGunMap{}).active().has_value());
}

TEST(Participation, OnlyTheGunsOfAFiringSourceCount) {
  struct Case {
    const char* what;
    std::vector<Json> rows;
    Picks want;
  };
  const std::vector<Case> cases = {
      {"no rows", {}, {}},
      {"source 1 fires: idle source 2 is dropped despite its readings",
       {shot_row(1001, 3, 1), gun_row(1001, 3, 1, 1, 1), gun_row(1001, 3, 2, 1, 1),
        gun_row(1001, 3, 3, 0, 1), gun_row(1001, 3, 4, 0, 1)},
       {{0, 1}, {1, 1}, {2, 1}}},
      {"dual shot: gun 3 fired too",
       {shot_row(1001, 3, 1), gun_row(1001, 3, 1, 1, 1), gun_row(1001, 3, 2, 1, 1),
        gun_row(1001, 3, 3, 1, 1), gun_row(1001, 3, 4, 0, 1)},
       {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      {"a gun of the firing source that did not trigger counts",
       {shot_row(1001, 3, 1), gun_row(1001, 3, 1, 1, 1), gun_row(1001, 3, 2, 0, 1)},
       {{0, 1}, {1, 1}, {2, 1}}},
      {"no source id: only the sources of triggered guns fired",
       {shot_row(1001, 12, std::nullopt), gun_row(1001, 12, 1, 0), gun_row(1001, 12, 3, 1),
        gun_row(1001, 12, 4, 0)},
       {{0, std::nullopt}, {2, 2}, {3, 2}}},
      {"a gun the configuration does not list never counts",
       {shot_row(1001, 3, 1), gun_row(1001, 3, 1, 1, 1), gun_row(1001, 3, 9, 1, 1)},
       {{0, 1}, {1, 1}}},
      {"two shots come back shot by shot",
       {gun_row(1002, 12, 3, 1, 2), gun_row(1001, 3, 1, 1, 1), shot_row(1002, 12, 2),
        shot_row(1001, 3, 1)},
       {{0, 2}, {2, 2}, {1, 1}, {3, 1}}},
  };
  for (const auto& c : cases) {
    Participation p(two_sources());
    EXPECT_EQ(picked(c.rows, p.filter(c.rows)), c.want) << c.what;
  }
}

TEST(Participation, InactiveGunsNeverCountButTheirTriggerFiresTheirSource) {
  HealthGunMap map = two_sources();
  map.find(2)->set(3, rec(3, /*active=*/false));
  map.find(2)->set(4, rec(4, true, /*subarray_active=*/false));
  map.find(2)->set(5, rec(3));
  Participation p(map);
  const std::vector<Json> rows = {shot_row(1001, 3, std::nullopt), gun_row(1001, 3, 3, 1),
                                  gun_row(1001, 3, 4, 1), gun_row(1001, 3, 5, 0)};
  EXPECT_EQ(picked(rows, p.filter(rows)), (Picks{{0, std::nullopt}, {3, 2}}));
}

TEST(Participation, TheNavMaskDropsSubArraysSwitchedOffOnTheShot) {
  // Gun 1 in sub-array 1, gun 2 in sub-array 3; both home on source 1.
  const HealthGunMap map = {{1, {{1, rec(1)}, {2, rec(3)}}}};
  struct Case {
    Json mask;
    Picks want;
  };
  const std::vector<Case> cases = {
      {"3", {{0, 1}, {1, 1}}},
      {"0x3", {{0, 1}, {1, 1}}},
      {"0X0003", {{0, 1}, {1, 1}}},
      {" 00 03 ", {{0, 1}, {1, 1}}},
      {"7", {{0, 1}, {1, 1}, {2, 1}}},
      {"0", {{0, 1}, {1, 1}, {2, 1}}},
      {"", {{0, 1}, {1, 1}, {2, 1}}},
      {"zz", {{0, 1}, {1, 1}, {2, 1}}},
      {Json(), {{0, 1}, {1, 1}, {2, 1}}},
  };
  for (const auto& c : cases) {
    std::vector<Json> rows = {shot_row(1001, 1, 1), gun_row(1001, 1, 1, 1, 1),
                              gun_row(1001, 1, 2, 1, 1)};
    rows[0]["navmask"] = c.mask;  // the shot's mask is read from its first row
    Participation p(map);
    EXPECT_EQ(picked(rows, p.filter(rows)), c.want) << c.mask.dump();
  }
  // A gun without a sub-array is not tested against the mask.
  const HealthGunMap no_sub = {{1, {{1, rec(1)}, {2, rec(0)}}}};
  std::vector<Json> rows = {shot_row(1001, 1, 1, "1"), gun_row(1001, 1, 1, 1, 1),
                            gun_row(1001, 1, 2, 1, 1)};
  Participation p(no_sub);
  EXPECT_EQ(picked(rows, p.filter(rows)), (Picks{{0, 1}, {1, 1}, {2, 1}}));
}

TEST(Participation, WithoutAConfigurationHomesAreLearntFromFiredShots) {
  Participation p;
  // First shot of source 1: guns 1 and 2 fire and learn source 1 there and then;
  // gun 3 has never fired and is dropped.
  std::vector<Json> first = {shot_row(1001, 3, 1), gun_row(1001, 3, 1, 1, 1),
                             gun_row(1001, 3, 2, 1, 1), gun_row(1001, 3, 3, 0, 1)};
  EXPECT_EQ(picked(first, p.filter(first)), (Picks{{0, 1}, {1, 1}, {2, 1}}));
  // Source 2's shot: gun 3 learns 2; gun 1, idle, stays dropped.
  std::vector<Json> second = {shot_row(1002, 12, 2), gun_row(1002, 12, 1, 0, 2),
                              gun_row(1002, 12, 3, 1, 2)};
  EXPECT_EQ(picked(second, p.filter(second)), (Picks{{0, 2}, {2, 2}}));
  // Gun 1 fires on source 2's shot later: it keeps its first home.
  std::vector<Json> third = {shot_row(1003, 12, 2), gun_row(1003, 12, 1, 1, 2)};
  EXPECT_EQ(picked(third, p.filter(third)), (Picks{{0, 2}, {1, 1}}));
  EXPECT_EQ(p.learned(), (std::map<long long, long long>{{1, 1}, {2, 1}, {3, 2}}));

  // No source id on the shot: fired guns learn the header's source number.
  Participation q;
  std::vector<Json> rows = {gun_row(1001, 5, 7, 1), gun_row(1001, 5, 8, 0)};
  EXPECT_EQ(picked(rows, q.filter(rows)), (Picks{{0, 5}}));
}

TEST(Participation, AMapOfSourcesWithoutUsableGunsKeepsOnlyShotRows) {
  Participation p(Json::parse(R"({"1": {}, "2": null, "x": {"1": {}}})"));
  const std::vector<Json> rows = {shot_row(1001, 3, 1), gun_row(1001, 3, 1, 1, 1)};
  EXPECT_EQ(picked(rows, p.filter(rows)), (Picks{{0, 1}}));
}

}  // namespace
}  // namespace qv::drift_qc
