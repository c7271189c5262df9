#include "core/db/db_backup.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/common/pyfmt.h"
#include "core/common/timefmt.h"

namespace qv::db_backup {
namespace {

// Python's int() of a stored value: whole numbers, reals cut toward zero,
// booleans, and decimal whole-number text; anything else has none.
std::optional<long long> whole_number(const Json& v) {
  if (v.is_string()) return pyfmt::parse_int(v.get_ref<const std::string&>(), 10);
  if (v.is_number() || v.is_boolean()) return pyjson::as_int(v);
  return std::nullopt;
}

long long bounded(const Json& v, long long lo, long long hi, long long fallback) {
  const auto n = whole_number(v);
  if (!n) return fallback;
  return std::clamp(*n, lo, hi);
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Json BackupPolicy::to_json() const {
  Json out = Json::object();
  out["enabled"] = enabled;
  out["folder"] = folder;
  out["keep"] = keep;
  out["every_hours"] = every_hours;
  out["after_line"] = after_line;
  return out;
}

BackupPolicy backup_config(const Json& stored) {
  BackupPolicy p;
  if (!stored.is_object()) return p;
  if (auto it = stored.find("enabled"); it != stored.end()) p.enabled = pyjson::truthy(*it);
  if (auto it = stored.find("after_line"); it != stored.end()) p.after_line = pyjson::truthy(*it);
  if (auto it = stored.find("folder"); it != stored.end())
    p.folder = pyjson::truthy(*it) ? pyfmt::strip(pyjson::py_str(*it)) : std::string();
  if (auto it = stored.find("keep"); it != stored.end())
    p.keep = bounded(*it, 1, 50, BACKUP_DEFAULTS.keep);
  if (auto it = stored.find("every_hours"); it != stored.end())
    p.every_hours = bounded(*it, 1, 168, BACKUP_DEFAULTS.every_hours);
  return p;
}

std::filesystem::path backup_folder(const std::string& db_path,
                                    const std::optional<BackupPolicy>& cfg) {
  const std::filesystem::path db_dir = std::filesystem::absolute(db_path).parent_path();
  if (cfg && !cfg->folder.empty()) {
    const std::filesystem::path chosen(cfg->folder);
    // A relative folder belongs to the project, not to whatever folder the
    // program happened to start in.
    return chosen.is_absolute() ? chosen : db_dir / chosen;
  }
  return db_dir / std::string(BACKUP_SUBFOLDER);
}

std::string backup_stem(const std::string& db_path) {
  return std::filesystem::path(db_path).filename().stem().string();
}

std::string backup_name(const std::string& db_path, std::chrono::local_seconds when) {
  const auto day = std::chrono::floor<std::chrono::days>(when);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{when - day};
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return backup_stem(db_path) + "_backup_" + stamp + ".db";
}

namespace {

constexpr std::size_t STAMPED_NAME_TAIL = 8 + 1 + 6 + 3;  // "YYYYMMDD-HHMMSS.db"

// Whether `name` begins with a copy's name of this prefix: the prefix, 8
// digits, "-", 6 digits, ".db". The stem is compared literally, so no
// character of it acts as a pattern.
bool starts_with_copy_name(std::string_view name, const std::string& prefix) {
  if (name.size() < prefix.size() + STAMPED_NAME_TAIL) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string_view stamp = name.substr(prefix.size());
  return all_digits(stamp.substr(0, 8)) && stamp[8] == '-' && all_digits(stamp.substr(9, 6)) &&
         stamp.substr(15, 3) == ".db";
}

// The names in `folder` that pass `keep`, sorted; empty when it cannot be read.
std::vector<std::filesystem::path> names_in(const std::filesystem::path& folder,
                                            const std::function<bool(std::string_view)>& keep) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (keep(name)) names.push_back(std::move(name));
  }
  if (ec) return {};
  std::sort(names.begin(), names.end());
  std::vector<std::filesystem::path> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(folder / n);
  return out;
}

}  // namespace

std::vector<std::filesystem::path> list_backups(const std::filesystem::path& folder,
                                                const std::string& db_path) {
  const std::string prefix = backup_stem(db_path) + "_backup_";
  return names_in(folder, [&prefix](std::string_view name) {
    return name.size() == prefix.size() + STAMPED_NAME_TAIL && starts_with_copy_name(name, prefix);
  });
}

std::vector<std::filesystem::path> list_partials(const std::filesystem::path& folder,
                                                 const std::string& db_path) {
  const std::string prefix = backup_stem(db_path) + "_backup_";
  return names_in(folder, [&prefix](std::string_view name) {
    if (!starts_with_copy_name(name, prefix)) return false;
    const std::string_view rest = name.substr(prefix.size() + STAMPED_NAME_TAIL);
    for (std::string_view side : {"", "-journal", "-wal", "-shm"}) {
      if (rest.size() == BACKUP_PARTIAL_SUFFIX.size() + side.size() &&
          rest.starts_with(BACKUP_PARTIAL_SUFFIX) && rest.ends_with(side))
        return true;
    }
    return false;
  });
}

bool backup_due(const std::optional<std::string>& last_utc, const std::string& now_utc,
                const BackupPolicy& cfg, std::string_view reason) {
  if (reason == "manual") return true;
  if (!cfg.enabled) return false;
  auto read = [](const std::string& text) { return timefmt::parse_iso(text.substr(0, 19)); };
  std::optional<timefmt::TimePoint> last;
  std::optional<timefmt::TimePoint> now = read(now_utc);
  if (last_utc && !last_utc->empty()) last = read(*last_utc);
  if (!last || !now) {
    // An unreadable time counts as no last copy.
    last.reset();
    if (!now) now = timefmt::now();
  }
  std::optional<double> age_h;
  if (last) age_h = std::chrono::duration<double>(*now - *last).count() / 3600.0;
  if (reason == "line") return cfg.after_line && (!age_h || *age_h * 60.0 >= BACKUP_GAP_MINUTES);
  if (reason == "timer") return !age_h || *age_h >= static_cast<double>(cfg.every_hours);
  return false;
}

std::optional<std::uint64_t> system_free_bytes(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto info = std::filesystem::space(folder, ec);
  if (ec) return std::nullopt;
  return info.available;
}

}  // namespace qv::db_backup
