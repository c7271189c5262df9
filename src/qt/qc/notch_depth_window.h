// The Ghost-Notch Depth window: for every gun cluster of one source on one
// line, the depth its depth sensor reads beside the depth the ghost notch of
// its hydrophones gives through the depth baseline, live while the line is
// shot; below, one cluster followed along the line.
//
// It measures nothing: every median and verdict comes from the store's
// summary (the End of Line report's own figures). It is information only and
// relative: no notch depth is shown without a baseline, and a cluster that
// has drifted beyond tolerance since the baseline is shaded light yellow,
// never red. Nothing renders unseen: a push renders only while the window is
// visible and not minimised (a forced push renders anyway), a render that
// would draw what is on screen is skipped, and the figure's artists are made
// once per (line, source, cluster set) and then only moved.
//
// The window knows nothing of the application: its owner hands it the store,
// how to name a source, a close callback and the theme's tokens, and pushes a
// NotchState on each tick. GUI thread only.
#pragma once

#include <QMainWindow>
#include <QMetaObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/app/theme_tokens.h"
#include "core/qc/notch_depth_view.h"
#include "qt/common/plotkit.h"

class QComboBox;
class QLabel;
class QTabBar;

namespace qv {

class NotchDepthWindow : public QMainWindow {
  Q_OBJECT
 public:
  using SourceName = std::function<QString(long long source_key)>;

  // `source_name` gives a source's tab name ("Source <key>" when empty);
  // `on_close` runs once when the window closes; `tokens` are copied once
  // ("ok" colours the live mark, "muted" the stopped mark and the footer).
  explicit NotchDepthWindow(std::shared_ptr<notch_depth_view::NotchDepthStore> store,
                            SourceName source_name = {}, std::function<void()> on_close = {},
                            const ThemeTokens& tokens = {}, QWidget* parent = nullptr);

  // Keeps `state` and refreshes.
  void set_state(const notch_depth_view::NotchState& state, bool force = false);
  // Brings the window up to date: only while visible and not minimised,
  // unless forced; never once closed.
  void refresh(bool force = false);

  const notch_depth_view::NotchState& state() const { return state_; }
  const std::optional<std::string>& current_line() const { return line_; }
  const std::optional<long long>& current_source() const { return source_; }
  const std::optional<std::string>& selected_cluster() const { return selected_; }
  bool following() const { return follow_; }
  bool closed() const { return closed_; }
  // Renders that drew something new (a skipped one does not count).
  int draws() const { return draws_; }
  // Times the figure's artists were made.
  int builds() const { return builds_; }

  QComboBox* line_combo = nullptr;
  QTabBar* source_tabs = nullptr;
  QLabel* tol_label = nullptr;
  QLabel* base_label = nullptr;
  QLabel* live_label = nullptr;
  plotkit::Figure* fig = nullptr;
  plotkit::Axes* ax_cmp = nullptr;
  plotkit::Axes* ax_trend = nullptr;
  QLabel* status = nullptr;
  QLabel* footer = nullptr;

  // ---- the figure's artists, made by _build_artists ----
  plotkit::Polygons* a_band = nullptr;
  plotkit::Polygons* a_sel = nullptr;
  plotkit::Segments* a_stem = nullptr;
  plotkit::Segments* a_iqr = nullptr;
  QCPGraph* a_sensor = nullptr;
  QCPGraph* a_notch = nullptr;
  plotkit::Polygons* t_band = nullptr;
  QCPGraph* t_judged = nullptr;
  QCPGraph* t_differs = nullptr;
  QCPGraph* t_sensor = nullptr;
  QCPGraph* t_median = nullptr;

  // The cluster of the comparison column under a pointer event, if any.
  std::optional<std::string> _cluster_at(const plotkit::PlotEvent& event) const;
  void _on_hover(const plotkit::PlotEvent& event);
  void _on_click(const plotkit::PlotEvent& event);
  void _on_line_picked(int index);
  void _on_source_picked(int index);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  using BuiltFor =
      std::tuple<std::optional<std::string>, std::optional<long long>, std::vector<std::string>>;
  struct View {
    BuiltFor built;
    long long stamp;
    std::optional<std::string> selected;
    double tol;
    std::optional<notch_depth_view::BaselineToken> token;
    bool operator==(const View&) const = default;
  };

  void _render();
  void _sync_lines();
  void _sync_sources();
  void _update_header();
  void _show_empty(const std::optional<std::string>& message);
  void _build_artists(const std::vector<std::string>& keys);
  void _update_comparison(const std::vector<std::string>& keys,
                          const notch_depth_view::LineSummary& summary);
  void _update_trend(double tol);

  std::shared_ptr<notch_depth_view::NotchDepthStore> store_;
  SourceName source_name_;
  std::function<void()> on_close_;
  ThemeTokens tokens_;
  notch_depth_view::NotchState state_;
  bool closed_ = false;
  bool follow_ = true;
  std::optional<std::string> line_;
  std::optional<long long> source_;
  std::optional<std::string> selected_;
  std::optional<BuiltFor> built_for_;
  std::optional<View> drawn_;
  notch_depth_view::LineSummary summary_;
  std::vector<QMetaObject::Connection> cids_;
  int draws_ = 0;
  int builds_ = 0;
};

}  // namespace qv
