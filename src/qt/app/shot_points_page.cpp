#include "qt/app/shot_points_page.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "core/app/general_settings.h"
#include "core/db/project_db.h"
#include "qt/common/guarded.h"
#include "qt/config/source_config_tree.h"

namespace qv {

namespace gs = general_settings;

namespace {

const char* const DETECT_TEXT = "\U0001F50D Detect from data";
const char* const DETECTING_TEXT = "\U0001F50D Detecting\u2026";
// Rows read per step of the detection; the read stops between steps.
constexpr std::size_t DETECT_CHUNK = 5000;

QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

int clamped_int(long long v) {
  return static_cast<int>(
      std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

QSpinBox* int_spin(QWidget* parent, int lo, int hi, long long value) {
  auto* spin = new QSpinBox(parent);
  spin->setRange(lo, hi);
  spin->setSingleStep(1);
  spin->setValue(clamped_int(value));
  return spin;
}

QHBoxLayout* row_of(std::initializer_list<QWidget*> widgets) {
  auto* row = new QHBoxLayout();
  for (QWidget* w : widgets) row->addWidget(w);
  row->addStretch(1);
  return row;
}

}  // namespace

ShotPointReader recorded_shot_points(std::shared_ptr<ProjectDatabase> db) {
  return [db](std::stop_token stop) -> std::optional<std::vector<double>> {
    std::vector<std::string> lines = db->get_session_lines();
    if (lines.empty()) lines = db->get_lines();
    if (lines.empty()) return std::nullopt;
    SqlClause clause;
    for (const auto& line : lines) clause.params.emplace_back(line);
    // A cursor on a connection of its own, closed when it is done: the read
    // holds one chunk of rows at a time and can be stopped between chunks.
    ShotRowCursor cursor(db->db_path(), gs::sp_points_sql(lines.size()), std::move(clause),
                         DETECT_CHUNK, project_db::DB_TIMEOUT_S);
    std::vector<double> points;
    while (const auto row = cursor.next()) {
      if (stop.stop_requested()) break;
      const SqlValue& v = (*row)[0];
      // A shot point that is not a number has no step to measure.
      if (const auto* d = std::get_if<double>(&v)) {
        points.push_back(*d);
      } else if (const auto* i = std::get_if<long long>(&v)) {
        points.push_back(static_cast<double>(*i));
      }
    }
    return points;
  };
}

ShotPointsPage::ShotPointsPage(const SettingsAccess* settings, ShotPointReader reader,
                               std::shared_ptr<SourceTreeDialogs> dialogs, QWidget* parent)
    : QWidget(parent), reader_(std::move(reader)), dialogs_(std::move(dialogs)) {
  auto* sp_layout = new QVBoxLayout(this);
  build_increment_row(sp_layout, settings);
  // One merged value serves the spec check and the firing rules.
  const spec_check::SpecCheckConfig spec =
      spec_check::merged_config(first_value(settings, "spec_check", Json()));
  build_spec_group(sp_layout, spec);
  build_firing_group(sp_layout, spec);
  sp_layout->addStretch(1);
}

ShotPointsPage::~ShotPointsPage() {
  if (detect_thread_.joinable()) {
    detect_thread_.request_stop();
    detect_thread_.join();
  }
}

void ShotPointsPage::build_increment_row(QLayout* sp_layout, const SettingsAccess* settings) {
  sp_layout->addWidget(new QLabel(
      "Shot point increment used to detect missing shots (both live monitoring alerts and the "
      "End of Line report). Direction (increasing/decreasing) is detected automatically per line "
      "- only the magnitude is set here.",
      this));

  spin_sp_increment = new QDoubleSpinBox(this);
  spin_sp_increment->setRange(0.1, 10000.0);
  spin_sp_increment->setDecimals(2);
  spin_sp_increment->setSingleStep(0.5);
  spin_sp_increment->setValue(gs::stored_real(first_value(settings, "sp_increment", 1.0), 1.0));

  btn_detect_sp = new QPushButton(QString::fromUtf8(DETECT_TEXT), this);
  btn_detect_sp->setToolTip("Analyze this project's recorded shots to suggest an increment");
  connect(btn_detect_sp, &QPushButton::clicked, this,
          [this] { guarded([this] { _detect_sp_increment_from_data(); }); });

  auto* sp_row = row_of({new QLabel("SP increment:", this), spin_sp_increment, btn_detect_sp});
  static_cast<QBoxLayout*>(sp_layout)->addLayout(sp_row);
}

void ShotPointsPage::build_spec_group(QLayout* sp_layout, const spec_check::SpecCheckConfig& spec) {
  chk_spec_enabled = new QCheckBox("Enable bad-shot spec check (End of Line report)", this);
  chk_spec_enabled->setChecked(spec.enabled);
  chk_spec_enabled->setToolTip(
      "Evaluate the line against contractual bad-shot criteria and add a verdict page to the "
      "End of Line report");
  sp_layout->addWidget(chk_spec_enabled);

  spec_group = new QGroupBox("Spec check criteria and limits", this);
  auto* v = new QVBoxLayout(spec_group);
  v->addWidget(new QLabel(
      "A shot point counts as BAD when this many of its guns fail a per-gun criterion, or when a "
      "shot-level criterion fails:",
      spec_group));

  auto criterion = [this](const char* text, bool ticked) {
    auto* box = new QCheckBox(text, spec_group);
    box->setChecked(ticked);
    return box;
  };
  const auto& c = spec.criteria;
  chk_crit_source_dead = criterion("Source fired nothing", c.source_dead);
  chk_crit_timing = criterion("Timing", c.timing);
  chk_crit_depth = criterion("Depth", c.depth);
  chk_crit_pressure = criterion("Pressure", c.pressure);
  chk_crit_nav_mask = criterion("Nav mask", c.nav_mask);
  v->addLayout(row_of({chk_crit_source_dead, chk_crit_timing, chk_crit_depth, chk_crit_pressure,
                       chk_crit_nav_mask}));

  auto label = [this](const QString& text) { return new QLabel(text, spec_group); };
  spin_min_bad_guns = int_spin(spec_group, 1, 100, spec.min_bad_guns);
  v->addLayout(row_of({label("Shot is bad when this many guns fail:"), spin_min_bad_guns,
                       label("(nav mask mismatch always marks the shot bad)")}));
  spin_consecutive = int_spin(spec_group, 1, 1000, spec.consecutive_bad);
  v->addLayout(row_of({label("Max consecutive bad shots per source:"), spin_consecutive}));
  spin_window1_bad = int_spin(spec_group, 1, 1000, spec.window1_bad);
  spin_window1_len = int_spin(spec_group, 1, 10000, spec.window1_len);
  v->addLayout(row_of({label(QString("Window 1 - max bad") + ":"), spin_window1_bad,
                       label("within this many shots:"), spin_window1_len}));
  spin_window2_bad = int_spin(spec_group, 1, 1000, spec.window2_bad);
  spin_window2_len = int_spin(spec_group, 1, 10000, spec.window2_len);
  v->addLayout(row_of({label(QString("Window 2 - max bad") + ":"), spin_window2_bad,
                       label("within this many shots:"), spin_window2_len}));
  spin_max_bad_percent = new QDoubleSpinBox(spec_group);
  spin_max_bad_percent->setRange(0.1, 100.0);
  spin_max_bad_percent->setSingleStep(0.5);
  spin_max_bad_percent->setDecimals(2);
  spin_max_bad_percent->setValue(spec.max_bad_percent);
  v->addLayout(row_of({label("Max bad shots overall (%):"), spin_max_bad_percent}));
  spin_min_good_run = int_spin(spec_group, 1, 100000, spec.min_good_run);
  v->addLayout(row_of({label("Minimum acceptable range length (shots):"), spin_min_good_run}));
  sp_layout->addWidget(spec_group);

  spec_group->setEnabled(chk_spec_enabled->isChecked());
  connect(chk_spec_enabled, &QCheckBox::toggled, spec_group, &QGroupBox::setEnabled);
}

void ShotPointsPage::build_firing_group(QLayout* sp_layout,
                                        const spec_check::SpecCheckConfig& spec) {
  firing_group = new QGroupBox("Gun firing synchronisation", this);
  auto* fire_v = new QVBoxLayout(firing_group);

  chk_tb_sync = new QCheckBox("Time-break sync", firing_group);
  chk_tb_sync->setToolTip(
      "Measure every gun's time from the time break (its aim point) against half the sample "
      "interval, and show it on the Timing graph and in the End of Line report");
  chk_tb_sync->setChecked(spec.firing_checks.tb_sync);
  spin_project_sample_ms = new QDoubleSpinBox(firing_group);
  spin_project_sample_ms->setRange(0.0625, 16.0);
  spin_project_sample_ms->setDecimals(4);
  spin_project_sample_ms->setSingleStep(0.25);
  spin_project_sample_ms->setValue(spec.project_sample_ms);
  spin_project_sample_ms->setToolTip(
      "The seismic recording's sample interval, from the recording system's setup - not a "
      "near-field hydrophone set's. Half of it is allowed either side of the time break.");
  chk_tb_sync_bad = new QCheckBox("Count as bad shot", firing_group);
  chk_tb_sync_bad->setToolTip(
      "A shot with any gun outside the window counts as a bad shot in the Spec Check. Unticked, "
      "it is information only.");
  chk_tb_sync_bad->setChecked(spec.criteria.tb_sync);
  fire_v->addLayout(row_of({chk_tb_sync, new QLabel("sample interval (ms):", firing_group),
                            spin_project_sample_ms, chk_tb_sync_bad}));

  chk_fire_spread = new QCheckBox("Firing spread", firing_group);
  chk_fire_spread->setToolTip(
      "Measure each shot's time from its first gun to fire to its last, and show it on the "
      "Firing spread page and in the End of Line report. A deliberately staggered (beam-steered) "
      "array exceeds any small limit on every shot.");
  chk_fire_spread->setChecked(spec.firing_checks.fire_spread);
  spin_fire_spread_ms = new QDoubleSpinBox(firing_group);
  spin_fire_spread_ms->setRange(0.01, 10.0);
  spin_fire_spread_ms->setDecimals(2);
  spin_fire_spread_ms->setSingleStep(0.05);
  spin_fire_spread_ms->setValue(spec.fire_spread_ms);
  spin_fire_spread_ms->setToolTip(
      "The contract's limit on the time from the first gun to fire to the last");
  chk_fire_spread_bad = new QCheckBox("Count as bad shot", firing_group);
  chk_fire_spread_bad->setToolTip(
      "A shot over the limit counts as a bad shot in the Spec Check. Unticked, it is information "
      "only.");
  chk_fire_spread_bad->setChecked(spec.criteria.fire_spread);
  fire_v->addLayout(
      row_of({chk_fire_spread, new QLabel("first to last gun, at most (ms):", firing_group),
              spin_fire_spread_ms, chk_fire_spread_bad}));

  auto* fire_note = new QLabel(
      "Ticked rules are shown on the live graphs and in the End of Line report. \"Count as bad "
      "shot\" also makes the rule a Spec Check criterion (spec check enabled) - one gun is "
      "enough, whatever \"this many guns fail\" says.",
      firing_group);
  fire_note->setWordWrap(true);
  fire_v->addWidget(fire_note);
  sp_layout->addWidget(firing_group);

  for (QCheckBox* box : {chk_spec_enabled, chk_tb_sync, chk_fire_spread})
    connect(box, &QCheckBox::toggled, this, [this](bool) { _update_firing_bad_enabled(); });
  _update_firing_bad_enabled();
}

void ShotPointsPage::_update_firing_bad_enabled() {
  const bool spec_on = chk_spec_enabled->isChecked();
  chk_tb_sync_bad->setEnabled(spec_on && chk_tb_sync->isChecked());
  chk_fire_spread_bad->setEnabled(spec_on && chk_fire_spread->isChecked());
}

spec_check::SpecCheckConfig ShotPointsPage::shown_spec() const {
  spec_check::SpecCheckConfig s;
  s.enabled = chk_spec_enabled->isChecked();
  s.criteria.source_dead = chk_crit_source_dead->isChecked();
  s.criteria.timing = chk_crit_timing->isChecked();
  s.criteria.depth = chk_crit_depth->isChecked();
  s.criteria.pressure = chk_crit_pressure->isChecked();
  s.criteria.nav_mask = chk_crit_nav_mask->isChecked();
  s.criteria.tb_sync = chk_tb_sync_bad->isChecked();
  s.criteria.fire_spread = chk_fire_spread_bad->isChecked();
  s.firing_checks.tb_sync = chk_tb_sync->isChecked();
  s.firing_checks.fire_spread = chk_fire_spread->isChecked();
  s.project_sample_ms = spin_project_sample_ms->value();
  s.fire_spread_ms = spin_fire_spread_ms->value();
  s.min_bad_guns = spin_min_bad_guns->value();
  s.consecutive_bad = spin_consecutive->value();
  s.window1_len = spin_window1_len->value();
  s.window1_bad = spin_window1_bad->value();
  s.window2_len = spin_window2_len->value();
  s.window2_bad = spin_window2_bad->value();
  s.max_bad_percent = spin_max_bad_percent->value();
  s.min_good_run = spin_min_good_run->value();
  return s;
}

void ShotPointsPage::apply(SettingsApply& out) {
  out.group({"sp_increment"}, [&] { out.set("sp_increment", spin_sp_increment->value()); });
  out.group({"spec_check"}, [&] { out.set("spec_check", gs::spec_check_value(shown_spec())); });
}

// ---- detection ------------------------------------------------------------------------------

void ShotPointsPage::_detect_sp_increment_from_data() {
  if (!reader_) {
    dialogs_->information(window(), q(gs::DETECT_TITLE), q(gs::DETECT_NO_DATABASE));
    return;
  }
  if (detecting()) return;
  set_busy(true);
  QPointer<ShotPointsPage> page(this);
  detect_thread_ = std::jthread([reader = reader_, page](std::stop_token stop) {
    Detection d;
    try {
      const auto points = reader(stop);
      if (!points) {
        d.no_lines = true;
      } else {
        d.detected = spec_check::detect_sp_increment(*points);
      }
    } catch (const std::exception& e) {
      d.error = e.what();
    } catch (...) {
      d.error = "unknown error";
    }
    if (stop.stop_requested()) return;  // the page is going away
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [page, d] {
          if (page) page->_detection_done(d);
        },
        Qt::QueuedConnection);
  });
}

void ShotPointsPage::_detection_done(const Detection& d) {
  // The thread has posted its last message: the join is immediate.
  if (detect_thread_.joinable()) detect_thread_.join();
  set_busy(false);
  guarded([&] {
    QWidget* parent = window();
    if (d.error) {
      dialogs_->critical(
          parent, q(gs::DETECT_TITLE),
          "Could not read the recorded shot points:\n" + QString::fromStdString(*d.error));
    } else if (d.no_lines) {
      dialogs_->information(parent, q(gs::DETECT_TITLE), q(gs::DETECT_NO_LINES));
    } else {
      // The box rounds the increment to its decimals and holds it in its range.
      if (d.detected) spin_sp_increment->setValue(d.detected->interval);
      dialogs_->information(parent, q(gs::DETECT_TITLE),
                            QString::fromStdString(gs::detect_sp_message(d.detected)));
    }
  });
  emit detection_finished();
}

void ShotPointsPage::set_busy(bool busy) {
  btn_detect_sp->setEnabled(!busy);
  btn_detect_sp->setText(QString::fromUtf8(busy ? DETECTING_TEXT : DETECT_TEXT));
  if (busy) {
    setCursor(Qt::BusyCursor);
  } else {
    unsetCursor();
  }
}

}  // namespace qv
