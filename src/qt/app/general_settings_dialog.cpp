#include "qt/app/general_settings_dialog.h"

#include <QDialogButtonBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/app/app_info.h"
#include "core/app/general_settings.h"
#include "core/app/neighbour_check.h"
#include "core/db/project_db.h"
#include "core/qc/drift_qc.h"
#include "qt/app/backup_settings_group.h"
#include "qt/app/channel_sets_page.h"
#include "qt/app/hydrophone_qc_page.h"
#include "qt/common/guarded.h"
#include "qt/config/source_config_tree.h"

namespace qv {

namespace gs = general_settings;

namespace {

QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The settings readers of the optional services, while the program uses
// them.
MergedConfigFn default_neighbour_watch() {
  if (!app_info::tool_available(app_info::OptionalTool::neighbour_watch)) return {};
  return [](const Json& stored) { return neighbour_watch::merged_config(stored).to_json(); };
}
MergedConfigFn default_drift_qc() {
  if (!app_info::tool_available(app_info::OptionalTool::drift_qc)) return {};
  return [](const Json& stored) { return drift_qc::merged_config(stored).to_json(); };
}

long long shown_active_set(const Json& active_set) {
  const auto n = pyjson::as_int(active_set);
  return n && *n >= 1 && *n <= gs::SET_COUNT ? *n : channel_sets::DEFAULT_ACTIVE_SET;
}

// The source tree's check as a page of the dialog: a refusal shows the tree
// with the entry in question selected.
class SourceTreeCheck final : public SettingsPage {
 public:
  SourceTreeCheck(SourceConfigTree* tree, QTabWidget* tabs) : tree_(tree), tabs_(tabs) {}
  std::optional<Refusal> check() override {
    const auto problem = tree_->check_tree();
    if (!problem) return std::nullopt;
    tabs_->setCurrentWidget(tree_);
    return Refusal{q(gs::TREE_CHECK_TITLE), *problem};
  }

 private:
  SourceConfigTree* tree_;
  QTabWidget* tabs_;
};

}  // namespace

GeneralSettingsDialog::GeneralSettingsDialog(const ChannelSets& channel_sets,
                                             const Json& active_set, const Json& source_config,
                                             QWidget* parent,
                                             std::shared_ptr<ProjectDatabase> project_db,
                                             GeneralSettingsServices services)
    : QDialog(parent),
      project_db_(std::move(project_db)),
      dialogs_(services.dialogs
                   ? std::move(services.dialogs)
                   : std::shared_ptr<SourceTreeDialogs>(make_qt_source_tree_dialogs())),
      settings_(std::move(services.settings)) {
  setWindowTitle("General Settings");
  setMinimumWidth(640);
  setModal(true);

  if (!settings_ && project_db_) {
    settings_ = SettingsAccess{
        [db = project_db_](const std::string& key, const Json& d) {
          return db->get_setting(key, d);
        },
        [db = project_db_](const std::string& key, const Json& v) { db->set_setting(key, v); }};
  }
  const SettingsAccess* settings = settings_ ? &*settings_ : nullptr;
  ShotPointReader reader = services.read_shot_points;
  if (!reader && project_db_) reader = recorded_shot_points(project_db_);
  BackupStarter* backup = services.backup ? services.backup : dynamic_cast<BackupStarter*>(parent);

  auto* layout = new QVBoxLayout(this);
  tabs = new QTabWidget(this);
  layout->addWidget(tabs);

  channel_page = new ChannelSetsPage(channel_sets, shown_active_set(active_set));
  tabs->addTab(channel_page, "Channel Sets");

  std::function<std::optional<std::string>()> project_dir;
  if (project_db_) project_dir = [db = project_db_] { return std::optional(db->project_dir()); };
  source_page = new SourceConfigTree(source_config, project_dir, dialogs_);
  tabs->addTab(source_page, "Source Configuration");

  shot_points_page = new ShotPointsPage(settings, std::move(reader), dialogs_);
  tabs->addTab(shot_points_page, "Shot Points");

  PerformancePage::Services perf;
  perf.neighbour_watch =
      services.neighbour_watch ? *services.neighbour_watch : default_neighbour_watch();
  perf.drift_qc = services.drift_qc ? *services.drift_qc : default_drift_qc();
  if (project_db_) perf.db_path = project_db_->db_path();
  perf.backup = backup;
  perf.dialogs = dialogs_;
  performance_page = new PerformancePage(settings, std::move(perf));
  tabs->addTab(performance_page, "Performance");

  hydrophone_qc_page = new HydrophoneQcPage(settings, channel_sets);
  tabs->addTab(hydrophone_qc_page, "Hydrophone QC");
  tabs->setCurrentIndex(0);

  source_check_ = std::make_unique<SourceTreeCheck>(source_page, tabs);
  pages_ = {hydrophone_qc_page, source_check_.get(), shot_points_page, performance_page};

  buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this,
          [this] { guarded([this] { _on_accept(); }); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

GeneralSettingsDialog::~GeneralSettingsDialog() = default;

GeneralSettingsDialog::Config GeneralSettingsDialog::get_config() const {
  return {channel_page->channel_sets(), channel_page->active_set(),
          source_page->config_from_tree()};
}

void GeneralSettingsDialog::_on_accept() {
  for (SettingsPage* page : pages_) {
    if (const auto refusal = page->check()) {
      dialogs_->warning(this, refusal->title, refusal->text);
      return;
    }
  }
  failed_.clear();
  if (settings_) {
    SettingsApply out(*settings_);
    for (SettingsPage* page : pages_) page->apply(out);
    failed_ = out.failures();
    if (!failed_.empty())
      dialogs_->warning(this, q(NOT_SAVED_TITLE), QString::fromStdString(not_saved_text(failed_)));
  }
  accept();
}

}  // namespace qv
