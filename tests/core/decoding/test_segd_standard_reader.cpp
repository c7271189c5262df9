// A reader written from the SEG-D rev 2.1 standard alone (BCD fields, counts
// of 0xFF continued in general header block 2, demultiplexed traces whose
// length comes from trace header extension 1) reads the builder's files; it
// must agree with the decoder and the file geometry on every shared value.
#include <gtest/gtest.h>

#include "core/decoding/file_geometry.h"
#include "segd_test_util.h"
#include "support/python.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

const char* const STANDARD_READER = R"PY(
import json, struct, sys

def bcd(b):
    return (b >> 4) * 10 + (b & 15)

def bcd_digits(bs):
    return int("".join("%d%d" % (b >> 4, b & 15) for b in bs))

data = open(sys.argv[1], "rb").read()
g1, g2 = data[0:32], data[32:64]
out = {}
out["file_number"] = bcd_digits(g1[0:2])
out["format_code"] = "%02x%02x" % (g1[2], g1[3])
out["general_constants"] = bcd_digits(g1[4:10])
out["year"] = bcd(g1[10])
additional = g1[11] >> 4
out["general_blocks"] = 1 + additional
out["julian_day"] = (g1[11] & 15) * 100 + bcd(g1[12])
out["time"] = [bcd(g1[13]), bcd(g1[14]), bcd(g1[15])]
out["base_scan_ms"] = g1[22] / 16.0

def count(byte_value, block2_at):
    if byte_value == 0xFF:
        return struct.unpack(">H", g2[block2_at:block2_at + 2])[0]
    return bcd(byte_value)

channel_sets = count(g1[28], 3)
extended = count(g1[30], 5)
external = count(g1[31], 7)
out["channel_sets"] = channel_sets
out["extended_blocks"] = extended
out["external_blocks"] = external
out["revision"] = "%d.%d" % (g2[10], g2[11])

sets = []
for i in range(channel_sets):
    d = data[32 * out["general_blocks"] + 32 * i:][:32]
    sets.append({"number": bcd(d[1]), "channels": bcd_digits(d[8:10]), "type": d[10] >> 4})
out["sets"] = sets
out["external_start"] = 32 * (out["general_blocks"] + channel_sets + extended)
pos = out["external_start"] + 32 * external
out["first_trace"] = pos

# Walk every trace: 20 bytes, 32 per extension, samples from extension 1.
traces = []
while pos + 20 <= len(data):
    h = data[pos:pos + 20]
    ext = h[9]
    e1 = data[pos + 20:pos + 52]
    samples = int.from_bytes(e1[7:10], "big")
    first = struct.unpack(">f", data[pos + 20 + 32 * ext:][:4])[0] if samples else None
    traces.append([bcd(h[3]), bcd_digits(h[4:6]), samples, first, pos])
    pos += 20 + 32 * ext + 4 * samples
out["traces"] = traces
out["end"] = pos
print(json.dumps(out))
)PY";

TEST(SegdStandardReader, AgreesWithTheDecoderAndTheGeometry) {
  if (testsupport::python_path().empty()) GTEST_SKIP() << "no python3";
  testsupport::TempDir dir;
  testsupport::SegdSpec spec = testsupport::SegdSpec::shot(24);
  spec.channel_sets = {{1, 3, 10.0, 0.5}, {2, 12, 4.0, 0.25}, {4, 5, 20.0, 0.5}};
  spec.trace_header_extensions = 1;
  spec.general.extended_header_blocks = 11;  // above 9: 0xFF and block 2
  spec.general.file_number = 4321;
  spec.general.general_constants = 123456789012ULL;
  const auto file = testsupport::build_segd(spec);
  const std::string path = (dir / "shot.segd").string();
  file.write(path);
  std::ofstream(dir / "reader.py") << STANDARD_READER;

  const auto run =
      testsupport::run_python("import runpy, sys\nsys.argv = ['reader.py', '" + path +
                                  "']\nrunpy.run_path('reader.py', run_name='__main__')\n",
                              dir.path());
  ASSERT_EQ(run.status, 0) << run.output;
  const Json std_read = Json::parse(run.output);

  testsupport::ScopedChannelSets config(
      ChannelSets{{1, {3, 10.0, 0.5}}, {2, {12, 4.0, 0.25}}, {4, {5, 20.0, 0.5}}}, 4);
  const Json h = segd_decoder::decode_file(path);
  const Json& gh = h["general"];
  EXPECT_EQ(std_read["file_number"], gh["File Number"]);
  EXPECT_EQ(std_read["format_code"], gh["Format Code"]);
  EXPECT_EQ(std_read["general_constants"], gh["SP Number"]);
  EXPECT_EQ(std_read["year"], gh["Year"]);
  EXPECT_EQ(std_read["julian_day"], gh["Julian Day"]);
  EXPECT_EQ(std_read["time"], Json::array({gh["Hour"], gh["Minute"], gh["Second"]}));
  EXPECT_EQ(std_read["general_blocks"], gh["Total GH Blocks"]);
  EXPECT_DOUBLE_EQ(std_read["base_scan_ms"].get<double>() / 1000.0,
                   gh["Base Scan Interval"].get<double>());
  EXPECT_EQ(std_read["channel_sets"], gh["Channel Sets per Scan Type"]);
  EXPECT_EQ(std_read["extended_blocks"], gh["Extended Header Length"]);
  EXPECT_EQ(std_read["external_blocks"], gh["External Header Length"]);
  EXPECT_EQ(std_read["revision"], "2.1");
  ASSERT_EQ(std_read["sets"].size(), h["channel_sets"].size());
  for (std::size_t i = 0; i < h["channel_sets"].size(); ++i) {
    EXPECT_EQ(std_read["sets"][i]["number"], h["channel_sets"][i]["Channel Set Number"]);
    EXPECT_EQ(std_read["sets"][i]["channels"], h["channel_sets"][i]["Number of Channels"]);
  }
  EXPECT_EQ(std_read["external_start"], h["external_start"]);

  const FileGeometry g = file_geometry::file_geometry(path);
  EXPECT_EQ(std_read["first_trace"], g.first_trace_offset);
  EXPECT_EQ(g.header_size, 20 + 32);
  EXPECT_EQ(std_read["end"],
            static_cast<std::int64_t>(file.bytes.size()));  // every byte is a trace

  // The first trace of every set lies where the configured layout puts it,
  // and its first sample is the one the builder wrote there.
  const Json& traces = std_read["traces"];
  ASSERT_EQ(traces.size(), 3u + 12u + 5u);
  for (const int set : {1, 2, 4}) {
    const auto it = std::find_if(traces.begin(), traces.end(),
                                 [&](const Json& t) { return t[0] == set && t[1] == 1; });
    ASSERT_NE(it, traces.end()) << set;
    EXPECT_EQ((*it)[4], file_geometry::set_start_offset(g.first_trace_offset, g.header_size, set))
        << set;
    EXPECT_EQ((*it)[3], testsupport::default_sample_value(set, 1, 0)) << set;
  }
  EXPECT_EQ(g.active_set_start,
            file_geometry::set_start_offset(g.first_trace_offset, g.header_size, 4));
  // The decoder's trace headers are the standard reader's first ten traces,
  // across the end of set 1.
  ASSERT_EQ(h["trace_headers"].size(), 10u);
  for (std::size_t k = 0; k < 10; ++k) {
    EXPECT_EQ(h["trace_headers"][k]["Channel Set Number"], traces[k][0]) << k;
    EXPECT_EQ(h["trace_headers"][k]["Trace Number in File"],
              (traces[k][1].get<int>() / 10) * 16 + traces[k][1].get<int>() % 10)
        << k;
  }
}

}  // namespace
}  // namespace qv
