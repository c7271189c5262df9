// The themes: token maps, the stylesheets built from the template, the
// current theme and inline styles filled through tstyle.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "core/app/themes.h"

namespace qv::themes {
namespace {

class ThemesTest : public ::testing::Test {
 protected:
  ~ThemesTest() override { set_current_theme(DEFAULT_THEME); }
};

TEST_F(ThemesTest, InlineStylesTakeTheColoursOfTheThemeInForce) {
  EXPECT_EQ(current_theme(), "Deep Slate");
  EXPECT_EQ(&theme_tokens(), &tokens_of("Deep Slate"));
  const std::string spec = "color: {ok}; font-weight: bold;";
  EXPECT_EQ(tstyle(spec), "color: #3ddc84; font-weight: bold;");
  const std::string before = tstyle("background: {surface};");

  EXPECT_EQ(set_current_theme("Arctic Light"), "Arctic Light");
  EXPECT_EQ(tstyle(spec), "color: #188a4b; font-weight: bold;");
  // A style filled earlier keeps the colours it was filled with.
  EXPECT_EQ(before, "background: #1b2128;");
  EXPECT_EQ(tstyle("background: {surface};"), "background: #ffffff;");
  // An explicit map wins over the current theme.
  EXPECT_EQ(tstyle(spec, tokens_of("Ocean Petrel")), "color: #3ce0a1; font-weight: bold;");
}

TEST_F(ThemesTest, ANameThatIsNoThemeMakesTheDefaultCurrent) {
  for (const char* name : {"Nope", "deep slate", "Arctic Light ", ""}) {
    set_current_theme("Ocean Petrel");
    EXPECT_EQ(set_current_theme(name), "Deep Slate") << name;
    EXPECT_EQ(theme_tokens().at("ok"), "#3ddc84");
    EXPECT_FALSE(is_theme(name));
  }
  EXPECT_THROW(tokens_of("Nope"), std::out_of_range);
  EXPECT_THROW(stylesheet("Nope"), std::out_of_range);
}

TEST_F(ThemesTest, DoubledBracesAreLiteralAndBadFieldsRaise) {
  EXPECT_EQ(tstyle("QLabel#x {{ color: {text}; }}"), "QLabel#x { color: #dbe4ee; }");
  EXPECT_EQ(tstyle("no tokens at all"), "no tokens at all");
  struct Case {
    const char* spec;
    bool lookup;  // a lookup error (else a malformed style)
  };
  for (const Case& c :
       {Case{"color: {nope};", true}, Case{"color: {};", true}, Case{"color: {0};", true},
        Case{"color: {ok;", false}, Case{"color: ok};", false}}) {
    if (c.lookup) {
      EXPECT_THROW(tstyle(c.spec), std::out_of_range) << c.spec;
    } else {
      EXPECT_THROW(tstyle(c.spec), std::invalid_argument) << c.spec;
    }
  }
}

TEST_F(ThemesTest, EveryThemeHasTheSameTwentyFourColours) {
  const std::regex colour("#[0-9a-f]{6}");
  for (auto name : THEME_NAMES) {
    const ThemeTokens& t = tokens_of(name);
    ASSERT_EQ(t.size(), THEME_TOKEN_NAMES.size()) << name;
    for (auto token : THEME_TOKEN_NAMES) {
      ASSERT_TRUE(t.contains(token)) << name << " " << token;
      EXPECT_TRUE(std::regex_match(t.at(std::string(token)), colour)) << name << " " << token;
    }
  }
  EXPECT_EQ(tokens_of("Ocean Petrel").at("group_title"), "#e9a13b");
  EXPECT_EQ(tokens_of("Arctic Light").at("surface"), "#ffffff");
}

TEST_F(ThemesTest, StylesheetsAreTheTemplateFilledWithoutHoles) {
  for (auto name : THEME_NAMES) {
    const std::string& qss = stylesheet(name);
    EXPECT_EQ(qss.find('$'), std::string::npos) << name;
    EXPECT_EQ(qss, fill_template(QSS_TEMPLATE, tokens_of(name)));
  }
  const std::string& deep = stylesheet("Deep Slate");
  // $border_soft is its own token, not $border followed by "_soft"; so is $surface2.
  EXPECT_NE(deep.find("QFrame#toolGroup { background: #222a33; border: 1px solid #2a3440; "
                      "border-radius: 6px; }"),
            std::string::npos);
  EXPECT_EQ(deep.find("#313c49_soft"), std::string::npos);
  EXPECT_TRUE(deep.starts_with(
      "QMainWindow, QDialog, QDockWidget, QWidget#appRoot { background: #14181d; }\n"));
  EXPECT_NE(deep.find("QPushButton#start { background: #1f8a4d; border: 1px solid #1f8a4d; "
                      "color: #ffffff; }"),
            std::string::npos);
  EXPECT_NE(stylesheet("Arctic Light")
                .find("QTextEdit { background: #f8fafc; color: #1f7a3d; font-family: Consolas, "
                      "'DejaVu Sans Mono', monospace; font-size: 12px; border: 1px solid #e2e8ef; "
                      "border-radius: 6px; }"),
            std::string::npos);
}

TEST_F(ThemesTest, APlaceholderThatNamesNoTokenIsRefused) {
  const ThemeTokens t = {{"border", "#111111"}, {"border_soft", "#222222"}};
  EXPECT_EQ(fill_template("a: $border_soft; b: $border;", t), "a: #222222; b: #111111;");
  EXPECT_THROW(fill_template("a: $borders;", t), std::out_of_range);
  EXPECT_THROW(fill_template("a: $;", t), std::out_of_range);
}

}  // namespace
}  // namespace qv::themes
