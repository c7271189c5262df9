// The on-screen half of the application log: feeds a read-only QTextEdit
// from the AppLog's screen buffer in coalesced, bounded appends.
//
// The first line after a flush arms a single-shot timer (50 ms by default);
// lines that arrive meanwhile do not postpone it, so a burst of any size
// becomes one append and a steady stream one append per interval. The view
// keeps at most `block_cap` lines, and it follows new lines only while the
// user is at the bottom (within 4 of the scroll bar's maximum). Lines are
// inserted as plain text: a message holding "<" is never taken for markup.
//
// The feeder is a child of the view and lives on the GUI thread; when the
// view is destroyed it detaches from the log first, so a thread that logs
// during shutdown never reaches a dead object (its lines stay buffered).
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

#include "core/app/app_log.h"

class QTextEdit;
class QTimer;

namespace qv {

class AppLogView : public QObject {
  Q_OBJECT

 public:
  // Attaches `view` to `log`: sets the view's maximum block count and makes
  // the timer and the waker with the view as parent. GUI thread.
  AppLogView(std::shared_ptr<AppLog> log, QTextEdit* view,
             int coalesce_ms = app_log::DEFAULT_COALESCE_MS,
             int block_cap = app_log::DEFAULT_BLOCK_CAP);
  ~AppLogView() override;

  // Moves every buffered line into the view in one append. GUI thread.
  void flush_now();

  QTimer* timer() const { return timer_; }
  int coalesce_ms() const { return coalesce_ms_; }

 signals:
  // Emitted by any thread after it buffered a line; runs _arm_timer on the
  // GUI thread (queued from other threads, at once on the GUI thread).
  void wake();

 private slots:
  void _arm_timer();

 private:
  std::shared_ptr<AppLog> log_;
  QPointer<QTextEdit> view_;
  QTimer* timer_ = nullptr;
  int coalesce_ms_;
};

}  // namespace qv
