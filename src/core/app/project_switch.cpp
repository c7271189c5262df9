#include "core/app/project_switch.h"

#include <filesystem>

namespace qv::project_switch {

const char* const SETUP_INFORMATIVE =
    "Every shot point is then classified by the project's own classes and codes (Good, Minor, "
    "Overlap, Bad / Skip, DNP / NTBP, Never to be shot - each with a flag): the app's findings and "
    "the crew's marks. The Survey counts production shots, each line's QC is signed off and its "
    "clean SPS written.\n\nUntil it is set up, the Survey and the reports show what they always "
    "showed.";

std::vector<std::string> switched_log_lines(const std::string& db_path,
                                            const std::string& project_dir) {
  return {"Switched to project database: " + db_path, "Project directory: " + project_dir};
}

std::optional<std::string> wal_warning_log(const std::optional<std::string>& journal_warning) {
  if (!journal_warning || journal_warning->empty()) return std::nullopt;
  return "WARNING: " + *journal_warning;
}

std::string window_failed_text(const std::string& error) {
  return "The window could not be opened: " + error;
}

std::string project_name(const std::string& db_path) {
  return std::filesystem::path(db_path).filename().stem().string();
}

double sp_increment(const std::optional<Json>& stored) {
  if (!stored || !stored->is_number()) return 1.0;
  const double v = stored->get<double>();
  return v == 0.0 ? 1.0 : v;
}

Json dismissed_record() { return Json::object({{"dismissed", true}}); }

bool should_offer_setup(const SetupOfferState& s) {
  if (!s.tool_available || !s.has_db) return false;
  if (!s.is_set_up || !s.stored_setup) return false;
  if (*s.is_set_up) return false;
  const Json& rec = *s.stored_setup;
  if (rec.is_object()) {
    if (auto it = rec.find("dismissed"); it != rec.end() && pyjson::truthy(*it)) return false;
  } else if (pyjson::truthy(rec)) {
    return false;  // a record of another kind cannot be read: ask nothing
  }
  return !s.monitoring && !s.modal_open;
}

}  // namespace qv::project_switch
