// The window's live side as this branch wires it: the per-shot nav-mask and
// missed-shot checks with their log lines and the QC label, a failed store,
// the status line and per-source detail, the mask names on the heat maps, the
// Display controls driving the canvas and the detached window's title.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QSpinBox>

#include "qt/app/similarity_heatmap_canvas.h"
#include "qt/common/notify_label.h"
#include "window_fixture.h"

namespace qv {
namespace {

using testsupport::WindowFixture;

Json headers(const std::string& mask, double sp) {
  return Json{{"external", Json{{"general_info", Json{{"active_string_mask", mask},
                                                      {"line_name", "1001P0001"},
                                                      {"shot_point_number", sp}}}}}};
}

TEST(WindowLiveSide, ShotChecksLogOnceAndFillTheLabel) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  f.rec->settings["sp_increment"] = 1.0;
  w.feeds()._expected_nav_masks = {3, 12};
  w.feeds()._mask_to_source_int = {{3, 1}, {12, 2}};
  for (double sp : {1000.0, 1001.0}) w.on_header_decoded("/d/a.segd", headers("0003", sp));
  w.on_header_decoded("/d/f.segd", headers("0000", 1002.0));
  w.on_header_decoded("/d/f.segd", headers("0000", 1002.0));  // the same file again
  w.on_header_decoded("/d/g.segd", headers("0003", 1005.0));
  EXPECT_EQ(
      f.logged("⚠️ Nav mask mismatch: f.segd - mask 0x0000 not configured for any source"), 1);
  EXPECT_EQ(f.logged("⚠️ Missing shot(s): line 1001P0001, 2 shot(s) between SP 1002 and 1005"),
            1);
  EXPECT_EQ(w.lbl_qc_issues->text().toStdString(), "⚠ Nav: 1  Missing: 2");
  w._reset_qc_issue_tracking();
  w._update_qc_issues_label();
  EXPECT_EQ(w.lbl_qc_issues->text(), "");
  // A store that fails is logged; the shot's checks still run.
  f.rec->failing.insert("add_shot");
  w.on_header_decoded("/d/h.segd", headers("0005", 1006.0));
  EXPECT_EQ(f.logged("DB write error: disk full"), 1);
  EXPECT_EQ(f.logged("Nav mask mismatch: h.segd"), 1);
}

TEST(WindowLiveSide, StatusLineMaskNamesAndDisplayControls) {
  WindowFixture f;
  QuorvaneWindow& w = f.make();
  w.on_mask_mapping_updated({3, 5});
  w.update_status_bar(pyjson::loads(
      R"({"processed": 12, "masks": {"5": {"files": 7, "channels": 48},
          "3": {"files": 5, "channels": 48}}, "probes_hung": 8})"));
  EXPECT_EQ(w.lbl_stats->text().toStdString(),
            "Files: 12   |   Masks: 2   |   ⛔ DRIVE HUNG   |   📊 HIDDEN");
  EXPECT_EQ(w.lbl_source_detail->text().toStdString(), "Source 2: 7f/48ch   Source 1: 5f/48ch");
  EXPECT_EQ(w.lbl_stats->toolTip(), w.lbl_source_detail->text());

  auto* hm = qobject_cast<SimilarityHeatmapCanvas*>(w.canvas);
  ASSERT_NE(hm, nullptr);
  w.spin_vmin->setValue(0.95);
  w.spin_vmax->setValue(0.95);
  EXPECT_EQ(hm->vmax, 1.0);
  w.spin_vmax->setValue(0.951);
  EXPECT_EQ(hm->vmin, 0.95);
  EXPECT_EQ(hm->vmax, 0.951);
  w.chk_heatmap_full_range->setChecked(true);
  EXPECT_TRUE(hm->full_range_mode);
  EXPECT_FALSE(w.spin_heatmap_points->isEnabled());
  w.chk_heatmap_full_range->setChecked(false);
  w.spin_heatmap_points->setValue(250);
  EXPECT_EQ(hm->n_points, 250);

  // Data on the heat maps takes the names of the next mapping.
  SimilarityRecord r;
  for (int i = 0; i < 60; ++i) {
    std::vector<float> row(48);
    for (int c = 0; c < 48; ++c) row[c] = 0.999f - 0.002f * static_cast<float>((i + c) % 5 == 0);
    r.rows.push_back(std::make_shared<const std::vector<float>>(std::move(row)));
    r.files.push_back("1001P0001_" + std::to_string(1000 + i) + ".segd");
  }
  for (int c = 1; c <= 48; ++c) r.channels.push_back(c);
  r.channel_range = "1-48";
  r.n_files = 60;
  hm->current_data = heatmap_data_from({{3, r}, {5, r}}, {});
  w.on_mask_mapping_updated({3, 5});
  ASSERT_EQ(hm->panels().size(), 2u);
  EXPECT_EQ(hm->panels()[1].title.toStdString(), "Source 2   •   1-48\n60 files • 48 ch");
  w.resize(1500, 950);
  w.show();
  QApplication::processEvents();
  if (const char* dir = std::getenv("QV_SHOT_DIR"))
    w.grab().save(QString(dir) + "/main_window_heatmaps.png");

  QKeyEvent f11(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
  QApplication::sendEvent(&w, &f11);
  ASSERT_TRUE(w.detached_window);
  EXPECT_EQ(w.detached_window->windowTitle(), QString::fromUtf8("Similarity Heatmaps – Detached"));
  w.detached_window->close();
  w.close();
}

}  // namespace
}  // namespace qv
