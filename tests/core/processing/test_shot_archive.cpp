// The shot archive with headers: what goes in comes back (traces, converted
// headers, metadata), the archive's entries and JSON text, the refusals, and
// NumPy opening it without pickles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/processing/shot_archive.h"
#include "support/python.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

Json decoded_headers() {
  return Json::parse(R"({
    "general": {"file_number": 1234, "dt_ms": 0.5, "crew": "Ørsted"},
    "channel_sets": {"1": {"channels": 12}, "2": {"channels": 48}},
    "external_start": 96,
    "external": {"line": "1329P1648"},
    "data_blocks": {"g_fire": [{"gun": 1, "aim": 50.0}, {"gun": 2, "aim": 50.1}, {"gun": 3, "aim": 49.9}],
                    "phones": [], "string": "block cut short", "multip": 7, "subsrc": 2.5},
    "trace_headers": [{"channel": 1}],
    "file_info": {"size": 123456}
  })");
}

TEST(ShotArchive, DataBlocksKeepTheirCountAndFirstRow) {
  const Json converted = EnhancedNPZSaver::_headers_to_json(decoded_headers());
  EXPECT_EQ(converted["data_blocks"], Json::parse(R"({
      "g_fire": {"count": 3, "sample": {"gun": 1, "aim": 50.0}},
      "phones": {"count": 0, "sample": {}},
      "string": "block cut short", "multip": "7", "subsrc": "2.5"})"));
  std::vector<std::string> sections;
  for (const auto& [k, v] : converted.items()) sections.push_back(k);
  EXPECT_THAT(sections, ElementsAre("general", "channel_sets", "external_start", "external",
                                    "data_blocks", "trace_headers", "file_info"));
  EXPECT_EQ(converted["general"], decoded_headers()["general"]);
  EXPECT_EQ(decoded_headers()["data_blocks"]["g_fire"].size(), 3u);  // the argument is not changed
  EXPECT_THROW(EnhancedNPZSaver::_headers_to_json(Json::array()), std::invalid_argument);
}

TEST(ShotArchive, RoundTripsTracesHeadersAndMetadata) {
  testsupport::TempDir dir;
  const std::vector<float> ch7 = {0.5f, -1.25f, 3.0f};
  const std::vector<std::int32_t> ch12 = {1, -2};
  Json headers = decoded_headers();
  headers["general"]["gain"] = std::numeric_limits<double>::quiet_NaN();
  const Json metadata = Json::parse(R"({"line": "1329P1648", "sp": 1648, "mask": "0003"})");
  EnhancedNPZSaver::save_with_headers(
      dir / "shot_0001",
      {{7, npy::Array::from_float(ch7)}, {"12", npy::Array::from_int32(ch12, {1, 2})}}, headers,
      metadata);
  ASSERT_TRUE(fs::exists(dir / "shot_0001.npz"));
  EXPECT_THAT(npy::npz_names(dir / "shot_0001.npz"),
              ElementsAre("trace_7", "trace_12", "headers_json", "metadata_json"));

  const ShotArchive back = EnhancedNPZSaver::load_with_headers(dir / "shot_0001.npz");
  ASSERT_EQ(back.traces.size(), 2u);
  EXPECT_EQ(back.traces[0].first, 7);
  EXPECT_EQ(back.traces[0].second.to_float(), ch7);
  EXPECT_EQ(back.traces[1].first, 12);
  EXPECT_THAT(back.traces[1].second.shape, ElementsAre(1u, 2u));
  EXPECT_THAT(back.traces[1].second.to_int64(), ElementsAre(1, -2));
  EXPECT_TRUE(std::isnan(back.headers["general"]["gain"].get<double>()));
  Json expected = EnhancedNPZSaver::_headers_to_json(decoded_headers());
  Json got = back.headers;
  got["general"].erase("gain");
  EXPECT_EQ(got, expected);
  EXPECT_EQ(back.metadata, metadata);

  // The JSON entry is one ASCII line with Python's separators.
  const auto entry = npy::read_npz_array(dir / "shot_0001.npz", "metadata_json");
  ASSERT_TRUE(entry.has_value());
  const std::string text = R"({"line": "1329P1648", "sp": 1648, "mask": "0003"})";
  EXPECT_EQ(entry->dtype.descr(), "|S" + std::to_string(text.size()));
  EXPECT_THAT(entry->shape, ElementsAre(1u));
  EXPECT_EQ(entry->to_strings()[0], text);
  EXPECT_THAT(npy::read_npz_array(dir / "shot_0001.npz", "headers_json")->to_strings()[0],
              HasSubstr(R"("crew": "\u00d8rsted")"));
}

TEST(ShotArchive, OptionalPartsAndPaths) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    std::string path;
    std::optional<Json> metadata;
    std::string written;
    std::vector<std::string> entries;
  };
  const std::vector<Case> cases = {
      {"no metadata", "a", std::nullopt, "a.npz", {"headers_json"}},
      {"empty metadata", "b.npz", Json::object(), "b.npz", {"headers_json"}},
      {"metadata",
       "c.data",
       Json::parse(R"({"k": 1})"),
       "c.data.npz",
       {"headers_json", "metadata_json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnhancedNPZSaver::save_with_headers(
        dir / c.path, {}, Json::parse(R"({"error": "Not a SEG-D file"})"), c.metadata);
    ASSERT_TRUE(fs::exists(dir / c.written));
    EXPECT_EQ(npy::npz_names(dir / c.written), c.entries);
    const ShotArchive back = EnhancedNPZSaver::load_with_headers(dir / c.written);
    EXPECT_TRUE(back.traces.empty());
    EXPECT_EQ(back.headers, Json::parse(R"({"error": "Not a SEG-D file"})"));
    EXPECT_EQ(back.metadata, c.metadata && !c.metadata->empty() ? *c.metadata : Json::object());
  }
  // Unusable headers: nothing is written.
  EXPECT_THROW(EnhancedNPZSaver::save_with_headers(dir / "d", {}, Json("text")),
               std::invalid_argument);
  EXPECT_FALSE(fs::exists(dir / "d.npz"));
}

TEST(ShotArchive, LoadReadsChannelsFromEntryNamesAndRefusesBadEntries) {
  testsupport::TempDir dir;
  const auto one = [](float v) { return npy::Array::from_float(std::vector<float>{v}); };
  npy::write_npz(dir / "names.npz", {{"trace_12", one(1)},
                                     {"trace_12_b", one(2)},
                                     {"trace_3", one(3)},
                                     {"other", one(4)},
                                     {"headers_json", npy::Array::from_bytes({"{}"})}});
  const ShotArchive back = EnhancedNPZSaver::load_with_headers(dir / "names.npz");
  ASSERT_EQ(back.traces.size(), 2u);
  EXPECT_EQ(back.traces[0].first, 12);
  EXPECT_EQ(back.traces[0].second.to_float()[0], 2.0f);  // the later entry of channel 12
  EXPECT_EQ(back.traces[1].first, 3);

  std::string object_npy = npy::encode_header(npy::Header{npy::DType::float32(), {1}, false, 0});
  object_npy.replace(object_npy.find("<f4"), 3, "|O8");
  npy::Array text_json = npy::Array::from_unicode({"{\"a\": 1}"});
  struct Case {
    const char* name;
    npy::NamedArrays entries;
  };
  const std::vector<Case> cases = {
      {"letters for a channel", {{"trace_L1", one(1)}}},
      {"no channel", {{"trace_", one(1)}}},
      {"headers not JSON", {{"headers_json", npy::Array::from_bytes({"{\"a\": "})}}},
      {"headers not UTF-8", {{"headers_json", npy::Array::from_bytes({"{\"a\": \"\xff\"}"})}}},
      {"metadata not JSON", {{"metadata_json", npy::Array::from_bytes({"nan nan"})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    npy::write_npz(dir / "bad.npz", c.entries);
    EXPECT_ANY_THROW(EnhancedNPZSaver::load_with_headers(dir / "bad.npz"));
  }
  // A Unicode JSON entry reads as well as a byte string one.
  npy::write_npz(dir / "u.npz", {{"metadata_json", text_json}});
  EXPECT_EQ(EnhancedNPZSaver::load_with_headers(dir / "u.npz").metadata,
            Json::parse(R"({"a": 1})"));
  EXPECT_THROW(EnhancedNPZSaver::load_with_headers(dir / "missing.npz"), npy::NpyError);
}

TEST(ShotArchive, NumpyOpensTheArchiveWithoutPickles) {
  if (testsupport::python_path().empty()) GTEST_SKIP() << "QV_PYTHON3 names no interpreter";
  testsupport::TempDir dir;
  std::vector<float> samples(2048);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = std::sin(static_cast<float>(i) * 0.01f);
  EnhancedNPZSaver::save_with_headers(
      dir / "shot.npz",
      {{1, npy::Array::from_float(samples)}, {2, npy::Array::from_float(samples)}},
      decoded_headers(), Json::parse(R"({"sp": 1648})"));
  const auto r = testsupport::run_python(R"(
import json, zipfile, numpy as np
z = np.load('shot.npz')
assert z.files == ['trace_1', 'trace_2', 'headers_json', 'metadata_json'], z.files
t = z['trace_1']
assert t.dtype == np.float32 and t.shape == (2048,)
assert np.allclose(t, np.sin(np.arange(2048, dtype=np.float32) * np.float32(0.01)), atol=1e-6)
h = json.loads(z['headers_json'][0].decode('utf-8'))
assert h['data_blocks']['g_fire'] == {'count': 3, 'sample': {'gun': 1, 'aim': 50.0}}, h['data_blocks']
assert h['data_blocks']['phones'] == {'count': 0, 'sample': {}}
assert h['general']['crew'] == '\u00d8rsted' and list(h)[0] == 'general'
assert json.loads(z['metadata_json'][0]) == {'sp': 1648}
assert all(i.compress_type == zipfile.ZIP_STORED for i in zipfile.ZipFile('shot.npz').infolist())
print('CHECKED')
)",
                                         dir.path());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("CHECKED"));
}

}  // namespace
}  // namespace qv
