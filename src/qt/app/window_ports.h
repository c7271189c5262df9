// What the main window uses of the parts it does not own: the worker thread,
// the live graphs panel, the heat-map canvas, the layout manager, the Notch
// Depth window, the user manual and the project database's shot stores. Each
// is an interface the window is given through WindowServices, so that the
// window is built and tested with fakes and each part plugs in as it lands.
// GUI thread only, except where a member says otherwise.
#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app/auto_mode.h"
#include "core/app/neighbour_check.h"
#include "core/app/shot_feeds.h"
#include "core/app/theme_tokens.h"
#include "core/common/pyjson.h"
#include "core/config/channel_sets.h"
#include "core/db/project_db_shots.h"
#include "core/processing/file_processor.h"
#include "core/qc/hydrophone_qc.h"
#include "core/qc/notch_depth_view.h"
#include "qt/app/alarm_sounder.h"
#include "qt/app/heatmap_cell_menu.h"
#include "qt/app/project_prompts.h"

class QObject;
class QWidget;

namespace qv {

class ToolWindowRegistry;
struct MainWindowHooks;

class ProjectDatabase;
class HeaderDataCollector;

// The pipeline's one worker thread. `emitter()` emits the nine signals
//   log_message(QString), status_updated(qv::Json), plot_needs_update(),
//   error_message(QString), mask_mapping_updated(QList<int>),
//   header_decoded(QString, qv::Json), p_b_data_ready(int, double, double),
//   far_field_ready(int, double, qv::Json), hydrophone_qc_ready(int, double, qv::Json)
// on its own thread; the window takes them queued. The worker lives as long
// as whatever holds it: a worker that outlives its window's close keeps the
// objects it uses alive itself.
class WorkerPort {
 public:
  virtual ~WorkerPort() = default;
  virtual QObject* emitter() = 0;
  // Any thread.
  virtual bool isRunning() const = 0;
  // Asks the worker to stop and returns at once.
  virtual void stop() = 0;
  // Waits at most `ms` for the thread to end; false when the time ran out.
  virtual bool wait(int ms) = 0;
  virtual void set_source_config(const SourceConfig& config) = 0;
  // Set before the worker starts; unchanged while it runs.
  virtual void set_far_field_config(const Json& cfg, const shot_feeds::ClusterMap& clusters) = 0;
  virtual void set_hydrophone_qc_config(const std::optional<hydrophone_qc::HydrophoneQcConfig>& cfg,
                                        const std::optional<hydrophone_qc::BbtPickWindow>& window,
                                        const shot_feeds::HydrophoneMap& hydrophones) = 0;
  virtual double stack_window_ms() const = 0;
  virtual void set_stack_window_ms(double ms) = 0;
  // A session: the NPZ folder (none: no per-shot archives), then configure
  // (false while a previous run is still ending), then start.
  virtual void set_output_dir(const std::optional<std::string>& dir) = 0;
  virtual bool configure(const std::string& folder, const std::string& ref_npz, bool ascending,
                         bool light) = 0;
  virtual bool start_session() = 0;
  // The similarity published so far, by nav mask.
  virtual SimilarityResults similarity() const = 0;
  // What the automatic mode reads of a running session (any thread).
  virtual std::string folder_path() const { return {}; }
  virtual long long processed_in_current_session() const { return 0; }
  // How long nothing has arrived or been processed; none when it cannot be told.
  virtual std::optional<double> idle_seconds() const { return std::nullopt; }
  virtual long long known_file_count() const { return 0; }
  // The live graphs' collector the worker may write into (any thread).
  virtual void set_collector(std::shared_ptr<HeaderDataCollector> collector) = 0;
  // Each mask's rows published after the caller's count (all rows for a mask
  // without one, or with one beyond what the worker holds).
  virtual std::vector<std::pair<long long, NewSimilarityRows>> rows_since(
      const std::map<long long, std::optional<long long>>& seen) const = 0;
  // One mask's processed file names, oldest first, and their count, copied
  // under the worker's lock; none for a mask without results.
  virtual std::optional<std::pair<std::vector<std::string>, long long>> mask_files(
      long long mask) const = 0;
  // One channel, or every channel, of one processed file, read from the
  // session's per-shot archive; none without one (Light Mode) or when it
  // cannot be read. Any thread.
  virtual std::optional<std::vector<float>> get_trace(long long mask, long long file_index,
                                                      long long channel) const = 0;
  virtual std::optional<std::map<long long, std::vector<float>>> get_all_traces_for_file(
      long long mask, long long file_index) const = 0;
};

// The live graphs panel.
class GraphsPanelPort {
 public:
  virtual ~GraphsPanelPort() = default;
  virtual QWidget* widget() = 0;
  virtual bool is_monitoring() const = 0;
  virtual void start_monitoring() = 0;
  virtual void stop_monitoring() = 0;
  virtual void set_log_callback(std::function<void(const std::string&)> log) = 0;
  virtual void set_project_db(std::shared_ptr<ProjectDatabase> db) = 0;
  // The panel's collector: one decoded shot's headers (never an error
  // record), or one far-field point or P/B ratio of a source.
  virtual void add_file(const std::string& filepath, const Json& headers) = 0;
  virtual void add_far_field_data(long long key, double sp, const Json& payload) = 0;
  virtual void add_p_b_data(long long key, double sp, double ratio) = 0;
  // The display names its graphs use for the sources.
  virtual bool has_source_name(long long key) const = 0;
  virtual void set_source_name(long long key, const std::string& name) = 0;
  // The limit lines of the timing and firing-spread graphs (none: no line).
  virtual void set_sync_limits(std::optional<double> tb_sync_limit,
                               std::optional<double> fire_spread_limit) = 0;
  virtual void set_far_field_target(const std::optional<shot_feeds::FarFieldTarget>& target) = 0;
  // The window's mask names: given to the collector and the panel, which
  // renames its source headers.
  virtual void set_mask_to_source_mapping(const std::map<long long, std::string>& names) = 0;
  // The guns in service (none: every gun).
  virtual void set_active_guns(const std::optional<std::set<long long>>& guns) = 0;
  virtual void refresh_all() = 0;
  // The collector the panel draws; `install_collector` makes another one
  // the panel's, with its names.
  virtual std::shared_ptr<HeaderDataCollector> collector() const = 0;
  virtual void install_collector(std::shared_ptr<HeaderDataCollector> collector) = 0;
};

// The layout manager: the Rail and Focus arrangements of the same widgets.
class LayoutManagerPort {
 public:
  virtual ~LayoutManagerPort() = default;
  virtual std::string current() const = 0;
  // Arranges the window as `name` and returns the layout now on view; may
  // throw half way.
  virtual std::string apply(const std::string& name) = 0;
  // Puts every widget back where Classic keeps it; safe in any state.
  virtual void restore_classic() = 0;
  // Copies the Classic buttons' states onto the layouts' buttons.
  virtual void sync() = 0;
};

// The Notch Depth window over the live store.
class NotchWindowPort {
 public:
  virtual ~NotchWindowPort() = default;
  // The window, or none once the toolkit has destroyed it.
  virtual QWidget* widget() = 0;
  virtual void set_state(const notch_depth_view::NotchState& state, bool force) = 0;
};

// The project database as the per-shot feeds use it: its shot stores (which
// only queue for the writer), the summary tables and the settings. A store
// that fails throws; the caller logs it.
class FeedDatabase {
 public:
  virtual ~FeedDatabase() = default;
  virtual Json get_setting(const std::string& key) = 0;
  virtual void set_setting(const std::string& key, const Json& value) = 0;
  // The rows stored for one decoded shot, as records keyed by column.
  virtual std::vector<Json> add_shot(const std::string& filepath, const Json& headers,
                                     const std::set<long long>& expected_nav_masks,
                                     const std::map<long long, long long>& mask_to_source) = 0;
  virtual void add_pb(long long key, double sp, double ratio) = 0;
  virtual std::string far_field_line(long long key) = 0;
  virtual void add_far_field(long long key, double sp, const Json& metrics,
                             const FarFieldExtras& extras) = 0;
  virtual void add_hydrophone_qc(long long key, double sp, const Json& record,
                                 std::optional<long long> source_id) = 0;
  virtual std::vector<FarFieldRecord> far_field_rows(const std::vector<std::string>& lines) = 0;
  virtual void store_line_history(const std::vector<Json>& gun_rows,
                                  const std::vector<Json>& line_rows) = 0;
  virtual void store_shot_briefs(const std::vector<Json>& records) = 0;
  virtual void store_drift_event(const Json& event) = 0;
  virtual std::vector<Json> gun_line_stats() = 0;
  virtual std::vector<Json> line_summaries() = 0;
  virtual std::vector<Json> drift_events() = 0;
  virtual std::set<std::string> excluded_lines() = 0;
  virtual std::vector<Json> bbt_history() = 0;
};

// The project database itself behind FeedDatabase.
std::shared_ptr<FeedDatabase> feed_database(std::shared_ptr<ProjectDatabase> db);

// Which optional components are part of this program.
struct WindowTools {
  bool notch_depth_view = false;
  bool neighbour_watch = false;
  bool auto_run = false;
  bool main_layouts = false;
  bool drop_test_window = false;
  bool gun_health = false;
  bool shift_handover = false;
  bool survey_board = false;
  bool shot_control = false;
  bool drift_qc = false;
  // What the program was built with and has switched on.
  static WindowTools available();
};

struct NotchWindowArgs {
  std::shared_ptr<notch_depth_view::NotchDepthStore> store;
  std::function<std::string(long long key)> source_name;
  std::function<void()> on_close;
  ThemeTokens tokens;
  QWidget* parent = nullptr;
};

// Opens a folder in the desktop's file browser.
void open_folder_on_desktop(const QString& folder);

// Everything the window is given. `program()` gives the program's own parts;
// tests replace what they fake.
struct WindowServices {
  std::function<std::shared_ptr<WorkerPort>()> make_worker;
  // Optional parts: empty makes none.
  std::function<std::unique_ptr<GraphsPanelPort>(QWidget* parent)> make_graphs_panel;
  std::function<QWidget*(QWidget* parent)> make_heatmap_canvas;
  std::function<QWidget*(QWidget* canvas, QWidget* parent)> make_plot_toolbar;
  std::function<std::unique_ptr<LayoutManagerPort>()> make_layout_manager;
  std::function<NotchWindowPort*(NotchWindowArgs args)> make_notch_window;
  std::function<void(QWidget* parent)> show_help;
  // The project the crew picks at a switch; none when cancelled.
  std::function<std::shared_ptr<ProjectDatabase>(QWidget* parent, const QString& current_path)>
      choose_project;
  // Fills the tool-window registry; empty: the program's own tool windows.
  std::function<void(ToolWindowRegistry& registry, const MainWindowHooks& hooks)> register_tools;
  // The database the feeds use over the window's project database.
  std::function<std::shared_ptr<FeedDatabase>(std::shared_ptr<ProjectDatabase>)> feed_db =
      feed_database;
  std::function<channel_sets::ProjectSettings()> load_settings;
  std::shared_ptr<ProjectPrompts> prompts;
  std::function<void(const QString& folder)> open_folder = open_folder_on_desktop;
  // The primary screen's available height, none when there is no screen.
  std::function<std::optional<int>()> available_screen_height;
  WindowTools tools;
  // The automatic mode's pilot (the decision maker); empty: the program has
  // no automatic mode.
  std::function<std::unique_ptr<auto_mode::Pilot>(const auto_mode::AutoConfig&)> make_auto_pilot;
  // The viewers of a heat-map cell's raw data; each empty one is absent.
  CellViewers cell_viewers;
  // The neighbour-watch rule (none: absent) and the alarm's sound (empty:
  // the alarm is silent).
  std::optional<neighbour_watch::NeighbourComponent> neighbours;
  std::function<std::unique_ptr<AlarmSounder>(std::function<void(const std::string&)> log)>
      make_alarm_sounder;
  // How long closing waits for the worker.
  int close_wait_ms = 5000;

  static WindowServices program();
};

}  // namespace qv
