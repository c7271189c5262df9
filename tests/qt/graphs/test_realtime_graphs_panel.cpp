// The live graphs panel's control side: its construction, the Metric and
// View switchers, Full Range, the guns in service, source names and headers,
// monitoring on and off, the shot intake and the scheduling of redraws.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>

#include "qt/common/plotkit.h"
#include "qt/graphs/realtime_graphs_panel.h"
#include "support/qt/wait_for.h"

namespace qv {
namespace {

using ::testing::ElementsAre;
using testsupport::wait_for;
using OptD = std::optional<double>;

// A decoded shot of one source with two guns.
Json shot(int sp, const std::string& mask = "0003") {
  auto gun = [](const char* n) {
    return Json{{"GunNumber", n},
                {"Triggered", "1"},
                {"GunDepth", "60"},
                {"GunPressure", "2000"},
                {"MeasuredGunFireTime", "502"}};
  };
  return {{"external",
           {{"general_info",
             {{"shot_point_number", std::to_string(sp)}, {"active_string_mask", mask}}}}},
          {"data_blocks", {{"g_fire", Json::array({gun("1"), gun("2")})}}}};
}

struct PanelTest : ::testing::Test {
  RealTimeGraphsPanel panel;
  QStringList logged;
  // Metric -> how often its page was drawn, and the heat view's draws.
  std::map<std::string, int> drawn;
  int heat_drawn = 0;

  PanelTest() {
    panel.set_log_callback([this](const QString& m) { logged << m; });
    for (auto metric : RealTimeGraphsPanel::_METRIC_PAGES)
      panel.set_page_drawer(metric, [this, m = std::string(metric)](auto&, long long, auto&,
                                                                    const auto&) { ++drawn[m]; });
    panel.set_heat_drawer([this](auto&, long long, PageRecord& page, const auto&) {
      ++heat_drawn;
      if (!page.heat) page.heat = HeatAxes{};
    });
  }

  // Monitoring with one source (mask 3) whose panel is built.
  void monitor_one_source() {
    panel.start_monitoring();
    panel.add_file("/l/1.segd", shot(101));
    panel._on_data_refresh();
    ASSERT_EQ(panel._source_panels.count(3), 1u);
    drawn.clear();
    heat_drawn = 0;
    logged.clear();
  }
  QString header(long long id) { return panel._source_headers.at(id)->text(); }
};

TEST_F(PanelTest, ANewPanelIsStoppedOnDepthLinesAndFiftyPoints) {
  EXPECT_FALSE(panel.is_monitoring);
  QStringList entries;
  for (int i = 0; i < panel.metric_switcher->count(); ++i)
    entries << panel.metric_switcher->itemText(i);
  EXPECT_EQ(entries, (QStringList{"📏 Depth", "📊 Pressure", "⏱ Timing", "📐 Volume", "📈 P/B",
                                  "📋 Summary", "🔊 Far field", "↔ Firing spread"}));
  EXPECT_EQ(panel.view_switcher->itemData(1).toString(), "heat");
  EXPECT_EQ(panel.view_switcher->currentText(), "Lines");
  EXPECT_EQ(panel._view_mode, "lines");
  EXPECT_EQ(panel.graphs_status_label->text(), "● Stopped");
  EXPECT_FALSE(panel.full_range_cb->isEnabled());
  EXPECT_FALSE(panel.spin_npts->isEnabled());
  EXPECT_EQ(panel.spin_npts->value(), 50);
  EXPECT_EQ(panel.spin_npts->minimum(), 10);
  EXPECT_EQ(panel.spin_npts->maximum(), 500);
  EXPECT_EQ(panel.spin_npts->prefix(), "Points: ");
  EXPECT_FALSE(panel.timer->isActive());
  EXPECT_EQ(panel.timer->interval(), 5000);
  EXPECT_FALSE(panel._data_refresh_timer->isActive());
  EXPECT_TRUE(panel._data_refresh_timer->isSingleShot());
  EXPECT_EQ(panel._refresh_ms, 2000);
  EXPECT_EQ(panel._hover_status_label->text(), "Hover over graph for SP and value information");
  EXPECT_TRUE(logged.isEmpty()) << "construction calls no slot";
}

TEST(PanelPairs, CleanXyPairsShotPointsWithValues) {
  struct Case {
    const char* name;
    std::vector<OptD> gun_sp, values, fallback;
    std::vector<OptD> x;
    std::vector<double> y;
  };
  const std::vector<OptD> five = {1, 2, 3, 4, 5};
  const std::vector<Case> cases = {
      {"no values", {1, 2}, {}, {1, 2, 3}, {}, {}},
      {"gun list of the same length",
       {11, 12, 13, 14, 15},
       five,
       {7, 8},
       {11, 12, 13, 14, 15},
       {1, 2, 3, 4, 5}},
      {"short gun list, longer fallback",
       {1, 2, 3, 4},
       five,
       {20, 21, 22, 23, 24, 25, 26},
       {22, 23, 24, 25, 26},
       {1, 2, 3, 4, 5}},
      {"long gun list, short fallback",
       {1, 2, 3, 4, 5, 6},
       five,
       {30, 31, 32},
       {30, 31, 32},
       {3, 4, 5}},
      {"neither list", {}, five, {}, {0, 1, 2, 3, 4}, {1, 2, 3, 4, 5}},
      {"missing values drop with their shot point",
       {10, std::nullopt, 12},
       {1, 2, std::nullopt},
       {},
       {10, std::nullopt},
       {1, 2}},
  };
  for (const Case& c : cases) {
    const auto [x, y] = RealTimeGraphsPanel::_clean_xy(c.gun_sp, c.values, c.fallback);
    EXPECT_EQ(x, c.x) << c.name;
    EXPECT_EQ(y, c.y) << c.name;
  }
  for (const auto& [index, metric] : std::vector<std::pair<int, std::string>>{
           {0, "depth"}, {4, "p_b_ratio"}, {7, "fire_spread"}, {8, "depth"}, {-1, "depth"}})
    EXPECT_EQ(RealTimeGraphsPanel::_metric_for_index(index), metric) << index;
}

TEST_F(PanelTest, AMetricWithoutHeatViewKeepsTheChoiceForTheReturn) {
  monitor_one_source();
  panel.view_switcher->setCurrentIndex(1);
  EXPECT_EQ(panel._view_mode, "heat");
  EXPECT_EQ(heat_drawn, 1) << "while monitoring the view is drawn at once";

  panel.metric_switcher->setCurrentIndex(3);  // Volume
  EXPECT_FALSE(panel.view_switcher->isEnabled());
  EXPECT_EQ(panel.view_switcher->currentText(), "Heat map");
  EXPECT_EQ(panel.view_switcher->toolTip(), QString::fromUtf8(HEAT_VIEW_OFF_TIP));
  EXPECT_EQ(drawn["volume"], 1) << "drawn as lines at once";
  EXPECT_EQ(panel._source_stacks.at(3)->currentIndex(), 3);
  EXPECT_EQ(panel._visible_metric(3), "volume");

  panel.metric_switcher->setCurrentIndex(0);
  EXPECT_TRUE(panel.view_switcher->isEnabled());
  EXPECT_EQ(panel.view_switcher->toolTip(), QString::fromUtf8(HEAT_VIEW_TIP));
  EXPECT_EQ(heat_drawn, 2) << "depth is a heat map again at once";

  // Back to lines: pages with heat axes show their line axes again; a page
  // never shown as a heat map is left alone.
  PageRecord& depth = panel.source_graphs.at(3).at("depth");
  ASSERT_TRUE(depth.heat);
  depth.ax->set_visible(false);
  PageRecord& pressure = panel.source_graphs.at(3).at("pressure");
  pressure.ax->set_visible(false);
  panel.view_switcher->setCurrentIndex(0);
  EXPECT_TRUE(depth.ax->visible());
  EXPECT_FALSE(pressure.ax->visible());
  EXPECT_EQ(drawn["depth"], 1);
}

TEST_F(PanelTest, AMetricSwitchWhileStoppedRetitlesButDrawsNothing) {
  monitor_one_source();
  panel.stop_monitoring();
  panel._create_source_panel(3);
  drawn.clear();
  panel.metric_switcher->setCurrentIndex(1);
  EXPECT_EQ(panel._source_stacks.at(3)->currentIndex(), 1);
  // Stopping emptied the collector and with it the names it shared.
  EXPECT_EQ(header(3), "Mask 0003 — Gun Pressures vs SP");
  EXPECT_TRUE(drawn.empty());
  EXPECT_EQ(panel._update_counter, 2) << "a stopped panel counts no refresh";
}

TEST_F(PanelTest, GunsInServiceRedrawOnlyWhenTheyChange) {
  monitor_one_source();
  panel.set_active_guns(std::set<long long>{2, 1});
  const long long after_first = panel._update_counter;
  EXPECT_EQ(after_first, 3);
  panel.set_active_guns(std::set<long long>{1, 2});
  EXPECT_EQ(panel._update_counter, after_first) << "the same guns ask for nothing";
  panel.set_active_guns(std::set<long long>{1});
  EXPECT_EQ(panel._update_counter, after_first + 1);
  ASSERT_EQ(panel.source_data_cache.at(3).gun_data.size(), 1u);
  EXPECT_EQ(panel.source_data_cache.at(3).gun_data[0].first, 1);
  panel.set_active_guns(std::nullopt);
  EXPECT_EQ(panel._update_counter, after_first + 2);
  EXPECT_EQ(panel.active_guns, std::nullopt);
}

TEST_F(PanelTest, FullRangeMarksTheHeadersAndSaysWhatIsShown) {
  monitor_one_source();
  panel.full_range_cb->setChecked(true);
  EXPECT_TRUE(panel.full_range_mode);
  EXPECT_FALSE(panel.spin_npts->isEnabled());
  EXPECT_EQ(panel.full_range_cb->text(), "[FULL] Range");
  EXPECT_EQ(header(3), "Mask 0003 — Gun Depths vs SP [ALL]");
  panel.spin_npts->setValue(120);
  panel.full_range_cb->setChecked(false);
  EXPECT_TRUE(panel.spin_npts->isEnabled());
  EXPECT_EQ(panel.full_range_cb->text(), "Full Range");
  EXPECT_EQ(logged, (QStringList{"Full Range mode enabled - showing ALL shots",
                                 "Full Range mode disabled - showing last 120 shots"}));
  EXPECT_TRUE(drawn.empty()) << "the next refresh uses the new range";
}

TEST_F(PanelTest, HeadersComposeNameMetricAndRange) {
  monitor_one_source();
  EXPECT_EQ(panel._get_source_display_name(163), "Mask 00A3");
  EXPECT_EQ(header(3), "Mask 0003 — Gun Depths vs SP");

  panel.set_mask_to_source_mapping({{3, "Port"}});
  EXPECT_EQ(header(3), "Port — Gun Depths vs SP");
  panel.set_source_names({{3, "Own"}});
  EXPECT_EQ(panel._get_source_display_name(3), "Own") << "the panel's name wins";

  struct Case {
    int index;
    bool full;
    QString extra;
    QString text;
  };
  for (const Case& c : {Case{5, true, "", "Own — Summary [ALL]"},
                        Case{4, false, " (avg 12.3)", "Own — Peak-to-Bubble Ratio (avg 12.3)"},
                        Case{-1, true, "", "Own [ALL]"}}) {
    panel.full_range_mode = c.full;
    panel._current_metric_index = c.index;
    panel.source_graphs.at(3).at("p_b_ratio").title_extra = c.extra;
    panel._update_source_header(3);
    EXPECT_EQ(header(3), c.text);
  }
}

TEST_F(PanelTest, InstalledNamesAreCopiesAndAGoneHeaderIsForgotten) {
  monitor_one_source();
  panel.add_file("/l/2.segd", shot(102, "000C"));
  panel._on_data_refresh();
  ASSERT_EQ(panel._source_headers.size(), 2u);

  std::map<long long, std::string> mapping = {{3, "Port"}, {12, "Stbd"}};
  panel.set_mask_to_source_mapping(mapping);
  mapping[3] = "changed";
  EXPECT_EQ(panel._get_source_display_name(3), "Port");
  EXPECT_EQ(panel.collector->source_names_copy(),
            (std::map<long long, std::string>{{3, "Port"}, {12, "Stbd"}}));

  delete panel._source_panels.at(3);  // the label goes with its panel
  panel._source_panels.erase(3);
  panel.set_mask_to_source_mapping({{3, "P"}, {12, "S"}});
  EXPECT_EQ(panel._source_headers.count(3), 0u);
  EXPECT_EQ(header(12), "S — Gun Depths vs SP");

  panel.set_mask_to_source_mapping({});
  EXPECT_TRUE(panel.source_names().empty());
  EXPECT_TRUE(panel.collector->source_names_copy().empty());
  EXPECT_EQ(header(12), "S — Gun Depths vs SP") << "a header keeps its text";
}

TEST_F(PanelTest, StartAndStopSwitchEverythingOnAndOff) {
  panel.collector->add_file("/l/0.segd", shot(100));  // a collector that knows names
  panel.full_range_cb->setChecked(true);
  logged.clear();
  panel.start_monitoring();
  EXPECT_EQ(panel._update_counter, 1) << "the forced update is the first counted call";
  EXPECT_TRUE(drawn.empty()) << "and draws nothing";
  EXPECT_EQ(logged, (QStringList{"Graphs force updated", "Graph monitoring started"}));
  EXPECT_EQ(panel.collector->sp_numbers.size(), 1u) << "a collector with names keeps its data";
  EXPECT_EQ(panel.graphs_status_label->text(), "● Active");
  EXPECT_TRUE(panel.timer->isActive());
  EXPECT_TRUE(panel.full_range_cb->isEnabled());
  EXPECT_FALSE(panel.spin_npts->isEnabled()) << "Full Range is on";

  panel._on_data_refresh();
  ASSERT_EQ(panel._source_panels.size(), 1u);
  panel.notify_new_data();
  logged.clear();
  panel.stop_monitoring();
  EXPECT_FALSE(panel._data_refresh_timer->isActive()) << "a pending refresh is dropped";
  EXPECT_FALSE(panel.timer->isActive());
  EXPECT_EQ(panel.collector->get_data().to_json(),
            Json::parse(R"({"sp_numbers": [], "by_source": {}})"));
  EXPECT_TRUE(panel._source_panels.empty());
  EXPECT_TRUE(panel._source_headers.empty());
  EXPECT_EQ(panel.source_graphs.count(3), 1u) << "the records stay for the stopped message";
  EXPECT_EQ(panel.source_graphs.at(3).at("summary").summary->toPlainText(),
            "[STOPPED] Monitoring Stopped");
  EXPECT_EQ(panel.graphs_status_label->text(), "● Stopped");
  EXPECT_FALSE(panel.full_range_cb->isEnabled());
  EXPECT_EQ(logged, QStringList{"Graph monitoring stopped"});
  panel.stop_monitoring();
  EXPECT_EQ(logged.count("Graph monitoring stopped"), 2);

  // A collector without names is emptied by a start.
  panel.is_monitoring = true;
  panel.add_file("/l/9.segd", shot(109));
  panel.is_monitoring = false;
  {
    std::lock_guard lock(panel.collector->mutex);
    panel.collector->source_names.clear();
  }
  panel.start_monitoring();
  EXPECT_EQ(panel.collector->sp_numbers.size(), 0u);
}

TEST_F(PanelTest, OnlyGoodShotsWhileMonitoringReachTheCollector) {
  panel.add_file("/l/1.segd", shot(1));
  EXPECT_EQ(panel.collector->sp_numbers.size(), 0u) << "not kept for later while stopped";
  panel.notify_new_data();
  EXPECT_FALSE(panel._data_refresh_timer->isActive());

  panel.start_monitoring();
  Json bad = shot(2);
  bad["error"] = "truncated";
  panel.add_file("/l/2.segd", bad);
  panel.add_file("/l/3.segd", Json::object());
  EXPECT_EQ(panel.collector->sp_numbers.size(), 0u);
  panel.add_file("/l/4.segd", shot(4));
  EXPECT_EQ(panel.collector->sp_numbers.size(), 1u);
  EXPECT_TRUE(panel.source_names_shared());
  EXPECT_EQ(panel._get_source_display_name(3), "Mask 0003");

  logged.clear();
  panel.process_pending_data();
  EXPECT_TRUE(logged.isEmpty());
  panel.pending_data = {{"/l/5.segd", shot(5)}, {"/l/6.segd", bad}, {"/l/7.segd", shot(7)}};
  panel.process_pending_data();
  EXPECT_EQ(panel.collector->sp_numbers.size(), 3u);
  EXPECT_TRUE(panel.pending_data.empty());
  EXPECT_EQ(logged, QStringList{"Processed 3 pending data items"});

  panel.stop_monitoring();
  logged.clear();
  panel.manual_refresh();
  EXPECT_EQ(logged, QStringList{"Cannot refresh - monitoring is stopped"});
}

TEST(PanelRefresh, TheIntervalIsWholeSecondsAtLeastOne) {
  RealTimeGraphsPanel panel;
  const std::vector<std::pair<Json, int>> cases = {
      {0, 1000},   {-5, 1000},  {0.5, 1000},    {2.9, 2000},   {60, 60000},
      {"3", 3000}, {"x", 2000}, {Json(), 2000}, {"2.5", 2000},
  };
  for (const auto& [seconds, ms] : cases) {
    panel._refresh_ms = 12345;
    panel.set_refresh_interval(seconds);
    EXPECT_EQ(panel._refresh_ms, ms) << seconds.dump();
  }
}

TEST_F(PanelTest, ABurstOfShotsGivesOneRedrawAnIntervalAfterTheFirst) {
  monitor_one_source();
  panel.set_refresh_interval(1);
  QElapsedTimer since_first;
  since_first.start();
  for (int i = 0; i < 10; ++i) {
    panel.add_file("/l/b.segd", shot(200 + i));
    panel.notify_new_data();
    if (i == 4) panel.set_refresh_interval(60);  // a pending refresh keeps its time
  }
  EXPECT_LE(panel._data_refresh_timer->remainingTime(), 1000);
  ASSERT_TRUE(wait_for([&] { return drawn["depth"] > 0; }, 5000));
  EXPECT_GE(since_first.elapsed(), 990);
  EXPECT_EQ(drawn["depth"], 1);
  EXPECT_FALSE(panel._data_refresh_timer->isActive());
  testsupport::settle(100);
  EXPECT_EQ(drawn["depth"], 1);
  panel.notify_new_data();
  EXPECT_EQ(panel._data_refresh_timer->interval(), 60000) << "the next arming takes the new one";
}

TEST_F(PanelTest, TheThrottleDrawsEverySecondCallButADataRefreshAlways) {
  monitor_one_source();
  const long long start = panel._update_counter;
  for (int i = 0; i < 4; ++i) panel.refresh_all();
  EXPECT_EQ(panel._update_counter, start + 4);
  EXPECT_EQ(drawn["depth"], 2);
  panel._on_data_refresh();
  EXPECT_EQ(drawn["depth"], 3);
  EXPECT_EQ(panel._update_throttle, 2) << "the throttle comes back";
}

}  // namespace
}  // namespace qv
