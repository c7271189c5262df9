// Opening a project database, its folders, the monitoring session, the
// writer requests that wait, and the per-thread read connections.
#include "core/db/project_db.h"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <fstream>
#include <iostream>

#include "core/app/app_state.h"
#include "core/common/atomic_file.h"
#include "core/common/pyfmt.h"
#include "core/db/project_db_core.h"

namespace qv {
namespace {

std::string journal_warning_text(const std::string& mode) {
  return "Project database is in '" + mode +
         "' journal mode, not WAL. Readers will block the writer and shots may be lost. This "
         "usually means the "
         "project folder is on a network drive - move the project to a local disk.";
}

void print_stdout(const std::string& line) {
  static std::mutex m;
  std::lock_guard lock(m);
  std::cout << line << std::endl;
}

ProjectDatabase::Options with_defaults(ProjectDatabase::Options o) {
  if (!o.sleep) {
    o.sleep = [](double s) {
      if (s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(s));
    };
  }
  if (!o.clock) {
    o.clock = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }
  if (!o.print) o.print = print_stdout;
  if (!o.remember_project)
    o.remember_project = [](const std::string& p) { app_state::set_last_project(p); };
  return o;
}

}  // namespace

namespace project_db {

SqlValue column_value(const SQLite::Column& c) {
  switch (c.getType()) {
    case SQLITE_INTEGER:
      return static_cast<long long>(c.getInt64());
    case SQLITE_FLOAT:
      return c.getDouble();
    case SQLITE_TEXT:
      return c.getString();
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(c.getBlob());
      return Blob{std::vector<std::uint8_t>(p, p + c.getBytes())};
    }
    default:
      return nullptr;
  }
}

void bind_params(SQLite::Statement& st, const SqlRow& params, BindMode mode) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int idx = static_cast<int>(i) + 1;
    const SqlValue& v = params[i];
    if (std::holds_alternative<std::nullptr_t>(v)) {
      st.bind(idx);
    } else if (const auto* n = std::get_if<long long>(&v)) {
      st.bind(idx, static_cast<int64_t>(*n));
    } else if (const auto* d = std::get_if<double>(&v)) {
      st.bind(idx, *d);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      if (mode == BindMode::no_copy) {
        st.bindNoCopy(idx, *s);
      } else {
        st.bind(idx, *s);
      }
    } else if (const auto* b = std::get_if<Blob>(&v)) {
      const int size = static_cast<int>(b->bytes.size());
      if (mode == BindMode::no_copy) {
        st.bindNoCopy(idx, b->bytes.data(), size);
      } else {
        st.bind(idx, b->bytes.data(), size);
      }
    }
  }
}

QueryResult run_query(SQLite::Database& con, const std::string& sql, const SqlRow& params) {
  SQLite::Statement st(con, sql);
  bind_params(st, params);
  auto columns = std::make_shared<std::vector<std::string>>();
  for (int i = 0; i < st.getColumnCount(); ++i) columns->emplace_back(st.getColumnName(i));
  QueryResult out;
  while (st.executeStep()) {
    SqlRow row;
    row.reserve(columns->size());
    for (int i = 0; i < st.getColumnCount(); ++i) row.push_back(column_value(st.getColumn(i)));
    out.emplace_back(columns, std::move(row));
  }
  return out;
}

}  // namespace project_db

ProjectDatabase::ProjectDatabase(const std::string& db_path, Options options)
    : options_(with_defaults(std::move(options))) {
  db_path_ = std::filesystem::absolute(db_path).lexically_normal().string();
  project_dir_ = std::filesystem::path(db_path_).parent_path().string();
  std::filesystem::create_directories(project_dir_);

  {
    auto setup = project_db::_connect(db_path_, options_.timeout_s);
    // The hook names a journal mode; only letters can reach the statement.
    std::string request = options_.journal_mode_request;
    for (char& c : request) {
      if (!std::isalpha(static_cast<unsigned char>(c))) c = 'X';
    }
    {
      SQLite::Statement probe(*setup, "PRAGMA journal_mode=" + request + ";");
      journal_mode_ =
          probe.executeStep() ? pyfmt::lower(probe.getColumn(0).getString()) : "unknown";
    }
    if (journal_mode_ != "wal") {
      journal_warning_ = journal_warning_text(journal_mode_);
      options_.print("[ProjectDB] " + *journal_warning_);
    }
    setup->exec("PRAGMA synchronous=NORMAL;");
    setup->exec("PRAGMA cache_size=-64000;");
    setup->exec("PRAGMA temp_store=MEMORY;");
    setup->exec(project_db::SCHEMA);
    project_db::run_column_migrations(*setup);
    project_db::check_history_version(*setup);
    _seed_record_ids(*setup);
  }

  core_ = std::make_shared<detail::DbCore>(db_path_, project_dir_, journal_mode_, options_);
  _writer = std::thread([core = core_] {
    try {
      core->_writer_loop();
    } catch (...) {
      // Never past the thread's edge; close() must still see the writer end.
      std::cerr << "[ProjectDB] writer ended by an unexpected error" << std::endl;
      core->finished.set();
    }
  });
  try {
    options_.remember_project(db_path_);
  } catch (...) {
    // Remembering the project never stops the opening.
  }
}

ProjectDatabase::~ProjectDatabase() {
  close();
  std::lock_guard lock(read_cons_mutex_);
  read_cons_.clear();
}

std::size_t ProjectDatabase::commit_rows() const { return core_->_commit_rows; }
double ProjectDatabase::commit_interval_s() const { return core_->_commit_interval_s; }

std::filesystem::path ProjectDatabase::npz_root() const {
  const auto root = std::filesystem::path(project_dir_) / "npz";
  std::filesystem::create_directories(root);
  return root;
}

std::filesystem::path ProjectDatabase::npz_dir_for_segd_folder(
    const std::string& segd_folder) const {
  // Absolute and normalised by text only: the watched drive may not answer.
  std::filesystem::path p = std::filesystem::absolute(segd_folder).lexically_normal();
  if (p.filename().empty()) p = p.parent_path();  // a trailing separator
  std::string base = p.filename().string();
  if (base.empty() || base == "." || base == "..") base = "data";  // the root has no last component
  const std::string owner = p.string();

  static std::mutex claim_mutex;  // two sessions never claim one folder at once
  std::lock_guard lock(claim_mutex);
  const auto root = npz_root();
  for (int n = 1;; ++n) {
    const auto dir = root / (n == 1 ? base : base + "_" + std::to_string(n));
    const auto marker = dir / SEGD_FOLDER_MARKER;
    std::error_code ec;
    if (std::filesystem::exists(dir, ec)) {
      std::ifstream in(marker, std::ios::binary);
      if (in) {
        std::string claimed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (claimed != owner) continue;  // another watched folder's
        return dir;
      }
      // A folder from before folders were claimed: it is taken over as it is.
    }
    std::filesystem::create_directories(dir);
    try {
      atomic_file::write(marker, owner);
    } catch (const std::exception&) {
      // Unclaimed, but still this session's folder.
    }
    return dir;
  }
}

// ---- monitoring session ----

void ProjectDatabase::begin_session() {
  std::lock_guard lock(_session_lock);
  _session_lines.clear();
}

void ProjectDatabase::set_current_line(const std::optional<std::string>& line_name) {
  std::lock_guard lock(current_line_mutex_);
  _current_line = line_name.value_or("");
}

std::string ProjectDatabase::current_line() const {
  std::lock_guard lock(current_line_mutex_);
  return _current_line;
}

bool ProjectDatabase::claim_session_line(const std::string& line) {
  std::lock_guard lock(_session_lock);
  return _session_lines.insert(line).second;
}

// ---- writer requests ----

void ProjectDatabase::enqueue(WriterMessage message) {
  if (core_->closed && message.kind != "stop") {
    core_->refuse(message);
    return;
  }
  core_->put(std::move(message));
}

Json ProjectDatabase::_run_on_writer(const std::string& what, WriterFn fn, double timeout_s) {
  if (std::this_thread::get_id() == core_->writer_thread_id.load()) {
    throw std::logic_error("_run_on_writer called on the writer thread");
  }
  auto holder = std::make_shared<WriterResult>();
  enqueue(WriterMessage{"exec", ExecRequest{what, std::move(fn), holder}});
  if (!holder->done.wait_for(timeout_s)) std::rethrow_exception(project_db::locked_error());
  if (holder->error) std::rethrow_exception(holder->error);
  return holder->value.value_or(Json());
}

bool ProjectDatabase::flush(double timeout_s) {
  if (core_->closed) {
    enqueue(WriterMessage{"flush", std::make_shared<OneShotEvent>()});  // counted, never waited for
    return false;
  }
  auto event = std::make_shared<OneShotEvent>();
  enqueue(WriterMessage{"flush", event});
  return event->wait_for(timeout_s);
}

void ProjectDatabase::close() {
  std::lock_guard lock(close_mutex_);
  if (!_writer.joinable()) return;
  core_->closed = true;
  core_->_stop_event = true;
  const auto budget = std::chrono::duration<double>(options_.close_wait_s * 0.8);
  enqueue(WriterMessage{
      "stop",
      StopRequest{std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(budget)}});
  if (core_->finished.wait_for(options_.close_wait_s)) {
    _writer.join();
    // Whatever was queued behind the stop (or never reached a writer that
    // could not start) is not written: say so rather than drop it silently.
    if (const std::size_t lost = core_->discard_queue(); lost > 0) {
      core_->_emit("[ProjectDB] writer stopped with " + std::to_string(lost) +
                   " row(s) not written - " + std::to_string(lost) + " row(s) lost");
    }
  } else {
    // The writer finishes on its own; it holds the state it needs.
    _writer.detach();
  }
}

void ProjectDatabase::_emit(const std::string& msg) const { core_->_emit(msg); }

void ProjectDatabase::set_on_writer_error(std::function<void(const std::string&)> callback) {
  std::lock_guard lock(core_->callback_mutex);
  core_->on_writer_error = std::move(callback);
}

void ProjectDatabase::set_on_data_committed(std::function<void(long long)> callback) {
  std::lock_guard lock(core_->callback_mutex);
  core_->on_data_committed = std::move(callback);
}

// ---- reads ----

SQLite::Database& ProjectDatabase::_read_con() {
  const auto id = std::this_thread::get_id();
  {
    std::lock_guard lock(read_cons_mutex_);
    if (auto it = read_cons_.find(id); it != read_cons_.end()) return *it->second;
  }
  // Opened outside the lock; stored only once its pragmas succeeded.
  auto con = project_db::_connect(db_path_, options_.timeout_s);
  con->exec("PRAGMA cache_size=-64000;");
  con->exec("PRAGMA mmap_size=268435456;");
  con->exec("PRAGMA temp_store=MEMORY;");
  std::lock_guard lock(read_cons_mutex_);
  auto& slot = read_cons_[id];
  slot = std::move(con);
  return *slot;
}

QueryResult ProjectDatabase::query(const std::string& sql, const SqlRow& params) {
  return project_db::run_query(_read_con(), sql, params);
}

long long ProjectDatabase::data_version() const { return core_->data_version(); }

}  // namespace qv
