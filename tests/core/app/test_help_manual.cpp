// The help texts: the customary k table in its three forms, the "Choosing
// k" section, and the manual's outline.
#include <gtest/gtest.h>

#include <regex>

#include "core/app/help_manual.h"
#include "core/common/pyfmt.h"

namespace qv::help_manual {
namespace {

TEST(ChoosingK, TheTableHasSevenLinesInTableOrder) {
  EXPECT_EQ(customary_k_table(),
            "| Gun type | Customary k |\n"
            "|---|---|\n"
            "| Sleeve | 5.1 |\n"
            "| Bolt | 4.9 |\n"
            "| G-gun | 5.05 |\n"
            "| G-gun 40 | 5.2 |\n"
            "| G-gun 20 | 5.6 |");
  EXPECT_EQ(customary_k_line(), "Sleeve 5.1 · Bolt 4.9 · G-gun 5.05 · G-gun 40 5.2 · G-gun 20 5.6");
  EXPECT_EQ(pyfmt::format_g(5.0), "5");  // a whole k prints without a point
}

TEST(ChoosingK, TheHelpSetsTheTableOffWithBlankLinesAndKeepsItsQuotedPieces) {
  const std::string& help = k_value_help();
  EXPECT_TRUE(help.starts_with("\n### Choosing k\n"));
  EXPECT_TRUE(help.ends_with("\n"));
  const std::string around =
      "The customary starting figure for each gun type:\n\n" + customary_k_table() + "\n\n";
  EXPECT_NE(help.find(around), std::string::npos);
  for (const char* piece :
       {"    T = k × (P × V)^(1/3) / (1 + 0.1 × D)^(5/6)",
        "**At the start of a project, before a k has been computed**",
        "**What the app does with it**", "**Default k**", "**Ideal Depth**", "**Ideal Pressure**",
        "**k meas**", "4.9", "±50 cm", "±5 cm", "`🔧 Edit k Values…`"}) {
    EXPECT_NE(help.find(piece), std::string::npos) << piece;
  }
}

TEST(Manual, TwentyNumberedSectionsWithChoosingKClosingSectionSeven) {
  const std::string& md = manual_markdown();
  EXPECT_TRUE(md.starts_with("\n# Quorvane — Quick Reference\n"));
  EXPECT_TRUE(md.ends_with("\n"));
  std::vector<int> numbers;
  const std::regex heading(R"(\n## (\d+)\. )");
  for (auto it = std::sregex_iterator(md.begin(), md.end(), heading); it != std::sregex_iterator();
       ++it)
    numbers.push_back(std::stoi((*it)[1]));
  std::vector<int> want(20);
  for (int i = 0; i < 20; ++i) want[i] = i + 1;
  EXPECT_EQ(numbers, want);

  // Section 7 ends with the "Choosing k" text itself, set off by blank lines.
  const auto seven = md.find("\n## 7. Bubble Tests (BBT)\n");
  const auto eight = md.find("\n## 8. Reports\n");
  const auto k = md.find("\n\n### Choosing k\n");
  ASSERT_NE(k, std::string::npos);
  EXPECT_LT(seven, k);
  EXPECT_LT(k, eight);
  EXPECT_EQ(md.find(k_value_help()), k + 1);
  EXPECT_TRUE(md.substr(0, k + 2).ends_with("opens the part below on its own.\n\n"));
  EXPECT_EQ(md.find("### Choosing k"), md.rfind("### Choosing k"));  // once only

  // No link to open, no path to the PDF manual.
  EXPECT_EQ(md.find("]("), std::string::npos);
  EXPECT_EQ(md.find("http"), std::string::npos);
  EXPECT_EQ(md.find(".pdf"), std::string::npos);
}

TEST(Manual, TroubleshootingSpeaksOfThisBuild) {
  const std::string& md = manual_markdown();
  const auto eleven = md.find("\n## 11. Troubleshooting\n");
  const auto twelve = md.find("\n## 12. ");
  const std::string trouble = md.substr(eleven, twelve - eleven);
  // The renderers this build has, and what to do on Linux and macOS.
  EXPECT_NE(trouble.find("`weasyprint` program"), std::string::npos);
  EXPECT_NE(trouble.find("Linux"), std::string::npos);
  EXPECT_NE(trouble.find("macOS"), std::string::npos);
  EXPECT_EQ(trouble.find("Windows"), std::string::npos);
  EXPECT_NE(md.find("Qt WebEngine"), std::string::npos);
  // Shortcuts say what Ctrl is on a Mac.
  const auto ten = md.find("\n## 10. Keyboard shortcuts\n");
  const std::string keys = md.substr(ten, eleven - ten);
  EXPECT_NE(keys.find("⌘"), std::string::npos);
  for (const char* key :
       {"**F1**", "**Ctrl+K**", "**Enter on the welcome screen**", "**Ctrl+F**", "**F11**",
        "**← / →**", "**Right-click on the Depth, Pressure or Timing graph**"})
    EXPECT_NE(keys.find(key), std::string::npos) << key;
}

}  // namespace
}  // namespace qv::help_manual
