#include "qt/app/shot_setup_offer.h"

#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "core/app/project_switch.h"
#include "core/app/themes.h"
#include "core/db/project_db.h"

namespace qv {

namespace ps = project_switch;

std::unique_ptr<QMessageBox> build_setup_offer_box(QWidget* parent, const ThemeTokens& tokens) {
  auto box = std::make_unique<QMessageBox>(parent);
  box->setWindowTitle(QString::fromUtf8(ps::SETUP_TITLE));
  box->setIcon(QMessageBox::Question);
  box->setText(QString::fromUtf8(ps::SETUP_TEXT));
  box->setInformativeText(QString::fromUtf8(ps::SETUP_INFORMATIVE));
  auto* now = box->addButton(QString::fromUtf8(ps::SETUP_NOW), QMessageBox::AcceptRole);
  auto* later = box->addButton(QString::fromUtf8(ps::SETUP_LATER), QMessageBox::RejectRole);
  box->addButton(QString::fromUtf8(ps::SETUP_NEVER), QMessageBox::DestructiveRole);
  box->setDefaultButton(now);
  box->setEscapeButton(later);
  now->setStyleSheet(QString::fromStdString(themes::tstyle(ps::SETUP_NOW_STYLE, tokens)));
  return box;
}

SetupAnswer setup_answer(const QMessageBox& box) {
  const auto* clicked = box.clickedButton();
  if (!clicked) return SetupAnswer::later;
  const QString text = static_cast<const QAbstractButton*>(clicked)->text();
  if (text == QString::fromUtf8(ps::SETUP_NOW)) return SetupAnswer::set_up_now;
  if (text == QString::fromUtf8(ps::SETUP_NEVER)) return SetupAnswer::dont_ask;
  return SetupAnswer::later;
}

void handle_setup_answer(SetupAnswer answer, ProjectDatabase& db,
                         const std::function<QWidget*()>& open_window,
                         const std::function<void(QWidget*)>& open_setup) {
  switch (answer) {
    case SetupAnswer::set_up_now: {
      QPointer<QWidget> w = open_window ? open_window() : nullptr;
      if (w && open_setup)
        QTimer::singleShot(ps::SETUP_DIALOG_DELAY_MS, w, [w, open_setup] {
          if (w) open_setup(w);
        });
      break;
    }
    case SetupAnswer::dont_ask:
      db.set_setting("shot_setup", ps::dismissed_record());
      break;
    case SetupAnswer::later:
      break;
  }
}

}  // namespace qv
