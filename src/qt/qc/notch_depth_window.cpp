#include "qt/qc/notch_depth_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/common/pyfmt.h"
#include "qt/common/guarded.h"

namespace qv {

namespace ndv = notch_depth_view;
using plotkit::colour;
using plotkit::LegendHandle;

namespace {

// The figure is laid out in points at 90 dpi, as an 11 × 6.6 inch figure.
constexpr double PX_PER_PT = 90.0 / 72.0;
double pt(double points) { return points * PX_PER_PT; }
// A scatter marker of area `s` square points: its diameter in pixels.
double area_px(double s) { return pt(std::sqrt(s)); }

QString qs(const std::string& s) { return QString::fromStdString(s); }
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

QColor c(std::string_view text, double alpha = 1.0) { return colour(text, alpha); }

// The column of cluster position `x`, `w` either side, over the depth range.
QPolygonF column(double x, double w, double lo, double hi) {
  return QPolygonF({{x - w, lo}, {x + w, lo}, {x + w, hi}, {x - w, hi}});
}

std::string token_colour(const ThemeTokens& tokens, std::string_view name) {
  for (const auto& [k, v] : ndv::_FALLBACK_TOKENS)
    if (k == name) return token_or(tokens, name, v);
  return token_or(tokens, name, "#000000");
}

}  // namespace

NotchDepthWindow::NotchDepthWindow(std::shared_ptr<ndv::NotchDepthStore> store,
                                   SourceName source_name, std::function<void()> on_close,
                                   const ThemeTokens& tokens, QWidget* parent)
    : QMainWindow(parent),
      store_(std::move(store)),
      source_name_(source_name ? std::move(source_name)
                               : [](long long key) { return QString("Source %1").arg(key); }),
      on_close_(std::move(on_close)) {
  for (const auto& [k, v] : ndv::_FALLBACK_TOKENS) tokens_[std::string(k)] = std::string(v);
  for (const auto& [k, v] : tokens) tokens_[k] = v;

  setWindowTitle("Ghost-Notch Depth");
  resize(1100, 720);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(4);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("Line:", central));
  line_combo = new QComboBox(central);
  line_combo->setMinimumContentsLength(12);
  top->addWidget(line_combo);
  top->addSpacing(12);
  source_tabs = new QTabBar(central);
  source_tabs->setExpanding(false);
  source_tabs->setDrawBase(false);
  top->addWidget(source_tabs);
  top->addStretch();
  tol_label = new QLabel(central);
  base_label = new QLabel(central);
  live_label = new QLabel(central);
  top->addWidget(tol_label);
  top->addSpacing(16);
  top->addWidget(base_label);
  top->addSpacing(16);
  top->addWidget(live_label);
  layout->addLayout(top);
  connect(line_combo, &QComboBox::currentIndexChanged, this,
          guard([this](int index) { _on_line_picked(index); }));
  connect(source_tabs, &QTabBar::currentChanged, this,
          guard([this](int index) { _on_source_picked(index); }));

  fig = new plotkit::Figure(central, tokens_);
  fig->setMinimumSize(400, 300);
  ax_cmp = fig->add_axes();
  ax_trend = fig->add_axes();
  fig->set_subplot_params(0.07, 0.82, 0.95, 0.09, 0.45);
  fig->set_centre_text(QString(), 12, QColor("gray"));
  fig->set_centre_text_visible(false);
  layout->addWidget(fig, 1);
  cids_.push_back(connect(fig, &plotkit::Figure::mouse_moved, this,
                          guard([this](const plotkit::PlotEvent& e) { _on_hover(e); })));
  cids_.push_back(connect(fig, &plotkit::Figure::mouse_pressed, this,
                          guard([this](const plotkit::PlotEvent& e) { _on_click(e); })));

  status =
      new QLabel("Hover a cluster for its figures; click it to follow it along the line", central);
  status->setAlignment(Qt::AlignCenter);
  status->setMaximumHeight(26);
  layout->addWidget(status);
  footer = new QLabel(qs(ndv::FOOTER), central);
  footer->setWordWrap(true);
  footer->setStyleSheet(qs("color: " + token_colour(tokens_, "muted") + "; font-size: 11px;"));
  layout->addWidget(footer);
  setCentralWidget(central);

  _update_header();
}

void NotchDepthWindow::set_state(const ndv::NotchState& state, bool force) {
  state_ = state;
  refresh(force);
}

void NotchDepthWindow::refresh(bool force) {
  if (closed_) return;
  if (!force && (!isVisible() || isMinimized())) return;
  _render();
}

void NotchDepthWindow::_render() {
  _sync_lines();
  _sync_sources();
  const double tol = state_.tolerance_m;
  summary_ = line_ && source_ ? store_->summary(line_, *source_, tol) : ndv::LineSummary{};
  _update_header();

  const auto message = ndv::empty_message(state_, !summary_.empty());
  _show_empty(message);
  if (message && !message->empty()) {
    drawn_.reset();
    fig->request_replot();
    return;
  }

  std::vector<std::string> keys;
  for (const auto& [key, f] : summary_) keys.push_back(key);
  keys = ndv::sorted_clusters(std::move(keys));
  BuiltFor built{line_, source_, keys};
  if (built != built_for_) {
    _build_artists(keys);
    built_for_ = built;
    selected_.reset();
  }
  if (!selected_ || !summary_.count(*selected_)) selected_ = ndv::worst_cluster(summary_);

  View view{built, store_->stamp(line_, source_.value_or(0)), selected_, tol,
            store_->baseline_token()};
  if (view == drawn_) return;  // the screen already shows exactly this
  _update_comparison(keys, summary_);
  _update_trend(tol);
  drawn_ = std::move(view);
  ++draws_;
  fig->request_replot();
}

void NotchDepthWindow::_sync_lines() {
  const std::vector<std::string> lines = store_->lines();
  QStringList wanted;
  for (const auto& l : lines) wanted << qs(l);
  QStringList shown;
  for (int i = 0; i < line_combo->count(); ++i) shown << line_combo->itemText(i);

  const QSignalBlocker block(line_combo);
  if (wanted != shown) {
    line_combo->clear();
    line_combo->addItems(wanted);
  }
  const auto at = [&](const std::optional<std::string>& l) {
    return l ? std::find(lines.begin(), lines.end(), *l) : lines.end();
  };
  if (follow_ || at(line_) == lines.end()) {
    line_ = store_->newest_line();
    follow_ = true;
  }
  const auto it = at(line_);
  line_combo->setCurrentIndex(it == lines.end() ? -1 : static_cast<int>(it - lines.begin()));
}

void NotchDepthWindow::_sync_sources() {
  const double tol = state_.tolerance_m;
  const std::vector<long long> srcs = line_ ? store_->sources(line_) : std::vector<long long>{};
  if (!source_ || std::find(srcs.begin(), srcs.end(), *source_) == srcs.end()) {
    source_ = srcs.empty() ? std::nullopt : std::optional<long long>(srcs.front());
  }
  const QSignalBlocker block(source_tabs);
  while (source_tabs->count() > static_cast<int>(srcs.size()))
    source_tabs->removeTab(source_tabs->count() - 1);
  for (int i = 0; i < static_cast<int>(srcs.size()); ++i) {
    const long long s = srcs[i];
    int n = 0;
    for (const auto& [key, f] : store_->summary(line_, s, tol))
      if (f.verdict == "outside") ++n;
    const QString name = source_name_(s);
    const QString text = n > 0 ? QString("%1 · %2").arg(name).arg(n) : name;
    if (i >= source_tabs->count()) {
      source_tabs->addTab(text);
    } else if (source_tabs->tabText(i) != text) {
      source_tabs->setTabText(i, text);
    }
    source_tabs->setTabData(i, QVariant::fromValue<qlonglong>(s));
    if (source_ == s) source_tabs->setCurrentIndex(i);
  }
}

void NotchDepthWindow::_update_header() {
  tol_label->setText(qs("Tolerance ±" + pyfmt::format_fixed(state_.tolerance_m, 2) + " m"));
  const auto& base = store_->baseline();
  if (!ndv::baseline_token(base)) {
    base_label->setText("Not calibrated");
    footer->setText(qs(ndv::NOT_CALIBRATED));
  } else {
    if (base->line && !base->line->empty()) {
      std::string text = "Baseline: " + *base->line;
      if (base->date && !base->date->empty()) text += " · " + *base->date;
      base_label->setText(qs(text));
    } else {
      base_label->setText("Baseline: an earlier calibration");
    }
    footer->setText(qs(ndv::FOOTER));
  }

  QStringList parts;
  const std::string mark_colour = token_colour(tokens_, state_.monitoring ? "ok" : "muted");
  parts << (state_.monitoring ? "● LIVE" : "○ STOPPED");
  if (line_) {
    if (const auto sp = store_->latest_sp(line_)) parts << qs("SP " + pyfmt::format_g(*sp));
    if (source_) parts << QString("%1 shots").arg(store_->n_shots(line_, *source_));
  }
  live_label->setText(parts.join("  ·  "));
  live_label->setStyleSheet(qs("color: " + mark_colour + "; font-weight: bold;"));
  setWindowTitle(line_ && !line_->empty() ? qs("Ghost-Notch Depth — " + *line_)
                                          : QString("Ghost-Notch Depth"));
}

void NotchDepthWindow::_show_empty(const std::optional<std::string>& message) {
  const bool on = !message.has_value();
  ax_cmp->set_visible(on);
  ax_trend->set_visible(on);
  fig->set_centre_text(message ? qs(*message) : QString(), 12, QColor("gray"));
  fig->set_centre_text_visible(!on);
}

void NotchDepthWindow::_build_artists(const std::vector<std::string>& keys) {
  ++builds_;
  // ---- comparison axes ----
  ax_cmp->clear();
  ax_cmp->set_grid(false, true, 0.3);
  ax_cmp->set_labels("Cluster (guns) - line median", "Depth (m)", 8);
  ax_cmp->set_tick_font(7);
  a_band = ax_cmp->add_polygons(QBrush(c(ndv::BAND_COLOR, 0.7)), Qt::NoPen);
  a_sel = ax_cmp->add_polygons(Qt::NoBrush, QPen(c(ndv::NOTCH_COLOR), pt(1.0), Qt::DashLine));
  a_stem = ax_cmp->add_segments(QPen(c(ndv::TOL_COLOR), pt(1.2)));
  a_iqr = ax_cmp->add_segments(QPen(c(ndv::NOTCH_COLOR, 0.3), pt(4.0), Qt::SolidLine, Qt::FlatCap));
  a_sensor = ax_cmp->add_markers({c(ndv::SENSOR_COLOR), c(ndv::SENSOR_COLOR), area_px(38), 0.5});
  a_notch = ax_cmp->add_markers({QColor("white"), c(ndv::NOTCH_COLOR), area_px(44), pt(1.6)});

  const int n = static_cast<int>(keys.size());
  ax_cmp->set_xlim(-0.6, n - 0.4);
  std::vector<double> ticks;
  QStringList labels;
  for (int i = 0; i < n; ++i) {
    ticks.push_back(i);
    const auto it = summary_.find(keys[i]);
    labels << qs(it != summary_.end() && !it->second.guns.empty() ? ndv::gun_label(it->second.guns)
                                                                  : keys[i]);
  }
  // Sixteen clusters still read horizontally.
  ax_cmp->set_xticks(ticks, labels, n > 16 ? -90.0 : 0.0);
  ax_cmp->set_legend(
      {LegendHandle::marker("Depth sensor", c(ndv::SENSOR_COLOR), c(ndv::SENSOR_COLOR), pt(6)),
       LegendHandle::marker("Ghost notch (via baseline)", QColor("white"), c(ndv::NOTCH_COLOR),
                            pt(6)),
       LegendHandle::line_of("Notch 25-75 %", c(ndv::NOTCH_COLOR, 0.3), pt(4)),
       LegendHandle::patch("Beyond tolerance", c(ndv::BAND_COLOR))},
      7);

  // ---- trend axes ----
  ax_trend->clear();
  ax_trend->set_grid(true, true, 0.3);
  ax_trend->set_labels("SP Number", "Depth (m)", 8);
  ax_trend->set_tick_font(7);
  t_band = ax_trend->add_polygons(QBrush(c(ndv::TOL_COLOR, 0.2)), Qt::NoPen);
  t_judged = ax_trend->add_markers(
      {c(ndv::NOTCH_COLOR, ndv::DOT_ALPHA), c(ndv::NOTCH_COLOR, ndv::DOT_ALPHA), pt(3), 0.5});
  t_differs = ax_trend->add_markers(
      {QColor(0, 0, 0, 0), c(ndv::NOTCH_COLOR, ndv::DOT_ALPHA), pt(3.4), pt(0.8)});
  t_sensor = ax_trend->add_line(QPen(c(ndv::SENSOR_COLOR), pt(1.4)));
  t_median = ax_trend->add_line(QPen(c(ndv::MEDIAN_COLOR), pt(2.4)));
  ax_trend->set_legend(
      {LegendHandle::line_of("Depth sensor", c(ndv::SENSOR_COLOR), pt(1.5)),
       LegendHandle::patch("± tolerance", c(ndv::TOL_COLOR, 0.4)),
       LegendHandle::marker("Notch", c(ndv::NOTCH_COLOR, 0.6), c(ndv::NOTCH_COLOR, 0.6), pt(4)),
       LegendHandle::marker("Firing differs from baseline", QColor(0, 0, 0, 0),
                            c(ndv::NOTCH_COLOR, 0.6), pt(4)),
       LegendHandle::line_of(QString("Rolling median (%1)").arg(ndv::ROLLING_SHOTS),
                             c(ndv::MEDIAN_COLOR), pt(2.4))},
      7);
}

void NotchDepthWindow::_update_comparison(const std::vector<std::string>& keys,
                                          const ndv::LineSummary& summary) {
  const auto& stats = store_->cluster_stats(line_, source_.value_or(0));
  std::vector<double> sx, sy, nx, ny, ys;
  std::vector<QLineF> stems, bars;
  std::vector<double> outside;
  for (int x = 0; x < static_cast<int>(keys.size()); ++x) {
    const auto& st = summary.at(keys[x]);
    if (st.z_sensor_med) {
      sx.push_back(x);
      sy.push_back(*st.z_sensor_med);
      ys.push_back(*st.z_sensor_med);
    }
    if (st.z_notch_med) {
      nx.push_back(x);
      ny.push_back(*st.z_notch_med);
      ys.push_back(*st.z_notch_med);
      if (st.z_sensor_med) stems.emplace_back(x, *st.z_sensor_med, x, *st.z_notch_med);
    }
    if (auto q = stats.find(keys[x]); q != stats.end()) {
      bars.emplace_back(x, q->second.q25, x, q->second.q75);
      ys.push_back(q->second.q25);
      ys.push_back(q->second.q75);
    }
    if (st.verdict == "outside") outside.push_back(x);
  }
  plotkit::set_points(a_sensor, sx, sy);
  plotkit::set_points(a_notch, nx, ny);
  a_stem->set_segments(std::move(stems));
  a_iqr->set_segments(std::move(bars));

  double lo = 0.0, hi = 1.0;
  if (!ys.empty()) {
    lo = *std::min_element(ys.begin(), ys.end());
    hi = *std::max_element(ys.begin(), ys.end());
  }
  const double pad = std::max(0.1, 0.12 * (hi - lo));
  lo -= pad;
  hi += pad;
  std::vector<QPolygonF> bands;
  for (double x : outside) bands.push_back(column(x, 0.45, lo, hi));
  a_band->set_polygons(std::move(bands));
  std::vector<QPolygonF> sel;
  if (selected_) {
    const auto it = std::find(keys.begin(), keys.end(), *selected_);
    if (it != keys.end())
      sel.push_back(column(static_cast<double>(it - keys.begin()), 0.48, lo, hi));
  }
  a_sel->set_polygons(std::move(sel));
  ax_cmp->set_ylim(hi, lo);  // depth grows downwards
}

void NotchDepthWindow::_update_trend(double tol) {
  const ndv::ClusterFigures* st = nullptr;
  if (selected_ && !selected_->empty()) {
    if (auto it = summary_.find(*selected_); it != summary_.end()) st = &it->second;
  }
  std::optional<ndv::NotchSeries> series;
  if (st) series = store_->series(line_, source_.value_or(0), *selected_);
  if (!series || series->sp.empty()) {
    t_sensor->data()->clear();
    t_median->data()->clear();
    t_band->set_polygons({});
    t_judged->data()->clear();
    t_differs->data()->clear();
    ax_trend->set_title(QString(), 8);
    return;
  }
  const auto& [sp, zs, zg, differs] = *series;
  const std::size_t n = sp.size();
  plotkit::set_points(t_sensor, sp, zs);  // a missing sensor depth leaves a gap

  QPolygonF band;
  std::vector<double> vals;
  std::vector<std::size_t> ok;
  for (std::size_t i = 0; i < n; ++i)
    if (std::isfinite(zs[i])) ok.push_back(i);
  for (std::size_t i : ok) band << QPointF(sp[i], zs[i] + tol);
  for (auto it = ok.rbegin(); it != ok.rend(); ++it) band << QPointF(sp[*it], zs[*it] - tol);
  t_band->set_polygons(ok.empty() ? std::vector<QPolygonF>{} : std::vector<QPolygonF>{band});
  for (std::size_t i : ok) vals.push_back(zs[i] + tol);
  for (std::size_t i : ok) vals.push_back(zs[i] - tol);

  std::vector<double> jx, jy, dx, dy, judged(n, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(zg[i])) continue;
    vals.push_back(zg[i]);
    if (differs[i]) {
      dx.push_back(sp[i]);
      dy.push_back(zg[i]);
    } else {
      jx.push_back(sp[i]);
      jy.push_back(zg[i]);
      judged[i] = zg[i];  // shots that fired differently stay out of the median
    }
  }
  plotkit::set_points(t_judged, jx, jy);
  plotkit::set_points(t_differs, dx, dy);
  plotkit::set_points(t_median, sp, ndv::rolling_median(judged));

  if (!vals.empty()) {
    const double lo = *std::min_element(vals.begin(), vals.end());
    const double hi = *std::max_element(vals.begin(), vals.end());
    const double pad = std::max(0.05, 0.08 * (hi - lo));
    ax_trend->set_ylim(hi + pad, lo - pad);
  }
  double x0 = *std::min_element(sp.begin(), sp.end());
  double x1 = *std::max_element(sp.begin(), sp.end());
  if (x0 == x1) {
    x0 -= 1;
    x1 += 1;
  }
  ax_trend->set_xlim(x0, x1);
  const std::string guns = !st->guns.empty() ? ndv::gun_label(st->guns) : *selected_;
  ax_trend->set_title(qs("Guns " + guns + "  (NFH " + *selected_ + ")  along the line"), 8,
                      Qt::AlignLeft);
}

std::optional<std::string> NotchDepthWindow::_cluster_at(const plotkit::PlotEvent& event) const {
  if (!built_for_ || event.inaxes != ax_cmp || !event.xdata) return std::nullopt;
  const auto& keys = std::get<2>(*built_for_);
  const double i = std::nearbyint(*event.xdata);  // a half goes to the even neighbour
  if (i < 0 || i >= static_cast<double>(keys.size())) return std::nullopt;
  return keys[static_cast<std::size_t>(i)];
}

void NotchDepthWindow::_on_hover(const plotkit::PlotEvent& event) {
  const auto key = _cluster_at(event);
  if (!key) return;
  const auto it = summary_.find(*key);
  if (it == summary_.end()) return;
  status->setText(qs(ndv::hover_text(*key, it->second)));  // never a redraw
}

void NotchDepthWindow::_on_click(const plotkit::PlotEvent& event) {
  const auto key = _cluster_at(event);
  if (!key || key == selected_) return;
  selected_ = key;
  _render();
}

void NotchDepthWindow::_on_line_picked(int index) {
  const auto lines = store_->lines();
  if (index < 0 || index >= static_cast<int>(lines.size())) return;
  line_ = lines[index];
  follow_ = line_ == store_->newest_line();
  _render();
}

void NotchDepthWindow::_on_source_picked(int index) {
  const QVariant data = source_tabs->tabData(index);
  if (!data.isValid()) return;
  const long long s = data.toLongLong();
  if (source_ == s) return;
  source_ = s;
  _render();
}

void NotchDepthWindow::closeEvent(QCloseEvent* event) {
  if (!closed_) {
    closed_ = true;
    for (const auto& cid : cids_) disconnect(cid);
    cids_.clear();
    if (on_close_) guarded(on_close_);
    deleteLater();
  }
  QMainWindow::closeEvent(event);
}

}  // namespace qv
