// The Generate Reference dialog: builds a reference signature file from a
// folder of SEG-D shots with every active NFH channel and every source of
// the source configuration it is given. It checks the folder, the output
// path, the channels and the nav masks, runs the generator thread, shows its
// progress and log, and offers the file to the reference viewer.
//
// States: idle -> running (Generate) -> succeeded (Close accepts; one
// reference per dialog) or failed (Generate again). Every other way out
// (Cancel, Escape, the title bar) is `reject`: a running generation is asked
// to stop and waited for at most 2000 ms. A thread that outlives the wait is
// never destroyed while it runs: the dialog lets go of it, it deletes itself
// when it ends, and whatever it still sends is dropped, so the opener that
// got Rejected is never handed a file. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

#include "core/common/pyjson.h"
#include "core/processing/reference_generator.h"
#include "qt/app/project_prompts.h"

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace qv {

class ReferenceGeneratorThread;

class GenerateReferenceDialog : public QDialog {
  Q_OBJECT

 public:
  // How long closing waits for a running generation to notice the stop.
  static constexpr int STOP_WAIT_MS = 2000;

  // `io` replaces what the generator reads (tests); the default is the disk.
  explicit GenerateReferenceDialog(const Json& source_config, QWidget* parent = nullptr,
                                   std::shared_ptr<ProjectPrompts> prompts = qt_project_prompts(),
                                   ReferenceGenerator::Io io = {});
  ~GenerateReferenceDialog() override;

  void browse_input_folder();
  void browse_output_npz();
  void start_generation();
  void update_progress(int current, int total);
  void log_message(const QString& msg);
  void generation_finished(const QString& outpath);
  void generation_error(const QString& errmsg);
  void view_generated();
  void reject() override;

  // Opens the viewer on a file, modally; replaced by tests.
  std::function<void(const QString& path, QWidget* parent)> open_viewer;
  int stop_wait_ms = STOP_WAIT_MS;

  const Json source_config;
  ReferenceGeneratorThread* thread = nullptr;  // owned until it must outlive the dialog
  QString generated_file;
  QString output_path;

  QLineEdit* edit_input_folder = nullptr;
  QLineEdit* edit_output_npz = nullptr;
  QDoubleSpinBox* spin_start = nullptr;
  QDoubleSpinBox* spin_end = nullptr;
  QLabel* info_label = nullptr;
  QProgressBar* progress_bar = nullptr;
  QPlainTextEdit* log_text = nullptr;
  QPushButton* btn_generate = nullptr;
  QPushButton* btn_cancel = nullptr;
  QPushButton* btn_view = nullptr;
  QPushButton* btn_close = nullptr;

 private:
  void make_thread();
  // Asks a running thread to stop and waits up to `wait_ms` (0: not at all);
  // a thread still running then is let go and deletes itself when it ends.
  void stop_thread(int wait_ms);
  void build_info_label();

  std::shared_ptr<ProjectPrompts> prompts_;
  ReferenceGenerator::Io io_;
  bool closed_ = false;  // thread signals are dropped from here on
};

}  // namespace qv
