// The live similarity view: one heat map per nav mask, files across and
// channels down, side by side, each with its title, ticks, colour bar and
// mean badge, the neighbour-event outlines over it and the steam of an
// unanswered alarm above it.
//
// The canvas never fetches data: the window puts a copy of the worker's
// results into `current_data` and calls update_heatmaps(). While the masks,
// their channel counts and the colour limits are unchanged only the images,
// titles, ticks and badges are renewed in place; otherwise the panels are laid
// out afresh. Images are drawn cell for cell without smoothing and redraws are
// requested, never forced, so many updates in one turn of the event loop
// paint once. GUI thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QVector>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/app/heatmap_geometry.h"
#include "core/app/monitoring_texts.h"
#include "core/app/theme_tokens.h"
#include "core/common/pyjson.h"
#include "core/processing/file_processor.h"

namespace qv {

// One nav mask's similarity as the canvas draws it: the worker's record with
// the mask's display name put in ("Mask <id>" when it has none).
struct HeatmapMask : SimilarityRecord {
  std::optional<std::string> source_name;
};
using HeatmapData = std::map<long long, HeatmapMask>;

// The worker's copy with every mask's display name put in.
HeatmapData heatmap_data_from(const SimilarityResults& results, const monitoring::MaskNames& names);

// Where the steam of the alarms is drawn: an overlay over the canvas.
class SteamSink {
 public:
  virtual ~SteamSink() = default;
  virtual void set_rects(const QVector<QRectF>& rects) = 0;
  virtual void set_motion(bool allowed) = 0;
};

class SimilarityHeatmapCanvas : public QWidget {
  Q_OBJECT

 public:
  explicit SimilarityHeatmapCanvas(QWidget* parent = nullptr);

  double vmin = heatmap::DEFAULT_VMIN;
  double vmax = heatmap::DEFAULT_VMAX;
  HeatmapData current_data;
  bool full_range_mode = false;
  int n_points = 100;

  void update_heatmaps();
  void set_color_limits(double vmin, double vmax);
  void set_display_range(bool full_range_mode, int n_points);
  // Blank until the next update_heatmaps (no "No data loaded" text).
  void clear();

  // Neighbour-event areas by mask id: lists of records with "rows", "start",
  // "end", "style" and "steam". An unchanged record draws nothing.
  void set_events(const std::map<long long, Json>& events);
  const std::map<long long, Json>& events() const { return nw_events_; }
  // The steam rectangles in widget pixels, from the last layout.
  QVector<QRectF> steam_rects() const;
  void set_steam_sink(SteamSink* sink);
  void set_steam_motion(bool allowed);

  void set_theme_tokens(const ThemeTokens& tokens);

  // For tests and the window: what is on view.
  struct Panel {
    long long mask_id = 0;
    QString title;
    std::optional<heatmap::Badge> badge;
    QImage image;  // files across, channels down; transparent where no value
    // The shown rows (one per file, one value per channel, NaN kept), shared
    // with the worker's copy and never changed.
    std::vector<std::shared_ptr<const std::vector<float>>> matrix;
    std::vector<long long> channels;
    std::vector<std::string> files;
    long long n_files = 0;
    QString no_data;  // "Source 1\nNo data" when the mask has no rows
    QRectF plot;      // the image's rectangle in widget pixels
  };
  const std::vector<Panel>& panels() const { return panels_; }
  bool has_signature() const { return sig_.has_value(); }
  bool is_empty_state() const { return state_ == State::empty; }
  int rebuilds() const { return rebuilds_; }
  // The panel and cell under a widget position: (panel index, column, row).
  std::optional<std::tuple<std::size_t, long long, long long>> cell_at(QPointF pos) const;
  // The rectangle of cell (col, row) of panel `i` in widget pixels.
  QRectF cell_rect(std::size_t i, double col, double row) const;

 signals:
  // mask id, session file index, channel number.
  void right_clicked(int mask_id, int file_index, int channel);
  void drawn();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  enum class State { blank, empty, built };
  struct Signature {
    std::vector<long long> masks;
    std::vector<std::size_t> channels;
    double vmin = 0, vmax = 0;
    bool operator==(const Signature&) const = default;
  };
  Signature signature() const;
  void rebuild();
  void update_in_place();
  void fill_panel(Panel& p, long long mask_id, const HeatmapMask& rec);
  void layout_panels();
  void push_steam();
  QColor token(const char* name, const char* fallback) const;

  State state_ = State::blank;
  std::optional<Signature> sig_;
  std::vector<Panel> panels_;
  std::map<long long, Json> nw_events_;
  SteamSink* steam_ = nullptr;
  ThemeTokens tokens_;
  std::function<QRgb(double)> lookup_;
  int rebuilds_ = 0;
};

}  // namespace qv
