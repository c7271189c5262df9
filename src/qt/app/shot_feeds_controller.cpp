#include "qt/app/shot_feeds_controller.h"

#include <exception>

#include "core/app/header_data_collector.h"
#include "core/app/uncaught.h"
#include "core/config/channel_sets.h"
#include "core/config/source_maps.h"
#include "core/config/source_nav_masks.h"
#include "core/qc/farfield.h"
#include "core/qc/hydrophone_qc.h"
#include "core/session/shot_checks.h"

namespace qv {

namespace {

std::string error_text() { return uncaught::message_of(std::current_exception()); }

Json sources_json(const SourceConfig& config) {
  Json canonical = source_config::to_json(config);
  const auto it = canonical.find("sources");
  return it == canonical.end() ? Json::object() : *it;
}

// A field of the payload, none when missing or null.
const Json* field(const Json& payload, const char* key) {
  if (!payload.is_object()) return nullptr;
  const auto it = payload.find(key);
  return it == payload.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

ShotFeeds::ShotFeeds(FeedContext context) : ctx_(std::move(context)) {}

// ---- far field ----

void ShotFeeds::on_far_field_ready(long long key, double sp_number, const Json& payload) {
  if (FeedDatabase* db = ctx_.db()) {
    try {
      const shot_feeds::CheckCounts counts = shot_feeds::count_checks(payload);
      const Json* metrics = field(payload, "metrics");
      FarFieldExtras extras;
      if (const Json* v = field(payload, "source_id")) extras.source_id = pyjson::py_int(*v);
      if (const Json* v = field(payload, "method"); v && v->is_string())
        extras.method = v->get<std::string>();
      extras.n_checks = counts.n_checks;
      extras.n_failed = counts.n_failed;
      if (const Json* v = field(payload, "far_field"); v && v->is_array()) {
        std::vector<double> signature;
        signature.reserve(v->size());
        for (const Json& x : *v) signature.push_back(pyjson::as_double(x).value_or(0.0));
        extras.signature = std::move(signature);
      }
      if (const Json* v = field(payload, "dt_out")) extras.sig_dt = pyjson::as_double(*v);
      if (const Json* v = field(payload, "cluster_qc")) extras.cluster_qc = *v;
      if (const Json* v = field(payload, "notional_qc")) extras.notional_qc = *v;
      db->add_far_field(key, sp_number, metrics && !metrics->empty() ? *metrics : Json::object(),
                        extras);
    } catch (...) {
      ctx_.log("DB far-field write error: " + error_text());
    }
  }
  if (GraphsPanelPort* graphs = ctx_.graphs()) {
    try {
      graphs->add_far_field_data(key, sp_number, payload);
    } catch (...) {
      // The live graph misses one point; the stored row is what counts.
    }
  }
  const Json* cluster_qc = field(payload, "cluster_qc");
  ctx_.notch_feed(key, sp_number, cluster_qc ? *cluster_qc : Json());
}

shot_feeds::ClusterMap ShotFeeds::_far_field_clusters(const Json& cfg) {
  return shot_feeds::far_field_clusters(cfg, sources_json(ctx_.source_config()), ctx_.log);
}

std::optional<shot_feeds::FarFieldTarget> ShotFeeds::_far_field_target(const Json& cfg) {
  return shot_feeds::far_field_target(cfg);
}

long long ShotFeeds::_load_far_field_into(
    const std::function<void(long long key, double sp, const Json& point)>& add,
    const std::vector<std::string>& lines) {
  FeedDatabase* db = ctx_.db();
  if (!db) return 0;
  long long n = 0;
  for (const FarFieldRecord& row : db->far_field_rows(lines)) {
    const std::optional<double> p2p = row.metric("peak_to_peak");
    Json point = {{"metrics", {{"peak_to_peak", p2p ? Json(*p2p) : Json()}}},
                  {"n_failed", row.n_failed ? Json(*row.n_failed) : Json()}};
    add(row.source_number, row.shot_point, point);
    ++n;
  }
  return n;
}

// ---- hydrophone QC ----

void ShotFeeds::_configure_hydrophone_qc(bool light) {
  WorkerPort* worker = ctx_.worker();
  try {
    FeedDatabase* db = ctx_.db();
    const hydrophone_qc::HydrophoneQcConfig cfg =
        hydrophone_qc::merged_config(db ? db->get_setting("hydrophone_qc") : Json());
    const hydrophone_qc::BbtPickWindow window =
        hydrophone_qc::window_config(db ? db->get_setting("bbt_window") : Json());
    const shot_feeds::HydrophoneMap map =
        !cfg.enabled || light ? shot_feeds::HydrophoneMap{} : _hydrophone_qc_sources();
    if (worker) worker->set_hydrophone_qc_config(cfg, window, map);
    if (!map.empty()) ctx_.log(shot_feeds::hydrophone_qc_summary(map, cfg.channel_set, window));
  } catch (...) {
    const std::string error = error_text();
    if (worker) worker->set_hydrophone_qc_config(std::nullopt, std::nullopt, {});
    ctx_.log(std::string(shot_feeds::HYDROPHONE_QC_OFF) + error);
  }
}

shot_feeds::HydrophoneMap ShotFeeds::_hydrophone_qc_sources() {
  return shot_feeds::hydrophone_qc_sources(sources_json(ctx_.source_config()));
}

void ShotFeeds::_configure_stack_window() {
  double ms = shot_feeds::DEFAULT_STACK_WINDOW_MS;
  try {
    FeedDatabase* db = ctx_.db();
    const hydrophone_qc::BbtPickWindow window =
        hydrophone_qc::window_config(db ? db->get_setting("bbt_window") : Json());
    ms = hydrophone_qc::stack_window_ms(window.to_json(), channel_sets::get_active_set().record_ms);
    ctx_.log(shot_feeds::stack_window_line(ms, window));
  } catch (...) {
    ms = shot_feeds::DEFAULT_STACK_WINDOW_MS;
    ctx_.log(shot_feeds::stack_window_fallback_line(error_text()));
  }
  if (WorkerPort* worker = ctx_.worker()) worker->set_stack_window_ms(ms);
}

void ShotFeeds::on_hydrophone_qc_ready(long long key, double sp_number, const Json& payload) {
  FeedDatabase* db = ctx_.db();
  if (!db) return;
  try {
    const Json* record = field(payload, "record");
    const Json* source_id = field(payload, "source_id");
    db->add_hydrophone_qc(key, sp_number, record && !record->empty() ? *record : Json::object(),
                          source_id ? pyjson::py_int(*source_id) : std::nullopt);
  } catch (...) {
    ctx_.log("DB hydrophone QC write error: " + error_text());
  }
}

// ---- P/B ----

void ShotFeeds::on_p_b_data_ready(long long mask_id, double sp_number, double p_b_ratio) {
  if (FeedDatabase* db = ctx_.db()) {
    try {
      db->add_pb(mask_id, sp_number, p_b_ratio);
    } catch (...) {
      ctx_.log("DB P/B write error: " + error_text());
    }
  }
  GraphsPanelPort* graphs = ctx_.graphs();
  if (!graphs || !graphs->is_monitoring()) return;
  graphs->add_p_b_data(mask_id, sp_number, p_b_ratio);
  if (!graphs->has_source_name(mask_id)) {
    const auto& names = ctx_.mask_to_source();
    const auto it = names.find(mask_id);
    graphs->set_source_name(mask_id, it != names.end()
                                         ? it->second
                                         : HeaderDataCollector::default_source_name(mask_id));
  }
}

// ---- expected nav masks ----

void ShotFeeds::_refresh_expected_nav_masks() {
  shot_feeds::ExpectedNavMasks expected =
      shot_feeds::expected_nav_masks(source_nav_masks::compute_nav_masks(ctx_.source_config()));
  _expected_nav_masks = std::move(expected.masks);
  _mask_to_source_int = std::move(expected.mask_to_source);
}

nav_mask::SourceMasks ShotFeeds::_source_masks() const {
  return nav_mask::masks_from_hex(source_nav_masks::compute_nav_masks(ctx_.source_config()));
}

// ---- the stored shot ----

std::vector<Json> ShotFeeds::on_header_decoded(const QString& filepath, const Json& headers) {
  FeedDatabase* db = ctx_.db();
  const std::string path = filepath.toStdString();
  std::vector<Json> rows;
  if (db) {
    try {
      rows = db->add_shot(path, headers, _expected_nav_masks, _mask_to_source_int);
    } catch (...) {
      ctx_.log("DB write error: " + error_text());
    }
  }
  // The nav mask, then the shot point against the line's earlier shots.
  monitoring::ShotCheckContext checks;
  checks.expected_nav_masks = _expected_nav_masks;
  checks.mask_to_source.assign(_mask_to_source_int.begin(), _mask_to_source_int.end());
  if (db) {
    const Json inc = db->get_setting("sp_increment");
    if (inc.is_number() && pyjson::truthy(inc)) checks.sp_increment = inc.get<double>();
  }
  // Read once per shot: a load that finishes mid-session takes over from the next shot.
  const auto lookup = preplot.current();
  checks.preplot = lookup.get();
  const monitoring::ShotCheckOutcome out = monitoring::check_shot(qc_tally, path, headers, checks);
  for (const auto& line : out.log) ctx_.log(line);
  if (out.label_changed) ctx_.update_qc_issues_label();
  if (out.missed != 0 && _spec_tracker) {
    // The gap reaches the tracker before this shot's own verdict.
    try {
      for (const auto& ev : _spec_tracker->add_gap(out.line, out.missed))
        ctx_.log("⚠️ Spec FAIL (" + ev.rule.rule + "): " + ev.rule.detail);
    } catch (...) {
      _spec_tracker.reset();
      ctx_.log("Live spec check disabled after error: " + error_text());
    }
  }
  if (rows.empty()) return rows;
  if (_spec_tracker) {
    try {
      _live_spec_check(rows);
    } catch (...) {
      _spec_tracker.reset();
      ctx_.log("Live spec check disabled after error: " + error_text());
    }
  }
  if (ctx_.health_feed) ctx_.health_feed(rows);
  if (_sync_limits != spec_check::FiringLimits{}) {
    try {
      _count_sync_failures(path, rows);
    } catch (...) {
      _sync_limits = {};
      ctx_.log("Gun firing checks disabled after error: " + error_text());
    }
  }
  return rows;
}

void ShotFeeds::_reset_qc_issue_tracking() {
  qc_tally.reset();
  sync_counter.reset();
}

// ---- firing sync ----

void ShotFeeds::_apply_sync_limits(const std::optional<Json>& spec_cfg) {
  const Json cfg = spec_cfg.value_or(Json());
  _sync_limits = spec_check::sync_limits(cfg);
  const spec_check::FiringLimits bad = spec_check::sync_bad_limits(cfg);
  if (GraphsPanelPort* graphs = ctx_.graphs())
    graphs->set_sync_limits(_sync_limits.tb_half_ms, _sync_limits.spread_ms);
  if (const auto line = shot_feeds::sync_log_line(_sync_limits, bad)) ctx_.log(*line);
}

void ShotFeeds::_count_sync_failures(const std::string& filepath, const std::vector<Json>& rows) {
  if (sync_counter.count(filepath, shot_feeds::broken_sync_rules(rows, _sync_limits)))
    ctx_.update_qc_issues_label();
}

// ---- the live spec check ----

void ShotFeeds::start_spec_session() {
  try {
    FeedDatabase* db = ctx_.db();
    const Json stored = db ? db->get_setting("spec_check") : Json();
    const spec_check::SpecCheckConfig cfg = spec_check::merged_config(stored, ctx_.log);
    _spec_tracker.reset();
    _spec_gun_map.reset();
    if (cfg.enabled) {
      _spec_tracker.emplace(cfg);
      _spec_gun_map = source_maps::get_source_gun_map(ctx_.source_config());
      ctx_.log("Live spec check active for this session.");
    }
    _apply_sync_limits(cfg.to_json());
  } catch (...) {
    ctx_.log("Live spec check unavailable: " + error_text());
  }
}

void ShotFeeds::_live_spec_check(const std::vector<Json>& rows) {
  const spec_check::GunMap gun_map =
      _spec_gun_map ? spec_check::GunMap(*_spec_gun_map) : spec_check::GunMap();
  const std::vector<std::string> lines = shot_feeds::live_spec_check(
      *_spec_tracker, rows, gun_map, [this] { return _source_masks(); });
  if (lines.empty()) return;
  for (const std::string& line : lines) ctx_.log(line);
  ctx_.update_qc_issues_label();
}

}  // namespace qv
