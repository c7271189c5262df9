// The pages the live graphs panel starts with: plain lines of each series
// against shot point. A page that has nothing to show keeps empty axes.
#include <QTextEdit>
#include <cmath>
#include <limits>
#include <map>

#include "qt/common/plotkit.h"
#include "qt/graphs/realtime_graphs_panel.h"

namespace qv {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> xs_of(const std::vector<std::optional<double>>& x) {
  std::vector<double> out;
  out.reserve(x.size());
  for (const auto& v : x) out.push_back(v.value_or(NaN));
  return out;
}

void add_series(plotkit::Axes& ax, std::size_t colour, const std::vector<double>& x,
                const std::vector<double>& y) {
  auto* line = ax.add_line(QPen(plotkit::cycle_colour(colour), 1.2));
  line->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 3.0));
  plotkit::set_points(line, x, y);
}

void finish(PageRecord& page, const QString& ylabel) {
  page.ax->set_labels(QStringLiteral("SP Number"), ylabel, 8.0);
  page.ax->autoscale();
  page.fig->request_replot();
}

using GunReadings = std::vector<std::optional<double>> GunSnapshot::*;

RealTimeGraphsPanel::PageDrawer gun_lines(GunReadings readings, QString ylabel) {
  return [readings, ylabel](RealTimeGraphsPanel&, long long, PageRecord& page,
                            const CollectorSourceSnapshot& source) {
    if (!page.is_map()) return;
    page.ax->clear();
    std::size_t colour = 0;
    for (const auto& [gun, g] : source.gun_data) {
      const auto [x, y] =
          RealTimeGraphsPanel::_clean_xy(g.sp_numbers, g.*readings, source.sp_numbers);
      add_series(*page.ax, colour++, xs_of(x), y);
    }
    finish(page, ylabel);
  };
}

// One series of values paired index by index with its own shot points.
RealTimeGraphsPanel::PageDrawer series_lines(
    std::function<std::vector<std::pair<std::vector<double>, std::vector<double>>>(
        const CollectorSourceSnapshot&)>
        series,
    QString ylabel) {
  return [series, ylabel](RealTimeGraphsPanel&, long long, PageRecord& page,
                          const CollectorSourceSnapshot& source) {
    if (!page.is_map()) return;
    page.ax->clear();
    std::size_t colour = 0;
    for (const auto& [x, y] : series(source)) add_series(*page.ax, colour++, x, y);
    finish(page, ylabel);
  };
}

}  // namespace

void install_default_page_drawers(RealTimeGraphsPanel& panel) {
  panel.set_page_drawer("depth", gun_lines(&GunSnapshot::depths, QStringLiteral("Depth (m)")));
  panel.set_page_drawer("pressure",
                        gun_lines(&GunSnapshot::pressures, QStringLiteral("Pressure (psi)")));
  panel.set_page_drawer("timing",
                        gun_lines(&GunSnapshot::firing_times, QStringLiteral("Fire time (ms)")));
  panel.set_page_drawer(
      "volume", series_lines(
                    [](const CollectorSourceSnapshot& s) {
                      const auto& v = s.volume_data;
                      return std::vector<std::pair<std::vector<double>, std::vector<double>>>{
                          {v.sp_numbers, v.volume_fired}, {v.sp_numbers, v.ideal_volume}};
                    },
                    QStringLiteral("Volume (cu.in.)")));
  panel.set_page_drawer(
      "p_b_ratio", series_lines(
                       [](const CollectorSourceSnapshot& s) {
                         return std::vector<std::pair<std::vector<double>, std::vector<double>>>{
                             {s.peak_to_bubble.sp_numbers, s.peak_to_bubble.ratios}};
                       },
                       QStringLiteral("P/B ratio")));
  panel.set_page_drawer(
      "far_field", series_lines(
                       [](const CollectorSourceSnapshot& s) {
                         return std::vector<std::pair<std::vector<double>, std::vector<double>>>{
                             {s.far_field.sp_numbers, s.far_field.p2p}};
                       },
                       QStringLiteral("Peak-to-peak")));
  panel.set_page_drawer(
      "fire_spread",
      series_lines(
          [](const CollectorSourceSnapshot& s) {
            // Per shot point: latest minus earliest fire time of the guns.
            std::map<double, std::pair<double, double>> span;
            for (const auto& [gun, g] : s.gun_data) {
              const std::size_t n = std::min(g.sp_numbers.size(), g.firing_times.size());
              for (std::size_t i = 0; i < n; ++i) {
                if (!g.firing_times[i]) continue;
                const double t = *g.firing_times[i];
                auto [it, fresh] = span.try_emplace(g.sp_numbers[i], t, t);
                if (!fresh) {
                  it->second.first = std::min(it->second.first, t);
                  it->second.second = std::max(it->second.second, t);
                }
              }
            }
            std::vector<double> x, y;
            for (const auto& [sp, mm] : span) {
              x.push_back(sp);
              y.push_back(mm.second - mm.first);
            }
            return std::vector<std::pair<std::vector<double>, std::vector<double>>>{{x, y}};
          },
          QStringLiteral("Spread (ms)")));
  panel.set_page_drawer("summary", [](RealTimeGraphsPanel& p, long long mask_id, PageRecord& page,
                                      const CollectorSourceSnapshot& s) {
    if (!page.summary) return;
    const auto& l = s.limits;
    page.summary->setPlainText(
        QStringLiteral("%1\nShots shown: %2\nGuns: %3\nLast shot: %4 fired, %5 with errors\n"
                       "Limits: pressure %6-%7 psi, depth %8-%9 m, gun error %10 ms")
            .arg(p._get_source_display_name(mask_id))
            .arg(s.sp_numbers.size())
            .arg(s.stats.num_guns)
            .arg(s.stats.total_guns_fired)
            .arg(s.stats.total_errors)
            .arg(l.low_pressure)
            .arg(l.high_pressure)
            .arg(l.shallow_depth)
            .arg(l.deep_depth)
            .arg(l.gun_error_limit));
  });
}

}  // namespace qv
