// Far-field and hydrophone-QC rows: the line a late record is filed under,
// the stored encodings (signature blob, compact JSON, NULL for empty
// records) and the decoded read-back.
#include <cmath>

#include "shot_db_fixture.h"

namespace qv {
namespace {

using dbtest::is_null;
using dbtest::real;

FarFieldExtras on_line(const std::string& line) {
  FarFieldExtras e;
  e.line_name = line;
  return e;
}

class FarFieldTest : public dbtest::ShotDbTest {
 protected:
  void store_shot(const std::string& line, const std::string& mask, double sp = 1) {
    auto s = shot(line, sp);
    s.nav_mask = mask;
    store(s);
  }
};

TEST_F(FarFieldTest, LateRecordsFollowTheLineOfTheirSourcesLastShot) {
  EXPECT_EQ(db_->far_field_line(1), "UNKNOWN");
  store_shot("A", "0001");
  store_shot("B", "0002");
  EXPECT_EQ(db_->far_field_line(1), "A");
  EXPECT_EQ(db_->far_field_line(2), "B");
  EXPECT_EQ(db_->far_field_line(8), "B") << "a source never seen: the latest line";
  db_->begin_session();
  EXPECT_EQ(db_->far_field_line(1), "A") << "a new run keeps what each source shot last";
}

TEST_F(FarFieldTest, SignatureIsStoredAsLittleEndianFloat32AndReadBack) {
  store_shot("S", "0001", 10);
  FarFieldExtras extras;
  extras.signature = std::vector<double>{0.5, -1.0, 2.0};
  extras.sig_dt = 0.0005;
  extras.method = "notional";
  db_->add_far_field(1, 10.0,
                     Json::object({{"peak_to_peak", 31.5},
                                   {"notch_hz", "120.5"},
                                   {"other", "ignored"},
                                   {"rms_2s", nullptr}}),
                     extras);
  settle();
  const auto raw = raw_query("SELECT signature FROM far_field");
  ASSERT_EQ(raw.size(), 1u);
  const std::vector<std::uint8_t> expected{0x00, 0x00, 0x00, 0x3F,   // 0.5f
                                           0x00, 0x00, 0x80, 0xBF,   // -1.0f
                                           0x00, 0x00, 0x00, 0x40};  // 2.0f
  EXPECT_EQ(std::get<Blob>(raw[0][0]).bytes, expected);

  const auto rows = db_->far_field_rows({"S"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].line_name, "S");
  EXPECT_EQ(rows[0].source_number, 1);
  ASSERT_TRUE(rows[0].signature);
  EXPECT_EQ(*rows[0].signature, (std::vector<double>{0.5, -1.0, 2.0}));
  EXPECT_DOUBLE_EQ(*rows[0].sig_dt, 0.0005);
  EXPECT_EQ(rows[0].metric("peak_to_peak"), 31.5);
  EXPECT_EQ(rows[0].metric("notch_hz"), 120.5);
  EXPECT_EQ(rows[0].metric("rms_2s"), std::nullopt);
  EXPECT_EQ(rows[0].method, "notional");
  EXPECT_EQ(rows[0].n_checks, 0);
}

TEST_F(FarFieldTest, EmptyRecordsAndMetricsAreStoredAsNull) {
  store_shot("E", "0001", 1);
  FarFieldExtras extras;
  extras.cluster_qc = Json::object();
  extras.notional_qc =
      Json::object({{"status", "pass"}, {"level", NAN}, {"reasons", Json::array()}});
  extras.n_checks = 4;
  extras.n_failed = 1;
  db_->add_far_field(1, 1.0, Json::object(), extras);
  settle();
  const auto raw = raw_query(
      "SELECT peak_to_peak, notch_expected_hz, signature, cluster_qc, "
      "notional_qc FROM far_field");
  ASSERT_EQ(raw.size(), 1u);
  for (int i : {0, 1, 2, 3}) EXPECT_TRUE(is_null(raw[0][i])) << i;
  // Compact JSON: no blanks after separators; a non-finite figure is null, so
  // that a strict JSON reader still takes the whole record.
  EXPECT_EQ(std::get<std::string>(raw[0][4]), R"({"status":"pass","level":null,"reasons":[]})");

  const auto rows = db_->far_field_rows({"E"});
  ASSERT_EQ(rows.size(), 1u);
  for (const auto& m : rows[0].metrics) EXPECT_FALSE(m.has_value());
  EXPECT_FALSE(rows[0].signature);
  EXPECT_EQ(rows[0].cluster_qc, Json::object());
  EXPECT_EQ(rows[0].notional_qc["status"], "pass");
  EXPECT_TRUE(rows[0].notional_qc["level"].is_null());
  EXPECT_EQ(rows[0].n_checks, 4);
  EXPECT_EQ(rows[0].n_failed, 1);
}

TEST_F(FarFieldTest, UnconvertibleValuesThrowAndQueueNothing) {
  EXPECT_THROW(db_->add_far_field(1, 1.0, Json::object({{"peak_to_peak", "loud"}})),
               std::invalid_argument);
  EXPECT_THROW(db_->add_far_field(1, 1.0, Json::object({{"bw_3db_hz", Json::array({1})}})),
               std::invalid_argument);
  EXPECT_THROW(db_->add_far_field(1, 1.0, Json::array({1, 2})), std::invalid_argument);
  settle();
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM far_field"), 0);
}

TEST_F(FarFieldTest, StoringTheSameShotAgainKeepsOneRowWithTheLaterValues) {
  db_->add_far_field(1, 5.0, Json::object({{"peak_to_peak", 10.0}}), on_line("L"));
  db_->add_far_field(1, 5.0, Json::object({{"peak_to_peak", 12.0}}), on_line("L"));
  settle();
  const auto rows = db_->far_field_rows({"L"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].metric("peak_to_peak"), 12.0);
}

TEST_F(FarFieldTest, RowsComeByLineTextThenShotPointThenSource) {
  for (const auto& [line, sp, src] : std::vector<std::tuple<std::string, double, long long>>{
           {"L2", 2, 1}, {"L10", 3, 2}, {"L10", 3, 1}, {"L2", 1, 4}, {"L3", 1, 1}}) {
    db_->add_far_field(src, sp, Json::object(), on_line(line));
    db_->add_hydrophone_qc(src, sp, Json::object({{"h", 1}}), line);
  }
  settle();
  std::vector<std::tuple<std::string, double, long long>> ff;
  for (const auto& r : db_->far_field_rows({"L2", "", "L10"}))
    ff.emplace_back(r.line_name, r.shot_point, r.source_number);
  const std::vector<std::tuple<std::string, double, long long>> expected{
      {"L10", 3, 1}, {"L10", 3, 2}, {"L2", 1, 4}, {"L2", 2, 1}};
  EXPECT_EQ(ff, expected);
  std::vector<std::tuple<std::string, double, long long>> hq;
  for (const auto& r : db_->hydrophone_qc_rows({"L2", "L10"}))
    hq.emplace_back(r.line_name, r.shot_point, r.source_number);
  EXPECT_EQ(hq, expected);
  EXPECT_TRUE(db_->far_field_rows({}).empty());
  EXPECT_TRUE(db_->far_field_rows({"", ""}).empty());
  EXPECT_TRUE(db_->hydrophone_qc_rows({""}).empty());
}

TEST_F(FarFieldTest, HydrophoneQcFollowsTheSourcesLineAndReadsBadDataAsEmpty) {
  store_shot("H", "0004", 9);
  const Json record =
      Json::object({{"phones", Json::array({Json::object({{"ch", 3}, {"p2p", 1.5}})})}});
  db_->add_hydrophone_qc(4, 9.0, record, std::nullopt, 2);
  settle();
  auto rows = db_->hydrophone_qc_rows({"H"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].data, record);
  EXPECT_EQ(rows[0].source_id, 2);
  EXPECT_EQ(std::get<std::string>(raw_query("SELECT data FROM hydrophone_qc")[0][0]),
            R"({"phones":[{"ch":3,"p2p":1.5}]})");

  for (const auto& [sp, data] : std::vector<std::pair<double, SqlValue>>{
           {1, nullptr}, {2, std::string()}, {3, std::string("{not json")}}) {
    raw_exec(
        "INSERT INTO hydrophone_qc (line_name, shot_point, source_number, data) VALUES "
        "('Q', ?, 1, ?)",
        {sp, data});
  }
  rows = db_->hydrophone_qc_rows({"Q"});
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : rows) EXPECT_EQ(r.data, Json::object()) << r.shot_point;
}

TEST_F(FarFieldTest, NonFiniteFiguresAreStoredAsNullAndOlderTokensStillRead) {
  const Json record = Json::parse(R"({"w": [0.0, 200.0, 20.0, "seg"], "dt": 0.5,
                                      "ch": {"3": [1.5, 0.75, null]}, "guns": {"3": [1]}})");
  Json with_inf = record;
  with_inf["ch"]["3"][2] = INFINITY;
  db_->add_hydrophone_qc(1, 1.0, with_inf, std::string("N"));
  FarFieldExtras extras = on_line("N");
  extras.cluster_qc = Json{{"clusters", Json{{"1,2", Json{{"zg", NAN}, {"zs", 6.0}}}}}};
  db_->add_far_field(1, 1.0, Json::object(), extras);
  settle();
  EXPECT_EQ(db_->hydrophone_qc_rows({"N"})[0].data, record);
  EXPECT_EQ(std::get<std::string>(raw_query("SELECT cluster_qc FROM far_field")[0][0]),
            R"({"clusters":{"1,2":{"zg":null,"zs":6.0}}})");

  // Records written before keep their bare tokens and read back whole.
  raw_exec(
      "INSERT INTO hydrophone_qc (line_name, shot_point, source_number, data) VALUES "
      "('O', 1, 1, '{\"ch\":{\"3\":[NaN,Infinity,2.0]}}')");
  const auto old = db_->hydrophone_qc_rows({"O"});
  ASSERT_EQ(old.size(), 1u);
  EXPECT_TRUE(std::isnan(old[0].data["ch"]["3"][0].get<double>()));
  EXPECT_EQ(old[0].data["ch"]["3"][2], 2.0);
}

TEST_F(FarFieldTest, UnreadableStoredRecordsReadAsEmptyButABrokenSignatureFails) {
  raw_exec(
      "INSERT INTO far_field (line_name, shot_point, source_number, cluster_qc, "
      "notional_qc) VALUES ('J', 1, 1, '{oops', '')");
  const auto rows = db_->far_field_rows({"J"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].cluster_qc, Json::object());
  EXPECT_EQ(rows[0].notional_qc, Json::object());

  raw_exec(
      "INSERT INTO far_field (line_name, shot_point, source_number, signature) VALUES "
      "('K', 1, 1, ?)",
      {Blob{{1, 2, 3, 4, 5}}});
  EXPECT_THROW(db_->far_field_rows({"K"}), std::runtime_error);
}

}  // namespace
}  // namespace qv
