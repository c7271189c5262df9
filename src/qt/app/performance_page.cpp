#include "qt/app/performance_page.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "core/common/pyjson.h"
#include "qt/app/backup_settings_group.h"

namespace qv {

namespace gs = general_settings;

namespace {

QSpinBox* spin(QWidget* parent, int lo, int hi, const char* suffix, long long value,
               const char* tip) {
  auto* box = new QSpinBox(parent);
  box->setRange(lo, hi);
  box->setSuffix(suffix);
  box->setValue(static_cast<int>(std::clamp<long long>(value, lo, hi)));
  box->setToolTip(tip);
  return box;
}

}  // namespace

PerformancePage::PerformancePage(const SettingsAccess* settings, Services services, QWidget* parent)
    : QScrollArea(parent),
      neighbour_watch_(std::move(services.neighbour_watch)),
      drift_qc_(std::move(services.drift_qc)) {
  perf_tab = new QWidget();
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setWidget(perf_tab);
  auto* perf_layout = new QVBoxLayout(perf_tab);

  chk_eol_enabled = new QCheckBox("Offer an End of Line report when monitoring stops", perf_tab);
  chk_eol_enabled->setChecked(pyjson::truthy(first_value(settings, "eol_report_enabled", true)));
  chk_eol_enabled->setToolTip(
      "When off, pressing Stop skips the report prompt, the comments dialog and the "
      "cross-correlation snapshot it needs. The database is still flushed, so no shot data is "
      "lost and the report can still be produced later with the Line Report button.");
  perf_layout->addWidget(chk_eol_enabled);
  perf_layout->addSpacing(8);

  auto* gr_row = new QHBoxLayout();
  gr_row->addWidget(new QLabel("Live graphs refresh every:", perf_tab));
  spin_graphs_interval = new QSpinBox(perf_tab);
  spin_graphs_interval->setRange(1, 60);
  spin_graphs_interval->setSuffix(" s");
  spin_graphs_interval->setValue(
      gs::stored_whole(first_value(settings, "graphs_refresh_interval_s", 2), 2, 1, 60));
  spin_graphs_interval->setToolTip(
      "Minimum time between live graph refreshes. Lower is more responsive and costs more CPU.");
  gr_row->addWidget(spin_graphs_interval);
  gr_row->addStretch(1);
  perf_layout->addLayout(gr_row);
  perf_layout->addSpacing(8);

  build_neighbour_group(
      perf_layout,
      neighbour_watch_
          ? gs::neighbour_shown(neighbour_watch_(first_value(settings, "neighbour_watch", Json())))
          : gs::NEIGHBOUR_FALLBACK);
  perf_layout->addSpacing(8);
  build_drift_group(
      perf_layout, drift_qc_ ? gs::drift_shown(drift_qc_(first_value(settings, "drift_qc", Json())))
                             : gs::DRIFT_FALLBACK);
  perf_layout->addSpacing(8);

  backup_group = new BackupSettingsGroup(settings, services.db_path, services.backup,
                                         services.dialogs, perf_tab);
  perf_layout->addWidget(backup_group);

  perf_layout->addSpacing(8);
  auto* light_note = new QLabel(
      QString::fromUtf8("Light Mode (the \u26A1 Light button in the toolbar) runs the "
                        "cross-correlation only - no gun QC, no P/B, no trace stacks, no "
                        "per-shot NPZ files and no End of Line report."),
      perf_tab);
  light_note->setWordWrap(true);
  perf_layout->addWidget(light_note);
  perf_layout->addStretch(1);
}

void PerformancePage::build_neighbour_group(QLayout* perf_layout,
                                            const gs::NeighbourWatchEdit& nw) {
  nw_group = new QGroupBox(
      QString::fromUtf8("Watch your neighbours (the \U0001F441 Neighbours button)"), perf_tab);
  auto* grid = new QGridLayout(nw_group);
  spin_nw_lookback = spin(nw_group, 1, 50, " shots", nw.lookback_shots,
                          "When a hydrophone reads at or below the Display minimum, how many of "
                          "its previous shots are looked at. Also how many shots in a row inside "
                          "the limits end an event.");
  spin_nw_listen = spin(nw_group, 1, 50, " shots", nw.listen_shots,
                        "How many of its following shots are then counted before its neighbours "
                        "are looked at.");
  spin_nw_share = spin(nw_group, 1, 100, " %", nw.share_pct,
                       "The share of those shots that must be at or below the limit, both when "
                       "looking back and when listening.");
  grid->addWidget(new QLabel("Shots to look back:", nw_group), 0, 0);
  grid->addWidget(spin_nw_lookback, 0, 1);
  grid->addWidget(new QLabel("Shots to listen ahead:", nw_group), 1, 0);
  grid->addWidget(spin_nw_listen, 1, 1);
  grid->addWidget(new QLabel("Share at or below the limit:", nw_group), 2, 0);
  grid->addWidget(spin_nw_share, 2, 1);
  chk_nw_sound =
      new QCheckBox("Sound an alarm - AIRLEAK in Morse - until it is answered", nw_group);
  chk_nw_sound->setChecked(nw.sound);
  chk_nw_sound->setToolTip(
      "An alarm that nobody has answered with Noticed or Ignore repeats the word AIRLEAK in Morse "
      "through this machine's speakers, at the system's volume. Unticked, an alarm is seen but "
      "not heard.");
  grid->addWidget(chk_nw_sound, 3, 0, 1, 3);
  grid->setColumnStretch(2, 1);
  perf_layout->addWidget(nw_group);
}

void PerformancePage::build_drift_group(QLayout* perf_layout, const gs::DriftEdit& drift) {
  drift_group = new QGroupBox("Drift QC (a gun drifting before it breaks its limit)", perf_tab);
  auto* grid = new QGridLayout(drift_group);
  chk_drift_enabled =
      new QCheckBox("Watch every gun's fire time, depth and pressure for drift", drift_group);
  chk_drift_enabled->setChecked(drift.enabled);
  chk_drift_enabled->setToolTip(
      QString::fromUtf8("Each gun is compared with its own first shots of the line, relative to "
                        "the other guns of its source, so the sea moving a whole string is not a "
                        "gun fault. Alarms are information: they appear in the status bar, the "
                        "log, \U0001FA7A Gun Health and the handover - never as bad shots."));
  grid->addWidget(chk_drift_enabled, 0, 0, 1, 3);
  spin_drift_fraction = spin(drift_group, 5, 100, " % of its limit", drift.percent,
                             "How far a gun must have drifted, as a share of the limit in its own "
                             "header, before it is called a drift. Lower is earlier and noisier.");
  spin_drift_baseline = spin(drift_group, 5, 500, " shots", drift.baseline_shots,
                             "How many of a gun's first shots on a line make its baseline.");
  grid->addWidget(new QLabel("A drift must reach:", drift_group), 1, 0);
  grid->addWidget(spin_drift_fraction, 1, 1);
  grid->addWidget(new QLabel("Baseline from the first:", drift_group), 2, 0);
  grid->addWidget(spin_drift_baseline, 2, 1);
  grid->setColumnStretch(2, 1);
  if (!drift_qc_) drift_group->setEnabled(false);
  perf_layout->addWidget(drift_group);
}

void PerformancePage::apply(SettingsApply& out) {
  out.group({"eol_report_enabled", "graphs_refresh_interval_s"}, [&] {
    out.set("eol_report_enabled", chk_eol_enabled->isChecked());
    out.set("graphs_refresh_interval_s", spin_graphs_interval->value());
  });
  if (neighbour_watch_) {
    out.group({"neighbour_watch"}, [&] {
      // "enabled" belongs to the main window's Neighbours switch and carries over.
      const Json merged = neighbour_watch_(out.get("neighbour_watch", Json()));
      out.set("neighbour_watch", gs::neighbour_watch_value(
                                     merged, {spin_nw_lookback->value(), spin_nw_listen->value(),
                                              spin_nw_share->value(), chk_nw_sound->isChecked()}));
    });
  }
  backup_group->apply(out);
  if (drift_qc_) {
    out.group({"drift_qc"}, [&] {
      const Json merged = drift_qc_(out.get("drift_qc", Json()));
      out.set("drift_qc", gs::drift_qc_value(
                              merged, {chk_drift_enabled->isChecked(), spin_drift_fraction->value(),
                                       spin_drift_baseline->value()}));
    });
  }
}

}  // namespace qv
