// The per-shot far field and hydrophone QC steps: what they read, what they
// publish, and that each kind of failure is said once per source and session
// without ever stopping a shot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/processing_line.h"

namespace qv {
namespace {

using ::testing::ElementsAre;
using testsupport::Line;

// Far-field engine and QC records that record what they were given.
struct FakeQc {
  struct Call {
    std::size_t samples = 0;
    double dt = 0.0;
    std::vector<long long> channels;
  };
  std::shared_ptr<std::vector<Call>> shots = std::make_shared<std::vector<Call>>();
  std::shared_ptr<std::vector<Call>> hydrophones = std::make_shared<std::vector<Call>>();
  std::shared_ptr<Json> result = std::make_shared<Json>(Json::parse(
      R"({"method": "notional", "metrics": {"peak_to_peak": 20.0}, "checks": [], "far_field": [1.0],
          "dt_out": 0.002, "notionals": [[1.0]], "nfh_fallback": [], "depths_ignored": []})"));
  std::shared_ptr<std::string> shot_error = std::make_shared<std::string>();
  std::shared_ptr<Json> notional =
      std::make_shared<Json>(Json::parse(R"({"status": "PASS", "reasons": []})"));
  std::shared_ptr<std::string> depth_error = std::make_shared<std::string>();
  std::shared_ptr<std::string> hq_error = std::make_shared<std::string>();
  std::shared_ptr<int> notional_calls = std::make_shared<int>(0);

  FileProcessorDeps deps() const {
    FileProcessorDeps d = FileProcessorDeps::defaults();
    d.compute_shot = [this](const farfield::TraceMap& traces, const std::vector<farfield::Cluster>&,
                            const farfield::GunDepths&, double dt, const Json&, long long,
                            const farfield::LogSink&) {
      Call c{traces.empty() ? 0 : traces.begin()->second.size(), dt, {}};
      for (const auto& [ch, t] : traces) c.channels.push_back(ch);
      shots->push_back(c);
      if (!shot_error->empty()) throw std::invalid_argument(*shot_error);
      return *result;
    };
    d.notional_qc_record = [this](const Json&, const std::vector<farfield::Cluster>&, const Json&,
                                  double, const Json&) {
      ++*notional_calls;
      return *notional;
    };
    d.cluster_depths = [this](const farfield::TraceMap&, const std::vector<farfield::Cluster>&,
                              const farfield::GunDepths&, double, const Json&) {
      if (!depth_error->empty()) throw std::runtime_error(*depth_error);
      return Json::object({{"1-2", Json::object({{"zg", 6.0}})}});
    };
    d.hydrophone_window = hydrophone_qc::window_config;
    d.hydrophone_qc_record = [this](const farfield::TraceMap& traces,
                                    const hydrophone_qc::HydrophoneList&, double dt_ms,
                                    const hydrophone_qc::BbtPickWindow&) {
      Call c{traces.empty() ? 0 : traces.begin()->second.size(), dt_ms, {}};
      for (const auto& [ch, t] : traces) c.channels.push_back(ch);
      hydrophones->push_back(c);
      if (!hq_error->empty()) throw std::runtime_error(*hq_error);
      return Json::object({{"dt", dt_ms}});
    };
    return d;
  }
};

trace_readers::TraceMap traces_of(std::size_t n) {
  trace_readers::TraceMap t;
  for (long long ch = 1; ch <= 4; ++ch) t[ch] = std::vector<float>(n, 1.0f);
  return t;
}

Json far_field(const std::string& extra = "{}") {
  Json cfg = Json::parse(R"({"enabled": true, "window_ms": 512.0, "notional_qc": {"enabled": true},
                             "sound_speed": 1500.0, "reflection": -1.0, "nfh_height_odd_m": 0.9,
                             "nfh_height_even_m": 0, "method": "notional"})");
  cfg.update(Json::parse(extra));
  return cfg;
}

const std::map<long long, std::vector<farfield::Cluster>> CLUSTERS = {
    {1, testsupport::line_of_clusters(2).clusters}, {2, testsupport::line_of_clusters(2).clusters}};

TEST(FarFieldSteps, GunDepthsAndFiredGunsComeFromTheGunRecords) {
  const Json headers = Json::parse(R"({"data_blocks": {"g_fire": [
      {"GunNumber": 10, "GunDepth": 75, "Triggered": 1},
      {"GunNumber": 11, "GunDepth": 0, "Triggered": 0},
      {"GunNumber": 12, "GunDepth": "", "Triggered": ""},
      {"GunDepth": 50, "Triggered": 1},
      {"GunNumber": 13, "GunDepth": 61},
      {"GunNumber": 10, "GunDepth": 77, "Triggered": 1},
      {"GunNumber": 99, "GunDepth": 60, "Triggered": 1}]}})");
  EXPECT_EQ(file_processor::far_field_gun_depths(headers),
            (farfield::GunDepths{{10, 7.7}, {13, 6.1}, {99, 6.0}}));
  const std::vector<farfield::Cluster> clusters =
      testsupport::line_of_clusters(3).clusters;  // guns 10-12
  EXPECT_EQ(file_processor::far_field_fired_guns(headers, clusters), (std::vector<int>{10}));
  EXPECT_TRUE(file_processor::far_field_gun_depths(Json::object()).empty());
  const Json bad = Json::parse(R"({"data_blocks": {"g_fire": [{"GunNumber": 10, "GunDepth": 75},
                                                             {"GunNumber": "x", "GunDepth": 75}]}})");
  EXPECT_TRUE(file_processor::far_field_gun_depths(bad).empty()) << "never a partial mapping";
}

TEST(FarFieldSteps, PublishesOneResultPerShotAndSaysEachFailureOncePerSource) {
  FakeQc fake;
  Line line(fake.deps());
  const Json headers = Json::parse(R"({"external": {"general_info": {}}})");
  auto run = [&](long long source, long long mask = 3) {
    line.proc->_compute_far_field(traces_of(1200), source, mask, 1001.0, headers, 0.5);
  };
  run(1);
  EXPECT_TRUE(fake.shots->empty()) << "no far-field configuration: nothing computed";
  line.proc->set_far_field_config(far_field(R"({"enabled": false})"), CLUSTERS);
  run(1);
  EXPECT_TRUE(fake.shots->empty());

  line.proc->set_far_field_config(far_field(), {{2, CLUSTERS.at(2)}});
  for (int i = 0; i < 3; ++i) run(1);
  EXPECT_EQ(line.events->count_logs("⚠️ Far field: source 1 fired but has no clusters"), 1);
  EXPECT_TRUE(line.events->far_fields.empty());

  run(2, 0);
  ASSERT_EQ(line.events->far_fields.size(), 1u);
  const auto& [key, sp, payload] = line.events->far_fields[0];
  EXPECT_EQ(key, 2) << "mask 0: the source id";
  EXPECT_EQ(sp, 1001.0);
  EXPECT_EQ(fake.shots->at(0).dt, 0.0005);
  EXPECT_EQ(payload["notional_qc"]["status"], "PASS");
  EXPECT_EQ(payload["cluster_qc"]["as_acquired"],
            Json::parse(R"({"c": 1500.0, "R": -1.0, "h_odd": 0.9, "h_even": 0.0, "set": null,
                            "method": "notional", "polarity": null, "direct": null})"));
  EXPECT_EQ(payload["cluster_qc"]["fired"], Json::array());

  // Failures, each said once; the next session says them again.
  *fake.shot_error = "no live hydrophone in any cluster";
  run(2);
  run(2);
  const std::string failed =
      "⚠️ Far field not computed for source 2: no live hydrophone in any "
      "cluster (said once; check Settings → Far Field)";
  EXPECT_EQ(line.events->count_logs(failed), 1);
  line.proc->set_far_field_config(far_field(), CLUSTERS);
  run(2);
  EXPECT_EQ(line.events->count_logs(failed), 2);
}

TEST(FarFieldSteps, NotionalQcDepthsAndHydrophoneFallbacksAreReported) {
  FakeQc fake;
  Line line(fake.deps());
  line.proc->set_far_field_config(far_field(), CLUSTERS);
  const Json headers = Json::object();
  auto run = [&] { line.proc->_compute_far_field(traces_of(1200), 1, 3, 1234567.0, headers, 0.5); };
  *fake.notional = Json::parse(R"({"status": "FAIL", "reasons": [
      {"level": "FAIL", "check": "no_live_hydrophone", "cluster": 3},
      {"level": "WARNING", "check": "condition"},
      {"level": "FAIL", "check": "validation_corr", "cluster": 0}]})");
  (*fake.result)["nfh_fallback"] = Json::array({2, 5});
  (*fake.result)["depths_ignored"] = Json::array({11});
  *fake.depth_error = "no notch";
  run();
  run();
  EXPECT_EQ(line.events->count_logs(
                "⚠️ Far field, source 1, SP 1.23457e+06: notional QC FAIL - no_live_hydrophone "
                "(cluster 3), validation_corr. Failed shots are left out of the line's far-field "
                "statistics (said once per source)"),
            1);
  EXPECT_EQ(line.events->count_logs(
                "⚠️ Far field: depth check failed for source 1: no notch (said once)"),
            1);
  EXPECT_EQ(
      line.events->count_logs("⚠️ Far field, source 1: the selected hydrophone is dead on "
                              "cluster(s) 2, 5 - using the other one of the pair"),
      1);
  EXPECT_EQ(
      line.events->count_logs("⚠️ Far field, source 1, SP 1.23457e+06: the depth reading of "
                              "gun(s) 11 is at or above its hydrophone"),
      1);
  ASSERT_EQ(line.events->far_fields.size(), 2u) << "every shot is still published";
  EXPECT_TRUE(std::get<2>(line.events->far_fields[1])["cluster_qc"].is_null());

  // The summation method has no notionals: no notional QC; no depth check when switched off.
  (*fake.result)["notionals"] = nullptr;
  line.proc->set_far_field_config(far_field(R"({"depth_check": false})"), CLUSTERS);
  const int calls = *fake.notional_calls;
  run();
  EXPECT_EQ(*fake.notional_calls, calls);
  EXPECT_TRUE(std::get<2>(line.events->far_fields.back())["notional_qc"].is_null());
  EXPECT_TRUE(std::get<2>(line.events->far_fields.back())["cluster_qc"].is_null());
}

TEST(FarFieldSteps, AnotherChannelSetIsReadOnlyForTheFarFieldsWindow) {
  FakeQc fake;
  Line line(fake.deps());
  // The file holds set 1 (0.5 ms) and set 2 (0.1 ms, 600 ms).
  testsupport::SegdSpec spec = testsupport::segd_spec(testsupport::ShotSpec{});
  spec.channel_sets.push_back(testsupport::ChannelSetSpec{2, 4, 600.0, 0.1});
  const std::string path = (line.segd / "two_sets.segd").string();
  testsupport::build_segd(spec).write(path);
  const ChannelSet one{4, 600.0, 0.5};
  channel_sets::set_channel_set_config(
      ChannelSets{{1, one}, {2, {4, 600.0, 0.1}}, {3, {0, 0.0, 0.0}}}, Json(1));
  struct Case {
    const char* what;
    Json channel_set;
    std::size_t samples;
    double dt;
  };
  for (const auto& c : std::vector<Case>{{"set 2 at 0.1 ms, 512 ms window", 2, 5120, 0.0001},
                                         {"the active set read again", 1, 1024, 0.0005},
                                         {"a set that is not configured", 9, 1200, 0.0005},
                                         {"an empty slot", 3, 1200, 0.0005}}) {
    Json cfg = far_field();
    cfg["channel_set"] = c.channel_set;
    line.proc->set_far_field_config(cfg, CLUSTERS);
    fake.shots->clear();
    line.proc->_compute_far_field(traces_of(1200), 1, 3, 1.0, Json::object(), 0.5, path);
    ASSERT_EQ(fake.shots->size(), 1u) << c.what;
    EXPECT_EQ(fake.shots->at(0).samples, c.samples) << c.what;
    EXPECT_EQ(fake.shots->at(0).dt, c.dt) << c.what;
  }
  EXPECT_EQ(line.events->count_logs("⚠️ Far field: channel set"), 0);
  // The set is configured but the file does not hold it.
  Json cfg = far_field();
  cfg["channel_set"] = 2;
  line.proc->set_far_field_config(cfg, CLUSTERS);
  const std::string small = line.shot("one_set.segd");
  fake.shots->clear();
  for (int i = 0; i < 2; ++i)
    line.proc->_compute_far_field(traces_of(1200), 1, 3, 1.0, Json::object(), 0.5, small);
  EXPECT_TRUE(fake.shots->empty());
  EXPECT_EQ(
      line.events->count_logs("⚠️ Far field: channel set 2 could not be read for source 1 - "
                              "the far field is not computed (said once)"),
      1);
}

TEST(HydrophoneQcSteps, MeasuresTheSourcesHydrophonesOnTheChosenSet) {
  FakeQc fake;
  Line line(fake.deps());
  testsupport::SegdSpec spec = testsupport::segd_spec(testsupport::ShotSpec{});
  spec.channel_sets.push_back(testsupport::ChannelSetSpec{2, 4, 600.0, 0.3});
  const std::string path = (line.segd / "two_sets.segd").string();
  testsupport::build_segd(spec).write(path);
  channel_sets::set_channel_set_config(
      ChannelSets{{1, {4, 600.0, 0.5}}, {2, {4, 600.0, 0.3}}, {3, {0, 0.0, 0.0}}}, Json(1));
  const std::map<long long, hydrophone_qc::HydrophoneList> hyd = {{1, {{1, {1, 2}}, {3, {3, 4}}}}};
  auto configure = [&](const std::string& cfg, Json window = Json()) {
    line.proc->set_hydrophone_qc_config(Json::parse(cfg), std::move(window), hyd);
    fake.hydrophones->clear();
  };
  auto run = [&](long long source = 1, long long mask = 3) {
    line.proc->_compute_hydrophone_qc(traces_of(1200), source, mask, 1001.0, 0.5, path);
  };
  configure(R"({"enabled": false})");
  run();
  EXPECT_TRUE(fake.hydrophones->empty());

  configure(R"({"enabled": true, "channel_set": 2})");
  run();
  ASSERT_EQ(fake.hydrophones->size(), 1u);
  EXPECT_EQ(fake.hydrophones->at(0).samples, 668u) << "ceil(200 / 0.3) + 1";
  EXPECT_EQ(fake.hydrophones->at(0).dt, 0.3);
  EXPECT_EQ(fake.hydrophones->at(0).channels, (std::vector<long long>{1, 3}));

  configure(R"({"enabled": true, "channel_set": 1})");
  run();
  EXPECT_EQ(fake.hydrophones->at(0).samples, 1200u) << "the active set: the P/B traces, no read";
  EXPECT_EQ(fake.hydrophones->at(0).dt, 0.5);
  ASSERT_EQ(line.events->hydrophone_qcs.size(), 2u);
  const auto& [key, sp, payload] = line.events->hydrophone_qcs.back();
  EXPECT_EQ(key, 3);
  EXPECT_EQ(payload, Json::parse(R"({"source_id": 1, "record": {"dt": 0.5}})"));

  run(2);
  EXPECT_EQ(fake.hydrophones->size(), 1u) << "no hydrophones listed for source 2: nothing";

  for (const char* cfg :
       {R"({"enabled": true, "channel_set": 3})", R"({"enabled": true, "channel_set": 7})"}) {
    configure(cfg);
    run();
    run();
    EXPECT_TRUE(fake.hydrophones->empty());
  }
  EXPECT_EQ(
      line.events->count_logs("⚠️ Hydrophone QC: channel set 3 is not configured - not "
                              "computed for source 1 (said once; see Settings → Hydrophone QC)"),
      1);
  EXPECT_EQ(line.events->count_logs("⚠️ Hydrophone QC: channel set 7 is not configured"), 1);
}

TEST(HydrophoneQcSteps, AWindowPastTheRecordAndFailuresAreSaidOnce) {
  FakeQc fake;
  Line line(fake.deps());
  const std::map<long long, hydrophone_qc::HydrophoneList> hyd = {{1, {{1, {1}}}}, {2, {{5, {5}}}}};
  channel_sets::set_channel_set_config(ChannelSets{{1, {4, 99.2, 0.1}}}, Json(1));
  line.proc->set_hydrophone_qc_config(Json::parse(R"({"enabled": true})"), Json(), hyd);
  for (int i = 0; i < 3; ++i) line.proc->_compute_hydrophone_qc(traces_of(992), 1, 0, 1001.0, 0.1);
  EXPECT_EQ(line.events->count_logs(
                "⚠️ Hydrophone QC, source 1: the bubble-pick window ends at 200 ms, past the "
                "channel set's 99.2 ms record - measured to the end of the record (said once)"),
            1);
  EXPECT_EQ(line.events->hydrophone_qcs.size(), 3u) << "measured and published all the same";
  EXPECT_EQ(std::get<0>(line.events->hydrophone_qcs[0]), 1) << "mask 0: the source id";

  channel_sets::set_channel_set_config(ChannelSets{{1, {4, 0.0, 0.1}}}, Json(1));
  line.proc->_compute_hydrophone_qc(traces_of(10), 2, 12, 1.0, 0.1);
  EXPECT_EQ(line.events->count_logs("past the channel set's"), 1)
      << "a record of 0 ms says nothing";

  *fake.hq_error = "window holds no samples";
  for (long long source : {1, 1, 2})
    line.proc->_compute_hydrophone_qc(traces_of(10), source, 3, 1.0, 0.1);
  EXPECT_EQ(
      line.events->count_logs("⚠️ Hydrophone QC not computed for source 1: window holds no "
                              "samples (said once)"),
      1);
  EXPECT_EQ(line.events->count_logs("⚠️ Hydrophone QC not computed for source 2"), 1);
  line.proc->set_hydrophone_qc_config(Json::parse(R"({"enabled": true})"), Json(), hyd);
  line.proc->_compute_hydrophone_qc(traces_of(10), 1, 3, 1.0, 0.1);
  EXPECT_EQ(line.events->count_logs("⚠️ Hydrophone QC not computed for source 1"), 2)
      << "a new session says it again";
}

}  // namespace
}  // namespace qv
