// The live graphs panel: one source panel per source (nav mask), each with
// eight metric pages (gun depth, gun pressure, firing-time error, volume,
// P/B ratio, a Summary text, far-field peak-to-peak, firing spread). A
// refresh takes one snapshot of the live store, narrows it to the active
// guns, keeps it for the read-outs and redraws only the page on view of each
// source panel; the Depth, Pressure and Timing pages can show a gun × shot
// point heat view coloured by closeness to the limit instead of lines.
//
// Every rule of what a page shows is worked out by the core (live_graph_pages,
// live_graph_texts, live_heat_view); this widget only turns those page
// descriptions into plot artists, keeps one line per gun across refreshes,
// routes the pointer to the read-outs and runs the refresh cycle. Pages never
// repaint at once: they ask for a coalesced replot. GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/gun_heatmap.h"
#include "core/app/live_graph_pages.h"
#include "core/app/live_series.h"
#include "core/app/theme_tokens.h"
#include "qt/common/plotkit.h"
#include "qt/graphs/heat_axes.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace qv {

class GunLineBatch;

namespace live_graphs {

// The eight pages of a source panel, in page order.
inline constexpr std::array<std::string_view, 8> METRIC_PAGES = {
    "depth", "pressure", "timing", "volume", "p_b_ratio", "summary", "far_field", "fire_spread"};
// The graph pages that show the waiting and stopped messages, in order.
inline constexpr std::array<std::string_view, 5> MESSAGE_METRICS = {"depth", "pressure", "timing",
                                                                    "volume", "p_b_ratio"};
inline constexpr std::array<std::string_view, 3> HEATMAP_METRICS = {"depth", "pressure", "timing"};
// Height a metric figure never goes below: room for the axes (about 120 px),
// the tick labels and "SP Number", and a legend of four guns.
inline constexpr int MIN_PLOT_HEIGHT = 160;
inline constexpr std::string_view VIEW_LINES = "lines";
inline constexpr std::string_view VIEW_HEAT = "heat";
inline constexpr std::string_view HEAT_VIEW_TIP =
    "Lines: one trace per gun against shot point.\n"
    "Heat map: one row per gun, one column per shot point, coloured as in the End of Line "
    "report - blue-grey inside the limits (deeper nearer the limit), red only outside them, "
    "grey where a gun has no reading.";
inline constexpr std::string_view HEAT_VIEW_OFF_TIP =
    "Depth, Pressure and Timing can be shown as a heat map. This metric has no per-gun limits "
    "to colour by.";
inline constexpr std::string_view HOVER_IDLE = "Hover over graph for SP and value information";
inline constexpr std::string_view WAITING = "Waiting for data...";
inline constexpr std::string_view STOPPED = "[STOPPED] Monitoring Stopped";

// The metric at a page index; "depth" outside 0..7.
std::string_view metric_for_index(int index);

// What the panel needs of the live store, which is written on other threads
// and guards itself: a consistent private snapshot, and the clear of the
// "clear all" operation that keeps the names of the known sources.
class LiveStore {
 public:
  virtual ~LiveStore() = default;
  // The last n shots (0: every shot held).
  virtual live_series::Snapshot get_data(std::size_t n) = 0;
  // Empties every series and forgets the sources, then gives the store
  // `names` back as its display names.
  virtual void clear_keeping_names(const std::map<long long, std::string>& names) = 0;
  // Empties every series and name (the stop of monitoring).
  virtual void clear() = 0;
  // Whether the store names any source.
  virtual bool has_source_names() const = 0;
  // Makes `names` the store's display mapping and its whole name map.
  virtual void set_mask_to_source_mapping(const std::map<long long, std::string>& names) = 0;
};

}  // namespace live_graphs

class RealTimeGraphsPanel : public QWidget {
  Q_OBJECT
 public:
  // The heat view of a Depth, Pressure or Timing page: a second figure laid
  // over the line figure, made on the page's first heat drawing.
  using HeatRecord = live_graphs::HeatAxes;

  // One graph page of one source panel.
  struct GraphRecord {
    long long mask_id = 0;
    std::string type;  // the page's graph type ("p_b" for the P/B page)
    std::string metric;
    std::string y_label;
    std::string base_title;
    std::string title_extra;
    QStackedWidget* views = nullptr;  // 0: the line figure, 1: the heat figure
    plotkit::Figure* fig = nullptr;
    plotkit::Axes* ax = nullptr;
    std::map<long long, QCPGraph*> lines;  // one per gun, kept across refreshes
    GunLineBatch* line_batch = nullptr;    // draws the gun lines (owned by the figure)
    std::vector<QCPAbstractPlottable*> deco_plottables;
    std::vector<QCPAbstractItem*> deco_items;
    std::optional<HeatRecord> heat;
    std::optional<gun_heatmap::LiveLimitMap> heat_map;
  };

  struct SourcePages {
    std::map<std::string, std::unique_ptr<GraphRecord>, std::less<>> graphs;
    QPlainTextEdit* summary = nullptr;
  };

  explicit RealTimeGraphsPanel(std::shared_ptr<live_graphs::LiveStore> store,
                               const ThemeTokens& tokens = {}, QWidget* parent = nullptr);
  ~RealTimeGraphsPanel() override;

  // ---- control ----
  void start_monitoring();
  void stop_monitoring();
  // One drawing pass (throttled; nothing while not monitoring or minimised).
  void refresh_all();
  void force_update();
  void manual_refresh();
  // A shot landed: one data refresh within the refresh interval.
  void notify_new_data();
  // The project setting in whole seconds (a number, fraction dropped, or a
  // text holding a whole number), at least 1; anything else gives 2000 ms.
  void set_refresh_interval(const Json& seconds);
  int refresh_ms() const { return refresh_ms_; }
  void set_active_guns(std::optional<std::set<long long>> guns);
  void set_source_names(std::map<long long, std::string> names);
  // The window's mask names: the store's names and the panel's become
  // copies of them, and the named sources' headers are renamed.
  void set_mask_to_source_mapping(const std::map<long long, std::string>& names);
  // The firing-rule limits and far-field target of the monitoring session.
  void set_tb_sync_limit(std::optional<double> ms) { tb_sync_limit_ = ms; }
  void set_fire_spread_limit(std::optional<double> ms) { fire_spread_limit_ = ms; }
  void set_far_field_target(std::optional<live_graphs::FarFieldTarget> t) { ff_target_ = t; }
  // The guns shown on the Depth, Pressure and Timing pages of a source.
  void set_gun_selection(long long mask_id, std::optional<std::set<long long>> guns);
  void set_log_callback(std::function<void(const std::string&)> log) { log_ = std::move(log); }
  void append_log(const std::string& message);
  // Called with each drawn source's series once per drawing pass, for an
  // open gun heat-map window of that source.
  void set_heatmap_feed(std::function<void(long long, const live_series::SourceData&)> feed) {
    heatmap_feed_ = std::move(feed);
  }

  void show_stopped_message();
  void clear_all();

  // ---- state ----
  bool is_monitoring() const { return monitoring_; }
  long long update_counter() const { return update_counter_; }
  std::string_view view_mode() const { return view_mode_; }
  std::string display_name(long long mask_id) const;
  // The pages of a source, or nullptr.
  SourcePages* pages(long long mask_id);
  GraphRecord* graph(long long mask_id, std::string_view metric);
  QWidget* source_panel(long long mask_id) const;
  QLabel* source_header(long long mask_id) const;
  std::vector<long long> source_ids() const;
  // The snapshot of the last drawing pass (empty before the first).
  const live_series::Snapshot& cached() const { return *cache_; }
  bool heat_on_view(std::string_view graph_type, long long mask_id);

  // ---- widgets ----
  QLabel* status_label = nullptr;
  QLabel* hover_label = nullptr;
  QComboBox* metric_switcher = nullptr;
  QComboBox* view_switcher = nullptr;
  QCheckBox* full_range_cb = nullptr;
  QSpinBox* spin_npts = nullptr;
  // Holds the column of source panels.
  QScrollArea* sources_scroll = nullptr;

  // Pointer routing of a page (public so that tests can drive it).
  void on_graph_hover(const plotkit::PlotEvent& ev, const std::string& graph_type,
                      long long mask_id);
  void on_heat_hover(const plotkit::PlotEvent& ev, const std::string& graph_type,
                     long long mask_id);
  // The text a plain click shows in its tooltip; empty when nothing.
  QString click_text(const plotkit::PlotEvent& ev, const std::string& graph_type,
                     long long mask_id);
  // A double click: asks for the shot detail at the pointer's shot point
  // and value (on the heat view: the cell's).
  void double_click(const plotkit::PlotEvent& ev, const std::string& graph_type, long long mask_id);
  // The guns a source's Depth, Pressure and Timing pages show; none: all.
  std::optional<std::set<long long>> selected_guns(long long mask_id) const;
  // The source's series as the last drawing pass kept them, or nullptr.
  const live_series::SourceView* cached_view(long long mask_id) const;
  // Source frames taken out at a stop and still referred to by their pages.
  std::size_t detached_count() const { return detached_panels_.size(); }

 signals:
  // A right click on a Depth, Pressure or Timing page.
  void heatmap_window_requested(long long mask_id, const QString& metric);
  // A double click on a reading: the shot detail at shot point `sp`, the
  // gun picked by `value` among the readings there.
  void shot_detail_requested(long long mask_id, const QString& graph_type, long long sp,
                             double value);
  // "🎯 Select Guns" on a source panel.
  void gun_selection_requested(long long mask_id);

 protected:
  void closeEvent(QCloseEvent* event) override;

  // One page of one source on view, drawn as lines. Virtual so that a test
  // can make one page fail.
  virtual void draw_page(GraphRecord* rec, SourcePages& pages, long long mask_id,
                         const live_series::SourceView& src,
                         std::span<const double> source_sp_numbers);
  // The heat view of a Depth, Pressure or Timing page.
  virtual void update_heat_view(GraphRecord& rec, long long mask_id,
                                const live_series::SourceView& src);

 private:
  void on_data_refresh();
  // Hover, click and double click of a page's figure.
  void connect_pointer(plotkit::Figure* fig, const std::string& type, long long mask_id);
  // The line read-out of a page type at (sp, y).
  std::string line_readout(const std::string& graph_type, const live_series::SourceView* src,
                           long long mask_id, long long sp, double y) const;
  void ensure_source_panels(const std::vector<long long>& ids);
  void create_source_panel(long long mask_id);
  void clear_source_panels();
  void update_source_header(long long mask_id);
  void update_all_headers();
  void on_metric_switcher_changed(int index);
  void on_view_switcher_changed(int index);
  void sync_view_switcher();
  void on_full_range_toggled(bool on);
  std::string visible_metric(long long mask_id) const;
  QString selection_text(long long mask_id) const;
  void write_message(GraphRecord& rec, std::string_view text, double size, bool bold);

  // drawing
  void clear_decorations(GraphRecord& rec);
  void clear_axes(GraphRecord& rec);
  void sync_gun_lines(GraphRecord& rec, const live_graphs::TrendPage& page);
  void draw_trend(GraphRecord& rec, const live_graphs::TrendPage& page);
  // Ranges, labels, legend and header extra of a whole-page drawing, then
  // the deferred replot.
  void finish_page(GraphRecord& rec, const live_graphs::Range& xlim, const live_graphs::Range& ylim,
                   const std::vector<live_graphs::LegendEntry>& legend,
                   const std::string& title_extra = {});
  void draw_volume(GraphRecord& rec, const live_graphs::VolumePage& page);
  void draw_far_field(GraphRecord& rec, const live_graphs::FarFieldPage& page);
  void draw_fire_spread(GraphRecord& rec, const live_graphs::FireSpreadPage& page);
  void draw_pb(GraphRecord& rec, const live_graphs::PbPage& page);
  void add_hline(GraphRecord& rec, const live_graphs::HLine& h);
  void add_hspan(GraphRecord& rec, const live_graphs::HSpan& s);
  void add_text(GraphRecord& rec, const live_graphs::AxesText& t);
  void add_marks(GraphRecord& rec, const live_graphs::Marks& m);
  void add_series(GraphRecord& rec, const live_graphs::Series& s);
  void set_legend(GraphRecord& rec, const std::vector<live_graphs::LegendEntry>& legend);
  HeatRecord& ensure_heat_axes(GraphRecord& rec);
  void show_heat_axes(GraphRecord& rec, bool on);
  void redraw(GraphRecord& rec);

  std::shared_ptr<live_graphs::LiveStore> store_;
  ThemeTokens tokens_;
  std::function<void(const std::string&)> log_;
  std::function<void(long long, const live_series::SourceData&)> heatmap_feed_;

  bool monitoring_ = false;
  long long update_counter_ = 0;
  int update_throttle_ = 2;
  int refresh_ms_ = 2000;
  bool full_range_mode_ = false;
  std::string view_mode_{live_graphs::VIEW_LINES};
  int current_metric_index_ = 0;
  bool heat_error_logged_ = false;
  std::set<std::string> page_errors_logged_;
  std::optional<std::set<long long>> active_guns_;
  std::map<long long, std::set<long long>> gun_selection_;
  std::map<long long, std::string> source_names_;
  std::optional<double> tb_sync_limit_;
  std::optional<double> fire_spread_limit_;
  std::optional<live_graphs::FarFieldTarget> ff_target_;
  std::shared_ptr<const live_series::Snapshot> cache_;
  std::map<long long, live_series::SourceView> cache_views_;

  QTimer* timer_ = nullptr;
  QTimer* data_refresh_timer_ = nullptr;
  QVBoxLayout* sources_layout_ = nullptr;
  std::map<long long, SourcePages> source_graphs_;
  std::map<long long, QPointer<QFrame>> source_panels_;
  std::map<long long, QStackedWidget*> source_stacks_;
  std::map<long long, QLabel*> source_headers_;
  std::map<long long, QLabel*> gun_selection_labels_;
  // One taken-out frame per source at most: freed as soon as a new panel of
  // that source replaces every record pointing into it.
  std::map<long long, std::unique_ptr<QWidget>> detached_panels_;
};

}  // namespace qv
