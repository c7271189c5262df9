#include "qt/app/panel_control.h"

#include <QEasingCurve>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QVariant>

#include "qt/app/project_prompts.h"
#include "qt/common/notify_label.h"
#include "qt/common/ui_settings.h"

namespace qv {

namespace {

// A stored value as JSON: numbers stay numbers, everything else is text; a
// list keeps its entries.
Json variant_json(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
      return v.toDouble();
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      Json out = Json::array();
      for (const QVariant& e : v.toList()) out.push_back(variant_json(e));
      return out;
    }
    default:
      break;
  }
  if (!v.isValid() || v.isNull()) return nullptr;
  return v.toString().toStdString();
}

void write_flag(const char* key, bool folded) {
  try {
    QSettings s(UI_SETTINGS_ORG, UI_SETTINGS_APP);
    s.setValue(key, folded);
    s.sync();
  } catch (...) {
  }
}

std::optional<bool> read_flag(const char* key) {
  QSettings s(UI_SETTINGS_ORG, UI_SETTINGS_APP);
  const QVariant v = s.value(key);
  if (!v.isValid()) return std::nullopt;
  return setup_panel::stored_flag_folded(v.toString().toStdString());
}

QPropertyAnimation* make_anim(QWidget* panel, QWidget* owner) {
  auto* anim = new QPropertyAnimation(panel, "maximumHeight", owner);
  anim->setDuration(PANEL_ANIM_MS);
  anim->setEasingCurve(QEasingCurve::InOutCubic);
  return anim;
}

QString elided(const QWidget* label, const std::string& text, int px) {
  return QFontMetrics(label->font()).elidedText(QString::fromStdString(text), Qt::ElideMiddle, px);
}

}  // namespace

PanelControl::PanelControl(QWidget* owner, Widgets widgets, References references,
                           std::shared_ptr<ProjectPrompts> prompts,
                           std::function<std::optional<int>()> available_height)
    : owner_(owner),
      w_(widgets),
      references_(std::move(references)),
      prompts_(std::move(prompts)),
      available_height_(std::move(available_height)) {}

PanelControl::~PanelControl() = default;

void PanelControl::_init_setup_panel_behavior() {
  _setup_anim = make_anim(w_.setup_panel, owner_);
  QObject::connect(_setup_anim, &QPropertyAnimation::finished, owner_,
                   [this] { _on_setup_anim_done(); });
  _setup_collapsed = false;
  QObject::connect(w_.edit_folder, &QLineEdit::textChanged, owner_,
                   [this] { _update_setup_summary(); });
  _update_setup_summary();
  const std::optional<bool> stored = read_flag("setup_collapsed");
  const bool folded = stored ? *stored
                             : setup_panel::default_setup_folded(
                                   available_height_ ? available_height_() : std::nullopt);
  _set_setup_collapsed(folded, false, false);
}

void PanelControl::_init_log_panel_behavior() {
  _log_anim = make_anim(w_.log_panel, owner_);
  QObject::connect(_log_anim, &QPropertyAnimation::finished, owner_,
                   [this] { _on_log_anim_done(); });
  _log_collapsed = true;
  _set_log_collapsed(read_flag("log_collapsed").value_or(true), false, false);
}

void PanelControl::_set_setup_collapsed(bool collapsed, bool animate, bool save) {
  if (collapsed == _setup_collapsed && animate) return;
  _setup_collapsed = collapsed;
  {
    const QSignalBlocker block(w_.btn_setup_toggle);
    w_.btn_setup_toggle->setChecked(!collapsed);
    w_.btn_setup_toggle->setText(collapsed ? "📂 SEG-D Folder ▸" : "📂 SEG-D Folder ▾");
  }
  _animate_panel_collapse(w_.setup_panel, _setup_anim, collapsed, animate);
  if (save) write_flag("setup_collapsed", collapsed);
}

void PanelControl::_set_log_collapsed(bool collapsed, bool animate, bool save) {
  if (collapsed == _log_collapsed && animate) return;
  _log_collapsed = collapsed;
  {
    const QSignalBlocker block(w_.btn_log_toggle);
    w_.btn_log_toggle->setChecked(!collapsed);
    w_.btn_log_toggle->setText(collapsed ? "📋 Log ▸" : "📋 Log ▾");
  }
  _animate_panel_collapse(w_.log_panel, _log_anim, collapsed, animate);
  if (save) write_flag("log_collapsed", collapsed);
}

void PanelControl::_animate_panel_collapse(QWidget* panel, QPropertyAnimation* anim, bool collapsed,
                                           bool animate) {
  const int target = collapsed ? 0 : panel->sizeHint().height();
  if (animate) {
    anim->stop();
    int start = panel->maximumHeight();
    if (start > 4000) start = panel->height();
    anim->setStartValue(start);
    anim->setEndValue(target);
    anim->start();
  } else {
    panel->setMaximumHeight(collapsed ? 0 : QWIDGETSIZE_UNCAPPED);
    panel->setVisible(true);
  }
}

void PanelControl::_on_setup_anim_done() {
  if (!_setup_collapsed) w_.setup_panel->setMaximumHeight(QWIDGETSIZE_UNCAPPED);
}

void PanelControl::_on_log_anim_done() {
  if (!_log_collapsed) w_.log_panel->setMaximumHeight(QWIDGETSIZE_UNCAPPED);
}

void PanelControl::_save_splitter_sizes() {
  try {
    QVariantList sizes;
    for (int s : w_.content_splitter->sizes()) sizes << s;
    QSettings s(UI_SETTINGS_ORG, UI_SETTINGS_APP);
    s.setValue("content_splitter_sizes", sizes);
    s.sync();
  } catch (...) {
  }
}

void PanelControl::_restore_splitter_sizes() {
  QSettings s(UI_SETTINGS_ORG, UI_SETTINGS_APP);
  const auto sizes = setup_panel::splitter_sizes(variant_json(s.value("content_splitter_sizes")));
  if (!sizes) return;
  w_.content_splitter->setSizes(QList<int>(sizes->begin(), sizes->end()));
}

void PanelControl::_update_setup_summary() {
  const std::string folder = setup_panel::clean_folder(w_.edit_folder->text().toStdString());
  const auto [paths, direction] = references_();
  const auto [active, shared] = reference_choice::reference_for(direction, paths.asc, paths.desc);
  const QWidget* chip = w_.lbl_setup_summary;
  const std::string folder_part = folder.empty() ? std::string(setup_panel::NO_FOLDER)
                                                 : elided(chip, setup_panel::last_component(folder),
                                                          setup_panel::FOLDER_ELIDE_PX)
                                                       .toStdString();
  const std::string ref_part = setup_panel::reference_part(
      direction,
      elided(chip, setup_panel::last_component(active), setup_panel::REFERENCE_ELIDE_PX)
          .toStdString(),
      !active.empty());
  w_.lbl_setup_summary->setText(
      QString::fromStdString(setup_panel::summary_text(folder_part, ref_part)));
  w_.lbl_setup_summary->setToolTip(
      QString::fromStdString(setup_panel::summary_tooltip(folder, paths, active, shared)));
}

void PanelControl::_expand_setup_and_focus(QWidget* widget) {
  _set_setup_collapsed(false);
  if (widget) widget->setFocus();
}

void PanelControl::_browse_folder() {
  const QString folder = prompts_->existing_directory(owner_, "Select SEG-D folder");
  if (!folder.isEmpty()) w_.edit_folder->setText(folder);
}

}  // namespace qv
