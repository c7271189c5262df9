// A project database in a temporary folder whose shot_data rows a test writes
// as it states them (any columns, any values), through the database's own
// writer so that the data version moves as in the program.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/db/project_db.h"
#include "support/temp_dir.h"

namespace qv::reporttest {

inline ProjectDatabaseOptions quiet_options() {
  ProjectDatabaseOptions o;
  o.print = [](const std::string&) {};
  o.remember_project = [](const std::string&) {};
  o.close_wait_s = 10.0;
  return o;
}

class LineDb {
 public:
  LineDb()
      : db_(std::make_unique<ProjectDatabase>((dir_ / "project.db").string(), quiet_options())) {}

  ProjectDatabase& db() { return *db_; }
  std::string path() const { return (dir_ / "project.db").string(); }

  // Stores rows (objects keyed by shot_data column) in one commit, in order.
  void insert(const std::vector<Json>& rows) {
    auto holder = std::make_shared<WriterResult>();
    db_->enqueue(WriterMessage{
        "exec", ExecRequest{"test rows",
                            [rows](SQLite::Database& con) {
                              for (const Json& row : rows) {
                                std::string cols;
                                std::string marks;
                                SqlRow values;
                                for (const auto& [k, v] : row.items()) {
                                  cols += (cols.empty() ? "" : ", ") + k;
                                  marks += marks.empty() ? "?" : ", ?";
                                  values.push_back(project_db::sql_value_from_json(v));
                                }
                                SQLite::Statement st(con, "INSERT OR REPLACE INTO shot_data (" +
                                                              cols + ") VALUES (" + marks + ")");
                                project_db::bind_params(st, values);
                                st.exec();
                              }
                              con.exec("COMMIT");
                              return Json();
                            },
                            holder}});
    ASSERT_TRUE(holder->done.wait_for(30.0));
    if (holder->error) std::rethrow_exception(holder->error);
  }

 private:
  testsupport::TempDir dir_{"qv-reports"};
  std::unique_ptr<ProjectDatabase> db_;
};

// A shot-level row and a gun row with the columns the tests read; the rest NULL.
inline Json shot_row(const std::string& line, double sp, long long source,
                     const std::string& shot_time = "", const std::string& navmask = "0001") {
  Json r = {{"line_name", line}, {"shot_point", sp},   {"source_number", source},
            {"gun_number", 0},   {"navmask", navmask}, {"nav_mask_ok", 1}};
  if (!shot_time.empty()) r["shot_time"] = shot_time;
  return r;
}

inline Json gun_row(const std::string& line, double sp, long long source, long long gun,
                    int triggered, const std::string& shot_time = "") {
  Json r = {{"line_name", line},          {"shot_point", sp},
            {"source_number", source},    {"gun_number", gun},
            {"triggered", triggered},     {"gun_error", 0.1},
            {"gun_error_limit", 1.5},     {"depth", 6.0},
            {"nominal_depth", 6.0},       {"shallow_depth_tol", 1.0},
            {"deep_depth_tol", 1.0},      {"pressure", 2000},
            {"low_pressure_limit", 1800}, {"high_pressure_limit", 2200},
            {"firing_time", 50.0},        {"gun_aim_point", 50.0}};
  if (!shot_time.empty()) r["shot_time"] = shot_time;
  return r;
}

}  // namespace qv::reporttest
