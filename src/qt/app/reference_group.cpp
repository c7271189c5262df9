#include "qt/app/reference_group.h"

#include <QAction>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <exception>

#include "core/app/themes.h"
#include "qt/common/guarded.h"
#include "qt/processing/generate_reference_dialog.h"
#include "qt/processing/reference_viewer_dialog.h"

namespace qv {

namespace rc = reference_choice;

namespace {

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

}  // namespace

ReferenceGroup::ReferenceGroup(QRadioButton* asc, QRadioButton* desc,
                               ReferenceGroupServices services, QWidget* window)
    : QObject(window),
      radio_asc(asc),
      radio_desc(desc),
      services_(std::move(services)),
      window_(window) {
  if (!services_.prompts) services_.prompts = qt_project_prompts();
  if (!services_.run_generate_dialog)
    services_.run_generate_dialog = [](GenerateReferenceDialog& dialog) { return dialog.exec(); };
  if (!services_.open_viewer)
    services_.open_viewer = [](const QString& path, QWidget* parent) {
      ReferenceViewerDialog viewer(path, parent);
      viewer.exec();
    };
  _build_reference_group();
}

void ReferenceGroup::_build_reference_group() {
  for (auto d : rc::REF_DIRECTIONS) _ref_paths[std::string(d)] = QString();
  _ref_label.clear();
  _ref_menu_btn.clear();
  _ref_same_action.clear();

  frame_ = new QFrame(window_);
  frame_->setObjectName(QStringLiteral("toolGroup"));
  auto* layout = new QVBoxLayout(frame_);
  layout->setContentsMargins(9, 5, 9, 7);
  layout->setSpacing(3);
  auto* title = new QLabel(QStringLiteral("REFERENCE"), frame_);
  title->setObjectName(QStringLiteral("toolGroupTitle"));
  layout->addWidget(title);
  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(4);

  int row = 0;
  for (auto d_view : rc::REF_DIRECTIONS) {
    const std::string d(d_view);
    auto* label = new QLabel(frame_);
    label->setFixedWidth(rc::REF_LABEL_PX);
    auto* button = new QPushButton(QStringLiteral("⋯"), frame_);
    button->setToolTip(q(rc::menu_tooltip(d)));
    auto* menu = new QMenu(button);
    connect(menu->addAction(QStringLiteral("Browse…")), &QAction::triggered, this,
            guard([this, d](bool) { _ref_browse(d); }));
    connect(menu->addAction(QStringLiteral("Generate from shots…")), &QAction::triggered, this,
            guard([this, d](bool) { _open_generate_reference_dialog(d); }));
    connect(menu->addAction(QStringLiteral("View")), &QAction::triggered, this,
            guard([this, d](bool) { _ref_view(d); }));
    QAction* same = menu->addAction(q(rc::same_as_text(d)));
    connect(same, &QAction::triggered, this,
            guard([this, d](bool) { set_reference(d, std::nullopt); }));
    button->setMenu(menu);
    grid->addWidget(d == rc::ASC ? radio_asc : radio_desc, row, 0);
    grid->addWidget(label, row, 1);
    grid->addWidget(button, row, 2);
    _ref_label[d] = label;
    _ref_menu_btn[d] = button;
    _ref_same_action[d] = same;
    ++row;
  }
  layout->addLayout(grid);
  layout->addStretch(0);
  // The buttons are exclusive: every change of direction toggles radio_asc.
  connect(radio_asc, &QRadioButton::toggled, this,
          guard([this](bool) { _refresh_reference_rows(); }));
  _refresh_reference_rows();
}

void ReferenceGroup::_refresh_reference_rows() {
  for (auto d_view : rc::REF_DIRECTIONS) {
    const std::string d(d_view);
    const std::string own = _ref_paths[d].toStdString();
    const std::string other = _ref_paths[std::string(rc::other_direction(d))].toStdString();
    const rc::Row row = rc::reference_row(d, own, other);
    QLabel* label = _ref_label[d];
    const QString text = QString::fromStdString(row.text);
    label->setText(
        row.is_file ? label->fontMetrics().elidedText(text, Qt::ElideMiddle, rc::REF_LABEL_PX - 6)
                    : text);
    label->setToolTip(QString::fromStdString(row.tooltip));
    label->setStyleSheet(row.muted ? QString::fromStdString(themes::tstyle("color: {muted};"))
                                   : QString());
    _ref_same_action[d]->setEnabled(row.same_as_enabled);
  }
  if (services_.slots_changed) services_.slots_changed();
}

std::string ReferenceGroup::_ref_direction() const {
  return std::string(radio_asc->isChecked() ? rc::ASC : rc::DESC);
}

rc::Choice ReferenceGroup::_active_reference() const {
  return rc::reference_for(_ref_direction(), _ref_paths.at(std::string(rc::ASC)).toStdString(),
                           _ref_paths.at(std::string(rc::DESC)).toStdString());
}

void ReferenceGroup::set_reference(std::string_view direction, const std::optional<QString>& path) {
  _ref_paths[std::string(direction == rc::ASC ? rc::ASC : rc::DESC)] =
      path ? path->trimmed() : QString();
  _refresh_reference_rows();
}

void ReferenceGroup::restore_slots(const rc::Slots& stored) {
  _ref_paths[std::string(rc::ASC)] = QString::fromStdString(stored.asc);
  _ref_paths[std::string(rc::DESC)] = QString::fromStdString(stored.desc);
  _refresh_reference_rows();
}

void ReferenceGroup::_set_reference_locked(bool locked) {
  radio_asc->setEnabled(!locked);
  radio_desc->setEnabled(!locked);
  for (auto& [d, button] : _ref_menu_btn) button->setEnabled(!locked);
}

void ReferenceGroup::_ref_browse(std::string_view direction) {
  const QString path =
      services_.prompts->open_file(window_,
                                   QStringLiteral("Select the ") + q(rc::ref_label(direction)) +
                                       QStringLiteral(" reference .npz"),
                                   QStringLiteral("NPZ (*.npz)"));
  if (!path.isEmpty()) set_reference(direction, path);
}

void ReferenceGroup::_ref_view(std::string_view direction) {
  const rc::Choice choice =
      rc::reference_for(direction, _ref_paths[std::string(rc::ASC)].toStdString(),
                        _ref_paths[std::string(rc::DESC)].toStdString());
  const QString path = QString::fromStdString(choice.path);
  if (path.isEmpty() || !QFileInfo(path).isFile()) {
    services_.prompts->warning(window_, QStringLiteral("No Reference"),
                               QStringLiteral("There is no valid reference for ") +
                                   q(rc::ref_label(direction)) + QStringLiteral(" yet."));
    return;
  }
  services_.open_viewer(path, window_);
}

void ReferenceGroup::_open_generate_reference_dialog(std::string_view direction) {
  const Json config = services_.source_config ? services_.source_config() : Json::object();
  GenerateReferenceDialog dialog(config, window_, services_.prompts);
  dialog.setWindowTitle(QStringLiteral("Generate Reference NPZ - ") + q(rc::ref_label(direction)));
  const QString folder = services_.segd_folder ? services_.segd_folder() : QString();
  if (!folder.isEmpty()) {
    dialog.edit_input_folder->setText(folder);
    try {
      if (services_.npz_dir_for_segd_folder) {
        const std::string trimmed = folder.trimmed().toStdString();
        if (auto dir = services_.npz_dir_for_segd_folder(trimmed)) {
          dialog.edit_output_npz->setText(QString::fromStdString(
              rc::proposed_reference_file(*dir, trimmed, direction).string()));
        }
      }
    } catch (const std::exception&) {
      // No proposal: the dialog keeps its own output field.
    }
  }
  if (services_.ac_window) {
    const auto [start, end] = services_.ac_window();
    dialog.spin_start->setValue(start);
    dialog.spin_end->setValue(end);
  }
  const int result = services_.run_generate_dialog(dialog);
  if (result != QDialog::Accepted || dialog.output_path.isEmpty()) return;
  set_reference(direction, dialog.output_path);
  if (services_.append_log)
    services_.append_log(QStringLiteral("Reference generated for ") + q(rc::ref_label(direction)) +
                         QStringLiteral(": ") + dialog.output_path);
}

void ReferenceGroup::_show_reference_row(std::string_view direction) {
  if (services_.open_group) services_.open_group();
  _ref_menu_btn[std::string(direction == rc::ASC ? rc::ASC : rc::DESC)]->setFocus();
}

}  // namespace qv
