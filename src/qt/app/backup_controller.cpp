#include "qt/app/backup_controller.h"

#include "core/common/timefmt.h"
#include "core/db/project_db.h"
#include "qt/common/guarded.h"

namespace qv {

BackupController::BackupController(Hooks hooks, QObject* parent,
                                   backup_schedule::BackupRunner::Copy copy)
    : QObject(parent), hooks_(std::move(hooks)), copy_(std::move(copy)) {
  qRegisterMetaType<backup_schedule::BackupOutcome>();
  if (!hooks_.in_temp_folder)
    hooks_.in_temp_folder = [](const std::filesystem::path& p) {
      return backup_schedule::in_system_temp_folder(p);
    };
  if (!hooks_.now_utc) hooks_.now_utc = [] { return timefmt::utc_iso_now(); };
  runner_ = std::make_unique<backup_schedule::BackupRunner>(copy_);
  connect(this, &BackupController::db_backup_done, this, &BackupController::on_db_backup_done,
          Qt::QueuedConnection);
  first_ = new QTimer(this);
  first_->setSingleShot(true);
  first_->setInterval(backup_schedule::FIRST_BACKUP_MS);
  repeat_ = new QTimer(this);
  repeat_->setInterval(backup_schedule::BACKUP_TICK_MS);
  for (QTimer* t : {first_, repeat_})
    connect(t, &QTimer::timeout, this, [this] { guarded([&] { maybe_backup("timer"); }); });
  first_->start();
  repeat_->start();
}

// The copy is waited for with the runner's bound before anything here goes.
BackupController::~BackupController() { runner_.reset(); }

bool BackupController::maybe_backup(const std::string& reason,
                                    const std::optional<std::string>& folder,
                                    const std::optional<long long>& keep) {
  const auto db = hooks_.db ? hooks_.db() : nullptr;
  backup_schedule::BackupContext ctx;
  ctx.has_db = db != nullptr;
  ctx.running = running_;
  if (db) {
    ctx.db_path = db->db_path();
    try {
      ctx.policy = db_backup::backup_config(db->get_setting("db_backup", Json()));
    } catch (const std::exception&) {
      ctx.policy = db_backup::BACKUP_DEFAULTS;
    }
    if (reason != "manual" && !ctx.db_path.empty()) {
      try {
        ctx.in_temp_folder = hooks_.in_temp_folder(ctx.db_path);
      } catch (const std::exception&) {  // tested as if elsewhere
      }
      try {
        ctx.last_utc = backup_schedule::last_backup_utc(
            db->get_setting(std::string(backup_schedule::LAST_BACKUP_KEY), Json()));
      } catch (const std::exception&) {
      }
      ctx.now_utc = hooks_.now_utc();
      ctx.monitoring = hooks_.monitoring && hooks_.monitoring();
      ctx.journal_mode = db->journal_mode();
    }
  }
  const auto plan = backup_schedule::decide_backup(ctx, {reason, folder, keep});
  if (!plan) return false;
  // The runner is one copy at a time; a thread that ended but was not joined
  // yet is joined here without waiting.
  if (!runner_->start(db, *plan,
                      [this](backup_schedule::BackupOutcome out) { emit db_backup_done(out); }))
    return false;
  running_ = true;
  return true;
}

void BackupController::on_db_backup_done(const backup_schedule::BackupOutcome& outcome) {
  running_ = false;  // first, so that no failure below blocks the next backup
  guarded([&] {
    const auto db = hooks_.db ? hooks_.db() : nullptr;
    if (db) {
      const auto rec =
          backup_schedule::last_backup_record(outcome, db->db_path(), hooks_.now_utc());
      if (rec) {
        try {
          db->set_setting(std::string(backup_schedule::LAST_BACKUP_KEY), *rec);
        } catch (const std::exception&) {  // the success line is logged all the same
        }
      }
    }
    if (hooks_.log) hooks_.log(backup_schedule::outcome_log_line(outcome));
  });
}

bool BackupController::release(std::chrono::milliseconds bound) {
  if (runner_->wait(bound)) return true;
  // Let the copy finish on its own; its result goes nowhere, and a new
  // runner serves the next project.
  runner_->release(std::chrono::milliseconds(0));
  runner_ = std::make_unique<backup_schedule::BackupRunner>(copy_);
  running_ = false;
  return false;
}

}  // namespace qv
