// Every page of the live graphs panel painted from a realistic source in
// two themes: each grab must show the plot's own ink (lines, bands, cells or
// text), not only the background. With QV_SHOT_DIR set, the grabs are also
// written there as PNG files to be looked at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QStackedWidget>
#include <cmath>
#include <cstdlib>
#include <set>

#include "core/app/themes.h"
#include "qt/graphs/graph_interaction.h"
#include "qt/graphs/gun_heatmap_window.h"
#include "qt/graphs/live_graphs_panel.h"
#include "support/live_source.h"
#include "support/qt/fixed_live_store.h"

namespace qv {
namespace {

namespace lg = live_graphs;
namespace ls = live_series;
using testing::LiveSource;
using testing::Opt;
using testing::sp_run;

using Store = testsupport::FixedLiveStore;

// Twelve guns over 60 shots with a few readings beyond their limits.
LiveSource array_source() {
  LiveSource s;
  const auto sps = sp_run(1200, 60);
  for (long long g = 1; g <= 12; ++g) {
    auto& gun = s.gun(g);
    gun.sp_numbers = sps;
    for (std::size_t i = 0; i < sps.size(); ++i) {
      const double t = static_cast<double>(i);
      double depth = 6.0 + 0.25 * std::sin(0.2 * t + static_cast<double>(g));
      if (g == 7 && i == 40) depth = 7.4;  // one gun runs deep
      gun.depths.push_back(depth);
      gun.nominal_depths.push_back(6.0);
      gun.pressures.push_back(2000 + 60 * std::cos(0.15 * t + static_cast<double>(g)) -
                              (g == 3 && i > 50 ? 260 : 0));
      gun.nominal_pressures.push_back(2000);
      gun.gun_aim_point.push_back(50.0);
      gun.firing_times.push_back(50.0 + 0.4 * std::sin(0.3 * t + static_cast<double>(g)) +
                                 (g == 5 && i == 30 ? 1.3 : 0.0));
      gun.volume.push_back(150.0);
      gun.triggered.push_back(1);
      gun.string_number.push_back(g <= 6 ? 1 : 2);
      gun.file_number.push_back(static_cast<long long>(i) + 1);
    }
  }
  s.limits = {2200, 1800, 1.0, 1.0, 1.0};
  s.stats = {12, 12, 0, 12};
  s.sp_numbers = sps;
  for (std::size_t i = 0; i < sps.size(); ++i) {
    const double t = static_cast<double>(i);
    s.vol_sp.push_back(sps[i]);
    s.vol_fired.push_back(1800 + 5 * std::sin(0.4 * t));
    s.vol_ideal.push_back(1800);
    s.vol_error.push_back(5 * std::sin(0.4 * t));
    s.pb_sp.push_back(sps[i]);
    s.pb_ratios.push_back(i + 1 == sps.size() ? 1.7 : 2.0 + 0.05 * std::sin(t));
    s.ff_sp.push_back(sps[i]);
    s.ff_p2p.push_back(200 + 8 * std::sin(0.25 * t));
    s.ff_failed.push_back(i % 17 == 0 ? 1 : 0);
  }
  return s;
}

// Pixels that differ from the most common colour of the image.
int ink(const QImage& img) {
  std::map<QRgb, int> hist;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) ++hist[img.pixel(x, y)];
  int most = 0;
  for (const auto& [c, n] : hist) most = std::max(most, n);
  return img.width() * img.height() - most;
}

TEST(Screens, EveryPageAndHeatViewPaintsInBothThemes) {
  const char* dir = std::getenv("QV_SHOT_DIR");
  for (std::string_view theme :
       {std::string_view("Deep Slate"), std::string_view("Arctic Light")}) {
    const ThemeTokens& tokens = themes::tokens_of(theme);
    qApp->setStyleSheet(QString::fromStdString(themes::stylesheet(theme)));
    auto store = std::make_shared<Store>();
    store->snap.sp_numbers = sp_run(1200, 60);
    store->snap.by_source.emplace_back(0x0003, array_source());
    store->snap.source_names = {{0x0003, "Port Source"}};
    RealTimeGraphsPanel panel(store, tokens);
    panel.set_tb_sync_limit(1.0);
    panel.set_fire_spread_limit(1.0);
    panel.set_far_field_target(lg::FarFieldTarget{200, 10, true});
    panel.resize(1100, 420);
    panel.show();
    panel.start_monitoring();
    panel.refresh_all();
    ASSERT_NE(panel.source_panel(0x0003), nullptr);

    auto shoot = [&](const std::string& name) {
      for (int i = 0; i < 5; ++i) QApplication::processEvents();
      const QImage img = panel.grab().toImage();
      EXPECT_GT(ink(img), img.width() * img.height() / 50) << name << " looks blank";
      if (dir) {
        std::string file = std::string(dir) + "/" + name + "-" +
                           (theme == "Deep Slate" ? "dark" : "light") + ".png";
        img.save(QString::fromStdString(file));
      }
    };
    for (int i = 0; i < 8; ++i) {
      panel.metric_switcher->setCurrentIndex(i);
      panel.refresh_all();
      panel.refresh_all();
      shoot("page-" + std::string(lg::metric_for_index(i)));
    }
    panel.view_switcher->setCurrentIndex(1);
    for (int i = 0; i < 3; ++i) {
      panel.metric_switcher->setCurrentIndex(i);
      auto* rec = panel.graph(0x0003, lg::metric_for_index(i));
      ASSERT_TRUE(rec->heat);
      EXPECT_TRUE(rec->heat->image->visible()) << lg::metric_for_index(i);
      shoot("heat-" + std::string(lg::metric_for_index(i)));
    }
    panel.view_switcher->setCurrentIndex(0);
    panel.metric_switcher->setCurrentIndex(0);
    panel.stop_monitoring();
  }
  qApp->setStyleSheet(QString());
}

// Where the pointer leads, painted: a source's gun heat-map window opened
// by a right click, the source panel behind it, and Shot Detail opened by a
// double click on the depth graph.
TEST(Screens, GunHeatmapWindowAndShotDetailFromTheGraph) {
  const char* dir = std::getenv("QV_SHOT_DIR");
  const std::string_view theme = "Deep Slate";
  qApp->setStyleSheet(QString::fromStdString(themes::stylesheet(theme)));
  const ThemeTokens& tokens = themes::tokens_of(theme);
  auto store = std::make_shared<Store>();
  store->snap.sp_numbers = sp_run(1200, 60);
  store->snap.by_source.emplace_back(0x0003, array_source());
  store->snap.source_names = {{0x0003, "Port Source"}};
  RealTimeGraphsPanel panel(store, tokens);
  QImage detail_img;
  GraphInteraction::Prompts prompts;
  prompts.information = [](QWidget*, const QString&, const QString& text) {
    ADD_FAILURE() << text.toStdString();
  };
  prompts.run = [&](QDialog& d) {
    d.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    detail_img = d.grab().toImage();
  };
  auto* interaction = new GraphInteraction(&panel, tokens, prompts);
  panel.resize(1100, 420);
  panel.show();
  panel.start_monitoring();
  panel.refresh_all();

  auto save = [&](const QImage& img, const char* name) {
    EXPECT_GT(ink(img), img.width() * img.height() / 50) << name << " looks blank";
    if (dir) img.save(QString::fromUtf8(dir) + "/" + name + ".png");
  };
  emit panel.heatmap_window_requested(0x0003, "pressure");
  GunHeatmapWindow* w = interaction->heatmap_window(0x0003);
  ASSERT_TRUE(w);
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_TRUE(w->heat.image->visible());
  save(w->grab().toImage(), "gun-heatmap-window");
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  save(panel.grab().toImage(), "source-panel");

  plotkit::PlotEvent ev;
  ev.inaxes = panel.graph(0x0003, "depth")->ax;
  ev.xdata = 1240.2;
  ev.ydata = 6.4;
  panel.double_click(ev, "depth", 0x0003);
  ASSERT_FALSE(detail_img.isNull()) << "Shot Detail opened";
  save(detail_img, "shot-detail-from-graph");
  w->close();
  panel.stop_monitoring();
  qApp->setStyleSheet(QString());
}

}  // namespace
}  // namespace qv
