// Watch your neighbours, the window's side without the window: the setting,
// activation from the next shot or the first, the tick's feeding and
// restarts, its one failure line, the transition lines, the display model
// and the two answers, over a scripted watcher and a fake worker store.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/app/neighbour_check.h"
#include "support/fake_neighbour_watch.h"

namespace qv::neighbour_watch {
namespace {

using testsupport::alarm_event;
using testsupport::fake_component;
using testsupport::FakeWatcher;
using testsupport::FakeWatchWorld;

TEST(NeighbourConfig, AnyStoredValueGivesACompleteClampedRecord) {
  const NeighbourWatchConfig defaults{};
  struct Case {
    const char* stored;
    NeighbourWatchConfig want;
  };
  const Case cases[] = {
      {"null", defaults},
      {"[1, 2]", defaults},
      {"\"on\"", defaults},
      {"{}", defaults},
      {R"({"lookback_shots": 0})", {false, 1, 5, 50, true}},
      {R"({"lookback_shots": 60})", {false, 50, 5, 50, true}},
      {R"({"share_pct": 150})", {false, 5, 5, 100, true}},
      {R"({"share_pct": -4, "listen_shots": 0})", {false, 5, 1, 1, true}},
      {R"({"lookback_shots": 7.6, "listen_shots": 2.5, "share_pct": 3.5})", {false, 8, 2, 4, true}},
      {R"({"lookback_shots": "12", "listen_shots": " 9 ", "share_pct": true})",
       {false, 12, 9, 1, true}},
      {R"({"lookback_shots": "x", "listen_shots": null, "share_pct": [1], "own": 3})", defaults},
      {R"({"lookback_shots": NaN, "share_pct": Infinity})", defaults},
      {R"({"enabled": 1, "sound": 0})", {true, 5, 5, 50, false}},
      {R"({"enabled": "", "sound": "no"})", {false, 5, 5, 50, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merged_config(pyjson::loads(c.stored)), c.want) << c.stored;
  }
  EXPECT_EQ(pyjson::dumps(merged_config(pyjson::loads(R"({"own": 1, "sound": false})")).to_json()),
            R"({"enabled": false, "lookback_shots": 5, "listen_shots": 5, "share_pct": 50, )"
            R"("sound": false})");
}

TEST(NeighbourEvent, RowsAreThePlacesOfItsHydrophonesInThePanel) {
  Event e;
  e.hydrophones = {9, 3, 40};
  EXPECT_EQ(e.rows({1, 3, 5, 9}), (std::vector<long long>{1, 3}));
  EXPECT_TRUE(e.rows({}).empty());
}

// A worker store, the project setting and the log around a NeighbourCheck.
struct Rig {
  explicit Rig(bool available = true) {
    NeighbourCheck::Hooks h;
    h.has_db = [this] { return has_db; };
    h.read_setting = [this] {
      if (read_fails) throw std::runtime_error("database is locked");
      return setting;
    };
    h.write_setting = [this](const Json& v) {
      if (write_fails) throw std::runtime_error("disk I/O error");
      setting = v;
      ++writes;
    };
    h.rows_since = [this](const std::map<long long, std::optional<long long>>& seen) {
      if (rows_fail) throw std::runtime_error("store gone");
      return similarity_rows_since(results, seen);
    };
    h.source_record = [this](long long id) -> Json {
      if (id == 1) return source;
      return Json();
    };
    h.source_name = [](long long mask) { return mask == 3 ? "Mask 0003" : "Source 1"; };
    h.vmin = [this] { return vmin; };
    h.log = [this](const std::string& m) { log.push_back(m); };
    h.show = [this] { ++shows; };
    std::optional<NeighbourComponent> comp;
    if (available) comp = fake_component(world, &latest);
    check = std::make_unique<NeighbourCheck>(comp, std::move(h));
  }

  // Publishes `n` more rows of `channels` values on a mask.
  void publish(long long mask, int n, std::size_t channels = 4, bool with_sp = true) {
    SimilarityRecord* rec = nullptr;
    for (auto& [m, r] : results)
      if (m == mask) rec = &r;
    if (!rec) {
      results.emplace_back(mask, SimilarityRecord{});
      rec = &results.back().second;
      rec->source_id = 1;
      for (std::size_t c = 0; c < channels; ++c)
        rec->channels.push_back(static_cast<long long>(c + 1));
    }
    for (int i = 0; i < n; ++i) {
      rec->rows.push_back(std::make_shared<const std::vector<float>>(channels, 0.99f));
      if (with_sp) rec->shot_points.push_back(1000.0 + static_cast<double>(rec->rows.size()));
      rec->files.push_back("f" + std::to_string(rec->rows.size()) + ".segd");
      rec->n_files = static_cast<long long>(rec->rows.size());
    }
  }
  std::vector<long long> fed_indices() const {
    std::vector<long long> out;
    for (const auto& f : world.fed) out.push_back(f.index);
    return out;
  }

  FakeWatchWorld world;
  FakeWatcher* latest = nullptr;
  SimilarityResults results;
  Json setting;
  Json source = pyjson::loads(
      R"({"subarrays": {"1": {"active": true, "guns": {"1": {"nfh_channels": [1, 2]},
                                                         "2": {"nfh_channels": [3, 4]}}}}})");
  bool has_db = true, read_fails = false, write_fails = false, rows_fail = false;
  int writes = 0, shows = 0;
  double vmin = 0.95;
  std::vector<std::string> log;
  std::unique_ptr<NeighbourCheck> check;
};

TEST(NeighbourSwitch, OnJudgesFromTheNextShotAndSavesTheWholeRecord) {
  Rig r;
  r.setting = pyjson::loads(R"({"lookback_shots": 60})");
  r.publish(3, 200);
  r.check->on_toggled(true);
  EXPECT_EQ(r.log, (std::vector<std::string>{
                       "\U0001F441 Watch your neighbours ON - checking from the next shot."}));
  EXPECT_EQ(pyjson::dumps(r.setting),
            R"({"enabled": true, "lookback_shots": 50, "listen_shots": 5, "share_pct": 50, )"
            R"("sound": true})");
  EXPECT_EQ(r.world.last_cfg.lookback_shots, 50);
  r.check->_neighbours_tick();
  EXPECT_TRUE(r.world.fed.empty());  // the 200 rows were there before the switch
  r.publish(3, 1);
  r.check->_neighbours_tick();
  ASSERT_EQ(r.fed_indices(), (std::vector<long long>{200}));
  EXPECT_EQ(r.world.fed[0].sp, 1201.0);
  EXPECT_EQ(r.world.fed[0].name, "Mask 0003");
  EXPECT_EQ(r.check->seen().at(3), 201);
  // The panel's layout and channels were given once, from its source.
  EXPECT_EQ(r.world.layouts.at(3), (HydrophoneLayout{{{1, 2}, {3, 4}}}));
  EXPECT_EQ(r.latest->channels(3), (std::vector<long long>{1, 2, 3, 4}));

  r.check->on_toggled(false);
  EXPECT_EQ(r.log.back(), "Watch your neighbours OFF.");
  EXPECT_EQ(r.check->watcher(), nullptr);
  EXPECT_FALSE(r.setting.at("enabled").get<bool>());
}

TEST(NeighbourSwitch, SavingIsBestEffortAndNeedsAProject) {
  {
    Rig r;
    r.write_fails = true;
    r.check->on_toggled(true);
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_EQ(r.log[0], "Could not save the Watch your neighbours setting: disk I/O error");
    EXPECT_NE(r.check->watcher(), nullptr);  // switched all the same
  }
  {
    Rig r;
    r.has_db = false;
    r.check->on_toggled(true);
    EXPECT_EQ(r.writes, 0);
    EXPECT_NE(r.check->watcher(), nullptr);
    EXPECT_EQ(r.log.size(), 1u);
  }
  {
    Rig r;  // an unreadable setting counts as none: the defaults, written back whole
    r.read_fails = true;
    r.check->on_toggled(true);
    EXPECT_EQ(r.writes, 1);
    EXPECT_EQ(r.world.last_cfg.lookback_shots, 5);
  }
}

TEST(NeighbourSwitch, RestoreSetsTheSwitchWithoutSavingOrLogging) {
  struct Case {
    const char* stored;
    bool on;
  };
  for (const Case c : {Case{R"({"enabled": true})", true}, Case{"null", false},
                       Case{R"({"enabled": 0})", false}}) {
    Rig r;
    r.setting = pyjson::loads(c.stored);
    r.publish(1, 7);
    std::optional<bool> set;
    r.check->restore([&](bool on) { set = on; });
    EXPECT_EQ(set, c.on) << c.stored;
    EXPECT_EQ(r.check->watcher() != nullptr, c.on);
    EXPECT_EQ(r.writes, 0);
    EXPECT_TRUE(r.log.empty());
    if (c.on) {
      EXPECT_EQ(r.check->seen().at(1), 7);  // from the next shot
    }
  }
  Rig absent(false);
  bool called = false;
  absent.check->restore([&](bool) { called = true; });
  absent.check->on_toggled(true);
  EXPECT_FALSE(called);
  EXPECT_TRUE(absent.log.empty());
}

TEST(NeighbourSession, StartJudgesTheLineFromItsFirstRowWithAFreshWatcher) {
  Rig r;
  r.check->on_toggled(true);
  FakeWatcher* first = r.latest;
  first->put(alarm_event(1, 3, {2}, 0, 4));
  r.check->_neighbours_session_start(true);
  EXPECT_NE(r.latest, first);
  EXPECT_TRUE(r.check->display().areas.empty());  // the old line's outlines are gone
  r.publish(3, 3);
  r.check->_neighbours_tick();
  EXPECT_EQ(r.fed_indices(), (std::vector<long long>{0, 1, 2}));

  r.check->_neighbours_session_start(false);
  EXPECT_EQ(r.check->watcher(), nullptr);
  Rig absent(false);
  absent.check->_neighbours_session_start(true);
  EXPECT_EQ(absent.check->watcher(), nullptr);
}

TEST(NeighbourTick, ResultsThatWentBackStartANewWatcherFedFromTheFirstRow) {
  Rig r;
  r.check->_neighbours_session_start(true);
  r.publish(3, 5);
  r.check->_neighbours_tick();
  ASSERT_EQ(r.world.made, 1);
  // The store was emptied without a Start and holds fewer rows now.
  r.results.clear();
  r.publish(3, 2);
  r.world.fed.clear();
  r.check->_neighbours_tick();
  EXPECT_EQ(r.world.made, 2);
  EXPECT_EQ(r.fed_indices(), (std::vector<long long>{0, 1}));
  EXPECT_EQ(r.check->seen().at(3), 2);
}

TEST(NeighbourTick, RowsBeyondTheShotPointsHaveNoneAndEachTickUsesTheLimitInForce) {
  Rig r;
  r.check->_neighbours_session_start(true);
  r.publish(3, 2);
  r.publish(3, 2, 4, false);  // two rows without shot points
  r.check->_neighbours_tick();
  ASSERT_EQ(r.world.fed.size(), 4u);
  EXPECT_EQ(r.world.fed[1].sp, 1002.0);
  EXPECT_FALSE(r.world.fed[2].sp.has_value());
  EXPECT_FALSE(r.world.fed[3].sp.has_value());
  EXPECT_DOUBLE_EQ(r.world.fed[3].limit, 0.95);
  r.vmin = 0.8;
  r.publish(3, 1);
  r.check->_neighbours_tick();
  ASSERT_EQ(r.world.fed.size(), 5u);  // nothing judged twice
  EXPECT_DOUBLE_EQ(r.world.fed[4].limit, 0.8);
}

TEST(NeighbourTick, AFailureIsSaidOnceAndTheCheckRestsUntilTheNextActivation) {
  Rig r;
  r.check->_neighbours_session_start(true);
  r.world.throw_at_index = 1;
  r.publish(3, 3);
  r.check->_neighbours_tick();
  ASSERT_EQ(r.log.size(), 1u);
  EXPECT_EQ(r.log[0].rfind("Watch your neighbours switched off after an error: ", 0), 0u);
  EXPECT_NE(r.log[0].find("out_of_range: row longer than the layout"), std::string::npos);
  EXPECT_TRUE(r.check->failed());
  r.publish(3, 2);
  r.check->_neighbours_tick();
  r.check->_neighbours_tick();
  EXPECT_EQ(r.log.size(), 1u);
  EXPECT_NE(r.check->watcher(), nullptr);  // what was on view stays
  r.world.throw_at_index.reset();
  r.check->_neighbours_session_start(true);
  r.check->_neighbours_tick();
  EXPECT_FALSE(r.check->failed());

  Rig reading;  // the worker's rows cannot be read when switching on
  reading.rows_fail = true;
  reading.check->on_toggled(true);
  EXPECT_EQ(reading.log[0], "Watch your neighbours unavailable: store gone");
  EXPECT_EQ(reading.check->watcher(), nullptr);
  Rig making;
  making.world.refuse_make = true;
  making.check->_neighbours_activate(false);
  EXPECT_EQ(making.log,
            (std::vector<std::string>{"Watch your neighbours unavailable: rule tables missing"}));
}

TEST(NeighbourTick, EachTransitionIsOneLineOfItsKind) {
  Rig r;
  r.check->_neighbours_session_start(true);
  Event note = alarm_event(1, 3, {2}, 0, 0);
  note.state = NOTE;
  const Event alarm = alarm_event(2, 3, {2, 3}, 0, 1);
  r.world.steps[{3, 0}] = {{NOTE, note, false}};
  r.world.steps[{3, 1}] = {{ALARM, alarm, true}, {SPREAD, alarm, false}};
  r.world.steps[{3, 2}] = {{ENDED, alarm, false}, {"other", note, false}};
  r.publish(3, 3);
  const int shows_before = r.shows;
  r.check->_neighbours_tick();
  EXPECT_EQ(r.log,
            (std::vector<std::string>{
                "\U0001F441 Neighbours note - Mask 0003 ch 2 at 0.950 shots 0-0",
                "\u26A0\uFE0F Neighbours alarm - Mask 0003 ch 2,3 at 0.950 shots 0-1",
                "\u26A0\uFE0F Neighbours alarm spreading - Mask 0003 ch 2,3 at 0.950 shots 0-1",
                "\U0001F441 Neighbours: ended - Mask 0003 ch 2,3 at 0.950 shots 0-1",
                "\U0001F441 Neighbours: ended - Mask 0003 ch 2 at 0.950 shots 0-0"}));
  EXPECT_EQ(r.shows, shows_before + 1);  // one refresh for the tick's changes
  r.check->_neighbours_tick();
  EXPECT_EQ(r.shows, shows_before + 1);  // nothing changed, nothing refreshed
}

TEST(NeighbourDisplay, BarLabelStylesSteamAndSoundFollowTheAlarms) {
  Rig r;
  r.check->_neighbours_session_start(true);
  r.publish(3, 1);
  r.check->_neighbours_tick();  // gives the panel its channels 1..4
  FakeWatcher& w = *r.latest;

  Event note = alarm_event(1, 3, {4}, 0, 2);
  note.state = NOTE;
  w.put(note);
  Display d = r.check->display();
  EXPECT_FALSE(d.bar_visible);
  EXPECT_FALSE(d.sound);
  EXPECT_EQ(d.unacknowledged, 0);
  EXPECT_EQ(pyjson::dumps(d.areas.at(3)),
            R"([{"rows": [3], "start": 0, "end": 2, "style": "note", "steam": false}])");

  // Newest first on the bar: a noticed alarm, a calling one, an ignored one.
  Event seen = alarm_event(2, 3, {1, 2}, 5, 9);
  seen.noticed = true;
  w.put(seen);
  w.put(alarm_event(3, 3, {3}, 12, 14));
  Event ignored = alarm_event(4, 3, {2}, 1, 1);
  ignored.acknowledged = true;
  w.put(ignored);
  d = r.check->display();
  EXPECT_TRUE(d.bar_visible);
  EXPECT_EQ(d.label, "\u26A0 Mask 0003 ch 3 at 0.950 shots 12-14   (+1 more)");
  EXPECT_TRUE(d.noticed_visible);
  EXPECT_TRUE(d.sound);
  EXPECT_EQ(d.unacknowledged, 2);
  const Json& areas = d.areas.at(3);
  ASSERT_EQ(areas.size(), 4u);
  EXPECT_EQ(areas[1]["style"], "alarm");
  EXPECT_EQ(areas[1]["steam"], false);  // noticed: no steam
  EXPECT_EQ(areas[2]["style"], "alarm");
  EXPECT_EQ(areas[2]["steam"], true);
  EXPECT_EQ(pyjson::dumps(areas[2]["rows"]), "[2]");
  EXPECT_EQ(areas[3]["style"], "ignored");
  EXPECT_EQ(areas[3]["steam"], false);

  // The limit in force now names the bar's text.
  r.vmin = 0.9;
  EXPECT_NE(r.check->display().label.find("at 0.900"), std::string::npos);
  // The sound setting off: bar and steam as usual, no sound.
  w.cfg().sound = false;
  EXPECT_FALSE(r.check->display().sound);
  EXPECT_TRUE(r.check->display().bar_visible);
}

TEST(NeighbourAnswers, NoticedKeepsTheAlarmOnViewAndIgnoreHidesIt) {
  Rig r;
  r.check->_neighbours_session_start(true);
  FakeWatcher& w = *r.latest;
  w.put(alarm_event(1, 3, {1}, 0, 3));
  r.check->on_noticed();
  EXPECT_EQ(r.log, (std::vector<std::string>{
                       "Neighbours alarm noticed - still monitoring; it calls again only if it "
                       "spreads."}));
  EXPECT_EQ(r.check->stamp_shown(), w.stamp());
  Display d = r.check->display();
  EXPECT_TRUE(d.bar_visible);
  EXPECT_EQ(d.label.rfind("Noticed - ", 0), 0u);
  EXPECT_FALSE(d.noticed_visible);
  EXPECT_FALSE(d.sound);
  EXPECT_EQ(d.areas.at(3)[0]["style"], "alarm");
  EXPECT_EQ(d.areas.at(3)[0]["steam"], false);

  // An ended alarm that is noticed is ignored as well.
  w.put(alarm_event(2, 3, {2}, 4, 6));
  w.ended.insert(2);
  r.check->on_noticed();
  EXPECT_EQ(r.check->display().areas.at(3)[1]["style"], "ignored");

  // Ignore: every alarm not yet ignored, noticed or calling.
  w.put(alarm_event(5, 3, {4}, 8, 9));
  r.check->on_ignore();
  EXPECT_EQ(r.log.back(), "Neighbours alarm ignored - silent until the next new event.");
  d = r.check->display();
  EXPECT_FALSE(d.bar_visible);
  for (const auto& a : d.areas.at(3)) EXPECT_EQ(a["style"], "ignored");

  // Nothing to answer: no line, the display refreshed all the same.
  const std::size_t lines = r.log.size();
  const int shows = r.shows;
  r.check->on_ignore();
  r.check->on_noticed();
  EXPECT_EQ(r.log.size(), lines);
  EXPECT_EQ(r.shows, shows + 2);
  // Without a watcher nothing happens.
  r.check->_neighbours_deactivate();
  const int after_off = r.shows;
  r.check->on_noticed();
  EXPECT_EQ(r.shows, after_off);
}

TEST(NeighbourLayout, AnUnknownOrMissingSourceGivesAnEmptyLayout) {
  Rig r;
  EXPECT_TRUE(r.check->_neighbour_layout(std::nullopt).empty());
  EXPECT_TRUE(r.check->_neighbour_layout(9).empty());
  r.source = Json::object();
  EXPECT_TRUE(r.check->_neighbour_layout(1).empty());
}

}  // namespace
}  // namespace qv::neighbour_watch
