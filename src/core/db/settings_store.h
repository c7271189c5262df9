// The three user settings that belong together (channel sets, active set,
// source configuration), loaded from and saved to the open project database
// (`PROJECT_DB`) or, without one, the legacy file `monitor_settings.json`
// (see settings_file()).
//
// Loading never fails towards its caller: any problem gives the three defaults
// (with one line on standard output when the project database was used).
// Saving falls back to the legacy file when the project database fails. The
// functions run on the GUI thread; set_project_db may be called from any
// thread (the value is swapped under a mutex).
#pragma once

#include <filesystem>
#include <memory>

#include "core/config/channel_sets.h"
#include "core/db/project_db.h"

namespace qv::settings_store {

inline constexpr std::string_view SETTINGS_FILE = "monitor_settings.json";

// `set_project_db`: makes `db` (or nothing) the application-wide project database.
void set_project_db(std::shared_ptr<ProjectDatabase> db);
// `PROJECT_DB`.
std::shared_ptr<ProjectDatabase> project_db();

// Where the legacy file is looked for: SETTINGS_FILE in the working folder
// until the program (or a test) sets its place.
void set_settings_file(std::filesystem::path path);
std::filesystem::path settings_file();

// Sets, active number, canonical source configuration.
channel_sets::ProjectSettings load_settings();

// Stores the three values; `source_config` in any form is normalised first,
// and a configuration the normaliser rejects throws std::invalid_argument with
// nothing stored.
void save_settings(const ChannelSets& sets, const Json& active_set, const Json& source_config);

}  // namespace qv::settings_store
