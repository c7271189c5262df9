// The setup summary chip and how the panels' stored states are read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/app/main_layouts.h"
#include "core/app/setup_panel.h"

namespace qv::setup_panel {
namespace {

using ::testing::ElementsAre;

TEST(SetupPanelTest, TheFolderLosesBlanksAndTrailingSlashes) {
  EXPECT_EQ(clean_folder("  /data/line 1001/ "), "/data/line 1001");
  EXPECT_EQ(clean_folder("C:\\seis\\L1\\\\"), "C:\\seis\\L1");
  EXPECT_EQ(clean_folder("///"), "");  // only slashes: no folder
  EXPECT_EQ(last_component("/data/line 1001"), "line 1001");
  EXPECT_EQ(last_component("C:\\seis\\L1"), "L1");
  EXPECT_EQ(last_component("ref.npz"), "ref.npz");
}

TEST(SetupPanelTest, ChipTextAndTooltip) {
  EXPECT_EQ(summary_text(NO_FOLDER, NO_REFERENCE), "📂 no folder  •  no reference");
  EXPECT_EQ(summary_text("L1001", reference_part("desc", "ref_asc.npz", true)),
            "📂 L1001  •  ↓ ref_asc.npz");
  EXPECT_EQ(reference_part("asc", "", false), "no reference");

  EXPECT_EQ(summary_tooltip("", {}, "", false),
            "SEG-D folder: —\nAsc ↑: same as the other direction\nDesc ↓: same as the other "
            "direction\nStart will use: —\nClick to open the SEG-D folder panel.");
  // Only an ascending reference, descending chosen: the ascending file, shared.
  const reference_choice::Slots paths{"/refs/ref_asc.npz", ""};
  const auto [active, shared] = reference_choice::reference_for("desc", paths.asc, paths.desc);
  EXPECT_EQ(summary_tooltip("/data/L1", paths, active, shared),
            "SEG-D folder: /data/L1\nAsc ↑: /refs/ref_asc.npz\nDesc ↓: same as the other "
            "direction\nStart will use: /refs/ref_asc.npz (shared)\nClick to open the SEG-D "
            "folder panel.");
  // The layouts split the chip's text at its bullet.
  EXPECT_EQ(main_layouts::summary_parts("📂 L1001  •  ↓ ref.npz"),
            std::make_pair(std::string("📂 L1001"), std::string("↓ ref.npz")));
}

TEST(SetupPanelTest, AStoredFlagMeansFoldedOnlyForTrueOneOrYes) {
  for (const char* folded : {"true", "TRUE", "True", "1", "yes", "Yes", "YES"})
    EXPECT_TRUE(stored_flag_folded(folded)) << folded;
  for (const char* open : {"false", "0", "no", "", "on", "2", " true"})
    EXPECT_FALSE(stored_flag_folded(open)) << open;
}

TEST(SetupPanelTest, AFirstLaunchFoldsTheSetupPanelOnlyOnAShortScreen) {
  EXPECT_TRUE(default_setup_folded(800));
  EXPECT_TRUE(default_setup_folded(819));
  EXPECT_FALSE(default_setup_folded(820));
  EXPECT_FALSE(default_setup_folded(1200));
  EXPECT_FALSE(default_setup_folded(std::nullopt));  // no screen to ask: open
}

TEST(SetupPanelTest, StoredSplitterSizesAreWholeNumbersOrNothing) {
  EXPECT_EQ(splitter_sizes(Json::array({600, 300})), (std::vector<int>{600, 300}));
  EXPECT_EQ(splitter_sizes(Json::array({"600", " 300 "})), (std::vector<int>{600, 300}));
  EXPECT_EQ(splitter_sizes(Json::array({600.7, 300})), (std::vector<int>{600, 300}));
  EXPECT_EQ(splitter_sizes(Json::array({600, 300, 5})), (std::vector<int>{600, 300, 5}));
  for (const Json& bad : {Json(), Json::array(), Json(600), Json("600,300"),
                          Json::array({"600", "wide"}), Json::array({600, nullptr})}) {
    EXPECT_EQ(splitter_sizes(bad), std::nullopt) << bad.dump();
  }
}

TEST(MainLayoutsTest, AnyNameBecomesOneOfTheThreeLayouts) {
  EXPECT_EQ(main_layouts::normalize_layout(" rail "), "Rail");
  EXPECT_EQ(main_layouts::normalize_layout("FOCUS"), "Focus");
  EXPECT_EQ(main_layouts::normalize_layout("Classic"), "Classic");
  EXPECT_EQ(main_layouts::normalize_layout("Grid"), "Classic");
  EXPECT_EQ(main_layouts::normalize_layout(""), "Classic");
}

}  // namespace
}  // namespace qv::setup_panel
