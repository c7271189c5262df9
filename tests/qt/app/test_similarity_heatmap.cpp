// The similarity heat-map canvas: rebuild or in place, badges, pointer
// read-outs, right clicks, outlines and steam,
// and the colours of the cells.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>

#include "qt/app/similarity_heatmap_canvas.h"
#include "support/qt/wait_for.h"

namespace qv {
namespace {

HeatmapMask mask_of(long long n_rows, int n_ch, long long n_files, float value = 1.0f) {
  HeatmapMask m;
  for (long long r = 0; r < n_rows; ++r) {
    m.rows.push_back(std::make_shared<const std::vector<float>>(n_ch, value));
    m.files.push_back("shot_" + std::to_string(r) + ".segd");
    m.shot_points.push_back(1000.0 + static_cast<double>(r));
  }
  for (int c = 1; c <= n_ch; ++c) m.channels.push_back(c);
  m.channel_range = "1-" + std::to_string(n_ch);
  m.n_files = n_files;
  m.n_channels = n_ch;
  return m;
}

struct Recorder : SteamSink {
  QVector<QRectF> rects;
  int pushes = 0;
  std::optional<bool> motion;
  void set_rects(const QVector<QRectF>& r) override {
    rects = r;
    ++pushes;
  }
  void set_motion(bool allowed) override { motion = allowed; }
};

TEST(HeatmapCanvas, EmptyStateRebuildAndInPlace) {
  SimilarityHeatmapCanvas c;
  c.resize(900, 500);
  c.update_heatmaps();
  EXPECT_TRUE(c.is_empty_state());
  EXPECT_FALSE(c.has_signature());

  c.current_data[3] = mask_of(40, 4, 40);
  c.current_data[1] = mask_of(40, 4, 40);
  c.update_heatmaps();
  ASSERT_EQ(c.panels().size(), 2u);
  EXPECT_EQ(c.panels()[0].mask_id, 1);  // mask 1 on the left
  EXPECT_EQ(c.panels()[0].title.toStdString(), "Mask 1   •   1-4\n40 files • 4 ch");
  EXPECT_TRUE(c.has_signature());
  EXPECT_EQ(c.rebuilds(), 1);

  // Ten new rows on a line showing 40 of 100 allowed: in place, 50 columns.
  c.current_data[1] = mask_of(50, 4, 50);
  c.current_data[3] = mask_of(50, 4, 50);
  c.update_heatmaps();
  EXPECT_EQ(c.rebuilds(), 1);
  EXPECT_EQ(c.panels()[0].image.width(), 50);

  // Colour limits change the signature: rebuilt; a reversed range is refused.
  c.set_color_limits(0.95, 0.95);
  EXPECT_EQ(c.vmin, 0.9);
  EXPECT_EQ(c.rebuilds(), 1);
  c.set_color_limits(0.95, 0.951);
  EXPECT_EQ(c.rebuilds(), 2);

  // A mask without rows under an unchanged signature: in place fails, rebuilt
  // with its "No data" panel and no signature.
  c.current_data[3].rows.clear();
  c.update_heatmaps();
  EXPECT_EQ(c.rebuilds(), 3);
  EXPECT_EQ(c.panels()[1].no_data.toStdString(), "Mask 3\nNo data");
  EXPECT_FALSE(c.has_signature());
  c.update_heatmaps();
  EXPECT_EQ(c.rebuilds(), 4);

  c.clear();
  EXPECT_TRUE(c.panels().empty());
  c.update_heatmaps();
  EXPECT_TRUE(c.is_empty_state());
}

TEST(HeatmapCanvas, DisplayRangeTitlesAndBadges) {
  SimilarityHeatmapCanvas c;
  c.resize(900, 500);
  HeatmapMask m = mask_of(250, 48, 250);
  m.source_name = "Source 1";
  c.current_data[3] = m;
  c.update_heatmaps();
  EXPECT_EQ(c.panels()[0].title.toStdString(), "Source 1   •   1-48\n100/250 files • 48 ch");
  EXPECT_EQ(c.panels()[0].files.front(), "shot_150.segd");
  ASSERT_TRUE(c.panels()[0].badge);
  EXPECT_EQ(c.panels()[0].badge->colour, heatmap::BADGE_GREEN);
  c.set_display_range(true, 0);
  EXPECT_EQ(c.n_points, 1);
  EXPECT_EQ(c.panels()[0].image.width(), 250);
  // A window of NaN only keeps no badge.
  HeatmapMask nan = mask_of(5, 4, 5, std::numeric_limits<float>::quiet_NaN());
  c.current_data[3] = nan;
  c.set_display_range(false, 100);
  EXPECT_FALSE(c.panels()[0].badge);
  // Rows that do not match the channels fail the rebuild; no signature stays.
  HeatmapMask bad = mask_of(3, 4, 3);
  bad.rows[1] = std::make_shared<const std::vector<float>>(3, 1.0f);
  c.current_data = {{7, bad}};
  EXPECT_THROW(c.update_heatmaps(), std::invalid_argument);
  EXPECT_FALSE(c.has_signature());
}

TEST(HeatmapCanvas, PointerAndRightClick) {
  SimilarityHeatmapCanvas c;
  c.resize(900, 500);
  HeatmapMask m = mask_of(250, 4, 250);
  c.current_data[3] = m;
  c.update_heatmaps();
  QSignalSpy spy(&c, &SimilarityHeatmapCanvas::right_clicked);
  const QPointF first = c.cell_rect(0, 0, 2).center();
  QMouseEvent press(QEvent::MouseButtonPress, first, c.mapToGlobal(first), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(&c, &press);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy[0][0].toInt(), 3);
  EXPECT_EQ(spy[0][1].toInt(), 150);  // the first shown column of 250 with 100 shown
  EXPECT_EQ(spy[0][2].toInt(), 3);
  QMouseEvent left(QEvent::MouseButtonPress, first, c.mapToGlobal(first), Qt::LeftButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&c, &left);
  EXPECT_EQ(spy.count(), 1);
  c.set_display_range(true, 100);
  const QPointF first_full = c.cell_rect(0, 0, 2).center();
  QMouseEvent press_full(QEvent::MouseButtonPress, first_full, c.mapToGlobal(first_full),
                         Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(&c, &press_full);
  EXPECT_EQ(spy.back()[1].toInt(), 0);
  // Outside every cell: nothing.
  EXPECT_FALSE(c.cell_at(QPointF(1, 1)));
}

TEST(HeatmapCanvas, OutlinesDropBadAreasAndSteamFollows) {
  SimilarityHeatmapCanvas c;
  c.resize(900, 500);
  Recorder steam;
  c.set_steam_sink(&steam);
  c.current_data[1] = mask_of(250, 8, 250);
  c.current_data[2] = mask_of(250, 8, 250);
  c.update_heatmaps();
  const int before = steam.pushes;
  std::map<long long, Json> events = {
      {1, pyjson::loads(R"([{"start": 240, "end": 260, "rows": [3, 4, 7], "style": "alarm",
                              "steam": true}])")},
      {2, pyjson::loads(R"([{"end": 5, "rows": [1]}])")}};
  c.set_events(events);
  EXPECT_TRUE(c.events().contains(1));
  EXPECT_FALSE(c.events().contains(2));  // an area without "start" drops its panel's areas
  EXPECT_EQ(steam.pushes, before + 1);
  ASSERT_EQ(steam.rects.size(), 2);  // rows 3-4 and row 7
  const QRectF cells = c.cell_rect(0, 90, 3).united(c.cell_rect(0, 99, 4));
  EXPECT_NEAR(steam.rects[0].left(), cells.left(), 1e-6);
  EXPECT_NEAR(steam.rects[0].right(), cells.right(), 1e-6);
  EXPECT_NEAR(steam.rects[0].top(), cells.top(), 1e-6);
  EXPECT_NEAR(steam.rects[0].height(), cells.height(), 1e-6);
  // The same record again: nothing.
  c.set_events({{1, events[1]}});
  EXPECT_EQ(steam.pushes, before + 1);
  // An empty record removes the steam.
  c.set_events({});
  EXPECT_TRUE(steam.rects.isEmpty());
  c.set_steam_motion(false);
  EXPECT_EQ(steam.motion, false);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Paints three masks with NaN cells, an alarm outline and a note; checks the
// colours under a few cells. With QV_SHOT_DIR set, the picture is saved there.
TEST(HeatmapCanvasPaint, CellsInTheirColoursAndNaNAsBackground) {
  SimilarityHeatmapCanvas canvas;
  canvas.resize(1500, 560);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  SimilarityResults res;
  for (long long mask : {3LL, 12LL, 48LL}) {
    SimilarityRecord r;
    for (int f = 0; f < 160; ++f) {
      std::vector<float> row(24);
      for (int ch = 0; ch < 24; ++ch)
        row[ch] = 0.999f - 0.0004f * static_cast<float>((f * 7 + ch * 3 + mask) % 11);
      if (mask == 12 && f > 120) row[5] = 0.93f;  // a hydrophone going bad
      if (mask == 48 && f % 40 == 0) std::fill(row.begin(), row.end(), nan);
      r.rows.push_back(std::make_shared<const std::vector<float>>(std::move(row)));
      r.files.push_back("1001P0001_" + std::to_string(1000 + f) + ".segd");
    }
    for (int ch = 1; ch <= 24; ++ch) r.channels.push_back(ch + 24 * (mask == 12 ? 1 : 0));
    r.channel_range = mask == 12 ? "25-48" : "1-24";
    r.n_files = 160;
    r.n_channels = 24;
    res.emplace_back(mask, std::move(r));
  }
  canvas.current_data = heatmap_data_from(res, monitoring::mask_names_for({3, 12, 48}));
  canvas.update_heatmaps();
  canvas.set_events(
      {{12, pyjson::loads(R"([{"start": 120, "end": 159, "rows": [4, 5, 6], "style": "alarm",
                                "steam": true}])")},
       {3, pyjson::loads(R"([{"start": 90, "end": 110, "rows": [10], "style": "note"}])")}});
  canvas.show();
  ASSERT_TRUE(testsupport::wait_for([&] { return canvas.isVisible(); }, 5000));
  const QImage img = canvas.grab().toImage();
  ASSERT_EQ(canvas.panels().size(), 3u);
  EXPECT_EQ(canvas.panels()[1].title.toStdString(), "Source 2   •   25-48\n100/160 files • 24 ch");
  auto at = [&](std::size_t panel, double col, double row) {
    const QPointF p = canvas.cell_rect(panel, col, row).center() * img.devicePixelRatio();
    return QColor(img.pixel(p.toPoint()));
  };
  // Mask 48, shot 120 (column 60) holds NaN only: the white interior shows.
  EXPECT_EQ(at(2, 60, 12), QColor(Qt::white));
  // A bad hydrophone below the colour range takes the lowest colour.
  EXPECT_NE(at(1, 80, 5), QColor(Qt::white));
  EXPECT_NE(at(1, 80, 5), at(1, 10, 5));
  if (const char* dir = std::getenv("QV_SHOT_DIR"))
    canvas.grab().save(QString(dir) + "/similarity_heatmap_canvas.png");
}

}  // namespace
}  // namespace qv
