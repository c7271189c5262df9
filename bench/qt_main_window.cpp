// The main window's per-event costs on the GUI thread:
// - one scale-to-fit pass of the command bar after a width change (the
//   window alternates between a wide and a narrow width, so every pass does
//   the whole search), without a theme and in the default theme;
// - the feeds of one stored shot of 3 sources × 48 guns: the stored rows go
//   through the live spec check and the firing-sync count, and each source's
//   far-field result and P/B ratio reach the (absent) graphs and the store.
// The database under the feeds answers from memory, so the figures are the
// window's own work. Run with QT_QPA_PLATFORM=offscreen or under xvfb-run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QPalette>
#include <filesystem>
#include <memory>

#include "core/config/channel_sets.h"
#include "core/db/project_db.h"
#include "qt/app/quorvane_window.h"
#include "qt/app/theme.h"
#include "qt/common/notify_label.h"
#include "qt_bench_main.h"
#include "support/gun_rows.h"

namespace {

using qv::Json;

Json gun_row(double sp, int source, int g) {
  return qv::testsupport::good_gun_row("1002P1", sp, source, g, 50.0 + 0.01 * (g % 7));
}

// A database that hands back one shot of 3 sources × 48 guns and keeps nothing.
class MemoryFeedDatabase : public qv::FeedDatabase {
 public:
  double sp = 1000;
  Json get_setting(const std::string& key) override {
    if (key == "spec_check") return Json{{"enabled", true}};
    return Json();
  }
  void set_setting(const std::string&, const Json&) override {}
  std::vector<Json> add_shot(const std::string&, const Json&, const std::set<long long>&,
                             const std::map<long long, long long>&) override {
    sp += 1;
    std::vector<Json> rows;
    for (int source = 1; source <= 3; ++source) {
      rows.push_back({{"line_name", "1002P1"},
                      {"shot_point", sp},
                      {"source_number", source},
                      {"gun_number", 0},
                      {"navmask", source == 1   ? "0003"
                                  : source == 2 ? "000C"
                                                : "0030"},
                      {"nav_mask_ok", 1}});
      for (int g = 1; g <= 48; ++g) rows.push_back(gun_row(sp, source, g));
    }
    return rows;
  }
  void add_pb(long long, double, double) override {}
  std::string far_field_line(long long) override { return "1002P1"; }
  void add_far_field(long long, double, const Json&, const qv::FarFieldExtras&) override {}
  void add_hydrophone_qc(long long, double, const Json&, std::optional<long long>) override {}
  std::vector<qv::FarFieldRecord> far_field_rows(const std::vector<std::string>&) override {
    return {};
  }
  void store_line_history(const std::vector<Json>&, const std::vector<Json>&) override {}
  void store_shot_briefs(const std::vector<Json>&) override {}
  void store_drift_event(const Json&) override {}
  std::vector<Json> gun_line_stats() override { return {}; }
  std::vector<Json> line_summaries() override { return {}; }
  std::vector<Json> drift_events() override { return {}; }
  std::set<std::string> excluded_lines() override { return {}; }
  std::vector<Json> bbt_history() override { return {}; }
};

std::filesystem::path g_root;

std::unique_ptr<qv::QuorvaneWindow> make_window() {
  qv::WindowServices s;
  s.tools = qv::WindowTools::available();
  s.load_settings = [] { return qv::channel_sets::default_settings(); };
  s.feed_db = [](std::shared_ptr<qv::ProjectDatabase>) {
    return std::make_shared<MemoryFeedDatabase>();
  };
  auto db = std::make_shared<qv::ProjectDatabase>((g_root / "Survey.db").string());
  return std::make_unique<qv::QuorvaneWindow>(db, s);
}

// With range(0) set, the status counter changes before every pass, as when
// a resize follows a new shot: nothing measured before can be reused.
void BM_CommandBarResizePass(benchmark::State& state) {
  auto w = make_window();
  w->show();
  QApplication::processEvents();
  const bool new_shot_each_pass = state.range(0) != 0;
  bool wide = false;
  int files = 0;
  for (auto _ : state) {
    wide = !wide;
    if (new_shot_each_pass) w->lbl_stats->setText(QString("Files: %1   |   Masks: 3").arg(++files));
    w->_update_toolbar_scale(wide ? 1440 : 800);
  }
  benchmark::DoNotOptimize(w->bar().scale());
  w->close();
}
BENCHMARK(BM_CommandBarResizePass)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("new_shot_each_pass")
    ->Unit(benchmark::kMillisecond);

// The same in the program's default theme, as the crew sees it: the theme
// sizes the bar's text in pixels, so only the paddings shrink and both
// widths search far down.
void BM_CommandBarResizePassThemed(benchmark::State& state) {
  const QString sheet = qApp->styleSheet();
  const QPalette palette = QApplication::palette();
  qv::apply_app_theme(qv::get_saved_theme_name(), false);
  BM_CommandBarResizePass(state);
  qApp->setStyleSheet(sheet);
  QApplication::setPalette(palette);
}
BENCHMARK(BM_CommandBarResizePassThemed)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("new_shot_each_pass")
    ->Unit(benchmark::kMillisecond);

void BM_FeedsOfOneShot3x48(benchmark::State& state) {
  auto w = make_window();
  w->feeds().start_spec_session();
  const Json far_field{{"metrics", {{"peak_bar_m", 5.1}}}};
  for (auto _ : state) {
    w->on_header_decoded("/data/1002P1/shot.segd", Json::object());
    for (int key : {3, 12, 48}) {
      w->on_far_field_ready(key, 1001, far_field);
      w->on_p_b_data_ready(key, 1001, 12.5);
    }
  }
  w->close();
}
BENCHMARK(BM_FeedsOfOneShot3x48)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return qv::bench::run_qt_benchmarks_in_temp_home(argc, argv, "window", g_root);
}
