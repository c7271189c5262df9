#include "qt/app/notch_feed.h"

#include <QWidget>
#include <cstdio>
#include <exception>

#include "core/app/themes.h"
#include "core/app/uncaught.h"
#include "core/qc/farfield.h"

namespace qv {

namespace {

std::string error_text() { return uncaught::message_of(std::current_exception()); }

}  // namespace

NotchFeed::NotchFeed(bool available, QTimer* timer, Context ctx)
    : timer_(timer), ctx_(std::move(ctx)) {
  if (available) notch_store_ = std::make_shared<notch_depth_view::NotchDepthStore>();
  if (timer_) {
    QObject::connect(timer_, &QTimer::timeout, timer_, [this] {
      try {
        _on_notch_tick();
      } catch (...) {
        if (ctx_.log) ctx_.log("⚠️ Notch depth: " + error_text());
      }
    });
  }
}

void NotchFeed::set_widgets(QPushButton* button, CollapsibleToolGroup* chip) {
  button_ = button;
  chip_ = chip;
}

NotchWindowPort* NotchFeed::_notch_window() const {
  return window_ && window_widget_ ? window_ : nullptr;
}

void NotchFeed::_notch_feed(long long key, double sp_number, const Json& cluster_qc) {
  if (!notch_store_ || cluster_qc.is_null() || cluster_qc.empty()) return;
  try {
    FeedDatabase* db = ctx_.db ? ctx_.db() : nullptr;
    const std::string line = db ? db->far_field_line(key) : std::string("UNKNOWN");
    const bool stored = notch_store_->add(line, key, sp_number, cluster_qc);
    if (stored && timer_ && !timer_->isActive()) timer_->start();
  } catch (...) {
    if (_notch_feed_warned) return;
    _notch_feed_warned = true;
    if (ctx_.log)
      ctx_.log("⚠️ Notch depth: live view not updated: " + error_text() + " (said once)");
  }
}

Json NotchFeed::_far_field_settings() const {
  FeedDatabase* db = ctx_.db ? ctx_.db() : nullptr;
  return db ? db->get_setting("far_field") : Json();
}

notch_depth_view::NotchState NotchFeed::_notch_state() const {
  return notch_depth_view::notch_state([this] { return _far_field_settings(); }, _notch_monitoring,
                                       ctx_.light_mode && ctx_.light_mode());
}

std::optional<farfield_depth::DepthBaseline> NotchFeed::_notch_baseline() const {
  try {
    const farfield::LogSink quiet = [](const std::string&) {};
    return farfield_depth::baseline_from_config(
        farfield::merged_config(_far_field_settings(), quiet));
  } catch (...) {
    return std::nullopt;
  }
}

void NotchFeed::_on_notch_tick() {
  if (!notch_store_) return;
  const notch_depth_view::NotchState state = _notch_state();
  notch_store_->set_baseline(_notch_baseline());
  long long n = 0;
  try {
    n = notch_store_->n_outside(notch_store_->newest_line(), state.tolerance_m);
  } catch (...) {
    n = 0;  // the badge is a hint: a failed count shows none
  }
  if (button_) {
    button_->setText(QString::fromStdString(notch_depth_view::button_label(n)));
    button_->setStyleSheet(
        n ? QString::fromStdString(themes::tstyle("color: {warn}; font-weight: bold;"))
          : QString());
  }
  if (chip_) chip_->set_badge(static_cast<double>(n));
  if (ctx_.sync_layouts) ctx_.sync_layouts();
  if (window_ && !window_widget_) window_ = nullptr;
  if (window_) window_->set_state(state, false);
}

void NotchFeed::_open_notch_depth_window() {
  if (!notch_store_) return;
  if (window_ && window_widget_) {
    QWidget* w = window_widget_;
    if (w->isMinimized()) w->showNormal();
    w->show();
    w->raise();
    w->activateWindow();
    return;
  }
  window_ = nullptr;
  NotchWindowArgs args;
  args.store = notch_store_;
  args.source_name = [this](long long key) { return _notch_source_name(key); };
  args.on_close = [this] { _on_notch_window_closed(); };
  args.tokens = themes::theme_tokens();
  args.parent = ctx_.parent;
  if (!ctx_.make_window) return;
  NotchWindowPort* port = ctx_.make_window(std::move(args));
  if (!port) return;
  window_ = port;
  window_widget_ = port->widget();
  notch_store_->set_baseline(_notch_baseline());
  port->set_state(_notch_state(), true);
  if (QWidget* w = window_widget_) {
    w->show();
    w->raise();
    w->activateWindow();
  }
}

void NotchFeed::_on_notch_window_closed() {
  window_ = nullptr;
  window_widget_ = nullptr;
}

std::string NotchFeed::_notch_source_name(long long key) const {
  if (ctx_.mask_to_source) {
    const auto& names = ctx_.mask_to_source();
    if (auto it = names.find(key); it != names.end() && !it->second.empty()) return it->second;
  }
  char hex[32];
  std::snprintf(hex, sizeof hex, "Mask %04llX", static_cast<unsigned long long>(key));
  return hex;
}

void NotchFeed::_notch_session_start() {
  if (notch_store_) notch_store_->clear();
  _notch_monitoring = true;
  _notch_feed_warned = false;
  _on_notch_tick();
}

void NotchFeed::_notch_session_stop() {
  _notch_monitoring = false;
  _on_notch_tick();
}

}  // namespace qv
