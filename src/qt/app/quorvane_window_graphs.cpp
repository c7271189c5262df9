// The main window's side of the live graphs: the rebuild of their data from
// the project database when they are shown, and the guns in service.
#include <exception>
#include <mutex>

#include "core/app/header_data_collector.h"
#include "core/app/source_views.h"
#include "core/app/uncaught.h"
#include "core/config/source_config.h"
#include "core/db/project_db.h"
#include "qt/app/quorvane_window.h"
#include "qt/app/shot_feeds_controller.h"

namespace qv {

namespace {

// How long a reload waits for the writer to store what is queued; after
// that it goes on with what is stored.
constexpr double RELOAD_FLUSH_S = 3.0;

std::string joined_lines(const std::vector<std::string>& lines) {
  if (lines.empty()) return "none yet";
  std::string out;
  for (const std::string& l : lines) out += (out.empty() ? "" : ", ") + l;
  return out;
}

}  // namespace

void QuorvaneWindow::_reload_graphs_from_db() {
  if (!project_db || !graphs_panel) return;
  try {
    project_db->flush(RELOAD_FLUSH_S);
    // Sized to the whole project, so nothing of the run's lines is cut off.
    auto collector =
        std::make_shared<HeaderDataCollector>(rebuilt_collector_capacity(project_db->shot_count()));
    collector->set_mask_to_source_mapping(mask_to_source);
    // Only this run's lines: other lines would show as unrelated shot points.
    const std::vector<std::string> lines = project_db->get_session_lines();
    const long long loaded = project_db->populate_collector(*collector, lines);
    try {
      feeds_->_load_far_field_into(
          [&collector](long long key, double sp, const Json& point) {
            collector->add_far_field_data(key, sp, point);
          },
          lines);
    } catch (...) {  // the far-field page stays empty; the rest still loads
    }
    {
      // The database names the masks it meets by their hex id; the run's
      // own names win.
      const std::lock_guard lock(collector->mutex);
      for (const auto& [id, name] : mask_to_source) collector->source_names[id] = name;
    }
    graphs_panel->install_collector(collector);
    if (processor_thread) processor_thread->set_collector(collector);
    append_log("Graphs: loaded " + std::to_string(loaded) +
               " shots from project database (line(s): " + joined_lines(lines) + ").");
  } catch (...) {
    append_log("Graphs DB reload error: " + uncaught::message_of(std::current_exception()));
  }
}

std::optional<std::set<long long>> QuorvaneWindow::_active_gun_numbers() const {
  try {
    return source_views::active_gun_numbers(source_config::to_json(source_config));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void QuorvaneWindow::_push_active_guns_to_graphs() {
  if (!graphs_panel) return;
  try {
    graphs_panel->set_active_guns(_active_gun_numbers());
  } catch (const std::exception&) {  // the graphs keep their filter
  }
}

}  // namespace qv
