#include "qt/app/project_switcher.h"

#include <QTimer>
#include <QWidget>

#include "core/app/project_switch.h"
#include "core/db/project_db.h"
#include "core/db/settings_store.h"
#include "qt/app/quorvane_window.h"

namespace qv {

ProjectSwitcher::ProjectSwitcher(QWidget* window, Hooks hooks,
                                 std::shared_ptr<ProjectPrompts> prompts)
    : QObject(window),
      window_(window),
      hooks_(std::move(hooks)),
      prompts_(prompts ? std::move(prompts) : qt_project_prompts()),
      relay_(std::make_shared<Relay>()) {
  relay_->target = this;
}

ProjectSwitcher::~ProjectSwitcher() {
  // A database may outlive the window: its callbacks then reach nothing.
  std::lock_guard lock(relay_->mutex);
  relay_->target = nullptr;
}

void ProjectSwitcher::wire() {
  const Db db = hooks_.current ? hooks_.current() : nullptr;
  if (db) {
    auto relay = relay_;
    // Emitted under the relay's lock, so the target cannot go meanwhile; the
    // receivers live on the GUI thread, so the toolkit queues the signals.
    db->set_on_writer_error([relay](const std::string& msg) {
      std::lock_guard lock(relay->mutex);
      if (relay->target) emit relay->target->db_writer_error(QString::fromStdString(msg));
    });
    db->set_on_data_committed([relay](long long version) {
      std::lock_guard lock(relay->mutex);
      if (relay->target) emit relay->target->db_data_committed(version);
    });
  }
  if (hooks_.graphs_set_db) hooks_.graphs_set_db(db);
}

void ProjectSwitcher::warn_if_not_wal() {
  const Db db = hooks_.current ? hooks_.current() : nullptr;
  if (!db) return;
  const auto line = project_switch::wal_warning_log(db->journal_warning());
  if (!line) return;
  if (hooks_.log) hooks_.log(*line);
  prompts_->warning(window_, QString::fromUtf8(project_switch::WAL_BOX_TITLE),
                    QString::fromStdString(*db->journal_warning()));
}

void ProjectSwitcher::switch_project() {
  if (hooks_.monitoring && hooks_.monitoring()) {
    prompts_->warning(window_, QString::fromUtf8(project_switch::MONITORING_ACTIVE_TITLE),
                      QString::fromUtf8(project_switch::MONITORING_ACTIVE_TEXT));
    return;
  }
  const Db old = hooks_.current ? hooks_.current() : nullptr;
  const QString current_path = old ? QString::fromStdString(old->db_path()) : QString();
  const Db next = hooks_.choose ? hooks_.choose(window_, current_path) : nullptr;
  if (!next) return;

  if (old) {
    // Nothing of the old project is lost: its UI state is queued before its
    // writer stops, a running copy is waited for with a bound, and no tool
    // window is left writing into a closed database.
    try {
      if (hooks_.save_ui_state) hooks_.save_ui_state();
    } catch (const std::exception&) {
    }
    if (hooks_.release_backup) hooks_.release_backup();
    if (hooks_.close_windows) hooks_.close_windows(old);
    try {
      old->close();
    } catch (const std::exception&) {  // the switch goes on
    }
  }
  if (hooks_.set_current) hooks_.set_current(next);
  settings_store::set_project_db(next);
  wire();
  if (hooks_.load_configuration) hooks_.load_configuration();
  if (hooks_.restore_ui_state) hooks_.restore_ui_state();
  if (window_) window_->setWindowTitle(main_window_title(next.get()));
  if (hooks_.log)
    for (const auto& line :
         project_switch::switched_log_lines(next->db_path(), next->project_dir()))
      hooks_.log(line);
  warn_if_not_wal();
  if (hooks_.offer_shot_setup)
    QTimer::singleShot(project_switch::SETUP_OFFER_AFTER_SWITCH_MS, this,
                       [this] { hooks_.offer_shot_setup(); });
}

}  // namespace qv
