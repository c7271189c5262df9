// The shot-management set-up offer: its three buttons in order with their
// roles, the default and escape buttons, the accent style, and what each
// answer does.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>

#include "core/app/themes.h"
#include "core/db/project_db.h"
#include "qt/app/shot_setup_offer.h"
#include "support/qt/wait_for.h"
#include "support/quiet_project.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

TEST(ShotSetupOffer, ThreeButtonsDefaultLaterOnEscapeAndAccentStyle) {
  const ThemeTokens& tokens = themes::theme_tokens();
  auto box = build_setup_offer_box(nullptr, tokens);
  EXPECT_EQ(box->windowTitle(), "Shot management");
  EXPECT_EQ(box->text(), "Set up shot management for this project?");
  EXPECT_TRUE(box->informativeText().contains("\n\nUntil it is set up, the Survey"));
  const auto buttons = box->buttons();
  ASSERT_EQ(buttons.size(), 3);
  QStringList texts;
  for (auto* b : buttons) texts << b->text();
  EXPECT_TRUE(texts.contains("Set up now…"));
  EXPECT_TRUE(texts.contains("Later"));
  EXPECT_TRUE(texts.contains("Don't ask for this project"));
  EXPECT_EQ(box->defaultButton()->text(), "Set up now…");
  EXPECT_EQ(box->escapeButton()->text(), "Later");
  EXPECT_EQ(box->buttonRole(box->defaultButton()), QMessageBox::AcceptRole);
  EXPECT_TRUE(box->defaultButton()->styleSheet().contains(
      QString::fromStdString("background: " + tokens.at("accent"))));
  EXPECT_EQ(setup_answer(*box), SetupAnswer::later);  // closed without a click
}

TEST(ShotSetupOffer, AnswersStoreDismissalOrOpenTheSetupLater) {
  testsupport::TempDir dir("qv-offer");
  ProjectDatabase db((dir / "p.db").string(), testsupport::quiet_db_options());
  QWidget window;
  int opened = 0;
  QWidget* setup_on = nullptr;
  handle_setup_answer(SetupAnswer::later, db,
                      [&] {
                        ++opened;
                        return &window;
                      },
                      {});
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(db.get_setting("shot_setup").is_null());
  handle_setup_answer(SetupAnswer::dont_ask, db, {}, {});
  EXPECT_EQ(db.get_setting("shot_setup").dump(), R"({"dismissed":true})");
  handle_setup_answer(
      SetupAnswer::set_up_now, db,
      [&] {
        ++opened;
        return &window;
      },
      [&](QWidget* w) { setup_on = w; });
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(setup_on, nullptr);  // not at once
  ASSERT_TRUE(testsupport::wait_for([&] { return setup_on != nullptr; }, 5000));
  EXPECT_EQ(setup_on, &window);
  // A window that could not be built gets no set-up dialog.
  setup_on = nullptr;
  handle_setup_answer(
      SetupAnswer::set_up_now, db, [] { return nullptr; }, [&](QWidget* w) { setup_on = w; });
  testsupport::settle(400);
  EXPECT_EQ(setup_on, nullptr);
}

}  // namespace
}  // namespace qv
