// What the database viewers share with every snapshot window: the staleness
// badge, which says "● New data available — press Refresh to include it" as
// soon as the project has committed data newer than the window's snapshot,
// and the dark style of their figures. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

#include "qt/common/plotkit.h"

class QBoxLayout;
class QLabel;
class QWidget;

namespace qv::db_viewers {

inline constexpr const char* STALE_TEXT = "● New data available — press Refresh to include it";
inline constexpr const char* STALE_STYLE = "color: #d9822b; font-weight: bold;";

// The badge of one snapshot dialog, owned by it. The dialog calls clear() each
// time it reloads; the main window calls on_data_version() with each new data
// version (at most once a second). A notice never reads the database.
class StaleBadge : public QObject {
  Q_OBJECT
 public:
  // The data version of what the dialog shows: the version source's value
  // when attached or last cleared.
  long long seen_version() const { return seen_version_; }
  QLabel* label() const { return label_; }

  // `_clear_stale_badge`: takes the current version, hides the badge, empties it.
  void clear();
  // Shows the badge when `version` is newer than the snapshot; else nothing.
  void on_data_version(long long version);

 private:
  friend StaleBadge* attach_stale_badge(QWidget*, QBoxLayout*, std::function<long long()>);
  StaleBadge(QWidget* dialog, QLabel* label, std::function<long long()> get_version);

  QPointer<QLabel> label_;
  std::function<long long()> get_version_;
  long long seen_version_ = 0;
};

// Adds a hidden badge label to `layout`, reads the version once, and returns
// the badge (a child of `dialog`). A failing version source throws to the caller.
StaleBadge* attach_stale_badge(QWidget* dialog, QBoxLayout* layout,
                               std::function<long long()> get_version);

// The viewers' dark figures, whatever the application's theme: figure
// "#232323"; axes "#2b2b2b", frame "#888", ticks and axis labels "#ccc" (tick
// labels 8 pt), title "#eee", grid on with alpha 0.25.
void _fig_dark(plotkit::Figure& fig);
void _ax_dark(plotkit::Axes& axes);

}  // namespace qv::db_viewers
