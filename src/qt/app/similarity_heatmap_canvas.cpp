#include "qt/app/similarity_heatmap_canvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "core/common/colormaps.h"

namespace qv {

HeatmapData heatmap_data_from(const SimilarityResults& results,
                              const monitoring::MaskNames& names) {
  HeatmapData out;
  for (const auto& [id, r] : results) {
    HeatmapMask m;
    static_cast<SimilarityRecord&>(m) = r;
    m.source_name = monitoring::mask_display_name(id, names);
    out.emplace(id, std::move(m));
  }
  return out;
}

namespace {
constexpr double TITLE_H = 26.0;    // figure title
constexpr double PANEL_TOP = 34.0;  // panel title, two lines
constexpr double LEFT = 52.0;       // channel labels and axis label
constexpr double RIGHT = 54.0;      // colour bar and its labels
constexpr double BOTTOM = 78.0;     // rotated file labels and axis label

std::string name_of(long long id, const HeatmapMask& m) {
  return m.source_name ? *m.source_name : "Mask " + std::to_string(id);
}
}  // namespace

SimilarityHeatmapCanvas::SimilarityHeatmapCanvas(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setMinimumSize(320, 240);
  setMouseTracking(true);
  // The plotting library's cool-to-warm map reversed: high similarity blue,
  // low red.
  auto map = std::make_shared<colormaps::Colormap>(colormaps::coolwarm_r());
  lookup_ = [map](double t) {
    const auto b = colormaps::to_bytes(map->colour_of(t, 0.0, 1.0));
    return qRgba(b[0], b[1], b[2], b[3]);
  };
}

void SimilarityHeatmapCanvas::set_theme_tokens(const ThemeTokens& tokens) {
  tokens_ = tokens;
  update();
}

QColor SimilarityHeatmapCanvas::token(const char* name, const char* fallback) const {
  return QColor(QString::fromStdString(token_or(tokens_, name, fallback)));
}

SimilarityHeatmapCanvas::Signature SimilarityHeatmapCanvas::signature() const {
  Signature s;
  for (const auto& [id, m] : current_data) {
    s.masks.push_back(id);
    s.channels.push_back(m.channels.size());
  }
  s.vmin = vmin;
  s.vmax = vmax;
  return s;
}

void SimilarityHeatmapCanvas::update_heatmaps() {
  if (current_data.empty()) {
    panels_.clear();
    sig_.reset();
    state_ = State::empty;
    update();
    push_steam();
    return;
  }
  if (sig_ && *sig_ == signature() && state_ == State::built) {
    try {
      update_in_place();
      return;
    } catch (const std::exception&) {
      // falls through to a rebuild
    }
  }
  rebuild();
}

void SimilarityHeatmapCanvas::fill_panel(Panel& p, long long mask_id, const HeatmapMask& rec) {
  const std::size_t first = heatmap::first_shown_row(rec.rows.size(), full_range_mode,
                                                     static_cast<std::size_t>(n_points));
  const std::size_t ffirst = heatmap::first_shown_row(rec.files.size(), full_range_mode,
                                                      static_cast<std::size_t>(n_points));
  const std::size_t n_ch = rec.channels.size();
  std::vector<std::shared_ptr<const std::vector<float>>> matrix(
      rec.rows.begin() + static_cast<std::ptrdiff_t>(first), rec.rows.end());
  for (const auto& row : matrix)
    if (!row || row->size() != n_ch)
      throw std::invalid_argument("similarity row of mask " + std::to_string(mask_id) +
                                  " does not match its channels");
  if (matrix.empty()) throw std::invalid_argument("no rows to draw");
  p.mask_id = mask_id;
  p.files.assign(rec.files.begin() + static_cast<std::ptrdiff_t>(ffirst), rec.files.end());
  p.channels = rec.channels;
  p.n_files = rec.n_files;
  p.title = QString::fromStdString(heatmap::panel_title(name_of(mask_id, rec), rec.channel_range,
                                                        matrix.size(), rec.n_files, n_ch));
  // One colour per step of a 256-entry table, as a colour map is looked up.
  std::array<QRgb, 256> lut;
  for (std::size_t k = 0; k < lut.size(); ++k) lut[k] = lookup_(static_cast<double>(k) / 255.0);
  QImage img(static_cast<int>(matrix.size()), static_cast<int>(n_ch), QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  double sum = 0.0;
  std::size_t n_valid = 0, below = 0;
  const double span = vmax - vmin;
  for (std::size_t r = 0; r < n_ch; ++r) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(static_cast<int>(r)));
    for (std::size_t c = 0; c < matrix.size(); ++c) {
      const float v = (*matrix[c])[r];
      if (!std::isfinite(v)) continue;
      sum += v;
      ++n_valid;
      if (static_cast<double>(v) < heatmap::PROBLEM_THRESHOLD) ++below;
      const double t = span > 0 ? std::clamp((v - vmin) / span, 0.0, 1.0) : 0.0;
      line[c] = lut[std::min<std::size_t>(255, static_cast<std::size_t>(t * 256.0))];
    }
  }
  p.image = std::move(img);
  p.matrix = std::move(matrix);
  // An in-place update whose window holds no valid value keeps no stale badge.
  p.badge = n_valid == 0 ? std::nullopt : std::optional(heatmap::badge_style(sum, n_valid, below));
  p.no_data.clear();
}

void SimilarityHeatmapCanvas::rebuild() {
  ++rebuilds_;
  panels_.clear();
  sig_.reset();
  state_ = State::built;
  bool inplace_ok = true;
  for (const auto& [id, rec] : current_data) {
    Panel p;
    p.mask_id = id;
    if (rec.n_files == 0 || rec.rows.empty()) {
      p.no_data = QString::fromStdString(name_of(id, rec)) + "\nNo data";
      inplace_ok = false;
      panels_.push_back(std::move(p));
      continue;
    }
    fill_panel(p, id, rec);  // an error here goes to the caller; no signature is kept
    panels_.push_back(std::move(p));
  }
  if (inplace_ok) sig_ = signature();
  layout_panels();
  update();
  push_steam();
}

void SimilarityHeatmapCanvas::update_in_place() {
  std::vector<Panel> next = panels_;
  std::size_t i = 0;
  for (const auto& [id, rec] : current_data) {
    if (i >= next.size() || next[i].mask_id != id) throw std::logic_error("panel missing");
    fill_panel(next[i], id, rec);
    ++i;
  }
  panels_ = std::move(next);
  layout_panels();
  update();
  push_steam();
}

void SimilarityHeatmapCanvas::set_color_limits(double lo, double hi) {
  if (!(lo < hi)) return;
  vmin = lo;
  vmax = hi;
  update_heatmaps();
}

void SimilarityHeatmapCanvas::set_display_range(bool full, int points) {
  full_range_mode = full;
  n_points = std::max(1, points);
  update_heatmaps();
}

void SimilarityHeatmapCanvas::clear() {
  current_data.clear();
  panels_.clear();
  sig_.reset();
  state_ = State::blank;
  update();
}

void SimilarityHeatmapCanvas::layout_panels() {
  const double w = width(), h = height();
  const double n = static_cast<double>(std::max<std::size_t>(1, panels_.size()));
  const double slot = w / n;
  for (std::size_t i = 0; i < panels_.size(); ++i) {
    const double x0 = slot * static_cast<double>(i);
    panels_[i].plot = QRectF(x0 + LEFT, TITLE_H + PANEL_TOP, std::max(10.0, slot - LEFT - RIGHT),
                             std::max(10.0, h - TITLE_H - PANEL_TOP - BOTTOM));
  }
}

void SimilarityHeatmapCanvas::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layout_panels();
  push_steam();
}

QRectF SimilarityHeatmapCanvas::cell_rect(std::size_t i, double col, double row) const {
  const Panel& p = panels_.at(i);
  const double cw = p.plot.width() / static_cast<double>(std::max<std::size_t>(1, p.matrix.size()));
  const double ch =
      p.plot.height() / static_cast<double>(std::max<std::size_t>(1, p.channels.size()));
  return QRectF(p.plot.left() + (col - 0.0) * cw, p.plot.top() + row * ch, cw, ch);
}

std::optional<std::tuple<std::size_t, long long, long long>> SimilarityHeatmapCanvas::cell_at(
    QPointF pos) const {
  for (std::size_t i = 0; i < panels_.size(); ++i) {
    const Panel& p = panels_[i];
    if (p.matrix.empty() || !p.plot.contains(pos)) continue;
    const double cw = p.plot.width() / static_cast<double>(p.matrix.size());
    const double ch = p.plot.height() / static_cast<double>(p.channels.size());
    // Cells are centred on whole data coordinates.
    const double x = (pos.x() - p.plot.left()) / cw - 0.5;
    const double y = (pos.y() - p.plot.top()) / ch - 0.5;
    const long long col = heatmap::cell_index(x);
    const long long row = heatmap::cell_index(y);
    if (col < 0 || row < 0 || col >= static_cast<long long>(p.matrix.size()) ||
        row >= static_cast<long long>(p.channels.size()))
      return std::nullopt;
    return std::tuple{i, col, row};
  }
  return std::nullopt;
}

void SimilarityHeatmapCanvas::mouseMoveEvent(QMouseEvent* event) {
  const auto cell = cell_at(event->position());
  if (!cell) return;
  const auto [i, col, row] = *cell;
  const Panel& p = panels_[i];
  const float v = (*p.matrix[static_cast<std::size_t>(col)])[static_cast<std::size_t>(row)];
  if (std::isnan(v)) return;
  const std::string file =
      static_cast<std::size_t>(col) < p.files.size() ? p.files[static_cast<std::size_t>(col)] : "";
  QToolTip::showText(event->globalPosition().toPoint(),
                     QString::fromStdString(
                         heatmap::hover_text(file, p.channels[static_cast<std::size_t>(row)], v)),
                     this);
}

void SimilarityHeatmapCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::RightButton) return;
  const auto cell = cell_at(event->position());
  if (!cell) return;
  const auto [i, col, row] = *cell;
  const Panel& p = panels_[i];
  const long long index = col + heatmap::first_file_index(p.n_files, p.matrix.size());
  emit right_clicked(static_cast<int>(p.mask_id), static_cast<int>(index),
                     static_cast<int>(p.channels[static_cast<std::size_t>(row)]));
}

// ---- neighbour events and steam ---------------------------------------------------------------

void SimilarityHeatmapCanvas::set_events(const std::map<long long, Json>& events) {
  std::map<long long, Json> copy;
  for (const auto& [id, list] : events)
    if (list.is_array() && !list.empty()) copy.emplace(id, list);
  if (copy == nw_events_) return;
  nw_events_ = std::move(copy);
  // A panel whose areas cannot be placed loses them; the others are drawn.
  for (const Panel& p : panels_) {
    auto it = nw_events_.find(p.mask_id);
    if (it == nw_events_.end()) continue;
    try {
      heatmap::area_cells(it->second, p.matrix.size(), p.n_files);
    } catch (const std::exception&) {
      nw_events_.erase(it);
    }
  }
  if (!panels_.empty()) update();
  push_steam();
}

QVector<QRectF> SimilarityHeatmapCanvas::steam_rects() const {
  QVector<QRectF> out;
  const double scale = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
  const double height_px = static_cast<double>(height());
  for (std::size_t i = 0; i < panels_.size(); ++i) {
    const Panel& p = panels_[i];
    auto it = nw_events_.find(p.mask_id);
    if (it == nw_events_.end() || p.matrix.empty()) continue;
    Json steaming = Json::array();
    for (const auto& a : it->second)
      if (a.is_object() && a.contains("steam") && pyjson::truthy(a["steam"])) steaming.push_back(a);
    if (steaming.empty()) continue;
    // Display pixels: physical, origin bottom-left, y up.
    auto to_display = [&](QPointF w) {
      return QPointF(w.x() * scale, (height_px - w.y()) * scale);
    };
    const QPointF b0 = to_display(p.plot.bottomLeft());
    const heatmap::RectF box{b0.x(), b0.y(), p.plot.width() * scale, p.plot.height() * scale};
    for (const auto& span : heatmap::area_cells(steaming, p.matrix.size(), p.n_files)) {
      for (const auto& run : span.runs) {
        const QPointF a = to_display(
            cell_rect(i, static_cast<double>(span.c0), static_cast<double>(run.first)).topLeft());
        const QPointF b =
            to_display(cell_rect(i, static_cast<double>(span.c1), static_cast<double>(run.last))
                           .bottomRight());
        if (auto r = heatmap::steam_rect(a.x(), a.y(), b.x(), b.y(), box, scale, height_px))
          out.push_back(QRectF(r->x, r->y, r->w, r->h));
      }
    }
  }
  return out;
}

void SimilarityHeatmapCanvas::set_steam_sink(SteamSink* sink) {
  steam_ = sink;
  push_steam();
}

void SimilarityHeatmapCanvas::set_steam_motion(bool allowed) {
  if (steam_) steam_->set_motion(allowed);
}

void SimilarityHeatmapCanvas::push_steam() {
  if (!steam_) return;
  try {
    steam_->set_rects(steam_rects());
  } catch (const std::exception&) {
    steam_->set_rects({});
  }
}

// ---- painting -----------------------------------------------------------------------------

void SimilarityHeatmapCanvas::paintEvent(QPaintEvent*) {
  QPainter g(this);
  const QColor surface = token("surface", "#ffffff");
  const QColor text = token("text", "#1f2328");
  const QColor muted = token("muted", "#6b7280");
  g.fillRect(rect(), surface);
  if (state_ == State::blank) return;
  if (state_ == State::empty) {
    QFont f = font();
    f.setPointSizeF(14);
    g.setFont(f);
    g.setPen(muted);
    g.drawText(rect(), Qt::AlignCenter, QString::fromUtf8(heatmap::EMPTY_TEXT));
    emit drawn();
    return;
  }
  QFont title = font();
  title.setPointSizeF(12);
  title.setBold(true);
  g.setFont(title);
  g.setPen(text);
  g.drawText(QRectF(0, 2, width(), TITLE_H), Qt::AlignCenter,
             QString::fromUtf8(heatmap::FIGURE_TITLE));
  for (std::size_t i = 0; i < panels_.size(); ++i) {
    const Panel& p = panels_[i];
    if (!p.no_data.isEmpty()) {
      g.setFont(font());
      g.setPen(text);
      g.drawText(p.plot, Qt::AlignCenter, p.no_data);
      continue;
    }
    QFont f10 = font();
    f10.setPointSizeF(10);
    g.setFont(f10);
    g.setPen(text);
    g.drawText(QRectF(p.plot.left(), TITLE_H, p.plot.width(), PANEL_TOP),
               Qt::AlignHCenter | Qt::AlignBottom, p.title);
    g.setRenderHint(QPainter::SmoothPixmapTransform, false);
    g.fillRect(p.plot, Qt::white);
    g.drawImage(p.plot, p.image);
    g.setPen(token("border", "#c8ccd2"));
    g.drawRect(p.plot);

    // Ticks: channels down the left, files along the bottom.
    QFont f8 = font();
    f8.setPointSizeF(8);
    g.setFont(f8);
    g.setPen(muted);
    for (std::size_t t : heatmap::tick_positions(p.channels.size(), 10)) {
      const QRectF c = cell_rect(i, 0, static_cast<double>(t));
      g.drawText(QRectF(p.plot.left() - 34, c.top(), 30, c.height()),
                 Qt::AlignRight | Qt::AlignVCenter, QString::number(p.channels[t]));
    }
    for (std::size_t t : heatmap::tick_positions(p.files.size(), 8)) {
      const QRectF c = cell_rect(i, static_cast<double>(t), 0);
      g.save();
      g.translate(c.center().x(), p.plot.bottom() + 4);
      g.rotate(-40);
      const QString label = QString::fromStdString(p.files[t].substr(0, 12));
      const double lw = g.fontMetrics().horizontalAdvance(label);
      g.drawText(QPointF(-lw, g.fontMetrics().ascent() / 2.0), label);
      g.restore();
    }
    QFont f9 = font();
    f9.setPointSizeF(9);
    g.setFont(f9);
    g.setPen(text);
    g.drawText(QRectF(p.plot.left(), p.plot.bottom() + BOTTOM - 18, p.plot.width(), 16),
               Qt::AlignCenter, "File (sorted)");
    g.save();
    g.translate(p.plot.left() - 42, p.plot.center().y());
    g.rotate(-90);
    g.drawText(QRectF(-40, -8, 80, 16), Qt::AlignCenter, "Channel");
    g.restore();

    // Colour bar.
    const QRectF bar(p.plot.right() + 6, p.plot.top(), 12, p.plot.height());
    for (int y = 0; y < static_cast<int>(bar.height()); ++y) {
      const double t = 1.0 - y / std::max(1.0, bar.height() - 1);
      g.setPen(QColor::fromRgba(lookup_(t)));
      g.drawLine(QPointF(bar.left(), bar.top() + y), QPointF(bar.right(), bar.top() + y));
    }
    g.setPen(muted);
    g.setFont(f8);
    g.drawText(QPointF(bar.right() + 2, bar.top() + 8), QString::number(vmax, 'f', 3));
    g.drawText(QPointF(bar.right() + 2, bar.bottom()), QString::number(vmin, 'f', 3));

    // Neighbour-event outlines: a white halo beneath each.
    if (auto it = nw_events_.find(p.mask_id); it != nw_events_.end()) {
      try {
        for (const auto& span : heatmap::area_cells(it->second, p.matrix.size(), p.n_files)) {
          const auto st = heatmap::outline_style(it->second[span.area].value("style", Json()));
          for (const auto& run : span.runs) {
            const QRectF r =
                cell_rect(i, static_cast<double>(span.c0), static_cast<double>(run.first))
                    .united(
                        cell_rect(i, static_cast<double>(span.c1), static_cast<double>(run.last)))
                    .intersected(p.plot);
            if (r.isEmpty()) continue;
            g.setBrush(Qt::NoBrush);
            g.setPen(QPen(Qt::white, st.halo));
            g.drawRect(r);
            g.setPen(
                QPen(QColor(st.edgecolor), st.linewidth, st.dashed ? Qt::DashLine : Qt::SolidLine));
            g.drawRect(r);
          }
        }
      } catch (const std::exception&) {
        // a malformed area was dropped by set_events; nothing to draw
      }
    }

    // Mean badge, top-left inside the panel.
    if (p.badge) {
      g.setFont(f8);
      const QString t = QString::fromStdString(p.badge->text);
      const QRectF tr = g.fontMetrics().boundingRect(QRect(0, 0, 400, 100), 0, t);
      const double pad = 0.4 * 8 * 1.33;
      const QRectF box(p.plot.left() + 0.02 * p.plot.width(), p.plot.top() + 0.02 * p.plot.height(),
                       tr.width() + 2 * pad, tr.height() + 2 * pad);
      QColor face(QString::fromUtf8(p.badge->colour));
      face.setAlphaF(0.92);
      g.setPen(Qt::NoPen);
      g.setBrush(face);
      g.setRenderHint(QPainter::Antialiasing, true);
      g.drawRoundedRect(box, 4, 4);
      g.setRenderHint(QPainter::Antialiasing, false);
      g.setPen(QColor("#1f2328"));
      g.drawText(box.adjusted(pad, pad, -pad, -pad), Qt::AlignLeft | Qt::AlignTop, t);
      g.setBrush(Qt::NoBrush);
    }
  }
  emit drawn();
}

}  // namespace qv
