// The Gun Health window's history backfill as a Qt object: the background
// runner of gun_health_history with its reports as signals. The signals are
// emitted on the runner's thread; a receiver on the GUI thread connected with
// its own context object gets them queued, and a receiver that has gone gets
// nothing. Destroying the builder (or closing it) stops the pass and waits a
// bounded time for the line in progress; after that no signal is emitted.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "core/qc/gun_health_history.h"

namespace qv {

class ProjectDatabase;

class HistoryBuilder : public QObject {
  Q_OBJECT

 public:
  explicit HistoryBuilder(std::shared_ptr<ProjectDatabase> db,
                          std::optional<gun_health::HealthGunMap> gun_map = std::nullopt);
  // For tests: any store.
  explicit HistoryBuilder(gun_health::HistoryStore store,
                          std::optional<gun_health::HealthGunMap> gun_map = std::nullopt);
  ~HistoryBuilder() override;

  // Starts a pass; false while one runs or after close().
  bool start();
  // Ends the pass after its current line; does not wait.
  void stop();
  bool running() const;
  // Stops, silences the signals and waits up to `seconds` for the thread.
  bool close(double seconds = gun_health::HISTORY_CLOSE_WAIT_S);

 signals:
  // Before each line: its index from 0, the number of lines, its name.
  void progress(int index, int total, const QString& line);
  // Once per pass: the lines done and "" or the failure's text.
  void finished(int done, const QString& error);

 private:
  void wire();

  gun_health::HistoryRunner runner_;
};

}  // namespace qv
