#include "qt/processing/generate_reference_dialog.h"

#include <QDeadlineTimer>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "core/app/themes.h"
#include "core/config/channel_ranges.h"
#include "core/config/source_maps.h"
#include "core/config/source_nav_masks.h"
#include "core/processing/reference_signature.h"
#include "qt/common/guarded.h"
#include "qt/processing/reference_generator_thread.h"
#include "qt/processing/reference_viewer_dialog.h"

namespace qv {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The active channels and the nav masks ("0003", ...) of a configuration;
// one that cannot be read has neither.
std::vector<long long> channels_of(const Json& config) {
  try {
    return source_maps::get_union_of_source_channels(config);
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<std::string> masks_of(const Json& config) {
  std::vector<std::string> masks;
  try {
    const Json table = source_nav_masks::compute_nav_masks(config);
    for (const auto& [mask, id] : table.items()) masks.push_back(mask);
  } catch (const std::exception&) {
    return {};
  }
  std::sort(masks.begin(), masks.end());
  return masks;
}

QDoubleSpinBox* window_spin(QWidget* parent, double value) {
  auto* spin = new QDoubleSpinBox(parent);
  spin->setRange(0.0, 20000.0);
  spin->setSingleStep(5.0);
  spin->setDecimals(1);
  spin->setValue(value);
  return spin;
}

}  // namespace

GenerateReferenceDialog::GenerateReferenceDialog(const Json& config, QWidget* parent,
                                                 std::shared_ptr<ProjectPrompts> prompts,
                                                 ReferenceGenerator::Io io)
    : QDialog(parent), source_config(config), prompts_(std::move(prompts)), io_(std::move(io)) {
  setWindowTitle(QStringLiteral("Generate Reference NPZ"));
  setMinimumWidth(600);
  setModal(true);
  open_viewer = [](const QString& path, QWidget* viewer_parent) {
    ReferenceViewerDialog viewer(path, viewer_parent);
    viewer.exec();
  };

  auto* layout = new QVBoxLayout(this);

  auto* in_row = new QHBoxLayout;
  in_row->addWidget(new QLabel(QStringLiteral("Input folder:"), this));
  edit_input_folder = new QLineEdit(this);
  edit_input_folder->setPlaceholderText(QStringLiteral("Folder containing SEG-D files..."));
  in_row->addWidget(edit_input_folder);
  auto* btn_in = new QPushButton(QStringLiteral("Browse..."), this);
  connect(btn_in, &QPushButton::clicked, this, guard([this](bool) { browse_input_folder(); }));
  in_row->addWidget(btn_in);
  layout->addLayout(in_row);

  auto* out_row = new QHBoxLayout;
  out_row->addWidget(new QLabel(QStringLiteral("Output .npz:"), this));
  edit_output_npz = new QLineEdit(this);
  edit_output_npz->setPlaceholderText(QStringLiteral("Path to save reference NPZ..."));
  out_row->addWidget(edit_output_npz);
  auto* btn_out = new QPushButton(QStringLiteral("Browse..."), this);
  connect(btn_out, &QPushButton::clicked, this, guard([this](bool) { browse_output_npz(); }));
  out_row->addWidget(btn_out);
  layout->addLayout(out_row);

  auto* window_row = new QHBoxLayout;
  window_row->addWidget(new QLabel(QStringLiteral("Autocorr. window (ms):"), this));
  window_row->addWidget(new QLabel(QStringLiteral("from"), this));
  spin_start = window_spin(this, reference_signature::DEFAULT_AC_WINDOW_MS.first);
  window_row->addWidget(spin_start);
  window_row->addWidget(new QLabel(QStringLiteral("to"), this));
  spin_end = window_spin(this, reference_signature::DEFAULT_AC_WINDOW_MS.second);
  window_row->addWidget(spin_end);
  window_row->addStretch();
  layout->addLayout(window_row);

  info_label = new QLabel(this);
  info_label->setWordWrap(true);
  build_info_label();
  layout->addWidget(info_label);

  progress_bar = new QProgressBar(this);
  progress_bar->hide();
  layout->addWidget(progress_bar);

  log_text = new QPlainTextEdit(this);
  log_text->setReadOnly(true);
  log_text->setMaximumHeight(120);
  layout->addWidget(log_text);

  auto* buttons = new QHBoxLayout;
  btn_generate = new QPushButton(QStringLiteral("Generate"), this);
  connect(btn_generate, &QPushButton::clicked, this, guard([this](bool) { start_generation(); }));
  btn_cancel = new QPushButton(QStringLiteral("Cancel"), this);
  connect(btn_cancel, &QPushButton::clicked, this, guard([this](bool) { reject(); }));
  btn_view = new QPushButton(QStringLiteral("View Graph"), this);
  btn_view->setEnabled(false);
  connect(btn_view, &QPushButton::clicked, this, guard([this](bool) { view_generated(); }));
  btn_close = new QPushButton(QStringLiteral("Close"), this);
  btn_close->hide();
  connect(btn_close, &QPushButton::clicked, this, guard([this](bool) { accept(); }));
  for (auto* b : {btn_generate, btn_cancel, btn_view, btn_close}) buttons->addWidget(b);
  layout->addLayout(buttons);

  make_thread();
}

GenerateReferenceDialog::~GenerateReferenceDialog() {
  stop_thread(0);  // a running thread is let go, never waited for here
  if (thread) {
    thread->wait();  // not running: returns at once
    delete thread;
  }
}

void GenerateReferenceDialog::build_info_label() {
  const auto channels = channels_of(source_config);
  const auto masks = masks_of(source_config);
  QString warning;
  if (channels.empty()) {
    warning = QStringLiteral("No channel ranges defined! Please set them in General Settings.");
  } else if (masks.empty()) {
    warning = QStringLiteral(
        "⚠ Channels are defined, but 0 active nav masks were computed - every source needs at "
        "least one ACTIVE sub-array (General Settings -> Source Configuration).");
  }
  if (!warning.isEmpty()) {
    info_label->setText(warning);
    info_label->setStyleSheet(q(themes::tstyle("color: {err}; font-weight: bold;")));
    return;
  }
  QStringList listed;
  for (const auto& m : masks) listed << QStringLiteral("0x") + q(m);
  info_label->setText(QStringLiteral("Will include channels: ") +
                      q(channel_ranges::format_channel_range(channels)) +
                      QStringLiteral("\nNav masks recognized: ") +
                      listed.join(QStringLiteral(", ")));
}

void GenerateReferenceDialog::make_thread() {
  auto* t = new ReferenceGeneratorThread(io_);
  thread = t;
  // Each slot checks that the signal comes from the thread this dialog still
  // holds and that the dialog is open: a let-go thread's late signals drop.
  auto live = [this, t] { return thread == t && !closed_; };
  connect(t, &ReferenceGeneratorThread::progress, this, guard([this, live](int done, int total) {
            if (live()) update_progress(done, total);
          }));
  connect(t, &ReferenceGeneratorThread::log, this, guard([this, live](const QString& line) {
            if (live()) log_message(line);
          }));
  connect(t, &ReferenceGeneratorThread::generated, this, guard([this, live](const QString& path) {
            if (live()) generation_finished(path);
          }));
  connect(t, &ReferenceGeneratorThread::error, this, guard([this, live](const QString& reason) {
            if (live()) generation_error(reason);
          }));
}

void GenerateReferenceDialog::stop_thread(int wait_ms) {
  ReferenceGeneratorThread* t = thread;
  if (!t || !t->isRunning()) return;
  t->request_stop();
  if (wait_ms > 0 && t->wait(QDeadlineTimer(wait_ms))) return;
  // Still running: it must outlive this dialog. Nothing it sends reaches us.
  t->disconnect(this);
  thread = nullptr;
  connect(t, &QThread::finished, t, &QObject::deleteLater);
  if (t->isFinished()) t->deleteLater();  // it ended before the connection stood
}

void GenerateReferenceDialog::browse_input_folder() {
  const QString folder =
      prompts_->existing_directory(this, QStringLiteral("Select folder with SEG-D files"));
  if (!folder.isEmpty()) edit_input_folder->setText(folder);
}

void GenerateReferenceDialog::browse_output_npz() {
  const QString path = prompts_->save_file(this, QStringLiteral("Save reference NPZ"),
                                           QStringLiteral("NPZ (*.npz)"));
  if (path.isEmpty()) return;
  edit_output_npz->setText(q(reference_signature::with_npz_suffix(path.toStdString())));
}

void GenerateReferenceDialog::start_generation() {
  const QString folder = edit_input_folder->text().trimmed();
  const QString output = edit_output_npz->text().trimmed();
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    prompts_->warning(this, QStringLiteral("Invalid folder"),
                      QStringLiteral("Please select a valid input folder."));
    return;
  }
  if (output.isEmpty()) {
    prompts_->warning(this, QStringLiteral("Invalid output"),
                      QStringLiteral("Please specify an output .npz file."));
    return;
  }
  if (channels_of(source_config).empty()) {
    prompts_->critical(this, QStringLiteral("No Channel Ranges"),
                       QStringLiteral("No channel ranges are defined in source configuration."));
    return;
  }
  if (masks_of(source_config).empty()) {
    prompts_->critical(
        this, QStringLiteral("No Active Nav Masks"),
        QStringLiteral(
            "0 active nav masks were computed from the current Source Configuration.\n\n"
            "Every source needs at least one ACTIVE sub-array. Open General Settings -> Source "
            "Configuration and use 'Test Nav Masks' to verify, or check that the sub-arrays/guns "
            "you expect aren't marked inactive."));
    return;
  }

  closed_ = false;
  if (!thread) make_thread();
  btn_generate->setEnabled(false);
  btn_cancel->setEnabled(true);
  btn_view->setEnabled(false);
  btn_close->hide();
  progress_bar->setValue(0);
  progress_bar->show();
  log_text->clear();
  thread->configure(folder, output, spin_start->value(), spin_end->value(), source_config);
  thread->start();
}

void GenerateReferenceDialog::update_progress(int current, int total) {
  progress_bar->setMaximum(total);
  progress_bar->setValue(current);
}

void GenerateReferenceDialog::log_message(const QString& msg) { log_text->appendPlainText(msg); }

void GenerateReferenceDialog::generation_finished(const QString& outpath) {
  log_message(QStringLiteral("Reference generation completed successfully."));
  generated_file = outpath;
  btn_generate->setEnabled(false);
  btn_cancel->setEnabled(false);
  btn_view->setEnabled(true);
  btn_close->show();
  progress_bar->hide();
  output_path = outpath;
}

void GenerateReferenceDialog::generation_error(const QString& errmsg) {
  prompts_->critical(this, QStringLiteral("Error"), errmsg);
  log_message(QStringLiteral("ERROR: ") + errmsg);
  btn_generate->setEnabled(true);
  btn_cancel->setEnabled(true);
  btn_view->setEnabled(false);
  btn_close->hide();
  progress_bar->hide();
}

void GenerateReferenceDialog::view_generated() {
  if (generated_file.isEmpty() || !QFileInfo(generated_file).isFile()) return;
  if (open_viewer) open_viewer(generated_file, this);
}

void GenerateReferenceDialog::reject() {
  stop_thread(stop_wait_ms);
  closed_ = true;
  QDialog::reject();
}

}  // namespace qv
