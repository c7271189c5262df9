// A small recording line for the worker's tests: synthetic SEG-D shots of two
// hydrophone clusters (a Ricker pulse with its ghost and a bubble) in a
// watched folder, the matching reference NPZ, a channel-set and source
// configuration, and a FileProcessor whose every event is recorded.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "core/common/npy.h"
#include "core/config/channel_sets.h"
#include "core/processing/file_processor.h"
#include "core/processing/trace_stacker.h"
#include "support/farfield_synthetic_shot.h"
#include "support/segd_builder.h"
#include "support/temp_dir.h"

namespace qv::testsupport {

// Every event of a FileProcessor, in order. Thread-safe.
class RecordedEvents : public FileProcessorEvents {
 public:
  void log_message(const std::string& text) override {
    std::lock_guard lock(mutex);
    logs.push_back(text);
  }
  void status_updated(const Json&) override {}
  void plot_needs_update() override {}
  void error_message(const std::string& text) override {
    std::lock_guard lock(mutex);
    errors.push_back(text);
  }
  void mask_mapping_updated(const std::vector<long long>& masks) override {
    std::lock_guard lock(mutex);
    mask_mappings.push_back(masks);
  }
  void header_decoded(const std::string& path, const Json& headers) override {
    {
      std::lock_guard lock(mutex);
      decoded.push_back(path);
    }
    if (on_header) on_header(path, headers);
  }
  void p_b_data_ready(long long mask, double sp, double ratio) override {
    std::lock_guard lock(mutex);
    pbs.emplace_back(mask, sp, ratio);
  }
  void far_field_ready(long long mask, double sp, const Json& result) override {
    std::lock_guard lock(mutex);
    far_fields.emplace_back(mask, sp, result);
  }
  void hydrophone_qc_ready(long long mask, double sp, const Json& record) override {
    std::lock_guard lock(mutex);
    hydrophone_qcs.emplace_back(mask, sp, record);
  }

  // Log lines containing `part`.
  int count_logs(const std::string& part) {
    std::lock_guard lock(mutex);
    int n = 0;
    for (const auto& l : logs) n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  std::mutex mutex;
  std::vector<std::string> logs, errors, decoded;
  std::vector<std::vector<long long>> mask_mappings;
  std::vector<std::tuple<long long, double, double>> pbs;
  std::vector<std::tuple<long long, double, Json>> far_fields, hydrophone_qcs;
  std::function<void(const std::string&, const Json&)> on_header;
};

// The line's recording: set 1 holds 4 hydrophones, 600 ms at 0.5 ms.
inline constexpr int CHANNELS = 4;
inline constexpr double RECORD_MS = 600.0;
inline constexpr double DT_MS = 0.5;
inline constexpr std::int64_t SAMPLES = 1200;

// Hydrophone `channel` (1-4) of the synthetic shot: clusters 1 and 2 read by
// channels 1/2 and 3/4 at 0.9 m and 1.3 m, plus a bubble a third as strong
// 100 ms later, so that P/B and the far field both have something to measure.
inline const std::vector<std::vector<float>>& synthetic_traces() {
  static const std::vector<std::vector<float>> traces = [] {
    const auto shot = line_of_clusters(2);
    std::vector<std::vector<float>> out;
    for (int ch = 1; ch <= CHANNELS; ++ch) {
      const auto h = shot.hydrophone(static_cast<std::size_t>((ch - 1) / 2), ch % 2 ? 0.9 : 1.3,
                                     SAMPLES, DT_MS / 1000.0);
      std::vector<float> t(SAMPLES);
      for (std::int64_t k = 0; k < SAMPLES; ++k)
        t[k] = static_cast<float>(h[k] + (k >= 200 ? h[k - 200] / 3.0 : 0.0));
      out.push_back(std::move(t));
    }
    return out;
  }();
  return traces;
}

struct ShotSpec {
  std::string line = "L001";
  long long shot_point = 1001;
  std::string mask = "0003";
  std::vector<GunFireSpec> guns = default_guns(4);
};

// Shot point `sp` of `line` fired with nav mask `mask`.
inline ShotSpec shot_at(long long sp, std::string mask = "0003", std::string line = "L001") {
  ShotSpec s;
  s.shot_point = sp;
  s.mask = std::move(mask);
  s.line = std::move(line);
  return s;
}

inline SegdSpec segd_spec(const ShotSpec& s) {
  SegdSpec spec;
  DataBlockSpec g_fire;
  g_fire.name = "G_FIRE";
  for (const auto& gun : s.guns) g_fire.blocks.push_back(gun_fire_block(gun));
  spec.external.blocks.push_back(std::move(g_fire));
  const std::string n = std::to_string(s.guns.size());
  spec.external.total_guns = std::string(3 - n.size(), '0') + n;
  spec.external.guns_fired = spec.external.total_guns;
  spec.external.line_name = s.line;
  const std::string sp = std::to_string(s.shot_point);
  spec.external.shot_point_number = std::string(10 - sp.size(), '0') + sp;
  spec.external.active_string_mask = s.mask;
  spec.general.general_constants = static_cast<std::uint64_t>(s.shot_point);
  spec.channel_sets = {ChannelSetSpec{1, CHANNELS, RECORD_MS, DT_MS}};
  // Other sets a test adds (longer, or with more channels) read silence past the shot.
  spec.sample_value = [](int, int channel, std::int64_t k) {
    if (channel < 1 || channel > CHANNELS || k >= SAMPLES) return 0.0f;
    return synthetic_traces()[static_cast<std::size_t>(channel - 1)][static_cast<std::size_t>(k)];
  };
  return spec;
}

// Two sources: source 1 fires sub-arrays 1 and 2 (mask 0003) on channels 1-4,
// source 2 fires sub-arrays 3 and 4 (mask 000C) on channels 5-8.
inline Json two_sources() {
  return Json::parse(R"({"sources": {
    "1": {"subarrays": {
      "1": {"active": true, "guns": {"1": {"active": true, "nfh_channels": [1, 2], "volume": 150},
                                     "2": {"active": true, "nfh_channels": [1, 2], "volume": 150}}},
      "2": {"active": true, "guns": {"3": {"active": true, "nfh_channels": [3, 4], "volume": 150},
                                     "4": {"active": true, "nfh_channels": [3, 4], "volume": 150}}}}},
    "2": {"subarrays": {
      "3": {"active": true, "guns": {"5": {"active": true, "nfh_channels": [5, 6], "volume": 150}}},
      "4": {"active": true, "guns": {"6": {"active": true, "nfh_channels": [7, 8], "volume": 150}}}}}}})");
}

// The far-field settings and clusters of the synthetic line.
inline Json far_field_config() {
  Json stored = Json::parse(
      R"({"enabled": true, "nfh_height_odd_m": 0.9, "nfh_height_even_m": 1.3,
          "notional_qc": {"enabled": true}})");
  return farfield::merged_config(stored);
}

// The real collaborators, but pauses between size probes take no time, so
// that a stable file is judged at once.
inline FileProcessorDeps quick_deps() {
  FileProcessorDeps d = FileProcessorDeps::defaults();
  d.idle_wait = [](double) { return false; };
  return d;
}

// A watched folder, a project NPZ folder, the reference and a worker.
class Line {
 public:
  explicit Line(FileProcessorDeps deps = FileProcessorDeps::defaults()) {
    std::filesystem::create_directories(segd);
    std::filesystem::create_directories(npz);
    channel_sets::set_channel_set_config(ChannelSets{{1, {CHANNELS, RECORD_MS, DT_MS}}}, Json(1));
    write_reference({1, 2, 3, 4});
    events = std::make_shared<RecordedEvents>();
    proc = std::make_unique<FileProcessor>(events, std::move(deps));
    proc->set_source_config(two_sources());
    EXPECT_TRUE(proc->configure(segd.string(), reference.string()));
    EXPECT_TRUE(proc->load_reference_data());
    proc->set_temp_dir(npz.string());
  }
  ~Line() {
    proc.reset();
    channel_sets::reset_channel_set_config_for_tests();
  }

  void write_reference(const std::vector<int>& channels) const {
    npy::NamedArrays arrays;
    for (int ch : channels)
      arrays.emplace_back(
          "ref_" + std::to_string(ch),
          npy::Array::from_float(synthetic_traces()[static_cast<std::size_t>(ch - 1)]));
    npy::write_npz(reference, arrays);
  }

  // Writes a shot into the watched folder; returns its path.
  std::string shot(const std::string& name, const ShotSpec& s = {}) const {
    const std::string path = (segd / name).string();
    build_segd(segd_spec(s)).write(path);
    return path;
  }

  void with_far_field() {
    proc->set_far_field_config(far_field_config(), {{1, line_of_clusters(2).clusters}});
  }
  void with_hydrophone_qc() {
    const Json config = source_config::to_json(proc->source_snapshot()->source_config);
    std::map<long long, hydrophone_qc::HydrophoneList> hydrophones;
    for (const auto& [id, source] : config["sources"].items())
      hydrophones[std::stoll(id)] = hydrophone_qc::hydrophones_for_source(source);
    proc->set_hydrophone_qc_config(Json::parse(R"({"enabled": true})"), Json(), hydrophones);
  }
  void with_stacks() { proc->set_trace_stacker(std::make_shared<TraceStacker>(npz, 250.0, DT_MS)); }

  TempDir dir;
  std::filesystem::path segd = dir / "Line_001";
  std::filesystem::path npz = dir / "npz";
  std::filesystem::path reference = dir / "reference.npz";
  std::shared_ptr<RecordedEvents> events;
  std::unique_ptr<FileProcessor> proc;
};

}  // namespace qv::testsupport
