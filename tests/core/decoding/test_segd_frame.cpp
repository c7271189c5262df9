// The decoder frame: what decode_all gives for small, missing, broken and
// large files, and how much of a file it reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "segd_test_util.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using segd_decoder::SEGDCompleteDecoder;
using testsupport::build_segd;
using testsupport::SegdSpec;
using testsupport::TempDir;

std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

TEST(SegdFrame, SmallFilesOnDisk) {
  TempDir dir;
  auto file = build_segd(testsupport::header_shot(24));

  auto small = file;
  small.truncate(63).write((dir / "63.segd").string());
  EXPECT_EQ(segd_decoder::decode_file((dir / "63.segd").string()),
            (Json{{"error", "File too small"}}));

  auto exact = file;
  exact.truncate(64).write((dir / "64.segd").string());
  const Json h = segd_decoder::decode_file((dir / "64.segd").string());
  EXPECT_THAT(keys_of(h), ::testing::ElementsAre("general", "channel_sets", "external_start",
                                                 "trace_headers", "file_info"));
  EXPECT_EQ(h["general"]["File Number"], 1234);
  EXPECT_TRUE(h["channel_sets"].empty());  // four announced, none in the file
  EXPECT_EQ(h["external_start"], 64 + 4 * 32);
  EXPECT_TRUE(h["trace_headers"].empty());
  EXPECT_EQ(h["file_info"]["filename"], "64.segd");
  EXPECT_EQ(h["file_info"]["filesize"], 64);
}

TEST(SegdFrame, UnreadablePathsGiveOnlyAnError) {
  TempDir dir;
  struct Case {
    std::string path;
    const char* message_part;
  };
  const std::vector<Case> cases = {
      {(dir / "missing.segd").string(), "No such file or directory"},
      {dir.path().string(), "Is a directory"},
  };
  for (const auto& c : cases) {
    const Json h = segd_decoder::decode_file(c.path);
    ASSERT_EQ(h.size(), 1u) << c.path;
    EXPECT_THAT(h["error"].get<std::string>(), ::testing::HasSubstr(c.message_part));
  }
}

TEST(SegdFrame, FileInfoRecordsNameSizeAndTime) {
  TempDir dir;
  const auto file = build_segd(SegdSpec::shot(24));
  const std::string path = (dir / "shot_5001.segd").string();
  file.write(path);
  SEGDCompleteDecoder decoder(path);
  const Json h = decoder.decode_all();
  EXPECT_THAT(keys_of(h),
              ::testing::ElementsAre("general", "channel_sets", "external_start", "external",
                                     "data_blocks", "trace_headers", "file_info"));
  const Json& info = h["file_info"];
  EXPECT_THAT(keys_of(info), ::testing::ElementsAre("filename", "filesize", "decoded_at"));
  EXPECT_EQ(info["filename"], "shot_5001.segd");
  EXPECT_EQ(info["filesize"], static_cast<std::int64_t>(file.bytes.size()));
  EXPECT_TRUE(std::regex_match(info["decoded_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")))
      << info["decoded_at"];
  // The size is the file's, not what was read: the traces were not.
  ASSERT_TRUE(decoder.data().has_value());
  EXPECT_LT(decoder.data()->size(), file.bytes.size() / 10);
}

TEST(SegdFrame, HeaderDecodeReadsThePrefixOnly) {
  const auto file = build_segd(SegdSpec::shot(24));
  ASSERT_GT(file.bytes.size(), 9'000'000u);
  segd_io::IoCounters counters;
  const auto opener = segd_io::counting_opener(counters, testsupport::memory_opener(file.bytes));
  const Json h = SEGDCompleteDecoder("x.segd", opener).decode_all();
  ASSERT_EQ(h["data_blocks"]["g_fire"].size(), 24u);
  EXPECT_EQ(counters.opens, 1u);
  EXPECT_LE(counters.bytes, static_cast<std::uint64_t>(segd_decoder::HEADER_PREFIX_BYTES));
}

TEST(SegdFrame, DataBlocksBeyondThePrefixAreReadForward) {
  // 900 gun records of 300 bytes reach past the 256 KiB prefix.
  SegdSpec spec = SegdSpec::shot(0);
  spec.external.blocks[0].block_size = 300;
  for (const auto& g : testsupport::default_guns(900)) {
    spec.external.blocks[0].blocks.push_back(testsupport::gun_fire_block(g));
  }
  const auto file = build_segd(spec);
  const std::int64_t block_end = file.layout.block_starts.at("G_FIRE") + 900 * 300;
  ASSERT_GT(block_end, segd_decoder::HEADER_PREFIX_BYTES);

  segd_io::IoCounters counters;
  SEGDCompleteDecoder decoder(
      "x.segd", segd_io::counting_opener(counters, testsupport::memory_opener(file.bytes)));
  const Json h = decoder.decode_all();
  const Json& rows = h["data_blocks"]["g_fire"];
  ASSERT_EQ(rows.size(), 900u);
  EXPECT_EQ(rows[899]["GunNumber"], 900);
  EXPECT_FALSE(h["data_blocks"].contains("G_FIRE_error"));
  // Forward reads only: every byte read once, and no further than the blocks
  // and the first trace header ask.
  EXPECT_EQ(counters.bytes, decoder.data()->size());
  EXPECT_LE(static_cast<std::int64_t>(decoder.data()->size()),
            std::max(block_end, file.layout.first_trace + 20));
}

TEST(SegdFrame, DataBlockExtentTakesTheFurthestUsableDescriptor) {
  struct Case {
    const char* what;
    Json ext;
    std::int64_t want;
  };
  const std::int64_t s = 1000;
  const std::vector<Case> cases = {
      {"furthest of two",
       Json::parse(
           R"({"descriptors": {"A": {"first_offset": 100, "num_blocks": 2, "block_size": 64},
                                         "B": {"first_offset": 400, "num_blocks": 1, "block_size": 8}}})"),
       s + 400 + 8},
      {"missing count does not widen",
       Json::parse(R"({"descriptors": {"A": {"first_offset": 100, "block_size": 64},
                                         "B": {"first_offset": 10, "num_blocks": 1, "block_size": 8}}})"),
       s + 18},
      {"non-numeric count does not widen",
       Json::parse(
           R"({"descriptors": {"A": {"first_offset": 100, "num_blocks": "x", "block_size": 64}}})"),
       s},
      {"integer text counts",
       Json::parse(
           R"({"descriptors": {"A": {"first_offset": "100", "num_blocks": "3", "block_size": 10}}})"),
       s + 130},
      {"null descriptor", Json::parse(R"({"descriptors": {"A": null}})"), s},
      {"no descriptors", Json::parse(R"({"general_info": {}})"), s},
      {"error record", Json{{"error", "Incomplete external header"}}, s},
      {"not a map", Json::array(), s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SEGDCompleteDecoder::_data_block_extent(s, c.ext), c.want) << c.what;
  }
}

TEST(SegdFrame, UndecodableGeneralHeaderStillGivesTheWholeRecord) {
  auto file = build_segd(testsupport::header_shot(4));
  file.patch_byte(0, 0xFF).patch_byte(1, 0xFF);
  const Json h = testsupport::decode_segd(file);
  EXPECT_THAT(h["general"]["error"].get<std::string>(),
              ::testing::StartsWith("General header decode error: "));
  EXPECT_TRUE(h["channel_sets"].empty());
  EXPECT_EQ(h["external_start"], 64);
  EXPECT_TRUE(h.contains("external"));
  EXPECT_TRUE(h.contains("data_blocks"));
  EXPECT_TRUE(h.contains("trace_headers"));
  EXPECT_TRUE(h.contains("file_info"));
}

TEST(SegdFrame, FileEndingBeforeTheExternalHeaderHasNoExternal) {
  auto file = build_segd(testsupport::header_shot(4));
  file.truncate(static_cast<std::size_t>(file.layout.external_start));
  const Json h = testsupport::decode_segd(file);
  EXPECT_EQ(h["external_start"], file.layout.external_start);
  EXPECT_FALSE(h.contains("external"));
  EXPECT_FALSE(h.contains("data_blocks"));
  EXPECT_EQ(h["channel_sets"].size(), 4u);
  EXPECT_TRUE(h.contains("file_info"));
}

// A file whose reads fail, or that is shorter than its reported size.
class FakeFile : public segd_io::RandomAccessFile {
 public:
  FakeFile(std::vector<std::uint8_t> bytes, std::uint64_t reported, bool fail_after_prefix)
      : bytes_(std::move(bytes)), reported_(reported), fail_(fail_after_prefix) {}
  std::uint64_t size() override { return reported_; }
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> dst) override {
    if (fail_ && offset > 0) throw segd_io::IoError("[Errno 5] Input/output error: 'x.segd'");
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(dst.size(), bytes_.size() - offset);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, dst.begin());
    return n;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t reported_;
  bool fail_;
};

TEST(SegdFrame, ReadErrorGivesAnErrorRecord) {
  // Forward reads happen only past the prefix: make the prefix small by
  // putting the gun records far out.
  SegdSpec spec = testsupport::header_shot(0);
  spec.external.blocks[0].block_size = 300;
  for (const auto& g : testsupport::default_guns(900)) {
    spec.external.blocks[0].blocks.push_back(testsupport::gun_fire_block(g));
  }
  const auto file = build_segd(spec);
  const auto bytes = file.bytes;
  SEGDCompleteDecoder decoder("x.segd", [&](const std::string&) {
    return std::make_unique<FakeFile>(bytes, bytes.size(), true);
  });
  EXPECT_EQ(decoder.decode_all(), (Json{{"error", "[Errno 5] Input/output error: 'x.segd'"}}));
}

TEST(SegdFrame, FileShorterThanItsReportedSizeIsDecodedAsFarAsItGoes) {
  auto file = build_segd(testsupport::header_shot(24));
  const std::size_t cut =
      static_cast<std::size_t>(file.layout.block_starts.at("G_FIRE") + 10 * 64 + 5);
  std::vector<std::uint8_t> bytes(file.bytes.begin(),
                                  file.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
  SEGDCompleteDecoder decoder("x.segd", [&](const std::string&) {
    return std::make_unique<FakeFile>(bytes, 10'000'000, false);
  });
  const Json h = decoder.decode_all();
  EXPECT_EQ(h["file_info"]["filesize"], 10'000'000);
  EXPECT_EQ(h["data_blocks"]["g_fire"].size(), 10u);
  EXPECT_TRUE(h["trace_headers"].empty());
}

}  // namespace
}  // namespace qv
