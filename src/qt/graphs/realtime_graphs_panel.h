// The live graphs panel: one panel per source (mask id), each a stack of
// eight metric pages drawn from the rolling series of the panel's
// HeaderDataCollector, with one Metric switcher and one View switcher
// (Lines / Heat map) shared by every source, Full Range and Points, and the
// filter of guns in service.
//
// Monitoring: the panel takes shots and draws only between start_monitoring
// and stop_monitoring. Redraws are scheduled, never done per shot: an idle
// tick every 5000 ms and a data-driven refresh at most once per
// `_refresh_ms` after the first shot of a burst; `refresh_all` draws only on
// every `_update_throttle`-th call, and not while the window is minimised.
//
// Pages are pluggable: how a metric's page is drawn from a source's
// snapshot is a PageDrawer set per metric key (`set_page_drawer`), and the
// heat view of the depth, pressure and timing pages is another
// (`set_heat_drawer`); simple line drawers are installed at construction.
// The panel never holds the main window: it gets a log callback and the
// project database. Its own log messages carry no pictograph. GUI thread
// only; the collector is shared and guarded by its own mutex, which the
// panel holds only around direct accesses to its name map.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/header_data_collector.h"
#include "core/common/pyjson.h"

class QCheckBox;
class QComboBox;
class QCPColorMap;
class QCPColorScale;
class QCPItemText;
class QFrame;
class QLabel;
class QScrollArea;
class QSpinBox;
class QStackedWidget;
class QTextEdit;
class QTimer;
class QVBoxLayout;

namespace qv {

class ProjectDatabase;

namespace plotkit {
class Axes;
class Figure;
}  // namespace plotkit

inline constexpr std::string_view VIEW_LINES = "lines";
inline constexpr std::string_view VIEW_HEAT = "heat";
inline constexpr std::array<std::string_view, 3> HEATMAP_METRICS = {"depth", "pressure", "timing"};
extern const char* const HEAT_VIEW_TIP;
extern const char* const HEAT_VIEW_OFF_TIP;

// The heat view of a page, made the first time the page is drawn as a heat map.
struct HeatAxes {
  plotkit::Axes* ax = nullptr;
  QCPColorScale* cax = nullptr;  // the colour bar
  QCPColorMap* image = nullptr;
  QCPItemText* message = nullptr;
};

// One metric page of one source panel. The summary page is its text box
// only (`summary`); every other page has a figure and its line axes.
struct PageRecord {
  plotkit::Figure* fig = nullptr;
  plotkit::Axes* ax = nullptr;
  QString base_title;
  QString title_extra;  // the P/B page's running average; empty elsewhere
  std::optional<HeatAxes> heat;
  QTextEdit* summary = nullptr;
  bool is_map() const { return fig != nullptr; }
};

class RealTimeGraphsPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::array<std::string_view, 8> _METRIC_PAGES = {
      "depth", "pressure", "timing", "volume", "p_b_ratio", "summary", "far_field", "fire_spread"};
  static constexpr int IDLE_TICK_MS = 5000;
  static constexpr int DEFAULT_REFRESH_MS = 2000;

  // Draws one page of one source from that source's snapshot.
  using PageDrawer = std::function<void(RealTimeGraphsPanel& panel, long long mask_id,
                                        PageRecord& page, const CollectorSourceSnapshot& source)>;

  explicit RealTimeGraphsPanel(QWidget* parent = nullptr);
  ~RealTimeGraphsPanel() override;

  // ---- pages ----
  void set_page_drawer(std::string_view metric, PageDrawer drawer);
  // The heat view; a drawer that throws is logged once per monitoring run
  // and that page is drawn as lines.
  void set_heat_drawer(PageDrawer drawer);

  // ---- construction, switchers, views ----
  void set_active_guns(const std::optional<std::set<long long>>& guns);
  static std::pair<std::vector<std::optional<double>>, std::vector<double>> _clean_xy(
      const std::vector<std::optional<double>>& gun_sp_numbers,
      const std::vector<std::optional<double>>& values,
      const std::vector<std::optional<double>>& fallback_sp_numbers = {});
  static std::pair<std::vector<std::optional<double>>, std::vector<double>> _clean_xy(
      const std::vector<double>& gun_sp_numbers, const std::vector<std::optional<double>>& values,
      const std::vector<double>& fallback_sp_numbers = {});
  static std::string _metric_for_index(int index);
  std::string _visible_metric(long long mask_id) const;
  void _on_metric_switcher_changed(int index);
  void _on_view_switcher_changed(int index);
  void _sync_view_switcher();
  void _on_full_range_toggled(bool checked);
  void _on_data_refresh();
  void set_log_callback(std::function<void(const QString&)> callback);
  void append_log(const QString& msg);

  // ---- source names and headers ----
  QString _get_source_display_name(long long mask_id) const;
  void set_mask_to_source_mapping(const std::map<long long, std::string>& mask_to_source);
  void set_source_names(const std::map<long long, std::string>& names);
  // The panel's names: its own map, or the collector's while they are shared.
  std::map<long long, std::string> source_names() const;
  bool source_names_shared() const { return names_shared_; }
  void _update_source_header(long long source_id);
  void _update_all_source_headers();
  void _update_tab_names();
  void _update_graph_titles(long long source_id, const QString& display_name);

  // ---- monitoring and refresh scheduling ----
  void start_monitoring();
  void stop_monitoring();
  void add_file(const std::string& filepath, const Json& headers);
  void notify_new_data();
  // Whole seconds (a number, or a text holding a whole number), at least 1;
  // anything else gives the default 2000 ms.
  void set_refresh_interval(const Json& seconds);
  void force_update();
  void manual_refresh();
  void process_pending_data();
  void set_project_db(std::shared_ptr<ProjectDatabase> db);
  // A collector rebuilt by the window takes the old one's place; its names
  // become the panel's (shared).
  void set_collector(std::shared_ptr<HeaderDataCollector> collector);

  // ---- drawing and the source panels ----
  void refresh_all();
  void show_stopped_message();
  void clear_all();
  void _create_source_panel(long long mask_id);
  void _ensure_source_panels(const std::vector<long long>& mask_ids);
  void _clear_source_panels();
  void _redraw_graph(PageRecord& page);
  void _show_heat_axes(PageRecord& page, bool on);

  // ---- fields ----
  std::shared_ptr<HeaderDataCollector> collector;
  std::vector<std::pair<std::string, Json>> pending_data;
  bool is_monitoring = false;
  std::function<void(const QString&)> log_callback;
  long long _update_counter = 0;
  int _update_throttle = 2;
  bool full_range_mode = false;
  std::optional<double> tb_sync_limit;
  std::optional<double> fire_spread_limit;
  QComboBox* metric_switcher = nullptr;
  std::vector<std::string> _metric_keys;
  int _current_metric_index = 0;
  std::string _view_mode{VIEW_LINES};
  bool _heat_view_error_logged = false;
  QComboBox* view_switcher = nullptr;
  QScrollArea* sources_scroll = nullptr;
  QWidget* sources_container = nullptr;
  QVBoxLayout* sources_flow = nullptr;
  std::map<long long, std::map<std::string, PageRecord>> source_graphs;
  std::map<long long, QFrame*> _source_panels;
  std::map<long long, QStackedWidget*> _source_stacks;
  std::map<long long, QPointer<QLabel>> _source_headers;
  std::vector<std::pair<long long, QFrame*>> _detached_panels;  // owned
  QTimer* timer = nullptr;
  int _refresh_ms = DEFAULT_REFRESH_MS;
  QTimer* _data_refresh_timer = nullptr;
  QLabel* graphs_status_label = nullptr;
  QCheckBox* full_range_cb = nullptr;
  QSpinBox* spin_npts = nullptr;
  QLabel* _hover_status_label = nullptr;
  std::map<long long, CollectorSourceSnapshot> source_data_cache;
  std::shared_ptr<ProjectDatabase> project_db;
  std::map<long long, std::set<long long>> gun_selection;
  std::map<long long, QLabel*> _gun_selection_labels;
  std::optional<std::set<long long>> active_guns;
  std::map<long long, QWidget*> _heatmap_windows;

 private:
  void draw_page(long long mask_id, PageRecord& page, const std::string& metric,
                 const CollectorSourceSnapshot& source);
  void set_status(bool active);
  void release_detached(long long mask_id);

  std::map<long long, std::string> own_names_;
  bool names_shared_ = false;  // the panel's names are the collector's map
  std::map<std::string, PageDrawer, std::less<>> drawers_;
  PageDrawer heat_drawer_;
};

// The drawers the panel starts with: each gun's series against shot point
// for depth, pressure and timing; volume fired and ideal; P/B; far-field
// level; firing spread; and a plain summary text.
void install_default_page_drawers(RealTimeGraphsPanel& panel);

}  // namespace qv
