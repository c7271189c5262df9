// The compact live graph: lines kept per label and updated in place, paired
// with the start of x, a legend from the second label, and clearing.
#include <gtest/gtest.h>

#include "qt/common/plotkit.h"
#include "qt/graphs/mini_rt_graph.h"

namespace qv {
namespace {

std::vector<double> keys(QCPGraph* g) {
  std::vector<double> out;
  for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it) out.push_back(it->key);
  return out;
}
std::vector<double> values(QCPGraph* g) {
  std::vector<double> out;
  for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
    out.push_back(it->value);
  return out;
}

TEST(MiniGraph, LinesAreKeptPerLabelAndPairedWithTheStartOfX) {
  MiniRTGraph g(QStringLiteral("Depth"), QStringLiteral("m"));
  EXPECT_EQ(g.ax->title(), "Depth");
  EXPECT_EQ(g.ax->y_axis()->label(), "m");

  const std::vector<double> x = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  g.update(x, {{"G1", {1, 2, 3}}});
  ASSERT_EQ(g.lines.size(), 1u);
  EXPECT_EQ(keys(g.lines.at("G1")), (std::vector<double>{10, 11, 12}));
  EXPECT_FALSE(g.ax->legend()->visible()) << "one series: no legend";

  g.update(x, {{"G1", {5, 6}}, {"G2", {7}}});
  ASSERT_EQ(g.lines.size(), 2u);
  EXPECT_EQ(g.ax->artists().size(), 2u) << "a known label's line is updated in place";
  EXPECT_EQ(values(g.lines.at("G1")), (std::vector<double>{5, 6}));
  EXPECT_EQ(g.ax->legend_labels(), (QStringList{"G1", "G2"}));
  EXPECT_NE(g.lines.at("G1")->pen().color(), g.lines.at("G2")->pen().color());

  // Nothing to draw changes no line but still rescales.
  g.update({}, {{"G3", {1}}});
  g.update(x, {{"G3", {}}});
  g.update(x, {});
  EXPECT_EQ(g.lines.size(), 2u);
}

TEST(MiniGraph, ClearingLeavesBareAxesForFreshLines) {
  MiniRTGraph g(QStringLiteral("Pressure"), QStringLiteral("psi"));
  g.update({1, 2}, {{"A", {1, 2}}, {"B", {3, 4}}});
  g.clear_plot();
  EXPECT_TRUE(g.lines.empty());
  EXPECT_TRUE(g.ax->artists().empty());
  EXPECT_TRUE(g.ax->title().isEmpty());
  EXPECT_TRUE(g.ax->y_axis()->label().isEmpty());
  EXPECT_FALSE(g.ax->legend()->visible());
  g.update({1, 2}, {{"A", {9, 9}}});
  ASSERT_EQ(g.lines.size(), 1u);
  EXPECT_EQ(values(g.lines.at("A")), (std::vector<double>{9, 9}));
  EXPECT_EQ(g.ax->artists().size(), 1u);
}

}  // namespace
}  // namespace qv
