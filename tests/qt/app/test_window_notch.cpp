// The live notch depths of the main window: the feed into the session's
// store, the coalesced tick and its badge, the single Notch Depth window and
// the session's start and stop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "qt/app/quorvane_window.h"
#include "qt/common/collapsible_tool_group.h"
#include "support/notch_readings.h"
#include "support/qt/wait_for.h"
#include "window_fixture.h"

namespace qv {
namespace {

using testsupport::WindowFixture;
using testsupport::WindowOptions;

Json J(const char* text) { return Json::parse(text); }

// Heights of 1 m on channels 1 to 4; sources 1 and 2 fired guns 1 to 4.
const char* BASELINE = R"({"enabled": true,
  "depth_baseline": {"line": "1001P1", "fired": {"1": [1, 2, 3, 4], "2": [1, 2, 3, 4]}},
  "nfh_height_by_channel": {"1": 1.0, "2": 1.0, "3": 1.0, "4": 1.0}})";

Json far_field_payload(const Json& cluster_qc) {
  Json p = Json::object();
  p["metrics"] = Json::object();
  if (!cluster_qc.is_null()) p["cluster_qc"] = cluster_qc;
  return p;
}

// Delivers one far-field result from the worker and waits until the slot ran.
void far_field(WindowFixture& f, int key, double sp, const Json& cluster_qc) {
  const std::size_t before = f.rec->calls_of("add_far_field").size();
  emit f.worker->far_field_ready(key, sp, far_field_payload(cluster_qc));
  ASSERT_TRUE(
      testsupport::wait_for([&] { return f.rec->calls_of("add_far_field").size() == before + 1; }));
}

TEST(NotchFeedWindowTest, ABurstOfResultsCostsOneTickThatBadgesTheClustersBeyondTolerance) {
  WindowFixture f(WindowOptions{.notch = true});
  f.rec->settings["far_field"] = J(BASELINE);
  f.rec->lines_by_key = {{1, "1002P1"}, {2, "1002P1"}};
  QuorvaneWindow& w = f.make();
  NotchFeed& notch = w.notch();
  ASSERT_NE(notch.notch_store(), nullptr);
  EXPECT_EQ(w.btn_notch_depth->text(), "🎯 Notch Depth");
  w._notch_timer->setInterval(50);  // the coalescing, not its second, is under test
  int ticks = 0;
  QObject::connect(w._notch_timer, &QTimer::timeout, [&] { ++ticks; });

  // A result without clusters schedules nothing.
  far_field(f, 1, 1000, Json());
  far_field(f, 1, 1000, J(R"({"clusters": {}})"));
  EXPECT_FALSE(w._notch_timer->isActive());

  // Ten results: source 1 has both clusters 1 m out, source 2 one of them.
  for (int sp = 1001; sp <= 1005; ++sp) {
    far_field(f, 1, sp, testsupport::notch_two_clusters(8.5, 8.5));
    far_field(f, 2, sp, testsupport::notch_two_clusters(8.5, 7.5));
  }
  EXPECT_TRUE(w._notch_timer->isActive());
  EXPECT_EQ(ticks, 0);
  ASSERT_TRUE(testsupport::wait_for([&] { return ticks == 1; }));
  EXPECT_EQ(w.btn_notch_depth->text(), "🎯 Notch Depth · 3");
  EXPECT_FALSE(w.btn_notch_depth->styleSheet().isEmpty());
  EXPECT_FALSE(w._notch_timer->isActive());
  EXPECT_EQ(notch.notch_store()->newest_line(), "1002P1");
  EXPECT_EQ(notch.notch_store()->n_shots("1002P1", 2), 5);

  // Stop keeps the line on view; Start empties the store and ticks at once.
  notch._notch_session_stop();
  EXPECT_FALSE(notch._notch_monitoring);
  EXPECT_EQ(w.btn_notch_depth->text(), "🎯 Notch Depth · 3");
  notch._notch_session_start();
  EXPECT_TRUE(notch._notch_monitoring);
  EXPECT_EQ(notch.notch_store()->newest_line(), std::nullopt);
  EXPECT_EQ(w.btn_notch_depth->text(), "🎯 Notch Depth");
  EXPECT_TRUE(w.btn_notch_depth->styleSheet().isEmpty());
  EXPECT_EQ(ticks, 1);  // the session's own ticks do not go through the timer
}

TEST(NotchFeedWindowTest, AFailingFeedIsSaidOncePerSessionAndLosesOnlyItsReading) {
  WindowFixture f(WindowOptions{.notch = true});
  QuorvaneWindow& w = f.make();
  f.rec->failing = {"far_field_line"};
  far_field(f, 1, 1001, testsupport::notch_two_clusters(7.5, 7.5));
  far_field(f, 1, 1002, testsupport::notch_two_clusters(7.5, 7.5));
  // A malformed reading fails in the store the same way.
  f.rec->failing.clear();
  far_field(f, 1, 1003, J(R"({"clusters": {"1": 3}})"));
  const std::string said =
      "⚠️ Notch depth: live view not updated: line lookup failed (said once)";
  EXPECT_EQ(f.logged(said), 1);
  EXPECT_EQ(f.logged("⚠️ Notch depth: live view not updated: "), 1);
  EXPECT_TRUE(w.notch().notch_store()->lines().empty());
  // The far-field rows were stored whatever the feed did.
  EXPECT_EQ(f.rec->calls_of("add_far_field").size(), 3u);

  w.notch()._notch_session_start();
  f.rec->failing = {"far_field_line"};
  far_field(f, 1, 1004, testsupport::notch_two_clusters(7.5, 7.5));
  EXPECT_EQ(f.logged(said), 2);
}

TEST(NotchFeedWindowTest, WithoutADatabaseReadingsAreFiledUnderUnknownWithDefaultSettings) {
  WindowFixture f(WindowOptions{.with_db = false, .notch = true});
  QuorvaneWindow& w = f.make();
  ASSERT_EQ(w.feed_db(), nullptr);
  emit f.worker->far_field_ready(1, 1001,
                                 far_field_payload(testsupport::notch_two_clusters(7.5, 7.5)));
  ASSERT_TRUE(testsupport::wait_for([&] {
    return w.notch().notch_store()->newest_line() == std::optional<std::string>("UNKNOWN");
  }));
  const notch_depth_view::NotchState state = w.notch()._notch_state();
  EXPECT_FALSE(state.far_field_on);
  EXPECT_TRUE(state.depth_check_on);
  EXPECT_DOUBLE_EQ(state.tolerance_m, 0.25);
  EXPECT_EQ(w.notch()._notch_baseline(), std::nullopt);
}

TEST(NotchFeedWindowTest, TheStateAndBaselineComeFromTheFarFieldSettingsOrTheirDefaults) {
  struct Case {
    const char* what;
    Json stored;
    bool read_fails;
    bool far_field_on;
    bool depth_check_on;
    double tolerance_m;
    bool baseline;
  };
  const std::vector<Case> cases = {
      {"nothing stored", Json(), false, false, true, 0.25, false},
      {"tolerance 0 is absent",
       J(R"({"enabled": true, "depth_check": false, "depth_tolerance_m": 0})"), false, true, false,
       0.25, false},
      {"a tolerance and a baseline",
       [] {
         Json j = J(BASELINE);
         j["depth_tolerance_m"] = 0.5;
         return j;
       }(),
       false, true, true, 0.5, true},
      {"an unreadable setting", J(BASELINE), true, false, true, 0.25, false},
  };
  for (const Case& c : cases) {
    WindowFixture f(WindowOptions{.notch = true});
    f.rec->settings["far_field"] = c.stored;
    if (c.read_fails) f.rec->failing = {"get_setting:far_field"};
    QuorvaneWindow& w = f.make();
    w._light_mode_active = true;
    const notch_depth_view::NotchState s = w.notch()._notch_state();
    EXPECT_EQ(s.far_field_on, c.far_field_on) << c.what;
    EXPECT_EQ(s.depth_check_on, c.depth_check_on) << c.what;
    EXPECT_DOUBLE_EQ(s.tolerance_m, c.tolerance_m) << c.what;
    EXPECT_TRUE(s.light_mode) << c.what;
    EXPECT_FALSE(s.monitoring) << c.what;
    EXPECT_EQ(w.notch()._notch_baseline().has_value(), c.baseline) << c.what;
  }
}

TEST(NotchFeedWindowTest, TheButtonOpensOneWindowAndATickUpdatesIt) {
  WindowFixture f(WindowOptions{.notch = true});
  f.rec->settings["far_field"] = J(BASELINE);
  QuorvaneWindow& w = f.make();
  w.mask_to_source = {{3, "Source 2"}, {5, ""}};

  w.btn_notch_depth->click();
  ASSERT_EQ(f.notch_windows.size(), 1u);
  testsupport::FakeNotchWindow* win = f.notch_windows[0];
  EXPECT_EQ(win->args.store, w.notch().notch_store());
  EXPECT_EQ(win->args.parent, &w);
  EXPECT_TRUE(win->isVisible());
  ASSERT_EQ(win->states.size(), 1u);
  EXPECT_TRUE(win->states[0].second);  // forced: drawn before it shows
  ASSERT_TRUE(w.notch().notch_store()->baseline().has_value());
  // Names of the sources as the window shows them.
  EXPECT_EQ(win->args.source_name(3), "Source 2");
  EXPECT_EQ(win->args.source_name(5), "Mask 0005");
  EXPECT_EQ(win->args.source_name(12), "Mask 000C");

  // A second click brings the same window forward, also from minimised.
  win->showMinimized();
  w.btn_notch_depth->click();
  EXPECT_EQ(f.notch_windows.size(), 1u);
  EXPECT_FALSE(win->isMinimized());
  w.notch()._on_notch_tick();
  ASSERT_EQ(win->states.size(), 2u);
  EXPECT_FALSE(win->states[1].second);

  // Closed: forgotten, and the next click makes a new one.
  win->args.on_close();
  EXPECT_EQ(w.notch()._notch_window(), nullptr);
  w.btn_notch_depth->click();
  ASSERT_EQ(f.notch_windows.size(), 2u);

  // Destroyed by the toolkit: the tick drops it silently, a click makes another.
  delete f.notch_windows[1].data();
  w.notch()._on_notch_tick();
  EXPECT_EQ(w.notch()._notch_window(), nullptr);
  w.btn_notch_depth->click();
  EXPECT_EQ(f.notch_windows.size(), 3u);
}

TEST(NotchFeedWindowTest, WithoutTheToolThereIsNoStoreNoButtonAndNoWindow) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  EXPECT_EQ(w.notch().notch_store(), nullptr);
  EXPECT_TRUE(w.btn_notch_depth->isHidden());
  far_field(f, 1, 1001, testsupport::notch_two_clusters(8.5, 8.5));
  EXPECT_FALSE(w._notch_timer->isActive());
  w.notch()._open_notch_depth_window();
  w.notch()._notch_session_start();
  EXPECT_TRUE(f.notch_windows.empty());
  EXPECT_EQ(w.btn_notch_depth->text(), "🎯 Notch Depth");
}

}  // namespace
}  // namespace qv
