// The one-time question, when a project is opened, whether to set shot
// management up: a box with "Set up now…" (default, accent-coloured),
// "Later" (Esc and closing the box) and "Don't ask for this project", and
// what each answer does. GUI thread only.
#pragma once

#include <QMessageBox>
#include <functional>
#include <memory>

#include "core/app/theme_tokens.h"

namespace qv {

class ProjectDatabase;

std::unique_ptr<QMessageBox> build_setup_offer_box(QWidget* parent, const ThemeTokens& tokens);

enum class SetupAnswer { set_up_now, later, dont_ask };
SetupAnswer setup_answer(const QMessageBox& box);

// "Set up now…": `open_window` (the shot management window, or null) and,
// 300 ms later, `open_setup` on it; "Don't ask": {"dismissed": true} stored
// under `shot_setup`; "Later": nothing.
void handle_setup_answer(SetupAnswer answer, ProjectDatabase& db,
                         const std::function<QWidget*()>& open_window,
                         const std::function<void(QWidget*)>& open_setup);

}  // namespace qv
