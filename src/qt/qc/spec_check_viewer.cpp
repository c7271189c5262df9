#include "qt/qc/spec_check_viewer.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFileDialog>
#include <QFuture>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPromise>
#include <QPushButton>
#include <QThreadPool>
#include <QToolBar>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "core/common/pyfmt.h"
#include "core/db/project_db.h"
#include "qt/app/db_viewers.h"
#include "qt/common/guarded.h"

namespace qv::spec_check {

namespace {

constexpr const char* TITLE = "SP Quality - Bad-Shot Spec Check";
constexpr const char* NO_LINES = "No lines in this project database.";
constexpr const char* NO_DATA = "No shot data for this line.";
constexpr const char* FAILED = "Could not analyse this line:";
constexpr const char* DEFAULTS_NOTE = "(default thresholds - spec check not configured)";
constexpr const char* BUSY_TEXT = "Analysing…";

QString qs(const std::string& s) { return QString::fromStdString(s); }
QColor qc(std::string_view c, double alpha = 1.0) { return plotkit::colour(c, alpha); }
QString sp_text(double sp) { return qs(pyfmt::format_g(sp, 6)); }

QFont font_pt(double pt) {
  QFont f;
  f.setPointSizeF(pt);
  return f;
}

// A vertical tick of `size_px` as a scatter shape (custom paths are drawn at
// size / 6 of their coordinates).
QCPScatterStyle tick_style(const QColor& colour, double size_px, double width_px) {
  QPainterPath path;
  path.moveTo(0, -3);
  path.lineTo(0, 3);
  QPen pen(colour, width_px);
  pen.setCapStyle(Qt::FlatCap);
  return QCPScatterStyle(path, pen, Qt::NoBrush, size_px);
}

QCPScatterStyle cross_style(const QColor& colour, double size_px, double width_px) {
  QCPScatterStyle s(QCPScatterStyle::ssCross, size_px);
  s.setPen(QPen(colour, width_px));
  return s;
}

}  // namespace

struct SpecCheckViewerDialog::Outcome {
  std::shared_ptr<const LineAnalysis> analysis;
  std::string error;
};

SpecCheckViewerDialog::SpecCheckViewerDialog(std::shared_ptr<ProjectDatabase> db, QWidget* parent,
                                             drift_qc::HealthGunMap gun_map,
                                             nav_mask::SourceMasks source_masks,
                                             PlanLookupFor plan_for, Analyser analyser)
    : QDialog(parent),
      db_(std::move(db)),
      gun_map_(std::move(gun_map)),
      source_masks_(std::move(source_masks)),
      plan_for_(std::move(plan_for)),
      analyser_(std::move(analyser)) {
  setWindowTitle(TITLE);
  resize(1250, 780);
  if (parent) setStyleSheet(parent->styleSheet());

  Json stored;
  try {
    stored = db_->get_setting("spec_check", Json());
  } catch (const std::exception&) {
    stored = Json();
  }
  cfg_ = merged_config(stored);
  using_defaults_ = !pyjson::truthy(stored);
  try {
    const Json inc = db_->get_setting("sp_increment", Json());
    if (!inc.is_null()) sp_increment_ = pyjson::py_float(inc);
  } catch (const std::exception&) {
    sp_increment_.reset();
  }
  if (!analyser_) {
    analyser_ = [plan = plan_for_](ProjectDatabase& d, const std::string& line,
                                   const SpecCheckConfig& cfg, const GunMap& map,
                                   std::optional<double> inc) {
      return compute_line_analysis(d, line, cfg, map, inc, plan);
    };
  }

  auto* main = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Line:", this));
  cmb_line_ = new QComboBox(this);
  try {
    for (const auto& line : db_->get_lines()) cmb_line_->addItem(qs(line));
  } catch (const std::exception&) {
    cmb_line_->clear();
  }
  row->addWidget(cmb_line_);
  lbl_verdict_ = new QLabel(QString(), this);
  row->addWidget(lbl_verdict_);
  btn_refresh_ = new QPushButton("Refresh", this);
  connect(btn_refresh_, &QPushButton::clicked, this, guard([this](bool) { reload(); }));
  row->addWidget(btn_refresh_);
  badge_ = db_viewers::attach_stale_badge(this, row, [d = db_] { return d->data_version(); });
  if (using_defaults_) {
    defaults_note_ = new QLabel(DEFAULTS_NOTE, this);
    defaults_note_->setStyleSheet("color: #999;");
    row->addWidget(defaults_note_);
  }
  row->addStretch(1);
  main->addLayout(row);

  fig_ = new plotkit::Figure(this);
  fig_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  auto* toolbar = new QToolBar(this);
  toolbar->addAction("Home", this, guard([this](bool) { go_home(); }));
  toolbar->addAction("Save…", this, guard([this](bool) { save_figure(); }));
  main->addWidget(toolbar);
  db_viewers::_fig_dark(*fig_);
  main->addWidget(fig_, 3);

  txt_summary_ = new QPlainTextEdit(this);
  txt_summary_->setReadOnly(true);
  txt_summary_->setMaximumHeight(200);
  main->addWidget(txt_summary_, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* close = new QPushButton("Close", this);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(close);
  main->addLayout(buttons);

  // Connected once the picker is filled, so that filling it computes nothing.
  connect(cmb_line_, &QComboBox::currentTextChanged, this,
          guard([this](const QString&) { reload(); }));
  if (cmb_line_->count() > 0)
    reload();
  else
    _render_empty(NO_LINES);
}

SpecCheckViewerDialog::~SpecCheckViewerDialog() = default;

void SpecCheckViewerDialog::on_data_version(long long version) {
  if (badge_) badge_->on_data_version(version);
}

QString SpecCheckViewerDialog::_src_label(long long source) const {
  return qs(nav_mask::source_label(source, source_masks_, analysis_.keys_are_ids));
}

void SpecCheckViewerDialog::reload() {
  if (badge_) badge_->clear();
  const std::string line = cmb_line_->currentText().toStdString();
  if (line.empty()) {
    ++generation_;  // an analysis still running is no longer wanted
    set_busy(false);
    _render_empty(NO_LINES);
    return;
  }
  start_analysis(line);
}

void SpecCheckViewerDialog::set_busy(bool on) {
  busy_ = on;
  btn_refresh_->setEnabled(!on);
  if (on) {
    lbl_verdict_->setText(BUSY_TEXT);
    lbl_verdict_->setStyleSheet("color: #999;");
    setCursor(Qt::BusyCursor);
  } else {
    unsetCursor();
  }
}

void SpecCheckViewerDialog::start_analysis(const std::string& line) {
  const long long generation = ++generation_;
  set_busy(true);
  auto promise = std::make_shared<QPromise<Outcome>>();
  QFuture<Outcome> future = promise->future();
  // The job holds what it reads; the window may close before it ends.
  QThreadPool::globalInstance()->start([promise, db = db_, line, cfg = cfg_, map = gun_map_,
                                        inc = sp_increment_, analyse = analyser_] {
    promise->start();
    Outcome out;
    try {
      out.analysis =
          std::make_shared<const LineAnalysis>(analyse(*db, line, cfg, GunMap(map), inc));
    } catch (const std::exception& e) {
      out.error = e.what();
    } catch (...) {
      out.error = "unknown error";
    }
    promise->addResult(std::move(out));
    promise->finish();
  });
  future.then(this, [this, generation, line](const Outcome& out) {
    guarded([&] { show_outcome(generation, line, out); });
  });
}

void SpecCheckViewerDialog::show_outcome(long long generation, const std::string& line,
                                         const Outcome& out) {
  if (generation != generation_) return;  // a newer request overtook this one
  set_busy(false);
  if (!out.analysis) {
    // The analysis failed: the previous one stays the dialog's.
    _render_empty(QString(FAILED) + "\n" + qs(out.error));
    emit analysis_shown();
    return;
  }
  analysis_ = *out.analysis;
  if (!analysis_.verdict) {
    _render_empty(NO_DATA);
    emit analysis_shown();
    return;
  }
  const LineVerdict& v = *analysis_.verdict;
  lbl_verdict_->setText(v.passed ? "PASS" : "FAIL");
  lbl_verdict_->setStyleSheet(QString("color: ") + qs(std::string(v.passed ? _GOOD : _BAD)) +
                              "; font-weight: bold;");
  std::vector<WideGrid> unchecked;
  for (const auto& w : analysis_.classified.wide_grids) {
    if (w.line_name == line) unchecked.push_back(w);
  }
  txt_summary_->setPlainText(qs(summary_text(
      &v, cfg_.min_good_run, analysis_.missing_sps,
      [this](long long s) { return _src_label(s).toStdString(); }, &analysis_.reason_counts,
      unchecked)));
  _render(line);
  emit analysis_shown();
}

void SpecCheckViewerDialog::reset_plot() {
  tracks_.clear();
  bad_marks_.clear();
  missing_marks_.clear();
  violation_spans_.clear();
  range_spans_.clear();
  for (auto* t : texts_) fig_->removeItem(t);
  texts_.clear();
  if (!axes_) {
    axes_ = fig_->add_axes();
    axes_->rect()->setMinimumMargins(QMargins(10, 34, 10, 10));  // room for the title
  }
  axes_->clear();
  fig_->set_centre_text_visible(false);
}

void SpecCheckViewerDialog::_render_empty(const QString& message) {
  analysis_.missing_sps.clear();
  lbl_verdict_->setText(QString());
  txt_summary_->setPlainText(message);
  reset_plot();
  db_viewers::_fig_dark(*fig_);
  db_viewers::_ax_dark(*axes_);
  for (QCPAxis* axis : {axes_->x_axis(), axes_->y_axis()}) {
    axis->setTicks(false);
    axis->setTickLabels(false);
    axis->grid()->setVisible(false);  // no ticks, no grid lines
  }
  axes_->set_labels(QString(), QString(), 9.0);
  fig_->set_centre_text(message, 10.0, QColor("#999"));
  fig_->set_centre_text_visible(true);
  fig_->request_replot();
}

void SpecCheckViewerDialog::_render(const std::string& line) {
  const auto& sources = analysis_.sources;
  const auto n_sources = static_cast<long long>(sources.size());
  const long long n =
      std::max<long long>(1, std::min<long long>(n_sources, _MAX_TRACKS_FOR_HEIGHT));
  figure_size_in_ = {12.0, 2.4 + 0.55 * static_cast<double>(n)};

  reset_plot();
  db_viewers::_fig_dark(*fig_);
  db_viewers::_ax_dark(*axes_);
  axes_->x_axis()->setTicks(true);
  axes_->x_axis()->setTickLabels(true);
  axes_->y_axis()->setTicks(false);
  axes_->y_axis()->setTickLabels(false);

  double x_lo = std::numeric_limits<double>::infinity();
  double x_hi = -x_lo;
  const auto take_x = [&](double a, double b) {
    x_lo = std::min({x_lo, a, b});
    x_hi = std::max({x_hi, a, b});
  };
  const auto add_text = [&](const QString& text, double x, bool x_in_axes, double y, double pt,
                            const QColor& colour, Qt::Alignment align) {
    auto* t = new QCPItemText(fig_);
    t->position->setAxes(axes_->x_axis(), axes_->y_axis());
    t->position->setAxisRect(axes_->rect());
    t->position->setTypeX(x_in_axes ? QCPItemPosition::ptAxisRectRatio
                                    : QCPItemPosition::ptPlotCoords);
    t->position->setTypeY(QCPItemPosition::ptPlotCoords);
    t->position->setCoords(x, y);
    t->setPositionAlignment(align);
    t->setFont(font_pt(pt));
    t->setColor(colour);
    t->setText(text);
    texts_.push_back(t);
  };

  // A band over SPs first..last, `half` above and below the track at y.
  const auto add_band = [&](double first, double last, double y, double half,
                            const QColor& colour) {
    auto* band = axes_->add_polygons(QBrush(colour), Qt::NoPen);
    band->set_polygons({QPolygonF(QRectF(QPointF(first, y - half), QPointF(last, y + half)))});
    take_x(first, last);
    return band;
  };

  const LineVerdict& v = *analysis_.verdict;
  std::map<long long, double> y_of;
  for (long long i = 0; i < n_sources; ++i)
    y_of[sources[static_cast<std::size_t>(i)]] = -static_cast<double>(i);

  // Acceptable ranges first: drawn in the order made, they lie beneath the rest.
  for (const auto& r : v.acceptable_ranges) {
    const auto it = y_of.find(r.source);
    if (it == y_of.end()) continue;
    const double y = it->second;
    range_spans_.push_back(add_band(r.first_sp, r.last_sp, y, 0.4, qc(_GOOD, 0.16)));
    add_text(sp_text(r.first_sp) + "-" + sp_text(r.last_sp) + "\n" + QString::number(r.n_shots) +
                 " shots",
             (r.first_sp + r.last_sp) / 2.0, false, y + 0.4, 7.0, qc(_GOOD),
             Qt::AlignHCenter | Qt::AlignBottom);
  }

  for (long long i = 0; i < n_sources; ++i) {
    const long long source = sources[static_cast<std::size_t>(i)];
    const double y = -static_cast<double>(i);
    static const std::vector<BadShotEntry> none;
    const auto* found = analysis_.classified.find({line, source});
    const auto& seq = found ? *found : none;

    QPen track_pen(qc(_TRACK), 2.0, Qt::SolidLine, Qt::FlatCap);
    auto* track = axes_->add_line(track_pen);
    if (!seq.empty()) {
      const auto [lo, hi] = std::minmax_element(
          seq.begin(), seq.end(), [](const auto& a, const auto& b) { return a.sp < b.sp; });
      plotkit::set_points(track, {lo->sp, hi->sp}, {y, y});
      take_x(lo->sp, hi->sp);
    }
    tracks_.push_back(track);

    std::vector<double> bad_x;
    std::vector<double> missing_x;
    for (const auto& e : seq) {
      if (e.bad) bad_x.push_back(e.sp);
      if (std::find(e.reasons.begin(), e.reasons.end(), "missing") != e.reasons.end())
        missing_x.push_back(e.sp);
    }
    if (!bad_x.empty()) {
      auto* g = axes_->add_markers(plotkit::Marker{qc(_BAD), qc(_BAD), 10.0, 1.4});
      g->setScatterStyle(tick_style(qc(_BAD), 10.0, 1.4));
      plotkit::set_points(g, bad_x, std::vector<double>(bad_x.size(), y));
      bad_marks_.push_back(g);
    }
    if (!missing_x.empty()) {
      auto* g = axes_->add_markers(plotkit::Marker{qc(_MISSING), qc(_MISSING), 6.0, 1.2});
      g->setScatterStyle(cross_style(qc(_MISSING), 6.0, 1.2));
      plotkit::set_points(g, missing_x, std::vector<double>(missing_x.size(), y));
      missing_marks_.push_back(g);
    }
    add_text(_src_label(source), 0.0, true, y + 0.22, 7.0, QColor("#ccc"),
             Qt::AlignLeft | Qt::AlignBottom);
  }

  for (const auto& p : v.violation_patches) {
    const auto it = y_of.find(p.source);
    if (it == y_of.end()) continue;  // a source without a track is not drawn
    const double y = it->second;
    violation_spans_.push_back(add_band(p.first_sp, p.last_sp, y, 0.28, qc(_BAD, 0.28)));
    QStringList names;
    for (const auto& r : p.rules) names << qs(r);
    add_text(names.join("\n"), (p.first_sp + p.last_sp) / 2.0, false, y - 0.34, 6.0, qc(_BAD),
             Qt::AlignHCenter | Qt::AlignTop);
  }
  if (std::isfinite(x_lo)) {
    const double pad = x_hi > x_lo ? 0.05 * (x_hi - x_lo) : 0.5;
    home_x_ = {x_lo - pad, x_hi + pad};
  } else {
    home_x_ = {0.0, 1.0};
  }
  home_y_ = {-static_cast<double>(n_sources - 1) - 0.9, 1.2};
  go_home();
  axes_->set_labels("Shot point", QString(), 9.0);
  axes_->set_title(qs(line) + " - " + (v.passed ? "PASS" : "FAIL") + " - " +
                       QString::number(v.n_bad) + " of " + QString::number(v.n_shots) +
                       " shots bad (" + qs(pyfmt::format_fixed(v.bad_percent, 2)) + "%)",
                   11.0, Qt::AlignHCenter);
  fig_->request_replot();
}

void SpecCheckViewerDialog::go_home() {
  if (!axes_) return;
  axes_->set_xlim(home_x_.first, home_x_.second);
  axes_->set_ylim(home_y_.first, home_y_.second);
  fig_->request_replot();
}

void SpecCheckViewerDialog::save_figure() {
  const QString path = QFileDialog::getSaveFileName(
      this, "Save figure", cmb_line_->currentText() + "_sp_quality.png", "PNG image (*.png)");
  if (!path.isEmpty()) fig_->savePng(path);
}

QStringList SpecCheckViewerDialog::plot_texts() const {
  QStringList out;
  for (const auto* t : texts_) out << t->text();
  return out;
}

}  // namespace qv::spec_check
