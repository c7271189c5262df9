// The live ghost-notch depths in the main window: every far-field result's
// cluster readings go into the session's store, whether or not the Notch
// Depth window is open, so that the window is complete the moment it opens.
// Drawing is coalesced into one tick a second at most: the tick badges the
// "🎯 Notch Depth" button and the Analysis chip with the clusters of the
// newest line beyond tolerance, then brings an open window up to date.
// Information only: nothing here reaches a verdict. GUI thread only.
#pragma once

#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/qc/farfield_depth.h"
#include "core/qc/notch_depth_view.h"
#include "qt/app/window_ports.h"
#include "qt/common/collapsible_tool_group.h"

namespace qv {

class NotchFeed {
 public:
  struct Context {
    std::function<FeedDatabase*()> db;
    std::function<const std::map<long long, std::string>&()> mask_to_source;
    std::function<bool()> light_mode;
    std::function<void()> sync_layouts;
    std::function<void(const std::string&)> log;
    std::function<NotchWindowPort*(NotchWindowArgs)> make_window;
    QWidget* parent = nullptr;
  };

  // `available`: the notch-depth tool is part of this program (without it
  // there is no store and every call returns at once). `timer` is the
  // window's single-shot coalescing timer; this feed connects its timeout.
  NotchFeed(bool available, QTimer* timer, Context ctx);

  // The widgets the tick writes to, once they are built.
  void set_widgets(QPushButton* button, CollapsibleToolGroup* chip);

  void _notch_feed(long long key, double sp_number, const Json& cluster_qc);
  notch_depth_view::NotchState _notch_state() const;
  std::optional<farfield_depth::DepthBaseline> _notch_baseline() const;
  void _on_notch_tick();
  void _open_notch_depth_window();
  void _on_notch_window_closed();
  std::string _notch_source_name(long long key) const;
  void _notch_session_start();
  void _notch_session_stop();

  const std::shared_ptr<notch_depth_view::NotchDepthStore>& notch_store() const {
    return notch_store_;
  }
  NotchWindowPort* _notch_window() const;
  bool _notch_monitoring = false;
  bool _notch_feed_warned = false;

 private:
  // The project's stored far-field setting (none without a database); throws
  // when it cannot be read.
  Json _far_field_settings() const;

  std::shared_ptr<notch_depth_view::NotchDepthStore> notch_store_;
  QTimer* timer_;
  Context ctx_;
  QPointer<QPushButton> button_;
  QPointer<CollapsibleToolGroup> chip_;
  NotchWindowPort* window_ = nullptr;
  // The window's widget: the port is gone once the toolkit destroyed it.
  QPointer<QWidget> window_widget_;
};

}  // namespace qv
