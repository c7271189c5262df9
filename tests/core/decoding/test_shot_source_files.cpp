// The source of a shot from real files: the decoder's record handed to the
// shot-source decoder, as the file processing worker does it.
#include <gtest/gtest.h>

#include "core/config/shot_source.h"
#include "segd_test_util.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// Source 1 on sub-arrays 1 and 2 (channels 1-4), source 2 on sub-array 3 (5-6).
const Json CONFIG = Json::parse(R"({"sources": {
  "1": {"subarrays": {"1": {"active": true, "guns": {"1": {"nfh_channels": [1, 2]}, "2": {"nfh_channels": [3]}}},
                      "2": {"active": true, "guns": {"3": {"nfh_channels": [4]}}}}},
  "2": {"subarrays": {"3": {"active": true, "guns": {"4": {"nfh_channels": [5, 6]}}}}}}})");

TEST(ShotSourceFromFiles, NavMaskOfTheExternalHeader) {
  testsupport::TempDir dir;
  struct Case {
    const char* mask;
    std::optional<long long> source;
    std::optional<std::string> kind;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"0003", 1, "exact", nullptr},
      {"0002", 1, "partial", nullptr},
      {"   4", 2, "exact", nullptr},
      {"0005", std::nullopt, std::nullopt, "No source defined for nav mask: 0005 (raw: '0005')"},
      {"    ", std::nullopt, std::nullopt,
       "No nav mask found in external header"},  // trimmed to nothing
  };
  const SegdGunDecoder decoder(CONFIG, segd_decoder::decode_file);
  int n = 0;
  for (const auto& c : cases) {
    auto spec = testsupport::header_shot(4);
    spec.external.active_string_mask = c.mask;
    const std::string path = (dir / ("shot" + std::to_string(n++) + ".segd")).string();
    testsupport::build_segd(spec).write(path);
    const SourceResolution r = decoder.get_hydrophones_by_mask(path);
    EXPECT_EQ(r.source_id, c.source) << c.mask;
    EXPECT_EQ(r.mask_kind, c.kind) << c.mask;
    EXPECT_EQ(r.error, c.error ? std::optional<std::string>(c.error) : std::nullopt) << c.mask;
  }
  EXPECT_EQ(decoder.get_hydrophones_by_mask((dir / "shot0.segd").string()).hydrophone_ranges,
            "1-4");
  const SourceResolution missing = decoder.get_hydrophones_by_mask((dir / "missing.segd").string());
  ASSERT_TRUE(missing.error.has_value());
  EXPECT_NE(missing.error->find("No such file or directory"), std::string::npos);

  auto tiny = testsupport::build_segd(testsupport::header_shot(1));
  tiny.truncate(63).write((dir / "tiny.segd").string());
  EXPECT_EQ(decoder.get_hydrophones_by_mask((dir / "tiny.segd").string()).error, "File too small");
}

}  // namespace
}  // namespace qv
