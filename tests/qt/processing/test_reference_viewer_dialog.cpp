// The reference viewer: what it draws from a reference file, in which
// order, and what it says about files it cannot draw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QPushButton>
#include <fstream>

#include "core/common/npy.h"
#include "qt/common/plotkit.h"
#include "qt/processing/reference_viewer_dialog.h"
#include "support/qt/fake_project_prompts.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using ::testing::ElementsAre;
using testsupport::FakeProjectPrompts;

npy::Array constant(float value, std::size_t n = 5) {
  return npy::Array::from_float(std::vector<float>(n, value));
}

// The first y value of every line on `ax`, in drawing order.
std::vector<double> first_values(const plotkit::Axes& ax) {
  std::vector<double> out;
  for (auto* p : ax.artists())
    if (auto* g = qobject_cast<QCPGraph*>(p)) out.push_back(g->data()->begin()->value);
  return out;
}

struct ViewerTest : ::testing::Test {
  testsupport::TempDir dir;
  std::shared_ptr<FakeProjectPrompts> prompts = std::make_shared<FakeProjectPrompts>();

  std::string write(const npy::NamedArrays& arrays) {
    const auto path = (dir / "ref.npz").string();
    npy::write_npz(path, arrays);
    return path;
  }
};

TEST_F(ViewerTest, ChannelsAreDrawnInNumericOrderWithTheirCounts) {
  const auto path = write({{"ref_10", constant(10)},
                           {"ref_2", constant(2)},
                           {"ref_1", constant(1)},
                           {"acorr_2", constant(0.2f, 9)},
                           {"acorr_10", constant(0.1f, 9)},
                           {"ref_x", constant(99)},
                           {"notes_1", constant(99)}});
  ReferenceViewerDialog v(QString::fromStdString(path), nullptr, prompts);
  EXPECT_TRUE(prompts->shown.empty());
  EXPECT_EQ(v.windowTitle(), "Reference Viewer – ref.npz");
  ASSERT_EQ(v.figure->axes().size(), 2u);
  const plotkit::Axes& top = *v.figure->axes()[0];
  const plotkit::Axes& bottom = *v.figure->axes()[1];
  EXPECT_EQ(top.title(), "Reference Traces (3 channels)");
  EXPECT_THAT(first_values(top), ElementsAre(1.0, 2.0, 10.0));
  EXPECT_EQ(top.x_axis()->label(), "Sample Index");
  EXPECT_EQ(top.y_axis()->label(), "Amplitude");
  EXPECT_EQ(bottom.title(), "Autocorrelations (2 channels)");
  EXPECT_THAT(first_values(bottom), ElementsAre(0.2f, 0.1f));
  EXPECT_EQ(bottom.x_axis()->label(), "Lag Index");
  auto* line = qobject_cast<QCPGraph*>(top.artists()[0]);
  EXPECT_NEAR(line->pen().color().alphaF(), 0.7, 0.01);
  EXPECT_EQ(line->data()->size(), 5);
  EXPECT_EQ(line->data()->at(4)->key, 4.0) << "against the sample index";
}

TEST_F(ViewerTest, WithoutAutocorrelationsTheLowerAxesSaySo) {
  const auto path = write({{"ref_1", constant(1)}});
  ReferenceViewerDialog v(QString::fromStdString(path), nullptr, prompts);
  const plotkit::Axes& bottom = *v.figure->axes()[1];
  EXPECT_TRUE(bottom.artists().empty());
  EXPECT_TRUE(bottom.title().isEmpty());
  ASSERT_EQ(bottom.texts().size(), 1u);
  EXPECT_EQ(bottom.texts()[0]->text(), "No autocorrelation data found");
  EXPECT_EQ(bottom.texts()[0]->position->coords(), QPointF(0.5, 0.5));
  EXPECT_EQ(bottom.x_axis()->label(), "Lag Index");
  EXPECT_EQ(bottom.y_axis()->label(), "Normalized Correlation");
  EXPECT_TRUE(bottom.x_axis()->grid()->visible());
}

TEST_F(ViewerTest, FilesItCannotDrawAreReportedAndTheViewerOpensEmpty) {
  const auto only_acorr = write({{"acorr_1", constant(1)}, {"REF_1", constant(1)}});
  {
    ReferenceViewerDialog v(QString::fromStdString(only_acorr), nullptr, prompts);
    EXPECT_EQ(prompts->kinds(), std::vector<std::string>{"warning:No Reference Traces"});
    EXPECT_EQ(prompts->shown[0].text, "The selected file contains no 'ref_*' keys.");
    EXPECT_TRUE(v.figure->axes().empty());
    EXPECT_EQ(v.btn_close->text(), "Close");
  }
  prompts->shown.clear();
  const auto junk = dir / "junk.npz";
  std::ofstream(junk) << "plain text";
  ReferenceViewerDialog v(QString::fromStdString(junk.string()), nullptr, prompts);
  EXPECT_EQ(prompts->kinds(), std::vector<std::string>{"critical:Error"});
  EXPECT_EQ(prompts->shown[0].text.rfind("Failed to load NPZ:\n", 0), 0u) << prompts->shown[0].text;
  EXPECT_GT(prompts->shown[0].text.size(), std::string("Failed to load NPZ:\n").size());
  EXPECT_TRUE(v.figure->axes().empty());
  EXPECT_EQ(v.windowTitle(), "Reference Viewer – junk.npz");
}

}  // namespace
}  // namespace qv
