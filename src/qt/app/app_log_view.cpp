#include "qt/app/app_log_view.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

namespace qv {

namespace {
// The user counts as at the bottom within this many steps of the end.
constexpr int BOTTOM_SLACK = 4;
}  // namespace

AppLogView::AppLogView(std::shared_ptr<AppLog> log, QTextEdit* view, int coalesce_ms, int block_cap)
    : QObject(view), log_(std::move(log)), view_(view), coalesce_ms_(coalesce_ms) {
  view->document()->setMaximumBlockCount(block_cap);
  timer_ = new QTimer(view);
  timer_->setSingleShot(true);
  timer_->setInterval(coalesce_ms_);
  connect(timer_, &QTimer::timeout, this, &AppLogView::flush_now);
  // Auto: direct when emitted on the GUI thread, queued from any other.
  connect(this, &AppLogView::wake, this, &AppLogView::_arm_timer);
  log_->attach_screen(AppLogScreen{[this] { emit wake(); }, [this] { flush_now(); }});
}

AppLogView::~AppLogView() { log_->detach_screen(); }

void AppLogView::_arm_timer() {
  if (timer_ && !timer_->isActive()) timer_->start();
}

void AppLogView::flush_now() {
  if (!view_) return;
  const auto block = log_->take_screen_block();
  if (!block) return;
  QScrollBar* bar = view_->verticalScrollBar();
  const bool at_bottom = bar->value() >= bar->maximum() - BOTTOM_SLACK;

  QTextCursor cursor(view_->document());
  cursor.beginEditBlock();
  cursor.movePosition(QTextCursor::End);
  if (!view_->document()->isEmpty()) cursor.insertBlock();
  cursor.insertText(QString::fromStdString(*block));
  cursor.endEditBlock();

  if (at_bottom) bar->setValue(bar->maximum());
}

}  // namespace qv
