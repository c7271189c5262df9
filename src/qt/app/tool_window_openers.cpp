#include "qt/app/tool_window_openers.h"

#include <QDialog>
#include <stdexcept>

#include "core/app/app_info.h"
#include "core/app/source_views.h"
#include "core/db/project_db.h"
#include "core/db/settings_store.h"
#include "qt/app/general_settings_dialog.h"
#include "qt/config/line_manager_dialog.h"
#include "qt/qc/notch_depth_window.h"
#include "qt/qc/spec_check_viewer.h"

namespace qv {

void apply_accepted_settings(const ChannelSets& channel_sets, const Json& active_set,
                             const Json& source_config, const MainWindowHooks& h) {
  if (h.store_config) h.store_config(channel_sets, active_set, source_config);
  qv::channel_sets::set_channel_set_config(channel_sets, active_set);
  if (h.refresh_expected_nav_masks) h.refresh_expected_nav_masks();
  if (h.worker_set_source_config) h.worker_set_source_config(source_config);
  if (h.push_active_guns) {
    try {
      h.push_active_guns(source_views::active_gun_numbers(source_config));
    } catch (const std::exception&) {  // the graphs keep their filter
    }
  }
  if (h.apply_graphs_refresh_interval) h.apply_graphs_refresh_interval();
  if (h.apply_neighbour_sound) h.apply_neighbour_sound();
  settings_store::save_settings(channel_sets, active_set, source_config);
  if (h.log) h.log(source_views::SETTINGS_APPLIED_LOG);
}

void apply_designed_source_config(const Json& source_cfg, const MainWindowHooks& h,
                                  ProjectPrompts& prompts, QWidget* parent) {
  const SourceConfig normalised = source_config::normalize_source_config(source_cfg);
  const Json cfg = source_config::to_json(normalised);
  const auto counts = source_views::config_counts(normalised);
  const ChannelSets sets = h.channel_sets ? h.channel_sets() : ChannelSets{};
  const Json active = h.active_set ? h.active_set() : Json();
  if (h.store_config) h.store_config(sets, active, cfg);
  if (h.refresh_expected_nav_masks) h.refresh_expected_nav_masks();
  // A running worker takes the configuration up at its next file.
  if (h.worker_set_source_config) h.worker_set_source_config(cfg);
  if (h.push_active_guns) {
    try {
      h.push_active_guns(source_views::active_gun_numbers(cfg));
    } catch (const std::exception&) {
    }
  }
  settings_store::save_settings(sets, active, cfg);
  if (h.log) h.log(source_views::design_applied_log(counts));
  prompts.information(parent, QString::fromUtf8(source_views::DESIGN_APPLIED_TITLE),
                      QString::fromStdString(source_views::design_applied_text(counts)));
}

void register_main_tools(ToolWindowRegistry& registry, MainWindowHooks hooks) {
  auto h = std::make_shared<MainWindowHooks>(std::move(hooks));
  auto config = [h] { return h->source_config ? h->source_config() : Json::object(); };

  ToolWindowRegistry::DialogSpec lines;
  lines.no_project_text = QStringLiteral("Open or create a project first.");
  lines.precheck = [h](const ToolWindowRegistry::Db& db, ProjectPrompts& prompts, QWidget* parent) {
    if (h->monitoring && h->monitoring()) {
      prompts.information(
          parent, QStringLiteral("Monitoring Active"),
          QStringLiteral(
              "Stop monitoring first - lines cannot be deleted while shots are being acquired."));
      return false;
    }
    std::vector<std::string> names;
    try {
      names = db->get_lines();
    } catch (const std::exception& e) {
      prompts.warning(parent, QStringLiteral("Database Error"),
                      QStringLiteral("Could not list lines:\n") + QString::fromStdString(e.what()));
      return false;
    }
    if (names.empty()) {
      prompts.information(parent, QStringLiteral("No Data"),
                          QStringLiteral("The project database holds no shot data yet."));
      return false;
    }
    return true;
  };
  lines.build = [](ToolWindowRegistry::Db db, QWidget* parent) -> QDialog* {
    return new LineManagerDialog(std::move(db), parent);
  };
  lines.failure_title = QStringLiteral("Manage Lines");
  lines.failure_prefix = QStringLiteral("Could not open Manage Lines:\n");
  registry.add_dialog(TOOL_LINE_MANAGER, std::move(lines));

  ToolWindowRegistry::DialogSpec spec;
  spec.flush_s = 3.0;
  spec.build = [config](ToolWindowRegistry::Db db, QWidget* parent) -> QDialog* {
    const Json cfg = config();
    return new spec_check::SpecCheckViewerDialog(
        std::move(db), parent, source_views::bbt_gun_map(cfg), source_views::source_masks(cfg));
  };
  spec.failure_title = QStringLiteral("SP Quality");
  spec.failure_prefix = QStringLiteral("Could not open the SP quality view:\n");
  registry.add_dialog(TOOL_SPEC_CHECK, std::move(spec));

  ToolWindowRegistry::ToolSpec notch;
  notch.title = QStringLiteral("Notch Depth");
  notch.no_project_box = true;
  notch.available = [h] {
    return app_info::tool_available(app_info::OptionalTool::notch_depth_view) &&
           static_cast<bool>(h->notch_store);
  };
  notch.build = [h](ToolWindowRegistry::Db, QWidget* parent) -> QWidget* {
    auto store = h->notch_store();
    if (!store) throw std::runtime_error("the notch depth store is not running");
    return new NotchDepthWindow(std::move(store), {}, {}, h->tokens, parent);
  };
  registry.add_tool(TOOL_NOTCH_DEPTH, std::move(notch));

  ToolWindowRegistry::DialogSpec settings;
  settings.needs_project = false;
  settings.build = [h, config](ToolWindowRegistry::Db db, QWidget* parent) -> QDialog* {
    return new GeneralSettingsDialog(h->channel_sets ? h->channel_sets() : ChannelSets{},
                                     h->active_set ? h->active_set() : Json(), config(), parent,
                                     std::move(db));
  };
  settings.on_accepted = [h](QDialog& d) {
    const auto cfg = static_cast<GeneralSettingsDialog&>(d).get_config();
    apply_accepted_settings(cfg.channel_sets, Json(cfg.active_set),
                            source_config::to_json(cfg.source_config), *h);
  };
  registry.add_dialog(TOOL_SETTINGS, std::move(settings));
}

}  // namespace qv
