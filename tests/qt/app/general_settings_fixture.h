// Fixtures of the General Settings dialog's tests: message boxes and folder
// choosers that record what they were asked, a settings store that records
// (and can refuse) writes, a main window that backs up on request, and a
// project database in a fresh folder with shot rows written straight in.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app/settings_apply.h"
#include "core/common/pyjson.h"
#include "core/db/project_db.h"
#include "qt/app/backup_settings_group.h"
#include "qt/config/source_config_tree.h"
#include "support/qt/wait_for.h"
#include "support/quiet_project.h"
#include "support/temp_dir.h"

namespace qv::testsupport {

struct Box {
  std::string kind;  // "information", "warning", "critical", "uncaught"
  QString title;
  QString text;
};

class FakeSettingsDialogs : public SourceTreeDialogs {
 public:
  std::vector<Box> boxes;
  std::deque<QString> folders;  // answers of the folder chooser; empty: cancelled
  std::vector<QString> folder_starts;
  std::vector<QString> folder_captions;

  void information(QWidget*, const QString& t, const QString& x) override {
    boxes.push_back({"information", t, x});
  }
  void warning(QWidget*, const QString& t, const QString& x) override {
    boxes.push_back({"warning", t, x});
  }
  void critical(QWidget*, const QString& t, const QString& x) override {
    boxes.push_back({"critical", t, x});
  }
  QString open_file(QWidget*, const QString&, const QString&, const QString&) override {
    return {};
  }
  QString save_file(QWidget*, const QString&, const QString&, const QString&) override {
    return {};
  }
  QString existing_folder(QWidget*, const QString& caption, const QString& dir) override {
    folder_captions.push_back(caption);
    folder_starts.push_back(dir);
    if (folders.empty()) return {};
    QString f = folders.front();
    folders.pop_front();
    return f;
  }
  void exec(QDialog&) override {}
  void uncaught(const QString& message) override { boxes.push_back({"uncaught", {}, message}); }
};

// A settings store in front of another (or of nothing): records the keys
// written, in order, and refuses the keys in `refuse`.
struct RecordingStore {
  SettingsAccess inner;
  std::map<std::string, Json> values;  // used when there is no inner store
  std::vector<std::string> writes;
  std::set<std::string> refuse;

  SettingsAccess access() {
    return {[this](const std::string& k, const Json& d) {
              if (inner.get) return inner.get(k, d);
              auto it = values.find(k);
              return it == values.end() ? d : it->second;
            },
            [this](const std::string& k, const Json& v) {
              if (refuse.count(k)) throw std::runtime_error("the store refused " + k);
              writes.push_back(k);
              if (inner.set) {
                inner.set(k, v);
              } else {
                values[k] = v;
              }
            }};
  }
};

// The main window's backups: answers from a script (default: started).
class FakeBackupStarter : public BackupStarter {
 public:
  struct Call {
    std::string reason;
    std::optional<std::string> folder;
    std::optional<long long> keep;
  };
  std::vector<Call> calls;
  std::deque<bool> answers;

  bool _maybe_backup(const std::string& reason, const std::optional<std::string>& folder,
                     std::optional<long long> keep) override {
    calls.push_back({reason, folder, keep});
    if (answers.empty()) return true;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
};

inline std::shared_ptr<ProjectDatabase> open_project(const std::filesystem::path& path) {
  ProjectDatabase::Options o = quiet_db_options();
  o.timeout_s = 2.0;
  auto db = std::make_shared<ProjectDatabase>(path.string(), o);
  db->flush(5.0);
  return db;
}

// The project's settings through the database's own access.
inline SettingsAccess db_access(const std::shared_ptr<ProjectDatabase>& db) {
  return {[db](const std::string& k, const Json& d) { return db->get_setting(k, d); },
          [db](const std::string& k, const Json& v) { db->set_setting(k, v); }};
}

// Shot-level rows (gun 0) with a gun row after each, in the order given,
// written straight into the file. Each shot gets a source number of its own,
// so that a shot point may repeat within a line.
struct SeedShot {
  std::string line;
  double shot_point;
};
inline void seed_shots(const std::filesystem::path& db_path, const std::vector<SeedShot>& shots) {
  SQLite::Database raw(db_path.string(), SQLite::OPEN_READWRITE, 5000);
  raw.exec("BEGIN");
  SQLite::Statement ins(raw,
                        "INSERT INTO shot_data (line_name, shot_point, source_number, gun_number) "
                        "VALUES (?, ?, ?, ?)");
  int source = 0;
  for (const auto& s : shots) {
    ++source;
    for (int g = 0; g <= 1; ++g) {
      ins.reset();
      ins.bind(1, s.line);
      ins.bind(2, s.shot_point);
      ins.bind(3, source);
      ins.bind(4, g);
      ins.exec();
    }
  }
  raw.exec("COMMIT");
}

// A neighbour-watch service for the tests: its built-in values overlaid by
// the stored fields it knows.
inline Json fake_neighbour_merged(const Json& stored) {
  Json out = pyjson::loads(
      R"({"enabled": false, "lookback_shots": 5, "listen_shots": 5, "share_pct": 50, "sound": true})");
  if (stored.is_object()) {
    for (auto& [k, v] : out.items()) {
      if (stored.contains(k)) v = stored[k];
    }
  }
  return out;
}

}  // namespace qv::testsupport
