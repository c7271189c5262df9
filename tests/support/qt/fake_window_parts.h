// Fakes of the parts the main window is given: a worker that emits the nine
// signals (from any thread) and can ignore its stop, a recording project
// database that can be told to fail, a live graphs panel and a layout
// manager that record what they are asked.
#pragma once

#include <QObject>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app/header_data_collector.h"
#include "qt/app/window_ports.h"
#include "qt/common/json_metatype.h"

namespace qv::testsupport {

class FakeWorker : public QObject, public WorkerPort {
  Q_OBJECT
 public:
  QObject* emitter() override { return this; }
  bool isRunning() const override { return running_; }
  void stop() override;
  bool wait(int ms) override;
  void set_source_config(const SourceConfig& config) override;
  void set_far_field_config(const Json& cfg, const shot_feeds::ClusterMap& clusters) override;
  void set_hydrophone_qc_config(const std::optional<hydrophone_qc::HydrophoneQcConfig>& cfg,
                                const std::optional<hydrophone_qc::BbtPickWindow>& window,
                                const shot_feeds::HydrophoneMap& hydrophones) override;
  double stack_window_ms() const override { return stack_ms; }
  void set_stack_window_ms(double ms) override { stack_ms = ms; }
  void set_output_dir(const std::optional<std::string>& dir) override { output_dir = dir; }
  bool configure(const std::string& folder, const std::string&, bool, bool light) override {
    journal.push_back("configure " + folder + (light ? " light" : ""));
    if (!running_) folder_ = folder;
    return !running_;
  }
  bool start_session() override {
    journal.push_back("start_session");
    start_running();
    return true;
  }
  SimilarityResults similarity() const override { return results; }
  std::string folder_path() const override { return folder_; }
  long long processed_in_current_session() const override { return processed; }
  std::optional<double> idle_seconds() const override { return idle; }
  long long known_file_count() const override { return known_files; }
  void set_collector(std::shared_ptr<HeaderDataCollector> c) override {
    journal.push_back("set_collector");
    collector = std::move(c);
  }
  std::vector<std::pair<long long, NewSimilarityRows>> rows_since(
      const std::map<long long, std::optional<long long>>& seen) const override {
    if (rows_since_fails) throw std::runtime_error("results unreadable");
    return similarity_rows_since(results, seen);
  }
  std::optional<std::pair<std::vector<std::string>, long long>> mask_files(
      long long mask) const override;
  // The per-shot archives, read through `archive` (any thread).
  std::optional<std::vector<float>> get_trace(long long mask, long long file_index,
                                              long long channel) const override;
  std::optional<std::map<long long, std::vector<float>>> get_all_traces_for_file(
      long long mask, long long file_index) const override;

  // The thread as the test runs it.
  void start_running() { running_ = true; }
  void finish();

  bool ignore_stop = false;
  std::atomic<int> stops{0};
  std::vector<int> waits;
  std::vector<std::string> journal;  // what the window asked, in order
  int source_configs = 0;
  Json far_field_cfg;
  shot_feeds::ClusterMap clusters;
  std::optional<hydrophone_qc::HydrophoneQcConfig> hqc_cfg;
  std::optional<hydrophone_qc::BbtPickWindow> hqc_window;
  shot_feeds::HydrophoneMap hydrophones;
  double stack_ms = 250.0;
  std::optional<std::string> output_dir;
  SimilarityResults results;
  // What the automatic mode reads of the session.
  long long processed = 0;
  std::optional<double> idle;
  long long known_files = 0;
  std::shared_ptr<HeaderDataCollector> collector;
  bool rows_since_fails = false;
  // (mask, file index) -> channel -> trace; a missing file has no archive.
  std::map<std::pair<long long, long long>, std::map<long long, std::vector<float>>> archive;
  // When set, every archive read waits for it to open (a slow drive).
  std::shared_ptr<std::promise<void>> archive_gate;
  std::shared_future<void> archive_open;
  mutable std::atomic<int> archive_reads{0};
  void hold_archive_reads() {
    archive_gate = std::make_shared<std::promise<void>>();
    archive_open = archive_gate->get_future().share();
  }

 signals:
  void log_message(const QString& text);
  void status_updated(const qv::Json& status);
  void plot_needs_update();
  void error_message(const QString& text);
  void mask_mapping_updated(const QList<int>& masks);
  void header_decoded(const QString& path, const qv::Json& headers);
  void p_b_data_ready(int mask, double shot_point, double ratio);
  void far_field_ready(int mask, double shot_point, const qv::Json& result);
  void hydrophone_qc_ready(int mask, double shot_point, const qv::Json& record);

 private:
  std::atomic<bool> running_{false};
  std::string folder_;
  std::mutex m_;
  std::condition_variable cv_;
};

// Records every store and answers from what the test put in. An operation
// named in `failing` throws "disk full".
class RecordingFeedDatabase : public FeedDatabase {
 public:
  struct Call {
    std::string op;
    Json args;
  };
  Json get_setting(const std::string& key) override;
  void set_setting(const std::string& key, const Json& value) override;
  std::vector<Json> add_shot(const std::string& filepath, const Json& headers,
                             const std::set<long long>& expected_nav_masks,
                             const std::map<long long, long long>& mask_to_source) override;
  void add_pb(long long key, double sp, double ratio) override;
  std::string far_field_line(long long key) override;
  void add_far_field(long long key, double sp, const Json& metrics,
                     const FarFieldExtras& extras) override;
  void add_hydrophone_qc(long long key, double sp, const Json& record,
                         std::optional<long long> source_id) override;
  std::vector<FarFieldRecord> far_field_rows(const std::vector<std::string>& lines) override;
  void store_line_history(const std::vector<Json>& gun_rows,
                          const std::vector<Json>& line_rows) override;
  void store_shot_briefs(const std::vector<Json>& records) override;
  void store_drift_event(const Json& event) override;
  std::vector<Json> gun_line_stats() override { return stored_gun_rows; }
  std::vector<Json> line_summaries() override { return stored_line_rows; }
  std::vector<Json> drift_events() override { return stored_drift; }
  std::set<std::string> excluded_lines() override { return excluded; }
  std::vector<Json> bbt_history() override { return {}; }

  // The calls of one operation, in order.
  std::vector<Json> calls_of(const std::string& op) const;

  std::vector<Call> calls;
  std::map<std::string, Json> settings;
  std::set<std::string> failing;
  // add_shot returns these, by file path ("*" for any other file).
  std::map<std::string, std::vector<Json>> rows_for;
  std::map<long long, std::string> lines_by_key;
  std::vector<FarFieldRecord> far_field_stored;
  std::vector<Json> stored_gun_rows;
  std::vector<Json> stored_line_rows;
  std::vector<Json> stored_drift;
  std::set<std::string> excluded;

 private:
  void record(const std::string& op, Json args);
};

class FakeGraphsPanel : public GraphsPanelPort {
 public:
  explicit FakeGraphsPanel(QWidget* parent) : widget_(new QWidget(parent)) {}
  QWidget* widget() override { return widget_; }
  bool is_monitoring() const override { return monitoring; }
  void start_monitoring() override {
    monitoring = true;
    journal.push_back("start_monitoring");
  }
  void stop_monitoring() override {
    monitoring = false;
    journal.push_back("stop_monitoring");
    if (log) log("Graph monitoring stopped");
  }
  void set_log_callback(std::function<void(const std::string&)> f) override { log = std::move(f); }
  void set_project_db(std::shared_ptr<ProjectDatabase> db) override { this->db = std::move(db); }
  void add_file(const std::string& filepath, const Json& headers) override {
    files.emplace_back(filepath, headers);
  }
  void add_far_field_data(long long key, double sp, const Json& payload) override;
  void add_p_b_data(long long key, double sp, double ratio) override;
  bool has_source_name(long long key) const override { return source_names.count(key) > 0; }
  void set_source_name(long long key, const std::string& name) override {
    source_names[key] = name;
  }
  void set_sync_limits(std::optional<double> tb, std::optional<double> spread) override {
    tb_sync_limit = tb;
    fire_spread_limit = spread;
    ++sync_limit_sets;
  }
  void set_far_field_target(const std::optional<shot_feeds::FarFieldTarget>& t) override {
    far_field_target = t;
  }
  void set_mask_to_source_mapping(const std::map<long long, std::string>& names) override {
    journal.push_back("set_mask_to_source_mapping");
    mapping = names;
  }
  void set_active_guns(const std::optional<std::set<long long>>& guns) override {
    journal.push_back("set_active_guns");
    active_guns = guns;
  }
  void refresh_all() override { journal.push_back("refresh_all"); }
  std::shared_ptr<HeaderDataCollector> collector() const override { return collector_; }
  void install_collector(std::shared_ptr<HeaderDataCollector> c) override {
    journal.push_back("install_collector");
    collector_ = std::move(c);
  }

  QWidget* widget_;
  bool monitoring = false;
  bool fail_far_field = false;
  std::function<void(const std::string&)> log;
  std::shared_ptr<ProjectDatabase> db;
  std::vector<std::string> journal;
  std::vector<std::pair<std::string, Json>> files;
  std::vector<std::tuple<long long, double, Json>> far_field;
  std::vector<std::tuple<long long, double, double>> p_b;
  std::map<long long, std::string> source_names;
  std::optional<double> tb_sync_limit;
  std::optional<double> fire_spread_limit;
  int sync_limit_sets = 0;
  std::optional<shot_feeds::FarFieldTarget> far_field_target;
  std::map<long long, std::string> mapping;
  std::optional<std::set<long long>> active_guns;
  std::shared_ptr<HeaderDataCollector> collector_ = std::make_shared<HeaderDataCollector>();
};

// A Notch Depth window that records the states it is pushed.
class FakeNotchWindow : public QWidget, public NotchWindowPort {
 public:
  explicit FakeNotchWindow(NotchWindowArgs a) : QWidget(a.parent, Qt::Window), args(std::move(a)) {}
  QWidget* widget() override { return this; }
  void set_state(const notch_depth_view::NotchState& state, bool force) override {
    states.emplace_back(state, force);
  }

  NotchWindowArgs args;
  std::vector<std::pair<notch_depth_view::NotchState, bool>> states;
};

class FakeLayoutManager : public LayoutManagerPort {
 public:
  std::string current() const override { return current_; }
  std::string apply(const std::string& name) override;
  void restore_classic() override;
  void sync() override {
    ++syncs;
    if (fail_sync) throw std::runtime_error("sync failed");
  }

  std::string current_ = "Classic";
  std::set<std::string> fail_apply;  // applying these throws half way
  bool fail_restore = false;
  bool fail_sync = false;
  int syncs = 0;
  std::vector<std::string> journal;
};

}  // namespace qv::testsupport
