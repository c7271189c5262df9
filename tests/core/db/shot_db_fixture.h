// A fresh project database in a temporary folder for the shot-data and
// record tests, with direct access to the file beside the database object.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <fstream>

#include "db_test_util.h"
#include "support/project_builder.h"

namespace qv::dbtest {

class ShotDbTest : public ::testing::Test {
 protected:
  ShotDbTest() : db_(std::make_shared<ProjectDatabase>(path_, fast_options(lines_))) {}

  // Waits until the writer has committed everything queued so far.
  void settle() { ASSERT_TRUE(db_->flush(10.0)); }

  // Runs a statement on a connection of its own (another program's view).
  void raw_exec(const std::string& sql, const SqlRow& params = {}) {
    SQLite::Database raw(path_, SQLite::OPEN_READWRITE, dbtest::BUSY_MS);
    SQLite::Statement st(raw, sql);
    project_db::bind_params(st, params);
    st.exec();
  }
  QueryResult raw_query(const std::string& sql, const SqlRow& params = {}) {
    SQLite::Database raw(path_, SQLite::OPEN_READONLY, dbtest::BUSY_MS);
    SQLite::Statement st(raw, sql);
    project_db::bind_params(st, params);
    auto columns = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < st.getColumnCount(); ++i) columns->emplace_back(st.getColumnName(i));
    QueryResult out;
    while (st.executeStep()) {
      SqlRow row;
      for (int i = 0; i < st.getColumnCount(); ++i)
        row.push_back(project_db::column_value(st.getColumn(i)));
      out.emplace_back(columns, std::move(row));
    }
    return out;
  }
  long long raw_count(const std::string& sql, const SqlRow& params = {}) {
    const auto r = raw_query(sql, params);
    return std::get<long long>(r.at(0)[0]);
  }

  // One shot through add_shot with the builder's headers.
  std::vector<ShotRowMap> store(const testsupport::ShotSpec& spec) {
    return db_->add_shot("/segd/" + spec.line + ".segd", testsupport::shot_headers(spec));
  }
  testsupport::ShotSpec shot(const std::string& line, double sp, int guns = 2) {
    testsupport::ShotSpec s;
    s.line = line;
    s.shot_point = sp;
    s.guns = guns;
    return s;
  }

  // An empty per-shot NPZ file of `line` under npz/<folder>/shots.
  std::filesystem::path npz_file(const std::string& folder, const std::string& name) {
    return dbtest::make_npz_file(dir_.path(), folder, name);
  }

  testsupport::TempDir dir_;
  std::string path_ = (dir_ / "project.db").string();
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  std::shared_ptr<ProjectDatabase> db_;
};

inline double real(const SqlValue& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* n = std::get_if<long long>(&v)) return static_cast<double>(*n);
  ADD_FAILURE() << "not a number";
  return 0.0;
}
inline bool is_null(const SqlValue& v) { return std::holds_alternative<std::nullptr_t>(v); }

}  // namespace qv::dbtest
