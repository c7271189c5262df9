// The test tool that stands in for the recorder: its shots decode with the
// program's own decoder, sources take turns with their own nav masks, shot
// points fall with --down and a skipped one is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/common/npy.h"
#include "core/decoding/segd_decoder.h"
#include "core/session/shot_checks.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

TEST(SyntheticRecorder, ShotsDecodeWithTheirSourcesMasksAndShotPoints) {
  testsupport::TempDir dir;
  const auto line = dir.path() / "1001P0001";
  const std::string cmd = std::string(QV_RECORDER) + " --out " + line.string() +
                          " --shots 4 --rate 0 --sources 3 --channels 2 --guns 4 --down"
                          " --first-sp 1001 --skip 999 --reference " +
                          (dir.path() / "ref.npz").string() + " > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(line))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1001P0001_00997.segd", "1001P0001_00998.segd",
                                             "1001P0001_01000.segd", "1001P0001_01001.segd"}));
  struct Want {
    const char* name;
    long long mask;
    double sp;
  };
  // SP 999 was skipped but took its source's turn (source 3).
  const std::vector<Want> want = {{"1001P0001_01001.segd", 0x0003, 1001},
                                  {"1001P0001_01000.segd", 0x000C, 1000},
                                  {"1001P0001_00998.segd", 0x0003, 998},
                                  {"1001P0001_00997.segd", 0x000C, 997}};
  for (const auto& w : want) {
    segd_decoder::SEGDCompleteDecoder dec((line / w.name).string());
    const Json h = dec.decode_all();
    ASSERT_FALSE(h.contains("error")) << w.name;
    EXPECT_EQ(monitoring::header_mask_id(h), w.mask) << w.name;
    const Json& gi = h["external"]["general_info"];
    EXPECT_EQ(gi["line_name"], "1001P0001");
    EXPECT_DOUBLE_EQ(gi["shot_point_number"].get<double>(), w.sp) << w.name;
  }
  const auto ref = npy::read_npz(dir.path() / "ref.npz");
  ASSERT_EQ(ref.size(), 6u);
  EXPECT_EQ(ref[0].first, "ref_1");
  EXPECT_EQ(ref[0].second.size(), 1200u);
}

}  // namespace
}  // namespace qv
