// Watch your neighbours in the window: the switch and its project setting,
// the tick in every heat-map refresh, the alarm bar with its two answers,
// the outlines and steam on the canvas, the sound, the QC counter, and the
// window without the component. The rule is a scripted watcher; the sound
// a recording sounder, or the program's Morse sounder without a device.
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include "qt/app/similarity_heatmap_canvas.h"
#include "qt/common/notify_label.h"
#include "support/fake_neighbour_watch.h"
#include "window_fixture.h"

namespace qv {
namespace {

using testsupport::alarm_event;
using testsupport::FakeWatcher;
using testsupport::FakeWatchWorld;
using testsupport::WindowFixture;

struct RecordingSounder : AlarmSounder {
  explicit RecordingSounder(std::vector<std::string>& journal) : j(journal) {}
  void start() override { j.push_back("start"); }
  void stop() override { j.push_back("stop"); }
  std::vector<std::string>& j;
};

struct NeighbourRig {
  explicit NeighbourRig(bool with_component = true) {
    WindowServices s = f.services();
    s.tools.neighbour_watch = with_component;
    if (with_component) s.neighbours = testsupport::fake_component(world, &latest);
    s.make_alarm_sounder = [this](std::function<void(const std::string&)>) {
      ++sounders;
      return std::unique_ptr<AlarmSounder>(std::make_unique<RecordingSounder>(sound));
    };
    f.window = std::make_unique<QuorvaneWindow>(f.db, s);
    f.worker->start_running();
  }
  QuorvaneWindow& w() { return *f.window; }
  SimilarityHeatmapCanvas& canvas() { return *qobject_cast<SimilarityHeatmapCanvas*>(w().canvas); }
  void publish(long long mask, int n) {
    SimilarityRecord* rec = nullptr;
    for (auto& [m, r] : f.worker->results)
      if (m == mask) rec = &r;
    if (!rec) {
      f.worker->results.emplace_back(mask, SimilarityRecord{});
      rec = &f.worker->results.back().second;
      rec->channels = {1, 2, 3, 4};
      rec->channel_range = "1-4";
      rec->n_channels = 4;
      rec->source_id = 1;
    }
    for (int i = 0; i < n; ++i) {
      const auto k = rec->rows.size();
      rec->rows.push_back(std::make_shared<const std::vector<float>>(
          std::vector<float>{0.99f, k % 7 == 3 ? 0.90f : 0.99f, 0.99f, 0.99f}));
      rec->files.push_back("1001P0001_" + std::to_string(1000 + k) + ".segd");
      rec->shot_points.push_back(1000.0 + static_cast<double>(k));
    }
    rec->n_files = static_cast<long long>(rec->rows.size());
  }
  // What the window shows of the canvas after a refresh.
  void refresh() {
    w().canvas->resize(1100, 420);
    canvas().current_data = heatmap_data_from(f.worker->results, w().mask_to_source);
    w().refresh_plot();
  }
  std::string bar_text() const { return f.window->lbl_neighbour_alarm->text().toStdString(); }

  WindowFixture f;
  FakeWatchWorld world;
  FakeWatcher* latest = nullptr;
  std::vector<std::string> sound;
  int sounders = 0;
};

TEST(WindowNeighbours, TheSwitchJudgesFromTheNextShotAndIsStoredPerProject) {
  NeighbourRig r;
  r.publish(3, 200);
  r.f.rec->settings["neighbour_watch"] = pyjson::loads(R"({"share_pct": 150})");
  r.w().btn_neighbours->setChecked(true);
  EXPECT_EQ(r.f.logged("👁 Watch your neighbours ON - checking from the next shot."), 1);
  EXPECT_EQ(pyjson::dumps(r.f.rec->settings.at("neighbour_watch")),
            R"({"enabled": true, "lookback_shots": 5, "listen_shots": 5, "share_pct": 100, )"
            R"("sound": true})");
  r.w().refresh_plot();
  EXPECT_TRUE(r.world.fed.empty());
  r.publish(3, 1);
  r.w().refresh_plot();
  ASSERT_EQ(r.world.fed.size(), 1u);
  EXPECT_EQ(r.world.fed[0].index, 200);
  EXPECT_EQ(r.world.fed[0].name, "Mask 0003");  // no name mapped for mask 3
  EXPECT_DOUBLE_EQ(r.world.fed[0].limit, r.canvas().vmin);

  r.w().btn_neighbours->setChecked(false);
  EXPECT_EQ(r.f.logged("Watch your neighbours OFF."), 1);
  EXPECT_FALSE(r.f.rec->settings.at("neighbour_watch").at("enabled").get<bool>());

  // A project whose setting is on: the switch shows it, nothing saved or logged.
  r.f.rec->settings["neighbour_watch"] = pyjson::loads(R"({"enabled": true})");
  const std::size_t calls = r.f.rec->calls_of("set_setting").size();
  const int lines = r.f.logged("Watch your neighbours");
  r.w()._restore_ui_state_from_db();
  EXPECT_TRUE(r.w().btn_neighbours->isChecked());
  EXPECT_NE(r.w().neighbours().watcher(), nullptr);
  EXPECT_EQ(r.f.rec->calls_of("set_setting").size(), calls);
  EXPECT_EQ(r.f.logged("Watch your neighbours"), lines);
}

TEST(WindowNeighbours, AnAlarmCallsUntilAnsweredAndTheSwitchOffClearsEverything) {
  NeighbourRig r;
  r.w().spin_vmin->setValue(0.95);
  r.w().btn_neighbours->setChecked(true);
  r.w().show();
  r.publish(3, 12);
  const auto first = alarm_event(1, 3, {2, 3}, 3, 9);
  const auto second = alarm_event(2, 3, {4}, 8, 11);
  // Both alarms arrive with the next rows.
  r.w()._neighbours_session_start();  // judge this line from its first row
  r.world.steps[{3, 9}] = {{neighbour_watch::ALARM, first, false}};
  r.world.steps[{3, 11}] = {{neighbour_watch::ALARM, second, false}};
  r.refresh();
  EXPECT_EQ(r.f.logged("⚠️ Neighbours alarm - Mask 0003 ch 2,3 at 0.950 shots 3-9"), 1);
  EXPECT_TRUE(r.w().neighbour_bar->isVisible());
  EXPECT_EQ(r.bar_text(), "⚠ Mask 0003 ch 4 at 0.950 shots 8-11   (+1 more)");
  EXPECT_TRUE(r.w().btn_neighbour_noticed->isVisible());
  EXPECT_TRUE(r.w().btn_neighbour_ignore->isVisible());
  EXPECT_EQ(r.sound.back(), "start");
  EXPECT_EQ(r.canvas().events().at(3).size(), 2u);
  EXPECT_FALSE(r.canvas().steam_rects().isEmpty());
  EXPECT_NE(r.w().lbl_qc_issues->text().toStdString().find("Neighbours: 2"), std::string::npos);
  if (const char* dir = std::getenv("QV_SHOT_DIR")) {
    r.w().resize(1500, 950);
    QApplication::processEvents();
    r.w().grab().save(QString(dir) + "/neighbour_alarm_bar.png");
  }

  r.w().btn_neighbour_noticed->click();
  EXPECT_EQ(r.f.logged("Neighbours alarm noticed - still monitoring; it calls again only if it "
                       "spreads."),
            1);
  EXPECT_EQ(r.bar_text().rfind("Noticed - Mask 0003 ch 4", 0), 0u);
  EXPECT_FALSE(r.w().btn_neighbour_noticed->isVisible());
  EXPECT_EQ(r.sound.back(), "stop");
  EXPECT_TRUE(r.canvas().steam_rects().isEmpty());
  EXPECT_EQ(r.canvas().events().at(3)[0]["style"], "alarm");

  // The Display minimum changed: the bar's limit follows at the next refresh.
  r.w().spin_vmin->setValue(0.9);
  r.w()._neighbours_show();
  EXPECT_NE(r.bar_text().find("at 0.900"), std::string::npos);

  r.w().btn_neighbour_ignore->click();
  EXPECT_EQ(r.f.logged("Neighbours alarm ignored - silent until the next new event."), 1);
  EXPECT_FALSE(r.w().neighbour_bar->isVisible());
  EXPECT_EQ(r.canvas().events().at(3)[1]["style"], "ignored");
  EXPECT_EQ(r.w().lbl_qc_issues->text().toStdString().find("Neighbours"), std::string::npos);

  // A new alarm calls again; switching the check off clears it all.
  r.latest->put(alarm_event(3, 3, {1}, 10, 11));
  r.w()._neighbours_show();
  EXPECT_TRUE(r.w().neighbour_bar->isVisible());
  EXPECT_EQ(r.sound.back(), "start");
  r.w().btn_neighbours->setChecked(false);
  EXPECT_FALSE(r.w().neighbour_bar->isVisible());
  EXPECT_TRUE(r.canvas().events().empty());
  EXPECT_EQ(r.sound.back(), "stop");
  EXPECT_EQ(r.w().lbl_qc_issues->text().toStdString().find("Neighbours"), std::string::npos);
  EXPECT_EQ(r.sounders, 1);  // made once, kept
}

TEST(WindowNeighbours, SoundOffMakesNoSounderAndClosingSilencesACallingAlarm) {
  {
    NeighbourRig r;
    r.f.rec->settings["neighbour_watch"] = pyjson::loads(R"({"sound": false})");
    r.w().btn_neighbours->setChecked(true);
    r.latest->put(alarm_event(1, 3, {1}, 0, 2));
    r.w()._neighbours_show();
    EXPECT_TRUE(r.w().neighbour_bar->isVisibleTo(&r.w()));
    EXPECT_EQ(r.sounders, 0);
  }
  {
    NeighbourRig r;
    r.w().btn_neighbours->setChecked(true);
    r.latest->put(alarm_event(1, 3, {1}, 0, 2));
    r.w()._neighbours_show();
    ASSERT_EQ(r.sound, (std::vector<std::string>{"start"}));
    r.w().close();
    EXPECT_EQ(r.sound.back(), "stop");
  }
}

TEST(WindowNeighbours, WithoutTheComponentTheSwitchIsHiddenAndDoesNothing) {
  NeighbourRig r(false);
  EXPECT_TRUE(r.w().btn_neighbours->isHidden());
  const int before = r.f.logged("Watch your neighbours");
  r.w().btn_neighbours->setChecked(true);
  r.w()._restore_ui_state_from_db();
  EXPECT_EQ(r.f.logged("Watch your neighbours"), before);
  EXPECT_TRUE(r.f.rec->calls_of("set_setting").empty());
  EXPECT_EQ(r.w().neighbours().watcher(), nullptr);
  r.w()._neighbours_session_start();
  EXPECT_EQ(r.w().neighbours().watcher(), nullptr);
}

TEST(MorseSounder, WithoutAnAudioDeviceItFailsOnceAndStaysSilent) {
  std::vector<std::string> log;
  MorseSounder s([&](const std::string& m) { log.push_back(m); }, [] { return false; });
  s.start();
  s.stop();
  s.start();
  EXPECT_EQ(log, (std::vector<std::string>{
                     "Alarm sound failed: no audio output device - the alarm stays silent."}));
  EXPECT_TRUE(s.failed());
  EXPECT_FALSE(s.playing());
}

TEST(MorseSounder, TheToneFileSpellsTheWordWithItsGaps) {
  // E is one dot: 1 unit of tone and the 7-unit gap after the word. A is
  // dot, gap, dash: 5 units and the gap.
  const int rate = 8000, unit_ms = 50, unit = rate * unit_ms / 1000;
  const QByteArray e = morse_wav("E", rate, unit_ms);
  const QByteArray a = morse_wav("a", rate, unit_ms);
  ASSERT_EQ(e.left(4), "RIFF");
  EXPECT_EQ(e.mid(8, 8), "WAVEfmt ");
  EXPECT_EQ(e.size(), 44 + 2 * 8 * unit);
  EXPECT_EQ(a.size(), 44 + 2 * 12 * unit);
  // "AIRLEAK": 39 units of signs, 6 letter gaps of 3, then 7.
  EXPECT_EQ(morse_wav(MorseSounder::WORD, rate, unit_ms).size(), 44 + 2 * (39 + 18 + 7) * unit);
  // Silence between the dot and the dash of A.
  auto sample = [&](const QByteArray& b, int i) {
    return static_cast<std::int16_t>(static_cast<std::uint8_t>(b[44 + 2 * i]) |
                                     (static_cast<std::uint8_t>(b[45 + 2 * i]) << 8));
  };
  EXPECT_EQ(sample(a, unit + unit / 2), 0);
  int loudest = 0;
  for (int i = 0; i < unit; ++i) loudest = std::max(loudest, std::abs(int(sample(a, i))));
  EXPECT_GT(loudest, 10000);
}

}  // namespace
}  // namespace qv
