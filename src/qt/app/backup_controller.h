// The main window's backups of the project database: the two timers (2 min
// once, then every 10 min), the line backup at Stop and "Back up now" all ask
// `maybe_backup`, which decides on the GUI thread and starts one copy on a
// thread of its own. The outcome comes back by the queued signal
// `db_backup_done`, is logged, and is recorded as `db_backup_last` in the
// project it was made of when that project is still open.
//
// The copying thread shares ownership of the database. `release` (at a
// project switch and at close) waits for it with a bound; a copy still
// running after that finishes on its own and its result is dropped.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/db/backup_schedule.h"

namespace qv {

class ProjectDatabase;

class BackupController : public QObject {
  Q_OBJECT
 public:
  struct Hooks {
    std::function<std::shared_ptr<ProjectDatabase>()> db;  // the open project
    std::function<bool()> monitoring;                      // the worker runs
    std::function<void(const std::string&)> log;
    // Defaults: the system's temporary folder, the UTC clock.
    std::function<bool(const std::filesystem::path&)> in_temp_folder;
    std::function<std::string()> now_utc;
  };

  explicit BackupController(Hooks hooks, QObject* parent = nullptr,
                            backup_schedule::BackupRunner::Copy copy = {});
  ~BackupController() override;

  // `_maybe_backup`: true when a copy was started.
  bool maybe_backup(const std::string& reason = "timer",
                    const std::optional<std::string>& folder = std::nullopt,
                    const std::optional<long long>& keep = std::nullopt);
  // `_backup_running`.
  bool running() const { return running_; }
  // Waits for a running copy at most `bound`; true when none runs any more.
  bool release(std::chrono::milliseconds bound);

  QTimer* first_timer() const { return first_; }
  QTimer* repeat_timer() const { return repeat_; }

 signals:
  void db_backup_done(const qv::backup_schedule::BackupOutcome& outcome);

 private:
  void on_db_backup_done(const backup_schedule::BackupOutcome& outcome);

  Hooks hooks_;
  std::unique_ptr<backup_schedule::BackupRunner> runner_;
  backup_schedule::BackupRunner::Copy copy_;
  bool running_ = false;
  QTimer* first_ = nullptr;
  QTimer* repeat_ = nullptr;
};

}  // namespace qv

Q_DECLARE_METATYPE(qv::backup_schedule::BackupOutcome)
