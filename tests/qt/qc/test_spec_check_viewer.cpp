// The SP Quality viewer offscreen: texts, views, the stale badge, the figure's
// tracks, marks and bands, and the analysis off the GUI thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/common/pyfmt.h"
#include "core/db/project_db.h"
#include "qt/app/db_viewers.h"
#include "qt/qc/spec_check_viewer.h"
#include "support/line_db.h"
#include "support/qt/wait_for.h"

namespace qv::spec_check {
namespace {

using reporttest::LineDb;

using testsupport::wait_for;

// Waits until the dialog has shown the analysis it asked for.
bool settled(const SpecCheckViewerDialog& d) {
  return wait_for([&] { return !d.busy(); });
}

// The worked example of the summary: line 1001, sources 1 (odd SPs) and 2
// (even SPs) from 1001 to 1400; source 2 late at 1100-1108, source 1 late
// and deep at 1051; 1201, 1203, 1205 and 1300 not recorded.
std::vector<Json> worked_example_rows() {
  std::vector<Json> rows;
  for (int sp = 1001; sp <= 1400; ++sp) {
    if (sp == 1201 || sp == 1203 || sp == 1205 || sp == 1300) continue;
    const long long src = sp % 2 == 1 ? 1 : 2;
    rows.push_back(reporttest::shot_row("1001", sp, src, "", src == 1 ? "0001" : "0002"));
    Json g = reporttest::gun_row("1001", sp, src, src == 1 ? 1 : 2, 1);
    if (src == 2 && sp >= 1100 && sp <= 1108) g["gun_error"] = 2.0;
    if (sp == 1051) {
      g["gun_error"] = 2.0;
      g["depth"] = 9.0;
    }
    rows.push_back(g);
  }
  return rows;
}

class SpQualityDialog : public ::testing::Test {
 protected:
  std::shared_ptr<ProjectDatabase> shared() {
    return std::shared_ptr<ProjectDatabase>(&t_.db(), [](ProjectDatabase*) {});
  }
  LineDb t_;
};

TEST_F(SpQualityDialog, AProjectWithoutShotDataOpensEmpty) {
  SpecCheckViewerDialog d(shared());
  EXPECT_EQ(d.windowTitle(), "SP Quality - Bad-Shot Spec Check");
  EXPECT_EQ(d.size(), QSize(1250, 780));
  EXPECT_EQ(d.cmb_line()->count(), 0);
  EXPECT_EQ(d.txt_summary()->toPlainText(), "No lines in this project database.");
  EXPECT_EQ(d.figure()->centre_text(), "No lines in this project database.");
  EXPECT_TRUE(d.figure()->centre_text_visible());
  EXPECT_FALSE(d.axes()->x_axis()->ticks());
  EXPECT_FALSE(d.axes()->y_axis()->grid()->visible());
  EXPECT_TRUE(d.txt_summary()->isReadOnly());
  ASSERT_NE(d.defaults_note(), nullptr);
  EXPECT_EQ(d.defaults_note()->text(), "(default thresholds - spec check not configured)");
  EXPECT_EQ(d.defaults_note()->styleSheet(), "color: #999;");
  EXPECT_EQ(d.cfg(), merged_config(Json()));
  EXPECT_FALSE(d.sp_increment().has_value());
}

TEST_F(SpQualityDialog, TheStoredSettingsAreReadOnce) {
  t_.db().set_setting("spec_check", Json{{"consecutive_bad", 6}});
  t_.db().set_setting("sp_increment", "2");
  SpecCheckViewerDialog configured(shared());
  EXPECT_EQ(configured.defaults_note(), nullptr);
  EXPECT_EQ(configured.cfg().consecutive_bad, 6);
  EXPECT_EQ(configured.sp_increment(), 2.0);
  t_.db().set_setting("spec_check", Json::object());
  SpecCheckViewerDialog empty(shared());
  EXPECT_NE(empty.defaults_note(), nullptr);
}

TEST_F(SpQualityDialog, TheWorkedExampleLine) {
  t_.insert(worked_example_rows());
  t_.db().set_setting("sp_increment", 1);
  SpecCheckViewerDialog d(shared());
  ASSERT_TRUE(settled(d));
  EXPECT_EQ(d.cmb_line()->currentText(), "1001");
  EXPECT_EQ(d.lbl_verdict()->text(), "FAIL");
  EXPECT_EQ(d.lbl_verdict()->styleSheet(), "color: #e57373; font-weight: bold;");
  EXPECT_EQ(d.axes()->title(), "1001 - FAIL - 10 of 400 shots bad (2.50%)");
  EXPECT_EQ(d.axes()->x_axis()->label(), "Shot point");
  EXPECT_FALSE(d.figure()->centre_text_visible());
  // The rows carry no source id: keys are nav masks, labelled without a table.
  EXPECT_EQ(d._src_label(1), "Src 1");
  const std::string want = summary_text(
      &*d.analysis().verdict, 80, d.analysis().missing_sps,
      [](long long k) { return "Src " + std::to_string(k); }, &d.analysis().reason_counts);
  EXPECT_EQ(d.txt_summary()->toPlainText().toStdString(), want);
  EXPECT_NE(want.find("  Src 2  SP 1110-1400  (146 shots)"), std::string::npos);

  ASSERT_EQ(d.tracks().size(), 2U);
  EXPECT_EQ(d.tracks()[0]->data()->size(), 2);
  EXPECT_EQ(d.tracks()[0]->data()->at(0)->key, 1001);
  EXPECT_EQ(d.tracks()[0]->data()->at(1)->key, 1399);
  EXPECT_EQ(d.tracks()[1]->data()->at(0)->value, -1.0);
  EXPECT_EQ(d.bad_marks().size(), 2U);
  EXPECT_EQ(d.bad_marks()[0]->data()->size(), 4);  // 1051 and the three missed slots
  EXPECT_EQ(d.bad_marks()[1]->data()->size(), 6);
  EXPECT_EQ(d.missing_marks().size(), 2U);
  EXPECT_EQ(d.violation_spans().size(), 1U);
  EXPECT_EQ(d.range_spans().size(), 2U);
  // The ranges lie beneath the other drawings: made first, drawn first.
  const auto drawn_at = [&d](QCPAbstractPlottable* p) {
    for (int i = 0; i < d.figure()->plottableCount(); ++i)
      if (d.figure()->plottable(i) == p) return i;
    return -1;
  };
  EXPECT_LT(drawn_at(d.range_spans()[1]), drawn_at(d.tracks()[0]));
  EXPECT_TRUE(d.plot_texts().contains("1001-1399\n200 shots"));
  EXPECT_TRUE(d.plot_texts().contains("consecutive"));
  EXPECT_TRUE(d.plot_texts().contains("Src 2"));
  EXPECT_EQ(d.figure_size_inches().first, 12.0);
  EXPECT_DOUBLE_EQ(d.figure_size_inches().second, 3.5);
  EXPECT_DOUBLE_EQ(d.axes()->ylim().first, -1.9);
  EXPECT_DOUBLE_EQ(d.axes()->ylim().second, 1.2);
}

TEST_F(SpQualityDialog, TheBadgeShowsNewCommitsUntilRefresh) {
  t_.insert(worked_example_rows());
  SpecCheckViewerDialog d(shared());
  ASSERT_TRUE(settled(d));
  QLabel* badge = d.stale_badge()->label();
  EXPECT_TRUE(badge->isHidden());
  EXPECT_EQ(badge->text(), "");
  EXPECT_EQ(badge->styleSheet(), "color: #d9822b; font-weight: bold;");
  d.on_data_version(t_.db().data_version());  // nothing new
  EXPECT_TRUE(badge->isHidden());

  t_.insert({reporttest::shot_row("1001", 1401, 1, "", "0001")});
  d.on_data_version(t_.db().data_version());
  EXPECT_FALSE(badge->isHidden());
  EXPECT_EQ(badge->text(), "● New data available — press Refresh to include it");
  d.on_data_version(0);  // an older notice changes nothing
  EXPECT_FALSE(badge->isHidden());

  d.refresh_button()->click();
  EXPECT_TRUE(badge->isHidden());
  EXPECT_EQ(d.stale_badge()->seen_version(), t_.db().data_version());
  ASSERT_TRUE(settled(d));
  EXPECT_EQ(d.analysis().verdict->n_shots, 397);  // the new shot is in
}

// A dialog whose analysis is scripted: the lines of `lines` exist, and each
// analysis returns what `make` gives.
class Scripted : public SpQualityDialog {
 protected:
  void store_lines(std::initializer_list<const char*> lines) {
    std::vector<Json> rows;
    for (const char* l : lines) rows.push_back(reporttest::shot_row(l, 1001, 1));
    t_.insert(rows);
  }
  std::unique_ptr<SpecCheckViewerDialog> open(
      std::function<LineAnalysis(const std::string& line)> make, nav_mask::SourceMasks masks = {}) {
    return std::make_unique<SpecCheckViewerDialog>(
        shared(), nullptr, drift_qc::HealthGunMap{}, std::move(masks), PlanLookupFor{},
        [make, this](ProjectDatabase&, const std::string& line, const SpecCheckConfig&,
                     const GunMap&, std::optional<double>) {
          ++calls;
          return make(line);
        });
  }
  std::atomic<int> calls{0};
};

LineVerdict verdict_of(long long n_shots, long long n_bad) {
  LineVerdict v;
  v.n_shots = n_shots;
  v.n_bad = n_bad;
  v.bad_percent =
      pyfmt::round_to(100.0 * static_cast<double>(n_bad) / static_cast<double>(n_shots), 2);
  v.rules = rule_states({}, v.bad_percent, DEFAULT_CONFIG);
  v.passed = n_bad == 0;
  return v;
}

TEST_F(Scripted, FailuresAndLinesWithoutDataShowTheEmptyView) {
  store_lines({"1001"});
  auto boom = open([](const std::string&) -> LineAnalysis { throw std::runtime_error("boom"); });
  ASSERT_TRUE(settled(*boom));
  EXPECT_EQ(boom->txt_summary()->toPlainText(), "Could not analyse this line:\nboom");
  EXPECT_EQ(boom->figure()->centre_text(), "Could not analyse this line:\nboom");
  EXPECT_EQ(boom->lbl_verdict()->text(), "");
  EXPECT_TRUE(boom->tracks().empty());

  auto none = open([](const std::string&) { return LineAnalysis{}; });
  ASSERT_TRUE(settled(*none));
  EXPECT_EQ(none->txt_summary()->toPlainText(), "No shot data for this line.");
  EXPECT_EQ(none->lbl_verdict()->text(), "");
}

TEST_F(Scripted, OpeningComputesOnceAndEachChosenLineOnceMore) {
  store_lines({"1001", "1002"});
  auto d = open([](const std::string&) { return LineAnalysis{}; });
  ASSERT_TRUE(settled(*d));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(d->cmb_line()->itemText(0), "1002");  // newest first, and chosen
  d->cmb_line()->setCurrentIndex(1);
  ASSERT_TRUE(settled(*d));
  EXPECT_EQ(calls, 2);
  // A line recorded after opening is offered only by a new dialog.
  store_lines({"1003"});
  EXPECT_EQ(d->cmb_line()->count(), 2);
}

TEST_F(Scripted, TracksBandsAndHeightFollowTheSources) {
  store_lines({"1001"});
  struct Case {
    int n_sources;
    double height;
    std::pair<double, double> ylim;
  };
  for (const auto& c : {Case{1, 2.95, {-0.9, 1.2}}, Case{20, 9.0, {-19.9, 1.2}}}) {
    auto d = open([&c](const std::string& line) {
      LineAnalysis a;
      for (int s = 1; s <= c.n_sources; ++s) a.sources.push_back(s);
      // Source 1 has entries, the others none; a patch and a range of source
      // 99, which has no track, are not drawn.
      a.classified[{line, 1}] = {
          {1001, true, {"missing"}}, {1002, false, {}}, {1003, false, std::vector<std::string>{}}};
      LineVerdict v = verdict_of(500, 0);
      v.acceptable_ranges = {{1, 1001.0, 1240.0, 240}, {99, 1001.0, 1240.0, 240}};
      v.violation_patches = {{99, {"consecutive"}, 1001, 1004, 4}};
      a.verdict = v;
      return a;
    });
    ASSERT_TRUE(settled(*d));
    EXPECT_EQ(d->tracks().size(), static_cast<std::size_t>(c.n_sources));
    if (c.n_sources > 1) {
      EXPECT_EQ(d->tracks()[1]->data()->size(), 0);  // an empty track still stands
    }
    EXPECT_EQ(d->plot_texts().count("Src 1"), 1);
    EXPECT_EQ(d->range_spans().size(), 1U);
    EXPECT_TRUE(d->violation_spans().empty());
    EXPECT_TRUE(d->plot_texts().contains("1001-1240\n240 shots"));
    // A missing slot that is bad carries a tick and a cross.
    EXPECT_EQ(d->bad_marks().size(), 1U);
    EXPECT_EQ(d->missing_marks().size(), 1U);
    EXPECT_DOUBLE_EQ(d->figure_size_inches().second, c.height);
    EXPECT_DOUBLE_EQ(d->axes()->ylim().first, c.ylim.first);
    EXPECT_DOUBLE_EQ(d->axes()->ylim().second, c.ylim.second);
    EXPECT_EQ(d->axes()->title(), "1001 - PASS - 0 of 500 shots bad (0.00%)");
    EXPECT_EQ(d->lbl_verdict()->text(), "PASS");
    EXPECT_EQ(d->lbl_verdict()->styleSheet(), "color: #81c784; font-weight: bold;");
  }
}

TEST_F(Scripted, TrackLabelsUseTheMaskTable) {
  store_lines({"1001"});
  auto d = open(
      [](const std::string& line) {
        LineAnalysis a;
        a.sources = {3, 48, 7};
        for (long long s : a.sources) a.classified[{line, s}] = {{1001, false, {}}};
        a.verdict = verdict_of(3, 0);
        return a;
      },
      {{1, 3}, {2, 12}, {3, 48}});
  ASSERT_TRUE(settled(*d));
  EXPECT_EQ(d->plot_texts().mid(0, 3), (QStringList{"Source 1", "Source 3", "Mask 0x0007"}));
}

// A gate the scripted analysis waits at, so a test can look at the window
// while the analysis runs.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> waiting{0};
  void pass() {
    std::unique_lock lock(m);
    ++waiting;
    cv.wait(lock, [this] { return open; });
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
};

TEST_F(Scripted, TheWindowStaysResponsiveWhileALineIsAnalysed) {
  store_lines({"1001", "1002"});
  auto gate = std::make_shared<Gate>();
  auto d = open([gate](const std::string& line) {
    if (line == "1002") gate->pass();  // the newest line: the first analysis
    LineAnalysis a;
    a.sources = {1};
    a.classified[{line, 1}] = {{1001, false, {}}};
    a.verdict = verdict_of(line == "1002" ? 2 : 1, 0);
    return a;
  });
  ASSERT_TRUE(wait_for([&] { return gate->waiting == 1; }));
  EXPECT_TRUE(d->busy());
  EXPECT_EQ(d->lbl_verdict()->text(), "Analysing…");
  EXPECT_FALSE(d->refresh_button()->isEnabled());
  // The window answers meanwhile: another line is chosen and shown first.
  d->cmb_line()->setCurrentIndex(1);
  ASSERT_TRUE(wait_for([&] { return !d->busy(); }));
  EXPECT_EQ(d->analysis().verdict->n_shots, 1);
  EXPECT_TRUE(d->refresh_button()->isEnabled());
  // The overtaken analysis ends later and is dropped.
  gate->release();
  QThreadPool::globalInstance()->waitForDone(20000);
  QApplication::processEvents();
  EXPECT_EQ(d->analysis().verdict->n_shots, 1);
  EXPECT_EQ(d->axes()->title(), "1001 - PASS - 0 of 1 shots bad (0.00%)");
}

TEST_F(Scripted, AWindowClosedMidAnalysisIsLeftAlone) {
  store_lines({"1001"});
  auto gate = std::make_shared<Gate>();
  auto d = open([gate](const std::string&) {
    gate->pass();
    return LineAnalysis{};
  });
  ASSERT_TRUE(wait_for([&] { return gate->waiting == 1; }));
  QPointer<SpecCheckViewerDialog> watch(d.get());
  d.reset();
  EXPECT_TRUE(watch.isNull());
  gate->release();
  EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(20000));
  QApplication::processEvents();  // the result has nowhere to go
}

}  // namespace
}  // namespace qv::spec_check
