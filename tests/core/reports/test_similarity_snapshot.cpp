// The similarity snapshot written at Stop and read back by the report.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "core/common/npy.h"
#include "core/reports/similarity_snapshot.h"
#include "support/python.h"
#include "support/temp_dir.h"

namespace qv::line_report_data {
namespace {

using testsupport::TempDir;

std::shared_ptr<const std::vector<float>> row(std::vector<float> v) {
  return std::make_shared<const std::vector<float>>(std::move(v));
}

SnapshotData two_masks() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  SnapshotMask a;
  a.rows = {row({0.99f, nan, 0.95f}), row({1.0f, 0.5f, 0.25f})};
  a.channels = {1, 2, 5};
  a.files = {"shot_0001.segd", "shot_0002.segd"};
  a.shot_points = {250.0, std::nullopt};
  a.n_files = 250;
  a.source_name = "Source 1";
  a.channel_range = "1-2, 5";
  a.source_id = 1;
  SnapshotMask b;  // mask 10: nothing but rows
  b.rows = {row({0.9f})};
  SnapshotMask empty;  // no rows: no arrays
  return {{2, a}, {10, b}, {7, empty}};
}

TEST(SimilaritySnapshot, WritesAndReadsBackEveryField) {
  TempDir dir;
  const auto path = dir.path() / SIMILARITY_SNAPSHOT_NAME;
  ASSERT_TRUE(save_similarity_snapshot(path, two_masks(), ColourScale{0.9, 1.0}));
  EXPECT_EQ(npy::npz_names(path),
            (std::vector<std::string>{"rows_2", "channels_2", "files_2", "sps_2", "rows_10",
                                      "channels_10", "files_10", "sps_10", "meta_json"}));
  const auto [data, scale] = load_similarity_snapshot(path);
  ASSERT_TRUE(data);
  ASSERT_TRUE(scale);
  EXPECT_EQ(*scale, (ColourScale{0.9, 1.0}));
  ASSERT_EQ(data->size(), 2u);
  const auto& [id2, a] = (*data)[0];
  EXPECT_EQ(id2, 2);
  ASSERT_EQ(a.rows.size(), 2u);
  EXPECT_FLOAT_EQ((*a.rows[0])[0], 0.99f);
  EXPECT_TRUE(std::isnan((*a.rows[0])[1]));
  EXPECT_EQ(a.channels, (std::vector<long long>{1, 2, 5}));
  EXPECT_EQ(a.files[1], "shot_0002.segd");
  EXPECT_EQ(a.shot_points, (std::vector<std::optional<double>>{250.0, std::nullopt}));
  EXPECT_EQ(a.n_files, 250);
  EXPECT_EQ(a.source_name, "Source 1");
  EXPECT_EQ(a.channel_range, "1-2, 5");
  EXPECT_EQ(a.source_id, 1);
  const auto& [id10, b] = (*data)[1];
  EXPECT_EQ(id10, 10);
  EXPECT_EQ(b.source_name, "Mask 10");
  EXPECT_EQ(b.n_files, 1);
  EXPECT_EQ(b.channel_range, "");
  EXPECT_FALSE(b.source_id);
  EXPECT_TRUE(b.channels.empty());
  EXPECT_TRUE(b.files.empty());
}

TEST(SimilaritySnapshot, NothingToWriteLeavesAnOldFileAlone) {
  TempDir dir;
  const auto path = dir.path() / SIMILARITY_SNAPSHOT_NAME;
  { std::ofstream(path) << "old"; }
  EXPECT_FALSE(save_similarity_snapshot(path, {}));
  EXPECT_FALSE(save_similarity_snapshot(path, {{3, SnapshotMask{}}}));
  SnapshotMask uneven;
  uneven.rows = {row(std::vector<float>(24, 1.0f)), row(std::vector<float>(23, 1.0f))};
  EXPECT_THROW(save_similarity_snapshot(path, {{3, uneven}}), std::invalid_argument);
  std::ifstream in(path);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "old");
}

TEST(SimilaritySnapshot, UnreadableFilesGiveNothing) {
  TempDir dir;
  EXPECT_FALSE(load_similarity_snapshot(dir.path() / "missing.npz").first);
  const auto junk = dir.path() / "junk.npz";
  { std::ofstream(junk) << "not a zip"; }
  EXPECT_FALSE(load_similarity_snapshot(junk).first);
  // Metadata naming a mask whose rows are missing.
  const auto partial = dir.path() / "partial.npz";
  npy::write_npz(
      partial, {{"meta_json", npy::Array::from_bytes({R"({"masks": {"4": {}}, "scale": null})"})}});
  const auto r = load_similarity_snapshot(partial);
  EXPECT_FALSE(r.first);
  EXPECT_FALSE(r.second);
  // No masks: no data, the scale kept; no scale written: none read.
  const auto bare = dir.path() / "bare.npz";
  npy::write_npz(
      bare, {{"meta_json", npy::Array::from_bytes({R"({"masks": {}, "scale": [0.8, 1.0]})"})}});
  EXPECT_FALSE(load_similarity_snapshot(bare).first);
  EXPECT_EQ(load_similarity_snapshot(bare).second, (ColourScale{0.8, 1.0}));
  const auto noscale = dir.path() / "noscale.npz";
  ASSERT_TRUE(save_similarity_snapshot(noscale, two_masks()));
  EXPECT_FALSE(load_similarity_snapshot(noscale).second);
}

TEST(SimilaritySnapshot, NumPyOpensItWithoutPickles) {
  if (testsupport::python_path().empty()) GTEST_SKIP() << "no python3 with NumPy";
  TempDir dir;
  ASSERT_TRUE(save_similarity_snapshot(dir.path() / "s.npz", two_masks(), ColourScale{0.9, 1.0}));
  const auto r = testsupport::run_python(
      "import json, numpy as np\n"
      "z = np.load('s.npz', allow_pickle=False)\n"
      "m = json.loads(z['meta_json'][0].decode('utf-8'))\n"
      "assert z['rows_2'].dtype == np.float32 and z['rows_2'].shape == (2, 3)\n"
      "assert z['channels_2'].dtype == np.int64 and z['files_2'].dtype.kind == 'U'\n"
      "assert np.isnan(z['sps_2'][1]) and z['sps_2'][0] == 250.0\n"
      "assert m['masks']['2']['n_files'] == 250 and m['scale'] == [0.9, 1.0]\n"
      "assert list(m['masks']) == ['2', '10']\n"
      "print('ok')\n",
      dir.path());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("ok"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace qv::line_report_data
