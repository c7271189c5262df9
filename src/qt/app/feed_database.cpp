#include <memory>

#include "core/db/project_db.h"
#include "qt/app/window_ports.h"

namespace qv {

namespace {

class ProjectFeedDatabase : public FeedDatabase {
 public:
  explicit ProjectFeedDatabase(std::shared_ptr<ProjectDatabase> db) : db_(std::move(db)) {}

  Json get_setting(const std::string& key) override { return db_->get_setting(key); }
  void set_setting(const std::string& key, const Json& value) override {
    db_->set_setting(key, value);
  }
  std::vector<Json> add_shot(const std::string& filepath, const Json& headers,
                             const std::set<long long>& expected_nav_masks,
                             const std::map<long long, long long>& mask_to_source) override {
    std::vector<Json> rows;
    for (const ShotRowMap& row :
         db_->add_shot(filepath, headers, expected_nav_masks, mask_to_source)) {
      Json record = Json::object();
      for (std::string_view column : project_db::SHOT_COLUMNS)
        pyjson::append_new_key(record, std::string(column),
                               project_db::json_from_sql_value(row.get(column)));
      rows.push_back(std::move(record));
    }
    return rows;
  }
  void add_pb(long long key, double sp, double ratio) override { db_->add_pb(key, sp, ratio); }
  std::string far_field_line(long long key) override { return db_->far_field_line(key); }
  void add_far_field(long long key, double sp, const Json& metrics,
                     const FarFieldExtras& extras) override {
    db_->add_far_field(key, sp, metrics, extras);
  }
  void add_hydrophone_qc(long long key, double sp, const Json& record,
                         std::optional<long long> source_id) override {
    db_->add_hydrophone_qc(key, sp, record, std::nullopt, source_id);
  }
  std::vector<FarFieldRecord> far_field_rows(const std::vector<std::string>& lines) override {
    return db_->far_field_rows(lines);
  }
  void store_line_history(const std::vector<Json>& gun_rows,
                          const std::vector<Json>& line_rows) override {
    db_->store_line_history(gun_rows, line_rows);
  }
  void store_shot_briefs(const std::vector<Json>& records) override {
    db_->store_shot_briefs(records);
  }
  void store_drift_event(const Json& event) override { db_->store_drift_event(event); }
  std::vector<Json> gun_line_stats() override { return db_->gun_line_stats(); }
  std::vector<Json> line_summaries() override { return db_->line_summaries(); }
  std::vector<Json> drift_events() override { return db_->drift_events(); }
  std::set<std::string> excluded_lines() override { return db_->excluded_lines(); }
  std::vector<Json> bbt_history() override { return db_->bbt_history(); }

 private:
  std::shared_ptr<ProjectDatabase> db_;
};

}  // namespace

std::shared_ptr<FeedDatabase> feed_database(std::shared_ptr<ProjectDatabase> db) {
  if (!db) return nullptr;
  return std::make_shared<ProjectFeedDatabase>(std::move(db));
}

}  // namespace qv
