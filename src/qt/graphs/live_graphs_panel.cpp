#include "qt/graphs/live_graphs_panel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <filesystem>

#include "core/app/live_graph_interaction.h"
#include "core/app/live_graph_texts.h"
#include "core/app/live_heat_view.h"
#include "core/app/uncaught.h"
#include "core/common/colormaps.h"
#include "core/common/pyfmt.h"
#include "core/common/pyjson.h"
#include "qt/graphs/gun_line_graph.h"

namespace qv {

namespace lg = live_graphs;
namespace lgi = live_graph_interaction;
namespace ls = live_series;
using plotkit::Axes;
using plotkit::Figure;

namespace live_graphs {

std::string_view metric_for_index(int index) {
  if (index < 0 || index >= static_cast<int>(METRIC_PAGES.size())) return "depth";
  return METRIC_PAGES[static_cast<std::size_t>(index)];
}

}  // namespace live_graphs

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

struct PageInfo {
  std::string_view metric;
  std::string_view type;
  std::string_view y_label;
  std::string_view base_title;
  std::string_view switcher_label;
};

constexpr std::array<PageInfo, 8> PAGES = {{
    {"depth", "depth", "Depth", "Gun Depths vs SP", "Depth"},
    {"pressure", "pressure", "Pressure (PSI)", "Gun Pressures vs SP", "Pressure"},
    {"timing", "timing", "Firing Time (ms)", "Gun Firing Times vs SP", "Timing"},
    {"volume", "volume", "Volume (cu.in.)", "Volume Fired vs Ideal", "Volume"},
    {"p_b_ratio", "p_b", "P/B Ratio", "Peak-to-Bubble Ratio", "P/B Ratio"},
    {"summary", "summary", "", "", "Summary"},
    {"far_field", "far_field", "Peak-to-peak (bar·m)", "Far-Field Peak-to-Peak", "Far Field"},
    {"fire_spread", "fire_spread", "First to last gun (ms)", "Gun Firing Spread", "Fire Spread"},
}};

bool is_heat_metric(std::string_view m) {
  return std::find(lg::HEATMAP_METRICS.begin(), lg::HEATMAP_METRICS.end(), m) !=
         lg::HEATMAP_METRICS.end();
}

// Points to pixels at the figures' 90 dpi.
double px(double points) { return points * 90.0 / 72.0; }

QPen pen_of(const std::string& colour, double width_pt, const std::string& style,
            double alpha = 1.0) {
  QPen pen(plotkit::colour(colour, alpha), px(width_pt));
  if (style == "--") {
    pen.setStyle(Qt::DashLine);
  } else if (style == ":") {
    pen.setStyle(Qt::DotLine);
  } else if (style == "-.") {
    pen.setStyle(Qt::DashDotLine);
  } else if (style.find(',') != std::string::npos) {
    // "on,off" in points; Qt counts dashes in pen widths.
    const auto comma = style.find(',');
    const double on = std::stod(style.substr(0, comma));
    const double off = std::stod(style.substr(comma + 1));
    const double w = std::max(0.1, px(width_pt));
    pen.setDashPattern({px(on) / w, px(off) / w});
  }
  return pen;
}

QCPScatterStyle::ScatterShape shape_of(const std::string& marker) {
  if (marker == "o") return QCPScatterStyle::ssCircle;
  if (marker == "s") return QCPScatterStyle::ssSquare;
  if (marker == "^") return QCPScatterStyle::ssTriangle;
  return QCPScatterStyle::ssNone;
}

std::string token(const ThemeTokens& t, std::string_view name, std::string_view fallback) {
  return token_or(t, name, fallback);
}

}  // namespace

// ---- construction ----------------------------------------------------------------

RealTimeGraphsPanel::RealTimeGraphsPanel(std::shared_ptr<lg::LiveStore> store,
                                         const ThemeTokens& tokens, QWidget* parent)
    : QWidget(parent),
      store_(std::move(store)),
      tokens_(tokens),
      cache_(std::make_shared<ls::Snapshot>()) {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(4, 4, 4, 4);
  root->setSpacing(4);

  auto* controls = new QHBoxLayout;
  status_label = new QLabel("● Stopped", this);
  controls->addWidget(status_label);
  controls->addSpacing(12);
  metric_switcher = new QComboBox(this);
  for (const auto& p : PAGES) metric_switcher->addItem(qs(p.switcher_label), qs(p.metric));
  controls->addWidget(metric_switcher);
  controls->addWidget(new QLabel("View:", this));
  view_switcher = new QComboBox(this);
  view_switcher->addItem("Lines", qs(lg::VIEW_LINES));
  view_switcher->addItem("Heat map", qs(lg::VIEW_HEAT));
  view_switcher->setToolTip(qs(lg::HEAT_VIEW_TIP));
  controls->addWidget(view_switcher);
  full_range_cb = new QCheckBox("Full Range", this);
  full_range_cb->setToolTip("Show ALL available shots (ignores Points setting)");
  full_range_cb->setEnabled(false);
  controls->addWidget(full_range_cb);
  spin_npts = new QSpinBox(this);
  spin_npts->setPrefix("Points: ");
  spin_npts->setRange(10, 500);
  spin_npts->setValue(50);
  spin_npts->setEnabled(false);
  controls->addWidget(spin_npts);
  controls->addStretch(1);
  root->addLayout(controls);

  hover_label = new QLabel(qs(lg::HOVER_IDLE), this);
  hover_label->setStyleSheet(
      QString("color: %1; font-size: 10px;").arg(qs(token(tokens_, "muted", "#666666"))));
  root->addWidget(hover_label);

  // The source panels scroll rather than squeeze: each keeps a readable plot
  // however many sources there are.
  sources_scroll = new QScrollArea(this);
  sources_scroll->setWidgetResizable(true);
  sources_scroll->setFrameShape(QFrame::NoFrame);
  sources_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* sources_container = new QWidget(sources_scroll);
  sources_layout_ = new QVBoxLayout(sources_container);
  sources_layout_->setContentsMargins(0, 0, 0, 0);
  sources_layout_->setSpacing(6);
  sources_scroll->setWidget(sources_container);
  root->addWidget(sources_scroll, 1);

  status_label->setStyleSheet(
      QString("color: %1; font-weight: bold;").arg(qs(token(tokens_, "err", "#c62828"))));

  timer_ = new QTimer(this);
  timer_->setInterval(5000);
  connect(timer_, &QTimer::timeout, this, [this] { refresh_all(); });
  data_refresh_timer_ = new QTimer(this);
  data_refresh_timer_->setSingleShot(true);
  connect(data_refresh_timer_, &QTimer::timeout, this, [this] { on_data_refresh(); });

  connect(metric_switcher, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this](int i) { on_metric_switcher_changed(i); });
  connect(view_switcher, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this](int i) { on_view_switcher_changed(i); });
  connect(full_range_cb, &QCheckBox::toggled, this, [this](bool on) { on_full_range_toggled(on); });
  sync_view_switcher();
}

RealTimeGraphsPanel::~RealTimeGraphsPanel() = default;

// ---- control ----------------------------------------------------------------------

void RealTimeGraphsPanel::append_log(const std::string& message) {
  if (log_) log_(message);
}

void RealTimeGraphsPanel::start_monitoring() {
  heat_error_logged_ = false;
  page_errors_logged_.clear();
  // A store that names no source holds nothing of a reload: start empty.
  if (store_ && !store_->has_source_names()) store_->clear();
  // The last run's panels, kept on view with the stopped notice, give way to
  // the new run's.
  clear_source_panels();
  monitoring_ = true;
  full_range_cb->setEnabled(true);
  spin_npts->setEnabled(!full_range_mode_);
  status_label->setText("● Active");
  status_label->setStyleSheet(
      QString("color: %1; font-weight: bold;").arg(qs(token(tokens_, "ok", "#2e7d32"))));
  timer_->start();
  force_update();
  append_log("Graph monitoring started");
}

void RealTimeGraphsPanel::stop_monitoring() {
  monitoring_ = false;
  timer_->stop();
  data_refresh_timer_->stop();
  if (store_) store_->clear();
  // The panels stay on view until the next start: the crew sees the stopped
  // notice and the last far-field and firing-spread drawings.
  full_range_cb->setEnabled(false);
  spin_npts->setEnabled(false);
  status_label->setText("● Stopped");
  status_label->setStyleSheet(
      QString("color: %1; font-weight: bold;").arg(qs(token(tokens_, "err", "#c62828"))));
  append_log("Graph monitoring stopped");
  show_stopped_message();
}

void RealTimeGraphsPanel::force_update() {
  if (!monitoring_) return;
  refresh_all();
  append_log("Graphs force updated");
}

void RealTimeGraphsPanel::manual_refresh() {
  if (!monitoring_) {
    append_log("Cannot refresh - monitoring is stopped");
    return;
  }
  refresh_all();
  append_log("Manual refresh triggered");
}

void RealTimeGraphsPanel::notify_new_data() {
  if (monitoring_ && !data_refresh_timer_->isActive()) data_refresh_timer_->start(refresh_ms_);
}

void RealTimeGraphsPanel::set_refresh_interval(const Json& seconds) {
  const auto n = pyjson::py_int(seconds);
  refresh_ms_ = n ? static_cast<int>(std::clamp<long long>(*n, 1, INT_MAX / 1000) * 1000) : 2000;
}

void RealTimeGraphsPanel::on_data_refresh() {
  const int saved = update_throttle_;
  update_throttle_ = 1;
  struct Restore {
    int& slot;
    int value;
    ~Restore() { slot = value; }
  } restore{update_throttle_, saved};
  refresh_all();
}

void RealTimeGraphsPanel::set_active_guns(std::optional<std::set<long long>> guns) {
  const bool changed = guns != active_guns_;
  active_guns_ = std::move(guns);
  if (changed && monitoring_) refresh_all();
}

void RealTimeGraphsPanel::set_source_names(std::map<long long, std::string> names) {
  source_names_ = std::move(names);
  update_all_headers();
}

void RealTimeGraphsPanel::set_mask_to_source_mapping(
    const std::map<long long, std::string>& names) {
  if (store_) store_->set_mask_to_source_mapping(names);
  source_names_ = names;
  // Sources the mapping does not name keep their header text.
  for (const auto& [id, header] : source_headers_)
    if (source_names_.contains(id)) update_source_header(id);
}

void RealTimeGraphsPanel::set_gun_selection(long long mask_id,
                                            std::optional<std::set<long long>> guns) {
  if (guns) {
    gun_selection_[mask_id] = *guns;
  } else {
    gun_selection_.erase(mask_id);
  }
  if (auto it = gun_selection_labels_.find(mask_id); it != gun_selection_labels_.end())
    it->second->setText(selection_text(mask_id));
}

QString RealTimeGraphsPanel::selection_text(long long mask_id) const {
  return qs(
      lgi::selection_label(selected_guns(mask_id), lgi::known_guns(cached_view(mask_id)).size()));
}

const ls::SourceView* RealTimeGraphsPanel::cached_view(long long mask_id) const {
  auto it = cache_views_.find(mask_id);
  return it == cache_views_.end() ? nullptr : &it->second;
}

std::optional<std::set<long long>> RealTimeGraphsPanel::selected_guns(long long mask_id) const {
  auto it = gun_selection_.find(mask_id);
  if (it == gun_selection_.end()) return std::nullopt;
  return it->second;
}

std::string RealTimeGraphsPanel::display_name(long long mask_id) const {
  if (auto it = source_names_.find(mask_id); it != source_names_.end()) return it->second;
  if (const auto& names = cache_->source_names; names.contains(mask_id)) return names.at(mask_id);
  return HeaderDataCollector::default_source_name(mask_id);
}

void RealTimeGraphsPanel::on_full_range_toggled(bool on) {
  full_range_mode_ = on;
  spin_npts->setEnabled(!on && monitoring_);
  update_all_headers();
  append_log(on ? "Full Range mode enabled - showing ALL shots"
                : "Full Range mode disabled - showing last " + std::to_string(spin_npts->value()) +
                      " shots");
}

std::string RealTimeGraphsPanel::visible_metric(long long mask_id) const {
  if (auto it = source_stacks_.find(mask_id); it != source_stacks_.end())
    return std::string(lg::metric_for_index(it->second->currentIndex()));
  return std::string(lg::metric_for_index(current_metric_index_));
}

void RealTimeGraphsPanel::on_metric_switcher_changed(int index) {
  if (index < 0) return;
  current_metric_index_ = index;
  sync_view_switcher();
  for (auto& [id, stack] : source_stacks_) stack->setCurrentIndex(index);
  update_all_headers();
  if (!monitoring_) return;
  if (view_mode_ == lg::VIEW_HEAT) {
    on_data_refresh();
  } else {
    refresh_all();
  }
}

void RealTimeGraphsPanel::sync_view_switcher() {
  const bool on = is_heat_metric(lg::metric_for_index(current_metric_index_));
  view_switcher->setEnabled(on);
  view_switcher->setToolTip(qs(on ? lg::HEAT_VIEW_TIP : lg::HEAT_VIEW_OFF_TIP));
}

void RealTimeGraphsPanel::on_view_switcher_changed(int index) {
  const QString data = view_switcher->itemData(index).toString();
  view_mode_ = data.isEmpty() ? std::string(lg::VIEW_LINES) : data.toStdString();
  if (view_mode_ == lg::VIEW_LINES) {
    for (auto& [id, pages] : source_graphs_) {
      for (auto metric : lg::HEATMAP_METRICS) {
        auto it = pages.graphs.find(metric);
        if (it == pages.graphs.end() || !it->second->heat) continue;
        show_heat_axes(*it->second, false);
        redraw(*it->second);
      }
    }
  }
  if (monitoring_) on_data_refresh();
}

void RealTimeGraphsPanel::closeEvent(QCloseEvent* event) {
  timer_->stop();
  QWidget::closeEvent(event);
}

// ---- source panels ------------------------------------------------------------------

RealTimeGraphsPanel::SourcePages* RealTimeGraphsPanel::pages(long long mask_id) {
  auto it = source_graphs_.find(mask_id);
  return it == source_graphs_.end() ? nullptr : &it->second;
}

RealTimeGraphsPanel::GraphRecord* RealTimeGraphsPanel::graph(long long mask_id,
                                                             std::string_view metric) {
  auto* p = pages(mask_id);
  if (!p) return nullptr;
  auto it = p->graphs.find(metric);
  return it == p->graphs.end() ? nullptr : it->second.get();
}

QWidget* RealTimeGraphsPanel::source_panel(long long mask_id) const {
  auto it = source_panels_.find(mask_id);
  return it == source_panels_.end() ? nullptr : it->second.data();
}

QLabel* RealTimeGraphsPanel::source_header(long long mask_id) const {
  auto it = source_headers_.find(mask_id);
  return it == source_headers_.end() ? nullptr : it->second;
}

std::vector<long long> RealTimeGraphsPanel::source_ids() const {
  std::vector<long long> out;
  for (const auto& [id, panel] : source_panels_) out.push_back(id);
  return out;
}

void RealTimeGraphsPanel::ensure_source_panels(const std::vector<long long>& ids) {
  std::vector<long long> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  for (long long id : sorted)
    if (!source_panels_.contains(id)) create_source_panel(id);
}

void RealTimeGraphsPanel::connect_pointer(Figure* fig, const std::string& type, long long mask_id) {
  connect(fig, &Figure::mouse_moved, this, [this, type, mask_id](const plotkit::PlotEvent& ev) {
    on_graph_hover(ev, type, mask_id);
  });
  connect(fig, &Figure::mouse_pressed, this, [this, type, mask_id](const plotkit::PlotEvent& ev) {
    if (!ev.inaxes || !ev.xdata || !ev.ydata) return;
    if (ev.button == Qt::RightButton && is_heat_metric(type)) {
      emit heatmap_window_requested(mask_id, qs(type));
      return;
    }
    const QString text = click_text(ev, type, mask_id);
    if (!text.isEmpty()) QToolTip::showText(QCursor::pos(), text, this);
  });
  connect(fig, &QCustomPlot::mouseDoubleClick, this, [this, fig, type, mask_id](QMouseEvent* e) {
    double_click(fig->event_at(e->position()), type, mask_id);
  });
}

void RealTimeGraphsPanel::create_source_panel(long long mask_id) {
  auto* box = new QFrame(this);
  box->setObjectName("toolGroup");
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);

  auto* header = new QLabel(box);
  header->setObjectName("toolGroupTitle");
  layout->addWidget(header);

  auto* row = new QHBoxLayout;
  auto* select = new QPushButton("🎯 Select Guns", box);
  select->setToolTip(
      "Choose which guns (individually or by sub-array) appear on the Depth/Pressure/Timing "
      "graphs");
  connect(select, &QPushButton::clicked, this,
          [this, mask_id] { emit gun_selection_requested(mask_id); });
  row->addWidget(select);
  // The selection outlives the panels: a panel made again tells the one in force.
  auto* showing = new QLabel(selection_text(mask_id), box);
  showing->setStyleSheet(
      QString("color: %1; font-size: 10px;").arg(qs(token(tokens_, "muted", "#666666"))));
  row->addWidget(showing);
  row->addStretch(1);
  layout->addLayout(row);

  auto* stack = new QStackedWidget(box);
  layout->addWidget(stack, 1);

  SourcePages pages;
  for (const auto& info : PAGES) {
    if (info.metric == "summary") {
      auto* text = new QPlainTextEdit(stack);
      text->setReadOnly(true);
      text->setMaximumHeight(150);
      text->setStyleSheet(
          QString("QPlainTextEdit { background: %1; color: %2; font-family: Consolas, monospace; "
                  "font-size: 10px; border: 1px solid %3; border-radius: 4px; padding: 5px; }")
              .arg(qs(token(tokens_, "log_bg", "#ffffff")), qs(token(tokens_, "log_fg", "#222222")),
                   qs(token(tokens_, "border", "#cccccc"))));
      stack->addWidget(text);
      pages.summary = text;
      continue;
    }
    auto rec = std::make_unique<GraphRecord>();
    rec->mask_id = mask_id;
    rec->metric = std::string(info.metric);
    rec->type = std::string(info.type);
    rec->y_label = std::string(info.y_label);
    rec->base_title = std::string(info.base_title);

    auto* page = new QWidget(stack);
    auto* pl = new QVBoxLayout(page);
    pl->setContentsMargins(2, 2, 2, 2);
    rec->views = new QStackedWidget(page);
    pl->addWidget(rec->views);
    rec->fig = new Figure(rec->views, tokens_);
    rec->views->addWidget(rec->fig);
    rec->fig->setMinimumHeight(lg::MIN_PLOT_HEIGHT);
    rec->ax = rec->fig->add_axes();
    rec->fig->set_subplot_params(0.1, 0.88, 0.97, 0.22, 0.0);
    rec->ax->set_labels("SP Number", qs(info.y_label), 8);
    rec->ax->set_tick_font(7);
    rec->ax->set_grid(true, true, 0.3);
    rec->fig->set_centre_text(QString(), 12, QColor("gray"));
    rec->fig->set_centre_text_visible(false);
    // Before the gun lines and the decorations, which it draws under.
    rec->line_batch = new GunLineBatch(rec->ax->x_axis(), rec->ax->y_axis());
    stack->addWidget(page);

    const bool pointer = info.metric != "far_field" && info.metric != "fire_spread";
    if (pointer) {
      connect_pointer(rec->fig, rec->type, mask_id);
    }
    pages.graphs.emplace(info.metric, std::move(rec));
  }
  stack->setCurrentIndex(current_metric_index_);
  // Never below 150 px, nor below what its title, row and plot need: a fixed
  // minimum under the layout's would let the column squeeze the plot away.
  box->setMinimumHeight(std::max(150, layout->minimumSize().height()));
  sources_layout_->addWidget(box, 1);
  source_panels_[mask_id] = box;
  source_stacks_[mask_id] = stack;
  source_headers_[mask_id] = header;
  gun_selection_labels_[mask_id] = showing;
  source_graphs_[mask_id] = std::move(pages);
  // Nothing refers to the frame of this source's last run any more.
  detached_panels_.erase(mask_id);
  update_source_header(mask_id);
}

void RealTimeGraphsPanel::clear_source_panels() {
  // The frames stay alive while their pages are still drawn into (the stopped
  // message); a frame of a source seen twice since is already gone.
  for (auto& [id, frame] : source_panels_) {
    if (!frame) continue;
    sources_layout_->removeWidget(frame);
    frame->hide();
    frame->setParent(nullptr);
    detached_panels_[id].reset(frame.data());
  }
  while (QLayoutItem* item = sources_layout_->takeAt(0)) delete item;
  source_panels_.clear();
  source_stacks_.clear();
  source_headers_.clear();
  gun_selection_labels_.clear();
}

void RealTimeGraphsPanel::update_source_header(long long mask_id) {
  QLabel* header = source_header(mask_id);
  if (!header) return;
  std::string text = display_name(mask_id);
  const std::string metric = visible_metric(mask_id);
  if (metric == "summary") {
    text += " — Summary";
  } else if (const GraphRecord* rec = graph(mask_id, metric)) {
    text += " — " + rec->base_title + rec->title_extra;
  }
  if (full_range_mode_) text += " [ALL]";
  header->setText(qs(text));
}

void RealTimeGraphsPanel::update_all_headers() {
  for (const auto& [id, header] : source_headers_) update_source_header(id);
}

// ---- refresh cycle ----------------------------------------------------------------

void RealTimeGraphsPanel::refresh_all() {
  if (!monitoring_) return;
  ++update_counter_;
  if (update_counter_ % update_throttle_ != 0) return;
  if (isMinimized() || window()->isMinimized()) return;

  // Full Range asks for every shot held.
  const std::size_t n = full_range_mode_ ? 0 : static_cast<std::size_t>(spin_npts->value());
  auto snap = std::make_shared<ls::Snapshot>(store_ ? store_->get_data(n) : ls::Snapshot{});
  ls::narrow_to_guns(*snap, active_guns_);

  cache_ = snap;
  cache_views_.clear();
  for (const auto& [id, src] : snap->by_source) cache_views_.emplace(id, src.view());
  if (!snap->source_names.empty()) source_names_ = snap->source_names;

  std::vector<long long> ids;
  for (const auto& [id, src] : snap->by_source) ids.push_back(id);
  if (!ids.empty()) ensure_source_panels(ids);

  if (snap->sp_numbers.empty()) {
    for (auto& [id, pages] : source_graphs_) {
      for (auto metric : lg::MESSAGE_METRICS) {
        auto it = pages.graphs.find(metric);
        if (it == pages.graphs.end()) continue;
        show_heat_axes(*it->second, false);
        write_message(*it->second, lg::WAITING, 12, false);
      }
    }
    return;
  }

  for (const auto& [id, sdata] : snap->by_source) {
    SourcePages* src_pages = pages(id);
    if (!src_pages) continue;
    const ls::SourceView& view = cache_views_.at(id);
    const std::span<const double> source_sp = sdata.sp_numbers
                                                  ? std::span<const double>(*sdata.sp_numbers)
                                                  : std::span<const double>(snap->sp_numbers);
    const std::string visible = visible_metric(id);
    GraphRecord* rec = graph(id, visible);

    bool drawn = false;
    if (rec && is_heat_metric(visible)) {
      const bool heat_view = view_mode_ == lg::VIEW_HEAT;
      show_heat_axes(*rec, heat_view);
      if (heat_view) {
        try {
          update_heat_view(*rec, id, view);
          drawn = true;
        } catch (...) {
          const auto error = std::current_exception();
          if (!heat_error_logged_) {
            heat_error_logged_ = true;
            const std::string file = std::filesystem::path(__FILE__).filename().string();
            append_log("Heat map view unavailable (" + uncaught::type_name(error) + ": " +
                       uncaught::message_of(error) + " at " + file + ":" +
                       std::to_string(__LINE__) + ") - showing Lines");
          }
          show_heat_axes(*rec, false);
        }
      }
    }
    if (!drawn) {
      // A page that fails is reported once and skipped; the others still draw.
      try {
        draw_page(rec, *src_pages, id, view, source_sp);
      } catch (...) {
        const auto error = std::current_exception();
        const std::string key = std::to_string(id) + "/" + visible;
        if (page_errors_logged_.insert(key).second) {
          append_log("Graph page " + visible + " of " + display_name(id) + " unavailable (" +
                     uncaught::type_name(error) + ": " + uncaught::message_of(error) + ")");
        }
      }
    }
    if (heatmap_feed_) heatmap_feed_(id, sdata);
  }
  update_all_headers();
}

void RealTimeGraphsPanel::draw_page(GraphRecord* rec, SourcePages& pages, long long mask_id,
                                    const ls::SourceView& src,
                                    std::span<const double> source_sp_numbers) {
  const std::string visible = visible_metric(mask_id);
  if (visible == "summary") {
    if (pages.summary) {
      pages.summary->setPlainText(qs(lg::summary_text(display_name(mask_id), full_range_mode_,
                                                      active_guns_.has_value(), src)));
    }
    return;
  }
  if (!rec) return;
  if (visible == "depth" || visible == "pressure" || visible == "timing") {
    draw_trend(*rec, lg::trend_page(visible, src, source_sp_numbers, selected_guns(mask_id),
                                    visible == "timing" ? tb_sync_limit_ : std::nullopt));
  } else if (visible == "volume") {
    draw_volume(*rec, lg::volume_page(src.volume_data));
  } else if (visible == "p_b_ratio") {
    draw_pb(*rec, lg::pb_page(src.peak_to_bubble));
  } else if (visible == "far_field") {
    draw_far_field(*rec, lg::far_field_page(src.far_field, ff_target_));
  } else if (visible == "fire_spread") {
    draw_fire_spread(*rec, lg::fire_spread_page(src.gun_data, fire_spread_limit_));
  }
}

// ---- messages, stop and clear ---------------------------------------------------------

void RealTimeGraphsPanel::write_message(GraphRecord& rec, std::string_view text, double size,
                                        bool bold) {
  clear_axes(rec);
  rec.title_extra.clear();
  auto* item = new QCPItemText(rec.fig);
  item->setClipToAxisRect(false);
  item->position->setType(QCPItemPosition::ptAxisRectRatio);
  item->position->setAxisRect(rec.ax->rect());
  item->position->setCoords(0.5, 0.5);
  item->setPositionAlignment(Qt::AlignCenter);
  QFont f = plotkit::font_pt(size);
  f.setBold(bold);
  item->setFont(f);
  item->setColor(QColor("gray"));
  item->setText(qs(text));
  rec.deco_items.push_back(item);
  rec.ax->set_labels("SP Number", qs(rec.y_label), 8);
  redraw(rec);
}

void RealTimeGraphsPanel::show_stopped_message() {
  for (auto& [id, pages] : source_graphs_) {
    for (auto metric : lg::MESSAGE_METRICS) {
      auto it = pages.graphs.find(metric);
      if (it == pages.graphs.end()) continue;
      show_heat_axes(*it->second, false);
      write_message(*it->second, lg::STOPPED, 14, true);
    }
    if (pages.summary) pages.summary->setPlainText(qs(lg::STOPPED));
  }
}

void RealTimeGraphsPanel::clear_all() {
  const auto names = source_names_;
  if (store_) store_->clear_keeping_names(names);
  source_names_ = names;
  clear_source_panels();
  source_graphs_.clear();
  detached_panels_.clear();
  for (const auto& [id, name] : names) create_source_panel(id);
  status_label->setText(monitoring_ ? "● Active" : "● Stopped");
}

// ---- drawing -------------------------------------------------------------------------

void RealTimeGraphsPanel::redraw(GraphRecord& rec) {
  rec.fig->request_replot();
  if (rec.heat) rec.heat->fig->request_replot();
}

void RealTimeGraphsPanel::clear_decorations(GraphRecord& rec) {
  for (auto* p : rec.deco_plottables) rec.fig->removePlottable(p);
  rec.deco_plottables.clear();
  for (auto* i : rec.deco_items) rec.fig->removeItem(i);
  rec.deco_items.clear();
  rec.ax->set_legend({}, 7);
}

void RealTimeGraphsPanel::clear_axes(GraphRecord& rec) {
  clear_decorations(rec);
  for (auto& [gun, line] : rec.lines) rec.fig->removePlottable(line);
  rec.lines.clear();
  rec.ax->clear();
}

void RealTimeGraphsPanel::sync_gun_lines(GraphRecord& rec, const lg::TrendPage& page) {
  std::set<long long> keep;
  for (const auto& l : page.lines) keep.insert(l.gun);
  for (auto it = rec.lines.begin(); it != rec.lines.end();) {
    if (!keep.contains(it->first)) {
      rec.fig->removePlottable(it->second);
      it = rec.lines.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& l : page.lines) {
    QCPGraph*& g = rec.lines[l.gun];
    const QPen pen = pen_of(l.colour, 1.5, "-");
    if (!g) {
      g = new GunLineGraph(rec.ax->x_axis(), rec.ax->y_axis(), rec.line_batch);
      g->setLineStyle(QCPGraph::lsLine);
      g->setAdaptiveSampling(false);
      g->setName(qs(l.label));
    }
    g->setPen(pen);
    g->setScatterStyle(QCPScatterStyle(shape_of(page.marker), pen.color(), pen.color(), px(3)));
    plotkit::set_points(g, l.x, l.y);
    g->setVisible(l.visible);
  }
}

void RealTimeGraphsPanel::add_hline(GraphRecord& rec, const lg::HLine& h) {
  auto* line = new QCPItemStraightLine(rec.fig);
  line->setClipAxisRect(rec.ax->rect());
  for (auto* p : {line->point1, line->point2}) p->setAxes(rec.ax->x_axis(), rec.ax->y_axis());
  line->point1->setCoords(0, h.y);
  line->point2->setCoords(1, h.y);
  line->setPen(pen_of(h.colour, h.width, h.style, h.alpha));
  rec.deco_items.push_back(line);
}

void RealTimeGraphsPanel::add_hspan(GraphRecord& rec, const lg::HSpan& s) {
  auto* rect = new QCPItemRect(rec.fig);
  rect->setClipAxisRect(rec.ax->rect());
  for (auto* p : {rect->topLeft, rect->bottomRight}) {
    p->setTypeX(QCPItemPosition::ptAxisRectRatio);
    p->setTypeY(QCPItemPosition::ptPlotCoords);
    p->setAxisRect(rec.ax->rect());
    p->setAxes(rec.ax->x_axis(), rec.ax->y_axis());
  }
  rect->topLeft->setCoords(0, std::max(s.y0, s.y1));
  rect->bottomRight->setCoords(1, std::min(s.y0, s.y1));
  rect->setPen(Qt::NoPen);
  rect->setBrush(plotkit::colour(s.colour, s.alpha));
  rec.deco_items.push_back(rect);
}

void RealTimeGraphsPanel::add_text(GraphRecord& rec, const lg::AxesText& t) {
  auto* item = new QCPItemText(rec.fig);
  item->setClipToAxisRect(false);
  item->position->setType(QCPItemPosition::ptAxisRectRatio);
  item->position->setAxisRect(rec.ax->rect());
  item->position->setCoords(t.x, 1.0 - t.y);  // axes fractions count from the bottom
  item->setPositionAlignment(t.centred ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignBottom));
  QFont f = plotkit::font_pt(t.size);
  f.setBold(t.bold);
  item->setFont(f);
  item->setColor(plotkit::colour(t.colour));
  item->setTextAlignment(Qt::AlignLeft);
  if (t.boxed) {
    item->setBrush(plotkit::colour("white", t.box_alpha));
    item->setPen(QPen(QColor("red"), 1.0));
    item->setPadding(QMargins(4, 3, 4, 3));
  }
  item->setText(qs(t.text));
  rec.deco_items.push_back(item);
}

void RealTimeGraphsPanel::add_marks(GraphRecord& rec, const lg::Marks& m) {
  plotkit::Marker marker{plotkit::colour(m.face), plotkit::colour(m.edge), px(m.size),
                         px(m.edge_width)};
  QCPGraph* g = rec.ax->add_markers(marker);
  plotkit::set_points(g, m.x, m.y);
  rec.deco_plottables.push_back(g);
}

void RealTimeGraphsPanel::add_series(GraphRecord& rec, const lg::Series& s) {
  const QPen pen = pen_of(s.colour, s.width, "-", s.alpha);
  QCPGraph* g = rec.ax->add_line(pen);
  g->setName(qs(s.label));
  if (!s.marker.empty()) {
    g->setScatterStyle(
        QCPScatterStyle(shape_of(s.marker), pen.color(), pen.color(), px(s.marker_size)));
  }
  plotkit::set_points(g, s.x, s.y);
  rec.deco_plottables.push_back(g);
}

void RealTimeGraphsPanel::set_legend(GraphRecord& rec, const std::vector<lg::LegendEntry>& legend) {
  std::vector<plotkit::LegendHandle> handles;
  for (const auto& e : legend) {
    const QColor c = plotkit::colour(e.colour, e.alpha);
    handles.push_back(e.kind == lg::LegendEntry::Kind::patch
                          ? plotkit::LegendHandle::patch(qs(e.label), c)
                          : plotkit::LegendHandle::line_of(qs(e.label), c));
  }
  rec.ax->set_legend(handles, 7);
}

void RealTimeGraphsPanel::draw_trend(GraphRecord& rec, const lg::TrendPage& page) {
  clear_decorations(rec);
  sync_gun_lines(rec, page);
  if (page.band) add_hspan(rec, *page.band);
  for (const auto& h : page.hlines) add_hline(rec, h);
  if (page.rings) add_marks(rec, *page.rings);
  if (page.warning) add_text(rec, *page.warning);
  if (page.xlim) rec.ax->set_xlim(page.xlim->lo, page.xlim->hi);
  rec.ax->set_ylim(page.ylim.lo, page.ylim.hi);
  rec.ax->set_labels("SP Number", qs(page.y_label), 8);
  set_legend(rec, page.legend);
  rec.title_extra.clear();
  redraw(rec);
}

void RealTimeGraphsPanel::finish_page(GraphRecord& rec, const lg::Range& xlim,
                                      const lg::Range& ylim,
                                      const std::vector<lg::LegendEntry>& legend,
                                      const std::string& title_extra) {
  rec.ax->set_xlim(xlim.lo, xlim.hi);
  rec.ax->set_ylim(ylim.lo, ylim.hi);
  rec.ax->set_labels("SP Number", qs(rec.y_label), 8);
  set_legend(rec, legend);
  rec.title_extra = title_extra;
  redraw(rec);
}

void RealTimeGraphsPanel::draw_volume(GraphRecord& rec, const lg::VolumePage& page) {
  clear_axes(rec);
  if (page.fired) add_series(rec, *page.fired);
  if (page.ideal) add_series(rec, *page.ideal);
  finish_page(rec, page.xlim, page.ylim, page.legend);
}

void RealTimeGraphsPanel::draw_far_field(GraphRecord& rec, const lg::FarFieldPage& page) {
  clear_axes(rec);
  if (page.target_band) add_hspan(rec, *page.target_band);
  if (page.target) add_hline(rec, *page.target);
  if (page.series) add_series(rec, *page.series);
  if (page.failed) add_marks(rec, *page.failed);
  if (page.message) add_text(rec, *page.message);
  finish_page(rec, page.xlim, page.ylim, {});
}

void RealTimeGraphsPanel::draw_fire_spread(GraphRecord& rec, const lg::FireSpreadPage& page) {
  clear_axes(rec);
  if (page.limit) add_hline(rec, *page.limit);
  if (page.series) add_series(rec, *page.series);
  if (page.over) add_marks(rec, *page.over);
  if (page.message) add_text(rec, *page.message);
  finish_page(rec, page.xlim, page.ylim, page.legend);
}

void RealTimeGraphsPanel::draw_pb(GraphRecord& rec, const lg::PbPage& page) {
  clear_axes(rec);
  if (page.band) add_hspan(rec, *page.band);
  for (const auto& h : page.hlines) add_hline(rec, h);
  if (page.joining_line) add_series(rec, *page.joining_line);
  // One mark per verdict colour, so each point keeps its own colour.
  std::map<std::string, lg::Marks> by_colour;
  for (const auto& p : page.points) {
    auto& m = by_colour[p.colour];
    m.face = p.colour;
    m.edge = "black";
    m.size = 6.0;
    m.edge_width = p.edge_width;
    m.x.push_back(p.x);
    m.y.push_back(p.y);
  }
  for (const auto& [c, m] : by_colour) add_marks(rec, m);
  if (page.alert) add_text(rec, *page.alert);
  if (page.warning) add_text(rec, *page.warning);
  if (page.message) add_text(rec, *page.message);
  finish_page(rec, page.xlim, page.ylim, page.legend, page.title_extra);
}

// ---- heat view --------------------------------------------------------------------------

RealTimeGraphsPanel::HeatRecord& RealTimeGraphsPanel::ensure_heat_axes(GraphRecord& rec) {
  if (rec.heat) return *rec.heat;
  auto* fig = new Figure(rec.views, tokens_);
  try {
    HeatRecord heat = lg::make_heat_axes(fig);
    rec.views->addWidget(fig);
    connect_pointer(fig, rec.type, rec.mask_id);
    rec.heat = heat;
  } catch (...) {
    delete fig;
    throw;
  }
  return *rec.heat;
}

void RealTimeGraphsPanel::show_heat_axes(GraphRecord& rec, bool on) {
  if (!rec.heat) return;
  rec.views->setCurrentWidget(on ? static_cast<QWidget*>(rec.heat->fig)
                                 : static_cast<QWidget*>(rec.fig));
}

bool RealTimeGraphsPanel::heat_on_view(std::string_view graph_type, long long mask_id) {
  if (view_mode_ != lg::VIEW_HEAT || !is_heat_metric(graph_type)) return false;
  const GraphRecord* rec = graph(mask_id, graph_type);
  return rec && rec->heat && rec->views->currentWidget() == rec->heat->fig;
}

void RealTimeGraphsPanel::update_heat_view(GraphRecord& rec, long long mask_id,
                                           const ls::SourceView& src) {
  HeatRecord& heat = ensure_heat_axes(rec);
  show_heat_axes(rec, true);
  std::vector<ls::GunView> guns = src.gun_data;
  if (const auto sel = selected_guns(mask_id)) {
    std::erase_if(guns, [&](const ls::GunView& g) { return !sel->contains(g.gun); });
  }
  rec.heat_map = gun_heatmap::live_limit_map(guns, rec.type, src.limits);

  lg::draw_heat(heat, *rec.heat_map);
  redraw(rec);
}

// ---- pointer --------------------------------------------------------------------------

std::string RealTimeGraphsPanel::line_readout(const std::string& graph_type,
                                              const ls::SourceView* src, long long mask_id,
                                              long long sp, double y) const {
  if (graph_type == "depth") return lg::depth_info(src, sp, y);
  if (graph_type == "pressure") return lg::pressure_info(src, sp, y);
  if (graph_type == "timing") return lg::timing_info(src, sp, y, selected_guns(mask_id));
  if (graph_type == "volume") return lg::volume_value(src, sp);
  if (graph_type == "p_b") return lg::pb_value(src, sp);
  return "SP: " + std::to_string(sp);
}

void RealTimeGraphsPanel::on_graph_hover(const plotkit::PlotEvent& ev,
                                         const std::string& graph_type, long long mask_id) {
  if (!ev.inaxes) {
    hover_label->setText(qs(lg::HOVER_IDLE));
    return;
  }
  if (heat_on_view(graph_type, mask_id)) {
    on_heat_hover(ev, graph_type, mask_id);
    return;
  }
  if (!ev.xdata || !ev.ydata || !cache_views_.contains(mask_id)) return;
  const auto sp = static_cast<long long>(std::nearbyint(*ev.xdata));
  const std::string text =
      line_readout(graph_type, &cache_views_.at(mask_id), mask_id, sp, *ev.ydata);
  hover_label->setText(qs("🔹 " + text + " | Source: " + display_name(mask_id)));
}

namespace {

// The cell under the pointer of a page's heat view, or none.
std::optional<lg::HeatCell> cell_under(const RealTimeGraphsPanel::GraphRecord* rec,
                                       const plotkit::PlotEvent& ev) {
  if (!rec || !rec->heat || !rec->heat_map) return std::nullopt;
  return lg::heat_cell_at(*rec->heat, *rec->heat_map, ev);
}

}  // namespace

void RealTimeGraphsPanel::on_heat_hover(const plotkit::PlotEvent& ev, const std::string& graph_type,
                                        long long mask_id) {
  const auto cell = cell_under(graph(mask_id, graph_type), ev);
  if (!cell) return;
  hover_label->setText(
      qs("🔹 " + lg::heat_cell_text(graph_type, cell->gun, cell->sp, cell->value, cell->closeness) +
         " | Source: " + display_name(mask_id)));
}

QString RealTimeGraphsPanel::click_text(const plotkit::PlotEvent& ev, const std::string& graph_type,
                                        long long mask_id) {
  if (!ev.xdata || !ev.ydata) return {};
  if (heat_on_view(graph_type, mask_id)) {
    const auto cell = cell_under(graph(mask_id, graph_type), ev);
    if (!cell || std::isnan(cell->value)) return {};
    return qs("📊 " + display_name(mask_id) + "\n" +
              lg::heat_cell_text(graph_type, cell->gun, cell->sp, cell->value, cell->closeness) +
              "\n💡 Double-click for full shot detail.");
  }
  const auto sp = static_cast<long long>(std::nearbyint(*ev.xdata));
  const ls::SourceView* src = cached_view(mask_id);
  const std::string detail = line_readout(graph_type, src, mask_id, sp, *ev.ydata);
  return qs(lgi::click_tooltip(display_name(mask_id), detail, graph_type,
                               src ? src->limits : SourceSeries::Limits{}));
}

void RealTimeGraphsPanel::double_click(const plotkit::PlotEvent& ev, const std::string& graph_type,
                                       long long mask_id) {
  if (!ev.inaxes || !ev.xdata || !ev.ydata) return;
  double sp = std::nearbyint(*ev.xdata);
  double value = *ev.ydata;
  if (heat_on_view(graph_type, mask_id)) {
    const auto cell = cell_under(graph(mask_id, graph_type), ev);
    if (!cell || std::isnan(cell->value)) return;
    sp = std::nearbyint(cell->sp);
    value = cell->value;
  }
  emit shot_detail_requested(mask_id, qs(graph_type), static_cast<long long>(sp), value);
}

}  // namespace qv
