#include "support/qt/fake_window_parts.h"

#include <chrono>

namespace qv::testsupport {

void FakeWorker::stop() {
  ++stops;
  journal.push_back("stop");
  if (!ignore_stop) finish();
}

bool FakeWorker::wait(int ms) {
  waits.push_back(ms);
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !running_.load(); });
}

void FakeWorker::finish() {
  {
    std::lock_guard lock(m_);
    running_ = false;
  }
  cv_.notify_all();
}

void FakeWorker::set_source_config(const SourceConfig&) {
  ++source_configs;
  journal.push_back("set_source_config");
}

void FakeWorker::set_far_field_config(const Json& cfg, const shot_feeds::ClusterMap& c) {
  far_field_cfg = cfg;
  clusters = c;
  journal.push_back("set_far_field_config");
}

void FakeWorker::set_hydrophone_qc_config(
    const std::optional<hydrophone_qc::HydrophoneQcConfig>& cfg,
    const std::optional<hydrophone_qc::BbtPickWindow>& window, const shot_feeds::HydrophoneMap& h) {
  hqc_cfg = cfg;
  hqc_window = window;
  hydrophones = h;
  journal.push_back("set_hydrophone_qc_config");
}

std::optional<std::pair<std::vector<std::string>, long long>> FakeWorker::mask_files(
    long long mask) const {
  for (const auto& [m, rec] : results)
    if (m == mask) return std::make_pair(rec.files, rec.n_files);
  return std::nullopt;
}

std::optional<std::vector<float>> FakeWorker::get_trace(long long mask, long long file_index,
                                                        long long channel) const {
  const auto all = get_all_traces_for_file(mask, file_index);
  if (!all) return std::nullopt;
  const auto it = all->find(channel);
  if (it == all->end()) return std::nullopt;
  return it->second;
}

std::optional<std::map<long long, std::vector<float>>> FakeWorker::get_all_traces_for_file(
    long long mask, long long file_index) const {
  if (archive_open.valid()) archive_open.wait();
  ++archive_reads;
  const auto it = archive.find({mask, file_index});
  if (it == archive.end()) return std::nullopt;
  return it->second;
}

void RecordingFeedDatabase::record(const std::string& op, Json args) {
  calls.push_back({op, std::move(args)});
  if (failing.count(op)) throw std::runtime_error("disk full");
}

std::vector<Json> RecordingFeedDatabase::calls_of(const std::string& op) const {
  std::vector<Json> out;
  for (const Call& c : calls)
    if (c.op == op) out.push_back(c.args);
  return out;
}

Json RecordingFeedDatabase::get_setting(const std::string& key) {
  if (failing.count("get_setting:" + key)) throw std::runtime_error("read failed");
  const auto it = settings.find(key);
  return it == settings.end() ? Json() : it->second;
}

void RecordingFeedDatabase::set_setting(const std::string& key, const Json& value) {
  record("set_setting", {{"key", key}, {"value", value}});
  settings[key] = value;
}

std::vector<Json> RecordingFeedDatabase::add_shot(const std::string& filepath, const Json&,
                                                  const std::set<long long>& expected,
                                                  const std::map<long long, long long>& m2s) {
  Json masks = Json::array();
  for (long long m : expected) masks.push_back(m);
  Json map = Json::object();
  for (const auto& [mask, sid] : m2s) map[std::to_string(mask)] = sid;
  record("add_shot", {{"path", filepath}, {"expected", masks}, {"mask_to_source", map}});
  auto it = rows_for.find(filepath);
  if (it == rows_for.end()) it = rows_for.find("*");
  return it == rows_for.end() ? std::vector<Json>{} : it->second;
}

void RecordingFeedDatabase::add_pb(long long key, double sp, double ratio) {
  record("add_pb", {{"key", key}, {"sp", sp}, {"ratio", ratio}});
}

std::string RecordingFeedDatabase::far_field_line(long long key) {
  if (failing.count("far_field_line")) throw std::runtime_error("line lookup failed");
  const auto it = lines_by_key.find(key);
  return it == lines_by_key.end() ? "UNKNOWN" : it->second;
}

void RecordingFeedDatabase::add_far_field(long long key, double sp, const Json& metrics,
                                          const FarFieldExtras& e) {
  Json sig = e.signature ? Json(*e.signature) : Json();
  record("add_far_field", {{"key", key},
                           {"sp", sp},
                           {"metrics", metrics},
                           {"source_id", e.source_id ? Json(*e.source_id) : Json()},
                           {"method", e.method ? Json(*e.method) : Json()},
                           {"n_checks", e.n_checks},
                           {"n_failed", e.n_failed},
                           {"signature", sig},
                           {"sig_dt", e.sig_dt ? Json(*e.sig_dt) : Json()},
                           {"cluster_qc", e.cluster_qc},
                           {"notional_qc", e.notional_qc}});
}

void RecordingFeedDatabase::add_hydrophone_qc(long long key, double sp, const Json& rec,
                                              std::optional<long long> source_id) {
  record("add_hydrophone_qc", {{"key", key},
                               {"sp", sp},
                               {"record", rec},
                               {"source_id", source_id ? Json(*source_id) : Json()}});
}

std::vector<FarFieldRecord> RecordingFeedDatabase::far_field_rows(
    const std::vector<std::string>& lines) {
  record("far_field_rows", {{"lines", lines}});
  std::vector<FarFieldRecord> out;
  for (const FarFieldRecord& r : far_field_stored) {
    for (const std::string& l : lines)
      if (r.line_name == l) out.push_back(r);
  }
  return out;
}

void RecordingFeedDatabase::store_line_history(const std::vector<Json>& gun_rows,
                                               const std::vector<Json>& line_rows) {
  record("store_line_history", {{"gun_rows", gun_rows}, {"line_rows", line_rows}});
}

void RecordingFeedDatabase::store_shot_briefs(const std::vector<Json>& records) {
  record("store_shot_briefs", {{"records", records}});
}

void RecordingFeedDatabase::store_drift_event(const Json& event) {
  record("store_drift_event", event);
}

void FakeGraphsPanel::add_far_field_data(long long key, double sp, const Json& payload) {
  if (fail_far_field) throw std::runtime_error("graph failed");
  far_field.emplace_back(key, sp, payload);
}

void FakeGraphsPanel::add_p_b_data(long long key, double sp, double ratio) {
  p_b.emplace_back(key, sp, ratio);
}

std::string FakeLayoutManager::apply(const std::string& name) {
  journal.push_back("apply " + name);
  if (fail_apply.count(name)) {
    current_ = "half-" + name;
    throw std::runtime_error("the " + name + " shell could not be built");
  }
  current_ = name;
  return current_;
}

void FakeLayoutManager::restore_classic() {
  journal.push_back("restore_classic");
  if (fail_restore) throw std::runtime_error("restore failed");
  current_ = "Classic";
}

}  // namespace qv::testsupport
