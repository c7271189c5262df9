// The program's version and its optional tools' run-time flags.
#include <gtest/gtest.h>

#include "core/app/app_info.h"

namespace qv::app_info {
namespace {

TEST(AppInfo, TheVersionText) { EXPECT_EQ(APP_VERSION, "2.31.0"); }

TEST(AppInfo, EveryOptionalToolHasANameAndAFlag) {
  for (std::size_t i = 0; i < OPTIONAL_TOOL_NAMES.size(); ++i) {
    const auto tool = static_cast<OptionalTool>(i);
    EXPECT_EQ(tool_named(tool_name(tool)), tool);
    EXPECT_EQ(tool_available(tool), tool_built(tool));
    // A tool can be switched off for a run, and on again only when it was built.
    EXPECT_FALSE(set_tool_available(tool, false));
    EXPECT_FALSE(tool_available(tool));
    EXPECT_EQ(set_tool_available(tool, true), tool_built(tool));
    EXPECT_EQ(tool_available(tool), tool_built(tool));
  }
  EXPECT_EQ(tool_named("shot_control"), OptionalTool::shot_control);
  EXPECT_EQ(tool_named("nav_mask"), std::nullopt);
}

}  // namespace
}  // namespace qv::app_info
