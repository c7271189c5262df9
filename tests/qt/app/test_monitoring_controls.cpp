// Light Mode's greying of real buttons and the data-version fan-out.
#include <gtest/gtest.h>

#include <QPushButton>
#include <stdexcept>

#include "qt/app/data_version_fanout.h"
#include "qt/app/light_mode.h"
#include "support/qt/wait_for.h"

namespace qv {
namespace {

TEST(LightModeGreyer, GreysSixButtonsAndRestoresThemExactly) {
  QWidget host;
  std::vector<std::pair<QString, QAbstractButton*>> buttons;
  const char* names[] = {"btn_graphs",    "btn_view_stacks", "btn_data_viewer",
                         "btn_db_viewer", "btn_spec_check",  "btn_line_report"};
  std::vector<QPushButton*> made;
  for (const char* n : names) {
    auto* b = new QPushButton(n, &host);
    b->setToolTip(QString("tip of ") + n);
    made.push_back(b);
    buttons.emplace_back(n, b);
  }
  made[1]->setEnabled(false);  // Stacks before any Start
  made[4]->setToolTip("");
  buttons.emplace_back("btn_missing", nullptr);
  LightModeGreyer g(buttons);
  g.apply(true);
  for (auto* b : made) {
    EXPECT_FALSE(b->isEnabled());
    EXPECT_EQ(b->toolTip(), "Not available in Light Mode (cross-correlation only).");
  }
  g.apply(true);
  g.apply(false);
  for (std::size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(made[i]->isEnabled(), i != 1) << names[i];
    EXPECT_EQ(made[i]->toolTip(), i == 4 ? QString() : QString("tip of ") + names[i]);
  }
}

struct Viewer : QObject, DataVersionReceiver {
  std::vector<long long> seen;
  bool fail = false;
  void on_data_version(long long v) override {
    if (fail) throw std::runtime_error("query failed");
    seen.push_back(v);
  }
};

TEST(DataVersionFanOut, TenCommitsOneFanOutWithTheNewestAndFailuresSaidOnce) {
  QStringList log;
  DataVersionFanOut f([&](const QString& m) { log << m; });
  for (const char* n :
       {"_subarray_window", "_spec_viewer_window", "_data_viewer_window", "_db_viewer_window"})
    f.add_slot(n);
  auto* bad = new Viewer;
  bad->fail = true;
  Viewer good;
  f.set_viewer("_subarray_window", bad);
  f.set_viewer("_db_viewer_window", &good);
  for (long long v = 1; v <= 10; ++v) f.on_db_data_committed(v);
  ASSERT_TRUE(testsupport::wait_for([&] { return !good.seen.empty(); }, 5000));
  EXPECT_EQ(good.seen, (std::vector<long long>{10}));
  f.on_db_data_committed(11);
  ASSERT_TRUE(testsupport::wait_for([&] { return good.seen.size() == 2; }, 5000));
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].startsWith("Refresh notification failed for _subarray_window: "));
  EXPECT_TRUE(log[0].endsWith("query failed (reported once)"));
  delete bad;  // a destroyed viewer is skipped silently
  f.fan_out();
  EXPECT_EQ(f.viewer("_subarray_window"), nullptr);
  EXPECT_EQ(good.seen.size(), 3u);
  EXPECT_EQ(log.size(), 1);
}

}  // namespace
}  // namespace qv
