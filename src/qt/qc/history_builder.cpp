#include "qt/qc/history_builder.h"

#include "core/db/project_db.h"

namespace qv {

HistoryBuilder::HistoryBuilder(std::shared_ptr<ProjectDatabase> db,
                               std::optional<gun_health::HealthGunMap> gun_map)
    : runner_(gun_health::history_store(std::move(db)), std::move(gun_map)) {
  wire();
}

HistoryBuilder::HistoryBuilder(gun_health::HistoryStore store,
                               std::optional<gun_health::HealthGunMap> gun_map)
    : runner_(std::move(store), std::move(gun_map)) {
  wire();
}

HistoryBuilder::~HistoryBuilder() { runner_.close(); }

void HistoryBuilder::wire() {
  runner_.set_progress([this](long long k, long long n, const std::string& line) {
    emit progress(static_cast<int>(k), static_cast<int>(n), QString::fromStdString(line));
  });
  runner_.set_finished([this](long long done, const std::string& error) {
    emit finished(static_cast<int>(done), QString::fromStdString(error));
  });
}

bool HistoryBuilder::start() { return runner_.start(); }
void HistoryBuilder::stop() { runner_.stop(); }
bool HistoryBuilder::running() const { return runner_.running(); }
bool HistoryBuilder::close(double seconds) { return runner_.close(seconds); }

}  // namespace qv
