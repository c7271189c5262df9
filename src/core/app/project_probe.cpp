#include "core/app/project_probe.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/config/line_naming.h"

namespace qv::welcome {
namespace {

// The absolute path with "." and ".." resolved and repeated separators
// collapsed, no link followed; exactly two leading separators stay two.
std::string absolute_normal(std::string_view path) {
  std::string full(path);
  if (full.empty() || full[0] != '/') {
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    full = cwd + "/" + full;
  }
  std::size_t lead = 0;
  while (lead < full.size() && full[lead] == '/') ++lead;
  std::vector<std::string_view> parts;
  std::string_view rest = std::string_view(full).substr(lead);
  while (!rest.empty()) {
    const std::size_t cut = rest.find('/');
    const std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out = lead == 2 ? "//" : "/";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

bool uri_safe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-' || c == '~' || c == '/' || c == ':';
}

// One prepared statement, finalised on every way out.
class Statement {
 public:
  Statement(sqlite3* con, const std::string& sql) {
    if (sqlite3_prepare_v2(con, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
      const std::string message = sqlite3_errmsg(con);
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
      throw ProbeError(message);
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind_text(int index, const std::string& text) {
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
      throw ProbeError(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
  }
  // True with a row, false when done.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw ProbeError(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
  }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::string column_text(sqlite3_stmt* stmt, int col) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)))
              : std::string();
}

}  // namespace

std::string sqlite_uri(std::string_view path, std::string_view query) {
  std::string normal = absolute_normal(path);
  for (char& c : normal) {
    if (c == '\\') c = '/';
  }
  if (normal.rfind("//", 0) == 0) normal = "//" + normal;
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out = "file:";
  for (const char ch : normal) {
    const auto c = static_cast<unsigned char>(ch);
    if (uri_safe(c)) {
      out += ch;
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
  out += '?';
  out += query;
  return out;
}

void SqliteCloser::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

SqliteHandle connect_readonly(const std::string& path) {
  std::error_code ec;
  const bool wal = std::filesystem::exists(path + "-wal", ec) && !ec;
  const std::string_view first = wal ? "mode=ro" : "immutable=1";
  const std::string_view second = wal ? "immutable=1" : "mode=ro";
  std::string last_error;
  for (const std::string_view query : {first, second}) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(sqlite_uri(path, query).c_str(), &raw,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    SqliteHandle con(raw);
    if (rc != SQLITE_OK) {
      last_error = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
      continue;
    }
    sqlite3_busy_timeout(con.get(), PROBE_BUSY_TIMEOUT_MS);
    try {
      Statement probe(con.get(), "SELECT 1 FROM shot_data LIMIT 1");
      probe.step();
      return con;
    } catch (const ProbeError& e) {
      last_error = e.what();
    }
  }
  throw ProbeError(last_error);
}

std::optional<std::string> last_line(sqlite3* con) {
  std::vector<std::string> skipped;
  while (true) {
    std::string sql = "SELECT line_name FROM shot_data";
    if (!skipped.empty()) {
      sql += " WHERE line_name NOT IN (";
      for (std::size_t i = 0; i < skipped.size(); ++i) sql += i == 0 ? "?" : ",?";
      sql += ")";
    }
    sql += " ORDER BY rowid DESC LIMIT 1";
    Statement stmt(con, sql);
    for (std::size_t i = 0; i < skipped.size(); ++i)
      stmt.bind_text(static_cast<int>(i) + 1, skipped[i]);
    if (!stmt.step()) {
      if (skipped.empty()) return std::nullopt;
      return skipped.front();
    }
    std::string name = column_text(stmt.get(), 0);
    if (!line_naming::is_off_line(name)) return name;
    skipped.push_back(std::move(name));
  }
}

ProjectInfo read_project_info(const std::string& db_path) {
  ProjectInfo info;
  info.path = db_path;
  struct stat st {};
  if (::stat(db_path.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      info.state = std::string(INFO_MISSING);
    } else {
      info.state = std::string(INFO_ERROR);
      info.error = std::strerror(err);
    }
    return info;
  }
  if (!S_ISREG(st.st_mode)) {
    info.state = std::string(INFO_ERROR);
    info.error = "not a file";
    return info;
  }
  info.modified = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
  try {
    const SqliteHandle con = connect_readonly(db_path);
    const std::optional<std::string> line = last_line(con.get());
    if (!line) {
      info.state = std::string(INFO_EMPTY);
      return info;
    }
    // Goes through the (line_name, shot_point) index: the line's own
    // entries only, already in shot-point order.
    Statement count(con.get(),
                    "SELECT COUNT(DISTINCT shot_point) FROM shot_data WHERE line_name = ?");
    count.bind_text(1, *line);
    const long long n = count.step() ? sqlite3_column_int64(count.get(), 0) : 0;
    info.state = std::string(INFO_OK);
    info.last_line = *line;
    info.n_shots = n;
  } catch (const std::exception& e) {
    info.state = std::string(INFO_ERROR);
    info.error = e.what();
  } catch (...) {
    info.state = std::string(INFO_ERROR);
    info.error = "unknown error";
  }
  return info;
}

void read_into(const ProjectReader& reader, const std::string& path,
               const std::function<void(const ProjectInfo&)>& deliver) noexcept {
  ProjectInfo info;
  try {
    info = reader(path);
  } catch (const std::exception& e) {
    info = ProjectInfo{};
    info.path = path;
    info.state = std::string(INFO_ERROR);
    info.error = e.what();
  } catch (...) {
    info = ProjectInfo{};
    info.path = path;
    info.state = std::string(INFO_ERROR);
    info.error = "unknown error";
  }
  try {
    deliver(info);
  } catch (...) {
    // The window that asked is gone; nobody is left to tell.
  }
}

}  // namespace qv::welcome
