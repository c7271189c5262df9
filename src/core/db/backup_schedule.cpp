#include "core/db/backup_schedule.h"

#include <exception>
#include <system_error>

#include "core/common/pyfmt.h"
#include "core/db/project_db.h"

namespace qv::backup_schedule {

std::optional<BackupPlan> decide_backup(const BackupContext& ctx, const BackupAsk& ask) {
  if (!ctx.has_db || ctx.running || ctx.db_path.empty()) return std::nullopt;
  if (ask.reason != "manual") {
    if (ctx.in_temp_folder) return std::nullopt;
    if (!db_backup::backup_due(ctx.last_utc, ctx.now_utc, ctx.policy, ask.reason))
      return std::nullopt;
    // Without WAL the copy's read lock would hold up the writer.
    if (ask.reason == "timer" && ctx.monitoring && ctx.journal_mode != "wal") return std::nullopt;
  }
  BackupPlan plan;
  plan.reason = ask.reason;
  plan.folder = (ask.folder && !ask.folder->empty())
                    ? std::filesystem::path(*ask.folder)
                    : db_backup::backup_folder(ctx.db_path, ctx.policy);
  plan.keep = (ask.keep && *ask.keep != 0) ? *ask.keep : ctx.policy.keep;
  return plan;
}

bool in_temp_folder(const std::filesystem::path& db_path, const std::filesystem::path& temp_dir) {
  std::error_code ec;
  const auto real_db = std::filesystem::weakly_canonical(db_path, ec);
  if (ec) return false;
  const auto real_tmp = std::filesystem::weakly_canonical(temp_dir, ec);
  if (ec) return false;
  std::string tmp = real_tmp.generic_string();
  while (tmp.size() > 1 && tmp.back() == '/') tmp.pop_back();
  return real_db.generic_string().starts_with(tmp == "/" ? tmp : tmp + "/");
}

bool in_system_temp_folder(const std::filesystem::path& db_path) {
  std::error_code ec;
  const auto tmp = std::filesystem::temp_directory_path(ec);
  return !ec && in_temp_folder(db_path, tmp);
}

std::optional<std::string> last_backup_utc(const Json& stored) {
  if (!stored.is_object()) return std::nullopt;
  auto it = stored.find("utc");
  if (it == stored.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string outcome_log_line(const BackupOutcome& outcome) {
  const auto& r = outcome.result;
  if (!r.ok)
    return "💾 Project database backup failed: " +
           (r.error.empty() ? std::string("unknown") : r.error);
  std::string line =
      "💾 Project database backed up: " + std::filesystem::path(r.path).filename().string() + " (" +
      pyfmt::format_fixed(static_cast<double>(r.bytes) / 1e6, 1) + " MB, " +
      pyfmt::format_fixed(r.seconds, 1) + " s)";
  if (!r.pruned.empty())
    line += "; " + std::to_string(r.pruned.size()) + " older backup(s) removed";
  return line;
}

std::optional<Json> last_backup_record(const BackupOutcome& outcome,
                                       const std::optional<std::string>& open_db_path,
                                       const std::string& now_utc) {
  if (!outcome.result.ok || !open_db_path || *open_db_path != outcome.db) return std::nullopt;
  Json rec = Json::object();
  rec["utc"] = now_utc;
  rec["path"] = outcome.result.path;
  rec["bytes"] = outcome.result.bytes;
  return rec;
}

// ---- the thread ---------------------------------------------------------------------

struct BackupRunner::Shared {
  std::mutex mutex;
  std::condition_variable cv;
  bool ended = true;
  Done done;  // cleared by release(): the result then goes nowhere
};

BackupRunner::BackupRunner(Copy copy) : copy_(std::move(copy)) {
  if (!copy_) {
    copy_ = [](const ProjectDatabase& db, const BackupPlan& plan) {
      db_backup::BackupRequest req;
      req.folder = plan.folder.string();
      req.keep = plan.keep;
      return db.backup_now(req);
    };
  }
}

BackupRunner::~BackupRunner() { release(close_bound); }

bool BackupRunner::busy() const {
  if (!shared_) return false;
  std::lock_guard lock(shared_->mutex);
  return !shared_->ended;
}

bool BackupRunner::start(std::shared_ptr<ProjectDatabase> db, BackupPlan plan, Done done) {
  if (!db) return false;
  if (thread_.joinable()) {
    if (!wait(std::chrono::milliseconds(0))) return false;
  }
  auto shared = std::make_shared<Shared>();
  shared->ended = false;
  shared->done = std::move(done);
  shared_ = shared;
  // The thread holds the database, the plan, the copy and the shared state
  // itself: nothing it uses can go before it ends.
  thread_ = std::thread([shared, db = std::move(db), plan = std::move(plan), copy = copy_] {
    BackupOutcome out;
    try {
      out.result = copy(*db, plan);
    } catch (...) {
      const auto e = std::current_exception();
      out.result = {};
      out.result.ok = false;
      out.result.error = project_db::error_type_name(e) + ": " + project_db::error_message(e);
    }
    out.reason = plan.reason;
    out.db = db->db_path();
    std::unique_lock lock(shared->mutex);
    if (shared->done) {
      try {
        shared->done(std::move(out));
      } catch (...) {  // a receiver's failure never ends the program from here
      }
    }
    shared->ended = true;
    lock.unlock();
    shared->cv.notify_all();
  });
  return true;
}

bool BackupRunner::wait(std::chrono::milliseconds bound) {
  if (!thread_.joinable()) return true;
  {
    std::unique_lock lock(shared_->mutex);
    if (!shared_->cv.wait_for(lock, bound, [&] { return shared_->ended; })) return false;
  }
  thread_.join();
  return true;
}

bool BackupRunner::release(std::chrono::milliseconds bound) {
  if (!thread_.joinable()) return true;
  if (wait(bound)) return true;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->done = nullptr;
  }
  thread_.detach();
  return false;
}

}  // namespace qv::backup_schedule
