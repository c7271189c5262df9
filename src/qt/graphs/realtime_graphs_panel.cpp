#include "qt/graphs/realtime_graphs_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>

#include "core/app/themes.h"
#include "qt/app/theme.h"
#include "qt/common/guarded.h"
#include "qt/common/plotkit.h"

namespace qv {

const char* const HEAT_VIEW_TIP =
    "Lines: one trace per gun against shot point.\n"
    "Heat map: one row per gun, one column per shot point, coloured as in the End of Line report "
    "- blue-grey inside the limits (deeper nearer the limit), red only outside them, grey where "
    "a gun has no reading.";
const char* const HEAT_VIEW_OFF_TIP =
    "Depth, Pressure and Timing can be shown as a heat map. This metric has no per-gun limits to "
    "colour by.";

namespace {

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
QString styled(std::string_view rule) { return QString::fromStdString(themes::tstyle(rule)); }

struct MetricEntry {
  std::string_view key;
  const char* switcher;
  const char* base_title;
};
constexpr std::array<MetricEntry, 8> METRICS = {{
    {"depth", "📏 Depth", "Gun Depths vs SP"},
    {"pressure", "📊 Pressure", "Gun Pressures vs SP"},
    {"timing", "⏱ Timing", "Gun Firing Times vs SP"},
    {"volume", "📐 Volume", "Volume Fired vs Ideal"},
    {"p_b_ratio", "📈 P/B", "Peak-to-Bubble Ratio"},
    {"summary", "📋 Summary", ""},
    {"far_field", "🔊 Far field", "Far-Field Peak-to-Peak"},
    {"fire_spread", "↔ Firing spread", "Gun Firing Spread"},
}};

bool is_heat_metric(std::string_view metric) {
  return std::find(HEATMAP_METRICS.begin(), HEATMAP_METRICS.end(), metric) != HEATMAP_METRICS.end();
}

const char* const STOPPED_TEXT = "[STOPPED] Monitoring Stopped";

}  // namespace

// ---- construction ---------------------------------------------------------------------

RealTimeGraphsPanel::RealTimeGraphsPanel(QWidget* parent) : QWidget(parent) {
  collector = std::make_shared<HeaderDataCollector>();

  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(2, 2, 2, 2);
  main->setSpacing(2);

  auto* switchers = new QHBoxLayout;
  switchers->addWidget(new QLabel(QStringLiteral("Metric:"), this));
  metric_switcher = new QComboBox(this);
  for (const auto& m : METRICS) {
    metric_switcher->addItem(QString::fromUtf8(m.switcher));
    _metric_keys.emplace_back(m.key);
  }
  _current_metric_index = 0;
  connect(metric_switcher, &QComboBox::currentIndexChanged, this,
          guard([this](int index) { _on_metric_switcher_changed(index); }));
  switchers->addWidget(metric_switcher);
  switchers->addWidget(new QLabel(QStringLiteral("View:"), this));
  view_switcher = new QComboBox(this);
  view_switcher->addItem(QStringLiteral("Lines"), q(VIEW_LINES));
  view_switcher->addItem(QStringLiteral("Heat map"), q(VIEW_HEAT));
  view_switcher->setToolTip(QString::fromUtf8(HEAT_VIEW_TIP));
  _view_mode = std::string(VIEW_LINES);
  _heat_view_error_logged = false;
  connect(view_switcher, &QComboBox::currentIndexChanged, this,
          guard([this](int index) { _on_view_switcher_changed(index); }));
  switchers->addWidget(view_switcher);
  switchers->addStretch();
  main->addLayout(switchers);

  sources_scroll = new QScrollArea(this);
  sources_scroll->setWidgetResizable(true);
  sources_container = new QWidget;
  sources_flow = new QVBoxLayout(sources_container);
  sources_flow->setContentsMargins(0, 0, 0, 0);
  sources_flow->setSpacing(6);
  sources_flow->addStretch();
  sources_scroll->setWidget(sources_container);
  main->addWidget(sources_scroll, 1);

  timer = new QTimer(this);
  timer->setInterval(IDLE_TICK_MS);
  connect(timer, &QTimer::timeout, this, guard([this](auto&&...) { refresh_all(); }));
  _refresh_ms = DEFAULT_REFRESH_MS;
  _data_refresh_timer = new QTimer(this);
  _data_refresh_timer->setSingleShot(true);
  // A coarse timer may fire 5 % early; the first shot of a burst waits the
  // whole interval.
  _data_refresh_timer->setTimerType(Qt::PreciseTimer);
  connect(_data_refresh_timer, &QTimer::timeout, this,
          guard([this](auto&&...) { _on_data_refresh(); }));

  auto* controls = new QHBoxLayout;
  graphs_status_label = new QLabel(QStringLiteral("● Stopped"), this);
  graphs_status_label->setStyleSheet(styled("color: {err}; font-weight: bold; padding: 4px;"));
  controls->addWidget(graphs_status_label);
  full_range_cb = new QCheckBox(QStringLiteral("Full Range"), this);
  full_range_cb->setToolTip(QStringLiteral("Show ALL available shots (ignores Points setting)"));
  full_range_cb->setEnabled(false);
  connect(full_range_cb, &QCheckBox::toggled, this,
          guard([this](bool checked) { _on_full_range_toggled(checked); }));
  full_range_cb->setStyleSheet(QStringLiteral("QCheckBox { font-weight: bold; }"));
  controls->addWidget(full_range_cb);
  spin_npts = new QSpinBox(this);
  spin_npts->setRange(10, 500);
  spin_npts->setValue(50);
  spin_npts->setPrefix(QStringLiteral("Points: "));
  spin_npts->setEnabled(false);
  spin_npts->setToolTip(
      QStringLiteral("Number of recent shots to display (ignored when Full Range is checked)"));
  controls->addWidget(spin_npts);
  controls->addStretch();
  main->addLayout(controls);

  _hover_status_label =
      new QLabel(QStringLiteral("Hover over graph for SP and value information"), this);
  _hover_status_label->setAlignment(Qt::AlignCenter);
  _hover_status_label->setStyleSheet(
      styled("background-color: {log_bg}; color: {log_fg}; padding: 2px; font-size: 10px;"));
  _hover_status_label->setMaximumHeight(25);
  main->addWidget(_hover_status_label);

  install_default_page_drawers(*this);
}

RealTimeGraphsPanel::~RealTimeGraphsPanel() {
  for (auto& [id, panel] : _detached_panels) delete panel;
}

void RealTimeGraphsPanel::set_page_drawer(std::string_view metric, PageDrawer drawer) {
  drawers_[std::string(metric)] = std::move(drawer);
}

void RealTimeGraphsPanel::set_heat_drawer(PageDrawer drawer) { heat_drawer_ = std::move(drawer); }

void RealTimeGraphsPanel::set_log_callback(std::function<void(const QString&)> callback) {
  log_callback = std::move(callback);
}

void RealTimeGraphsPanel::append_log(const QString& msg) {
  if (log_callback) log_callback(msg);
}

// ---- switchers and views --------------------------------------------------------------

std::string RealTimeGraphsPanel::_metric_for_index(int index) {
  if (index >= 0 && index < static_cast<int>(_METRIC_PAGES.size()))
    return std::string(_METRIC_PAGES[static_cast<std::size_t>(index)]);
  return "depth";
}

std::string RealTimeGraphsPanel::_visible_metric(long long mask_id) const {
  auto it = _source_stacks.find(mask_id);
  if (it != _source_stacks.end()) return _metric_for_index(it->second->currentIndex());
  return _metric_for_index(_current_metric_index);
}

void RealTimeGraphsPanel::_on_metric_switcher_changed(int index) {
  if (index < 0) return;
  _current_metric_index = index;
  _sync_view_switcher();
  for (auto& [id, stack] : _source_stacks) stack->setCurrentIndex(index);
  _update_all_source_headers();
  if (!is_monitoring) return;
  if (_view_mode == VIEW_HEAT) {
    _on_data_refresh();
  } else {
    refresh_all();
  }
}

void RealTimeGraphsPanel::_sync_view_switcher() {
  const bool live = is_heat_metric(_metric_for_index(_current_metric_index));
  view_switcher->setEnabled(live);
  view_switcher->setToolTip(QString::fromUtf8(live ? HEAT_VIEW_TIP : HEAT_VIEW_OFF_TIP));
}

void RealTimeGraphsPanel::_on_view_switcher_changed(int index) {
  const QString data = index >= 0 ? view_switcher->itemData(index).toString() : QString();
  _view_mode = data.isEmpty() ? std::string(VIEW_LINES) : data.toStdString();
  if (_view_mode == VIEW_LINES) {
    for (auto& [id, pages] : source_graphs) {
      for (auto metric : HEATMAP_METRICS) {
        auto it = pages.find(std::string(metric));
        if (it == pages.end() || !it->second.is_map() || !it->second.heat) continue;
        _show_heat_axes(it->second, false);
        _redraw_graph(it->second);
      }
    }
  }
  if (is_monitoring) _on_data_refresh();
}

void RealTimeGraphsPanel::_on_full_range_toggled(bool checked) {
  full_range_mode = checked;
  _update_all_source_headers();
  if (checked) {
    spin_npts->setEnabled(false);
    spin_npts->setStyleSheet(styled("color: {muted};"));
    full_range_cb->setText(QStringLiteral("[FULL] Range"));
    append_log(QStringLiteral("Full Range mode enabled - showing ALL shots"));
  } else {
    spin_npts->setEnabled(true);
    spin_npts->setStyleSheet(styled("color: {text};"));
    full_range_cb->setText(QStringLiteral("Full Range"));
    append_log(
        QStringLiteral("Full Range mode disabled - showing last %1 shots").arg(spin_npts->value()));
  }
}

void RealTimeGraphsPanel::set_active_guns(const std::optional<std::set<long long>>& guns) {
  if (guns == active_guns) return;
  active_guns = guns;
  if (is_monitoring) refresh_all();
}

void RealTimeGraphsPanel::_on_data_refresh() {
  const int saved = _update_throttle;
  _update_throttle = 1;
  struct Restore {
    RealTimeGraphsPanel* panel;
    int saved;
    ~Restore() { panel->_update_throttle = saved; }
  } restore{this, saved};
  refresh_all();
}

std::pair<std::vector<std::optional<double>>, std::vector<double>> RealTimeGraphsPanel::_clean_xy(
    const std::vector<std::optional<double>>& gun_sp_numbers,
    const std::vector<std::optional<double>>& values,
    const std::vector<std::optional<double>>& fallback_sp_numbers) {
  std::pair<std::vector<std::optional<double>>, std::vector<double>> out;
  if (values.empty()) return out;
  std::vector<std::optional<double>> ref;
  std::size_t first_value = 0;
  if (!gun_sp_numbers.empty() && gun_sp_numbers.size() == values.size()) {
    ref = gun_sp_numbers;
  } else if (!fallback_sp_numbers.empty()) {
    // Tail alignment: the newest shots line up.
    const std::size_t m = std::min(fallback_sp_numbers.size(), values.size());
    ref.assign(fallback_sp_numbers.end() - static_cast<std::ptrdiff_t>(m),
               fallback_sp_numbers.end());
    first_value = values.size() - m;
  } else {
    for (std::size_t i = 0; i < values.size(); ++i) ref.emplace_back(static_cast<double>(i));
  }
  for (std::size_t i = 0; i < ref.size(); ++i) {
    const auto& v = values[first_value + i];
    if (!v) continue;
    out.first.push_back(ref[i]);
    out.second.push_back(*v);
  }
  return out;
}

std::pair<std::vector<std::optional<double>>, std::vector<double>> RealTimeGraphsPanel::_clean_xy(
    const std::vector<double>& gun_sp_numbers, const std::vector<std::optional<double>>& values,
    const std::vector<double>& fallback_sp_numbers) {
  return _clean_xy(
      std::vector<std::optional<double>>(gun_sp_numbers.begin(), gun_sp_numbers.end()), values,
      std::vector<std::optional<double>>(fallback_sp_numbers.begin(), fallback_sp_numbers.end()));
}

// ---- names and headers ----------------------------------------------------------------

std::map<long long, std::string> RealTimeGraphsPanel::source_names() const {
  if (names_shared_) return collector->source_names_copy();
  return own_names_;
}

QString RealTimeGraphsPanel::_get_source_display_name(long long mask_id) const {
  if (!names_shared_) {
    if (auto it = own_names_.find(mask_id); it != own_names_.end())
      return QString::fromStdString(it->second);
  }
  {
    std::lock_guard lock(collector->mutex);
    if (auto it = collector->source_names.find(mask_id); it != collector->source_names.end())
      return QString::fromStdString(it->second);
  }
  return QString::fromStdString(HeaderDataCollector::default_source_name(mask_id));
}

void RealTimeGraphsPanel::set_mask_to_source_mapping(
    const std::map<long long, std::string>& mask_to_source) {
  collector->set_mask_to_source_mapping(mask_to_source);
  own_names_ = mask_to_source;
  names_shared_ = false;
  {
    std::lock_guard lock(collector->mutex);
    collector->source_names = mask_to_source;
  }
  _update_tab_names();
}

void RealTimeGraphsPanel::set_source_names(const std::map<long long, std::string>& names) {
  own_names_ = names;
  names_shared_ = false;
}

void RealTimeGraphsPanel::_update_tab_names() {
  const auto names = source_names();
  const std::vector<std::pair<long long, QPointer<QLabel>>> headers(_source_headers.begin(),
                                                                    _source_headers.end());
  for (const auto& [id, label] : headers) {
    auto name = names.find(id);
    if (name == names.end()) continue;
    if (!label) {
      _source_headers.erase(id);  // its panel is gone
      continue;
    }
    label->setText(QString::fromStdString(name->second));
    if (source_graphs.count(id)) _update_graph_titles(id, QString::fromStdString(name->second));
  }
}

void RealTimeGraphsPanel::_update_graph_titles(long long source_id, const QString&) {
  _update_source_header(source_id);
}

void RealTimeGraphsPanel::_update_source_header(long long source_id) {
  auto header = _source_headers.find(source_id);
  if (header == _source_headers.end() || !header->second) return;
  const QString name = _get_source_display_name(source_id);
  const QString suffix = full_range_mode ? QStringLiteral(" [ALL]") : QString();
  QString text = name + suffix;
  const int index = _current_metric_index;
  if (index >= 0 && index < static_cast<int>(_metric_keys.size())) {
    const std::string& metric = _metric_keys[static_cast<std::size_t>(index)];
    if (metric == "summary") {
      text = name + QStringLiteral(" — Summary") + suffix;
    } else if (auto pages = source_graphs.find(source_id); pages != source_graphs.end()) {
      auto page = pages->second.find(metric);
      if (page != pages->second.end() && page->second.is_map())
        text = name + QStringLiteral(" — ") + page->second.base_title + page->second.title_extra +
               suffix;
    }
  }
  header->second->setText(text);
}

void RealTimeGraphsPanel::_update_all_source_headers() {
  std::vector<long long> ids;
  for (const auto& [id, label] : _source_headers) ids.push_back(id);
  for (long long id : ids) _update_source_header(id);
}

// ---- monitoring and refresh scheduling --------------------------------------------------

void RealTimeGraphsPanel::set_status(bool active) {
  graphs_status_label->setText(active ? QStringLiteral("● Active") : QStringLiteral("● Stopped"));
  graphs_status_label->setStyleSheet(
      active ? styled("color: {ok}; font-weight: bold; padding: 4px;")
             : styled("color: {err}; font-weight: bold; padding: 4px;"));
}

void RealTimeGraphsPanel::set_refresh_interval(const Json& seconds) {
  const auto n = pyjson::py_int(seconds);
  if (!n) {
    _refresh_ms = DEFAULT_REFRESH_MS;
    return;
  }
  const long long s = std::clamp<long long>(*n, 1, INT_MAX / 1000);
  _refresh_ms = static_cast<int>(s * 1000);
}

void RealTimeGraphsPanel::add_file(const std::string& filepath, const Json& headers) {
  if (!is_monitoring) return;
  if (!headers.is_object() || headers.empty() || headers.contains("error")) return;
  collector->add_file(filepath, headers);
  std::lock_guard lock(collector->mutex);
  if (!collector->source_names.empty()) names_shared_ = true;
}

void RealTimeGraphsPanel::notify_new_data() {
  if (!is_monitoring) return;
  if (!_data_refresh_timer->isActive()) _data_refresh_timer->start(_refresh_ms);
}

void RealTimeGraphsPanel::start_monitoring() {
  _heat_view_error_logged = false;
  bool names_known = false;
  {
    std::lock_guard lock(collector->mutex);
    names_known = !collector->source_names.empty();
  }
  if (!names_known) {
    collector->clear();
    pending_data.clear();
  }
  is_monitoring = true;
  full_range_cb->setEnabled(true);
  spin_npts->setEnabled(!full_range_mode);
  set_status(true);
  timer->start();
  force_update();
  append_log(QStringLiteral("Graph monitoring started"));
}

void RealTimeGraphsPanel::stop_monitoring() {
  is_monitoring = false;
  timer->stop();
  _data_refresh_timer->stop();
  collector->clear();
  pending_data.clear();
  _clear_source_panels();
  full_range_cb->setEnabled(false);
  spin_npts->setEnabled(false);
  set_status(false);
  append_log(QStringLiteral("Graph monitoring stopped"));
  show_stopped_message();
}

void RealTimeGraphsPanel::force_update() {
  if (!is_monitoring) return;
  refresh_all();
  append_log(QStringLiteral("Graphs force updated"));
}

void RealTimeGraphsPanel::manual_refresh() {
  if (!is_monitoring) {
    append_log(QStringLiteral("Cannot refresh - monitoring is stopped"));
    return;
  }
  refresh_all();
  append_log(QStringLiteral("Manual refresh triggered"));
}

void RealTimeGraphsPanel::process_pending_data() {
  if (pending_data.empty()) return;
  for (const auto& [path, headers] : pending_data) {
    if (!headers.is_object() || headers.empty() || headers.contains("error")) continue;
    collector->add_file(path, headers);
    std::lock_guard lock(collector->mutex);
    if (!collector->source_names.empty()) names_shared_ = true;
  }
  const std::size_t count = pending_data.size();
  pending_data.clear();
  refresh_all();
  append_log(QStringLiteral("Processed %1 pending data items").arg(count));
}

void RealTimeGraphsPanel::set_project_db(std::shared_ptr<ProjectDatabase> db) {
  project_db = std::move(db);
}

void RealTimeGraphsPanel::set_collector(std::shared_ptr<HeaderDataCollector> c) {
  if (!c) return;
  collector = std::move(c);
  names_shared_ = true;
}

// ---- drawing --------------------------------------------------------------------------

void RealTimeGraphsPanel::refresh_all() {
  if (!is_monitoring) return;
  ++_update_counter;
  if (_update_throttle <= 0 || _update_counter % _update_throttle != 0) return;
  if (window()->isMinimized()) return;

  std::size_t n = static_cast<std::size_t>(spin_npts->value());
  if (full_range_mode) {
    std::lock_guard lock(collector->mutex);
    n = collector->sp_numbers.empty() ? 200 : collector->sp_numbers.size();
  }
  const CollectorSnapshot snap = collector->get_data(n);
  if (!names_shared_) {
    auto names = collector->source_names_copy();
    if (!names.empty()) own_names_ = std::move(names);
  }
  source_data_cache.clear();
  std::vector<long long> ids;
  for (const auto& [id, src] : snap.by_source) {
    CollectorSourceSnapshot filtered = src;
    if (active_guns) {
      std::erase_if(filtered.gun_data,
                    [this](const auto& gun) { return active_guns->count(gun.first) == 0; });
    }
    source_data_cache.emplace(id, std::move(filtered));
    ids.push_back(id);
  }
  _ensure_source_panels(ids);
  for (long long id : ids) {
    auto pages = source_graphs.find(id);
    if (pages == source_graphs.end()) continue;
    const std::string metric = _visible_metric(id);
    auto page = pages->second.find(metric);
    if (page == pages->second.end()) continue;
    draw_page(id, page->second, metric, source_data_cache.at(id));
  }
}

void RealTimeGraphsPanel::draw_page(long long mask_id, PageRecord& page, const std::string& metric,
                                    const CollectorSourceSnapshot& source) {
  if (_view_mode == VIEW_HEAT && is_heat_metric(metric) && heat_drawer_ && page.is_map()) {
    try {
      heat_drawer_(*this, mask_id, page, source);
      return;
    } catch (const std::exception& e) {
      if (!_heat_view_error_logged) {
        _heat_view_error_logged = true;
        append_log(QStringLiteral("Heat view failed, showing lines: ") +
                   QString::fromUtf8(e.what()));
      }
    }
  }
  if (page.is_map() && page.heat) _show_heat_axes(page, false);
  auto drawer = drawers_.find(metric);
  if (drawer != drawers_.end() && drawer->second) drawer->second(*this, mask_id, page, source);
}

void RealTimeGraphsPanel::_redraw_graph(PageRecord& page) {
  if (page.fig) page.fig->request_replot();
}

void RealTimeGraphsPanel::_show_heat_axes(PageRecord& page, bool on) {
  if (!page.heat) return;
  if (page.heat->ax) page.heat->ax->set_visible(on);
  if (page.heat->cax) page.heat->cax->setVisible(on);
  if (page.ax) page.ax->set_visible(!on);
}

void RealTimeGraphsPanel::show_stopped_message() {
  for (auto& [id, pages] : source_graphs) {
    if (auto s = pages.find("summary"); s != pages.end() && s->second.summary)
      s->second.summary->setPlainText(QString::fromUtf8(STOPPED_TEXT));
    for (std::string_view metric : {"depth", "pressure", "timing", "volume", "p_b_ratio"}) {
      auto it = pages.find(std::string(metric));
      if (it == pages.end() || !it->second.is_map()) continue;
      PageRecord& page = it->second;
      _show_heat_axes(page, false);
      const QString ylabel = page.ax->y_axis()->label();
      page.ax->clear();
      page.ax->add_text(QString::fromUtf8(STOPPED_TEXT), 0.5, 0.5, 14.0, QColor(Qt::gray), true);
      page.ax->set_labels(QStringLiteral("SP Number"), ylabel, 8.0);
      _redraw_graph(page);
    }
  }
}

void RealTimeGraphsPanel::clear_all() {
  const auto names = source_names();
  collector->clear();
  {
    std::lock_guard lock(collector->mutex);
    collector->source_names = names;
    collector->mask_to_source_display = names;
  }
  names_shared_ = true;
  pending_data.clear();
  for (auto& [id, panel] : _source_panels) {
    sources_flow->removeWidget(panel);
    delete panel;
  }
  _source_panels.clear();
  _source_stacks.clear();
  _source_headers.clear();
  _gun_selection_labels.clear();
  source_graphs.clear();
  for (auto& [id, panel] : _detached_panels) delete panel;
  _detached_panels.clear();
  for (const auto& [id, name] : names) _create_source_panel(id);
  set_status(is_monitoring);
}

void RealTimeGraphsPanel::release_detached(long long mask_id) {
  // A source met again gets a new panel: the old, detached one is no longer
  // drawn into, so it goes now rather than piling up over Start/Stop cycles.
  for (auto it = _detached_panels.begin(); it != _detached_panels.end();) {
    if (it->first == mask_id) {
      delete it->second;
      it = _detached_panels.erase(it);
    } else {
      ++it;
    }
  }
}

void RealTimeGraphsPanel::_create_source_panel(long long mask_id) {
  source_graphs.erase(mask_id);
  release_detached(mask_id);
  auto* panel = new QFrame(sources_container);
  panel->setObjectName(QStringLiteral("graphSourcePanel"));
  panel->setFrameShape(QFrame::StyledPanel);
  panel->setMinimumHeight(260);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(2);
  auto* header = new QLabel(panel);
  header->setStyleSheet(QStringLiteral("font-weight: bold;"));
  layout->addWidget(header);
  auto* selection = new QLabel(QStringLiteral("Showing: All Guns"), panel);
  layout->addWidget(selection);
  auto* stack = new QStackedWidget(panel);
  auto& pages = source_graphs[mask_id];
  for (const auto& m : METRICS) {
    PageRecord record;
    if (m.key == "summary") {
      record.summary = new QTextEdit(stack);
      record.summary->setReadOnly(true);
      stack->addWidget(record.summary);
    } else {
      auto* fig = new FigureCanvas(stack);
      record.fig = fig;
      record.ax = fig->add_axes();
      record.ax->set_grid(true, true, 0.3);
      record.ax->set_tick_font(7.0);
      record.base_title = QString::fromUtf8(m.base_title);
      stack->addWidget(fig);
    }
    pages.emplace(std::string(m.key), record);
  }
  stack->setCurrentIndex(_current_metric_index);
  layout->addWidget(stack, 1);
  // Panels stand above the layout's closing stretch, in the order met.
  sources_flow->insertWidget(sources_flow->count() - 1, panel);
  _source_panels[mask_id] = panel;
  _source_stacks[mask_id] = stack;
  _source_headers[mask_id] = header;
  _gun_selection_labels[mask_id] = selection;
  _update_source_header(mask_id);
}

void RealTimeGraphsPanel::_ensure_source_panels(const std::vector<long long>& mask_ids) {
  for (long long id : mask_ids)
    if (!_source_panels.count(id)) _create_source_panel(id);
}

void RealTimeGraphsPanel::_clear_source_panels() {
  for (auto& [id, panel] : _source_panels) {
    sources_flow->removeWidget(panel);
    panel->hide();
    panel->setParent(nullptr);
    _detached_panels.emplace_back(id, panel);
  }
  _source_panels.clear();
  _source_stacks.clear();
  _source_headers.clear();
}

}  // namespace qv
