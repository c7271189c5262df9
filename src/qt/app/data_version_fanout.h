// Passes the database's newest data version to the open viewers at most once
// a second, however often the writer commits: the first commit of a burst
// starts a 1 s single-shot timer, later ones only replace the version. A
// destroyed viewer is skipped and forgotten; a viewer that fails is logged
// once for the fan-out's life. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace qv {

// What a viewer that shows database data offers.
class DataVersionReceiver {
 public:
  virtual ~DataVersionReceiver() = default;
  virtual void on_data_version(long long version) = 0;
};

class DataVersionFanOut : public QObject {
  Q_OBJECT

 public:
  explicit DataVersionFanOut(std::function<void(const QString&)> log, QObject* parent = nullptr);

  // The viewer slots in their fixed order; a slot holds a widget or nothing.
  void add_slot(const std::string& name);
  void set_viewer(const std::string& name, QObject* viewer);
  QObject* viewer(const std::string& name) const;

  QTimer timer;
  long long pending_version = 0;

 public slots:
  void on_db_data_committed(long long version);
  void fan_out();

 private:
  struct Slot {
    std::string name;
    QPointer<QObject> viewer;
    bool had_viewer = false;
  };
  std::vector<Slot> slots_;
  std::set<std::string> faulted_;
  std::function<void(const QString&)> log_;
};

}  // namespace qv
