// The main window's command bar: the builder of a plain tool group (a titled
// frame whose controls stand in rows filled column by column, all as wide as
// the widest), and the scale-to-fit that shrinks the bar's fonts, fixed
// heights and paddings, from their scale-1 values, just far enough that all
// groups fit on one row (never below half size; the flow layout wraps
// beyond). The scaling acts only while the Classic layout is on view.
// GUI thread only.
#pragma once

#include <QFont>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/app/command_bar.h"

namespace qv {

class CollapsibleToolGroup;

// A plain tool group: object name "toolGroup", a title named "toolGroupTitle"
// above a grid of its controls.
class ToolGroupFrame : public QFrame {
  Q_OBJECT
 public:
  ToolGroupFrame(const QString& title, std::vector<QWidget*> widgets, int rows = 2,
                 QWidget* parent = nullptr);
  // Gives every control the width of the widest at their current fonts.
  void _relayout_widths();
  const std::vector<QWidget*>& widgets() const { return widgets_; }

 private:
  std::vector<QWidget*> widgets_;
};

// The height the content of a row-height control needs: its text with the
// theme's padding and border. (A label's size hints grow to its minimum
// size, which its fixed height sets, so a label's is taken from its font and
// margins.)
int row_content_height(const QWidget* w);

// `_tool_group`: the frame of a plain group.
ToolGroupFrame* _tool_group(const QString& title, std::vector<QWidget*> widgets, int rows = 2);

class CommandBarScaler {
 public:
  // `classic_layout_on` answers whether the Classic layout is on view.
  explicit CommandBarScaler(std::function<bool()> classic_layout_on);
  ~CommandBarScaler();
  CommandBarScaler(const CommandBarScaler&) = delete;
  CommandBarScaler& operator=(const CommandBarScaler&) = delete;

  // The bar as built (scale 1): its widget, its items in flow order, its
  // chips, and the row-height widgets with their height. The base fonts are
  // those of every descendant of `toolbar` now.
  void set_bar(QWidget* toolbar, std::vector<QWidget*> groups,
               std::vector<CollapsibleToolGroup*> collapsible,
               std::vector<std::pair<QWidget*, int>> fixed_heights, int hspacing = 8,
               double min_scale = command_bar::MIN_SCALE);

  // A pass for the window's width (`window_width`, or `current_width` when none).
  void _update_toolbar_scale(std::optional<int> window_width, int current_width);
  void _apply_toolbar_scale(double scale);
  int _toolbar_groups_total_width() const;
  // A resize of the window: a pass at the new width, then every open
  // overlay follows its chip.
  void on_resize(int new_width);
  // Runs a pass at an unchanged window width when what the bar shows has
  // changed since it was last measured (a longer status line, a folder set):
  // the width alone would not start one. The bar asks for it itself after
  // every re-layout; a pass whose scales change nothing it measures does not
  // start another.
  void refit();
  // The layouts clear it on the way back to Classic.
  void forget_last_width() { _toolbar_last_available_width.reset(); }

  double scale() const { return scale_; }
  int passes() const { return passes_; }
  // How many scales the passes so far have laid the bar out at to measure it.
  int measured_layouts() const { return measured_layouts_; }
  std::optional<int> _toolbar_last_available_width;
  QWidget* toolbar_widget() const { return toolbar_; }
  const std::vector<QWidget*>& groups() const { return _toolbar_groups; }
  const std::vector<std::pair<QPointer<QWidget>, QFont>>& base_fonts() const {
    return _toolbar_base_fonts;
  }
  const std::vector<std::pair<QPointer<QWidget>, int>>& base_fixed_heights() const {
    return _toolbar_base_fixed_heights;
  }

 private:
  std::function<bool()> classic_layout_on_;
  QPointer<QWidget> toolbar_;
  // Watches the bar's re-layouts and starts `refit` once they have settled.
  QPointer<QObject> watch_;
  std::vector<QWidget*> _toolbar_groups;
  std::vector<CollapsibleToolGroup*> _collapsible_groups;
  int _toolbar_hspacing = 8;
  double _toolbar_min_scale = command_bar::MIN_SCALE;
  std::vector<std::pair<QPointer<QWidget>, QFont>> _toolbar_base_fonts;
  std::vector<std::pair<QPointer<QWidget>, int>> _toolbar_base_fixed_heights;
  // What the bar's width at a scale depends on: the paddings and the point
  // size of each scaled font. Fixed heights do not enter it.
  struct WidthKey {
    command_bar::Paddings paddings;
    std::vector<double> point_sizes;
    std::vector<int> pixel_sizes;
    bool operator==(const WidthKey&) const = default;
  };
  WidthKey width_key(double scale) const;
  // Everything else the bar's width depends on, widget by widget: what it
  // shows, whether it shows, and how the style sheets draw it.
  struct ContentItem {
    QString text;
    QString sheet;
    QString name;
    qint64 icon = 0;
    int flags = 0;
    bool operator==(const ContentItem&) const = default;
  };
  struct Content {
    QString app_sheet;
    const void* style = nullptr;
    int dpi = 0;
    std::vector<ContentItem> items;
    bool operator==(const Content&) const = default;
  };
  Content content() const;
  void apply_fixed_heights(double scale);
  // Re-equalises the groups' widths and lays each group out again.
  void relayout_groups();

  // The bar's width at each padding and font set measured since the content
  // last changed: a pass applies only the scales not measured yet.
  Content measured_content_;
  std::vector<std::pair<WidthKey, int>> measured_widths_;
  // The distinct point sizes of the base fonts sized in points.
  std::vector<double> base_point_sizes_;
  // The text sizes the application's style sheet gives the bar in pixels,
  // by selector ("*" for most, "#name" for a named control sized apart). A
  // sheet's size wins over any font set in code, so the bar's own sheet
  // scales these; at full size it adds nothing.
  std::vector<std::pair<QString, int>> sheet_pixel_sizes_;
  QString style_sheet(double scale) const;
  double scale_ = 1.0;
  int passes_ = 0;
  int measured_layouts_ = 0;
};

}  // namespace qv
