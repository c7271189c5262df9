// The first trace headers of a file, stepped one configured trace apart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "segd_test_util.h"

namespace qv {
namespace {

using testsupport::build_segd;
using testsupport::ChannelSetSpec;
using testsupport::SegdSpec;

// The trace number as the builder writes it: four BCD digits, read here as a
// plain 16-bit number.
int bcd_as_binary(int n) {
  return ((n / 1000) << 12) | ((n / 100 % 10) << 8) | ((n / 10 % 10) << 4) | (n % 10);
}

SegdSpec small_sets_spec(int extensions = 0) {
  SegdSpec spec = SegdSpec::shot(4);
  spec.channel_sets = {ChannelSetSpec{1, 12, 20.0, 0.5}, ChannelSetSpec{2, 3, 10.0, 0.5}};
  spec.trace_header_extensions = extensions;
  return spec;
}

ChannelSets small_sets() { return ChannelSets{{1, {12, 20.0, 0.5}}, {2, {3, 10.0, 0.5}}}; }

TEST(SegdTraceHeaders, TenConsecutiveTracesOfTheConfiguredLength) {
  testsupport::ScopedChannelSets config(small_sets(), 1);
  for (int extensions : {0, 2}) {
    const auto f = build_segd(small_sets_spec(extensions));
    const Json list = testsupport::decode_segd(f)["trace_headers"];
    ASSERT_EQ(list.size(), 10u) << extensions;
    for (int k = 0; k < 10; ++k) {
      const Json& h = list[static_cast<std::size_t>(k)];
      EXPECT_EQ(h["Trace Number"], k + 1);
      EXPECT_EQ(h["Trace Number in File"], bcd_as_binary(k + 1));
      EXPECT_EQ(h["Channel Set Number"], 1);
      EXPECT_EQ(h["Extended Headers Count"], extensions);
      EXPECT_EQ(h["File Number"], 0x1234);  // BCD 1234 read as plain binary
      EXPECT_EQ(h["Scan Type Number"], 1);
    }
  }
}

TEST(SegdTraceHeaders, RecordKeysAndByteFields) {
  testsupport::ScopedChannelSets config(small_sets(), 1);
  auto f = build_segd(small_sets_spec());
  const std::int64_t h0 = f.layout.first_trace;
  f.patch(h0 + 10,
          std::vector<std::uint8_t>{0x00, 24, 0x07, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
  const Json h = testsupport::decode_segd(f)["trace_headers"][0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : h.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("Trace Number", "File Number", "Scan Type Number",
                                           "Channel Set Number", "Trace Number in File",
                                           "Extended Headers Count", "Sample Skew", "Trace Edit",
                                           "Time Zero Sample", "Number of Samples",
                                           "Extended Sample Interval", "Sample Interval"));
  EXPECT_DOUBLE_EQ(h["Sample Skew"].get<double>(), 1.5);
  EXPECT_EQ(h["Trace Edit"], 7);
  EXPECT_EQ(h["Time Zero Sample"], 0x0102);
  EXPECT_EQ(h["Number of Samples"], 0x0304);
  EXPECT_EQ(h["Extended Sample Interval"], 5);
  EXPECT_EQ(h["Sample Interval"], 0x0607);
}

TEST(SegdTraceHeaders, WithoutExternalHeaderTheFirstTraceFollowsTheDescriptors) {
  testsupport::ScopedChannelSets config(small_sets(), 1);
  SegdSpec spec = small_sets_spec();
  spec.with_external = false;
  const auto f = build_segd(spec);
  const Json h = testsupport::decode_segd(f);
  EXPECT_EQ(h["general"]["External Header Length"], 0);
  EXPECT_EQ(h["external_start"], f.layout.first_trace);
  EXPECT_EQ(h["trace_headers"].size(), 10u);
}

TEST(SegdTraceHeaders, FewerWholeTracesThanTen) {
  testsupport::ScopedChannelSets config(small_sets(), 1);
  const auto full = build_segd(small_sets_spec());
  const std::int64_t trace = 20 + 4 * 40;
  struct Case {
    std::int64_t cut;  // bytes kept after the first trace offset
    std::size_t headers;
  };
  for (const Case& c :
       std::vector<Case>{{19, 0}, {20, 0}, {trace - 1, 0}, {trace, 1}, {3 * trace + 100, 3}}) {
    auto f = full;
    f.truncate(static_cast<std::size_t>(f.layout.first_trace + c.cut));
    EXPECT_EQ(testsupport::decode_segd(f)["trace_headers"].size(), c.headers) << c.cut;
  }
}

TEST(SegdTraceHeaders, SetWithoutALengthGivesTheFirstHeaderOnly) {
  // Set 1 missing, or configured with an interval that gives no length.
  for (const ChannelSets& sets :
       {ChannelSets{{2, {3, 10.0, 0.5}}}, ChannelSets{{1, {12, 20.0, 0.0}}},
        ChannelSets{{1, {12, 20.0, -0.5}}}, ChannelSets{{1, {0, 20.0, 0.5}}}}) {
    testsupport::ScopedChannelSets config(sets, 2);
    auto f = build_segd(small_sets_spec());
    const Json list = testsupport::decode_segd(f)["trace_headers"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["Channel Set Number"], 1);
    f.truncate(static_cast<std::size_t>(f.layout.first_trace + 19));
    EXPECT_TRUE(testsupport::decode_segd(f)["trace_headers"].empty());
  }
}

TEST(SegdTraceHeaders, LongTracesStopAtTheBytesAlreadyRead) {
  // 90 traces of 20,480 samples: only the headers that fall inside the
  // 256 KiB prefix are listed, so the decode reads no trace samples for them.
  SegdSpec spec = SegdSpec::shot(24);
  spec.channel_sets = {ChannelSetSpec{4, 90, 10240.0, 0.5}};
  testsupport::ScopedChannelSets config(ChannelSets{{4, {90, 10240.0, 0.5}}}, 4);
  const auto f = build_segd(spec);
  const std::int64_t trace = 20 + 4 * 20480;
  std::size_t expected = 0;
  while (expected < 10 && f.layout.first_trace + static_cast<std::int64_t>(expected) * trace + 20 <=
                              segd_decoder::HEADER_PREFIX_BYTES) {
    ++expected;
  }
  ASSERT_GE(expected, 2u);
  const Json list = testsupport::decode_segd(f)["trace_headers"];
  ASSERT_EQ(list.size(), expected);
  EXPECT_EQ(list[expected - 1]["Trace Number in File"], bcd_as_binary(static_cast<int>(expected)));
}

}  // namespace
}  // namespace qv
