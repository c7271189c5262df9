// The main window's per-shot feeds of the far field, hydrophone QC and P/B,
// the expected nav masks, the firing-sync counts and the live spec check,
// with what Start hands the worker for them. Each slot stores its result
// through the project database's writer queue, hands it to the live graphs
// and to the notch-depth feed, and logs a failed store for every shot it
// happens to. The controller holds the session's QC state; it reaches the
// window's parts only through FeedContext. GUI thread only.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app/monitoring_texts.h"
#include "core/app/shot_feeds.h"
#include "core/config/source_config.h"
#include "core/qc/drift_qc.h"
#include "core/qc/spec_check.h"
#include "core/qc/spec_check_rules.h"
#include "core/session/preplot_loader.h"
#include "qt/app/window_ports.h"

namespace qv {

struct FeedContext {
  std::function<FeedDatabase*()> db;         // none without a project
  std::function<GraphsPanelPort*()> graphs;  // none without a graphs panel
  std::function<WorkerPort*()> worker;
  std::function<void(const std::string&)> log;
  std::function<void()> update_qc_issues_label;
  std::function<const SourceConfig&()> source_config;
  // The worker's latest nav mask -> source display name.
  std::function<const std::map<long long, std::string>&()> mask_to_source;
  // The notch-depth feed, last of each far-field result.
  std::function<void(long long key, double sp, const Json& cluster_qc)> notch_feed;
  // The gun-health feed, after the live spec check of each stored shot
  // (none: the program has no gun-health session).
  std::function<void(const std::vector<Json>& rows)> health_feed;
};

class ShotFeeds {
 public:
  explicit ShotFeeds(FeedContext context);

  // ---- far field ----
  void on_far_field_ready(long long key, double sp_number, const Json& payload);
  shot_feeds::ClusterMap _far_field_clusters(const Json& cfg);
  static std::optional<shot_feeds::FarFieldTarget> _far_field_target(const Json& cfg);
  // Puts the stored far-field shots of `lines` on the live graphs through
  // `add` (the collector's add_far_field_data); the number of rows handed.
  // Catches nothing.
  long long _load_far_field_into(
      const std::function<void(long long key, double sp, const Json& point)>& add,
      const std::vector<std::string>& lines);

  // ---- hydrophone QC and the trace stacks ----
  void _configure_hydrophone_qc(bool light);
  shot_feeds::HydrophoneMap _hydrophone_qc_sources();
  void _configure_stack_window();
  void on_hydrophone_qc_ready(long long key, double sp_number, const Json& payload);

  // ---- P/B ----
  void on_p_b_data_ready(long long mask_id, double sp_number, double p_b_ratio);

  // ---- expected nav masks ----
  void _refresh_expected_nav_masks();
  std::set<long long> _expected_nav_masks;
  std::map<long long, long long> _mask_to_source_int;
  // Source id -> full nav mask, from the Source Configuration.
  nav_mask::SourceMasks _source_masks() const;

  // ---- the stored shot and its checks ----
  // `on_header_decoded`, as far as these feeds go: stores the shot (a failed
  // store is logged and the shot goes on without rows), checks its nav mask
  // and its shot point for missed shots, then runs the live spec check, the
  // gun-health feed and the firing-sync count, each guarded so that the shot
  // goes on whatever fails.
  std::vector<Json> on_header_decoded(const QString& filepath, const Json& headers);
  void _reset_qc_issue_tracking();
  // The session's nav-mask and missed-shot tally.
  monitoring::QcTally qc_tally;
  // The project's preplot for the missed-shot check, loaded at Start.
  monitoring::PreplotLoader preplot;

  // ---- firing sync ----
  void _apply_sync_limits(const std::optional<Json>& spec_cfg);
  void _count_sync_failures(const std::string& filepath, const std::vector<Json>& rows);
  spec_check::FiringLimits _sync_limits;
  shot_feeds::SyncCounter sync_counter;

  // ---- the live spec check ----
  // Start's guarded block: the project's "spec_check" merged, the tracker
  // made when it is enabled, the firing limits armed from it.
  void start_spec_session();
  void _live_spec_check(const std::vector<Json>& rows);
  std::optional<spec_check::LiveSpecTracker> _spec_tracker;
  std::optional<drift_qc::HealthGunMap> _spec_gun_map;

 private:
  FeedContext ctx_;
};

}  // namespace qv
